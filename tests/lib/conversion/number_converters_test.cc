// Integer and floating-point cells to every target.

#include <cfloat>
#include <cmath>
#include <limits>

#include "conversion/converter.h"
#include "conversion_test_util.h"
#include "wide_unit.h"

namespace {

using CdDoubleChars = convert_declare<double, unsigned char*>;
using CdFloatBinarytype = convert_declare<float, BinaryType>;
using CdFloatChars = convert_declare<float, unsigned char*>;
using CdIntBinarytype = convert_declare<int, BinaryType>;
using CdIntChars = convert_declare<int, unsigned char*>;
using CdIntWidechartarget = convert_declare<int, WideCharTarget>;
using CdLongChars = convert_declare<long, unsigned char*>;
using CdShortBinarytype = convert_declare<short, BinaryType>;
using CdShortChars = convert_declare<short, unsigned char*>;
using CdSignedCharChars = convert_declare<signed char, unsigned char*>;
using CdUcharChars = convert_declare<unsigned char, unsigned char*>;
using CdUlongChars = convert_declare<unsigned long, unsigned char*>;
using TdSignedCharDouble = transform_data<signed char, double>;

using conversion_test::Buffer;
using conversion_test::MessageOf;
using conversion_test::StateOf;

// Runs one conversion into a zeroed target and returns the state StateOf reports, which these
// tests expect to be empty on success. Target is named by the caller while Source is deduced, so
// the literal's type picks the converter: 4294967295L tests long, 2.0 tests double. Both optional
// outputs are filled even when the conversion was refused.
template <typename Target, typename Source>
std::string Narrow(Source value, Target* out = nullptr, ConversionContext* context_out = nullptr) {
  Target target{};
  ConversionContext context;
  const std::string state = StateOf([&] { transform_data<Target, Source>::convert(value, target, context); });
  if (out != nullptr) {
    *out = target;
  }
  if (context_out != nullptr) {
    *context_out = context;
  }
  return state;
}

TEST(IntegerCells, DecimalTextAndItsCuts) {
  // "-32768" is six characters, so seven bytes are the smallest buffer that holds it with its
  // terminator. The indicator counts the text alone, hence 6.
  Buffer seven(7);
  EXPECT_EQ(CdShortChars::convert(-32768, seven.context), SQL_SUCCESS);
  EXPECT_EQ(seven.Text(), "-32768");
  EXPECT_EQ(seven.indicator, 6);

  // One byte less is an error, yet the cut text is still written: five characters and the
  // terminator give "-3276". The indicator keeps the full length, 6, so a caller can tell how much
  // room was needed.
  Buffer six(6);
  EXPECT_EQ((StateOf([&] { CdShortChars::convert(-32768, six.context); })), "22003");
  EXPECT_EQ(six.Text(), "-3276");
  EXPECT_EQ(six.indicator, 6);

  Buffer uchar(8);
  CdUcharChars::convert(200, uchar.context);
  EXPECT_EQ(uchar.Text(), "200");
  Buffer schar(8);
  CdSignedCharChars::convert(-5, schar.context);
  EXPECT_EQ(schar.Text(), "-5");
  // Both extremes of the 64-bit types are 20 characters long. The second conversion reuses the
  // buffer and must overwrite it from the start.
  Buffer extremes(32);
  CdUlongChars::convert(18446744073709551615UL, extremes.context);
  EXPECT_EQ(extremes.Text(), "18446744073709551615");
  CdLongChars::convert(std::numeric_limits<long>::min(), extremes.context);
  EXPECT_EQ(extremes.Text(), "-9223372036854775808");

  // With a null pointer the outcome follows buffer_length: length 0 is refused but still reports
  // the two characters of "42", while a claimed length of 100 succeeds with nowhere to write.
  Buffer null_data(0);
  null_data.context.data = nullptr;
  EXPECT_EQ((StateOf([&] { CdIntChars::convert(42, null_data.context); })), "22003");
  EXPECT_EQ(null_data.indicator, 2);
  null_data.context.buffer_length = 100;
  EXPECT_EQ(CdIntChars::convert(42, null_data.context), SQL_SUCCESS);

  // Buffer sizes and the indicator are in bytes, not characters. "-1" needs two units plus a
  // terminator, so 3 * u fits, the indicator says 2 * u, and a buffer of 2 * u is refused.
  const std::int64_t u = static_cast<std::int64_t>(ombrel::wide::UnitSize());
  Buffer wide(3 * u, SQL_C_WCHAR);
  EXPECT_EQ(CdIntWidechartarget::convert(-1, wide.context), SQL_SUCCESS);
  EXPECT_EQ(wide.indicator, 2 * u);
  Buffer wide_small(2 * u, SQL_C_WCHAR);
  EXPECT_EQ((StateOf([&] { CdIntWidechartarget::convert(-1, wide_small.context); })), "22003");
}

TEST(IntegerCells, BinaryImages) {
  Buffer four(4, SQL_C_BINARY);
  // The image is the integer's own memory, low byte first on a little-endian host, with no
  // terminator: four bytes are enough for an int.
  EXPECT_EQ(CdIntBinarytype::convert(1, four.context), SQL_SUCCESS);
  EXPECT_EQ(std::vector<unsigned char>(four.bytes.begin(), four.bytes.begin() + 4),
            (std::vector<unsigned char>{1, 0, 0, 0}));
  EXPECT_EQ(four.indicator, 4);
  // -2 in 16 bits is 0xFFFE, stored as FE then FF.
  Buffer short_image(2, SQL_C_BINARY);
  CdShortBinarytype::convert(-2, short_image.context);
  EXPECT_EQ(short_image.bytes[0], 0xFE);
  EXPECT_EQ(short_image.bytes[1], 0xFF);

  // Unlike text, a binary image that does not fit is not cut: the first byte is not the 01 that a
  // partial copy would have left there.
  Buffer three(3, SQL_C_BINARY);
  EXPECT_EQ((StateOf([&] { CdIntBinarytype::convert(1, three.context); })), "22003");
  EXPECT_EQ(three.bytes[0], 0xEE);

  // A null pointer with length 0 acts as a length query. It yields a warning instead of 22003, and
  // the indicator gives the four bytes required.
  Buffer none(0, SQL_C_BINARY);
  none.context.data = nullptr;
  EXPECT_EQ(CdIntBinarytype::convert(1, none.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(none.indicator, 4);
  EXPECT_STREQ(none.context.warning_message, "Binary data, right truncated");

  // All four bytes of the int count as delivered already, so this piecewise call has nothing left
  // to give: it reports length 0 and marks the data complete.
  Buffer done(8, SQL_C_BINARY);
  done.context.piecewise = true;
  done.context.bytes_delivered = 4;
  EXPECT_EQ(CdIntBinarytype::convert(1, done.context), SQL_SUCCESS);
  EXPECT_EQ(done.indicator, 0);
  EXPECT_TRUE(done.context.data_complete);
}

// Each refused value would turn into a plausible wrong number under a plain cast, so the accepted
// limit is tested next to its neighbour wherever the two differ by one.
TEST(IntegerCells, NarrowingNeverWraps) {
  EXPECT_EQ(Narrow<unsigned int>(4294967295L), "");
  // 2^32 would wrap to 0 in 32 bits.
  EXPECT_EQ(Narrow<unsigned int>(4294967296L), "22003");
  EXPECT_EQ(Narrow<unsigned short>(static_cast<short>(-1)), "22003");
  // 2^63 is one past the largest long and would come out as the smallest one. The source is
  // unsigned, so a signed comparison could not notice it.
  EXPECT_EQ(Narrow<long>(9223372036854775808UL), "22003");
  EXPECT_EQ(Narrow<long>(9223372036854775807UL), "");
  EXPECT_EQ(Narrow<signed char>(static_cast<unsigned char>(128)), "22003");
  EXPECT_EQ(Narrow<signed char>(256), "22003");
  EXPECT_EQ(Narrow<signed char>(-128), "");
  EXPECT_EQ(Narrow<unsigned char>(static_cast<signed char>(-1)), "22003");
  EXPECT_EQ(Narrow<short>(-32769), "22003");
  EXPECT_EQ(Narrow<unsigned long>(-1L), "22003");
  // Starts at 0 so that the check below proves the lower limit was really stored.
  short value = 0;
  EXPECT_EQ(Narrow<short>(-32768L, &value), "");
  EXPECT_EQ(value, -32768);
  // Here the pair of types is refused, not the value, so the state is 07006 and not the range
  // error 22003.
  EXPECT_EQ(Narrow<SQLGUID>(1), "07006");
  EXPECT_EQ(Narrow<TIMESTAMP_STRUCT>(1UL), "07006");
  EXPECT_EQ(Narrow<DATE_STRUCT>(2.0), "07006");
}

struct NumericOut {
  std::string state;
  SQL_NUMERIC_STRUCT numeric{};
  // Keeps -99 when the conversion throws, because the assignment from convert is then never
  // reached.
  SQLRETURN rc = -99;
  std::string warning;
};

// Precision and scale reach the converter through the context, not through the structure, which
// starts zeroed. A refused conversion leaves its state in the result, so callers can check one
// expression.
template <typename T>
NumericOut ToNumeric(T value, int precision, int scale) {
  NumericOut out;
  ConversionContext context;
  context.precision = static_cast<std::int16_t>(precision);
  context.scale = static_cast<std::int16_t>(scale);
  out.state = StateOf([&] { out.rc = transform_data<SQL_NUMERIC_STRUCT, T>::convert(value, out.numeric, context); });
  out.warning = context.has_warning ? context.warning_message : "";
  return out;
}

std::vector<unsigned> Val(const SQL_NUMERIC_STRUCT& n) { return std::vector<unsigned>(n.val, n.val + 16); }

// Spells a mantissa the way val stores it, least significant byte first and padded to 16 bytes.
// 12300 is 0x300C, so the vector begins 0x0C, 0x30 and the other 14 entries are 0.
std::vector<unsigned> ValOf(unsigned __int128 mantissa) {
  std::vector<unsigned> bytes;
  for (int i = 0; i < 16; ++i) {
    bytes.push_back(static_cast<unsigned>(mantissa >> (8 * i)) & 0xFF);
  }
  return bytes;
}

TEST(IntegerCells, NumericStructures) {
  // A negative number is stored as sign 0 with its magnitude in val, so -123 has the mantissa 123
  // and needs three digits. Precision 2 refuses it.
  NumericOut r = ToNumeric(-123, 3, 0);
  EXPECT_EQ(r.state, "");
  EXPECT_EQ(r.numeric.sign, 0);
  EXPECT_EQ(r.numeric.precision, 3);
  EXPECT_EQ(Val(r.numeric), ValOf(123));
  EXPECT_EQ(ToNumeric(-123, 2, 0).state, "22003");
  // Even zero needs a digit of precision on this path.
  EXPECT_EQ(ToNumeric(0, 0, 0).state, "22003");

  // The mantissa is the value times 10^scale: 123 at scale 2 is 12300, which takes all five
  // digits. Precision 4 leaves only two digits before the point, so 123 no longer fits.
  r = ToNumeric(123, 5, 2);
  EXPECT_EQ(r.numeric.scale, 2);
  EXPECT_EQ(Val(r.numeric), ValOf(12300));
  EXPECT_EQ(ToNumeric(123, 4, 2).state, "22003");

  // A negative scale divides: 125 at scale -1 is 12.5 tens, stored as 12. The lost digit is cut,
  // not rounded, and reported as a warning.
  r = ToNumeric(125, 5, -1);
  EXPECT_EQ(Val(r.numeric), ValOf(12));
  EXPECT_EQ(r.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(r.warning, "Data converted with truncation of fractional digits.");

  // The magnitude 2^63 does not fit in a long, so it cannot be obtained by negating the value in
  // its own type.
  r = ToNumeric(std::numeric_limits<long>::min(), 19, 0);
  EXPECT_EQ(r.numeric.sign, 0);
  EXPECT_EQ(Val(r.numeric), ValOf(static_cast<unsigned __int128>(1) << 63));
  // The scaled mantissa exceeds 64 bits, so the multiplication by 100 needs a wider type.
  r = ToNumeric(18446744073709551615UL, 38, 2);
  EXPECT_EQ(Val(r.numeric), ValOf(static_cast<unsigned __int128>(18446744073709551615UL) * 100));
}

TEST(FloatingCells, CharacterText) {
  // Losing only fraction digits is a warning: four bytes hold "123" and the terminator. Three
  // bytes would lose a digit of the integer part, which changes the magnitude and is an error.
  Buffer four(4);
  EXPECT_EQ(CdDoubleChars::convert(123.45, four.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(four.Text(), "123");
  EXPECT_STREQ(four.context.warning_state, "01004");
  Buffer three(3);
  EXPECT_EQ((StateOf([&] { CdDoubleChars::convert(123.45, three.context); })), "22003");
  EXPECT_EQ(MessageOf([&] { CdDoubleChars::convert(123.45, three.context); }),
            "Numeric value out of range.");

  // A double is written with 15 significant digits, a float with fewer. That is why 0.1f reads
  // "0.1" below and not the longer expansion of its stored value.
  Buffer big(32);
  CdDoubleChars::convert(2.0 / 3.0, big.context);
  EXPECT_EQ(big.Text(), "0.666666666666667");
  CdDoubleChars::convert(std::nan(""), big.context);
  EXPECT_EQ(big.Text(), "nan");
  CdFloatChars::convert(0.1f, big.context);
  EXPECT_EQ(big.Text(), "0.1");
  Buffer two(2);
  EXPECT_EQ(CdFloatChars::convert(0.1f, two.context), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(two.Text(), "0");
  // The text is "1e+20", five characters that need six bytes. Cutting it would leave "1e+2",
  // another number, so an exponent is never shortened.
  Buffer five(5);
  EXPECT_EQ((StateOf([&] { CdDoubleChars::convert(1e20, five.context); })), "22003");

  // 1.0f is 0x3F800000, low byte first. The indicator gives the four bytes of the float, not the
  // size of the buffer.
  Buffer image(8, SQL_C_BINARY);
  CdFloatBinarytype::convert(1.0f, image.context);
  EXPECT_EQ(std::vector<unsigned char>(image.bytes.begin(), image.bytes.begin() + 4),
            (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(image.indicator, 4);
}

TEST(FloatingCells, IntegerRuleTruncatesThenChecksTheRange) {
  struct Case {
    double value;
    const char* state;
    long expected;
    bool warning;
  };
  // Truncation towards zero comes before the range check, so 32767.9 and -32768.9 are accepted
  // with a warning while 32768.0 is refused. A whole value such as 3.0 brings no warning, and NaN
  // and infinity fit no integer.
  const Case to_short[] = {{2.5, "", 2, true},          {-2.5, "", -2, true},       {3.0, "", 3, false},
                           {32767.9, "", 32767, true},  {32768.0, "22003", 0, false}, {-32768.9, "", -32768, true},
                           {NAN, "22003", 0, false},    {INFINITY, "22003", 0, false}};
  for (const Case& c : to_short) {
    short out = 0;
    ConversionContext context;
    EXPECT_EQ(Narrow<short>(c.value, &out, &context), c.state) << c.value;
    // The expected value and warning flag mean something only for accepted cases.
    if (*c.state == '\0') {
      EXPECT_EQ(out, c.expected) << c.value;
      EXPECT_EQ(context.has_warning, c.warning) << c.value;
      if (c.warning) {
        EXPECT_STREQ(context.warning_message, "Fractional data truncated while performing conversion.");
        EXPECT_STREQ(context.warning_state, "01S07");
      }
    }
  }
  // Starts at 9 to show that 0 is really written. -0.5 truncates to 0, which an unsigned type
  // holds, whereas -1.0 is still negative after truncation.
  unsigned short us = 9;
  EXPECT_EQ(Narrow<unsigned short>(-0.5, &us), "");
  EXPECT_EQ(us, 0);
  EXPECT_EQ(Narrow<unsigned short>(-1.0), "22003");
  EXPECT_EQ(Narrow<int>(2147483520.0f), "");  // 2^31 - 128
  EXPECT_EQ(Narrow<int>(2147483648.0f), "22003");
  int i = 0;
  EXPECT_EQ(Narrow<int>(2147483647.5, &i), "");
  EXPECT_EQ(i, 2147483647);
  // No double equals 2^63 - 1: the literal rounds up to 2^63, one past the largest long. Comparing
  // against the limit converted to double would wrongly accept it.
  EXPECT_EQ(Narrow<long>(9223372036854775807.0), "22003");
  unsigned long ul = 0;
  // 2^64 - 2048 is the largest double below 2^64, so this and the next case are adjacent doubles
  // on either side of the limit.
  EXPECT_EQ(Narrow<unsigned long>(18446744073709549568.0, &ul), "");
  EXPECT_EQ(ul, 18446744073709549568UL);
  EXPECT_EQ(Narrow<unsigned long>(18446744073709551616.0), "22003");
  EXPECT_EQ(Narrow<signed char>(127.9), "");
  EXPECT_EQ(Narrow<signed char>(128.0), "22003");
  EXPECT_EQ(Narrow<unsigned char>(255.99f), "");
}

TEST(FloatingCells, BitRuleAfterTheSignedCharRule) {
  struct Case {
    double value;
    // 0.5 and 1.7 truncate to 0 and 1 and pass. -0.5 also truncates to 0 but is refused for its
    // sign, while -0.0 passes because it is not less than zero. 2.0 gets through the signed char
    // step and fails the bit check; 128.0 already fails the first step.
    const char* state;
  } cases[] = {{0.5, ""}, {1.7, ""}, {-0.0, ""}, {-0.5, "22003"}, {2.0, "22003"}, {-1.0, "22003"}, {128.0, "22003"}};
  for (const Case& c : cases) {
    ConversionContext context;
    const std::string state = StateOf([&] {
      signed char value = 0;
      TdSignedCharDouble::convert(c.value, value, context);
      // The sign has to be taken from the original double, since truncation has already erased it
      // from value for inputs such as -0.5.
      CheckBooleanAndThrow(value, context, c.value < 0);
    });
    EXPECT_EQ(state, c.state) << c.value;
  }
}

TEST(FloatingCells, FloatingTargets) {
  float f = 0;
  EXPECT_EQ(Narrow<float>(1e300), "22003");
  EXPECT_EQ(Narrow<float>(-HUGE_VAL), "22003");
  // As a double this lies slightly above FLT_MAX, though a cast would round it back to FLT_MAX.
  // The range is therefore checked on the double, before narrowing.
  EXPECT_EQ(Narrow<float>(3.4028235e38), "22003");
  EXPECT_EQ(Narrow<float>(static_cast<double>(FLT_MAX), &f), "");
  EXPECT_EQ(f, FLT_MAX);
  EXPECT_EQ(Narrow<float>(std::nan(""), &f), "");
  EXPECT_TRUE(std::isnan(f));
  // Underflow is not an error here: a value too small for any float becomes 0.
  EXPECT_EQ(Narrow<float>(1e-50, &f), "");
  EXPECT_EQ(f, 0.0f);
}

TEST(FloatingCells, NumericStructuresGoThroughTheValuesText) {
  // The nearest float is 123456792, but its eight-digit text is 1.2345679e+08, and the mantissa is
  // built from that text: 123456790.
  NumericOut r = ToNumeric(123456789.0f, 38, 0);
  EXPECT_EQ(Val(r.numeric), ValOf(123456790));
  // Fifteen digits turn 9007199254740992 into 9.00719925474099e+15, so the last digit becomes 0.
  r = ToNumeric(9007199254740992.0, 38, 0);  // 2^53
  EXPECT_EQ(Val(r.numeric), ValOf(9007199254740990ULL));
  // 10^37 has 38 digits and just fits the precision; 10^38 has one more and is refused. The
  // expected value is multiplied up because no integer literal is that wide.
  r = ToNumeric(1e37, 38, 0);
  unsigned __int128 ten37 = 1;
  for (int k = 0; k < 37; ++k) {
    ten37 *= 10;
  }
  EXPECT_EQ(Val(r.numeric), ValOf(ten37));
  EXPECT_EQ(ToNumeric(1e38, 38, 0).state, "22003");
  r = ToNumeric(0.1, 38, 0);
  EXPECT_EQ(Val(r.numeric), ValOf(0));
  EXPECT_EQ(r.warning, "Data converted with truncation of fractional digits.");
  // The sign survives although the fraction is cut away, leaving a negative zero. The same holds
  // for an input of -0.0.
  r = ToNumeric(-0.4, 38, 0);
  EXPECT_EQ(r.numeric.sign, 0);
  EXPECT_EQ(Val(r.numeric), ValOf(0));
  r = ToNumeric(-0.0, 38, 0);
  EXPECT_EQ(r.numeric.sign, 0);
  // 12.345 at scale 2 is cut to 12.34, not rounded to 12.35.
  r = ToNumeric(12.345, 5, 2);
  EXPECT_EQ(Val(r.numeric), ValOf(1234));
  EXPECT_EQ(r.numeric.scale, 2);
  EXPECT_EQ(ToNumeric(NAN, 38, 0).state, "22003");
  EXPECT_EQ(ToNumeric(static_cast<float>(INFINITY), 38, 0).state, "22003");
}

}  // namespace
