// AES-256-XTS data units, encrypted and decrypted (AES-NI kernels with the 256-bit VAES groups
// where the processor has them and with VAES hidden, AVX-512 kernels, vector-permutation
// kernels without AES-NI; 16 B to 16 KiB), AES-128-CCM,
// DES-EDE3-CBC, RC4 and the stitched AES-128-CBC-HMAC-SHA1/-SHA256 TLS 1.2 records (on each
// kernel variant, forced through the capability words beside openssl under the matching
// OPENSSL_ia32cap) through the cipher context at 1 KiB and 16 KiB, against
// `openssl speed -evp` (the legacy provider for DES and RC4) run before and after ours in
// the same process run. "ratio" is ours over openssl's, best repetition of each side.
//
// On a loaded machine the two sides of that ratio are seconds apart and swing with whatever
// else runs. "paired" is steadier: the system's libcrypto is loaded into this process (with
// its symbols bound to itself, beside ours) and the two encrypt the same records in
// alternating 50 ms slices; it is the median of the per-slice ratios. It is shown for the
// rows whose openssl setting is the process's own (the library reads OPENSSL_ia32cap once,
// when it loads: run the program with OPENSSL_ia32cap=~0x200000000000000 to pair the XTS rows
// without AES-NI), and "-" where libcrypto.so.3 cannot be loaded (a sanitizer build).

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <openssl/cipher.h>
#include <openssl/crypto.h>

#include "bench_util.h"

namespace {

uint32_t g_caps[4];

struct Case {
  const char *name;
  const EVP_CIPHER *(*cipher)();
  bool avx512;
  const char *openssl_args;
  // Stitched records: bits set in word 0 and cleared in words 0 and 2, and openssl's setting.
  uint32_t set0 = 0, clear0 = 0, clear2 = 0;
  const char *openssl_env = "-u OPENSSL_ia32cap";
  uint32_t clear1 = 0;  // bits cleared in word 1 (AES-NI: the vector-permutation kernels)
  uint32_t clear3 = 0;  // bits cleared in word 3 (VAES: the 128-bit AES-NI kernels)
  bool decrypt = false;
};

// Word 3 bit 9, VAES; as openssl reads its second 64-bit word, bit 41.
constexpr uint32_t kVaesBit = 1u << 9;

const Case kCases[] = {
    {"aes-256-xts/aes-ni", EVP_aes_256_xts, false, "-evp aes-256-xts"},
    {"aes-256-xts/aes-ni-no-vaes", EVP_aes_256_xts, false, "-evp aes-256-xts", 0, 0, 0,
     "OPENSSL_ia32cap=':~0x20000000000'", 0, kVaesBit},
    {"aes-256-xts/avx512", EVP_aes_256_xts, true, "-evp aes-256-xts"},
    {"aes-256-xts/vpaes", EVP_aes_256_xts, false, "-evp aes-256-xts", 0, 0, 0,
     "OPENSSL_ia32cap='~0x200000000000000'", 1u << 25},
    {"aes-256-xts-dec/aes-ni", EVP_aes_256_xts, false, "-decrypt -evp aes-256-xts", 0, 0, 0,
     "-u OPENSSL_ia32cap", 0, 0, true},
    {"aes-256-xts-dec/aes-ni-no-vaes", EVP_aes_256_xts, false, "-decrypt -evp aes-256-xts", 0,
     0, 0, "OPENSSL_ia32cap=':~0x20000000000'", 0, kVaesBit, true},
    {"aes-256-xts-dec/vpaes", EVP_aes_256_xts, false, "-decrypt -evp aes-256-xts", 0, 0, 0,
     "OPENSSL_ia32cap='~0x200000000000000'", 1u << 25, 0, true},
    {"aes-128-ccm", EVP_aes_128_ccm, false, "-evp aes-128-ccm"},
    {"des-ede3-cbc", EVP_des_ede3_cbc, false,
     "-provider legacy -provider default -evp des-ede3-cbc"},
    {"rc4", EVP_rc4, false, "-provider legacy -provider default -evp rc4"},
    {"aes-128-cbc-hmac-sha1/shaext", EVP_aes_128_cbc_hmac_sha1, false,
     "-evp aes-128-cbc-hmac-sha1"},
    {"aes-128-cbc-hmac-sha1/avx", EVP_aes_128_cbc_hmac_sha1, false, "-evp aes-128-cbc-hmac-sha1",
     1u << 30, 0, 1u << 29, "OPENSSL_ia32cap=':~0x20000000'"},
    {"aes-128-cbc-hmac-sha1/unstitched", EVP_aes_128_cbc_hmac_sha1, false,
     "-evp aes-128-cbc-hmac-sha1", 0, 1u << 30, 1u << 29, "OPENSSL_ia32cap=':~0x20000000'"},
    {"aes-128-cbc-hmac-sha256/shaext", EVP_aes_128_cbc_hmac_sha256, false,
     "-evp aes-128-cbc-hmac-sha256"},
    {"aes-128-cbc-hmac-sha256/avx2", EVP_aes_128_cbc_hmac_sha256, false,
     "-evp aes-128-cbc-hmac-sha256", 1u << 30, 0, 1u << 29, "OPENSSL_ia32cap=':~0x20000000'"},
    {"aes-128-cbc-hmac-sha256/avx", EVP_aes_128_cbc_hmac_sha256, false,
     "-evp aes-128-cbc-hmac-sha256", 1u << 30, 0, (1u << 29) | (1u << 8),
     "OPENSSL_ia32cap=':~0x20000100'"},
    {"aes-128-cbc-hmac-sha256/unstitched", EVP_aes_128_cbc_hmac_sha256, false,
     "-evp aes-128-cbc-hmac-sha256", 0, 1u << 30, 1u << 29, "OPENSSL_ia32cap=':~0x20000000'"},
};

// The system libcrypto's cipher calls, looked up by name: its headers are not ours.
struct SystemCrypto {
  void *(*ctx_new)() = nullptr;
  void *(*fetch)(void *, const char *, const char *) = nullptr;
  int (*init)(void *, const void *, void *, const uint8_t *, const uint8_t *, int) = nullptr;
  int (*update)(void *, uint8_t *, int *, const uint8_t *, int) = nullptr;
  int (*final)(void *, uint8_t *, int *) = nullptr;
  int (*ctrl)(void *, int, int, void *) = nullptr;
  int (*set_padding)(void *, int) = nullptr;
  void (*ctx_free)(void *) = nullptr;

  bool Load() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;  // the sanitizers' runtimes refuse a library bound to itself
#endif
    void *h = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (h == nullptr) return false;
    auto sym = [&](auto &fn, const char *name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      return fn != nullptr;
    };
    void *(*load_provider)(void *, const char *) = nullptr;
    if (!sym(ctx_new, "EVP_CIPHER_CTX_new") || !sym(fetch, "EVP_CIPHER_fetch") ||
        !sym(init, "EVP_CipherInit_ex") || !sym(update, "EVP_CipherUpdate") ||
        !sym(final, "EVP_EncryptFinal_ex") || !sym(ctrl, "EVP_CIPHER_CTX_ctrl") ||
        !sym(set_padding, "EVP_CIPHER_CTX_set_padding") || !sym(ctx_free, "EVP_CIPHER_CTX_free") ||
        !sym(load_provider, "OSSL_PROVIDER_load")) {
      return false;
    }
    load_provider(nullptr, "legacy");
    load_provider(nullptr, "default");
    return true;
  }
};

// openssl's control numbers, as its interface defines them.
constexpr int kSysCtrlGetTag = 0x10, kSysCtrlTls1Aad = 0x16, kSysCtrlMacKey = 0x17;

bool CpuHasAvx512Xts() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("vaes") && __builtin_cpu_supports("vpclmulqdq") &&
         __builtin_cpu_supports("avx512vbmi2");
}

const uint8_t kKey[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                          21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33};
const uint8_t kIv[16] = {9, 8, 7};

void SetCaps(const Case *c) {
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  if (c->avx512) {
    OPENSSL_ia32cap_P[2] |= (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
    OPENSSL_ia32cap_P[3] |= (1u << 9) | (1u << 6) | (1u << 10);
  }
  OPENSSL_ia32cap_P[0] = (OPENSSL_ia32cap_P[0] | c->set0) & ~c->clear0;
  OPENSSL_ia32cap_P[1] &= ~c->clear1;
  OPENSSL_ia32cap_P[2] &= ~c->clear2;
  OPENSSL_ia32cap_P[3] &= ~c->clear3;
}

// XTS data units are often small (a sector's worth or less): those rows take 16 and 256 bytes
// as well.
std::vector<int> Sizes(const Case &c) {
  if (c.cipher == EVP_aes_256_xts) return {16, 256, 1024, 16384};
  return {1024, 16384};
}

void BM_Cipher(benchmark::State &state, const Case *c) {
  const size_t len = static_cast<size_t>(state.range(0));
  SetCaps(c);
  const EVP_CIPHER *cipher = c->cipher();
  if (cipher == nullptr) {
    std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
    state.SkipWithError("absent on this processor");
    return;
  }
  const bool stitched = (EVP_CIPHER_flags(cipher) & EVP_CIPHER_FLAG_AEAD) != 0 &&
                        EVP_CIPHER_mode(cipher) == EVP_CIPHER_MODE_CBC;
  const bool ccm = EVP_CIPHER_mode(cipher) == EVP_CIPHER_MODE_CCM;
  const bool xts = EVP_CIPHER_mode(cipher) == EVP_CIPHER_MODE_XTS;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, c->decrypt ? 0 : 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> in(len, 0x5a), out(len + 64);
  int n = 0;
  bool ok = true;
  uint8_t tag[16];
  if (stitched) {
    // TLS 1.2 records of |len| payload bytes (explicit IV included), MAC and padding after.
    uint8_t mac_key[32] = {7};
    const int mac = c->cipher == EVP_aes_128_cbc_hmac_sha1 ? 20 : 32;
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_MAC_KEY, mac, mac_key);
    const size_t record = (len + mac + 16) & ~size_t{15};
    in.resize(record, 0x5a);
    out.resize(record);
    for (auto _ : state) {
      uint8_t header[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3,
                            static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
      ok &= EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_TLS1_AAD, 13, header) > 0;
      ok &= EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(record)) == 1;
      benchmark::DoNotOptimize(out.data());
    }
  } else {
    for (auto _ : state) {
      if (ccm || xts) {
        // One message or data unit per IV.
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kIv, -1);
      }
      if (ccm) {
        EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(len));
      }
      ok &= EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len)) == 1;
      if (ccm) {
        EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_GET_TAG, 14, tag);
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  if (!ok) {
    state.SkipWithError("encryption failed");
  }
  EVP_CIPHER_CTX_free(ctx);
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

// The openssl name of a case's cipher: its arguments after "-evp ".
std::string OpensslName(const Case &c) {
  const std::string args = c.openssl_args;
  return args.substr(args.rfind(' ') + 1);
}

// Median over |rounds| of ours over the system library's rate, each measured in a 50 ms slice,
// the two alternating. 0 when either side fails.
double PairedRatio(const SystemCrypto &sys, const Case *c, size_t len, int rounds) {
  SetCaps(c);
  const EVP_CIPHER *cipher = c->cipher();
  void *sys_cipher = sys.fetch(nullptr, OpensslName(*c).c_str(), nullptr);
  if (cipher == nullptr || sys_cipher == nullptr) {
    std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
    return 0;
  }
  const bool stitched = (EVP_CIPHER_flags(cipher) & EVP_CIPHER_FLAG_AEAD) != 0 &&
                        EVP_CIPHER_mode(cipher) == EVP_CIPHER_MODE_CBC;
  const bool ccm = EVP_CIPHER_mode(cipher) == EVP_CIPHER_MODE_CCM;
  const bool xts = EVP_CIPHER_mode(cipher) == EVP_CIPHER_MODE_XTS;
  const int mac = c->cipher == EVP_aes_128_cbc_hmac_sha1 ? 20 : 32;
  const size_t record = stitched ? (len + mac + 16) & ~size_t{15} : len;
  std::vector<uint8_t> in(record, 0x5a), out(record + 64), sys_out(record + 64);
  uint8_t mac_key[32] = {7}, tag[16];
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  void *sctx = sys.ctx_new();
  const int enc = c->decrypt ? 0 : 1;
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, enc) == 1 &&
            sys.init(sctx, sys_cipher, nullptr, kKey, kIv, enc) == 1;
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  sys.set_padding(sctx, 0);
  if (stitched) {
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_MAC_KEY, mac, mac_key);
    sys.ctrl(sctx, kSysCtrlMacKey, mac, mac_key);
  }
  // The AAD command rewrites the header's length in place: each record takes a fresh copy.
  const uint8_t header_template[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3,
                                       static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  uint8_t header[13];
  int n = 0;
  auto ours = [&]() {
    if (stitched) {
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
      std::memcpy(header, header_template, sizeof(header));
      ok &= EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_TLS1_AAD, 13, header) > 0;
      ok &= EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(record)) == 1;
      return;
    }
    if (ccm || xts) EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kIv, -1);
    if (ccm) EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(len));
    ok &= EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len)) == 1;
    if (ccm) {
      EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_GET_TAG, 14, tag);
    }
  };
  auto theirs = [&]() {
    if (stitched) {
      sys.init(sctx, nullptr, nullptr, nullptr, kIv, -1);
      std::memcpy(header, header_template, sizeof(header));
      ok &= sys.ctrl(sctx, kSysCtrlTls1Aad, 13, header) > 0;
      ok &= sys.update(sctx, sys_out.data(), &n, in.data(), static_cast<int>(record)) == 1;
      return;
    }
    if (ccm || xts) sys.init(sctx, nullptr, nullptr, nullptr, kIv, -1);
    if (ccm) sys.update(sctx, nullptr, &n, nullptr, static_cast<int>(len));
    ok &= sys.update(sctx, sys_out.data(), &n, in.data(), static_cast<int>(len)) == 1;
    if (ccm) {
      sys.final(sctx, sys_out.data() + n, &n);
      sys.ctrl(sctx, kSysCtrlGetTag, 14, tag);
    }
  };
  auto rate = [](auto &&once) {
    const auto start = std::chrono::steady_clock::now();
    long iterations = 0;
    double elapsed = 0;
    do {
      for (int k = 0; k < 16; k++) once();
      iterations += 16;
      elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 0.05);
    return static_cast<double>(iterations) / elapsed;
  };
  // The first record the same from both libraries, or the comparison means nothing (later
  // ones may differ where a context carries state between calls).
  ours();
  theirs();
  ok &= std::memcmp(out.data(), sys_out.data(), record) == 0;
  std::vector<double> ratios;
  for (int r = 0; r < rounds && ok; r++) {
    const double a = rate(ours), b = rate(theirs);
    ratios.push_back(a / b);
  }
  EVP_CIPHER_CTX_free(ctx);
  sys.ctx_free(sctx);
  std::memcpy(OPENSSL_ia32cap_P, g_caps, sizeof(g_caps));
  if (!ok || ratios.empty()) return 0;
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  kryptal_bench::InitializeWithRepetitions(argc, argv);
  std::memcpy(g_caps, OPENSSL_ia32cap_P, sizeof(g_caps));
  const bool avx512 = CpuHasAvx512Xts();
  for (const Case &c : kCases) {
    if (c.avx512 && !avx512) {
      std::printf("%s: skipped, the processor lacks AVX-512 VAES, VPCLMULQDQ and VBMI2\n",
                  c.name);
      continue;
    }
    auto *b = benchmark::RegisterBenchmark(c.name, BM_Cipher, &c)->MinTime(0.2);
    for (int len : Sizes(c)) b->Arg(len);
  }
  std::map<std::string, double> theirs;
  auto measure_openssl = [&]() {
    for (const Case &c : kCases) {
      for (int len : Sizes(c)) {
        double &best = theirs[std::string(c.name) + "/" + std::to_string(len)];
        best = std::max(best, kryptal_bench::OpensslBytesPerSecond(
                                  c.openssl_env,
                                  std::string(c.openssl_args) + " -bytes " + std::to_string(len)));
      }
    }
  };
  measure_openssl();
  kryptal_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  measure_openssl();

  // The system library reads OPENSSL_ia32cap once, when it loads: the paired ratio is shown
  // for the rows whose openssl setting is this process's (run the program under a setting to
  // pair the rows forced that way).
  SystemCrypto sys;
  const char *process_caps = std::getenv("OPENSSL_ia32cap");
  const std::string process_env = process_caps == nullptr
                                      ? "-u OPENSSL_ia32cap"
                                      : "OPENSSL_ia32cap='" + std::string(process_caps) + "'";
  const bool have_sys = sys.Load();

  std::printf("\n%-36s %6s %10s %12s %7s %7s\n", "cipher", "bytes", "ours MB/s", "openssl MB/s",
              "ratio", "paired");
  for (const Case &c : kCases) {
    for (int len : Sizes(c)) {
      const std::string name = std::string(c.name) + "/" + std::to_string(len);
      const double ours = reporter.Best(name + "/min_time:0.200");
      if (ours == 0) continue;
      const double base = theirs[name];
      const bool same_caps = process_env == c.openssl_env;
      const double paired = have_sys && same_caps ? PairedRatio(sys, &c, len, 20) : 0;
      char paired_text[16] = "-";
      if (paired > 0) std::snprintf(paired_text, sizeof(paired_text), "%.2f", paired);
      std::printf("%-36s %6d %10.0f %12.0f %7.2f %7s\n", c.name, len, ours / 1e6, base / 1e6,
                  base > 0 ? ours / base : 0.0, paired_text);
    }
  }
  benchmark::Shutdown();
  return 0;
}
