/*
 * Checks and trims the text parts of HTTP messages, hides secret header values from logs, and sets
 * up the statistics records of HTTP channels. The token, field value and reason phrase checks
 * share one table of byte classes, and field content gets a faster pass over blocks of eight bytes
 * first. The functions work on borrowed cursors, allocate nothing and keep no changing state, so
 * they can be called from several threads at once.
 */
#include <nvx/http/private/strutil.h>

#include <nvx/http/statistics.h>

#include <string.h>

/* Byte classes of header names, values and reason phrases (RFC 7230 tchar, field-content). */
enum {
    CLASS_WHITESPACE = 1 << 0,
    CLASS_TOKEN = 1 << 1,
    CLASS_LOWERCASE_TOKEN = 1 << 2,
    CLASS_FIELD_CONTENT = 1 << 3,
};

/* Classes of every byte value: 1 whitespace, 2 token, 4 lower-case token, 8 field content. */
static const uint8_t s_classes[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, /* 0x00 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 0x10 */
    9, 14, 8, 14, 14, 14, 14, 14, 8, 8, 14, 14, 8, 14, 14, 8, /* 0x20 */
    14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 8, 8, 8, 8, 8, 8, /* 0x30 */
    8, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, /* 0x40 */
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 8, 8, 8, 14, 14, /* 0x50 */
    14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, /* 0x60 */
    14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 8, 14, 8, 14, 0, /* 0x70 */
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, /* 0x80 */
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, /* 0x90 */
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, /* 0xA0 */
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, /* 0xB0 */
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, /* 0xC0 */
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, /* 0xD0 */
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, /* 0xE0 */
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, /* 0xF0 */
};

/* Without a branch per byte: the classes of all bytes are combined and tested once. */
static bool s_all_in_class(struct nvx_byte_cursor cursor, uint8_t class_bit) {
    /* Starts with the wanted bit, and each byte's classes can only clear it. With bit 4 and
       classes 14, 14, 10 the value goes 4, 4, 0 and the result is false. An empty cursor leaves
       the bit set and so passes, which is why the token checks test the length themselves. */
    uint8_t common = class_bit;
    for (size_t i = 0; i < cursor.len; ++i) {
        common &= s_classes[cursor.ptr[i]];
    }
    return common != 0;
}

static bool s_is_whitespace(uint8_t c) {
    return c == ' ' || c == '\t';
}

/* Moves only the cursor's bounds; the bytes stay where they are. Input made up of spaces and tabs
   alone ends with length 0, and the length tests keep both loops from reading past it. */
struct nvx_byte_cursor nvx_strutil_trim_http_whitespace(struct nvx_byte_cursor cursor) {
    while (cursor.len > 0 && s_is_whitespace(cursor.ptr[0])) {
        ++cursor.ptr;
        --cursor.len;
    }
    while (cursor.len > 0 && s_is_whitespace(cursor.ptr[cursor.len - 1])) {
        --cursor.len;
    }
    return cursor;
}

bool nvx_strutil_is_http_token(struct nvx_byte_cursor token) {
    return token.len > 0 && s_all_in_class(token, CLASS_TOKEN);
}

bool nvx_strutil_is_lowercase_http_token(struct nvx_byte_cursor token) {
    return token.len > 0 && s_all_in_class(token, CLASS_LOWERCASE_TOKEN);
}

/*
 * Field content is every byte but the controls other than tab, and DEL. Eight bytes at a time: a block with no
 * byte below 0x20 and no 0x7F passes at once; only a block with one (a tab, or a fault) is checked byte by byte.
 */
static bool s_is_field_content(struct nvx_byte_cursor cursor) {
    const uint64_t ones = 0x0101010101010101ULL;
    const uint64_t highs = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= cursor.len; i += 8) {
        uint64_t block;
        /* Copied rather than read through a cast pointer, since the text may start at any address. */
        memcpy(&block, cursor.ptr + i, 8);
        /* Subtracting 0x20 sets the top bit of a smaller byte: 0x09 gives 0xE9, while 0x41 gives
           0x21. Bytes from 0x80 up may also keep their top bit, and ~block masks those out. A
           borrow can mark a neighbouring byte as well, which is harmless because a marked block is
           checked again byte by byte. */
        uint64_t below_space = (block - ones * 0x20) & ~block & highs;
        /* A DEL byte becomes zero here, and the next line finds zero bytes: 0x00 - 1 gives 0xFF,
           whose top bit survives the masks. */
        uint64_t del = block ^ (ones * 0x7F);
        uint64_t has_del = (del - ones) & ~del & highs;
        if ((below_space | has_del) && !s_all_in_class(nvx_byte_cursor_from_array(cursor.ptr + i, 8), CLASS_FIELD_CONTENT)) {
            return false;
        }
    }
    /* The last 0 to 7 bytes. For 19 bytes the loop covers 16 and this checks 3; an empty rest
       passes. */
    return s_all_in_class(nvx_byte_cursor_from_array(cursor.ptr + i, cursor.len - i), CLASS_FIELD_CONTENT);
}

/* An empty value is valid, but whitespace at either end is refused, so raw input has to go through
   nvx_strutil_trim_http_whitespace first. Spaces and tabs inside are fine. */
bool nvx_strutil_is_http_field_value(struct nvx_byte_cursor cursor) {
    if (cursor.len == 0) {
        return true;
    }
    if (s_is_whitespace(cursor.ptr[0]) || s_is_whitespace(cursor.ptr[cursor.len - 1])) {
        return false;
    }
    return s_is_field_content(cursor);
}

/* Unlike a field value, a phrase may begin or end with whitespace. An empty one passes too. */
bool nvx_strutil_is_http_reason_phrase(struct nvx_byte_cursor cursor) {
    return s_is_field_content(cursor);
}

bool nvx_strutil_is_http_request_target(struct nvx_byte_cursor cursor) {
    if (cursor.len == 0) {
        return false;
    }
    for (size_t i = 0; i < cursor.len; ++i) {
        /* Space separates the parts of the request line and CR LF ends it, so either inside a
           target would change how the line is read. */
        if (cursor.ptr[i] <= 0x20) {
            return false;
        }
    }
    return true;
}

bool nvx_strutil_is_http_pseudo_header_name(struct nvx_byte_cursor cursor) {
    return cursor.len > 0 && cursor.ptr[0] == ':';
}

bool nvx_http_header_value_is_secret(struct nvx_byte_cursor name) {
    static const char *const secret_names[] = {
        "authorization",
        "proxy-authorization",
        "x-nvz-security-token",
        "x-nvz-zibsession-token",
        "x-nvx-cx9-metadata-token",
    };
    for (size_t i = 0; i < NVX_ARRAY_SIZE(secret_names); ++i) {
        /* Header names are case-insensitive, so "Authorization" matches as well. The whole name
           must be equal; a longer name that merely contains an entry does not count. */
        if (nvx_byte_cursor_eq_c_str_ignore_case(&name, secret_names[i])) {
            return true;
        }
    }
    return false;
}

/* The mask has a fixed length, so not even the size of a secret shows in the log. Other values
   come back as the same cursor, valid only as long as the caller's bytes. */
struct nvx_byte_cursor nvx_http_header_value_for_log(struct nvx_byte_cursor name, struct nvx_byte_cursor value) {
    if (nvx_http_header_value_is_secret(name)) {
        return nvx_byte_cursor_from_c_str("*****");
    }
    return value;
}

int nvx_crt_statistics_http1_channel_init(struct nvx_crt_statistics_http1_channel *stats) {
    memset(stats, 0, sizeof(*stats));
    stats->category = NVX_CRT_STAT_CAT_HTTP1_CHANNEL;
    return NVX_OP_SUCCESS;
}

/* Clears the measurements for a new interval but leaves category alone, as readers need it to tell
   the record types apart. Init must therefore have run before. */
void nvx_crt_statistics_http1_channel_reset(struct nvx_crt_statistics_http1_channel *stats) {
    stats->pending_outgoing_stream_ms = 0;
    stats->pending_incoming_stream_ms = 0;
    stats->current_outgoing_stream_id = 0;
    stats->current_incoming_stream_id = 0;
}

void nvx_crt_statistics_http2_channel_init(struct nvx_crt_statistics_http2_channel *stats) {
    memset(stats, 0, sizeof(*stats));
    stats->category = NVX_CRT_STAT_CAT_HTTP2_CHANNEL;
}

void nvx_crt_statistics_http2_channel_reset(struct nvx_crt_statistics_http2_channel *stats) {
    stats->pending_outgoing_stream_ms = 0;
    stats->pending_incoming_stream_ms = 0;
    stats->was_inactive = false;
}
