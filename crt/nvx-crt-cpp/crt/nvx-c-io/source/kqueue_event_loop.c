/*
 * Runs an event loop on one dedicated thread that waits on a kqueue for descriptor events and also
 * executes scheduled tasks. Work from other threads enters a mutex-protected queue and a pipe
 * write wakes the loop, which moves the queue into its own task scheduler; work from the loop's
 * thread goes straight to that scheduler. Each tick gathers events, calls the handlers, takes in
 * queued tasks, runs those due and computes the next wait. A loop is created, run, stopped and
 * joined, and may then be run again or destroyed, which cancels whatever tasks remain.
 */
#include <nvx/io/event_loop.h>
#include <nvx/io/pipe.h>

#include <nvx/cal/cal.h>
#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/mutex.h>

#include <platform/kqueue.h>

#include <errno.h>
#include <unistd.h>

/* Longest wait, in seconds, when the scheduler holds no task or the clock fails. Other threads
   need not wait this long, since the pipe interrupts the wait. */
static const int DEFAULT_TIMEOUT_SEC = 100;
/* Sizes both per-tick arrays in the loop thread and is also the limit handed to kevent(), so the
   three must stay equal. Further ready events are left for a later tick. */
static const int MAX_EVENTS = 100;
/* Only the arrival of these bytes matters: the loop reads and discards them without comparing the
   value. */
static const uint32_t WAKEUP_VALUE = 0xC0FFEE;

/* Two copies of this state exist. The cross-thread copy records what callers asked for, and the
   thread-side copy is what the main loop tests. A stop takes effect when the loop copies STOPPING
   from the first to the second. */
enum kqueue_loop_state {
    KQUEUE_LOOP_READY_TO_RUN = 0,
    KQUEUE_LOOP_RUNNING = 1,
    KQUEUE_LOOP_STOPPING = 2,
};

/* State of one loop, split by who may touch it: cross_thread is shared under its lock, while
   thread_side belongs to the loop's thread, or to the thread that has joined it. */
struct kqueue_loop_impl {
    struct nvx_thread loop_thread;
    /* Stands in for loop_thread_id during destruction, so that tasks being cancelled see the
       destroying thread as the loop's own. */
    nvx_thread_id_t destroyer_thread_id;
    nvx_thread_id_t loop_thread_id; /* written by the loop thread itself before it publishes running_thread */
    /* Points at loop_thread_id or destroyer_thread_id, or is NULL when no thread owns the loop.
       Publishing a pointer after the id is written keeps readers from seeing a half-written id. */
    nvx_thread_id_t *running_thread; /* atomic */
    int kq_fd;
    int wakeup_pipe[2]; /* read end, write end */
    struct {
        struct nvx_mutex lock;
        /* True from the moment a waker decides to write to the pipe until the loop takes the
           queue. While it is true, further submitters skip the write, because the pending wakeup
           will cover their tasks too. */
        bool signaled;
        struct nvx_linked_list queue;
        enum kqueue_loop_state state;
    } cross_thread;
    struct {
        struct nvx_task_scheduler scheduler;
        /* Raised when a subscribe task runs, even cancelled, and lowered when the record is freed. */
        int handle_count;
        enum kqueue_loop_state state;
        /* Set by the destroyer once the scheduler is gone: later tasks go through the queue. */
        bool scheduler_cleaned_up;
    } thread_side;
    struct nvx_thread_options thread_options;
    /* The loop's thread is counted with the managed threads from its launch until it is joined, once. */
    bool thread_counted;
};

/* One subscription of one handle. It is allocated on subscribe, reachable through the handle's
   loop_record and the kevent's udata, and freed by a task scheduled on unsubscribe. Both tasks are
   embedded, so scheduling them needs no further allocation that could fail. */
struct kqueue_handle_data {
    struct nvx_io_handle *handle;
    struct nvx_event_loop *event_loop;
    nvx_event_loop_on_event_fn *on_event;
    void *user_data;
    int subscribed_events;
    /* Event mask gathered during the current tick. Zero means the record is not yet in the tick's
       dispatch list, so it must be back at zero before the next tick starts. */
    int pending_events;
    int state; /* 0 new, 1 subscribed, 2 unsubscribed */
    struct nvx_task subscribe_task;
    struct nvx_task cleanup_task;
};

enum { HANDLE_STATE_NEW = 0, HANDLE_STATE_SUBSCRIBED = 1, HANDLE_STATE_UNSUBSCRIBED = 2 };

static void s_start_destroy(struct nvx_event_loop *event_loop);
static void s_complete_destroy(struct nvx_event_loop *event_loop);
static int s_run(struct nvx_event_loop *event_loop);
static int s_stop(struct nvx_event_loop *event_loop);
static int s_wait_for_stop_completion(struct nvx_event_loop *event_loop);
static void s_schedule_task_now(struct nvx_event_loop *event_loop, struct nvx_task *task);
static void s_schedule_task_now_serialized(struct nvx_event_loop *event_loop, struct nvx_task *task);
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
static bool s_is_event_thread(struct nvx_event_loop *event_loop);

static struct nvx_event_loop_vtable s_kqueue_vtable = {
    .start_destroy = s_start_destroy,
    .complete_destroy = s_complete_destroy,
    .run = s_run,
    .stop = s_stop,
    .wait_for_stop_completion = s_wait_for_stop_completion,
    .schedule_task_now = s_schedule_task_now,
    .schedule_task_now_serialized = s_schedule_task_now_serialized,
    .schedule_task_future = s_schedule_task_future,
    .cancel_task = s_cancel_task,
    .connect_to_io_completion_port = s_connect_to_io_completion_port,
    .subscribe_to_io_events = s_subscribe_to_io_events,
    .unsubscribe_from_io_events = s_unsubscribe_from_io_events,
    .free_io_event_resources = s_free_io_event_resources,
    .is_on_callers_thread = s_is_event_thread,
};

static void s_set_change(struct kevent *change, int fd, int16_t filter, uint16_t flags, void *udata) {
    change->ident = (uintptr_t)fd;
    change->filter = filter;
    change->flags = flags;
    /* Cleared because a receipt reports its error code in this same field, where 0 means success. */
    change->data = 0;
    change->udata = udata;
}

/* A queue or registration refused for want of memory is the caller's NVX_ERROR_OOM, which it can retry. */
static int s_raise_errno(int err) {
    /* Callers save errno before they log and pass it here, since logging may overwrite it. */
    return nvx_raise_error(err == ENOMEM ? NVX_ERROR_OOM : NVX_ERROR_SYS_CALL_FAILURE);
}

/* Builds a loop that is ready but not running; s_run starts its thread. On failure it returns
   NULL, and the labels at the end undo the completed steps in reverse order, so a new step needs a
   matching label in the right place. */
struct nvx_event_loop *nvx_event_loop_new_with_kqueue(
    struct nvx_allocator *alloc,
    const struct nvx_event_loop_options *options) {
    NVX_FATAL_PRECONDITION(options != NULL && options->clock != NULL);

    struct nvx_event_loop *event_loop = nvx_mem_acquire(alloc, sizeof(struct nvx_event_loop));
    if (!event_loop) {
        return NULL;
    }
    NVX_LOGF_INFO(NVX_LS_IO_EVENT_LOOP, "id=%p: Initializing edge-triggered kqueue", (void *)event_loop);
    if (nvx_event_loop_init_base(event_loop, alloc, options->clock)) {
        goto clean_up_loop;
    }

    struct kqueue_loop_impl *impl = nvx_mem_calloc(alloc, 1, sizeof(struct kqueue_loop_impl));
    if (!impl) {
        goto clean_up_impl;
    }
    /* The options are copied by value because the join strategy is overwritten next, which must
       not alter the caller's struct or the shared defaults. */
    impl->thread_options = options->thread_options ? *options->thread_options : *nvx_default_thread_options();
    /* This loop joins its own thread and counts it itself, whatever join strategy the options name. */
    impl->thread_options.join_strategy = NVX_TJS_MANUAL;
    __atomic_store_n(&impl->running_thread, NULL, __ATOMIC_SEQ_CST);
    if (nvx_thread_init(&impl->loop_thread, alloc)) {
        goto clean_up_impl;
    }

    impl->kq_fd = kqueue();
    if (impl->kq_fd == -1) {
        int err = errno;
        NVX_LOGF_ERROR(NVX_LS_IO_EVENT_LOOP, "id=%p: Failed to open kqueue handle.", (void *)event_loop);
        s_raise_errno(err);
        goto clean_up_thread;
    }

    if (nvx_open_nonblocking_posix_pipe(impl->wakeup_pipe)) {
        NVX_LOGF_FATAL(NVX_LS_IO_EVENT_LOOP, "id=%p: failed to open pipe handle.", (void *)event_loop);
        goto clean_up_kqueue;
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_EVENT_LOOP,
        "id=%p: pipe descriptors read %d, write %d.",
        (void *)event_loop,
        impl->wakeup_pipe[0],
        impl->wakeup_pipe[1]);

    struct kevent thread_signal_kevent;
    /* udata is NULL here, so the main loop has to recognise the pipe by its descriptor before it
       treats udata as a handle record. EV_CLEAR makes the event edge-triggered: it is reported
       again only after new bytes arrive. */
    s_set_change(&thread_signal_kevent, impl->wakeup_pipe[0], EVFILT_READ, EV_ADD | EV_CLEAR, NULL);
    if (kevent(impl->kq_fd, &thread_signal_kevent, 1, NULL, 0, NULL) == -1) {
        int err = errno;
        NVX_LOGF_ERROR(NVX_LS_IO_EVENT_LOOP, "id=%p: failed to create cross-thread signal kevent.", (void *)event_loop);
        s_raise_errno(err);
        goto clean_up_pipe;
    }

    if (nvx_mutex_init(&impl->cross_thread.lock)) {
        goto clean_up_signal_kevent;
    }
    impl->cross_thread.signaled = false;
    nvx_linked_list_init(&impl->cross_thread.queue);
    impl->cross_thread.state = KQUEUE_LOOP_READY_TO_RUN;
    if (nvx_task_scheduler_init(&impl->thread_side.scheduler, alloc)) {
        goto clean_up_mutex;
    }
    impl->thread_side.state = KQUEUE_LOOP_READY_TO_RUN;

    event_loop->impl_record = impl;
    event_loop->vtable = &s_kqueue_vtable;
    event_loop->owner_group = options->group;
    return event_loop;

clean_up_mutex:
    nvx_mutex_clean_up(&impl->cross_thread.lock);
clean_up_signal_kevent:
    /* The ident and filter are still those of the registration, so changing the flags is enough to
       name the same event for removal. */
    thread_signal_kevent.flags = EV_DELETE;
    kevent(impl->kq_fd, &thread_signal_kevent, 1, NULL, 0, NULL);
clean_up_pipe:
    close(impl->wakeup_pipe[0]);
    close(impl->wakeup_pipe[1]);
clean_up_kqueue:
    close(impl->kq_fd);
clean_up_thread:
    nvx_thread_clean_up(&impl->loop_thread);
clean_up_impl:
    nvx_mem_release(alloc, impl);
    nvx_event_loop_clean_up_base(event_loop);
clean_up_loop:
    nvx_mem_release(alloc, event_loop);
    return NULL;
}

/* Nothing is begun here; stopping, joining and freeing all take place in s_complete_destroy. */
static void s_start_destroy(struct nvx_event_loop *event_loop) {
    (void)event_loop;
}

/* Wakes the loop out of kevent(). Callers invoke it after releasing the lock and only when they
   themselves turned signaled from false to true, which limits the pipe to one write for each time
   the loop clears the flag. */
static void s_signal_loop(struct nvx_event_loop *event_loop, struct kqueue_loop_impl *impl) {
    NVX_LOGF_TRACE(
        NVX_LS_IO_EVENT_LOOP,
        "id=%p: signaling event-loop that cross-thread tasks need to be scheduled.",
        (void *)event_loop);
    uint32_t value = WAKEUP_VALUE;
    ssize_t written = write(impl->wakeup_pipe[1], &value, sizeof(value));
    (void)written;
}

/* Joins the loop's thread and lowers the count its launch raised: exactly once, even when the join fails. */
static int s_join_loop_thread(struct kqueue_loop_impl *impl) {
    int err = nvx_thread_join(&impl->loop_thread);
    if (impl->thread_counted) {
        impl->thread_counted = false;
        nvx_thread_decrement_unjoined_count();
    }
    return err;
}

/* Stops and joins the thread, cancels the remaining tasks and frees everything, including
   event_loop itself. It blocks until the loop's current tick has ended, and it has to run on a
   thread other than the loop's, because a thread cannot join itself. */
static void s_complete_destroy(struct nvx_event_loop *event_loop) {
    NVX_LOGF_INFO(NVX_LS_IO_EVENT_LOOP, "id=%p: destroying event_loop", (void *)event_loop);
    struct kqueue_loop_impl *impl = event_loop->impl_record;

    s_stop(event_loop);
    /* Skipped when the thread was never launched or was already joined by
       s_wait_for_stop_completion. */
    if (nvx_thread_get_detach_state(&impl->loop_thread) == NVX_THREAD_JOINABLE) {
        int err = s_join_loop_thread(impl);
        if (err) {
            NVX_LOGF_WARN(
                NVX_LS_IO_EVENT_LOOP,
                "id=%p: failed to destroy event-thread, resources have been leaked",
                (void *)event_loop);
            /* Without a successful join the thread may still be using the loop, so nothing is
               freed. */
            return;
        }
        impl->cross_thread.state = KQUEUE_LOOP_READY_TO_RUN;
        impl->thread_side.state = KQUEUE_LOOP_READY_TO_RUN;
    }

    /* The destroying thread counts as the loop's thread while pending tasks are cancelled. */
    impl->destroyer_thread_id = nvx_thread_current_thread_id();
    /* From here s_schedule_task_common and s_is_event_thread treat the caller as the loop's
       thread, so follow-ups from cancelled tasks take the in-thread path. */
    __atomic_store_n(&impl->running_thread, &impl->destroyer_thread_id, __ATOMIC_SEQ_CST);

    /*
     * A cancelled task may schedule a follow-up on this loop. While the scheduler is cleaned up the
     * follow-up lands in it and is cancelled in turn; once it is gone, every later task (follow-ups
     * of the queued tasks included) goes to the cross-thread queue, which is drained until empty.
     */
    nvx_task_scheduler_clean_up(&impl->thread_side.scheduler);
    impl->thread_side.scheduler_cleaned_up = true;
    for (;;) {
        nvx_mutex_lock(&impl->cross_thread.lock);
        struct nvx_linked_list_node *node = nvx_linked_list_empty(&impl->cross_thread.queue)
                                                ? NULL
                                                : nvx_linked_list_pop_front(&impl->cross_thread.queue);
        /* The lock is dropped before the task runs, because the task may schedule another one and
           take the same lock. */
        nvx_mutex_unlock(&impl->cross_thread.lock);
        if (node == NULL) {
            break;
        }
        struct nvx_task *task = NVX_CONTAINER_OF(node, struct nvx_task, node);
        nvx_task_run(task, NVX_TASK_STATUS_CANCELED);
    }

    /* The pipe, the kqueue and impl are released only after the drain, since a cancelled task can
       still use them: a pending clean-up task, for instance, lowers handle_count in impl. */
    nvx_mutex_clean_up(&impl->cross_thread.lock);
    struct kevent thread_signal_kevent;
    s_set_change(&thread_signal_kevent, impl->wakeup_pipe[0], EVFILT_READ, EV_DELETE, NULL);
    kevent(impl->kq_fd, &thread_signal_kevent, 1, NULL, 0, NULL);
    close(impl->wakeup_pipe[0]);
    close(impl->wakeup_pipe[1]);
    close(impl->kq_fd);
    nvx_thread_clean_up(&impl->loop_thread);
    __atomic_store_n(&impl->running_thread, NULL, __ATOMIC_SEQ_CST);
    nvx_mem_release(event_loop->alloc, impl);
    nvx_event_loop_clean_up_base(event_loop);
    nvx_mem_release(event_loop->alloc, event_loop);
}

static void nvx_event_loop_thread(void *user_data);

/* Launches the thread and returns without waiting for it to enter its loop. It may be called again
   after a stop, but only once the earlier thread has been joined. */
static int s_run(struct nvx_event_loop *event_loop) {
    struct kqueue_loop_impl *impl = event_loop->impl_record;
    if (impl->thread_counted) {
        /* Still running, or stopped but not yet joined: a second thread would never be joined. */
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    NVX_LOGF_INFO(NVX_LS_IO_EVENT_LOOP, "id=%p: starting event-loop thread.", (void *)event_loop);
    nvx_mutex_lock(&impl->cross_thread.lock);
    /* Set before the launch so that a stop issued straight afterwards is not lost. s_stop then
       finds RUNNING, changes it to STOPPING and writes to the pipe, and the new thread finds that
       wakeup at its first wait. */
    impl->cross_thread.state = KQUEUE_LOOP_RUNNING;
    nvx_mutex_unlock(&impl->cross_thread.lock);
    /* Counted before the thread exists, so that a join-all never sees it running uncounted. */
    nvx_thread_increment_unjoined_count();
    impl->thread_counted = true;
    if (nvx_thread_launch(&impl->loop_thread, nvx_event_loop_thread, event_loop, &impl->thread_options)) {
        impl->thread_counted = false;
        nvx_thread_decrement_unjoined_count();
        NVX_LOGF_FATAL(NVX_LS_IO_EVENT_LOOP, "id=%p: thread creation failed.", (void *)event_loop);
        nvx_mutex_lock(&impl->cross_thread.lock);
        /* With the state put back, a later s_stop has no effect, and s_run may be tried again. */
        impl->cross_thread.state = KQUEUE_LOOP_READY_TO_RUN;
        nvx_mutex_unlock(&impl->cross_thread.lock);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Requests a stop and returns at once. Only the first call on a running loop changes anything; on
   a loop that is idle or already stopping it just returns success. */
static int s_stop(struct nvx_event_loop *event_loop) {
    struct kqueue_loop_impl *impl = event_loop->impl_record;
    bool signal = false;
    nvx_mutex_lock(&impl->cross_thread.lock);
    if (impl->cross_thread.state == KQUEUE_LOOP_RUNNING) {
        impl->cross_thread.state = KQUEUE_LOOP_STOPPING;
        /* If a wakeup is already on its way, the loop will see STOPPING when it handles that one,
           so a second write is unnecessary. */
        signal = !impl->cross_thread.signaled;
        impl->cross_thread.signaled = true;
    }
    nvx_mutex_unlock(&impl->cross_thread.lock);
    if (signal) {
        s_signal_loop(event_loop, impl);
    }
    return NVX_OP_SUCCESS;
}

/* Blocks until the loop's thread has ended, so s_stop should come first. Success makes the loop
   ready for another s_run; if there is no thread to join, it returns success immediately. */
static int s_wait_for_stop_completion(struct nvx_event_loop *event_loop) {
    struct kqueue_loop_impl *impl = event_loop->impl_record;
    if (nvx_thread_get_detach_state(&impl->loop_thread) != NVX_THREAD_JOINABLE) {
        return NVX_OP_SUCCESS;
    }
    if (s_join_loop_thread(impl)) {
        return NVX_OP_ERR;
    }
    nvx_mutex_lock(&impl->cross_thread.lock);
    impl->cross_thread.state = KQUEUE_LOOP_READY_TO_RUN;
    nvx_mutex_unlock(&impl->cross_thread.lock);
    /* Can be written without the lock because the loop's thread, the other user of this copy, has
       been joined. */
    impl->thread_side.state = KQUEUE_LOOP_READY_TO_RUN;
    return NVX_OP_SUCCESS;
}

/* Hands a task to the loop through the shared queue. The task is linked in through its own node,
   so it must stay alive, and must not be scheduled again, until it has run or been cancelled. */
static void s_schedule_task_cross_thread(struct nvx_event_loop *event_loop, struct nvx_task *task, uint64_t run_at) {
    struct kqueue_loop_impl *impl = event_loop->impl_record;
    NVX_LOGF_TRACE(
        NVX_LS_IO_EVENT_LOOP,
        "id=%p: scheduling task %p cross-thread for timestamp %llu",
        (void *)event_loop,
        (void *)task,
        (unsigned long long)run_at);
    /* Carries the run time through the queue: s_process_tasks_cross_thread reads it back, with 0
       meaning as soon as possible. */
    task->timestamp = run_at;
    nvx_mutex_lock(&impl->cross_thread.lock);
    nvx_linked_list_push_back(&impl->cross_thread.queue, &task->node);
    /* Reading and setting the flag in the same locked section as the append merges wakeups. If
       three tasks are queued before the loop reacts, the first submitter writes to the pipe and
       the other two find the flag set. */
    bool signal = !impl->cross_thread.signaled;
    impl->cross_thread.signaled = true;
    nvx_mutex_unlock(&impl->cross_thread.lock);
    if (signal) {
        s_signal_loop(event_loop, impl);
    }
}

/* Chooses between the scheduler, which has no lock, and the locked queue, depending on the calling
   thread. A run_at of 0 means as soon as possible. */
static void s_schedule_task_common(struct nvx_event_loop *event_loop, struct nvx_task *task, uint64_t run_at) {
    struct kqueue_loop_impl *impl = event_loop->impl_record;
    nvx_thread_id_t *running = __atomic_load_n(&impl->running_thread, __ATOMIC_SEQ_CST);
    /* The order of the tests matters: scheduler_cleaned_up is a plain bool, and it is read only
       after the caller is known to be the thread that owns the loop. */
    if (running != NULL && nvx_thread_thread_id_equal(*running, nvx_thread_current_thread_id()) &&
        !impl->thread_side.scheduler_cleaned_up) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_EVENT_LOOP,
            "id=%p: scheduling task %p in-thread for timestamp %llu",
            (void *)event_loop,
            (void *)task,
            (unsigned long long)run_at);
        if (run_at) {
            nvx_task_scheduler_schedule_future(&impl->thread_side.scheduler, task, run_at);
        } else {
            nvx_task_scheduler_schedule_now(&impl->thread_side.scheduler, task);
        }
        return;
    }
    s_schedule_task_cross_thread(event_loop, task, run_at);
}

static void s_schedule_task_now(struct nvx_event_loop *event_loop, struct nvx_task *task) {
    s_schedule_task_common(event_loop, task, 0);
}

static void s_schedule_task_now_serialized(struct nvx_event_loop *event_loop, struct nvx_task *task) {
    /* Always through the queue, so that these tasks keep their order whoever submits them. */
    s_schedule_task_cross_thread(event_loop, task, 0);
}

static void s_schedule_task_future(struct nvx_event_loop *event_loop, struct nvx_task *task, uint64_t run_at_nanos) {
    s_schedule_task_common(event_loop, task, run_at_nanos);
}

/* Runs the task with the cancelled status, directly or through the scheduler. It uses thread-side
   state without a lock, so it belongs on the loop's thread. */
static void s_cancel_task(struct nvx_event_loop *event_loop, struct nvx_task *task) {
    struct kqueue_loop_impl *impl = event_loop->impl_record;
    NVX_LOGF_TRACE(
        NVX_LS_IO_EVENT_LOOP, "id=%p: cancelling %s task %p", (void *)event_loop, task->type_tag, (void *)task);
    /*
     * A task handed over by another thread may still sit in the cross-thread queue, which other
     * threads append to: it is unlinked under the queue's lock before it runs cancelled.
     */
    nvx_mutex_lock(&impl->cross_thread.lock);
    /* A linked node has a non-NULL next. The test has to be made under the lock, as the loop's
       queue may be changing at that moment. */
    bool linked = task->node.next != NULL;
    if (linked) {
        nvx_linked_list_remove(&task->node);
    }
    nvx_mutex_unlock(&impl->cross_thread.lock);
    if (linked || impl->thread_side.scheduler_cleaned_up) {
        /* Called outside the lock, because the task's function may schedule more work and so need
           the lock itself. Once the scheduler is gone, an unlinked task is run here as well. */
        nvx_task_run(task, NVX_TASK_STATUS_CANCELED);
        return;
    }
    nvx_task_scheduler_cancel_task(&impl->thread_side.scheduler, task);
}

/* Completion ports have no kqueue counterpart, so this raises an error whatever the arguments. */
static int s_connect_to_io_completion_port(struct nvx_event_loop *event_loop, struct nvx_io_handle *handle) {
    (void)handle;
    NVX_LOGF_ERROR(
        NVX_LS_IO_EVENT_LOOP,
        "id=%p: connect_to_io_completion_port() is not supported using KQueue Event Loops",
        (void *)event_loop);
    return nvx_raise_error(NVX_ERROR_PLATFORM_NOT_SUPPORTED);
}

/* Second half of subscribing: registers the descriptor with the kqueue on the loop's thread. A
   failure can no longer be returned to the subscriber at this point, so it is reported through
   on_event. */
static void s_subscribe_task(struct nvx_task *task, void *user_data, enum nvx_task_status status) {
    (void)task;
    struct kqueue_handle_data *handle_data = user_data;
    struct nvx_event_loop *event_loop = handle_data->event_loop;
    struct kqueue_loop_impl *impl = event_loop->impl_record;

    /* Counted before the early return, because s_free_io_event_resources lowers the count even for
       a subscription that was never registered. */
    impl->thread_side.handle_count += 1;
    /* The owner may unsubscribe before this task gets to run. Registering anyway would leave the
       kqueue holding a udata pointer to a record that is about to be freed. */
    if (status == NVX_TASK_STATUS_CANCELED || handle_data->state == HANDLE_STATE_UNSUBSCRIBED) {
        return;
    }
    int fd = handle_data->handle->data.fd;
    NVX_LOGF_TRACE(NVX_LS_IO_EVENT_LOOP, "id=%p: subscribing to events on fd %d", (void *)event_loop, fd);

    struct kevent changelist[2];
    int changelist_size = 0;
    if (handle_data->subscribed_events & NVX_IO_EVENT_TYPE_READABLE) {
        /* EV_RECEIPT makes kevent() answer each change with its result instead of returning
           pending events, so the call does not wait despite its NULL timeout. EV_CLEAR gives
           edge-triggered delivery: a handler should read or write until the descriptor would
           block. */
        s_set_change(&changelist[changelist_size++], fd, EVFILT_READ, EV_ADD | EV_RECEIPT | EV_CLEAR, handle_data);
    }
    if (handle_data->subscribed_events & NVX_IO_EVENT_TYPE_WRITABLE) {
        s_set_change(&changelist[changelist_size++], fd, EVFILT_WRITE, EV_ADD | EV_RECEIPT | EV_CLEAR, handle_data);
    }

    /* Each change comes back as a receipt in the same array. */
    int num_events = kevent(impl->kq_fd, changelist, changelist_size, changelist, changelist_size, NULL);
    bool ok = num_events == changelist_size;
    /* A full set of receipts is not yet success, since each one carries its own error in data. */
    for (int i = 0; ok && i < num_events; ++i) {
        ok = changelist[i].data == 0;
    }
    if (ok) {
        handle_data->state = HANDLE_STATE_SUBSCRIBED;
        return;
    }

    NVX_LOGF_ERROR(NVX_LS_IO_EVENT_LOOP, "id=%p: failed to subscribe to events on fd %d", (void *)event_loop, fd);
    /* Removes whatever part was accepted. If the read filter came back with data 0 and the write
       filter with ENOMEM, only the read filter is deleted. If kevent() itself returned -1, the
       loop body does not run. */
    for (int i = 0; i < num_events; ++i) {
        if (changelist[i].data == 0) {
            changelist[i].flags = EV_DELETE;
            kevent(impl->kq_fd, &changelist[i], 1, NULL, 0, NULL);
        }
    }
    /* The state is still NEW and the record is still attached to the handle, so the owner has to
       unsubscribe to have it freed. That unsubscribe then skips the kqueue removal. */
    handle_data->on_event(event_loop, handle_data->handle, NVX_IO_EVENT_TYPE_ERROR, handle_data->user_data);
}

/* Attaches a record to the handle and schedules the registration. Success means only that the
   request was accepted; a registration error arrives later as NVX_IO_EVENT_TYPE_ERROR in on_event.
   Running out of memory is the one failure returned here. */
static int s_subscribe_to_io_events(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle,
    int events,
    nvx_event_loop_on_event_fn *on_event,
    void *user_data) {
    NVX_FATAL_PRECONDITION(on_event != NULL);
    NVX_FATAL_PRECONDITION(events & (NVX_IO_EVENT_TYPE_READABLE | NVX_IO_EVENT_TYPE_WRITABLE));
    /* A handle carries one subscription at a time. To change the events, unsubscribe first, which
       resets loop_record to NULL. */
    NVX_FATAL_PRECONDITION(handle->loop_record == NULL);

    struct kqueue_handle_data *handle_data = nvx_mem_calloc(event_loop->alloc, 1, sizeof(struct kqueue_handle_data));
    if (!handle_data) {
        return NVX_OP_ERR;
    }
    handle_data->handle = handle;
    handle_data->event_loop = event_loop;
    handle_data->on_event = on_event;
    handle_data->user_data = user_data;
    handle_data->subscribed_events = events;
    handle_data->state = HANDLE_STATE_NEW;
    handle->loop_record = handle_data;
    nvx_task_init(&handle_data->subscribe_task, s_subscribe_task, handle_data, "kqueue_event_loop_subscribe");
    s_schedule_task_common(event_loop, &handle_data->subscribe_task, 0);
    return NVX_OP_SUCCESS;
}

/* Frees the record and is the counterpart of the increment in s_subscribe_task. It changes
   handle_count without a lock, so it must run where thread-side state may be touched. */
static void s_free_io_event_resources(void *user_data) {
    struct kqueue_handle_data *handle_data = user_data;
    struct kqueue_loop_impl *impl = handle_data->event_loop->impl_record;
    impl->thread_side.handle_count -= 1;
    nvx_mem_release(handle_data->event_loop->alloc, handle_data);
}

static void s_clean_up_handle_data_task(struct nvx_task *task, void *user_data, enum nvx_task_status status) {
    (void)task;
    (void)status;
    /* The status is ignored on purpose: a cancelled clean-up must free the record too, or
       destroying the loop would leak it. */
    s_free_io_event_resources(user_data);
}

/* Detaches the handle at once but defers freeing its record to a task. When a handler unsubscribes
   during dispatch, the record may still be in that tick's list, and the main loop writes
   pending_events after the handler returns. */
static int s_unsubscribe_from_io_events(struct nvx_event_loop *event_loop, struct nvx_io_handle *handle) {
    struct kqueue_handle_data *handle_data = handle->loop_record;
    struct kqueue_loop_impl *impl = event_loop->impl_record;
    NVX_FATAL_PRECONDITION(handle_data != NULL);
    NVX_LOGF_TRACE(
        NVX_LS_IO_EVENT_LOOP, "id=%p: un-subscribing from events on fd %d", (void *)event_loop, handle->data.fd);

    /* Only a completed registration has filters to delete; in the NEW state the kqueue holds
       nothing for this record. */
    if (handle_data->state == HANDLE_STATE_SUBSCRIBED) {
        struct kevent changelist[2];
        int changelist_size = 0;
        if (handle_data->subscribed_events & NVX_IO_EVENT_TYPE_READABLE) {
            s_set_change(&changelist[changelist_size++], handle->data.fd, EVFILT_READ, EV_DELETE, handle_data);
        }
        if (handle_data->subscribed_events & NVX_IO_EVENT_TYPE_WRITABLE) {
            s_set_change(&changelist[changelist_size++], handle->data.fd, EVFILT_WRITE, EV_DELETE, handle_data);
        }
        kevent(impl->kq_fd, changelist, changelist_size, NULL, 0, NULL);
    }

    nvx_task_init(
        &handle_data->cleanup_task, s_clean_up_handle_data_task, handle_data, "kqueue_event_loop_clean_up_handle_data");
    nvx_event_loop_schedule_task_now(event_loop, &handle_data->cleanup_task);
    /* Tells a subscribe task that has not run yet to skip registration, and tells the dispatch
       loop to drop events already gathered for this handle. */
    handle_data->state = HANDLE_STATE_UNSUBSCRIBED;
    handle->loop_record = NULL;
    return NVX_OP_SUCCESS;
}

/* True also for the destroying thread while it cancels tasks, and false for every caller when no
   thread owns the loop. */
static bool s_is_event_thread(struct nvx_event_loop *event_loop) {
    struct kqueue_loop_impl *impl = event_loop->impl_record;
    nvx_thread_id_t *running = __atomic_load_n(&impl->running_thread, __ATOMIC_SEQ_CST);
    return running != NULL && nvx_thread_thread_id_equal(*running, nvx_thread_current_thread_id());
}

int nvx_event_loop_listen_for_io_events(int kq_fd, struct kevent kevents[], struct timespec *timeout);

/* Waits without submitting changes. The kevents array must have room for MAX_EVENTS entries, and a
   zero timeout makes the call a poll. */
int nvx_event_loop_listen_for_io_events(int kq_fd, struct kevent kevents[], struct timespec *timeout) {
    return kevent(kq_fd, NULL, 0, kevents, MAX_EVENTS, timeout);
}

/* Moves queued tasks into the scheduler and picks up a stop request. It runs none of the tasks;
   the same tick does that afterwards if they are due. */
static void s_process_tasks_cross_thread(struct nvx_event_loop *event_loop, struct kqueue_loop_impl *impl) {
    NVX_LOGF_TRACE(NVX_LS_IO_EVENT_LOOP, "id=%p: notified of cross-thread data to process", (void *)event_loop);
    struct nvx_linked_list tasks;
    nvx_linked_list_init(&tasks);

    nvx_mutex_lock(&impl->cross_thread.lock);
    /* Cleared in the same locked section that takes the queue. A task added before this point is
       in the list being taken, and one added after it finds the flag false and writes a new
       wakeup, so neither is stranded. */
    impl->cross_thread.signaled = false;
    if (impl->cross_thread.state == KQUEUE_LOOP_STOPPING && impl->thread_side.state == KQUEUE_LOOP_RUNNING) {
        impl->thread_side.state = KQUEUE_LOOP_STOPPING;
    }
    /* Swapping with an empty local list keeps the lock brief however many tasks are waiting, and
       lets the loop below work without it. */
    nvx_linked_list_swap_contents(&impl->cross_thread.queue, &tasks);
    nvx_mutex_unlock(&impl->cross_thread.lock);

    NVX_LOGF_TRACE(NVX_LS_IO_EVENT_LOOP, "id=%p: processing cross-thread tasks", (void *)event_loop);
    while (!nvx_linked_list_empty(&tasks)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&tasks);
        struct nvx_task *task = NVX_CONTAINER_OF(node, struct nvx_task, node);
        NVX_LOGF_TRACE(
            NVX_LS_IO_EVENT_LOOP,
            "id=%p: task %p pulled to event-loop, scheduling now.",
            (void *)event_loop,
            (void *)task);
        if (task->timestamp) {
            nvx_task_scheduler_schedule_future(&impl->thread_side.scheduler, task, task->timestamp);
        } else {
            nvx_task_scheduler_schedule_now(&impl->thread_side.scheduler, task);
        }
    }
}

/* Translates one kevent into the loop's event mask. With 12 unread bytes and the peer closed, a
   read event has data 12 and EV_EOF and yields READABLE and CLOSED together; with data 0 it yields
   CLOSED alone. An event with no data, error or end-of-file gives 0, and the caller skips it. */
static int s_event_flags(const struct kevent *kevent) {
    int flags = 0;
    if (kevent->flags & EV_ERROR) {
        flags |= NVX_IO_EVENT_TYPE_ERROR;
    }
    if (kevent->filter == EVFILT_READ) {
        if (kevent->data != 0) {
            flags |= NVX_IO_EVENT_TYPE_READABLE;
        }
        if (kevent->flags & EV_EOF) {
            flags |= NVX_IO_EVENT_TYPE_CLOSED;
        }
    } else if (kevent->filter == EVFILT_WRITE) {
        if (kevent->data != 0) {
            flags |= NVX_IO_EVENT_TYPE_WRITABLE;
        }
        if (kevent->flags & EV_EOF) {
            flags |= NVX_IO_EVENT_TYPE_CLOSED;
        }
    }
    return flags;
}

static void s_cal_thread_clean_up(void *user_data) {
    (void)user_data;
    nvx_cal_thread_clean_up();
}

/* Body of the loop's thread. It claims the loop by publishing its id, ticks until the thread-side
   state leaves RUNNING, then gives up the claim. A stop is noticed in the middle of a tick, so
   that tick still runs its due tasks before the loop ends. */
static void nvx_event_loop_thread(void *user_data) {
    struct nvx_event_loop *event_loop = user_data;
    struct kqueue_loop_impl *impl = event_loop->impl_record;
    NVX_LOGF_INFO(NVX_LS_IO_EVENT_LOOP, "id=%p: main loop started", (void *)event_loop);

    /* Must precede the store below, since other threads dereference running_thread as soon as it
       is not NULL. */
    impl->loop_thread_id = nvx_thread_current_thread_id();
    __atomic_store_n(&impl->running_thread, &impl->loop_thread_id, __ATOMIC_SEQ_CST);
    impl->thread_side.state = KQUEUE_LOOP_RUNNING;

    struct kevent kevents[MAX_EVENTS];
    struct kqueue_handle_data *io_handle_events[MAX_EVENTS];
    struct timespec timeout = {.tv_sec = DEFAULT_TIMEOUT_SEC, .tv_nsec = 0};

    NVX_LOGF_INFO(
        NVX_LS_IO_EVENT_LOOP,
        "id=%p: default timeout %ds, and max events to process per tick %d",
        (void *)event_loop,
        DEFAULT_TIMEOUT_SEC,
        MAX_EVENTS);
    /* Without memory to register the clean-up, it runs when the loop ends instead. */
    bool clean_up_at_exit = nvx_thread_current_at_exit(s_cal_thread_clean_up, NULL) == NVX_OP_SUCCESS;

    while (impl->thread_side.state == KQUEUE_LOOP_RUNNING) {
        bool should_process_cross_thread_data = false;
        NVX_LOGF_TRACE(
            NVX_LS_IO_EVENT_LOOP,
            "id=%p: waiting for a maximum of %ds %lluns",
            (void *)event_loop,
            (int)timeout.tv_sec,
            (unsigned long long)timeout.tv_nsec);
        int num_kevents = nvx_event_loop_listen_for_io_events(impl->kq_fd, kevents, &timeout);
        nvx_event_loop_register_tick_start(event_loop);
        NVX_LOGF_TRACE(
            NVX_LS_IO_EVENT_LOOP, "id=%p: wake up with %d events to process.", (void *)event_loop, num_kevents);

        if (num_kevents == -1) {
            nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
            /* A failed wait delivers no events, so the queue is checked anyway; otherwise a stop
               request or new tasks could be missed. The event loop below does nothing when the
               count is -1. */
            should_process_cross_thread_data = true;
        }

        int io_handle_events_len = 0;
        for (int i = 0; i < num_kevents; ++i) {
            struct kevent *kevent = &kevents[i];
            if ((int)kevent->ident == impl->wakeup_pipe[0]) {
                should_process_cross_thread_data = true;
                uint32_t read_whatever;
                /* Empties the pipe, because an edge-triggered event is not repeated for bytes left
                   behind. This comes before signaled is cleared, so the read cannot swallow a
                   wakeup written after the clear. */
                while (read(impl->wakeup_pipe[0], &read_whatever, sizeof(read_whatever)) > 0) {
                }
                continue;
            }
            int event_flags = s_event_flags(kevent);
            /* Besides saving a callback, this protects the list: a zero mask would leave
               pending_events at 0, and the handle's next event would add it a second time. */
            if (event_flags == 0) {
                continue;
            }
            struct kqueue_handle_data *handle_data = kevent->udata;
            /* Read and write readiness arrive as separate kevents. If both come for one
               descriptor, the first adds the record and the second only extends its mask, so the
               handler is called once with both bits. */
            if (handle_data->pending_events == 0) {
                io_handle_events[io_handle_events_len++] = handle_data;
            }
            handle_data->pending_events |= event_flags;
        }

        for (int i = 0; i < io_handle_events_len; ++i) {
            struct kqueue_handle_data *handle_data = io_handle_events[i];
            /* Tested again for each record because a handler called earlier in this loop may have
               unsubscribed a later handle. The record itself still exists, as its clean-up task
               runs further down. */
            if (handle_data->state == HANDLE_STATE_SUBSCRIBED) {
                NVX_LOGF_TRACE(
                    NVX_LS_IO_EVENT_LOOP,
                    "id=%p: activity on fd %d, invoking handler.",
                    (void *)event_loop,
                    handle_data->handle->data.fd);
                handle_data->on_event(
                    event_loop, handle_data->handle, handle_data->pending_events, handle_data->user_data);
            }
            handle_data->pending_events = 0;
        }

        if (should_process_cross_thread_data) {
            /* Done before the scheduler runs, so that tasks just handed over can execute in this
               tick. */
            s_process_tasks_cross_thread(event_loop, impl);
        }

        NVX_LOGF_TRACE(NVX_LS_IO_EVENT_LOOP, "id=%p: running scheduled tasks.", (void *)event_loop);
        uint64_t now_ns = 0;
        event_loop->clock(&now_ns);
        nvx_task_scheduler_run_all(&impl->thread_side.scheduler, now_ns);

        bool use_default_timeout = false;
        /* The time is read again because the tasks just run may have taken a while, and an old
           reading would make the next wait too long. */
        if (event_loop->clock(&now_ns)) {
            use_default_timeout = true;
        } else {
            uint64_t next_run_time_ns = 0;
            if (!nvx_task_scheduler_has_tasks(&impl->thread_side.scheduler, &next_run_time_ns)) {
                use_default_timeout = true;
            } else {
                /* Unsigned subtraction would wrap for an overdue task, so that case becomes 0 and
                   the next wait only polls. With the next task at 5,500,000,000 ns and now at
                   3,000,000,000 ns, the difference of 2,500,000,000 gives tv_sec 2 and tv_nsec
                   500,000,000. */
                uint64_t timeout_ns = next_run_time_ns > now_ns ? next_run_time_ns - now_ns : 0;
                timeout.tv_sec = (time_t)(timeout_ns / 1000000000ull);
                timeout.tv_nsec = (long)(timeout_ns % 1000000000ull);
                NVX_LOGF_TRACE(
                    NVX_LS_IO_EVENT_LOOP,
                    "id=%p: detected more scheduled tasks with the next occurring at %llu, using timeout of %ds "
                    "%lluns.",
                    (void *)event_loop,
                    (unsigned long long)timeout_ns,
                    (int)timeout.tv_sec,
                    (unsigned long long)timeout.tv_nsec);
            }
        }
        if (use_default_timeout) {
            NVX_LOGF_TRACE(
                NVX_LS_IO_EVENT_LOOP, "id=%p: no more scheduled tasks using default timeout.", (void *)event_loop);
            /* Has to be restored explicitly, since timeout keeps the shorter value computed in an
               earlier tick. */
            timeout.tv_sec = DEFAULT_TIMEOUT_SEC;
            timeout.tv_nsec = 0;
        }
        nvx_event_loop_register_tick_end(event_loop);
    }

    NVX_LOGF_INFO(NVX_LS_IO_EVENT_LOOP, "id=%p: exiting main loop", (void *)event_loop);
    /* From here tasks from any thread go to the cross-thread queue, where they wait until the loop
       is run again or destroyed. */
    __atomic_store_n(&impl->running_thread, NULL, __ATOMIC_SEQ_CST);
    if (!clean_up_at_exit) {
        s_cal_thread_clean_up(NULL);
    }
}
