// Dictionary and union cells: resolution, checks, expansion and the union
// accessor.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "arrow_ipc_test_util.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor_factory.h"
#include "result_set_fetcher/arrow_ipc/accessors/dictionary_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/text_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"
#include "sql_exception.h"

namespace arrow_ipc_test {
namespace {

namespace acc = ombrel::arrow_ipc::accessors;

// Five rows with a NULL at position 2, so an in-range index can still lead to a NULL value; 4 is
// the last usable index and 5 the first one out of range.
std::shared_ptr<arrow::Array> FiveWords() { return Texts({"a", "b", std::nullopt, "d", "e"}); }

TEST(DictionaryCells, ResolveIndexesAndCheckTheirRange) {
  // Rows 0 to 5 cover an ordinary value, an index to the NULL word, a NULL index, a negative
  // index, the last usable index, and an index equal to the length.
  const auto dictionary = DictionaryOf(
      Fixed<std::int8_t>(arrow::int8(), {0, 2, std::nullopt, -1, 4, 5}), FiveWords());
  EXPECT_EQ(acc::ResolveValueCell(*dictionary, 0, nullptr).value_row, 0);
  // A valid index to a NULL value, and a NULL index (never range-checked).
  EXPECT_FALSE(acc::ResolveValueCell(*dictionary, 1, nullptr).value_row);
  // A NULL index leaves value_row empty but still reports the dictionary's values as value_array,
  // so a caller can learn the value type of a NULL cell.
  const acc::ResolvedValueCell null_index = acc::ResolveValueCell(*dictionary, 2, nullptr);
  EXPECT_FALSE(null_index.value_row);
  EXPECT_EQ(null_index.value_array, static_cast<const arrow::DictionaryArray&>(*dictionary).dictionary().get());
  // The message names both the index and the cell's row. Here they differ (-1 and 3), which shows
  // that the two are not swapped.
  EXPECT_EQ(MessageOf([&] { acc::ResolveValueCell(*dictionary, 3, nullptr); }),
            "HY000 Dictionary index -1 at row 3 is outside the dictionary of length 5.");
  EXPECT_EQ(MessageOf([&] { acc::ResolveValueCell(*dictionary, 5, nullptr); }),
            "HY000 Dictionary index 5 at row 5 is outside the dictionary of length 5.");

  // The largest unsigned 64-bit index does not fit a signed one. The expected message shows the
  // largest signed value, 9223372036854775807, so the index is capped and does not wrap round to
  // -1, and it still fails the range check.
  const auto huge = DictionaryOf(Fixed<std::uint64_t>(arrow::uint64(), {std::numeric_limits<std::uint64_t>::max()}),
                                 FiveWords());
  EXPECT_EQ(MessageOf([&] { acc::ResolveValueCell(*huge, 0, nullptr); }),
            "HY000 Dictionary index 9223372036854775807 at row 0 is outside the dictionary of length 5.");
  // A plain string column is refused with an exception, so a caller that skips the type check gets
  // a message and not a bad cast.
  EXPECT_EQ(MessageOf([&] { acc::CheckedDictionaryArray(*FiveWords()); }),
            "HY000 Arrow column of type string is not dictionary-encoded.");
  EXPECT_EQ(MessageOf([&] { acc::DictionaryValueType(*arrow::dictionary(arrow::int8(), nullptr)); }),
            "HY000 Dictionary type has no value type.");
}

// Both sources of NULL, a NULL index at row 1 and an index to the NULL word at row 4, must come
// out as NULL rows. The indexes 4, NULL, 1, 0, 2 expand to e, NULL, b, a, NULL.
TEST(DictionaryCells, ExpansionKeepsRowsAndNulls) {
  const auto dictionary =
      DictionaryOf(Fixed<std::int16_t>(arrow::int16(), {4, std::nullopt, 1, 0, 2}), FiveWords());
  const auto plain = acc::DecodeDictionaryColumn(*dictionary, arrow::default_memory_pool());
  // These two must stop the test when they fail: the cast below is valid only for a string array,
  // and the reads after it go up to row 4.
  ASSERT_EQ(plain->type_id(), arrow::Type::STRING);
  ASSERT_EQ(plain->length(), 5);
  const auto& strings = static_cast<const arrow::StringArray&>(*plain);
  EXPECT_EQ(strings.GetString(0), "e");
  EXPECT_TRUE(strings.IsNull(1));
  EXPECT_EQ(strings.GetString(2), "b");
  EXPECT_TRUE(strings.IsNull(4));

  // Row 0 is fine and row 1 is not; one bad index fails the whole column, with the same message as
  // a single-cell read.
  const auto bad = DictionaryOf(Fixed<std::int32_t>(arrow::int32(), {0, 9}), FiveWords());
  EXPECT_EQ(MessageOf([&] { acc::DecodeDictionaryColumn(*bad, arrow::default_memory_pool()); }),
            "HY000 Dictionary index 9 at row 1 is outside the dictionary of length 5.");
}

// The type codes 0 and 1 equal the members' positions here. The nested test uses codes that differ
// from them.
std::shared_ptr<arrow::DataType> IntOrString() {
  return arrow::dense_union({arrow::field("i", arrow::int32()), arrow::field("s", arrow::utf8())}, {0, 1});
}

TEST(UnionCells, ChecksTypeCodesAndMemberRows) {
  const auto ints = Fixed<std::int32_t>(arrow::int32(), {1, std::nullopt});
  const auto strings = Texts({"x"});
  // DenseUnionOf takes the type codes, then the offsets, then the members. Neither 7 nor -3 is
  // declared by the type, and the negative code must be refused without being used as a position.
  const auto bad_code = DenseUnionOf(IntOrString(), {7, -3}, {0, 0}, {ints, strings});
  EXPECT_EQ(MessageOf([&] { acc::ResolveValueCell(*bad_code, 0, nullptr); }),
            "HY000 Arrow union column of type dense_union<i: int32=0, s: string=1> has no member with type id 7 at "
            "row 0.");
  EXPECT_THAT(MessageOf([&] { acc::ResolveValueCell(*bad_code, 1, nullptr); }),
              testing::EndsWith(" has no member with type id -3 at row 1."));
  // Code 1 selects the string member, which has one row, so offset 1 is just past its end. The int
  // member has two rows, so a check against the wrong member would let this pass.
  const auto bad_offset = DenseUnionOf(IntOrString(), {1}, {1}, {ints, strings});
  EXPECT_THAT(MessageOf([&] { acc::ResolveValueCell(*bad_offset, 0, nullptr); }),
              testing::EndsWith(" selects member row 1 outside its member of length 1 at row 0."));

  const auto sparse_type =
      arrow::sparse_union({arrow::field("i", arrow::int32()), arrow::field("s", arrow::utf8())}, {0, 1});
  // In a sparse union each member is as long as the union and has no offsets, so the union's row
  // is also the member's row. The codes 1, 0, 1 pick p, 5 and r; the other values are fillers that
  // must not appear.
  const auto sparse = SparseUnionOf(sparse_type, {1, 0, 1}, {Fixed<std::int32_t>(arrow::int32(), {0, 5, 0}),
                                                             Texts({"p", "", "r"})});
  const acc::ResolvedValueCell cell = acc::ResolveValueCell(*sparse, 2, nullptr);
  EXPECT_EQ(cell.value_row, 2);
  EXPECT_TRUE(cell.through_union);
  // The field comes from the selected member, not from the union column, so the member's own name
  // and metadata apply to the value.
  EXPECT_EQ(cell.value_field->name(), "s");
  EXPECT_EQ(acc::RenderCellAsText(*sparse, 2), "r");
  // Row 0 of the slice is row 1 of the column, where code 0 selects 5. Ignoring the slice offset
  // would give p instead.
  EXPECT_EQ(acc::RenderCellAsText(*sparse->Slice(1, 2), 0), "5");
}

TEST(UnionCells, NestedUnionsAndDictionaryMembers) {
  // Codes 4 and 2 each belong to a member at position 0, so a code used directly as a position
  // would miss the member.
  const auto inner_type = arrow::dense_union({arrow::field("deep", arrow::int64())}, {4});
  const auto inner = DenseUnionOf(inner_type, {4}, {0}, {Fixed<std::int64_t>(arrow::int64(), {99})});
  const auto outer_type = arrow::dense_union({arrow::field("u", inner_type)}, {2});
  const auto outer = DenseUnionOf(outer_type, {2}, {0}, {inner});
  const acc::ResolvedValueCell cell = acc::ResolveValueCell(*outer, 0, nullptr);
  // Two entries are held for the two union levels crossed, so the arrays on the way to the value
  // stay valid while the cell is in use.
  EXPECT_EQ(cell.keep_alive.size(), 2u);
  EXPECT_EQ(cell.value_field->name(), "deep");
  EXPECT_EQ(acc::RenderCellAsText(*outer, 0), "99");

  // Arrays without dictionary members come back as they are.
  EXPECT_EQ(acc::DecodeUnionDictionaryMembers(outer, arrow::default_memory_pool()).get(), outer.get());
  const auto words = FiveWords();
  EXPECT_EQ(acc::DecodeUnionDictionaryMembers(words, arrow::default_memory_pool()).get(), words.get());

  // Row 0 has index 3, the word d. Row 1 selects the int member, so index 0 there must have no
  // effect.
  const auto member = DictionaryOf(Fixed<std::int8_t>(arrow::int8(), {3, 0}), FiveWords());
  const auto type = arrow::sparse_union({arrow::field("w", member->type()), arrow::field("n", arrow::int32())}, {5, 6});
  const auto with_dictionary =
      SparseUnionOf(type, {5, 6}, {member, Fixed<std::int32_t>(arrow::int32(), {0, 12})});
  // Decoding a slice keeps its offset of 1 and does not start again from zero.
  EXPECT_EQ(acc::DecodeUnionDictionaryMembers(with_dictionary->Slice(1), arrow::default_memory_pool())->offset(), 1);
  const auto decoded = acc::DecodeUnionDictionaryMembers(with_dictionary, arrow::default_memory_pool());
  // A dictionary member forces a new array, unlike the two pass-through cases above.
  ASSERT_NE(decoded.get(), with_dictionary.get());
  // Just the member's type changes, from dictionary to string; names, order and type codes 5 and 6
  // stay, so the existing row codes still select the right members.
  EXPECT_EQ(decoded->type()->ToString(), "sparse_union<w: string=5, n: int32=6>");
  EXPECT_EQ(acc::RenderCellAsText(*decoded, 0), "d");
  EXPECT_EQ(acc::RenderCellAsText(*decoded, 1), "12");
}

TEST(UnionAccessor, DeliversEachRowThroughItsMember) {
  const auto type = arrow::dense_union({arrow::field("a", arrow::int32()), arrow::field("b", arrow::int32())}, {0, 1});
  // Row 0 is member a at offset 0 (10), row 1 is member b at offset 0 (NULL), and row 2 is member
  // a at offset 1 (30).
  const auto column = DenseUnionOf(type, {0, 1, 0}, {0, 0, 1},
                                   {Fixed<std::int32_t>(arrow::int32(), {10, 30}),
                                    Fixed<std::int32_t>(arrow::int32(), {std::nullopt})});
  const RunResult run = ReadRun(*column, nullptr, SQL_C_SLONG, 4, 0, 3);
  EXPECT_EQ(run.written, 3);
  EXPECT_EQ(run.indicators, (std::vector<SQLLEN>{4, SQL_NULL_DATA, 4}));
  std::int32_t values[3];
  // The middle slot belongs to the NULL row, where the indicator carries the answer, so its value
  // is not compared.
  std::memcpy(values, run.data.data(), sizeof(values));
  EXPECT_EQ(values[0], 10);
  EXPECT_EQ(values[2], 30);
  // Starting at row 3 of a three-row column writes nothing and is not an error.
  EXPECT_EQ(ReadRun(*column, nullptr, SQL_C_SLONG, 4, 3, 3).written, 0);
  // A member without an accessor for the C type leaves the union without one.
  EXPECT_EQ(acc::CreateAccessor(*DenseUnionOf(IntOrString(), {0}, {0}, {Fixed<std::int32_t>(arrow::int32(), {1}),
                                                                         Texts({"x"})}),
                                SQL_C_SLONG, acc::DefaultCellRenderOptions(), nullptr),
            nullptr);
}

}  // namespace
}  // namespace arrow_ipc_test
