/* ECDSA over any group whose order has at least 160 bits: signing with a nonce from the
 * random generator (mixed with the key and the digest), verification, and the fixed-nonce
 * forms the self-tests use. */

#include <openssl/ecdsa.h>

#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/sha.h>

#include "internal.h"

/* Turns digests into ECDSA signatures and checks them, with DER bytes handled at the outer edge.
   ECDSA_sign and ECDSA_verify convert between bytes and ECDSA_SIG objects, while ECDSA_do_sign and
   ecdsa_do_verify_no_self_test do the scalar work. Both directions reduce the digest through
   digest_to_scalar, so signer and verifier agree on m. Signing is split into choosing a nonce and
   one attempt in ecdsa_sign_impl, which reports through out_retry whether a new nonce is worth
   trying. The known-answer path brings its own nonce and makes that attempt once. */
void digest_to_scalar(const EC_GROUP *group, EC_SCALAR *out, const uint8_t *digest,
                      size_t digest_len) {
  const BIGNUM *order = &group->order.N;
  const size_t num_bits = (size_t)BN_num_bits(order);
  const size_t num_bytes = (num_bits + 7) / 8;
  /* A 64-byte digest under a 256-bit order is cut to its first 32 bytes; a shorter digest is taken
     whole. */
  if (digest_len > num_bytes) {
    digest_len = num_bytes;
  }
  const size_t w = ec_order_width(group);
  OPENSSL_memset(out, 0, sizeof(*out));
  bn_big_endian_to_words(out->words, w, digest, digest_len);
  /* Keep exactly the leftmost |num_bits| bits of the digest. */
  if (8 * digest_len > num_bits) {
    /* Reached only when the order's length is not a multiple of 8, so the shift is 1 to 7. With a
       521-bit order num_bytes is 66: a digest cut to 66 bytes has 528 bits and is shifted by 8 - 1
       = 7, while a 64-byte digest has 512 and stays as it is. */
    bn_rshift_words(out->words, out->words, 8 - (num_bits & 7), w);
  }
  /* The value has as many bits as n, so one conditional subtraction reduces it. */
  BN_ULONG tmp[EC_MAX_WORDS];
  bn_reduce_once_in_place(out->words, 0, order->words, tmp, w);
  OPENSSL_cleanse(tmp, sizeof(tmp));
}

ECDSA_SIG *ECDSA_SIG_new(void) {
  ECDSA_SIG *sig = OPENSSL_malloc(sizeof(ECDSA_SIG));
  if (sig == NULL) {
    return NULL;
  }
  sig->r = BN_new();
  sig->s = BN_new();
  /* Both fields are assigned before this test because OPENSSL_malloc does not clear memory and
     ECDSA_SIG_free reads both. */
  if (sig->r == NULL || sig->s == NULL) {
    ECDSA_SIG_free(sig);
    return NULL;
  }
  return sig;
}

void ECDSA_SIG_free(ECDSA_SIG *sig) {
  if (sig == NULL) {
    return;
  }
  BN_free(sig->r);
  BN_free(sig->s);
  OPENSSL_free(sig);
}

const BIGNUM *ECDSA_SIG_get0_r(const ECDSA_SIG *sig) { return sig->r; }

const BIGNUM *ECDSA_SIG_get0_s(const ECDSA_SIG *sig) { return sig->s; }

/* Either output may be NULL to skip it. The numbers stay owned by sig and are gone once it is
   freed or given new ones. */
void ECDSA_SIG_get0(const ECDSA_SIG *sig, const BIGNUM **out_r, const BIGNUM **out_s) {
  if (out_r != NULL) {
    *out_r = sig->r;
  }
  if (out_s != NULL) {
    *out_s = sig->s;
  }
}

/* Takes ownership of r and s on success only; on failure sig is unchanged and the caller still
   owns both. The old numbers are freed first, so r and s must not be the ones sig already holds. */
int ECDSA_SIG_set0(ECDSA_SIG *sig, BIGNUM *r, BIGNUM *s) {
  if (r == NULL || s == NULL) {
    return 0;
  }
  BN_free(sig->r);
  BN_free(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

/* A NULL result with *out_retry still 0 is a failure another nonce would not cure, such as a small
   order or a failed allocation. */
ECDSA_SIG *ecdsa_sign_impl(const EC_GROUP *group, int *out_retry, const EC_SCALAR *priv_key,
                           const EC_SCALAR *k, const uint8_t *digest, size_t digest_len) {
  *out_retry = 0;
  if (EC_GROUP_order_bits(group) < 160) {
    OPENSSL_PUT_ERROR(ECDSA, EC_R_INVALID_GROUP_ORDER);
    return NULL;
  }
  ECDSA_SIG *ret = NULL;
  EC_JACOBIAN tmp_point;
  EC_SCALAR r, s, m, tmp;
  const size_t w = ec_order_width(group);
  OPENSSL_memset(&s, 0, sizeof(s));
  OPENSSL_memset(&tmp, 0, sizeof(tmp));
  if (!ec_point_mul_scalar_base(group, &tmp_point, k) ||
      !ec_get_x_coordinate_as_scalar(group, &r, &tmp_point)) {
    goto out;
  }
  /* r and s are the signature: public once computed. */
  bn_declassify(&r, sizeof(r));
  /* With r = 0 the private key would drop out of s = k^-1 (m + r d), and verification refuses a
     zero r anyway. */
  if (ec_scalar_is_zero(group, &r)) {
    *out_retry = 1;
    goto out;
  }
  /* s = r d: r into Montgomery form, then one Montgomery product with d. */
  ec_scalar_to_montgomery(group, &s, &r);
  ec_scalar_mul_montgomery(group, &s, &s, priv_key);
  /* s = m + r d */
  digest_to_scalar(group, &m, digest, digest_len);
  ec_scalar_add(group, &s, &s, &m);
  /* s = k^-1 (m + r d) */
  ec_scalar_inv0_montgomery(group, &tmp, k);
  /* The inversion treats the plain k as if it were in Montgomery form, so its result carries R
     twice: k^-1 R^2. This step leaves k^-1 R, and the Montgomery product that follows cancels the
     last R. */
  ec_scalar_from_montgomery(group, &tmp, &tmp);
  ec_scalar_mul_montgomery(group, &s, &s, &tmp);
  bn_declassify(&s, sizeof(s));
  if (ec_scalar_is_zero(group, &s)) {
    *out_retry = 1;
    goto out;
  }
  ret = ECDSA_SIG_new();
  if (ret == NULL || !bn_set_words(ret->r, r.words, w) || !bn_set_words(ret->s, s.words, w)) {
    ECDSA_SIG_free(ret);
    ret = NULL;
  }
out:
  OPENSSL_cleanse(&tmp_point, sizeof(tmp_point));
  OPENSSL_cleanse(&s, sizeof(s));
  OPENSSL_cleanse(&m, sizeof(m));
  /* tmp holds the inverse of k. With k and the published signature, d = r^-1 (s k - m) follows, so
     it needs wiping as much as the key does. */
  OPENSSL_cleanse(&tmp, sizeof(tmp));
  return ret;
}

ECDSA_SIG *ecdsa_sign_with_nonce_for_known_answer_test(const uint8_t *digest,
                                                       size_t digest_len, const EC_KEY *eckey,
                                                       const uint8_t *nonce, size_t nonce_len) {
  /* A key with its own sign callback cannot be made to use a given nonce, so it is refused. */
  if (eckey->method != NULL && eckey->method->sign != NULL) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_NOT_IMPLEMENTED);
    return NULL;
  }
  const EC_GROUP *group = EC_KEY_get0_group(eckey);
  if (group == NULL || eckey->private_key == NULL) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  EC_SCALAR k;
  if (!ec_scalar_from_bytes(group, &k, nonce, nonce_len)) {
    return NULL;
  }
  /* The nonce is fixed, so there is nothing to retry with: a zero r or s simply gives NULL. */
  int retry_ignored;
  ECDSA_SIG *ret = ecdsa_sign_impl(group, &retry_ignored, &eckey->private_key->scalar, &k,
                                   digest, digest_len);
  OPENSSL_cleanse(&k, sizeof(k));
  return ret;
}

/* Two different digests signed with the same nonce and key reveal the private key, so the key used
   here must be expendable. */
ECDSA_SIG *ECDSA_sign_with_nonce_and_leak_private_key_for_testing(
    const uint8_t *digest, size_t digest_len, const EC_KEY *eckey, const uint8_t *nonce,
    size_t nonce_len) {
  return ecdsa_sign_with_nonce_for_known_answer_test(digest, digest_len, eckey, nonce,
                                                     nonce_len);
}

ECDSA_SIG *ecdsa_digestsign_no_self_test(const EVP_MD *md, const uint8_t *input,
                                         size_t in_len, const EC_KEY *eckey,
                                         const uint8_t *nonce, size_t nonce_len) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned digest_len;
  if (!EVP_Digest(input, in_len, digest, &digest_len, md, NULL)) {
    return NULL;
  }
  return ecdsa_sign_with_nonce_for_known_answer_test(digest, digest_len, eckey, nonce,
                                                     nonce_len);
}

int ecdsa_digestverify_no_self_test(const EVP_MD *md, const uint8_t *input, size_t in_len,
                                    const ECDSA_SIG *sig, const EC_KEY *eckey) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned digest_len;
  if (!EVP_Digest(input, in_len, digest, &digest_len, md, NULL)) {
    return 0;
  }
  return ecdsa_do_verify_no_self_test(digest, digest_len, sig, eckey);
}

ECDSA_SIG *ECDSA_do_sign(const uint8_t *digest, size_t digest_len, const EC_KEY *eckey) {
  if (eckey->method != NULL && eckey->method->sign_sig != NULL) {
    return eckey->method->sign_sig(digest, (int)digest_len, NULL, NULL, (EC_KEY *)eckey);
  }
  const EC_GROUP *group = EC_KEY_get0_group(eckey);
  if (group == NULL || eckey->private_key == NULL) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  const EC_SCALAR *priv_key = &eckey->private_key->scalar;
  /* The nonce is drawn with the key and the digest mixed into the generator, so a weak
   * generator state alone cannot repeat a nonce across different messages or keys. */
  SHA512_CTX sha;
  uint8_t additional_data[SHA512_DIGEST_LENGTH];
  SHA512_Init(&sha);
  /* The key's words go in as they lie in memory. Byte order does not matter, since the hash only
     feeds the generator and is never compared. */
  SHA512_Update(&sha, priv_key->words, ec_order_width(group) * sizeof(BN_ULONG));
  SHA512_Update(&sha, digest, digest_len);
  SHA512_Final(additional_data, &sha);
  OPENSSL_cleanse(&sha, sizeof(sha));

  ECDSA_SIG *ret = NULL;
  EC_SCALAR k;
  OPENSSL_memset(&k, 0, sizeof(k));
  for (int i = 0; i < 33; i++) {
    /* additional_data is the same on each round; the fresh k comes from the generator's own
       output. */
    if (!ec_random_nonzero_scalar(group, &k, additional_data)) {
      goto out;
    }
    int retry;
    ret = ecdsa_sign_impl(group, &retry, priv_key, &k, digest, digest_len);
    /* Stops on success and on a hard failure alike; only a zero r or s goes round again, at most
       33 times in total. */
    if (ret != NULL || !retry) {
      goto out;
    }
  }
  OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_TOO_MANY_ITERATIONS);
out:
  OPENSSL_cleanse(&k, sizeof(k));
  OPENSSL_cleanse(additional_data, sizeof(additional_data));
  return ret;
}

int ecdsa_do_verify_no_self_test(const uint8_t *digest, size_t digest_len,
                                 const ECDSA_SIG *sig, const EC_KEY *eckey) {
  const EC_GROUP *group = EC_KEY_get0_group(eckey);
  const EC_POINT *pub_key = EC_KEY_get0_public_key(eckey);
  if (sig == NULL || group == NULL || pub_key == NULL) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_MISSING_PARAMETERS);
    return 0;
  }
  EC_SCALAR r, s, u1, u2, s_inv_mont, m;
  /* Both values must lie in 1 to n - 1. Zero is tested apart because it converts to a scalar
     without error, and s = 0 has no inverse. */
  if (BN_is_zero(sig->r) || !ec_bignum_to_scalar(group, &r, sig->r) || BN_is_zero(sig->s) ||
      !ec_bignum_to_scalar(group, &s, sig->s)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    return 0;
  }
  if (!ec_scalar_to_montgomery_inv_vartime(group, &s_inv_mont, &s)) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  /* u1 = m s^-1, u2 = r s^-1: one operand in Montgomery form gives the plain product. */
  digest_to_scalar(group, &m, digest, digest_len);
  ec_scalar_mul_montgomery(group, &u1, &m, &s_inv_mont);
  ec_scalar_mul_montgomery(group, &u2, &r, &s_inv_mont);
  EC_JACOBIAN point;
  /* Computes u1 G + u2 Q. A group without mul_public goes through its batch form with a single
     point and scalar. */
  if (group->meth->mul_public != NULL) {
    group->meth->mul_public(group, &point, &u1, &pub_key->jacobian, &u2);
  } else if (group->meth->mul_public_batch == NULL ||
             !group->meth->mul_public_batch(group, &point, &u1, &pub_key->jacobian, &u2, 1)) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_LIB_EC);
    return 0;
  }
  /* Compares x modulo n with r, since r was itself reduced modulo n when signing. */
  if (!ec_cmp_x_coordinate(group, &point, &r)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_MISMATCHED_SIGNATURE);
    return 0;
  }
  return 1;
}

int ECDSA_do_verify(const uint8_t *digest, size_t digest_len, const ECDSA_SIG *sig,
                    const EC_KEY *eckey) {
  return ecdsa_do_verify_no_self_test(digest, digest_len, sig, eckey);
}

/* type matters only to a key's own sign callback. The caller must provide ECDSA_size(eckey) bytes
   at sig, as no capacity is passed in; on the failures handled here *sig_len becomes 0. */
int ECDSA_sign(int type, const uint8_t *digest, size_t digest_len, uint8_t *sig,
               unsigned int *sig_len, const EC_KEY *eckey) {
  if (eckey->method != NULL && eckey->method->sign != NULL) {
    return eckey->method->sign(type, digest, (int)digest_len, sig, sig_len, NULL, NULL,
                               (EC_KEY *)eckey);
  }
  int ret = 0;
  ECDSA_SIG *s = ECDSA_do_sign(digest, digest_len, eckey);
  if (s == NULL) {
    *sig_len = 0;
    goto err;
  }
  CBB cbb;
  CBB_init_fixed(&cbb, sig, ECDSA_size(eckey));
  size_t len;
  if (!ECDSA_SIG_marshal(&cbb, s) || !CBB_finish(&cbb, NULL, &len)) {
    CBB_cleanup(&cbb);
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    *sig_len = 0;
    goto err;
  }
  *sig_len = (unsigned)len;
  ret = 1;
err:
  ECDSA_SIG_free(s);
  return ret;
}

int ECDSA_verify(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                 size_t sig_len, const EC_KEY *eckey) {
  (void)type;
  ECDSA_SIG *s;
  int ret = 0;
  /* Starts as NULL so that the shared exit can free it even when encoding fails. The length test
     below comes before the comparison, which keeps the read within der. */
  uint8_t *der = NULL;
  size_t der_len;
  s = ECDSA_SIG_from_bytes(sig, sig_len);
  if (s == NULL) {
    return 0;
  }
  /* Only the one DER form of a signature is accepted. */
  if (!ECDSA_SIG_to_bytes(&der, &der_len, s) || der_len != sig_len ||
      CRYPTO_memcmp(sig, der, sig_len) != 0) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = ecdsa_do_verify_no_self_test(digest, digest_len, s, eckey);
err:
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return ret;
}
