/* ML-KEM key generation, encapsulation with the encapsulation-key check, decapsulation with
 * the decapsulation-key check and constant-time implicit rejection, and the library interface
 * (0 on success, 1 on failure, lengths written only on success). */

#include <openssl/mlkem.h>

#include "../../internal.h"
#include "../rand/internal.h"
#include "internal.h"

/* Internal codes that tell the two key checks apart; the public functions turn both into 1. */
#define MLKEM_ERR_PK (-4)
#define MLKEM_ERR_SK (-5)

/* Everything that differs between the sets in this layer, apart from the compression widths and
   noise calls, which are chosen from k. */
typedef struct {
  int k;
  /* Exact sizes in bytes: ek is 384k + 32 and dk is 768k + 96, so rank 3 has 1184 and 2400. */
  size_t ek_len, dk_len, ct_len;
} mlk_params;

static const mlk_params kMlkem512 = {2, MLKEM512_PUBLIC_KEY_BYTES, MLKEM512_SECRET_KEY_BYTES,
                                     MLKEM512_CIPHERTEXT_BYTES};
static const mlk_params kMlkem768 = {3, MLKEM768_PUBLIC_KEY_BYTES, MLKEM768_SECRET_KEY_BYTES,
                                     MLKEM768_CIPHERTEXT_BYTES};
static const mlk_params kMlkem1024 = {4, MLKEM1024_PUBLIC_KEY_BYTES, MLKEM1024_SECRET_KEY_BYTES,
                                      MLKEM1024_CIPHERTEXT_BYTES};

/* An operation the optimiser cannot see through, so masks stay masks. */
static uint8_t mlk_value_barrier_u8(uint8_t x) {
  /* The empty asm claims to read and rewrite x, so the compiler must forget what it knew of the
     value and cannot turn later mask arithmetic into a branch. */
  __asm__ volatile("" : "+r"(x));
  return x;
}

/* H, G and J of the standard: the library's one-shots, which wipe their sponge as soon as the
 * hash is done. */
static void mlk_hash_h(uint8_t out[32], const uint8_t *in, size_t len) { SHA3_256(in, len, out); }
/* Both users split the 64 bytes in half: rho and sigma in key generation, shared secret and
   encryption randomness in encapsulation. */
static void mlk_hash_g(uint8_t out[64], const uint8_t *in, size_t len) { SHA3_512(in, len, out); }
static void mlk_hash_j(uint8_t out[32], const uint8_t *in, size_t len) {
  SHAKE256(in, len, out, 32);
}

/* 0xFF when the two byte strings differ anywhere, 0x00 when equal, reading every byte. */
static uint8_t mlk_ct_diff_mask(const uint8_t *a, const uint8_t *b, size_t len) {
  /* delta gathers every differing bit and decides the result; s is a running XOR that only serves
     to tie the result to all bytes read. */
  uint8_t delta = 0, s = 0;
  for (size_t i = 0; i < len; i++) {
    const uint8_t x = (uint8_t)(a[i] ^ b[i]);
    delta |= x;
    s ^= x;
  }
  /* delta fits in a byte, so any nonzero value borrows through the upper bits: 0 - 1 = 0xFFFFFFFF
     and 0 - 255 = 0xFFFFFF01 both give 0xFF after the shift and cast, while 0 stays 0. */
  uint8_t mask = (uint8_t)((0u - (uint32_t)delta) >> 16);
  /* s goes in before the barrier and comes out after it, so it cancels: mask 0xFF with s 0x5A
     becomes 0xA5, then 0xFF again. As the barrier's input depends on s, the loop cannot be cut
     short once delta is full. */
  mask ^= s;
  mask = mlk_value_barrier_u8(mask);
  return (uint8_t)(mask ^ s);
}

/* Computes t = A*s + e wholly in the NTT domain and stores both s and t in that form. The first
   half of seed yields the K-PKE key, the second is kept in dk for implicit rejection. ek and dk
   must not overlap, as ek is read back to fill dk. */
static void mlk_keypair_derand(uint8_t *ek, uint8_t *dk, const uint8_t seed[64],
                               const mlk_params *p) {
  const int k = p->k;
  uint8_t dk_in[33];
  uint8_t rho_sigma[64];
  mlkem_polymat a;
  mlkem_polyvec s, e, t;
  mlkem_polyvec_mulcache scache;

  OPENSSL_memcpy(dk_in, seed, 32);
  /* Hashing the rank along with the seed separates the sets: one seed gives unrelated keys at
     ranks 2, 3 and 4. */
  dk_in[32] = (uint8_t)k;
  mlk_hash_g(rho_sigma, dk_in, sizeof(dk_in));
  /* Both point into rho_sigma, so it must outlive the copy of rho into ek. rho becomes public,
     sigma stays secret. */
  const uint8_t *rho = rho_sigma, *sigma = rho_sigma + 32;

  mlk_gen_matrix(&a, rho, 0, k);
  /* In each branch the secret takes nonces 0..k-1 and the error k..2k-1, so no nonce repeats under
     sigma. Changing this order changes the keys derived from a given seed. */
  if (k == 2) {
    mlkem512_poly_getnoise_4x(&s.vec[0], &s.vec[1], &e.vec[0], &e.vec[1], sigma, 0, 1, 2, 3, 3);
  } else if (k == 3) {
    /* Only three polynomials are wanted, so the fourth slot gets NULL and the out-of-sequence
       nonce 255. */
    mlkem768_poly_getnoise_eta1_4x(&s.vec[0], &s.vec[1], &s.vec[2], NULL, sigma, 0, 1, 2, 255);
    mlkem768_poly_getnoise_eta1_4x(&e.vec[0], &e.vec[1], &e.vec[2], NULL, sigma, 3, 4, 5, 255);
  } else {
    mlkem1024_poly_getnoise_eta1_4x(&s.vec[0], &s.vec[1], &s.vec[2], &s.vec[3], sigma, 0, 1, 2,
                                    3);
    mlkem1024_poly_getnoise_eta1_4x(&e.vec[0], &e.vec[1], &e.vec[2], &e.vec[3], sigma, 4, 5, 6,
                                    7);
  }
  for (int i = 0; i < k; i++) {
    mlkem_poly_ntt(&s.vec[i]);
  }
  for (int i = 0; i < k; i++) {
    mlkem_poly_ntt(&e.vec[i]);
  }
  /* Must follow the NTT of s, since the cache belongs to the transformed values, and must precede
     the products that use it. */
  mlk_polyvec_mulcache_compute(&scache, &s, k);
  if (k == 2) {
    mlk_matvec_mul512(&t, &a, &s, &scache);
  } else {
    for (int i = 0; i < k; i++) {
      /* Row i of A times s; s and its cache are the same for all rows. */
      mlk_polyvec_basemul_acc_montgomery_cached(&t.vec[i], &a.vec[i], &s, &scache, k);
    }
  }
  for (int i = 0; i < k; i++) {
    /* Removes the 2^-16 left by the product. This has to come before e is added, because e carries
       no such factor and would otherwise be scaled wrongly. */
    mlkem_poly_tomont(&t.vec[i]);
    for (unsigned j = 0; j < MLKEM_N; j++) {
      t.vec[i].coeffs[j] = (int16_t)(t.vec[i].coeffs[j] + e.vec[i].coeffs[j]);
    }
  }
  /* The sums are unreduced and s may hold negative values, while the 12-bit encoding needs
     0..3328; -1, for instance, has to be stored as 3328. */
  mlk_polyvec_reduce(&t, k);
  mlk_polyvec_reduce(&s, k);
  mlk_polyvec_tobytes(dk, &s, k);
  mlk_polyvec_tobytes(ek, &t, k);
  OPENSSL_memcpy(ek + MLKEM_POLYBYTES * k, rho, 32);

  /* OPENSSL_cleanse is used because a plain memset of locals about to go out of scope could be
     optimised away. */
  OPENSSL_cleanse(&scache, sizeof(scache));
  OPENSSL_cleanse(&s, sizeof(s));
  OPENSSL_cleanse(&t, sizeof(t));
  OPENSSL_cleanse(&e, sizeof(e));
  OPENSSL_cleanse(&a, sizeof(a));
  OPENSSL_cleanse(dk_in, sizeof(dk_in));
  OPENSSL_cleanse(rho_sigma, sizeof(rho_sigma));

  /* dk is s, ek, H(ek), then the rejection seed. At rank 3 these start at 0, 1152, 2336 and 2368,
     and end at 2400. The other functions find the parts by the same sums, so the layout must
     change everywhere at once. */
  const size_t off = (size_t)MLKEM_POLYBYTES * k;
  OPENSSL_memcpy(dk + off, ek, p->ek_len);
  mlk_hash_h(dk + off + p->ek_len, ek, p->ek_len);
  OPENSSL_memcpy(dk + off + p->ek_len + 32, seed + 32, 32);
}

/* Decodes, reduces and encodes again: the bytes come back unchanged only if every coefficient was
   already below q. An encoded 3329 returns as 0 and fails. The trailing 32 bytes of rho are not
   compared, as any value is valid there. */
static int mlk_check_pk(const uint8_t *ek, const mlk_params *p) {
  const int k = p->k;
  mlkem_polyvec t;
  uint8_t reencoded[MLKEM_POLYBYTES * MLKEM_K_MAX];
  const size_t len = (size_t)MLKEM_POLYBYTES * k;
  mlk_polyvec_frombytes(&t, ek, k);
  mlk_polyvec_reduce(&t, k);
  mlk_polyvec_tobytes(reencoded, &t, k);
  /* The key is public: branching on the result is fine. */
  const int rc = mlk_ct_diff_mask(reencoded, ek, len) == 0 ? 0 : MLKEM_ERR_PK;
  /* Only the first len bytes were written, so only those are wiped. */
  OPENSSL_cleanse(reencoded, len);
  OPENSSL_cleanse(&t, sizeof(t));
  return rc;
}

/* Hashes the ek embedded in dk and compares it with the hash stored right behind it. The caller
   must supply the full dk, since no length is passed. */
static int mlk_check_sk(const uint8_t *dk, const mlk_params *p) {
  uint8_t h[32];
  const size_t off = (size_t)MLKEM_POLYBYTES * p->k;
  mlk_hash_h(h, dk + off, p->ek_len);
  const uint8_t mask = mlk_ct_diff_mask(h, dk + off + p->ek_len, 32);
  OPENSSL_cleanse(h, sizeof(h));
  return mask == 0 ? 0 : MLKEM_ERR_SK;
}

/* Checks the key first and leaves c and ss untouched if that fails. Otherwise G(m, H(ek)) gives
   the shared secret and the encryption randomness, so both depend on the recipient's key as well
   as on m. */
static int mlk_enc_derand(uint8_t *c, uint8_t ss[32], const uint8_t *ek, const uint8_t m[32],
                          const mlk_params *p) {
  uint8_t buf[64], kr[64];
  const int rc = mlk_check_pk(ek, p);
  if (rc == 0) {
    OPENSSL_memcpy(buf, m, 32);
    mlk_hash_h(buf + 32, ek, p->ek_len);
    mlk_hash_g(kr, buf, sizeof(buf));
    /* The second half of kr drives the encryption; the first half is the shared secret and must
       not be used here. */
    mlk_indcpa_enc(c, m, ek, kr + 32, p->k);
    OPENSSL_memcpy(ss, kr, 32);
  }
  /* Reached on both paths; after a failed check the buffers were never filled, and wiping them
     does no harm. */
  OPENSSL_cleanse(kr, sizeof(kr));
  OPENSSL_cleanse(buf, sizeof(buf));
  return rc;
}

/* K-PKE decryption of c with the secret vector at dk[0 .. 384k). */
static void mlk_indcpa_dec(uint8_t m[32], const uint8_t *c, const uint8_t *dk, int k) {
  mlkem_polyvec u, s;
  mlkem_polyvec_mulcache ucache;
  mlkem_poly v, w;
  /* Bits per coefficient of u, so each of its polynomials takes 32 * du bytes: 320, or 352 at rank
     4. */
  const int du = k == 4 ? 11 : 10;
  for (int i = 0; i < k; i++) {
    if (k == 4) {
      mlkem_poly_decompress_d11(&u.vec[i], c + 32 * du * i);
    } else {
      mlkem_poly_decompress_d10(&u.vec[i], c + 32 * du * i);
    }
  }
  /* v follows the k polynomials of u, at offset 960 for rank 3 and 1408 for rank 4, and fills the
     remaining 128 or 160 bytes. */
  if (k == 4) {
    mlkem_poly_decompress_d5(&v, c + 32 * du * k);
  } else {
    mlkem_poly_decompress_d4(&v, c + 32 * du * k);
  }
  mlk_polyvec_frombytes(&s, dk, k);
  for (int i = 0; i < k; i++) {
    /* Only u is transformed: the ciphertext carries it in the normal domain, whereas the s just
       read from dk was stored in the NTT domain. */
    mlkem_poly_ntt(&u.vec[i]);
  }
  mlk_polyvec_mulcache_compute(&ucache, &u, k);
  /* u is the second factor because the cache was built from it. */
  mlk_polyvec_basemul_acc_montgomery_cached(&w, &s, &u, &ucache, k);
  mlkem_poly_invntt_tomont(&w);
  for (unsigned j = 0; j < MLKEM_N; j++) {
    /* What is left is the message, as 0 or about q/2 per coefficient, plus small noise that the
       rounding in mlkem_poly_tomsg removes. */
    v.coeffs[j] = (int16_t)(v.coeffs[j] - w.coeffs[j]);
  }
  /* The difference can be negative, so it is reduced before being turned into message bits. */
  mlkem_poly_reduce(&v);
  mlkem_poly_tomsg(m, &v);
  OPENSSL_cleanse(&ucache, sizeof(ucache));
  OPENSSL_cleanse(&w, sizeof(w));
  OPENSSL_cleanse(&v, sizeof(v));
  OPENSSL_cleanse(&s, sizeof(s));
  OPENSSL_cleanse(&u, sizeof(u));
}

/* Decrypts, derives the secret and randomness again from the result, re-encrypts and compares with
   c. A mismatch is not reported: the caller gets 0 and a pseudorandom secret. c must hold ct_len
   bytes, as its length is not passed. */
static int mlk_decapsulate(uint8_t *ss, size_t *ss_len, const uint8_t *c, const uint8_t *dk,
                           const mlk_params *p) {
  /* On entry *ss_len is the room available; a larger buffer is accepted, but only 32 bytes are
     written. */
  if (ss == NULL || *ss_len < MLKEM_SHARED_SECRET_BYTES) {
    return 1;
  }
  const int k = p->k;
  const size_t off = (size_t)MLKEM_POLYBYTES * k;
  uint8_t buf[64], kr[64];
  /* Sized for the largest set and used twice: first for the re-encrypted ciphertext at offset 32,
     then for the rejection seed followed by c. */
  uint8_t tmp[32 + MLKEM1024_CIPHERTEXT_BYTES];
  int rc = mlk_check_sk(dk, p);
  if (rc == 0) {
    mlk_indcpa_dec(buf, c, dk, k);
    /* Takes the stored H(ek) instead of hashing ek again; mlk_check_sk has just shown that the two
       agree. */
    OPENSSL_memcpy(buf + 32, dk + off + p->ek_len, 32);
    mlk_hash_g(kr, buf, sizeof(buf));
    mlk_indcpa_enc(tmp + 32, buf, dk + off, kr + 32, k);
    const uint8_t fail = mlk_ct_diff_mask(c, tmp + 32, p->ct_len);
    /* The rejection secret is computed whatever the comparison gave. */
    OPENSSL_memcpy(tmp, dk + off + p->ek_len + 32, 32);
    /* Overwrites the re-encrypted ciphertext, so the comparison has to be finished by now. */
    OPENSSL_memcpy(tmp + 32, c, p->ct_len);
    /* ss holds the rejection secret from here until the selection below replaces or keeps it. */
    mlk_hash_j(ss, tmp, 32 + p->ct_len);
    /* Widens fail to a full mask again: 0xFF gives 0xFFFFFF01 >> 16, cast to 0xFF, and 0 gives 0. */
    const uint8_t m = (uint8_t)((0u - (uint32_t)fail) >> 16);
    for (size_t i = 0; i < 32; i++) {
      /* Selects without a branch: m = 0 leaves kr[i], and m = 0xFF gives kr[i] ^ ss[i] ^ kr[i] =
         ss[i]. Which secret was chosen must not show in timing. */
      ss[i] = (uint8_t)(kr[i] ^ (m & (ss[i] ^ kr[i])));
    }
  }
  OPENSSL_cleanse(tmp, sizeof(tmp));
  OPENSSL_cleanse(kr, sizeof(kr));
  OPENSSL_cleanse(buf, sizeof(buf));
  /* Depends only on the check of dk, never on the ciphertext comparison. */
  if (rc != 0) {
    return 1;
  }
  *ss_len = MLKEM_SHARED_SECRET_BYTES;
  return 0;
}

/* The lengths are capacities on entry and exact sizes on success. A NULL seed selects fresh random
   bytes; any other must point to 64 bytes, which fix the key pair completely. */
static int mlk_keypair_checked(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len,
                               const uint8_t *seed, const mlk_params *p) {
  if (pk == NULL || *pk_len < p->ek_len || sk == NULL || *sk_len < p->dk_len) {
    return 1;
  }
  if (seed != NULL) {
    mlk_keypair_derand(pk, sk, seed, p);
  } else {
    uint8_t fresh[MLKEM_KEYGEN_SEED_BYTES];
    static const uint8_t kNoInput[RAND_PRED_RESISTANCE_LEN] = {0};
    rand_bytes_impl(RAND_PRIVATE_SLOT, fresh, sizeof(fresh), kNoInput, 0);
    mlk_keypair_derand(pk, sk, fresh, p);
    /* These bytes are enough to rebuild the whole secret key, so they are wiped as soon as it
       exists. */
    OPENSSL_cleanse(fresh, sizeof(fresh));
  }
  *pk_len = p->ek_len;
  *sk_len = p->dk_len;
  return 0;
}

/* Same length convention as key generation. A given seed is used directly as the message m, so
   repeating it with the same key repeats both ciphertext and shared secret. */
static int mlk_encapsulate_checked(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len,
                                   const uint8_t *pk, const uint8_t *seed, const mlk_params *p) {
  if (ct == NULL || *ct_len < p->ct_len || ss == NULL || *ss_len < MLKEM_SHARED_SECRET_BYTES) {
    return 1;
  }
  int rc;
  if (seed != NULL) {
    rc = mlk_enc_derand(ct, ss, pk, seed, p);
  } else {
    uint8_t fresh[MLKEM_ENCAPS_SEED_BYTES];
    static const uint8_t kNoInput[RAND_PRED_RESISTANCE_LEN] = {0};
    rand_bytes_impl(RAND_PRIVATE_SLOT, fresh, sizeof(fresh), kNoInput, 0);
    rc = mlk_enc_derand(ct, ss, pk, fresh, p);
    OPENSSL_cleanse(fresh, sizeof(fresh));
  }
  /* Only a rejected public key leads here; the lengths then keep the values the caller set. */
  if (rc != 0) {
    return 1;
  }
  *ct_len = p->ct_len;
  *ss_len = MLKEM_SHARED_SECRET_BYTES;
  return 0;
}

/* Stamps out the external functions of one set as thin wrappers. The randomised variants differ
   only in passing a NULL seed. The ml_kem_ checks demand the exact key length, whereas the
   functions that produce output accept larger buffers. */
#define MLKEM_DEFINE_SET(n, params)                                                            \
  void mlkem##n##_keypair_derand(uint8_t *ek, uint8_t *dk, const uint8_t seed[64]) {          \
    mlk_keypair_derand(ek, dk, seed, &params);                                                 \
  }                                                                                            \
  int mlkem##n##_enc_derand(uint8_t *c, uint8_t ss[32], const uint8_t *ek,                     \
                            const uint8_t m[MLKEM_SYMBYTES]) {                                 \
    return mlk_enc_derand(c, ss, ek, m, &params);                                              \
  }                                                                                            \
  int mlkem##n##_check_pk(const uint8_t *ek) { return mlk_check_pk(ek, &params); }             \
  int mlkem##n##_check_sk(const uint8_t *dk) { return mlk_check_sk(dk, &params); }             \
  int ml_kem_##n##_keypair_deterministic_no_self_test(uint8_t *public_key, size_t *public_len, \
                                                      uint8_t *secret_key, size_t *secret_len, \
                                                      const uint8_t *seed) {                   \
    return mlk_keypair_checked(public_key, public_len, secret_key, secret_len, seed,           \
                               &params);                                                       \
  }                                                                                            \
  int ml_kem_##n##_keypair_deterministic(uint8_t *public_key, size_t *public_len,              \
                                         uint8_t *secret_key, size_t *secret_len,              \
                                         const uint8_t *seed) {                                \
    return ml_kem_##n##_keypair_deterministic_no_self_test(public_key, public_len, secret_key, \
                                                           secret_len, seed);                  \
  }                                                                                            \
  int ml_kem_##n##_keypair(uint8_t *public_key, size_t *public_len, uint8_t *secret_key,       \
                           size_t *secret_len) {                                               \
    return mlk_keypair_checked(public_key, public_len, secret_key, secret_len, NULL,           \
                               &params);                                                       \
  }                                                                                            \
  int ml_kem_##n##_encapsulate_deterministic_no_self_test(                                     \
      uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret,                     \
      size_t *shared_secret_len, const uint8_t *public_key, const uint8_t *seed) {             \
    return mlk_encapsulate_checked(ciphertext, ciphertext_len, shared_secret,                  \
                                   shared_secret_len, public_key, seed, &params);              \
  }                                                                                            \
  int ml_kem_##n##_encapsulate_deterministic(uint8_t *ciphertext, size_t *ciphertext_len,      \
                                             uint8_t *shared_secret,                           \
                                             size_t *shared_secret_len,                        \
                                             const uint8_t *public_key, const uint8_t *seed) { \
    return ml_kem_##n##_encapsulate_deterministic_no_self_test(                                \
        ciphertext, ciphertext_len, shared_secret, shared_secret_len, public_key, seed);       \
  }                                                                                            \
  int ml_kem_##n##_encapsulate(uint8_t *ciphertext, size_t *ciphertext_len,                    \
                               uint8_t *shared_secret, size_t *shared_secret_len,              \
                               const uint8_t *public_key) {                                    \
    return mlk_encapsulate_checked(ciphertext, ciphertext_len, shared_secret,                  \
                                   shared_secret_len, public_key, NULL, &params);              \
  }                                                                                            \
  int ml_kem_##n##_decapsulate_no_self_test(uint8_t *shared_secret, size_t *shared_secret_len, \
                                            const uint8_t *ciphertext,                         \
                                            const uint8_t *secret_key) {                       \
    return mlk_decapsulate(shared_secret, shared_secret_len, ciphertext, secret_key, &params); \
  }                                                                                            \
  int ml_kem_##n##_decapsulate(uint8_t *shared_secret, size_t *shared_secret_len,              \
                               const uint8_t *ciphertext, const uint8_t *secret_key) {         \
    return ml_kem_##n##_decapsulate_no_self_test(shared_secret, shared_secret_len, ciphertext, \
                                                 secret_key);                                  \
  }                                                                                            \
  int ml_kem_##n##_check_pk(const uint8_t *public_key, size_t public_len) {                    \
    if (public_key == NULL || public_len != params.ek_len) {                                   \
      return 1;                                                                                \
    }                                                                                          \
    return mlk_check_pk(public_key, &params) == 0 ? 0 : 1;                                     \
  }                                                                                            \
  int ml_kem_##n##_check_sk(const uint8_t *secret_key, size_t secret_len) {                    \
    if (secret_key == NULL || secret_len != params.dk_len) {                                   \
      return 1;                                                                                \
    }                                                                                          \
    return mlk_check_sk(secret_key, &params) == 0 ? 0 : 1;                                     \
  }

/* The second argument is used both as &params and params.ek_len, so it must name an object, not a
   pointer. */
MLKEM_DEFINE_SET(512, kMlkem512)
MLKEM_DEFINE_SET(768, kMlkem768)
MLKEM_DEFINE_SET(1024, kMlkem1024)
