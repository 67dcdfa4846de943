/*
 * Defines the HTTP/2 wire vocabulary (frame types, flags, error codes, setting ids and size
 * limits) and the interface that turns frames into bytes. A frame is built by one of the
 * constructors, queued through its embedded list node, and written by nvx_h2_encode_frame into an
 * output buffer, possibly over several calls. Body data takes another path:
 * nvx_h2_encode_data_frame reads it from a stream and is given both flow-control windows. The
 * encoder holds the HPACK state, so frames with headers must reach the peer in the order they were
 * encoded.
 */
#ifndef NVX_HTTP_PRIVATE_H2_FRAMES_H
#define NVX_HTTP_PRIVATE_H2_FRAMES_H

#include <nvx/common/byte_buf.h>
#include <nvx/common/linked_list.h>
#include <nvx/http/connection.h>
#include <nvx/http/private/hpack.h>

NVX_EXTERN_C_BEGIN

struct nvx_input_stream;

/* Values 0x00 to 0x09 are the type bytes on the wire. UNKNOWN follows as 0x0A, a local slot for
   other types, which HTTP/2 requires a receiver to ignore; COUNT is therefore 11, enough to size a
   table with that slot. */
enum nvx_h2_frame_type {
    NVX_H2_FRAME_T_DATA = 0x00,
    NVX_H2_FRAME_T_HEADERS = 0x01,
    NVX_H2_FRAME_T_PRIORITY = 0x02,
    NVX_H2_FRAME_T_RST_STREAM = 0x03,
    NVX_H2_FRAME_T_SETTINGS = 0x04,
    NVX_H2_FRAME_T_PUSH_PROMISE = 0x05,
    NVX_H2_FRAME_T_PING = 0x06,
    NVX_H2_FRAME_T_GOAWAY = 0x07,
    NVX_H2_FRAME_T_WINDOW_UPDATE = 0x08,
    NVX_H2_FRAME_T_CONTINUATION = 0x09,
    NVX_H2_FRAME_T_UNKNOWN,
    NVX_H2_FRAME_TYPE_COUNT,
};

/* Bits that are combined in the flags byte, for example END_STREAM with END_HEADERS gives 0x05.
   ACK and END_STREAM share 0x01, so the bit can be read only together with the frame type: ACK on
   SETTINGS and PING, END_STREAM on DATA and HEADERS. */
enum nvx_h2_frame_flag {
    NVX_H2_FRAME_F_ACK = 0x01,
    NVX_H2_FRAME_F_END_STREAM = 0x01,
    NVX_H2_FRAME_F_END_HEADERS = 0x04,
    NVX_H2_FRAME_F_PADDED = 0x08,
    NVX_H2_FRAME_F_PRIORITY = 0x20,
};

enum nvx_http2_error_code {
    NVX_HTTP2_ERR_NO_ERROR = 0x00,
    NVX_HTTP2_ERR_PROTOCOL_ERROR = 0x01,
    NVX_HTTP2_ERR_INTERNAL_ERROR = 0x02,
    NVX_HTTP2_ERR_FLOW_CONTROL_ERROR = 0x03,
    NVX_HTTP2_ERR_SETTINGS_TIMEOUT = 0x04,
    NVX_HTTP2_ERR_STREAM_CLOSED = 0x05,
    NVX_HTTP2_ERR_FRAME_SIZE_ERROR = 0x06,
    NVX_HTTP2_ERR_REFUSED_STREAM = 0x07,
    NVX_HTTP2_ERR_CANCEL = 0x08,
    NVX_HTTP2_ERR_COMPRESSION_ERROR = 0x09,
    NVX_HTTP2_ERR_CONNECT_ERROR = 0x0A,
    NVX_HTTP2_ERR_ENHANCE_YOUR_CALM = 0x0B,
    NVX_HTTP2_ERR_INADEQUATE_SECURITY = 0x0C,
    NVX_HTTP2_ERR_HTTP_1_1_REQUIRED = 0x0D,
    /* Equals 14. A peer may send a code at or above it, so check the range before indexing a table
       by error code. */
    NVX_HTTP2_ERR_COUNT,
};

enum nvx_http2_settings_id {
    NVX_HTTP2_SETTINGS_BEGIN_RANGE = 0x1,
    NVX_HTTP2_SETTINGS_HEADER_TABLE_SIZE = 0x1,
    NVX_HTTP2_SETTINGS_ENABLE_PUSH = 0x2,
    NVX_HTTP2_SETTINGS_MAX_CONCURRENT_STREAMS = 0x3,
    NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE = 0x4,
    NVX_HTTP2_SETTINGS_MAX_FRAME_SIZE = 0x5,
    NVX_HTTP2_SETTINGS_MAX_HEADER_LIST_SIZE = 0x6,
    /* One past the last id, that is 7. Arrays of this size can be indexed by the id itself, with
       slot 0 left over. */
    NVX_HTTP2_SETTINGS_END_RANGE,
};

/* Stream ids have 31 bits (2^31 - 1 here), as the top bit of the 32-bit field is reserved. */
#define NVX_H2_STREAM_ID_MAX 2147483647u
#define NVX_H2_WINDOW_UPDATE_MAX 2147483647u
/* 3 bytes of payload length, 1 of type, 1 of flags and 4 of stream id. */
#define NVX_H2_FRAME_PREFIX_SIZE 9
#define NVX_H2_PAYLOAD_MAX 16384u
/* A setting takes 6 bytes, 2 for the id and 4 for the value, so 16384 / 6 gives 2730 whole
   settings, or 16380 bytes. */
#define NVX_H2_MAX_SETTINGS_PER_FRAME 2730u
#define NVX_H2_PING_DATA_SIZE 8

/* An HTTP/2 error code paired with this runtime's error code. */
struct nvx_h2err {
    uint32_t h2_code;
    int32_t nvx_code;
};

NVX_COMMON_API struct nvx_h2err nvx_h2err_from_h2_code(uint32_t h2_code);
NVX_COMMON_API struct nvx_h2err nvx_h2err_from_nvx_code(int nvx_code);
NVX_COMMON_API struct nvx_h2err nvx_h2err_from_last_error(void);
NVX_COMMON_API bool nvx_h2err_success(struct nvx_h2err err);
NVX_COMMON_API bool nvx_h2err_failed(struct nvx_h2err err);
#define NVX_H2ERR_SUCCESS ((struct nvx_h2err){0, 0})

NVX_COMMON_API const char *nvx_h2_frame_type_to_str(uint32_t type);
NVX_COMMON_API const char *nvx_http2_error_code_to_str(uint32_t h2_error_code);

struct nvx_h2_frame;
struct nvx_h2_frame_encoder;

struct nvx_h2_frame_vtable {
    void (*destroy)(struct nvx_h2_frame *frame);
    /* The complete flag lets a frame that does not fit in the output be continued in a later call
       with more room. */
    int (*encode)(struct nvx_h2_frame *frame, struct nvx_h2_frame_encoder *encoder, struct nvx_byte_buf *output, bool *complete);
};

struct nvx_h2_frame {
    const struct nvx_h2_frame_vtable *vtable;
    struct nvx_allocator *alloc;
    /* The link is part of the frame itself, so a frame can be in one list at a time and must be
       unlinked before it is destroyed. */
    struct nvx_linked_list_node node;
    uint32_t type;
    uint32_t stream_id;
    /* Sent ahead of every ordinary queued frame (PING acknowledgements). */
    bool high_priority;
    /* An answer to a peer's frame, counted against the connection's bound on such answers. */
    bool reply;
};

struct nvx_h2_frame_priority_settings {
    uint32_t stream_dependency;
    bool stream_dependency_exclusive;
    /* On the wire the byte values 0 to 255 stand for weights 1 to 256. */
    uint8_t weight;
};

struct nvx_h2_frame_encoder {
    struct nvx_allocator *allocator;
    const void *logging_id;
    struct nvx_hpack_encoder hpack;
    /* A frame that is only partly written has to be finished first: HTTP/2 allows no other frame
       between a HEADERS or PUSH_PROMISE frame and its CONTINUATION frames. */
    struct nvx_h2_frame *current_frame;
    uint32_t max_frame_size;
    /* After a failure halfway through a header block, the HPACK table may no longer match the
       peer's, which would corrupt later header blocks too. */
    bool has_errored;
};

NVX_COMMON_API int nvx_h2_validate_stream_id(uint32_t stream_id);

NVX_COMMON_API int nvx_h2_frame_encoder_init(
    struct nvx_h2_frame_encoder *encoder,
    struct nvx_allocator *allocator,
    const void *logging_id);
NVX_COMMON_API void nvx_h2_frame_encoder_clean_up(struct nvx_h2_frame_encoder *encoder);
NVX_COMMON_API void nvx_h2_frame_encoder_set_setting_header_table_size(struct nvx_h2_frame_encoder *encoder, uint32_t data);
NVX_COMMON_API void nvx_h2_frame_encoder_set_setting_max_frame_size(struct nvx_h2_frame_encoder *encoder, uint32_t data);

NVX_COMMON_API struct nvx_h2_frame *nvx_h2_frame_new_headers(
    struct nvx_allocator *allocator,
    uint32_t stream_id,
    const struct nvx_http_headers *headers,
    bool end_stream,
    uint8_t pad_length,
    const struct nvx_h2_frame_priority_settings *optional_priority);
/* stream_id is the existing stream that carries the promise; promised_stream_id is the new one the
   pushed response will use. */
NVX_COMMON_API struct nvx_h2_frame *nvx_h2_frame_new_push_promise(
    struct nvx_allocator *allocator,
    uint32_t stream_id,
    uint32_t promised_stream_id,
    const struct nvx_http_headers *headers,
    uint8_t pad_length);
NVX_COMMON_API struct nvx_h2_frame *nvx_h2_frame_new_priority(
    struct nvx_allocator *allocator,
    uint32_t stream_id,
    const struct nvx_h2_frame_priority_settings *priority);
NVX_COMMON_API struct nvx_h2_frame *nvx_h2_frame_new_rst_stream(
    struct nvx_allocator *allocator,
    uint32_t stream_id,
    uint32_t error_code);
/* HTTP/2 requires an acknowledgement to have an empty payload, so ack goes with no settings. */
NVX_COMMON_API struct nvx_h2_frame *nvx_h2_frame_new_settings(
    struct nvx_allocator *allocator,
    const struct nvx_http2_setting *settings_array,
    size_t num_settings,
    bool ack);
/* An acknowledgement must carry the same 8 bytes as the PING it answers. */
NVX_COMMON_API struct nvx_h2_frame *nvx_h2_frame_new_ping(
    struct nvx_allocator *allocator,
    bool ack,
    const uint8_t opaque_data[NVX_H2_PING_DATA_SIZE]);
/* Tells the peer that streams it opened above last_stream_id were not processed and can be retried
   elsewhere. */
NVX_COMMON_API struct nvx_h2_frame *nvx_h2_frame_new_goaway(
    struct nvx_allocator *allocator,
    uint32_t last_stream_id,
    uint32_t error_code,
    struct nvx_byte_cursor debug_data);
NVX_COMMON_API struct nvx_h2_frame *nvx_h2_frame_new_window_update(
    struct nvx_allocator *allocator,
    uint32_t stream_id,
    uint32_t window_size_increment);
NVX_COMMON_API void nvx_h2_frame_destroy(struct nvx_h2_frame *frame);

NVX_COMMON_API int nvx_h2_encode_frame(
    struct nvx_h2_frame_encoder *encoder,
    struct nvx_h2_frame *frame,
    struct nvx_byte_buf *output,
    bool *frame_complete);

/* The stream window is signed because a smaller INITIAL_WINDOW_SIZE can push it below zero: with
   5535 left of 65535, a change to 16384 subtracts 49151 and leaves -43616. That setting does not
   touch the connection window, which stays unsigned. Payload is bound by both windows, so 5000 on
   the stream and 3000 on the connection permit at most 3000 bytes, padding included. The three
   result flags keep apart a finished body, one with nothing to give for now, and one that failed. */
NVX_COMMON_API int nvx_h2_encode_data_frame(
    struct nvx_h2_frame_encoder *encoder,
    uint32_t stream_id,
    struct nvx_input_stream *body_stream,
    bool body_ends_stream,
    uint8_t pad_length,
    int32_t *stream_window_size_peer,
    uint32_t *connection_window_size_peer,
    struct nvx_byte_buf *output,
    bool *body_complete,
    bool *body_stalled,
    bool *body_failed);

NVX_EXTERN_C_END

#endif
