/* The one-step KDF of SP 800-56C: H(counter || secret || info) per block, with H a digest
 * (option 1) or HMAC keyed with a salt (option 2). */

#include <openssl/kdf.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#include "../../internal.h"

/* Derives key material by hashing a counter, the secret and info once per output block, with
   either a plain digest or a salted HMAC. One shared loop does the length checks, counting and
   cutting, and calls the chosen primitive through a small table of two functions. The two public
   entry points allocate the context that fits their table, run the loop and free the context
   again. Table and context must match, because the context travels as a void pointer. */
#define SSKDF_MAX_INPUT_LEN (1 << 30)
#define SSKDF_COUNTER_SIZE 4

/* What the loop needs from a primitive: its block size and one block of output for a given
   counter. Both return 0 on failure. */
typedef struct {
  size_t (*output_size)(void *ctx);
  int (*compute)(void *ctx, uint8_t *out, size_t out_len, const uint8_t counter[4],
                 const uint8_t *secret, size_t secret_len, const uint8_t *info,
                 size_t info_len);
} sskdf_variant;

/* The digest is borrowed from the caller; md_ctx is created and freed by SSKDF_digest. */
typedef struct {
  const EVP_MD *digest;
  EVP_MD_CTX *md_ctx;
} sskdf_variant_digest_ctx;

typedef struct {
  /* Already keyed with the salt before the loop starts; the compute function relies on that. */
  HMAC_CTX *hmac_ctx;
} sskdf_variant_hmac_ctx;

static size_t sskdf_variant_digest_output_size(void *ctx) {
  sskdf_variant_digest_ctx *variant_ctx = ctx;
  if (variant_ctx == NULL || variant_ctx->digest == NULL) {
    /* The loop treats a size of 0 as failure, so no separate error value is needed. */
    return 0;
  }
  return EVP_MD_size(variant_ctx->digest);
}

/* Computes one block. out_len must equal the digest size, since a different number of written
   bytes counts as failure. */
static int sskdf_variant_digest_compute(void *ctx, uint8_t *out, size_t out_len,
                                        const uint8_t counter[4], const uint8_t *secret,
                                        size_t secret_len, const uint8_t *info,
                                        size_t info_len) {
  sskdf_variant_digest_ctx *variant_ctx = ctx;
  if (variant_ctx == NULL || variant_ctx->md_ctx == NULL || variant_ctx->digest == NULL ||
      counter == NULL || secret == NULL || out == NULL) {
    return 0;
  }
  unsigned written;
  /* The context is reused for every block, so it is reset and started again each time. Counter,
     secret and info go in as one unbroken message in this fixed order. */
  if (!EVP_MD_CTX_reset(variant_ctx->md_ctx) ||
      !EVP_DigestInit_ex(variant_ctx->md_ctx, variant_ctx->digest, NULL) ||
      !EVP_DigestUpdate(variant_ctx->md_ctx, counter, SSKDF_COUNTER_SIZE) ||
      !EVP_DigestUpdate(variant_ctx->md_ctx, secret, secret_len) ||
      !EVP_DigestUpdate(variant_ctx->md_ctx, info, info_len) ||
      !EVP_DigestFinal(variant_ctx->md_ctx, out, &written) || written != out_len) {
    return 0;
  }
  return 1;
}

static sskdf_variant sskdf_variant_digest_storage;
static CRYPTO_once_t sskdf_variant_digest_once = CRYPTO_ONCE_INIT;

static void sskdf_variant_digest_init(void) {
  sskdf_variant_digest_storage.output_size = sskdf_variant_digest_output_size;
  sskdf_variant_digest_storage.compute = sskdf_variant_digest_compute;
}

/* Runs the one-time setup before handing out the table, so the pointers are filled for concurrent
   first callers too. */
static const sskdf_variant *sskdf_variant_digest(void) {
  CRYPTO_once(&sskdf_variant_digest_once, sskdf_variant_digest_init);
  return &sskdf_variant_digest_storage;
}

static size_t sskdf_variant_hmac_output_size(void *ctx) {
  sskdf_variant_hmac_ctx *variant_ctx = ctx;
  if (variant_ctx == NULL || variant_ctx->hmac_ctx == NULL) {
    return 0;
  }
  return HMAC_size(variant_ctx->hmac_ctx);
}

static int sskdf_variant_hmac_compute(void *ctx, uint8_t *out, size_t out_len,
                                      const uint8_t counter[4], const uint8_t *secret,
                                      size_t secret_len, const uint8_t *info,
                                      size_t info_len) {
  sskdf_variant_hmac_ctx *variant_ctx = ctx;
  if (variant_ctx == NULL || variant_ctx->hmac_ctx == NULL || counter == NULL ||
      secret == NULL || out == NULL) {
    return 0;
  }
  unsigned written;
  /* A NULL key and digest restart the HMAC with the salt key loaded by SSKDF_hmac. This works both
     right after keying, for the first block, and after the HMAC_Final of the block before. */
  if (!HMAC_Init_ex(variant_ctx->hmac_ctx, NULL, 0, NULL, NULL) ||
      !HMAC_Update(variant_ctx->hmac_ctx, counter, SSKDF_COUNTER_SIZE) ||
      !HMAC_Update(variant_ctx->hmac_ctx, secret, secret_len) ||
      !HMAC_Update(variant_ctx->hmac_ctx, info, info_len) ||
      !HMAC_Final(variant_ctx->hmac_ctx, out, &written) || written != out_len) {
    return 0;
  }
  return 1;
}

static sskdf_variant sskdf_variant_hmac_storage;
static CRYPTO_once_t sskdf_variant_hmac_once = CRYPTO_ONCE_INIT;

static void sskdf_variant_hmac_init(void) {
  sskdf_variant_hmac_storage.output_size = sskdf_variant_hmac_output_size;
  sskdf_variant_hmac_storage.compute = sskdf_variant_hmac_compute;
}

static const sskdf_variant *sskdf_variant_hmac(void) {
  CRYPTO_once(&sskdf_variant_hmac_once, sskdf_variant_hmac_init);
  return &sskdf_variant_hmac_storage;
}

/* The loop behind both entry points. Returns 1 with out_len bytes written, or 0; after a failed
   check or block the whole output buffer is wiped, including blocks already copied. */
static int SSKDF(const sskdf_variant *variant, void *ctx, uint8_t *out_key, size_t out_len,
                 const uint8_t *secret, size_t secret_len, const uint8_t *info,
                 size_t info_len) {
  if (variant == NULL || ctx == NULL) {
    return 0;
  }
  int ret = 0;
  uint8_t previous[EVP_MAX_MD_SIZE];
  /* An empty output or secret is refused, while info may be empty. The cap of 2^30 output bytes
     also keeps the block count within the 32-bit counter. */
  if (out_key == NULL || out_len == 0 || out_len > SSKDF_MAX_INPUT_LEN || secret == NULL ||
      secret_len == 0 || secret_len > SSKDF_MAX_INPUT_LEN || info_len > SSKDF_MAX_INPUT_LEN) {
    goto err;
  }
  const size_t h_output_bytes = variant->output_size(ctx);
  if (h_output_bytes == 0 || h_output_bytes > EVP_MAX_MD_SIZE) {
    goto err;
  }
  /* Rounds up: 80 bytes with a 32-byte digest give (80 + 31) / 32 = 3 blocks. */
  const uint64_t n = ((uint64_t)out_len + h_output_bytes - 1) / h_output_bytes;
  size_t done = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t counter[SSKDF_COUNTER_SIZE];
    /* The loop index starts at 0 but the hashed counter starts at 1. */
    CRYPTO_store_u32_be(counter, i + 1);
    if (!variant->compute(ctx, previous, h_output_bytes, counter, secret, secret_len, info,
                          info_len)) {
      goto err;
    }
    /* Full blocks until the last: for 80 bytes the copies are 32, 32 and 16. */
    size_t todo = out_len - done < h_output_bytes ? out_len - done : h_output_bytes;
    OPENSSL_memcpy(out_key + done, previous, todo);
    done += todo;
  }
  ret = 1;

err:
  /* Holds the last full block, which can include bytes beyond those handed out. */
  OPENSSL_cleanse(previous, sizeof(previous));
  if (ret == 0 && out_key != NULL && out_len > 0) {
    OPENSSL_cleanse(out_key, out_len);
  }
  return ret;
}

int SSKDF_digest(uint8_t *out_key, size_t out_len, const EVP_MD *digest,
                 const uint8_t *secret, size_t secret_len, const uint8_t *info,
                 size_t info_len) {
  if (digest == NULL) {
    return 0;
  }
  int ret = 0;
  sskdf_variant_digest_ctx *ctx = OPENSSL_zalloc(sizeof(sskdf_variant_digest_ctx));
  if (ctx == NULL) {
    return 0;
  }
  ctx->digest = digest;
  ctx->md_ctx = EVP_MD_CTX_new();
  /* If the allocation failed, ret stays 0 and the cleanup below still runs; EVP_MD_CTX_free
     accepts NULL. */
  if (ctx->md_ctx != NULL) {
    ret = SSKDF(sskdf_variant_digest(), ctx, out_key, out_len, secret, secret_len, info,
                info_len);
  }
  EVP_MD_CTX_free(ctx->md_ctx);
  OPENSSL_free(ctx);
  return ret;
}

/* The salt is the HMAC key and the secret is part of the message. A NULL salt works only with
   length 0, as HMAC_Init_ex refuses a length without a key. */
int SSKDF_hmac(uint8_t *out_key, size_t out_len, const EVP_MD *digest, const uint8_t *secret,
               size_t secret_len, const uint8_t *info, size_t info_len, const uint8_t *salt,
               size_t salt_len) {
  /* The longest salt accepted is 32767 bytes. */
  if (salt_len >= 0x8000) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_OVERFLOW);
    return 0;
  }
  if (digest == NULL) {
    return 0;
  }
  int ret = 0;
  sskdf_variant_hmac_ctx *ctx = OPENSSL_zalloc(sizeof(sskdf_variant_hmac_ctx));
  if (ctx == NULL) {
    return 0;
  }
  ctx->hmac_ctx = HMAC_CTX_new();
  /* An empty salt is an empty HMAC key, padded with zeros: SP 800-56C's default salt. */
  if (ctx->hmac_ctx != NULL && HMAC_Init_ex(ctx->hmac_ctx, salt, salt_len, digest, NULL)) {
    ret = SSKDF(sskdf_variant_hmac(), ctx, out_key, out_len, secret, secret_len, info,
                info_len);
  }
  /* Wipes the salt-keyed states as well; accepts the NULL left by a failed allocation. */
  HMAC_CTX_free(ctx->hmac_ctx);
  OPENSSL_free(ctx);
  return ret;
}
