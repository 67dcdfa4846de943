/*
 * Converts bytes to and from hex and Base64 text, and validates UTF-8. The codecs work out the
 * length of the result first, make sure the output has room for it, and then convert, so the inner
 * loops carry no bounds checks of their own. Base64 runs on a vector kernel when AVX2 is present
 * and the input suits it, and otherwise on scalar loops, whose decoder reads a table built once on
 * first use. The UTF-8 part keeps a half-read character in a decoder, so text may arrive in
 * pieces; the one-shot calls run the same loop over a decoder on the stack.
 */
#include <nvx/common/encoding.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/cpuid.h>
#include <nvx/common/error.h>
#include <nvx/common/math.h>
#include <nvx/common/string.h>
#include <nvx/common/thread.h>

/* Vector kernels (256-bit AVX2 despite the historical names). */
int nvx_common_private_base64_decode_sse41(const unsigned char *in, unsigned char *out, size_t len);
void nvx_common_private_base64_encode_sse41(const unsigned char *in, unsigned char *out, size_t len);

static bool s_avx2_enabled = false;

/* Stores the processor check once so that later calls skip it. The flag stays false on a machine
   without AVX2, and s_use_avx2 then asks again on each call. */
void nvx_encoding_module_init(void) {
    s_avx2_enabled = nvx_common_private_has_avx2();
}

static bool s_use_avx2(void) {
    /* The switch caches its answer; calling it again is cheap and covers use before the module set-up. */
    return s_avx2_enabled || nvx_common_private_has_avx2();
}

/* ---- hex ---- */

static const char *s_hex_encoding_table = "0123456789abcdef";

int nvx_hex_compute_encoded_len(size_t to_encode_len, size_t *encoded_length) {
    NVX_PRECONDITION(encoded_length);
    /* Doubling a length of 2^63 or more would wrap a 64-bit size_t, so it is refused before the
       shift. The result counts two digits per byte and no terminator. */
    if (to_encode_len >= ((size_t)1 << 63)) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    *encoded_length = to_encode_len << 1;
    return NVX_OP_SUCCESS;
}

/* Writes from the start of the buffer and replaces whatever length the output had, unlike
   nvx_hex_encode_append_dynamic, which keeps the existing content. */
int nvx_hex_encode(const struct nvx_byte_cursor *to_encode, struct nvx_byte_buf *output) {
    size_t encoded_len = 0;
    if (nvx_hex_compute_encoded_len(to_encode->len, &encoded_len)) {
        return NVX_OP_ERR;
    }
    if (output->capacity < encoded_len) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    size_t written = 0;
    for (size_t i = 0; i < to_encode->len; ++i) {
        /* The high nibble goes first: byte 0x3a gives index 3 and then index 10, which is the text
           "3a". */
        output->buffer[written++] = (uint8_t)s_hex_encoding_table[to_encode->ptr[i] >> 4];
        output->buffer[written++] = (uint8_t)s_hex_encoding_table[to_encode->ptr[i] & 0x0f];
    }
    output->len = encoded_len;
    return NVX_OP_SUCCESS;
}

int nvx_hex_encode_append_dynamic(const struct nvx_byte_cursor *to_encode, struct nvx_byte_buf *output) {
    size_t encoded_len = 0;
    if (nvx_add_size_checked(to_encode->len, to_encode->len, &encoded_len)) {
        return NVX_OP_ERR;
    }
    /* Reserving may move the storage, so output->buffer is read only after this call. The length
       is still untouched here, so a failure leaves the content as it was. */
    if (nvx_byte_buf_reserve_relative(output, encoded_len)) {
        return NVX_OP_ERR;
    }
    size_t written = output->len;
    for (size_t i = 0; i < to_encode->len; ++i) {
        output->buffer[written++] = (uint8_t)s_hex_encoding_table[to_encode->ptr[i] >> 4];
        output->buffer[written++] = (uint8_t)s_hex_encoding_table[to_encode->ptr[i] & 0x0f];
    }
    output->len += encoded_len;
    return NVX_OP_SUCCESS;
}

int nvx_hex_compute_decoded_len(size_t to_decode_len, size_t *decoded_len) {
    NVX_PRECONDITION(decoded_len);
    size_t temp = 0;
    /* Adding one before halving rounds up, because an odd digit count still needs a byte for the
       lone digit: 3 digits give (3 + 1) / 2 = 2 bytes. The checked add catches a length of
       SIZE_MAX. */
    if (nvx_add_size_checked(to_decode_len, 1, &temp)) {
        return NVX_OP_ERR;
    }
    *decoded_len = temp >> 1;
    return NVX_OP_SUCCESS;
}

int nvx_hex_decode(const struct nvx_byte_cursor *to_decode, struct nvx_byte_buf *output) {
    size_t decoded_length = 0;
    if (nvx_hex_compute_decoded_len(to_decode->len, &decoded_length)) {
        return NVX_OP_ERR;
    }
    if (output->capacity < decoded_length) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    const uint8_t *hex_to_num = nvx_lookup_table_hex_to_num_get();
    size_t i = 0;
    size_t written = 0;
    /* An odd length means an implied leading zero: the first digit alone is the low nibble. */
    if (to_decode->len & 1) {
        /* Reading ptr[0] is in range because an odd length is at least 1. For "f0a" this stores
           0x0f, and the loop then takes "0a" as 0x0a. */
        uint8_t low = hex_to_num[to_decode->ptr[0]];
        if (low == 255) {
            return nvx_raise_error(NVX_ERROR_INVALID_HEX_STR);
        }
        output->buffer[written++] = low;
        i = 1;
    }
    /* An even number of digits is left at this point, which keeps ptr[i + 1] inside the input. */
    for (; i < to_decode->len; i += 2) {
        uint8_t high = hex_to_num[to_decode->ptr[i]];
        uint8_t low = hex_to_num[to_decode->ptr[i + 1]];
        /* A lookup result of 255 marks a character that is not a hex digit. The output length is
           set only after the loop, so a failure here can leave bytes in the buffer while the old
           length stands. */
        if (high == 255 || low == 255) {
            return nvx_raise_error(NVX_ERROR_INVALID_HEX_STR);
        }
        output->buffer[written++] = (uint8_t)((high << 4) | low);
    }
    output->len = decoded_length;
    return NVX_OP_SUCCESS;
}

/* ---- base64 ---- */

static const uint8_t BASE64_SENTINEL_VALUE = 0xff;
/* Both markers lie above 63, so s_is_alphabet rejects them with a single comparison. They differ
   so that the decoder can tell padding, which is legal at the end, from a character that is legal
   nowhere. */
static const uint8_t BASE64_INVALID_VALUE = 0xdd;

static const char s_base64_encoding_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char s_base64_url_encoding_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

static uint8_t s_base64_decoding_table[256];
static nvx_thread_once s_decoding_table_once = NVX_THREAD_ONCE_STATIC_INIT;

/* Fills the table with the invalid marker first and then overwrites the legal characters. Both
   alphabets go into the one table, so '+' and '-' both map to 62, and '/' and '_' both map to 63.
   The 62 characters they share are simply written twice with the same value. */
static void s_build_decoding_table(void *user_data) {
    (void)user_data;
    memset(s_base64_decoding_table, BASE64_INVALID_VALUE, sizeof(s_base64_decoding_table));
    for (uint8_t i = 0; i < 64; ++i) {
        s_base64_decoding_table[(uint8_t)s_base64_encoding_table[i]] = i;
        s_base64_decoding_table[(uint8_t)s_base64_url_encoding_table[i]] = i;
    }
    s_base64_decoding_table['='] = BASE64_SENTINEL_VALUE;
}

static const uint8_t *s_get_decoding_table(void) {
    /* The once guard lets several threads ask for the table at the same time without one of them
       reading it half built. */
    nvx_thread_call_once(&s_decoding_table_once, s_build_decoding_table, NULL);
    return s_base64_decoding_table;
}

int nvx_base64_compute_encoded_len(size_t to_encode_len, size_t *encoded_len) {
    if (!encoded_len) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* Counts started groups of three bytes: 5 bytes give 1 + 1 = 2 groups, hence 8 characters with
       padding. Adding the remainder separately avoids the wrap that (len + 2) / 3 would have near
       SIZE_MAX. */
    size_t groups = to_encode_len / 3 + (to_encode_len % 3 != 0);
    if (nvx_mul_size_checked(groups, 4, encoded_len)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

int nvx_base64_url_compute_encoded_len(size_t to_encode_len, size_t *encoded_len) {
    if (!encoded_len) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* From 2^61 on, the multiplication by 8 below would wrap a 64-bit size_t. The formula counts
       characters without padding: 1, 2 and 3 bytes give 12 / 6 = 2, 20 / 6 = 3 and 28 / 6 = 4. */
    if (to_encode_len >= ((size_t)1 << 61)) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    *encoded_len = (to_encode_len * 8 + 4) / 6;
    return NVX_OP_SUCCESS;
}

int nvx_base64_compute_decoded_len(const struct nvx_byte_cursor *to_decode, size_t *decoded_len) {
    NVX_PRECONDITION(to_decode && decoded_len);
    size_t len = to_decode->len;
    const uint8_t *input = to_decode->ptr;
    /* Padding carries no data, so it is stripped before counting. How many '=' there are and
       whether they stand in a legal place is not judged here; that is left to the decoding step. */
    while (len > 0 && input[len - 1] == '=') {
        --len;
    }
    if (len == 0) {
        *decoded_len = 0;
        return NVX_OP_SUCCESS;
    }
    /* One leftover character holds 6 bits, too few for a byte, so no valid text has this length. */
    if (len % 4 == 1) {
        return nvx_raise_error(NVX_ERROR_INVALID_BASE64_STR);
    }
    size_t tmp = 0;
    /* Four characters carry three bytes, rounded down: "TWE=" has 3 data characters, and 9 / 4
       gives 2 bytes. */
    if (nvx_mul_size_checked(len, 3, &tmp)) {
        return NVX_OP_ERR;
    }
    *decoded_len = tmp / 4;
    return NVX_OP_SUCCESS;
}

/* Scalar kernels, also called directly by the benchmarks. */
void nvx_common_private_base64_encode_scalar(const uint8_t *input, uint8_t *out, size_t len, bool do_url_safe);
int64_t nvx_common_private_base64_decode_scalar(const uint8_t *in, size_t len, uint8_t *out);

/* Packs three bytes into a 24-bit block and emits it as four 6-bit table indexes, highest first.
   The caller must have provided room for the whole result, since the length is neither checked nor
   returned. */
void nvx_common_private_base64_encode_scalar(const uint8_t *input, uint8_t *out, size_t len, bool do_url_safe) {
    const char *table = do_url_safe ? s_base64_url_encoding_table : s_base64_encoding_table;
    const uint8_t *in = input;
    size_t full_groups = len / 3;
    size_t o = 0;
    for (size_t g = 0; g < full_groups; ++g) {
        uint32_t block = ((uint32_t)in[0] << 16) | ((uint32_t)in[1] << 8) | in[2];
        out[o++] = (uint8_t)table[(block >> 18) & 0x3F];
        out[o++] = (uint8_t)table[(block >> 12) & 0x3F];
        out[o++] = (uint8_t)table[(block >> 6) & 0x3F];
        out[o++] = (uint8_t)table[block & 0x3F];
        in += 3;
    }
    size_t remainder = len % 3;
    if (remainder == 1) {
        /* The missing bytes count as zero bits. For the single byte 0x4D the indexes are 19 and
           16, giving "TQ", followed by "==" unless the URL alphabet is used. */
        uint32_t block = (uint32_t)in[0] << 16;
        out[o++] = (uint8_t)table[(block >> 18) & 0x3F];
        out[o++] = (uint8_t)table[(block >> 12) & 0x3F];
        if (!do_url_safe) {
            out[o++] = '=';
            out[o++] = '=';
        }
    } else if (remainder == 2) {
        uint32_t block = ((uint32_t)in[0] << 16) | ((uint32_t)in[1] << 8);
        out[o++] = (uint8_t)table[(block >> 18) & 0x3F];
        out[o++] = (uint8_t)table[(block >> 12) & 0x3F];
        out[o++] = (uint8_t)table[(block >> 6) & 0x3F];
        if (!do_url_safe) {
            out[o++] = '=';
        }
    }
}

/* Appends after the existing content of the output, so the capacity check covers the old length
   plus the new text. Both public encoders come here and differ only in the flag. */
static int s_base64_encode(const struct nvx_byte_cursor *to_encode, struct nvx_byte_buf *output, bool do_url_safe) {
    NVX_PRECONDITION(to_encode && output);
    size_t encoded_length = 0;
    if (do_url_safe) {
        if (nvx_base64_url_compute_encoded_len(to_encode->len, &encoded_length)) {
            return NVX_OP_ERR;
        }
    } else if (nvx_base64_compute_encoded_len(to_encode->len, &encoded_length)) {
        return NVX_OP_ERR;
    }
    size_t needed_capacity = 0;
    if (nvx_add_size_checked(output->len, encoded_length, &needed_capacity)) {
        return NVX_OP_ERR;
    }
    if (needed_capacity > output->capacity) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    /* Empty input ends here, before any pointer is formed from the buffer or handed to a kernel. */
    if (to_encode->len == 0) {
        return NVX_OP_SUCCESS;
    }

    uint8_t *out = output->buffer + output->len;
    /* The vector kernel has no parameter for the alphabet, so URL-safe output takes the scalar
       route. */
    if (!do_url_safe && s_use_avx2()) {
        nvx_common_private_base64_encode_sse41(to_encode->ptr, out, to_encode->len);
        output->len += encoded_length;
        return NVX_OP_SUCCESS;
    }

    nvx_common_private_base64_encode_scalar(to_encode->ptr, out, to_encode->len, do_url_safe);
    output->len += encoded_length;
    return NVX_OP_SUCCESS;
}

int nvx_base64_encode(const struct nvx_byte_cursor *to_encode, struct nvx_byte_buf *output) {
    return s_base64_encode(to_encode, output, false);
}

int nvx_base64_url_encode(const struct nvx_byte_cursor *to_encode, struct nvx_byte_buf *output) {
    return s_base64_encode(to_encode, output, true);
}

static bool s_is_alphabet(uint8_t value) {
    return value < 64;
}

/* Returns the number of bytes written or -1. */
int64_t nvx_common_private_base64_decode_scalar(const uint8_t *in, size_t len, uint8_t *out) {
    const uint8_t *table = s_get_decoding_table();
    size_t o = 0;
    if (len == 0) {
        return 0;
    }
    /* The last group is held back even when it is complete, because padding is legal only there: 8
       characters split into 4 + 4, and 10 into 8 + 2. The loop before it can then reject '='
       outright. */
    size_t last_group_len = len % 4 ? len % 4 : 4;
    size_t full_len = len - last_group_len;

    for (size_t i = 0; i < full_len; i += 4) {
        uint8_t v0 = table[in[i]];
        uint8_t v1 = table[in[i + 1]];
        uint8_t v2 = table[in[i + 2]];
        uint8_t v3 = table[in[i + 3]];
        if (!s_is_alphabet(v0) || !s_is_alphabet(v1) || !s_is_alphabet(v2) || !s_is_alphabet(v3)) {
            return -1;
        }
        /* Four 6-bit values are regrouped into three bytes. For "TWFu" the first two values are 19
           and 22, so the first byte is (19 << 2) | (22 >> 4) = 77, the letter M. */
        out[o++] = (uint8_t)((v0 << 2) | (v1 >> 4));
        out[o++] = (uint8_t)((v1 << 4) | (v2 >> 2));
        out[o++] = (uint8_t)((v2 << 6) | v3);
    }

    const uint8_t *last = in + full_len;
    if (last_group_len < 2) {
        return -1;
    }
    uint8_t v0 = table[last[0]];
    uint8_t v1 = table[last[1]];
    if (!s_is_alphabet(v0) || !s_is_alphabet(v1)) {
        return -1;
    }
    out[o++] = (uint8_t)((v0 << 2) | (v1 >> 4));
    /* Two characters without padding are accepted and yield one byte, which lets unpadded text
       through. */
    if (last_group_len == 2) {
        return (int64_t)o;
    }
    uint8_t v2 = table[last[2]];
    if (last_group_len == 3) {
        if (s_is_alphabet(v2)) {
            out[o++] = (uint8_t)((v1 << 4) | (v2 >> 2));
        } else if (v2 != BASE64_SENTINEL_VALUE) {
            return -1;
        }
        return (int64_t)o;
    }
    uint8_t v3 = table[last[3]];
    /* Padding in the third place must be followed by padding in the fourth, so "TQ=x" is refused
       while "TQ==" yields one byte. */
    if (v2 == BASE64_SENTINEL_VALUE) {
        if (v3 != BASE64_SENTINEL_VALUE) {
            return -1;
        }
        return (int64_t)o;
    }
    if (!s_is_alphabet(v2)) {
        return -1;
    }
    out[o++] = (uint8_t)((v1 << 4) | (v2 >> 2));
    if (v3 == BASE64_SENTINEL_VALUE) {
        return (int64_t)o;
    }
    if (!s_is_alphabet(v3)) {
        return -1;
    }
    out[o++] = (uint8_t)((v2 << 6) | v3);
    return (int64_t)o;
}

int nvx_base64_decode(const struct nvx_byte_cursor *to_decode, struct nvx_byte_buf *output) {
    size_t decoded_length = 0;
    if (nvx_base64_compute_decoded_len(to_decode, &decoded_length)) {
        return NVX_OP_ERR;
    }
    if (output->capacity < decoded_length) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    if (to_decode->len == 0) {
        output->len = 0;
        return NVX_OP_SUCCESS;
    }

    /* The vector route takes whole groups of four only; unpadded text of another length goes to
       the scalar decoder. */
    if (to_decode->len % 4 == 0 && s_use_avx2()) {
        int result = nvx_common_private_base64_decode_sse41(to_decode->ptr, output->buffer, to_decode->len);
        /* The kernel's count must agree with the length computed from the stripped text. A
           mismatch is treated as bad input, just like a negative result. */
        if (result < 0 || (size_t)result != decoded_length) {
            return nvx_raise_error(NVX_ERROR_INVALID_BASE64_STR);
        }
        output->len = decoded_length;
        return NVX_OP_SUCCESS;
    }

    int64_t written = nvx_common_private_base64_decode_scalar(to_decode->ptr, to_decode->len, output->buffer);
    if (written < 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_BASE64_STR);
    }
    if ((size_t)written != decoded_length) {
        output->len = 0;
        return nvx_raise_error(NVX_ERROR_INVALID_BASE64_STR);
    }
    output->len = decoded_length;
    return NVX_OP_SUCCESS;
}

/* ---- UTF-8 ---- */

struct nvx_utf8_decoder {
    struct nvx_allocator *alloc;
    uint32_t codepoint;
    uint32_t min;
    uint8_t remaining;
    struct nvx_utf8_decoder_options options;
};

struct nvx_utf8_decoder *nvx_utf8_decoder_new(
    struct nvx_allocator *allocator,
    const struct nvx_utf8_decoder_options *options) {
    /* The zeroed memory is already a valid starting state, and without options the callback stays
       null, so the decoder only validates. */
    struct nvx_utf8_decoder *decoder = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_utf8_decoder));
    if (!decoder) {
        return NULL;
    }
    decoder->alloc = allocator;
    if (options) {
        decoder->options = *options;
    }
    return decoder;
}

void nvx_utf8_decoder_destroy(struct nvx_utf8_decoder *decoder) {
    if (decoder) {
        nvx_mem_release(decoder->alloc, decoder);
    }
}

/* Forgets a partly read character but keeps the allocator and the options, so the decoder can
   start on new text. */
void nvx_utf8_decoder_reset(struct nvx_utf8_decoder *decoder) {
    decoder->codepoint = 0;
    decoder->min = 0;
    decoder->remaining = 0;
}

/* Consumes the bytes one at a time and leaves an unfinished sequence in the decoder for the next
   call. An error returns at once without clearing that state, so reset or finalize the decoder
   before feeding it other text. */
static int s_utf8_feed(struct nvx_utf8_decoder *decoder, struct nvx_byte_cursor bytes) {
    for (size_t i = 0; i < bytes.len; ++i) {
        uint8_t byte = bytes.ptr[i];
        if (decoder->remaining == 0) {
            if ((byte & 0x80) == 0) {
                /* A non-zero return from the callback stops the decoding. No error is raised here,
                   so the callback is responsible for recording the reason. */
                if (decoder->options.on_codepoint && decoder->options.on_codepoint(byte, decoder->options.user_data)) {
                    return NVX_OP_ERR;
                }
                continue;
            }
            if ((byte & 0xE0) == 0xC0) {
                decoder->remaining = 1;
                decoder->min = 0x80;
                decoder->codepoint = byte & 0x1F;
            } else if ((byte & 0xF0) == 0xE0) {
                decoder->remaining = 2;
                decoder->min = 0x800;
                decoder->codepoint = byte & 0x0F;
            } else if ((byte & 0xF8) == 0xF0) {
                decoder->remaining = 3;
                decoder->min = 0x10000;
                decoder->codepoint = byte & 0x07;
            } else {
                return nvx_raise_error(NVX_ERROR_INVALID_UTF8);
            }
            continue;
        }
        if ((byte & 0xC0) != 0x80) {
            return nvx_raise_error(NVX_ERROR_INVALID_UTF8);
        }
        /* Each continuation byte adds 6 bits. For E2 82 AC the value grows from 0x2 to 0x82 and
           then to 0x20AC. */
        decoder->codepoint = (decoder->codepoint << 6) | (byte & 0x3F);
        if (--decoder->remaining == 0) {
            uint32_t codepoint = decoder->codepoint;
            /* Refuses overlong forms and surrogates. C0 80, for example, decodes to 0, which is
               below the minimum of 0x80 for two bytes. */
            if (codepoint < decoder->min || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
                return nvx_raise_error(NVX_ERROR_INVALID_UTF8);
            }
            decoder->codepoint = 0;
            decoder->min = 0;
            if (decoder->options.on_codepoint &&
                decoder->options.on_codepoint(codepoint, decoder->options.user_data)) {
                return NVX_OP_ERR;
            }
        }
    }
    return NVX_OP_SUCCESS;
}

int nvx_utf8_decoder_update(struct nvx_utf8_decoder *decoder, struct nvx_byte_cursor bytes) {
    return s_utf8_feed(decoder, bytes);
}

int nvx_utf8_decoder_finalize(struct nvx_utf8_decoder *decoder) {
    /* Must be read before the reset, which clears it. The decoder is ready for new text
       afterwards, even when the old text ended in the middle of a character. */
    bool unfinished = decoder->remaining > 0;
    nvx_utf8_decoder_reset(decoder);
    if (unfinished) {
        return nvx_raise_error(NVX_ERROR_INVALID_UTF8);
    }
    return NVX_OP_SUCCESS;
}

int nvx_decode_utf8(struct nvx_byte_cursor bytes, const struct nvx_utf8_decoder_options *options) {
    /* This decoder lives on the stack and has no allocator, so it must not be passed to
       nvx_utf8_decoder_destroy. */
    struct nvx_utf8_decoder decoder = {0};
    if (options) {
        decoder.options = *options;
    }
    if (s_utf8_feed(&decoder, bytes)) {
        return NVX_OP_ERR;
    }
    if (decoder.remaining > 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_UTF8);
    }
    return NVX_OP_SUCCESS;
}

bool nvx_text_is_utf8(const uint8_t *bytes, size_t size) {
    /* Invalid text is an ordinary answer here, so the thread's earlier error code is put back
       after the check. */
    int saved_error = nvx_last_error();
    bool valid = nvx_decode_utf8(nvx_byte_cursor_from_array(bytes, size), NULL) == NVX_OP_SUCCESS;
    nvx_restore_error(saved_error);
    return valid;
}
