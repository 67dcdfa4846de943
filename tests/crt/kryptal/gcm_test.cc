// GHASH, GCM and POLYVAL: published vectors, the `cryptography` package's AESGCM on random
// inputs fed in random pieces, limits, and the GHASH choice.

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "aes_util.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/cipher/internal.h"
#include "fipsmodule/gcm_avx512/gcm_avx512.h"
#include "fipsmodule/modes/internal.h"

namespace {

using kryptal_test::AesPath;
using kryptal_test::ForcePath;
using kryptal_test::FromHex;
using kryptal_test::Hex;

// One vector as hex text: FromHex turns the fields into bytes for the calls, while cipher and tag
// are also compared directly with Hex output, so they must be written the way Hex prints.
struct GcmCase {
  const char *key, *iv, *aad, *plain, *cipher, *tag;
};

const char kP3[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
    "b525b16aedf5aa0de657ba637b391aafd255";
// kP3 without its last four bytes, so 60 bytes: three whole blocks and a 12-byte tail, which makes
// the cases using it end on a partial block.
const char kP4[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6"
    "b525b16aedf5aa0de657ba637b39";
const char kK3[] = "feffe9928665731c6d6a8f9467308308";
// 20 bytes, one whole GHASH block plus 4, so the AAD has to be zero-padded before the message is
// hashed.
const char kA4[] = "feedfacedeadbeeffeedfacedeadbeefabaddad2";

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 1-6.
const GcmCase kGcm[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {kK3, "cafebabefacedbaddecaf888", "", kP3,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5a"
     "ac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {kK3, "cafebabefacedbaddecaf888", kA4, kP4,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5a"
     "ac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {kK3, "cafebabefacedbad", kA4, kP4,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544"
     "d4896b424989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {kK3,
     "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e242"
     "9a6b525416aedbf5a0de6a57a637b39b",
     kA4, kP4,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281"
     "d48c7c6fd62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
};

// One GCM message through the CRYPTO_gcm128_ functions, in random pieces, alternating the
// block-function and counter-kernel forms when |mixed|.
struct GcmRun {
  std::vector<uint8_t> out;
  // Seal fills this in both directions and leaves the comparison to its caller. SealEvp writes it
  // only when encrypting, so it must not be read after a SealEvp decryption.
  uint8_t tag[16];
};

// Encrypts when enc is nonzero and decrypts otherwise. Form 0 uses the block-function calls
// throughout, 1 the counter-kernel calls, and 2 alternates them beginning with the counter kernel,
// so a partial block left by one form has to be picked up by the other. The returned tag is never
// checked here, so a decryption of altered data would still return its output.
GcmRun Seal(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
            const std::vector<uint8_t> &aad, const std::vector<uint8_t> &in, int enc,
            std::mt19937 &rng, int form) {
  AES_KEY aes;
  alignas(16) GCM128_CONTEXT ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  // One call expands the AES key, sets up the GHASH key inside the context and returns the counter
  // kernel, so it has to come before setiv and all data.
  ctr32_blocks_fn ctr = aes_ctr_set_key(&aes, &ctx.key, nullptr, key.data(), key.size());
  CRYPTO_gcm128_setiv(&ctx, &aes, iv.data(), iv.size());
  size_t off = 0;
  while (off < aad.size()) {
    // Between 1 and the remaining length, so the loop always advances and ends exactly at the end
    // of the AAD.
    size_t n = 1 + rng() % (aad.size() - off);
    EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data() + off, n), 1);
    off += n;
  }
  GcmRun run;
  run.out.resize(in.size());
  off = 0;
  // Upper bound on a piece. Messages up to 1024 bytes get at most 64, which makes pieces that
  // start and stop inside a block common; 1 MB gets 65536, so the big case does not break into
  // thousands of calls.
  const size_t most = in.size() / 16 > 64 ? in.size() / 16 : 64;
  int i = 0;
  while (off < in.size()) {
    size_t n = 1 + rng() % std::min(in.size() - off, most);
    const bool use_ctr = form == 1 || (form == 2 && (i++ % 2 == 0));
    int ok;
    if (use_ctr) {
      ok = enc ? CRYPTO_gcm128_encrypt_ctr32(&ctx, &aes, in.data() + off, run.out.data() + off, n, ctr)
               : CRYPTO_gcm128_decrypt_ctr32(&ctx, &aes, in.data() + off, run.out.data() + off, n, ctr);
    } else {
      ok = enc ? CRYPTO_gcm128_encrypt(&ctx, &aes, in.data() + off, run.out.data() + off, n)
               : CRYPTO_gcm128_decrypt(&ctx, &aes, in.data() + off, run.out.data() + off, n);
    }
    EXPECT_EQ(ok, 1);
    off += n;
  }
  CRYPTO_gcm128_tag(&ctx, run.tag, 16);
  return run;
}

// The same through the cipher context and EVP_aes_*_gcm.
GcmRun SealEvp(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
               const std::vector<uint8_t> &aad, const std::vector<uint8_t> &in, int enc,
               const uint8_t *expected_tag, std::mt19937 &rng, bool *ok) {
  // Any size other than 16 or 24 falls through to AES-256, so callers must pass a 16, 24 or 32
  // byte key.
  const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_gcm()
                             : key.size() == 24 ? EVP_aes_192_gcm()
                                                : EVP_aes_256_gcm();
  // The order of the set-up matters: the cipher is chosen first, then the IV length, and only then
  // are key and IV supplied, because that last init reads as many IV bytes as were configured. Its
  // -1 keeps the direction given in the first init. The result latches: after one failure the
  // remaining EVP calls are short-circuited, yet control still reaches the free at the end.
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  *ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, enc) == 1;
  *ok = *ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_IV_LENGTH, static_cast<int>(iv.size()),
                                   nullptr) == 1;
  *ok = *ok && EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), -1) == 1;
  // When opening, the expected tag must be in the context before the final call, which does the
  // comparison. When sealing, expected_tag is unused and callers pass null.
  if (!enc) {
    *ok = *ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_SET_TAG, 16,
                                     const_cast<uint8_t *>(expected_tag)) == 1;
  }
  // Receives the byte count of each update. A null output pointer marks the input as AAD, and that
  // count is not added to written.
  int n = 0;
  size_t off = 0;
  while (off < aad.size()) {
    size_t k = 1 + rng() % (aad.size() - off);
    *ok = *ok && EVP_CipherUpdate(ctx, nullptr, &n, aad.data() + off, static_cast<int>(k)) == 1;
    off += k;
  }
  GcmRun run;
  // Sixteen bytes of slack beyond the message; the vector is cut to the number of bytes actually
  // produced after the final call.
  run.out.resize(in.size() + 16);
  size_t written = 0;
  off = 0;
  const size_t most = in.size() / 16 > 64 ? in.size() / 16 : 64;
  while (off < in.size()) {
    size_t k = 1 + rng() % std::min(in.size() - off, most);
    *ok = *ok && EVP_CipherUpdate(ctx, run.out.data() + written, &n, in.data() + off,
                                  static_cast<int>(k)) == 1;
    written += static_cast<size_t>(n);
    off += k;
  }
  *ok = *ok && EVP_CipherFinal_ex(ctx, run.out.data() + written, &n) == 1;
  written += static_cast<size_t>(n);
  run.out.resize(written);
  if (enc) {
    *ok = *ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_GET_TAG, 16, run.tag) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  return run;
}

// The fixed seed makes the splits repeatable, and since one generator runs through the whole test,
// each path and form meets different splits. Cases 5 and 6 have IVs of 8 and 60 bytes, so their
// first counter block is derived with GHASH, not by appending a 32-bit counter of 1 to a 12-byte
// IV.
TEST(GcmTest, McGrewViegaCasesOnEveryPathAndForm) {
  std::mt19937 rng(3);
  for (AesPath path : kryptal_test::AvailablePaths()) {
    ForcePath force(path);
    for (size_t i = 0; i < sizeof(kGcm) / sizeof(kGcm[0]); i++) {
      const auto &c = kGcm[i];
      SCOPED_TRACE(std::string(kryptal_test::PathName(path)) + " case " + std::to_string(i + 1));
      auto key = FromHex(c.key), iv = FromHex(c.iv), aad = FromHex(c.aad);
      auto plain = FromHex(c.plain), cipher = FromHex(c.cipher), tag = FromHex(c.tag);
      for (int form = 0; form < 3; form++) {
        auto sealed = Seal(key, iv, aad, plain, 1, rng, form);
        EXPECT_EQ(Hex(sealed.out), c.cipher) << form;
        EXPECT_EQ(Hex(sealed.tag, 16), c.tag) << form;
        // Decryption must yield the same tag as encryption, because GHASH covers the ciphertext in
        // both directions: the output when sealing, the input when opening.
        auto opened = Seal(key, iv, aad, cipher, 0, rng, form);
        EXPECT_EQ(opened.out, plain) << form;
        EXPECT_EQ(Hex(opened.tag, 16), c.tag) << form;
      }
      bool ok = false;
      auto evp = SealEvp(key, iv, aad, plain, 1, nullptr, rng, &ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(Hex(evp.out), c.cipher);
      EXPECT_EQ(Hex(evp.tag, 16), c.tag);
      auto back = SealEvp(key, iv, aad, cipher, 0, tag.data(), rng, &ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(back.out, plain);
    }
  }
}

TEST(GcmTest, PolyvalRfc8452Example) {
  POLYVAL_STATE st;
  CRYPTO_POLYVAL_init(&st, FromHex("25629347589242761d31f826ba4b757b").data());
  auto blocks = FromHex("4f4f95668c83dfb6401762bb2d01a262d1a24ddd2721d006bbe45f20d3c9f362");
  // Two single-block calls, so the result is right only if the running state carries over from the
  // first to the second.
  CRYPTO_POLYVAL_update_blocks(&st, blocks.data(), 16);
  CRYPTO_POLYVAL_update_blocks(&st, blocks.data() + 16, 16);
  uint8_t out[16];
  CRYPTO_POLYVAL_finish(&st, out);
  EXPECT_EQ(Hex(out, 16), "f7a3b47b846119fae5b7866cf5e5b77e");
}

// Random keys, IVs of 8-80 bytes, AAD of 0-100 bytes and messages of 0-600 bytes and 1 MB,
// against `cryptography`'s AESGCM; every form on every path, fed in random pieces.
TEST(GcmTest, MatchesCryptographyAesGcm) {
  // Reads one case per line as four comma-separated hex fields and prints one line each, in the
  // same order. The package takes the data before the AAD, and its result is the ciphertext with
  // the 16-byte tag appended.
  const char *script = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
for line in sys.stdin:
    key, iv, aad, data = (bytes.fromhex(x) for x in line.split(','))
    print(AESGCM(key).encrypt(iv, data, aad).hex())
)";
  std::mt19937 rng(77);
  struct Case {
    std::vector<uint8_t> key, iv, aad, plain;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 60; i++) {
    Case c;
    // Cycles through 16, 24 and 32 byte keys.
    c.key = kryptal_test::RandomBytes(16 + 8 * (i % 3), rng());
    // Every fifth case has the 12-byte IV that GCM treats specially; the others draw 8 to 80
    // bytes, within the 8 to 128 that the package accepts.
    c.iv = kryptal_test::RandomBytes(i % 5 == 0 ? 12 : 8 + rng() % 73, rng());
    c.aad = kryptal_test::RandomBytes(rng() % 101, rng());
    // The first ten lengths sit 0, 1 or 2 bytes past a block boundary: i = 0 gives an empty
    // message, i = 1 gives 17 bytes, i = 2 gives 34 and i = 3 gives 48.
    c.plain = kryptal_test::RandomBytes(i < 10 ? i * 16 + i % 3 : rng() % 601, rng());
    cases.push_back(c);
  }
  Case big;
  big.key = kryptal_test::RandomBytes(32, 1);
  big.iv = kryptal_test::RandomBytes(12, 2);
  big.aad = kryptal_test::RandomBytes(33, 3);
  big.plain = kryptal_test::RandomBytes(1 << 20, 4);
  cases.push_back(big);
  std::string input;
  for (const auto &c : cases) {
    input += Hex(c.key) + "," + Hex(c.iv) + "," + Hex(c.aad) + "," + Hex(c.plain) + "\n";
  }
  int status = 0;
  std::string out = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(status, 0) << out.substr(0, 2000);
  std::istringstream lines(out);
  for (const auto &c : cases) {
    std::string expect;
    ASSERT_TRUE(std::getline(lines, expect));
    // Ciphertext is as long as the plaintext and takes two hex digits per byte; what follows is
    // the tag. For an empty message the whole line is the tag.
    const std::string expect_ct = expect.substr(0, 2 * c.plain.size());
    const std::string expect_tag = expect.substr(2 * c.plain.size());
    auto ct = FromHex(expect_ct), tag = FromHex(expect_tag);
    for (AesPath path : kryptal_test::AvailablePaths()) {
      ForcePath force(path);
      SCOPED_TRACE(std::string(kryptal_test::PathName(path)) + " iv " +
                   std::to_string(c.iv.size()) + " aad " + std::to_string(c.aad.size()) +
                   " len " + std::to_string(c.plain.size()));
      // True only for the 1 MB case, as the others stop at 600 bytes. It skips the alternating
      // form and the tampering check to save time.
      const bool big_run = c.plain.size() > 4096;
      for (int form = 0; form < 3; form++) {
        if (big_run && form == 2) continue;
        auto sealed = Seal(c.key, c.iv, c.aad, c.plain, 1, rng, form);
        ASSERT_EQ(Hex(sealed.out), expect_ct) << form;
        ASSERT_EQ(Hex(sealed.tag, 16), expect_tag) << form;
        auto opened = Seal(c.key, c.iv, c.aad, ct, 0, rng, form);
        ASSERT_EQ(opened.out, c.plain) << form;
      }
      bool ok = false;
      auto evp = SealEvp(c.key, c.iv, c.aad, c.plain, 1, nullptr, rng, &ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(Hex(evp.out), expect_ct);
      EXPECT_EQ(Hex(evp.tag, 16), expect_tag);
      auto back = SealEvp(c.key, c.iv, c.aad, ct, 0, tag.data(), rng, &ok);
      EXPECT_TRUE(ok);
      EXPECT_EQ(back.out, c.plain);
      // A flipped bit anywhere fails the tag.
      if (!big_run) {
        // Flips one ciphertext bit, or a tag bit when there is no ciphertext to alter. The XOR
        // mask is never zero, so the input really changes.
        auto bad = ct;
        auto bad_tag = tag;
        if (!bad.empty()) {
          bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        } else {
          bad_tag[rng() % 16] ^= 1;
        }
        // SealEvp assigns ok afresh at its first init, so the true left by the earlier call cannot
        // leak into this check.
        SealEvp(c.key, c.iv, c.aad, bad, 0, bad_tag.data(), rng, &ok);
        EXPECT_FALSE(ok);
      }
    }
  }
}

TEST(GcmTest, LimitsAndOrderLeaveTheContextUnchanged) {
  AES_KEY aes;
  alignas(16) GCM128_CONTEXT ctx;
  uint8_t key[16] = {1}, iv[12] = {2}, buf[32] = {0};
  aes_ctr_set_key(&aes, &ctx.key, nullptr, key, 16);
  CRYPTO_gcm128_setiv(&ctx, &aes, iv, 12);
  ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 5), 1);
  ASSERT_EQ(CRYPTO_gcm128_encrypt(&ctx, &aes, buf, buf, 1), 1);
  // A byte copy includes any padding, so memcmp over the whole struct shows whether a refused call
  // touched anything at all.
  GCM128_CONTEXT before;
  std::memcpy(&before, &ctx, sizeof(ctx));
  // AAD after message data, even empty, is refused.
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 1), 0);
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 0), 0);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof(ctx)), 0);
  // The message limit: 2^36 - 32 bytes in total.
  ctx.message_length = GCM128_MAX_MESSAGE - 1;
  // The length is set by hand because really reaching it would mean processing about 64 GiB. The
  // limit is (2^32 - 2) blocks of 16 bytes. With one byte of room left, two bytes must be refused
  // by both forms and one accepted. The copy is retaken since message_length has just changed.
  std::memcpy(&before, &ctx, sizeof(ctx));
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, &aes, buf, buf, 2), 0);
  EXPECT_EQ(CRYPTO_gcm128_decrypt_ctr32(&ctx, &aes, buf, buf, 2,
                                        aes_nohw_ctr32_encrypt_blocks_wrapper), 0);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof(ctx)), 0);
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, &aes, buf, buf, 1), 1);
  EXPECT_EQ(ctx.message_length, GCM128_MAX_MESSAGE);

  // Tag lengths: 0 and 17 never succeed; 12 compares 12 bytes.
  uint8_t tag[16];
  // Starts a new message under the same key. With no AAD or data added, this tag belongs to the
  // empty message, and every check below repeats setiv to compare against that same tag.
  CRYPTO_gcm128_setiv(&ctx, &aes, iv, 12);
  CRYPTO_gcm128_tag(&ctx, tag, 16);
  for (size_t len : {0, 17}) {
    CRYPTO_gcm128_setiv(&ctx, &aes, iv, 12);
    EXPECT_EQ(CRYPTO_gcm128_finish(&ctx, tag, len), 0) << len;
  }
  CRYPTO_gcm128_setiv(&ctx, &aes, iv, 12);
  EXPECT_EQ(CRYPTO_gcm128_finish(&ctx, nullptr, 16), 0);
  uint8_t partial[16];
  std::memcpy(partial, tag, 16);
  // Damages the thirteenth byte only: a 12-byte comparison does not see it and succeeds, a 13-byte
  // one does and fails.
  partial[12] ^= 0xff;
  CRYPTO_gcm128_setiv(&ctx, &aes, iv, 12);
  EXPECT_EQ(CRYPTO_gcm128_finish(&ctx, partial, 12), 1);
  CRYPTO_gcm128_setiv(&ctx, &aes, iv, 12);
  EXPECT_EQ(CRYPTO_gcm128_finish(&ctx, partial, 13), 0);
}

// AAD split 8 + 9 equals one call; a counter at FFFFFFFF wraps in the last word only.
TEST(GcmTest, AadSplitAndCounterWrap) {
  AES_KEY aes;
  alignas(16) GCM128_CONTEXT a, b;
  uint8_t key[16] = {4};
  aes_ctr_set_key(&aes, &a.key, nullptr, key, 16);
  // Both contexts share one hash key, so any difference between the tags can come only from how
  // the AAD was split.
  std::memcpy(&b.key, &a.key, sizeof(a.key));
  auto aad = kryptal_test::RandomBytes(17, 1);
  uint8_t iv[12] = {0};
  CRYPTO_gcm128_setiv(&a, &aes, iv, 12);
  CRYPTO_gcm128_setiv(&b, &aes, iv, 12);
  CRYPTO_gcm128_aad(&a, aad.data(), 17);
  CRYPTO_gcm128_aad(&b, aad.data(), 8);
  // The second piece has to complete the block begun by the first 8 bytes and then hold back one
  // byte.
  CRYPTO_gcm128_aad(&b, aad.data() + 8, 9);
  uint8_t ta[16], tb[16];
  CRYPTO_gcm128_tag(&a, ta, 16);
  CRYPTO_gcm128_tag(&b, tb, 16);
  EXPECT_EQ(Hex(ta, 16), Hex(tb, 16));

  CRYPTO_gcm128_setiv(&a, &aes, iv, 12);
  // Overwrites the counter after setiv, which would otherwise replace it. The copy into b then
  // gives both forms an identical start.
  CRYPTO_store_u32_be(a.counter_block + 12, 0xffffffff);
  std::memcpy(a.counter_block, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
  std::memcpy(&b, &a, sizeof(a));
  // Zero input makes the output equal to the keystream, so blocks can be compared directly with
  // AES of the counter. The three blocks use the counters FFFFFFFF, 0 and 1.
  uint8_t in[48] = {0}, out_block[48], out_ctr[48];
  CRYPTO_gcm128_encrypt(&a, &aes, in, out_block, 48);
  CRYPTO_gcm128_encrypt_ctr32(&b, &aes, in, out_ctr, 48, aes_ctr_set_key(&aes, nullptr, nullptr, key, 16));
  EXPECT_EQ(Hex(out_block, 48), Hex(out_ctr, 48));
  // The context holds the next unused counter, hence 2. A carry beyond the last word would have
  // turned the 0c before it into 0d.
  EXPECT_EQ(Hex(a.counter_block, 16), "0102030405060708090a0b0c00000002");
  uint8_t first[16], ctr_block[16];
  std::memcpy(ctr_block, a.counter_block, 12);
  CRYPTO_store_u32_be(ctr_block + 12, 0xffffffff);
  AES_encrypt(ctr_block, first, &aes);
  EXPECT_EQ(Hex(first, 16), Hex(out_block, 16));
  CRYPTO_store_u32_be(ctr_block + 12, 0);
  AES_encrypt(ctr_block, first, &aes);
  EXPECT_EQ(Hex(first, 16), Hex(out_block + 16, 16));
}

// The GHASH order: the wide-vector kernel exactly when words 2 and 3 show AVX-512 F, DQ, BW
// and VL with VAES and VPCLMULQDQ; else with FXSR and PCLMULQDQ the AVX kernel (MOVBE and
// AVX too) or the CLMUL one; else with SSSE3 the table kernel; else the portable code. The
// wide flag is 1 for the AVX and AVX-512 kernels only.
TEST(GcmTest, GhashChoiceFollowsTheCapabilityWords) {
  uint32_t saved[4];
  std::memcpy(saved, OPENSSL_ia32cap_P, sizeof(saved));
  // Bits 16, 17, 30 and 31 of word 2, and bits 9 and 10 of word 3. All six are required, so the
  // test below compares the masked value with the whole mask.
  const uint32_t kWide2 = 0xC0030000u, kWide3 = 0x600u;
  // In order: this machine's words with the wide kernel ruled out; everything set, so wide; one
  // wide bit missing from word 2, then from word 3, so AVX; AVX with exactly its own bits; no
  // MOVBE, so CLMUL; CLMUL alone; PCLMULQDQ without FXSR, so SSSE3; SSSE3 alone; nothing, so
  // portable.
  const uint32_t settings[][4] = {
      {saved[0], saved[1], saved[2] & ~(1u << 16), saved[3]},
      {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
      {0xffffffff, 0xffffffff, 0xffffffff & ~(1u << 17), 0xffffffff},
      {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff & ~(1u << 10)},
      {1u << 24, (1u << 1) | (1u << 22) | (1u << 28), 0, 0},
      {1u << 24, (1u << 1) | (1u << 28), 0, 0},
      {1u << 24, 1u << 1, 0, 0},
      {0, (1u << 1) | (1u << 9), 0, 0},
      {0, 1u << 9, 0, 0},
      {0, 0, 0, 0},
  };
  __builtin_cpu_init();
  // These flags describe the real processor, whereas the settings may claim features it lacks.
  // They decide only whether a setting can be run here, not which kernel is expected.
  const bool cpu_wide = kryptal_test::CpuHasAvx512Gcm();
  const bool cpu_avx = __builtin_cpu_supports("avx") && __builtin_cpu_supports("pclmul");
  const bool cpu_clmul = __builtin_cpu_supports("pclmul");
  const bool cpu_ssse3 = __builtin_cpu_supports("ssse3");
  uint8_t h[16] = {1, 2, 3};
  for (const auto &s : settings) {
    const bool wide = (s[2] & kWide2) == kWide2 && (s[3] & kWide3) == kWide3;
    const bool clmul = (s[0] & (1u << 24)) && (s[1] & (1u << 1));
    const bool avx = clmul && (s[1] & (1u << 22)) && (s[1] & (1u << 28));
    const bool ssse3 = (s[1] & (1u << 9)) != 0;
    // The portable code is the default when no branch matches, and it can run on any processor.
    ghash_mult_fn expect_mult = gcm_gmult_nohw;
    ghash_blocks_fn expect_blocks = gcm_ghash_nohw;
    bool runs = true;
    if (wide) {
      expect_mult = gcm_gmult_avx512, expect_blocks = gcm_ghash_avx512, runs = cpu_wide;
    } else if (avx) {
      expect_mult = gcm_gmult_avx, expect_blocks = gcm_ghash_avx, runs = cpu_avx;
    } else if (clmul) {
      expect_mult = gcm_gmult_clmul, expect_blocks = gcm_ghash_clmul, runs = cpu_clmul;
    } else if (ssse3) {
      expect_mult = gcm_gmult_ssse3, expect_blocks = gcm_ghash_ssse3, runs = cpu_ssse3;
    }
    if (!runs) {
      std::printf("skipping a GHASH setting: this processor lacks its instructions\n");
      continue;
    }
    // The capability words are global, so they stay replaced only for the two calls under test and
    // are restored before the results are compared. The check in between is an EXPECT because a
    // failing ASSERT would return with the replaced words still in place.
    std::memcpy(OPENSSL_ia32cap_P, s, sizeof(s));
    EXPECT_EQ(crypto_gcm_avx512_enabled(), wide ? 1 : 0);
    ghash_mult_fn mult = nullptr;
    ghash_blocks_fn blocks = nullptr;
    alignas(16) u128 table[16];
    // Neither valid answer, so a set-up that never writes the flag fails the comparison.
    int is_wide = -1;
    CRYPTO_ghash_init(&mult, &blocks, table, &is_wide, h);
    std::memcpy(OPENSSL_ia32cap_P, saved, sizeof(saved));
    EXPECT_EQ(mult, expect_mult);
    EXPECT_EQ(blocks, expect_blocks);
    EXPECT_EQ(is_wide, (wide || avx) ? 1 : 0);
  }
  std::memcpy(OPENSSL_ia32cap_P, saved, sizeof(saved));
}

}  // namespace
