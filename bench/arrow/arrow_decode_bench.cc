// Decoding Arrow IPC streams against the cost of merely moving their bytes:
// an uncompressed stream of int64 and utf8 columns against memcpy of the
// same bytes (target: within 2x), and a ZSTD stream against ZSTD_decompress
// of its buffers alone.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

#include "ipc_writer_for_tests.h"

namespace {

using ombrel_arrow_test::BufferSpec;
using ombrel_arrow_test::Bytes;

// With 65536 rows, the offsets buffer holds 65537 entries and takes 262148 bytes, which is not a
// multiple of 8, so the padding step in MakeCorpus has real work to do.
constexpr int64_t kRowsPerBatch = 65536;
// A minimum for the encoded stream, checked before each batch is added, so the last batch may
// carry the stream past it.
constexpr int64_t kTargetBytes = 100 * 1000 * 1000;

struct Corpus {
  // Readers and streams refer to these bytes without owning them, so the corpus has to outlive
  // every decode.
  std::string stream;
  std::vector<std::string> frames;  // the compressed buffers, for the baseline
  // Uncompressed size of the frame at the same index in frames; the two vectors grow together.
  std::vector<int64_t> frame_sizes;
};

// Body buffers of one batch: int64 values, then utf8 offsets and bytes.
std::vector<std::string> BatchBuffers(int64_t batch) {
  std::vector<int64_t> ids(kRowsPerBatch);
  std::vector<int32_t> offsets(kRowsPerBatch + 1);
  std::string text;
  for (int64_t i = 0; i < kRowsPerBatch; ++i) {
    // Ids run on across batches: row 5 of batch 2 gets 2 * 65536 + 5 = 131077.
    ids[static_cast<size_t>(i)] = batch * kRowsPerBatch + i;
    offsets[static_cast<size_t>(i)] = static_cast<int32_t>(text.size());
    // The remainder is at most 1000002, so a string has at most 13 characters and a batch's text
    // at most 851968 bytes, well within the int32 offsets. Row 1 of batch 0 gives "value-104729";
    // row 10 wraps to "value-47287".
    text += "value-" + std::to_string((batch * 7919 + i * 104729) % 1000003);
  }
  // The closing offset: row i spans offsets[i] to offsets[i + 1], so the last row needs one more
  // entry.
  offsets[kRowsPerBatch] = static_cast<int32_t>(text.size());
  return {Bytes(ids), Bytes(offsets), text};
}

// Builds the schema message, then record batches until the size target is met, then the end
// marker. The size tested is that of the encoded stream, so the compressed corpus holds more rows
// than the plain one wherever compression shrinks the batches.
Corpus MakeCorpus(bool compressed) {
  const arrow::Schema schema({arrow::field("id", arrow::int64(), false), arrow::field("text", arrow::utf8(), false)});
  Corpus corpus;
  corpus.stream = ombrel_arrow_test::SchemaMessage(schema);
  for (int64_t batch = 0; static_cast<int64_t>(corpus.stream.size()) < kTargetBytes; ++batch) {
    auto buffers = BatchBuffers(batch);
    std::string body;
    // Starts with the id column's validity, left empty because the column has no nulls. The specs
    // must follow Arrow's buffer order: validity and values for id, then validity, offsets and
    // bytes for text.
    std::vector<BufferSpec> specs = {{0, 0}};
    for (size_t i = 0; i < buffers.size(); ++i) {
      std::string payload = buffers[i];
      if (compressed) {
        std::string frame(ZSTD_compressBound(payload.size()), '\0');
        frame.resize(ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 1));
        corpus.frames.push_back(frame);
        corpus.frame_sizes.push_back(static_cast<int64_t>(payload.size()));
        const int64_t length = static_cast<int64_t>(payload.size());
        // Arrow's compressed buffers begin with the uncompressed length as a little-endian int64.
        // Copying the bytes of length gives that order on a little-endian host. The baseline's
        // copy in frames leaves this prefix out.
        payload = std::string(reinterpret_cast<const char*>(&length), 8) + frame;
      }
      // Records the payload's length before padding. In a plain batch the ids fill bytes 0 to
      // 524288, the offsets end at 786436, and the text starts at the next multiple of 8, 786440.
      specs.push_back({static_cast<int64_t>(body.size()), static_cast<int64_t>(payload.size())});
      body += payload;
      body.resize((body.size() + 7) / 8 * 8, '\0');
      if (i == 0) specs.push_back({static_cast<int64_t>(body.size()), 0});  // the text column's validity
    }
    // Each pair is a column's row count and null count. Codec 1 is ZSTD in Arrow's IPC format.
    corpus.stream += ombrel_arrow_test::RecordBatchMessage(kRowsPerBatch, {{kRowsPerBatch, 0}, {kRowsPerBatch, 0}},
                                                           specs, body, compressed ? 1 : -1);
  }
  corpus.stream += ombrel_arrow_test::EndOfStream();
  return corpus;
}

// Built on the first call and kept until exit. Benchmarks call this before their timing loop, so
// construction is not timed.
const Corpus& Plain() {
  static const Corpus corpus = MakeCorpus(false);
  return corpus;
}

const Corpus& Zstd() {
  static const Corpus corpus = MakeCorpus(true);
  return corpus;
}

// A stream that copies into the reader's memory, as a network body does.
class CopyingStream : public arrow::io::InputStream {
 public:
  // Keeps a reference, not a copy: the string must outlive the stream.
  explicit CopyingStream(const std::string& bytes) : bytes_(bytes) {}
  arrow::Result<int64_t> Read(int64_t nbytes, void* out) override {
    // Near the end this gives fewer bytes than asked for, and then 0, which readers take as end of
    // stream.
    const int64_t n = std::min<int64_t>(nbytes, static_cast<int64_t>(bytes_.size()) - position_);
    std::memcpy(out, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  arrow::Result<std::shared_ptr<arrow::Buffer>> Read(int64_t nbytes) override {
    ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateResizableBuffer(nbytes));
    ARROW_ASSIGN_OR_RAISE(const int64_t n, Read(nbytes, buffer->mutable_data()));
    // Trims the buffer to what was read; false keeps the allocation as it is, so a short read
    // costs no reallocation.
    ARROW_RETURN_NOT_OK(buffer->Resize(n, false));
    return std::shared_ptr<arrow::Buffer>(std::move(buffer));
  }
  arrow::Status Close() override { return arrow::Status::OK(); }
  arrow::Result<int64_t> Tell() const override { return position_; }
  bool closed() const override { return false; }

 private:
  const std::string& bytes_;
  int64_t position_ = 0;
};

// Reads every batch and returns the row total, which gives callers a result to pass to
// DoNotOptimize. Any error aborts, so a broken stream cannot yield a timing.
int64_t DecodeAll(std::shared_ptr<arrow::io::InputStream> input) {
  auto reader = arrow::ipc::RecordBatchStreamReader::Open(input).ValueOrDie();
  int64_t rows = 0;
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (!reader->ReadNext(&batch).ok()) std::abort();
    // A null batch with an OK status marks the end of the stream.
    if (!batch) break;
    rows += batch->num_rows();
  }
  return rows;
}

void BM_MemcpyStreamBytes(benchmark::State& state) {
  const auto& stream = Plain().stream;
  // Filling the destination here touches its pages before timing starts, so the loop measures
  // copying and not first-time page faults.
  std::string copy(stream.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_MemcpyStreamBytes)->Unit(benchmark::kMillisecond);

void BM_DecodeUncompressedCopyingStream(benchmark::State& state) {
  const auto& stream = Plain().stream;
  // A stream can be read only once, so each iteration makes a new one at position 0.
  for (auto _ : state) benchmark::DoNotOptimize(DecodeAll(std::make_shared<CopyingStream>(stream)));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_DecodeUncompressedCopyingStream)->Unit(benchmark::kMillisecond);

// The target itself: decoding from a copying stream over memcpy of the same
// bytes, both timed in each iteration so that the ratio survives a noisy
// machine (target: at most 1.3).
void BM_CopyingDecodeOverMemcpyRatio(benchmark::State& state) {
  const auto& stream = Plain().stream;
  std::string copy(stream.size(), '\0');
  double memcpy_seconds = 0, decode_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    auto middle = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(DecodeAll(std::make_shared<CopyingStream>(stream)));
    auto end = std::chrono::steady_clock::now();
    memcpy_seconds += std::chrono::duration<double>(middle - start).count();
    decode_seconds += std::chrono::duration<double>(end - middle).count();
  }
  // A ratio of summed times, so longer iterations weigh more than they would in a mean of
  // per-iteration ratios.
  state.counters["decode_over_memcpy"] = decode_seconds / memcpy_seconds;
}
BENCHMARK(BM_CopyingDecodeOverMemcpyRatio)->Unit(benchmark::kMillisecond);

void BM_DecodeUncompressedZeroCopy(benchmark::State& state) {
  const auto& stream = Plain().stream;
  // This Buffer constructor wraps the string's memory without copying, and BufferReader hands out
  // slices of it, so the body bytes are not copied on the way in.
  auto buffer = std::make_shared<arrow::Buffer>(stream);
  for (auto _ : state) benchmark::DoNotOptimize(DecodeAll(std::make_shared<arrow::io::BufferReader>(buffer)));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_DecodeUncompressedZeroCopy)->Unit(benchmark::kMillisecond);

void BM_ZstdDecompressBodiesOnly(benchmark::State& state) {
  const auto& corpus = Zstd();
  std::vector<std::string> outputs;
  // Outputs are allocated at their exact sizes beforehand, which leaves only decompression in the
  // loop.
  for (const int64_t size : corpus.frame_sizes) outputs.emplace_back(static_cast<size_t>(size), '\0');
  for (auto _ : state) {
    for (size_t i = 0; i < corpus.frames.size(); ++i) {
      const size_t n = ZSTD_decompress(outputs[i].data(), outputs[i].size(), corpus.frames[i].data(),
                                       corpus.frames[i].size());
      if (ZSTD_isError(n)) std::abort();
    }
    benchmark::ClobberMemory();
  }
  // Counts the compressed stream's bytes, framing included, as BM_DecodeZstdStream does, so the
  // two rates can be compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.stream.size()));
}
BENCHMARK(BM_ZstdDecompressBodiesOnly)->Unit(benchmark::kMillisecond);

void BM_DecodeZstdStream(benchmark::State& state) {
  const auto& corpus = Zstd();
  auto buffer = std::make_shared<arrow::Buffer>(corpus.stream);
  for (auto _ : state) benchmark::DoNotOptimize(DecodeAll(std::make_shared<arrow::io::BufferReader>(buffer)));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus.stream.size()));
}
BENCHMARK(BM_DecodeZstdStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
