/*
 * Turns a byte stream of framed event messages into calls on an EventStreamHandler. Bytes written
 * to EventStreamBuf collect in its put area and go through Pump to the runtime's decoder, which
 * calls back with prelude, headers, payload segments and completion; the static callbacks pass
 * these to the handler. A failure reaches the handler as an event of its own, after which the
 * buffer stops pumping and offers the failing chunk for reading. Exceptions thrown by a handler
 * are stored during the callbacks and rethrown by Pump.
 */
#include <nvx/core/utils/event/EventStreamDecoder.h>

#include <nvx/common/byte_buf.h>
#include <nvx/common/error.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/NvxMemory.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace Nvx {
namespace Utils {
namespace Event {

namespace {
const char kDecoderTag[] = "Nvx::Utils::Event::EventStreamDecoder";
const char kBufTag[] = "EventStreamBuf";
const char kHeaderTag[] = "EventHeader";
// 12 bytes of prelude and 4 of message checksum around the headers and payload.
constexpr uint32_t kEventStreamDecoderFramingBytes = 16;

// Reads the value with the accessor that belongs to its wire type. An unknown type is logged and
// gives a default-constructed value.
EventHeaderValue HeaderValueOf(nvx_event_stream_header_value_pair* header) {
  using T = EventHeaderValue::EventHeaderType;
  const int type = static_cast<int>(header->header_value_type);
  switch (header->header_value_type) {
    case NVX_EVENT_STREAM_HEADER_BOOL_TRUE:
      return EventHeaderValue(T::BOOL_TRUE, 1);
    case NVX_EVENT_STREAM_HEADER_BOOL_FALSE:
      return EventHeaderValue(T::BOOL_FALSE, 0);
    case NVX_EVENT_STREAM_HEADER_BYTE:
      // The cast makes the byte unsigned: one read as -1 is passed on as 255.
      return EventHeaderValue(T::BYTE, static_cast<uint8_t>(nvx_event_stream_header_value_as_byte(header)));
    case NVX_EVENT_STREAM_HEADER_INT16:
      return EventHeaderValue(T::INT16, nvx_event_stream_header_value_as_int16(header));
    case NVX_EVENT_STREAM_HEADER_INT32:
      return EventHeaderValue(T::INT32, nvx_event_stream_header_value_as_int32(header));
    case NVX_EVENT_STREAM_HEADER_INT64:
      return EventHeaderValue(T::INT64, nvx_event_stream_header_value_as_int64(header));
    case NVX_EVENT_STREAM_HEADER_TIMESTAMP:
      return EventHeaderValue(T::TIMESTAMP, nvx_event_stream_header_value_as_timestamp(header));
    case NVX_EVENT_STREAM_HEADER_BYTE_BUF:
    case NVX_EVENT_STREAM_HEADER_STRING:
    case NVX_EVENT_STREAM_HEADER_UUID: {
      const nvx_byte_buf value = header->header_value_type == NVX_EVENT_STREAM_HEADER_UUID
                                     ? nvx_event_stream_header_value_as_uuid(header)
                                     : nvx_event_stream_header_value_as_bytebuf(header);
      // The runtime's type number is cast straight to the SDK's enum, so the numbers of these
      // three types must agree in both.
      return EventHeaderValue(static_cast<T>(type), value.buffer, value.len);
    }
  }
  NVX_LOGSTREAM_ERROR(kHeaderTag, "Encountered unknown type of header.");
  return EventHeaderValue();
}
}  // namespace

namespace EventStreamErrorsMapper {

std::string GetNameForError(EventStreamErrors error) {
  switch (error) {
    case EventStreamErrors::EVENT_STREAM_NO_ERROR:
      return "EventStreamNoError";
    case EventStreamErrors::EVENT_STREAM_BUFFER_LENGTH_MISMATCH:
      return "EventStreamBufferLengthMismatch";
    case EventStreamErrors::EVENT_STREAM_INSUFFICIENT_BUFFER_LEN:
      return "EventStreamInsufficientBufferLen";
    case EventStreamErrors::EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED:
      return "EventStreamMessageFieldSizeExceeded";
    case EventStreamErrors::EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE:
      return "EventStreamPreludeChecksumFailure";
    case EventStreamErrors::EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE:
      return "EventStreamMessageChecksumFailure";
    case EventStreamErrors::EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN:
      return "EventStreamMessageInvalidHeadersLen";
    case EventStreamErrors::EVENT_STREAM_MESSAGE_UNKNOWN_HEADER_TYPE:
      return "EventStreamMessageUnknownHeaderType";
    case EventStreamErrors::EVENT_STREAM_MESSAGE_PARSER_ILLEGAL_STATE:
      return "EventStreamMessageParserIllegalState";
  }
  // Reached by a number outside the enumerators, which a cast from an integer can produce.
  return "EventStreamUnknownError";
}

// The errors made here share code 100, so only the name tells one from another.
Client::NVXError<Client::CoreErrors> GetNvxErrorForEventStreamError(EventStreamErrors error) {
  return Client::NVXError<Client::CoreErrors>(static_cast<Client::CoreErrors>(100), GetNameForError(error), "", false);
}

}  // namespace EventStreamErrorsMapper

EventStreamDecoder::EventStreamDecoder(EventStreamHandler* handler) : m_decoder{}, m_handler(handler) { InitDecoder(); }

EventStreamDecoder::~EventStreamDecoder() { nvx_event_stream_streaming_decoder_clean_up(&m_decoder); }

// The runtime keeps this object's address as user_data and hands it to each callback. The object
// must therefore stay at that address for as long as m_decoder is in use.
void EventStreamDecoder::InitDecoder() {
  nvx_event_stream_streaming_decoder_options options{};
  options.on_payload_segment = onPayloadSegment;
  options.on_prelude = onPreludeReceived;
  options.on_header = onHeaderReceived;
  options.on_complete = onMessageComplete;
  options.on_error = onError;
  options.user_data = this;
  nvx_event_stream_streaming_decoder_init_from_options(&m_decoder, get_nvx_allocator(), &options);
}

void EventStreamDecoder::Pump(const std::vector<unsigned char>& data) { Pump(data.data(), data.size()); }

// The length is capped at the vector's size: 500 asked of a 100-byte vector pumps 100.
void EventStreamDecoder::Pump(const std::vector<unsigned char>& data, std::size_t length) {
  Pump(data.data(), std::min(length, data.size()));
}

// Runs a callback's body so that no exception unwinds through the runtime's C frames. The first
// exception is kept in m_callbackFailure, and the callbacks that follow in the same pump are
// skipped, so the handler sees nothing more of that chunk.
template <typename Body>
void EventStreamDecoder::Guarded(void* context, Body body) noexcept {
  auto* self = static_cast<EventStreamDecoder*>(context);
  if (self->m_callbackFailure) return;
  try {
    body(self->m_handler);
  } catch (...) {
    self->m_callbackFailure = std::current_exception();
  }
}

void EventStreamDecoder::Pump(const unsigned char* data, std::size_t length) {
  const nvx_byte_buf view = nvx_byte_buf_from_array(data, length);
  const int pumped = nvx_event_stream_streaming_decoder_pump(&m_decoder, &view);
  // Comes before the result check, so a handler's own exception wins over a framing fault. The
  // exchange empties the slot; otherwise Guarded would skip the callbacks of every later pump.
  if (m_callbackFailure) std::rethrow_exception(std::exchange(m_callbackFailure, nullptr));
  if (pumped == NVX_OP_SUCCESS) return;
  // Some framing faults (an unknown header type, a header running past its section) stop the
  // runtime's decoder without its error callback: the handler must hear of them all the same.
  if (m_handler != nullptr && !m_handler->IsFailure()) {
    // A fault that came through onError has already been through SetFailure, and the check above
    // keeps it from being reported twice.
    const int errorCode = nvx_last_error_or_unknown_error();
    ReportFailure(m_handler, errorCode, nvx_error_str(errorCode));
  }
}

// Clears the handler only; m_decoder keeps its place in the byte stream.
void EventStreamDecoder::Reset() {
  if (m_handler) m_handler->Reset();
}

// Starts over with another handler: the old decoder state is released before it is zeroed, and a
// half-read message is forgotten. A null handler is accepted; the callbacks then only log.
void EventStreamDecoder::ResetEventStreamHandler(EventStreamHandler* handler) {
  nvx_event_stream_streaming_decoder_clean_up(&m_decoder);
  m_decoder = {};
  m_handler = handler;
  InitDecoder();
}

void EventStreamDecoder::onPreludeReceived(nvx_event_stream_streaming_decoder*,
                                           nvx_event_stream_message_prelude* prelude, void* context) {
  Guarded(context, [&](EventStreamHandler* handler) {
    if (!handler) {
      NVX_LOGSTREAM_ERROR(kDecoderTag, "Prelude received, but handler is null.");
      return;
    }
    handler->Reset();
    // The lengths are unsigned. A total of 100 with 30 bytes of headers leaves 54 for the payload,
    // but a total of 40 would wrap to 4294967290, so such a prelude sets no metadata.
    if (prelude->total_len < prelude->headers_len + kEventStreamDecoderFramingBytes) return;
    handler->SetMessageMetadata(prelude->total_len, prelude->headers_len,
                                prelude->total_len - prelude->headers_len - kEventStreamDecoderFramingBytes);
    NVX_LOGSTREAM_TRACE(kDecoderTag, "Message received, the expected length of the message is: "
                                         << prelude->total_len << " bytes, and the expected length of the header is: "
                                         << prelude->headers_len << " bytes");
  });
}

void EventStreamDecoder::onHeaderReceived(nvx_event_stream_streaming_decoder*, nvx_event_stream_message_prelude*,
                                          nvx_event_stream_header_value_pair* header, void* context) {
  Guarded(context, [&](EventStreamHandler* handler) {
    if (!handler) {
      NVX_LOGSTREAM_ERROR(kDecoderTag, "Header received, but handler is null.");
      return;
    }
    // The name is built from pointer and length, without relying on a terminating zero.
    const std::string name(header->header_name, header->header_name_len);
    const std::size_t valueLength = nvx_event_stream_header_value_length(header);
    // The second argument is the header's size within the message: an 11-byte name with a 5-byte
    // value counts as 20.
    handler->InsertMessageEventHeader(name, name.size() + valueLength + 4, HeaderValueOf(header));
  });
}

void EventStreamDecoder::onPayloadSegment(nvx_event_stream_streaming_decoder*, nvx_byte_buf* payload,
                                          int8_t isFinalSegment, void* context) {
  Guarded(context, [&](EventStreamHandler* handler) {
    if (!handler) {
      NVX_LOGSTREAM_ERROR(kDecoderTag, "Payload received, but handler is null.");
      return;
    }
    // The last segment still precedes the message checksum: the message goes to OnEvent only once
    // that checksum has matched (onMessageComplete).
    (void)isFinalSegment;
    handler->WriteMessageEventPayload(payload->buffer, payload->len);
  });
}

void EventStreamDecoder::onMessageComplete(nvx_event_stream_streaming_decoder*, uint32_t, void* context) {
  Guarded(context, [&](EventStreamHandler* handler) {
    if (!handler) {
      NVX_LOGSTREAM_ERROR(kDecoderTag, "Message completed, but handler is null.");
      return;
    }
    // The handler must see the message before Reset clears it for the next one.
    handler->OnEvent();
    handler->Reset();
  });
}

void EventStreamDecoder::ReportFailure(EventStreamHandler* handler, int errorCode, const char* message) {
  // Whatever of the message arrived before the failure is unverified: it is dropped, and the
  // handler sees only the failure with the runtime's text.
  handler->Reset();
  // Set after Reset, so that it cannot undo them, and before OnEvent, which has to find them. No
  // Reset follows OnEvent here, unlike in onMessageComplete: HandlerFailed is asked about the
  // failure later.
  handler->SetFailure();
  handler->SetInternalError(errorCode);
  const std::string text = message != nullptr ? message : "";
  handler->WriteMessageEventPayload(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  handler->OnEvent();
}

void EventStreamDecoder::onError(nvx_event_stream_streaming_decoder*, nvx_event_stream_message_prelude*,
                                 int errorCode, const char* message, void* context) {
  Guarded(context, [&](EventStreamHandler* handler) {
    if (!handler) {
      NVX_LOGSTREAM_ERROR(kDecoderTag, "Error received, but handler is null.");
      return;
    }
    ReportFailure(handler, errorCode, message);
  });
}

// At least 2 bytes, because the put area is one shorter than the buffer: a length of 0 or 1 still
// leaves room for one character, and 1024 gives 1023. The get area starts empty, so the first read
// goes to underflow.
EventStreamBuf::EventStreamBuf(EventStreamDecoder& decoder, std::size_t bufferLength)
    : m_byteBuffer(std::max<std::size_t>(bufferLength, 2)), m_bufferLength(m_byteBuffer.size()), m_decoder(decoder) {
  char* begin = m_byteBuffer.data();
  setp(begin, begin + m_bufferLength - 1);
  setg(begin, begin, begin);
}

// Pumps what is still buffered, so the decoder must outlive this object.
EventStreamBuf::~EventStreamBuf() {
  if (!m_decoder.HandlerFailed()) writeToDecoder();
}

// Pumps the whole put area and empties it for reuse. When that pump makes the handler fail, the
// chunk is copied to m_err instead and the put area is closed.
void EventStreamBuf::writeToDecoder() {
  if (pptr() <= pbase()) return;
  const std::size_t length = static_cast<std::size_t>(pptr() - pbase());
  m_decoder.Pump(reinterpret_cast<const unsigned char*>(pbase()), length);
  if (!m_decoder.HandlerFailed()) {
    setp(m_byteBuffer.data(), m_byteBuffer.data() + m_bufferLength - 1);
    return;
  }
  // Keep the chunk in which the failure was found, for a reader who wants to see it.
  m_err.write(pbase(), static_cast<std::streamsize>(length));
  if (m_err.fail()) {
    NVX_LOGSTREAM_ERROR(kBufTag, "Failed to write " << length << " (eof: " << (m_err.eof() ? 1 : 0)
                                                    << ", bad: " << (m_err.bad() ? 1 : 0) << ")");
  }
  // An empty put area sends every later write to overflow, which refuses it.
  setp(m_byteBuffer.data(), m_byteBuffer.data());
}

EventStreamBuf::int_type EventStreamBuf::overflow(int_type ch) {
  if (m_decoder.HandlerFailed()) return traits_type::eof();
  // With a buffer length of 4 the area holds 3 characters: the fourth pumps those three and is
  // then stored at index 0.
  if (pptr() >= epptr()) {
    writeToDecoder();
    // Still full after the pump means that writeToDecoder closed the area because the handler
    // failed.
    if (pptr() >= epptr()) {
      NVX_LOGSTREAM_ERROR(kBufTag, "Failed to decode EventStream event on char with int value: " << ch);
      setp(m_byteBuffer.data(), m_byteBuffer.data() + m_bufferLength - 1);
      return traits_type::eof();
    }
  }
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::eof();
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

// Lets a flush pump a part-filled buffer. The result is 0 even when the handler has failed.
int EventStreamBuf::sync() {
  if (!m_decoder.HandlerFailed()) writeToDecoder();
  return 0;
}

// There is something to read only after a failure: the chunk kept in m_err. It is read into the
// same memory that the put area used.
EventStreamBuf::int_type EventStreamBuf::underflow() {
  if (!m_decoder.HandlerFailed() || !m_err.good()) return traits_type::eof();
  m_err.flush();
  m_err.read(m_byteBuffer.data(), static_cast<std::streamsize>(m_bufferLength));
  const std::streamsize got = m_err.gcount();
  // A short read is still delivered. With 300 bytes kept and a 1024-byte buffer the first call
  // gives 300 and leaves m_err at its end, so the next call returns eof.
  if (got <= 0) return traits_type::eof();
  setg(m_byteBuffer.data(), m_byteBuffer.data(), m_byteBuffer.data() + got);
  return traits_type::to_int_type(*gptr());
}

// Turns each kind of offset into an absolute position for seekpos. From the end, a positive offset
// counts backwards: 10 in a 1024-byte buffer gives 1013.
EventStreamBuf::pos_type EventStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode which) {
  if (dir == std::ios_base::beg) return seekpos(off, which);
  if (dir == std::ios_base::end) return seekpos(static_cast<off_type>(m_bufferLength) - 1 - off, which);
  if (which & std::ios_base::out) return seekpos(off + (pptr() - pbase()), which);
  return seekpos(off + (gptr() - eback()), which);
}

EventStreamBuf::pos_type EventStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  if (pos < 0 || static_cast<std::size_t>(pos) > m_bufferLength) return pos_type(off_type(-1));
  // For output the position is only range-checked and returned; the put pointer does not move.
  if (which & std::ios_base::out) return pos;
  // Reading to the end leaves m_err with its fail bit set, and seekg would then do nothing.
  m_err.clear();
  m_err.seekg(pos);
  return m_err.tellg();
}

}  // namespace Event
}  // namespace Utils
}  // namespace Nvx
