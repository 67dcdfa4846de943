// The streaming event-stream decoder over messages with 64 KiB payloads, against CRC-32 of the same bytes (the
// baseline measured in the same run: the decoder must checksum every byte). Target: the pump at 0.8x.

#include <nvx/checksums/crc.h>
#include <nvx/common/allocator.h>
#include <nvx/event-stream/event_stream.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Builds about 4 MiB of back-to-back event-stream messages and times two passes over them: a plain
// CRC-32, and the streaming decoder fed in pieces of a chosen size. This helper encodes one
// message with two string headers and a 64 KiB payload, then repeats its bytes. Both benchmarks
// count the same encoded bytes, framing included, so their rates can be divided directly.
std::vector<uint8_t> Messages() {
    nvx_array_list headers;
    nvx_event_stream_headers_list_init(&headers, nvx_default_allocator());
    nvx_event_stream_add_string_header_by_cursor(
        &headers, nvx_byte_cursor_from_c_str(":message-type"), nvx_byte_cursor_from_c_str("event"));
    nvx_event_stream_add_string_header_by_cursor(
        &headers, nvx_byte_cursor_from_c_str(":event-type"), nvx_byte_cursor_from_c_str("Records"));
    std::vector<uint8_t> payload(65536);
    // The cast keeps the low byte, so i = 9 gives 279 - 256 = 23; the pattern repeats every 256
    // bytes.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
    nvx_byte_buf payload_buf = nvx_byte_buf_from_array(payload.data(), payload.size());
    nvx_event_stream_message message;
    nvx_event_stream_message_init(&message, nvx_default_allocator(), &headers, &payload_buf);
    std::vector<uint8_t> all;
    while (all.size() < (4u << 20)) {
        // Copies the encoded bytes, so the message can be cleaned up before the result is
        // returned.
        all.insert(all.end(), message.message_buffer.buffer, message.message_buffer.buffer + message.message_buffer.len);
    }
    nvx_event_stream_message_clean_up(&message);
    nvx_event_stream_headers_list_cleanup(&headers);
    return all;
}

void BM_Crc32Baseline(benchmark::State &state) {
    std::vector<uint8_t> input = Messages();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nvx_checksums_crc32_ex(input.data(), input.size(), 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Adds up payload lengths through the user pointer. The total runs on across passes and serves
// only as a visible result.
void OnPayload(nvx_event_stream_streaming_decoder *, nvx_byte_buf *payload, int8_t, void *user) {
    *static_cast<size_t *>(user) += payload->len;
}

void BM_EventStreamPump(benchmark::State &state) {
    // A static initialiser runs once per process, although the benchmark library may call this
    // function several times.
    static bool started = [] {
        nvx_event_stream_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    std::vector<uint8_t> input = Messages();
    size_t piece = static_cast<size_t>(state.range(0));
    size_t payload_bytes = 0;
    for (auto _ : state) {
        // A new decoder for each pass starts at a message boundary. Within a pass it must carry
        // state between calls, since 16 KiB pieces don't line up with message ends.
        nvx_event_stream_streaming_decoder decoder;
        nvx_event_stream_streaming_decoder_init(
            &decoder, nvx_default_allocator(), OnPayload, nullptr, nullptr, nullptr, &payload_bytes);
        for (size_t at = 0; at < input.size(); at += piece) {
            // Shortens the last piece to what remains, so the buffer never reaches past the input.
            // Framing takes the input beyond 4 MiB, so even the largest piece size needs a short
            // second call.
            size_t len = input.size() - at < piece ? input.size() - at : piece;
            nvx_byte_buf buf = nvx_byte_buf_from_array(input.data() + at, len);
            if (nvx_event_stream_streaming_decoder_pump(&decoder, &buf)) {
                state.SkipWithError("pump failed");
                // Leaves only the inner loop, so the decoder is still cleaned up below.
                break;
            }
        }
        nvx_event_stream_streaming_decoder_clean_up(&decoder);
        benchmark::DoNotOptimize(payload_bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

}  // namespace

BENCHMARK(BM_Crc32Baseline);
/* Pieces as a socket delivers them: 16 KiB, and whole messages at once. */
BENCHMARK(BM_EventStreamPump)->Arg(16384)->Arg(4 << 20);

BENCHMARK_MAIN();
