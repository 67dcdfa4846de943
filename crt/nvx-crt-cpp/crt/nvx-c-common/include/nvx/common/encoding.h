#ifndef NVX_COMMON_ENCODING_H
#define NVX_COMMON_ENCODING_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

/* Hex: lower-case when encoding, either case when decoding. */
NVX_COMMON_API int nvx_hex_compute_encoded_len(size_t to_encode_len, size_t *encoded_length);
NVX_COMMON_API int nvx_hex_encode(const struct nvx_byte_cursor *to_encode, struct nvx_byte_buf *output);
NVX_COMMON_API int nvx_hex_encode_append_dynamic(const struct nvx_byte_cursor *to_encode, struct nvx_byte_buf *output);
NVX_COMMON_API int nvx_hex_compute_decoded_len(size_t to_decode_len, size_t *decoded_len);
/* An odd-length text decodes with an implied leading zero ("abc" gives 0A BC). */
NVX_COMMON_API int nvx_hex_decode(const struct nvx_byte_cursor *to_decode, struct nvx_byte_buf *output);

/* Base64: standard alphabet with padding, URL-safe alphabet without; decoding accepts both. */
NVX_COMMON_API int nvx_base64_compute_encoded_len(size_t to_encode_len, size_t *encoded_len);
NVX_COMMON_API int nvx_base64_url_compute_encoded_len(size_t to_encode_len, size_t *encoded_len);
NVX_COMMON_API int nvx_base64_compute_decoded_len(const struct nvx_byte_cursor *to_decode, size_t *decoded_len);
NVX_COMMON_API int nvx_base64_encode(const struct nvx_byte_cursor *to_encode, struct nvx_byte_buf *output);
NVX_COMMON_API int nvx_base64_url_encode(const struct nvx_byte_cursor *to_encode, struct nvx_byte_buf *output);
NVX_COMMON_API int nvx_base64_decode(const struct nvx_byte_cursor *to_decode, struct nvx_byte_buf *output);

/* Reads the processor features once so the vector-path decision is ready. */
NVX_COMMON_API void nvx_encoding_module_init(void);

/* Strict UTF-8 validation and decoding. */
struct nvx_utf8_decoder_options {
    /* Called with each code point; a non-zero return (after raising an error) stops decoding. */
    int (*on_codepoint)(uint32_t codepoint, void *user_data);
    void *user_data;
};

struct nvx_utf8_decoder;

NVX_COMMON_API struct nvx_utf8_decoder *nvx_utf8_decoder_new(
    struct nvx_allocator *allocator,
    const struct nvx_utf8_decoder_options *options);
NVX_COMMON_API void nvx_utf8_decoder_destroy(struct nvx_utf8_decoder *decoder);
NVX_COMMON_API void nvx_utf8_decoder_reset(struct nvx_utf8_decoder *decoder);
NVX_COMMON_API int nvx_utf8_decoder_update(struct nvx_utf8_decoder *decoder, struct nvx_byte_cursor bytes);
NVX_COMMON_API int nvx_utf8_decoder_finalize(struct nvx_utf8_decoder *decoder);
NVX_COMMON_API int nvx_decode_utf8(struct nvx_byte_cursor bytes, const struct nvx_utf8_decoder_options *options);

/* Big- and little-endian helpers over raw memory. */
static inline void nvx_write_u16(uint16_t value, uint8_t *buffer) {
    buffer[0] = (uint8_t)(value >> 8);
    buffer[1] = (uint8_t)value;
}
static inline uint16_t nvx_read_u16(const uint8_t *buffer) {
    return (uint16_t)((buffer[0] << 8) | buffer[1]);
}
static inline void nvx_write_u24(uint32_t value, uint8_t *buffer) {
    buffer[0] = (uint8_t)(value >> 16);
    buffer[1] = (uint8_t)(value >> 8);
    buffer[2] = (uint8_t)value;
}
static inline uint32_t nvx_read_u24(const uint8_t *buffer) {
    return ((uint32_t)buffer[0] << 16) | ((uint32_t)buffer[1] << 8) | buffer[2];
}
static inline void nvx_write_u32(uint32_t value, uint8_t *buffer) {
    buffer[0] = (uint8_t)(value >> 24);
    buffer[1] = (uint8_t)(value >> 16);
    buffer[2] = (uint8_t)(value >> 8);
    buffer[3] = (uint8_t)value;
}
static inline uint32_t nvx_read_u32(const uint8_t *buffer) {
    return ((uint32_t)buffer[0] << 24) | ((uint32_t)buffer[1] << 16) | ((uint32_t)buffer[2] << 8) | buffer[3];
}
static inline void nvx_write_u64(uint64_t value, uint8_t *buffer) {
    nvx_write_u32((uint32_t)(value >> 32), buffer);
    nvx_write_u32((uint32_t)value, buffer + 4);
}
static inline uint64_t nvx_read_u64(const uint8_t *buffer) {
    return ((uint64_t)nvx_read_u32(buffer) << 32) | nvx_read_u32(buffer + 4);
}

NVX_EXTERN_C_END

#endif
