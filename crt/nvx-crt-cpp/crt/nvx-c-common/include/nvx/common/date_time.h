/*
 * Represents an instant and converts it between epoch counts, date text and calendar fields. A
 * value is first filled by one of the init functions, from the clock, a number or a string, and is
 * then passed as const to the formatters and getters. Those offer UTC and local views of the same
 * instant, chosen by function name for text and by a flag for calendar fields.
 */
#ifndef NVX_COMMON_DATE_TIME_H
#define NVX_COMMON_DATE_TIME_H

#include <nvx/common/byte_buf.h>

#include <time.h>

NVX_EXTERN_C_BEGIN

#define NVX_DATE_TIME_STR_MAX_LEN 100
#define NVX_DATE_TIME_STR_MAX_BASIC_LEN 20

enum nvx_date_format {
    NVX_DATE_FORMAT_RFC822 = 0,
    NVX_DATE_FORMAT_ISO_8601 = 1,
    NVX_DATE_FORMAT_ISO_8601_BASIC = 2,
    /* Names no layout of its own; it leaves the choice among the formats to the parser. */
    NVX_DATE_FORMAT_AUTO_DETECT = 3,
};

/* Counts from 0 like tm_mon in struct tm, so December is 11 and a printed month number needs 1
   added. */
enum nvx_date_month {
    NVX_DATE_MONTH_JANUARY = 0,
    NVX_DATE_MONTH_FEBRUARY,
    NVX_DATE_MONTH_MARCH,
    NVX_DATE_MONTH_APRIL,
    NVX_DATE_MONTH_MAY,
    NVX_DATE_MONTH_JUNE,
    NVX_DATE_MONTH_JULY,
    NVX_DATE_MONTH_AUGUST,
    NVX_DATE_MONTH_SEPTEMBER,
    NVX_DATE_MONTH_OCTOBER,
    NVX_DATE_MONTH_NOVEMBER,
    NVX_DATE_MONTH_DECEMBER,
};

/* Sunday is 0 and Saturday 6, the same numbering as tm_wday in struct tm. */
enum nvx_date_day_of_week {
    NVX_DATE_DAY_OF_WEEK_SUNDAY = 0,
    NVX_DATE_DAY_OF_WEEK_MONDAY,
    NVX_DATE_DAY_OF_WEEK_TUESDAY,
    NVX_DATE_DAY_OF_WEEK_WEDNESDAY,
    NVX_DATE_DAY_OF_WEEK_THURSDAY,
    NVX_DATE_DAY_OF_WEEK_FRIDAY,
    NVX_DATE_DAY_OF_WEEK_SATURDAY,
};

/* A point in time: epoch seconds with milliseconds and its broken-down UTC and local forms. */
struct nvx_date_time {
    time_t timestamp;
    /* Held apart because timestamp counts whole seconds: 1500 ms after the epoch is timestamp 1
       with 500 here. */
    uint16_t milliseconds;
    char tz[6];
    /* Both broken-down forms describe the instant in timestamp, so assigning to timestamp alone
       leaves them stale. */
    struct tm gmt_time;
    struct tm local_time;
    bool utc_assumed;
};

NVX_COMMON_API void nvx_date_time_init_now(struct nvx_date_time *dt);
NVX_COMMON_API void nvx_date_time_init_epoch_millis(struct nvx_date_time *dt, uint64_t ms_since_epoch);
/* The argument is a double so that its fraction can carry the milliseconds, as 1.5 does for 1500
   ms. */
NVX_COMMON_API void nvx_date_time_init_epoch_secs(struct nvx_date_time *dt, double sec_ms);
NVX_COMMON_API int nvx_date_time_init_from_str(
    struct nvx_date_time *dt,
    const struct nvx_byte_buf *date_str,
    enum nvx_date_format fmt);
NVX_COMMON_API int nvx_date_time_init_from_str_cursor(
    struct nvx_date_time *dt,
    const struct nvx_byte_cursor *date_str_cursor,
    enum nvx_date_format fmt);

NVX_COMMON_API int nvx_date_time_to_local_time_str(
    const struct nvx_date_time *dt,
    enum nvx_date_format fmt,
    struct nvx_byte_buf *output_buf);
NVX_COMMON_API int nvx_date_time_to_utc_time_str(
    const struct nvx_date_time *dt,
    enum nvx_date_format fmt,
    struct nvx_byte_buf *output_buf);
NVX_COMMON_API int nvx_date_time_to_local_time_short_str(
    const struct nvx_date_time *dt,
    enum nvx_date_format fmt,
    struct nvx_byte_buf *output_buf);
NVX_COMMON_API int nvx_date_time_to_utc_time_short_str(
    const struct nvx_date_time *dt,
    enum nvx_date_format fmt,
    struct nvx_byte_buf *output_buf);

NVX_COMMON_API double nvx_date_time_as_epoch_secs(const struct nvx_date_time *dt);
/* The struct stores nothing finer than milliseconds, so the nanosecond unit adds no precision. An
   unsigned 64-bit count of nanoseconds spans about 584 years from the epoch. */
NVX_COMMON_API uint64_t nvx_date_time_as_nanos(const struct nvx_date_time *dt);
NVX_COMMON_API uint64_t nvx_date_time_as_millis(const struct nvx_date_time *dt);
NVX_COMMON_API uint16_t nvx_date_time_year(const struct nvx_date_time *dt, bool local_time);
NVX_COMMON_API enum nvx_date_month nvx_date_time_month(const struct nvx_date_time *dt, bool local_time);
NVX_COMMON_API uint8_t nvx_date_time_month_day(const struct nvx_date_time *dt, bool local_time);
NVX_COMMON_API enum nvx_date_day_of_week nvx_date_time_day_of_week(const struct nvx_date_time *dt, bool local_time);
NVX_COMMON_API uint8_t nvx_date_time_hour(const struct nvx_date_time *dt, bool local_time);
NVX_COMMON_API uint8_t nvx_date_time_minute(const struct nvx_date_time *dt, bool local_time);
NVX_COMMON_API uint8_t nvx_date_time_second(const struct nvx_date_time *dt, bool local_time);
NVX_COMMON_API bool nvx_date_time_dst(const struct nvx_date_time *dt, bool local_time);

/* a - b in seconds. */
NVX_COMMON_API time_t nvx_date_time_diff(const struct nvx_date_time *a, const struct nvx_date_time *b);

NVX_EXTERN_C_END

#endif
