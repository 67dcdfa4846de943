// Base64 kernels against a plain copy of the same bytes (the baseline measured in the same run).

#include <nvx/common/allocator.h>
#include <nvx/common/common.h>
#include <nvx/common/cpuid.h>
#include <nvx/common/encoding.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
// Times scalar and vector Base64 kernels, calling them directly, with memcpy over the same input
// as the yardstick. Each benchmark prepares pseudo-random bytes outside the timed loop, and the
// decoders get text made from them by the scalar encoder. Every rate counts raw bytes, not Base64
// characters, so encoding, decoding and copying compare directly.
void nvx_common_private_base64_encode_scalar(const uint8_t *input, uint8_t *out, size_t len, bool do_url_safe);
// Takes the length before the output, whereas the sse41 decoder takes it last. C linkage doesn't
// encode parameter types, so a declaration that disagrees with its definition would still link.
int64_t nvx_common_private_base64_decode_scalar(const uint8_t *in, size_t len, uint8_t *out);
int nvx_common_private_base64_decode_sse41(const unsigned char *in, unsigned char *out, size_t len);
void nvx_common_private_base64_encode_sse41(const unsigned char *in, unsigned char *out, size_t len);
}

namespace {

// A xorshift generator with a fixed seed, so each run sees the same bytes. The state must start
// non-zero, because zero would stay zero.
std::vector<uint8_t> Input(size_t len) {
    std::vector<uint8_t> bytes(len);
    uint32_t state = 2463534242u;
    for (auto &b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state);
    }
    return bytes;
}

std::vector<uint8_t> Encoded(const std::vector<uint8_t> &input) {
    // Four characters for each group of three bytes, rounded up: 48 bytes give 64, and 1024 give
    // 342 groups, or 1368.
    std::vector<uint8_t> out((input.size() + 2) / 3 * 4);
    nvx_common_private_base64_encode_scalar(input.data(), out.data(), input.size(), false);
    return out;
}

void BM_CopyBaseline(benchmark::State &state) {
    auto input = Input(state.range(0));
    std::vector<uint8_t> out(input.size() * 2);
    for (auto _ : state) {
        memcpy(out.data(), input.data(), input.size());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as observed, so it can't drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64EncodeScalar(benchmark::State &state) {
    auto input = Input(state.range(0));
    std::vector<uint8_t> out(input.size() * 2 + 4);
    for (auto _ : state) {
        nvx_common_private_base64_encode_scalar(input.data(), out.data(), input.size(), false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64EncodeAvx2(benchmark::State &state) {
    // The kernel's name says sse41, but it is run only where AVX2 is present; elsewhere the
    // benchmark reports a skip.
    if (!nvx_cpu_has_feature(NVX_CPU_FEATURE_AVX2)) {
        state.SkipWithError("processor without AVX2");
        return;
    }
    auto input = Input(state.range(0));
    std::vector<uint8_t> out(input.size() * 2 + 4);
    for (auto _ : state) {
        nvx_common_private_base64_encode_sse41(input.data(), out.data(), input.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64DecodeScalar(benchmark::State &state) {
    auto text = Encoded(Input(state.range(0)));
    // As long as the text, so more than the decoded bytes need: 1368 for 1024.
    std::vector<uint8_t> out(text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(nvx_common_private_base64_decode_scalar(text.data(), text.size(), out.data()));
    }
    // Uses the decoded size, not text.size(), to stay comparable with the encoders.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64DecodeAvx2(benchmark::State &state) {
    if (!nvx_cpu_has_feature(NVX_CPU_FEATURE_AVX2)) {
        state.SkipWithError("processor without AVX2");
        return;
    }
    auto text = Encoded(Input(state.range(0)));
    std::vector<uint8_t> out(text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(nvx_common_private_base64_decode_sse41(text.data(), out.data(), text.size()));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

// 48 divides evenly by three, while 1024 and 65536 each leave one byte over and so also exercise
// the final partial group.
BENCHMARK(BM_CopyBaseline)->Arg(48)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Base64EncodeScalar)->Arg(48)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Base64EncodeAvx2)->Arg(48)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Base64DecodeScalar)->Arg(48)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_Base64DecodeAvx2)->Arg(48)->Arg(1024)->Arg(64 * 1024);
