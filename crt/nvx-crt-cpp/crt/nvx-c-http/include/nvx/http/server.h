#ifndef NVX_HTTP_SERVER_H
#define NVX_HTTP_SERVER_H

#include <nvx/http/connection.h>

NVX_EXTERN_C_BEGIN

struct nvx_http_server;
struct nvx_server_bootstrap;

typedef void(nvx_http_server_on_incoming_connection_fn)(
    struct nvx_http_server *server,
    struct nvx_http_connection *connection,
    int error_code,
    void *user_data);
typedef void(nvx_http_server_on_destroy_fn)(void *user_data);
typedef struct nvx_http_stream *(nvx_http_on_incoming_request_fn)(struct nvx_http_connection *connection, void *user_data);
typedef void(nvx_http_on_server_connection_shutdown_fn)(
    struct nvx_http_connection *connection,
    int error_code,
    void *connection_user_data);

/*
 * How long an HTTP/1.1 server connection waits on its peer before it closes: a request head from its
 * first byte to its end, and a connection with no request in progress (before the first request and
 * between requests). 0 in a field waits without limit.
 */
struct nvx_http_server_timeouts {
    uint64_t request_head_timeout_ms;
    uint64_t idle_timeout_ms;
};

#define NVX_HTTP_SERVER_DEFAULT_REQUEST_HEAD_TIMEOUT_MS 60000
#define NVX_HTTP_SERVER_DEFAULT_IDLE_TIMEOUT_MS 300000

struct nvx_http_server_options {
    size_t record_size;
    struct nvx_allocator *allocator;
    struct nvx_server_bootstrap *bootstrap;
    struct nvx_socket_endpoint *endpoint;
    const struct nvx_socket_options *socket_options;
    const struct nvx_tls_connection_options *tls_options;
    size_t initial_window_size;
    void *server_user_data;
    nvx_http_server_on_incoming_connection_fn *on_incoming_connection;
    nvx_http_server_on_destroy_fn *on_destroy_complete;
    bool manual_window_management;
    /* Null: the defaults above (60 s for a request head, 300 s idle). */
    const struct nvx_http_server_timeouts *timeouts;
};

struct nvx_http_server_connection_options {
    size_t record_size;
    void *connection_user_data;
    nvx_http_on_incoming_request_fn *on_incoming_request;
    nvx_http_on_server_connection_shutdown_fn *on_shutdown;
};

NVX_COMMON_API struct nvx_http_server *nvx_http_server_new(const struct nvx_http_server_options *options);
NVX_COMMON_API void nvx_http_server_release(struct nvx_http_server *server);
NVX_COMMON_API const struct nvx_socket_endpoint *nvx_http_server_get_listener_endpoint(const struct nvx_http_server *server);
/* Only from inside on_incoming_connection. */
NVX_COMMON_API int nvx_http_connection_configure_server(
    struct nvx_http_connection *connection,
    const struct nvx_http_server_connection_options *options);

NVX_EXTERN_C_END

#endif
