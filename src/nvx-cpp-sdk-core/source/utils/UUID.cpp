#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/UUID.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include "RandomSeed.h"

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <thread>

namespace Nvx {
namespace Utils {

namespace {

const char kUUIDUpperHex[] = "0123456789ABCDEF";

bool OsRandomBytes(unsigned char* buffer, std::size_t length) {
  std::size_t filled = 0;
  while (filled < length) {
    ssize_t got = getrandom(buffer + filled, length - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

std::atomic<Crypto::SecureRandomBytesSource> g_secureRandomSource{&OsRandomBytes};

void SetVersionAndVariant(std::array<unsigned char, 16>& bytes) {
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
}

struct ProcessGenerator {
  std::mutex mutex;
  std::mt19937 generator;
  ProcessGenerator() : generator(Internal::ReadRandomSeed("/dev/urandom")) {}
};

// Built in place in static storage: a draw needs no allocation that could fail,
// and the generator outlives every thread that still draws during exit.
ProcessGenerator& GetProcessGenerator() {
  alignas(ProcessGenerator) static unsigned char storage[sizeof(ProcessGenerator)];
  static ProcessGenerator* processGenerator = new (storage) ProcessGenerator();
  return *processGenerator;
}

// Each thread's generator is a 64-bit splitmix state, so the driver's
// thread-local block stays a few words: a block of kilobytes is more than the
// C library places statically for a loaded library, and it would then allocate
// the block at a thread's first touch and end the process when that fails.
thread_local uint64_t t_randomState = 0;
thread_local bool t_randomSeeded = false;

uint64_t ThreadSeed() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof(seed), GRND_NONBLOCK) == static_cast<ssize_t>(sizeof(seed))) {
    return seed;
  }
  uint64_t draw;
  try {
    ProcessGenerator& process = GetProcessGenerator();
    std::lock_guard<std::mutex> lock(process.mutex);
    draw = (static_cast<uint64_t>(process.generator()) << 32) | process.generator();
  } catch (...) {
    // The fallback seed's set-up failed (memory ran out logging or opening the device): the clock will do.
    draw = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return draw ^ static_cast<uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

uint64_t NextThreadRandom() noexcept {
  if (!t_randomSeeded) {
    t_randomState = ThreadSeed();
    t_randomSeeded = true;
  }
  uint64_t z = (t_randomState += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

namespace Internal {

// A sandboxed process may have no /dev/urandom: it still gets values instead of an abort.
uint32_t ReadRandomSeed(const char* devicePath) {
  uint32_t seed = 0;
  {
    std::ifstream device(devicePath, std::ios::in | std::ios::binary);
    if (device && device.read(reinterpret_cast<char*>(&seed), sizeof(seed)) && device.gcount() == sizeof(seed)) {
      return seed;
    }
  }
  if (getrandom(&seed, sizeof(seed), GRND_NONBLOCK) == static_cast<ssize_t>(sizeof(seed))) {
    return seed;
  }
  NVX_LOGSTREAM_ERROR("GetRandomValue",
                      "Unable to read a random seed from " << devicePath << " or getrandom; seeding from the clock.");
  const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  return static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
}

}  // namespace Internal

namespace Crypto {
void SetSecureRandomBytesSource(SecureRandomBytesSource source) {
  g_secureRandomSource.store(source != nullptr ? source : &OsRandomBytes);
}
}  // namespace Crypto

uint32_t GetRandomValue() noexcept { return static_cast<uint32_t>(NextThreadRandom() >> 32); }

uint64_t GetRandomValue64() noexcept { return NextThreadRandom(); }

UUID::UUID(const std::array<unsigned char, 16>& bytes) : m_uuid(bytes) {}

UUID::UUID(const unsigned char bytes[16]) { std::memcpy(m_uuid.data(), bytes, 16); }

UUID::UUID(const char* text) : UUID(std::string(text != nullptr ? text : "")) {}

UUID::UUID(const std::string& text) {
  std::string digits = text;
  StringUtils::Replace(digits, "-", "");
  ByteBuffer decoded = HashingUtils::HexDecode(digits);
  // Text that decodes to more than 16 bytes keeps its first 16.
  std::size_t count = decoded.GetLength() < 16 ? decoded.GetLength() : 16;
  if (count > 0) {
    std::memcpy(m_uuid.data(), decoded.GetUnderlyingData(), count);
  }
}

UUID::operator std::string() const {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(kUUIDUpperHex[m_uuid[i] >> 4]);
    text.push_back(kUUIDUpperHex[m_uuid[i] & 0x0F]);
  }
  return text;
}

UUID UUID::RandomUUID() {
  std::array<unsigned char, 16> bytes{};
  std::shared_ptr<Crypto::SecureRandomBytes> secureRandom = Crypto::CreateSecureRandomBytesImplementation();
  bool drawn = false;
  if (secureRandom != nullptr) {
    secureRandom->GetBytes(bytes.data(), bytes.size());
    drawn = static_cast<bool>(*secureRandom);
  }
  // No factory (before the crypto layer starts) or a failed draw: the operating system's generator, and
  // failing that the fast generator. A fixed UUID would make requests collide, so never return one.
  if (!drawn && !g_secureRandomSource.load()(bytes.data(), bytes.size())) {
    return PseudoRandomUUID();
  }
  SetVersionAndVariant(bytes);
  return UUID(bytes);
}

UUID UUID::PseudoRandomUUID() {
  std::array<unsigned char, 16> bytes{};
  for (std::size_t word = 0; word < 4; ++word) {
    const uint32_t value = GetRandomValue();
    for (std::size_t b = 0; b < 4; ++b) {
      bytes[word * 4 + b] = static_cast<unsigned char>(value >> (8 * b));
    }
  }
  SetVersionAndVariant(bytes);
  return UUID(bytes);
}

URX::URX(const std::string& urxString) {
  std::vector<std::string> parts = StringUtils::Split(urxString, ':', StringUtils::SplitOptions::KEEP_EMPTY_PARTS);
  if (parts.size() < 6 || parts[0] != "urx") {
    return;
  }
  m_urxString = urxString;
  m_partition = parts[1];
  m_service = parts[2];
  m_region = parts[3];
  m_accountId = parts[4];
  m_resource = parts[5];
  for (std::size_t i = 6; i < parts.size(); ++i) {
    m_resource.push_back(':');
    m_resource.append(parts[i]);
  }
  m_valid = true;
}

}  // namespace Utils
}  // namespace Nvx
