#include <nvx/io/socket_channel_handler.h>

#include <nvx/common/assert.h>
#include <nvx/io/statistics.h>

#include <string.h>

struct socket_shutdown_args {
    struct nvx_channel_handler *handler;
    struct nvx_channel *channel;
    struct nvx_channel_slot *slot;
    int error_code;
    enum nvx_channel_direction direction;
    bool free_resources_immediately;
};

struct socket_handler {
    struct nvx_socket *socket;
    struct nvx_channel_slot *slot;
    size_t max_rw_size;
    struct nvx_channel_task read_task_storage; /* task_fn is non-null while the task is pending */
    struct nvx_channel_task shutdown_task_storage;
    struct nvx_crt_statistics_socket stats;
    int shutdown_err_code;
    bool shutdown_in_progress;
    /* Each direction shuts down once; keeping its arguments here means a shutdown never waits on memory. */
    struct socket_shutdown_args shutdown_args[2];
};

static int s_socket_process_read_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    (void)slot;
    (void)message;
    NVX_LOGF_FATAL(
        NVX_LS_IO_SOCKET_HANDLER,
        "id=%p: process_read_message called on socket handler. This should never happen",
        (void *)handler);
    return nvx_raise_error(NVX_IO_CHANNEL_ERROR_ERROR_CANT_ACCEPT_INPUT);
}

static void s_on_socket_write_complete(
    struct nvx_socket *socket,
    int error_code,
    size_t amount_written,
    void *user_data) {
    struct nvx_io_message *message = user_data;
    if (message == NULL) {
        return;
    }
    struct nvx_channel *channel = message->owning_channel;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET_HANDLER,
        "static: write of size %llu, completed on channel %p",
        (unsigned long long)amount_written,
        (void *)channel);
    if (message->on_completion) {
        message->on_completion(channel, message, error_code, message->user_data);
    }
    if (socket && socket->handler) {
        struct socket_handler *impl = socket->handler->impl;
        impl->stats.bytes_written += amount_written;
    }
    nvx_mem_release(message->allocator, message);
    if (error_code) {
        nvx_channel_shutdown(channel, error_code);
    }
}

static int s_socket_process_write_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    (void)slot;
    struct socket_handler *impl = handler->impl;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET_HANDLER,
        "id=%p: writing message of size %llu",
        (void *)handler,
        (unsigned long long)message->message_data.len);
    if (!nvx_socket_is_open(impl->socket)) {
        return nvx_raise_error(NVX_IO_SOCKET_CLOSED);
    }
    struct nvx_byte_cursor cursor = nvx_byte_cursor_from_buf(&message->message_data);
    if (nvx_socket_write(impl->socket, &cursor, s_on_socket_write_complete, message)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static void s_read_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status);

static void s_schedule_read_task(struct nvx_channel_handler *handler, const char *type_tag) {
    struct socket_handler *impl = handler->impl;
    nvx_channel_task_init(&impl->read_task_storage, s_read_task, handler, type_tag);
    nvx_channel_schedule_task_now(impl->slot->channel, &impl->read_task_storage);
}

static void s_do_read(struct socket_handler *impl) {
    if (impl->shutdown_in_progress) {
        return;
    }
    /* A read queued before its socket was closed beneath the channel has nothing to read: whoever closed the
     * socket shuts the channel down with its own reason, which a failed read must not overtake. */
    if (!nvx_socket_is_open(impl->socket)) {
        return;
    }
    if (impl->slot->adj_right == NULL) {
        NVX_LOGF_WARN(
            NVX_LS_IO_SOCKET_HANDLER,
            "id=%p: no downstream handler (adj_right is NULL) and not using SECITEM, skipping read.",
            (void *)impl->slot->handler);
        return;
    }
    size_t downstream_window = nvx_channel_slot_downstream_read_window(impl->slot);
    size_t max_to_read = downstream_window > impl->max_rw_size ? impl->max_rw_size : downstream_window;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET_HANDLER,
        "id=%p: invoking read. Downstream window %llu, max_to_read %llu",
        (void *)impl->slot->handler,
        (unsigned long long)downstream_window,
        (unsigned long long)max_to_read);
    if (max_to_read == 0) {
        return;
    }

    size_t total_read = 0;
    int last_error = 0;
    while (total_read < max_to_read) {
        size_t iter_max_read = max_to_read - total_read;
        struct nvx_io_message *message =
            nvx_channel_acquire_message_from_pool(impl->slot->channel, NVX_IO_MESSAGE_APPLICATION_DATA, iter_max_read);
        if (!message) {
            /* Ends the channel with NVX_ERROR_OOM below. */
            last_error = nvx_last_error_or_unknown_error();
            break;
        }
        size_t read = 0;
        if (nvx_socket_read(impl->socket, &message->message_data, &read)) {
            last_error = nvx_last_error();
            nvx_mem_release(message->allocator, message);
            break;
        }
        total_read += read;
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET_HANDLER,
            "id=%p: read %llu from socket",
            (void *)impl->slot->handler,
            (unsigned long long)read);
        if (nvx_channel_slot_send_message(impl->slot, message, NVX_CHANNEL_DIR_READ)) {
            last_error = nvx_last_error();
            nvx_mem_release(message->allocator, message);
            break;
        }
    }
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET_HANDLER,
        "id=%p: total read on this tick %llu",
        (void *)impl->slot->handler,
        (unsigned long long)total_read);
    impl->stats.bytes_read += total_read;

    if (total_read < max_to_read) {
        NVX_ASSERT(last_error != 0);
        if (last_error != NVX_IO_READ_WOULD_BLOCK) {
            nvx_channel_shutdown(impl->slot->channel, last_error);
        } else {
            NVX_LOGF_TRACE(
                NVX_LS_IO_SOCKET_HANDLER,
                "id=%p: out of data to read on socket. Waiting on event-loop notification.",
                (void *)impl->slot->handler);
        }
        return;
    }
    if (total_read == impl->max_rw_size && impl->read_task_storage.task_fn == NULL) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET_HANDLER,
            "id=%p: more data is pending read, but we've exceeded the max read on this tick. Scheduling a task to "
            "read on next tick.",
            (void *)impl->slot->handler);
        s_schedule_read_task(impl->slot->handler, "socket_handler_re_read");
    }
}

static void s_on_readable_notification(struct nvx_socket *socket, int error_code, void *user_data) {
    (void)socket;
    struct socket_handler *impl = user_data;
    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET_HANDLER,
        "id=%p: socket on-readable with error code %d(%s)",
        (void *)impl->slot->handler,
        error_code,
        nvx_error_name(error_code));
    /* The read reports the error itself, after any data still buffered. */
    s_do_read(impl);
}

static void s_read_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    task->task_fn = NULL;
    task->arg = NULL;
    if (status == NVX_TASK_STATUS_RUN_READY) {
        struct nvx_channel_handler *handler = arg;
        s_do_read(handler->impl);
    }
}

static int s_socket_increment_read_window(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    size_t size) {
    (void)slot;
    (void)size;
    struct socket_handler *impl = handler->impl;
    if (!impl->shutdown_in_progress && impl->read_task_storage.task_fn == NULL) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET_HANDLER,
            "id=%p: increment read window message received, scheduling task for another read operation.",
            (void *)handler);
        s_schedule_read_task(handler, "socket_handler_read_on_window_increment");
    }
    return NVX_OP_SUCCESS;
}

static void s_close_task(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    (void)task;
    (void)status;
    struct nvx_channel_handler *handler = arg;
    struct socket_handler *impl = handler->impl;
    nvx_channel_slot_on_handler_shutdown_complete(impl->slot, NVX_CHANNEL_DIR_WRITE, impl->shutdown_err_code, false);
}

static void s_read_shutdown_close_complete(void *user_data) {
    struct socket_shutdown_args *args = user_data;
    /* One close, one report: a later close of the socket must not find these freed arguments. */
    struct socket_handler *impl = args->handler->impl;
    nvx_socket_set_close_complete_callback(impl->socket, NULL, NULL);
    nvx_channel_slot_on_handler_shutdown_complete(
        args->slot, NVX_CHANNEL_DIR_READ, args->error_code, args->free_resources_immediately);
}

static void s_write_shutdown_close_complete(void *user_data) {
    struct socket_shutdown_args *args = user_data;
    struct socket_handler *impl = args->handler->impl;
    nvx_socket_set_close_complete_callback(impl->socket, NULL, NULL);
    impl->shutdown_err_code = args->error_code;
    nvx_channel_task_init(&impl->shutdown_task_storage, s_close_task, args->handler, "socket_handler_close");
    nvx_channel_schedule_task_now(args->channel, &impl->shutdown_task_storage);
}

static struct socket_shutdown_args *s_new_shutdown_args(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int error_code,
    bool free_scarce_resources_immediately) {
    struct socket_handler *impl = handler->impl;
    struct socket_shutdown_args *args = &impl->shutdown_args[dir == NVX_CHANNEL_DIR_READ ? 0 : 1];
    memset(args, 0, sizeof(*args));
    args->handler = handler;
    args->channel = slot->channel;
    args->slot = slot;
    args->error_code = error_code;
    args->direction = dir;
    args->free_resources_immediately = free_scarce_resources_immediately;
    return args;
}

static int s_socket_shutdown(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int error_code,
    bool free_scarce_resources_immediately) {
    struct socket_handler *impl = handler->impl;
    impl->shutdown_in_progress = true;
    if (dir == NVX_CHANNEL_DIR_READ) {
        NVX_LOGF_TRACE(
            NVX_LS_IO_SOCKET_HANDLER,
            "id=%p: shutting down read direction with error_code %d : %s",
            (void *)handler,
            error_code,
            nvx_error_name(error_code));
        if (!free_scarce_resources_immediately || !nvx_socket_is_open(impl->socket)) {
            return nvx_channel_slot_on_handler_shutdown_complete(
                slot, dir, error_code, free_scarce_resources_immediately);
        }
        struct socket_shutdown_args *args =
            s_new_shutdown_args(handler, slot, dir, error_code, free_scarce_resources_immediately);
        nvx_socket_set_close_complete_callback(impl->socket, s_read_shutdown_close_complete, args);
        if (nvx_socket_close(impl->socket)) {
            return NVX_OP_ERR;
        }
        return NVX_OP_SUCCESS;
    }

    NVX_LOGF_TRACE(
        NVX_LS_IO_SOCKET_HANDLER, "id=%p: shutting down write direction with error_code %d", (void *)handler, error_code);
    if (nvx_socket_is_open(impl->socket)) {
        struct socket_shutdown_args *args =
            s_new_shutdown_args(handler, slot, dir, error_code, free_scarce_resources_immediately);
        nvx_socket_set_close_complete_callback(impl->socket, s_write_shutdown_close_complete, args);
        nvx_socket_close(impl->socket);
    } else {
        impl->shutdown_err_code = error_code;
        nvx_channel_task_init(&impl->shutdown_task_storage, s_close_task, handler, "socket_handler_close");
        nvx_channel_schedule_task_now(slot->channel, &impl->shutdown_task_storage);
    }
    return NVX_OP_SUCCESS;
}

static size_t s_socket_initial_window_size(struct nvx_channel_handler *handler) {
    (void)handler;
    return SIZE_MAX;
}

static size_t s_message_overhead(struct nvx_channel_handler *handler) {
    (void)handler;
    return 0;
}

static void s_socket_destroy(struct nvx_channel_handler *handler) {
    if (handler == NULL) {
        return;
    }
    struct socket_handler *impl = handler->impl;
    nvx_crt_statistics_socket_cleanup(&impl->stats);
    nvx_mem_release(handler->alloc, handler);
}

static void s_reset_statistics(struct nvx_channel_handler *handler) {
    struct socket_handler *impl = handler->impl;
    nvx_crt_statistics_socket_reset(&impl->stats);
}

static void s_gather_statistics(struct nvx_channel_handler *handler, struct nvx_array_list *stats_list) {
    struct socket_handler *impl = handler->impl;
    void *stats_base = &impl->stats;
    nvx_array_list_push_back(stats_list, &stats_base);
}

static void s_trigger_read(struct nvx_channel_handler *handler) {
    s_do_read(handler->impl);
}

static struct nvx_channel_handler_vtable s_socket_handler_vtable = {
    .process_read_message = s_socket_process_read_message,
    .process_write_message = s_socket_process_write_message,
    .increment_read_window = s_socket_increment_read_window,
    .shutdown = s_socket_shutdown,
    .initial_window_size = s_socket_initial_window_size,
    .message_overhead = s_message_overhead,
    .destroy = s_socket_destroy,
    .reset_statistics = s_reset_statistics,
    .gather_statistics = s_gather_statistics,
    .trigger_read = s_trigger_read,
};

struct nvx_channel_handler *nvx_socket_handler_new(
    struct nvx_allocator *allocator,
    struct nvx_socket *socket,
    struct nvx_channel_slot *slot,
    size_t max_read_size) {
    struct nvx_channel_handler *handler = NULL;
    struct socket_handler *impl = NULL;
    if (!nvx_mem_acquire_many(
            allocator, 2, &handler, sizeof(struct nvx_channel_handler), &impl, sizeof(struct socket_handler))) {
        return NULL;
    }
    memset(handler, 0, sizeof(*handler));
    memset(impl, 0, sizeof(*impl));
    impl->socket = socket;
    impl->slot = slot;
    impl->max_rw_size = max_read_size;
    nvx_crt_statistics_socket_init(&impl->stats);
    handler->alloc = allocator;
    handler->impl = impl;
    handler->vtable = &s_socket_handler_vtable;
    handler->slot = slot;
    NVX_LOGF_DEBUG(
        NVX_LS_IO_SOCKET_HANDLER,
        "id=%p: Socket handler created with max_read_size of %llu",
        (void *)handler,
        (unsigned long long)max_read_size);
    if (nvx_socket_subscribe_to_readable_events(socket, s_on_readable_notification, impl)) {
        nvx_crt_statistics_socket_cleanup(&impl->stats);
        nvx_mem_release(allocator, handler);
        return NULL;
    }
    socket->handler = handler;
    return handler;
}

const struct nvx_socket *nvx_socket_handler_get_socket(const struct nvx_channel_handler *handler) {
    const struct socket_handler *impl = handler->impl;
    return impl->socket;
}
