/*
 * Collects one event-stream message from the pieces in which it is delivered, and maps message and
 * content types to names and back. The handler is reset, told the announced lengths, then fed
 * headers and payload chunks; each feed stores data in the message and raises a byte counter.
 * Comparing those counters with the announced lengths tells whether the message is whole.
 */
#include <nvx/core/utils/event/EventMessage.h>
#include <nvx/core/utils/event/EventStreamHandler.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <algorithm>

namespace Nvx {
namespace Utils {
namespace Event {

const char EVENT_TYPE_HEADER[] = ":event-type";
const char CONTENT_TYPE_HEADER[] = ":content-type";
const char MESSAGE_TYPE_HEADER[] = ":message-type";
const char ERROR_CODE_HEADER[] = ":error-code";
const char ERROR_MESSAGE_HEADER[] = ":error-message";
const char EXCEPTION_TYPE_HEADER[] = ":exception-type";

namespace {
// Prelude (12 bytes) and message checksum (4 bytes) around headers and payload.
constexpr uint64_t kFramingBytes = 16;
// Reserving is only a hint; a length announced by the peer never makes a larger up-front allocation.
constexpr uint64_t kMaxPayloadReserve = 16 * 1024 * 1024;
}  // namespace

void Message::Reset() {
  m_totalLength = 0;
  m_headersLength = 0;
  m_payloadLength = 0;
  // Old headers have to go before the next message, because InsertEventHeader does not replace an
  // entry that is already there.
  m_eventHeaders.clear();
  m_eventPayload.clear();
}

void Message::InsertEventHeader(const std::string& name, const EventHeaderValue& value) {
  m_eventHeaders.emplace(name, value);
}

void Message::WriteEventPayload(const unsigned char* data, std::size_t length) {
  // A null or empty chunk adds nothing; others are appended, so a payload may arrive over several
  // calls.
  if (data != nullptr && length > 0) {
    m_eventPayload.insert(m_eventPayload.end(), data, data + length);
  }
}

void Message::WriteEventPayload(const std::vector<unsigned char>& bytes) {
  m_eventPayload.insert(m_eventPayload.end(), bytes.begin(), bytes.end());
}

void Message::WriteEventPayload(const std::string& text) {
  m_eventPayload.insert(m_eventPayload.end(), text.begin(), text.end());
}

// Call this between messages, or the old byte counts carry over. Counters and announced lengths
// are then all zero, so IsMessageCompleted is true until SetMessageMetadata announces some bytes.
void EventStreamHandler::Reset() {
  m_failure = false;
  m_internalError = 0;
  m_headersBytesReceived = 0;
  m_payloadBytesReceived = 0;
  m_message.Reset();
}

bool EventStreamHandler::IsMessageCompleted() const {
  // The match is exact: with 40 header and 100 payload bytes announced, 99 or 101 payload bytes
  // both count as incomplete.
  return m_headersBytesReceived == m_message.GetHeadersLength() &&
         m_payloadBytesReceived == m_message.GetPayloadLength();
}

void EventStreamHandler::SetMessageMetadata(uint64_t totalLength, uint64_t headersLength, uint64_t payloadLength) {
  m_message.SetTotalLength(totalLength);
  m_message.GetEventPayload().reserve(static_cast<std::size_t>(std::min(totalLength, kMaxPayloadReserve)));
  m_message.SetHeadersLength(headersLength);
  m_message.SetPayloadLength(payloadLength);
  // Headers of 40 and a payload of 100 need a total of 156. A mismatch is only logged, and
  // completion still goes by the two separate lengths.
  if (totalLength != headersLength + payloadLength + kFramingBytes) {
    NVX_LOGSTREAM_WARN("EventStreamHandler", "Message total length mismatch.");
  }
}

void EventStreamHandler::WriteMessageEventPayload(const unsigned char* data, std::size_t length) {
  m_message.WriteEventPayload(data, length);
  m_payloadBytesReceived += length;
}

void EventStreamHandler::InsertMessageEventHeader(const std::string& eventHeaderName, std::size_t eventHeaderLength,
                                                  const EventHeaderValue& eventHeaderValue) {
  m_message.InsertEventHeader(eventHeaderName, eventHeaderValue);
  // Counts the length the caller passes, not the size of the stored name and value, and does so
  // even when the name was already present.
  m_headersBytesReceived += eventHeaderLength;
}

Http::HeaderValueCollection EventStreamHandler::GetEventHeadersAsHttpHeaders() const {
  Http::HeaderValueCollection headers;
  for (const auto& [name, value] : m_message.GetEventHeaders()) {
    headers.emplace(name, value.ToString());
  }
  return headers;
}

}  // namespace Event
}  // namespace Utils
}  // namespace Nvx

namespace Nvx {
namespace Utils {
namespace Event {

namespace {
// Positions in both tables are the numeric enum values, and entry 0 is the fallback, so new names
// must keep to the enum's order.
const char* const kMessageTypeNames[] = {"unknown", "event", "error", "exception"};
const char* const kContentTypeNames[] = {"unknown", "application/octet-stream", "application/json", "text/plain"};

// Names are matched by their whole text: a different name whose hash happens to match is unknown.
template <std::size_t N>
int32_t IndexOf(const char* const (&names)[N], const std::string& name) {
  for (std::size_t i = 1; i < N; ++i) {
    if (name == names[i]) return static_cast<int32_t>(i);
  }
  return 0;
}

template <std::size_t N>
std::string NameAt(const char* const (&names)[N], int32_t index) {
  // An index outside the table falls back to entry 0: for message types 2 gives "error" and 9
  // gives "unknown".
  return index > 0 && static_cast<std::size_t>(index) < N ? names[index] : names[0];
}
}  // namespace

Message::MessageType Message::GetMessageTypeForName(const std::string& name) {
  return static_cast<MessageType>(IndexOf(kMessageTypeNames, name));
}

std::string Message::GetNameForMessageType(MessageType value) {
  return NameAt(kMessageTypeNames, static_cast<int32_t>(value));
}

Message::ContentType Message::GetContentTypeForName(const std::string& name) {
  return static_cast<ContentType>(IndexOf(kContentTypeNames, name));
}

std::string Message::GetNameForContentType(ContentType value) {
  return NameAt(kContentTypeNames, static_cast<int32_t>(value));
}

}  // namespace Event
}  // namespace Utils
}  // namespace Nvx
