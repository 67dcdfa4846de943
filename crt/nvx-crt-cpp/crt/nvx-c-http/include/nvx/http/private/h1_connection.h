/*
 * Lays out the state of one HTTP/1.1 connection, divided by who may touch it: thread_data belongs
 * to the channel's thread, and synced_data is shared under a lock. Client streams started
 * elsewhere are posted to new_client_stream_list, from which the cross-thread task can bring them
 * into stream_list. From there the encoder writes one stream's message at a time, while received
 * bytes wait in read_buffer until the decoder takes them for the incoming stream.
 */
#ifndef NVX_HTTP_PRIVATE_H1_CONNECTION_H
#define NVX_HTTP_PRIVATE_H1_CONNECTION_H

#include <nvx/common/linked_list.h>
#include <nvx/common/mutex.h>
#include <nvx/http/private/connection_impl.h>
#include <nvx/http/private/h1_decoder.h>
#include <nvx/http/private/h1_encoder.h>
#include <nvx/http/statistics.h>

NVX_EXTERN_C_BEGIN

enum nvx_h1_connection_read_state {
    NVX_CONNECTION_READ_OPEN = 0,
    NVX_CONNECTION_READ_SHUTTING_DOWN = 1,
    NVX_CONNECTION_READ_SHUT_DOWN_COMPLETE = 2,
};

struct nvx_h1_connection {
    struct nvx_http_connection base;
    size_t initial_stream_window_size;
    struct nvx_channel_task outgoing_stream_task;
    struct nvx_channel_task cross_thread_work_task;

    struct {
        struct nvx_linked_list stream_list;
        /* Kept apart from incoming_stream because HTTP/1.1 allows pipelining: a client may be
           writing its third request while it still reads the response to the first. */
        struct nvx_h1_stream *outgoing_stream;
        struct nvx_h1_stream *incoming_stream;
        struct nvx_h1_decoder *incoming_stream_decoder;
        struct nvx_h1_encoder encoder;
        struct {
            struct nvx_linked_list messages;
            size_t pending_bytes;
            size_t capacity;
        } read_buffer;
        size_t connection_window;
        size_t recent_window_increments;
        struct nvx_crt_statistics_http1_channel stats;
        uint64_t outgoing_stream_timestamp_ns;
        uint64_t incoming_stream_timestamp_ns;
        int pending_shutdown_error_code;
        enum nvx_h1_connection_read_state read_state;
        bool is_writing_stopped;
        bool has_switched_protocols;
        bool can_create_request_handler_stream;
        bool is_outgoing_stream_task_active;
        bool is_processing_read_messages;
        /* Server side: deadlines on the peer (0: none), each checked by its own task. */
        struct {
            /* Timeouts are spans and deadlines are points in time, all in nanoseconds: a 10-second
               timeout is 10,000,000,000, and a head whose first byte comes at 100 s is due by 110
               s. */
            uint64_t request_head_timeout_ns;
            uint64_t idle_timeout_ns;
            uint64_t head_deadline_ns;
            uint64_t idle_deadline_ns;
            struct nvx_channel_task head_task;
            struct nvx_channel_task idle_task;
            bool is_head_task_scheduled;
            bool is_idle_task_scheduled;
        } peer_timeouts;
    } thread_data;

    struct {
        struct nvx_mutex lock;
        struct nvx_linked_list new_client_stream_list;
        int new_stream_error_code;
        bool shutdown_requested;
        int shutdown_requested_error_code;
        /* There is a single task object, which must not be scheduled again while pending. Testing
           and setting this flag under the lock lets several callers share one run. */
        bool is_cross_thread_work_task_scheduled;
        bool is_open;
    } synced_data;
};

struct nvx_h1_window_stats {
    size_t connection_window;
    size_t recent_window_increments;
    size_t buffer_capacity;
    size_t buffer_pending_bytes;
    uint64_t stream_window;
    /* When false, stream_window describes no stream and should be disregarded. */
    bool has_incoming_stream;
};

/* This lock also has to cover the streams' synced_data, since an HTTP/1.1 stream has no mutex of
   its own. */
NVX_COMMON_API void nvx_h1_connection_lock_synced_data(struct nvx_h1_connection *connection);
NVX_COMMON_API void nvx_h1_connection_unlock_synced_data(struct nvx_h1_connection *connection);
NVX_COMMON_API void nvx_h1_connection_try_write_outgoing_stream(struct nvx_h1_connection *connection);
NVX_COMMON_API void nvx_h1_connection_try_process_read_messages(struct nvx_h1_connection *connection);
/*
 * Server connections only, on the connection's thread before it reads: closes the connection when a
 * request head takes longer than the first timeout from its first byte, or when no request has been
 * in progress for the second. 0 waits without limit.
 */
NVX_COMMON_API void nvx_h1_connection_set_server_timeouts(
    struct nvx_http_connection *connection,
    uint64_t request_head_timeout_ns,
    uint64_t idle_timeout_ns);
NVX_COMMON_API struct nvx_crt_statistics_http1_channel *nvx_h1_connection_get_statistics(struct nvx_http_connection *connection);
/* Read on the connection's thread; resets the recent increments. */
NVX_COMMON_API struct nvx_h1_window_stats nvx_h1_connection_window_stats(struct nvx_http_connection *connection);

NVX_EXTERN_C_END

#endif
