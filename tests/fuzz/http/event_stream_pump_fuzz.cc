/*
 * The streaming event-stream decoder, pumped in pieces. With the first byte's low bit set the checksums are
 * recomputed first, so that mutations reach the header and payload states instead of stopping at a checksum.
 */

#include "fuzz_support.h"

#include <nvx/event-stream/event_stream.h>

#include <cstring>
#include <vector>

namespace {

// Payload bytes arrive in a buffer the decoder lends for the call, so they are read here, within
// the callback, up to the length it reports.
void OnPayload(nvx_event_stream_streaming_decoder *, nvx_byte_buf *payload, int8_t, void *) {
    http_fuzz::Touch(payload->buffer, payload->len);
}
void OnPrelude(nvx_event_stream_streaming_decoder *, nvx_event_stream_message_prelude *, void *) {}
void OnHeader(nvx_event_stream_streaming_decoder *, nvx_event_stream_message_prelude *, nvx_event_stream_header_value_pair *header, void *) {
    // Only strings and byte buffers are read through the variable-length pointer; for other value
    // types that member is not the one to use.
    if (header->header_value_type == NVX_EVENT_STREAM_HEADER_STRING || header->header_value_type == NVX_EVENT_STREAM_HEADER_BYTE_BUF) {
        http_fuzz::Touch(header->header_value.variable_len_val, header->header_value_len);
    }
}
void OnComplete(nvx_event_stream_streaming_decoder *, uint32_t, void *) {}
void OnError(nvx_event_stream_streaming_decoder *, nvx_event_stream_message_prelude *, int, const char *message, void *) {
    // An error text longer than 69 characters counts as a failure of the decoder.
    if (strlen(message) > 69) __builtin_trap();
}

// Big-endian, the byte order FixChecksums also reads the total length in: 0x01020304 is stored as
// 01 02 03 04.
void Put32(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

/* Makes the prelude and message checksums of each message right, by the lengths its prelude claims. */
void FixChecksums(std::vector<uint8_t> &bytes) {
    size_t at = 0;
    // The subtraction cannot wrap, because a message is only skipped when its total fits in what
    // remains.
    while (bytes.size() - at >= 12) {
        uint8_t *message = bytes.data() + at;
        uint32_t total = (uint32_t)message[0] << 24 | (uint32_t)message[1] << 16 | (uint32_t)message[2] << 8 | message[3];
        uint32_t prelude_crc = nvx_checksums_crc32_ex(message, 8, 0);
        Put32(message + 8, prelude_crc);
        // The prelude checksum is already right at this point, so a bad length still gets past
        // that check. Going on would wrap total - 12 for small totals, or write outside the input
        // for large ones.
        if (total < 16 || total > bytes.size() - at) {
            return;
        }
        // The checksum carries on from the prelude's, so it must come after Put32 has stored those
        // four bytes, which it covers. With a total of 16 it reads bytes 8 to 11 and is written to
        // 12 to 15.
        Put32(message + total - 4, nvx_checksums_crc32_ex(message + 8, total - 12, prelude_crc));
        at += total;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = [] {
        nvx_event_stream_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    if (size < 2) {
        return 0;
    }
    std::vector<uint8_t> input(data + 2, data + size);
    if (data[0] & 1) {
        FixChecksums(input);
    }
    nvx_event_stream_streaming_decoder_options options = {OnPayload, OnPrelude, OnHeader, OnComplete, OnError, nullptr};
    nvx_event_stream_streaming_decoder decoder;
    nvx_event_stream_streaming_decoder_init_from_options(&decoder, nvx_default_allocator(), &options);
    http_fuzz::Splitter splitter(data[1]);
    size_t at = 0;
    while (at < input.size()) {
        size_t piece_len = (data[0] & 2) ? input.size() - at : splitter.Next(input.size() - at);
        // The copy has exactly the piece's size, so a memory checker sees a read past its end,
        // which the larger input would hide.
        std::vector<uint8_t> piece(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + piece_len));
        nvx_byte_buf buf = nvx_byte_buf_from_array(piece.data(), piece.size());
        // A failed decoder gets no further pieces, but is still cleaned up below.
        if (nvx_event_stream_streaming_decoder_pump(&decoder, &buf)) {
            break;
        }
        at += piece_len;
    }
    nvx_event_stream_streaming_decoder_clean_up(&decoder);
    return 0;
}
