/*
 * Declares a condition variable that wraps a pthread condition and is used together with the
 * runtime's own mutex type. One thread waits, passing the mutex, while another changes the shared
 * state and notifies one waiter or all of them. Waits come in plain, predicate and timed forms,
 * and the timed ones take a span in nanoseconds rather than a deadline.
 */
#ifndef NVX_COMMON_CONDITION_VARIABLE_H
#define NVX_COMMON_CONDITION_VARIABLE_H

#include <nvx/common/mutex.h>

NVX_EXTERN_C_BEGIN

struct nvx_condition_variable {
    pthread_cond_t condition_handle;
    bool initialized;
};

/* Sets up a static object without a call to the init function; the flag starts out true to match. */
#define NVX_CONDITION_VARIABLE_INIT {.condition_handle = PTHREAD_COND_INITIALIZER, .initialized = true}

typedef bool(nvx_condition_predicate_fn)(void *);

NVX_COMMON_API int nvx_condition_variable_init(struct nvx_condition_variable *condition_variable);
NVX_COMMON_API void nvx_condition_variable_clean_up(struct nvx_condition_variable *condition_variable);
NVX_COMMON_API int nvx_condition_variable_notify_one(struct nvx_condition_variable *condition_variable);
NVX_COMMON_API int nvx_condition_variable_notify_all(struct nvx_condition_variable *condition_variable);
/* POSIX lets a condition wait return without a notify, so a caller of this form has to recheck its
   own state in a loop. */
NVX_COMMON_API int nvx_condition_variable_wait(struct nvx_condition_variable *condition_variable, struct nvx_mutex *mutex);
NVX_COMMON_API int nvx_condition_variable_wait_pred(
    struct nvx_condition_variable *condition_variable,
    struct nvx_mutex *mutex,
    nvx_condition_predicate_fn *pred,
    void *pred_ctx);
/* Waits until woken or time_to_wait nanoseconds (wall clock) pass: NVX_ERROR_COND_VARIABLE_TIMED_OUT. */
NVX_COMMON_API int nvx_condition_variable_wait_for(
    struct nvx_condition_variable *condition_variable,
    struct nvx_mutex *mutex,
    int64_t time_to_wait);
/* Each single wait gets the full time again (the bound is per wait). */
NVX_COMMON_API int nvx_condition_variable_wait_for_pred(
    struct nvx_condition_variable *condition_variable,
    struct nvx_mutex *mutex,
    int64_t time_to_wait,
    nvx_condition_predicate_fn *pred,
    void *pred_ctx);

NVX_EXTERN_C_END

#endif
