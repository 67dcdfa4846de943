/*
 * Declares a streaming encoder and decoder for CBOR, the binary data format. The encoder gathers
 * items in call order and exposes the bytes as a cursor; the decoder walks a borrowed source one
 * element at a time, with peek telling which pop call fits next. Containers and tags are only
 * headers in both directions, so the caller must write or read the right number of items after
 * them.
 */
#ifndef NVX_COMMON_CBOR_H
#define NVX_COMMON_CBOR_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_big_integer;
struct nvx_big_decimal;

enum nvx_cbor_type {
    /* Zero, so a zero-initialised variable does not look like a real element type. */
    NVX_CBOR_TYPE_UNKNOWN = 0,
    NVX_CBOR_TYPE_UINT,
    /* Carries an unsigned n that stands for -1 - n: 0 means -1 and 9 means -10. */
    NVX_CBOR_TYPE_NEGINT,
    NVX_CBOR_TYPE_FLOAT,
    NVX_CBOR_TYPE_BYTES,
    NVX_CBOR_TYPE_TEXT,
    NVX_CBOR_TYPE_ARRAY_START,
    /* The size counts key-value pairs, so a map of 3 is followed by 6 items. */
    NVX_CBOR_TYPE_MAP_START,
    NVX_CBOR_TYPE_TAG,
    NVX_CBOR_TYPE_BOOL,
    NVX_CBOR_TYPE_NULL,
    NVX_CBOR_TYPE_UNDEFINED,
    /* Ends the innermost indefinite-length item; it is not a value itself. */
    NVX_CBOR_TYPE_BREAK,
    /* The indefinite forms give no size up front; their contents run until a break. */
    NVX_CBOR_TYPE_INDEF_BYTES_START,
    NVX_CBOR_TYPE_INDEF_TEXT_START,
    NVX_CBOR_TYPE_INDEF_ARRAY_START,
    NVX_CBOR_TYPE_INDEF_MAP_START,
};

#define NVX_CBOR_MAX_CONTAINER_ELEMENTS 10000
#define NVX_CBOR_MAX_NESTING_DEPTH 128

struct nvx_cbor_encoder;
struct nvx_cbor_decoder;

NVX_COMMON_API const char *nvx_cbor_type_cstr(enum nvx_cbor_type type);

NVX_COMMON_API struct nvx_cbor_encoder *nvx_cbor_encoder_new(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_cbor_encoder *nvx_cbor_encoder_destroy(struct nvx_cbor_encoder *encoder);
/* A view of the encoder's own storage: take or copy it before writing more, resetting or
   destroying the encoder. */
NVX_COMMON_API struct nvx_byte_cursor nvx_cbor_encoder_get_encoded_data(const struct nvx_cbor_encoder *encoder);
NVX_COMMON_API void nvx_cbor_encoder_reset(struct nvx_cbor_encoder *encoder);
NVX_COMMON_API void nvx_cbor_encoder_write_uint(struct nvx_cbor_encoder *encoder, uint64_t value);
/* Writes -1 - value. */
NVX_COMMON_API void nvx_cbor_encoder_write_negint(struct nvx_cbor_encoder *encoder, uint64_t value);
/* Always takes five bytes: 1.5 is FA 3F C0 00 00. */
NVX_COMMON_API void nvx_cbor_encoder_write_single_float(struct nvx_cbor_encoder *encoder, float value);
/* The shortest lossless form: integer, single or double. */
NVX_COMMON_API void nvx_cbor_encoder_write_float(struct nvx_cbor_encoder *encoder, double value);
NVX_COMMON_API void nvx_cbor_encoder_write_bytes(struct nvx_cbor_encoder *encoder, struct nvx_byte_cursor from);
/* CBOR requires text to be valid UTF-8; other data belongs in nvx_cbor_encoder_write_bytes. */
NVX_COMMON_API void nvx_cbor_encoder_write_text(struct nvx_cbor_encoder *encoder, struct nvx_byte_cursor from);
/* Writes the header alone, so exactly number_entries items must follow: [1, 2] is 82 01 02. */
NVX_COMMON_API void nvx_cbor_encoder_write_array_start(struct nvx_cbor_encoder *encoder, size_t number_entries);
/* Counts pairs, with each key written before its value: {1: 2} is A1 01 02. */
NVX_COMMON_API void nvx_cbor_encoder_write_map_start(struct nvx_cbor_encoder *encoder, size_t number_entries);
/* Applies to the single data item written next, so a tag must not come last. */
NVX_COMMON_API void nvx_cbor_encoder_write_tag(struct nvx_cbor_encoder *encoder, uint64_t tag_number);
NVX_COMMON_API void nvx_cbor_encoder_write_null(struct nvx_cbor_encoder *encoder);
NVX_COMMON_API void nvx_cbor_encoder_write_undefined(struct nvx_cbor_encoder *encoder);
NVX_COMMON_API void nvx_cbor_encoder_write_bool(struct nvx_cbor_encoder *encoder, bool value);
/* Needed once for each indefinite start; without it the output is incomplete. */
NVX_COMMON_API void nvx_cbor_encoder_write_break(struct nvx_cbor_encoder *encoder);
/* Only definite-length byte strings may follow as chunks, up to the break. */
NVX_COMMON_API void nvx_cbor_encoder_write_indef_bytes_start(struct nvx_cbor_encoder *encoder);
NVX_COMMON_API void nvx_cbor_encoder_write_indef_text_start(struct nvx_cbor_encoder *encoder);
NVX_COMMON_API void nvx_cbor_encoder_write_indef_array_start(struct nvx_cbor_encoder *encoder);
/* Keys and values must be complete pairs when the break comes. */
NVX_COMMON_API void nvx_cbor_encoder_write_indef_map_start(struct nvx_cbor_encoder *encoder);
/* CBOR marks big integers with tag 2, or tag 3 for negatives, over a big-endian byte string. The
   negative form stores -1 - value, so its bytes are one less than the magnitude. */
NVX_COMMON_API void nvx_cbor_encoder_write_big_integer(struct nvx_cbor_encoder *encoder, const struct nvx_big_integer *value);
/* CBOR's decimal fraction is tag 4 over a two-item array, exponent first and then the integer. */
NVX_COMMON_API void nvx_cbor_encoder_write_big_decimal(struct nvx_cbor_encoder *encoder, const struct nvx_big_decimal *value);

/* The source is borrowed: the caller keeps the bytes alive. */
NVX_COMMON_API struct nvx_cbor_decoder *nvx_cbor_decoder_new(struct nvx_allocator *allocator, struct nvx_byte_cursor src);
NVX_COMMON_API struct nvx_cbor_decoder *nvx_cbor_decoder_destroy(struct nvx_cbor_decoder *decoder);
NVX_COMMON_API void nvx_cbor_decoder_reset_src(struct nvx_cbor_decoder *decoder, struct nvx_byte_cursor src);
NVX_COMMON_API size_t nvx_cbor_decoder_get_remaining_length(const struct nvx_cbor_decoder *decoder);
NVX_COMMON_API size_t nvx_cbor_decoder_get_unconsumed_length(const struct nvx_cbor_decoder *decoder);
/* Leaves the element in place, so the matching pop can still fetch it. */
NVX_COMMON_API int nvx_cbor_decoder_peek_type(struct nvx_cbor_decoder *decoder, enum nvx_cbor_type *out_type);
/* Skips nested contents as well: on 82 01 02 it passes all three bytes, while the single-element
   form passes only the array header 82. */
NVX_COMMON_API int nvx_cbor_decoder_consume_next_whole_data_item(struct nvx_cbor_decoder *decoder);
NVX_COMMON_API int nvx_cbor_decoder_consume_next_single_element(struct nvx_cbor_decoder *decoder);
NVX_COMMON_API int nvx_cbor_decoder_pop_next_unsigned_int_val(struct nvx_cbor_decoder *decoder, uint64_t *out);
/* The result is n, not the negative number; the value is -1 - n and does not fit int64_t once n
   exceeds INT64_MAX. */
NVX_COMMON_API int nvx_cbor_decoder_pop_next_negative_int_val(struct nvx_cbor_decoder *decoder, uint64_t *out);
NVX_COMMON_API int nvx_cbor_decoder_pop_next_float_val(struct nvx_cbor_decoder *decoder, double *out);
NVX_COMMON_API int nvx_cbor_decoder_pop_next_boolean_val(struct nvx_cbor_decoder *decoder, bool *out);
/* Points into the source, so it is valid only as long as those bytes are. */
NVX_COMMON_API int nvx_cbor_decoder_pop_next_bytes_val(struct nvx_cbor_decoder *decoder, struct nvx_byte_cursor *out);
NVX_COMMON_API int nvx_cbor_decoder_pop_next_text_val(struct nvx_cbor_decoder *decoder, struct nvx_byte_cursor *out);
NVX_COMMON_API int nvx_cbor_decoder_pop_next_array_start(struct nvx_cbor_decoder *decoder, uint64_t *out_size);
/* Expect twice out_size items afterwards, key and value in turn. */
NVX_COMMON_API int nvx_cbor_decoder_pop_next_map_start(struct nvx_cbor_decoder *decoder, uint64_t *out_size);
NVX_COMMON_API int nvx_cbor_decoder_pop_next_tag_val(struct nvx_cbor_decoder *decoder, uint64_t *out_tag_val);
/* Hands over a new object, to be released with nvx_big_integer_destroy. */
NVX_COMMON_API int nvx_cbor_decoder_pop_next_big_integer_val(struct nvx_cbor_decoder *decoder, struct nvx_big_integer **out);
NVX_COMMON_API int nvx_cbor_decoder_pop_next_big_decimal_val(struct nvx_cbor_decoder *decoder, struct nvx_big_decimal **out);

NVX_COMMON_API void nvx_cbor_module_init(void);
NVX_COMMON_API void nvx_cbor_module_cleanup(void);

NVX_EXTERN_C_END

#endif
