#ifndef NVX_IO_SOCKET_H
#define NVX_IO_SOCKET_H

#include <nvx/io/channel.h>
#include <nvx/io/io.h>

NVX_EXTERN_C_BEGIN

enum nvx_socket_domain {
    NVX_SOCKET_IPV4 = 0,
    NVX_SOCKET_IPV6 = 1,
    NVX_SOCKET_LOCAL = 2, /* a socket path */
    NVX_SOCKET_VSOCK = 3,
};

enum nvx_socket_type {
    NVX_SOCKET_STREAM = 0,
    NVX_SOCKET_DGRAM = 1,
};

enum nvx_socket_impl_type {
    NVX_SOCKET_IMPL_PLATFORM_DEFAULT = 0,
    NVX_SOCKET_IMPL_POSIX = 1,
    NVX_SOCKET_IMPL_WINSOCK = 2,
    NVX_SOCKET_IMPL_APPLE_NETWORK_FRAMEWORK = 3,
};

#define NVX_NETWORK_INTERFACE_NAME_MAX 16
#define NVX_ADDRESS_MAX_LEN 104

struct nvx_socket_options {
    enum nvx_socket_type type;
    enum nvx_socket_domain domain;
    enum nvx_socket_impl_type impl_type;
    uint32_t connect_timeout_ms;
    /* Seconds of idle time before keep-alive probes; 0 leaves the system's value. */
    uint16_t keep_alive_interval;
    /* Seconds between keep-alive probes; 0 leaves the system's value. */
    uint16_t keep_alive_timeout;
    /* 0 leaves the system's value. */
    uint16_t keep_alive_probe_count;
    bool keepalive;
    /* 0 leaves the system's no-delay setting, 1 turns no-delay on, anything else turns it off. */
    int nodelay_setting;
    /* NUL-terminated; empty for none. */
    char network_interface_name[NVX_NETWORK_INTERFACE_NAME_MAX];
};

struct nvx_socket_endpoint {
    char address[NVX_ADDRESS_MAX_LEN]; /* IPv4 or IPv6 literal, or a socket path */
    uint32_t port;
};

enum nvx_socket_state {
    NVX_SOCKET_STATE_INIT = 0x01,
    NVX_SOCKET_STATE_CONNECTING = 0x02,
    NVX_SOCKET_STATE_CONNECTED_READ = 0x04,
    NVX_SOCKET_STATE_CONNECTED_WRITE = 0x08,
    NVX_SOCKET_STATE_BOUND = 0x10,
    NVX_SOCKET_STATE_LISTENING = 0x20,
    NVX_SOCKET_STATE_TIMEDOUT = 0x40,
    NVX_SOCKET_STATE_ERROR = 0x80,
    NVX_SOCKET_STATE_CLOSED = 0x81,
};

#define NVX_SOCKET_STATE_CONNECTED (NVX_SOCKET_STATE_CONNECTED_READ | NVX_SOCKET_STATE_CONNECTED_WRITE)

struct nvx_socket;
struct nvx_tls_connection_options;

typedef void(nvx_socket_on_connection_result_fn)(struct nvx_socket *socket, int error_code, void *user_data);
/* The new socket belongs to the callee. */
typedef void(nvx_socket_on_accept_result_fn)(
    struct nvx_socket *socket,
    int error_code,
    struct nvx_socket *new_socket,
    void *user_data);
typedef void(nvx_socket_on_accept_started_fn)(struct nvx_socket *socket, int error_code, void *user_data);
typedef void(nvx_socket_on_write_completed_fn)(
    struct nvx_socket *socket,
    int error_code,
    size_t bytes_written,
    void *user_data);
typedef void(nvx_socket_on_readable_fn)(struct nvx_socket *socket, int error_code, void *user_data);
typedef void(nvx_socket_on_shutdown_complete_fn)(void *user_data);

struct nvx_socket_connect_options {
    const struct nvx_socket_endpoint *remote_endpoint;
    struct nvx_event_loop *event_loop;
    nvx_socket_on_connection_result_fn *on_connection_result;
    void *user_data;
    const struct nvx_tls_connection_options *tls_connection_options;
};

struct nvx_socket_bind_options {
    const struct nvx_socket_endpoint *local_endpoint;
    void *user_data;
    struct nvx_event_loop *event_loop;
    const struct nvx_tls_connection_options *tls_connection_options;
};

struct nvx_socket_listener_options {
    nvx_socket_on_accept_result_fn *on_accept_result;
    void *on_accept_result_user_data;
    nvx_socket_on_accept_started_fn *on_accept_start;
    void *on_accept_start_user_data;
};

struct nvx_socket_vtable {
    void (*socket_cleanup_fn)(struct nvx_socket *socket);
    int (*socket_connect_fn)(struct nvx_socket *socket, const struct nvx_socket_connect_options *options);
    int (*socket_bind_fn)(struct nvx_socket *socket, const struct nvx_socket_bind_options *options);
    int (*socket_listen_fn)(struct nvx_socket *socket, int backlog_size);
    int (*socket_start_accept_fn)(
        struct nvx_socket *socket,
        struct nvx_event_loop *accept_loop,
        struct nvx_socket_listener_options options);
    int (*socket_stop_accept_fn)(struct nvx_socket *socket);
    int (*socket_close_fn)(struct nvx_socket *socket);
    int (*socket_shutdown_dir_fn)(struct nvx_socket *socket, enum nvx_channel_direction dir);
    int (*socket_set_options_fn)(struct nvx_socket *socket, const struct nvx_socket_options *options);
    int (*socket_assign_to_event_loop_fn)(struct nvx_socket *socket, struct nvx_event_loop *event_loop);
    int (*socket_subscribe_to_readable_events_fn)(
        struct nvx_socket *socket,
        nvx_socket_on_readable_fn *on_readable,
        void *user_data);
    int (*socket_read_fn)(struct nvx_socket *socket, struct nvx_byte_buf *buffer, size_t *amount_read);
    int (*socket_write_fn)(
        struct nvx_socket *socket,
        const struct nvx_byte_cursor *cursor,
        nvx_socket_on_write_completed_fn *written_fn,
        void *user_data);
    int (*socket_get_error_fn)(struct nvx_socket *socket);
    bool (*socket_is_open_fn)(struct nvx_socket *socket);
    int (*socket_set_close_callback)(
        struct nvx_socket *socket,
        nvx_socket_on_shutdown_complete_fn *fn,
        void *user_data);
    int (*socket_set_cleanup_callback)(
        struct nvx_socket *socket,
        nvx_socket_on_shutdown_complete_fn *fn,
        void *user_data);
    struct nvx_byte_buf (*socket_get_protocol_fn)(const struct nvx_socket *socket);
    struct nvx_string *(*socket_get_server_name_fn)(const struct nvx_socket *socket);
};

struct nvx_socket {
    struct nvx_socket_vtable *vtable;
    struct nvx_allocator *allocator;
    struct nvx_socket_endpoint local_endpoint;
    struct nvx_socket_endpoint remote_endpoint;
    struct nvx_socket_options options;
    struct nvx_io_handle io_handle;
    struct nvx_event_loop *event_loop;
    struct nvx_channel_handler *handler;
    int state;
    nvx_socket_on_readable_fn *readable_fn;
    void *readable_user_data;
    nvx_socket_on_connection_result_fn *connect_result_callback;
    nvx_socket_on_accept_result_fn *accept_result_fn;
    void *callback_user_data;
    void *impl;
};

NVX_COMMON_API int nvx_socket_init(
    struct nvx_socket *socket,
    struct nvx_allocator *alloc,
    const struct nvx_socket_options *options);
NVX_COMMON_API int nvx_socket_init_posix(
    struct nvx_socket *socket,
    struct nvx_allocator *alloc,
    const struct nvx_socket_options *options);
NVX_COMMON_API int nvx_socket_init_winsock(
    struct nvx_socket *socket,
    struct nvx_allocator *alloc,
    const struct nvx_socket_options *options);
NVX_COMMON_API int nvx_socket_init_apple_nw_socket(
    struct nvx_socket *socket,
    struct nvx_allocator *alloc,
    const struct nvx_socket_options *options);
NVX_COMMON_API enum nvx_socket_impl_type nvx_socket_get_default_impl_type(void);
NVX_COMMON_API bool nvx_is_using_secitem(void);

NVX_COMMON_API void nvx_socket_clean_up(struct nvx_socket *socket);
NVX_COMMON_API int nvx_socket_connect(struct nvx_socket *socket, const struct nvx_socket_connect_options *options);
NVX_COMMON_API int nvx_socket_bind(struct nvx_socket *socket, const struct nvx_socket_bind_options *options);
NVX_COMMON_API int nvx_socket_listen(struct nvx_socket *socket, int backlog_size);
NVX_COMMON_API int nvx_socket_start_accept(
    struct nvx_socket *socket,
    struct nvx_event_loop *accept_loop,
    struct nvx_socket_listener_options options);
NVX_COMMON_API int nvx_socket_stop_accept(struct nvx_socket *socket);
NVX_COMMON_API int nvx_socket_close(struct nvx_socket *socket);
NVX_COMMON_API int nvx_socket_shutdown_dir(struct nvx_socket *socket, enum nvx_channel_direction dir);
NVX_COMMON_API int nvx_socket_set_options(struct nvx_socket *socket, const struct nvx_socket_options *options);
NVX_COMMON_API int nvx_socket_assign_to_event_loop(struct nvx_socket *socket, struct nvx_event_loop *event_loop);
NVX_COMMON_API int nvx_socket_subscribe_to_readable_events(
    struct nvx_socket *socket,
    nvx_socket_on_readable_fn *on_readable,
    void *user_data);
/* Appends into the buffer's free space. */
NVX_COMMON_API int nvx_socket_read(struct nvx_socket *socket, struct nvx_byte_buf *buffer, size_t *amount_read);
/* The bytes must stay alive until written_fn runs; it never runs inside this call. */
NVX_COMMON_API int nvx_socket_write(
    struct nvx_socket *socket,
    const struct nvx_byte_cursor *cursor,
    nvx_socket_on_write_completed_fn *written_fn,
    void *user_data);
NVX_COMMON_API int nvx_socket_get_error(struct nvx_socket *socket);
NVX_COMMON_API bool nvx_socket_is_open(struct nvx_socket *socket);
NVX_COMMON_API int nvx_socket_set_close_complete_callback(
    struct nvx_socket *socket,
    nvx_socket_on_shutdown_complete_fn *fn,
    void *user_data);
NVX_COMMON_API int nvx_socket_set_cleanup_complete_callback(
    struct nvx_socket *socket,
    nvx_socket_on_shutdown_complete_fn *fn,
    void *user_data);
NVX_COMMON_API struct nvx_event_loop *nvx_socket_get_event_loop(struct nvx_socket *socket);
NVX_COMMON_API int nvx_socket_get_bound_address(const struct nvx_socket *socket, struct nvx_socket_endpoint *out_address);

NVX_COMMON_API int nvx_socket_validate_port_for_connect(uint32_t port, enum nvx_socket_domain domain);
NVX_COMMON_API int nvx_socket_validate_port_for_bind(uint32_t port, enum nvx_socket_domain domain);
NVX_COMMON_API int nvx_parse_ipv4_address(const struct nvx_string *src, uint32_t *dst);
NVX_COMMON_API int nvx_parse_ipv6_address(const struct nvx_string *src, struct nvx_byte_buf *dst);
NVX_COMMON_API bool nvx_is_network_interface_name_valid(const char *interface_name);
NVX_COMMON_API void nvx_socket_endpoint_init_local_address_for_test(struct nvx_socket_endpoint *endpoint);

NVX_EXTERN_C_END

#endif
