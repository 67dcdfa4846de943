/*
 * Declares a URI value that owns one text buffer and exposes its parts as cursors. A value is
 * filled either by parsing a finished text or by assembling one from builder options, then read
 * through the accessors, and finally cleaned up. The query functions walk the parameters one at a
 * time or gather them into an array list, and the buffer functions append encoded or decoded text.
 */
#ifndef NVX_COMMON_URI_H
#define NVX_COMMON_URI_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_array_list;

/* One owned URI text with cursors into it. */
struct nvx_uri {
    size_t self_size;
    struct nvx_allocator *allocator;
    struct nvx_byte_buf uri_str;
    /* The cursors borrow memory from uri_str. A plain struct copy shares that one buffer, so clean
       up a single copy and stop using the others afterwards. */
    struct nvx_byte_cursor scheme;
    struct nvx_byte_cursor authority;
    struct nvx_byte_cursor userinfo;
    struct nvx_byte_cursor user;
    /* A password in the URI lies in uri_str with everything else, so copying or logging the whole
       text carries it along. */
    struct nvx_byte_cursor password;
    struct nvx_byte_cursor host_name;
    uint32_t port;
    struct nvx_byte_cursor path;
    struct nvx_byte_cursor query_string;
    struct nvx_byte_cursor path_and_query;
};

/* One query parameter; a zeroed parameter is the position before the first. */
struct nvx_uri_param {
    struct nvx_byte_cursor key;
    struct nvx_byte_cursor value;
};

struct nvx_uri_builder_options {
    struct nvx_byte_cursor scheme;
    struct nvx_byte_cursor path;
    struct nvx_byte_cursor host_name;
    uint32_t port;
    /* Array list of struct nvx_uri_param, or null. */
    struct nvx_array_list *query_params;
    struct nvx_byte_cursor query_string;
};

NVX_COMMON_API int nvx_uri_init_parse(
    struct nvx_uri *uri,
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *uri_str);
NVX_COMMON_API int nvx_uri_init_from_builder_options(
    struct nvx_uri *uri,
    struct nvx_allocator *allocator,
    struct nvx_uri_builder_options *options);
NVX_COMMON_API void nvx_uri_clean_up(struct nvx_uri *uri);
NVX_COMMON_API void nvx_uri_clean_up_secure(struct nvx_uri *uri);

NVX_COMMON_API const struct nvx_byte_cursor *nvx_uri_scheme(const struct nvx_uri *uri);
NVX_COMMON_API const struct nvx_byte_cursor *nvx_uri_authority(const struct nvx_uri *uri);
NVX_COMMON_API const struct nvx_byte_cursor *nvx_uri_path(const struct nvx_uri *uri);
NVX_COMMON_API const struct nvx_byte_cursor *nvx_uri_query_string(const struct nvx_uri *uri);
NVX_COMMON_API const struct nvx_byte_cursor *nvx_uri_host_name(const struct nvx_uri *uri);
NVX_COMMON_API uint32_t nvx_uri_port(const struct nvx_uri *uri);
NVX_COMMON_API const struct nvx_byte_cursor *nvx_uri_path_and_query(const struct nvx_uri *uri);

/* param is both input and output: start with a zeroed one and pass the same one back unchanged to
   move on, until the result is false. */
NVX_COMMON_API bool nvx_query_string_next_param(struct nvx_byte_cursor query_string, struct nvx_uri_param *param);
NVX_COMMON_API int nvx_query_string_params(struct nvx_byte_cursor query_string, struct nvx_array_list *out_params);
NVX_COMMON_API bool nvx_uri_query_string_next_param(const struct nvx_uri *uri, struct nvx_uri_param *param);
NVX_COMMON_API int nvx_uri_query_string_params(const struct nvx_uri *uri, struct nvx_array_list *out_params);

NVX_COMMON_API int nvx_byte_buf_append_encoding_uri_path(struct nvx_byte_buf *buffer, const struct nvx_byte_cursor *cursor);
NVX_COMMON_API int nvx_byte_buf_append_encoding_uri_param(struct nvx_byte_buf *buffer, const struct nvx_byte_cursor *cursor);
NVX_COMMON_API int nvx_byte_buf_append_decoding_uri(struct nvx_byte_buf *buffer, const struct nvx_byte_cursor *cursor);

NVX_EXTERN_C_END

#endif
