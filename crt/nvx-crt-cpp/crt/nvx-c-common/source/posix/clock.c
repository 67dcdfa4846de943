/*
 * Reads a raw monotonic clock and the wall clock as nanosecond counts, converts counts between
 * units and wraps the C library's calendar conversions. Both clock readers share one helper, which
 * looks up clock_gettime once per process and falls back to gettimeofday when the symbol is
 * absent.
 */
#include <nvx/common/clock.h>

#include <nvx/common/error.h>
#include <nvx/common/math.h>
#include <nvx/common/thread.h>

#include <dlfcn.h>
#include <sys/time.h>

static const uint64_t NS_PER_SEC = 1000000000;

typedef int(clock_gettime_fn)(clockid_t clock_id, struct timespec *tp);

static nvx_thread_once s_clock_once = NVX_THREAD_ONCE_STATIC_INIT;
static clock_gettime_fn *s_gettime_fn = NULL;

static void s_do_look_up(void *user_data) {
    (void)user_data;
    /* Looked up at run time so an old C library without it still loads. */
    s_gettime_fn = (clock_gettime_fn *)dlsym(RTLD_DEFAULT, "clock_gettime");
}

/* Has microsecond resolution and ignores which clock was asked for: 2 s and 5 us give 2000005000. */
static int s_legacy_get_time(uint64_t *timestamp) {
    struct timeval tv;
    if (gettimeofday(&tv, NULL)) {
        return nvx_raise_error(NVX_ERROR_CLOCK_FAILURE);
    }
    *timestamp = (uint64_t)tv.tv_sec * NS_PER_SEC + (uint64_t)tv.tv_usec * 1000;
    return NVX_OP_SUCCESS;
}

static int s_read_clock(clockid_t clock_id, uint64_t *timestamp) {
    /* Runs before the pointer is tested, so no thread sees it while the lookup is still in
       progress. */
    nvx_thread_call_once(&s_clock_once, s_do_look_up, NULL);
    if (!s_gettime_fn) {
        return s_legacy_get_time(timestamp);
    }
    struct timespec ts;
    if (s_gettime_fn(clock_id, &ts)) {
        return nvx_raise_error(NVX_ERROR_CLOCK_FAILURE);
    }
    *timestamp = (uint64_t)ts.tv_sec * NS_PER_SEC + (uint64_t)ts.tv_nsec;
    return NVX_OP_SUCCESS;
}

int nvx_high_res_clock_get_ticks(uint64_t *timestamp) {
    return s_read_clock(CLOCK_MONOTONIC_RAW, timestamp);
}

int nvx_sys_clock_get_ticks(uint64_t *timestamp) {
    return s_read_clock(CLOCK_REALTIME, timestamp);
}

uint64_t nvx_timestamp_convert(
    uint64_t timestamp,
    enum nvx_timestamp_unit convert_from,
    enum nvx_timestamp_unit convert_to,
    uint64_t *remainder) {
    if (remainder) {
        *remainder = 0;
    }
    if (convert_from == convert_to) {
        return timestamp;
    }
    /* A larger unit value means a finer unit, so the count is multiplied here and divided below. */
    if (convert_from < convert_to) {
        return nvx_mul_u64_saturating(timestamp, (uint64_t)convert_to / (uint64_t)convert_from);
    }
    /* The remainder stays in convert_from units: 2500 from a unit valued 1000 to one valued 1
       gives 2, remainder 500. */
    uint64_t divisor = (uint64_t)convert_from / (uint64_t)convert_to;
    if (remainder) {
        *remainder = timestamp % divisor;
    }
    return timestamp / divisor;
}

time_t nvx_timegm(struct tm *const t) {
    return timegm(t);
}

void nvx_localtime(time_t time, struct tm *t) {
    localtime_r(&time, t);
}

void nvx_gmtime(time_t time, struct tm *t) {
    gmtime_r(&time, t);
}
