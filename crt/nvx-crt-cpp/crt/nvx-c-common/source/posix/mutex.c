/*
 * Wraps POSIX mutexes and condition variables in structs that carry an initialized flag, and turns
 * pthread return codes into the library's raised errors. Both kinds share one life cycle: init
 * sets the flag, the lock, notify and wait calls require it, and clean-up destroys the handle only
 * if the flag is set, then zeroes the struct. A wait must be entered with the mutex held; pthread
 * releases it during the sleep and takes it again before returning. The predicate forms are loops
 * over the plain waits.
 */
#include <nvx/common/condition_variable.h>
#include <nvx/common/mutex.h>

#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/error.h>

#include <errno.h>
#include <string.h>

/* pthread functions return their error code rather than setting errno, so the result is passed
   straight in. EBUSY is what a try-lock gives on a mutex that is already held, so that ordinary
   outcome reaches the caller as NVX_ERROR_MUTEX_TIMEOUT. */
static int s_mutex_error(int err) {
    switch (err) {
        case 0:
            return NVX_OP_SUCCESS;
        case EPERM:
            return nvx_raise_error(NVX_ERROR_MUTEX_CALLER_NOT_OWNER);
        case EDEADLK:
            return nvx_raise_error(NVX_ERROR_THREAD_DEADLOCK_DETECTED);
        case ENOMEM:
            return nvx_raise_error(NVX_ERROR_OOM);
        case EBUSY:
            return nvx_raise_error(NVX_ERROR_MUTEX_TIMEOUT);
        case EINVAL:
            return nvx_raise_error(NVX_ERROR_MUTEX_NOT_INIT);
        default:
            return nvx_raise_error(NVX_ERROR_MUTEX_FAILED);
    }
}

int nvx_mutex_init(struct nvx_mutex *mutex) {
    pthread_mutexattr_t attr;
    int err = pthread_mutexattr_init(&attr);
    if (err) {
        mutex->initialized = false;
        return s_mutex_error(err);
    }
    /* A normal mutex does not check for relocking: a thread that locks it again while holding it
       blocks for ever, so no caller may lock recursively. */
    int result = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    if (!result) {
        result = pthread_mutex_init(&mutex->mutex_handle, &attr);
    }
    /* An initialized mutex no longer depends on its attribute object, so this runs whether or not
       the init succeeded. */
    pthread_mutexattr_destroy(&attr);
    mutex->initialized = result == 0;
    return s_mutex_error(result);
}

void nvx_mutex_clean_up(struct nvx_mutex *mutex) {
    if (mutex->initialized) {
        pthread_mutex_destroy(&mutex->mutex_handle);
    }
    /* Zeroing also clears the flag, so a repeated clean-up skips the destroy. */
    memset(mutex, 0, sizeof(*mutex));
}

int nvx_mutex_lock(struct nvx_mutex *mutex) {
    NVX_PRECONDITION(mutex->initialized);
    return s_mutex_error(pthread_mutex_lock(&mutex->mutex_handle));
}

int nvx_mutex_try_lock(struct nvx_mutex *mutex) {
    NVX_PRECONDITION(mutex->initialized);
    return s_mutex_error(pthread_mutex_trylock(&mutex->mutex_handle));
}

int nvx_mutex_unlock(struct nvx_mutex *mutex) {
    NVX_PRECONDITION(mutex->initialized);
    return s_mutex_error(pthread_mutex_unlock(&mutex->mutex_handle));
}

/* ---- condition variables ---- */

static int s_cond_error(int err) {
    switch (err) {
        case 0:
            return NVX_OP_SUCCESS;
        case ENOMEM:
            return nvx_raise_error(NVX_ERROR_OOM);
        case ETIMEDOUT:
            return nvx_raise_error(NVX_ERROR_COND_VARIABLE_TIMED_OUT);
        default:
            return nvx_raise_error(NVX_ERROR_COND_VARIABLE_ERROR_UNKNOWN);
    }
}

int nvx_condition_variable_init(struct nvx_condition_variable *condition_variable) {
    if (pthread_cond_init(&condition_variable->condition_handle, NULL)) {
        memset(condition_variable, 0, sizeof(*condition_variable));
        return nvx_raise_error(NVX_ERROR_COND_VARIABLE_INIT_FAILED);
    }
    condition_variable->initialized = true;
    return NVX_OP_SUCCESS;
}

void nvx_condition_variable_clean_up(struct nvx_condition_variable *condition_variable) {
    if (condition_variable->initialized) {
        pthread_cond_destroy(&condition_variable->condition_handle);
    }
    memset(condition_variable, 0, sizeof(*condition_variable));
}

int nvx_condition_variable_notify_one(struct nvx_condition_variable *condition_variable) {
    NVX_PRECONDITION(condition_variable->initialized);
    return s_cond_error(pthread_cond_signal(&condition_variable->condition_handle));
}

int nvx_condition_variable_notify_all(struct nvx_condition_variable *condition_variable) {
    NVX_PRECONDITION(condition_variable->initialized);
    return s_cond_error(pthread_cond_broadcast(&condition_variable->condition_handle));
}

/* A wait may return success without any notify, so the caller must test its condition again or use
   the predicate form. */
int nvx_condition_variable_wait(struct nvx_condition_variable *condition_variable, struct nvx_mutex *mutex) {
    NVX_PRECONDITION(condition_variable->initialized && mutex->initialized);
    return s_cond_error(pthread_cond_wait(&condition_variable->condition_handle, &mutex->mutex_handle));
}

int nvx_condition_variable_wait_for(
    struct nvx_condition_variable *condition_variable,
    struct nvx_mutex *mutex,
    int64_t time_to_wait) {
    NVX_PRECONDITION(condition_variable->initialized && mutex->initialized);
    uint64_t current_sys_time = 0;
    if (nvx_sys_clock_get_ticks(&current_sys_time)) {
        return NVX_OP_ERR;
    }
    /* Zero and negative times become 0, which puts the deadline at the present moment; a plain
       cast would turn -1 into an enormous wait. */
    uint64_t wait = time_to_wait > 0 ? (uint64_t)time_to_wait : 0;
    uint64_t deadline = current_sys_time + wait;
    /* An unsigned sum that passes 64 bits wraps to a small number. The clamp keeps a very long
       wait long instead of placing its deadline in the past. */
    if (deadline < current_sys_time) {
        deadline = UINT64_MAX;
    }
    struct timespec ts;
    /* pthread_cond_timedwait takes an absolute time split in two: a clock reading of 5700000000
       plus a wait of 1500000000 gives 7200000000, so 7 seconds and 200000000 nanoseconds. */
    ts.tv_sec = (time_t)(deadline / 1000000000ULL);
    ts.tv_nsec = (long)(deadline % 1000000000ULL);
    return s_cond_error(pthread_cond_timedwait(&condition_variable->condition_handle, &mutex->mutex_handle, &ts));
}

int nvx_condition_variable_wait_pred(
    struct nvx_condition_variable *condition_variable,
    struct nvx_mutex *mutex,
    nvx_condition_predicate_fn *pred,
    void *pred_ctx) {
    /* The predicate is tested before the first wait, so a condition that already holds returns
       without sleeping, and a wake-up without cause only leads to another test. */
    while (!pred(pred_ctx)) {
        if (nvx_condition_variable_wait(condition_variable, mutex)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

int nvx_condition_variable_wait_for_pred(
    struct nvx_condition_variable *condition_variable,
    struct nvx_mutex *mutex,
    int64_t time_to_wait,
    nvx_condition_predicate_fn *pred,
    void *pred_ctx) {
    while (!pred(pred_ctx)) {
        if (nvx_condition_variable_wait_for(condition_variable, mutex, time_to_wait)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}
