#pragma once
// Arrow date, time and timestamp values as the ODBC structures hold them. Counts
// are split by floor division, so values before 1970 or before midnight keep a
// fraction between 0 and the unit below one second. Values the structures cannot
// hold (years outside 1 to 9999, times outside one day, the infinity markers)
// raise 22018.

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <limits>

#include <arrow/type.h>

#include "conversion/column.h"
#include "conversion/data_types_utils.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor.h"

namespace ombrel::arrow_ipc::accessors {

inline constexpr std::int64_t UnitsPerSecond(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::MILLI:
      return 1000;
    case arrow::TimeUnit::MICRO:
      return 1000000;
    case arrow::TimeUnit::NANO:
      return 1000000000;
    default:
      return 1;
  }
}

inline constexpr std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// The remainder of a floor division by a positive divisor: 0 to divisor - 1.
// Computed without multiplying back, which could leave the 64-bit range.
inline constexpr std::int64_t FloorModulo(std::int64_t value, std::int64_t divisor) {
  const std::int64_t rest = value % divisor;
  return rest < 0 ? rest + divisor : rest;
}

// Seconds and the nanoseconds beyond them (0 to 999999999) of a count of units.
struct SplitSeconds {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

template <std::int64_t PerSecond>
constexpr SplitSeconds SplitBy(std::int64_t value) {
  return {FloorDivide(value, PerSecond), FloorModulo(value, PerSecond) * (1000000000 / PerSecond)};
}

// Constant divisors per unit: a division by a variable costs more than the
// rest of a cell's conversion.
inline constexpr SplitSeconds SplitUnits(std::int64_t value, arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::MILLI:
      return SplitBy<1000>(value);
    case arrow::TimeUnit::MICRO:
      return SplitBy<1000000>(value);
    case arrow::TimeUnit::NANO:
      return SplitBy<1000000000>(value);
    default:
      return {value, 0};
  }
}

inline DATE_STRUCT DateFromDays(std::int64_t days) {
  const ombrel::civil::CivilDate date = ombrel::civil::DaysToCivilDate(days);
  if (date.year < 1 || date.year > 9999) {
    ThrowValueOutsideOdbcDatetime();
  }
  DATE_STRUCT out{};
  out.year = static_cast<SQLSMALLINT>(date.year);
  out.month = static_cast<SQLUSMALLINT>(date.month);
  out.day = static_cast<SQLUSMALLINT>(date.day);
  return out;
}

inline TimeType TimeOfDayFromUnits(std::int64_t value, arrow::TimeUnit::type unit) {
  const SplitSeconds split = SplitUnits(value, unit);
  if (split.seconds < 0 || split.seconds > 86399) {
    ThrowValueOutsideOdbcDatetime();
  }
  TimeType out;
  out.hour = static_cast<std::uint16_t>(split.seconds / 3600);
  out.minute = static_cast<std::uint16_t>(split.seconds % 3600 / 60);
  out.second = static_cast<std::uint16_t>(split.seconds % 60);
  out.fraction = static_cast<std::uint32_t>(split.nanoseconds);
  return out;
}

// The date of the last day converted: the cells of a column mostly share
// their day with the cell before, and the calendar arithmetic is the bulk of
// a timestamp's conversion.
struct DayCache {
  std::int64_t day = std::numeric_limits<std::int64_t>::min();
  DATE_STRUCT date{};

  const DATE_STRUCT& Get(std::int64_t days) {
    if (days != day) {
      date = DateFromDays(days);
      day = days;
    }
    return date;
  }
};

inline TIMESTAMP_STRUCT TimestampFromUnits(std::int64_t value, arrow::TimeUnit::type unit, DayCache& days) {
  // The engine's infinity markers are no instants.
  if (value == std::numeric_limits<std::int64_t>::max() || value == -std::numeric_limits<std::int64_t>::max()) {
    ThrowValueOutsideOdbcDatetime();
  }
  const SplitSeconds split = SplitUnits(value, unit);
  const std::int64_t day = FloorDivide(split.seconds, 86400);
  const std::int64_t second_of_day = FloorModulo(split.seconds, 86400);
  const DATE_STRUCT& date = days.Get(day);
  TIMESTAMP_STRUCT out{};
  out.year = date.year;
  out.month = date.month;
  out.day = date.day;
  out.hour = static_cast<SQLUSMALLINT>(second_of_day / 3600);
  out.minute = static_cast<SQLUSMALLINT>(second_of_day % 3600 / 60);
  out.second = static_cast<SQLUSMALLINT>(second_of_day % 60);
  out.fraction = static_cast<SQLUINTEGER>(split.nanoseconds);
  return out;
}

inline TIMESTAMP_STRUCT TimestampFromUnits(std::int64_t value, arrow::TimeUnit::type unit) {
  DayCache days;
  return TimestampFromUnits(value, unit, days);
}

}  // namespace ombrel::arrow_ipc::accessors
