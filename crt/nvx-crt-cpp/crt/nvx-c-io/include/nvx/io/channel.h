/*
 * Declares the channel interface: a chain of slots, each of which can carry a handler that
 * processes read and write messages. Handlers act through their slot, which links to its
 * neighbours and offers calls to send messages, widen the read window and report shutdown
 * progress. Work is scheduled on the channel as tasks whose storage the caller provides. Setup and
 * shutdown of the whole channel report their results through callbacks, so the return of the
 * starting call is not the end of either.
 */
#ifndef NVX_IO_CHANNEL_H
#define NVX_IO_CHANNEL_H

#include <nvx/common/statistics.h>
#include <nvx/common/task_scheduler.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/message_pool.h>

NVX_EXTERN_C_BEGIN

enum nvx_channel_direction {
    /* The same value picks the way a message travels and the half of the channel being shut down,
       so each direction can be closed by a call of its own. */
    NVX_CHANNEL_DIR_READ = 0,
    NVX_CHANNEL_DIR_WRITE = 1,
};

/* The channel's layout is not given in this header, so users hold it by pointer and go through the
   functions below. */
struct nvx_channel;
struct nvx_channel_slot;
struct nvx_channel_handler;

typedef void(nvx_channel_on_setup_completed_fn)(struct nvx_channel *channel, int error_code, void *user_data);
typedef void(nvx_channel_on_shutdown_completed_fn)(struct nvx_channel *channel, int error_code, void *user_data);

/* One link of the chain. The handler points back to its slot, so the two pointers have to agree
   whenever a handler is set or a slot is replaced. */
struct nvx_channel_slot {
    struct nvx_allocator *alloc;
    struct nvx_channel *channel;
    struct nvx_channel_slot *adj_left;
    struct nvx_channel_slot *adj_right;
    struct nvx_channel_handler *handler;
    size_t window_size;
    size_t upstream_message_overhead;
    size_t pending_window_increment;
};

struct nvx_channel_task;
typedef void(nvx_channel_task_fn)(struct nvx_channel_task *channel_task, void *arg, enum nvx_task_status status);

/* The scheduler's task and the list node are embedded, so queuing needs no allocation. In return,
   the struct must stay in place until its function has run, and it must not be queued a second
   time while it is still pending. */
struct nvx_channel_task {
    struct nvx_task wrapper_task;
    nvx_channel_task_fn *task_fn;
    void *arg;
    const char *type_tag;
    struct nvx_linked_list_node node;
};

/* The operations a handler supplies. Those returning int can report failure, while the two
   returning size_t cannot and must always give a usable number. */
struct nvx_channel_handler_vtable {
    int (*process_read_message)(
        struct nvx_channel_handler *handler,
        struct nvx_channel_slot *slot,
        struct nvx_io_message *message);
    int (*process_write_message)(
        struct nvx_channel_handler *handler,
        struct nvx_channel_slot *slot,
        struct nvx_io_message *message);
    int (*increment_read_window)(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot, size_t size);
    /* Takes the same direction, error code and flag as
       nvx_channel_slot_on_handler_shutdown_complete, with which a handler reports that its part is
       done. The two are separate so that a handler can finish pending work in between. */
    int (*shutdown)(
        struct nvx_channel_handler *handler,
        struct nvx_channel_slot *slot,
        enum nvx_channel_direction dir,
        int error_code,
        bool free_scarce_resources_immediately);
    size_t (*initial_window_size)(struct nvx_channel_handler *handler);
    size_t (*message_overhead)(struct nvx_channel_handler *handler);
    void (*destroy)(struct nvx_channel_handler *handler);
    /* Optional. */
    void (*reset_statistics)(struct nvx_channel_handler *handler);
    void (*gather_statistics)(struct nvx_channel_handler *handler, struct nvx_array_list *stats_list);
    void (*trigger_read)(struct nvx_channel_handler *handler);
};

/* The base that concrete handlers build on: vtable selects the behaviour and impl holds the
   handler's own state, whose type only its functions know. */
struct nvx_channel_handler {
    struct nvx_channel_handler_vtable *vtable;
    struct nvx_allocator *alloc;
    struct nvx_channel_slot *slot;
    void *impl;
};

/* Setup and shutdown each have their own user pointer, so the two callbacks may serve different
   owners. */
struct nvx_channel_options {
    struct nvx_event_loop *event_loop;
    nvx_channel_on_setup_completed_fn *on_setup_completed;
    nvx_channel_on_shutdown_completed_fn *on_shutdown_completed;
    void *setup_user_data;
    void *shutdown_user_data;
    bool enable_read_back_pressure;
};

/* The largest message a handler sends in one piece. */
extern NVX_COMMON_API size_t g_nvx_channel_max_fragment_size;

/* Returns nothing and takes no allocator: it fills in storage the caller owns. Call it before
   passing the task to one of the schedule functions. */
NVX_COMMON_API void nvx_channel_task_init(
    struct nvx_channel_task *channel_task,
    nvx_channel_task_fn *task_fn,
    void *arg,
    const char *type_tag);

/* A non-NULL result does not mean the channel is ready; on_setup_completed brings the outcome in
   its error_code. */
NVX_COMMON_API struct nvx_channel *nvx_channel_new(
    struct nvx_allocator *allocator,
    const struct nvx_channel_options *creation_args);
NVX_COMMON_API void nvx_channel_destroy(struct nvx_channel *channel);
NVX_COMMON_API int nvx_channel_shutdown(struct nvx_channel *channel, int error_code);
/* Each hold needs exactly one matching nvx_channel_release_hold. Code that keeps a channel pointer
   beyond a callback takes one, so that the channel's memory stays valid. */
NVX_COMMON_API void nvx_channel_acquire_hold(struct nvx_channel *channel);
NVX_COMMON_API void nvx_channel_release_hold(struct nvx_channel *channel);

/* Creating a slot, placing it in the chain and giving it a handler are separate steps, done with
   this function, the insert functions and nvx_channel_slot_set_handler. */
NVX_COMMON_API struct nvx_channel_slot *nvx_channel_slot_new(struct nvx_channel *channel);
NVX_COMMON_API struct nvx_channel_slot *nvx_channel_get_first_slot(struct nvx_channel *channel);
NVX_COMMON_API int nvx_channel_slot_remove(struct nvx_channel_slot *slot);
NVX_COMMON_API int nvx_channel_slot_replace(struct nvx_channel_slot *remove, struct nvx_channel_slot *new_slot);
NVX_COMMON_API int nvx_channel_slot_insert_right(struct nvx_channel_slot *slot, struct nvx_channel_slot *to_add);
NVX_COMMON_API int nvx_channel_slot_insert_end(struct nvx_channel *channel, struct nvx_channel_slot *to_add);
NVX_COMMON_API int nvx_channel_slot_insert_left(struct nvx_channel_slot *slot, struct nvx_channel_slot *to_add);
NVX_COMMON_API int nvx_channel_slot_set_handler(struct nvx_channel_slot *slot, struct nvx_channel_handler *handler);
NVX_COMMON_API int nvx_channel_slot_send_message(
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message,
    enum nvx_channel_direction dir);
/* Adds to the window instead of setting it, so pass only the amount newly freed; repeating an
   earlier amount would open the window too far. */
NVX_COMMON_API int nvx_channel_slot_increment_read_window(struct nvx_channel_slot *slot, size_t window);
NVX_COMMON_API int nvx_channel_slot_shutdown(
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int err_code,
    bool free_scarce_resources_immediately);
NVX_COMMON_API int nvx_channel_slot_on_handler_shutdown_complete(
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int err_code,
    bool free_scarce_resources_immediately);
NVX_COMMON_API size_t nvx_channel_slot_downstream_read_window(struct nvx_channel_slot *slot);
NVX_COMMON_API size_t nvx_channel_slot_upstream_message_overhead(struct nvx_channel_slot *slot);
NVX_COMMON_API struct nvx_io_message *nvx_channel_slot_acquire_max_message_for_write(struct nvx_channel_slot *slot);

/* Take the usable capacity from the message that comes back, not from size_hint, and split larger
   data over several messages. */
NVX_COMMON_API struct nvx_io_message *nvx_channel_acquire_message_from_pool(
    struct nvx_channel *channel,
    enum nvx_io_message_type message_type,
    size_t size_hint);

NVX_COMMON_API void nvx_channel_schedule_task_now(struct nvx_channel *channel, struct nvx_channel_task *task);
NVX_COMMON_API void nvx_channel_schedule_task_now_serialized(struct nvx_channel *channel, struct nvx_channel_task *task);
/* The time is a point on the channel's clock, not a delay. To run in 2 seconds, read
   nvx_channel_current_clock_time and add 2,000,000,000. */
NVX_COMMON_API void nvx_channel_schedule_task_future(
    struct nvx_channel *channel,
    struct nvx_channel_task *task,
    uint64_t run_at_nanos);

NVX_COMMON_API struct nvx_event_loop *nvx_channel_get_event_loop(struct nvx_channel *channel);
NVX_COMMON_API bool nvx_channel_thread_is_callers_thread(struct nvx_channel *channel);
NVX_COMMON_API int nvx_channel_current_clock_time(struct nvx_channel *channel, uint64_t *time_nanos);
/* The key is a bare pointer with no length, so it serves as an identity. The address of a static
   variable makes a key that no other code will use by accident. */
NVX_COMMON_API int nvx_channel_fetch_local_object(
    struct nvx_channel *channel,
    const void *key,
    struct nvx_event_loop_local_object *obj);
NVX_COMMON_API int nvx_channel_put_local_object(
    struct nvx_channel *channel,
    const void *key,
    const struct nvx_event_loop_local_object *obj);
NVX_COMMON_API int nvx_channel_remove_local_object(
    struct nvx_channel *channel,
    const void *key,
    struct nvx_event_loop_local_object *removed_obj);
NVX_COMMON_API int nvx_channel_trigger_read(struct nvx_channel *channel);
NVX_COMMON_API int nvx_channel_set_statistics_handler(
    struct nvx_channel *channel,
    struct nvx_crt_statistics_handler *handler);

/* Handler dispatchers. */
NVX_COMMON_API int nvx_channel_handler_process_read_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message);
/* The dispatchers mirror the vtable entries of the same name. message_overhead, the statistics
   entries and trigger_read have no counterpart in this group. */
NVX_COMMON_API int nvx_channel_handler_process_write_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message);
NVX_COMMON_API int nvx_channel_handler_increment_read_window(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    size_t size);
NVX_COMMON_API int nvx_channel_handler_shutdown(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int error_code,
    bool free_scarce_resources_immediately);
NVX_COMMON_API size_t nvx_channel_handler_initial_window_size(struct nvx_channel_handler *handler);
NVX_COMMON_API void nvx_channel_handler_destroy(struct nvx_channel_handler *handler);

NVX_EXTERN_C_END

#endif
