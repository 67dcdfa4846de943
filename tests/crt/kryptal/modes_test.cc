// The raw AES modes and the ECB, CBC, CTR and OFB descriptors against `openssl enc`, on
// both AES paths, fed in random pieces.

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/err.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "aes_util.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/internal.h"

namespace {

using kryptal_test::AesPath;
using kryptal_test::ForcePath;
using kryptal_test::Hex;

// Only kEcb and kCbc need whole blocks and a decryption key schedule. CTR, OFB and the CFB modes
// run the cipher forwards in both directions, so they take the encryption schedule even to
// decrypt.
enum class Mode { kEcb, kCbc, kCtr, kOfb, kCfb128, kCfb8, kCfb1 };

struct ModeInfo {
  Mode mode;
  const char *name;  // openssl's name after "aes-<bits>-"
  // True where input must be a multiple of 16 bytes when padding is off; the oracle test skips
  // other lengths for these modes.
  bool whole_blocks;
};

// The order matters: the counter test picks CTR as kModes[2].
const ModeInfo kModes[] = {
    {Mode::kEcb, "ecb", true},  {Mode::kCbc, "cbc", true},   {Mode::kCtr, "ctr", false},
    {Mode::kOfb, "ofb", false}, {Mode::kCfb128, "cfb", false}, {Mode::kCfb8, "cfb8", false},
    {Mode::kCfb1, "cfb1", false},
};

// Callers derive the key size from a length's index, so inserting a length changes the key size
// used with every later one.
std::vector<size_t> TestLengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; n++) lengths.push_back(n);
  // These sit on and beside block multiples such as 48, 64, 128 and 256, where a bulk loop hands
  // over to its tail.
  for (size_t n : {47, 48, 49, 63, 64, 65, 100, 127, 128, 129, 143, 144, 200, 255, 256, 257,
                   299, 300}) {
    lengths.push_back(n);
  }
  return lengths;
}

// Random piece sizes summing to |total|, each a multiple of |unit|.
std::vector<size_t> Pieces(size_t total, size_t unit, std::mt19937 &rng) {
  // An empty input gives no pieces, so the functions under test are then not called at all. A
  // remainder of total over unit is dropped, so total must be a multiple of unit.
  std::vector<size_t> pieces;
  size_t left = total / unit;
  // The cap grows with the input to keep the number of calls small: 100 bytes are cut into pieces
  // of at most 40, while a megabyte in byte units allows pieces of up to 16384.
  const size_t most = left / 64 > 40 ? left / 64 : 40;
  while (left > 0) {
    size_t take = 1 + rng() % (left < most ? left : most);
    // One time in four the rest goes in a single piece, which ends the loop and exercises long
    // runs from whatever offset was reached.
    if (rng() % 4 == 0) take = left;
    pieces.push_back(take * unit);
    left -= take;
  }
  return pieces;
}

// Our raw-mode result for |in|, through the AES_ functions, fed in pieces.
std::vector<uint8_t> RawMode(Mode mode, const std::vector<uint8_t> &key,
                             const std::vector<uint8_t> &iv0, const std::vector<uint8_t> &in,
                             int enc, std::mt19937 &rng) {
  AES_KEY k;
  const unsigned bits = static_cast<unsigned>(key.size() * 8);
  // Only ECB and CBC run the inverse cipher. The schedule must match the direction, as the raw
  // functions take it as given.
  const bool decrypt_key = !enc && (mode == Mode::kEcb || mode == Mode::kCbc);
  EXPECT_EQ(decrypt_key ? AES_set_decrypt_key(key.data(), bits, &k)
                        : AES_set_encrypt_key(key.data(), bits, &k),
            0);
  std::vector<uint8_t> out(in.size(), 0);
  uint8_t iv[16] = {0}, ecount[16] = {0};
  if (!iv0.empty()) std::memcpy(iv, iv0.data(), 16);
  // The offset within the current block, the IV and the CTR key stream block live outside the
  // loop, because a piece may end mid-block and the next must resume there. CTR takes its offset
  // as unsigned, the other modes as int.
  unsigned num_u = 0;
  int num = 0;
  const size_t unit = (mode == Mode::kEcb || mode == Mode::kCbc) ? 16 : 1;
  size_t off = 0;
  for (size_t piece : Pieces(in.size(), unit, rng)) {
    const uint8_t *src = in.data() + off;
    uint8_t *dst = out.data() + off;
    switch (mode) {
      case Mode::kEcb:
        // The raw ECB function handles exactly one block per call, so the loop steps through the
        // piece itself.
        for (size_t b = 0; b < piece; b += 16) {
          AES_ecb_encrypt(src + b, dst + b, &k, enc ? AES_ENCRYPT : AES_DECRYPT);
        }
        break;
      case Mode::kCbc:
        AES_cbc_encrypt(src, dst, piece, &k, iv, enc);
        break;
      case Mode::kCtr:
        AES_ctr128_encrypt(src, dst, piece, &k, iv, ecount, &num_u);
        break;
      case Mode::kOfb:
        AES_ofb128_encrypt(src, dst, piece, &k, iv, &num);
        break;
      case Mode::kCfb128:
        AES_cfb128_encrypt(src, dst, piece, &k, iv, &num, enc);
        break;
      case Mode::kCfb8:
        AES_cfb8_encrypt(src, dst, piece, &k, iv, &num, enc);
        break;
      case Mode::kCfb1:
        // CFB-1 counts its length in bits, hence the factor of eight; the pieces themselves are
        // whole bytes.
        AES_cfb1_encrypt(src, dst, piece * 8, &k, iv, &num, enc);
        break;
    }
    off += piece;
  }
  return out;
}

// Returns null for the CFB modes, which tells the caller to skip the context check. Call it while
// the wanted path is forced, since the ECB descriptor depends on the path. Any key length other
// than 16 or 24 selects AES-256.
const EVP_CIPHER *Descriptor(Mode mode, size_t key_len) {
  switch (mode) {
    case Mode::kEcb:
      return key_len == 16 ? EVP_aes_128_ecb() : key_len == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case Mode::kCbc:
      return key_len == 16 ? EVP_aes_128_cbc() : key_len == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case Mode::kCtr:
      return key_len == 16 ? EVP_aes_128_ctr() : key_len == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
    case Mode::kOfb:
      return key_len == 16 ? EVP_aes_128_ofb() : key_len == 24 ? EVP_aes_192_ofb() : EVP_aes_256_ofb();
    default:
      return nullptr;
  }
}

// Our result through a descriptor and the cipher context, fed in random pieces.
std::vector<uint8_t> ViaContext(const EVP_CIPHER *cipher, const std::vector<uint8_t> &key,
                                const std::vector<uint8_t> &iv, const std::vector<uint8_t> &in,
                                int enc, bool pad, std::mt19937 &rng, bool *ok) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  *ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                          enc) == 1;
  // Padding is on by default, so the unpadded runs must turn it off for output and input to have
  // equal length.
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  // The spare 32 bytes leave room for the block that padding can add at the end.
  std::vector<uint8_t> out(in.size() + 32);
  size_t written = 0, off = 0;
  // The unit is one byte even for ECB and CBC, so pieces split blocks and the context has to hold
  // back the incomplete part between updates.
  for (size_t piece : Pieces(in.size(), 1, rng)) {
    int n = 0;
    *ok = *ok && EVP_CipherUpdate(ctx, out.data() + written, &n, in.data() + off,
                                  static_cast<int>(piece)) == 1;
    // After a failure the short circuit skips the remaining calls and n stays 0, so the output is
    // cut at what was written before it.
    written += static_cast<size_t>(n);
    off += piece;
  }
  int n = 0;
  *ok = *ok && EVP_CipherFinal_ex(ctx, out.data() + written, &n) == 1;
  written += static_cast<size_t>(n);
  out.resize(written);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

struct OracleCase {
  size_t key_len;
  std::vector<uint8_t> key, iv, plain;
};

// Asks openssl once, then holds every selected path to that answer in both directions. The shared
// rng moves on with each call, so each run gets its own split into pieces.
void CheckAgainstOpenssl(const ModeInfo &m, const OracleCase &c, std::mt19937 &rng,
                         bool aesni_only = false) {
  const std::string name = "aes-" + std::to_string(c.key_len * 8) + "-" + m.name;
  SCOPED_TRACE(name + " len " + std::to_string(c.plain.size()));
  bool ok = false;
  const std::vector<uint8_t> no_iv;
  // ECB has no IV, so openssl and the descriptor get an empty one. The raw call below still
  // receives c.iv, which its ECB branch does not read.
  const auto &iv = m.mode == Mode::kEcb ? no_iv : c.iv;
  auto expect = kryptal_test::OpensslEnc(name, c.key, iv, c.plain, true, &ok);
  // A failed ASSERT leaves only this function; the calling test goes on with its next case.
  ASSERT_TRUE(ok);
  ASSERT_EQ(expect.size(), c.plain.size());
  for (AesPath path : kryptal_test::AvailablePaths()) {
    if (aesni_only && path != AesPath::kAesNi) continue;
    // Must come before the runs below, because both the key schedule and the descriptor are chosen
    // while it is in force.
    ForcePath force(path);
    SCOPED_TRACE(kryptal_test::PathName(path));
    EXPECT_EQ(Hex(RawMode(m.mode, c.key, c.iv, c.plain, 1, rng)), Hex(expect));
    // Decryption starts from openssl's ciphertext, not from our own, so matching errors in both
    // directions cannot cancel out.
    EXPECT_EQ(RawMode(m.mode, c.key, c.iv, expect, 0, rng), c.plain);
    if (const EVP_CIPHER *cipher = Descriptor(m.mode, c.key_len)) {
      bool cok = false;
      EXPECT_EQ(Hex(ViaContext(cipher, c.key, iv, c.plain, 1, false, rng, &cok)), Hex(expect));
      EXPECT_TRUE(cok);
      EXPECT_EQ(ViaContext(cipher, c.key, iv, expect, 0, false, rng, &cok), c.plain);
      EXPECT_TRUE(cok);
    }
  }
}

TEST(ModesOracleTest, RawModesAndDescriptorsMatchOpensslEnc) {
  std::mt19937 rng(1234);
  const auto lengths = TestLengths();
  for (const auto &m : kModes) {
    for (size_t i = 0; i < lengths.size(); i++) {
      const size_t len = lengths[i];
      if (m.whole_blocks && len % 16 != 0) continue;
      OracleCase c;
      // Cycles through 16, 24 and 32 bytes by index: length 16 has index 16 and gets a 24-byte
      // key, length 32 gets a 32-byte key.
      c.key_len = 16 + 8 * (i % 3);
      c.key = kryptal_test::RandomBytes(c.key_len, static_cast<uint32_t>(rng()));
      c.iv = kryptal_test::RandomBytes(16, static_cast<uint32_t>(rng()));
      c.plain = kryptal_test::RandomBytes(len, static_cast<uint32_t>(rng()));
      CheckAgainstOpenssl(m, c, rng);
    }
  }
}

// The CBC descriptors with padding on, at every tested length, against openssl's padded
// output; decryption strips the padding again.
TEST(ModesOracleTest, CbcPaddingOnMatchesOpensslEnc) {
  std::mt19937 rng(321);
  const auto lengths = TestLengths();
  for (size_t i = 0; i < lengths.size(); i++) {
    const size_t key_len = 16 + 8 * (i % 3);
    auto key = kryptal_test::RandomBytes(key_len, static_cast<uint32_t>(rng()));
    auto iv = kryptal_test::RandomBytes(16, static_cast<uint32_t>(rng()));
    auto plain = kryptal_test::RandomBytes(lengths[i], static_cast<uint32_t>(rng()));
    const std::string name = "aes-" + std::to_string(key_len * 8) + "-cbc";
    SCOPED_TRACE(name + " len " + std::to_string(plain.size()));
    bool ok = false;
    auto expect = kryptal_test::OpensslEnc(name, key, iv, plain, false, &ok);
    ASSERT_TRUE(ok);
    // Padding always adds 1 to 16 bytes: 0 bytes become 16, 20 become 32, and an exact 32 becomes
    // 48.
    ASSERT_EQ(expect.size(), plain.size() / 16 * 16 + 16);
    for (AesPath path : kryptal_test::AvailablePaths()) {
      ForcePath force(path);
      SCOPED_TRACE(kryptal_test::PathName(path));
      const EVP_CIPHER *cipher = Descriptor(Mode::kCbc, key_len);
      bool cok = false;
      EXPECT_EQ(Hex(ViaContext(cipher, key, iv, plain, 1, true, rng, &cok)), Hex(expect));
      EXPECT_TRUE(cok);
      EXPECT_EQ(ViaContext(cipher, key, iv, expect, 0, true, rng, &cok), plain);
      EXPECT_TRUE(cok);
    }
  }
}

// A megabyte through every mode. The bitsliced single-block function rebuilds its schedule
// on every call, so the bitsliced path takes the megabyte only where it has a multi-block
// kernel (CTR, CBC) and 64 KB elsewhere; CFB-1 is covered by the short cases.
TEST(ModesOracleTest, OneMegabyteEveryMode) {
  std::mt19937 rng(99);
  for (const auto &m : kModes) {
    if (m.mode == Mode::kCfb1) continue;
    OracleCase c;
    c.key_len = 32;
    c.key = kryptal_test::RandomBytes(32, 1);
    c.iv = kryptal_test::RandomBytes(16, 2);
    c.plain = kryptal_test::RandomBytes(1 << 20, 3);
    const bool bulk_kernel = m.mode == Mode::kCtr || m.mode == Mode::kCbc;
    // For modes without a bulk kernel this run is limited to AES-NI; the shorter run below then
    // covers all available paths.
    CheckAgainstOpenssl(m, c, rng, !bulk_kernel);
    if (!bulk_kernel) {
      // CFB-8 spends one block operation per byte, the others one per 16 bytes, so 4 KB and 64 KB
      // both cost 4096 operations.
      c.plain.resize(m.mode == Mode::kCfb8 ? (1 << 12) : (1 << 16));
      CheckAgainstOpenssl(m, c, rng);
    }
  }
}

// Counter blocks that carry past the low 32 bits, and the all-ones counter that wraps to
// zero, against openssl's 128-bit counter.
TEST(ModesOracleTest, CounterCarriesAndWraps) {
  std::mt19937 rng(5);
  // The first carries after one block into byte 11, the second carries through 40 one-bits, the
  // third wraps entirely, and the fourth carries only after two blocks, so it needs more than 32
  // bytes to use the carried value.
  const char *ivs[] = {"0102030405060708090a0b0cffffffff", "0102030405060708090a0bffffffffff",
                       "ffffffffffffffffffffffffffffffff", "0102030405060708090a0b0cfffffffe"};
  for (const char *iv_hex : ivs) {
    for (size_t len : {16, 32, 33, 100, 300}) {
      OracleCase c;
      c.key_len = 16;
      c.key = kryptal_test::RandomBytes(16, 8);
      c.iv = kryptal_test::FromHex(iv_hex);
      c.plain = kryptal_test::RandomBytes(len, static_cast<uint32_t>(len));
      CheckAgainstOpenssl(kModes[2], c, rng);
    }
  }
  // The state left behind: after two blocks from ...FFFFFFFF the counter is the first
  // twelve bytes plus one with a zero last word.
  for (AesPath path : kryptal_test::AvailablePaths()) {
    ForcePath force(path);
    AES_KEY k;
    uint8_t key[16] = {0};
    AES_set_encrypt_key(key, 128, &k);
    uint8_t iv[16], ecount[16], buf[32] = {0};
    std::memcpy(iv, kryptal_test::FromHex(ivs[0]).data(), 16);
    unsigned num = 0;
    AES_ctr128_encrypt(buf, buf, 32, &k, iv, ecount, &num);
    // The first block uses ...0c ffffffff, which steps to ...0d 00000000 for the second, and the
    // step after that leaves ...0d 00000001.
    EXPECT_EQ(Hex(iv, 16), "0102030405060708090a0b0d00000001");
    std::memset(iv, 0xff, 16);
    // The 32 bytes before ended on a block boundary, so num is 0 again and this call starts with a
    // fresh counter block.
    AES_ctr128_encrypt(buf, buf, 16, &k, iv, ecount, &num);
    EXPECT_EQ(Hex(iv, 16), "00000000000000000000000000000000");
  }
}

// The generic counter functions (block-function and kernel forms) agree byte for byte when
// fed 1, 15, 16 and 17 bytes in turn.
TEST(ModesTest, GenericCounterFormsAgreeAcrossPieces) {
  AES_KEY k;
  uint8_t key[16] = {3};
  {
    // Both functions below are called directly on the bitsliced code, so the schedule must be
    // built in its form whatever the processor offers.
    ForcePath force(AesPath::kBitsliced);
    AES_set_encrypt_key(key, 128, &k);
  }
  auto in = kryptal_test::RandomBytes(49, 4);
  std::vector<uint8_t> a(49), b(49);
  uint8_t iv_a[16], iv_b[16], ec_a[16], ec_b[16];
  std::memset(iv_a, 0, 12);
  // The 49 bytes use four counter blocks with low words fffffffe, ffffffff, 0 and 1, so the carry
  // into the upper twelve bytes falls inside the run.
  CRYPTO_store_u32_be(iv_a + 12, 0xfffffffe);
  std::memcpy(iv_b, iv_a, 16);
  unsigned na = 0, nb = 0;
  size_t off = 0;
  // The running totals are 1, 16, 32 and 49: start a block, finish it, take one aligned block,
  // then a block plus one byte. Both offsets therefore end at 1.
  for (size_t piece : {1, 15, 16, 17}) {
    CRYPTO_ctr128_encrypt(in.data() + off, a.data() + off, piece, &k, iv_a, ec_a, &na,
                          aes_nohw_encrypt_wrapper);
    CRYPTO_ctr128_encrypt_ctr32(in.data() + off, b.data() + off, piece, &k, iv_b, ec_b, &nb,
                                aes_nohw_ctr32_encrypt_blocks_wrapper);
    off += piece;
  }
  EXPECT_EQ(a, b);
  // The state must agree as well as the output, or a later piece would diverge.
  EXPECT_EQ(Hex(iv_a, 16), Hex(iv_b, 16));
  EXPECT_EQ(na, nb);
}

// CBC decryption in place, and with the output trailing the input by one block, equals
// decryption out of place; a 20-byte generic CBC encryption writes a whole second block.
TEST(ModesTest, CbcOverlapAndPartialBlock) {
  AES_KEY ek, dk;
  uint8_t key[16] = {7};
  AES_set_encrypt_key(key, 128, &ek);
  AES_set_decrypt_key(key, 128, &dk);
  auto plain = kryptal_test::RandomBytes(96, 12);
  uint8_t iv[16] = {0};
  std::vector<uint8_t> ct(96);
  CRYPTO_cbc128_encrypt(plain.data(), ct.data(), 96, &ek, iv, (block128_fn)AES_encrypt);
  // With shift 16 each plaintext block lands where the previous ciphertext block was, which has
  // been used by then; the buffer is 96 + 16 bytes for this.
  for (size_t shift : {0, 16}) {
    std::vector<uint8_t> buf(112);
    std::memcpy(buf.data() + shift, ct.data(), 96);
    std::memset(iv, 0, 16);
    CRYPTO_cbc128_decrypt(buf.data() + shift, buf.data(), 96, &dk, iv, (block128_fn)AES_decrypt);
    EXPECT_EQ(std::memcmp(buf.data(), plain.data(), 96), 0) << shift;
    // Decryption must leave the last ciphertext block, bytes 80 to 95, as the IV for a following
    // call. In place that block has been overwritten, so it has to be saved first.
    EXPECT_EQ(std::memcmp(iv, ct.data() + 80, 16), 0) << shift;
  }
  uint8_t out[32];
  std::memset(iv, 0, 16);
  // One full block and 4 bytes: the 12 missing bytes count as zeros, so out needs 32 bytes
  // although the length is 20.
  CRYPTO_cbc128_encrypt(plain.data(), out, 20, &ek, iv, (block128_fn)AES_encrypt);
  EXPECT_EQ(std::memcmp(iv, out + 16, 16), 0);
  uint8_t padded[32] = {0}, expect[32];
  std::memcpy(padded, plain.data(), 20);
  std::memset(iv, 0, 16);
  CRYPTO_cbc128_encrypt(padded, expect, 32, &ek, iv, (block128_fn)AES_encrypt);
  EXPECT_EQ(std::memcmp(out, expect, 32), 0);
}

// OFB and CFB-128 resumed at an offset continue the key stream; CFB-1 over one bit
// changes only the top bit of the first output byte.
TEST(ModesTest, StreamOffsetsAndSingleBit) {
  AES_KEY k;
  uint8_t key[16] = {1};
  AES_set_encrypt_key(key, 128, &k);
  auto in = kryptal_test::RandomBytes(40, 2);
  for (int which = 0; which < 2; which++) {
    uint8_t iv1[16] = {5}, iv2[16] = {5};
    std::vector<uint8_t> whole(40), split(40);
    int n1 = 0, n2 = 0;
    if (which == 0) {
      AES_ofb128_encrypt(in.data(), whole.data(), 40, &k, iv1, &n1);
      AES_ofb128_encrypt(in.data(), split.data(), 7, &k, iv2, &n2);
      EXPECT_EQ(n2, 7);
      // The first 9 of these 33 bytes use up the block begun by the first 7. The other 24 leave
      // both offsets at 40 mod 16 = 8.
      AES_ofb128_encrypt(in.data() + 7, split.data() + 7, 33, &k, iv2, &n2);
    } else {
      AES_cfb128_encrypt(in.data(), whole.data(), 40, &k, iv1, &n1, 1);
      AES_cfb128_encrypt(in.data(), split.data(), 7, &k, iv2, &n2, 1);
      EXPECT_EQ(n2, 7);
      AES_cfb128_encrypt(in.data() + 7, split.data() + 7, 33, &k, iv2, &n2, 1);
    }
    EXPECT_EQ(whole, split) << which;
    EXPECT_EQ(n1, n2);
  }
  // The output starts as 0x55, a pattern of mixed bits, so that a write to any of the low seven
  // would show.
  uint8_t iv[16] = {0}, one_in[1] = {0x80}, one_out[1] = {0x55};
  int num = 0;
  AES_cfb1_encrypt(one_in, one_out, 1, &k, iv, &num, 1);
  EXPECT_EQ(one_out[0] & 0x7f, 0x55);
}

// ECB picks a descriptor record per path; both give the same output.
TEST(ModesTest, EcbDescriptorPerPath) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "hardware ECB descriptor skipped: this processor lacks AES-NI";
  }
  // Fetched before the bitsliced path is forced, so it is the record for the processor's AES-NI.
  const EVP_CIPHER *hw = EVP_aes_128_ecb();
  const EVP_CIPHER *sw;
  {
    ForcePath force(AesPath::kBitsliced);
    sw = EVP_aes_128_ecb();
  }
  // The records are distinct objects, but callers see the same cipher identity through the nid.
  EXPECT_NE(hw, sw);
  EXPECT_EQ(EVP_CIPHER_nid(hw), EVP_CIPHER_nid(sw));
  EXPECT_STREQ(EVP_CIPHER_name(hw), "AES-128-ECB");
}

}  // namespace
