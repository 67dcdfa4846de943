/* The Curve25519 kernels: X25519, edwards25519 point codec and scalar multiplications, and
 * scalar arithmetic modulo the group order. Numbers are arrays of 64-bit words, least
 * significant first (the same memory as the little-endian byte string). Each routine that
 * multiplies field elements comes in two forms: the plain name uses MULX, ADCX and ADOX and
 * may only run where BMI2 and ADX are present; the _alt form needs base x86-64 only. Both
 * give identical results, run in time independent of their inputs' values (bignum_mod_n25519
 * depends on its word count only) and wipe their working state before returning. */

#ifndef KRYPTAL_VRIX_BIGNUM_CURVE25519_VRIX_H
#define KRYPTAL_VRIX_BIGNUM_CURVE25519_VRIX_H

#include <stdint.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Affine edwards25519 point: x in words 0-3, y in words 4-7. */
typedef struct {
  uint64_t x[4];
  uint64_t y[4];
} edwards25519_affine;

/* Scalars modulo n = 2^252 + 27742317777372353535851937790883648493. */
void bignum_mod_n25519(uint64_t z[4], uint64_t k, const uint64_t *x);
void bignum_madd_n25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                        const uint64_t c[4]);
void bignum_madd_n25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                            const uint64_t c[4]);
/* (p - x) mod p for x <= p. */
void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]);
/* x^-1 mod p, canonical; 0 for x = 0 mod p. Any 256-bit x. */
void bignum_inv_p25519(uint64_t z[4], const uint64_t x[4]);

/* 0 and the point when c is a canonical encoding of a curve point, else 1 (z still written). */
uint64_t edwards25519_decode(edwards25519_affine *z, const uint8_t c[32]);
uint64_t edwards25519_decode_alt(edwards25519_affine *z, const uint8_t c[32]);
void edwards25519_encode(uint8_t z[32], const edwards25519_affine *p);

/* res = (s mod n)·B. */
void edwards25519_scalarmulbase(edwards25519_affine *res, const uint64_t s[4]);
void edwards25519_scalarmulbase_alt(edwards25519_affine *res, const uint64_t s[4]);
/* res = s·P + t·B. */
void edwards25519_scalarmuldouble(edwards25519_affine *res, const uint64_t s[4],
                                  const edwards25519_affine *p, const uint64_t t[4]);
void edwards25519_scalarmuldouble_alt(edwards25519_affine *res, const uint64_t s[4],
                                      const edwards25519_affine *p, const uint64_t t[4]);

/* X25519(scalar, u) of RFC 7748, with the scalar decoding applied by the kernel. */
void curve25519_x25519(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]);
void curve25519_x25519_alt(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]);
void curve25519_x25519_byte(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32]);
void curve25519_x25519_byte_alt(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32]);
/* X25519(scalar, 9). */
void curve25519_x25519base(uint64_t res[4], const uint64_t scalar[4]);
void curve25519_x25519base_alt(uint64_t res[4], const uint64_t scalar[4]);
void curve25519_x25519base_byte(uint8_t res[32], const uint8_t scalar[32]);
void curve25519_x25519base_byte_alt(uint8_t res[32], const uint8_t scalar[32]);

/* Overwrites 4 KB of stack below the caller's frame, where the frame of the routine it has just
 * called lay, so that no spilled copy of a secret survives there. */
void vrix_burn_stack(void);

/* The fixed tables: 506 entries of three field elements for the fixed-base multiplications,
 * eight for the double multiplication. Each form's name reads the same data. */
extern const uint64_t edwards25519_scalarmulbase_constant[506 * 12];
extern const uint64_t edwards25519_scalarmulbase_alt_constant[506 * 12];
extern const uint64_t edwards25519_scalarmuldouble_constant[8 * 12];
extern const uint64_t edwards25519_scalarmuldouble_alt_constant[8 * 12];
extern const uint64_t curve25519_x25519base_constant[506 * 12];
extern const uint64_t curve25519_x25519base_alt_constant[506 * 12];

#if defined(__cplusplus)
}
#endif

#endif
