#ifndef NVX_CAL_DER_H
#define NVX_CAL_DER_H

#include <nvx/cal/cal.h>
#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

/* Identifier octets the coder knows by name. */
enum nvx_der_type {
    NVX_DER_BOOLEAN = 0x01,
    NVX_DER_INTEGER = 0x02,
    NVX_DER_BIT_STRING = 0x03,
    NVX_DER_OCTET_STRING = 0x04,
    NVX_DER_NULL = 0x05,
    NVX_DER_OBJECT_IDENTIFIER = 0x06,
    NVX_DER_UTF8_STRING = 0x0C,
    NVX_DER_PRINTABLE_STRING = 0x13,
    NVX_DER_IA5_STRING = 0x16,
    NVX_DER_BMP_STRING = 0x1E,
    NVX_DER_SEQUENCE = 0x30,
    NVX_DER_SET = 0x31,
    /* Any identifier octet can come back from the decoder (context-specific tags among them). */
    NVX_DER_TYPE_ANY_OCTET = 0xFF,
};

#define NVX_DER_FORM_CONSTRUCTED 0x20
#define NVX_DER_CLASS_CONTEXT 0x80

struct nvx_der_encoder;
struct nvx_der_decoder;

/*
 * The encoder writes into a fixed capacity: the storage and every open container's buffer get
 * exactly the capacity given here, and a write that does not fit fails with
 * NVX_ERROR_INVALID_BUFFER_SIZE, writing nothing. Functions return 0, or -1 with an error raised.
 */
NVX_COMMON_API struct nvx_der_encoder *nvx_der_encoder_new(struct nvx_allocator *allocator, size_t capacity);
/* Wipes and frees the storage and any container still open. */
NVX_COMMON_API void nvx_der_encoder_destroy(struct nvx_der_encoder *encoder);

/* A big-endian magnitude; a leading zero is added when its first byte has the high bit set. */
NVX_COMMON_API int nvx_der_encoder_write_unsigned_integer(struct nvx_der_encoder *encoder, struct nvx_byte_cursor integer);
NVX_COMMON_API int nvx_der_encoder_write_boolean(struct nvx_der_encoder *encoder, bool boolean);
NVX_COMMON_API int nvx_der_encoder_write_null(struct nvx_der_encoder *encoder);
NVX_COMMON_API int nvx_der_encoder_write_bit_string(struct nvx_der_encoder *encoder, struct nvx_byte_cursor bit_string);
NVX_COMMON_API int nvx_der_encoder_write_octet_string(struct nvx_der_encoder *encoder, struct nvx_byte_cursor octet_string);
/* The OID's encoded content octets. */
NVX_COMMON_API int nvx_der_encoder_write_object_identifier(struct nvx_der_encoder *encoder, struct nvx_byte_cursor oid);

NVX_COMMON_API int nvx_der_encoder_begin_sequence(struct nvx_der_encoder *encoder);
NVX_COMMON_API int nvx_der_encoder_end_sequence(struct nvx_der_encoder *encoder);
NVX_COMMON_API int nvx_der_encoder_begin_set(struct nvx_der_encoder *encoder);
NVX_COMMON_API int nvx_der_encoder_end_set(struct nvx_der_encoder *encoder);
/* A context-specific tag [tag_number] (0 to 30). */
NVX_COMMON_API int nvx_der_encoder_begin_context_aware_tag(
    struct nvx_der_encoder *encoder,
    bool is_constructed,
    uint8_t tag_number);
NVX_COMMON_API int nvx_der_encoder_end_context_aware_tag(struct nvx_der_encoder *encoder);

/* Fails with NVX_ERROR_INVALID_STATE while a container is open or when nothing was written. */
NVX_COMMON_API int nvx_der_encoder_get_contents(struct nvx_der_encoder *encoder, struct nvx_byte_cursor *contents);

/*
 * The decoder parses the whole input at creation into a flat list of elements in document order
 * (a container before its children), at most 16 levels deep. Values point into the input, which
 * must outlive the decoder. Null, with the error raised, when the input is not well formed.
 */
NVX_COMMON_API struct nvx_der_decoder *nvx_der_decoder_new(struct nvx_allocator *allocator, struct nvx_byte_cursor input);
NVX_COMMON_API void nvx_der_decoder_destroy(struct nvx_der_decoder *decoder);

/* Moves to the next element; false past the last. */
NVX_COMMON_API bool nvx_der_decoder_next(struct nvx_der_decoder *decoder);
/* Back to before the first element. */
NVX_COMMON_API void nvx_der_decoder_reset(struct nvx_der_decoder *decoder);

/* Accessors of the current element: calling them without one stops the process. */
NVX_COMMON_API enum nvx_der_type nvx_der_decoder_tlv_type(struct nvx_der_decoder *decoder);
NVX_COMMON_API size_t nvx_der_decoder_tlv_length(struct nvx_der_decoder *decoder);
/* The number of direct children; the element must be constructed. */
NVX_COMMON_API size_t nvx_der_decoder_tlv_count(struct nvx_der_decoder *decoder);
/* BIT STRING (without its unused-bits octet) or OCTET STRING. */
NVX_COMMON_API int nvx_der_decoder_tlv_string(struct nvx_der_decoder *decoder, struct nvx_byte_cursor *string);
/* The INTEGER's magnitude, without a leading zero octet. */
NVX_COMMON_API int nvx_der_decoder_tlv_unsigned_integer(struct nvx_der_decoder *decoder, struct nvx_byte_cursor *integer);
NVX_COMMON_API int nvx_der_decoder_tlv_boolean(struct nvx_der_decoder *decoder, bool *boolean);
/* The raw value of any element but NULL. */
NVX_COMMON_API int nvx_der_decoder_tlv_blob(struct nvx_der_decoder *decoder, struct nvx_byte_cursor *blob);
/* A decoder over the value of the current BIT STRING or OCTET STRING; null for other elements. */
NVX_COMMON_API struct nvx_der_decoder *nvx_der_decoder_nested_tlv_decoder(struct nvx_der_decoder *decoder);

NVX_EXTERN_C_END

#endif
