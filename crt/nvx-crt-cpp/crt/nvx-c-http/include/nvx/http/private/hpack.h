#ifndef NVX_HTTP_PRIVATE_HPACK_H
#define NVX_HTTP_PRIVATE_HPACK_H

#include <nvx/common/hash_table.h>
#include <nvx/common/logging.h>
#include <nvx/compression/huffman.h>
#include <nvx/http/private/hpack_huffman.h>
#include <nvx/http/request_response.h>

NVX_EXTERN_C_BEGIN

/* The 61 entries of the HPACK static table, at indexes 1 to 61. */
#define NVX_HPACK_STATIC_TABLE_SIZE 61

/* Builds the process-wide reverse lookups of the static table; failure ends the process. */
NVX_COMMON_API int nvx_hpack_static_table_init(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_hpack_static_table_clean_up(void);

/* The static entry at an index from 1 to 61, or null with NVX_ERROR_INVALID_INDEX. */
NVX_COMMON_API const struct nvx_http_header *nvx_hpack_static_table_get(size_t index);

/*
 * The lowest static index for the header: by name and value when search_value is set (found_value then tells
 * whether the matched value is non-empty), else, or when that misses, by name alone. 0 when none matches.
 */
NVX_COMMON_API size_t nvx_hpack_static_table_find(
    const struct nvx_http_header *header,
    bool search_value,
    bool *found_value);

/* Compression context of one direction: the dynamic table as a ring with lookups both ways. */
struct nvx_hpack_context {
    struct nvx_allocator *allocator;
    nvx_log_subject_t log_subject;
    const void *log_id;
    struct nvx_http_header *buffer;
    size_t buffer_capacity;
    size_t num_elements;
    size_t index_0;
    size_t size;
    size_t max_size;
    struct nvx_hash_table reverse_lookup;
    struct nvx_hash_table reverse_lookup_name_only;
    /* Set for a table only read by index: the lookups above stay empty and searches see the static table alone. */
    bool without_reverse_lookup;
};

enum nvx_hpack_decode_type {
    NVX_HPACK_DECODE_T_ONGOING,
    NVX_HPACK_DECODE_T_HEADER_FIELD,
    NVX_HPACK_DECODE_T_DYNAMIC_TABLE_RESIZE,
};

struct nvx_hpack_decode_result {
    enum nvx_hpack_decode_type type;
    union {
        struct nvx_http_header header_field;
        size_t dynamic_table_resize;
    } data;
};

enum nvx_hpack_huffman_mode {
    NVX_HPACK_HUFFMAN_SMALLEST,
    NVX_HPACK_HUFFMAN_NEVER,
    NVX_HPACK_HUFFMAN_ALWAYS,
};

struct nvx_hpack_decoder {
    const void *log_id;
    struct nvx_hpack_huffman_decoder huffman_decoder;
    struct nvx_hpack_context context;
    size_t dynamic_table_protocol_max_size_setting;
    uint32_t max_header_list_size;
    struct {
        int state;
        uint8_t bit_count;
    } progress_integer;
    struct {
        int state;
        bool use_huffman;
        uint64_t length;
    } progress_string;
    struct {
        int state;
        uint64_t integer;
        int literal_type;
        size_t name_length;
    } progress_entry;
    struct nvx_byte_buf working_buffer;
};

struct nvx_hpack_encoder {
    const void *log_id;
    struct nvx_huffman_encoder huffman_encoder;
    enum nvx_hpack_huffman_mode huffman_mode;
    struct nvx_hpack_context context;
    struct {
        size_t latest_value;
        size_t smallest_value;
        bool pending;
    } dynamic_table_size_update;
};

NVX_COMMON_API void nvx_hpack_context_init(
    struct nvx_hpack_context *context,
    struct nvx_allocator *allocator,
    nvx_log_subject_t log_subject,
    const void *log_id);
NVX_COMMON_API void nvx_hpack_context_clean_up(struct nvx_hpack_context *context);
/* Stops keeping the by-header lookups of a table that is only read by index (a decoder's). */
NVX_COMMON_API void nvx_hpack_context_drop_reverse_lookup(struct nvx_hpack_context *context);
NVX_COMMON_API size_t nvx_hpack_get_header_size(const struct nvx_http_header *header);
NVX_COMMON_API size_t nvx_hpack_get_dynamic_table_num_elements(const struct nvx_hpack_context *context);
NVX_COMMON_API size_t nvx_hpack_get_dynamic_table_max_size(const struct nvx_hpack_context *context);
NVX_COMMON_API const struct nvx_http_header *nvx_hpack_get_header(const struct nvx_hpack_context *context, size_t index);
NVX_COMMON_API size_t nvx_hpack_find_index(
    const struct nvx_hpack_context *context,
    const struct nvx_http_header *header,
    bool search_value,
    bool *found_value);
NVX_COMMON_API int nvx_hpack_insert_header(struct nvx_hpack_context *context, const struct nvx_http_header *header);
NVX_COMMON_API int nvx_hpack_resize_dynamic_table(struct nvx_hpack_context *context, size_t new_max_size);

NVX_COMMON_API void nvx_hpack_decoder_init(struct nvx_hpack_decoder *decoder, struct nvx_allocator *allocator, const void *log_id);
NVX_COMMON_API void nvx_hpack_decoder_clean_up(struct nvx_hpack_decoder *decoder);
NVX_COMMON_API void nvx_hpack_decoder_set_max_header_list_size(struct nvx_hpack_decoder *decoder, uint32_t size);
NVX_COMMON_API void nvx_hpack_decoder_update_max_table_size(struct nvx_hpack_decoder *decoder, uint32_t setting_max_size);
/* Decodes at most one entry; an entry cut short keeps its progress and the result is "ongoing". */
NVX_COMMON_API int nvx_hpack_decode(
    struct nvx_hpack_decoder *decoder,
    struct nvx_byte_cursor *to_decode,
    struct nvx_hpack_decode_result *result);
NVX_COMMON_API int nvx_hpack_decode_integer(
    struct nvx_hpack_decoder *decoder,
    struct nvx_byte_cursor *to_decode,
    uint8_t prefix_size,
    uint64_t *integer,
    bool *complete);
NVX_COMMON_API int nvx_hpack_decode_string(
    struct nvx_hpack_decoder *decoder,
    struct nvx_byte_cursor *to_decode,
    struct nvx_byte_buf *output,
    bool *complete);

NVX_COMMON_API void nvx_hpack_encoder_init(struct nvx_hpack_encoder *encoder, struct nvx_allocator *allocator, const void *log_id);
NVX_COMMON_API void nvx_hpack_encoder_clean_up(struct nvx_hpack_encoder *encoder);
NVX_COMMON_API void nvx_hpack_encoder_set_huffman_mode(struct nvx_hpack_encoder *encoder, enum nvx_hpack_huffman_mode mode);
NVX_COMMON_API void nvx_hpack_encoder_update_max_table_size(struct nvx_hpack_encoder *encoder, uint32_t new_max_size);
NVX_COMMON_API int nvx_hpack_encode_integer(uint64_t integer, uint8_t starting_bits, uint8_t prefix_size, struct nvx_byte_buf *output);
NVX_COMMON_API int nvx_hpack_encode_string(
    struct nvx_hpack_encoder *encoder,
    struct nvx_byte_cursor to_encode,
    struct nvx_byte_buf *output);
NVX_COMMON_API int nvx_hpack_encode_header_block(
    struct nvx_hpack_encoder *encoder,
    const struct nvx_http_headers *headers,
    struct nvx_byte_buf *output);

NVX_EXTERN_C_END

#endif
