/* The counter-mode KDF of SP 800-108 with HMAC as the PRF: a 32-bit big-endian counter
 * before the fixed input. */

#include <openssl/kdf.h>

#include <openssl/digest.h>
#include <openssl/hmac.h>
#include <openssl/mem.h>

#include "../../internal.h"

/* Derives out_len bytes by running HMAC over a block counter and info, one digest-sized block at a
   time. The secret keys the context once, and each round restarts it with a NULL key. The last
   block is cut to fit: 50 bytes with SHA-256 take 32 bytes from block 1 and 18 from block 2. On
   failure any output buffer is wiped and 0 returned. */
int KBKDF_ctr_hmac(uint8_t *out_key, size_t out_len, const EVP_MD *digest,
                   const uint8_t *secret, size_t secret_len, const uint8_t *info,
                   size_t info_len) {
  uint8_t out_key_i[EVP_MAX_MD_SIZE];
  int ret = 0;
  HMAC_CTX hmac_ctx;
  HMAC_CTX_init(&hmac_ctx);
  if (out_key == NULL || out_len == 0 || secret == NULL || secret_len == 0) {
    goto err;
  }
  if (!HMAC_Init_ex(&hmac_ctx, secret, secret_len, digest, NULL)) {
    goto err;
  }
  const size_t h_output_bytes = HMAC_size(&hmac_ctx);
  /* The sum test catches a size_t wrap when out_len lies within one block of the type's maximum. */
  if (h_output_bytes == 0 || h_output_bytes > EVP_MAX_MD_SIZE ||
      out_len + h_output_bytes < out_len) {
    goto err;
  }
  const uint64_t n = ((uint64_t)out_len + h_output_bytes - 1) / h_output_bytes;
  if (n > UINT32_MAX) {
    goto err;
  }
  size_t done = 0;
  for (uint32_t i = 1; i <= n; i++) {
    uint8_t counter[4];
    unsigned written;
    CRYPTO_store_u32_be(counter, i);
    if (!HMAC_Init_ex(&hmac_ctx, NULL, 0, NULL, NULL) || !HMAC_Update(&hmac_ctx, counter, 4) ||
        !HMAC_Update(&hmac_ctx, info, info_len) ||
        !HMAC_Final(&hmac_ctx, out_key_i, &written) || written != h_output_bytes) {
      goto err;
    }
    size_t todo = out_len - done < h_output_bytes ? out_len - done : h_output_bytes;
    OPENSSL_memcpy(out_key + done, out_key_i, todo);
    done += todo;
  }
  ret = 1;

err:
  OPENSSL_cleanse(out_key_i, sizeof(out_key_i));
  if (ret == 0 && out_key != NULL && out_len > 0) {
    OPENSSL_cleanse(out_key, out_len);
  }
  HMAC_CTX_cleanup(&hmac_ctx);
  return ret;
}
