// One-shot SHA-256 and HMAC-SHA-256 through the runtime's hash objects against the same digest
// computed by direct kryptal calls, at 64 bytes and 16 KiB. Targets: the object path within 1.3x
// (SHA-256) and 1.05x (HMAC) of the direct calls. Compare the pairs' times in one run.

#include <benchmark/benchmark.h>

#include <nvx/cal/hash.h>
#include <nvx/cal/hmac.h>

#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <vector>

namespace {

// Times one-shot SHA-256 and HMAC-SHA-256 in pairs, once through the runtime's compute functions
// and once through direct library calls. Both sides of a pair hash the same constant bytes from
// this helper, at the size given by the benchmark argument, and write a 32-byte digest to the
// stack. Input is prepared outside the timed loop, while the set-up of each hash stays inside it,
// so the gap within a pair is the cost of the object path.
std::vector<uint8_t> Input(size_t n) {
    return std::vector<uint8_t>(n, 0x42);
}

void BM_Sha256Compute(benchmark::State &state) {
    std::vector<uint8_t> in = Input(static_cast<size_t>(state.range(0)));
    nvx_byte_cursor cursor = nvx_byte_cursor_from_array(in.data(), in.size());
    uint8_t out[32];
    for (auto _ : state) {
        // Made anew on each pass so that every digest starts from an empty buffer over the same 32
        // bytes.
        nvx_byte_buf buf = nvx_byte_buf_from_empty_array(out, sizeof(out));
        nvx_sha256_compute(nvx_default_allocator(), &cursor, &buf, 0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256Direct(benchmark::State &state) {
    std::vector<uint8_t> in = Input(static_cast<size_t>(state.range(0)));
    uint8_t out[32];
    for (auto _ : state) {
        // The context is initialised and finalised for each message, matching the work a one-shot
        // call has to do.
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, in.data(), in.size());
        SHA256_Final(out, &ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256HmacCompute(benchmark::State &state) {
    std::vector<uint8_t> in = Input(static_cast<size_t>(state.range(0)));
    // The direct HMAC benchmark uses this same key. At 32 bytes it is shorter than SHA-256's
    // 64-byte block, so HMAC pads it instead of hashing it first.
    std::vector<uint8_t> key(32, 0x0b);
    nvx_byte_cursor cursor = nvx_byte_cursor_from_array(in.data(), in.size());
    nvx_byte_cursor secret = nvx_byte_cursor_from_array(key.data(), key.size());
    uint8_t out[32];
    for (auto _ : state) {
        nvx_byte_buf buf = nvx_byte_buf_from_empty_array(out, sizeof(out));
        nvx_sha256_hmac_compute(nvx_default_allocator(), &secret, &cursor, &buf, 0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256HmacDirect(benchmark::State &state) {
    std::vector<uint8_t> in = Input(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> key(32, 0x0b);
    uint8_t out[32];
    for (auto _ : state) {
        HMAC_CTX ctx;
        HMAC_CTX_init(&ctx);
        // Keying inside the loop keeps the cost of hashing the inner and outer key pads in the
        // measurement.
        HMAC_Init_ex(&ctx, key.data(), key.size(), EVP_sha256(), nullptr);
        HMAC_Update(&ctx, in.data(), in.size());
        unsigned int len = 0;
        HMAC_Final(&ctx, out, &len);
        HMAC_CTX_cleanse(&ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The small size exposes per-call overhead and the large one is dominated by hashing. Even 64
// bytes takes two SHA-256 blocks, since the padding and length need at least 9 more.
BENCHMARK(BM_Sha256Compute)->Arg(64)->Arg(16384);
BENCHMARK(BM_Sha256Direct)->Arg(64)->Arg(16384);
BENCHMARK(BM_Sha256HmacCompute)->Arg(64)->Arg(16384);
BENCHMARK(BM_Sha256HmacDirect)->Arg(64)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
