#pragma once
// Reads the Arrow IPC stream of one result: the schema, then record batches,
// each re-typed to a storage schema in which every extension type is replaced
// by its storage type (the extension's name and metadata move into the field
// metadata). A stream that stops without the end-of-stream marker is refused.
// Failures are latched, with the byte offset and message index at which
// decoding failed and an SQLSTATE; nothing is thrown for them.

#include <cstdint>
#include <memory>
#include <string>

#include <arrow/io/interfaces.h>
#include <arrow/ipc/reader.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include "result_set_fetcher/arrow_ipc/accessors/lossless_extensions.h"

namespace ombrel::arrow_ipc {

struct DecodeResult {
  enum class Kind { kSchema, kBatch, kEndOfStream, kError };
  Kind kind = Kind::kError;
  std::shared_ptr<arrow::Schema> schema;
  std::shared_ptr<arrow::RecordBatch> batch;
  std::string message;
  std::string sqlstate = "HY000";
};

class ArrowIpcConsumer {
 public:
  explicit ArrowIpcConsumer(std::shared_ptr<arrow::io::InputStream> input);
  ArrowIpcConsumer(const ArrowIpcConsumer&) = delete;
  ArrowIpcConsumer& operator=(const ArrowIpcConsumer&) = delete;

  DecodeResult DecodeSchema();
  DecodeResult DecodeNextBatch();
  // Ends the transfer of the stream's rest; later decodes fail.
  void CloseInput();

  // Which storage fields carry one of the lossless extensions, by the address
  // of their metadata object; stable for the consumer's lifetime.
  const accessors::LosslessExtensionMap& LosslessExtensions() const { return lossless_extensions_; }
  std::int64_t BytesRead() const { return bytes_read_; }

  void LatchIpcError(const arrow::Status& status);
  std::string ClassifyLatchedError(const arrow::Status& status);
  DecodeResult LatchedErrorResult() const;
  void UpdateBytesRead();
  std::shared_ptr<arrow::Schema> StorageSchema(const arrow::Schema& schema);

 private:
  std::shared_ptr<arrow::io::InputStream> input_;
  std::shared_ptr<arrow::ipc::RecordBatchStreamReader> reader_;
  std::shared_ptr<arrow::Schema> storage_schema_;
  accessors::LosslessExtensionMap lossless_extensions_;
  std::int64_t bytes_read_ = 0;
  std::int32_t message_index_ = 0;
  bool latched_ = false;
  bool end_of_stream_ = false;
  std::string latched_message_;
  std::string latched_sqlstate_;
};

}  // namespace ombrel::arrow_ipc
