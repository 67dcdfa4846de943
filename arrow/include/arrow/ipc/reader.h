#pragma once

#include <memory>

#include "arrow/io/interfaces.h"
#include "arrow/ipc/message.h"
#include "arrow/ipc/options.h"
#include "arrow/record_batch.h"
#include "arrow/result.h"
#include "arrow/type.h"

namespace arrow {
namespace ipc {

struct ReadStats {
  int64_t num_messages = 0;
  int64_t num_record_batches = 0;
  int64_t num_dictionary_batches = 0;
  int64_t num_dictionary_deltas = 0;
  int64_t num_replaced_dictionaries = 0;
};

// Reads the IPC stream format: a schema message, then dictionary and record
// batch messages, up to the end-of-stream marker. Every batch is checked in
// structure before it is returned.
class RecordBatchStreamReader : public RecordBatchReader {
 public:
  static Result<std::shared_ptr<RecordBatchStreamReader>> Open(
      std::unique_ptr<MessageReader> message_reader, const IpcReadOptions& options = IpcReadOptions::Defaults());
  static Result<std::shared_ptr<RecordBatchStreamReader>> Open(
      io::InputStream* stream, const IpcReadOptions& options = IpcReadOptions::Defaults());
  static Result<std::shared_ptr<RecordBatchStreamReader>> Open(
      const std::shared_ptr<io::InputStream>& stream, const IpcReadOptions& options = IpcReadOptions::Defaults());

  virtual ReadStats stats() const = 0;
};

// The schema of one schema message.
Result<std::shared_ptr<Schema>> ReadSchema(const Message& message);

}  // namespace ipc
}  // namespace arrow
