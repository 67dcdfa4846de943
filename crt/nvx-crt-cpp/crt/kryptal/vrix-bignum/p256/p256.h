#ifndef KRYPTAL_VRIX_BIGNUM_P256_H
#define KRYPTAL_VRIX_BIGNUM_P256_H

/* Constant-time P-256 scalar multiplication over Montgomery-Jacobian points: twelve words
 * X, Y, Z (four each, least significant first, x R mod p with R = 2^256); Z = 0 is the point
 * at infinity. */

#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* res = scalar P, for any four-word scalar. The MULX/ADX form needs BMI2 and ADX; the _alt form
 * runs on any x86-64. Both give the same words. res may be the same storage as point. */
void p256_montjscalarmul(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]);
void p256_montjscalarmul_alt(uint64_t res[12], const uint64_t scalar[4],
                             const uint64_t point[12]);

/* The doubling and addition the two multiplications run on (exposed to the tests only). The
 * addition gives (0, 0, 0), not the double, for two equal finite points. */
void p256_montjscalarmul_montjdouble(uint64_t p3[12], const uint64_t p1[12]);
void p256_montjscalarmul_montjadd(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12]);
void p256_montjscalarmul_alt_montjdouble(uint64_t p3[12], const uint64_t p1[12]);
void p256_montjscalarmul_alt_montjadd(uint64_t p3[12], const uint64_t p1[12],
                                      const uint64_t p2[12]);

#if defined(__cplusplus)
}
#endif

#endif
