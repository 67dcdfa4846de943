/*
 * Serialises values to CBOR in a growable buffer and reads CBOR back one element at a time, using
 * libcbor's low-level encoders and its streaming decoder. On the write side, a head is appended
 * after room has been reserved for it, and the finished bytes are exposed as a cursor. On the read
 * side, libcbor callbacks place one decoded element in a one-slot cache; peeking fills the slot,
 * and popping or consuming empties it so that the next call decodes further. Malformed input and
 * exceeded limits are remembered and block later reads until the source is reset, whereas a type
 * mismatch leaves the element cached for another attempt. Big integers and decimal fractions are
 * built from these primitives, and a failed read of one rewinds the decoder to where it started.
 */
#include <nvx/common/cbor.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/big_int.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/thread.h>

#include <cbor.h>
#include <float.h>
#include <math.h>
#include <string.h>

/* Indexed by the enum value itself, so the order of the entries is irrelevant, but a type added to
   the enum needs an entry here and must fall inside the range tested in nvx_cbor_type_cstr. */
static const char *const s_type_names[] = {
    [NVX_CBOR_TYPE_UINT] = "NVX_CBOR_TYPE_UINT",
    [NVX_CBOR_TYPE_NEGINT] = "NVX_CBOR_TYPE_NEGINT",
    [NVX_CBOR_TYPE_FLOAT] = "NVX_CBOR_TYPE_FLOAT",
    [NVX_CBOR_TYPE_BYTES] = "NVX_CBOR_TYPE_BYTES",
    [NVX_CBOR_TYPE_TEXT] = "NVX_CBOR_TYPE_TEXT",
    [NVX_CBOR_TYPE_ARRAY_START] = "NVX_CBOR_TYPE_ARRAY_START",
    [NVX_CBOR_TYPE_MAP_START] = "NVX_CBOR_TYPE_MAP_START",
    [NVX_CBOR_TYPE_TAG] = "NVX_CBOR_TYPE_TAG",
    [NVX_CBOR_TYPE_BOOL] = "NVX_CBOR_TYPE_BOOL",
    [NVX_CBOR_TYPE_NULL] = "NVX_CBOR_TYPE_NULL",
    [NVX_CBOR_TYPE_UNDEFINED] = "NVX_CBOR_TYPE_UNDEFINED",
    [NVX_CBOR_TYPE_BREAK] = "NVX_CBOR_TYPE_BREAK",
    [NVX_CBOR_TYPE_INDEF_BYTES_START] = "NVX_CBOR_TYPE_INDEF_BYTES_START",
    [NVX_CBOR_TYPE_INDEF_TEXT_START] = "NVX_CBOR_TYPE_INDEF_TEXT_START",
    [NVX_CBOR_TYPE_INDEF_ARRAY_START] = "NVX_CBOR_TYPE_INDEF_ARRAY_START",
    [NVX_CBOR_TYPE_INDEF_MAP_START] = "NVX_CBOR_TYPE_INDEF_MAP_START",
};

const char *nvx_cbor_type_cstr(enum nvx_cbor_type type) {
    /* Both bounds guard the table index. The cast to int makes a negative value fail the lower
       test even where the compiler gives the enum an unsigned type. Values outside the table get a
       printable placeholder, which keeps the %s arguments in the log calls valid. */
    if ((int)type >= NVX_CBOR_TYPE_UINT && type <= NVX_CBOR_TYPE_INDEF_MAP_START) {
        return s_type_names[type];
    }
    return "<UNKNOWN TYPE>";
}

static nvx_thread_once s_cbor_init_once = NVX_THREAD_ONCE_STATIC_INIT;

static void s_cbor_init(void *user_data) {
    (void)user_data;
    /* Debian's libcbor is built without allocator hooks; only its allocation-free streaming decoder and encoders
     * are used, so there is nothing to install. */
}

void nvx_cbor_module_init(void) {
    nvx_thread_call_once(&s_cbor_init_once, s_cbor_init, NULL);
}

/* Re-arms the once flag so that a later init runs its callback again. The assignment is not
   synchronised, so this must not overlap with an init on another thread. */
void nvx_cbor_module_cleanup(void) {
    /* The initialiser macro may expand to a brace list, which C accepts in a declaration but not
       in an assignment, hence the local copy. */
    nvx_thread_once reset = NVX_THREAD_ONCE_STATIC_INIT;
    s_cbor_init_once = reset;
}

/* ---- encoder ---- */

#define ENCODER_INITIAL_CAPACITY 256
/* The longest CBOR head: one initial byte plus an eight-byte argument. A double has the same size,
   so this bound also covers the float writers. */
#define MAX_HEAD_LEN 9

struct nvx_cbor_encoder {
    struct nvx_allocator *allocator;
    /* Owned by the encoder. Its len marks the end of the finished output, and new items are
       written from there. */
    struct nvx_byte_buf encoded_buf;
};

/* Returns NULL if either allocation fails; in the second case the half-built encoder is released
   first, so nothing leaks. */
struct nvx_cbor_encoder *nvx_cbor_encoder_new(struct nvx_allocator *allocator) {
    struct nvx_cbor_encoder *encoder = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_cbor_encoder));
    if (!encoder) {
        return NULL;
    }
    encoder->allocator = allocator;
    if (nvx_byte_buf_init(&encoder->encoded_buf, allocator, ENCODER_INITIAL_CAPACITY)) {
        nvx_mem_release(allocator, encoder);
        return NULL;
    }
    return encoder;
}

/* Accepts NULL and returns NULL in both cases, so a caller can overwrite its pointer with the
   result and not keep a dangling one. */
struct nvx_cbor_encoder *nvx_cbor_encoder_destroy(struct nvx_cbor_encoder *encoder) {
    if (encoder) {
        nvx_byte_buf_clean_up(&encoder->encoded_buf);
        nvx_mem_release(encoder->allocator, encoder);
    }
    return NULL;
}

/* The cursor points into the encoder's own buffer. A later write may move that buffer, and reset
   or destroy invalidates its contents, so use or copy the bytes before then. */
struct nvx_byte_cursor nvx_cbor_encoder_get_encoded_data(const struct nvx_cbor_encoder *encoder) {
    return nvx_byte_cursor_from_buf(&encoder->encoded_buf);
}

void nvx_cbor_encoder_reset(struct nvx_cbor_encoder *encoder) {
    nvx_byte_buf_reset(&encoder->encoded_buf, false);
}

/* The write functions return void, so a failed growth cannot be reported to the caller and ends in
   a fatal assert instead. Growth may relocate the buffer; pointers into it have to be taken after
   this call. */
static void s_reserve(struct nvx_cbor_encoder *encoder, size_t size) {
    int error = nvx_byte_buf_reserve_smart_relative(&encoder->encoded_buf, size) == NVX_OP_SUCCESS
                    ? NVX_ERROR_SUCCESS
                    : nvx_last_error_or_unknown_error();
    NVX_FATAL_ASSERT(error == NVX_ERROR_SUCCESS);
}

static uint8_t *s_write_position(struct nvx_cbor_encoder *encoder) {
    return encoder->encoded_buf.buffer + encoder->encoded_buf.len;
}

static size_t s_free_space(struct nvx_cbor_encoder *encoder) {
    return encoder->encoded_buf.capacity - encoder->encoded_buf.len;
}

/* The call argument is pasted in after s_reserve, so the write position and free space inside it
   are evaluated on the buffer as it stands after growth. Passing a precomputed pointer would break
   this. The libcbor encoders return 0 when the space is too small, which the assert catches, and
   len moves forward only by what was really written. */
#define ENCODE_HEAD(encoder, call)                                                                                     \
    do {                                                                                                               \
        s_reserve((encoder), MAX_HEAD_LEN);                                                                            \
        size_t encoded_len = call;                                                                                     \
        NVX_FATAL_ASSERT((encoded_len) != 0);                                                                          \
        (encoder)->encoded_buf.len += encoded_len;                                                                     \
    } while (0)

void nvx_cbor_encoder_write_uint(struct nvx_cbor_encoder *encoder, uint64_t value) {
    ENCODE_HEAD(encoder, cbor_encode_uint(value, s_write_position(encoder), s_free_space(encoder)));
}

/* Takes the CBOR argument n, not the number itself: the encoded number is -1 - n. Passing 0 writes
   -1 and passing 9 writes -10, and UINT64_MAX reaches down to -2^64. */
void nvx_cbor_encoder_write_negint(struct nvx_cbor_encoder *encoder, uint64_t value) {
    ENCODE_HEAD(encoder, cbor_encode_negint(value, s_write_position(encoder), s_free_space(encoder)));
}

void nvx_cbor_encoder_write_single_float(struct nvx_cbor_encoder *encoder, float value) {
    ENCODE_HEAD(encoder, cbor_encode_single(value, s_write_position(encoder), s_free_space(encoder)));
}

/* Picks the smallest form that keeps the numeric value: an integer if the value is whole and in
   range, then a single, then a double. A reader may therefore meet a UINT or NEGINT element where
   a float was written; 3.0 goes out as the integer 3. */
void nvx_cbor_encoder_write_float(struct nvx_cbor_encoder *encoder, double value) {
    /* Handled first because infinities and NaN fail the later tests and would otherwise take nine
       bytes as a double, where a single needs five. */
    if (isinf(value) || isnan(value)) {
        nvx_cbor_encoder_write_single_float(encoder, (float)value);
        return;
    }
    double integral = 0;
    /* The limits are -2^32 and 2^32 - 1, so the CBOR argument fits in 32 bits for both signs and
       the integer head is at most five bytes, no longer than a single. */
    if (modf(value, &integral) == 0.0 && value >= -4294967296.0 && value <= 4294967295.0) {
        if (value >= 0) {
            nvx_cbor_encoder_write_uint(encoder, (uint64_t)value);
        } else {
            /* Converts to the -1 - n form: -5.0 gives 4, and the lower limit -4294967296.0 gives
               4294967295. Both are exact in a double. */
            nvx_cbor_encoder_write_negint(encoder, (uint64_t)(-1.0 - value));
        }
        return;
    }
    /* The magnitude test must come first, since converting a double beyond the float range is
       undefined in C. The round trip then shows whether precision would be lost: 0.5 survives and
       goes out as a single, 0.1 does not and falls through to the double. */
    if (fabs(value) <= FLT_MAX && (double)(float)value == value) {
        nvx_cbor_encoder_write_single_float(encoder, (float)value);
        return;
    }
    ENCODE_HEAD(encoder, cbor_encode_double(value, s_write_position(encoder), s_free_space(encoder)));
}

static void s_write_string(struct nvx_cbor_encoder *encoder, struct nvx_byte_cursor from, bool is_text) {
    /* Head and payload are reserved together, so the append below already has its room and its
       result needs no check. */
    s_reserve(encoder, from.len + MAX_HEAD_LEN);
    size_t encoded_len = is_text ? cbor_encode_string_start(from.len, s_write_position(encoder), s_free_space(encoder))
                                 : cbor_encode_bytestring_start(from.len, s_write_position(encoder), s_free_space(encoder));
    NVX_FATAL_ASSERT((encoded_len) != 0);
    encoder->encoded_buf.len += encoded_len;
    nvx_byte_buf_append(&encoder->encoded_buf, &from);
}

void nvx_cbor_encoder_write_bytes(struct nvx_cbor_encoder *encoder, struct nvx_byte_cursor from) {
    s_write_string(encoder, from, false);
}

void nvx_cbor_encoder_write_text(struct nvx_cbor_encoder *encoder, struct nvx_byte_cursor from) {
    s_write_string(encoder, from, true);
}

/* The count is a promise to the reader: exactly this many items must be written next. The encoder
   does not track it. */
void nvx_cbor_encoder_write_array_start(struct nvx_cbor_encoder *encoder, size_t number_entries) {
    ENCODE_HEAD(encoder, cbor_encode_array_start(number_entries, s_write_position(encoder), s_free_space(encoder)));
}

/* Counts key/value pairs, so number_entries = 3 has to be followed by six items, with keys and
   values alternating. */
void nvx_cbor_encoder_write_map_start(struct nvx_cbor_encoder *encoder, size_t number_entries) {
    ENCODE_HEAD(encoder, cbor_encode_map_start(number_entries, s_write_position(encoder), s_free_space(encoder)));
}

/* A tag applies to the single item written straight after it and is incomplete without one. */
void nvx_cbor_encoder_write_tag(struct nvx_cbor_encoder *encoder, uint64_t tag_number) {
    ENCODE_HEAD(encoder, cbor_encode_tag(tag_number, s_write_position(encoder), s_free_space(encoder)));
}

void nvx_cbor_encoder_write_null(struct nvx_cbor_encoder *encoder) {
    ENCODE_HEAD(encoder, cbor_encode_null(s_write_position(encoder), s_free_space(encoder)));
}

void nvx_cbor_encoder_write_undefined(struct nvx_cbor_encoder *encoder) {
    ENCODE_HEAD(encoder, cbor_encode_undef(s_write_position(encoder), s_free_space(encoder)));
}

void nvx_cbor_encoder_write_bool(struct nvx_cbor_encoder *encoder, bool value) {
    ENCODE_HEAD(encoder, cbor_encode_bool(value, s_write_position(encoder), s_free_space(encoder)));
}

/* Closes the innermost open indefinite-length item. It belongs only after one of the indef start
   functions, not after a start that carries a count. */
void nvx_cbor_encoder_write_break(struct nvx_cbor_encoder *encoder) {
    ENCODE_HEAD(encoder, cbor_encode_break(s_write_position(encoder), s_free_space(encoder)));
}

/* Opens a byte string of unknown total length. The pieces follow as ordinary definite-length byte
   strings, and nvx_cbor_encoder_write_break ends the sequence. */
void nvx_cbor_encoder_write_indef_bytes_start(struct nvx_cbor_encoder *encoder) {
    ENCODE_HEAD(encoder, cbor_encode_indef_bytestring_start(s_write_position(encoder), s_free_space(encoder)));
}

void nvx_cbor_encoder_write_indef_text_start(struct nvx_cbor_encoder *encoder) {
    ENCODE_HEAD(encoder, cbor_encode_indef_string_start(s_write_position(encoder), s_free_space(encoder)));
}

void nvx_cbor_encoder_write_indef_array_start(struct nvx_cbor_encoder *encoder) {
    ENCODE_HEAD(encoder, cbor_encode_indef_array_start(s_write_position(encoder), s_free_space(encoder)));
}

void nvx_cbor_encoder_write_indef_map_start(struct nvx_cbor_encoder *encoder) {
    ENCODE_HEAD(encoder, cbor_encode_indef_map_start(s_write_position(encoder), s_free_space(encoder)));
}

/* Writes a plain integer when the CBOR argument fits in 64 bits and a tagged byte string
   otherwise. The choice is made after the negative adjustment, so -2^64 still fits as a NEGINT
   with argument UINT64_MAX, while +2^64 needs nine bytes and becomes a tag 2 bignum. */
void nvx_cbor_encoder_write_big_integer(struct nvx_cbor_encoder *encoder, const struct nvx_big_integer *value) {
    bool negative = nvx_big_integer_get_sign(value) < 0;
    struct nvx_byte_buf magnitude;
    nvx_byte_buf_init(&magnitude, encoder->allocator, 16);
    nvx_big_integer_get_magnitude_be(value, &magnitude);
    if (negative) {
        /* CBOR stores -1 - n: subtract one with borrow. */
        for (size_t i = magnitude.len; i-- > 0;) {
            /* The post-decrement tests the old byte: a zero wraps to 0xFF and passes the borrow to
               the next higher byte, and a non-zero byte ends it. For -256 the magnitude 01 00
               becomes 00 FF, which is the argument 255. */
            if (magnitude.buffer[i]-- != 0) {
                break;
            }
        }
    }
    struct nvx_byte_cursor bytes = nvx_byte_cursor_from_buf(&magnitude);
    /* Leading zeros would make a small number look longer than eight bytes, and the subtraction
       above can create one. Zero itself shrinks to an empty cursor and comes out as the unsigned
       integer 0 below. */
    while (bytes.len > 0 && bytes.ptr[0] == 0) {
        nvx_byte_cursor_advance(&bytes, 1);
    }
    if (bytes.len > 8) {
        /* Tag 2 marks a non-negative bignum and tag 3 a negative one, whose bytes hold n for the
           number -1 - n. */
        nvx_cbor_encoder_write_tag(encoder, negative ? 3 : 2);
        nvx_cbor_encoder_write_bytes(encoder, bytes);
    } else {
        uint64_t number = 0;
        for (size_t i = 0; i < bytes.len; ++i) {
            /* Folds the big-endian bytes into a number, most significant first: 01 02 gives 1 *
               256 + 2 = 258. At most eight bytes get here, so nothing is shifted out. */
            number = (number << 8) | bytes.ptr[i];
        }
        if (negative) {
            nvx_cbor_encoder_write_negint(encoder, number);
        } else {
            nvx_cbor_encoder_write_uint(encoder, number);
        }
    }
    nvx_byte_buf_clean_up(&magnitude);
}

/* Emits tag 4 and a two-element array of exponent and mantissa, in that order. The value 1.5, held
   as 15 with exponent -1, becomes tag 4, array of 2, NEGINT with argument 0, UINT 15. */
void nvx_cbor_encoder_write_big_decimal(struct nvx_cbor_encoder *encoder, const struct nvx_big_decimal *value) {
    nvx_cbor_encoder_write_tag(encoder, 4);
    nvx_cbor_encoder_write_array_start(encoder, 2);
    if (value->exponent >= 0) {
        nvx_cbor_encoder_write_uint(encoder, (uint64_t)value->exponent);
    } else {
        /* The subtraction cannot overflow for a negative exponent; even the lowest signed 64-bit
           value maps to the highest one. */
        nvx_cbor_encoder_write_negint(encoder, (uint64_t)(-1 - value->exponent));
    }
    /* The decimal record begins with the integer's fields. */
    nvx_cbor_encoder_write_big_integer(encoder, (const struct nvx_big_integer *)value);
}

/* ---- decoder ---- */

struct cached_item {
    /* Doubles as the occupied flag of the cache: NVX_CBOR_TYPE_UNKNOWN means that no element is
       waiting. It also tells which union member is valid; the indefinite starts, break, null and
       undefined set none. */
    enum nvx_cbor_type type;
    union {
        uint64_t unsigned_int_val;
        /* The raw argument n of the number -1 - n, kept unsigned because the full range does not
           fit in an int64_t. */
        uint64_t negative_int_val;
        double float_val;
        bool boolean_val;
        /* Points into the source data, as does text_val, so it is valid only as long as the
           caller's input is. */
        struct nvx_byte_cursor bytes_val;
        struct nvx_byte_cursor text_val;
        uint64_t tag_val;
        /* Number of items for an array, number of pairs for a map. */
        uint64_t container_size;
    } u;
};

struct nvx_cbor_decoder {
    struct nvx_allocator *allocator;
    /* The part not yet decoded. It starts after the cached element, if there is one. */
    struct nvx_byte_cursor src;
    struct cached_item cached_context;
    /* Encoded size of the last decoded element. For a definite string this includes the payload,
       for a container just its head. */
    size_t last_item_length;
    /* Non-zero after a sticky failure; s_ensure_cached then raises it again instead of decoding. */
    int error_code;
    /* Number of s_consume_whole calls currently active, used to bound the recursion. */
    size_t depth;
};

/* Relies on the zeroed allocation for the starting state: no error, depth 0 and an empty cache,
   which requires NVX_CBOR_TYPE_UNKNOWN to be the zero enumerator. The source bytes are borrowed
   and must outlive the decoder and the string cursors popped from it. */
struct nvx_cbor_decoder *nvx_cbor_decoder_new(struct nvx_allocator *allocator, struct nvx_byte_cursor src) {
    struct nvx_cbor_decoder *decoder = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_cbor_decoder));
    if (!decoder) {
        return NULL;
    }
    decoder->allocator = allocator;
    decoder->src = src;
    return decoder;
}

struct nvx_cbor_decoder *nvx_cbor_decoder_destroy(struct nvx_cbor_decoder *decoder) {
    if (decoder) {
        nvx_mem_release(decoder->allocator, decoder);
    }
    return NULL;
}

/* The one place that clears a sticky error, so a decoder that has failed can be used again after
   this call. An element still in the cache is dropped. */
void nvx_cbor_decoder_reset_src(struct nvx_cbor_decoder *decoder, struct nvx_byte_cursor src) {
    decoder->src = src;
    decoder->cached_context.type = NVX_CBOR_TYPE_UNKNOWN;
    decoder->error_code = 0;
    decoder->last_item_length = 0;
    decoder->depth = 0;
}

/* Leaves out an element that was peeked but not popped, because decoding has already advanced src
   past it. Peeking at a 3-byte element in a 10-byte source makes this 7. */
size_t nvx_cbor_decoder_get_remaining_length(const struct nvx_cbor_decoder *decoder) {
    return decoder->src.len;
}

/* Adds the cached element back, so peeking does not change the result: in a 10-byte source it
   stays 10 after a peek at a 3-byte element and becomes 7 once that element is popped. */
size_t nvx_cbor_decoder_get_unconsumed_length(const struct nvx_cbor_decoder *decoder) {
    return decoder->src.len +
           (decoder->cached_context.type != NVX_CBOR_TYPE_UNKNOWN ? decoder->last_item_length : 0);
}

/* libcbor hands its context pointer back untyped; s_decode_next_element passes the decoder there. */
#define DECODER_CTX(ctx) ((struct nvx_cbor_decoder *)(ctx))

static void s_uint8(void *ctx, uint8_t v) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_UINT;
    DECODER_CTX(ctx)->cached_context.u.unsigned_int_val = v;
}
static void s_uint16(void *ctx, uint16_t v) {
    /* Called just to set the type. Passing v through the uint8_t parameter would truncate it,
       turning 300 into 44, so the full value is stored afterwards. */
    s_uint8(ctx, 0);
    DECODER_CTX(ctx)->cached_context.u.unsigned_int_val = v;
}
static void s_uint32(void *ctx, uint32_t v) {
    s_uint8(ctx, 0);
    DECODER_CTX(ctx)->cached_context.u.unsigned_int_val = v;
}
static void s_uint64(void *ctx, uint64_t v) {
    s_uint8(ctx, 0);
    DECODER_CTX(ctx)->cached_context.u.unsigned_int_val = v;
}
static void s_negint64(void *ctx, uint64_t v) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_NEGINT;
    DECODER_CTX(ctx)->cached_context.u.negative_int_val = v;
}
static void s_negint32(void *ctx, uint32_t v) {
    /* Widening to 64 bits loses nothing, so the narrower variants can share one setter, unlike the
       unsigned ones, whose shared setter is the narrowest. */
    s_negint64(ctx, v);
}
static void s_negint16(void *ctx, uint16_t v) {
    s_negint64(ctx, v);
}
static void s_negint8(void *ctx, uint8_t v) {
    s_negint64(ctx, v);
}
static void s_bytes(void *ctx, cbor_data data, size_t len) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_BYTES;
    /* No copy is made; the cursor refers to the payload inside the source. */
    DECODER_CTX(ctx)->cached_context.u.bytes_val = nvx_byte_cursor_from_array(data, len);
}
static void s_text(void *ctx, cbor_data data, size_t len) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_TEXT;
    DECODER_CTX(ctx)->cached_context.u.text_val = nvx_byte_cursor_from_array(data, len);
}
static void s_indef_bytes(void *ctx) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_INDEF_BYTES_START;
}
static void s_indef_text(void *ctx) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_INDEF_TEXT_START;
}
static void s_indef_array(void *ctx) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_INDEF_ARRAY_START;
}
static void s_indef_map(void *ctx) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_INDEF_MAP_START;
}
static void s_array(void *ctx, size_t size) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_ARRAY_START;
    DECODER_CTX(ctx)->cached_context.u.container_size = size;
}
static void s_map(void *ctx, size_t size) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_MAP_START;
    DECODER_CTX(ctx)->cached_context.u.container_size = size;
}
static void s_tag(void *ctx, uint64_t tag) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_TAG;
    DECODER_CTX(ctx)->cached_context.u.tag_val = tag;
}
static void s_float(void *ctx, float value) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_FLOAT;
    /* Half and single precision values both arrive here as float, and widening to double is exact. */
    DECODER_CTX(ctx)->cached_context.u.float_val = value;
}
static void s_double(void *ctx, double value) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_FLOAT;
    DECODER_CTX(ctx)->cached_context.u.float_val = value;
}
static void s_undefined(void *ctx) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_UNDEFINED;
}
static void s_null(void *ctx) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_NULL;
}
static void s_boolean(void *ctx, bool value) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_BOOL;
    DECODER_CTX(ctx)->cached_context.u.boolean_val = value;
}
static void s_break(void *ctx) {
    DECODER_CTX(ctx)->cached_context.type = NVX_CBOR_TYPE_BREAK;
}

/* libcbor calls these slots without testing for NULL, so each kind of element needs a handler even
   if it records no more than a type. */
static const struct cbor_callbacks s_callbacks = {
    .uint8 = s_uint8,
    .uint16 = s_uint16,
    .uint32 = s_uint32,
    .uint64 = s_uint64,
    .negint64 = s_negint64,
    .negint32 = s_negint32,
    .negint16 = s_negint16,
    .negint8 = s_negint8,
    .byte_string_start = s_indef_bytes,
    .byte_string = s_bytes,
    .string = s_text,
    .string_start = s_indef_text,
    .indef_array_start = s_indef_array,
    .array_start = s_array,
    .indef_map_start = s_indef_map,
    .map_start = s_map,
    .tag = s_tag,
    .float2 = s_float,
    .float4 = s_float,
    .float8 = s_double,
    .undefined = s_undefined,
    .null = s_null,
    .boolean = s_boolean,
    .indef_break = s_break,
};

/* For failures after which the position in the stream can no longer be relied on. The return value
   is the error result, so callers can return it directly. */
static int s_fail_sticky(struct nvx_cbor_decoder *decoder, int error) {
    decoder->error_code = error;
    return nvx_raise_error(error);
}

/* Decodes one element into the cache. src moves forward only on success, so after a failure it
   still points at the offending element. Reading at the end of the input counts as a failure too
   and is sticky; check the remaining length before asking for more. */
static int s_decode_next_element(struct nvx_cbor_decoder *decoder) {
    /* Cleared beforehand so that the test after decoding can tell whether a callback ran. */
    decoder->cached_context.type = NVX_CBOR_TYPE_UNKNOWN;
    struct cbor_decoder_result result = cbor_stream_decode(decoder->src.ptr, decoder->src.len, &s_callbacks, decoder);
    switch (result.status) {
        case CBOR_DECODER_NEDATA:
            NVX_LOGF_ERROR(
                NVX_LS_COMMON_CBOR,
                "The decoder doesn't have enough data to decode the next element. At least %zu bytes more needed.",
                result.required > decoder->src.len ? result.required - decoder->src.len : (size_t)1);
            return s_fail_sticky(decoder, NVX_ERROR_INVALID_CBOR);
        case CBOR_DECODER_ERROR:
            NVX_LOGF_ERROR(NVX_LS_COMMON_CBOR, "The cbor data is malformed to decode.");
            return s_fail_sticky(decoder, NVX_ERROR_INVALID_CBOR);
        default:
            break;
    }
    if (decoder->cached_context.type == NVX_CBOR_TYPE_UNKNOWN) {
        /* A well-formed item this reader has no type for (an unassigned simple value). */
        NVX_LOGF_ERROR(NVX_LS_COMMON_CBOR, "The cbor data is malformed to decode.");
        return s_fail_sticky(decoder, NVX_ERROR_INVALID_CBOR);
    }
    nvx_byte_cursor_advance(&decoder->src, result.read);
    decoder->last_item_length = result.read;
    return NVX_OP_SUCCESS;
}

/* The common entry of the read functions. Calling it repeatedly without a pop decodes just once,
   which is what makes peeking free of side effects for the caller. */
static int s_ensure_cached(struct nvx_cbor_decoder *decoder) {
    if (decoder->error_code) {
        return nvx_raise_error(decoder->error_code);
    }
    if (decoder->cached_context.type == NVX_CBOR_TYPE_UNKNOWN) {
        return s_decode_next_element(decoder);
    }
    return NVX_OP_SUCCESS;
}

int nvx_cbor_decoder_peek_type(struct nvx_cbor_decoder *decoder, enum nvx_cbor_type *out_type) {
    if (s_ensure_cached(decoder)) {
        return NVX_OP_ERR;
    }
    *out_type = decoder->cached_context.type;
    return NVX_OP_SUCCESS;
}

/* Drops one element, not its contents: for an array start, the items of the array come next. */
int nvx_cbor_decoder_consume_next_single_element(struct nvx_cbor_decoder *decoder) {
    if (s_ensure_cached(decoder)) {
        return NVX_OP_ERR;
    }
    decoder->cached_context.type = NVX_CBOR_TYPE_UNKNOWN;
    return NVX_OP_SUCCESS;
}

/* Skips one item including everything nested in it, by recursion. A tag or container and its
   content use separate levels, so an array holding an integer needs two. The limit keeps hostile
   or broken nesting from exhausting the stack. */
static int s_consume_whole(struct nvx_cbor_decoder *decoder) {
    if (decoder->depth + 1 > NVX_CBOR_MAX_NESTING_DEPTH) {
        NVX_LOGF_ERROR(NVX_LS_COMMON_CBOR, "Nesting depth exceeds maximum allowed %zu.", (size_t)NVX_CBOR_MAX_NESTING_DEPTH);
        return s_fail_sticky(decoder, NVX_ERROR_CBOR_RESOURCE_LIMIT_EXCEEDED);
    }
    if (s_ensure_cached(decoder)) {
        return NVX_OP_ERR;
    }
    decoder->depth++;
    /* Copied before the cache is emptied, because the recursive calls below overwrite it. */
    struct cached_item item = decoder->cached_context;
    decoder->cached_context.type = NVX_CBOR_TYPE_UNKNOWN;
    int result = NVX_OP_SUCCESS;
    switch (item.type) {
        case NVX_CBOR_TYPE_ARRAY_START:
        case NVX_CBOR_TYPE_MAP_START: {
            uint64_t count = item.u.container_size;
            if (item.type == NVX_CBOR_TYPE_MAP_START) {
                /* A map has two items per pair, so 3 pairs give 6. A count whose double would wrap
                   is set to the maximum instead; the loop still ends, since it stops at the first
                   failure and the input runs out first. */
                count = count > UINT64_MAX / 2 ? UINT64_MAX : count * 2;
            }
            for (uint64_t i = 0; i < count && result == NVX_OP_SUCCESS; ++i) {
                result = s_consume_whole(decoder);
            }
            break;
        }
        case NVX_CBOR_TYPE_TAG:
            /* The tagged item belongs to the tag and has to be skipped with it. */
            result = s_consume_whole(decoder);
            break;
        case NVX_CBOR_TYPE_INDEF_BYTES_START:
        case NVX_CBOR_TYPE_INDEF_TEXT_START:
        case NVX_CBOR_TYPE_INDEF_ARRAY_START:
        case NVX_CBOR_TYPE_INDEF_MAP_START:
            while (result == NVX_OP_SUCCESS) {
                /* The next element must be looked at before recursing: a break ends this container
                   and must not be consumed as one of its items. */
                if (s_ensure_cached(decoder)) {
                    result = NVX_OP_ERR;
                    break;
                }
                if (decoder->cached_context.type == NVX_CBOR_TYPE_BREAK) {
                    decoder->cached_context.type = NVX_CBOR_TYPE_UNKNOWN;
                    break;
                }
                result = s_consume_whole(decoder);
            }
            break;
        default:
            break;
    }
    /* Reached on success and on failure of the nested calls, so depth returns to its earlier value
       in both cases. */
    decoder->depth--;
    return result;
}

int nvx_cbor_decoder_consume_next_whole_data_item(struct nvx_cbor_decoder *decoder) {
    return s_consume_whole(decoder);
}

/* Takes the cached element if it has the wanted type. On a mismatch the element stays cached and
   no sticky error is set, so the caller can pop it again as another type. */
static int s_pop_expected(struct nvx_cbor_decoder *decoder, enum nvx_cbor_type expected, struct cached_item *out) {
    if (s_ensure_cached(decoder)) {
        return NVX_OP_ERR;
    }
    if (decoder->cached_context.type != expected) {
        NVX_LOGF_ERROR(
            NVX_LS_COMMON_CBOR,
            "The decoder got unexpected type: %d (%s), while expecting type: %d (%s).",
            (int)decoder->cached_context.type,
            nvx_cbor_type_cstr(decoder->cached_context.type),
            (int)expected,
            nvx_cbor_type_cstr(expected));
        return nvx_raise_error(NVX_ERROR_CBOR_UNEXPECTED_TYPE);
    }
    *out = decoder->cached_context;
    decoder->cached_context.type = NVX_CBOR_TYPE_UNKNOWN;
    return NVX_OP_SUCCESS;
}

int nvx_cbor_decoder_pop_next_unsigned_int_val(struct nvx_cbor_decoder *decoder, uint64_t *out) {
    struct cached_item item;
    if (s_pop_expected(decoder, NVX_CBOR_TYPE_UINT, &item)) {
        return NVX_OP_ERR;
    }
    *out = item.u.unsigned_int_val;
    return NVX_OP_SUCCESS;
}

/* Delivers n, where the number read is -1 - n; converting it to a signed type is left to the
   caller, who has to check the range. */
int nvx_cbor_decoder_pop_next_negative_int_val(struct nvx_cbor_decoder *decoder, uint64_t *out) {
    struct cached_item item;
    if (s_pop_expected(decoder, NVX_CBOR_TYPE_NEGINT, &item)) {
        return NVX_OP_ERR;
    }
    *out = item.u.negative_int_val;
    return NVX_OP_SUCCESS;
}

int nvx_cbor_decoder_pop_next_float_val(struct nvx_cbor_decoder *decoder, double *out) {
    struct cached_item item;
    if (s_pop_expected(decoder, NVX_CBOR_TYPE_FLOAT, &item)) {
        return NVX_OP_ERR;
    }
    *out = item.u.float_val;
    return NVX_OP_SUCCESS;
}

int nvx_cbor_decoder_pop_next_boolean_val(struct nvx_cbor_decoder *decoder, bool *out) {
    struct cached_item item;
    if (s_pop_expected(decoder, NVX_CBOR_TYPE_BOOL, &item)) {
        return NVX_OP_ERR;
    }
    *out = item.u.boolean_val;
    return NVX_OP_SUCCESS;
}

int nvx_cbor_decoder_pop_next_bytes_val(struct nvx_cbor_decoder *decoder, struct nvx_byte_cursor *out) {
    struct cached_item item;
    if (s_pop_expected(decoder, NVX_CBOR_TYPE_BYTES, &item)) {
        return NVX_OP_ERR;
    }
    *out = item.u.bytes_val;
    return NVX_OP_SUCCESS;
}

/* The cursor refers to the source data and is not NUL-terminated. */
int nvx_cbor_decoder_pop_next_text_val(struct nvx_cbor_decoder *decoder, struct nvx_byte_cursor *out) {
    struct cached_item item;
    if (s_pop_expected(decoder, NVX_CBOR_TYPE_TEXT, &item)) {
        return NVX_OP_ERR;
    }
    *out = item.u.text_val;
    return NVX_OP_SUCCESS;
}

int nvx_cbor_decoder_pop_next_tag_val(struct nvx_cbor_decoder *decoder, uint64_t *out_tag_val) {
    struct cached_item item;
    if (s_pop_expected(decoder, NVX_CBOR_TYPE_TAG, &item)) {
        return NVX_OP_ERR;
    }
    *out_tag_val = item.u.tag_val;
    return NVX_OP_SUCCESS;
}

/* The size is written to out_size before the limit is checked, so it is set even when the call
   fails for that reason. That failure is sticky because the container start is already consumed by
   then. */
static int s_pop_container(
    struct nvx_cbor_decoder *decoder,
    enum nvx_cbor_type type,
    uint64_t *out_size,
    const char *message) {
    struct cached_item item;
    if (s_pop_expected(decoder, type, &item)) {
        return NVX_OP_ERR;
    }
    *out_size = item.u.container_size;
    if (item.u.container_size > NVX_CBOR_MAX_CONTAINER_ELEMENTS) {
        NVX_LOGF_ERROR(
            NVX_LS_COMMON_CBOR,
            message,
            (unsigned long long)item.u.container_size,
            (unsigned long long)NVX_CBOR_MAX_CONTAINER_ELEMENTS);
        return s_fail_sticky(decoder, NVX_ERROR_CBOR_RESOURCE_LIMIT_EXCEEDED);
    }
    return NVX_OP_SUCCESS;
}

int nvx_cbor_decoder_pop_next_array_start(struct nvx_cbor_decoder *decoder, uint64_t *out_size) {
    return s_pop_container(decoder, NVX_CBOR_TYPE_ARRAY_START, out_size, "Array size %llu exceeds maximum allowed %llu.");
}

int nvx_cbor_decoder_pop_next_map_start(struct nvx_cbor_decoder *decoder, uint64_t *out_size) {
    return s_pop_container(decoder, NVX_CBOR_TYPE_MAP_START, out_size, "Map size %llu exceeds maximum allowed %llu.");
}

/* ---- big integers and decimal fractions ---- */

struct decoder_state {
    /* Position and cache have to be saved as a unit: src alone would lose an element that was
       peeked before the snapshot. error_code is left out on purpose of the rewind, so a sticky
       error survives it. */
    struct nvx_byte_cursor src;
    struct cached_item cached;
    size_t last_item_length;
};

static struct decoder_state s_save(const struct nvx_cbor_decoder *decoder) {
    struct decoder_state state = {decoder->src, decoder->cached_context, decoder->last_item_length};
    return state;
}

/* Rewinds and raises the pending error again, so its result can be returned directly from the
   failing function. After a sticky error the position is restored, but further reads keep failing. */
static int s_restore(struct nvx_cbor_decoder *decoder, const struct decoder_state *state) {
    int error = nvx_last_error_or_unknown_error();
    decoder->src = state->src;
    decoder->cached_context = state->cached;
    decoder->last_item_length = state->last_item_length;
    return nvx_raise_error(error);
}

/* -(n + 1) as a negative big integer, n given big-endian. */
static struct nvx_big_integer *s_negative_from_argument(struct nvx_allocator *allocator, struct nvx_byte_cursor n) {
    while (n.len > 0 && n.ptr[0] == 0) {
        nvx_byte_cursor_advance(&n, 1);
    }
    /* Measured after stripping, so padding zeros do not count towards the limit. */
    if (n.len > 2048) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_byte_buf magnitude;
    nvx_byte_buf_init(&magnitude, allocator, n.len + 1);
    /* A spare leading zero gives the carry somewhere to go when the argument is made up of 0xFF
       bytes. */
    nvx_byte_buf_write_u8(&magnitude, 0);
    nvx_byte_buf_write_from_whole_cursor(&magnitude, n);
    for (size_t i = magnitude.len; i-- > 0;) {
        /* Adds one with carry: a byte that wraps to zero passes it on, any other result ends it.
           The argument FF is held as 00 FF and becomes 01 00, so the number is -256. An empty
           argument leaves just the spare byte, which becomes 1, giving -1. */
        if (++magnitude.buffer[i] != 0) {
            break;
        }
    }
    struct nvx_big_integer *result = nvx_big_integer_new(allocator, nvx_byte_cursor_from_buf(&magnitude), true);
    nvx_byte_buf_clean_up(&magnitude);
    return result;
}

static struct nvx_big_integer *s_from_u64(struct nvx_allocator *allocator, uint64_t value, bool negative_argument) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        /* Big-endian layout: i = 0 takes the top byte with a shift of 56, i = 7 the lowest with a
           shift of 0. For 258 the last two bytes are 1 and 2. */
        bytes[i] = (uint8_t)(value >> (56 - 8 * i));
    }
    struct nvx_byte_cursor cursor = nvx_byte_cursor_from_array(bytes, sizeof(bytes));
    return negative_argument ? s_negative_from_argument(allocator, cursor) : nvx_big_integer_new(allocator, cursor, false);
}

/* Accepts plain integers as well as bignum tags, matching both forms that
   nvx_cbor_encoder_write_big_integer produces. On success the caller owns the result; on failure
   out is untouched and the decoder is back at its starting element. */
int nvx_cbor_decoder_pop_next_big_integer_val(struct nvx_cbor_decoder *decoder, struct nvx_big_integer **out) {
    struct decoder_state state = s_save(decoder);
    if (s_ensure_cached(decoder)) {
        return s_restore(decoder, &state);
    }
    struct nvx_big_integer *result = NULL;
    struct cached_item item = decoder->cached_context;
    /* The cache must be empty before a tag's content is read, or the byte string pop would find
       the tag again. */
    decoder->cached_context.type = NVX_CBOR_TYPE_UNKNOWN;
    switch (item.type) {
        case NVX_CBOR_TYPE_UINT:
            result = s_from_u64(decoder->allocator, item.u.unsigned_int_val, false);
            break;
        case NVX_CBOR_TYPE_NEGINT:
            result = s_from_u64(decoder->allocator, item.u.negative_int_val, true);
            break;
        case NVX_CBOR_TYPE_TAG: {
            /* Another tag is a mismatch and not damage: the rewind puts it back, so the caller can
               still pop it as an ordinary tag. */
            if (item.u.tag_val != 2 && item.u.tag_val != 3) {
                NVX_LOGF_ERROR(NVX_LS_COMMON_CBOR, "Expected a bignum tag, got tag %llu.", (unsigned long long)item.u.tag_val);
                nvx_raise_error(NVX_ERROR_CBOR_UNEXPECTED_TYPE);
                return s_restore(decoder, &state);
            }
            struct nvx_byte_cursor bytes;
            /* Needs a definite byte string; one sent in chunks has a different element type and is
               refused as unexpected. */
            if (nvx_cbor_decoder_pop_next_bytes_val(decoder, &bytes)) {
                return s_restore(decoder, &state);
            }
            result = item.u.tag_val == 2 ? nvx_big_integer_new(decoder->allocator, bytes, false)
                                         : s_negative_from_argument(decoder->allocator, bytes);
            break;
        }
        default:
            NVX_LOGF_ERROR(
                NVX_LS_COMMON_CBOR,
                "The decoder got unexpected type: %d (%s), while expecting an integer or a bignum.",
                (int)item.type,
                nvx_cbor_type_cstr(item.type));
            nvx_raise_error(NVX_ERROR_CBOR_UNEXPECTED_TYPE);
            return s_restore(decoder, &state);
    }
    /* Covers failures while building the number, such as a negative argument above the length
       limit; the error raised there is passed on by the restore. */
    if (!result) {
        return s_restore(decoder, &state);
    }
    *out = result;
    return NVX_OP_SUCCESS;
}

/* Used where the data was readable but is not a valid decimal fraction. No sticky error is set, so
   after the rewind the caller may read or skip the item in another way. */
static int s_fail_decimal(struct nvx_cbor_decoder *decoder, const struct decoder_state *state, int error) {
    nvx_raise_error(error);
    return s_restore(decoder, state);
}

/* Expects tag 4, then an array of exactly two items: an integer exponent and a mantissa that may
   be a bignum. The array may have a stated or an indefinite length; with the latter, the item
   count is enforced by looking for the break after each step. */
int nvx_cbor_decoder_pop_next_big_decimal_val(struct nvx_cbor_decoder *decoder, struct nvx_big_decimal **out) {
    struct decoder_state state = s_save(decoder);
    uint64_t tag = 0;
    if (nvx_cbor_decoder_pop_next_tag_val(decoder, &tag)) {
        return s_restore(decoder, &state);
    }
    if (tag != 4) {
        NVX_LOGF_ERROR(NVX_LS_COMMON_CBOR, "Expected the decimal fraction tag, got tag %llu.", (unsigned long long)tag);
        return s_fail_decimal(decoder, &state, NVX_ERROR_CBOR_UNEXPECTED_TYPE);
    }
    enum nvx_cbor_type type;
    if (nvx_cbor_decoder_peek_type(decoder, &type)) {
        return s_restore(decoder, &state);
    }
    bool indefinite = type == NVX_CBOR_TYPE_INDEF_ARRAY_START;
    if (indefinite) {
        /* The preceding peek has already cached this element, so consuming it cannot fail. */
        nvx_cbor_decoder_consume_next_single_element(decoder);
        if (nvx_cbor_decoder_peek_type(decoder, &type)) {
            return s_restore(decoder, &state);
        }
        if (type == NVX_CBOR_TYPE_BREAK) {
            NVX_LOGF_ERROR(NVX_LS_COMMON_CBOR, "A decimal fraction has fewer than 2 elements, expected exactly 2.");
            return s_fail_decimal(decoder, &state, NVX_ERROR_INVALID_CBOR);
        }
    } else {
        uint64_t count = 0;
        if (nvx_cbor_decoder_pop_next_array_start(decoder, &count)) {
            return s_restore(decoder, &state);
        }
        if (count != 2) {
            NVX_LOGF_ERROR(
                NVX_LS_COMMON_CBOR, "A decimal fraction has %llu elements, expected exactly 2.", (unsigned long long)count);
            return s_fail_decimal(decoder, &state, NVX_ERROR_INVALID_CBOR);
        }
    }

    int64_t exponent = 0;
    if (nvx_cbor_decoder_peek_type(decoder, &type)) {
        return s_restore(decoder, &state);
    }
    /* The pops in these branches find the type that was just peeked, so their results need no
       check. */
    if (type == NVX_CBOR_TYPE_UINT) {
        uint64_t value = 0;
        nvx_cbor_decoder_pop_next_unsigned_int_val(decoder, &value);
        if (value > (uint64_t)INT64_MAX) {
            NVX_LOGF_ERROR(NVX_LS_COMMON_CBOR, "The decimal fraction exponent %llu overflows.", (unsigned long long)value);
            return s_fail_decimal(decoder, &state, NVX_ERROR_OVERFLOW_DETECTED);
        }
        exponent = (int64_t)value;
    } else if (type == NVX_CBOR_TYPE_NEGINT) {
        uint64_t value = 0;
        nvx_cbor_decoder_pop_next_negative_int_val(decoder, &value);
        if (value > (uint64_t)INT64_MAX) {
            NVX_LOGF_ERROR(
                NVX_LS_COMMON_CBOR, "The decimal fraction exponent -1 - %llu overflows.", (unsigned long long)value);
            return s_fail_decimal(decoder, &state, NVX_ERROR_OVERFLOW_DETECTED);
        }
        /* With the argument capped at INT64_MAX this cannot overflow: 1 gives -2, and the cap
           itself gives INT64_MIN. */
        exponent = -1 - (int64_t)value;
    } else {
        NVX_LOGF_ERROR(
            NVX_LS_COMMON_CBOR,
            "The decoder got unexpected type: %d (%s), while expecting the exponent of a decimal fraction.",
            (int)type,
            nvx_cbor_type_cstr(type));
        return s_fail_decimal(decoder, &state, NVX_ERROR_CBOR_UNEXPECTED_TYPE);
    }

    if (indefinite) {
        if (nvx_cbor_decoder_peek_type(decoder, &type)) {
            return s_restore(decoder, &state);
        }
        if (type == NVX_CBOR_TYPE_BREAK) {
            NVX_LOGF_ERROR(NVX_LS_COMMON_CBOR, "A decimal fraction has fewer than 2 elements, expected exactly 2.");
            return s_fail_decimal(decoder, &state, NVX_ERROR_INVALID_CBOR);
        }
    }

    struct nvx_big_integer *mantissa = NULL;
    /* On failure the inner call rewinds to the mantissa, and the restore here then goes back to
       the tag, keeping the same error. */
    if (nvx_cbor_decoder_pop_next_big_integer_val(decoder, &mantissa)) {
        return s_restore(decoder, &state);
    }

    if (indefinite) {
        /* The order matters: type is only meaningful if the peek succeeded. Both failures enter
           this branch, and the mantissa, owned by this function, has to be released before
           leaving. */
        if (nvx_cbor_decoder_peek_type(decoder, &type) || type != NVX_CBOR_TYPE_BREAK) {
            nvx_big_integer_destroy(mantissa);
            /* Tells the two cases apart: a set error_code means the peek failed to decode, and its
               error is kept. Otherwise a third element was found where the break belongs. */
            if (decoder->error_code) {
                return s_restore(decoder, &state);
            }
            NVX_LOGF_ERROR(NVX_LS_COMMON_CBOR, "A decimal fraction has more than 2 elements, expected exactly 2.");
            return s_fail_decimal(decoder, &state, NVX_ERROR_INVALID_CBOR);
        }
        nvx_cbor_decoder_consume_next_single_element(decoder);
    }

    *out = nvx_big_decimal_new(decoder->allocator, mantissa, exponent);
    nvx_big_integer_destroy(mantissa);
    return NVX_OP_SUCCESS;
}
