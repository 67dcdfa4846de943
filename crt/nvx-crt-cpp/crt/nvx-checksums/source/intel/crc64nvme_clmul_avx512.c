/* CRC64-NVME by carry-less folding over 16-byte lanes and 512-bit accumulators. */

#include "crc_fold.h"

/* Low 64 bits of the 65-bit reflection of floor(x^128 / P). */
#define NVX_CRC64NVME_MU 0x27ECFA329AEF9F77ull
/* The reflected polynomial with its x^64 term needs 65 bits. These are the low 64, equal to
   (reflected << 1) | 1 for kCrc64 in the tables; s_finish accounts for the top bit separately. */
#define NVX_CRC64NVME_POLY_LOW 0x34D926535897936Bull

/*
 * The folded lane plus the last n % 16 bytes into the CRC: the tail folds straight to the
 * 64-bit form (with r = 0 that is the plain step), then a Barrett reduction.
 */
static NVX_CRC_TARGET_CLMUL uint64_t s_finish(__m128i x, const uint8_t *end, size_t r) {
    const struct nvx_checksums_tail_constants *t = &nvx_checksums_crc64nvme_tail;
    __m128i value = _mm_xor_si128(
        _mm_clmulepi64_si128(x, s_pair128(t->k[r]), 0x00), _mm_clmulepi64_si128(x, s_pair128(t->k[r]), 0x11));
    if (r > 0) {
        /* Loads the last 16 bytes of input, some of them already folded, and masks those out. With
           r = 3 the mask is 13 zero bytes and then three of 0xFF. At least 16 bytes must lie
           before end, which holds because inputs shorter than 16 go to the software version. */
        __m128i block = _mm_and_si128(s_load128(end - 16), s_load128(nvx_checksums_masks_shifts + r));
        __m128i k127 = s_pair128(t->k[0]);
        /* The tail also needs the 64-bit shift of the CRC. Its low half would leave the lane, so
           it is multiplied by x^127, while its high half just moves down 8 bytes on the next line. */
        value = _mm_xor_si128(value, _mm_clmulepi64_si128(block, k127, 0x00));
        value = _mm_xor_si128(value, _mm_srli_si128(block, 8));
    }
    __m128i constants = _mm_set_epi64x((long long)NVX_CRC64NVME_POLY_LOW, (long long)NVX_CRC64NVME_MU);
    /* Barrett reduction: the low half of t1 is the quotient, and t2 is that quotient times the low
       64 bits of the polynomial. Shifting t1 up by 8 bytes adds the product with the implied 65th
       bit. The remainder ends up in the high half. */
    __m128i t1 = _mm_clmulepi64_si128(value, constants, 0x00);
    __m128i t2 = _mm_clmulepi64_si128(t1, constants, 0x10);
    __m128i reduced = _mm_xor_si128(_mm_xor_si128(value, t2), _mm_slli_si128(t1, 8));
    return ~(uint64_t)_mm_extract_epi64(reduced, 1);
}

/* Folds by 16 bytes while 16 remain, then finishes. */
static NVX_CRC_TARGET_CLMUL uint64_t s_fold16_and_finish(__m128i x, const uint8_t *p, size_t n) {
    const __m128i k16 = s_pair128(nvx_checksums_crc64nvme_fold.k[1]);
    while (n >= 16) {
        x = s_fold128(x, k16, s_load128(p));
        p += 16;
        n -= 16;
    }
    /* n is now 0 to 15, and p + n is the end of the input, which s_finish counts back from. */
    return s_finish(x, p + n, n);
}

/* Four lanes, 64 bytes apart in the stream, folded onto the last. */
static NVX_CRC_TARGET_CLMUL __m128i s_reduce4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const struct nvx_checksums_fold_constants *f = &nvx_checksums_crc64nvme_fold;
    d = s_fold128(a, s_pair128(f->k[3]), d);
    d = s_fold128(b, s_pair128(f->k[2]), d);
    return s_fold128(c, s_pair128(f->k[1]), d);
}

NVX_CRC_TARGET_CLMUL
uint64_t nvx_checksums_crc64nvme_intel_clmul(const uint8_t *input, int length, uint64_t previous) {
    /* A shorter input cannot fill one lane. The software version also deals with zero and negative
       lengths. */
    if (length < 16) {
        return nvx_checksums_crc64nvme_sw(input, length, previous);
    }
    const struct nvx_checksums_fold_constants *f = &nvx_checksums_crc64nvme_fold;
    /* The raw register sits in the low 8 bytes and is XORed over the first 8 message bytes; from
       there it is folded along with the data. */
    const __m128i init = _mm_cvtsi64_si128((long long)~previous);
    const uint8_t *p = input;
    size_t n = (size_t)length;
    __m128i x;
    if (n >= 64) {
        __m128i a[8];
        /* From 128 bytes up eight lanes run in parallel, below that four. The four-lane case has
           no loop of its own, since fewer than 64 bytes remain after the load. */
        int lanes = n >= 128 ? 8 : 4;
        for (int i = 0; i < lanes; ++i) {
            a[i] = s_load128(p + 16 * i);
        }
        a[0] = _mm_xor_si128(a[0], init);
        p += 16 * lanes;
        n -= 16 * (size_t)lanes;
        if (lanes == 8) {
            const __m128i k128 = s_pair128(f->k[8]);
            while (n >= 128) {
                for (int i = 0; i < 8; ++i) {
                    a[i] = s_fold128(a[i], k128, s_load128(p + 16 * i));
                }
                p += 128;
                n -= 128;
            }
            const __m128i k64 = s_pair128(f->k[4]);
            for (int i = 0; i < 4; ++i) {
                /* Lanes i and i + 4 are 64 bytes apart, so one fold with k[4] merges the later
                   four into the earlier positions. */
                a[i] = s_fold128(a[i], k64, a[i + 4]);
            }
            /* The loop above leaves n below 128, so at most one 64-byte block remains and testing
               that bit is enough. */
            if (n & 64) {
                for (int i = 0; i < 4; ++i) {
                    a[i] = s_fold128(a[i], k64, s_load128(p + 16 * i));
                }
                p += 64;
                n -= 64;
            }
        }
        x = s_reduce4(a[0], a[1], a[2], a[3]);
    } else {
        x = _mm_xor_si128(s_load128(p), init);
        p += 16;
        n -= 16;
    }
    return s_fold16_and_finish(x, p, n);
}

NVX_CRC_TARGET_AVX512
uint64_t nvx_checksums_crc64nvme_intel_avx512(const uint8_t *input, int length, uint64_t previous) {
    /* From 512 bytes on, the 256 loaded first are followed by at least one full 256-byte fold. */
    if (length < 512) {
        return nvx_checksums_crc64nvme_intel_clmul(input, length, previous);
    }
    const struct nvx_checksums_fold_constants *f = &nvx_checksums_crc64nvme_fold;
    const uint8_t *p = input;
    size_t len = (size_t)length;
    __m512i x0 = _mm512_xor_si512(s_load512(p), _mm512_zextsi128_si512(_mm_cvtsi64_si128((long long)~previous)));
    __m512i x1 = s_load512(p + 64);
    __m512i x2 = s_load512(p + 128);
    __m512i x3 = s_load512(p + 192);
    p += 256;
    const __m512i k256 = s_pair512(f->k[16]);
    /* The loop counts come from len and together cover the input exactly. For len = 1000 there are
       2 folds here, reaching byte 768, then (1000 / 64) % 4 = 3 reach 960, (1000 / 16) % 4 = 2
       reach 992, and s_finish takes the last 8. */
    for (size_t folds = (len - 256) / 256; folds > 0; --folds) {
        x0 = s_fold512(x0, k256, s_load512(p));
        x1 = s_fold512(x1, k256, s_load512(p + 64));
        x2 = s_fold512(x2, k256, s_load512(p + 128));
        x3 = s_fold512(x3, k256, s_load512(p + 192));
        p += 256;
    }
    const __m512i zero = _mm512_setzero_si512();
    /* x0, x1 and x2 lie 192, 128 and 64 bytes before x3, which is 12, 8 and 4 lanes. Folding onto
       zero yields the bare product, which is then XORed into x3. */
    x3 = _mm512_xor_si512(x3, s_fold512(x0, s_pair512(f->k[12]), zero));
    x3 = _mm512_xor_si512(x3, s_fold512(x1, s_pair512(f->k[8]), zero));
    x3 = s_fold512(x2, s_pair512(f->k[4]), x3);
    const __m512i k64 = s_pair512(f->k[4]);
    for (size_t folds = (len / 64) % 4; folds > 0; --folds) {
        x3 = s_fold512(x3, k64, s_load512(p));
        p += 64;
    }
    __m128i x = s_reduce512(x3, f);
    const __m128i k16 = s_pair128(f->k[1]);
    for (size_t folds = (len / 16) % 4; folds > 0; --folds) {
        x = s_fold128(x, k16, s_load128(p));
        p += 16;
    }
    /* The tail is found from the start of the input plus len, so p need not be carried any
       further. */
    return s_finish(x, input + len, len % 16);
}
