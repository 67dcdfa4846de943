#ifndef KRYPTAL_VRIX_BIGNUM_P521_H
#define KRYPTAL_VRIX_BIGNUM_P521_H

/* Constant-time arithmetic modulo p_521 = 2^521 - 1 on nine-word plain values (least
 * significant word first) and on P-521 points in plain Jacobian form: 27 words X, Y, Z; Z = 0 is
 * the point at infinity. The plain-named multiplying routines use MULX with the ADCX and ADOX
 * carry chains (BMI2 and ADX); their _alt twins run on any x86-64 and give the same words.
 * Results may share storage with any operand. */

#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Operands at most p (p itself standing for zero). */
void bignum_add_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void bignum_sub_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void bignum_neg_p521(uint64_t z[9], const uint64_t x[9]);
void bignum_mul_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void bignum_mul_p521_alt(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void bignum_sqr_p521(uint64_t z[9], const uint64_t x[9]);
void bignum_sqr_p521_alt(uint64_t z[9], const uint64_t x[9]);
/* The 66-byte little-endian form; bytes after the 66th are left alone. */
void bignum_tolebytes_p521(uint8_t z[66], const uint64_t x[9]);
/* The value of 66 little-endian bytes, neither reduced nor range-checked. */
void bignum_fromlebytes_p521(uint64_t z[9], const uint8_t x[66]);

/* p3 = 2 p1 for coordinates at most p; outputs below p. */
void p521_jdouble(uint64_t p3[27], const uint64_t p1[27]);
void p521_jdouble_alt(uint64_t p3[27], const uint64_t p1[27]);

/* res = scalar P for any nine-word scalar and any nine-word coordinates; the point at infinity
 * comes back as 27 zero words. res may share storage with the scalar or the point. */
void p521_jscalarmul(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]);
void p521_jscalarmul_alt(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]);

/* The multiplication's own routines, exposed to the tests. The addition gives (0, 0, 0), not
 * the double, for two equal finite points. */
void p521_jscalarmul_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]);
void p521_jscalarmul_alt_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]);
void p521_jscalarmul_jdouble(uint64_t p3[27], const uint64_t p1[27]);
void p521_jscalarmul_alt_jdouble(uint64_t p3[27], const uint64_t p1[27]);
void p521_jscalarmul_mul_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void p521_jscalarmul_alt_mul_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void p521_jscalarmul_sqr_p521(uint64_t z[9], const uint64_t x[9]);
void p521_jscalarmul_alt_sqr_p521(uint64_t z[9], const uint64_t x[9]);
void p521_jscalarmul_reduce_p521(uint64_t z[9], const uint64_t x[9]);
void p521_jscalarmul_alt_reduce_p521(uint64_t z[9], const uint64_t x[9]);
void p521_jscalarmul_reduce_n521(uint64_t z[9], const uint64_t x[9]);
void p521_jscalarmul_alt_reduce_n521(uint64_t z[9], const uint64_t x[9]);

#if defined(__cplusplus)
}
#endif

#endif
