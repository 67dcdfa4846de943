/*
 * Waits at the right end of a channel for the one message in which a TLS handler names the
 * negotiated protocol, then replaces itself. s_alpn_process_read_message makes a new slot, asks
 * the user's callback for the matching handler and swaps the new slot into its own place, which
 * destroys the ALPN handler. From then on the new handler takes the channel's data.
 */
#include <nvx/io/channel.h>
#include <nvx/io/message_pool.h>
#include <nvx/io/tls_channel_handler.h>

struct alpn_handler {
    nvx_tls_on_protocol_negotiated *on_protocol_negotiated;
    void *user_data;
};

static int s_alpn_process_read_message(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    struct nvx_io_message *message) {
    if (message->message_tag != NVX_TLS_PROTOCOL_MESSAGE_TAG ||
        message->message_data.len < sizeof(struct nvx_tls_protocol_message)) {
        return nvx_raise_error(NVX_IO_MISSING_ALPN_MESSAGE);
    }
    struct nvx_tls_protocol_message *protocol_message = (void *)message->message_data.buffer;
    struct alpn_handler *alpn = handler->impl;

    struct nvx_channel_slot *new_slot = nvx_channel_slot_new(slot->channel);
    if (!new_slot) {
        return NVX_OP_ERR;
    }
    struct nvx_channel_handler *new_handler =
        alpn->on_protocol_negotiated(new_slot, protocol_message, alpn->user_data);
    if (!new_handler) {
        /* The new slot is not linked yet and cannot be the channel's first, as this handler's own
           slot already is in the channel, so releasing its memory undoes the step. */
        nvx_mem_release(new_slot->alloc, new_slot);
        return nvx_raise_error(NVX_IO_UNHANDLED_ALPN_PROTOCOL_MESSAGE);
    }
    /* Replacing the slot destroys this handler: nothing of it may be touched afterwards. */
    nvx_channel_slot_replace(slot, new_slot);
    /* The slot goes into the chain first, because setting the handler recomputes overheads and
       checks windows by walking the channel's linked slots. */
    nvx_channel_slot_set_handler(new_slot, new_handler);
    nvx_mem_release(message->allocator, message);
    return NVX_OP_SUCCESS;
}

static int s_alpn_shutdown(
    struct nvx_channel_handler *handler,
    struct nvx_channel_slot *slot,
    enum nvx_channel_direction dir,
    int error_code,
    bool free_scarce_resources_immediately) {
    (void)handler;
    return nvx_channel_slot_on_handler_shutdown_complete(slot, dir, error_code, free_scarce_resources_immediately);
}

static size_t s_alpn_get_initial_window_size(struct nvx_channel_handler *handler) {
    (void)handler;
    return sizeof(struct nvx_tls_protocol_message);
}

static size_t s_alpn_message_overhead(struct nvx_channel_handler *handler) {
    (void)handler;
    return 0;
}

static void s_alpn_destroy(struct nvx_channel_handler *handler) {
    nvx_mem_release(handler->alloc, handler);
}

/* process_write_message and increment_read_window stay null, and both are called on the left
   neighbour of a slot, so this handler can have no slot on its right. */
static struct nvx_channel_handler_vtable s_alpn_handler_vtable = {
    .process_read_message = s_alpn_process_read_message,
    .shutdown = s_alpn_shutdown,
    .initial_window_size = s_alpn_get_initial_window_size,
    .message_overhead = s_alpn_message_overhead,
    .destroy = s_alpn_destroy,
};

struct nvx_channel_handler *nvx_tls_alpn_handler_new(
    struct nvx_allocator *allocator,
    nvx_tls_on_protocol_negotiated on_protocol_negotiated,
    void *user_data) {
    struct nvx_channel_handler *handler = NULL;
    struct alpn_handler *alpn = NULL;
    /* One allocation holds both structures, so releasing handler in s_alpn_destroy frees alpn too. */
    if (!nvx_mem_acquire_many(allocator, 2, &handler, sizeof(*handler), &alpn, sizeof(*alpn))) {
        return NULL;
    }
    alpn->on_protocol_negotiated = on_protocol_negotiated;
    alpn->user_data = user_data;
    handler->vtable = &s_alpn_handler_vtable;
    handler->alloc = allocator;
    handler->impl = alpn;
    handler->slot = NULL;
    return handler;
}
