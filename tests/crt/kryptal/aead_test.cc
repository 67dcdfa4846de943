// The AEAD context and the AES-GCM AEADs: `cryptography`'s AESGCM as the oracle on every
// kernel path (one child process per capability setting), the size, overlap and zeroing
// rules, the TLS nonce rules and the serialised nonce state.

#include <openssl/aead.h>
#include <openssl/bytestring.h>
#include <openssl/cipher.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aes_util.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/cipher/internal.h"
#include "fipsmodule/gcm_avx512/gcm_avx512.h"
#include "fipsmodule/modes/internal.h"
#include "test_util.h"

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;

// Any length other than 16 or 24 falls through to AES-256, so a new key size in the cases needs
// its own branch here. MakeOracleFile writes keys of 16, 24 and 32 bytes.
const EVP_AEAD *GcmForKey(size_t key_len) {
  switch (key_len) {
    case 16:
      return EVP_aead_aes_128_gcm();
    case 24:
      return EVP_aead_aes_192_gcm();
    default:
      return EVP_aead_aes_256_gcm();
  }
}

// Owns a keyed context.
struct Aead {
  EVP_AEAD_CTX ctx;
  // The context is zeroed before init so that the destructor has a well-defined context to clean
  // up even when init fails. A constructor cannot report failure to the test, so the result goes
  // into ok, which tests assert where they need a keyed context. A tag_len of 0 asks for the
  // default tag.
  Aead(const EVP_AEAD *aead, const std::vector<uint8_t> &key, size_t tag_len = 0) {
    EVP_AEAD_CTX_zero(&ctx);
    ok = EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), tag_len, nullptr);
  }
  ~Aead() { EVP_AEAD_CTX_cleanup(&ctx); }
  int ok;
};

// One line of the case file. The oracle produces a full 16-byte tag whatever tag_len says; tag_len
// is how much of it the AEAD under test is asked for.
struct OracleCase {
  std::vector<uint8_t> key, nonce, ad, plain, sealed;  // sealed: ciphertext || 16-byte tag
  size_t tag_len;
};

// Writes a case file of random cases, each sealed by AESGCM. Nonces of 8-64 bytes, AD of
// 0-100, messages of 0-600 bytes, 16 KiB and 1 MiB, tags of 12-16 bytes.
std::string MakeOracleFile(const std::filesystem::path &dir) {
  // The fixed seed keeps the cases repeatable. The order in which two rng() calls in one argument
  // list run is unspecified, so another compiler may give different cases; this does no harm, as
  // the children read the file written here.
  std::mt19937 rng(4101);
  std::vector<OracleCase> cases;
  for (int i = 0; i < 72; i++) {
    OracleCase c;
    // i % 3 picks keys of 16, 24 and 32 bytes in turn.
    c.key = kryptal_test::RandomBytes(16 + 8 * (i % 3), rng());
    // Every fourth case has a 12-byte nonce, which GCM uses directly in its first counter block;
    // other lengths are run through GHASH first. 8 + rng() % 57 gives 8 to 64.
    c.nonce = kryptal_test::RandomBytes(i % 4 == 0 ? 12 : 8 + rng() % 57, rng());
    c.ad = kryptal_test::RandomBytes(rng() % 101, rng());
    // The first 20 lengths walk the block boundaries: i = 0 gives an empty message, i = 3 gives 48
    // (three whole blocks), i = 19 gives 305 (19 blocks and one byte). The rest are random, from 0
    // to 600.
    c.plain = kryptal_test::RandomBytes(i < 20 ? i * 16 + (i % 3) : rng() % 601, rng());
    c.tag_len = 12 + rng() % 5;
    cases.push_back(c);
  }
  // These two bring the total to 74 cases, which is what lets the child insist on more than 70.
  for (size_t big : {size_t{16384}, size_t{1} << 20}) {
    OracleCase c;
    c.key = kryptal_test::RandomBytes(big > 16384 ? 32 : 16, rng());
    c.nonce = kryptal_test::RandomBytes(12, rng());
    c.ad = kryptal_test::RandomBytes(29, rng());
    c.plain = kryptal_test::RandomBytes(big, rng());
    c.tag_len = 16;
    cases.push_back(c);
  }
  // One Python process seals the whole batch, answering one line of hex per input line in the same
  // order. Commas keep empty fields apart, so an empty AD or message arrives as an empty string,
  // and fromhex skips the newline at the end of the last field.
  const char *script = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
for line in sys.stdin:
    key, nonce, ad, data = (bytes.fromhex(x) for x in line.split(','))
    print(AESGCM(key).encrypt(nonce, data, ad).hex())
)";
  std::string input;
  for (const auto &c : cases) {
    input += Hex(c.key) + "," + Hex(c.nonce) + "," + Hex(c.ad) + "," + Hex(c.plain) + "\n";
  }
  int status = 0;
  std::string out = kryptal_test::RunPython(script, input, &status);
  // The checks here are EXPECT because ASSERT returns without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  std::istringstream lines(out);
  auto path = dir / "cases";
  std::ofstream f(path);
  for (auto &c : cases) {
    std::string sealed;
    EXPECT_TRUE(std::getline(lines, sealed));
    // An empty field is written as "-" because the reader splits on white space and would
    // otherwise take the next field in its place.
    f << Hex(c.key) << " " << Hex(c.nonce) << " " << (c.ad.empty() ? "-" : Hex(c.ad)) << " "
      << (c.plain.empty() ? "-" : Hex(c.plain)) << " " << sealed << " " << c.tag_len << "\n";
  }
  // The stream is closed and flushed when f goes out of scope on return, so the file is complete
  // before a child process opens it.
  return path.string();
}

std::vector<OracleCase> ReadOracleFile(const std::string &path) {
  std::vector<OracleCase> cases;
  std::ifstream f(path);
  std::string key, nonce, ad, plain, sealed;
  size_t tag_len;
  // The field order must match the one MakeOracleFile writes. A missing file or a broken line just
  // ends the loop, which is why the child checks the number of cases it got.
  while (f >> key >> nonce >> ad >> plain >> sealed >> tag_len) {
    OracleCase c;
    c.key = FromHex(key);
    c.nonce = FromHex(nonce);
    c.ad = ad == "-" ? std::vector<uint8_t>() : FromHex(ad);
    c.plain = plain == "-" ? std::vector<uint8_t>() : FromHex(plain);
    c.sealed = FromHex(sealed);
    c.tag_len = tag_len;
    cases.push_back(c);
  }
  return cases;
}

bool AllZero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Opens |sealed| after flipping bit |bit| of byte |pos| of it (or of the AD): must fail
// with BAD_DECRYPT and leave the output zeroed.
void ExpectTamperedOpenFails(const EVP_AEAD_CTX *ctx, const OracleCase &c,
                             std::vector<uint8_t> sealed, std::vector<uint8_t> ad) {
  // The buffer is 8 bytes longer than the sealed input and filled with 0xAA, so the final check
  // shows that the whole of the stated output space was cleared, beyond where the message would
  // have ended.
  std::vector<uint8_t> out(sealed.size() + 8, 0xAA);
  // A non-zero start value, so that the later comparison with 0 proves the call wrote it.
  size_t out_len = 99;
  // ERR_get_error returns the oldest queued error, so anything left from earlier calls must go
  // first. The same pattern is used before the other error checks.
  ERR_clear_error();
  EXPECT_EQ(EVP_AEAD_CTX_open(ctx, out.data(), &out_len, out.size(), c.nonce.data(),
                              c.nonce.size(), sealed.data(), sealed.size(), ad.data(),
                              ad.size()),
            0);
  EXPECT_EQ(ERR_get_error(), 0x1E000065u);
  EXPECT_EQ(out_len, 0u);
  EXPECT_TRUE(AllZero(out.data(), out.size()));
}

// Run by the parent in a child process per capability setting; reads the case file named
// by KRYPTAL_AEAD_CASES.
TEST(DISABLED_AeadChild, MatchesOracle) {
  const char *path = std::getenv("KRYPTAL_AEAD_CASES");
  ASSERT_NE(path, nullptr);
  auto cases = ReadOracleFile(path);
  // Without this, an unreadable or cut case file would pass with few cases or none.
  ASSERT_GT(cases.size(), 70u);
  for (const auto &c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key.size()) + " nonce " +
                 std::to_string(c.nonce.size()) + " ad " + std::to_string(c.ad.size()) +
                 " len " + std::to_string(c.plain.size()) + " tag " +
                 std::to_string(c.tag_len));
    Aead a(GcmForKey(c.key.size()), c.key, c.tag_len);
    ASSERT_TRUE(a.ok);
    // A shortened GCM tag is the leading part of the full one. For a 17-byte message with a
    // 13-byte tag this takes the first 30 of the 33 oracle bytes.
    std::vector<uint8_t> expect(c.sealed.begin(), c.sealed.begin() + c.plain.size() + c.tag_len);

    // Apart.
    std::vector<uint8_t> out(c.plain.size() + 16);
    size_t out_len = 0;
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &out_len, out.size(), c.nonce.data(),
                                  c.nonce.size(), c.plain.data(), c.plain.size(), c.ad.data(),
                                  c.ad.size()));
    ASSERT_EQ(out_len, expect.size());
    out.resize(out_len);
    ASSERT_EQ(out, expect);
    // In place.
    std::vector<uint8_t> buf = c.plain;
    // The buffer must grow to hold the tag before sealing over itself, so from here on the message
    // length has to come from c.plain.size(), not from buf.
    buf.resize(c.plain.size() + 16);
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, buf.data(), &out_len, buf.size(), c.nonce.data(),
                                  c.nonce.size(), buf.data(), c.plain.size(), c.ad.data(),
                                  c.ad.size()));
    buf.resize(out_len);
    ASSERT_EQ(buf, expect);

    // Open apart, then in place.
    std::vector<uint8_t> plain(expect.size());
    ASSERT_TRUE(EVP_AEAD_CTX_open(&a.ctx, plain.data(), &out_len, plain.size(), c.nonce.data(),
                                  c.nonce.size(), expect.data(), expect.size(), c.ad.data(),
                                  c.ad.size()));
    plain.resize(out_len);
    ASSERT_EQ(plain, c.plain);
    // buf still holds the sealed bytes from the in-place seal and is decrypted over itself. The
    // bytes beyond out_len are not part of the message, so the comparison covers just the
    // plaintext length.
    ASSERT_TRUE(EVP_AEAD_CTX_open(&a.ctx, buf.data(), &out_len, buf.size(), c.nonce.data(),
                                  c.nonce.size(), buf.data(), buf.size(), c.ad.data(),
                                  c.ad.size()));
    ASSERT_EQ(out_len, c.plain.size());
    ASSERT_TRUE(std::equal(c.plain.begin(), c.plain.end(), buf.begin()));

    // A flipped bit of ciphertext, tag or AD.
    if (c.plain.size() > 100000) continue;
    if (!c.plain.empty()) {
      auto t = expect;
      t[c.plain.size() / 2] ^= 0x10;
      ExpectTamperedOpenFails(&a.ctx, c, t, c.ad);
    }
    auto t = expect;
    // The last byte belongs to the tag at whatever length was asked for, so this also covers
    // shortened tags.
    t[expect.size() - 1] ^= 0x01;
    ExpectTamperedOpenFails(&a.ctx, c, t, c.ad);
    if (!c.ad.empty()) {
      auto ad = c.ad;
      ad[0] ^= 0x80;
      ExpectTamperedOpenFails(&a.ctx, c, expect, ad);
    }
  }
  // The kernels this process's capability words chose.
  ghash_mult_fn mult = nullptr;
  ghash_blocks_fn blocks = nullptr;
  alignas(16) u128 table[16];
  int wide = 0;
  // The value of the hash key does not matter here: only the function pointers that come back are
  // looked at.
  const uint8_t h[16] = {1};
  CRYPTO_ghash_init(&mult, &blocks, table, &wide, h);
  // The kernel is identified by comparing the chosen multiply function with the known ones; one
  // that matches none of them is reported as portable.
  const char *ghash = mult == gcm_gmult_avx512 ? "avx512"
                      : mult == gcm_gmult_avx  ? "avx"
                      : mult == gcm_gmult_clmul ? "clmul"
                      : mult == gcm_gmult_ssse3 ? "ssse3"
                                                : "portable";
  const char *aes = hwaes_capable() ? "aesni" : vpaes_capable() ? "vpaes" : "bitsliced";
  AES_KEY aes_key;
  GCM128_KEY gcm_key;
  const uint8_t key[16] = {2};
  aes_ctr_set_key(&aes_key, &gcm_key, nullptr, key, sizeof(key));
  // The parent searches for this exact text, so its wording and the settings table must change
  // together. A failed ASSERT above returns before this line; a failed EXPECT in the tampering
  // helper does not, and shows up in the exit status instead.
  std::printf("AEAD CASES OK %zu PATH %s %s %d\n", cases.size(), ghash, aes,
              static_cast<int>(gcm_key.fused_kernels));
}

TEST(AeadTest, MatchesCryptographyOnEveryKernelPath) {
  const kryptal_test::TempFolder dir = kryptal_test::TempDir("aead");
  // One file serves the whole table of settings, so the kernel paths are compared on identical
  // inputs.
  const std::string file = MakeOracleFile(dir);
  // Each setting with the kernels it must choose on a processor that has them all.
  const struct {
    // env is the value given to OPENSSL_ia32cap, and path is the text the child should print after
    // "PATH ". A null env means the variable is unset, and a null path means the choice of kernels
    // is not checked.
    const char *env, *path;
  } settings[] = {
      {nullptr, nullptr},
      {":|0x10000", "avx512 aesni 1"},  // AVX-512 on: the wide-vector kernels both ways
      {":~0x600C0030000", "avx aesni 1"},  // AVX-512 off: AES-NI, AVX GHASH, fused kernel
      {"~0x40000000000000:~0x600C0030000", "clmul aesni 0"},  // and MOVBE off: CLMUL GHASH
      {"~0x200000000:~0x600C0030000", "ssse3 aesni 0"},       // PCLMULQDQ off: SSSE3 GHASH
      {"~0x20200000000:~0x600C0030000", "portable aesni 0"},  // SSSE3 too: portable GHASH
      {"~0x200000000000000:~0x600C0030000", "avx vpaes 0"},   // AES-NI off: vector permutation
  };
  // When this is false the children still compare their results with the oracle; just the check on
  // which kernels ran is dropped.
  const bool cpu_has_all = kryptal_test::CpuHasAvx512Gcm() && __builtin_cpu_supports("ssse3");
  if (!cpu_has_all) {
    std::printf("not checking the chosen kernels: this processor lacks some of them\n");
  }
  for (const auto &setting : settings) {
    const char *s = setting.env;
    SCOPED_TRACE(s == nullptr ? "default" : s);
    // Start-up refuses to turn on a capability the processor lacks (it aborts), so the AVX-512
    // setting runs only where the processor has it.
    if (s != nullptr && std::strstr(s, "|0x10000") != nullptr && !__builtin_cpu_supports("avx512f")) {
      std::printf("skipped %s: this processor lacks AVX-512F\n", s);
      continue;
    }
    // The default run removes the variable, so a value inherited from the caller's environment
    // cannot change what it tests. In the other runs the single quotes stop the shell from reading
    // "|" as a pipe.
    std::string cmd = s == nullptr ? "env -u OPENSSL_ia32cap "
                                   : std::string("env OPENSSL_ia32cap='") + s + "' ";
    cmd += "KRYPTAL_AEAD_CASES='" + file + "' ";
    // The DISABLED_ prefix keeps the child test out of a normal run, where its environment
    // variable would be missing, so the flag is needed to run it here.
    cmd += "'" + kryptal_test::SelfExe() +
           "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_AeadChild.MatchesOracle "
           "2>&1";
    int status = 0;
    std::string out = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << out.substr(0, 4000);
    // The exit status alone is not enough: a filter that matches no test also ends with status 0.
    // The marker proves that the loop over the cases was completed.
    EXPECT_NE(out.find("AEAD CASES OK"), std::string::npos) << out.substr(0, 4000);
    if (cpu_has_all && setting.path != nullptr) {
      // The text before and the newline after make this a match on the whole report, so "avx"
      // cannot be satisfied by "avx512".
      EXPECT_NE(out.find(std::string("PATH ") + setting.path + "\n"), std::string::npos)
          << out.substr(0, 4000);
    }
  }
}

// The random-nonce form: 28 bytes longer, and AESGCM opens it with the last 12 bytes as the
// nonce.
TEST(AeadTest, RandomNonceFormCarriesItsNonce) {
  for (size_t key_len : {size_t{16}, size_t{32}}) {
    const EVP_AEAD *aead = key_len == 16 ? EVP_aead_aes_128_gcm_randnonce()
                                         : EVP_aead_aes_256_gcm_randnonce();
    EXPECT_EQ(EVP_AEAD_nonce_length(aead), 0u);
    // 28 is the 16-byte tag plus the 12-byte nonce stored after it.
    EXPECT_EQ(EVP_AEAD_max_overhead(aead), 28u);
    auto key = kryptal_test::RandomBytes(key_len, 9);
    Aead a(aead, key);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.ctx.tag_len, 28);
    auto msg = kryptal_test::Bytes("a message sealed with a nonce of its own");
    auto ad = kryptal_test::Bytes("header");
    std::vector<uint8_t> s1(msg.size() + 28), s2(msg.size() + 28);
    size_t l1 = 0, l2 = 0;
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, s1.data(), &l1, s1.size(), nullptr, 0, msg.data(),
                                  msg.size(), ad.data(), ad.size()));
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, s2.data(), &l2, s2.size(), nullptr, 0, msg.data(),
                                  msg.size(), ad.data(), ad.size()));
    EXPECT_EQ(l1, msg.size() + 28);
    // Key, message and AD are the same in both calls, so the outputs can differ only through the
    // nonce drawn for each seal.
    EXPECT_NE(s1, s2);
    std::vector<uint8_t> back(s1.size());
    size_t bl = 0;
    ASSERT_TRUE(EVP_AEAD_CTX_open(&a.ctx, back.data(), &bl, back.size(), nullptr, 0, s1.data(),
                                  s1.size(), ad.data(), ad.size()));
    back.resize(bl);
    EXPECT_EQ(back, msg);
    // A caller nonce is refused.
    uint8_t nonce[12] = {0};
    ERR_clear_error();
    EXPECT_FALSE(EVP_AEAD_CTX_open(&a.ctx, back.data(), &bl, back.size(), nonce, 12, s1.data(),
                                   s1.size(), ad.data(), ad.size()));
    EXPECT_EQ(ERR_get_error(), 0x1E00006Fu);

    // The last 12 bytes are cut off as the nonce, and what remains is ciphertext and tag, as
    // AESGCM expects. Here split() works on white space and drops empty fields, so the AD and the
    // message must not be empty.
    const char *script = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, ad, sealed = (bytes.fromhex(x) for x in sys.stdin.read().split())
print(AESGCM(key).decrypt(sealed[-12:], sealed[:-12], ad).hex())
)";
    int status = 0;
    std::string out = kryptal_test::RunPython(
        script, Hex(key) + " " + Hex(ad) + " " + Hex(s1), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, Hex(msg) + "\n");
  }
  // A requested tag below 12 bytes cannot hold the nonce.
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  uint8_t key[16] = {0};
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm_randnonce(), key, 16, 11, nullptr));
  EXPECT_EQ(ERR_get_error(), 0x1E000067u);
  // The same context is used again straight after the failed init, with no cleanup between the two
  // calls.
  ASSERT_TRUE(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm_randnonce(), key, 16, 12, nullptr));
  EXPECT_EQ(ctx.tag_len, 28);  // a request of exactly 12 is the default 16-byte tag
  EVP_AEAD_CTX_cleanup(&ctx);
}

TEST(AeadTest, SizeOverlapAndKeyRules) {
  auto key = kryptal_test::RandomBytes(16, 3);
  uint8_t nonce[12] = {1, 2, 3};
  Aead a(EVP_aead_aes_128_gcm(), key);
  ASSERT_TRUE(a.ok);
  std::vector<uint8_t> buf(200, 0x5A);
  size_t out_len = 7;

  // Output starting one byte after the input: refused, output zeroed.
  ERR_clear_error();
  // The stated output space is 150 bytes from buf + 1, so clearing it also wipes input bytes 1 to
  // 63. A refused call with overlapping buffers therefore costs the caller the input.
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&a.ctx, buf.data() + 1, &out_len, 150, nonce, 12, buf.data(),
                                 64, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000073u);
  EXPECT_EQ(out_len, 0u);
  EXPECT_TRUE(AllZero(buf.data() + 1, 150));

  // Output too small for the message: zeroed as well.
  std::vector<uint8_t> in(64, 1), out(40, 0xCC);
  ERR_clear_error();
  // The output holds 40 bytes and the message has 64, so not even the ciphertext would fit.
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &out_len, out.size(), nonce, 12,
                                 in.data(), in.size(), nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000067u);
  EXPECT_TRUE(AllZero(out.data(), out.size()));
  // Room for the message but not the tag.
  out.assign(70, 0xCC);
  ERR_clear_error();
  // 70 bytes hold the 64-byte ciphertext but leave 6 of the 16 needed for the tag.
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &out_len, out.size(), nonce, 12,
                                 in.data(), in.size(), nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000067u);
  EXPECT_TRUE(AllZero(out.data(), out.size()));

  // Empty nonce; a 1-byte nonce is fine.
  out.assign(80, 0);
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &out_len, out.size(), nonce, 0, in.data(),
                                 in.size(), nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E00006Fu);
  EXPECT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &out_len, out.size(), nonce, 1, in.data(),
                                in.size(), nullptr, 0));

  // Opening less than a tag.
  ERR_clear_error();
  // 15 bytes cannot hold a 16-byte tag. The error is the same one a wrong tag gives, so a caller
  // cannot tell the two apart by the code.
  EXPECT_FALSE(EVP_AEAD_CTX_open(&a.ctx, out.data(), &out_len, out.size(), nonce, 12,
                                 in.data(), 15, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000065u);

  // Key and tag sizes.
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  auto key24 = kryptal_test::RandomBytes(24, 4);
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), key24.data(), 24, 0, nullptr));
  EXPECT_EQ(ERR_get_error(), 0x1E000078u);
  // A failed init leaves the context with no AEAD, and the calls below depend on that state.
  EXPECT_EQ(EVP_AEAD_CTX_aead(&ctx), nullptr);
  EXPECT_EQ(EVP_AEAD_CTX_get_aead_id(&ctx), 0);
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), key.data(), 16, 17, nullptr));
  EXPECT_EQ(ERR_get_error(), 0x1E000074u);
  EXPECT_EQ(EVP_AEAD_CTX_aead(&ctx), nullptr);
  // A 15-byte key fails inside the allocating form, which returns null, so there is nothing to
  // free.
  EXPECT_EQ(EVP_AEAD_CTX_new(EVP_aead_aes_128_gcm(), key.data(), 15, 0), nullptr);
  // The context a failed init left empty refuses to seal or open, output zeroed.
  out.assign(80, 0xCC);
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&ctx, out.data(), &out_len, out.size(), nonce, 12, in.data(),
                                 in.size(), nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E00006Cu);
  EXPECT_EQ(out_len, 0u);
  EXPECT_TRUE(AllZero(out.data(), out.size()));
  out.assign(80, 0xCC);
  EXPECT_FALSE(EVP_AEAD_CTX_open(&ctx, out.data(), &out_len, out.size(), nonce, 12, in.data(),
                                 in.size(), nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E00006Cu);
  EXPECT_TRUE(AllZero(out.data(), out.size()));
  size_t empty_tag_len = 9;
  // The start value of 9 shows that the length is set to 0 on failure and not left alone.
  EXPECT_FALSE(EVP_AEAD_CTX_tag_len(&ctx, &empty_tag_len, 10, 0));
  EXPECT_EQ(empty_tag_len, 0u);
  ERR_clear_error();

  // A 12-byte tag: a 16-byte tag then fails to open.
  Aead short_tag(EVP_aead_aes_128_gcm(), key, 12);
  ASSERT_TRUE(short_tag.ok);
  std::vector<uint8_t> sealed(in.size() + 16);
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&short_tag.ctx, sealed.data(), &out_len, sealed.size(), nonce,
                                12, in.data(), in.size(), nullptr, 0));
  EXPECT_EQ(out_len, in.size() + 12);
  std::vector<uint8_t> full(in.size() + 16);
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, full.data(), &out_len, full.size(), nonce, 12,
                                in.data(), in.size(), nullptr, 0));
  // 76 is 64 bytes of ciphertext plus the 12-byte tag: both contexts share key and nonce, so the
  // shorter output is a prefix of the full one.
  EXPECT_TRUE(std::equal(sealed.begin(), sealed.begin() + 76, full.begin()));
  std::vector<uint8_t> back(full.size());
  ERR_clear_error();
  // The first 12 tag bytes would match, yet the open is refused: the tag passed in must have
  // exactly the length the context was set up with.
  EXPECT_FALSE(EVP_AEAD_CTX_open_gather(&short_tag.ctx, back.data(), nonce, 12, full.data(),
                                        in.size(), full.data() + in.size(), 16, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000065u);

  // Heap contexts and copies.
  EVP_AEAD_CTX *heap = EVP_AEAD_CTX_new(EVP_aead_aes_128_gcm(), key.data(), 16, 0);
  ASSERT_NE(heap, nullptr);
  EVP_AEAD_CTX copy;
  EVP_AEAD_CTX_zero(&copy);
  ASSERT_TRUE(EVP_AEAD_CTX_copy(&copy, heap));
  // The original is freed before the copy is used, so the seal below works only if the copy stands
  // on its own.
  EVP_AEAD_CTX_free(heap);
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&copy, back.data(), &out_len, back.size(), nonce, 12, in.data(),
                                in.size(), nullptr, 0));
  back.resize(out_len);
  EXPECT_EQ(back, full);
  EVP_AEAD_CTX_cleanup(&copy);
  EVP_AEAD_CTX_free(nullptr);

  uint8_t iv[12];
  ASSERT_TRUE(EVP_AEAD_get_iv_from_ipv4_nanosecs(0x0A000001, 1, iv));
  // The address fills the first four bytes and the time the last eight, both with the low byte
  // first: 0x0A000001 becomes 0100000a and 1 becomes 01 followed by seven zero bytes.
  EXPECT_EQ(Hex(iv, 12), "0100000a0100000000000000");
  EXPECT_FALSE(EVP_AEAD_get_iv_from_ipv4_nanosecs(0x0A000001, 1, nullptr));
}

// Extra input is encrypted into the tag area, continuing the message: the same bytes as
// sealing the message with the extra bytes appended.
TEST(AeadTest, ExtraInputContinuesTheMessage) {
  auto key = kryptal_test::RandomBytes(32, 5);
  uint8_t nonce[12] = {9};
  Aead a(EVP_aead_aes_256_gcm(), key);
  ASSERT_TRUE(a.ok);
  // 37 is two blocks and 5 bytes, so the extra input starts in the middle of a block and must
  // carry on with the key stream left over from the message.
  auto msg = kryptal_test::RandomBytes(37, 6);
  const uint8_t extra[5] = {1, 2, 3, 4, 5};
  auto ad = kryptal_test::Bytes("ad");
  std::vector<uint8_t> out(msg.size()), tag(5 + 16);
  size_t tag_len = 0;
  ASSERT_TRUE(EVP_AEAD_CTX_seal_scatter(&a.ctx, out.data(), tag.data(), &tag_len, tag.size(),
                                        nonce, 12, msg.data(), msg.size(), extra, 5, ad.data(),
                                        ad.size()));
  EXPECT_EQ(tag_len, 21u);
  auto whole = msg;
  whole.insert(whole.end(), extra, extra + 5);
  std::vector<uint8_t> sealed(whole.size() + 16);
  size_t len = 0;
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&a.ctx, sealed.data(), &len, sealed.size(), nonce, 12,
                                whole.data(), whole.size(), ad.data(), ad.size()));
  // The 37 message bytes followed by the 21 in the tag area give 58, the same as 42 bytes sealed
  // in one piece with a 16-byte tag.
  out.insert(out.end(), tag.begin(), tag.end());
  EXPECT_EQ(out, sealed);
  // The tag area may not overlap the input.
  ERR_clear_error();
  // The tag area starts at byte 4 of a 10-byte input, so bytes 4 to 9 are shared.
  EXPECT_FALSE(EVP_AEAD_CTX_seal_scatter(&a.ctx, out.data(), msg.data() + 4, &tag_len, 21,
                                         nonce, 12, msg.data(), 10, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000073u);
  EXPECT_EQ(tag_len, 0u);
  // A tag area too small for extra input and tag.
  std::vector<uint8_t> small(20, 0xEE);
  ERR_clear_error();
  // 5 extra bytes and a 16-byte tag need 21, one more than there is.
  EXPECT_FALSE(EVP_AEAD_CTX_seal_scatter(&a.ctx, out.data(), small.data(), &tag_len,
                                         small.size(), nonce, 12, msg.data(), msg.size(), extra,
                                         5, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000067u);
  EXPECT_TRUE(AllZero(small.data(), small.size()));
  size_t tl = 0;
  EXPECT_TRUE(EVP_AEAD_CTX_tag_len(&a.ctx, &tl, 100, 5));
  EXPECT_EQ(tl, 21u);
}

// Seals a fixed 3-byte message and returns 19 (3 + 16) on success or 0 on refusal. The error queue
// is cleared first and left as the call filled it, so the caller can read the reason next.
size_t SealWithNonce(const EVP_AEAD_CTX *ctx, const uint8_t nonce[12]) {
  uint8_t in[3] = {1, 2, 3}, out[3 + 16];
  size_t len = 0;
  ERR_clear_error();
  return EVP_AEAD_CTX_seal(ctx, out, &len, sizeof(out), nonce, 12, in, 3, nullptr, 0) ? len : 0;
}

TEST(AeadTest, Tls12ExplicitNoncesMustIncrease) {
  auto key = kryptal_test::RandomBytes(16, 7);
  Aead a(EVP_aead_aes_128_gcm_tls12(), key);
  ASSERT_TRUE(a.ok);
  // The first four bytes are the fixed part of the nonce; the last eight are a big-endian counter,
  // which the lines below raise through its lowest byte.
  uint8_t nonce[12] = {0xAB, 0xCD, 0xEF, 0x01};
  nonce[11] = 5;
  EXPECT_EQ(SealWithNonce(&a.ctx, nonce), 19u);
  EXPECT_EQ(SealWithNonce(&a.ctx, nonce), 0u);
  EXPECT_EQ(ERR_get_error(), 0x1E00007Du);
  // Going from 5 to 7 is accepted: the counter has to grow, but it may skip values.
  nonce[11] = 7;
  EXPECT_EQ(SealWithNonce(&a.ctx, nonce), 19u);
  // The largest counter is refused although it is above 7, since no larger value could follow it.
  std::memset(nonce + 4, 0xFF, 8);
  EXPECT_EQ(SealWithNonce(&a.ctx, nonce), 0u);
  EXPECT_EQ(ERR_get_error(), 0x1E00007Du);
  uint8_t short_nonce[12] = {0};
  uint8_t out[40];
  size_t len;
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&a.ctx, out, &len, sizeof(out), short_nonce, 8, out, 0,
                                 nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1E000079u);
  // No copies and no serialised state.
  EVP_AEAD_CTX copy;
  EVP_AEAD_CTX_zero(&copy);
  ERR_clear_error();
  // Two copies would each accept the same next counter, which would let one nonce be used twice
  // under one key.
  EXPECT_FALSE(EVP_AEAD_CTX_copy(&copy, &a.ctx));
  EXPECT_EQ(ERR_get_error(), 0x1E000068u);
}

std::vector<uint8_t> Serialize(const EVP_AEAD_CTX *ctx) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 16));
  EXPECT_TRUE(EVP_AEAD_CTX_serialize_state(ctx, &cbb));
  // The bytes are copied out before CBB_cleanup releases the buffer they live in.
  std::vector<uint8_t> out(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

// Returns the result of the call, with the queue cleared beforehand so that a following
// ERR_get_error reports this attempt.
int Deserialize(EVP_AEAD_CTX *ctx, const std::vector<uint8_t> &der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  ERR_clear_error();
  return EVP_AEAD_CTX_deserialize_state(ctx, &cbs);
}

TEST(AeadTest, Tls13SequenceNumbersAndSerialisedState) {
  auto key = kryptal_test::RandomBytes(16, 8);
  const auto iv = FromHex("1f2e3d4c5b6a798897a6b5c4");
  // Builds the TLS 1.3 record nonce: the sequence number, big-endian, is XORed into the last eight
  // bytes of the IV. Sequence 0 gives the IV itself, and sequence 1 turns the last byte from c4
  // into c5.
  auto nonce_for = [&](uint64_t seq) {
    std::vector<uint8_t> n = iv;
    for (int i = 0; i < 8; i++) n[11 - i] ^= static_cast<uint8_t>(seq >> (8 * i));
    return n;
  };
  Aead a(EVP_aead_aes_128_gcm_tls13(), key);
  ASSERT_TRUE(a.ok);
  // Init receives no IV, so the context can learn it only from the nonces it is given. Sequence 0
  // must come first, as its nonce is the bare IV.
  EXPECT_EQ(SealWithNonce(&a.ctx, nonce_for(0).data()), 19u);
  EXPECT_EQ(SealWithNonce(&a.ctx, nonce_for(1).data()), 19u);
  EXPECT_EQ(SealWithNonce(&a.ctx, nonce_for(1).data()), 0u);
  EXPECT_EQ(ERR_get_error(), 0x1E00007Du);

  const auto state = Serialize(&a.ctx);
  // SEQUENCE { 1, 23, OCTET STRING { SEQUENCE { 1, 2, mask, FALSE } } }
  EXPECT_EQ(Hex(state).substr(0, 16), "301d020101020117");
  Aead fresh(EVP_aead_aes_128_gcm_tls13(), key);
  ASSERT_TRUE(fresh.ok);
  // This context has not sealed anything, so accepting 2 and refusing 1 below shows that both the
  // counter and the mask came from the restored state.
  ASSERT_TRUE(Deserialize(&fresh.ctx, state));
  EXPECT_EQ(SealWithNonce(&fresh.ctx, nonce_for(2).data()), 19u);
  EXPECT_EQ(SealWithNonce(&fresh.ctx, nonce_for(1).data()), 0u);
  EXPECT_EQ(ERR_get_error(), 0x1E00007Du);

  // A cut state is refused and keeps the counter: sequence 2 is still used up.
  const auto advanced = Serialize(&fresh.ctx);
  // Tries each shorter prefix down to a single byte. The error code is not checked here, as the
  // cut falls in a different element from one length to the next.
  for (size_t cut = 1; cut < state.size(); cut++) {
    std::vector<uint8_t> bad(state.begin(), state.end() - cut);
    EXPECT_FALSE(Deserialize(&fresh.ctx, bad)) << cut;
  }
  {
    // Inner state cut after the counter: the outer frame is well formed.
    CBB cbb, seq, oct, inner;
    ASSERT_TRUE(CBB_init(&cbb, 32));
    ASSERT_TRUE(CBB_add_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE));
    ASSERT_TRUE(CBB_add_asn1_uint64(&seq, 1));
    ASSERT_TRUE(CBB_add_asn1_uint64(&seq, 23));
    ASSERT_TRUE(CBB_add_asn1(&seq, &oct, CBS_ASN1_OCTETSTRING));
    ASSERT_TRUE(CBB_add_asn1(&oct, &inner, CBS_ASN1_SEQUENCE));
    ASSERT_TRUE(CBB_add_asn1_uint64(&inner, 1));
    // If the parser stored the counter before it had read the rest, the context would fall back to
    // 0 and accept used nonces again. The comparison with the earlier snapshot below would show
    // that.
    ASSERT_TRUE(CBB_add_asn1_uint64(&inner, 0));  // a counter of 0 ...
    // The lengths of the nested elements are filled in by the flush, so it must come before the
    // bytes are read through the outer CBB.
    ASSERT_TRUE(CBB_flush(&cbb));                  // ... and nothing after it
    std::vector<uint8_t> cut(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
    CBB_cleanup(&cbb);
    EXPECT_FALSE(Deserialize(&fresh.ctx, cut));
    EXPECT_EQ(ERR_get_error(), 0x1E00008Du);
  }
  EXPECT_EQ(Serialize(&fresh.ctx), advanced);
  EXPECT_EQ(SealWithNonce(&fresh.ctx, nonce_for(2).data()), 0u);
  EXPECT_EQ(SealWithNonce(&fresh.ctx, nonce_for(3).data()), 19u);

  // Wrong version or identifier in the outer frame.
  auto v2 = state;
  // Byte 4 is the version value: the state starts 30 1d 02 01 01, a sequence header and then an
  // integer of one byte.
  v2[4] = 2;
  EXPECT_FALSE(Deserialize(&fresh.ctx, v2));
  EXPECT_EQ(ERR_get_error(), 0x1E00008Fu);
  Aead other(EVP_aead_aes_256_gcm_tls13(), kryptal_test::RandomBytes(32, 1));
  // The state carries the identifier of the 128-bit AEAD, 23, so a context for another AEAD turns
  // it down.
  EXPECT_FALSE(Deserialize(&other.ctx, state));
  EXPECT_EQ(ERR_get_error(), 0x1E000090u);
}

TEST(AeadTest, PlainStateSerialisesEmpty) {
  auto key = kryptal_test::RandomBytes(16, 2);
  Aead a(EVP_aead_aes_128_gcm(), key);
  ASSERT_TRUE(a.ok);
  const auto state = Serialize(&a.ctx);
  // A sequence of 8 bytes: version 1, identifier 16 (hex 10) and an empty octet string, as this
  // AEAD keeps no counter.
  EXPECT_EQ(Hex(state), "30080201010201100400");
  Aead same(EVP_aead_aes_128_gcm(), key);
  EXPECT_TRUE(Deserialize(&same.ctx, state));
  Aead big(EVP_aead_aes_256_gcm(), kryptal_test::RandomBytes(32, 2));
  EXPECT_FALSE(Deserialize(&big.ctx, state));
  EXPECT_EQ(ERR_get_error(), 0x1E000090u);
  // Non-empty state for an AEAD without any.
  EXPECT_FALSE(Deserialize(&same.ctx, FromHex("300902010102011004010a")));
  // An octet string header that promises 8 bytes with none following, where the outer sequence
  // should be.
  EXPECT_FALSE(Deserialize(&same.ctx, FromHex("0408")));
  EXPECT_EQ(ERR_get_error(), 0x1E00008Du);
  // An empty context serialises nothing, silently.
  EVP_AEAD_CTX empty;
  EVP_AEAD_CTX_zero(&empty);
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 8));
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_serialize_state(&empty, &cbb));
  // Failure is reported by the return value alone, so a caller cannot count on finding a reason in
  // the error queue.
  EXPECT_EQ(ERR_get_error(), 0u);
  CBB_cleanup(&cbb);
}

}  // namespace
