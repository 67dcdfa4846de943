// The cell variant, its alternatives and the conversion context.

#include "conversion/column.h"

#include "conversion_test_util.h"

namespace {

using conversion_test::StateOf;

// The index in each row is the alternative's position in the variant, so reordering the
// alternatives breaks this table. The `as_struct` flag is tried both ways for the two exact
// numeric codes: SQL_DECIMAL gives 13 with it and 15 without. A code with no mapping of its own,
// such as 1234, ends at 10, the same alternative as SQL_VARCHAR.
TEST(BuildDataColumn, MapsTypeCodesToAlternatives) {
  struct Case {
    SQLSMALLINT code;
    bool as_struct;
    std::size_t index;
  } cases[] = {
      {SQL_SMALLINT, false, 0},  {SQL_C_SSHORT, false, 0},     {SQL_C_USHORT, false, 1},   {SQL_INTEGER, false, 2},
      {SQL_C_SLONG, false, 2},   {SQL_C_ULONG, false, 3},      {SQL_REAL, false, 4},       {SQL_FLOAT, false, 5},
      {SQL_DOUBLE, false, 5},    {SQL_C_UTINYINT, false, 6},   {SQL_TINYINT, false, 7},    {SQL_C_STINYINT, false, 7},
      {SQL_BIGINT, false, 8},    {SQL_C_SBIGINT, false, 8},    {SQL_C_UBIGINT, false, 9},  {SQL_VARCHAR, false, 10},
      {SQL_TIME, false, 11},     {SQL_TYPE_TIME, false, 11},   {SQL_DATE, false, 12},      {SQL_TYPE_DATE, false, 12},
      {SQL_NUMERIC, true, 13},   {SQL_DECIMAL, true, 13},      {SQL_TIMESTAMP, false, 14}, {SQL_TYPE_TIMESTAMP, false, 14},
      {SQL_NUMERIC, false, 15},  {SQL_DECIMAL, false, 15},     {SQL_BIT, false, 16},       {SQL_BINARY, false, 17},
      {SQL_VARBINARY, false, 17}, {SQL_LONGVARBINARY, false, 17}, {SQL_GUID, false, 18},   {107, false, 19},
      {110, false, 19},          {SQL_C_DEFAULT, false, 10},   {SQL_WVARCHAR, false, 10},  {103, false, 10},
      {SQL_CHAR, false, 10},     {-1, false, 10},              {-8, false, 10},            {1234, false, 10},
  };
  for (const Case& c : cases) {
    ColumnW column;
    BuildDataColumn(column, c.code, c.as_struct);
    EXPECT_EQ(column.value.index(), c.index) << c.code;
  }
  // Codes 107 and 110 share alternative 19, so the index alone cannot tell them apart. The second
  // call reuses the column while 19 is already active, so the interval type has to be written
  // again on that path.
  ColumnW interval;
  BuildDataColumn(interval, 107, false);
  EXPECT_EQ(std::get<19>(interval.value).value.interval_type, SQL_IS_YEAR_TO_MONTH);
  BuildDataColumn(interval, 110, false);
  EXPECT_EQ(std::get<19>(interval.value).value.interval_type, SQL_IS_DAY_TO_SECOND);
}

TEST(BuildDataColumn, ResetsInPlaceAndTouchesOnlyTheValue) {
  ColumnW column;
  BuildDataColumn(column, SQL_DOUBLE, false);
  std::get<5>(column.value).value = 2.5;
  BuildDataColumn(column, SQL_DOUBLE, false);
  EXPECT_EQ(std::get<5>(column.value).value, 0.0);

  BuildDataColumn(column, SQL_BINARY, false);
  std::get<17>(column.value).value = BinaryType{"abc", true};
  column.has_value = true;
  column.text = "kept";
  column.text_present = true;
  column.text_only = true;
  // The same alternative is already active here, and both the bytes and the `decoded` flag must
  // still be cleared. The presence and text flags set above survive this call and the next, so
  // code that reuses a cell has to reset them itself.
  BuildDataColumn(column, SQL_BINARY, false);
  EXPECT_TRUE(std::get<17>(column.value).value.bytes.empty());
  EXPECT_FALSE(std::get<17>(column.value).value.decoded);
  BuildDataColumn(column, SQL_VARCHAR, false);
  EXPECT_TRUE(std::get<10>(column.value).value.empty());
  EXPECT_TRUE(column.has_value);
  EXPECT_EQ(column.text, "kept");
  EXPECT_TRUE(column.text_present);
  EXPECT_TRUE(column.text_only);
}

TEST(ColumnAndContext, Defaults) {
  const ColumnW column;
  EXPECT_EQ(column.value.index(), 0u);
  EXPECT_FALSE(column.has_value);
  EXPECT_EQ(column.binary_text_form, 1);
  EXPECT_TRUE(column.keep_fraction);
  EXPECT_FALSE(column.keep_text);

  const ConversionContext context;
  EXPECT_EQ(context.precision, 38);
  EXPECT_EQ(context.scale, 0);
  EXPECT_EQ(context.seconds_precision, 6);
  EXPECT_EQ(context.fraction_digits, 3);
  EXPECT_TRUE(context.keep_fraction);
  EXPECT_FALSE(context.checked_parse);
  EXPECT_EQ(context.data, nullptr);
}

// Zero with `negative` passes unless a warning is pending: then a fraction was cut from a value
// below zero, as when -0.4 becomes 0, and the value is out of range.
TEST(CheckBooleanAndThrow, OnlyZeroAndOnePass) {
  struct Case {
    int value;
    bool negative;
    bool warned;
    const char* state;
  } cases[] = {{0, false, false, ""},  {1, false, true, ""},    {0, true, false, ""},       {0, true, true, "22003"},
               {2, false, false, "22003"}, {-1, true, false, "22003"}};
  for (const Case& c : cases) {
    ConversionContext context;
    context.has_warning = c.warned;
    EXPECT_EQ((StateOf([&] { CheckBooleanAndThrow(static_cast<std::int8_t>(c.value), context, c.negative); })),
              c.state)
        << c.value;
    // The row that enters with a warning and is refused shows that the flag has to be dropped
    // before the throw.
    if (*c.state != '\0') {
      EXPECT_FALSE(context.has_warning);
    }
  }
}

}  // namespace
