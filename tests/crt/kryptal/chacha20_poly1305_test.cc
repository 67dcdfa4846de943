// The ChaCha20-Poly1305 AEADs and cipher: RFC 8439's example, `cryptography`'s
// ChaCha20Poly1305 and python3-nacl's XChaCha20-Poly1305 as oracles on every path (one child
// process per capability setting), extra input, the size and tag rules, buffers that end at
// unreadable memory, and the streaming cipher's calling rules.

#include <openssl/aead.h>
#include <openssl/chacha.h>
#include <openssl/cipher.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/poly1305.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aes_util.h"
#include "cipher_extra/internal.h"
#include "fipsmodule/cipher/internal.h"
#include "internal.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace chacha20_poly1305_test {

namespace {

// Whether the capability words enable the AVX-512 code (AVX-512F on top of AVX2).
int WideEnabled() { return (OPENSSL_ia32cap_P[2] & 0x10020u) == 0x10020u; }

// The AVX2 kernels take their row form where the processor splits 256-bit instructions in
// two, else their eight-block form; seals make the one-time key early in their first step,
// except on AMD family 19h, where they spread it over the step, and where texts of up to 64
// bytes take the two-block vector form (opens too), the row form makes the key in a vector
// group of its own, and seals hash without lanes and move between forms at other lengths.
// A child told KRYPTAL_TEST_HALVES_256BIT or KRYPTAL_TEST_AMD_FAMILY19H (0 or 1) takes the
// form it names whatever the processor, so that every form is checked on any machine.
void ApplyProcessorSettings() {
  if (const char *h = std::getenv("KRYPTAL_TEST_HALVES_256BIT")) {
    kryptal_cpu_halves_256bit = h[0] == '1';
  }
  if (const char *f = std::getenv("KRYPTAL_TEST_AMD_FAMILY19H")) {
    kryptal_cpu_amd_family19h = f[0] == '1';
  }
}
// The eight-block form with each kind of first step, then the row form.
const char *const kAvx2Settings[] = {
    "KRYPTAL_TEST_HALVES_256BIT=0 KRYPTAL_TEST_AMD_FAMILY19H=0 ",
    "KRYPTAL_TEST_HALVES_256BIT=0 KRYPTAL_TEST_AMD_FAMILY19H=1 ",
    "KRYPTAL_TEST_HALVES_256BIT=1 "};
// Each kind of first step without AVX2.
const char *const kFirstStepSettings[] = {"KRYPTAL_TEST_AMD_FAMILY19H=0 ",
                                          "KRYPTAL_TEST_AMD_FAMILY19H=1 "};

using kryptal_test::Bytes;
using kryptal_test::FromHex;
using kryptal_test::Hex;

struct Aead {
  EVP_AEAD_CTX ctx;
  int ok;
  Aead(const EVP_AEAD *aead, const std::vector<uint8_t> &key, size_t tag_len = 0) {
    EVP_AEAD_CTX_zero(&ctx);
    ok = EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), tag_len, nullptr);
  }
  ~Aead() { EVP_AEAD_CTX_cleanup(&ctx); }
};

std::vector<uint8_t> Seal(const EVP_AEAD_CTX *ctx, const std::vector<uint8_t> &nonce,
                          const std::vector<uint8_t> &plain, const std::vector<uint8_t> &ad) {
  std::vector<uint8_t> out(plain.size() + 16);
  size_t out_len = 0;
  EXPECT_TRUE(EVP_AEAD_CTX_seal(ctx, out.data(), &out_len, out.size(), nonce.data(),
                                nonce.size(), plain.data(), plain.size(), ad.data(), ad.size()));
  out.resize(out_len);
  return out;
}

const std::vector<uint8_t> kRfcKey =
    FromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
const std::vector<uint8_t> kRfcNonce = FromHex("070000004041424344454647");
const std::vector<uint8_t> kRfcAd = FromHex("50515253c0c1c2c3c4c5c6c7");
const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
    "future, sunscreen would be it.";

TEST(ChaCha20Poly1305Test, Rfc8439Example) {
  Aead a(EVP_aead_chacha20_poly1305(), kRfcKey);
  ASSERT_TRUE(a.ok);
  const auto sealed = Seal(&a.ctx, kRfcNonce, Bytes(kSunscreen), kRfcAd);
  EXPECT_EQ(Hex(sealed),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282"
            "fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab3"
            "24e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
            "1ae10b594f09e26a7e902ecbd0600691");
}

struct OracleCase {
  bool x;  // XChaCha20
  std::vector<uint8_t> key, nonce, ad, plain, sealed;
};

// Random keys and nonces, AD of 0-255 bytes and texts of every branch length of the fused
// kernels; sealed by cryptography (12-byte nonce) or nacl (24-byte nonce).
std::string MakeOracleFile(const std::filesystem::path &dir) {
  const size_t ads[] = {0, 1, 12, 13, 14, 16, 17, 255};
  const size_t texts[] = {0,   1,   15,  16,  17,  63,  64,  65,   127,  128,  129, 191,
                          192, 193, 255, 256, 257, 319, 320, 321,  447,  448,  449, 511,
                          512, 513, 767, 768, 769, 1023, 1024, 1025, 5000,
                          // The two-set form (AVX2 off): a last piece of up to 192 bytes in a
                          // row step, more in a two-set step.
                          704, 705, 959, 960, 961,
                          // The SSE4.1 form's 192-byte steps: last pieces a byte short of
                          // full, full, and of one byte.
                          383, 384, 385, 576, 577,
                          // The AVX-512 form: 1024-byte steps, and last pieces of up to
                          // 256, 512 and 1024 bytes.
                          1280, 1281, 1536, 1537, 2047, 2048, 2049, 3072, 3073,
                          // The AVX2 eight-block form's last pieces of up to 256 bytes,
                          // hashed inside their own four-block step (opening) or hashing
                          // the piece before them (sealing, up to 128 bytes, and up to 256
                          // where the seal hashes without lanes): one group and two, whole
                          // blocks and a partial one.
                          1100, 1151, 1152, 1153, 1279,
                          // Long runs of the vector Poly1305 steps.
                          16384, 65536 + 13};
  std::mt19937 rng(3118);
  std::vector<OracleCase> cases;
  for (size_t t = 0; t < std::size(texts); t++) {
    for (size_t a = 0; a < std::size(ads); a++) {
      OracleCase c;
      c.x = (t + a) % 4 == 0;
      c.key = kryptal_test::RandomBytes(32, rng());
      c.nonce = kryptal_test::RandomBytes(c.x ? 24 : 12, rng());
      c.ad = kryptal_test::RandomBytes(ads[a], rng());
      c.plain = kryptal_test::RandomBytes(texts[t], rng());
      cases.push_back(c);
    }
  }
  // Tails of 1 to 63 bytes past 64, 128, 256 and 512 bytes, where the kernels change step
  // sizes and finish a last partial block.
  for (size_t base : {64, 128, 256, 512}) {
    for (size_t tail : {1, 15, 31, 33, 47, 63}) {
      for (size_t ad : {0, 13}) {
        OracleCase c;
        c.x = (base + tail + ad) % 5 == 0;
        c.key = kryptal_test::RandomBytes(32, rng());
        c.nonce = kryptal_test::RandomBytes(c.x ? 24 : 12, rng());
        c.ad = kryptal_test::RandomBytes(ad, rng());
        c.plain = kryptal_test::RandomBytes(base + tail, rng());
        cases.push_back(c);
      }
    }
  }
  // And random lengths up to a few steps of each form, with random AD lengths.
  for (int i = 0; i < 24; i++) {
    OracleCase c;
    c.x = i % 4 == 0;
    c.key = kryptal_test::RandomBytes(32, rng());
    c.nonce = kryptal_test::RandomBytes(c.x ? 24 : 12, rng());
    c.ad = kryptal_test::RandomBytes(rng() % 64, rng());
    c.plain = kryptal_test::RandomBytes(rng() % 6000, rng());
    cases.push_back(c);
  }
  // The kernels' first step hashes additional data of up to four blocks (and, opening, the
  // first blocks of text) once it has made the one-time key; longer additional data is hashed
  // after it: every count of AD blocks and the first lengths past the limit, on texts whose
  // first piece holds fewer blocks than the step's slots, as many, or more.
  for (size_t text : {0, 1, 16, 63, 64, 129, 193, 300, 513, 769, 1024, 1025, 2000}) {
    for (size_t ad : {31, 32, 33, 48, 63, 64, 65, 80}) {
      OracleCase c;
      c.x = (text + ad) % 3 == 0;
      c.key = kryptal_test::RandomBytes(32, rng());
      c.nonce = kryptal_test::RandomBytes(c.x ? 24 : 12, rng());
      c.ad = kryptal_test::RandomBytes(ad, rng());
      c.plain = kryptal_test::RandomBytes(text, rng());
      cases.push_back(c);
    }
  }
  const char *script = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt
for line in sys.stdin:
    x, key, nonce, ad, data = line.split(',')
    key, nonce, ad, data = (bytes.fromhex(v) for v in (key, nonce, ad, data))
    if x == '1':
        print(crypto_aead_xchacha20poly1305_ietf_encrypt(data, ad, nonce, key).hex())
    else:
        print(ChaCha20Poly1305(key).encrypt(nonce, data, ad).hex())
)";
  std::string input;
  for (const auto &c : cases) {
    input += std::string(c.x ? "1" : "0") + "," + Hex(c.key) + "," + Hex(c.nonce) + "," +
             Hex(c.ad) + "," + Hex(c.plain) + "\n";
  }
  int status = 0;
  const std::string out = kryptal_test::RunPython(script, input, &status);
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  std::istringstream lines(out);
  const auto path = dir / "cases";
  std::ofstream f(path);
  for (const auto &c : cases) {
    std::string sealed;
    EXPECT_TRUE(std::getline(lines, sealed));
    f << c.x << " " << Hex(c.key) << " " << Hex(c.nonce) << " " << (c.ad.empty() ? "-" : Hex(c.ad))
      << " " << (c.plain.empty() ? "-" : Hex(c.plain)) << " " << sealed << "\n";
  }
  return path.string();
}

std::vector<OracleCase> ReadOracleFile(const char *path) {
  std::vector<OracleCase> cases;
  std::ifstream f(path);
  int x;
  std::string key, nonce, ad, plain, sealed;
  while (f >> x >> key >> nonce >> ad >> plain >> sealed) {
    cases.push_back({x != 0, FromHex(key), FromHex(nonce), ad == "-" ? std::vector<uint8_t>() : FromHex(ad),
                     plain == "-" ? std::vector<uint8_t>() : FromHex(plain), FromHex(sealed)});
  }
  return cases;
}

bool AllZero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}

void CheckExtraInput();
void CheckStreamingCipher();
void CheckCopyMidMessage(size_t total, size_t first);
void CheckBuffersEndingAtUnreadableMemory();

// Run in a child per capability setting.
TEST(DISABLED_ChaChaAeadChild, MatchesOracle) {
  ApplyProcessorSettings();
  const char *path = std::getenv("KRYPTAL_CHACHA_CASES");
  ASSERT_NE(path, nullptr);
  const auto cases = ReadOracleFile(path);
  ASSERT_GT(cases.size(), 200u);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.x ? "x" : "") + "chacha ad " + std::to_string(c.ad.size()) +
                 " len " + std::to_string(c.plain.size()));
    Aead a(c.x ? EVP_aead_xchacha20_poly1305() : EVP_aead_chacha20_poly1305(), c.key);
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(Seal(&a.ctx, c.nonce, c.plain, c.ad), c.sealed);
    // In place.
    auto buf = c.plain;
    buf.resize(c.plain.size() + 16);
    size_t out_len = 0;
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, buf.data(), &out_len, buf.size(), c.nonce.data(),
                                  c.nonce.size(), buf.data(), c.plain.size(), c.ad.data(),
                                  c.ad.size()));
    ASSERT_EQ(buf, c.sealed);
    // Open apart, then in place.
    std::vector<uint8_t> plain(c.sealed.size());
    ASSERT_TRUE(EVP_AEAD_CTX_open(&a.ctx, plain.data(), &out_len, plain.size(), c.nonce.data(),
                                  c.nonce.size(), c.sealed.data(), c.sealed.size(), c.ad.data(),
                                  c.ad.size()));
    plain.resize(out_len);
    ASSERT_EQ(plain, c.plain);
    ASSERT_TRUE(EVP_AEAD_CTX_open(&a.ctx, buf.data(), &out_len, buf.size(), c.nonce.data(),
                                  c.nonce.size(), buf.data(), buf.size(), c.ad.data(),
                                  c.ad.size()));
    ASSERT_TRUE(std::equal(c.plain.begin(), c.plain.end(), buf.begin()));
    // A flipped bit anywhere fails with BAD_DECRYPT and leaves the output zeroed.
    for (size_t pos : {size_t{0}, c.sealed.size() / 2, c.sealed.size() - 1}) {
      auto t = c.sealed;
      t[pos] ^= 0x04;
      std::vector<uint8_t> out(t.size(), 0xAA);
      ERR_clear_error();
      EXPECT_FALSE(EVP_AEAD_CTX_open(&a.ctx, out.data(), &out_len, out.size(), c.nonce.data(),
                                     c.nonce.size(), t.data(), t.size(), c.ad.data(),
                                     c.ad.size()));
      EXPECT_EQ(ERR_get_error(), 0x1E000065u);
      EXPECT_TRUE(AllZero(out.data(), out.size()));
    }
  }
  CheckExtraInput();
  CheckStreamingCipher();
  for (const auto &[total, first] : {std::pair<size_t, size_t>{300, 101}, {2000, 1024}}) {
    SCOPED_TRACE("copy after " + std::to_string(first));
    CheckCopyMidMessage(total, first);
  }
  CheckBuffersEndingAtUnreadableMemory();
  if (::testing::Test::HasFailure()) return;
  std::printf("CHACHA AEAD CASES OK %zu FUSED %d WIDE %d\n", cases.size(),
              chacha20_poly1305_fused_capable(), WideEnabled());
}

TEST(ChaCha20Poly1305Test, MatchesOraclesOnEveryPath) {
  const kryptal_test::TempFolder dir = kryptal_test::TempDir("chacha_aead");
  const std::string file = MakeOracleFile(dir);
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("sse4.1");
  const struct {
    const char *env;
    int fused;
    const char *halves = "";
  } settings[] = {
      {nullptr, 1, kAvx2Settings[0]},  // the fused kernels in their AVX2 eight-block form
      {nullptr, 1, kAvx2Settings[1]},
      {nullptr, 1, kAvx2Settings[2]},  // and in their AVX2 row form
      {":~0x20", 1, kFirstStepSettings[0]},  // AVX2 off: their SSE form (in AVX encoding)
      {":~0x20", 1, kFirstStepSettings[1]},
      {"~0x1000000000000000:~0x20", 1, kFirstStepSettings[0]},  // AVX off as well: the SSE
      {"~0x1000000000000000:~0x20", 1, kFirstStepSettings[1]},  // form's own encoding
      {":~0x100", 1},                    // BMI2 off: their SSE form
      {"~0x8000000000000", 0},           // SSE4.1 off: the portable path
      {"~0x8020000000000:~0x20", 0},     // and SSSE3 and AVX2 off: its SSE2 key stream
      {":|0x10000", 1},                  // AVX-512F asked for: their AVX-512 form
  };
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f");
  for (const auto &s : settings) {
    SCOPED_TRACE(std::string(s.env == nullptr ? "default" : s.env) + " " + s.halves);
    const bool wide = s.env != nullptr && std::strstr(s.env, "|0x10000") != nullptr;
    if (wide && !avx512) {
      std::printf("skipped %s: this processor lacks AVX-512F\n", s.env);
      continue;
    }
    std::string cmd = s.env == nullptr ? "env -u OPENSSL_ia32cap "
                                       : std::string("env OPENSSL_ia32cap='") + s.env + "' ";
    cmd += s.halves;
    cmd += "KRYPTAL_CHACHA_CASES='" + file + "' '" + kryptal_test::SelfExe() +
           "' --gtest_also_run_disabled_tests "
           "--gtest_filter=DISABLED_ChaChaAeadChild.MatchesOracle 2>&1";
    int status = 0;
    const std::string out = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << out.substr(0, 4000);
    EXPECT_NE(out.find("CHACHA AEAD CASES OK"), std::string::npos) << out.substr(0, 4000);
    if (avx2) {
      EXPECT_NE(out.find(s.fused ? "FUSED 1" : "FUSED 0"), std::string::npos)
          << out.substr(0, 4000);
      EXPECT_NE(out.find(wide ? "WIDE 1" : "WIDE 0"), std::string::npos) << out.substr(0, 4000);
    }
  }
}

void CheckExtraInput() {
  const auto key = kryptal_test::RandomBytes(32, 11);
  const auto nonce = kryptal_test::RandomBytes(12, 12);
  const auto ad = kryptal_test::RandomBytes(13, 13);
  for (const EVP_AEAD *aead : {EVP_aead_chacha20_poly1305(), EVP_aead_xchacha20_poly1305()}) {
    Aead a(aead, key);
    ASSERT_TRUE(a.ok);
    const auto n = kryptal_test::RandomBytes(EVP_AEAD_nonce_length(aead), 14);
    for (size_t in_len :
         {0, 1, 15, 16, 17, 31, 63, 64, 65, 113, 127, 128, 129, 191, 321, 385, 400, 511, 512,
          1025, 1152, 1153}) {
      for (size_t extra_len = 1; extra_len <= 40; extra_len++) {
        SCOPED_TRACE(std::to_string(in_len) + " + " + std::to_string(extra_len));
        const auto plain = kryptal_test::RandomBytes(in_len + extra_len, in_len * 41 + extra_len);
        const auto whole = Seal(&a.ctx, n, plain, ad);
        const std::vector<uint8_t> extra(plain.begin() + in_len, plain.end());
        std::vector<uint8_t> out(in_len), out_tag(extra_len + 16);
        size_t tag_len = 0;
        ASSERT_TRUE(EVP_AEAD_CTX_seal_scatter(&a.ctx, out.data(), out_tag.data(), &tag_len,
                                              out_tag.size(), n.data(), n.size(), plain.data(),
                                              in_len, extra.data(), extra_len, ad.data(),
                                              ad.size()));
        ASSERT_EQ(tag_len, extra_len + 16);
        out.insert(out.end(), out_tag.begin(), out_tag.end());
        ASSERT_EQ(out, whole);
        ASSERT_EQ(extra, std::vector<uint8_t>(plain.begin() + in_len, plain.end()));
      }
    }
  }
  (void)nonce;
}

TEST(ChaCha20Poly1305Test, TagLengthsAndSizeRules) {
  const auto key = kryptal_test::RandomBytes(32, 21);
  const auto nonce = kryptal_test::RandomBytes(12, 22);
  const auto plain = kryptal_test::RandomBytes(100, 23);
  Aead full(EVP_aead_chacha20_poly1305(), key);
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(full.ctx.tag_len, 16);
  const auto sealed = Seal(&full.ctx, nonce, plain, {});
  for (size_t t = 1; t <= 16; t++) {
    Aead a(EVP_aead_chacha20_poly1305(), key, t);
    ASSERT_TRUE(a.ok);
    const auto s = Seal(&a.ctx, nonce, plain, {});
    EXPECT_EQ(s, std::vector<uint8_t>(sealed.begin(), sealed.begin() + 100 + t));
  }
  {
    ERR_clear_error();
    Aead a(EVP_aead_chacha20_poly1305(), key, 17);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(ERR_get_error(), 0x1E000075u);
  }
  // max_out_tag_len exactly enough, then one short.
  const auto extra = kryptal_test::RandomBytes(5, 24);
  std::vector<uint8_t> out(plain.size()), out_tag(21);
  size_t tag_len = 0;
  EXPECT_TRUE(EVP_AEAD_CTX_seal_scatter(&full.ctx, out.data(), out_tag.data(), &tag_len, 21,
                                        nonce.data(), 12, plain.data(), plain.size(),
                                        extra.data(), extra.size(), nullptr, 0));
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_seal_scatter(&full.ctx, out.data(), out_tag.data(), &tag_len, 20,
                                         nonce.data(), 12, plain.data(), plain.size(),
                                         extra.data(), extra.size(), nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000067u);
  // XChaCha20 with a 12-byte nonce; ChaCha20 with a 24-byte one.
  Aead x(EVP_aead_xchacha20_poly1305(), key);
  std::vector<uint8_t> buf(200);
  size_t out_len = 0;
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&x.ctx, buf.data(), &out_len, buf.size(), nonce.data(), 12,
                                 plain.data(), plain.size(), nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000079u);
  const auto nonce24 = kryptal_test::RandomBytes(24, 25);
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&full.ctx, buf.data(), &out_len, buf.size(), nonce24.data(), 24,
                                 plain.data(), plain.size(), nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000079u);
  // An in_tag_len other than the context's decrypts nothing.
  std::vector<uint8_t> dec(plain.size(), 0xAA);
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_open_gather(&full.ctx, dec.data(), nonce.data(), 12, sealed.data(),
                                        plain.size(), sealed.data() + 100, 15, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000065u);
  EXPECT_TRUE(AllZero(dec.data(), dec.size()));
  EXPECT_TRUE(EVP_AEAD_CTX_open_gather(&full.ctx, dec.data(), nonce.data(), 12, sealed.data(),
                                       plain.size(), sealed.data() + 100, 16, nullptr, 0));
  EXPECT_EQ(dec, plain);
  // A key of another length.
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), key.data(), 16, 0, nullptr));
  EXPECT_EQ(ERR_get_error(), 0x1E000078u);
  // Nothing left on the queue for the tests after this one.
  EXPECT_EQ(ERR_get_error(), 0u);
}

// Every bit of the tag counts, at every tag length: the full tag is compared in two words,
// shorter ones byte by byte, and a flip in either word (or in the last byte of a short tag)
// must fail with the output zeroed, while the untouched tag opens.
TEST(ChaCha20Poly1305Test, EveryTagBitIsChecked) {
  const auto key = kryptal_test::RandomBytes(32, 31);
  const auto nonce = kryptal_test::RandomBytes(12, 32);
  const auto ad = kryptal_test::RandomBytes(13, 33);
  for (size_t text_len : {size_t{0}, size_t{64}, size_t{1024}}) {
    const auto plain = kryptal_test::RandomBytes(text_len, 34 + text_len);
    for (size_t t : {size_t{1}, size_t{8}, size_t{15}, size_t{16}}) {
      Aead a(EVP_aead_chacha20_poly1305(), key, t);
      ASSERT_TRUE(a.ok);
      const auto sealed = Seal(&a.ctx, nonce, plain, ad);
      ASSERT_EQ(sealed.size(), text_len + t);
      std::vector<uint8_t> out(sealed.size());
      size_t out_len = 0;
      ASSERT_TRUE(EVP_AEAD_CTX_open(&a.ctx, out.data(), &out_len, out.size(), nonce.data(), 12,
                                    sealed.data(), sealed.size(), ad.data(), ad.size()));
      ASSERT_EQ(out_len, text_len);
      for (size_t bit = 0; bit < 8 * t; bit++) {
        auto bad = sealed;
        bad[text_len + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        std::fill(out.begin(), out.end(), 0xAA);
        ERR_clear_error();
        EXPECT_FALSE(EVP_AEAD_CTX_open(&a.ctx, out.data(), &out_len, out.size(), nonce.data(),
                                       12, bad.data(), bad.size(), ad.data(), ad.size()))
            << "text " << text_len << " tag " << t << " bit " << bit;
        EXPECT_EQ(ERR_get_error(), 0x1E000065u);
        EXPECT_EQ(out_len, 0u);
        EXPECT_TRUE(AllZero(out.data(), out.size()));
      }
    }
  }
}

// A page of readable memory followed by an unreadable one.
struct GuardedPage {
  uint8_t *base = nullptr;
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  GuardedPage() {
    void *p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    base = static_cast<uint8_t *>(p);
    EXPECT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  }
  ~GuardedPage() { munmap(base, 2 * page); }
  // |n| bytes that end where readable memory ends.
  uint8_t *End(size_t n) { return base + page - n; }
};

void CheckBuffersEndingAtUnreadableMemory() {
  const auto key = kryptal_test::RandomBytes(32, 31);
  const auto nonce = kryptal_test::RandomBytes(12, 32);
  Aead a(EVP_aead_chacha20_poly1305(), key);
  GuardedPage in_page, ad_page, out_page, extra_page, tag_page;
  for (size_t len : {0, 1, 13, 15, 17, 63, 129, 193, 321, 513, 1025}) {
    for (size_t ad_len : {0, 1, 13, 15, 17}) {
      SCOPED_TRACE(std::to_string(len) + " ad " + std::to_string(ad_len));
      const auto plain = kryptal_test::RandomBytes(len, len + 1);
      const auto ad = kryptal_test::RandomBytes(ad_len, ad_len + 2);
      const auto expect = Seal(&a.ctx, nonce, plain, ad);
      uint8_t *in = in_page.End(len), *adp = ad_page.End(ad_len), *out = out_page.End(len);
      if (len) std::memcpy(in, plain.data(), len);
      if (ad_len) std::memcpy(adp, ad.data(), ad_len);
      uint8_t *tag = tag_page.End(16);
      size_t tag_len = 0;
      ASSERT_TRUE(EVP_AEAD_CTX_seal_scatter(&a.ctx, out, tag, &tag_len, 16, nonce.data(), 12, in,
                                            len, nullptr, 0, adp, ad_len));
      ASSERT_TRUE(std::equal(out, out + len, expect.begin()));
      ASSERT_TRUE(std::equal(tag, tag + 16, expect.begin() + len));
      // Open: cipher text and tag at the end of their pages.
      if (len) std::memcpy(in, expect.data(), len);
      ASSERT_TRUE(EVP_AEAD_CTX_open_gather(&a.ctx, out, nonce.data(), 12, in, len, tag, 16, adp,
                                           ad_len));
      ASSERT_TRUE(std::equal(out, out + len, plain.begin()));
      // Extra input at the end of its page.
      const size_t extra_len = ad_len + 1;
      uint8_t *extra = extra_page.End(extra_len);
      if (ad_len) std::memcpy(extra, ad.data(), ad_len);
      extra[ad_len] = 7;
      if (len) std::memcpy(in, plain.data(), len);
      uint8_t *tag2 = tag_page.End(extra_len + 16);
      ASSERT_TRUE(EVP_AEAD_CTX_seal_scatter(&a.ctx, out, tag2, &tag_len, extra_len + 16,
                                            nonce.data(), 12, in, len, extra, extra_len, adp,
                                            ad_len));
    }
  }
}

// Both run on every path in the children of MatchesOraclesOnEveryPath too.
TEST(ChaCha20Poly1305Test, ExtraInputEqualsSealingTheConcatenation) { CheckExtraInput(); }
TEST(ChaCha20Poly1305Test, BuffersEndingAtUnreadableMemory) {
  CheckBuffersEndingAtUnreadableMemory();
}

__attribute__((noinline)) uint64_t LeaveCopy(const std::vector<uint8_t> &form) {
  volatile uint8_t copy[256];
  uint64_t sum = 0;
  for (size_t i = 0; i < 256; i++) {
    copy[i] = form[i % 16];
    sum += copy[i];
  }
  return sum;
}

// Run in a child with AVX-512F enabled: the AVX-512 form keeps the key rows, the one-time key
// and the powers of r in vectors that the compiler spills where it likes; after a seal or an
// open no copy of the key or of the one-time key may remain on the stack.
TEST(DISABLED_ChaChaAeadChild, WipesTheStack) {
  ApplyProcessorSettings();
  const char *caps = std::getenv("OPENSSL_ia32cap");
  if (caps != nullptr && std::strstr(caps, "|0x10000") != nullptr) {
    ASSERT_TRUE(WideEnabled());
  }
  const auto key = kryptal_test::RandomBytes(32, 71);
  const auto nonce = kryptal_test::RandomBytes(12, 72);
  std::vector<uint8_t> one_time(64, 0);
  CRYPTO_chacha_20(one_time.data(), one_time.data(), 64, key.data(), nonce.data(), 0);
  std::vector<uint8_t> clamped(one_time.begin(), one_time.begin() + 16);
  for (int i : {3, 7, 11, 15}) clamped[i] &= 15;
  for (int i : {4, 8, 12}) clamped[i] &= 252;
  const std::vector<std::vector<uint8_t>> forms = {
      std::vector<uint8_t>(key.begin(), key.begin() + 16),
      std::vector<uint8_t>(key.begin() + 16, key.end()),
      std::vector<uint8_t>(one_time.begin(), one_time.begin() + 16),
      std::vector<uint8_t>(one_time.begin() + 16, one_time.begin() + 32),
      clamped,
  };
  ASSERT_NE(LeaveCopy(forms[4]), 0u);
  EXPECT_TRUE(kryptal_test::StackHolds16(forms)) << "the scan does not see a forgotten copy";
  kryptal_test::ScrubStack64K();
  EXPECT_FALSE(kryptal_test::StackHolds16(forms)) << "the scrub does not clear what the scan sees";
  Aead a(EVP_aead_chacha20_poly1305(), key);
  ASSERT_TRUE(a.ok);
  const auto ad = kryptal_test::RandomBytes(13, 73);
  // Texts below the AVX-512 form's minimum take the AVX2 form's short kernels, whose callers'
  // instrumented frames keep a copy under AddressSanitizer (see below): with AVX-512F asked for,
  // those are checked in Release only.
#if defined(__SANITIZE_ADDRESS__)
  const bool short_texts = caps == nullptr || std::strstr(caps, "|0x10000") == nullptr;
#else
  const bool short_texts = true;
#endif
  for (size_t len : {64, 100, 200, 300, 448, 500, 600, 1024, 1500, 3000, 16384}) {
    if (len < 449 && !short_texts) continue;
    const auto plain = kryptal_test::RandomBytes(len, 74 + len);
    std::vector<uint8_t> sealed(len + 16), opened(len);
    size_t out_len = 0;
    kryptal_test::ScrubStack64K();
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, sealed.data(), &out_len, sealed.size(), nonce.data(),
                                  12, plain.data(), len, ad.data(), ad.size()));
    EXPECT_FALSE(kryptal_test::StackHolds16(forms)) << "seal " << len;
    kryptal_test::ScrubStack64K();
    ASSERT_TRUE(EVP_AEAD_CTX_open(&a.ctx, opened.data(), &out_len, opened.size(), nonce.data(),
                                  12, sealed.data(), sealed.size(), ad.data(), ad.size()));
    EXPECT_FALSE(kryptal_test::StackHolds16(forms)) << "open " << len;
    EXPECT_EQ(opened, plain);
  }
  if (::testing::Test::HasFailure()) return;
  std::printf("CHACHA STACK CLEAN\n");
}

// The AVX2 and SSE4.1 forms (and the portable path) leave no copy of the key, the one-time key
// or the clamped r on the stack either. Under AddressSanitizer a copy is still found after the
// AVX2 form (the instrumented frames of its callers keep one): there the SSE4.1 form and the
// portable path are checked.
TEST(ChaCha20Poly1305Test, Avx2AndSseFormsWipeTheStack) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kAsan = true;
#else
  constexpr bool kAsan = false;
#endif
  // The default setting three times: the AVX2 eight-block form with each kind of first step,
  // and its row form.
  const struct {
    const char *setting;
    const char *halves;
  } runs[] = {{nullptr, kAvx2Settings[0]},
              {nullptr, kAvx2Settings[1]},
              {nullptr, kAvx2Settings[2]},
              {":~0x20", kFirstStepSettings[0]},
              {":~0x20", kFirstStepSettings[1]},
              {"~0x1000000000000000:~0x20", kFirstStepSettings[0]},
              {"~0x1000000000000000:~0x20", kFirstStepSettings[1]},
              {"~0x8000000000000", ""},
              // SSSE3 off as well: the portable path's key stream from the SSE2 kernels.
              {"~0x8020000000000", ""}};
  for (const auto &run : runs) {
    const char *setting = run.setting;
    SCOPED_TRACE(std::string(setting == nullptr ? "default" : setting) + " " + run.halves);
    if (kAsan && setting == nullptr) {
      std::printf("skipped the default form under AddressSanitizer\n");
      continue;
    }
    const std::string cmd =
        (setting == nullptr ? std::string("env -u OPENSSL_ia32cap ")
                            : std::string("env OPENSSL_ia32cap='") + setting + "' ") +
        run.halves + "'" + kryptal_test::SelfExe() +
        "' --gtest_also_run_disabled_tests "
        "--gtest_filter=DISABLED_ChaChaAeadChild.WipesTheStack 2>&1";
    int status = 0;
    const std::string out = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << out.substr(0, 4000);
    EXPECT_NE(out.find("CHACHA STACK CLEAN"), std::string::npos) << out.substr(0, 4000);
  }
}

TEST(ChaCha20Poly1305Test, Avx512FormWipesTheStack) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2") ||
      !__builtin_cpu_supports("avx512f")) {
    GTEST_SKIP() << "this processor lacks AVX-512F (or AVX2 and BMI2): no AVX-512 form to check";
  }
  const std::string cmd = "env OPENSSL_ia32cap=':|0x10000' '" + kryptal_test::SelfExe() +
                          "' --gtest_also_run_disabled_tests "
                          "--gtest_filter=DISABLED_ChaChaAeadChild.WipesTheStack 2>&1";
  int status = 0;
  const std::string out = kryptal_test::RunCommand(cmd, &status);
  EXPECT_EQ(status, 0) << out.substr(0, 4000);
  EXPECT_NE(out.find("CHACHA STACK CLEAN"), std::string::npos) << out.substr(0, 4000);
}

// Every text length up to 700 bytes, with additional data of 0 to 69 bytes (the short kernels
// hash up to 64 of them inside their first step), on each fused form forced in this process:
// the same output as the portable path, sealed to an unaligned buffer and opened in place at
// another alignment; a flipped tag bit fails and leaves the output zeroed.
TEST(ChaCha20Poly1305Test, EveryLengthOnEveryFormMatchesThePortablePath) {
  const uint32_t saved[4] = {OPENSSL_ia32cap_P[0], OPENSSL_ia32cap_P[1], OPENSSL_ia32cap_P[2],
                             OPENSSL_ia32cap_P[3]};
  const uint8_t family19h = kryptal_cpu_amd_family19h;
  auto restore = [&] {
    std::memcpy(OPENSSL_ia32cap_P, saved, sizeof(saved));
    kryptal_cpu_amd_family19h = family19h;
  };
  // Each form with the seals' first steps of both kinds of processor.
  const struct {
    const char *name;
    uint32_t clear1, clear2;
    uint8_t family19h;
  } forms[] = {
      {"default", 0, 0, 0},
      {"default, AMD family 19h", 0, 0, 1},
      {"AVX2 off", 0, 0x20, 0},
      {"AVX2 off, AMD family 19h", 0, 0x20, 1},
      {"AVX and AVX2 off", 1u << 28, 0x20, 0},
      {"AVX and AVX2 off, AMD family 19h", 1u << 28, 0x20, 1},
  };
  const auto key = kryptal_test::RandomBytes(32, 91);
  const auto nonce = kryptal_test::RandomBytes(12, 92);
  Aead a(EVP_aead_chacha20_poly1305(), key);
  ASSERT_TRUE(a.ok);
  const auto plain_all = kryptal_test::RandomBytes(700, 93);
  const auto ad_all = kryptal_test::RandomBytes(70, 94);
  std::vector<uint8_t> expect(700 + 16), buf(700 + 16 + 8);
  for (size_t len = 0; len <= 700; len++) {
    const size_t ad_len = len % 70;
    size_t out_len = 0;
    restore();
    OPENSSL_ia32cap_P[1] &= ~(1u << 19);  // SSE4.1 off: the portable path
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, expect.data(), &out_len, len + 16, nonce.data(), 12,
                                  plain_all.data(), len, ad_all.data(), ad_len));
    for (const auto &f : forms) {
      SCOPED_TRACE(std::string(f.name) + " len " + std::to_string(len));
      restore();
      OPENSSL_ia32cap_P[1] &= ~f.clear1;
      OPENSSL_ia32cap_P[2] &= ~f.clear2;
      kryptal_cpu_amd_family19h = f.family19h;
      uint8_t *sealed = buf.data() + 1;
      ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, sealed, &out_len, len + 16, nonce.data(), 12,
                                    plain_all.data(), len, ad_all.data(), ad_len));
      ASSERT_EQ(out_len, len + 16);
      ASSERT_EQ(0, std::memcmp(sealed, expect.data(), len + 16));
      uint8_t *in_place = buf.data() + 3;
      std::memmove(in_place, sealed, len + 16);
      ASSERT_TRUE(EVP_AEAD_CTX_open(&a.ctx, in_place, &out_len, len + 16, nonce.data(), 12,
                                    in_place, len + 16, ad_all.data(), ad_len));
      ASSERT_EQ(out_len, len);
      ASSERT_EQ(0, std::memcmp(in_place, plain_all.data(), len));
      std::memcpy(in_place, expect.data(), len + 16);
      in_place[len + (len % 16)] ^= static_cast<uint8_t>(1u << (len % 8));
      std::vector<uint8_t> opened(len + 1, 0xaa);
      EXPECT_FALSE(EVP_AEAD_CTX_open(&a.ctx, opened.data(), &out_len, len, nonce.data(), 12,
                                     in_place, len + 16, ad_all.data(), ad_len));
      ERR_clear_error();
      EXPECT_EQ(std::vector<uint8_t>(len, 0), std::vector<uint8_t>(opened.begin(),
                                                                   opened.begin() + len));
    }
  }
  restore();
}

// The AVX2 kernel hashes runs outside its key-stream steps four blocks at a time in 26-bit
// limbs, from a minimum run length on, and hands the accumulator back to the scalar blocks
// between runs. Lane arithmetic and scalar blocks must give the one-time authenticator's tag
// at and around the cross-over, across pieces that start and end runs, on inputs that drive
// every limb and carry to its maximum: all-0xff blocks under r with every clamp bit set.
TEST(ChaCha20Poly1305Test, FourLaneHashingEqualsScalarBlocks) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2")) {
    GTEST_SKIP() << "this processor lacks AVX2 or BMI2: no four-lane hashing to check";
  }
  std::vector<uint8_t> full_key(32, 0xff);
  const std::vector<std::vector<uint8_t>> keys = {full_key, kryptal_test::RandomBytes(32, 81)};
  const std::vector<std::vector<size_t>> splits = {
      // Whole runs in one piece, in 16-byte blocks: below, at and past the cross-over.
      {1}, {4}, {7}, {8}, {9}, {11}, {12}, {13}, {15}, {16}, {17}, {31}, {32}, {33}, {64}, {65},
      {4096},
      // Pieces that leave the lanes for scalar blocks and come back.
      {8, 1, 8}, {3, 12, 5}, {7, 9}, {9, 7}, {12, 1, 12}, {13, 3, 16}, {32, 32}, {33, 31, 1},
      {1, 1, 1, 12}, {12, 0, 12},
  };
  for (const auto &key : keys) {
    for (int fill : {0xff, -1}) {
      for (const auto &blocks : splits) {
        std::vector<size_t> pieces;
        size_t len = 0;
        for (size_t b : blocks) {
          pieces.push_back(16 * b);
          len += 16 * b;
        }
        const std::vector<uint8_t> msg =
            fill >= 0 ? std::vector<uint8_t>(len, static_cast<uint8_t>(fill))
                      : kryptal_test::RandomBytes(len, 82 + len);
        std::ostringstream name;
        name << (key == full_key ? "r all clamp bits" : "random key") << ", "
             << (fill >= 0 ? "0xff" : "random") << ", blocks";
        for (size_t b : blocks) name << " " << b;
        SCOPED_TRACE(name.str());
        poly1305_mac_state st;
        CRYPTO_poly1305_init(&st, key.data());
        CRYPTO_poly1305_update(&st, msg.data(), msg.size());
        uint8_t want[16];
        CRYPTO_poly1305_finish(&st, want);
        // Scalar blocks only; the lanes with their powers of r made in vectors; the lanes
        // with the powers made in general-purpose registers (partly reduced, so their top
        // limbs run wider than the vector-made ones).
        for (int mode : {0, 1, 2}) {
          SCOPED_TRACE(mode);
          uint8_t got[16];
          ASSERT_EQ(chacha20_poly1305_hash_for_testing(got, key.data(), msg.data(),
                                                       pieces.data(), pieces.size(), mode),
                    1);
          EXPECT_EQ(Hex(std::vector<uint8_t>(got, got + 16)),
                    Hex(std::vector<uint8_t>(want, want + 16)));
        }
      }
    }
  }
}

TEST(ChaCha20Poly1305Test, LengthLimit) {
  const auto key = kryptal_test::RandomBytes(32, 41);
  const auto nonce = kryptal_test::RandomBytes(12, 42);
  Aead a(EVP_aead_chacha20_poly1305(), key);
  GuardedPage guard;
  // The input is unreadable: the length check must come before any byte is touched.
  const uint8_t *in = guard.base + guard.page;
  // The tag lies below the input: a tag on the stack can fall inside the input's claimed
  // 256 GiB, and the seal would rightly refuse it as overlapping before checking the length.
  uint8_t *tag = guard.base;
  std::memset(tag, 0, 16);
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_open_gather(&a.ctx, nullptr, nonce.data(), 12, in,
                                        (size_t{1} << 38) - 64, tag, 16, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000075u);
  size_t tag_len = 0;
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_seal_scatter(&a.ctx, nullptr, tag, &tag_len, 16, nonce.data(), 12,
                                         in, (size_t{1} << 38) - 64, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000075u);
}

// The streaming cipher.

struct CipherCtx {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Feeds |data| in pieces of |piece| (0: one call); |out| null for AD.
bool Feed(EVP_CIPHER_CTX *ctx, uint8_t *out, const std::vector<uint8_t> &data, size_t piece) {
  if (piece == 0) piece = data.size() ? data.size() : 1;
  for (size_t off = 0; off < data.size(); off += piece) {
    const size_t n = std::min(piece, data.size() - off);
    int out_len = 0;
    if (!EVP_CipherUpdate(ctx, out ? out + off : nullptr, &out_len, data.data() + off,
                          static_cast<int>(n)) ||
        out_len != static_cast<int>(n)) {
      return false;
    }
  }
  return true;
}

TEST(ChaCha20Poly1305CipherTest, PiecesEqualOneCallAndTheAead) {
  const auto key = kryptal_test::RandomBytes(32, 51);
  const auto nonce = kryptal_test::RandomBytes(12, 52);
  const auto ad = kryptal_test::RandomBytes(77, 53);
  const auto plain = kryptal_test::RandomBytes(1000, 54);
  Aead a(EVP_aead_chacha20_poly1305(), key);
  const auto sealed = Seal(&a.ctx, nonce, plain, ad);
  for (size_t piece : {0, 1, 15, 63, 64, 65}) {
    SCOPED_TRACE(piece);
    CipherCtx c;
    ASSERT_TRUE(EVP_EncryptInit_ex(c.ctx, EVP_chacha20_poly1305(), nullptr, key.data(),
                                   nonce.data()));
    ASSERT_TRUE(Feed(c.ctx, nullptr, ad, piece));
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(Feed(c.ctx, out.data(), plain, piece));
    uint8_t tag[16];
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag), 0);  // before final
    int n = -1;
    ASSERT_TRUE(EVP_EncryptFinal_ex(c.ctx, nullptr, &n));
    EXPECT_EQ(n, 0);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag), 1);
    out.insert(out.end(), tag, tag + 16);
    EXPECT_EQ(out, sealed);

    // Decrypt in the same pieces with the tag.
    CipherCtx d;
    ASSERT_TRUE(EVP_DecryptInit_ex(d.ctx, EVP_chacha20_poly1305(), nullptr, key.data(),
                                   nonce.data()));
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(d.ctx, EVP_CIPHER_CTRL_SET_TAG, 16, tag), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(d.ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag), 0);  // decrypting
    ASSERT_TRUE(Feed(d.ctx, nullptr, ad, piece));
    std::vector<uint8_t> back(plain.size());
    ASSERT_TRUE(Feed(d.ctx, back.data(), std::vector<uint8_t>(sealed.begin(), sealed.begin() + 1000), piece));
    ASSERT_TRUE(EVP_DecryptFinal_ex(d.ctx, nullptr, &n));
    EXPECT_EQ(back, plain);
  }
}

// Feeds |data| to the cipher in the pieces |pieces|, the last repeated to the end; in place
// where |out| is |data|'s own buffer.
bool FeedPieces(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *data, size_t len,
                const std::vector<size_t> &pieces) {
  size_t off = 0;
  for (size_t i = 0; off < len; i++) {
    const size_t n = std::min(pieces[std::min(i, pieces.size() - 1)], len - off);
    int out_len = 0;
    if (!EVP_CipherUpdate(ctx, out + off, &out_len, data + off, static_cast<int>(n)) ||
        out_len != static_cast<int>(n)) {
      return false;
    }
    off += n;
  }
  return true;
}

// The streaming cipher against the AEAD (which the oracle checks on the same path), over the
// sizes where updates switch between hashing beside the key stream (whole 256- or 512-byte
// steps from a block boundary, and with AVX2 the 128-byte pairs after or instead of them) and
// hashing after it: runs of one and several steps with
// partial steps after them, updates that start mid-block or mid-way through a Poly1305
// block, and aligned updates following each other. Encrypting with AVX2, an update ending on
// whole pairs or steps holds its last step's cipher text for the next one to hash: next
// updates of the same last step, of another, or ending in a partial pair. Encrypting and
// decrypting, apart and in place.
void CheckStreamingCipher() {
  const auto key = kryptal_test::RandomBytes(32, 81);
  const auto nonce = kryptal_test::RandomBytes(12, 82);
  Aead a(EVP_aead_chacha20_poly1305(), key);
  ASSERT_TRUE(a.ok);
  const std::vector<std::vector<size_t>> splits = {
      {0},   {256}, {512},      {768},     {1000},    {16, 1 << 20}, {64, 1 << 20},
      {128, 1 << 20}, {100, 1024}, {48, 1 << 20}, {512, 17, 512}, {1536, 1 << 20},
      // Updates of whole 64-byte groups carry the hash's vector lanes from one to the next;
      // a partial group, or a short piece after them, brings them back first.
      {512, 256, 64, 48, 256, 1 << 20}, {256, 256, 256, 33, 1 << 20},
      {384, 1 << 20}, {1024, 1 << 20}, {1024, 256, 1 << 20}, {256, 1024, 1 << 20},
      {512, 640, 1 << 20}, {128, 384, 128, 1 << 20},
      // Encrypting in whole four-block steps, an update's last step waits for the next update
      // to hash it: followed by a short update, by a run of several steps, by a run with a
      // partial step after it, and by the final call.
      {256, 100, 1 << 20}, {512, 768, 1 << 20}, {256, 640, 1 << 20}, {768, 256, 1 << 20},
      // After a message's first update, one ending on a whole block computes the blocks after
      // it as well: updates of one block each, and key stream left over for a long update, a
      // short one, partial ones, and one ending mid-way through it.
      {64}, {64, 64, 512, 1 << 20}, {64, 64, 100, 1 << 20}, {192, 64, 16, 1 << 20},
      {64, 32, 32, 1 << 20}, {128, 64, 64, 256, 1 << 20}};
  for (size_t len : {127, 128, 129, 255, 256, 257, 384, 511, 512, 513, 640, 767, 768, 896, 1023,
                     1024, 1025, 1408, 1536, 1600, 1920, 2048, 4144}) {
    for (size_t ad_len : {0, 13}) {
      const auto plain = kryptal_test::RandomBytes(len, 83 + len);
      const auto ad = kryptal_test::RandomBytes(ad_len, 84);
      const auto sealed = Seal(&a.ctx, nonce, plain, ad);
      // Decrypts |len| bytes of |in| under the sealed tag in |pieces|: whether the tag holds.
      const auto open = [&](uint8_t *out, const uint8_t *in, const std::vector<size_t> &pieces) {
        CipherCtx d;
        int n = -1;
        return EVP_DecryptInit_ex(d.ctx, EVP_chacha20_poly1305(), nullptr, key.data(),
                                  nonce.data()) &&
               EVP_CIPHER_CTX_ctrl(d.ctx, EVP_CIPHER_CTRL_SET_TAG, 16,
                                   const_cast<uint8_t *>(sealed.data() + len)) == 1 &&
               Feed(d.ctx, nullptr, ad, 0) && FeedPieces(d.ctx, out, in, len, pieces) &&
               EVP_DecryptFinal_ex(d.ctx, nullptr, &n);
      };
      for (const auto &split : splits) {
        std::vector<size_t> pieces = split;
        if (pieces[0] == 0) pieces[0] = len;
        for (bool in_place : {false, true}) {
          SCOPED_TRACE("stream len " + std::to_string(len) + " ad " + std::to_string(ad_len) +
                       " first piece " + std::to_string(pieces[0]) +
                       (in_place ? " in place" : ""));
          CipherCtx c;
          ASSERT_TRUE(EVP_EncryptInit_ex(c.ctx, EVP_chacha20_poly1305(), nullptr, key.data(),
                                         nonce.data()));
          ASSERT_TRUE(Feed(c.ctx, nullptr, ad, 0));
          std::vector<uint8_t> out = in_place ? plain : std::vector<uint8_t>(len);
          ASSERT_TRUE(FeedPieces(c.ctx, out.data(), in_place ? out.data() : plain.data(), len,
                                 pieces));
          int n = -1;
          ASSERT_TRUE(EVP_EncryptFinal_ex(c.ctx, nullptr, &n));
          uint8_t tag[16];
          ASSERT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag), 1);
          out.insert(out.end(), tag, tag + 16);
          ASSERT_EQ(out, sealed);

          std::vector<uint8_t> back = in_place
                                          ? std::vector<uint8_t>(sealed.begin(), sealed.end() - 16)
                                          : std::vector<uint8_t>(len);
          EXPECT_TRUE(open(back.data(), in_place ? back.data() : sealed.data(), pieces));
          ASSERT_EQ(back, plain);
        }
      }
      // A flipped bit in a hashed step fails the final check.
      if (len >= 1024) {
        auto bad = std::vector<uint8_t>(sealed.begin(), sealed.end() - 16);
        bad[700] ^= 1;
        std::vector<uint8_t> back(len);
        ERR_clear_error();
        EXPECT_FALSE(open(back.data(), bad.data(), {len}));
      }
    }
  }
}

TEST(ChaCha20Poly1305CipherTest, CallingRules) {
  const auto key = kryptal_test::RandomBytes(32, 61);
  const auto nonce = kryptal_test::RandomBytes(12, 62);
  const auto plain = kryptal_test::RandomBytes(40, 63);
  Aead a(EVP_aead_chacha20_poly1305(), key);
  const auto sealed = Seal(&a.ctx, nonce, plain, {});
  int n = 0;
  {
    // A final straight after init is the tag of an empty message.
    CipherCtx c;
    ASSERT_TRUE(EVP_EncryptInit_ex(c.ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()));
    ASSERT_TRUE(EVP_EncryptFinal_ex(c.ctx, nullptr, &n));
    uint8_t tag[16];
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag), 1);
    EXPECT_EQ(std::vector<uint8_t>(tag, tag + 16), Seal(&a.ctx, nonce, {}, {}));
    // A second final does nothing; a second message without a new IV fails.
    EXPECT_EQ(c.ctx->cipher->do_cipher(c.ctx, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(EVP_EncryptFinal_ex(c.ctx, nullptr, &n));
    uint8_t out[40];
    ERR_clear_error();
    EXPECT_EQ(c.ctx->cipher->do_cipher(c.ctx, out, plain.data(), plain.size()), -1);
    EXPECT_EQ(ERR_get_error(), 0x1E00006Cu);
    EXPECT_FALSE(EVP_EncryptUpdate(c.ctx, out, &n, plain.data(), 40));
    // A new IV starts a new message.
    ASSERT_TRUE(EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, nullptr, nonce.data()));
    ASSERT_TRUE(EVP_EncryptUpdate(c.ctx, out, &n, plain.data(), 40));
    EXPECT_TRUE(std::equal(out, out + 40, sealed.begin()));
  }
  {
    // Decryption with an 8-byte tag prefix; then with no tag at all; then a wrong one.
    CipherCtx d;
    std::vector<uint8_t> out(40);
    ASSERT_TRUE(EVP_DecryptInit_ex(d.ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()));
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(d.ctx, EVP_CIPHER_CTRL_SET_TAG, 8,
                                  const_cast<uint8_t *>(sealed.data() + 40)), 1);
    ASSERT_TRUE(EVP_DecryptUpdate(d.ctx, out.data(), &n, sealed.data(), 40));
    EXPECT_TRUE(EVP_DecryptFinal_ex(d.ctx, nullptr, &n));
    EXPECT_EQ(out, plain);

    CipherCtx e;
    ASSERT_TRUE(EVP_DecryptInit_ex(e.ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()));
    ASSERT_TRUE(EVP_DecryptUpdate(e.ctx, out.data(), &n, sealed.data(), 40));
    ERR_clear_error();
    EXPECT_EQ(e.ctx->cipher->do_cipher(e.ctx, nullptr, nullptr, 0), -1);
    EXPECT_EQ(ERR_get_error(), 0x1E000065u);

    CipherCtx f;
    auto bad = sealed;
    bad[3] ^= 1;
    ASSERT_TRUE(EVP_DecryptInit_ex(f.ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()));
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(f.ctx, EVP_CIPHER_CTRL_SET_TAG, 16, bad.data() + 40), 1);
    ASSERT_TRUE(EVP_DecryptUpdate(f.ctx, out.data(), &n, bad.data(), 40));
    ERR_clear_error();
    EXPECT_FALSE(EVP_DecryptFinal_ex(f.ctx, nullptr, &n));
    EXPECT_EQ(ERR_get_error(), 0x1E000065u);
  }
  {
    // Controls.
    CipherCtx c;
    ASSERT_TRUE(EVP_EncryptInit_ex(c.ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr));
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CIPHER_CTRL_SET_IV_LENGTH, 12, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CIPHER_CTRL_SET_IV_LENGTH, 16, nullptr), 0);
    uint8_t tag[16] = {0};
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CIPHER_CTRL_SET_TAG, 16, tag), 0);  // encrypting
    // Data without key and IV.
    uint8_t out[4];
    ERR_clear_error();
    EXPECT_FALSE(EVP_EncryptUpdate(c.ctx, out, &n, plain.data(), 4));
    EXPECT_EQ(ERR_get_error(), 0x1E00006Cu);
  }
}

// Held cipher text that a later update cannot hash beside its rounds (the AVX2 path turned off
// in between, or an update that the hashing kernels do not take) is hashed before it.
TEST(ChaCha20Poly1305CipherTest, HeldTextSurvivesAPathChange) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  const auto key = kryptal_test::RandomBytes(32, 75);
  const auto nonce = kryptal_test::RandomBytes(12, 76);
  const auto plain = kryptal_test::RandomBytes(4024, 77);
  Aead a(EVP_aead_chacha20_poly1305(), key);
  const auto sealed = Seal(&a.ctx, nonce, plain, {});
  const uint32_t saved = OPENSSL_ia32cap_P[2];
  // The first update hashes all it encrypts; the second holds its last step, which the third
  // (AVX2 off: AVX alone, or nothing, or AVX2 on and a piece the kernels do not take) hashes
  // first; the fourth holds again, and the last (a partial pair) hashes it first.
  for (uint32_t off_bits : {0x20u, 0x20u | 0x10000u, 0u}) {
    SCOPED_TRACE(off_bits);
    CipherCtx c;
    ASSERT_TRUE(EVP_EncryptInit_ex(c.ctx, EVP_chacha20_poly1305(), nullptr, key.data(),
                                   nonce.data()));
    std::vector<uint8_t> out(plain.size());
    int n = 0;
    ASSERT_TRUE(EVP_EncryptUpdate(c.ctx, out.data(), &n, plain.data(), 1024));
    ASSERT_TRUE(EVP_EncryptUpdate(c.ctx, out.data() + 1024, &n, plain.data() + 1024, 1024));
    OPENSSL_ia32cap_P[2] = saved & ~off_bits;
    const int third = off_bits != 0 ? 512 : 100;
    const bool ok =
        EVP_EncryptUpdate(c.ctx, out.data() + 2048, &n, plain.data() + 2048, third);
    OPENSSL_ia32cap_P[2] = saved;
    ASSERT_TRUE(ok);
    const size_t at = 2048 + third;
    ASSERT_TRUE(EVP_EncryptUpdate(c.ctx, out.data() + at, &n, plain.data() + at, 1024));
    ASSERT_TRUE(EVP_EncryptUpdate(c.ctx, out.data() + at + 1024, &n, plain.data() + at + 1024,
                                  (int)(plain.size() - at - 1024)));
    ASSERT_TRUE(EVP_EncryptFinal_ex(c.ctx, nullptr, &n));
    uint8_t tag[16];
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag), 1);
    out.insert(out.end(), tag, tag + 16);
    EXPECT_EQ(out, sealed);
  }
}

// Copies at other alignments go on as the original does, also where the hash holds its vector
// lanes between updates (a first update of 1024 bytes) or the cipher text of the last step
// (encrypting in four-block steps, which the child runs), and a context initialised again
// mid-message starts it afresh.
TEST(ChaCha20Poly1305CipherTest, CopyMidMessageAtAnotherAlignment) {
  for (const auto &[total, first] : {std::pair<size_t, size_t>{300, 101}, {2000, 1024}}) {
    SCOPED_TRACE(first);
    CheckCopyMidMessage(total, first);
  }
}

void CheckCopyMidMessage(size_t total, size_t first) {
  const auto key = kryptal_test::RandomBytes(32, 71);
  const auto nonce = kryptal_test::RandomBytes(12, 72);
  const auto plain = kryptal_test::RandomBytes(total, 73);
  const auto ad = kryptal_test::RandomBytes(21, 74);
  Aead a(EVP_aead_chacha20_poly1305(), key);
  const auto sealed = Seal(&a.ctx, nonce, plain, ad);
  CipherCtx c;
  ASSERT_TRUE(EVP_EncryptInit_ex(c.ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()));
  ASSERT_TRUE(Feed(c.ctx, nullptr, ad, 0));
  std::vector<uint8_t> out(total), out2(total);
  int n = 0;
  // In updates of at most 512 bytes, so that the hash has its lanes kept by the copy.
  for (size_t off = 0; off < first; off += 512) {
    ASSERT_TRUE(EVP_EncryptUpdate(c.ctx, out.data() + off, &n, plain.data() + off,
                                  (int)std::min<size_t>(512, first - off)));
  }
  // Several copies so that their states land at different 64-byte alignments.
  for (int i = 0; i < 8; i++) {
    std::vector<void *> spacers;
    for (int j = 0; j < i; j++) spacers.push_back(OPENSSL_malloc(8 + 16 * j));
    CipherCtx d;
    ASSERT_TRUE(EVP_CIPHER_CTX_copy(d.ctx, c.ctx));
    for (void *p : spacers) OPENSSL_free(p);
    std::copy(out.begin(), out.begin() + first, out2.begin());
    ASSERT_TRUE(EVP_EncryptUpdate(d.ctx, out2.data() + first, &n, plain.data() + first,
                                  (int)(total - first)));
    ASSERT_TRUE(EVP_EncryptFinal_ex(d.ctx, nullptr, &n));
    uint8_t tag[16];
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(d.ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag), 1);
    out2.resize(total);
    auto whole = out2;
    whole.insert(whole.end(), tag, tag + 16);
    EXPECT_EQ(whole, sealed) << i;
  }
  ASSERT_TRUE(EVP_EncryptUpdate(c.ctx, out.data() + first, &n, plain.data() + first,
                                (int)(total - first)));
  ASSERT_TRUE(EVP_EncryptFinal_ex(c.ctx, nullptr, &n));
  uint8_t tag[16];
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag), 1);
  out.insert(out.end(), tag, tag + 16);
  EXPECT_EQ(out, sealed);

  // Initialised again mid-message, the context starts the message afresh.
  out.resize(total);
  ASSERT_TRUE(EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()));
  ASSERT_TRUE(Feed(c.ctx, nullptr, ad, 0));
  ASSERT_TRUE(EVP_EncryptUpdate(c.ctx, out.data(), &n, plain.data(), (int)first));
  ASSERT_TRUE(EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce.data()));
  ASSERT_TRUE(Feed(c.ctx, nullptr, ad, 0));
  ASSERT_TRUE(EVP_EncryptUpdate(c.ctx, out.data(), &n, plain.data(), (int)first));
  ASSERT_TRUE(EVP_EncryptUpdate(c.ctx, out.data() + first, &n, plain.data() + first,
                                (int)(total - first)));
  ASSERT_TRUE(EVP_EncryptFinal_ex(c.ctx, nullptr, &n));
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CIPHER_CTRL_GET_TAG, 16, tag), 1);
  out.insert(out.end(), tag, tag + 16);
  EXPECT_EQ(out, sealed);
}

}  // namespace

}  // namespace chacha20_poly1305_test
