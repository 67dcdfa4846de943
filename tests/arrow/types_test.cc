/*
 * Pins down the observable behaviour of Arrow C++ types, decimals, number formatting, pooled
 * buffers, statuses, arrays, builders and extension types. Many tests are tables of inputs with
 * the exact text or number expected, so a changed spelling shows up at its own row. The array
 * tests either build ArrayData headers by hand or pass a fixture through LoadFixture and
 * ReadStream, then compare cells as text through CellText. Process-wide state reaches across
 * tests: the default memory pool, whose count is therefore taken as a difference, and the
 * extension registry, which a test has to restore before it asserts on what it read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <arrow/api.h>
// Callers may include the narrower headers by their usual paths.
#include <arrow/array/array_decimal.h>
#include <arrow/array/builder_union.h>
#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>
#include <arrow/io/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/formatting.h>

#include "arrow_test_util.h"

namespace ombrel_arrow_test {
namespace {

TEST(TypeText, MatchesArrowsOwnSpelling) {
  using namespace arrow;
  // The union rows show that the number after "=" is the type code and not the child's position:
  // codes {0, 5} print the second child as "b: string=5". Nullability is spelled out only when it
  // is off, as " not null", and a list's unnamed child is printed as "item".
  const std::vector<std::pair<std::shared_ptr<DataType>, std::string>> cases = {
      {null(), "null"},
      {boolean(), "bool"},
      {int8(), "int8"},
      {uint64(), "uint64"},
      {float16(), "halffloat"},
      {float32(), "float"},
      {float64(), "double"},
      {utf8(), "string"},
      {large_utf8(), "large_string"},
      {binary(), "binary"},
      {large_binary(), "large_binary"},
      {fixed_size_binary(16), "fixed_size_binary[16]"},
      {decimal128(38, -2), "decimal128(38, -2)"},
      {decimal256(40, 4), "decimal256(40, 4)"},
      {date32(), "date32[day]"},
      {date64(), "date64[ms]"},
      {time32(TimeUnit::SECOND), "time32[s]"},
      {time64(TimeUnit::NANO), "time64[ns]"},
      {timestamp(TimeUnit::MICRO), "timestamp[us]"},
      {timestamp(TimeUnit::MILLI, "UTC"), "timestamp[ms, tz=UTC]"},
      {duration(TimeUnit::NANO), "duration[ns]"},
      {month_interval(), "month_interval"},
      {day_time_interval(), "day_time_interval"},
      {month_day_nano_interval(), "month_day_nano_interval"},
      {list(int32()), "list<item: int32>"},
      {list(field("x", int32(), false)), "list<x: int32 not null>"},
      {large_list(utf8()), "large_list<item: string>"},
      {fixed_size_list(int16(), 3), "fixed_size_list<item: int16>[3]"},
      {struct_({field("a", int32()), field("b", utf8(), false)}), "struct<a: int32, b: string not null>"},
      {map(utf8(), int64()), "map<string, int64>"},
      {map(utf8(), int64(), true), "map<string, int64, keys_sorted>"},
      {sparse_union({field("a", int32()), field("b", utf8())}, {0, 5}), "sparse_union<a: int32=0, b: string=5>"},
      {dense_union({field("a", int32())}, {7}), "dense_union<a: int32=7>"},
      {dictionary(int8(), utf8()), "dictionary<values=string, indices=int8, ordered=0>"},
      {dictionary(int32(), int64(), true), "dictionary<values=int64, indices=int32, ordered=1>"},
      {run_end_encoded(int32(), utf8()), "run_end_encoded<run_ends: int32, values: string>"},
      {utf8_view(), "string_view"},
      {binary_view(), "binary_view"},
      {decimal32(7, 2), "decimal32(7, 2)"},
      {decimal64(15, 3), "decimal64(15, 3)"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(type->ToString(), text);
}

// The short names differ from the texts for the text types only.
TEST(TypeText, NamesFollowArrowsShortNames) {
  using namespace arrow;
  // A name carries no parameters, so decimal128(10, 2) is just "decimal128", and a union needs no
  // children to have one. The type's full text goes into the failure message to tell the rows
  // apart.
  const std::vector<std::pair<std::shared_ptr<DataType>, std::string>> cases = {
      {utf8(), "utf8"},           {large_utf8(), "large_utf8"}, {binary(), "binary"},
      {large_binary(), "large_binary"}, {int32(), "int32"},      {float16(), "halffloat"},
      {decimal128(10, 2), "decimal128"}, {utf8_view(), "utf8_view"}, {dense_union({}), "dense_union"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(type->name(), name) << type->ToString();
}

TEST(TypeIds, KeepArrowsNumbering) {
  EXPECT_EQ(arrow::Type::INTERVAL_MONTH_DAY_NANO, 37);
  EXPECT_EQ(arrow::Type::DECIMAL128, 23);
  EXPECT_EQ(arrow::Type::EXTENSION, 31);
  // The ids from here on are only required to lie beyond 37, so that they cannot collide with the
  // fixed numbers above; their exact values are left open.
  EXPECT_GT(arrow::Type::RUN_END_ENCODED, 37);
  EXPECT_GT(arrow::Type::DECIMAL32, 37);
  EXPECT_GT(arrow::Type::STRING_VIEW, 37);
  EXPECT_EQ(arrow::TimeUnit::NANO, 3);
}

TEST(Fields, WithTypeKeepsNameNullabilityAndMetadataAndMergeLetsNewKeysWin) {
  auto metadata = arrow::key_value_metadata({"a", "b"}, {"1", "2"});
  auto f = arrow::field("c", arrow::int32(), false, metadata);
  auto retyped = f->WithType(arrow::utf8());
  EXPECT_EQ(retyped->name(), "c");
  EXPECT_FALSE(retyped->nullable());
  // This compares the shared pointers, not the contents: the retyped field must hold the same
  // metadata object, without a copy.
  EXPECT_EQ(retyped->metadata(), metadata);
  // The key "b" is on both sides and takes the new value 20, "a" survives from the field, and "z"
  // is added after them. The order of the keys is part of the expectation.
  auto merged = f->WithMergedMetadata(arrow::key_value_metadata({"b", "z"}, {"20", "26"}));
  EXPECT_EQ(merged->metadata()->keys(), (std::vector<std::string>{"a", "b", "z"}));
  EXPECT_EQ(merged->metadata()->Get("b").ValueOr(""), "20");
  // The original is unchanged.
  EXPECT_EQ(f->metadata()->Get("b").ValueOr(""), "2");
}

// The child_ids table is indexed by type code and gives the child's position. With codes {3, 127},
// entry 3 is 0, entry 127 is 1 and an unused code such as 0 gives kInvalidChildId. The table has
// 128 entries whatever the number of children, so a code from 0 to 127 can be looked up without a
// search. A negative code has no entry, which is why Make has to refuse -1.
TEST(UnionTypes, ChildIdsCoverEveryTypeCode) {
  auto type = arrow::dense_union({arrow::field("a", arrow::int32()), arrow::field("b", arrow::utf8())}, {3, 127});
  const auto& u = static_cast<const arrow::UnionType&>(*type);
  ASSERT_EQ(u.child_ids().size(), 128u);
  EXPECT_EQ(u.child_ids()[3], 0);
  EXPECT_EQ(u.child_ids()[127], 1);
  EXPECT_EQ(u.child_ids()[0], arrow::UnionType::kInvalidChildId);
  EXPECT_FALSE(arrow::UnionType::Make({arrow::field("a", arrow::int32())}, {-1}).ok());
}

TEST(Decimal, TextFollowsTheScale) {
  // The form depends on the scale and on the adjusted exponent, which is the number of digits
  // minus 1 minus the scale. Plain form needs a scale that is not negative and an exponent of at
  // least -6: "1" at scale 6 gives -6 and prints 0.000001, while scale 7 gives -7 and prints 1E-7.
  // In the same way "-123" at scale 9 gives 3 - 1 - 9 = -7, hence -1.23E-7, and the negative scale
  // of "123" at -2 forces 1.23E+4.
  const std::vector<std::tuple<std::string, int32_t, std::string>> cases = {
      {"12345", 2, "123.45"},   {"-12345", 2, "-123.45"}, {"5", 3, "0.005"},       {"-5", 3, "-0.005"},
      {"0", 2, "0.00"},         {"123", 0, "123"},        {"123", -2, "1.23E+4"},  {"-123", 9, "-1.23E-7"},
      {"0", 30, "0E-30"},       {"1", 6, "0.000001"},     {"1", 7, "1E-7"},
      {"99999999999999999999999999999999999999", 38, "0.99999999999999999999999999999999999999"},
  };
  for (const auto& [digits, scale, text] : cases) {
    auto value = arrow::Decimal128::FromString(digits);
    ASSERT_TRUE(value.ok()) << digits;
    EXPECT_EQ(value->ToString(scale), text) << digits << " scale " << scale;
    // The integer text ignores the scale and must give back the digits that were parsed, sign
    // included.
    EXPECT_EQ(value->ToIntegerString(), digits);
  }
  // The smallest value is -2^127, whose magnitude does not fit a signed 128-bit integer. Negating
  // it in place yields the same negative number, so the digits must come from an unsigned
  // magnitude.
  EXPECT_EQ(arrow::Decimal128(arrow::BasicDecimal128::GetMinSentinel()).ToIntegerString(),
            "-170141183460469231731687303715884105728");
}

// Integer text on both sides of the 64-bit and 10^19 boundaries, where the digits are made in parts.
TEST(Decimal, IntegerTextAcrossWordBoundaries) {
  using i128 = __int128;
  const i128 two64 = static_cast<i128>(1) << 64;
  // 10^19 is the largest power of ten that fits in 64 unsigned bits, which makes it the natural
  // size of one part of the digits.
  const i128 ten19 = static_cast<i128>(10000000000000000000ULL);
  // Values just above a power of 10^19 need zeros in the middle: 10^38 + 5 must keep the zeros
  // between its leading 1 and its final 5, which a lower part printed without padding would lose.
  // The last row builds 2^127 - 1 as 2^126 + (2^126 - 1), because shifting 1 by 127 and then
  // subtracting would overflow the signed type.
  const std::vector<std::pair<i128, std::string>> cases = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {two64 - 1, "18446744073709551615"},
      {two64, "18446744073709551616"},
      {ten19 - 1, "9999999999999999999"},
      {ten19, "10000000000000000000"},
      {ten19 + 1, "10000000000000000001"},
      {ten19 * ten19, "100000000000000000000000000000000000000"},
      {ten19 * ten19 - 1, "99999999999999999999999999999999999999"},
      {ten19 * ten19 + 5, "100000000000000000000000000000000000005"},
      {two64 * 12345 + 6789, "227725055589944414706309"},
      {(static_cast<i128>(1) << 126) + ((static_cast<i128>(1) << 126) - 1), "170141183460469231731687303715884105727"},
  };
  for (const auto& [value, text] : cases) {
    // The value is cut into a signed upper word and an unsigned lower word. For 2^64 that is high
    // 1 and low 0; for -7 in the negated case below it is high -1 and low 2^64 - 7.
    const auto high = static_cast<int64_t>(value >> 64);
    const auto low = static_cast<uint64_t>(value);
    EXPECT_EQ(arrow::Decimal128(high, low).ToIntegerString(), text);
    // Zero is left out because its negation is zero again and would be expected to print as "-0".
    if (value != 0) {
      const i128 negated = -value;
      EXPECT_EQ(arrow::Decimal128(static_cast<int64_t>(negated >> 64), static_cast<uint64_t>(negated)).ToIntegerString(),
                "-" + text);
    }
  }
}

TEST(Decimal, RescaleMultipliesDividesAndRefusesLoss) {
  arrow::BasicDecimal128 out;
  // Going from scale 2 to 4 multiplies by 100, and the way back divides by 100 without a
  // remainder. From scale 2 to 1, 12345 / 10 leaves 5, so the call reports data loss instead of
  // rounding.
  EXPECT_EQ(arrow::BasicDecimal128(12345).Rescale(2, 4, &out), arrow::DecimalStatus::kSuccess);
  EXPECT_EQ(arrow::Decimal128(out).ToIntegerString(), "1234500");
  EXPECT_EQ(arrow::BasicDecimal128(1234500).Rescale(4, 2, &out), arrow::DecimalStatus::kSuccess);
  EXPECT_EQ(arrow::Decimal128(out).ToIntegerString(), "12345");
  EXPECT_EQ(arrow::BasicDecimal128(12345).Rescale(2, 1, &out), arrow::DecimalStatus::kRescaleDataLoss);
  auto big = arrow::Decimal128::FromString("99999999999999999999999999999999999999");
  ASSERT_TRUE(big.ok());
  // 38 nines times 100 is close to 10^40, beyond the 128-bit limit of about 1.7 * 10^38. The
  // qualified call picks the base class version, which returns a DecimalStatus; Decimal128 hides
  // it with a Rescale that returns a Result, used just below.
  EXPECT_NE(big->BasicDecimal128::Rescale(0, 2, &out), arrow::DecimalStatus::kSuccess);
  auto lossy = arrow::Decimal128(12345).Rescale(2, 1);
  ASSERT_FALSE(lossy.ok());
  EXPECT_EQ(lossy.status().message(), "Rescaling Decimal128 value would cause data loss");
  // Precision counts the digits of the magnitude, so the sign of -7 costs nothing, while 10 needs
  // two digits.
  EXPECT_TRUE(arrow::Decimal128(-7).FitsInPrecision(1));
  EXPECT_FALSE(arrow::Decimal128(10).FitsInPrecision(1));
}

TEST(FloatFormatter, ShortestDigitsInExponentFormWhenBothBoundsAreZero) {
  // The two zeros after 'e' bound the decimal exponents that are written in plain form. An empty
  // range leaves none, so even 1.5 gets an exponent.
  arrow::internal::FloatToStringFormatter formatter(0, "inf", "nan", 'e', 0, 0, 0, 0);
  char buffer[64];
  // FormatFloat returns the number of characters written, and the string is built from that length
  // rather than from a terminator. The parameter is auto so that a float argument stays a float
  // and reaches the single-precision overload; a double parameter would widen 3.14159f to about
  // 3.1415901184 and print the extra digits.
  auto text = [&](auto v) { return std::string(buffer, static_cast<size_t>(formatter.FormatFloat(v, buffer, 64))); };
  EXPECT_EQ(text(1.5), "1.5e0");
  EXPECT_EQ(text(100.0), "1e2");
  EXPECT_EQ(text(0.001), "1e-3");
  EXPECT_EQ(text(123456.789), "1.23456789e5");
  EXPECT_EQ(text(0.0), "0e0");
  EXPECT_EQ(text(-2.5), "-2.5e0");
  EXPECT_EQ(text(0.1), "1e-1");
  // The smallest subnormal and, on the next line, the largest finite double are the two ends of
  // the range, where the shortest digits are hardest to get right.
  EXPECT_EQ(text(5e-324), "5e-324");
  EXPECT_EQ(text(1.7976931348623157e308), "1.7976931348623157e308");
  EXPECT_EQ(text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(text(std::nan("")), "nan");
  // Single precision gets the shortest digits of the float, not the double.
  EXPECT_EQ(text(0.1f), "1e-1");
  EXPECT_EQ(text(3.14159f), "3.14159e0");
}

TEST(FloatFormatter, PlainFormInsideTheDecimalRange) {
  // With bounds -6 and 21, plain form covers decimal exponents from -6 up to but not including 21.
  // So 0.001 (exponent -3) stays plain, while 1e21 and 1e-7 fall just outside on either side.
  arrow::internal::FloatToStringFormatter formatter(0, "inf", "nan", 'e', -6, 21, 0, 0);
  char buffer[64];
  auto text = [&](double v) { return std::string(buffer, static_cast<size_t>(formatter.FormatFloat(v, buffer, 64))); };
  EXPECT_EQ(text(1.5), "1.5");
  EXPECT_EQ(text(100.0), "100");
  EXPECT_EQ(text(0.001), "0.001");
  EXPECT_EQ(text(1e21), "1e21");
  EXPECT_EQ(text(1e-7), "1e-7");
}

TEST(Buffers, ResizeWithoutShrinkKeepsTheCapacity) {
  auto buffer = arrow::AllocateResizableBuffer(1000);
  ASSERT_TRUE(buffer.ok());
  const int64_t capacity = (*buffer)->capacity();
  // Without the shrink flag only the size changes and the memory stays in reserve. The second call
  // asks for the same 10 bytes with the flag set, so it must give memory back even though the size
  // no longer changes.
  ASSERT_TRUE((*buffer)->Resize(10, false).ok());
  EXPECT_EQ((*buffer)->size(), 10);
  EXPECT_EQ((*buffer)->capacity(), capacity);
  ASSERT_TRUE((*buffer)->Resize(10, true).ok());
  EXPECT_LT((*buffer)->capacity(), capacity);
  EXPECT_EQ((*buffer)->address() % 64, 0u);
  // An impossible size has to come back as a Status, out of memory for 2^62 bytes; a negative size
  // must fail too, but its code is left open.
  EXPECT_TRUE(arrow::AllocateBuffer(int64_t{1} << 62).status().IsOutOfMemory());
  EXPECT_FALSE(arrow::AllocateBuffer(-1).ok());
}

// Large buffers are mapped on their own; growing and shrinking across that
// size keeps the bytes, and the pool's count follows.
TEST(Buffers, ResizeAcrossTheMappedSizeKeepsTheBytes) {
  arrow::MemoryPool* pool = arrow::default_memory_pool();
  // The pool is shared by the whole process and may already hold memory, so the checks below use
  // the difference from this count.
  const int64_t before = pool->bytes_allocated();
  auto buffer = arrow::AllocateResizableBuffer(1000);
  ASSERT_TRUE(buffer.ok());
  auto& b = **buffer;
  // Since 7 is odd, the low byte of i * 7 takes all 256 values before it repeats, so bytes moved
  // by a small distance do not match by chance.
  for (int64_t i = 0; i < 1000; ++i) b.mutable_data()[i] = static_cast<uint8_t>(i * 7);
  // The sizes go up to 3 MiB, down to exactly 1 MiB, down to 5000 bytes and up again to one byte
  // short of 1 MiB. None is below 1000, so the whole pattern must survive each step, and the mark
  // written at size - 1 lands at index 4999 or later, clear of the pattern.
  for (const int64_t size : {int64_t{3} << 20, int64_t{1} << 20, int64_t{5000}, int64_t{(1 << 20) - 1}}) {
    ASSERT_TRUE(b.Resize(size, true).ok()) << size;
    EXPECT_EQ(b.size(), size);
    EXPECT_EQ(b.address() % 64, 0u);
    for (int64_t i = 0; i < 1000; ++i) ASSERT_EQ(b.data()[i], static_cast<uint8_t>(i * 7)) << size << " " << i;
    b.mutable_data()[size - 1] = 1;  // the whole capacity is writable
    // The pool counts the capacity, which may be larger than the requested size.
    EXPECT_EQ(pool->bytes_allocated() - before, b.capacity());
  }
  // This frees the buffer held inside the Result, so the reference b is dangling from here on and
  // must not be used again.
  buffer->reset();
  EXPECT_EQ(pool->bytes_allocated(), before);
}

// Large buffers freed and allocated again (one batch body after another, a
// little longer or shorter each time) never share memory while both live.
TEST(Buffers, LargeBuffersInTurnKeepTheirOwnBytes) {
  arrow::MemoryPool* pool = arrow::default_memory_pool();
  const int64_t before = pool->bytes_allocated();
  std::vector<std::unique_ptr<arrow::Buffer>> live;
  const int64_t sizes[] = {int64_t{4} << 20, (int64_t{4} << 20) + 12345, int64_t{3} << 20, int64_t{9} << 20,
                           int64_t{1} << 20, (int64_t{4} << 20) - 1, int64_t{2} << 20};
  // The round limit must match the number of sizes. Each round fills its buffer with round + 1, so
  // the seven buffers carry the distinct marks 1 to 7.
  for (int round = 0; round < 7; ++round) {
    auto buffer = arrow::AllocateBuffer(sizes[round]);
    ASSERT_TRUE(buffer.ok());
    std::memset((*buffer)->mutable_data(), round + 1, static_cast<size_t>(sizes[round]));
    live.push_back(std::move(*buffer));
    // The oldest buffer goes only after the new one has been filled. In round 2 the 3 MiB buffer
    // is taken while both 4 MiB ones are live, and the first of them is freed afterwards, so its
    // memory is available for reuse in round 3.
    if (live.size() > 2) live.erase(live.begin());  // the oldest freed, two live at once
    for (const auto& b : live) {
      // The first byte serves as the expected mark for the middle and the last one. An overlap
      // that overwrites part of a buffer makes these differ; one that covers the starts of both
      // buffers shows in the comparison of the two first bytes below.
      const uint8_t mark = b->data()[0];
      EXPECT_EQ(b->data()[b->size() - 1], mark);
      EXPECT_EQ(b->data()[b->size() / 2], mark);
    }
    if (live.size() == 2) {
      EXPECT_NE(live.front()->data()[0], live.back()->data()[0]) << round;
    }
  }
  live.clear();
  EXPECT_EQ(pool->bytes_allocated(), before);
}

// The pool serves every thread of the driver: large buffers taken and given
// back from several threads at once stay each thread's own.
TEST(Buffers, LargeBuffersFromSeveralThreadsStayApart) {
  std::vector<std::thread> threads;
  // Worker threads count their failures here instead of asserting, because an ASSERT inside the
  // lambda would leave only the lambda and not the test. The counter is captured by reference, so
  // the threads must be joined before it goes out of scope.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 20; ++round) {
        // t * 20 + round is a different number from 0 to 79 for each allocation, so sizes and
        // marks do not repeat. Thread 3 in round 19 gets 79: a size of 1048576 + 79 * 4096 =
        // 1372160 bytes and the mark 80, which still fits in a byte.
        const int64_t size = (int64_t{1} << 20) + (t * 20 + round) * 4096;
        auto buffer = arrow::AllocateBuffer(size);
        if (!buffer.ok()) {
          ++wrong;
          return;
        }
        const auto mark = static_cast<uint8_t>(t * 20 + round + 1);
        std::memset((*buffer)->mutable_data(), mark, static_cast<size_t>(size));
        // Yielding between the write and the check gives the other threads a chance to allocate
        // and write while this buffer is live.
        std::this_thread::yield();
        if ((*buffer)->data()[0] != mark || (*buffer)->data()[size - 1] != mark) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The macro is given a Result first and a Status second, and leaves with the first failure it
// meets. A later failure is therefore hidden by an earlier one.
arrow::Status ReturnsFirstFailure(const arrow::Result<int>& first, const arrow::Status& second) {
  ARROW_RETURN_NOT_OK(first);
  ARROW_RETURN_NOT_OK(second);
  return arrow::Status::OK();
}

TEST(StatusText, ReturnNotOkTakesStatusesAndResults) {
  // The plain 1 converts to a successful Result, and the IOError on the next line converts to a
  // failed one.
  EXPECT_TRUE(ReturnsFirstFailure(1, arrow::Status::OK()).ok());
  EXPECT_EQ(ReturnsFirstFailure(arrow::Status::IOError("broken"), arrow::Status::Invalid("later")).message(), "broken");
  EXPECT_EQ(ReturnsFirstFailure(2, arrow::Status::Invalid("later")).message(), "later");
  // WithMessage replaces the text and keeps the code.
  const auto replaced = arrow::Status::IOError("a").WithMessage("b");
  EXPECT_TRUE(replaced.IsIOError());
  EXPECT_EQ(replaced.message(), "b");
}

TEST(StatusText, CodesAndMessages) {
  EXPECT_EQ(arrow::Status::IOError("[SQLSTATE: 08S01] broken").ToString(), "IOError: [SQLSTATE: 08S01] broken");
  // The arguments are written one after another with no separator, so numbers can be mixed with
  // text.
  EXPECT_EQ(arrow::Status::Invalid("a", 1, "b").message(), "a1b");
  EXPECT_TRUE(arrow::Status::OutOfMemory("x").IsOutOfMemory());
  arrow::Result<int> result = arrow::Status::Invalid("no");
  // A failed Result yields the fallback value, here taken from an rvalue.
  EXPECT_EQ(std::move(result).ValueOr(5), 5);
}

// Every type a dictionary may hold round-trips through GetScalar and a
// builder made by MakeBuilderExactIndex, nulls included.
class ScalarRoundTrip : public ::testing::TestWithParam<std::string> {};

// Each column is taken apart into scalars, fed to a fresh builder of the same type, and compared
// with the original cell by cell as text. Dictionary columns are passed over.
TEST_P(ScalarRoundTrip, BuilderReproducesEveryColumn) {
  auto contents = ReadStream(LoadFixture(GetParam()));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  for (const auto& batch : contents->batches) {
    for (int c = 0; c < batch->num_columns(); ++c) {
      const auto column = batch->column(c);
      if (column->type_id() == arrow::Type::DICTIONARY) continue;
      auto builder = arrow::MakeBuilderExactIndex(column->type());
      ASSERT_TRUE(builder.ok()) << column->type()->ToString();
      ASSERT_TRUE((*builder)->Reserve(column->length()).ok());
      for (int64_t r = 0; r < column->length(); ++r) {
        auto scalar = column->GetScalar(r);
        ASSERT_TRUE(scalar.ok()) << scalar.status().ToString();
        // A null row in a union still has a type code that says which child it belongs to.
        // AppendNull takes no argument that could carry it, so union rows always go through
        // AppendScalar.
        if (column->IsNull(r) && !arrow::is_union(column->type_id())) {
          ASSERT_TRUE((*builder)->AppendNull().ok());
        } else {
          const auto appended = (*builder)->AppendScalar(**scalar);
          ASSERT_TRUE(appended.ok()) << appended.ToString();
        }
      }
      auto rebuilt = (*builder)->Finish();
      ASSERT_TRUE(rebuilt.ok()) << rebuilt.status().ToString();
      // Full validation comes before the cells are read, so that inconsistent offsets or child
      // lengths are reported as such and not met while CellText walks the array.
      ASSERT_TRUE((*rebuilt)->ValidateFull().ok()) << (*rebuilt)->ValidateFull().ToString();
      ASSERT_EQ((*rebuilt)->length(), column->length());
      for (int64_t r = 0; r < column->length(); ++r) {
        EXPECT_EQ(CellText(**rebuilt, r), CellText(*column, r))
            << batch->schema()->field(c)->name() << " row " << r;
      }
    }
  }
}

// Each file name becomes a test of its own and reaches the body through GetParam.
INSTANTIATE_TEST_SUITE_P(Fixtures, ScalarRoundTrip,
                         ::testing::Values("primitives.arrows", "nested.arrows", "metadata.arrows"));

TEST(Builders, ConcatenateJoinsSlicesOfNestedArrays) {
  auto contents = ReadStream(LoadFixture("nested.arrows"));
  ASSERT_TRUE(contents.ok());
  const auto lists = contents->batches[0]->GetColumnByName("list");
  // The pieces are rows 1 to 3 followed by row 0, so joined row 0 is source row 1, joined row 2 is
  // source row 3 and joined row 3 is source row 0. The second piece starts earlier in the source
  // than the first, so the list offsets have to be rebased and cannot just be copied.
  auto joined = arrow::Concatenate({lists->Slice(1, 3), lists->Slice(0, 1)});
  ASSERT_TRUE(joined.ok()) << joined.status().ToString();
  EXPECT_EQ(CellText(**joined, 0), "null");
  EXPECT_EQ(CellText(**joined, 2), "[null,3]");
  EXPECT_EQ(CellText(**joined, 3), "[1,2]");
}

// Rows encoded against an earlier state of a growing dictionary combine with
// rows encoded against a later one; dictionaries that disagree do not.
TEST(Builders, ConcatenateDictionaryRowsAgainstTheLongerDictionary) {
  auto contents = ReadStream(LoadFixture("dictionary.arrows"));
  ASSERT_TRUE(contents.ok());
  const auto first = contents->batches[0]->GetColumnByName("words");
  const auto second = contents->batches[1]->GetColumnByName("words");
  // Both orders are tried because the longer dictionary may come first or last; the result must
  // hold its 4 entries either way.
  for (const auto& order : {arrow::ArrayVector{first, second}, arrow::ArrayVector{second, first}}) {
    auto joined = arrow::Concatenate(order);
    ASSERT_TRUE(joined.ok()) << joined.status().ToString();
    ASSERT_TRUE((*joined)->ValidateFull().ok());
    ASSERT_EQ((*joined)->length(), first->length() + second->length());
    // This index runs on across the parts, while r starts again at 0 in each.
    int64_t row = 0;
    for (const auto& part : order) {
      for (int64_t r = 0; r < part->length(); ++r, ++row) EXPECT_EQ(CellText(**joined, row), CellText(*part, r));
    }
    EXPECT_EQ(static_cast<const arrow::DictionaryArray&>(**joined).dictionary()->length(), 4);
  }

  // Same indices, a dictionary that differs in its shared prefix.
  auto other_words = arrow::ArrayData::Make(arrow::utf8(), 1,
                                            {nullptr, arrow::Buffer::FromString(std::string("\0\0\0\0\4\0\0\0", 8)),
                                             arrow::Buffer::FromString("zeta")},
                                            0);
  // Copy duplicates the header only, so replacing the dictionary here leaves the first column as
  // it was while both still share their index buffers.
  auto other = first->data()->Copy();
  other->dictionary = other_words;
  auto refused = arrow::Concatenate({first, arrow::MakeArray(other)});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.status().ToString(), ::testing::HasSubstr("dictionaries differ"));
}

TEST(Arrays, SlicedStructsAndSparseUnionsApplyTheirOffset) {
  auto contents = ReadStream(LoadFixture("nested.arrows"));
  ASSERT_TRUE(contents.ok());
  // Row 0 of the slice is row 1 of the column. The child returned by field(0) must already be cut
  // to the 3 rows of the slice, or its rows would be read one place off.
  const auto structs = contents->batches[0]->GetColumnByName("struct")->Slice(1, 3);
  EXPECT_EQ(CellText(*structs, 0), "{a=null,b=s:79}");
  EXPECT_EQ(static_cast<const arrow::StructArray&>(*structs).field(0)->length(), 3);
  // In a sparse union every child has one entry per union row, so a slice of 2 rows must give
  // children of length 2 as well.
  const auto sparse = contents->batches[0]->GetColumnByName("sparse")->Slice(1, 2);
  EXPECT_EQ(CellText(*sparse, 0), "1:s:70");
  EXPECT_EQ(static_cast<const arrow::UnionArray&>(*sparse).field(1)->length(), 2);
}

TEST(Arrays, RunEndEncodedRowsTakeTheirRunsValidity) {
  auto run_ends = arrow::Int32Builder();
  // Run ends are exclusive: rows 0 and 1 belong to the first run, whose value is null, and rows 2
  // to 4 to the second, "x". The parent has no validity bitmap and claims 0 nulls, so its answers
  // must come from the values child; row 3 maps to physical index 1.
  ASSERT_TRUE(run_ends.AppendValues({2, 5}).ok());
  auto values = arrow::StringBuilder();
  ASSERT_TRUE(values.AppendNull().ok());
  ASSERT_TRUE(values.Append("x").ok());
  auto ends = run_ends.Finish();
  auto vals = values.Finish();
  ASSERT_TRUE(ends.ok() && vals.ok());
  auto data = arrow::ArrayData::Make(arrow::run_end_encoded(arrow::int32(), arrow::utf8()), 5, {nullptr},
                                     {(*ends)->data(), (*vals)->data()}, 0);
  auto array = arrow::MakeArray(data);
  EXPECT_TRUE(array->IsNull(0));
  EXPECT_TRUE(array->IsNull(1));
  EXPECT_TRUE(array->IsValid(2));
  EXPECT_TRUE(array->IsValid(4));
  EXPECT_EQ(static_cast<const arrow::RunEndEncodedArray&>(*array).FindPhysicalIndex(3), 1);
  // A row past the last run is neither read nor valid.
  EXPECT_FALSE(array->Slice(4, 1)->IsValid(1));
}

TEST(Arrays, NullTypedDataIsNullWhateverItsHeaderSays) {
  // A header made by hand leaves the null count unknown.
  auto nulls = arrow::ArrayData::Make(arrow::null(), 2, {nullptr});
  // Each array gets its own copy of the header, so a null count worked out for one cannot help the
  // next.
  EXPECT_TRUE(arrow::MakeArray(nulls->Copy())->IsNull(0));
  EXPECT_EQ(arrow::MakeArray(nulls->Copy())->null_count(), 2);
  // Row 0 selects the null-typed child and row 1 the integer child. The union header says 0 nulls,
  // yet row 0 must be null because its child is; row 1 reads 5 from the second child.
  auto codes = arrow::Buffer::FromString(std::string("\0\1", 2));
  auto ints = arrow::Int32Builder();
  ASSERT_TRUE(ints.AppendValues({4, 5}).ok());
  auto members = ints.Finish();
  ASSERT_TRUE(members.ok());
  auto type = arrow::sparse_union({arrow::field("n", arrow::null()), arrow::field("i", arrow::int32())});
  auto sparse = arrow::MakeArray(
      arrow::ArrayData::Make(type, 2, {nullptr, codes}, {nulls->Copy(), (*members)->data()}, 0));
  EXPECT_TRUE(sparse->IsNull(0));
  EXPECT_TRUE(sparse->IsValid(1));
}

// Callers check a dictionary's index array themselves, so arrays over
// malformed dictionary types must still be constructible and inspectable.
TEST(Arrays, DictionaryArraysOverOddIndexTypesStayInspectable) {
  auto indices = arrow::Int32Builder();
  ASSERT_TRUE(indices.AppendValues({0, 1}).ok());
  auto index_array = indices.Finish();
  ASSERT_TRUE(index_array.ok());
  const auto buffers = (*index_array)->data()->buffers;
  // One set of index buffers, two 4-byte integers, is reused under a proper index type, a
  // floating-point one and none at all.
  const std::vector<std::pair<std::shared_ptr<arrow::DataType>, std::string>> cases = {
      {arrow::int32(), "int32"}, {arrow::float64(), "double"}, {nullptr, ""}};
  for (const auto& [index_type, text] : cases) {
    auto type = std::make_shared<arrow::DictionaryType>(index_type, arrow::utf8());
    // No dictionary is attached to the data, which is why dictionary() is null in all three cases.
    auto array = arrow::MakeArray(arrow::ArrayData::Make(type, 2, buffers, 0));
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*array);
    EXPECT_EQ(dict.dictionary(), nullptr);
    EXPECT_TRUE(array->IsValid(1));
    if (index_type == nullptr) {
      EXPECT_EQ(dict.indices(), nullptr);
      EXPECT_FALSE(array->GetScalar(0).ok());
    } else {
      ASSERT_NE(dict.indices(), nullptr);
      EXPECT_EQ(dict.indices()->type()->ToString(), text);
    }
    // Only the int32 case may read its index, which is 1 for row 1. The others answer -1 without
    // touching the buffer; as a double, row 1 would start at byte 8, already past the two 4-byte
    // values.
    EXPECT_EQ(dict.GetValueIndex(1), index_type && index_type->id() == arrow::Type::INT32 ? 1 : -1) << text;
  }
}

TEST(Arrays, RecordBatchMakeOverRetypedDataSharesBuffers) {
  auto contents = ReadStream(LoadFixture("metadata.arrows"));
  ASSERT_TRUE(contents.ok());
  const auto& batch = *contents->batches[0];
  auto retyped = batch.column_data(0)->Copy();
  // Equal pointers prove that the copied header shares its buffers with the batch.
  EXPECT_EQ(retyped->buffers[1], batch.column_data(0)->buffers[1]);
  auto fields = batch.schema()->fields();
  fields[0] = fields[0]->WithMergedMetadata(arrow::key_value_metadata({"k"}, {"v"}));
  // The columns are passed as a list of two, and the schema must have as many fields for Validate
  // to succeed.
  auto made = arrow::RecordBatch::Make(arrow::schema(fields), batch.num_rows(),
                                       std::vector<std::shared_ptr<arrow::ArrayData>>{retyped, batch.column_data(1)});
  EXPECT_TRUE(made->Validate().ok());
  EXPECT_EQ(made->schema()->field(0)->metadata()->Get("k").ValueOr(""), "v");
}

class TestUuidType : public arrow::ExtensionType {
 public:
  TestUuidType() : arrow::ExtensionType(arrow::fixed_size_binary(16)) {}
  std::string extension_name() const override { return "arrow.uuid"; }
  // The type has no parameters, so two instances with the same name are equal.
  bool ExtensionEquals(const arrow::ExtensionType& other) const override {
    return other.extension_name() == extension_name();
  }
  // The reader calls this with the storage type it found in the stream. A failed Status rejects
  // the schema, and the serialized text is ignored because the type has no parameters to restore.
  arrow::Result<std::shared_ptr<arrow::DataType>> Deserialize(std::shared_ptr<arrow::DataType> storage,
                                                              const std::string&) const override {
    if (!storage->Equals(*arrow::fixed_size_binary(16))) return arrow::Status::Invalid("bad uuid storage");
    return std::shared_ptr<arrow::DataType>(std::make_shared<TestUuidType>());
  }
  std::string Serialize() const override { return ""; }
};

TEST(ExtensionTypes, RegisteredExtensionsArriveAsExtensionTypesOverTheirStorage) {
  ASSERT_TRUE(arrow::RegisterExtensionType(std::make_shared<TestUuidType>()).ok());
  auto contents = ReadStream(LoadFixture("metadata.arrows"));
  // The registry is process-wide, so the type is removed right after the read and before the first
  // assertion on the contents. A failing ASSERT returns from the test and would otherwise leave
  // the type registered for later ones.
  ASSERT_TRUE(arrow::UnregisterExtensionType("arrow.uuid").ok());
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  const auto& field = *contents->schema->field(0);
  ASSERT_EQ(field.type()->id(), arrow::Type::EXTENSION);
  const auto& extension = static_cast<const arrow::ExtensionType&>(*field.type());
  EXPECT_EQ(extension.extension_name(), "arrow.uuid");
  EXPECT_EQ(extension.storage_type()->ToString(), "fixed_size_binary[16]");
  EXPECT_EQ(extension.ToString(), "extension<arrow.uuid>");
  // The extension's own keys leave the field metadata; the others stay.
  EXPECT_EQ(field.metadata()->keys(), std::vector<std::string>{"OMBREL:type_details"});
  const auto column = contents->batches[0]->column(0);
  // An extension array wraps an ordinary array of its storage type, and the cell text is taken
  // from that inner array; validity can be asked of the outer one.
  const auto& storage = *static_cast<const arrow::ExtensionArray&>(*column).storage();
  EXPECT_EQ(CellText(storage, 0), "b:000102030405060708090a0b0c0d0e0f");
  EXPECT_TRUE(column->IsNull(1));
}

// A registered extension type that refuses the stream's storage makes the
// schema unreadable instead of quietly turning into its storage type.
class RefusingUuidType : public TestUuidType {
 public:
  // Only this step is replaced. The inherited extension name still matches the field in the
  // stream, so the reader finds the type and then meets the refusal.
  arrow::Result<std::shared_ptr<arrow::DataType>> Deserialize(std::shared_ptr<arrow::DataType> storage,
                                                              const std::string&) const override {
    return arrow::Status::Invalid("refused storage ", storage->ToString());
  }
};

TEST(ExtensionTypes, ARegisteredExtensionThatRefusesItsStorageFailsTheSchema) {
  ASSERT_TRUE(arrow::RegisterExtensionType(std::make_shared<RefusingUuidType>()).ok());
  auto contents = ReadStream(LoadFixture("metadata.arrows"));
  // Removing the type here also sets up the second read below, which must find no registered
  // extension.
  ASSERT_TRUE(arrow::UnregisterExtensionType("arrow.uuid").ok());
  ASSERT_FALSE(contents.ok());
  EXPECT_TRUE(contents.status().IsInvalid());
  // The Status from Deserialize must arrive with its code and text unchanged, without a prefix
  // from the reader.
  EXPECT_EQ(contents.status().message(), "refused storage fixed_size_binary[16]");
  // Unregistered, the same field is its storage type carrying the extension keys.
  auto plain = ReadStream(LoadFixture("metadata.arrows"));
  ASSERT_TRUE(plain.ok()) << plain.status().ToString();
  const auto& field = *plain->schema->field(0);
  EXPECT_EQ(field.type()->ToString(), "fixed_size_binary[16]");
  EXPECT_EQ(field.metadata()->Get("ARROW:extension:name").ValueOr(""), "arrow.uuid");
}

}  // namespace
}  // namespace ombrel_arrow_test
