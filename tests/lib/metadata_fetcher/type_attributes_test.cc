/*
 * Checks the lookups that turn an ODBC type code or a type text into sizes, precisions, names,
 * default C types and descriptor values. These are plain calls, so the tests compare literal
 * inputs with literal results and, where a type is refused, the exception and often its exact
 * message. The last test drives setters instead, which write into a ColumnW cell and use has_value
 * as the null flag. There one cell passes through several setters in turn, so a result left over
 * from an earlier call would be noticed.
 */
#include <gtest/gtest.h>
#include <sqlext.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "metadata_fetcher/metadata_utils.h"
#include "shared_constants.h"

namespace {

// The three defaults all differ, so a result tells which argument a lookup returned: a bare
// varchar yields 65535 from C, a bare char 255 from S.
constexpr int S = 255;    // StringColumnLength
constexpr int C = 65535;  // ComplexTypeColumnLength
constexpr int B = 32767;  // BinaryColumnLength

// Expects lowercase matching with a check on what follows the word: listing is refused although it
// starts with list, while bitmap and narrow count because map and row end them. A trailing bracket
// pair marks an array even with spaces or a tab around the text, but a lone ] does not.
TEST(IsComplexType, RecognisesNestedTypeTexts) {
  struct Case {
    const char* text;
    bool complex;
  } cases[] = {
      {"list", true},          {"list(integer)", true},  {"listing", false},     {"tuple(a,b)", true},
      {"union", true},         {"bitmap", true},         {"narrow", true},       {"array<int>", true},
      {"ARRAY(INTEGER)", false}, {"integer[]", true},    {"  integer[3] \t", true}, {"]", false},
      {"[x", false},           {"varchar(10)", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsComplexType(c.text), c.complex) << c.text;
}

TEST(GetMaxCharacterLength, ReadsDeclaredLengthOrDefaults) {
  EXPECT_EQ(GetMaxCharacterLength("varchar(100)", S, C), 100);
  EXPECT_EQ(GetMaxCharacterLength("char(5)", S, C), 5);
  EXPECT_EQ(GetMaxCharacterLength("varchar", S, C), 65535);
  EXPECT_EQ(GetMaxCharacterLength("char", S, C), 255);
  // Without the closing parenthesis the 10 is not read, and the varchar default applies.
  EXPECT_EQ(GetMaxCharacterLength("varchar(10", S, C), 65535);
  EXPECT_EQ(GetMaxCharacterLength("string", 77, C), 77);
  EXPECT_EQ(GetMaxCharacterLength("string(5)", 77, C), 77);
  EXPECT_EQ(GetMaxCharacterLength("array(varchar(3))", S, 99), 99);
  try {
    GetMaxCharacterLength("decimal(10,2)", S, C);
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not a character type: decimal(10,2)");
  }
  // std::invalid_argument is a logic_error, so a caller that catches only std::runtime_error, as
  // above, would let this one through.
  EXPECT_THROW(GetMaxCharacterLength("varchar()", S, C), std::invalid_argument);
}

// Each row gives the three sizes expected for one type code when the length passed is 10. Decimal
// shows 12 characters, ten digits plus sign and point; integer has ten digits, eleven characters
// with the sign and four bytes. Varchar and binary follow the passed 10, while varbinary ignores
// it for B and needs two hex digits a byte on display, 2 * 32767 = 65534.
TEST(ColumnSizes, TableOfTypes) {
  struct Case {
    std::int16_t type;
    int column, display, buffer;
  } cases[] = {
      {SQL_DECIMAL, 10, 12, 12},      {SQL_INTEGER, 10, 11, 4},        {SQL_SMALLINT, 5, 6, 2},
      {SQL_FLOAT, 53, 24, 8},         {SQL_REAL, 24, 14, 4},           {SQL_DOUBLE, 53, 24, 8},
      {SQL_TYPE_DATE, 10, 10, 6},     {SQL_DATE, 10, 10, 6},           {SQL_TYPE_TIME, 21, 21, 6},
      {SQL_TYPE_TIMESTAMP, 32, 32, 16}, {SQL_TIMESTAMP, 32, 32, 16},   {SQL_BINARY, 10, 10, 10},
      {SQL_VARBINARY, B, 2 * B, B},   {SQL_BIGINT, 19, 20, 8},         {SQL_TINYINT, 3, 4, 1},
      {SQL_BIT, 1, 1, 1},             {SQL_INTERVAL_YEAR_TO_MONTH, 13, 13, 28},
      {SQL_INTERVAL_DAY_TO_SECOND, 23, 23, 28}, {SQL_VARCHAR, 10, 10, 10}, {SQL_WCHAR, 10, 10, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetColumnSize(c.type, "x", 10, 0, C, B), c.column) << c.type;
    EXPECT_EQ(GetDisplaySize(c.type, "x", 10, 0, C, B), c.display) << c.type;
    EXPECT_EQ(GetBufferLength(c.type, "x", 10, 0, C, B), c.buffer) << c.type;
  }
  // A nested type text outranks the passed length: the result is 1234, the complex type length,
  // not 10.
  EXPECT_EQ(GetColumnSize(SQL_VARCHAR, "array(int)", 10, 0, 1234, B), 1234);
}

TEST(ColumnSizes, AnUnboundedDecimalKeepsTheLargestWidth) {
  // A decimal reported with the unbounded precision: its sign and point do not
  // wrap the width round to a negative number.
  constexpr int kUnbounded = std::numeric_limits<int>::max();
  for (int p : {kUnbounded, kUnbounded - 1}) {
    EXPECT_EQ(GetDisplaySize(SQL_DECIMAL, "decimal", p, 0, C, B), kUnbounded) << p;
    EXPECT_EQ(GetBufferLength(SQL_DECIMAL, "decimal", p, 0, C, B), kUnbounded) << p;
  }
  // Here precision plus 2 lands exactly on the limit, the last value that fits without capping.
  EXPECT_EQ(GetDisplaySize(SQL_DECIMAL, "decimal", kUnbounded - 2, 0, C, B), kUnbounded);
  EXPECT_EQ(GetBufferLength(SQL_DECIMAL, "decimal", 38, 0, C, B), 40);
}

TEST(ColumnSizes, UnknownTypesFailWithTheirMessages) {
  for (int t : {SQL_NUMERIC, SQL_LONGVARCHAR, SQL_WLONGVARCHAR, SQL_LONGVARBINARY, SQL_GUID,
                SQL_INTERVAL_HOUR_TO_MINUTE, 555}) {
    try {
      GetColumnSize(static_cast<std::int16_t>(t), "abc", 10, 0, C, B);
      ADD_FAILURE() << t;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unknown data type: abc");
    }
  }
  try {
    GetBufferLength(SQL_NUMERIC, "abc", 10, 0, C, B);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown data type:abc");
  }
  // GetColumnSize refuses SQL_GUID above, yet a buffer length exists for it, so the two lookups
  // accept different types.
  EXPECT_EQ(GetBufferLength(SQL_GUID, "uuid", 0, 0, C, B), 36);
  EXPECT_EQ(GetBufferLength(SQL_INTERVAL_DAY, "x", 0, 0, C, B), 28);
}

// A text with time zone widens even a varchar column, to 67 instead of 5. The short form
// timestamptz does so only together with a timestamp type code, and the buffer of a timestamp code
// stays at 16 bytes.
TEST(ColumnSizes, ZonedTemporalTextsTakeTheirWidth) {
  EXPECT_EQ(GetColumnSize(SQL_VARCHAR, "timestamp with time zone", 5, 0, C, B), 67);
  EXPECT_EQ(GetDisplaySize(SQL_VARCHAR, "time with time zone", 5, 0, C, B), 27);
  EXPECT_EQ(GetColumnSize(SQL_VARCHAR, "timestamptz", 5, 0, C, B), 5);
  EXPECT_EQ(GetColumnSize(SQL_TYPE_TIMESTAMP, "timestamptz", 5, 0, C, B), 67);
  EXPECT_EQ(GetBufferLength(SQL_TYPE_TIMESTAMP, "timestamp with time zone", 5, 0, C, B), 16);
  EXPECT_EQ(GetBufferLength(SQL_VARCHAR, "timestamp with time zone", 5, 0, C, B), 67);
}

TEST(MaximumTypeSize, FollowsTheTable) {
  EXPECT_EQ(GetMaximumTypeSize(SQL_VARCHAR, "varchar(7)", S, C, B), 7);
  EXPECT_EQ(GetMaximumTypeSize(SQL_DECIMAL, "decimal", S, C, B), 38);
  EXPECT_EQ(GetMaximumTypeSize(SQL_BINARY, "binary", S, C, B), B);
  EXPECT_THROW(GetMaximumTypeSize(SQL_TYPE_TIME, "time", S, C, B), std::runtime_error);
  EXPECT_EQ(GetColumnSize(SQL_TYPE_TIME, "time", 0, 0, C, B), 21);
}

TEST(Precision, IntegralAndColumnPrecision) {
  EXPECT_EQ(GetIntegralPrecision(SQL_INTEGER), 10);
  EXPECT_EQ(GetIntegralPrecision(SQL_VARBINARY), 0);
  EXPECT_THROW(GetIntegralPrecision(SQL_DECIMAL), std::runtime_error);
  // Values above 32767 are capped for integers, varchar gives 0, and a negative value passes
  // through as it is.
  EXPECT_EQ(GetColumnPrecision(SQL_INTEGER, 40000), 32767);
  EXPECT_EQ(GetColumnPrecision(SQL_VARCHAR, 40000), 0);
  EXPECT_EQ(GetColumnPrecision(SQL_DOUBLE, -3), -3);
}

TEST(TypeNames, NamesDefaultsAndSubCodes) {
  EXPECT_EQ(GetSqlTypeName(SQL_WLONGVARCHAR), "WLONGVARCHAR");
  EXPECT_EQ(GetSqlTypeName(SQL_TIMESTAMP), "TIMESTAMP");
  EXPECT_EQ(GetSqlTypeName(SQL_LONGVARBINARY), "UNKNOWN");
  EXPECT_EQ(GetSqlTypeName(107), "UNKNOWN");
  EXPECT_EQ(GetDefaultCTypeFromSqlType(SQL_INTEGER), SQL_C_SLONG);
  EXPECT_EQ(GetDefaultCTypeFromSqlType(SQL_DATE), SQL_C_TYPE_DATE);
  EXPECT_EQ(GetDefaultCTypeFromSqlType(SQL_WVARCHAR), SQL_C_WCHAR);
  EXPECT_EQ(GetDefaultCTypeFromSqlType(SQL_DECIMAL), SQL_C_CHAR);
  EXPECT_EQ(GetDefaultCTypeFromSqlType(SQL_NUMERIC), SQL_C_CHAR);
  // Interval types map to themselves, as their C and SQL codes are the same numbers; hour to
  // minute, tested below, is refused all the same.
  EXPECT_EQ(GetDefaultCTypeFromSqlType(SQL_INTERVAL_DAY_TO_SECOND), SQL_INTERVAL_DAY_TO_SECOND);
  try {
    GetDefaultCTypeFromSqlType(SQL_LONGVARBINARY);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown sql data type!");
  }
  EXPECT_THROW(GetDefaultCTypeFromSqlType(SQL_INTERVAL_HOUR_TO_MINUTE), std::runtime_error);
  EXPECT_EQ(GetDateTimeSubCode(SQL_TIME), 2);
  EXPECT_EQ(GetDateTimeSubCode(SQL_TYPE_TIMESTAMP), 3);
  EXPECT_EQ(GetDateTimeSubCode(SQL_VARCHAR), 0);
}

TEST(DescriptorDefaults, SqlAndCTypes) {
  EXPECT_EQ(GetSqlTypeDescLength(SQL_FLOAT), 15);
  EXPECT_EQ(GetSqlTypeDescLength(SQL_REAL), 7);
  EXPECT_EQ(GetSqlTypeDescPrecision(SQL_TIMESTAMP), 6);
  EXPECT_EQ(GetSqlTypeOctetLength(SQL_DECIMAL), 40);
  EXPECT_EQ(GetSqlTypeOctetLength(SQL_VARCHAR), 0);
  EXPECT_EQ(GetSqlTypeDescScale(SQL_DECIMAL), 0);
  EXPECT_EQ(GetBufferLenghtForCType(SQL_C_CHAR, 300), 300);
  EXPECT_EQ(GetBufferLenghtForCType(SQL_C_NUMERIC, 300), 19);
  EXPECT_EQ(GetBufferLenghtForCType(SQL_C_GUID, 0), 36);
  EXPECT_EQ(GetBufferLenghtForCType(SQL_C_INTERVAL_MONTH, 0), 28);
  EXPECT_EQ(GetBufferLenghtForCType(-3, 0), 32767);
  EXPECT_THROW(GetBufferLenghtForCType(12345, 0), std::runtime_error);
  EXPECT_EQ(GetCtypeDescPrecision(SQL_C_INTERVAL_MINUTE_TO_SECOND), 6);
  EXPECT_EQ(GetCtypeDescPrecision(SQL_C_INTERVAL_MONTH), 0);
  EXPECT_EQ(GetCtypeDescLengthDefault(SQL_C_DOUBLE), 53);
  EXPECT_EQ(GetCtypeDescLengthDefault(SQL_C_LONG), 0);
}

}  // namespace

#include "conversion/column.h"

namespace {

ColumnW TextCell() {
  ColumnW c;
  c.value = ColumnWrapper<std::string>{};
  return c;
}

// Starts as not null, so a setter that should report null has to clear has_value itself.
ColumnW ShortCell() {
  ColumnW c;
  c.value = ColumnWrapper<short>{};
  c.has_value = true;
  return c;
}

TEST(TypeInfoCells, SettersMarkNullOrStoreTheValue) {
  ColumnW cell = TextCell();
  SetLiteralPrefix(cell, SQL_VARBINARY);
  ASSERT_TRUE(cell.has_value);
  EXPECT_EQ(std::get<ColumnWrapper<std::string>>(cell.value).value, "X'");
  // The cell still holds X' and has_value from the call above, so this proves that a type without
  // a prefix resets the flag.
  SetLiteralPrefix(cell, SQL_BINARY);
  EXPECT_FALSE(cell.has_value);
  SetLiteralSuffix(cell, SQL_WCHAR);
  EXPECT_EQ(std::get<ColumnWrapper<std::string>>(cell.value).value, "'");
  SetCreateParams(cell, SQL_DECIMAL);
  EXPECT_FALSE(cell.has_value);
  SetCreateParams(cell, SQL_LONGVARBINARY);
  EXPECT_EQ(std::get<ColumnWrapper<std::string>>(cell.value).value, "length");

  ColumnW number = ShortCell();
  SetUnsignedAttribute(number, SQL_BIT);
  EXPECT_FALSE(number.has_value);
  SetNumPrecRadix(number, SQL_REAL);
  EXPECT_EQ(std::get<ColumnWrapper<short>>(number.value).value, 2);
  SetMaximumScale(number, SQL_DECIMAL, 0);
  EXPECT_EQ(std::get<ColumnWrapper<short>>(number.value).value, 38);
  SetMinimumScale(number, SQL_TYPE_TIMESTAMP, 3);
  EXPECT_EQ(std::get<ColumnWrapper<short>>(number.value).value, 3);
  SetDateTimeSub(number, SQL_TYPE_DATE, SQL_DATETIME);
  EXPECT_EQ(std::get<ColumnWrapper<short>>(number.value).value, 1);
  SetDateTimeSub(number, SQL_VARCHAR, SQL_DATETIME);
  EXPECT_EQ(std::get<ColumnWrapper<short>>(number.value).value, 0);
  // The sub-code is stored only when the last argument is SQL_DATETIME. Without it the cell turns
  // null, while a non-datetime type with it stores 0.
  SetDateTimeSub(number, SQL_TYPE_DATE, SQL_TYPE_DATE);
  EXPECT_FALSE(number.has_value);
}

}  // namespace
