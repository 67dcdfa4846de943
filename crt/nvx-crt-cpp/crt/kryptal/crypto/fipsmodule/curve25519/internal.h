/*
 * Shares the field and point types and the prototypes of the Curve25519 code, with C linkage under
 * C++. Field values move between two types: multiplication returns a tight fe, while unreduced
 * sums and differences are kept as fe_loose until a carry or another multiplication tightens them.
 * x25519_ge_add and x25519_ge_sub return a completed point, which has to be converted to ge_p2 or
 * ge_p3 before the next operation can use it. The six X25519 and Ed25519 primitives are declared
 * in two sets told apart by suffix, and the const qualifiers of the two sets differ.
 */
#ifndef KRYPTAL_CRYPTO_FIPSMODULE_CURVE25519_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_CURVE25519_INTERNAL_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* A field element modulo 2^255 - 19 in five 51-bit limbs. Tight: each limb below 1.1·2^51;
 * loose: below 3.3·2^51. Any integer in range stands for its residue. */
typedef struct { uint64_t v[5]; } fe;
/* Has the same layout as fe but is a separate type, so that passing an unreduced value where a
   tight one is needed fails to compile. */
typedef struct { uint64_t v[5]; } fe_loose;

/* edwards25519 points: projective, extended, completed, precomputed affine and cached. */
typedef struct { fe X, Y, Z; } ge_p2;
/* x = X/Z, y = Y/Z and T = X·Y/Z. T must be kept in step with X and Y, since additions read it. */
typedef struct { fe X, Y, Z, T; } ge_p3;
/* x = X/Z and y = Y/T, with two different denominators, so X, Y and Z must not be read as a ge_p2. */
typedef struct { fe_loose X, Y, Z, T; } ge_p1p1;
/* y + x, y - x and 2d·x·y of an affine point; the missing Z is taken as 1. */
typedef struct { fe_loose yplusx, yminusx, xy2d; } ge_precomp;
/* Y + X, Y - X, Z and 2d·T, the second operand of the general addition and subtraction. */
typedef struct { fe_loose YplusX, YminusX, Z, T2d; } ge_cached;

/* Used to recover x when a point is decoded. */
extern const fe k25519d;      /* d = -121665/121666 */
/* Goes into the T product of the cached and precomputed forms. */
extern const fe k25519d2;     /* 2d */
/* Corrects a candidate root during decoding when its square has the wrong sign. */
extern const fe k25519sqrtm1; /* sqrt(-1) */

/* Takes loose limbs and returns tight ones; out may be one of the inputs. */
void fe_mul_impl(uint64_t out[5], const uint64_t in1[5], const uint64_t in2[5]);
/* Needs a tight input, because p is subtracted only once, and writes the canonical bytes. */
void fe_tobytes(uint8_t s[32], const fe *f);
/* Ignores bit 255 and accepts values of p and above, so a successful load does not prove a
   canonical encoding. */
void fe_frombytes(fe *h, const uint8_t s[32]);
/* Yields 0 for 0, so a caller for whom that matters has to test the input. */
void fe_loose_invert(fe *out, const fe_loose *z);

/* Returns 1 for a canonical encoding of a curve point, else 0, in which case h must not be used.
   Its running time depends on the input, so it is for public data. */
int x25519_ge_frombytes_vartime(ge_p3 *h, const uint8_t s[32]);
void x25519_ge_tobytes(uint8_t s[32], const ge_p2 *h);
void x25519_ge_p3_to_cached(ge_cached *r, const ge_p3 *p);
/* Choose this when a doubling follows and the ge_p3 conversion when an addition does: it saves the
   multiplication that makes T. */
void x25519_ge_p1p1_to_p2(ge_p2 *r, const ge_p1p1 *p);
void x25519_ge_p1p1_to_p3(ge_p3 *r, const ge_p1p1 *p);
void x25519_ge_add(ge_p1p1 *r, const ge_p3 *p, const ge_cached *q);
void x25519_ge_sub(ge_p1p1 *r, const ge_p3 *p, const ge_cached *q);
/* a·B for a scalar below 2^255, constant time. */
void x25519_ge_scalarmult_base(ge_p3 *h, const uint8_t a[32]);
/* scalar·A, constant time. */
void x25519_ge_scalarmult(ge_p2 *r, const uint8_t scalar[32], const ge_p3 *A);
/* a·P, constant time, from a table of the 15 sums of 2^(64k)·P over the set bits k of
 * 1..15, each as 32 bytes of affine x then y. */
void x25519_ge_scalarmult_small_precomp(ge_p3 *h, const uint8_t a[32],
                                        const uint8_t precomp_table[15 * 2 * 32]);
/* a·A + b·B, variable time. */
void ge_double_scalarmult_vartime(ge_p2 *r, const uint8_t a[32], const ge_p3 *A,
                                  const uint8_t b[32]);
/* The first 32 bytes of |s| become the 64-byte integer in |s| modulo the group order l. */
void x25519_sc_reduce(uint8_t s[64]);
/* s = (a·b + c) mod l. */
void sc_muladd(uint8_t s[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]);

/* The portable X25519 and Ed25519 routines. */
void x25519_scalar_mult_generic_nohw(uint8_t out[32], const uint8_t scalar[32],
                                     const uint8_t point[32]);
/* Clamps a copy of the private key; the caller's bytes stay as they are. */
void x25519_public_from_private_nohw(uint8_t out_public_value[32],
                                     const uint8_t private_key[32]);
void ed25519_public_key_from_hashed_seed_nohw(uint8_t out_public_key[32], uint8_t a[32]);
/* r is both input and working storage: its first 32 bytes are replaced by the reduced nonce. */
void ed25519_sign_nohw(uint8_t out_sig[64], uint8_t r[64], const uint8_t *s,
                       const uint8_t *A, const void *message, size_t message_len,
                       const uint8_t *dom2, size_t dom2_len);
/* Returns 0 if the public key does not decode. Otherwise it returns 1 with the recomputed R, which
   the caller must compare with R_expected. */
int ed25519_verify_nohw(uint8_t R_computed_encoded[32], const uint8_t public_key[32],
                        uint8_t R_expected[32], uint8_t S[32], const uint8_t *message,
                        size_t message_len, const uint8_t *dom2, size_t dom2_len);
/* Returns 1 if the bytes decode to a point on the curve, else 0. */
int ed25519_check_public_key_nohw(const uint8_t public_key[32]);

/* The same routines on the verified kernels, in the form the capability words allow. */
void x25519_scalar_mult_generic_vrix_bignum(uint8_t out[32], const uint8_t scalar[32],
                                            const uint8_t point[32]);
void x25519_public_from_private_vrix_bignum(uint8_t out_public_value[32],
                                            const uint8_t private_key[32]);
void ed25519_public_key_from_hashed_seed_vrix_bignum(uint8_t out_public_key[32],
                                                     const uint8_t a[32]);
/* Here r is const, so unlike with the portable routine the caller cannot count on finding the
   reduced nonce in it afterwards. */
void ed25519_sign_vrix_bignum(uint8_t out_sig[64], const uint8_t r[64], const uint8_t s[32],
                              const uint8_t A[32], const void *message, size_t message_len,
                              const uint8_t *dom2, size_t dom2_len);
int ed25519_verify_vrix_bignum(uint8_t R_computed_encoded[32], const uint8_t public_key[32],
                               const uint8_t R_expected[32], const uint8_t S[32],
                               const uint8_t *message, size_t message_len, const uint8_t *dom2,
                               size_t dom2_len);
int ed25519_check_public_key_vrix_bignum(const uint8_t public_key[32]);

/* SHA-512 of up to four pieces; the third and fourth only when their length is not 0. */
void ed25519_sha512(uint8_t out[64], const void *input1, size_t len1, const void *input2,
                    size_t len2, const void *input3, size_t len3, const void *input4,
                    size_t len4);

/* Selects the Ed25519 variant. The internal functions below take it as a plain int, so the
   compiler does not reject other values. */
enum ed25519_algorithm_t { ED25519_ALG = 0, ED25519CTX_ALG = 1, ED25519PH_ALG = 2 };
int ed25519_sign_internal(int alg, uint8_t out_sig[64], const uint8_t *message,
                          size_t message_len, const uint8_t private_key[64],
                          const uint8_t *ctx, size_t ctx_len);
int ed25519_verify_internal(int alg, const uint8_t *message, size_t message_len,
                            const uint8_t signature[64], const uint8_t public_key[32],
                            const uint8_t *ctx, size_t ctx_len);

int ED25519_keypair_internal(uint8_t out_public_key[32], uint8_t out_private_key[64]);
int ED25519_sign_no_self_test(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                              const uint8_t private_key[64]);
int ED25519_verify_no_self_test(const uint8_t *message, size_t message_len,
                                const uint8_t signature[64], const uint8_t public_key[32]);
int ED25519ctx_sign_no_self_test(uint8_t out_sig[64], const uint8_t *message,
                                 size_t message_len, const uint8_t private_key[64],
                                 const uint8_t *context, size_t context_len);
int ED25519ctx_verify_no_self_test(const uint8_t *message, size_t message_len,
                                   const uint8_t signature[64], const uint8_t public_key[32],
                                   const uint8_t *context, size_t context_len);
int ED25519ph_sign_no_self_test(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                                const uint8_t private_key[64], const uint8_t *context,
                                size_t context_len);
/* Takes a 64-byte digest in place of the message and its length. */
int ED25519ph_sign_digest_no_self_test(uint8_t out_sig[64], const uint8_t digest[64],
                                       const uint8_t private_key[64], const uint8_t *context,
                                       size_t context_len);
int ED25519ph_verify_no_self_test(const uint8_t *message, size_t message_len,
                                  const uint8_t signature[64], const uint8_t public_key[32],
                                  const uint8_t *context, size_t context_len);
int ED25519ph_verify_digest_no_self_test(const uint8_t digest[64], const uint8_t signature[64],
                                         const uint8_t public_key[32], const uint8_t *context,
                                         size_t context_len);

#if defined(__cplusplus)
}
#endif

#endif
