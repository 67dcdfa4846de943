// Column accessors of fixed-size C types: the run framework, integers,
// floating, boolean, dates, times, timestamps, decimals and unsigned integers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "arrow_ipc_test_util.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor_factory.h"
#include "result_set_fetcher/arrow_ipc/accessors/decimal_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/indicator_fill.h"
#include "sql_exception.h"

namespace arrow_ipc_test {
namespace {

namespace acc = ombrel::arrow_ipc::accessors;

// Copies the element out because the run's buffer is raw bytes with no promised alignment for T. T
// must have the width the run was read with, since it also sets the stride, and i is not checked
// against the buffer.
template <typename T>
T ElementOf(const RunResult& run, std::size_t i) {
  T value;
  std::memcpy(&value, run.data.data() + i * sizeof(T), sizeof(T));
  return value;
}

// After the C type, ReadRun takes the element size, the first row and the row count; two optional
// switches then say whether statuses and indicators are supplied.
TEST(PrimitiveAccessor, RunsCopyValuesAndMarkNulls) {
  const auto ints = Fixed<std::int32_t>(arrow::int32(), {7, std::nullopt, 9});
  const RunResult run = ReadRun(*ints, nullptr, SQL_C_SLONG, 4, 0, 3);
  EXPECT_EQ(run.written, 3);
  EXPECT_EQ(run.indicators, (std::vector<SQLLEN>{4, SQL_NULL_DATA, 4}));
  EXPECT_EQ(run.statuses, (std::vector<std::uint16_t>{0, 0, 0}));
  EXPECT_EQ(ElementOf<std::int32_t>(run, 0), 7);
  EXPECT_EQ(ElementOf<std::int32_t>(run, 1), 0);  // the stored bytes under the NULL
  EXPECT_EQ(ElementOf<std::int32_t>(run, 2), 9);

  // Without indicators nothing is written before the refusal.
  const RunResult bare = ReadRun(*ints, nullptr, SQL_C_SLONG, 4, 0, 3, true, false);
  EXPECT_EQ(bare.thrown_state, "22002");
  EXPECT_EQ(bare.thrown_message, "Null value encountered but no indicator variable supplied for the bound column.");
  // The buffer starts out filled with 0xEE. Row 0 holds a valid 7, so finding the filler there
  // shows that NULLs are looked for before the first copy.
  EXPECT_EQ(bare.data[0], 0xEE);

  // Past the end: nothing; beyond it: only what is left.
  const RunResult past = ReadRun(*ints, nullptr, SQL_C_SLONG, 4, 3, 2);
  EXPECT_EQ(past.written, 0);
  // -999 and 0xFFFF are the values the arrays held beforehand, so a run starting at the end leaves
  // them alone.
  EXPECT_EQ(past.indicators[0], -999);
  EXPECT_EQ(past.statuses[0], 0xFFFF);
  // Five rows are asked for from row 2 of a three-row array, which leaves one.
  const RunResult tail = ReadRun(*ints, nullptr, SQL_C_SLONG, 4, 2, 5);
  EXPECT_EQ(tail.written, 1);
  EXPECT_EQ(ElementOf<std::int32_t>(tail, 0), 9);
}

TEST(PrimitiveAccessor, EveryWidthAndSlicedArrays) {
  const auto i64 = Fixed<std::int64_t>(arrow::int64(), {std::numeric_limits<std::int64_t>::min(), 5, -6});
  // The slice starts at the second value. An accessor that ignored the array's offset would return
  // the minimum instead of 5.
  const RunResult sliced = ReadRun(*i64->Slice(1, 2), nullptr, SQL_C_SBIGINT, 8, 0, 2);
  EXPECT_EQ(ElementOf<std::int64_t>(sliced, 0), 5);
  EXPECT_EQ(ElementOf<std::int64_t>(sliced, 1), -6);
  EXPECT_EQ(ElementOf<std::int8_t>(ReadRun(*Fixed<std::int8_t>(arrow::int8(), {-128}), nullptr, SQL_C_STINYINT, 1, 0, 1), 0),
            -128);
  EXPECT_EQ(ElementOf<std::int16_t>(ReadRun(*Fixed<std::int16_t>(arrow::int16(), {-2}), nullptr, SQL_C_SSHORT, 2, 0, 1), 0),
            -2);
  EXPECT_EQ(ElementOf<float>(ReadRun(*Fixed<float>(arrow::float32(), {1.5f}), nullptr, SQL_C_FLOAT, 4, 0, 1), 0), 1.5f);
  const RunResult nan = ReadRun(*Fixed<double>(arrow::float64(), {std::numeric_limits<double>::quiet_NaN()}), nullptr,
                                SQL_C_DOUBLE, 8, 0, 1);
  // NaN does not compare equal to itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(ElementOf<double>(nan, 0)));
  // Unsigned integers widen into the next signed type.
  EXPECT_EQ(ElementOf<std::int16_t>(ReadRun(*Fixed<std::uint8_t>(arrow::uint8(), {255}), nullptr, SQL_C_SSHORT, 2, 0, 1), 0),
            255);
  EXPECT_EQ(
      ElementOf<std::int32_t>(ReadRun(*Fixed<std::uint16_t>(arrow::uint16(), {65535}), nullptr, SQL_C_SLONG, 4, 0, 1), 0),
      65535);
  const RunResult u32 = ReadRun(*Fixed<std::uint32_t>(arrow::uint32(), {4294967295u}), nullptr, SQL_C_SBIGINT, 8, 0, 1);
  EXPECT_EQ(ElementOf<std::int64_t>(u32, 0), 4294967295LL);
  // The indicator gives the size of the C type delivered, 8 bytes, not the 4 bytes of the source.
  EXPECT_EQ(u32.indicators[0], 8);
}

// Indicators from the bitmap against the bitmap read bit by bit, at every
// alignment and length around the byte and word boundaries.
TEST(FillIndicators, MatchTheBitmapBitByBit) {
  // 512 bits are enough for the longest run, which starts at 65 and covers 300. The generator has
  // a fixed seed, so a failure repeats with the same pattern.
  std::vector<std::uint8_t> bits(64);
  std::uint32_t state = 12345;
  for (auto& b : bits) {
    state = state * 1103515245 + 12345;
    // The higher bits are taken because the lowest bits of such a generator repeat in short
    // cycles.
    b = static_cast<std::uint8_t>(state >> 16);
  }
  // Bits 192 to 319 become valid. Random bytes would hardly ever produce a full 64-bit word of
  // ones, and only the runs of 300 cells cover such a word here.
  for (int k = 24; k < 40; ++k) bits[k] = 0xFF;  // whole words without NULLs
  for (SQLLEN size : {1, 2, 4, 8, 16}) {
    for (std::int64_t offset : {0, 1, 7, 8, 13, 64, 65}) {
      for (std::int64_t count : {0, 1, 7, 8, 9, 63, 64, 65, 130, 300}) {
        // One slot more than the run needs serves as a guard; it must still hold 12345 afterwards.
        std::vector<SQLLEN> out(static_cast<std::size_t>(count) + 1, 12345);
        acc::FillIndicators(bits.data(), offset, count, size, out.data());
        for (std::int64_t i = 0; i < count; ++i) {
          // Arrow numbers validity bits from the lowest bit of each byte, and a set bit means the
          // cell is valid.
          const bool valid = (bits[static_cast<std::size_t>((offset + i) / 8)] >> ((offset + i) % 8)) & 1;
          ASSERT_EQ(out[static_cast<std::size_t>(i)], valid ? size : SQL_NULL_DATA)
              << "size " << size << " offset " << offset << " count " << count << " cell " << i;
        }
        EXPECT_EQ(out[static_cast<std::size_t>(count)], 12345);
      }
    }
  }
}

// An indicator array one byte off SQLLEN's alignment (a bind offset of 1, or a
// packed row struct) is written whole, without a misaligned store.
TEST(FillIndicators, WriteAtAnOddAddress) {
  std::vector<std::uint8_t> bits(16, 0xFF);
  bits[1] = 0xF0;  // cells 8..11 NULL
  for (SQLLEN size : {4, 16}) {
    // The lengths stop before the NULL cells, right after the last of them, and beyond the first
    // 64 cells.
    for (std::int64_t count : {5, 12, 70, 100}) {
      // The two extra bytes are guards, one on each side of the shifted array, to catch a store
      // that spills over either end.
      std::vector<unsigned char> raw(static_cast<std::size_t>(count) * sizeof(SQLLEN) + 2, 0xAB);
      acc::FillIndicators(bits.data(), 0, count, size, reinterpret_cast<SQLLEN*>(raw.data() + 1));
      for (std::int64_t i = 0; i < count; ++i) {
        SQLLEN value = 0;
        // Read back with memcpy, since dereferencing an SQLLEN at this address would itself be
        // misaligned.
        std::memcpy(&value, raw.data() + 1 + i * static_cast<std::int64_t>(sizeof(SQLLEN)), sizeof value);
        ASSERT_EQ(value, (i >= 8 && i < 12) ? SQL_NULL_DATA : size) << "size " << size << " cell " << i;
      }
      EXPECT_EQ(raw.front(), 0xAB);
      EXPECT_EQ(raw.back(), 0xAB);
    }
  }
}

// Unlike the integer run, which copies the bytes stored under a NULL, this one skips the cell, so
// the 0xEE filler survives.
TEST(BooleanAccessor, WritesOneByteAndLeavesNullsUntouched) {
  const RunResult run = ReadRun(*Booleans({true, false, std::nullopt}), nullptr, SQL_C_BIT, 1, 0, 3);
  EXPECT_EQ(run.data[0], 1);
  EXPECT_EQ(run.data[1], 0);
  EXPECT_EQ(run.data[2], 0xEE);
  EXPECT_EQ(run.indicators, (std::vector<SQLLEN>{1, 1, SQL_NULL_DATA}));
}

// Values are days since 1970-01-01. The accepted range runs from -719162, which is 0001-01-01, to
// 2932896, which is 9999-12-31; the two bad rows lie one day outside each end. Rows after a bad
// one are still delivered.
TEST(DateAccessor, BadRowsCostTheirRowOnly) {
  const auto dates = Fixed<std::int32_t>(arrow::date32(), {0, 2932897, 1, -719162, 2932896, -719163});
  const RunResult run = ReadRun(*dates, nullptr, SQL_C_TYPE_DATE, 6, 0, 6);
  EXPECT_EQ(run.statuses, (std::vector<std::uint16_t>{0, 5, 0, 0, 0, 5}));
  // Each refused row leaves its own record, so two bad rows give two.
  ASSERT_EQ(run.records.size(), 2u);
  EXPECT_EQ(run.records[0],
            std::make_pair(std::string("22018"), std::string("Invalid character value for cast specification.")));
  const auto date = [&](std::size_t i) {
    const auto d = ElementOf<DATE_STRUCT>(run, i);
    return std::array<int, 3>{d.year, d.month, d.day};
  };
  EXPECT_EQ(date(0), (std::array<int, 3>{1970, 1, 1}));
  EXPECT_EQ(date(2), (std::array<int, 3>{1970, 1, 2}));
  EXPECT_EQ(date(3), (std::array<int, 3>{1, 1, 1}));
  EXPECT_EQ(date(4), (std::array<int, 3>{9999, 12, 31}));
  EXPECT_EQ(run.indicators[0], 6);

  // Without statuses the data exception ends the run.
  const RunResult bare = ReadRun(*dates, nullptr, SQL_C_DATE, 6, 0, 6, false);
  EXPECT_EQ(bare.thrown_state, "22018");
}

// Valid times run from 0 up to, but not including, one day: 86399999999999 ns is accepted and one
// more is refused, as is -1. For 45296789 ms, 45296 whole seconds are 12 x 3600 + 34 x 60 + 56,
// and the 789 ms are lost because TIME_STRUCT has no fraction.
TEST(TimeAccessor, SplitsByFloorAndDropsTheFraction) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::int64_t value;
    std::array<int, 3> expected;  // -1: refused
  };
  using arrow::TimeUnit;
  const std::vector<Case> cases = {
      {arrow::time64(TimeUnit::NANO), 86399999999999, {23, 59, 59}},
      {arrow::time64(TimeUnit::NANO), 86400000000000, {-1, -1, -1}},
      {arrow::time64(TimeUnit::NANO), -1, {-1, -1, -1}},
      {arrow::time32(TimeUnit::SECOND), 0, {0, 0, 0}},
      {arrow::time32(TimeUnit::MILLI), 45296789, {12, 34, 56}},
      {arrow::time64(TimeUnit::MICRO), 3723000001, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // Arrow stores time32 in 32 bits and time64 in 64, so the array must be built with the
    // matching width.
    std::shared_ptr<arrow::Array> array =
        c.type->id() == arrow::Type::TIME32
            ? Fixed<std::int32_t>(c.type, {static_cast<std::int32_t>(c.value)})
            : Fixed<std::int64_t>(c.type, {c.value});
    const RunResult run = ReadRun(*array, nullptr, SQL_C_TYPE_TIME, 6, 0, 1);
    // A refused row has no time to compare, so the case ends after its status is checked.
    if (c.expected[0] < 0) {
      EXPECT_EQ(run.statuses[0], SQL_ROW_ERROR) << c.value;
      continue;
    }
    const auto t = ElementOf<TIME_STRUCT>(run, 0);
    EXPECT_EQ((std::array<int, 3>{t.hour, t.minute, t.second}), c.expected) << c.value;
  }
}

// Fractions are split by floor: -1 microsecond is second -1 plus 999999 microseconds, giving
// 23:59:59 on the day before the epoch and a fraction of 999999000 ns. Second 253402300799 is the
// last one of year 9999, so the next is refused.
TEST(TimestampAccessor, UtcFieldsFloorFractionsAndOdbcBounds) {
  struct Case {
    arrow::TimeUnit::type unit;
    std::int64_t value;
    // Elements left out are zero, so {-1} is enough to mark a refusal.
    std::array<long, 7> expected;  // year -1: refused
  };
  using arrow::TimeUnit;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases = {
      {TimeUnit::MICRO, -1, {1969, 12, 31, 23, 59, 59, 999999000}},
      {TimeUnit::NANO, 1500000000, {1970, 1, 1, 0, 0, 1, 500000000}},
      {TimeUnit::SECOND, 253402300799, {9999, 12, 31, 23, 59, 59, 0}},
      {TimeUnit::SECOND, 253402300800, {-1}},
      {TimeUnit::MILLI, kMax, {-1}},
      {TimeUnit::NANO, -kMax, {-1}},
      {TimeUnit::SECOND, kMax, {-1}},
      {TimeUnit::NANO, std::numeric_limits<std::int64_t>::min(), {1677, 9, 21, 0, 12, 43, 145224192}},
      {TimeUnit::MICRO, std::numeric_limits<std::int64_t>::min(), {-1}},
      {TimeUnit::SECOND, std::numeric_limits<std::int64_t>::min(), {-1}},
  };
  for (const Case& c : cases) {
    const auto array = Fixed<std::int64_t>(arrow::timestamp(c.unit, "UTC"), {c.value});
    const RunResult run = ReadRun(*array, nullptr, SQL_C_TYPE_TIMESTAMP, 16, 0, 1);
    if (c.expected[0] < 0) {
      EXPECT_EQ(run.statuses[0], SQL_ROW_ERROR) << c.value;
      continue;
    }
    const auto t = ElementOf<TIMESTAMP_STRUCT>(run, 0);
    EXPECT_EQ((std::array<long, 7>{t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction}), c.expected)
        << c.value;
    EXPECT_EQ(run.indicators[0], 16);
  }
}

// The result of reading one numeric cell: the bytes written, the row status, and the first
// diagnostic if there was one.
struct NumericOutcome {
  std::string image;  // hex of the 19 bytes
  std::string state;
  std::string message;
  std::uint16_t status = 0;
};

// Reads row 0 into a struct filled with 0xEE, so bytes the accessor fails to write show up in the
// image. Precision and scale travel in the binding, as an application would set them on its
// descriptor.
NumericOutcome NumericOf(const std::shared_ptr<arrow::Array>& array, std::int32_t precision, std::int32_t scale) {
  NumericOutcome out;
  SQL_NUMERIC_STRUCT numeric;
  std::memset(&numeric, 0xEE, sizeof(numeric));
  SQLLEN indicator = 0;
  acc::ColumnBinding binding;
  binding.data = &numeric;
  binding.length_indicator = &indicator;
  binding.buffer_length = sizeof(numeric);
  binding.c_type = SQL_C_NUMERIC;
  binding.precision = precision;
  binding.scale = scale;
  auto accessor = acc::CreateAccessor(*array, SQL_C_NUMERIC, acc::DefaultCellRenderOptions(), nullptr);
  EXPECT_NE(accessor, nullptr);
  DiagnosticManager diagnostics;
  std::int64_t delivered = 0;
  // A value no row status uses, so a status that was not written is noticed.
  out.status = 0xFFFF;
  accessor->GetColumnarData(binding, 0, 1, delivered, true, diagnostics, &out.status);
  if (diagnostics.GetRecordCount() > 0) {
    out.state = diagnostics.GetRecord(0).sql_state;
    out.message = diagnostics.GetRecord(0).message_text;
  }
  // A refused cell is not held to an indicator value; a delivered one reports the full 19 bytes of
  // the struct.
  if (out.status != SQL_ROW_ERROR) {
    EXPECT_EQ(indicator, 19);
  }
  out.image = Hex(std::string(reinterpret_cast<const char*>(&numeric), sizeof(numeric)));
  return out;
}

// Builds the expected bytes: precision, scale, sign (1 for positive, 0 for negative), then the
// magnitude with its lowest byte first. Bytes not given are zero up to 19.
std::string Image(int precision, int scale, int sign, std::vector<int> low_bytes) {
  std::string bytes = {static_cast<char>(precision), static_cast<char>(scale), static_cast<char>(sign)};
  for (int b : low_bytes) bytes.push_back(static_cast<char>(b));
  bytes.resize(19, '\0');
  return Hex(bytes);
}

TEST(DecimalAccessor, RescalesToTheAskedPrecisionAndScale) {
  // The stored value is 123.45: the unscaled 12345, or 0x3039, at scale 2.
  const auto value = Decimals(10, 2, {12345});
  EXPECT_EQ(NumericOf(value, 10, 2).image, Image(10, 2, 1, {0x39, 0x30}));
  EXPECT_EQ(NumericOf(value, 10, 2).status, 0);

  // Dropping one digit leaves 1234, or 0x04D2. The value is cut, not rounded, and the loss is only
  // a warning because it affects the fraction.
  const NumericOutcome cut = NumericOf(value, 10, 1);
  EXPECT_EQ(cut.image, Image(10, 1, 1, {0xD2, 0x04}));
  EXPECT_EQ(cut.status, SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(cut.state, "01S07");
  EXPECT_EQ(cut.message, "Fractional data truncated while performing conversion.");

  // Scale -1 counts in tens, so 123.45 would become 12 and lose the 3. Losing an integer digit is
  // an error, unlike the cut fraction above; 120.00 fits exactly as 12.
  const NumericOutcome integer_cut = NumericOf(value, 10, -1);
  EXPECT_EQ(integer_cut.status, SQL_ROW_ERROR);
  EXPECT_EQ(integer_cut.state, "22003");
  EXPECT_EQ(integer_cut.message, "Decimal value does not fit in requested precision 10 at scale -1");
  EXPECT_EQ(NumericOf(Decimals(10, 2, {12000}), 10, -1).image, Image(10, static_cast<std::uint8_t>(-1), 1, {12}));

  // The sign sits in its own byte, so the magnitude bytes are those of the positive value.
  EXPECT_EQ(NumericOf(Decimals(10, 2, {-12345}), 5, 2).image, Image(5, 2, 0, {0x39, 0x30}));
  EXPECT_EQ(NumericOf(value, 4, 2).message, "Decimal value does not fit in requested precision 4 at scale 2");
  // The limit applies after rescaling: at scale 4 the value is 1234500, whose seven digits exceed
  // the six asked for.
  EXPECT_EQ(NumericOf(value, 6, 4).message, "Decimal value does not fit in requested precision 6 at scale 4");
  // 123.4500: 12345 x 100 = 1234500 = 0x12D644.
  EXPECT_EQ(NumericOf(value, 7, 4).image, Image(7, 4, 1, {0x44, 0xD6, 0x12}));
  // A precision outside 1 to 38 is replaced by 38 instead of being refused.
  EXPECT_EQ(NumericOf(value, 0, 2).image, Image(38, 2, 1, {0x39, 0x30}));
  EXPECT_EQ(NumericOf(value, 39, 2).image, Image(38, 2, 1, {0x39, 0x30}));
  // The scale has to fit the struct's signed byte, and this is enforced even for zero. A scale
  // within range is harmless for zero: it stays zero at scale 100 and fits precision 1.
  EXPECT_EQ(NumericOf(Decimals(10, 2, {0}), 200, 200).message,
            "Decimal scale 200 is outside the SQL_NUMERIC_STRUCT range [-128, 127]");
  EXPECT_EQ(NumericOf(Decimals(10, 2, {0}), 1, 100).image, Image(1, 100, 1, {}));
}

// The largest 64-bit value has 20 digits, so precision 20 holds it and 19 does not. Its magnitude
// fills eight bytes and the other eight must be zero.
TEST(DecimalAccessor, UnsignedBigIntegersAsNumeric) {
  const auto big = Fixed<std::uint64_t>(arrow::uint64(), {std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(NumericOf(big, 20, 0).image, Image(20, 0, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  const NumericOutcome narrow = NumericOf(big, 19, 0);
  EXPECT_EQ(narrow.state, "22003");
  EXPECT_EQ(narrow.message, "Decimal value does not fit in requested precision 19 at scale 0");
}

TEST(DecimalAccessor, TheLargestDecimalsKeepEveryDigit) {
  // This is 10^38 - 1, too large for an integer literal. The cast comes first so that the product
  // is computed in 128 bits.
  const __int128 max38 = static_cast<__int128>(10000000000000000000ULL) * 10000000000000000000ULL - 1;
  const auto array = Decimals(38, 0, {max38, -max38});
  SQL_NUMERIC_STRUCT numeric{};
  // Reads cell 1, the negative value. False reports that no fraction was cut.
  EXPECT_FALSE(acc::FillNumericStructFromDecimalCell(static_cast<const arrow::Decimal128Array&>(*array), 1, 38, 0,
                                                     numeric));
  EXPECT_EQ(numeric.sign, 0);
  unsigned __int128 magnitude = 0;
  // Rebuilds the magnitude from the highest byte down, because the struct stores the lowest byte
  // first.
  for (int i = 15; i >= 0; --i) magnitude = (magnitude << 8) | numeric.val[i];
  EXPECT_TRUE(magnitude == static_cast<unsigned __int128>(max38));
  // One more decimal place would need 39 digits. Called directly, the conversion reports this by
  // throwing, with no row status involved.
  EXPECT_THROW(acc::FillNumericStructFromDecimalCell(static_cast<const arrow::Decimal128Array&>(*array), 0, 38, 1,
                                                     numeric),
               SqlException);
}

}  // namespace
}  // namespace arrow_ipc_test
