// libFuzzer target: any byte string given to the stream reader must end in
// batches or an error Status, never a crash or an out-of-bounds read. Every
// batch read is walked cell by cell through the reader's own accessors.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

namespace {

void Touch(const arrow::Array& array) {
  for (int64_t row = 0; row < array.length() && row < 4096; ++row) {
    (void)array.IsValid(row);
    auto scalar = array.GetScalar(row);
    if (scalar.ok()) (void)(*scalar)->ToString();
  }
  if (array.type_id() == arrow::Type::DICTIONARY) {
    const auto& dictionary = static_cast<const arrow::DictionaryArray&>(array);
    for (int64_t row = 0; row < array.length() && row < 4096; ++row) (void)dictionary.GetValueIndex(row);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = std::make_shared<arrow::Buffer>(data, static_cast<int64_t>(size));
  auto input = std::make_shared<arrow::io::BufferReader>(buffer);
  auto reader = arrow::ipc::RecordBatchStreamReader::Open(input);
  if (!reader.ok()) return 0;
  for (int i = 0; i < 64; ++i) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (!(*reader)->ReadNext(&batch).ok() || !batch) break;
    for (int c = 0; c < batch->num_columns(); ++c) Touch(*batch->column(c));
  }
  return 0;
}
