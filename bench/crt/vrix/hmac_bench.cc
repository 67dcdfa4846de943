// A keyed MAC per record: vrix_hmac's reset, update, digest beside the crypto library's HMAC
// restarted without a key (HMAC_Init_ex with a null key), SHA-256, 64 bytes and 16 KB.
#include <benchmark/benchmark.h>
#include <openssl/hmac.h>

#include <vector>

#include "vrix/vrix_hmac.h"

namespace {

// Times one MAC per loop pass, once through vrix_hmac and once through HMAC_CTX. Each side loads
// the same 32-byte key before its loop and restarts the keyed state inside it, so a pass covers
// the restart, the data and the digest but not the key set-up.
void BM_VrixHmac(benchmark::State &state)
{
    vrix_hash_algorithms_init();
    std::vector<uint8_t> key(32, 7), data((size_t) state.range(0), 1);
    uint8_t out[32];
    vrix_hmac_state hmac = {};
    vrix_hmac_new(&hmac);
    vrix_hmac_init(&hmac, VRIX_HMAC_SHA256, key.data(), (uint32_t) key.size());
    for (auto _ : state) {
        vrix_hmac_reset(&hmac);
        vrix_hmac_update(&hmac, data.data(), (uint32_t) data.size());
        vrix_hmac_digest(&hmac, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    vrix_hmac_free(&hmac);
    state.SetBytesProcessed((int64_t) state.iterations() * state.range(0));
}

void BM_KryptalHmacBaseline(benchmark::State &state)
{
    std::vector<uint8_t> key(32, 7), data((size_t) state.range(0), 1);
    uint8_t out[32];
    unsigned out_len = 0;
    HMAC_CTX *ctx = HMAC_CTX_new();
    HMAC_Init_ex(ctx, key.data(), key.size(), EVP_sha256(), nullptr);
    for (auto _ : state) {
        // The null key and digest keep the key and SHA-256 from the call before the loop. Without
        // this restart the second pass would update a context that HMAC_Final had already
        // finished.
        HMAC_Init_ex(ctx, nullptr, 0, nullptr, nullptr);
        HMAC_Update(ctx, data.data(), data.size());
        HMAC_Final(ctx, out, &out_len);
        benchmark::DoNotOptimize(out);
    }
    HMAC_CTX_free(ctx);
    state.SetBytesProcessed((int64_t) state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_VrixHmac)->Arg(64)->Arg(16384);
BENCHMARK(BM_KryptalHmacBaseline)->Arg(64)->Arg(16384);
BENCHMARK_MAIN();
