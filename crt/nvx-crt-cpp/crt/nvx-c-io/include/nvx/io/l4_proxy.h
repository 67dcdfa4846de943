#ifndef NVX_IO_L4_PROXY_H
#define NVX_IO_L4_PROXY_H

#include <nvx/common/byte_buf.h>
#include <nvx/common/ref_count.h>
#include <nvx/io/channel.h>

NVX_EXTERN_C_BEGIN

/*
 * A proxy reached over TCP that connects the client through to the real destination with a protocol of its
 * own. The configuration comes from callers; the protocol itself is supplied by an implementation through
 * the two operation tables below. The handler base sits right of the socket handler while the negotiation
 * runs and passes data through untouched afterwards.
 */

struct nvx_l4_proxy_config;
struct nvx_l4_proxy_channel_handler;

typedef void(nvx_l4_proxy_on_setup_completed_fn)(struct nvx_channel *channel, int error_code, void *user_data);

struct nvx_l4_proxy_handler_options {
    struct nvx_byte_cursor destination_host;
    uint32_t destination_port;
    nvx_l4_proxy_on_setup_completed_fn *on_setup_completed;
    void *user_data;
};

struct nvx_l4_proxy_config_vtable {
    struct nvx_l4_proxy_channel_handler *(*new_channel_handler)(
        struct nvx_l4_proxy_config *config,
        const struct nvx_l4_proxy_handler_options *options);
};

enum nvx_l4_proxy_state {
    NVX_L4_PROXY_STATE_NEGOTIATING = 0,
    NVX_L4_PROXY_STATE_CONNECTED = 1,
    NVX_L4_PROXY_STATE_FAILED = 2,
};

struct nvx_l4_proxy_config {
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    const struct nvx_l4_proxy_config_vtable *vtable;
    void *impl;
    struct nvx_byte_buf proxy_host;
    uint32_t proxy_port;
    uint32_t negotiation_timeout_ms; /* 0: none */
};

struct nvx_l4_proxy_address {
    struct nvx_byte_cursor host;
    uint32_t port;
};

/* What one negotiation step sees and answers. */
struct nvx_l4_proxy_negotiation_context {
    struct nvx_byte_cursor *incoming; /* null when there is none; advanced by what was consumed */
    enum nvx_l4_proxy_state state;    /* in: the handler's state; out: the state after this step */
    struct nvx_byte_buf *outgoing;    /* up to 1024 bytes sent to the proxy */
    int error_code;                   /* out, on failure */
};

struct nvx_l4_proxy_channel_handler_vtable {
    int (*negotiate)(struct nvx_l4_proxy_channel_handler *handler, struct nvx_l4_proxy_negotiation_context *context);
    void (*destroy)(struct nvx_l4_proxy_channel_handler *handler);
};

struct nvx_l4_proxy_channel_handler {
    struct nvx_allocator *allocator;
    const struct nvx_l4_proxy_channel_handler_vtable *vtable;
    struct nvx_channel_handler handler;
    struct nvx_l4_proxy_config *config;
    nvx_l4_proxy_on_setup_completed_fn *on_setup_completed;
    void *user_data;
    enum nvx_l4_proxy_state state;
    bool first_window_adjusted;
    struct nvx_channel_task *timeout_task;
};

NVX_COMMON_API struct nvx_l4_proxy_config *nvx_l4_proxy_config_acquire(struct nvx_l4_proxy_config *config);
NVX_COMMON_API struct nvx_l4_proxy_config *nvx_l4_proxy_config_release(struct nvx_l4_proxy_config *config);
NVX_COMMON_API struct nvx_l4_proxy_channel_handler *nvx_l4_proxy_config_new_channel_handler(
    struct nvx_l4_proxy_config *config,
    const struct nvx_l4_proxy_handler_options *options);
NVX_COMMON_API void nvx_l4_proxy_config_get_proxy_address(
    const struct nvx_l4_proxy_config *config,
    struct nvx_l4_proxy_address *out_address);
NVX_COMMON_API void nvx_l4_proxy_config_clean_up(struct nvx_l4_proxy_config *config);

NVX_COMMON_API void nvx_l4_proxy_channel_handler_init(
    struct nvx_l4_proxy_channel_handler *handler,
    struct nvx_allocator *allocator,
    struct nvx_l4_proxy_config *config,
    const struct nvx_l4_proxy_handler_options *options);
NVX_COMMON_API void nvx_l4_proxy_channel_handler_clean_up(struct nvx_l4_proxy_channel_handler *handler);
/* On the channel's thread, after the handler has been set into its slot. */
NVX_COMMON_API void nvx_l4_proxy_channel_handler_start_negotiation(struct nvx_l4_proxy_channel_handler *handler);

NVX_EXTERN_C_END

#endif
