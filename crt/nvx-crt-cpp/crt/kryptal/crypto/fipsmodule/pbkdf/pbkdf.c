/* PBKDF2 (RFC 8018 section 5.2) with HMAC as the pseudorandom function. */

#include <openssl/evp.h>

#include <openssl/hmac.h>
#include <openssl/mem.h>

#include "../../internal.h"

int PKCS5_PBKDF2_HMAC(const char *password, size_t password_len, const uint8_t *salt,
                      size_t salt_len, uint32_t iterations, const EVP_MD *digest,
                      size_t key_len, uint8_t *out_key) {
  const size_t md_len = EVP_MD_size(digest);
  uint8_t digest_tmp[EVP_MAX_MD_SIZE];
  int ret = 0;
  HMAC_CTX hctx;
  HMAC_CTX_init(&hctx);
  /* An empty password is an empty HMAC key. */
  if (!HMAC_Init_ex(&hctx, password, password_len, digest, NULL)) {
    goto err;
  }
  for (uint32_t i = 1; key_len > 0; i++) {
    const size_t todo = key_len < md_len ? key_len : md_len;
    uint8_t i_buf[4];
    CRYPTO_store_u32_be(i_buf, i);
    /* U1 = PRF(password, salt || INT(i)). */
    if (!HMAC_Init_ex(&hctx, NULL, 0, NULL, NULL) || !HMAC_Update(&hctx, salt, salt_len) ||
        !HMAC_Update(&hctx, i_buf, 4) || !HMAC_Final(&hctx, digest_tmp, NULL)) {
      goto err;
    }
    OPENSSL_memcpy(out_key, digest_tmp, todo);
    for (uint32_t j = 1; j < iterations; j++) {
      /* Uj = PRF(password, U(j-1)). */
      if (!HMAC_Init_ex(&hctx, NULL, 0, NULL, NULL) ||
          !HMAC_Update(&hctx, digest_tmp, md_len) || !HMAC_Final(&hctx, digest_tmp, NULL)) {
        goto err;
      }
      for (size_t k = 0; k < todo; k++) {
        out_key[k] ^= digest_tmp[k];
      }
    }
    key_len -= todo;
    out_key += todo;
  }
  /* A count of 0 computed the key of count 1, but the call still fails: RFC 8018 asks for a
   * positive count. */
  ret = iterations != 0;

err:
  OPENSSL_cleanse(digest_tmp, sizeof(digest_tmp));
  HMAC_CTX_cleanup(&hctx);
  return ret;
}

int PKCS5_PBKDF2_HMAC_SHA1(const char *password, size_t password_len, const uint8_t *salt,
                           size_t salt_len, uint32_t iterations, size_t key_len,
                           uint8_t *out_key) {
  return PKCS5_PBKDF2_HMAC(password, password_len, salt, salt_len, iterations, EVP_sha1(),
                           key_len, out_key);
}
