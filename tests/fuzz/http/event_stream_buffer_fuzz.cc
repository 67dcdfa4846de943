/*
 * Event-stream messages checked from one buffer, and header sections read on their own. The first byte picks
 * which, and whether the checksums are recomputed so that the header reader sees mutated sections.
 */

#include "fuzz_support.h"

#include <nvx/event-stream/event_stream.h>

#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = [] {
        nvx_event_stream_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    if (size < 1) {
        return 0;
    }
    std::vector<uint8_t> input(data + 1, data + size);
    nvx_array_list headers;
    nvx_event_stream_headers_list_init(&headers, nvx_default_allocator());

    if (data[0] & 1) {
        /* A header section alone. */
        if (nvx_event_stream_read_headers_from_buffer(&headers, input.data(), input.size()) == 0) {
            uint32_t needed = nvx_event_stream_compute_headers_required_buffer_len(&headers);
            if (needed != input.size()) __builtin_trap(); /* what was read writes back to the same length */
            std::vector<uint8_t> written(needed);
            if (nvx_event_stream_write_headers_to_buffer(&headers, written.data()) != needed) __builtin_trap();
            if (written != input) __builtin_trap();
        }
    } else {
        if ((data[0] & 2) && input.size() >= 16) {
            uint32_t prelude_crc = nvx_checksums_crc32_ex(input.data(), 8, 0);
            for (int i = 0; i < 4; ++i) input[8 + i] = static_cast<uint8_t>(prelude_crc >> (24 - 8 * i));
            uint32_t message_crc = nvx_checksums_crc32_ex(input.data() + 8, input.size() - 12, prelude_crc);
            for (int i = 0; i < 4; ++i) input[input.size() - 4 + i] = static_cast<uint8_t>(message_crc >> (24 - 8 * i));
        }
        nvx_byte_buf buffer = nvx_byte_buf_from_array(input.data(), input.size());
        nvx_event_stream_message message;
        if (nvx_event_stream_message_from_buffer(&message, nvx_default_allocator(), &buffer) == 0) {
            if (nvx_event_stream_message_payload_len(&message) > input.size()) __builtin_trap();
            nvx_event_stream_message_headers(&message, &headers);
            static FILE *sink = fopen("/dev/null", "w");
            nvx_event_stream_message_to_debug_str(sink, &message);
            nvx_event_stream_message_clean_up(&message);
        }
    }
    nvx_event_stream_headers_list_cleanup(&headers);
    return 0;
}
