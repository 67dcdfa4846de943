/* X25519 key agreement and Ed25519, Ed25519ctx and Ed25519ph signatures on the verified
 * kernels: their MULX/ADX form where the processor has BMI2 and ADX, their base-instruction
 * _alt form otherwise, chosen afresh at every call from the capability words. The portable
 * routines of curve25519_nohw.c compute the same bytes and serve as the tests' twin. */

#include <openssl/curve25519.h>

#include <stdlib.h>
#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/sha.h>

#include "../../internal.h"
#include "../rand/internal.h"
#include "internal.h"
#include "../../../vrix-bignum/curve25519/curve25519_vrix.h"

/* "common libcrypto routines" as a reason. */
#define ED25519_R_FAILED ERR_LIB_CRYPTO

/* Derives X25519 shared secrets and public values, and creates and checks Ed25519 signatures in
   plain, context and prehashed form. The signing calls meet in ed25519_sign_internal, which
   expands the seed, builds the dom2 prefix and derives the nonce before ed25519_sign_vrix_bignum
   does the curve arithmetic. The verifying calls meet in ed25519_verify_common, which checks the
   range of S before any point is decoded. Work on secret scalars sits in out-of-line functions, so
   that the entry points can call vrix_burn_stack once those frames are gone. Nothing is kept here
   between calls. */
static const uint8_t kZeros32[32] = {0};

/* BMI2 (bit 8) and ADX (bit 19) of CPUID leaf 7 EBX: the kernels' MULX form may run. */
static int vrix_use_mulx(void) { return (OPENSSL_ia32cap_P[2] & 0x80100u) == 0x80100u; }

/* Clamping clears the low three bits, which makes the scalar a multiple of the cofactor 8, clears
   bit 255 and sets bit 254. For example, a last byte of 0xFF becomes 0x3F and then 0x7F. The work
   is done on a copy, so the caller's key is left as it was. */
static void x25519_clamp(uint64_t out[4], const uint8_t in[32]) {
  uint8_t e[32];
  memcpy(e, in, 32);
  e[0] &= 248;
  e[31] &= 63;
  e[31] |= 64;
  memcpy(out, e, 32);
  OPENSSL_cleanse(e, sizeof(e));
}

/* Out of line, so that the caller can overwrite the stack of its frame afterwards. */
__attribute__((noinline)) void x25519_scalar_mult_generic_vrix_bignum(uint8_t out[32], const uint8_t scalar[32],
                                            const uint8_t point[32]) {
  /* The kernels take four 64-bit words, least significant first. Copying the bytes straight in
     relies on a little-endian processor and spares the byte arrays any alignment requirement. */
  uint64_t e[4], u[4], r[4];
  x25519_clamp(e, scalar);
  memcpy(u, point, 32);
  if (vrix_use_mulx()) {
    curve25519_x25519(r, e, u);
  } else {
    curve25519_x25519_alt(r, e, u);
  }
  /* The output is written only after both inputs have been copied and used, so it may overlap
     either of them. */
  memcpy(out, r, 32);
  OPENSSL_cleanse(e, sizeof(e));
  /* Here the result is a shared secret, so its local copy is wiped along with the scalar. The
     public-value function below wipes only the scalar. */
  OPENSSL_cleanse(r, sizeof(r));
}

/* Out of line, so that the caller can overwrite the stack of its frame afterwards. */
__attribute__((noinline)) void x25519_public_from_private_vrix_bignum(uint8_t out[32], const uint8_t private_key[32]) {
  uint64_t e[4], r[4];
  x25519_clamp(e, private_key);
  if (vrix_use_mulx()) {
    curve25519_x25519base(r, e);
  } else {
    curve25519_x25519base_alt(r, e);
  }
  memcpy(out, r, 32);
  OPENSSL_cleanse(e, sizeof(e));
}

/* Returns 1 on success and 0 when the result is all zero. The output buffer is written in both
   cases, so callers must check the return value before using the secret. */
int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32],
           const uint8_t peer_public_value[32]) {
  x25519_scalar_mult_generic_vrix_bignum(out_shared_key, private_key, peer_public_value);
  vrix_burn_stack(); /* the clamped copy's spills */
  /* An all-zero secret comes from a small-order peer value: the agreement failed. */
  return CRYPTO_memcmp(out_shared_key, kZeros32, 32) != 0;
}

/* Accepts clamped and unclamped keys alike, because the callee clamps its own copy. The stack is
   overwritten after the callee returns, when its frame lies below this one. */
void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]) {
  x25519_public_from_private_vrix_bignum(out_public_value, private_key);
  vrix_burn_stack();
}

void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]) {
  static const uint8_t kNoPrediction[RAND_PRED_RESISTANCE_LEN] = {0};
  /* The random bytes go directly into the caller's buffer, so no local copy of the key has to be
     wiped. */
  rand_bytes_impl(RAND_PRIVATE_SLOT, out_private_key, 32, kNoPrediction, 0);
  /* Stored unclamped on purpose: every use clamps exactly these bits. */
  out_private_key[0] |= 7;
  /* These two steps leave bit 6 clear and bit 7 set, the opposite of a clamped key. For example,
     0x5A becomes 0x1A and then 0x9A; x25519_clamp later turns 0x9A into 0x1A and then 0x5A. The
     scalar used therefore does not depend on the bits forced here. */
  out_private_key[31] &= 63;
  out_private_key[31] |= 128;
  X25519_public_from_private(out_public_value, out_private_key);
}

/* Ed25519. */

static const uint8_t kDom2Prefix[32] = "SigEd25519 no Ed25519 collisions";

/* l as four 64-bit words, least significant first. */
static const uint64_t kOrder[4] = {0x5812631A5CF5D3EDULL, 0x14DEF9DEA2F79CD6ULL, 0,
                                   0x1000000000000000ULL};

/* Hashes up to four pieces as one concatenated message, with no separators or lengths between
   them, so the order of the arguments decides the digest. Callers with fewer pieces pass NULL and
   0 for the rest. The context is wiped because some callers feed it the seed or the nonce prefix. */
void ed25519_sha512(uint8_t out[64], const void *input1, size_t len1, const void *input2,
                    size_t len2, const void *input3, size_t len3, const void *input4,
                    size_t len4) {
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  SHA512_Update(&ctx, input1, len1);
  SHA512_Update(&ctx, input2, len2);
  if (len3 != 0) SHA512_Update(&ctx, input3, len3);
  if (len4 != 0) SHA512_Update(&ctx, input4, len4);
  SHA512_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

/* Multiplies the base point by a scalar that need not be reduced. Signing passes a nonce already
   below l, while key generation passes a clamped scalar, which is at least 2^254 and so above l. */
static void scalarmulbase(edwards25519_affine *out, const uint64_t s[4]) {
  if (vrix_use_mulx()) {
    edwards25519_scalarmulbase(out, s);
  } else {
    edwards25519_scalarmulbase_alt(out, s);
  }
}

/* Returns 0 when the bytes decode to a point and non-zero when they do not, the reverse of the
   1-for-success convention of the functions that call it. */
static uint64_t decode_point(edwards25519_affine *out, const uint8_t in[32]) {
  return vrix_use_mulx() ? edwards25519_decode(out, in) : edwards25519_decode_alt(out, in);
}

/* Out of line, so that the caller can overwrite the stack of its frame afterwards. */
__attribute__((noinline)) void ed25519_public_key_from_hashed_seed_vrix_bignum(uint8_t out_public_key[32],
                                                     const uint8_t a[32]) {
  uint64_t s[4];
  edwards25519_affine A;
  memcpy(s, a, 32);
  scalarmulbase(&A, s);
  edwards25519_encode(out_public_key, &A);
  OPENSSL_cleanse(s, sizeof(s));
  OPENSSL_cleanse(&A, sizeof(A));
}

/* Out of line, so that the caller can overwrite the stack of its frame afterwards. */
__attribute__((noinline)) void ed25519_sign_vrix_bignum(uint8_t out_sig[64], const uint8_t r[64], const uint8_t s[32],
                              const uint8_t A[32], const void *message, size_t message_len,
                              const uint8_t *dom2, size_t dom2_len) {
  uint64_t rw[8], rr[4], kw[8], kr[4], sw[4], S[4];
  edwards25519_affine R;
  memcpy(rw, r, 64);
  /* The 64-byte digest is read as a 512-bit number in eight words and reduced modulo l. The same
     reduced nonce must serve for both R and S, or the signature would not verify. */
  bignum_mod_n25519(rr, 8, rw);
  scalarmulbase(&R, rr);
  /* R has to be encoded into the first half of the signature before the next step, which reads it
     back from there as input to the challenge hash. */
  edwards25519_encode(out_sig, &R);
  /* The challenge covers dom2, R, the public key and the message, in that order.
     ed25519_verify_vrix_bignum hashes the same sequence, so the two calls must change together. */
  ed25519_sha512((uint8_t *)kw, dom2, dom2_len, out_sig, 32, A, 32, message, message_len);
  bignum_mod_n25519(kr, 8, kw);
  memcpy(sw, s, 32);
  if (vrix_use_mulx()) {
    /* Computes S = (k * s + r) mod l. The secret scalar goes in clamped but unreduced, and the
       result is below l, as scalar_below_order demands on verification. */
    bignum_madd_n25519(S, kr, sw, rr);
  } else {
    bignum_madd_n25519_alt(S, kr, sw, rr);
  }
  memcpy(out_sig + 32, S, 32);
  /* Besides the secret scalar, the nonce must not survive: with r, k and the published S, anyone
     could solve the equation for s. */
  OPENSSL_cleanse(rw, sizeof(rw));
  OPENSSL_cleanse(rr, sizeof(rr));
  OPENSSL_cleanse(kw, sizeof(kw));
  OPENSSL_cleanse(kr, sizeof(kr));
  OPENSSL_cleanse(sw, sizeof(sw));
  OPENSSL_cleanse(S, sizeof(S));
  OPENSSL_cleanse(&R, sizeof(R));
}

/* Recomputes the R that a valid signature must carry and leaves the comparison to the caller.
   Returns 0, with the output untouched, when the public key does not decode. A return of 1 means
   only that R was computed, not that the signature is good. */
int ed25519_verify_vrix_bignum(uint8_t R_computed_encoded[32], const uint8_t public_key[32],
                               const uint8_t R_expected[32], const uint8_t S[32],
                               const uint8_t *message, size_t message_len, const uint8_t *dom2,
                               size_t dom2_len) {
  edwards25519_affine A, Rc;
  if (decode_point(&A, public_key) != 0) return 0;
  uint64_t kw[8], k[4], s[4];
  ed25519_sha512((uint8_t *)kw, dom2, dom2_len, R_expected, 32, public_key, 32, message,
                 message_len);
  bignum_mod_n25519(k, 8, kw);
  /* Negating x turns A into -A on this curve, so the double multiplication, which adds its two
     products, yields the difference needed below. The hash above uses the encoded key and is not
     affected. */
  bignum_neg_p25519(A.x, A.x);
  memcpy(s, S, 32);
  /* [S]B - [k]A */
  if (vrix_use_mulx()) {
    edwards25519_scalarmuldouble(&Rc, k, &A, s);
  } else {
    edwards25519_scalarmuldouble_alt(&Rc, k, &A, s);
  }
  edwards25519_encode(R_computed_encoded, &Rc);
  return 1;
}

/* Tells only whether the bytes decode to a curve point; the order of that point is not examined. */
int ed25519_check_public_key_vrix_bignum(const uint8_t public_key[32]) {
  edwards25519_affine A;
  return decode_point(&A, public_key) == 0;
}

/* Hashes the seed and uses the clamped lower half of the digest as the secret scalar for the
   public key. The upper half is not needed here; signing hashes the seed again and uses it as the
   nonce prefix. The stored private key is the seed followed by the public key. */
void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                               const uint8_t seed[32]) {
  uint8_t h[64];
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  SHA512_Update(&ctx, seed, 32);
  SHA512_Final(h, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  uint8_t a[32];
  memcpy(a, h, 32);
  a[0] &= 248;
  a[31] &= 63;
  a[31] |= 64;
  ed25519_public_key_from_hashed_seed_vrix_bignum(out_public_key, a);
  vrix_burn_stack();
  OPENSSL_cleanse(a, sizeof(a));
  /* memmove lets the seed already sit inside the private key buffer. The public key has been
     written by now, so its buffer must not overlap the seed. */
  memmove(out_private_key, seed, 32);
  memmove(out_private_key + 32, out_public_key, 32);
  OPENSSL_cleanse(h, sizeof(h));
}

void ED25519_keypair(uint8_t out_public_key[32], uint8_t out_private_key[64]) {
  static const uint8_t kNoPrediction[RAND_PRED_RESISTANCE_LEN] = {0};
  uint8_t seed[32];
  rand_bytes_impl(RAND_PRIVATE_SLOT, seed, sizeof(seed), kNoPrediction, 0);
  ED25519_keypair_from_seed(out_public_key, out_private_key, seed);
  OPENSSL_cleanse(seed, sizeof(seed));
}

/* Key generation reports no failure to this wrapper, so the result is 1 in every case that
   returns. */
int ED25519_keypair_internal(uint8_t out_public_key[32], uint8_t out_private_key[64]) {
  ED25519_keypair(out_public_key, out_private_key);
  return 1;
}

/* The dom2 block of Ed25519ctx and Ed25519ph; 0 (error queued) for a context the variant
 * does not allow. */
static int dom2_build(int alg, uint8_t dom2[289], size_t *dom2_len, const uint8_t *ctx,
                      size_t ctx_len) {
  /* 289 bytes is the largest block: 32 of prefix, one flag, one length and at most 255 of context. */
  memset(dom2, 0, 289);
  *dom2_len = 0;
  /* Plain Ed25519 takes no context and ends with length 0, so nothing is put in front of its
     hashes. Ed25519ctx requires a context that is not empty, and Ed25519ph accepts either. An
     unknown algorithm value is a programming error and aborts. */
  switch (alg) {
    case ED25519_ALG:
      if (ctx_len != 0) goto err;
      return 1;
    case ED25519CTX_ALG:
      if (ctx_len == 0) goto err;
      break;
    case ED25519PH_ALG:
      break;
    default:
      abort();
  }
  if (ctx_len > 0 && ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    goto err;
  }
  /* The length is stored in a single byte, so a longer context could not be represented. */
  if (ctx_len > 255) goto err;
  memcpy(dom2, kDom2Prefix, 32);
  /* The flag keeps prehashed and context signatures apart even when context and message bytes
     agree. A prehashed call with a 3-byte context gets flag 1, length byte 3 and a total of 37
     bytes. */
  dom2[32] = alg == ED25519PH_ALG ? 1 : 0;
  dom2[33] = (uint8_t)ctx_len;
  if (ctx_len > 0) memcpy(dom2 + 34, ctx, ctx_len);
  *dom2_len = 34 + ctx_len;
  return 1;
err:
  OPENSSL_PUT_ERROR(CRYPTO, ED25519_R_FAILED);
  return 0;
}

/* Signs for all three variants and returns 1, or 0 with an error queued when the variant refuses
   the digest length or the context. The private key's last 32 bytes must be the public key
   belonging to its seed, since they are hashed into the challenge as they stand. */
int ed25519_sign_internal(int alg, uint8_t out_sig[64], const uint8_t *message,
                          size_t message_len, const uint8_t private_key[64],
                          const uint8_t *ctx, size_t ctx_len) {
  if (alg == ED25519PH_ALG && message_len != 64) {
    OPENSSL_PUT_ERROR(CRYPTO, ED25519_R_FAILED);
    return 0;
  }
  uint8_t h[64];
  /* Only the seed half of the private key is hashed. The lower half of the digest becomes the
     scalar, clamped as in key generation; the upper half stays unclamped as the nonce prefix. */
  ed25519_sha512(h, private_key, 32, NULL, 0, NULL, 0, NULL, 0);
  h[0] &= 248;
  h[31] &= 63;
  h[31] |= 64;
  uint8_t dom2[289];
  size_t dom2_len;
  if (!dom2_build(alg, dom2, &dom2_len, ctx, ctx_len)) {
    OPENSSL_cleanse(h, sizeof(h));
    return 0;
  }
  uint8_t r[64];
  /* The nonce is derived from the secret prefix and the message instead of a random source, so
     signing the same input twice gives the same signature. Including dom2 gives each variant and
     context its own nonce. */
  ed25519_sha512(r, dom2, dom2_len, h + 32, 32, message, message_len, NULL, 0);
  ed25519_sign_vrix_bignum(out_sig, r, h, private_key + 32, message, message_len, dom2,
                           dom2_len);
  vrix_burn_stack();
  OPENSSL_cleanse(h, sizeof(h));
  OPENSSL_cleanse(r, sizeof(r));
  return 1;
}

/* S below l: byte 63 of 32 or more is rejected at once, the rest by comparing words from the
 * most significant down. Public data. */
static int scalar_below_order(const uint8_t S[32]) {
  if (S[31] >= 32) return 0;
  for (int i = 3; i >= 0; i--) {
    /* For S = l - 1 the upper three words are equal and the lowest, ending in D3EC, is less than
       the one ending in D3ED, so the result is 1. For S = l all four words match and the loop
       falls through to 0. */
    const uint64_t w = CRYPTO_load_u64_le(S + 8 * i);
    if (w < kOrder[i]) return 1;
    if (w > kOrder[i]) return 0;
  }
  return 0;
}

static int ed25519_verify_common(const uint8_t *message, size_t message_len,
                                 const uint8_t signature[64], const uint8_t public_key[32],
                                 const uint8_t *dom2, size_t dom2_len) {
  uint8_t R[32], S[32], R_computed[32];
  memcpy(R, signature, 32);
  memcpy(S, signature + 32, 32);
  /* Adding l to S would satisfy the same curve equation, so without this check one signature could
     be rewritten into a second valid one. */
  if (!scalar_below_order(S)) return 0;
  if (!ed25519_verify_vrix_bignum(R_computed, public_key, R, S, message, message_len, dom2,
                                  dom2_len)) {
    return 0;
  }
  /* The comparison is on encoded bytes, and the R from the signature is never decoded. An R that
     is not in the canonical encoding therefore cannot match. */
  return CRYPTO_memcmp(R_computed, R, 32) == 0;
}

int ed25519_verify_internal(int alg, const uint8_t *message, size_t message_len,
                            const uint8_t signature[64], const uint8_t public_key[32],
                            const uint8_t *ctx, size_t ctx_len) {
  if (alg == ED25519PH_ALG && message_len != 64) {
    OPENSSL_PUT_ERROR(CRYPTO, ED25519_R_FAILED);
    return 0;
  }
  /* A cheap early exit before dom2 is built; it queues no error. The full range check follows in
     ed25519_verify_common. */
  if (signature[63] >= 32) return 0;
  uint8_t dom2[289];
  size_t dom2_len;
  if (!dom2_build(alg, dom2, &dom2_len, ctx, ctx_len)) return 0;
  return ed25519_verify_common(message, message_len, signature, public_key, dom2, dom2_len);
}

int ED25519_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                 const uint8_t private_key[64]) {
  return ed25519_sign_internal(ED25519_ALG, out_sig, message, message_len, private_key, NULL,
                               0);
}

int ED25519_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                   const uint8_t public_key[32]) {
  /* Plain Ed25519 has no dom2 block, so this skips ed25519_verify_internal and passes an empty
     one. */
  return ed25519_verify_common(message, message_len, signature, public_key, NULL, 0);
}

/* An empty context is refused by dom2_build with an error queued, so this cannot stand in for
   ED25519_sign. */
int ED25519ctx_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                    const uint8_t private_key[64], const uint8_t *context, size_t context_len) {
  return ed25519_sign_internal(ED25519CTX_ALG, out_sig, message, message_len, private_key,
                               context, context_len);
}

int ED25519ctx_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                      const uint8_t public_key[32], const uint8_t *context,
                      size_t context_len) {
  return ed25519_verify_internal(ED25519CTX_ALG, message, message_len, signature, public_key,
                                 context, context_len);
}

/* The digest is signed in place of the message and must be the SHA-512 of it, as ED25519ph_sign
   computes, for ED25519ph_verify to accept the result. */
int ED25519ph_sign_digest(uint8_t out_sig[64], const uint8_t digest[64],
                          const uint8_t private_key[64], const uint8_t *context,
                          size_t context_len) {
  return ed25519_sign_internal(ED25519PH_ALG, out_sig, digest, 64, private_key, context,
                               context_len);
}

int ED25519ph_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                   const uint8_t private_key[64], const uint8_t *context, size_t context_len) {
  uint8_t digest[64];
  SHA512(message, message_len, digest);
  const int ok = ED25519ph_sign_digest(out_sig, digest, private_key, context, context_len);
  OPENSSL_cleanse(digest, sizeof(digest));
  return ok;
}

int ED25519ph_verify_digest(const uint8_t digest[64], const uint8_t signature[64],
                            const uint8_t public_key[32], const uint8_t *context,
                            size_t context_len) {
  return ed25519_verify_internal(ED25519PH_ALG, digest, 64, signature, public_key, context,
                                 context_len);
}

/* Hashes the message with SHA-512 exactly as ED25519ph_sign does, so signatures made from the
   message and from its digest can be checked by either function. */
int ED25519ph_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                     const uint8_t public_key[32], const uint8_t *context, size_t context_len) {
  uint8_t digest[64];
  SHA512(message, message_len, digest);
  return ED25519ph_verify_digest(digest, signature, public_key, context, context_len);
}

int ED25519_check_public_key(const uint8_t public_key[32]) {
  return ed25519_check_public_key_vrix_bignum(public_key);
}

/* Twins of the exported functions for the key envelope and the self-tests: the same work. */

int ED25519_sign_no_self_test(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                              const uint8_t private_key[64]) {
  return ED25519_sign(out_sig, message, message_len, private_key);
}

int ED25519_verify_no_self_test(const uint8_t *message, size_t message_len,
                                const uint8_t signature[64], const uint8_t public_key[32]) {
  return ED25519_verify(message, message_len, signature, public_key);
}

int ED25519ctx_sign_no_self_test(uint8_t out_sig[64], const uint8_t *message,
                                 size_t message_len, const uint8_t private_key[64],
                                 const uint8_t *context, size_t context_len) {
  return ED25519ctx_sign(out_sig, message, message_len, private_key, context, context_len);
}

int ED25519ctx_verify_no_self_test(const uint8_t *message, size_t message_len,
                                   const uint8_t signature[64], const uint8_t public_key[32],
                                   const uint8_t *context, size_t context_len) {
  return ED25519ctx_verify(message, message_len, signature, public_key, context, context_len);
}

int ED25519ph_sign_no_self_test(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                                const uint8_t private_key[64], const uint8_t *context,
                                size_t context_len) {
  return ED25519ph_sign(out_sig, message, message_len, private_key, context, context_len);
}

int ED25519ph_sign_digest_no_self_test(uint8_t out_sig[64], const uint8_t digest[64],
                                       const uint8_t private_key[64], const uint8_t *context,
                                       size_t context_len) {
  return ED25519ph_sign_digest(out_sig, digest, private_key, context, context_len);
}

int ED25519ph_verify_no_self_test(const uint8_t *message, size_t message_len,
                                  const uint8_t signature[64], const uint8_t public_key[32],
                                  const uint8_t *context, size_t context_len) {
  return ED25519ph_verify(message, message_len, signature, public_key, context, context_len);
}

int ED25519ph_verify_digest_no_self_test(const uint8_t digest[64], const uint8_t signature[64],
                                         const uint8_t public_key[32], const uint8_t *context,
                                         size_t context_len) {
  return ED25519ph_verify_digest(digest, signature, public_key, context, context_len);
}
