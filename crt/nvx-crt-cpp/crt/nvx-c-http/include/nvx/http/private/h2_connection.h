/*
 * Lays out HTTP/2 connections and streams and the calls between them. Other threads post streams,
 * frames, settings, pings, goaways and window increments under a lock, and a cross-thread task
 * takes them to the loop thread, which owns thread_data. Outgoing work is split into a frame queue
 * and lists of streams that are ready to send, short of window or waiting for writes. In the other
 * direction, the decoder's events reach a stream through the nvx_h2_stream_on_decoder functions,
 * which answer with an nvx_h2err.
 */
#ifndef NVX_HTTP_PRIVATE_H2_CONNECTION_H
#define NVX_HTTP_PRIVATE_H2_CONNECTION_H

#include <nvx/common/cache.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/linked_list.h>
#include <nvx/common/mutex.h>
#include <nvx/http/private/connection_impl.h>
#include <nvx/http/private/h2_decoder.h>
#include <nvx/http/statistics.h>

NVX_EXTERN_C_BEGIN

enum nvx_h2_stream_closed_reason {
    /* The reason is worth keeping because late frames are judged by it. After we send a reset,
       frames the peer had already sent may still arrive and are to be tolerated, whereas frames
       after the peer's own END_STREAM are an error. */
    NVX_H2_CLOSED_BY_END_STREAM = 1,
    NVX_H2_CLOSED_BY_RST_RECEIVED = 2,
    NVX_H2_CLOSED_BY_RST_SENT = 3,
};

enum nvx_h2_body_mode {
    NVX_H2_BODY_NONE = 0,
    NVX_H2_BODY_WAITING_WRITES = 1,
    NVX_H2_BODY_ONGOING = 2,
};

/* Result of trying to write one DATA frame, which decides where the stream goes next. A stream
   short of window has to wait for a WINDOW_UPDATE, one without writes for the user, and a stalled
   body for its input stream to produce more. */
enum nvx_h2_data_outcome {
    NVX_H2_DATA_DONE = 0,
    NVX_H2_DATA_MORE = 1,
    NVX_H2_DATA_BODY_STALLED = 2,
    NVX_H2_DATA_WAITING_WRITES = 3,
    NVX_H2_DATA_WINDOW_STALLED = 4,
};

enum nvx_h2_stream_state {
    NVX_H2_STREAM_STATE_IDLE,
    NVX_H2_STREAM_STATE_RESERVED_LOCAL,
    NVX_H2_STREAM_STATE_RESERVED_REMOTE,
    NVX_H2_STREAM_STATE_OPEN,
    NVX_H2_STREAM_STATE_HALF_CLOSED_LOCAL,
    NVX_H2_STREAM_STATE_HALF_CLOSED_REMOTE,
    NVX_H2_STREAM_STATE_CLOSED,
    /* Not a state: it equals the number of states before it and must stay last. */
    NVX_H2_STREAM_STATE_COUNT,
};

enum nvx_h2_stream_phase {
    NVX_H2_PHASE_CREATED = 0,
    NVX_H2_PHASE_ACTIVE = 1,
    NVX_H2_PHASE_COMPLETE = 2,
};

/* Windows are sent only when above this, so that tiny DATA frames are not made. */
#define NVX_H2_MIN_WINDOW_FOR_DATA 256

struct nvx_h2_connection {
    struct nvx_http_connection base;
    nvx_http2_on_goaway_received_fn *on_goaway_received;
    nvx_http2_on_remote_settings_change_fn *on_remote_settings_changed;
    struct nvx_channel_task cross_thread_work_task;
    struct nvx_channel_task outgoing_frames_task;
    bool connection_manual_window_management;
    uint32_t connection_window_update_threshold;
    uint32_t stream_window_update_threshold;
    /* A plain-text connection asks with the "http" scheme. */
    bool is_using_tls;
    struct nvx_h2_decoder *decoder;
    struct nvx_h2_frame_encoder encoder;

    struct {
        bool reading_stopped;
        bool writing_stopped;
        bool writer_active;
        /* Indexed by setting id. HTTP/2 numbers its settings from 1, so slot 0 stands for no
           setting. */
        uint32_t peer_settings[NVX_HTTP2_SETTINGS_END_RANGE];
        uint32_t local_settings[NVX_HTTP2_SETTINGS_END_RANGE];
        /* A SETTINGS acknowledgement does not say which frame it answers. Acknowledgements come in
           sending order, so each one belongs to the oldest entry and this list must stay in that
           order. */
        struct nvx_linked_list unacked_settings;
        struct nvx_linked_list unacked_pings;
        uint32_t highest_peer_stream_id;
        struct nvx_hash_table active_streams;
        /* A stream has a single list node, so it can be on just one of the sending, window-stalled
           and write-waiting lists at a time. It must be unlinked from one before it joins another,
           or both lists are corrupted. */
        struct nvx_linked_list sending_streams;
        struct nvx_linked_list window_stalled_streams;
        struct nvx_linked_list write_waiting_streams;
        struct nvx_linked_list frame_queue;
        /* A large header block is split into HEADERS and CONTINUATION frames, and HTTP/2 forbids
           other frames in between. A frame that did not fit in one buffer must therefore be
           finished before the next is started. */
        struct nvx_h2_frame *frame_in_encoder;
        /* Answers to the peer's frames (PING and SETTINGS acknowledgements, resets) waiting to be written. */
        size_t queued_replies;
        /* Set while received bytes are decoded: frames queued then are written once the read is done. */
        bool decoding;
        /* A cache holds a limited number of entries, so a missing id does not prove that the
           stream never existed. */
        struct nvx_cache *closed_stream_ids;
        /* Unsigned, unlike a stream's window: a change of SETTINGS_INITIAL_WINDOW_SIZE adjusts
           stream windows but leaves the connection's alone, so this one is not pushed below zero. */
        uint32_t send_window;
        uint32_t receive_window;
        uint64_t unannounced_credit;
        /* HTTP/2 does not let a peer raise the last stream id in a later GOAWAY, so this value may
           only stay or fall. */
        uint32_t received_goaway_last_id;
        uint32_t sent_goaway_last_id;
        struct nvx_h2_settings_request *initial_settings_record;
        int write_shutdown_error;
        bool write_shutdown_immediate;
        bool write_shutdown_waiting;
        struct nvx_crt_statistics_http2_channel stats;
        uint64_t sending_since_ns;
        uint64_t receiving_since_ns;
    } thread_data;

    struct {
        struct nvx_mutex lock;
        struct nvx_linked_list posted_streams;
        struct nvx_linked_list posted_frames;
        struct nvx_linked_list posted_settings;
        struct nvx_linked_list posted_pings;
        struct nvx_linked_list posted_goaways;
        bool cross_thread_task_scheduled;
        uint64_t posted_window_increment;
        bool is_open;
        int new_stream_refusal;
        uint32_t sent_goaway_last_id;
        uint32_t sent_goaway_code;
        uint32_t received_goaway_last_id;
        uint32_t received_goaway_code;
        /* Second copy of the settings, so that other threads can read them under the lock without
           touching thread_data. A change has to reach both copies or the two views drift apart. */
        uint32_t peer_settings[NVX_HTTP2_SETTINGS_END_RANGE];
        uint32_t local_settings[NVX_HTTP2_SETTINGS_END_RANGE];
    } synced_data;
};

struct nvx_h2_pending_write {
    struct nvx_linked_list_node node;
    struct nvx_input_stream *data;
    nvx_http_stream_write_complete_fn *on_complete;
    void *user_data;
    /* Marks the last write of the body; no further write may follow it on the stream. */
    bool end_stream;
};

struct nvx_h2_stream {
    struct nvx_http_stream base;
    struct nvx_linked_list_node node;
    struct nvx_channel_task cross_thread_work_task;
    uint32_t update_threshold;
    nvx_http_on_remote_end_stream_fn *on_http2_remote_end_stream;

    struct {
        enum nvx_h2_stream_state state;
        /* Signed because a stream's window can legally go negative. With an initial size of 65,535
           and 60,000 bytes sent, 5,535 remain; if the peer then lowers the initial size to 16,384,
           the change of -49,151 leaves -43,616, and sending must wait until updates bring it above
           zero. */
        int32_t send_window;
        int32_t receive_window;
        uint64_t unannounced_credit;
        struct nvx_http_message *request_message;
        struct nvx_linked_list queued_writes;
        bool main_headers_seen;
        /* Needed beside content_length because 0 is a valid length. HTTP/2 treats a message as
           malformed when its DATA bytes do not add up to the stated length, which data_received
           makes it possible to check. */
        bool has_content_length;
        uint64_t content_length;
        uint64_t data_received;
        bool awaiting_writes;
        bool window_stalled;
        bool completed;
    } thread_data;

    struct {
        /* Each HTTP/2 stream has its own lock, separate from the connection's, so holding one
           gives no right to the other's synced_data. */
        struct nvx_mutex lock;
        bool cross_thread_task_scheduled;
        uint64_t posted_window_increment;
        struct nvx_h2err requested_reset;
        /* A flag of its own is needed because NO_ERROR, code 0, is a valid reset code. */
        bool reset_requested;
        bool writes_ended;
        enum nvx_h2_stream_phase phase;
        struct nvx_linked_list posted_writes;
    } synced_data;

    bool manual_write;
    /* Wider than the 32-bit codes on the wire, which leaves room for a value meaning that no reset
       was sent; 0 cannot serve, being NO_ERROR. */
    int64_t sent_reset_code;
    int64_t received_reset_code;
};

/* Connection side, for streams and the control plane. */
NVX_COMMON_API int nvx_h2_stream_activate(struct nvx_http_stream *stream);
/* Queues without writing, so several frames can share one write; nvx_h2_try_write_outgoing_frames
   is the separate step that sends them. */
NVX_COMMON_API void nvx_h2_connection_enqueue_outgoing_frame(struct nvx_h2_connection *connection, struct nvx_h2_frame *frame);
NVX_COMMON_API void nvx_h2_try_write_outgoing_frames(struct nvx_h2_connection *connection);
/* On the loop thread, for frames queued outside the read path: writes them now unless a read is being decoded
 * (whose end writes them). */
NVX_COMMON_API void nvx_h2_connection_write_queued_frames(struct nvx_h2_connection *connection);
NVX_COMMON_API int nvx_h2_connection_on_stream_closed(
    struct nvx_h2_connection *connection,
    struct nvx_h2_stream *stream,
    enum nvx_h2_stream_closed_reason reason,
    int error_code);
/* Takes an id, not a stream, so a promised stream can be refused without a stream object for it. */
NVX_COMMON_API int nvx_h2_connection_send_rst_and_close_reserved_stream(
    struct nvx_h2_connection *connection,
    uint32_t stream_id,
    uint32_t h2_error_code);
NVX_COMMON_API void nvx_h2_connection_shutdown_due_to_write_err(struct nvx_h2_connection *connection, int error_code);
/* The largest WINDOW_UPDATE that keeps the window at most 2^31 - 1, computed in 64 bits. */
NVX_COMMON_API uint32_t nvx_h2_calculate_cap_window_update_delta(int64_t window, uint64_t increment);
/* Plain-text connections send ":scheme: http" for requests converted from HTTP/1.1. */
NVX_COMMON_API void nvx_h2_connection_set_using_tls(struct nvx_http_connection *connection, bool is_using_tls);

/* Stream side, for the connection. */
NVX_COMMON_API const char *nvx_h2_stream_state_to_str(enum nvx_h2_stream_state state);
NVX_COMMON_API struct nvx_h2_stream *nvx_h2_stream_new_request(
    struct nvx_http_connection *client_connection,
    const struct nvx_http_make_request_options *options);
/* The body mode it reports tells the connection whether the stream has nothing more to send, has
   data ready, or must wait for the user's writes. */
NVX_COMMON_API int nvx_h2_stream_on_activated(struct nvx_h2_stream *stream, enum nvx_h2_body_mode *body_mode);
/* Gives two results: the return value reports failure, and outcome, to be read only on success,
   says what the stream needs next. */
NVX_COMMON_API int nvx_h2_stream_encode_data_frame(
    struct nvx_h2_stream *stream,
    struct nvx_h2_frame_encoder *encoder,
    struct nvx_byte_buf *output,
    enum nvx_h2_data_outcome *outcome);
NVX_COMMON_API void nvx_h2_stream_complete(struct nvx_h2_stream *stream, int error_code);
/* The delta is signed because a smaller initial window size has to shrink streams that are already
   open. */
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_window_size_change_direct(struct nvx_h2_stream *stream, int32_t delta, bool self);
NVX_COMMON_API enum nvx_h2_stream_state nvx_h2_stream_get_state(struct nvx_h2_stream *stream);
/* Opens a header block; its headers then arrive one by one through headers_i, and headers_end
   closes it and says whether the block was malformed. */
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_on_decoder_headers_begin(struct nvx_h2_stream *stream);
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_on_decoder_headers_i(
    struct nvx_h2_stream *stream,
    const struct nvx_http_header *header,
    enum nvx_http_header_name name_enum,
    enum nvx_http_header_block block_type);
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_on_decoder_headers_end(
    struct nvx_h2_stream *stream,
    bool malformed,
    enum nvx_http_header_block block_type);
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_on_decoder_push_promise(struct nvx_h2_stream *stream, uint32_t promised_stream_id);
/* Padding is reported separately because it uses up flow-control window without being delivered as
   data: a 100-byte payload with 20 bytes of padding costs 100 bytes of window but carries 80 of
   body. */
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_on_decoder_data_begin(
    struct nvx_h2_stream *stream,
    uint32_t payload_len,
    uint32_t total_padding_bytes,
    bool end_stream);
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_on_decoder_data_i(struct nvx_h2_stream *stream, struct nvx_byte_cursor data);
/* window_resume lets the stream tell the connection that it can send again and should leave the
   window-stalled list. */
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_on_decoder_window_update(
    struct nvx_h2_stream *stream,
    uint32_t window_size_increment,
    bool *window_resume);
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_on_decoder_end_stream(struct nvx_h2_stream *stream);
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_on_decoder_stream_error(struct nvx_h2_stream *stream, uint32_t h2_error_code);
NVX_COMMON_API struct nvx_h2err nvx_h2_stream_on_decoder_rst_stream(struct nvx_h2_stream *stream, uint32_t h2_error_code);

NVX_EXTERN_C_END

#endif
