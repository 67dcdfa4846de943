// HTTP/1.1 response decoding against a plain memchr splitter of the same bytes (the baseline measured in the
// same run): the splitter finds each CRLF and colon, reads lengths and chunk sizes and hands bodies on as
// cursors, and checks nothing else. Targets: the decoder at 0.4x the splitter for 20 headers and 1 KiB bodies,
// 0.9x for 64 KiB bodies or chunks. Each line scanner of the decoder is measured, forced in turn (second argument:
// byte-wise, 16 bytes, 32 bytes).

#include <nvx/common/allocator.h>
#include <nvx/http/http.h>
#include <nvx/http/private/h1_decoder.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum Workload { kSmallBodies = 0, kLargeBodies = 1, kLargeChunks = 2 };

/* About 4 MiB of pipelined responses of one shape. */
std::string Responses(Workload workload) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 20; ++i) {
        head += "X-Header-" + std::to_string(i) + ": value-" + std::to_string(i * 7919) + "\r\n";
    }
    std::string one;
    if (workload == kSmallBodies) {
        one = head + "Content-Length: 1024\r\n\r\n" + std::string(1024, 'b');
    } else if (workload == kLargeBodies) {
        one = head + "Content-Length: 65536\r\n\r\n" + std::string(65536, 'b');
    } else {
        one = head + "Transfer-Encoding: chunked\r\n\r\n";
        for (int c = 0; c < 4; ++c) one += "10000\r\n" + std::string(65536, 'c') + "\r\n";
        one += "0\r\n\r\n";
    }
    std::string all;
    while (all.size() < (4u << 20)) all += one;
    return all;
}

/* The baseline: splits the stream into lines, headers and bodies, nothing more. */
size_t Split(const uint8_t *p, const uint8_t *end) {
    size_t sink = 0;
    while (p < end) {
        uint64_t length = 0;
        bool chunked = false;
        /* Status line and headers. */
        for (;;) {
            const uint8_t *lf = static_cast<const uint8_t *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            size_t line_len = static_cast<size_t>(lf - p) - 1;
            if (line_len == 0) {
                p = lf + 1;
                break;
            }
            const uint8_t *colon = static_cast<const uint8_t *>(memchr(p, ':', line_len));
            if (colon) {
                size_t name_len = static_cast<size_t>(colon - p);
                if (name_len == 14 && memcmp(p, "Content-Length", 14) == 0) {
                    for (const uint8_t *d = colon + 2; d < lf - 1; ++d) length = length * 10 + (*d - '0');
                } else if (name_len == 17 && memcmp(p, "Transfer-Encoding", 17) == 0) {
                    chunked = true;
                }
                sink += name_len;
            }
            p = lf + 1;
        }
        if (!chunked) {
            sink += p[0];
            p += length;
            continue;
        }
        for (;;) {
            const uint8_t *lf = static_cast<const uint8_t *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            uint64_t size = 0;
            for (const uint8_t *d = p; d < lf - 1; ++d) size = size * 16 + (*d <= '9' ? *d - '0' : (*d | 0x20) - 'a' + 10);
            p = lf + 1;
            if (size == 0) {
                p += 2; /* the empty trailer line */
                break;
            }
            sink += p[0];
            p += size + 2;
        }
    }
    return sink;
}

void BM_SplitterBaseline(benchmark::State &state) {
    std::string input = Responses(static_cast<Workload>(state.range(0)));
    const auto *begin = reinterpret_cast<const uint8_t *>(input.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Split(begin, begin + input.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

struct Sink {
    size_t bytes = 0;
};
int OnHeader(const nvx_h1_decoded_header *header, void *user) {
    static_cast<Sink *>(user)->bytes += header->name_data.len;
    return 0;
}
int OnBody(const nvx_byte_cursor *data, bool, void *user) {
    static_cast<Sink *>(user)->bytes += data->len;
    return 0;
}
int OnRequest(nvx_http_method, const nvx_byte_cursor *, const nvx_byte_cursor *, void *) {
    return 0;
}
int OnResponse(int, void *) {
    return 0;
}
int OnDone(void *) {
    return 0;
}

void BM_H1Decoder(benchmark::State &state) {
    static bool started = [] {
        nvx_http_library_init(nvx_default_allocator());
        return true;
    }();
    (void)started;
    if (!nvx_h1_decoder_force_line_scanner(static_cast<nvx_h1_line_scanner>(state.range(1)))) {
        state.SkipWithError("this processor lacks the scanner");
        return;
    }
    std::string input = Responses(static_cast<Workload>(state.range(0)));
    Sink sink;
    nvx_h1_decoder_params params = {};
    params.alloc = nvx_default_allocator();
    params.scratch_space_initial_size = 256;
    params.user_data = &sink;
    params.vtable = {OnHeader, OnBody, OnRequest, OnResponse, OnDone};
    nvx_h1_decoder *decoder = nvx_h1_decoder_new(&params);
    for (auto _ : state) {
        nvx_byte_cursor cursor = nvx_byte_cursor_from_array(input.data(), input.size());
        while (cursor.len > 0) {
            if (nvx_h1_decode(decoder, &cursor)) {
                state.SkipWithError("decode failed");
                break;
            }
        }
        benchmark::DoNotOptimize(sink.bytes);
    }
    nvx_h1_decoder_destroy(decoder);
    nvx_h1_decoder_reset_line_scanner();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

}  // namespace

BENCHMARK(BM_SplitterBaseline)->Arg(kSmallBodies)->Arg(kLargeBodies)->Arg(kLargeChunks);
BENCHMARK(BM_H1Decoder)
    ->ArgsProduct({{kSmallBodies, kLargeBodies, kLargeChunks},
                   {NVX_H1_LINE_SCANNER_BYTEWISE, NVX_H1_LINE_SCANNER_SSE2, NVX_H1_LINE_SCANNER_AVX2}});

BENCHMARK_MAIN();
