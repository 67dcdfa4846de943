/*
 * Turns bytes into a Huffman bit stream and back, with the code table supplied by the caller as a
 * coder of encode and decode callbacks. Both directions advance the input cursor and append to the
 * output as they go, and keep unfinished bits in the encoder or decoder, so after a short-buffer
 * error the caller makes room and calls again with the same objects. The encoder holds pending
 * bits right-aligned, the decoder left-aligned. Reset drops those bits before an unrelated stream
 * starts on the same object.
 */
#include <nvx/compression/huffman.h>

#include <nvx/common/assert.h>
#include <nvx/common/math.h>

#include <string.h>

void nvx_huffman_encoder_init(struct nvx_huffman_encoder *encoder, struct nvx_huffman_symbol_coder *coder) {
    NVX_PRECONDITION(encoder);
    NVX_PRECONDITION(coder);
    memset(encoder, 0, sizeof(*encoder));
    encoder->coder = coder;
    /* Ones fill the unused low bits of the last byte; reset leaves this value and the coder in
       place. */
    encoder->eos_padding = 0xFF;
}

void nvx_huffman_encoder_reset(struct nvx_huffman_encoder *encoder) {
    NVX_PRECONDITION(encoder);
    memset(&encoder->overflow_bits, 0, sizeof(encoder->overflow_bits));
}

void nvx_huffman_decoder_init(struct nvx_huffman_decoder *decoder, struct nvx_huffman_symbol_coder *coder) {
    NVX_PRECONDITION(decoder);
    NVX_PRECONDITION(coder);
    /* Also leaves allow_growth false, so a full output is an error until growth is switched on. */
    memset(decoder, 0, sizeof(*decoder));
    decoder->coder = coder;
}

void nvx_huffman_decoder_reset(struct nvx_huffman_decoder *decoder) {
    decoder->working_bits = 0;
    decoder->num_bits = 0;
}

void nvx_huffman_decoder_allow_growth(struct nvx_huffman_decoder *decoder, bool allow_growth) {
    decoder->allow_growth = allow_growth;
}

/* Sums the code lengths and rounds up to whole bytes: 13 bits give (13 + 7) / 8 = 2. Bits pending
   from an earlier call are not counted. */
size_t nvx_huffman_get_encoded_length(struct nvx_huffman_encoder *encoder, struct nvx_byte_cursor to_encode) {
    NVX_PRECONDITION(encoder);
    size_t num_bits = 0;
    for (size_t i = 0; i < to_encode.len; ++i) {
        num_bits += encoder->coder->encode(to_encode.ptr[i], encoder->coder->user_data).num_bits;
    }
    return (num_bits + 7) / 8;
}

/*
 * Pending bits live right-aligned in a 64-bit accumulator. Whole bytes leave it as soon as they are complete, so
 * it holds at most 7 bits between symbols and at most 37 while a code is being written; a symbol is only taken
 * while the output has room for one more byte, so what is left when the output fills is at most 29 bits and
 * fits the overflow record.
 */
struct bit_writer {
    uint64_t bits;
    uint8_t num_bits;
};

static void s_keep_overflow(struct nvx_huffman_encoder *encoder, const struct bit_writer *writer) {
    NVX_ASSERT(writer->num_bits <= 32);
    encoder->overflow_bits.num_bits = writer->num_bits;
    /* Bits above num_bits were already written and are masked off: 3 pending bits give the mask 7.
       The 64-bit one keeps the shift defined for a count of 32. */
    encoder->overflow_bits.pattern =
        writer->num_bits == 0 ? 0 : (uint32_t)(writer->bits & ((UINT64_C(1) << writer->num_bits) - 1));
}

/* Moves whole bytes to the output; false when the output filled with a whole byte still pending. */
static bool s_flush_whole_bytes(struct bit_writer *writer, struct nvx_byte_buf *output) {
    while (writer->num_bits >= 8) {
        if (output->len == output->capacity) {
            return false;
        }
        writer->num_bits -= 8;
        /* With 11 pending bits the top 8 leave as bits >> 3 and 3 stay; the cast drops older bits
           above them. */
        output->buffer[output->len++] = (uint8_t)(writer->bits >> writer->num_bits);
    }
    return true;
}

/* Success means the input is used up and the last byte padded, so a string split over several
   successful calls would get padding in its middle. */
int nvx_huffman_encode(
    struct nvx_huffman_encoder *encoder,
    struct nvx_byte_cursor *to_encode,
    struct nvx_byte_buf *output) {
    NVX_PRECONDITION(encoder);
    NVX_PRECONDITION(to_encode);
    NVX_PRECONDITION(output);

    struct bit_writer writer = {
        .bits = encoder->overflow_bits.pattern,
        .num_bits = encoder->overflow_bits.num_bits,
    };
    /* The pending bits now live in the writer, so each error return below has to store them again. */
    memset(&encoder->overflow_bits, 0, sizeof(encoder->overflow_bits));

    if (!s_flush_whole_bytes(&writer, output)) {
        s_keep_overflow(encoder, &writer);
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }

    while (to_encode->len > 0) {
        if (output->len == output->capacity) {
            s_keep_overflow(encoder, &writer);
            return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
        }
        struct nvx_huffman_code code = encoder->coder->encode(*to_encode->ptr, encoder->coder->user_data);
        if (code.num_bits == 0) {
            s_keep_overflow(encoder, &writer);
            return nvx_raise_error(NVX_ERROR_COMPRESSION_UNKNOWN_SYMBOL);
        }
        nvx_byte_cursor_advance(to_encode, 1);
        /* The pattern must be right-aligned with nothing set above num_bits, or it would corrupt
           the bits already pending. */
        writer.bits = (writer.bits << code.num_bits) | code.pattern;
        writer.num_bits = (uint8_t)(writer.num_bits + code.num_bits);
        if (!s_flush_whole_bytes(&writer, output)) {
            /* The symbol is already consumed; its remaining bits go out first in the next call. */
            s_keep_overflow(encoder, &writer);
            return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
        }
    }

    if (writer.num_bits > 0) {
        if (output->len == output->capacity) {
            s_keep_overflow(encoder, &writer);
            return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
        }
        /* Pending bits 101 give pad_bits 5: 0xA0 joined with 0xFF >> 3 = 0x1F makes 0xBF. */
        uint8_t pad_bits = (uint8_t)(8 - writer.num_bits);
        uint8_t last = (uint8_t)((writer.bits << pad_bits) | (uint8_t)(encoder->eos_padding >> writer.num_bits));
        output->buffer[output->len++] = last;
    }
    return NVX_OP_SUCCESS;
}

static int s_grow_output(struct nvx_byte_buf *output) {
    /* Doubling a buffer without capacity would never make room: it gets at least one byte. */
    size_t growth = output->len > 0 ? output->len : 1;
    size_t new_capacity = 0;
    /* The decoder calls this with len equal to capacity, so adding len doubles the buffer. */
    if (nvx_add_size_checked(output->capacity, growth, &new_capacity)) {
        return NVX_OP_ERR;
    }
    return nvx_byte_buf_reserve(output, new_capacity);
}

int nvx_huffman_decode(
    struct nvx_huffman_decoder *decoder,
    struct nvx_byte_cursor *to_decode,
    struct nvx_byte_buf *output) {
    NVX_PRECONDITION(decoder);
    NVX_PRECONDITION(to_decode);
    NVX_PRECONDITION(output);

    size_t bits_left = decoder->num_bits + to_decode->len * 8;
    while (bits_left > 0) {
        while (decoder->num_bits < 32 && to_decode->len > 0) {
            /* New bytes go right below the bits already held: with 8 held the shift is 48. Filling
               stops at 39 bits or fewer. */
            decoder->working_bits |= (uint64_t)*to_decode->ptr << (56 - decoder->num_bits);
            decoder->num_bits = (uint8_t)(decoder->num_bits + 8);
            nvx_byte_cursor_advance(to_decode, 1);
        }

        uint8_t symbol = 0;
        uint8_t code_bits =
            decoder->coder->decode((uint32_t)(decoder->working_bits >> 32), &symbol, decoder->coder->user_data);
        if (code_bits == 0) {
            if (bits_left < 32) {
                /* Padding, or a code whose rest has not arrived yet. */
                return NVX_OP_SUCCESS;
            }
            return nvx_raise_error(NVX_ERROR_COMPRESSION_UNKNOWN_SYMBOL);
        }
        /* The zeros after the last real bit can complete a longer code, such as 5 bits matched
           with 3 left; the bits stay for the next call. */
        if (code_bits > bits_left) {
            return NVX_OP_SUCCESS;
        }

        /* Room is checked before the code is removed, so a retry decodes the same symbol again. */
        if (output->len == output->capacity) {
            if (!decoder->allow_growth) {
                return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
            }
            if (s_grow_output(output)) {
                return NVX_OP_ERR;
            }
        }

        decoder->working_bits <<= code_bits;
        decoder->num_bits = (uint8_t)(decoder->num_bits - code_bits);
        bits_left -= code_bits;
        output->buffer[output->len++] = symbol;
    }
    return NVX_OP_SUCCESS;
}
