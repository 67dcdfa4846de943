// CRC32C and CRC64-NVME kernels (64 KiB and 1 MiB) against a byte-at-a-time table loop and
// zlib's crc32, each kernel forced in turn; CRC32 beside zlib. xxHash one-shots and 16 KiB
// streams against libxxhash's dispatch calls and its plain XXH3_64bits_withSeed. Targets are
// ratios of bytes per second within one run: AVX-512 kernels >= 20x the loop and >= 4x zlib,
// SSE4.2/CLMUL kernels >= 2x zlib, portable >= 3x the loop; xxHash >= 0.95x dispatch, >= 2x plain.

#include <nvx/checksums/checksums.h>
#include <nvx/checksums/crc.h>
#include <nvx/checksums/private/crc_priv.h>
#include <nvx/checksums/xxhash.h>
#include <nvx/common/allocator.h>
#include <nvx/common/cpuid.h>

#include <benchmark/benchmark.h>

#define XXH_STATIC_LINKING_ONLY
#include <xxh_x86dispatch.h>
#include <xxhash.h>
#include <zlib.h>

#include <vector>

namespace {

// Measures the bytes per second of the nvx CRC and xxHash functions beside reference
// implementations, all reading one shared buffer. Data() fills that buffer on first use from a
// constant seed, so competitors and repeated runs see the same bytes. A benchmark body loops over
// one call or one whole stream, keeps the result alive against the optimiser, then reports its
// byte total. Registrations at namespace scope tie bodies to sizes, kernels and CPU checks before
// main starts, and main wraps the run in library set-up and clean-up. A size above the buffer's 1
// MiB plus 64 bytes would read past its end, since no body checks it.
std::vector<uint8_t> &Data() {
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v((1 << 20) + 64);
        uint32_t x = 12345;
        for (auto &b : v) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
        return v;
    }();
    return data;
}

// The baseline every table-driven CRC starts from: one table lookup per byte.
template <typename T>
T ByteLoop(const T (*table)[256], const uint8_t *p, size_t n, T crc) {
    // The register is kept inverted, so a start value of 0 becomes all ones. With n of 0 the two
    // inversions cancel and crc comes back unchanged, and a returned value can be passed in again
    // to continue over further bytes.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        // Reflected form: the low byte leaves the register and selects the entry. With a 32-bit
        // crc of 0 and a first byte of 0xDC, the index is 0xFF ^ 0xDC = 0x23 and the shifted
        // register is 0x00FFFFFF. Only the first of the sliced tables is needed for one byte at a
        // time.
        crc = (crc >> 8) ^ table[0][(crc ^ p[i]) & 0xFF];
    }
    return ~crc;
}

// Call it after the timing loop, when iterations() holds the final count. It reads range(0), so it
// suits only benchmarks registered with a size; the cast makes the product 64 bits wide.
void SetBytes(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Stops at the first missing feature; an empty list counts as satisfied.
bool Has(std::initializer_list<nvx_cpu_feature_name> features) {
    for (auto f : features) {
        if (!nvx_cpu_has_feature(f)) {
            return false;
        }
    }
    return true;
}

void BM_Crc32c_ByteLoop(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ByteLoop<uint32_t>(CRC32C_TABLE, Data().data(), state.range(0), 0));
    }
    SetBytes(state);
}

void BM_Crc64_ByteLoop(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ByteLoop<uint64_t>(crc64nvme_table_le, Data().data(), state.range(0), 0));
    }
    SetBytes(state);
}

// zlib computes CRC-32, a different polynomial from CRC32C and CRC64-NVME, so against those only
// the speeds can be compared, not the results.
void BM_Zlib_Crc32(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, Data().data(), static_cast<uInt>(state.range(0))));
    }
    SetBytes(state);
}

void BM_Crc32_Portable(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(nvx_checksums_crc32(Data().data(), static_cast<int>(state.range(0)), 0));
    }
    SetBytes(state);
}

// One body serves several kernels: fn is the entry point and features the set it is told to
// assume. The availability test comes first because forcing instructions the processor lacks would
// end the whole run with an illegal instruction, while a skip lets the other benchmarks go on.
void BM_Crc32c(benchmark::State &state, nvx_checksums_crc32_fn *fn, nvx_checksums_cpu_features features, bool available) {
    if (!available) {
        state.SkipWithError("this processor lacks the kernel's features");
        return;
    }
    nvx_checksums_cpu_features_override(features);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(Data().data(), static_cast<int>(state.range(0)), 0));
    }
    // The override outlives this benchmark because it is not tied to state, so detection is run
    // again here; otherwise later benchmarks would inherit the forced features.
    nvx_checksums_init_detection_cache();
    SetBytes(state);
}

// No override is needed here, since each CRC64 kernel is registered by its own function.
void BM_Crc64(benchmark::State &state, nvx_checksums_crc64_fn *fn, bool available) {
    if (!available) {
        state.SkipWithError("this processor lacks the kernel's features");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(Data().data(), static_cast<int>(state.range(0)), 0));
    }
    SetBytes(state);
}

const bool kSse42 = Has({NVX_CPU_FEATURE_SSE_4_2, NVX_CPU_FEATURE_CLMUL});
// This list includes both features of kSse42, so a processor that passes here passes there too.
const bool kAvx512 = Has({NVX_CPU_FEATURE_AVX512, NVX_CPU_FEATURE_VPCLMULQDQ, NVX_CPU_FEATURE_CLMUL,
                          NVX_CPU_FEATURE_SSE_4_2});

void CrcSizes(benchmark::internal::Benchmark *b) {
    b->Arg(64 << 10)->Arg(1 << 20);
}

BENCHMARK(BM_Crc32c_ByteLoop)->Apply(CrcSizes);
BENCHMARK(BM_Crc64_ByteLoop)->Apply(CrcSizes);
BENCHMARK(BM_Zlib_Crc32)->Apply(CrcSizes);
BENCHMARK(BM_Crc32_Portable)->Apply(CrcSizes);
// The empty braces turn every feature flag off, and the software kernel needs no CPU check, hence
// the plain true.
BENCHMARK_CAPTURE(BM_Crc32c, portable, nvx_checksums_crc32c_sw, nvx_checksums_cpu_features{}, true)->Apply(CrcSizes);
// The same function is registered again below as avx512; only the feature flags and the CPU check
// set the two apart.
BENCHMARK_CAPTURE(BM_Crc32c, sse42_clmul, nvx_checksums_crc32c_intel_avx512_with_sse_fallback,
                  nvx_checksums_cpu_features{true, true, false, false}, kSse42)
    ->Apply(CrcSizes);
BENCHMARK_CAPTURE(BM_Crc32c, avx512, nvx_checksums_crc32c_intel_avx512_with_sse_fallback,
                  nvx_checksums_cpu_features{true, true, true, true}, kAvx512)
    ->Apply(CrcSizes);
BENCHMARK_CAPTURE(BM_Crc64, portable, nvx_checksums_crc64nvme_sw, true)->Apply(CrcSizes);
BENCHMARK_CAPTURE(BM_Crc64, clmul, nvx_checksums_crc64nvme_intel_clmul, kSse42)->Apply(CrcSizes);
BENCHMARK_CAPTURE(BM_Crc64, avx512, nvx_checksums_crc64nvme_intel_avx512, kAvx512)->Apply(CrcSizes);

// xxHash

const uint64_t kSeed = 0x1234;

// XXH3 handles inputs up to 240 bytes on separate short paths, so 64 measures one of those and the
// sizes from 1 KiB up measure the long-input loop.
void XxhSizes(benchmark::internal::Benchmark *b) {
    b->Arg(64)->Arg(1 << 10)->Arg(16 << 10)->Arg(1 << 20);
}

void BM_Xxh3_64_Ours(benchmark::State &state) {
    uint8_t storage[16];
    for (auto _ : state) {
        // A new empty buffer over the same storage for each pass, so every digest finds the full
        // 16 bytes free.
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
        nvx_xxhash3_64_compute(kSeed, nvx_byte_cursor_from_array(Data().data(), state.range(0)), &out);
        benchmark::DoNotOptimize(storage);
    }
    SetBytes(state);
}

// The dispatch call chooses its vector code at run time from the processor it finds.
void BM_Xxh3_64_LibraryDispatch(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits_withSeed_dispatch(Data().data(), state.range(0), kSeed));
    }
    SetBytes(state);
}

void BM_Xxh3_64_LibraryPlain(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits_withSeed(Data().data(), state.range(0), kSeed));
    }
    SetBytes(state);
}

void BM_Xxh3_128_Ours(benchmark::State &state) {
    // The 128-bit digest fills all 16 bytes, where the 64-bit benchmarks need only 8.
    uint8_t storage[16];
    for (auto _ : state) {
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
        nvx_xxhash3_128_compute(kSeed, nvx_byte_cursor_from_array(Data().data(), state.range(0)), &out);
        benchmark::DoNotOptimize(storage);
    }
    SetBytes(state);
}

void BM_Xxh3_128_LibraryDispatch(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_128bits_withSeed_dispatch(Data().data(), state.range(0), kSeed));
    }
    SetBytes(state);
}

void BM_Xxh64_Ours(benchmark::State &state) {
    uint8_t storage[16];
    for (auto _ : state) {
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
        nvx_xxhash64_compute(kSeed, nvx_byte_cursor_from_array(Data().data(), state.range(0)), &out);
        benchmark::DoNotOptimize(storage);
    }
    SetBytes(state);
}

// XXH64 is an older algorithm than XXH3 and the dispatch header does not cover it, so this is its
// one library baseline.
void BM_Xxh64_Library(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH64(Data().data(), state.range(0), kSeed));
    }
    SetBytes(state);
}

// A 16 KiB stream fed in 1 KiB updates, from creation to digest.
void BM_Xxh3_64_Stream16K_Ours(benchmark::State &state) {
    uint8_t storage[16];
    const size_t piece = 1024, total = 16 << 10;
    for (auto _ : state) {
        // Creation and destruction stay inside the timed loop, so allocation counts towards the
        // stream's cost, as it does in the library versions.
        nvx_xxhash *h = nvx_xxhash3_64_new(nvx_default_allocator(), kSeed);
        // Makes 16 updates, at offsets 0 to 15360. Keep total a multiple of piece: the last update
        // takes a full piece whatever remains.
        for (size_t at = 0; at < total; at += piece) {
            nvx_xxhash_update(h, nvx_byte_cursor_from_array(Data().data() + at, piece));
        }
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
        nvx_xxhash_finalize(h, &out);
        nvx_xxhash_destroy(h);
        benchmark::DoNotOptimize(storage);
    }
    // The stream benchmarks are registered without a size, so SetBytes, which reads range(0),
    // cannot be used.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 10));
}

void BM_Xxh3_64_Stream16K_LibraryDispatch(benchmark::State &state) {
    const size_t piece = 1024, total = 16 << 10;
    for (auto _ : state) {
        XXH3_state_t *s = XXH3_createState();
        // XXH3_createState only allocates; the reset sets up the state and seed and must come
        // before the first update.
        XXH3_64bits_reset_withSeed(s, kSeed);
        for (size_t at = 0; at < total; at += piece) {
            XXH3_64bits_update_dispatch(s, Data().data() + at, piece);
        }
        benchmark::DoNotOptimize(XXH3_64bits_digest(s));
        XXH3_freeState(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 10));
}

void BM_Xxh3_64_Stream16K_LibraryPlain(benchmark::State &state) {
    const size_t piece = 1024, total = 16 << 10;
    for (auto _ : state) {
        XXH3_state_t *s = XXH3_createState();
        XXH3_64bits_reset_withSeed(s, kSeed);
        for (size_t at = 0; at < total; at += piece) {
            XXH3_64bits_update(s, Data().data() + at, piece);
        }
        benchmark::DoNotOptimize(XXH3_64bits_digest(s));
        XXH3_freeState(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 10));
}

BENCHMARK(BM_Xxh3_64_Ours)->Apply(XxhSizes);
BENCHMARK(BM_Xxh3_64_LibraryDispatch)->Apply(XxhSizes);
BENCHMARK(BM_Xxh3_64_LibraryPlain)->Apply(XxhSizes);
BENCHMARK(BM_Xxh3_128_Ours)->Apply(XxhSizes);
BENCHMARK(BM_Xxh3_128_LibraryDispatch)->Apply(XxhSizes);
BENCHMARK(BM_Xxh64_Ours)->Apply(XxhSizes);
BENCHMARK(BM_Xxh64_Library)->Apply(XxhSizes);
BENCHMARK(BM_Xxh3_64_Stream16K_Ours);
BENCHMARK(BM_Xxh3_64_Stream16K_LibraryDispatch);
BENCHMARK(BM_Xxh3_64_Stream16K_LibraryPlain);

}  // namespace

int main(int argc, char **argv) {
    // Set-up precedes any kernel call, and clean-up waits until the last benchmark has finished.
    nvx_checksums_library_init(nvx_default_allocator());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    nvx_checksums_library_clean_up();
    return 0;
}
