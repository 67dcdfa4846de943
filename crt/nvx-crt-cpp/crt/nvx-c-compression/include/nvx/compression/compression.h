#ifndef NVX_COMPRESSION_COMPRESSION_H
#define NVX_COMPRESSION_COMPRESSION_H

#include <nvx/common/common.h>
#include <nvx/common/error.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

#define NVX_C_COMPRESSION_PACKAGE_ID 3

enum nvx_compression_error {
    NVX_ERROR_COMPRESSION_UNKNOWN_SYMBOL = NVX_ERROR_ENUM_BEGIN_RANGE(NVX_C_COMPRESSION_PACKAGE_ID),
    NVX_ERROR_END_COMPRESSION_RANGE = NVX_ERROR_ENUM_END_RANGE(NVX_C_COMPRESSION_PACKAGE_ID),
};

/* Not counted: the first init acts, later ones do nothing; one clean-up undoes it. */
NVX_COMMON_API int nvx_compression_library_init(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_compression_library_clean_up(void);

NVX_EXTERN_C_END

#endif
