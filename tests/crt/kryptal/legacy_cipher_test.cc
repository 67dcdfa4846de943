// The legacy ciphers and key derivation: DES and triple DES, RC2 and RC4, and
// EVP_BytesToKey, against published vectors, python3's cryptography and `openssl enc` with
// its legacy provider.

#include <openssl/cipher.h>
#include <openssl/des.h>
#include <openssl/digest.h>
#include <openssl/rc4.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aes_util.h"
#include "cipher_extra/rc2.h"
#include "des/internal.h"
#include "fipsmodule/cipher/internal.h"

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::RandomBytes;

// Each test computes a result with the library and holds it against a fixed vector, the openssl
// command line or a python3 script, comparing hex strings. CipherAll is the common route for
// cipher descriptors: it keys a fresh context, turns padding off and returns the whole output, so
// a test can encrypt, compare, then feed the result back to decrypt. DES, RC2 and RC4 are also
// driven through their own calls, where chaining values, key schedules and untouched bytes can be
// seen. The oracle tests need openssl and python3 with its cryptography package, and a tool that
// fails makes the test fail.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Goes straight after the cipher name handed to OpensslEnc, hence the leading space. OpenSSL 3
// keeps single DES, RC2 and RC4 in the legacy provider, and naming one provider stops the default
// from loading by itself, so both are named.
const char kLegacy[] = " -provider legacy -provider default";

// The string must decode to at least eight bytes, since eight are copied whatever its length.
DES_cblock Block(const std::string &hex) {
  DES_cblock b;
  auto v = FromHex(hex);
  memcpy(b.bytes, v.data(), 8);
  return b;
}

// Runs a whole message through a descriptor with padding off.
std::vector<uint8_t> CipherAll(const EVP_CIPHER *cipher, const std::vector<uint8_t> &key,
                               const std::vector<uint8_t> &iv, const std::vector<uint8_t> &in,
                               int enc, int rc2_bits = 0) {
  // The checks in this helper are EXPECT and not ASSERT because ASSERT returns with no value and
  // cannot be used in a function that returns a vector.
  Ctx ctx(EVP_CIPHER_CTX_new());
  // The first init fixes only the cipher and the direction. The key has to wait until its length
  // and the RC2 bits are set, because key expansion uses both.
  EXPECT_TRUE(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, enc));
  // Lets a key differ from the descriptor's default length: the RC2 vector with key 88 sets 1 byte
  // where rc2-cbc starts at 16.
  EXPECT_TRUE(EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<unsigned>(key.size())));
  if (rc2_bits != 0) {
    EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_RC2_KEY_BITS, rc2_bits,
                                     nullptr));
  }
  // Direction -1 keeps the one chosen by the first init. An empty iv becomes a null pointer, which
  // is what the ECB and RC4 cases use.
  EXPECT_TRUE(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(),
                                iv.empty() ? nullptr : iv.data(), -1));
  // With padding off the output is as long as the input, so a block cipher's input must be a whole
  // number of blocks or the final call fails.
  EXPECT_TRUE(EVP_CIPHER_CTX_set_padding(ctx.get(), 0));
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, m = 0;
  EXPECT_TRUE(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())));
  EXPECT_TRUE(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m));
  // The update wrote n bytes and the final call m more right behind them; the spare room is cut
  // off.
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// ---- DES ----

TEST(DesTest, KnownAnswerAndInverse) {
  DES_KEY ks;
  DES_cblock key = Block("133457799bbcdff1");
  DES_set_key_unchecked(&key, &ks);
  DES_cblock in = Block("0123456789abcdef"), out, back;
  DES_ecb_encrypt(&in, &out, &ks, DES_ENCRYPT);
  EXPECT_EQ("85e813540f0ab405", Hex(out.bytes, 8));
  DES_ecb_encrypt(&out, &back, &ks, DES_DECRYPT);
  EXPECT_EQ("0123456789abcdef", Hex(back.bytes, 8));

  // Triple DES with three equal keys is single DES; decrypt3 inverts encrypt3.
  DES_ecb3_encrypt(&in, &back, &ks, &ks, &ks, DES_ENCRYPT);
  // E(D(E(x))) with one key is E(x), since the middle decryption undoes the first step. That is
  // what lets EDE hardware or code serve single DES too.
  EXPECT_EQ(Hex(out.bytes, 8), Hex(back.bytes, 8));
  DES_KEY k2, k3;
  DES_cblock b2 = Block("0123456789abcdef"), b3 = Block("fedcba9876543210");
  DES_set_key_unchecked(&b2, &k2);
  DES_set_key_unchecked(&b3, &k3);
  // The word-level pair works in place on two 32-bit halves. Only the round trip is checked, so
  // the order of bytes within a word does not matter here.
  uint32_t words[2] = {0x01234567u, 0x89abcdefu};
  DES_encrypt3(words, &ks, &k2, &k3);
  // Without this check, a pair of functions that did nothing would pass the round trip.
  EXPECT_FALSE(words[0] == 0x01234567u && words[1] == 0x89abcdefu);
  DES_decrypt3(words, &ks, &k2, &k3);
  EXPECT_EQ(0x01234567u, words[0]);
  EXPECT_EQ(0x89abcdefu, words[1]);
}

// The checked setters return 0 for a good key, -1 for wrong parity and -2 for a weak key. For
// example 00 has an even number of one bits, so the all-zero key gives -1, while 01 repeated has
// odd parity in each byte and gets as far as the weak key test.
TEST(DesTest, SetKeyChecksParityAndWeakKeys) {
  struct Case {
    const char *key;
    int result;
  } cases[] = {
      {"0101010101010101", -2}, {"01fe01fe01fe01fe", -2}, {"0000000000000000", -1},
      {"133457799bbcdff1", 0},  {"1f1f1f1f0e0e0e0e", -2}, {"0123456789abcdee", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    DES_cblock key = Block(c.key);
    DES_KEY checked, unchecked;
    // If neither checked call wrote the schedule, the 0xaa fill would remain and the memcmp below
    // would fail.
    memset(&checked, 0xaa, sizeof(checked));
    EXPECT_EQ(c.result, DES_set_key(&key, &checked));
    EXPECT_EQ(c.result, DES_key_sched(&key, &checked));
    DES_set_key_unchecked(&key, &unchecked);
    // Holds for the refused keys as well: a nonzero result is a report, and the schedule is still
    // the one the unchecked setter builds.
    EXPECT_EQ(0, memcmp(&checked, &unchecked, sizeof(DES_KEY)));
  }
}

TEST(DesTest, WeakKeyTableAndParity) {
  // The four weak keys come first, then the twelve semi-weak ones. They are listed with odd parity
  // in each byte.
  const char *weak[16] = {
      "0101010101010101", "fefefefefefefefe", "1f1f1f1f0e0e0e0e", "e0e0e0e0f1f1f1f1",
      "01fe01fe01fe01fe", "fe01fe01fe01fe01", "1fe01fe00ef10ef1", "e01fe01ff10ef10e",
      "01e001e001f101f1", "e001e001f101f101", "1ffe1ffe0efe0efe", "fe1ffe1ffe0efe0e",
      "011f011f010e010e", "1f011f010e010e01", "e0fee0fef1fef1fe", "fee0fee0fef1fef1"};
  for (const char *w : weak) {
    SCOPED_TRACE(w);
    DES_cblock key = Block(w);
    EXPECT_EQ(1, DES_is_weak_key(&key));
    // Flips each of the 64 bits in turn. Bit 0 of a byte is its parity bit, so this also shows
    // that the match is on whole bytes: 0001010101010101 is no longer weak.
    for (int bit = 0; bit < 64; bit++) {
      DES_cblock changed = key;
      changed.bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      ASSERT_EQ(0, DES_is_weak_key(&changed)) << bit;
    }
  }
  // Traced by byte: 00 becomes 01, 03 has two one bits and becomes 02, while 01, fe, 80, 02 and 04
  // already have an odd count and stay.
  DES_cblock p = Block("000103fe80020304");
  DES_set_odd_parity(&p);
  EXPECT_EQ("010102fe80020204", Hex(p.bytes, 8));
  // Every byte now has odd parity.
  for (int b = 0; b < 256; b++) {
    DES_cblock k;
    memset(k.bytes, b, 8);
    DES_set_odd_parity(&k);
    EXPECT_EQ(1, __builtin_popcount(k.bytes[0]) & 1);
    // Parity may be repaired only through the lowest bit; the seven key bits above it must
    // survive.
    EXPECT_EQ(b & 0xfe, k.bytes[0] & 0xfe);
  }
}

TEST(DesTest, CbcPartialBlocksAndChaining) {
  DES_KEY ks;
  DES_cblock key = Block("133457799bbcdff1");
  DES_set_key_unchecked(&key, &ks);
  // Twelve bytes are one block and a half, which forces the partial-block path.
  auto plain = RandomBytes(12, 1);

  // Length 0: nothing written, iv unchanged.
  DES_cblock iv = Block("0011223344556677");
  uint8_t guard[8];
  memset(guard, 0x5a, sizeof(guard));
  DES_ncbc_encrypt(plain.data(), guard, 0, &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ("0011223344556677", Hex(iv.bytes, 8));
  EXPECT_EQ("5a5a5a5a5a5a5a5a", Hex(guard, 8));

  // 12 bytes encrypt to 16, the tail padded with zeros; iv = the second cipher block.
  std::vector<uint8_t> ct(24, 0xee);
  // The iv still holds its starting value because the zero-length call left it alone; that is why
  // it is not set again before this call.
  DES_ncbc_encrypt(plain.data(), ct.data(), 12, &ks, &iv, DES_ENCRYPT);
  EXPECT_EQ(Hex(ct.data() + 8, 8), Hex(iv.bytes, 8));
  // The buffer has 24 bytes, so byte 16 shows that writing stopped at the end of the second block.
  EXPECT_EQ(0xee, ct[16]);
  std::vector<uint8_t> padded = plain;
  // The zero tail is added by hand so that openssl sees the same two whole blocks that the library
  // makes up internally.
  padded.resize(16, 0);
  bool ok = false;
  auto want = kryptal_test::OpensslEnc(std::string("des-cbc") + kLegacy, FromHex("133457799bbcdff1"),
                                       FromHex("0011223344556677"), padded, true, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Hex(want), Hex(ct.data(), 16));

  // Decrypting the 16 bytes with length 12 writes 12; iv = the second cipher block.
  iv = Block("0011223344556677");
  std::vector<uint8_t> back(16, 0xee);
  DES_ncbc_encrypt(ct.data(), back.data(), 12, &ks, &iv, DES_DECRYPT);
  EXPECT_EQ(Hex(plain), Hex(back.data(), 12));
  EXPECT_EQ("eeeeeeee", Hex(back.data() + 12, 4));
  // In both directions the iv ends as the last cipher block, which is the value CBC needs to carry
  // on with a following call.
  EXPECT_EQ(Hex(ct.data() + 8, 8), Hex(iv.bytes, 8));

  // One call or block by block, in place, gives the same; so does two-key EDE as EDE3 with
  // the first key again.
  auto msg = RandomBytes(64, 2);
  DES_KEY k2;
  DES_cblock key2 = Block("fedcba9876543210");
  DES_set_key_unchecked(&key2, &k2);
  // Each run gets its own copy, since the calls overwrite the iv they are given.
  DES_cblock iv1 = Block("0102030405060708"), iv2 = iv1, iv3 = iv1;
  std::vector<uint8_t> one(64), pieces = msg, ede2(64);
  DES_ede3_cbc_encrypt(msg.data(), one.data(), 64, &ks, &k2, &ks, &iv1, DES_ENCRYPT);
  for (size_t i = 0; i < 64; i += 8) {
    // iv2 carries the chain from one 8-byte call to the next; resetting it inside the loop would
    // break the match with the single call.
    DES_ede3_cbc_encrypt(pieces.data() + i, pieces.data() + i, 8, &ks, &k2, &ks, &iv2,
                         DES_ENCRYPT);
  }
  DES_ede2_cbc_encrypt(msg.data(), ede2.data(), 64, &ks, &k2, &iv3, DES_ENCRYPT);
  EXPECT_EQ(Hex(one), Hex(pieces));
  EXPECT_EQ(Hex(one), Hex(ede2));
  EXPECT_EQ(Hex(iv1.bytes, 8), Hex(iv2.bytes, 8));
}

// The six descriptors against `openssl enc -nopad` and python3's cryptography.
TEST(DesTest, DescriptorsMatchOpenssl) {
  struct Case {
    const EVP_CIPHER *(*cipher)();
    const char *name;
    // Both lengths are expected values for the descriptor and also the sizes of the random key and
    // iv. An iv length of 0 makes CipherAll pass a null iv.
    size_t key_len;
    size_t iv_len;
  } cases[] = {
      {EVP_des_ecb, "des-ecb", 8, 0},       {EVP_des_cbc, "des-cbc", 8, 8},
      {EVP_des_ede, "des-ede", 16, 0},      {EVP_des_ede_cbc, "des-ede-cbc", 16, 8},
      {EVP_des_ede3, "des-ede3", 24, 0},    {EVP_des_ede3_cbc, "des-ede3-cbc", 24, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.key_len, EVP_CIPHER_key_length(c.cipher()));
    EXPECT_EQ(c.iv_len, EVP_CIPHER_iv_length(c.cipher()));
    EXPECT_EQ(8u, EVP_CIPHER_block_size(c.cipher()));
    // All three are multiples of 8, as needed with padding off: 1, 8 and 125 blocks.
    for (size_t len : {8u, 64u, 1000u}) {
      auto key = RandomBytes(c.key_len, static_cast<uint32_t>(len + c.key_len));
      auto iv = RandomBytes(c.iv_len, 7);
      auto msg = RandomBytes(len, 9);
      bool ok = false;
      auto want = kryptal_test::OpensslEnc(std::string(c.name) + kLegacy, key, iv, msg, true, &ok);
      ASSERT_TRUE(ok);
      auto got = CipherAll(c.cipher(), key, iv, msg, 1);
      EXPECT_EQ(Hex(want), Hex(got)) << len;
      EXPECT_EQ(Hex(msg), Hex(CipherAll(c.cipher(), key, iv, got, 0))) << len;
    }
  }
  // Compares addresses, so both getters must return the very same descriptor object.
  EXPECT_EQ(EVP_des_ede3(), EVP_des_ede3_ecb());
  EXPECT_EQ(44, EVP_CIPHER_nid(EVP_des_ede3_cbc()));
  EXPECT_EQ(43, EVP_CIPHER_nid(EVP_des_ede_cbc()));

  // python3's TripleDES for the three-key CBC form.
  auto key = RandomBytes(24, 11), iv = RandomBytes(8, 12), msg = RandomBytes(256, 13);
  // Newer releases of cryptography moved TripleDES to the decrepit module, so that import is tried
  // first. The three inputs travel as hex words on standard input.
  std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, modes\n"
      "try:\n"
      "    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES\n"
      "except ImportError:\n"
      "    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES\n"
      "k, iv, m = [bytes.fromhex(x) for x in sys.stdin.read().split()]\n"
      "e = Cipher(TripleDES(k), modes.CBC(iv)).encryptor()\n"
      "print((e.update(m) + e.finalize()).hex())\n";
  int status = 0;
  std::string out = kryptal_test::RunPython(
      script, Hex(key) + " " + Hex(iv) + " " + Hex(msg), &status);
  ASSERT_EQ(0, status) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Deprecation warnings go to the same stream; the hex is the last line.
  out = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
  // The message is 256 bytes, 32 whole blocks, so neither side needs padding.
  EXPECT_EQ(out, Hex(CipherAll(EVP_des_ede3_cbc(), key, iv, msg, 1)));
}

TEST(DesTest, EcbDescriptorLeavesTrailingBytes) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  auto key = RandomBytes(24, 3);
  for (const EVP_CIPHER *cipher : {EVP_des_ecb(), EVP_des_ede3()}) {
    // The context is used again for the second cipher. Single DES takes the first 8 of the 24 key
    // bytes and triple DES takes all of them.
    ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr));
    auto in = RandomBytes(20, 4);
    std::vector<uint8_t> out(20, 0x77);
    // Calls the descriptor's own function, going round the buffering in EVP_CipherUpdate that
    // would otherwise hold back a partial block. Of 20 bytes, 16 are enciphered and the last 4
    // output bytes keep their fill.
    ASSERT_TRUE(cipher->do_cipher(ctx.get(), out.data(), in.data(), 20));
    EXPECT_EQ("77777777", Hex(out.data() + 16, 4));
    EXPECT_NE(Hex(in.data(), 16), Hex(out.data(), 16));
    std::vector<uint8_t> small(7, 0x77);
    // Less than one block is still a success, with nothing written.
    ASSERT_TRUE(cipher->do_cipher(ctx.get(), small.data(), in.data(), 7));
    EXPECT_EQ("77777777777777", Hex(small));
  }
}

// ---- RC2 ----

TEST(Rc2Test, Rfc2268Vectors) {
  struct Case {
    const char *key;
    // Effective key bits, which are separate from the key's length: the 1-byte key 88 is used with
    // 64 bits, and one 16-byte key gives different results at 64 and 128.
    int bits;
    const char *plain;
    const char *cipher;
  } cases[] = {
      {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
      {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
      {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
      {"88", 64, "0000000000000000", "61a8a244adacccf0"},
      {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
      {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
      {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    // The published vectors are for a single block without chaining. CBC with a zero iv gives the
    // same answer, since the first block is XORed with zeros.
    auto got = CipherAll(EVP_rc2_cbc(), FromHex(c.key), std::vector<uint8_t>(8, 0),
                         FromHex(c.plain), 1, c.bits);
    EXPECT_EQ(c.cipher, Hex(got));
    EXPECT_EQ(c.plain, Hex(CipherAll(EVP_rc2_cbc(), FromHex(c.key), std::vector<uint8_t>(8, 0),
                                     got, 0, c.bits)));
  }
}

TEST(Rc2Test, KeyExpansionLimits) {
  auto key = RandomBytes(200, 5);
  RC2_KEY a, b;
  // Out-of-range effective bits act as 1,024.
  RC2_set_key(&a, 16, key.data(), 1024);
  // One value for each way out of range: zero, negative and above 1,024.
  for (int bits : {0, -1, 2000}) {
    RC2_set_key(&b, 16, key.data(), bits);
    EXPECT_EQ(0, memcmp(&a, &b, sizeof(a))) << bits;
  }
  // Keys past 128 bytes are their first 128.
  RC2_set_key(&a, 200, key.data(), 1024);
  RC2_set_key(&b, 128, key.data(), 1024);
  EXPECT_EQ(0, memcmp(&a, &b, sizeof(a)));
  // With 1,024 bits and a 128-byte key only L[0] changes.
  EXPECT_EQ(0, memcmp(a.bytes + 1, key.data() + 1, 127));

  // Command 3 sets the bits; any other unknown command is refused.
  Ctx ctx(EVP_CIPHER_CTX_new());
  // The cipher is set without a key so that the context has RC2 state for the control calls to act
  // on.
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), EVP_rc2_cbc(), nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, EVP_rc2_cbc()->ctrl(ctx.get(), 2, 0, nullptr));
  EXPECT_EQ(1, EVP_rc2_cbc()->ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_RC2_KEY_BITS, 40, nullptr));
}

TEST(Rc2Test, DescriptorsMatchOpenssl) {
  struct Case {
    const EVP_CIPHER *(*cipher)();
    const char *name;
    size_t key_len;
  } cases[] = {{EVP_rc2_cbc, "rc2-cbc", 16}, {EVP_rc2_40_cbc, "rc2-40-cbc", 5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.key_len, EVP_CIPHER_key_length(c.cipher()));
    for (size_t len : {8u, 64u, 1024u}) {
      auto key = RandomBytes(c.key_len, static_cast<uint32_t>(len));
      auto iv = RandomBytes(8, 21);
      auto msg = RandomBytes(len, 22);
      bool ok = false;
      auto want = kryptal_test::OpensslEnc(std::string(c.name) + kLegacy, key, iv, msg, true, &ok);
      ASSERT_TRUE(ok);
      Ctx ctx(EVP_CIPHER_CTX_new());
      // Keyed in one call with no explicit key length or effective bits, so it is the descriptor's
      // own defaults that are compared with openssl.
      ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), c.cipher(), nullptr, key.data(), iv.data()));
      ASSERT_TRUE(EVP_CIPHER_CTX_set_padding(ctx.get(), 0));
      std::vector<uint8_t> got(len);
      int n = 0;
      // No final call is needed: with padding off, whole blocks all come out of the update.
      ASSERT_TRUE(EVP_EncryptUpdate(ctx.get(), got.data(), &n, msg.data(), static_cast<int>(len)));
      EXPECT_EQ(Hex(want), Hex(got)) << len;
    }
  }
}

// ---- RC4 ----

// python3's ARC4 over |msg| with |key|.
std::string PythonRc4(const std::vector<uint8_t> &key, const std::vector<uint8_t> &msg) {
  // The import order is the same as for TripleDES. RC4 has no mode or iv, hence mode=None.
  std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher\n"
      "try:\n"
      "    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4\n"
      "except ImportError:\n"
      "    from cryptography.hazmat.primitives.ciphers.algorithms import ARC4\n"
      "k, m = [bytes.fromhex(x) for x in sys.stdin.read().split()]\n"
      "print(Cipher(ARC4(k), mode=None).encryptor().update(m).hex())\n";
  int status = 0;
  std::string out = kryptal_test::RunPython(script, Hex(key) + " " + Hex(msg), &status);
  EXPECT_EQ(0, status) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Keeps only the last line, since warnings may be printed ahead of the hex on the same stream.
  return out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
}

TEST(Rc4Test, StreamMatchesOraclesAndKeyLimits) {
  {
    // `openssl enc -rc4` takes 16-byte keys.
    auto key = RandomBytes(16, 30);
    // Long enough to run through the 256-entry state several times.
    auto msg = RandomBytes(1500, 32);
    bool ok = false;
    auto want = kryptal_test::OpensslEnc(std::string("rc4") + kLegacy, key, {}, msg, true, &ok);
    ASSERT_TRUE(ok);
    // Comparing inside EXPECT_TRUE keeps 3,000 hex digits out of the failure message.
    EXPECT_TRUE(Hex(want) == Hex(CipherAll(EVP_rc4(), key, {}, msg, 1)));
  }
  for (size_t key_len : {5u, 7u, 16u, 32u}) {  // the lengths python3 takes
    SCOPED_TRACE(key_len);
    auto key = RandomBytes(key_len, 31);
    auto msg = RandomBytes(1500, 32);
    std::string want = PythonRc4(key, msg);
    EXPECT_TRUE(want == Hex(CipherAll(EVP_rc4(), key, {}, msg, 1)));

    // Byte by byte, in place, is the same stream.
    RC4_KEY rc4;
    // The key is set once; the state then advances with each one-byte call, so the pieces join
    // into one stream.
    RC4_set_key(&rc4, static_cast<unsigned>(key_len), key.data());
    std::vector<uint8_t> pieces = msg;
    for (size_t i = 0; i < pieces.size(); i++) {
      RC4(&rc4, 1, &pieces[i], &pieces[i]);
    }
    EXPECT_TRUE(want == Hex(pieces));
  }
  // A 300-byte key is its first 256 bytes.
  auto key = RandomBytes(300, 33);
  RC4_KEY a, b;
  RC4_set_key(&a, 300, key.data());
  RC4_set_key(&b, 256, key.data());
  // Key setup makes 256 steps and takes one key byte in each, so bytes 256 to 299 are never
  // reached.
  EXPECT_EQ(0, memcmp(&a, &b, sizeof(a)));
  // Length 0 reads nothing and leaves the identity state.
  RC4_set_key(&a, 0, nullptr);
  for (uint32_t n = 0; n < 256; n++) {
    ASSERT_EQ(n, a.perm[n]);
  }
  EXPECT_STREQ("rc4(ptr,int)", RC4_options());
  EXPECT_EQ(5, EVP_CIPHER_nid(EVP_rc4()));
  // A block size of 1 marks a stream cipher: any length is accepted and no padding is added.
  EXPECT_EQ(1u, EVP_CIPHER_block_size(EVP_rc4()));
}

// ---- EVP_BytesToKey ----

std::pair<std::string, std::string> OpensslDerive(const char *md, const char *cipher,
                                                  const char *salt, const char *pass) {
  // With -P, openssl prints the key and iv and stops without enciphering. The arguments enter the
  // shell line unquoted, so they must be plain words.
  std::string cmd = std::string("openssl enc -P -md ") + md + " -" + cipher +
                    (salt ? std::string(" -S ") + salt : std::string(" -nosalt")) +
                    " -pass pass:" + pass + " 2>/dev/null";
  int status = 0;
  std::string out = kryptal_test::RunCommand(cmd, &status);
  std::string key, iv;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Both prefixes are four characters long, since openssl puts a blank before the equals sign of
    // the iv; that is why substr(4) fits both.
    if (line.rfind("key=", 0) == 0) key = line.substr(4);
    if (line.rfind("iv =", 0) == 0) iv = line.substr(4);
  }
  for (auto *s : {&key, &iv}) {
    // openssl prints upper-case hex, while Hex gives lower case.
    for (auto &ch : *s) ch = static_cast<char>(tolower(ch));
  }
  return {key, iv};
}

TEST(BytesToKeyTest, MatchesOpenssl) {
  struct Case {
    const char *md;
    const EVP_MD *(*evp_md)();
    const char *cipher;
    const EVP_CIPHER *(*evp_cipher)();
    // Null selects -nosalt on the command line and a null salt in the call.
    const char *salt;
    const char *pass;
  } cases[] = {
      {"md5", EVP_md5, "aes-128-cbc", EVP_aes_128_cbc, "0102030405060708", "hello"},
      {"md5", EVP_md5, "aes-256-cbc", EVP_aes_256_cbc, "a1b2c3d4e5f60718", "pw"},
      {"sha256", EVP_sha256, "aes-128-cbc", EVP_aes_128_cbc, "0000000000000000", "secret"},
      {"sha256", EVP_sha256, "aes-256-cbc", EVP_aes_256_cbc, "ffeeddccbbaa9988", "x"},
      {"md5", EVP_md5, "aes-256-cbc", EVP_aes_256_cbc, nullptr, "nosalt"},
      {"sha256", EVP_sha256, "aes-256-cbc", EVP_aes_256_cbc, nullptr, "nosalt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.md) + " " + c.cipher + " " + (c.salt ? c.salt : "-"));
    auto want = OpensslDerive(c.md, c.cipher, c.salt, c.pass);
    // A failed command prints no key line, so an empty key is how the failure shows.
    ASSERT_FALSE(want.first.empty());
    auto salt = c.salt ? FromHex(c.salt) : std::vector<uint8_t>();
    const EVP_CIPHER *cipher = c.evp_cipher();
    // Key and iv are cut from one run of digest blocks. AES-256-CBC needs 32 + 16 = 48 bytes:
    // three MD5 rounds, or two SHA-256 rounds with the iv taken from the start of the second.
    std::vector<uint8_t> key(EVP_CIPHER_key_length(cipher)), iv(EVP_CIPHER_iv_length(cipher));
    EXPECT_EQ(static_cast<int>(key.size()),
              EVP_BytesToKey(cipher, c.evp_md(), c.salt ? salt.data() : nullptr,
                             reinterpret_cast<const uint8_t *>(c.pass), strlen(c.pass), 1,
                             key.data(), iv.data()));
    EXPECT_EQ(want.first, Hex(key));
    EXPECT_EQ(want.second, Hex(iv));

    // A null key still skips the key's bytes; count 0 is count 1.
    std::vector<uint8_t> iv2(iv.size());
    EVP_BytesToKey(cipher, c.evp_md(), c.salt ? salt.data() : nullptr,
                   reinterpret_cast<const uint8_t *>(c.pass), strlen(c.pass), 0, nullptr,
                   iv2.data());
    // Had the null key not used up its share, iv2 would hold the first bytes of the key instead.
    EXPECT_EQ(Hex(iv), Hex(iv2));
  }
}

TEST(BytesToKeyTest, NullDataCountAndFailures) {
  uint8_t key[32], iv[16];
  memset(key, 0x33, sizeof(key));
  memset(iv, 0x44, sizeof(iv));
  // Null data is a query: the key length is returned, and the fill checked below shows that
  // neither buffer is written.
  EXPECT_EQ(32, EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), nullptr, nullptr, 0, 1, key, iv));
  for (uint8_t b : key) ASSERT_EQ(0x33, b);
  for (uint8_t b : iv) ASSERT_EQ(0x44, b);

  // Count 2 hashes each round's output once more: D1 = MD5(MD5(data)) for a 16-byte key.
  const uint8_t pass[] = {'a', 'b', 'c'};
  uint8_t k1[16], once[16];
  // ECB takes no iv and its 16-byte key is exactly one MD5 output, so the key is D1 and nothing
  // else.
  ASSERT_EQ(16, EVP_BytesToKey(EVP_aes_128_ecb(), EVP_md5(), nullptr, pass, 3, 2, k1, nullptr));
  unsigned n = 0;
  ASSERT_TRUE(EVP_Digest(pass, 3, once, &n, EVP_md5(), nullptr));
  uint8_t twice[16];
  ASSERT_TRUE(EVP_Digest(once, 16, twice, &n, EVP_md5(), nullptr));
  EXPECT_EQ(Hex(twice, 16), Hex(k1, 16));

  // A null salt differs from eight zero bytes.
  const uint8_t zeros[8] = {0};
  uint8_t k2[16];
  EVP_BytesToKey(EVP_aes_128_ecb(), EVP_md5(), zeros, pass, 3, 2, k2, nullptr);
  // A salt is eight bytes added to the hashed data, so abc followed by eight zeros is a different
  // input from abc alone.
  EXPECT_NE(Hex(k1, 16), Hex(k2, 16));

  // A digest that cannot finish, or has no output, fails instead of looping.
  EXPECT_EQ(0, EVP_BytesToKey(EVP_aes_128_cbc(), EVP_shake128(), nullptr, pass, 3, 1, key, iv));
  EXPECT_EQ(0, EVP_BytesToKey(EVP_aes_128_cbc(), EVP_md_null(), nullptr, pass, 3, 1, key, iv));
}

}  // namespace
