#ifndef KRYPTAL_VRIX_BIGNUM_P384_H
#define KRYPTAL_VRIX_BIGNUM_P384_H

/* Constant-time arithmetic modulo p_384 = 2^384 - 2^128 - 2^96 + 2^32 - 1 on six-word values
 * (least significant word first), and the Montgomery-Jacobian point kernels over it: eighteen
 * words X, Y, Z, each x 2^384 mod p_384; Z = 0 is the point at infinity.
 *
 * The routines without suffix use MULX, ADCX and ADOX and must run only where BMI2 and ADX are
 * present; their _alt twins use plain MUL and add-with-carry. Both give the same words. Every
 * result may share storage with any input. */

#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* z = (x + y) mod p for reduced x and y. */
void bignum_add_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
/* z = (x - y) mod p for reduced x and y. */
void bignum_sub_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
/* z = p - x, or 0 for x = 0 or x = p. */
void bignum_neg_p384(uint64_t z[6], const uint64_t x[6]);
/* 1 when any word of x is non-zero, else 0. */
uint64_t bignum_nonzero_6(const uint64_t x[6]);
/* 48 little-endian bytes to six words and back: a plain copy on this processor. */
void bignum_littleendian_6(uint64_t z[6], const uint64_t x[6]);
void bignum_fromlebytes_6(uint64_t z[6], const uint8_t x[48]);
void bignum_tolebytes_6(uint8_t z[48], const uint64_t x[6]);

/* Any six-word inputs; results below p. */
void bignum_montmul_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void bignum_montmul_p384_alt(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void bignum_montsqr_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_montsqr_p384_alt(uint64_t z[6], const uint64_t x[6]);
void bignum_tomont_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_tomont_p384_alt(uint64_t z[6], const uint64_t x[6]);
void bignum_deamont_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_deamont_p384_alt(uint64_t z[6], const uint64_t x[6]);

/* p3 = 2 p1 (a = -3); p3 may be p1. */
void p384_montjdouble(uint64_t p3[18], const uint64_t p1[18]);
void p384_montjdouble_alt(uint64_t p3[18], const uint64_t p1[18]);

/* res = scalar P for any six-word scalar; the all-zero triple at infinity. res may be point. */
void p384_montjscalarmul(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]);
void p384_montjscalarmul_alt(uint64_t res[18], const uint64_t scalar[6],
                             const uint64_t point[18]);

/* The addition the multiplications run on (exposed to the tests only). An input at infinity
 * gives the other input; two equal finite points give (0, 0, 0), not the double. */
void p384_montjscalarmul_montjadd(uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18]);
void p384_montjscalarmul_alt_montjadd(uint64_t p3[18], const uint64_t p1[18],
                                      const uint64_t p2[18]);

#if defined(__cplusplus)
}
#endif

#endif
