// AES-256-XTS: the generic XTS routine and the cipher descriptor on every AES path, against
// python3's cryptography XTS; data-unit limits, duplicated keys and IV reuse.

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/err.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "aes_util.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/xts.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace xts_test {

namespace {

using kryptal_test::AesPath;
using kryptal_test::FromHex;
using kryptal_test::Hex;
using kryptal_test::RandomBytes;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Around every switch of the AES-NI kernels (the one-block loop below 8 blocks, the 8-block
// core, the 16-block VAES groups), with and without a partial last block to steal into.
const size_t kLengths[] = {16,  17,  31,  33,  112, 127, 128, 129, 255, 256, 257,
                           271, 272, 273, 287, 383, 384, 385, 400, 513, 529, 4101};

// Capability bits hidden for the lifetime of the object; the word is restored afterwards.
class HideCapability {
 public:
  HideCapability(int word, uint32_t bits) : word_(word), saved_(OPENSSL_ia32cap_P[word]) {
    OPENSSL_ia32cap_P[word] &= ~bits;
  }
  ~HideCapability() { OPENSSL_ia32cap_P[word_] = saved_; }
  HideCapability(const HideCapability &) = delete;
  HideCapability &operator=(const HideCapability &) = delete;

 private:
  int word_;
  uint32_t saved_;
};

// The settings the AES-NI kernels run under: all the processor has; the 256-bit VAES groups
// hidden (128-bit registers only); AVX hidden as well, which leaves the small units' forms to
// their SSE encodings.
struct AesNiSetting {
  const char *name;
  int word;
  uint32_t bits;
};
const AesNiSetting kAesNiSettings[] = {
    {"", 3, 0}, {" without VAES", 3, 1u << 9}, {" without AVX", 1, 1u << 28}};

bool HasVaesAvx2() {
  __builtin_cpu_init();
  return kryptal_test::HasAesNi() && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("vaes") && __builtin_cpu_supports("vpclmulqdq");
}

void EncBlock(const uint8_t in[16], uint8_t out[16], const void *key) {
  AES_encrypt(in, out, static_cast<const AES_KEY *>(key));
}
void DecBlock(const uint8_t in[16], uint8_t out[16], const void *key) {
  AES_decrypt(in, out, static_cast<const AES_KEY *>(key));
}

// One data unit through the descriptor; "" on failure.
std::string Unit(const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                 const std::vector<uint8_t> &in, int enc, bool in_place) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!EVP_CipherInit_ex(ctx.get(), EVP_aes_256_xts(), nullptr, key.data(), iv.data(), enc)) {
    return "";
  }
  std::vector<uint8_t> buf = in, out(in.size());
  uint8_t *dst = in_place ? buf.data() : out.data();
  if (EVP_Cipher(ctx.get(), dst, buf.data(), buf.size()) != 1) {
    return "";
  }
  return Hex(dst, in.size());
}

TEST(XtsTest, MatchesPythonOnEveryPath) {
  struct Case {
    std::vector<uint8_t> key, iv, plain;
  };
  std::vector<Case> cases;
  std::string input;
  uint32_t seed = 1;
  for (size_t len : kLengths) {
    cases.push_back({RandomBytes(64, seed), RandomBytes(16, seed + 1), RandomBytes(len, seed + 2)});
    seed += 3;
    input += Hex(cases.back().key) + " " + Hex(cases.back().iv) + " " + Hex(cases.back().plain) +
             "\n";
  }
  std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "for line in sys.stdin:\n"
      "    k, iv, p = [bytes.fromhex(x) for x in line.split()]\n"
      "    e = Cipher(algorithms.AES(k), modes.XTS(iv)).encryptor()\n"
      "    print((e.update(p) + e.finalize()).hex())\n";
  int status = 0;
  std::string out = kryptal_test::RunPython(script, input, &status);
  ASSERT_EQ(0, status) << out.substr(0, 1000);
  std::istringstream lines(out);
  std::vector<std::string> want(cases.size());
  for (auto &w : want) {
    ASSERT_TRUE(std::getline(lines, w));
  }

  // The vector-permutation kernels run two blocks to a register with AVX2 and one without;
  // the AES-NI kernels 256-bit VAES groups where the processor has them, and without.
  std::vector<std::pair<AesPath, bool>> paths;
  for (AesPath path : kryptal_test::AvailablePaths()) {
    paths.push_back({path, false});
    if (path == AesPath::kVpaes || (path == AesPath::kAesNi && HasVaesAvx2())) {
      paths.push_back({path, true});
    }
  }
  for (const auto &[path, narrower] : paths) {
    kryptal_test::ForcePath force(path);
    const uint32_t saved_words[2] = {OPENSSL_ia32cap_P[2], OPENSSL_ia32cap_P[3]};
    if (narrower && path == AesPath::kVpaes) OPENSSL_ia32cap_P[2] &= ~(1u << 5);
    if (narrower && path == AesPath::kAesNi) OPENSSL_ia32cap_P[3] &= ~(1u << 9);
    struct Restore {
      const uint32_t *words;
      ~Restore() {
        OPENSSL_ia32cap_P[2] = words[0];
        OPENSSL_ia32cap_P[3] = words[1];
      }
    } restore{saved_words};
    const char *variant = !narrower ? "" : path == AesPath::kVpaes ? " without AVX2" : " without VAES";
    SCOPED_TRACE(std::string(kryptal_test::PathName(path)) + variant);
    for (size_t i = 0; i < cases.size(); i++) {
      const auto &c = cases[i];
      SCOPED_TRACE(c.plain.size());
      for (bool in_place : {false, true}) {
        EXPECT_TRUE(want[i] == Unit(c.key, c.iv, c.plain, 1, in_place)) << in_place;
        EXPECT_TRUE(Hex(c.plain) == Unit(c.key, c.iv, FromHex(want[i]), 0, in_place));
      }
      // The generic routine on the chosen AES.
      AES_KEY k1e, k1d, k2;
      AES_set_encrypt_key(c.key.data(), 256, &k1e);
      AES_set_decrypt_key(c.key.data(), 256, &k1d);
      AES_set_encrypt_key(c.key.data() + 32, 256, &k2);
      xts128_keys enc_keys = {&k1e, &k2, EncBlock, EncBlock};
      xts128_keys dec_keys = {&k1d, &k2, DecBlock, EncBlock};
      std::vector<uint8_t> buf = c.plain;
      ASSERT_EQ(1, CRYPTO_xts128_encrypt(&enc_keys, c.iv.data(), buf.data(), buf.data(),
                                         buf.size(), 1));
      EXPECT_TRUE(want[i] == Hex(buf));
      ASSERT_EQ(1, CRYPTO_xts128_encrypt(&dec_keys, c.iv.data(), buf.data(), buf.data(),
                                         buf.size(), 0));
      EXPECT_TRUE(Hex(c.plain) == Hex(buf));
    }
  }
}

TEST(XtsTest, LimitsKeysAndIvReuse) {
  auto key = RandomBytes(64, 9), iv = RandomBytes(16, 10);
  Ctx ctx(EVP_CIPHER_CTX_new());
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_xts(), nullptr, key.data(), iv.data()));
  // A unit under one block is refused with a reason on the queue, for 0 bytes too, and
  // leaves the IV unused: a whole block still goes through.
  std::vector<uint8_t> buf(16, 0);
  for (size_t len : {0, 1, 15}) {
    ERR_clear_error();
    EXPECT_EQ(0, EVP_Cipher(ctx.get(), buf.data(), buf.data(), len)) << len;
    EXPECT_EQ(0x1E000077u, ERR_get_error()) << len;
    EXPECT_EQ(0u, ERR_get_error());
  }
  EXPECT_TRUE(std::vector<uint8_t>(16, 0) == buf);
  EXPECT_EQ(1, EVP_Cipher(ctx.get(), buf.data(), buf.data(), 16));
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv.data()));

  // Equal halves are refused; halves one byte apart are not.
  std::vector<uint8_t> dup(64, 0x11);
  ERR_clear_error();
  EXPECT_FALSE(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, dup.data(), iv.data()));
  EXPECT_EQ(0x1E00008Au, ERR_get_error());
  dup[63] ^= 1;
  EXPECT_TRUE(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, dup.data(), iv.data()));

  // 2^24 bytes are one unit; one more is refused.
  std::vector<uint8_t> big((size_t{1} << 24) + 1, 0x33);
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data()));
  ERR_clear_error();
  EXPECT_EQ(0, EVP_Cipher(ctx.get(), big.data(), big.data(), big.size()));
  EXPECT_EQ(0x1E00008Bu, ERR_get_error());
  EXPECT_EQ(1, EVP_Cipher(ctx.get(), big.data(), big.data(), big.size() - 1));

  // A second unit on one IV is refused; a new IV with a null key carries on.
  ERR_clear_error();
  EXPECT_EQ(0, EVP_Cipher(ctx.get(), buf.data(), buf.data(), 16));
  EXPECT_EQ(0x1E000070u, ERR_get_error());
  auto iv2 = RandomBytes(16, 11);
  ASSERT_TRUE(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv2.data()));
  EXPECT_EQ(1, EVP_Cipher(ctx.get(), buf.data(), buf.data(), 16));

  // A copy keeps working on its own schedules after the source is gone.
  auto plain = RandomBytes(100, 12);
  std::string want = Unit(key, iv2, plain, 1, false);
  Ctx src(EVP_CIPHER_CTX_new()), copy(EVP_CIPHER_CTX_new());
  ASSERT_TRUE(EVP_EncryptInit_ex(src.get(), EVP_aes_256_xts(), nullptr, key.data(), iv2.data()));
  ASSERT_TRUE(EVP_CIPHER_CTX_copy(copy.get(), src.get()));
  src.reset();
  std::vector<uint8_t> out(100);
  ASSERT_EQ(1, EVP_Cipher(copy.get(), out.data(), plain.data(), plain.size()));
  EXPECT_EQ(want, Hex(out));
}

// The wide-vector kernels switched on for the lifetime of the object, when the processor has
// them; the capability words are restored afterwards.
class ForceAvx512Xts {
 public:
  ForceAvx512Xts() {
    std::memcpy(saved_, OPENSSL_ia32cap_P, sizeof(saved_));
    __builtin_cpu_init();
    available_ = kryptal_test::HasAesNi() && __builtin_cpu_supports("avx512f") &&
                 __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("vaes") &&
                 __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512vbmi2");
    if (available_) {
      OPENSSL_ia32cap_P[2] |= (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
      OPENSSL_ia32cap_P[3] |= (1u << 9) | (1u << 6) | (1u << 10);
    }
  }
  ~ForceAvx512Xts() { std::memcpy(OPENSSL_ia32cap_P, saved_, sizeof(saved_)); }
  bool available() const { return available_; }

 private:
  uint32_t saved_[4];
  bool available_ = false;
};

// aes_hw_xts_cipher on the kernels the capability words now choose against the generic
// routine, for both key sizes, apart and in place, both directions.
void ExpectHwMatchesGenericRoutine(const std::vector<size_t> &lengths) {
  for (unsigned bits : {256u, 128u}) {
    for (size_t len : lengths) {
      SCOPED_TRACE(std::to_string(bits) + " " + std::to_string(len));
      auto key = RandomBytes(64, static_cast<uint32_t>(len + bits));
      auto iv = RandomBytes(16, static_cast<uint32_t>(len));
      auto plain = RandomBytes(len, static_cast<uint32_t>(len * 3));
      AES_KEY k1e, k1d, k2;
      aes_hw_set_encrypt_key(key.data(), static_cast<int>(bits), &k1e);
      aes_hw_set_decrypt_key(key.data(), static_cast<int>(bits), &k1d);
      aes_hw_set_encrypt_key(key.data() + 32, static_cast<int>(bits), &k2);
      xts128_keys enc_keys = {&k1e, &k2, EncBlock, EncBlock};
      std::vector<uint8_t> want(len);
      ASSERT_EQ(1, CRYPTO_xts128_encrypt(&enc_keys, iv.data(), plain.data(), want.data(), len, 1));

      std::vector<uint8_t> apart(len), in_place = plain;
      ASSERT_EQ(1, aes_hw_xts_cipher(plain.data(), apart.data(), len, &k1e, &k2, iv.data(), 1));
      ASSERT_EQ(1, aes_hw_xts_cipher(in_place.data(), in_place.data(), len, &k1e, &k2,
                                     iv.data(), 1));
      EXPECT_TRUE(want == apart);
      EXPECT_TRUE(want == in_place);
      std::vector<uint8_t> back(len);
      ASSERT_EQ(1, aes_hw_xts_cipher(want.data(), back.data(), len, &k1d, &k2, iv.data(), 0));
      ASSERT_EQ(1, aes_hw_xts_cipher(in_place.data(), in_place.data(), len, &k1d, &k2,
                                     iv.data(), 0));
      EXPECT_TRUE(plain == back);
      EXPECT_TRUE(plain == in_place);
    }
  }
}

// The AVX-512 kernels: 256-bit schedules take the wide kernels, 128-bit ones must stay on the
// others.
TEST(XtsTest, WideVectorKernelsMatchGenericRoutine) {
  ForceAvx512Xts force;
  if (!force.available()) {
    GTEST_SKIP() << "the processor lacks AES-NI with AVX-512 VAES, VPCLMULQDQ and VBMI2";
  }
  ExpectHwMatchesGenericRoutine(
      {16, 17, 31, 112, 127, 128, 129, 143, 255, 256, 257, 271, 383, 384, 385, 4101, 65536 + 13});
}

// The AES-NI kernels with the 256-bit VAES groups and without: each group of 16 blocks, the
// 8-block core after it (from 32 blocks, with each group's tweaks made during the group
// before), the blocks one at a time and the stolen tail meet at these lengths.
TEST(XtsTest, AesNiKernelsMatchGenericRoutineAtEverySwitch) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "the processor lacks AES-NI";
  }
  std::vector<size_t> lengths;
  for (size_t blocks : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 39, 40, 47,
                        48, 64, 257}) {
    for (size_t r : {0, 1, 15}) lengths.push_back(16 * blocks + r);
  }
  for (const AesNiSetting &setting : kAesNiSettings) {
    if (setting.bits == 0 && !HasVaesAvx2()) {
      std::printf("AES-NI with VAES not run: the processor lacks AVX2, VAES or VPCLMULQDQ\n");
      continue;
    }
    SCOPED_TRACE(setting.bits == 0 ? "with VAES" : setting.name);
    HideCapability hide(setting.word, setting.bits);
    ExpectHwMatchesGenericRoutine(lengths);
  }
}

// A data key and a tweak key of different sizes take the short units' form that reads the
// rounds from each schedule: every whole-block count it serves, with and without a stolen
// tail, both ways, against the generic routine.
TEST(XtsTest, AesNiShortUnitsWithKeysOfTwoSizes) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "the processor lacks AES-NI";
  }
  const auto key = RandomBytes(64, 9180);
  const auto iv = RandomBytes(16, 9181);
  for (unsigned bits1 : {128u, 256u}) {
    const unsigned bits2 = bits1 == 128 ? 256 : 128;
    AES_KEY k1e, k1d, k2;
    aes_hw_set_encrypt_key(key.data(), static_cast<int>(bits1), &k1e);
    aes_hw_set_decrypt_key(key.data(), static_cast<int>(bits1), &k1d);
    aes_hw_set_encrypt_key(key.data() + 32, static_cast<int>(bits2), &k2);
    for (const AesNiSetting &setting : kAesNiSettings) {
      HideCapability hide(setting.word, setting.bits);
      for (size_t blocks = 1; blocks <= 33; blocks++) {
        for (size_t r : {0, 9}) {
          const size_t len = 16 * blocks + r;
          SCOPED_TRACE(std::to_string(bits1) + "/" + std::to_string(bits2) + " " +
                       std::to_string(len) + setting.name);
          const auto plain = RandomBytes(len, static_cast<uint32_t>(len));
          xts128_keys enc_keys = {&k1e, &k2, EncBlock, EncBlock};
          std::vector<uint8_t> want(len), got(len), back(len);
          ASSERT_EQ(1, CRYPTO_xts128_encrypt(&enc_keys, iv.data(), plain.data(), want.data(),
                                             len, 1));
          ASSERT_EQ(1, aes_hw_xts_cipher(plain.data(), got.data(), len, &k1e, &k2, iv.data(), 1));
          EXPECT_TRUE(want == got);
          ASSERT_EQ(1, aes_hw_xts_cipher(want.data(), back.data(), len, &k1d, &k2, iv.data(), 0));
          EXPECT_TRUE(plain == back);
        }
      }
    }
  }
}

// Whether any of the 16-byte |forms| lies, at any 8-byte offset, in the 64 KB of stack
// below the caller, where the frames of the call it has just made lay.
__attribute__((noinline)) bool StackHoldsBlocks(const std::vector<std::vector<uint8_t>> &forms) {
  volatile uint64_t area[8192];
  std::unordered_multimap<uint64_t, uint64_t> by_low;  // a form's low half -> its high half
  for (const auto &f : forms) {
    uint64_t flo, fhi;
    std::memcpy(&flo, f.data(), 8);
    std::memcpy(&fhi, f.data() + 8, 8);
    by_low.emplace(flo, fhi);
  }
  bool found = false;
  for (size_t i = 0; i + 1 < 8192; i++) {
    const uint64_t lo = area[i], hi = area[i + 1];
    auto [first, end] = by_low.equal_range(lo);
    for (; first != end; ++first) found |= first->second == hi;
  }
  return found;
}

__attribute__((noinline)) void ScrubStack64K() {
  volatile uint64_t area[8192];
  for (size_t i = 0; i < 8192; i++) area[i] = 0;
  asm volatile("" : : "r"(area) : "memory");
}

__attribute__((noinline)) uint64_t LeaveBlock(const std::vector<uint8_t> &form) {
  volatile uint8_t copy[256];
  uint64_t sum = 0;
  for (size_t i = 0; i < 256; i++) {
    copy[i] = form[i % 16];
    sum += copy[i];
  }
  return sum;
}

using XtsKernel = void (*)(const uint8_t *, uint8_t *, size_t, const AES_KEY *,
                           const AES_KEY *, const uint8_t *);

// Runs the two kernels, then aes_hw_xts_cipher both ways, on one unit of |len| bytes, each on
// a scrubbed stack, and expects none of them to leave any of |forms| behind.
void ExpectNoFormLeft(const std::vector<std::vector<uint8_t>> &forms, XtsKernel encrypt,
                      XtsKernel decrypt, const AES_KEY &k1e, const AES_KEY &k1d,
                      const AES_KEY &k2, const std::vector<uint8_t> &in,
                      const std::vector<uint8_t> &iv, size_t len) {
  std::vector<uint8_t> out(len);
  ScrubStack64K();
  encrypt(in.data(), out.data(), len, &k1e, &k2, iv.data());
  EXPECT_FALSE(StackHoldsBlocks(forms)) << "encrypt";
  ScrubStack64K();
  decrypt(in.data(), out.data(), len, &k1d, &k2, iv.data());
  EXPECT_FALSE(StackHoldsBlocks(forms)) << "decrypt";
  for (int enc : {1, 0}) {
    ScrubStack64K();
    ASSERT_EQ(1, aes_hw_xts_cipher(in.data(), out.data(), len, enc ? &k1e : &k1d, &k2,
                                   iv.data(), enc));
    EXPECT_FALSE(StackHoldsBlocks(forms)) << "aes_hw_xts_cipher " << enc;
  }
}

// The wide kernels keep round keys in vector registers and spill slots; none of the data key's
// or the tweak key's round keys (nor the decryption schedule's) may outlive a call.
TEST(XtsTest, Avx512KernelsLeaveNoRoundKeyOnTheStack) {
  ForceAvx512Xts force;
  if (!force.available()) {
    GTEST_SKIP() << "the processor lacks AES-NI with AVX-512 VAES, VPCLMULQDQ and VBMI2";
  }
  const auto key = RandomBytes(64, 9160);
  AES_KEY k1e, k1d, k2;
  aes_hw_set_encrypt_key(key.data(), 256, &k1e);
  aes_hw_set_decrypt_key(key.data(), 256, &k1d);
  aes_hw_set_encrypt_key(key.data() + 32, 256, &k2);
  std::vector<std::vector<uint8_t>> forms;
  for (const AES_KEY *k : {&k1e, &k1d, &k2}) {
    for (unsigned r = 0; r <= k->rounds + 1; r++) {
      const auto *p = reinterpret_cast<const uint8_t *>(k->round_keys + 4 * r);
      forms.emplace_back(p, p + 16);
    }
  }
  ASSERT_NE(LeaveBlock(forms[5]), 0u);
  EXPECT_TRUE(StackHoldsBlocks(forms)) << "the scan does not see a forgotten copy";
  ScrubStack64K();
  EXPECT_FALSE(StackHoldsBlocks(forms)) << "the scrub does not clear what the scan sees";
  const auto in = RandomBytes(4101, 9161);
  const auto iv = RandomBytes(16, 9162);
  for (size_t len : {16, 17, 127, 128, 129, 255, 256, 257, 1024, 4101}) {
    SCOPED_TRACE(len);
    ExpectNoFormLeft(forms, aes_hw_xts_encrypt_avx512, aes_hw_xts_decrypt_avx512, k1e, k1d, k2,
                     in, iv, len);
  }
}

}  // namespace

namespace {

// The AES-NI kernels fold the first and last round keys into each block's tweak; those blocks
// give the XOR of two round keys, so none may outlive a call (nor may a plain round key).
TEST(XtsTest, AesNiKernelsLeaveNoKeyedTweakOnTheStack) {
  if (!kryptal_test::HasAesNi()) {
    GTEST_SKIP() << "the processor lacks AES-NI";
  }
  const auto key = RandomBytes(64, 9170);
  const auto iv = RandomBytes(16, 9171);
  const size_t max_len = 1024 + 7;
  AES_KEY k1e, k1d, k2;
  aes_hw_set_encrypt_key(key.data(), 256, &k1e);
  aes_hw_set_decrypt_key(key.data(), 256, &k1d);
  aes_hw_set_encrypt_key(key.data() + 32, 256, &k2);
  uint8_t t[16];
  aes_hw_encrypt(iv.data(), t, &k2);
  std::vector<std::vector<uint8_t>> forms;
  for (size_t j = 0; j <= max_len / 16; j++) {
    for (const AES_KEY *k : {&k1e, &k1d, &k2}) {
      for (unsigned r : {0u, k->rounds + 1}) {
        const auto *rk = reinterpret_cast<const uint8_t *>(k->round_keys + 4 * r);
        std::vector<uint8_t> f(16);
        for (size_t i = 0; i < 16; i++) f[i] = t[i] ^ rk[i];
        forms.push_back(f);
      }
      if (j == 0) {
        for (unsigned r = 0; r <= k->rounds + 1; r++) {
          const auto *rk = reinterpret_cast<const uint8_t *>(k->round_keys + 4 * r);
          forms.emplace_back(rk, rk + 16);
        }
      }
    }
    // The next tweak: times x, little-endian, the carry out folding back as 0x87.
    const uint8_t carry = t[15] >> 7;
    for (size_t i = 15; i > 0; i--) t[i] = static_cast<uint8_t>(t[i] << 1 | t[i - 1] >> 7);
    t[0] = static_cast<uint8_t>(t[0] << 1) ^ (carry ? 0x87 : 0);
  }
  ASSERT_NE(LeaveBlock(forms[3]), 0u);
  EXPECT_TRUE(StackHoldsBlocks(forms)) << "the scan does not see a forgotten copy";
  const auto in = RandomBytes(max_len, 9172);
  // Short units take a path without the scrub (units of two to four blocks one that keeps
  // its keyed tweaks in registers); longer ones the 8-block core and, where the processor has
  // them, the VAES groups.
  for (const AesNiSetting &setting : kAesNiSettings) {
    HideCapability hide(setting.word, setting.bits);
    for (size_t len : {16, 17, 32, 47, 48, 64, 79, 100, 127, 128, 129, 256, 273, 512, 1024 + 7}) {
      SCOPED_TRACE(std::to_string(len) + setting.name);
      ExpectNoFormLeft(forms, aes_hw_xts_encrypt, aes_hw_xts_decrypt, k1e, k1d, k2, in, iv, len);
    }
  }
}

}  // namespace

}  // namespace xts_test
