#ifndef NVX_CHECKSUMS_CHECKSUMS_H
#define NVX_CHECKSUMS_CHECKSUMS_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

/*
 * Sets up the common library, picks the CRC kernels for this processor and binds the xxHash
 * kernels; the allocator (or the system heap when null) then holds xxHash states. Not counted:
 * the first call acts, later ones do nothing until a clean-up. The CRC functions also work
 * without it, picking their kernels on first use; the XXH3 streams need it.
 */
NVX_COMMON_API int nvx_checksums_library_init(struct nvx_allocator *allocator);
/* Cleans up the common library; the chosen kernels stay in place and keep working. */
NVX_COMMON_API void nvx_checksums_library_clean_up(void);

NVX_EXTERN_C_END

#endif
