// Number grammar, decimal holder, SQL_NUMERIC_STRUCT build, narrowing and
// rendering, floating text.

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "conversion/data_types_utils.h"
#include "conversion_test_util.h"
#include "TempFolder.h"

namespace {

using conversion_test::MessageOf;
using conversion_test::StateOf;

// Blanks are treated differently at the two ends: a leading tab is accepted, trailing spaces are
// accepted, but a trailing tab is not. A point needs a digit on at least one side, and an exponent
// needs digits and takes no fraction.
TEST(NumberGrammar, ValidAndInvalidTexts) {
  struct Case {
    const char* text;
    bool valid;
    bool exponent;
  } cases[] = {
      {"12", true, false},       {"-12.5", true, false}, {".5", true, false},     {"5.", true, false},
      {"+1.5e-3", true, true},   {"1E10  ", true, true}, {"\t7", true, false},    {"1e5", true, true},
      {"", false, false},        {"-", false, false},    {".", false, false},     {"1.2.3", false, false},
      {"1e", false, false},      {"1e+", false, false},  {"e5", false, false},    {"1e5.0", false, false},
      {"1e5e5", false, false},   {"--1", false, false},  {"1e+-5", false, false}, {"1 2", false, false},
      {"12abc", false, false},   {"12\t", false, false}, {" ", false, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so a call that forgets to set it fails the
    // check.
    bool exponent = !c.exponent;
    EXPECT_EQ(IsValidNumber(c.text, exponent), c.valid) << '"' << c.text << '"';
    // For an invalid text the flag has no agreed value and is not compared.
    if (c.valid) {
      EXPECT_EQ(exponent, c.exponent) << c.text;
    }
  }
}

TEST(NumberGrammar, NonFiniteHexAndLeadingPoint) {
  // Letter case is ignored and one sign is allowed, but the whole text must match: a blank on
  // either side or a partial word is refused below.
  for (const char* text : {"NaN", "-INF", "+Infinity", "inf", "nan"}) {
    EXPECT_TRUE(IsNonFiniteFloatText(text)) << text;
  }
  for (const char* text : {"inf ", "infin", " nan", "", "+"}) {
    EXPECT_FALSE(IsNonFiniteFloatText(text)) << text;
  }
  EXPECT_TRUE(IsHexFloatText("0x1p3"));
  EXPECT_TRUE(IsHexFloatText("-0X1.8P1"));
  // A hexadecimal text counts as floating only with a binary exponent, so "0x10" is not one.
  EXPECT_FALSE(IsHexFloatText("0x10"));
  EXPECT_FALSE(IsHexFloatText("0x"));
  EXPECT_EQ(WithAZeroBeforeALeadingPoint(".5"), "0.5");
  // The zero goes after the blanks and the sign, directly before the point. It is inserted only
  // when a digit follows, so "." and ".e" stay invalid instead of being turned into numbers.
  EXPECT_EQ(WithAZeroBeforeALeadingPoint(" -.25"), " -0.25");
  EXPECT_EQ(WithAZeroBeforeALeadingPoint("."), ".");
  EXPECT_EQ(WithAZeroBeforeALeadingPoint(".e"), ".e");
  EXPECT_EQ(WithAZeroBeforeALeadingPoint("1.5"), "1.5");
}

TEST(DecimalHolder, BuildFromScientificNotation) {
  // The value is digits / 10^scale. Leading integer zeros go and fraction zeros stay, so
  // "0012.3400" gives 123400 at scale 4. An exponent moves the scale: "1.5e-3" has 1 + 3 = 4,
  // while "1.5e3" would have -2 and is instead padded to 1500 at scale 0. Zero has no digits at
  // all but keeps its sign.
  struct Case {
    const char* text;
    int sign;
    const char* digits;
    int precision;
    int scale;
  } cases[] = {
      {"0012.3400", 1, "123400", 6, 4}, {"1.5e3", 1, "1500", 4, 0}, {"1.234e2", 1, "1234", 4, 1},
      {"1.5e-3", 1, "15", 4, 4},        {"123.4e-1", 1, "1234", 4, 2}, {"0", 1, "", 0, 0},
      {"000", 1, "", 0, 0},             {"-0", 0, "", 0, 0},           {" -1.5 ", 0, "15", 2, 1},
      {"+7", 1, "7", 1, 0},             {"0.004", 1, "004", 3, 3},
  };
  for (const Case& c : cases) {
    // A new holder for each text, so no digits or sign carry over from the previous one.
    NumericHolder holder;
    BuildFromScientificNotation(c.text, holder);
    EXPECT_EQ(holder.sign, c.sign) << c.text;
    EXPECT_EQ(holder.digits, c.digits) << c.text;
    EXPECT_EQ(holder.precision, c.precision) << c.text;
    EXPECT_EQ(holder.scale, c.scale) << c.text;
  }
  // Apart from malformed texts, the list holds "1e1001", whose exponent is refused during parsing.
  // "1e1000" still parses and fails only when the structure is built, with 22003.
  for (const char* text : {"", "   ", "-", "1.2.3", "1e5e5", "1x", "1 2", "1e1001", "e5", "1e+-5", "1-5"}) {
    NumericHolder holder;
    EXPECT_EQ(StateOf([&] { BuildFromScientificNotation(text, holder); }), "22018") << '"' << text << '"';
  }
}

struct NumericResult {
  std::string state;  // "" on success
  // Stays -99 if parsing or building throws.
  SQLRETURN rc = -99;
  SQL_NUMERIC_STRUCT numeric{};
  std::string warning;
};

// Parses the text and builds the structure in one guarded step, so state may come from either:
// 22018 for a malformed text, 22003 for a number that does not fit the precision or the 16 bytes.
NumericResult BuildNumeric(const std::string& text, int precision, int scale) {
  NumericResult result;
  ConversionContext context;
  context.precision = static_cast<std::int16_t>(precision);
  context.scale = static_cast<std::int16_t>(scale);
  result.state = StateOf([&] {
    NumericHolder holder;
    BuildFromScientificNotation(text, holder);
    result.rc = BuildNumericStruct(holder, result.numeric, context);
  });
  if (context.has_warning) {
    // State and message are joined so that one comparison covers both.
    result.warning = std::string(context.warning_state) + " " + context.warning_message;
  }
  return result;
}

// Inverse of the byte layout: val[0] is the least significant byte, so the loop starts at val[15]
// and shifts. Bytes 0x39, 0x30 give 0x3039, which is 12345.
unsigned __int128 Mantissa(const SQL_NUMERIC_STRUCT& numeric) {
  unsigned __int128 value = 0;
  for (int i = 15; i >= 0; --i) {
    value = (value << 8) | numeric.val[i];
  }
  return value;
}

TEST(NumericStruct, BuildSequenceAtPrecisionFiveScaleTwo) {
  const std::string truncated = "01S07 Data converted with truncation of fractional digits.";
  // Precision 5 at scale 2 leaves three digits before the point, so 999.99 is the largest value
  // and 1234.5 is refused. Extra fraction digits are cut with a warning: 123.456 becomes 12345,
  // and 0.004 becomes 0.
  struct Case {
    const char* text;
    const char* state;
    std::uint64_t mantissa;
    int sign;
    const char* warning;
  } cases[] = {
      {"123.456", "", 12345, 1, truncated.c_str()}, {"1234.5", "22003", 0, 0, ""},
      {"0.004", "", 0, 1, truncated.c_str()},        {"123.4e-1", "", 1234, 1, ""},
      {"-1.5", "", 150, 0, ""},                      {"999.99", "", 99999, 1, ""},
      {"1e1000", "22003", 0, 0, ""},
  };
  for (const Case& c : cases) {
    const NumericResult r = BuildNumeric(c.text, 5, 2);
    EXPECT_EQ(r.state, c.state) << c.text;
    // A refused number leaves no structure worth comparing.
    if (*c.state != '\0') {
      continue;
    }
    EXPECT_EQ(static_cast<std::uint64_t>(Mantissa(r.numeric)), c.mantissa) << c.text;
    EXPECT_EQ(r.numeric.sign, c.sign) << c.text;
    EXPECT_EQ(r.numeric.precision, 5);
    EXPECT_EQ(r.numeric.scale, 2);
    EXPECT_EQ(r.warning, c.warning) << c.text;
    // The return code has to agree with the warning: SQL_SUCCESS_WITH_INFO exactly when digits
    // were cut.
    EXPECT_EQ(r.rc, *c.warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
  }
}

TEST(NumericStruct, LongMantissasUpToTwoToThe128) {
  const std::string max128 = "340282366920938463463374607431768211455";  // 2^128 - 1
  const NumericResult max = BuildNumeric(max128, 39, 0);
  ASSERT_EQ(max.state, "");
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(max.numeric.val[i], 0xFF);
  }
  // One more than the largest 16-byte mantissa. The digit count still satisfies precision 39, so
  // only the check on the 128-bit value can refuse it.
  EXPECT_EQ(BuildNumeric("340282366920938463463374607431768211456", 39, 0).state, "22003");
  EXPECT_EQ(BuildNumeric(std::string(39, '9'), 39, 0).state, "22003");
  // 10^39 passes precision 40 but is beyond 2^128, about 3.4 * 10^38.
  EXPECT_EQ(BuildNumeric("1" + std::string(39, '0'), 40, 0).state, "22003");
  // The opposite case: 39 ones would fit in 128 bits, but they exceed 38 digits.
  EXPECT_EQ(BuildNumeric(std::string(39, '1'), 38, 0).state, "22003");
  const NumericResult twenty = BuildNumeric("12345678901234567890", 38, 0);
  EXPECT_EQ(Mantissa(twenty.numeric), static_cast<unsigned __int128>(12345678901234567890ULL));
  // A value without integer digits always passes the precision check, in any
  // notation; zero in exponent form has no integer digits either.
  EXPECT_EQ(BuildNumeric("0.5", 1, 3).state, "");
  // At scale 12 the mantissa is 31022780000, eleven digits against a precision of 10, and it is
  // still accepted because the integer part is empty.
  EXPECT_EQ(BuildNumeric("0.031022780", 10, 12).state, "");
  EXPECT_EQ(BuildNumeric("3102278e-8", 10, 12).state, "");
  EXPECT_EQ(BuildNumeric("0e6", 8, 3).state, "");
  EXPECT_EQ(BuildNumeric("0.0e4", 2, 10).state, "");
  // Leading zeros do not count as integer digits: 12.5 needs two. Precision 3 at scale 1 offers
  // two, precision 2 only one.
  EXPECT_EQ(BuildNumeric("00012.5", 3, 1).state, "");
  EXPECT_EQ(BuildNumeric("00012.5", 2, 1).state, "22003");
  // The renderer has to accept what the builder accepts, including this eleven-digit mantissa
  // under precision 10.
  EXPECT_EQ(TransformNumericToString(BuildNumeric("3102278e-8", 10, 12).numeric), "0.031022780000");
}

TEST(NumericStruct, NarrowingToIntegers) {
  // Fills the low eight bytes of a structure by hand and narrows it. The pair returned is the
  // negative flag and the magnitude, so a result such as -32768 needs no signed type.
  auto narrow = [](std::uint64_t mantissa, int scale, int sign, NumericIntegralRange range, std::string* state,
                   std::string* warning) {
    SQL_NUMERIC_STRUCT numeric{};
    for (int i = 0; i < 8; ++i) {
      numeric.val[i] = static_cast<SQLCHAR>(mantissa >> (8 * i));
    }
    numeric.scale = static_cast<SQLSCHAR>(scale);
    numeric.sign = static_cast<SQLCHAR>(sign);
    numeric.precision = 38;
    ConversionContext context;
    std::pair<bool, std::uint64_t> result{false, 0};
    *state = StateOf([&] { result = NumericToIntegralValue(numeric, range, context); });
    *warning = context.has_warning ? context.warning_message : "";
    return result;
  };
  // Each range is the largest magnitude allowed for positive numbers, then for negative ones. The
  // signed 16-bit range is uneven, and an unsigned type allows no negative magnitude except 0.
  const NumericIntegralRange i16{32767, 32768};
  const NumericIntegralRange u64{18446744073709551615ULL, 0};
  std::string state, warning;
  // Sign 0 means negative, so this is -32768 and fits; the same mantissa with sign 1 is one too
  // large.
  auto r = narrow(32768, 0, 0, i16, &state, &warning);
  EXPECT_EQ(state, "");
  EXPECT_TRUE(r.first);
  EXPECT_EQ(r.second, 32768u);
  narrow(32768, 0, 1, i16, &state, &warning);
  EXPECT_EQ(state, "22003");
  // Scale 2 makes this 123.45, which narrows to 123 with a warning.
  r = narrow(12345, 2, 1, i16, &state, &warning);
  EXPECT_EQ(r.second, 123u);
  EXPECT_EQ(warning, "Fractional data truncated while performing conversion.");
  // A negative scale multiplies: 5 * 10^2 = 500, with nothing lost and so no warning.
  r = narrow(5, -2, 1, i16, &state, &warning);
  EXPECT_EQ(r.second, 500u);
  EXPECT_EQ(warning, "");
  r = narrow(0, 0, 0, u64, &state, &warning);  // negative zero counts as positive
  EXPECT_EQ(state, "");
  EXPECT_FALSE(r.first);
  narrow(1, 0, 0, u64, &state, &warning);
  EXPECT_EQ(state, "22003");
  // Times ten this is 18446744073709551620, five above the 64-bit maximum. A 64-bit multiplication
  // would wrap to a small number that passes the range check.
  narrow(1844674407370955162ULL, -1, 1, u64, &state, &warning);
  EXPECT_EQ(state, "22003");

  SQL_NUMERIC_STRUCT big{};
  big.val[8] = 1;  // 2^64
  big.sign = 1;
  ConversionContext context;
  EXPECT_EQ((StateOf([&] { NumericToIntegralValue(big, u64, context); })), "22003");
  // The scale must be applied to the full-width mantissa before the range is checked, or this
  // value would be refused like the one above.
  big.scale = 1;  // 2^64 / 10 fits
  EXPECT_EQ((StateOf([&] { NumericToIntegralValue(big, u64, context); })), "");
}

// Sets the fields directly instead of going through BuildNumericStruct, so tests can create
// structures whose mantissa and precision disagree.
SQL_NUMERIC_STRUCT Numeric(std::uint64_t mantissa, int precision, int scale, int sign) {
  SQL_NUMERIC_STRUCT numeric{};
  for (int i = 0; i < 8; ++i) {
    numeric.val[i] = static_cast<SQLCHAR>(mantissa >> (8 * i));
  }
  numeric.precision = static_cast<SQLCHAR>(precision);
  numeric.scale = static_cast<SQLSCHAR>(scale);
  numeric.sign = static_cast<SQLCHAR>(sign);
  return numeric;
}

TEST(NumericStruct, RenderingAsText) {
  // Scale sets the number of fraction digits and pads with zeros: 5 at scale 3 is "0.005", and at
  // scale -2 it is "500". Negative zero keeps its sign. A mantissa longer than the precision is
  // fine when it lies wholly in the fraction, as with 4800 at precision 2 and scale 4.
  struct Case {
    std::uint64_t mantissa;
    int precision, scale, sign;
    const char* text;
  } cases[] = {
      {12345, 5, 2, 1, "123.45"}, {5, 3, 3, 1, "0.005"}, {5, 1, -2, 1, "500"}, {0, 5, 2, 0, "-0.00"},
      {0, 0, 0, 1, "0"},          {7, 1, 0, 0, "-7"},    {5, 1, 3, 1, "0.005"}, {12345, 38, 0, 1, "12345"},
      {1, 2, 1, 1, "0.1"},       {4800, 2, 4, 1, "0.4800"}, {12345, 2, 5, 0, "-0.12345"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransformNumericToString(Numeric(c.mantissa, c.precision, c.scale, c.sign)), c.text) << c.text;
  }
  // A structure whose mantissa does not fit its precision is refused, never
  // rendered as another number.
  EXPECT_EQ((StateOf([] { TransformNumericToString(Numeric(12345, 3, 2, 1)); })), "22003");
  // Precision 0 can hold only zero. The table above renders that as "0", while 9 and 0.005 are
  // refused.
  EXPECT_EQ((StateOf([] { TransformNumericToString(Numeric(9, 0, 0, 1)); })), "22003");
  EXPECT_EQ((StateOf([] { TransformNumericToString(Numeric(5, 0, 3, 1)); })), "22003");
  EXPECT_EQ((StateOf([] { TransformNumericToString(Numeric(123, 2, -1, 1)); })), "22003");
  EXPECT_EQ((MessageOf([] { TransformNumericToString(Numeric(12345, 3, 2, 1)); })), "Numeric value out of range.");
  // All 128 bits set is the largest mantissa, so rendering must not pass through a 64-bit value.
  // The scale stays 0 from the initialisation.
  SQL_NUMERIC_STRUCT max{};
  for (auto& byte : max.val) {
    byte = 0xFF;
  }
  max.precision = 39;
  max.sign = 1;
  EXPECT_EQ(TransformNumericToString(max), "340282366920938463463374607431768211455");
}

TEST(FloatingText, ParsesLikeStrtodAndAcceptsSubnormals) {
  EXPECT_EQ(ParseDoubleText("1.5"), 1.5);
  EXPECT_EQ(ParseDoubleText("  -2e3"), -2000.0);
  EXPECT_EQ(ParseDoubleText("0x1p3"), 8.0);
  EXPECT_TRUE(std::isinf(ParseDoubleText("inf")));
  // The smallest subnormal double. Conversion routines such as strtod may flag subnormals as a
  // range error even though the result is usable, so that flag alone must not cause a refusal.
  EXPECT_EQ(ParseDoubleText("4.9e-324"), 4.9e-324);
  EXPECT_EQ(ParseDoubleText("2.2250738585072014e-308"), 2.2250738585072014e-308);
  EXPECT_EQ(ParseFloatText("1e-45"), 1e-45f);
  EXPECT_EQ(ParseFloatTextAcceptingDenormals<float>("0.5"), 0.5f);
  struct Case {
    const char* text;
    // 22003 marks a number out of range, including 1e-400, which would collapse to zero. 22018
    // marks text that is not wholly a number, such as one with a trailing blank or a suffix
    // letter.
    const char* state;
  } refused[] = {{"1e-400", "22003"}, {"1e400", "22003"}, {"-1e309", "22003"}, {"1e39f", "22018"},
                 {"1.5 ", "22018"},  {"abc", "22018"},   {"", "22018"}};
  for (const Case& c : refused) {
    EXPECT_EQ(StateOf([&] { ParseDoubleText(c.text); }), c.state) << c.text;
  }
  EXPECT_EQ((StateOf([] { ParseFloatText("1e39"); })), "22003");
  // The literal is split because "\05" would be a single octal escape. The three characters are 1,
  // NUL and 5: a parser that stops at the NUL would accept "1", so the full length has to be
  // checked.
  EXPECT_EQ((StateOf([] { ParseDoubleText(std::string("1\0" "5", 3)); })), "22018");
}

TEST(FloatingText, GeneralNotationWithFifteenOrEightDigits) {
  EXPECT_EQ(ToString(3.14159274f), "3.1415927");
  // Scientific form starts when the exponent reaches the digit count: 8 for a float, and 15 for a
  // double, as 1e15 and the 15-digit number below it show.
  EXPECT_EQ(ToString(123456789.0f), "1.2345679e+08");
  EXPECT_EQ(ToString(100.0f), "100");
  // The float nearest to 0.0001 lies just below it, so eight digits reveal 9.9999997e-05. The
  // double at the end of this test rounds to exactly 0.0001 in 15 digits.
  EXPECT_EQ(ToString(0.0001f), "9.9999997e-05");
  EXPECT_EQ(ToString(0.1 + 0.2), "0.3");
  EXPECT_EQ(ToString(1e15), "1e+15");
  EXPECT_EQ(ToString(123456789012345.0), "123456789012345");
  EXPECT_EQ(ToString(2.0 / 3.0), "0.666666666666667");
  EXPECT_EQ(ToString(-0.0), "-0");
  EXPECT_EQ(ToString(std::nan("")), "nan");
  // The sign of a NaN is dropped, unlike that of zero or infinity.
  EXPECT_EQ(ToString(-std::nan("")), "nan");
  EXPECT_EQ(ToString(-HUGE_VAL), "-inf");
  EXPECT_EQ(ToString(static_cast<float>(HUGE_VAL)), "inf");
  EXPECT_EQ(ToString(1e-5), "1e-05");
  EXPECT_EQ(ToString(0.0001), "0.0001");
}

// Builds a comma-decimal locale in a scratch folder (the machine need not have
// one installed) and makes it the process's numeric locale.
class CommaLocale : public ::testing::Test {
 protected:
  // Needs the localedef tool and its de_DE source. Each step is a fatal assertion, because without
  // a comma locale in force the test would pass without proving anything.
  void SetUp() override {
    folder_ = std::make_unique<OmbrelTest::TempFolder>("ombrel_locale_");
    dir_ = folder_->path();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + dir_.string() + "/de_DE.UTF-8' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build de_DE.UTF-8";
    // Must come before setlocale, which looks in LOCPATH for the locale built above.
    setenv("LOCPATH", dir_.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  // Runs even when SetUp stopped at a failed assertion, so the removal must tolerate a missing
  // folder; the error code overload does not throw for that.
  void TearDown() override {
    // The locale belongs to the whole process. Left in place, it would change number formatting in
    // the tests that follow.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::unique_ptr<OmbrelTest::TempFolder> folder_;
  std::filesystem::path dir_;
};

TEST_F(CommaLocale, NumberTextDoesNotDependOnTheProcessLocale) {
  EXPECT_EQ(ParseDoubleText("1.5"), 1.5);
  EXPECT_EQ(ParseFloatText("2.25"), 2.25f);
  // The comma must be refused even though it is the process's decimal point at this moment.
  EXPECT_EQ((StateOf([] { ParseDoubleText("1,5"); })), "22018");
  EXPECT_EQ(ToString(1.5), "1.5");
  EXPECT_EQ(ToString(1234567.5f), "1234567.5");
}

}  // namespace
