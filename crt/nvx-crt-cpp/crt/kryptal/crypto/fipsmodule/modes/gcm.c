/* Galois/Counter Mode over a 128-bit block cipher: hash key set-up, IV processing, AAD,
 * encryption and decryption (over a block function or a counter kernel), and the tag. */

#include "internal.h"

#include "../../internal.h"
#include "../gcm_avx512/gcm_avx512.h"

/* Bytes per pass of the generic loop: the ciphertext hashed after encryption stays in
 * cache. */
#define GHASH_CHUNK (3 * 1024)

#define GCM_MUL(ctx) (ctx)->key.gmult((ctx)->hash_state, (ctx)->key.hash_table)
#define GHASH(ctx, in, len) (ctx)->key.ghash((ctx)->hash_state, (ctx)->key.hash_table, in, len)

int crypto_gcm_clmul_enabled(void) {
  return (OPENSSL_ia32cap_P[0] & (1u << 24)) != 0 && (OPENSSL_ia32cap_P[1] & (1u << 1)) != 0;
}

int crypto_gcm_avx512_enabled(void) {
  const uint32_t w2 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
  const uint32_t w3 = (1u << 9) | (1u << 10);
  return (OPENSSL_ia32cap_P[2] & w2) == w2 && (OPENSSL_ia32cap_P[3] & w3) == w3;
}

void CRYPTO_ghash_init(ghash_mult_fn *out_mult, ghash_blocks_fn *out_hash, u128 out_table[16],
                       int *out_is_avx, const uint8_t gcm_key[16]) {
  *out_is_avx = 0;
  uint64_t H[2] = {CRYPTO_load_u64_be(gcm_key), CRYPTO_load_u64_be(gcm_key + 8)};
  /* The kernel order is AVX-512, then AVX or CLMUL, then SSSE3, then the portable code. */
#if defined(KRYPTAL_GCM_AVX512)
  if (crypto_gcm_avx512_enabled()) {
    gcm_init_avx512(out_table, H);
    *out_mult = gcm_gmult_avx512;
    *out_hash = gcm_ghash_avx512;
    *out_is_avx = 1;
    OPENSSL_cleanse(H, sizeof(H));
    return;
  }
#endif
#if defined(__x86_64__)
  if (crypto_gcm_clmul_enabled()) {
    const uint32_t movbe_avx = (1u << 22) | (1u << 28);
    if ((OPENSSL_ia32cap_P[1] & movbe_avx) == movbe_avx) {
      gcm_init_avx(out_table, H);
      *out_mult = gcm_gmult_avx;
      *out_hash = gcm_ghash_avx;
      *out_is_avx = 1;
    } else {
      gcm_init_clmul(out_table, H);
      *out_mult = gcm_gmult_clmul;
      *out_hash = gcm_ghash_clmul;
    }
    OPENSSL_cleanse(H, sizeof(H));
    return;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    gcm_init_ssse3(out_table, H);
    *out_mult = gcm_gmult_ssse3;
    *out_hash = gcm_ghash_ssse3;
    OPENSSL_cleanse(H, sizeof(H));
    return;
  }
#endif
  gcm_init_nohw(out_table, H);
  *out_mult = gcm_gmult_nohw;
  *out_hash = gcm_ghash_nohw;
  OPENSSL_cleanse(H, sizeof(H));
}

void CRYPTO_gcm128_init_key(GCM128_KEY *gcm_key, const void *aes_key, block128_fn block,
                            int block_is_hwaes) {
  OPENSSL_memset(gcm_key, 0, sizeof(*gcm_key));
  gcm_key->block = block;
  uint8_t ghash_key[16] = {0};
  (*block)(ghash_key, ghash_key, aes_key);
  int is_avx;
  CRYPTO_ghash_init(&gcm_key->gmult, &gcm_key->ghash, gcm_key->hash_table, &is_avx, ghash_key);
  OPENSSL_cleanse(ghash_key, sizeof(ghash_key));
  gcm_key->fused_kernels = block_is_hwaes && is_avx;
}

/* A context whose key allows the wide-vector kernels is kept in their form from the IV on
 * (see gcm_kernel_to_generic). */
static int gcm_kernel_form(const GCM128_CONTEXT *ctx) {
  return ctx->key.fused_kernels && crypto_gcm_avx512_enabled();
}

void CRYPTO_gcm128_setiv(GCM128_CONTEXT *ctx, const void *key, const uint8_t *iv, size_t len) {
  OPENSSL_memset(ctx->counter_block, 0, sizeof(ctx->counter_block));
  OPENSSL_memset(ctx->hash_state, 0, sizeof(ctx->hash_state));
  ctx->aad_length = 0;
  ctx->message_length = 0;
  ctx->aad_residue = 0;
  ctx->message_residue = 0;
#if defined(KRYPTAL_GCM_AVX512)
  if (gcm_kernel_form(ctx)) {
    gcm_setiv_avx512(key, ctx, iv, len);
    return;
  }
#endif

  uint32_t ctr;
  if (len == 12) {
    memcpy(ctx->counter_block, iv, 12);
    ctx->counter_block[15] = 1;
    ctr = 1;
  } else {
    const uint64_t len0 = len;
    while (len >= 16) {
      for (size_t i = 0; i < 16; ++i) {
        ctx->counter_block[i] ^= iv[i];
      }
      ctx->key.gmult(ctx->counter_block, ctx->key.hash_table);
      iv += 16;
      len -= 16;
    }
    if (len) {
      for (size_t i = 0; i < len; ++i) {
        ctx->counter_block[i] ^= iv[i];
      }
      ctx->key.gmult(ctx->counter_block, ctx->key.hash_table);
    }
    uint8_t len_block[16] = {0};
    CRYPTO_store_u64_be(len_block + 8, len0 << 3);
    for (size_t i = 0; i < 16; ++i) {
      ctx->counter_block[i] ^= len_block[i];
    }
    ctx->key.gmult(ctx->counter_block, ctx->key.hash_table);
    ctr = CRYPTO_load_u32_be(ctx->counter_block + 12);
  }
  (*ctx->key.block)(ctx->counter_block, ctx->initial_mask, key);
  ++ctr;
  CRYPTO_store_u32_be(ctx->counter_block + 12, ctr);
}

int CRYPTO_gcm128_aad(GCM128_CONTEXT *ctx, const uint8_t *aad, size_t len) {
  if (ctx->message_length) {
    return 0;
  }
  const uint64_t alen = ctx->aad_length + len;
  if (alen > GCM128_MAX_AAD || alen < len) {
    return 0;
  }
  ctx->aad_length = alen;

  unsigned n = ctx->aad_residue;
  if (n) {
    while (n && len) {
      ctx->hash_state[n] ^= *(aad++);
      --len;
      n = (n + 1) % 16;
    }
    if (n == 0) {
      GCM_MUL(ctx);
    } else {
      ctx->aad_residue = n;
      return 1;
    }
  }
  const size_t len_blocks = len & ~(size_t)15;
  if (len_blocks != 0) {
    GHASH(ctx, aad, len_blocks);
    aad += len_blocks;
    len -= len_blocks;
  }
  if (len != 0) {
    n = (unsigned)len;
    for (size_t i = 0; i < len; ++i) {
      ctx->hash_state[i] ^= aad[i];
    }
  }
  ctx->aad_residue = n;
  return 1;
}

/* Whether |len| more message bytes stay within the GCM limit. */
static int gcm_message_fits(const GCM128_CONTEXT *ctx, size_t len) {
  const uint64_t mlen = ctx->message_length + len;
  return mlen <= GCM128_MAX_MESSAGE && mlen >= len;
}

/* Adds |len| message bytes to the total, refusing a total past the GCM limit before
 * anything changes. */
static int gcm_account_message(GCM128_CONTEXT *ctx, size_t len) {
  if (!gcm_message_fits(ctx, len)) {
    return 0;
  }
  ctx->message_length += len;
  if (ctx->aad_residue) {
    /* The partial AAD block is complete now. */
    GCM_MUL(ctx);
    ctx->aad_residue = 0;
  }
  return 1;
}

/* Uses up the rest of the current key-stream block. Returns 0 when the input ended
 * first (the residue is kept), 1 when the block is done. */
static int gcm_finish_partial(GCM128_CONTEXT *ctx, const uint8_t **in, uint8_t **out,
                              size_t *len, int enc) {
  unsigned n = ctx->message_residue;
  if (n == 0) {
    return 1;
  }
  while (n && *len) {
    const uint8_t c_in = *((*in)++);
    const uint8_t c_out = c_in ^ ctx->keystream_block[n];
    *((*out)++) = c_out;
    ctx->hash_state[n] ^= enc ? c_out : c_in;
    --*len;
    n = (n + 1) % 16;
  }
  ctx->message_residue = n;
  if (n != 0) {
    return 0;
  }
  GCM_MUL(ctx);
  return 1;
}

/* The trailing 1-15 bytes: one more key-stream block; the multiply is owed. */
static void gcm_tail(GCM128_CONTEXT *ctx, const void *key, const uint8_t *in, uint8_t *out,
                     size_t len, uint32_t *ctr, int enc) {
  (*ctx->key.block)(ctx->counter_block, ctx->keystream_block, key);
  ++*ctr;
  CRYPTO_store_u32_be(ctx->counter_block + 12, *ctr);
  for (size_t n = 0; n < len; ++n) {
    const uint8_t c = in[n];
    out[n] = c ^ ctx->keystream_block[n];
    ctx->hash_state[n] ^= enc ? out[n] : c;
  }
  ctx->message_residue = (unsigned)len;
}

/* Whole blocks over the block function. */
static void gcm_blocks(GCM128_CONTEXT *ctx, const void *key, const uint8_t *in, uint8_t *out,
                       size_t len, uint32_t *ctr) {
  while (len > 0) {
    (*ctx->key.block)(ctx->counter_block, ctx->keystream_block, key);
    ++*ctr;
    CRYPTO_store_u32_be(ctx->counter_block + 12, *ctr);
    for (size_t i = 0; i < 16; i++) {
      out[i] = in[i] ^ ctx->keystream_block[i];
    }
    out += 16;
    in += 16;
    len -= 16;
  }
}

/* The wide-vector kernels keep the counter of the last block used, byte-reversed, and may
 * leave a whole block with its multiply owed (residue 16); the generic steps below keep the
 * next counter in GCM byte order and a residue below 16. These convert between the two, so
 * that every entry point can continue a message the other began. The keystream bytes past
 * the residue have the same meaning in both forms. */
static void gcm_kernel_to_generic(GCM128_CONTEXT *ctx) {
  if (ctx->message_residue == 16) {
    GCM_MUL(ctx);
    ctx->message_residue = 0;
  }
  uint8_t y[16];
  for (size_t i = 0; i < 16; i++) {
    y[i] = ctx->counter_block[15 - i];
  }
  CRYPTO_store_u32_be(y + 12, CRYPTO_load_u32_be(y + 12) + 1);
  OPENSSL_memcpy(ctx->counter_block, y, 16);
}

static void gcm_generic_to_kernel(GCM128_CONTEXT *ctx) {
  uint8_t y[16];
  OPENSSL_memcpy(y, ctx->counter_block, 16);
  CRYPTO_store_u32_be(y + 12, CRYPTO_load_u32_be(y + 12) - 1);
  for (size_t i = 0; i < 16; i++) {
    ctx->counter_block[i] = y[15 - i];
  }
}

static int gcm_crypt_generic(GCM128_CONTEXT *ctx, const void *key, const uint8_t *in,
                             uint8_t *out, size_t len, ctr32_blocks_fn stream, int enc);

static int gcm_crypt(GCM128_CONTEXT *ctx, const void *key, const uint8_t *in, uint8_t *out,
                     size_t len, ctr32_blocks_fn stream, int enc) {
  if (!gcm_kernel_form(ctx)) {
    return gcm_crypt_generic(ctx, key, in, out, len, stream, enc);
  }
#if defined(KRYPTAL_GCM_AVX512)
  if (stream != NULL && len != 0) {
    if (!gcm_account_message(ctx, len)) {
      return 0;
    }
    if (enc) {
      aes_gcm_encrypt_avx512(key, ctx, &ctx->message_residue, in, len, out);
    } else {
      aes_gcm_decrypt_avx512(key, ctx, &ctx->message_residue, in, len, out);
    }
    return 1;
  }
#endif
  /* The block-function entry points run the generic steps on the converted state. */
  if (!gcm_message_fits(ctx, len)) {
    return 0; /* before the conversion, so that the context stays as it was */
  }
  gcm_kernel_to_generic(ctx);
  const int ok = gcm_crypt_generic(ctx, key, in, out, len, stream, enc);
  gcm_generic_to_kernel(ctx);
  return ok;
}

static int gcm_crypt_generic(GCM128_CONTEXT *ctx, const void *key, const uint8_t *in,
                             uint8_t *out, size_t len, ctr32_blocks_fn stream, int enc) {
  if (!gcm_account_message(ctx, len)) {
    return 0;
  }
  if (!gcm_finish_partial(ctx, &in, &out, &len, enc)) {
    return 1;
  }
#if defined(__x86_64__)
  /* The fused kernels read the AVX GHASH table: not the wide-vector one, whose key may reach
   * here for decryption. */
  if (ctx->key.fused_kernels && stream != NULL && ctx->key.ghash == gcm_ghash_avx && len != 0) {
    const size_t done =
        enc ? aesni_gcm_encrypt(in, out, len, key, ctx->counter_block, ctx->key.hash_table,
                                ctx->hash_state)
            : aesni_gcm_decrypt(in, out, len, key, ctx->counter_block, ctx->key.hash_table,
                                ctx->hash_state);
    in += done;
    out += done;
    len -= done;
  }
#endif
  uint32_t ctr = CRYPTO_load_u32_be(ctx->counter_block + 12);
  while (len >= 16) {
    size_t todo = len >= GHASH_CHUNK ? GHASH_CHUNK : (len & ~(size_t)15);
    if (!enc) {
      GHASH(ctx, in, todo);
    }
    if (stream != NULL) {
      (*stream)(in, out, todo / 16, key, ctx->counter_block);
      ctr += (uint32_t)(todo / 16);
      CRYPTO_store_u32_be(ctx->counter_block + 12, ctr);
    } else {
      gcm_blocks(ctx, key, in, out, todo, &ctr);
    }
    if (enc) {
      GHASH(ctx, out, todo);
    }
    in += todo;
    out += todo;
    len -= todo;
  }
  if (len) {
    gcm_tail(ctx, key, in, out, len, &ctr, enc);
  }
  return 1;
}

int CRYPTO_gcm128_encrypt(GCM128_CONTEXT *ctx, const void *key, const uint8_t *in,
                          uint8_t *out, size_t len) {
  return gcm_crypt(ctx, key, in, out, len, NULL, 1);
}

int CRYPTO_gcm128_decrypt(GCM128_CONTEXT *ctx, const void *key, const uint8_t *in,
                          uint8_t *out, size_t len) {
  return gcm_crypt(ctx, key, in, out, len, NULL, 0);
}

/* The wide-vector kernels take the whole call where the key allows it; otherwise the
 * counter kernel and the chosen GHASH do the message. */
int CRYPTO_gcm128_encrypt_ctr32(GCM128_CONTEXT *ctx, const void *key, const uint8_t *in,
                                uint8_t *out, size_t len, ctr32_blocks_fn stream) {
  return gcm_crypt(ctx, key, in, out, len, stream, 1);
}

int CRYPTO_gcm128_decrypt_ctr32(GCM128_CONTEXT *ctx, const void *key, const uint8_t *in,
                                uint8_t *out, size_t len, ctr32_blocks_fn stream) {
  return gcm_crypt(ctx, key, in, out, len, stream, 0);
}

static void gcm_compute_tag(GCM128_CONTEXT *ctx) {
  if (ctx->message_residue || ctx->aad_residue) {
    GCM_MUL(ctx);
  }
  uint8_t len_block[16];
  CRYPTO_store_u64_be(len_block, ctx->aad_length << 3);
  CRYPTO_store_u64_be(len_block + 8, ctx->message_length << 3);
  for (size_t i = 0; i < 16; i++) {
    ctx->hash_state[i] ^= len_block[i];
  }
  GCM_MUL(ctx);
  for (size_t i = 0; i < 16; i++) {
    ctx->hash_state[i] ^= ctx->initial_mask[i];
  }
}

int CRYPTO_gcm128_finish(GCM128_CONTEXT *ctx, const uint8_t *tag, size_t len) {
  gcm_compute_tag(ctx);
  /* An empty comparison would accept anything. */
  if (tag == NULL || len == 0 || len > sizeof(ctx->hash_state)) {
    return 0;
  }
  return CRYPTO_memcmp(ctx->hash_state, tag, len) == 0;
}

void CRYPTO_gcm128_tag(GCM128_CONTEXT *ctx, uint8_t *tag, size_t len) {
  gcm_compute_tag(ctx);
  CRYPTO_copy_tag16(tag, ctx->hash_state, len);
}
