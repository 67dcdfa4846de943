// EVP_AEAD_CTX_seal and _open with AES-128-GCM and AES-256-GCM at 1 KiB and 16 KiB, and with
// ChaCha20-Poly1305 at 64 B to 16 KiB, on every kernel path forced in this process through
// the capability words (and the seals' first steps of each kind of processor), against
// `openssl speed -aead -evp aes-<bits>-gcm` (or chacha20-poly1305; with -decrypt for open) run
// in the same process run with the same OPENSSL_ia32cap, in rounds alternating with ours (3,
// or --rounds=N). The summary compares the best and the median of each side's runs: the ratios
// are ours over openssl's.
// For ChaCha20-Poly1305, openssl's figure is not of a seal or an open: with or without -aead,
// `openssl speed` times updates of one long message in its streaming cipher (the figures are
// the same either way), with no nonce, one-time key block, additional data or tag for each
// buffer, where the AES-GCM rows' -aead sequence sets a nonce and takes a tag every time. So
// its rows also time our streaming cipher (EVP_chacha20_poly1305) that way on the same path:
// that ratio ("rs") compares like with like, and the one-shot's ("r") shows what a whole
// record's seal or open costs beside those updates.
// For ChaCha20-Poly1305 a second table sets the fused seal beside a two-pass seal (the stream
// cipher, then Poly1305) on the same paths, the design the fused kernels have to beat.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <openssl/aead.h>
#include <openssl/chacha.h>
#include <openssl/cipher.h>
#include <openssl/crypto.h>
#include <openssl/poly1305.h>

#include "bench_util.h"

namespace {

uint32_t g_caps[4];

}  // namespace

// Set where the processor is AMD family 19h: the ChaCha20-Poly1305 seals' first steps spread the
// one-time key block over the step there, and make it early elsewhere.
extern "C" uint8_t kryptal_cpu_amd_family19h;

namespace {

uint8_t g_family19h;

// A capability setting: the OPENSSL_ia32cap text given to openssl and the bits it clears (and
// sets) for us; |family19h| 0 or 1 takes the first steps of that kind of processor whatever
// this one is (openssl's side is the same).
struct Path {
  const char *name;
  const char *env;
  uint64_t clear01, clear23;
  uint64_t set23 = 0;
  int family19h = -1;
};

const Path kPaths[] = {
    {"aesni-avx-fused", ":~0x600C0030000", 0, 0x600C0030000},
    {"aesni-clmul", "~0x40000000000000:~0x600C0030000", 0x40000000000000, 0x600C0030000},
    {"aesni-ssse3", "~0x200000000:~0x600C0030000", 0x200000000, 0x600C0030000},
    {"aesni-portable", "~0x20200000000:~0x600C0030000", 0x20200000000, 0x600C0030000},
    {"vpaes", "~0x200000000000000:~0x600C0030000", 0x200000000000000, 0x600C0030000},
};

void Force(const Path &p) {
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  OPENSSL_ia32cap_P[0] &= ~static_cast<uint32_t>(p.clear01);
  OPENSSL_ia32cap_P[1] &= ~static_cast<uint32_t>(p.clear01 >> 32);
  OPENSSL_ia32cap_P[2] &= ~static_cast<uint32_t>(p.clear23);
  OPENSSL_ia32cap_P[3] &= ~static_cast<uint32_t>(p.clear23 >> 32);
  OPENSSL_ia32cap_P[2] |= static_cast<uint32_t>(p.set23);
  OPENSSL_ia32cap_P[3] |= static_cast<uint32_t>(p.set23 >> 32);
  kryptal_cpu_amd_family19h = p.family19h < 0 ? g_family19h : static_cast<uint8_t>(p.family19h);
}

// ChaCha20-Poly1305. First the settings as a user meets them, where openssl and we pick
// different instruction sets: by default we take the fused kernels' AVX2 form (AVX-512 only when
// asked for) while openssl takes AVX-512; with AVX2 cleared (:~0x20) we take the 128-bit forms
// (SSE4.1 rows, and with AVX the four-lane and two-set steps from 129 and 512 bytes) while
// openssl keeps AVX-512; with SSE4.1 cleared we take the portable path. Then each of our
// forms beside openssl limited to the same instructions: the AVX-512 form (AVX-512F asked for,
// as OPENSSL_ia32cap=:|0x10000 does) beside openssl's default; the AVX2 and 128-bit forms beside
// openssl with AVX-512F and AVX-512VL cleared (0x80010000: with AVX-512F alone cleared openssl
// still runs AVX-512VL code); and, for comparison, the AVX2 form beside openssl with only
// AVX-512F cleared. AVX-512 is only measured where the processor has it.
const Path kChachaPaths[] = {
    {"chacha-default", "", 0, 0},
    {"chacha-noavx2", ":~0x20", 0, 0x20},
    {"chacha-portable", "~0x8000000000000", 0x8000000000000, 0},
    {"chacha-avx512", "", 0, 0, 0x10000},
    {"chacha-avx2", ":~0x80010000", 0, 0x80010000},
    {"chacha-sse", ":~0x80010020", 0, 0x80010020},
    {"chacha-avx2-oVL", ":~0x10000", 0, 0x10000},
    // The default and AVX2-off paths with each kind of first step.
    {"chacha-default-early", "", 0, 0, 0, 0},
    {"chacha-default-spread", "", 0, 0, 0, 1},
    {"chacha-noavx2-early", ":~0x20", 0, 0x20, 0, 0},
    {"chacha-noavx2-spread", ":~0x20", 0, 0x20, 0, 1},
};
constexpr int kChacha = 20;  // the "bits" value that names ChaCha20-Poly1305 below

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kAd[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 0, 64};

void BM_Aead(benchmark::State &state, const Path *path, int bits, bool open) {
  const size_t len = static_cast<size_t>(state.range(0));
  Force(*path);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  const EVP_AEAD *aead = bits == kChacha ? EVP_aead_chacha20_poly1305()
                         : bits == 128    ? EVP_aead_aes_128_gcm()
                                          : EVP_aead_aes_256_gcm();
  EVP_AEAD_CTX_init(&ctx, aead, kKey, EVP_AEAD_key_length(aead), 0, nullptr);
  std::vector<uint8_t> plain(len, 0x5a), sealed(len + 16), out(len + 16);
  uint8_t nonce[12] = {0};
  size_t out_len = 0;
  EVP_AEAD_CTX_seal(&ctx, sealed.data(), &out_len, sealed.size(), nonce, 12, plain.data(), len,
                    kAd, sizeof(kAd));
  for (auto _ : state) {
    if (open) {
      EVP_AEAD_CTX_open(&ctx, out.data(), &out_len, out.size(), nonce, 12, sealed.data(),
                        sealed.size(), kAd, sizeof(kAd));
    } else {
      EVP_AEAD_CTX_seal(&ctx, out.data(), &out_len, out.size(), nonce, 12, plain.data(), len,
                        kAd, sizeof(kAd));
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out_len == 0) {
    state.SkipWithError("seal or open failed");
  }
  EVP_AEAD_CTX_cleanup(&ctx);
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

// The simplest design beside the fused seal: the key stream of the whole message in one call
// of the stream cipher, block 0 (the one-time key) as its first block, then one Poly1305 pass
// over the padded additional data, the cipher text and the lengths. The text is laid out after
// 64 zero bytes, so that one call covers both and no copy is timed: a lower bound for that
// design. Its output is checked against the AEAD's once before timing.
void TwoPassSeal(uint8_t *buf, size_t len, const uint8_t nonce[12], uint8_t tag[16]) {
  CRYPTO_chacha_20(buf, buf, 64 + len, kKey, nonce, 0);
  poly1305_mac_state poly;
  CRYPTO_poly1305_init(&poly, buf);
  static const uint8_t kZeros[16] = {0};
  CRYPTO_poly1305_update(&poly, kAd, sizeof(kAd));
  CRYPTO_poly1305_update(&poly, kZeros, (16 - sizeof(kAd) % 16) % 16);
  CRYPTO_poly1305_update(&poly, buf + 64, len);
  CRYPTO_poly1305_update(&poly, kZeros, (16 - len % 16) % 16);
  uint8_t lengths[16];
  for (int i = 0; i < 8; i++) {
    lengths[i] = static_cast<uint8_t>(sizeof(kAd) >> (8 * i));
    lengths[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(len) >> (8 * i));
  }
  CRYPTO_poly1305_update(&poly, lengths, sizeof(lengths));
  CRYPTO_poly1305_finish(&poly, tag);
}

void BM_TwoPass(benchmark::State &state, const Path *path) {
  const size_t len = static_cast<size_t>(state.range(0));
  Force(*path);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), kKey, 32, 0, nullptr);
  std::vector<uint8_t> buf(64 + len, 0), sealed(len + 16);
  std::memset(buf.data() + 64, 0x5a, len);
  const uint8_t nonce[12] = {0};
  size_t out_len = 0;
  EVP_AEAD_CTX_seal(&ctx, sealed.data(), &out_len, sealed.size(), nonce, 12, buf.data() + 64, len,
                    kAd, sizeof(kAd));
  EVP_AEAD_CTX_cleanup(&ctx);
  uint8_t tag[16];
  TwoPassSeal(buf.data(), len, nonce, tag);
  if (std::memcmp(buf.data() + 64, sealed.data(), len) != 0 ||
      std::memcmp(tag, sealed.data() + len, 16) != 0) {
    state.SkipWithError("the two-pass seal differs from the AEAD's");
  }
  for (auto _ : state) {
    std::memset(buf.data(), 0, 64);
    TwoPassSeal(buf.data(), len, nonce, tag);
    benchmark::DoNotOptimize(tag);
  }
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

std::string TwoPassName(const Path &p) { return std::string("twopass/chacha20-poly1305/") + p.name; }

// The streaming cipher as `openssl speed` times this cipher: one update of |len| bytes per
// iteration, in place, over one long message.
void BM_Stream(benchmark::State &state, const Path *path, bool open) {
  const size_t len = static_cast<size_t>(state.range(0));
  Force(*path);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  const uint8_t nonce[12] = {0};
  bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, kKey,
                                                nonce, open ? 0 : 1);
  std::vector<uint8_t> buf(len, 0x5a);
  int out_len = 0;
  for (auto _ : state) {
    ok = ok && EVP_CipherUpdate(ctx, buf.data(), &out_len, buf.data(), static_cast<int>(len));
    benchmark::DoNotOptimize(buf.data());
  }
  if (!ok) state.SkipWithError("the streaming cipher failed");
  EVP_CIPHER_CTX_free(ctx);
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

std::string StreamName(const Path &p, bool open) {
  return std::string(open ? "open/" : "seal/") + "chacha20-poly1305-stream/" + p.name;
}

// Whether |p| has a streaming row: the first-step settings change only the one-shot kernels.
bool HasStream(const Path &p) { return p.family19h < 0; }

std::string Name(const Path &p, int bits, bool open) {
  return std::string(open ? "open/" : "seal/") +
         (bits == kChacha ? std::string("chacha20-poly1305") : std::to_string(bits)) + "/" +
         p.name;
}

// Whether --benchmark_filter (kept in |filter|, empty for all) names |name|, so that openssl is
// only run for what is measured.
bool Selected(const std::string &filter, const std::string &name) {
  return filter.empty() || std::regex_search(name, std::regex(filter));
}

std::string OpensslCipher(int bits) {
  return bits == kChacha ? "chacha20-poly1305" : "aes-" + std::to_string(bits) + "-gcm";
}

// Every (path, bits, lengths) combination measured.
struct Series {
  const Path *path;
  int bits;
  std::vector<int> lengths;
};

std::vector<Series> AllSeries() {
  std::vector<Series> all;
  for (const Path &p : kPaths) {
    for (int bits : {128, 256}) all.push_back({&p, bits, {1024, 16384}});
  }
  __builtin_cpu_init();
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
  for (const Path &p : kChachaPaths) {
    if (p.set23 != 0 && !avx512) continue;
    // 640 and 1152 bytes: a last piece of 128 bytes after the eight-block steps' 512-byte ones.
    all.push_back({&p, kChacha, {64, 256, 512, 640, 1024, 1152, 4096, 16384}});
  }
  return all;
}

}  // namespace

int main(int argc, char **argv) {
  std::string filter;
  // --rounds=N: how many alternating rounds (3 unless asked), for steadier medians on a busy
  // machine.
  int rounds = 3;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) filter = argv[i] + 19;
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  kryptal_bench::InitializeWithRepetitions(argc, argv);
  std::memcpy(g_caps, OPENSSL_ia32cap_P, sizeof(g_caps));
  g_family19h = kryptal_cpu_amd_family19h;
  for (const Series &series : AllSeries()) {
    for (bool open : {false, true}) {
      auto *b = benchmark::RegisterBenchmark(Name(*series.path, series.bits, open).c_str(),
                                             BM_Aead, series.path, series.bits, open);
      for (int len : series.lengths) b->Arg(len);
      b->MinTime(0.2);
      if (series.bits == kChacha && HasStream(*series.path)) {
        auto *st = benchmark::RegisterBenchmark(StreamName(*series.path, open).c_str(),
                                                BM_Stream, series.path, open);
        for (int len : series.lengths) st->Arg(len);
        st->MinTime(0.2);
      }
    }
    if (series.bits == kChacha && series.path->clear01 == 0 && series.path->set23 == 0 &&
        series.path->family19h < 0) {
      auto *b = benchmark::RegisterBenchmark(TwoPassName(*series.path).c_str(), BM_TwoPass,
                                             series.path);
      for (int len : series.lengths) b->Arg(len);
      b->MinTime(0.2);
    }
  }
  // Rounds alternate openssl's runs and ours, so that a busy spell on a shared machine falls on
  // both sides; the summary gives the best and the median of each side's runs.
  std::map<std::string, std::vector<double>> theirs;
  auto measure_openssl = [&]() {
    for (const Series &series : AllSeries()) {
      const Path &p = *series.path;
      for (bool open : {false, true}) {
        for (int len : series.lengths) {
          const std::string name = Name(p, series.bits, open) + "/" + std::to_string(len);
          if (!Selected(filter, name)) continue;
          theirs[name].push_back(kryptal_bench::OpensslBytesPerSecond(
              // An empty OPENSSL_ia32cap would clear every bit: leave it unset.
              *p.env == 0 ? std::string("-u OPENSSL_ia32cap")
                          : std::string("OPENSSL_ia32cap='") + p.env + "'",
              std::string(open ? "-decrypt " : "") + "-aead -evp " + OpensslCipher(series.bits) +
                  " -bytes " + std::to_string(len)));
        }
      }
    }
  };
  kryptal_bench::SummaryReporter reporter;
  for (int round = 0; round < rounds; round++) {
    measure_openssl();
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }

  auto best = [](std::vector<double> v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::printf("\nMB/s, best and median of each side over %d alternating rounds\n", rounds);
  std::printf("%-16s %-5s %-6s %6s %9s %9s %9s %9s %6s %6s %9s %7s %6s\n", "path", "op",
              "aead", "bytes", "ours best", "ours med", "ossl best", "ossl med", "r best", "r med",
              "strm best", "rs best", "rs med");
  bool stream_rows = false;
  for (const Series &series : AllSeries()) {
    for (bool open : {false, true}) {
      for (int len : series.lengths) {
        const std::string name = Name(*series.path, series.bits, open) + "/" + std::to_string(len);
        const std::vector<double> ours = reporter.All(name + "/min_time:0.200");
        if (ours.empty()) continue;  // filtered out
        const double ob = best(ours), om = median(ours);
        const double tb = best(theirs[name]), tm = median(theirs[name]);
        std::printf("%-16s %-5s %-6s %6d %9.0f %9.0f %9.0f %9.0f %6.2f %6.2f",
                    series.path->name, open ? "open" : "seal",
                    series.bits == kChacha ? "chacha" : std::to_string(series.bits).c_str(), len,
                    ob / 1e6, om / 1e6, tb / 1e6, tm / 1e6, tb > 0 ? ob / tb : 0.0,
                    tm > 0 ? om / tm : 0.0);
        const std::vector<double> stream =
            series.bits == kChacha
                ? reporter.All(StreamName(*series.path, open) + "/" + std::to_string(len) +
                               "/min_time:0.200")
                : std::vector<double>();
        if (!stream.empty()) {
          stream_rows = true;
          const double sb = best(stream), sm = median(stream);
          std::printf(" %9.0f %7.2f %6.2f", sb / 1e6, tb > 0 ? sb / tb : 0.0,
                      tm > 0 ? sm / tm : 0.0);
        }
        std::printf("\n");
      }
    }
  }
  if (stream_rows) {
    std::printf("chacha: openssl's figure times streaming updates, with no nonce, one-time key "
                "or tag per buffer;\n        strm is our streaming cipher timed the same way, "
                "rs its ratio to openssl's (like with like)\n");
  }
  // The two-pass design beside the fused seal, both ours on the same path.
  bool header = false;
  for (const Series &series : AllSeries()) {
    for (int len : series.lengths) {
      const std::string suffix = "/" + std::to_string(len) + "/min_time:0.200";
      const std::vector<double> two = reporter.All(TwoPassName(*series.path) + suffix);
      const std::vector<double> fused = reporter.All(Name(*series.path, series.bits, false) + suffix);
      if (two.empty() || fused.empty()) continue;
      if (!header) {
        std::printf("\nChaCha20-Poly1305 seal, MB/s (best): fused kernels and the two-pass design\n");
        std::printf("%-16s %6s %9s %9s %6s\n", "path", "bytes", "fused", "two-pass", "ratio");
        header = true;
      }
      std::printf("%-16s %6d %9.0f %9.0f %6.2f\n", series.path->name, len, best(fused) / 1e6,
                  best(two) / 1e6, best(two) / best(fused));
    }
  }
  benchmark::Shutdown();
  return 0;
}
