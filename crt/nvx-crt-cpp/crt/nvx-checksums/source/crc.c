/* CRC entry points, the per-process choice of kernels and the combines. */

#include <nvx/checksums/crc.h>
#include <nvx/checksums/private/crc_priv.h>

#include <nvx/common/cpuid.h>

/* Plain words: every thread that races on first use stores the same values. */
static nvx_checksums_crc32_fn *s_crc32_fn_ptr;
static nvx_checksums_crc32_fn *s_crc32c_fn_ptr;
static nvx_checksums_crc64_fn *s_crc64nvme_fn_ptr;
static nvx_checksums_crc32_combine_fn *s_crc32_combine_fn_ptr;
static nvx_checksums_crc32_combine_fn *s_crc32c_combine_fn_ptr;
static nvx_checksums_crc64_combine_fn *s_crc64nvme_combine_fn_ptr;

static struct nvx_checksums_cpu_features s_features;
static bool s_detection_performed;

void nvx_checksums_init_detection_cache(void) {
    s_features.pclmulqdq = nvx_cpu_has_feature(NVX_CPU_FEATURE_CLMUL);
    s_features.sse42 = nvx_cpu_has_feature(NVX_CPU_FEATURE_SSE_4_2);
    s_features.avx512f = nvx_cpu_has_feature(NVX_CPU_FEATURE_AVX512);
    s_features.vpclmulqdq = nvx_cpu_has_feature(NVX_CPU_FEATURE_VPCLMULQDQ);
    s_detection_performed = true;
}

struct nvx_checksums_cpu_features nvx_checksums_cpu_features_get(void) {
    if (!s_detection_performed) {
        nvx_checksums_init_detection_cache();
    }
    return s_features;
}

/* Does not change which kernel gets picked: selection asks nvx_cpu_has_feature directly, so this
   only affects code that reads the cache. */
void nvx_checksums_cpu_features_override(struct nvx_checksums_cpu_features features) {
    s_features = features;
    s_detection_performed = true;
}

void nvx_checksums_crc32_init(void) {
    /* CRC32 has no instruction of its own here: the portable kernel always serves. */
    if (s_crc32_fn_ptr == NULL) {
        s_crc32_fn_ptr = nvx_checksums_crc32_sw;
    }
    if (s_crc32c_fn_ptr == NULL) {
        /* SSE4.2 alone decides, with no AVX-512 test first, so the chosen kernel must itself cope
           with a processor that lacks AVX-512. */
        s_crc32c_fn_ptr = nvx_cpu_has_feature(NVX_CPU_FEATURE_SSE_4_2)
                              ? nvx_checksums_crc32c_intel_avx512_with_sse_fallback
                              : nvx_checksums_crc32c_sw;
    }
    if (s_crc32_combine_fn_ptr == NULL) {
        s_crc32_combine_fn_ptr = nvx_checksums_crc32_combine_sw;
    }
    if (s_crc32c_combine_fn_ptr == NULL) {
        s_crc32c_combine_fn_ptr = nvx_checksums_crc32c_combine_sw;
    }
}

void nvx_checksums_crc64_init(void) {
    if (s_crc64nvme_fn_ptr == NULL) {
        /* Widest first, and both features of a pair must be there. A processor with AVX-512 but no
           VPCLMULQDQ falls to the second test, and without CLMUL or AVX2 to the portable kernel. */
        if (nvx_cpu_has_feature(NVX_CPU_FEATURE_AVX512) && nvx_cpu_has_feature(NVX_CPU_FEATURE_VPCLMULQDQ)) {
            s_crc64nvme_fn_ptr = nvx_checksums_crc64nvme_intel_avx512;
        } else if (nvx_cpu_has_feature(NVX_CPU_FEATURE_CLMUL) && nvx_cpu_has_feature(NVX_CPU_FEATURE_AVX2)) {
            s_crc64nvme_fn_ptr = nvx_checksums_crc64nvme_intel_clmul;
        } else {
            s_crc64nvme_fn_ptr = nvx_checksums_crc64nvme_sw;
        }
    }
    if (s_crc64nvme_combine_fn_ptr == NULL) {
        s_crc64nvme_combine_fn_ptr = nvx_checksums_crc64nvme_combine_sw;
    }
}

uint32_t nvx_checksums_crc32(const uint8_t *input, int length, uint32_t previous_crc32) {
    if (NVX_UNLIKELY(s_crc32_fn_ptr == NULL)) {
        nvx_checksums_crc32_init();
    }
    return nvx_checksums_crc32_sw(input, length, previous_crc32);
}

uint32_t nvx_checksums_crc32c(const uint8_t *input, int length, uint32_t previous_crc32c) {
    if (NVX_UNLIKELY(s_crc32c_fn_ptr == NULL)) {
        nvx_checksums_crc32_init();
    }
    return s_crc32c_fn_ptr(input, length, previous_crc32c);
}

uint64_t nvx_checksums_crc64nvme(const uint8_t *input, int length, uint64_t previous_crc64) {
    if (NVX_UNLIKELY(s_crc64nvme_fn_ptr == NULL || s_crc64nvme_combine_fn_ptr == NULL)) {
        nvx_checksums_crc64_init();
    }
    return s_crc64nvme_fn_ptr(input, length, previous_crc64);
}

/* Inputs above the signed 32-bit range go in pieces of exactly 2^31 - 1 bytes. */
#define NVX_CRC_MAX_PIECE ((size_t)0x7FFFFFFF)

uint32_t nvx_checksums_crc32_ex(const uint8_t *input, size_t length, uint32_t previous_crc32) {
    uint32_t crc = previous_crc32;
    /* Each piece continues from the CRC of the one before. For 2^32 bytes the loop takes two
       pieces of 2147483647 and leaves 2 for the final call; it runs until the remainder fits an
       int. */
    while (length > NVX_CRC_MAX_PIECE) {
        crc = nvx_checksums_crc32(input, (int)NVX_CRC_MAX_PIECE, crc);
        input += NVX_CRC_MAX_PIECE;
        length -= NVX_CRC_MAX_PIECE;
    }
    return nvx_checksums_crc32(input, (int)length, crc);
}

uint32_t nvx_checksums_crc32c_ex(const uint8_t *input, size_t length, uint32_t previous_crc32c) {
    uint32_t crc = previous_crc32c;
    while (length > NVX_CRC_MAX_PIECE) {
        crc = nvx_checksums_crc32c(input, (int)NVX_CRC_MAX_PIECE, crc);
        input += NVX_CRC_MAX_PIECE;
        length -= NVX_CRC_MAX_PIECE;
    }
    return nvx_checksums_crc32c(input, (int)length, crc);
}

uint64_t nvx_checksums_crc64nvme_ex(const uint8_t *input, size_t length, uint64_t previous_crc64) {
    uint64_t crc = previous_crc64;
    while (length > NVX_CRC_MAX_PIECE) {
        crc = nvx_checksums_crc64nvme(input, (int)NVX_CRC_MAX_PIECE, crc);
        input += NVX_CRC_MAX_PIECE;
        length -= NVX_CRC_MAX_PIECE;
    }
    return nvx_checksums_crc64nvme(input, (int)length, crc);
}

uint32_t nvx_checksums_crc32_combine(uint32_t crc32_a, uint32_t crc32_b, uint64_t length_b) {
    if (NVX_UNLIKELY(s_crc32_combine_fn_ptr == NULL)) {
        nvx_checksums_crc32_init();
    }
    return s_crc32_combine_fn_ptr(crc32_a, crc32_b, length_b);
}

uint32_t nvx_checksums_crc32c_combine(uint32_t crc32c_a, uint32_t crc32c_b, uint64_t length_b) {
    /* The shared init fills all four 32-bit pointers but leaves set ones alone, so one null
       pointer is reason enough to run it. */
    if (NVX_UNLIKELY(s_crc32c_combine_fn_ptr == NULL)) {
        nvx_checksums_crc32_init();
    }
    return s_crc32c_combine_fn_ptr(crc32c_a, crc32c_b, length_b);
}

uint64_t nvx_checksums_crc64nvme_combine(uint64_t crc64_a, uint64_t crc64_b, uint64_t length_b) {
    if (NVX_UNLIKELY(s_crc64nvme_fn_ptr == NULL || s_crc64nvme_combine_fn_ptr == NULL)) {
        nvx_checksums_crc64_init();
    }
    return s_crc64nvme_combine_fn_ptr(crc64_a, crc64_b, length_b);
}

/* Combine. */

static unsigned s_trailing_zeros(struct nvx_checksums_u128 v) {
    /* The builtin is undefined for zero, so each half is tested first. With lo 0 and hi 8 the
       answer is 64 + 3 = 67; an all-zero value gives 128. */
    if (v.lo != 0) {
        return (unsigned)__builtin_ctzll(v.lo);
    }
    return v.hi != 0 ? 64u + (unsigned)__builtin_ctzll(v.hi) : 128u;
}

static struct nvx_checksums_u128 s_shift_right_1(struct nvx_checksums_u128 v) {
    /* Bit 0 of the high half moves to bit 63 of the low half, so hi 1, lo 0 becomes hi 0, lo 2^63. */
    struct nvx_checksums_u128 out = {.lo = (v.lo >> 1) | (v.hi << 63), .hi = v.hi >> 1};
    return out;
}

/* Shift-and-add multiplication without carries. In reflected order the top bit stands for x^0, so
   a right shift multiplies by x; the multiplicand is shifted before its first use, which is where
   the extra factor x comes from. At 32-bit width, 0x80000000 (that is, 1) times itself gives
   0x40000000, which is x. The polynomial must not be zero. */
struct nvx_checksums_u128 nvx_checksums_multiply_mod_p_reflected(
    struct nvx_checksums_u128 polynomial,
    struct nvx_checksums_u128 a,
    struct nvx_checksums_u128 b) {

    struct nvx_checksums_u128 result = {0, 0};
    if ((a.lo == 0 && a.hi == 0) || (b.lo == 0 && b.hi == 0)) {
        return result;
    }
    /* Position of the polynomial's top bit, equal to the CRC width: 32 when it lies in the low
       half (63 - 31), 64 when the high half is 1 (127 - 63). */
    unsigned g = polynomial.hi != 0 ? 127u - (unsigned)__builtin_clzll(polynomial.hi)
                                    : 63u - (unsigned)__builtin_clzll(polynomial.lo);
    struct nvx_checksums_u128 mask = {0, 0};
    if (g >= 64) {
        mask.hi = 1ull << (g - 64);
    } else {
        mask.lo = 1ull << g;
    }
    /* The operand with more trailing zeros runs out of set bits sooner. */
    struct nvx_checksums_u128 multiplier = a, multiplicand = b;
    if (s_trailing_zeros(b) > s_trailing_zeros(a)) {
        multiplier = b;
        multiplicand = a;
    }
    while (multiplier.lo != 0 || multiplier.hi != 0) {
        /* The mask starts one place above the top coefficient, so the first shift brings it to the
           x^0 bit. */
        mask = s_shift_right_1(mask);
        /* A set bit 0 is the term that would overflow the width. XOR with the polynomial clears it
           and sets the bit just above the width, which the shift brings down to the top bit, so
           the multiplicand stays within the width. */
        if (multiplicand.lo & 1) {
            multiplicand.lo ^= polynomial.lo;
            multiplicand.hi ^= polynomial.hi;
        }
        multiplicand = s_shift_right_1(multiplicand);
        if ((multiplier.lo & mask.lo) || (multiplier.hi & mask.hi)) {
            result.lo ^= multiplicand.lo;
            result.hi ^= multiplicand.hi;
            multiplier.lo &= ~mask.lo;
            multiplier.hi &= ~mask.hi;
        }
        if (mask.lo == 0 && mask.hi == 0) {
            break; /* bits above the width cannot occur in a reduced CRC; never loop on them */
        }
    }
    return result;
}

/* Moves crc_a across length_b zero bytes and then XORs crc_b in, which works because CRCs are
   linear. */
static uint64_t s_combine(const struct nvx_checksums_crc_constants *c, uint64_t crc_a, uint64_t crc_b, uint64_t length_b) {
    if (length_b == 0) {
        return crc_a;
    }
    struct nvx_checksums_u128 acc = {crc_a, 0};
    /* Takes the length one hex digit at a time. For 515 (0x203) digit 0 applies the factor for 3
       bytes, digit 1 is skipped and digit 2 applies the one for 2 * 256 bytes. Testing j first
       keeps the shift at 60 or less. */
    for (unsigned j = 0; j < 16 && (length_b >> (4 * j)) != 0; ++j) {
        unsigned v = (unsigned)(length_b >> (4 * j)) & 0xF;
        if (v != 0) {
            struct nvx_checksums_u128 k = {c->shift_factors[j][v - 1], 0};
            /* The multiply adds one factor of x itself, so the stored factors are one short: 3
               bytes need 24 bits and use K(23). */
            acc = nvx_checksums_multiply_mod_p_reflected(c->polynomial, k, acc);
        }
    }
    return acc.lo ^ crc_b;
}

uint32_t nvx_checksums_crc32_combine_sw(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
    /* The cast drops nothing: the multiply keeps its result below bit 32 for this polynomial. */
    return (uint32_t)s_combine(&nvx_checksums_crc32_constants, crc_a, crc_b, length_b);
}

uint32_t nvx_checksums_crc32c_combine_sw(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
    return (uint32_t)s_combine(&nvx_checksums_crc32c_constants, crc_a, crc_b, length_b);
}

/* Here the polynomial's top bit is bit 64, which is why the shared multiply works on two halves. */
uint64_t nvx_checksums_crc64nvme_combine_sw(uint64_t crc_a, uint64_t crc_b, uint64_t length_b) {
    return s_combine(&nvx_checksums_crc64nvme_constants, crc_a, crc_b, length_b);
}
