// AES-CCM: the Bluetooth and Matter AEADs and the cipher descriptors, against RFC 3610,
// SP 800-38C and python3's cryptography AESCCM; limits, tag checks and the calling order of
// the cipher descriptors.

#include <openssl/aead.h>
#include <openssl/cipher.h>
#include <openssl/err.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aes_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace ccm_test {

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::RandomBytes;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// RFC 3610 packet vector 1.
const char kRfcKey[] = "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf";
const char kRfcNonce[] = "00000003020100a0a1a2a3a4a5";
const char kRfcAd[] = "0001020304050607";
const char kRfcPlain[] = "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e";
const char kRfcSealed[] = "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0";

// Runs the cipher descriptor's calling order; returns ciphertext || tag, or "" on failure.
std::string CipherSeal(const EVP_CIPHER *cipher, const std::vector<uint8_t> &key,
                       const std::vector<uint8_t> &nonce, const std::vector<uint8_t> &ad,
                       const std::vector<uint8_t> &plain, int tag_len) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  if (!EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) ||
      !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_IV_LENGTH,
                           static_cast<int>(nonce.size()), nullptr) ||
      !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_TAG, tag_len, nullptr) ||
      !EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) ||
      !EVP_EncryptUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(plain.size())) ||
      (!ad.empty() &&
       !EVP_EncryptUpdate(ctx.get(), nullptr, &n, ad.data(), static_cast<int>(ad.size())))) {
    return "";
  }
  std::vector<uint8_t> out(plain.size() + 1);
  // An empty message still needs a non-null input: a null one is the finishing call.
  const uint8_t empty = 0;
  if (!EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.empty() ? &empty : plain.data(),
                         static_cast<int>(plain.size())) ||
      n != static_cast<int>(plain.size())) {
    return "";
  }
  int m = 0;
  if (!EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m) || m != 0) {
    return "";
  }
  uint8_t tag[16];
  if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_GET_TAG, tag_len, tag)) {
    return "";
  }
  return Hex(out.data(), plain.size()) + Hex(tag, static_cast<size_t>(tag_len));
}

// Decrypts with the expected tag; returns the plain text, or "fail" with the output checked
// to be all zeros.
std::string CipherOpen(const EVP_CIPHER *cipher, const std::vector<uint8_t> &key,
                       const std::vector<uint8_t> &nonce, const std::vector<uint8_t> &ad,
                       const std::vector<uint8_t> &sealed, int tag_len) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  size_t len = sealed.size() - static_cast<size_t>(tag_len);
  std::vector<uint8_t> tag(sealed.begin() + static_cast<long>(len), sealed.end());
  int n = 0;
  EXPECT_TRUE(EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr));
  EXPECT_TRUE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_IV_LENGTH,
                                  static_cast<int>(nonce.size()), nullptr));
  EXPECT_TRUE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_TAG, tag_len, tag.data()));
  EXPECT_TRUE(EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()));
  EXPECT_TRUE(EVP_DecryptUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(len)));
  if (!ad.empty()) {
    EXPECT_TRUE(
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, ad.data(), static_cast<int>(ad.size())));
  }
  std::vector<uint8_t> out(len + 1, 0x55);
  if (!EVP_DecryptUpdate(ctx.get(), out.data(), &n, sealed.data(), static_cast<int>(len))) {
    // (the sealed text holds at least the tag, so its pointer is never null)
    for (size_t i = 0; i < len; i++) {
      EXPECT_EQ(0, out[i]);
    }
    return "fail";
  }
  return Hex(out.data(), len);
}

TEST(CcmTest, PublishedVectors) {
  // RFC 3610 packet vector 1 through the Bluetooth AEAD with an 8-byte tag.
  EVP_AEAD_CTX aead;
  auto key = FromHex(kRfcKey), nonce = FromHex(kRfcNonce), ad = FromHex(kRfcAd),
       plain = FromHex(kRfcPlain);
  ASSERT_TRUE(EVP_AEAD_CTX_init(&aead, EVP_aead_aes_128_ccm_bluetooth_8(), key.data(), 16,
                                EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr));
  std::vector<uint8_t> sealed(plain.size() + 8);
  size_t out_len = 0;
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&aead, sealed.data(), &out_len, sealed.size(), nonce.data(),
                                nonce.size(), plain.data(), plain.size(), ad.data(), ad.size()));
  EXPECT_EQ(kRfcSealed, Hex(sealed.data(), out_len));
  std::vector<uint8_t> opened(sealed.size());
  ASSERT_TRUE(EVP_AEAD_CTX_open(&aead, opened.data(), &out_len, opened.size(), nonce.data(),
                                nonce.size(), sealed.data(), sealed.size(), ad.data(),
                                ad.size()));
  EXPECT_EQ(kRfcPlain, Hex(opened.data(), out_len));
  EVP_AEAD_CTX_cleanup(&aead);

  // The same through the cipher descriptor with L 2 and M 8.
  EXPECT_EQ(kRfcSealed, CipherSeal(EVP_aes_128_ccm(), key, nonce, ad, plain, 8));
  EXPECT_EQ(kRfcPlain, CipherOpen(EVP_aes_128_ccm(), key, nonce, ad, FromHex(kRfcSealed), 8));

  // SP 800-38C example 1: 7-byte nonce, 4-byte tag.
  auto k2 = FromHex("404142434445464748494a4b4c4d4e4f");
  EXPECT_EQ("7162015b4dac255d", CipherSeal(EVP_aes_128_ccm(), k2, FromHex("10111213141516"),
                                           FromHex("0001020304050607"), FromHex("20212223"),
                                           4));
}

// Random cases against python3's AESCCM, in one run of the oracle.
TEST(CcmTest, MatchesPythonAesccm) {
  struct Case {
    const EVP_CIPHER *cipher;
    std::vector<uint8_t> key, nonce, ad, plain;
    int tag;
  };
  std::vector<Case> cases;
  const EVP_CIPHER *ciphers[] = {EVP_aes_128_ccm(), EVP_aes_192_ccm(), EVP_aes_256_ccm()};
  const size_t key_lens[] = {16, 24, 32};
  uint32_t seed = 100;
  for (int tag = 4; tag <= 16; tag += 2) {
    for (size_t nonce_len = 7; nonce_len <= 13; nonce_len++) {
      for (size_t ad_len : {size_t{0}, size_t{1}, size_t{0xfeff}, size_t{0xff00}}) {
        size_t which = seed % 3;
        size_t plain_len = (seed * 37) % 300;
        if ((tag + nonce_len + ad_len) % 5 != 0 && ad_len > 1) {
          continue;  // the long additional data on a sample of the grid
        }
        cases.push_back({ciphers[which], RandomBytes(key_lens[which], seed),
                         RandomBytes(nonce_len, seed + 1), RandomBytes(ad_len, seed + 2),
                         RandomBytes(plain_len, seed + 3), tag});
        seed += 4;
      }
    }
  }
  std::string input;
  for (const auto &c : cases) {
    input += Hex(c.key) + " " + Hex(c.nonce) + " " + (c.ad.empty() ? "-" : Hex(c.ad)) + " " +
             (c.plain.empty() ? "-" : Hex(c.plain)) + " " + std::to_string(c.tag) + "\n";
  }
  std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESCCM\n"
      "h = lambda s: b'' if s == '-' else bytes.fromhex(s)\n"
      "for line in sys.stdin:\n"
      "    k, n, a, p, t = line.split()\n"
      "    print(AESCCM(h(k), tag_length=int(t)).encrypt(h(n), h(p), h(a) or None).hex())\n";
  int status = 0;
  std::string out = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(0, status) << out.substr(0, 2000);
  std::istringstream lines(out);
  for (const auto &c : cases) {
    std::string want;
    ASSERT_TRUE(std::getline(lines, want));
    SCOPED_TRACE("tag " + std::to_string(c.tag) + " nonce " + std::to_string(c.nonce.size()) +
                 " ad " + std::to_string(c.ad.size()) + " plain " +
                 std::to_string(c.plain.size()));
    EXPECT_TRUE(want == CipherSeal(c.cipher, c.key, c.nonce, c.ad, c.plain, c.tag));
    EXPECT_EQ(Hex(c.plain), CipherOpen(c.cipher, c.key, c.nonce, c.ad, FromHex(want), c.tag));
  }
}

TEST(CcmTest, AeadLimitsAndTagChecks) {
  auto key = RandomBytes(16, 1), nonce = RandomBytes(13, 2);
  EVP_AEAD_CTX aead;
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_init(&aead, EVP_aead_aes_128_ccm_matter(), key.data(), 16, 5,
                                 nullptr));
  EXPECT_EQ(0x1E000074u, ERR_get_error());

  ASSERT_TRUE(EVP_AEAD_CTX_init(&aead, EVP_aead_aes_128_ccm_matter(), key.data(), 16, 0,
                                nullptr));
  EXPECT_EQ(16u, aead.tag_len);
  std::vector<uint8_t> big(65536, 0x61), out(65536 + 16);
  size_t out_len = 0;
  EXPECT_TRUE(EVP_AEAD_CTX_seal(&aead, out.data(), &out_len, out.size(), nonce.data(), 13,
                                big.data(), 65535, nullptr, 0));
  EXPECT_EQ(65535u + 16, out_len);
  ERR_clear_error();
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&aead, out.data(), &out_len, out.size(), nonce.data(), 13,
                                 big.data(), 65536, nullptr, 0));
  EXPECT_EQ(0x1E000075u, ERR_get_error());

  // Empty input and additional data: a tag alone.
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&aead, out.data(), &out_len, out.size(), nonce.data(), 13,
                                nullptr, 0, nullptr, 0));
  EXPECT_EQ(16u, out_len);

  // A flipped bit anywhere fails with BAD_DECRYPT and a zeroed output.
  auto msg = RandomBytes(40, 3);
  std::vector<uint8_t> sealed(56);
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&aead, sealed.data(), &out_len, sealed.size(), nonce.data(), 13,
                                msg.data(), msg.size(), nullptr, 0));
  for (size_t bit : {size_t{0}, size_t{39 * 8 + 7}, size_t{40 * 8}, size_t{55 * 8 + 7}}) {
    auto bad = sealed;
    bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    std::vector<uint8_t> opened(56, 0x55);
    ERR_clear_error();
    EXPECT_FALSE(EVP_AEAD_CTX_open(&aead, opened.data(), &out_len, opened.size(), nonce.data(),
                                   13, bad.data(), bad.size(), nullptr, 0));
    EXPECT_EQ(0x1E000065u, ERR_get_error());
    for (size_t i = 0; i < 40; i++) {
      ASSERT_EQ(0, opened[i]) << bit;
    }
  }
  EVP_AEAD_CTX_cleanup(&aead);
}

TEST(CcmTest, CipherCommandsAndOrder) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr));
  int iv_len = 0;
  EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_GET_IV_LENGTH, 0, &iv_len));
  EXPECT_EQ(7, iv_len);
  uint8_t tag[16] = {0};
  struct {
    int command, arg;
    void *ptr;
  } refused[] = {
      {EVP_CIPHER_CTRL_SET_IV_LENGTH, 6, nullptr}, {EVP_CIPHER_CTRL_SET_IV_LENGTH, 14, nullptr},
      {EVP_CIPHER_CTRL_SET_TAG, 5, nullptr},       {EVP_CIPHER_CTRL_SET_TAG, 18, nullptr},
      {EVP_CIPHER_CTRL_SET_TAG, 8, tag},           {EVP_CIPHER_CTRL_CCM_SET_L, 1, nullptr},
      {EVP_CIPHER_CTRL_CCM_SET_L, 9, nullptr},
  };
  for (const auto &r : refused) {
    EXPECT_EQ(0, EVP_CIPHER_CTX_ctrl(ctx.get(), r.command, r.arg, r.ptr))
        << r.command << " " << r.arg;
  }

  auto key = RandomBytes(16, 5), nonce = RandomBytes(13, 6), msg = RandomBytes(17, 7);
  ASSERT_TRUE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_IV_LENGTH, 13, nullptr));
  ASSERT_TRUE(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_TAG, 16, nullptr));
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()));
  // A message whose length differs from the announced one is refused, nothing written.
  std::vector<uint8_t> out(32, 0x55);
  EXPECT_EQ(16, EVP_Cipher(ctx.get(), nullptr, nullptr, 16));
  EXPECT_EQ(-1, EVP_Cipher(ctx.get(), out.data(), msg.data(), 17));
  EXPECT_EQ(-1, EVP_Cipher(ctx.get(), out.data(), msg.data(), 15));
  for (uint8_t b : out) ASSERT_EQ(0x55, b);
  // Additional data comes in one call.
  EXPECT_EQ(3, EVP_Cipher(ctx.get(), nullptr, msg.data(), 3));
  EXPECT_EQ(-1, EVP_Cipher(ctx.get(), nullptr, msg.data(), 3));
  EXPECT_EQ(16, EVP_Cipher(ctx.get(), out.data(), msg.data(), 16));
  // A second message under the same IV.
  ERR_clear_error();
  EXPECT_EQ(-1, EVP_Cipher(ctx.get(), out.data(), msg.data(), 16));
  EXPECT_EQ(0x1E000070u, ERR_get_error());
  EXPECT_EQ(0, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_GET_TAG, 8, tag));
  EXPECT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_GET_TAG, 16, tag));
  std::vector<uint8_t> sealed(out.begin(), out.begin() + 16);
  sealed.insert(sealed.end(), tag, tag + 16);
  std::vector<uint8_t> ad(msg.begin(), msg.begin() + 3), plain(msg.begin(), msg.begin() + 16);
  EXPECT_EQ(Hex(plain), CipherOpen(EVP_aes_128_ccm(), key, nonce, ad, sealed, 16));
  // A wrong expected tag: -1 and the output wiped (CipherOpen checks the zeros).
  sealed.back() ^= 1;
  EXPECT_EQ("fail", CipherOpen(EVP_aes_128_ccm(), key, nonce, ad, sealed, 16));

  // A copied context carries on the same message.
  Ctx a(EVP_CIPHER_CTX_new()), b(EVP_CIPHER_CTX_new());
  ASSERT_TRUE(EVP_EncryptInit_ex(a.get(), EVP_aes_256_ccm(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(EVP_CIPHER_CTX_ctrl(a.get(), EVP_CIPHER_CTRL_SET_IV_LENGTH, 12, nullptr));
  auto key32 = RandomBytes(32, 8);
  ASSERT_TRUE(EVP_EncryptInit_ex(a.get(), nullptr, nullptr, key32.data(), nonce.data()));
  EXPECT_EQ(16, EVP_Cipher(a.get(), nullptr, nullptr, 16));
  ASSERT_TRUE(EVP_CIPHER_CTX_copy(b.get(), a.get()));
  std::vector<uint8_t> oa(16), ob(16);
  EXPECT_EQ(16, EVP_Cipher(a.get(), oa.data(), msg.data(), 16));
  EXPECT_EQ(16, EVP_Cipher(b.get(), ob.data(), msg.data(), 16));
  EXPECT_EQ(Hex(oa), Hex(ob));

  // A message that failed after its additional data leaves nothing of its nonce behind: the
  // next nonce's message, without additional data, is what a fresh context makes of it.
  auto nonce2 = RandomBytes(13, 9);
  Ctx c(EVP_CIPHER_CTX_new()), fresh(EVP_CIPHER_CTX_new());
  for (EVP_CIPHER_CTX *x : {c.get(), fresh.get()}) {
    ASSERT_TRUE(EVP_DecryptInit_ex(x, EVP_aes_128_ccm(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(EVP_CIPHER_CTX_ctrl(x, EVP_CIPHER_CTRL_SET_IV_LENGTH, 13, nullptr));
    ASSERT_TRUE(EVP_CIPHER_CTX_ctrl(x, EVP_CIPHER_CTRL_SET_TAG, 16, nullptr));
  }
  ASSERT_TRUE(EVP_DecryptInit_ex(c.get(), nullptr, nullptr, key.data(), nonce.data()));
  EXPECT_EQ(16, EVP_Cipher(c.get(), nullptr, nullptr, 16));
  EXPECT_EQ(3, EVP_Cipher(c.get(), nullptr, msg.data(), 3));
  EXPECT_EQ(-1, EVP_Cipher(c.get(), out.data(), msg.data(), 16));  // no expected tag
  std::vector<uint8_t> oc(16), of(16);
  for (auto [x, o] : {std::pair{c.get(), &oc}, std::pair{fresh.get(), &of}}) {
    ASSERT_TRUE(EVP_EncryptInit_ex(x, nullptr, nullptr, key.data(), nonce2.data()));
    EXPECT_EQ(16, EVP_Cipher(x, nullptr, nullptr, 16));
    EXPECT_EQ(16, EVP_Cipher(x, o->data(), msg.data(), 16));
  }
  EXPECT_EQ(Hex(of), Hex(oc));
}

}  // namespace

namespace {

// Seals (or opens, checking |tag|) |buf| in place through the cipher descriptor; returns the
// tag written, or "fail".
std::string CipherInPlace(bool seal, const EVP_CIPHER *cipher, const std::vector<uint8_t> &key,
                          const std::vector<uint8_t> &nonce, const std::vector<uint8_t> &ad,
                          std::vector<uint8_t> *buf, std::vector<uint8_t> tag) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  const int len = static_cast<int>(buf->size());
  if (!EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, seal) ||
      !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_IV_LENGTH,
                           static_cast<int>(nonce.size()), nullptr) ||
      !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_TAG, static_cast<int>(tag.size()),
                           seal ? nullptr : tag.data()) ||
      !EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), seal) ||
      !EVP_CipherUpdate(ctx.get(), nullptr, &n, nullptr, len) ||
      !EVP_CipherUpdate(ctx.get(), nullptr, &n, ad.data(), static_cast<int>(ad.size())) ||
      !EVP_CipherUpdate(ctx.get(), buf->data(), &n, buf->data(), len) || n != len) {
    return "fail";
  }
  if (seal && !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_GET_TAG,
                                   static_cast<int>(tag.size()), tag.data())) {
    return "fail";
  }
  return Hex(tag);
}

}  // namespace

// Records are sealed and opened where they lie: in place, the whole-block kernels (which
// read the next block's CBC-MAC input before storing this block's cipher text) must give
// what they give apart.
// Nonces of 7 and 11 bytes take the kernels (a 32-bit counter field fits), 12 and 13 the
// generic steps.
TEST(CcmTest, InPlaceMatchesApart) {
  uint32_t seed = 7000;
  for (const EVP_CIPHER *cipher : {EVP_aes_128_ccm(), EVP_aes_256_ccm()}) {
    for (size_t nonce_len : {size_t{7}, size_t{11}, size_t{12}, size_t{13}}) {
      for (size_t len : {size_t{16}, size_t{17}, size_t{32}, size_t{63}, size_t{64},
                         size_t{1000}}) {
        SCOPED_TRACE("key " + std::to_string(EVP_CIPHER_key_length(cipher)) + " nonce " +
                     std::to_string(nonce_len) + " len " + std::to_string(len));
        const auto key = RandomBytes(static_cast<size_t>(EVP_CIPHER_key_length(cipher)), seed);
        const auto nonce = RandomBytes(nonce_len, seed + 1);
        const auto ad = RandomBytes(20, seed + 2);
        const auto plain = RandomBytes(len, seed + 3);
        seed += 4;
        const std::string apart = CipherSeal(cipher, key, nonce, ad, plain, 16);
        ASSERT_EQ(2 * (len + 16), apart.size());
        std::vector<uint8_t> buf = plain;
        const std::string tag =
            CipherInPlace(true, cipher, key, nonce, ad, &buf, std::vector<uint8_t>(16));
        EXPECT_EQ(apart, Hex(buf) + tag);
        EXPECT_NE("fail", CipherInPlace(false, cipher, key, nonce, ad, &buf, FromHex(tag)));
        EXPECT_EQ(Hex(plain), Hex(buf));
      }
    }
  }
}

}  // namespace ccm_test
