/* CRC32C with the SSE4.2 crc32 instruction, three interleaved streams and 512-bit folding. */

#include "crc_fold.h"

#include <string.h>

static inline uint64_t s_load_u64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

static inline NVX_CRC_TARGET_CLMUL uint32_t s_bytes(uint32_t crc, const uint8_t *p, size_t n) {
    while (n--) {
        crc = _mm_crc32_u8(crc, *p++);
    }
    return crc;
}

static inline NVX_CRC_TARGET_CLMUL uint32_t s_words_then_bytes(uint32_t crc, const uint8_t *p, size_t n) {
    while (n >= 8) {
        /* The instruction returns its 32-bit result zero-extended to 64 bits, so the cast loses
           nothing. */
        crc = (uint32_t)_mm_crc32_u64(crc, s_load_u64(p));
        p += 8;
        n -= 8;
    }
    return s_bytes(crc, p, n);
}

/* Carries a stream's CRC across the bytes after it: crc32(0, clmul(crc, K)). */
static inline NVX_CRC_TARGET_CLMUL uint32_t s_shift(uint32_t crc, uint64_t k) {
    /* Both factors fit in 32 bits, so the product has at most 63 bits and its low half holds all
       of it. The crc32 step then reduces it modulo the polynomial. */
    __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128((int)crc), _mm_cvtsi64_si128((long long)k), 0x00);
    return (uint32_t)_mm_crc32_u64(0, (uint64_t)_mm_cvtsi128_si64(product));
}

/* One block of three streams of a, b and c bytes, the first two carried with k_first, k_second. */
static inline NVX_CRC_TARGET_CLMUL uint32_t
    s_three_streams(uint32_t crc, const uint8_t *p, size_t a, size_t b, size_t c, uint64_t k_first, uint64_t k_second) {
    /* The first stream continues the running CRC and the others start from zero. A CRC without its
       inversions is linear, so the separate results can be shifted into place and XORed together. */
    uint32_t c1 = crc, c2 = 0, c3 = 0;
    const uint8_t *p2 = p + a, *p3 = p + a + b;
    /* b is left out of the maximum, so it must not exceed the larger of a and c. The sizes must
       also be multiples of 8, as each step reads 8 bytes. The three calls below keep to both
       rules. */
    size_t longest = a > c ? a : c;
    for (size_t i = 0; i < longest; i += 8) {
        if (i < a) {
            c1 = (uint32_t)_mm_crc32_u64(c1, s_load_u64(p + i));
        }
        if (i < b) {
            c2 = (uint32_t)_mm_crc32_u64(c2, s_load_u64(p2 + i));
        }
        if (i < c) {
            c3 = (uint32_t)_mm_crc32_u64(c3, s_load_u64(p3 + i));
        }
    }
    /* Nothing in the block follows the third stream, so c3 needs no shift. */
    return s_shift(c1, k_first) ^ s_shift(c2, k_second) ^ c3;
}

NVX_CRC_TARGET_CLMUL
uint32_t nvx_checksums_crc32c_clmul_sse42(const uint8_t *input, int length, uint32_t previous) {
    if (length <= 0) {
        return previous;
    }
    uint32_t crc = ~previous;
    size_t n = (size_t)length;
    /* Alignment below may use up to 7 bytes. Sending shorter inputs away first keeps n -=
       misalignment from wrapping. */
    if (n < 8) {
        return ~s_bytes(crc, input, n);
    }
    size_t misalignment = (8 - ((uintptr_t)input & 7)) & 7;
    crc = s_bytes(crc, input, misalignment);
    input += misalignment;
    n -= misalignment;

    /* s_shift needs the carry-less multiply. Without it the whole input goes through the
       single-stream loop at the end, with the same result. */
    if (nvx_checksums_cpu_features_get().pclmulqdq) {
        const uint64_t *k = nvx_checksums_crc32c_streams.k;
        while (n >= 3072) {
            crc = s_three_streams(crc, input, 1024, 1024, 1024, k[0], k[1]);
            input += 3072;
            n -= 3072;
        }
        while (n >= 1024) {
            /* The streams need whole 8-byte words, and 1024 does not split into three equal ones:
               344 + 336 + 344 = 1024. This loop runs at most twice, because the one above leaves
               fewer than 3072 bytes. */
            crc = s_three_streams(crc, input, 344, 336, 344, k[2], k[3]);
            input += 1024;
            n -= 1024;
        }
        while (n >= 256) {
            /* 88 + 88 + 80 = 256, so 168 bytes follow the first stream and 80 the second, matching
               k[4] and k[5]. */
            crc = s_three_streams(crc, input, 88, 88, 80, k[4], k[5]);
            input += 256;
            n -= 256;
        }
    }
    return ~s_words_then_bytes(crc, input, n);
}

NVX_CRC_TARGET_AVX512
uint32_t nvx_checksums_crc32c_intel_avx512_with_sse_fallback(const uint8_t *input, int length, uint32_t previous) {
    if (length <= 0) {
        return previous;
    }
    uint32_t crc = ~previous;
    size_t n = (size_t)length;
    if (n < 8) {
        return ~s_bytes(crc, input, n);
    }
    size_t misalignment = (8 - ((uintptr_t)input & 7)) & 7;
    crc = s_bytes(crc, input, misalignment);
    input += misalignment;
    n -= misalignment;

    struct nvx_checksums_cpu_features features = nvx_checksums_cpu_features_get();
    /* The four accumulators take 256 bytes to fill, so a shorter input skips the folding and goes
       straight to the code after this block. */
    if (features.avx512f && features.vpclmulqdq && features.pclmulqdq && n >= 256) {
        const struct nvx_checksums_fold_constants *f = &nvx_checksums_crc32c_fold;
        /* The running CRC is XORed into the first four message bytes and the rest of the vector is
           zero-extended, so the folded data already contains it. */
        __m512i x0 = _mm512_xor_si512(s_load512(input), _mm512_zextsi128_si512(_mm_cvtsi32_si128((int)crc)));
        __m512i x1 = s_load512(input + 64);
        __m512i x2 = s_load512(input + 128);
        __m512i x3 = s_load512(input + 192);
        input += 256;
        n -= 256;
        /* Each accumulator jumps over the 256 bytes held by all four, which is 16 lanes, hence
           k[16]. */
        const __m512i k256 = s_pair512(f->k[16]);
        while (n >= 256) {
            x0 = s_fold512(x0, k256, s_load512(input));
            x1 = s_fold512(x1, k256, s_load512(input + 64));
            x2 = s_fold512(x2, k256, s_load512(input + 128));
            x3 = s_fold512(x3, k256, s_load512(input + 192));
            input += 256;
            n -= 256;
        }
        const __m512i k128 = s_pair512(f->k[8]);
        const __m512i k64 = s_pair512(f->k[4]);
        /* x0 lies 128 bytes before x2, and x1 lies 128 before x3. The two results are then 64
           bytes apart, and one more fold leaves a single accumulator. */
        __m512i x = s_fold512(s_fold512(x0, k128, x2), k64, s_fold512(x1, k128, x3));
        while (n >= 64) {
            x = s_fold512(x, k64, s_load512(input));
            input += 64;
            n -= 64;
        }
        __m128i r = s_reduce512(x, f);
        /* The 16 bytes in r have the same remainder as everything folded so far, including the
           starting CRC. The instruction therefore starts from 0, low half first, to follow memory
           order. */
        crc = (uint32_t)_mm_crc32_u64(0, (uint64_t)_mm_cvtsi128_si64(r));
        crc = (uint32_t)_mm_crc32_u64(crc, (uint64_t)_mm_extract_epi64(r, 1));
    }
    if (features.sse42 && features.pclmulqdq) {
        /* The callee inverts its argument on entry, so the raw register is passed inverted. If
           folding used up everything, n is 0 and the callee returns ~crc unchanged, which is
           already the finished value. */
        return nvx_checksums_crc32c_clmul_sse42(input, (int)n, ~crc);
    }
    return ~s_words_then_bytes(crc, input, n);
}
