/*
 * Decodes a stream of framed messages incrementally, from chunks that may split a message at any
 * byte. The pump hands the unread bytes to the function held in the decoder's `state`, which
 * consumes some or none and picks the next one: prelude, then headers one field at a time,
 * payload, trailer, and back to the start for the next message. The states share `message_pos`,
 * the offset within the current message, from which each works out how much of its field has
 * already arrived, and `running_crc`, which is compared with the trailer at the end. Results leave
 * through optional callbacks during the pump. A decoder must be initialised before pumping and
 * cleaned up afterwards, because it may hold an allocated header value.
 */
#include <nvx/event-stream/event_stream.h>

#include "event_stream_private.h"

#include <nvx/checksums/crc.h>
#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/math.h>

#include <stdio.h>
#include <string.h>

typedef struct nvx_event_stream_streaming_decoder decoder_t;

/* The states refer to each other in a cycle: resetting a message needs the start state and
   finishing a header needs the headers state, both defined further down. */
static int s_start_state(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed);
static int s_headers_state(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed);
static int s_payload_state(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed);
static int s_read_header_value(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed);

static uint32_t s_read_be32(const uint8_t *bytes) {
    /* The first byte is the most significant, so 00 00 01 02 gives 258. The casts keep the shift
       by 24 out of signed arithmetic, where a byte of 0x80 or more would overflow. */
    return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | bytes[3];
}

/* Consumes bytes of the current message, counting them into its position and its checksum. */
static void s_consume(decoder_t *decoder, const uint8_t *bytes, size_t count, size_t *processed) {
    decoder->running_crc = nvx_checksums_crc32_ex(bytes, count, decoder->running_crc);
    decoder->message_pos += count;
    *processed += count;
}

/* Makes the decoder ready for the first byte of a message, leaving allocator and callbacks alone.
   It wipes the current header without releasing anything, so an owned value must be freed before
   this runs or its pointer is lost. */
static void s_reset_message(decoder_t *decoder) {
    memset(decoder->working_buffer, 0, sizeof(decoder->working_buffer));
    decoder->message_pos = 0;
    decoder->running_crc = 0;
    decoder->current_header_name_offset = 0;
    decoder->current_header_value_offset = 0;
    memset(&decoder->current_header, 0, sizeof(decoder->current_header));
    memset(&decoder->prelude, 0, sizeof(decoder->prelude));
    decoder->state = s_start_state;
}

/* Reports to on_error, then raises the code and returns that result so the calling state can pass
   it straight up to the pump. The text is lent for the duration of the callback. */
static int s_fail_with_text(decoder_t *decoder, int error_code, const char *text) {
    if (decoder->on_error) {
        decoder->on_error(decoder, &decoder->prelude, error_code, text, decoder->user_context);
    }
    return nvx_raise_error(error_code);
}

static int s_fail_crc(decoder_t *decoder, int error_code, const char *field, uint32_t received, uint32_t computed) {
    /* Both field names passed in have 11 characters, which makes the message 65 characters plus
       the terminator. A longer field name could be cut off by snprintf. */
    char text[70];
    snprintf(text, sizeof(text), "CRC Mismatch. %s was 0x%08X, but computed 0x%08X", field, received, computed);
    return s_fail_with_text(decoder, error_code, text);
}

/* Collects bytes into the working buffer until it holds `wanted`; the offset is where the field began. */
static bool s_collect(
    decoder_t *decoder,
    size_t field_start,
    size_t wanted,
    const uint8_t *data,
    size_t len,
    size_t *processed,
    bool count_crc) {
    /* Progress is derived from the position, with no separate counter. For a 4-byte field arriving
       as 1 and then 3 bytes, the first call has 0, takes 1 and returns false; the second has 1,
       takes 3 and returns true. */
    size_t have = (size_t)(decoder->message_pos - field_start);
    size_t take = nvx_min_size(wanted - have, len);
    memcpy(decoder->working_buffer + have, data, take);
    if (count_crc) {
        s_consume(decoder, data, take, processed);
    } else {
        /* The position must advance even when the checksum does not, since the next call computes
           its progress from it. */
        decoder->message_pos += take;
        *processed += take;
    }
    return have + take == wanted;
}

static int s_read_trailer_state(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed) {
    size_t trailer_start = decoder->prelude.total_len - NVX_EVENT_STREAM_TRAILER_LENGTH;
    /* The trailer is left out of the running checksum because it carries the value that the
       checksum is compared with. */
    if (!s_collect(decoder, trailer_start, NVX_EVENT_STREAM_TRAILER_LENGTH, data, len, processed, false)) {
        return NVX_OP_SUCCESS;
    }
    uint32_t message_crc = s_read_be32(decoder->working_buffer);
    if (message_crc != decoder->running_crc) {
        return s_fail_crc(
            decoder, NVX_ERROR_EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE, "message_crc", message_crc, decoder->running_crc);
    }
    if (decoder->on_complete) {
        decoder->on_complete(decoder, message_crc, decoder->user_context);
    }
    /* Runs after on_complete, so the callback still sees this message's prelude in the decoder.
       Bytes left in the same chunk then start the next message. */
    s_reset_message(decoder);
    return NVX_OP_SUCCESS;
}

/* Passes the payload on in pieces as it arrives, without buffering it. An empty payload consumes
   nothing and moves directly to the trailer, so on_payload is not called for it. */
static int s_payload_state(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed) {
    uint64_t payload_end = decoder->prelude.total_len - NVX_EVENT_STREAM_TRAILER_LENGTH;
    if (decoder->message_pos < payload_end && len > 0) {
        size_t remaining = (size_t)(payload_end - decoder->message_pos);
        size_t take = nvx_min_size(remaining, len);
        struct nvx_byte_buf segment = nvx_byte_buf_from_array(data, take);
        s_consume(decoder, data, take, processed);
        if (decoder->on_payload) {
            /* The third argument marks the final piece: a 10-byte payload arriving as 6 and 4
               bytes gives false, then true. It relies on `remaining` having been computed before
               s_consume moved the position. */
            decoder->on_payload(decoder, &segment, take == remaining, decoder->user_context);
        }
    }
    if (decoder->message_pos == payload_end) {
        decoder->state = s_read_trailer_state;
    }
    return NVX_OP_SUCCESS;
}

/* Finishes a header whichever path completed it. The value is valid during on_header and no
   longer: an owned copy is freed right after, and otherwise a variable-length value points into
   the chunk being pumped. */
static void s_deliver_header(decoder_t *decoder) {
    if (decoder->on_header) {
        decoder->on_header(decoder, &decoder->prelude, &decoder->current_header, decoder->user_context);
    }
    if (decoder->current_header.value_owned) {
        nvx_mem_release(decoder->alloc, decoder->current_header.header_value.variable_len_val);
    }
    /* Clearing the header also clears value_owned and the value pointer, so clean-up cannot free
       the same copy again and the next header starts empty. */
    memset(&decoder->current_header, 0, sizeof(decoder->current_header));
    decoder->state = s_headers_state;
}

static int s_read_header_value(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed) {
    struct nvx_event_stream_header_value_pair *header = &decoder->current_header;
    size_t value_start = decoder->current_header_value_offset;
    if (nvx_event_stream_type_is_variable_length(header->header_value_type)) {
        /* The recorded offset is the byte after the type. For variable-length types that is the
           two-byte length, so the value itself begins two bytes later. */
        value_start += 2; /* the length came first */
    }
    size_t have = (size_t)(decoder->message_pos - value_start);
    size_t take = nvx_min_size(header->header_value_len - have, len);

    if (nvx_event_stream_type_is_variable_length(header->header_value_type)) {
        if (have == 0 && take == header->header_value_len) {
            /* All of it is here: the header points at the caller's bytes. */
            header->header_value.variable_len_val = (uint8_t *)data;
        } else {
            if (have == 0) {
                /* The buffer is sized for the whole value on its first partial chunk and filled by
                   later calls. A 10-byte value arriving as 4 and 6 bytes allocates 10, copies 4 at
                   offset 0, then 6 at offset 4. */
                header->header_value.variable_len_val = nvx_mem_acquire(decoder->alloc, header->header_value_len);
                if (!header->header_value.variable_len_val) {
                    return NVX_OP_ERR;
                }
                /* Set once the allocation has succeeded; delivery and clean-up both use it to
                   decide whether to free the pointer. */
                header->value_owned = 1;
            }
            memcpy(header->header_value.variable_len_val + have, data, take);
        }
    } else {
        /* Fixed-size values are gathered inside the header itself, so they need no allocation even
           when split between chunks. */
        memcpy(header->header_value.static_val + have, data, take);
    }
    s_consume(decoder, data, take, processed);
    if (have + take == header->header_value_len) {
        s_deliver_header(decoder);
    }
    return NVX_OP_SUCCESS;
}

static int s_read_header_value_len(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed) {
    /* Unlike the prelude and trailer, these two bytes are added to the running checksum as they
       are collected. */
    if (!s_collect(decoder, decoder->current_header_value_offset, 2, data, len, processed, true)) {
        return NVX_OP_SUCCESS;
    }
    uint16_t value_len = (uint16_t)((decoder->working_buffer[0] << 8) | decoder->working_buffer[1]);
    /* Lengths are limited to 15 bits. Bytes 01 2C give 300, while a set top bit, meaning 32768 or
       more, is rejected before anything is allocated. */
    if (value_len & 0x8000) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
    }
    decoder->current_header.header_value_len = value_len;
    /* An empty value has to be delivered here, because no byte of it will arrive to drive the
       value state. Its pointer is still zeroed. */
    if (value_len == 0) {
        s_deliver_header(decoder);
    } else {
        decoder->state = s_read_header_value;
    }
    return NVX_OP_SUCCESS;
}

static int s_read_header_type(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed) {
    (void)len;
    /* Reading one byte without checking `len` relies on the pump, which calls a state only while
       unread bytes remain. */
    uint8_t type = data[0];
    s_consume(decoder, data, 1, processed);
    if (type > NVX_EVENT_STREAM_HEADER_UUID) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_UNKNOWN_HEADER_TYPE);
    }
    struct nvx_event_stream_header_value_pair *header = &decoder->current_header;
    header->header_value_type = (enum nvx_event_stream_header_value_type)type;
    /* Taken after the type byte is consumed, so it marks what follows: the length for
       variable-length types, the value for fixed-size ones. */
    decoder->current_header_value_offset = (size_t)decoder->message_pos;
    /* For booleans the type is the value: no value bytes follow, so static_val[0] is set to 1 or 0
       and the header is complete at once. */
    if (type <= NVX_EVENT_STREAM_HEADER_BOOL_FALSE) {
        header->header_value.static_val[0] = type == NVX_EVENT_STREAM_HEADER_BOOL_TRUE;
        header->header_value_len = 0;
        s_deliver_header(decoder);
    } else if (nvx_event_stream_type_is_variable_length(header->header_value_type)) {
        decoder->state = s_read_header_value_len;
    } else {
        header->header_value_len = nvx_event_stream_fixed_value_len(type);
        decoder->state = s_read_header_value;
    }
    return NVX_OP_SUCCESS;
}

static int s_read_header_name(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed) {
    struct nvx_event_stream_header_value_pair *header = &decoder->current_header;
    /* The name offset is that of the length byte, hence the extra 1. If that byte sits at position
       20, the name starts at 21, and at position 23 two characters have been read. */
    size_t have = (size_t)(decoder->message_pos - decoder->current_header_name_offset - 1);
    size_t take = nvx_min_size(header->header_name_len - have, len);
    memcpy(header->header_name + have, data, take);
    s_consume(decoder, data, take, processed);
    if (have + take == header->header_name_len) {
        decoder->state = s_read_header_type;
    }
    return NVX_OP_SUCCESS;
}

static int s_read_header_name_len(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed) {
    (void)len;
    decoder->current_header.header_name_len = data[0];
    s_consume(decoder, data, 1, processed);
    /* An empty name goes straight to the type, so the name state always has at least one byte to
       wait for. */
    decoder->state = decoder->current_header.header_name_len > 0 ? s_read_header_name : s_read_header_type;
    return NVX_OP_SUCCESS;
}

/* Consumes nothing; it records where the header begins before its first byte is read. */
static int s_start_header(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed) {
    (void)data;
    (void)len;
    (void)processed;
    decoder->current_header_name_offset = (size_t)decoder->message_pos;
    decoder->state = s_read_header_name_len;
    return NVX_OP_SUCCESS;
}

/* Decides, before the first header and again after each one, whether another follows. The section
   has no header count, so its end is found by position, which must land exactly on the declared
   length. */
static int s_headers_state(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed) {
    (void)data;
    (void)len;
    (void)processed;
    uint64_t headers_end = NVX_EVENT_STREAM_PRELUDE_LENGTH + (uint64_t)decoder->prelude.headers_len;
    if (decoder->message_pos < headers_end) {
        decoder->state = s_start_header;
    } else if (decoder->message_pos == headers_end) {
        decoder->state = s_payload_state;
    } else {
        /* A header ran past the section its prelude declared. */
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_PARSER_ILLEGAL_STATE);
    }
    return NVX_OP_SUCCESS;
}

/* Checks the prelude before any of its lengths are used to steer parsing. The fields are stored
   first so that on_error receives them as they arrived, even when a check fails. */
static int s_verify_prelude_state(decoder_t *decoder) {
    decoder->prelude.total_len = s_read_be32(decoder->working_buffer);
    decoder->prelude.headers_len = s_read_be32(decoder->working_buffer + 4);
    decoder->prelude.prelude_crc = s_read_be32(decoder->working_buffer + 8);
    /* Covers the two length fields and not the checksum that follows them. Starting from 0 is
       right because the prelude was collected without counting. */
    decoder->running_crc = nvx_checksums_crc32_ex(decoder->working_buffer, 8, 0);

    if (decoder->prelude.prelude_crc != decoder->running_crc) {
        return s_fail_crc(
            decoder,
            NVX_ERROR_EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE,
            "prelude_crc",
            decoder->prelude.prelude_crc,
            decoder->running_crc);
    }
    if (decoder->prelude.headers_len > NVX_EVENT_STREAM_MAX_HEADERS_SIZE ||
        decoder->prelude.total_len > NVX_EVENT_STREAM_MAX_MESSAGE_SIZE) {
        return s_fail_with_text(
            decoder, NVX_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED, "Maximum message field size exceeded");
    }
    /* The headers must fit in what the total leaves above the minimum. A total below the minimum
       wraps round to a huge number and passes here, then is rejected by the next check, before
       on_prelude runs. */
    if ((uint32_t)(decoder->prelude.total_len - NVX_EVENT_STREAM_MIN_MESSAGE_LENGTH) < decoder->prelude.headers_len) {
        return s_fail_with_text(decoder, NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN, "Invalid message headers length");
    }
    if (decoder->prelude.total_len < NVX_EVENT_STREAM_MIN_MESSAGE_LENGTH) {
        return s_fail_with_text(decoder, NVX_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH, "Message length too short");
    }

    if (decoder->on_prelude) {
        decoder->on_prelude(decoder, &decoder->prelude, decoder->user_context);
    }
    /* The message checksum also covers the prelude's own checksum field, so those four bytes are
       added to the sum over the first eight. Later states continue from this value. */
    decoder->running_crc = nvx_checksums_crc32_ex(decoder->working_buffer + 8, 4, decoder->running_crc);
    memset(decoder->working_buffer, 0, sizeof(decoder->working_buffer));
    /* Without headers the first section is skipped and the payload state takes over at the same
       position. */
    decoder->state = decoder->prelude.headers_len > 0 ? s_headers_state : s_payload_state;
    return NVX_OP_SUCCESS;
}

static int s_start_state(decoder_t *decoder, const uint8_t *data, size_t len, size_t *processed) {
    if (!s_collect(decoder, 0, NVX_EVENT_STREAM_PRELUDE_LENGTH, data, len, processed, false)) {
        return NVX_OP_SUCCESS;
    }
    return s_verify_prelude_state(decoder);
}

void nvx_event_stream_streaming_decoder_init_from_options(
    struct nvx_event_stream_streaming_decoder *decoder,
    struct nvx_allocator *allocator,
    const struct nvx_event_stream_streaming_decoder_options *options) {
    NVX_FATAL_PRECONDITION(decoder);
    NVX_FATAL_PRECONDITION(allocator);
    NVX_FATAL_PRECONDITION(options);
    /* Clears the whole structure, whatever it held, so calling this on a decoder that still owns a
       header value would lose that memory. */
    memset(decoder, 0, sizeof(*decoder));
    s_reset_message(decoder);
    decoder->alloc = allocator;
    decoder->on_payload = options->on_payload_segment;
    decoder->on_prelude = options->on_prelude;
    decoder->on_header = options->on_header;
    decoder->on_complete = options->on_complete;
    decoder->on_error = options->on_error;
    decoder->user_context = options->user_data;
}

void nvx_event_stream_streaming_decoder_init(
    struct nvx_event_stream_streaming_decoder *decoder,
    struct nvx_allocator *alloc,
    nvx_event_stream_process_on_payload_segment_fn *on_payload_segment,
    nvx_event_stream_prelude_received_fn *on_prelude,
    nvx_event_stream_header_received_fn *on_header,
    nvx_event_stream_on_error_fn *on_error,
    void *user_data) {
    /* on_complete is not among the parameters and is therefore null: decoders set up this way get
       no callback at the end of a message. Callers who need one use the options form. */
    struct nvx_event_stream_streaming_decoder_options options = {
        .on_payload_segment = on_payload_segment,
        .on_prelude = on_prelude,
        .on_header = on_header,
        .on_error = on_error,
        .user_data = user_data,
    };
    nvx_event_stream_streaming_decoder_init_from_options(decoder, alloc, &options);
}

void nvx_event_stream_streaming_decoder_clean_up(struct nvx_event_stream_streaming_decoder *decoder) {
    /* A value split between two pumps owns its copy until the header is complete. */
    if (decoder->current_header.value_owned) {
        nvx_mem_release(decoder->alloc, decoder->current_header.header_value.variable_len_val);
    }
    /* Clears value_owned along with the pointer just released, so a second clean-up does not free
       it again. */
    s_reset_message(decoder);
    decoder->on_payload = NULL;
    decoder->on_prelude = NULL;
    decoder->on_header = NULL;
    decoder->on_complete = NULL;
    decoder->on_error = NULL;
    decoder->user_context = NULL;
}

/* Returns after the whole chunk is consumed or at the first error. A chunk may end inside a field
   or hold several messages; unfinished progress stays in the decoder for the next call. */
int nvx_event_stream_streaming_decoder_pump(
    struct nvx_event_stream_streaming_decoder *decoder,
    const struct nvx_byte_buf *data) {
    NVX_FATAL_PRECONDITION(decoder);
    NVX_FATAL_PRECONDITION(data);
    if (!data->buffer || data->len == 0) {
        return NVX_OP_SUCCESS;
    }
    size_t processed = 0;
    /* A state that consumes nothing must change `state`, or this loop would not end. Such a step
       waits for the next chunk when no bytes are left. */
    while (processed < data->len) {
        if (decoder->state(decoder, data->buffer + processed, data->len - processed, &processed)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}
