/*
 * Holds one HTTP/1.1 request and response exchange, from creation through activation to
 * completion. Chunks, data writes, window updates and a server's response are first posted in
 * synced_data, and the stream's cross-thread task carries them to the channel's thread. The
 * encoder message refers to pending lists rather than holding them, so work added later can still
 * reach a message already being sent.
 */
#ifndef NVX_HTTP_PRIVATE_H1_STREAM_H
#define NVX_HTTP_PRIVATE_H1_STREAM_H

#include <nvx/http/private/h1_connection.h>

NVX_EXTERN_C_BEGIN

enum nvx_h1_stream_api_state {
    NVX_H1_STREAM_API_STATE_INIT = 0,
    NVX_H1_STREAM_API_STATE_ACTIVE = 1,
    NVX_H1_STREAM_API_STATE_COMPLETE = 2,
};

struct nvx_h1_stream {
    struct nvx_http_stream base;
    struct nvx_linked_list_node node;
    struct nvx_channel_task cross_thread_work_task;
    struct nvx_h1_encoder_message encoder_message;

    struct {
        struct nvx_linked_list pending_chunk_list;
        struct nvx_linked_list pending_data_write_list;
        size_t stream_window;
        bool use_manual_data_writes;
        bool has_outgoing_response;
    } thread_data;

    struct nvx_byte_buf incoming_storage_buf;
    /* The two directions finish independently: a response can be complete before the request body
       has been fully sent, so neither flag alone means that the exchange is over. */
    bool is_outgoing_message_done;
    bool is_incoming_message_done;
    bool is_incoming_head_done;
    bool is_final_stream;

    /* Guarded by the connection's lock, as this struct has none. */
    struct {
        enum nvx_h1_stream_api_state api_state;
        struct nvx_linked_list pending_chunk_list;
        struct nvx_linked_list pending_data_write_list;
        struct nvx_h1_trailer *pending_trailer;
        size_t pending_window_update;
        struct nvx_h1_encoder_message pending_outgoing_response;
        bool is_cross_thread_work_task_scheduled;
        bool has_outgoing_response;
        bool using_chunked_encoding;
        bool has_final_chunk;
        bool has_final_write;
        bool has_added_trailer;
    } synced_data;
};

NVX_COMMON_API struct nvx_h1_stream *nvx_h1_stream_new_request(
    struct nvx_http_connection *client_connection,
    const struct nvx_http_make_request_options *options);
NVX_COMMON_API struct nvx_h1_stream *nvx_h1_stream_new_request_handler(const struct nvx_http_request_handler_options *options);
NVX_COMMON_API int nvx_h1_stream_send_response(struct nvx_h1_stream *stream, struct nvx_http_message *response);
NVX_COMMON_API int nvx_h1_stream_activate(struct nvx_http_stream *stream);
NVX_COMMON_API void nvx_h1_stream_cancel(struct nvx_http_stream *stream, int error_code);

NVX_EXTERN_C_END

#endif
