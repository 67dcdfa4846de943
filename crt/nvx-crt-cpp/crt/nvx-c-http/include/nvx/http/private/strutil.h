#ifndef NVX_HTTP_PRIVATE_STRUTIL_H
#define NVX_HTTP_PRIVATE_STRUTIL_H

#include <nvx/http/http.h>

NVX_EXTERN_C_BEGIN

/* Character-class checks of header names, values, reason phrases and request targets; none allocates. */
NVX_COMMON_API struct nvx_byte_cursor nvx_strutil_trim_http_whitespace(struct nvx_byte_cursor cursor);
NVX_COMMON_API bool nvx_strutil_is_http_token(struct nvx_byte_cursor token);
NVX_COMMON_API bool nvx_strutil_is_lowercase_http_token(struct nvx_byte_cursor token);
NVX_COMMON_API bool nvx_strutil_is_http_field_value(struct nvx_byte_cursor cursor);
NVX_COMMON_API bool nvx_strutil_is_http_reason_phrase(struct nvx_byte_cursor cursor);
NVX_COMMON_API bool nvx_strutil_is_http_request_target(struct nvx_byte_cursor cursor);
NVX_COMMON_API bool nvx_strutil_is_http_pseudo_header_name(struct nvx_byte_cursor cursor);

/* Headers whose values never appear in log lines: credentials and session tokens. */
NVX_COMMON_API bool nvx_http_header_value_is_secret(struct nvx_byte_cursor name);
/* The text a log line shows for a header value: the value, or a mask for a secret one. */
NVX_COMMON_API struct nvx_byte_cursor nvx_http_header_value_for_log(struct nvx_byte_cursor name, struct nvx_byte_cursor value);

NVX_EXTERN_C_END

#endif
