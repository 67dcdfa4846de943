/*
 * Holds a moment as microseconds on the system clock together with a validity flag, and declares
 * its conversions to and from numbers, text and calendar fields. Comparisons read only the stored
 * time, so a value built from text should be checked with WasParseSuccessful before it is compared
 * or formatted.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace Nvx {
namespace Utils {

enum class DateFormat { RFC822 = 0, ISO_8601 = 1, ISO_8601_BASIC = 2, AUTO_DETECT = 3 };

// Counts from 0 like tm_mon in std::tm, so December is 11 and a printed month number needs 1
// added.
enum class Month { January = 0, February, March, April, May, June, July, August, September, October, November, December };

enum class DayOfWeek { Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

// A point in time with microsecond resolution; invalid only after a failed parse.
class DateTime {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

  DateTime();
  DateTime(const std::chrono::system_clock::time_point& timepointToAssign);
  DateTime(const TimePoint& timepointToAssign) : m_time(timepointToAssign) {}
  // The argument's type picks the unit here: int64_t counts milliseconds, while double and
  // uint64_t count seconds. The value 5000 is 5 seconds after the epoch as int64_t but 5000
  // seconds as uint64_t, and a plain int is ambiguous and needs a cast.
  explicit DateTime(int64_t millisSinceEpoch);
  explicit DateTime(double secondsSinceEpoch);
  explicit DateTime(uint64_t secondsSinceEpoch);
  DateTime(const std::string& timestamp, DateFormat format);
  DateTime(const char* timestamp, DateFormat format);

  DateTime& operator=(const std::string& timestamp);
  DateTime& operator=(double secondsSinceEpoch);
  // There is no uint64_t assignment, so assigning one is ambiguous between this overload and the
  // double one.
  DateTime& operator=(int64_t millisSinceEpoch);
  DateTime& operator=(const std::chrono::system_clock::time_point& timepointToAssign);

  bool operator==(const DateTime& other) const { return m_time == other.m_time; }
  bool operator!=(const DateTime& other) const { return m_time != other.m_time; }
  bool operator<(const DateTime& other) const { return m_time < other.m_time; }
  bool operator>(const DateTime& other) const { return m_time > other.m_time; }
  bool operator<=(const DateTime& other) const { return m_time <= other.m_time; }
  bool operator>=(const DateTime& other) const { return m_time >= other.m_time; }

  DateTime operator+(const std::chrono::milliseconds& a) const;
  DateTime operator-(const std::chrono::milliseconds& a) const;
  // The difference in milliseconds.
  int64_t operator-(const DateTime& other) const;
  static int64_t Diff(const DateTime& a, const DateTime& b) { return a - b; }

  bool WasParseSuccessful() const { return m_valid; }
  // Being explicit keeps a DateTime from turning into 0 or 1 inside arithmetic or an integer
  // argument.
  explicit operator bool() const { return m_valid; }

  std::string ToLocalTimeString(DateFormat format) const;
  std::string ToLocalTimeString(const char* formatStr) const;
  std::string ToGmtString(DateFormat format) const;
  std::string ToGmtString(const char* formatStr) const;
  std::string ToGmtStringWithMs() const;

  double SecondsWithMSPrecision() const;
  int64_t Seconds() const;
  int64_t Millis() const;
  TimePoint UnderlyingTimestamp() const { return m_time; }

  // The calendar getters default localTime to false, so local fields must be asked for;
  // GetTimeStruct has no default and makes the caller choose.
  int GetYear(bool localTime = false) const;
  Month GetMonth(bool localTime = false) const;
  int GetDay(bool localTime = false) const;
  DayOfWeek GetDayOfWeek(bool localTime = false) const;
  int GetHour(bool localTime = false) const;
  int GetMinute(bool localTime = false) const;
  int GetSecond(bool localTime = false) const;
  bool IsDST(bool localTime = false) const;
  std::tm GetTimeStruct(bool localTime) const;
  std::tm ConvertTimestampToLocalTimeStruct() const;
  std::tm ConvertTimestampToGmtStruct() const;

  static DateTime Now();
  static int64_t CurrentTimeMillis();
  static std::string CalculateLocalTimestampAsString(const char* formatStr);
  static std::string CalculateGmtTimestampAsString(const char* formatStr);
  static std::string CalculateGmtTimeWithMsPrecision();
  static int CalculateCurrentHour();
  static double ComputeCurrentTimestampInNorvexFormat();

 private:
  void ConvertTimestampStringToTimePoint(const char* timestamp, DateFormat format);
  std::time_t WholeSeconds() const;

  TimePoint m_time;
  // Starts true, so the inline time point constructor yields a valid value without touching it.
  bool m_valid = true;
};

}  // namespace Utils
}  // namespace Nvx
