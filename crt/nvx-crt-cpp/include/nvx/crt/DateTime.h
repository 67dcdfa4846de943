#pragma once

#include <nvx/crt/Types.h>

#include <nvx/common/date_time.h>

#include <chrono>
#include <cstdint>

namespace Nvx {
namespace Crt {

enum class DateFormat {
  RFC822 = NVX_DATE_FORMAT_RFC822,
  ISO_8601 = NVX_DATE_FORMAT_ISO_8601,
  ISO_8601_BASIC = NVX_DATE_FORMAT_ISO_8601_BASIC,
  AutoDetect = NVX_DATE_FORMAT_AUTO_DETECT,
};

enum class Month {
  January = 0, February, March, April, May, June, July, August, September, October, November, December,
};

enum class DayOfWeek { Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

// A point in time over the runtime's date-time record. Every constructor and assignment is valid
// except the parsing ones, which are valid when the text parsed.
class DateTime final {
 public:
  DateTime() noexcept;
  DateTime(const std::chrono::system_clock::time_point& timepointToAssign) noexcept;
  DateTime(uint64_t millisSinceEpoch) noexcept;
  DateTime(double secondsSinceEpoch) noexcept;
  DateTime(const char* timestamp, DateFormat format) noexcept;

  DateTime& operator=(double secondsSinceEpoch) noexcept;
  DateTime& operator=(uint64_t millisSinceEpoch) noexcept;
  DateTime& operator=(const std::chrono::system_clock::time_point& timepointToAssign) noexcept;
  DateTime& operator=(const char* timestamp) noexcept;

  // Whole seconds are compared; milliseconds are ignored.
  bool operator==(const DateTime& other) const noexcept;
  bool operator<(const DateTime& other) const noexcept;
  bool operator>(const DateTime& other) const noexcept;
  bool operator!=(const DateTime& other) const noexcept;
  bool operator<=(const DateTime& other) const noexcept;
  bool operator>=(const DateTime& other) const noexcept;

  DateTime operator+(const std::chrono::milliseconds& a) const noexcept;
  DateTime operator-(const std::chrono::milliseconds& a) const noexcept;
  // The whole-second difference, in milliseconds.
  std::chrono::milliseconds operator-(const DateTime& other) const noexcept;

  explicit operator bool() const noexcept { return m_good; }
  int GetLastError() const noexcept { return LastError(); }

  // Append the text to the buffer's free space; false for AutoDetect or when it does not fit.
  bool ToLocalTimeString(DateFormat format, ByteBuf& outputBuf) const noexcept;
  bool ToGmtString(DateFormat format, ByteBuf& outputBuf) const noexcept;

  double SecondsWithMSPrecision() const noexcept;
  uint64_t Millis() const noexcept;
  std::chrono::system_clock::time_point UnderlyingTimestamp() const noexcept;

  uint16_t GetYear(bool localTime = false) const noexcept;
  Month GetMonth(bool localTime = false) const noexcept;
  uint8_t GetDay(bool localTime = false) const noexcept;
  DayOfWeek GetDayOfWeek(bool localTime = false) const noexcept;
  uint8_t GetHour(bool localTime = false) const noexcept;
  uint8_t GetMinute(bool localTime = false) const noexcept;
  uint8_t GetSecond(bool localTime = false) const noexcept;
  bool IsDST(bool localTime = false) const noexcept;

  static DateTime Now() noexcept;

 private:
  nvx_date_time m_date_time;
  bool m_good;
};

}  // namespace Crt
}  // namespace Nvx
