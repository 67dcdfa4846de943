#ifndef NVX_IO_CHANNEL_BOOTSTRAP_H
#define NVX_IO_CHANNEL_BOOTSTRAP_H

#include <nvx/common/ref_count.h>
#include <nvx/io/channel.h>
#include <nvx/io/host_resolver.h>
#include <nvx/io/socket.h>
#include <nvx/io/tls_channel_handler.h>

NVX_EXTERN_C_BEGIN

struct nvx_client_bootstrap;
struct nvx_server_bootstrap;
struct nvx_l4_proxy_config;

typedef void(nvx_client_bootstrap_on_channel_event_fn)(
    struct nvx_client_bootstrap *bootstrap,
    int error_code,
    struct nvx_channel *channel,
    void *user_data);
typedef void(nvx_client_bootstrap_shutdown_complete_fn)(void *user_data);

struct nvx_client_bootstrap {
    struct nvx_allocator *allocator;
    struct nvx_event_loop_group *event_loop_group;
    struct nvx_host_resolver *host_resolver;
    struct nvx_host_resolution_config host_resolver_config;
    nvx_tls_on_protocol_negotiated *on_protocol_negotiated;
    struct nvx_ref_count ref_count;
    nvx_client_bootstrap_shutdown_complete_fn *on_shutdown_complete;
    void *user_data;
};

struct nvx_client_bootstrap_options {
    struct nvx_event_loop_group *event_loop_group;
    struct nvx_host_resolver *host_resolver;
    /* Optional: the resolver's default configuration when absent. */
    const struct nvx_host_resolution_config *host_resolution_config;
    /* Called after the bootstrap has been destroyed. */
    nvx_client_bootstrap_shutdown_complete_fn *on_shutdown_complete;
    void *user_data;
};

struct nvx_socket_channel_bootstrap_options {
    struct nvx_client_bootstrap *bootstrap;
    /* Host name, or the socket path / VSOCK address for local and VSOCK sockets. */
    const char *host_name;
    uint32_t port;
    const struct nvx_socket_options *socket_options;
    /* Only with NVX_SOCKET_STREAM. Without a server name, the requested host is verified and sent. */
    const struct nvx_tls_connection_options *tls_options;
    /* Optional: the channel exists, its set-up has not finished. */
    nvx_client_bootstrap_on_channel_event_fn *creation_callback;
    /* Called exactly once, with the channel or with an error and none. */
    nvx_client_bootstrap_on_channel_event_fn *setup_callback;
    /* Called after a successful set-up, once the channel has shut down. */
    nvx_client_bootstrap_on_channel_event_fn *shutdown_callback;
    bool enable_read_back_pressure;
    void *user_data;
    /* Optional: a loop of the bootstrap's group the connection must live on. */
    struct nvx_event_loop *requested_event_loop;
    const struct nvx_host_resolution_config *host_resolution_override_config;
    struct nvx_l4_proxy_config *l4_proxy_config;
};

NVX_COMMON_API struct nvx_client_bootstrap *nvx_client_bootstrap_new(
    struct nvx_allocator *allocator,
    const struct nvx_client_bootstrap_options *options);
NVX_COMMON_API struct nvx_client_bootstrap *nvx_client_bootstrap_acquire(struct nvx_client_bootstrap *bootstrap);
NVX_COMMON_API void nvx_client_bootstrap_release(struct nvx_client_bootstrap *bootstrap);
/* Only connections requested afterwards use the callback. */
NVX_COMMON_API int nvx_client_bootstrap_set_alpn_callback(
    struct nvx_client_bootstrap *bootstrap,
    nvx_tls_on_protocol_negotiated *on_protocol_negotiated);
/* 0: under way, the setup callback will be called; -1: nothing started, no callback will be called. */
NVX_COMMON_API int nvx_client_bootstrap_new_socket_channel(struct nvx_socket_channel_bootstrap_options *options);

/* ---- Server side ---- */

typedef void(nvx_server_bootstrap_on_accept_channel_setup_fn)(
    struct nvx_server_bootstrap *bootstrap,
    int error_code,
    struct nvx_channel *channel,
    void *user_data);
typedef void(nvx_server_bootstrap_on_accept_channel_shutdown_fn)(
    struct nvx_server_bootstrap *bootstrap,
    int error_code,
    struct nvx_channel *channel,
    void *user_data);
typedef void(nvx_server_bootstrap_on_listener_setup_fn)(
    struct nvx_server_bootstrap *bootstrap,
    int error_code,
    void *user_data);
typedef void(nvx_server_bootstrap_on_server_listener_destroy_fn)(struct nvx_server_bootstrap *bootstrap, void *user_data);

struct nvx_server_bootstrap {
    struct nvx_allocator *allocator;
    struct nvx_event_loop_group *event_loop_group;
    nvx_tls_on_protocol_negotiated *on_protocol_negotiated;
    struct nvx_ref_count ref_count;
};

struct nvx_server_socket_channel_bootstrap_options {
    struct nvx_server_bootstrap *bootstrap;
    const char *host_name; /* bind address */
    uint32_t port;
    const struct nvx_socket_options *socket_options;
    const struct nvx_tls_connection_options *tls_options;
    /* Optional: the listener has started accepting, or failed to. */
    nvx_server_bootstrap_on_listener_setup_fn *setup_callback;
    /* Once per accepted connection, with its channel or with an error and none. */
    nvx_server_bootstrap_on_accept_channel_setup_fn *incoming_callback;
    /* After a channel reported through incoming_callback has shut down. */
    nvx_server_bootstrap_on_accept_channel_shutdown_fn *shutdown_callback;
    /* After the listener is gone. */
    nvx_server_bootstrap_on_server_listener_destroy_fn *destroy_callback;
    bool enable_read_back_pressure;
    void *user_data;
};

NVX_COMMON_API struct nvx_server_bootstrap *nvx_server_bootstrap_new(
    struct nvx_allocator *allocator,
    struct nvx_event_loop_group *el_group);
NVX_COMMON_API struct nvx_server_bootstrap *nvx_server_bootstrap_acquire(struct nvx_server_bootstrap *bootstrap);
NVX_COMMON_API void nvx_server_bootstrap_release(struct nvx_server_bootstrap *bootstrap);
NVX_COMMON_API int nvx_server_bootstrap_set_alpn_callback(
    struct nvx_server_bootstrap *bootstrap,
    nvx_tls_on_protocol_negotiated *on_protocol_negotiated);
/* The listening socket, or null with the error raised. */
NVX_COMMON_API struct nvx_socket *nvx_server_bootstrap_new_socket_listener(
    const struct nvx_server_socket_channel_bootstrap_options *options);
NVX_COMMON_API void nvx_server_bootstrap_destroy_socket_listener(
    struct nvx_server_bootstrap *bootstrap,
    struct nvx_socket *listener);

NVX_EXTERN_C_END

#endif
