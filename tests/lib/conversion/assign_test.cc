// Result text and catalog values into cells.

#include "conversion/delivery.h"

#include "conversion_test_util.h"

namespace {

using conversion_test::Buffer;
using conversion_test::MessageOf;
using conversion_test::StateOf;

ColumnW Built(SQLSMALLINT type) {
  ColumnW column;
  BuildDataColumn(column, type, false);
  return column;
}

TEST(AssignData, NullKeepsTheOldValueAndClearsTheTextFlags) {
  ColumnW column = Built(SQL_INTEGER);
  AssignData(column, "42", true);
  column.text_present = true;
  column.text_only = true;
  AssignData(column, "ignored", false);
  EXPECT_FALSE(column.has_value);
  EXPECT_FALSE(column.text_present);
  EXPECT_FALSE(column.text_only);
  EXPECT_EQ(std::get<2>(column.value).value, 42);
}

TEST(AssignData, TypedAlternatives) {
  ColumnW integer = Built(SQL_INTEGER);
  AssignData(integer, "12abc", true);
  EXPECT_EQ(std::get<2>(integer.value).value, 12);
  EXPECT_EQ((StateOf([&] { AssignData(integer, "abc", true); })), "22018");
  EXPECT_EQ((StateOf([&] { AssignData(integer, "3000000000", true); })), "22003");

  ColumnW big = Built(SQL_BIGINT);
  AssignData(big, "-9223372036854775808", true);
  EXPECT_EQ(std::get<8>(big.value).value, std::numeric_limits<long>::min());

  ColumnW real = Built(SQL_DOUBLE);
  real.keep_text = true;
  AssignData(real, "1.50", true);
  EXPECT_EQ(std::get<5>(real.value).value, 1.5);
  EXPECT_TRUE(real.text_present);
  Buffer text(16);
  TransformDataToUserBuffer(real, text.context);
  EXPECT_EQ(text.Text(), "1.50");

  ColumnW boolean = Built(SQL_BIT);
  for (const auto& [input, expected] : std::vector<std::pair<std::string, int>>{
           {"true", 1}, {"t", 1}, {"True", 0}, {"TRUE", 0}, {"false", 0}, {"1", 0}, {"", 0}}) {
    AssignData(boolean, input, true);
    EXPECT_EQ(std::get<16>(boolean.value).value.value, expected) << input;
  }

  ColumnW numeric = Built(SQL_DECIMAL);
  AssignData(numeric, "12.000", true);
  EXPECT_EQ(std::get<15>(numeric.value).value.text, "12.000");

  ColumnW guid = Built(SQL_GUID);
  AssignData(guid, "01234567-89ab-cdef-0123-456789abcdef", true);
  EXPECT_EQ(std::get<18>(guid.value).value.Data1, 0x01234567u);

  ColumnW interval = Built(SQL_INTERVAL_DAY_TO_SECOND);
  AssignData(interval, "1 02:03:04.5", true);
  const SQL_INTERVAL_STRUCT& value = std::get<19>(interval.value).value;
  EXPECT_EQ(value.intval.day_second.fraction, 500000u);
  Buffer interval_text(32);
  interval_text.context.sql_type = SQL_INTERVAL_DAY_TO_SECOND;
  TransformDataToUserBuffer(interval, interval_text.context);
  EXPECT_EQ(interval_text.Text(), "1 02:03:04.500000");
}

TEST(AssignData, TemporalTextFallsBackToTextOnly) {
  ColumnW date = Built(SQL_TYPE_DATE);
  AssignData(date, "not a date", true);
  EXPECT_TRUE(date.text_only);
  EXPECT_EQ(date.text, "not a date");
  Buffer as_char(32);
  TransformDataToUserBuffer(date, as_char.context);
  EXPECT_EQ(as_char.Text(), "not a date");
  Buffer as_date(32, SQL_C_TYPE_DATE);
  EXPECT_EQ((StateOf([&] { TransformDataToUserBuffer(date, as_date.context); })), "22018");

  ColumnW time = Built(SQL_TYPE_TIME);
  time.keep_fraction = false;
  AssignData(time, "10:11:12.5", true);
  EXPECT_EQ(std::get<11>(time.value).value.second, 12);
  EXPECT_EQ(std::get<11>(time.value).value.fraction, 0u);
  time.keep_fraction = true;
  AssignData(time, "10:11:12.5", true);
  EXPECT_EQ(std::get<11>(time.value).value.fraction, 500000000u);
  EXPECT_FALSE(time.text_only);

  ColumnW stamp = Built(SQL_TYPE_TIMESTAMP);
  AssignData(stamp, "2024-02-29 10:11:12.5", true);
  EXPECT_EQ(std::get<14>(stamp.value).value.day, 29);
  AssignData(stamp, "garbage", true);
  EXPECT_TRUE(stamp.text_only);
  ColumnW interval = Built(SQL_INTERVAL_YEAR_TO_MONTH);
  AssignData(interval, "1 day", true);
  EXPECT_TRUE(interval.text_only);
}

TEST(AssignData, BinaryForms) {
  ColumnW binary = Built(SQL_VARBINARY);
  AssignData(binary, "0a 1B ff", true);
  EXPECT_EQ(std::get<17>(binary.value).value.bytes, std::string("\x0a\x1b\xff", 3));
  EXPECT_TRUE(std::get<17>(binary.value).value.decoded);
  EXPECT_EQ((MessageOf([&] { AssignData(binary, "0a 1", true); })),
            "Binary column value has an odd number of hex digits.");
  EXPECT_EQ((MessageOf([&] { AssignData(binary, "0g", true); })),
            "Binary column value contains a character that is not a hex digit.");

  binary.binary_text_form = 0;
  AssignData(binary, " ab cd\n", true);
  EXPECT_EQ(std::get<17>(binary.value).value.bytes, "ABCD");
  EXPECT_FALSE(std::get<17>(binary.value).value.decoded);

  binary.binary_text_form = 2;
  AssignData(binary, "A\\x00\\x27\\x5c", true);
  EXPECT_EQ(std::get<17>(binary.value).value.bytes, std::string("A\x00\x27\x5c", 4));

  binary.binary_text_form = 3;
  AssignData(binary, "POINT (1 2)", true);
  EXPECT_EQ(std::get<17>(binary.value).value.bytes.size(), 21u);

  binary.binary_text_form = 9;
  AssignData(binary, "anything", true);
  EXPECT_EQ(std::get<17>(binary.value).value.bytes.size(), 21u);
}

TEST(DecodeSpacedHexPairs, BothFormats) {
  EXPECT_EQ(DecodeSpacedHexPairs("0a1B", HexTextFormat::contiguous), std::string("\x0a\x1b", 2));
  EXPECT_EQ(DecodeSpacedHexPairs("", HexTextFormat::contiguous), "");
  EXPECT_EQ(DecodeSpacedHexPairs(" 0 a ", HexTextFormat::spaced_pairs), "\x0a");
  // A lone last digit is refused: the value would lose half a byte.
  EXPECT_EQ((MessageOf([] { DecodeSpacedHexPairs("0a1", HexTextFormat::contiguous); })),
            "Binary column value has an odd number of hex digits.");
  EXPECT_EQ((StateOf([] { DecodeSpacedHexPairs("0a1", HexTextFormat::contiguous); })), "22018");
  EXPECT_EQ((MessageOf([] { DecodeSpacedHexPairs("0a 1b", HexTextFormat::contiguous); })),
            "Binary column value contains a character that is not a hex digit.");
  EXPECT_EQ((MessageOf([] { DecodeSpacedHexPairs("0ax", HexTextFormat::contiguous); })),
            "Binary column value contains a character that is not a hex digit.");
}

TEST(AssignDataDirectly, TypedValues) {
  ColumnW tiny = Built(SQL_C_UTINYINT);
  AssignDataDirectly(tiny, 300);
  EXPECT_EQ(std::get<6>(tiny.value).value, 44);
  EXPECT_TRUE(tiny.has_value);

  ColumnW integer = Built(SQL_INTEGER);
  const int& reference = 7;
  AssignDataDirectly(integer, reference);
  EXPECT_EQ(std::get<2>(integer.value).value, 7);
  AssignDataDirectly(integer, 2.9);
  EXPECT_EQ(std::get<2>(integer.value).value, 2);
  AssignDataDirectly(integer, 1e300);
  EXPECT_EQ(std::get<2>(integer.value).value, std::numeric_limits<int>::max());
  try {
    AssignDataDirectly(integer, std::string("text"));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to assign data, data types do not match!");
  }

  ColumnW text = Built(SQL_VARCHAR);
  AssignDataDirectly(text, std::string("name"));
  EXPECT_EQ(std::get<10>(text.value).value, "name");
  ColumnW boolean = Built(SQL_BIT);
  AssignDataDirectly(boolean, BooleanType{1});
  EXPECT_EQ(std::get<16>(boolean.value).value.value, 1);
  EXPECT_THROW(AssignDataDirectly(boolean, 1), std::runtime_error);
}

}  // namespace
