#ifndef NVX_COMMON_DEVICE_RANDOM_H
#define NVX_COMMON_DEVICE_RANDOM_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

/* Fills the buffer's free space from the system random device. */
NVX_COMMON_API int nvx_device_random_buffer(struct nvx_byte_buf *output);
/* Appends n random bytes; NVX_ERROR_SHORT_BUFFER when they do not fit. */
NVX_COMMON_API int nvx_device_random_buffer_append(struct nvx_byte_buf *output, size_t n);
NVX_COMMON_API int nvx_device_random_u64(uint64_t *output);
NVX_COMMON_API int nvx_device_random_u32(uint32_t *output);
NVX_COMMON_API int nvx_device_random_u16(uint16_t *output);
NVX_COMMON_API int nvx_device_random_u8(uint8_t *output);

NVX_EXTERN_C_END

#endif
