#pragma once
// The result-stream call as the driver sees it: the outcome record of one
// GetQueryResultStream request, with the response body as a plain byte source
// so that the stream layer of the result fetchers never touches an SDK type.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ombrel {

enum class ByteSourceStatus : std::int32_t {
  kOk = 0,       // the bytes were read; 0 bytes means the end of the stream
  kIoError = 1,  // reading failed
  kClosed = 2,   // the source was closed
  kOutOfMemory = 3,  // memory ran out while the bytes were received
};

struct ByteSourceReadResult {
  ByteSourceStatus status = ByteSourceStatus::kOk;
  std::int64_t bytes_read = 0;
  std::string message;
};

// A readable body. One reader at a time; Close and IsClosed are not meant to
// race with Read.
class IByteSource {
 public:
  virtual ~IByteSource() = default;
  virtual ByteSourceReadResult Read(std::int64_t count, void* out) = 0;
  virtual void Close() = 0;
  virtual bool IsClosed() const = 0;
  // A read that waits for bytes asks `check` now and then and gives up with a
  // failure when it answers true (a cancelled statement). Sources that never
  // wait ignore it.
  virtual void SetReadInterrupt(std::function<bool()> check) { (void)check; }
};

struct GetQueryResultStreamOutcome {
  bool success = false;
  std::int32_t http_status = 0;
  std::int64_t content_length = -1;
  std::string content_type;
  std::string accept_ranges;
  std::string content_range;
  std::shared_ptr<IByteSource> body;
  std::string error_name;
  std::string error_message;
  bool is_network_error = false;
};

}  // namespace ombrel
