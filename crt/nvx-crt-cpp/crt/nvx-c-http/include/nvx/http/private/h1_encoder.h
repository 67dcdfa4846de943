#ifndef NVX_HTTP_PRIVATE_H1_ENCODER_H
#define NVX_HTTP_PRIVATE_H1_ENCODER_H

#include <nvx/common/linked_list.h>
#include <nvx/http/request_response.h>

NVX_EXTERN_C_BEGIN

/* A chunk queued on a stream: the record and its chunk-size line in one allocation. */
struct nvx_h1_chunk {
    struct nvx_allocator *allocator;
    struct nvx_input_stream *data;
    uint64_t data_size;
    nvx_http1_stream_write_chunk_complete_fn *on_complete;
    void *user_data;
    struct nvx_linked_list_node node;
    struct nvx_byte_buf chunk_line;
};

/* Trailing headers, already in wire form with the final empty line. */
struct nvx_h1_trailer {
    struct nvx_allocator *allocator;
    struct nvx_byte_buf trailer_data;
};

/* A manual data write queued on a stream: a piece of a body whose length the Content-Length gave. */
struct nvx_h1_data_write {
    struct nvx_allocator *allocator;
    struct nvx_input_stream *data; /* or null for an empty write */
    nvx_http1_stream_write_chunk_complete_fn *on_complete;
    void *user_data;
    struct nvx_linked_list_node node;
    /* The last write of the body. */
    bool end_stream;
};

/* One outgoing message: its head built in full, and where its body comes from. */
struct nvx_h1_encoder_message {
    struct nvx_byte_buf outgoing_head_buf;
    struct nvx_input_stream *body;
    struct nvx_linked_list *pending_chunk_list;
    struct nvx_h1_trailer *trailer;
    struct nvx_linked_list *pending_data_write_list;
    struct nvx_h1_data_write *current_data_write;
    uint64_t content_length;
    bool has_connection_close_header;
    bool has_chunked_encoding_header;
    bool use_manual_data_writes;
};

enum nvx_h1_encoder_state {
    NVX_H1_ENCODER_STATE_INIT,
    NVX_H1_ENCODER_STATE_HEAD,
    NVX_H1_ENCODER_STATE_UNCHUNKED_BODY_STREAM,
    NVX_H1_ENCODER_STATE_CHUNKED_BODY_STREAM,
    NVX_H1_ENCODER_STATE_CHUNKED_BODY_STREAM_LAST_CHUNK,
    NVX_H1_ENCODER_STATE_CHUNK_NEXT,
    NVX_H1_ENCODER_STATE_CHUNK_LINE,
    NVX_H1_ENCODER_STATE_CHUNK_BODY,
    NVX_H1_ENCODER_STATE_CHUNK_END,
    NVX_H1_ENCODER_STATE_CHUNK_TRAILER,
    NVX_H1_ENCODER_STATE_DATA_WRITE_NEXT,
    NVX_H1_ENCODER_STATE_DATA_WRITE_BODY,
    NVX_H1_ENCODER_STATE_DONE,
};

struct nvx_h1_encoder {
    struct nvx_allocator *allocator;
    enum nvx_h1_encoder_state state;
    struct nvx_h1_encoder_message *message;
    /* Bytes of the current piece already written, or body bytes sent. */
    uint64_t progress_bytes;
    struct nvx_h1_chunk *current_chunk;
    uint64_t chunk_count;
    struct nvx_http_stream *current_stream;
};

/* Self-made chunks need room for a size line, some data and its CRLF. */
#define NVX_H1_ENCODER_MIN_CHUNKED_BODY_ROOM 128

NVX_COMMON_API struct nvx_h1_chunk *nvx_h1_chunk_new(
    struct nvx_allocator *allocator,
    const struct nvx_http1_chunk_options *options);
NVX_COMMON_API void nvx_h1_chunk_destroy(struct nvx_h1_chunk *chunk);
NVX_COMMON_API void nvx_h1_chunk_complete_and_destroy(
    struct nvx_h1_chunk *chunk,
    struct nvx_http_stream *http_stream,
    int error_code);
NVX_COMMON_API void nvx_h1_data_write_complete_and_destroy(
    struct nvx_h1_data_write *data_write,
    struct nvx_http_stream *http_stream,
    int error_code);

NVX_COMMON_API struct nvx_h1_trailer *nvx_h1_trailer_new(
    struct nvx_allocator *allocator,
    const struct nvx_http_headers *trailing_headers);
NVX_COMMON_API void nvx_h1_trailer_destroy(struct nvx_h1_trailer *trailer);

NVX_COMMON_API int nvx_h1_encoder_message_init_from_request(
    struct nvx_h1_encoder_message *message,
    struct nvx_allocator *allocator,
    const struct nvx_http_message *request,
    struct nvx_linked_list *pending_chunk_list,
    struct nvx_linked_list *pending_data_write_list,
    bool use_manual_data_writes);
NVX_COMMON_API int nvx_h1_encoder_message_init_from_response(
    struct nvx_h1_encoder_message *message,
    struct nvx_allocator *allocator,
    const struct nvx_http_message *response,
    bool body_headers_ignored,
    struct nvx_linked_list *pending_chunk_list);
NVX_COMMON_API void nvx_h1_encoder_message_clean_up(struct nvx_h1_encoder_message *message);

NVX_COMMON_API void nvx_h1_encoder_init(struct nvx_h1_encoder *encoder, struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_h1_encoder_clean_up(struct nvx_h1_encoder *encoder);
NVX_COMMON_API int nvx_h1_encoder_start_message(
    struct nvx_h1_encoder *encoder,
    struct nvx_h1_encoder_message *message,
    struct nvx_http_stream *stream);
/* Writes as much of the message as fits; a message that is done leaves the encoder idle. */
NVX_COMMON_API int nvx_h1_encoder_process(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *out_buf);
NVX_COMMON_API bool nvx_h1_encoder_is_message_in_progress(const struct nvx_h1_encoder *encoder);
NVX_COMMON_API bool nvx_h1_encoder_is_waiting_for_chunks(const struct nvx_h1_encoder *encoder);
NVX_COMMON_API bool nvx_h1_encoder_is_waiting_for_data_writes(const struct nvx_h1_encoder *encoder);

NVX_EXTERN_C_END

#endif
