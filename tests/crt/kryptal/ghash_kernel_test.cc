// The GHASH kernels (CLMUL, AVX, SSSE3), the fused AES-GCM kernels and the vector-permutation
// AES kernels against the portable code and FIPS 197; a kernel the processor cannot run is
// skipped with a message.

#include <openssl/aes.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aes_util.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/internal.h"
#include "test_util.h"

namespace {

using kryptal_test::Hex;

// One row is a complete kernel set. The table that init writes has a layout private to its family,
// so init, gmult and ghash must come from the same row; a table from one family means nothing to
// another.
struct Family {
  const char *name;
  void (*init)(u128 *, const uint64_t *);
  ghash_mult_fn gmult;
  ghash_blocks_fn ghash;
  // Up to two feature names, closed by a null pointer that stops the loop in CpuRuns. A third name
  // would leave no room for the null, though the loop also ends with the array.
  const char *features[3];
};

const Family kFamilies[] = {
    {"clmul", gcm_init_clmul, gcm_gmult_clmul, gcm_ghash_clmul, {"pclmul", "ssse3", nullptr}},
    {"avx", gcm_init_avx, gcm_gmult_avx, gcm_ghash_avx, {"pclmul", "avx", nullptr}},
    {"ssse3", gcm_init_ssse3, gcm_gmult_ssse3, gcm_ghash_ssse3, {"ssse3", nullptr, nullptr}},
};

bool CpuRuns(const Family &f) {
  __builtin_cpu_init();
  for (const char *feature : f.features) {
    if (feature == nullptr) break;
    // __builtin_cpu_supports needs a literal.
    const std::string s = feature;
    // Whatever is neither "pclmul" nor "avx" is tested as SSSE3, so a row that names a new feature
    // needs its own branch here.
    const bool ok = s == "pclmul"  ? __builtin_cpu_supports("pclmul")
                    : s == "avx"   ? __builtin_cpu_supports("avx")
                                   : __builtin_cpu_supports("ssse3");
    if (!ok) return false;
  }
  return true;
}

// The portable GHASH is the reference. For each key both sides build their own table from the same
// H, then hash the same data from the same starting value, and the resulting 16 bytes must agree.
TEST(GhashKernelTest, EachFamilyMatchesThePortableCode) {
  // The fixed seed makes a failure repeatable. A skipped family draws nothing from the generator,
  // so the inputs of the families after it depend on the processor.
  std::mt19937 rng(30112);
  for (const Family &f : kFamilies) {
    if (!CpuRuns(f)) {
      std::printf("skipping the %s GHASH: this processor lacks its instructions\n", f.name);
      continue;
    }
    SCOPED_TRACE(f.name);
    for (int key = 0; key < 8; key++) {
      // Keys with the top bit set and clear (the fold in H·x), and random ones.
      auto hbytes = kryptal_test::RandomBytes(16, rng());
      // Keys 0 and 1 pin the top bit, so both outcomes of the fold are covered whatever the
      // generator gives; the other six keep their random bit.
      if (key == 0) hbytes[0] |= 0x80;
      if (key == 1) hbytes[0] &= 0x7f;
      // H goes to the init functions as two integers, the high half first, each read big-endian
      // from the key bytes.
      const uint64_t H[2] = {CRYPTO_load_u64_be(hbytes.data()),
                             CRYPTO_load_u64_be(hbytes.data() + 8)};
      alignas(16) u128 ref[16], table[16];
      gcm_init_nohw(ref, H);
      f.init(table, H);
      // Whole blocks only, chosen around the group sizes: 112, 128 and 144 bytes are seven, eight
      // and nine blocks, and 16 * 129 is sixteen groups of eight plus one block left over.
      for (size_t len : {16, 48, 64, 112, 128, 144, 16 * 23, 16 * 129}) {
        const auto data = kryptal_test::RandomBytes(len, rng());
        auto x0 = kryptal_test::RandomBytes(16, rng());
        uint8_t a[16], b[16];
        // The kernels update the accumulator in place, so each side gets its own copy of one
        // random starting value. A nonzero start also shows that the old value is folded into the
        // first block.
        std::memcpy(a, x0.data(), 16);
        std::memcpy(b, x0.data(), 16);
        gcm_ghash_nohw(a, ref, data.data(), len);
        f.ghash(b, table, data.data(), len);
        EXPECT_EQ(Hex(b, 16), Hex(a, 16)) << "len " << len;
      }
      uint8_t a[16], b[16];
      auto x = kryptal_test::RandomBytes(16, rng());
      std::memcpy(a, x.data(), 16);
      std::memcpy(b, x.data(), 16);
      // The single multiplication takes no data: it replaces the accumulator by its product with
      // H, using the tables built above.
      gcm_gmult_nohw(a, ref);
      f.gmult(b, table);
      EXPECT_EQ(Hex(b, 16), Hex(a, 16));
    }
  }
}

// The carry-less tables: H·x first, as a little-endian number, and the CLMUL table is the
// first six entries of the AVX one.
TEST(GhashKernelTest, CarrylessTableLayouts) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("avx")) {
    GTEST_SKIP() << "this processor lacks PCLMULQDQ or AVX";
  }
  // The top bit of the first word is set (0x81...), so H·x needs the reduction fold and the first
  // entry is not a plain shift.
  const uint64_t H[2] = {UINT64_C(0x8123456789abcdef), UINT64_C(0xfedcba9876543210)};
  u128 ref[16], clmul[16], avx[16];
  // Both tables are cleared first so that the memcmp below compares defined bytes even where an
  // init function leaves part of an entry unwritten.
  std::memset(clmul, 0, sizeof(clmul));
  std::memset(avx, 0, sizeof(avx));
  gcm_init_nohw(ref, H);
  gcm_init_clmul(clmul, H);
  gcm_init_avx(avx, H);
  uint8_t first[16];
  // The entry is read back as bytes, low word first, so the check is on the layout in memory and
  // not on the order of the members of u128.
  std::memcpy(first, &clmul[0], 16);
  EXPECT_EQ(CRYPTO_load_u64_le(first), ref[0].lo);
  EXPECT_EQ(CRYPTO_load_u64_le(first + 8), ref[0].hi);
  EXPECT_EQ(std::memcmp(clmul, avx, 6 * 16), 0);
  // The Karatsuba entries: high XOR low of the pair, the last pair the other way round.
  auto kword = [](const u128 &e) {
    uint8_t b[16];
    std::memcpy(b, &e, 16);
    return CRYPTO_load_u64_le(b) ^ CRYPTO_load_u64_le(b + 8);
  };
  // Entry 2 serves the powers in entries 0 and 1, entry 11 those in entries 9 and 10. Karatsuba
  // multiplies the XOR of the two halves in place of two cross products, so one 16-byte entry can
  // hold that word for two powers.
  uint8_t k12[16], k78[16];
  std::memcpy(k12, &avx[2], 16);
  std::memcpy(k78, &avx[11], 16);
  EXPECT_EQ(CRYPTO_load_u64_le(k12), kword(avx[0]));
  EXPECT_EQ(CRYPTO_load_u64_le(k12 + 8), kword(avx[1]));
  // Here the low word belongs to entry 10 and the high word to entry 9, the reverse of entry 2,
  // where the low word belongs to entry 0.
  EXPECT_EQ(CRYPTO_load_u64_le(k78), kword(avx[10]));
  EXPECT_EQ(CRYPTO_load_u64_le(k78 + 8), kword(avx[9]));
}

// AES-NI is needed for the reference side too, because the key schedule and PortableFused call the
// aes_hw functions.
bool CpuRunsFused() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
         __builtin_cpu_supports("avx");
}

// What a run leaves behind: the bytes processed, the output with zeros after them, and the
// accumulator and counter block in hex, so that a mismatch prints readably.
struct FusedResult {
  size_t done;
  std::vector<uint8_t> out;
  std::string xi, ivec;
};

// The portable twin: counter mode over the AES-NI kernel and the portable GHASH over the
// ciphertext, for the bytes the fused kernel reports.
FusedResult PortableFused(const AES_KEY &key, const uint64_t H[2], const uint8_t iv[16],
                          const uint8_t x0[16], const std::vector<uint8_t> &in, size_t done,
                          bool enc) {
  FusedResult r;
  // The count is taken from the caller, not worked out here; the test compares the kernel's own
  // return value with it separately.
  r.done = done;
  r.out.assign(in.size(), 0);
  u128 ref[16];
  gcm_init_nohw(ref, H);
  uint8_t ivec[16], xi[16];
  std::memcpy(ivec, iv, 16);
  std::memcpy(xi, x0, 16);
  // With nothing processed, the accumulator and the counter block stay at their starting values,
  // which is what the fused kernel must leave as well.
  if (done != 0) {
    aes_hw_ctr32_encrypt_blocks(in.data(), r.out.data(), done / 16, &key, ivec);
    // GHASH runs over the ciphertext in both directions: the output when encrypting, the input
    // when decrypting. When encrypting it must therefore follow the counter-mode call.
    gcm_ghash_nohw(xi, ref, enc ? r.out.data() : in.data(), done);
    // The counter is advanced here by the number of blocks, as a 32-bit sum that wraps: 0xFFFFFFFA
    // plus the 6 blocks of 96 bytes gives 0, with no carry into the first twelve bytes.
    CRYPTO_store_u32_be(ivec + 12, CRYPTO_load_u32_be(ivec + 12) + (uint32_t)(done / 16));
  }
  r.xi = Hex(xi, 16);
  r.ivec = Hex(ivec, 16);
  return r;
}

FusedResult RunFused(const AES_KEY &key, const u128 *table, const uint8_t iv[16],
                     const uint8_t x0[16], const std::vector<uint8_t> &in, bool enc,
                     bool in_place) {
  FusedResult r;
  uint8_t ivec[16], xi[16];
  std::memcpy(ivec, iv, 16);
  std::memcpy(xi, x0, 16);
  // In place, the output starts as a copy of the input and the source points into that copy. The
  // source pointer must be taken after this assignment, which may allocate the buffer.
  r.out = in_place ? in : std::vector<uint8_t>(in.size(), 0);
  const uint8_t *src = in_place ? r.out.data() : in.data();
  r.done = enc ? aesni_gcm_encrypt(src, r.out.data(), in.size(), &key, ivec, table, xi)
               : aesni_gcm_decrypt(src, r.out.data(), in.size(), &key, ivec, table, xi);
  // Bytes past the processed ones are not the kernel's.
  std::fill(r.out.begin() + static_cast<std::ptrdiff_t>(r.done), r.out.end(), 0);
  r.xi = Hex(xi, 16);
  r.ivec = Hex(ivec, 16);
  return r;
}

TEST(FusedGcmKernelTest, LengthsCountersAndResults) {
  if (!CpuRunsFused()) {
    GTEST_SKIP() << "this processor lacks AES-NI, PCLMULQDQ or AVX: no fused kernel";
  }
  std::mt19937 rng(6);
  // The kernels work in groups of six blocks, 96 bytes, and leave the rest to the caller.
  // Decryption starts at one group, encryption at three: 287 bytes give 0, 383 give 3 * 96 = 288,
  // and 1000 give 10 * 96 = 960.
  const struct {
    bool enc;
    size_t len, done;
  } kCases[] = {
      {false, 95, 0},   {false, 96, 96},   {false, 200, 192}, {false, 1000, 960},
      {true, 287, 0},   {true, 288, 288},  {true, 383, 288},  {true, 1000, 960},
      {true, 4096, 4032},
  };
  for (int bits : {128, 192, 256}) {
    const auto k = kryptal_test::RandomBytes(static_cast<size_t>(bits / 8), rng());
    AES_KEY key;
    ASSERT_EQ(aes_hw_set_encrypt_key(k.data(), bits, &key), 0);
    // The hash key of GCM is the encryption of the all-zero block, done here in place.
    uint8_t hbytes[16] = {0};
    aes_hw_encrypt(hbytes, hbytes, &key);
    const uint64_t H[2] = {CRYPTO_load_u64_be(hbytes), CRYPTO_load_u64_be(hbytes + 8)};
    u128 table[16];
    gcm_init_avx(table, H);
    for (const auto &c : kCases) {
      // Counter 2 is the plain case. 0xFFFFFFFA reaches zero after 6 blocks, exactly at the end of
      // the first group; 0xFFFFFFF0 does so after 16, inside the third group.
      for (uint32_t start : {2u, 0xFFFFFFFAu, 0xFFFFFFF0u}) {
        SCOPED_TRACE(std::to_string(bits) + (c.enc ? " enc " : " dec ") +
                     std::to_string(c.len) + " counter " + std::to_string(start));
        auto iv = kryptal_test::RandomBytes(16, rng());
        CRYPTO_store_u32_be(iv.data() + 12, start);
        const auto x0 = kryptal_test::RandomBytes(16, rng());
        const auto in = kryptal_test::RandomBytes(c.len, rng());
        const FusedResult expect =
            PortableFused(key, H, iv.data(), x0.data(), in, c.done, c.enc);
        // One expected result serves both runs, since working in place must not change the output,
        // the accumulator or the counter.
        for (bool in_place : {false, true}) {
          const FusedResult got = RunFused(key, table, iv.data(), x0.data(), in, c.enc, in_place);
          EXPECT_EQ(got.done, c.done);
          std::vector<uint8_t> want = expect.out;
          EXPECT_EQ(Hex(got.out), Hex(want)) << in_place;
          EXPECT_EQ(got.xi, expect.xi);
          EXPECT_EQ(got.ivec, expect.ivec);
          // For inputs below the minimum the state is also compared with the original values
          // themselves, not just with the portable twin.
          if (c.done == 0) {
            EXPECT_EQ(got.xi, Hex(x0));
            EXPECT_EQ(got.ivec, Hex(iv));
          }
        }
        // The counter wraps in its last four bytes only.
        if (start == 0xFFFFFFFAu && c.done >= 96) {
          EXPECT_EQ(expect.ivec.substr(0, 24), Hex(iv).substr(0, 24));
        }
      }
    }
  }
}

// FIPS 197 appendix C through the vector-permutation kernels directly, both ways, and the
// CBC kernel's whole-block rule.
TEST(VpaesKernelTest, Fips197AndCbc) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("ssse3")) {
    GTEST_SKIP() << "this processor lacks SSSE3: no vector-permutation AES";
  }
  const struct {
    unsigned bits;
    const char *key, *cipher;
  } kCases[] = {
      {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, "000102030405060708090a0b0c0d0e0f1011121314151617",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  const auto plain = kryptal_test::FromHex("00112233445566778899aabbccddeeff");
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.bits);
    const auto key = kryptal_test::FromHex(c.key);
    // The vector-permutation kernels need a separate key schedule for each direction.
    AES_KEY ek, dk;
    ASSERT_EQ(vpaes_set_encrypt_key(key.data(), c.bits, &ek), 0);
    ASSERT_EQ(vpaes_set_decrypt_key(key.data(), c.bits, &dk), 0);
    // The field holds one less than the AES round count: 128 / 32 + 5 = 9, then 11 and 13 for the
    // longer keys.
    EXPECT_EQ(ek.rounds, c.bits / 32 + 5);
    EXPECT_EQ(dk.rounds, c.bits / 32 + 5);
    uint8_t out[16];
    vpaes_encrypt(plain.data(), out, &ek);
    EXPECT_EQ(Hex(out, 16), c.cipher);
    vpaes_decrypt(out, out, &dk);
    EXPECT_EQ(Hex(out, 16), Hex(plain));
  }
  // Random keys and blocks against the bitsliced code.
  std::mt19937 rng(30106);
  for (int i = 0; i < 60; i++) {
    // The remainder cycles through 128, 192 and 256 bits, twenty keys of each size.
    const unsigned bits = 128 + 64 * (i % 3);
    const auto key = kryptal_test::RandomBytes(bits / 8, rng());
    const auto block = kryptal_test::RandomBytes(16, rng());
    AES_KEY vk, vdk, nk;
    vpaes_set_encrypt_key(key.data(), bits, &vk);
    vpaes_set_decrypt_key(key.data(), bits, &vdk);
    aes_nohw_set_encrypt_key(key.data(), bits, &nk);
    uint8_t a[16], b[16];
    vpaes_encrypt(block.data(), a, &vk);
    aes_nohw_encrypt(block.data(), b, &nk);
    ASSERT_EQ(Hex(a, 16), Hex(b, 16));
    // The random block is decrypted directly rather than an encryption result, so decryption is
    // checked against the bitsliced code on its own. That code uses the one schedule nk in both
    // directions.
    vpaes_decrypt(block.data(), a, &vdk);
    aes_nohw_decrypt(block.data(), b, &nk);
    ASSERT_EQ(Hex(a, 16), Hex(b, 16));
  }
  // CBC: under 16 bytes nothing (the IV untouched); 33 bytes are two blocks, and the IV ends
  // as the second ciphertext block.
  const auto key = kryptal_test::RandomBytes(16, 5);
  AES_KEY ek, dk;
  vpaes_set_encrypt_key(key.data(), 128, &ek);
  vpaes_set_decrypt_key(key.data(), 128, &dk);
  const auto msg = kryptal_test::RandomBytes(33, 6);
  uint8_t iv[16] = {1, 2, 3}, iv0[16];
  std::memcpy(iv0, iv, 16);
  // The fill value marks untouched output, and the third block's worth of room lets a write past
  // two blocks show at out[32].
  std::vector<uint8_t> out(48, 0xee);
  vpaes_cbc_encrypt(msg.data(), out.data(), 15, &ek, iv, 1);
  EXPECT_EQ(Hex(iv, 16), Hex(iv0, 16));
  EXPECT_EQ(out[0], 0xee);
  vpaes_cbc_encrypt(msg.data(), out.data(), 33, &ek, iv, 1);
  EXPECT_EQ(Hex(iv, 16), Hex(out.data() + 16, 16));
  EXPECT_EQ(out[32], 0xee);
  uint8_t block[16];
  // The first ciphertext block is rebuilt by hand as the encryption of plaintext XOR the original
  // IV, so the chaining is checked apart from the CBC kernel.
  for (int i = 0; i < 16; i++) block[i] = msg[i] ^ iv0[i];
  vpaes_encrypt(block, block, &ek);
  EXPECT_EQ(Hex(block, 16), Hex(out.data(), 16));
  // Encryption left the last ciphertext block in the IV, so the original must be put back before
  // decrypting.
  std::memcpy(iv, iv0, 16);
  // Each ciphertext block is XORed into the next plaintext block, so in place the kernel must keep
  // it before overwriting it; otherwise the second block would come out wrong.
  vpaes_cbc_encrypt(out.data(), out.data(), 32, &dk, iv, 0);  // in place
  EXPECT_EQ(Hex(out.data(), 32), Hex(msg.data(), 32));
}

}  // namespace
