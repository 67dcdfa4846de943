#ifndef NVX_HTTP_CONNECTION_H
#define NVX_HTTP_CONNECTION_H

#include <nvx/http/request_response.h>
#include <nvx/io/socket.h>

NVX_EXTERN_C_BEGIN

struct nvx_client_bootstrap;
struct nvx_event_loop;
struct nvx_hash_table;
struct nvx_host_resolution_config;
struct nvx_l4_proxy_config;
struct nvx_tls_connection_options;
struct nvx_http_connection;
struct nvx_http_stream;
struct nvx_http_stream_metrics;

/* ---- proxy and monitoring records (the connect path refuses them until proxies and the monitor exist) ---- */

enum nvx_http_proxy_connection_type {
    NVX_HTTP_PROXY_CONNECTION_LEGACY = 0,
    NVX_HTTP_PROXY_CONNECTION_FORWARD = 1,
    NVX_HTTP_PROXY_CONNECTION_TUNNEL = 2,
};

enum nvx_http_proxy_authentication_type {
    NVX_HTTP_PROXY_AUTH_NONE = 0,
    NVX_HTTP_PROXY_AUTH_BASIC = 1,
};

enum nvx_http_proxy_env_var_type {
    NVX_HTTP_PROXY_ENV_DISABLE = 0,
    NVX_HTTP_PROXY_ENV_ENABLE = 1,
};

struct nvx_http_proxy_strategy;

struct nvx_http_proxy_options {
    enum nvx_http_proxy_connection_type connection_type;
    struct nvx_byte_cursor host;
    uint32_t port;
    const struct nvx_tls_connection_options *tls_options;
    struct nvx_http_proxy_strategy *proxy_strategy;
    enum nvx_http_proxy_authentication_type auth_type;
    struct nvx_byte_cursor auth_username;
    struct nvx_byte_cursor auth_password;
    struct nvx_byte_cursor no_proxy_hosts;
};

struct nvx_http_proxy_env_settings {
    enum nvx_http_proxy_env_var_type env_var_type;
    enum nvx_http_proxy_connection_type connection_type;
    const struct nvx_tls_connection_options *tls_options;
};

typedef void(nvx_http_statistics_observer_fn)(size_t connection_nonce, const struct nvx_array_list *stats_list, void *user_data);

struct nvx_http_connection_monitoring_options {
    uint64_t minimum_throughput_bytes_per_second;
    uint32_t allowable_failure_interval_seconds;
    nvx_http_statistics_observer_fn *statistics_observer;
    void *statistics_observer_user_data;
};

NVX_COMMON_API bool nvx_http_connection_monitoring_options_is_valid(
    const struct nvx_http_connection_monitoring_options *options);

/* ---- client connections ---- */

typedef void(nvx_http_on_client_connection_setup_fn)(struct nvx_http_connection *connection, int error_code, void *user_data);
typedef void(nvx_http_on_client_connection_shutdown_fn)(
    struct nvx_http_connection *connection,
    int error_code,
    void *user_data);

struct nvx_http1_connection_options {
    /* With manual window management: the most unprocessed bytes held; 0 picks a size from the window. */
    size_t read_buffer_capacity;
};

struct nvx_http2_setting {
    uint32_t id;
    uint32_t value;
};

typedef void(nvx_http2_on_change_settings_complete_fn)(
    struct nvx_http_connection *http2_connection,
    int error_code,
    void *user_data);
typedef void(nvx_http2_on_ping_complete_fn)(
    struct nvx_http_connection *http2_connection,
    uint64_t round_trip_time_ns,
    int error_code,
    void *user_data);
typedef void(nvx_http2_on_goaway_received_fn)(
    struct nvx_http_connection *http2_connection,
    uint32_t last_stream_id,
    uint32_t http2_error_code,
    struct nvx_byte_cursor debug_data,
    void *user_data);
typedef void(nvx_http2_on_remote_settings_change_fn)(
    struct nvx_http_connection *http2_connection,
    const struct nvx_http2_setting *settings_array,
    size_t num_settings,
    void *user_data);

struct nvx_http2_connection_options {
    /* Sent in the connection's first SETTINGS frame. */
    struct nvx_http2_setting *initial_settings;
    size_t initial_settings_count;
    /* Called when the peer acknowledged the initial settings, or with an error when the connection ends first. */
    nvx_http2_on_change_settings_complete_fn *on_initial_settings_completed;
    /* How many closed stream ids are remembered; 0 means 32. */
    size_t closed_stream_cache_size;
    nvx_http2_on_goaway_received_fn *on_goaway_received;
    nvx_http2_on_remote_settings_change_fn *on_remote_settings_changed;
    /* The connection-level receive window opens only through nvx_http2_connection_update_window. */
    bool connection_manual_window_management;
    /* 0 means 32767. */
    uint32_t connection_window_update_threshold;
    /* 0 means half of each stream's initial receive window. */
    uint32_t stream_window_update_threshold;
};

struct nvx_http_client_connection_options {
    size_t record_size;
    struct nvx_allocator *allocator;
    struct nvx_client_bootstrap *bootstrap;
    struct nvx_byte_cursor host_name;
    uint32_t port;
    const struct nvx_socket_options *socket_options;
    const struct nvx_tls_connection_options *tls_options;
    const struct nvx_http_proxy_options *proxy_options;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    const struct nvx_http_connection_monitoring_options *monitoring_options;
    uint64_t response_first_byte_timeout_ms;
    bool manual_window_management;
    size_t initial_window_size;
    void *user_data;
    nvx_http_on_client_connection_setup_fn *on_setup;
    nvx_http_on_client_connection_shutdown_fn *on_shutdown;
    bool prior_knowledge_http2;
    /* ALPN protocol string to enum nvx_http_version, see nvx_http_alpn_map_init. */
    struct nvx_hash_table *alpn_string_map;
    const struct nvx_http1_connection_options *http1_options;
    const struct nvx_http2_connection_options *http2_options;
    struct nvx_event_loop *requested_event_loop;
    const struct nvx_host_resolution_config *host_resolution_config;
    struct nvx_l4_proxy_config *l4_proxy_config;
};

/* ---- streams ---- */

typedef int(nvx_http_on_incoming_headers_fn)(
    struct nvx_http_stream *stream,
    enum nvx_http_header_block header_block,
    const struct nvx_http_header *header_array,
    size_t num_headers,
    void *user_data);
typedef int(nvx_http_on_incoming_header_block_done_fn)(
    struct nvx_http_stream *stream,
    enum nvx_http_header_block header_block,
    void *user_data);
typedef int(nvx_http_on_incoming_body_fn)(struct nvx_http_stream *stream, const struct nvx_byte_cursor *data, void *user_data);
typedef int(nvx_http_on_incoming_request_done_fn)(struct nvx_http_stream *stream, void *user_data);
typedef void(nvx_http_on_stream_metrics_fn)(
    struct nvx_http_stream *stream,
    const struct nvx_http_stream_metrics *metrics,
    void *user_data);
typedef void(nvx_http_on_stream_complete_fn)(struct nvx_http_stream *stream, int error_code, void *user_data);
typedef void(nvx_http_on_stream_destroy_fn)(void *user_data);
typedef void(nvx_http_on_remote_end_stream_fn)(struct nvx_http_stream *stream, void *user_data);
typedef void(nvx_http_stream_write_complete_fn)(struct nvx_http_stream *stream, int error_code, void *user_data);

/* High-resolution clock ticks in nanoseconds, -1 while unknown. */
struct nvx_http_stream_metrics {
    int64_t send_start_timestamp_ns;
    int64_t send_end_timestamp_ns;
    int64_t sending_duration_ns;
    int64_t receive_start_timestamp_ns;
    int64_t receive_end_timestamp_ns;
    int64_t receiving_duration_ns;
    uint32_t stream_id;
};

struct nvx_http_make_request_options {
    size_t record_size;
    struct nvx_http_message *request;
    void *user_data;
    nvx_http_on_incoming_headers_fn *on_response_headers;
    nvx_http_on_incoming_header_block_done_fn *on_response_header_block_done;
    nvx_http_on_incoming_body_fn *on_response_body;
    nvx_http_on_stream_metrics_fn *on_metrics;
    nvx_http_on_remote_end_stream_fn *on_http2_remote_end_stream;
    nvx_http_on_stream_complete_fn *on_complete;
    nvx_http_on_stream_destroy_fn *on_destroy;
    bool http2_use_manual_data_writes;
    bool use_manual_data_writes;
    /* 0: the connection's value. */
    uint64_t response_first_byte_timeout_ms;
};

struct nvx_http_stream_write_data_options {
    struct nvx_input_stream *data;
    bool end_stream;
    nvx_http_stream_write_complete_fn *on_complete;
    void *user_data;
};

struct nvx_http_request_handler_options {
    size_t record_size;
    struct nvx_http_connection *server_connection;
    void *user_data;
    nvx_http_on_incoming_headers_fn *on_request_headers;
    nvx_http_on_incoming_header_block_done_fn *on_request_header_block_done;
    nvx_http_on_incoming_body_fn *on_request_body;
    nvx_http_on_incoming_request_done_fn *on_request_done;
    nvx_http_on_stream_complete_fn *on_complete;
    nvx_http_on_stream_destroy_fn *on_destroy;
};

/* ---- connection operations ---- */

/* 0: on_setup will be called exactly once later; -1: refused at once, no callback. */
NVX_COMMON_API int nvx_http_client_connect(const struct nvx_http_client_connection_options *options);
NVX_COMMON_API void nvx_http_connection_acquire(struct nvx_http_connection *connection);
NVX_COMMON_API void nvx_http_connection_release(struct nvx_http_connection *connection);
NVX_COMMON_API void nvx_http_connection_close(struct nvx_http_connection *connection);
NVX_COMMON_API void nvx_http_connection_stop_new_requests(struct nvx_http_connection *connection);
NVX_COMMON_API bool nvx_http_connection_is_open(const struct nvx_http_connection *connection);
NVX_COMMON_API bool nvx_http_connection_new_requests_allowed(const struct nvx_http_connection *connection);
NVX_COMMON_API bool nvx_http_connection_is_client(const struct nvx_http_connection *connection);
NVX_COMMON_API bool nvx_http_connection_is_server(const struct nvx_http_connection *connection);
NVX_COMMON_API enum nvx_http_version nvx_http_connection_get_version(const struct nvx_http_connection *connection);
NVX_COMMON_API struct nvx_channel *nvx_http_connection_get_channel(struct nvx_http_connection *connection);
NVX_COMMON_API const struct nvx_socket_endpoint *nvx_http_connection_get_remote_endpoint(
    const struct nvx_http_connection *connection);
NVX_COMMON_API struct nvx_http_stream *nvx_http_connection_make_request(
    struct nvx_http_connection *client_connection,
    const struct nvx_http_make_request_options *options);
NVX_COMMON_API uint32_t nvx_http_connection_get_next_stream_id(struct nvx_http_connection *connection);

/* HTTP/2 connections only; callable from any thread. */
NVX_COMMON_API int nvx_http2_connection_change_settings(
    struct nvx_http_connection *http2_connection,
    const struct nvx_http2_setting *settings_array,
    size_t num_settings,
    nvx_http2_on_change_settings_complete_fn *on_completed,
    void *user_data);
/* Opaque data, when given, must be 8 bytes; none sends 8 zero bytes. */
NVX_COMMON_API int nvx_http2_connection_ping(
    struct nvx_http_connection *http2_connection,
    const struct nvx_byte_cursor *optional_opaque_data,
    nvx_http2_on_ping_complete_fn *on_completed,
    void *user_data);
NVX_COMMON_API void nvx_http2_connection_send_goaway(
    struct nvx_http_connection *http2_connection,
    uint32_t http2_error,
    bool allow_more_streams,
    const struct nvx_byte_cursor *optional_debug_data);
NVX_COMMON_API int nvx_http2_connection_get_sent_goaway(
    struct nvx_http_connection *http2_connection,
    uint32_t *out_http2_error,
    uint32_t *out_last_stream_id);
NVX_COMMON_API int nvx_http2_connection_get_received_goaway(
    struct nvx_http_connection *http2_connection,
    uint32_t *out_http2_error,
    uint32_t *out_last_stream_id);
/* Fills 6 entries, one per setting id 1 to 6. */
NVX_COMMON_API void nvx_http2_connection_get_local_settings(
    const struct nvx_http_connection *http2_connection,
    struct nvx_http2_setting out_settings[6]);
NVX_COMMON_API void nvx_http2_connection_get_remote_settings(
    const struct nvx_http_connection *http2_connection,
    struct nvx_http2_setting out_settings[6]);
NVX_COMMON_API void nvx_http2_connection_update_window(struct nvx_http_connection *http2_connection, uint32_t increment_size);

/* A map from ALPN protocol string (keys owned by the map) to enum nvx_http_version stored in the value word. */
NVX_COMMON_API int nvx_http_alpn_map_init(struct nvx_allocator *allocator, struct nvx_hash_table *map);
NVX_COMMON_API int nvx_http_alpn_map_init_copy(
    struct nvx_allocator *allocator,
    struct nvx_hash_table *dest,
    const struct nvx_hash_table *src);

/* ---- stream operations ---- */

NVX_COMMON_API int nvx_http_stream_activate(struct nvx_http_stream *stream);
NVX_COMMON_API struct nvx_http_stream *nvx_http_stream_acquire(struct nvx_http_stream *stream);
NVX_COMMON_API void nvx_http_stream_release(struct nvx_http_stream *stream);
NVX_COMMON_API struct nvx_http_connection *nvx_http_stream_get_connection(const struct nvx_http_stream *stream);
NVX_COMMON_API uint32_t nvx_http_stream_get_id(const struct nvx_http_stream *stream);
NVX_COMMON_API int nvx_http_stream_get_incoming_response_status(const struct nvx_http_stream *stream, int *out_status);
NVX_COMMON_API int nvx_http_stream_get_incoming_request_method(
    const struct nvx_http_stream *stream,
    struct nvx_byte_cursor *out_method);
NVX_COMMON_API int nvx_http_stream_get_incoming_request_uri(
    const struct nvx_http_stream *stream,
    struct nvx_byte_cursor *out_uri);
NVX_COMMON_API void nvx_http_stream_update_window(struct nvx_http_stream *stream, size_t increment_size);
NVX_COMMON_API void nvx_http_stream_cancel(struct nvx_http_stream *stream, int error_code);
NVX_COMMON_API void nvx_http_stream_cancel_default_error(struct nvx_http_stream *stream);
NVX_COMMON_API int nvx_http_stream_write_data(
    struct nvx_http_stream *stream,
    const struct nvx_http_stream_write_data_options *options);
NVX_COMMON_API int nvx_http2_stream_write_data(
    struct nvx_http_stream *stream,
    const struct nvx_http_stream_write_data_options *options);
NVX_COMMON_API int nvx_http1_stream_write_chunk(
    struct nvx_http_stream *http1_stream,
    const struct nvx_http1_chunk_options *options);
NVX_COMMON_API int nvx_http1_stream_add_chunked_trailer(
    struct nvx_http_stream *http1_stream,
    const struct nvx_http_headers *trailing_headers);
NVX_COMMON_API int nvx_http2_stream_reset(struct nvx_http_stream *http2_stream, uint32_t http2_error);
NVX_COMMON_API int nvx_http2_stream_get_received_reset_error_code(struct nvx_http_stream *http2_stream, uint32_t *out);
NVX_COMMON_API int nvx_http2_stream_get_sent_reset_error_code(struct nvx_http_stream *http2_stream, uint32_t *out);
NVX_COMMON_API int nvx_http_stream_send_response(struct nvx_http_stream *stream, struct nvx_http_message *response);
NVX_COMMON_API struct nvx_http_stream *nvx_http_stream_new_server_request_handler(
    const struct nvx_http_request_handler_options *options);

NVX_EXTERN_C_END

#endif
