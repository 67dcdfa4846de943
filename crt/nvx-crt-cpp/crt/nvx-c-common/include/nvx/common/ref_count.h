#ifndef NVX_COMMON_REF_COUNT_H
#define NVX_COMMON_REF_COUNT_H

#include <nvx/common/common.h>

NVX_EXTERN_C_BEGIN

typedef void(nvx_simple_completion_callback)(void *);

/* Atomic reference count embedded in shared runtime objects. */
struct nvx_ref_count {
    uint64_t ref_count; /* accessed atomically */
    void *object;
    nvx_simple_completion_callback *on_zero_fn;
};

NVX_COMMON_API void nvx_ref_count_init(struct nvx_ref_count *ref_count, void *object, nvx_simple_completion_callback *on_zero_fn);
NVX_COMMON_API void *nvx_ref_count_acquire(struct nvx_ref_count *ref_count);
NVX_COMMON_API size_t nvx_ref_count_release(struct nvx_ref_count *ref_count);

NVX_EXTERN_C_END

#endif
