#ifndef NVX_SDKUTILS_PRIVATE_REF_COUNTED_H
#define NVX_SDKUTILS_PRIVATE_REF_COUNTED_H

#include <nvx/common/ref_count.h>

/*
 * Defines TYPE_acquire and TYPE_release for a struct with a `ref_count` member: both accept null, release
 * returns null, and the object's destroy routine runs when the count reaches zero.
 */
#define NVX_SDKUTILS_DEFINE_REF_COUNTED(TYPE)                                                                        \
    struct TYPE *TYPE##_acquire(struct TYPE *object) {                                                               \
        if (object) {                                                                                                  \
            nvx_ref_count_acquire(&object->ref_count);                                                                 \
        }                                                                                                              \
        return object;                                                                                                 \
    }                                                                                                                  \
    struct TYPE *TYPE##_release(struct TYPE *object) {                                                               \
        if (object) {                                                                                                  \
            nvx_ref_count_release(&object->ref_count);                                                                 \
        }                                                                                                              \
        return NULL;                                                                                                   \
    }

#endif
