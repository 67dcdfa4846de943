/*
 * Launches, names, joins and counts threads on top of pthreads. A launch hands a heap wrapper to
 * s_thread_fn, which runs the caller's function and then s_thread_finish, where the exit callbacks
 * run. A manual thread is joined or detached by its owner. A managed thread puts its wrapper on a
 * pending list instead and is joined by the next managed thread to finish or by
 * nvx_thread_join_all_managed. The count, the list, the join time-out and the work request counter
 * share one lock, and one condition variable announces changes to them.
 */
#include <nvx/common/thread.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/condition_variable.h>
#include <nvx/common/error.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/logging.h>
#include <nvx/common/mutex.h>
#include <nvx/common/string.h>

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <time.h>

static struct nvx_thread_options s_default_options = {
    .stack_size = 0,
    .cpu_id = -1,
    .join_strategy = NVX_TJS_MANUAL,
    .name = {0, NULL},
};

struct thread_atexit_callback {
    nvx_thread_atexit_fn *callback;
    void *user_data;
    struct thread_atexit_callback *next;
};

/* Carries a launch to the new thread. It belongs to the launcher until thread creation succeeds
   and to the new thread afterwards; for a managed thread, node links it into the pending list
   until a joiner frees it. */
struct thread_wrapper {
    struct nvx_allocator *allocator;
    struct nvx_linked_list_node node;
    void (*func)(void *arg);
    void *arg;
    struct thread_atexit_callback *atexit;
    struct nvx_string *name;
    struct nvx_thread thread_copy;
};

/* Points at the wrapper copy on the running thread's own stack. It is NULL in threads not launched
   here, and again once the exit callbacks have run. */
static _Thread_local struct thread_wrapper *tl_wrapper = NULL;

/* Managed-thread accounting. */
static struct nvx_mutex s_managed_thread_lock = NVX_MUTEX_INIT;
static struct nvx_condition_variable s_managed_thread_signal = NVX_CONDITION_VARIABLE_INIT;
/* Zero means no limit: a join-all then waits for as long as managed threads remain. */
static uint64_t s_default_managed_join_timeout_ns = 0;
/* Managed threads launched and not yet joined, including finished ones on the pending list. It is
   raised before a thread is created and lowered after its join. */
static size_t s_unjoined_thread_count = 0;
/* Head and tail point at each other, which is an empty list, so the list is usable before any
   initialization call. */
static struct nvx_linked_list s_pending_join_managed_threads = {
    .head = {.next = &s_pending_join_managed_threads.tail, .prev = NULL},
    .tail = {.next = NULL, .prev = &s_pending_join_managed_threads.head},
};

/*
 * Work a join-all runs each time it wakes, outside the lock: shut-downs parked until a thread outside the
 * loops being joined takes them up. A request bumps the generation so that a waiting join-all runs it.
 */
static nvx_thread_join_all_work_fn *s_join_all_work = NULL; /* atomic */
static uint64_t s_join_all_work_requests = 0;

const struct nvx_thread_options *nvx_default_thread_options(void) {
    return &s_default_options;
}

void nvx_set_default_thread_options(const struct nvx_thread_options *options) {
    /* A plain struct copy: the bytes behind the name cursor are not duplicated and must outlive
       the defaults. */
    s_default_options = *options;
}

static void s_thread_wrapper_destroy(struct thread_wrapper *wrapper) {
    if (!wrapper) {
        return;
    }
    nvx_string_destroy(wrapper->name);
    nvx_mem_release(wrapper->allocator, wrapper);
}

/* Call this without s_managed_thread_lock: lowering the count takes that lock, which is not
   recursive, and the joined threads may still need it to finish. */
static void s_join_and_free_wrapper_list(struct nvx_linked_list *wrapper_list) {
    struct nvx_linked_list_node *iter = nvx_linked_list_begin(wrapper_list);
    while (iter != nvx_linked_list_end(wrapper_list)) {
        struct thread_wrapper *join_thread_wrapper = NVX_CONTAINER_OF(iter, struct thread_wrapper, node);
        /* Step on before the wrapper is destroyed, because the list node is stored inside it. */
        iter = nvx_linked_list_next(iter);

        join_thread_wrapper->thread_copy.detach_state = NVX_THREAD_JOINABLE;
        int err = pthread_join(join_thread_wrapper->thread_copy.thread_id, NULL);
        if (err == EINVAL || err == EDEADLK || err == ESRCH) {
            nvx_raise_error(
                err == EINVAL    ? NVX_ERROR_THREAD_NOT_JOINABLE
                : err == EDEADLK ? NVX_ERROR_THREAD_DEADLOCK_DETECTED
                                 : NVX_ERROR_THREAD_NO_SUCH_THREAD_ID);
            /* A thread that could not be joined is detached, so that its resources can still be
               reclaimed when it ends. */
            pthread_detach(join_thread_wrapper->thread_copy.thread_id);
        } else {
            join_thread_wrapper->thread_copy.detach_state = NVX_THREAD_JOIN_COMPLETED;
        }
        s_thread_wrapper_destroy(join_thread_wrapper);
        /* The count drops only after the join and the release of the wrapper, so a join-all that
           sees zero knows both are done for each thread. */
        nvx_thread_decrement_unjoined_count();
    }
}

static void s_thread_pending_join_add(struct thread_wrapper *wrapper) {
    struct nvx_linked_list to_join;
    nvx_linked_list_init(&to_join);
    nvx_mutex_lock(&s_managed_thread_lock);
    /* Earlier finishers are taken before this thread adds itself; in the other order it would try
       to join itself. If A finishes and then B, B takes A and leaves itself on the list, joins A
       and lowers the count from 2 to 1, and B is left for a later finisher or a join-all. */
    nvx_linked_list_move_all_back(&to_join, &s_pending_join_managed_threads);
    nvx_linked_list_push_back(&s_pending_join_managed_threads, &wrapper->node);
    /* A join-all waiting for the last running thread wakes for it. */
    nvx_condition_variable_notify_all(&s_managed_thread_signal);
    nvx_mutex_unlock(&s_managed_thread_lock);
    /* Join the previously finished thread outside the lock; this one waits for the next finisher. */
    s_join_and_free_wrapper_list(&to_join);
}

/* What a thread runs after its function, however it ends: returning, or pthread_exit() inside it. */
struct thread_finish {
    struct thread_wrapper *heap_wrapper;
    struct thread_wrapper *wrapper;
    bool is_managed;
};

static void s_thread_finish(void *arg) {
    struct thread_finish *finish = arg;
    struct thread_wrapper *wrapper = finish->wrapper;
    /* No one else reads an unmanaged thread's heap wrapper, so it goes now. A managed one is still
       needed for its thread id and list node, and whoever joins the thread frees it. */
    if (!finish->is_managed) {
        s_thread_wrapper_destroy(finish->heap_wrapper);
        finish->heap_wrapper = NULL;
    }

    struct thread_atexit_callback *exit_callback_data = wrapper->atexit;
    wrapper->atexit = NULL;
    while (exit_callback_data) {
        nvx_thread_atexit_fn *exit_callback = exit_callback_data->callback;
        void *exit_callback_user_data = exit_callback_data->user_data;
        struct thread_atexit_callback *next_exit_callback_data = exit_callback_data->next;
        /* The callback, its data and the next link were read out beforehand, so the record can be
           freed before user code runs. Its allocator comes from the stack copy, which outlives the
           heap wrapper. */
        nvx_mem_release(wrapper->allocator, exit_callback_data);
        exit_callback(exit_callback_user_data);
        exit_callback_data = next_exit_callback_data;
    }
    /* The copy it points to lives in the frame of s_thread_fn, so code that runs later in the
       thread's exit must not reach it; registering a callback from there fails instead. */
    tl_wrapper = NULL;

    /* A managed thread is counted until joined: it must reach the pending list whatever route it ends by. */
    if (finish->is_managed) {
        s_thread_pending_join_add(finish->heap_wrapper);
    }
}

static void *s_thread_fn(void *arg) {
    struct thread_wrapper *heap_wrapper = arg;
    /* The launcher copied its thread struct before pthread_create filled in the id, so the copy
       has none yet. Whoever joins a managed thread reads the id from here. */
    heap_wrapper->thread_copy.thread_id = pthread_self();
    if (heap_wrapper->name) {
        /* The platform keeps at most 15 bytes; a longer name would make the call fail. */
        char name[16] = {0};
        size_t len = heap_wrapper->name->len < 15 ? heap_wrapper->name->len : 15;
        memcpy(name, nvx_string_c_str(heap_wrapper->name), len);
        pthread_setname_np(pthread_self(), name);
        /* The name is dropped before the wrapper is copied below, so neither the copy nor the
           later destroy holds a stale pointer. */
        nvx_string_destroy(heap_wrapper->name);
        heap_wrapper->name = NULL;
    }

    /* Work goes on from a stack copy because s_thread_finish frees an unmanaged heap wrapper
       before it runs the exit callbacks. Callbacks registered through tl_wrapper are therefore
       linked into this copy. */
    struct thread_wrapper wrapper = *heap_wrapper;
    tl_wrapper = &wrapper;
    struct thread_finish finish = {
        .heap_wrapper = heap_wrapper,
        .wrapper = &wrapper,
        .is_managed = wrapper.thread_copy.detach_state == NVX_THREAD_MANAGED,
    };

    /* The cleanup handler also runs when the function calls pthread_exit or the thread is
       cancelled; on a normal return, the pop with 1 runs it. */
    pthread_cleanup_push(s_thread_finish, &finish);
    wrapper.func(wrapper.arg);
    pthread_cleanup_pop(1);
    return NULL;
}

int nvx_thread_init(struct nvx_thread *thread, struct nvx_allocator *allocator) {
    memset(thread, 0, sizeof(*thread));
    thread->allocator = allocator;
    thread->detach_state = NVX_THREAD_NOT_CREATED;
    return NVX_OP_SUCCESS;
}

/* Also receives failures of the attribute calls and the ENOMEM set when the wrapper cannot be
   allocated, not only those of pthread_create. */
static int s_map_create_error(int err) {
    switch (err) {
        case EPERM:
            return nvx_raise_error(NVX_ERROR_THREAD_NO_PERMISSIONS);
        case ENOMEM:
            return nvx_raise_error(NVX_ERROR_OOM);
        case EINVAL:
            return nvx_raise_error(NVX_ERROR_THREAD_INVALID_SETTINGS);
        case EAGAIN:
            return nvx_raise_error(NVX_ERROR_THREAD_INSUFFICIENT_RESOURCE);
        default:
            return nvx_raise_error(NVX_ERROR_UNKNOWN);
    }
}

/* Test seam: when set, replaces pthread_create so launch failures can be exercised. */
int (*nvx_common_private_pthread_create_override)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) =
    NULL;

static int s_create(pthread_t *id, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
    if (nvx_common_private_pthread_create_override) {
        return nvx_common_private_pthread_create_override(id, attr, fn, arg);
    }
    return pthread_create(id, attr, fn, arg);
}

int nvx_thread_launch(
    struct nvx_thread *thread,
    void (*func)(void *arg),
    void *arg,
    const struct nvx_thread_options *options) {
    pthread_attr_t attributes;
    pthread_attr_t *attributes_ptr = NULL;
    int attr_return = 0;
    bool is_managed_thread = options != NULL && options->join_strategy == NVX_TJS_MANAGED;
    struct thread_wrapper *wrapper = NULL;

    if (is_managed_thread) {
        /* Set before the struct is copied into the wrapper, since the new thread learns from that
           copy whether it is managed. */
        thread->detach_state = NVX_THREAD_MANAGED;
    }

    if (options) {
        attr_return = pthread_attr_init(&attributes);
        if (attr_return) {
            goto cleanup;
        }
        attributes_ptr = &attributes;

        /* A request above 8192 bytes is used as given, and one from 1 to 8192 leaves the
           platform's default in place. Zero asks for the default but with at least 1 MiB, so a
           default of 131072 bytes is raised to 1048576. */
        if (options->stack_size > 8192) {
            attr_return = pthread_attr_setstacksize(attributes_ptr, options->stack_size);
        } else if (options->stack_size == 0) {
            size_t default_stack_size = 0;
            attr_return = pthread_attr_getstacksize(attributes_ptr, &default_stack_size);
            if (!attr_return && default_stack_size < 1024 * 1024) {
                attr_return = pthread_attr_setstacksize(attributes_ptr, 1024 * 1024);
            }
        }
        if (attr_return) {
            goto cleanup;
        }
    }

    wrapper = nvx_mem_calloc(thread->allocator, 1, sizeof(struct thread_wrapper));
    if (!wrapper) {
        attr_return = ENOMEM;
        goto cleanup;
    }
    if (options && options->name.len > 0) {
        wrapper->name = nvx_string_new_from_cursor(thread->allocator, &options->name);
    }
    wrapper->thread_copy = *thread;
    wrapper->allocator = thread->allocator;
    wrapper->func = func;
    wrapper->arg = arg;

    if (is_managed_thread) {
        /* Counted before creation because the new thread may finish and be joined before this
           function goes on; lowering an unsigned count that had not been raised would wrap it. A
           failed creation takes the count back. */
        nvx_thread_increment_unjoined_count();
    }

    attr_return = s_create(&thread->thread_id, attributes_ptr, s_thread_fn, (void *)wrapper);
    if (attr_return) {
        NVX_LOGF_ERROR(NVX_LS_COMMON_THREAD, "id=%p: pthread_create() failed with %d", (void *)thread, attr_return);
        if (is_managed_thread) {
            nvx_thread_decrement_unjoined_count();
        }
        goto cleanup;
    }

    if (!is_managed_thread) {
        thread->detach_state = NVX_THREAD_JOINABLE;
    }
    /* The new thread owns the wrapper now and may already have freed it, so clean-up must not
       touch it. */
    wrapper = NULL;

cleanup:
    if (attributes_ptr) {
        pthread_attr_destroy(attributes_ptr);
    }
    if (wrapper) {
        s_thread_wrapper_destroy(wrapper);
    }
    if (attr_return) {
        if (is_managed_thread) {
            thread->detach_state = NVX_THREAD_NOT_CREATED;
        }
        if (options && options->cpu_id >= 0) {
            NVX_LOGF_INFO(
                NVX_LS_COMMON_THREAD,
                "id=%p: Attempting to launch the thread again without pinning to a cpu_id",
                (void *)thread);
            struct nvx_thread_options new_options = *options;
            /* With cpu_id at -1 a second failure is reported instead of retried, so the recursion
               goes one level deep at most. The attributes and wrapper of the first attempt are
               already released. */
            new_options.cpu_id = -1;
            return nvx_thread_launch(thread, func, arg, &new_options);
        }
        return s_map_create_error(attr_return);
    }
    return NVX_OP_SUCCESS;
}

nvx_thread_id_t nvx_thread_get_id(struct nvx_thread *thread) {
    return thread->thread_id;
}

enum nvx_thread_detach_state nvx_thread_get_detach_state(struct nvx_thread *thread) {
    return thread->detach_state;
}

/* Only a joinable thread is waited for. For a managed, never launched or already joined thread
   this returns success at once, so success does not prove that a managed thread has ended. */
int nvx_thread_join(struct nvx_thread *thread) {
    if (thread->detach_state == NVX_THREAD_JOINABLE) {
        int err_no = pthread_join(thread->thread_id, 0);
        if (err_no) {
            if (err_no == EINVAL) {
                return nvx_raise_error(NVX_ERROR_THREAD_NOT_JOINABLE);
            }
            if (err_no == ESRCH) {
                return nvx_raise_error(NVX_ERROR_THREAD_NO_SUCH_THREAD_ID);
            }
            if (err_no == EDEADLK) {
                return nvx_raise_error(NVX_ERROR_THREAD_DEADLOCK_DETECTED);
            }
        }
        thread->detach_state = NVX_THREAD_JOIN_COMPLETED;
    }
    return NVX_OP_SUCCESS;
}

/* Detaches a thread that was launched but never joined and does not wait for it. After a join the
   state has changed, so the id is not used a second time. */
void nvx_thread_clean_up(struct nvx_thread *thread) {
    if (thread->detach_state == NVX_THREAD_JOINABLE) {
        pthread_detach(thread->thread_id);
    }
}

nvx_thread_id_t nvx_thread_current_thread_id(void) {
    return pthread_self();
}

bool nvx_thread_thread_id_equal(nvx_thread_id_t t1, nvx_thread_id_t t2) {
    return pthread_equal(t1, t2) != 0;
}

int nvx_thread_current_sleep(uint64_t nanos) {
    struct timespec tm;
    /* 1500000000 nanoseconds become 1 second and 500000000 nanoseconds; nanosleep rejects a
       nanosecond part of a full second or more. */
    tm.tv_sec = (time_t)(nanos / 1000000000ULL);
    tm.tv_nsec = (long)(nanos % 1000000000ULL);
    return nanosleep(&tm, NULL);
}

int nvx_thread_current_at_exit(nvx_thread_atexit_fn *callback, void *user_data) {
    if (!tl_wrapper) {
        return nvx_raise_error(NVX_ERROR_THREAD_NOT_JOINABLE);
    }
    struct thread_atexit_callback *cb = nvx_mem_calloc(tl_wrapper->allocator, 1, sizeof(struct thread_atexit_callback));
    if (!cb) {
        return NVX_OP_ERR;
    }
    cb->callback = callback;
    cb->user_data = user_data;
    /* New records go to the front, so the callbacks run in reverse order of registration. The list
       belongs to the calling thread alone and needs no lock. */
    cb->next = tl_wrapper->atexit;
    tl_wrapper->atexit = cb;
    return NVX_OP_SUCCESS;
}

int nvx_thread_name(struct nvx_allocator *allocator, nvx_thread_id_t thread_id, struct nvx_string **out_name) {
    *out_name = NULL;
    char name[256] = {0};
    if (pthread_getname_np(thread_id, name, sizeof(name))) {
        return nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
    }
    *out_name = nvx_string_new_from_c_str(allocator, name);
    return NVX_OP_SUCCESS;
}

int nvx_thread_current_name(struct nvx_allocator *allocator, struct nvx_string **out_name) {
    return nvx_thread_name(allocator, nvx_thread_current_thread_id(), out_name);
}

/* The platform's once routine takes no argument: the callback travels through a thread-local record. */
struct s_call_once_record {
    void (*callback)(void *);
    void *user_data;
};

static _Thread_local struct s_call_once_record *tl_call_once_record = NULL;

static void s_call_once_trampoline(void) {
    struct s_call_once_record *record = tl_call_once_record;
    record->callback(record->user_data);
}

void nvx_thread_call_once(nvx_thread_once *flag, void (*call_once)(void *), void *user_data) {
    struct s_call_once_record record = {.callback = call_once, .user_data = user_data};
    /* A callback may itself call nvx_thread_call_once with another flag. Restoring the earlier
       record afterwards keeps the outer call's state intact and never leaves the pointer aimed at
       a dead stack frame. */
    struct s_call_once_record *previous = tl_call_once_record;
    tl_call_once_record = &record;
    pthread_once(&flag->ptr, s_call_once_trampoline);
    tl_call_once_record = previous;
}

/* ---- managed threads ---- */

void nvx_thread_increment_unjoined_count(void) {
    nvx_mutex_lock(&s_managed_thread_lock);
    ++s_unjoined_thread_count;
    nvx_mutex_unlock(&s_managed_thread_lock);
}

void nvx_thread_decrement_unjoined_count(void) {
    nvx_mutex_lock(&s_managed_thread_lock);
    --s_unjoined_thread_count;
    nvx_condition_variable_notify_all(&s_managed_thread_signal);
    nvx_mutex_unlock(&s_managed_thread_lock);
}

size_t nvx_thread_get_managed_thread_count(void) {
    nvx_mutex_lock(&s_managed_thread_lock);
    size_t thread_count = s_unjoined_thread_count;
    nvx_mutex_unlock(&s_managed_thread_lock);
    return thread_count;
}

void nvx_thread_set_managed_join_timeout_ns(uint64_t timeout_in_ns) {
    nvx_mutex_lock(&s_managed_thread_lock);
    s_default_managed_join_timeout_ns = timeout_in_ns;
    nvx_mutex_unlock(&s_managed_thread_lock);
}

/* True while a managed thread runs: one counted but not yet finished and waiting to be joined. */
static bool s_managed_thread_running_locked(void) {
    size_t finished = 0;
    for (struct nvx_linked_list_node *iter = nvx_linked_list_begin(&s_pending_join_managed_threads);
         iter != nvx_linked_list_end(&s_pending_join_managed_threads);
         iter = nvx_linked_list_next(iter)) {
        ++finished;
    }
    /* With 3 counted and 1 on the list, threads are still running; with 1 and 1, the last has
       finished and only needs joining. A thread taken off the list by another finisher counts as
       running until its join lowers the count. */
    return s_unjoined_thread_count > finished;
}

void nvx_thread_set_join_all_work(nvx_thread_join_all_work_fn *work) {
    /* Join-all reads this pointer without the lock, so both sides use atomic access. NULL turns
       the work off. */
    __atomic_store_n(&s_join_all_work, work, __ATOMIC_SEQ_CST);
}

void nvx_thread_request_join_all_work(void) {
    nvx_mutex_lock(&s_managed_thread_lock);
    ++s_join_all_work_requests;
    nvx_condition_variable_notify_all(&s_managed_thread_signal);
    nvx_mutex_unlock(&s_managed_thread_lock);
}

/* Not to be called from a managed thread when no time-out is set: the caller is itself counted and
   cannot reach the pending list while it waits here. */
int nvx_thread_join_all_managed(void) {
    struct nvx_linked_list join_list;

    nvx_mutex_lock(&s_managed_thread_lock);
    /* Read once at the start, so a later change of the setting does not affect a join-all already
       under way. */
    uint64_t timeout_in_ns = s_default_managed_join_timeout_ns;
    nvx_mutex_unlock(&s_managed_thread_lock);

    uint64_t now_in_ns = 0;
    uint64_t timeout_timestamp_ns = 0;
    if (timeout_in_ns > 0) {
        nvx_sys_clock_get_ticks(&now_in_ns);
        timeout_timestamp_ns = now_in_ns + timeout_in_ns;
    }

    bool successful = true;
    bool done = false;
    while (!done) {
        /* A counted loop thread parked behind such work would otherwise never be joined. */
        nvx_thread_join_all_work_fn *work = __atomic_load_n(&s_join_all_work, __ATOMIC_SEQ_CST);
        if (work != NULL) {
            work();
        }
        nvx_mutex_lock(&s_managed_thread_lock);
        const uint64_t work_requests_seen = s_join_all_work_requests;

        /*
         * Sleep while a managed thread still runs: each finisher signals when it joins the pending list and each
         * join when it lowers the count. With a time-out, the remaining time is recomputed after every wake-up so
         * the wait ends at the deadline however often it is woken. New work requested meanwhile ends the wait.
         */
        if (timeout_timestamp_ns) {
            while (s_managed_thread_running_locked() && s_join_all_work_requests == work_requests_seen) {
                nvx_sys_clock_get_ticks(&now_in_ns);
                if (now_in_ns >= timeout_timestamp_ns) {
                    break;
                }
                nvx_condition_variable_wait_for(
                    &s_managed_thread_signal, &s_managed_thread_lock, (int64_t)(timeout_timestamp_ns - now_in_ns));
            }
        } else {
            while (s_managed_thread_running_locked() && s_join_all_work_requests == work_requests_seen) {
                nvx_condition_variable_wait(&s_managed_thread_signal, &s_managed_thread_lock);
            }
        }

        /* A finished thread on the list is still counted, so zero also means that the list is
           empty. With one thread left to join the count is 1 here; it is joined below, and the
           next pass finds zero and ends the loop. */
        if (s_unjoined_thread_count == 0) {
            done = true;
        }

        bool timed_out = false;
        if (timeout_timestamp_ns) {
            nvx_sys_clock_get_ticks(&now_in_ns);
            timed_out = now_in_ns >= timeout_timestamp_ns;
        }
        if (timed_out) {
            done = true;
            successful = false;
        }

        nvx_linked_list_init(&join_list);
        /* The whole list is taken under the lock and joined after it is released. This also
           happens on the pass that times out, so threads that did finish are still collected. */
        nvx_linked_list_swap_contents(&join_list, &s_pending_join_managed_threads);
        nvx_mutex_unlock(&s_managed_thread_lock);

        s_join_and_free_wrapper_list(&join_list);
    }
    return successful ? NVX_OP_SUCCESS : NVX_OP_ERR;
}

void nvx_thread_initialize_thread_management(void) {
    /*
     * The pending list is set up statically and must never be emptied here: a library started again after a
     * clean-up (or a join-all that gave up at its deadline) may find a finished thread still waiting in it,
     * and dropping it would leave the count raised with no thread to lower it, so every later join-all
     * without a deadline would wait for ever.
     */
}
