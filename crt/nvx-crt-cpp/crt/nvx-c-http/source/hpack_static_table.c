/*
 * Maps HPACK static table indexes to headers and headers back to indexes. The constant array is
 * the single source: a get reads it directly, while a find goes through two hash tables built from
 * it, one keyed by name and value together and one by name alone. Init fills both tables and has
 * to succeed before a find; clean-up releases them. A get needs neither call, since it touches
 * only the array.
 */
#include <nvx/http/private/hpack.h>

#include <nvx/common/assert.h>
#include <nvx/common/hash_table.h>

#define ENTRY(NAME, VALUE)                                                                                             \
    {                                                                                                                  \
        .name = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(NAME), .value = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(VALUE),     \
        .compression = NVX_HTTP_HEADER_COMPRESSION_USE_CACHE,                                                          \
    }

/* Index 0 is a placeholder: HPACK indexes start at 1. */
static const struct nvx_http_header s_static_header_table[NVX_HPACK_STATIC_TABLE_SIZE + 1] = {
    ENTRY("", ""),
    ENTRY(":authority", ""),
    ENTRY(":method", "GET"),
    ENTRY(":method", "POST"),
    ENTRY(":path", "/"),
    ENTRY(":path", "/index.html"),
    ENTRY(":scheme", "http"),
    ENTRY(":scheme", "https"),
    ENTRY(":status", "200"),
    ENTRY(":status", "204"),
    ENTRY(":status", "206"),
    ENTRY(":status", "304"),
    ENTRY(":status", "400"),
    ENTRY(":status", "404"),
    ENTRY(":status", "500"),
    ENTRY("accept-charset", ""),
    ENTRY("accept-encoding", "gzip, deflate"),
    ENTRY("accept-language", ""),
    ENTRY("accept-ranges", ""),
    ENTRY("accept", ""),
    ENTRY("access-control-allow-origin", ""),
    ENTRY("age", ""),
    ENTRY("allow", ""),
    ENTRY("authorization", ""),
    ENTRY("cache-control", ""),
    ENTRY("content-disposition", ""),
    ENTRY("content-encoding", ""),
    ENTRY("content-language", ""),
    ENTRY("content-length", ""),
    ENTRY("content-location", ""),
    ENTRY("content-range", ""),
    ENTRY("content-type", ""),
    ENTRY("cookie", ""),
    ENTRY("date", ""),
    ENTRY("etag", ""),
    ENTRY("expect", ""),
    ENTRY("expires", ""),
    ENTRY("from", ""),
    ENTRY("host", ""),
    ENTRY("if-match", ""),
    ENTRY("if-modified-since", ""),
    ENTRY("if-none-match", ""),
    ENTRY("if-range", ""),
    ENTRY("if-unmodified-since", ""),
    ENTRY("last-modified", ""),
    ENTRY("link", ""),
    ENTRY("location", ""),
    ENTRY("max-forwards", ""),
    ENTRY("proxy-authenticate", ""),
    ENTRY("proxy-authorization", ""),
    ENTRY("range", ""),
    ENTRY("referer", ""),
    ENTRY("refresh", ""),
    ENTRY("retry-after", ""),
    ENTRY("server", ""),
    ENTRY("set-cookie", ""),
    ENTRY("strict-transport-security", ""),
    ENTRY("transfer-encoding", ""),
    ENTRY("user-agent", ""),
    ENTRY("vary", ""),
    ENTRY("via", ""),
    ENTRY("www-authenticate", ""),
};
#undef ENTRY

/* In both tables the keys point into s_static_header_table and the values are plain indexes cast
   to pointers. Nothing is allocated per entry, which is why both are set up without key or value
   destructors. */
static struct nvx_hash_table s_static_header_reverse_lookup;
static struct nvx_hash_table s_static_header_reverse_lookup_name_only;

/* Covers the same two fields that s_header_eq compares, so equal headers hash alike. The
   compression setting is in neither, so a caller's header matches an entry whatever its own
   setting is. */
static uint64_t s_header_hash(const void *key) {
    const struct nvx_http_header *header = key;
    return nvx_hash_combine(nvx_hash_byte_cursor_ptr(&header->name), nvx_hash_byte_cursor_ptr(&header->value));
}

static bool s_header_eq(const void *a, const void *b) {
    const struct nvx_http_header *left = a;
    const struct nvx_http_header *right = b;
    return nvx_byte_cursor_eq(&left->name, &right->name) && nvx_byte_cursor_eq(&left->value, &right->value);
}

int nvx_hpack_static_table_init(struct nvx_allocator *allocator) {
    if (nvx_hash_table_init(
            &s_static_header_reverse_lookup,
            allocator,
            NVX_HPACK_STATIC_TABLE_SIZE,
            s_header_hash,
            s_header_eq,
            NULL,
            NULL) ||
        nvx_hash_table_init(
            &s_static_header_reverse_lookup_name_only,
            allocator,
            NVX_HPACK_STATIC_TABLE_SIZE,
            nvx_hash_byte_cursor_ptr,
            nvx_byte_cursor_eq_cb,
            NULL,
            NULL)) {
        goto failed;
    }

    /* From the end, so that a name found more than once keeps its lowest index. */
    for (size_t i = NVX_HPACK_STATIC_TABLE_SIZE; i > 0; --i) {
        /* For example, ":method" is at 2 (GET) and 3 (POST). The name-only table first gets 3,
           then the put for 2 replaces it, while the full table keeps both because their values
           differ. */
        const struct nvx_http_header *header = &s_static_header_table[i];
        if (nvx_hash_table_put(&s_static_header_reverse_lookup, header, (void *)(uintptr_t)i, NULL) ||
            nvx_hash_table_put(
                &s_static_header_reverse_lookup_name_only, &header->name, (void *)(uintptr_t)i, NULL)) {
            goto failed;
        }
    }
    return NVX_OP_SUCCESS;

failed:
    /* Neither table is left half-filled: a lookup would miss entries that the table has. */
    nvx_hpack_static_table_clean_up();
    return NVX_OP_ERR;
}

void nvx_hpack_static_table_clean_up(void) {
    nvx_hash_table_clean_up(&s_static_header_reverse_lookup);
    nvx_hash_table_clean_up(&s_static_header_reverse_lookup_name_only);
}

const struct nvx_http_header *nvx_hpack_static_table_get(size_t index) {
    /* Index 0 is refused because its entry is only a placeholder. NVX_HPACK_STATIC_TABLE_SIZE
       itself is valid, as the array has one slot more than that. */
    if (index == 0 || index > NVX_HPACK_STATIC_TABLE_SIZE) {
        nvx_raise_error(NVX_ERROR_INVALID_INDEX);
        return NULL;
    }
    return &s_static_header_table[index];
}

/* Returns 0 when not even the name is known, which cannot be mistaken for an entry. With
   search_value set, ":method" with "POST" gives 3 and found_value true; ":method" with "PUT" falls
   back to the name and gives 2 with found_value false. */
size_t nvx_hpack_static_table_find(const struct nvx_http_header *header, bool search_value, bool *found_value) {
    struct nvx_hash_element *elem = NULL;
    *found_value = false;
    if (search_value) {
        nvx_hash_table_find(&s_static_header_reverse_lookup, header, &elem);
        if (elem) {
            /* An exact match on an entry with an empty value still reports found_value as false:
               "accept" with an empty value gives index 19, just as a match by name alone would. */
            size_t index = (size_t)(uintptr_t)elem->value;
            *found_value = s_static_header_table[index].value.len > 0;
            return index;
        }
    }
    /* Reached when no value was asked for or the full match failed. In both cases elem is still
       NULL here, so the check below sees only this lookup's result. */
    nvx_hash_table_find(&s_static_header_reverse_lookup_name_only, &header->name, &elem);
    if (elem) {
        return (size_t)(uintptr_t)elem->value;
    }
    return 0;
}
