/*
 * Declares an I/O event loop as a base struct with a table of function pointers, so that epoll,
 * IOCP, kqueue and dispatch-queue back ends can stand behind one set of calls, and a
 * reference-counted group that holds several such loops. A caller takes a loop from a group and
 * then schedules tasks on it or subscribes handles to it through the dispatchers. A back end
 * starts from the base functions, keeps its private state behind an opaque pointer and registers
 * the start and end of its ticks for the load figure. Loops live as long as their group, whose
 * last release begins the shut-down.
 */
#ifndef NVX_IO_EVENT_LOOP_H
#define NVX_IO_EVENT_LOOP_H

#include <nvx/common/array_list.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/task_scheduler.h>
#include <nvx/common/thread.h>
#include <nvx/io/io.h>

NVX_EXTERN_C_BEGIN

enum nvx_io_event_type {
    /* The values are separate bits, so one int can report several conditions: readable together
       with a remote hang-up arrives as 1 | 4 = 5. Test with a mask, since comparing for equality
       misses such combinations. */
    NVX_IO_EVENT_TYPE_READABLE = 1,
    NVX_IO_EVENT_TYPE_WRITABLE = 2,
    NVX_IO_EVENT_TYPE_REMOTE_HANG_UP = 4,
    NVX_IO_EVENT_TYPE_CLOSED = 8,
    NVX_IO_EVENT_TYPE_ERROR = 16,
};

struct nvx_event_loop;
struct nvx_event_loop_group;

/* The time goes out through the pointer and the return value is a status, so check the status
   before using the timestamp. */
typedef int(nvx_io_clock_fn)(uint64_t *timestamp);

typedef void(nvx_event_loop_on_event_fn)(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle,
    int events,
    void *user_data);

/* Every implementation fills all slots, in this order. */
struct nvx_event_loop_vtable {
    /* Teardown has two steps, which lets an owner of several loops start all of them before it
       completes the first. */
    void (*start_destroy)(struct nvx_event_loop *event_loop);
    void (*complete_destroy)(struct nvx_event_loop *event_loop);
    int (*run)(struct nvx_event_loop *event_loop);
    /* Requesting a stop and waiting for it are separate, so a request need not block. The wait
       cannot succeed on the loop's own thread, because a loop cannot join itself. */
    int (*stop)(struct nvx_event_loop *event_loop);
    int (*wait_for_stop_completion)(struct nvx_event_loop *event_loop);
    /* The scheduling slots return nothing, so a caller gets no failure to handle from them. */
    void (*schedule_task_now)(struct nvx_event_loop *event_loop, struct nvx_task *task);
    void (*schedule_task_now_serialized)(struct nvx_event_loop *event_loop, struct nvx_task *task);
    void (*schedule_task_future)(struct nvx_event_loop *event_loop, struct nvx_task *task, uint64_t run_at_nanos);
    void (*cancel_task)(struct nvx_event_loop *event_loop, struct nvx_task *task);
    /* A handle is attached either by this association, which takes no callback, or by the
       subscription below, which takes an event mask and a callback. Because no slot may stay
       empty, a back end built on one model still supplies a function for the other. */
    int (*connect_to_io_completion_port)(struct nvx_event_loop *event_loop, struct nvx_io_handle *handle);
    int (*subscribe_to_io_events)(
        struct nvx_event_loop *event_loop,
        struct nvx_io_handle *handle,
        int events,
        nvx_event_loop_on_event_fn *on_event,
        void *user_data);
    int (*unsubscribe_from_io_events)(struct nvx_event_loop *event_loop, struct nvx_io_handle *handle);
    /* This slot receives neither the loop nor the handle, though its public dispatcher takes both.
       An implementation can use just what the passed pointer leads to. */
    void (*free_io_event_resources)(void *user_data);
    bool (*is_on_callers_thread)(struct nvx_event_loop *event_loop);
};

struct nvx_event_loop {
    struct nvx_event_loop_vtable *vtable;
    struct nvx_allocator *alloc;
    nvx_io_clock_fn *clock;
    /* Confined to the loop's own thread, which is what makes access without a lock possible. */
    struct nvx_hash_table local_objects;
    /* The type is a plain integer, so the atomicity has to come from how it is accessed: use
       atomic operations for reads and writes alike. */
    size_t load_factor; /* atomic */
    /* Neither this nor the sum below is marked atomic, so other threads should read load_factor
       instead. */
    uint64_t tick_start_ns;
    uint64_t busy_ns_sum;
    uint64_t next_flush_sec; /* atomic */
    /* Back pointer through which a group can be reached when a caller holds just one of its loops. */
    struct nvx_event_loop_group *owner_group;
    void *impl_record;
};

enum nvx_event_loop_type {
    /* Being zero, this is what zero-initialised options select. */
    NVX_EVENT_LOOP_PLATFORM_DEFAULT = 0,
    NVX_EVENT_LOOP_EPOLL,
    NVX_EVENT_LOOP_IOCP,
    NVX_EVENT_LOOP_KQUEUE,
    NVX_EVENT_LOOP_DISPATCH_QUEUE,
};

struct nvx_event_loop_options {
    nvx_io_clock_fn *clock;
    const struct nvx_thread_options *thread_options;
    enum nvx_event_loop_type type;
    struct nvx_event_loop_group *group;
};

struct nvx_event_loop_local_object;
typedef void(nvx_event_loop_on_local_object_removed_fn)(struct nvx_event_loop_local_object *);

struct nvx_event_loop_local_object {
    const void *key;
    void *object;
    /* Receives the whole record, so one function can serve several objects by reading key and
       object from it. */
    nvx_event_loop_on_local_object_removed_fn *on_object_removed;
};

typedef void(nvx_shutdown_callback_fn)(void *user_data);

struct nvx_shutdown_callback_options {
    /* Releasing a group returns no status and its shut-down may end later on another thread, so
       this callback is how an owner learns that it has finished. */
    nvx_shutdown_callback_fn *shutdown_callback_fn;
    void *shutdown_callback_user_data;
};

struct nvx_event_loop_group {
    struct nvx_allocator *allocator;
    struct nvx_array_list event_loops;
    struct nvx_ref_count ref_count;
    struct nvx_shutdown_callback_options shutdown_options;
    enum nvx_event_loop_type type;
    /* Links the group into the process-wide list of shut-downs waiting for a thread that may run them. */
    struct nvx_linked_list_node deferred_shutdown_node;
};

struct nvx_event_loop_group_options {
    uint16_t loop_count;
    enum nvx_event_loop_type type;
    const struct nvx_shutdown_callback_options *shutdown_options;
    /* A pointer rather than a number, so that "no CPU group given" stays distinct from CPU group
       0. */
    uint16_t *cpu_group;
    nvx_io_clock_fn *clock_fn;
};

typedef struct nvx_event_loop *(nvx_new_event_loop_fn)(
    struct nvx_allocator *alloc,
    const struct nvx_event_loop_options *options,
    void *new_loop_user_data);

/* Dispatchers of the table slots. */
NVX_COMMON_API void nvx_event_loop_start_destroy(struct nvx_event_loop *event_loop);
NVX_COMMON_API void nvx_event_loop_complete_destroy(struct nvx_event_loop *event_loop);
/* The table has no slot for this call; teardown exists there as the start and complete pair. */
NVX_COMMON_API void nvx_event_loop_destroy(struct nvx_event_loop *event_loop);
NVX_COMMON_API int nvx_event_loop_run(struct nvx_event_loop *event_loop);
NVX_COMMON_API int nvx_event_loop_stop(struct nvx_event_loop *event_loop);
NVX_COMMON_API int nvx_event_loop_wait_for_stop_completion(struct nvx_event_loop *event_loop);
NVX_COMMON_API void nvx_event_loop_schedule_task_now(struct nvx_event_loop *event_loop, struct nvx_task *task);
NVX_COMMON_API void nvx_event_loop_schedule_task_now_serialized(
    struct nvx_event_loop *event_loop,
    struct nvx_task *task);
/* The time is a point on the loop's clock, not a delay. To run a task in two seconds when
   nvx_event_loop_current_clock_time gives 5,000,000,000, pass 7,000,000,000. */
NVX_COMMON_API void nvx_event_loop_schedule_task_future(
    struct nvx_event_loop *event_loop,
    struct nvx_task *task,
    uint64_t run_at_nanos);
NVX_COMMON_API void nvx_event_loop_cancel_task(struct nvx_event_loop *event_loop, struct nvx_task *task);
NVX_COMMON_API int nvx_event_loop_connect_handle_to_io_completion_port(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle);
NVX_COMMON_API int nvx_event_loop_subscribe_to_io_events(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle,
    int events,
    nvx_event_loop_on_event_fn *on_event,
    void *user_data);
NVX_COMMON_API int nvx_event_loop_unsubscribe_from_io_events(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle);
NVX_COMMON_API void nvx_event_loop_free_io_event_resources(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle);
NVX_COMMON_API bool nvx_event_loop_thread_is_callers_thread(struct nvx_event_loop *event_loop);
NVX_COMMON_API int nvx_event_loop_current_clock_time(struct nvx_event_loop *event_loop, uint64_t *time_nanos);
NVX_COMMON_API void *nvx_event_loop_get_impl(struct nvx_event_loop *event_loop);

/* For implementations. */
NVX_COMMON_API int nvx_event_loop_init_base(
    struct nvx_event_loop *event_loop,
    struct nvx_allocator *alloc,
    nvx_io_clock_fn *clock);
/* Takes the table and the private state along with the clock. The initialiser above accepts
   neither, so an implementation that uses it has to set both itself. */
NVX_COMMON_API struct nvx_event_loop *nvx_event_loop_new_base(
    struct nvx_allocator *allocator,
    nvx_io_clock_fn *clock,
    struct nvx_event_loop_vtable *vtable,
    void *impl);
NVX_COMMON_API void nvx_event_loop_clean_up_base(struct nvx_event_loop *event_loop);
/* Pair this with the tick-end call on the same loop. There is a single start field per loop, so
   ticks cannot nest. */
NVX_COMMON_API void nvx_event_loop_register_tick_start(struct nvx_event_loop *event_loop);
NVX_COMMON_API void nvx_event_loop_register_tick_end(struct nvx_event_loop *event_loop);
NVX_COMMON_API size_t nvx_event_loop_get_load_factor(struct nvx_event_loop *event_loop);

/* Types and construction. */
NVX_COMMON_API enum nvx_event_loop_type nvx_event_loop_get_default_type(void);
/* The enum names kinds that no single platform offers together, so check a requested type here
   before building with it. */
NVX_COMMON_API int nvx_event_loop_type_validate_platform(enum nvx_event_loop_type type);
/* Takes no loop or group, so the choice is process-wide. Call it before creating the loops that
   should follow it. */
NVX_COMMON_API int nvx_event_loop_override_default_type(enum nvx_event_loop_type default_type_override);
NVX_COMMON_API struct nvx_event_loop *nvx_event_loop_new(
    struct nvx_allocator *alloc,
    const struct nvx_event_loop_options *options);
NVX_COMMON_API struct nvx_event_loop *nvx_event_loop_new_default(struct nvx_allocator *alloc, nvx_io_clock_fn *clock);
NVX_COMMON_API struct nvx_event_loop *nvx_event_loop_new_with_kqueue(
    struct nvx_allocator *alloc,
    const struct nvx_event_loop_options *options);
NVX_COMMON_API struct nvx_event_loop *nvx_event_loop_new_with_dispatch_queue(
    struct nvx_allocator *alloc,
    const struct nvx_event_loop_options *options);
NVX_COMMON_API struct nvx_event_loop *nvx_event_loop_new_with_iocp(
    struct nvx_allocator *alloc,
    const struct nvx_event_loop_options *options);
NVX_COMMON_API struct nvx_event_loop *nvx_event_loop_new_with_epoll(
    struct nvx_allocator *alloc,
    const struct nvx_event_loop_options *options);

/* Loop-local objects: only on the loop's thread. */
NVX_COMMON_API int nvx_event_loop_fetch_local_object(
    struct nvx_event_loop *event_loop,
    void *key,
    struct nvx_event_loop_local_object *obj);
NVX_COMMON_API int nvx_event_loop_put_local_object(
    struct nvx_event_loop *event_loop,
    struct nvx_event_loop_local_object *obj);
NVX_COMMON_API int nvx_event_loop_remove_local_object(
    struct nvx_event_loop *event_loop,
    void *key,
    struct nvx_event_loop_local_object *removed_obj);

/* Groups. */
NVX_COMMON_API struct nvx_event_loop_group *nvx_event_loop_group_new(
    struct nvx_allocator *allocator,
    const struct nvx_event_loop_group_options *options);
NVX_COMMON_API struct nvx_event_loop_group *nvx_event_loop_group_new_internal(
    struct nvx_allocator *allocator,
    const struct nvx_event_loop_group_options *options,
    nvx_new_event_loop_fn *new_loop_fn,
    void *new_loop_user_data);
NVX_COMMON_API struct nvx_event_loop_group *nvx_event_loop_group_new_default(
    struct nvx_allocator *alloc,
    uint16_t max_threads,
    const struct nvx_shutdown_callback_options *shutdown_options);
/* Here the CPU group is passed by value, so 0 names a real group and cannot mean "unpinned". */
NVX_COMMON_API struct nvx_event_loop_group *nvx_event_loop_group_new_default_pinned_to_cpu_group(
    struct nvx_allocator *alloc,
    uint16_t max_threads,
    uint16_t cpu_group,
    const struct nvx_shutdown_callback_options *shutdown_options);
NVX_COMMON_API struct nvx_event_loop_group *nvx_event_loop_group_new_static_default(
    struct nvx_allocator *alloc,
    const struct nvx_shutdown_callback_options *shutdown_options);
NVX_COMMON_API uint16_t nvx_event_loop_group_static_default_loop_count(size_t processor_count);
NVX_COMMON_API struct nvx_event_loop_group *nvx_event_loop_group_acquire(struct nvx_event_loop_group *el_group);
/* Do not take the return of this call as the end of the group: the shut-down may still be running
   or be queued. Wait for the shutdown callback before freeing what the loops use. */
NVX_COMMON_API void nvx_event_loop_group_release(struct nvx_event_loop_group *el_group);
/*
 * Runs the shut-downs of groups whose last reference went while no clean-up thread could be started and
 * the releasing thread was one of the group's own loops (a loop cannot join itself). Groups one of whose
 * loops is the calling thread stay queued. The I/O library's clean-up calls this before it joins the
 * managed threads, which those loops would otherwise keep waiting.
 */
NVX_COMMON_API void nvx_event_loop_group_finish_deferred_shutdowns(void);
/* A loop has no reference count of its own. Code that stores just a loop pointer keeps it alive by
   holding the group through this call, balanced by the release below. */
NVX_COMMON_API struct nvx_event_loop_group *nvx_event_loop_group_acquire_from_event_loop(
    struct nvx_event_loop *event_loop);
NVX_COMMON_API void nvx_event_loop_group_release_from_event_loop(struct nvx_event_loop *event_loop);
NVX_COMMON_API size_t nvx_event_loop_group_get_loop_count(const struct nvx_event_loop_group *el_group);
NVX_COMMON_API enum nvx_event_loop_type nvx_event_loop_group_get_type(const struct nvx_event_loop_group *el_group);
/* Indexes start at 0, so in a group of four loops the last valid one is 3. */
NVX_COMMON_API struct nvx_event_loop *nvx_event_loop_group_get_loop_at(
    struct nvx_event_loop_group *el_group,
    size_t index);
NVX_COMMON_API struct nvx_event_loop *nvx_event_loop_group_get_next_loop(struct nvx_event_loop_group *el_group);

NVX_EXTERN_C_END

#endif
