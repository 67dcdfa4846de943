#ifndef NVX_COMMON_UUID_H
#define NVX_COMMON_UUID_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_uuid {
    uint8_t uuid_data[16];
};

/* 36 characters plus a terminating zero byte. */
#define NVX_UUID_STR_LEN 37
/* 32 characters plus a terminating zero byte. */
#define NVX_UUID_STR_COMPACT_LEN 33

/* A random (version 4) UUID. */
NVX_COMMON_API int nvx_uuid_init(struct nvx_uuid *uuid);
NVX_COMMON_API int nvx_uuid_init_from_str(struct nvx_uuid *uuid, const struct nvx_byte_cursor *uuid_str);
NVX_COMMON_API int nvx_uuid_to_str(const struct nvx_uuid *uuid, struct nvx_byte_buf *output);
NVX_COMMON_API int nvx_uuid_to_str_compact(const struct nvx_uuid *uuid, struct nvx_byte_buf *output);
NVX_COMMON_API bool nvx_uuid_equals(const struct nvx_uuid *a, const struct nvx_uuid *b);

NVX_EXTERN_C_END

#endif
