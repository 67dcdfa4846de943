// P-256 signatures through the runtime's key pair against kryptal's ECDSA_sign on the same key, called
// directly. Target: the key-pair path at least 0.9x the direct calls' signatures per second. Compare the
// pair's times in one run.

#include <benchmark/benchmark.h>

#include <nvx/cal/ecc.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdsa.h>

#include <vector>

namespace {

const std::vector<uint8_t> kDigest(32, 0x5C);

void BM_EccKeyPairSign(benchmark::State &state) {
    nvx_ecc_key_pair *key = nvx_ecc_key_pair_new_generate_random(nvx_default_allocator(), NVX_CAL_ECDSA_P256);
    nvx_byte_cursor digest = nvx_byte_cursor_from_array(kDigest.data(), kDigest.size());
    uint8_t storage[72];
    for (auto _ : state) {
        nvx_byte_buf signature = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
        if (nvx_ecc_key_pair_sign_message(key, &digest, &signature)) {
            state.SkipWithError("signing failed");
            break;
        }
        benchmark::DoNotOptimize(storage);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    nvx_ecc_key_pair_release(key);
}

void BM_EcdsaSignDirect(benchmark::State &state) {
    EC_KEY *key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY_generate_key(key);
    uint8_t storage[80];
    for (auto _ : state) {
        unsigned int length = 0;
        if (!ECDSA_sign(0, kDigest.data(), kDigest.size(), storage, &length, key)) {
            state.SkipWithError("signing failed");
            break;
        }
        benchmark::DoNotOptimize(storage);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    EC_KEY_free(key);
}

BENCHMARK(BM_EccKeyPairSign);
BENCHMARK(BM_EcdsaSignDirect);

}  // namespace
