// RAND_bytes against getrandom(2), the baseline measured in the same run, at 32 bytes and
// 16 KiB, with the generator's AES on AES-NI, on the vector-permutation code (SSSE3) and on
// the bitsliced code in turn.
// "vs_getrandom" is RAND_bytes' bytes per second divided by getrandom's (2.0 = twice as
// fast). At 32 bytes the generator is slower by design: every call after a thread's first
// reseeds, which costs two operating-system reads.

#include <benchmark/benchmark.h>

#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace {

constexpr uint32_t kAesNiBit = 1u << 25;

void FillWithGetrandom(uint8_t *out, size_t len) {
  while (len > 0) {
    const ssize_t r = getrandom(out, len, 0);
    if (r <= 0) {
      continue;
    }
    out += r;
    len -= static_cast<size_t>(r);
  }
}

// getrandom's bytes per second for |len|-byte requests, measured just now.
double GetrandomBytesPerSecond(size_t len) {
  std::vector<uint8_t> buf(len);
  const auto start = std::chrono::steady_clock::now();
  size_t total = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
    for (int i = 0; i < 64; i++) {
      FillWithGetrandom(buf.data(), len);
      total += len;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(total) / seconds;
}

constexpr uint32_t kSsse3Bit = 1u << 9;

// Arguments: request length, and the AES: 2 for AES-NI, 1 for the vector-permutation code,
// 0 for the bitsliced code.
void BM_RandBytes(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  const int64_t aes = state.range(1);
  const uint32_t saved = OPENSSL_ia32cap_P[1];
  if (aes == 2 && !(saved & kAesNiBit)) {
    state.SkipWithError("not run: the processor has no AES instructions");
    return;
  }
  if (aes == 1 && !(saved & kSsse3Bit)) {
    state.SkipWithError("not run: the processor has no SSSE3");
    return;
  }
  // The generator chooses its AES at every re-key, and it re-keys on every call.
  OPENSSL_ia32cap_P[1] = aes == 2   ? saved
                         : aes == 1 ? (saved & ~kAesNiBit)
                                    : (saved & ~kAesNiBit & ~kSsse3Bit);
  const double baseline = GetrandomBytesPerSecond(len);
  std::vector<uint8_t> buf(len);
  RAND_bytes(buf.data(), len);
  for (auto _ : state) {
    RAND_bytes(buf.data(), len);
    benchmark::DoNotOptimize(buf.data());
  }
  OPENSSL_ia32cap_P[1] = saved;
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(len);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["getrandom_MBps"] = baseline / 1e6;
  state.counters["vs_getrandom"] = benchmark::Counter(bytes / baseline, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RandBytes)->ArgNames({"len", "aes"})->ArgsProduct({{32, 16384}, {2, 1, 0}});

void BM_Getrandom(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> buf(len);
  for (auto _ : state) {
    FillWithGetrandom(buf.data(), len);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}
BENCHMARK(BM_Getrandom)->Arg(32)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
