/* The HPACK decoder over header blocks in pieces; what decodes re-encodes and decodes back to the same fields. */

#include "fuzz_support.h"

#include <nvx/http/http.h>
#include <nvx/http/private/hpack.h>

#include <string>
#include <utility>
#include <vector>

using Fields = std::vector<std::pair<std::string, std::string>>;

// Appends the fields to out in the order they decode. False means a decoding error, and out then
// keeps the fields found before it.
static bool DecodeAll(nvx_hpack_decoder *decoder, const uint8_t *data, size_t size, uint32_t seed, Fields *out) {
    http_fuzz::Splitter splitter(seed);
    size_t at = 0;
    while (at < size) {
        // Seed 0 stands for no cutting: the whole rest goes in as one piece.
        size_t piece_len = seed ? splitter.Next(size - at) : size - at;
        nvx_byte_cursor piece = nvx_byte_cursor_from_array(data + at, piece_len);
        // One call gives at most one result and moves the cursor past what it read, so a piece
        // with several fields takes several calls. A field cut at the piece's end is carried on by
        // the same decoder with the next piece.
        while (piece.len > 0) {
            nvx_hpack_decode_result result;
            if (nvx_hpack_decode(decoder, &piece, &result)) return false;
            // Results of other types carry no field to record.
            if (result.type == NVX_HPACK_DECODE_T_HEADER_FIELD) {
                const nvx_http_header &h = result.data.header_field;
                http_fuzz::Touch(h.name.ptr, h.name.len);
                http_fuzz::Touch(h.value.ptr, h.value.len);
                // The strings are copies, because the caller cleans up the decoder before it uses
                // the fields.
                out->emplace_back(std::string(reinterpret_cast<const char *>(h.name.ptr), h.name.len),
                                  std::string(reinterpret_cast<const char *>(h.value.ptr), h.value.len));
            }
        }
        at += piece_len;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = [] {
        nvx_http_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    if (size < 1) return 0;
    nvx_hpack_decoder decoder;
    nvx_hpack_decoder_init(&decoder, nvx_default_allocator(), nullptr);
    Fields fields;
    // The control byte seeds the cuts here and picks the Huffman mode below: 7 cuts with seed 7
    // and encodes with mode 7 % 3 = 1.
    bool ok = DecodeAll(&decoder, data + 1, size - 1, data[0], &fields);
    nvx_hpack_decoder_clean_up(&decoder);
    // A refused block, or one without fields, has nothing to encode again. The decoder is already
    // cleaned up, so returning here leaks nothing.
    if (!ok || fields.empty()) return 0;

    /* Re-encode (the table cycles through the encoder's modes) and decode with a fresh decoder. */
    nvx_hpack_encoder encoder;
    nvx_hpack_encoder_init(&encoder, nvx_default_allocator(), nullptr);
    nvx_hpack_encoder_set_huffman_mode(&encoder, static_cast<nvx_hpack_huffman_mode>(data[0] % 3));
    nvx_http_headers *headers = nvx_http_headers_new(nvx_default_allocator());
    for (const auto &f : fields) {
        // The compression choice follows the name's length, so one block can mix all three values:
        // a four-byte name gets 4 % 3 = 1.
        nvx_http_header h = {nvx_byte_cursor_from_array(f.first.data(), f.first.size()),
                             nvx_byte_cursor_from_array(f.second.data(), f.second.size()),
                             static_cast<nvx_http_header_compression>(f.first.size() % 3)};
        nvx_http_headers_add_header(headers, &h);
    }
    // The expected list is read back from the collection, not taken from the decoded fields,
    // because the collection is what the encoder is given and its order is the one to match.
    Fields in_order;
    for (size_t i = 0; i < nvx_http_headers_count(headers); ++i) {
        nvx_http_header h;
        nvx_http_headers_get_index(headers, i, &h);
        in_order.emplace_back(std::string(reinterpret_cast<const char *>(h.name.ptr), h.name.len),
                              std::string(reinterpret_cast<const char *>(h.value.ptr), h.value.len));
    }
    nvx_byte_buf block;
    // 64 is only the starting capacity. A longer block has to grow the buffer, since a failed
    // encode traps.
    nvx_byte_buf_init(&block, nvx_default_allocator(), 64);
    if (nvx_hpack_encode_header_block(&encoder, headers, &block)) __builtin_trap();
    nvx_hpack_decoder second;
    // HPACK indexes refer to a table built up by earlier fields, so a new encoder needs a decoder
    // whose table is just as new.
    nvx_hpack_decoder_init(&second, nvx_default_allocator(), nullptr);
    // The highest limit keeps a long field list from being refused for its size, which would trap
    // below.
    nvx_hpack_decoder_set_max_header_list_size(&second, UINT32_MAX);
    Fields again;
    if (!DecodeAll(&second, block.buffer, block.len, 0, &again) || again != in_order) __builtin_trap();
    nvx_hpack_decoder_clean_up(&second);
    nvx_byte_buf_clean_up(&block);
    nvx_http_headers_release(headers);
    nvx_hpack_encoder_clean_up(&encoder);
    return 0;
}
