// Montgomery contexts and reduction, the word-array kernels, the window-5, AVX2 and IFMA
// exponentiation kernels and the exponentiation entry points, against python3 and gmpy2.

#include <cpuid.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#include "bn_mont_oracle.h"
#include "bn_test_util.h"
#include "fipsmodule/bn/internal.h"
#include "test_util.h"

using kryptal_test::BNText;
using kryptal_test::HexBN;
using kryptal_test::IntHex;
using kryptal_test::MontOracle;
using kryptal_test::UniqueBN;
using kryptal_test::UniqueBNCtx;
using kryptal_test::WordsHex;

namespace {

// Checks Montgomery arithmetic at three levels: contexts, raw word-array kernels and
// exponentiation calls. Much of it works by writing the operands and the computed result as a line
// of text, collected in a MontOracle and judged in one Python run when Check is called, so a wrong
// value may surface only there; kernels that must agree are compared word for word on the spot.
// Kernel paths are chosen by CapWord2, which edits the process-wide OPENSSL_ia32cap_P[2] for a
// scope, or by starting this binary again with an environment setting, in which case the child
// writes its lines to a file that the parent checks. CpuHas asks the processor itself, so kernels
// it cannot run are left out whatever that word says. Random inputs come from generators with
// fixed seeds, so a failing case can be repeated.
struct MontDeleter {
  void operator()(BN_MONT_CTX *m) const { BN_MONT_CTX_free(m); }
};
using UniqueMont = std::unique_ptr<BN_MONT_CTX, MontDeleter>;

// What the processor (and its operating system) offers, independent of the library's words.
bool CpuHas(const char *feature) {
  const std::string f = feature;
  // ADX is read by hand from CPUID leaf 7, sub-leaf 0, bit 19 of EBX. __get_cpuid_count returns 0
  // when the processor has no such leaf, and the && then stops before b, which would be unset, is
  // looked at.
  if (f == "adx") {
    unsigned a, b, c, d;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 19)) != 0;
  }
  __builtin_cpu_init();
  // __builtin_cpu_supports takes only a string literal, so the name cannot be passed through and
  // each feature needs its own line. A name not listed here falls to the final return and reads as
  // absent, which makes a misspelt feature skip its tests instead of failing them.
  if (f == "bmi") return __builtin_cpu_supports("bmi");
  if (f == "bmi2") return __builtin_cpu_supports("bmi2");
  if (f == "avx2") return __builtin_cpu_supports("avx2");
  if (f == "ifma") {
    // The one name "ifma" stands for five AVX-512 subsets, and all of them must be present; a
    // processor with IFMA but without, say, the VL forms counts as lacking it.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512ifma");
  }
  return false;
}

// The kernels marked MULX in these tests need BMI1, BMI2 and ADX together. A processor with BMI2
// but no ADX answers false here and is still given the BMI2 tiles in the tile test.
bool HasMulx() { return CpuHas("bmi") && CpuHas("bmi2") && CpuHas("adx"); }

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, before
// any work is done; inside a helper it would end just the helper. The stream after it needs why to
// be something printable, such as a string literal.
#define SKIP_WITHOUT(cond, why)                                                        \
  if (!(cond)) {                                                                         \
    GTEST_SKIP() << "skipped: this processor lacks " << why                              \
                 << "; the portable kernels are checked by the other tests";             \
  }

// Sets capability word 2 for the scope (only to bits the processor has), restoring it after.
class CapWord2 {
 public:
  // The old word is saved in the initialiser, before the body changes it. Bits are cleared first
  // and set second, so a bit named in both arguments ends up set. With clear = 0x80100 bits 8 and
  // 19 go, BMI2 and ADX, and the rest stays as it was.
  explicit CapWord2(uint32_t clear, uint32_t set = 0) : saved_(OPENSSL_ia32cap_P[2]) {
    OPENSSL_ia32cap_P[2] = (OPENSSL_ia32cap_P[2] & ~clear) | set;
  }
  // Writes back the whole saved word, not just the changed bits, so nested scopes must end in
  // reverse order of their creation, as locals do. The word is shared by the whole process: a
  // thread running a kernel meanwhile would see the change too.
  ~CapWord2() { OPENSSL_ia32cap_P[2] = saved_; }

 private:
  uint32_t saved_;
};

// A random odd value of exactly |width| words (top word non-zero).
UniqueBN RandomOdd(std::mt19937_64 &rng, int width) {
  UniqueBN n = kryptal_test::RandomBN(rng, width, false);
  // Montgomery reduction needs an odd modulus, since n0 is an inverse modulo 2^64 and an even
  // number has none. At width 1 this also makes the top word non-zero, so the next test cannot
  // fire there.
  n->words[0] |= 1;
  if (n->words[width - 1] == 0) {
    n->words[width - 1] = rng() | 1;
  }
  n->width = width;
  return n;
}

// A random value below |n| at the width of |n|.
UniqueBN RandomBelow(std::mt19937_64 &rng, const BIGNUM *n, BN_CTX *ctx) {
  // One word more than n is drawn before reducing, so the remainder is spread almost evenly over
  // the range below n. The checks are EXPECT and not ASSERT because ASSERT returns without a
  // value, which does not compile in a function returning UniqueBN.
  UniqueBN a = kryptal_test::RandomBN(rng, n->width + 1, false);
  EXPECT_TRUE(BN_nnmod(a.get(), a.get(), n, ctx));
  // The kernels take bare word pointers and read as many words as the modulus has. Without this
  // resize a small remainder could be stored in fewer words, and the kernel would read words that
  // are not part of the value.
  EXPECT_TRUE(bn_resize_words(a.get(), static_cast<size_t>(n->width)));
  return a;
}

// Takes the return value of a call that should fail: the call, being the argument, has finished
// before the error is read. Call it once per failing call, with nothing in between that could
// queue another error.
uint32_t ErrOf(int ok) {
  EXPECT_EQ(ok, 0);
  return kryptal_test::LastError();
}

// --- Context set-up ---

TEST(MontgomeryTest, SetUpAgreesWithPythonAndConstantTimeForm) {
  UniqueBNCtx ctx(BN_CTX_new());
  UniqueMont mont(BN_MONT_CTX_new());

  UniqueBN three = HexBN("3");
  ASSERT_TRUE(BN_MONT_CTX_set(mont.get(), three.get(), ctx.get()));
  // n0 is the number with n0 * n = -1 modulo 2^64. For n = 3 that is 0x5555555555555555, as three
  // times it is 0xffffffffffffffff. The second word of n0 stays 0 with 64-bit words.
  EXPECT_EQ(mont->n0[0], 0x5555555555555555u);
  EXPECT_EQ(mont->n0[0] * 3, ~uint64_t{0});
  EXPECT_EQ(mont->n0[1], 0u);

  UniqueBN one = HexBN("1");
  ASSERT_TRUE(BN_MONT_CTX_set(mont.get(), one.get(), ctx.get()));
  // Everything is 0 modulo 1, so RR is zero, yet it still has to be stored at the modulus width of
  // one word: code that multiplies by RR reads that many words.
  EXPECT_TRUE(BN_is_zero(&mont->RR));
  EXPECT_EQ(mont->RR.width, 1);

  std::mt19937_64 rng(58);
  MontOracle oracle;
  // The widths run up to 1,024 words, the largest a context accepts (RejectsBadModuliInOrder tries
  // 1,025), and include neighbours such as 8 and 9, 16 and 17, or 63 and 64. The same mont is set
  // again for each one, so leftovers of a previous modulus would show.
  for (int w : {1, 2, 3, 5, 8, 9, 16, 17, 32, 63, 64, 128, 257, 1024}) {
    UniqueBN n = RandomOdd(rng, w);
    ASSERT_TRUE(BN_MONT_CTX_set(mont.get(), n.get(), ctx.get())) << w;
    UniqueMont ct(BN_MONT_CTX_new_consttime(n.get(), ctx.get()));
    ASSERT_TRUE(ct) << w;
    EXPECT_EQ(BN_cmp(&mont->RR, &ct->RR), 0) << w;
    EXPECT_EQ(mont->RR.width, w);
    EXPECT_EQ(ct->RR.width, w);
    EXPECT_EQ(BN_cmp(&mont->N, &ct->N), 0);
    EXPECT_EQ(mont->n0[0], ct->n0[0]);
    // Holds for each modulus whatever its size, because only the lowest word of N enters n0. It
    // checks the defining property directly, without trusting either of the two set-up routines.
    EXPECT_EQ(mont->n0[0] * n->words[0], ~uint64_t{0});
    // The line carries n, the width in words and RR. The value written is the one from the
    // constant-time set-up; the other was found equal just above, so one line covers both.
    oracle.Add("rr " + BNText(n.get()) + " " + IntHex(static_cast<uint64_t>(w)) + " " +
               BNText(&ct->RR));
  }
  oracle.Check("rr");

  // A copy carries everything.
  UniqueMont copy(BN_MONT_CTX_new());
  // mont still holds the last modulus of the loop, 1,024 words wide, while copy has never been
  // set, so the copy has to make room for its numbers. Copying a context onto itself further down
  // must return it unharmed.
  ASSERT_EQ(BN_MONT_CTX_copy(copy.get(), mont.get()), copy.get());
  EXPECT_EQ(BN_cmp(&copy->RR, &mont->RR), 0);
  EXPECT_EQ(copy->n0[0], mont->n0[0]);
  EXPECT_EQ(BN_MONT_CTX_copy(copy.get(), copy.get()), copy.get());
}

TEST(MontgomeryTest, RejectsBadModuliInOrder) {
  UniqueBNCtx ctx(BN_CTX_new());
  UniqueMont mont(BN_MONT_CTX_new());
  // The table pins the order of the checks. -2 is both even and negative and gives the code of 4,
  // so evenness is tested before the sign; -3 is odd and gets the code for negative moduli; 0 has
  // a code of its own although it is even. Swapping checks in the library would change which code
  // a caller sees.
  struct Case {
    const char *hex;
    uint32_t err;
  } cases[] = {{"0", 0x03000069}, {"-2", 0x03000068}, {"-3", 0x0300006d}, {"4", 0x03000068}};
  for (const auto &c : cases) {
    UniqueBN m = HexBN(c.hex);
    EXPECT_EQ(ErrOf(BN_MONT_CTX_set(mont.get(), m.get(), ctx.get())), c.err) << c.hex;
    // The three ways of making a context must refuse with the same code. The two that allocate
    // return null, so nothing is left for the caller to free.
    EXPECT_EQ(BN_MONT_CTX_new_consttime(m.get(), ctx.get()), nullptr);
    EXPECT_EQ(kryptal_test::LastError(), c.err) << c.hex;
    EXPECT_EQ(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()), nullptr);
    EXPECT_EQ(kryptal_test::LastError(), c.err) << c.hex;
  }

  std::mt19937_64 rng(7);
  UniqueBN big = RandomOdd(rng, 1025);
  EXPECT_EQ(ErrOf(BN_MONT_CTX_set(mont.get(), big.get(), ctx.get())), 0x03000066u);
  // Width 1,025 with a zero top word is a 1,024-word modulus.
  big->words[1024] = 0;
  // The limit applies to the value and not to the stored width: the same number object passes once
  // its top word is zero, and N is kept at 1,024 words. The null BN_CTX shows that set-up does not
  // require one.
  EXPECT_TRUE(BN_MONT_CTX_set(mont.get(), big.get(), nullptr));
  EXPECT_EQ(mont->N.width, 1024);
}

TEST(MontgomeryTest, OneInMontgomeryFormAndRoundTrips) {
  UniqueBNCtx ctx(BN_CTX_new());
  // One in Montgomery form is R modulo n, with R = 2^64 for a one-word modulus. 0xFFFFFFFFFFFFFFC5
  // is 2^64 - 0x3B, which leaves 0x3B; 0x8000000000000001 leaves 2^64 - n = 0x7FFFFFFFFFFFFFFF;
  // and 8 * (2^61 - 1) = 2^64 - 8 leaves 8.
  struct Case {
    const char *n, *want;
  } cases[] = {{"FFFFFFFFFFFFFFC5", "3B"},
               {"8000000000000001", "7FFFFFFFFFFFFFFF"},
               {"1FFFFFFFFFFFFFFF", "8"}};
  for (const auto &c : cases) {
    UniqueBN n = HexBN(c.n);
    UniqueMont mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    ASSERT_TRUE(mont);
    UniqueBN r(BN_new());
    ASSERT_TRUE(bn_one_to_montgomery(r.get(), mont.get(), ctx.get()));
    EXPECT_EQ(BN_cmp(r.get(), HexBN(c.want).get()), 0) << c.n << " gave " << BNText(r.get());
    EXPECT_EQ(r->width, 1);
  }

  std::mt19937_64 rng(3);
  for (int w : {1, 2, 4, 8, 13}) {
    UniqueBN n = RandomOdd(rng, w);
    UniqueMont mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    UniqueBN a = RandomBelow(rng, n.get(), ctx.get());
    // Trims leading zero words, so the conversion may be handed an operand narrower than the
    // modulus. The value that comes back must still have the full width w, which the width check
    // after the round trip asserts.
    bn_set_minimal_width(a.get());
    UniqueBN am(BN_new()), back(BN_new());
    ASSERT_TRUE(BN_to_montgomery(am.get(), a.get(), mont.get(), ctx.get()));
    ASSERT_TRUE(BN_from_montgomery(back.get(), am.get(), mont.get(), ctx.get()));
    EXPECT_EQ(BN_cmp(back.get(), a.get()), 0) << w;
    EXPECT_EQ(back->width, w);
    // A narrow operand takes the generic path and still gives a full-width result.
    UniqueBN small = HexBN("5");
    ASSERT_TRUE(BN_mod_mul_montgomery(back.get(), small.get(), am.get(), mont.get(), ctx.get()));
    EXPECT_EQ(back->width, w);
    UniqueBN neg = HexBN("-5");
    EXPECT_EQ(ErrOf(BN_mod_mul_montgomery(back.get(), neg.get(), am.get(), mont.get(),
                                          ctx.get())),
              0x0300006du);
  }
}

TEST(MontgomeryTest, ReductionWidthsAndMisuse) {
  UniqueBNCtx ctx(BN_CTX_new());
  std::mt19937_64 rng(4);
  UniqueBN n = RandomOdd(rng, 3);
  UniqueMont mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));

  BN_ULONG r[3] = {7, 8, 9}, a[6] = {1, 2, 3, 4, 5, 6};
  // For a three-word modulus the result must be given exactly 3 words and the input exactly 6.
  // Each call breaks one of the two sizes, and both report the same code.
  EXPECT_EQ(ErrOf(bn_from_montgomery_in_place(r, 2, a, 6, mont.get())), 0x03000042u);
  EXPECT_EQ(ErrOf(bn_from_montgomery_in_place(r, 3, a, 5, mont.get())), 0x03000042u);
  // A refused call must not have started writing: r still holds the 7 and 9 it was filled with.
  EXPECT_EQ(r[0], 7u);
  EXPECT_EQ(r[2], 9u);

  // 2w + 1 words: a zero top word is fine, a non-zero one is too long.
  UniqueBN t = kryptal_test::RandomBN(rng, 7, false);
  t->words[6] = 0;
  // Clearing word 5 as well keeps t below 2^320. The modulus has three words with a non-zero top
  // one, so it exceeds 2^128, and n * R with R = 2^192 exceeds 2^320: t is inside the range that
  // one reduction can bring below n.
  t->words[5] = 0;
  UniqueBN out(BN_new());
  EXPECT_TRUE(BN_from_montgomery_word(out.get(), t.get(), mont.get()));
  t = kryptal_test::RandomBN(rng, 7, false);
  t->words[6] = 1;
  EXPECT_EQ(ErrOf(BN_from_montgomery_word(out.get(), t.get(), mont.get())), 0x03000066u);
  UniqueBN neg = HexBN("-1");
  EXPECT_EQ(ErrOf(BN_from_montgomery_word(out.get(), neg.get(), mont.get())), 0x0300006du);

  UniqueBN below = HexBN("5");
  EXPECT_TRUE(bn_less_than_montgomery_R(below.get(), mont.get()));
  // R is 2^192 for this three-word modulus. A fourth word of 1 puts the value at 2^192 or more,
  // just outside, and a negative number is outside however small it is.
  UniqueBN wide = kryptal_test::RandomBN(rng, 4, false);
  wide->words[3] = 1;
  EXPECT_FALSE(bn_less_than_montgomery_R(wide.get(), mont.get()));
  EXPECT_FALSE(bn_less_than_montgomery_R(neg.get(), mont.get()));

  BN_ULONG x[10] = {0}, y[10] = {0};
  UniqueBN n10 = RandomOdd(rng, 10);
  UniqueMont mont10(BN_MONT_CTX_new_for_modulus(n10.get(), ctx.get()));
  // The fixed-width routines return nothing, so misuse ends the process; each statement runs in a
  // child and the empty pattern accepts whatever it prints. Ten words are refused although they
  // match mont10; the others break the match with the three-word modulus, by 2 or 4 words where 3
  // are due and by an input of 7 words where 2 * 3 is the limit.
  EXPECT_DEATH(bn_mod_mul_montgomery_small(x, x, y, 10, mont10.get()), "");
  EXPECT_DEATH(bn_mod_mul_montgomery_small(x, x, y, 2, mont.get()), "");
  EXPECT_DEATH(bn_to_montgomery_small(x, y, 4, mont.get()), "");
  EXPECT_DEATH(bn_from_montgomery_small(x, 3, y, 7, mont.get()), "");
}

TEST(MontgomeryTest, FixedWidthRoutines) {
  UniqueBNCtx ctx(BN_CTX_new());
  std::mt19937_64 rng(5);
  MontOracle oracle;
  for (int w : {1, 2, 4, 9}) {
    UniqueBN n = RandomOdd(rng, w);
    UniqueMont mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    UniqueBN a = RandomBelow(rng, n.get(), ctx.get()), b = RandomBelow(rng, n.get(), ctx.get());
    // Nine words is the widest modulus in the loop, and the buffers here and below are sized for
    // it. Adding a wider one means enlarging r, am, e and plain too.
    BN_ULONG r[9];
    // The product is a * b / R modulo n with R = 2^(64 w); that exponent goes into the oracle
    // line, 576 for nine words, so that the script can work with the same R.
    bn_mod_mul_montgomery_small(r, a->words, b->words, static_cast<size_t>(w), mont.get());
    oracle.Add("mont " + BNText(a.get()) + " " + BNText(b.get()) + " " + BNText(n.get()) + " " +
               IntHex(64u * static_cast<unsigned>(w)) + " " + WordsHex(r, static_cast<size_t>(w)));
    // a^p in Montgomery form, p public: converted back it is python's pow.
    BN_ULONG am[9], pw[2] = {rng(), rng() >> 7}, e[9], plain[9];
    bn_to_montgomery_small(am, a->words, static_cast<size_t>(w), mont.get());
    // The base goes in and the power comes out in Montgomery form, so the path is convert, raise,
    // convert back. Skipping either conversion would leave a factor of R in the number that the
    // oracle compares with a plain power.
    bn_mod_exp_mont_small(e, am, static_cast<size_t>(w), pw, 2, mont.get());
    bn_from_montgomery_small(plain, static_cast<size_t>(w), e, static_cast<size_t>(w), mont.get());
    oracle.Add("pow " + BNText(a.get()) + " " + WordsHex(pw, 2) + " " + BNText(n.get()) + " " +
               WordsHex(plain, static_cast<size_t>(w)));
    // p = 0 is one in Montgomery form, p = 1 is a.
    BN_ULONG zero[2] = {0, 0}, one_p[1] = {1};
    UniqueBN one_m(BN_new());
    ASSERT_TRUE(bn_one_to_montgomery(one_m.get(), mont.get(), ctx.get()));
    // With p = 0 no bit of the exponent is set, and the answer has to be R modulo n, the
    // Montgomery form of one, not the plain number 1. The two zero words check that leading zeros
    // do no harm.
    bn_mod_exp_mont_small(e, am, static_cast<size_t>(w), zero, 2, mont.get());
    EXPECT_EQ(WordsHex(e, static_cast<size_t>(w)), BNText(one_m.get()));
    bn_mod_exp_mont_small(e, am, static_cast<size_t>(w), one_p, 1, mont.get());
    EXPECT_EQ(std::memcmp(e, am, 8 * static_cast<size_t>(w)), 0);
  }
  oracle.Check("small");

  // Fermat inversion modulo 7: of one, one; of zero, zero.
  UniqueBN seven = HexBN("7");
  UniqueMont mont(BN_MONT_CTX_new_for_modulus(seven.get(), ctx.get()));
  UniqueBN one_m(BN_new());
  ASSERT_TRUE(bn_one_to_montgomery(one_m.get(), mont.get(), ctx.get()));
  BN_ULONG inv[1], zero[1] = {0}, three[1] = {3}, three_m[1], back[1];
  // The inverse is taken as a power, a^(n - 2), which is right for a prime n alone. One stays one,
  // and zero gives zero instead of an error, so callers have to tell that case apart themselves.
  bn_mod_inverse0_prime_mont_small(inv, one_m->words, 1, mont.get());
  EXPECT_EQ(inv[0], one_m->words[0]);
  bn_mod_inverse0_prime_mont_small(inv, zero, 1, mont.get());
  EXPECT_EQ(inv[0], 0u);
  bn_to_montgomery_small(three_m, three, 1, mont.get());
  // Here n - 2 is 5, and 3^5 = 243 = 34 * 7 + 5, so the inverse of 3 comes out as 5. The operand
  // is converted first because the routine works on Montgomery form on both sides.
  bn_mod_inverse0_prime_mont_small(inv, three_m, 1, mont.get());
  bn_from_montgomery_small(back, 1, inv, 1, mont.get());
  EXPECT_EQ(back[0], 5u);  // 3 * 5 = 15 = 1 mod 7
}

TEST(MontgomeryTest, LockedSlotIsCreatedOnceAcrossThreads) {
  UniqueBN n = HexBN("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC5");
  CRYPTO_MUTEX lock;
  CRYPTO_MUTEX_init(&lock);
  BN_MONT_CTX *slot = nullptr;
  // Each thread writes just its own element, and the elements are separate objects, so these
  // vectors need no lock. -1 and null are values that a finished thread must have replaced.
  std::vector<int> results(8, -1);
  std::vector<BN_MONT_CTX *> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    // The loop counter is captured by value, since by reference each thread could see a later i.
    // Each thread also makes its own BN_CTX, which is scratch space that must not be shared
    // between threads.
    threads.emplace_back([&, i] {
      BN_CTX *ctx = BN_CTX_new();
      results[i] = BN_MONT_CTX_set_locked(&slot, &lock, n.get(), ctx);
      // The slot is read under the read lock, as another thread may still be inside
      // BN_MONT_CTX_set_locked. If a late thread replaced the context instead of keeping the first
      // one, the pointers in seen would differ from the final slot.
      CRYPTO_MUTEX_lock_read(&lock);
      seen[i] = slot;
      CRYPTO_MUTEX_unlock_read(&lock);
      BN_CTX_free(ctx);
    });
  }
  for (auto &t : threads) {
    t.join();
  }
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(results[i], 1);
    EXPECT_EQ(seen[i], slot);
  }
  ASSERT_NE(slot, nullptr);
  // A failing creation leaves the slot empty and reports 0.
  BN_MONT_CTX *empty = nullptr;
  // Hexadecimal 10 is 16, an even modulus, so the context cannot be made. The queued error is
  // cleared below so that it does not turn up in a later test that reads the queue.
  UniqueBN even = HexBN("10");
  EXPECT_EQ(BN_MONT_CTX_set_locked(&empty, &lock, even.get(), nullptr), 0);
  EXPECT_EQ(empty, nullptr);
  ERR_clear_error();
  BN_MONT_CTX_free(slot);
  CRYPTO_MUTEX_cleanup(&lock);
}

// --- Word-array kernels ---

typedef int (*MulKernel)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
                         const BN_ULONG *, size_t);

// One row of the table that EveryKernelAgreesWithPython walks. Squaring kernels are wrapped to
// look like products, and the last field tells the test to pass the same operand twice.
struct Kernel {
  const char *name;
  MulKernel fn;
  // Widths in words: the test tries the multiples of the second field from the first field up to
  // 64. A row of 8 and 4 therefore runs at 8, 12, 16 and so on, and a width outside this is never
  // passed to the kernel.
  size_t min, multiple;
  bool mulx;
  int sqr_flag;  // -1: a product kernel; 0 or 1: bn_sqr8x_mont with that flag
};

// The operands of case |c| of a product table at the width of |n|: 1 is n - 1 times itself
// (the final subtraction), 2 has a = 0, every other case draws both below n.
std::pair<UniqueBN, UniqueBN> CaseOperands(std::mt19937_64 &rng, const BIGNUM *n, int c,
                                           BN_CTX *ctx) {
  const size_t num = static_cast<size_t>(n->width);
  // (n - 1) * (n - 1) is the largest product of two reduced operands. As n - 1 is -1 modulo n, its
  // square is 1, and the Montgomery product must come out as 1 / R modulo n.
  if (c == 1) {
    UniqueBN nm1(BN_dup(n));
    EXPECT_TRUE(BN_sub_word(nm1.get(), 1));
    EXPECT_TRUE(bn_resize_words(nm1.get(), num));
    // The duplicate is made from nm1 before the pair takes nm1 over, as elements in braces are
    // evaluated left to right. The two halves are separate allocations, so a test may overwrite
    // one without changing the other.
    return {UniqueBN(BN_dup(nm1.get())), std::move(nm1)};
  }
  UniqueBN a = RandomBelow(rng, n, ctx), b = RandomBelow(rng, n, ctx);
  if (c == 2) {
    // Zeroing a BIGNUM drops its width to nothing. The resize after it puts num zero words back,
    // which the kernels read through the bare pointer.
    BN_zero(a.get());
    EXPECT_TRUE(bn_resize_words(a.get(), num));
  }
  return {std::move(a), std::move(b)};
}

// These two wrappers give the squaring kernel the signature of a product and ignore the second
// operand. A caller must therefore expect a * a, whatever it passes as b.
int Sqr8xFlag0(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *, const BN_ULONG *n,
               const BN_ULONG *n0, size_t num) {
  return bn_sqr8x_mont(r, a, 0, n, n0, num);
}
int Sqr8xFlag1(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *, const BN_ULONG *n,
               const BN_ULONG *n0, size_t num) {
  return bn_sqr8x_mont(r, a, 1, n, n0, num);
}

// The first five rows name one kernel each, and the last two are the entry points that choose a
// kernel themselves, so they are tried at each width from 2 up. A row marked for MULX is passed
// over on a processor without it.
const Kernel kKernels[] = {
    {"bn_mul_mont_nohw", bn_mul_mont_nohw, 2, 1, false, -1},
    {"bn_mul4x_mont", bn_mul4x_mont, 8, 4, false, -1},
    {"bn_mulx4x_mont", bn_mulx4x_mont, 8, 4, true, -1},
    {"bn_sqr8x_mont(0)", Sqr8xFlag0, 8, 8, false, 0},
    {"bn_sqr8x_mont(1)", Sqr8xFlag1, 8, 8, true, 1},
    {"bn_mul_mont", bn_mul_mont, 2, 1, false, -1},
    {"bn_mul_mont_vartime", bn_mul_mont_vartime, 2, 1, false, -1},
};

TEST(MontKernelTest, EveryKernelAgreesWithPython) {
  std::mt19937_64 rng(26107);
  UniqueBNCtx ctx(BN_CTX_new());
  MontOracle oracle;
  for (const auto &k : kKernels) {
    if (k.mulx && !HasMulx()) {
      // One missing kernel does not skip the test: the message is printed and the loop goes on
      // with the remaining rows.
      std::printf("%s skipped: this processor lacks BMI1/BMI2/ADX\n", k.name);
      continue;
    }
    for (size_t num = k.min; num <= 64; num++) {
      if (num % k.multiple != 0) {
        continue;
      }
      UniqueBN n = RandomOdd(rng, static_cast<int>(num));
      // The kernels take a pointer to two words, of which the second is zero with 64-bit words.
      // The value depends on the modulus, so it is computed again for each n.
      const BN_ULONG n0[2] = {bn_mont_n0(n.get()), 0};
      for (int c = 0; c < 4; c++) {
        auto [a, b] = CaseOperands(rng, n.get(), c, ctx.get());
        if (k.sqr_flag >= 0) {
          // A squaring kernel ignores b, so the b written to the oracle must be a copy of a;
          // otherwise the line would claim a * b for a result that is a * a.
          b.reset(BN_dup(a.get()));
        }
        std::vector<BN_ULONG> r(num);
        if (c == 3) {
          // In place: the result written over a.
          std::vector<BN_ULONG> io(a->words, a->words + num);
          // For a squaring all three pointers are then the same array. A kernel that wrote a
          // result word before it had finished reading its operand would give a wrong value in
          // this case and pass the others.
          const BN_ULONG *bw = k.sqr_flag >= 0 ? io.data() : b->words;
          ASSERT_EQ(k.fn(io.data(), io.data(), bw, n->words, n0, num), 1);
          r = io;
        } else {
          ASSERT_EQ(k.fn(r.data(), a->words, k.sqr_flag >= 0 ? a->words : b->words, n->words,
                         n0, num),
                    1);
        }
        oracle.Add("mont " + BNText(a.get()) + " " + BNText(b.get()) + " " + BNText(n.get()) +
                   " " + IntHex(64 * num) + " " + WordsHex(r.data(), num));
      }
    }
  }
  oracle.Check("kernels");
}

TEST(MontKernelTest, DispatchWithoutMulxStillCorrect) {
  // The squaring and four-way forms with BMI2/ADX cleared give the same products.
  std::mt19937_64 rng(9);
  UniqueBNCtx ctx(BN_CTX_new());
  for (size_t num : {8u, 12u, 16u}) {
    UniqueBN n = RandomOdd(rng, static_cast<int>(num));
    const BN_ULONG n0[2] = {bn_mont_n0(n.get()), 0};
    UniqueBN a = RandomBelow(rng, n.get(), ctx.get());
    std::vector<BN_ULONG> r1(num), r2(num), r3(num), want(num);
    bn_mul_mont_nohw(want.data(), a->words, a->words, n->words, n0, num);
    bn_mul_mont(r1.data(), a->words, a->words, n->words, n0, num);
    {
      // Clears bits 8 and 19, BMI2 and ADX, so the same two entry points must take their other
      // branches until the block ends. The block matters: r1 before it was computed with the
      // processor's own word, and the next width must start from that word again.
      CapWord2 plain(0x80100);
      bn_mul_mont(r2.data(), a->words, a->words, n->words, n0, num);
      bn_mul_mont_vartime(r3.data(), a->words, a->words, n->words, n0, num);
    }
    EXPECT_EQ(r1, want) << num;
    EXPECT_EQ(r2, want) << num;
    EXPECT_EQ(r3, want) << num;
  }
}

// Squarings where every word carries: the modulus all ones and operands of all-ones words
// (n - 1, n - 2, and all ones but one clear top bit), on both squaring kernels at every width
// they take, against the word-serial product of the operand by itself.
TEST(MontKernelTest, SquaringsWithCarriesOnEveryWord) {
  for (size_t num : {8u, 16u, 24u, 32u, 40u, 64u}) {
    // This modulus is 2^(64 num) - 1. Its lowest word is -1 modulo 2^64, so n0 comes out as 1, and
    // each multiplier in the reduction equals the current low word.
    std::vector<BN_ULONG> n(num, ~BN_ULONG{0});
    UniqueBN nbn(BN_new());
    // The words are filled in by hand, so room is made first and the width is set last; without
    // the width bn_mont_n0 and other BIGNUM calls would not see the value.
    ASSERT_TRUE(bn_wexpand(nbn.get(), num));
    std::copy(n.begin(), n.end(), nbn->words);
    nbn->width = static_cast<int>(num);
    const BN_ULONG n0[2] = {bn_mont_n0(nbn.get()), 0};
    std::vector<std::vector<BN_ULONG>> operands(3, n);
    // n is odd, so taking 1 from its lowest word cannot borrow, and taking 2 from an all-ones word
    // cannot either. Shifting the top word of the third operand turns it into 0x7fffffffffffffff,
    // which keeps the operand below n.
    operands[0][0] -= 1;
    operands[1][0] -= 2;
    operands[2][num - 1] >>= 1;
    for (const auto &a : operands) {
      std::vector<BN_ULONG> want(num);
      // The copy gives the second operand an address of its own, so the reference call is a
      // product of two arrays that happen to be equal. The temporary lives until the whole
      // expression has been evaluated, so its pointer is valid throughout the call.
      ASSERT_EQ(bn_mul_mont_nohw(want.data(), a.data(), std::vector<BN_ULONG>(a).data(),
                                 n.data(), n0, num),
                1);
      for (BN_ULONG flag : {BN_ULONG{0}, BN_ULONG{1}}) {
        if (flag == 1 && !HasMulx()) {
          continue;
        }
        std::vector<BN_ULONG> r(num);
        ASSERT_EQ(bn_sqr8x_mont(r.data(), a.data(), flag, n.data(), n0, num), 1);
        EXPECT_EQ(r, want) << "width " << num << " flag " << flag;
      }
    }
  }
}

// The eight-by-eight tiles, MULX, BMI2 (MULX without ADX) and plain (widths a multiple of
// eight), against the word-serial product: moduli whose words are all ones in runs (the
// largest multipliers and row sums the tiles can meet), operands of all-ones words and random
// ones, distinct and equal, and results written over either input, both, or elsewhere.
TEST(MontKernelTest, TileKernelsAgreeWithWordSerialOnCarryHeavyOperands) {
  // Pairs a product kernel with the flag for the matching squaring and the capability bits to
  // hide. The kernels consult the word while they run, so the bits must stay hidden for each call,
  // not just while the row is chosen.
  struct TileKernel {
    MulKernel product;
    BN_ULONG sqr_flag;
    uint32_t clear;  // capability bits hidden while it runs
  };
  // Without ADX the four-way kernels take the BMI2 tiles, and without BMI2 too the plain ones.
  std::vector<TileKernel> kernels = {{bn_mul4x_mont, 0, 0x100}};
  if (CpuHas("bmi2")) {
    kernels.push_back({bn_mul4x_mont, 0, 0x80000});
  } else {
    std::printf("BMI2 tiles skipped: this processor lacks BMI2\n");
  }
  if (HasMulx()) {
    kernels.push_back({bn_mulx4x_mont, 1, 0});
  } else {
    std::printf("MULX tiles skipped: this processor lacks BMI1/BMI2/ADX\n");
  }
  std::mt19937_64 rng(7719);
  const BN_ULONG kOnes = ~BN_ULONG{0};
  for (size_t num : {8u, 16u, 24u, 32u, 64u}) {
    // Four moduli, starting as all ones: the first stays so, the second gets a random lowest word,
    // the third a random lower half, and the fourth is wholly random with its top bit set. Each
    // changed lowest word has bit 0 set again, as the modulus must stay odd.
    std::vector<std::vector<BN_ULONG>> moduli(4, std::vector<BN_ULONG>(num, kOnes));
    moduli[1][0] = rng() | 1;  // all ones above the lowest word
    for (size_t i = 0; i < num / 2; i++) {
      moduli[2][i] = rng();  // random low half, all-ones high half
    }
    moduli[2][0] |= 1;
    for (auto &w : moduli[3]) {
      w = rng();
    }
    moduli[3][0] |= 1;
    moduli[3][num - 1] |= BN_ULONG{1} << 63;
    for (const auto &n : moduli) {
      UniqueBN nbn(BN_new());
      ASSERT_TRUE(bn_wexpand(nbn.get(), num));
      std::copy(n.begin(), n.end(), nbn->words);
      nbn->width = static_cast<int>(num);
      const BN_ULONG n0[2] = {bn_mont_n0(nbn.get()), 0};
      // n - 1, n - 2, n with its top bit cleared (all ones below for the first moduli), and
      // two random values below n.
      std::vector<std::vector<BN_ULONG>> ops(5, n);
      ops[0][0] -= 1;
      ops[1][0] -= 2;
      ops[2][num - 1] >>= 1;
      for (int k = 3; k < 5; k++) {
        for (auto &w : ops[k]) {
          w = rng();
        }
        // Halving the top word of n gives a smaller top word, since that word is not zero here.
        // The operand is thus below n whatever its lower words are, with no need for a division.
        ops[k][num - 1] = n[num - 1] >> 1;
      }
      for (const auto &k : kernels) {
      // Lives for one pass of the kernel loop, covering the pairs of operands below, and puts the
      // word back before the next row hides other bits. The word-serial reference runs under the
      // same setting.
      CapWord2 cap(k.clear);
      for (size_t x = 0; x < ops.size(); x++) {
        for (size_t y = 0; y < ops.size(); y++) {
          const auto &a = ops[x], &b = ops[y];
          std::vector<BN_ULONG> want(num), r(num);
          // The expected value is recomputed for each of the 25 operand pairs and is compared word
          // for word, so a result that is right modulo n but not fully reduced fails.
          ASSERT_EQ(bn_mul_mont_nohw(want.data(), a.data(), b.data(), n.data(), n0, num), 1);
          ASSERT_EQ(k.product(r.data(), a.data(), b.data(), n.data(), n0, num), 1);
          EXPECT_EQ(r, want) << "product, width " << num << " operands " << x << "," << y;
          std::vector<BN_ULONG> io = a;
          ASSERT_EQ(k.product(io.data(), io.data(), b.data(), n.data(), n0, num), 1);
          EXPECT_EQ(io, want) << "over a, width " << num;
          io = b;
          ASSERT_EQ(k.product(io.data(), a.data(), io.data(), n.data(), n0, num), 1);
          EXPECT_EQ(io, want) << "over b, width " << num;
          // Equal indices mean equal values, so here a single array may serve as both inputs and
          // the output. The squaring entry points are tried in the same place, since want is then
          // the square of a.
          if (x == y) {
            io = a;
            ASSERT_EQ(k.product(io.data(), io.data(), io.data(), n.data(), n0, num), 1);
            EXPECT_EQ(io, want) << "square over both, width " << num;
            io = a;
            ASSERT_EQ(bn_sqr8x_mont(io.data(), io.data(), k.sqr_flag, n.data(), n0, num), 1);
            EXPECT_EQ(io, want) << "bn_sqr8x_mont over a, width " << num;
            ASSERT_EQ(bn_mul_mont(r.data(), a.data(), a.data(), n.data(), n0, num), 1);
            EXPECT_EQ(r, want) << "bn_mul_mont square, width " << num;
            // The variable-time squaring's final subtraction, taken or not.
            io = a;
            ASSERT_EQ(bn_mul_mont_vartime(io.data(), io.data(), io.data(), n.data(), n0, num),
                      1);
            EXPECT_EQ(io, want) << "bn_mul_mont_vartime square over a, width " << num;
          }
          ASSERT_EQ(bn_mul_mont_vartime(r.data(), a.data(), b.data(), n.data(), n0, num), 1);
          EXPECT_EQ(r, want) << "bn_mul_mont_vartime, width " << num;
        }
      }
      }
    }
  }
}

// The unrolled products of the curve fields, every width on both capability settings: random
// operands, n - 1 squared (the final subtraction), zero, results written over either input,
// and moduli whose products carry past R (all ones, top bit set) or stay far below it.
TEST(MontKernelTest, FixedWidthProductsAgreeWithPython) {
  std::mt19937_64 rng(26126);
  UniqueBNCtx ctx(BN_CTX_new());
  MontOracle oracle;
  // 0 leaves the processor's word as it is, and 0x80100 hides BMI2 and ADX. On a processor without
  // them both passes run the same code, which costs time but proves nothing more.
  for (uint32_t clear : {0u, 0x80100u}) {
    CapWord2 caps(clear);
    for (size_t num = 2; num <= 9; num++) {
      for (int shape = 0; shape < 3; shape++) {
        UniqueBN n = RandomOdd(rng, static_cast<int>(num));
        // Three shapes of modulus: all ones, top bit set, and a top word cut to at most 24 bits by
        // the shift of 40, so that n is less than R / 2^40. The | 1 in the last keeps the top word
        // from becoming zero. Bit 0 of the lowest word is untouched, so n stays odd.
        if (shape == 0) {
          for (size_t i = 0; i < num; i++) n->words[i] = ~BN_ULONG{0};
        } else if (shape == 1) {
          n->words[num - 1] |= BN_ULONG{1} << 63;
        } else {
          n->words[num - 1] = (n->words[num - 1] >> 40) | 1;
        }
        const BN_ULONG n0 = bn_mont_n0(n.get());
        // Six cases, where CaseOperands makes only 1 and 2 special. Cases 3 to 5 get random
        // operands and differ in where the result goes: over the first input, over the second, or
        // over a single array used as both.
        for (int c = 0; c < 6; c++) {
          auto [a, b] = CaseOperands(rng, n.get(), c, ctx.get());
          std::vector<BN_ULONG> r(num), x(a->words, a->words + num), y(b->words, b->words + num);
          if (c == 3) {
            bn_mul_mont_fixed(x.data(), x.data(), y.data(), n->words, n0, num);
            r = x;
          } else if (c == 4) {
            bn_mul_mont_fixed(y.data(), x.data(), y.data(), n->words, n0, num);
            r = y;
          } else if (c == 5) {
            // A square through one array, written over it.
            b.reset(BN_dup(a.get()));
            bn_mul_mont_fixed(x.data(), x.data(), x.data(), n->words, n0, num);
            r = x;
          } else {
            bn_mul_mont_fixed(r.data(), a->words, b->words, n->words, n0, num);
          }
          oracle.Add("mont " + BNText(a.get()) + " " + BNText(b.get()) + " " +
                     BNText(n.get()) + " " + IntHex(64 * num) + " " + WordsHex(r.data(), num));
        }
      }
    }
  }
  oracle.Check("fixed");
}

// --- Window-5 table, gathered product and power step ---

// A 64-byte aligned table of 32 entries of |num| words.
struct Table {
  // The eight extra words are 64 bytes, enough for data() to move its start up to the next 64-byte
  // boundary and still have 32 * num words behind it.
  explicit Table(size_t num) : words(32 * num + 8), num(num) {}
  BN_ULONG *data() {
    // Rounds the address up: one ending in 0x10 becomes 0x4f after adding 63 and 0x40 after the
    // mask. The start depends on where the vector lies, so a filled Table must not be copied: the
    // copy could need a different offset and its entries would seem shifted.
    return reinterpret_cast<BN_ULONG *>((reinterpret_cast<uintptr_t>(words.data()) + 63) &
                                        ~uintptr_t{63});
  }
  std::vector<BN_ULONG> words;
  size_t num;
};

TEST(Window5Test, ScatterAndGatherEveryEntry) {
  std::mt19937_64 rng(1);
  for (size_t num : {1u, 3u, 8u, 17u}) {
    Table t(num);
    std::vector<std::vector<BN_ULONG>> entries(32, std::vector<BN_ULONG>(num));
    for (size_t k = 0; k < 32; k++) {
      for (auto &w : entries[k]) {
        w = rng();
      }
      bn_scatter5(entries[k].data(), num, t.data(), k);
    }
    for (size_t k = 0; k < 32; k++) {
      // The buffer starts as ones, not zeros, so that a word the gather fails to write is noticed.
      // The entries are random, so a leftover 1 does not pass for a real word.
      std::vector<BN_ULONG> out(num, 1);
      bn_gather5(out.data(), num, t.data(), k);
      EXPECT_EQ(out, entries[k]) << num << " " << k;
    }
    std::vector<BN_ULONG> out(num, 1);
    // Index 32 is one past the last entry. The answer is zero words, what remains when no entry is
    // selected, and not memory from beyond the table.
    bn_gather5(out.data(), num, t.data(), 32);
    EXPECT_EQ(out, std::vector<BN_ULONG>(num, 0));
    const std::vector<BN_ULONG> before = t.words;
    // A scatter of zero words must write nothing. The comparison covers the whole vector,
    // including the words before and after the aligned part.
    bn_scatter5(entries[0].data(), 0, t.data(), 3);
    EXPECT_EQ(t.words, before);

    // The one-word path's contiguous table reader.
    std::vector<BN_ULONG> flat(32 * num);
    for (size_t k = 0; k < 32; k++) {
      std::copy(entries[k].begin(), entries[k].end(), flat.begin() + static_cast<long>(k * num));
    }
    UniqueBN b(BN_new());
    for (int k : {0, 5, 31}) {
      ASSERT_TRUE(copy_from_prebuf(b.get(), static_cast<int>(num), flat.data(), k));
      EXPECT_EQ(std::vector<BN_ULONG>(b->words, b->words + num), entries[k]);
    }
  }
}

TEST(Window5Test, GatheredProductsAndPowerStep) {
  std::mt19937_64 rng(26140);
  UniqueBNCtx ctx(BN_CTX_new());
  MontOracle oracle;
  const bool mulx = HasMulx();
  for (int num : {5, 7, 8, 9, 16, 17, 32}) {
    const size_t n_sz = static_cast<size_t>(num);
    UniqueBN n = RandomOdd(rng, num);
    const BN_ULONG n0[2] = {bn_mont_n0(n.get()), 0};
    Table t(n_sz);
    std::vector<UniqueBN> entries;
    for (size_t k = 0; k < 32; k++) {
      // Entries below R but not necessarily below N.
      entries.push_back(k % 3 == 0 ? kryptal_test::RandomBN(rng, num, false)
                                   : RandomBelow(rng, n.get(), ctx.get()));
      ASSERT_TRUE(bn_resize_words(entries.back().get(), n_sz));
      bn_scatter5(entries.back()->words, n_sz, t.data(), k);
    }
    // A 1 followed by 16 hexadecimal zeros per word is R; for five words it is 2^320. The gathered
    // product is held to this bound and not to n, because the kernel may return a value that is
    // congruent but not fully reduced.
    const std::string bound = "1" + std::string(16 * n_sz, '0');
    // Entry 0 was drawn below R without reduction, as 0 is divisible by 3, while 13 and 31 were
    // reduced below n. Both kinds of entry are therefore multiplied, and the first and last places
    // of the table are read.
    for (int idx : {0, 13, 31}) {
      UniqueBN a = RandomBelow(rng, n.get(), ctx.get());
      std::vector<BN_ULONG> r(n_sz), r_plain(n_sz);
      {
        // 0x80108 hides BMI1, BMI2 and ADX for this one call. The two results must be the same
        // words, which asks more than congruence: the two kernels have to stop at the same
        // representative.
        CapWord2 plain(0x80108);
        ASSERT_EQ(bn_mul_mont_gather5(r_plain.data(), a->words, t.data(), n->words, n0, num, idx), 1);
      }
      ASSERT_EQ(bn_mul_mont_gather5(r.data(), a->words, t.data(), n->words, n0, num, idx), 1);
      EXPECT_EQ(r, r_plain) << "MULX and plain differ at " << num;
      oracle.Add("cong " + BNText(a.get()) + " " + BNText(entries[idx].get()) + " " +
                 BNText(n.get()) + " " + IntHex(64 * n_sz) + " " + bound + " " +
                 WordsHex(r.data(), n_sz));
      // In place.
      std::vector<BN_ULONG> io(a->words, a->words + num);
      bn_mul_mont_gather5(io.data(), io.data(), t.data(), n->words, n0, num, idx);
      EXPECT_EQ(io, r);
      // The power step is called at multiples of eight words only, here 8, 16 and 32. It squares
      // five times and multiplies by the gathered entry, so one call moves an exponentiation on by
      // a five-bit window.
      if (num % 8 == 0) {
        std::vector<BN_ULONG> p(n_sz), p_plain(n_sz);
        {
          CapWord2 plain(0x80108);
          ASSERT_EQ(bn_power5(p_plain.data(), a->words, t.data(), n->words, n0, num, idx), 1);
        }
        ASSERT_EQ(bn_power5(p.data(), a->words, t.data(), n->words, n0, num, idx), 1);
        // Without MULX both calls have taken the plain kernel, and comparing them would show
        // nothing; the message at the end of the test says so.
        if (mulx) {
          EXPECT_EQ(p, p_plain) << "power5 MULX and plain differ at " << num;
        }
        oracle.Add("power5 " + BNText(a.get()) + " " + BNText(entries[idx].get()) + " " +
                   BNText(n.get()) + " " + IntHex(64 * n_sz) + " " + WordsHex(p.data(), n_sz));
        std::vector<BN_ULONG> pio(a->words, a->words + num);
        bn_power5(pio.data(), pio.data(), t.data(), n->words, n0, num, idx);
        EXPECT_EQ(pio, p);
      }
    }
  }
  if (!mulx) {
    std::printf("MULX twins not compared: this processor lacks BMI1/BMI2/ADX\n");
  }
  oracle.Check("gather5");
}

// --- AVX2 1024-bit kernels ---

TEST(Avx2KernelTest, ConversionsProductsAndTable) {
  SKIP_WITHOUT(CpuHas("avx2"), "AVX2");
  std::mt19937_64 rng(26141);
  UniqueBNCtx ctx(BN_CTX_new());
  MontOracle oracle;
  for (int round = 0; round < 4; round++) {
    UniqueBN n = RandomOdd(rng, 16);
    // The top bit is set so that the modulus has exactly 1,024 bits, the size these kernels are
    // made for.
    n->words[15] |= uint64_t{1} << 63;
    const BN_ULONG n0 = bn_mont_n0(n.get());
    UniqueBN a = RandomBelow(rng, n.get(), ctx.get()), b = RandomBelow(rng, n.get(), ctx.get());
    // In the reduced form a number is 36 digits of 29 bits, one per 64-bit word, followed by four
    // zero words. That makes 40 words or 320 bytes, ten whole vectors of four. The aligned arrays
    // matter because AVX2 code may use aligned loads.
    alignas(64) BN_ULONG nr[40], ar[40], br[40], back[16];
    rsaz_1024_norm2red_avx2(nr, n->words);
    rsaz_1024_norm2red_avx2(ar, a->words);
    rsaz_1024_norm2red_avx2(br, b->words);
    rsaz_1024_red2norm_avx2(back, ar);
    EXPECT_EQ(std::memcmp(back, a->words, sizeof(back)), 0);
    for (int k = 36; k < 40; k++) {
      EXPECT_EQ(ar[k], 0u);
    }
    alignas(64) BN_ULONG pr[40], pn[16];
    rsaz_1024_mul_avx2(pr, ar, br, nr, n0);
    rsaz_1024_red2norm_avx2(pn, pr);
    UniqueBN two_n(BN_new());
    // The products are checked against 2n and not n, as the kernel leaves out the last
    // subtraction. Its R is 2^(36 * 29) = 2^1044, hence the 1044 in the oracle lines, and not
    // 2^1024 as for the word kernels.
    ASSERT_TRUE(BN_lshift1(two_n.get(), n.get()));
    oracle.Add("cong " + BNText(a.get()) + " " + BNText(b.get()) + " " + BNText(n.get()) +
               " " + IntHex(1044) + " " + BNText(two_n.get()) + " " + WordsHex(pn, 16));

    // Five squarings in one call equal five calls of one.
    alignas(64) BN_ULONG s5[40], s1[40];
    rsaz_1024_sqr_avx2(s5, ar, nr, n0, 5);
    std::memcpy(s1, ar, sizeof(s1));
    for (int i = 0; i < 5; i++) {
      rsaz_1024_sqr_avx2(s1, s1, nr, n0, 1);
    }
    // Compares the digits themselves, zero padding included. One number can be written with
    // different digits in this form, so equal bytes mean that the loop inside the kernel does
    // exactly what separate calls do.
    EXPECT_EQ(std::memcmp(s5, s1, sizeof(s5)), 0);
    alignas(64) BN_ULONG sq[40], sqn[16];
    rsaz_1024_sqr_avx2(sq, ar, nr, n0, 1);
    rsaz_1024_red2norm_avx2(sqn, sq);
    oracle.Add("cong " + BNText(a.get()) + " " + BNText(a.get()) + " " + BNText(n.get()) +
               " " + IntHex(1044) + " " + BNText(two_n.get()) + " " + WordsHex(sqn, 16));

    // An operand in the last 320 bytes of a page: the same product as the buffers swapped.
    void *page = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    BN_ULONG *at_end = reinterpret_cast<BN_ULONG *>(static_cast<uint8_t *>(page) + 4096 - 320);
    BN_ULONG *n_end = reinterpret_cast<BN_ULONG *>(static_cast<uint8_t *>(page) + 8192 - 320);
    std::memcpy(at_end, ar, sizeof(ar));
    std::memcpy(n_end, nr, sizeof(nr));
    alignas(64) BN_ULONG q1[40], q2[40];
    rsaz_1024_mul_avx2(q1, at_end, br, n_end, n0);
    // The product is also taken with its operands exchanged, in ordinary buffers. The digits must
    // match in both orders and match pr, so where an operand lies and which side it is on have no
    // influence on the result.
    rsaz_1024_mul_avx2(q2, br, ar, nr, n0);
    EXPECT_EQ(std::memcmp(q1, q2, sizeof(q1)), 0);
    EXPECT_EQ(std::memcmp(q1, pr, sizeof(q1)), 0);
    munmap(page, 8192);
    // Only n0's low 29 bits count.
    alignas(64) BN_ULONG q3[40];
    // The reduction works digit by digit, so just the part of n0 modulo 2^29 can matter. Passing
    // the masked value must give the same digits as passing all 64 bits.
    rsaz_1024_mul_avx2(q3, ar, br, nr, n0 & 0x1fffffff);
    EXPECT_EQ(std::memcmp(q3, pr, sizeof(q3)), 0);
  }
  oracle.Check("avx2");

  // 4608 bytes are 32 entries of 36 digits at 4 bytes each. Digits are stored as 32 bits, so the
  // test values are masked to 32 bits; a larger one could not come back unchanged.
  alignas(64) uint8_t table[4608];
  std::vector<std::vector<BN_ULONG>> values(32, std::vector<BN_ULONG>(40, 0));
  for (int k = 0; k < 32; k++) {
    for (int d = 0; d < 36; d++) {
      values[k][d] = rng() & 0xffffffffu;
    }
    rsaz_1024_scatter5_avx2(table, values[k].data(), k);
  }
  for (int k = 0; k < 32; k++) {
    // Filled with sevens so that the four padding words have to be written as zero by the gather
    // itself. The expected values have zeros there, since only digits 0 to 35 were drawn.
    std::vector<BN_ULONG> out(40, 7);
    rsaz_1024_gather5_avx2(out.data(), table, k);
    EXPECT_EQ(out, values[k]) << k;
  }
}

// Inputs whose digits all sit at the top of their range (2^29 + 63, the most a kernel leaves),
// against moduli whose digits are all or mostly 2^29 - 1: the lanes' sums come closest to
// 2^64 there. Products, squarings and five squarings in a row stay congruent and below 2N.
TEST(Avx2KernelTest, DigitsAtTheTopOfTheirRange) {
  SKIP_WITHOUT(CpuHas("avx2"), "AVX2");
  std::mt19937_64 rng(26143);
  UniqueBNCtx ctx(BN_CTX_new());
  MontOracle oracle;
  // 2^1024 - 2^1000 - 1 (every digit full but the one holding bit 1000, the top one nine
  // bits), and a random top-bit modulus.
  UniqueBN full = HexBN(std::string(5, 'F') + "E" + std::string(250, 'F'));
  UniqueBN moduli[2] = {std::move(full), RandomOdd(rng, 16)};
  moduli[1]->words[15] |= uint64_t{1} << 63;
  for (auto &n : moduli) {
    ASSERT_TRUE(bn_resize_words(n.get(), 16));
    const BN_ULONG n0 = bn_mont_n0(n.get());
    alignas(64) BN_ULONG nr[40], ar[40], br[40];
    rsaz_1024_norm2red_avx2(nr, n->words);
    for (int k = 0; k < 40; k++) {
      // The first operand has the largest permitted digit in places 0 to 34, and the second has
      // digits up to 63 below that. Such digits exceed 29 bits, so the same number would look
      // different after a conversion and back; the kernels must cope with this loose form.
      ar[k] = k < 35 ? (BN_ULONG{1} << 29) + 63 : 0;
      br[k] = k < 35 ? (BN_ULONG{1} << 29) + 63 - static_cast<BN_ULONG>(rng() % 64) : 0;
    }
    ar[35] = br[35] = 7;  // the values stay below 2^1025
    BN_ULONG aw[16], bw[16];
    // Digit 35 is 7 and weighs 2^1015, and the digits below add a little over 2^1015, so the value
    // is just above 2^1018. It fits in sixteen words, and the oracle gets the true operand
    // although its digits overlap.
    rsaz_1024_red2norm_avx2(aw, ar);
    rsaz_1024_red2norm_avx2(bw, br);
    UniqueBN a(BN_new()), b(BN_new()), two_n(BN_new());
    ASSERT_TRUE(bn_set_words(a.get(), aw, 16) && bn_set_words(b.get(), bw, 16));
    ASSERT_TRUE(BN_lshift1(two_n.get(), n.get()));
    alignas(64) BN_ULONG pr[40], sq[40], s5[40];
    BN_ULONG pw[16], sw[16];
    rsaz_1024_mul_avx2(pr, ar, br, nr, n0);
    rsaz_1024_sqr_avx2(sq, ar, nr, n0, 1);
    rsaz_1024_sqr_avx2(s5, br, nr, n0, 5);
    for (int k = 0; k < 36; k++) {
      // Output digits must stay in the range allowed for input digits. That is what lets a result
      // go straight into the next product, as the repeated squarings do, with no normalising in
      // between.
      EXPECT_LE(pr[k], (BN_ULONG{1} << 29) + 63) << k;
      EXPECT_LE(sq[k], (BN_ULONG{1} << 29) + 63) << k;
    }
    rsaz_1024_red2norm_avx2(pw, pr);
    rsaz_1024_red2norm_avx2(sw, sq);
    const std::string tail = " " + BNText(n.get()) + " " + IntHex(1044) + " " +
                             BNText(two_n.get()) + " ";
    oracle.Add("cong " + BNText(a.get()) + " " + BNText(b.get()) + tail + WordsHex(pw, 16));
    oracle.Add("cong " + BNText(a.get()) + " " + BNText(a.get()) + tail + WordsHex(sw, 16));
    // Five squarings in one call, as five calls of one.
    alignas(64) BN_ULONG step[40];
    std::memcpy(step, br, sizeof(step));
    for (int i = 0; i < 5; i++) {
      rsaz_1024_sqr_avx2(step, step, nr, n0, 1);
    }
    EXPECT_EQ(std::memcmp(step, s5, sizeof(step)), 0);
  }
  oracle.Check("avx2 digit range");
}

// The 1024-bit AVX2 driver called directly gives the window-5 path's result (on the
// processor's own kernels) for full-width bases and exponents, the edge bases 0, 1 and m - 1
// included.
TEST(Avx2KernelTest, DriverMatchesWindowFivePath) {
  SKIP_WITHOUT(CpuHas("avx2"), "AVX2");
  std::mt19937_64 rng(26142);
  UniqueBNCtx ctx(BN_CTX_new());
  for (int round = 0; round < 6; round++) {
    UniqueBN m = RandomOdd(rng, 16);
    m->words[15] |= uint64_t{1} << 63;
    UniqueMont mont(BN_MONT_CTX_new_consttime(m.get(), ctx.get()));
    ASSERT_TRUE(mont);
    UniqueBN a = RandomBelow(rng, m.get(), ctx.get());
    if (round == 1) BN_zero(a.get());
    if (round == 2) ASSERT_TRUE(BN_one(a.get()));
    if (round == 3) {
      ASSERT_TRUE(BN_copy(a.get(), m.get()));
      ASSERT_TRUE(BN_sub_word(a.get(), 1));
    }
    // Setting the base to 0 or 1 shrinks its width. The driver takes bare pointers, so the missing
    // words have to be put back before a->words is passed.
    ASSERT_TRUE(bn_resize_words(a.get(), 16));
    UniqueBN p = kryptal_test::RandomBN(rng, 16, false);
    ASSERT_TRUE(bn_resize_words(p.get(), 16));
    UniqueBN want(BN_new());
    ASSERT_TRUE(BN_mod_exp_mont_consttime(want.get(), a.get(), p.get(), m.get(), ctx.get(),
                                          mont.get()));
    alignas(64) BN_ULONG storage[696];
    BN_ULONG got[16];
    // The driver works on plain arrays and takes RR and the first word of n0 from the context. The
    // caller supplies its scratch space, aligned to 64 bytes, and the result is sixteen ordinary
    // words, not Montgomery form.
    RSAZ_1024_mod_exp_avx2(got, a->words, p->words, m->words, mont->RR.words, mont->n0[0],
                           storage);
    ASSERT_TRUE(bn_resize_words(want.get(), 16));
    EXPECT_EQ(std::memcmp(got, want->words, sizeof(got)), 0) << round;
  }
}

// --- AVX-512 IFMA kernels ---

struct IfmaSize {
  // digits counts the 52-bit digits a number uses, slots the words it occupies in memory, and bits
  // the modulus size. They differ for 1,536 bits: 30 digits hold 1,560 bits but take 32 slots, to
  // fill whole vectors. In each size the digits leave room for at least one bit beyond the
  // modulus.
  int digits, slots, bits;
  // The single product takes its n0 by value, while the dual one takes a pointer to two of them
  // and works on two numbers stored one after the other, slots words apart.
  void (*x1)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *, BN_ULONG);
  void (*x2)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
             const BN_ULONG *);
  void (*extract)(BN_ULONG *, const BN_ULONG *, BN_ULONG, BN_ULONG);
};

const IfmaSize kIfmaSizes[] = {
    {20, 20, 1024, rsaz_amm52x20_x1_ifma256, rsaz_amm52x20_x2_ifma256,
     extract_multiplier_2x20_win5},
    {30, 32, 1536, rsaz_amm52x30_x1_ifma256, rsaz_amm52x30_x2_ifma256,
     extract_multiplier_2x30_win5},
    {40, 40, 2048, rsaz_amm52x40_x1_ifma256, rsaz_amm52x40_x2_ifma256,
     extract_multiplier_2x40_win5},
};

// The value of 52-bit digits as hexadecimal.
std::string Digits52Hex(const BN_ULONG *d, int count) {
  // count words of 64 bits are more than the 52 * count bits need, so the conversion cannot
  // overrun the buffer. The spare high words stay zero and WordsHex drops them.
  std::vector<BN_ULONG> words(static_cast<size_t>(count), 0);
  from_words52(words.data(), 52 * count, d);
  return WordsHex(words.data(), words.size());
}

TEST(IfmaKernelTest, AlmostMontgomeryProductsAndExtraction) {
  SKIP_WITHOUT(CpuHas("ifma"), "AVX-512 F/VL/DQ/BW/IFMA");
  std::mt19937_64 rng(26142);
  UniqueBNCtx ctx(BN_CTX_new());
  MontOracle oracle;
  for (const auto &s : kIfmaSizes) {
    const int words = s.bits / 64;
    for (int round = 0; round < 3; round++) {
      // Each vector holds two numbers, the second starting at offset slots. The single kernel
      // fills r1 half by half, and the dual kernel must then produce the same 2 * slots words in
      // one call.
      std::vector<BN_ULONG> a(2 * static_cast<size_t>(s.slots)), b(a.size()), m(a.size()),
          r(a.size()), r1(a.size());
      UniqueBN mb[2];
      BN_ULONG k0[2];
      for (int h = 0; h < 2; h++) {
        mb[h] = RandomOdd(rng, words);
        mb[h]->words[words - 1] |= uint64_t{1} << 63;
        k0[h] = bn_mont_n0(mb[h].get());
        UniqueBN two_m(BN_new());
        ASSERT_TRUE(BN_lshift1(two_m.get(), mb[h].get()));
        // Operands below 2m.
        UniqueBN av = RandomBelow(rng, two_m.get(), ctx.get());
        UniqueBN bv = RandomBelow(rng, two_m.get(), ctx.get());
        const size_t off = static_cast<size_t>(h * s.slots);
        // The operands are below 2m, one bit more than the modulus, so bits + 1 bits are
        // converted; with bits alone the top bit would be lost. RandomBelow has given them the
        // width of 2m, so the extra word can be read.
        to_words52(a.data() + off, s.slots, av->words, s.bits + 1);
        to_words52(b.data() + off, s.slots, bv->words, s.bits + 1);
        to_words52(m.data() + off, s.slots, mb[h]->words, s.bits);
        s.x1(r1.data() + off, a.data() + off, b.data() + off, m.data() + off, k0[h]);
        // Results must be proper 52-bit digits with the carries resolved, as they serve as inputs
        // to the next product. For the 30-digit size the two unused slots must be zero as well,
        // since the vectors include them.
        for (int d = 0; d < s.slots; d++) {
          EXPECT_LT(r1[off + static_cast<size_t>(d)], uint64_t{1} << 52);
        }
        for (int d = s.digits; d < s.slots; d++) {
          EXPECT_EQ(r1[off + static_cast<size_t>(d)], 0u);
        }
        // The product is divided by 2^(52 * digits), so the exponent is 1040, 1560 or 2080. The
        // bound is 2m: the almost reduced result is itself a valid operand.
        oracle.Add("cong " + Digits52Hex(a.data() + off, s.slots) + " " +
                   Digits52Hex(b.data() + off, s.slots) + " " + BNText(mb[h].get()) + " " +
                   IntHex(52u * static_cast<unsigned>(s.digits)) + " " + BNText(two_m.get()) +
                   " " + Digits52Hex(r1.data() + off, s.slots));
      }
      s.x2(r.data(), a.data(), b.data(), m.data(), k0);
      EXPECT_EQ(r, r1) << "dual differs from two singles at " << s.digits;
      // In place, as the squarings do.
      std::vector<BN_ULONG> io = a;
      s.x2(io.data(), io.data(), io.data(), m.data(), k0);
      std::vector<BN_ULONG> sq(a.size());
      // Only the first half is compared, so k0[0] and the first modulus are enough for the single
      // kernel.
      s.x1(sq.data(), a.data(), a.data(), m.data(), k0[0]);
      EXPECT_TRUE(std::equal(sq.begin(), sq.begin() + s.slots, io.begin()));
    }

    // Extraction reads the first half of entry idx1 and the second half of entry idx2.
    const size_t entry = 2 * static_cast<size_t>(s.slots);
    std::vector<BN_ULONG> table(32 * entry);
    for (auto &w : table) {
      w = rng();
    }
    std::vector<BN_ULONG> out(entry);
    for (auto idx : std::vector<std::pair<int, int>>{{0, 31}, {7, 7}, {31, 0}}) {
      s.extract(out.data(), table.data(), static_cast<BN_ULONG>(idx.first),
                static_cast<BN_ULONG>(idx.second));
      const BN_ULONG *e1 = table.data() + static_cast<size_t>(idx.first) * entry;
      const BN_ULONG *e2 = table.data() + static_cast<size_t>(idx.second) * entry;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + s.slots, e1));
      EXPECT_TRUE(std::equal(out.begin() + s.slots, out.end(), e2 + s.slots));
    }
  }
  oracle.Check("ifma");
}

TEST(IfmaKernelTest, CarryChainsResolveInOneStep) {
  SKIP_WITHOUT(CpuHas("ifma"), "AVX-512 F/VL/DQ/BW/IFMA");
  // a = 2^(52 k) - 1 for k digits: products whose lanes sit at 2^52 - 1 propagate carries
  // through long chains; the value must still be right.
  std::mt19937_64 rng(11);
  MontOracle oracle;
  UniqueBN m = RandomOdd(rng, 16);
  m->words[15] |= uint64_t{1} << 63;
  BN_ULONG md[20], a[20], r[20];
  to_words52(md, 20, m->words, 1024);
  for (int d = 0; d < 20; d++) {
    a[d] = (uint64_t{1} << 52) - 1;
  }
  // A top digit of 0xff puts a below 2^(19 * 52 + 8) = 2^996, well under 2m, as m is at least
  // 2^1023. A full top digit would give 2^1040 - 1, which is beyond the permitted range.
  a[19] = 0xff;  // below 2m
  const BN_ULONG k0 = bn_mont_n0(m.get());
  // Multiplying by one leaves the digits of a as they are, so the sums start out at 2^52 - 1 and
  // the carries come from adding the multiples of m. The remaining nineteen digits of the array
  // are zero.
  BN_ULONG one[20] = {1};
  rsaz_amm52x20_x1_ifma256(r, a, one, md, k0);
  UniqueBN two_m(BN_new());
  ASSERT_TRUE(BN_lshift1(two_m.get(), m.get()));
  oracle.Add("cong " + Digits52Hex(a, 20) + " 1 " + BNText(m.get()) + " " + IntHex(1040) + " " +
             BNText(two_m.get()) + " " + Digits52Hex(r, 20));
  oracle.Check("ifma_carry");
}

// --- Exponentiation entry points ---

TEST(ModExpTest, EdgeCases) {
  UniqueBNCtx ctx(BN_CTX_new());
  BN_CTX *c = ctx.get();
  UniqueBN r(BN_new());
  auto h = [](const char *s) { return HexBN(s); };

  // Modulo 1 even 0^0 is 0, so the modulus has to be looked at before a zero exponent is answered
  // with one. The base 5 is refused for the same modulus below, as a base must be less than the
  // modulus even when the exponent is zero.
  ASSERT_TRUE(BN_mod_exp_mont(r.get(), h("0").get(), h("0").get(), h("1").get(), c, nullptr));
  EXPECT_TRUE(BN_is_zero(r.get()));
  ASSERT_TRUE(BN_mod_exp_mont(r.get(), h("5").get(), h("0").get(), h("7").get(), c, nullptr));
  EXPECT_TRUE(BN_is_one(r.get()));
  EXPECT_EQ(ErrOf(BN_mod_exp_mont(r.get(), h("5").get(), h("0").get(), h("1").get(), c, nullptr)),
            0x0300006bu);
  // The sign of the exponent is ignored: 3^2 = 9 = 2 modulo 7, while the true power with exponent
  // -2 would be 4.
  ASSERT_TRUE(BN_mod_exp_mont(r.get(), h("3").get(), h("-2").get(), h("7").get(), c, nullptr));
  EXPECT_TRUE(BN_is_word(r.get(), 2));
  for (const char *base : {"7", "-1"}) {
    // The Montgomery call takes bases from 0 to m - 1 only, and both m itself and -1 are outside.
    // BN_mod_exp accepts the same bases because it reduces them first, so a caller moving from one
    // to the other must reduce for itself.
    EXPECT_EQ(ErrOf(BN_mod_exp_mont(r.get(), h(base).get(), h("3").get(), h("7").get(), c,
                                    nullptr)),
              0x0300006bu)
        << base;
    EXPECT_TRUE(BN_mod_exp(r.get(), h(base).get(), h("3").get(), h("7").get(), c)) << base;
  }
  EXPECT_EQ(ErrOf(BN_mod_exp_mont(r.get(), h("2").get(), h("3").get(), h("8").get(), c, nullptr)),
            0x03000068u);
  EXPECT_EQ(ErrOf(BN_mod_exp_mont(r.get(), h("2").get(), h("3").get(), h("-7").get(), c, nullptr)),
            0x0300006du);
  EXPECT_EQ(ErrOf(BN_mod_exp(r.get(), h("2").get(), h("3").get(), h("-7").get(), c)), 0x0300006du);
  EXPECT_EQ(ErrOf(BN_mod_exp(r.get(), h("2").get(), h("3").get(), h("0").get(), c)), 0x03000069u);

  // Hexadecimal A is 10, an even modulus, which this entry point handles without Montgomery form:
  // 3^4 = 81 = 1 modulo 10. The next base, 0x14 = 20, is larger than the modulus and is 0 modulo
  // 10.
  ASSERT_TRUE(BN_mod_exp(r.get(), h("3").get(), h("4").get(), h("A").get(), c));
  EXPECT_TRUE(BN_is_one(r.get()));
  ASSERT_TRUE(BN_mod_exp(r.get(), h("14").get(), h("4").get(), h("A").get(), c));
  EXPECT_TRUE(BN_is_zero(r.get()));

  UniqueBN p = h("123456789ABCDEF");
  // The base may be any word and is reduced inside. 2^64 is 2 modulo 7, because 2^3 = 1 and 64 = 3
  // * 21 + 1, so 2^64 - 1 is 1 and its power is 1 for whatever exponent.
  ASSERT_TRUE(BN_mod_exp_mont_word(r.get(), ~BN_ULONG{0}, p.get(), h("7").get(), c, nullptr));
  EXPECT_TRUE(BN_is_one(r.get()));

  ASSERT_TRUE(BN_exp(r.get(), h("-2").get(), h("3").get(), c));
  EXPECT_EQ(kryptal_test::BNHex(r.get()), "-08");
  ASSERT_TRUE(BN_exp(r.get(), h("0").get(), h("0").get(), c));
  EXPECT_TRUE(BN_is_one(r.get()));
  UniqueBN a = h("3");
  // Base and result are the same object. The base must survive until its last use, so the routine
  // may not build the power in place: 3^5 = 243.
  ASSERT_TRUE(BN_exp(a.get(), a.get(), h("5").get(), c));
  EXPECT_TRUE(BN_is_word(a.get(), 243));

  ASSERT_TRUE(BN_mod_exp2_mont(r.get(), h("3").get(), h("0").get(), h("5").get(), h("0").get(),
                               h("B").get(), c, nullptr));
  EXPECT_TRUE(BN_is_one(r.get()));
  EXPECT_EQ(ErrOf(BN_mod_exp2_mont(r.get(), h("3").get(), h("1").get(), h("5").get(),
                                   h("1").get(), h("-B").get(), c, nullptr)),
            0x0300006du);

  // The result keeps the modulus width, even for a small value.
  UniqueBN m = h("F0000000000000000000000000000000000000000000000000000001");
  ASSERT_TRUE(BN_mod_exp_mont(r.get(), h("1").get(), h("5").get(), m.get(), c, nullptr));
  EXPECT_EQ(r->width, 4);
  ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), h("1").get(), h("5").get(), m.get(), c, nullptr));
  EXPECT_EQ(r->width, 4);
}

TEST(ModExpTest, WindowBoundaries) {
  // The rows come in neighbours around each change of window: at 24, 80, 240 and 672 bits. The
  // size jumps from 1 straight to 3, so 2 is never chosen.
  const struct {
    size_t bits;
    int window;
  } cases[] = {{1, 1}, {23, 1}, {24, 3}, {79, 3}, {80, 4}, {239, 4},
               {240, 5}, {671, 5}, {672, 6}, {4096, 6}};
  for (const auto &c : cases) {
    EXPECT_EQ(bn_window_bits_for_exponent_size(c.bits), c.window) << c.bits;
  }
}

// A random value of exactly |bits| bits (0 gives zero).
UniqueBN RandomBits(std::mt19937_64 &rng, int bits, bool odd = false) {
  UniqueBN v(BN_new());
  if (bits == 0) {
    return v;
  }
  // Rounds up to whole words, so 65 bits take two. The mask then removes the surplus bits and bit
  // bits - 1 is set, which makes the length exact; without it a random value could be shorter.
  UniqueBN r = kryptal_test::RandomBN(rng, (bits + 63) / 64, false);
  BN_mask_bits(r.get(), bits);
  BN_set_bit(r.get(), bits - 1);
  if (odd) {
    BN_set_bit(r.get(), 0);
  }
  return r;
}

TEST(ModExpTest, RandomCasesAgainstPythonAndGmpy2) {
  std::mt19937_64 rng(26120);
  UniqueBNCtx ctx(BN_CTX_new());
  MontOracle oracle;
  UniqueBN r(BN_new()), r2(BN_new());
  const int kExpBits[] = {0, 1, 2, 23, 24, 79, 80, 239, 240, 671, 672, 1000, 2048, 4096};
  const int kModBits[] = {1, 2, 3, 17, 64, 65, 127, 521, 1024, 1025, 2048, 4096};
  for (int mb : kModBits) {
    for (int eb : kExpBits) {
      // Drops about half of the slowest combinations, moduli of 2,048 bits or more with exponents
      // of 4,096. The generator is consulted only when the first two conditions hold, so changing
      // them shifts the random values of the cases that follow.
      if (mb >= 2048 && eb > 2048 && (rng() & 1)) {
        continue;
      }
      for (bool odd : {true, false}) {
        // A one-bit modulus is 1, and clearing its lowest bit would leave 0. From two bits up the
        // top bit survives the clearing, so the even modulus keeps its length.
        if (!odd && mb == 1) {
          continue;
        }
        UniqueBN m = RandomBits(rng, mb, odd);
        if (!odd) {
          ASSERT_TRUE(BN_clear_bit(m.get(), 0));
        }
        // The base has seven bits more than the modulus, so it is larger than m and BN_mod_exp has
        // to reduce it.
        UniqueBN a = RandomBits(rng, mb + 7);
        UniqueBN p = RandomBits(rng, eb);
        ASSERT_TRUE(BN_mod_exp(r.get(), a.get(), p.get(), m.get(), ctx.get())) << mb << " " << eb;
        oracle.Add("pow " + BNText(a.get()) + " " + BNText(p.get()) + " " + BNText(m.get()) +
                   " " + BNText(r.get()));
        if (!odd) {
          continue;
        }
        // From here on the calls use Montgomery form, which is why even moduli have left the loop
        // body, and they refuse a base that is not below m.
        ASSERT_TRUE(BN_nnmod(a.get(), a.get(), m.get(), ctx.get()));
        ASSERT_TRUE(BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr));
        oracle.Add("pow " + BNText(a.get()) + " " + BNText(p.get()) + " " + BNText(m.get()) +
                   " " + BNText(r.get()));
        // m has exactly mb bits, so a value of mb - 1 bits is below it without a reduction. The
        // second exponent has half the length of the first, so a joint scan must cope with
        // exponents that begin at different bits.
        UniqueBN a2 = RandomBits(rng, mb - 1), p2 = RandomBits(rng, eb / 2);
        UniqueMont mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
        // A random bit decides between a ready context and a null one, for which the call has to
        // make its own. The answer must not depend on it.
        ASSERT_TRUE(BN_mod_exp2_mont(r2.get(), a.get(), p.get(), a2.get(), p2.get(), m.get(),
                                     ctx.get(), (rng() & 1) ? mont.get() : nullptr));
        oracle.Add("pow2 " + BNText(a.get()) + " " + BNText(p.get()) + " " + BNText(a2.get()) +
                   " " + BNText(p2.get()) + " " + BNText(m.get()) + " " + BNText(r2.get()));
        ASSERT_TRUE(BN_mod_exp_mont_consttime(r2.get(), a.get(), p.get(), m.get(), ctx.get(),
                                              nullptr));
        EXPECT_EQ(BN_cmp(r.get(), r2.get()), 0) << mb << " " << eb;
        ASSERT_TRUE(bn_mod_exp_mont_vartime(r2.get(), a.get(), p.get(), m.get(), ctx.get(),
                                            (rng() & 1) ? mont.get() : nullptr));
        EXPECT_EQ(BN_cmp(r.get(), r2.get()), 0) << "vartime " << mb << " " << eb;
      }
    }
  }
  oracle.Check("modexp");
}

// Signature checks' shapes: a modulus of 2 to 32 words, bases far narrower than it (a small
// generator) or of its full width, exponents of 160 and 256 bits, one of them zero or one.
// The joint scan's result is checked by python3 and against two separate exponentiations.
TEST(ModExpTest, TwoBaseExponentiationWithNarrowBases) {
  std::mt19937_64 rng(0x277);
  UniqueBNCtx ctx(BN_CTX_new());
  MontOracle oracle;
  UniqueBN r(BN_new()), t1(BN_new()), t2(BN_new()), want(BN_new());
  for (int mb : {65, 127, 512, 1024, 2048}) {
    UniqueBN m = RandomBits(rng, mb, true);
    UniqueMont mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
    ASSERT_NE(mont, nullptr);
    for (int i = 0; i < 8; i++) {
      SCOPED_TRACE(std::to_string(mb) + " bits, case " + std::to_string(i));
      // Bases alternate between two bits and nearly full width. The cap of 70 bits on the second
      // base falls to mb - 1 for the 65-bit modulus, so that the base stays below m.
      UniqueBN a1 = RandomBits(rng, i % 2 == 0 ? 2 : mb - 1);
      UniqueBN a2 = RandomBits(rng, i % 3 == 0 ? std::min(70, mb - 1) : mb - 1);
      const int eb = i < 4 ? 160 : 256;
      // Case 5 has a zero first exponent, so the result is the second power alone, and case 6 a
      // second exponent of one bit, which is 1. A joint scan has to start at the longer exponent
      // and multiply nothing in for the other.
      UniqueBN p1 = RandomBits(rng, i == 5 ? 0 : eb), p2 = RandomBits(rng, i == 6 ? 1 : eb);
      ASSERT_TRUE(BN_mod_exp2_mont(r.get(), a1.get(), p1.get(), a2.get(), p2.get(), m.get(),
                                   ctx.get(), mont.get()));
      EXPECT_EQ(r->width, m->width);
      oracle.Add("pow2 " + BNText(a1.get()) + " " + BNText(p1.get()) + " " + BNText(a2.get()) +
                 " " + BNText(p2.get()) + " " + BNText(m.get()) + " " + BNText(r.get()));
      ASSERT_TRUE(bn_mod_exp_mont_vartime(t1.get(), a1.get(), p1.get(), m.get(), ctx.get(),
                                          mont.get()));
      ASSERT_TRUE(bn_mod_exp_mont_vartime(t2.get(), a2.get(), p2.get(), m.get(), ctx.get(),
                                          mont.get()));
      ASSERT_TRUE(BN_mod_mul(want.get(), t1.get(), t2.get(), m.get(), ctx.get()));
      EXPECT_EQ(BN_cmp(r.get(), want.get()), 0);
    }
  }
  oracle.Check("two-base narrow");
}

TEST(ModExpTest, ConstantTimeErrorsAndZeroExponents) {
  UniqueBNCtx ctx(BN_CTX_new());
  BN_CTX *c = ctx.get();
  UniqueBN r(BN_new());
  auto h = [](const char *s) { return HexBN(s); };
  EXPECT_EQ(ErrOf(BN_mod_exp_mont_consttime(r.get(), h("2").get(), h("3").get(), h("A").get(), c,
                                            nullptr)),
            0x03000068u);
  // A zero modulus is reported with the code for even ones here, while BN_mod_exp gives it a code
  // of its own.
  EXPECT_EQ(ErrOf(BN_mod_exp_mont_consttime(r.get(), h("2").get(), h("3").get(), h("0").get(), c,
                                            nullptr)),
            0x03000068u);
  EXPECT_EQ(ErrOf(BN_mod_exp_mont_consttime(r.get(), h("2").get(), h("3").get(), h("-B").get(), c,
                                            nullptr)),
            0x0300006du);
  EXPECT_EQ(ErrOf(BN_mod_exp_mont_consttime(r.get(), h("B").get(), h("3").get(), h("B").get(), c,
                                            nullptr)),
            0x0300006bu);
  ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), h("5").get(), h("0").get(), h("B").get(), c,
                                        nullptr));
  EXPECT_TRUE(BN_is_one(r.get()));
  ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), h("0").get(), h("0").get(), h("1").get(), c,
                                        nullptr));
  EXPECT_TRUE(BN_is_zero(r.get()));
  // p = 0 stored at width 2 runs all 128 bits and still gives 1.
  UniqueBN p(BN_new());
  ASSERT_TRUE(bn_resize_words(p.get(), 2));
  for (const char *m : {"B", "10001", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC5"}) {
    ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), h("5").get(), p.get(), h(m).get(), c, nullptr));
    EXPECT_TRUE(BN_is_one(r.get())) << m;
  }
}

// The exponentiation told a public bound on the exponent's bits: exponents of exactly that
// many bits (the top window split every way against five) and stored a word wider than
// they need, at moduli that take the one-word path, window 5 word by word
// and the power step. Each result goes to |oracle| and must equal the whole-width call.
void AddBitBoundCases(std::mt19937_64 &rng, BN_CTX *c, MontOracle *oracle) {
  for (int mod_bits : {64, 1024, 1280, 2048}) {
    UniqueBN m = RandomBits(rng, mod_bits, true);
    UniqueBN a = RandomBelow(rng, m.get(), c);
    UniqueMont mont(BN_MONT_CTX_new_consttime(m.get(), c));
    for (int bound : {1, 5, 6, 8, 9, 63, 64, 65, 159, 160, 161, 224, 256, 1000, 1024}) {
      UniqueBN p = RandomBits(rng, bound);
      // The width is bound / 64 + 1 words, so a bound that is a multiple of 64 gets a zero word on
      // top: 256 bits need four words and are stored in five. The bounded call must not let that
      // extra word change its result.
      ASSERT_TRUE(bn_resize_words(p.get(), static_cast<size_t>(bound / 64 + 1)));
      UniqueBN r(BN_new()), whole(BN_new());
      ASSERT_TRUE(bn_mod_exp_mont_consttime_bits(r.get(), a.get(), p.get(),
                                                 static_cast<unsigned>(bound), m.get(), c,
                                                 mont.get()))
          << mod_bits << " " << bound;
      // A failed ASSERT in this helper returns from the helper alone. The calling test then
      // carries on with the lines added so far, although it is marked as failed.
      ASSERT_TRUE(BN_mod_exp_mont_consttime(whole.get(), a.get(), p.get(), m.get(), c,
                                            mont.get()));
      EXPECT_EQ(BN_cmp(r.get(), whole.get()), 0) << mod_bits << " " << bound;
      oracle->Add("pow " + BNText(a.get()) + " " + BNText(p.get()) + " " + BNText(m.get()) +
                  " " + BNText(r.get()));
    }
  }
}

TEST(ModExpTest, ExponentBitBoundAgreesWithPythonAndRefusesLargerExponents) {
  std::mt19937_64 rng(26126);
  UniqueBNCtx ctx(BN_CTX_new());
  BN_CTX *c = ctx.get();
  MontOracle oracle;
  AddBitBoundCases(rng, c, &oracle);
  oracle.Check("modexp bit bound");

  auto h = [](const char *s) { return HexBN(s); };
  UniqueBN r(BN_new());
  const UniqueBN m = h("F123456789ABCDEF0123456789ABCDEF"), a = h("1234567");
  // One bit at or above the bound fails whether it sits in the bound's word or above it;
  // nothing is written.
  const struct {
    const char *p;
    unsigned bound;
  } kTooLarge[] = {{"100", 8}, {"1FF", 8}, {"10000000000000000", 64},
                   {"100000000000000000000000000000000", 65}, {"2", 1}, {"1", 0}};
  for (const auto &t : kTooLarge) {
    // 77 is a marker: if it is still there after the refusal, the call has left its output alone.
    ASSERT_TRUE(BN_set_word(r.get(), 77));
    EXPECT_EQ(ErrOf(bn_mod_exp_mont_consttime_bits(r.get(), a.get(), h(t.p).get(), t.bound,
                                                   m.get(), c, nullptr)),
              0x0300006bu)
        << t.p << " " << t.bound;
    EXPECT_TRUE(BN_is_word(r.get(), 77));
  }
  // A bound above the exponent's width is the width; 0 with a zero exponent gives 1; the
  // input checks come first as in the whole-width call.
  UniqueBN want(BN_new());
  ASSERT_TRUE(BN_mod_exp_mont_consttime(want.get(), a.get(), h("FF").get(), m.get(), c, nullptr));
  ASSERT_TRUE(bn_mod_exp_mont_consttime_bits(r.get(), a.get(), h("FF").get(), 4096, m.get(), c,
                                             nullptr));
  EXPECT_EQ(BN_cmp(r.get(), want.get()), 0);
  ASSERT_TRUE(bn_mod_exp_mont_consttime_bits(r.get(), a.get(), h("0").get(), 0, m.get(), c,
                                             nullptr));
  EXPECT_TRUE(BN_is_one(r.get()));
  EXPECT_EQ(ErrOf(bn_mod_exp_mont_consttime_bits(r.get(), m.get(), h("3").get(), 8, m.get(), c,
                                                 nullptr)),
            0x0300006bu);
  EXPECT_EQ(ErrOf(bn_mod_exp_mont_consttime_bits(r.get(), a.get(), h("3").get(), 8, h("A").get(),
                                                 c, nullptr)),
            0x03000068u);
}

// --- Every path, forced in a child process per capability setting ---

struct PathSetting {
  const char *setting;  // nullptr: the processor's own words
  // The text goes into failure and skip messages and has no influence on what the child runs.
  const char *what;
  // Setting a capability bit, unlike clearing one, can send the child into instructions the
  // processor does not have. Rows that do so are marked, and the parent asks CpuHas before
  // starting them.
  bool needs_ifma;
};

const PathSetting kPathSettings[] = {
    {nullptr, "unchanged: MULX kernels", false},
    {":~0x8", "MULX products, plain gather, AVX2 route at 1,024 bits", false},
    {":~0x80000", "AVX2 route at 1,024 bits (no ADX), BMI2 kernels elsewhere", false},
    {":~0x100", "AVX2 route at 1,024 bits (no BMI2), plain kernels elsewhere", false},
    {":~0x80020", "BMI2 kernels, no AVX2", false},
    {":~0x80120", "plain kernels (no BMI2), window 5 at 1,024 bits", false},
    {":|0x10000", "AVX-512 IFMA for the pairs", true},
};

// Child side: constant-time powers at every modulus size, the pairs, and their edge cases;
// the cases go to the file named by KRYPTAL_MONT_CASES for the parent's oracle.
TEST(DISABLED_Child, ConstantTimePaths) {
  // Prints the four words as the child sees them. The parent puts the child's output into its
  // failure message, so a failure shows which capabilities were really in force.
  std::printf("CAPS %08x %08x %08x %08x\n", OPENSSL_ia32cap_P[0], OPENSSL_ia32cap_P[1],
              OPENSSL_ia32cap_P[2], OPENSSL_ia32cap_P[3]);
  const char *path = getenv("KRYPTAL_MONT_CASES");
  ASSERT_NE(path, nullptr);
  // The seed is fixed, so each capability setting computes the same powers, and a failure under
  // one of them points to its kernels and not to its inputs.
  std::mt19937_64 rng(26125);
  UniqueBNCtx ctx(BN_CTX_new());
  BN_CTX *c = ctx.get();
  MontOracle oracle;
  UniqueBN r(BN_new()), r2(BN_new());
  for (int bits : {64, 640, 1024, 1280, 1536, 2048, 3072, 4096}) {
    const int words = bits / 64;
    for (int round = 0; round < 2; round++) {
      UniqueBN m = RandomBits(rng, bits, true);
      UniqueBN a = RandomBelow(rng, m.get(), c);
      UniqueBN p = kryptal_test::RandomBN(rng, words, false);
      ASSERT_TRUE(bn_resize_words(p.get(), static_cast<size_t>(words)));
      UniqueMont mont(BN_MONT_CTX_new_consttime(m.get(), c));
      // The first round passes no context, so one is made inside the call, and the second passes
      // mont. Both have to take the path that the modulus size and the capability words select.
      ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), c,
                                            round ? mont.get() : nullptr));
      EXPECT_EQ(r->width, words);
      oracle.Add("pow " + BNText(a.get()) + " " + BNText(p.get()) + " " + BNText(m.get()) + " " +
                 BNText(r.get()));
      // A base one word narrower (leading zero word trimmed) takes the window-5 path.
      UniqueBN narrow(BN_dup(a.get()));
      // Shifting by 64 bits removes the lowest word, and the trim then shortens the stored width.
      // At a 64-bit modulus nothing is left, which makes this the case of a zero base.
      ASSERT_TRUE(BN_rshift(narrow.get(), narrow.get(), 64));
      bn_set_minimal_width(narrow.get());
      ASSERT_TRUE(BN_mod_exp_mont_consttime(r2.get(), narrow.get(), p.get(), m.get(), c, nullptr));
      oracle.Add("pow " + BNText(narrow.get()) + " " + BNText(p.get()) + " " + BNText(m.get()) +
                 " " + BNText(r2.get()));

      // The result keeps the modulus width: 1 at 1,024 bits is 16 words.
      UniqueBN one = HexBN("1");
      ASSERT_TRUE(BN_mod_exp_mont_consttime(r2.get(), one.get(), p.get(), m.get(), c, nullptr));
      EXPECT_TRUE(BN_is_one(r2.get()));
      EXPECT_EQ(r2->width, words);

      // a = m - 1 and p = 2 give 1.
      UniqueBN mm1(BN_dup(m.get())), two = HexBN("2");
      ASSERT_TRUE(BN_sub_word(mm1.get(), 1));
      ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), mm1.get(), two.get(), m.get(), c, nullptr));
      EXPECT_TRUE(BN_is_one(r.get())) << bits;
    }
  }

  // Pairs: with contexts, the same as gmpy2 and as two single calls.
  for (int bits : {1024, 1536, 2048}) {
    const int words = bits / 64;
    UniqueBN m1 = RandomBits(rng, bits, true), m2 = RandomBits(rng, bits, true);
    UniqueBN a1 = RandomBelow(rng, m1.get(), c), a2 = RandomBelow(rng, m2.get(), c);
    UniqueBN p1 = kryptal_test::RandomBN(rng, words, false);
    UniqueBN p2 = kryptal_test::RandomBN(rng, words, false);
    ASSERT_TRUE(bn_resize_words(p1.get(), static_cast<size_t>(words)));
    ASSERT_TRUE(bn_resize_words(p2.get(), static_cast<size_t>(words)));
    UniqueMont mont1(BN_MONT_CTX_new_consttime(m1.get(), c));
    UniqueMont mont2(BN_MONT_CTX_new_consttime(m2.get(), c));
    // Both moduli have the same length and both bases are of full range, which is what lets the
    // pair be computed together where IFMA is available. Elsewhere the same call must give the
    // same two results one after the other.
    ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r.get(), a1.get(), p1.get(), m1.get(), mont1.get(),
                                             r2.get(), a2.get(), p2.get(), m2.get(), mont2.get(),
                                             c));
    oracle.Add("pow " + BNText(a1.get()) + " " + BNText(p1.get()) + " " + BNText(m1.get()) +
               " " + BNText(r.get()));
    oracle.Add("pow " + BNText(a2.get()) + " " + BNText(p2.get()) + " " + BNText(m2.get()) +
               " " + BNText(r2.get()));
    UniqueBN s1(BN_new()), s2(BN_new());
    ASSERT_TRUE(BN_mod_exp_mont_consttime(s1.get(), a1.get(), p1.get(), m1.get(), c, mont1.get()));
    ASSERT_TRUE(BN_mod_exp_mont_consttime(s2.get(), a2.get(), p2.get(), m2.get(), c, mont2.get()));
    EXPECT_EQ(BN_cmp(r.get(), s1.get()), 0) << bits;
    EXPECT_EQ(BN_cmp(r2.get(), s2.get()), 0) << bits;
    EXPECT_EQ(r->width, words);

    // Mixed sizes and a narrow base fall back to single calls with the same results.
    UniqueBN m3 = RandomBits(rng, bits - 1, true);
    UniqueBN a3 = RandomBelow(rng, m3.get(), c);
    ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r.get(), a1.get(), p1.get(), m1.get(), mont1.get(),
                                             r2.get(), a3.get(), p2.get(), m3.get(), nullptr, c));
    EXPECT_EQ(BN_cmp(r.get(), s1.get()), 0);
    oracle.Add("pow " + BNText(a3.get()) + " " + BNText(p2.get()) + " " + BNText(m3.get()) +
               " " + BNText(r2.get()));
    UniqueBN narrow(BN_dup(a1.get()));
    ASSERT_TRUE(BN_rshift(narrow.get(), narrow.get(), 64));
    bn_set_minimal_width(narrow.get());
    ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r.get(), narrow.get(), p1.get(), m1.get(),
                                             mont1.get(), r2.get(), a2.get(), p2.get(), m2.get(),
                                             mont2.get(), c));
    EXPECT_EQ(BN_cmp(r2.get(), s2.get()), 0);
    oracle.Add("pow " + BNText(narrow.get()) + " " + BNText(p1.get()) + " " + BNText(m1.get()) +
               " " + BNText(r.get()));

    if (bits == 1536) {
      // Null contexts: the IFMA path refuses them; elsewhere the single calls make their own.
      const int ok = BN_mod_exp_mont_consttime_x2(r.get(), a1.get(), p1.get(), m1.get(), nullptr,
                                                  r2.get(), a2.get(), p2.get(), m2.get(),
                                                  nullptr, c);
      // The IFMA path returns 0 here without queuing an error, so a caller cannot learn the reason
      // from the queue. The check needs a queue that is empty beforehand: the 1,024-bit pass has
      // just provoked two errors, which were read through ErrOf.
      if (bn_avx512_ifma_capable()) {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(ERR_peek_error(), 0u);
      } else {
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(BN_cmp(r.get(), s1.get()), 0);
        EXPECT_EQ(BN_cmp(r2.get(), s2.get()), 0);
      }
    }
    // Bad inputs on the pair path.
    UniqueBN even(BN_dup(m2.get()));
    // m2 is odd, so m2 - 1 is even and as long as m2. The context of m2 is still passed, which
    // shows that the modulus argument itself is checked and not just the context.
    ASSERT_TRUE(BN_sub_word(even.get(), 1));
    EXPECT_EQ(ErrOf(BN_mod_exp_mont_consttime_x2(r.get(), a1.get(), p1.get(), m1.get(),
                                                 mont1.get(), r2.get(), a2.get(), p2.get(),
                                                 even.get(), mont2.get(), c)),
              0x03000068u);
    // A base equal to its modulus is the smallest one out of range. The fault is in the first half
    // of the pair, while the even modulus above was in the second, so both halves are checked.
    UniqueBN big(BN_dup(m1.get()));
    EXPECT_EQ(ErrOf(BN_mod_exp_mont_consttime_x2(r.get(), big.get(), p1.get(), m1.get(),
                                                 mont1.get(), r2.get(), a2.get(), p2.get(),
                                                 m2.get(), mont2.get(), c)),
              0x0300006bu);
  }
  AddBitBoundCases(rng, c, &oracle);
  // Written last, so a failed ASSERT earlier leaves no file and the parent reports both a bad
  // status and an empty text. The unnamed stream closes at the end of the statement, before the
  // child exits.
  std::ofstream(path) << oracle.Text();
}

TEST(ModExpPathTest, EveryCapabilitySettingAgreesWithGmpy2) {
  for (const auto &s : kPathSettings) {
    if (s.needs_ifma && !CpuHas("ifma")) {
      std::printf("%s skipped: this processor lacks AVX-512 IFMA\n", s.what);
      continue;
    }
    auto dir = kryptal_test::TempDir("mont_paths");
    const auto cases = dir / "cases.txt";
    // The library reads this variable when it initialises, so a setting needs a new process. For
    // the unchanged row the variable is removed, not left alone, as the parent may itself have
    // been started with one.
    std::string cmd = s.setting == nullptr
                          ? "env -u OPENSSL_ia32cap "
                          : std::string("env OPENSSL_ia32cap='") + s.setting + "' ";
    cmd += "KRYPTAL_MONT_CASES='" + cases.string() + "' '" + kryptal_test::SelfExe() +
           "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_Child.ConstantTimePaths 2>&1";
    int status = 0;
    const std::string output = kryptal_test::RunCommand(cmd, &status);
    EXPECT_EQ(status, 0) << s.what << "\n" << output;
    // A filter that matches no test also ends with status 0. Asking for one passed test makes sure
    // that the child test ran, for instance after it has been renamed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << s.what << "\n" << output;
    std::ifstream in(cases);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << s.what;
    // The child has only recorded its powers; they are judged here, in the parent, once for each
    // setting.
    MontOracle::CheckText(std::string("paths"), text);
  }
}

}  // namespace

namespace {

// The constant-time exponentiation on every kernel path, with the exponent undefined for
// valgrind: nothing may branch on it or index memory with it. The variable-time one must be
// caught doing so.
TEST(MontConstantTimeTest, SecretExponentsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(MONT_CT_CHECK);
  int status = 0;
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  // MONT_CT_CHECK is a string literal joined to its neighbours by the compiler. The argument mulx
  // is passed only when the processor has those instructions, and the output is then searched to
  // make sure that their kernels were not left out.
  std::string out = kryptal_test::RunCommand(
      valgrind + "'" MONT_CT_CHECK "' " + (HasMulx() ? "mulx" : "") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  if (HasMulx()) {
    EXPECT_EQ(out.find("MULX kernels not checked"), std::string::npos) << out;
  }
  // A clean exit alone would also come from a program that stopped early, so the closing message
  // is required as well.
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;

  // The counter-check: with control the program runs the variable-time exponentiation, and
  // valgrind must object. Status 1 is the value given to --error-exitcode, and the word searched
  // for comes from valgrind's report. If this passed unnoticed, the clean result above would mean
  // nothing.
  out = kryptal_test::RunCommand(valgrind + "'" MONT_CT_CHECK "' control 2>&1", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace

namespace {

// --- Secret scratch on the stack is wiped ---

// Whether any of |words| is left in the 64 KB of stack below the caller, where the frame of
// the kernel the caller has just called lay.
__attribute__((noinline)) bool StackHolds(const std::vector<BN_ULONG> &words) {
  // 8,192 words of 8 bytes are the 64 KB. The array is deliberately not initialised, so that it
  // shows what earlier calls left there, and volatile keeps the reads from being dropped. Being
  // noinline, the function gets its own frame below the caller; a call made between the kernel and
  // this scan could overwrite the traces.
  volatile BN_ULONG area[8192];
  bool found = false;
  for (size_t i = 0; i < 8192; i++) {
    const BN_ULONG v = area[i];
    for (BN_ULONG w : words) {
      found |= v == w;
    }
  }
  return found;
}

// A routine that leaves its copy behind, to show that the scan finds one.
__attribute__((noinline)) BN_ULONG CopyAndForget(const BN_ULONG *in, size_t num) {
  // volatile forces the copy to be stored on the stack, where otherwise the sum could be formed in
  // registers. It has room for 64 words, so num must not exceed that.
  volatile BN_ULONG copy[64];
  BN_ULONG sum = 0;
  for (size_t i = 0; i < num; i++) {
    copy[i] = in[i];
    sum += copy[i];
  }
  return sum;
}

TEST(KernelScratchTest, GatheredEntriesAndProductsLeaveNoCopyOnTheStack) {
  std::mt19937_64 rng(77);
  UniqueBNCtx ctx(BN_CTX_new());
  // Nine words is not a multiple of eight and tests the gathered product alone; sixteen also
  // reaches the power step and the squaring kernel.
  for (int num : {9, 16}) {
    const size_t n_sz = static_cast<size_t>(num);
    UniqueBN n = RandomOdd(rng, num);
    const BN_ULONG n0[2] = {bn_mont_n0(n.get()), 0};
    Table t(n_sz);
    std::vector<BN_ULONG> entry(n_sz);
    for (size_t k = 0; k < 32; k++) {
      std::vector<BN_ULONG> e(n_sz);
      for (auto &w : e) {
        // Bit 0 is set so that no word of an entry is zero. Zero words are common on any stack and
        // would be reported as traces of the entry.
        w = rng() | 1;
      }
      bn_scatter5(e.data(), n_sz, t.data(), k);
      if (k == 21) {
        entry = e;
      }
    }
    UniqueBN a = RandomBelow(rng, n.get(), ctx.get());
    std::vector<BN_ULONG> r(n_sz);

    // First a routine known to leave its operand behind, and the scan must find it. Without this a
    // scan that looked in the wrong place would let the kernels below pass.
    ASSERT_NE(CopyAndForget(entry.data(), n_sz), 0u);
    EXPECT_TRUE(StackHolds(entry)) << "the scan does not see a forgotten copy";

    // Reads entry 21, the one kept in entry, and is followed directly by the scan. The same order
    // holds for each kernel below: run it, then look before anything else of size uses the stack.
    bn_mul_mont_gather5(r.data(), a->words, t.data(), n->words, n0, num, 21);
    EXPECT_FALSE(StackHolds(entry)) << "bn_mul_mont_gather5 left the gathered entry, num " << num;
    if (num % 8 == 0) {
      bn_power5(r.data(), a->words, t.data(), n->words, n0, num, 21);
      EXPECT_FALSE(StackHolds(entry)) << "bn_power5 left the gathered entry";
      // The squaring kernel's 2 num-word square of a.
      bn_sqr8x_mont(r.data(), entry.data(), 0, n->words, n0, n_sz);
      std::vector<BN_ULONG> square(2 * n_sz);
      bn_mul_normal(square.data(), entry.data(), num, entry.data(), num);
      square.resize(n_sz);  // the low half is kept by the kernel until the reduction
      // Looks for words 1 to 3 of the exact square, computed here by a separate multiplication.
      // They are intermediate values of the kernel that appear in neither its operand nor its
      // reduced result.
      EXPECT_FALSE(StackHolds({square[1], square[2], square[3]})) << "bn_sqr8x_mont";
    }
    bn_gather5(r.data(), n_sz, t.data(), 21);
    std::vector<BN_ULONG> product(n_sz);
    bn_mul_mont_nohw(product.data(), a->words, r.data(), n->words, n0, n_sz);
  }

  if (CpuHas("avx2")) {
    alignas(64) uint8_t table[4608];
    alignas(64) BN_ULONG value[40] = {0}, out[40];
    std::vector<BN_ULONG> digits;
    for (int k = 0; k < 32; k++) {
      for (int d = 0; d < 36; d++) {
        value[d] = (rng() & 0xffffffffu) | 1;
      }
      rsaz_1024_scatter5_avx2(table, value, k);
    }
    rsaz_1024_gather5_avx2(out, table, 9);
    // Keeps the 36 digits of entry 9 for the comparison, and the gather is then run again so that
    // there is a fresh frame to inspect.
    digits.assign(out, out + 36);
    rsaz_1024_gather5_avx2(out, table, 9);
    // Values: pairs of 32-bit digits as they sit in a table row. Sized first: a push_back that grows
    // the vector hands each value to a call whose frame, below this one, would keep a copy for the
    // scan to find.
    std::vector<BN_ULONG> rows(18);
    for (int d = 0; d < 36; d += 2) {
      // Two neighbouring digits share one 64-bit word in the table, the lower in the lower half,
      // so digits 1 and 2 would be searched for as 0x0000000200000001. The scan compares whole
      // 64-bit words and would not recognise single digits.
      rows[d / 2] = digits[d] | (digits[d + 1] << 32);
    }
    EXPECT_FALSE(StackHolds(rows)) << "rsaz_1024_gather5_avx2";
  }

  if (CpuHas("ifma")) {
    std::vector<BN_ULONG> table(32 * 40), out(40);
    for (auto &w : table) {
      w = rng() | 1;
    }
    // An entry has 2 * 20 = 40 words, so the first half of entry 4 begins at word 160, and those
    // twenty words are looked for on the stack.
    extract_multiplier_2x20_win5(out.data(), table.data(), 4, 27);
    EXPECT_FALSE(StackHolds(std::vector<BN_ULONG>(table.begin() + 4 * 40,
                                                  table.begin() + 4 * 40 + 20)))
        << "extract_multiplier_2x20_win5";
    // The modulus here is just the start of the random table, and k0 is not derived from it. The
    // product is not examined, only what the kernel leaves behind of its operand.
    BN_ULONG k0[2] = {1, 1};
    std::vector<BN_ULONG> prod(40);
    rsaz_amm52x20_x2_ifma256(prod.data(), out.data(), out.data(), table.data(), k0);
    EXPECT_FALSE(StackHolds(std::vector<BN_ULONG>(out.begin(), out.begin() + 20)))
        << "rsaz_amm52x20_x2_ifma256";
  }
}

}  // namespace
