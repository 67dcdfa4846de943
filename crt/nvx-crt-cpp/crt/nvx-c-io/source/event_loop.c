/*
 * Creates, drives and shuts down event loops and reference-counted groups of them. The dispatchers
 * forward to the vtable given to nvx_event_loop_new_base, while the base keeps the clock, the
 * per-loop object table and a load figure fed by tick start and end. A group runs each loop as it
 * is created and later hands out the less loaded of two random ones. Dropping the last group
 * reference moves the shut-down to another thread, because a loop's thread cannot join itself; if
 * none can be started, the releasing thread does the work or parks the group on a deferred list.
 */
#include <nvx/io/event_loop.h>

#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/device_random.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/logging.h>
#include <nvx/common/mutex.h>
#include <nvx/common/system_info.h>

#include <stdio.h>
#include <string.h>

/* NVX_EVENT_LOOP_PLATFORM_DEFAULT here means that no override is set. The variable is read and
   written without a lock, so set it before other threads start creating loops. */
static enum nvx_event_loop_type s_default_event_loop_type_override = NVX_EVENT_LOOP_PLATFORM_DEFAULT;

/* ---- dispatchers ---- */

void nvx_event_loop_start_destroy(struct nvx_event_loop *event_loop) {
    /* NULL is accepted in both halves of the destruction, so group shutdown can pass on whatever
       the list lookup gave it. */
    if (event_loop != NULL) {
        event_loop->vtable->start_destroy(event_loop);
    }
}

void nvx_event_loop_complete_destroy(struct nvx_event_loop *event_loop) {
    if (event_loop != NULL) {
        event_loop->vtable->complete_destroy(event_loop);
    }
}

/* Runs both halves back to back, for a single loop. A group calls the halves itself, so that every
   loop has been told to stop before the first one is waited for. */
void nvx_event_loop_destroy(struct nvx_event_loop *event_loop) {
    if (event_loop == NULL) {
        return;
    }
    nvx_event_loop_start_destroy(event_loop);
    nvx_event_loop_complete_destroy(event_loop);
}

int nvx_event_loop_run(struct nvx_event_loop *event_loop) {
    return event_loop->vtable->run(event_loop);
}

int nvx_event_loop_stop(struct nvx_event_loop *event_loop) {
    return event_loop->vtable->stop(event_loop);
}

int nvx_event_loop_wait_for_stop_completion(struct nvx_event_loop *event_loop) {
    return event_loop->vtable->wait_for_stop_completion(event_loop);
}

void nvx_event_loop_schedule_task_now(struct nvx_event_loop *event_loop, struct nvx_task *task) {
    event_loop->vtable->schedule_task_now(event_loop, task);
}

void nvx_event_loop_schedule_task_now_serialized(struct nvx_event_loop *event_loop, struct nvx_task *task) {
    event_loop->vtable->schedule_task_now_serialized(event_loop, task);
}

void nvx_event_loop_schedule_task_future(struct nvx_event_loop *event_loop, struct nvx_task *task, uint64_t run_at) {
    event_loop->vtable->schedule_task_future(event_loop, task, run_at);
}

void nvx_event_loop_cancel_task(struct nvx_event_loop *event_loop, struct nvx_task *task) {
    event_loop->vtable->cancel_task(event_loop, task);
}

int nvx_event_loop_connect_handle_to_io_completion_port(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle) {
    return event_loop->vtable->connect_to_io_completion_port(event_loop, handle);
}

int nvx_event_loop_subscribe_to_io_events(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle,
    int events,
    nvx_event_loop_on_event_fn *on_event,
    void *user_data) {
    /* The result is the implementation's own; nothing is checked or recorded here, so the handle,
       callback and user_data must meet that implementation's demands. */
    return event_loop->vtable->subscribe_to_io_events(event_loop, handle, events, on_event, user_data);
}

int nvx_event_loop_unsubscribe_from_io_events(struct nvx_event_loop *event_loop, struct nvx_io_handle *handle) {
    return event_loop->vtable->unsubscribe_from_io_events(event_loop, handle);
}

void nvx_event_loop_free_io_event_resources(struct nvx_event_loop *event_loop, struct nvx_io_handle *handle) {
    /* The implementation receives the handle's loop_record and not the handle, so loop_record must
       still be set when this is called. */
    event_loop->vtable->free_io_event_resources(handle->loop_record);
}

bool nvx_event_loop_thread_is_callers_thread(struct nvx_event_loop *event_loop) {
    return event_loop->vtable->is_on_callers_thread(event_loop);
}

int nvx_event_loop_current_clock_time(struct nvx_event_loop *event_loop, uint64_t *time_nanos) {
    /* The clock is the function given to init_base and is not part of the vtable. Load tracking
       does not use it: the tick functions read the high resolution clock directly. */
    return event_loop->clock(time_nanos);
}

void *nvx_event_loop_get_impl(struct nvx_event_loop *event_loop) {
    return event_loop->impl_record;
}

/* ---- base ---- */

static void s_object_removed(void *value) {
    /* Hook for values in local_objects. The table stores pointers to caller-owned objects, so
       nothing is freed here; the object's own callback, which may be NULL, decides what happens to
       it. */
    struct nvx_event_loop_local_object *object = value;
    if (object->on_object_removed != NULL) {
        object->on_object_removed(object);
    }
}

int nvx_event_loop_init_base(struct nvx_event_loop *event_loop, struct nvx_allocator *alloc, nvx_io_clock_fn *clock) {
    /* Wipes the whole struct, including vtable, impl_record and owner_group, so an implementation
       must fill those in after this call and not before. */
    memset(event_loop, 0, sizeof(*event_loop));
    event_loop->alloc = alloc;
    event_loop->clock = clock;
    __atomic_store_n(&event_loop->load_factor, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&event_loop->next_flush_sec, 0, __ATOMIC_RELAXED);
    /* Keys are compared by address, not by content: a local object is found only with the same
       pointer it was stored under. No hook is set for keys, since they belong to the caller. */
    return nvx_hash_table_init(&event_loop->local_objects, alloc, 20, nvx_hash_ptr, nvx_ptr_eq, NULL, s_object_removed);
}

/* Allocates the loop and sets up its base, then attaches the implementation. On failure it returns
   NULL and impl has not been touched, so the caller still owns it. */
struct nvx_event_loop *nvx_event_loop_new_base(
    struct nvx_allocator *allocator,
    nvx_io_clock_fn *clock,
    struct nvx_event_loop_vtable *vtable,
    void *impl) {
    struct nvx_event_loop *event_loop = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_event_loop));
    if (!event_loop) {
        return NULL;
    }
    if (nvx_event_loop_init_base(event_loop, allocator, clock)) {
        nvx_mem_release(allocator, event_loop);
        return NULL;
    }
    event_loop->impl_record = impl;
    event_loop->vtable = vtable;
    return event_loop;
}

void nvx_event_loop_clean_up_base(struct nvx_event_loop *event_loop) {
    /* Cleans up the object table only. The struct stays allocated, even when it came from
       nvx_event_loop_new_base, and the caller must release it. */
    nvx_hash_table_clean_up(&event_loop->local_objects);
}

/* ---- load factor ---- */

void nvx_event_loop_register_tick_start(struct nvx_event_loop *event_loop) {
    /* Must be paired with nvx_event_loop_register_tick_end on the same loop. tick_start_ns and
       busy_ns_sum are plain fields, so both calls belong on the thread that runs the loop; only
       load_factor and next_flush_sec are atomic for readers elsewhere. */
    nvx_high_res_clock_get_ticks(&event_loop->tick_start_ns);
}

void nvx_event_loop_register_tick_end(struct nvx_event_loop *event_loop) {
    uint64_t now = 0;
    nvx_high_res_clock_get_ticks(&now);
    /* A clock reading that did not advance counts as zero; the unsigned subtraction would
       otherwise wrap to a huge busy time. */
    uint64_t elapsed = now > event_loop->tick_start_ns ? now - event_loop->tick_start_ns : 0;
    uint64_t sum = event_loop->busy_ns_sum + elapsed;
    /* An unsigned sum smaller than one of its addends has wrapped, so it is pinned at the maximum.
       A saturated loop then still looks busy instead of nearly idle. */
    event_loop->busy_ns_sum = sum < elapsed ? UINT64_MAX : sum;
    event_loop->tick_start_ns = 0;
    uint64_t now_secs = now / 1000000000ull;
    /* Publishes the busy time gathered since the last flush and starts again from zero. After a
       flush in second 100, next_flush_sec is 101; a tick ending in second 101 only adds to the
       sum, and the first one ending in second 102 or later publishes it. */
    if (now_secs > __atomic_load_n(&event_loop->next_flush_sec, __ATOMIC_RELAXED)) {
        __atomic_store_n(&event_loop->load_factor, (size_t)event_loop->busy_ns_sum, __ATOMIC_RELAXED);
        event_loop->busy_ns_sum = 0;
        __atomic_store_n(&event_loop->next_flush_sec, now_secs + 1, __ATOMIC_RELAXED);
    }
}

/* May be called from any thread, as it reads only the two atomics. They are relaxed and read
   separately, so the figure is a hint for choosing a loop and not an exact measurement. */
size_t nvx_event_loop_get_load_factor(struct nvx_event_loop *event_loop) {
    uint64_t now = 0;
    nvx_high_res_clock_get_ticks(&now);
    uint64_t now_secs = now / 1000000000ull;
    /* No tick has finished for over ten seconds: the loop is idle. */
    if (__atomic_load_n(&event_loop->next_flush_sec, __ATOMIC_RELAXED) + 10 < now_secs) {
        return 0;
    }
    return __atomic_load_n(&event_loop->load_factor, __ATOMIC_RELAXED);
}

/* ---- types ---- */

enum nvx_event_loop_type nvx_event_loop_get_default_type(void) {
    if (s_default_event_loop_type_override != NVX_EVENT_LOOP_PLATFORM_DEFAULT) {
        return s_default_event_loop_type_override;
    }
    /* The fallback on this platform when no override is set. It never returns
       NVX_EVENT_LOOP_PLATFORM_DEFAULT, so callers can use the result as a concrete type. */
    return NVX_EVENT_LOOP_KQUEUE;
}

/* Accepts the two concrete types that can be built here. NVX_EVENT_LOOP_PLATFORM_DEFAULT has no
   case of its own, so it has to be resolved to a concrete type first, as nvx_event_loop_new does. */
int nvx_event_loop_type_validate_platform(enum nvx_event_loop_type type) {
    switch (type) {
        case NVX_EVENT_LOOP_KQUEUE:
        case NVX_EVENT_LOOP_DISPATCH_QUEUE:
            return NVX_OP_SUCCESS;
        case NVX_EVENT_LOOP_IOCP:
            NVX_LOGF_ERROR(NVX_LS_IO_EVENT_LOOP, "Event loop type IOCP is not supported on the platform.");
            return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
        case NVX_EVENT_LOOP_EPOLL:
            NVX_LOGF_ERROR(NVX_LS_IO_EVENT_LOOP, "Event loop type EPOLL is not supported on the platform.");
            return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
        default:
            NVX_LOGF_ERROR(NVX_LS_IO_EVENT_LOOP, "Invalid event loop type.");
            return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
    }
}

int nvx_event_loop_override_default_type(enum nvx_event_loop_type default_type_override) {
    if (nvx_event_loop_type_validate_platform(default_type_override)) {
        /* A rejected type also drops any override set earlier, so after a failure the platform's
           own default applies again. */
        s_default_event_loop_type_override = NVX_EVENT_LOOP_PLATFORM_DEFAULT;
        return NVX_OP_ERR;
    }
    s_default_event_loop_type_override = default_type_override;
    return NVX_OP_SUCCESS;
}

struct nvx_event_loop *nvx_event_loop_new(struct nvx_allocator *alloc, const struct nvx_event_loop_options *options) {
    enum nvx_event_loop_type type = options->type;
    if (type == NVX_EVENT_LOOP_PLATFORM_DEFAULT) {
        type = nvx_event_loop_get_default_type();
    }
    /* The error was already raised by the validation, so only NULL is returned here and the caller
       reads the reason from the last error. */
    if (nvx_event_loop_type_validate_platform(type)) {
        NVX_LOGF_DEBUG(NVX_LS_IO_EVENT_LOOP, "Invalid event loop type on the platform.");
        return NULL;
    }
    if (type == NVX_EVENT_LOOP_KQUEUE) {
        return nvx_event_loop_new_with_kqueue(alloc, options);
    }
    /* Validation let only kqueue and dispatch queue through, so this is the dispatch queue case. A
       type newly accepted there needs its own branch above, or it would end up here. */
    return nvx_event_loop_new_with_dispatch_queue(alloc, options);
}

struct nvx_event_loop *nvx_event_loop_new_default(struct nvx_allocator *alloc, nvx_io_clock_fn *clock) {
    struct nvx_event_loop_options options = {
        .clock = clock,
        .thread_options = NULL,
        .type = NVX_EVENT_LOOP_PLATFORM_DEFAULT,
        .group = NULL,
    };
    return nvx_event_loop_new(alloc, &options);
}

/* Kept so that callers naming this type still link; it fails with the same error code that the
   type validation raises. */
struct nvx_event_loop *nvx_event_loop_new_with_iocp(
    struct nvx_allocator *alloc,
    const struct nvx_event_loop_options *options) {
    (void)alloc;
    (void)options;
    NVX_LOGF_DEBUG(NVX_LS_IO_EVENT_LOOP, "IOCP is not supported on the platform");
    nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
    return NULL;
}

struct nvx_event_loop *nvx_event_loop_new_with_epoll(
    struct nvx_allocator *alloc,
    const struct nvx_event_loop_options *options) {
    (void)alloc;
    (void)options;
    NVX_LOGF_DEBUG(NVX_LS_IO_EVENT_LOOP, "Epoll is not supported on the platform");
    nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
    return NULL;
}

/* ---- local objects ---- */

int nvx_event_loop_fetch_local_object(
    struct nvx_event_loop *event_loop,
    void *key,
    struct nvx_event_loop_local_object *obj) {
    /* The object table has no lock. Fetch, put and remove therefore all have to run on the loop's
       own thread, which the assertion checks. */
    NVX_ASSERT(nvx_event_loop_thread_is_callers_thread(event_loop));
    struct nvx_hash_element *element = NULL;
    /* A missing key is not a lookup failure: the find can succeed and leave element NULL, so both
       are tested. On a hit the caller gets a copy of the struct, and on a miss obj is left as it
       was. */
    if (nvx_hash_table_find(&event_loop->local_objects, key, &element) == NVX_OP_SUCCESS && element != NULL) {
        *obj = *(struct nvx_event_loop_local_object *)element->value;
        return NVX_OP_SUCCESS;
    }
    return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

int nvx_event_loop_put_local_object(struct nvx_event_loop *event_loop, struct nvx_event_loop_local_object *obj) {
    NVX_ASSERT(nvx_event_loop_thread_is_callers_thread(event_loop));
    struct nvx_hash_element *element = NULL;
    int was_created = 0;
    if (nvx_hash_table_create(&event_loop->local_objects, obj->key, &element, &was_created)) {
        return NVX_OP_ERR;
    }
    element->key = obj->key;
    /* Stores the caller's pointer, not a copy, so obj must stay valid for as long as its entry is
       in the table. was_created is not consulted: putting a key that is already present replaces
       the stored key and value. */
    element->value = obj;
    return NVX_OP_SUCCESS;
}

int nvx_event_loop_remove_local_object(
    struct nvx_event_loop *event_loop,
    void *key,
    struct nvx_event_loop_local_object *removed_obj) {
    NVX_ASSERT(nvx_event_loop_thread_is_callers_thread(event_loop));
    struct nvx_hash_element existing;
    int was_present = 0;
    /* With no removed_obj the table gets NULL in place of an element to fill in, so the two kinds
       of removal take different paths inside the table. */
    struct nvx_hash_element *remove_candidate = removed_obj ? &existing : NULL;
    if (nvx_hash_table_remove(&event_loop->local_objects, key, remove_candidate, &was_present)) {
        return NVX_OP_ERR;
    }
    /* Removing an absent key still succeeds and leaves removed_obj unwritten, unlike a fetch,
       which raises an error. A caller that needs to know whether the key existed must fetch it
       first. */
    if (remove_candidate != NULL && was_present) {
        *removed_obj = *(struct nvx_event_loop_local_object *)existing.value;
    }
    return NVX_OP_SUCCESS;
}

/* ---- groups ---- */

static void s_event_loop_group_shutdown_sync(struct nvx_event_loop_group *el_group) {
    size_t count = nvx_array_list_length(&el_group->event_loops);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_event_loop *loop = NULL;
        nvx_array_list_get_at(&el_group->event_loops, &loop, i);
        /* Every loop is told to stop before any is waited for, so they can wind down side by side
           instead of one after another. */
        nvx_event_loop_start_destroy(loop);
    }
    while (nvx_array_list_length(&el_group->event_loops) > 0) {
        /* Works from the back so that pop_back removes exactly the loop just destroyed, and the
           list never keeps a pointer to a finished one. */
        size_t last = nvx_array_list_length(&el_group->event_loops) - 1;
        struct nvx_event_loop *loop = NULL;
        nvx_array_list_get_at(&el_group->event_loops, &loop, last);
        nvx_event_loop_complete_destroy(loop);
        nvx_array_list_pop_back(&el_group->event_loops);
    }
    nvx_array_list_clean_up(&el_group->event_loops);
}

static void s_event_loop_group_thread_exit(void *user_data);

/* Body of the clean-up thread. It owns the group from the moment it is launched and is outside the
   group's loops, so it may join them all. */
static void s_event_loop_destroy_async_thread_fn(void *thread_data) {
    struct nvx_event_loop_group *el_group = thread_data;
    s_event_loop_group_shutdown_sync(el_group);
    /* The record is freed and the caller told only once this thread has finished its work. */
    if (nvx_thread_current_at_exit(s_event_loop_group_thread_exit, el_group)) {
        /* No memory to register that: finish now, or the owner would wait for ever. */
        s_event_loop_group_thread_exit(el_group);
    }
}

static void s_event_loop_group_thread_exit(void *user_data) {
    struct nvx_event_loop_group *el_group = user_data;
    /* The callback and its argument live inside the record, so they are copied out before it is
       freed. The callback comes last because the owner may take it as leave to tear down what the
       group used, the allocator included. */
    nvx_shutdown_callback_fn *callback = el_group->shutdown_options.shutdown_callback_fn;
    void *callback_user_data = el_group->shutdown_options.shutdown_callback_user_data;
    nvx_mem_release(el_group->allocator, el_group);
    if (callback != NULL) {
        callback(callback_user_data);
    }
}

/* Frees the record and tells the owner, once every loop has been joined. */
static void s_event_loop_group_finish_shutdown(struct nvx_event_loop_group *el_group) {
    s_event_loop_group_shutdown_sync(el_group);
    s_event_loop_group_thread_exit(el_group);
}

/* Tells whether the calling thread belongs to one of the group's loops. Such a thread must not
   shut the group down, as it would wait for itself to end. */
static bool s_is_on_own_loop_thread(struct nvx_event_loop_group *el_group) {
    size_t count = nvx_array_list_length(&el_group->event_loops);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_event_loop *loop = NULL;
        nvx_array_list_get_at(&el_group->event_loops, &loop, i);
        if (loop != NULL && nvx_event_loop_thread_is_callers_thread(loop)) {
            return true;
        }
    }
    return false;
}

/*
 * Groups released on one of their own loop threads at a moment no clean-up thread could be started. Their
 * loops keep running, idle, until a thread that may join them runs the shut-down.
 */
static struct nvx_mutex s_deferred_shutdown_lock = NVX_MUTEX_INIT;
/* Linked by hand into a valid empty list, head to tail and back, so it can be used without any
   set-up call. Guarded by s_deferred_shutdown_lock, as are the nodes on it. */
static struct nvx_linked_list s_deferred_shutdowns = {
    .head = {.next = &s_deferred_shutdowns.tail, .prev = NULL},
    .tail = {.next = NULL, .prev = &s_deferred_shutdowns.head},
};

/* Shuts down every parked group that the calling thread is allowed to join; groups that own this
   thread stay on the list for another caller. */
void nvx_event_loop_group_finish_deferred_shutdowns(void) {
    struct nvx_linked_list runnable;
    nvx_linked_list_init(&runnable);
    nvx_mutex_lock(&s_deferred_shutdown_lock);
    struct nvx_linked_list_node *iter = nvx_linked_list_begin(&s_deferred_shutdowns);
    while (iter != nvx_linked_list_end(&s_deferred_shutdowns)) {
        /* Taken before the node may move: pushing it onto runnable rewrites its links, and the
           walk would otherwise carry on in the wrong list. */
        struct nvx_linked_list_node *next = nvx_linked_list_next(iter);
        struct nvx_event_loop_group *el_group =
            NVX_CONTAINER_OF(iter, struct nvx_event_loop_group, deferred_shutdown_node);
        if (!s_is_on_own_loop_thread(el_group)) {
            nvx_linked_list_remove(iter);
            nvx_linked_list_push_back(&runnable, iter);
        }
        iter = next;
    }
    nvx_mutex_unlock(&s_deferred_shutdown_lock);

    /* The shut-downs run after the lock is released. Each one joins threads and calls the owner's
       callback, and if that releases another group, s_event_loop_group_destroy_async comes back
       for the same lock. */
    while (!nvx_linked_list_empty(&runnable)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&runnable);
        s_event_loop_group_finish_shutdown(
            NVX_CONTAINER_OF(node, struct nvx_event_loop_group, deferred_shutdown_node));
    }
}

/* Called when the last reference goes, possibly on one of the group's own loop threads. The
   shut-down then goes to a new thread, to the calling thread, or to the deferred list, in that
   order of preference. */
static void s_event_loop_group_destroy_async(void *user_data) {
    struct nvx_event_loop_group *el_group = user_data;
    /* Any earlier group left waiting for a thread is finished here when this thread may join it. */
    nvx_event_loop_group_finish_deferred_shutdowns();

    struct nvx_thread cleanup_thread;
    NVX_ZERO_STRUCT(cleanup_thread);
    struct nvx_thread_options thread_options = *nvx_default_thread_options();
    /* cleanup_thread is a local that nobody here joins, hence the managed strategy. */
    thread_options.join_strategy = NVX_TJS_MANAGED;
    thread_options.name = nvx_byte_cursor_from_c_str("EvntLoopCleanup");
    if (nvx_thread_init(&cleanup_thread, el_group->allocator) == NVX_OP_SUCCESS &&
        nvx_thread_launch(&cleanup_thread, s_event_loop_destroy_async_thread_fn, el_group, &thread_options) ==
            NVX_OP_SUCCESS) {
        /* The new thread owns the group now and may already have freed it, so el_group must not be
           touched after a successful launch. */
        return;
    }

    /*
     * No thread to be had (a thread or address-space limit): a library must not end its host over that.
     * A thread outside the group joins the loops itself; one of the group's own loops cannot, so the
     * shut-down waits for a thread that can.
     */
    int error = nvx_last_error();
    if (!s_is_on_own_loop_thread(el_group)) {
        NVX_LOGF_WARN(
            NVX_LS_IO_EVENT_LOOP,
            "id=%p: no clean-up thread could be started (%s); shutting the group down on the releasing thread.",
            (void *)el_group,
            nvx_error_name(error));
        s_event_loop_group_finish_shutdown(el_group);
        return;
    }
    NVX_LOGF_WARN(
        NVX_LS_IO_EVENT_LOOP,
        "id=%p: no clean-up thread could be started (%s) on one of the group's own loops; the shut-down waits "
        "for another thread.",
        (void *)el_group,
        nvx_error_name(error));
    nvx_mutex_lock(&s_deferred_shutdown_lock);
    nvx_linked_list_push_back(&s_deferred_shutdowns, &el_group->deferred_shutdown_node);
    /* From here another thread can take the group off the list and free it, so nothing below uses
       el_group. */
    nvx_mutex_unlock(&s_deferred_shutdown_lock);
    /* A join-all already waiting counts these loops' threads: it must finish the group, or it waits for ever. */
    nvx_thread_request_join_all_work();
}

/* Creates the group and starts its loops through new_loop_fn, which lets a caller supply its own
   kind of loop. It either returns a group whose loops all run, or undoes everything, raises the
   first error and returns NULL without calling the shutdown callback. */
struct nvx_event_loop_group *nvx_event_loop_group_new_internal(
    struct nvx_allocator *allocator,
    const struct nvx_event_loop_group_options *options,
    nvx_new_event_loop_fn *new_loop_fn,
    void *new_loop_user_data) {
    NVX_FATAL_ASSERT_TEXT_(new_loop_fn, "new_loop_fn");
    nvx_io_clock_fn *clock = options->clock_fn ? options->clock_fn : nvx_high_res_clock_get_ticks;

    size_t group_cpu_count = 0;
    struct nvx_cpu_info *usable_cpus = NULL;
    if (options->cpu_group) {
        group_cpu_count = nvx_get_cpu_count_for_group(*options->cpu_group);
        /* A CPU group without processors is refused as a bad argument, since there would be
           nothing to pin a loop to. */
        if (group_cpu_count == 0) {
            nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
            return NULL;
        }
        usable_cpus = nvx_mem_calloc(allocator, group_cpu_count, sizeof(struct nvx_cpu_info));
        if (!usable_cpus) {
            return NULL;
        }
        nvx_get_cpu_ids_for_group(*options->cpu_group, usable_cpus, group_cpu_count);
    }

    struct nvx_event_loop_group *el_group = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_event_loop_group));
    if (!el_group) {
        nvx_mem_release(allocator, usable_cpus);
        return NULL;
    }
    el_group->allocator = allocator;
    /* The record starts with one reference, the caller's. The failure paths below free it directly
       and do not go through this destroy function. */
    nvx_ref_count_init(&el_group->ref_count, el_group, s_event_loop_group_destroy_async);

    uint16_t el_count = options->loop_count;
    if (el_count == 0) {
        size_t processors = nvx_system_info_processor_count();
        /* Half the processors, but at least one when a single processor is reported: 8 give 4
           loops, 1 gives 1. */
        el_count = (uint16_t)(processors > 1 ? processors / 2 : processors);
    }

    int error = 0;
    if (nvx_array_list_init_dynamic(&el_group->event_loops, allocator, el_count, sizeof(struct nvx_event_loop *))) {
        error = nvx_last_error_or_unknown_error();
        goto on_error;
    }
    /* Stored as a concrete type, so nvx_event_loop_group_get_type does not report the platform
       default placeholder. */
    el_group->type = options->type != NVX_EVENT_LOOP_PLATFORM_DEFAULT ? options->type
                                                                       : nvx_event_loop_get_default_type();

    for (uint16_t i = 0; i < el_count; ++i) {
        /* A pinned group gets at most one loop per listed CPU, and none on suspected
           hyper-threads. With 8 loops asked for and 4 CPUs of which 2 are suspected, only 2 loops
           are made, so the real count must be read from the list and not from el_count. */
        if (usable_cpus != NULL && (i >= group_cpu_count || usable_cpus[i].suspected_hyper_thread)) {
            continue;
        }
        struct nvx_thread_options thread_options = *nvx_default_thread_options();
        if (usable_cpus != NULL) {
            thread_options.cpu_id = usable_cpus[i].cpu_id;
        }
        char thread_name[32] = {0};
        int written = snprintf(thread_name, sizeof(thread_name), "NvxEventLoop%d", (int)i + 1);
        /* Keeps the name to 15 characters plus the terminator. The prefix takes 12, so numbers up
           to 999 fit; from 1000 on the plain prefix is used. */
        if (written < 0 || written >= 16) {
            snprintf(thread_name, sizeof(thread_name), "NvxEventLoop");
        }
        thread_options.name = nvx_byte_cursor_from_c_str(thread_name);

        struct nvx_event_loop_options el_options = {
            .clock = clock,
            .thread_options = &thread_options,
            .type = options->type,
            .group = el_group,
        };
        struct nvx_event_loop *loop = new_loop_fn(allocator, &el_options, new_loop_user_data);
        if (loop == NULL) {
            error = nvx_last_error_or_unknown_error();
            goto on_loop_error;
        }
        if (nvx_array_list_push_back(&el_group->event_loops, &loop)) {
            error = nvx_last_error_or_unknown_error();
            /* The loop never reached the list, so the group clean-up would miss it and it is
               destroyed here. */
            nvx_event_loop_destroy(loop);
            goto on_loop_error;
        }
        /* The loop is already in the list at this point, so if it fails to run, the shut-down
           under on_loop_error destroys it with the others. */
        if (nvx_event_loop_run(loop)) {
            error = nvx_last_error_or_unknown_error();
            goto on_loop_error;
        }
    }

    if (options->shutdown_options != NULL) {
        el_group->shutdown_options = *options->shutdown_options;
    }
    nvx_mem_release(allocator, usable_cpus);
    return el_group;

on_loop_error:
    nvx_mem_release(allocator, usable_cpus);
    /* Control falls through to on_error, which releases this pointer as well; clearing it prevents
       a second release of the same block. */
    usable_cpus = NULL;
    s_event_loop_group_shutdown_sync(el_group);
on_error:
    nvx_mem_release(allocator, usable_cpus);
    nvx_mem_release(allocator, el_group);
    /* Raised last, because the clean-up calls above may have changed the last error since it was
       saved. */
    nvx_raise_error(error);
    return NULL;
}

static struct nvx_event_loop *s_default_new_event_loop(
    struct nvx_allocator *allocator,
    const struct nvx_event_loop_options *options,
    void *user_data) {
    (void)user_data;
    return nvx_event_loop_new(allocator, options);
}

struct nvx_event_loop_group *nvx_event_loop_group_new(
    struct nvx_allocator *allocator,
    const struct nvx_event_loop_group_options *options) {
    return nvx_event_loop_group_new_internal(allocator, options, s_default_new_event_loop, NULL);
}

struct nvx_event_loop_group *nvx_event_loop_group_new_default(
    struct nvx_allocator *alloc,
    uint16_t max_threads,
    const struct nvx_shutdown_callback_options *shutdown_options) {
    struct nvx_event_loop_group_options options = {
        .loop_count = max_threads,
        .shutdown_options = shutdown_options,
    };
    return nvx_event_loop_group_new(alloc, &options);
}

struct nvx_event_loop_group *nvx_event_loop_group_new_default_pinned_to_cpu_group(
    struct nvx_allocator *alloc,
    uint16_t max_threads,
    uint16_t cpu_group,
    const struct nvx_shutdown_callback_options *shutdown_options) {
    struct nvx_event_loop_group_options options = {
        .loop_count = max_threads,
        .shutdown_options = shutdown_options,
        .cpu_group = &cpu_group,
    };
    return nvx_event_loop_group_new(alloc, &options);
}

uint16_t nvx_event_loop_group_static_default_loop_count(size_t processor_count) {
    /* Examples: 12 processors give 6, while 256 give 128, which is then capped at 96. */
    size_t count = processor_count > 1 ? processor_count / 2 : processor_count;
    if (count > 96) {
        NVX_LOGF_INFO(
            NVX_LS_IO_EVENT_LOOP,
            "The default event loop count for %zu processors is %u. Capping the static default event loop group at "
            "%u.",
            processor_count,
            (unsigned)count,
            96u);
        return 96;
    }
    return (uint16_t)count;
}

struct nvx_event_loop_group *nvx_event_loop_group_new_static_default(
    struct nvx_allocator *alloc,
    const struct nvx_shutdown_callback_options *shutdown_options) {
    uint16_t count = nvx_event_loop_group_static_default_loop_count(nvx_system_info_processor_count());
    return nvx_event_loop_group_new_default(alloc, count, shutdown_options);
}

struct nvx_event_loop_group *nvx_event_loop_group_acquire(struct nvx_event_loop_group *el_group) {
    if (el_group != NULL) {
        nvx_ref_count_acquire(&el_group->ref_count);
    }
    return el_group;
}

/* The last release starts the shut-down and does not promise that it has finished on return; the
   shutdown callback reports that. The group must not be used after giving up a reference. */
void nvx_event_loop_group_release(struct nvx_event_loop_group *el_group) {
    if (el_group != NULL) {
        nvx_ref_count_release(&el_group->ref_count);
    }
}

struct nvx_event_loop_group *nvx_event_loop_group_acquire_from_event_loop(struct nvx_event_loop *event_loop) {
    /* owner_group is NULL for a loop that was made outside a group, and the caller then holds no
       reference. */
    if (event_loop == NULL || event_loop->owner_group == NULL) {
        return NULL;
    }
    return nvx_event_loop_group_acquire(event_loop->owner_group);
}

void nvx_event_loop_group_release_from_event_loop(struct nvx_event_loop *event_loop) {
    if (event_loop != NULL && event_loop->owner_group != NULL) {
        /* Gives back a reference taken with nvx_event_loop_group_acquire_from_event_loop. When it
           is the last one, the loop itself goes away with the group, so the event_loop pointer
           must not be used afterwards. */
        nvx_event_loop_group_release(event_loop->owner_group);
    }
}

size_t nvx_event_loop_group_get_loop_count(const struct nvx_event_loop_group *el_group) {
    return nvx_array_list_length(&el_group->event_loops);
}

enum nvx_event_loop_type nvx_event_loop_group_get_type(const struct nvx_event_loop_group *el_group) {
    return el_group->type;
}

struct nvx_event_loop *nvx_event_loop_group_get_loop_at(struct nvx_event_loop_group *el_group, size_t index) {
    struct nvx_event_loop *loop = NULL;
    if (nvx_array_list_get_at(&el_group->event_loops, &loop, index)) {
        /* Any lookup failure is reported as a bad index, whatever error the list itself raised. */
        nvx_raise_error(NVX_ERROR_INVALID_INDEX);
        return NULL;
    }
    return loop;
}

struct nvx_event_loop *nvx_event_loop_group_get_next_loop(struct nvx_event_loop_group *el_group) {
    size_t loop_count = nvx_array_list_length(&el_group->event_loops);
    /* A group can be empty, for example when every CPU in its pinned range was skipped; this check
       also keeps the modulo below from dividing by zero. */
    if (loop_count == 0) {
        return NULL;
    }
    /* Power of two random choices: the less loaded of two loops picked at random. */
    uint32_t random_32_bit_num = 0;
    nvx_device_random_u32(&random_32_bit_num);
    /* One random number serves both picks, low half and high half. With 4 loops, 0x00050003 gives
       3 for the first and 5 for the second, which wraps to 1. */
    size_t random_a = random_32_bit_num & 0xFFFF;
    size_t random_b = random_32_bit_num >> 16;
    if (random_a >= loop_count) {
        random_a %= loop_count;
    }
    if (random_b >= loop_count) {
        random_b %= loop_count;
    }
    struct nvx_event_loop *random_loop_a = NULL;
    struct nvx_event_loop *random_loop_b = NULL;
    nvx_array_list_get_at(&el_group->event_loops, &random_loop_a, random_a);
    nvx_array_list_get_at(&el_group->event_loops, &random_loop_b, random_b);
    NVX_FATAL_ASSERT_TEXT_(
        random_loop_a != NULL && random_loop_b != NULL, "random_loop_a or random_loop_b is NULL.");
    size_t load_a = nvx_event_loop_get_load_factor(random_loop_a);
    size_t load_b = nvx_event_loop_get_load_factor(random_loop_b);
    /* Both picks may be the same loop, which is then simply returned. On equal load the second
       pick wins, and as that pick is random, idle loops still share the work. */
    return load_a < load_b ? random_loop_a : random_loop_b;
}
