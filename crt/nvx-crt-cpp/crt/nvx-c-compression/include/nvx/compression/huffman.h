#ifndef NVX_COMPRESSION_HUFFMAN_H
#define NVX_COMPRESSION_HUFFMAN_H

#include <nvx/common/byte_buf.h>
#include <nvx/compression/compression.h>

NVX_EXTERN_C_BEGIN

/* One symbol's code: its bits right-aligned in pattern; 0 bits means the symbol has no code. */
struct nvx_huffman_code {
    uint32_t pattern;
    uint8_t num_bits;
};

typedef struct nvx_huffman_code(nvx_huffman_symbol_encoder_fn)(uint8_t symbol, void *user_data);
/* Decodes the code that the top bits of `bits` begin with: its length in bits, or 0 when none does. */
typedef uint8_t(nvx_huffman_symbol_decoder_fn)(uint32_t bits, uint8_t *symbol, void *user_data);

struct nvx_huffman_symbol_coder {
    nvx_huffman_symbol_encoder_fn *encode;
    nvx_huffman_symbol_decoder_fn *decode;
    void *user_data;
};

struct nvx_huffman_encoder {
    struct nvx_huffman_symbol_coder *coder;
    /* Fills the last byte of a string; its top bits are used. */
    uint8_t eos_padding;
    /* Bits not yet written when the output ran out, written first by the next call. */
    struct nvx_huffman_code overflow_bits;
};

struct nvx_huffman_decoder {
    struct nvx_huffman_symbol_coder *coder;
    bool allow_growth;
    /* Unread bits, aligned to the most significant end. */
    uint64_t working_bits;
    uint8_t num_bits;
};

NVX_COMMON_API void nvx_huffman_encoder_init(struct nvx_huffman_encoder *encoder, struct nvx_huffman_symbol_coder *coder);
NVX_COMMON_API void nvx_huffman_encoder_reset(struct nvx_huffman_encoder *encoder);
NVX_COMMON_API void nvx_huffman_decoder_init(struct nvx_huffman_decoder *decoder, struct nvx_huffman_symbol_coder *coder);
NVX_COMMON_API void nvx_huffman_decoder_reset(struct nvx_huffman_decoder *decoder);
NVX_COMMON_API void nvx_huffman_decoder_allow_growth(struct nvx_huffman_decoder *decoder, bool allow_growth);

/* Bytes that the text encodes to (0 for an empty text). */
NVX_COMMON_API size_t nvx_huffman_get_encoded_length(struct nvx_huffman_encoder *encoder, struct nvx_byte_cursor to_encode);

/*
 * Encodes the text into the output's free space. When it runs out, fails with NVX_ERROR_SHORT_BUFFER; the input
 * cursor stays after the last byte taken and a later call with more room continues the same bits.
 */
NVX_COMMON_API int nvx_huffman_encode(
    struct nvx_huffman_encoder *encoder,
    struct nvx_byte_cursor *to_encode,
    struct nvx_byte_buf *output);

/*
 * Decodes what it can. Bits that begin no complete code are kept for the next call (the caller checks the
 * padding left at the end of a string).
 */
NVX_COMMON_API int nvx_huffman_decode(
    struct nvx_huffman_decoder *decoder,
    struct nvx_byte_cursor *to_decode,
    struct nvx_byte_buf *output);

/* The process-wide coder of the HPACK string code. */
NVX_COMMON_API struct nvx_huffman_symbol_coder *hpack_get_coder(void);

NVX_EXTERN_C_END

#endif
