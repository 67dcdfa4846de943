/*
 * Turns a byte stream into checked Arrow IPC messages, each a FlatBuffers metadata block followed
 * by a body of raw bytes. ReadMessage reads the length prefix, then the metadata, and learns the
 * body's size from the verified metadata; Message::Open checks both parts and builds the Message.
 * A null Message with an OK status means that the stream has ended, while a stream cut inside a
 * message is an error.
 */
#include <algorithm>
#include <cstring>

#include "arrow/ipc/message.h"
#include "message_generated.h"

namespace arrow {
namespace ipc {
namespace fb = org::apache::arrow::flatbuf;

namespace {

constexpr uint32_t kContinuation = 0xFFFFFFFFu;
// A copying read takes the declared length in one allocation up to this size,
// so a body is copied once, straight into place. Longer declared lengths
// grow from there as bytes arrive: a length field in a corrupt stream can
// then reserve no more than this before the stream has to deliver.
constexpr int64_t kUpFrontReadLimit = int64_t{64} << 20;

// Metadata is read in place through FlatBuffers, whose int64 fields such as bodyLength need an
// 8-byte aligned address.
bool IsAligned(const Buffer& buffer) { return buffer.address() % 8 == 0; }

}  // namespace

// Reads exactly nbytes, or fewer when the stream ends first.
Result<std::shared_ptr<Buffer>> ReadUpTo(io::InputStream* stream, int64_t nbytes, MemoryPool* pool) {
  // A zero-copy stream can hand out a view of its own memory, at whatever address the data lies,
  // so a view is copied just when it is misaligned.
  if (stream->supports_zero_copy()) {
    ARROW_ASSIGN_OR_RAISE(auto buffer, stream->Read(nbytes));
    if (IsAligned(*buffer)) return buffer;
    ARROW_ASSIGN_OR_RAISE(auto copy, AllocateBuffer(buffer->size(), pool));
    if (buffer->size() > 0) std::memcpy(copy->mutable_data(), buffer->data(), static_cast<size_t>(buffer->size()));
    return std::shared_ptr<Buffer>(std::move(copy));
  }
  ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateResizableBuffer(std::min(nbytes, kUpFrontReadLimit), pool));
  int64_t filled = 0;
  while (filled < nbytes) {
    // Runs when the buffer is full but more is wanted: a 200 MiB read goes through sizes of 64,
    // 128 and 200 MiB. Resize may move the memory, so mutable_data() is asked for again before
    // each read.
    if (filled == buffer->size()) {
      const int64_t grown = std::min(nbytes, std::max(buffer->size() * 2, kUpFrontReadLimit));
      ARROW_RETURN_NOT_OK(buffer->Resize(grown, false));
    }
    ARROW_ASSIGN_OR_RAISE(const int64_t got, stream->Read(buffer->size() - filled, buffer->mutable_data() + filled));
    if (got <= 0) break;
    filled += got;
  }
  // A short read ends in an error further up; give back what it never filled.
  ARROW_RETURN_NOT_OK(buffer->Resize(filled, filled < nbytes));
  return std::shared_ptr<Buffer>(std::move(buffer));
}

// root points into the bytes of metadata, so a pointer from header_root() is good only while that
// buffer lives. Once Open succeeds, none of the three is null.
struct Message::Impl {
  std::shared_ptr<Buffer> metadata;
  std::shared_ptr<Buffer> body;
  const fb::Message* root = nullptr;
};

Message::Message() : impl_(std::make_unique<Impl>()) {}
Message::~Message() = default;

Result<std::unique_ptr<Message>> Message::Open(std::shared_ptr<Buffer> metadata, std::shared_ptr<Buffer> body) {
  if (!metadata) return Status::Invalid("Message metadata is null");
  if (!IsAligned(*metadata)) {
    ARROW_ASSIGN_OR_RAISE(auto copy, AllocateBuffer(metadata->size()));
    std::memcpy(copy->mutable_data(), metadata->data(), static_cast<size_t>(metadata->size()));
    metadata = std::move(copy);
  }
  // No field may be read through root before this check, which makes sure that offsets stay inside
  // the buffer. It allows 128 levels of nesting and one million tables.
  flatbuffers::Verifier verifier(metadata->data(), static_cast<size_t>(metadata->size()), 128, 1000000);
  if (!fb::VerifyMessageBuffer(verifier)) return Status::IOError("Invalid flatbuffers message.");
  std::unique_ptr<Message> message(new Message());
  message->impl_->root = fb::GetMessage(metadata->data());
  message->impl_->metadata = std::move(metadata);
  const auto version = message->impl_->root->version();
  if (version < fb::MetadataVersion::V4) {
    return Status::Invalid("Old metadata version not supported");
  }
  if (version > fb::MetadataVersion::V5) {
    return Status::Invalid("Unsupported future MetadataVersion: ", static_cast<int>(version));
  }
  if (message->impl_->root->bodyLength() < 0) return Status::IOError("Message body length is negative");
  if (!body) {
    body = std::make_shared<Buffer>(nullptr, 0);
  }
  // A null body counts as 0 bytes by now, so it passes for a bodyLength of 0 and fails for one of
  // 16.
  if (body->size() != message->impl_->root->bodyLength()) {
    return Status::IOError("Expected body of ", message->impl_->root->bodyLength(), " bytes, got ", body->size());
  }
  message->impl_->body = std::move(body);
  return message;
}

// A header kind that is not listed, or no header at all, comes out as NONE, which the stream
// reader refuses.
MessageType Message::type() const {
  switch (impl_->root->header_type()) {
    case fb::MessageHeader::Schema: return MessageType::SCHEMA;
    case fb::MessageHeader::DictionaryBatch: return MessageType::DICTIONARY_BATCH;
    case fb::MessageHeader::RecordBatch: return MessageType::RECORD_BATCH;
    case fb::MessageHeader::Tensor: return MessageType::TENSOR;
    case fb::MessageHeader::SparseTensor: return MessageType::SPARSE_TENSOR;
    default: return MessageType::NONE;
  }
}

MetadataVersion Message::metadata_version() const {
  // The cast goes by number, so both enums must number their versions alike.
  return static_cast<MetadataVersion>(static_cast<int>(impl_->root->version()));
}

const std::shared_ptr<Buffer>& Message::metadata() const { return impl_->metadata; }
const std::shared_ptr<Buffer>& Message::body() const { return impl_->body; }
int64_t Message::body_length() const { return impl_->body->size(); }
const void* Message::header_root() const { return impl_->root; }

// Builds a new object on each call. Null means that the message has no metadata vector, while a
// vector without pairs gives an empty object.
std::shared_ptr<const KeyValueMetadata> Message::custom_metadata() const {
  const auto* pairs = impl_->root->custom_metadata();
  if (pairs == nullptr) return nullptr;
  auto metadata = std::make_shared<KeyValueMetadata>();
  for (const auto* pair : *pairs) {
    metadata->Append(pair->key() ? pair->key()->str() : "", pair->value() ? pair->value()->str() : "");
  }
  return metadata;
}

std::string FormatMessageType(MessageType type) {
  switch (type) {
    case MessageType::SCHEMA: return "schema";
    case MessageType::RECORD_BATCH: return "record batch";
    case MessageType::DICTIONARY_BATCH: return "dictionary";
    case MessageType::TENSOR: return "tensor";
    case MessageType::SPARSE_TENSOR: return "sparse tensor";
    default: return "unknown";
  }
}

Result<std::unique_ptr<Message>> ReadMessage(io::InputStream* stream, MemoryPool* pool) {
  uint8_t prefix[4];
  ARROW_ASSIGN_OR_RAISE(int64_t got, stream->Read(4, prefix));
  // Read may return fewer bytes than asked for without being at the end.
  while (got > 0 && got < 4) {
    ARROW_ASSIGN_OR_RAISE(const int64_t more, stream->Read(4 - got, prefix + got));
    if (more <= 0) break;
    got += more;
  }
  // Ending exactly between two messages is a normal end, even without a zero length; one to three
  // bytes are a cut prefix.
  if (got == 0) return std::unique_ptr<Message>();
  if (got != 4) return Status::Invalid("IPC stream ended in the middle of a message length: expected 4 bytes, got ", got);
  uint32_t word;
  std::memcpy(&word, prefix, 4);
  // Both layouts are read: the marker followed by four length bytes, or the four length bytes
  // alone, in which case word already holds the length.
  if (word == kContinuation) {
    got = 0;
    while (got < 4) {
      ARROW_ASSIGN_OR_RAISE(const int64_t more, stream->Read(4 - got, prefix + got));
      if (more <= 0) break;
      got += more;
    }
    if (got != 4) {
      return Status::Invalid("IPC stream ended after a continuation marker: expected 4 length bytes, got ", got);
    }
    std::memcpy(&word, prefix, 4);
  }
  // A word of 0x80000000 or above turns negative here, so a second marker in place of the length
  // becomes -1 and is refused.
  const int32_t metadata_length = static_cast<int32_t>(word);
  if (metadata_length == 0) return std::unique_ptr<Message>();  // end-of-stream marker
  if (metadata_length < 0) return Status::Invalid("Negative IPC message metadata length: ", metadata_length);

  ARROW_ASSIGN_OR_RAISE(auto metadata, ReadUpTo(stream, metadata_length, pool));
  if (metadata->size() != metadata_length) {
    return Status::Invalid("Expected to read ", metadata_length, " metadata bytes, but only read ", metadata->size());
  }
  // bodyLength decides how much is read next, so the metadata must be verified here already,
  // before Open does so again.
  flatbuffers::Verifier verifier(metadata->data(), static_cast<size_t>(metadata->size()), 128, 1000000);
  if (!fb::VerifyMessageBuffer(verifier)) return Status::IOError("Invalid flatbuffers message.");
  const int64_t body_length = fb::GetMessage(metadata->data())->bodyLength();
  if (body_length < 0) return Status::IOError("Message body length is negative: ", body_length);
  std::shared_ptr<Buffer> body;
  if (body_length > 0) {
    ARROW_ASSIGN_OR_RAISE(body, ReadUpTo(stream, body_length, pool));
    if (body->size() != body_length) {
      return Status::IOError("Expected to be able to read ", body_length, " bytes for message body, got ",
                             body->size());
    }
  }
  return Message::Open(std::move(metadata), std::move(body));
}

namespace {

// owned_ is null when the reader was opened with a raw pointer; the caller must then keep the
// stream alive as long as the reader. Otherwise it holds a share in the stream that stream_ points
// to.
class InputStreamMessageReader final : public MessageReader {
 public:
  InputStreamMessageReader(io::InputStream* stream, std::shared_ptr<io::InputStream> owned)
      : stream_(stream), owned_(std::move(owned)) {}

  Result<std::unique_ptr<Message>> ReadNextMessage() override { return ReadMessage(stream_); }

 private:
  io::InputStream* stream_;
  std::shared_ptr<io::InputStream> owned_;
};

}  // namespace

std::unique_ptr<MessageReader> MessageReader::Open(io::InputStream* stream) {
  return std::make_unique<InputStreamMessageReader>(stream, nullptr);
}

std::unique_ptr<MessageReader> MessageReader::Open(const std::shared_ptr<io::InputStream>& owned_stream) {
  return std::make_unique<InputStreamMessageReader>(owned_stream.get(), owned_stream);
}

}  // namespace ipc
}  // namespace arrow
