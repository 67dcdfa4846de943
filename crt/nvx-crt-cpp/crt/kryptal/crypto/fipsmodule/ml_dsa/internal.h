/*
 * Declares what an ML-DSA implementation shares: constants modulo q, fixed-size polynomial
 * containers, the record describing one parameter set, and the functions that work on them. Whole
 * operations take an mldsa_params pointer and read dimensions and lengths from it, so one body of
 * code serves ML-DSA-44, 65 and 87, and the per-set names merely choose the record. Data comes
 * from packed bytes or a sampler into mldsa_poly, goes through the NTT to be multiplied, returns
 * to normal form and is packed again. Vectors and matrices have the largest set's size, so loops
 * must stop at the record's k and l.
 */
#ifndef KRYPTAL_CRYPTO_FIPSMODULE_ML_DSA_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_ML_DSA_INTERNAL_H

/* ML-DSA: polynomial arithmetic, sampling, encodings and the three parameter sets. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define MLDSA_N 256
#define MLDSA_Q 8380417
/* Inverse of q modulo 2^32, for Montgomery reduction: 8380417 * 58728449 leaves 1 modulo 2^32. It
   depends on MLDSA_Q and has to change with it. */
#define MLDSA_QINV 58728449
/* Number of low bits split off the vector t, as t = t1 * 2^13 + t0. Since q has 23 bits, t1 needs
   10 bits a coefficient and t0 needs 13, which gives the packed sizes below: 256 * 10 / 8 = 320
   and 256 * 13 / 8 = 416. */
#define MLDSA_D 13
#define MLDSA_SEEDBYTES 32
#define MLDSA_CRHBYTES 64
#define MLDSA_TRBYTES 64
#define MLDSA_RNDBYTES 32
#define MLDSA_MU_BYTES 64
/* Half the width of a rounding step: 95232 here and 261888 in the next line. (q - 1) / (2 *
   gamma2) then gives 44 or 16 possible high parts, so a w1 coefficient packs into 6 or 4 bits and
   a polynomial into 192 or 128 bytes. */
#define MLDSA_GAMMA2_88 ((MLDSA_Q - 1) / 88)
#define MLDSA_GAMMA2_32 ((MLDSA_Q - 1) / 32)
#define MLDSA_POLYT1_PACKEDBYTES 320
#define MLDSA_POLYT0_PACKEDBYTES 416
/* The dimensions of ML-DSA-87. Stack buffers are sized by these two, so a record with a larger k
   or l would overrun them unless they grow as well. */
#define MLDSA_K_MAX 8
#define MLDSA_L_MAX 7

/* Internal result codes. */
#define MLDSA_SIGN_ATTEMPTS_EXHAUSTED (-4)
/* Both codes are negative, leaving 0 for success. Verification forms its result by ANDing this
   value with a mask of all zeros or all ones. */
#define MLDSA_VERIFY_INVALID (-6)

typedef struct {
  /* The alignment matches the 256-bit AVX2 registers. The array takes 1024 bytes, a multiple of
     32, so consecutive polynomials of a vector or matrix row stay aligned with no padding between
     them. */
  __attribute__((aligned(32))) int32_t coeffs[MLDSA_N];
} mldsa_poly;

/* Vectors and the matrix are sized for the largest set; a set uses the first l (k) entries. */
typedef struct {
  mldsa_poly vec[MLDSA_L_MAX];
} mldsa_polyvecl;
typedef struct {
  mldsa_poly vec[MLDSA_K_MAX];
} mldsa_polyveck;
/* Indexed as row[i].vec[j] with i below k and j below l. The 8 by 7 grid takes 56 KiB even for
   ML-DSA-44, which uses 16 of the 56 entries. */
typedef struct {
  mldsa_polyvecl row[MLDSA_K_MAX];
} mldsa_polymat;

/* The constants of one parameter set. */
typedef struct {
  /* beta is tau * eta, the largest magnitude a coefficient of challenge times secret can reach: 39
     * 2 = 78, 49 * 4 = 196, 60 * 2 = 120. gamma1_bits is an exponent, used as 1 << gamma1_bits,
     while gamma2 is the value itself. The records are initialised by position, so reordering
     fields can break them silently. */
  int k, l, eta, tau, beta, gamma1_bits, gamma2, omega;
  size_t ctilde_len;
  /* These follow from the other fields: the public key is 32 + 320k, the private key 128 + (k + l)
     * polyeta_bytes + 416k, the signature ctilde_len + l * polyz_bytes + omega + k. For ML-DSA-44
     the last is 32 + 2304 + 80 + 4 = 2420. */
  size_t public_key_len, private_key_len, signature_len;
  /* Bytes for 256 packed coefficients: 96 means 3 bits each, 128 means 4, 192 means 6, 576 means
     18 and 640 means 20. */
  size_t polyeta_bytes, polyz_bytes, polyw1_bytes;
  int max_attempts;
} mldsa_params;

extern const mldsa_params mldsa44_params;
extern const mldsa_params mldsa65_params;
extern const mldsa_params mldsa87_params;

/* Tables. */
extern const int32_t mld_zetas[MLDSA_N];
extern const int32_t mldsa_qdata[624];
extern const uint8_t mldsa_mld_rej_uniform_table[256][8];

/* Whether the vector kernels run: AVX2 in the capability words. */
int mldsa_use_avx2(void);

/* Arithmetic (poly.c). */
int32_t mldsa_montgomery_reduce(int64_t a);
int32_t mldsa_reduce32(int32_t a);
void mldsa_poly_ntt(mldsa_poly *a);
void mldsa_poly_invntt_tomont(mldsa_poly *a);
void mldsa_poly_ntt_portable(mldsa_poly *a);
void mldsa_poly_invntt_tomont_portable(mldsa_poly *a);
/* The product replaces a, so a caller that needs that factor again has to copy it first, as
   signing does with the challenge. */
void mldsa_poly_pointwise(mldsa_poly *a, const mldsa_poly *b);
void mldsa_polyvecl_pointwise_acc(mldsa_poly *w, const mldsa_polyvecl *u,
                                  const mldsa_polyvecl *v, int l);
void mldsa_poly_reduce(mldsa_poly *a);
/* Signing and verification call this after the inverse NTT, so that splitting and hint use start
   from non-negative representatives. */
void mldsa_poly_caddq(mldsa_poly *a);
void mldsa_poly_add(mldsa_poly *a, const mldsa_poly *b);
void mldsa_poly_sub(mldsa_poly *a, const mldsa_poly *b);
void mldsa_poly_shiftl(mldsa_poly *a);
/* Nonzero means some coefficient's magnitude reaches bound, so a test for "at most eta" passes eta
   + 1. */
int32_t mldsa_poly_chknorm(const mldsa_poly *a, int32_t bound);
int32_t mldsa_polyvec_chknorm(const mldsa_poly *v, int n, int32_t bound);
void mldsa_poly_power2round(mldsa_poly *t, mldsa_poly *t1);
/* a is input and output: it enters as the full value and leaves as the low part, while the high
   part goes to a1. */
void mldsa_poly_decompose(mldsa_poly *a1, mldsa_poly *a, int32_t gamma2);
void mldsa_poly_use_hint(mldsa_poly *a, const mldsa_poly *h, int32_t gamma2);
int32_t mldsa_power2round(int32_t *a0, int32_t a);
int32_t mldsa_decompose(int32_t *a0, int32_t a, int32_t gamma2);
unsigned mldsa_make_hint(int32_t a0, int32_t a1, int32_t gamma2);
int32_t mldsa_use_hint(int32_t a, unsigned hint, int32_t gamma2);
void mldsa_nttunpack(mldsa_poly *a);

/* Sampling (sampling.c). */
unsigned mldsa_rej_uniform(int32_t *r, unsigned ctr, const uint8_t *buf, size_t len);
unsigned mldsa_rej_eta(int32_t *r, unsigned ctr, const uint8_t *buf, size_t len, int eta);
void mldsa_polyvec_matrix_expand(const mldsa_params *p, mldsa_polymat *mat,
                                 const uint8_t rho[MLDSA_SEEDBYTES]);
void mldsa_poly_uniform_4x(mldsa_poly *r0, mldsa_poly *r1, mldsa_poly *r2, mldsa_poly *r3,
                           uint8_t seeds[4][64]);
void mldsa_expand_s(const mldsa_params *p, mldsa_polyvecl *s1, mldsa_polyveck *s2,
                    const uint8_t rhoprime[MLDSA_CRHBYTES]);
/* Fills l polynomials from l consecutive nonces starting at nonce_base. Signing passes l *
   attempt, so two attempts of one call do not share a mask. */
void mldsa_expand_mask(const mldsa_params *p, mldsa_polyvecl *y,
                       const uint8_t rhoprime[MLDSA_CRHBYTES], uint16_t nonce_base);
void mldsa_poly_challenge(const mldsa_params *p, mldsa_poly *c, const uint8_t *ctilde);
/* Hashes up to three inputs in order; an absent one is passed as NULL with length 0. */
void mld_H(uint8_t *out, size_t outlen, const uint8_t *in1, size_t len1, const uint8_t *in2,
           size_t len2, const uint8_t *in3, size_t len3);

/* Encodings (packing.c). */
void mldsa_pack_bits(uint8_t *out, const uint32_t *vals, int bits);
void mldsa_unpack_bits(uint32_t *vals, const uint8_t *in, int bits);
void mldsa_polyt1_pack(uint8_t *r, const mldsa_poly *a);
void mldsa_polyt1_unpack(mldsa_poly *r, const uint8_t *a);
void mldsa_polyt0_pack(uint8_t *r, const mldsa_poly *a);
void mldsa_polyt0_unpack(mldsa_poly *r, const uint8_t *a);
void mldsa_polyeta_pack(uint8_t *r, const mldsa_poly *a, int eta);
void mldsa_polyeta_unpack(mldsa_poly *r, const uint8_t *a, int eta);
void mldsa_polyz_pack(uint8_t *r, const mldsa_poly *a, int gamma1_bits);
void mldsa_polyz_unpack(mldsa_poly *r, const uint8_t *a, int gamma1_bits);
void mldsa_polyw1_pack(uint8_t *r, const mldsa_poly *a, int32_t gamma2);
/* A zero return makes signing reject the attempt and try again. */
int mldsa_pack_hint(const mldsa_params *p, uint8_t *hints, const mldsa_polyveck *w0,
                    const mldsa_polyveck *w1);
/* Reads the hints of one row. A zero return makes verification fail. */
int mldsa_unpack_hint(const mldsa_params *p, mldsa_poly *h, const uint8_t *hints, int row);
/* Expects s1 already in the NTT domain but s2 in normal form. */
void mld_compute_pack_t0_t1(const mldsa_params *p, uint8_t *t1_out, uint8_t *t0_out,
                            const mldsa_polyvecl *s1hat, const mldsa_polyveck *s2,
                            const uint8_t rho[MLDSA_SEEDBYTES]);

/* Whole operations (ml_dsa.c), for any set. */
void mldsa_keypair_internal(const mldsa_params *p, uint8_t *pk, uint8_t *sk,
                            const uint8_t seed[MLDSA_SEEDBYTES]);
/* Returns 0 on success and a negative code on failure, the reverse of the ml_dsa_ forms. No buffer
   length is checked at this level. */
int mldsa_signature_internal(const mldsa_params *p, uint8_t *sig, const uint8_t *m, size_t mlen,
                             const uint8_t *pre, size_t prelen,
                             const uint8_t rnd[MLDSA_RNDBYTES], const uint8_t *sk,
                             int external_mu);
int mldsa_verify_internal(const mldsa_params *p, const uint8_t *sig, const uint8_t *m,
                          size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t *pk,
                          int external_mu);
/* Unlike the two operations above, this returns 1 for success and 0 for failure. */
int mldsa_pack_pk_from_sk(const mldsa_params *p, uint8_t *pk, const uint8_t *sk);

/* The per-set names. The ml_dsa_ forms take the length of every key and signature they are
 * given and refuse (0, signature length 0) a key or signature of another length; a signing
 * form's |*sig_len| holds the room in |sig| on entry. Seeds and rnd are 32 bytes and the key
 * generators' outputs the set's key lengths. */
#define MLDSA_DECLARE_SET(N)                                                                  \
  void mldsa##N##_keypair_internal(uint8_t *pk, uint8_t *sk, const uint8_t *seed);          \
  int mldsa##N##_signature_internal(uint8_t *sig, const uint8_t *m, size_t mlen,            \
                                    const uint8_t *pre, size_t prelen, const uint8_t *rnd,  \
                                    const uint8_t *sk, int external_mu);                    \
  int mldsa##N##_verify_internal(const uint8_t *sig, const uint8_t *m, size_t mlen,         \
                                 const uint8_t *pre, size_t prelen, const uint8_t *pk,      \
                                 int external_mu);                                          \
  OPENSSL_EXPORT int ml_dsa_##N##_keypair(uint8_t *pk, uint8_t *sk, uint8_t *seed);          \
  OPENSSL_EXPORT int ml_dsa_##N##_keypair_internal(uint8_t *pk, uint8_t *sk,                 \
                                                   const uint8_t *seed);                     \
  OPENSSL_EXPORT int ml_dsa_##N##_keypair_internal_no_self_test(uint8_t *pk, uint8_t *sk,    \
                                                                const uint8_t *seed);        \
  OPENSSL_EXPORT int ml_dsa_##N##_sign(const uint8_t *sk, size_t sk_len, uint8_t *sig,       \
                                       size_t *sig_len, const uint8_t *m, size_t mlen,       \
                                       const uint8_t *ctx, size_t ctx_len);                  \
  OPENSSL_EXPORT int ml_dsa_extmu_##N##_sign(const uint8_t *sk, size_t sk_len, uint8_t *sig, \
                                             size_t *sig_len, const uint8_t *mu,             \
                                             size_t mu_len);                                 \
  OPENSSL_EXPORT int ml_dsa_##N##_sign_internal(                                             \
      const uint8_t *sk, size_t sk_len, uint8_t *sig, size_t *sig_len, const uint8_t *m,     \
      size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t *rnd);                   \
  OPENSSL_EXPORT int ml_dsa_##N##_sign_internal_no_self_test(                                \
      const uint8_t *sk, size_t sk_len, uint8_t *sig, size_t *sig_len, const uint8_t *m,     \
      size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t *rnd);                   \
  OPENSSL_EXPORT int ml_dsa_extmu_##N##_sign_internal(                                       \
      const uint8_t *sk, size_t sk_len, uint8_t *sig, size_t *sig_len, const uint8_t *mu,    \
      size_t mu_len, const uint8_t *pre, size_t prelen, const uint8_t *rnd);                 \
  OPENSSL_EXPORT int ml_dsa_##N##_verify(const uint8_t *pk, size_t pk_len,                   \
                                         const uint8_t *sig, size_t sig_len,                 \
                                         const uint8_t *m, size_t mlen, const uint8_t *ctx,  \
                                         size_t ctx_len);                                    \
  OPENSSL_EXPORT int ml_dsa_extmu_##N##_verify(const uint8_t *pk, size_t pk_len,             \
                                               const uint8_t *sig, size_t sig_len,           \
                                               const uint8_t *mu, size_t mu_len);            \
  OPENSSL_EXPORT int ml_dsa_##N##_verify_internal(                                           \
      const uint8_t *pk, size_t pk_len, const uint8_t *sig, size_t sig_len,                  \
      const uint8_t *m, size_t mlen, const uint8_t *pre, size_t prelen);                     \
  OPENSSL_EXPORT int ml_dsa_##N##_verify_internal_no_self_test(                              \
      const uint8_t *pk, size_t pk_len, const uint8_t *sig, size_t sig_len,                  \
      const uint8_t *m, size_t mlen, const uint8_t *pre, size_t prelen);                     \
  OPENSSL_EXPORT int ml_dsa_extmu_##N##_verify_internal(                                     \
      const uint8_t *pk, size_t pk_len, const uint8_t *sig, size_t sig_len,                  \
      const uint8_t *mu, size_t mu_len, const uint8_t *pre, size_t prelen);                  \
  OPENSSL_EXPORT int ml_dsa_##N##_pack_pk_from_sk(uint8_t *pk, size_t pk_len,                \
                                                  const uint8_t *sk, size_t sk_len);

/* Signatures here must stay in step with those in MLDSA_DEFINE_SET, which supplies the bodies. */
MLDSA_DECLARE_SET(44)
MLDSA_DECLARE_SET(65)
MLDSA_DECLARE_SET(87)

/* Vector kernels (avx2.c); callers test mldsa_use_avx2() first. */
void mldsa_ntt_avx2_asm(int32_t *a, const int32_t *qdata);
void mldsa_invntt_avx2_asm(int32_t *a, const int32_t *qdata);
void mldsa_nttunpack_avx2_asm(int32_t *a);
void mldsa_pointwise_avx2_asm(int32_t *a, const int32_t *b, const int32_t *qdata);
/* One accumulating kernel exists for each l in use: 4, 5 and 7. */
void mldsa_pointwise_acc_l4_avx2_asm(int32_t *w, const int32_t *u, const int32_t *v,
                                     const int32_t *qdata);
void mldsa_pointwise_acc_l5_avx2_asm(int32_t *w, const int32_t *u, const int32_t *v,
                                     const int32_t *qdata);
void mldsa_pointwise_acc_l7_avx2_asm(int32_t *w, const int32_t *u, const int32_t *v,
                                     const int32_t *qdata);
void mldsa_poly_caddq_avx2_asm(int32_t *a);
int mldsa_poly_chknorm_avx2_asm(const int32_t *a, int32_t bound);
/* The suffixes 32 and 88 are the gamma2 divisors; 17 and 19 on the unpackers further down are
   gamma1_bits values. */
void mldsa_poly_decompose_32_avx2_asm(int32_t *a1, int32_t *a0);
void mldsa_poly_decompose_88_avx2_asm(int32_t *a1, int32_t *a0);
void mldsa_poly_use_hint_32_avx2_asm(int32_t *a, const int32_t *h);
void mldsa_poly_use_hint_88_avx2_asm(int32_t *a, const int32_t *h);
void mldsa_polyz_unpack_17_avx2_asm(int32_t *z, const uint8_t *bytes);
void mldsa_polyz_unpack_19_avx2_asm(int32_t *z, const uint8_t *bytes);
unsigned mldsa_rej_uniform_avx2_asm(int32_t *r, const uint8_t *buf,
                                    const uint8_t table[256][8]);
unsigned mldsa_rej_uniform_eta2_avx2_asm(int32_t *r, const uint8_t *buf,
                                         const uint8_t table[256][8]);
unsigned mldsa_rej_uniform_eta4_avx2_asm(int32_t *r, const uint8_t *buf,
                                         const uint8_t table[256][8]);

#if defined(__cplusplus)
}
#endif

#endif
