/*
 * Wraps the runtime's date-time record in a value type with comparison, arithmetic, formatting and
 * calendar fields. Numbers and clock values go straight into the record and mark the object good,
 * while text is parsed and the flag takes the outcome. The other operations work on the record
 * without looking at the flag, so a caller that parses text has to check it first.
 */
#include <nvx/crt/DateTime.h>

namespace Nvx {
namespace Crt {

namespace {
// The cast drops anything below a millisecond: 1.9996 s becomes 1999. The result is unsigned, so a
// time point before 1970 wraps round to a very large number.
uint64_t MillisOf(const std::chrono::system_clock::time_point& timepoint) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(timepoint.time_since_epoch()).count());
}
}  // namespace

DateTime::DateTime() noexcept : m_good(true) { nvx_date_time_init_epoch_millis(&m_date_time, 0); }

DateTime::DateTime(const std::chrono::system_clock::time_point& timepointToAssign) noexcept : m_good(true) {
  nvx_date_time_init_epoch_millis(&m_date_time, MillisOf(timepointToAssign));
}

DateTime::DateTime(uint64_t millisSinceEpoch) noexcept : m_good(true) {
  nvx_date_time_init_epoch_millis(&m_date_time, millisSinceEpoch);
}

DateTime::DateTime(double secondsSinceEpoch) noexcept : m_good(true) {
  nvx_date_time_init_epoch_secs(&m_date_time, secondsSinceEpoch);
}

// The record is set to the epoch before parsing, so it has defined contents whatever the parser
// does, and the object counts as bad until the parser returns 0.
DateTime::DateTime(const char* timestamp, DateFormat format) noexcept : m_good(false) {
  nvx_date_time_init_epoch_millis(&m_date_time, 0);
  const ByteCursor text = ByteCursorFromCString(timestamp);
  m_good = nvx_date_time_init_from_str_cursor(&m_date_time, &text, static_cast<nvx_date_format>(format)) == 0;
}

DateTime& DateTime::operator=(double secondsSinceEpoch) noexcept {
  nvx_date_time_init_epoch_secs(&m_date_time, secondsSinceEpoch);
  m_good = true;
  return *this;
}

DateTime& DateTime::operator=(uint64_t millisSinceEpoch) noexcept {
  nvx_date_time_init_epoch_millis(&m_date_time, millisSinceEpoch);
  m_good = true;
  return *this;
}

DateTime& DateTime::operator=(const std::chrono::system_clock::time_point& timepointToAssign) noexcept {
  nvx_date_time_init_epoch_millis(&m_date_time, MillisOf(timepointToAssign));
  m_good = true;
  return *this;
}

// Unlike the constructor, this detects the format itself and does not reset the record to the
// epoch first. After a failure only the flag is meaningful.
DateTime& DateTime::operator=(const char* timestamp) noexcept {
  const ByteCursor text = ByteCursorFromCString(timestamp);
  m_good = nvx_date_time_init_from_str_cursor(&m_date_time, &text, NVX_DATE_FORMAT_AUTO_DETECT) == 0;
  return *this;
}

// Equality, less and greater all test the sign of the same runtime difference, and the remaining
// three operators are negations of them, so the six cannot disagree.
bool DateTime::operator==(const DateTime& other) const noexcept {
  return nvx_date_time_diff(&m_date_time, &other.m_date_time) == 0;
}
bool DateTime::operator<(const DateTime& other) const noexcept {
  return nvx_date_time_diff(&m_date_time, &other.m_date_time) < 0;
}
bool DateTime::operator>(const DateTime& other) const noexcept {
  return nvx_date_time_diff(&m_date_time, &other.m_date_time) > 0;
}
bool DateTime::operator!=(const DateTime& other) const noexcept { return !(*this == other); }
bool DateTime::operator<=(const DateTime& other) const noexcept { return !(*this > other); }
bool DateTime::operator>=(const DateTime& other) const noexcept { return !(*this < other); }

// The sum is done in signed arithmetic so that a negative offset works: 5000 plus -1500 gives
// 3500. The total must not fall below zero, because the cast back to unsigned would wrap. The
// result is marked good even when this object is not.
DateTime DateTime::operator+(const std::chrono::milliseconds& a) const noexcept {
  return DateTime(static_cast<uint64_t>(static_cast<int64_t>(Millis()) + a.count()));
}

DateTime DateTime::operator-(const std::chrono::milliseconds& a) const noexcept {
  return DateTime(static_cast<uint64_t>(static_cast<int64_t>(Millis()) - a.count()));
}

// The difference is taken in whole seconds and then scaled, so the result is a multiple of 1000: a
// difference of 2 gives 2000 ms. For a finer result, subtract the Millis() values.
std::chrono::milliseconds DateTime::operator-(const DateTime& other) const noexcept {
  return std::chrono::milliseconds(static_cast<int64_t>(nvx_date_time_diff(&m_date_time, &other.m_date_time)) * 1000);
}

bool DateTime::ToLocalTimeString(DateFormat format, ByteBuf& outputBuf) const noexcept {
  // Auto-detection only makes sense for reading text. It is refused here before the runtime is
  // called, and the buffer is left untouched.
  if (format == DateFormat::AutoDetect) {
    return false;
  }
  return nvx_date_time_to_local_time_str(&m_date_time, static_cast<nvx_date_format>(format), &outputBuf) == 0;
}

bool DateTime::ToGmtString(DateFormat format, ByteBuf& outputBuf) const noexcept {
  if (format == DateFormat::AutoDetect) {
    return false;
  }
  return nvx_date_time_to_utc_time_str(&m_date_time, static_cast<nvx_date_format>(format), &outputBuf) == 0;
}

double DateTime::SecondsWithMSPrecision() const noexcept { return nvx_date_time_as_epoch_secs(&m_date_time); }

uint64_t DateTime::Millis() const noexcept { return nvx_date_time_as_millis(&m_date_time); }

// Goes through the record's time_t field, so the milliseconds are not carried over; Millis() keeps
// them.
std::chrono::system_clock::time_point DateTime::UnderlyingTimestamp() const noexcept {
  return std::chrono::system_clock::from_time_t(m_date_time.timestamp);
}

// In this group of getters localTime chooses between local time and UTC. Month and weekday are
// plain casts, so the wrapper's enums must keep the runtime's numbering.
uint16_t DateTime::GetYear(bool localTime) const noexcept { return nvx_date_time_year(&m_date_time, localTime); }
Month DateTime::GetMonth(bool localTime) const noexcept {
  return static_cast<Month>(nvx_date_time_month(&m_date_time, localTime));
}
uint8_t DateTime::GetDay(bool localTime) const noexcept { return nvx_date_time_month_day(&m_date_time, localTime); }
DayOfWeek DateTime::GetDayOfWeek(bool localTime) const noexcept {
  return static_cast<DayOfWeek>(nvx_date_time_day_of_week(&m_date_time, localTime));
}
uint8_t DateTime::GetHour(bool localTime) const noexcept { return nvx_date_time_hour(&m_date_time, localTime); }
uint8_t DateTime::GetMinute(bool localTime) const noexcept { return nvx_date_time_minute(&m_date_time, localTime); }
uint8_t DateTime::GetSecond(bool localTime) const noexcept { return nvx_date_time_second(&m_date_time, localTime); }
bool DateTime::IsDST(bool localTime) const noexcept { return nvx_date_time_dst(&m_date_time, localTime); }

DateTime DateTime::Now() noexcept {
  // The default constructor has already marked the object good; only the record needs replacing.
  DateTime now;
  nvx_date_time_init_now(&now.m_date_time);
  return now;
}

}  // namespace Crt
}  // namespace Nvx
