#include <nvx/common/date_time.h>

#include <nvx/common/clock.h>
#include <nvx/common/error.h>
#include <nvx/common/math.h>

#include <math.h>
#include <string.h>

static void s_fill_forms(struct nvx_date_time *dt) {
    nvx_gmtime(dt->timestamp, &dt->gmt_time);
    nvx_localtime(dt->timestamp, &dt->local_time);
}

void nvx_date_time_init_epoch_millis(struct nvx_date_time *dt, uint64_t ms_since_epoch) {
    dt->timestamp = (time_t)(ms_since_epoch / 1000);
    dt->milliseconds = (uint16_t)(ms_since_epoch % 1000);
    s_fill_forms(dt);
}

void nvx_date_time_init_now(struct nvx_date_time *dt) {
    uint64_t current_time_ns = 0;
    nvx_sys_clock_get_ticks(&current_time_ns);
    nvx_date_time_init_epoch_millis(dt, current_time_ns / 1000000);
}

void nvx_date_time_init_epoch_secs(struct nvx_date_time *dt, double sec_ms) {
    if (!(sec_ms > -9.2e18 && sec_ms < 9.2e18)) {
        /* NaN or a value beyond 64-bit seconds: converting it would be undefined, so it saturates (NaN gives 0). */
        sec_ms = isnan(sec_ms) ? 0.0 : (sec_ms < 0 ? -9.2e18 : 9.2e18);
    }
    /*
     * Split at the floor, not by truncation: the milliseconds are unsigned, so -1.5 must become -2 s + 500 ms. A
     * fraction that rounds up to a whole second carries into the seconds, keeping milliseconds within 0 to 999.
     */
    double whole = floor(sec_ms);
    double millis = round((sec_ms - whole) * 1000.0);
    if (millis >= 1000.0) {
        whole += 1.0;
        millis = 0.0;
    }
    dt->timestamp = (time_t)whole;
    dt->milliseconds = (uint16_t)millis;
    s_fill_forms(dt);
}

/* ---- ISO 8601 ---- */

static bool s_read_digits(struct nvx_byte_cursor *cur, size_t count, int *value) {
    if (cur->len < count) {
        return false;
    }
    int result = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t c = cur->ptr[i];
        if (!nvx_isdigit(c)) {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    nvx_byte_cursor_advance(cur, count);
    *value = result;
    return true;
}

static bool s_peek(const struct nvx_byte_cursor *cur, uint8_t *c) {
    if (cur->len == 0) {
        return false;
    }
    *c = cur->ptr[0];
    return true;
}

static bool s_skip_if(struct nvx_byte_cursor *cur, uint8_t expected) {
    if (cur->len > 0 && cur->ptr[0] == expected) {
        nvx_byte_cursor_advance(cur, 1);
        return true;
    }
    return false;
}

/* Zone offsets reach at most 23:59 either way. */
static bool s_offset_in_range(int hours, int minutes) {
    return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59;
}

static bool s_parse_iso_8601(struct nvx_byte_cursor cur, struct tm *t, bool *utc_assumed, int64_t *offset) {
    int year, month, day, hour, minute, second;
    if (!s_read_digits(&cur, 4, &year)) {
        return false;
    }
    bool extended_date = s_skip_if(&cur, '-');
    if (!s_read_digits(&cur, 2, &month)) {
        return false;
    }
    if (extended_date && !s_skip_if(&cur, '-')) {
        return false;
    }
    if (!s_read_digits(&cur, 2, &day)) {
        return false;
    }
    t->tm_year = year - 1900;
    t->tm_mon = month - 1;
    t->tm_mday = day;
    if (cur.len == 0) {
        /* A date alone is midnight UTC. */
        *utc_assumed = true;
        return true;
    }
    uint8_t c = cur.ptr[0];
    if (c != ' ' && c != 'T' && c != 't') {
        return false;
    }
    nvx_byte_cursor_advance(&cur, 1);
    if (!s_read_digits(&cur, 2, &hour)) {
        return false;
    }
    if (s_skip_if(&cur, ':')) {
        if (!s_read_digits(&cur, 2, &minute) || !s_skip_if(&cur, ':')) {
            return false;
        }
    } else if (!s_read_digits(&cur, 2, &minute)) {
        return false;
    }
    if (!s_read_digits(&cur, 2, &second)) {
        return false;
    }
    t->tm_hour = hour;
    t->tm_min = minute;
    t->tm_sec = second;

    if (s_peek(&cur, &c) && (c == '.' || c == ',')) {
        nvx_byte_cursor_advance(&cur, 1);
        size_t digits = 0;
        while (cur.len > 0 && nvx_isdigit(cur.ptr[0])) {
            nvx_byte_cursor_advance(&cur, 1);
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
    }

    if (!s_peek(&cur, &c)) {
        return false;
    }
    if (c == 'Z' || c == 'z') {
        *utc_assumed = true;
        return true;
    }
    if (c == '+' || c == '-') {
        nvx_byte_cursor_advance(&cur, 1);
        int offset_hours, offset_minutes;
        if (!s_read_digits(&cur, 2, &offset_hours)) {
            return false;
        }
        s_skip_if(&cur, ':');
        if (!s_read_digits(&cur, 2, &offset_minutes)) {
            return false;
        }
        if (!s_offset_in_range(offset_hours, offset_minutes)) {
            return false;
        }
        int64_t seconds = (int64_t)offset_hours * 3600 + (int64_t)offset_minutes * 60;
        *offset = c == '-' ? -seconds : seconds;
        *utc_assumed = true;
        return true;
    }
    return false;
}

/* ---- RFC 822 ---- */

enum s_rfc822_state {
    S_WEEKDAY,
    S_COMMA,
    S_DAY,
    S_MONTH,
    S_YEAR,
    S_HOUR,
    S_MINUTE,
    S_SECOND,
    S_ZONE,
    S_ERROR,
};

static bool s_code_eq(const uint8_t *text, const char *code) {
    const uint8_t *lower = nvx_lookup_table_to_lower_get();
    return lower[text[0]] == (uint8_t)code[0] && lower[text[1]] == (uint8_t)code[1] &&
           lower[text[2]] == (uint8_t)code[2];
}

static int s_month_from_code(const uint8_t *text) {
    static const char *const months[] = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i) {
        if (s_code_eq(text, months[i])) {
            return i;
        }
    }
    return -1;
}

/* Longest numeric field accepted while accumulating; longer fields can never be valid and would overflow. */
#define MAX_NUMERIC_FIELD 9

static bool s_parse_rfc_822(
    struct nvx_byte_cursor cur,
    struct tm *t,
    char tz[6],
    bool *utc_assumed,
    int64_t *offset) {
    enum s_rfc822_state state = S_WEEKDAY;
    size_t field_len = 0;
    const uint8_t *field_start = cur.ptr;
    int value = 0;
    size_t zone_len = 0;

    for (size_t i = 0; i < cur.len && state != S_ERROR; ++i) {
        uint8_t c = cur.ptr[i];
        switch (state) {
            case S_WEEKDAY:
                if (c == ',') {
                    state = S_COMMA;
                } else if (nvx_isdigit(c)) {
                    state = S_DAY;
                    value = c - '0';
                    field_len = 1;
                } else if (!nvx_isalpha(c)) {
                    state = S_ERROR;
                }
                break;
            case S_COMMA:
                if (nvx_isspace(c)) {
                    state = S_DAY;
                    value = 0;
                    field_len = 0;
                } else {
                    state = S_ERROR;
                }
                break;
            case S_DAY:
                if (nvx_isdigit(c) && field_len < MAX_NUMERIC_FIELD) {
                    value = value * 10 + (c - '0');
                    ++field_len;
                } else if (nvx_isspace(c)) {
                    t->tm_mday = value;
                    state = S_MONTH;
                    field_len = 0;
                    field_start = cur.ptr + i + 1;
                } else {
                    state = S_ERROR;
                }
                break;
            case S_MONTH:
                if (nvx_isalpha(c)) {
                    ++field_len;
                } else if (nvx_isspace(c)) {
                    int month = field_len >= 3 ? s_month_from_code(field_start) : -1;
                    if (month < 0) {
                        state = S_ERROR;
                    } else {
                        t->tm_mon = month;
                        state = S_YEAR;
                        value = 0;
                        field_len = 0;
                    }
                } else {
                    state = S_ERROR;
                }
                break;
            case S_YEAR:
                if (nvx_isdigit(c) && field_len < MAX_NUMERIC_FIELD) {
                    value = value * 10 + (c - '0');
                    ++field_len;
                } else if (nvx_isspace(c) && field_len == 4) {
                    t->tm_year = value - 1900;
                    state = S_HOUR;
                    value = 0;
                    field_len = 0;
                } else if (nvx_isspace(c) && field_len == 2) {
                    t->tm_year = 2000 + value - 1900;
                    state = S_HOUR;
                    value = 0;
                    field_len = 0;
                } else {
                    state = S_ERROR;
                }
                break;
            case S_HOUR:
            case S_MINUTE:
                if (nvx_isdigit(c) && field_len < MAX_NUMERIC_FIELD) {
                    value = value * 10 + (c - '0');
                    ++field_len;
                } else if (c == ':' && field_len == 2) {
                    if (state == S_HOUR) {
                        t->tm_hour = value;
                        state = S_MINUTE;
                    } else {
                        t->tm_min = value;
                        state = S_SECOND;
                    }
                    value = 0;
                    field_len = 0;
                } else {
                    state = S_ERROR;
                }
                break;
            case S_SECOND:
                if (nvx_isdigit(c) && field_len < MAX_NUMERIC_FIELD) {
                    value = value * 10 + (c - '0');
                    ++field_len;
                } else if (nvx_isspace(c) && field_len == 2) {
                    t->tm_sec = value;
                    state = S_ZONE;
                } else {
                    state = S_ERROR;
                }
                break;
            case S_ZONE:
                if ((nvx_isalnum(c) || c == '+' || c == '-') && zone_len < 5) {
                    tz[zone_len++] = (char)c;
                } else {
                    state = S_ERROR;
                }
                break;
            case S_ERROR:
                break;
        }
    }

    if (state != S_ZONE) {
        return false;
    }
    tz[zone_len] = '\0';

    if (zone_len == 0) {
        /* No zone: local time. */
        return true;
    }
    if (tz[0] == 'Z' || tz[0] == 'z') {
        *utc_assumed = true;
        return true;
    }
    if (zone_len == 1) {
        return false;
    }
    if (zone_len == 2) {
        if ((tz[0] == 'U' || tz[0] == 'u') && (tz[1] == 'T' || tz[1] == 't')) {
            *utc_assumed = true;
            return true;
        }
        return false;
    }
    if (zone_len == 5 && (tz[0] == '+' || tz[0] == '-')) {
        for (int i = 1; i < 5; ++i) {
            if (!nvx_isdigit((uint8_t)tz[i])) {
                return false;
            }
        }
        int hours = (tz[1] - '0') * 10 + (tz[2] - '0');
        int minutes = (tz[3] - '0') * 10 + (tz[4] - '0');
        if (!s_offset_in_range(hours, minutes)) {
            return false;
        }
        int64_t seconds = (int64_t)hours * 3600 + (int64_t)minutes * 60;
        *offset = tz[0] == '-' ? -seconds : seconds;
        *utc_assumed = true;
        return true;
    }
    if (s_code_eq((const uint8_t *)tz, "utc") || s_code_eq((const uint8_t *)tz, "gmt")) {
        *utc_assumed = true;
        return true;
    }
    return false;
}

static int s_days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 1 && leap ? 29 : days[month];
}

static bool s_fields_in_range(const struct tm *fields) {
    /* A second of 60 is a leap second. */
    if (fields->tm_mon < 0 || fields->tm_mon > 11) {
        return false;
    }
    return fields->tm_mday >= 1 && fields->tm_mday <= s_days_in_month(fields->tm_year + 1900, fields->tm_mon) &&
           fields->tm_hour >= 0 && fields->tm_hour <= 23 && fields->tm_min >= 0 && fields->tm_min <= 59 &&
           fields->tm_sec >= 0 && fields->tm_sec <= 60;
}

int nvx_date_time_init_from_str_cursor(
    struct nvx_date_time *dt,
    const struct nvx_byte_cursor *date_str_cursor,
    enum nvx_date_format fmt) {
    if (date_str_cursor->len > NVX_DATE_TIME_STR_MAX_LEN) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    memset(dt, 0, sizeof(*dt));

    struct tm fields;
    memset(&fields, 0, sizeof(fields));
    int64_t offset = 0;
    bool parsed = false;

    if (fmt == NVX_DATE_FORMAT_ISO_8601 || fmt == NVX_DATE_FORMAT_ISO_8601_BASIC ||
        fmt == NVX_DATE_FORMAT_AUTO_DETECT) {
        parsed = s_parse_iso_8601(*date_str_cursor, &fields, &dt->utc_assumed, &offset);
    }
    if ((fmt == NVX_DATE_FORMAT_RFC822 || fmt == NVX_DATE_FORMAT_AUTO_DETECT) && !parsed) {
        memset(&fields, 0, sizeof(fields));
        dt->utc_assumed = false;
        offset = 0;
        parsed = s_parse_rfc_822(*date_str_cursor, &fields, dt->tz, &dt->utc_assumed, &offset);
    }
    /*
     * Both parsers check only the shape of the text. A field out of its calendar range (month 13, hour 25) would be
     * normalised silently into some other time by the conversion below, so such text is refused instead.
     */
    if (!parsed || !s_fields_in_range(&fields)) {
        return nvx_raise_error(NVX_ERROR_INVALID_DATE_STR);
    }

    time_t seconds;
    if (dt->utc_assumed || offset != 0) {
        seconds = nvx_timegm(&fields);
    } else {
        fields.tm_isdst = 0;
        seconds = mktime(&fields);
    }
    dt->timestamp = seconds - (time_t)offset;
    dt->milliseconds = 0;
    s_fill_forms(dt);
    return NVX_OP_SUCCESS;
}

int nvx_date_time_init_from_str(
    struct nvx_date_time *dt,
    const struct nvx_byte_buf *date_str,
    enum nvx_date_format fmt) {
    if (date_str->len > NVX_DATE_TIME_STR_MAX_LEN) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    struct nvx_byte_cursor cursor = nvx_byte_cursor_from_buf(date_str);
    return nvx_date_time_init_from_str_cursor(dt, &cursor, fmt);
}

/* ---- printing ---- */

static int s_date_to_str(const struct tm *tm, const char *format_str, struct nvx_byte_buf *output_buf) {
    size_t remaining = output_buf->capacity - output_buf->len;
    if (remaining == 0 || !output_buf->buffer) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    size_t bytes_written = strftime((char *)output_buf->buffer + output_buf->len, remaining, format_str, tm);
    if (bytes_written == 0) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    output_buf->len += bytes_written;
    return NVX_OP_SUCCESS;
}

static const char *const s_long_formats_utc[] = {"%a, %d %b %Y %H:%M:%S GMT", "%Y-%m-%dT%H:%M:%SZ", "%Y%m%dT%H%M%SZ"};
static const char *const s_long_formats_local[] = {"%a, %d %b %Y %H:%M:%S %Z", "%Y-%m-%dT%H:%M:%SZ", "%Y%m%dT%H%M%SZ"};
static const char *const s_short_formats[] = {"%a, %d %b %Y", "%Y-%m-%d", "%Y%m%d"};

static int s_print(
    const struct tm *tm,
    const char *const *formats,
    enum nvx_date_format fmt,
    struct nvx_byte_buf *output_buf) {
    if ((int)fmt < 0 || fmt > NVX_DATE_FORMAT_ISO_8601_BASIC) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    return s_date_to_str(tm, formats[fmt], output_buf);
}

int nvx_date_time_to_local_time_str(
    const struct nvx_date_time *dt,
    enum nvx_date_format fmt,
    struct nvx_byte_buf *output_buf) {
    return s_print(&dt->local_time, s_long_formats_local, fmt, output_buf);
}

int nvx_date_time_to_utc_time_str(
    const struct nvx_date_time *dt,
    enum nvx_date_format fmt,
    struct nvx_byte_buf *output_buf) {
    return s_print(&dt->gmt_time, s_long_formats_utc, fmt, output_buf);
}

int nvx_date_time_to_local_time_short_str(
    const struct nvx_date_time *dt,
    enum nvx_date_format fmt,
    struct nvx_byte_buf *output_buf) {
    return s_print(&dt->local_time, s_short_formats, fmt, output_buf);
}

int nvx_date_time_to_utc_time_short_str(
    const struct nvx_date_time *dt,
    enum nvx_date_format fmt,
    struct nvx_byte_buf *output_buf) {
    return s_print(&dt->gmt_time, s_short_formats, fmt, output_buf);
}

/* ---- reading ---- */

double nvx_date_time_as_epoch_secs(const struct nvx_date_time *dt) {
    return (double)dt->timestamp + (double)(dt->milliseconds / 1000.0);
}

uint64_t nvx_date_time_as_nanos(const struct nvx_date_time *dt) {
    return nvx_add_u64_saturating(
        nvx_mul_u64_saturating((uint64_t)dt->timestamp, 1000000000), (uint64_t)dt->milliseconds * 1000000);
}

uint64_t nvx_date_time_as_millis(const struct nvx_date_time *dt) {
    return nvx_add_u64_saturating(nvx_mul_u64_saturating((uint64_t)dt->timestamp, 1000), dt->milliseconds);
}

static const struct tm *s_form(const struct nvx_date_time *dt, bool local_time) {
    return local_time ? &dt->local_time : &dt->gmt_time;
}

uint16_t nvx_date_time_year(const struct nvx_date_time *dt, bool local_time) {
    return (uint16_t)(s_form(dt, local_time)->tm_year + 1900);
}

enum nvx_date_month nvx_date_time_month(const struct nvx_date_time *dt, bool local_time) {
    return (enum nvx_date_month)s_form(dt, local_time)->tm_mon;
}

uint8_t nvx_date_time_month_day(const struct nvx_date_time *dt, bool local_time) {
    return (uint8_t)s_form(dt, local_time)->tm_mday;
}

enum nvx_date_day_of_week nvx_date_time_day_of_week(const struct nvx_date_time *dt, bool local_time) {
    return (enum nvx_date_day_of_week)s_form(dt, local_time)->tm_wday;
}

uint8_t nvx_date_time_hour(const struct nvx_date_time *dt, bool local_time) {
    return (uint8_t)s_form(dt, local_time)->tm_hour;
}

uint8_t nvx_date_time_minute(const struct nvx_date_time *dt, bool local_time) {
    return (uint8_t)s_form(dt, local_time)->tm_min;
}

uint8_t nvx_date_time_second(const struct nvx_date_time *dt, bool local_time) {
    return (uint8_t)s_form(dt, local_time)->tm_sec;
}

bool nvx_date_time_dst(const struct nvx_date_time *dt, bool local_time) {
    return s_form(dt, local_time)->tm_isdst != 0;
}

time_t nvx_date_time_diff(const struct nvx_date_time *a, const struct nvx_date_time *b) {
    return a->timestamp - b->timestamp;
}
