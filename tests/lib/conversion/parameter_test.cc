// Parameter cells filled from application buffers. Built with both SQLWCHAR
// widths: wide expectations are in the build's units.

#include <cstring>

#include "conversion/delivery.h"
#include "conversion_test_util.h"
#include "wide_unit.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace parameter_test {

namespace {

using conversion_test::MessageOf;
using conversion_test::StateOf;

// Bytes per wide unit, in the type of the length indicators it is computed with.
const SQLLEN u = static_cast<SQLLEN>(ombrel::wide::UnitSize());

// An empty cell of the storage type that belongs to the given type. The tests read it with
// std::get and a fixed index, which throws if the cell holds another alternative, so each read
// checks the storage type as well.
ExecutionParameter Parameter(SQLSMALLINT c_type) {
  ExecutionParameter parameter;
  BuildDataColumn(parameter.column, c_type, true);
  return parameter;
}

// The context runs in the opposite direction from a fetch: data is the source, and sql_type and
// c_type swap their usual roles. The pointers are kept as they are, so buffer and indicator must
// live until the assignment is done. The const_cast is needed because data is not const; the tests
// pass literals, so the assignment may only read.
ConversionContext ParameterContext(SQLSMALLINT c_type, const void* data, SQLLEN* indicator) {
  ConversionContext context;
  context.sql_type = c_type;  // the application's C type
  context.c_type = SQL_VARCHAR;
  context.data = const_cast<void*>(data);
  context.length_indicator = indicator;
  return context;
}

// Wide text of the build's width for the code points given.
std::vector<unsigned char> Wide(const std::vector<std::uint32_t>& code_points) {
  std::vector<unsigned char> bytes;
  for (std::uint32_t cp : code_points) {
    // Code points are not checked, which lets the UTF-32 build create a lone surrogate for the
    // refusal test. Copying the raw bytes keeps the machine's byte order.
    if (u == 4) {
      unsigned char unit[4];
      std::memcpy(unit, &cp, 4);
      bytes.insert(bytes.end(), unit, unit + 4);
    } else {
      std::vector<char16_t> units;
      // Above 0xFFFF a code point needs two UTF-16 units, so the byte count no longer follows from
      // the number of code points.
      if (cp >= 0x10000) {
        units = {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                 static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
      } else {
        units = {static_cast<char16_t>(cp)};
      }
      for (char16_t unit : units) {
        unsigned char b[2];
        std::memcpy(b, &unit, 2);
        bytes.insert(bytes.end(), b, b + 2);
      }
    }
  }
  return bytes;
}

TEST(ParameterCells, NarrowTextAndBytes) {
  // The zero byte in the middle tells a read up to the terminator from one that runs on to "def".
  const char buffer[] = "abc\0def";
  // A missing indicator means terminated text just as SQL_NTS does, so the 0 of the third case is
  // never looked at. An indicator that really is 0 gives empty text, and the cell still has a
  // value: empty is not null.
  struct Case {
    SQLLEN indicator;
    bool with_indicator;
    const char* expected;
  } cases[] = {{3, true, "abc"}, {SQL_NTS, true, "abc"}, {0, false, "abc"}, {2, true, "ab"}, {0, true, ""}};
  for (const Case& c : cases) {
    ExecutionParameter parameter = Parameter(SQL_C_CHAR);
    SQLLEN indicator = c.indicator;
    AssignSqlDataToColumn(parameter, ParameterContext(SQL_C_CHAR, buffer, c.with_indicator ? &indicator : nullptr));
    EXPECT_EQ(std::get<10>(parameter.column.value).value, c.expected) << c.indicator;
    EXPECT_TRUE(parameter.column.has_value);
  }
  ExecutionParameter binary = Parameter(SQL_C_BINARY);
  SQLLEN three = 3;
  // Zero bytes at both ends show that the indicator sets the length and that no terminator is
  // looked for.
  const unsigned char bytes[] = {0x00, 0x41, 0x00};
  AssignSqlDataToColumn(binary, ParameterContext(SQL_C_BINARY, bytes, &three));
  EXPECT_EQ(std::get<17>(binary.column.value).value.bytes, std::string("\0A\0", 3));
  // The bytes go into the cell unchanged, with the flag left false.
  EXPECT_FALSE(std::get<17>(binary.column.value).value.decoded);
}

TEST(ParameterCells, NegativeLengthsAreRefusedForCharacterAndBinaryTypes) {
  const char buffer[] = "abc";
  // SQL_NTS is -3, so -2 and -4 lie right beside it and show that no neighbouring value is taken
  // for it.
  for (SQLLEN bad : {static_cast<SQLLEN>(-2), static_cast<SQLLEN>(-4), static_cast<SQLLEN>(-100)}) {
    for (SQLSMALLINT c_type : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY}) {
      ExecutionParameter parameter = Parameter(c_type);
      SQLLEN indicator = bad;
      EXPECT_EQ((StateOf([&] { AssignSqlDataToColumn(parameter, ParameterContext(c_type, buffer, &indicator)); })),
                "HY090")
          << bad << " " << c_type;
    }
    // Fixed-size types do not read the length.
    ExecutionParameter number = Parameter(SQL_C_SLONG);
    const int value = 5;
    SQLLEN indicator = bad;
    // An int has its size from its type, so a length that is refused for text does no harm here.
    AssignSqlDataToColumn(number, ParameterContext(SQL_C_SLONG, &value, &indicator));
    EXPECT_EQ(std::get<2>(number.column.value).value, 5);
  }
}

TEST(ParameterCells, WideTextInTheBuildsUnits) {
  // "aé" then U+1F600: three characters, four UTF-16 units.
  const std::vector<unsigned char> wide = Wide({'a', 0xE9, 0x1F600, 0});
  ExecutionParameter whole = Parameter(SQL_C_WCHAR);
  SQLLEN length = static_cast<SQLLEN>(wide.size()) - u;  // without the terminator
  AssignSqlDataToColumn(whole, ParameterContext(SQL_C_WCHAR, wide.data(), &length));
  EXPECT_EQ(std::get<10>(whole.column.value).value, "a\xC3\xA9\xF0\x9F\x98\x80");

  ExecutionParameter nts = Parameter(SQL_C_WCHAR);
  // Without a length the text ends at the first zero unit. It must be a whole unit: the upper byte
  // of a UTF-16 'a' is zero too.
  SQLLEN terminated = SQL_NTS;
  AssignSqlDataToColumn(nts, ParameterContext(SQL_C_WCHAR, wide.data(), &terminated));
  EXPECT_EQ(std::get<10>(nts.column.value).value, "a\xC3\xA9\xF0\x9F\x98\x80");

  // A trailing partial unit is ignored.
  ExecutionParameter partial = Parameter(SQL_C_WCHAR);
  // This is 9 bytes or 5: two whole units, "a" and "é", and one byte of the third, which is
  // dropped.
  SQLLEN two_and_a_bit = 2 * u + 1;
  AssignSqlDataToColumn(partial, ParameterContext(SQL_C_WCHAR, wide.data(), &two_and_a_bit));
  EXPECT_EQ(std::get<10>(partial.column.value).value, "a\xC3\xA9");

  // Twelve bytes: three characters of UTF-32, six units of UTF-16.
  const std::vector<unsigned char> six = Wide({'a', 'b', 'c', 'd', 'e', 'f'});
  ExecutionParameter twelve = Parameter(SQL_C_WCHAR);
  // The indicator counts bytes, not characters, so the same 12 gives a different text in each
  // build.
  SQLLEN bytes12 = 12;
  AssignSqlDataToColumn(twelve, ParameterContext(SQL_C_WCHAR, six.data(), &bytes12));
  EXPECT_EQ(std::get<10>(twelve.column.value).value, u == 4 ? "abc" : "abcdef");

  // A lone surrogate is refused.
  std::vector<unsigned char> surrogate = Wide({'a'});
  // 0xD800 opens a surrogate pair and has no partner here. In UTF-16 it is spelled out as bytes,
  // low byte first.
  const std::vector<unsigned char> bad = u == 4 ? Wide({0xD800}) : std::vector<unsigned char>{0x00, 0xD8};
  surrogate.insert(surrogate.end(), bad.begin(), bad.end());
  ExecutionParameter refused = Parameter(SQL_C_WCHAR);
  SQLLEN both = 2 * u;
  EXPECT_EQ((StateOf([&] { AssignSqlDataToColumn(refused, ParameterContext(SQL_C_WCHAR, surrogate.data(), &both)); })),
            "HY000");
  // The state is the same in both builds, but this wording belongs to the UTF-32 one.
  if (u == 4) {
    EXPECT_EQ((MessageOf([&] {
                AssignSqlDataToColumn(refused, ParameterContext(SQL_C_WCHAR, surrogate.data(), &both));
              })),
              "Invalid UTF-32 code point");
  }
}

TEST(ParameterCells, PutDataAppendsAndFixedTypesCopy) {
  ExecutionParameter parameter = Parameter(SQL_C_CHAR);
  SQLLEN two = 2;
  ConversionContext first = ParameterContext(SQL_C_CHAR, "ab", &two);
  // With put_data set the call adds to what the cell holds, so both pieces must go to the same
  // parameter, in order.
  first.put_data = true;
  AssignSqlDataToColumn(parameter, first);
  ConversionContext second = ParameterContext(SQL_C_CHAR, "cd", &two);
  second.put_data = true;
  AssignSqlDataToColumn(parameter, second);
  EXPECT_EQ(std::get<10>(parameter.column.value).value, "abcd");

  ExecutionParameter defaulted = Parameter(SQL_C_SLONG);
  // A default parameter needs no data: the null pointer is accepted and the cell gets the value 0.
  // The same null pointer without this indicator is refused with HY009 at the end of the test.
  SQLLEN default_param = SQL_DEFAULT_PARAM;
  AssignSqlDataToColumn(defaulted, ParameterContext(SQL_C_SLONG, nullptr, &default_param));
  EXPECT_TRUE(defaulted.column.has_value);
  EXPECT_EQ(std::get<2>(defaulted.column.value).value, 0);

  ExecutionParameter bit = Parameter(SQL_C_BIT);
  // The byte is stored as given, neither reduced to 1 nor refused.
  const unsigned char two_byte = 2;
  AssignSqlDataToColumn(bit, ParameterContext(SQL_C_BIT, &two_byte, nullptr));
  EXPECT_EQ(std::get<16>(bit.column.value).value.value, 2);

  ExecutionParameter time = Parameter(SQL_C_TYPE_TIME);
  // TIME_STRUCT has no fraction but the cell's type does, so it must come out as 0 and not as
  // leftover memory.
  const TIME_STRUCT t{10, 11, 12};
  AssignSqlDataToColumn(time, ParameterContext(SQL_C_TYPE_TIME, &t, nullptr));
  EXPECT_EQ(std::get<11>(time.column.value).value.second, 12);
  EXPECT_EQ(std::get<11>(time.column.value).value.fraction, 0u);

  ExecutionParameter numeric = Parameter(SQL_C_NUMERIC);
  SQL_NUMERIC_STRUCT n{};
  n.precision = 5;
  n.scale = 2;
  n.sign = 1;
  // The value is stored low byte first: 0x39 + 0x30 * 256 = 12345, which scale 2 makes 123.45.
  n.val[0] = 0x39;
  n.val[1] = 0x30;
  AssignSqlDataToColumn(numeric, ParameterContext(SQL_C_NUMERIC, &n, nullptr));
  // Comparing the 19 bytes covers precision, scale, sign and all digits at once.
  EXPECT_EQ(std::memcmp(&std::get<13>(numeric.column.value).value, &n, 19), 0);

  ExecutionParameter interval = Parameter(SQL_INTERVAL_DAY_TO_SECOND);
  SQL_INTERVAL_STRUCT iv{};
  // The type selects the union member that is valid, so it has to agree with the day_second fields
  // set next.
  iv.interval_type = SQL_IS_DAY_TO_SECOND;
  iv.intval.day_second.day = 3;
  AssignSqlDataToColumn(interval, ParameterContext(SQL_C_INTERVAL_DAY_TO_SECOND, &iv, nullptr));
  EXPECT_EQ(std::get<19>(interval.column.value).value.intval.day_second.day, 3u);

  ExecutionParameter null_data = Parameter(SQL_C_SLONG);
  EXPECT_EQ((StateOf([&] { AssignSqlDataToColumn(null_data, ParameterContext(SQL_C_SLONG, nullptr, nullptr)); })),
            "HY009");
}

}  // namespace

namespace {

// An application's interval structure whose interval_type is no SQLINTERVAL is
// refused with a record before anything reads the type; so is a cell that
// holds one.
TEST(ParameterCells, IntervalOfAnUnknownTypeIsRefused) {
  // Valid interval types run from 1 to 13, so 0 and 14 are the nearest values outside.
  for (const std::int32_t raw : {77, 0, 14, -1}) {
    SQL_INTERVAL_STRUCT interval{};
    // The number is copied in as bytes because the member is an enumeration and does not accept an
    // int by assignment. This relies on the enumeration being four bytes wide.
    std::memcpy(&interval.interval_type, &raw, sizeof(raw));
    interval.intval.day_second.day = 3;
    ExecutionParameter parameter = Parameter(SQL_INTERVAL_DAY_TO_SECOND);
    const ConversionContext context = ParameterContext(SQL_C_INTERVAL_DAY_TO_SECOND, &interval, nullptr);
    EXPECT_EQ(StateOf([&] { AssignSqlDataToColumn(parameter, context); }), "07006") << raw;
    EXPECT_EQ(MessageOf([&] { AssignSqlDataToColumn(parameter, context); }),
              "Interval structure holds an unknown interval type.");
    // The refusal comes before the cell is marked as filled, even after two attempts.
    EXPECT_FALSE(parameter.column.has_value);

    // The cell is filled directly, past the check made on assignment, so that delivery has to meet
    // the bad type itself.
    ColumnW cell;
    cell.value = ColumnWrapper<SQL_INTERVAL_STRUCT>{interval};
    cell.has_value = true;
    SQL_INTERVAL_STRUCT out{};
    SQLLEN indicator = 0;
    ConversionContext delivery;
    delivery.c_type = SQL_C_INTERVAL_DAY;
    delivery.data = &out;
    delivery.buffer_length = sizeof(out);
    delivery.length_indicator = &indicator;
    EXPECT_EQ(StateOf([&] { TransformDataToUserBuffer(cell, delivery); }), "07006") << raw;
  }
  // The first and last valid types are accepted, which pins the range at both ends.
  for (const std::int32_t raw : {1, 13}) {
    SQL_INTERVAL_STRUCT interval{};
    std::memcpy(&interval.interval_type, &raw, sizeof(raw));
    ExecutionParameter parameter = Parameter(SQL_INTERVAL_DAY_TO_SECOND);
    AssignSqlDataToColumn(parameter, ParameterContext(SQL_C_INTERVAL_DAY_TO_SECOND, &interval, nullptr));
    EXPECT_TRUE(parameter.column.has_value) << raw;
  }
}

}  // namespace

}  // namespace parameter_test
