#ifndef NVX_CHECKSUMS_INTEL_CRC_FOLD_H
#define NVX_CHECKSUMS_INTEL_CRC_FOLD_H

/*
 * Carry-less folding shared by the CRC kernels. A 128-bit lane is folded forward by D bytes
 * with a constant pair (low 64 bits times the first, high 64 bits times the second) and XORed
 * onto the data D bytes further on; the 512-bit forms do the same in each of four lanes.
 */

#include <nvx/checksums/private/crc_priv.h>

#include <immintrin.h>

#define NVX_CRC_TARGET_CLMUL __attribute__((target("sse4.2,pclmul")))
#define NVX_CRC_TARGET_AVX512 __attribute__((target("sse4.2,pclmul,avx2,avx512f,vpclmulqdq")))

static inline NVX_CRC_TARGET_CLMUL __m128i s_pair128(const uint64_t pair[2]) {
    return _mm_set_epi64x((long long)pair[1], (long long)pair[0]);
}

static inline NVX_CRC_TARGET_CLMUL __m128i s_fold128(__m128i x, __m128i k, __m128i data) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

static inline NVX_CRC_TARGET_CLMUL __m128i s_load128(const uint8_t *p) {
    return _mm_loadu_si128((const __m128i *)p);
}

static inline NVX_CRC_TARGET_AVX512 __m512i s_pair512(const uint64_t pair[2]) {
    return _mm512_broadcast_i32x4(_mm_set_epi64x((long long)pair[1], (long long)pair[0]));
}

static inline NVX_CRC_TARGET_AVX512 __m512i s_fold512(__m512i x, __m512i k, __m512i data) {
    __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, data, 0x96); /* three-way XOR */
}

static inline NVX_CRC_TARGET_AVX512 __m512i s_load512(const uint8_t *p) {
    return _mm512_loadu_si512((const void *)p);
}

/* The four lanes of a 512-bit accumulator folded by 48, 32 and 16 bytes onto the last. */
static inline NVX_CRC_TARGET_AVX512 __m128i s_reduce512(__m512i x, const struct nvx_checksums_fold_constants *f) {
    __m128i l0 = _mm512_extracti32x4_epi32(x, 0);
    __m128i l1 = _mm512_extracti32x4_epi32(x, 1);
    __m128i l2 = _mm512_extracti32x4_epi32(x, 2);
    __m128i l3 = _mm512_extracti32x4_epi32(x, 3);
    __m128i r = s_fold128(l0, s_pair128(f->k[3]), l3);
    r = s_fold128(l1, s_pair128(f->k[2]), r);
    return s_fold128(l2, s_pair128(f->k[1]), r);
}

#endif
