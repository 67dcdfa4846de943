/* No-proxy matching: host names by suffix, IPv4 and IPv6 addresses exactly or by prefix. */

#include <nvx/http/proxy.h>

#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/io/socket.h>

#include <ctype.h>
#include <string.h>

enum s_host_kind { S_HOST_NAME, S_HOST_IPV4, S_HOST_IPV6 };

static bool s_is_dot(uint8_t c) {
    return c == '.';
}

/* Parses a cursor as an address of the given kind into 16 bytes (IPv4 uses the first 4, network order). */
static bool s_parse_address(struct nvx_allocator *allocator, struct nvx_byte_cursor text, enum s_host_kind kind, uint8_t out[16]) {
    struct nvx_string *str = nvx_string_new_from_cursor(allocator, &text);
    if (str == NULL) {
        return false;
    }
    bool ok = false;
    if (kind == S_HOST_IPV4) {
        uint32_t address = 0;
        if (nvx_parse_ipv4_address(str, &address) == NVX_OP_SUCCESS) {
            memcpy(out, &address, 4);
            ok = true;
        }
    } else {
        struct nvx_byte_buf buf = nvx_byte_buf_from_empty_array(out, 16);
        ok = nvx_parse_ipv6_address(str, &buf) == NVX_OP_SUCCESS;
    }
    nvx_string_destroy(str);
    return ok;
}

static bool s_prefix_equal(const uint8_t *a, const uint8_t *b, uint64_t prefix_bits) {
    size_t whole = (size_t)(prefix_bits / 8);
    if (memcmp(a, b, whole) != 0) {
        return false;
    }
    unsigned rest = (unsigned)(prefix_bits % 8);
    if (rest == 0) {
        return true;
    }
    uint8_t mask = (uint8_t)(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

static bool s_name_matches(struct nvx_byte_cursor host, struct nvx_byte_cursor element) {
    if (nvx_byte_cursor_eq_ignore_case(&host, &element)) {
        return true;
    }
    if (element.len >= host.len) {
        return false;
    }
    size_t start = host.len - element.len;
    if (host.ptr[start - 1] != '.') {
        return false;
    }
    struct nvx_byte_cursor tail = nvx_byte_cursor_from_array(host.ptr + start, element.len);
    return nvx_byte_cursor_eq_ignore_case(&tail, &element);
}

static bool s_address_matches(
    struct nvx_allocator *allocator,
    const uint8_t host_address[16],
    enum s_host_kind kind,
    struct nvx_byte_cursor element) {
    struct nvx_byte_cursor address = element;
    uint64_t prefix = kind == S_HOST_IPV4 ? 32 : 128;
    uint8_t *slash = memchr(element.ptr, '/', element.len);
    if (slash) {
        address.len = (size_t)(slash - element.ptr);
        struct nvx_byte_cursor prefix_text =
            nvx_byte_cursor_from_array(slash + 1, element.len - address.len - 1);
        if (prefix_text.len > 0) {
            if (nvx_byte_cursor_utf8_parse_u64(prefix_text, &prefix)) {
                return false;
            }
            /* "/0" reads as no prefix: an exact match, never "every address". */
            if (prefix == 0) {
                prefix = kind == S_HOST_IPV4 ? 32 : 128;
            }
        }
    }
    if (prefix > (kind == S_HOST_IPV4 ? 32u : 128u)) {
        return false;
    }
    uint8_t element_address[16] = {0};
    if (!s_parse_address(allocator, address, kind, element_address)) {
        return false;
    }
    return s_prefix_equal(host_address, element_address, prefix);
}

bool nvx_http_host_matches_no_proxy(struct nvx_allocator *allocator, struct nvx_byte_cursor host, const char *no_proxy_value) {
    if (no_proxy_value == NULL || host.len == 0) {
        return false;
    }
    if (strcmp(no_proxy_value, "*") == 0) {
        NVX_LOGF_DEBUG(NVX_LS_HTTP_CONNECTION, "wildcard no_proxy found, bypassing any proxy");
        return true;
    }

    enum s_host_kind kind = S_HOST_NAME;
    uint8_t host_address[16] = {0};
    if (s_parse_address(allocator, host, S_HOST_IPV4, host_address)) {
        kind = S_HOST_IPV4;
    } else {
        struct nvx_byte_cursor unbracketed = host;
        if (unbracketed.len >= 2 && unbracketed.ptr[0] == '[' && unbracketed.ptr[unbracketed.len - 1] == ']') {
            unbracketed.ptr++;
            unbracketed.len -= 2;
        }
        if (s_parse_address(allocator, unbracketed, S_HOST_IPV6, host_address)) {
            kind = S_HOST_IPV6;
        } else {
            host = nvx_byte_cursor_right_trim_pred(&host, s_is_dot);
        }
    }

    struct nvx_byte_cursor list = nvx_byte_cursor_from_c_str(no_proxy_value);
    struct nvx_byte_cursor element;
    NVX_ZERO_STRUCT(element);
    while (nvx_byte_cursor_next_split(&list, ',', &element)) {
        struct nvx_byte_cursor trimmed = nvx_byte_cursor_trim_pred(&element, nvx_char_is_space);
        if (trimmed.len == 0) {
            continue;
        }
        if (kind == S_HOST_NAME) {
            trimmed = nvx_byte_cursor_trim_pred(&trimmed, s_is_dot);
            if (trimmed.len > 0 && s_name_matches(host, trimmed)) {
                return true;
            }
        } else if (s_address_matches(allocator, host_address, kind, trimmed)) {
            return true;
        }
    }
    return false;
}
