// Which Arrow type and C type pairs get an accessor, and which go through
// conversion cells.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "arrow_ipc_test_util.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor_factory.h"

namespace arrow_ipc_test {
namespace {

namespace acc = ombrel::arrow_ipc::accessors;

// A null result is how the factory says that the pair has no accessor, so a refusal is an answer
// here and not an error.
bool Served(const std::shared_ptr<arrow::Array>& array, std::int16_t c_type, const arrow::Field* field = nullptr) {
  return acc::CreateAccessor(*array, c_type, acc::DefaultCellRenderOptions(), field) != nullptr;
}

// Every listed C type is tried against each array, so an accessor that appears where none is
// expected fails as surely as a missing one.
TEST(AccessorFactory, ServesExactlyTheTablesPairs) {
  struct Case {
    std::shared_ptr<arrow::Array> array;
    std::vector<std::int16_t> served;
  };
  // Holds both spellings where ODBC has two. For integers only the explicitly signed code is
  // served, so SQL_C_SSHORT works and SQL_C_SHORT does not; for dates and times both codes work.
  const std::vector<std::int16_t> all = {SQL_C_CHAR,    SQL_C_WCHAR,     SQL_C_BINARY,   SQL_C_BIT,
                                         SQL_C_STINYINT, SQL_C_TINYINT,  SQL_C_SSHORT,   SQL_C_SHORT,
                                         SQL_C_SLONG,   SQL_C_LONG,      SQL_C_SBIGINT,  SQL_C_UBIGINT,
                                         SQL_C_FLOAT,   SQL_C_DOUBLE,    SQL_C_NUMERIC,  SQL_C_DATE,
                                         SQL_C_TIME,    SQL_C_TIMESTAMP, SQL_C_TYPE_DATE, SQL_C_TYPE_TIME,
                                         SQL_C_TYPE_TIMESTAMP, SQL_C_DEFAULT, SQL_C_GUID};
  const auto list = ListOf(arrow::list(arrow::int32()), {0, 1}, {true}, Fixed<std::int32_t>(arrow::int32(), {1}));
  // Unsigned integers go to the next wider signed type, because their upper half would not fit
  // their own width; uint64 has no wider one here and goes to SQL_C_NUMERIC. An empty list means
  // no accessor for any C type tried, as with half floats and date64.
  const std::vector<Case> cases = {
      {Fixed<std::int8_t>(arrow::int8(), {1}), {SQL_C_STINYINT}},
      {Fixed<std::int16_t>(arrow::int16(), {1}), {SQL_C_SSHORT}},
      {Fixed<std::int32_t>(arrow::int32(), {1}), {SQL_C_SLONG}},
      {Fixed<std::int64_t>(arrow::int64(), {1}), {SQL_C_SBIGINT}},
      {Fixed<float>(arrow::float32(), {1}), {SQL_C_FLOAT}},
      {Fixed<double>(arrow::float64(), {1}), {SQL_C_DOUBLE}},
      {Fixed<std::uint8_t>(arrow::uint8(), {1}), {SQL_C_SSHORT, SQL_C_CHAR, SQL_C_WCHAR}},
      {Fixed<std::uint16_t>(arrow::uint16(), {1}), {SQL_C_SLONG, SQL_C_CHAR, SQL_C_WCHAR}},
      {Fixed<std::uint32_t>(arrow::uint32(), {1}), {SQL_C_SBIGINT, SQL_C_CHAR, SQL_C_WCHAR}},
      {Fixed<std::uint64_t>(arrow::uint64(), {1}), {SQL_C_NUMERIC, SQL_C_CHAR, SQL_C_WCHAR}},
      {Booleans({true}), {SQL_C_BIT}},
      {Texts({"x"}), {SQL_C_CHAR, SQL_C_WCHAR}},
      {Texts({"x"}, arrow::large_utf8()), {SQL_C_CHAR, SQL_C_WCHAR}},
      {Texts({"x"}, arrow::binary()), {SQL_C_BINARY}},
      {Texts({"x"}, arrow::large_binary()), {SQL_C_BINARY}},
      {FixedBinary(4, {"abcd"}), {SQL_C_CHAR, SQL_C_WCHAR}},
      {Fixed<std::int32_t>(arrow::date32(), {1}), {SQL_C_DATE, SQL_C_TYPE_DATE}},
      {Fixed<std::int32_t>(arrow::time32(arrow::TimeUnit::MILLI), {1}), {SQL_C_TIME, SQL_C_TYPE_TIME}},
      {Fixed<std::int64_t>(arrow::time64(arrow::TimeUnit::NANO), {1}), {SQL_C_TIME, SQL_C_TYPE_TIME}},
      {Fixed<std::int64_t>(arrow::timestamp(arrow::TimeUnit::NANO), {1}), {SQL_C_TIMESTAMP, SQL_C_TYPE_TIMESTAMP}},
      {Decimals(10, 2, {1}), {SQL_C_NUMERIC}},
      {list, {SQL_C_CHAR, SQL_C_WCHAR}},
      {Fixed<std::int64_t>(arrow::duration(arrow::TimeUnit::SECOND), {1}), {SQL_C_CHAR, SQL_C_WCHAR}},
      {Fixed<std::int32_t>(arrow::month_interval(), {1}), {SQL_C_CHAR, SQL_C_WCHAR}},
      {Fixed<std::uint16_t>(arrow::float16(), {1}), {}},
      {Fixed<std::int64_t>(arrow::date64(), {1}), {}},
  };
  for (const Case& c : cases) {
    for (std::int16_t c_type : all) {
      const bool expected = std::find(c.served.begin(), c.served.end(), c_type) != c.served.end();
      // The message carries both halves of the pair, since neither loop index is visible in a
      // failure.
      EXPECT_EQ(Served(c.array, c_type), expected) << c.array->type()->ToString() << " as C type " << c_type;
    }
  }
}

// Here the array type alone does not settle the answer: field metadata or a union's members decide
// as well.
TEST(AccessorFactory, LogicalBinariesAndUnions) {
  // The metadata marks the binary column as a bit string, which swaps its binary accessor for text
  // ones.
  const auto bits = FieldOf("b", arrow::binary(), {{"OMBREL:type_details", "BIT"}});
  // The first byte counts the padding bits. With 3 of them, 0x05 = 00000101 loses its three
  // leading bits and reads as "00101".
  const auto blob = Texts({std::string("\x03\x05", 2)}, arrow::binary());
  EXPECT_FALSE(Served(blob, SQL_C_BINARY, bits.get()));
  EXPECT_TRUE(Served(blob, SQL_C_WCHAR, bits.get()));
  CellReader reader{blob, bits};
  EXPECT_EQ(std::string(reader.Read(0, SQL_C_CHAR, 16).bytes.c_str()), "00101");

  // Both members are int32, so a single C type suits whichever member a row selects.
  const auto two_ints = arrow::dense_union({arrow::field("a", arrow::int32()), arrow::field("b", arrow::int32())}, {0, 1});
  const auto ints = DenseUnionOf(two_ints, {0}, {0}, {Fixed<std::int32_t>(arrow::int32(), {1}),
                                                      Fixed<std::int32_t>(arrow::int32(), {2})});
  EXPECT_TRUE(Served(ints, SQL_C_SLONG));
  // A plain int32 array is not served as characters, but a union of them is.
  EXPECT_TRUE(Served(ints, SQL_C_CHAR));
  EXPECT_FALSE(Served(ints, SQL_C_SBIGINT));
  const auto mixed = arrow::dense_union({arrow::field("a", arrow::int32()), arrow::field("s", arrow::utf8())}, {0, 1});
  const auto mixed_column = DenseUnionOf(mixed, {0}, {0}, {Fixed<std::int32_t>(arrow::int32(), {1}), Texts({"x"})});
  // The text member cannot be delivered as SQL_C_SLONG, which rules it out for the whole union
  // although the stored row is an int32.
  EXPECT_FALSE(Served(mixed_column, SQL_C_SLONG));
  EXPECT_TRUE(Served(mixed_column, SQL_C_WCHAR));
  // With no members there is none to refuse, so even an integer C type is granted.
  EXPECT_TRUE(Served(DenseUnionOf(arrow::dense_union({}, {}), {}, {}, {}), SQL_C_SLONG));
}

// The largest uint32 has its top bit set, so formatting it through a signed 32-bit value would
// print -1.
TEST(AccessorFactory, UnsignedIntegersAsText) {
  CellReader reader{Fixed<std::uint32_t>(arrow::uint32(), {4294967295u})};
  EXPECT_EQ(std::string(reader.Read(0, SQL_C_CHAR, 16).bytes.c_str()), "4294967295");
}

}  // namespace
}  // namespace arrow_ipc_test
