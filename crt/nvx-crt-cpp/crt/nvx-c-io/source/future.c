/*
 * Provides one-shot futures: one side sets a result or an error, the other polls, waits or
 * registers a callback. Completion records the first outcome under the future's lock, wakes
 * waiters, then unlocks and runs the callback directly or through an event loop or channel task.
 * Registration tests is_done under the same lock, so a callback is either stored for completion to
 * find or handled by the registering call. Results are raw bytes behind a common header, and the
 * typed futures are casts over that one implementation.
 */
#include <nvx/io/future.h>

#include <nvx/common/assert.h>
#include <nvx/common/condition_variable.h>
#include <nvx/common/mutex.h>
#include <nvx/common/ref_count.h>
#include <nvx/io/channel.h>
#include <nvx/io/event_loop.h>

#include <string.h>

static const char *s_future_source = "crt/nvx-crt-cpp/crt/nvx-c-io/source/future";

/* Takes the message as separate text, so it can state the broken rule and not just the tested
   expression. */
#define NVX_FUTURE_ASSERT(cond, text)                                                                                  \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            nvx_fatal_assert(text, s_future_source, __LINE__);                                                         \
        }                                                                                                              \
    } while (0)

/* Selects how s_dispose ends ownership of a result. The plain value and pointer kinds have no
   disposal step, so whatever such a pointer refers to is left alone. */
enum nvx_future_type {
    NVX_FUTURE_VALUE,
    NVX_FUTURE_VALUE_WITH_CLEAN_UP,
    NVX_FUTURE_POINTER,
    NVX_FUTURE_POINTER_WITH_DESTROY,
    NVX_FUTURE_POINTER_WITH_RELEASE,
};

enum nvx_future_callback_type {
    NVX_FUTURE_IMMEDIATE_CALLBACK,
    NVX_FUTURE_EVENT_LOOP_CALLBACK,
    NVX_FUTURE_CHANNEL_CALLBACK,
};

/* Handled by value, so completion can copy it out and clear the stored one. type tells which
   member of u is valid; immediate callbacks use neither. */
struct nvx_future_callback_data {
    nvx_future_callback_fn *fn;
    void *user_data;
    union {
        struct nvx_event_loop *event_loop;
        struct nvx_channel *channel;
    } u;
    enum nvx_future_callback_type type;
};

struct nvx_future_impl {
    struct nvx_allocator *alloc;
    struct nvx_ref_count ref_count;
    struct nvx_mutex lock;
    struct nvx_condition_variable wait_cvar;
    /* fn is NULL while no callback is pending, and becomes NULL again at completion. */
    struct nvx_future_callback_data callback;
    /* The future's type tells which member is set; for the plain kinds the union stays zero. */
    union {
        nvx_future_impl_result_clean_up_fn *clean_up;
        nvx_future_impl_result_destroy_fn *destroy;
        nvx_future_impl_result_release_fn *release;
    } result_dtor;
    int error_code;
    unsigned int result_size;
    enum nvx_future_type type;
    bool is_done;
    /* True from successful completion until the result is moved out. It is separate from is_done
       so that destruction and later reads can tell a stored result from one already taken. */
    bool owns_result;
    /* The result follows, result_size bytes, in the same allocation. */
};

static void *s_result_address(const struct nvx_future_impl *future) {
    return (uint8_t *)future + sizeof(struct nvx_future_impl);
}

/*
 * Ends ownership of a result by the future's rule. Kept out of line: the pointer kinds read a
 * pointer where the value kinds have fewer bytes, which only the run-time kind tells apart.
 */
__attribute__((noinline)) static void s_dispose(const struct nvx_future_impl *future, void *result_addr) {
    /* The clean-up kind works in place on the value's address, while the pointer kinds first load
       the stored pointer and skip NULL. The address may lie inside the future or, for a rejected
       second result, in the setter's memory. */
    switch (future->type) {
        case NVX_FUTURE_VALUE_WITH_CLEAN_UP:
            future->result_dtor.clean_up(result_addr);
            break;
        case NVX_FUTURE_POINTER_WITH_DESTROY: {
            void *result = *(void **)result_addr;
            if (result) {
                future->result_dtor.destroy(result);
            }
            break;
        }
        case NVX_FUTURE_POINTER_WITH_RELEASE: {
            void *result = *(void **)result_addr;
            if (result) {
                future->result_dtor.release(result);
            }
            break;
        }
        default:
            break;
    }
}

/* Called through the reference count when the last reference goes. An unfinished or failed future,
   or one whose result was moved out, has owns_result false and disposes of nothing. */
static void s_future_impl_destroy(void *user_data) {
    struct nvx_future_impl *future = user_data;
    if (future->owns_result && !future->error_code) {
        s_dispose(future, s_result_address(future));
    }
    nvx_condition_variable_clean_up(&future->wait_cvar);
    nvx_mutex_clean_up(&future->lock);
    nvx_mem_release(future->alloc, future);
}

/* The zeroed allocation matters: it leaves is_done, owns_result, error_code and the callback slot
   in the unfinished state. The public constructors then set the type and any disposal function. */
static struct nvx_future_impl *s_future_impl_new(struct nvx_allocator *alloc, size_t result_size) {
    size_t total_size = sizeof(struct nvx_future_impl) + result_size;
    struct nvx_future_impl *future = nvx_mem_calloc(alloc, 1, total_size);
    if (!future) {
        return NULL;
    }
    future->alloc = alloc;
    nvx_ref_count_init(&future->ref_count, future, s_future_impl_destroy);
    nvx_mutex_init(&future->lock);
    nvx_condition_variable_init(&future->wait_cvar);
    future->result_size = (unsigned int)result_size;
    return future;
}

struct nvx_future_impl *nvx_future_impl_new_by_value(struct nvx_allocator *alloc, size_t result_size) {
    struct nvx_future_impl *future = s_future_impl_new(alloc, result_size);
    if (!future) {
        return NULL;
    }
    future->type = NVX_FUTURE_VALUE;
    return future;
}

/* result_clean_up receives the address of the value and must release just what the value owns, not
   the address itself, which belongs to the future or to the setter. */
struct nvx_future_impl *nvx_future_impl_new_by_value_with_clean_up(
    struct nvx_allocator *alloc,
    size_t result_size,
    nvx_future_impl_result_clean_up_fn *result_clean_up) {
    struct nvx_future_impl *future = s_future_impl_new(alloc, result_size);
    if (!future) {
        return NULL;
    }
    future->type = NVX_FUTURE_VALUE_WITH_CLEAN_UP;
    future->result_dtor.clean_up = result_clean_up;
    return future;
}

struct nvx_future_impl *nvx_future_impl_new_pointer(struct nvx_allocator *alloc) {
    struct nvx_future_impl *future = s_future_impl_new(alloc, sizeof(void *));
    if (!future) {
        return NULL;
    }
    future->type = NVX_FUTURE_POINTER;
    return future;
}

/* result_destroy receives the stored pointer itself and is not called for NULL. Once a reader
   moves the pointer out, the future no longer destroys it. */
struct nvx_future_impl *nvx_future_impl_new_pointer_with_destroy(
    struct nvx_allocator *alloc,
    nvx_future_impl_result_destroy_fn *result_destroy) {
    struct nvx_future_impl *future = s_future_impl_new(alloc, sizeof(void *));
    if (!future) {
        return NULL;
    }
    future->type = NVX_FUTURE_POINTER_WITH_DESTROY;
    future->result_dtor.destroy = result_destroy;
    return future;
}

/* Follows the same path as the destroy kind. The separate kind lets the function be called through
   the union member of its own type. */
struct nvx_future_impl *nvx_future_impl_new_pointer_with_release(
    struct nvx_allocator *alloc,
    nvx_future_impl_result_release_fn *result_release) {
    struct nvx_future_impl *future = s_future_impl_new(alloc, sizeof(void *));
    if (!future) {
        return NULL;
    }
    future->type = NVX_FUTURE_POINTER_WITH_RELEASE;
    future->result_dtor.release = result_release;
    return future;
}

/* Accepts NULL and returns its argument, so taking a reference and storing the pointer fit in one
   statement. */
struct nvx_future_impl *nvx_future_impl_acquire(struct nvx_future_impl *future) {
    if (future != NULL) {
        nvx_ref_count_acquire(&future->ref_count);
    }
    return future;
}

/* Returns NULL so that a caller can assign the result back to its variable and keep no stale
   pointer. */
struct nvx_future_impl *nvx_future_impl_release(struct nvx_future_impl *future) {
    if (future != NULL) {
        nvx_ref_count_release(&future->ref_count);
    }
    return NULL;
}

/* ---- callbacks ---- */

struct nvx_future_event_loop_callback_job {
    struct nvx_allocator *alloc;
    struct nvx_task task;
    struct nvx_event_loop *event_loop;
    nvx_future_callback_fn *callback;
    void *user_data;
};

/* Ignores the status, so a cancelled task still reports the completion. Nothing else keeps the
   job, so it is freed here. */
static void s_future_impl_event_loop_callback_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct nvx_future_event_loop_callback_job *job = arg;
    job->callback(job->user_data);
    nvx_mem_release(job->alloc, job);
}

struct nvx_future_channel_callback_job {
    struct nvx_allocator *alloc;
    struct nvx_channel_task task;
    struct nvx_channel *channel;
    nvx_future_callback_fn *callback;
    void *user_data;
};

static void s_future_impl_channel_callback_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct nvx_future_channel_callback_job *job = arg;
    job->callback(job->user_data);
    /* The hold goes after the callback, so the channel is still there while the callback runs, and
       the channel is not touched again. */
    nvx_channel_release_hold(job->channel);
    nvx_mem_release(job->alloc, job);
}

/* Must be called with the future's lock released, since an immediate callback runs inside this
   call and may use the future. The callback data can live on the caller's stack, so a job copies
   the fields its task needs later. */
static void s_future_impl_invoke_callback(struct nvx_future_callback_data *callback, struct nvx_allocator *alloc) {
    switch (callback->type) {
        case NVX_FUTURE_IMMEDIATE_CALLBACK:
            callback->fn(callback->user_data);
            break;
        case NVX_FUTURE_EVENT_LOOP_CALLBACK: {
            struct nvx_future_event_loop_callback_job *job =
                nvx_mem_calloc(alloc, 1, sizeof(struct nvx_future_event_loop_callback_job));
            if (!job) {
                /* No memory to move the callback to its loop: run it here rather than never. */
                callback->fn(callback->user_data);
                break;
            }
            job->alloc = alloc;
            nvx_task_init(&job->task, s_future_impl_event_loop_callback_task, job, "nvx_future_event_loop_callback");
            job->event_loop = callback->u.event_loop;
            job->callback = callback->fn;
            job->user_data = callback->user_data;
            nvx_event_loop_schedule_task_now(callback->u.event_loop, &job->task);
            break;
        }
        case NVX_FUTURE_CHANNEL_CALLBACK: {
            struct nvx_future_channel_callback_job *job =
                nvx_mem_calloc(alloc, 1, sizeof(struct nvx_future_channel_callback_job));
            /* Falls back to the calling thread as in the event loop case, and drops the channel
               hold that the task would have dropped. */
            if (!job) {
                callback->fn(callback->user_data);
                nvx_channel_release_hold(callback->u.channel);
                break;
            }
            job->alloc = alloc;
            nvx_channel_task_init(&job->task, s_future_impl_channel_callback_task, job, "nvx_future_channel_callback");
            job->channel = callback->u.channel;
            job->callback = callback->fn;
            job->user_data = callback->user_data;
            nvx_channel_schedule_task_now(callback->u.channel, &job->task);
            break;
        }
    }
}

/* Both setters complete the future here. The first call wins and later ones leave the stored
   outcome alone. src_address may be NULL only when error_code is nonzero. */
static void s_future_impl_set_done(struct nvx_future_impl *future, void *src_address, int error_code) {
    bool is_error = error_code != 0;

    nvx_mutex_lock(&future->lock);
    /* Copied because the slot is cleared under the lock, while the callback is called after
       unlocking. */
    struct nvx_future_callback_data callback = future->callback;
    if (future->is_done) {
        /* Unlocks before disposal, so the result's own disposal function does not run under the
           future's lock. */
        nvx_mutex_unlock(&future->lock);
        /* A second result is not kept; the caller's ownership of it ends here all the same. */
        if (!is_error) {
            s_dispose(future, src_address);
        }
        return;
    }
    /* Set in the same locked section as the outcome, so a waiter that sees is_done under the lock
       also sees the result or the error. */
    future->is_done = true;
    NVX_ZERO_STRUCT(future->callback);
    if (is_error) {
        future->error_code = error_code;
    } else {
        future->owns_result = true;
        memcpy(s_result_address(future), src_address, future->result_size);
    }
    nvx_condition_variable_notify_all(&future->wait_cvar);
    nvx_mutex_unlock(&future->lock);

    /* Outside the lock, the callback can query this future or register again without blocking on a
       mutex its own thread holds. */
    if (callback.fn != NULL) {
        s_future_impl_invoke_callback(&callback, future->alloc);
    }
}

/* A zero code would count as success in s_future_impl_set_done and lead to a copy from the NULL
   source, so it is replaced with NVX_ERROR_UNKNOWN. */
void nvx_future_impl_set_error(struct nvx_future_impl *future, int error_code) {
    if (error_code == 0) {
        error_code = NVX_ERROR_UNKNOWN;
    }
    s_future_impl_set_done(future, NULL, error_code);
}

/* src_address must hold result_size bytes and is zeroed afterwards, so the old variable no longer
   refers to what was moved. The caller needs a reference that lasts through the whole call,
   because the size is read after callbacks may have run. */
void nvx_future_impl_set_result_by_move(struct nvx_future_impl *future, void *src_address) {
    NVX_FUTURE_ASSERT(src_address != NULL, "src_address != NULL");
    s_future_impl_set_done(future, src_address, 0);
    /* The future owns it now (or has disposed of it). */
    memset(src_address, 0, future->result_size);
}

/* Settles the race with completion under the lock. An unfinished future stores the callback; a
   finished one has it invoked after unlocking or, with only_if_not_done, left uncalled and
   reported through out_stored. */
static void s_register_callback_impl(
    struct nvx_future_impl *future,
    struct nvx_future_callback_data *callback,
    bool only_if_not_done,
    bool *out_stored) {
    nvx_mutex_lock(&future->lock);
    /* One callback may be pending at a time. Completion empties the slot, so registering on a
       finished future passes this check. */
    NVX_FUTURE_ASSERT(
        future->callback.fn == NULL, "future->callback.fn == NULL && \"Future done callback must only be set once\"");
    bool stored = false;
    if (!future->is_done) {
        future->callback = *callback;
        stored = true;
    }
    nvx_mutex_unlock(&future->lock);
    if (out_stored) {
        *out_stored = stored;
    }
    if (!stored && !only_if_not_done) {
        s_future_impl_invoke_callback(callback, future->alloc);
    }
}

/* If the future is already done, on_done runs on the calling thread before this returns; otherwise
   it runs on the thread that completes the future. */
void nvx_future_impl_register_callback(struct nvx_future_impl *future, nvx_future_callback_fn *on_done, void *user_data) {
    struct nvx_future_callback_data callback = {
        .fn = on_done,
        .user_data = user_data,
        .type = NVX_FUTURE_IMMEDIATE_CALLBACK,
    };
    s_register_callback_impl(future, &callback, false, NULL);
}

/* A false return means on_done will not be called and the caller has to deal with the finished
   future itself. This avoids a callback nested inside the registering call. */
bool nvx_future_impl_register_callback_if_not_done(
    struct nvx_future_impl *future,
    nvx_future_callback_fn *on_done,
    void *user_data) {
    struct nvx_future_callback_data callback = {
        .fn = on_done,
        .user_data = user_data,
        .type = NVX_FUTURE_IMMEDIATE_CALLBACK,
    };
    bool stored = false;
    s_register_callback_impl(future, &callback, true, &stored);
    return stored;
}

/* A finished future still goes through a task, so on_done does not run inside this call unless the
   job cannot be allocated. */
void nvx_future_impl_register_event_loop_callback(
    struct nvx_future_impl *future,
    struct nvx_event_loop *event_loop,
    nvx_future_callback_fn *on_done,
    void *user_data) {
    struct nvx_future_callback_data callback = {
        .fn = on_done,
        .user_data = user_data,
        .u = {.event_loop = event_loop},
        .type = NVX_FUTURE_EVENT_LOOP_CALLBACK,
    };
    s_register_callback_impl(future, &callback, false, NULL);
}

/* The hold is taken before registering, because completion on another thread may run the callback
   and drop the hold at once. */
void nvx_future_impl_register_channel_callback(
    struct nvx_future_impl *future,
    struct nvx_channel *channel,
    nvx_future_callback_fn *on_done,
    void *user_data) {
    /* The channel must outlive the callback task. */
    nvx_channel_acquire_hold(channel);
    struct nvx_future_callback_data callback = {
        .fn = on_done,
        .user_data = user_data,
        .u = {.channel = channel},
        .type = NVX_FUTURE_CHANNEL_CALLBACK,
    };
    s_register_callback_impl(future, &callback, false, NULL);
}

/* ---- queries ---- */

bool nvx_future_impl_is_done(const struct nvx_future_impl *future) {
    /* Locking modifies the mutex, so const has to be cast away. */
    struct nvx_future_impl *mutable_future = (struct nvx_future_impl *)future;
    nvx_mutex_lock(&mutable_future->lock);
    bool is_done = future->is_done;
    nvx_mutex_unlock(&mutable_future->lock);
    return is_done;
}

/* Returns 0 after success. It reads without the lock, as is_done and error_code are not written
   again once the future is done; calling it earlier is a fatal assertion, not an error return. */
int nvx_future_impl_get_error(const struct nvx_future_impl *future) {
    NVX_FUTURE_ASSERT(future->is_done, "future->is_done && \"Cannot get error before future is done\"");
    return future->error_code;
}

/* Tested in this order, the message names the first broken rule: unfinished, failed, or already
   moved out. */
static void s_check_result_readable(const struct nvx_future_impl *future) {
    NVX_FUTURE_ASSERT(future->is_done, "future->is_done && \"Cannot get result before future is done\"");
    NVX_FUTURE_ASSERT(
        !future->error_code, "!future->error_code && \"Cannot get result from future that failed with an error\"");
    NVX_FUTURE_ASSERT(future->owns_result, "future->owns_result && \"Result was already moved from future\"");
}

/* The future keeps ownership. The address points inside it, so it is usable while the caller holds
   a reference and the result has not been moved out. */
void *nvx_future_impl_get_result_address(const struct nvx_future_impl *future) {
    s_check_result_readable(future);
    return s_result_address(future);
}

/* Hands ownership to dst_address, which needs room for result_size bytes. It works once per
   future: destruction then skips disposal, and another read stops at the ownership assertion. */
void nvx_future_impl_get_result_by_move(struct nvx_future_impl *future, void *dst_address) {
    s_check_result_readable(future);
    void *result = s_result_address(future);
    memcpy(dst_address, result, future->result_size);
    memset(result, 0, future->result_size);
    future->owns_result = false;
}

/* Evaluated by the wait with the lock held, so it reads the flag directly. Testing it after a
   wakeup keeps a spurious one from counting as completion. */
static bool s_future_impl_is_done_pred(void *user_data) {
    struct nvx_future_impl *future = user_data;
    return future->is_done;
}

/* Returns whether the future finished within the timeout. A false return changes nothing, so the
   caller may wait again. */
bool nvx_future_impl_wait(const struct nvx_future_impl *future, uint64_t timeout_ns) {
    struct nvx_future_impl *mutable_future = (struct nvx_future_impl *)future;
    /* The condition variable takes a signed time. UINT64_MAX would turn into -1 in the cast, so
       larger values are held at INT64_MAX, roughly 292 years in nanoseconds. */
    if (timeout_ns > (uint64_t)INT64_MAX) {
        timeout_ns = (uint64_t)INT64_MAX;
    }
    nvx_mutex_lock(&mutable_future->lock);
    bool is_done = nvx_condition_variable_wait_for_pred(
                       &mutable_future->wait_cvar,
                       &mutable_future->lock,
                       (int64_t)timeout_ns,
                       s_future_impl_is_done_pred,
                       mutable_future) == NVX_OP_SUCCESS;
    nvx_mutex_unlock(&mutable_future->lock);
    return is_done;
}

/* ---- typed futures ---- */

NVX_FUTURE_T_COMMON_IMPLEMENTATION(nvx_future_bool)

struct nvx_future_bool *nvx_future_bool_new(struct nvx_allocator *alloc) {
    /* The typed future is the same object under another pointer type, so a cast is enough and a
       failed allocation passes through as NULL. */
    return (struct nvx_future_bool *)nvx_future_impl_new_by_value(alloc, sizeof(bool));
}

void nvx_future_bool_set_result(struct nvx_future_bool *future, bool result) {
    /* The move zeroes its source, which here is the local parameter and not the caller's variable. */
    nvx_future_impl_set_result_by_move((struct nvx_future_impl *)future, &result);
}

bool nvx_future_bool_get_result(const struct nvx_future_bool *future) {
    /* Copies the value and leaves it stored, so it can be read repeatedly. An unfinished or failed
       future stops at an assertion, so check for an error first. */
    return *(bool *)nvx_future_impl_get_result_address((const struct nvx_future_impl *)future);
}

NVX_FUTURE_T_COMMON_IMPLEMENTATION(nvx_future_size)

struct nvx_future_size *nvx_future_size_new(struct nvx_allocator *alloc) {
    return (struct nvx_future_size *)nvx_future_impl_new_by_value(alloc, sizeof(size_t));
}

void nvx_future_size_set_result(struct nvx_future_size *future, size_t result) {
    nvx_future_impl_set_result_by_move((struct nvx_future_impl *)future, &result);
}

size_t nvx_future_size_get_result(const struct nvx_future_size *future) {
    return *(size_t *)nvx_future_impl_get_result_address((const struct nvx_future_impl *)future);
}

NVX_FUTURE_T_COMMON_IMPLEMENTATION(nvx_future_void)

struct nvx_future_void *nvx_future_void_new(struct nvx_allocator *alloc) {
    /* A single unused byte serves as the result, so the shared code has a nonzero size to store
       and copy. */
    return (struct nvx_future_void *)nvx_future_impl_new_by_value(alloc, 1);
}

void nvx_future_void_set_result(struct nvx_future_void *future) {
    /* Supplies a real source address, since the move asserts that it is not NULL and copies one
       byte from it. */
    uint8_t dummy = 0;
    nvx_future_impl_set_result_by_move((struct nvx_future_impl *)future, &dummy);
}
