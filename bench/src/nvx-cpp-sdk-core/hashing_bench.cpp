// The SDK's one-call digests and checksums against the libraries they stand on, in the same run:
// CalculateSHA256 and CalculateSHA256HMAC (64 B, 1 MiB) against direct kryptal calls;
// CalculateCRC32C and CalculateXXHash3 (1 MiB) against the runtime's checksum functions, and
// CRC32 against the runtime's and zlib's crc32. Target: within 1.05x of the direct calls at 1 MiB.

#include <benchmark/benchmark.h>

#include <nvx/core/utils/HashingUtils.h>
#include <nvx/core/utils/crypto/Factories.h>

#include <nvx/cal/cal.h>
#include <nvx/checksums/checksums.h>
#include <nvx/checksums/crc.h>
#include <nvx/checksums/xxhash.h>

#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <zlib.h>

#include <string>

namespace {

using Nvx::Utils::ByteBuffer;
using Nvx::Utils::HashingUtils;

// Times the SDK's digest calls beside direct library calls on equal input, so the difference
// within a pair is what the SDK layer adds. Input is built before each timed loop, and each
// benchmark reports bytes processed, which turns the results into comparable throughput.
// Benchmarks that use the SDK or the runtime's checksum functions go through EnsureSetup, whose
// static Setup runs the library initializers on first use. The direct SHA-256, HMAC and zlib
// benchmarks need no such step.
struct Setup {
  Setup() {
    nvx_cal_library_init(nullptr);
    nvx_checksums_library_init(nullptr);
    Nvx::Utils::Crypto::InitCrypto();
  }
};

// The static local is constructed by the first caller alone; later calls return the same object.
// Callers invoke it before their loop, so initialization never lands in a measurement.
const Setup& EnsureSetup() {
  static const Setup setup;
  return setup;
}

// Fixed content and a length taken from the benchmark argument give both sides of a pair identical
// bytes.
std::string Input(std::size_t n) { return std::string(n, '\x42'); }

void BM_SdkSha256(benchmark::State& state) {
  EnsureSetup();
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The digest comes back as a new ByteBuffer on each pass, so its construction and destruction
    // are part of the SDK figure.
    ByteBuffer digest = HashingUtils::CalculateSHA256(in);
    benchmark::DoNotOptimize(digest.GetUnderlyingData());
  }
  // Total bytes are iterations times input size: 1000 passes over 64 B report 64,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_KryptalSha256(benchmark::State& state) {
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  // One stack array is reused by all passes, so the baseline carries no allocation for its result.
  uint8_t out[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SdkSha256Hmac(benchmark::State& state) {
  EnsureSetup();
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  const ByteBuffer data(reinterpret_cast<const unsigned char*>(in.data()), in.size());
  // The same 32 bytes of 0x0b as in BM_KryptalSha256Hmac, so both sides do equal key work.
  const ByteBuffer key(reinterpret_cast<const unsigned char*>(std::string(32, '\x0b').data()), 32);
  for (auto _ : state) {
    ByteBuffer mac = HashingUtils::CalculateSHA256HMAC(data, key);
    benchmark::DoNotOptimize(mac.GetUnderlyingData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_KryptalSha256Hmac(benchmark::State& state) {
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  const std::string key(32, '\x0b');
  // A SHA-256 MAC is 32 bytes long, which this array must be able to hold; HMAC reports the length
  // it wrote through outLength.
  uint8_t out[32];
  unsigned int outLength = 0;
  for (auto _ : state) {
    HMAC(EVP_sha256(), key.data(), key.size(), reinterpret_cast<const uint8_t*>(in.data()), in.size(), out,
         &outLength);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SdkCrc32c(benchmark::State& state) {
  EnsureSetup();
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ByteBuffer crc = HashingUtils::CalculateCRC32C(in);
    benchmark::DoNotOptimize(crc.GetUnderlyingData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RuntimeCrc32c(benchmark::State& state) {
  EnsureSetup();
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t crc = nvx_checksums_crc32c_ex(reinterpret_cast<const uint8_t*>(in.data()), in.size(), 0);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SdkCrc32(benchmark::State& state) {
  EnsureSetup();
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The SDK returns the checksum in a ByteBuffer where the two baselines return a plain integer,
    // so building that buffer counts towards the gap.
    ByteBuffer crc = HashingUtils::CalculateCRC32(in);
    benchmark::DoNotOptimize(crc.GetUnderlyingData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RuntimeCrc32(benchmark::State& state) {
  EnsureSetup();
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t crc = nvx_checksums_crc32_ex(reinterpret_cast<const uint8_t*>(in.data()), in.size(), 0);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // zlib takes the length as a 32-bit uInt, so the cast would cut off inputs of 4 GiB or more;
    // the registered size is 1 MiB. 0L is zlib's starting value for a new checksum.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SdkXXHash3(benchmark::State& state) {
  EnsureSetup();
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ByteBuffer digest = HashingUtils::CalculateXXHash3(in);
    benchmark::DoNotOptimize(digest.GetUnderlyingData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RuntimeXXHash3(benchmark::State& state) {
  EnsureSetup();
  const std::string in = Input(static_cast<std::size_t>(state.range(0)));
  uint8_t out[8];
  for (auto _ : state) {
    // Wrapped anew on each pass so that every digest is written from the start of out.
    nvx_byte_buf buf = nvx_byte_buf_from_empty_array(out, sizeof(out));
    nvx_xxhash3_64_compute(0, nvx_byte_cursor_from_array(in.data(), in.size()), &buf);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t kMiB = 1 << 20;

}  // namespace

// At 64 B the fixed cost of a call dominates, while at 1 MiB nearly all the time goes into
// hashing, so the two sizes separate call overhead from throughput.
BENCHMARK(BM_SdkSha256)->Arg(64)->Arg(kMiB);
BENCHMARK(BM_KryptalSha256)->Arg(64)->Arg(kMiB);
BENCHMARK(BM_SdkSha256Hmac)->Arg(64)->Arg(kMiB);
BENCHMARK(BM_KryptalSha256Hmac)->Arg(64)->Arg(kMiB);
BENCHMARK(BM_SdkCrc32c)->Arg(kMiB);
BENCHMARK(BM_RuntimeCrc32c)->Arg(kMiB);
BENCHMARK(BM_SdkCrc32)->Arg(kMiB);
BENCHMARK(BM_RuntimeCrc32)->Arg(kMiB);
BENCHMARK(BM_ZlibCrc32)->Arg(kMiB);
BENCHMARK(BM_SdkXXHash3)->Arg(kMiB);
BENCHMARK(BM_RuntimeXXHash3)->Arg(kMiB);

BENCHMARK_MAIN();
