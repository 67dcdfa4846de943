// Streams written by an independent producer (the npm apache-arrow package,
// see generator/) must decode to exactly the values it wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

#include "arrow_test_util.h"

namespace ombrel_arrow_test {
namespace {

// Cells are keyed by column index and by a row number that runs through the whole stream, not by
// the row within a batch. The counts stay 0 when the expectation text has no line for them, so a
// stream with batches then fails the comparison.
struct ExpectedStream {
  std::vector<std::pair<std::string, std::string>> columns;  // name, type text
  std::map<std::pair<int, int64_t>, std::string> cells;
  int64_t rows = 0;
  int batches = 0;
};

// Each line is read on its own, and its first word picks how the rest is parsed. Lines that start
// with another word, and blank lines, are skipped without an error. A repeated cell line
// overwrites the earlier text for that position.
ExpectedStream LoadExpectations(const std::string& name) {
  std::istringstream in(LoadFixture(name + ".cells"));
  ExpectedStream expected;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "column") {
      // The index is read only to move past it. A column's position comes from the order of the
      // lines, so the column lines must be listed in schema order.
      int index;
      std::string column_name, type_text;
      words >> index >> column_name;
      // The rest of the line is taken whole because type text can contain spaces. From "column 0 a
      // list<item: int32>" this reads " list<item: int32>", and substr(1) drops the leading space.
      // The type text must be present, since substr(1) throws on an empty string.
      std::getline(words, type_text);
      expected.columns.emplace_back(column_name, type_text.substr(1));
    } else if (kind == "cell") {
      int column;
      int64_t row;
      std::string text;
      // The text is read as a single word, so a cell's expected text must not contain whitespace.
      words >> column >> row >> text;
      expected.cells[{column, row}] = text;
    } else if (kind == "rows") {
      words >> expected.rows;
    } else if (kind == "batches") {
      words >> expected.batches;
    }
  }
  return expected;
}

class FixtureTest : public ::testing::TestWithParam<std::string> {};

// Runs once for each name in the list below, pairing the name's .cells expectations with its
// .arrows stream. The comparison works both ways: each decoded cell must have an expectation, and
// the final count shows that no expectation was left unused.
TEST_P(FixtureTest, DecodesEveryValueAsWritten) {
  const std::string name = GetParam();
  const ExpectedStream expected = LoadExpectations(name);
  auto contents = ReadStream(LoadFixture(name + ".arrows"));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();

  const auto& schema = *contents->schema;
  // This has to stop the test on a mismatch, because the loop below indexes expected.columns by
  // schema position.
  ASSERT_EQ(schema.num_fields(), static_cast<int>(expected.columns.size()));
  for (int i = 0; i < schema.num_fields(); ++i) {
    EXPECT_EQ(schema.field(i)->name(), expected.columns[static_cast<size_t>(i)].first);
    EXPECT_EQ(schema.field(i)->type()->ToString(), expected.columns[static_cast<size_t>(i)].second)
        << "column " << schema.field(i)->name();
  }
  ASSERT_EQ(static_cast<int>(contents->batches.size()), expected.batches);

  // Turns a row within a batch into a row of the stream. If the first batch has 3 rows, row 0 of
  // the second is looked up as row 3.
  int64_t row_base = 0;
  size_t checked = 0;
  for (const auto& batch : contents->batches) {
    // Full validation checks the contents of buffers such as offsets, not just their sizes, so a
    // malformed batch ends the test before CellText reads values from it.
    ASSERT_TRUE(batch->ValidateFull().ok()) << batch->ValidateFull().ToString();
    for (int c = 0; c < batch->num_columns(); ++c) {
      const auto column = batch->column(c);
      for (int64_t r = 0; r < batch->num_rows(); ++r) {
        const auto it = expected.cells.find({c, row_base + r});
        // Must be an ASSERT, since the next statement dereferences the iterator.
        ASSERT_NE(it, expected.cells.end()) << "no expectation for column " << c << " row " << row_base + r;
        EXPECT_EQ(CellText(*column, r), it->second)
            << name << " column " << schema.field(c)->name() << " row " << row_base + r;
        ++checked;
      }
    }
    row_base += batch->num_rows();
  }
  EXPECT_EQ(row_base, expected.rows);
  // Each decoded cell has its own key and was found in the map, so equal counts mean that both
  // sides cover the same set of cells.
  EXPECT_EQ(checked, expected.cells.size());
}

// A new name here needs both a .cells and a .arrows fixture. The lz4 stream is not listed because
// its decoding is expected to fail, which has a test of its own below.
INSTANTIATE_TEST_SUITE_P(Producer, FixtureTest,
                         ::testing::Values("primitives", "nested", "dictionary", "metadata", "legacy_framing", "empty",
                                           "small", "schema_only", "zstd", "zstd_primitives", "zstd_nested",
                                           "all_null", "nested_dictionary"));

TEST(FixtureDetails, NullsFollowValidityAndNullType) {
  auto contents = ReadStream(LoadFixture("primitives.arrows"));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  const auto& batch = *contents->batches[0];
  const auto nulls = batch.GetColumnByName("n");
  EXPECT_EQ(nulls->null_count(), nulls->length());
  EXPECT_TRUE(nulls->IsNull(0));
  const auto i32 = batch.GetColumnByName("i32");
  EXPECT_EQ(i32->null_count(), 1);
  EXPECT_TRUE(i32->IsNull(2));
  EXPECT_TRUE(i32->IsValid(3));
}

// All-null columns arrive without a bitmap; their nulls are implied by the
// count, so every slice of them, and a struct's member read through one,
// must stay null rather than show the stored bytes behind them.
TEST(FixtureDetails, ImpliedNullsSurviveSlicing) {
  auto contents = ReadStream(LoadFixture("all_null.arrows"));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  const auto& batch = *contents->batches[0];
  for (const char* name : {"ints", "strs"}) {
    const auto column = batch.GetColumnByName(name);
    ASSERT_EQ(column->null_bitmap_data(), nullptr) << name << ": the fixture must carry no bitmap";
    // Both bounds are inclusive, so empty slices are covered too, even the one that starts at the
    // very end. A column of 5 rows gives 6+5+4+3+2+1 = 21 slices.
    for (int64_t offset = 0; offset <= column->length(); ++offset) {
      for (int64_t length = 0; offset + length <= column->length(); ++length) {
        const auto slice = column->Slice(offset, length);
        // There are no bits to count in the sliced range, so the slice's null count has to follow
        // from its length, which is 0 for an empty slice.
        EXPECT_EQ(slice->null_count(), length) << name << " slice " << offset << "+" << length;
        for (int64_t r = 0; r < length; ++r) {
          EXPECT_TRUE(slice->IsNull(r)) << name << " slice " << offset << "+" << length << " row " << r;
          EXPECT_EQ(CellText(*slice, r), "null");
        }
      }
    }
  }
  const auto& structs = static_cast<const arrow::StructArray&>(*batch.GetColumnByName("s"));
  for (int64_t offset = 0; offset < structs.length(); ++offset) {
    const auto sliced = std::static_pointer_cast<arrow::StructArray>(structs.Slice(offset));
    // The child is read through the sliced parent, and field() applies the parent's offset and
    // length to it. The result is therefore shorter than the stored child by the offset.
    const auto member = sliced->field(0);
    ASSERT_EQ(member->length(), structs.length() - offset);
    EXPECT_EQ(member->null_count(), member->length());
    for (int64_t r = 0; r < member->length(); ++r) {
      EXPECT_TRUE(member->IsNull(r)) << "offset " << offset << " row " << r;
      EXPECT_EQ(CellText(*member, r), "null");
      // The sibling member holds real values, so it exposes a wrong offset that an all-null member
      // would hide. Offset 2 with row 1 picks entry 3, which is 8. The list has five entries, so
      // the struct column may not have more than five rows.
      EXPECT_EQ(CellText(*sliced->field(1), r), std::to_string(std::vector<int>{11, 6, 7, 8, 9}[offset + r]));
    }
  }
}

TEST(FixtureDetails, NestedDictionariesTakeDeltas) {
  auto contents = ReadStream(LoadFixture("nested_dictionary.arrows"));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  // Both the inner words and the outer entries grow by a delta.
  EXPECT_EQ(contents->stats.num_dictionary_deltas, 2);
  const auto& second = static_cast<const arrow::DictionaryArray&>(*contents->batches[1]->column(0));
  // After the delta, the batch's array exposes the whole grown dictionary, not only the entries
  // that were added.
  EXPECT_EQ(second.dictionary()->length(), 3);
}

// The stored integers carry no decimal point; it is placed from the type's scale. With scale 2,
// 12345 prints as 123.45, and zero keeps both decimals.
TEST(FixtureDetails, DecimalTextUsesTheTypeScale) {
  auto contents = ReadStream(LoadFixture("primitives.arrows"));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  const auto& decimals = static_cast<const arrow::Decimal128Array&>(*contents->batches[0]->GetColumnByName("dec"));
  EXPECT_EQ(decimals.FormatValue(0), "123.45");
  EXPECT_EQ(decimals.FormatValue(1), "-123.45");
  EXPECT_EQ(decimals.FormatValue(3), "0.00");
  EXPECT_EQ(decimals.FormatValue(4), "99999999.99");
}

TEST(FixtureDetails, FieldAndSchemaMetadataArriveInOrder) {
  auto contents = ReadStream(LoadFixture("metadata.arrows"));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  const auto& schema = *contents->schema;
  ASSERT_TRUE(schema.HasMetadata());
  // ValueOr turns a missing key into an empty string, so it shows up as a failed comparison
  // instead of aborting the test.
  EXPECT_EQ(schema.metadata()->Get("origin").ValueOr(""), "fixture");
  const auto id = schema.field(0);
  ASSERT_TRUE(id->HasMetadata());
  // Unregistered extensions stay their storage type with the two keys.
  EXPECT_EQ(id->type()->id(), arrow::Type::FIXED_SIZE_BINARY);
  EXPECT_EQ(id->metadata()->Get("ARROW:extension:name").ValueOr(""), "arrow.uuid");
  EXPECT_EQ(id->metadata()->Get("OMBREL:type_details").ValueOr(""), "uuid");
  const auto amount = schema.field(1);
  EXPECT_FALSE(amount->nullable());
  // Comparing the whole key list checks the order and rules out extra keys, which lookups by name
  // could not show.
  EXPECT_EQ(amount->metadata()->keys(),
            (std::vector<std::string>{"OMBREL:type_details", "OMBREL:type_precision", "OMBREL:type_scale"}));
}

TEST(FixtureDetails, DictionaryDeltasExtendTheDictionary) {
  auto contents = ReadStream(LoadFixture("dictionary.arrows"));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  ASSERT_EQ(contents->batches.size(), 2u);
  const auto& second = static_cast<const arrow::DictionaryArray&>(*contents->batches[1]->column(0));
  EXPECT_EQ(second.dictionary()->length(), 4);
  // Both columns' dictionaries are sent again before the second batch: the
  // grown one as a delta.
  EXPECT_EQ(contents->stats.num_dictionary_batches, 4);
  // Only a lower bound, because the dictionary that did not grow may be sent again either as a
  // replacement or as a delta.
  EXPECT_GE(contents->stats.num_dictionary_deltas, 1);
  const auto& ordered = static_cast<const arrow::DictionaryType&>(*contents->schema->field(1)->type());
  EXPECT_TRUE(ordered.ordered());
  EXPECT_EQ(ordered.index_type()->id(), arrow::Type::INT8);
}

TEST(FixtureDetails, UnionTypeCodesMapToChildren) {
  auto contents = ReadStream(LoadFixture("nested.arrows"));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  const auto& dense = static_cast<const arrow::DenseUnionArray&>(*contents->batches[0]->GetColumnByName("dense"));
  // The codes stored for each row are 5 and 7, not child positions. Row 0 carries 5 and maps to
  // child 0, while row 1 carries 7 and maps to child 1.
  EXPECT_EQ(dense.union_type()->type_codes(), (std::vector<int8_t>{5, 7}));
  EXPECT_EQ(dense.child_id(0), 0);
  EXPECT_EQ(dense.child_id(1), 1);
  // A union row is null exactly when its member's value is.
  EXPECT_TRUE(dense.IsNull(2));
  EXPECT_TRUE(dense.IsValid(3));
  const auto& map_type = static_cast<const arrow::MapType&>(*contents->schema->GetFieldByName("map")->type());
  EXPECT_TRUE(map_type.keys_sorted());
}

TEST(FixtureDetails, Lz4BodiesAreRefusedWithAStatus) {
  auto contents = ReadStream(LoadFixture("lz4.arrows"));
  ASSERT_FALSE(contents.ok());
  // Only the lower-case codec name is fixed, so the rest of the message can change freely.
  EXPECT_THAT(contents.status().message(), ::testing::HasSubstr("lz4"));
}

// Decodes the same bytes through ReadStream and through a CopyingStream, then compares the batches
// column by column.
TEST(FixtureDetails, ZeroCopyAndCopyingStreamsAgree) {
  const std::string bytes = LoadFixture("zstd.arrows");
  auto stream = std::make_shared<CopyingStream>(bytes);
  auto reader = arrow::ipc::RecordBatchStreamReader::Open(stream);
  ASSERT_TRUE(reader.ok()) << reader.status().ToString();
  auto reference = ReadStream(bytes);
  ASSERT_TRUE(reference.ok());
  for (const auto& expected : reference->batches) {
    std::shared_ptr<arrow::RecordBatch> batch;
    ASSERT_TRUE((*reader)->ReadNext(&batch).ok());
    // ReadNext reports the end of a stream as success with a null batch, so this catches a reader
    // that stops before the reference does.
    ASSERT_NE(batch, nullptr);
    for (int c = 0; c < batch->num_columns(); ++c) EXPECT_TRUE(batch->column(c)->Equals(*expected->column(c)));
  }
  std::shared_ptr<arrow::RecordBatch> end;
  ASSERT_TRUE((*reader)->ReadNext(&end).ok());
  EXPECT_EQ(end, nullptr);
  // The reader must also have consumed the end marker, leaving no bytes behind the last batch.
  EXPECT_EQ(*stream->Tell(), static_cast<int64_t>(bytes.size()));
}

}  // namespace
}  // namespace ombrel_arrow_test
