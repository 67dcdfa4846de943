/* ML-DSA key generation, signing, verification and public-key recomputation for the three
 * parameter sets, and the library's per-set entry points. */

#include <openssl/mem.h>
#include <openssl/sha3.h>

#include "internal.h"

#include "../../internal.h"
#include "../rand/internal.h"

/* (65535 - l) div l attempts keep every mask nonce l a + r below 2^16. */
const mldsa_params mldsa44_params = {
    4, 4, 2, 39, 78, 17, MLDSA_GAMMA2_88, 80, 32, 1312, 2560, 2420, 96, 576, 192, 16382};
/* With l = 5 the cap is 65530 / 5 = 13106 attempts, numbered 0 to 13105, and the highest nonce is
   5 * 13105 + 4 = 65529. */
const mldsa_params mldsa65_params = {
    6, 5, 4, 49, 196, 19, MLDSA_GAMMA2_32, 55, 48, 1952, 4032, 3309, 128, 640, 128, 13106};
/* With l = 7 the division rounds down: 65528 / 7 gives 9361, and the highest nonce is 7 * 9360 + 6
   = 65526. */
const mldsa_params mldsa87_params = {
    8, 7, 2, 60, 120, 19, MLDSA_GAMMA2_32, 75, 64, 2592, 4896, 4627, 96, 640, 128, 9361};

/* Offsets inside the private key. */
static size_t sk_s1_offset(void) { return 2 * MLDSA_SEEDBYTES + MLDSA_TRBYTES; }
/* The private key holds rho, K, tr, s1, s2 and t0 in that order, the first three taking 128 bytes.
   For ML-DSA-44, s2 starts at 128 + 4 * 96 = 512 and t0 at 512 + 4 * 96 = 896; four t0 polynomials
   of 416 bytes then end at 2560, the key length. */
static size_t sk_s2_offset(const mldsa_params *p) {
  return sk_s1_offset() + (size_t)p->l * p->polyeta_bytes;
}
static size_t sk_t0_offset(const mldsa_params *p) {
  return sk_s2_offset(p) + (size_t)p->k * p->polyeta_bytes;
}

/* Leaves both vectors in normal form. Signing unpacks straight into its hatted fields and
   transforms them in place afterwards. */
static void unpack_secrets(const mldsa_params *p, mldsa_polyvecl *s1, mldsa_polyveck *s2,
                           const uint8_t *sk) {
  for (int i = 0; i < p->l; i++) {
    mldsa_polyeta_unpack(&s1->vec[i], sk + sk_s1_offset() + (size_t)i * p->polyeta_bytes,
                         p->eta);
  }
  for (int i = 0; i < p->k; i++) {
    mldsa_polyeta_unpack(&s2->vec[i], sk + sk_s2_offset(p) + (size_t)i * p->polyeta_bytes,
                         p->eta);
  }
}

/* Derives the whole pair from the seed, so the same seed and set give the same keys. Dependencies
   fix the order: the secrets are expanded first, t is computed from them and split between the two
   keys, and the hash of the finished public key goes into the private key. pk and sk must have the
   set's full lengths. */
void mldsa_keypair_internal(const mldsa_params *p, uint8_t *pk, uint8_t *sk,
                            const uint8_t seed[MLDSA_SEEDBYTES]) {
  uint8_t input[MLDSA_SEEDBYTES + 2];
  uint8_t seedbuf[2 * MLDSA_SEEDBYTES + MLDSA_CRHBYTES];
  uint8_t tr[MLDSA_TRBYTES];
  mldsa_polyvecl s1, s1hat;
  mldsa_polyveck s2;

  OPENSSL_memcpy(input, seed, MLDSA_SEEDBYTES);
  /* Hashing k and l with the seed separates the sets: one seed gives unrelated keys because
     ML-DSA-44 appends the bytes 4, 4 and ML-DSA-87 appends 8, 7. */
  input[MLDSA_SEEDBYTES] = (uint8_t)p->k;
  input[MLDSA_SEEDBYTES + 1] = (uint8_t)p->l;
  SHAKE256(input, sizeof(input), seedbuf, sizeof(seedbuf));
  /* The 128 output bytes split into rho at 0, rhoprime at 32 and the signing key at 96. These
     pointers reach into seedbuf, so it can be wiped only after the last copy below. */
  const uint8_t *rho = seedbuf;
  const uint8_t *rhoprime = seedbuf + MLDSA_SEEDBYTES;
  const uint8_t *key = seedbuf + MLDSA_SEEDBYTES + MLDSA_CRHBYTES;

  mldsa_expand_s(p, &s1, &s2, rhoprime);
  /* Packing comes before any transform: the key format stores coefficients within eta in 3 or 4
     bits, and NTT values would not fit. */
  for (int i = 0; i < p->l; i++) {
    mldsa_polyeta_pack(sk + sk_s1_offset() + (size_t)i * p->polyeta_bytes, &s1.vec[i], p->eta);
  }
  for (int i = 0; i < p->k; i++) {
    mldsa_polyeta_pack(sk + sk_s2_offset(p) + (size_t)i * p->polyeta_bytes, &s2.vec[i], p->eta);
  }
  s1hat = s1;
  for (int i = 0; i < p->l; i++) {
    mldsa_poly_ntt(&s1hat.vec[i]);
  }
  OPENSSL_memcpy(pk, rho, MLDSA_SEEDBYTES);
  /* Fills the rest of the public key with t1 and the tail of the private key with t0. */
  mld_compute_pack_t0_t1(p, pk + MLDSA_SEEDBYTES, sk + sk_t0_offset(p), &s1hat, &s2, rho);
  /* Has to follow both writes to pk, as tr covers the complete public key. Signing later reads tr
     from the private key instead of needing the public key. */
  SHAKE256(pk, p->public_key_len, tr, sizeof(tr));
  OPENSSL_memcpy(sk, rho, MLDSA_SEEDBYTES);
  OPENSSL_memcpy(sk + MLDSA_SEEDBYTES, key, MLDSA_SEEDBYTES);
  OPENSSL_memcpy(sk + 2 * MLDSA_SEEDBYTES, tr, MLDSA_TRBYTES);

  OPENSSL_cleanse(&s1, sizeof(s1));
  /* The NTT is invertible, so s1hat reveals as much as s1 and is wiped with it. */
  OPENSSL_cleanse(&s1hat, sizeof(s1hat));
  OPENSSL_cleanse(&s2, sizeof(s2));
  OPENSSL_cleanse(tr, sizeof(tr));
  OPENSSL_cleanse(input, sizeof(input));
  OPENSSL_cleanse(seedbuf, sizeof(seedbuf));
}

/* The working set of one signing call; kept together so that it is wiped in one place. */
typedef struct {
  /* mat, the hatted vectors and the seeds are set once per signing call. The remaining fields are
     recomputed by each attempt, and those are the ones wipe_attempt clears. */
  mldsa_polymat mat;
  mldsa_polyvecl s1hat, y, z;
  /* w0 changes meaning during an attempt: first it is all of w, then the low part of w, and at the
     end that low part minus c * s2 plus c * t0. */
  mldsa_polyveck s2hat, t0hat, w0, w1;
  mldsa_poly c, tmp;
  /* 192 is the largest polyw1_bytes and comes from ML-DSA-44, whereas the largest k comes from
     ML-DSA-87. No set fills the array: they use 4 * 192 = 768, 6 * 128 = 768 and 8 * 128 = 1024 of
     its 1536 bytes. */
  uint8_t w1_packed[MLDSA_K_MAX * 192];
  uint8_t ctilde[64];
  /* rho, K, tr, mu, rho'': 256 bytes. */
  uint8_t rho[MLDSA_SEEDBYTES], key[MLDSA_SEEDBYTES], tr[MLDSA_TRBYTES];
  uint8_t mu[MLDSA_CRHBYTES], rhoprime[MLDSA_CRHBYTES];
} mldsa_sign_state;

/* Runs after accepted and rejected attempts alike. The mask y must not linger: z = y + c * s1 is
   published, so knowing y would give away c * s1. The matrix, transformed secrets and seeds stay
   because the next attempt needs them. */
static void wipe_attempt(mldsa_sign_state *s) {
  OPENSSL_cleanse(&s->y, sizeof(s->y));
  OPENSSL_cleanse(&s->z, sizeof(s->z));
  OPENSSL_cleanse(&s->w0, sizeof(s->w0));
  OPENSSL_cleanse(&s->w1, sizeof(s->w1));
  OPENSSL_cleanse(&s->c, sizeof(s->c));
  OPENSSL_cleanse(&s->tmp, sizeof(s->tmp));
  OPENSSL_cleanse(s->w1_packed, sizeof(s->w1_packed));
  OPENSSL_cleanse(s->ctilde, sizeof(s->ctilde));
}

/* One attempt: 0 when the signature was written, -1 when a check rejected it. */
static int sign_attempt(const mldsa_params *p, mldsa_sign_state *s, uint8_t *sig,
                        uint16_t attempt) {
  const size_t w1_bytes = p->polyw1_bytes;
  /* max_attempts keeps the product below 2^16, so the cast loses nothing. With l = 7, attempt 2
     starts at nonce 14 and uses 14 to 20. */
  mldsa_expand_mask(p, &s->y, s->rhoprime, (uint16_t)(p->l * attempt));
  /* z is only scratch for the transformed mask; y stays in normal form because it is added to c *
     s1 further down. */
  s->z = s->y;
  for (int j = 0; j < p->l; j++) {
    mldsa_poly_ntt(&s->z.vec[j]);
  }
  for (int i = 0; i < p->k; i++) {
    /* Computes one row of w = A * y. The result is brought back to normal form and made
       non-negative before the split, which is defined on representatives from 0 to q - 1. */
    mldsa_polyvecl_pointwise_acc(&s->w0.vec[i], &s->mat.row[i], &s->z, p->l);
    mldsa_poly_invntt_tomont(&s->w0.vec[i]);
    mldsa_poly_caddq(&s->w0.vec[i]);
    /* After this call w0 holds just the low part. Only the high part w1 is hashed, because that is
       what a verifier can rebuild. */
    mldsa_poly_decompose(&s->w1.vec[i], &s->w0.vec[i], p->gamma2);
    mldsa_polyw1_pack(s->w1_packed + (size_t)i * w1_bytes, &s->w1.vec[i], p->gamma2);
  }
  /* The challenge hash commits to the message through mu and to the mask through w1. Only the k *
     w1_bytes bytes in use are hashed, not the whole array. */
  mld_H(s->ctilde, p->ctilde_len, s->mu, MLDSA_CRHBYTES, s->w1_packed, (size_t)p->k * w1_bytes,
        NULL, 0);
  /* The challenge comes from the same ctilde bytes that go into the signature, which lets
     verification derive an identical polynomial. */
  mldsa_poly_challenge(p, &s->c, s->ctilde);
  mldsa_poly_ntt(&s->c);

  /* The signature is ctilde, then z, then the hints. Each z polynomial is written as soon as it
     passes its check, so a later rejection leaves partial data in sig; the next attempt overwrites
     it or the caller wipes it. */
  uint8_t *zout = sig + p->ctilde_len;
  for (int j = 0; j < p->l; j++) {
    s->tmp = s->c;
    mldsa_poly_pointwise(&s->tmp, &s->s1hat.vec[j]);
    mldsa_poly_invntt_tomont(&s->tmp);
    mldsa_poly_add(&s->tmp, &s->y.vec[j]);
    mldsa_poly_reduce(&s->tmp);
    /* For ML-DSA-44 the bound is 131072 - 78 = 130994, so a magnitude of 130993 passes and 130994
       is rejected. Values nearer to gamma1 would have a distribution that depends on c * s1 and so
       leak the secret; the check must come before z is released. */
    if (mldsa_poly_chknorm(&s->tmp, (1 << p->gamma1_bits) - p->beta) != 0) {
      return -1;
    }
    mldsa_polyz_pack(zout + (size_t)j * p->polyz_bytes, &s->tmp, p->gamma1_bits);
  }
  for (int i = 0; i < p->k; i++) {
    s->tmp = s->c;
    mldsa_poly_pointwise(&s->tmp, &s->s2hat.vec[i]);
    mldsa_poly_invntt_tomont(&s->tmp);
    /* Tests the low part of w - c * s2. Staying under gamma2 - beta, 95232 - 78 = 95154 for
       ML-DSA-44, guarantees that subtracting c * s2 did not change the high part, which the
       verifier's recomputation relies on. */
    mldsa_poly_sub(&s->w0.vec[i], &s->tmp);
    mldsa_poly_reduce(&s->w0.vec[i]);
    if (mldsa_poly_chknorm(&s->w0.vec[i], p->gamma2 - p->beta) != 0) {
      return -1;
    }
    s->tmp = s->c;
    mldsa_poly_pointwise(&s->tmp, &s->t0hat.vec[i]);
    mldsa_poly_invntt_tomont(&s->tmp);
    mldsa_poly_reduce(&s->tmp);
    /* c * t0 is the amount a verifier cannot compute, as the public key carries only t1. A hint
       moves the high part by a single step, so an error of gamma2 or more could not be corrected. */
    if (mldsa_poly_chknorm(&s->tmp, p->gamma2) != 0) {
      return -1;
    }
    /* The sum, w0 - c * s2 + c * t0, is what mldsa_pack_hint sets against w1 to find the
       coefficients that need a hint. */
    mldsa_poly_add(&s->w0.vec[i], &s->tmp);
  }
  OPENSSL_memcpy(sig, s->ctilde, p->ctilde_len);
  uint8_t *hints = zout + (size_t)p->l * p->polyz_bytes;
  /* The hint section has omega + k bytes, 80 + 4 = 84 for ML-DSA-44. A vector needing more than
     omega hints does not fit and costs another attempt. */
  if (!mldsa_pack_hint(p, hints, &s->w0, &s->w1)) {
    return -1;
  }
  return 0;
}

/* Unpacks the key once, derives mu and the mask seed, then repeats sign_attempt until one passes.
   Returns 0, or MLDSA_SIGN_ATTEMPTS_EXHAUSTED with sig zeroed. The caller answers for the lengths
   of sk, sig and rnd. With external_mu set, m must point at 64 ready bytes, and mlen, pre and
   prelen are ignored. */
int mldsa_signature_internal(const mldsa_params *p, uint8_t *sig, const uint8_t *m, size_t mlen,
                             const uint8_t *pre, size_t prelen,
                             const uint8_t rnd[MLDSA_RNDBYTES], const uint8_t *sk,
                             int external_mu) {
  /* The state is large (over 100 KB for ML-DSA-87); it lives on the stack, as no function
   * here allocates. */
  mldsa_sign_state state;
  mldsa_sign_state *s = &state;

  OPENSSL_memcpy(s->rho, sk, MLDSA_SEEDBYTES);
  OPENSSL_memcpy(s->key, sk + MLDSA_SEEDBYTES, MLDSA_SEEDBYTES);
  OPENSSL_memcpy(s->tr, sk + 2 * MLDSA_SEEDBYTES, MLDSA_TRBYTES);
  unpack_secrets(p, &s->s1hat, &s->s2hat, sk);
  for (int i = 0; i < p->k; i++) {
    mldsa_polyt0_unpack(&s->t0hat.vec[i],
                        sk + sk_t0_offset(p) + (size_t)i * MLDSA_POLYT0_PACKEDBYTES);
  }
  for (int j = 0; j < p->l; j++) {
    mldsa_poly_ntt(&s->s1hat.vec[j]);
  }
  /* The secrets are the same in every attempt, so transforming them here, outside the loop, avoids
     repeating that work for each rejection. */
  for (int i = 0; i < p->k; i++) {
    mldsa_poly_ntt(&s->s2hat.vec[i]);
    mldsa_poly_ntt(&s->t0hat.vec[i]);
  }

  if (external_mu) {
    OPENSSL_memcpy(s->mu, m, MLDSA_CRHBYTES);
  } else {
    /* tr stands for the public key, which ties the signature to one key pair as well as to the
       prefix and message. */
    mld_H(s->mu, MLDSA_CRHBYTES, s->tr, MLDSA_TRBYTES, pre, prelen, m, mlen);
  }
  /* The mask seed depends on the key, rnd and mu. A fixed rnd makes signing repeatable and a fresh
     one varies it; since mu is included, different messages still get different masks. Two
     signatures made with the same y but different challenges would expose s1. */
  mld_H(s->rhoprime, MLDSA_CRHBYTES, s->key, MLDSA_SEEDBYTES, rnd, MLDSA_RNDBYTES, s->mu,
        MLDSA_CRHBYTES);
  mldsa_polyvec_matrix_expand(p, &s->mat, s->rho);

  int result = MLDSA_SIGN_ATTEMPTS_EXHAUSTED;
  for (int attempt = 0; attempt < p->max_attempts; attempt++) {
    const int r = sign_attempt(p, s, sig, (uint16_t)attempt);
    /* Comes before the test of r so that the success path is wiped too; by then sig holds its own
       copy of what is published. */
    wipe_attempt(s);
    if (r == 0) {
      result = 0;
      break;
    }
  }
  /* Rejected attempts may have left packed z polynomials in sig, and those must not reach the
     caller. */
  if (result != 0) {
    OPENSSL_cleanse(sig, p->signature_len);
  }
  OPENSSL_cleanse(s, sizeof(*s));
  return result;
}

/* Rebuilds w1 from z, the hints and the public key, hashes it with mu and compares the outcome
   with the ctilde in the signature. Returns 0 on a match and MLDSA_VERIFY_INVALID otherwise. It
   reads the set's full lengths from sig and pk, so those are checked beforehand by
   verify_with_prefix. */
int mldsa_verify_internal(const mldsa_params *p, const uint8_t *sig, const uint8_t *m,
                          size_t mlen, const uint8_t *pre, size_t prelen, const uint8_t *pk,
                          int external_mu) {
  mldsa_polymat mat;
  mldsa_polyvecl z;
  mldsa_poly c, w, t1, h;
  uint8_t ctilde[64], ctilde2[64], mu[MLDSA_CRHBYTES], tr[MLDSA_TRBYTES];
  uint8_t w1_packed[MLDSA_K_MAX * 192];
  const uint8_t *hints = sig + p->ctilde_len + (size_t)p->l * p->polyz_bytes;
  int result = MLDSA_VERIFY_INVALID;

  OPENSSL_memcpy(ctilde, sig, p->ctilde_len);
  for (int j = 0; j < p->l; j++) {
    mldsa_polyz_unpack(&z.vec[j], sig + p->ctilde_len + (size_t)j * p->polyz_bytes,
                       p->gamma1_bits);
  }
  /* The same bound the signer enforces. It is tested here because the packed fields can hold
     values beyond it, and tested early because a failure then skips the matrix expansion. */
  if (mldsa_polyvec_chknorm(z.vec, p->l, (1 << p->gamma1_bits) - p->beta) != 0) {
    OPENSSL_cleanse(&z, sizeof(z));
    OPENSSL_cleanse(ctilde, sizeof(ctilde));
    return MLDSA_VERIFY_INVALID;
  }
  if (external_mu) {
    OPENSSL_memcpy(mu, m, MLDSA_CRHBYTES);
  } else {
    /* The public key does not contain tr, so it is hashed afresh. An external mu already accounts
       for it, which is why the other branch skips this. */
    SHAKE256(pk, p->public_key_len, tr, sizeof(tr));
    mld_H(mu, MLDSA_CRHBYTES, tr, MLDSA_TRBYTES, pre, prelen, m, mlen);
    OPENSSL_cleanse(tr, sizeof(tr));
  }
  for (int j = 0; j < p->l; j++) {
    mldsa_poly_ntt(&z.vec[j]);
  }
  /* rho is the first 32 bytes of the public key, so pk itself serves as the seed argument. */
  mldsa_polyvec_matrix_expand(p, &mat, pk);
  mldsa_poly_challenge(p, &c, ctilde);
  mldsa_poly_ntt(&c);

  int ok = 1;
  for (int i = 0; i < p->k && ok; i++) {
    mldsa_polyvecl_pointwise_acc(&w, &mat.row[i], &z, p->l);
    mldsa_polyt1_unpack(&t1, pk + MLDSA_SEEDBYTES + (size_t)i * MLDSA_POLYT1_PACKEDBYTES);
    /* Gives t1 back its weight in t, t1 * 2^13. The missing low part t0 is what the hints make up
       for. */
    mldsa_poly_shiftl(&t1);
    mldsa_poly_ntt(&t1);
    mldsa_poly_pointwise(&t1, &c);
    /* w becomes A * z - c * t1 * 2^13, which equals the signer's w - c * s2 + c * t0. Subtracting
       in the NTT domain means a single inverse transform per row. */
    mldsa_poly_sub(&w, &t1);
    mldsa_poly_reduce(&w);
    mldsa_poly_invntt_tomont(&w);
    mldsa_poly_caddq(&w);
    /* A malformed hint encoding stops the loop with w1_packed incomplete. Clearing ok keeps that
       buffer from being hashed and leaves result at its initial invalid value. */
    if (!mldsa_unpack_hint(p, &h, hints, i)) {
      ok = 0;
      break;
    }
    mldsa_poly_use_hint(&w, &h, p->gamma2);
    mldsa_polyw1_pack(w1_packed + (size_t)i * p->polyw1_bytes, &w, p->gamma2);
  }
  if (ok) {
    mld_H(ctilde2, p->ctilde_len, mu, MLDSA_CRHBYTES, w1_packed,
          (size_t)p->k * p->polyw1_bytes, NULL, 0);
    /* Collecting the XOR of every byte pair makes the loop's length independent of where the first
       difference lies. */
    uint8_t diff = 0;
    for (size_t i = 0; i < p->ctilde_len; i++) {
      diff |= ctilde[i] ^ ctilde2[i];
    }
    /* All ones when the bytes differ, without a branch on them. */
    const int32_t mask = -(int32_t)((0u - (uint32_t)diff) >> 31);
    /* With diff = 0 the mask is 0 and so is the result. With diff = 1, 0 - 1 wraps to 0xFFFFFFFF,
       the shift leaves 1, the mask is -1 and the result is -6. */
    result = mask & MLDSA_VERIFY_INVALID;
  }
  OPENSSL_cleanse(&h, sizeof(h));
  OPENSSL_cleanse(&w, sizeof(w));
  OPENSSL_cleanse(&t1, sizeof(t1));
  OPENSSL_cleanse(&mat, sizeof(mat));
  OPENSSL_cleanse(&c, sizeof(c));
  OPENSSL_cleanse(&z, sizeof(z));
  OPENSSL_cleanse(ctilde2, sizeof(ctilde2));
  OPENSSL_cleanse(ctilde, sizeof(ctilde));
  OPENSSL_cleanse(mu, sizeof(mu));
  OPENSSL_cleanse(w1_packed, sizeof(w1_packed));
  return result;
}

/* Recomputes the public key from rho, s1 and s2, then uses the stored t0 and tr, which follow from
   the same inputs, as a consistency test. Returns 1 with pk filled or 0 with pk zeroed. The checks
   all run and merge into one value, so a failure does not show which of them caused it. */
int mldsa_pack_pk_from_sk(const mldsa_params *p, uint8_t *pk, const uint8_t *sk) {
  uint8_t rho[MLDSA_SEEDBYTES], key[MLDSA_SEEDBYTES], tr[MLDSA_TRBYTES], tr2[MLDSA_TRBYTES];
  uint8_t t0[MLDSA_K_MAX * MLDSA_POLYT0_PACKEDBYTES];
  mldsa_polyvecl s1;
  mldsa_polyveck s2;

  OPENSSL_memcpy(rho, sk, MLDSA_SEEDBYTES);
  OPENSSL_memcpy(key, sk + MLDSA_SEEDBYTES, MLDSA_SEEDBYTES);
  OPENSSL_memcpy(tr, sk + 2 * MLDSA_SEEDBYTES, MLDSA_TRBYTES);
  unpack_secrets(p, &s1, &s2, sk);
  /* The packed field is wider than the legal range: for eta = 2 it has 3 bits, 8 values where 5
     are allowed. The bound is eta + 1 because the norm check already fails at equality. This has
     to run before the NTT below replaces the small coefficients. */
  const int32_t bad_s1 = mldsa_polyvec_chknorm(s1.vec, p->l, p->eta + 1);
  const int32_t bad_s2 = mldsa_polyvec_chknorm(s2.vec, p->k, p->eta + 1);
  for (int i = 0; i < p->l; i++) {
    mldsa_poly_ntt(&s1.vec[i]);
  }
  OPENSSL_memcpy(pk, rho, MLDSA_SEEDBYTES);
  mld_compute_pack_t0_t1(p, pk + MLDSA_SEEDBYTES, t0, &s1, &s2, rho);
  SHAKE256(pk, p->public_key_len, tr2, sizeof(tr2));

  uint8_t diff = 0;
  const size_t t0_len = (size_t)p->k * MLDSA_POLYT0_PACKEDBYTES;
  const uint8_t *sk_t0 = sk + sk_t0_offset(p);
  /* Covers only the k polynomials of this set; the rest of t0 is never written for the smaller
     ones. */
  for (size_t i = 0; i < t0_len; i++) {
    diff |= t0[i] ^ sk_t0[i];
  }
  for (size_t i = 0; i < MLDSA_TRBYTES; i++) {
    diff |= tr[i] ^ tr2[i];
  }
  const uint32_t bad = (uint32_t)bad_s1 | (uint32_t)bad_s2 | (uint32_t)diff;
  /* All ones when every check passed; the public key is kept or zeroed through it. */
  const uint32_t keep = ((bad | (0u - bad)) >> 31) - 1u;
  /* With bad = 0 the shift gives 0 and subtracting 1 wraps keep to 0xFFFFFFFF, so the bytes stay.
     With bad = 3, 3 | 0xFFFFFFFD has its top bit set, keep is 1 - 1 = 0 and every byte is cleared. */
  for (size_t i = 0; i < p->public_key_len; i++) {
    pk[i] &= (uint8_t)keep;
  }
  const int ok = (int)(keep & 1);
  OPENSSL_cleanse(t0, sizeof(t0));
  OPENSSL_cleanse(&s1, sizeof(s1));
  OPENSSL_cleanse(&s2, sizeof(s2));
  OPENSSL_cleanse(rho, sizeof(rho));
  OPENSSL_cleanse(key, sizeof(key));
  OPENSSL_cleanse(tr, sizeof(tr));
  OPENSSL_cleanse(tr2, sizeof(tr2));
  return ok;
}

/* The public forms. */

static void draw_random(uint8_t out[32]) {
  static const uint8_t kNoInput[RAND_PRED_RESISTANCE_LEN] = {0};
  /* The fixed 32 bytes suit both uses, as MLDSA_SEEDBYTES and MLDSA_RNDBYTES are each 32. */
  rand_bytes_impl(RAND_PRIVATE_SLOT, out, 32, kNoInput, 0);
}

/* The exported forms take the length of every key and signature buffer they are given and
 * refuse, before reading or writing anything, a key of another length (another set's, or one
 * byte short) and a signature buffer with too little room. On entry |*sig_len| is the room in
 * |sig|; on return it is the signature's length, or 0. */
static int sign_lengths_ok(const mldsa_params *p, size_t sk_len, size_t *sig_len) {
  if (sig_len == NULL) {
    return 0;
  }
  /* The key length must match exactly, but extra room for the signature is fine: ML-DSA-65 accepts
     3309 or more and refuses 3308. */
  if (sk_len != p->private_key_len || *sig_len < p->signature_len) {
    *sig_len = 0;
    return 0;
  }
  return 1;
}

/* Common path of the signing forms: checks the lengths, runs the operation and turns its 0 or
   negative code into 1 or 0. Whenever it returns 0 and sig_len is not NULL, the reported length is
   0. */
static int sign_with_prefix(const mldsa_params *p, const uint8_t *sk, size_t sk_len,
                            uint8_t *sig, size_t *sig_len, const uint8_t *m, size_t mlen,
                            const uint8_t *pre, size_t prelen, const uint8_t *rnd,
                            int external_mu) {
  if (!sign_lengths_ok(p, sk_len, sig_len)) {
    return 0;
  }
  /* In this mode mldsa_signature_internal copies 64 bytes from m without looking at mlen, so the
     length has to be settled here. */
  if (external_mu && mlen != MLDSA_MU_BYTES) {
    *sig_len = 0;
    return 0;
  }
  const int r = mldsa_signature_internal(p, sig, m, mlen, pre, prelen, rnd, sk, external_mu);
  if (r != 0) {
    OPENSSL_cleanse(sig, p->signature_len);
    *sig_len = 0;
    return 0;
  }
  *sig_len = p->signature_len;
  return 1;
}

/* 0 || context length || context. */
static int build_prefix(uint8_t pre[257], const uint8_t *ctx, size_t ctx_len) {
  /* The length is stored in one byte, hence the limit of 255, and 255 + 2 fills pre exactly. A
     3-byte context gives 0, 3 and the three bytes, and callers pass a prefix length of 5. The
     length byte keeps context and message apart: "ab" with "c" hashes differently from "a" with
     "bc". */
  if (ctx_len > 255) {
    return 0;
  }
  pre[0] = 0;
  pre[1] = (uint8_t)ctx_len;
  OPENSSL_memcpy(pre + 2, ctx, ctx_len);
  return 1;
}

static int mldsa_sign_pure(const mldsa_params *p, const uint8_t *sk, size_t sk_len,
                           uint8_t *sig, size_t *sig_len, const uint8_t *m, size_t mlen,
                           const uint8_t *ctx, size_t ctx_len) {
  uint8_t pre[257];
  uint8_t rnd[MLDSA_RNDBYTES];
  /* sign_with_prefix repeats this check, but it is needed here first: the failed-context branch
     wipes signature_len bytes of sig, which is within bounds only once the room is known. It also
     spares a refused call the random draw. */
  if (!sign_lengths_ok(p, sk_len, sig_len)) {
    return 0;
  }
  if (!build_prefix(pre, ctx, ctx_len)) {
    OPENSSL_cleanse(sig, p->signature_len);
    *sig_len = 0;
    return 0;
  }
  draw_random(rnd);
  const int ok =
      sign_with_prefix(p, sk, sk_len, sig, sig_len, m, mlen, pre, ctx_len + 2, rnd, 0);
  OPENSSL_cleanse(rnd, sizeof(rnd));
  OPENSSL_cleanse(pre, sizeof(pre));
  return ok;
}

/* Takes no context, since the caller has already hashed it into mu. The NULL prefix is never read
   because external_mu is 1. */
static int mldsa_sign_extmu(const mldsa_params *p, const uint8_t *sk, size_t sk_len,
                            uint8_t *sig, size_t *sig_len, const uint8_t *mu, size_t mu_len) {
  uint8_t rnd[MLDSA_RNDBYTES];
  draw_random(rnd);
  const int ok = sign_with_prefix(p, sk, sk_len, sig, sig_len, mu, mu_len, NULL, 0, rnd, 1);
  OPENSSL_cleanse(rnd, sizeof(rnd));
  return ok;
}

/* 1 for a valid signature of the right length under a public key of the right length. */
static int verify_with_prefix(const mldsa_params *p, const uint8_t *pk, size_t pk_len,
                              const uint8_t *sig, size_t sig_len, const uint8_t *m, size_t mlen,
                              const uint8_t *pre, size_t prelen, int external_mu) {
  /* Unlike the room given for signing, sig_len must be exact, so a signature with trailing bytes
     is refused. */
  if (pk_len != p->public_key_len || sig_len != p->signature_len ||
      (external_mu && mlen != MLDSA_MU_BYTES)) {
    return 0;
  }
  return mldsa_verify_internal(p, sig, m, mlen, pre, prelen, pk, external_mu) == 0;
}

static int mldsa_verify_pure(const mldsa_params *p, const uint8_t *pk, size_t pk_len,
                             const uint8_t *sig, size_t sig_len, const uint8_t *m, size_t mlen,
                             const uint8_t *ctx, size_t ctx_len) {
  uint8_t pre[257];
  /* A context over 255 bytes returns 0, the same answer as for an invalid signature. */
  if (!build_prefix(pre, ctx, ctx_len)) {
    return 0;
  }
  const int ok = verify_with_prefix(p, pk, pk_len, sig, sig_len, m, mlen, pre, ctx_len + 2, 0);
  OPENSSL_cleanse(pre, sizeof(pre));
  return ok;
}

/* The public key is written only when both lengths are right. */
static int pack_pk_checked(const mldsa_params *p, uint8_t *pk, size_t pk_len, const uint8_t *sk,
                           size_t sk_len) {
  /* A refusal here leaves pk untouched, whereas a failed consistency check in
     mldsa_pack_pk_from_sk zeroes it. Both return 0. */
  if (pk_len != p->public_key_len || sk_len != p->private_key_len) {
    return 0;
  }
  return mldsa_pack_pk_from_sk(p, pk, sk);
}

/* Generates thin wrappers that bind one params record to the shared functions. The _no_self_test
   forms simply forward to their plain counterparts. The keypair form writes its random seed to the
   caller's buffer, so the caller can regenerate the pair later. The sign_internal forms use the
   caller's rnd instead of drawing one, and the extmu internal forms accept pre and prelen but
   discard them. */
#define MLDSA_DEFINE_SET(N)                                                                    \
  void mldsa##N##_keypair_internal(uint8_t *pk, uint8_t *sk, const uint8_t *seed) {           \
    mldsa_keypair_internal(&mldsa##N##_params, pk, sk, seed);                                  \
  }                                                                                            \
  int mldsa##N##_signature_internal(uint8_t *sig, const uint8_t *m, size_t mlen,               \
                                    const uint8_t *pre, size_t prelen, const uint8_t *rnd,     \
                                    const uint8_t *sk, int external_mu) {                      \
    return mldsa_signature_internal(&mldsa##N##_params, sig, m, mlen, pre, prelen, rnd, sk,    \
                                    external_mu);                                              \
  }                                                                                            \
  int mldsa##N##_verify_internal(const uint8_t *sig, const uint8_t *m, size_t mlen,            \
                                 const uint8_t *pre, size_t prelen, const uint8_t *pk,         \
                                 int external_mu) {                                            \
    return mldsa_verify_internal(&mldsa##N##_params, sig, m, mlen, pre, prelen, pk,            \
                                 external_mu);                                                 \
  }                                                                                            \
  int ml_dsa_##N##_keypair_internal(uint8_t *pk, uint8_t *sk, const uint8_t *seed) {           \
    mldsa##N##_keypair_internal(pk, sk, seed);                                                 \
    return 1;                                                                                  \
  }                                                                                            \
  int ml_dsa_##N##_keypair_internal_no_self_test(uint8_t *pk, uint8_t *sk,                     \
                                                 const uint8_t *seed) {                        \
    return ml_dsa_##N##_keypair_internal(pk, sk, seed);                                        \
  }                                                                                            \
  int ml_dsa_##N##_keypair(uint8_t *pk, uint8_t *sk, uint8_t *seed) {                          \
    draw_random(seed);                                                                         \
    return ml_dsa_##N##_keypair_internal(pk, sk, seed);                                        \
  }                                                                                            \
  int ml_dsa_##N##_sign(const uint8_t *sk, size_t sk_len, uint8_t *sig, size_t *sig_len,       \
                        const uint8_t *m, size_t mlen, const uint8_t *ctx, size_t ctx_len) {   \
    return mldsa_sign_pure(&mldsa##N##_params, sk, sk_len, sig, sig_len, m, mlen, ctx,         \
                           ctx_len);                                                           \
  }                                                                                            \
  int ml_dsa_extmu_##N##_sign(const uint8_t *sk, size_t sk_len, uint8_t *sig, size_t *sig_len, \
                              const uint8_t *mu, size_t mu_len) {                              \
    return mldsa_sign_extmu(&mldsa##N##_params, sk, sk_len, sig, sig_len, mu, mu_len);         \
  }                                                                                            \
  int ml_dsa_##N##_sign_internal(const uint8_t *sk, size_t sk_len, uint8_t *sig,               \
                                 size_t *sig_len, const uint8_t *m, size_t mlen,               \
                                 const uint8_t *pre, size_t prelen, const uint8_t *rnd) {      \
    return sign_with_prefix(&mldsa##N##_params, sk, sk_len, sig, sig_len, m, mlen, pre,        \
                            prelen, rnd, 0);                                                   \
  }                                                                                            \
  int ml_dsa_##N##_sign_internal_no_self_test(const uint8_t *sk, size_t sk_len, uint8_t *sig,  \
                                              size_t *sig_len, const uint8_t *m, size_t mlen,  \
                                              const uint8_t *pre, size_t prelen,               \
                                              const uint8_t *rnd) {                            \
    return ml_dsa_##N##_sign_internal(sk, sk_len, sig, sig_len, m, mlen, pre, prelen, rnd);    \
  }                                                                                            \
  int ml_dsa_extmu_##N##_sign_internal(const uint8_t *sk, size_t sk_len, uint8_t *sig,         \
                                       size_t *sig_len, const uint8_t *mu, size_t mu_len,      \
                                       const uint8_t *pre, size_t prelen, const uint8_t *rnd) { \
    (void)pre;                                                                                 \
    (void)prelen;                                                                              \
    return sign_with_prefix(&mldsa##N##_params, sk, sk_len, sig, sig_len, mu, mu_len, NULL, 0, \
                            rnd, 1);                                                           \
  }                                                                                            \
  int ml_dsa_##N##_verify(const uint8_t *pk, size_t pk_len, const uint8_t *sig,                \
                          size_t sig_len, const uint8_t *m, size_t mlen, const uint8_t *ctx,   \
                          size_t ctx_len) {                                                    \
    return mldsa_verify_pure(&mldsa##N##_params, pk, pk_len, sig, sig_len, m, mlen, ctx,       \
                             ctx_len);                                                         \
  }                                                                                            \
  int ml_dsa_extmu_##N##_verify(const uint8_t *pk, size_t pk_len, const uint8_t *sig,          \
                                size_t sig_len, const uint8_t *mu, size_t mu_len) {            \
    return verify_with_prefix(&mldsa##N##_params, pk, pk_len, sig, sig_len, mu, mu_len, NULL,  \
                              0, 1);                                                           \
  }                                                                                            \
  int ml_dsa_##N##_verify_internal(const uint8_t *pk, size_t pk_len, const uint8_t *sig,       \
                                   size_t sig_len, const uint8_t *m, size_t mlen,              \
                                   const uint8_t *pre, size_t prelen) {                        \
    return verify_with_prefix(&mldsa##N##_params, pk, pk_len, sig, sig_len, m, mlen, pre,      \
                              prelen, 0);                                                      \
  }                                                                                            \
  int ml_dsa_##N##_verify_internal_no_self_test(const uint8_t *pk, size_t pk_len,              \
                                                const uint8_t *sig, size_t sig_len,            \
                                                const uint8_t *m, size_t mlen,                 \
                                                const uint8_t *pre, size_t prelen) {           \
    return ml_dsa_##N##_verify_internal(pk, pk_len, sig, sig_len, m, mlen, pre, prelen);       \
  }                                                                                            \
  int ml_dsa_extmu_##N##_verify_internal(const uint8_t *pk, size_t pk_len, const uint8_t *sig, \
                                         size_t sig_len, const uint8_t *mu, size_t mu_len,     \
                                         const uint8_t *pre, size_t prelen) {                  \
    (void)pre;                                                                                 \
    (void)prelen;                                                                              \
    return verify_with_prefix(&mldsa##N##_params, pk, pk_len, sig, sig_len, mu, mu_len, NULL,  \
                              0, 1);                                                           \
  }                                                                                            \
  int ml_dsa_##N##_pack_pk_from_sk(uint8_t *pk, size_t pk_len, const uint8_t *sk,              \
                                   size_t sk_len) {                                            \
    return pack_pk_checked(&mldsa##N##_params, pk, pk_len, sk, sk_len);                        \
  }

/* The argument is pasted into both function and record names, so each value needs a matching
   record such as mldsa44_params and a matching MLDSA_DECLARE_SET line in the header. */
MLDSA_DEFINE_SET(44)
MLDSA_DEFINE_SET(65)
MLDSA_DEFINE_SET(87)
