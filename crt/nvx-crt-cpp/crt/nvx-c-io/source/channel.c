/*
 * Runs a chain of handlers on one event loop: nvx_channel_slot_send_message passes read messages
 * right and write messages left, while read windows open from right to left to hold the source
 * back. A task on the loop finishes set-up, finds or makes the loop's shared message pool and
 * activates the channel. Shutdown visits the handlers left to right in the read direction, then
 * right to left in the write direction. Slots, windows and channel_state are used without a lock
 * and belong to the loop's thread; other threads hand in tasks through cross_thread_tasks. The
 * last hold released frees the channel.
 */
#include <nvx/io/channel.h>

#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/mutex.h>

#include <string.h>


/* Read at three moments: for the window threshold when a channel is created, for the block size
   when a loop's pool is made, and for each largest write message. A change therefore does not
   resize a pool that a loop already has. */
size_t g_nvx_channel_max_fragment_size = 16 * 1024;

#define NVX_CHANNEL_MSG_POOL_COUNT 4
#define NVX_CHANNEL_SMALL_BLOCK_SIZE 128
#define NVX_CHANNEL_WINDOW_THRESHOLD_FRAGMENTS 4

/* Tasks still run in SHUTTING_DOWN, since handlers may need them to finish their work; from
   SHUT_DOWN on, task callbacks are called with a cancelled status. */
enum nvx_channel_state {
    NVX_CHANNEL_SETTING_UP = 0,
    NVX_CHANNEL_ACTIVE = 1,
    NVX_CHANNEL_SHUTTING_DOWN = 2,
    NVX_CHANNEL_SHUT_DOWN = 3,
};

/* Serves two steps in turn: first the start of the write direction, with the slot to start from,
   then the completion notice. The steps do not overlap, so one embedded task is enough and
   shutdown needs no allocation. */
struct nvx_shutdown_notification_task {
    struct nvx_task task;
    int error_code;
    struct nvx_channel_slot *slot;
    bool shutdown_immediately;
};

struct shutdown_task {
    struct nvx_channel_task task;
    struct nvx_channel *channel;
    int error_code;
    bool shutdown_immediately;
};

struct nvx_channel {
    struct nvx_allocator *alloc;
    struct nvx_event_loop *loop;
    struct nvx_channel_slot *first;
    /* Borrowed from the loop, which owns it and shares it among its channels; null until the
       set-up task has run, so no message can be acquired before then. */
    struct nvx_message_pool *msg_pool;
    enum nvx_channel_state channel_state;
    struct nvx_shutdown_notification_task shutdown_notify_task;
    nvx_channel_on_shutdown_completed_fn *on_shutdown_completed;
    void *shutdown_user_data;
    size_t refcount; /* holds; atomic */
    struct nvx_task deletion_task;
    struct nvx_task statistics_task;
    struct nvx_crt_statistics_handler *statistics_handler;
    uint64_t statistic_interval_start_ms;
    struct nvx_array_list statistic_list;
    /* Tasks already handed to the loop, linked here so that shutdown can find and cancel them.
       Used on the loop's thread only. */
    struct {
        struct nvx_linked_list list;
    } channel_thread_tasks;
    struct {
        struct nvx_mutex lock;
        struct nvx_linked_list list;
        /* Scheduled exactly when list goes from empty to non-empty, so one pass takes over a whole
           batch and the task is not queued twice. */
        struct nvx_task scheduling_task;
        /* Its task function doubles as the mark that a shutdown has been requested. */
        struct shutdown_task shutdown_task;
        /* The copy of the shut-down state that other threads may read, under lock; channel_state
           itself is not locked. */
        bool is_channel_shut_down;
    } cross_thread_tasks;
    size_t window_update_batch_emit_threshold;
    struct nvx_channel_task window_update_task;
    bool read_back_pressure_enabled;
    /* Set while window_update_task is queued, so the one embedded task is not scheduled again
       before it runs. */
    bool window_update_in_progress;
};

struct channel_setup_args {
    struct nvx_allocator *alloc;
    struct nvx_channel *channel;
    nvx_channel_on_setup_completed_fn *on_setup_completed;
    void *user_data;
    struct nvx_task task;
};

/* The key under which a loop keeps the message pool all its channels share. */
static int s_message_pool_key = 0;

struct message_pool_record {
    struct nvx_event_loop_local_object object;
    struct nvx_message_pool pool;
    struct nvx_allocator *alloc;
};

/* Called with the address of the object member, from which the enclosing record is found; the
   record therefore has to stay where it was when it was given to the loop. The pool does not
   depend on any one channel and goes only when the loop drops it. */
static void s_on_msg_pool_removed(struct nvx_event_loop_local_object *object) {
    struct message_pool_record *record = NVX_CONTAINER_OF(object, struct message_pool_record, object);
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL,
        "static: message pool %p has been purged from the event-loop: likely because of shutdown",
        (void *)&record->pool);
    struct nvx_allocator *alloc = record->alloc;
    nvx_message_pool_clean_up(&record->pool);
    nvx_mem_release(alloc, record);
}

static void s_release_hold_setup(struct nvx_channel *channel);

/* Runs on the loop and reports the result through on_setup_completed, both on success and on
   failure, including a cancelled task. A failure does not destroy the channel: the creator still
   has its hold and must release it. */
static void s_on_channel_setup_complete(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct channel_setup_args *setup_args = arg;
    struct nvx_channel *channel = setup_args->channel;
    NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL, "id=%p: setup complete, notifying caller.", (void *)channel);

    struct message_pool_record *record = NULL;
    if (status == NVX_TASK_STATUS_RUN_READY) {
        struct nvx_event_loop_local_object stored;
        /* The stored object is copied out. Channels on one loop are set up one after another on
           its thread, so no two can both miss the pool and add their own. */
        if (nvx_event_loop_fetch_local_object(channel->loop, &s_message_pool_key, &stored) == NVX_OP_SUCCESS) {
            channel->msg_pool = stored.object;
            NVX_LOGF_DEBUG(
                NVX_LS_IO_CHANNEL,
                "id=%p: message pool %p found in event-loop local storage: using it.",
                (void *)channel,
                (void *)channel->msg_pool);
        } else {
            record = nvx_mem_calloc(channel->alloc, 1, sizeof(struct message_pool_record));
            if (!record) {
                goto on_error;
            }
            record->alloc = channel->alloc;
            NVX_LOGF_DEBUG(
                NVX_LS_IO_CHANNEL,
                "id=%p: no message pool is currently stored in the event-loop local storage, adding %p with max "
                "message size %zu, message count 4, with 4 small blocks of 128 bytes.",
                (void *)channel,
                (void *)&record->pool,
                g_nvx_channel_max_fragment_size);
            struct nvx_message_pool_creation_args creation_args = {
                .large_data_size = g_nvx_channel_max_fragment_size,
                .large_count = NVX_CHANNEL_MSG_POOL_COUNT,
                .small_data_size = NVX_CHANNEL_SMALL_BLOCK_SIZE,
                .small_count = NVX_CHANNEL_MSG_POOL_COUNT,
            };
            if (nvx_message_pool_init(&record->pool, channel->alloc, &creation_args)) {
                nvx_mem_release(channel->alloc, record);
                goto on_error;
            }
            record->object.key = &s_message_pool_key;
            record->object.object = &record->pool;
            record->object.on_object_removed = s_on_msg_pool_removed;
            /* Until this succeeds the record still belongs to this function, so a failure has to
               undo the pool and then the record; afterwards the loop owns both and
               s_on_msg_pool_removed releases them. */
            if (nvx_event_loop_put_local_object(channel->loop, &record->object)) {
                nvx_message_pool_clean_up(&record->pool);
                nvx_mem_release(channel->alloc, record);
                goto on_error;
            }
            channel->msg_pool = &record->pool;
        }
        channel->channel_state = NVX_CHANNEL_ACTIVE;
        setup_args->on_setup_completed(channel, NVX_ERROR_SUCCESS, setup_args->user_data);
        goto done;
    }

on_error:
    setup_args->on_setup_completed(channel, nvx_last_error_or_unknown_error(), setup_args->user_data);
done:
    /* May free the channel if the callback gave up the creator's hold. That is why setup_args
       carries its own allocator pointer for the release that follows. */
    s_release_hold_setup(channel);
    nvx_mem_release(setup_args->alloc, setup_args);
}

static void s_schedule_cross_thread_tasks(struct nvx_task *task, void *arg, enum nvx_task_status status);

/* Set-up finishes in a task on the loop; with a caller on another thread, on_setup_completed may
   even run before this function returns. Null means an allocation failed, and then the callback is
   not called. The creator's hold is given back with nvx_channel_destroy or
   nvx_channel_release_hold. */
struct nvx_channel *nvx_channel_new(struct nvx_allocator *alloc, const struct nvx_channel_options *creation_args) {
    NVX_FATAL_PRECONDITION(creation_args->event_loop != NULL);
    NVX_FATAL_PRECONDITION(creation_args->on_setup_completed != NULL);

    struct nvx_channel *channel = nvx_mem_calloc(alloc, 1, sizeof(struct nvx_channel));
    if (!channel) {
        return NULL;
    }
    NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL, "id=%p: Beginning creation and setup of new channel.", (void *)channel);
    channel->alloc = alloc;
    channel->loop = creation_args->event_loop;
    channel->on_shutdown_completed = creation_args->on_shutdown_completed;
    channel->shutdown_user_data = creation_args->shutdown_user_data;
    if (nvx_array_list_init_dynamic(&channel->statistic_list, alloc, 5, sizeof(void *))) {
        nvx_mem_release(alloc, channel);
        return NULL;
    }
    /* Taken before anything is shared, so that running out of memory here undoes nothing but the two blocks. */
    struct channel_setup_args *setup_args = nvx_mem_calloc(alloc, 1, sizeof(struct channel_setup_args));
    if (!setup_args) {
        nvx_array_list_clean_up(&channel->statistic_list);
        nvx_mem_release(alloc, channel);
        return NULL;
    }
    /* One hold for the creator, one for the setup task below. */
    __atomic_store_n(&channel->refcount, 2, __ATOMIC_SEQ_CST);
    channel->channel_state = NVX_CHANNEL_SETTING_UP;
    nvx_linked_list_init(&channel->channel_thread_tasks.list);
    nvx_linked_list_init(&channel->cross_thread_tasks.list);
    nvx_mutex_init(&channel->cross_thread_tasks.lock);
    if (creation_args->enable_read_back_pressure) {
        channel->read_back_pressure_enabled = true;
        channel->window_update_batch_emit_threshold =
            g_nvx_channel_max_fragment_size * NVX_CHANNEL_WINDOW_THRESHOLD_FRAGMENTS;
    }
    nvx_task_init(
        &channel->cross_thread_tasks.scheduling_task,
        s_schedule_cross_thread_tasks,
        channel,
        "schedule_cross_thread_tasks");
    /* Keeps the loop's group alive as long as the channel; s_final_channel_deletion_task gives it
       back once it has finished with the loop. */
    nvx_event_loop_group_acquire_from_event_loop(channel->loop);

    setup_args->alloc = alloc;
    setup_args->channel = channel;
    setup_args->on_setup_completed = creation_args->on_setup_completed;
    setup_args->user_data = creation_args->setup_user_data;
    nvx_task_init(&setup_args->task, s_on_channel_setup_complete, setup_args, "on_channel_setup_complete");
    nvx_event_loop_schedule_task_now(channel->loop, &setup_args->task);
    return channel;
}

static void s_remove_statistics_handler(struct nvx_channel *channel);

/* Does the freeing once the last hold is gone. Handlers are destroyed from left to right with
   their slots. The loop's group is released only after the statistics task has been cancelled,
   because cancelling still needs the loop. */
static void s_final_channel_deletion_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct nvx_channel *channel = arg;
    struct nvx_channel_slot *current = channel->first;
    if (current == NULL || current->handler == NULL) {
        /* Nothing was ever set up to shut down. */
        channel->channel_state = NVX_CHANNEL_SHUT_DOWN;
    }
    while (current != NULL) {
        struct nvx_channel_slot *tmp = current->adj_right;
        if (current->handler) {
            nvx_channel_handler_destroy(current->handler);
        }
        nvx_mem_release(current->alloc, current);
        current = tmp;
    }
    nvx_array_list_clean_up(&channel->statistic_list);
    s_remove_statistics_handler(channel);
    nvx_event_loop_group_release_from_event_loop(channel->loop);
    nvx_mutex_clean_up(&channel->cross_thread_tasks.lock);
    nvx_mem_release(channel->alloc, channel);
}

/* Only drops a hold: it neither shuts the channel down nor frees it while other holds remain. */
void nvx_channel_destroy(struct nvx_channel *channel) {
    NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL, "id=%p: destroying channel.", (void *)channel);
    nvx_channel_release_hold(channel);
}

void nvx_channel_acquire_hold(struct nvx_channel *channel) {
    size_t prev = __atomic_fetch_add(&channel->refcount, 1, __ATOMIC_SEQ_CST);
    NVX_ASSERT(prev != 0);
    (void)prev;
}

/* The old count tells who was last: 1 before the subtraction means no hold is left. On the loop's
   thread the channel is then freed before this call returns, so the caller must not touch it
   again; from other threads the deletion is queued, since handlers and slots belong to the loop's
   thread. */
void nvx_channel_release_hold(struct nvx_channel *channel) {
    size_t prev = __atomic_fetch_sub(&channel->refcount, 1, __ATOMIC_SEQ_CST);
    NVX_ASSERT(prev != 0);
    if (prev == 1) {
        if (nvx_channel_thread_is_callers_thread(channel)) {
            s_final_channel_deletion_task(NULL, channel, NVX_TASK_STATUS_RUN_READY);
        } else {
            nvx_task_init(&channel->deletion_task, s_final_channel_deletion_task, channel, "final_channel_deletion");
            nvx_event_loop_schedule_task_now(channel->loop, &channel->deletion_task);
        }
    }
}

static void s_release_hold_setup(struct nvx_channel *channel) {
    nvx_channel_release_hold(channel);
}

/* ---- tasks ---- */

void nvx_channel_task_init(
    struct nvx_channel_task *channel_task,
    nvx_channel_task_fn *task_fn,
    void *arg,
    const char *type_tag) {
    /* Zeroes the links and the wrapper as well, so it must not be used on a task that is still
       scheduled. The tag is kept as a pointer and has to outlive the task. */
    NVX_ZERO_STRUCT(*channel_task);
    channel_task->task_fn = task_fn;
    channel_task->arg = arg;
    channel_task->type_tag = type_tag;
}

static void s_channel_task_run(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    struct nvx_channel_task *channel_task = NVX_CONTAINER_OF(task, struct nvx_channel_task, wrapper_task);
    struct nvx_channel *channel = arg;
    /* Unlinked before the callback, which may then free the task or schedule it again. In shutdown
       this is also what shortens the list that s_shutdown_completion_task empties. */
    nvx_linked_list_remove(&channel_task->node);
    if (channel->channel_state == NVX_CHANNEL_SHUT_DOWN) {
        status = NVX_TASK_STATUS_CANCELED;
    }
    channel_task->task_fn(channel_task, channel_task->arg, status);
}

/* Takes over the tasks that went through the cross-thread list. A timestamp of 0 means run now, in
   the order of arrival; a later time puts the task on the loop's own schedule, after linking it
   where shutdown can find it. */
static void s_schedule_cross_thread_tasks(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    struct nvx_channel *channel = arg;
    struct nvx_linked_list cross_thread_task_list;
    nvx_linked_list_init(&cross_thread_task_list);

    nvx_mutex_lock(&channel->cross_thread_tasks.lock);
    /* The whole list is swapped out so that callbacks run without the lock and may themselves
       schedule tasks. The emptied list makes the next arrival queue scheduling_task again. */
    nvx_linked_list_swap_contents(&channel->cross_thread_tasks.list, &cross_thread_task_list);
    nvx_mutex_unlock(&channel->cross_thread_tasks.lock);

    if (channel->channel_state == NVX_CHANNEL_SHUT_DOWN) {
        status = NVX_TASK_STATUS_CANCELED;
    }
    while (!nvx_linked_list_empty(&cross_thread_task_list)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&cross_thread_task_list);
        struct nvx_channel_task *channel_task = NVX_CONTAINER_OF(node, struct nvx_channel_task, node);
        if (status == NVX_TASK_STATUS_CANCELED) {
            channel_task->task_fn(channel_task, channel_task->arg, NVX_TASK_STATUS_CANCELED);
        } else if (channel_task->wrapper_task.timestamp != 0) {
            nvx_linked_list_push_back(&channel->channel_thread_tasks.list, &channel_task->node);
            nvx_event_loop_schedule_task_future(
                channel->loop, &channel_task->wrapper_task, channel_task->wrapper_task.timestamp);
        } else {
            channel_task->task_fn(channel_task, channel_task->arg, NVX_TASK_STATUS_RUN_READY);
        }
    }
}

static void s_register_pending_task_cross_thread(struct nvx_channel *channel, struct nvx_channel_task *channel_task) {
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL,
        "id=%p: scheduling task with wrapper task id %p from outside the event-loop thread.",
        (void *)channel,
        (void *)&channel_task->wrapper_task);
    nvx_mutex_lock(&channel->cross_thread_tasks.lock);
    /* Tested under the lock that s_mark_shut_down takes to set it, so a task either reaches the
       list before the flag is set, and is dealt with on the loop, or is turned away here. In that
       case its callback runs with a cancelled status on the caller's thread. */
    if (channel->cross_thread_tasks.is_channel_shut_down) {
        nvx_mutex_unlock(&channel->cross_thread_tasks.lock);
        channel_task->task_fn(channel_task, channel_task->arg, NVX_TASK_STATUS_CANCELED);
        return;
    }
    bool was_empty = nvx_linked_list_empty(&channel->cross_thread_tasks.list);
    nvx_linked_list_push_back(&channel->cross_thread_tasks.list, &channel_task->node);
    /* Queued before the lock is released, so whoever finds the list non-empty under the lock can
       rely on scheduling_task being queued. s_shutdown_completion_task does so when it cancels it. */
    if (was_empty) {
        nvx_event_loop_schedule_task_now(channel->loop, &channel->cross_thread_tasks.scheduling_task);
    }
    nvx_mutex_unlock(&channel->cross_thread_tasks.lock);
}

static void s_register_pending_task(
    struct nvx_channel *channel,
    struct nvx_channel_task *channel_task,
    uint64_t run_at_nanos,
    bool serialized) {
    nvx_task_init(&channel_task->wrapper_task, s_channel_task_run, channel, channel_task->type_tag);
    channel_task->wrapper_task.timestamp = run_at_nanos;
    nvx_linked_list_node_reset(&channel_task->node);

    /* A serialized task takes the locked list even from the loop's own thread, which keeps it in
       one order with the tasks other threads add. The direct path below could overtake them. */
    if (serialized || !nvx_channel_thread_is_callers_thread(channel)) {
        s_register_pending_task_cross_thread(channel, channel_task);
        return;
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL,
        "id=%p: scheduling task with wrapper task id %p.",
        (void *)channel,
        (void *)&channel_task->wrapper_task);
    if (channel->channel_state == NVX_CHANNEL_SHUT_DOWN) {
        NVX_LOGF_DEBUG(
            NVX_LS_IO_CHANNEL,
            "id=%p: Running %s channel task immediately as canceled due to shut down channel",
            (void *)channel,
            channel_task->type_tag);
        channel_task->task_fn(channel_task, channel_task->arg, NVX_TASK_STATUS_CANCELED);
        return;
    }
    nvx_linked_list_push_back(&channel->channel_thread_tasks.list, &channel_task->node);
    if (run_at_nanos == 0) {
        nvx_event_loop_schedule_task_now(channel->loop, &channel_task->wrapper_task);
    } else {
        nvx_event_loop_schedule_task_future(channel->loop, &channel_task->wrapper_task, run_at_nanos);
    }
}

void nvx_channel_schedule_task_now(struct nvx_channel *channel, struct nvx_channel_task *task) {
    s_register_pending_task(channel, task, 0, false);
}

void nvx_channel_schedule_task_now_serialized(struct nvx_channel *channel, struct nvx_channel_task *task) {
    s_register_pending_task(channel, task, 0, true);
}

/* run_at is an absolute time on the loop's clock in nanoseconds, not a delay; 0 means as soon as
   possible. */
void nvx_channel_schedule_task_future(struct nvx_channel *channel, struct nvx_channel_task *task, uint64_t run_at) {
    s_register_pending_task(channel, task, run_at, false);
}

/* ---- shutdown ---- */

static void s_shutdown_completion_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct nvx_channel *channel = arg;
    /* The loop ends because each cancelled task unlinks itself, and because the channel is already
       shut down: a task scheduled by a callback now is called back cancelled at once and not
       added. */
    while (!nvx_linked_list_empty(&channel->channel_thread_tasks.list)) {
        struct nvx_linked_list_node *node = nvx_linked_list_front(&channel->channel_thread_tasks.list);
        struct nvx_channel_task *channel_task = NVX_CONTAINER_OF(node, struct nvx_channel_task, node);
        NVX_LOGF_DEBUG(
            NVX_LS_IO_CHANNEL,
            "id=%p: during shutdown, canceling task %p",
            (void *)channel,
            (void *)&channel_task->wrapper_task);
        /* Cancelling runs the wrapper, which unlinks the task. */
        nvx_event_loop_cancel_task(channel->loop, &channel_task->wrapper_task);
    }
    nvx_mutex_lock(&channel->cross_thread_tasks.lock);
    bool cancel_cross_thread = !nvx_linked_list_empty(&channel->cross_thread_tasks.list);
    nvx_mutex_unlock(&channel->cross_thread_tasks.lock);
    if (cancel_cross_thread) {
        nvx_event_loop_cancel_task(channel->loop, &channel->cross_thread_tasks.scheduling_task);
    }
    /* Last of all, since the callback may release the creator's hold, which on this thread can
       free the channel. */
    if (channel->on_shutdown_completed) {
        channel->on_shutdown_completed(
            channel, channel->shutdown_notify_task.error_code, channel->shutdown_user_data);
    }
}

/* Ends the shutdown: from here new tasks are refused on both paths. The flag is for other threads,
   channel_state for this one. The user's callback is left to a fresh task so that it does not run
   inside the handlers' shutdown calls, which could still be using their slots if it freed the
   channel. */
static void s_mark_shut_down(struct nvx_channel *channel, int error_code) {
    channel->channel_state = NVX_CHANNEL_SHUT_DOWN;
    NVX_LOGF_TRACE(NVX_LS_IO_CHANNEL, "id=%p: shutdown completed", (void *)channel);
    nvx_mutex_lock(&channel->cross_thread_tasks.lock);
    channel->cross_thread_tasks.is_channel_shut_down = true;
    nvx_mutex_unlock(&channel->cross_thread_tasks.lock);
    if (channel->on_shutdown_completed) {
        channel->shutdown_notify_task.error_code = error_code;
        nvx_task_init(&channel->shutdown_notify_task.task, s_shutdown_completion_task, channel, "channel_shutdown");
        nvx_event_loop_schedule_task_now(channel->loop, &channel->shutdown_notify_task.task);
    }
}

static void s_shutdown_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct shutdown_task *shutdown_task = arg;
    struct nvx_channel *channel = shutdown_task->channel;
    if (channel->channel_state == NVX_CHANNEL_SHUTTING_DOWN || channel->channel_state == NVX_CHANNEL_SHUT_DOWN) {
        return;
    }
    NVX_LOGF_DEBUG(NVX_LS_IO_CHANNEL, "id=%p: beginning shutdown process", (void *)channel);
    channel->channel_state = NVX_CHANNEL_SHUTTING_DOWN;
    struct nvx_channel_slot *slot = channel->first;
    if (slot != NULL) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_CHANNEL,
            "id=%p: shutting down slot %p (the first one) in the read direction",
            (void *)channel,
            (void *)slot);
        nvx_channel_slot_shutdown(
            slot, NVX_CHANNEL_DIR_READ, shutdown_task->error_code, shutdown_task->shutdown_immediately);
        return;
    }
    /* An empty channel has no handler to ask, so it is shut down straight away. */
    s_mark_shut_down(channel, shutdown_task->error_code);
}

/* May be called from any thread and repeatedly. The first call fixes the error code; later ones
   see task_fn already set and return success without effect. The lock is dropped before the task
   is registered because, off the loop's thread, registering takes the same lock. */
int nvx_channel_shutdown(struct nvx_channel *channel, int error_code) {
    nvx_mutex_lock(&channel->cross_thread_tasks.lock);
    if (channel->cross_thread_tasks.shutdown_task.task.task_fn != NULL) {
        nvx_mutex_unlock(&channel->cross_thread_tasks.lock);
        NVX_LOGF_DEBUG(
            NVX_LS_IO_CHANNEL, "id=%p: Channel shutdown is already pending, not scheduling another.", (void *)channel);
        return NVX_OP_SUCCESS;
    }
    struct shutdown_task *shutdown_task = &channel->cross_thread_tasks.shutdown_task;
    nvx_channel_task_init(&shutdown_task->task, s_shutdown_task, shutdown_task, "channel_shutdown");
    shutdown_task->channel = channel;
    shutdown_task->error_code = error_code;
    shutdown_task->shutdown_immediately = false;
    nvx_mutex_unlock(&channel->cross_thread_tasks.lock);
    NVX_LOGF_TRACE(NVX_LS_IO_CHANNEL, "id=%p: channel shutdown task is scheduled", (void *)channel);
    s_register_pending_task(channel, &shutdown_task->task, 0, false);
    return NVX_OP_SUCCESS;
}

static void s_run_shutdown_write_direction(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    (void)status;
    struct nvx_channel *channel = arg;
    /* Cleared before the handlers are called, not after: their calls may run straight through to
       s_mark_shut_down, which initialises this same task for the completion notice, and clearing
       it then would wipe that out. */
    task->fn = NULL;
    task->arg = NULL;
    struct nvx_channel_slot *slot = channel->shutdown_notify_task.slot;
    nvx_channel_handler_shutdown(
        slot->handler,
        slot,
        NVX_CHANNEL_DIR_WRITE,
        channel->shutdown_notify_task.error_code,
        channel->shutdown_notify_task.shutdown_immediately);
}

int nvx_channel_slot_shutdown(
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int err_code,
    bool free_scarce_resources_immediately) {
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL,
        "id=%p: shutting down slot %p, with handler %p in %s direction with error code %d : %s",
        (void *)slot->channel,
        (void *)slot,
        (void *)slot->handler,
        dir == NVX_CHANNEL_DIR_READ ? "read" : "write",
        err_code,
        nvx_error_name(err_code));
    return nvx_channel_handler_shutdown(slot->handler, slot, dir, err_code, free_scarce_resources_immediately);
}

/* Called by a handler when it has finished one direction, which is what moves shutdown on. With
   slots A, B and C, the read direction goes A, B, C; C then queues the write direction, which goes
   C, B, A, and when A reports, the channel is shut down. The handler may pass on a different
   err_code than it received, and the next one sees that. */
int nvx_channel_slot_on_handler_shutdown_complete(
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int err_code,
    bool free_scarce_resources_immediately) {
    struct nvx_channel *channel = slot->channel;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_CHANNEL,
        "id=%p: handler %p shutdown in %s dir completed.",
        (void *)channel,
        (void *)slot->handler,
        dir == NVX_CHANNEL_DIR_READ ? "read" : "write");
    if (channel->channel_state == NVX_CHANNEL_SHUT_DOWN) {
        return NVX_OP_SUCCESS;
    }
    if (dir == NVX_CHANNEL_DIR_READ) {
        /* A right slot without a handler counts as the end of the chain. */
        if (slot->adj_right && slot->adj_right->handler) {
            return nvx_channel_handler_shutdown(
                slot->adj_right->handler, slot->adj_right, dir, err_code, free_scarce_resources_immediately);
        }
        /* The last slot: the write direction starts from here, in a fresh task. */
        channel->shutdown_notify_task.slot = slot;
        channel->shutdown_notify_task.error_code = err_code;
        channel->shutdown_notify_task.shutdown_immediately = free_scarce_resources_immediately;
        nvx_task_init(
            &channel->shutdown_notify_task.task, s_run_shutdown_write_direction, channel, "channel_shutdown_write");
        nvx_event_loop_schedule_task_now(channel->loop, &channel->shutdown_notify_task.task);
        return NVX_OP_SUCCESS;
    }
    if (slot->adj_left && slot->adj_left->handler) {
        return nvx_channel_handler_shutdown(
            slot->adj_left->handler, slot->adj_left, dir, err_code, free_scarce_resources_immediately);
    }
    if (channel->first == slot) {
        s_mark_shut_down(channel, err_code);
    }
    return NVX_OP_SUCCESS;
}

/* ---- slots ---- */

struct nvx_channel_slot *nvx_channel_slot_new(struct nvx_channel *channel) {
    struct nvx_channel_slot *new_slot = nvx_mem_calloc(channel->alloc, 1, sizeof(struct nvx_channel_slot));
    if (!new_slot) {
        return NULL;
    }
    NVX_LOGF_TRACE(NVX_LS_IO_CHANNEL, "id=%p: creating new slot %p.", (void *)channel, (void *)new_slot);
    new_slot->alloc = channel->alloc;
    new_slot->channel = channel;
    /* A slot made while the chain is empty becomes its head at once; any other is known only to
       the caller until it is inserted or replaces another. */
    if (channel->first == NULL) {
        channel->first = new_slot;
    }
    return new_slot;
}

struct nvx_channel_slot *nvx_channel_get_first_slot(struct nvx_channel *channel) {
    return channel->first;
}

/* Gives each slot the sum of the overheads of the handlers to its left. With handlers that report
   0, 50 and 20 bytes the slots get 0, 0 and 50: a slot's own handler counts only for those to its
   right. */
static void s_update_channel_slot_message_overheads(struct nvx_channel *channel) {
    size_t overhead = 0;
    for (struct nvx_channel_slot *slot = channel->first; slot != NULL; slot = slot->adj_right) {
        slot->upstream_message_overhead = overhead;
        if (slot->handler) {
            overhead += slot->handler->vtable->message_overhead(slot->handler);
        }
    }
}

/* Only links the slot; the overheads are worked out when a handler is set, so a slot should be
   inserted before it gets its handler. */
int nvx_channel_slot_insert_right(struct nvx_channel_slot *slot, struct nvx_channel_slot *to_add) {
    to_add->adj_right = slot->adj_right;
    if (slot->adj_right) {
        slot->adj_right->adj_left = to_add;
    }
    slot->adj_right = to_add;
    to_add->adj_left = slot;
    return NVX_OP_SUCCESS;
}

int nvx_channel_slot_insert_end(struct nvx_channel *channel, struct nvx_channel_slot *to_add) {
    /* Refuses an empty chain and the slot that already is its head, since linking that to itself
       would make a ring. */
    if (channel->first == NULL || channel->first == to_add) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    struct nvx_channel_slot *cur = channel->first;
    while (cur->adj_right) {
        cur = cur->adj_right;
    }
    return nvx_channel_slot_insert_right(cur, to_add);
}

int nvx_channel_slot_insert_left(struct nvx_channel_slot *slot, struct nvx_channel_slot *to_add) {
    to_add->adj_left = slot->adj_left;
    if (slot->adj_left) {
        slot->adj_left->adj_right = to_add;
    }
    slot->adj_left = to_add;
    to_add->adj_right = slot;
    if (slot == slot->channel->first) {
        slot->channel->first = to_add;
    }
    return NVX_OP_SUCCESS;
}

static void s_cleanup_slot(struct nvx_channel_slot *slot) {
    if (slot->handler) {
        nvx_channel_handler_destroy(slot->handler);
    }
    nvx_mem_release(slot->alloc, slot);
}

/* Destroys the slot and its handler, so neither may be used afterwards, not even by a handler that
   removes itself. */
int nvx_channel_slot_remove(struct nvx_channel_slot *slot) {
    if (slot->adj_right) {
        slot->adj_right->adj_left = slot->adj_left;
        if (slot == slot->channel->first) {
            slot->channel->first = slot->adj_right;
        }
    }
    if (slot->adj_left) {
        slot->adj_left->adj_right = slot->adj_right;
    }
    /* Still true only if there was no right neighbour, as the head was moved on above otherwise:
       the chain is now empty. */
    if (slot == slot->channel->first) {
        slot->channel->first = NULL;
    }
    s_update_channel_slot_message_overheads(slot->channel);
    s_cleanup_slot(slot);
    return NVX_OP_SUCCESS;
}

/* Puts new_slot exactly where remove stood and destroys remove with its handler. The old window is
   not carried over to new_slot, which gets one of its own when its handler is set. */
int nvx_channel_slot_replace(struct nvx_channel_slot *remove, struct nvx_channel_slot *new_slot) {
    new_slot->adj_left = remove->adj_left;
    if (remove->adj_left) {
        remove->adj_left->adj_right = new_slot;
    }
    new_slot->adj_right = remove->adj_right;
    if (remove->adj_right) {
        remove->adj_right->adj_left = new_slot;
    }
    if (remove == remove->channel->first) {
        remove->channel->first = new_slot;
    }
    s_update_channel_slot_message_overheads(remove->channel);
    s_cleanup_slot(remove);
    return NVX_OP_SUCCESS;
}

/* ---- read windows ---- */

static void s_window_update_task(struct nvx_channel_task *channel_task, void *arg, enum nvx_task_status status) {
    (void)channel_task;
    struct nvx_channel *channel = arg;
    /* Cleared first, so that handlers which open their own windows in reaction can ask for another
       round. */
    channel->window_update_in_progress = false;
    if (status != NVX_TASK_STATUS_RUN_READY || channel->channel_state == NVX_CHANNEL_SHUT_DOWN) {
        return;
    }
    struct nvx_channel_slot *slot = channel->first;
    while (slot && slot->adj_right) {
        slot = slot->adj_right;
    }
    /* Goes from the last slot to the left, so an increment that an upstream handler passes on to
       its own slot is added and forwarded later in the same pass. With a window of 1000 and a
       pending 500 the slot ends at 1500, and the handler on its left is told 500. */
    while (slot && slot->adj_left) {
        struct nvx_channel_slot *upstream = slot->adj_left;
        if (upstream->handler) {
            size_t sum = slot->window_size + slot->pending_window_increment;
            slot->window_size = sum < slot->window_size ? SIZE_MAX : sum;
            if (nvx_channel_handler_increment_read_window(upstream->handler, upstream, slot->pending_window_increment)) {
                NVX_LOGF_ERROR(
                    NVX_LS_IO_CHANNEL,
                    "channel %p: channel update task failed with status %d",
                    (void *)slot->channel,
                    nvx_last_error());
                slot->pending_window_increment = 0;
                /* A handler that cannot open its window would leave the read side stuck, so the
                   channel is shut down with its error. */
                nvx_channel_shutdown(channel, nvx_last_error());
                return;
            }
            slot->pending_window_increment = 0;
        }
        slot = slot->adj_left;
    }
}

/* Collects small increments into one task: it is queued only if some increment is waiting and the
   smallest window looked at has sunk to the threshold. At 65536, a lowest window of 70000 waits,
   and one of 60000 triggers the update. Starting from the slot's own figures covers a slot that is
   not linked yet. */
static void s_check_window_update(struct nvx_channel_slot *slot) {
    struct nvx_channel *channel = slot->channel;
    if (!channel->read_back_pressure_enabled || channel->channel_state == NVX_CHANNEL_SHUT_DOWN ||
        channel->window_update_in_progress) {
        return;
    }
    size_t low = slot->window_size;
    bool pending = slot->pending_window_increment > 0;
    for (struct nvx_channel_slot *s = channel->first; s != NULL; s = s->adj_right) {
        if (s->adj_left == NULL) {
            continue;
        }
        if (s->window_size < low) {
            low = s->window_size;
        }
        pending = pending || s->pending_window_increment > 0;
    }
    if (pending && low <= channel->window_update_batch_emit_threshold) {
        channel->window_update_in_progress = true;
        nvx_channel_task_init(&channel->window_update_task, s_window_update_task, channel, "window update task");
        nvx_channel_schedule_task_now(channel, &channel->window_update_task);
    }
}

/* Adds to the pending increment, not to the window: window_size grows only when
   s_window_update_task has run. Without back pressure this does nothing and still succeeds. */
int nvx_channel_slot_increment_read_window(struct nvx_channel_slot *slot, size_t window) {
    struct nvx_channel *channel = slot->channel;
    if (channel->read_back_pressure_enabled && channel->channel_state != NVX_CHANNEL_SHUT_DOWN) {
        size_t sum = slot->pending_window_increment + window;
        slot->pending_window_increment = sum < window ? SIZE_MAX : sum;
        s_check_window_update(slot);
    }
    return NVX_OP_SUCCESS;
}

/* The initial window takes the same pending path as later increments. Under back pressure a fresh
   slot therefore has a window of 0, and sending data to it is refused until the update task has
   run. */
int nvx_channel_slot_set_handler(struct nvx_channel_slot *slot, struct nvx_channel_handler *handler) {
    slot->handler = handler;
    slot->handler->slot = slot;
    s_update_channel_slot_message_overheads(slot->channel);
    return nvx_channel_slot_increment_read_window(slot, nvx_channel_handler_initial_window_size(handler));
}

size_t nvx_channel_slot_downstream_read_window(struct nvx_channel_slot *slot) {
    NVX_ASSERT(slot->adj_right);
    return slot->channel->read_back_pressure_enabled ? slot->adj_right->window_size : SIZE_MAX;
}

size_t nvx_channel_slot_upstream_message_overhead(struct nvx_channel_slot *slot) {
    return slot->upstream_message_overhead;
}

int nvx_channel_slot_send_message(
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message,
    enum nvx_channel_direction dir) {
    if (dir == NVX_CHANNEL_DIR_READ) {
        NVX_ASSERT(slot->adj_right && slot->adj_right->handler);
        struct nvx_channel_slot *right = slot->adj_right;
        if (slot->channel->read_back_pressure_enabled && message->message_data.len > right->window_size) {
            NVX_LOGF_ERROR(
                NVX_LS_IO_CHANNEL,
                "id=%p: sending message of size %zu, from slot %p to slot %p with handler %p, but this would exceed "
                "the channel's read window, this is always a programming error.",
                (void *)slot->channel,
                message->message_data.len,
                (void *)slot,
                (void *)right,
                (void *)right->handler);
            return nvx_raise_error(NVX_IO_CHANNEL_READ_WOULD_EXCEED_WINDOW);
        }
        NVX_LOGF_TRACE(
            NVX_LS_IO_CHANNEL,
            "id=%p: sending read message of size %zu, from slot %p to slot %p with handler %p.",
            (void *)slot->channel,
            message->message_data.len,
            (void *)slot,
            (void *)right,
            (void *)right->handler);
        /* The window shrinks before the handler runs, so an increment the handler makes meanwhile
           is weighed against what is left: 1000 less a message of 400 leaves 600. The clamp to 0
           matters only with back pressure off, as the check above refuses longer messages
           otherwise. */
        right->window_size = message->message_data.len > right->window_size ? 0
                                                                            : right->window_size - message->message_data.len;
        s_check_window_update(right);
        return nvx_channel_handler_process_read_message(right->handler, right, message);
    }
    NVX_ASSERT(slot->adj_left && slot->adj_left->handler);
    struct nvx_channel_slot *left = slot->adj_left;
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL,
        "id=%p: sending write message of size %zu, from slot %p to slot %p with handler %p.",
        (void *)slot->channel,
        message->message_data.len,
        (void *)slot,
        (void *)left,
        (void *)left->handler);
    return nvx_channel_handler_process_write_message(left->handler, left, message);
}

/* ---- messages ---- */

struct nvx_io_message *nvx_channel_acquire_message_from_pool(
    struct nvx_channel *channel,
    enum nvx_io_message_type message_type,
    size_t size_hint) {
    struct nvx_io_message *message = nvx_message_pool_acquire(channel->msg_pool, message_type, size_hint);
    if (!message) {
        NVX_LOGF_ERROR(NVX_LS_IO_CHANNEL, "id=%p: no memory for a message of %zu bytes.", (void *)channel, size_hint);
        return NULL;
    }
    message->owning_channel = channel;
    NVX_LOGF_TRACE(
        NVX_LS_IO_CHANNEL,
        "id=%p: acquired message %p of capacity %zu from pool %p. Requested size was %zu",
        (void *)channel,
        (void *)message,
        message->message_data.capacity,
        (void *)channel->msg_pool,
        size_hint);
    return message;
}

struct nvx_io_message *nvx_channel_slot_acquire_max_message_for_write(struct nvx_channel_slot *slot) {
    size_t overhead = nvx_channel_slot_upstream_message_overhead(slot);
    /* Both values are unsigned, so an overhead above the fragment size would wrap the subtraction
       to a huge request. With 50 bytes upstream the hint is 16384 - 50 = 16334, which leaves the
       handlers on the left room to add their framing within one fragment. */
    NVX_FATAL_ASSERT_TEXT_(
        overhead < g_nvx_channel_max_fragment_size,
        "overhead < g_nvx_channel_max_fragment_size && \"Upstream overhead cannot exceed channel's max message "
        "size\"");
    size_t size_hint = g_nvx_channel_max_fragment_size - overhead;
    return nvx_channel_acquire_message_from_pool(slot->channel, NVX_IO_MESSAGE_APPLICATION_DATA, size_hint);
}

/* ---- loop access ---- */

struct nvx_event_loop *nvx_channel_get_event_loop(struct nvx_channel *channel) {
    return channel->loop;
}

bool nvx_channel_thread_is_callers_thread(struct nvx_channel *channel) {
    return nvx_event_loop_thread_is_callers_thread(channel->loop);
}

int nvx_channel_current_clock_time(struct nvx_channel *channel, uint64_t *time_nanos) {
    return nvx_event_loop_current_clock_time(channel->loop, time_nanos);
}

int nvx_channel_fetch_local_object(
    struct nvx_channel *channel,
    const void *key,
    struct nvx_event_loop_local_object *obj) {
    return nvx_event_loop_fetch_local_object(channel->loop, (void *)key, obj);
}

int nvx_channel_put_local_object(
    struct nvx_channel *channel,
    const void *key,
    const struct nvx_event_loop_local_object *obj) {
    (void)key;
    return nvx_event_loop_put_local_object(channel->loop, (struct nvx_event_loop_local_object *)obj);
}

int nvx_channel_remove_local_object(
    struct nvx_channel *channel,
    const void *key,
    struct nvx_event_loop_local_object *removed_obj) {
    return nvx_event_loop_remove_local_object(channel->loop, (void *)key, removed_obj);
}

/* Only for the loop's thread, and only once the first slot has its handler. trigger_read is
   optional in the table: without it the call succeeds and does nothing. */
int nvx_channel_trigger_read(struct nvx_channel *channel) {
    if (channel == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (!nvx_channel_thread_is_callers_thread(channel)) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    struct nvx_channel_slot *slot = channel->first;
    if (slot == NULL || slot->handler == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    if (slot->handler->vtable->trigger_read) {
        slot->handler->vtable->trigger_read(slot->handler);
    }
    return NVX_OP_SUCCESS;
}

/* ---- statistics ---- */

static void s_reset_statistics(struct nvx_channel *channel) {
    for (struct nvx_channel_slot *slot = channel->first; slot != NULL; slot = slot->adj_right) {
        if (slot->handler && slot->handler->vtable->reset_statistics) {
            slot->handler->vtable->reset_statistics(slot->handler);
        }
    }
}

/* The next gathering one report interval after now (saturating). */
static void s_schedule_statistics(
    struct nvx_channel *channel,
    struct nvx_crt_statistics_handler *handler,
    struct nvx_task *task,
    uint64_t now_ns) {
    uint64_t interval_ms = nvx_crt_statistics_handler_get_report_interval_ms(handler);
    /* The multiplication is checked by division beforehand: 1000 ms becomes 1000000000 ns, while
       more than 18446744073709 ms would overflow and is held at the maximum. */
    uint64_t interval_ns = interval_ms > UINT64_MAX / 1000000ull ? UINT64_MAX : interval_ms * 1000000ull;
    uint64_t next = now_ns + interval_ns < now_ns ? UINT64_MAX : now_ns + interval_ns;
    nvx_event_loop_schedule_task_future(channel->loop, task, next);
}

static void s_channel_gather_statistics_task(struct nvx_task *task, void *arg, enum nvx_task_status status) {
    struct nvx_channel *channel = arg;
    /* The status must be tested first: when s_remove_statistics_handler cancels this task,
       statistics_handler still holds the address of a handler already destroyed, and returning
       here keeps it from being used. */
    if (status != NVX_TASK_STATUS_RUN_READY || channel->statistics_handler == NULL ||
        channel->channel_state == NVX_CHANNEL_SHUTTING_DOWN || channel->channel_state == NVX_CHANNEL_SHUT_DOWN) {
        return;
    }
    uint64_t now_ns = 0;
    if (nvx_channel_current_clock_time(channel, &now_ns)) {
        return;
    }
    uint64_t now_ms = now_ns / 1000000ull;
    nvx_array_list_clear(&channel->statistic_list);
    for (struct nvx_channel_slot *slot = channel->first; slot != NULL; slot = slot->adj_right) {
        if (slot->handler && slot->handler->vtable->gather_statistics) {
            slot->handler->vtable->gather_statistics(slot->handler, &channel->statistic_list);
        }
    }
    struct nvx_crt_statistics_sample_interval sample_interval = {
        .begin_time_ms = channel->statistic_interval_start_ms,
        .end_time_ms = now_ms,
    };
    nvx_crt_statistics_handler_process_statistics(
        channel->statistics_handler, &sample_interval, &channel->statistic_list, channel);
    /* After the report, because the list points to the handlers' own counters, which this sets
       back. */
    s_reset_statistics(channel);
    s_schedule_statistics(channel, channel->statistics_handler, task, now_ns);
    /* The next sample begins where this one ended, so the periods join without a gap. */
    channel->statistic_interval_start_ms = now_ms;
}

static void s_remove_statistics_handler(struct nvx_channel *channel) {
    if (channel->statistics_handler) {
        nvx_crt_statistics_handler_destroy(channel->statistics_handler);
        nvx_event_loop_cancel_task(channel->loop, &channel->statistics_task);
        channel->statistics_handler = NULL;
    }
}

/* Takes ownership of handler, which is destroyed when it is replaced or the channel goes; null
   just removes the present one. If the clock cannot be read, the old handler is already gone and
   the new one stays with the caller. */
int nvx_channel_set_statistics_handler(struct nvx_channel *channel, struct nvx_crt_statistics_handler *handler) {
    NVX_FATAL_ASSERT(nvx_channel_thread_is_callers_thread(channel));
    s_remove_statistics_handler(channel);
    if (handler != NULL) {
        nvx_task_init(&channel->statistics_task, s_channel_gather_statistics_task, channel, "gather_statistics");
        uint64_t now_ns = 0;
        if (nvx_channel_current_clock_time(channel, &now_ns)) {
            return NVX_OP_ERR;
        }
        channel->statistic_interval_start_ms = now_ns / 1000000ull;
        /* Drops what was counted before, so that the first report covers only its own interval. */
        s_reset_statistics(channel);
        s_schedule_statistics(channel, handler, &channel->statistics_task, now_ns);
    }
    channel->statistics_handler = handler;
    return NVX_OP_SUCCESS;
}

/* ---- handler dispatchers ---- */

int nvx_channel_handler_process_read_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    return handler->vtable->process_read_message(handler, slot, message);
}

int nvx_channel_handler_process_write_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    return handler->vtable->process_write_message(handler, slot, message);
}

/* s_window_update_task calls this on the handler left of a linked slot, so a handler without this
   entry must stand last in the chain. */
int nvx_channel_handler_increment_read_window(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    size_t size) {
    return handler->vtable->increment_read_window(handler, slot, size);
}

int nvx_channel_handler_shutdown(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int error_code,
    bool free_scarce_resources_immediately) {
    return handler->vtable->shutdown(handler, slot, dir, error_code, free_scarce_resources_immediately);
}

size_t nvx_channel_handler_initial_window_size(struct nvx_channel_handler *handler) {
    return handler->vtable->initial_window_size(handler);
}

/* The table's destroy frees the handler itself, so it must not be used after this. */
void nvx_channel_handler_destroy(struct nvx_channel_handler *handler) {
    handler->vtable->destroy(handler);
}
