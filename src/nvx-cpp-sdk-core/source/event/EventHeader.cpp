/*
 * Holds one typed event header value and converts it to and from type names, native C++ types and
 * text. Fixed-width types keep their value in one integer, while byte buffers, strings and UUIDs
 * keep bytes in an array; the type tag set at construction decides which of the two is read. The
 * typed getters check that tag first, and on a mismatch they log an error and return a zero or
 * fallback value. Callers therefore need the type to tell a real zero from a refused read.
 */
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/event/EventHeader.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <algorithm>
#include <array>

namespace Nvx {
namespace Utils {
namespace Event {

namespace {

constexpr char kTag[] = "EventHeader";

// Indexed by the numeric value of EventHeaderType, so the order must follow the enum; a name
// inserted in the middle would shift those after it.
constexpr std::array<const char*, 10> kTypeNames = {"BOOL_TRUE", "BOOL_FALSE", "BYTE",   "INT16",     "INT32",
                                                    "INT64",     "BYTE_BUF",   "STRING", "TIMESTAMP", "UUID"};

// Decides which of the two storage members a type uses. Both constructors rely on it, so a new
// fixed-width type has to be listed here.
bool IsFixedWidth(EventHeaderValue::EventHeaderType type) {
  using T = EventHeaderValue::EventHeaderType;
  return type == T::BOOL_TRUE || type == T::BOOL_FALSE || type == T::BYTE || type == T::INT16 || type == T::INT32 ||
         type == T::INT64 || type == T::TIMESTAMP;
}

}  // namespace

std::string EventHeaderValue::GetNameForEventHeaderType(EventHeaderType type) {
  const auto index = static_cast<int32_t>(type);
  // The sign is tested before the cast to an unsigned index, and a value past the table gives
  // UNKNOWN instead of a read beyond its end.
  if (index < 0 || static_cast<std::size_t>(index) >= kTypeNames.size()) {
    return "UNKNOWN";
  }
  return kTypeNames[static_cast<std::size_t>(index)];
}

EventHeaderValue::EventHeaderType EventHeaderValue::GetEventHeaderTypeForName(const std::string& name) {
  if (name == "BYTE_BUFFER") {
    return EventHeaderType::BYTE_BUF;
  }
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    // The table's own spelling BYTE_BUF is skipped, so only BYTE_BUFFER, handled above, maps to
    // that type.
    if (i != static_cast<std::size_t>(EventHeaderType::BYTE_BUF) && name == kTypeNames[i]) {
      return static_cast<EventHeaderType>(i);
    }
  }
  return EventHeaderType::UNKNOWN;
}

EventHeaderValue::EventHeaderValue(EventHeaderType type, int64_t fixedValue) : m_eventHeaderType(type) {
  if (type == EventHeaderType::BOOL_TRUE || type == EventHeaderType::BOOL_FALSE) {
    // Booleans are stored as 0 or 1, so 7 becomes 1. The boolean getter accepts either boolean tag
    // and answers from this stored value.
    m_eventHeaderStaticValue = fixedValue != 0 ? 1 : 0;
  } else if (IsFixedWidth(type)) {
    m_eventHeaderStaticValue = fixedValue;
  }
}

EventHeaderValue::EventHeaderValue(EventHeaderType type, const unsigned char* data, std::size_t length)
    : m_eventHeaderType(type) {
  // With null data, zero length or a fixed-width type no bytes are stored, but the type tag is
  // still set.
  if (data != nullptr && length > 0 && !IsFixedWidth(type)) {
    m_eventHeaderVariableLengthValue = Array<uint8_t>(data, length);
  }
}

// Passes data and size rather than a C string, so zero bytes inside the text count towards the
// length.
EventHeaderValue::EventHeaderValue(const std::string& text)
    : EventHeaderValue(EventHeaderType::STRING, reinterpret_cast<const unsigned char*>(text.data()), text.size()) {}

bool EventHeaderValue::TypeIs(EventHeaderType expected, const char* expectedName) const {
  if (m_eventHeaderType == expected) {
    return true;
  }
  NVX_LOGSTREAM_ERROR(kTag, "Expected event header type is " << expectedName << ", but encountered "
                                                             << GetNameForEventHeaderType(m_eventHeaderType));
  return false;
}

bool EventHeaderValue::GetEventHeaderValueAsBoolean() const {
  if (m_eventHeaderType != EventHeaderType::BOOL_TRUE && m_eventHeaderType != EventHeaderType::BOOL_FALSE) {
    NVX_LOGSTREAM_ERROR(kTag, "Expected event header type is TRUE or FALSE, but encountered "
                                  << GetNameForEventHeaderType(m_eventHeaderType));
    return false;
  }
  return m_eventHeaderStaticValue != 0;
}

uint8_t EventHeaderValue::GetEventHeaderValueAsByte() const {
  // The stored integer is cut to its low 8 bits: 300 comes back as 44.
  return TypeIs(EventHeaderType::BYTE, "BYTE") ? static_cast<uint8_t>(m_eventHeaderStaticValue) : 0;
}

int16_t EventHeaderValue::GetEventHeaderValueAsInt16() const {
  return TypeIs(EventHeaderType::INT16, "INT16") ? static_cast<int16_t>(m_eventHeaderStaticValue) : 0;
}

int32_t EventHeaderValue::GetEventHeaderValueAsInt32() const {
  return TypeIs(EventHeaderType::INT32, "INT32") ? static_cast<int32_t>(m_eventHeaderStaticValue) : 0;
}

int64_t EventHeaderValue::GetEventHeaderValueAsInt64() const {
  return TypeIs(EventHeaderType::INT64, "INT64") ? m_eventHeaderStaticValue : 0;
}

Array<uint8_t> EventHeaderValue::GetEventHeaderValueAsBytebuf() const {
  return TypeIs(EventHeaderType::BYTE_BUF, "BYTE_BUF") ? m_eventHeaderVariableLengthValue : Array<uint8_t>();
}

std::string EventHeaderValue::GetEventHeaderValueAsString() const {
  if (!TypeIs(EventHeaderType::STRING, "STRING")) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(m_eventHeaderVariableLengthValue.GetUnderlyingData()),
                     m_eventHeaderVariableLengthValue.GetLength());
}

int64_t EventHeaderValue::GetEventHeaderValueAsTimestamp() const {
  return TypeIs(EventHeaderType::TIMESTAMP, "TIMESTAMP") ? m_eventHeaderStaticValue : 0;
}

Utils::UUID EventHeaderValue::GetEventHeaderValueAsUuid() const {
  if (!TypeIs(EventHeaderType::UUID, "UUID")) {
    return Utils::UUID(std::string());
  }
  // A short value is padded with zeros rather than read past its end.
  std::array<unsigned char, 16> bytes{};
  // At most 16 bytes are copied, so a longer value is cut to its first 16; with 5 bytes stored,
  // the last 11 stay zero.
  std::copy_n(m_eventHeaderVariableLengthValue.GetUnderlyingData(),
              std::min<std::size_t>(bytes.size(), m_eventHeaderVariableLengthValue.GetLength()), bytes.begin());
  return Utils::UUID(bytes);
}

std::string EventHeaderValue::ToString() const {
  switch (m_eventHeaderType) {
    case EventHeaderType::BOOL_TRUE:
    case EventHeaderType::BOOL_FALSE:
      return StringUtils::to_string(m_eventHeaderStaticValue != 0);
    // The integer cases narrow to the width of their type first, so the text agrees with what the
    // matching getter returns.
    case EventHeaderType::BYTE:
      return StringUtils::to_string(static_cast<unsigned char>(m_eventHeaderStaticValue));
    case EventHeaderType::INT16:
      return StringUtils::to_string(static_cast<short>(m_eventHeaderStaticValue));
    case EventHeaderType::INT32:
      return StringUtils::to_string(static_cast<int>(m_eventHeaderStaticValue));
    case EventHeaderType::INT64:
      return StringUtils::to_string(static_cast<long long>(m_eventHeaderStaticValue));
    case EventHeaderType::BYTE_BUF:
    case EventHeaderType::STRING:
      // Bytes are returned as they are, without hex or base64, so a BYTE_BUF result can hold
      // unprintable characters.
      return std::string(reinterpret_cast<const char*>(m_eventHeaderVariableLengthValue.GetUnderlyingData()),
                         m_eventHeaderVariableLengthValue.GetLength());
    case EventHeaderType::TIMESTAMP:
      return DateTime(m_eventHeaderStaticValue).ToGmtString(DateFormat::RFC822);
    case EventHeaderType::UUID:
      return GetEventHeaderValueAsUuid().ToString();
    default:
      NVX_LOGSTREAM_ERROR(kTag, "Cannot transform EventHeader value to string: type is unknown");
      return "";
  }
}

}  // namespace Event
}  // namespace Utils
}  // namespace Nvx
