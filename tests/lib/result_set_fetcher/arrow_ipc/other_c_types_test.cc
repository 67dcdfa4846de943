// Arrow cells to C types other than their natural one: the cell mapping hands
// the conversion matrix a cell of the right alternative, and the matrix
// decides. Representative cases per Arrow type.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "arrow_ipc_test_util.h"

namespace arrow_ipc_test {
namespace {

// Checks cell conversions by table: each row names a one-cell Arrow array, the C type asked for,
// and the SQLSTATE and bytes expected back. A single loop wraps the array in a CellReader, reads
// row 0 into a 64-byte buffer and compares. A row with an empty image checks the state only, so
// refused conversions assert nothing about the buffer. Several rows share one array, so changing
// its value affects all of them.
struct Case {
  const char* what;
  std::shared_ptr<arrow::Array> array;
  std::int16_t c_type;
  std::string state;   // of the error or warning; empty for none
  std::string image;   // hex of the delivered bytes (the first `size` of them); empty to skip
  // Has to equal the number of bytes behind the image, terminator included: "-5" as text needs 3.
  std::int64_t size;
};

// Copies the value's in-memory bytes, so the expectation follows the host's byte order. A type
// with padding would make the comparison depend on unset bytes.
template <typename T>
std::string ImageOf(T value) {
  return Hex(std::string(reinterpret_cast<const char*>(&value), sizeof(T)));
}

// The NUL is appended explicitly because text is compared together with its terminator: "1"
// becomes two bytes.
std::string TextImage(const std::string& text) { return Hex(text + std::string(1, '\0')); }

TEST(OtherCTypes, RepresentativeConversions) {
  const auto i8 = Fixed<std::int8_t>(arrow::int8(), {-5});
  const auto u32 = Fixed<std::uint32_t>(arrow::uint32(), {4294967295u});
  const auto u64 = Fixed<std::uint64_t>(arrow::uint64(), {std::numeric_limits<std::uint64_t>::max()});
  const auto f32 = Fixed<float>(arrow::float32(), {1.5f});
  const auto boolean = Booleans({true});
  const auto date = Fixed<std::int32_t>(arrow::date32(), {1});
  // Day 2932897 is 10000-01-01, the first day past a four-digit year: text can show it, the date
  // structure is refused with 22018.
  const auto late_date = Fixed<std::int32_t>(arrow::date32(), {2932897});
  // 1.5 s after the epoch. As a time it loses the half second, as a date the time of day, so both
  // give 01S07.
  const auto stamp = Fixed<std::int64_t>(arrow::timestamp(arrow::TimeUnit::NANO), {1500000000});
  // Unscaled 12345 at scale 2 is 123.45; as a long it delivers 123 with 01S07 for the lost
  // fraction.
  const auto decimal = Decimals(10, 2, {12345});
  const auto number_text = Texts({"42"});
  const auto word = Texts({"x"});
  const auto list = ListOf(arrow::list(arrow::int32()), {0, 2}, {true}, Fixed<std::int32_t>(arrow::int32(), {1, 2}));
  TIMESTAMP_STRUCT jan2_midnight{1970, 1, 2, 0, 0, 0, 0};
  TIME_STRUCT one_second{0, 0, 1};
  DATE_STRUCT epoch{1970, 1, 1};
  const std::vector<Case> cases = {
      {"int8 as long", i8, SQL_C_SLONG, "", ImageOf<std::int32_t>(-5), 4},
      {"int8 as double", i8, SQL_C_DOUBLE, "", ImageOf<double>(-5.0), 8},
      {"int8 as text", i8, SQL_C_CHAR, "", TextImage("-5"), 3},
      {"int8 into an unsigned byte", i8, SQL_C_UTINYINT, "22003", "", 0},
      {"uint32 max into a long", u32, SQL_C_SLONG, "22003", "", 0},
      {"uint32 as double", u32, SQL_C_DOUBLE, "", ImageOf<double>(4294967295.0), 8},
      {"uint64 max into a bigint", u64, SQL_C_SBIGINT, "22003", "", 0},
      {"uint64 max as unsigned bigint", u64, SQL_C_UBIGINT, "", ImageOf<std::uint64_t>(~std::uint64_t{0}), 8},
      {"float 1.5 into a long", f32, SQL_C_SLONG, "01S07", ImageOf<std::int32_t>(1), 4},
      {"boolean as long", boolean, SQL_C_SLONG, "", ImageOf<std::int32_t>(1), 4},
      {"boolean as text", boolean, SQL_C_CHAR, "", TextImage("1"), 2},
      {"date as timestamp", date, SQL_C_TYPE_TIMESTAMP, "", ImageOf(jan2_midnight), 16},
      {"date as text", date, SQL_C_CHAR, "", TextImage("1970-01-02"), 11},
      {"date into a long", date, SQL_C_SLONG, "07006", "", 0},
      {"date past year 9999 as a date", late_date, SQL_C_TYPE_DATE, "22018", "", 0},
      {"date past year 9999 as text", late_date, SQL_C_CHAR, "", TextImage("10000-01-01"), 12},
      {"timestamp as time", stamp, SQL_C_TYPE_TIME, "01S07", ImageOf(one_second), 6},
      {"timestamp as date", stamp, SQL_C_TYPE_DATE, "01S07", ImageOf(epoch), 6},
      {"decimal as double", decimal, SQL_C_DOUBLE, "", ImageOf<double>(123.45), 8},
      {"decimal into a long", decimal, SQL_C_SLONG, "01S07", ImageOf<std::int32_t>(123), 4},
      {"decimal as text", decimal, SQL_C_CHAR, "", TextImage("123.45"), 7},
      {"number text into a long", number_text, SQL_C_SLONG, "", ImageOf<std::int32_t>(42), 4},
      {"word into a long", word, SQL_C_SLONG, "22018", "", 0},
      {"list into a long", list, SQL_C_SLONG, "22018", "", 0},
      {"binary as text", Texts({std::string("\x01\x02\xFF", 3)}, arrow::binary()), SQL_C_CHAR, "",
       TextImage("0102FF"), 7},
  };
  for (const Case& c : cases) {
    CellReader reader{c.array};
    const Delivered d = reader.Read(0, c.c_type, 64);
    EXPECT_EQ(d.state, c.state) << c.what << ": " << d.message;
    // A 01S07 warning still delivers data, so those rows carry an image as well as a state.
    if (!c.image.empty()) {
      EXPECT_EQ(Hex(d.bytes.substr(0, static_cast<std::size_t>(c.size))), c.image) << c.what;
    }
  }
}

}  // namespace
}  // namespace arrow_ipc_test
