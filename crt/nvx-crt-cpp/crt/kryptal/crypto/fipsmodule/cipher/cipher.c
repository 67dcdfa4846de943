/* The streaming cipher context: buffering of partial blocks, PKCS#7 padding and the
 * held-back last block of a decryption; descriptors do the cipher work. */

#include <openssl/cipher.h>

#include <limits.h>

#include <openssl/obj.h>

#include "../../internal.h"
#include "internal.h"

void EVP_CIPHER_CTX_init(EVP_CIPHER_CTX *ctx) {
  OPENSSL_memset(ctx, 0, sizeof(EVP_CIPHER_CTX));
  ctx->poisoned = 1;
}

EVP_CIPHER_CTX *EVP_CIPHER_CTX_new(void) {
  EVP_CIPHER_CTX *ctx = OPENSSL_malloc(sizeof(EVP_CIPHER_CTX));
  if (ctx != NULL) {
    EVP_CIPHER_CTX_init(ctx);
  }
  return ctx;
}

/* Releases what the context holds and leaves it empty. */
static void cipher_ctx_release(EVP_CIPHER_CTX *ctx) {
  if (ctx->cipher != NULL && ctx->cipher->cleanup != NULL) {
    ctx->cipher->cleanup(ctx);
  }
  OPENSSL_free(ctx->cipher_state);
  OPENSSL_cleanse(ctx, sizeof(EVP_CIPHER_CTX));
  ctx->poisoned = 1;
}

int EVP_CIPHER_CTX_cleanup(EVP_CIPHER_CTX *ctx) {
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  cipher_ctx_release(ctx);
  return 1;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX *ctx) {
  if (ctx != NULL) {
    cipher_ctx_release(ctx);
    OPENSSL_free(ctx);
  }
}

int EVP_CIPHER_CTX_reset(EVP_CIPHER_CTX *ctx) {
  if (!EVP_CIPHER_CTX_cleanup(ctx)) {
    return 0;
  }
  EVP_CIPHER_CTX_init(ctx);
  return 1;
}

int EVP_CIPHER_CTX_copy(EVP_CIPHER_CTX *out, const EVP_CIPHER_CTX *in) {
  if (in == NULL || in->cipher == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  if (in->poisoned) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (out == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  cipher_ctx_release(out);
  OPENSSL_memcpy(out, in, sizeof(EVP_CIPHER_CTX));
  if (in->cipher_state != NULL && in->cipher->state_size > 0) {
    out->cipher_state = OPENSSL_memdup(in->cipher_state, in->cipher->state_size);
    if (out->cipher_state == NULL) {
      out->cipher = NULL;
      return 0;
    }
  }
  if (in->cipher->flags & EVP_CIPHER_FLAG_COPY_CTRL) {
    if (!in->cipher->ctrl((EVP_CIPHER_CTX *)in, EVP_CIPHER_CTRL_COPY, 0, out)) {
      OPENSSL_free(out->cipher_state);
      out->cipher_state = NULL;
      out->cipher = NULL;
      return 0;
    }
  }
  return 1;
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *engine,
                      const uint8_t *key, const uint8_t *iv, int enc) {
  (void)engine;
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* A new IV alone for a cipher that takes it itself, as every XTS data unit starts: the same
   * as the general path below, without its tests, which on short units cost a noticeable part
   * of the unit. */
  const uint32_t own_iv = EVP_CIPHER_FLAG_OWN_IV | EVP_CIPHER_FLAG_INIT_WITHOUT_KEY;
  if (cipher == NULL && key == NULL && enc == -1 && ctx->cipher != NULL &&
      (ctx->cipher->flags & own_iv) == own_iv) {
    if (!ctx->cipher->init(ctx, NULL, iv, ctx->encrypting)) {
      return 0;
    }
    ctx->partial_length = 0;
    ctx->final_held = 0;
    ctx->poisoned = 0;
    return 1;
  }
  if (enc != -1) {
    ctx->encrypting = enc ? 1 : 0;
  }
  if (cipher != NULL) {
    if (ctx->cipher != NULL) {
      /* A new cipher: drop everything the old one left, keeping the direction. */
      const int encrypting = ctx->encrypting;
      cipher_ctx_release(ctx);
      ctx->encrypting = encrypting;
    }
    ctx->cipher = cipher;
    if (cipher->state_size > 0) {
      ctx->cipher_state = OPENSSL_malloc(cipher->state_size);
      if (ctx->cipher_state == NULL) {
        ctx->cipher = NULL;
        return 0;
      }
    } else {
      ctx->cipher_state = NULL;
    }
    ctx->key_length = cipher->key_length;
    ctx->flags = 0;
    if (cipher->flags & EVP_CIPHER_FLAG_INIT_CTRL) {
      if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CIPHER_CTRL_INIT, 0, NULL) != 1) {
        OPENSSL_free(ctx->cipher_state);
        ctx->cipher_state = NULL;
        ctx->cipher = NULL;
        OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INITIALIZATION_ERROR);
        return 0;
      }
    }
  } else if (ctx->cipher == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_NO_CIPHER_SET);
    return 0;
  }

  if (!(EVP_CIPHER_CTX_flags(ctx) & EVP_CIPHER_FLAG_OWN_IV)) {
    switch (EVP_CIPHER_CTX_mode(ctx)) {
      case EVP_CIPHER_MODE_STREAM:
      case EVP_CIPHER_MODE_ECB:
        break;
      case EVP_CIPHER_MODE_CFB:
        ctx->stream_position = 0;
        /* fall through */
      case EVP_CIPHER_MODE_CBC:
        if (iv != NULL) {
          OPENSSL_memcpy(ctx->initial_iv, iv, EVP_CIPHER_CTX_iv_length(ctx));
        }
        OPENSSL_memcpy(ctx->iv, ctx->initial_iv, EVP_CIPHER_CTX_iv_length(ctx));
        break;
      case EVP_CIPHER_MODE_CTR:
      case EVP_CIPHER_MODE_OFB:
        ctx->stream_position = 0;
        if (iv != NULL) {
          OPENSSL_memcpy(ctx->iv, iv, EVP_CIPHER_CTX_iv_length(ctx));
        }
        break;
      default:
        return 0;
    }
  }

  if (key != NULL || (ctx->cipher->flags & EVP_CIPHER_FLAG_INIT_WITHOUT_KEY)) {
    if (!ctx->cipher->init(ctx, key, iv, ctx->encrypting)) {
      return 0;
    }
  }
  ctx->partial_length = 0;
  ctx->final_held = 0;
  ctx->poisoned = 0;
  return 1;
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl,
                       const uint8_t *key, const uint8_t *iv) {
  return EVP_CipherInit_ex(ctx, cipher, impl, key, iv, 1);
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, ENGINE *impl,
                       const uint8_t *key, const uint8_t *iv) {
  return EVP_CipherInit_ex(ctx, cipher, impl, key, iv, 0);
}

int EVP_CipherInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const uint8_t *key,
                   const uint8_t *iv, int enc) {
  if (cipher != NULL && ctx != NULL) {
    EVP_CIPHER_CTX_init(ctx);
  }
  return EVP_CipherInit_ex(ctx, cipher, NULL, key, iv, enc);
}

int EVP_EncryptInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const uint8_t *key,
                    const uint8_t *iv) {
  return EVP_CipherInit(ctx, cipher, key, iv, 1);
}

int EVP_DecryptInit(EVP_CIPHER_CTX *ctx, const EVP_CIPHER *cipher, const uint8_t *key,
                    const uint8_t *iv) {
  return EVP_CipherInit(ctx, cipher, key, iv, 0);
}

/* Checks shared by the update and final calls. */
static int check_ctx(EVP_CIPHER_CTX *ctx) {
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ctx->poisoned) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (ctx->cipher == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return 1;
}

/* 1 when the update may proceed, 0 to fail with |*out_len| as set, -1 when it is already
 * complete (a zero-length update). */
static int check_update_length(EVP_CIPHER_CTX *ctx, int *out_len, int in_len) {
  const int b = (int)ctx->cipher->block_size;
  if (b > 1 && in_len > INT_MAX - b) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_OVERFLOW);
    return 0;
  }
  if (in_len < 0) {
    *out_len = 0;
    return 0;
  }
  if (in_len == 0 && EVP_CIPHER_CTX_mode(ctx) != EVP_CIPHER_MODE_CCM) {
    *out_len = 0;
    return -1;
  }
  return 1;
}

/* An update in place (|out| == |in|) with a partial block pending, whose bytes the partial
 * block already holds together with the first bl − partial_length bytes of |buf|. Its output
 * runs partial_length bytes ahead of its input, so written straight it would overwrite input
 * not yet read: the first block goes to a local block, the whole blocks after it are
 * processed where they lie and then moved forward, the new partial block saved before the
 * move reaches it. Out of line, off the path of other updates. */
static __attribute__((noinline)) int update_in_place_after_partial(EVP_CIPHER_CTX *ctx,
                                                                   uint8_t *buf, int *out_len,
                                                                   int in_len) {
  const int bl = (int)ctx->cipher->block_size;
  const int j = bl - ctx->partial_length;
  uint8_t first[EVP_MAX_BLOCK_LENGTH];
  if (!ctx->cipher->do_cipher(ctx, first, ctx->partial_block, (size_t)bl)) {
    OPENSSL_cleanse(first, sizeof(first));
    return 0;
  }
  const int rest = in_len - j;
  const int whole = rest - (rest & (bl - 1));
  if (whole > 0 && !ctx->cipher->do_cipher(ctx, buf + j, buf + j, (size_t)whole)) {
    OPENSSL_cleanse(first, sizeof(first));
    return 0;
  }
  ctx->partial_length = rest - whole;
  OPENSSL_memcpy(ctx->partial_block, buf + j + whole, (size_t)(rest - whole));
  OPENSSL_memmove(buf + bl, buf + j, (size_t)whole);
  OPENSSL_memcpy(buf, first, (size_t)bl);
  OPENSSL_cleanse(first, sizeof(first));
  *out_len = bl + whole;
  return 1;
}

static int encrypt_update_unchecked(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len,
                                    const uint8_t *in, int in_len) {
  const int ok = check_update_length(ctx, out_len, in_len);
  if (ok <= 0) {
    return ok < 0;
  }
  if (ctx->cipher->flags & EVP_CIPHER_FLAG_OWN_BUFFERING) {
    const int r = ctx->cipher->do_cipher(ctx, out, in, (size_t)in_len);
    if (r < 0) {
      return 0;
    }
    *out_len = r;
    return 1;
  }
  const int bl = (int)ctx->cipher->block_size;
  if (ctx->partial_length == 0 && (in_len & (bl - 1)) == 0) {
    if (ctx->cipher->do_cipher(ctx, out, in, (size_t)in_len)) {
      *out_len = in_len;
      return 1;
    }
    *out_len = 0;
    return 0;
  }

  int i = ctx->partial_length;
  if (i != 0) {
    if (bl - i > in_len) {
      OPENSSL_memcpy(&ctx->partial_block[i], in, (size_t)in_len);
      ctx->partial_length += in_len;
      *out_len = 0;
      return 1;
    }
    const int j = bl - i;
    OPENSSL_memcpy(&ctx->partial_block[i], in, (size_t)j);
    if (out == in) {
      return update_in_place_after_partial(ctx, out, out_len, in_len);
    }
    if (!ctx->cipher->do_cipher(ctx, out, ctx->partial_block, (size_t)bl)) {
      return 0;
    }
    in_len -= j;
    in += j;
    out += bl;
    *out_len = bl;
  } else {
    *out_len = 0;
  }

  i = in_len & (bl - 1);
  in_len -= i;
  if (in_len > 0) {
    if (!ctx->cipher->do_cipher(ctx, out, in, (size_t)in_len)) {
      return 0;
    }
    *out_len += in_len;
  }
  if (i != 0) {
    OPENSSL_memcpy(ctx->partial_block, &in[in_len], (size_t)i);
  }
  ctx->partial_length = i;
  return 1;
}

/* Runs an encrypt update with the poisoning rule: a failure leaves the context refusing
 * further updates until it is initialised again. */
static int encrypt_update(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len, const uint8_t *in,
                          int in_len) {
  ctx->poisoned = 1;
  const int ret = encrypt_update_unchecked(ctx, out, out_len, in, in_len);
  if (ret) {
    ctx->poisoned = 0;
  }
  return ret;
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len, const uint8_t *in,
                      int in_len) {
  if (!check_ctx(ctx)) {
    return 0;
  }
  return encrypt_update(ctx, out, out_len, in, in_len);
}

/* The final call of a cipher that buffers for itself: a null input. */
static int own_buffering_final(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len) {
  const int r = ctx->cipher->do_cipher(ctx, out, NULL, 0);
  if (r < 0) {
    return 0;
  }
  *out_len = r;
  return 1;
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len) {
  if (!check_ctx(ctx)) {
    return 0;
  }
  if (ctx->cipher->flags & EVP_CIPHER_FLAG_OWN_BUFFERING) {
    return own_buffering_final(ctx, out, out_len);
  }
  const unsigned b = ctx->cipher->block_size;
  if (b == 1) {
    *out_len = 0;
    return 1;
  }
  const unsigned bl = (unsigned)ctx->partial_length;
  if (ctx->flags & EVP_CIPHER_CTX_FLAG_NO_PADDING) {
    if (bl) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
      return 0;
    }
    *out_len = 0;
    return 1;
  }
  const unsigned n = b - bl;
  for (unsigned i = bl; i < b; i++) {
    ctx->partial_block[i] = (uint8_t)n;
  }
  if (!ctx->cipher->do_cipher(ctx, out, ctx->partial_block, b)) {
    return 0;
  }
  *out_len = (int)b;
  return 1;
}

/* Decrypts |in_len| bytes of whole blocks: all but the last block into |out|, the last into
 * the held block, where the final call checks its padding. Nothing is written to |out|
 * past the bytes reported. AES-CBC on AES-NI does that in one kernel call. Elsewhere the
 * tail goes through a scratch buffer in the same cipher call as the rest when it is short; a
 * longer update splits off only that scratch-sized tail, so both calls keep the cipher's
 * many-blocks-at-once paths and no block is decrypted alone. */
static int decrypt_aligned_holding_last(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in,
                                        int in_len) {
  const size_t b = ctx->cipher->block_size;
  const size_t len = (size_t)in_len;
  ctx->poisoned = 1;
  /* AES-CBC on AES-NI writes the last block straight to the held block, in the same pass as
   * the rest. */
  if (ctx->cipher->do_cipher == aes_cbc_cipher &&
      aes_cbc_decrypt_holding_last(ctx, out, ctx->final_block, in, len) > 0) {
    ctx->final_held = 1;
    ctx->poisoned = 0;
    return 1;
  }
  uint8_t scratch[256];
  const size_t tail = len <= sizeof(scratch) ? len : sizeof(scratch) - sizeof(scratch) % b;
  const size_t head = len - tail;
  if (head > 0 && !ctx->cipher->do_cipher(ctx, out, in, head)) {
    return 0;
  }
  if (!ctx->cipher->do_cipher(ctx, scratch, in + head, tail)) {
    OPENSSL_cleanse(scratch, tail);
    return 0;
  }
  OPENSSL_memcpy(out + head, scratch, tail - b);
  OPENSSL_memcpy(ctx->final_block, scratch + tail - b, b);
  /* Only the bytes the cipher wrote hold plaintext. */
  OPENSSL_cleanse(scratch, tail);
  ctx->final_held = 1;
  ctx->poisoned = 0;
  return 1;
}

/* A padded decryption update in place (|out| == |in|) after an update that held a block back.
 * That block goes in front of this update's output, which so runs a block ahead of its input:
 * the update is decrypted where it lies first, then moved forward behind the held block. Out
 * of line, off the path of every other update. */
static __attribute__((noinline)) int decrypt_update_in_place_released(EVP_CIPHER_CTX *ctx,
                                                                      uint8_t *buf, int *out_len,
                                                                      int in_len) {
  const unsigned b = ctx->cipher->block_size;
  uint8_t released[EVP_MAX_BLOCK_LENGTH];
  OPENSSL_memcpy(released, ctx->final_block, b);
  ctx->final_held = 0;
  int written = 0;
  const int ok = EVP_DecryptUpdate(ctx, buf, &written, buf, in_len);
  if (ok) {
    OPENSSL_memmove(buf + b, buf, (size_t)written);
    OPENSSL_memcpy(buf, released, b);
    *out_len = written + (int)b;
  }
  OPENSSL_cleanse(released, sizeof(released));
  return ok;
}

/* One-byte blocks have no padding and never a block held back: decrypting, the update is the
 * same as on the encrypting side, without the holding logic in front of every small data
 * unit. */
static int decrypts_as_encrypting(const EVP_CIPHER *cipher) {
  return cipher->block_size == 1 && !(cipher->flags & EVP_CIPHER_FLAG_OWN_BUFFERING);
}

/* EVP_DecryptUpdate for the other ciphers. Out of line, so that its frame and saved registers
 * stay off the path of those, where on a small data unit they cost as much as a sixth of the
 * whole update. */
static __attribute__((noinline)) int decrypt_update_holding(EVP_CIPHER_CTX *ctx, uint8_t *out,
                                                             int *out_len, const uint8_t *in,
                                                             int in_len) {
  const int ok = check_update_length(ctx, out_len, in_len);
  if (ok <= 0) {
    return ok < 0;
  }
  if (ctx->cipher->flags & EVP_CIPHER_FLAG_OWN_BUFFERING) {
    const int r = ctx->cipher->do_cipher(ctx, out, in, (size_t)in_len);
    *out_len = r > 0 ? r : 0;
    return r >= 0;
  }
  if (ctx->flags & EVP_CIPHER_CTX_FLAG_NO_PADDING) {
    return encrypt_update(ctx, out, out_len, in, in_len);
  }

  const unsigned b = ctx->cipher->block_size;
  const int released = ctx->final_held;
  if (released) {
    if (out == in) {
      return decrypt_update_in_place_released(ctx, out, out_len, in_len);
    }
    /* AES's block size written out, so that the copy is two instructions, not a call. */
    if (b == 16) {
      OPENSSL_memcpy(out, ctx->final_block, 16);
    } else {
      OPENSSL_memcpy(out, ctx->final_block, b);
    }
    out += b;
  }
  /* Whenever the data seen so far ends on a block boundary, its last block is held back
   * until the padding can be checked. */
  int hold = 0;
  if (b > 1 && ((unsigned)ctx->partial_length + (unsigned)in_len) % b == 0) {
    hold = in_len < (int)b ? in_len : (int)b;
  }
  if (hold > 0 && ctx->partial_length == 0) {
    /* Whole blocks only (the length is a multiple of the block size here): the last block
     * goes to the held block without a second pass through the cipher for it alone. */
    if (!decrypt_aligned_holding_last(ctx, out, in, in_len)) {
      return 0;
    }
    *out_len = in_len - (int)b + (released ? (int)b : 0);
    return 1;
  }
  /* In place after a partial block the output runs ahead of the input and reaches the last
   * |hold| bytes before they are read: they are taken first. */
  uint8_t last[EVP_MAX_BLOCK_LENGTH];
  const uint8_t *last_in = in + in_len - hold;
  if (hold > 0 && out == in) {
    OPENSSL_memcpy(last, last_in, (size_t)hold);
    last_in = last;
  }
  int written = 0;
  int done = encrypt_update(ctx, out, &written, in, in_len - hold);
  if (done) {
    ctx->final_held = 0;
  }
  if (done && hold > 0) {
    int held_len = 0;
    done = encrypt_update(ctx, ctx->final_block, &held_len, last_in, hold);
    if (done && (held_len != (int)b || ctx->partial_length != 0)) {
      OPENSSL_PUT_ERROR(CIPHER, ERR_R_INTERNAL_ERROR);
      ctx->poisoned = 1;
      done = 0;
    }
    ctx->final_held = done;
  }
  if (last_in == last) {
    OPENSSL_cleanse(last, sizeof(last));
  }
  if (done) {
    *out_len = written + (released ? (int)b : 0);
  }
  return done;
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len, const uint8_t *in,
                      int in_len) {
  if (!check_ctx(ctx)) {
    return 0;
  }
  if (decrypts_as_encrypting(ctx->cipher)) {
    return EVP_EncryptUpdate(ctx, out, out_len, in, in_len);
  }
  return decrypt_update_holding(ctx, out, out_len, in, in_len);
}

/* All-ones when |a| < |b|, else zero; no branch on the values. */
static inline unsigned ct_lt_mask(unsigned a, unsigned b) {
  return 0u - ((a ^ ((a ^ b) | ((a - b) ^ a))) >> (sizeof(unsigned) * 8 - 1));
}

static inline unsigned ct_eq_mask(unsigned a, unsigned b) {
  const unsigned x = a ^ b;
  return ((x | (0u - x)) >> (sizeof(unsigned) * 8 - 1)) - 1u;
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len) {
  if (out_len != NULL) {
    *out_len = 0;
  }
  if (!check_ctx(ctx)) {
    return 0;
  }
  if (ctx->cipher->flags & EVP_CIPHER_FLAG_OWN_BUFFERING) {
    return own_buffering_final(ctx, out, out_len);
  }
  const unsigned b = ctx->cipher->block_size;
  if (ctx->flags & EVP_CIPHER_CTX_FLAG_NO_PADDING) {
    if (ctx->partial_length) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
      return 0;
    }
    return 1;
  }
  if (b < 2) {
    return 1;
  }
  if (ctx->partial_length || !ctx->final_held) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_WRONG_FINAL_BLOCK_LENGTH);
    return 0;
  }
  /* The padding check runs in constant time: every byte of the block is examined whatever
   * the padding value, so its timing says nothing about the plaintext. */
  const unsigned n = ctx->final_block[b - 1];
  unsigned good = ~ct_eq_mask(n, 0) & ~ct_lt_mask(b, n);
  for (unsigned i = 0; i < b; i++) {
    /* Bytes in the last n positions must equal n. */
    const unsigned in_padding = ct_lt_mask(b - 1 - i, n);
    good &= ~(in_padding & ~ct_eq_mask(ctx->final_block[i], n));
  }
  if (!(good & 1)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  const unsigned plain = b - n;
  OPENSSL_memcpy(out, ctx->final_block, plain);
  *out_len = (int)plain;
  return 1;
}

int EVP_EncryptFinal(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len) {
  return EVP_EncryptFinal_ex(ctx, out, out_len);
}

int EVP_DecryptFinal(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len) {
  return EVP_DecryptFinal_ex(ctx, out, out_len);
}

int EVP_CipherUpdate(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len, const uint8_t *in,
                     int in_len) {
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Straight to the encrypting update where decrypting is the same: one call fewer in front
   * of a small data unit. */
  if (ctx->encrypting || (ctx->cipher != NULL && decrypts_as_encrypting(ctx->cipher))) {
    return EVP_EncryptUpdate(ctx, out, out_len, in, in_len);
  }
  return EVP_DecryptUpdate(ctx, out, out_len, in, in_len);
}

int EVP_CipherFinal_ex(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len) {
  if (ctx == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return ctx->encrypting ? EVP_EncryptFinal_ex(ctx, out, out_len)
                         : EVP_DecryptFinal_ex(ctx, out, out_len);
}

int EVP_CipherFinal(EVP_CIPHER_CTX *ctx, uint8_t *out, int *out_len) {
  return EVP_CipherFinal_ex(ctx, out, out_len);
}

int EVP_Cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t in_len) {
  if (ctx == NULL || ctx->cipher == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return ctx->cipher->do_cipher(ctx, out, in, in_len);
}

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX *ctx, int command, int arg, void *ptr) {
  if (ctx == NULL || ctx->cipher == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_NO_CIPHER_SET);
    return 0;
  }
  if (ctx->cipher->ctrl == NULL) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_NOT_IMPLEMENTED);
    return 0;
  }
  const int ret = ctx->cipher->ctrl(ctx, command, arg, ptr);
  if (ret == -1) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_OPERATION_NOT_IMPLEMENTED);
    return 0;
  }
  return ret;
}

int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX *ctx, int pad) {
  if (pad) {
    ctx->flags &= ~EVP_CIPHER_CTX_FLAG_NO_PADDING;
  } else {
    ctx->flags |= EVP_CIPHER_CTX_FLAG_NO_PADDING;
  }
  return 1;
}

int EVP_CIPHER_CTX_set_key_length(EVP_CIPHER_CTX *ctx, unsigned key_len) {
  if (ctx->key_length == key_len) {
    return 1;
  }
  if (key_len == 0 || !(ctx->cipher->flags & EVP_CIPHER_FLAG_VARIABLE_KEY_LENGTH)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_KEY_LENGTH);
    return 0;
  }
  ctx->key_length = key_len;
  return 1;
}

void EVP_CIPHER_CTX_set_flags(const EVP_CIPHER_CTX *ctx, uint32_t flags) {
  (void)ctx;
  (void)flags;
}

int EVP_add_cipher_alias(const char *a, const char *b) {
  (void)a;
  (void)b;
  return 1;
}

const EVP_CIPHER *EVP_CIPHER_CTX_cipher(const EVP_CIPHER_CTX *ctx) { return ctx->cipher; }
int EVP_CIPHER_CTX_nid(const EVP_CIPHER_CTX *ctx) { return ctx->cipher->nid; }
int EVP_CIPHER_CTX_encrypting(const EVP_CIPHER_CTX *ctx) { return ctx->encrypting; }
unsigned EVP_CIPHER_CTX_block_size(const EVP_CIPHER_CTX *ctx) { return ctx->cipher->block_size; }
unsigned EVP_CIPHER_CTX_key_length(const EVP_CIPHER_CTX *ctx) { return ctx->key_length; }
void *EVP_CIPHER_CTX_get_app_data(const EVP_CIPHER_CTX *ctx) { return ctx->app_data; }
void EVP_CIPHER_CTX_set_app_data(EVP_CIPHER_CTX *ctx, void *data) { ctx->app_data = data; }
uint32_t EVP_CIPHER_CTX_flags(const EVP_CIPHER_CTX *ctx) {
  return ctx->cipher->flags & ~EVP_CIPHER_MODE_MASK;
}
uint32_t EVP_CIPHER_CTX_mode(const EVP_CIPHER_CTX *ctx) {
  return ctx->cipher->flags & EVP_CIPHER_MODE_MASK;
}

unsigned EVP_CIPHER_CTX_iv_length(const EVP_CIPHER_CTX *ctx) {
  const uint32_t mode = EVP_CIPHER_CTX_mode(ctx);
  if (mode == EVP_CIPHER_MODE_GCM || mode == EVP_CIPHER_MODE_CCM) {
    int length = 0;
    /* Asked through the cipher, since these modes take other IV lengths. */
    const int ret = EVP_CIPHER_CTX_ctrl((EVP_CIPHER_CTX *)ctx, EVP_CIPHER_CTRL_GET_IV_LENGTH,
                                        0, &length);
    if (ret == 1) {
      return (unsigned)length;
    }
  }
  return ctx->cipher->iv_length;
}

int EVP_CIPHER_nid(const EVP_CIPHER *cipher) { return cipher != NULL ? cipher->nid : 0; }
unsigned EVP_CIPHER_block_size(const EVP_CIPHER *cipher) {
  return cipher != NULL ? cipher->block_size : 0;
}
unsigned EVP_CIPHER_key_length(const EVP_CIPHER *cipher) {
  return cipher != NULL ? cipher->key_length : 0;
}
unsigned EVP_CIPHER_iv_length(const EVP_CIPHER *cipher) {
  return cipher != NULL ? cipher->iv_length : 0;
}
uint32_t EVP_CIPHER_flags(const EVP_CIPHER *cipher) {
  return cipher->flags & ~EVP_CIPHER_MODE_MASK;
}
uint32_t EVP_CIPHER_mode(const EVP_CIPHER *cipher) {
  return cipher->flags & EVP_CIPHER_MODE_MASK;
}
const char *EVP_CIPHER_name(const EVP_CIPHER *cipher) {
  return cipher != NULL ? OBJ_nid2sn(cipher->nid) : NULL;
}
