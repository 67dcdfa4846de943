/*
 * The Huffman decoders over the HPACK code, in pieces: what decodes must encode back to the same bytes, and the
 * table-driven string decoder must give the bit-by-bit one's bytes and verdict.
 */

#include "fuzz_support.h"

#include <nvx/compression/huffman.h>
#include <nvx/http/private/hpack_huffman.h>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = [] {
        nvx_compression_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    if (size < 1) {
        return 0;
    }
    // The first byte sets the cuts and both starting capacities: 10 gives seed 10 and capacities
    // 10 % 4 = 2 and 10 % 3 = 1. The input proper starts after it.
    http_fuzz::Splitter splitter(data[0]);
    std::vector<uint8_t> input(data + 1, data + size);

    nvx_huffman_decoder decoder;
    nvx_huffman_decoder_init(&decoder, hpack_get_coder());
    // The output starts with room for three bytes at most, so without growth longer text would
    // fail for lack of space and not for its code.
    nvx_huffman_decoder_allow_growth(&decoder, true);
    nvx_byte_buf decoded;
    nvx_byte_buf_init(&decoded, nvx_default_allocator(), data[0] % 4);
    nvx_hpack_huffman_decoder table_decoder;
    nvx_hpack_huffman_decoder_reset(&table_decoder);
    nvx_byte_buf table_decoded;
    nvx_byte_buf_init(&table_decoded, nvx_default_allocator(), data[0] % 3);
    size_t at = 0;
    bool ok = true;
    bool table_ok = true;
    // Checking ok alone is enough, because a differing table_ok traps inside the loop.
    while (at < input.size() && ok) {
        size_t piece_len = splitter.Next(input.size() - at);
        nvx_byte_cursor piece = nvx_byte_cursor_from_array(input.data() + at, piece_len);
        ok = nvx_huffman_decode(&decoder, &piece, &decoded) == 0;
        if (ok && piece.len != 0) __builtin_trap();
        // The first decoder has advanced its cursor, so the second gets a new one over the same
        // bytes.
        table_ok = nvx_hpack_huffman_decode(
                       &table_decoder, nvx_byte_cursor_from_array(input.data() + at, piece_len), &table_decoded) == 0;
        if (ok != table_ok) __builtin_trap();
        at += piece_len;
    }
    if (ok) {
        /* Same bytes, and the same verdict on what is left at the end of the string. */
        if (decoded.len != table_decoded.len || (decoded.len && memcmp(decoded.buffer, table_decoded.buffer, decoded.len))) {
            __builtin_trap();
        }
        enum nvx_hpack_huffman_padding expected = NVX_HPACK_HUFFMAN_PADDING_OK;
        // The unused bits sit at the top of working_bits. Eight or more are too long for padding;
        // fewer must all be ones. With three left, working_bits >> 61 must be 7. Zero is kept out
        // of the shift, since shifting a 64-bit value by 64 is undefined.
        if (decoder.num_bits >= 8) {
            expected = NVX_HPACK_HUFFMAN_PADDING_TOO_LONG;
        } else if (decoder.num_bits > 0 && (decoder.working_bits >> (64 - decoder.num_bits)) != ((1u << decoder.num_bits) - 1)) {
            expected = NVX_HPACK_HUFFMAN_PADDING_NOT_EOS;
        }
        if (nvx_hpack_huffman_decoder_check_padding(&table_decoder) != expected) __builtin_trap();
    }
    nvx_byte_buf_clean_up(&table_decoded);
    if (ok && decoder.num_bits < 8) {
        /* A complete string: encoding its bytes gives back the input with all-ones padding. */
        nvx_huffman_encoder encoder;
        nvx_huffman_encoder_init(&encoder, hpack_get_coder());
        nvx_byte_cursor text = nvx_byte_cursor_from_buf(&decoded);
        size_t length = nvx_huffman_get_encoded_length(&encoder, text);
        std::vector<uint8_t> encoded_bytes(length);
        // The buffer has exactly the predicted size: a prediction too small makes the encode fail,
        // and one too large shows in encoded.len.
        nvx_byte_buf encoded = nvx_byte_buf_from_empty_array(encoded_bytes.data(), length);
        if (nvx_huffman_encode(&encoder, &text, &encoded) || encoded.len != length) __builtin_trap();
        // The encoder pads with ones, so input with other padding cannot come back unchanged.
        // Three leftover bits 101 give 5, not 7, and the comparison with the input is skipped.
        bool padding_all_ones = decoder.num_bits == 0 ||
                                (decoder.working_bits >> (64 - decoder.num_bits)) == ((1u << decoder.num_bits) - 1);
        // An empty result has no bytes to compare, and its vectors may have null data.
        if (padding_all_ones && (length != input.size() || (length > 0 && memcmp(encoded_bytes.data(), input.data(), length) != 0))) {
            __builtin_trap();
        }
    }
    nvx_byte_buf_clean_up(&decoded);
    return 0;
}
