// Bound parameter values converted to their SQL types and rendered as literals
// of each dialect: the conversion outcomes, the literal forms, the refusals,
// and the values that must never reach the SQL text unquoted.

#include <cmath>
#include <limits>

#include "parameter_literal_support.h"
#include "query/parameter_conversion.h"

namespace ombrel::testing {
namespace {


// One bound parameter with the outcome expected from each dialect. A single string holds either
// kind of outcome: DECIMAL '1' is a literal to match, !22003 a refusal with that SQLSTATE.
struct LiteralCase {
  const char* name;
  BoundParameter bound;
  std::string trino;   // literal, or the SQLSTATE when it starts with '!'
  std::string duckdb;  // empty: as for Trino
};

// Renders one case with both dialects and compares the result. An empty duckdb field falls back to
// the Trino text, so a refusal written once is expected from both. The checks are non-fatal, and
// the case name in the message tells which row went wrong.
void Check(const LiteralCase& c) {
  for (const auto* renderer : {static_cast<const ombrel::query::syntax::LiteralRenderer*>(&kTrino),
                               static_cast<const ombrel::query::syntax::LiteralRenderer*>(&kDuckDb)}) {
    const std::string& want = renderer == &kDuckDb && !c.duckdb.empty() ? c.duckdb : c.trino;
    const RenderOutcome out = Render(c.bound, *renderer);
    if (want[0] == '!') {
      EXPECT_EQ(out.state, want.substr(1)) << c.name << ": " << out.literal();
    } else {
      EXPECT_EQ(out.state, "") << c.name << ": " << out.message;
      EXPECT_EQ(out.literal(), want) << c.name;
    }
  }
}

// Works on a copy, so a parameter can be reused with other digits. For decimals the pair is
// precision and scale; for times and timestamps precision alone gives the number of fraction
// digits allowed.
BoundParameter WithPrecision(BoundParameter p, std::int16_t precision, std::int16_t scale = 0) {
  p.precision = precision;
  p.scale = scale;
  return p;
}

// Sets the length indicator and, unless told otherwise, marks the data buffer as null. NULL and
// default parameters built this way must therefore render without any data to read.
BoundParameter Indicator(BoundParameter p, SQLLEN indicator, bool null_buffer = true) {
  p.indicator = indicator;
  p.null_buffer = null_buffer;
  return p;
}

// Builds an ODBC numeric whose value is mantissa / 10^scale: Numeric(12345, 10, 2) is 123.45 and
// Numeric(5, 1, -2) is 500. In the struct a sign of 1 means positive and 0 negative.
SQL_NUMERIC_STRUCT Numeric(std::uint64_t mantissa, std::uint8_t precision, std::int8_t scale, bool negative = false) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = precision;
  n.scale = scale;
  n.sign = negative ? 0 : 1;
  // val holds the mantissa with the lowest byte first, so 258 becomes 02 01. The upper eight of
  // its sixteen bytes stay zero from the initialiser.
  for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(mantissa >> (8 * i));
  return n;
}

TEST(ParameterConversion, NumericTargets) {
  // SQLSTATE 22018 stands for text that is no number, 22003 for a number out of range and 07006
  // for a pair of types without conversion. Blanks around the digits are accepted, a tab is not.
  // The fraction is cut toward zero before the range check, so -42.9 gives -42 and 32767.9 still
  // fits a smallint. Hex is refused for integers but read for doubles: 0x1p4 is 1 * 2^4 = 16.
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it rounds to 2^53.
  const LiteralCase cases[] = {
      {"spaces around", Text(SQL_SMALLINT, " 42 "), "42", ""},
      {"point zeros", Text(SQL_SMALLINT, "42.000"), "42", ""},
      {"fraction cut", Text(SQL_SMALLINT, "-42.9"), "-42", ""},
      {"exponent", Text(SQL_SMALLINT, "1e3"), "1000", ""},
      {"too large", Text(SQL_SMALLINT, "40000"), "!22003", ""},
      {"exponent too large", Text(SQL_SMALLINT, "1e5"), "!22003", ""},
      {"trailing tab", Text(SQL_SMALLINT, "42\t"), "!22018", ""},
      {"injection", Text(SQL_INTEGER, "1 OR 1=1"), "!22018", ""},
      {"hex", Text(SQL_INTEGER, "0x10"), "!22018", ""},
      {"empty", Text(SQL_INTEGER, ""), "!22018", ""},
      {"bigint max", Text(SQL_BIGINT, "9223372036854775807"), "9223372036854775807", ""},
      {"bigint over", Text(SQL_BIGINT, "9223372036854775808"), "!22003", ""},
      {"tinyint", Value(SQL_C_SLONG, SQL_TINYINT, 127), "127", ""},
      {"tinyint over", Value(SQL_C_SLONG, SQL_TINYINT, 128), "!22003", ""},
      {"double to smallint", Value(SQL_C_DOUBLE, SQL_SMALLINT, 32767.9), "32767", ""},
      {"nan to integer", Value(SQL_C_DOUBLE, SQL_INTEGER, std::nan("")), "!22003", ""},
      {"double to real over", Value(SQL_C_DOUBLE, SQL_REAL, 1e39), "!22003", ""},
      {"bigint to double rounds", Value(SQL_C_SBIGINT, SQL_DOUBLE, 9007199254740993L), "DOUBLE '9007199254740992'",
       ""},
      {"four bytes as integer", Value(SQL_C_BINARY, SQL_INTEGER, 258), "258", ""},
      {"three bytes as integer", Text(SQL_INTEGER, "abc"), "!22018", ""},
      {"numeric to integer", Value(SQL_C_NUMERIC, SQL_INTEGER, Numeric(12300, 5, 2)), "123", ""},
      {"numeric negative scale", Value(SQL_C_NUMERIC, SQL_INTEGER, Numeric(5, 1, -2)), "500", ""},
      {"numeric over", Value(SQL_C_NUMERIC, SQL_INTEGER, Numeric(3000000000, 10, 0)), "!22003", ""},
      {"date to integer", Value(SQL_C_TYPE_DATE, SQL_INTEGER, DATE_STRUCT{2024, 1, 5}), "!07006", ""},
      {"bit byte to integer", Value(SQL_C_BIT, SQL_INTEGER, static_cast<unsigned char>(1)), "1", ""},
      {"text to double hex", Text(SQL_DOUBLE, "0x1p4"), "DOUBLE '16'", ""},
      {"text to double over", Text(SQL_DOUBLE, "1e400"), "!22003", ""},
      {"text to double junk", Text(SQL_DOUBLE, "12abc"), "!22018", ""},
  };
  for (const LiteralCase& c : cases) Check(c);

  // Three application bytes are no integer.
  BoundParameter three = Text(SQL_INTEGER, "abc");
  // The same three characters failed above as malformed text; bound as raw bytes they are instead
  // measured against the four of an integer.
  three.c_type = SQL_C_BINARY;
  const RenderOutcome out = Render(three, kTrino);
  EXPECT_EQ(out.state, "22003");
  EXPECT_EQ(out.message, "Binary size doesn't match type size.");
  EXPECT_EQ(Render(Value(SQL_C_SLONG, SQL_TYPE_DATE, 5), kTrino).message, "Data conversion not supported.");
}

TEST(ParameterConversion, WarningsAreCollectedInParameterOrder) {
  // The middle value converts exactly, so three literals come with only two warnings. The text .5
  // needs no leading digit and is cut to 0.
  const RenderOutcome out =
      Render({Text(SQL_SMALLINT, "42.5"), Text(SQL_SMALLINT, "7"), Text(SQL_INTEGER, ".5")}, kTrino);
  ASSERT_EQ(out.state, "") << out.message;
  EXPECT_EQ(out.literals, (std::vector<std::string>{"42", "7", "0"}));
  ASSERT_EQ(out.warnings.size(), 2u);
  for (const ParameterConversionWarning& w : out.warnings) {
    EXPECT_EQ(w.sql_state, "01S07");
    EXPECT_EQ(w.message, "Fractional data truncated while performing conversion.");
  }
  // A failure drops the warnings gathered so far.
  EXPECT_EQ(Render({Text(SQL_SMALLINT, "42.5"), Text(SQL_SMALLINT, "x")}, kTrino).state, "22018");
}

TEST(ParameterConversion, DecimalsFitThePrecisionAndScale) {
  // The value 123.45 meets a scale of 1, so its last digit is cut, not rounded, with a warning.
  const BoundParameter numeric = WithPrecision(Value(SQL_C_NUMERIC, SQL_DECIMAL, Numeric(12345, 10, 2)), 10, 1);
  RenderOutcome out = Render(numeric, kTrino);
  EXPECT_EQ(out.literal(), "DECIMAL '123.4'");
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_EQ(out.warnings[0].sql_state, "01S07");
  EXPECT_EQ(out.warnings[0].message, "Data converted with truncation of fractional digits.");
  // DuckDB's cast is sized by the digits of the rendered value, here four with one after the
  // point, not by the declared precision of 10.
  EXPECT_EQ(Render(numeric, kDuckDb).literal(), "CAST('123.4' AS DECIMAL(4,1))");

  // Too many integer digits are refused, not cut: 1234500 at scale 2 is 12345, five digits for a
  // precision of 3. Missing fraction digits are filled up, so -1.5e2 at scale 2 becomes -150.00.
  // The minus sign takes no digit: -42 needs DECIMAL(2,0).
  const LiteralCase cases[] = {
      {"copied", WithPrecision(Value(SQL_C_NUMERIC, SQL_NUMERIC, Numeric(12345, 10, 2)), 10, 2), "DECIMAL '123.45'",
       "CAST('123.45' AS DECIMAL(5,2))"},
      {"too many digits", WithPrecision(Value(SQL_C_NUMERIC, SQL_DECIMAL, Numeric(1234500, 7, 2)), 3, 0), "!22003",
       ""},
      {"text", WithPrecision(Text(SQL_DECIMAL, "-1.5e2"), 5, 2), "DECIMAL '-150.00'", "CAST('-150.00' AS DECIMAL(5,2))"},
      {"not a number", WithPrecision(Text(SQL_DECIMAL, "1;DROP"), 5, 2), "!22018", ""},
      {"integer", WithPrecision(Value(SQL_C_SLONG, SQL_DECIMAL, -42), 5, 0), "DECIMAL '-42'", "CAST('-42' AS DECIMAL(2,0))"},
      {"bit", Value(SQL_C_BIT, SQL_DECIMAL, static_cast<unsigned char>(1)), "DECIMAL '1'", "CAST('1' AS DECIMAL(1,0))"},
  };
  for (const LiteralCase& c : cases) Check(c);
}

TEST(ParameterConversion, DatesTimesAndTimestamps) {
  // Times show at least three fraction digits in both dialects, so .25 becomes .250. A fractional
  // timestamp differs: Trino writes three digits, DuckDB up to six without trailing zeros, and
  // 999999999 nanoseconds are cut to .999 or .999999, not rounded up. One nanosecond more is a
  // whole second and is refused. A timestamp bound as a date loses its time of day; a date bound
  // as a timestamp starts at midnight.
  const LiteralCase cases[] = {
      {"time with digits", WithPrecision(Text(SQL_TYPE_TIME, "12:30:45.25"), 2), "TIME '12:30:45.250'", ""},
      {"date as time", Text(SQL_TYPE_TIME, "2024-01-05"), "!22018", ""},
      {"date text", Text(SQL_TYPE_DATE, "2024-01-05"), "DATE '2024-01-05'", ""},
      {"bad date", Text(SQL_TYPE_DATE, "2024-02-30"), "!22018", ""},
      {"date struct", Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{2024, 1, 5}), "DATE '2024-01-05'", ""},
      {"timestamp to date", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, TIMESTAMP_STRUCT{2024, 1, 5, 0, 0, 0, 1}),
       "DATE '2024-01-05'", ""},
      {"timestamp", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TIMESTAMP_STRUCT{2024, 1, 5, 10, 11, 12, 500000000}),
       "TIMESTAMP '2024-01-05 10:11:12.500'", "TIMESTAMP '2024-01-05 10:11:12.5'"},
      {"fraction limit", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TIMESTAMP_STRUCT{2024, 1, 5, 0, 0, 0, 999999999}),
       "TIMESTAMP '2024-01-05 00:00:00.999'", "TIMESTAMP '2024-01-05 00:00:00.999999'"},
      {"fraction over", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TIMESTAMP_STRUCT{2024, 1, 5, 0, 0, 0, 1000000000}),
       "!22007", ""},
      {"date to timestamp", Value(SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, DATE_STRUCT{2024, 1, 5}),
       "TIMESTAMP '2024-01-05 00:00:00'", ""},
      {"time struct", Value(SQL_C_TYPE_TIME, SQL_TYPE_TIME, TIME_STRUCT{8, 15, 0}), "TIME '08:15:00.000'", ""},
      {"guid to timestamp", Value(SQL_C_GUID, SQL_TYPE_TIMESTAMP, SQLGUID{}), "!07006", ""},
  };
  for (const LiteralCase& c : cases) Check(c);
  // Row 8 is the "fraction over" case; a row inserted above it would shift this check to another
  // value.
  const RenderOutcome fraction = Render(cases[8].bound, kTrino);
  EXPECT_EQ(fraction.message, "Invalid datetime format");
}

// Application structures that name no real day or time of day fail before any
// literal is made, whatever SQL type they are bound to; leap days follow the
// Gregorian rules.
TEST(ParameterConversion, ImpossibleDatesAndTimesAreRefused) {
  using TS = TIMESTAMP_STRUCT;
  // The year 2000 has a leap day because 400 divides it; 1900 lacks one because 100 divides it but
  // 400 does not. Hour 24 and second 60 are refused, so neither end-of-day nor leap-second
  // notation gets through. The whole structure is checked even when only part of it is used:
  // 2023-02-29 10:00:00 fails although a time target would need just the 10:00:00. Structures fail
  // with 22007, unparsable text with 22018.
  const LiteralCase cases[] = {
      {"leap day 2024", Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{2024, 2, 29}), "DATE '2024-02-29'", ""},
      {"leap day 2000", Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{2000, 2, 29}), "DATE '2000-02-29'", ""},
      {"no leap day 1900", Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{1900, 2, 29}), "!22007", ""},
      {"no leap day 2023", Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{2023, 2, 29}), "!22007", ""},
      {"february 30", Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{2024, 2, 30}), "!22007", ""},
      {"april 31", Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{2024, 4, 31}), "!22007", ""},
      {"month 13", Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{2024, 13, 1}), "!22007", ""},
      {"month 0", Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{2024, 0, 1}), "!22007", ""},
      {"day 0", Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{2024, 1, 0}), "!22007", ""},
      {"date as timestamp", Value(SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, DATE_STRUCT{2023, 2, 29}), "!22007", ""},
      {"date as text", Value(SQL_C_TYPE_DATE, SQL_VARCHAR, DATE_STRUCT{2024, 2, 30}), "!22007", ""},
      {"last second", Value(SQL_C_TYPE_TIME, SQL_TYPE_TIME, TIME_STRUCT{23, 59, 59}), "TIME '23:59:59.000'", ""},
      {"hour 24", Value(SQL_C_TYPE_TIME, SQL_TYPE_TIME, TIME_STRUCT{24, 0, 0}), "!22007", ""},
      {"hour 25", Value(SQL_C_TYPE_TIME, SQL_TYPE_TIME, TIME_STRUCT{25, 0, 0}), "!22007", ""},
      {"minute 60", Value(SQL_C_TYPE_TIME, SQL_TYPE_TIME, TIME_STRUCT{12, 60, 0}), "!22007", ""},
      {"second 60", Value(SQL_C_TYPE_TIME, SQL_TYPE_TIME, TIME_STRUCT{12, 0, 60}), "!22007", ""},
      {"time as timestamp", Value(SQL_C_TYPE_TIME, SQL_TYPE_TIMESTAMP, TIME_STRUCT{25, 0, 0}), "!22007", ""},
      {"timestamp leap day", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TS{2000, 2, 29, 23, 59, 59, 0}),
       "TIMESTAMP '2000-02-29 23:59:59'", ""},
      {"timestamp february 30", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TS{2024, 2, 30, 0, 0, 0, 0}),
       "!22007", ""},
      {"timestamp month 13", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TS{2024, 13, 1, 0, 0, 0, 0}), "!22007",
       ""},
      {"timestamp hour 25", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TS{2024, 1, 1, 25, 0, 0, 0}), "!22007",
       ""},
      {"timestamp minute 60", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TS{2024, 1, 1, 0, 60, 0, 0}),
       "!22007", ""},
      {"timestamp as date", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, TS{1900, 2, 29, 0, 0, 0, 0}), "!22007", ""},
      {"timestamp as time", Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, TS{2023, 2, 29, 10, 0, 0, 0}), "!22007", ""},
      // Text is parsed as a literal: one that names no day is no literal.
      {"text february 30", Text(SQL_TYPE_DATE, "2024-02-30"), "!22018", ""},
      {"text 1900-02-29", Text(SQL_TYPE_TIMESTAMP, "1900-02-29 00:00:00"), "!22018", ""},
      {"text month 13", Text(SQL_TYPE_DATE, "2024-13-01"), "!22018", ""},
      {"text hour 25", Text(SQL_TYPE_TIME, "25:00:00"), "!22018", ""},
      {"text minute 60", Text(SQL_TYPE_TIMESTAMP, "2024-01-01 10:60:00"), "!22018", ""},
      {"text leap day", Text(SQL_TYPE_DATE, "2000-02-29"), "DATE '2000-02-29'", ""},
  };
  for (const LiteralCase& c : cases) Check(c);
  EXPECT_EQ(Render(cases[2].bound, kDuckDb).message, "Invalid datetime format");
  // The default value stands for 1900-01-01 and is not checked as written.
  EXPECT_EQ(Render(Indicator(Value(SQL_C_TYPE_DATE, SQL_TYPE_DATE, DATE_STRUCT{0, 0, 0}), SQL_DEFAULT_PARAM, false),
                   kDuckDb)
                .literal(),
            "DATE '1900-01-01'");
}

// A time or timestamp parameter holds the fraction digits its decimal digits
// allow; a value with a non-zero digit past them fails (22008) instead of being
// cut, from a structure and from text alike.
TEST(ParameterConversion, FractionsPastTheDecimalDigitsAreRefused) {
  using TS = TIMESTAMP_STRUCT;
  // 123456000 nanoseconds are .123456 seconds, so this value needs six decimal digits to pass.
  const TS micros{2024, 1, 5, 10, 11, 12, 123456000};
  // The check looks at digits that would be lost, not at the length of the text: .1230 fits three
  // digits because the fourth is zero, .1234 does not. It is separate from what a literal can
  // show. Micros pass with six digits, yet Trino's timestamp literal still has .123; one
  // nanosecond passes with nine and shows as .000 or as no fraction. A non-zero tenth digit fails
  // even with nine allowed, and a digit count of -1 works as 0. Text bound to a time keeps its
  // digits, as in .000000001.
  const LiteralCase cases[] = {
      {"millis in 3", WithPrecision(Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TS{2024, 1, 5, 10, 11, 12, 123000000}), 3),
       "TIMESTAMP '2024-01-05 10:11:12.123'", ""},
      {"micros in 3", WithPrecision(Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, micros), 3), "!22008", ""},
      {"micros in 6", WithPrecision(Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, micros), 6),
       "TIMESTAMP '2024-01-05 10:11:12.123'", "TIMESTAMP '2024-01-05 10:11:12.123456'"},
      {"half second in 0", WithPrecision(Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TS{2024, 1, 5, 0, 0, 0, 500000000}), 0),
       "!22008", ""},
      {"whole second in 0", WithPrecision(Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TS{2024, 1, 5, 0, 0, 1, 0}), 0),
       "TIMESTAMP '2024-01-05 00:00:01'", ""},
      {"one nanosecond in 9", WithPrecision(Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TS{2024, 1, 5, 0, 0, 0, 1}), 9),
       "TIMESTAMP '2024-01-05 00:00:00.000'", "TIMESTAMP '2024-01-05 00:00:00'"},
      {"negative digits as 0", WithPrecision(Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, micros), -1), "!22008", ""},
      {"timestamp as time in 3", WithPrecision(Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, TS{2024, 1, 5, 1, 2, 3, 250000000}), 3),
       "TIME '01:02:03.250'", ""},
      {"timestamp as time in 0", WithPrecision(Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, TS{2024, 1, 5, 1, 2, 3, 250000000}), 0),
       "!22008", ""},
      {"text in 3", WithPrecision(Text(SQL_TYPE_TIMESTAMP, "2024-01-05 10:11:12.1230"), 3),
       "TIMESTAMP '2024-01-05 10:11:12.123'", ""},
      {"text past 3", WithPrecision(Text(SQL_TYPE_TIMESTAMP, "2024-01-05 10:11:12.1234"), 3), "!22008", ""},
      {"text past nanoseconds", WithPrecision(Text(SQL_TYPE_TIME, "12:30:45.1234567891"), 9), "!22008", ""},
      {"text time past 2", WithPrecision(Text(SQL_TYPE_TIME, "12:30:45.123"), 2), "!22008", ""},
      {"text time in 6", WithPrecision(Text(SQL_TYPE_TIME, "12:30:45.123456"), 6), "TIME '12:30:45.123456'", ""},
      {"text time in 9", WithPrecision(Text(SQL_TYPE_TIME, "12:30:45.000000001"), 9), "TIME '12:30:45.000000001'", ""},
      // A date or text target has no fraction digits to keep: unchanged.
      {"timestamp as date", WithPrecision(Value(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, micros), 0), "DATE '2024-01-05'", ""},
  };
  for (const LiteralCase& c : cases) Check(c);
  EXPECT_EQ(Render(cases[1].bound, kDuckDb).message, "Datetime field overflow");
}

TEST(ParameterConversion, TextTargetsCountCharacters) {
  const std::string e = "\xC3\xA9";  // é: one character, two bytes
  // Length counts characters: five é are ten bytes and fit size 5, six do not. Quotes are doubled
  // and backslashes left alone, so the text x' OR 'a'='a stays inside one literal. Floats are
  // written with eight significant digits and doubles with fifteen, which is why 0.00001f reads
  // 9.9999997e-06. A timestamp is cut to milliseconds here without being refused, and a bit of 2
  // is out of range.
  const LiteralCase cases[] = {
      {"ascii over", Text(SQL_VARCHAR, "abcdef", 5), "!22001", ""},
      {"ascii fits", Text(SQL_VARCHAR, "abcde", 5), "'abcde'", ""},
      {"accented over", Text(SQL_VARCHAR, e + e + e + e + e + e, 5), "!22001", ""},
      {"accented fits", Text(SQL_VARCHAR, e + e + e + e + e, 5), "'" + e + e + e + e + e + "'", ""},
      {"empty in size 0", Text(SQL_VARCHAR, "", 0), "''", ""},
      {"float", Value(SQL_C_FLOAT, SQL_VARCHAR, 0.00001f), "'9.9999997e-06'", ""},
      {"double", Value(SQL_C_DOUBLE, SQL_VARCHAR, 1.0 / 3), "'0.333333333333333'", ""},
      {"unsigned char", Value(SQL_C_UTINYINT, SQL_VARCHAR, static_cast<unsigned char>(250)), "'250'", ""},
      {"bit 1", Value(SQL_C_BIT, SQL_VARCHAR, static_cast<unsigned char>(1)), "'1'", ""},
      {"bit 2", Value(SQL_C_BIT, SQL_VARCHAR, static_cast<unsigned char>(2)), "!22003", ""},
      {"time", Value(SQL_C_TYPE_TIME, SQL_VARCHAR, TIME_STRUCT{13, 5, 9}), "'13:05:09'", ""},
      {"timestamp", Value(SQL_C_TYPE_TIMESTAMP, SQL_VARCHAR, TIMESTAMP_STRUCT{2024, 1, 5, 1, 2, 3, 123456789}),
       "'2024-01-05 01:02:03.123'", ""},
      {"numeric", Value(SQL_C_NUMERIC, SQL_VARCHAR, Numeric(12345, 10, 2, true)), "'-123.45'", ""},
      {"quote", Text(SQL_VARCHAR, "O'Brien"), "'O''Brien'", ""},
      {"injection", Text(SQL_VARCHAR, "x' OR 'a'='a"), "'x'' OR ''a''=''a'", ""},
      {"backslash", Text(SQL_VARCHAR, "a\\'b"), "'a\\''b'", ""},
  };
  for (const LiteralCase& c : cases) Check(c);
  EXPECT_EQ(Render(Text(SQL_VARCHAR, "abcdef", 5), kTrino).message, "String data, right-truncated");

  // The explicit length 3 keeps the NUL and the b; built from the plain literal, the string would
  // end after a.
  const RenderOutcome nul = Render(Text(SQL_VARCHAR, std::string("a\0b", 3)), kTrino);
  EXPECT_EQ(nul.state, "HY000");
  EXPECT_EQ(nul.message, "String parameter value contains an embedded NUL character.");
  // Ten date characters plus a NUL make eleven; the tail is not trimmed, so the text is no date.
  EXPECT_EQ(Render(Text(SQL_TYPE_DATE, std::string("2024-01-05\0", 11)), kTrino).state, "22018");
}

TEST(ParameterConversion, FloatingLiteralsReadBackExactly) {
  // Seventeen significant digits are needed here for the text to read back as the same double.
  // 0.1f, by contrast, needs only 0.1 as a REAL.
  EXPECT_EQ(Render(Value(SQL_C_DOUBLE, SQL_DOUBLE, 0.1 + 0.2), kTrino).literal(), "DOUBLE '0.30000000000000004'");
  EXPECT_EQ(Render(Value(SQL_C_DOUBLE, SQL_DOUBLE, std::nan("")), kTrino).literal(), "DOUBLE 'NaN'");
  EXPECT_EQ(Render(Value(SQL_C_DOUBLE, SQL_FLOAT, -std::numeric_limits<double>::infinity()), kTrino).literal(),
            "DOUBLE '-Infinity'");
  EXPECT_EQ(Render(Value(SQL_C_FLOAT, SQL_REAL, 0.1f), kTrino).literal(), "REAL '0.1'");
  EXPECT_EQ(Render(Value(SQL_C_FLOAT, SQL_REAL, std::numeric_limits<float>::infinity()), kTrino).literal(),
            "REAL 'Infinity'");
  // Below the normal range of a double but still representable, so it passes, unlike the 1e400
  // refused among the numeric targets.
  EXPECT_EQ(Render(Text(SQL_DOUBLE, "1e-310"), kTrino).literal(), "DOUBLE '1e-310'");
}

TEST(ParameterConversion, BitsAreZeroOrOne) {
  // A fraction is cut before the value becomes a bit, so 1.5 is TRUE; -0.5 is refused although
  // cutting would leave 0. The integers 2 and -1 are out of range. Blanks around a digit are
  // accepted, but blanks alone are no number.
  const LiteralCase cases[] = {
      {"c bit 1", Value(SQL_C_BIT, SQL_BIT, static_cast<unsigned char>(1)), "TRUE", ""},
      {"c bit 0", Value(SQL_C_BIT, SQL_BIT, static_cast<unsigned char>(0)), "FALSE", ""},
      {"c bit 2", Value(SQL_C_BIT, SQL_BIT, static_cast<unsigned char>(2)), "!22003", ""},
      {"binary 07", Value(SQL_C_BINARY, SQL_BIT, static_cast<unsigned char>(7)), "!22003", ""},
      {"int 2", Value(SQL_C_SLONG, SQL_BIT, 2), "!22003", ""},
      {"int -1", Value(SQL_C_SLONG, SQL_BIT, -1), "!22003", ""},
      {"double 1.5", Value(SQL_C_DOUBLE, SQL_BIT, 1.5), "TRUE", ""},
      {"double -0.5", Value(SQL_C_DOUBLE, SQL_BIT, -0.5), "!22003", ""},
      {"text", Text(SQL_BIT, " 1 "), "TRUE", ""},
      {"blank text", Text(SQL_BIT, "   "), "!22018", ""},
      {"numeric -5", Value(SQL_C_NUMERIC, SQL_BIT, Numeric(5, 1, 0, true)), "TRUE", ""},
      {"numeric 200", Value(SQL_C_NUMERIC, SQL_BIT, Numeric(200, 3, 0)), "!22003", ""},
  };
  for (const LiteralCase& c : cases) Check(c);
  // Rendered apart from the table because Check does not look at warnings: 0.5 gives FALSE and
  // reports the lost fraction.
  const RenderOutcome half = Render(Value(SQL_C_DOUBLE, SQL_BIT, 0.5), kTrino);
  EXPECT_EQ(half.literal(), "FALSE");
  ASSERT_EQ(half.warnings.size(), 1u);
  EXPECT_EQ(half.warnings[0].sql_state, "01S07");
}

TEST(ParameterConversion, BinaryValues) {
  BoundParameter hex = Text(SQL_VARBINARY, "0aff");
  // Two hex digits make one byte, so 0aff is two bytes: too long for size 1, while size 0 means no
  // limit. Other C types are copied as they lie in memory: 258 is 0x0102 and gives 02 01 00 00
  // with the lowest byte first, and a time gives three 16-bit fields. The byte 0x27 is a single
  // quote in ASCII; written as hex it cannot close the literal.
  const LiteralCase cases[] = {
      {"hex text", hex, "X'0aff'", "BLOB '\\x0a\\xff'"},
      {"odd hex", Text(SQL_VARBINARY, "0af"), "!22018", ""},
      {"not hex", Text(SQL_VARBINARY, "0g"), "!22018", ""},
      {"too long", Text(SQL_VARBINARY, "0aff", 1), "!22001", ""},
      {"no size", Text(SQL_VARBINARY, "0aff", 0), "X'0aff'", "BLOB '\\x0a\\xff'"},
      {"int image", Value(SQL_C_SLONG, SQL_BINARY, 258), "X'02010000'", "BLOB '\\x02\\x01\\x00\\x00'"},
      {"raw bytes", Value(SQL_C_BINARY, SQL_VARBINARY, static_cast<unsigned char>(0x27)), "X'27'", "BLOB '\\x27'"},
      {"time image", Value(SQL_C_TYPE_TIME, SQL_BINARY, TIME_STRUCT{1, 2, 3}), "X'010002000300'",
       "BLOB '\\x01\\x00\\x02\\x00\\x03\\x00'"},
  };
  for (const LiteralCase& c : cases) Check(c);
  EXPECT_EQ(Render(Text(SQL_VARBINARY, "0af"), kTrino).message, "Binary column value has an odd number of hex digits.");
  // A byte string of the wrong size for a fixed-size type.
  BoundParameter fifteen = Text(SQL_GUID, std::string(15, 'x'));
  // Changes the C type so that the fifteen characters count as raw bytes, one short of the sixteen
  // in a SQLGUID.
  fifteen.c_type = SQL_C_BINARY;
  EXPECT_EQ(Render(fifteen, kTrino).message, "Binary size doesn't match type size.");
}

TEST(ParameterConversion, TypesWithoutLiteralsAndNulls) {
  const SQLGUID guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  const RenderOutcome g = Render(Value(SQL_C_GUID, SQL_GUID, guid), kTrino);
  EXPECT_EQ(g.state, "HY004");
  EXPECT_EQ(g.message, "Invalid SQL data type");
  // Conversion errors come first.
  EXPECT_EQ(Render(Text(SQL_GUID, "not a guid"), kTrino).state, "22018");
  // A text target takes a GUID: the fields are written as numbers in uppercase hex, 0x01020304
  // first, not in memory order.
  EXPECT_EQ(Render(Value(SQL_C_GUID, SQL_VARCHAR, guid), kTrino).literal(), "'01020304-0506-0708-090A-0B0C0D0E0F10'");
  // NULL whatever the type, even without a buffer.
  EXPECT_EQ(Render(Indicator(Value(SQL_C_GUID, SQL_GUID, guid), SQL_NULL_DATA), kTrino).literal(), "NULL");
  // The indicator 1 promises data while the buffer is null; neither NULL nor default applies, so
  // nothing can be rendered.
  const RenderOutcome missing = Render(Indicator(Text(SQL_VARCHAR, "x"), 1), kTrino);
  EXPECT_EQ(missing.state, "HY009");
  EXPECT_EQ(missing.message, "Data buffer is NULL, and SQL_DEFAULT_PARAM/SQL_NULL_DATA not set.");
}

TEST(ParameterConversion, DefaultParametersTakeZeroValues) {
  // The bound 5 or x must not show in the result. An x is no time or date, so those rows pass only
  // if the buffer is left unread. Dates have no zero value and take 1900-01-01; the decimal 0
  // still counts as one digit in DuckDB's cast.
  const LiteralCase cases[] = {
      {"integer", Indicator(Value(SQL_C_SLONG, SQL_INTEGER, 5), SQL_DEFAULT_PARAM), "0", ""},
      {"double", Indicator(Value(SQL_C_DOUBLE, SQL_DOUBLE, 5.0), SQL_DEFAULT_PARAM), "DOUBLE '0'", ""},
      {"decimal", Indicator(Value(SQL_C_NUMERIC, SQL_DECIMAL, Numeric(5, 1, 0)), SQL_DEFAULT_PARAM), "DECIMAL '0'",
       "CAST('0' AS DECIMAL(1,0))"},
      {"varchar size 0", Indicator(Text(SQL_VARCHAR, "x", 0), SQL_DEFAULT_PARAM), "''", ""},
      {"bit", Indicator(Value(SQL_C_BIT, SQL_BIT, 1), SQL_DEFAULT_PARAM), "FALSE", ""},
      {"time", Indicator(Text(SQL_TYPE_TIME, "x"), SQL_DEFAULT_PARAM), "TIME '00:00:00.000'", ""},
      {"date", Indicator(Text(SQL_TYPE_DATE, "x"), SQL_DEFAULT_PARAM), "DATE '1900-01-01'", ""},
      {"timestamp", Indicator(Text(SQL_TYPE_TIMESTAMP, "x"), SQL_DEFAULT_PARAM), "TIMESTAMP '1900-01-01 00:00:00'",
       ""},
  };
  for (const LiteralCase& c : cases) Check(c);
}

TEST(ParameterConversion, Intervals) {
  SQL_INTERVAL_STRUCT day_second{};
  day_second.interval_type = SQL_IS_DAY_TO_SECOND;
  // Day 1, hour 2, minute 3, second 4, fraction 5. The fraction counts in millionths, as .000005
  // in the expected text shows.
  day_second.intval.day_second = {1, 2, 3, 4, 5};
  SQL_INTERVAL_STRUCT negative = day_second;
  negative.interval_sign = SQL_TRUE;
  // The intervals here come out as plain quoted text without a type keyword, the same as for a
  // text target. The sign is written once before the whole value. A day interval is refused with
  // HY004.
  const LiteralCase cases[] = {
      {"year to month text", Text(SQL_INTERVAL_YEAR_TO_MONTH, "1-2"), "'1-2'", ""},
      {"negative text", Text(SQL_INTERVAL_YEAR_TO_MONTH, "-1-2"), "'-1-2'", ""},
      {"day to second", Value(SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, day_second),
       "'1 02:03:04.000005'", ""},
      {"negative", Value(SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, negative), "'-1 02:03:04.000005'",
       ""},
      {"to text", Value(SQL_C_INTERVAL_DAY_TO_SECOND, SQL_VARCHAR, day_second), "'1 02:03:04.000005'", ""},
      // Numbers convert only to single-field intervals.
      {"int", Value(SQL_C_SLONG, SQL_INTERVAL_DAY_TO_SECOND, 5), "!07006", ""},
      {"bit", Value(SQL_C_BIT, SQL_INTERVAL_DAY_TO_SECOND, static_cast<unsigned char>(1)), "!07006", ""},
      {"single field type", Text(SQL_INTERVAL_DAY, "5"), "!HY004", ""},
  };
  for (const LiteralCase& c : cases) Check(c);
}

// Builds the execution parameters by hand to set put_data. Six characters exceed the size of 5 and
// fail with 22001 when bound directly, as among the text targets; data sent in pieces passes
// uncut.
TEST(ParameterConversion, PieceWiseTextIsNotLengthChecked) {
  BoundParameter long_text = Text(SQL_VARCHAR, "abcdef", 5);
  std::vector<ExecutionParameter> parameters(1);
  std::vector<ConversionContext> contexts(1);
  ConversionContext& context = contexts[0];
  context.c_type = SQL_VARCHAR;
  context.sql_type = SQL_C_CHAR;
  context.buffer_length = 5;
  context.put_data = true;
  // Only the address is kept, so long_text has to outlive the contexts.
  context.length_indicator = &long_text.indicator;
  // Has to come first: it prepares the cell for text, and the std::get below throws if another
  // alternative is in place.
  BuildDataColumn(parameters[0].column, SQL_C_CHAR, true);
  std::get<column_index::kText>(parameters[0].column.value).value = "abcdef";
  parameters[0].column.has_value = true;
  EXPECT_EQ(ContructExecutionParameters(parameters, contexts, kTrino).literals[0], "'abcdef'");
  // A cell never filled is refused, not sent as an empty value.
  parameters[0].column.has_value = false;
  EXPECT_THROW(ContructExecutionParameters(parameters, contexts, kTrino), SqlException);
  EXPECT_TRUE(BuildNullExecutionParameters(0).empty());
  EXPECT_EQ(BuildNullExecutionParameters(3), (std::vector<std::string>{"NULL", "NULL", "NULL"}));
}

}  // namespace
}  // namespace ombrel::testing
