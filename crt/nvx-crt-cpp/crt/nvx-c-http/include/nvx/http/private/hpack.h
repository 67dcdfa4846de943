#ifndef NVX_HTTP_PRIVATE_HPACK_H
#define NVX_HTTP_PRIVATE_HPACK_H

#include <nvx/http/request_response.h>

NVX_EXTERN_C_BEGIN

/* The 61 entries of the HPACK static table, at indexes 1 to 61. */
#define NVX_HPACK_STATIC_TABLE_SIZE 61

/* Builds the process-wide reverse lookups of the static table; failure ends the process. */
NVX_COMMON_API void nvx_hpack_static_table_init(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_hpack_static_table_clean_up(void);

/* The static entry at an index from 1 to 61, or null with NVX_ERROR_INVALID_INDEX. */
NVX_COMMON_API const struct nvx_http_header *nvx_hpack_static_table_get(size_t index);

/*
 * The lowest static index for the header: by name and value when search_value is set (found_value then tells
 * whether the matched value is non-empty), else, or when that misses, by name alone. 0 when none matches.
 */
NVX_COMMON_API size_t nvx_hpack_static_table_find(
    const struct nvx_http_header *header,
    bool search_value,
    bool *found_value);

NVX_EXTERN_C_END

#endif
