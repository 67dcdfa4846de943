/*
 * Internal side of proxy support: it turns the public proxy options of a connection or a
 * connection manager into an owned configuration, and opens connections through the proxy from
 * such settings. A configuration can be cloned, or turned back into an options struct for a later
 * connect, and is released with its destroy function.
 */
#ifndef NVX_HTTP_PRIVATE_PROXY_IMPL_H
#define NVX_HTTP_PRIVATE_PROXY_IMPL_H

#include <nvx/common/byte_buf.h>
#include <nvx/http/connection_manager.h>
#include <nvx/http/proxy.h>
#include <nvx/io/channel_bootstrap.h>

NVX_EXTERN_C_BEGIN

struct nvx_channel_slot;
struct nvx_tls_connection_options;

/* An owned proxy configuration: what every proxied connect of a pool or a connection is built from. */
struct nvx_http_proxy_config {
    struct nvx_allocator *allocator;
    enum nvx_http_proxy_connection_type connection_type;
    /* Held in a buffer of its own, as no_proxy_hosts is, so the configuration does not depend on
       the caller's option strings staying alive. */
    struct nvx_byte_buf host;
    uint32_t port;
    struct nvx_tls_connection_options *tls_options;
    struct nvx_http_proxy_strategy *proxy_strategy;
    struct nvx_byte_buf no_proxy_hosts;
};

struct nvx_http_proxy_system_vtable {
    /* Called through a table so that the TLS step can be replaced without touching the connect
       logic. */
    int (*setup_client_tls)(struct nvx_channel_slot *right_of_slot, struct nvx_tls_connection_options *tls_options);
};

NVX_COMMON_API struct nvx_http_proxy_config *nvx_http_proxy_config_new_from_connection_options(
    struct nvx_allocator *allocator,
    const struct nvx_http_client_connection_options *options);
NVX_COMMON_API struct nvx_http_proxy_config *nvx_http_proxy_config_new_from_manager_options(
    struct nvx_allocator *allocator,
    const struct nvx_http_connection_manager_options *options);
/* Proxy options do not say whether the connection to the final host uses TLS, so the caller passes
   that in. */
NVX_COMMON_API struct nvx_http_proxy_config *nvx_http_proxy_config_new_from_proxy_options_with_tls_info(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_options *proxy_options,
    bool is_tls_connection);
NVX_COMMON_API struct nvx_http_proxy_config *nvx_http_proxy_config_new_clone(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_config *proxy_config);
NVX_COMMON_API void nvx_http_proxy_config_destroy(struct nvx_http_proxy_config *config);
NVX_COMMON_API void nvx_http_proxy_options_init_from_config(
    struct nvx_http_proxy_options *options,
    const struct nvx_http_proxy_config *config);

NVX_COMMON_API int nvx_http_client_connect_via_proxy(const struct nvx_http_client_connection_options *options);
NVX_COMMON_API int nvx_http_proxy_new_socket_channel(
    struct nvx_socket_channel_bootstrap_options *channel_options,
    const struct nvx_http_proxy_options *proxy_options);
/* Takes no configuration or connection, so the replacement applies to the proxy code as a whole;
   set it before connects are under way. */
NVX_COMMON_API void nvx_http_proxy_system_set_vtable(const struct nvx_http_proxy_system_vtable *system_vtable);

NVX_EXTERN_C_END

#endif
