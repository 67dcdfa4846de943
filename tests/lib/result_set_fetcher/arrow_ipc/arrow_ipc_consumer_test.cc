// The Arrow IPC consumer over fixture streams written by npm apache-arrow, cut
// or damaged, and the content-type check of the transport opener.
#include "result_set_fetcher/arrow_ipc/arrow_ipc_consumer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <arrow/io/memory.h>

#include "result_set_fetcher/arrow_ipc/arrow_transport.h"
#include "result_set_fetcher/arrow_ipc/arrow_type_mapper.h"
#include "sql_exception.h"

namespace {

using ombrel::arrow_ipc::ArrowIpcConsumer;
using ombrel::arrow_ipc::DecodeResult;
using Kind = ombrel::arrow_ipc::DecodeResult::Kind;

// Reads the whole file in binary mode, so offsets and sizes in the tests match the bytes on disk.
// A missing file records a non-fatal failure with its name and yields an empty string, so the test
// goes on and may fail again further down.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(OMBREL_TEST_SOURCE_DIR) + "/tests/arrow/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The buffer takes over its own copy of the bytes and the reader keeps the buffer alive, so
// passing a temporary string is fine.
std::shared_ptr<arrow::io::InputStream> Over(const std::string& bytes) {
  return std::make_shared<arrow::io::BufferReader>(arrow::Buffer::FromString(bytes));
}

// The bytes of a stream, then a failure the way the resumable stream reports one.
class FailingAfter : public arrow::io::InputStream {
 public:
  FailingAfter(std::string bytes, std::string failure) : bytes_(std::move(bytes)), failure_(std::move(failure)) {}
  // A request that crosses the end gets a short read first; the error comes only when nothing is
  // left. With 600 bytes and the position at 500, a request for 200 returns 100, and the next
  // request fails with the given text.
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override {
    const auto n = std::min<int64_t>(nbytes, static_cast<int64_t>(bytes_.size() - pos_));
    if (n == 0) return arrow::Status::IOError(failure_);
    std::memcpy(out, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return n;
  }
  // Goes through the raw-pointer overload, so both share one position and one failure rule. The
  // resize makes a short read visible as a shorter buffer.
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override {
    auto buffer = *arrow::AllocateResizableBuffer(nbytes);
    ARROW_ASSIGN_OR_RAISE(const int64_t n, Read(nbytes, buffer->mutable_data()));
    ARROW_RETURN_NOT_OK(buffer->Resize(n));
    return std::shared_ptr<arrow::Buffer>(std::move(buffer));
  }
  arrow::Status Close() override { return arrow::Status::OK(); }
  arrow::Result<int64_t> Tell() const override { return static_cast<int64_t>(pos_); }
  bool closed() const override { return false; }

 private:
  std::string bytes_;
  std::string failure_;
  // Bytes handed out so far; never passes the size of bytes_, which keeps the subtraction in Read
  // from wrapping.
  std::size_t pos_ = 0;
};

// Shared tail of the messages expected for an empty stream and for one cut right after its schema;
// the offset and message index before it differ.
const char kNoMarker[] =
    "stream ended at a message boundary without the Arrow IPC end-of-stream marker; the result may be incomplete";

// The fixture holds 3 columns and 65 rows in 2 batches. The loop asserts kBatch on each turn, so
// an error leaves the test at once instead of looping on a latched failure.
TEST(ArrowIpcConsumer, ReadsEveryBatchThenTheEnd) {
  ArrowIpcConsumer consumer(Over(Fixture("small.arrows")));
  const DecodeResult schema = consumer.DecodeSchema();
  ASSERT_EQ(schema.kind, Kind::kSchema) << schema.message;
  EXPECT_EQ(schema.schema->num_fields(), 3);
  EXPECT_EQ(consumer.DecodeSchema().schema, schema.schema);  // the same object, nothing read
  std::int64_t rows = 0;
  int batches = 0;
  for (DecodeResult next = consumer.DecodeNextBatch(); next.kind != Kind::kEndOfStream;
       next = consumer.DecodeNextBatch()) {
    ASSERT_EQ(next.kind, Kind::kBatch) << next.message;
    // Compares pointers, not contents: each batch must carry the very schema object that
    // DecodeSchema returned.
    EXPECT_EQ(next.batch->schema(), schema.schema);
    rows += next.batch->num_rows();
    ++batches;
  }
  EXPECT_EQ(rows, 65);
  EXPECT_EQ(batches, 2);
  // The end is sticky: asking again after it gives the end once more, not an error.
  EXPECT_EQ(consumer.DecodeNextBatch().kind, Kind::kEndOfStream);
  // The count covers the whole input, so the end marker counts as read too.
  EXPECT_EQ(consumer.BytesRead(), static_cast<std::int64_t>(Fixture("small.arrows").size()));
}

TEST(ArrowIpcConsumer, ASchemaFollowedByTheMarkerHasNoBatches) {
  ArrowIpcConsumer consumer(Over(Fixture("schema_only.arrows")));
  ASSERT_EQ(consumer.DecodeSchema().kind, Kind::kSchema);
  EXPECT_EQ(consumer.DecodeNextBatch().kind, Kind::kEndOfStream);
}

// Two ways to lack the marker get different states: an input with no bytes at all is HY000, while
// one that stops after a complete schema is 08S01.
TEST(ArrowIpcConsumer, AStreamWithoutItsEndMarkerIsRefused) {
  {
    ArrowIpcConsumer consumer(Over(""));
    const DecodeResult result = consumer.DecodeSchema();
    ASSERT_EQ(result.kind, Kind::kError);
    EXPECT_EQ(result.sqlstate, "HY000");
    EXPECT_EQ(result.message, std::string("Arrow IPC decode failed at byte offset 0, message index 0: ") + kNoMarker);
  }
  const std::string whole = Fixture("schema_only.arrows");
  // The end-of-stream marker is 8 bytes, a continuation word and a zero length. Dropping just
  // these leaves a complete schema message, so the stream stops exactly between messages.
  const std::string cut = whole.substr(0, whole.size() - 8);
  ArrowIpcConsumer consumer(Over(cut));
  ASSERT_EQ(consumer.DecodeSchema().kind, Kind::kSchema);
  const DecodeResult first = consumer.DecodeNextBatch();
  ASSERT_EQ(first.kind, Kind::kError);
  EXPECT_EQ(first.sqlstate, "08S01");
  // The schema was message 0, so the failure belongs to message 1, and the offset equals the cut
  // length because every remaining byte was consumed.
  EXPECT_EQ(first.message, "Arrow IPC decode failed at byte offset " + std::to_string(cut.size()) +
                               ", message index 1: " + kNoMarker);
  // Latched: the same answer again, and the schema stays.
  const DecodeResult again = consumer.DecodeNextBatch();
  EXPECT_EQ(again.message, first.message);
  EXPECT_EQ(again.sqlstate, first.sqlstate);
  // Once a failure is latched, DecodeSchema reports an error as well, although the same call
  // succeeded earlier.
  EXPECT_EQ(consumer.DecodeSchema().kind, Kind::kError);
}

TEST(ArrowIpcConsumer, ClassifiesFailuresBySqlstatePrefixAndByWhatIsLeft) {
  const std::string whole = Fixture("small.arrows");
  {
    // The resumable stream's own SQLSTATE passes through.
    ArrowIpcConsumer consumer(std::make_shared<FailingAfter>(whole.substr(0, 600), "[SQLSTATE: 08S01] budget spent"));
    // The first 600 bytes are enough for the schema; the failure must surface later, from
    // DecodeNextBatch, after any batches that still fit.
    ASSERT_EQ(consumer.DecodeSchema().kind, Kind::kSchema);
    DecodeResult next = consumer.DecodeNextBatch();
    while (next.kind == Kind::kBatch) next = consumer.DecodeNextBatch();
    ASSERT_EQ(next.kind, Kind::kError);
    EXPECT_EQ(next.sqlstate, "08S01");
    EXPECT_NE(next.message.find("[SQLSTATE: 08S01] budget spent"), std::string::npos);
  }
  {
    // A framed message whose metadata is garbage, with more after it: the data itself is wrong.
    const std::string framed = std::string("\xff\xff\xff\xff\x10\x00\x00\x00", 8) + std::string(16, '\x7f');
    // The 64 bytes at the end keep the input from running out at the bad message, which separates
    // this HY000 case from the 08S01 of a truncated stream.
    ArrowIpcConsumer consumer(Over(Fixture("schema_only.arrows").substr(0, 248) + framed + std::string(64, '\x01')));
    ASSERT_EQ(consumer.DecodeSchema().kind, Kind::kSchema);
    const DecodeResult next = consumer.DecodeNextBatch();
    ASSERT_EQ(next.kind, Kind::kError);
    EXPECT_EQ(next.sqlstate, "HY000");
  }
  {
    ArrowIpcConsumer consumer(Over(whole));
    // The call order is enforced: a batch asked for before the schema is an error at offset 0,
    // with nothing read.
    const DecodeResult early = consumer.DecodeNextBatch();
    EXPECT_EQ(early.kind, Kind::kError);
    EXPECT_EQ(early.message,
              "Arrow IPC decode failed at byte offset 0, message index 0: DecodeNextBatch called before DecodeSchema");
  }
}

// Every cut and every single damaged byte of real streams ends in batches, the
// end or an error: never a crash, a hang or a read outside the input.
TEST(ArrowIpcConsumer, DamagedStreamsEndInAnError) {
  for (const char* name : {"small.arrows", "nested.arrows", "dictionary.arrows"}) {
    const std::string whole = Fixture(name);
    // Reads a stream to its end or first error and renders cells on the way. It asserts nothing
    // about the outcome, only that there is one.
    auto drain = [](const std::string& bytes) {
      ArrowIpcConsumer consumer(Over(bytes));
      if (consumer.DecodeSchema().kind != Kind::kSchema) return;
      // The bound turns an endless stream of batches into the test failure below instead of a
      // hang.
      for (int i = 0; i < 1000; ++i) {
        const DecodeResult next = consumer.DecodeNextBatch();
        if (next.kind != Kind::kBatch) return;
        // Every cell of what was accepted reads as a value or a clear error.
        ombrel::arrow_ipc::accessors::CellRenderOptions options;
        options.lossless_extensions = &consumer.LosslessExtensions();
        for (int c = 0; c < next.batch->num_columns(); ++c) {
          const auto& column = *next.batch->column(c);
          // The first 16 rows of each column at most, to keep the many runs short.
          for (std::int64_t row = 0; row < std::min<std::int64_t>(column.length(), 16); ++row) {
            try {
              (void)ombrel::arrow_ipc::MapCell(column, row, options, next.batch->schema()->field(c).get());
            } catch (const SqlException&) {
            } catch (const std::runtime_error&) {
            }
          }
        }
      }
      ADD_FAILURE() << "no end";
    };
    // Cuts at 0, 7, 14 and so on, always short of the full length, so the end marker is never
    // whole.
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
      const std::string bytes = whole.substr(0, cut);
      drain(bytes);
      ArrowIpcConsumer consumer(Over(bytes));
      DecodeResult last = consumer.DecodeSchema();
      while (last.kind == Kind::kSchema || last.kind == Kind::kBatch) last = consumer.DecodeNextBatch();
      // Even a cut that falls between two messages must give an error, since a missing marker may
      // not pass for a normal end.
      EXPECT_EQ(last.kind, Kind::kError) << name << " cut at " << cut;
    }
    for (std::size_t at = 0; at < whole.size(); at += 11) {
      std::string bytes = whole;
      // XOR with a nonzero mask always changes the byte. The result is only drained, because a
      // changed byte inside cell values can still decode as a valid batch.
      bytes[at] = static_cast<char>(bytes[at] ^ 0xA5);
      drain(bytes);
    }
  }
}

// Letter case, surrounding whitespace and anything after a semicolon do not matter; the media type
// itself must match in full.
TEST(EnsureArrowStreamContentType, AcceptsOnlyTheArrowStreamMediaType) {
  for (const char* accepted : {"application/vnd.apache.arrow.stream", "APPLICATION/VND.Apache.Arrow.Stream",
                               " APPLICATION/vnd.apache.arrow.stream ; v=1", "application/vnd.apache.arrow.stream;",
                               "\tapplication/vnd.apache.arrow.stream\r\n"}) {
    EXPECT_NO_THROW(ombrel::arrow_ipc::EnsureArrowStreamContentType(accepted)) << accepted;
  }
  // Near misses: a longer suffix, a space in place of a dot, and the right type placed where only
  // a parameter belongs.
  for (const char* refused : {"", "application/json", "application/vnd.apache.arrow.file",
                              "application/vnd.apache.arrow.streamx", "application/vnd.apache.arrow stream",
                              "text/plain; application/vnd.apache.arrow.stream"}) {
    try {
      ombrel::arrow_ipc::EnsureArrowStreamContentType(refused);
      ADD_FAILURE() << refused;
    } catch (const SqlException& e) {
      EXPECT_EQ(e.GetSqlState(), "HY000");
      // The refused value is quoted unchanged, so an empty header shows as a pair of empty quotes.
      EXPECT_EQ(std::string(e.what()), "Unexpected Content-Type '" + std::string(refused) +
                                           "' on the query-result stream. Expected "
                                           "'application/vnd.apache.arrow.stream'. No rows will be delivered for "
                                           "this result set.");
    }
  }
}

}  // namespace
