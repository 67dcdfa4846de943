// Hash-table inserts and finds against std::unordered_map (baseline in the same run).

#include <nvx/common/allocator.h>
#include <nvx/common/hash_table.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// Measures inserts and finds in the runtime's hash table beside std::unordered_map, on the same
// pseudo-random 64-bit keys. The insert benchmarks build and destroy a container in every pass;
// the find benchmarks fill one beforehand and time only the look-ups, in shuffled order. This
// function hashes for the runtime's table while the standard map uses its default hash, so the
// results reflect the hash functions as well as the containers.
uint64_t MixHash(const void *key) {
    uint64_t x = *static_cast<const uint64_t *>(key);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

// A xorshift generator with a fixed non-zero seed. Its state doesn't repeat within these counts,
// so the keys are distinct and each insert adds an entry rather than replacing one.
std::vector<uint64_t> Keys(size_t count) {
    std::vector<uint64_t> keys(count);
    uint64_t state = 88172645463325252ULL;
    for (auto &k : keys) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        k = state;
    }
    return keys;
}

/* Look-ups in an order unrelated to insertion, so neither container gets sequential memory for free. */
std::vector<uint64_t> Shuffled(std::vector<uint64_t> keys) {
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
    return keys;
}

void BM_NvxHashTableInsert(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        nvx_hash_table map;
        // The initial size of 0 leaves growth inside the timing, as it is for the
        // default-constructed standard map.
        nvx_hash_table_init(&map, nvx_default_allocator(), 0, MixHash, nvx_hash_compare_uint64_t_eq, nullptr, nullptr);
        for (auto &k : keys) {
            nvx_hash_table_put(&map, &k, &k, nullptr);
        }
        benchmark::DoNotOptimize(nvx_hash_table_get_entry_count(&map));
        // Timed on purpose: the standard map's destructor also runs within each pass.
        nvx_hash_table_clean_up(&map);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdUnorderedMapInsert(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<uint64_t, const uint64_t *> map;
        for (auto &k : keys) {
            // k is a reference, so this is the address of the vector's element, valid as long as
            // keys isn't resized.
            map[k] = &k;
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NvxHashTableFind(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    nvx_hash_table map;
    nvx_hash_table_init(&map, nvx_default_allocator(), 0, MixHash, nvx_hash_compare_uint64_t_eq, nullptr, nullptr);
    for (auto &k : keys) {
        nvx_hash_table_put(&map, &k, &k, nullptr);
    }
    auto probes = Shuffled(keys);
    for (auto _ : state) {
        for (auto &k : probes) {
            // The probes are a permutation of the inserted keys, so only successful look-ups are
            // measured.
            nvx_hash_element *e = nullptr;
            nvx_hash_table_find(&map, &k, &e);
            benchmark::DoNotOptimize(e);
        }
    }
    nvx_hash_table_clean_up(&map);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdUnorderedMapFind(benchmark::State &state) {
    auto keys = Keys(state.range(0));
    std::unordered_map<uint64_t, const uint64_t *> map;
    for (auto &k : keys) {
        map[k] = &k;
    }
    auto probes = Shuffled(keys);
    for (auto _ : state) {
        for (auto &k : probes) {
            benchmark::DoNotOptimize(map.find(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// The keys alone take 8 KB at the small size and 800 KB at the large one, so the second leans far
// more on memory.
BENCHMARK(BM_NvxHashTableInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdUnorderedMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_NvxHashTableFind)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdUnorderedMapFind)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
