#ifndef NVX_COMMON_MUTEX_H
#define NVX_COMMON_MUTEX_H

#include <nvx/common/common.h>

#include <pthread.h>

NVX_EXTERN_C_BEGIN

/* A normal (non-recursive, non-checking) mutex. */
struct nvx_mutex {
    pthread_mutex_t mutex_handle;
    bool initialized;
};

#define NVX_MUTEX_INIT {.mutex_handle = PTHREAD_MUTEX_INITIALIZER, .initialized = true}

NVX_COMMON_API int nvx_mutex_init(struct nvx_mutex *mutex);
NVX_COMMON_API void nvx_mutex_clean_up(struct nvx_mutex *mutex);
NVX_COMMON_API int nvx_mutex_lock(struct nvx_mutex *mutex);
/* NVX_ERROR_MUTEX_TIMEOUT when the mutex is held by anyone. */
NVX_COMMON_API int nvx_mutex_try_lock(struct nvx_mutex *mutex);
NVX_COMMON_API int nvx_mutex_unlock(struct nvx_mutex *mutex);

NVX_EXTERN_C_END

#endif
