/*
 * Decodes the byte stream an HTTP/2 peer sends and turns it into callbacks. It is a state machine
 * driven by nvx_h2_decode: the frame prefix picks a state for the frame type, optional
 * padding-length and priority states run in between, and the frame's states consume the payload
 * until s_decoder_reset_state returns to the next prefix. Input may be cut at any byte, so
 * progress lives in the decoder struct: frame_in_progress for the current frame,
 * header_block_in_progress for a header block that can span several frames. Connection errors come
 * back as a failed nvx_h2err and end the decoder's use, while faults in a header block just mark
 * it malformed, so decoding goes on and the HPACK state stays in step with the peer. The setters
 * at the end change the limits that later input is checked against.
 */
#include <nvx/http/private/h2_decoder.h>

#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/common/string.h>
#include <nvx/http/private/strutil.h>

#include <string.h>

/* The text must be a string literal, because it is joined to the "id=%p " prefix at compile time. */
#define DECODER_LOGF(level, decoder, text, ...)                                                                        \
    NVX_LOGF_##level(NVX_LS_HTTP_DECODER, "id=%p " text, (void *)(decoder)->logging_id, __VA_ARGS__)
/* Passes the text as an argument to "%s", so it may be a runtime string, as in s_malformed, and
   percent signs in it are not read as format directives. */
#define DECODER_LOG(level, decoder, text) DECODER_LOGF(level, decoder, "%s", text)

/* Hides a return: when the callback fails, the enclosing function returns that error at once. Use
   it only in functions that return struct nvx_h2err, and only where nothing still has to be
   released or restored afterwards. A callback left null in the vtable is skipped and counts as
   success. */
#define DECODER_CALL_VTABLE(decoder, fn)                                                                               \
    do {                                                                                                               \
        if ((decoder)->vtable->fn) {                                                                                   \
            DECODER_LOG(TRACE, decoder, "Invoking callback " #fn);                                                     \
            struct nvx_h2err vtable_err = (decoder)->vtable->fn((decoder)->userdata);                                  \
            if (nvx_h2err_failed(vtable_err)) {                                                                        \
                DECODER_LOGF(                                                                                          \
                    ERROR, decoder, "Error from callback " #fn ", %s->%s",                                             \
                    nvx_http2_error_code_to_str(vtable_err.h2_code), nvx_error_name(vtable_err.nvx_code));             \
                return vtable_err;                                                                                     \
            }                                                                                                          \
        }                                                                                                              \
    } while (0)

/* Same contract as DECODER_CALL_VTABLE, for callbacks that take arguments; userdata is appended as
   the last one. The form without arguments is separate because an empty argument list would leave
   a stray comma before userdata. */
#define DECODER_CALL_VTABLE_ARGS(decoder, fn, ...)                                                                     \
    do {                                                                                                               \
        if ((decoder)->vtable->fn) {                                                                                   \
            DECODER_LOG(TRACE, decoder, "Invoking callback " #fn);                                                     \
            struct nvx_h2err vtable_err = (decoder)->vtable->fn(__VA_ARGS__, (decoder)->userdata);                     \
            if (nvx_h2err_failed(vtable_err)) {                                                                        \
                DECODER_LOGF(                                                                                          \
                    ERROR, decoder, "Error from callback " #fn ", %s->%s",                                             \
                    nvx_http2_error_code_to_str(vtable_err.h2_code), nvx_error_name(vtable_err.nvx_code));             \
                return vtable_err;                                                                                     \
            }                                                                                                          \
        }                                                                                                              \
    } while (0)

/* Values in force before any SETTINGS exchange, indexed by setting ID. nvx_h2_decoder_new copies
   the push, frame size and header list size entries as the decoder's starting limits. */
const uint32_t nvx_h2_settings_initial[NVX_HTTP2_SETTINGS_END_RANGE] = {
    [NVX_HTTP2_SETTINGS_HEADER_TABLE_SIZE] = 4096,
    [NVX_HTTP2_SETTINGS_ENABLE_PUSH] = 1,
    [NVX_HTTP2_SETTINGS_MAX_CONCURRENT_STREAMS] = UINT32_MAX,
    [NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE] = 65535,
    [NVX_HTTP2_SETTINGS_MAX_FRAME_SIZE] = 16384,
    [NVX_HTTP2_SETTINGS_MAX_HEADER_LIST_SIZE] = 32768,
};

/* Inclusive lowest and highest value for each setting ID, checked by s_state_fn_frame_settings_i.
   For example a MAX_FRAME_SIZE of 16383 is refused, while 16384 is accepted. */
const uint32_t nvx_h2_settings_bounds[NVX_HTTP2_SETTINGS_END_RANGE][2] = {
    [NVX_HTTP2_SETTINGS_HEADER_TABLE_SIZE] = {0, UINT32_MAX},
    [NVX_HTTP2_SETTINGS_ENABLE_PUSH] = {0, 1},
    [NVX_HTTP2_SETTINGS_MAX_CONCURRENT_STREAMS] = {0, UINT32_MAX},
    [NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE] = {0, NVX_H2_WINDOW_UPDATE_MAX},
    [NVX_HTTP2_SETTINGS_MAX_FRAME_SIZE] = {16384, 16777215},
    [NVX_HTTP2_SETTINGS_MAX_HEADER_LIST_SIZE] = {0, UINT32_MAX},
};

/* The 24 bytes every HTTP/2 client sends first. A server-side decoder matches its input against
   them before it reads any frame. */
const struct nvx_byte_cursor nvx_h2_connection_preface_client_string =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");

/* Mask applied to the flags byte of each frame prefix. HTTP/2 requires flags that have no meaning
   for a frame type to be ignored, so a PADDED bit on a PING is cleared here and never leads to the
   padding state. */
static const uint8_t s_acceptable_flags_for_frame[NVX_H2_FRAME_TYPE_COUNT] = {
    [NVX_H2_FRAME_T_DATA] = NVX_H2_FRAME_F_END_STREAM | NVX_H2_FRAME_F_PADDED,
    [NVX_H2_FRAME_T_HEADERS] =
        NVX_H2_FRAME_F_END_STREAM | NVX_H2_FRAME_F_END_HEADERS | NVX_H2_FRAME_F_PADDED | NVX_H2_FRAME_F_PRIORITY,
    [NVX_H2_FRAME_T_PRIORITY] = 0,
    [NVX_H2_FRAME_T_RST_STREAM] = 0,
    [NVX_H2_FRAME_T_SETTINGS] = NVX_H2_FRAME_F_ACK,
    [NVX_H2_FRAME_T_PUSH_PROMISE] = NVX_H2_FRAME_F_END_HEADERS | NVX_H2_FRAME_F_PADDED,
    [NVX_H2_FRAME_T_PING] = NVX_H2_FRAME_F_ACK,
    [NVX_H2_FRAME_T_GOAWAY] = 0,
    [NVX_H2_FRAME_T_WINDOW_UPDATE] = 0,
    [NVX_H2_FRAME_T_CONTINUATION] = NVX_H2_FRAME_F_END_HEADERS,
    [NVX_H2_FRAME_T_UNKNOWN] = 0,
};

/* The order matters in three ways: it is the order in which s_flush_pseudoheaders delivers the
   values, it must match the two tables below, and s_process_header_field gets an index by
   subtracting NVX_HTTP_HEADER_METHOD from the header name enum. */
enum pseudoheader {
    PSEUDOHEADER_METHOD,
    PSEUDOHEADER_SCHEME,
    PSEUDOHEADER_AUTHORITY,
    PSEUDOHEADER_PATH,
    PSEUDOHEADER_STATUS,
    PSEUDOHEADER_COUNT,
};

static const struct nvx_byte_cursor s_pseudoheader_name_to_cursor[PSEUDOHEADER_COUNT] = {
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":method"),    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":scheme"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":authority"), NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":path"),
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":status"),
};

static const enum nvx_http_header_name s_pseudoheader_to_header_name[PSEUDOHEADER_COUNT] = {
    NVX_HTTP_HEADER_METHOD, NVX_HTTP_HEADER_SCHEME, NVX_HTTP_HEADER_AUTHORITY, NVX_HTTP_HEADER_PATH,
    NVX_HTTP_HEADER_STATUS,
};

struct nvx_h2_decoder;
/* Contract of a state function: input holds at least bytes_required bytes, and may hold bytes of
   later frames too, so nothing past the current payload may be taken. It advances input, lowers
   payload_len by the same amount, and then either switches state or returns success to wait for
   more input. */
typedef struct nvx_h2err(state_fn)(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input);

struct decoder_state {
    state_fn *fn;
    /* Smallest number of bytes the function can run on. With 0 it runs even on empty input, which
       lets empty payloads and pure decision states finish without waiting for the next call. */
    uint32_t bytes_required;
    const char *name;
};

/* Declares the state function ahead of its definition and builds its descriptor, so states can
   refer to each other in any order. BYTES must not exceed the size of scratch_storage, where a
   split piece is collected. */
#define DEFINE_STATE(NAME, BYTES)                                                                                      \
    static state_fn s_state_fn_##NAME;                                                                                 \
    static const struct decoder_state s_state_##NAME = {.fn = s_state_fn_##NAME, .bytes_required = (BYTES), .name = #NAME}

DEFINE_STATE(connection_preface_string, 1);
/* Three bytes of length, one of type, one of flags and four of stream ID. This is the largest
   fixed piece and sets the size of scratch_storage. */
DEFINE_STATE(prefix, 9);
DEFINE_STATE(padding_len, 1);
/* Four bytes of stream dependency and one of weight. */
DEFINE_STATE(priority_block, 5);
/* Needs no bytes, so a DATA frame with an empty payload still reaches its end callbacks within the
   same nvx_h2_decode call. */
DEFINE_STATE(frame_data, 0);
DEFINE_STATE(frame_headers, 0);
DEFINE_STATE(frame_priority, 0);
DEFINE_STATE(frame_rst_stream, 4);
DEFINE_STATE(frame_settings_begin, 0);
DEFINE_STATE(frame_push_promise, 4);
DEFINE_STATE(frame_ping, 8);
/* Last stream ID and error code, four bytes each; the debug data that may follow has its own
   state. */
DEFINE_STATE(frame_goaway, 8);
DEFINE_STATE(frame_window_update, 4);
DEFINE_STATE(frame_continuation, 0);
DEFINE_STATE(frame_unknown, 0);
DEFINE_STATE(padding, 0);
DEFINE_STATE(header_block_loop, 0);
/* One byte is enough to start, since the HPACK decoder keeps a partly read entry between calls.
   Requiring that byte makes nvx_h2_decode stop when the input has run out in the middle of a
   block. */
DEFINE_STATE(header_block_entry, 1);
DEFINE_STATE(frame_settings_loop, 0);
/* Two bytes of setting ID and four of value. */
DEFINE_STATE(frame_settings_i, 6);
DEFINE_STATE(frame_goaway_debug_data, 0);

/* First payload state for each frame type, reached once padding length and priority fields are out
   of the way. A new frame type needs an entry here, because s_decoder_switch_state dereferences
   the pointer unchecked. */
static const struct decoder_state *s_state_frames[NVX_H2_FRAME_TYPE_COUNT] = {
    [NVX_H2_FRAME_T_DATA] = &s_state_frame_data,
    [NVX_H2_FRAME_T_HEADERS] = &s_state_frame_headers,
    [NVX_H2_FRAME_T_PRIORITY] = &s_state_frame_priority,
    [NVX_H2_FRAME_T_RST_STREAM] = &s_state_frame_rst_stream,
    [NVX_H2_FRAME_T_SETTINGS] = &s_state_frame_settings_begin,
    [NVX_H2_FRAME_T_PUSH_PROMISE] = &s_state_frame_push_promise,
    [NVX_H2_FRAME_T_PING] = &s_state_frame_ping,
    [NVX_H2_FRAME_T_GOAWAY] = &s_state_frame_goaway,
    [NVX_H2_FRAME_T_WINDOW_UPDATE] = &s_state_frame_window_update,
    [NVX_H2_FRAME_T_CONTINUATION] = &s_state_frame_continuation,
    [NVX_H2_FRAME_T_UNKNOWN] = &s_state_frame_unknown,
};

struct nvx_h2_decoder {
    struct nvx_allocator *alloc;
    const void *logging_id;
    /* Holds the compression state of the whole connection. It carries over from one header block
       to the next, which is why even a malformed block has to be decoded to its end. */
    struct nvx_hpack_decoder hpack;
    bool is_server;
    /* Collects a fixed-size piece that arrives split over several nvx_h2_decode calls. It is
       backed by scratch_storage and emptied at each change of state. */
    struct nvx_byte_buf scratch;
    const struct decoder_state *state;
    /* Tells the loop in nvx_h2_decode to run again. It is cleared before each state function and
       set by the two functions that change the state. */
    bool state_changed;
    /* Set on the first failure and never cleared; nvx_h2_decode asserts on it. */
    bool has_errored;
    /* Becomes true with the first SETTINGS frame that is not an ACK, or from the start if the
       caller skips the preface. Until then any other frame is a protocol error. */
    bool connection_preface_complete;
    /* Part of the client preface that has not been matched yet; it shrinks as bytes arrive. */
    struct nvx_byte_cursor preface_remaining;

    struct {
        enum nvx_h2_frame_type type;
        uint32_t stream_id;
        /* Payload bytes not consumed yet. Once the padding length has been read, neither that byte
           nor the padding is included, so 0 means the frame's own content is done. */
        uint32_t payload_len;
        /* Padding bytes still to be skipped after the content. */
        uint8_t padding_len;
        /* In HTTP/2, ACK and END_STREAM are the same bit, so ack can be true on a DATA frame and
           end_stream on a SETTINGS ACK. Read a flag only where the frame type gives it a meaning. */
        struct {
            bool ack;
            bool end_stream;
            bool end_headers;
            bool priority;
        } flags;
    } frame_in_progress;

    struct {
        uint32_t last_stream;
        uint32_t error_code;
        struct nvx_byte_buf debug_data;
    } goaway_in_progress;

    struct {
        /* Nonzero while a header block is open, which makes s_state_fn_prefix insist on
           CONTINUATION frames for this stream. Zero can mean "none" because HEADERS and
           PUSH_PROMISE on stream 0 are refused. */
        uint32_t stream_id;
        enum nvx_http_header_block block_type;
        /* Held back until the whole set has been seen, so nothing is delivered from a request or
           response whose pseudo-headers do not fit together. The strings belong to the block and
           are destroyed on reset. */
        struct nvx_string *pseudoheader_values[PSEUDOHEADER_COUNT];
        enum nvx_http_header_compression pseudoheader_compression[PSEUDOHEADER_COUNT];
        /* Marks a fault that concerns this block's stream rather than the connection. Later fields
           are still decoded and counted but no longer processed, and the end callback receives the
           flag. */
        bool malformed;
        /* Set once s_flush_pseudoheaders has run; a pseudo-header that comes later makes the block
           malformed. */
        bool pseudoheaders_done;
        bool is_push_promise;
        /* Copied from the HEADERS frame, since END_STREAM is not valid on the CONTINUATION frame
           that may finish the block. */
        bool ends_stream;
        /* True for 1xx and 204 responses, in which a Content-Length field makes the block
           malformed. */
        bool body_headers_forbidden;
        /* A table-size update is only allowed before the block's first field. */
        bool header_field_seen;
        uint64_t total_size;
        /* CONTINUATION frames of this block so far: bounded, as a block of empty frames never grows. */
        uint32_t continuation_count;
        /* Joined cookie values. The buffer's memory is kept from one block to the next, so the
           reset has to save it around its memset. */
        struct nvx_byte_buf cookies;
        enum nvx_http_header_compression cookie_header_compression_type;
    } header_block_in_progress;

    /* Limits that this side imposes on the peer. They start at the protocol defaults and change
       through the setter functions, not through SETTINGS frames received here, which go to the
       on_settings callback. */
    struct {
        uint32_t enable_push;
        uint32_t max_frame_size;
        uint32_t max_header_list_size;
    } settings;

    /* Settings of the frame being read, gathered so that on_settings sees them together after all
       have been checked. */
    struct nvx_array_list settings_buffer_list;
    const struct nvx_h2_decoder_vtable *vtable;
    void *userdata;
    uint8_t scratch_storage[9];
};

/* Enters a state within the current frame, after checking that the rest of the payload can hold
   what it needs. An RST_STREAM frame with a 3-byte payload fails here, as its state needs 4. This
   check lets the state functions read fixed-size fields without testing the payload length
   themselves. */
static struct nvx_h2err s_decoder_switch_state(struct nvx_h2_decoder *decoder, const struct decoder_state *state) {
    if (decoder->frame_in_progress.payload_len < state->bytes_required) {
        DECODER_LOGF(
            ERROR, decoder, "%s payload is too small", nvx_h2_frame_type_to_str(decoder->frame_in_progress.type));
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FRAME_SIZE_ERROR);
    }
    DECODER_LOGF(TRACE, decoder, "Moving from state '%s' to '%s'", decoder->state->name, state->name);
    /* A state that ran from scratch must have read its fields before it switches, since the buffer
       is reused from its start by the next split piece. */
    decoder->scratch.len = 0;
    decoder->state = state;
    decoder->state_changed = true;
    return NVX_H2ERR_SUCCESS;
}

static struct nvx_h2err s_decoder_switch_to_frame_state(struct nvx_h2_decoder *decoder) {
    return s_decoder_switch_state(decoder, s_state_frames[decoder->frame_in_progress.type]);
}

/* Ends a frame and goes back to the prefix state. Leftover payload or padding means the frame was
   longer than its type allows: a PING of 9 bytes leaves 1 and fails with FRAME_SIZE_ERROR.
   header_block_in_progress is not touched, because it may continue in the next frame. */
static struct nvx_h2err s_decoder_reset_state(struct nvx_h2_decoder *decoder) {
    if (decoder->frame_in_progress.payload_len > 0 || decoder->frame_in_progress.padding_len > 0) {
        DECODER_LOGF(
            ERROR, decoder, "%s frame payload is too large", nvx_h2_frame_type_to_str(decoder->frame_in_progress.type));
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FRAME_SIZE_ERROR);
    }
    DECODER_LOGF(TRACE, decoder, "%s frame complete", nvx_h2_frame_type_to_str(decoder->frame_in_progress.type));
    decoder->scratch.len = 0;
    memset(&decoder->frame_in_progress, 0, sizeof(decoder->frame_in_progress));
    /* Assigned directly instead of through s_decoder_switch_state, whose payload check would fail:
       payload_len is 0 here and the prefix state needs 9 bytes. */
    decoder->state = &s_state_prefix;
    decoder->state_changed = true;
    return NVX_H2ERR_SUCCESS;
}

/* Creates a decoder, or returns NULL if memory runs out. The vtable and userdata pointers are
   stored as given, so the vtable must live as long as the decoder. */
struct nvx_h2_decoder *nvx_h2_decoder_new(const struct nvx_h2_decoder_params *params) {
    NVX_PRECONDITION(params && params->alloc && params->vtable);
    /* The zero fill matters: flags, the open-block stream ID and the buffers that are not set up
       below all rely on starting at zero. */
    struct nvx_h2_decoder *decoder = nvx_mem_calloc(params->alloc, 1, sizeof(*decoder));
    if (!decoder) {
        return NULL;
    }
    decoder->alloc = params->alloc;
    decoder->vtable = params->vtable;
    decoder->userdata = params->userdata;
    decoder->logging_id = params->logging_id;
    decoder->is_server = params->is_server;
    /* Skipping the preface also waives the rule that the first frame must be SETTINGS, for either
       side of the connection. */
    decoder->connection_preface_complete = params->skip_connection_preface;
    nvx_hpack_decoder_init(&decoder->hpack, params->alloc, decoder);
    decoder->scratch = nvx_byte_buf_from_empty_array(decoder->scratch_storage, sizeof(decoder->scratch_storage));
    /* Only a server receives the client's preface string. A client starts directly with the
       server's first frame prefix. */
    if (decoder->is_server && !params->skip_connection_preface) {
        decoder->state = &s_state_connection_preface_string;
        decoder->preface_remaining = nvx_h2_connection_preface_client_string;
    } else {
        decoder->state = &s_state_prefix;
    }
    decoder->settings.enable_push = nvx_h2_settings_initial[NVX_HTTP2_SETTINGS_ENABLE_PUSH];
    decoder->settings.max_frame_size = nvx_h2_settings_initial[NVX_HTTP2_SETTINGS_MAX_FRAME_SIZE];
    decoder->settings.max_header_list_size = nvx_h2_settings_initial[NVX_HTTP2_SETTINGS_MAX_HEADER_LIST_SIZE];
    /* The second call is not made if the first fails, so nvx_h2_decoder_destroy can meet a cookies
       buffer that is still all zeros. */
    if (nvx_array_list_init_dynamic(&decoder->settings_buffer_list, decoder->alloc, 0, sizeof(struct nvx_http2_setting)) ||
        nvx_byte_buf_init(&decoder->header_block_in_progress.cookies, decoder->alloc, 512)) {
        nvx_h2_decoder_destroy(decoder);
        return NULL;
    }
    return decoder;
}

/* Closes the current header block: frees the pseudo-header strings and zeroes the rest. The zeroed
   stream_id is what allows frames other than CONTINUATION again. */
static void s_reset_header_block_in_progress(struct nvx_h2_decoder *decoder) {
    for (size_t i = 0; i < PSEUDOHEADER_COUNT; ++i) {
        nvx_string_destroy(decoder->header_block_in_progress.pseudoheader_values[i]);
    }
    /* Kept in a local so that the memset does not lose the pointer to the buffer's memory. */
    struct nvx_byte_buf cookies = decoder->header_block_in_progress.cookies;
    memset(&decoder->header_block_in_progress, 0, sizeof(decoder->header_block_in_progress));
    nvx_byte_buf_reset(&cookies, false);
    decoder->header_block_in_progress.cookies = cookies;
}

/* Accepts NULL, and also a decoder whose construction stopped halfway. */
void nvx_h2_decoder_destroy(struct nvx_h2_decoder *decoder) {
    if (!decoder) {
        return;
    }
    nvx_array_list_clean_up(&decoder->settings_buffer_list);
    nvx_hpack_decoder_clean_up(&decoder->hpack);
    /* Must come before the cookies clean-up: it frees the pseudo-header strings but puts the
       cookies buffer back, so the buffer has to be released separately. */
    s_reset_header_block_in_progress(decoder);
    nvx_byte_buf_clean_up(&decoder->header_block_in_progress.cookies);
    nvx_byte_buf_clean_up(&decoder->goaway_in_progress.debug_data);
    nvx_mem_release(decoder->alloc, decoder);
}

/* Runs state functions for as long as they change state, advancing data past what they consume.
   Success does not mean a frame is complete; the rest can come in a later call. After an error the
   decoder must not be used again, and the assertion below enforces that. */
struct nvx_h2err nvx_h2_decode(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *data) {
    NVX_PRECONDITION(decoder && data);
    NVX_FATAL_ASSERT_TEXT_(!decoder->has_errored, "!decoder->has_errored");
    struct nvx_h2err err = NVX_H2ERR_SUCCESS;
    do {
        decoder->state_changed = false;
        const uint32_t bytes_required = decoder->state->bytes_required;
        /* Once part of a piece is in scratch, the rest has to go there too. If 5 bytes of a prefix
           arrive first and 20 bytes later, the second call takes 4 to complete the 9, runs the
           state from scratch and leaves 16 in data for the states that follow. */
        if (decoder->scratch.len > 0 || data->len < bytes_required) {
            /* Cannot underflow: scratch is emptied on each state change and is never filled past
               the current state's bytes_required. */
            size_t take = nvx_min_size(bytes_required - decoder->scratch.len, data->len);
            nvx_byte_buf_write_from_whole_cursor(&decoder->scratch, nvx_byte_cursor_advance(data, take));
            if (decoder->scratch.len < bytes_required) {
                DECODER_LOGF(
                    TRACE, decoder, "State '%s' requires %u bytes, but only %zu available, trying again later",
                    decoder->state->name, bytes_required, decoder->scratch.len);
                break;
            }
            DECODER_LOGF(TRACE, decoder, "Running state '%s' (using scratch)", decoder->state->name);
            struct nvx_byte_cursor scratch = nvx_byte_cursor_from_buf(&decoder->scratch);
            /* The function sees exactly bytes_required bytes. States that need more than one byte
               either switch state or fail in a single run, so scratch is empty again before the
               next piece. */
            err = decoder->state->fn(decoder, &scratch);
        } else {
            DECODER_LOGF(TRACE, decoder, "Running state '%s' with %zu bytes available", decoder->state->name, data->len);
            err = decoder->state->fn(decoder, data);
        }
        if (nvx_h2err_failed(err)) {
            decoder->has_errored = true;
            return err;
        }
    } while (decoder->state_changed);
    return NVX_H2ERR_SUCCESS;
}

/* ---- Frame header, padding and priority ---- */

static struct nvx_h2err s_state_fn_connection_preface_string(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    /* Compares whatever has arrived with the same length of the expected string, so a wrong byte
       fails at once instead of after all 24. With 10 bytes received, 14 stay in preface_remaining
       for the next call. */
    size_t n = nvx_min_size(input->len, decoder->preface_remaining.len);
    struct nvx_byte_cursor expected = nvx_byte_cursor_advance(&decoder->preface_remaining, n);
    struct nvx_byte_cursor got = nvx_byte_cursor_advance(input, n);
    if (!nvx_byte_cursor_eq(&expected, &got)) {
        DECODER_LOG(ERROR, decoder, "Client connection preface is invalid");
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    if (decoder->preface_remaining.len == 0) {
        /* Passes the leftover check because no frame has been started and the lengths are still
           zero. The first frame must still be SETTINGS. */
        return s_decoder_reset_state(decoder);
    }
    return NVX_H2ERR_SUCCESS;
}

/* Reads the 9-byte frame header, applies the checks that need no payload, and chooses the next
   state. The type and flags are stored first because the states that follow, and the error logs,
   read them from frame_in_progress. */
static struct nvx_h2err s_state_fn_prefix(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    uint32_t payload_len = 0;
    uint8_t raw_type = 0;
    uint8_t flags = 0;
    uint32_t stream_id = 0;
    bool ok = nvx_byte_cursor_read_be24(input, &payload_len);
    ok &= nvx_byte_cursor_read_u8(input, &raw_type);
    ok &= nvx_byte_cursor_read_u8(input, &flags);
    ok &= nvx_byte_cursor_read_be32(input, &stream_id);
    /* The reads cannot run short, since nvx_h2_decode does not call this state with fewer than
       nine bytes. */
    NVX_ASSERT(ok);
    (void)ok;

    /* Types this decoder does not know share one value, which keeps the index into the flag and
       state tables in range and leads to the payload being skipped. */
    enum nvx_h2_frame_type type = raw_type >= NVX_H2_FRAME_T_UNKNOWN ? NVX_H2_FRAME_T_UNKNOWN : raw_type;
    flags &= s_acceptable_flags_for_frame[type];
    decoder->frame_in_progress.type = type;
    decoder->frame_in_progress.payload_len = payload_len;
    decoder->frame_in_progress.flags.ack = (flags & NVX_H2_FRAME_F_ACK) != 0;
    decoder->frame_in_progress.flags.end_stream = (flags & NVX_H2_FRAME_F_END_STREAM) != 0;
    decoder->frame_in_progress.flags.end_headers = (flags & NVX_H2_FRAME_F_END_HEADERS) != 0;
    /* A PRIORITY frame has no flag for it; its payload is the priority block itself, so the type
       alone selects that state. */
    decoder->frame_in_progress.flags.priority = type == NVX_H2_FRAME_T_PRIORITY || (flags & NVX_H2_FRAME_F_PRIORITY);

    if (!decoder->connection_preface_complete) {
        if (type != NVX_H2_FRAME_T_SETTINGS || decoder->frame_in_progress.flags.ack) {
            DECODER_LOG(ERROR, decoder, "First frame must be SETTINGS");
            return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
        }
        DECODER_LOG(TRACE, decoder, "Connection preface satisfied.");
        decoder->connection_preface_complete = true;
    }

    /* The top bit of the field is reserved in HTTP/2 and has to be ignored. */
    stream_id &= NVX_H2_STREAM_ID_MAX;
    decoder->frame_in_progress.stream_id = stream_id;
    switch (type) {
        case NVX_H2_FRAME_T_DATA:
        case NVX_H2_FRAME_T_HEADERS:
        case NVX_H2_FRAME_T_PRIORITY:
        case NVX_H2_FRAME_T_RST_STREAM:
        case NVX_H2_FRAME_T_PUSH_PROMISE:
        case NVX_H2_FRAME_T_CONTINUATION:
            if (stream_id == 0) {
                DECODER_LOGF(ERROR, decoder, "Stream ID for %s frame cannot be 0.", nvx_h2_frame_type_to_str(type));
                return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
            }
            break;
        case NVX_H2_FRAME_T_SETTINGS:
        case NVX_H2_FRAME_T_PING:
        case NVX_H2_FRAME_T_GOAWAY:
            if (stream_id != 0) {
                DECODER_LOGF(ERROR, decoder, "Stream ID for %s frame must be 0.", nvx_h2_frame_type_to_str(type));
                return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
            }
            break;
        /* WINDOW_UPDATE is valid both on a stream and, with ID 0, on the connection, so neither is
           refused. Unknown types are not checked. */
        default:
            break;
    }

    /* A header block must arrive as one unbroken run of frames, because its fragments feed a
       single HPACK stream. While a block is open even an unknown frame type, or a CONTINUATION on
       another stream, is a connection error. */
    if (decoder->header_block_in_progress.stream_id) {
        if (type != NVX_H2_FRAME_T_CONTINUATION || stream_id != decoder->header_block_in_progress.stream_id) {
            DECODER_LOG(ERROR, decoder, "Expected CONTINUATION frame.");
            return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
        }
    } else if (type == NVX_H2_FRAME_T_CONTINUATION) {
        DECODER_LOG(ERROR, decoder, "Unexpected CONTINUATION frame.");
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }

    /* Checked before any payload is read, so an oversized frame never reaches its callbacks or the
       GOAWAY buffer allocation. A length equal to the limit is accepted. */
    if (payload_len > decoder->settings.max_frame_size) {
        DECODER_LOGF(
            ERROR, decoder, "Decoder's max frame size is %u, but frame of size %u was received.",
            decoder->settings.max_frame_size, payload_len);
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FRAME_SIZE_ERROR);
    }
    DECODER_LOGF(
        TRACE, decoder, "Done decoding frame prefix (type=%s stream-id=%u payload-len=%u), moving on to payload",
        nvx_h2_frame_type_to_str(type), stream_id, payload_len);

    /* Padded frames branch off before on_data_begin, which needs the padding size;
       s_state_fn_padding_len makes that call for them. */
    if (flags & NVX_H2_FRAME_F_PADDED) {
        return s_decoder_switch_state(decoder, &s_state_padding_len);
    }
    if (type == NVX_H2_FRAME_T_DATA) {
        DECODER_CALL_VTABLE_ARGS(
            decoder, on_data_begin, stream_id, payload_len, 0, decoder->frame_in_progress.flags.end_stream);
    }
    if (decoder->frame_in_progress.flags.priority) {
        return s_decoder_switch_state(decoder, &s_state_priority_block);
    }
    return s_decoder_switch_to_frame_state(decoder);
}

static struct nvx_h2err s_state_fn_padding_len(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    uint8_t padding_len = 0;
    nvx_byte_cursor_read_u8(input, &padding_len);
    /* The payload still counts the length byte itself, so padding may be at most payload_len - 1.
       With a payload of 10, a padding of 9 leaves no content and is accepted, while 10 is an
       error. */
    if (padding_len >= decoder->frame_in_progress.payload_len) {
        DECODER_LOG(ERROR, decoder, "Padding length exceeds payload length");
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    if (decoder->frame_in_progress.type == NVX_H2_FRAME_T_DATA) {
        /* Reports the full payload length, since HTTP/2 flow control counts padding as well. The
           overhead includes the length byte: a payload of 100 with 9 bytes of padding is reported
           as 100 and 10, and 90 bytes of data follow. This has to happen before payload_len is
           reduced. */
        DECODER_CALL_VTABLE_ARGS(
            decoder, on_data_begin, decoder->frame_in_progress.stream_id, decoder->frame_in_progress.payload_len,
            (uint32_t)padding_len + 1, decoder->frame_in_progress.flags.end_stream);
    }
    decoder->frame_in_progress.payload_len -= (uint32_t)padding_len + 1;
    decoder->frame_in_progress.padding_len = padding_len;
    DECODER_LOGF(TRACE, decoder, "Padding length of frame: %u", padding_len);
    if (decoder->frame_in_progress.flags.priority) {
        return s_decoder_switch_state(decoder, &s_state_priority_block);
    }
    return s_decoder_switch_to_frame_state(decoder);
}

/* Skips the padding after the content, over several calls if needed. Frames without padding also
   pass through from the DATA and header states; they take nothing and go straight to the reset. */
static struct nvx_h2err s_state_fn_padding(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    size_t n = nvx_min_size(input->len, decoder->frame_in_progress.padding_len);
    nvx_byte_cursor_advance(input, n);
    decoder->frame_in_progress.padding_len = (uint8_t)(decoder->frame_in_progress.padding_len - n);
    if (decoder->frame_in_progress.padding_len == 0) {
        return s_decoder_reset_state(decoder);
    }
    return NVX_H2ERR_SUCCESS;
}

/* Declared early because the priority state can mark a block malformed before the header states
   start on it. */
static void s_malformed(struct nvx_h2_decoder *decoder, const char *text);

static struct nvx_h2err s_state_fn_priority_block(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    /* Priority signals are read past and never reported, but a stream that depends on itself is a stream error. */
    uint32_t dependency = 0;
    nvx_byte_cursor_read_be32(input, &dependency);
    nvx_byte_cursor_advance(input, 1);
    /* Leaves the header fragment of a HEADERS frame. In a PRIORITY frame nothing may remain, which
       s_decoder_reset_state checks next, so its payload has to be exactly 5 bytes. */
    decoder->frame_in_progress.payload_len -= 5;
    const uint32_t stream_id = decoder->frame_in_progress.stream_id;
    /* The mask removes the exclusive bit, which shares the field with the stream ID. */
    if ((dependency & NVX_H2_STREAM_ID_MAX) == stream_id) {
        DECODER_LOGF(ERROR, decoder, "Stream %u depends on itself", stream_id);
        if (decoder->frame_in_progress.type == NVX_H2_FRAME_T_PRIORITY) {
            DECODER_CALL_VTABLE_ARGS(decoder, on_stream_error, stream_id, NVX_HTTP2_ERR_PROTOCOL_ERROR);
        } else {
            /* A HEADERS frame: its block is still decoded, to keep the compression state, and the stream reset. */
            s_malformed(decoder, "HEADERS frame makes its stream depend on itself");
        }
    }
    return s_decoder_switch_to_frame_state(decoder);
}

static struct nvx_h2err s_state_fn_frame_priority(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    (void)input;
    return s_decoder_reset_state(decoder);
}

/* ---- DATA ---- */

static struct nvx_h2err s_state_fn_frame_data(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    size_t n = nvx_min_size(input->len, decoder->frame_in_progress.payload_len);
    if (n > 0) {
        struct nvx_byte_cursor data = nvx_byte_cursor_advance(input, n);
        /* The cursor passed to on_data_i points into the caller's input, so a receiver that needs
           the bytes after the nvx_h2_decode call has to copy them. */
        decoder->frame_in_progress.payload_len -= (uint32_t)n;
        DECODER_CALL_VTABLE_ARGS(decoder, on_data_i, decoder->frame_in_progress.stream_id, data);
    }
    if (decoder->frame_in_progress.payload_len == 0) {
        DECODER_CALL_VTABLE_ARGS(decoder, on_data_end, decoder->frame_in_progress.stream_id);
        if (decoder->frame_in_progress.flags.end_stream) {
            DECODER_CALL_VTABLE_ARGS(decoder, on_end_stream, decoder->frame_in_progress.stream_id);
        }
        /* The end callbacks have already run by now, so the stream's end is reported before the
           padding bytes have arrived. */
        return s_decoder_switch_state(decoder, &s_state_padding);
    }
    return NVX_H2ERR_SUCCESS;
}

/* ---- Header blocks ---- */

static struct nvx_h2err s_state_fn_frame_headers(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    (void)input;
    /* Opens the block. The other fields are still zero from the last reset, except malformed,
       which the priority state may have set. */
    decoder->header_block_in_progress.stream_id = decoder->frame_in_progress.stream_id;
    decoder->header_block_in_progress.is_push_promise = false;
    decoder->header_block_in_progress.ends_stream = decoder->frame_in_progress.flags.end_stream;
    DECODER_CALL_VTABLE_ARGS(decoder, on_headers_begin, decoder->frame_in_progress.stream_id);
    return s_decoder_switch_state(decoder, &s_state_header_block_loop);
}

/* Reads the promised stream ID and opens a header block that carries the promised request. It is
   refused if push was switched off, if this side is the server, or if the ID is not one a server
   may open. */
static struct nvx_h2err s_state_fn_frame_push_promise(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    if (decoder->settings.enable_push == 0) {
        DECODER_LOG(ERROR, decoder, "PUSH_PROMISE is invalid, the setting for enable push is 0");
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    uint32_t promised_stream_id = 0;
    nvx_byte_cursor_read_be32(input, &promised_stream_id);
    promised_stream_id &= NVX_H2_STREAM_ID_MAX;
    decoder->frame_in_progress.payload_len -= 4;
    /* Streams opened by a server have even, nonzero IDs: 2 is accepted, 3 and 0 are not. */
    if (promised_stream_id == 0 || promised_stream_id % 2 == 1) {
        DECODER_LOGF(ERROR, decoder, "PUSH_PROMISE is promising invalid stream ID %u", promised_stream_id);
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    if (decoder->is_server) {
        DECODER_LOG(ERROR, decoder, "Server cannot receive PUSH_PROMISE frames");
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_PROTOCOL_ERROR);
    }
    /* The block is tied to the stream the frame came on, not to the promised one, since
       CONTINUATION frames carry that ID. The promised ID is passed on in on_push_promise_begin
       alone, so the receiver must remember it. */
    decoder->header_block_in_progress.stream_id = decoder->frame_in_progress.stream_id;
    decoder->header_block_in_progress.is_push_promise = true;
    decoder->header_block_in_progress.ends_stream = false;
    DECODER_CALL_VTABLE_ARGS(decoder, on_push_promise_begin, decoder->frame_in_progress.stream_id, promised_stream_id);
    return s_decoder_switch_state(decoder, &s_state_header_block_loop);
}

static struct nvx_h2err s_state_fn_frame_continuation(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    (void)input;
    /*
     * A header list within the limit needs only a few frames; a peer that keeps a block open with frames that add
     * nothing (empty ones, or bare table-size updates) would hold the stream and the decoder for ever.
     */
    const uint32_t max_continuations = 64 + decoder->settings.max_header_list_size / 256;
    if (++decoder->header_block_in_progress.continuation_count > max_continuations) {
        DECODER_LOGF(ERROR, decoder, "Header block goes on past %u CONTINUATION frames", max_continuations);
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_ENHANCE_YOUR_CALM);
    }
    return s_decoder_switch_state(decoder, &s_state_header_block_loop);
}

/* Sends one checked field to the callback that fits the kind of block. The block type must be
   settled first, which is why s_flush_pseudoheaders runs before any field is delivered. */
static struct nvx_h2err s_deliver_header(
    struct nvx_h2_decoder *decoder,
    const struct nvx_http_header *header,
    enum nvx_http_header_name name_enum) {
    uint32_t stream_id = decoder->header_block_in_progress.stream_id;
    if (decoder->header_block_in_progress.is_push_promise) {
        DECODER_CALL_VTABLE_ARGS(decoder, on_push_promise_i, stream_id, header, name_enum);
    } else {
        DECODER_CALL_VTABLE_ARGS(
            decoder, on_headers_i, stream_id, header, name_enum, decoder->header_block_in_progress.block_type);
    }
    return NVX_H2ERR_SUCCESS;
}

/* Records a fault without failing the decode: callers return success afterwards, so the rest of
   the block still passes through the HPACK decoder. */
static void s_malformed(struct nvx_h2_decoder *decoder, const char *text) {
    DECODER_LOG(ERROR, decoder, text);
    decoder->header_block_in_progress.malformed = true;
}

/* Checks the collected pseudo-headers as a set, derives the block type from them and delivers
   them. It runs once per block, before the first regular field or at the end if there is none. A
   request is recognised by any request pseudo-header, a response by :status, and a block with
   neither has to be a trailer that ends the stream. */
static struct nvx_h2err s_flush_pseudoheaders(struct nvx_h2_decoder *decoder) {
    struct nvx_string **values = decoder->header_block_in_progress.pseudoheader_values;
    decoder->header_block_in_progress.pseudoheaders_done = true;
    bool has_request_pseudo = values[PSEUDOHEADER_SCHEME] || values[PSEUDOHEADER_AUTHORITY] || values[PSEUDOHEADER_PATH];
    if (values[PSEUDOHEADER_METHOD]) {
        decoder->header_block_in_progress.block_type = NVX_HTTP_HEADER_BLOCK_MAIN;
        struct nvx_byte_cursor method = nvx_byte_cursor_from_string(values[PSEUDOHEADER_METHOD]);
        if (!nvx_strutil_is_http_token(method)) {
            s_malformed(decoder, "Request method is invalid.");
            DECODER_LOGF(DEBUG, decoder, "Bad method is: '%.*s'", NVX_BYTE_CURSOR_PRI(method));
        } else if (nvx_byte_cursor_eq_c_str(&method, "CONNECT")) {
            if (values[PSEUDOHEADER_SCHEME]) {
                s_malformed(decoder, "CONNECT request must not contain ':scheme' header");
            } else if (values[PSEUDOHEADER_PATH]) {
                s_malformed(decoder, "CONNECT request must not contain ':path' header");
            } else if (!values[PSEUDOHEADER_AUTHORITY]) {
                s_malformed(decoder, "CONNECT request is missing :authority.");
            }
        } else if (!values[PSEUDOHEADER_SCHEME]) {
            DECODER_LOGF(ERROR, decoder, "%.*s request is missing required ':scheme' header", NVX_BYTE_CURSOR_PRI(method));
            decoder->header_block_in_progress.malformed = true;
        } else if (!values[PSEUDOHEADER_PATH]) {
            DECODER_LOGF(ERROR, decoder, "%.*s request is missing required ':path' header", NVX_BYTE_CURSOR_PRI(method));
            decoder->header_block_in_progress.malformed = true;
        }
    } else if (has_request_pseudo) {
        decoder->header_block_in_progress.block_type = NVX_HTTP_HEADER_BLOCK_MAIN;
        s_malformed(decoder, "Request is missing :method.");
    } else if (decoder->header_block_in_progress.is_push_promise) {
        s_malformed(decoder, "PUSH_PROMISE is missing :method");
    } else if (values[PSEUDOHEADER_STATUS]) {
        struct nvx_byte_cursor status = nvx_byte_cursor_from_string(values[PSEUDOHEADER_STATUS]);
        /* The length test comes first so that the three digit reads stay inside the value. */
        bool valid = status.len == 3 && nvx_isdigit(status.ptr[0]) && nvx_isdigit(status.ptr[1]) && nvx_isdigit(status.ptr[2]);
        if (!valid) {
            s_malformed(decoder, ":status header has invalid value");
            DECODER_LOGF(DEBUG, decoder, "Bad :status value is '%.*s'", NVX_BYTE_CURSOR_PRI(status));
        } else {
            int code = (status.ptr[0] - '0') * 100 + (status.ptr[1] - '0') * 10 + (status.ptr[2] - '0');
            if (code >= 100 && code < 200) {
                decoder->header_block_in_progress.block_type = NVX_HTTP_HEADER_BLOCK_INFORMATIONAL;
                /* Set before regular fields are handled, so that s_process_header_field can refuse
                   a Content-Length that follows. */
                decoder->header_block_in_progress.body_headers_forbidden = true;
                if (decoder->header_block_in_progress.ends_stream) {
                    /* An interim response is followed by a final one, so it cannot be the end of
                       the stream. */
                    s_malformed(decoder, "Informational (1xx) response cannot END_STREAM");
                }
            } else {
                decoder->header_block_in_progress.block_type = NVX_HTTP_HEADER_BLOCK_MAIN;
                if (code == 204) {
                    decoder->header_block_in_progress.body_headers_forbidden = true;
                }
            }
        }
    } else if (decoder->header_block_in_progress.ends_stream) {
        /* No pseudo-headers at all, but the stream ends here: these are trailers. */
        decoder->header_block_in_progress.block_type = NVX_HTTP_HEADER_BLOCK_TRAILING;
    } else {
        s_malformed(decoder, "HEADERS appear to be trailer, but lack END_STREAM");
    }
    /* Nothing is delivered from a set that failed a check. The end callback still comes, with
       malformed set. */
    if (decoder->header_block_in_progress.malformed) {
        return NVX_H2ERR_SUCCESS;
    }
    /* Delivery follows the enum order, not the order of arrival: a request that sent :path before
       :method is still reported with :method first. */
    for (size_t i = 0; i < PSEUDOHEADER_COUNT; ++i) {
        if (values[i]) {
            struct nvx_http_header header = {
                .name = s_pseudoheader_name_to_cursor[i],
                .value = nvx_byte_cursor_from_string(values[i]),
                .compression = decoder->header_block_in_progress.pseudoheader_compression[i],
            };
            struct nvx_h2err err = s_deliver_header(decoder, &header, s_pseudoheader_to_header_name[i]);
            if (nvx_h2err_failed(err)) {
                return err;
            }
        }
    }
    return NVX_H2ERR_SUCCESS;
}

/* Validates one decoded field, then stores, joins or delivers it. A bad field marks the block
   malformed and returns success; a failed result is left for callback errors and memory errors,
   which end the connection's decoding. */
static struct nvx_h2err s_process_header_field(struct nvx_h2_decoder *decoder, const struct nvx_http_header *header) {
    struct nvx_byte_cursor name = header->name;
    struct nvx_byte_cursor value = header->value;
    /* Has to come first, because the first byte of the name is read further down. */
    if (name.len == 0) {
        s_malformed(decoder, "Header name is blank");
        return NVX_H2ERR_SUCCESS;
    }
    if (!nvx_strutil_is_http_field_value(value)) {
        s_malformed(decoder, "Invalid header field, bad value");
        struct nvx_byte_cursor shown = nvx_http_header_value_for_log(name, value);
        DECODER_LOGF(DEBUG, decoder, "Bad header field is: \"%.*s: %.*s\"", NVX_BYTE_CURSOR_PRI(name), NVX_BYTE_CURSOR_PRI(shown));
        return NVX_H2ERR_SUCCESS;
    }
    enum nvx_http_header_name name_enum = nvx_http_lowercase_str_to_header_name(name);

    if (name.ptr[0] == ':') {
        if (decoder->header_block_in_progress.pseudoheaders_done) {
            s_malformed(decoder, "Pseudo-headers must appear before regular fields.");
            DECODER_LOGF(DEBUG, decoder, "Misplaced pseudo-header is '%.*s'", NVX_BYTE_CURSOR_PRI(name));
            return NVX_H2ERR_SUCCESS;
        }
        int index = -1;
        /* Works as long as the pseudo-header names in nvx_http_header_name are consecutive and in
           the order of enum pseudoheader. */
        if (name_enum >= NVX_HTTP_HEADER_METHOD && name_enum <= NVX_HTTP_HEADER_STATUS) {
            index = (int)name_enum - NVX_HTTP_HEADER_METHOD;
        }
        if (index < 0) {
            s_malformed(decoder, "Unrecognized pseudo-header");
            DECODER_LOGF(DEBUG, decoder, "Unrecognized pseudo-header is '%.*s'", NVX_BYTE_CURSOR_PRI(name));
            return NVX_H2ERR_SUCCESS;
        }
        /* A server receives requests, and a PUSH_PROMISE carries a request even though a client
           receives it. So :path is right in a PUSH_PROMISE but wrong in a HEADERS frame sent to a
           client, where :status is expected. */
        bool expect_request = decoder->is_server || decoder->header_block_in_progress.is_push_promise;
        bool is_request_pseudo = index != PSEUDOHEADER_STATUS;
        if (expect_request != is_request_pseudo) {
            DECODER_LOGF(
                ERROR, decoder, "'%.*s' pseudo-header cannot be in %s header-block to %s", NVX_BYTE_CURSOR_PRI(name),
                decoder->header_block_in_progress.is_push_promise ? "PUSH_PROMISE" : "HEADERS",
                decoder->is_server ? "server" : "client");
            decoder->header_block_in_progress.malformed = true;
            return NVX_H2ERR_SUCCESS;
        }
        /* The first value is kept and the repeat makes the block malformed. */
        if (decoder->header_block_in_progress.pseudoheader_values[index]) {
            DECODER_LOGF(ERROR, decoder, "'%.*s' pseudo-header occurred multiple times", NVX_BYTE_CURSOR_PRI(name));
            decoder->header_block_in_progress.malformed = true;
            return NVX_H2ERR_SUCCESS;
        }
        decoder->header_block_in_progress.pseudoheader_values[index] = nvx_string_new_from_cursor(decoder->alloc, &value);
        decoder->header_block_in_progress.pseudoheader_compression[index] = header->compression;
        return NVX_H2ERR_SUCCESS;
    }

    /* The first regular field ends the pseudo-header section. Flushing here settles the block type
       and the Content-Length rule before this field is looked at. */
    if (!decoder->header_block_in_progress.pseudoheaders_done) {
        struct nvx_h2err err = s_flush_pseudoheaders(decoder);
        /* When the block was merely found malformed, err is still success, so this drops the field
           without ending the connection. */
        if (nvx_h2err_failed(err) || decoder->header_block_in_progress.malformed) {
            return err;
        }
    }
    switch (name_enum) {
        case NVX_HTTP_HEADER_UNKNOWN:
            /* HTTP/2 requires lowercase names, so a field called "Foo" makes the block malformed.
               Names matched to a known header skip this check. */
            if (!nvx_strutil_is_lowercase_http_token(name)) {
                s_malformed(decoder, "Header name contains invalid characters");
                DECODER_LOGF(DEBUG, decoder, "Bad header name is '%.*s'", NVX_BYTE_CURSOR_PRI(name));
                return NVX_H2ERR_SUCCESS;
            }
            break;
        case NVX_HTTP_HEADER_CONTENT_LENGTH:
            if (decoder->header_block_in_progress.body_headers_forbidden) {
                s_malformed(decoder, "Unexpected Content-Length header found");
                return NVX_H2ERR_SUCCESS;
            }
            break;
        case NVX_HTTP_HEADER_CONNECTION:
        case NVX_HTTP_HEADER_TRANSFER_ENCODING:
        case NVX_HTTP_HEADER_UPGRADE:
        case NVX_HTTP_HEADER_KEEP_ALIVE:
        case NVX_HTTP_HEADER_PROXY_CONNECTION:
            DECODER_LOGF(
                ERROR, decoder, "Connection-specific header ('%.*s') found, not allowed in HTTP/2",
                NVX_BYTE_CURSOR_PRI(name));
            decoder->header_block_in_progress.malformed = true;
            return NVX_H2ERR_SUCCESS;
        case NVX_HTTP_HEADER_TE:
            if (!nvx_byte_cursor_eq_c_str(&value, "trailers")) {
                DECODER_LOGF(ERROR, decoder, "TE header has value:'%.*s', not allowed in HTTP/2", NVX_BYTE_CURSOR_PRI(value));
                decoder->header_block_in_progress.malformed = true;
                return NVX_H2ERR_SUCCESS;
            }
            break;
        case NVX_HTTP_HEADER_COOKIE: {
            /* Cookie crumbs are joined into one field (RFC 9113 section 8.2.3), delivered at the end. */
            if (header->compression > decoder->header_block_in_progress.cookie_header_compression_type) {
                decoder->header_block_in_progress.cookie_header_compression_type = header->compression;
            }
            struct nvx_byte_buf *cookies = &decoder->header_block_in_progress.cookies;
            /* Crumbs "a=1" and "b=2" become "a=1; b=2". Each crumb was already counted with 32
               extra bytes towards the list size limit, which more than covers the two-byte
               separator, so that limit also bounds this buffer. */
            if (cookies->len > 0) {
                struct nvx_byte_cursor separator = nvx_byte_cursor_from_c_str("; ");
                if (nvx_byte_buf_append_dynamic(cookies, &separator)) {
                    return nvx_h2err_from_last_error();
                }
            }
            if (nvx_byte_buf_append_dynamic(cookies, &value)) {
                return nvx_h2err_from_last_error();
            }
            return NVX_H2ERR_SUCCESS;
        }
        default:
            break;
    }
    return s_deliver_header(decoder, header, name_enum);
}

/* Decides what comes next between entries: another entry while payload remains, a CONTINUATION
   frame if END_HEADERS is missing, or the end of the block. At the end it flushes pseudo-headers
   if no regular field did, delivers the joined cookie, calls the end callbacks and closes the
   block. */
static struct nvx_h2err s_state_fn_header_block_loop(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    (void)input;
    if (decoder->frame_in_progress.payload_len > 0) {
        DECODER_LOGF(
            TRACE, decoder, "Decoding header-block entry, %u bytes remaining in payload",
            decoder->frame_in_progress.payload_len);
        return s_decoder_switch_state(decoder, &s_state_header_block_entry);
    }
    if (!decoder->frame_in_progress.flags.end_headers) {
        DECODER_LOG(TRACE, decoder, "Done decoding header-block fragment, expecting CONTINUATION frames");
        /* The block stays open because its stream_id is not cleared; the next prefix is held to a
           CONTINUATION frame. */
        return s_decoder_switch_state(decoder, &s_state_padding);
    }
    if (!decoder->header_block_in_progress.pseudoheaders_done && !decoder->header_block_in_progress.malformed) {
        struct nvx_h2err err = s_flush_pseudoheaders(decoder);
        if (nvx_h2err_failed(err)) {
            return err;
        }
    }
    /* These are read after the flush, which can still change both the malformed flag and the block
       type. */
    uint32_t stream_id = decoder->header_block_in_progress.stream_id;
    bool malformed = decoder->header_block_in_progress.malformed;
    enum nvx_http_header_block block_type = decoder->header_block_in_progress.block_type;
    if (!malformed && decoder->header_block_in_progress.cookies.len > 0) {
        struct nvx_http_header cookie = {
            .name = nvx_byte_cursor_from_c_str("cookie"),
            .value = nvx_byte_cursor_from_buf(&decoder->header_block_in_progress.cookies),
            .compression = decoder->header_block_in_progress.cookie_header_compression_type,
        };
        struct nvx_h2err err = s_deliver_header(decoder, &cookie, NVX_HTTP_HEADER_COOKIE);
        if (nvx_h2err_failed(err)) {
            return err;
        }
    }
    DECODER_LOGF(TRACE, decoder, "Done decoding header-block, malformed=%d", malformed);
    bool ends_stream = decoder->header_block_in_progress.ends_stream;
    if (decoder->header_block_in_progress.is_push_promise) {
        DECODER_CALL_VTABLE_ARGS(decoder, on_push_promise_end, stream_id, malformed);
    } else {
        DECODER_CALL_VTABLE_ARGS(decoder, on_headers_end, stream_id, malformed, block_type);
    }
    /* Reported for malformed blocks as well, after their end callback. */
    if (ends_stream) {
        DECODER_CALL_VTABLE_ARGS(decoder, on_end_stream, stream_id);
    }
    /* Comes after the last callback, since the cookie value and the pseudo-header strings live in
       the block. */
    s_reset_header_block_in_progress(decoder);
    return s_decoder_switch_state(decoder, &s_state_padding);
}

/* Feeds the HPACK decoder and acts on one result: a partial entry, a table size update or a
   complete field. HPACK failures end the connection, because both sides' compression state can no
   longer be trusted to match. */
static struct nvx_h2err s_state_fn_header_block_entry(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    /* Works on a copy cut to the payload, so that padding or the next frame's bytes in the same
       input never reach the HPACK decoder. The real input is then advanced by what the copy
       consumed. */
    struct nvx_byte_cursor fragment = *input;
    if (fragment.len > decoder->frame_in_progress.payload_len) {
        fragment.len = decoder->frame_in_progress.payload_len;
    }
    const size_t before = fragment.len;
    struct nvx_hpack_decode_result result;
    if (nvx_hpack_decode(&decoder->hpack, &fragment, &result)) {
        int error = nvx_last_error();
        DECODER_LOGF(ERROR, decoder, "Error decoding header-block fragment: %s", nvx_error_name(error));
        if (error == NVX_ERROR_OOM) {
            return nvx_h2err_from_last_error();
        }
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_COMPRESSION_ERROR);
    }
    const size_t consumed = before - fragment.len;
    nvx_byte_cursor_advance(input, consumed);
    decoder->frame_in_progress.payload_len -= (uint32_t)consumed;

    switch (result.type) {
        case NVX_HPACK_DECODE_T_ONGOING:
            if (decoder->frame_in_progress.payload_len > 0) {
                DECODER_LOG(TRACE, decoder, "Header-block entry partially decoded, waiting for more data.");
                /* The state is unchanged, so the loop in nvx_h2_decode stops and this entry
                   resumes with the next input. */
                return NVX_H2ERR_SUCCESS;
            }
            /* The block ends here, so the missing bytes of the entry can never arrive. */
            if (decoder->frame_in_progress.flags.end_headers) {
                DECODER_LOG(ERROR, decoder, "Compression error: incomplete entry at end of header-block");
                return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_COMPRESSION_ERROR);
            }
            DECODER_LOG(TRACE, decoder, "Header-block entry partially decoded, resumes in CONTINUATION frame");
            return s_decoder_switch_state(decoder, &s_state_header_block_loop);
        case NVX_HPACK_DECODE_T_DYNAMIC_TABLE_RESIZE:
            if (decoder->header_block_in_progress.header_field_seen) {
                DECODER_LOG(ERROR, decoder, "Compression error: dynamic table size update after a header field");
                return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_COMPRESSION_ERROR);
            }
            return s_decoder_switch_state(decoder, &s_state_header_block_loop);
        case NVX_HPACK_DECODE_T_HEADER_FIELD: {
            const struct nvx_http_header *field = &result.data.header_field;
            decoder->header_block_in_progress.header_field_seen = true;
            struct nvx_byte_cursor shown = nvx_http_header_value_for_log(field->name, field->value);
            DECODER_LOGF(
                TRACE, decoder, "Decoded header field: \"%.*s: %.*s\"", NVX_BYTE_CURSOR_PRI(field->name),
                NVX_BYTE_CURSOR_PRI(shown));
            /* Counted whether or not the block is already malformed: a malformed block must not grow for ever. */
            decoder->header_block_in_progress.total_size += field->name.len + field->value.len + 32;
            if (decoder->header_block_in_progress.total_size > decoder->settings.max_header_list_size) {
                DECODER_LOG(ERROR, decoder, "Decoded header-list size exceeds SETTINGS_MAX_HEADER_LIST_SIZE");
                /* Fails the connection rather than the stream, because decoding stops in the
                   middle of a block and the compression state would fall behind the peer's. */
                return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_ENHANCE_YOUR_CALM);
            }
            if (!decoder->header_block_in_progress.malformed) {
                struct nvx_h2err err = s_process_header_field(decoder, field);
                if (nvx_h2err_failed(err)) {
                    return err;
                }
            }
            return s_decoder_switch_state(decoder, &s_state_header_block_loop);
        }
    }
    return NVX_H2ERR_SUCCESS;
}

/* ---- Control frames ---- */

static struct nvx_h2err s_state_fn_frame_rst_stream(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    uint32_t error_code = 0;
    nvx_byte_cursor_read_be32(input, &error_code);
    decoder->frame_in_progress.payload_len -= 4;
    DECODER_CALL_VTABLE_ARGS(decoder, on_rst_stream, decoder->frame_in_progress.stream_id, error_code);
    /* The reset checks that the payload was exactly four bytes; a longer one fails there. */
    return s_decoder_reset_state(decoder);
}

/* Separates an acknowledgement, which must be empty, from a list of settings. */
static struct nvx_h2err s_state_fn_frame_settings_begin(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    (void)input;
    if (decoder->frame_in_progress.flags.ack) {
        if (decoder->frame_in_progress.payload_len != 0) {
            DECODER_LOGF(
                ERROR, decoder, "SETTINGS ACK frame received, but it has non-0 payload length %u",
                decoder->frame_in_progress.payload_len);
            return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FRAME_SIZE_ERROR);
        }
        DECODER_CALL_VTABLE(decoder, on_settings_ack);
        return s_decoder_reset_state(decoder);
    }
    /* Each setting takes 6 bytes, so the loop state reaches exactly 0. A payload of 18 holds three
       settings, while 20 is refused before any of them is read. */
    if (decoder->frame_in_progress.payload_len % 6 != 0) {
        DECODER_LOGF(
            ERROR, decoder, "Settings frame payload length is %u, but it must be divisible by %u",
            decoder->frame_in_progress.payload_len, 6u);
        return nvx_h2err_from_h2_code(NVX_HTTP2_ERR_FRAME_SIZE_ERROR);
    }
    return s_decoder_switch_state(decoder, &s_state_frame_settings_loop);
}

/* Returns here after each setting. An empty SETTINGS frame comes straight to the callback with a
   count of 0. */
static struct nvx_h2err s_state_fn_frame_settings_loop(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    (void)input;
    if (decoder->frame_in_progress.payload_len > 0) {
        return s_decoder_switch_state(decoder, &s_state_frame_settings_i);
    }
    size_t count = nvx_array_list_length(&decoder->settings_buffer_list);
    DECODER_CALL_VTABLE_ARGS(
        decoder, on_settings, (const struct nvx_http2_setting *)decoder->settings_buffer_list.data, count);
    /* The array passed to on_settings belongs to the decoder and is reused for the next SETTINGS
       frame, so the callback must copy whatever it wants to keep. */
    nvx_array_list_clear(&decoder->settings_buffer_list);
    return s_decoder_reset_state(decoder);
}

static struct nvx_h2err s_state_fn_frame_settings_i(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    uint16_t id = 0;
    uint32_t value = 0;
    nvx_byte_cursor_read_be16(input, &id);
    nvx_byte_cursor_read_be32(input, &value);
    decoder->frame_in_progress.payload_len -= 6;
    /* IDs outside the known range are ignored, as HTTP/2 requires. The test also keeps the index
       into the bounds table valid. */
    if (id >= NVX_HTTP2_SETTINGS_BEGIN_RANGE && id < NVX_HTTP2_SETTINGS_END_RANGE) {
        if (value < nvx_h2_settings_bounds[id][0] || value > nvx_h2_settings_bounds[id][1]) {
            DECODER_LOGF(ERROR, decoder, "A value of SETTING frame is invalid, id: %hu, value: %u", id, value);
            return nvx_h2err_from_h2_code(
                id == NVX_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE ? NVX_HTTP2_ERR_FLOW_CONTROL_ERROR
                                                             : NVX_HTTP2_ERR_PROTOCOL_ERROR);
        }
        struct nvx_http2_setting setting = {.id = id, .value = value};
        if (nvx_array_list_push_back(&decoder->settings_buffer_list, &setting)) {
            DECODER_LOGF(ERROR, decoder, "Writing setting to buffer failed, %s", nvx_error_name(nvx_last_error()));
            return nvx_h2err_from_last_error();
        }
    }
    return s_decoder_switch_state(decoder, &s_state_frame_settings_loop);
}

static struct nvx_h2err s_state_fn_frame_ping(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    /* Lives on the stack, so the callbacks may use the pointer only until they return. */
    uint8_t opaque_data[NVX_H2_PING_DATA_SIZE];
    nvx_byte_cursor_read(input, opaque_data, sizeof(opaque_data));
    decoder->frame_in_progress.payload_len -= NVX_H2_PING_DATA_SIZE;
    if (decoder->frame_in_progress.flags.ack) {
        DECODER_CALL_VTABLE_ARGS(decoder, on_ping_ack, opaque_data);
    } else {
        DECODER_CALL_VTABLE_ARGS(decoder, on_ping, opaque_data);
    }
    return s_decoder_reset_state(decoder);
}

/* Reads the fixed part into goaway_in_progress, because the debug data after it may arrive over
   several calls and the callback needs everything together. */
static struct nvx_h2err s_state_fn_frame_goaway(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    nvx_byte_cursor_read_be32(input, &decoder->goaway_in_progress.last_stream);
    decoder->goaway_in_progress.last_stream &= NVX_H2_STREAM_ID_MAX;
    nvx_byte_cursor_read_be32(input, &decoder->goaway_in_progress.error_code);
    decoder->frame_in_progress.payload_len -= 8;
    nvx_byte_buf_clean_up(&decoder->goaway_in_progress.debug_data);
    /* Sized to the whole rest of the payload, so the later writes fit without growing. The frame
       size limit checked in the prefix state bounds this allocation. */
    if (nvx_byte_buf_init(&decoder->goaway_in_progress.debug_data, decoder->alloc, decoder->frame_in_progress.payload_len)) {
        return nvx_h2err_from_last_error();
    }
    return s_decoder_switch_state(decoder, &s_state_frame_goaway_debug_data);
}

static struct nvx_h2err s_state_fn_frame_goaway_debug_data(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    size_t n = nvx_min_size(input->len, decoder->frame_in_progress.payload_len);
    struct nvx_byte_cursor chunk = nvx_byte_cursor_advance(input, n);
    nvx_byte_buf_write_from_whole_cursor(&decoder->goaway_in_progress.debug_data, chunk);
    decoder->frame_in_progress.payload_len -= (uint32_t)n;
    if (decoder->frame_in_progress.payload_len == 0) {
        struct nvx_byte_cursor debug_data = nvx_byte_cursor_from_buf(&decoder->goaway_in_progress.debug_data);
        struct nvx_h2err err = NVX_H2ERR_SUCCESS;
        /* Written out instead of using DECODER_CALL_VTABLE_ARGS, whose early return on failure
           would skip the release of the debug data below. */
        if (decoder->vtable->on_goaway) {
            DECODER_LOG(TRACE, decoder, "Invoking callback on_goaway");
            err = decoder->vtable->on_goaway(
                decoder->goaway_in_progress.last_stream, decoder->goaway_in_progress.error_code, debug_data,
                decoder->userdata);
        }
        /* debug_data points into this buffer, so the receiver must not keep the cursor after the
           callback returns. */
        nvx_byte_buf_clean_up(&decoder->goaway_in_progress.debug_data);
        if (nvx_h2err_failed(err)) {
            DECODER_LOGF(
                ERROR, decoder, "Error from callback on_goaway, %s->%s", nvx_http2_error_code_to_str(err.h2_code),
                nvx_error_name(err.nvx_code));
            return err;
        }
        return s_decoder_reset_state(decoder);
    }
    return NVX_H2ERR_SUCCESS;
}

static struct nvx_h2err s_state_fn_frame_window_update(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    uint32_t increment = 0;
    nvx_byte_cursor_read_be32(input, &increment);
    /* Drops the reserved top bit. The stream ID passed on may be 0, which means the window of the
       whole connection. */
    increment &= NVX_H2_WINDOW_UPDATE_MAX;
    decoder->frame_in_progress.payload_len -= 4;
    DECODER_CALL_VTABLE_ARGS(decoder, on_window_update, decoder->frame_in_progress.stream_id, increment);
    return s_decoder_reset_state(decoder);
}

/* Reads past the payload without reporting it, since HTTP/2 requires unknown frame types to be
   ignored. Flags are masked to 0 for this type, so a padding bit has no effect and the payload is
   skipped as a whole. */
static struct nvx_h2err s_state_fn_frame_unknown(struct nvx_h2_decoder *decoder, struct nvx_byte_cursor *input) {
    size_t n = nvx_min_size(input->len, decoder->frame_in_progress.payload_len);
    nvx_byte_cursor_advance(input, n);
    decoder->frame_in_progress.payload_len -= (uint32_t)n;
    if (decoder->frame_in_progress.payload_len == 0) {
        return s_decoder_reset_state(decoder);
    }
    return NVX_H2ERR_SUCCESS;
}

/* ---- Settings this side announced, applied once the peer acknowledged them ---- */

void nvx_h2_decoder_set_setting_header_table_size(struct nvx_h2_decoder *decoder, uint32_t data) {
    nvx_hpack_decoder_update_max_table_size(&decoder->hpack, data);
}

/* A value of 0 makes any later PUSH_PROMISE a connection error. */
void nvx_h2_decoder_set_setting_enable_push(struct nvx_h2_decoder *decoder, uint32_t data) {
    decoder->settings.enable_push = data;
}

/* Takes effect at the next frame prefix; a frame already being read was checked against the
   earlier value. */
void nvx_h2_decoder_set_setting_max_frame_size(struct nvx_h2_decoder *decoder, uint32_t data) {
    decoder->settings.max_frame_size = data;
}

/* The value is used in three places: the running total in s_state_fn_header_block_entry, the limit
   on CONTINUATION frames, and the HPACK decoder, which has to be told separately. */
void nvx_h2_decoder_set_setting_max_header_list_size(struct nvx_h2_decoder *decoder, uint32_t data) {
    decoder->settings.max_header_list_size = data;
    nvx_hpack_decoder_set_max_header_list_size(&decoder->hpack, data);
}
