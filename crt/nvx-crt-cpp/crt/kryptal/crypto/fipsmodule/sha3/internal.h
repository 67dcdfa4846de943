#ifndef KRYPTAL_CRYPTO_FIPSMODULE_SHA3_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_SHA3_INTERNAL_H

#include <openssl/sha3.h>

#if defined(__cplusplus)
extern "C" {
#endif

extern const uint64_t iotas[24];
extern const uint8_t keccak_rho8[32];
extern const uint8_t keccak_rho56[32];

/* All 24 rounds of Keccak-f[1600] on one state, round i with rc[i]. */
void sha3_keccak_f1600(uint64_t A[KECCAK1600_LANES], const uint64_t *rc);
/* The same on four consecutive states at once; needs AVX2. */
void sha3_keccak4_f1600_alt(uint64_t *A, const uint64_t *rc, const uint8_t *rho8,
                            const uint8_t *rho56);
/* XORs and permutes every whole block of |in|; returns the bytes left over. */
size_t keccak_absorb_blocks(uint64_t A[KECCAK1600_LANES], const uint8_t *in, size_t len,
                            size_t rate);
/* Permutes four consecutive states with whichever kernel the processor allows. */
void keccak_f1600_x4(uint64_t *A);

#if defined(__cplusplus)
}
#endif

#endif
