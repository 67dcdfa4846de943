#pragma once

#include <nvx/core/http/HttpTypes.h>
#include <nvx/core/utils/event/EventMessage.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Event {

// Collects the headers and payload of the message in hand for a derived class's OnEvent. A message is
// complete when the header and payload bytes received equal the lengths its prelude announced. One
// handler is driven by the one thread that reads its response.
class EventStreamHandler {
 public:
  EventStreamHandler() = default;
  virtual ~EventStreamHandler() = default;

  virtual void Reset();
  virtual bool IsMessageCompleted() const;
  virtual void SetMessageMetadata(uint64_t totalLength, uint64_t headersLength, uint64_t payloadLength);
  virtual void WriteMessageEventPayload(const unsigned char* data, std::size_t length);
  virtual std::vector<unsigned char>& GetEventPayloadWithOwnership() { return m_message.GetEventPayload(); }
  virtual std::string GetEventPayloadAsString() { return m_message.GetEventPayloadAsString(); }
  // The header's bytes count towards completion even when its name was already present.
  virtual void InsertMessageEventHeader(const std::string& eventHeaderName, std::size_t eventHeaderLength,
                                        const EventHeaderValue& eventHeaderValue);
  virtual std::map<std::string, EventHeaderValue>& GetEventHeaders() { return m_message.GetEventHeaders(); }
  virtual Http::HeaderValueCollection GetEventHeadersAsHttpHeaders() const;
  virtual void OnEvent() = 0;

  bool IsFailure() const { return m_failure; }
  void SetFailure() { m_failure = true; }
  int GetInternalError() const { return m_internalError; }
  void SetInternalError(int errorCode) { m_internalError = errorCode; }

 protected:
  const Message& GetMessage() const { return m_message; }

 private:
  bool m_failure = false;
  int m_internalError = 0;
  uint64_t m_headersBytesReceived = 0;
  uint64_t m_payloadBytesReceived = 0;
  Message m_message;
};

}  // namespace Event
}  // namespace Utils
}  // namespace Nvx
