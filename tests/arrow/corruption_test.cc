// A malformed stream must give an error Status, never a crash or a read
// outside a buffer. The tests run under AddressSanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

#include "arrow_test_util.h"
#include "ipc_writer_for_tests.h"

namespace ombrel_arrow_test {
namespace {

using ::testing::HasSubstr;

// Keeps the status alone, for tests that care how reading ends and not what was read.
arrow::Status ReadAll(const std::string& bytes) { return ReadStream(bytes).status(); }

// Adds the schema and the end marker around a batch, so that the batch is the one part a test
// varies.
std::string Stream(const arrow::Schema& schema, const std::string& batch) {
  return SchemaMessage(schema) + batch + EndOfStream();
}

// A utf8 column of length rows: validity omitted, then offsets and data.
std::string StringBatch(int64_t rows, const std::vector<int32_t>& offsets, const std::string& data,
                        int64_t offsets_length = -1) {
  // rows is not tied to the number of offsets, so a caller can declare a length that the offsets
  // do not support.
  const std::string offset_bytes = Bytes(offsets);
  std::string data_bytes = data;
  // Pads the body to a multiple of 8: 5 data bytes become (5 + 7) / 8 * 8 = 8. The declared length
  // below stays 5, so the padding does not count as data.
  data_bytes.resize((data.size() + 7) / 8 * 8, '\0');
  // A negative argument means the true size, for example 16 bytes for four offsets; another value
  // is declared as given, whatever the body holds.
  const int64_t declared_offsets = offsets_length >= 0 ? offsets_length : static_cast<int64_t>(offsets.size() * 4);
  // One node with no nulls, then three buffers: an empty validity buffer, the offsets at 0, and
  // the data right after the offsets.
  return RecordBatchMessage(rows, {{rows, 0}},
                            {{0, 0}, {0, declared_offsets},
                             {static_cast<int64_t>(offset_bytes.size()), static_cast<int64_t>(data.size())}},
                            offset_bytes + data_bytes);
}

// Built once and kept in a static, so the returned reference stays valid for the tests that use
// it.
const arrow::Schema& StringSchema() {
  static const arrow::Schema schema({arrow::field("s", arrow::utf8())});
  return schema;
}

// The baseline for the tests below: the same builder with sound numbers is read, so their refusals
// come from the number they change. Row 2 spans offsets 3 to 5 of "abcde", which is "de".
TEST(CorruptOffsets, WellFormedHandMadeStreamReads) {
  auto contents = ReadStream(Stream(StringSchema(), StringBatch(3, {0, 1, 3, 5}, "abcde")));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  const auto& strings = static_cast<const arrow::StringArray&>(*contents->batches.at(0)->column(0));
  EXPECT_EQ(strings.GetString(2), "de");
}

// Row 1 would run from 3 to 2, a length of -1, although each offset lies inside the data.
TEST(CorruptOffsets, DecreasingStringOffsetsAreRefused) {
  const auto status = ReadAll(Stream(StringSchema(), StringBatch(3, {0, 3, 2, 5}, "abcde")));
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
  EXPECT_THAT(status.message(), HasSubstr("non-monotonic"));
}

// Row 1 would run from 3 to 9, but the data buffer holds 5 bytes.
TEST(CorruptOffsets, StringOffsetPastTheDataIsRefused) {
  const auto status = ReadAll(Stream(StringSchema(), StringBatch(2, {0, 3, 9}, "abcde")));
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
  EXPECT_THAT(status.message(), HasSubstr("out of bounds"));
}

// Row 0 would start one byte before the data buffer.
TEST(CorruptOffsets, NegativeFirstStringOffsetIsRefused) {
  const auto status = ReadAll(Stream(StringSchema(), StringBatch(1, {-1, 2}, "ab")));
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
}

// The largest int32 as an end offset makes row 0 claim 2147483647 bytes of a 2-byte buffer.
TEST(CorruptOffsets, HugeLastOffsetIsRefused) {
  const auto status = ReadAll(Stream(StringSchema(), StringBatch(1, {0, 0x7fffffff}, "ab")));
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
}

// The last offset is 7 while the child has 3 values, so row 1 would read children 2 to 6.
TEST(CorruptOffsets, ListOffsetsPastTheChildAreRefused) {
  const arrow::Schema schema({arrow::field("l", arrow::list(arrow::int32()))});
  const std::string offsets = Bytes(std::vector<int32_t>{0, 2, 7});
  const std::string values = Bytes(std::vector<int32_t>{1, 2, 3});
  // Nodes are the list and then its child. Buffers are list validity, list offsets, child validity
  // and child values; the values start at offsets.size(), which includes padding after the 12
  // declared bytes.
  const auto batch = RecordBatchMessage(
      2, {{2, 0}, {3, 0}},
      {{0, 0}, {0, 12}, {0, 0}, {static_cast<int64_t>(offsets.size()), 12}}, offsets + values);
  const auto status = ReadAll(Stream(schema, batch));
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
  EXPECT_THAT(status.message(), HasSubstr("out of bounds"));
}

// Offsets 0, 3 and 1 all fit the 3-value child, so the order is the only thing wrong: row 1 would
// have length -2.
TEST(CorruptOffsets, DecreasingListOffsetsAreRefused) {
  const arrow::Schema schema({arrow::field("l", arrow::list(arrow::int32()))});
  const std::string offsets = Bytes(std::vector<int32_t>{0, 3, 1});
  const std::string values = Bytes(std::vector<int32_t>{1, 2, 3});
  const auto batch = RecordBatchMessage(
      2, {{2, 0}, {3, 0}},
      {{0, 0}, {0, 12}, {0, 0}, {static_cast<int64_t>(offsets.size()), 12}}, offsets + values);
  EXPECT_TRUE(ReadAll(Stream(schema, batch)).IsInvalid());
}

// Five rows need six offsets, or 24 bytes; the 12 declared bytes hold three.
TEST(CorruptLengths, OffsetsBufferTooShortForTheLength) {
  const auto status = ReadAll(Stream(StringSchema(), StringBatch(5, {0, 1, 2}, "ab", 12)));
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
  EXPECT_THAT(status.message(), HasSubstr("isn't large enough"));
}

// 100 int32 values need 400 bytes and the buffer has 8.
TEST(CorruptLengths, ValueBufferTooSmallForTheLength) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  const auto batch = RecordBatchMessage(100, {{100, 0}}, {{0, 0}, {0, 8}}, Bytes(std::vector<int32_t>{1, 2}));
  const auto status = ReadAll(Stream(schema, batch));
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
}

// 100 rows need a bitmap of 13 bytes and 1 is declared. The values buffer is a full 400 bytes, so
// the bitmap is the only short part.
TEST(CorruptLengths, ValidityBitmapTooSmallForTheLength) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  const std::string body = Bytes(std::vector<uint8_t>{0xff}) + Bytes(std::vector<int32_t>(100, 7));
  const auto batch = RecordBatchMessage(100, {{100, 3}}, {{0, 1}, {8, 400}}, body);
  EXPECT_TRUE(ReadAll(Stream(schema, batch)).IsInvalid());
}

// The buffer would span bytes 8 to 1008 of an 8-byte body. This is a fault in the message layout,
// and it is expected as an IOError, not as Invalid.
TEST(CorruptLengths, BufferBeyondTheBodyIsRefused) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  const auto batch = RecordBatchMessage(2, {{2, 0}}, {{0, 0}, {8, 1000}}, Bytes(std::vector<int32_t>{1, 2}));
  const auto status = ReadAll(Stream(schema, batch));
  EXPECT_TRUE(status.IsIOError()) << status.ToString();
  EXPECT_THAT(status.message(), HasSubstr("exceeds the message body"));
}

// Adding 8 to INT64_MAX - 4 overflows int64, so a check that first sums offset and length could
// let this buffer pass. The test accepts any error.
TEST(CorruptLengths, BufferOffsetNearInt64MaxDoesNotOverflow) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  const auto batch = RecordBatchMessage(2, {{2, 0}}, {{0, 0}, {INT64_MAX - 4, 8}}, Bytes(std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(ReadAll(Stream(schema, batch)).ok());
}

// Offset 0 plus length -8 is below the body size, so a check of the end position alone would not
// catch it.
TEST(CorruptLengths, NegativeBufferLengthIsRefused) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  const auto batch = RecordBatchMessage(2, {{2, 0}}, {{0, 0}, {0, -8}}, Bytes(std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(ReadAll(Stream(schema, batch)).ok());
}

// Only the column's node is negative; the batch still declares 2 rows and the buffer holds 2
// values.
TEST(CorruptLengths, NegativeNodeLengthIsRefused) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  const auto batch = RecordBatchMessage(2, {{-2, 0}}, {{0, 0}, {0, 8}}, Bytes(std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(ReadAll(Stream(schema, batch)).IsInvalid());
}

// Three nulls are declared in a column of two rows.
TEST(CorruptLengths, NullCountAboveTheLengthIsRefused) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  const auto batch = RecordBatchMessage(2, {{2, 3}}, {{0, 0}, {0, 8}}, Bytes(std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(ReadAll(Stream(schema, batch)).IsInvalid());
}

// One null is declared but the validity buffer is empty, so nothing says which row it is.
TEST(CorruptLengths, NullsWithoutABitmapAreRefused) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  const auto batch = RecordBatchMessage(2, {{2, 1}}, {{0, 0}, {0, 8}}, Bytes(std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(ReadAll(Stream(schema, batch)).IsInvalid());
}

// The column is sound by itself, with 2 rows and 8 bytes. It is refused because the batch declares
// 3 rows.
TEST(CorruptLengths, ColumnLengthDifferentFromTheBatchIsRefused) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  const auto batch = RecordBatchMessage(3, {{2, 0}}, {{0, 0}, {0, 8}}, Bytes(std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(ReadAll(Stream(schema, batch)).IsInvalid());
}

// The schema has two columns and the batch has a node for the first only, so the nodes run out at
// b.
TEST(CorruptLengths, TooFewNodesAreRefused) {
  const arrow::Schema schema({arrow::field("a", arrow::int32()), arrow::field("b", arrow::int32())});
  const auto batch = RecordBatchMessage(2, {{2, 0}}, {{0, 0}, {0, 8}}, Bytes(std::vector<int32_t>{1, 2}));
  const auto status = ReadAll(Stream(schema, batch));
  EXPECT_THAT(status.message(), HasSubstr("Ran out of field metadata"));
}

// An int32 column takes two buffers, validity and values; only the first is listed.
TEST(CorruptLengths, TooFewBuffersAreRefused) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  const auto batch = RecordBatchMessage(2, {{2, 0}}, {{0, 0}}, Bytes(std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(ReadAll(Stream(schema, batch)).ok());
}

// The child is sound for 2 rows, but a struct reads its children at its own row number, so rows 2
// and 3 would lie past the child's end.
TEST(CorruptLengths, StructChildShorterThanTheStructIsRefused) {
  const arrow::Schema schema({arrow::field("s", arrow::struct_({arrow::field("x", arrow::int32())}))});
  const auto batch =
      RecordBatchMessage(4, {{4, 0}, {2, 0}}, {{0, 0}, {0, 0}, {0, 8}}, Bytes(std::vector<int32_t>{1, 2}));
  const auto status = ReadAll(Stream(schema, batch));
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
  EXPECT_THAT(status.message(), HasSubstr("Struct child array #0"));
}

// Two lists of 3 need 6 child values and the child has 4.
TEST(CorruptLengths, FixedSizeListChildTooShortIsRefused) {
  const arrow::Schema schema({arrow::field("f", arrow::fixed_size_list(arrow::int32(), 3))});
  const auto batch =
      RecordBatchMessage(2, {{2, 0}, {4, 0}}, {{0, 0}, {0, 0}, {0, 16}}, Bytes(std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(ReadAll(Stream(schema, batch)).IsInvalid());
}

// A sparse union needs a child as long as itself; here it is 1 against 3. The union has no
// validity buffer, so the buffers are type codes, child validity and child values.
TEST(CorruptLengths, SparseUnionChildTooShortIsRefused) {
  const arrow::Schema schema({arrow::field("u", arrow::sparse_union({arrow::field("x", arrow::int32())}, {0}))});
  const std::string body = Bytes(std::vector<int8_t>{0, 0, 0}) + Bytes(std::vector<int32_t>{1});
  const auto batch = RecordBatchMessage(3, {{3, 0}, {1, 0}}, {{0, 3}, {0, 0}, {8, 4}}, body);
  EXPECT_TRUE(ReadAll(Stream(schema, batch)).IsInvalid());
}

// Three rows need 12 bytes of int32 offsets and 4 are declared. The codes are padded to 8 bytes,
// which puts the offsets at 8 and the child values at 16.
TEST(CorruptLengths, DenseUnionOffsetsBufferTooShortIsRefused) {
  const arrow::Schema schema({arrow::field("u", arrow::dense_union({arrow::field("x", arrow::int32())}, {0}))});
  const std::string body = Bytes(std::vector<int8_t>{0, 0, 0}) + Bytes(std::vector<int32_t>{0}) +
                           Bytes(std::vector<int32_t>{1});
  const auto batch = RecordBatchMessage(3, {{3, 0}, {1, 0}}, {{0, 3}, {8, 4}, {0, 0}, {16, 4}}, body);
  EXPECT_TRUE(ReadAll(Stream(schema, batch)).IsInvalid());
}

// After a sound schema comes the 0xffffffff marker and a metadata length of 1 << 30, or
// 1073741824, with 16 bytes behind it.
TEST(CorruptLengths, MetadataLengthBeyondTheStreamIsRefused) {
  std::string bytes = SchemaMessage(StringSchema());
  const int32_t huge = 1 << 30;
  std::string prefix("\xff\xff\xff\xff", 4);
  prefix.append(reinterpret_cast<const char*>(&huge), 4);
  const auto status = ReadAll(bytes + prefix + std::string(16, '\0'));
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
  EXPECT_THAT(status.message(), HasSubstr("metadata bytes"));
}

// Read as a little-endian int32, the four bytes after the marker are -16.
TEST(CorruptLengths, NegativeMetadataLengthIsRefused) {
  std::string bytes = SchemaMessage(StringSchema());
  const auto status = ReadAll(bytes + std::string("\xff\xff\xff\xff\xf0\xff\xff\xff", 8));
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
}

// Drops the last 4 bytes of the batch and adds no end marker, since bytes that follow would be
// taken for the rest of the body. Both inputs are tried: the slicing path and the copying path
// each have to notice the short body.
TEST(CorruptLengths, BodyLongerThanTheStreamIsRefused) {
  const std::string batch = StringBatch(3, {0, 1, 3, 5}, "abcde");
  const std::string cut = batch.substr(0, batch.size() - 4);
  for (const auto& status : {ReadAll(SchemaMessage(StringSchema()) + cut),
                             ReadStreamCopying(SchemaMessage(StringSchema()) + cut).status()}) {
    EXPECT_TRUE(status.IsIOError()) << status.ToString();
    EXPECT_THAT(status.message(), HasSubstr("message body"));
  }
}

// The length field says 16 and 16 bytes follow, so the framing holds and the error has to come
// from the metadata itself.
TEST(CorruptMetadata, GarbageFlatbuffersFailVerification) {
  std::string bytes("\xff\xff\xff\xff\x10\x00\x00\x00", 8);
  bytes += std::string("\x08\x00\x00\x00\xff\xff\x00\x00\x7f\x7f\x7f\x7f\x01\x02\x03\x04", 16);
  const auto status = ReadAll(bytes);
  EXPECT_FALSE(status.ok());
}

// The batch is the well-formed one used in the baseline test; its place at the start is what makes
// the stream unreadable.
TEST(CorruptMetadata, FirstMessageMustBeASchema) {
  const auto status = ReadAll(StringBatch(3, {0, 1, 3, 5}, "abcde") + EndOfStream());
  EXPECT_FALSE(status.ok());
  EXPECT_THAT(status.message(), HasSubstr("schema"));
}

// No bytes at all is an error, unlike a stream that stops after its schema, which ends cleanly.
TEST(CorruptMetadata, EmptyStreamHasNoSchema) {
  const auto status = ReadAll("");
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
}

// The index column itself is sound. No dictionary batch came before it, so index 0 has nothing to
// refer to.
TEST(CorruptMetadata, RecordBatchBeforeItsDictionaryIsRefused) {
  const arrow::Schema schema({arrow::field("d", arrow::dictionary(arrow::int32(), arrow::utf8()))});
  const auto batch = RecordBatchMessage(1, {{1, 0}}, {{0, 0}, {0, 4}}, Bytes(std::vector<int32_t>{0}));
  const auto status = ReadAll(Stream(schema, batch));
  EXPECT_FALSE(status.ok());
  EXPECT_THAT(status.message(), HasSubstr("dictionaries"));
}

// The second argument marks the batch as a delta, which extends a dictionary already received;
// none has been sent for id 0.
TEST(CorruptMetadata, DeltaWithoutABaseDictionaryIsRefused) {
  const arrow::Schema schema({arrow::field("d", arrow::dictionary(arrow::int32(), arrow::utf8()))});
  const std::string offsets = Bytes(std::vector<int32_t>{0, 1});
  // The dictionary's own content is sound: one string from offset 0 to 1, with the data at 8 after
  // the padded offsets.
  const auto dict = DictionaryBatchMessage(0, true, 1, {{1, 0}}, {{0, 0}, {0, 8}, {8, 1}}, offsets + Bytes(std::vector<char>{'a'}));
  const auto status = ReadAll(SchemaMessage(schema) + dict + EndOfStream());
  EXPECT_FALSE(status.ok());
}

// Wraps int32 in 80 lists. No batch is sent, so the schema alone has to trigger the limit.
TEST(CorruptMetadata, NestingDeeperThanTheLimitIsRefused) {
  std::shared_ptr<arrow::DataType> type = arrow::int32();
  for (int i = 0; i < 80; ++i) type = arrow::list(type);
  const arrow::Schema schema({arrow::field("deep", type)});
  const auto status = ReadAll(SchemaMessage(schema) + EndOfStream());
  EXPECT_TRUE(status.IsInvalid()) << status.ToString();
  EXPECT_THAT(status.message(), HasSubstr("recursion depth"));
}

TEST(CorruptCompression, WrongFrameIsAnError) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  // Buffer: declared 8 uncompressed bytes, then bytes that are no ZSTD frame.
  std::string framed = Bytes(std::vector<int64_t>{8}) + Bytes(std::vector<uint32_t>{0xdeadbeef, 0x01020304});
  // The final argument 1 selects ZSTD. The prefix of 8 matches two int32 values, so the frame
  // bytes are the only fault.
  const auto batch = RecordBatchMessage(2, {{2, 0}}, {{0, 0}, {0, static_cast<int64_t>(framed.size())}}, framed, 1);
  const auto status = ReadAll(Stream(schema, batch));
  EXPECT_TRUE(status.IsIOError()) << status.ToString();
}

// An int32 column of two values whose value buffer is ZSTD-compressed with
// the given length prefix.
std::string ZstdInt32Stream(int64_t prefix) {
  const std::string raw = Bytes(std::vector<int32_t>{7, 9});
  // Reserves the worst-case size that ZSTD needs, then cuts the string to the size it really
  // wrote.
  std::string frame(ZSTD_compressBound(raw.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), raw.data(), raw.size(), 1));
  // -2 is a request to this helper and is not written to the stream: the caller cannot know the
  // compressed size beforehand.
  if (prefix == -2) prefix = static_cast<int64_t>(frame.size());
  std::string framed = Bytes(std::vector<int64_t>{prefix}) + frame;
  // Measured before padding, so the declared buffer length is the 8-byte prefix plus the frame and
  // leaves the padding out.
  const int64_t length = static_cast<int64_t>(framed.size());
  framed.resize((framed.size() + 7) / 8 * 8, '\0');
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  return Stream(schema, RecordBatchMessage(2, {{2, 0}}, {{0, 0}, {0, length}}, framed, 1));
}

TEST(CorruptCompression, UncompressedLengthPrefixIsChecked) {
  // Two int32 values take 8 bytes, so this prefix agrees with the frame.
  auto good = ReadStream(ZstdInt32Stream(8));
  ASSERT_TRUE(good.ok()) << good.status().ToString();
  EXPECT_EQ(static_cast<const arrow::Int32Array&>(*good->batches[0]->column(0)).Value(1), 9);
  // The prefix one writer gives instead: the compressed length.
  EXPECT_TRUE(ReadStream(ZstdInt32Stream(-2)).ok());
  // Any other disagreement with the frame is corruption.
  EXPECT_TRUE(ReadAll(ZstdInt32Stream(5)).IsIOError());
  // Both directions are covered: 5 is below the real 8 bytes and 1000 is above them.
  EXPECT_TRUE(ReadAll(ZstdInt32Stream(1000)).IsIOError());
  // Negative, but not the -1 that marks a buffer stored without compression.
  EXPECT_FALSE(ReadAll(ZstdInt32Stream(-7)).ok());
}

// In a compressed batch a prefix of -1 means that the bytes after it are the values as they are,
// so they are read without ZSTD.
TEST(CorruptCompression, StoredUncompressedBuffersAreAccepted) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  std::string framed = Bytes(std::vector<int64_t>{-1}) + Bytes(std::vector<int32_t>{7, 9});
  const auto batch = RecordBatchMessage(2, {{2, 0}}, {{0, 0}, {0, static_cast<int64_t>(framed.size())}}, framed, 1);
  auto contents = ReadStream(Stream(schema, batch));
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  EXPECT_EQ(static_cast<const arrow::Int32Array&>(*contents->batches[0]->column(0)).Value(1), 9);
}

// Codec 0 is LZ4 frame. The buffer is stored with prefix -1 and would need no decompression, so
// the refusal is for the codec that the batch names.
TEST(CorruptCompression, Lz4CodecIsRefused) {
  const arrow::Schema schema({arrow::field("i", arrow::int32())});
  std::string framed = Bytes(std::vector<int64_t>{-1}) + Bytes(std::vector<int32_t>{7, 9});
  const auto batch = RecordBatchMessage(2, {{2, 0}}, {{0, 0}, {0, static_cast<int64_t>(framed.size())}}, framed, 0);
  EXPECT_TRUE(ReadAll(Stream(schema, batch)).IsNotImplemented());
}

TEST(CellChecksLeftToCallers, BadUnionCodesAndDictionaryIndicesStayBoundsSafe) {
  // Type codes without a member and dictionary indices past the dictionary
  // pass structural validation (the cell readers report them), but the
  // reader's own accessors never read outside a buffer.
  const arrow::Schema schema({arrow::field("u", arrow::sparse_union({arrow::field("x", arrow::int32())}, {3})),
                              arrow::field("d", arrow::dictionary(arrow::int8(), arrow::utf8()))});
  // A dictionary with the single value "a", so index 0 is the only one that refers to an entry.
  const std::string dict_offsets = Bytes(std::vector<int32_t>{0, 1});
  const auto dict = DictionaryBatchMessage(0, false, 1, {{1, 0}}, {{0, 0}, {0, 8}, {8, 1}},
                                           dict_offsets + Bytes(std::vector<char>{'a'}));
  // The union declares code 3 alone, so 100 and -5 name no member.
  const std::string codes = Bytes(std::vector<int8_t>{3, 100, -5});
  const std::string values = Bytes(std::vector<int32_t>{1, 2, 3});
  const std::string indices = Bytes(std::vector<int8_t>{0, 9, -1});
  // Nodes are the union, its child and the dictionary column. In the body the codes start at 0,
  // the child values at 8 and the indices at 24, each padded to 8 bytes.
  const auto batch = RecordBatchMessage(3, {{3, 0}, {3, 0}, {3, 0}},
                                        {{0, 3}, {0, 0}, {8, 12}, {0, 0}, {24, 3}}, codes + values + indices);
  auto contents = ReadStream(SchemaMessage(schema) + dict + batch + EndOfStream());
  ASSERT_TRUE(contents.ok()) << contents.status().ToString();
  const auto& u = static_cast<const arrow::UnionArray&>(*contents->batches[0]->column(0));
  // Code 3 maps to child position 0; an unknown code gives -1, which callers must test before
  // using it as a position.
  EXPECT_EQ(u.child_id(0), 0);
  EXPECT_EQ(u.child_id(1), -1);
  EXPECT_EQ(u.child_id(2), -1);
  EXPECT_FALSE(u.IsValid(1));
  // The union has one child, so position 5 gives a null pointer.
  EXPECT_EQ(u.field(5), nullptr);
  EXPECT_FALSE(u.GetScalar(1).ok());
  const auto& d = static_cast<const arrow::DictionaryArray&>(*contents->batches[0]->column(1));
  // The stored index comes back unchanged, even though the dictionary has one entry; the range
  // check is the caller's.
  EXPECT_EQ(d.GetValueIndex(1), 9);
  EXPECT_EQ(d.GetValueIndex(2), -1);
}

TEST(SchemaOnlyTypes, RunEndEncodedColumnsAreNamedButNotDecoded) {
  const arrow::Schema schema({arrow::field("r", arrow::run_end_encoded(arrow::int32(), arrow::utf8()))});
  // Opens the reader directly because the schema has to be available before a batch is asked for.
  auto reader = arrow::ipc::RecordBatchStreamReader::Open(
      std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(SchemaMessage(schema) + EndOfStream())));
  ASSERT_TRUE(reader.ok()) << reader.status().ToString();
  const auto& type = *(*reader)->schema()->field(0)->type();
  EXPECT_EQ(type.id(), arrow::Type::RUN_END_ENCODED);
  EXPECT_EQ(type.ToString(), "run_end_encoded<run_ends: int32, values: string>");
  // Three nodes for one row: the column, its run ends and its values. The expected status is
  // NotImplemented, which sets an unsupported type apart from a corrupt stream.
  const auto batch = RecordBatchMessage(1, {{1, 0}, {1, 0}, {1, 0}}, {{0, 0}, {0, 4}, {0, 0}, {0, 8}, {0, 0}},
                                        Bytes(std::vector<int32_t>{1, 0}));
  EXPECT_TRUE(ReadAll(SchemaMessage(schema) + batch + EndOfStream()).IsNotImplemented());
}

// The boundaries between the messages of a stream, as stream positions.
std::set<int64_t> MessageBoundaries(const std::string& bytes) {
  arrow::io::BufferReader input(arrow::Buffer::FromString(bytes));
  auto reader = arrow::ipc::MessageReader::Open(&input);
  // Position 0 counts as a boundary, as the start of the first message.
  std::set<int64_t> boundaries = {0};
  while (true) {
    auto message = reader->ReadNextMessage();
    // Ends on an error or on a null message, so the position after the end-of-stream marker is not
    // added.
    if (!message.ok() || !*message) break;
    // The reader has just consumed one whole message, so the input stands where the next one
    // begins.
    boundaries.insert(*input.Tell());
  }
  return boundaries;
}

// The parameter is the name of a fixture file, which the test loads for itself.
class CutStreamTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CutStreamTest, EveryPrefixEndsInAnErrorOrACleanEndAtABoundary) {
  const std::string bytes = LoadFixture(GetParam());
  const auto boundaries = MessageBoundaries(bytes);
  // The start and the end of the schema make two boundaries; a third shows that the fixture has at
  // least one more message to cut into.
  ASSERT_GT(boundaries.size(), 2u);
  // Tries each length below the full stream, so cuts fall inside prefixes, metadata, bodies and
  // the end marker alike.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::string prefix = bytes.substr(0, cut);
    auto input = std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(prefix));
    auto reader = arrow::ipc::RecordBatchStreamReader::Open(input);
    // A cut before the schema is complete fails on opening, which is an accepted result.
    if (!reader.ok()) continue;
    arrow::Status status;
    while (true) {
      std::shared_ptr<arrow::RecordBatch> batch;
      status = (*reader)->ReadNext(&batch);
      if (!status.ok() || !batch) break;
    }
    if (status.ok()) {
      // A clean end without the end-of-stream marker: the cut fell between
      // two messages and the message reader moved nothing.
      EXPECT_TRUE(boundaries.count(static_cast<int64_t>(cut)) == 1) << "clean end inside a message at " << cut;
      // The input must stand exactly at the cut, with no bytes left unread behind the clean end.
      EXPECT_EQ(*input->Tell(), static_cast<int64_t>(cut));
    }
  }
}

// The test runs once for each of these files, so a failure names its fixture.
INSTANTIATE_TEST_SUITE_P(Fixtures, CutStreamTest,
                         ::testing::Values("small.arrows", "dictionary.arrows", "zstd_nested.arrows"));

// A message reader meets the end of a stream in two ways, and both give a null message with an OK
// status. They differ in where the input is left.
TEST(MessageReaderEnd, StopsWithoutMovingAtABoundaryAndMovesOverTheMarker) {
  const std::string schema_message = SchemaMessage(StringSchema());
  arrow::io::BufferReader cut(arrow::Buffer::FromString(schema_message));
  auto reader = arrow::ipc::MessageReader::Open(&cut);
  ASSERT_TRUE(reader->ReadNextMessage().ok());
  // The schema message has been read, so this is its size and also the end of the input.
  const int64_t before = *cut.Tell();
  auto none = reader->ReadNextMessage();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(*cut.Tell(), before);

  arrow::io::BufferReader marked(arrow::Buffer::FromString(schema_message + EndOfStream()));
  auto marked_reader = arrow::ipc::MessageReader::Open(&marked);
  ASSERT_TRUE(marked_reader->ReadNextMessage().ok());
  auto end = marked_reader->ReadNextMessage();
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, nullptr);
  // The second stream starts with the same schema message, so before applies to it as well. The
  // marker adds 8 bytes: 0xffffffff and a zero length.
  EXPECT_EQ(*marked.Tell(), before + 8);
}

TEST(FuzzRegressions, EveryFoundInputEndsCleanly) {
  // Inputs the fuzz target once crashed on: each must now read or fail.
  const char* root = std::getenv("OMBREL_SOURCE_DIR");
  const std::filesystem::path dir = std::filesystem::path(root ? root : ".") / "tests/fuzz/regressions";
  // Stops here if the directory is not found, before the iterator would throw.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto contents = ReadStream(bytes.str());
    if (contents.ok()) {
      for (const auto& batch : contents->batches) {
        for (int c = 0; c < batch->num_columns(); ++c) {
          // Reading a batch checks its structure, not each cell, so the cells are visited too.
          // Their results are dropped: an error is as good as a value, as long as nothing crashes.
          for (int64_t r = 0; r < batch->num_rows(); ++r) (void)batch->column(c)->GetScalar(r);
        }
      }
    }
    ++inputs;
  }
  // An empty directory would otherwise pass without testing anything.
  EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace ombrel_arrow_test
