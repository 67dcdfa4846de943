// The cipher context: buffering, padding and its errors, poisoning, copying, control
// commands, the GCM cipher's IV and tag handling, and the key-wrap descriptor.

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/err.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aes_util.h"
#include "internal.h"

namespace {

using kryptal_test::FromHex;
using kryptal_test::Hex;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

Ctx NewCtx() { return Ctx(EVP_CIPHER_CTX_new()); }

const uint8_t kKey[32] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                          0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
const uint8_t kIv[16] = {0xa0, 0xb1, 0xc2};

std::string ErrorString(uint32_t e) {
  char buf[256];
  ERR_error_string_n(e, buf, sizeof(buf));
  return buf;
}

// Encrypts |plain| (a whole number of blocks) with padding off, so the last block can end
// in any byte.
std::vector<uint8_t> RawCbc(const std::vector<uint8_t> &plain) {
  auto ctx = NewCtx();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::vector<uint8_t> out(plain.size() + 16);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m), 1);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

TEST(CipherCtxTest, CbcPaddingRoundTrip) {
  ERR_clear_error();
  auto ctx = NewCtx();
  std::vector<uint8_t> plain(16, 0x42);
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
  uint8_t ct[48];
  int n = 0, m = 0;
  ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), ct, &n, plain.data(), 16), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx.get(), ct + n, &m), 1);
  ASSERT_EQ(n + m, 32);
  // The second block is a whole block of padding.
  auto raw = RawCbc({plain.begin(), plain.end()});
  std::vector<uint8_t> with_pad(plain);
  with_pad.insert(with_pad.end(), 16, 0x10);
  EXPECT_EQ(Hex(ct, 32), Hex(RawCbc(with_pad)));

  ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
  uint8_t pt[48];
  ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), pt, &n, ct, 32), 1);
  EXPECT_EQ(n, 16);
  ASSERT_EQ(EVP_DecryptFinal_ex(ctx.get(), pt + n, &m), 1);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(std::memcmp(pt, plain.data(), 16), 0);
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST(CipherCtxTest, BadPaddingFailsTheFinalInConstantTimeCheck) {
  struct Case {
    const char *what;
    uint8_t last_block_fill;
    uint8_t last_byte;
  } cases[] = {
      {"ends in 00", 0x00, 0x00},
      {"ends in 11", 0x11, 0x11},
      {"inconsistent run", 0x02, 0x03},
      {"ends in 10 with one stray byte", 0x10, 0x10},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> plain(32, 0x55);
    std::memset(plain.data() + 16, c.last_block_fill, 16);
    plain[31] = c.last_byte;
    if (std::string(c.what) == "ends in 10 with one stray byte") plain[16] = 0x0f;
    auto ct = RawCbc(plain);
    ERR_clear_error();
    auto ctx = NewCtx();
    ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
    uint8_t out[64];
    int n = 0, m = 99;
    ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), out, &n, ct.data(), 32), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx.get(), out + n, &m), 0) << c.what;
    EXPECT_EQ(m, 0) << c.what;
    const uint32_t e = ERR_get_error();
    EXPECT_EQ(e, 0x1E000065u) << c.what;
    EXPECT_EQ(ErrorString(e), "error:1e000065:Cipher functions:OPENSSL_internal:BAD_DECRYPT");
  }
  // Every valid padding value from 1 to 16 is accepted and stripped.
  for (int pad = 1; pad <= 16; pad++) {
    std::vector<uint8_t> plain(32, 0x55);
    std::memset(plain.data() + 32 - pad, pad, static_cast<size_t>(pad));
    auto ct = RawCbc(plain);
    auto ctx = NewCtx();
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv);
    uint8_t out[64];
    int n = 0, m = 0;
    EVP_DecryptUpdate(ctx.get(), out, &n, ct.data(), 32);
    ASSERT_EQ(EVP_DecryptFinal_ex(ctx.get(), out + n, &m), 1) << pad;
    EXPECT_EQ(n + m, 32 - pad);
  }
}

// Padded decryption split into updates of many shapes: every update's output goes into a
// buffer of exactly the size the data so far allows (whole blocks, less the block held back
// for the padding check), so a write past the reported bytes is caught; the plaintext
// must come back whole whatever the split.
TEST(CipherCtxTest, PaddedDecryptionInUpdatesOfAnyShape) {
  for (size_t total : {size_t{16}, size_t{32}, size_t{48}, size_t{256}, size_t{272},
                       size_t{4096}, size_t{4112}}) {
    std::vector<uint8_t> plain(total - 5);
    for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> padded(plain);
    padded.insert(padded.end(), 5, 5);
    const auto ct = RawCbc(padded);
    ASSERT_EQ(ct.size(), total);
    for (size_t chunk : {size_t{16}, size_t{48}, size_t{256}, size_t{272}, size_t{300},
                         size_t{1}, total}) {
      SCOPED_TRACE("total " + std::to_string(total) + " chunk " + std::to_string(chunk));
      auto ctx = NewCtx();
      ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
      std::vector<uint8_t> back;
      size_t fed = 0, reported = 0;
      while (fed < total) {
        const size_t n = std::min(chunk, total - fed);
        fed += n;
        // Whole blocks seen so far, less the last one when they end on a block boundary.
        const size_t bound = fed % 16 == 0 ? fed - 16 : fed - fed % 16;
        std::vector<uint8_t> out(bound - reported);
        int moved = -1;
        ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), out.data(), &moved, ct.data() + fed - n,
                                    static_cast<int>(n)),
                  1);
        ASSERT_EQ(static_cast<size_t>(moved), out.size());
        back.insert(back.end(), out.begin(), out.end());
        reported = bound;
      }
      uint8_t last[16];
      int m = -1;
      ASSERT_EQ(EVP_DecryptFinal_ex(ctx.get(), last, &m), 1);
      back.insert(back.end(), last, last + m);
      EXPECT_EQ(Hex(back.data(), back.size()), Hex(plain.data(), plain.size()));
    }
  }
}

// Padded decryption on every AES path, AES-NI with its VAES groups and without: every length
// from one block to past three VAES groups, in one update, in updates of 48 and 272 bytes,
// and in place, each update's output into a buffer of exactly the reported size; a last
// block whose padding is wrong fails the final call whichever kernel form decrypted it.
TEST(CipherCtxTest, PaddedDecryptionOnEveryKernel) {
  struct Setting {
    kryptal_test::AesPath path;
    bool vaes;
  };
  std::vector<Setting> settings;
  for (auto path : kryptal_test::AvailablePaths()) {
    settings.push_back({path, true});
    if (path == kryptal_test::AesPath::kAesNi) settings.push_back({path, false});
  }
  for (const auto &setting : settings) {
    kryptal_test::ForcePath force(setting.path);
    const uint32_t saved3 = OPENSSL_ia32cap_P[3];
    if (!setting.vaes) OPENSSL_ia32cap_P[3] &= ~(1u << 9);
    for (const EVP_CIPHER *cipher : {EVP_aes_128_cbc(), EVP_aes_256_cbc()}) {
      for (size_t total = 16; total <= 16 * 52; total += 16) {
        SCOPED_TRACE(std::string(kryptal_test::PathName(setting.path)) +
                     (setting.vaes ? "" : " without VAES") + " key " +
                     std::to_string(EVP_CIPHER_key_length(cipher)) + " total " +
                     std::to_string(total));
        std::vector<uint8_t> plain(total - 1 - total % 7);
        for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<uint8_t>(i * 13 + total);
        std::vector<uint8_t> ct(total + 16);
        int n = 0, m = 0;
        auto ctx = NewCtx();
        ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, kKey, kIv), 1);
        ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), ct.data(), &n, plain.data(),
                                    static_cast<int>(plain.size())), 1);
        ASSERT_EQ(EVP_EncryptFinal_ex(ctx.get(), ct.data() + n, &m), 1);
        ct.resize(static_cast<size_t>(n + m));
        for (size_t chunk : {ct.size(), size_t{48}, size_t{272}}) {
          ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, kKey, kIv), 1);
          std::vector<uint8_t> back;
          for (size_t fed = 0; fed < ct.size();) {
            const size_t len = std::min(chunk, ct.size() - fed);
            // Whole blocks, less the one held back: only the first update holds no earlier block.
            std::vector<uint8_t> out(fed == 0 ? len - 16 : len);
            int moved = -1;
            ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), out.data(), &moved, ct.data() + fed,
                                        static_cast<int>(len)), 1);
            ASSERT_EQ(static_cast<size_t>(moved), out.size()) << chunk;
            back.insert(back.end(), out.begin(), out.end());
            fed += len;
          }
          uint8_t last[16];
          ASSERT_EQ(EVP_DecryptFinal_ex(ctx.get(), last, &m), 1) << chunk;
          back.insert(back.end(), last, last + m);
          EXPECT_EQ(back, plain) << chunk;
        }
        // One update in place.
        std::vector<uint8_t> buf = ct;
        ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, kKey, kIv), 1);
        ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), buf.data(), &n, buf.data(),
                                    static_cast<int>(buf.size())), 1);
        ASSERT_EQ(EVP_DecryptFinal_ex(ctx.get(), buf.data() + n, &m), 1);
        buf.resize(static_cast<size_t>(n + m));
        EXPECT_EQ(buf, plain);
        // The top bit flipped in the second-to-last cipher block flips it in the last plain
        // byte, the padding length, which is then over 16.
        if (ct.size() == 16) continue;
        std::vector<uint8_t> bad = ct;
        bad[bad.size() - 17] ^= 0x80;
        ERR_clear_error();
        ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, kKey, kIv), 1);
        std::vector<uint8_t> out(bad.size());
        ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), out.data(), &n, bad.data(),
                                    static_cast<int>(bad.size())), 1);
        EXPECT_EQ(EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &m), 0);
        EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), CIPHER_R_BAD_DECRYPT);
      }
    }
    OPENSSL_ia32cap_P[3] = saved3;
  }
}

// Updates in place (out == in) in pieces of many shapes, each piece in a buffer of its own
// with room for what the update may write: padded decryption, where every update after the
// first releases the block held back before it and an update after a partial block writes
// ahead of its input, and encryption after a partial block; the result must equal the one-shot
// operation's on every AES path.
TEST(CipherCtxTest, InPlaceUpdatesOfAnyShape) {
  const std::vector<std::vector<size_t>> splits = {
      {16}, {48}, {32, 16, 64}, {1}, {7}, {17}, {5, 27, 16, 100}, {15, 1, 33}, {272}};
  for (auto path : kryptal_test::AvailablePaths()) {
    kryptal_test::ForcePath force(path);
    for (size_t total : {size_t{16}, size_t{64}, size_t{160}, size_t{528}}) {
      std::vector<uint8_t> plain(total - 3);
      for (size_t i = 0; i < plain.size(); i++) plain[i] = static_cast<uint8_t>(i * 11 + 3);
      auto ctx = NewCtx();
      std::vector<uint8_t> ct(total);
      int n = 0, m = 0;
      ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
      ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), ct.data(), &n, plain.data(),
                                  static_cast<int>(plain.size())), 1);
      ASSERT_EQ(EVP_EncryptFinal_ex(ctx.get(), ct.data() + n, &m), 1);
      ASSERT_EQ(static_cast<size_t>(n + m), total);
      for (const auto &split : splits) {
        for (int encrypting = 0; encrypting < 2; encrypting++) {
          SCOPED_TRACE(std::string(kryptal_test::PathName(path)) + " total " +
                       std::to_string(total) + " first piece " + std::to_string(split[0]) +
                       (encrypting ? " encrypting" : " decrypting"));
          const std::vector<uint8_t> &from = encrypting ? plain : ct;
          ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv,
                                      encrypting),
                    1);
          std::vector<uint8_t> back;
          for (size_t fed = 0, k = 0; fed < from.size(); k++) {
            const size_t len = std::min(split[k % split.size()], from.size() - fed);
            std::vector<uint8_t> piece(from.begin() + fed, from.begin() + fed + len);
            piece.resize(len + 32);
            int moved = -1;
            ASSERT_EQ(EVP_CipherUpdate(ctx.get(), piece.data(), &moved, piece.data(),
                                       static_cast<int>(len)),
                      1);
            back.insert(back.end(), piece.begin(), piece.begin() + moved);
            fed += len;
          }
          uint8_t last[32];
          ASSERT_EQ(EVP_CipherFinal_ex(ctx.get(), last, &m), 1);
          back.insert(back.end(), last, last + m);
          EXPECT_EQ(Hex(back.data(), back.size()),
                    encrypting ? Hex(ct.data(), ct.size()) : Hex(plain.data(), plain.size()));
        }
      }
    }
  }
}

TEST(CipherCtxTest, FinalLengthErrors) {
  ERR_clear_error();
  auto ctx = NewCtx();
  uint8_t in[32] = {0}, out[64];
  int n = 0, m = 0;
  // 17 bytes, and no data at all: no whole final block.
  for (int len : {17, 0}) {
    ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
    ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), out, &n, in, len), 1);
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx.get(), out + n, &m), 0) << len;
    EXPECT_EQ(ERR_get_error(), 0x1E00007Bu) << len;
  }
  // Padding off, 5 bytes left buffered.
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), out, &n, in, 21), 1);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out + n, &m), 0);
  EXPECT_EQ(ERR_get_error(), 0x1E00006Au);
  ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), out, &n, in, 5), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx.get(), out, &m), 0);
  EXPECT_EQ(ERR_get_error(), 0x1E00006Au);
}

TEST(CipherCtxTest, OverflowPoisonsUntilReinitialised) {
  ERR_clear_error();
  auto ctx = NewCtx();
  uint8_t in[16] = {0}, out[32];
  int n = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
  // The length is refused before any byte is read.
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out, &n, in, INT_MAX - 15), 0);
  EXPECT_EQ(ERR_get_error(), 0x1E000045u);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out, &n, in, 16), 0);
    EXPECT_EQ(ERR_get_error(), 0x1E000042u);
  }
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out, &n), 0);
  EXPECT_EQ(ERR_get_error(), 0x1E000042u);
  Ctx copy = NewCtx();
  EXPECT_EQ(EVP_CIPHER_CTX_copy(copy.get(), ctx.get()), 0);
  EXPECT_EQ(ERR_get_error(), 0x1E000042u);
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, kKey, kIv), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out, &n, in, 16), 1);
  EXPECT_EQ(n, 16);
}

TEST(CipherCtxTest, SetUpAndControlErrors) {
  ERR_clear_error();
  auto ctx = NewCtx();
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, kKey, kIv, 1), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), CIPHER_R_NO_CIPHER_SET);
  uint8_t out[32];
  int n = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out, &n, kKey, 16), 0);  // fresh contexts are poisoned
  EXPECT_EQ(ERR_get_error(), 0x1E000042u);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_INIT, 0, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), CIPHER_R_NO_CIPHER_SET);

  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, kKey, kIv), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_GET_TAG, 16, out), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), CIPHER_R_CTRL_NOT_IMPLEMENTED);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), 32), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), 16), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), CIPHER_R_INVALID_KEY_LENGTH);
  EXPECT_EQ(EVP_CIPHER_CTX_key_length(ctx.get()), 32u);
  EXPECT_EQ(EVP_CIPHER_CTX_iv_length(ctx.get()), 16u);
  EXPECT_EQ(EVP_CIPHER_CTX_mode(ctx.get()), static_cast<uint32_t>(EVP_CIPHER_MODE_CBC));
  EXPECT_EQ(EVP_CIPHER_CTX_nid(ctx.get()), 427);
  EXPECT_STREQ(EVP_CIPHER_name(EVP_aes_256_cbc()), "AES-256-CBC");
  EXPECT_EQ(EVP_CIPHER_name(nullptr), nullptr);
  EXPECT_EQ(EVP_CIPHER_key_length(nullptr), 0u);
  EXPECT_EQ(EVP_CIPHER_CTX_cleanup(nullptr), 0);
  EXPECT_EQ(ERR_get_error(), 0x0E000043u);
  EXPECT_EQ(EVP_Cipher(nullptr, out, out, 16), 0);
  ERR_clear_error();

  // Each descriptor's fixed fields and short name.
  struct D {
    const EVP_CIPHER *c;
    int nid;
    const char *name;
    unsigned block, key, iv;
    uint32_t flags;
  } ds[] = {
      {EVP_aes_128_ctr(), 904, "AES-128-CTR", 1, 16, 16, 0x5},
      {EVP_aes_192_ofb(), 424, "AES-192-OFB", 1, 24, 16, 0x4},
      {EVP_aes_128_gcm(), 895, "id-aes128-GCM", 1, 16, 12, 0x1f86},
      {EVP_aes_256_gcm(), 901, "id-aes256-GCM", 1, 32, 12, 0x1f86},
      {EVP_aes_256_wrap(), 790, "id-aes256-wrap", 8, 32, 8, 0x58a},
      {EVP_aes_192_ecb(), 422, "AES-192-ECB", 16, 24, 0, 0x1},
  };
  for (const auto &d : ds) {
    EXPECT_EQ(EVP_CIPHER_nid(d.c), d.nid);
    EXPECT_STREQ(EVP_CIPHER_name(d.c), d.name);
    EXPECT_EQ(EVP_CIPHER_block_size(d.c), d.block) << d.name;
    EXPECT_EQ(EVP_CIPHER_key_length(d.c), d.key) << d.name;
    EXPECT_EQ(EVP_CIPHER_iv_length(d.c), d.iv) << d.name;
    EXPECT_EQ(EVP_CIPHER_flags(d.c) | EVP_CIPHER_mode(d.c), d.flags) << d.name;
  }
}

// A null cipher re-keys or re-IVs: for CBC a null IV restarts from the last one given.
TEST(CipherCtxTest, ReinitAndCopyMidStream) {
  auto ctx = NewCtx();
  auto plain = kryptal_test::RandomBytes(100, 4);
  uint8_t a[128], b[128];
  int n1 = 0, n2 = 0, m = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv), 1);
  EVP_EncryptUpdate(ctx.get(), a, &n1, plain.data(), 100);
  EVP_EncryptFinal_ex(ctx.get(), a + n1, &m);
  n1 += m;
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr), 1);
  EVP_EncryptUpdate(ctx.get(), b, &n2, plain.data(), 100);
  EVP_EncryptFinal_ex(ctx.get(), b + n2, &m);
  n2 += m;
  EXPECT_EQ(Hex(a, n1), Hex(b, n2));

  // A copy taken mid-message finishes the same way, and outlives its source.
  ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, kKey, kIv), 1);
  EVP_EncryptUpdate(ctx.get(), a, &n1, plain.data(), 37);
  Ctx copy = NewCtx();
  ASSERT_EQ(EVP_CIPHER_CTX_copy(copy.get(), ctx.get()), 1);
  EVP_EncryptUpdate(ctx.get(), a + 37, &n1, plain.data() + 37, 63);
  ctx.reset();
  EVP_EncryptUpdate(copy.get(), b, &n2, plain.data() + 37, 63);
  EXPECT_EQ(Hex(a + 37, 63), Hex(b, 63));
}

Ctx GcmCtx(int enc, const uint8_t *iv, int iv_len) {
  auto ctx = NewCtx();
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr, enc), 1);
  if (iv_len != 12) {
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_IV_LENGTH, iv_len, nullptr), 1);
  }
  EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, kKey, iv, -1), 1);
  return ctx;
}

TEST(GcmCipherTest, FixedFieldAndInvocationCounter) {
  auto ctx = GcmCtx(1, nullptr, 12);
  const uint8_t fixed[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_FIXED_IV, 5, const_cast<uint8_t *>(fixed)), 0);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_FIXED_IV, 4, const_cast<uint8_t *>(fixed)), 1);
  uint8_t first[8], second[8];
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_NEXT_IV, 8, first), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_NEXT_IV, 8, second), 1);
  EXPECT_EQ(CRYPTO_load_u64_be(second), CRYPTO_load_u64_be(first) + 1);
  uint8_t whole[12];
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_NEXT_IV, 0, whole), 1);
  EXPECT_EQ(std::memcmp(whole, fixed, 4), 0);

  // An invocation field of all FF wraps to zero, leaving the fixed field alone.
  uint8_t iv[12] = {9, 9, 9, 9, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_FIXED_IV, -1, iv), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_NEXT_IV, 12, whole), 1);
  EXPECT_EQ(Hex(whole, 12), "09090909ffffffffffffffff");
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_NEXT_IV, 12, whole), 1);
  EXPECT_EQ(Hex(whole, 12), "090909090000000000000000");

  // The generated IV is what the message is sealed under.
  uint8_t plain[20] = {7}, ct[20], tag[16];
  int n = 0;
  ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), ct, &n, plain, 20), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx.get(), ct + n, &n), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_GET_TAG, 16, tag), 1);
  auto dec = GcmCtx(0, whole, 12);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(dec.get(), EVP_CIPHER_CTRL_SET_TAG, 16, tag), 1);
  uint8_t back[20];
  ASSERT_EQ(EVP_DecryptUpdate(dec.get(), back, &n, ct, 20), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(dec.get(), back + n, &n), 1);
  EXPECT_EQ(std::memcmp(back, plain, 20), 0);
}

TEST(GcmCipherTest, TagRulesAndOneMessagePerIv) {
  const uint8_t iv[12] = {3};
  uint8_t plain[33] = {1}, ct[33], tag[16], out[64];
  int n = 0;
  auto enc = GcmCtx(1, iv, 12);
  ASSERT_EQ(EVP_EncryptUpdate(enc.get(), nullptr, &n, kIv, 5), 1);  // AAD
  ASSERT_EQ(EVP_EncryptUpdate(enc.get(), ct, &n, plain, 33), 1);
  EXPECT_EQ(EVP_EncryptUpdate(enc.get(), nullptr, &n, kIv, 5), 0);  // AAD after data
  enc = GcmCtx(1, iv, 12);
  EVP_EncryptUpdate(enc.get(), nullptr, &n, kIv, 5);
  EVP_EncryptUpdate(enc.get(), ct, &n, plain, 33);
  ASSERT_EQ(EVP_EncryptFinal_ex(enc.get(), out, &n), 1);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(enc.get(), EVP_CIPHER_CTRL_GET_TAG, 16, tag), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(enc.get(), EVP_CIPHER_CTRL_SET_TAG, 16, tag), 0);
  // The IV is spent: more data needs a new one.
  EXPECT_EQ(EVP_EncryptUpdate(enc.get(), ct, &n, plain, 1), 0);

  auto open = [&](const uint8_t *t, int t_len, bool set_tag) {
    auto dec = GcmCtx(0, iv, 12);
    if (set_tag) {
      EXPECT_EQ(EVP_CIPHER_CTX_ctrl(dec.get(), EVP_CIPHER_CTRL_SET_TAG, t_len, const_cast<uint8_t *>(t)), 1);
    }
    int k = 0;
    EVP_DecryptUpdate(dec.get(), nullptr, &k, kIv, 5);
    EXPECT_EQ(EVP_DecryptUpdate(dec.get(), out, &k, ct, 33), 1);
    const int ok = EVP_DecryptFinal_ex(dec.get(), out + k, &k);
    return std::make_pair(ok, std::move(dec));
  };
  EXPECT_EQ(open(tag, 16, false).first, 0);  // no expected tag
  uint8_t t12[16];
  std::memcpy(t12, tag, 16);
  t12[12] ^= 0xff;  // past the 12 compared bytes
  EXPECT_EQ(open(t12, 12, true).first, 1);
  t12[11] ^= 0x01;
  auto failed = open(t12, 12, true);
  EXPECT_EQ(failed.first, 0);
  // After a good tag the IV is spent: updates fail until a new IV is set.
  auto good = open(tag, 16, true);
  ASSERT_EQ(good.first, 1);
  EXPECT_EQ(EVP_DecryptUpdate(good.second.get(), out, &n, ct, 1), 0);
  ASSERT_EQ(EVP_CipherInit_ex(good.second.get(), nullptr, nullptr, nullptr, iv, -1), 1);
  EXPECT_EQ(EVP_DecryptUpdate(good.second.get(), out, &n, ct, 1), 1);
  // After a failed tag the IV stays set.
  EXPECT_EQ(EVP_DecryptUpdate(failed.second.get(), out, &n, ct, 1), 1);

  auto ctx = GcmCtx(0, iv, 12);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_IV_LENGTH, 0, nullptr), 0);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_IV_LENGTH, -3, nullptr), 0);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_TAG, 17, tag), 0);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), 99, 0, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), CIPHER_R_CTRL_OPERATION_NOT_IMPLEMENTED);
  EXPECT_EQ(EVP_CIPHER_CTX_iv_length(ctx.get()), 12u);
}

// Every AEAD cipher of the interface: a context that encrypted and is then set up again to
// decrypt never checks a text against the tag it computed itself (with the tag read out or
// not), while a tag set for decryption still survives a new decrypting set-up, and a good tag
// set after encrypting opens the text.
TEST(AeadCipherTest, ADecryptionNeverChecksTheTagOfTheLastEncryption) {
  struct Aead {
    const char *name;
    const EVP_CIPHER *(*cipher)();
    bool ccm;  // the message length is announced first
  } aeads[] = {
      {"aes-128-gcm", EVP_aes_128_gcm, false},  {"aes-192-gcm", EVP_aes_192_gcm, false},
      {"aes-256-gcm", EVP_aes_256_gcm, false},  {"aes-128-ccm", EVP_aes_128_ccm, true},
      {"aes-192-ccm", EVP_aes_192_ccm, true},   {"aes-256-ccm", EVP_aes_256_ccm, true},
      {"chacha20-poly1305", EVP_chacha20_poly1305, false},
  };
  const uint8_t nonce[12] = {9, 8, 7};
  std::vector<uint8_t> plain = kryptal_test::RandomBytes(100, 3);
  // A new message under |nonce| (the cipher chosen and keyed when |first|), its additional
  // data, its text and the final call; false when any step fails.
  auto message = [&](EVP_CIPHER_CTX *ctx, const Aead &a, int enc, bool first, const uint8_t *in,
                     uint8_t *out, const uint8_t *tag) {
    int n = 0;
    if (first) {
      if (!EVP_CipherInit_ex(ctx, a.cipher(), nullptr, nullptr, nullptr, enc) ||
          (a.ccm && (!EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_IV_LENGTH, 12, nullptr) ||
                     !EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_TAG, 16, nullptr))) ||
          !EVP_CipherInit_ex(ctx, nullptr, nullptr, kKey, nonce, enc)) {
        ADD_FAILURE() << "set-up";
        return false;
      }
    } else if (!EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, enc)) {
      ADD_FAILURE() << "new nonce";
      return false;
    }
    if (tag != nullptr &&
        !EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_TAG, 16, const_cast<uint8_t *>(tag))) {
      ADD_FAILURE() << "set tag";
      return false;
    }
    int m = 0;
    return (!a.ccm || EVP_CipherUpdate(ctx, nullptr, &n, nullptr, 100)) &&
           EVP_CipherUpdate(ctx, nullptr, &n, kIv, 5) &&
           EVP_CipherUpdate(ctx, out, &n, in, 100) && n == 100 &&
           EVP_CipherFinal_ex(ctx, out + 100, &m) && m == 0;
  };
  for (const Aead &a : aeads) {
    SCOPED_TRACE(a.name);
    uint8_t ct[128], tag[16], out[128];
    // Sealed once by a context of its own: the cipher text and its tag.
    {
      auto ctx = NewCtx();
      ASSERT_TRUE(message(ctx.get(), a, 1, true, plain.data(), ct, nullptr));
      ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_GET_TAG, 16, tag), 1);
    }
    for (bool read_tag : {false, true}) {
      SCOPED_TRACE(read_tag ? "tag read out" : "tag left in the context");
      auto ctx = NewCtx();
      uint8_t again[128], own[16];
      ASSERT_TRUE(message(ctx.get(), a, 1, true, plain.data(), again, nullptr));
      EXPECT_EQ(Hex(again, 100), Hex(ct, 100));
      if (read_tag) {
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_GET_TAG, 16, own), 1);
      }
      EXPECT_FALSE(message(ctx.get(), a, 0, false, ct, out, nullptr)) << "opened by its own tag";
      ERR_clear_error();
      // Encrypting again, then a decryption with the right tag set: the context still serves.
      ASSERT_TRUE(message(ctx.get(), a, 1, false, plain.data(), again, nullptr));
      EXPECT_TRUE(message(ctx.get(), a, 0, false, ct, out, tag));
      EXPECT_EQ(Hex(out, 100), Hex(plain.data(), 100));
    }
    // A tag set for decryption survives a new decrypting set-up, and a wrong one still fails.
    auto ctx = NewCtx();
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), a.cipher(), nullptr, nullptr, nullptr, 0), 1);
    if (a.ccm) {
      ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_IV_LENGTH, 12, nullptr), 1);
    }
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_SET_TAG, 16, tag), 1);
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, kKey, nullptr, 0), 1);
    EXPECT_TRUE(message(ctx.get(), a, 0, false, ct, out, nullptr));
    EXPECT_EQ(Hex(out, 100), Hex(plain.data(), 100));
    uint8_t bad[16];
    std::memcpy(bad, tag, 16);
    bad[0] ^= 1;
    EXPECT_FALSE(message(ctx.get(), a, 0, false, ct, out, bad));
    ERR_clear_error();
  }
}

// With a 20-byte IV (held outside the context record), a copy taken mid-message finishes
// exactly like the original; both are freed without leaks or double frees.
TEST(GcmCipherTest, CopyWithLongIvMidMessage) {
  uint8_t iv[20];
  for (int i = 0; i < 20; i++) iv[i] = static_cast<uint8_t>(i * 7);
  auto plain = kryptal_test::RandomBytes(77, 8);
  auto ctx = GcmCtx(1, iv, 20);
  EXPECT_EQ(EVP_CIPHER_CTX_iv_length(ctx.get()), 20u);
  uint8_t a[80], b[80], ta[16], tb[16];
  int n = 0;
  EVP_EncryptUpdate(ctx.get(), nullptr, &n, kIv, 7);
  EVP_EncryptUpdate(ctx.get(), a, &n, plain.data(), 30);
  std::memcpy(b, a, 30);
  Ctx copy = NewCtx(), copy2 = NewCtx();
  ASSERT_EQ(EVP_CIPHER_CTX_copy(copy.get(), ctx.get()), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_copy(copy2.get(), ctx.get()), 1);
  EVP_EncryptUpdate(ctx.get(), a + 30, &n, plain.data() + 30, 47);
  EVP_EncryptFinal_ex(ctx.get(), a + 77, &n);
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CIPHER_CTRL_GET_TAG, 16, ta);
  ctx.reset();
  EVP_EncryptUpdate(copy.get(), b + 30, &n, plain.data() + 30, 47);
  EVP_EncryptFinal_ex(copy.get(), b + 77, &n);
  EVP_CIPHER_CTX_ctrl(copy.get(), EVP_CIPHER_CTRL_GET_TAG, 16, tb);
  EXPECT_EQ(Hex(a, 77), Hex(b, 77));
  EXPECT_EQ(Hex(ta, 16), Hex(tb, 16));
  // The other copy holds its own IV: re-keyed without an IV after the source is gone, it
  // restarts the message under that IV.
  ASSERT_EQ(EVP_CipherInit_ex(copy2.get(), nullptr, nullptr, kKey, nullptr, -1), 1);
  uint8_t again[80];
  ASSERT_EQ(EVP_EncryptUpdate(copy2.get(), nullptr, &n, kIv, 7), 1);
  ASSERT_EQ(EVP_EncryptUpdate(copy2.get(), again, &n, plain.data(), 77), 1);
  EXPECT_EQ(Hex(again, 77), Hex(a, 77));
}

// RFC 3394 4.3, 4.5 and 4.6 (256-bit KEK) through the key-wrap descriptor.
TEST(WrapCipherTest, RfcVectorsAndFailures) {
  const char *kek_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  struct Case {
    const char *data, *wrapped;
  } cases[] = {
      {"00112233445566778899aabbccddeeff", "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
      {"00112233445566778899aabbccddeeff0001020304050607",
       "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
      {"00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
       "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
  };
  auto kek = FromHex(kek_hex);
  for (const auto &c : cases) {
    auto data = FromHex(c.data), wrapped = FromHex(c.wrapped);
    auto ctx = NewCtx();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, kek.data(), nullptr), 1);
    uint8_t out[64];
    int n = 0;
    ASSERT_EQ(EVP_EncryptUpdate(ctx.get(), out, &n, data.data(), static_cast<int>(data.size())), 1);
    EXPECT_EQ(Hex(out, n), c.wrapped);
    ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, kek.data(), nullptr), 1);
    ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), out, &n, wrapped.data(), static_cast<int>(wrapped.size())), 1);
    EXPECT_EQ(Hex(out, n), c.data);
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx.get(), out, &n), 1);
    EXPECT_EQ(n, 0);

    // A flipped bit, or an IV other than the one wrapped under, fails and leaves zeros.
    const uint8_t other_iv[8] = {1};
    for (int which = 0; which < 2; which++) {
      auto bad = wrapped;
      if (which == 0) bad[bad.size() - 1] ^= 0x80;
      ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, kek.data(),
                                   which == 1 ? other_iv : nullptr), 1);
      std::memset(out, 0xcc, sizeof(out));
      EXPECT_EQ(EVP_DecryptUpdate(ctx.get(), out, &n, bad.data(), static_cast<int>(bad.size())), 0);
      for (size_t i = 0; i < data.size(); i++) {
        ASSERT_EQ(out[i], 0) << which;
      }
    }
  }
}

}  // namespace
