#ifndef NVX_CHECKSUMS_PRIVATE_CRC_PRIV_H
#define NVX_CHECKSUMS_PRIVATE_CRC_PRIV_H

/*
 * The library's inside: every CRC kernel, the selection and the processor-feature cache, the
 * tables and the constants. Exposed so the tests can run each kernel directly and steer the
 * feature cache through every branch; nothing else should include it.
 */

#include <nvx/common/common.h>

#include <stddef.h>
#include <stdint.h>

NVX_EXTERN_C_BEGIN

typedef uint32_t(nvx_checksums_crc32_fn)(const uint8_t *input, int length, uint32_t previous);
typedef uint64_t(nvx_checksums_crc64_fn)(const uint8_t *input, int length, uint64_t previous);
typedef uint32_t(nvx_checksums_crc32_combine_fn)(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);
typedef uint64_t(nvx_checksums_crc64_combine_fn)(uint64_t crc_a, uint64_t crc_b, uint64_t length_b);

/* A 128-bit value as two halves. */
struct nvx_checksums_u128 {
    uint64_t lo;
    uint64_t hi;
};

/*
 * Per algorithm: the polynomial as the multiply takes it (bit w set, below it the reflected
 * polynomial shifted up by one with bit 0 set) and, for each nibble position j of a length and
 * each nibble value v from 1 to 15, the shift operator for v * 16^j zero bytes
 * (K(8 * v * 16^j - 1); K(n) is the bit reversal of x^n mod P over the width).
 */
struct nvx_checksums_crc_constants {
    struct nvx_checksums_u128 polynomial;
    uint64_t shift_factors[16][15];
};

extern const struct nvx_checksums_crc_constants nvx_checksums_crc32_constants;
extern const struct nvx_checksums_crc_constants nvx_checksums_crc32c_constants;
extern const struct nvx_checksums_crc_constants nvx_checksums_crc64nvme_constants;

/* Slice-by-16 tables (CRC32, CRC32C) and slice-by-8 (CRC64-NVME); table 0 is the byte table. */
struct nvx_checksums_crc32_tables {
    uint32_t t[16][256];
};
struct nvx_checksums_crc64_tables {
    uint64_t t[8][256];
};
extern const struct nvx_checksums_crc32_tables nvx_checksums_crc32_tables;
extern const struct nvx_checksums_crc32_tables nvx_checksums_crc32c_tables;
extern const struct nvx_checksums_crc64_tables nvx_checksums_crc64nvme_tables;
#define CRC32_TABLE (nvx_checksums_crc32_tables.t)
#define CRC32C_TABLE (nvx_checksums_crc32c_tables.t)
#define crc64nvme_table_le (nvx_checksums_crc64nvme_tables.t)

/*
 * Folding constants. A fold by D bytes multiplies a lane's low 64 bits by the first of a pair
 * and its high 64 bits by the second; entry i serves D = 16 * i:
 * CRC32C {K(8D + 31), K(8D - 33)}, CRC64-NVME {K(8D + 63), K(8D - 1)}.
 */
struct nvx_checksums_fold_constants {
    uint64_t k[17][2];
};
extern const struct nvx_checksums_fold_constants nvx_checksums_crc32c_fold;
extern const struct nvx_checksums_fold_constants nvx_checksums_crc64nvme_fold;
/* CRC64-NVME, a tail of r bytes folded straight to the 64-bit form: {K(8r + 127), K(8r + 63)}. */
struct nvx_checksums_tail_constants {
    uint64_t k[16][2];
};
extern const struct nvx_checksums_tail_constants nvx_checksums_crc64nvme_tail;
/* CRC32C streams carried across s bytes (K(8s - 33)) for s = 2048, 1024, 680, 344, 168, 80. */
struct nvx_checksums_stream_constants {
    uint64_t k[6];
};
extern const struct nvx_checksums_stream_constants nvx_checksums_crc32c_streams;

/* 16 zero bytes then 16 bytes of FF: 16 bytes read from offset r keep the last r bytes. */
extern const uint8_t nvx_checksums_masks_shifts[32];

/* Portable kernels. */
uint32_t nvx_checksums_crc32_sw(const uint8_t *input, int length, uint32_t previous);
uint32_t nvx_checksums_crc32c_sw(const uint8_t *input, int length, uint32_t previous);
uint64_t nvx_checksums_crc64nvme_sw(const uint8_t *input, int length, uint64_t previous);

/* Processor kernels: callers make sure the processor has what each needs. */
uint32_t nvx_checksums_crc32c_intel_avx512_with_sse_fallback(const uint8_t *input, int length, uint32_t previous);
uint32_t nvx_checksums_crc32c_clmul_sse42(const uint8_t *input, int length, uint32_t previous);
uint64_t nvx_checksums_crc64nvme_intel_avx512(const uint8_t *input, int length, uint64_t previous);
uint64_t nvx_checksums_crc64nvme_intel_clmul(const uint8_t *input, int length, uint64_t previous);

uint32_t nvx_checksums_crc32_combine_sw(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);
uint32_t nvx_checksums_crc32c_combine_sw(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);
uint64_t nvx_checksums_crc64nvme_combine_sw(uint64_t crc_a, uint64_t crc_b, uint64_t length_b);

/* a * b * x mod P over reflected operands (see the constants record for the polynomial form). */
struct nvx_checksums_u128 nvx_checksums_multiply_mod_p_reflected(
    struct nvx_checksums_u128 polynomial,
    struct nvx_checksums_u128 a,
    struct nvx_checksums_u128 b);

/* Selection: fills the pointers that are unset. */
void nvx_checksums_crc32_init(void);
void nvx_checksums_crc64_init(void);

/* The feature cache the kernels consult: PCLMULQDQ, SSE4.2, AVX-512 foundation, VPCLMULQDQ. */
struct nvx_checksums_cpu_features {
    bool pclmulqdq;
    bool sse42;
    bool avx512f;
    bool vpclmulqdq;
};
void nvx_checksums_init_detection_cache(void);
struct nvx_checksums_cpu_features nvx_checksums_cpu_features_get(void);
/* Test seam: replaces the cache (only with features the processor has, or a kernel faults). */
void nvx_checksums_cpu_features_override(struct nvx_checksums_cpu_features features);

NVX_EXTERN_C_END

#endif
