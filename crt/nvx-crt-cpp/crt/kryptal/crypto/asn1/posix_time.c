/* Calendar arithmetic on 64-bit POSIX seconds, independent of the platform's time zone. */

#include <openssl/asn1.h>

#include <string.h>
#include <time.h>

#include <openssl/err.h>

#include "internal.h"

#define SECS_PER_HOUR (60 * 60)
/* The cast makes products with day counts 64-bit; a plain int would overflow after 24855 days. */
#define SECS_PER_DAY ((int64_t)24 * SECS_PER_HOUR)

/* 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z. */
#define MIN_POSIX_TIME INT64_C(-62167219200)
#define MAX_POSIX_TIME INT64_C(253402300799)

/* 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400. */
static int is_leap_year(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/* The month is 0-11 and is used as an index, so the caller must have checked it. */
static int days_in_month(int64_t year, int64_t month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 1 && is_leap_year(year)) {
    return 29;
  }
  return kDays[month];
}

static int is_valid_date(int64_t year, int64_t month, int64_t day) {
  /* The month test has to come before days_in_month, which indexes its table with it. */
  return year >= 0 && year <= 9999 && month >= 0 && month <= 11 && day >= 1 &&
         day <= days_in_month(year, month);
}

/* A seconds value of 60 is refused, so leap seconds cannot be expressed. */
static int is_valid_time(int64_t hours, int64_t minutes, int64_t seconds) {
  return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 &&
         seconds <= 59;
}

/* C division rounds toward zero, while dates before 1970 need rounding down. Time -1 must be day
   -1 with 86399 seconds left over (23:59:59), not day 0 with -1. */
static int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

/* Days since 1970-01-01 of a proleptic Gregorian date (month 0-11). */
static int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  /* Count years from March so that the leap day ends the year. */
  int64_t y = month <= 1 ? year - 1 : year;
  /* The calendar repeats every 400 years, which is 146097 days. Rounding down keeps yoe within
     0-399 even when y is -1, as for January of year 0. */
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 10) % 12; /* March is 0 */
  /* (153 * mp + 2) / 5 is the number of days before month mp in a year that starts in March: 0 for
     March, 31 for April, 61 for May. */
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  /* For 1970-01-01, y is 1969, era 4, yoe 369, mp 10 and doy 306, so doe is 134685 + 92 - 3 + 306
     = 135080. Adding 4 * 146097 gives 719468, and the result is day 0. */
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  /* 719468 is 1970-01-01 counted from 0000-03-01. */
  return era * 146097 + doe - 719468;
}

/* The inverse of days_from_civil, using the same March-based years; the month comes out as 0-11. */
static void civil_from_days(int64_t days, int64_t *out_year, int64_t *out_month,
                            int64_t *out_day) {
  days += 719468;
  int64_t era = floor_div(days, 146097);
  int64_t doe = days - era * 146097;
  /* The divisions take out the leap days so that 365 divides evenly. On the last day of an era,
     doe 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would reach
     400. */
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  /* Inverts the month formula: day 30 gives 152 / 153 = 0 (March), day 31 gives 157 / 153 = 1
     (April). */
  int64_t mp = (5 * doy + 2) / 153;
  *out_day = doy - (153 * mp + 2) / 5 + 1;
  *out_month = mp < 10 ? mp + 2 : mp - 10;
  *out_year = *out_month <= 1 ? y + 1 : y;
}

/* Fields out of range are refused rather than carried over, so 30 February fails instead of
   becoming March. On failure *out_time is not written. */
static int posix_time_from_utc(int64_t year, int64_t month, int64_t day, int64_t hours,
                               int64_t minutes, int64_t seconds, int64_t *out_time) {
  if (!is_valid_date(year, month, day) || !is_valid_time(hours, minutes, seconds)) {
    return 0;
  }
  *out_time = days_from_civil(year, month, day) * SECS_PER_DAY + hours * SECS_PER_HOUR +
              minutes * 60 + seconds;
  return 1;
}

static int utc_from_posix_time(int64_t time, int *out_year, int *out_month, int *out_day,
                               int *out_hours, int *out_minutes, int *out_seconds) {
  /* These bounds keep the year within 0-9999, so the narrowing casts below lose nothing. */
  if (time < MIN_POSIX_TIME || time > MAX_POSIX_TIME) {
    return 0;
  }
  int64_t days = floor_div(time, SECS_PER_DAY);
  /* Since days was rounded down, leftover is within 0-86399 for negative times too. */
  int64_t leftover = time - days * SECS_PER_DAY;
  int64_t year, month, day;
  civil_from_days(days, &year, &month, &day);
  *out_year = (int)year;
  *out_month = (int)month;
  *out_day = (int)day;
  *out_hours = (int)(leftover / SECS_PER_HOUR);
  leftover %= SECS_PER_HOUR;
  *out_minutes = (int)(leftover / 60);
  *out_seconds = (int)(leftover % 60);
  return 1;
}

/* The year is widened before 1900 is added, so that an extreme tm_year cannot overflow an int. The
   weekday, day of the year and daylight saving fields are ignored. */
int OPENSSL_tm_to_posix(const struct tm *tm, int64_t *out) {
  return posix_time_from_utc((int64_t)tm->tm_year + 1900, tm->tm_mon, tm->tm_mday,
                             tm->tm_hour, tm->tm_min, tm->tm_sec, out);
}

int OPENSSL_posix_to_tm(int64_t time, struct tm *out_tm) {
  if (out_tm == NULL) {
    OPENSSL_PUT_ERROR(ASN1, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Filling a temporary leaves *out_tm untouched on failure. The weekday, day of the year and
     daylight saving fields stay zero. */
  struct tm tmp_tm;
  memset(&tmp_tm, 0, sizeof(tmp_tm));
  if (!utc_from_posix_time(time, &tmp_tm.tm_year, &tmp_tm.tm_mon, &tmp_tm.tm_mday,
                           &tmp_tm.tm_hour, &tmp_tm.tm_min, &tmp_tm.tm_sec)) {
    return 0;
  }
  /* utc_from_posix_time stored the full year, while struct tm counts from 1900. */
  tmp_tm.tm_year -= 1900;
  *out_tm = tmp_tm;
  return 1;
}

int OPENSSL_timegm(const struct tm *tm, time_t *out) {
  int64_t posix_time;
  if (!OPENSSL_tm_to_posix(tm, &posix_time)) {
    return 0;
  }
  *out = (time_t)posix_time;
  return 1;
}

/* Returns the caller's own out_tm, or NULL when the time falls outside years 0 to 9999. */
struct tm *OPENSSL_gmtime(const time_t *time, struct tm *out_tm) {
  if (!OPENSSL_posix_to_tm((int64_t)*time, out_tm)) {
    return NULL;
  }
  return out_tm;
}

/* Shifts tm in place through POSIX seconds, so 31 January plus one day becomes 1 February. On
   failure tm keeps its old value. */
int OPENSSL_gmtime_adj(struct tm *tm, int offset_day, long offset_sec) {
  int64_t posix_time;
  if (!OPENSSL_tm_to_posix(tm, &posix_time)) {
    return 0;
  }
  /* The day offset cannot overflow: it is an int times 86400 added to a bounded time. */
  posix_time += (int64_t)offset_day * SECS_PER_DAY;
  /* A long may be 64 bits wide, so unlike the day offset this sum can overflow. A sum that fits
     but leaves the year range is refused by OPENSSL_posix_to_tm. */
  if (__builtin_add_overflow(posix_time, (int64_t)offset_sec, &posix_time)) {
    return 0;
  }
  return OPENSSL_posix_to_tm(posix_time, tm);
}

int OPENSSL_gmtime_diff(int *out_days, int *out_secs, const struct tm *from,
                        const struct tm *to) {
  int64_t time_to, time_from;
  if (!OPENSSL_tm_to_posix(to, &time_to) || !OPENSSL_tm_to_posix(from, &time_from)) {
    return 0;
  }
  /* Both lie within the representable range, so the difference fits. */
  int64_t timediff = time_to - time_from;
  /* Division and remainder both round toward zero, so the two results never have opposite signs:
     -86401 seconds gives -1 day and -1 second. Positive results mean that to is later than from. */
  int64_t daydiff = timediff / SECS_PER_DAY;
  timediff %= SECS_PER_DAY;
  *out_secs = (int)timediff;
  *out_days = (int)daydiff;
  return 1;
}
