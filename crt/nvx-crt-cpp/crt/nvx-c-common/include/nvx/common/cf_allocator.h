#ifndef NVX_COMMON_CF_ALLOCATOR_H
#define NVX_COMMON_CF_ALLOCATOR_H

#include <nvx/common/allocator.h>

#include <platform/corefoundation.h>

NVX_EXTERN_C_BEGIN

/*
 * A platform allocator object whose allocate, reallocate and deallocate go to the given runtime allocator. Each
 * block carries its total size in a hidden 8-byte header. Null (NVX_ERROR_OOM) when it cannot be made.
 */
NVX_COMMON_API CFAllocatorRef nvx_wrapped_cf_allocator_new(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_wrapped_cf_allocator_destroy(CFAllocatorRef allocator);

NVX_EXTERN_C_END

#endif
