/*
 * Builds HTTP/2 frames and writes them, in pieces when space is short, into caller-supplied output
 * buffers. Control frames are serialised at creation and later copied out, while HEADERS and
 * PUSH_PROMISE hold their header list until the first encode call compresses it. Both kinds go
 * through nvx_h2_encode_frame, which dispatches on the frame's vtable and must be called again
 * with the same frame until it reports completion. DATA has no frame object: its body is read from
 * a stream straight into the output, within both flow-control windows. The encoder carries the
 * HPACK state and the frame size limit from frame to frame, so header blocks must be encoded in
 * the order they are sent.
 */
#include <nvx/http/private/h2_frames.h>

#include <nvx/common/assert.h>
#include <nvx/common/logging.h>
#include <nvx/common/math.h>
#include <nvx/http/http.h>
#include <nvx/io/stream.h>

#include <string.h>

/* The format is glued to the "id=%p " literal, so text must be a string literal, and at least one
   argument must follow it. ENCODER_LOG meets both needs by passing its message through "%s". */
#define ENCODER_LOGF(level, encoder, text, ...)                                                                        \
    NVX_LOGF_##level(NVX_LS_HTTP_ENCODER, "id=%p " text, (void *)(encoder)->logging_id, __VA_ARGS__)
#define ENCODER_LOG(level, encoder, text) ENCODER_LOGF(level, encoder, "%s", text)

/* ---- Names and error pairs ---- */

const char *nvx_h2_frame_type_to_str(uint32_t type) {
    /* Indexed by the wire value of the frame type, so the order is fixed: 0 gives DATA and 9 gives
       CONTINUATION. Type 10 and above fall to the unknown name instead of reading past the table. */
    static const char *names[] = {
        "DATA", "HEADERS", "PRIORITY", "RST_STREAM", "SETTINGS", "PUSH_PROMISE", "PING", "GOAWAY", "WINDOW_UPDATE",
        "CONTINUATION",
    };
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "**UNKNOWN**";
}

const char *nvx_http2_error_code_to_str(uint32_t h2_error_code) {
    /* The position is the wire error code, from 0 for NO_ERROR to 13 for HTTP_1_1_REQUIRED; a code
       of 14 or more yields UNKNOWN_ERROR. */
    static const char *names[] = {
        "NO_ERROR",       "PROTOCOL_ERROR",   "INTERNAL_ERROR",      "FLOW_CONTROL_ERROR", "SETTINGS_TIMEOUT",
        "STREAM_CLOSED",  "FRAME_SIZE_ERROR", "REFUSED_STREAM",      "CANCEL",             "COMPRESSION_ERROR",
        "CONNECT_ERROR",  "ENHANCE_YOUR_CALM", "INADEQUATE_SECURITY", "HTTP_1_1_REQUIRED",
    };
    return h2_error_code < sizeof(names) / sizeof(names[0]) ? names[h2_error_code] : "UNKNOWN_ERROR";
}

struct nvx_h2err nvx_h2err_from_h2_code(uint32_t h2_code) {
    /* Zero is refused because the pair would then hold an nvx_code error beside a NO_ERROR
       h2_code, which tells the peer that nothing went wrong. */
    NVX_PRECONDITION(h2_code > NVX_HTTP2_ERR_NO_ERROR);
    return (struct nvx_h2err){.h2_code = h2_code, .nvx_code = NVX_ERROR_HTTP_PROTOCOL_ERROR};
}

struct nvx_h2err nvx_h2err_from_nvx_code(int nvx_code) {
    NVX_PRECONDITION(nvx_code != 0);
    /* A local failure has no precise HTTP/2 equivalent, so the peer is told INTERNAL_ERROR while
       the real cause stays in nvx_code. */
    return (struct nvx_h2err){.h2_code = NVX_HTTP2_ERR_INTERNAL_ERROR, .nvx_code = nvx_code};
}

struct nvx_h2err nvx_h2err_from_last_error(void) {
    int error = nvx_last_error();
    /* The last error may be 0 if nothing was raised; substituting the unknown error keeps the
       non-zero precondition of nvx_h2err_from_nvx_code. */
    return nvx_h2err_from_nvx_code(error ? error : NVX_ERROR_UNKNOWN);
}

bool nvx_h2err_success(struct nvx_h2err err) {
    return err.h2_code == 0 && err.nvx_code == 0;
}

/* The exact opposite of nvx_h2err_success: either half being non-zero is enough to count as
   failure. */
bool nvx_h2err_failed(struct nvx_h2err err) {
    return err.h2_code != 0 || err.nvx_code != 0;
}

/* Raises the error itself and returns non-zero for a bad id, so callers can test the result
   directly and just return. Id 0 is rejected, as it names the connection; frames that may use
   stream 0 must not go through this check. */
int nvx_h2_validate_stream_id(uint32_t stream_id) {
    if (stream_id == 0 || stream_id > NVX_H2_STREAM_ID_MAX) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    return NVX_OP_SUCCESS;
}

/* Writes the 9 bytes that start a frame: 3 of length, 1 of type, 1 of flags and 4 of stream id.
   The length covers the payload only and must fit in 24 bits. The caller must have made sure of
   the room, since a short buffer is caught only by the assertion. */
static void s_write_prefix(struct nvx_byte_buf *output, size_t length, uint8_t type, uint8_t flags, uint32_t stream_id) {
    bool ok = nvx_byte_buf_write_be24(output, (uint32_t)length);
    ok &= nvx_byte_buf_write_u8(output, type);
    ok &= nvx_byte_buf_write_u8(output, flags);
    ok &= nvx_byte_buf_write_be32(output, stream_id);
    NVX_ASSERT(ok);
    (void)ok;
}

/* ---- Prebuilt frames: every control frame is encoded once, at creation, in the record's own allocation ---- */

struct nvx_h2_frame_prebuilt {
    /* Must stay the first member, because destroy and encode cast the base pointer back to this
       struct. */
    struct nvx_h2_frame base;
    /* Points into the same allocation, right behind this struct, so it is never cleaned up on its
       own. */
    struct nvx_byte_buf encoded_buf;
    /* The part of encoded_buf not yet copied out; it shrinks with each encode call and is what
       makes resuming possible. */
    struct nvx_byte_cursor cursor;
};

static void s_frame_prebuilt_destroy(struct nvx_h2_frame *frame) {
    /* One release frees the record and its encoded bytes together. */
    nvx_mem_release(frame->alloc, frame);
}

static int s_frame_prebuilt_encode(
    struct nvx_h2_frame *frame,
    struct nvx_h2_frame_encoder *encoder,
    struct nvx_byte_buf *output,
    bool *complete) {
    struct nvx_h2_frame_prebuilt *prebuilt = (struct nvx_h2_frame_prebuilt *)frame;
    /* A cursor as long as the whole buffer means no byte has gone out yet, so this is a first
       attempt and not a resumption. */
    if (prebuilt->cursor.len == prebuilt->encoded_buf.len) {
        ENCODER_LOGF(
            TRACE, encoder, "Encoding frame type=%s stream_id=%u", nvx_h2_frame_type_to_str(frame->type), frame->stream_id);
    } else {
        ENCODER_LOGF(
            TRACE, encoder, "Resume encoding frame type=%s stream_id=%u", nvx_h2_frame_type_to_str(frame->type),
            frame->stream_id);
    }
    size_t space = output->capacity - output->len;
    /* Takes whatever fits and moves the cursor past it. A PING is 17 bytes: with 10 bytes of
       space, 10 are copied and 7 stay for the next call. The split may fall anywhere, even inside
       the prefix, because the peer sees one continuous byte stream. */
    struct nvx_byte_cursor chunk = nvx_byte_cursor_advance(&prebuilt->cursor, nvx_min_size(space, prebuilt->cursor.len));
    nvx_byte_buf_write_from_whole_cursor(output, chunk);
    if (prebuilt->cursor.len > 0) {
        ENCODER_LOGF(
            TRACE, encoder, "Incomplete encoding of frame type=%s stream_id=%u, will resume later...",
            nvx_h2_frame_type_to_str(frame->type), frame->stream_id);
        *complete = false;
    } else {
        *complete = true;
    }
    return NVX_OP_SUCCESS;
}

static const struct nvx_h2_frame_vtable s_frame_prebuilt_vtable = {
    .destroy = s_frame_prebuilt_destroy,
    .encode = s_frame_prebuilt_encode,
};

/* Allocates the record and room for the whole frame, and writes the 9-byte prefix. */
static struct nvx_h2_frame_prebuilt *s_new_prebuilt(
    struct nvx_allocator *allocator,
    uint8_t type,
    uint32_t stream_id,
    size_t payload_len,
    uint8_t flags) {
    size_t encoded_len = NVX_H2_FRAME_PREFIX_SIZE + payload_len;
    /* The zeroed block leaves unset fields such as high_priority false, so a constructor sets only
       what differs. */
    uint8_t *block = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_h2_frame_prebuilt) + encoded_len);
    if (!block) {
        return NULL;
    }
    struct nvx_h2_frame_prebuilt *frame = (struct nvx_h2_frame_prebuilt *)block;
    frame->base.vtable = &s_frame_prebuilt_vtable;
    frame->base.alloc = allocator;
    frame->base.type = type;
    frame->base.stream_id = stream_id;
    /* The capacity is exactly prefix plus payload, which lets s_finish_prebuilt detect a payload
       that does not match the declared length. */
    frame->encoded_buf = nvx_byte_buf_from_empty_array(block + sizeof(*frame), encoded_len);
    s_write_prefix(&frame->encoded_buf, payload_len, type, flags, stream_id);
    return frame;
}

static struct nvx_h2_frame *s_finish_prebuilt(struct nvx_h2_frame_prebuilt *frame) {
    /* The prefix already states payload_len, so the constructor must have written exactly that
       many bytes; otherwise the peer would misread where the next frame begins. */
    NVX_ASSERT(frame->encoded_buf.len == frame->encoded_buf.capacity);
    /* The cursor captures the buffer's length at this moment, so it can be set only after the last
       payload write. */
    frame->cursor = nvx_byte_cursor_from_buf(&frame->encoded_buf);
    return &frame->base;
}

struct nvx_h2_frame *nvx_h2_frame_new_priority(
    struct nvx_allocator *allocator,
    uint32_t stream_id,
    const struct nvx_h2_frame_priority_settings *priority) {
    NVX_PRECONDITION(priority);
    if (nvx_h2_validate_stream_id(stream_id) || nvx_h2_validate_stream_id(priority->stream_dependency)) {
        return NULL;
    }
    struct nvx_h2_frame_prebuilt *frame = s_new_prebuilt(allocator, NVX_H2_FRAME_T_PRIORITY, stream_id, 5, 0);
    if (!frame) {
        return NULL;
    }
    /* The exclusive flag shares the field with the 31-bit id as its top bit: dependency 3 with the
       flag set becomes 0x80000003. The id check above keeps the two from overlapping. */
    nvx_byte_buf_write_be32(
        &frame->encoded_buf, priority->stream_dependency | (priority->stream_dependency_exclusive ? 0x80000000u : 0));
    nvx_byte_buf_write_u8(&frame->encoded_buf, priority->weight);
    return s_finish_prebuilt(frame);
}

struct nvx_h2_frame *nvx_h2_frame_new_rst_stream(struct nvx_allocator *allocator, uint32_t stream_id, uint32_t error_code) {
    if (nvx_h2_validate_stream_id(stream_id)) {
        return NULL;
    }
    struct nvx_h2_frame_prebuilt *frame = s_new_prebuilt(allocator, NVX_H2_FRAME_T_RST_STREAM, stream_id, 4, 0);
    if (!frame) {
        return NULL;
    }
    nvx_byte_buf_write_be32(&frame->encoded_buf, error_code);
    return s_finish_prebuilt(frame);
}

struct nvx_h2_frame *nvx_h2_frame_new_settings(
    struct nvx_allocator *allocator,
    const struct nvx_http2_setting *settings_array,
    size_t num_settings,
    bool ack) {
    NVX_PRECONDITION(settings_array || num_settings == 0);
    /* An acknowledgement must have an empty payload in HTTP/2, so ack combined with settings is a
       caller error. */
    if (ack && num_settings > 0) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    if (num_settings > NVX_H2_MAX_SETTINGS_PER_FRAME) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_ENCODER, "Cannot create SETTINGS frame with %zu settings, the limit is %zu.", num_settings,
            (size_t)NVX_H2_MAX_SETTINGS_PER_FRAME);
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_h2_frame_prebuilt *frame =
        s_new_prebuilt(allocator, NVX_H2_FRAME_T_SETTINGS, 0, num_settings * 6, ack ? NVX_H2_FRAME_F_ACK : 0);
    if (!frame) {
        return NULL;
    }
    for (size_t i = 0; i < num_settings; ++i) {
        nvx_byte_buf_write_be16(&frame->encoded_buf, (uint16_t)settings_array[i].id);
        nvx_byte_buf_write_be32(&frame->encoded_buf, settings_array[i].value);
    }
    return s_finish_prebuilt(frame);
}

struct nvx_h2_frame *nvx_h2_frame_new_ping(
    struct nvx_allocator *allocator,
    bool ack,
    const uint8_t opaque_data[NVX_H2_PING_DATA_SIZE]) {
    struct nvx_h2_frame_prebuilt *frame =
        s_new_prebuilt(allocator, NVX_H2_FRAME_T_PING, 0, NVX_H2_PING_DATA_SIZE, ack ? NVX_H2_FRAME_F_ACK : 0);
    if (!frame) {
        return NULL;
    }
    nvx_byte_buf_write(&frame->encoded_buf, opaque_data, NVX_H2_PING_DATA_SIZE);
    /* Only the reply to a peer's PING is marked urgent, since a delayed reply would inflate the
       round-trip time the peer measures. */
    frame->base.high_priority = ack;
    return s_finish_prebuilt(frame);
}

struct nvx_h2_frame *nvx_h2_frame_new_goaway(
    struct nvx_allocator *allocator,
    uint32_t last_stream_id,
    uint32_t error_code,
    struct nvx_byte_cursor debug_data) {
    /* Stream 0 is accepted here, as it tells the peer that no stream was processed. A larger id
       than allowed is treated as a programming error, not reported as a failure. */
    NVX_FATAL_ASSERT_TEXT_(last_stream_id <= NVX_H2_STREAM_ID_MAX, "last_stream_id <= NVX_H2_STREAM_ID_MAX");
    /* The 8 bytes set aside are the last stream id and the error code, 4 each. */
    const size_t debug_data_max = NVX_H2_PAYLOAD_MAX - 8;
    if (debug_data.len > debug_data_max) {
        NVX_LOGF_WARN(
            NVX_LS_HTTP_ENCODER,
            "Sending GOAWAY without debug-data. Debug-data size %zu exceeds internal limit of %zu", debug_data.len,
            debug_data_max);
        /* Oversized debug data is dropped whole rather than cut, so GOAWAY still goes out. The
           cursor was passed by value, so the caller's copy keeps its length. */
        debug_data.len = 0;
    }
    struct nvx_h2_frame_prebuilt *frame = s_new_prebuilt(allocator, NVX_H2_FRAME_T_GOAWAY, 0, 8 + debug_data.len, 0);
    if (!frame) {
        return NULL;
    }
    nvx_byte_buf_write_be32(&frame->encoded_buf, last_stream_id);
    nvx_byte_buf_write_be32(&frame->encoded_buf, error_code);
    nvx_byte_buf_write_from_whole_cursor(&frame->encoded_buf, debug_data);
    return s_finish_prebuilt(frame);
}

struct nvx_h2_frame *nvx_h2_frame_new_window_update(
    struct nvx_allocator *allocator,
    uint32_t stream_id,
    uint32_t window_size_increment) {
    /* nvx_h2_validate_stream_id is not used because stream 0 is valid here: it enlarges the window
       of the whole connection. */
    if (stream_id > NVX_H2_STREAM_ID_MAX) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    if (window_size_increment > NVX_H2_WINDOW_UPDATE_MAX) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_ENCODER, "Window increment size %u exceeds HTTP/2 max %u", window_size_increment,
            NVX_H2_WINDOW_UPDATE_MAX);
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_h2_frame_prebuilt *frame = s_new_prebuilt(allocator, NVX_H2_FRAME_T_WINDOW_UPDATE, stream_id, 4, 0);
    if (!frame) {
        return NULL;
    }
    nvx_byte_buf_write_be32(&frame->encoded_buf, window_size_increment);
    return s_finish_prebuilt(frame);
}

void nvx_h2_frame_destroy(struct nvx_h2_frame *frame) {
    /* A null frame is ignored, so cleanup paths need not check whether creation succeeded. */
    if (frame) {
        frame->vtable->destroy(frame);
    }
}

/* ---- HEADERS and PUSH_PROMISE: HPACK-encoded once, then split over HEADERS and CONTINUATION frames ---- */

enum headers_state {
    /* The state only moves forward, and it survives between encode calls. INIT means not yet
       compressed, FIRST_FRAME that the block is ready but unsent, CONTINUATION that part of it is
       out, and COMPLETE that END_HEADERS was written. A block that fits in one frame skips
       CONTINUATION. */
    HEADERS_STATE_INIT,
    HEADERS_STATE_FIRST_FRAME,
    HEADERS_STATE_CONTINUATION,
    HEADERS_STATE_COMPLETE,
};

struct nvx_h2_frame_headers {
    /* Must stay first for the casts in the vtable functions. */
    struct nvx_h2_frame base;
    /* Held by a reference taken at creation and dropped in destroy. It is read at the first encode
       call, so the list must not change before then. */
    struct nvx_http_headers *headers;
    /* Zero means no padding at all: neither the PADDED flag nor the pad-length byte is written. */
    uint8_t pad_length;
    bool end_stream;
    bool has_priority;
    /* Meaningful only when has_priority is set. */
    struct nvx_h2_frame_priority_settings priority;
    uint32_t promised_stream_id;
    enum headers_state state;
    /* The complete compressed block, kept until destroy because header_block_cursor points into
       it. */
    struct nvx_byte_buf whole_encoded_header_block;
    struct nvx_byte_cursor header_block_cursor;
};

static void s_frame_headers_destroy(struct nvx_h2_frame *frame_base) {
    struct nvx_h2_frame_headers *frame = (struct nvx_h2_frame_headers *)frame_base;
    nvx_http_headers_release(frame->headers);
    nvx_byte_buf_clean_up(&frame->whole_encoded_header_block);
    nvx_mem_release(frame->base.alloc, frame);
}

static void s_log_headers_frame(
    struct nvx_h2_frame_encoder *encoder,
    uint8_t type,
    uint32_t stream_id,
    uint8_t flags) {
    ENCODER_LOGF(
        TRACE, encoder, "Encoding frame type=%s stream_id=%u%s%s", nvx_h2_frame_type_to_str(type), stream_id,
        (flags & NVX_H2_FRAME_F_END_HEADERS) ? " END_HEADERS" : "",
        (type == NVX_H2_FRAME_T_HEADERS && (flags & NVX_H2_FRAME_F_END_STREAM)) ? " END_STREAM" : "");
}

/* Writes as many frames of the block as fit, then returns success with complete left false if some
   remain. Frames are never cut in the middle here: each is sized to the space at hand before its
   prefix is written. */
static int s_frame_headers_encode(
    struct nvx_h2_frame *frame_base,
    struct nvx_h2_frame_encoder *encoder,
    struct nvx_byte_buf *output,
    bool *complete) {
    struct nvx_h2_frame_headers *frame = (struct nvx_h2_frame_headers *)frame_base;
    *complete = false;

    if (frame->state == HEADERS_STATE_INIT) {
        /* Compression updates the encoder's HPACK table, so it must run once per frame even if the
           output is full. Doing it again on resumption would put the table out of step with the
           peer's. */
        if (nvx_hpack_encode_header_block(&encoder->hpack, frame->headers, &frame->whole_encoded_header_block)) {
            ENCODER_LOGF(
                ERROR, encoder, "Error doing HPACK encoding on %s of stream %u: %s",
                nvx_h2_frame_type_to_str(frame->base.type), frame->base.stream_id, nvx_error_name(nvx_last_error()));
            return NVX_OP_ERR;
        }
        frame->header_block_cursor = nvx_byte_cursor_from_buf(&frame->whole_encoded_header_block);
        frame->state = HEADERS_STATE_FIRST_FRAME;
    }

    bool wrote_nothing = false;
    if (frame->state == HEADERS_STATE_FIRST_FRAME) {
        size_t payload_prefix = 0;
        uint8_t flags = 0;
        if (frame->pad_length > 0) {
            /* Padding sits at the end of the payload but is counted up front, with its length
               byte: pad_length 10 costs 11 bytes. */
            payload_prefix += 1 + frame->pad_length;
            flags |= NVX_H2_FRAME_F_PADDED;
        }
        if (frame->has_priority) {
            payload_prefix += 5;
            flags |= NVX_H2_FRAME_F_PRIORITY;
        }
        if (frame->base.type == NVX_H2_FRAME_T_PUSH_PROMISE) {
            payload_prefix += 4;
        }
        if (frame->end_stream) {
            /* END_STREAM belongs on the HEADERS frame even when CONTINUATION frames follow,
               because CONTINUATION has no such flag. */
            flags |= NVX_H2_FRAME_F_END_STREAM;
        }
        size_t space = output->capacity - output->len;
        /* Without space for the 9-byte prefix the subtraction below would wrap around to a huge
           size. */
        if (space <= 8) {
            wrote_nothing = true;
        } else {
            size_t room = nvx_min_size(space - NVX_H2_FRAME_PREFIX_SIZE, encoder->max_frame_size);
            size_t fragment_len = 0;
            /* This test must come first, as the branches after it subtract payload_prefix from
               room. */
            if (room < payload_prefix) {
                wrote_nothing = true;
            } else if (frame->header_block_cursor.len <= room - payload_prefix) {
                fragment_len = frame->header_block_cursor.len;
                flags |= NVX_H2_FRAME_F_END_HEADERS;
            } else {
                /* With pad_length 10 and 40 bytes of space, room is 31 and the fragment 20, which
                   just meets the minimum of 11 + 9. One byte of space less gives 19, and the frame
                   waits. The minimum does not apply when the rest of the block fits. */
                fragment_len = room - payload_prefix;
                /* A sliver of a block is not worth its own frame: wait for a roomier buffer. */
                if (fragment_len < payload_prefix + NVX_H2_FRAME_PREFIX_SIZE) {
                    wrote_nothing = true;
                }
            }
            if (!wrote_nothing) {
                s_write_prefix(
                    output, payload_prefix + fragment_len, (uint8_t)frame->base.type, flags, frame->base.stream_id);
                /* The order of these writes is the HTTP/2 payload layout: pad length, priority or
                   promised stream id, block fragment, then zero padding. */
                if (frame->pad_length > 0) {
                    nvx_byte_buf_write_u8(output, frame->pad_length);
                }
                if (frame->has_priority) {
                    nvx_byte_buf_write_be32(
                        output,
                        frame->priority.stream_dependency |
                            (frame->priority.stream_dependency_exclusive ? 0x80000000u : 0));
                    nvx_byte_buf_write_u8(output, frame->priority.weight);
                }
                if (frame->base.type == NVX_H2_FRAME_T_PUSH_PROMISE) {
                    nvx_byte_buf_write_be32(output, frame->promised_stream_id);
                }
                struct nvx_byte_cursor fragment = nvx_byte_cursor_advance(&frame->header_block_cursor, fragment_len);
                nvx_byte_buf_write_from_whole_cursor(output, fragment);
                nvx_byte_buf_write_u8_n(output, 0, frame->pad_length);
                s_log_headers_frame(encoder, (uint8_t)frame->base.type, frame->base.stream_id, flags);
                frame->state = (flags & NVX_H2_FRAME_F_END_HEADERS) ? HEADERS_STATE_COMPLETE : HEADERS_STATE_CONTINUATION;
            }
        }
    }

    /* Continues in the same call while space lasts. With ample output and a limit of 16384, an
       unpadded 40000-byte block leaves as 16384 bytes in HEADERS, then 16384 and 7232 in two
       CONTINUATION frames. */
    while (!wrote_nothing && frame->state == HEADERS_STATE_CONTINUATION) {
        size_t space = output->capacity - output->len;
        if (space < NVX_H2_FRAME_PREFIX_SIZE) {
            wrote_nothing = true;
            break;
        }
        size_t room = nvx_min_size(space - NVX_H2_FRAME_PREFIX_SIZE, encoder->max_frame_size);
        uint8_t flags = 0;
        size_t fragment_len = 0;
        if (frame->header_block_cursor.len <= room) {
            fragment_len = frame->header_block_cursor.len;
            flags = NVX_H2_FRAME_F_END_HEADERS;
        } else {
            fragment_len = room;
            /* A partial fragment shorter than its own prefix is held back: with 15 bytes of space,
               room is 6 and the loop stops. A final fragment goes out however short it is. */
            if (fragment_len < NVX_H2_FRAME_PREFIX_SIZE) {
                wrote_nothing = true;
                break;
            }
        }
        s_write_prefix(output, fragment_len, NVX_H2_FRAME_T_CONTINUATION, flags, frame->base.stream_id);
        nvx_byte_buf_write_from_whole_cursor(output, nvx_byte_cursor_advance(&frame->header_block_cursor, fragment_len));
        s_log_headers_frame(encoder, NVX_H2_FRAME_T_CONTINUATION, frame->base.stream_id, flags);
        if (flags & NVX_H2_FRAME_F_END_HEADERS) {
            frame->state = HEADERS_STATE_COMPLETE;
        }
    }

    if (frame->state == HEADERS_STATE_COMPLETE) {
        *complete = true;
    } else {
        /* Running out of space is not an error; the caller drains the output and calls again with
           the same frame. */
        ENCODER_LOGF(
            TRACE, encoder, "Insufficient space to encode %s for stream %u right now",
            nvx_h2_frame_type_to_str(frame->base.type), frame->base.stream_id);
    }
    return NVX_OP_SUCCESS;
}

static const struct nvx_h2_frame_vtable s_frame_headers_vtable = {
    .destroy = s_frame_headers_destroy,
    .encode = s_frame_headers_encode,
};

static struct nvx_h2_frame *s_frame_new_headers_or_push_promise(
    struct nvx_allocator *allocator,
    enum nvx_h2_frame_type type,
    uint32_t stream_id,
    const struct nvx_http_headers *headers,
    uint8_t pad_length,
    bool end_stream,
    const struct nvx_h2_frame_priority_settings *optional_priority,
    uint32_t promised_stream_id) {
    NVX_PRECONDITION(headers);
    /* All ids are checked before anything is allocated, so this failure path has nothing to free.
       The promised id is checked only for PUSH_PROMISE, since HEADERS passes 0. */
    if (nvx_h2_validate_stream_id(stream_id) ||
        (type == NVX_H2_FRAME_T_PUSH_PROMISE && nvx_h2_validate_stream_id(promised_stream_id)) ||
        (optional_priority && nvx_h2_validate_stream_id(optional_priority->stream_dependency))) {
        return NULL;
    }
    struct nvx_h2_frame_headers *frame = nvx_mem_calloc(allocator, 1, sizeof(*frame));
    if (!frame) {
        return NULL;
    }
    frame->base.vtable = &s_frame_headers_vtable;
    frame->base.alloc = allocator;
    frame->base.type = type;
    frame->base.stream_id = stream_id;
    /* The const is cast away so that the reference count can be changed; the headers themselves
       are not modified here. */
    frame->headers = (struct nvx_http_headers *)headers;
    nvx_http_headers_acquire(frame->headers);
    frame->pad_length = pad_length;
    frame->end_stream = end_stream;
    if (optional_priority) {
        frame->has_priority = true;
        frame->priority = *optional_priority;
    }
    frame->promised_stream_id = promised_stream_id;
    nvx_byte_buf_init(&frame->whole_encoded_header_block, allocator, 128);
    return &frame->base;
}

struct nvx_h2_frame *nvx_h2_frame_new_headers(
    struct nvx_allocator *allocator,
    uint32_t stream_id,
    const struct nvx_http_headers *headers,
    bool end_stream,
    uint8_t pad_length,
    const struct nvx_h2_frame_priority_settings *optional_priority) {
    return s_frame_new_headers_or_push_promise(
        allocator, NVX_H2_FRAME_T_HEADERS, stream_id, headers, pad_length, end_stream, optional_priority, 0);
}

struct nvx_h2_frame *nvx_h2_frame_new_push_promise(
    struct nvx_allocator *allocator,
    uint32_t stream_id,
    uint32_t promised_stream_id,
    const struct nvx_http_headers *headers,
    uint8_t pad_length) {
    /* PUSH_PROMISE has neither an END_STREAM flag nor priority fields, so both are fixed to off. */
    return s_frame_new_headers_or_push_promise(
        allocator, NVX_H2_FRAME_T_PUSH_PROMISE, stream_id, headers, pad_length, false, NULL, promised_stream_id);
}

/* ---- Encoder ---- */

int nvx_h2_frame_encoder_init(struct nvx_h2_frame_encoder *encoder, struct nvx_allocator *allocator, const void *logging_id) {
    NVX_PRECONDITION(encoder && allocator);
    /* Zeroing clears has_errored and current_frame, so the encoder starts out ready to accept a
       frame. */
    memset(encoder, 0, sizeof(*encoder));
    encoder->allocator = allocator;
    encoder->logging_id = logging_id;
    nvx_hpack_encoder_init(&encoder->hpack, allocator, logging_id);
    encoder->max_frame_size = NVX_H2_PAYLOAD_MAX;
    return NVX_OP_SUCCESS;
}

void nvx_h2_frame_encoder_clean_up(struct nvx_h2_frame_encoder *encoder) {
    nvx_hpack_encoder_clean_up(&encoder->hpack);
}

void nvx_h2_frame_encoder_set_setting_header_table_size(struct nvx_h2_frame_encoder *encoder, uint32_t data) {
    nvx_hpack_encoder_update_max_table_size(&encoder->hpack, data);
}

void nvx_h2_frame_encoder_set_setting_max_frame_size(struct nvx_h2_frame_encoder *encoder, uint32_t data) {
    /* The limit is read again for every HEADERS, CONTINUATION and DATA frame, so a new value
       applies from the next one, even halfway through a header block. */
    encoder->max_frame_size = data;
}

int nvx_h2_encode_frame(
    struct nvx_h2_frame_encoder *encoder,
    struct nvx_h2_frame *frame,
    struct nvx_byte_buf *output,
    bool *frame_complete) {
    NVX_PRECONDITION(encoder && frame && output && frame_complete);
    /* The error state is permanent. The peer decodes each header block against the table built by
       earlier ones, so after a failed compression later blocks could not be relied on to decode. */
    if (encoder->has_errored) {
        ENCODER_LOG(ERROR, encoder, "Encoder cannot be used again after an error");
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    /* Another frame's bytes in the middle of an unfinished one would corrupt the stream, and
       HTTP/2 allows nothing between HEADERS and its CONTINUATION frames. */
    if (encoder->current_frame && encoder->current_frame != frame) {
        ENCODER_LOG(ERROR, encoder, "Cannot encode new frame until previous frame completes");
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    *frame_complete = false;
    if (frame->vtable->encode(frame, encoder, output, frame_complete)) {
        ENCODER_LOGF(
            ERROR, encoder, "Failed to encode frame type=%s stream_id=%u, %s", nvx_h2_frame_type_to_str(frame->type),
            frame->stream_id, nvx_error_name(nvx_last_error()));
        encoder->has_errored = true;
        return NVX_OP_ERR;
    }
    /* Remembers the unfinished frame without owning it, so the caller must keep it alive and pass
       it again until it completes. */
    encoder->current_frame = *frame_complete ? NULL : frame;
    return NVX_OP_SUCCESS;
}

/* Writes at most one DATA frame per call. Success with body_complete, body_stalled and body_failed
   all false means either that more body may follow or that space or window was lacking, so the
   caller should try again later. */
int nvx_h2_encode_data_frame(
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
    bool *body_failed) {
    NVX_PRECONDITION(encoder && body_stream && output && stream_window_size_peer && connection_window_size_peer);
    *body_complete = false;
    *body_stalled = false;
    *body_failed = false;
    if (stream_id == 0 || stream_id > NVX_H2_STREAM_ID_MAX) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* The pad-length byte counts too, so pad_length 10 costs 11 bytes and 0 costs none. */
    const size_t padding_overhead = pad_length > 0 ? (size_t)pad_length + 1 : 0;
    size_t space = output->capacity - output->len;
    if (space <= 8) {
        ENCODER_LOGF(TRACE, encoder, "Insufficient space to encode DATA for stream %u right now", stream_id);
        return NVX_OP_SUCCESS;
    }
    size_t room = nvx_min_size(space - NVX_H2_FRAME_PREFIX_SIZE, encoder->max_frame_size);
    /* A window that went negative (a smaller INITIAL_WINDOW_SIZE) allows nothing. */
    size_t stream_window = *stream_window_size_peer > 0 ? (size_t)*stream_window_size_peer : 0;
    /* The payload is bounded by four limits together: output space, frame size, stream window and
       connection window. The smallest wins. */
    room = nvx_min_size(room, stream_window);
    room = nvx_min_size(room, *connection_window_size_peer);
    /* Equality also stops here, since a frame of padding alone would use up window without
       carrying any body. */
    if (room <= padding_overhead) {
        ENCODER_LOGF(TRACE, encoder, "Insufficient space to encode DATA for stream %u right now", stream_id);
        return NVX_OP_SUCCESS;
    }
    const size_t data_room = room - padding_overhead;

    /* Read straight into the output, behind the gap for the prefix and the pad-length byte. */
    const size_t frame_start = output->len;
    const size_t data_start = frame_start + NVX_H2_FRAME_PREFIX_SIZE + (pad_length > 0 ? 1 : 0);
    /* The sub-buffer excludes the trailing padding, so a full read still leaves room for it.
       output->len stays unchanged during the read, so on failure the output holds no partial
       frame. */
    struct nvx_byte_buf body_sub = nvx_byte_buf_from_empty_array(output->buffer + data_start, data_room);
    /* A stream may deliver less than asked, so reading goes on until the space is full or a read
       adds nothing. */
    while (body_sub.len < body_sub.capacity) {
        size_t before = body_sub.len;
        if (nvx_input_stream_read(body_stream, &body_sub)) {
            *body_failed = true;
            return NVX_OP_ERR;
        }
        if (body_sub.len == before) {
            break;
        }
    }
    struct nvx_stream_status status;
    if (nvx_input_stream_get_status(body_stream, &status)) {
        *body_failed = true;
        return NVX_OP_ERR;
    }
    bool end_stream = false;
    /* A full buffer without end of stream sets neither flag, as more body may be ready at once.
       Only a short read before the end counts as stalled. */
    if (status.is_end_of_stream) {
        *body_complete = true;
        end_stream = body_ends_stream;
    } else if (body_sub.len < body_sub.capacity) {
        *body_stalled = true;
    }
    /* An empty frame is worth sending only to carry END_STREAM. If the body ended but something
       else will end the stream, body_complete is reported with nothing written. */
    if (body_sub.len == 0 && !end_stream) {
        ENCODER_LOGF(INFO, encoder, "Stream %u produced 0 bytes of body data", stream_id);
        return NVX_OP_SUCCESS;
    }
    /* Flow control charges the whole payload, padding included: 100 body bytes with pad_length 10
       take 111 from both windows. The 9-byte prefix is free. As room was capped by both windows,
       neither subtraction below can go under zero. */
    const size_t payload_len = body_sub.len + padding_overhead;
    uint8_t flags = (end_stream ? NVX_H2_FRAME_F_END_STREAM : 0) | (pad_length > 0 ? NVX_H2_FRAME_F_PADDED : 0);
    s_write_prefix(output, payload_len, NVX_H2_FRAME_T_DATA, flags, stream_id);
    if (pad_length > 0) {
        nvx_byte_buf_write_u8(output, pad_length);
    }
    /* The prefix and pad-length byte have brought len exactly to data_start, where the body
       already lies, so it only needs to be counted. Writing these in another order would overwrite
       the body. */
    output->len += body_sub.len;
    nvx_byte_buf_write_u8_n(output, 0, pad_length);
    ENCODER_LOGF(
        TRACE, encoder, "Encoding frame type=DATA stream_id=%u data_len=%zu stalled=%d%s", stream_id, body_sub.len,
        *body_stalled, end_stream ? " END_STREAM" : "");
    *stream_window_size_peer -= (int32_t)payload_len;
    *connection_window_size_peer -= (uint32_t)payload_len;
    return NVX_OP_SUCCESS;
}
