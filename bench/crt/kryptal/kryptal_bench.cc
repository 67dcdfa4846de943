// Digest, HMAC, AES, triple-DES and ChaCha20-Poly1305 cipher throughput of kryptal, kernel by
// kernel, against the openssl command forced to the same kernel in the same run.
//
// Each row forces one processor path: it clears capability bits in this process's
// OPENSSL_ia32cap_P (which the dispatchers read at every call), and sets the preference bits
// a path waits for (the Intel bit of the AVX kernels, which the processor's instructions do
// not need), and passes the same words to `openssl speed` through OPENSSL_ia32cap, so that
// both sides run the same kind of kernel on any processor that has the instructions. A path
// the processor lacks the instructions for still gets its rows in the summary, saying so. The baseline is measured right before each of the row's timed runs, so both
// figures see the same machine load. On a shared machine a run only ever loses speed to
// other load, so the summary at the end compares the best run of each side over the
// repetitions (three unless --benchmark_repetitions says otherwise): "ratio" is kryptal's
// bytes per second over openssl's (1.0 = as fast).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <openssl/cipher.h>
#include <openssl/crypto.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>

#include "bench_util.h"

namespace {

// Capability bits, as 64-bit halves: words 0 and 1 (lo), words 2 and 3 (hi).
constexpr uint64_t kSsse3 = uint64_t{1} << (32 + 9);
constexpr uint64_t kAvx = uint64_t{1} << (32 + 28);
constexpr uint64_t kIntel = uint64_t{1} << 30;
constexpr uint64_t kAvx2 = uint64_t{1} << 5;
constexpr uint64_t kShaExt = uint64_t{1} << 29;

constexpr uint64_t kAesNi = uint64_t{1} << (32 + 25);
constexpr uint64_t kVaes = uint64_t{1} << (32 + 9);
constexpr uint64_t kBmi1Bmi2 = (uint64_t{1} << 3) | (uint64_t{1} << 8);

// A processor path: the bits cleared to force it, the preference bits set for it, and the
// instructions it needs.
struct Path {
  const char *name;
  uint64_t clear_lo, clear_hi;
  uint64_t need_lo, need_hi;
  uint64_t set_lo = 0, set_hi = 0;
};

const Path kDefault = {"default", 0, 0, 0, 0};
const Path kNohw = {"nohw", kSsse3 | kAvx, kShaExt | kAvx2, 0, 0};
const Path kSsse3Path = {"ssse3", kAvx, kShaExt | kAvx2, kSsse3, 0};
const Path kAvxPath = {"avx", 0, kShaExt | kAvx2, kSsse3 | kAvx, 0, kIntel, 0};
const Path kAvx2Path = {"avx2", 0, kShaExt, kSsse3, kAvx2 | kBmi1Bmi2};
const Path kShaExtPath = {"shaext", 0, 0, kSsse3, kShaExt};
// AES without AES-NI: the vector-permutation code on SSSE3, and without SSSE3 too the
// bitsliced code.
const Path kVpaes = {"vpaes", kAesNi, 0, kSsse3, 0};
const Path kNoAesNi = {"no-aesni", kSsse3 | kAesNi, 0, 0, 0};
// AES-NI in 128-bit registers only: the XTS kernels' 256-bit VAES groups hidden.
const Path kNoVaes = {"no-vaes", 0, kVaes, 0, 0};

// A digest (|md|), its HMAC (|openssl_args| starting "-hmac"), or a cipher (|cipher|, one
// update per buffer over one long message, as `openssl speed -evp` times it).
struct Row {
  const char *digest;        // our name in the table
  const EVP_MD *(*md)();
  const char *openssl_args;  // what `openssl speed` measures for it
  std::vector<Path> paths;
  const EVP_CIPHER *(*cipher)() = nullptr;
  bool decrypt = false;
};

uint32_t g_caps[4];  // the capability words as the library found them

// The capability words of a path, as two 64-bit halves.
uint64_t PathLo(const Path &p) {
  return (((uint64_t{g_caps[1]} << 32) | g_caps[0]) & ~p.clear_lo) | p.set_lo;
}
uint64_t PathHi(const Path &p) {
  return (((uint64_t{g_caps[3]} << 32) | g_caps[2]) & ~p.clear_hi) | p.set_hi;
}

void ForcePath(const Path &p) {
  const uint64_t lo = PathLo(p), hi = PathHi(p);
  OPENSSL_ia32cap_P[0] = static_cast<uint32_t>(lo);
  OPENSSL_ia32cap_P[1] = static_cast<uint32_t>(lo >> 32);
  OPENSSL_ia32cap_P[2] = static_cast<uint32_t>(hi);
  OPENSSL_ia32cap_P[3] = static_cast<uint32_t>(hi >> 32);
}


// The names of the instruction-set bits a path needs and the processor lacks.
std::string MissingFeatures(const Path &p) {
  static const struct {
    uint64_t lo, hi;
    const char *name;
  } kFeatures[] = {{kSsse3, 0, "SSSE3"}, {kAvx, 0, "AVX"},      {0, kAvx2, "AVX2"},
                   {0, kBmi1Bmi2, "BMI1/BMI2"}, {0, kShaExt, "SHA-NI"}};
  const uint64_t lo = (uint64_t{g_caps[1]} << 32) | g_caps[0];
  const uint64_t hi = (uint64_t{g_caps[3]} << 32) | g_caps[2];
  std::string out;
  for (const auto &f : kFeatures) {
    if (((p.need_lo & f.lo) && (lo & f.lo) != f.lo) ||
        ((p.need_hi & f.hi) && (hi & f.hi) != f.hi)) {
      out += out.empty() ? f.name : std::string(", ") + f.name;
    }
  }
  return out;
}

// openssl's own capability words (`openssl info -cpusettings`); ours where it prints none.
std::pair<uint64_t, uint64_t> OpensslCapWords() {
  static const std::pair<uint64_t, uint64_t> words = [] {
    std::pair<uint64_t, uint64_t> w = {(uint64_t{g_caps[1]} << 32) | g_caps[0],
                                       (uint64_t{g_caps[3]} << 32) | g_caps[2]};
    FILE *pipe = popen("env -u OPENSSL_ia32cap openssl info -cpusettings 2>/dev/null", "r");
    if (pipe != nullptr) {
      char line[256];
      unsigned long long lo = 0, hi = 0;
      if (std::fgets(line, sizeof(line), pipe) != nullptr &&
          std::sscanf(line, "OPENSSL_ia32cap=0x%llx:0x%llx", &lo, &hi) == 2) {
        w = {lo, hi};
      }
      pclose(pipe);
    }
    return w;
  }();
  return words;
}

// Clearing masks keep openssl's own reading of the processor; a path that sets a preference
// bit passes openssl's whole words, changed the same way, instead.
std::string CapEnv(const Path &p) {
  char buf[96];
  if (p.set_lo != 0 || p.set_hi != 0) {
    const auto [lo, hi] = OpensslCapWords();
    std::snprintf(buf, sizeof(buf), "OPENSSL_ia32cap='0x%" PRIx64 ":0x%" PRIx64 "'",
                  (lo & ~p.clear_lo) | p.set_lo, (hi & ~p.clear_hi) | p.set_hi);
    return buf;
  }
  if (p.clear_lo == 0 && p.clear_hi == 0) {
    return "-u OPENSSL_ia32cap";
  }
  std::snprintf(buf, sizeof(buf), "OPENSSL_ia32cap='~0x%" PRIx64 ":~0x%" PRIx64 "'",
                p.clear_lo, p.clear_hi);
  return buf;
}

// Bytes per second of `openssl speed` for one digest, path and input size.
double BaselineBytesPerSecond(const Row &row, const Path &path, size_t len) {
  return kryptal_bench::OpensslBytesPerSecond(
      CapEnv(path), "-bytes " + std::to_string(len) + " " + row.openssl_args);
}

std::map<std::tuple<std::string, std::string, size_t>, double> g_baseline;

void BM_Digest(benchmark::State &state, const Row *row, Path path) {
  const size_t len = static_cast<size_t>(state.range(0));
  // The first call only sizes the iteration count; it needs no baseline.
  const double base_bps =
      state.max_iterations > 1 ? BaselineBytesPerSecond(*row, path, len) : 0.0;
  std::vector<uint8_t> in(len, 0x5a);
  uint8_t out[EVP_MAX_MD_SIZE];
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ForcePath(path);
  if (row->cipher != nullptr) {
    // Long enough for AES-256-XTS's two keys, whose halves must differ.
    static const uint8_t kKey[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const uint8_t kIv[16] = {0};
    std::vector<uint8_t> cipher_out(len + 32);
    EVP_CIPHER_CTX *cctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(cctx, row->cipher(), nullptr, kKey, kIv, row->decrypt ? 0 : 1);
    // XTS takes one data unit per IV: each update is a unit of its own, after its IV.
    const bool unit_per_iv = EVP_CIPHER_CTX_mode(cctx) == EVP_CIPHER_MODE_XTS;
    int out_len = 0;
    for (auto _ : state) {
      if (unit_per_iv) EVP_CipherInit_ex(cctx, nullptr, nullptr, nullptr, kIv, -1);
      EVP_CipherUpdate(cctx, cipher_out.data(), &out_len, in.data(), static_cast<int>(len));
      benchmark::DoNotOptimize(cipher_out.data());
    }
    EVP_CIPHER_CTX_free(cctx);
  } else if (std::strncmp(row->openssl_args, "-hmac", 5) == 0) {
    static const char kKey[] = "This is a key...";
    HMAC_CTX hmac;
    HMAC_CTX_init(&hmac);
    HMAC_Init_ex(&hmac, kKey, 16, row->md(), nullptr);
    for (auto _ : state) {
      // Restart with the same key, as `openssl speed -hmac` does.
      HMAC_Init_ex(&hmac, nullptr, 0, nullptr, nullptr);
      HMAC_Update(&hmac, in.data(), len);
      HMAC_Final(&hmac, out, nullptr);
      benchmark::DoNotOptimize(out);
    }
    HMAC_CTX_cleanup(&hmac);
  } else {
    for (auto _ : state) {
      // The same sequence `openssl speed -evp` times: init, update, final per message.
      EVP_DigestInit_ex(ctx, row->md(), nullptr);
      EVP_DigestUpdate(ctx, in.data(), len);
      EVP_DigestFinal_ex(ctx, out, nullptr);
      benchmark::DoNotOptimize(out);
    }
  }
  ForcePath(kDefault);
  EVP_MD_CTX_free(ctx);
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(len);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  if (base_bps > 0) {
    state.counters["base_MBps"] = base_bps / 1e6;
    // A rate counter: (bytes / baseline bytes per second) per second of our run.
    state.counters["ratio"] = benchmark::Counter(bytes / base_bps, benchmark::Counter::kIsRate);
  }
  double &best = g_baseline[{row->digest, path.name, len}];
  best = std::max(best, base_bps);
}

// Collects our side's throughput from the reporter, which sees the final figures.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end() || run.run_type != Run::RT_Iteration) {
        continue;
      }
      double &best = ours_[run.run_name.str()];
      best = std::max(best, static_cast<double>(it->second.value));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ours_;
};

std::string BenchName(const Row &row, const Path &path) {
  return std::string(row.digest) + "/" + path.name;
}

}  // namespace

int main(int argc, char **argv) {
  // Three repetitions by default; a --benchmark_repetitions given by the caller comes later
  // and wins.
  std::vector<char *> args(argv, argv + argc);
  static char kRepetitions[] = "--benchmark_repetitions=3";
  args.insert(args.begin() + 1, kRepetitions);
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  for (int i = 0; i < 4; i++) {
    g_caps[i] = OPENSSL_ia32cap_P[i];
  }
  std::fprintf(stderr, "capability words: %08x %08x %08x %08x\n", g_caps[0], g_caps[1],
               g_caps[2], g_caps[3]);

  const std::vector<Path> sha1_paths = {kNohw, kSsse3Path, kAvxPath, kAvx2Path, kShaExtPath};
  const std::vector<Path> sha256_paths = {kNohw, kSsse3Path, kAvxPath, kShaExtPath};
  const std::vector<Path> sha512_paths = {kNohw, kAvxPath};
  const std::vector<Path> aes_paths = {kDefault, kVpaes, kNoAesNi};
  const std::vector<Path> xts_paths = {kDefault, kNoVaes, kVpaes, kNoAesNi};
  // The ChaCha20-Poly1305 cipher takes the eight-block AVX2 kernel (two blocks per register for
  // pieces of up to six blocks) by default, the four-block AVX one with AVX2 off, both with
  // Poly1305 between their rounds over whole steps (encrypting, each update's last step is
  // hashed beside the next update's first rounds), and the SSE2 kernels and a second Poly1305
  // pass with SSSE3 and AVX off as well.
  const std::vector<Path> chacha_paths = {kDefault, kAvxPath, kNohw};
  static const std::vector<Row> rows = {
      {"sha1", EVP_sha1, "-evp sha1", sha1_paths},
      {"sha224", EVP_sha224, "-evp sha224", sha256_paths},
      {"sha256", EVP_sha256, "-evp sha256", sha256_paths},
      {"sha384", EVP_sha384, "-evp sha384", sha512_paths},
      {"sha512", EVP_sha512, "-evp sha512", sha512_paths},
      {"sha512_224", EVP_sha512_224, "-evp sha512-224", sha512_paths},
      {"sha512_256", EVP_sha512_256, "-evp sha512-256", sha512_paths},
      {"md5", EVP_md5, "-evp md5", {kDefault}},
      {"md4", EVP_md4, "-provider legacy -provider default -evp md4", {kDefault}},
      {"ripemd160", EVP_ripemd160, "-evp ripemd160", {kDefault}},
      // openssl offers only the 512-bit BLAKE2b; per byte the work is the same.
      {"blake2b256", EVP_blake2b256, "-evp blake2b512", {kDefault}},
      {"sha3_256", EVP_sha3_256, "-evp sha3-256", {kDefault}},
      {"sha3_512", EVP_sha3_512, "-evp sha3-512", {kDefault}},
      {"hmac_sha256", EVP_sha256, "-hmac sha256", {kDefault}},
      {"aes128ctr", nullptr, "-evp aes-128-ctr", aes_paths, EVP_aes_128_ctr},
      {"aes256ctr", nullptr, "-evp aes-256-ctr", aes_paths, EVP_aes_256_ctr},
      // Padding on, as `openssl speed` decrypts: every update holds its last block back.
      {"aes128cbc_d", nullptr, "-decrypt -evp aes-128-cbc", aes_paths, EVP_aes_128_cbc, true},
      {"aes256cbc_d", nullptr, "-decrypt -evp aes-256-cbc", aes_paths, EVP_aes_256_cbc, true},
      {"aes128gcm", nullptr, "-evp aes-128-gcm", aes_paths, EVP_aes_128_gcm},
      {"aes256gcm", nullptr, "-evp aes-256-gcm", aes_paths, EVP_aes_256_gcm},
      {"aes256xts", nullptr, "-evp aes-256-xts", xts_paths, EVP_aes_256_xts},
      {"aes256xts_d", nullptr, "-decrypt -evp aes-256-xts", xts_paths, EVP_aes_256_xts, true},
      {"des3cbc", nullptr, "-provider legacy -provider default -evp des-ede3-cbc", {kDefault},
       EVP_des_ede3_cbc},
      {"chachapoly", nullptr, "-evp chacha20-poly1305", chacha_paths, EVP_chacha20_poly1305},
      {"chachapoly_d", nullptr, "-decrypt -evp chacha20-poly1305", chacha_paths,
       EVP_chacha20_poly1305, true},
  };
  // Ciphers from a single block (a 16-byte update) up, with a short four-block update among
  // them; digests up to a long message.
  const std::vector<int64_t> cipher_lens = {16, 64, 256, 1024, 16384};
  const std::vector<int64_t> digest_lens = {64, 1024, 16384, 1048576};
  std::vector<std::tuple<const Row *, Path, int64_t>> registered;
  std::vector<std::pair<std::string, std::string>> unavailable;  // row/path, what is missing
  for (const Row &row : rows) {
    for (const Path &path : row.paths) {
      const std::string missing = MissingFeatures(path);
      if (!missing.empty()) {
        unavailable.emplace_back(BenchName(row, path), missing);
        continue;
      }
      for (int64_t len : row.cipher != nullptr ? cipher_lens : digest_lens) {
        benchmark::RegisterBenchmark(BenchName(row, path).c_str(), BM_Digest, &row, path)
            ->Arg(len)
            ->MinTime(0.3);
        registered.emplace_back(&row, path, len);
      }
    }
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-11s %-8s %9s %12s %12s %7s\n", "algorithm", "path", "bytes", "kryptal MB/s",
              "base MB/s", "ratio");
  for (const auto &[row, path, len] : registered) {
    auto res = g_baseline.find({row->digest, path.name, static_cast<size_t>(len)});
    auto ours = reporter.ours_.find(BenchName(*row, path) + "/" + std::to_string(len) +
                                    "/min_time:0.300");
    if (res == g_baseline.end() || ours == reporter.ours_.end()) {
      continue;  // filtered out
    }
    const double base = res->second;
    std::printf("%-11s %-8s %9" PRId64 " %12.0f %12.0f %7.2f\n", row->digest, path.name, len,
                ours->second / 1e6, base / 1e6, base > 0 ? ours->second / base : 0.0);
  }
  for (const auto &[name, missing] : unavailable) {
    const size_t slash = name.find('/');
    std::printf("%-11s %-8s not run: this processor lacks %s\n", name.substr(0, slash).c_str(),
                name.substr(slash + 1).c_str(), missing.c_str());
  }
  benchmark::Shutdown();
  return 0;
}
