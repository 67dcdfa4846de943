// Text cells to every C type: integer, floating, date, time, numeric, GUID and
// bit targets in both parse modes.

#include "conversion/value_converters.h"

#include <cmath>
#include <limits>

#include "conversion_test_util.h"

namespace {

using conversion_test::Buffer;
using conversion_test::MessageOf;
using conversion_test::StateOf;

// The result of one conversion. The return code starts at -99 and keeps that value when
// convert_data throws, because the assignment to it never happens.
struct Outcome {
  std::string state;  // "" on success
  SQLRETURN rc = -99;
  Buffer buffer{32};
};

// Runs one conversion into a fresh 32-byte buffer and turns an exception into its SQLSTATE. The
// checked flag selects the more lenient integer parse: "12abc" gives 12 with a warning when it is
// true and 22018 when it is false.
Outcome Deliver(const std::string& text, SQLSMALLINT c_type, bool checked = false, int precision = 38,
                int scale = 0) {
  Outcome out;
  out.buffer = Buffer(32, c_type);
  out.buffer.context.checked_parse = checked;
  out.buffer.context.precision = static_cast<std::int16_t>(precision);
  out.buffer.context.scale = static_cast<std::int16_t>(scale);
  out.state = StateOf([&] { out.rc = convert_data(text, out.buffer.context); });
  return out;
}

// The direct parse skips leading blanks, reads a sign and digits, and stops at the first other
// character. A remainder of "." or ".00" is dropped silently, while ".50", "abc", "e3" or even one
// trailing blank brings a warning. Text with no number at all is refused with 22018, but ".5"
// counts as 0 with a warning.
TEST(TextCells, DirectIntegerParse) {
  struct Case {
    const char* text;
    const char* state;
    long value;
    bool warning;
  } cases[] = {{"32767", "", 32767, false},   {"32768", "22003", 0, false}, {"-32768", "", -32768, false},
               {"12.50", "", 12, true},       {"12.00", "", 12, false},     {"12.", "", 12, false},
               {".5", "", 0, true},           {"abc", "22018", 0, false},   {"  42", "", 42, false},
               {"12abc", "", 12, true},       {"12 ", "", 12, true},        {"1e3", "", 1, true},
               {"", "22018", 0, false},       {"-", "22018", 0, false}};
  for (const Case& c : cases) {
    Outcome out = Deliver(c.text, SQL_C_SHORT, true);
    EXPECT_EQ(out.state, c.state) << '"' << c.text << '"';
    if (*c.state == '\0') {
      EXPECT_EQ(out.buffer.As<short>(), c.value) << c.text;
      EXPECT_EQ(out.rc, c.warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << c.text;
      EXPECT_EQ(out.buffer.indicator, 2);
    } else {
      // 0xEE is the byte an untouched buffer holds, so finding it here shows that the target was
      // not written before the error was raised.
      EXPECT_EQ(out.buffer.bytes[0], 0xEE) << "nothing written on failure";
    }
  }
  EXPECT_EQ(Deliver("18446744073709551615", SQL_C_UBIGINT, true).buffer.As<unsigned long>(),
            18446744073709551615UL);
  EXPECT_EQ(Deliver("18446744073709551616", SQL_C_UBIGINT, true).state, "22003");
  EXPECT_EQ(Deliver("-1", SQL_C_UBIGINT, true).state, "22003");
  // A minus sign alone does not put a value out of range for an unsigned target; only a nonzero
  // negative value does.
  EXPECT_EQ(Deliver("-0", SQL_C_UBIGINT, true).buffer.As<unsigned long>(), 0u);
  // The magnitude 9223372036854775808 is one more than the largest signed value, so it is valid
  // only together with its sign. The next check refuses the same digits without it.
  EXPECT_EQ(Deliver("-9223372036854775808", SQL_C_SBIGINT, true).buffer.As<long>(),
            std::numeric_limits<long>::min());
  EXPECT_EQ(Deliver("9223372036854775808", SQL_C_SBIGINT, true).state, "22003");
  // This value exceeds even the unsigned 64-bit range, so the overflow has to be noticed before
  // the accumulated digits wrap round.
  EXPECT_EQ(Deliver("99999999999999999999999", SQL_C_SBIGINT, true).state, "22003");
}

// The validating parse needs the whole text to be one number, with blanks allowed around it but
// not inside. It applies exponents, so "1e2" is 100 and "3e2" is 300, too large for an unsigned
// byte. A lost fraction is a warning, not an error.
TEST(TextCells, ValidatingIntegerParse) {
  struct Case {
    const char* text;
    const char* state;
    unsigned value;
    bool warning;
  } cases[] = {{" 255 ", "", 255, false}, {"256", "22003", 0, false}, {"-1", "22003", 0, false},
               {"1e2", "", 100, false},   {"2.9e0", "", 2, true},     {"1 2", "22018", 0, false},
               {"\t7", "", 7, false},     {"12abc", "22018", 0, false}, {"2.5", "", 2, true},
               {"3e2", "22003", 0, false}, {"", "22018", 0, false}};
  for (const Case& c : cases) {
    Outcome out = Deliver(c.text, SQL_C_UTINYINT);
    EXPECT_EQ(out.state, c.state) << '"' << c.text << '"';
    if (*c.state == '\0') {
      EXPECT_EQ(out.buffer.As<unsigned char>(), c.value) << c.text;
      EXPECT_EQ(out.rc, c.warning ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << c.text;
      EXPECT_EQ(out.buffer.indicator, 1);
    }
  }
  const Outcome warned = Deliver("2.9e0", SQL_C_UTINYINT);
  EXPECT_STREQ(warned.buffer.context.warning_state, "01S07");
  EXPECT_STREQ(warned.buffer.context.warning_message, "Fractional data truncated while performing conversion.");
  // The exponent must be applied before the fraction is cut: 1.5e2 is 150, whereas cutting first
  // would give 100.
  EXPECT_EQ(Deliver("1.5e2", SQL_C_SLONG).buffer.As<int>(), 150);
  EXPECT_EQ(Deliver("-3000000000", SQL_C_SLONG).state, "22003");
  EXPECT_EQ(Deliver("4294967295", SQL_C_ULONG).buffer.As<unsigned>(), 4294967295u);
  // A failing conversion leaves the size in the indicator and nothing in the buffer.
  const Outcome failed = Deliver("x", SQL_C_SLONG);
  EXPECT_EQ(failed.buffer.indicator, 4);
  EXPECT_EQ(failed.buffer.bytes[0], 0xEE);
}

TEST(TextCells, FloatingTargets) {
  EXPECT_EQ(Deliver(" 1.5 ", SQL_C_DOUBLE).buffer.As<double>(), 1.5);
  // Hexadecimal floating text is accepted; 0x1p3 means 1 times 2 to the power 3.
  EXPECT_EQ(Deliver("0x1p3", SQL_C_DOUBLE).buffer.As<double>(), 8.0);
  EXPECT_TRUE(std::isinf(Deliver("-Infinity", SQL_C_DOUBLE).buffer.As<double>()));
  EXPECT_TRUE(std::isnan(Deliver("NaN", SQL_C_DOUBLE).buffer.As<double>()));
  EXPECT_EQ(Deliver("1e400", SQL_C_DOUBLE).state, "22003");
  // A nonzero value too small for a double is a range error rather than a silent zero. The
  // subnormal 4e-320 on the next line can still be represented and must pass, so a range check
  // must not reject everything below the smallest normal double.
  EXPECT_EQ(Deliver("1e-400", SQL_C_DOUBLE).state, "22003");
  EXPECT_EQ(Deliver("4e-320", SQL_C_DOUBLE).buffer.As<double>(), 4e-320);
  EXPECT_EQ(Deliver("1.5x", SQL_C_DOUBLE).state, "22018");
  // With checked parsing a floating target refuses a trailing blank but still skips a leading one.
  // This differs from the integer targets, where "12 " succeeds with a warning.
  EXPECT_EQ(Deliver("1.5 ", SQL_C_DOUBLE, true).state, "22018");
  EXPECT_EQ(Deliver(" 1.5", SQL_C_DOUBLE, true).buffer.As<double>(), 1.5);
  const Outcome single = Deliver("0.1", SQL_C_FLOAT);
  EXPECT_EQ(single.buffer.As<float>(), 0.1f);
  EXPECT_EQ(single.buffer.indicator, 4);
  // 1e39 fits a double but not a float, whose maximum is about 3.4e38, so the range has to be
  // checked against the narrower type.
  EXPECT_EQ(Deliver("1e39", SQL_C_FLOAT).state, "22003");
}

TEST(TextCells, DatesTimesAndTimestamps) {
  // Dropping a time of exactly midnight loses nothing and gives plain success. The 10:00:00 case
  // below loses a nonzero time and therefore warns with 01S07.
  const Outcome midnight = Deliver("2024-02-29 00:00:00", SQL_C_TYPE_DATE);
  EXPECT_EQ(midnight.rc, SQL_SUCCESS);
  const DATE_STRUCT date = midnight.buffer.As<DATE_STRUCT>();
  EXPECT_EQ(date.year, 2024);
  EXPECT_EQ(date.month, 2);
  EXPECT_EQ(date.day, 29);
  EXPECT_EQ(midnight.buffer.indicator, 6);
  const Outcome ten = Deliver("2024-02-29 10:00:00", SQL_C_DATE);
  EXPECT_EQ(ten.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(ten.buffer.context.warning_state, "01S07");
  EXPECT_EQ(ten.buffer.As<DATE_STRUCT>().day, 29);
  // A time never becomes a date, whatever zone it carries.
  for (const char* time_only : {"10:00:00", "10:00:00-01:00", "10:00:00+01:00", "10:00:00Z", "10:00:00 UTC",
                                "10:00:00.5-0130"}) {
    const Outcome refused = Deliver(time_only, SQL_C_TYPE_DATE);
    EXPECT_EQ(refused.state, "22018") << time_only;
    EXPECT_EQ(refused.buffer.bytes[0], 0xEE) << time_only;
  }
  // The zone is applied before the time is cut off: 00:30 at +01:00 is 23:30 UTC on the day
  // before, so the date becomes the 28th and the nonzero time brings the warning.
  const Outcome zoned = Deliver("2024-02-29 00:30:00+01:00", SQL_C_TYPE_DATE);
  EXPECT_EQ(zoned.buffer.As<DATE_STRUCT>().day, 28);
  EXPECT_EQ(zoned.rc, SQL_SUCCESS_WITH_INFO);

  const Outcome time = Deliver("2024-02-29 10:11:12.5", SQL_C_TYPE_TIME);
  EXPECT_EQ(time.rc, SQL_SUCCESS_WITH_INFO);
  // TIME_STRUCT has no fraction field, and 12.5 seconds is cut to 12, not rounded to 13.
  EXPECT_EQ(time.buffer.As<TIME_STRUCT>().second, 12);
  // A bare date is not read as midnight; a time target refuses it.
  EXPECT_EQ(Deliver("2024-02-29", SQL_C_TYPE_TIME).state, "22018");
  EXPECT_EQ(Deliver("10:11:12", SQL_C_TIME).rc, SQL_SUCCESS);

  const Outcome stamp = Deliver("2024-02-29 10:11:12.123", SQL_C_TYPE_TIMESTAMP);
  // The fraction counts billionths of a second, so .123 becomes 123000000.
  EXPECT_EQ(stamp.buffer.As<TIMESTAMP_STRUCT>().fraction, 123000000u);
  EXPECT_EQ(stamp.buffer.indicator, 16);
  EXPECT_EQ(Deliver("2024-02-30", SQL_C_TYPE_TIMESTAMP).state, "22018");
}

TEST(TextCells, NumericGuidBitAndIntervals) {
  // With precision 5 and scale 2, 123.456 is cut to 123.45 and stored as the integer 12345, which
  // just fills the five digits.
  const Outcome numeric = Deliver("123.456", SQL_C_NUMERIC, false, 5, 2);
  EXPECT_EQ(numeric.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(numeric.buffer.context.warning_message, "Data converted with truncation of fractional digits.");
  EXPECT_EQ(numeric.buffer.indicator, 19);
  const SQL_NUMERIC_STRUCT n = numeric.buffer.As<SQL_NUMERIC_STRUCT>();
  // The mantissa is stored with its lowest byte first: 12345 is 0x3039, so val[0] is 0x39 and
  // val[1] is 0x30.
  EXPECT_EQ(n.val[0] | (n.val[1] << 8), 12345);
  EXPECT_EQ(Deliver("12 x", SQL_C_NUMERIC).state, "22018");
  // Zero is zero however large its exponent; leading zeros never count
  // against the 39 digits a structure holds.
  struct NumericCase {
    const char* text;
    const char* state;
    std::uint64_t mantissa;
  } numerics[] = {{"0e39", "", 0},
                  {"0e40", "", 0},
                  {"-0E+900", "", 0},
                  {"0.000e45", "", 0},
                  {"0.0000000000000000000000000000000000000001e40", "", 1},
                  {"1e38", "22003", 0},
                  {"1e39", "22003", 0}};
  for (const NumericCase& c : numerics) {
    const Outcome out = Deliver(c.text, SQL_C_NUMERIC);
    EXPECT_EQ(out.state, c.state) << c.text;
    if (*c.state == '\0') {
      const SQL_NUMERIC_STRUCT value = out.buffer.As<SQL_NUMERIC_STRUCT>();
      std::uint64_t mantissa = 0;
      for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | value.val[i];
      EXPECT_EQ(mantissa, c.mantissa) << c.text;
      // The loop rebuilds only the low eight bytes. Checking the ninth catches a larger mantissa
      // whose low part happens to match.
      EXPECT_EQ(value.val[8], 0) << c.text;
      EXPECT_EQ(out.rc, SQL_SUCCESS) << c.text;
    }
  }

  const Outcome guid = Deliver("  01234567-89ab-CDEF-0123-456789ABCDEF ", SQL_C_GUID);
  ASSERT_EQ(guid.state, "");
  // The first three fields are compared as integers, whatever their byte order in memory, while
  // Data4 holds the last two groups as bytes in text order.
  const SQLGUID g = guid.buffer.As<SQLGUID>();
  EXPECT_EQ(g.Data1, 0x01234567u);
  EXPECT_EQ(g.Data2, 0x89AB);
  EXPECT_EQ(g.Data3, 0xCDEF);
  EXPECT_EQ(g.Data4[0], 0x01);
  EXPECT_EQ(g.Data4[7], 0xEF);
  EXPECT_EQ(guid.buffer.indicator, 16);
  // The bad texts include one that is too short, one too long, some with characters that are not
  // hex digits, and one with a misplaced hyphen at the correct total length. The last two have a
  // sign and an inner blank, which a strtoul-style reader could let through.
  for (const char* bad : {"01234567-89ab-cdef-0123-456789abcde", "01234567-89ab-cdef-0123-456789abcdef0",
                          "01234567-89ab-cdef-01zz-456789abcdef", "01234567-89ab-cdef-0123-456789abcdeg",
                          "0123456-789ab-cdef-0123-456789abcdef", "+1234567-89ab-cdef-0123-456789abcdef",
                          "01234567-89ab-cdef-0123-4 6789abcdef"}) {
    EXPECT_EQ(Deliver(bad, SQL_C_GUID).state, "22018") << bad;
  }

  // A bit accepts values from 0 up to but not including 2 and cuts the fraction, so 1.7 gives 1.
  // The sign is judged before the cut: -0.5 is refused although it would become 0, while -0 is
  // plain zero.
  struct BitCase {
    const char* text;
    const char* state;
    int value;
  } bits[] = {{"1", "", 1}, {"2", "22003", 0}, {"-1", "22003", 0}, {"0.5", "", 0}, {"-0.5", "22003", 0},
              {"1.7", "", 1}, {"-0", "", 0}};
  for (const BitCase& c : bits) {
    const Outcome out = Deliver(c.text, SQL_C_BIT);
    EXPECT_EQ(out.state, c.state) << c.text;
    if (*c.state == '\0') {
      EXPECT_EQ(out.buffer.As<signed char>(), c.value) << c.text;
    }
  }
  const Outcome interval = Deliver("3 days 04:05:06", SQL_C_INTERVAL_DAY_TO_SECOND, false, 2);
  EXPECT_EQ(interval.buffer.indicator, 28);
  EXPECT_EQ(interval.buffer.As<SQL_INTERVAL_STRUCT>().intval.day_second.day, 3u);

  // SQL_C_DEFAULT is not resolved to a concrete type here, so it is refused in the same way as an
  // unknown code.
  EXPECT_EQ(Deliver("1", SQL_C_DEFAULT).state, "07006");
  EXPECT_EQ(Deliver("1", 12345).state, "07006");
}

}  // namespace
