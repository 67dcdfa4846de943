/*
 * Checks how the Trino and DuckDB renderers turn raw bytes, decimal text and ODBC timestamp
 * structs into SQL literal text. The renderers are shared const objects, so the tests need no
 * order. Most cases give one input to both renderers, which puts their differences in syntax,
 * precision and fraction digits side by side. Input with no valid literal form has to raise a SQL
 * error with a fixed message and SQLSTATE.
 */
#include "query/syntax/literal_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace ombrel::query::syntax {
namespace literal_renderer_test {

using testing::ExpectSqlError;

const TrinoLiteralRenderer kTrino;
const DuckDbLiteralRenderer kDuckDb;

TIMESTAMP_STRUCT Ts(SQLSMALLINT year, SQLUSMALLINT month, SQLUSMALLINT day, SQLUSMALLINT hour, SQLUSMALLINT minute,
                    SQLUSMALLINT second, SQLUINTEGER fraction) {
  TIMESTAMP_STRUCT ts{};
  ts.year = year;
  ts.month = month;
  ts.day = day;
  ts.hour = hour;
  ts.minute = minute;
  ts.second = second;
  ts.fraction = fraction;
  return ts;
}

TEST(LiteralRenderer, BinaryLiteralsWriteEveryByteAsHex) {
  // The explicit length is needed because the first byte is NUL, which would otherwise end the C
  // string and leave it empty.
  const std::string bytes("\x00\xAB\xFF", 3);
  EXPECT_EQ(kTrino.BinaryLiteral(bytes), "X'00abff'");
  EXPECT_EQ(kDuckDb.BinaryLiteral(bytes), "BLOB '\\x00\\xab\\xff'");
  EXPECT_EQ(kTrino.BinaryLiteral(""), "X''");
  EXPECT_EQ(kDuckDb.BinaryLiteral(""), "BLOB ''");
  // A quote and a backslash come out as hex digits 27 and 5c, so content cannot end the literal
  // early.
  EXPECT_EQ(kTrino.BinaryLiteral("'\\"), "X'275c'");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string hex = kTrino.BinaryLiteral(all);
  // 256 bytes give 512 hex digits; the X and the two quotes add 3.
  ASSERT_EQ(hex.size(), 2 * 256 + 3);
  EXPECT_EQ(hex.substr(2, 6), "000102");
  EXPECT_EQ(hex.substr(hex.size() - 5), "feff'");
}

TEST(LiteralRenderer, Decimals) {
  struct Case {
    const char* text;
    const char* trino;
    const char* duckdb;
  };
  // The DuckDB precision leaves out the sign and leading zeros, while the scale counts the digits
  // after the point. "-007.50" keeps 7, 5 and 0, hence DECIMAL(3,2). Precision never falls below
  // the scale or 1 here: "0.000" gives (3,3) and "0" gives (1,0). The quoted text itself stays as
  // written.
  const Case cases[] = {
      {"12.30", "DECIMAL '12.30'", "CAST('12.30' AS DECIMAL(4,2))"},
      {"123.45", "DECIMAL '123.45'", "CAST('123.45' AS DECIMAL(5,2))"},
      {"-007.50", "DECIMAL '-007.50'", "CAST('-007.50' AS DECIMAL(3,2))"},
      {"0", "DECIMAL '0'", "CAST('0' AS DECIMAL(1,0))"},
      {"0.000", "DECIMAL '0.000'", "CAST('0.000' AS DECIMAL(3,3))"},
      {".5", "DECIMAL '.5'", "CAST('.5' AS DECIMAL(1,1))"},
      {"123.", "DECIMAL '123.'", "CAST('123.' AS DECIMAL(3,0))"},
      {"+12.5", "DECIMAL '+12.5'", "CAST('+12.5' AS DECIMAL(4,1))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kTrino.DecimalLiteral(c.text), c.trino);
    EXPECT_EQ(kDuckDb.DecimalLiteral(c.text), c.duckdb);
  }
}

TEST(LiteralRenderer, DuckDbDecimalPrecisionLimit) {
  const std::string digits38(38, '7');
  EXPECT_EQ(kDuckDb.DecimalLiteral(digits38), "CAST('" + digits38 + "' AS DECIMAL(38,0))");
  // Leading zeros do not use up the limit: 41 digits pass because 38 remain.
  EXPECT_EQ(kDuckDb.DecimalLiteral("000" + digits38), "CAST('000" + digits38 + "' AS DECIMAL(38,0))");
  ExpectSqlError([] { kDuckDb.DecimalLiteral(std::string(39, '1')); }, "Numeric value out of range.", "22003");
  // Digits on both sides of the point count together, so 19 + 20 = 39 is one too many.
  const std::string split = std::string(19, '1') + "." + std::string(20, '2');
  ExpectSqlError([&] { kDuckDb.DecimalLiteral(split); }, "Numeric value out of range.", "22003");
}

TEST(LiteralRenderer, RefusesTextThatIsNoDecimalNumber) {
  for (const char* text : {"", "-", ".", "1e5", "1.2.3", "1'; DROP TABLE t; --", " 1", "1 ", "--1", "0x10", "1,5"}) {
    ExpectSqlError([&] { kTrino.DecimalLiteral(text); }, "Invalid character value for cast specification.", "22018");
    ExpectSqlError([&] { kDuckDb.DecimalLiteral(text); }, "Invalid character value for cast specification.",
                   "22018");
  }
}

TEST(LiteralRenderer, TimestampBodies) {
  struct Case {
    SQLUINTEGER fraction;
    const char* trino;
    const char* duckdb;
  };
  // The fraction is in nanoseconds and is cut, not rounded. Trino writes three digits whenever the
  // fraction is nonzero, so 999 gives ".000". DuckDB keeps up to six and drops trailing zeros, so
  // 999 gives no fraction and 120000000 gives ".12".
  const Case cases[] = {
      {0, "2024-03-05 07:08:09", "2024-03-05 07:08:09"},
      {999, "2024-03-05 07:08:09.000", "2024-03-05 07:08:09"},
      {1500, "2024-03-05 07:08:09.000", "2024-03-05 07:08:09.000001"},
      {5000000, "2024-03-05 07:08:09.005", "2024-03-05 07:08:09.005"},
      {120000000, "2024-03-05 07:08:09.120", "2024-03-05 07:08:09.12"},
      {123456789, "2024-03-05 07:08:09.123", "2024-03-05 07:08:09.123456"},
  };
  for (const Case& c : cases) {
    const TIMESTAMP_STRUCT ts = Ts(2024, 3, 5, 7, 8, 9, c.fraction);
    EXPECT_EQ(kTrino.TimestampLiteralBody(ts), c.trino) << c.fraction;
    EXPECT_EQ(kDuckDb.TimestampLiteralBody(ts), c.duckdb) << c.fraction;
  }
  EXPECT_EQ(LiteralRenderer::TimestampStem(Ts(7, 1, 2, 0, 0, 0, 0)), "0007-01-02 00:00:00");
}

TEST(LiteralRenderer, YearsWithoutAFourDigitFormAreRefused) {
  // These values lie just outside 0 to 9999.
  for (const SQLSMALLINT year : {SQLSMALLINT{-1}, SQLSMALLINT{10000}}) {
    ExpectSqlError([&] { kTrino.TimestampLiteralBody(Ts(year, 1, 1, 0, 0, 0, 0)); }, "Datetime field overflow",
                   "22008");
    ExpectSqlError([&] { kDuckDb.TimestampLiteralBody(Ts(year, 1, 1, 0, 0, 0, 0)); }, "Datetime field overflow",
                   "22008");
  }
}

}  // namespace
}  // namespace ombrel::query::syntax
