#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Nvx {
namespace Utils {

class UUID {
 public:
  explicit UUID(const std::array<unsigned char, 16>& bytes);
  explicit UUID(const unsigned char bytes[16]);
  explicit UUID(const std::string& text);
  explicit UUID(const char* text);

  // 36 characters, upper-case hexadecimal, groups of 8-4-4-4-12.
  operator std::string() const;
  std::string ToString() const { return static_cast<std::string>(*this); }
  const unsigned char* Data() const { return m_uuid.data(); }
  bool operator==(const UUID& other) const { return m_uuid == other.m_uuid; }

  // 16 bytes from the installed secure random factory, with the version 4 and variant bits set.
  static UUID RandomUUID();
  // Four values of GetRandomValue, with the version 4 and variant bits set.
  static UUID PseudoRandomUUID();

 private:
  std::array<unsigned char, 16> m_uuid{};
};

// A fast per-thread pseudo-random value (not for secrets). A thread's state is
// one word, seeded at its first draw; a draw never allocates.
uint32_t GetRandomValue() noexcept;
uint64_t GetRandomValue64() noexcept;

// GetRandomValue64 as a uniform random bit generator, for the standard distributions.
struct ThreadRandomBits {
  using result_type = uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() const noexcept { return GetRandomValue64(); }
};

namespace Crypto {
// Where RandomUUID takes its bytes from while no secure random factory is installed (by default the
// operating system's generator). Returns false on failure.
using SecureRandomBytesSource = bool (*)(unsigned char* buffer, std::size_t length);
void SetSecureRandomBytesSource(SecureRandomBytesSource source);
}  // namespace Crypto

class URX {
 public:
  explicit URX(const std::string& urxString);
  const std::string& GetURXString() const { return m_urxString; }
  const std::string& GetPartition() const { return m_partition; }
  const std::string& GetService() const { return m_service; }
  const std::string& GetRegion() const { return m_region; }
  const std::string& GetAccountId() const { return m_accountId; }
  const std::string& GetResource() const { return m_resource; }
  explicit operator bool() const { return m_valid; }
  bool IsValid() const { return m_valid; }

 private:
  std::string m_urxString;
  std::string m_partition;
  std::string m_service;
  std::string m_region;
  std::string m_accountId;
  std::string m_resource;
  bool m_valid = false;
};

bool IsValidDnsLabel(const std::string& label);
bool IsValidHost(const std::string& host);

}  // namespace Utils
}  // namespace Nvx
