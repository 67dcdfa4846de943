/*
 * Declares the shared vocabulary of the ML-KEM code: polynomial types, tables and the functions
 * that pass them along. Seeds are expanded into a public matrix and small noise polynomials, the
 * noise is moved to the NTT domain, and products are formed there with the help of a precomputed
 * cache. Results are then either packed at 12 bits a coefficient for keys or taken back out of the
 * NTT domain and compressed for ciphertexts. Callers own every buffer and must pass ones of the
 * right size, as most functions return void and take no length.
 */
#ifndef KRYPTAL_CRYPTO_FIPSMODULE_ML_KEM_INTERNAL_H
#define KRYPTAL_CRYPTO_FIPSMODULE_ML_KEM_INTERNAL_H

/* The ML-KEM polynomial layer: records, arithmetic, sampling, encodings, K-PKE encryption,
 * the per-set cores and the AVX2 kernels. Nothing here allocates or reports errors. */

#include <openssl/base.h>
#include <openssl/mlkem.h>
#include <openssl/sha3.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Since q - 1 = 3328 = 256 * 13, there are 256th but no 512th roots of unity mod q. The NTT
   therefore stops at 128 pairs of coefficients, which is why the zeta table and the mulcache have
   128 entries. */
#define MLKEM_N 256
/* q lies below 2^12, so a reduced coefficient packs into 12 bits, and an int16_t has room for
   values up to about 9q in size (9 * 3329 = 29961) before it overflows. */
#define MLKEM_Q 3329
#define MLKEM_K_MAX 4
#define MLKEM_SYMBYTES 32
/* 256 coefficients of 12 bits each: 256 * 12 / 8 = 384 bytes. */
#define MLKEM_POLYBYTES 384
/* 32 bytes is the width of an AVX2 register, and aligned vector moves fault on a lesser address,
   so a plain byte buffer must not be cast to these types. */
#define MLKEM_ALIGN __attribute__((aligned(32)))

/* One element of R_q: 256 signed 16-bit coefficients, never kept canonical between steps. */
typedef struct {
  /* A value may be negative or exceed q, so two equal elements can differ in memory; reduce before
     encoding or comparing. */
  MLKEM_ALIGN int16_t coeffs[MLKEM_N];
} mlkem_poly;

/* The odd-coefficient products of one NTT-domain polynomial with its pair constants. */
typedef struct {
  /* One entry per coefficient pair. It saves repeated work when one vector meets several matrix
     rows: key generation at rank 3 does nine products with three caches. */
  MLKEM_ALIGN int16_t coeffs[MLKEM_N / 2];
} mlkem_poly_mulcache;

/* Vectors and matrices hold room for the largest rank; a set of rank k uses the first k. */
typedef struct {
  /* Entries from k upward stay uninitialised in the callers' locals, so loops must stop at k. */
  mlkem_poly vec[MLKEM_K_MAX];
} mlkem_polyvec;

/* Valid only for the vector it was computed from, in the state it then had; compute it again if
   that vector changes. */
typedef struct {
  mlkem_poly_mulcache vec[MLKEM_K_MAX];
} mlkem_polyvec_mulcache;

/* vec[i] is row i, whose inner product with a vector gives output polynomial i. At 512 bytes a
   polynomial the whole takes 8192 bytes whatever the rank, and key generation keeps it on the
   stack. */
typedef struct {
  mlkem_polyvec vec[MLKEM_K_MAX];
} mlkem_polymat;

/* Tables. */
extern const int16_t mlk_zetas[128];
extern const int16_t mlkem_qdata[624];
extern const uint8_t mlkem_rej_uniform_table[256][16];
extern const uint8_t mlkem_compress_d4_data[96];
extern const uint8_t mlkem_compress_d5_data[96];
extern const uint8_t mlkem_compress_d10_data[96];
extern const uint8_t mlkem_compress_d11_data[96];
extern const uint8_t mlkem_decompress_d4_data[64];
extern const uint8_t mlkem_decompress_d5_data[64];
extern const uint8_t mlkem_decompress_d10_data[64];
extern const uint8_t mlkem_decompress_d11_data[64];

/* The kernels run when word 2 of the capability vector has both AVX2 (bit 5) and BMI2
 * (bit 8); the word is read afresh at every decision. */
int mlkem_use_avx2(void);

/* Scalar helpers. */
int16_t mlk_montgomery_reduce(int32_t a);
/* Keeps the residue mod q as it is, whereas Montgomery reduction also divides it by 2^16. */
int16_t mlk_barrett_reduce(int16_t a);

/* Arithmetic. */
void mlkem_poly_ntt(mlkem_poly *p);
/* The extra Montgomery factor 2^16 in the result cancels the 2^-16 left by the base
   multiplication, so decryption goes straight from the product to this call. */
void mlkem_poly_invntt_tomont(mlkem_poly *p);
/* Multiplies by 2^16 mod q = 2285. Key generation needs it because its products stay in the NTT
   domain, where no inverse transform cancels the 2^-16. */
void mlkem_poly_tomont(mlkem_poly *p);
/* The key check relies on results in 0..3328: an encoded 3329 must come back as 0. */
void mlkem_poly_reduce(mlkem_poly *p);
void mlkem_poly_mulcache_compute(mlkem_poly_mulcache *c, const mlkem_poly *p);
void mlk_polyvec_reduce(mlkem_polyvec *v, int k);
void mlk_polyvec_mulcache_compute(mlkem_polyvec_mulcache *c, const mlkem_polyvec *v, int k);
/* Sums the k products a[i] * b[i] in the NTT domain, with a factor 2^-16 left in r. bc must be the
   cache of b, not of a. */
void mlk_polyvec_basemul_acc_montgomery_cached(mlkem_poly *r, const mlkem_polyvec *a,
                                               const mlkem_polyvec *b,
                                               const mlkem_polyvec_mulcache *bc, int k);
void mlk_matvec_mul512(mlkem_polyvec *out, const mlkem_polymat *a, const mlkem_polyvec *v,
                       const mlkem_polyvec_mulcache *vc);

/* The last prototype has no semicolon, so each use supplies it. The mlkem-prefixed checks and
   enc_derand return 0 or a negative code, the ml_kem_ functions 0 or 1. */
#define MLKEM_DECLARE_VEC_OPS(n)                                                           \
  void mlkem##n##_polyvec_reduce(mlkem_polyvec *v);                                        \
  void mlkem##n##_polyvec_mulcache_compute(mlkem_polyvec_mulcache *c,                      \
                                           const mlkem_polyvec *v);                        \
  void mlkem##n##_polyvec_basemul_acc_montgomery_cached(                                   \
      mlkem_poly *r, const mlkem_polyvec *a, const mlkem_polyvec *b,                       \
      const mlkem_polyvec_mulcache *bc);                                                   \
  void mlkem##n##_polyvec_tobytes(uint8_t *out, const mlkem_polyvec *v);                   \
  void mlkem##n##_polyvec_frombytes(mlkem_polyvec *v, const uint8_t *in);                  \
  void mlkem##n##_gen_matrix(mlkem_polymat *a, const uint8_t rho[MLKEM_SYMBYTES],          \
                             int transposed);                                              \
  void mlkem##n##_indcpa_enc(uint8_t *c, const uint8_t m[MLKEM_SYMBYTES], const uint8_t *ek, \
                             const uint8_t r[MLKEM_SYMBYTES]);                             \
  void mlkem##n##_keypair_derand(uint8_t *ek, uint8_t *dk, const uint8_t seed[64]);        \
  int mlkem##n##_enc_derand(uint8_t *c, uint8_t ss[32], const uint8_t *ek,                 \
                            const uint8_t m[MLKEM_SYMBYTES]);                              \
  int mlkem##n##_check_pk(const uint8_t *ek);                                              \
  int mlkem##n##_check_sk(const uint8_t *dk);                                              \
  int ml_kem_##n##_keypair_deterministic_no_self_test(uint8_t *public_key,                 \
                                                      size_t *public_len,                  \
                                                      uint8_t *secret_key,                 \
                                                      size_t *secret_len,                  \
                                                      const uint8_t *seed);                \
  int ml_kem_##n##_encapsulate_deterministic_no_self_test(                                 \
      uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret,                 \
      size_t *shared_secret_len, const uint8_t *public_key, const uint8_t *seed);          \
  int ml_kem_##n##_decapsulate_no_self_test(uint8_t *shared_secret,                        \
                                            size_t *shared_secret_len,                     \
                                            const uint8_t *ciphertext,                     \
                                            const uint8_t *secret_key)

MLKEM_DECLARE_VEC_OPS(512);
MLKEM_DECLARE_VEC_OPS(768);
MLKEM_DECLARE_VEC_OPS(1024);
#undef MLKEM_DECLARE_VEC_OPS

/* Sampling. */
unsigned mlk_rej_uniform(int16_t *r, unsigned offset, const uint8_t *buf, unsigned buflen);
/* Sampling drops 12-bit candidates of 3329 and above, 767 of 4096, so the work done varies with
   the seed. That suits the public matrix seed but not secret data. */
void mlkem_poly_rej_uniform_x4(mlkem_poly *r0, mlkem_poly *r1, mlkem_poly *r2, mlkem_poly *r3,
                               uint8_t seed[4][64]);
void mlk_gen_matrix(mlkem_polymat *a, const uint8_t rho[MLKEM_SYMBYTES], int transposed, int k);
/* Each coefficient takes 4 bits (256 * 4 / 8 = 128 bytes) and lies in -2..2. */
void mlkem_poly_cbd2(mlkem_poly *r, const uint8_t buf[128]);
/* Each coefficient takes 6 bits (256 * 6 / 8 = 192 bytes) and lies in -3..3. */
void mlkem_poly_cbd3(mlkem_poly *r, const uint8_t buf[192]);
/* Nonces under one seed must differ, or the polynomials come out identical. The rank-3 callers
   pass NULL for r3. */
void mlkem768_poly_getnoise_eta1_4x(mlkem_poly *r0, mlkem_poly *r1, mlkem_poly *r2,
                                    mlkem_poly *r3, const uint8_t seed[MLKEM_SYMBYTES],
                                    uint8_t nonce0, uint8_t nonce1, uint8_t nonce2,
                                    uint8_t nonce3);
void mlkem1024_poly_getnoise_eta1_4x(mlkem_poly *r0, mlkem_poly *r1, mlkem_poly *r2,
                                     mlkem_poly *r3, const uint8_t seed[MLKEM_SYMBYTES],
                                     uint8_t nonce0, uint8_t nonce1, uint8_t nonce2,
                                     uint8_t nonce3);
/* Key generation passes eta23 as 3, because secret and error both use eta 3 there; the standard
   gives encryption's error terms eta 2. */
void mlkem512_poly_getnoise_4x(mlkem_poly *r0, mlkem_poly *r1, mlkem_poly *r2, mlkem_poly *r3,
                               const uint8_t seed[MLKEM_SYMBYTES], uint8_t nonce0,
                               uint8_t nonce1, uint8_t nonce2, uint8_t nonce3, int eta23);
void mlkem_poly_getnoise_eta2(mlkem_poly *r, const uint8_t seed[MLKEM_SYMBYTES], uint8_t nonce);

/* Encodings. */
void mlkem_poly_tobytes(uint8_t out[MLKEM_POLYBYTES], const mlkem_poly *p);
/* Twelve bits can hold up to 4095, so untrusted input may decode to values of q or more; nothing
   is reported here, and mlk_check_pk is what detects it. */
void mlkem_poly_frombytes(mlkem_poly *p, const uint8_t in[MLKEM_POLYBYTES]);
void mlk_polyvec_tobytes(uint8_t *out, const mlkem_polyvec *v, int k);
void mlk_polyvec_frombytes(mlkem_polyvec *v, const uint8_t *in, int k);
/* Writes 32 * d bytes, here 128. With 320 bytes for d = 10, a rank-3 ciphertext takes 3 * 320 +
   128 = 1088 bytes. */
void mlkem_poly_compress_d4(uint8_t *out, const mlkem_poly *p);
void mlkem_poly_compress_d5(uint8_t *out, const mlkem_poly *p);
void mlkem_poly_compress_d10(uint8_t *out, const mlkem_poly *p);
void mlkem_poly_compress_d11(uint8_t *out, const mlkem_poly *p);
void mlkem_poly_decompress_d4(mlkem_poly *p, const uint8_t *in);
void mlkem_poly_decompress_d5(mlkem_poly *p, const uint8_t *in);
void mlkem_poly_decompress_d10(mlkem_poly *p, const uint8_t *in);
void mlkem_poly_decompress_d11(mlkem_poly *p, const uint8_t *in);
/* A coefficient nearer to q/2 than to 0 becomes bit 1, that is 833..2496. */
void mlkem_poly_tomsg(uint8_t msg[MLKEM_SYMBYTES], const mlkem_poly *p);
void mlkem_poly_frommsg(mlkem_poly *p, const uint8_t msg[MLKEM_SYMBYTES]);
/* Compress_d and Decompress_d of one value, as the portable codecs compute them. */
uint16_t mlk_compress_d(uint16_t u, int d);
/* Rounds y * q / 2^d to nearest: for d = 4, y = 8 gives 1664.5 and so 1665. */
int16_t mlk_decompress_d(uint16_t y, int d);
/* Fully determined by m, ek and r, which is what lets decapsulation encrypt again and compare. */
void mlk_indcpa_enc(uint8_t *c, const uint8_t m[MLKEM_SYMBYTES], const uint8_t *ek,
                    const uint8_t r[MLKEM_SYMBYTES], int k);

/* AVX2 kernels (x86-64 only; callers test mlkem_use_avx2 first). */
#if defined(__x86_64__)
void mlkem_ntt_avx2_asm(int16_t *p, const int16_t *qdata);
/* The kernels take bare int16_t pointers, so the compiler checks neither length nor alignment;
   pass the coeffs of the aligned types. */
void mlkem_invntt_avx2_asm(int16_t *p, const int16_t *qdata);
void mlkem_nttunpack_avx2_asm(int16_t *p);
void mlkem_nttfrombytes_avx2_asm(int16_t *r, const uint8_t *a);
void mlkem_ntttobytes_avx2_asm(uint8_t *r, const int16_t *a);
void mlkem_poly_mulcache_compute_avx2_asm(int16_t *c, const int16_t *b, const int16_t *qdata);
void mlkem_polyvec_basemul_acc_montgomery_cached_k2_avx2_asm(int16_t *r, const int16_t *a,
                                                             const int16_t *b,
                                                             const int16_t *bc);
void mlkem_polyvec_basemul_acc_montgomery_cached_k3_avx2_asm(int16_t *r, const int16_t *a,
                                                             const int16_t *b,
                                                             const int16_t *bc);
void mlkem_polyvec_basemul_acc_montgomery_cached_k4_avx2_asm(int16_t *r, const int16_t *a,
                                                             const int16_t *b,
                                                             const int16_t *bc);
void mlkem_reduce_avx2_asm(int16_t *p);
void mlkem_tomont_avx2_asm(int16_t *p);
void mlkem_poly_compress_d4_avx2_asm(uint8_t *r, const int16_t *a, const uint8_t *table);
void mlkem_poly_compress_d5_avx2_asm(uint8_t *r, const int16_t *a, const uint8_t *table);
void mlkem_poly_compress_d10_avx2_asm(uint8_t *r, const int16_t *a, const uint8_t *table);
void mlkem_poly_compress_d11_avx2_asm(uint8_t *r, const int16_t *a, const uint8_t *table);
void mlkem_poly_decompress_d4_avx2_asm(int16_t *r, const uint8_t *a, const uint8_t *table);
void mlkem_poly_decompress_d5_avx2_asm(int16_t *r, const uint8_t *a, const uint8_t *table);
void mlkem_poly_decompress_d10_avx2_asm(int16_t *r, const uint8_t *a, const uint8_t *table);
void mlkem_poly_decompress_d11_avx2_asm(int16_t *r, const uint8_t *a, const uint8_t *table);
unsigned mlkem_rej_uniform_avx2_asm(int16_t *r, const uint8_t *buf, unsigned buflen,
                                    const uint8_t *table);
#endif

#if defined(__cplusplus)
}
#endif

#endif
