// The big-number core: records, byte conversion, arithmetic, the pool, text, DER and MPI,
// checked on fixed cases whose answers are known by hand.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/pool.h>

#include "bn_test_util.h"
#include "fipsmodule/bn/internal.h"
#include "test_util.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace bn_test {

using kryptal_test::BNHex;
using kryptal_test::HexBN;
using kryptal_test::LastError;
using kryptal_test::UniqueBN;
using kryptal_test::UniqueBNCtx;

namespace {

// The sign is set after the value, because a sign put on a zero record is dropped; Word(0, true)
// is plain zero.
UniqueBN Word(BN_ULONG w, bool negative = false) {
  UniqueBN bn(BN_new());
  EXPECT_TRUE(BN_set_word(bn.get(), w));
  BN_set_negative(bn.get(), negative);
  return bn;
}

// A record holding |words| as given, width included.
UniqueBN Words(std::vector<BN_ULONG> words) {
  UniqueBN bn(BN_new());
  // Words go from least to most significant, and zero words at the top are kept: {1, 0, 0, 0} is
  // the value 1 in a record four words wide.
  EXPECT_TRUE(bn_set_words(bn.get(), words.data(), words.size()));
  return bn;
}

TEST(BNObjectTest, WidthFollowsBytesAndZeroIsNeverNegative) {
  uint8_t zeros[32] = {0};
  UniqueBN bn(BN_bin2bn(zeros, sizeof(zeros), nullptr));
  ASSERT_TRUE(bn);
  // The width follows the input length, 32 bytes at 8 per word, although the value is zero and has
  // no significant bits.
  EXPECT_EQ(bn->width, 4);
  EXPECT_TRUE(BN_is_zero(bn.get()));
  EXPECT_EQ(BN_num_bits(bn.get()), 0u);
  EXPECT_EQ(BN_num_bytes(bn.get()), 0u);

  UniqueBN neg = HexBN("-5");
  // Importing into an existing record has to clear its old sign as well as its value, or -5 would
  // turn into a negative zero.
  ASSERT_TRUE(BN_bin2bn(nullptr, 0, neg.get()));
  EXPECT_TRUE(BN_is_zero(neg.get()));
  EXPECT_FALSE(BN_is_negative(neg.get()));

  UniqueBN zero(BN_new());
  BN_set_negative(zero.get(), 1);
  EXPECT_FALSE(BN_is_negative(zero.get()));
}

TEST(BNObjectTest, PaddedExportsRefuseValuesThatDoNotFit) {
  uint8_t out[4];
  UniqueBN v = HexBN("0100");
  EXPECT_TRUE(BN_bn2bin_padded(out, 2, v.get()));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);

  v = HexBN("010000");
  // The fill pattern makes it visible whether a refused export has written anything.
  memset(out, 0xAA, sizeof(out));
  ERR_clear_error();  // what an earlier test left queued is not this call's
  EXPECT_FALSE(BN_bn2bin_padded(out, 2, v.get()));
  EXPECT_EQ(out[0], 0xAA);  // untouched
  EXPECT_EQ(out[1], 0xAA);
  EXPECT_EQ(ERR_peek_error(), 0u);

  // The value 1 spread over four words still fits in one byte: what counts is the value and not
  // the width.
  UniqueBN wide = Words({1, 0, 0, 0});
  EXPECT_TRUE(BN_bn2bin_padded(out, 1, wide.get()));
  EXPECT_EQ(out[0], 1);

  UniqueBN v2 = HexBN("0102");
  // This form returns the number of bytes written, padding included, or -1 when the value does not
  // fit or the length is negative.
  EXPECT_EQ(BN_bn2binpad(v2.get(), out, 1), -1);
  EXPECT_EQ(BN_bn2binpad(v2.get(), out, 4), 4);
  EXPECT_EQ(kryptal_test::Hex(out, 4), "00000102");
  EXPECT_EQ(BN_bn2binpad(v2.get(), out, -1), -1);

  uint8_t le[3];
  // Little-endian padding goes at the end: 0x0102 in three bytes is 02 01 00.
  EXPECT_TRUE(BN_bn2le_padded(le, 3, v2.get()));
  EXPECT_EQ(kryptal_test::Hex(le, 3), "020100");
  UniqueBN back(BN_le2bn(le, 3, nullptr));
  EXPECT_EQ(BN_cmp(back.get(), v2.get()), 0);
}

TEST(BNObjectTest, ComparisonsAndPredicates) {
  UniqueBN x = Word(5);
  // A null operand sorts above any number, and two nulls are equal.
  EXPECT_EQ(BN_cmp(nullptr, nullptr), 0);
  EXPECT_EQ(BN_cmp(nullptr, x.get()), 1);
  EXPECT_EQ(BN_cmp(x.get(), nullptr), -1);
  EXPECT_EQ(BN_cmp_word(nullptr, 5), 1);
  EXPECT_EQ(BN_cmp(Word(2, true).get(), Word(3, true).get()), 1);
  EXPECT_EQ(BN_cmp_word(Word(3, true).get(), 1), -1);
  EXPECT_EQ(BN_cmp_word(x.get(), 5), 0);
  EXPECT_EQ(BN_cmp_word(x.get(), 0), 1);

  UniqueBN wide5 = Words({5, 0, 0});
  // Words absent from the narrower operand count as zero, so 5 in one word equals 5 in three. The
  // sign still counts.
  EXPECT_TRUE(BN_equal_consttime(x.get(), wide5.get()));
  EXPECT_FALSE(BN_equal_consttime(x.get(), Word(5, true).get()));
  EXPECT_EQ(BN_ucmp(wide5.get(), x.get()), 0);

  EXPECT_TRUE(BN_is_word(x.get(), 5));
  EXPECT_FALSE(BN_is_word(Word(5, true).get(), 5));
  EXPECT_TRUE(BN_abs_is_word(Word(5, true).get(), 5));
  EXPECT_TRUE(BN_is_one(BN_value_one()));
  EXPECT_TRUE(BN_is_odd(x.get()));
  // 2^64 has its single set bit in the second word; adding 1 sets another in the first, so all the
  // words have to be looked at.
  EXPECT_TRUE(BN_is_pow2(HexBN("010000000000000000").get()));
  EXPECT_FALSE(BN_is_pow2(HexBN("010000000000000001").get()));

  UniqueBN two64 = HexBN("010000000000000000");
  uint64_t u = 7;
  // A value too large for a word comes back as BN_MASK2, which is also a legitimate one-word
  // value. BN_get_u64 reports the overflow separately.
  EXPECT_EQ(BN_get_word(two64.get()), BN_MASK2);
  EXPECT_FALSE(BN_get_u64(two64.get(), &u));
  // Only the magnitude is returned: -9 reads as 9.
  EXPECT_TRUE(BN_get_u64(Word(9, true).get(), &u));
  EXPECT_EQ(u, 9u);

  for (unsigned bits = 0; bits <= 64; bits++) {
    // The smallest word of each bit length, for example 8 for length 4. Length 0 is handled apart
    // because a shift by bits - 1 would be out of range.
    const BN_ULONG w = bits == 0 ? 0 : (BN_ULONG{1} << (bits - 1));
    EXPECT_EQ(BN_num_bits_word(w), bits);
  }
}

TEST(BNObjectTest, SizingLimitsAndStaticRecords) {
  UniqueBN bn(BN_new());
  // 8388608 words is 2^23; the request is refused with an error.
  EXPECT_FALSE(bn_wexpand(bn.get(), 8388608));
  EXPECT_EQ(LastError(), 0x03000066u);

  BN_ULONG storage[1] = {0};
  BIGNUM st;
  BN_init(&st);
  // The record borrows the caller's array with a count of 0 words. BN_one needs one word, and a
  // record over borrowed storage cannot grow, so it fails.
  bn_set_static_words(&st, storage, 0);
  EXPECT_FALSE(BN_one(&st));
  EXPECT_EQ(LastError(), 0x0300006au);
  BN_free(&st);  // must not free |storage|

  UniqueBN four = Words({1, 2, 0, 0});
  // Shrinking succeeds only if the words cut off are zero. In the second record the top word is 3,
  // so the call fails and the width stays 4.
  EXPECT_TRUE(bn_resize_words(four.get(), 2));
  EXPECT_EQ(four->width, 2);
  UniqueBN four2 = Words({1, 2, 0, 3});
  EXPECT_FALSE(bn_resize_words(four2.get(), 2));
  EXPECT_EQ(four2->width, 4);
  EXPECT_EQ(LastError(), 0x03000066u);

  BN_ULONG out[2];
  // An array of words has no place for a sign, so a negative value is refused.
  EXPECT_FALSE(bn_copy_words(out, 2, Word(1, true).get()));
  EXPECT_EQ(LastError(), 0x0300006du);
}

TEST(BNObjectTest, LittleEndianImportRefusesOverlongInput) {
  BN_ULONG out[2];
  uint8_t in[17] = {0};
  // Two words hold 16 bytes, and a seventeenth is refused even though it is zero: the length
  // decides. The death check runs in a child process, so this one carries on.
  EXPECT_DEATH(bn_little_endian_to_words(out, 2, in, 17), "");
  EXPECT_DEATH(bn_big_endian_to_words(out, 2, in, 17), "");
  in[0] = 1;
  in[15] = 2;
  bn_little_endian_to_words(out, 2, in, 16);
  EXPECT_EQ(out[0], 1u);
  // Byte 15 is the top byte of the second word, hence 2 shifted left by 56.
  EXPECT_EQ(out[1], BN_ULONG{2} << 56);
}

TEST(BNAddTest, SignsAndWidths) {
  struct Case {
    // Expected values are in BNHex's form: whole bytes in upper case after an optional minus, with
    // zero as a single digit, so ten is "0A".
    const char *a, *b, *sum, *diff;
  } cases[] = {
      {"05", "-05", "0", "0A"},
      {"-05", "03", "-02", "-08"},
      {"03", "05", "08", "-02"},
      {"-03", "-05", "-08", "02"},
      {"-05", "-03", "-08", "-02"},
      {"FFFFFFFFFFFFFFFF", "01", "010000000000000000", "FFFFFFFFFFFFFFFE"},
  };
  for (const auto &c : cases) {
    UniqueBN a = HexBN(c.a), b = HexBN(c.b), r(BN_new());
    ASSERT_TRUE(BN_add(r.get(), a.get(), b.get()));
    EXPECT_EQ(BNHex(r.get()), c.sum) << c.a << " + " << c.b;
    ASSERT_TRUE(BN_sub(r.get(), a.get(), b.get()));
    EXPECT_EQ(BNHex(r.get()), c.diff) << c.a << " - " << c.b;
  }

  // The result record starts out negative to show that the unsigned addition clears the sign.
  UniqueBN r = HexBN("-07");
  ASSERT_TRUE(bn_uadd_consttime(r.get(), Words({1, 2}).get(), Words({3, 4}).get()));
  // The result is one word wider than the operands whether or not a carry occurs; here the words
  // are 4, 6 and 0.
  EXPECT_EQ(r->width, 3);
  EXPECT_FALSE(BN_is_negative(r.get()));

  UniqueBN a2 = Words({5, 1});
  // The subtrahend is wider, but its extra words are zero, so the subtraction goes ahead and the
  // result keeps the first operand's width.
  ASSERT_TRUE(bn_usub_consttime(r.get(), a2.get(), Words({1, 0, 0, 0}).get()));
  EXPECT_EQ(r->width, 2);
  // Now the third word of the subtrahend is 1, which makes it larger than the first operand, and
  // the call is refused.
  EXPECT_FALSE(bn_usub_consttime(r.get(), a2.get(), Words({1, 0, 1, 0}).get()));
  EXPECT_EQ(LastError(), 0x03000064u);
}

TEST(BNAddTest, WordForms) {
  UniqueBN a(BN_new());
  // Subtracting from zero has to switch the record to a negative value.
  ASSERT_TRUE(BN_sub_word(a.get(), 7));
  EXPECT_EQ(BNHex(a.get()), "-07");
  a = HexBN("010000000000000000");
  ASSERT_TRUE(BN_sub_word(a.get(), 1));
  // The borrow empties the second word of 2^64, and the width shrinks with it.
  EXPECT_EQ(a->width, 1);
  EXPECT_EQ(BNHex(a.get()), "FFFFFFFFFFFFFFFF");
  a = HexBN("-07");
  ASSERT_TRUE(BN_add_word(a.get(), 7));
  EXPECT_TRUE(BN_is_zero(a.get()));
  EXPECT_FALSE(BN_is_negative(a.get()));
  a = HexBN("-07");
  // The word is larger than the magnitude, so the sum crosses zero and the sign changes: -7 + 9 =
  // 2.
  ASSERT_TRUE(BN_add_word(a.get(), 9));
  EXPECT_EQ(BNHex(a.get()), "02");
  a = HexBN("-03");
  ASSERT_TRUE(BN_mul_word(a.get(), 0));
  EXPECT_FALSE(BN_is_negative(a.get()));

  BN_ULONG r[3], tmp[3];
  const BN_ULONG a3[2] = {5, 0};
  const BN_ULONG b3[3] = {1, 1, 1};
  // The operands share 2 words, and -1 says the second has one word more. The all-ones return
  // value tells that the first was smaller and that r holds the difference the other way round.
  EXPECT_EQ(bn_abs_sub_part_words(r, a3, b3, 2, -1, tmp), BN_MASK2);
  EXPECT_EQ(r[0], BN_MASK2 - 3);  // b - a = 2^128 + 2^64 + 1 - 5
  // The low word 1 - 5 wraps to 2^64 - 4 and borrows, and that borrow uses up the 1 in the middle
  // word.
  EXPECT_EQ(r[1], 0u);
  EXPECT_EQ(r[2], 1u);
}

TEST(BNCtxTest, FramesReuseRecords) {
  UniqueBNCtx ctx(BN_CTX_new());
  BN_CTX_start(ctx.get());
  BIGNUM *first = BN_CTX_get(ctx.get());
  BN_CTX_get(ctx.get());
  BN_CTX_get(ctx.get());
  // Leaves a value in the record so that the next frame can show it is handed out cleared.
  ASSERT_TRUE(BN_set_word(first, 42));
  BN_CTX_end(ctx.get());
  BN_CTX_start(ctx.get());
  BIGNUM *again = BN_CTX_get(ctx.get());
  EXPECT_EQ(again, first);
  EXPECT_TRUE(BN_is_zero(again));
  BN_CTX_end(ctx.get());

  // Thirty-three nested frames grow the marks past their first size.
  std::vector<BIGNUM *> got;
  // Each frame takes one record, so got[i] is the record belonging to depth i.
  for (int i = 0; i < 33; i++) {
    BN_CTX_start(ctx.get());
    got.push_back(BN_CTX_get(ctx.get()));
    ASSERT_NE(got.back(), nullptr);
  }
  // Walks back from the innermost frame: closing frame i and opening it again must return record
  // i. The second end then leaves i frames open for the next step.
  for (int i = 32; i >= 0; i--) {
    BN_CTX_end(ctx.get());
    BN_CTX_start(ctx.get());
    EXPECT_EQ(BN_CTX_get(ctx.get()), got[static_cast<size_t>(i)]) << i;
    BN_CTX_end(ctx.get());
  }
  BN_CTX_free(nullptr);

  // A pool freed with frames still open releases everything.
  BN_CTX *open = BN_CTX_new();
  BN_CTX_start(open);
  ASSERT_TRUE(BN_set_word(BN_CTX_get(open), 1));
  BN_CTX_free(open);
}

TEST(BNCtxTest, UnbalancedEndAborts) {
  UniqueBNCtx ctx(BN_CTX_new());
  // Ends a frame that was not started. The abort happens in a child process, so the pool here is
  // still released normally.
  EXPECT_DEATH(BN_CTX_end(ctx.get()), "");
}

TEST(BNDivTest, TruncatingSigns) {
  struct Case {
    // n and d are the inputs, q and r the truncating results, and nn the remainder brought into
    // the range from 0 up to the size of d. For -2 and 3 these are 0, -2 and 1.
    const char *n, *d, *q, *r, *nn;
  } cases[] = {
      {"-07", "02", "-03", "-01", "01"}, {"07", "-02", "-03", "01", "01"},
      {"-07", "-02", "03", "-01", "01"}, {"06", "03", "02", "0", "0"},
      {"-02", "03", "0", "-02", "01"},
  };
  UniqueBNCtx ctx(BN_CTX_new());
  for (const auto &c : cases) {
    UniqueBN n = HexBN(c.n), d = HexBN(c.d), q(BN_new()), r(BN_new());
    ASSERT_TRUE(BN_div(q.get(), r.get(), n.get(), d.get(), ctx.get()));
    EXPECT_EQ(BNHex(q.get()), c.q) << c.n << " / " << c.d;
    EXPECT_EQ(BNHex(r.get()), c.r) << c.n << " % " << c.d;
    ASSERT_TRUE(BN_nnmod(r.get(), n.get(), d.get(), ctx.get()));
    EXPECT_EQ(BNHex(r.get()), c.nn);
  }

  UniqueBN n = HexBN("-07");
  // The word form returns the remainder's magnitude, 1, where BN_div would give -1; the quotient
  // left in n keeps its sign.
  EXPECT_EQ(BN_div_word(n.get(), 2), 1u);
  EXPECT_EQ(BNHex(n.get()), "-03");
  EXPECT_EQ(BN_mod_word(HexBN("-07").get(), 2), 1u);
  // A zero divisor is reported as BN_MASK2. A real remainder is smaller than its one-word divisor,
  // so it cannot reach that value.
  EXPECT_EQ(BN_div_word(n.get(), 0), BN_MASK2);
  EXPECT_EQ(BN_mod_word(n.get(), 0), BN_MASK2);
}

TEST(BNDivTest, DivisionByZeroReportsItsReason) {
  UniqueBNCtx ctx(BN_CTX_new());
  UniqueBN q(BN_new());
  ERR_clear_error();
  // The remainder output may be null when only the quotient is wanted.
  EXPECT_FALSE(BN_div(q.get(), nullptr, Word(1).get(), Word(0).get(), ctx.get()));
  // Peeking leaves the entry in the queue, so the file name can still be read from it below.
  const uint32_t err = ERR_peek_last_error();
  EXPECT_EQ(err, 0x03000069u);
  EXPECT_EQ(kryptal_test::LastErrorFile(), "fipsmodule/bn/div.c");
  char buf[ERR_ERROR_STRING_BUF_LEN];
  ERR_error_string_n(err, buf, sizeof(buf));
  EXPECT_STREQ(buf, "error:03000069:bignum routines:OPENSSL_internal:DIV_BY_ZERO");
  ERR_clear_error();
  EXPECT_FALSE(bn_div_consttime(q.get(), nullptr, Word(1).get(), Word(0).get(), 0, ctx.get()));
  EXPECT_EQ(LastError(), 0x03000069u);
  // The constant-time division takes non-negative numerators only.
  EXPECT_FALSE(
      bn_div_consttime(q.get(), nullptr, Word(1, true).get(), Word(3).get(), 0, ctx.get()));
  EXPECT_EQ(LastError(), 0x0300006du);
}

TEST(BNDivTest, ConstantTimeDivisionKeepsWidths) {
  UniqueBNCtx ctx(BN_CTX_new());
  UniqueBN n(BN_new()), d(BN_new());
  // The numerator becomes 2^200 + 5 and the divisor 2^100 + 1, which is 101 bits long. The
  // quotient is 2^100 - 1 and the remainder 6, since (2^100 - 1)(2^100 + 1) = 2^200 - 1.
  ASSERT_TRUE(BN_set_bit(n.get(), 200));
  ASSERT_TRUE(BN_add_word(n.get(), 5));
  ASSERT_TRUE(BN_set_bit(d.get(), 100));
  ASSERT_TRUE(BN_add_word(d.get(), 1));
  UniqueBN q(BN_new()), r(BN_new()), q2(BN_new()), r2(BN_new());
  ASSERT_TRUE(bn_div_consttime(q.get(), r.get(), n.get(), d.get(), 101, ctx.get()));
  ASSERT_TRUE(BN_div(q2.get(), r2.get(), n.get(), d.get(), ctx.get()));
  // The quotient would fit in two words and the remainder in one, but the widths follow the
  // numerator and the divisor.
  EXPECT_EQ(q->width, 4);
  EXPECT_EQ(r->width, 2);
  EXPECT_EQ(BN_cmp(q.get(), q2.get()), 0);
  EXPECT_EQ(BN_cmp(r.get(), r2.get()), 0);
  // A bound on the divisor's size that it does not meet would skip past its words.
  EXPECT_DEATH(bn_div_consttime(q.get(), r.get(), n.get(), d.get(), 1000, ctx.get()), "");
  // Outputs that alias the inputs.
  ASSERT_TRUE(bn_div_consttime(n.get(), d.get(), n.get(), d.get(), 0, ctx.get()));
  // n and d now hold the quotient and the remainder, so they are compared with the results
  // computed earlier.
  EXPECT_EQ(BN_cmp(n.get(), q2.get()), 0);
  EXPECT_EQ(BN_cmp(d.get(), r2.get()), 0);
}

TEST(BNDivTest, PowersOfTwoAndSmallModuli) {
  UniqueBN r(BN_new());
  // The modulus is 4: -5 leaves -1 under truncation and 3 in the non-negative form.
  ASSERT_TRUE(BN_mod_pow2(r.get(), HexBN("-05").get(), 2));
  EXPECT_EQ(BNHex(r.get()), "-01");
  ASSERT_TRUE(BN_nnmod_pow2(r.get(), HexBN("-05").get(), 2));
  EXPECT_EQ(BNHex(r.get()), "03");
  // An exponent of 0 means modulus 1, so the result is zero and must not keep the minus sign.
  ASSERT_TRUE(BN_mod_pow2(r.get(), HexBN("-05").get(), 0));
  EXPECT_TRUE(BN_is_zero(r.get()));
  ASSERT_TRUE(BN_nnmod_pow2(r.get(), HexBN("-05").get(), 0));
  EXPECT_TRUE(BN_is_zero(r.get()));

  UniqueBN two64 = HexBN("010000000000000000");
  // 2^16 is 1 modulo 65535, and so is its fourth power, 2^64.
  EXPECT_EQ(bn_mod_u16_consttime(two64.get(), 65535), 1);
  EXPECT_EQ(bn_mod_u16_consttime(two64.get(), 1), 0);
  // A zero divisor gives 0 instead of a trap.
  EXPECT_EQ(bn_mod_u16_consttime(two64.get(), 0), 0);

  UniqueBNCtx ctx(BN_CTX_new());
  UniqueBN m = Word(5);
  // 1 - 2 wraps to 4 modulo 5, and the result takes the modulus's width of two words.
  ASSERT_TRUE(bn_mod_sub_consttime(r.get(), Word(1).get(), Word(2).get(), Words({5, 0}).get(),
                                   ctx.get()));
  EXPECT_EQ(r->width, 2);
  EXPECT_EQ(BN_get_word(r.get()), 4u);
  // The operand has two significant words against the modulus's one; it is refused rather than
  // reduced.
  EXPECT_FALSE(bn_mod_lshift_consttime(r.get(), Words({1, 1}).get(), 1, m.get(), ctx.get()));
  EXPECT_EQ(LastError(), 0x03000066u);
  // The quick forms get operands already below the modulus 5: 3 x 4 = 12 leaves 2, 3 + 4 leaves 2,
  // 3 - 4 wraps to 4 and 3 x 2 leaves 1.
  ASSERT_TRUE(BN_mod_lshift_quick(r.get(), Word(3).get(), 2, m.get()));
  EXPECT_EQ(BN_get_word(r.get()), 2u);
  ASSERT_TRUE(BN_mod_add_quick(r.get(), Word(3).get(), Word(4).get(), m.get()));
  EXPECT_EQ(BN_get_word(r.get()), 2u);
  ASSERT_TRUE(BN_mod_sub_quick(r.get(), Word(3).get(), Word(4).get(), m.get()));
  EXPECT_EQ(BN_get_word(r.get()), 4u);
  ASSERT_TRUE(BN_mod_lshift1_quick(r.get(), Word(3).get(), m.get()));
  EXPECT_EQ(BN_get_word(r.get()), 1u);
}

TEST(BNDivTest, ReduceOnce) {
  struct Case {
    // The input is carry x 2^64 + a, and m is subtracted at most once. The returned mask is 0 when
    // the subtraction was used and all ones when a was kept; a equal to m is subtracted and gives
    // 0.
    BN_ULONG a, carry, m, want, mask;
  } cases[] = {
      {7, 0, 5, 2, 0},
      {3, 0, 5, 3, BN_MASK2},
      {5, 0, 5, 0, 0},
      {1, 1, BN_MASK2, 2, 0},  // 2^64 + 1 mod 2^64 - 1
  };
  for (const auto &c : cases) {
    BN_ULONG r, tmp, in_place = c.a;
    EXPECT_EQ(bn_reduce_once(&r, &c.a, c.carry, &c.m, 1), c.mask);
    EXPECT_EQ(r, c.want);
    EXPECT_EQ(bn_reduce_once_in_place(&in_place, c.carry, &c.m, &tmp, 1), c.mask);
    EXPECT_EQ(in_place, c.want);
  }
}

TEST(BNShiftTest, BitsAndShifts) {
  UniqueBN a = HexBN("-05");
  // Bit positions below zero or beyond the width read as 0 without an error.
  EXPECT_EQ(BN_is_bit_set(a.get(), -1), 0);
  EXPECT_EQ(BN_is_bit_set(a.get(), 64), 0);
  // The bits are those of the magnitude: 5 is 101 in binary, whatever the sign.
  EXPECT_EQ(BN_is_bit_set(a.get(), 0), 1);
  EXPECT_EQ(BN_is_bit_set(a.get(), 1), 0);
  EXPECT_EQ(BN_is_bit_set(a.get(), 2), 1);

  UniqueBN two64 = HexBN("010000000000000000");
  // Clearing the only set bit leaves zero, and the width drops from 2 to 0.
  ASSERT_TRUE(BN_clear_bit(two64.get(), 64));
  EXPECT_EQ(two64->width, 0);
  // Clearing a bit beyond the record's words is reported as a failure.
  EXPECT_FALSE(BN_clear_bit(a.get(), 100));

  UniqueBN m = Word(5);
  ASSERT_TRUE(BN_mask_bits(m.get(), 0));
  EXPECT_EQ(m->width, 0);
  m = HexBN("010000000000000007");
  ASSERT_TRUE(BN_mask_bits(m.get(), 64));
  EXPECT_EQ(m->width, 1);
  EXPECT_EQ(BN_get_word(m.get()), 7u);
  m = HexBN("-0D");
  // 13 is 1101 in binary; its low three bits are 101, and the sign is kept.
  ASSERT_TRUE(BN_mask_bits(m.get(), 3));
  EXPECT_EQ(BNHex(m.get()), "-05");
  EXPECT_FALSE(BN_mask_bits(m.get(), -1));

  UniqueBN r(BN_new());
  // A right shift works on the magnitude, so it truncates toward zero: -5 becomes -2 and not -3.
  ASSERT_TRUE(BN_rshift(r.get(), HexBN("-05").get(), 1));
  EXPECT_EQ(BNHex(r.get()), "-02");
  // The last bit is shifted out, and the zero that remains must lose its sign.
  ASSERT_TRUE(BN_rshift(r.get(), HexBN("-01").get(), 1));
  EXPECT_FALSE(BN_is_negative(r.get()));
  ASSERT_TRUE(BN_rshift1(r.get(), HexBN("-01").get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_FALSE(BN_is_negative(r.get()));
  // The bit moves from the second word to the top of the first, so the result needs one word only.
  ASSERT_TRUE(BN_rshift1(r.get(), HexBN("010000000000000000").get()));
  EXPECT_EQ(r->width, 1);
  EXPECT_EQ(BN_get_word(r.get()), BN_ULONG{1} << 63);

  EXPECT_FALSE(BN_lshift(r.get(), a.get(), -1));
  EXPECT_EQ(LastError(), 0x0300006du);
  EXPECT_FALSE(BN_rshift(r.get(), a.get(), -1));
  EXPECT_EQ(LastError(), 0x0300006du);

  BN_ULONG w[2] = {1, 2};
  // Shifting two words by their full 128 bits, in place, must clear them without reading past the
  // end.
  bn_rshift_words(w, w, 128, 2);
  EXPECT_EQ(w[0], 0u);
  EXPECT_EQ(w[1], 0u);

  UniqueBNCtx ctx(BN_CTX_new());
  ASSERT_TRUE(bn_rshift_secret_shift(r.get(), Word(9).get(), 0, ctx.get()));
  EXPECT_EQ(BN_get_word(r.get()), 9u);
  // A count equal to the full width gives zero, but the record stays one word wide.
  ASSERT_TRUE(bn_rshift_secret_shift(r.get(), Word(9).get(), 64, ctx.get()));
  EXPECT_EQ(r->width, 1);
  EXPECT_TRUE(BN_is_zero(r.get()));
  // The value is 2^127, and shifting it by 65 gives 2^62. Both the input and the result are the
  // same record, and its width of 2 is kept.
  UniqueBN big = Words({0, BN_ULONG{1} << 63});
  ASSERT_TRUE(bn_rshift_secret_shift(big.get(), big.get(), 65, ctx.get()));
  EXPECT_EQ(big->width, 2);
  EXPECT_EQ(BNHex(big.get()), "4000000000000000");
}

TEST(BNMulTest, WidthsSignsAndAliasing) {
  UniqueBNCtx ctx(BN_CTX_new());
  UniqueBN a = Words({3, 0, 0}), b = Words({5, 0, 0, 0, 0}), r(BN_new());
  ASSERT_TRUE(bn_mul_impl(r.get(), a.get(), b.get(), ctx.get()));
  // The untrimmed product has 3 + 5 words, while BN_mul reduces the same 15 to one word.
  EXPECT_EQ(r->width, 8);
  ASSERT_TRUE(BN_mul(r.get(), a.get(), b.get(), ctx.get()));
  EXPECT_EQ(r->width, 1);
  EXPECT_EQ(BN_get_word(r.get()), 15u);

  ASSERT_TRUE(BN_mul(r.get(), HexBN("-03").get(), Word(0).get(), ctx.get()));
  EXPECT_FALSE(BN_is_negative(r.get()));
  ASSERT_TRUE(BN_mul(r.get(), HexBN("-03").get(), HexBN("-04").get(), ctx.get()));
  EXPECT_EQ(BNHex(r.get()), "0C");

  UniqueBN x = HexBN("-0123456789ABCDEF0123456789");
  UniqueBN sq(BN_new());
  // The square is computed first, because the product below overwrites its own two factors.
  ASSERT_TRUE(BN_sqr(sq.get(), x.get(), ctx.get()));
  ASSERT_TRUE(BN_mul(x.get(), x.get(), x.get(), ctx.get()));
  EXPECT_EQ(BN_cmp(x.get(), sq.get()), 0);

  EXPECT_FALSE(bn_mul_consttime(r.get(), HexBN("-03").get(), Word(2).get(), ctx.get()));
  EXPECT_EQ(LastError(), 0x0300006du);

  // -12 modulo 5 is 3. A negative modulus gives the same result, since only its magnitude counts.
  ASSERT_TRUE(BN_mod_mul(r.get(), HexBN("-03").get(), Word(4).get(), Word(5).get(), ctx.get()));
  EXPECT_EQ(BNHex(r.get()), "03");
  ASSERT_TRUE(
      BN_mod_mul(r.get(), HexBN("-03").get(), Word(4).get(), HexBN("-05").get(), ctx.get()));
  EXPECT_EQ(BNHex(r.get()), "03");
}

TEST(BNMulTest, SmallArraysCheckTheirSizes) {
  BN_ULONG a[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, r[20];
  // The output size is right for ten words, so it is the operand length that is refused; nine
  // words pass below.
  EXPECT_DEATH(bn_sqr_small(r, 20, a, 10), "");
  // The output must have exactly twice the operand's words: 17 is not 18, nor is 5 equal to 3 + 3
  // in the product after it.
  EXPECT_DEATH(bn_sqr_small(r, 17, a, 9), "");
  EXPECT_DEATH(bn_mul_small(r, 5, a, 3, a, 3), "");
  bn_sqr_small(r, 18, a, 9);
  BN_ULONG m[18];
  bn_mul_small(m, 18, a, 9, a, 9);
  EXPECT_EQ(memcmp(r, m, sizeof(m)), 0);
}

TEST(BNMulTest, ReciprocalMatchesModularProduct) {
  UniqueBNCtx ctx(BN_CTX_new());
  std::mt19937_64 rng(7);
  UniqueBN n = kryptal_test::RandomBN(rng, 16, false);
  // Setting bit 999 and then cutting to 1000 bits fixes the modulus's length at exactly 1000 of
  // the 1024 random bits.
  ASSERT_TRUE(BN_set_bit(n.get(), 999));
  ASSERT_TRUE(BN_mask_bits(n.get(), 1000));
  UniqueBN x = kryptal_test::RandomBN(rng, 16, false);
  // x gets exactly 999 bits and is therefore below the modulus, while y has as many bits as the
  // modulus and may exceed it.
  ASSERT_TRUE(BN_mask_bits(x.get(), 999));
  ASSERT_TRUE(BN_set_bit(x.get(), 998));
  UniqueBN y = kryptal_test::RandomBN(rng, 16, false);
  ASSERT_TRUE(BN_mask_bits(y.get(), 1000));
  ASSERT_TRUE(BN_set_bit(y.get(), 999));
  ASSERT_EQ(BN_num_bits(n.get()), 1000u);

  BN_RECP_CTX recp;
  // The context is a local variable, so its numbers are initialised by hand here and released by
  // hand at the end.
  BN_init(&recp.N);
  BN_init(&recp.Nr);
  recp.num_bits = 0;
  recp.shift = 0;
  ASSERT_TRUE(BN_RECP_CTX_set(&recp, n.get()));
  UniqueBN r(BN_new()), want(BN_new());
  ASSERT_TRUE(BN_mod_mul_reciprocal(r.get(), x.get(), y.get(), &recp, ctx.get()));
  ASSERT_TRUE(BN_mod_mul(want.get(), x.get(), y.get(), n.get(), ctx.get()));
  EXPECT_EQ(BN_cmp(r.get(), want.get()), 0);
  // The shift is twice the modulus's 1000 bits, which covers the product of x and y as well.
  EXPECT_EQ(recp.shift, 2000);

  // The same sizes again reuse the reciprocal.
  UniqueBN nr(BN_dup(&recp.Nr));
  ASSERT_TRUE(BN_mod_mul_reciprocal(r.get(), y.get(), y.get(), &recp, ctx.get()));
  ASSERT_TRUE(BN_mod_mul(want.get(), y.get(), y.get(), n.get(), ctx.get()));
  EXPECT_EQ(BN_cmp(r.get(), want.get()), 0);
  EXPECT_EQ(recp.shift, 2000);
  // The square of y has at most 2000 bits, so the shift still holds and the stored reciprocal must
  // be unchanged.
  EXPECT_EQ(BN_cmp(nr.get(), &recp.Nr), 0);

  // A value below N is returned as it is; a negative one keeps its sign.
  ASSERT_TRUE(BN_mod_mul_reciprocal(r.get(), Word(3, true).get(), nullptr, &recp, ctx.get()));
  // With a null second factor there is no product, and the first value alone is reduced.
  EXPECT_EQ(BNHex(r.get()), "-03");
  BN_free(&recp.N);
  BN_free(&recp.Nr);
}

TEST(BNTextTest, HexDecimalAndPrinting) {
  struct Case {
    // The hexadecimal form has whole bytes, the printed one drops a leading zero digit, and the
    // decimal one is exact. The last row is 10^19, whose nineteen trailing zeros must all be
    // written.
    const char *hex, *print, *dec;
  } cases[] = {
      {"01", "1", "1"},
      {"-0100", "-100", "-256"},
      {"0", "0", "0"},
      {"8AC7230489E80000", "8AC7230489E80000", "10000000000000000000"},
  };
  for (const auto &c : cases) {
    UniqueBN v = HexBN(c.hex);
    EXPECT_EQ(BNHex(v.get()), c.hex);
    char *dec = BN_bn2dec(v.get());
    EXPECT_STREQ(dec, c.dec);
    OPENSSL_free(dec);

    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(BN_print_fp(f, v.get()));
    EXPECT_EQ(kryptal_test::ReadAllAndClose(f), c.print);
  }
}

TEST(BNTextTest, ParsersCountWhatTheyConsume) {
  BIGNUM *bn = nullptr;
  // Parsing stops at the first character that is not a digit, and the return value counts what was
  // used, including a minus sign in the next call.
  EXPECT_EQ(BN_hex2bn(&bn, "1fz"), 2);
  EXPECT_EQ(BN_get_word(bn), 31u);
  EXPECT_EQ(BN_hex2bn(&bn, "-0"), 2);
  EXPECT_TRUE(BN_is_zero(bn));
  EXPECT_FALSE(BN_is_negative(bn));
  // Empties the queue so that the check below sees only what the empty string causes, which is no
  // error; a lone minus does queue one.
  ERR_clear_error();
  EXPECT_EQ(BN_hex2bn(&bn, ""), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(BN_hex2bn(&bn, "-"), 0);
  EXPECT_EQ(kryptal_test::LastErrorFile(), "bn_extra/convert.c");
  EXPECT_EQ(LastError(), 0x03000077u);
  // With no output pointer the digits are only counted.
  EXPECT_EQ(BN_hex2bn(nullptr, "abc"), 3);
  // Sixteen hexadecimal digits fill a word, so the seventeenth needs a second one.
  EXPECT_EQ(BN_hex2bn(&bn, "10000000000000000"), 17);
  EXPECT_EQ(bn->width, 2);
  EXPECT_EQ(BN_dec2bn(&bn, "18446744073709551616"), 20);
  EXPECT_EQ(BNHex(bn), "010000000000000000");
  EXPECT_EQ(bn->width, 2);
  EXPECT_EQ(BN_dec2bn(&bn, "-000"), 4);
  EXPECT_FALSE(BN_is_negative(bn));

  EXPECT_TRUE(BN_asc2bn(&bn, "-0x1F"));
  EXPECT_EQ(BNHex(bn), "-1F");
  EXPECT_TRUE(BN_asc2bn(&bn, "0X10"));
  EXPECT_EQ(BNHex(bn), "10");
  // Without a prefix the text is decimal: -12 is -0C.
  EXPECT_TRUE(BN_asc2bn(&bn, "-12"));
  EXPECT_EQ(BNHex(bn), "-0C");
  EXPECT_FALSE(BN_asc2bn(&bn, "0x"));
  ERR_clear_error();
  BN_free(bn);
}

std::string Der(const BIGNUM *bn) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  if (!BN_marshal_asn1(&cbb, bn)) {
    // CBB_finish is not reached on this path, so the builder has to release its buffer here. The
    // error stays queued for the caller to check.
    CBB_cleanup(&cbb);
    return "fail";
  }
  uint8_t *data;
  size_t len;
  EXPECT_TRUE(CBB_finish(&cbb, &data, &len));
  std::string out = kryptal_test::Hex(data, len);
  OPENSSL_free(data);
  return out;
}

TEST(BNDerTest, MinimalIntegers) {
  EXPECT_EQ(Der(Word(0).get()), "020100");
  EXPECT_EQ(Der(Word(127).get()), "02017f");
  // 128 has its top bit set, so a zero byte goes in front to keep it positive; 256 starts with 01
  // and needs none.
  EXPECT_EQ(Der(Word(128).get()), "02020080");
  EXPECT_EQ(Der(Word(256).get()), "02020100");
  EXPECT_EQ(Der(Word(1, true).get()), "fail");
  EXPECT_EQ(LastError(), 0x0300006du);

  // An err of 0 marks an accepted encoding. The refused ones are a needless zero byte, empty
  // contents, a negative number, the wrong tag, and a long-form length where the short form fits.
  struct Case {
    const char *der;
    uint32_t err;
    const char *value;
  } cases[] = {
      {"02020080", 0, "80"},      {"020100", 0, "0"},
      {"0202007f", 0x03000075, ""}, {"0200", 0x03000075, ""},
      {"020180", 0x0300006d, ""},  {"0301ff", 0x03000075, ""},
      {"028100", 0x03000075, ""},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> der = kryptal_test::FromHex(c.der);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    UniqueBN bn(BN_new());
    const int ok = BN_parse_asn1_unsigned(&cbs, bn.get());
    if (c.err == 0) {
      ASSERT_TRUE(ok) << c.der;
      EXPECT_EQ(BNHex(bn.get()), c.value);
      EXPECT_EQ(CBS_len(&cbs), 0u);
    } else {
      EXPECT_FALSE(ok) << c.der;
      EXPECT_EQ(kryptal_test::LastErrorFile(), "bn_extra/bn_asn1.c");
      EXPECT_EQ(LastError(), c.err) << c.der;
    }
  }

  // A builder with a fixed buffer too small for the encoding.
  uint8_t small[2];
  CBB cbb;
  // The encoding of 128 takes four bytes, 02 02 00 80, and the buffer has two.
  CBB_init_fixed(&cbb, small, sizeof(small));
  EXPECT_FALSE(BN_marshal_asn1(&cbb, Word(128).get()));
  EXPECT_EQ(LastError(), 0x03000076u);
  CBB_cleanup(&cbb);
}

TEST(BNMpiTest, SignBitAndLengths) {
  struct Case {
    // An MPI is a four-byte big-endian length followed by the magnitude, whose top bit holds the
    // sign. 0x80 already uses that bit, so it gets an extra byte: 0080, or 8080 when negative.
    const char *hex, *mpi;
  } cases[] = {
      {"0", "00000000"},
      {"80", "000000020080"},
      {"-80", "000000028080"},
      {"-01", "0000000181"},
  };
  for (const auto &c : cases) {
    UniqueBN v = HexBN(c.hex);
    const size_t len = BN_bn2mpi(v.get(), nullptr);
    std::vector<uint8_t> out(len);
    EXPECT_EQ(BN_bn2mpi(v.get(), out.data()), len);
    EXPECT_EQ(kryptal_test::Hex(out), c.mpi);
    UniqueBN back(BN_mpi2bn(out.data(), out.size(), nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(BN_cmp(back.get(), v.get()), 0) << c.hex;
  }
  // One byte with only the sign bit set is a negative zero, which must be read as plain zero.
  std::vector<uint8_t> neg_zero = kryptal_test::FromHex("0000000180");
  UniqueBN z(BN_mpi2bn(neg_zero.data(), neg_zero.size(), nullptr));
  ASSERT_TRUE(z);
  EXPECT_TRUE(BN_is_zero(z.get()));
  EXPECT_FALSE(BN_is_negative(z.get()));

  // The header announces five bytes and four follow; the second call passes fewer bytes than the
  // header itself needs.
  std::vector<uint8_t> bad = kryptal_test::FromHex("0000000501020304");
  EXPECT_EQ(BN_mpi2bn(bad.data(), bad.size(), nullptr), nullptr);
  EXPECT_EQ(LastError(), 0x03000075u);
  EXPECT_EQ(BN_mpi2bn(bad.data(), 3, nullptr), nullptr);
  EXPECT_EQ(LastError(), 0x03000075u);
}

// ERR_print_errors writes what ERR_print_errors_fp writes, oldest first, and empties the
// queue.
TEST(BNSupportTest, ErrorsPrintToAStream) {
  // Printing empties the queue, so it is filled again with identical entries for the second
  // output. The detail text attaches to the newer error.
  auto fill = [] {
    ERR_clear_error();
    ERR_put_error(ERR_LIB_BN, 0, BN_R_DIV_BY_ZERO, "a.c", 1);
    ERR_put_error(ERR_LIB_BN, 0, BN_R_NEGATIVE_NUMBER, "b.c", 2);
    ERR_add_error_data(1, "detail");
  };
  fill();
  FILE *f1 = tmpfile();
  ERR_print_errors_fp(f1);
  const std::string want = kryptal_test::ReadAllAndClose(f1);
  fill();
  FILE *f2 = tmpfile();
  BIO *bio = BIO_new_fp(f2, BIO_NOCLOSE);
  ASSERT_NE(bio, nullptr);
  ERR_print_errors(bio);
  BIO_free(bio);
  EXPECT_EQ(ERR_peek_error(), 0u);
  const std::string got = kryptal_test::ReadAllAndClose(f2);
  EXPECT_EQ(got, want);
  EXPECT_LT(got.find("DIV_BY_ZERO"), got.find("NEGATIVE_NUMBER"));
  EXPECT_NE(got.find(":detail\n"), std::string::npos);
}

// A stream that takes nothing stops the printing after the first line and says why.
TEST(BNSupportTest, PrintingStopsAtAFailedWrite) {
  ERR_clear_error();
  ERR_put_error(ERR_LIB_BN, 0, BN_R_DIV_BY_ZERO, "a.c", 1);
  ERR_put_error(ERR_LIB_BN, 0, BN_R_NEGATIVE_NUMBER, "b.c", 2);
  // Opened for reading only, so a write to it fails.
  FILE *read_only = fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  // BIO_CLOSE gives the stream to the BIO, and BIO_free closes it.
  BIO *bio = BIO_new_fp(read_only, BIO_CLOSE);
  ASSERT_NE(bio, nullptr);
  ERR_print_errors(bio);
  BIO_free(bio);
  EXPECT_EQ(ERR_get_error(), 0x0300006du);  // the second, never printed
  EXPECT_EQ(ERR_get_error(), 0x0c00006bu);  // the failed write
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST(BNSupportTest, BufferPoolTakesByteStrings) {
  CRYPTO_BUFFER_POOL *pool = CRYPTO_BUFFER_POOL_new();
  const uint8_t bytes[] = {1, 2, 3, 4};
  CRYPTO_BUFFER *first = CRYPTO_BUFFER_new(bytes, sizeof(bytes), pool);
  CBS cbs;
  CBS_init(&cbs, bytes, sizeof(bytes));
  // The pool already holds the same bytes, so this returns the existing buffer with one more
  // reference; each of the two needs its own free.
  CRYPTO_BUFFER *second = CRYPTO_BUFFER_new_from_CBS(&cbs, pool);
  EXPECT_EQ(first, second);
  CBS back;
  CRYPTO_BUFFER_init_CBS(second, &back);
  EXPECT_TRUE(CBS_mem_equal(&back, bytes, sizeof(bytes)));
  CRYPTO_BUFFER_free(second);
  CRYPTO_BUFFER_init_CBS(first, &back);  // still held by the first reference
  EXPECT_EQ(CBS_len(&back), sizeof(bytes));
  CRYPTO_BUFFER_free(first);
  // The pool is freed last, after the buffers that belong to it.
  CRYPTO_BUFFER_POOL_free(pool);
}

}  // namespace

namespace {

// The constant-time routines under valgrind, on secrets marked undefined; the program was
// built without sanitizers, which valgrind cannot run.
TEST(BNConstantTimeTest, SecretsNeverSteerBranchesOrAddresses) {
  KRYPTAL_SKIP_WITHOUT_CT_CHECK(BN_CT_CHECK);
  int status = 0;
  // With this option valgrind exits with 1 if it reported an error; otherwise the checker's own
  // status comes through.
  const std::string valgrind = "valgrind -q --error-exitcode=1 ";
  std::string out = kryptal_test::RunCommand(valgrind + "'" BN_CT_CHECK "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CONSTTIME OK"), std::string::npos) << out;

  // The control does branch on its secret, and valgrind must say so.
  out = kryptal_test::RunCommand(valgrind + "'" BN_CT_CHECK "' control 2>&1", &status);
  // WIFEXITED rules out an end by a signal, and 1 is the error status given to valgrind above.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  // valgrind's own wording confirms that the status comes from a use of undefined data and not
  // from some other failure.
  EXPECT_NE(out.find("uninitialised"), std::string::npos) << out;
}

}  // namespace

}  // namespace bn_test
