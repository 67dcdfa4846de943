/*
 * Provides a non-blocking POSIX pipe whose two ends are each tied to an event loop, possibly
 * different ones. The read end tells its user when data or a hang-up arrives, and the user then
 * pulls the bytes with a read call. The write end queues requests and sends them in order,
 * straight away while the pipe accepts bytes and otherwise on the next writable event, reporting
 * each through its callback. Callbacks may clean up the end they are called for, so the code
 * around them checks flags kept outside the freed state before touching it again. A cleaned-up end
 * has a null impl_data, which later calls report as a broken pipe.
 */
#include <nvx/io/pipe.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/io/event_loop.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

/* State of the read end, owned by impl_data and freed by nvx_pipe_clean_up_read_end. The callback
   and its user data are set only while is_subscribed is true. */
struct read_end_impl {
    struct nvx_allocator *alloc;
    struct nvx_io_handle handle;
    struct nvx_event_loop *event_loop;
    nvx_pipe_on_readable_fn *on_readable_user_callback;
    void *on_readable_user_data;
    bool *did_user_callback_clean_up_read_end; /* the running callback's flag, null outside callbacks */
    bool is_subscribed;
};

/* One queued write. The bytes stay in the caller's memory: cursor moves past what has been sent,
   while original_cursor keeps the full range to hand back to the callback. */
struct pipe_write_request {
    struct nvx_byte_cursor original_cursor;
    struct nvx_byte_cursor cursor;
    nvx_pipe_on_write_completed_fn *user_callback;
    void *user_data;
    struct nvx_linked_list_node list_node;
    /* Kept in the request rather than in write_end_impl, because it has to be readable after that
       state is freed. */
    bool is_write_end_cleaned_up;
};

/* State of the write end. write_list holds unfinished requests, oldest first; the request whose
   callback is running is no longer in it. */
struct write_end_impl {
    struct nvx_allocator *alloc;
    struct nvx_io_handle handle;
    struct nvx_event_loop *event_loop;
    struct nvx_linked_list write_list;
    /* Non-null while a completion callback runs from the queue loop. It makes nested writes queue
       up only, and tells the clean-up which request to flag. */
    struct pipe_write_request *currently_invoking_write_callback;
    /* Cleared when a write would block and set again by the writable event; while false, new
       writes just wait in the list. */
    bool is_writable;
};

/* On success pipe_fds[0] is the read descriptor and pipe_fds[1] the write descriptor, and the
   caller must close both. */
int nvx_open_nonblocking_posix_pipe(int pipe_fds[2]) {
    /* Both flags at creation: F_SETFL would silently drop O_CLOEXEC, which is a descriptor flag. */
    if (pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC)) {
        return nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
    }
    return NVX_OP_SUCCESS;
}

/*
 * A write to a pipe whose reader has gone raises SIGPIPE, which ends the process by default. The
 * signal is held back on this thread for the one write, and the one it raised is taken back, so the
 * write fails with EPIPE and the application's own signal handling is left as it was.
 */
static ssize_t s_write_without_sigpipe(int fd, const void *buf, size_t len) {
    sigset_t sigpipe_set, old_mask, pending;
    sigemptyset(&sigpipe_set);
    sigaddset(&sigpipe_set, SIGPIPE);
    sigemptyset(&pending);
    /* Checked before the write: a SIGPIPE that was already pending belongs to someone else and
       must not be consumed below. */
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe_set, &old_mask);
    ssize_t written = write(fd, buf, len);
    /* Saved because sigtimedwait below sets errno itself, and callers decide on EAGAIN or EPIPE
       from it. */
    int write_errno = errno;
    if (written < 0 && write_errno == EPIPE && !was_pending) {
        struct timespec no_wait = {0, 0};
        /* A zero timeout takes the pending signal without waiting; only an interruption by another
           signal repeats the call. This must come before the old mask is restored, or the signal
           would be delivered then. */
        while (sigtimedwait(&sigpipe_set, NULL, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, NULL);
    errno = write_errno;
    return written;
}

/* Reads the event_loop pointer at a byte offset, so one function serves both state structs
   although the field lies at a different place in each. A null impl raises NVX_IO_BROKEN_PIPE and
   gives NULL. */
static struct nvx_event_loop *s_loop_of(const void *impl, size_t loop_offset) {
    if (impl == NULL) {
        nvx_raise_error(NVX_IO_BROKEN_PIPE);
        return NULL;
    }
    return *(struct nvx_event_loop *const *)((const uint8_t *)impl + loop_offset);
}

struct nvx_event_loop *nvx_pipe_get_read_end_event_loop(const struct nvx_pipe_read_end *read_end) {
    return s_loop_of(read_end->impl_data, offsetof(struct read_end_impl, event_loop));
}

struct nvx_event_loop *nvx_pipe_get_write_end_event_loop(const struct nvx_pipe_write_end *write_end) {
    return s_loop_of(write_end->impl_data, offsetof(struct write_end_impl, event_loop));
}

/* The checks every pipe call makes: the end still exists and the caller is on its loop's thread. */
static int s_check_end(const void *impl, struct nvx_event_loop *loop) {
    if (impl == NULL) {
        return nvx_raise_error(NVX_IO_BROKEN_PIPE);
    }
    if (!nvx_event_loop_thread_is_callers_thread(loop)) {
        return nvx_raise_error(NVX_ERROR_IO_EVENT_LOOP_THREAD_ONLY);
    }
    return NVX_OP_SUCCESS;
}

/* Appends to dst_buffer without growing it: with capacity 16 and len 10, at most 6 bytes are read.
   An empty pipe raises NVX_IO_READ_WOULD_BLOCK. Success with 0 bytes means that the writer has
   closed or that the buffer had no room left. */
int nvx_pipe_read(struct nvx_pipe_read_end *read_end, struct nvx_byte_buf *dst_buffer, size_t *num_bytes_read) {
    struct read_end_impl *read_impl = read_end->impl_data;
    if (num_bytes_read) {
        *num_bytes_read = 0;
    }
    if (read_impl == NULL) {
        return nvx_raise_error(NVX_IO_BROKEN_PIPE);
    }
    size_t num_bytes_to_read = dst_buffer->capacity - dst_buffer->len;
    ssize_t read_val = read(read_impl->handle.data.fd, dst_buffer->buffer + dst_buffer->len, num_bytes_to_read);
    if (read_val < 0) {
        int errno_value = errno;
        if (errno_value == EAGAIN || errno_value == EWOULDBLOCK) {
            return nvx_raise_error(NVX_IO_READ_WOULD_BLOCK);
        }
        return nvx_raise_error(errno_value == EPIPE ? NVX_IO_BROKEN_PIPE : NVX_ERROR_SYS_CALL_FAILURE);
    }
    dst_buffer->len += (size_t)read_val;
    if (num_bytes_read) {
        *num_bytes_read = (size_t)read_val;
    }
    return NVX_OP_SUCCESS;
}

/* Translates loop events into user callbacks. If readable and hang-up arrive together, the user is
   called twice, first with success so that remaining data can be read, then with
   NVX_IO_BROKEN_PIPE. */
static void s_read_end_on_event(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle,
    int events,
    void *user_data) {
    (void)event_loop;
    (void)handle;
    struct nvx_pipe_read_end *read_end = user_data;
    struct read_end_impl *read_impl = read_end->impl_data;

    bool did_user_callback_clean_up_read_end = false;
    /* Points at a local variable, so a clean-up made inside the callback can be noticed after
       read_impl has been freed. */
    read_impl->did_user_callback_clean_up_read_end = &did_user_callback_clean_up_read_end;

    if (events & NVX_IO_EVENT_TYPE_READABLE) {
        read_impl->on_readable_user_callback(read_end, NVX_ERROR_SUCCESS, read_impl->on_readable_user_data);
        if (did_user_callback_clean_up_read_end) {
            return;
        }
    }
    int other_events = events & ~NVX_IO_EVENT_TYPE_READABLE;
    /* The first callback may have unsubscribed, which sets the callback pointer to null, so the
       subscription is checked again. */
    if (other_events && read_impl->is_subscribed) {
        read_impl->on_readable_user_callback(read_end, NVX_IO_BROKEN_PIPE, read_impl->on_readable_user_data);
        if (did_user_callback_clean_up_read_end) {
            return;
        }
    }
    /* The flag lives on this stack frame; a pointer left behind would make a later clean-up write
       to dead memory. */
    read_impl->did_user_callback_clean_up_read_end = NULL;
}

/* The loop is given read_end itself as user data, so that struct must stay at the same address
   while subscribed. */
int nvx_pipe_subscribe_to_readable_events(
    struct nvx_pipe_read_end *read_end,
    nvx_pipe_on_readable_fn *on_readable,
    void *user_data) {
    NVX_FATAL_PRECONDITION(on_readable != NULL);
    struct read_end_impl *read_impl = read_end->impl_data;
    /* The conditional avoids reading event_loop through a null pointer; s_check_end then reports
       the missing end. */
    if (s_check_end(read_impl, read_impl ? read_impl->event_loop : NULL)) {
        return NVX_OP_ERR;
    }
    if (read_impl->is_subscribed) {
        return nvx_raise_error(NVX_ERROR_IO_ALREADY_SUBSCRIBED);
    }
    /* The fields are filled in before the loop is told, so that an event always finds a callback,
       and are reset if subscribing fails. */
    read_impl->is_subscribed = true;
    read_impl->on_readable_user_callback = on_readable;
    read_impl->on_readable_user_data = user_data;
    if (nvx_event_loop_subscribe_to_io_events(
            read_impl->event_loop, &read_impl->handle, NVX_IO_EVENT_TYPE_READABLE, s_read_end_on_event, read_end)) {
        read_impl->is_subscribed = false;
        read_impl->on_readable_user_callback = NULL;
        read_impl->on_readable_user_data = NULL;
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

int nvx_pipe_unsubscribe_from_readable_events(struct nvx_pipe_read_end *read_end) {
    struct read_end_impl *read_impl = read_end->impl_data;
    if (s_check_end(read_impl, read_impl ? read_impl->event_loop : NULL)) {
        return NVX_OP_ERR;
    }
    if (!read_impl->is_subscribed) {
        return nvx_raise_error(NVX_ERROR_IO_NOT_SUBSCRIBED);
    }
    /* On failure the fields stay as they are, so the end still counts as subscribed and the call
       can be repeated. */
    if (nvx_event_loop_unsubscribe_from_io_events(read_impl->event_loop, &read_impl->handle)) {
        return NVX_OP_ERR;
    }
    read_impl->is_subscribed = false;
    read_impl->on_readable_user_callback = NULL;
    read_impl->on_readable_user_data = NULL;
    return NVX_OP_SUCCESS;
}

/* Completes the queue from the front as far as the pipe takes the bytes. */
static void s_write_end_process_requests(struct nvx_pipe_write_end *write_end) {
    struct write_end_impl *write_impl = write_end->impl_data;
    while (!nvx_linked_list_empty(&write_impl->write_list)) {
        struct nvx_linked_list_node *node = nvx_linked_list_front(&write_impl->write_list);
        struct pipe_write_request *request = NVX_CONTAINER_OF(node, struct pipe_write_request, list_node);

        int completed_error_code = NVX_ERROR_SUCCESS;
        /* An empty request skips the write and completes with success once it reaches the front. */
        if (request->cursor.len > 0) {
            ssize_t write_val = s_write_without_sigpipe(write_impl->handle.data.fd, request->cursor.ptr, request->cursor.len);
            if (write_val < 0) {
                int errno_value = errno;
                if (errno_value == EAGAIN || errno_value == EWOULDBLOCK) {
                    /* The request stays at the front with its cursor advanced. If the pipe takes
                       65536 of 100000 bytes and then blocks, the next writable event resumes with
                       the remaining 34464. */
                    write_impl->is_writable = false;
                    return;
                }
                completed_error_code = errno_value == EPIPE ? NVX_IO_BROKEN_PIPE : NVX_ERROR_SYS_CALL_FAILURE;
            } else {
                nvx_byte_cursor_advance(&request->cursor, (size_t)write_val);
                if (request->cursor.len > 0) {
                    continue; /* partial write: try the rest */
                }
            }
        }

        /* Taken off the list before the callback, so that a clean-up made there does not complete
           and free this request a second time. */
        nvx_linked_list_remove(node);
        struct nvx_allocator *alloc = write_impl->alloc; /* the end may be gone after the callback */
        struct pipe_write_request *prev_invoking_request = write_impl->currently_invoking_write_callback;
        write_impl->currently_invoking_write_callback = request;
        if (request->user_callback) {
            request->user_callback(write_end, completed_error_code, request->original_cursor, request->user_data);
        }
        /* Only the request and the local alloc may be used here, because write_impl may already be
           freed. */
        if (request->is_write_end_cleaned_up) {
            /* The callback cleaned the write end up: it is gone, stop now. */
            nvx_mem_release(alloc, request);
            return;
        }
        write_impl->currently_invoking_write_callback = prev_invoking_request;
        nvx_mem_release(write_impl->alloc, request);
    }
}

static void s_write_end_on_event(
    struct nvx_event_loop *event_loop,
    struct nvx_io_handle *handle,
    int events,
    void *user_data) {
    (void)event_loop;
    (void)handle;
    struct nvx_pipe_write_end *write_end = user_data;
    struct write_end_impl *write_impl = write_end->impl_data;
    /* The end may have been cleaned up by the time the event is handled. */
    if (write_impl == NULL) {
        return;
    }
    if (events & NVX_IO_EVENT_TYPE_WRITABLE) {
        write_impl->is_writable = true;
        s_write_end_process_requests(write_end);
    }
}

/* Success means that the request was queued, not that it was written; the outcome comes through
   on_completed, which may run before this call returns. The memory behind src_buffer must stay
   valid until then. */
int nvx_pipe_write(
    struct nvx_pipe_write_end *write_end,
    struct nvx_byte_cursor src_buffer,
    nvx_pipe_on_write_completed_fn *on_completed,
    void *user_data) {
    struct write_end_impl *write_impl = write_end->impl_data;
    if (s_check_end(write_impl, write_impl ? write_impl->event_loop : NULL)) {
        return NVX_OP_ERR;
    }
    struct pipe_write_request *request = nvx_mem_calloc(write_impl->alloc, 1, sizeof(struct pipe_write_request));
    if (!request) {
        return NVX_OP_ERR;
    }
    request->original_cursor = src_buffer;
    request->cursor = src_buffer;
    request->user_callback = on_completed;
    request->user_data = user_data;
    nvx_linked_list_push_back(&write_impl->write_list, &request->list_node);

    /* A write made inside a completion callback is only queued, and the loop that called the
       callback sends it next. This keeps the order and avoids recursion. Nothing touches
       write_impl after processing, since a callback may have freed it. */
    if (write_impl->is_writable && write_impl->currently_invoking_write_callback == NULL) {
        s_write_end_process_requests(write_end);
    }
    return NVX_OP_SUCCESS;
}

/* Requests still queued are not sent: each callback gets NVX_IO_BROKEN_PIPE and a null write end.
   If unsubscribing fails, the end is left intact. */
int nvx_pipe_clean_up_write_end(struct nvx_pipe_write_end *write_end) {
    struct write_end_impl *write_impl = write_end->impl_data;
    if (s_check_end(write_impl, write_impl ? write_impl->event_loop : NULL)) {
        return NVX_OP_ERR;
    }
    if (nvx_event_loop_unsubscribe_from_io_events(write_impl->event_loop, &write_impl->handle)) {
        return NVX_OP_ERR;
    }
    close(write_impl->handle.data.fd);
    /* Cleared before the callbacks below, so that one which tries to write again is refused
       instead of adding to the list being drained. */
    write_end->impl_data = NULL;

    /* The running request is not in the list, so it is flagged here and freed by the loop that is
       calling its callback. */
    if (write_impl->currently_invoking_write_callback) {
        write_impl->currently_invoking_write_callback->is_write_end_cleaned_up = true;
    }
    while (!nvx_linked_list_empty(&write_impl->write_list)) {
        struct nvx_linked_list_node *node = nvx_linked_list_pop_front(&write_impl->write_list);
        struct pipe_write_request *request = NVX_CONTAINER_OF(node, struct pipe_write_request, list_node);
        if (request->user_callback) {
            request->user_callback(NULL, NVX_IO_BROKEN_PIPE, request->original_cursor, request->user_data);
        }
        nvx_mem_release(write_impl->alloc, request);
    }
    nvx_mem_release(write_impl->alloc, write_impl);
    return NVX_OP_SUCCESS;
}

/* May be called from inside the readable callback. The subscription is removed first, while the
   descriptor is open and impl_data is still set, and a failure there leaves the end usable. */
int nvx_pipe_clean_up_read_end(struct nvx_pipe_read_end *read_end) {
    struct read_end_impl *read_impl = read_end->impl_data;
    if (s_check_end(read_impl, read_impl ? read_impl->event_loop : NULL)) {
        return NVX_OP_ERR;
    }
    if (read_impl->is_subscribed && nvx_pipe_unsubscribe_from_readable_events(read_end)) {
        return NVX_OP_ERR;
    }
    /* Tells s_read_end_on_event, further up the stack, not to touch read_impl again. */
    if (read_impl->did_user_callback_clean_up_read_end) {
        *read_impl->did_user_callback_clean_up_read_end = true;
    }
    close(read_impl->handle.data.fd);
    nvx_mem_release(read_impl->alloc, read_impl);
    read_end->impl_data = NULL;
    return NVX_OP_SUCCESS;
}

/* Creates both ends or neither. The write end is subscribed to its loop at once, with write_end as
   user data, so that struct must not move until it is cleaned up; the read end waits for an
   explicit subscription. */
int nvx_pipe_init(
    struct nvx_pipe_read_end *read_end,
    struct nvx_event_loop *read_end_event_loop,
    struct nvx_pipe_write_end *write_end,
    struct nvx_event_loop *write_end_event_loop,
    struct nvx_allocator *allocator) {
    NVX_FATAL_PRECONDITION(read_end && read_end_event_loop && write_end && write_end_event_loop && allocator);
    read_end->impl_data = NULL;
    write_end->impl_data = NULL;

    int pipe_fds[2];
    if (nvx_open_nonblocking_posix_pipe(pipe_fds)) {
        return NVX_OP_ERR;
    }
    struct read_end_impl *read_impl = nvx_mem_calloc(allocator, 1, sizeof(struct read_end_impl));
    struct write_end_impl *write_impl = nvx_mem_calloc(allocator, 1, sizeof(struct write_end_impl));
    if (!read_impl || !write_impl) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        nvx_mem_release(allocator, read_impl);
        nvx_mem_release(allocator, write_impl);
        return NVX_OP_ERR;
    }
    read_impl->alloc = allocator;
    read_impl->handle.data.fd = pipe_fds[0];
    read_impl->event_loop = read_end_event_loop;

    write_impl->alloc = allocator;
    write_impl->handle.data.fd = pipe_fds[1];
    write_impl->event_loop = write_end_event_loop;
    /* A new pipe is empty, so the first write can be tried without waiting for a writable event. */
    write_impl->is_writable = true;
    nvx_linked_list_init(&write_impl->write_list);

    /* Set before subscribing, because the loop may run on another thread and deliver a writable
       event right away. */
    read_end->impl_data = read_impl;
    write_end->impl_data = write_impl;

    if (nvx_event_loop_subscribe_to_io_events(
            write_end_event_loop, &write_impl->handle, NVX_IO_EVENT_TYPE_WRITABLE, s_write_end_on_event, write_end)) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        nvx_mem_release(allocator, read_impl);
        nvx_mem_release(allocator, write_impl);
        read_end->impl_data = NULL;
        write_end->impl_data = NULL;
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}
