#ifndef KRYPTAL_VRIX_BIGNUM_BIGNUM_INV_H
#define KRYPTAL_VRIX_BIGNUM_BIGNUM_INV_H

/* Constant-time inversion modulo the NIST primes by batches of divsteps. Any input is accepted
 * (it need not be reduced); a multiple of p gives 0; z is always below p. z may be x. */

#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* z = x^-1 2^512 mod p_256: the Montgomery-form inverse of a Montgomery-form x. */
void bignum_montinv_p256(uint64_t z[4], const uint64_t x[4]);
/* z = x^-1 2^768 mod p_384. */
void bignum_montinv_p384(uint64_t z[6], const uint64_t x[6]);
/* z = x^-1 mod p_521, nine words. */
void bignum_inv_p521(uint64_t z[9], const uint64_t x[9]);

#if defined(__cplusplus)
}
#endif

#endif
