/*
 * Holds one event-stream message while it is assembled, and converts message and content kinds to
 * and from names. An EventStreamHandler keeps one Message and passes its header map and payload
 * bytes on to a derived class's OnEvent. The length setters only store a number and leave the
 * payload's size alone.
 */
#pragma once

#include <nvx/core/utils/event/EventHeader.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Event {

// Without extern, a const array at namespace scope would have internal linkage; sizeof cannot be
// used on these, as their bounds are not declared here.
extern const char EVENT_TYPE_HEADER[];
extern const char CONTENT_TYPE_HEADER[];
extern const char MESSAGE_TYPE_HEADER[];
extern const char ERROR_CODE_HEADER[];
extern const char ERROR_MESSAGE_HEADER[];
extern const char EXCEPTION_TYPE_HEADER[];

// One event-stream message as a handler collects it: lengths from the prelude, headers, payload.
class Message {
 public:
  enum class MessageType : int32_t { MESSAGE_UNKNOWN = 0, MESSAGE_EVENT, MESSAGE_ERROR, MESSAGE_EXCEPTION };
  enum class ContentType : int32_t { CONTENT_UNKNOWN = 0, CONTENT_OCTET_STREAM, CONTENT_JSON, CONTENT_TEXT };
  // Names to kinds and back; a name that is not exactly one of the known ones is unknown.
  static MessageType GetMessageTypeForName(const std::string& name);
  static std::string GetNameForMessageType(MessageType value);
  static ContentType GetContentTypeForName(const std::string& name);
  static std::string GetNameForContentType(ContentType value);

  void Reset();

  uint64_t GetTotalLength() const { return m_totalLength; }
  void SetTotalLength(uint64_t length) { m_totalLength = length; }
  uint64_t GetHeadersLength() const { return m_headersLength; }
  void SetHeadersLength(uint64_t length) { m_headersLength = length; }
  uint64_t GetPayloadLength() const { return m_payloadLength; }
  void SetPayloadLength(uint64_t length) { m_payloadLength = length; }

  // The first value inserted under a name stays.
  void InsertEventHeader(const std::string& name, const EventHeaderValue& value);
  const std::map<std::string, EventHeaderValue>& GetEventHeaders() const { return m_eventHeaders; }
  // Writing through this map bypasses the first-value rule of InsertEventHeader: operator[] can
  // overwrite a value, and for an absent name it adds one of type UNKNOWN.
  std::map<std::string, EventHeaderValue>& GetEventHeaders() { return m_eventHeaders; }

  void WriteEventPayload(const unsigned char* data, std::size_t length);
  void WriteEventPayload(const std::vector<unsigned char>& bytes);
  void WriteEventPayload(const std::string& text);
  const std::vector<unsigned char>& GetEventPayload() const { return m_eventPayload; }
  // A caller may move the bytes out through this reference; GetPayloadLength still returns its
  // stored number afterwards.
  std::vector<unsigned char>& GetEventPayload() { return m_eventPayload; }
  // Copies by range, so zero bytes inside the payload are kept and do not end the text.
  std::string GetEventPayloadAsString() const { return std::string(m_eventPayload.begin(), m_eventPayload.end()); }

 private:
  uint64_t m_totalLength = 0;
  uint64_t m_headersLength = 0;
  uint64_t m_payloadLength = 0;
  std::map<std::string, EventHeaderValue> m_eventHeaders;
  std::vector<unsigned char> m_eventPayload;
};

}  // namespace Event
}  // namespace Utils
}  // namespace Nvx
