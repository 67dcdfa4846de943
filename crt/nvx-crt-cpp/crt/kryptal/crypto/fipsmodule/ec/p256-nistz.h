#ifndef KRYPTAL_CRYPTO_EC_P256_NISTZ_H
#define KRYPTAL_CRYPTO_EC_P256_NISTZ_H

/* The P-256 kernels under the curve method EC_GFp_nistz256_method: field and order arithmetic
 * in Montgomery form (R = 2^256), point doubling and additions, constant-time table selection
 * and the variable-time scalar inversion. The multiplications and point routines run their MULX
 * and ADX form when word 2 of OPENSSL_ia32cap_P has bits 8 and 19 set, their plain form
 * otherwise; the selections their AVX2 form on bit 5. Every form gives the same words. */

#include <stdint.h>

#include "internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

#define P256_LIMBS 4

/* X, Y, Z, Montgomery form; Z = 0 is the point at infinity. */
typedef struct {
  BN_ULONG X[P256_LIMBS];
  BN_ULONG Y[P256_LIMBS];
  BN_ULONG Z[P256_LIMBS];
} P256_POINT;

/* X, Y, Montgomery form; all zero stands for the point at infinity. */
typedef struct {
  BN_ULONG X[P256_LIMBS];
  BN_ULONG Y[P256_LIMBS];
} P256_POINT_AFFINE;

typedef P256_POINT_AFFINE P256_POINT_AFFINE_ROW[64];

/* res = a b 2^-256 mod p (a b < p 2^256 gives a result below p). */
void ecp_nistz256_mul_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                           const BN_ULONG b[P256_LIMBS]);
void ecp_nistz256_sqr_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS]);
/* res = -a mod p for a below p. */
void ecp_nistz256_neg(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS]);
/* res = a b 2^-256 mod n, n the group order. */
void ecp_nistz256_ord_mul_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                               const BN_ULONG b[P256_LIMBS]);
/* rep >= 1 Montgomery squarings modulo n. */
void ecp_nistz256_ord_sqr_mont(BN_ULONG res[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                               BN_ULONG rep);

/* r may be a or b in all three. */
void ecp_nistz256_point_double(P256_POINT *r, const P256_POINT *a);
void ecp_nistz256_point_add(P256_POINT *r, const P256_POINT *a, const P256_POINT *b);
/* b must not be the same finite point as a. */
void ecp_nistz256_point_add_affine(P256_POINT *r, const P256_POINT *a,
                                   const P256_POINT_AFFINE *b);

/* Entry index - 1, or all zero for index 0 or past the end, reading the whole table. */
void ecp_nistz256_select_w5(P256_POINT *out, const P256_POINT table[16], int index);
void ecp_nistz256_select_w7(P256_POINT_AFFINE *out, const P256_POINT_AFFINE table[64],
                            int index);

/* out = a^-1 mod n for odd n, 1 on success; 0 (out untouched) when a has no inverse. Variable
 * time: public values only. Needs AVX. */
int beeu_mod_inverse_vartime(BN_ULONG out[P256_LIMBS], const BN_ULONG a[P256_LIMBS],
                             const BN_ULONG n[P256_LIMBS]);

/* The method's own routines, reachable through the method table; exposed for the tests. */
void ecp_nistz256_inv0_mod_ord(const EC_GROUP *group, EC_SCALAR *out, const EC_SCALAR *in);
int ecp_nistz256_scalar_to_montgomery_inv_vartime(const EC_GROUP *group, EC_SCALAR *out,
                                                  const EC_SCALAR *in);
int ecp_nistz256_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p,
                                  const EC_SCALAR *r);
int ecp_nistz256_get_affine(const EC_GROUP *group, const EC_JACOBIAN *point, EC_FELEM *x,
                            EC_FELEM *y);
void ecp_nistz256_point_mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p,
                            const EC_SCALAR *scalar);
void ecp_nistz256_point_mul_base(const EC_GROUP *group, EC_JACOBIAN *r,
                                 const EC_SCALAR *scalar);
void ecp_nistz256_points_mul_public(const EC_GROUP *group, EC_JACOBIAN *r,
                                    const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                                    const EC_SCALAR *p_scalar);

/* The generator multiples, row i entry j = (j + 1) 2^(7 i) G (for the tests). */
const P256_POINT_AFFINE_ROW *ecp_nistz256_precomputed_table(void);

#if defined(__cplusplus)
}
#endif

#endif
