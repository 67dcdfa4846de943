/* CMAC (SP 800-38B; AES-CMAC of RFC 4493) over a CBC-mode cipher context, whose running IV
 * is the MAC's chaining value. */

#include <openssl/cmac.h>

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "../fipsmodule/cipher/internal.h"
#include "../internal.h"

struct cmac_ctx_st {
  EVP_CIPHER_CTX cipher_ctx; /* first: a CMAC_CTX's address is its cipher context's */
  uint8_t k1[16];
  uint8_t k2[16];
  uint8_t block[16]; /* the last input block, held back until more input follows */
  uint32_t block_fill;
};

static const uint8_t kZeroIV[16] = {0};

static void cmac_ctx_release(CMAC_CTX *ctx) {
  EVP_CIPHER_CTX_cleanup(&ctx->cipher_ctx);
  OPENSSL_cleanse(ctx->k1, sizeof(ctx->k1));
  OPENSSL_cleanse(ctx->k2, sizeof(ctx->k2));
  OPENSSL_cleanse(ctx->block, sizeof(ctx->block));
}

CMAC_CTX *CMAC_CTX_new(void) { return OPENSSL_zalloc(sizeof(CMAC_CTX)); }

void CMAC_CTX_free(CMAC_CTX *ctx) {
  if (ctx == NULL) {
    return;
  }
  cmac_ctx_release(ctx);
  OPENSSL_free(ctx);
}

int CMAC_CTX_copy(CMAC_CTX *out, const CMAC_CTX *in) {
  if (!EVP_CIPHER_CTX_copy(&out->cipher_ctx, &in->cipher_ctx)) {
    return 0;
  }
  OPENSSL_memcpy(out->k1, in->k1, sizeof(in->k1));
  OPENSSL_memcpy(out->k2, in->k2, sizeof(in->k2));
  OPENSSL_memcpy(out->block, in->block, sizeof(in->block));
  out->block_fill = in->block_fill;
  return 1;
}

/* Doubling in GF(2^(8b)): shift left by one bit, byte 0 most significant, and fold the bit
 * shifted out back in through the field's constant, chosen by a mask rather than a branch. */
static void binary_field_mul_x(uint8_t *out, const uint8_t *in, size_t b) {
  const uint8_t constant = b == 16 ? 0x87 : 0x1b;
  const uint8_t mask = (uint8_t)((int8_t)in[0] >> 7);
  for (size_t i = 0; i + 1 < b; i++) {
    out[i] = (uint8_t)((in[i] << 1) | (in[i + 1] >> 7));
  }
  out[b - 1] = (uint8_t)((in[b - 1] << 1) ^ (constant & mask));
}

int CMAC_Init(CMAC_CTX *ctx, const void *key, size_t key_len, const EVP_CIPHER *cipher,
              ENGINE *engine) {
  (void)engine;
  const size_t b = EVP_CIPHER_block_size(cipher);
  if (b != 16 && b != 8) {
    return 0;
  }
  /* The chaining of the MAC is the CBC chaining of the cipher context: any other mode gives
   * a tag that is not CMAC. */
  if (EVP_CIPHER_mode(cipher) != EVP_CIPHER_MODE_CBC) {
    return 0;
  }
  if (key_len != EVP_CIPHER_key_length(cipher)) {
    return 0;
  }
  uint8_t scratch[16];
  int ok = EVP_CipherInit_ex(&ctx->cipher_ctx, cipher, NULL, key, kZeroIV, 1) &&
           cipher->do_cipher(&ctx->cipher_ctx, scratch, kZeroIV, b) &&
           EVP_CipherInit_ex(&ctx->cipher_ctx, NULL, NULL, NULL, kZeroIV, 1);
  if (ok) {
    binary_field_mul_x(ctx->k1, scratch, b);
    binary_field_mul_x(ctx->k2, ctx->k1, b);
    ctx->block_fill = 0;
  }
  OPENSSL_cleanse(scratch, sizeof(scratch));
  return ok;
}

int CMAC_Reset(CMAC_CTX *ctx) {
  ctx->block_fill = 0;
  return EVP_CipherInit_ex(&ctx->cipher_ctx, NULL, NULL, NULL, kZeroIV, 1);
}

/* The block size of a keyed context; 0 (with NO_CIPHER_SET) for one never keyed. */
static size_t cmac_block_size(CMAC_CTX *ctx) {
  if (ctx->cipher_ctx.cipher == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_NO_CIPHER_SET);
    return 0;
  }
  return EVP_CIPHER_CTX_block_size(&ctx->cipher_ctx);
}

static int cmac_encrypt_block(CMAC_CTX *ctx, uint8_t *out, const uint8_t *in, size_t b) {
  return ctx->cipher_ctx.cipher->do_cipher(&ctx->cipher_ctx, out, in, b);
}

int CMAC_Update(CMAC_CTX *ctx, const uint8_t *in, size_t in_len) {
  const size_t b = cmac_block_size(ctx);
  if (b == 0) {
    return 0;
  }
  uint8_t scratch[16];
  if (ctx->block_fill > 0) {
    size_t todo = b - ctx->block_fill;
    if (in_len < todo) {
      todo = in_len;
    }
    OPENSSL_memcpy(ctx->block + ctx->block_fill, in, todo);
    in += todo;
    in_len -= todo;
    ctx->block_fill += (uint32_t)todo;
    /* A full block is held back until more input shows it is not the last. */
    if (in_len == 0) {
      return 1;
    }
    if (!cmac_encrypt_block(ctx, scratch, ctx->block, b)) {
      return 0;
    }
  }
  while (in_len > b) {
    if (!cmac_encrypt_block(ctx, scratch, in, b)) {
      return 0;
    }
    in += b;
    in_len -= b;
  }
  OPENSSL_memcpy(ctx->block, in, in_len);
  ctx->block_fill = (uint32_t)in_len;
  return 1;
}

int CMAC_Final(CMAC_CTX *ctx, uint8_t *out, size_t *out_len) {
  const size_t b = cmac_block_size(ctx);
  if (b == 0) {
    return 0;
  }
  *out_len = b;
  if (out == NULL) {
    return 1;
  }
  const uint8_t *mask = ctx->k1;
  if (ctx->block_fill != b) {
    /* A partial block, the empty message included: pad with 10* and use K2. */
    mask = ctx->k2;
    ctx->block[ctx->block_fill] = 0x80;
    OPENSSL_memset(ctx->block + ctx->block_fill + 1, 0, b - ctx->block_fill - 1);
  }
  for (size_t i = 0; i < b; i++) {
    out[i] = ctx->block[i] ^ mask[i];
  }
  return cmac_encrypt_block(ctx, out, out, b);
}

EVP_CIPHER_CTX *CMAC_CTX_get0_cipher_ctx(CMAC_CTX *ctx) { return &ctx->cipher_ctx; }

int AES_CMAC(uint8_t out[16], const uint8_t *key, size_t key_len, const uint8_t *in,
             size_t in_len) {
  const EVP_CIPHER *cipher;
  if (key_len == 32) {
    cipher = EVP_aes_256_cbc();
  } else if (key_len == 16) {
    cipher = EVP_aes_128_cbc();
  } else {
    return 0;
  }
  CMAC_CTX ctx;
  OPENSSL_memset(&ctx, 0, sizeof(ctx));
  EVP_CIPHER_CTX_init(&ctx.cipher_ctx);
  int ok = CMAC_Init(&ctx, key, key_len, cipher, NULL) && CMAC_Update(&ctx, in, in_len);
  if (ok && out != NULL) {
    size_t len;
    ok = CMAC_Final(&ctx, out, &len);
  }
  cmac_ctx_release(&ctx);
  return ok;
}
