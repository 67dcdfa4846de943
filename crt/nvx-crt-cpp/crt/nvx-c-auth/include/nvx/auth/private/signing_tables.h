#ifndef NVX_AUTH_PRIVATE_SIGNING_TABLES_H
#define NVX_AUTH_PRIVATE_SIGNING_TABLES_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

/* Built once at auth-library start-up, read-only until clean-up. */
NVX_COMMON_API int nvx_signing_init_signing_tables(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_signing_clean_up_signing_tables(void);

/* Names compared without regard to case. */
NVX_COMMON_API bool nvx_signing_is_skipped_header(struct nvx_byte_cursor name);
NVX_COMMON_API bool nvx_signing_is_forbidden_header(struct nvx_byte_cursor name);
NVX_COMMON_API bool nvx_signing_is_forbidden_param(struct nvx_byte_cursor name);

NVX_EXTERN_C_END

#endif
