#include <nvx/common/uri.h>

#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/error.h>
#include <nvx/common/math.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

enum parser_state {
    ON_SCHEME,
    ON_AUTHORITY,
    ON_PATH,
    ON_QUERY_STRING,
    FINISHED,
    ERROR,
};

struct uri_parser {
    struct nvx_uri *uri;
    enum parser_state state;
};

typedef void(parse_fn)(struct uri_parser *parser, struct nvx_byte_cursor *str);

static void s_parse_scheme(struct uri_parser *parser, struct nvx_byte_cursor *str);
static void s_parse_authority(struct uri_parser *parser, struct nvx_byte_cursor *str);
static void s_parse_path(struct uri_parser *parser, struct nvx_byte_cursor *str);
static void s_parse_query_string(struct uri_parser *parser, struct nvx_byte_cursor *str);

static parse_fn *const s_states[] = {
    [ON_SCHEME] = s_parse_scheme,
    [ON_AUTHORITY] = s_parse_authority,
    [ON_PATH] = s_parse_path,
    [ON_QUERY_STRING] = s_parse_query_string,
};

static const uint8_t *s_find(const struct nvx_byte_cursor *str, uint8_t c) {
    return str->len ? memchr(str->ptr, c, str->len) : NULL;
}

static int s_init_parser(struct nvx_uri *uri) {
    struct uri_parser parser = {.uri = uri, .state = ON_SCHEME};
    struct nvx_byte_cursor uri_cur = nvx_byte_cursor_from_buf(&uri->uri_str);
    while (parser.state != FINISHED && parser.state != ERROR) {
        s_states[parser.state](&parser, &uri_cur);
    }
    if (parser.state == FINISHED) {
        return NVX_OP_SUCCESS;
    }
    int error = nvx_last_error();
    nvx_byte_buf_clean_up(&uri->uri_str);
    memset(uri, 0, sizeof(*uri));
    return nvx_raise_error(error ? error : NVX_ERROR_MALFORMED_INPUT_STRING);
}

int nvx_uri_init_parse(struct nvx_uri *uri, struct nvx_allocator *allocator, const struct nvx_byte_cursor *uri_str) {
    memset(uri, 0, sizeof(*uri));
    uri->self_size = sizeof(struct nvx_uri);
    uri->allocator = allocator;
    if (nvx_byte_buf_init_copy_from_cursor(&uri->uri_str, allocator, *uri_str)) {
        return NVX_OP_ERR;
    }
    return s_init_parser(uri);
}

int nvx_uri_init_from_builder_options(
    struct nvx_uri *uri,
    struct nvx_allocator *allocator,
    struct nvx_uri_builder_options *options) {
    memset(uri, 0, sizeof(*uri));
    if (options->query_params && options->query_string.len > 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    uri->self_size = sizeof(struct nvx_uri);
    uri->allocator = allocator;

    size_t buffer_size = 0;
    size_t param_count = options->query_params ? nvx_array_list_length(options->query_params) : 0;
    int overflow = 0;
    if (options->scheme.len) {
        overflow |= nvx_add_size_checked(buffer_size, options->scheme.len + 3, &buffer_size);
    }
    overflow |= nvx_add_size_checked(buffer_size, options->host_name.len, &buffer_size);
    if (options->port) {
        overflow |= nvx_add_size_checked(buffer_size, 11, &buffer_size);
    }
    overflow |= nvx_add_size_checked(buffer_size, options->path.len, &buffer_size);
    if (param_count > 0) {
        overflow |= nvx_add_size_checked(buffer_size, 1, &buffer_size);
        for (size_t i = 0; i < param_count; ++i) {
            struct nvx_uri_param *param = NULL;
            nvx_array_list_get_at_ptr(options->query_params, (void **)&param, i);
            overflow |= nvx_add_size_checked(buffer_size, param->key.len + param->value.len + 2, &buffer_size);
        }
    } else if (options->query_string.len) {
        overflow |= nvx_add_size_checked(buffer_size, options->query_string.len + 1, &buffer_size);
    }
    if (overflow) {
        return NVX_OP_ERR;
    }

    if (nvx_byte_buf_init(&uri->uri_str, allocator, buffer_size)) {
        return NVX_OP_ERR;
    }

    struct nvx_byte_buf *out = &uri->uri_str;
    if (options->scheme.len) {
        struct nvx_byte_cursor separator = nvx_byte_cursor_from_c_str("://");
        nvx_byte_buf_append(out, &options->scheme);
        nvx_byte_buf_append(out, &separator);
    }
    nvx_byte_buf_append(out, &options->host_name);
    if (options->port) {
        char port_text[12];
        int port_len = snprintf(port_text, sizeof(port_text), ":%" PRIu32, options->port);
        struct nvx_byte_cursor port_cur = nvx_byte_cursor_from_array(port_text, (size_t)port_len);
        nvx_byte_buf_append(out, &port_cur);
    }
    nvx_byte_buf_append(out, &options->path);
    if (param_count > 0) {
        nvx_byte_buf_write_u8(out, '?');
        for (size_t i = 0; i < param_count; ++i) {
            struct nvx_uri_param *param = NULL;
            nvx_array_list_get_at_ptr(options->query_params, (void **)&param, i);
            nvx_byte_buf_append(out, &param->key);
            nvx_byte_buf_write_u8(out, '=');
            nvx_byte_buf_append(out, &param->value);
            if (i + 1 < param_count) {
                nvx_byte_buf_write_u8(out, '&');
            }
        }
    } else if (options->query_string.len) {
        nvx_byte_buf_write_u8(out, '?');
        nvx_byte_buf_append(out, &options->query_string);
    }
    return s_init_parser(uri);
}

void nvx_uri_clean_up(struct nvx_uri *uri) {
    if (uri->uri_str.allocator) {
        nvx_byte_buf_clean_up(&uri->uri_str);
    }
    memset(uri, 0, sizeof(*uri));
}

void nvx_uri_clean_up_secure(struct nvx_uri *uri) {
    nvx_byte_buf_clean_up_secure(&uri->uri_str);
    memset(uri, 0, sizeof(*uri));
}

const struct nvx_byte_cursor *nvx_uri_scheme(const struct nvx_uri *uri) {
    return &uri->scheme;
}

const struct nvx_byte_cursor *nvx_uri_authority(const struct nvx_uri *uri) {
    return &uri->authority;
}

const struct nvx_byte_cursor *nvx_uri_path(const struct nvx_uri *uri) {
    return &uri->path;
}

const struct nvx_byte_cursor *nvx_uri_query_string(const struct nvx_uri *uri) {
    return &uri->query_string;
}

const struct nvx_byte_cursor *nvx_uri_host_name(const struct nvx_uri *uri) {
    return &uri->host_name;
}

uint32_t nvx_uri_port(const struct nvx_uri *uri) {
    return uri->port;
}

const struct nvx_byte_cursor *nvx_uri_path_and_query(const struct nvx_uri *uri) {
    return &uri->path_and_query;
}

/* ---- states ---- */

/* A scheme is a letter, then letters, digits, "+", "-" or ".": a path such as "/a:/b" has none. */
static bool s_is_scheme(const uint8_t *text, size_t len) {
    if (len == 0 || !nvx_isalpha(text[0])) {
        return false;
    }
    for (size_t i = 1; i < len; ++i) {
        if (!nvx_isalnum(text[i]) && text[i] != '+' && text[i] != '-' && text[i] != '.') {
            return false;
        }
    }
    return true;
}

static void s_parse_scheme(struct uri_parser *parser, struct nvx_byte_cursor *str) {
    const uint8_t *location_of_colon = s_find(str, ':');
    /* No scheme unless the first ":" is followed by "/" (so "host:80/path" has none). */
    if (!location_of_colon || location_of_colon + 1 >= str->ptr + str->len || location_of_colon[1] != '/' ||
        !s_is_scheme(str->ptr, (size_t)(location_of_colon - str->ptr))) {
        parser->state = ON_AUTHORITY;
        return;
    }
    parser->uri->scheme = nvx_byte_cursor_advance(str, (size_t)(location_of_colon - str->ptr));
    if (str->len >= 3 && str->ptr[0] == ':' && str->ptr[1] == '/' && str->ptr[2] == '/') {
        nvx_byte_cursor_advance(str, 3);
        parser->state = ON_AUTHORITY;
        return;
    }
    nvx_raise_error(NVX_ERROR_MALFORMED_INPUT_STRING);
    parser->state = ERROR;
}

static void s_split_authority(struct uri_parser *parser, struct nvx_byte_cursor authority) {
    struct nvx_uri *uri = parser->uri;
    struct nvx_byte_cursor host_part = authority;

    const uint8_t *at = s_find(&authority, '@');
    if (at) {
        uri->userinfo = nvx_byte_cursor_from_array(authority.ptr, (size_t)(at - authority.ptr));
        const uint8_t *colon = s_find(&uri->userinfo, ':');
        if (colon) {
            uri->user = nvx_byte_cursor_from_array(uri->userinfo.ptr, (size_t)(colon - uri->userinfo.ptr));
            uri->password = nvx_byte_cursor_from_array(
                colon + 1, uri->userinfo.len - (size_t)(colon - uri->userinfo.ptr) - 1);
        } else {
            uri->user = uri->userinfo;
        }
        host_part = nvx_byte_cursor_from_array(at + 1, authority.len - (size_t)(at - authority.ptr) - 1);
    }

    const uint8_t *port_separator = NULL;
    if (host_part.len > 0 && host_part.ptr[0] == '[') {
        const uint8_t *bracket = s_find(&host_part, ']');
        if (!bracket) {
            nvx_raise_error(NVX_ERROR_MALFORMED_INPUT_STRING);
            parser->state = ERROR;
            return;
        }
        struct nvx_byte_cursor after_bracket =
            nvx_byte_cursor_from_array(bracket, host_part.len - (size_t)(bracket - host_part.ptr));
        port_separator = s_find(&after_bracket, ':');
        size_t bracketed_len =
            port_separator ? (size_t)(port_separator - host_part.ptr) : host_part.len;
        uri->host_name = nvx_byte_cursor_from_array(host_part.ptr + 1, bracketed_len >= 2 ? bracketed_len - 2 : 0);
    } else {
        port_separator = s_find(&host_part, ':');
        uri->host_name = nvx_byte_cursor_from_array(
            host_part.ptr, port_separator ? (size_t)(port_separator - host_part.ptr) : host_part.len);
    }

    uri->port = 0;
    if (port_separator) {
        const uint8_t *authority_end = authority.ptr + authority.len;
        struct nvx_byte_cursor port_text =
            nvx_byte_cursor_from_array(port_separator + 1, (size_t)(authority_end - port_separator - 1));
        if (port_text.len > 0) {
            uint64_t port = 0;
            if (nvx_byte_cursor_utf8_parse_u64(port_text, &port) || port > UINT32_MAX) {
                nvx_raise_error(NVX_ERROR_MALFORMED_INPUT_STRING);
                parser->state = ERROR;
                return;
            }
            uri->port = (uint32_t)port;
        }
    }
}

static void s_parse_authority(struct uri_parser *parser, struct nvx_byte_cursor *str) {
    if (str->len == 0) {
        nvx_raise_error(NVX_ERROR_MALFORMED_INPUT_STRING);
        parser->state = ERROR;
        return;
    }
    const uint8_t *slash = s_find(str, '/');
    const uint8_t *question = s_find(str, '?');
    struct nvx_byte_cursor authority;
    enum parser_state next_state;
    if (!slash && !question) {
        authority = nvx_byte_cursor_advance(str, str->len);
        parser->uri->path = (struct nvx_byte_cursor){0};
        parser->uri->path_and_query = (struct nvx_byte_cursor){0};
        next_state = FINISHED;
    } else if (slash) {
        /* The first "/" ends the authority, even after a "?". */
        authority = nvx_byte_cursor_advance(str, (size_t)(slash - str->ptr));
        next_state = ON_PATH;
    } else {
        authority = nvx_byte_cursor_advance(str, (size_t)(question - str->ptr));
        next_state = ON_QUERY_STRING;
    }
    parser->uri->authority = authority;
    if (authority.len > 0) {
        s_split_authority(parser, authority);
        if (parser->state == ERROR) {
            return;
        }
    }
    parser->state = next_state;
}

static void s_parse_path(struct uri_parser *parser, struct nvx_byte_cursor *str) {
    parser->uri->path_and_query = *str;
    const uint8_t *question = s_find(str, '?');
    if (question) {
        parser->uri->path = nvx_byte_cursor_advance(str, (size_t)(question - str->ptr));
        parser->state = ON_QUERY_STRING;
        return;
    }
    parser->uri->path = nvx_byte_cursor_advance(str, str->len);
    parser->state = FINISHED;
}

static void s_parse_query_string(struct uri_parser *parser, struct nvx_byte_cursor *str) {
    if (!parser->uri->path_and_query.ptr) {
        parser->uri->path_and_query = *str;
    }
    /* The text starts with "?"; the query may be empty but keeps a position. */
    parser->uri->query_string = nvx_byte_cursor_from_array(str->ptr + 1, str->len - 1);
    nvx_byte_cursor_advance(str, str->len);
    parser->state = FINISHED;
}

/* ---- query parameters ---- */

bool nvx_query_string_next_param(struct nvx_byte_cursor query_string, struct nvx_uri_param *param) {
    struct nvx_byte_cursor substr = {0};
    if (param->value.ptr != NULL) {
        substr.ptr = param->key.ptr;
        substr.len = (size_t)(param->value.ptr - param->key.ptr) + param->value.len;
    }
    while (nvx_byte_cursor_next_split(&query_string, '&', &substr)) {
        if (substr.len == 0) {
            continue;
        }
        const uint8_t *equals = memchr(substr.ptr, '=', substr.len);
        if (equals) {
            param->key = nvx_byte_cursor_from_array(substr.ptr, (size_t)(equals - substr.ptr));
            param->value = nvx_byte_cursor_from_array(equals + 1, substr.len - (size_t)(equals - substr.ptr) - 1);
        } else {
            param->key = substr;
            param->value = nvx_byte_cursor_from_array(substr.ptr + substr.len, 0);
        }
        return true;
    }
    return false;
}

int nvx_query_string_params(struct nvx_byte_cursor query_string, struct nvx_array_list *out_params) {
    struct nvx_uri_param param = {0};
    while (nvx_query_string_next_param(query_string, &param)) {
        if (nvx_array_list_push_back(out_params, &param)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

bool nvx_uri_query_string_next_param(const struct nvx_uri *uri, struct nvx_uri_param *param) {
    return nvx_query_string_next_param(uri->query_string, param);
}

int nvx_uri_query_string_params(const struct nvx_uri *uri, struct nvx_array_list *out_params) {
    return nvx_query_string_params(uri->query_string, out_params);
}

/* ---- percent-encoding ---- */

static int s_encode(struct nvx_byte_buf *buffer, const struct nvx_byte_cursor *cursor, bool keep_slash) {
    static const char hex[] = "0123456789ABCDEF";
    size_t reserve = 0;
    if (nvx_mul_size_checked(cursor->len, 3, &reserve)) {
        return NVX_OP_ERR;
    }
    if (cursor->len == 0) {
        return NVX_OP_SUCCESS;
    }
    if (nvx_byte_buf_reserve_relative(buffer, reserve)) {
        return NVX_OP_ERR;
    }
    for (size_t i = 0; i < cursor->len; ++i) {
        uint8_t c = cursor->ptr[i];
        if (nvx_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
            buffer->buffer[buffer->len++] = c;
        } else {
            buffer->buffer[buffer->len++] = '%';
            buffer->buffer[buffer->len++] = (uint8_t)hex[c >> 4];
            buffer->buffer[buffer->len++] = (uint8_t)hex[c & 0x0F];
        }
    }
    return NVX_OP_SUCCESS;
}

int nvx_byte_buf_append_encoding_uri_path(struct nvx_byte_buf *buffer, const struct nvx_byte_cursor *cursor) {
    return s_encode(buffer, cursor, true);
}

int nvx_byte_buf_append_encoding_uri_param(struct nvx_byte_buf *buffer, const struct nvx_byte_cursor *cursor) {
    return s_encode(buffer, cursor, false);
}

int nvx_byte_buf_append_decoding_uri(struct nvx_byte_buf *buffer, const struct nvx_byte_cursor *cursor) {
    if (cursor->len == 0) {
        return NVX_OP_SUCCESS;
    }
    if (nvx_byte_buf_reserve_relative(buffer, cursor->len)) {
        return NVX_OP_ERR;
    }
    const uint8_t *hex_to_num = nvx_lookup_table_hex_to_num_get();
    for (size_t i = 0; i < cursor->len; ++i) {
        uint8_t c = cursor->ptr[i];
        if (c != '%') {
            buffer->buffer[buffer->len++] = c;
            continue;
        }
        if (i + 2 >= cursor->len) {
            return nvx_raise_error(NVX_ERROR_MALFORMED_INPUT_STRING);
        }
        uint8_t high = hex_to_num[cursor->ptr[i + 1]];
        uint8_t low = hex_to_num[cursor->ptr[i + 2]];
        if (high == 255 || low == 255) {
            return nvx_raise_error(NVX_ERROR_MALFORMED_INPUT_STRING);
        }
        buffer->buffer[buffer->len++] = (uint8_t)((high << 4) | low);
        i += 2;
    }
    return NVX_OP_SUCCESS;
}
