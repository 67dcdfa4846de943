#ifndef NVX_COMMON_HOST_UTILS_H
#define NVX_COMMON_HOST_UTILS_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

/* Dotted-decimal IPv4 literal (leading zeros allowed). */
NVX_COMMON_API bool nvx_host_utils_is_ipv4(struct nvx_byte_cursor host);
/* IPv6 literal, optionally with a zone id ("%25" introduces it when the zone is URI-encoded). */
NVX_COMMON_API bool nvx_host_utils_is_ipv6(struct nvx_byte_cursor host, bool is_uri_encoded);

NVX_EXTERN_C_END

#endif
