/* The TLS 1.0-1.2 PRF (P_hash of RFC 5246 section 5, with the MD5/SHA-1 split of RFC 2246)
 * and TLS 1.3's HKDF-Expand-Label. */

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/hkdf.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "internal.h"

/* XORs P_hash(secret, label || seed1 || seed2) into |out|. */
static int tls1_P_hash(uint8_t *out, size_t out_len, const EVP_MD *md, const uint8_t *secret,
                       size_t secret_len, const char *label, size_t label_len,
                       const uint8_t *seed1, size_t seed1_len, const uint8_t *seed2,
                       size_t seed2_len) {
  HMAC_CTX ctx, ctx_tmp, ctx_init;
  uint8_t A1[EVP_MAX_MD_SIZE];
  unsigned A1_len;
  int ret = 0;

  const size_t chunk = EVP_MD_size(md);
  /* All three contexts are initialised before anything can fail, because the shared exit cleans up
     all of them. */
  HMAC_CTX_init(&ctx);
  HMAC_CTX_init(&ctx_tmp);
  HMAC_CTX_init(&ctx_init);

  /* |ctx_init| keeps the keyed starting state, and copying it for each HMAC avoids processing the
     secret again. This first HMAC, over the label and seeds, gives the initial A1. */
  if (!HMAC_Init_ex(&ctx_init, secret, secret_len, md, NULL) ||
      !HMAC_CTX_copy_ex(&ctx, &ctx_init) ||
      !HMAC_Update(&ctx, (const uint8_t *)label, label_len) ||
      !HMAC_Update(&ctx, seed1, seed1_len) || !HMAC_Update(&ctx, seed2, seed2_len) ||
      !HMAC_Final(&ctx, A1, &A1_len)) {
    goto err;
  }

  for (;;) {
    unsigned len;
    uint8_t hmac[EVP_MAX_MD_SIZE];
    /* Both the output block and the next A1 start by hashing the current A1, so the state is
       copied at that point. The copy is skipped for the last block: with 48 bytes and SHA-256, the
       second pass has 16 left and never uses |ctx_tmp|. */
    if (!HMAC_CTX_copy_ex(&ctx, &ctx_init) || !HMAC_Update(&ctx, A1, A1_len) ||
        /* Save a copy of |ctx| to compute the next A1 value below. */
        (out_len > chunk && !HMAC_CTX_copy_ex(&ctx_tmp, &ctx)) ||
        !HMAC_Update(&ctx, (const uint8_t *)label, label_len) ||
        !HMAC_Update(&ctx, seed1, seed1_len) || !HMAC_Update(&ctx, seed2, seed2_len) ||
        !HMAC_Final(&ctx, hmac, &len)) {
      OPENSSL_cleanse(hmac, sizeof(hmac));
      goto err;
    }
    size_t todo = len;
    if (todo > out_len) {
      todo = out_len;
    }
    for (size_t i = 0; i < todo; i++) {
      /* XORing instead of storing lets two runs with different hashes combine in one buffer. */
      out[i] ^= hmac[i];
    }
    OPENSSL_cleanse(hmac, sizeof(hmac));
    out += todo;
    out_len -= todo;
    if (out_len == 0) {
      break;
    }
    /* The next A1 is the HMAC of the previous one alone. */
    if (!HMAC_Final(&ctx_tmp, A1, &A1_len)) {
      goto err;
    }
  }
  ret = 1;

err:
  OPENSSL_cleanse(A1, sizeof(A1));
  HMAC_CTX_cleanup(&ctx);
  HMAC_CTX_cleanup(&ctx_tmp);
  HMAC_CTX_cleanup(&ctx_init);
  return ret;
}

int CRYPTO_tls1_prf(const EVP_MD *digest, uint8_t *out, size_t out_len, const uint8_t *secret,
                    size_t secret_len, const char *label, size_t label_len,
                    const uint8_t *seed1, size_t seed1_len, const uint8_t *seed2,
                    size_t seed2_len) {
  if (out_len == 0) {
    return 1;
  }
  /* P_hash XORs into |out|, so it must start from zero. */
  OPENSSL_memset(out, 0, out_len);
  if (digest == EVP_md5_sha1()) {
    /* With an odd secret length the middle byte belongs to both halves. */
    const size_t half = secret_len / 2;
    /* Rounds the half up: for a 5-byte secret, |half| is 2 and |part| is 3, so MD5 gets bytes 0 to
       2 and SHA-1 bytes 2 to 4. */
    const size_t part = secret_len - half;
    if (!tls1_P_hash(out, out_len, EVP_md5(), secret, part, label, label_len, seed1, seed1_len,
                     seed2, seed2_len)) {
      return 0;
    }
    secret += half;
    secret_len = part;
    digest = EVP_sha1();
  }
  return tls1_P_hash(out, out_len, digest, secret, secret_len, label, label_len, seed1,
                     seed1_len, seed2, seed2_len);
}

/* The array also holds a terminating zero, which is why its user subtracts one and adds six bytes. */
static const uint8_t kProtocolLabel[] = "tls13 ";

int CRYPTO_tls13_hkdf_expand_label(uint8_t *out, size_t out_len, const EVP_MD *digest,
                                   const uint8_t *secret, size_t secret_len,
                                   const uint8_t *label, size_t label_len, const uint8_t *hash,
                                   size_t hash_len) {
  /* The HkdfLabel's length prefixes are one byte (label with its prefix) and two bytes. */
  if (label_len >= 250 || out_len >= 65536 || hash_len >= 256) {
    /* The largest accepted label, 249 bytes, makes 255 with the six-byte prefix, the most a
       one-byte length can express. */
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return 0;
  }
  CBB cbb, child;
  uint8_t *hkdf_label = NULL;
  size_t hkdf_label_len;
  int ok = 0;
  CBB_zero(&cbb);
  /* The 10 covers the two-byte output length, two one-byte length prefixes and the six-byte label
     prefix. Opening the second child completes the first, so one variable serves for both. */
  if (!CBB_init(&cbb, label_len + hash_len + 10) || !CBB_add_u16(&cbb, (uint16_t)out_len) ||
      !CBB_add_u8_length_prefixed(&cbb, &child) ||
      !CBB_add_bytes(&child, kProtocolLabel, sizeof(kProtocolLabel) - 1) ||
      !CBB_add_bytes(&child, label, label_len) || !CBB_add_u8_length_prefixed(&cbb, &child) ||
      !CBB_add_bytes(&child, hash, hash_len) ||
      !CBB_finish(&cbb, &hkdf_label, &hkdf_label_len)) {
    goto out;
  }
  ok = HKDF_expand(out, out_len, digest, secret, secret_len, hkdf_label, hkdf_label_len);

out:
  /* After a successful finish the buffer belongs to |hkdf_label|; before that the CBB still owns
     it and |hkdf_label| is NULL. Both releases are therefore correct on every path. */
  CBB_cleanup(&cbb);
  OPENSSL_free(hkdf_label);
  return ok;
}
