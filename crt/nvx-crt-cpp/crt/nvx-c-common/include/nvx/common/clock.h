/*
 * Declares clock readings in nanoseconds, unit conversion and calendar conversion. Use the
 * monotonic clock for intervals, since the wall clock can be set back or forward.
 */
#ifndef NVX_COMMON_CLOCK_H
#define NVX_COMMON_CLOCK_H

#include <nvx/common/common.h>

#include <time.h>

NVX_EXTERN_C_BEGIN

enum nvx_timestamp_unit {
    /* Each value is the number of ticks in a second, so 1500 milliseconds convert to 1500 * 1 /
       1000 = 1 second, with 500 milliseconds left over. */
    NVX_TIMESTAMP_SECS = 1,
    NVX_TIMESTAMP_MILLIS = 1000,
    NVX_TIMESTAMP_MICROS = 1000000,
    NVX_TIMESTAMP_NANOS = 1000000000,
};

/* Converts between units; saturates instead of overflowing. */
NVX_COMMON_API uint64_t nvx_timestamp_convert(
    uint64_t timestamp,
    enum nvx_timestamp_unit convert_from,
    enum nvx_timestamp_unit convert_to,
    uint64_t *remainder);

/* Monotonic nanoseconds (arbitrary origin). */
NVX_COMMON_API int nvx_high_res_clock_get_ticks(uint64_t *timestamp);
/* Wall-clock nanoseconds since the epoch. */
NVX_COMMON_API int nvx_sys_clock_get_ticks(uint64_t *timestamp);

NVX_COMMON_API time_t nvx_timegm(struct tm *const t);
NVX_COMMON_API void nvx_localtime(time_t time, struct tm *t);
NVX_COMMON_API void nvx_gmtime(time_t time, struct tm *t);

NVX_EXTERN_C_END

#endif
