/*
 * The event loop over one serial dispatch queue. It owns no thread: each iteration is one function
 * submitted to the queue, at once or after a delay, which moves the tasks handed over since the last
 * iteration into the scheduler and runs those that are due. Readiness subscriptions are refused;
 * completion-style handles get the queue itself.
 */
#include <nvx/io/event_loop.h>

#include <nvx/common/assert.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/condition_variable.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/logging.h>
#include <nvx/common/mutex.h>
#include <nvx/common/uuid.h>

#include <platform/dispatch.h>

#include <stdio.h>
#include <string.h>

/* 38 characters, ending in a dot; a fresh UUID's text follows it. */
#define NVX_LITERAL_APPLE_DISPATCH_QUEUE_ID_PREFIX "com.norvex.ombrel.crt.io.dispatchloop."

/* A later task is reached by a chain of iterations at most this far apart. */
static const uint64_t MAX_ITERATION_DELAY_NS = 1000000000ULL;

/* A loop begins as SUSPENDED, and s_run and s_stop move it between SUSPENDED and RUNNING.
   s_start_destroy accepts either of those and sets SHUTTING_DOWN, and the last released reference
   sets TERMINATED; there is no way back from these two. */
enum nvx_dispatch_loop_execution_state {
    /* Matches exactly one outstanding dispatch_suspend on the queue. State and suspend count
       change together under the lock, because libdispatch counts suspensions and an unmatched
       suspend or resume would break the queue. */
    NVX_DLES_SUSPENDED = 0,
    NVX_DLES_RUNNING = 1,
    NVX_DLES_SHUTTING_DOWN = 2,
    NVX_DLES_TERMINATED = 3,
};

struct dispatch_loop;

/* Context of one submitted iteration. It stays in scheduled_iterations from submission until
   s_run_iteration starts, and carries one reference on the loop. */
struct scheduled_iteration_entry {
    struct nvx_allocator *allocator;
    /* Loop-clock time at which the iteration is expected, after the delay has been capped. It can
       therefore be earlier than the time of the task that caused it. */
    uint64_t timestamp;
    struct nvx_linked_list_node scheduled_entry_node;
    struct dispatch_loop *dispatch_loop;
    /* The loop's own entry, which is not released to the allocator. */
    bool reserved;
};

struct dispatch_loop {
    struct nvx_allocator *allocator;
    dispatch_queue_t dispatch_queue;
    /* Has no lock of its own: it is used from within iterations, and by s_complete_destroy once no
       iteration is left. Other threads pass tasks through cross_thread_tasks instead. */
    struct nvx_task_scheduler scheduler;
    struct nvx_event_loop *base_loop;
    /* One reference belongs to the creator and is dropped in s_complete_destroy; each submitted
       iteration holds another. The count reaching zero means that no queued function can still
       touch this record. */
    struct nvx_ref_count ref_count;
    /* Shared between the loop and other threads, so read and written under lock once the loop has
       been returned to its creator. */
    struct {
        struct nvx_mutex lock;
        struct nvx_condition_variable signal;
        /* True while an iteration runs its tasks. New iterations are not submitted during that
           time, since the running one looks for further work before it ends. */
        bool is_executing;
        /* Meaningful only while is_executing is true: a dispatch queue is not bound to one thread,
           so successive iterations can run on different ones. */
        nvx_thread_id_t current_thread_id;
        enum nvx_dispatch_loop_execution_state execution_state;
        /* Tasks handed over but not yet seen by the scheduler, oldest first. They also collect
           here while the loop is suspended. */
        struct nvx_linked_list cross_thread_tasks;
        /* Submitted iterations that have not started, earliest first. The order holds because an
           entry is added at the front, and only when it is due before the current front. */
        struct nvx_linked_list scheduled_iterations;
    } synced_data;
    /* Used when an iteration's entry cannot be allocated, so that a wake-up is never dropped. */
    struct scheduled_iteration_entry reserve_entry;
};


static void s_start_destroy(struct nvx_event_loop *event_loop);
static void s_complete_destroy(struct nvx_event_loop *event_loop);
static int s_run(struct nvx_event_loop *event_loop);
static int s_stop(struct nvx_event_loop *event_loop);
static int s_wait_for_stop_completion(struct nvx_event_loop *event_loop);
static void s_schedule_task_now(struct nvx_event_loop *event_loop, struct nvx_task *task);
static void s_schedule_task_future(struct nvx_event_loop *event_loop, struct nvx_task *task, uint64_t run_at_nanos);
static void s_cancel_task(struct nvx_event_loop *event_loop, struct nvx_task *task);
static int s_connect_to_io_completion_port(struct nvx_event_loop *event_loop, struct nvx_io_handle *handle);
static int s_subscribe_to_io_events(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle,
    int events,
    nvx_event_loop_on_event_fn *on_event,
    void *user_data);
static int s_unsubscribe_from_io_events(struct nvx_event_loop *event_loop, struct nvx_io_handle *handle);
static void s_free_io_event_resources(void *user_data);
static bool s_is_on_callers_thread(struct nvx_event_loop *event_loop);

/* The serialized variant shares s_schedule_task_now, as tasks from all threads already pass
   through one list that is filled at the back and emptied from the front. */
static struct nvx_event_loop_vtable s_dispatch_queue_event_loop_vtable = {
    .start_destroy = s_start_destroy,
    .complete_destroy = s_complete_destroy,
    .run = s_run,
    .stop = s_stop,
    .wait_for_stop_completion = s_wait_for_stop_completion,
    .schedule_task_now = s_schedule_task_now,
    .schedule_task_now_serialized = s_schedule_task_now,
    .schedule_task_future = s_schedule_task_future,
    .cancel_task = s_cancel_task,
    .connect_to_io_completion_port = s_connect_to_io_completion_port,
    .subscribe_to_io_events = s_subscribe_to_io_events,
    .unsubscribe_from_io_events = s_unsubscribe_from_io_events,
    .free_io_event_resources = s_free_io_event_resources,
    .is_on_callers_thread = s_is_on_callers_thread,
};

/* Frees the loop and its record, whether fully built or abandoned midway by the constructor. The
   queue must not be suspended here, and no iteration may be outstanding, because the entries point
   into the record. */
static void s_dispatch_event_loop_final_destroy(struct nvx_event_loop *event_loop) {
    struct dispatch_loop *dispatch_loop = event_loop->impl_record;
    if (dispatch_loop != NULL) {
        /* False when s_complete_destroy has already cleaned up the scheduler, or when construction
           failed before it was set up. */
        if (nvx_task_scheduler_is_valid(&dispatch_loop->scheduler)) {
            nvx_task_scheduler_clean_up(&dispatch_loop->scheduler);
        }
        if (dispatch_loop->dispatch_queue != NULL) {
            dispatch_release(dispatch_loop->dispatch_queue);
        }
        nvx_mutex_clean_up(&dispatch_loop->synced_data.lock);
        nvx_condition_variable_clean_up(&dispatch_loop->synced_data.signal);
        nvx_mem_release(dispatch_loop->allocator, dispatch_loop);
    }
    nvx_event_loop_clean_up_base(event_loop);
    NVX_LOGF_DEBUG(NVX_LS_IO_EVENT_LOOP, "id=%p: Destroyed Dispatch Queue Event Loop.", (void *)event_loop);
    nvx_mem_release(event_loop->alloc, event_loop);
}

/* Runs on whichever thread drops the last reference: the queue's, or the one in
   s_complete_destroy. It takes the lock, so references must be released with the lock not held. */
static void s_dispatch_event_loop_on_zero_ref_count(void *user_data) {
    struct dispatch_loop *dispatch_loop = user_data;
    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    /* Holds only if s_start_destroy came before s_complete_destroy; otherwise the creator's
       reference would be dropped while the loop could still accept iterations. */
    NVX_FATAL_ASSERT(dispatch_loop->synced_data.execution_state == NVX_DLES_SHUTTING_DOWN);
    dispatch_loop->synced_data.execution_state = NVX_DLES_TERMINATED;
    /* Woken under the lock: the waiter frees the record as soon as it sees the state, so the signal must
     * not be touched after the lock is dropped. */
    nvx_condition_variable_notify_all(&dispatch_loop->synced_data.signal);
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);
}

/* Returns a loop that is suspended: tasks can be handed over at once, but none runs before s_run.
   On failure it undoes what was built and returns NULL. */
struct nvx_event_loop *nvx_event_loop_new_with_dispatch_queue(
    struct nvx_allocator *alloc,
    const struct nvx_event_loop_options *options) {
    struct nvx_event_loop *loop = nvx_mem_calloc(alloc, 1, sizeof(struct nvx_event_loop));
    if (loop == NULL) {
        return NULL;
    }
    NVX_LOGF_DEBUG(NVX_LS_IO_EVENT_LOOP, "id=%p: Initializing Dispatch Queue Event Loop", (void *)loop);
    if (nvx_event_loop_init_base(loop, alloc, options->clock)) {
        nvx_mem_release(alloc, loop);
        return NULL;
    }
    loop->vtable = &s_dispatch_queue_event_loop_vtable;
    loop->owner_group = options->group;

    /* Zeroed memory matters here: the clean-up path tests dispatch_queue for NULL, and the reserve
       entry must start out as not being in a list. */
    struct dispatch_loop *dispatch_loop = nvx_mem_calloc(alloc, 1, sizeof(struct dispatch_loop));
    if (dispatch_loop == NULL) {
        nvx_event_loop_clean_up_base(loop);
        nvx_mem_release(alloc, loop);
        return NULL;
    }
    dispatch_loop->allocator = alloc;
    loop->impl_record = dispatch_loop;
    dispatch_loop->base_loop = loop;
    dispatch_loop->synced_data.execution_state = NVX_DLES_SUSPENDED;
    nvx_ref_count_init(&dispatch_loop->ref_count, dispatch_loop, s_dispatch_event_loop_on_zero_ref_count);
    nvx_linked_list_init(&dispatch_loop->synced_data.cross_thread_tasks);
    nvx_linked_list_init(&dispatch_loop->synced_data.scheduled_iterations);

    /* Tells the clean-up path whether the unjoined count was raised, so that an early failure does
       not lower a count it never added to. */
    bool counted = false;
    if (nvx_condition_variable_init(&dispatch_loop->synced_data.signal) ||
        nvx_mutex_init(&dispatch_loop->synced_data.lock)) {
        goto clean_up;
    }

    /* The library's clean-up joins managed threads; it must also wait for this loop's final destroy. */
    nvx_thread_increment_unjoined_count();
    counted = true;

    /* The label only names the queue: without random bytes for it, the loop's address stands in. */
    struct nvx_uuid uuid;
    /* 36 characters of UUID text and the terminator. */
    char uuid_text[37] = {0};
    struct nvx_byte_buf uuid_buf = nvx_byte_buf_from_empty_array(uuid_text, sizeof(uuid_text));
    if (nvx_uuid_init(&uuid) == NVX_OP_SUCCESS) {
        nvx_uuid_to_str(&uuid, &uuid_buf);
    } else {
        uuid_buf.len = (size_t)snprintf(uuid_text, sizeof(uuid_text), "%p", (void *)loop);
    }
    /* sizeof counts the prefix's terminator, so the array holds 38 + 36 + 1 = 75 bytes. The
       initializer zeroes the rest, which keeps the label terminated even when the shorter address
       text is copied in. */
    char label[sizeof(NVX_LITERAL_APPLE_DISPATCH_QUEUE_ID_PREFIX) + 36] = NVX_LITERAL_APPLE_DISPATCH_QUEUE_ID_PREFIX;
    /* The copy starts at offset 38, over the prefix's terminator and directly after its dot. */
    memcpy(label + sizeof(NVX_LITERAL_APPLE_DISPATCH_QUEUE_ID_PREFIX) - 1, uuid_text, uuid_buf.len);

    /* A NULL attribute asks for a serial queue. The loop depends on that: two iterations running
       at once would use the scheduler without a lock. */
    dispatch_loop->dispatch_queue = dispatch_queue_create(label, NULL);
    if (dispatch_loop->dispatch_queue == NULL) {
        nvx_raise_error(NVX_ERROR_OOM);
        goto clean_up;
    }
    /* A new queue is active, so it is suspended here to agree with the NVX_DLES_SUSPENDED state
       set above. The first s_run provides the matching resume. */
    dispatch_suspend(dispatch_loop->dispatch_queue);
    NVX_LOGF_INFO(NVX_LS_IO_EVENT_LOOP, "id=%p: Apple dispatch queue created with id: %s", (void *)loop, label);

    dispatch_loop->synced_data.is_executing = false;
    if (nvx_task_scheduler_init(&dispatch_loop->scheduler, alloc)) {
        NVX_LOGF_ERROR(NVX_LS_IO_EVENT_LOOP, "id=%p: Initialization of task scheduler failed", (void *)loop);
        goto clean_up;
    }
    return loop;

clean_up:
    if (dispatch_loop->dispatch_queue != NULL) {
        /* A suspended queue must not be released. */
        dispatch_resume(dispatch_loop->dispatch_queue);
    }
    s_dispatch_event_loop_final_destroy(loop);
    if (counted) {
        nvx_thread_decrement_unjoined_count();
    }
    return NULL;
}

/* Declared early because it and s_try_schedule_new_iteration refer to each other. */
static void s_run_iteration(void *context);

/* With the lock held. timestamp 0 means now. */
static void s_try_schedule_new_iteration(struct dispatch_loop *dispatch_loop, uint64_t timestamp) {
    /* Nothing is lost by returning. When the loop is not running, s_run later asks for an
       iteration at once; when one is executing, it checks for remaining work at its end, under
       this same lock. */
    if (dispatch_loop->synced_data.execution_state != NVX_DLES_RUNNING || dispatch_loop->synced_data.is_executing) {
        return;
    }
    uint64_t now = 0;
    nvx_event_loop_current_clock_time(dispatch_loop->base_loop, &now);
    /* A time already past gives 0 rather than wrapping round to a huge unsigned delay. With now at
       2 s and a task at 5 s, the delay of 3 s is cut to 1 s, so iterations come at about 3 s, 4 s
       and 5 s, and the last one finds the task due. */
    uint64_t delay = timestamp >= now ? timestamp - now : 0;
    if (delay > MAX_ITERATION_DELAY_NS) {
        delay = MAX_ITERATION_DELAY_NS;
    }
    uint64_t run_at = now + delay;

    if (!nvx_linked_list_empty(&dispatch_loop->synced_data.scheduled_iterations)) {
        struct nvx_linked_list_node *entry_node = nvx_linked_list_front(&dispatch_loop->synced_data.scheduled_iterations);
        NVX_FATAL_ASSERT(entry_node != NULL);
        struct scheduled_iteration_entry *first =
            NVX_CONTAINER_OF(entry_node, struct scheduled_iteration_entry, scheduled_entry_node);
        /* The front is the earliest pending iteration, so if it comes no later than run_at it will
           serve this request too. If the front is due at 3.0 s and 2.4 s is wanted, a second entry
           goes in front; the one at 3.0 s stays queued and still runs. */
        if (first->timestamp <= run_at) {
            return;
        }
    }

    struct scheduled_iteration_entry *entry =
        nvx_mem_calloc(dispatch_loop->allocator, 1, sizeof(struct scheduled_iteration_entry));
    if (entry == NULL) {
        /* Without memory the loop's own entry runs an iteration at once instead: it runs what is due and
         * schedules the rest again. While that entry is queued, an iteration earlier than any asked for is
         * already on its way, so nothing is lost by returning. */
        entry = &dispatch_loop->reserve_entry;
        if (nvx_linked_list_node_is_in_list(&entry->scheduled_entry_node)) {
            return;
        }
        entry->reserved = true;
        timestamp = 0;
        delay = 0;
        run_at = now;
    }
    entry->allocator = dispatch_loop->allocator;
    entry->timestamp = run_at;
    entry->dispatch_loop = dispatch_loop;
    /* Taken before the submission, so that the record outlives the queued function.
       s_release_entry gives it back. */
    nvx_ref_count_acquire(&dispatch_loop->ref_count);
    nvx_linked_list_push_front(&dispatch_loop->synced_data.scheduled_iterations, &entry->scheduled_entry_node);

    /* Compares the requested time, not the capped one. The reserve entry has set timestamp to 0
       and so takes the immediate branch. */
    if (now < timestamp) {
        /* The loop's clock and dispatch time need not share a starting point, so a relative delay
           is passed. Should the iteration fire slightly early, it finds the task not yet due and
           schedules another. */
        dispatch_after_f(
            dispatch_time(DISPATCH_TIME_NOW, (int64_t)delay), dispatch_loop->dispatch_queue, entry, s_run_iteration);
        NVX_LOGF_TRACE(
            NVX_LS_IO_EVENT_LOOP,
            "id=%p: Scheduling future run iteration on event loop with next occurring in %llu ns.",
            (void *)dispatch_loop->base_loop,
            (unsigned long long)delay);
    } else {
        dispatch_async_f(dispatch_loop->dispatch_queue, entry, s_run_iteration);
        NVX_LOGF_TRACE(
            NVX_LS_IO_EVENT_LOOP, "id=%p: Scheduling run iteration on event loop.", (void *)dispatch_loop->base_loop);
    }
}

/* Expects a list already detached from synced_data and is called without the lock. It must run
   where the scheduler may be used: inside an iteration. */
static void s_move_to_scheduler(struct dispatch_loop *dispatch_loop, struct nvx_linked_list *tasks) {
    while (!nvx_linked_list_empty(tasks)) {
        /* The node has to leave the list first, since it is part of the task that the scheduler is
           about to take over. */
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(tasks);
        struct nvx_task *task = NVX_CONTAINER_OF(node, struct nvx_task, node);
        /* Zero is the mark s_schedule_task_now leaves for a task to run as soon as possible. */
        if (task->timestamp) {
            nvx_task_scheduler_schedule_future(&dispatch_loop->scheduler, task, task->timestamp);
        } else {
            nvx_task_scheduler_schedule_now(&dispatch_loop->scheduler, task);
        }
    }
}

/* Ends an iteration's hold on the loop. Call it last and without the lock: the release may be the
   final one, after which the thread in s_complete_destroy is free to delete the record. */
static void s_release_entry(struct scheduled_iteration_entry *entry) {
    /* Read before the entry is freed, because the reference still has to be released through it. */
    struct dispatch_loop *dispatch_loop = entry->dispatch_loop;
    /* The reserve entry may already be queued again by the end of the same iteration. Both fields
       read here keep their values in that case, and the new submission took its own reference. */
    if (!entry->reserved) {
        nvx_mem_release(entry->allocator, entry);
    }
    nvx_ref_count_release(&dispatch_loop->ref_count);
}

static void s_run_iteration(void *context) {
    struct scheduled_iteration_entry *entry = context;
    struct dispatch_loop *dispatch_loop = entry->dispatch_loop;
    struct nvx_event_loop *loop = dispatch_loop->base_loop;

    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    NVX_FATAL_ASSERT(nvx_linked_list_node_is_in_list(&entry->scheduled_entry_node));
    /* Must happen before the tasks run. An entry left in the list would look like a pending
       iteration and suppress the next one, and the reserve entry could not be used again. */
    nvx_linked_list_remove(&entry->scheduled_entry_node);
    /* Tasks still waiting are left alone; s_complete_destroy runs them as cancelled. */
    if (dispatch_loop->synced_data.execution_state == NVX_DLES_SHUTTING_DOWN) {
        nvx_mutex_unlock(&dispatch_loop->synced_data.lock);
        s_release_entry(entry);
        return;
    }
    dispatch_loop->synced_data.current_thread_id = nvx_thread_current_thread_id();
    dispatch_loop->synced_data.is_executing = true;
    struct nvx_linked_list local;
    nvx_linked_list_init(&local);
    /* Takes the whole list at once, so that tasks run without the lock. They may schedule further
       tasks themselves, which locks it again. */
    nvx_linked_list_swap_contents(&local, &dispatch_loop->synced_data.cross_thread_tasks);
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);

    s_move_to_scheduler(dispatch_loop, &local);

    nvx_event_loop_register_tick_start(loop);
    uint64_t now = 0;
    nvx_event_loop_current_clock_time(loop, &now);
    NVX_LOGF_TRACE(NVX_LS_IO_EVENT_LOOP, "id=%p: running scheduled tasks.", (void *)loop);
    /* Runs what is due at now. Tasks handed over meanwhile gather in cross_thread_tasks and wait
       for the next iteration. */
    nvx_task_scheduler_run_all(&dispatch_loop->scheduler, now);
    nvx_event_loop_register_tick_end(loop);

    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    /* Has to be cleared before the calls below, which would otherwise return without submitting
       anything. Doing both under one lock leaves no gap in which a task handed over by another
       thread could miss its wake-up. */
    dispatch_loop->synced_data.is_executing = false;
    uint64_t next_task_time = 0;
    if (!nvx_linked_list_empty(&dispatch_loop->synced_data.cross_thread_tasks)) {
        /* Uses 0 even if the waiting tasks are for later: the scheduler does not know them yet.
           The next iteration moves them in and then schedules by their actual time. */
        s_try_schedule_new_iteration(dispatch_loop, 0);
    } else if (nvx_task_scheduler_has_tasks(&dispatch_loop->scheduler, &next_task_time)) {
        s_try_schedule_new_iteration(dispatch_loop, next_task_time);
    }
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);

    s_release_entry(entry);
}

/* Callable from any thread, including from a task on the loop. It works in every state, but an
   iteration is submitted only when the loop is running and not executing. */
static void s_hand_over(struct nvx_event_loop *event_loop, struct nvx_task *task, uint64_t timestamp) {
    struct dispatch_loop *dispatch_loop = event_loop->impl_record;
    /* The time is stored and the task logged before the lock is taken: once the task is in the
       list and the lock is dropped, the loop may run it, so it must not be touched afterwards. */
    task->timestamp = timestamp;
    NVX_LOGF_TRACE(
        NVX_LS_IO_EVENT_LOOP,
        "id=%p: Scheduling %s task %p cross-thread for timestamp %llu",
        (void *)event_loop,
        task->type_tag,
        (void *)task,
        (unsigned long long)timestamp);
    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    nvx_linked_list_push_back(&dispatch_loop->synced_data.cross_thread_tasks, &task->node);
    s_try_schedule_new_iteration(dispatch_loop, timestamp);
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);
}

static void s_schedule_task_now(struct nvx_event_loop *event_loop, struct nvx_task *task) {
    s_hand_over(event_loop, task, 0);
}

static void s_schedule_task_future(struct nvx_event_loop *event_loop, struct nvx_task *task, uint64_t run_at_nanos) {
    s_hand_over(event_loop, task, run_at_nanos);
}

/* Must be called on the loop's thread, from within an iteration, because it uses the scheduler
   without a lock. */
static void s_cancel_task(struct nvx_event_loop *event_loop, struct nvx_task *task) {
    struct dispatch_loop *dispatch_loop = event_loop->impl_record;
    NVX_LOGF_TRACE(
        NVX_LS_IO_EVENT_LOOP, "id=%p: cancelling %s task %p", (void *)event_loop, task->type_tag, (void *)task);
    struct nvx_linked_list local;
    nvx_linked_list_init(&local);
    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    /* The task may not have reached the scheduler yet, so everything pending is moved there first.
       The other tasks moved along are picked up when the current iteration asks the scheduler for
       its next task time. */
    nvx_linked_list_swap_contents(&local, &dispatch_loop->synced_data.cross_thread_tasks);
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);
    s_move_to_scheduler(dispatch_loop, &local);
    nvx_task_scheduler_cancel_task(&dispatch_loop->scheduler, task);
}

/* Has no effect unless the loop is suspended, so a repeated call does not resume the queue twice. */
static int s_run(struct nvx_event_loop *event_loop) {
    struct dispatch_loop *dispatch_loop = event_loop->impl_record;
    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    if (dispatch_loop->synced_data.execution_state == NVX_DLES_SUSPENDED) {
        NVX_LOGF_INFO(NVX_LS_IO_EVENT_LOOP, "id=%p: Starting event-loop thread.", (void *)event_loop);
        dispatch_loop->synced_data.execution_state = NVX_DLES_RUNNING;
        dispatch_resume(dispatch_loop->dispatch_queue);
        /* Comes after the state change, since no iteration is submitted in any other state. It
           picks up tasks handed over while the loop was suspended; an iteration already overdue in
           the queue serves instead of a new one. */
        s_try_schedule_new_iteration(dispatch_loop, 0);
    }
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);
    return NVX_OP_SUCCESS;
}

/* Keeps further functions on the queue from starting; one already under way runs to its end.
   Iterations already submitted stay queued, with their references, until the queue is resumed. */
static int s_stop(struct nvx_event_loop *event_loop) {
    struct dispatch_loop *dispatch_loop = event_loop->impl_record;
    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    if (dispatch_loop->synced_data.execution_state == NVX_DLES_RUNNING) {
        dispatch_loop->synced_data.execution_state = NVX_DLES_SUSPENDED;
        NVX_LOGF_INFO(
            NVX_LS_IO_EVENT_LOOP, "id=%p: Suspending event loop's dispatch queue thread.", (void *)event_loop);
        dispatch_suspend(dispatch_loop->dispatch_queue);
    }
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);
    return NVX_OP_SUCCESS;
}

/* Returns at once without waiting for an iteration that is still running. */
static int s_wait_for_stop_completion(struct nvx_event_loop *event_loop) {
    (void)event_loop;
    return NVX_OP_SUCCESS;
}

/* First half of the destruction, which does not block. From here on, iterations that start return
   without running tasks, and one already executing finishes without submitting another. */
static void s_start_destroy(struct nvx_event_loop *event_loop) {
    struct dispatch_loop *dispatch_loop = event_loop->impl_record;
    NVX_LOGF_TRACE(NVX_LS_IO_EVENT_LOOP, "id=%p: Starting to destroy Dispatch Queue Event Loop", (void *)event_loop);
    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    enum nvx_dispatch_loop_execution_state execution_state = dispatch_loop->synced_data.execution_state;
    NVX_FATAL_ASSERT(execution_state == NVX_DLES_RUNNING || execution_state == NVX_DLES_SUSPENDED);
    if (execution_state == NVX_DLES_SUSPENDED) {
        /* Every submitted iteration must get to run and release its reference. */
        dispatch_resume(dispatch_loop->dispatch_queue);
    }
    /* Set under the same lock as the resume above, so an iteration released by that resume waits
       for the lock and then sees this state. */
    dispatch_loop->synced_data.execution_state = NVX_DLES_SHUTTING_DOWN;
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);
}

/* Evaluated by the waiting thread with the lock held. */
static bool s_wait_for_terminated_state(void *context) {
    struct dispatch_loop *dispatch_loop = context;
    return dispatch_loop->synced_data.execution_state == NVX_DLES_TERMINATED;
}

/* Second half of the destruction; s_start_destroy must have been called. It blocks until every
   submitted iteration has given back its reference, which for a delayed one can take about a
   second, the longest delay used. */
static void s_complete_destroy(struct nvx_event_loop *event_loop) {
    /* On the loop's own thread the wait below would never end, as the running iteration holds a
       reference that it releases only after its tasks return. */
    NVX_FATAL_ASSERT(!nvx_event_loop_thread_is_callers_thread(event_loop));
    struct dispatch_loop *dispatch_loop = event_loop->impl_record;
    NVX_LOGF_TRACE(
        NVX_LS_IO_EVENT_LOOP, "id=%p: Completing destruction of Dispatch Queue Event Loop", (void *)event_loop);

    /* Drops the creator's reference. If no iteration is outstanding, this call itself sets the
       terminated state, which is why the lock is taken only afterwards. */
    nvx_ref_count_release(&dispatch_loop->ref_count);

    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    nvx_condition_variable_wait_pred(
        &dispatch_loop->synced_data.signal, &dispatch_loop->synced_data.lock, s_wait_for_terminated_state, dispatch_loop);
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);

    NVX_LOGF_TRACE(NVX_LS_IO_EVENT_LOOP, "id=%p: Releasing Dispatch Queue.", (void *)event_loop);
    /* Clean-up code in the cancelled tasks sees itself on the loop's thread. */
    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    dispatch_loop->synced_data.current_thread_id = nvx_thread_current_thread_id();
    dispatch_loop->synced_data.is_executing = true;
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);

    NVX_LOGF_TRACE(NVX_LS_IO_EVENT_LOOP, "id=%p: Cancelling scheduled tasks.", (void *)event_loop);
    /* Must follow the wait: with no iteration left, this thread is the only one using the
       scheduler. */
    nvx_task_scheduler_clean_up(&dispatch_loop->scheduler);

    /* Repeated until a pass finds the list empty, because a cancelled task may hand over another
       one. With the loop terminated no iteration would ever collect it, and its owner would never
       hear of the cancellation. */
    for (;;) {
        struct nvx_linked_list local;
        nvx_linked_list_init(&local);
        nvx_mutex_lock(&dispatch_loop->synced_data.lock);
        nvx_linked_list_swap_contents(&local, &dispatch_loop->synced_data.cross_thread_tasks);
        nvx_mutex_unlock(&dispatch_loop->synced_data.lock);
        if (nvx_linked_list_empty(&local)) {
            break;
        }
        while (!nvx_linked_list_empty(&local)) {
            struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&local);
            struct nvx_task *task = NVX_CONTAINER_OF(node, struct nvx_task, node);
            /* Called without the lock, which the task needs if it schedules something. */
            nvx_task_run(task, NVX_TASK_STATUS_CANCELED);
        }
    }

    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    dispatch_loop->synced_data.is_executing = false;
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);

    s_dispatch_event_loop_final_destroy(event_loop);
    /* Comes last, so that a library clean-up waiting on the count cannot go on before the loop's
       memory is released. */
    nvx_thread_decrement_unjoined_count();
}

static int s_connect_to_io_completion_port(struct nvx_event_loop *event_loop, struct nvx_io_handle *handle) {
    struct dispatch_loop *dispatch_loop = event_loop->impl_record;
    NVX_LOGF_TRACE(
        NVX_LS_IO_EVENT_LOOP, "id=%p: subscribing to events on handle %p", (void *)event_loop, handle->data.handle);
    /* What the handle submits to this queue runs between iterations, not alongside them, and
       outside is_executing, so s_is_on_callers_thread returns false there. Suspending the loop
       holds this work back as well. */
    handle->set_queue(handle, dispatch_loop->dispatch_queue);
    return NVX_OP_SUCCESS;
}

static int s_subscribe_to_io_events(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle,
    int events,
    nvx_event_loop_on_event_fn *on_event,
    void *user_data) {
    (void)handle;
    (void)events;
    (void)on_event;
    (void)user_data;
    NVX_LOGF_ERROR(
        NVX_LS_IO_EVENT_LOOP,
        "id=%p: subscribe_to_io_events() is not supported using Dispatch Queue Event Loops",
        (void *)event_loop);
    return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
}

static int s_unsubscribe_from_io_events(struct nvx_event_loop *event_loop, struct nvx_io_handle *handle) {
    (void)handle;
    NVX_LOGF_ERROR(
        NVX_LS_IO_EVENT_LOOP,
        "id=%p: unsubscribe_from_io_events() is not supported using Dispatch Queue Event Loops",
        (void *)event_loop);
    return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
}

/* Nothing to free, as s_subscribe_to_io_events fails without creating any subscription data. */
static void s_free_io_event_resources(void *user_data) {
    (void)user_data;
}

/* Comparing thread ids is not enough: the thread that ran the last iteration may since have been
   given unrelated work, so an iteration must also be executing now. */
static bool s_is_on_callers_thread(struct nvx_event_loop *event_loop) {
    struct dispatch_loop *dispatch_loop = event_loop->impl_record;
    nvx_mutex_lock(&dispatch_loop->synced_data.lock);
    bool result = dispatch_loop->synced_data.is_executing &&
                  nvx_thread_thread_id_equal(
                      dispatch_loop->synced_data.current_thread_id, nvx_thread_current_thread_id());
    nvx_mutex_unlock(&dispatch_loop->synced_data.lock);
    return result;
}
