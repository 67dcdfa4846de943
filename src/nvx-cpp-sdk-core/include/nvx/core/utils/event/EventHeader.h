#pragma once

#include <nvx/core/utils/Array.h>
#include <nvx/core/utils/UUID.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Nvx {
namespace Utils {
namespace Event {

// The typed value of one event-stream message header.
class EventHeaderValue {
 public:
  enum class EventHeaderType : int32_t {
    BOOL_TRUE = 0,
    BOOL_FALSE = 1,
    BYTE = 2,
    INT16 = 3,
    INT32 = 4,
    INT64 = 5,
    BYTE_BUF = 6,
    STRING = 7,
    TIMESTAMP = 8,
    UUID = 9,
    UNKNOWN = 10
  };

  // "BYTE_BUF" for type 6; "UNKNOWN" for any value outside the table.
  static std::string GetNameForEventHeaderType(EventHeaderType type);
  // Exact names; "BYTE_BUFFER" (not "BYTE_BUF") reads as type 6; anything else is UNKNOWN.
  static EventHeaderType GetEventHeaderTypeForName(const std::string& name);

  EventHeaderValue() : m_eventHeaderType(EventHeaderType::UNKNOWN) {}
  // A fixed-width value: the two booleans, byte, 16-, 32- and 64-bit integers and the timestamp
  // (milliseconds since the epoch).
  EventHeaderValue(EventHeaderType type, int64_t fixedValue);
  // A variable-length value: byte buffer, string or UUID bytes.
  EventHeaderValue(EventHeaderType type, const unsigned char* data, std::size_t length);
  explicit EventHeaderValue(const std::string& text);

  EventHeaderType GetType() const { return m_eventHeaderType; }

  // Each getter answers the value when the type matches; otherwise it logs the mismatch and answers
  // the fallback (false, 0, an empty array or text, or the UUID of an empty text).
  bool GetEventHeaderValueAsBoolean() const;
  uint8_t GetEventHeaderValueAsByte() const;
  int16_t GetEventHeaderValueAsInt16() const;
  int32_t GetEventHeaderValueAsInt32() const;
  int64_t GetEventHeaderValueAsInt64() const;
  Array<uint8_t> GetEventHeaderValueAsBytebuf() const;
  std::string GetEventHeaderValueAsString() const;
  int64_t GetEventHeaderValueAsTimestamp() const;
  Utils::UUID GetEventHeaderValueAsUuid() const;

  // The value as text: booleans "1"/"0", a byte as its character, integers in decimal, bytes and
  // strings unchanged, timestamps in RFC 822 form in UTC, UUIDs in their text form.
  std::string ToString() const;

 private:
  bool TypeIs(EventHeaderType expected, const char* expectedName) const;

  EventHeaderType m_eventHeaderType;
  Array<uint8_t> m_eventHeaderVariableLengthValue;
  int64_t m_eventHeaderStaticValue = 0;
};

}  // namespace Event
}  // namespace Utils
}  // namespace Nvx
