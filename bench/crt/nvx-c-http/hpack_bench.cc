// HPACK decoding of header blocks against libnghttp2's inflater, same blocks, same run. The blocks are decoded
// over and over by one decoder per library: every pass inserts the same entries again and evicts old ones, and the
// indexes the later blocks use stay valid, so both decoders run in a steady state as on a long connection.

#include <nvx/common/allocator.h>
#include <nvx/http/http.h>
#include <nvx/http/private/hpack.h>

#include <benchmark/benchmark.h>
#include <nghttp2/nghttp2.h>

#include <string>
#include <vector>

namespace {

// Turns each pair of digits into one byte, so "8286" gives 0x82, 0x86. The bound i + 1 < size
// leaves out an odd last digit, and an empty string gives an empty vector.
std::vector<uint8_t> Hex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

/* RFC 7541 C.4: three requests with Huffman-coded literals. */
std::vector<std::vector<uint8_t>> C4Blocks() {
    // HPACK carries its dynamic table from one block to the next, so these must be decoded in this
    // order by a single decoder; the second and third refer to entries that earlier blocks
    // inserted.
    return {Hex("828684418cf1e3c2e5f23a6ba0ab90f4ff"), Hex("828684be5886a8eb10649cbf"),
            Hex("828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf")};
}

/* A response of 20 fields, encoded by our encoder (smallest form, incremental indexing). */
std::vector<std::vector<uint8_t>> TwentyHeaderBlock() {
    nvx_http_library_init(nvx_default_allocator());
    nvx_hpack_encoder encoder;
    nvx_hpack_encoder_init(&encoder, nvx_default_allocator(), nullptr);
    nvx_http_headers *headers = nvx_http_headers_new(nvx_default_allocator());
    const char *fields[][2] = {
        {":status", "200"}, {"content-type", "application/json"}, {"content-length", "1024"},
        {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"server", "ombrel-local"}, {"cache-control", "no-cache"},
        {"x-request-id", "3f1b2c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"}, {"vary", "accept-encoding"},
        {"etag", "\"33a64df551425fcc55e4d42a148795d9f25f89d4\""}, {"last-modified", "Tue, 15 Nov 1994 12:45:26 GMT"},
        {"x-amz-like-trace", "Root=1-5759e988-bd862e3fe1be46a994272793"}, {"strict-transport-security", "max-age=31536000"},
        {"x-content-type-options", "nosniff"}, {"x-frame-options", "DENY"}, {"access-control-allow-origin", "*"},
        {"set-cookie", "session=abcdef0123456789; Path=/; HttpOnly"}, {"content-encoding", "gzip"},
        {"age", "12"}, {"via", "1.1 proxy.example"}, {"x-custom-header", "some-value-that-is-moderately-long"},
    };
    for (const auto &f : fields) {
        nvx_http_header h = {nvx_byte_cursor_from_c_str(f[0]), nvx_byte_cursor_from_c_str(f[1]), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
        nvx_http_headers_add_header(headers, &h);
    }
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 1024);
    nvx_hpack_encode_header_block(&encoder, headers, &out);
    // The bytes are copied out here because the next line frees the buffer they sit in.
    std::vector<uint8_t> block(out.buffer, out.buffer + out.len);
    nvx_byte_buf_clean_up(&out);
    nvx_http_headers_release(headers);
    nvx_hpack_encoder_clean_up(&encoder);
    // A list of one block, so both inputs fit the same benchmark functions.
    return {block};
}

// Sums the encoded sizes. The C.4 blocks are 17, 12 and 24 bytes, so one pass counts as 53 bytes,
// and the reported byte rate is of compressed input, not of decoded text.
size_t Bytes(const std::vector<std::vector<uint8_t>> &blocks) {
    size_t n = 0;
    for (const auto &b : blocks) n += b.size();
    return n;
}

void Ours(benchmark::State &state, const std::vector<std::vector<uint8_t>> &blocks) {
    nvx_http_library_init(nvx_default_allocator());
    nvx_hpack_decoder decoder;
    // Made once, outside the timed loop, so the dynamic table lives through all passes.
    nvx_hpack_decoder_init(&decoder, nvx_default_allocator(), nullptr);
    size_t fields = 0;
    for (auto _ : state) {
        for (const auto &block : blocks) {
            // Decoding moves the cursor forward, so each block needs a fresh one on every pass.
            nvx_byte_cursor in = nvx_byte_cursor_from_array(block.data(), block.size());
            // One call yields at most one result and takes its bytes off the front of the cursor;
            // the block is finished when nothing is left.
            while (in.len > 0) {
                nvx_hpack_decode_result result;
                if (nvx_hpack_decode(&decoder, &in, &result)) {
                    state.SkipWithError("decode failed");
                    return;
                }
                // Results of other types carry no field and are left out of the count.
                if (result.type == NVX_HPACK_DECODE_T_HEADER_FIELD) {
                    benchmark::DoNotOptimize(result.data.header_field.value.ptr);
                    ++fields;
                }
            }
        }
    }
    nvx_hpack_decoder_clean_up(&decoder);
    // Read after the loop, when the iteration count is final.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes(blocks)));
    // kIsRate divides the total by the elapsed time: 1000 passes over the twenty-field block count
    // 20000 fields, shown as fields per second.
    state.counters["fields"] = benchmark::Counter(static_cast<double>(fields), benchmark::Counter::kIsRate);
}

void Nghttp2(benchmark::State &state, const std::vector<std::vector<uint8_t>> &blocks) {
    nghttp2_hd_inflater *inflater = nullptr;
    nghttp2_hd_inflate_new(&inflater);
    size_t fields = 0;
    for (auto _ : state) {
        for (const auto &block : blocks) {
            const uint8_t *in = block.data();
            size_t len = block.size();
            while (true) {
                nghttp2_nv nv;
                int flags = 0;
                // The last argument, 1, says that the input holds the block to its end. The call
                // returns the bytes it consumed, or a negative error code, and emits at most one
                // field, hence the loop.
                ssize_t used = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, len, 1);
                if (used < 0) {
                    state.SkipWithError("inflate failed");
                    return;
                }
                in += used;
                len -= static_cast<size_t>(used);
                if (flags & NGHTTP2_HD_INFLATE_EMIT) {
                    benchmark::DoNotOptimize(nv.value);
                    ++fields;
                }
                if (flags & NGHTTP2_HD_INFLATE_FINAL) {
                    // Required between blocks: it readies the inflater for the next block while
                    // keeping its dynamic table.
                    nghttp2_hd_inflate_end_headers(inflater);
                    break;
                }
                // Ends the loop when the input is used up and the call produced nothing, so that
                // it cannot spin on an empty rest.
                if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && len == 0) break;
            }
        }
    }
    nghttp2_hd_inflate_del(inflater);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Bytes(blocks)));
    state.counters["fields"] = benchmark::Counter(static_cast<double>(fields), benchmark::Counter::kIsRate);
}

// The captured argument is evaluated inside the registered function, before its timed loop, so
// building or encoding the blocks is not measured.
BENCHMARK_CAPTURE(Ours, rfc7541_c4, C4Blocks());
BENCHMARK_CAPTURE(Nghttp2, rfc7541_c4, C4Blocks());
BENCHMARK_CAPTURE(Ours, twenty_headers, TwentyHeaderBlock());
BENCHMARK_CAPTURE(Nghttp2, twenty_headers, TwentyHeaderBlock());

}  // namespace

BENCHMARK_MAIN();
