// AES block cipher on both paths (AES-NI where present, bitsliced always), the AES-NI
// kernels, the bitsliced kernels, XTS kernels and key wrap.

#include <openssl/aes.h>
#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "aes_util.h"
#include "fipsmodule/aes/internal.h"

namespace {

using kryptal_test::AesPath;
using kryptal_test::ForcePath;
using kryptal_test::FromHex;
using kryptal_test::Hex;

// Both key and cipher are hex strings. The bits field is handed straight to the key set-up, so it
// must agree with the length of key: 32 hex digits for 128 bits, 64 for 256.
struct Fips197Case {
  unsigned bits;
  const char *key;
  const char *cipher;
};

// Other tests pick rows by position: index 0 is used as the 128-bit key and index 2 as the 256-bit
// key. New rows belong at the end.
const Fips197Case kFips197[] = {
    {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};
const char kFipsPlain[] = "00112233445566778899aabbccddeeff";

TEST(AesTest, Fips197OnEveryPathInAndOutOfPlace) {
  for (AesPath path : kryptal_test::AvailablePaths()) {
    // The path has to be forced before the keys are set up, because the round count stored in a
    // schedule suits only the kind of implementation that made it.
    ForcePath force(path);
    for (const auto &c : kFips197) {
      SCOPED_TRACE(std::string(kryptal_test::PathName(path)) + " " + std::to_string(c.bits));
      auto key = FromHex(c.key);
      auto plain = FromHex(kFipsPlain);
      AES_KEY enc, dec;
      ASSERT_EQ(AES_set_encrypt_key(key.data(), c.bits, &enc), 0);
      ASSERT_EQ(AES_set_decrypt_key(key.data(), c.bits, &dec), 0);
      // The standard's round count is 10, 12 or 14 for 128, 192 or 256 bits; for example 192 / 32
      // + 6 = 12. The bitsliced set-up stores that number and the other paths store one less, so
      // 9, 11 or 13.
      const unsigned nr = c.bits / 32 + 6;
      EXPECT_EQ(enc.rounds, path == AesPath::kBitsliced ? nr : nr - 1);
      uint8_t out[16];
      AES_encrypt(plain.data(), out, &enc);
      EXPECT_EQ(Hex(out, 16), c.cipher);
      AES_decrypt(out, out, &dec);  // in place
      EXPECT_EQ(Hex(out, 16), kFipsPlain);
      // The in-place decryption above left its result in the same buffer. Loading the plaintext
      // afresh keeps this in-place encryption check independent of whether that decryption was
      // right.
      std::memcpy(out, plain.data(), 16);
      AES_encrypt(out, out, &enc);
      EXPECT_EQ(Hex(out, 16), c.cipher);
    }
  }
}

// The AES-NI and bitsliced schedules hold the same round keys but count rounds
// differently, so neither is usable by the other implementation.
TEST(AesTest, SchedulesAreNotInterchangeable) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "AES-NI schedule comparison skipped: this processor lacks AES-NI";
  }
  auto key = FromHex(kFips197[0].key);
  AES_KEY hw, sw;
  // No path is forced here, so this relies on the default choice being AES-NI, which the skip
  // above makes a fair expectation.
  AES_set_encrypt_key(key.data(), 128, &hw);
  {
    // The inner scope limits the forced path to this one key set-up. The block call further down
    // names its kernel directly and so does not depend on the path in force.
    ForcePath force(AesPath::kBitsliced);
    AES_set_encrypt_key(key.data(), 128, &sw);
  }
  // AES-128 uses one round key before the first round and one for each of its 10 rounds, so 11
  // keys of 16 bytes are compared, 176 bytes in all.
  EXPECT_EQ(std::memcmp(hw.round_keys, sw.round_keys, 11 * 16), 0);
  EXPECT_EQ(hw.rounds, 9u);
  EXPECT_EQ(sw.rounds, 10u);
  uint8_t out[16];
  // The bitsliced code takes the stored 9 as the true number of rounds, one short of the 10 that
  // AES-128 needs. The result is therefore wrong although the round keys themselves are right.
  aes_nohw_encrypt(FromHex(kFipsPlain).data(), out, &hw);
  EXPECT_NE(Hex(out, 16), kFips197[0].cipher);
}

TEST(AesTest, BadSizesAndNullPointersLeaveScheduleUntouched) {
  // The buffer holds 256 bits, less than the 512 asked for in one of the cases, so the size has to
  // be refused before key bytes are read.
  const uint8_t key[32] = {1};
  for (AesPath path : kryptal_test::AvailablePaths()) {
    ForcePath force(path);
    for (unsigned bits : {0u, 16u, 64u, 127u, 129u, 512u}) {
      AES_KEY k;
      // A fixed pattern over the whole structure makes a stray write visible. The byte loop below
      // then catches a schedule that was cleared or half filled before the size was turned down.
      std::memset(&k, 0x5a, sizeof(k));
      EXPECT_EQ(AES_set_encrypt_key(key, bits, &k), -2) << bits;
      EXPECT_EQ(AES_set_decrypt_key(key, bits, &k), -2) << bits;
      for (size_t i = 0; i < sizeof(k); i++) {
        ASSERT_EQ(reinterpret_cast<uint8_t *>(&k)[i], 0x5a) << bits;
      }
    }
    AES_KEY k;
    std::memset(&k, 0x5a, sizeof(k));
    // A null key or null schedule gives -1, which callers can tell apart from the -2 for an
    // unsupported size. The sizes used here are valid ones, so the pointer is the sole reason for
    // refusal.
    EXPECT_EQ(AES_set_encrypt_key(nullptr, 128, &k), -1) << kryptal_test::PathName(path);
    EXPECT_EQ(AES_set_decrypt_key(nullptr, 256, &k), -1) << kryptal_test::PathName(path);
    EXPECT_EQ(AES_set_encrypt_key(key, 128, nullptr), -1) << kryptal_test::PathName(path);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&k)[0], 0x5a);
  }
}

// Both AES-NI key expansions (AESKEYGENASSIST, and the shuffle form used with AVX) give the
// FIPS 197 round keys; the bitsliced expansion is the reference.
TEST(AesHwTest, KeySetupFormsGiveIdenticalSchedules) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "AES-NI key set-up skipped: this processor lacks AES-NI";
  }
  for (unsigned bits : {128u, 192u, 256u}) {
    for (uint32_t seed = 0; seed < 20; seed++) {
      // Always 32 bytes are drawn and the shorter sizes use just the front of them. The seeds run
      // 128 to 185, 192 to 249 and 256 to 313, so no seed is used twice across the sizes.
      auto key = kryptal_test::RandomBytes(32, seed * 3 + bits);
      AES_KEY a, s, ref;
      ASSERT_EQ(aes_hw_set_encrypt_key_assist(key.data(), static_cast<int>(bits), &a), 0);
      ASSERT_EQ(aes_hw_set_encrypt_key_shuffle(key.data(), static_cast<int>(bits), &s), 0);
      ASSERT_EQ(aes_nohw_set_encrypt_key(key.data(), bits, &ref), 0);
      // The length comes from the bitsliced schedule because its count is the full one: 176, 208
      // or 240 bytes. Taking it from an AES-NI schedule, which stores one less, would leave the
      // last round key uncompared.
      const size_t n = 16 * (ref.rounds + 1);
      EXPECT_EQ(std::memcmp(a.round_keys, s.round_keys, n), 0) << bits;
      EXPECT_EQ(std::memcmp(a.round_keys, ref.round_keys, n), 0) << bits;
      // Only the two AES-NI forms are compared for rounds; the reference counts one higher by
      // design.
      EXPECT_EQ(a.rounds, s.rounds);
    }
  }
}

// The same through the capability words, in a child process: AVX off selects the
// key-generation-assist form.
TEST(DISABLED_AesChild, PrintSchedule) {
  // GoogleTest leaves out tests with the DISABLED_ prefix in an ordinary run. RunChild starts this
  // one by name in a process of its own, with the capability setting under test in the
  // environment.
  auto key = FromHex(kFips197[2].key);
  AES_KEY k;
  ASSERT_EQ(AES_set_encrypt_key(key.data(), 256, &k), 0);
  // RunChild looks for "ROUNDS " and cuts at the next newline, so the count and the schedule must
  // stay on one line. The 240 bytes are the 15 round keys of AES-256.
  std::printf("ROUNDS %u SCHEDULE %s\n", k.rounds,
              Hex(reinterpret_cast<const uint8_t *>(k.round_keys), 240).c_str());
  uint8_t out[16];
  // A schedule can look right while the block functions chosen alongside it do not match, so the
  // child also runs the known vectors. A mismatch gives the child a non-zero exit status, which
  // RunChild checks.
  for (const auto &c : kFips197) {
    auto kb = FromHex(c.key);
    AES_KEY e, d;
    ASSERT_EQ(AES_set_encrypt_key(kb.data(), c.bits, &e), 0);
    ASSERT_EQ(AES_set_decrypt_key(kb.data(), c.bits, &d), 0);
    AES_encrypt(FromHex(kFipsPlain).data(), out, &e);
    EXPECT_EQ(Hex(out, 16), c.cipher);
    AES_decrypt(out, out, &d);
    EXPECT_EQ(Hex(out, 16), kFipsPlain);
  }
}

// Starts this same program again, because the library takes OPENSSL_ia32cap into account when it
// initialises and a change made in the running process would come too late. Returns the child's
// report line without its newline, or an empty string if there is none.
std::string RunChild(const char *setting) {
  // With a null setting the variable is removed rather than left alone, so a value in the caller's
  // environment cannot alter what the child probes.
  std::string cmd = setting == nullptr ? "env -u OPENSSL_ia32cap "
                                       : std::string("env OPENSSL_ia32cap='") + setting + "' ";
  cmd += "'" + kryptal_test::SelfExe() +
         "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_AesChild.PrintSchedule 2>&1";
  int status = 0;
  std::string out = kryptal_test::RunCommand(cmd, &status);
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a string.
  EXPECT_EQ(status, 0) << out;
  // A filter that matches nothing still exits with 0, so the status alone would not show that the
  // child test ran. The count of one passed test does.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  auto pos = out.find("ROUNDS ");
  return pos == std::string::npos ? std::string() : out.substr(pos, out.find('\n', pos) - pos);
}

TEST(AesTest, CapabilityOverrideSelectsThePath) {
  // AES-NI and SSSE3 off: the bitsliced code, 14 rounds for a 256-bit key.
  std::string bitsliced = RunChild("~0x0200020000000000");
  // Searching backwards from position 0 can match only at the very start, so this is a starts-with
  // test. It comes before the AES-NI skip so that the bitsliced path is checked on processors
  // without AES-NI too.
  EXPECT_EQ(bitsliced.rfind("ROUNDS 14 ", 0), 0u) << bitsliced;
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "AES-NI paths skipped: this processor lacks AES-NI";
  }
  std::string probed = RunChild(nullptr);
  // AES-NI stores one less than the 14 rounds of AES-256.
  EXPECT_EQ(probed.rfind("ROUNDS 13 ", 0), 0u) << probed;
  // AVX off: the other AES-NI key expansion, the same schedule.
  EXPECT_EQ(RunChild("~0x1000000000000000"), probed);
  // With the two prefixes removed, what is left is the word SCHEDULE and the hex round keys. Both
  // implementations must agree on these although their round counts differ.
  EXPECT_EQ(bitsliced.substr(std::string("ROUNDS 14 ").size()),
            probed.substr(std::string("ROUNDS 13 ").size()));
}

TEST(AesNohwTest, SboxMatchesTheFieldInverseAndAffineMap) {
  // Reference S-box from its definition: inverse in GF(2^8), then the affine map.
  auto mul = [](uint8_t a, uint8_t b) {
    // Shift-and-add multiplication: a is added to the product for each set bit of b and doubled
    // between bits. The top bit must be read before the shift, since it decides whether to reduce
    // by 0x1b. For 0x80 times 2, the doubling drops the top bit and leaves 0x1b, which the second
    // bit of b then adds to the product.
    uint8_t p = 0;
    for (int i = 0; i < 8; i++) {
      if (b & 1) p ^= a;
      const bool hi = a & 0x80;
      a = static_cast<uint8_t>(a << 1);
      if (hi) a ^= 0x1b;
      b >>= 1;
    }
    return p;
  };
  uint8_t sbox[256], inv[256];
  for (int x = 0; x < 256; x++) {
    // Zero has no inverse and is mapped to zero by definition. The loop condition skips the search
    // for x = 0, so the S-box entry there is the bare affine constant 0x63.
    uint8_t xinv = 0;
    for (int y = 1; y < 256 && x != 0; y++) {
      if (mul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) xinv = static_cast<uint8_t>(y);
    }
    uint8_t s = 0x63;
    for (int i = 0; i < 8; i++) {
      // Output bit i is the exclusive-or of inverse bits i, i+4, i+5, i+6 and i+7, counted modulo
      // 8, on top of the constant already in s. For x = 1 the inverse is 1, bits 0 to 4 come out
      // set, and 0x63 ^ 0x1f gives 0x7c.
      const int bit = ((xinv >> i) ^ (xinv >> ((i + 4) % 8)) ^ (xinv >> ((i + 5) % 8)) ^
                       (xinv >> ((i + 6) % 8)) ^ (xinv >> ((i + 7) % 8))) & 1;
      s ^= static_cast<uint8_t>(bit << i);
    }
    sbox[x] = s;
    // The S-box is a permutation, so by the end of the outer loop this fills the whole inverse
    // table as well.
    inv[s] = static_cast<uint8_t>(x);
  }
  EXPECT_EQ(sbox[0x00], 0x63);
  EXPECT_EQ(sbox[0x53], 0xed);  // the FIPS 197 worked example
  // Sixteen blocks of consecutive values put each of the 256 byte values through both kernels
  // once. Each value also sits at a fixed position in its block, so a byte that lands in the wrong
  // place shows up as a mismatch.
  for (int base = 0; base < 256; base += 16) {
    uint8_t in[16], out[16], back[16];
    for (int i = 0; i < 16; i++) in[i] = static_cast<uint8_t>(base + i);
    aes_nohw_sub_block(out, in);
    aes_nohw_inv_sub_block(back, in);
    for (int i = 0; i < 16; i++) {
      ASSERT_EQ(out[i], sbox[base + i]) << base + i;
      ASSERT_EQ(back[i], inv[base + i]) << base + i;
    }
  }
}

// The counter kernels against single-block encryption of the successive counters,
// including the 32-bit wrap, which never carries into the first twelve bytes.
TEST(AesKernelTest, Ctr32KernelsMatchSingleBlocks) {
  auto key = kryptal_test::RandomBytes(16, 7);
  // The vector-permutation kernel has a 256-bit form where AVX2 is present: both are run.
  for (bool avx2 : {true, false}) {
    for (AesPath path : kryptal_test::AvailablePaths()) {
      // Only the vector-permutation kernel is run again with AVX2 hidden; the other paths would
      // just repeat the first pass.
      if (!avx2 && path != AesPath::kVpaes) continue;
      ForcePath force(path);
      // Bit 5 of this word reports AVX2. It is cleared after the path has been forced, so that the
      // forcing cannot undo it, and before the kernel is called.
      if (!avx2) OPENSSL_ia32cap_P[2] &= ~(1u << 5);
      AES_KEY k;
      ASSERT_EQ(AES_set_encrypt_key(key.data(), 128, &k), 0);
      // Starting at 0 there is no wrap. From 0xfffffffe the counter returns to 0 after two blocks,
      // and from 0xfffffffb after five, which puts the wrap at different places within a group of
      // blocks.
      for (uint32_t start : {0u, 0xfffffffeu, 0xfffffffbu}) {
        for (size_t blocks : {1, 3, 4, 5, 7, 8, 9, 17, 31}) {
          uint8_t iv[16];
          std::memset(iv, 0xab, 12);
          CRYPTO_store_u32_be(iv + 12, start);
          auto in = kryptal_test::RandomBytes(16 * blocks, static_cast<uint32_t>(blocks));
          std::vector<uint8_t> out(in.size());
          // The kernels are called by name rather than through a dispatcher, so each must receive
          // a schedule made on its own path. That is why the key is set up after the path is
          // forced.
          if (path == AesPath::kAesNi) {
            aes_hw_ctr32_encrypt_blocks(in.data(), out.data(), blocks, &k, iv);
          } else if (path == AesPath::kVpaes) {
            vpaes_ctr32_encrypt_blocks(in.data(), out.data(), blocks, &k, iv);
          } else {
            aes_nohw_ctr32_encrypt_blocks(in.data(), out.data(), blocks, &k, iv);
          }
          for (size_t b = 0; b < blocks; b++) {
            uint8_t ctr[16], ks[16];
            std::memcpy(ctr, iv, 16);
            // The unsigned addition wraps just as the counter must: start 0xfffffffe with block 2
            // gives 0. The first twelve bytes stay 0xab, so a kernel that carried into them would
            // produce a different keystream block.
            CRYPTO_store_u32_be(ctr + 12, start + static_cast<uint32_t>(b));
            AES_encrypt(ctr, ks, &k);
            for (int i = 0; i < 16; i++) {
              ASSERT_EQ(out[16 * b + i], in[16 * b + i] ^ ks[i])
                  << kryptal_test::PathName(path) << (avx2 ? "" : " without AVX2") << " start "
                  << start << " blocks " << blocks;
            }
          }
          EXPECT_EQ(CRYPTO_load_u32_be(iv + 12), start);  // the counter block is only read
        }
      }
    }
  }
}

TEST(AesKernelTest, CbcKernelsWholeBlocksInPlaceAndPartialTail) {
  auto key = kryptal_test::RandomBytes(32, 11);
  for (AesPath path : kryptal_test::AvailablePaths()) {
    ForcePath force(path);
    SCOPED_TRACE(kryptal_test::PathName(path));
    AES_KEY ek, dk;
    AES_set_encrypt_key(key.data(), 256, &ek);
    AES_set_decrypt_key(key.data(), 256, &dk);
    auto plain = kryptal_test::RandomBytes(17 * 16, 3);
    // The starting IV is kept apart because AES_cbc_encrypt overwrites the one it is given. Each
    // call below first copies it back; without that the next call would carry on the chain of the
    // previous one.
    uint8_t iv0[16] = {9, 8, 7};
    // Encrypt through the public function, decrypt in place and out of place.
    std::vector<uint8_t> ct(plain.size());
    uint8_t iv[16];
    std::memcpy(iv, iv0, 16);
    AES_cbc_encrypt(plain.data(), ct.data(), ct.size(), &ek, iv, AES_ENCRYPT);
    // After encryption the IV holds the last cipher block, which lets a caller continue the same
    // message with another call.
    EXPECT_EQ(std::memcmp(iv, ct.data() + ct.size() - 16, 16), 0);
    std::vector<uint8_t> pt(ct.size());
    std::memcpy(iv, iv0, 16);
    AES_cbc_encrypt(ct.data(), pt.data(), ct.size(), &dk, iv, AES_DECRYPT);
    EXPECT_EQ(pt, plain);
    uint8_t iv_out[16];
    // In place, the plaintext overwrites the cipher block that must become the next IV. Comparing
    // with the IV from the separate-buffer run shows that the block was saved before it was lost.
    std::memcpy(iv_out, iv, 16);
    std::vector<uint8_t> inplace = ct;
    std::memcpy(iv, iv0, 16);
    AES_cbc_encrypt(inplace.data(), inplace.data(), inplace.size(), &dk, iv, AES_DECRYPT);
    EXPECT_EQ(inplace, plain);
    EXPECT_EQ(std::memcmp(iv, iv_out, 16), 0);
    // Lengths that are not whole blocks: only the whole blocks, nothing past them.
    for (size_t len : {0, 5, 15, 20, 40}) {
      std::vector<uint8_t> out(48, 0xee);
      std::memcpy(iv, iv0, 16);
      AES_cbc_encrypt(plain.data(), out.data(), len, &ek, iv, AES_ENCRYPT);
      // For a length of 40 this is 32, so bytes 32 to 47 of the output must keep their 0xee fill.
      // For 0, 5 and 15 it is 0 and nothing may be written.
      const size_t whole = len / 16 * 16;
      // In CBC a cipher block depends only on the blocks up to it, so the front of the full
      // ciphertext serves as the expected result for a shorter input.
      EXPECT_EQ(std::memcmp(out.data(), ct.data(), whole), 0) << len;
      for (size_t i = whole; i < out.size(); i++) {
        ASSERT_EQ(out[i], 0xee) << len;
      }
      // Without a whole block the IV must stay as it was given; otherwise it becomes the last
      // whole cipher block written.
      EXPECT_EQ(std::memcmp(iv, whole == 0 ? iv0 : ct.data() + whole - 16, 16), 0) << len;
    }
  }
}

// The vector-permutation CBC decryption, whose 256-bit form (AVX2) takes two blocks to a
// register, against the bitsliced code for every count of blocks up to two of its steps and
// a few more, apart and in place, with AVX2 and without.
TEST(AesKernelTest, VpaesCbcDecryptMatchesBitslicedForEveryBlockCount) {
  __builtin_cpu_init();
  // The kernels are called directly further down, with no dispatcher to choose another path, so
  // running them without SSSE3 would stop the program on an illegal instruction.
  if (!__builtin_cpu_supports("ssse3")) {
    GTEST_SKIP() << "the processor lacks SSSE3";
  }
  auto key = kryptal_test::RandomBytes(32, 21);
  const auto iv0 = kryptal_test::RandomBytes(16, 22);
  for (unsigned bits : {128u, 256u}) {
    AES_KEY ref, dk;
    ASSERT_EQ(aes_nohw_set_decrypt_key(key.data(), bits, &ref), 0);
    ASSERT_EQ(vpaes_set_decrypt_key(key.data(), bits, &dk), 0);
    for (size_t blocks = 1; blocks <= 15; blocks++) {
      const auto ct = kryptal_test::RandomBytes(16 * blocks, static_cast<uint32_t>(blocks));
      std::vector<uint8_t> want(ct.size());
      uint8_t want_iv[16];
      std::memcpy(want_iv, iv0.data(), 16);
      // The last argument selects the direction, and 0 means decrypt. The reference call also
      // leaves the expected final IV in want_iv.
      aes_nohw_cbc_encrypt(ct.data(), want.data(), ct.size(), &ref, want_iv, 0);
      for (bool avx2 : {true, false}) {
        ForcePath force(AesPath::kVpaes);
        if (!avx2) OPENSSL_ia32cap_P[2] &= ~(1u << 5);
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(blocks) + " blocks" +
                     (avx2 ? "" : ", without AVX2"));
        std::vector<uint8_t> apart(ct.size()), in_place = ct;
        uint8_t iv[16];
        std::memcpy(iv, iv0.data(), 16);
        vpaes_cbc_encrypt(ct.data(), apart.data(), ct.size(), &dk, iv, 0);
        EXPECT_EQ(apart, want);
        EXPECT_EQ(std::memcmp(iv, want_iv, 16), 0);
        std::memcpy(iv, iv0.data(), 16);
        vpaes_cbc_encrypt(in_place.data(), in_place.data(), ct.size(), &dk, iv, 0);
        EXPECT_EQ(in_place, want);
      }
    }
  }
}

// The AES-NI kernels with their 256-bit VAES forms where the processor has them, and with
// those hidden (capability word 3 bit 9), as the capability words choose at each call.
std::vector<bool> VaesSettings() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("vaes")) return {true, false};
  // One pass is still made where VAES cannot be used. Clearing a bit that is already clear changes
  // nothing, so false suits such a processor too.
  return {false};
}

// Hides VAES for the life of the object and puts the whole capability word back in the destructor,
// so a failed ASSERT that returns early restores it as well. Passing true leaves the word alone
// and cannot turn on what the processor lacks. Copying is deleted because a second destructor
// would write an old value back.
class VaesSetting {
 public:
  explicit VaesSetting(bool on) : saved_(OPENSSL_ia32cap_P[3]) {
    if (!on) OPENSSL_ia32cap_P[3] &= ~(1u << 9);
  }
  ~VaesSetting() { OPENSSL_ia32cap_P[3] = saved_; }
  VaesSetting(const VaesSetting &) = delete;
  VaesSetting &operator=(const VaesSetting &) = delete;

 private:
  uint32_t saved_;
};

// CBC decryption on AES-NI (one block, four lanes, the eight-block core, the 16-block VAES
// groups and every mix of them) against the bitsliced code, for every block count up to
// three VAES groups and a few past: apart, in place and one byte off alignment, through the
// plain kernel and the form that writes the last block elsewhere, which must touch nothing
// of |out| past the blocks before it.
TEST(AesHwTest, CbcDecryptKernelsMatchBitslicedForEveryBlockCount) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "AES-NI kernels skipped: this processor lacks AES-NI";
  }
  const auto iv0 = kryptal_test::RandomBytes(16, 41);
  for (unsigned bits : {128u, 192u, 256u}) {
    const auto key = kryptal_test::RandomBytes(bits / 8, 40 + bits);
    AES_KEY ref, dk;
    ASSERT_EQ(aes_nohw_set_decrypt_key(key.data(), bits, &ref), 0);
    ASSERT_EQ(aes_hw_set_decrypt_key(key.data(), static_cast<int>(bits), &dk), 0);
    for (size_t blocks = 1; blocks <= 52; blocks++) {
      const auto ct = kryptal_test::RandomBytes(16 * blocks, static_cast<uint32_t>(blocks));
      std::vector<uint8_t> want(ct.size());
      uint8_t want_iv[16];
      std::memcpy(want_iv, iv0.data(), 16);
      aes_nohw_cbc_encrypt(ct.data(), want.data(), ct.size(), &ref, want_iv, 0);
      // Checks the reference itself first: CBC decryption must hand on the last cipher block as
      // the next IV.
      ASSERT_EQ(std::memcmp(want_iv, ct.data() + ct.size() - 16, 16), 0);
      for (bool vaes : VaesSettings()) {
        VaesSetting setting(vaes);
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(blocks) + " blocks" +
                     (vaes ? "" : ", without VAES"));
        // The buffers have one spare byte so that the data can begin at offset 1, where 16-byte
        // accesses are not aligned.
        for (size_t offset : {0, 1}) {
          // The plain kernel, apart and in place.
          std::vector<uint8_t> src(ct.size() + 1), dst(ct.size() + 1);
          std::memcpy(src.data() + offset, ct.data(), ct.size());
          uint8_t iv[16];
          std::memcpy(iv, iv0.data(), 16);
          aes_hw_cbc_encrypt(src.data() + offset, dst.data() + offset, ct.size(), &dk, iv, 0);
          EXPECT_EQ(std::memcmp(dst.data() + offset, want.data(), want.size()), 0) << offset;
          EXPECT_EQ(std::memcmp(iv, want_iv, 16), 0);
          std::memcpy(iv, iv0.data(), 16);
          // This run destroys the cipher text in src, so it has to follow the run that reads src
          // into a separate buffer.
          aes_hw_cbc_encrypt(src.data() + offset, src.data() + offset, ct.size(), &dk, iv, 0);
          EXPECT_EQ(std::memcmp(src.data() + offset, want.data(), want.size()), 0) << offset;

          // The last block elsewhere: the rest of |out| stays as it was.
          std::vector<uint8_t> out(ct.size() + 1, 0xee), in_place(ct.size() + 1);
          std::memcpy(in_place.data() + offset, ct.data(), ct.size());
          for (bool same : {false, true}) {
            uint8_t held[16] = {0};
            std::memcpy(iv, iv0.data(), 16);
            uint8_t *o = same ? in_place.data() + offset : out.data() + offset;
            const uint8_t *i = same ? in_place.data() + offset : ct.data();
            // This form counts in blocks, not bytes. It writes all but the last plaintext block to
            // o and that one to held. With a single block o receives nothing and the comparison of
            // want.size() - 16 bytes below has length 0.
            aes_hw_cbc_decrypt_held(i, o, held, blocks, &dk, iv);
            EXPECT_EQ(std::memcmp(o, want.data(), want.size() - 16), 0) << same << offset;
            EXPECT_EQ(std::memcmp(held, want.data() + want.size() - 16, 16), 0) << same << offset;
            EXPECT_EQ(std::memcmp(iv, want_iv, 16), 0);
            if (!same) {
              // The check starts where the last block would have gone. For one block at offset 1
              // that is bytes 1 to 16 of a 17-byte buffer.
              for (size_t j = ct.size() - 16 + offset; j < out.size(); j++) {
                ASSERT_EQ(out[j], 0xee) << "byte " << j << " offset " << offset;
              }
            } else {
              // The last cipher block is left as it was in the buffer.
              EXPECT_EQ(std::memcmp(o + ct.size() - 16, ct.data() + ct.size() - 16, 16), 0);
            }
          }
        }
      }
    }
  }
}

// The counter kernel at the counts its short forms and tail split at (one block; two; three
// or four; five to seven after whole groups; the 16-block VAES groups, one or two, before
// the rest), apart, in place and one byte off alignment, against single blocks of the
// successive counters, across the 32-bit wrap (in the first group and in the second), with
// the VAES groups and with them hidden.
TEST(AesHwTest, Ctr32KernelShortFormsAndTails) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "AES-NI kernels skipped: this processor lacks AES-NI";
  }
  // Restores the VAES bit however the test ends.
  struct RestoreCapabilities {
    uint32_t saved = OPENSSL_ia32cap_P[3];
    ~RestoreCapabilities() { OPENSSL_ia32cap_P[3] = saved; }
  } restore;
  for (bool vaes : {true, false}) {
    // The bit is not set again inside the loop, so the pass with VAES has to come first. The
    // restore object puts the word back when the test ends.
    if (!vaes) OPENSSL_ia32cap_P[3] &= ~(1u << 9);
    for (unsigned bits : {128u, 192u, 256u}) {
      const auto key = kryptal_test::RandomBytes(bits / 8, 60 + bits);
      AES_KEY k;
      ASSERT_EQ(aes_hw_set_encrypt_key(key.data(), static_cast<int>(bits), &k), 0);
      // 7 stays clear of the wrap. 0xfffffffd reaches 0 after 3 blocks, within the first group,
      // and 0xffffffe9 after 23, within the second group of sixteen.
      for (uint32_t start : {7u, 0xfffffffdu, 0xffffffe9u}) {
        for (size_t blocks = 1; blocks <= 40; blocks++) {
          SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(blocks) +
                       " blocks from " + std::to_string(start) + (vaes ? "" : " without VAES"));
          uint8_t iv[16];
          std::memset(iv, 0x3c, 12);
          CRYPTO_store_u32_be(iv + 12, start);
          const auto in =
              kryptal_test::RandomBytes(16 * blocks, static_cast<uint32_t>(blocks + bits));
          std::vector<uint8_t> want(in.size());
          for (size_t b = 0; b < blocks; b++) {
            uint8_t ctr[16], ks[16];
            std::memcpy(ctr, iv, 16);
            CRYPTO_store_u32_be(ctr + 12, start + static_cast<uint32_t>(b));
            // The expected output is built one block at a time with the same schedule, so a
            // difference points to how the counter kernel groups and counts its blocks.
            aes_hw_encrypt(ctr, ks, &k);
            for (int i = 0; i < 16; i++) want[16 * b + i] = in[16 * b + i] ^ ks[i];
          }
          for (size_t offset : {0, 1}) {
            // The 17 extra bytes are one for the offset and sixteen of guard, enough to show a
            // kernel that rounds its last group up and writes a whole block too many.
            std::vector<uint8_t> src(in.size() + 17, 0xee), dst(in.size() + 17, 0xee);
            std::memcpy(src.data() + offset, in.data(), in.size());
            aes_hw_ctr32_encrypt_blocks(src.data() + offset, dst.data() + offset, blocks, &k,
                                        iv);
            EXPECT_EQ(std::memcmp(dst.data() + offset, want.data(), want.size()), 0) << offset;
            for (size_t j = in.size() + offset; j < dst.size(); j++) {
              ASSERT_EQ(dst[j], 0xee) << "byte " << j;
            }
            aes_hw_ctr32_encrypt_blocks(src.data() + offset, src.data() + offset, blocks, &k,
                                        iv);
            EXPECT_EQ(std::memcmp(src.data() + offset, want.data(), want.size()), 0) << offset;
          }
          EXPECT_EQ(CRYPTO_load_u32_be(iv + 12), start);
        }
      }
    }
  }
}

TEST(AesHwTest, EcbAndCbcKernelEdges) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "AES-NI kernels skipped: this processor lacks AES-NI";
  }
  auto key = kryptal_test::RandomBytes(16, 5);
  AES_KEY ek, dk;
  aes_hw_set_encrypt_key(key.data(), 128, &ek);
  aes_hw_set_decrypt_key(key.data(), 128, &dk);
  auto in = kryptal_test::RandomBytes(16 * 19, 9);
  // 15 holds no whole block and 17 holds one with a byte left over. The others lie around the
  // eight-block step, and 19 blocks are two such steps and a tail of three.
  for (size_t len : {15, 16, 17, 16 * 7, 16 * 8, 16 * 9, 16 * 19}) {
    std::vector<uint8_t> out(in.size(), 0), back(in.size(), 0);
    aes_hw_ecb_encrypt(in.data(), out.data(), len, &ek, 1);
    for (size_t b = 0; b < len / 16; b++) {
      uint8_t one[16];
      aes_hw_encrypt(in.data() + 16 * b, one, &ek);
      ASSERT_EQ(std::memcmp(one, out.data() + 16 * b, 16), 0) << len;
    }
    // The ECB kernel drops a partial block at the end, so everything past the whole blocks must
    // still be zero.
    for (size_t i = len / 16 * 16; i < out.size(); i++) {
      ASSERT_EQ(out[i], 0) << len;
    }
    aes_hw_ecb_encrypt(out.data(), back.data(), len, &dk, 0);
    EXPECT_EQ(std::memcmp(back.data(), in.data(), len / 16 * 16), 0) << len;
  }
  // The raw CBC kernel zero-pads a trailing partial block into a whole output block.
  uint8_t iv[16] = {0}, out[32];
  // For 20 bytes of input 32 are written, so a caller of the raw kernel needs room for the length
  // rounded up to 16. AES_cbc_encrypt differs here: for the same length it writes only 16.
  aes_hw_cbc_encrypt(in.data(), out, 20, &ek, iv, 1);
  // The expected result comes from padding by hand: 20 bytes of input and 12 zeros, encrypted as
  // two whole blocks from the same zero IV.
  uint8_t padded[32] = {0}, expect[32], iv2[16] = {0};
  std::memcpy(padded, in.data(), 20);
  aes_hw_cbc_encrypt(padded, expect, 32, &ek, iv2, 1);
  EXPECT_EQ(std::memcmp(out, expect, 32), 0);
  EXPECT_EQ(std::memcmp(iv, expect + 16, 16), 0);
}

// IEEE 1619 XTS-AES test vectors, whole and stolen blocks.
struct XtsCase {
  // The key named key1 is for the data and key2 is for the tweak, which starts from iv. The plain
  // and cipher strings have equal lengths because XTS adds no padding.
  const char *key1, *key2, *iv, *plain, *cipher;
};

const XtsCase kXts[] = {
    // Vector 1: 32 bytes, all-zero keys.
    {"00000000000000000000000000000000", "00000000000000000000000000000000",
     "00000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e"},
    // Vector 15: 17 bytes, ciphertext stealing.
    {"fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0",
     "9a785634120000000000000000000000", "000102030405060708090a0b0c0d0e0f10",
     "6c1625db4671522d3d7599601de7ca09ed"},
};

TEST(AesHwTest, XtsKernelsFollowIeee1619) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "AES-NI XTS kernels skipped: this processor lacks AES-NI";
  }
  for (const auto &c : kXts) {
    auto k1 = FromHex(c.key1), k2 = FromHex(c.key2), iv = FromHex(c.iv);
    auto plain = FromHex(c.plain);
    // The data key needs a schedule for each direction, but the tweak is encrypted both when
    // encrypting and when decrypting, so ek2 serves both calls.
    AES_KEY ek1, dk1, ek2;
    aes_hw_set_encrypt_key(k1.data(), 128, &ek1);
    aes_hw_set_decrypt_key(k1.data(), 128, &dk1);
    aes_hw_set_encrypt_key(k2.data(), 128, &ek2);
    std::vector<uint8_t> out(plain.size()), back(plain.size());
    ASSERT_EQ(aes_hw_xts_cipher(plain.data(), out.data(), out.size(), &ek1, &ek2, iv.data(), 1), 1);
    EXPECT_EQ(Hex(out), c.cipher);
    ASSERT_EQ(aes_hw_xts_cipher(out.data(), back.data(), out.size(), &dk1, &ek2, iv.data(), 0), 1);
    EXPECT_EQ(back, plain);
  }
  uint8_t buf[16] = {0};
  AES_KEY k;
  aes_hw_set_encrypt_key(buf, 128, &k);
  // Ciphertext stealing borrows from a preceding whole block, so fewer than 16 bytes cannot be
  // processed and the call reports 0.
  EXPECT_EQ(aes_hw_xts_cipher(buf, buf, 15, &k, &k, buf, 1), 0);
}

// The XTS kernels against the `cryptography` package at every length from 16 to 200 bytes
// (31 and 32 among them), around the 16-block groups of the VAES kernels and a long unit,
// both directions, with those groups and (capability word 3 bit 9 cleared) without.
TEST(AesHwTest, XtsKernelsMatchCryptographyPackage) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "AES-NI XTS kernels skipped: this processor lacks AES-NI";
  }
  // One Python process handles all the cases: each input line carries key, IV and data in hex, and
  // each output line is one ciphertext in the same order. The package takes both XTS keys joined
  // together.
  const char *script = R"(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
for line in sys.stdin:
    key, iv, data = (bytes.fromhex(x) for x in line.split())
    e = Cipher(algorithms.AES(key), modes.XTS(iv)).encryptor()
    print((e.update(data) + e.finalize()).hex())
)";
  std::vector<size_t> lengths;
  for (size_t n = 16; n <= 200; n++) lengths.push_back(n);
  // Sixteen blocks are 256 bytes. The values lie just below, at and just above one and two such
  // groups, and again with a further half group or a single block, where whole blocks hand over to
  // the tail and to stealing.
  for (size_t n : {255, 256, 257, 271, 272, 273, 287, 383, 384, 385, 400, 511, 512, 513, 527,
                   528, 529, 4095}) {
    lengths.push_back(n);
  }
  std::string input;
  std::vector<std::vector<uint8_t>> ours, ours_narrow;
  const uint32_t word3 = OPENSSL_ia32cap_P[3];
  for (size_t n : lengths) {
    auto key = kryptal_test::RandomBytes(64, static_cast<uint32_t>(n));
    auto iv = kryptal_test::RandomBytes(16, static_cast<uint32_t>(n + 1000));
    auto data = kryptal_test::RandomBytes(n, static_cast<uint32_t>(n + 2000));
    input += Hex(key) + " " + Hex(iv) + " " + Hex(data) + "\n";
    AES_KEY k1, k2, d1;
    aes_hw_set_encrypt_key(key.data(), 256, &k1);
    aes_hw_set_decrypt_key(key.data(), 256, &d1);
    // The second half of the 64 bytes is the tweak key, matching how the package splits the joined
    // key.
    aes_hw_set_encrypt_key(key.data() + 32, 256, &k2);
    std::vector<uint8_t> out(n), back(n);
    for (bool vaes : {true, false}) {
      OPENSSL_ia32cap_P[3] = vaes ? word3 : word3 & ~(1u << 9);
      aes_hw_xts_encrypt(data.data(), out.data(), n, &k1, &k2, iv.data());
      aes_hw_xts_decrypt(out.data(), back.data(), n, &d1, &k2, iv.data());
      // The word is put back straight after the two calls and before any check, so nothing else
      // runs with VAES hidden.
      OPENSSL_ia32cap_P[3] = word3;
      EXPECT_EQ(back, data) << n << (vaes ? "" : " without VAES");
      (vaes ? ours : ours_narrow).push_back(out);
    }
  }
  int status = 0;
  std::string out = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(status, 0) << out;
  size_t pos = 0;
  for (size_t i = 0; i < lengths.size(); i++) {
    // Walks the output line by line. A missing line ends the test here, before npos could be used
    // as a position.
    size_t nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(out.substr(pos, nl - pos), Hex(ours[i])) << lengths[i];
    EXPECT_EQ(out.substr(pos, nl - pos), Hex(ours_narrow[i])) << lengths[i] << " without VAES";
    pos = nl + 1;
  }
}

// RFC 3394 section 4 and RFC 5649 section 6.
struct WrapCase {
  // The key size is taken from the length of kek. The wrapped text is 8 bytes longer than the
  // data, because wrapping adds one 64-bit integrity block.
  const char *kek, *data, *wrapped;
};

const WrapCase kWrap[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff0001020304050607",
     "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff0001020304050607",
     "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f",
     "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
};

// The padded form fills the data up to a multiple of 8 and adds 8 more: 20 bytes become 24 + 8 =
// 32, and 7 become 8 + 8 = 16, a single AES block. Both keys are 24 bytes, which is why the test
// passes a fixed 192.
const WrapCase kWrapPad[] = {
    {"5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8", "c37b7e6492584340bed12207808941155068f738",
     "138bdeaa9b8fa7fc61f97742e72248ee5ae6ae5360d1ae6a5f54f373fa543b6a"},
    {"5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8", "466f7250617369",
     "afbeb0f07dfbf5419200f2ccb50bb24f"},
};

TEST(KeyWrapTest, RfcVectorsBothWaysOnEveryPath) {
  for (AesPath path : kryptal_test::AvailablePaths()) {
    ForcePath force(path);
    SCOPED_TRACE(kryptal_test::PathName(path));
    for (const auto &c : kWrap) {
      auto kek = FromHex(c.kek), data = FromHex(c.data);
      AES_KEY ek, dk;
      ASSERT_EQ(AES_set_encrypt_key(kek.data(), static_cast<unsigned>(kek.size() * 8), &ek), 0);
      // Wrapping runs the cipher forwards and unwrapping runs it backwards, so each needs its own
      // schedule.
      ASSERT_EQ(AES_set_decrypt_key(kek.data(), static_cast<unsigned>(kek.size() * 8), &dk), 0);
      std::vector<uint8_t> out(data.size() + 8), back(data.size());
      // The null IV selects the default one of RFC 3394. The result is the output length in bytes,
      // or -1 on failure, whereas the padded functions return 1 or 0 and give the length through a
      // pointer.
      EXPECT_EQ(AES_wrap_key(&ek, nullptr, out.data(), data.data(), data.size()),
                static_cast<int>(out.size()));
      EXPECT_EQ(Hex(out), c.wrapped);
      EXPECT_EQ(AES_unwrap_key(&dk, nullptr, back.data(), out.data(), out.size()),
                static_cast<int>(data.size()));
      EXPECT_EQ(back, data);
    }
    for (const auto &c : kWrapPad) {
      auto kek = FromHex(c.kek), data = FromHex(c.data);
      AES_KEY ek, dk;
      AES_set_encrypt_key(kek.data(), 192, &ek);
      AES_set_decrypt_key(kek.data(), 192, &dk);
      uint8_t out[64], back[64];
      size_t out_len = 0, back_len = 0;
      ASSERT_EQ(AES_wrap_key_padded(&ek, out, &out_len, sizeof(out), data.data(), data.size()), 1);
      EXPECT_EQ(Hex(out, out_len), c.wrapped);
      ASSERT_EQ(AES_unwrap_key_padded(&dk, back, &back_len, sizeof(back), out, out_len), 1);
      EXPECT_EQ(Hex(back, back_len), c.data);
    }
  }
}

TEST(KeyWrapTest, LengthsAndIntegrityFailures) {
  auto kek = FromHex(kWrap[0].kek);
  AES_KEY ek, dk;
  AES_set_encrypt_key(kek.data(), 128, &ek);
  AES_set_decrypt_key(kek.data(), 128, &dk);
  uint8_t in[40] = {1, 2, 3}, out[64];
  // Plain wrapping needs at least two 64-bit blocks, so 8 bytes are refused, and whole blocks, so
  // 20 are refused. The smallest accepted input, 16, gives 24, which makes a 16-byte input to the
  // unwrap too short.
  EXPECT_EQ(AES_wrap_key(&ek, nullptr, out, in, 8), -1);
  EXPECT_EQ(AES_wrap_key(&ek, nullptr, out, in, 20), -1);
  EXPECT_EQ(AES_wrap_key(&ek, nullptr, out, in, 16), 24);
  EXPECT_EQ(AES_unwrap_key(&dk, nullptr, out, in, 16), -1);

  auto wrapped = FromHex(kWrap[0].wrapped);
  const uint8_t other_iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> flipped = wrapped;
  flipped[10] ^= 0x01;
  // Each entry spoils just one thing: intact data with a wrong IV, or one changed bit with the
  // default IV, which null stands for.
  struct Failure {
    const char *what;
    const std::vector<uint8_t> *in;
    const uint8_t *iv;
  } failures[] = {{"wrong IV", &wrapped, other_iv}, {"flipped bit", &flipped, nullptr}};
  for (const auto &f : failures) {
    uint8_t got[16];
    // The fill is non-zero so that zeros found afterwards must have been written by the unwrap
    // itself.
    std::memset(got, 0xcc, sizeof(got));
    EXPECT_EQ(AES_unwrap_key(&dk, f.iv, got, f.in->data(), f.in->size()), -1) << f.what;
    for (uint8_t b : got) {
      ASSERT_EQ(b, 0) << f.what << ": a failed unwrap leaves its output zeroed";
    }
  }

  // Padded forms: sizes, the claimed length and the pad bytes.
  size_t out_len = 99;
  // One byte is padded to 8 and wraps to 16; nine are padded to 16 and wrap to 24. With room for
  // only 23 the call fails and sets the length to 0. Empty data is refused.
  EXPECT_EQ(AES_wrap_key_padded(&ek, out, &out_len, sizeof(out), in, 1), 1);
  EXPECT_EQ(out_len, 16u);
  EXPECT_EQ(AES_wrap_key_padded(&ek, out, &out_len, sizeof(out), in, 9), 1);
  EXPECT_EQ(out_len, 24u);
  EXPECT_EQ(AES_wrap_key_padded(&ek, out, &out_len, 23, in, 9), 0);
  EXPECT_EQ(out_len, 0u);
  EXPECT_EQ(AES_wrap_key_padded(&ek, out, &out_len, sizeof(out), in, 0), 0);

  // Hand-built inputs: A = A65959A6 || claimed length, then the data blocks.
  auto wrap_raw = [&](uint32_t claimed, const std::vector<uint8_t> &data) {
    // For two or more 64-bit blocks the padded form is the plain wrap with this IV in place of the
    // default. Passing it by hand allows claims and pad bytes that AES_wrap_key_padded would not
    // itself produce.
    uint8_t iv[8] = {0xa6, 0x59, 0x59, 0xa6};
    CRYPTO_store_u32_be(iv + 4, claimed);
    std::vector<uint8_t> w(data.size() + 8);
    EXPECT_EQ(AES_wrap_key(&ek, iv, w.data(), data.data(), data.size()),
              static_cast<int>(w.size()));
    return w;
  };
  std::vector<uint8_t> sixteen(16, 0x77);
  uint8_t got[32];
  size_t got_len = 99;
  // With 16 bytes of padded data the claimed length may be 9 to 16, since the padding is at most 7
  // bytes. 16 is the upper end, with no padding at all.
  auto ok16 = wrap_raw(16, sixteen);
  EXPECT_EQ(AES_unwrap_key_padded(&dk, got, &got_len, sizeof(got), ok16.data(), ok16.size()), 1);
  EXPECT_EQ(got_len, 16u);
  auto short8 = wrap_raw(8, sixteen);  // 8 bytes would need only 16 of wrapping
  EXPECT_EQ(AES_unwrap_key_padded(&dk, got, &got_len, sizeof(got), short8.data(), short8.size()),
            0);
  EXPECT_EQ(got_len, 0u);
  std::vector<uint8_t> padded(16, 0x77);
  // A claim of 13 makes bytes 13, 14 and 15 padding, and all three must be zero. Only the last one
  // is wrong, so the check has to reach the final byte.
  padded[13] = padded[14] = 0;
  padded[15] = 1;  // a non-zero pad byte after a claimed 13
  auto badpad = wrap_raw(13, padded);
  std::memset(got, 0xcc, sizeof(got));
  EXPECT_EQ(AES_unwrap_key_padded(&dk, got, &got_len, sizeof(got), badpad.data(), badpad.size()),
            0);
  EXPECT_EQ(got_len, 0u);
  for (size_t i = 0; i < 16; i++) {
    ASSERT_EQ(got[i], 0) << "a failed padded unwrap leaves its output zeroed";
  }
  // The same claim with the pad byte corrected is accepted, which shows that this byte alone
  // caused the refusal above.
  padded[15] = 0;
  auto goodpad = wrap_raw(13, padded);
  EXPECT_EQ(AES_unwrap_key_padded(&dk, got, &got_len, sizeof(got), goodpad.data(), goodpad.size()),
            1);
  EXPECT_EQ(got_len, 13u);
  // A wrong constant in a single-block input.
  uint8_t single[16] = {0xa6, 0x59, 0x59, 0xa7, 0, 0, 0, 4, 1, 2, 3, 4};
  uint8_t single_ct[16];
  // Up to 8 bytes of data wrap as one plain AES block: the constant, the length and the padded
  // data. That is why a single block encryption can build the input here, with a claim of 4 and
  // four zero pad bytes.
  AES_encrypt(single, single_ct, &ek);
  EXPECT_EQ(AES_unwrap_key_padded(&dk, got, &got_len, sizeof(got), single_ct, 16), 0);
  // Only the last byte of the constant changes; the length and data stay the same, so the constant
  // explains both results.
  single[3] = 0xa6;
  AES_encrypt(single, single_ct, &ek);
  EXPECT_EQ(AES_unwrap_key_padded(&dk, got, &got_len, sizeof(got), single_ct, 16), 1);
  EXPECT_EQ(got_len, 4u);
}

// Random keys and data against the `cryptography` package's key wrap and its padded form.
TEST(KeyWrapTest, MatchesCryptographyPackage) {
  // The first word of each line picks the function: kw for the plain wrap, otherwise the padded
  // one. One process answers for all the keys, one line each.
  const char *script = R"(
import sys
from cryptography.hazmat.primitives import keywrap
for line in sys.stdin:
    kind, kek, data = line.split()
    kek = bytes.fromhex(kek); data = bytes.fromhex(data)
    f = keywrap.aes_key_wrap if kind == 'kw' else keywrap.aes_key_wrap_with_padding
    print(f(kek, data).hex())
)";
  std::string input;
  std::vector<std::string> ours;
  for (uint32_t i = 0; i < 60; i++) {
    // The key size cycles through 128, 192 and 256 bits while odd and even rounds alternate
    // between the two forms, so both forms meet all three sizes.
    const unsigned bits = 128 + 64 * (i % 3);
    auto kek = kryptal_test::RandomBytes(bits / 8, i);
    const bool padded = i % 2 == 1;
    // Plain lengths must be multiples of 8 from 16 up, here 16 to 64. Padded lengths can be any
    // from 1 up: round 1 gives 4 bytes, which fits the single-block case, and round 59 gives 178.
    const size_t n = padded ? 1 + i * 3 : 16 + 8 * (i % 7);
    auto data = kryptal_test::RandomBytes(n, i + 500);
    input += std::string(padded ? "kwp " : "kw ") + Hex(kek) + " " + Hex(data) + "\n";
    AES_KEY ek;
    AES_set_encrypt_key(kek.data(), bits, &ek);
    // Padding adds at most 7 bytes and the integrity block 8, so n + 16 is enough for either form.
    std::vector<uint8_t> out(n + 16);
    size_t out_len = 0;
    if (padded) {
      ASSERT_EQ(AES_wrap_key_padded(&ek, out.data(), &out_len, out.size(), data.data(), n), 1);
    } else {
      out_len = static_cast<size_t>(AES_wrap_key(&ek, nullptr, out.data(), data.data(), n));
    }
    ours.push_back(Hex(out.data(), out_len));
  }
  int status = 0;
  std::string out = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(status, 0) << out;
  size_t pos = 0;
  // The lines come back in the order they were sent, so position alone pairs each with its own
  // result.
  for (const auto &o : ours) {
    size_t nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(out.substr(pos, nl - pos), o);
    pos = nl + 1;
  }
}

}  // namespace

namespace {

// The vector-permutation kernels under valgrind, on keys and data marked undefined; the
// program was built without sanitizers, which valgrind cannot run.
TEST(AesConstantTimeTest, VpaesSecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(AES_CT_CHECK);
  int status = 0;
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  // With this option valgrind exits with 1 when it has reported an error and otherwise passes on
  // the program's own status. Zero therefore means that neither of them complained.
  std::string out = kryptal_test::RunCommand(valgrind + "'" AES_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // The exit status alone does not show that the program got as far as its report, so one of its
  // two closing messages must be present as well.
  EXPECT_TRUE(out.find("CONSTTIME OK") != std::string::npos ||
              out.find("CONSTTIME SKIPPED") != std::string::npos)
      << out;
  // The control run must fail. It shows that valgrind really notices undefined data steering the
  // program, without which the quiet run above would prove nothing.
  out = kryptal_test::RunCommand(valgrind + "'" AES_CT_CHECK "' control 2>&1", &status);
  // The status is in the form the wait macros decode. Requiring exactly 1, together with
  // valgrind's own wording below, keeps a crash or a missing valgrind from passing as the expected
  // failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace
