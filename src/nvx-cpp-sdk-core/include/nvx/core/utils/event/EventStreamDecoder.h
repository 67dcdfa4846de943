#pragma once

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/client/NVXError.h>
#include <nvx/core/utils/event/EventStreamHandler.h>
#include <nvx/event-stream/event_stream.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Event {

// The size of an event-stream body buffer callers use unless they say otherwise.
inline constexpr std::size_t DEFAULT_BUF_SIZE = 8096;

enum class EventStreamErrors : int32_t {
  EVENT_STREAM_NO_ERROR = 0,
  EVENT_STREAM_BUFFER_LENGTH_MISMATCH = 0x1000,
  EVENT_STREAM_INSUFFICIENT_BUFFER_LEN,
  EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED,
  EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE,
  EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE,
  EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN,
  EVENT_STREAM_MESSAGE_UNKNOWN_HEADER_TYPE,
  EVENT_STREAM_MESSAGE_PARSER_ILLEGAL_STATE,
};

namespace EventStreamErrorsMapper {
std::string GetNameForError(EventStreamErrors error);
// The core unknown kind (100) named after the event-stream error.
Client::NVXError<Client::CoreErrors> GetNvxErrorForEventStreamError(EventStreamErrors error);
}  // namespace EventStreamErrorsMapper

// Drives the runtime's streaming decoder over the bytes pumped in and hands each message's
// metadata, headers and payload to the handler, calling its OnEvent once a message is complete and
// its checksum matched, or once the framing turned out corrupt (then with the failure alone).
class EventStreamDecoder {
 public:
  explicit EventStreamDecoder(EventStreamHandler* handler);
  ~EventStreamDecoder();
  EventStreamDecoder(const EventStreamDecoder&) = delete;
  EventStreamDecoder& operator=(const EventStreamDecoder&) = delete;

  void Pump(const std::vector<unsigned char>& data);
  void Pump(const std::vector<unsigned char>& data, std::size_t length);
  void Pump(const unsigned char* data, std::size_t length);
  void Reset();
  void ResetEventStreamHandler(EventStreamHandler* handler);
  // A decoder without a handler counts as failed: nothing would receive its messages.
  bool HandlerFailed() const { return m_handler == nullptr || m_handler->IsFailure(); }

 private:
  void InitDecoder();
  static void onPayloadSegment(nvx_event_stream_streaming_decoder* decoder, nvx_byte_buf* payload,
                               int8_t isFinalSegment, void* context);
  static void onPreludeReceived(nvx_event_stream_streaming_decoder* decoder,
                                nvx_event_stream_message_prelude* prelude, void* context);
  static void onHeaderReceived(nvx_event_stream_streaming_decoder* decoder, nvx_event_stream_message_prelude* prelude,
                               nvx_event_stream_header_value_pair* header, void* context);
  static void onError(nvx_event_stream_streaming_decoder* decoder, nvx_event_stream_message_prelude* prelude,
                      int errorCode, const char* message, void* context);
  static void onMessageComplete(nvx_event_stream_streaming_decoder* decoder, uint32_t messageCrc, void* context);
  static void ReportFailure(EventStreamHandler* handler, int errorCode, const char* message);
  // Runs a callback's work for the runtime, keeping what it throws (nothing may cross the
  // runtime's C frames) until Pump has the runtime's answer; later callbacks of that pump are skipped.
  template <typename Body>
  static void Guarded(void* context, Body body) noexcept;

  nvx_event_stream_streaming_decoder m_decoder;
  EventStreamHandler* m_handler;
  std::exception_ptr m_callbackFailure;
};

// The response body an event stream is written into: bytes are decoded a buffer at a time. After
// a decoding failure writes are refused and the chunk being decoded can be read back.
class EventStreamBuf : public std::streambuf {
 public:
  EventStreamBuf(EventStreamDecoder& decoder, std::size_t bufferLength = DEFAULT_BUF_SIZE);
  ~EventStreamBuf() override;
  EventStreamBuf(const EventStreamBuf&) = delete;
  EventStreamBuf& operator=(const EventStreamBuf&) = delete;

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which = std::ios_base::in | std::ios_base::out) override;

 private:
  void writeToDecoder();

  std::vector<char> m_byteBuffer;
  std::size_t m_bufferLength;
  std::stringstream m_err;
  EventStreamDecoder& m_decoder;
};

class EventDecoderStream : public std::iostream {
 public:
  EventDecoderStream(EventStreamDecoder& decoder, std::size_t bufferLength = DEFAULT_BUF_SIZE)
      : std::iostream(nullptr), m_eventStreamBuf(decoder, bufferLength) {
    rdbuf(&m_eventStreamBuf);
  }

 private:
  EventStreamBuf m_eventStreamBuf;
};

}  // namespace Event
}  // namespace Utils
}  // namespace Nvx
