/*
 * Declares the base that HTTP/1.1 and HTTP/2 connections and streams share: common state plus a
 * table of function pointers through which protocol-specific behaviour is called. A client connect
 * starts from the options given to nvx_http_client_connect_internal, and a bootstrap record holds
 * what is needed while the channel is being set up, including the user's setup and shutdown
 * callbacks. nvx_http_connection_new_channel_handler then yields a connection for the channel,
 * which is built by a constructor for one protocol and one role. Streams point back to their
 * connection, and both kinds of object are reference counted.
 */
#ifndef NVX_HTTP_PRIVATE_CONNECTION_IMPL_H
#define NVX_HTTP_PRIVATE_CONNECTION_IMPL_H

#include <nvx/common/hash_table.h>
#include <nvx/common/task_scheduler.h>
#include <nvx/http/connection.h>
#include <nvx/http/server.h>
#include <nvx/io/channel.h>
#include <nvx/io/channel_bootstrap.h>

NVX_EXTERN_C_BEGIN

typedef int(nvx_http_proxy_request_transform_fn)(struct nvx_http_message *request, void *user_data);

/* The first ten slots are the channel-handler table, so the handler can point at this table. */
struct nvx_http_connection_vtable {
    /* Has to stay the first member. C gives a struct and its first member the same address, so a
       pointer to this table also works as a pointer to the handler table; a field put in front
       would make the channel call the wrong functions. */
    struct nvx_channel_handler_vtable channel_handler_vtable;
    /* A connection is built before it has a place in a channel: the HTTP/1.1 and HTTP/2
       constructors below take no slot. This hook brings the slot, so work that goes through
       channel_slot has to wait for it. */
    void (*on_channel_handler_installed)(struct nvx_channel_handler *handler, struct nvx_channel_slot *slot);
    struct nvx_http_stream *(*make_request)(
        struct nvx_http_connection *client_connection,
        const struct nvx_http_make_request_options *options);
    struct nvx_http_stream *(*new_server_request_handler_stream)(const struct nvx_http_request_handler_options *options);
    /* Acts on a stream but sits in the connection's table, so a caller gets to it through the
       stream's owning_connection. */
    int (*stream_send_response)(struct nvx_http_stream *stream, struct nvx_http_message *response);
    void (*close)(struct nvx_http_connection *connection);
    void (*stop_new_requests)(struct nvx_http_connection *connection);
    bool (*is_open)(const struct nvx_http_connection *connection);
    bool (*new_requests_allowed)(const struct nvx_http_connection *connection);
    /* The increment is 32 bits wide here but size_t in the stream table. A larger value has to be
       capped before the call, or the conversion silently drops its upper bits: 4,294,967,297 would
       arrive as 1. */
    void (*update_window)(struct nvx_http_connection *connection, uint32_t increment);
    /* SETTINGS, PING and GOAWAY are HTTP/2 frames without an HTTP/1.1 counterpart, so a caller of
       this slot or those after it must first know that the connection speaks HTTP/2. */
    int (*change_settings)(
        struct nvx_http_connection *http2_connection,
        const struct nvx_http2_setting *settings_array,
        size_t num_settings,
        nvx_http2_on_change_settings_complete_fn *on_completed,
        void *user_data);
    int (*send_ping)(
        struct nvx_http_connection *http2_connection,
        const struct nvx_byte_cursor *optional_opaque_data,
        nvx_http2_on_ping_complete_fn *on_completed,
        void *user_data);
    void (*send_goaway)(
        struct nvx_http_connection *http2_connection,
        uint32_t http2_error,
        bool allow_more_streams,
        const struct nvx_byte_cursor *optional_debug_data);
    int (*get_sent_goaway)(struct nvx_http_connection *http2_connection, uint32_t *out_http2_error, uint32_t *out_last_stream_id);
    int (*get_received_goaway)(
        struct nvx_http_connection *http2_connection,
        uint32_t *out_http2_error,
        uint32_t *out_last_stream_id);
    /* The 6 in the parameter is not enforced, because C passes an array as a plain pointer. The
       caller must provide room for six entries, or the call writes past the end of its buffer. */
    void (*get_local_settings)(const struct nvx_http_connection *http2_connection, struct nvx_http2_setting out_settings[6]);
    void (*get_remote_settings)(const struct nvx_http_connection *http2_connection, struct nvx_http2_setting out_settings[6]);
};

/* Common part of a connection. The HTTP/1.1 and HTTP/2 structs both hold it as their first member,
   base, so a pointer to either can be cast to this type and back; that works only while base stays
   first. */
struct nvx_http_connection {
    const struct nvx_http_connection_vtable *vtable;
    /* Held by value, so the handler shares the connection's memory and lifetime and cannot be
       released separately. */
    struct nvx_channel_handler channel_handler;
    struct nvx_channel_slot *channel_slot;
    struct nvx_allocator *alloc;
    enum nvx_http_version http_version;
    nvx_http_proxy_request_transform_fn *proxy_request_transform;
    void *user_data;
    /* The type is a plain size_t, so the compiler does not enforce atomic access. An ordinary
       increment or decrement could lose an update from another thread and free the connection too
       early or not at all. */
    size_t refcount; /* atomic */
    /* HTTP/2 ids must rise and may not be reused on a connection: clients take odd ones such as 1,
       3, 5, and servers even ones. */
    uint32_t next_stream_id;
    /* Both arms occupy the same bytes, so the role must be known before either is used. Storing
       the client timeout on a server connection would overwrite the on_incoming_request pointer. */
    union {
        struct {
            /* Fallback for streams without a value of their own. With 3000 here, a stream set to
               500 waits 500 ms and a stream left at 0 waits 3000 ms. */
            uint64_t response_first_byte_timeout_ms;
        } client;
        struct {
            nvx_http_on_incoming_request_fn *on_incoming_request;
            nvx_http_on_server_connection_shutdown_fn *on_shutdown;
        } server;
    } client_or_server_data;
    void *client_data;
    void *server_data;
    bool stream_manual_window_management;
};

struct nvx_http_stream_vtable {
    void (*destroy)(struct nvx_http_stream *stream);
    void (*update_window)(struct nvx_http_stream *stream, size_t increment_size);
    int (*activate)(struct nvx_http_stream *stream);
    void (*cancel)(struct nvx_http_stream *stream, int error_code);
    int (*http1_write_chunk)(struct nvx_http_stream *stream, const struct nvx_http1_chunk_options *options);
    int (*http1_add_trailer)(struct nvx_http_stream *stream, const struct nvx_http_headers *trailing_headers);
    int (*http2_reset_stream)(struct nvx_http_stream *stream, uint32_t http2_error);
    int (*http2_get_received_error_code)(struct nvx_http_stream *stream, uint32_t *out);
    int (*http2_get_sent_error_code)(struct nvx_http_stream *stream, uint32_t *out);
    int (*write_data)(struct nvx_http_stream *stream, const struct nvx_http_stream_write_data_options *options);
};

struct nvx_http_stream {
    const struct nvx_http_stream_vtable *vtable;
    struct nvx_allocator *alloc;
    struct nvx_http_connection *owning_connection;
    uint32_t id;
    void *user_data;
    nvx_http_on_incoming_headers_fn *on_incoming_headers;
    nvx_http_on_incoming_header_block_done_fn *on_incoming_header_block_done;
    nvx_http_on_incoming_body_fn *on_incoming_body;
    nvx_http_on_stream_metrics_fn *on_metrics;
    nvx_http_on_stream_complete_fn *on_complete;
    /* Completion and destruction are separate events: a finished stream stays in memory while
       references to it remain. State that this callback needs must therefore outlive on_complete. */
    nvx_http_on_stream_destroy_fn *on_destroy;
    size_t refcount; /* atomic */
    /* Kept for the whole exchange because the method affects how the response is framed: a
       response to HEAD has no body even if it says Content-Length: 100, and neither has a 2xx
       response to CONNECT. */
    enum nvx_http_method request_method;
    struct nvx_http_stream_metrics metrics;
    union {
        struct {
            int response_status;
            uint64_t response_first_byte_timeout_ms;
            /* Part of the stream's own memory, so it must be disarmed before the stream is freed;
               otherwise the event loop would run a task that no longer exists. */
            struct nvx_task response_first_byte_timeout_task;
        } client;
        struct {
            /* Cursors are views, not copies, so the bytes behind the method and path must stay in
               place for as long as these fields are read. */
            struct nvx_byte_cursor request_method_str;
            struct nvx_byte_cursor request_path;
            nvx_http_on_incoming_request_done_fn *on_request_done;
        } server;
    } client_or_server_data;
    void *client_data;
    void *server_data;
};

/* The connect record: one allocation with room for the HTTP/2 settings copy and the ALPN map head. */
struct nvx_http_client_bootstrap {
    struct nvx_allocator *alloc;
    bool is_using_tls;
    bool stream_manual_window_management;
    bool prior_knowledge_http2;
    size_t initial_window_size;
    struct nvx_http_connection_monitoring_options monitoring_options;
    void *user_data;
    nvx_http_on_client_connection_setup_fn *on_setup;
    nvx_http_on_client_connection_shutdown_fn *on_shutdown;
    nvx_http_proxy_request_transform_fn *proxy_request_transform;
    uint64_t response_first_byte_timeout_ms;
    struct nvx_http1_connection_options http1_options;
    struct nvx_http2_connection_options http2_options;
    /* The map head lies inside this record's allocation, so it must not be freed through this
       pointer, and the pointer is invalid once the record is gone. */
    struct nvx_hash_table *alpn_string_map;
    struct nvx_http_connection *connection;
};

struct nvx_http_connection_system_vtable {
    int (*new_socket_channel)(struct nvx_socket_channel_bootstrap_options *options);
};

/* Test seam: replaces how socket channels are made. */
NVX_COMMON_API void nvx_http_connection_set_system_vtable(const struct nvx_http_connection_system_vtable *system_vtable);

/* The transform is passed beside the options. The bootstrap record and the connection each have a
   field for it, so it can follow the connect through to the finished connection. */
NVX_COMMON_API int nvx_http_client_connect_internal(
    const struct nvx_http_client_connection_options *options,
    nvx_http_proxy_request_transform_fn *proxy_request_transform);

/* Takes the options of both protocols because the choice between them is still open at the call.
   ALPN is a TLS extension, so alpn_string_map matters only with TLS, while prior_knowledge_http2
   covers a peer already known to speak HTTP/2. */
NVX_COMMON_API struct nvx_http_connection *nvx_http_connection_new_channel_handler(
    struct nvx_allocator *alloc,
    struct nvx_channel *channel,
    bool is_server,
    bool is_using_tls,
    bool manual_window_management,
    bool prior_knowledge_http2,
    size_t initial_window_size,
    const struct nvx_hash_table *alpn_string_map,
    const struct nvx_http1_connection_options *http1_options,
    const struct nvx_http2_connection_options *http2_options,
    void *connection_user_data);

NVX_COMMON_API void nvx_http_client_bootstrap_destroy(struct nvx_http_client_bootstrap *http_bootstrap);

/* HTTP/1.1 connections (h1_connection.c). */
NVX_COMMON_API struct nvx_http_connection *nvx_http_connection_new_http1_1_server(
    struct nvx_allocator *allocator,
    bool manual_window_management,
    size_t initial_window_size,
    const struct nvx_http1_connection_options *http1_options);
NVX_COMMON_API struct nvx_http_connection *nvx_http_connection_new_http1_1_client(
    struct nvx_allocator *allocator,
    bool manual_window_management,
    size_t initial_window_size,
    const struct nvx_http1_connection_options *http1_options);

/* HTTP/2 connections (h2_connection.c). */
NVX_COMMON_API struct nvx_http_connection *nvx_http_connection_new_http2_server(
    struct nvx_allocator *allocator,
    bool manual_window_management,
    size_t initial_window_size,
    const struct nvx_http2_connection_options *http2_options);
NVX_COMMON_API struct nvx_http_connection *nvx_http_connection_new_http2_client(
    struct nvx_allocator *allocator,
    bool manual_window_management,
    size_t initial_window_size,
    const struct nvx_http2_connection_options *http2_options);

/* Logs a header line, masking the values of credential headers. */
NVX_COMMON_API void nvx_http_log_header_line(
    const void *id,
    const char *prefix,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value);

/*
 * The response first-byte timeout of a client stream whose request is fully sent: the stream's own value, else its
 * connection's. Arming schedules fn (with the stream as its argument) on the connection's event loop; it does nothing
 * when neither value is set. The task's fn field tells whether it is armed: fn must clear it when it runs.
 */
NVX_COMMON_API void nvx_http_stream_arm_first_byte_timeout(struct nvx_http_stream *stream, nvx_task_fn *fn);
/* Disarms it (the first byte arrived, or the stream completed); safe when it is not armed. Event-loop thread only. */
NVX_COMMON_API void nvx_http_stream_cancel_first_byte_timeout(struct nvx_http_stream *stream);
/* The timeout in effect for the stream, in milliseconds (0 for none), as used in logs. */
NVX_COMMON_API uint64_t nvx_http_stream_first_byte_timeout_ms(const struct nvx_http_stream *stream);

NVX_EXTERN_C_END

#endif
