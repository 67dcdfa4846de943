#pragma once

#include <cstdint>
#include <memory>

#include "arrow/buffer.h"
#include "arrow/io/interfaces.h"
#include "arrow/result.h"
#include "arrow/status.h"

namespace arrow {
namespace ipc {

enum class MessageType {
  NONE,
  SCHEMA,
  DICTIONARY_BATCH,
  RECORD_BATCH,
  TENSOR,
  SPARSE_TENSOR,
};

enum class MetadataVersion : char { V1, V2, V3, V4, V5 };

// One encapsulated IPC message: its FlatBuffers metadata and its body.
class Message {
 public:
  ~Message();
  // Checks the metadata with the FlatBuffers verifier before accepting it.
  static Result<std::unique_ptr<Message>> Open(std::shared_ptr<Buffer> metadata, std::shared_ptr<Buffer> body);

  MessageType type() const;
  MetadataVersion metadata_version() const;
  const std::shared_ptr<Buffer>& metadata() const;
  const std::shared_ptr<Buffer>& body() const;
  int64_t body_length() const;
  std::shared_ptr<const KeyValueMetadata> custom_metadata() const;

  // The verified root of the metadata (an org::apache::arrow::flatbuf::Message).
  const void* header_root() const;

 private:
  Message();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string FormatMessageType(MessageType type);

// Reads encapsulated messages from a stream. At the end-of-stream marker, or
// when the stream ends exactly between two messages (nothing is read then),
// ReadNextMessage returns no message.
class MessageReader {
 public:
  virtual ~MessageReader() = default;

  static std::unique_ptr<MessageReader> Open(io::InputStream* stream);
  static std::unique_ptr<MessageReader> Open(const std::shared_ptr<io::InputStream>& owned_stream);

  virtual Result<std::unique_ptr<Message>> ReadNextMessage() = 0;
};

// Reads one message from the stream (null at its end).
Result<std::unique_ptr<Message>> ReadMessage(io::InputStream* stream, MemoryPool* pool = default_memory_pool());

}  // namespace ipc
}  // namespace arrow
