// Record batches whose body is longer than the reader allocates up front: the
// body grows as its bytes arrive without being held twice, and large pool
// buffers keep their bytes as they grow and shrink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include <arrow/api.h>
#include <arrow/io/interfaces.h>
#include <arrow/ipc/reader.h>

#include "ipc_writer_for_tests.h"

namespace ombrel_arrow_test {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// A network body: no slices, at most 64 KiB a call, over bytes it does not own.
class PieceStream : public arrow::io::InputStream {
 public:
  explicit PieceStream(std::string_view bytes) : bytes_(bytes) {}
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override {
    const int64_t n = std::min<int64_t>({nbytes, 64 * 1024, static_cast<int64_t>(bytes_.size()) - position_});
    std::memcpy(out, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override {
    ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(nbytes));
    ARROW_ASSIGN_OR_RAISE(const int64_t n, Read(nbytes, buffer->mutable_data()));
    ARROW_RETURN_NOT_OK(buffer->Resize(n, false));
    return std::shared_ptr<arrow::Buffer>(std::move(buffer));
  }
  arrow::Status Close() override { return arrow::Status::OK(); }
  arrow::Result<int64_t> Tell() const override { return position_; }
  bool closed() const override { return false; }

 private:
  std::string_view bytes_;
  int64_t position_ = 0;
};

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
int64_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size())) * 1024;
  }
  return 0;
}

char RowLetter(int64_t row) { return static_cast<char>('A' + row % 26); }

// A stream of one batch of `rows` texts of `size` bytes each (row r filled
// with its letter), and the length of the batch's body.
std::string TextStream(int64_t rows, int64_t size, int64_t& body_length) {
  std::vector<int32_t> offsets;
  for (int64_t r = 0; r <= rows; ++r) offsets.push_back(static_cast<int32_t>(r * size));
  const std::string offset_bytes = Bytes(offsets);
  std::string body = offset_bytes;
  body.reserve(offset_bytes.size() + static_cast<size_t>(rows * size));
  for (int64_t r = 0; r < rows; ++r) body.append(static_cast<size_t>(size), RowLetter(r));
  body_length = static_cast<int64_t>(body.size());
  const arrow::Schema schema({arrow::field("s", arrow::utf8())});
  return SchemaMessage(schema) +
         RecordBatchMessage(rows, {{rows, 0}},
                            {{0, 0}, {0, static_cast<int64_t>(offsets.size() * 4)},
                             {static_cast<int64_t>(offset_bytes.size()), rows * size}},
                            body) +
         EndOfStream();
}

// 80 MiB of body, past the 64 MiB the reader allocates before the bytes
// arrive: the peak resident size grows by about the body, not by the body and
// a copy of its first 64 MiB.
TEST(LargeBodies, ABodyPastTheUpFrontAllocationIsHeldOnce) {
  int64_t body_length = 0;
  const std::string stream = TextStream(80, kMiB, body_length);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const int64_t before = StatusBytes("VmRSS");
  std::shared_ptr<arrow::RecordBatch> batch;
  {
    auto reader = arrow::ipc::RecordBatchStreamReader::Open(std::make_shared<PieceStream>(stream));
    ASSERT_TRUE(reader.ok()) << reader.status().ToString();
    ASSERT_TRUE((*reader)->ReadNext(&batch).ok());
  }
  const int64_t peak = StatusBytes("VmHWM");
  ASSERT_NE(batch, nullptr);
  ASSERT_EQ(batch->num_rows(), 80);
  ASSERT_EQ(batch->column(0)->type_id(), arrow::Type::STRING);
  const auto& values = static_cast<const arrow::StringArray&>(*batch->column(0));
  for (const int64_t r : {int64_t{0}, int64_t{63}, int64_t{64}, int64_t{79}}) {
    const std::string_view value = values.GetView(r);
    ASSERT_EQ(static_cast<int64_t>(value.size()), kMiB);
    EXPECT_EQ(value.find_first_not_of(RowLetter(r)), std::string_view::npos) << r;
  }
  EXPECT_LT(peak - before, body_length + body_length / 4)
      << "peak " << peak << ", before " << before << ", body " << body_length;
}

// Large buffers grow and shrink in their own mapping; the bytes stay and the
// pool's count follows the capacity.
TEST(LargeBodies, AMappedBufferGrowsAndShrinksWithItsBytes) {
  arrow::MemoryPool* pool = arrow::default_memory_pool();
  const int64_t before = pool->bytes_allocated();
  auto buffer = arrow::AllocateResizableBuffer(2 * kMiB);
  ASSERT_TRUE(buffer.ok());
  auto& b = **buffer;
  int64_t marked = 0;  // every 4096th byte below `marked` holds its page's number
  auto mark = [&](int64_t to) {
    for (int64_t i = (marked + 4095) / 4096 * 4096; i < to; i += 4096) {
      b.mutable_data()[i] = static_cast<uint8_t>(i / 4096);
    }
    marked = std::max(marked, to);
  };
  mark(2 * kMiB);
  for (const int64_t size : {2 * kMiB + 100, 9 * kMiB / 4, 40 * kMiB, 40 * kMiB + 1, 3 * kMiB, 70 * kMiB, kMiB}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(b.Resize(size, size < b.size()).ok());
    marked = std::min(marked, size);
    EXPECT_EQ(b.address() % 64, 0u);
    for (int64_t i = 0; i < marked; i += 4096) ASSERT_EQ(b.data()[i], static_cast<uint8_t>(i / 4096)) << i;
    mark(size);
    b.mutable_data()[b.capacity() - 1] = 1;  // the whole capacity is writable
    EXPECT_EQ(pool->bytes_allocated() - before, b.capacity());
  }
  buffer->reset();
  EXPECT_EQ(pool->bytes_allocated(), before);
}

}  // namespace
}  // namespace ombrel_arrow_test
