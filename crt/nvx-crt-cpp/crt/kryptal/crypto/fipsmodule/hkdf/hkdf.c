/* HKDF (RFC 5869) over HMAC. */

#include <openssl/hkdf.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>

#include "../../internal.h"

/* Derives keys in two stages: HMAC condenses a secret and salt into a pseudorandom key, which a
   chain of further HMACs stretches to the requested length. The stages can be called separately,
   with the extracted key passed on to the expansion, or together through one call that keeps the
   intermediate key on its own stack. Each entry point turns away extendable-output digests first
   and returns 1 on success, or 0 with an error queued. */
#define HKDF_R_XOF_NOT_SUPPORTED 101

static int hkdf_is_xof(const EVP_MD *digest) {
  return (EVP_MD_flags(digest) & EVP_MD_FLAG_XOF) != 0;
}

static int hkdf_extract_impl(uint8_t *out_key, size_t *out_len, const EVP_MD *digest,
                             const uint8_t *secret, size_t secret_len, const uint8_t *salt,
                             size_t salt_len) {
  /* A null or empty salt keys HMAC with an all-zero block: RFC 5869's default salt. */
  unsigned len;
  if (HMAC(digest, salt, salt_len, secret, secret_len, out_key, &len) == NULL) {
    OPENSSL_PUT_ERROR(HKDF, ERR_R_HMAC_LIB);
    return 0;
  }
  *out_len = len;
  return 1;
}

int HKDF(uint8_t *out_key, size_t out_len, const EVP_MD *digest, const uint8_t *secret,
         size_t secret_len, const uint8_t *salt, size_t salt_len, const uint8_t *info,
         size_t info_len) {
  if (hkdf_is_xof(digest)) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_XOF_NOT_SUPPORTED);
    return 0;
  }
  uint8_t prk[EVP_MAX_MD_SIZE];
  size_t prk_len;
  /* The && skips expansion when extraction fails, so prk_len is read only once set; the wipe below
     runs either way. */
  int ok = hkdf_extract_impl(prk, &prk_len, digest, secret, secret_len, salt, salt_len) &&
           HKDF_expand(out_key, out_len, digest, prk, prk_len, info, info_len);
  OPENSSL_cleanse(prk, sizeof(prk));
  return ok;
}

int HKDF_extract(uint8_t *out_key, size_t *out_len, const EVP_MD *digest,
                 const uint8_t *secret, size_t secret_len, const uint8_t *salt,
                 size_t salt_len) {
  if (hkdf_is_xof(digest)) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_XOF_NOT_SUPPORTED);
    return 0;
  }
  return hkdf_extract_impl(out_key, out_len, digest, secret, secret_len, salt, salt_len);
}

int HKDF_expand(uint8_t *out_key, size_t out_len, const EVP_MD *digest, const uint8_t *prk,
                size_t prk_len, const uint8_t *info, size_t info_len) {
  if (hkdf_is_xof(digest)) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_XOF_NOT_SUPPORTED);
    return 0;
  }
  const size_t digest_len = EVP_MD_size(digest);
  /* A digest of size 0 (the null digest) would divide by zero below; HMAC has no form for
   * it, so it fails as a keying failure would, before the output is touched. */
  if (digest_len == 0) {
    OPENSSL_PUT_ERROR(HKDF, ERR_R_HMAC_LIB);
    return 0;
  }
  /* The first test catches size_t wraparound. The second caps the output at 255 blocks because the
     block counter is one byte: with a 32-byte digest, 8160 bytes pass and 8161 need 256 blocks and
     fail. */
  if (out_len + digest_len < out_len || (out_len + digest_len - 1) / digest_len > 255) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_OUTPUT_TOO_LARGE);
    return 0;
  }
  const size_t n = (out_len + digest_len - 1) / digest_len;

  uint8_t previous[EVP_MAX_MD_SIZE];
  size_t done = 0;
  int ok = 0;
  HMAC_CTX hmac;
  HMAC_CTX_init(&hmac);
  if (!HMAC_Init_ex(&hmac, prk, prk_len, digest, NULL)) {
    goto out;
  }
  for (size_t i = 0; i < n; i++) {
    const uint8_t ctr = (uint8_t)(i + 1);
    /* Null key and digest restart HMAC under the key set before the loop. The first block has no
       predecessor to feed in. */
    if (i != 0 && (!HMAC_Init_ex(&hmac, NULL, 0, NULL, NULL) ||
                   !HMAC_Update(&hmac, previous, digest_len))) {
      goto out;
    }
    unsigned len;
    if (!HMAC_Update(&hmac, info, info_len) || !HMAC_Update(&hmac, &ctr, 1) ||
        !HMAC_Final(&hmac, previous, &len) || len != digest_len) {
      goto out;
    }
    size_t todo = len;
    /* The last block may be cut short: 42 bytes from a 32-byte digest take 32, then 10. */
    if (todo > out_len - done) {
      todo = out_len - done;
    }
    OPENSSL_memcpy(out_key + done, previous, todo);
    done += todo;
  }
  ok = 1;

out:
  OPENSSL_cleanse(previous, sizeof(previous));
  HMAC_CTX_cleanup(&hmac);
  if (!ok) {
    OPENSSL_PUT_ERROR(HKDF, ERR_R_HMAC_LIB);
    /* Blocks already copied out are erased, so a failed expansion leaves no partial key; the
       earlier returns leave out_key untouched. */
    if (out_len != 0) {
      OPENSSL_memset(out_key, 0, out_len);
    }
  }
  return ok;
}
