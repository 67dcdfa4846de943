// Arrow cells as conversion cells.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "arrow_ipc_test_util.h"
#include "result_set_fetcher/arrow_ipc/accessors/text_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/arrow_render_authority.h"
#include "result_set_fetcher/arrow_ipc/arrow_type_mapper.h"
#include "sql_exception.h"

namespace arrow_ipc_test {
namespace {

namespace acc = ombrel::arrow_ipc::accessors;
using ombrel::arrow_ipc::CellRenderAuthority;
using ombrel::arrow_ipc::CellRenderAuthorityFor;
using ombrel::arrow_ipc::MapCell;

// Reads the payload of one variant alternative. std::get throws std::bad_variant_access when the
// cell holds another alternative, so each use also checks which alternative MapCell chose. The
// result refers into the cell; with a temporary cell it must be used or copied before the full
// expression ends, as the struct copies below do.
template <std::size_t I>
const auto& Held(const ColumnW& cell) {
  return std::get<I>(cell.value).value;
}

// The three loops sort Arrow type ids by the source of a cell's value: a typed payload, rendered
// text, or no support. A failure prints the numeric id, since the id is all that one loop pass
// knows.
TEST(CellRenderAuthority, CoversEveryTypeId) {
  using T = arrow::Type;
  for (auto id : {T::BOOL, T::UINT8, T::INT8, T::UINT16, T::INT16, T::UINT32, T::INT32, T::UINT64, T::INT64, T::FLOAT,
                  T::DOUBLE, T::STRING, T::BINARY, T::DATE32, T::TIMESTAMP, T::TIME32, T::TIME64, T::DECIMAL128,
                  T::LARGE_STRING, T::LARGE_BINARY}) {
    EXPECT_EQ(CellRenderAuthorityFor(id), CellRenderAuthority::TypedPayload) << id;
  }
  for (auto id : {T::INTERVAL_MONTHS, T::INTERVAL_DAY_TIME, T::LIST, T::STRUCT, T::MAP, T::FIXED_SIZE_LIST,
                  T::DURATION, T::LARGE_LIST, T::INTERVAL_MONTH_DAY_NANO}) {
    EXPECT_EQ(CellRenderAuthorityFor(id), CellRenderAuthority::RenderedText) << id;
  }
  // Unsupported speaks of the bare type id. The MapCell tests below still read a dictionary, dense
  // unions, and fixed-size binary that comes with a lossless extension, so this answer alone does
  // not mean that a column is unreadable.
  for (auto id : {T::NA, T::HALF_FLOAT, T::FIXED_SIZE_BINARY, T::DATE64, T::DECIMAL256, T::SPARSE_UNION,
                  T::DENSE_UNION, T::DICTIONARY, T::EXTENSION, T::RUN_END_ENCODED, T::DECIMAL64}) {
    EXPECT_EQ(CellRenderAuthorityFor(id), CellRenderAuthority::Unsupported) << id;
  }
  EXPECT_EQ(CellRenderAuthorityFor(static_cast<T::type>(-1)), CellRenderAuthority::Unsupported);
}

// Unsigned values move to a wider signed alternative, because their upper half does not fit the
// signed type of the same width. The inputs are the extremes at which a narrower choice would
// wrap.
TEST(MapCell, IntegersKeepTheirValueInAWideEnoughAlternative) {
  const ColumnW i8 = MapCell(*Fixed<std::int8_t>(arrow::int8(), {-128}), 0);
  // The index is checked apart from the value, as -128 would compare equal in a wider integer
  // alternative too.
  EXPECT_EQ(i8.value.index(), column_index::kSChar);
  EXPECT_EQ(Held<column_index::kSChar>(i8), -128);
  // 4294967295 is 2^32 - 1, which a signed 32-bit integer would turn into -1, hence the long
  // alternative.
  const ColumnW u32 = MapCell(*Fixed<std::uint32_t>(arrow::uint32(), {4294967295u}), 0);
  EXPECT_EQ(Held<column_index::kLong>(u32), 4294967295L);
  // 255 is past the signed char maximum of 127, so UINT8 goes to short while INT8 stays in signed
  // char.
  const ColumnW u8 = MapCell(*Fixed<std::uint8_t>(arrow::uint8(), {255}), 0);
  EXPECT_EQ(Held<column_index::kShort>(u8), 255);
  // 2^64 - 1 exceeds even the signed 64-bit maximum, so UINT64 leaves the integer alternatives and
  // is carried as exact decimal text.
  const ColumnW u64 = MapCell(*Fixed<std::uint64_t>(arrow::uint64(), {std::numeric_limits<std::uint64_t>::max()}), 0);
  EXPECT_EQ(Held<column_index::kNumericText>(u64).text, "18446744073709551615");
  // The stored integer is unscaled: -12345 at scale 2 stands for -12345 / 100, which reads
  // -123.45.
  const ColumnW decimal = MapCell(*Decimals(10, 2, {-12345}), 0);
  EXPECT_EQ(Held<column_index::kNumericText>(decimal).text, "-123.45");
}

// DuckDB's own texts (CAST(x AS VARCHAR)) of decimals at the edges: positional
// notation however small the value, exactly the column's scale, no leading zero
// when the scale is the precision.
TEST(MapCell, DecimalsReadAsDuckdbWritesThem) {
  // Thirty-eight nines, the largest unscaled value of a DECIMAL(38, s). It is built digit by digit
  // because C++ has no 128-bit integer literal, and it fits because 10^38 - 1 is below 2^127.
  const __int128 max38 = [] {
    __int128 v = 0;
    for (int i = 0; i < 38; ++i) v = v * 10 + 9;
    return v;
  }();
  // Each value is the unscaled integer, and the text is that value divided by 10^scale. For
  // example 12 at scale 8 pads to 0.00000012, while 1000 at precision and scale 4 keeps its
  // trailing zeros and drops the leading zero: .1000.
  const struct {
    std::int32_t precision, scale;
    __int128 value;
    const char* text;
  } cases[] = {
      {38, 10, -1, "-0.0000000001"},
      {38, 8, 12, "0.00000012"},
      {18, 7, 1, "0.0000001"},
      {5, 2, 0, "0.00"},
      {1, 1, 5, ".5"},
      {1, 1, -5, "-.5"},
      {1, 1, 0, ".0"},
      {4, 4, 1000, ".1000"},
      {38, 38, 0, ".00000000000000000000000000000000000000"},
      {38, 38, max38, ".99999999999999999999999999999999999999"},
      {38, 38, -1, "-.00000000000000000000000000000000000001"},
      {38, 0, -max38, "-99999999999999999999999999999999999999"},
      {1, 0, 9, "9"},
  };
  // Each case goes through both paths, the typed cell and the text accessor, so that a client sees
  // the same digits whichever one serves it. The label names the failing row of the table.
  for (const auto& c : cases) {
    const auto array = Decimals(c.precision, c.scale, {c.value});
    const std::string label = std::to_string(c.precision) + "," + std::to_string(c.scale) + " " + c.text;
    EXPECT_EQ(Held<column_index::kNumericText>(MapCell(*array, 0)).text, c.text) << label;
    EXPECT_EQ(acc::RenderCellAsText(*array, 0), c.text) << label;
  }
  // The typed cell and the text accessor agree at every precision and scale.
  for (std::int32_t precision = 1; precision <= 38; ++precision) {
    // The largest magnitude for this precision: precision 3 gives 999. Together with 0, 1 and
    // their negatives it covers the shortest and the longest digit strings.
    __int128 largest = 0;
    for (std::int32_t i = 0; i < precision; ++i) largest = largest * 10 + 9;
    // The bound is inclusive, because scale equal to precision is the case in which the integer
    // part disappears.
    for (std::int32_t scale = 0; scale <= precision; ++scale) {
      const auto array = Decimals(precision, scale, {0, 1, -1, largest, -largest});
      for (std::int64_t row = 0; row < array->length(); ++row) {
        const std::string text = Held<column_index::kNumericText>(MapCell(*array, row)).text;
        EXPECT_EQ(text, acc::RenderCellAsText(*array, row)) << precision << "," << scale << " row " << row;
        // An exponent would change the text without changing the value, so its absence is checked
        // separately from the agreement of the two paths.
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        // Counts the digits after the point. For -123.45 the size is 7 and the point is at 4, so 7
        // - 4 - 1 = 2 digits; text without a point counts as 0, which is right for scale 0 alone.
        const std::size_t point = text.find('.');
        EXPECT_EQ(point == std::string::npos ? 0 : text.size() - point - 1, static_cast<std::size_t>(scale)) << text;
      }
    }
  }
}

TEST(MapCell, NullCellsKeepTheColumnsAlternative) {
  // The validity is carried by has_value while the variant still holds the date alternative, so
  // code that switches on the index sees the column's type for a NULL row too.
  const ColumnW date = MapCell(*Fixed<std::int32_t>(arrow::date32(), {std::nullopt}), 0);
  EXPECT_FALSE(date.has_value);
  EXPECT_EQ(date.value.index(), column_index::kDate);
  // A NULL dictionary index, and a NULL inside a union member.
  const auto dictionary = DictionaryOf(Fixed<std::int8_t>(arrow::int8(), {std::nullopt, 99}), Texts({"a"}));
  // Row 0 has no index to look up. Row 1's index 99 lies outside the one-entry dictionary, and
  // this test does not read it.
  EXPECT_FALSE(MapCell(*dictionary, 0).has_value);
  // The type code is 3 although the union has a single child at position 0. A reader has to
  // translate the code into a child position instead of using it as one.
  const auto union_type = arrow::dense_union({arrow::field("i", arrow::int32())}, {3});
  // An Arrow union has no validity bitmap of its own, so the NULL can be found only by following
  // the type code and offset to the child.
  const auto u = DenseUnionOf(union_type, {3}, {0}, {Fixed<std::int32_t>(arrow::int32(), {std::nullopt})});
  const ColumnW through_union = MapCell(*u, 0);
  EXPECT_FALSE(through_union.has_value);
  // Unions are carried as text, so the NULL keeps the text alternative and not that of the int32
  // member.
  EXPECT_EQ(through_union.value.index(), column_index::kText);
}

TEST(MapCell, BooleanSlicesReadTheirOwnBit) {
  const auto booleans = Booleans({false, false, true, false});
  // Booleans are packed one per bit, so the slice starts inside a byte. Its rows 0 and 1 are bits
  // 1 and 2 of the parent, false and true; a reader that dropped the offset would see bits 0 and 1
  // and return false for both.
  const auto slice = booleans->Slice(1, 3);
  EXPECT_EQ(Held<column_index::kBoolean>(MapCell(*slice, 0)).value, 0);
  EXPECT_EQ(Held<column_index::kBoolean>(MapCell(*slice, 1)).value, 1);
}

TEST(MapCell, TemporalValuesOutsideOdbcBecomeTextOnlyCells) {
  // Days since 1970-01-01. The first two are the ends of the range a typed date covers, 0001-01-01
  // and 9999-12-31, and the last two lie one day outside either end.
  const auto dates = Fixed<std::int32_t>(arrow::date32(), {-719162, 2932896, -719163, 2932897});
  const DATE_STRUCT first = Held<column_index::kDate>(MapCell(*dates, 0));
  EXPECT_EQ((std::array<int, 3>{first.year, first.month, first.day}), (std::array<int, 3>{1, 1, 1}));
  const DATE_STRUCT last = Held<column_index::kDate>(MapCell(*dates, 1));
  EXPECT_EQ((std::array<int, 3>{last.year, last.month, last.day}), (std::array<int, 3>{9999, 12, 31}));
  // A text-only cell is not NULL: has_value stays true and the date alternative is kept, but the
  // value to deliver is in text and not in the variant.
  const ColumnW before = MapCell(*dates, 2);
  EXPECT_TRUE(before.text_only);
  EXPECT_TRUE(before.has_value);
  EXPECT_EQ(before.value.index(), column_index::kDate);
  // The day before 0001-01-01 falls in year 1 BC, as there is no year 0 in this notation.
  EXPECT_EQ(before.text, "0001-12-31 (BC)");
  EXPECT_EQ(MapCell(*dates, 3).text, "10000-01-01");

  // The last nanosecond of a day, then exactly 24 hours, then one nanosecond before midnight. The
  // latter two have no time of day, so they become text-only.
  const auto nanos = Fixed<std::int64_t>(arrow::time64(arrow::TimeUnit::NANO), {86399999999999, 86400000000000, -1});
  const TimeType t = Held<column_index::kTime>(MapCell(*nanos, 0));
  EXPECT_EQ((std::array<unsigned, 4>{t.hour, t.minute, t.second, t.fraction}),
            (std::array<unsigned, 4>{23, 59, 59, 999999999}));
  EXPECT_TRUE(MapCell(*nanos, 1).text_only);
  EXPECT_TRUE(MapCell(*nanos, 2).text_only);
  EXPECT_TRUE(MapCell(*Fixed<std::int32_t>(arrow::time32(arrow::TimeUnit::MILLI), {-1}), 0).text_only);

  // One microsecond before the epoch, followed by the three extreme counts. The maximum and its
  // negation mark the infinities; the minimum lies one below the negated maximum and must not be
  // taken for one of them.
  const auto micros = Fixed<std::int64_t>(arrow::timestamp(arrow::TimeUnit::MICRO),
                                          {-1, std::numeric_limits<std::int64_t>::max(),
                                           -std::numeric_limits<std::int64_t>::max(),
                                           std::numeric_limits<std::int64_t>::min()});
  // A negative count has to be split by flooring: -1 microsecond is second -1 plus 999999
  // microseconds, not second 0 with a negative fraction. The fraction is in nanoseconds, hence
  // 999999000.
  const TIMESTAMP_STRUCT ts = Held<column_index::kTimestamp>(MapCell(*micros, 0));
  EXPECT_EQ((std::array<long, 7>{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction}),
            (std::array<long, 7>{1969, 12, 31, 23, 59, 59, 999999000}));
  EXPECT_EQ(MapCell(*micros, 1).text, "infinity");
  EXPECT_EQ(MapCell(*micros, 2).text, "-infinity");
  // The smallest value is a real instant, far before year 1.
  EXPECT_TRUE(MapCell(*micros, 3).text_only);
  EXPECT_THAT(MapCell(*micros, 3).text, testing::HasSubstr(" (BC) "));
}

TEST(MapCell, UnionsLogicalBinariesAndExtensionsBecomeTheirText) {
  const auto union_type =
      arrow::dense_union({arrow::field("i", arrow::int32()), arrow::field("s", arrow::utf8())}, {0, 1});
  // Row 0 takes element 0 of child 0 and row 1 takes element 0 of child 1. The offsets count
  // within each child, so both are 0.
  const auto u = DenseUnionOf(union_type, {0, 1}, {0, 0},
                              {Fixed<std::int32_t>(arrow::int32(), {42}), Texts({"x,y"})});
  EXPECT_EQ(Held<column_index::kText>(MapCell(*u, 0)), "42");
  // The comma does not cause quoting here, because quotes are needed only where the value sits
  // inside a nested one.
  EXPECT_EQ(Held<column_index::kText>(MapCell(*u, 1)), "x,y");

  // The padded type text " bit " must still be recognised. It is what turns binary storage into a
  // bit string, as the Arrow type is plain binary.
  const auto bits = FieldOf("b", arrow::binary(), {{"OMBREL:type_details", " bit "}});
  // The first byte says how many leading bits are padding. Here 3 bits of 0x05, which is 00000101,
  // are dropped and 00101 remains.
  const ColumnW bit = MapCell(*Texts({std::string("\x03\x05", 2)}, arrow::binary()), 0, acc::DefaultCellRenderOptions(),
                              bits.get());
  EXPECT_EQ(Held<column_index::kText>(bit), "00101");
  // The same bytes without the field have no type text, so they stay a blob and come back
  // unchanged.
  const ColumnW blob = MapCell(*Texts({std::string("\x03\x05", 2)}, arrow::binary()), 0);
  EXPECT_EQ(Held<column_index::kBinary>(blob).bytes, std::string("\x03\x05", 2));
  EXPECT_TRUE(Held<column_index::kBinary>(blob).decoded);

  const auto uuid_field = FieldOf("u", arrow::fixed_size_binary(16), {{"ARROW:extension:name", "arrow.uuid"}});
  const auto huge_field = FieldOf("h", arrow::fixed_size_binary(16), {{"ARROW:extension:name", "x"}});
  const auto tz_field = FieldOf("t", arrow::fixed_size_binary(8), {{"ARROW:extension:name", "y"}});
  const auto bool_field = FieldOf("b", arrow::int8(), {{"ARROW:extension:name", "arrow.bool8"}});
  // The keys are the addresses of the metadata objects, not extension names. The fields must
  // therefore outlive the map, and the field passed to MapCell must carry the very same metadata
  // object. The names "x" and "y" show that the map alone decides the reading.
  acc::LosslessExtensionMap map = {{uuid_field->metadata().get(), acc::LosslessExtension::Uuid},
                                   {huge_field->metadata().get(), acc::LosslessExtension::Hugeint},
                                   {tz_field->metadata().get(), acc::LosslessExtension::TimeTz},
                                   {bool_field->metadata().get(), acc::LosslessExtension::Bool8}};
  acc::CellRenderOptions options;
  // The options hold a pointer to the map, so the map has to stay alive for as long as they are
  // used.
  options.lossless_extensions = &map;
  std::string uuid_bytes;
  for (int i = 0; i < 16; ++i) uuid_bytes.push_back(static_cast<char>(i));
  EXPECT_EQ(Held<column_index::kText>(MapCell(*FixedBinary(16, {uuid_bytes}), 0, options, uuid_field.get())),
            "00010203-0405-0607-0809-0a0b0c0d0e0f");
  // Sixteen bytes of 0xFF are -1 in two's complement, whatever the byte order, so this checks the
  // sign and not the order of the bytes.
  EXPECT_EQ(Held<column_index::kNumericText>(
                MapCell(*FixedBinary(16, {std::string(16, '\xFF')}), 0, options, huge_field.get()))
                .text,
            "-1");
  // The clock in microseconds sits above the low 24 bits, which hold 57599 minus the offset in
  // seconds. An offset of 3600 is stored as 53999, and the reader subtracts it from 57599 to get
  // +01:00 back.
  const std::uint64_t word = (std::uint64_t{(12 * 3600 + 34 * 60 + 56) * 1000000ULL} << 24) | (57599 - 3600);
  std::string tz_bytes(reinterpret_cast<const char*>(&word), 8);
  EXPECT_EQ(Held<column_index::kText>(MapCell(*FixedBinary(8, {tz_bytes}), 0, options, tz_field.get())),
            "12:34:56.000000+01:00");
  // Bool8 counts a non-zero byte as true, so a stored 2 is delivered as 1.
  EXPECT_EQ(Held<column_index::kBoolean>(MapCell(*Fixed<std::int8_t>(arrow::int8(), {2}), 0, options, bool_field.get()))
                .value,
            1);
  // An extension map that names storage the array does not have is refused,
  // never read as that storage.
  acc::LosslessExtensionMap wrong = {{bool_field->metadata().get(), acc::LosslessExtension::Hugeint}};
  acc::CellRenderOptions wrong_options;
  wrong_options.lossless_extensions = &wrong;
  EXPECT_THROW(MapCell(*Fixed<std::int8_t>(arrow::int8(), {1}), 0, wrong_options, bool_field.get()), SqlException);
  // Without the extension, fixed-size binary has no reader.
  try {
    // The default options carry no extension map, and the extension name in the field's metadata
    // is not enough to select the UUID reader.
    MapCell(*FixedBinary(16, {uuid_bytes}), 0, acc::DefaultCellRenderOptions(), uuid_field.get());
    // Reached when MapCell returns normally. Without it the test would pass although nothing was
    // thrown.
    ADD_FAILURE() << "expected the unsupported-type error";
  } catch (const SqlException& e) {
    // The column name in the message comes from the field, so the caller has to pass it for the
    // error to name a column.
    EXPECT_STREQ(e.what(), "Unsupported Arrow type fixed_size_binary[16] on column \"u\"");
  }
}

}  // namespace
}  // namespace arrow_ipc_test
