#include <nvx/io/l4_proxy.h>

#include <nvx/common/assert.h>
#include <nvx/common/clock.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/io/message_pool.h>

#define L4_PROXY_MESSAGE_SIZE 1024

struct nvx_l4_proxy_config *nvx_l4_proxy_config_acquire(struct nvx_l4_proxy_config *config) {
    if (config) {
        nvx_ref_count_acquire(&config->ref_count);
    }
    return config;
}

struct nvx_l4_proxy_config *nvx_l4_proxy_config_release(struct nvx_l4_proxy_config *config) {
    if (config) {
        nvx_ref_count_release(&config->ref_count);
    }
    return NULL;
}

struct nvx_l4_proxy_channel_handler *nvx_l4_proxy_config_new_channel_handler(
    struct nvx_l4_proxy_config *config,
    const struct nvx_l4_proxy_handler_options *options) {
    return config->vtable->new_channel_handler(config, options);
}

void nvx_l4_proxy_config_get_proxy_address(
    const struct nvx_l4_proxy_config *config,
    struct nvx_l4_proxy_address *out_address) {
    out_address->host = nvx_byte_cursor_from_buf(&config->proxy_host);
    out_address->port = config->proxy_port;
}

void nvx_l4_proxy_config_clean_up(struct nvx_l4_proxy_config *config) {
    nvx_byte_buf_clean_up(&config->proxy_host);
}

static void s_cancel_timeout(struct nvx_l4_proxy_channel_handler *proxy) {
    struct nvx_channel_task *task = proxy->timeout_task;
    if (!task) {
        return;
    }
    proxy->timeout_task = NULL;
    struct nvx_event_loop *loop = nvx_channel_get_event_loop(proxy->handler.slot->channel);
    /* A cancelled task runs with the cancelled status and frees itself. */
    task->arg = NULL;
    nvx_event_loop_cancel_task(loop, &task->wrapper_task);
}

static void s_timeout_task_fn(struct nvx_channel_task *task, void *arg, enum nvx_task_status status) {
    struct nvx_l4_proxy_channel_handler *proxy = arg;
    if (proxy) {
        proxy->timeout_task = NULL;
        if (status == NVX_TASK_STATUS_RUN_READY) {
            nvx_channel_shutdown(proxy->handler.slot->channel, NVX_IO_SOCKS5_NEGOTIATION_TIMEOUT);
        }
    }
    nvx_mem_release(nvx_default_allocator(), task);
}

static void s_fail(struct nvx_l4_proxy_channel_handler *proxy, int error_code) {
    proxy->state = NVX_L4_PROXY_STATE_FAILED;
    s_cancel_timeout(proxy);
    proxy->on_setup_completed(proxy->handler.slot->channel, error_code, proxy->user_data);
}

static void s_on_socket_write_completion(
    struct nvx_channel *channel,
    struct nvx_io_message *message,
    int err_code,
    void *user_data) {
    (void)message;
    struct nvx_l4_proxy_channel_handler *proxy = user_data;
    if (err_code) {
        proxy->state = NVX_L4_PROXY_STATE_FAILED;
        nvx_channel_shutdown(channel, err_code);
    }
}

/* One step of the implementation's negotiation, fed with what the proxy sent (or nothing at the start). */
static void s_service_negotiation(struct nvx_l4_proxy_channel_handler *proxy, struct nvx_io_message *incoming) {
    struct nvx_channel_slot *slot = proxy->handler.slot;
    struct nvx_channel *channel = slot->channel;
    NVX_FATAL_ASSERT(nvx_channel_thread_is_callers_thread(channel));

    struct nvx_io_message *outgoing =
        nvx_channel_acquire_message_from_pool(channel, NVX_IO_MESSAGE_APPLICATION_DATA, L4_PROXY_MESSAGE_SIZE);
    if (!outgoing) {
        s_fail(proxy, nvx_last_error_or_unknown_error());
        return;
    }
    outgoing->on_completion = s_on_socket_write_completion;
    outgoing->user_data = proxy;

    struct nvx_byte_cursor data = {0};
    struct nvx_byte_cursor *incoming_cursor = NULL;
    if (incoming && incoming->message_data.len > incoming->consumed_bytes) {
        data = nvx_byte_cursor_from_buf(&incoming->message_data);
        nvx_byte_cursor_advance(&data, incoming->consumed_bytes);
        incoming_cursor = &data;
    }
    size_t offered = data.len;
    struct nvx_l4_proxy_negotiation_context context = {
        .incoming = incoming_cursor,
        .state = proxy->state,
        .outgoing = &outgoing->message_data,
        .error_code = 0,
    };
    int result = NVX_OP_ERR;
    if (proxy->state != NVX_L4_PROXY_STATE_NEGOTIATING) {
        nvx_raise_error(NVX_ERROR_INVALID_STATE);
    } else {
        result = proxy->vtable->negotiate(proxy, &context);
    }
    size_t consumed = offered - data.len;
    if (consumed > 0) {
        nvx_channel_slot_increment_read_window(slot, consumed);
    }
    if (incoming) {
        nvx_mem_release(incoming->allocator, incoming);
    }

    bool failed = result != NVX_OP_SUCCESS || context.state == NVX_L4_PROXY_STATE_FAILED;
    if (!failed && data.len > 0) {
        NVX_LOGF_ERROR(
            NVX_LS_IO_L4PROXY,
            "L4 proxy channel handler implementation did not consume all incoming bytes.  The common runtime does "
            "not support server-first data through a proxy.");
        nvx_raise_error(NVX_IO_L4_PROXY_SERVER_FIRST_DATA);
        failed = true;
    }
    if (!failed && outgoing->message_data.len > 0) {
        if (nvx_channel_slot_send_message(slot, outgoing, NVX_CHANNEL_DIR_WRITE)) {
            failed = true;
        } else {
            outgoing = NULL;
        }
    }
    if (outgoing) {
        nvx_mem_release(outgoing->allocator, outgoing);
    }
    if (failed) {
        int error = context.error_code ? context.error_code : nvx_last_error_or_unknown_error();
        s_fail(proxy, error);
        return;
    }
    proxy->state = context.state;
    if (proxy->state == NVX_L4_PROXY_STATE_CONNECTED) {
        s_cancel_timeout(proxy);
        proxy->on_setup_completed(channel, 0, proxy->user_data);
    }
}

static int s_process_read_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    struct nvx_l4_proxy_channel_handler *proxy = handler->impl;
    NVX_FATAL_ASSERT(nvx_channel_thread_is_callers_thread(slot->channel));
    switch (proxy->state) {
        case NVX_L4_PROXY_STATE_NEGOTIATING:
            s_service_negotiation(proxy, message);
            return NVX_OP_SUCCESS;
        case NVX_L4_PROXY_STATE_CONNECTED:
            return nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_READ);
        default:
            return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
}

static int s_process_write_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    struct nvx_l4_proxy_channel_handler *proxy = handler->impl;
    int error = NVX_ERROR_INVALID_STATE;
    if (proxy->state == NVX_L4_PROXY_STATE_CONNECTED) {
        if (nvx_channel_slot_send_message(slot, message, NVX_CHANNEL_DIR_WRITE) == NVX_OP_SUCCESS) {
            return NVX_OP_SUCCESS;
        }
        error = nvx_last_error_or_unknown_error();
    }
    NVX_LOGF_ERROR(
        NVX_LS_IO_L4PROXY,
        "id=%p: Destroying write message without passing it along, error %d (%s)",
        (void *)handler,
        error,
        nvx_error_str(error));
    if (message->on_completion) {
        message->on_completion(slot->channel, message, error, message->user_data);
    }
    nvx_mem_release(message->allocator, message);
    nvx_channel_shutdown(slot->channel, error);
    return NVX_OP_SUCCESS;
}

static int s_increment_read_window(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot, size_t size) {
    struct nvx_l4_proxy_channel_handler *proxy = handler->impl;
    if (!proxy->first_window_adjusted && slot->adj_right) {
        /* The negotiation window was granted before anything sat to the right: count it once. */
        proxy->first_window_adjusted = true;
        if (size < slot->window_size) {
            return nvx_raise_error(NVX_ERROR_INVALID_STATE);
        }
        size_t rest = size - slot->window_size;
        if (rest >= slot->pending_window_increment) {
            size = rest - slot->pending_window_increment;
        } else {
            slot->pending_window_increment = rest;
            size = 0;
        }
    }
    if (size > 0) {
        nvx_channel_slot_increment_read_window(slot, size);
    }
    return NVX_OP_SUCCESS;
}

static int s_shutdown(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int error_code,
    bool free_scarce_resources_immediately) {
    s_cancel_timeout(handler->impl);
    return nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
}

static size_t s_initial_window_size(struct nvx_channel_handler *handler) {
    (void)handler;
    return L4_PROXY_MESSAGE_SIZE;
}

static size_t s_message_overhead(struct nvx_channel_handler *handler) {
    (void)handler;
    return 0;
}

static void s_destroy(struct nvx_channel_handler *handler) {
    struct nvx_l4_proxy_channel_handler *proxy = handler->impl;
    if (proxy->handler.slot) {
        s_cancel_timeout(proxy);
    }
    proxy->config = nvx_l4_proxy_config_release(proxy->config);
    proxy->vtable->destroy(proxy);
}

static struct nvx_channel_handler_vtable s_l4_proxy_channel_handle_vtable = {
    .process_read_message = s_process_read_message,
    .process_write_message = s_process_write_message,
    .increment_read_window = s_increment_read_window,
    .shutdown = s_shutdown,
    .initial_window_size = s_initial_window_size,
    .message_overhead = s_message_overhead,
    .destroy = s_destroy,
};

void nvx_l4_proxy_channel_handler_init(
    struct nvx_l4_proxy_channel_handler *handler,
    struct nvx_allocator *allocator,
    struct nvx_l4_proxy_config *config,
    const struct nvx_l4_proxy_handler_options *options) {
    handler->allocator = allocator;
    handler->state = NVX_L4_PROXY_STATE_NEGOTIATING;
    handler->config = nvx_l4_proxy_config_acquire(config);
    handler->on_setup_completed = options->on_setup_completed;
    handler->user_data = options->user_data;
    handler->first_window_adjusted = false;
    handler->timeout_task = NULL;
    handler->handler.vtable = &s_l4_proxy_channel_handle_vtable;
    handler->handler.alloc = allocator;
    handler->handler.slot = NULL;
    handler->handler.impl = handler;
}

void nvx_l4_proxy_channel_handler_clean_up(struct nvx_l4_proxy_channel_handler *handler) {
    if (handler->handler.slot) {
        s_cancel_timeout(handler);
    }
    handler->config = nvx_l4_proxy_config_release(handler->config);
}

void nvx_l4_proxy_channel_handler_start_negotiation(struct nvx_l4_proxy_channel_handler *handler) {
    struct nvx_channel *channel = handler->handler.slot->channel;
    uint32_t timeout_ms = handler->config->negotiation_timeout_ms;
    uint64_t now = 0;
    if (timeout_ms > 0 && nvx_high_res_clock_get_ticks(&now) == NVX_OP_SUCCESS) {
        struct nvx_channel_task *task = nvx_mem_calloc(nvx_default_allocator(), 1, sizeof(*task));
        if (!task) {
            s_fail(handler, nvx_last_error_or_unknown_error());
            return;
        }
        nvx_channel_task_init(task, s_timeout_task_fn, handler, "socks5_negotiation_timeout");
        handler->timeout_task = task;
        uint64_t run_at = nvx_add_u64_saturating(now, nvx_mul_u64_saturating(timeout_ms, 1000000ULL));
        nvx_channel_schedule_task_future(channel, task, run_at);
    }
    s_service_negotiation(handler, NULL);
}
