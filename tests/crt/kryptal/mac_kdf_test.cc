// CMAC, HKDF, the TLS key derivations, PBKDF2, KBKDF, SSKDF and SSHKDF: published vectors,
// python3's hashlib/hmac and `cryptography`, and the `openssl mac`/`openssl kdf` commands.

#include <openssl/cmac.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hkdf.h>
#include <openssl/kdf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aes_util.h"
#include "fipsmodule/tls/internal.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace mac_kdf_test {

namespace {

using kryptal_test::Bytes;
using kryptal_test::FromHex;
using kryptal_test::Hex;

// Runs each MAC and key derivation and compares the bytes with published vectors, python3 or the
// openssl command. Most oracle tests follow one path: build random cases, write each as a line of
// hex or a command, run the whole batch in one process, check that one answer came back per case,
// then compare by index. Order therefore matters, and the case list and the input text must grow
// together. Other tests cover limits and refusals: which lengths are accepted, which error code is
// queued and what happens to the output buffer. Expected values are worked out from the same cases
// at run time, so no stored answer depends on the random draw.
std::vector<uint8_t> Range(int from, int to) {
  std::vector<uint8_t> v;
  for (int i = from; i <= to; i++) v.push_back(static_cast<uint8_t>(i));
  return v;
}

// Runs each command line (built only from fixed text and hex strings) through the shell in
// one script and returns its output line by line, colons removed and in lower case.
std::vector<std::string> RunOpenssl(const std::vector<std::string> &commands) {
  auto dir = kryptal_test::TempDir("openssl_kdf");
  auto script = dir / "run.sh";
  {
    // The inner scope closes the stream, which flushes the script to disk before the shell reads
    // it.
    std::ofstream f(script);
    // A failing command adds a FAILED line and the script goes on, so the fault appears as a wrong
    // line or a wrong line count in the caller, not in the script's exit status.
    for (const auto &c : commands) f << c << " 2>&1 || echo FAILED\n";
  }
  int status = 0;
  std::string out = kryptal_test::RunCommand("/bin/sh '" + script.string() + "'", &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines are dropped so that each successful command counts as one entry.
    if (line.empty()) continue;
    std::string clean;
    for (char ch : line) {
      // Turns output such as 0A:1B into 0a1b, the form that Hex gives.
      if (ch != ':' && !std::isspace(static_cast<unsigned char>(ch))) {
        clean.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
      }
    }
    lines.push_back(clean);
  }
  return lines;
}

// The script reads one case per input line and prints one line for each, so callers can match
// answers by index after checking the count.
std::vector<std::string> RunPythonLines(const std::string &script, const std::string &input) {
  int status = 0;
  std::string out = kryptal_test::RunPython(script, input, &status);
  // The output carries the python error text; it is cut to 2,000 characters to keep the report
  // short.
  EXPECT_EQ(status, 0) << out.substr(0, 2000);
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The python scripts split each line on blanks, so an empty field would vanish and shift those
// after it. The dash keeps its place.
std::string HexOrDash(const std::vector<uint8_t> &v) { return v.empty() ? "-" : Hex(v); }

// ---- CMAC ----

const uint8_t kRfc4493Key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

TEST(CmacTest, Rfc4493Examples) {
  const auto msg = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc119"
      "1a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const struct {
    // Each case takes this many bytes from the start of the same message: none, one full block,
    // two and a half blocks, and four full blocks. CMAC treats a full last block and a partial one
    // differently.
    size_t len;
    const char *tag;
  } kCases[] = {
      {0, "bb1d6929e95937287fa37d129b756746"},
      {16, "070a16b46b4d4144f79bdd9dd04a287c"},
      {40, "dfa66747de9ae63030ca32611497c827"},
      {64, "51f0bebf7e3b9d92fc49741779363cfe"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.len);
    uint8_t out[16];
    ASSERT_TRUE(AES_CMAC(out, kRfc4493Key, 16, msg.data(), c.len));
    EXPECT_EQ(Hex(out, 16), c.tag);
    // Init, Update, Final: whole and byte by byte (a full block is held back).
    CMAC_CTX *ctx = CMAC_CTX_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(CMAC_Init(ctx, kRfc4493Key, 16, EVP_aes_128_cbc(), nullptr));
    ASSERT_TRUE(CMAC_Update(ctx, msg.data(), c.len));
    size_t len = 0;
    // A null output only asks for the tag length and leaves the computation open, so the next call
    // still gives the right tag.
    ASSERT_TRUE(CMAC_Final(ctx, nullptr, &len));
    EXPECT_EQ(len, 16u);
    ASSERT_TRUE(CMAC_Final(ctx, out, &len));
    EXPECT_EQ(Hex(out, 16), c.tag);
    // Reset keeps the key and starts a new message, so no second CMAC_Init is needed.
    ASSERT_TRUE(CMAC_Reset(ctx));
    for (size_t i = 0; i < c.len; i++) ASSERT_TRUE(CMAC_Update(ctx, msg.data() + i, 1));
    ASSERT_TRUE(CMAC_Final(ctx, out, &len));
    EXPECT_EQ(Hex(out, 16), c.tag);
    // A copy taken mid-message finishes like the original.
    if (c.len > 20) {
      ASSERT_TRUE(CMAC_Reset(ctx));
      // 20 bytes are one block plus 4, so the copy must carry over both the chaining value and the
      // buffered bytes.
      ASSERT_TRUE(CMAC_Update(ctx, msg.data(), 20));
      CMAC_CTX *copy = CMAC_CTX_new();
      ASSERT_TRUE(CMAC_CTX_copy(copy, ctx));
      ASSERT_TRUE(CMAC_Update(copy, msg.data() + 20, c.len - 20));
      ASSERT_TRUE(CMAC_Final(copy, out, &len));
      EXPECT_EQ(Hex(out, 16), c.tag);
      CMAC_CTX_free(copy);
    }
    CMAC_CTX_free(ctx);
  }
  // Freeing null must do nothing.
  CMAC_CTX_free(nullptr);
}

TEST(CmacTest, RefusalsLeaveOutputAndQueueAlone) {
  uint8_t out[16];
  std::memset(out, 0xAB, sizeof(out));
  uint8_t key[32] = {0};
  ERR_clear_error();
  // A 24-byte key is refused: the one-shot call takes 16 or 32 bytes. The key buffer also serves
  // as the message.
  EXPECT_FALSE(AES_CMAC(out, key, 24, key, 5));
  for (uint8_t b : out) EXPECT_EQ(b, 0xAB);

  CMAC_CTX *ctx = CMAC_CTX_new();
  // A key length other than the descriptor's: 0, nothing queued.
  EXPECT_FALSE(CMAC_Init(ctx, key, 32, EVP_aes_128_cbc(), nullptr));
  // The queue was cleared before the one-shot refusal, so this covers that refusal as well as the
  // one just above.
  EXPECT_EQ(ERR_get_error(), 0u);
  // Not CBC: its tag would not be CMAC.
  EXPECT_FALSE(CMAC_Init(ctx, key, 16, EVP_aes_128_ecb(), nullptr));
  EXPECT_FALSE(CMAC_Init(ctx, key, 16, EVP_aes_128_ctr(), nullptr));
  EXPECT_FALSE(CMAC_Init(ctx, key, 16, nullptr, nullptr));
  // Never keyed: Update and Final fail cleanly.
  EXPECT_FALSE(CMAC_Update(ctx, key, 4));
  // ERR_get_error removes the entry it returns, so each refusal below is checked against its own
  // code.
  EXPECT_EQ(ERR_get_error(), 0x1E000072u);
  size_t len = 99;
  EXPECT_FALSE(CMAC_Final(ctx, out, &len));
  EXPECT_EQ(ERR_get_error(), 0x1E000072u);
  EXPECT_FALSE(CMAC_Reset(ctx));
  EXPECT_EQ(ERR_get_error(), 0x1E000072u);
  CMAC_CTX *copy = CMAC_CTX_new();
  // A context that was never keyed cannot be copied, and the error differs from the one for using
  // it.
  EXPECT_FALSE(CMAC_CTX_copy(copy, ctx));
  EXPECT_EQ(ERR_get_error(), 0x1E00006Cu);
  CMAC_CTX_free(copy);
  CMAC_CTX_free(ctx);
}

// Random 16- and 32-byte keys and messages of 0-300 bytes: `cryptography`'s CMAC for all,
// `openssl mac ... CMAC` for a sample.
TEST(CmacTest, MatchesCryptographyAndOpenssl) {
  std::mt19937 rng(108);
  std::string input;
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> cases;
  // Goes through each length up to 69, which covers the first four block edges from both sides,
  // then steps by 7 up to 294.
  for (size_t len = 0; len <= 300; len += (len < 70 ? 1 : 7)) {
    // Odd lengths get a 32-byte key and even lengths a 16-byte key.
    auto key = kryptal_test::RandomBytes(len % 2 ? 32 : 16, rng());
    auto msg = kryptal_test::RandomBytes(len, rng());
    input += Hex(key) + " " + HexOrDash(msg) + "\n";
    cases.emplace_back(key, msg);
  }
  auto expect = RunPythonLines(R"(
import sys
from cryptography.hazmat.primitives.cmac import CMAC
from cryptography.hazmat.primitives.ciphers import algorithms
for line in sys.stdin:
    k, m = line.split()
    c = CMAC(algorithms.AES(bytes.fromhex(k)))
    c.update(b'' if m == '-' else bytes.fromhex(m))
    print(c.finalize().hex())
)",
                               input);
  // An ASSERT, because the loop below indexes expect by case number.
  ASSERT_EQ(expect.size(), cases.size());
  std::vector<std::string> commands;
  std::vector<size_t> sampled;
  auto dir = kryptal_test::TempDir("cmac_in");
  for (size_t i = 0; i < cases.size(); i++) {
    const auto &[key, msg] = cases[i];
    uint8_t out[16];
    ASSERT_TRUE(AES_CMAC(out, key.data(), key.size(), msg.data(), msg.size()));
    EXPECT_EQ(Hex(out, 16), expect[i]) << msg.size();
    // Takes 12 of the 103 cases, since each one starts an openssl process. Nine is odd, so the
    // sample switches between the two key sizes.
    if (i % 9 == 0) {
      auto file = dir / std::to_string(i);
      kryptal_test::WriteFile(file, msg);
      commands.push_back(std::string("openssl mac -cipher AES-") +
                         (key.size() == 32 ? "256" : "128") + "-CBC -macopt hexkey:" +
                         Hex(key) + " -in '" + file.string() + "' CMAC");
      // Remembers which case each command came from, as the answers are numbered by sample and not
      // by case.
      sampled.push_back(i);
    }
  }
  auto got = RunOpenssl(commands);
  ASSERT_EQ(got.size(), sampled.size());
  for (size_t j = 0; j < sampled.size(); j++) EXPECT_EQ(got[j], expect[sampled[j]]);
}

// ---- HKDF and TLS ----

struct HkdfCase {
  const EVP_MD *(*md)();
  // An empty salt or info stands for one that was not given.
  std::vector<uint8_t> ikm, salt, info;
  size_t len;
};

// The order is that of the RFC's cases 1 to 7, and the table of published values is indexed by it.
// Range includes both ends, so Range(0, 0x4f) is 80 bytes.
std::vector<HkdfCase> Rfc5869Cases() {
  return {
      {EVP_sha256, std::vector<uint8_t>(22, 0x0b), Range(0, 12), Range(0xf0, 0xf9), 42},
      {EVP_sha256, Range(0, 0x4f), Range(0x60, 0xaf), Range(0xb0, 0xff), 82},
      {EVP_sha256, std::vector<uint8_t>(22, 0x0b), {}, {}, 42},
      {EVP_sha1, std::vector<uint8_t>(11, 0x0b), Range(0, 12), Range(0xf0, 0xf9), 42},
      {EVP_sha1, Range(0, 0x4f), Range(0x60, 0xaf), Range(0xb0, 0xff), 82},
      {EVP_sha1, std::vector<uint8_t>(22, 0x0b), {}, {}, 42},
      {EVP_sha1, std::vector<uint8_t>(22, 0x0c), {}, {}, 42},  // salt not given
  };
}

// The names serve both as python hash names and as openssl digest options. Any digest other than
// these four is reported as md5-sha1, so a new one needs its own case.
const char *MdName(const EVP_MD *md) {
  switch (EVP_MD_type(md)) {
    case NID_sha1:
      return "sha1";
    case NID_sha256:
      return "sha256";
    case NID_sha384:
      return "sha384";
    case NID_sha512:
      return "sha512";
    default:
      return "md5-sha1";
  }
}

// Every RFC 5869 case through HKDF_extract + HKDF_expand and HKDF, against the published
// PRK and OKM of cases 1, 3 and 4 and `cryptography`'s HKDF for all seven.
TEST(HkdfTest, Rfc5869Cases) {
  auto cases = Rfc5869Cases();
  std::string input;
  for (const auto &c : cases) {
    input += std::string(MdName(c.md())) + " " + Hex(c.ikm) + " " + HexOrDash(c.salt) + " " +
             HexOrDash(c.info) + " " + std::to_string(c.len) + "\n";
  }
  // The script derives the PRK itself with hmac, replacing an empty salt by as many zero bytes as
  // the digest is long, because the HKDF class returns only the final output.
  auto expect = RunPythonLines(R"(
import sys, hmac
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes
for line in sys.stdin:
    h, ikm, salt, info, n = line.split()
    f = lambda x: b'' if x == '-' else bytes.fromhex(x)
    alg = {'sha1': hashes.SHA1(), 'sha256': hashes.SHA256()}[h]
    prk = hmac.new(f(salt) or b'\0' * alg.digest_size, f(ikm), h).hexdigest()
    print(prk, HKDF(alg, int(n), f(salt) or None, f(info)).derive(f(ikm)).hex())
)",
                               input);
  ASSERT_EQ(expect.size(), cases.size());
  // Holds cases 1 to 4 by index; the pair of empty strings keeps the place of case 2, which the
  // loop passes over.
  const std::pair<std::string, std::string> kPublished[] = {
      {"077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"", ""},
      {"19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {"9b6c18c432a7bf8f0e71c8eb88f4b30baa2ba243",
       "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE("case " + std::to_string(i + 1));
    const auto &c = cases[i];
    // 64 bytes hold the largest digest output, that of SHA-512.
    uint8_t prk[64];
    size_t prk_len = 0;
    ASSERT_TRUE(HKDF_extract(prk, &prk_len, c.md(), c.ikm.data(), c.ikm.size(), c.salt.data(),
                             c.salt.size()));
    std::vector<uint8_t> okm(c.len), okm2(c.len);
    ASSERT_TRUE(HKDF_expand(okm.data(), c.len, c.md(), prk, prk_len, c.info.data(),
                            c.info.size()));
    ASSERT_TRUE(HKDF(okm2.data(), c.len, c.md(), c.ikm.data(), c.ikm.size(), c.salt.data(),
                     c.salt.size(), c.info.data(), c.info.size()));
    // Extract followed by expand must equal the one-shot call.
    EXPECT_EQ(okm, okm2);
    EXPECT_EQ(Hex(prk, prk_len) + " " + Hex(okm), expect[i]);
    // The index test comes first so that cases 5 to 7 never reach past the four-entry table.
    if (i < 4 && !kPublished[i].first.empty()) {
      EXPECT_EQ(Hex(prk, prk_len), kPublished[i].first);
      EXPECT_EQ(Hex(okm), kPublished[i].second);
    }
  }
}

// Random SHA-1/256/384/512 derivations against `cryptography` and `openssl kdf ... HKDF`.
TEST(HkdfTest, RandomDerivationsMatchOracles) {
  const EVP_MD *mds[] = {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512()};
  std::mt19937 rng(5869);
  struct Case {
    const EVP_MD *md;
    std::vector<uint8_t> ikm, salt, info;
    size_t len;
  };
  std::vector<Case> cases;
  std::string input;
  std::vector<std::string> commands;
  for (int i = 0; i < 40; i++) {
    // The digest follows i, so each gets ten cases. About one salt in three is empty, to exercise
    // the default salt, and up to 400 output bytes means as many as 20 blocks with SHA-1.
    Case c{mds[i % 4], kryptal_test::RandomBytes(1 + rng() % 80, rng()),
           kryptal_test::RandomBytes(rng() % 3 == 0 ? 0 : rng() % 100, rng()),
           kryptal_test::RandomBytes(rng() % 60, rng()), 1 + rng() % 400};
    input += std::string(MdName(c.md)) + " " + Hex(c.ikm) + " " + HexOrDash(c.salt) + " " +
             HexOrDash(c.info) + " " + std::to_string(c.len) + "\n";
    std::string cmd = "openssl kdf -keylen " + std::to_string(c.len) + " -kdfopt digest:" +
                      MdName(c.md) + " -kdfopt hexkey:" + Hex(c.ikm);
    // An empty salt or info is left off the command line, which openssl treats like the empty
    // value passed to HKDF below.
    if (!c.salt.empty()) cmd += " -kdfopt hexsalt:" + Hex(c.salt);
    if (!c.info.empty()) cmd += " -kdfopt hexinfo:" + Hex(c.info);
    commands.push_back(cmd + " HKDF");
    cases.push_back(c);
  }
  auto expect = RunPythonLines(R"(
import sys
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes
algs = {'sha1': hashes.SHA1(), 'sha256': hashes.SHA256(), 'sha384': hashes.SHA384(),
        'sha512': hashes.SHA512()}
for line in sys.stdin:
    h, ikm, salt, info, n = line.split()
    f = lambda x: b'' if x == '-' else bytes.fromhex(x)
    print(HKDF(algs[h], int(n), f(salt) or None, f(info)).derive(f(ikm)).hex())
)",
                               input);
  auto from_openssl = RunOpenssl(commands);
  // Both counts are checked before any indexing, since the two oracles are run separately.
  ASSERT_EQ(expect.size(), cases.size());
  ASSERT_EQ(from_openssl.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const auto &c = cases[i];
    std::vector<uint8_t> out(c.len);
    ASSERT_TRUE(HKDF(out.data(), c.len, c.md, c.ikm.data(), c.ikm.size(), c.salt.data(),
                     c.salt.size(), c.info.data(), c.info.size()));
    EXPECT_EQ(Hex(out), expect[i]) << i;
    EXPECT_EQ(Hex(out), from_openssl[i]) << i;
  }
}

TEST(HkdfTest, LimitsAndRefusals) {
  const uint8_t prk[32] = {1, 2, 3};
  struct {
    const EVP_MD *md;
    size_t l;
  } digests[] = {{EVP_sha256(), 32}, {EVP_sha384(), 48}, {EVP_sha512(), 64}};
  for (const auto &d : digests) {
    // HKDF numbers its blocks with one byte, so 255 blocks is the limit: with SHA-256, 8,160 bytes
    // are allowed and 8,161 are refused.
    std::vector<uint8_t> out(255 * d.l + 1, 0x77);
    EXPECT_TRUE(HKDF_expand(out.data(), 255 * d.l, d.md, prk, sizeof(prk), nullptr, 0));
    // The successful call overwrote the fill, so it is put back before checking that the refusal
    // writes nothing.
    std::fill(out.begin(), out.end(), 0x77);
    ERR_clear_error();
    EXPECT_FALSE(HKDF_expand(out.data(), out.size(), d.md, prk, sizeof(prk), nullptr, 0));
    EXPECT_EQ(ERR_get_error(), 0x1F000064u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x77; }));
  }
  uint8_t out[64];
  std::memset(out, 0x77, sizeof(out));
  // Zero output bytes is a success that writes nothing, not an error.
  EXPECT_TRUE(HKDF_expand(out, 0, EVP_sha256(), prk, sizeof(prk), nullptr, 0));
  EXPECT_EQ(out[0], 0x77);

  // Extendable output: reason 101, which has no name.
  size_t len;
  ERR_clear_error();
  EXPECT_FALSE(HKDF(out, 32, EVP_shake256(), prk, 32, nullptr, 0, nullptr, 0));
  const uint32_t err = ERR_get_error();
  EXPECT_EQ(err, 0x1F000065u);
  char buf[160];
  ERR_error_string_n(err, buf, sizeof(buf));
  // The low part of the code is 0x65, which is 101. With no text registered for it, the message
  // falls back to the bare number.
  EXPECT_STREQ(buf, "error:1f000065:HKDF functions:OPENSSL_internal:reason(101)");
  EXPECT_FALSE(HKDF_extract(out, &len, EVP_shake256(), prk, 32, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1F000065u);
  EXPECT_FALSE(HKDF_expand(out, 32, EVP_shake128(), prk, 32, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1F000065u);

  // The null digest has output size 0: refused before any division, output untouched.
  std::memset(out, 0x77, sizeof(out));
  // Dividing the output length by a digest size of 0 to count blocks would trap, so the refusal
  // must come before that.
  EXPECT_FALSE(HKDF_expand(out, 32, EVP_md_null(), prk, 32, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x1F00001Cu);
  EXPECT_EQ(out[0], 0x77);
  EXPECT_EQ(out[31], 0x77);
}

// CRYPTO_tls1_prf against `openssl kdf ... TLS1-PRF`, whose seed is label || seed1 || seed2.
TEST(TlsKdfTest, Tls1PrfMatchesOpenssl) {
  std::mt19937 rng(2246);
  struct Case {
    const EVP_MD *md;
    std::vector<uint8_t> secret, seed1, seed2;
    std::string label;
    size_t len;
  };
  std::vector<Case> cases;
  std::vector<std::string> commands;
  const EVP_MD *mds[] = {EVP_sha256(), EVP_sha384(), EVP_md5_sha1()};
  for (int i = 0; i < 18; i++) {
    // Every third case uses MD5-SHA1, and cases 2, 5 and 8 give it a 47-byte secret. That PRF
    // splits the secret in two, and with an odd length each half is 24 bytes and shares the middle
    // one.
    Case c{mds[i % 3],
           kryptal_test::RandomBytes(i % 3 == 2 && i < 9 ? 47 : 1 + rng() % 64, rng()),
           kryptal_test::RandomBytes(32, rng()), kryptal_test::RandomBytes(rng() % 33, rng()),
           i % 2 ? "key expansion" : "master secret", 1 + rng() % 200};
    auto seed = Bytes(c.label);
    // openssl takes a single seed, so the parts are joined in the order in which the library
    // hashes them: label, seed1, seed2.
    seed.insert(seed.end(), c.seed1.begin(), c.seed1.end());
    seed.insert(seed.end(), c.seed2.begin(), c.seed2.end());
    commands.push_back("openssl kdf -keylen " + std::to_string(c.len) + " -kdfopt digest:" +
                       (c.md == EVP_md5_sha1() ? "MD5-SHA1" : MdName(c.md)) +
                       " -kdfopt hexsecret:" + Hex(c.secret) + " -kdfopt hexseed:" + Hex(seed) +
                       " TLS1-PRF");
    cases.push_back(c);
  }
  auto expect = RunOpenssl(commands);
  ASSERT_EQ(expect.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const auto &c = cases[i];
    // The 0x55 fill shows that the result does not depend on what the buffer held before.
    std::vector<uint8_t> out(c.len, 0x55);
    ASSERT_TRUE(CRYPTO_tls1_prf(c.md, out.data(), c.len, c.secret.data(), c.secret.size(),
                                c.label.data(), c.label.size(), c.seed1.data(), c.seed1.size(),
                                c.seed2.data(), c.seed2.size()));
    EXPECT_EQ(Hex(out), expect[i]) << i << " secret " << c.secret.size();
  }
  uint8_t untouched = 0x55;
  // With no output asked for, a null secret and null seeds are accepted and the byte is left
  // alone.
  EXPECT_TRUE(CRYPTO_tls1_prf(EVP_sha256(), &untouched, 0, nullptr, 0, "", 0, nullptr, 0,
                              nullptr, 0));
  EXPECT_EQ(untouched, 0x55);
}

TEST(TlsKdfTest, Tls13ExpandLabel) {
  const auto secret = kryptal_test::RandomBytes(32, 8446);
  uint8_t out[32], expect[32];
  ASSERT_TRUE(CRYPTO_tls13_hkdf_expand_label(out, 32, EVP_sha256(), secret.data(), 32,
                                             reinterpret_cast<const uint8_t *>("key"), 3,
                                             nullptr, 0));
  // The encoded label, taken apart: 0020 is the output length 32, 09 the length of the full label,
  // then the bytes of "tls13 " and "key", and 00 for an empty context.
  const auto info = FromHex("002009746c733133206b657900");
  ASSERT_TRUE(HKDF_expand(expect, 32, EVP_sha256(), secret.data(), 32, info.data(),
                          info.size()));
  EXPECT_EQ(Hex(out, 32), Hex(expect, 32));

  // Label and context each have a one-byte length, and the 6-byte "tls13 " prefix counts towards
  // the label. So 6 + 249 = 255 fits and 250 does not; a context of 255 bytes fits and 256 does
  // not.
  std::vector<uint8_t> label(250, 'a'), hash(256, 'h');
  EXPECT_TRUE(CRYPTO_tls13_hkdf_expand_label(out, 32, EVP_sha256(), secret.data(), 32,
                                             label.data(), 249, hash.data(), 255));
  ERR_clear_error();
  EXPECT_FALSE(CRYPTO_tls13_hkdf_expand_label(out, 32, EVP_sha256(), secret.data(), 32,
                                              label.data(), 250, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x0E000045u);
  EXPECT_FALSE(CRYPTO_tls13_hkdf_expand_label(out, 32, EVP_sha256(), secret.data(), 32,
                                              label.data(), 3, hash.data(), 256));
  EXPECT_EQ(ERR_get_error(), 0x0E000045u);
  // The output length field has two bytes, so 65,536 is one too many. The buffer holds only 32
  // bytes, so the refusal must come before any write.
  EXPECT_FALSE(CRYPTO_tls13_hkdf_expand_label(out, 65536, EVP_sha256(), secret.data(), 32,
                                              label.data(), 3, nullptr, 0));
  EXPECT_EQ(ERR_get_error(), 0x0E000045u);
}

// ---- PBKDF2, KBKDF, SSKDF, SSHKDF ----

TEST(PbkdfTest, MatchesHashlib) {
  uint8_t out[20];
  ASSERT_TRUE(PKCS5_PBKDF2_HMAC_SHA1("password", 8, Bytes("salt").data(), 4, 1, 20, out));
  EXPECT_EQ(Hex(out, 20), "0c60c80f961f0e71f3a9b524af6012062fe037a6");
  // The same inputs with 4,096 iterations, which shows that the count is really applied.
  ASSERT_TRUE(PKCS5_PBKDF2_HMAC_SHA1("password", 8, Bytes("salt").data(), 4, 4096, 20, out));
  EXPECT_EQ(Hex(out, 20), "4b007901b765489abead49d926f721d065a429c1");

  std::mt19937 rng(8018);
  const EVP_MD *mds[] = {EVP_sha1(), EVP_sha256(), EVP_sha512()};
  // Must stay in the same order as mds, since one index selects from both.
  const char *names[] = {"sha1", "sha256", "sha512"};
  struct Case {
    int md;
    std::vector<uint8_t> password, salt;
    uint32_t iterations;
    size_t len;
  };
  std::vector<Case> cases;
  std::string input;
  for (int i = 0; i < 24; i++) {
    // Cases 0 to 2 have an empty password and 3 to 5 an empty salt, so each digest meets both.
    // Cases 7, 15 and 23 use 3,000 iterations, and they too fall on three different digests.
    Case c{i % 3, kryptal_test::RandomBytes(i < 3 ? 0 : rng() % 40, rng()),
           kryptal_test::RandomBytes(i >= 3 && i < 6 ? 0 : rng() % 40, rng()),
           i % 8 == 7 ? 3000u : static_cast<uint32_t>(1 + rng() % 20), 1 + rng() % 150};
    input += std::string(names[c.md]) + " " + HexOrDash(c.password) + " " + HexOrDash(c.salt) +
             " " + std::to_string(c.iterations) + " " + std::to_string(c.len) + "\n";
    cases.push_back(c);
  }
  auto expect = RunPythonLines(R"(
import sys, hashlib
for line in sys.stdin:
    h, p, s, it, n = line.split()
    f = lambda x: b'' if x == '-' else bytes.fromhex(x)
    print(hashlib.pbkdf2_hmac(h, f(p), f(s), int(it), int(n)).hex())
)",
                               input);
  ASSERT_EQ(expect.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const auto &c = cases[i];
    std::vector<uint8_t> key(c.len);
    // Takes the password as char with an explicit length, so zero bytes inside it count.
    ASSERT_TRUE(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(c.password.data()),
                                  c.password.size(), c.salt.data(), c.salt.size(), c.iterations,
                                  mds[c.md], c.len, key.data()));
    EXPECT_EQ(Hex(key), expect[i]) << i;
  }

  // A count of 0 writes the key of count 1 and fails; SHAKE fails at keying.
  uint8_t k0[40], k1[40];
  EXPECT_FALSE(PKCS5_PBKDF2_HMAC("pw", 2, nullptr, 0, 0, EVP_sha256(), 40, k0));
  EXPECT_TRUE(PKCS5_PBKDF2_HMAC("pw", 2, nullptr, 0, 1, EVP_sha256(), 40, k1));
  // The failing call still fills the buffer, so callers must go by the return value and not by
  // whether the output changed.
  EXPECT_EQ(Hex(k0, 40), Hex(k1, 40));
  // A zero-length key is a success, unlike a zero count.
  EXPECT_TRUE(PKCS5_PBKDF2_HMAC("pw", 2, nullptr, 0, 1, EVP_sha256(), 0, k1));
  EXPECT_FALSE(PKCS5_PBKDF2_HMAC("pw", 2, nullptr, 0, 1, EVP_shake128(), 16, k1));
  // Empties the error queue so that entries from these refusals do not reach a later test in the
  // same process.
  ERR_clear_error();
}

TEST(KdfTest, KbkdfSskdfSshkdfMatchOpenssl) {
  std::mt19937 rng(800108);
  const EVP_MD *mds[] = {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512()};
  std::vector<std::string> commands;
  // Grows in step with commands, five entries per round, so 32 rounds make 160 pairs that are
  // compared by index at the end.
  std::vector<std::vector<uint8_t>> ours;
  for (int i = 0; i < 32; i++) {
    const EVP_MD *md = mds[i % 4];
    const std::string digest = std::string(" -kdfopt digest:") + MdName(md);
    auto secret = kryptal_test::RandomBytes(1 + rng() % 64, rng());
    auto info = kryptal_test::RandomBytes(rng() % 50, rng());
    // At least one byte long, because the case without a salt has its own call below.
    auto salt = kryptal_test::RandomBytes(1 + rng() % 80, rng());
    const size_t len = 1 + rng() % 300;
    const std::string keylen = "openssl kdf -keylen " + std::to_string(len);
    // Left out when empty, matching the zero-length info given to the library.
    const std::string info_opt = info.empty() ? "" : " -kdfopt hexinfo:" + Hex(info);
    std::vector<uint8_t> out(len);

    ASSERT_TRUE(KBKDF_ctr_hmac(out.data(), len, md, secret.data(), secret.size(), info.data(),
                               info.size()));
    ours.push_back(out);
    // KBKDF can add a zero separator and the output length to what it hashes. Both are switched
    // off because KBKDF_ctr_hmac uses only the counter and info.
    commands.push_back(keylen + " -kdfopt mac:HMAC" + digest + " -kdfopt hexkey:" +
                       Hex(secret) + info_opt +
                       " -kdfopt use-l:0 -kdfopt use-separator:0 KBKDF");

    ASSERT_TRUE(SSKDF_digest(out.data(), len, md, secret.data(), secret.size(), info.data(),
                             info.size()));
    ours.push_back(out);
    commands.push_back(keylen + digest + " -kdfopt hexsecret:" + Hex(secret) + info_opt +
                       " SSKDF");

    ASSERT_TRUE(SSKDF_hmac(out.data(), len, md, secret.data(), secret.size(), info.data(),
                           info.size(), salt.data(), salt.size()));
    ours.push_back(out);
    commands.push_back(keylen + " -kdfopt mac:HMAC" + digest + " -kdfopt hexsecret:" +
                       Hex(secret) + info_opt + " -kdfopt hexsalt:" + Hex(salt) + " SSKDF");

    // A null salt selects the default one, and openssl does the same when no salt option is given.
    ASSERT_TRUE(SSKDF_hmac(out.data(), len, md, secret.data(), secret.size(), info.data(),
                           info.size(), nullptr, 0));
    ours.push_back(out);
    commands.push_back(keylen + " -kdfopt mac:HMAC" + digest + " -kdfopt hexsecret:" +
                       Hex(secret) + info_opt + " SSKDF");

    // Cycles through the six key types A to F: round 0 gives A, round 7 gives B.
    const char type = static_cast<char>('A' + i % 6);
    // Exchange hash and session id have the length of the digest, as they do in SSH.
    auto xcghash = kryptal_test::RandomBytes(EVP_MD_size(md), rng());
    auto session = kryptal_test::RandomBytes(EVP_MD_size(md), rng());
    ASSERT_TRUE(SSHKDF(md, secret.data(), secret.size(), xcghash.data(), xcghash.size(),
                       session.data(), session.size(), type, out.data(), len));
    ours.push_back(out);
    commands.push_back(keylen + digest + " -kdfopt hexkey:" + Hex(secret) +
                       " -kdfopt hexxcghash:" + Hex(xcghash) + " -kdfopt hexsession_id:" +
                       Hex(session) + " -kdfopt type:" + type + " SSHKDF");
  }
  auto expect = RunOpenssl(commands);
  ASSERT_EQ(expect.size(), ours.size());
  for (size_t i = 0; i < ours.size(); i++) {
    // Prints the command on failure so that the case can be run again by hand.
    EXPECT_EQ(Hex(ours[i]), expect[i]) << commands[i];
  }
}

TEST(KdfTest, ArgumentRulesAndZeroedOutput) {
  const uint8_t secret[16] = {1, 2, 3};
  std::vector<uint8_t> out(100, 0x77);
  // Captures out by reference, so it tests the current contents on each call.
  auto all = [&](uint8_t v) {
    return std::all_of(out.begin(), out.end(), [v](uint8_t b) { return b == v; });
  };
  // KBKDF: one block for h, two for h + 1; empty secret and SHAKE refused, output zeroed.
  uint8_t one[33], two[33];
  ASSERT_TRUE(KBKDF_ctr_hmac(one, 32, EVP_sha256(), secret, 16, nullptr, 0));
  ASSERT_TRUE(KBKDF_ctr_hmac(two, 33, EVP_sha256(), secret, 16, nullptr, 0));
  // Equal first blocks show that the requested length is not mixed into the output.
  EXPECT_EQ(Hex(one, 32), Hex(two, 32));
  // A length of 0 is refused here, where HKDF_expand and PBKDF2 accept it.
  EXPECT_FALSE(KBKDF_ctr_hmac(out.data(), 0, EVP_sha256(), secret, 16, nullptr, 0));
  EXPECT_FALSE(KBKDF_ctr_hmac(out.data(), out.size(), EVP_sha256(), secret, 0, nullptr, 0));
  // A refusal clears the whole output, so a caller that ignores the result is left with zeros and
  // not old bytes.
  EXPECT_TRUE(all(0));
  // Filled again before each refusal; otherwise zeros left by the previous call would satisfy the
  // check.
  out.assign(100, 0x77);
  EXPECT_FALSE(KBKDF_ctr_hmac(out.data(), out.size(), EVP_shake256(), secret, 16, nullptr, 0));
  EXPECT_TRUE(all(0));
  ERR_clear_error();

  // SSKDF: lengths and salts.
  out.assign(100, 0x77);
  EXPECT_FALSE(SSKDF_digest(out.data(), out.size(), EVP_sha256(), secret, 0, nullptr, 0));
  EXPECT_TRUE(all(0));
  EXPECT_FALSE(SSKDF_digest(out.data(), 0, EVP_sha256(), secret, 16, nullptr, 0));
  EXPECT_TRUE(SSKDF_digest(out.data(), 1, EVP_sha256(), secret, 16, nullptr, 0));
  out.assign(100, 0x77);
  EXPECT_FALSE(SSKDF_digest(out.data(), out.size(), EVP_shake128(), secret, 16, nullptr, 0));
  EXPECT_TRUE(all(0));
  std::vector<uint8_t> salt(0x8000, 3);
  // 0x7FFF is the longest salt accepted; one byte more is refused below.
  EXPECT_TRUE(SSKDF_hmac(out.data(), 32, EVP_sha256(), secret, 16, nullptr, 0, salt.data(),
                         0x7FFF));
  // Clears what the refusals above may have queued, since ERR_get_error returns the oldest entry
  // first.
  ERR_clear_error();
  EXPECT_FALSE(SSKDF_hmac(out.data(), 32, EVP_sha256(), secret, 16, nullptr, 0, salt.data(),
                          0x8000));
  EXPECT_EQ(ERR_get_error(), 0x06000045u);

  // SSHKDF: 'A'-'F' only; a short output is a prefix of K1; two blocks are K1 || K2.
  const uint8_t h[32] = {9}, sid[32] = {8};
  uint8_t k[64], prefix[10];
  // The characters just before A and just after F.
  for (char t : {'@', 'G'}) {
    EXPECT_FALSE(SSHKDF(EVP_sha256(), secret, 16, h, 32, sid, 32, t, k, 32)) << t;
  }
  // An empty session id is refused even with a valid type.
  EXPECT_FALSE(SSHKDF(EVP_sha256(), secret, 16, h, 32, sid, 0, 'A', k, 32));
  // 64 bytes are two SHA-256 blocks, so K2 has to be computed as well as K1.
  ASSERT_TRUE(SSHKDF(EVP_sha256(), secret, 16, h, 32, sid, 32, 'C', k, 64));
  ASSERT_TRUE(SSHKDF(EVP_sha256(), secret, 16, h, 32, sid, 32, 'C', prefix, 10));
  EXPECT_EQ(Hex(prefix, 10), Hex(k, 10));
  // Zero bytes to a null output succeeds here, unlike the zero-length KBKDF and SSKDF calls above.
  EXPECT_TRUE(SSHKDF(EVP_sha256(), secret, 16, h, 32, sid, 32, 'C', nullptr, 0));
}

}  // namespace

}  // namespace mac_kdf_test
