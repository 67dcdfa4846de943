// CRC check values, published vectors, every kernel against its portable twin, the AVX-512
// kernel's branches through the feature cache, long inputs and the combines.

#include "checksums_test_util.h"

#include <nvx/checksums/crc.h>
#include <nvx/checksums/private/crc_priv.h>
#include <nvx/common/cpuid.h>

#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <random>

using namespace checksums_test;

namespace {

// The nine ASCII digits are the customary check input for CRCs, which is why a single expected
// value per algorithm is enough.
const uint8_t *Digits() {
    return reinterpret_cast<const uint8_t *>("123456789");
}

// Check available before calling fn: a kernel run on a processor without its instructions would
// end the whole test program. The name goes into failure messages.
struct Kernel32 {
    const char *name;
    nvx_checksums_crc32_fn *fn;
    bool available;
};

struct Kernel64 {
    const char *name;
    nvx_checksums_crc64_fn *fn;
    bool available;
};

// The AVX-512 kernels need all three features; AVX-512 alone doesn't bring the wide carry-less
// multiply.
bool HasAvx512Clmul() {
    return nvx_cpu_has_feature(NVX_CPU_FEATURE_AVX512) && nvx_cpu_has_feature(NVX_CPU_FEATURE_VPCLMULQDQ) &&
           nvx_cpu_has_feature(NVX_CPU_FEATURE_CLMUL);
}

// The AVX-512 entry is listed on SSE4.2 alone because it has a fallback of its own. The entry
// point and the portable version run on any processor.
std::vector<Kernel32> Crc32cKernels() {
    bool sse42 = nvx_cpu_has_feature(NVX_CPU_FEATURE_SSE_4_2);
    return {
        {"crc32c entry point", nvx_checksums_crc32c, true},
        {"crc32c_sw", nvx_checksums_crc32c_sw, true},
        {"crc32c_intel_avx512_with_sse_fallback", nvx_checksums_crc32c_intel_avx512_with_sse_fallback, sse42},
        {"crc32c_clmul_sse42", nvx_checksums_crc32c_clmul_sse42, sse42},
    };
}

std::vector<Kernel64> Crc64Kernels() {
    // Unlike the AVX-512 CRC32C kernel, the CRC64 ones are listed just when the processor has what
    // their names call for.
    bool clmul = nvx_cpu_has_feature(NVX_CPU_FEATURE_CLMUL) && nvx_cpu_has_feature(NVX_CPU_FEATURE_SSE_4_2);
    return {
        {"crc64nvme entry point", nvx_checksums_crc64nvme, true},
        {"crc64nvme_sw", nvx_checksums_crc64nvme_sw, true},
        {"crc64nvme_intel_clmul", nvx_checksums_crc64nvme_intel_clmul, clmul},
        {"crc64nvme_intel_avx512", nvx_checksums_crc64nvme_intel_avx512, HasAvx512Clmul()},
    };
}

// Prints a note instead of using GTEST_SKIP, which would leave the test and drop the kernels still
// to come.
void SkipNote(const char *name) {
    std::printf("[ SKIPPED  ] kernel %s: this processor lacks the features it needs\n", name);
}

/* Restores the real feature cache after a test that steers it. */
class FeatureCacheGuard {
  public:
    // Detects afresh on entry too, so the test doesn't start from settings left by earlier code.
    FeatureCacheGuard() { nvx_checksums_init_detection_cache(); }
    // Runs even when a failed ASSERT returns from the test early, so overridden features don't
    // reach later tests.
    ~FeatureCacheGuard() { nvx_checksums_init_detection_cache(); }
};

}  // namespace

TEST(CrcTest, CheckValuesAndEmptyInputs) {
    // A previous value of 0 starts a new CRC. The int and size_t entry points must give the same
    // result.
    EXPECT_EQ(0xCBF43926u, nvx_checksums_crc32(Digits(), 9, 0));
    EXPECT_EQ(0xCBF43926u, nvx_checksums_crc32_ex(Digits(), 9, 0));
    EXPECT_EQ(0xE3069283u, nvx_checksums_crc32c(Digits(), 9, 0));
    EXPECT_EQ(0xE3069283u, nvx_checksums_crc32c_ex(Digits(), 9, 0));
    EXPECT_EQ(0xAE8B14860A799888ull, nvx_checksums_crc64nvme(Digits(), 9, 0));
    EXPECT_EQ(0xAE8B14860A799888ull, nvx_checksums_crc64nvme_ex(Digits(), 9, 0));
    for (const auto &k : Crc32cKernels()) {
        if (k.available) {
            EXPECT_EQ(0xE3069283u, k.fn(Digits(), 9, 0)) << k.name;
        }
    }
    for (const auto &k : Crc64Kernels()) {
        if (k.available) {
            EXPECT_EQ(0xAE8B14860A799888ull, k.fn(Digits(), 9, 0)) << k.name;
        }
    }
    EXPECT_EQ(0xCBF43926u, nvx_checksums_crc32_sw(Digits(), 9, 0));

    // Zero and negative lengths give back the previous value, whatever the pointer.
    for (int length : {0, -5, INT32_MIN}) {
        EXPECT_EQ(0x12345678u, nvx_checksums_crc32(Digits(), length, 0x12345678u));
        EXPECT_EQ(0x12345678u, nvx_checksums_crc32c(Digits(), length, 0x12345678u));
        EXPECT_EQ(0x1234567890ull, nvx_checksums_crc64nvme(Digits(), length, 0x1234567890ull));
        for (const auto &k : Crc32cKernels()) {
            if (k.available) {
                // The portable and processor-specific kernels must keep this rule themselves,
                // since they are called here without going through the entry point.
                EXPECT_EQ(7u, k.fn(Digits(), length, 7u)) << k.name;
            }
        }
        for (const auto &k : Crc64Kernels()) {
            if (k.available) {
                EXPECT_EQ(7u, k.fn(Digits(), length, 7u)) << k.name;
            }
        }
    }
    // With no bytes to read, a null pointer is accepted and the previous value comes back.
    EXPECT_EQ(99u, nvx_checksums_crc32_ex(nullptr, 0, 99u));
    EXPECT_EQ(99u, nvx_checksums_crc64nvme_ex(nullptr, 0, 99u));
}

// RFC 3720 B.4 for CRC32C and the NVMe specification's 4 KiB patterns for CRC64-NVME.
TEST(CrcTest, PublishedVectors) {
    // The patterns are all zeros, all ones, rising bytes and falling bytes. For 32 bytes the
    // falling one runs from 31 to 0; for 4096 bytes the values wrap every 256, so the rising one
    // has 0 again at index 256.
    auto fill = [](size_t n, int pattern) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) {
            switch (pattern) {
                case 0: v[i] = 0x00; break;
                case 1: v[i] = 0xFF; break;
                case 2: v[i] = static_cast<uint8_t>(i); break;
                default: v[i] = static_cast<uint8_t>(n - 1 - i); break;
            }
        }
        return v;
    };
    const uint32_t crc32c_expected[4] = {0x8A9136AA, 0x62A8AB43, 0x46DD794E, 0x113FDB5C};
    const uint64_t crc64_expected[4] = {
        0x6482D367EB22B64Eull, 0xC0DDBA7302ECA3ACull, 0x3E729F5F6750449Cull, 0x9A2DF64B8E9E517Eull};
    for (int pattern = 0; pattern < 4; ++pattern) {
        // The CRC32C vectors cover 32 bytes and the CRC64-NVME ones 4096, so each pattern is made
        // in both sizes.
        auto small = fill(32, pattern);
        auto page = fill(4096, pattern);
        for (const auto &k : Crc32cKernels()) {
            if (k.available) {
                EXPECT_EQ(crc32c_expected[pattern], k.fn(small.data(), 32, 0)) << k.name << " pattern " << pattern;
            }
        }
        for (const auto &k : Crc64Kernels()) {
            if (k.available) {
                EXPECT_EQ(crc64_expected[pattern], k.fn(page.data(), 4096, 0)) << k.name << " pattern " << pattern;
            }
        }
    }
}

// Every kernel equals its portable twin for every length up to 1024 at every one of 64
// starting alignments, and around the thresholds, from random previous values.
TEST(CrcTest, KernelsMatchPortableTwins) {
    // The longest read is 8192 bytes from alignment 63, which ends one byte before the end of the
    // buffer.
    auto data = Bytes(8192 + 64, 1);
    std::mt19937_64 rng(7);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 1024; ++n) {
        lengths.push_back(n);
    }
    // Lengths just below, at and just above a boundary show a kernel that switches method one byte
    // too early or too late.
    for (size_t n : {2047, 2048, 2049, 3071, 3072, 3073, 4095, 4096, 4097, 6143, 6144, 6145, 8191, 8192}) {
        lengths.push_back(n);
    }
    for (const auto &k : Crc32cKernels()) {
        if (!k.available) {
            SkipNote(k.name);
            continue;
        }
        for (size_t align = 0; align < 64; ++align) {
            for (size_t n : lengths) {
                // A random previous value matters: starting from 0 each time would let a kernel
                // that ignores or misplaces it pass.
                uint32_t prev = static_cast<uint32_t>(rng());
                const uint8_t *p = data.data() + align;
                ASSERT_EQ(nvx_checksums_crc32c_sw(p, static_cast<int>(n), prev), k.fn(p, static_cast<int>(n), prev))
                    << k.name << " length " << n << " alignment " << align;
            }
        }
    }
    for (const auto &k : Crc64Kernels()) {
        if (!k.available) {
            SkipNote(k.name);
            continue;
        }
        for (size_t align = 0; align < 64; ++align) {
            for (size_t n : lengths) {
                uint64_t prev = rng();
                const uint8_t *p = data.data() + align;
                ASSERT_EQ(nvx_checksums_crc64nvme_sw(p, static_cast<int>(n), prev), k.fn(p, static_cast<int>(n), prev))
                    << k.name << " length " << n << " alignment " << align;
            }
        }
    }
}

// The AVX-512 CRC32C kernel down each of its paths: the vector folds, the three-stream
// SSE4.2 code with and without carry-less multiply, and the plain crc32 instructions.
TEST(CrcTest, Crc32cAvx512KernelBranches) {
    if (!nvx_cpu_has_feature(NVX_CPU_FEATURE_SSE_4_2)) {
        GTEST_SKIP() << "this processor lacks SSE4.2";
    }
    // Has to exist before the first override below, so that every way out of the loop restores the
    // real features.
    FeatureCacheGuard guard;
    bool clmul = nvx_cpu_has_feature(NVX_CPU_FEATURE_CLMUL);
    // The features are what the kernel will be told, while available says whether this processor
    // can run the path they lead to. The two are kept apart because an override can claim
    // instructions that aren't there.
    struct Setting {
        const char *name;
        nvx_checksums_cpu_features features;
        bool available;
    } settings[] = {
        {"avx512 folds", {true, true, true, true}, HasAvx512Clmul()},
        {"sse4.2 with clmul streams", {true, true, false, false}, clmul},
        {"sse4.2 crc32 only", {false, true, false, false}, true},
        {"avx512 flags but no pclmulqdq", {false, true, true, true}, true},
    };
    auto data = Bytes(20000, 2);
    std::mt19937_64 rng(3);
    for (const auto &s : settings) {
        if (!s.available) {
            SkipNote(s.name);
            continue;
        }
        // The setting stays in force until the next row replaces it or the guard detects the
        // features again.
        nvx_checksums_cpu_features_override(s.features);
        // The longest case, 19990 bytes at alignment 7, ends at 19997 and so stays inside the
        // 20000 bytes of data.
        for (size_t n : {0, 1, 7, 8, 9, 63, 64, 255, 256, 257, 263, 319, 320, 511, 512, 513, 1023, 1024, 1025, 1279,
                         3071, 3072, 3073, 4095, 4096, 4352, 6143, 6144, 10000, 19990}) {
            for (size_t align : {0, 1, 3, 7}) {
                uint32_t prev = static_cast<uint32_t>(rng());
                const uint8_t *p = data.data() + align;
                ASSERT_EQ(nvx_checksums_crc32c_sw(p, static_cast<int>(n), prev),
                          nvx_checksums_crc32c_intel_avx512_with_sse_fallback(p, static_cast<int>(n), prev))
                    << s.name << " length " << n << " alignment " << align;
                // The stream kernel is checked under the same settings, so it must give the right
                // CRC whatever the feature cache says.
                ASSERT_EQ(nvx_checksums_crc32c_sw(p, static_cast<int>(n), prev),
                          nvx_checksums_crc32c_clmul_sse42(p, static_cast<int>(n), prev))
                    << s.name << " (streams) length " << n << " alignment " << align;
            }
        }
    }
}

// Splitting anywhere and chaining gives the one-call CRC, through the entry points.
TEST(CrcTest, PiecesChainToTheWhole) {
    auto data = Bytes(1 << 20, 4);
    const int n = static_cast<int>(data.size());
    uint32_t crc32 = nvx_checksums_crc32(data.data(), n, 0);
    uint32_t crc32c = nvx_checksums_crc32c(data.data(), n, 0);
    uint64_t crc64 = nvx_checksums_crc64nvme(data.data(), n, 0);
    std::mt19937 rng(5);
    for (int round = 0; round < 8; ++round) {
        uint32_t a = 0, b = 0;
        uint64_t c = 0;
        int offset = 0;
        while (offset < n) {
            // The first four rounds use pieces of 1 to 64 bytes, the last four of 1 to 70000, so
            // both short and long inputs are chained. The min keeps the last piece inside the
            // data.
            int piece = std::min(n - offset, static_cast<int>(rng() % (round < 4 ? 64 : 70000)) + 1);
            a = nvx_checksums_crc32(data.data() + offset, piece, a);
            b = nvx_checksums_crc32c(data.data() + offset, piece, b);
            c = nvx_checksums_crc64nvme(data.data() + offset, piece, c);
            offset += piece;
        }
        EXPECT_EQ(crc32, a);
        EXPECT_EQ(crc32c, b);
        EXPECT_EQ(crc64, c);
    }
}

// A size-length call over more than 2^31 - 1 bytes equals the chained CRC of its pieces. The
// CRC of the 2^31 - 1 zero bytes before the last 6 comes from combines (doubling), so the data
// is read once, by the call under test.
template <typename T, typename Combine, typename Crc>
T ZerosCrc(uint64_t length, Combine combine, Crc crc) {
    static const uint8_t one_zero[1] = {0};
    T power = crc(one_zero, 1, 0);  // CRC of 2^k zero bytes, k rising
    // 0 is the CRC of no bytes, and combining it with a second CRC gives that second CRC, so the
    // first set bit needs no special case.
    T result = 0;
    // Walks the bits of length from the lowest. For length 5, bit 1 is set and result covers 1
    // zero byte; bit 2 is clear, so just power doubles; bit 4 is set and appends the CRC of 4
    // zeros, making 5. Pieces may be joined in this order because all the bytes are equal.
    for (uint64_t k = 1; length != 0; k <<= 1, length >>= 1) {
        if (length & 1) {
            result = combine(result, power, k);
        }
        // Joins the CRC of k zeros to itself, giving the CRC of 2k zeros for the next bit.
        power = combine(power, power, k);
    }
    return result;
}

TEST(CrcTest, LongInputsGoInPieces) {
    // 2^31 + 5 bytes are 2^31 - 1 plus 6, more than one int length can express.
    const size_t total = (size_t(1) << 31) + 5;
    // An anonymous mapping reads as zeros, and as it is read-only and made without reserving swap,
    // the test needn't fill over 2 GiB of memory itself.
    void *mapping = mmap(nullptr, total, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(MAP_FAILED, mapping);
    const uint8_t *zeros = static_cast<const uint8_t *>(mapping);
    // The largest int, and so the longest piece the int entry points can take in one call.
    const uint64_t piece = 0x7FFFFFFF;
    uint32_t head32 = ZerosCrc<uint32_t>(piece, nvx_checksums_crc32_combine, nvx_checksums_crc32);
    uint32_t head32c = ZerosCrc<uint32_t>(piece, nvx_checksums_crc32c_combine, nvx_checksums_crc32c);
    uint64_t head64 = ZerosCrc<uint64_t>(piece, nvx_checksums_crc64nvme_combine, nvx_checksums_crc64nvme);
    // The doubling itself, against data on a smaller scale.
    EXPECT_EQ(nvx_checksums_crc32c(zeros, 100000, 0),
              ZerosCrc<uint32_t>(100000, nvx_checksums_crc32c_combine, nvx_checksums_crc32c));

    // The left side continues the CRC of the first 2^31 - 1 zeros over 6 more. Which 6 bytes are
    // read doesn't matter, since all of them are zero, so the start of the mapping serves.
    EXPECT_EQ(nvx_checksums_crc32(zeros, 6, head32), nvx_checksums_crc32_ex(zeros, total, 0));
    EXPECT_EQ(nvx_checksums_crc32c(zeros, 6, head32c), nvx_checksums_crc32c_ex(zeros, total, 0));
    EXPECT_EQ(nvx_checksums_crc64nvme(zeros, 6, head64), nvx_checksums_crc64nvme_ex(zeros, total, 0));
    munmap(mapping, total);
}

// combine(crc A, crc B, |B|) = crc(A then B); |B| = 0 gives crc A whatever crc B is.
TEST(CrcTest, CombineJoinsAdjacentPieces) {
    // Large enough for the 777 bytes of A followed by the longest B, 0x11111 bytes.
    auto data = Bytes(0x11111 + 777, 6);
    const size_t a_len = 777;
    // The lengths differ in their binary form: one bit set (1, 16, 4096), four low bits (15), one
    // bit in each hex digit (0x11111) and a mixture (0x2345).
    for (size_t b_len : {size_t(1), size_t(15), size_t(16), size_t(4096), size_t(0x11111), size_t(0x2345)}) {
        const uint8_t *a = data.data(), *b = data.data() + a_len;
        int al = static_cast<int>(a_len), bl = static_cast<int>(b_len);
        // The CRC of B is started from 0 rather than from A's CRC: combine joins two pieces that
        // were computed independently.
        EXPECT_EQ(nvx_checksums_crc32(a, al + bl, 0),
                  nvx_checksums_crc32_combine(nvx_checksums_crc32(a, al, 0), nvx_checksums_crc32(b, bl, 0), b_len))
            << b_len;
        EXPECT_EQ(nvx_checksums_crc32c(a, al + bl, 0),
                  nvx_checksums_crc32c_combine(nvx_checksums_crc32c(a, al, 0), nvx_checksums_crc32c(b, bl, 0), b_len))
            << b_len;
        EXPECT_EQ(
            nvx_checksums_crc64nvme(a, al + bl, 0),
            nvx_checksums_crc64nvme_combine(nvx_checksums_crc64nvme(a, al, 0), nvx_checksums_crc64nvme(b, bl, 0), b_len))
            << b_len;
    }
    EXPECT_EQ(0xDEADBEEFu, nvx_checksums_crc32_combine(0xDEADBEEFu, 0x1234u, 0));
    EXPECT_EQ(0xDEADBEEFu, nvx_checksums_crc32c_combine(0xDEADBEEFu, 0x1234u, 0));
    EXPECT_EQ(0xDEADBEEFull, nvx_checksums_crc64nvme_combine(0xDEADBEEFull, 0x1234u, 0));
    // Combining with an empty first piece (CRC 0) gives the second CRC.
    EXPECT_EQ(nvx_checksums_crc32c(data.data(), 100, 0),
              nvx_checksums_crc32c_combine(0, nvx_checksums_crc32c(data.data(), 100, 0), 100));
}

TEST(CrcTest, MultiplyModPReflected) {
    const auto &c = nvx_checksums_crc32_constants;
    // A zero factor gives zero, with nothing left over from the reduction by the polynomial.
    EXPECT_EQ(0u, nvx_checksums_multiply_mod_p_reflected(c.polynomial, {0, 0}, {5, 0}).lo);
    // One is x^0 (the top bit); the multiply adds a factor of x, a right shift for small values.
    auto r = nvx_checksums_multiply_mod_p_reflected(c.polynomial, {0x80000000u, 0}, {0x00F0F000u, 0});
    // 0x00F0F000 has a clear lowest bit, so the right shift loses nothing and gives 0x00787800
    // without bringing in the polynomial.
    EXPECT_EQ(0x00787800u, r.lo);
    // The constant holds all 33 bits: the usual reflected form 0xEDB88320 moved left by one, with
    // the lowest bit set for the highest power.
    EXPECT_EQ(0x1DB710641ull, c.polynomial.lo);
    EXPECT_EQ(0x105EC76F1ull, nvx_checksums_crc32c_constants.polynomial.lo);
    // The 64-bit CRC's polynomial has 65 bits in this form, so its top bit spills over into hi.
    EXPECT_EQ(1u, nvx_checksums_crc64nvme_constants.polynomial.hi);
    EXPECT_EQ(0x34D926535897936Bull, nvx_checksums_crc64nvme_constants.polynomial.lo);
}
