// Big-number arithmetic and conversions against python3's integers, gmpy2's truncating
// division and the openssl command, each run as a separate process over a file of cases.

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "bn_test_util.h"
#include "fipsmodule/bn/internal.h"
#include "test_util.h"
#include "../../support/TestHelpers.h"

using kryptal_test::UniqueBN;
using kryptal_test::UniqueBNCtx;

namespace {

// Checks each line "op operands... results..." of the case file; numbers are signed hex.
const std::string kOracleText = TEST_SCRIPT("bn_oracle.py");
// Points into the buffer of kOracleText, so that string has to be defined first: objects at
// namespace scope in one file are initialised in the order of their definitions.
const char *const kOracle = kOracleText.c_str();

// Case lines carry big numbers in this form, while single words are written with std::hex and
// shift counts in decimal, so a new kind of line has to keep each field in the base its operation
// uses.
std::string Py(const BIGNUM *bn) { return kryptal_test::WordsHex(bn); }

// Queues case lines in out_ and runs python once over all of them in Check, so thousands of cases
// cost one interpreter start. A wrong result therefore shows up at Check and not at the line that
// computed it.
class Cases {
 public:
  // The fixed seed makes each run draw the same operands. Inserting or removing a draw shifts the
  // operands of the cases after it.
  Cases() : rng_(0x5eed) {}

  // Returned by reference so that draws made by a test advance the same stream Operand uses; a
  // copy would repeat its numbers.
  std::mt19937_64 &rng() { return rng_; }

  // A random signed operand: 0-80 words, sometimes with zero top words, or one of the values
  // at a word boundary.
  UniqueBN Operand(int max_words = 80) {
    // Four of the sixteen outcomes, 0 to 3, take a fixed value: plus or minus 2^64-1, the largest
    // one-word magnitude, or plus or minus 2^64, the smallest that needs two words. These ignore
    // max_words.
    const unsigned pick = rng_() % 16;
    if (pick < 4) {
      static const char *kSpecial[] = {"FFFFFFFFFFFFFFFF", "-FFFFFFFFFFFFFFFF",
                                       "010000000000000000", "-010000000000000000"};
      return kryptal_test::HexBN(kSpecial[pick]);
    }
    // The + 1 makes max_words itself reachable, and width 0 gives a zero operand.
    const int width = static_cast<int>(rng_() % static_cast<unsigned>(max_words + 1));
    const int zero_top = static_cast<int>(rng_() % 3);
    return kryptal_test::RandomBN(rng_, width, true, zero_top);
  }

  // Draws again until the value is nonzero. The test is on the value and not the width, because a
  // record may have words that are all zero. Divisors and moduli come from here, since division by
  // zero fails.
  UniqueBN NonZero(int max_words = 80) {
    for (;;) {
      UniqueBN v = Operand(max_words);
      if (!BN_is_zero(v.get())) {
        return v;
      }
    }
  }

  void Add(const std::string &line) { out_ << line << "\n"; }

  // Runs the oracle over every case added so far.
  void Check(const std::string &name) {
    // The name becomes part of a path that is put between single quotes in a shell command below,
    // so it must not contain a quote.
    auto dir = kryptal_test::TempDir("bn_oracle_" + name);
    const auto cases = dir / "cases.txt";
    const auto script = dir / "oracle.py";
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before python opens it.
    std::ofstream(cases) << out_.str();
    std::ofstream(script) << kOracle;
    int status = 0;
    // Standard error is folded into the output so that a python traceback appears in the failure
    // message.
    const std::string output = kryptal_test::RunCommand(
        "/usr/bin/python3 '" + script.string() + "' '" + cases.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    // The marker is required besides the exit status, because a script that ended early without an
    // error would also return 0.
    EXPECT_NE(output.find("CHECKED"), std::string::npos) << output;
  }

 private:
  std::mt19937_64 rng_;
  std::ostringstream out_;
};

TEST(BNOracleTest, AdditionSubtractionAndWordForms) {
  Cases c;
  // One result record serves all the operations, so each call also has to replace the width and
  // sign left by the one before.
  UniqueBN r(BN_new());
  for (int i = 0; i < 600; i++) {
    UniqueBN a = c.Operand(), b = c.Operand();
    ASSERT_TRUE(BN_add(r.get(), a.get(), b.get()));
    c.Add("add " + Py(a.get()) + " " + Py(b.get()) + " " + Py(r.get()));
    ASSERT_TRUE(BN_sub(r.get(), a.get(), b.get()));
    c.Add("sub " + Py(a.get()) + " " + Py(b.get()) + " " + Py(r.get()));
    // BN_usub subtracts magnitudes and needs the larger one first. BN_ucmp ignores the signs, so
    // -9 counts as larger than 5.
    const bool a_larger = BN_ucmp(a.get(), b.get()) >= 0;
    const BIGNUM *big = a_larger ? a.get() : b.get();
    const BIGNUM *small = a_larger ? b.get() : a.get();
    ASSERT_TRUE(BN_usub(r.get(), big, small));
    c.Add("usub " + Py(big) + " " + Py(small) + " " + Py(r.get()));

    // In place, as r = a.
    UniqueBN in_place(BN_dup(a.get()));
    ASSERT_TRUE(BN_add(in_place.get(), in_place.get(), b.get()));
    // The line names a as the operand, because in_place has already been overwritten with the sum.
    c.Add("add " + Py(a.get()) + " " + Py(b.get()) + " " + Py(in_place.get()));

    // Every third round uses the all-ones word. The others shift a random word right by 0 to 63
    // bits, so that small words occur too: a shift by 60 leaves a value from 0 to 15.
    const BN_ULONG w = (i % 3 == 0) ? BN_MASK2 : c.rng()() >> (c.rng()() % 64);
    UniqueBN x(BN_dup(a.get()));
    std::ostringstream wh;
    wh << std::hex << w;
    ASSERT_TRUE(BN_add_word(x.get(), w));
    c.Add("add_word " + Py(a.get()) + " " + wh.str() + " " + Py(x.get()));
    // The word forms work in place, so x is set back to a before each of them.
    ASSERT_TRUE(BN_copy(x.get(), a.get()));
    ASSERT_TRUE(BN_sub_word(x.get(), w));
    c.Add("sub_word " + Py(a.get()) + " " + wh.str() + " " + Py(x.get()));
    ASSERT_TRUE(BN_copy(x.get(), a.get()));
    ASSERT_TRUE(BN_mul_word(x.get(), w));
    c.Add("mul_word " + Py(a.get()) + " " + wh.str() + " " + Py(x.get()));
    // A shifted word can be zero, and the division forms then return an error value instead of a
    // remainder, which python could not confirm.
    if (w != 0) {
      std::ostringstream rem;
      rem << std::hex << BN_mod_word(a.get(), w);
      c.Add("mod_word " + Py(a.get()) + " " + wh.str() + " " + rem.str());
      ASSERT_TRUE(BN_copy(x.get(), a.get()));
      std::ostringstream rem2;
      // The call leaves the quotient in x and returns the remainder, so it has to finish before x
      // is written into the line.
      rem2 << std::hex << BN_div_word(x.get(), w);
      c.Add("div_word " + Py(a.get()) + " " + wh.str() + " " + Py(x.get()) + " " + rem2.str());
    }
  }
  c.Check("add");
}

TEST(BNOracleTest, ShiftsAndMasks) {
  Cases c;
  UniqueBN r(BN_new());
  for (int i = 0; i < 500; i++) {
    UniqueBN a = c.Operand();
    // Counts from 0 to 699 cover shifts within a word and across up to ten whole words, and often
    // exceed the length of a short operand, where a right shift must give zero.
    const int n = static_cast<int>(c.rng()() % 700);
    const std::string ns = std::to_string(n);
    ASSERT_TRUE(BN_lshift(r.get(), a.get(), n));
    c.Add("lshift " + Py(a.get()) + " " + ns + " " + Py(r.get()));
    ASSERT_TRUE(BN_rshift(r.get(), a.get(), n));
    c.Add("rshift " + Py(a.get()) + " " + ns + " " + Py(r.get()));
    ASSERT_TRUE(BN_lshift1(r.get(), a.get()));
    c.Add("lshift1 " + Py(a.get()) + " " + Py(r.get()));
    ASSERT_TRUE(BN_rshift1(r.get(), a.get()));
    c.Add("rshift1 " + Py(a.get()) + " " + Py(r.get()));
    // The two reductions differ only for negative values: for -5 and n = 2 this one gives -1 and
    // BN_nnmod_pow2 gives 3.
    ASSERT_TRUE(BN_mod_pow2(r.get(), a.get(), static_cast<size_t>(n)));
    c.Add("mod_pow2 " + Py(a.get()) + " " + ns + " " + Py(r.get()));
    ASSERT_TRUE(BN_nnmod_pow2(r.get(), a.get(), static_cast<size_t>(n)));
    c.Add("nnmod_pow2 " + Py(a.get()) + " " + ns + " " + Py(r.get()));
    // BN_mask_bits changes its argument, so it gets a copy and a stays available for the line.
    UniqueBN m(BN_dup(a.get()));
    ASSERT_TRUE(BN_mask_bits(m.get(), n));
    c.Add("mask_bits " + Py(a.get()) + " " + ns + " " + Py(m.get()));
    // In place.
    UniqueBN s(BN_dup(a.get()));
    ASSERT_TRUE(BN_lshift(s.get(), s.get(), n));
    c.Add("lshift " + Py(a.get()) + " " + ns + " " + Py(s.get()));
    ASSERT_TRUE(BN_copy(s.get(), a.get()));
    ASSERT_TRUE(BN_rshift(s.get(), s.get(), n));
    c.Add("rshift " + Py(a.get()) + " " + ns + " " + Py(s.get()));
  }

  // A secret shift count: every n below 64 x width, width kept.
  UniqueBNCtx ctx(BN_CTX_new());
  for (int width = 1; width <= 5; width++) {
    UniqueBN a = kryptal_test::RandomBN(c.rng(), width, false);
    // Together the five widths give 64 + 128 + 192 + 256 + 320 = 960 shifts.
    for (int n = 0; n < 64 * width; n++) {
      ASSERT_TRUE(bn_rshift_secret_shift(r.get(), a.get(), static_cast<unsigned>(n), ctx.get()));
      // A result trimmed to its value would reveal through its width how many top words became
      // zero.
      EXPECT_EQ(r->width, width);
      c.Add("secret_rshift " + Py(a.get()) + " " + std::to_string(n) + " " + Py(r.get()));
    }
  }
  c.Check("shift");
}

TEST(BNOracleTest, DivisionAndModularForms) {
  Cases c;
  UniqueBNCtx ctx(BN_CTX_new());
  UniqueBN q(BN_new()), r(BN_new());
  for (int i = 0; i < 500; i++) {
    // The modulus has at most 40 words while a and b go up to 80, so the reductions below often
    // have much to remove.
    UniqueBN a = c.Operand(), b = c.Operand(), m = c.NonZero(40);
    UniqueBN d = c.NonZero();
    // The quotient is truncated toward zero and the remainder takes the numerator's sign: -7
    // divided by 2 gives -3 and -1, where BN_nnmod gives 1.
    ASSERT_TRUE(BN_div(q.get(), r.get(), a.get(), d.get(), ctx.get()));
    c.Add("div " + Py(a.get()) + " " + Py(d.get()) + " " + Py(q.get()) + " " + Py(r.get()));
    // Quotient into the numerator, remainder into the divisor.
    UniqueBN qa(BN_dup(a.get())), rd(BN_dup(d.get()));
    // Both outputs overwrite inputs of the same call, so the expected line is built from the
    // untouched a and d.
    ASSERT_TRUE(BN_div(qa.get(), rd.get(), qa.get(), rd.get(), ctx.get()));
    c.Add("div " + Py(a.get()) + " " + Py(d.get()) + " " + Py(qa.get()) + " " + Py(rd.get()));

    ASSERT_TRUE(BN_nnmod(r.get(), a.get(), m.get(), ctx.get()));
    c.Add("nnmod " + Py(a.get()) + " " + Py(m.get()) + " " + Py(r.get()));
    ASSERT_TRUE(BN_mod_add(r.get(), a.get(), b.get(), m.get(), ctx.get()));
    c.Add("mod_add " + Py(a.get()) + " " + Py(b.get()) + " " + Py(m.get()) + " " + Py(r.get()));
    ASSERT_TRUE(BN_mod_sub(r.get(), a.get(), b.get(), m.get(), ctx.get()));
    c.Add("mod_sub " + Py(a.get()) + " " + Py(b.get()) + " " + Py(m.get()) + " " + Py(r.get()));
    ASSERT_TRUE(BN_mod_mul(r.get(), a.get(), b.get(), m.get(), ctx.get()));
    c.Add("mod_mul " + Py(a.get()) + " " + Py(b.get()) + " " + Py(m.get()) + " " + Py(r.get()));
    // The same record is passed as both factors, and BN_mod_sqr below has to agree with it.
    ASSERT_TRUE(BN_mod_mul(r.get(), a.get(), a.get(), m.get(), ctx.get()));
    c.Add("mod_mul " + Py(a.get()) + " " + Py(a.get()) + " " + Py(m.get()) + " " + Py(r.get()));
    ASSERT_TRUE(BN_mod_sqr(r.get(), a.get(), m.get(), ctx.get()));
    c.Add("mod_sqr " + Py(a.get()) + " " + Py(m.get()) + " " + Py(r.get()));
    const int n = static_cast<int>(c.rng()() % 200);
    ASSERT_TRUE(BN_mod_lshift(r.get(), a.get(), n, m.get(), ctx.get()));
    c.Add("mod_lshift " + Py(a.get()) + " " + std::to_string(n) + " " + Py(m.get()) + " " +
          Py(r.get()));

    // The constant-time division of non-negative values keeps the input widths.
    BN_set_negative(a.get(), 0);
    BN_set_negative(d.get(), 0);
    // The last input is a lower bound on the divisor's bit length. Odd rounds give the exact
    // length, the tightest bound allowed, and even rounds give 0, which promises nothing.
    const unsigned min_bits = (i % 2) ? BN_num_bits(d.get()) : 0;
    ASSERT_TRUE(bn_div_consttime(q.get(), r.get(), a.get(), d.get(), min_bits, ctx.get()));
    // The quotient keeps the numerator's width and the remainder the divisor's, even when their
    // top words are zero.
    EXPECT_EQ(q->width, a->width);
    EXPECT_EQ(r->width, d->width);
    c.Add("div " + Py(a.get()) + " " + Py(d.get()) + " " + Py(q.get()) + " " + Py(r.get()));
  }

  // Every 16-bit divisor against a few values of different widths.
  std::vector<UniqueBN> values;
  for (int width : {0, 1, 3, 9}) {
    values.push_back(kryptal_test::RandomBN(c.rng(), width, false));
  }
  // The counter is wider than 16 bits because a uint16_t could never exceed 65535 and the loop
  // would not end. With four values this adds 65534 x 4 = 262136 lines.
  for (unsigned d = 2; d <= 65535; d++) {
    for (const auto &v : values) {
      c.Add("u16 " + Py(v.get()) + " " + std::to_string(d) + " " +
            std::to_string(bn_mod_u16_consttime(v.get(), static_cast<uint16_t>(d))));
    }
  }
  c.Check("div");
}

TEST(BNOracleTest, ProductsOfEveryWidthPair) {
  Cases c;
  UniqueBNCtx ctx(BN_CTX_new());
  UniqueBN r(BN_new());
  for (int wa = 1; wa <= 70; wa++) {
    // Pairs whose widths differ by at most two words exercise the uneven splits of a recursive
    // product.
    for (int wb = wa - 2; wb <= wa + 2; wb++) {
      if (wb < 1 || wb > 70) {
        continue;
      }
      UniqueBN a = kryptal_test::RandomBN(c.rng(), wa, true);
      UniqueBN b = kryptal_test::RandomBN(c.rng(), wb, true);
      ASSERT_TRUE(bn_mul_impl(r.get(), a.get(), b.get(), ctx.get()));
      // bn_mul_impl keeps the full sum of the widths, while BN_mul trims its result.
      EXPECT_EQ(r->width, wa + wb);
      c.Add("mul " + Py(a.get()) + " " + Py(b.get()) + " " + Py(r.get()));
      UniqueBN ra(BN_dup(a.get()));
      ASSERT_TRUE(BN_mul(ra.get(), ra.get(), b.get(), ctx.get()));
      c.Add("mul " + Py(a.get()) + " " + Py(b.get()) + " " + Py(ra.get()));
    }
    UniqueBN a = kryptal_test::RandomBN(c.rng(), wa, true);
    ASSERT_TRUE(bn_sqr_consttime(r.get(), a.get(), ctx.get()));
    EXPECT_EQ(r->width, 2 * wa);
    c.Add("sqr " + Py(a.get()) + " " + Py(r.get()));
    // r = a = b, through both the product and the square.
    UniqueBN same(BN_dup(a.get()));
    ASSERT_TRUE(BN_mul(same.get(), same.get(), same.get(), ctx.get()));
    c.Add("sqr " + Py(a.get()) + " " + Py(same.get()));
    // The product has replaced the operand, so it is restored before squaring in place.
    ASSERT_TRUE(BN_copy(same.get(), a.get()));
    ASSERT_TRUE(BN_sqr(same.get(), same.get(), ctx.get()));
    c.Add("sqr " + Py(a.get()) + " " + Py(same.get()));
  }
  // Karatsuba shapes with carries everywhere: all-ones operands.
  for (int w : {16, 17, 31, 32, 33, 64}) {
    UniqueBN a(BN_new());
    // Setting bit 64w and subtracting 1 leaves w words of all ones: for w = 16 the value is 2^1024
    // - 1.
    ASSERT_TRUE(BN_set_bit(a.get(), 64 * w));
    ASSERT_TRUE(BN_sub_word(a.get(), 1));
    ASSERT_TRUE(BN_mul(r.get(), a.get(), a.get(), ctx.get()));
    c.Add("sqr " + Py(a.get()) + " " + Py(r.get()));
    UniqueBN b(BN_dup(a.get()));
    // b becomes 2^(64w) - 2, so this product has two different operands.
    ASSERT_TRUE(BN_sub_word(b.get(), 1));
    ASSERT_TRUE(BN_mul(r.get(), a.get(), b.get(), ctx.get()));
    c.Add("mul " + Py(a.get()) + " " + Py(b.get()) + " " + Py(r.get()));
  }
  c.Check("mul");
}

std::string Printed(const BIGNUM *bn) {
  FILE *f = tmpfile();
  // BIO_NOCLOSE leaves the stream open when the BIO is freed, so it can still be read back and
  // closed afterwards.
  BIO *bio = BIO_new_fp(f, BIO_NOCLOSE);
  EXPECT_TRUE(BN_print(bio, bn));
  BIO_free(bio);
  return kryptal_test::ReadAllAndClose(f);
}

TEST(BNOracleTest, DecimalAndHexadecimalText) {
  Cases c;
  for (int i = 0; i < 300; i++) {
    const int bits = static_cast<int>(c.rng()() % 4097);
    // Rounds up to whole words, 65 bits to two, and the mask then cuts the value to at most the
    // drawn number of bits. A draw of 0 gives zero.
    UniqueBN v = kryptal_test::RandomBN(c.rng(), (bits + 63) / 64, true);
    ASSERT_TRUE(BN_mask_bits(v.get(), bits));
    char *dec = BN_bn2dec(v.get());
    char *hex = BN_bn2hex(v.get());
    ASSERT_NE(dec, nullptr);
    ASSERT_NE(hex, nullptr);
    c.Add("text " + Py(v.get()) + " " + dec + " " + hex + " " + Printed(v.get()));

    // Starting from null makes the first parser allocate the record; the later ones reuse it.
    // Their return value counts the characters consumed, including a minus sign.
    BIGNUM *back = nullptr;
    EXPECT_EQ(BN_dec2bn(&back, dec), static_cast<int>(strlen(dec)));
    EXPECT_EQ(BN_cmp(back, v.get()), 0) << dec;
    EXPECT_EQ(BN_hex2bn(&back, hex), static_cast<int>(strlen(hex)));
    EXPECT_EQ(BN_cmp(back, v.get()), 0) << hex;
    // The sign belongs before the prefix, so the minus in hex is skipped and written first: "-1F"
    // becomes "-0x1F".
    const std::string asc = std::string(BN_is_negative(v.get()) ? "-0x" : "0x") +
                            (hex[0] == '-' ? hex + 1 : hex);
    EXPECT_TRUE(BN_asc2bn(&back, asc.c_str()));
    EXPECT_EQ(BN_cmp(back, v.get()), 0) << asc;
    BN_free(back);
    OPENSSL_free(dec);
    OPENSSL_free(hex);
  }
  c.Check("text");
}

TEST(BNOracleTest, DerMatchesTheOpensslCommand) {
  std::mt19937_64 rng(99);
  auto dir = kryptal_test::TempDir("bn_der");
  // The lengths surround the points where the DER header changes: contents above 127 bytes need
  // the long form, and above 255 a second length byte.
  std::vector<size_t> lengths = {0, 1, 2, 126, 127, 128, 129, 255, 256, 257, 600};
  while (lengths.size() < 60) {
    lengths.push_back(rng() % 601);
  }
  std::vector<UniqueBN> values;
  std::ostringstream script;
  for (size_t i = 0; i < lengths.size(); i++) {
    std::vector<uint8_t> bytes = kryptal_test::RandomBytes(lengths[i], static_cast<uint32_t>(i));
    if (i % 3 == 0 && !bytes.empty()) {
      bytes[0] |= 0x80;  // top bit set: needs the zero byte
    }
    values.emplace_back(BN_bin2bn(bytes.data(), bytes.size(), nullptr));
    char *dec = BN_bn2dec(values.back().get());
    // One script holds all the commands, and "|| exit 1" makes the first failing one decide the
    // script's status.
    script << "openssl asn1parse -genstr 'INTEGER:" << dec << "' -noout -out '"
           << (dir / ("der" + std::to_string(i))).string() << "' || exit 1\n";
    OPENSSL_free(dec);
  }
  std::ofstream(dir / "gen.sh") << script.str();
  int status = 0;
  const std::string out =
      kryptal_test::RunCommand("sh '" + (dir / "gen.sh").string() + "' 2>&1", &status);
  // Stops here on failure, since the files read below would be missing and would come back as
  // empty vectors.
  ASSERT_EQ(status, 0) << out;

  for (size_t i = 0; i < values.size(); i++) {
    std::ifstream f(dir / ("der" + std::to_string(i)), std::ios::binary);
    std::vector<uint8_t> want((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
    CBB cbb;
    // The builder grows as needed, and CBB_finish hands its buffer to the caller, who releases it
    // with OPENSSL_free.
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(BN_marshal_asn1(&cbb, values[i].get()));
    uint8_t *der;
    size_t der_len;
    ASSERT_TRUE(CBB_finish(&cbb, &der, &der_len));
    EXPECT_EQ(kryptal_test::Hex(der, der_len), kryptal_test::Hex(want)) << lengths[i];

    CBS cbs;
    CBS_init(&cbs, der, der_len);
    UniqueBN back(BN_new());
    ASSERT_TRUE(BN_parse_asn1_unsigned(&cbs, back.get()));
    EXPECT_EQ(BN_cmp(back.get(), values[i].get()), 0);
    EXPECT_EQ(CBS_len(&cbs), 0u);
    OPENSSL_free(der);
  }
}

}  // namespace
