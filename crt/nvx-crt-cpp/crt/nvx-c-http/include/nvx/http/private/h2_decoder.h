/*
 * Declares an HTTP/2 frame decoder that takes received bytes in and reports what they contain
 * through a table of callbacks. The owner fills a parameter block with the allocator, callbacks
 * and userdata, creates the decoder, feeds it through nvx_h2_decode and destroys it at the end.
 * Header blocks, pushed header blocks and DATA payloads are reported as begin, item and end calls,
 * while short control frames take a single call. The setters adjust the decoder's settings during
 * its life.
 */
#ifndef NVX_HTTP_PRIVATE_H2_DECODER_H
#define NVX_HTTP_PRIVATE_H2_DECODER_H

#include <nvx/http/private/h2_frames.h>

NVX_EXTERN_C_BEGIN

/* Setting values at start, and the bounds a peer's values must keep, indexed by setting id (0 unused). */
NVX_COMMON_API extern const uint32_t nvx_h2_settings_initial[NVX_HTTP2_SETTINGS_END_RANGE];
/* The setting id is the first index. NVX_HTTP2_SETTINGS_END_RANGE is 7, so ids 1 to 6 fit; a peer
   may send an unknown id, which has to be filtered out before it is used here. */
NVX_COMMON_API extern const uint32_t nvx_h2_settings_bounds[NVX_HTTP2_SETTINGS_END_RANGE][2];
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_h2_connection_preface_client_string;

struct nvx_h2_decoder_vtable {
    struct nvx_h2err (*on_headers_begin)(uint32_t stream_id, void *userdata);
    struct nvx_h2err (*on_headers_i)(
        uint32_t stream_id,
        const struct nvx_http_header *header,
        enum nvx_http_header_name name_enum,
        enum nvx_http_header_block block_type,
        void *userdata);
    /* HPACK state is shared by the whole connection, so even a malformed block has to be decoded
       to its end; the flag allows the fault to be charged to this stream alone. */
    struct nvx_h2err (*on_headers_end)(
        uint32_t stream_id,
        bool malformed,
        enum nvx_http_header_block block_type,
        void *userdata);
    struct nvx_h2err (*on_push_promise_begin)(uint32_t stream_id, uint32_t promised_stream_id, void *userdata);
    struct nvx_h2err (*on_push_promise_i)(
        uint32_t stream_id,
        const struct nvx_http_header *header,
        enum nvx_http_header_name name_enum,
        void *userdata);
    struct nvx_h2err (*on_push_promise_end)(uint32_t stream_id, bool malformed, void *userdata);
    /* Padding uses up HTTP/2 flow-control window although it is not body data, hence its size is
       passed separately. */
    struct nvx_h2err (*on_data_begin)(
        uint32_t stream_id,
        uint32_t payload_len,
        uint32_t total_padding_bytes,
        bool end_stream,
        void *userdata);
    struct nvx_h2err (*on_data_i)(uint32_t stream_id, struct nvx_byte_cursor data, void *userdata);
    struct nvx_h2err (*on_data_end)(uint32_t stream_id, void *userdata);
    struct nvx_h2err (*on_end_stream)(uint32_t stream_id, void *userdata);
    struct nvx_h2err (*on_rst_stream)(uint32_t stream_id, uint32_t error_code, void *userdata);
    struct nvx_h2err (*on_ping_ack)(uint8_t opaque_data[NVX_H2_PING_DATA_SIZE], void *userdata);
    struct nvx_h2err (*on_ping)(uint8_t opaque_data[NVX_H2_PING_DATA_SIZE], void *userdata);
    struct nvx_h2err (*on_settings_ack)(void *userdata);
    struct nvx_h2err (*on_settings)(const struct nvx_http2_setting *settings_array, size_t num_settings, void *userdata);
    struct nvx_h2err (*on_goaway)(
        uint32_t last_stream,
        uint32_t error_code,
        struct nvx_byte_cursor debug_data,
        void *userdata);
    /* Stream id 0 means the connection's own window. */
    struct nvx_h2err (*on_window_update)(uint32_t stream_id, uint32_t window_size_increment, void *userdata);
    /* A fault that ends one stream only (RST_STREAM with the code), not the connection. */
    struct nvx_h2err (*on_stream_error)(uint32_t stream_id, uint32_t h2_error_code, void *userdata);
};

struct nvx_h2_decoder_params {
    struct nvx_allocator *alloc;
    const struct nvx_h2_decoder_vtable *vtable;
    void *userdata;
    const void *logging_id;
    /* The two sides open differently in HTTP/2: a server first receives the fixed client string
       and then SETTINGS, a client receives SETTINGS straight away. */
    bool is_server;
    bool skip_connection_preface;
};

struct nvx_h2_decoder;

NVX_COMMON_API struct nvx_h2_decoder *nvx_h2_decoder_new(const struct nvx_h2_decoder_params *params);
NVX_COMMON_API void nvx_h2_decoder_destroy(struct nvx_h2_decoder *decoder);
/* The cursor is passed by pointer, so the call can move it past the bytes it has used. */
NVX_COMMON_API struct nvx_h2err nvx_h2_decode(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *data);
NVX_COMMON_API void nvx_h2_decoder_set_setting_header_table_size(struct nvx_h2_decoder *decoder, uint32_t data);
NVX_COMMON_API void nvx_h2_decoder_set_setting_enable_push(struct nvx_h2_decoder *decoder, uint32_t data);
NVX_COMMON_API void nvx_h2_decoder_set_setting_max_frame_size(struct nvx_h2_decoder *decoder, uint32_t data);
NVX_COMMON_API void nvx_h2_decoder_set_setting_max_header_list_size(struct nvx_h2_decoder *decoder, uint32_t data);

NVX_EXTERN_C_END

#endif
