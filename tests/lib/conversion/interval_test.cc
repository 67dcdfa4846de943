// Interval types, interval text and the interval conversions.

#include "conversion/interval.h"

#include <stdexcept>

#include "conversion_test_util.h"

namespace {

using CdSqlIntervalStructBinarytype = convert_declare<SQL_INTERVAL_STRUCT, BinaryType>;
using CdSqlIntervalStructChars = convert_declare<SQL_INTERVAL_STRUCT, unsigned char*>;
using TdLongSqlIntervalStruct = transform_data<long, SQL_INTERVAL_STRUCT>;
using TdSqlIntervalStructBooleantype = transform_data<SQL_INTERVAL_STRUCT, BooleanType>;
using TdSqlIntervalStructNumerictype = transform_data<SQL_INTERVAL_STRUCT, NumericType>;
using TdSqlIntervalStructSqlIntervalStruct = transform_data<SQL_INTERVAL_STRUCT, SQL_INTERVAL_STRUCT>;
using TdSqlIntervalStructStdString = transform_data<SQL_INTERVAL_STRUCT, std::string>;
using TdSqlIntervalStructTimestampStruct = transform_data<SQL_INTERVAL_STRUCT, TIMESTAMP_STRUCT>;
using TdSqlIntervalStructTimetype = transform_data<SQL_INTERVAL_STRUCT, TimeType>;
using TdSqlguidSqlIntervalStruct = transform_data<SQLGUID, SQL_INTERVAL_STRUCT>;

using conversion_test::Buffer;
using conversion_test::MessageOf;
using conversion_test::StateOf;

// precision limits the digits of the leading field and seconds_precision sets the digits of the
// fraction. Both are plain ints so that tests can pass literals, and are narrowed here.
ConversionContext IntervalContext(SQLSMALLINT c_type, int precision = 2, int seconds_precision = 6) {
  ConversionContext context;
  context.c_type = c_type;
  context.precision = static_cast<std::int16_t>(precision);
  context.seconds_precision = static_cast<std::int16_t>(seconds_precision);
  context.interval_precision_set = true;
  return context;
}

// Outcome of one conversion: state is the SQLSTATE of a refusal, empty on success. A truncation
// warning is kept apart because it does not throw and the value stays usable.
struct Result {
  std::string state;
  SQL_INTERVAL_STRUCT value{};
  bool warning = false;
};

// Runs a conversion into a zero-filled interval.
template <typename F>
Result RunInterval(ConversionContext context, F&& convert) {
  // The context was taken by value, so a warning raised in one run cannot leak into the next.
  Result result;
  result.state = StateOf([&] { convert(result.value, context); });
  result.warning = context.has_warning;
  // Fraction loss is the one warning these conversions may raise. Checking its state and text here
  // lets the tests look at the flag alone.
  if (context.has_warning) {
    EXPECT_STREQ(context.warning_state, "01S07");
    EXPECT_STREQ(context.warning_message, "Fractional data truncated while performing conversion.");
  }
  return result;
}

Result FromText(const std::string& text, SQLSMALLINT c_type, int precision = 2, int seconds_precision = 6) {
  return RunInterval(IntervalContext(c_type, precision, seconds_precision), [&](SQL_INTERVAL_STRUCT& v, ConversionContext& c) {
    TdSqlIntervalStructStdString::convert(text, v, c);
  });
}

// day, hour, minute, second, fraction, sign
struct DS {
  // The fraction counts units of the context's seconds precision: three quarters of a second is
  // 750000 at 6 digits and 750000000 at 9. A sign of 1 means negative.
  unsigned day, hour, minute, second, fraction;
  int sign;
};

void ExpectDaySecond(const Result& r, const DS& expected, const std::string& label) {
  // A refused conversion leaves no fields worth comparing. ASSERT leaves this helper but not the
  // calling test, which goes on to its next case.
  ASSERT_EQ(r.state, "") << label;
  // intval is a union, so this view suits day-time results; year and month results are read
  // through year_month in the tests themselves.
  const auto& ds = r.value.intval.day_second;
  EXPECT_EQ(ds.day, expected.day) << label;
  EXPECT_EQ(ds.hour, expected.hour) << label;
  EXPECT_EQ(ds.minute, expected.minute) << label;
  EXPECT_EQ(ds.second, expected.second) << label;
  EXPECT_EQ(ds.fraction, expected.fraction) << label;
  EXPECT_EQ(r.value.interval_sign, expected.sign) << label;
}

TEST(IntervalTypes, CodesAndSubTypes) {
  // The sub-type is the code less 100, so 110 gives 10, which is SQL_IS_DAY_TO_SECOND.
  EXPECT_EQ(GetIntervalSubType(110), SQL_IS_DAY_TO_SECOND);
  // 100 and 114 lie just outside the valid codes 101 to 113, and 1 is a bare sub-type without the
  // offset.
  for (int code : {1, 100, 114}) {
    try {
      GetIntervalSubType(code);
      ADD_FAILURE() << code;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Not an interval type:" + std::to_string(code));
    }
  }
  // Sub-types run from 1 to 13. A value outside yields -1 instead of an exception, unlike
  // GetIntervalSubType.
  EXPECT_EQ(ConvertIntervalToCType(0), -1);
  EXPECT_EQ(ConvertIntervalToCType(14), -1);
  EXPECT_EQ(ConvertIntervalToCType(13), 113);
  EXPECT_EQ(ConvertIntervalToSqlType(7), 107);
}

TEST(IntervalFields, DigitsPrecisionAndFractions) {
  EXPECT_EQ(IntervalFieldFromDigits("0042"), 42u);
  // This is the largest value of a 32-bit field. One more is an overflow (22015), and so are 25
  // nines, which would not fit 64 bits either and must not wrap around to a small number.
  EXPECT_EQ(IntervalFieldFromDigits("4294967295"), 4294967295u);
  EXPECT_EQ((StateOf([] { IntervalFieldFromDigits("4294967296"); })), "22015");
  EXPECT_EQ((StateOf([] { IntervalFieldFromDigits(std::string(25, '9')); })), "22015");
  // A field is digits alone. Signs, blanks and points have to be handled by the caller, and an
  // empty field is malformed rather than zero.
  for (const char* bad : {"", "+1", "1 ", "1.0"}) {
    EXPECT_EQ(StateOf([&] { IntervalFieldFromDigits(bad); }), "22018") << bad;
  }
  // Precision counts decimal digits: 99 fits in two and 100 does not. Zero still takes one digit,
  // so precision 0 refuses even that.
  EXPECT_EQ((StateOf([] { VerifyLeadingPrecisionAndThrow(99, 2); })), "");
  EXPECT_EQ((StateOf([] { VerifyLeadingPrecisionAndThrow(100, 2); })), "22015");
  EXPECT_EQ((MessageOf([] { VerifyLeadingPrecisionAndThrow(100, 2); })), "Interval field overflow.");
  EXPECT_EQ((StateOf([] { VerifyLeadingPrecisionAndThrow(0, 1); })), "");
  EXPECT_EQ((StateOf([] { VerifyLeadingPrecisionAndThrow(0, 0); })), "22015");
  // -1 becomes 4294967295 as an unsigned precision. It must act as a limit no field can reach, not
  // overflow while the limit is worked out.
  EXPECT_EQ((StateOf([] { VerifyLeadingPrecisionAndThrow(4294967295u, static_cast<std::uint32_t>(-1)); })), "");

  ConversionContext three = IntervalContext(SQL_C_INTERVAL_SECOND, 2, 3);
  // The arguments are a value and its digit count. Going from 6 digits to 3 drops 456, which is
  // not zero, so a warning is set; 123000 below loses zeros and stays quiet.
  EXPECT_EQ(GetFractionWithPrecision(123456, 6, three), 123u);
  EXPECT_TRUE(three.has_warning);
  ConversionContext quiet = IntervalContext(SQL_C_INTERVAL_SECOND, 2, 3);
  EXPECT_EQ(GetFractionWithPrecision(123000, 6, quiet), 123u);
  EXPECT_FALSE(quiet.has_warning);
  ConversionContext nine = IntervalContext(SQL_C_INTERVAL_SECOND, 2, 9);
  // Widening appends zeros: 5 with one digit is half a second, or 500000000 at nine digits.
  EXPECT_EQ(GetFractionWithPrecision(5, 1, nine), 500000000u);
  // Nine is the largest precision whose values all fit a 32-bit fraction, so ten is refused.
  ConversionContext ten = IntervalContext(SQL_C_INTERVAL_SECOND, 2, 10);
  EXPECT_EQ((StateOf([&] { GetFractionWithPrecision(5, 1, ten); })), "22015");

  struct Case {
    const char* digits;
    int precision;
    std::uint32_t value;
    bool warning;
  } cases[] = {{"5", 6, 500000, false},       {"000123", 6, 123, false}, {"1234567", 6, 123456, true},
               {"1234560", 6, 123456, false}, {"15", 0, 0, true},        {"00", 0, 0, false},
               {"", 6, 0, false}};
  for (const Case& c : cases) {
    // The warning flag stays set once raised, so each case gets a fresh context. Leading zeros
    // hold their place, making "000123" 123 at six digits, while "5" is padded to 500000.
    ConversionContext context = IntervalContext(SQL_C_INTERVAL_SECOND, 2, c.precision);
    EXPECT_EQ(IntervalFractionFromDigits(c.digits, context), c.value) << c.digits;
    EXPECT_EQ(context.has_warning, c.warning) << c.digits;
  }
  ConversionContext context = IntervalContext(SQL_C_INTERVAL_SECOND);
  EXPECT_EQ((StateOf([&] { IntervalFractionFromDigits("1a", context); })), "22018");
}

TEST(IntervalText, SingleFieldTexts) {
  ExpectDaySecond(FromText("5", SQL_C_INTERVAL_DAY), {5, 0, 0, 0, 0, 0}, "5");
  ExpectDaySecond(FromText("-5", SQL_C_INTERVAL_DAY), {5, 0, 0, 0, 0, 1}, "-5");
  ExpectDaySecond(FromText(" +05 ", SQL_C_INTERVAL_DAY), {5, 0, 0, 0, 0, 0}, "+05");
  // A negative zero loses its sign in a day field, but the next line shows that a text for seconds
  // alone keeps it.
  ExpectDaySecond(FromText("-0", SQL_C_INTERVAL_DAY), {0, 0, 0, 0, 0, 0}, "-0 day");
  ExpectDaySecond(FromText("-0", SQL_C_INTERVAL_SECOND), {0, 0, 0, 0, 0, 1}, "-0 second");
  ExpectDaySecond(FromText("12.345", SQL_C_INTERVAL_SECOND), {0, 0, 0, 12, 345000, 0}, "12.345");
  ExpectDaySecond(FromText("0.5", SQL_C_INTERVAL_SECOND), {0, 0, 0, 0, 500000, 0}, "0.5");
  ExpectDaySecond(FromText("-0.5", SQL_C_INTERVAL_SECOND), {0, 0, 0, 0, 500000, 1}, "-0.5");
  // Digits may be absent after the point but not before it: ".5" is among the refused texts below.
  ExpectDaySecond(FromText("5.", SQL_C_INTERVAL_SECOND), {0, 0, 0, 5, 0, 0}, "5.");
  const Result cut = FromText("1.1234567", SQL_C_INTERVAL_SECOND);
  ExpectDaySecond(cut, {0, 0, 0, 1, 123456, 0}, "1.1234567");
  EXPECT_TRUE(cut.warning);
  // Years and months live in the other union member, so ExpectDaySecond cannot check them.
  EXPECT_EQ(FromText("42", SQL_C_INTERVAL_YEAR).value.intval.year_month.year, 42u);
  EXPECT_EQ(FromText("42", SQL_C_INTERVAL_MONTH).value.intval.year_month.month, 42u);

  struct Refused {
    const char* text;
    SQLSMALLINT c_type;
    const char* state;
  } refused[] = {{"100", SQL_C_INTERVAL_DAY, "22015"},      {"5.0", SQL_C_INTERVAL_DAY, "22018"},
                 {"5", SQL_C_INTERVAL_DAY_TO_HOUR, "22018"}, {".5", SQL_C_INTERVAL_SECOND, "22018"},
                 {"1.5x", SQL_C_INTERVAL_SECOND, "22018"},   {"   ", SQL_C_INTERVAL_DAY, "22018"},
                 {"", SQL_C_INTERVAL_DAY, "22018"},          {"x", SQL_C_INTERVAL_DAY, "22018"},
                 {"+", SQL_C_INTERVAL_DAY, "22018"}};
  // 22015 is for a well-formed number with more digits than the precision, here 100 against two.
  // 22018 is for text of the wrong form, which includes a single number for a target of several
  // fields.
  for (const Refused& r : refused) {
    EXPECT_EQ(FromText(r.text, r.c_type).state, r.state) << '"' << r.text << '"';
  }
  EXPECT_EQ(MessageOf([] {
              ConversionContext c = IntervalContext(SQL_C_INTERVAL_DAY);
              SQL_INTERVAL_STRUCT v{};
              TdSqlIntervalStructStdString::convert("100", v, c);
            }),
            "Interval field overflow.");
}

TEST(IntervalText, MultiFieldTexts) {
  // The clock has its own sign and is summed with the days: 172800 - 1.25 = 172798.75 seconds,
  // which is 1 day 23:59:58.75 and positive overall.
  ExpectDaySecond(FromText("2 days -00:00:01.25", SQL_C_INTERVAL_DAY_TO_SECOND), {1, 23, 59, 58, 750000, 0},
                  "2 days -00:00:01.25");
  ExpectDaySecond(FromText("1 day", SQL_C_INTERVAL_DAY), {1, 0, 0, 0, 0, 0}, "1 day");
  ExpectDaySecond(FromText("1 day", SQL_C_INTERVAL_HOUR), {0, 24, 0, 0, 0, 0}, "1 day hour");
  // One day becomes 24 hours, two digits, so the precision check has to follow the conversion to
  // the target's unit.
  EXPECT_EQ(FromText("1 day", SQL_C_INTERVAL_HOUR, 1).state, "22015");
  ExpectDaySecond(FromText("3 days 4:05:06.5", SQL_C_INTERVAL_DAY_TO_SECOND), {3, 4, 5, 6, 500000, 0}, "3d");
  // The 5 minutes and 6.5 seconds below the last target field are dropped, and that raises the
  // same warning as a cut fraction.
  const Result to_hour = FromText("3 days 4:05:06.5", SQL_C_INTERVAL_DAY_TO_HOUR);
  ExpectDaySecond(to_hour, {3, 4, 0, 0, 0, 0}, "3d to hour");
  EXPECT_TRUE(to_hour.warning);
  // In the form without unit words, a leading sign covers the clock as well as the days.
  ExpectDaySecond(FromText("-1 2:30", SQL_C_INTERVAL_DAY_TO_MINUTE), {1, 2, 30, 0, 0, 1}, "-1 2:30");
  ExpectDaySecond(FromText("1 2:30", SQL_C_INTERVAL_DAY_TO_MINUTE), {1, 2, 30, 0, 0, 0}, "1 2:30");
  // With a unit word the clock may pass 24 hours and carries over: 1 day and 25 hours give 2 days
  // 1 hour. The wordless "1 25:00:00" is refused further down.
  ExpectDaySecond(FromText("1   day   25:00:00", SQL_C_INTERVAL_DAY_TO_HOUR), {2, 1, 0, 0, 0, 0}, "1 day 25h");
  // Without days the hours lead and are not capped at 23. The target decides the split: 25 hours
  // here, 1 day 1 hour on the next line.
  ExpectDaySecond(FromText("25:00:00", SQL_C_INTERVAL_HOUR_TO_SECOND), {0, 25, 0, 0, 0, 0}, "25h");
  ExpectDaySecond(FromText("25:00:00", SQL_C_INTERVAL_DAY_TO_SECOND), {1, 1, 0, 0, 0, 0}, "25h day");
  // Two clock parts are read by target: minutes and seconds here, hours and minutes on the next
  // line. A fraction settles it as minutes and seconds even for hour to second, where a plain
  // "2:30" is refused.
  ExpectDaySecond(FromText("2:30", SQL_C_INTERVAL_MINUTE_TO_SECOND), {0, 0, 2, 30, 0, 0}, "2:30 ms");
  ExpectDaySecond(FromText("2:30", SQL_C_INTERVAL_HOUR_TO_MINUTE), {0, 2, 30, 0, 0, 0}, "2:30 hm");
  ExpectDaySecond(FromText("2:30.5", SQL_C_INTERVAL_HOUR_TO_SECOND), {0, 0, 2, 30, 500000, 0}, "2:30.5");
  // The sign survives while some field is not zero. The next line, with all fields zero, loses it.
  ExpectDaySecond(FromText("-0:00:00.5", SQL_C_INTERVAL_DAY_TO_SECOND), {0, 0, 0, 0, 500000, 1}, "-0.5");
  ExpectDaySecond(FromText("-0:00:00", SQL_C_INTERVAL_DAY_TO_SECOND), {0, 0, 0, 0, 0, 0}, "-0");
  const Result fraction_cut = FromText("0:00:00.1234567", SQL_C_INTERVAL_SECOND);
  ExpectDaySecond(fraction_cut, {0, 0, 0, 0, 123456, 0}, "0.1234567");
  EXPECT_TRUE(fraction_cut.warning);
  const Result zeros = FromText("0:00:00.000", SQL_C_INTERVAL_SECOND);
  EXPECT_FALSE(zeros.warning);

  const Result ym = FromText("1-2", SQL_C_INTERVAL_YEAR_TO_MONTH);
  EXPECT_EQ(ym.value.intval.year_month.year, 1u);
  EXPECT_EQ(ym.value.intval.year_month.month, 2u);
  // Years fold into a months-only target: 1 * 12 + 2 = 14.
  EXPECT_EQ(FromText("1-2", SQL_C_INTERVAL_MONTH).value.intval.year_month.month, 14u);
  const Result year = FromText("1-2", SQL_C_INTERVAL_YEAR);
  EXPECT_EQ(year.value.intval.year_month.year, 1u);
  // The two months lost from a years-only target raise the truncation warning too.
  EXPECT_TRUE(year.warning);
  // The first hyphen is the sign and the second the separator, giving 1 year 6 months, negative.
  const Result negative = FromText("-1-6", SQL_C_INTERVAL_YEAR_TO_MONTH);
  EXPECT_EQ(negative.value.interval_sign, 1);
  EXPECT_EQ(negative.value.intval.year_month.month, 6u);
  const Result words = FromText("1 year 2 months", SQL_C_INTERVAL_YEAR_TO_MONTH);
  EXPECT_EQ(words.value.intval.year_month.year, 1u);
  EXPECT_EQ(words.value.intval.year_month.month, 2u);

  struct Refused {
    const char* text;
    SQLSMALLINT c_type;
  } refused[] = {
      {"1 25:00:00", SQL_C_INTERVAL_DAY_TO_SECOND}, {"10:60:00", SQL_C_INTERVAL_HOUR_TO_SECOND},
      {"10:00:60", SQL_C_INTERVAL_HOUR_TO_SECOND},  {"2:30", SQL_C_INTERVAL_HOUR_TO_SECOND},
      {"1-12", SQL_C_INTERVAL_YEAR_TO_MONTH},       {"1 year 1 years", SQL_C_INTERVAL_YEAR},
      {"1-2 3 months", SQL_C_INTERVAL_YEAR_TO_MONTH}, {"1 week", SQL_C_INTERVAL_DAY},
      {"1 Day", SQL_C_INTERVAL_DAY},                {"10:00:00 1", SQL_C_INTERVAL_DAY_TO_SECOND},
      {"1 year 10 days", SQL_C_INTERVAL_YEAR_TO_MONTH}, {"1 year 10 days", SQL_C_INTERVAL_DAY_TO_SECOND},
      {"1:2:3:4", SQL_C_INTERVAL_DAY_TO_SECOND},    {"1 2:3:4.5x", SQL_C_INTERVAL_DAY_TO_SECOND},
      {"- 1", SQL_C_INTERVAL_DAY},                  {"1 -2:00", SQL_C_INTERVAL_DAY_TO_MINUTE},
  };
  for (const Refused& r : refused) {
    // Precision 38 rules out a leading-field overflow, so the refusal has to come from the text's
    // form. Minutes and seconds stop at 59 and months at 11, units may not repeat and are lower
    // case, a sign must touch its digits, and year-month units do not mix with days for either
    // kind of target.
    EXPECT_EQ(FromText(r.text, r.c_type, 38).state, "22018") << '"' << r.text << '"';
  }
  EXPECT_TRUE(IsNegativeInterval("  -1"));
  EXPECT_FALSE(IsNegativeInterval("1"));
  EXPECT_FALSE(IsNegativeInterval("+1"));
  // Blank text has no sign to report, so it is refused instead of counting as positive.
  EXPECT_EQ((StateOf([] { IsNegativeInterval(""); })), "22018");
  EXPECT_EQ((StateOf([] { IsNegativeInterval("  \t"); })), "22018");
}

// T keeps the caller's type, so int, long, float and double arguments each go through their own
// instantiation of the conversion.
template <typename T>
Result FromNumber(T value, SQLSMALLINT c_type, int precision = 2, int seconds_precision = 6) {
  return RunInterval(IntervalContext(c_type, precision, seconds_precision), [&](SQL_INTERVAL_STRUCT& v, ConversionContext& c) {
    ConvertFromArithmeticTypesToInterval(value, v, c);
  });
}

TEST(IntervalConversions, FromNumbers) {
  ExpectDaySecond(FromNumber(7, SQL_C_INTERVAL_HOUR), {0, 7, 0, 0, 0, 0}, "7");
  ExpectDaySecond(FromNumber(-7, SQL_C_INTERVAL_HOUR), {0, 7, 0, 0, 0, 1}, "-7");
  EXPECT_EQ(FromNumber(100, SQL_C_INTERVAL_HOUR).state, "22015");
  // A number fills one field, so a target of several fields is a type mismatch (07006) whatever
  // the value.
  EXPECT_EQ(FromNumber(7, SQL_C_INTERVAL_HOUR_TO_MINUTE).state, "07006");
  EXPECT_EQ(FromNumber(7, SQL_C_INTERVAL_MINUTE_TO_SECOND).state, "07006");
  // 4294967296 is 2 to the power 32. Precision 38 allows its digits, but the 32-bit field still
  // cannot hold it, so the two limits are checked independently.
  EXPECT_EQ(FromNumber(4294967296L, SQL_C_INTERVAL_DAY, 38).state, "22015");
  // The magnitude is what must fit: the sign is stored apart, and 4294967295 has exactly the ten
  // digits allowed.
  ExpectDaySecond(FromNumber(-4294967295L, SQL_C_INTERVAL_DAY, 10), {4294967295u, 0, 0, 0, 0, 1}, "long");
  // Whole-number fields cut toward zero and warn, while a seconds field keeps the .75 as 750000.
  const Result minute = FromNumber(2.75, SQL_C_INTERVAL_MINUTE);
  ExpectDaySecond(minute, {0, 0, 2, 0, 0, 0}, "2.75 minute");
  EXPECT_TRUE(minute.warning);
  const Result second = FromNumber(2.75, SQL_C_INTERVAL_SECOND);
  ExpectDaySecond(second, {0, 0, 0, 2, 750000, 0}, "2.75 second");
  EXPECT_FALSE(second.warning);
  const Result second0 = FromNumber(2.75, SQL_C_INTERVAL_SECOND, 2, 0);
  ExpectDaySecond(second0, {0, 0, 0, 2, 0, 0}, "2.75 p0");
  EXPECT_TRUE(second0.warning);
  ExpectDaySecond(FromNumber(2.75, SQL_C_INTERVAL_SECOND, 2, 9), {0, 0, 0, 2, 750000000, 0}, "2.75 p9");
  // Negative zero from a number comes out unsigned, unlike the text "-0" for seconds.
  ExpectDaySecond(FromNumber(-0.0, SQL_C_INTERVAL_SECOND), {0, 0, 0, 0, 0, 0}, "-0.0");
  // 1.1f is really about 1.10000002384. Six digits keep 100000, and the rest is a true loss, hence
  // the warning.
  const Result single = FromNumber(1.1f, SQL_C_INTERVAL_SECOND);
  ExpectDaySecond(single, {0, 0, 0, 1, 100000, 0}, "1.1f");
  EXPECT_TRUE(single.warning);
  EXPECT_EQ(FromNumber(NAN, SQL_C_INTERVAL_SECOND).state, "22015");
  EXPECT_EQ(FromNumber(-INFINITY, SQL_C_INTERVAL_DAY).state, "22015");
  // This value fits the 32-bit field but has ten digits, so the default precision of 2 refuses it.
  EXPECT_EQ(FromNumber(4294967295.0, SQL_C_INTERVAL_DAY).state, "22015");
  EXPECT_EQ(FromNumber(4294967296.0, SQL_C_INTERVAL_DAY, 38).state, "22015");
  EXPECT_EQ(FromNumber(4294967296.0f, SQL_C_INTERVAL_DAY, 38).state, "22015");
  // 4294967040 is 2 to the power 32 less 256, the largest float that still fits the field.
  ExpectDaySecond(FromNumber(4294967040.0f, SQL_C_INTERVAL_DAY, 38), {4294967040u, 0, 0, 0, 0, 0}, "float max");
}

TEST(IntervalConversions, FromDecimalTextBooleansAndRefusedCells) {
  auto from_decimal = [](const char* text, SQLSMALLINT c_type) {
    return RunInterval(IntervalContext(c_type), [&](SQL_INTERVAL_STRUCT& v, ConversionContext& c) {
      TdSqlIntervalStructNumerictype::convert(NumericType{text}, v, c);
    });
  };
  // Exponents are applied before the split into fields: 1.5E-1 is 0.15 seconds, or 150000, and
  // -2.5E1 is 25 whole seconds with the sign set.
  ExpectDaySecond(from_decimal("1.5E-1", SQL_C_INTERVAL_SECOND), {0, 0, 0, 0, 150000, 0}, "1.5E-1");
  ExpectDaySecond(from_decimal("-2.5E1", SQL_C_INTERVAL_SECOND), {0, 0, 0, 25, 0, 1}, "-2.5E1");
  // A decimal may start with its point, whereas interval text may not.
  ExpectDaySecond(from_decimal(".25", SQL_C_INTERVAL_SECOND), {0, 0, 0, 0, 250000, 0}, ".25");
  const Result day = from_decimal("12.5", SQL_C_INTERVAL_DAY);
  ExpectDaySecond(day, {12, 0, 0, 0, 0, 0}, "12.5 day");
  EXPECT_TRUE(day.warning);
  EXPECT_EQ(from_decimal("1.5", SQL_C_INTERVAL_DAY_TO_HOUR).state, "07006");
  // An exponent without digits is malformed text, not a zero exponent.
  EXPECT_EQ(from_decimal("1e", SQL_C_INTERVAL_SECOND).state, "22018");
  EXPECT_EQ(from_decimal("abc", SQL_C_INTERVAL_DAY).state, "22018");

  auto from_bool = [](std::int8_t value, SQLSMALLINT c_type) {
    return RunInterval(IntervalContext(c_type), [&](SQL_INTERVAL_STRUCT& v, ConversionContext& c) {
      TdSqlIntervalStructBooleantype::convert(BooleanType{value}, v, c);
    });
  };
  // True counts as the number 1 and follows the rule for numbers: one field is filled, several are
  // refused.
  EXPECT_EQ(from_bool(1, SQL_C_INTERVAL_YEAR).value.intval.year_month.year, 1u);
  EXPECT_EQ(from_bool(1, SQL_C_INTERVAL_YEAR_TO_MONTH).state, "07006");

  ConversionContext context = IntervalContext(SQL_C_INTERVAL_DAY);
  SQL_INTERVAL_STRUCT target{};
  EXPECT_EQ(StateOf([&] { TdSqlIntervalStructTimetype::convert(TimeType{}, target, context); }),
            "07006");
  EXPECT_EQ(StateOf([&] {
              TdSqlIntervalStructTimestampStruct::convert(TIMESTAMP_STRUCT{}, target, context);
            }),
            "07006");
  long l = 0;
  // The interval is now the source; both directions between an interval and an unrelated type are
  // refused with the same state.
  EXPECT_EQ((StateOf([&] { TdLongSqlIntervalStruct::convert(target, l, context); })), "07006");
  SQLGUID guid{};
  EXPECT_EQ((StateOf([&] { TdSqlguidSqlIntervalStruct::convert(target, guid, context); })), "07006");
}

SQL_INTERVAL_STRUCT DaySecondCell(unsigned day, unsigned hour, unsigned minute, unsigned second, unsigned fraction,
                                  int sign = 0) {
  SQL_INTERVAL_STRUCT v{};
  // The type tag tells the conversion which union member is filled, so it has to match the member
  // set below.
  v.interval_type = SQL_IS_DAY_TO_SECOND;
  v.interval_sign = static_cast<SQLSMALLINT>(sign);
  v.intval.day_second = {day, hour, minute, second, fraction};
  return v;
}

SQL_INTERVAL_STRUCT YearMonthCell(unsigned year, unsigned month, int sign = 0) {
  SQL_INTERVAL_STRUCT v{};
  v.interval_type = SQL_IS_YEAR_TO_MONTH;
  v.interval_sign = static_cast<SQLSMALLINT>(sign);
  v.intval.year_month = {year, month};
  return v;
}

Result FromInterval(const SQL_INTERVAL_STRUCT& source, SQLSMALLINT c_type, int precision = 2, int seconds = 6) {
  // The precisions describe the target. The source's fraction is in millionths in these tests, so
  // 500000 is half a second.
  return RunInterval(IntervalContext(c_type, precision, seconds), [&](SQL_INTERVAL_STRUCT& v, ConversionContext& c) {
    TdSqlIntervalStructSqlIntervalStruct::convert(source, v, c);
  });
}

TEST(IntervalConversions, IntervalToInterval) {
  const SQL_INTERVAL_STRUCT cell = DaySecondCell(1, 2, 3, 4, 500000);
  const Result hours = FromInterval(cell, SQL_C_INTERVAL_HOUR_TO_SECOND);
  // The day folds into the leading hour: 24 + 2 = 26.
  ExpectDaySecond(hours, {0, 26, 3, 4, 500000, 0}, "hour to second");
  EXPECT_FALSE(hours.warning);
  const Result days = FromInterval(cell, SQL_C_INTERVAL_DAY);
  ExpectDaySecond(days, {1, 0, 0, 0, 0, 0}, "day");
  EXPECT_TRUE(days.warning);
  EXPECT_EQ(FromInterval(cell, SQL_C_INTERVAL_YEAR).state, "07006");
  // The fraction is rescaled from six digits to three, 500000 to 500. The dropped digits are
  // zeros, so nothing is lost.
  ExpectDaySecond(FromInterval(cell, SQL_C_INTERVAL_DAY_TO_SECOND, 2, 3), {1, 2, 3, 4, 500, 0}, "p3");
  // 1 day 2:03 is 1440 + 120 + 3 = 1563 minutes. That is four digits, so the default precision of
  // 2 would not do.
  ExpectDaySecond(FromInterval(DaySecondCell(1, 2, 3, 0, 0), SQL_C_INTERVAL_MINUTE_TO_SECOND, 9),
                  {0, 0, 1563, 0, 0, 0}, "1563 minutes");
  // The leading field is checked against the target's precision even when source and target have
  // the same fields.
  EXPECT_EQ(FromInterval(DaySecondCell(100, 0, 0, 0, 0), SQL_C_INTERVAL_DAY_TO_SECOND).state, "22015");
  EXPECT_EQ(FromInterval(DaySecondCell(100, 0, 0, 0, 0), SQL_C_INTERVAL_DAY_TO_SECOND, 38).state, "");

  const SQL_INTERVAL_STRUCT ym = YearMonthCell(1, 2);
  EXPECT_EQ(FromInterval(ym, SQL_C_INTERVAL_MONTH).value.intval.year_month.month, 14u);
  const Result year = FromInterval(ym, SQL_C_INTERVAL_YEAR);
  EXPECT_EQ(year.value.intval.year_month.year, 1u);
  EXPECT_TRUE(year.warning);
  EXPECT_EQ(FromInterval(ym, SQL_C_INTERVAL_DAY).state, "07006");

  SQL_INTERVAL_STRUCT day_only{};
  day_only.interval_type = SQL_IS_DAY;
  // A source tagged with a single field escapes StateOf as a std::runtime_error, whereas the other
  // refusals in this test come back as a state.
  EXPECT_THROW(FromInterval(day_only, SQL_C_INTERVAL_HOUR), std::runtime_error);
}

TEST(IntervalConversions, IntervalCellsAsTextAndBytes) {
  const SQL_INTERVAL_STRUCT cell = DaySecondCell(1, 2, 3, 4, 500000);
  // length counts the terminator, so 12 bytes hold 11 characters. The whole text has 17. Cutting
  // inside the fraction or just before its point is a warning, but 10 bytes would lose a digit of
  // the seconds, which is an error (22003).
  struct Case {
    std::int64_t length;
    const char* state;
    const char* text;
  } cases[] = {{32, "", "1 02:03:04.500000"}, {12, "01004", "1 02:03:04."}, {11, "01004", "1 02:03:04"},
               {10, "22003", "1 02:03:0"}};
  for (const Case& c : cases) {
    Buffer buffer(c.length);
    buffer.context.sql_type = SQL_INTERVAL_DAY_TO_SECOND;
    const std::string state = StateOf([&] { CdSqlIntervalStructChars::convert(cell, buffer.context); });
    // A cut fraction sets the warning flag without throwing, so an empty state with the flag set
    // is read as 01004.
    EXPECT_EQ(state.empty() && buffer.context.has_warning ? "01004" : state, c.state) << c.length;
    EXPECT_EQ(buffer.Text(), c.text) << c.length;
    // The indicator reports the full length of 17 even for cut text and for the error, telling the
    // caller how much room is needed.
    EXPECT_EQ(buffer.indicator, 17) << c.length;
  }

  Buffer ym(8);
  ym.context.sql_type = SQL_INTERVAL_YEAR_TO_MONTH;
  CdSqlIntervalStructChars::convert(YearMonthCell(1, 2, 1), ym.context);
  EXPECT_EQ(ym.Text(), "-1-2");
  // "-1-2" needs five bytes with its terminator. A year-month text has no fraction to give up, so
  // a short buffer is an error.
  Buffer ym_small(4);
  ym_small.context.sql_type = SQL_INTERVAL_YEAR_TO_MONTH;
  EXPECT_EQ(StateOf([&] {
              CdSqlIntervalStructChars::convert(YearMonthCell(1, 2, 1), ym_small.context);
            }),
            "22003");

  // The largest fields print whole, unsigned and uncut.
  ConversionContext context;
  context.sql_type = SQL_INTERVAL_DAY_TO_SECOND;
  // Precision 9 does not cut the ten-digit fraction below; fields print as they stand, without a
  // range check.
  context.seconds_precision = 9;
  EXPECT_EQ(IntervalText(DaySecondCell(4294967295u, 4294967295u, 99, 99, 4294967295u, 1), context),
            "-4294967295 4294967295:99:99.4294967295");
  context.sql_type = SQL_INTERVAL_YEAR_TO_MONTH;
  EXPECT_EQ(IntervalText(YearMonthCell(4294967295u, 4294967295u), context), "4294967295-4294967295");
  context.sql_type = SQL_INTERVAL_DAY_TO_SECOND;
  // With no fraction digits the text still ends in ".0".
  context.seconds_precision = 0;
  EXPECT_EQ(IntervalText(DaySecondCell(1, 2, 3, 4, 0), context), "1 02:03:04.0");
  context.sql_type = SQL_INTERVAL_DAY;
  EXPECT_EQ(IntervalText(DaySecondCell(1, 2, 3, 4, 0, 1), context), "-");

  // 28 bytes is the whole structure: a four-byte type, a two-byte sign with two of padding, and
  // five four-byte fields. The day therefore starts at offset 8.
  Buffer image(28, SQL_C_BINARY);
  EXPECT_EQ(CdSqlIntervalStructBinarytype::convert(cell, image.context), SQL_SUCCESS);
  EXPECT_EQ(image.indicator, 28);
  EXPECT_EQ(image.bytes[0], SQL_IS_DAY_TO_SECOND);
  EXPECT_EQ(image.bytes[8], 1);  // day
  // One byte short is refused outright, as a cut binary image would be useless. The first byte
  // still holding 0xEE shows that nothing was written before the size check.
  Buffer small(27, SQL_C_BINARY);
  EXPECT_EQ(StateOf([&] { CdSqlIntervalStructBinarytype::convert(cell, small.context); }),
            "22003");
  EXPECT_EQ(small.bytes[0], 0xEE);
}

}  // namespace
