#ifndef NVX_HTTP_PRIVATE_HPACK_HUFFMAN_H
#define NVX_HTTP_PRIVATE_HPACK_HUFFMAN_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

/*
 * Decoder of HPACK's Huffman-coded strings, four bits at a time through a state table: a state is a position
 * inside the code tree, so a string may arrive in any number of pieces.
 */
struct nvx_hpack_huffman_decoder {
    /* The node of the code tree reached by the bits read since the last complete code (0: the root). */
    uint8_t state;
    /* The end-of-string code was read and at most one bit has followed it so far. */
    bool eos_read;
    uint8_t bits_after_eos;
};

enum nvx_hpack_huffman_padding {
    NVX_HPACK_HUFFMAN_PADDING_OK,
    /* Eight or more bits are left over (the end-of-string code among them). */
    NVX_HPACK_HUFFMAN_PADDING_TOO_LONG,
    /* The bits left over are not the leading ones of the end-of-string code. */
    NVX_HPACK_HUFFMAN_PADDING_NOT_EOS,
};

NVX_COMMON_API void nvx_hpack_huffman_decoder_reset(struct nvx_hpack_huffman_decoder *decoder);

/*
 * Appends the bytes that the input's complete codes stand for, growing the output as needed, and keeps the bits
 * of an unfinished code for the next call. The end-of-string code followed by two or more bits fails with
 * NVX_ERROR_COMPRESSION_UNKNOWN_SYMBOL.
 */
NVX_COMMON_API int nvx_hpack_huffman_decode(
    struct nvx_hpack_huffman_decoder *decoder,
    struct nvx_byte_cursor to_decode,
    struct nvx_byte_buf *output);

/* Judges the bits left over once the whole string has been read. */
NVX_COMMON_API enum nvx_hpack_huffman_padding nvx_hpack_huffman_decoder_check_padding(
    const struct nvx_hpack_huffman_decoder *decoder);

NVX_EXTERN_C_END

#endif
