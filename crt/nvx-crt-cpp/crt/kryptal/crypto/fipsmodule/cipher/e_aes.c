/* The AES cipher descriptors (ECB, CBC, CTR, OFB, GCM and AES-256 key wrap), the AES-GCM
 * AEADs, and the AES key set-up shared by every AES-GCM user. */

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/nid.h>
#include <openssl/bytestring.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <limits.h>
#include <openssl/mem.h>

#include "../../internal.h"
#include "../aes/internal.h"
#include "../modes/internal.h"
#include "../modes/xts.h"
#include "../rand/internal.h"
#include "internal.h"

/* Puts AES behind two interfaces: cipher descriptors, which the streaming context drives through
   init, do_cipher, ctrl and cleanup, and AEAD tables, whose seal and open handle one whole message
   per call. Key set-up picks the hardware, vector-permutation or bitsliced kernels and stores
   function pointers next to the schedule they belong to, so the two must stay paired. GCM and XTS
   also track in their state whether a key and a usable IV are present, and refuse data until both
   are. The TLS AEADs keep a nonce counter that sealing advances and that must not go back. */
typedef void (*aes_cbc_fn)(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key,
                           uint8_t *ivec, int enc);

/* State of the ECB, CBC, CTR and OFB descriptors. The function pointers must come from the same
   implementation as key_schedule, since each one lays out its schedule in its own way;
   aes_init_key sets them together. The state has no pointer into itself, so the plain byte copy
   made by EVP_CIPHER_CTX_copy is enough. */
typedef struct {
  AES_KEY key_schedule;
  block128_fn block;
  /* CBC uses one member and CTR the other, never both for one descriptor. A null pointer here
     means that the mode has no bulk kernel and works through the single-block function, as ECB and
     OFB do. */
  union {
    aes_cbc_fn cbc;
    ctr32_blocks_fn ctr;
  } stream;
} aes_cipher_state;

/* State of the AES-GCM descriptors, reached through aes_gcm_from_cipher_state because its place in
   the state block depends on the address of the block. The tag is not kept here: it lies in the
   context's partial_block, which is free because these descriptors buffer for themselves. */
typedef struct {
  GCM128_CONTEXT gcm;
  AES_KEY key_schedule;
  int key_set;
  /* Nonzero while an IV is ready for a message. A successful final call clears it, so the next
     message needs a new IV before data is accepted again. */
  int iv_set;
  uint8_t *iv_buffer; /* the context's |iv| field, or an owned block for a longer IV */
  int iv_length;
  int tag_length; /* -1 while no tag is known */
  /* Set while the tag is the one this context computed encrypting: never an expected tag. */
  int tag_computed;
  /* Nonzero once a fixed IV field has been set by control call. Taking the next IV and setting an
     invocation field are refused while it is 0, and setting a plain IV without a key puts it back
     to 0. */
  int iv_generation;
  ctr32_blocks_fn ctr;
} aes_gcm_cipher_state;

/* State of the key wrap descriptor. iv_set tells whether the context's iv field holds the caller's
   check value; while it is 0 the default one of eight 0xa6 bytes applies. */
typedef struct {
  AES_KEY key_schedule;
  int iv_set;
} aes_wrap_cipher_state;

/* The GCM record must start on a 16-byte boundary; the context's blocks are 8-byte aligned,
 * so the state carries 8 spare bytes and the record starts at the first boundary. */
#define AES_GCM_STATE_SIZE (sizeof(aes_gcm_cipher_state) + 8)

/* Finds the record inside the state block. Each access must go through here, because the offset is
   0 or 8 depending on where the allocator placed the block. */
static aes_gcm_cipher_state *aes_gcm_from_cipher_state(void *cipher_state) {
  uintptr_t p = (uintptr_t)cipher_state;
  /* Rounds up to the next multiple of 16: an address ending in 0x08 gives 0x17, masked to 0x10, so
     8 bytes are skipped; one ending in 0x10 gives 0x1f, masked back to 0x10, so none are. */
  p = (p + 15) & ~(uintptr_t)15;
  return (aes_gcm_cipher_state *)p;
}

/* Both are required, since AES-GCM needs fast block encryption as well as a fast carry-less
   multiplication for its hash. */
int EVP_has_aes_hardware(void) {
  return hwaes_capable() && crypto_gcm_clmul_enabled();
}

/* Key set-up for the modes that use aes_cipher_state. The IV is ignored because EVP_CipherInit_ex
   has already copied it into the context for these descriptors, which lack the own-IV flag; for
   the same reason a key is present whenever this runs. */
static int aes_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv, int enc) {
  (void)iv;
  aes_cipher_state *dat = (aes_cipher_state *)ctx->cipher_state;
  const uint32_t mode = EVP_CIPHER_CTX_mode(ctx);
  const unsigned bits = ctx->key_length * 8;
  /* ECB and CBC alone run the inverse cipher when decrypting. CTR and OFB XOR the data with a
     keystream made by the forward cipher, so they need the encryption schedule in both directions. */
  const int decrypt_schedule =
      !enc && (mode == EVP_CIPHER_MODE_ECB || mode == EVP_CIPHER_MODE_CBC);
  int ret;
  /* The state block comes uninitialised from the allocator. Without this, ECB and OFB would keep a
     garbage pointer here, as no branch below sets one for them. */
  dat->stream.cbc = NULL;
  /* AES-NI, else the vector-permutation kernels, else the bitsliced code, which decrypts
   * with the encryption schedule. */
  if (hwaes_capable()) {
    if (decrypt_schedule) {
      ret = aes_hw_set_decrypt_key(key, (int)bits, &dat->key_schedule);
      dat->block = aes_hw_decrypt_wrapper;
    } else {
      ret = aes_hw_set_encrypt_key(key, (int)bits, &dat->key_schedule);
      dat->block = aes_hw_encrypt_wrapper;
    }
    /* The CBC kernel serves both directions and is told which at call time; the schedule chosen
       above must therefore match the context's encrypting field. */
    if (mode == EVP_CIPHER_MODE_CBC) {
      dat->stream.cbc = aes_hw_cbc_encrypt;
    } else if (mode == EVP_CIPHER_MODE_CTR) {
      dat->stream.ctr = aes_hw_ctr32_encrypt_blocks_wrapper;
    }
  } else if (vpaes_capable()) {
    if (decrypt_schedule) {
      ret = vpaes_set_decrypt_key(key, bits, &dat->key_schedule);
      dat->block = vpaes_decrypt_wrapper;
    } else {
      ret = vpaes_set_encrypt_key(key, bits, &dat->key_schedule);
      dat->block = vpaes_encrypt_wrapper;
    }
    if (mode == EVP_CIPHER_MODE_CBC) {
      dat->stream.cbc = vpaes_cbc_encrypt;
    } else if (mode == EVP_CIPHER_MODE_CTR) {
      dat->stream.ctr = vpaes_ctr32_encrypt_blocks_wrapper;
    }
  } else {
    ret = aes_nohw_set_encrypt_key(key, bits, &dat->key_schedule);
    /* Key sizes are fixed by the descriptors; the portable set-up cannot refuse them. */
    ret = ret != 0 ? -1 : 0;
    /* The direction is expressed by the block function alone here, with the same schedule behind
       both choices. */
    dat->block = decrypt_schedule ? aes_nohw_decrypt_wrapper : aes_nohw_encrypt_wrapper;
    if (mode == EVP_CIPHER_MODE_CBC) {
      dat->stream.cbc = aes_nohw_cbc_encrypt;
    } else if (mode == EVP_CIPHER_MODE_CTR) {
      /* The eight-block kernel: the single-block function would rebuild the bitsliced
       * schedule for every block. */
      dat->stream.ctr = aes_nohw_ctr32_encrypt_blocks_wrapper;
    }
  }
  /* Reporting failure here makes EVP_CipherInit_ex return before it clears the poisoned mark, so a
     freshly initialised context stays unusable. */
  if (ret < 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_AES_KEY_SETUP_FAILED);
    return 0;
  }
  return 1;
}

/* Processes whole blocks; cutting the input to a multiple of 16 is the job of the buffering in the
   update calls. The kernels get the context's iv as a writable chaining value, which is what joins
   successive updates into one chain. The address of this function also serves the decrypting
   update as the test for AES-CBC, so another CBC function would not get the one-pass path. */
int aes_cbc_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  aes_cipher_state *dat = (aes_cipher_state *)ctx->cipher_state;
  if (dat->stream.cbc != NULL) {
    dat->stream.cbc(in, out, len, &dat->key_schedule, ctx->iv, ctx->encrypting);
  } else if (ctx->encrypting) {
    CRYPTO_cbc128_encrypt(in, out, len, &dat->key_schedule, ctx->iv, dat->block);
  } else {
    CRYPTO_cbc128_decrypt(in, out, len, &dat->key_schedule, ctx->iv, dat->block);
  }
  return 1;
}

int aes_cbc_decrypt_holding_last(EVP_CIPHER_CTX *ctx, uint8_t *out, uint8_t *held,
                                 const uint8_t *in, size_t len) {
  aes_cipher_state *dat = (aes_cipher_state *)ctx->cipher_state;
  /* A result of -1 means nothing was touched, and the caller falls back to decrypting the tail
     through its scratch buffer. The held-block kernel expects the AES-NI decryption schedule, so
     both the stored kernel and the direction are checked. */
  if (dat->stream.cbc != aes_hw_cbc_encrypt || ctx->encrypting) {
    return -1;
  }
  /* The kernel takes a count of blocks: a length of 64 gives 4, of which three are written to out
     and the last one to held. */
  aes_hw_cbc_decrypt_held(in, out, held, len / 16, &dat->key_schedule, ctx->iv);
  return 1;
}

static int aes_ecb_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  aes_cipher_state *dat = (aes_cipher_state *)ctx->cipher_state;
  const size_t bl = ctx->cipher->block_size;
  /* Must come before the subtraction below, which is unsigned and would wrap to a huge bound for
     input shorter than a block. */
  if (len < bl) {
    return 1;
  }
  /* Turns the length into the offset of the last possible block start. For 48 bytes the bound is
     32 and the loop runs at 0, 16 and 32; for 40 bytes it is 24, the loop runs at 0 and 16, and
     the last 8 bytes are left alone. */
  len -= bl;
  for (size_t i = 0; i <= len; i += bl) {
    (*dat->block)(in + i, out + i, &dat->key_schedule);
  }
  return 1;
}

static int aes_hw_ecb_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  aes_cipher_state *dat = (aes_cipher_state *)ctx->cipher_state;
  /* Less than one block is accepted and does nothing, the same result as in aes_ecb_cipher. */
  if (len >= ctx->cipher->block_size) {
    aes_hw_ecb_encrypt(in, out, len, &dat->key_schedule, ctx->encrypting);
  }
  return 1;
}

/* Encrypts and decrypts alike. partial_block holds the keystream of the current block and
   stream_position how many of its bytes are used, so an update may stop in mid-block and the next
   one goes on from there. The update calls do not store data in partial_block for this mode,
   because its block size is 1. */
static int aes_ctr_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  aes_cipher_state *dat = (aes_cipher_state *)ctx->cipher_state;
  if (dat->stream.ctr != NULL) {
    CRYPTO_ctr128_encrypt_ctr32(in, out, len, &dat->key_schedule, ctx->iv, ctx->partial_block,
                                &ctx->stream_position, dat->stream.ctr);
  } else {
    CRYPTO_ctr128_encrypt(in, out, len, &dat->key_schedule, ctx->iv, ctx->partial_block,
                          &ctx->stream_position, dat->block);
  }
  return 1;
}

/* The context's iv is the feedback register and doubles as the current keystream block, with
   stream_position as the offset into it. Both must survive between updates, or the keystream would
   lose its place. */
static int aes_ofb_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  aes_cipher_state *dat = (aes_cipher_state *)ctx->cipher_state;
  CRYPTO_ofb128_encrypt(in, out, len, &dat->key_schedule, ctx->iv, &ctx->stream_position,
                        dat->block);
  return 1;
}

/* Sets an encryption schedule, since GCM and CTR use the forward cipher even to decrypt, and
   returns the counter kernel that goes with it. gcm_key and out_block are optional outputs. The
   results of the schedule set-up are not passed on, so key_bytes must already be 16, 24 or 32; the
   AEAD set-up checks this and the descriptors fix it. */
ctr32_blocks_fn aes_ctr_set_key(AES_KEY *aes_key, GCM128_KEY *gcm_key,
                                block128_fn *out_block, const uint8_t *key, size_t key_bytes) {
  block128_fn block;
  ctr32_blocks_fn ctr;
  const int hw = hwaes_capable();
  if (hw) {
    aes_hw_set_encrypt_key(key, (int)key_bytes * 8, aes_key);
    block = aes_hw_encrypt_wrapper;
    ctr = aes_hw_ctr32_encrypt_blocks_wrapper;
  } else if (vpaes_capable()) {
    vpaes_set_encrypt_key(key, (unsigned)key_bytes * 8, aes_key);
    block = vpaes_encrypt_wrapper;
    ctr = vpaes_ctr32_encrypt_blocks_wrapper;
  } else {
    aes_nohw_set_encrypt_key(key, (unsigned)key_bytes * 8, aes_key);
    block = aes_nohw_encrypt_wrapper;
    ctr = aes_nohw_ctr32_encrypt_blocks_wrapper;
  }
  if (gcm_key != NULL) {
    /* Derives the hash key by means of the block function just chosen, so the schedule must be
       complete first. The last argument tells whether that function is the AES-NI one. */
    CRYPTO_gcm128_init_key(gcm_key, aes_key, block, hw);
  }
  if (out_block != NULL) {
    *out_block = block;
  }
  return ctr;
}

/* Takes the key and the IV together or in separate calls, in either order. Whichever comes first
   is stored, and the call that completes the pair starts the message with CRYPTO_gcm128_setiv. */
static int aes_gcm_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv,
                            int enc) {
  aes_gcm_cipher_state *gctx = aes_gcm_from_cipher_state(ctx->cipher_state);
  if (!enc && gctx->tag_computed) {
    /* Decrypting, the tag of the last encryption is no tag to check against; one set for
     * decryption stays. */
    gctx->tag_length = -1;
    gctx->tag_computed = 0;
  }
  /* Initialising with a cipher alone, to set the IV length before the key for instance, arrives
     here with neither and must succeed. */
  if (key == NULL && iv == NULL) {
    return 1;
  }
  if (key != NULL) {
    /* Drops the running hash and lengths of an earlier message along with the old hash key. The IV
       bookkeeping lies outside this record and survives, which is what makes reuse of a stored IV
       possible. */
    OPENSSL_memset(&gctx->gcm, 0, sizeof(gctx->gcm));
    gctx->ctr = aes_ctr_set_key(&gctx->key_schedule, &gctx->gcm.key, NULL, key, ctx->key_length);
    /* A new key reuses the IV last set, when there was one. */
    if (iv == NULL && gctx->iv_set) {
      iv = gctx->iv_buffer;
    }
    if (iv != NULL) {
      /* Kept, so that a later key without an IV really reuses this IV. */
      if (iv != gctx->iv_buffer) {
        OPENSSL_memcpy(gctx->iv_buffer, iv, (size_t)gctx->iv_length);
      }
      CRYPTO_gcm128_setiv(&gctx->gcm, &gctx->key_schedule, iv, (size_t)gctx->iv_length);
      gctx->iv_set = 1;
    }
    gctx->key_set = 1;
  } else {
    /* A move rather than a copy, because the caller may pass a pointer into this very buffer. */
    OPENSSL_memmove(gctx->iv_buffer, iv, (size_t)gctx->iv_length);
    /* Without a key there is nothing to start the message with yet. The IV waits in the buffer,
       and iv_set makes the later key call pick it up. */
    if (gctx->key_set) {
      CRYPTO_gcm128_setiv(&gctx->gcm, &gctx->key_schedule, iv, (size_t)gctx->iv_length);
    }
    gctx->iv_set = 1;
    /* A plain IV ends the scheme of fixed field and counter: taking the next IV fails until a
       fixed field is set again. */
    gctx->iv_generation = 0;
  }
  return 1;
}

/* Runs before the context frees cipher_state, which it must, since the pointer to an owned IV
   buffer is stored inside that block. */
static void aes_gcm_cleanup(EVP_CIPHER_CTX *ctx) {
  aes_gcm_cipher_state *gctx = aes_gcm_from_cipher_state(ctx->cipher_state);
  OPENSSL_cleanse(&gctx->gcm, sizeof(gctx->gcm));
  /* The buffer belongs to the heap only for long IVs. Otherwise it is a field of the context
     itself, and freeing that would corrupt the heap. */
  if (gctx->iv_buffer != ctx->iv) {
    OPENSSL_free(gctx->iv_buffer);
  }
}

/* Increases the big-endian number in |counter|[0..len) by one, wrapping. */
static void ctr64_inc(uint8_t *counter) {
  int n = 8;
  do {
    --n;
    uint8_t c = counter[n];
    ++c;
    counter[n] = c;
    /* A byte that is still nonzero after the increment produced no carry, so the higher bytes
       stay. For example 01 ff becomes 02 00, while eight ff bytes become eight zeros. */
    if (c) {
      return;
    }
  } while (n);
}

/* Returns 1 when done, 0 when the request is refused and -1 for an unknown command, which
   EVP_CIPHER_CTX_ctrl turns into an error and 0. */
static int aes_gcm_ctrl(EVP_CIPHER_CTX *c, int type, int arg, void *ptr) {
  aes_gcm_cipher_state *gctx = aes_gcm_from_cipher_state(c->cipher_state);
  switch (type) {
    /* The first call on a new state block, whose contents are undefined until now. The flags must
       be set before the init function reads them; the GCM record and the schedule stay undefined
       until a key arrives, which key_set guards. */
    case EVP_CIPHER_CTRL_INIT:
      gctx->key_set = 0;
      gctx->iv_set = 0;
      gctx->iv_length = (int)c->cipher->iv_length;
      gctx->iv_buffer = c->iv;
      gctx->tag_length = -1;
      gctx->tag_computed = 0;
      gctx->iv_generation = 0;
      return 1;

    case EVP_CIPHER_CTRL_GET_IV_LENGTH:
      *(int *)ptr = gctx->iv_length;
      return 1;

    case EVP_CIPHER_CTRL_SET_IV_LENGTH:
      if (arg <= 0) {
        return 0;
      }
      /* IVs that fit the context's own field use it, and a heap buffer left from a longer length
         is released. The bytes of an earlier IV are not carried over between buffers, so the
         length has to be set before the IV. */
      if (arg <= EVP_MAX_IV_LENGTH) {
        if (gctx->iv_buffer != c->iv) {
          OPENSSL_free(gctx->iv_buffer);
        }
        gctx->iv_buffer = c->iv;
      } else if (arg > gctx->iv_length || gctx->iv_buffer == c->iv) {
        /* A longer IV gets a block of its own. (An IV that shrinks but stays above 16 bytes
         * keeps its block; one that grows back from the context's field needs a new one.) */
        uint8_t *buf = OPENSSL_malloc((size_t)arg);
        /* The new block is obtained before the old one is freed, so a failed allocation leaves the
           previous buffer and length valid. */
        if (buf == NULL) {
          return 0;
        }
        if (gctx->iv_buffer != c->iv) {
          OPENSSL_free(gctx->iv_buffer);
        }
        gctx->iv_buffer = buf;
      }
      gctx->iv_length = arg;
      return 1;

    case EVP_CIPHER_CTRL_SET_TAG:
      /* The expected tag makes sense for decryption alone and must fit the 16 bytes of a GCM tag.
         It may be set before or after the data, but has to be there before the final call. */
      if (arg <= 0 || arg > 16 || c->encrypting) {
        return 0;
      }
      OPENSSL_memcpy(c->partial_block, ptr, (size_t)arg);
      gctx->tag_length = arg;
      gctx->tag_computed = 0;
      return 1;

    case EVP_CIPHER_CTRL_GET_TAG:
      /* Available after the final call of an encryption, when tag_length has become 16. A smaller
         arg yields the leading bytes, so 12 gives the first 12 bytes of the tag. */
      if (arg <= 0 || arg > 16 || !c->encrypting || gctx->tag_length < 0) {
        return 0;
      }
      OPENSSL_memcpy(ptr, c->partial_block, (size_t)arg);
      return 1;

    case EVP_CIPHER_CTRL_SET_FIXED_IV:
      /* An arg of -1 supplies the complete IV, iv_length bytes of it, for example to resume a
         sequence. Other values give just the length of the leading fixed field. */
      if (arg == -1) {
        OPENSSL_memcpy(gctx->iv_buffer, ptr, (size_t)gctx->iv_length);
        gctx->iv_generation = 1;
        return 1;
      }
      /* At least 4 fixed bytes, and at least 8 left for the invocation field. */
      if (arg < 4 || gctx->iv_length - arg < 8) {
        return 0;
      }
      OPENSSL_memcpy(gctx->iv_buffer, ptr, (size_t)arg);
      /* When encrypting, the invocation field starts at a random value and counts up from there.
         When decrypting it is left alone, since the sender's value arrives with each message. */
      if (c->encrypting) {
        static const uint8_t kZeroAdditional[RAND_PRED_RESISTANCE_LEN] = {0};
        rand_bytes_impl(RAND_PRIVATE_SLOT, gctx->iv_buffer + arg,
                        (size_t)(gctx->iv_length - arg), kZeroAdditional, 0);
      }
      gctx->iv_generation = 1;
      return 1;

    case EVP_CIPHER_CTRL_NEXT_IV: {
      if (gctx->iv_generation == 0 || gctx->key_set == 0 || gctx->iv_length < 8) {
        return 0;
      }
      /* The order matters: the IV is put to use and its tail handed to the caller before the
         counter moves on, so the caller sends exactly the value this message is encrypted under. */
      CRYPTO_gcm128_setiv(&gctx->gcm, &gctx->key_schedule, gctx->iv_buffer,
                          (size_t)gctx->iv_length);
      /* A length outside the range means the whole IV. With a 12-byte IV, an arg of 8 returns
         bytes 4 to 11, the invocation field without the fixed part. */
      if (arg <= 0 || arg > gctx->iv_length) {
        arg = gctx->iv_length;
      }
      OPENSSL_memcpy(ptr, gctx->iv_buffer + gctx->iv_length - arg, (size_t)arg);
      /* The invocation field is the last 8 bytes; it wraps without touching the fixed
       * field. */
      ctr64_inc(gctx->iv_buffer + gctx->iv_length - 8);
      gctx->iv_set = 1;
      return 1;
    }

    case EVP_CIPHER_CTRL_SET_INVOCATION_IV:
      /* The decrypting counterpart of taking the next IV. It needs a fixed field and a key first,
         and is refused when encrypting, where the counter decides the invocation field. */
      if (gctx->iv_generation == 0 || gctx->key_set == 0 || arg <= 0 || c->encrypting ||
          gctx->iv_length < arg) {
        return 0;
      }
      /* Overwrites just the tail: with a 12-byte IV and an arg of 8, the first 4 bytes keep the
         fixed field. */
      OPENSSL_memcpy(gctx->iv_buffer + gctx->iv_length - arg, ptr, (size_t)arg);
      CRYPTO_gcm128_setiv(&gctx->gcm, &gctx->key_schedule, gctx->iv_buffer,
                          (size_t)gctx->iv_length);
      gctx->iv_set = 1;
      return 1;

    case EVP_CIPHER_CTRL_COPY: {
      EVP_CIPHER_CTX *out = ptr;
      aes_gcm_cipher_state *gctx_out = aes_gcm_from_cipher_state(out->cipher_state);
      /* The raw copy of the state block may put the record 8 bytes off its boundary in the
       * copy: move it to where the copy's boundary is. */
      OPENSSL_memmove(gctx_out, (uint8_t *)out->cipher_state +
                                    ((uint8_t *)gctx - (uint8_t *)c->cipher_state),
                      sizeof(aes_gcm_cipher_state));
      /* After the raw copy the pointer still refers to the source. It is aimed at the copy's own
         field or given its own duplicate; otherwise a new IV in one context would change the
         other, or a heap buffer would be freed twice. */
      if (gctx->iv_buffer == c->iv) {
        gctx_out->iv_buffer = out->iv;
      } else {
        gctx_out->iv_buffer = OPENSSL_memdup(gctx->iv_buffer, (size_t)gctx->iv_length);
        if (gctx_out->iv_buffer == NULL) {
          /* The copy must not free the source's buffer when it is released. */
          gctx_out->iv_buffer = out->iv;
          return 0;
        }
      }
      return 1;
    }

    default:
      return -1;
  }
}

/* Follows the convention of ciphers that buffer for themselves: the result is a byte count, or -1
   on failure. Input without output is additional data, input with output is message data, and null
   input ends the message. Additional data has to come before message data. */
static int aes_gcm_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  aes_gcm_cipher_state *gctx = aes_gcm_from_cipher_state(ctx->cipher_state);
  /* The length limit is there because the count is returned as an int. */
  if (!gctx->key_set || !gctx->iv_set || len > INT_MAX) {
    return -1;
  }
  if (in != NULL) {
    if (out == NULL) {
      if (!CRYPTO_gcm128_aad(&gctx->gcm, in, len)) {
        return -1;
      }
    } else if (ctx->encrypting) {
      if (!CRYPTO_gcm128_encrypt_ctr32(&gctx->gcm, &gctx->key_schedule, in, out, len,
                                       gctx->ctr)) {
        return -1;
      }
    } else {
      if (!CRYPTO_gcm128_decrypt_ctr32(&gctx->gcm, &gctx->key_schedule, in, out, len,
                                       gctx->ctr)) {
        return -1;
      }
    }
    return (int)len;
  }
  /* The final call of a decryption checks the expected tag. The updates have handed out plaintext
     before this point, so the caller must not act on it until this succeeds. A missing tag, or one
     left by an encryption, counts as a failure. */
  if (!ctx->encrypting) {
    if (gctx->tag_length < 0 || gctx->tag_length > 16 || gctx->tag_computed ||
        !CRYPTO_gcm128_finish(&gctx->gcm, ctx->partial_block, (size_t)gctx->tag_length)) {
      return -1;
    }
    gctx->iv_set = 0;
    return 0;
  }
  /* The tag goes where the get-tag command reads it. The full 16 bytes are produced; truncation is
     left to the reader. */
  CRYPTO_gcm128_tag(&gctx->gcm, ctx->partial_block, 16);
  gctx->tag_length = 16;
  gctx->tag_computed = 1;
  /* An IV serves exactly one message. */
  gctx->iv_set = 0;
  return 0;
}

/* A key without an IV goes back to the default check value, and an IV without a key keeps the
   present schedule. The direction picks the schedule when the key is set, so wrapping and
   unwrapping each need the key set for that direction. */
static int aes_wrap_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv,
                             int enc) {
  aes_wrap_cipher_state *wctx = (aes_wrap_cipher_state *)ctx->cipher_state;
  if (key == NULL && iv == NULL) {
    return 1;
  }
  if (key != NULL) {
    const unsigned bits = ctx->key_length * 8;
    if (bits != 128 && bits != 192 && bits != 256) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_KEY_LENGTH);
      return 0;
    }
    int ret = enc ? AES_set_encrypt_key(key, bits, &wctx->key_schedule)
                  : AES_set_decrypt_key(key, bits, &wctx->key_schedule);
    if (ret < 0) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_AES_KEY_SETUP_FAILED);
      return 0;
    }
    if (iv == NULL) {
      wctx->iv_set = 0;
    }
  }
  if (iv != NULL) {
    OPENSSL_memcpy(ctx->iv, iv, ctx->cipher->iv_length);
    wctx->iv_set = 1;
  }
  return 1;
}

/* Handles a complete wrapped key per call, with nothing carried over to a next one. Wrapping adds
   8 bytes and unwrapping removes them: 32 bytes become 40, and 40 become 32 again. */
static int aes_wrap_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  static const uint8_t kDefaultIV[8] = {0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6};
  aes_wrap_cipher_state *wctx = (aes_wrap_cipher_state *)ctx->cipher_state;
  /* The final call has nothing left to write, as each update was complete in itself. */
  if (in == NULL) {
    return 0;
  }
  const uint8_t *iv = wctx->iv_set ? ctx->iv : NULL;
  if (ctx->encrypting) {
    return AES_wrap_key(&wctx->key_schedule, iv, out, in, len);
  }
  uint8_t calculated_iv[8];
  /* Unwrapping yields the check value it recovered rather than judging it, so that the comparison
     below can use either the caller's IV or the default. */
  if (!aes_unwrap_key_inner(&wctx->key_schedule, out, calculated_iv, in, len)) {
    return -1;
  }
  /* Compares in constant time, so the timing does not show how many leading bytes of the check
     value match. */
  if (CRYPTO_memcmp(calculated_iv, iv != NULL ? iv : kDefaultIV, 8) != 0) {
    /* A failed integrity check must not leave the unwrapped key behind. */
    OPENSSL_cleanse(out, len - 8);
    return -1;
  }
  return (int)len - 8;
}

/* Descriptors, each built once. */
#define DEFINE_DESCRIPTOR(name, body)                      \
  static EVP_CIPHER name##_storage;                         \
  static CRYPTO_once_t name##_once = CRYPTO_ONCE_INIT;      \
  static void name##_init(void) {                           \
    EVP_CIPHER *out = &name##_storage;                      \
    OPENSSL_memset(out, 0, sizeof(EVP_CIPHER));             \
    body                                                    \
  }                                                         \
  static const EVP_CIPHER *name##_get(void) {               \
    CRYPTO_once(&name##_once, name##_init);                 \
    return &name##_storage;                                 \
  }

/* Fills a descriptor on aes_cipher_state. cleanup and ctrl stay null from the memset: the state
   owns nothing that needs releasing, and control calls on these ciphers end in the not-implemented
   error. */
#define AES_MODE_DESCRIPTOR(name, nid_v, block_v, keylen, ivlen, mode, cipher_fn) \
  DEFINE_DESCRIPTOR(name, {                                                       \
    out->nid = nid_v;                                                             \
    out->block_size = block_v;                                                    \
    out->key_length = keylen;                                                     \
    out->iv_length = ivlen;                                                       \
    out->state_size = sizeof(aes_cipher_state);                                   \
    out->flags = mode;                                                            \
    out->init = aes_init_key;                                                     \
    out->do_cipher = cipher_fn;                                                   \
  })

/* The numbers are block, key and IV size in bytes. CTR and OFB state a block size of 1, which
   switches off partial-block buffering and padding in the update and final calls; CBC and ECB
   state 16 and get both. */
AES_MODE_DESCRIPTOR(aes_128_cbc, NID_aes_128_cbc, 16, 16, 16, EVP_CIPHER_MODE_CBC, aes_cbc_cipher)
AES_MODE_DESCRIPTOR(aes_192_cbc, NID_aes_192_cbc, 16, 24, 16, EVP_CIPHER_MODE_CBC, aes_cbc_cipher)
AES_MODE_DESCRIPTOR(aes_256_cbc, NID_aes_256_cbc, 16, 32, 16, EVP_CIPHER_MODE_CBC, aes_cbc_cipher)
AES_MODE_DESCRIPTOR(aes_128_ctr, NID_aes_128_ctr, 1, 16, 16, EVP_CIPHER_MODE_CTR, aes_ctr_cipher)
AES_MODE_DESCRIPTOR(aes_192_ctr, NID_aes_192_ctr, 1, 24, 16, EVP_CIPHER_MODE_CTR, aes_ctr_cipher)
AES_MODE_DESCRIPTOR(aes_256_ctr, NID_aes_256_ctr, 1, 32, 16, EVP_CIPHER_MODE_CTR, aes_ctr_cipher)
AES_MODE_DESCRIPTOR(aes_128_ofb, NID_aes_128_ofb128, 1, 16, 16, EVP_CIPHER_MODE_OFB, aes_ofb_cipher)
AES_MODE_DESCRIPTOR(aes_192_ofb, NID_aes_192_ofb128, 1, 24, 16, EVP_CIPHER_MODE_OFB, aes_ofb_cipher)
AES_MODE_DESCRIPTOR(aes_256_ofb, NID_aes_256_ofb128, 1, 32, 16, EVP_CIPHER_MODE_OFB, aes_ofb_cipher)
AES_MODE_DESCRIPTOR(aes_128_ecb_generic, NID_aes_128_ecb, 16, 16, 0, EVP_CIPHER_MODE_ECB, aes_ecb_cipher)
AES_MODE_DESCRIPTOR(aes_192_ecb_generic, NID_aes_192_ecb, 16, 24, 0, EVP_CIPHER_MODE_ECB, aes_ecb_cipher)
AES_MODE_DESCRIPTOR(aes_256_ecb_generic, NID_aes_256_ecb, 16, 32, 0, EVP_CIPHER_MODE_ECB, aes_ecb_cipher)
AES_MODE_DESCRIPTOR(aes_hw_128_ecb, NID_aes_128_ecb, 16, 16, 0, EVP_CIPHER_MODE_ECB, aes_hw_ecb_cipher)
AES_MODE_DESCRIPTOR(aes_hw_192_ecb, NID_aes_192_ecb, 16, 24, 0, EVP_CIPHER_MODE_ECB, aes_hw_ecb_cipher)
AES_MODE_DESCRIPTOR(aes_hw_256_ecb, NID_aes_256_ecb, 16, 32, 0, EVP_CIPHER_MODE_ECB, aes_hw_ecb_cipher)

#define AES_GCM_FLAGS                                                                   \
  (EVP_CIPHER_MODE_GCM | EVP_CIPHER_FLAG_INIT_WITHOUT_KEY | EVP_CIPHER_FLAG_OWN_IV |    \
   EVP_CIPHER_FLAG_INIT_CTRL | EVP_CIPHER_FLAG_OWN_BUFFERING | EVP_CIPHER_FLAG_AEAD |   \
   EVP_CIPHER_FLAG_COPY_CTRL)

#define AES_GCM_DESCRIPTOR(name, nid_v, keylen) \
  DEFINE_DESCRIPTOR(name, {                     \
    out->nid = nid_v;                           \
    out->block_size = 1;                        \
    out->key_length = keylen;                   \
    out->iv_length = 12;                        \
    out->state_size = AES_GCM_STATE_SIZE;       \
    out->flags = AES_GCM_FLAGS;                 \
    out->init = aes_gcm_init_key;               \
    out->do_cipher = aes_gcm_cipher;            \
    out->cleanup = aes_gcm_cleanup;             \
    out->ctrl = aes_gcm_ctrl;                   \
  })

AES_GCM_DESCRIPTOR(aes_128_gcm, NID_aes_128_gcm, 16)
AES_GCM_DESCRIPTOR(aes_192_gcm, NID_aes_192_gcm, 24)
AES_GCM_DESCRIPTOR(aes_256_gcm, NID_aes_256_gcm, 32)

DEFINE_DESCRIPTOR(aes_256_wrap, {
  out->nid = NID_id_aes256_wrap;
  out->block_size = 8;
  out->key_length = 32;
  out->iv_length = 8;
  out->state_size = sizeof(aes_wrap_cipher_state);
  out->flags = EVP_CIPHER_MODE_WRAP | EVP_CIPHER_FLAG_INIT_WITHOUT_KEY | EVP_CIPHER_FLAG_OWN_IV |
               EVP_CIPHER_FLAG_OWN_BUFFERING;
  out->init = aes_wrap_init_key;
  out->do_cipher = aes_wrap_cipher;
})

const EVP_CIPHER *EVP_aes_128_cbc(void) { return aes_128_cbc_get(); }
const EVP_CIPHER *EVP_aes_192_cbc(void) { return aes_192_cbc_get(); }
const EVP_CIPHER *EVP_aes_256_cbc(void) { return aes_256_cbc_get(); }
const EVP_CIPHER *EVP_aes_128_ctr(void) { return aes_128_ctr_get(); }
const EVP_CIPHER *EVP_aes_192_ctr(void) { return aes_192_ctr_get(); }
const EVP_CIPHER *EVP_aes_256_ctr(void) { return aes_256_ctr_get(); }
const EVP_CIPHER *EVP_aes_128_ofb(void) { return aes_128_ofb_get(); }
const EVP_CIPHER *EVP_aes_192_ofb(void) { return aes_192_ofb_get(); }
const EVP_CIPHER *EVP_aes_256_ofb(void) { return aes_256_ofb_get(); }
const EVP_CIPHER *EVP_aes_128_gcm(void) { return aes_128_gcm_get(); }
const EVP_CIPHER *EVP_aes_192_gcm(void) { return aes_192_gcm_get(); }
const EVP_CIPHER *EVP_aes_256_gcm(void) { return aes_256_gcm_get(); }
const EVP_CIPHER *EVP_aes_256_wrap(void) { return aes_256_wrap_get(); }

/* ECB keeps a hardware descriptor beside the generic one and picks per call. */
const EVP_CIPHER *EVP_aes_128_ecb(void) {
  /* Both descriptors share aes_init_key, which makes the same hwaes_capable test. The AES-NI
     kernel therefore meets an AES-NI schedule, and the generic loop one of the other two kinds. */
  return hwaes_capable() ? aes_hw_128_ecb_get() : aes_128_ecb_generic_get();
}
const EVP_CIPHER *EVP_aes_192_ecb(void) {
  return hwaes_capable() ? aes_hw_192_ecb_get() : aes_192_ecb_generic_get();
}
const EVP_CIPHER *EVP_aes_256_ecb(void) {
  return hwaes_capable() ? aes_hw_256_ecb_get() : aes_256_ecb_generic_get();
}

/* AES-GCM AEADs. Each seal and open sets up a fresh GCM state on the stack from the stored
 * key, so a context holds only key material and, for the TLS forms, a nonce counter. */

#define AES_GCM_NONCE_LENGTH 12
#define AES_GCM_RANDNONCE_LENGTH 12

/* What an AEAD context keeps of its key. The hash key is derived once at initialisation and copied
   for each message, which saves deriving it again. There are no pointers into the state itself, so
   a plain byte copy makes a working second context. */
typedef struct {
  AES_KEY key_schedule;
  GCM128_KEY gcm_key;
  ctr32_blocks_fn ctr;
} aead_aes_gcm_state;

/* The TLS forms: the smallest nonce counter the next seal may use, and for TLS 1.3 the mask
 * that turns a nonce into its record sequence number, learnt from the first seal. */
typedef struct {
  /* Must stay the first member: the TLS forms open records with the ordinary open function, which
     reads the start of the context state as an aead_aes_gcm_state. */
  aead_aes_gcm_state gcm;
  /* A seal whose counter lies below this is refused. After counter 5 it is 6, so 5 cannot be used
     again while 9 is accepted. */
  uint64_t min_next_nonce;
  uint64_t mask;
  int first;
} aead_aes_gcm_tls_state;

/* The TLS state contains the plain one, so checking the larger of them covers both. */
_Static_assert(sizeof(aead_aes_gcm_tls_state) <= EVP_AEAD_CTX_STATE_SIZE,
               "the TLS 1.3 AES-GCM state does not fit the AEAD context");
_Static_assert(_Alignof(aead_aes_gcm_tls_state) <= _Alignof(EVP_AEAD_CTX_STATE),
               "the AES-GCM AEAD state needs more alignment than the context gives");

static aead_aes_gcm_state *gcm_state(const EVP_AEAD_CTX *ctx) {
  return (aead_aes_gcm_state *)(uintptr_t)&ctx->state;
}

static int aead_aes_gcm_init_impl(aead_aes_gcm_state *gcm, size_t *out_tag_len,
                                  const uint8_t *key, size_t key_len, size_t tag_len) {
  /* The key length is checked here because aes_ctr_set_key does not report a bad one. */
  if (key_len != 16 && key_len != 24 && key_len != 32) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_KEY_LENGTH);
    return 0;
  }
  /* The default stands for the full 16 bytes. A shorter request is kept and gives truncated tags,
     which opening then expects at exactly that length. */
  if (tag_len == EVP_AEAD_DEFAULT_TAG_LENGTH) {
    tag_len = 16;
  }
  if (tag_len > 16) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TAG_TOO_LARGE);
    return 0;
  }
  gcm->ctr = aes_ctr_set_key(&gcm->key_schedule, &gcm->gcm_key, NULL, key, key_len);
  *out_tag_len = tag_len;
  return 1;
}

static int aead_aes_gcm_init(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len,
                             size_t requested_tag_len) {
  size_t tag_len;
  if (!aead_aes_gcm_init_impl(gcm_state(ctx), &tag_len, key, key_len, requested_tag_len)) {
    return 0;
  }
  ctx->tag_len = (uint8_t)tag_len;
  return 1;
}

/* The state lives inside the context and owns no heap memory, so nothing has to be released. */
static void aead_aes_gcm_cleanup(EVP_AEAD_CTX *ctx) { (void)ctx; }

/* Starts one message on a stack GCM state from the stored key: IV, then AD. */
static int aead_aes_gcm_start(const aead_aes_gcm_state *gcm, GCM128_CONTEXT *gcm_ctx,
                              const uint8_t *nonce, size_t nonce_len, const uint8_t *ad,
                              size_t ad_len) {
  OPENSSL_memset(gcm_ctx, 0, sizeof(*gcm_ctx));
  /* Takes over the precomputed hash key. It must follow the memset, which would erase it, and
     precede setting the IV, which may need it to hash a nonce that is not 12 bytes long. */
  OPENSSL_memcpy(&gcm_ctx->key, &gcm->gcm_key, sizeof(gcm_ctx->key));
  CRYPTO_gcm128_setiv(gcm_ctx, &gcm->key_schedule, nonce, nonce_len);
  /* Empty additional data is skipped, so the caller may pass a null pointer with length 0. */
  return ad_len == 0 || CRYPTO_gcm128_aad(gcm_ctx, ad, ad_len);
}

/* Continues the message over the counter kernel when the key has one. */
static int aead_aes_gcm_crypt(const aead_aes_gcm_state *gcm, GCM128_CONTEXT *gcm_ctx,
                              const uint8_t *in, uint8_t *out, size_t len, int enc) {
  const AES_KEY *key = &gcm->key_schedule;
  if (gcm->ctr != NULL) {
    return enc ? CRYPTO_gcm128_encrypt_ctr32(gcm_ctx, key, in, out, len, gcm->ctr)
               : CRYPTO_gcm128_decrypt_ctr32(gcm_ctx, key, in, out, len, gcm->ctr);
  }
  return enc ? CRYPTO_gcm128_encrypt(gcm_ctx, key, in, out, len)
             : CRYPTO_gcm128_decrypt(gcm_ctx, key, in, out, len);
}

/* Encrypts in and then extra_in as one continuous message under a single tag. The ciphertext of
   extra_in goes to the front of the tag area: with one extra byte and a 16-byte tag, out_tag gets
   17 bytes, the encrypted byte first. */
static int aead_aes_gcm_seal_scatter_impl(const aead_aes_gcm_state *gcm, uint8_t *out,
                                          uint8_t *out_tag, size_t *out_tag_len,
                                          size_t max_out_tag_len, const uint8_t *nonce,
                                          size_t nonce_len, const uint8_t *in, size_t in_len,
                                          const uint8_t *extra_in, size_t extra_in_len,
                                          const uint8_t *ad, size_t ad_len, size_t tag_len) {
  /* Catches wrap-around of the unsigned sum, which would otherwise slip past the buffer check
     below: SIZE_MAX plus 16 comes to 15, less than 16. */
  if (extra_in_len + tag_len < tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < extra_in_len + tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len == 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }

  GCM128_CONTEXT gcm_ctx;
  int ok = 0;
  if (!aead_aes_gcm_start(gcm, &gcm_ctx, nonce, nonce_len, ad, ad_len) ||
      !aead_aes_gcm_crypt(gcm, &gcm_ctx, in, out, in_len, 1) ||
      (extra_in_len != 0 &&
       !aead_aes_gcm_crypt(gcm, &gcm_ctx, extra_in, out_tag, extra_in_len, 1))) {
    goto out;
  }
  /* Written last, because the tag covers the extra ciphertext placed in front of it. */
  CRYPTO_gcm128_tag(&gcm_ctx, out_tag + extra_in_len, tag_len);
  *out_tag_len = extra_in_len + tag_len;
  ok = 1;

out:
  /* The stack state holds the hash key and keystream, so it is wiped on success and failure alike. */
  OPENSSL_cleanse(&gcm_ctx, sizeof(gcm_ctx));
  return ok;
}

static int aead_aes_gcm_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag,
                                     size_t *out_tag_len, size_t max_out_tag_len,
                                     const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
                                     size_t in_len, const uint8_t *extra_in,
                                     size_t extra_in_len, const uint8_t *ad, size_t ad_len) {
  return aead_aes_gcm_seal_scatter_impl(gcm_state(ctx), out, out_tag, out_tag_len,
                                        max_out_tag_len, nonce, nonce_len, in, in_len, extra_in,
                                        extra_in_len, ad, ad_len, ctx->tag_len);
}

/* Decrypts first and compares the tag afterwards, so out already holds plaintext when a mismatch
   is found. A result of 0 means that those bytes must not be used. */
static int aead_aes_gcm_open_gather_impl(const aead_aes_gcm_state *gcm, uint8_t *out,
                                         const uint8_t *nonce, size_t nonce_len,
                                         const uint8_t *in, size_t in_len,
                                         const uint8_t *in_tag, size_t in_tag_len,
                                         const uint8_t *ad, size_t ad_len, size_t tag_len) {
  if (nonce_len == 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  /* The length has to match exactly; otherwise a sender could get by with a shorter tag that is
     easier to guess. It also ensures that the comparison below reads no further than in_tag
     reaches. */
  if (in_tag_len != tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }

  GCM128_CONTEXT gcm_ctx;
  int ok = 0;
  uint8_t tag[16];
  if (!aead_aes_gcm_start(gcm, &gcm_ctx, nonce, nonce_len, ad, ad_len) ||
      !aead_aes_gcm_crypt(gcm, &gcm_ctx, in, out, in_len, 0)) {
    goto out;
  }
  CRYPTO_gcm128_tag(&gcm_ctx, tag, tag_len);
  if (CRYPTO_memcmp(tag, in_tag, tag_len) != 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    goto out;
  }
  ok = 1;

out:
  OPENSSL_cleanse(&gcm_ctx, sizeof(gcm_ctx));
  return ok;
}

static int aead_aes_gcm_open_gather(const EVP_AEAD_CTX *ctx, uint8_t *out, const uint8_t *nonce,
                                    size_t nonce_len, const uint8_t *in, size_t in_len,
                                    const uint8_t *in_tag, size_t in_tag_len,
                                    const uint8_t *ad, size_t ad_len) {
  return aead_aes_gcm_open_gather_impl(gcm_state(ctx), out, nonce, nonce_len, in, in_len,
                                       in_tag, in_tag_len, ad, ad_len, ctx->tag_len);
}

/* Random-nonce form: the 12 nonce bytes travel after the tag and count in |tag_len|. */
static int aead_aes_gcm_init_randnonce(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len,
                                       size_t requested_tag_len) {
  if (requested_tag_len != EVP_AEAD_DEFAULT_TAG_LENGTH) {
    if (requested_tag_len < AES_GCM_RANDNONCE_LENGTH) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
      return 0;
    }
    /* The caller's length covers tag and nonce together: a request of 28 leaves a tag of 16, and
       one of 20 a tag of 8. */
    requested_tag_len -= AES_GCM_RANDNONCE_LENGTH;
  }
  size_t tag_len;
  if (!aead_aes_gcm_init_impl(gcm_state(ctx), &tag_len, key, key_len, requested_tag_len)) {
    return 0;
  }
  /* Stored with the nonce included, as this is what a message grows by. Seal and open subtract the
     12 again to get the real tag length. */
  ctx->tag_len = (uint8_t)(tag_len + AES_GCM_RANDNONCE_LENGTH);
  return 1;
}

/* The random-nonce form takes no nonce from the caller, and its tag area carries the 12
 * nonce bytes. */
static int randnonce_check(size_t external_nonce_len, size_t tag_area_len, int short_reason) {
  if (external_nonce_len != 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  /* The same shortage is reported differently by direction: sealing lacks room in its buffer,
     while opening has received a message that cannot be valid. The test also keeps the callers'
     subtraction of 12 from wrapping. */
  if (tag_area_len < AES_GCM_RANDNONCE_LENGTH) {
    OPENSSL_PUT_ERROR(CIPHER, short_reason);
    return 0;
  }
  return 1;
}

static int aead_aes_gcm_seal_scatter_randnonce(
    const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
    size_t max_out_tag_len, const uint8_t *external_nonce, size_t external_nonce_len,
    const uint8_t *in, size_t in_len, const uint8_t *extra_in, size_t extra_in_len,
    const uint8_t *ad, size_t ad_len) {
  (void)external_nonce;
  if (!randnonce_check(external_nonce_len, max_out_tag_len, CIPHER_R_BUFFER_TOO_SMALL)) {
    return 0;
  }
  uint8_t nonce[AES_GCM_RANDNONCE_LENGTH];
  static const uint8_t kZeroPredictionInput[RAND_PRED_RESISTANCE_LEN] = {0};
  rand_bytes_impl(RAND_PRIVATE_SLOT, nonce, sizeof(nonce), kZeroPredictionInput, 0);
  /* 12 bytes are held back from the space offered, so that the nonce still fits behind the tag.
     With room for 28, the shared code sees 16. */
  if (!aead_aes_gcm_seal_scatter_impl(gcm_state(ctx), out, out_tag, out_tag_len,
                                      max_out_tag_len - AES_GCM_RANDNONCE_LENGTH, nonce,
                                      sizeof(nonce), in, in_len, extra_in, extra_in_len, ad,
                                      ad_len, ctx->tag_len - AES_GCM_RANDNONCE_LENGTH)) {
    return 0;
  }
  /* The tag area ends up as extra ciphertext, tag, nonce. The offset is the length just reported
     by the shared code, so this has to run before the length is increased. */
  OPENSSL_memcpy(out_tag + *out_tag_len, nonce, sizeof(nonce));
  *out_tag_len += sizeof(nonce);
  return 1;
}

static int aead_aes_gcm_open_gather_randnonce(const EVP_AEAD_CTX *ctx, uint8_t *out,
                                              const uint8_t *external_nonce,
                                              size_t external_nonce_len, const uint8_t *in,
                                              size_t in_len, const uint8_t *in_tag,
                                              size_t in_tag_len, const uint8_t *ad,
                                              size_t ad_len) {
  (void)external_nonce;
  if (!randnonce_check(external_nonce_len, in_tag_len, CIPHER_R_BAD_DECRYPT)) {
    return 0;
  }
  /* The nonce is the last 12 bytes of the tag area: with 28 bytes it starts at offset 16, directly
     behind the tag. */
  const uint8_t *nonce = in_tag + in_tag_len - AES_GCM_RANDNONCE_LENGTH;
  return aead_aes_gcm_open_gather_impl(gcm_state(ctx), out, nonce, AES_GCM_RANDNONCE_LENGTH,
                                       in, in_len, in_tag,
                                       in_tag_len - AES_GCM_RANDNONCE_LENGTH, ad, ad_len,
                                       ctx->tag_len - AES_GCM_RANDNONCE_LENGTH);
}

/* The cast drops const on purpose of use: sealing advances the counter through a const context.
   Two seals on the same TLS context must therefore not run at the same time. */
static aead_aes_gcm_tls_state *tls_state(const EVP_AEAD_CTX *ctx) {
  return (aead_aes_gcm_tls_state *)(uintptr_t)&ctx->state;
}

static int aead_aes_gcm_tls_init(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len,
                                 size_t requested_tag_len) {
  aead_aes_gcm_tls_state *st = tls_state(ctx);
  st->min_next_nonce = 0;
  st->mask = 0;
  st->first = 1;
  size_t tag_len;
  if (!aead_aes_gcm_init_impl(&st->gcm, &tag_len, key, key_len, requested_tag_len)) {
    return 0;
  }
  ctx->tag_len = (uint8_t)tag_len;
  return 1;
}

/* Both forms start out alike; the two names exist so that AEAD_AES_GCM_TLS can build the function
   name from its form argument. */
#define aead_aes_gcm_tls12_init aead_aes_gcm_tls_init
#define aead_aes_gcm_tls13_init aead_aes_gcm_tls_init

/* Sealing under the TLS nonce rules. TLS 1.2: the explicit nonce (the last eight bytes) is
 * the counter. TLS 1.3: the nonce is the static IV XOR the record sequence number; the
 * first record's sequence number is 0, so its last eight bytes are the mask. Either way
 * the counter must increase (gaps allowed), and it is used up before sealing: a seal that
 * fails later never lets the nonce come back. */
static int aead_aes_gcm_tls_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out,
                                         uint8_t *out_tag, size_t *out_tag_len,
                                         size_t max_out_tag_len, const uint8_t *nonce,
                                         size_t nonce_len, const uint8_t *in, size_t in_len,
                                         const uint8_t *extra_in, size_t extra_in_len,
                                         const uint8_t *ad, size_t ad_len, int tls13) {
  aead_aes_gcm_tls_state *st = tls_state(ctx);
  if (nonce_len != AES_GCM_NONCE_LENGTH) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  /* The last 8 of the 12 nonce bytes, read as a big-endian number; the first 4 take no part in the
     counter. */
  const uint64_t given = CRYPTO_load_u64_be(nonce + nonce_len - sizeof(uint64_t));
  uint64_t counter = given;
  /* If the first nonce ends in 0x50, the mask becomes 0x50 and the counter 0. A second nonce
     ending in 0x51 then gives 0x51 XOR 0x50, which is 1. */
  if (tls13 && st->first) {
    st->mask = given;
    st->first = 0;
    counter = 0;
  } else {
    if (tls13) {
      counter = given ^ st->mask;
    }
    /* The largest value is refused because adding one to it would wrap the minimum to 0 and allow
       old nonces again. */
    if (counter == UINT64_MAX) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
      return 0;
    }
  }
  if (counter < st->min_next_nonce) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE);
    return 0;
  }
  st->min_next_nonce = counter + 1;
  return aead_aes_gcm_seal_scatter_impl(&st->gcm, out, out_tag, out_tag_len, max_out_tag_len,
                                        nonce, nonce_len, in, in_len, extra_in, extra_in_len,
                                        ad, ad_len, ctx->tag_len);
}

/* The seal_scatter entry has no parameter for the protocol version, so each form gets a function
   of its own that fixes it. */
#define TLS_SEAL_WRAPPER(form, tls13)                                                        \
  static int aead_aes_gcm_##form##_seal_scatter(                                             \
      const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,          \
      size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,     \
      size_t in_len, const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,        \
      size_t ad_len) {                                                                       \
    return aead_aes_gcm_tls_seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len,   \
                                         nonce, nonce_len, in, in_len, extra_in,             \
                                         extra_in_len, ad, ad_len, tls13);                   \
  }

TLS_SEAL_WRAPPER(tls12, 0)
TLS_SEAL_WRAPPER(tls13, 1)

#define AEAD_AES_GCM_TLS13_STATE_VERSION 1

static int aead_aes_gcm_tls13_serialize_state(const EVP_AEAD_CTX *ctx, CBB *cbb) {
  /* Writes a version, the counter, the mask and the first-seal flag, in the order the reader
     expects. The key is not included: a context must be initialised with the same key before this
     state is read back into it. */
  const aead_aes_gcm_tls_state *st = tls_state(ctx);
  CBB seq;
  if (!CBB_add_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&seq, AEAD_AES_GCM_TLS13_STATE_VERSION) ||
      !CBB_add_asn1_uint64(&seq, st->min_next_nonce) || !CBB_add_asn1_uint64(&seq, st->mask) ||
      !CBB_add_asn1_bool(&seq, st->first ? 1 : 0) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  return 1;
}

/* All four elements are read before any is stored: a cut or malformed state must not lower
 * the counter, which would let a nonce be used twice. */
static int aead_aes_gcm_tls13_deserialize_state(EVP_AEAD_CTX *ctx, CBS *cbs) {
  aead_aes_gcm_tls_state *st = tls_state(ctx);
  CBS seq;
  uint64_t version, min_next_nonce, mask;
  int first;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&seq, &version) ||
      version != AEAD_AES_GCM_TLS13_STATE_VERSION ||
      !CBS_get_asn1_uint64(&seq, &min_next_nonce) || !CBS_get_asn1_uint64(&seq, &mask) ||
      !CBS_get_asn1_bool(&seq, &first)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  st->min_next_nonce = min_next_nonce;
  st->mask = mask;
  st->first = first;
  return 1;
}

/* Defines an AEAD that is built on first use, plus its public getter. The aead_ prefix keeps the
   static names apart from those DEFINE_DESCRIPTOR makes for the cipher of the same name, such as
   aes_128_gcm. */
#define DEFINE_AEAD(name, body)                           \
  static EVP_AEAD aead_##name##_storage;                         \
  static CRYPTO_once_t aead_##name##_once = CRYPTO_ONCE_INIT;    \
  static void aead_##name##_init(void) {                         \
    EVP_AEAD *out = &aead_##name##_storage;                      \
    OPENSSL_memset(out, 0, sizeof(EVP_AEAD));             \
    out->seal_scatter_supports_extra_in = 1;              \
    out->cleanup = aead_aes_gcm_cleanup;                  \
    body                                                  \
  }                                                       \
  const EVP_AEAD *EVP_aead_##name(void) {                 \
    CRYPTO_once(&aead_##name##_once, aead_##name##_init);               \
    return &aead_##name##_storage;                               \
  }

#define AEAD_AES_GCM(name, keylen, id)                    \
  DEFINE_AEAD(name, {                                     \
    out->key_len = keylen;                                \
    out->nonce_len = AES_GCM_NONCE_LENGTH;                \
    out->overhead = 16;                                   \
    out->max_tag_len = 16;                                \
    out->aead_id = id;                                    \
    out->init = aead_aes_gcm_init;                        \
    out->seal_scatter = aead_aes_gcm_seal_scatter;        \
    out->open_gather = aead_aes_gcm_open_gather;          \
    out->copy_state = aead_ctx_copy_state_trivial;        \
  })

/* Callers supply no nonce, so its length is 0, while the overhead of 28 bytes counts the 16-byte
   tag and the 12 nonce bytes sent along. */
#define AEAD_AES_GCM_RANDNONCE(name, keylen, id)                  \
  DEFINE_AEAD(name, {                                             \
    out->key_len = keylen;                                        \
    out->nonce_len = 0;                                           \
    out->overhead = 16 + AES_GCM_RANDNONCE_LENGTH;                \
    out->max_tag_len = 16 + AES_GCM_RANDNONCE_LENGTH;             \
    out->aead_id = id;                                            \
    out->init = aead_aes_gcm_init_randnonce;                      \
    out->seal_scatter = aead_aes_gcm_seal_scatter_randnonce;      \
    out->open_gather = aead_aes_gcm_open_gather_randnonce;        \
    out->copy_state = aead_ctx_copy_state_trivial;                \
  })

/* copy_state is left null, unlike in the other two forms: a byte copy would duplicate the nonce
   counter, and the two contexts could then seal different records under the same nonce. The
   serialising functions are set for TLS 1.3 alone. */
#define AEAD_AES_GCM_TLS(name, keylen, id, form, with_state)            \
  DEFINE_AEAD(name, {                                                   \
    out->key_len = keylen;                                              \
    out->nonce_len = AES_GCM_NONCE_LENGTH;                              \
    out->overhead = 16;                                                 \
    out->max_tag_len = 16;                                              \
    out->aead_id = id;                                                  \
    out->init = aead_aes_gcm_##form##_init;                             \
    out->seal_scatter = aead_aes_gcm_##form##_seal_scatter;             \
    out->open_gather = aead_aes_gcm_open_gather;                        \
    if (with_state) {                                                   \
      out->serialize_state = aead_aes_gcm_tls13_serialize_state;        \
      out->deserialize_state = aead_aes_gcm_tls13_deserialize_state;    \
    }                                                                   \
  })

AEAD_AES_GCM(aes_128_gcm, 16, AEAD_AES_128_GCM_ID)
AEAD_AES_GCM(aes_192_gcm, 24, AEAD_AES_192_GCM_ID)
AEAD_AES_GCM(aes_256_gcm, 32, AEAD_AES_256_GCM_ID)
AEAD_AES_GCM_RANDNONCE(aes_128_gcm_randnonce, 16, AEAD_AES_128_GCM_RANDNONCE_ID)
AEAD_AES_GCM_RANDNONCE(aes_256_gcm_randnonce, 32, AEAD_AES_256_GCM_RANDNONCE_ID)
AEAD_AES_GCM_TLS(aes_128_gcm_tls12, 16, AEAD_AES_128_GCM_TLS12_ID, tls12, 0)
AEAD_AES_GCM_TLS(aes_256_gcm_tls12, 32, AEAD_AES_256_GCM_TLS12_ID, tls12, 0)
AEAD_AES_GCM_TLS(aes_128_gcm_tls13, 16, AEAD_AES_128_GCM_TLS13_ID, tls13, 1)
AEAD_AES_GCM_TLS(aes_256_gcm_tls13, 32, AEAD_AES_256_GCM_TLS13_ID, tls13, 1)

/* AES-256-XTS: one call of the cipher is one data unit; the context's IV is the tweak input
 * and the key is the data key followed by the tweak key. */

typedef struct {
  AES_KEY data_key;
  AES_KEY tweak_key;
  /* Holds pointers to the two schedules above, so copying the state needs the repair in the copy
     command. They also serve as flags: a null key1 means no key yet, a null key2 no IV yet. */
  xts128_keys keys;
  /* Set once a data unit has been processed under the current IV, so that a tweak is not applied
     to a second one. */
  uint8_t used;
} aes_xts_state;

/* Gives AES_encrypt the signature with an untyped key that the block pointers in xts128_keys have;
   calling it through a pointer of another type would be undefined. */
static void aes_encrypt_block(const uint8_t in[16], uint8_t out[16], const void *key) {
  AES_encrypt(in, out, key);
}

static void aes_decrypt_block(const uint8_t in[16], uint8_t out[16], const void *key) {
  AES_decrypt(in, out, key);
}

/* Sets the two schedules, then the IV if there is one. Kept apart from the IV-only set-up, which
 * starts every data unit and stays short. */
static __attribute__((noinline)) int aes_xts_set_keys(EVP_CIPHER_CTX *ctx, const uint8_t *key,
                                                      const uint8_t *iv, int enc) {
  aes_xts_state *xctx = (aes_xts_state *)ctx->cipher_state;
  {
    /* A key of 64 bytes splits into halves of 32. The schedule calls want bits per half, which is
       the full length times 4: 64 gives 256. */
    const size_t half = ctx->key_length / 2;
    /* Equal halves would make the tweak predictable from the data key. */
    if (CRYPTO_memcmp(key, key + half, half) == 0) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_XTS_DUPLICATED_KEYS);
      return 0;
    }
    /* The direction matters for the data key alone. The tweak is encrypted in both directions, so
       its key always gets an encryption schedule. */
    if (enc) {
      AES_set_encrypt_key(key, (unsigned)(ctx->key_length * 4), &xctx->data_key);
      xctx->keys.block1 = aes_encrypt_block;
    } else {
      AES_set_decrypt_key(key, (unsigned)(ctx->key_length * 4), &xctx->data_key);
      xctx->keys.block1 = aes_decrypt_block;
    }
    AES_set_encrypt_key(key + half, (unsigned)(ctx->key_length * 4), &xctx->tweak_key);
    xctx->keys.block2 = aes_encrypt_block;
    xctx->keys.key1 = &xctx->data_key;
  }
  if (iv != NULL) {
    xctx->keys.key2 = &xctx->tweak_key;
    OPENSSL_memcpy(ctx->iv, iv, 16);
  }
  xctx->used = 0;
  return 1;
}

static int aes_xts_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv,
                            int enc) {
  if (key != NULL) {
    return aes_xts_set_keys(ctx, key, iv, enc);
  }
  /* Starts a new data unit under the present keys; the short path in EVP_CipherInit_ex leads here.
     With neither key nor IV nothing changes, and a used tweak stays used. */
  if (iv != NULL) {
    aes_xts_state *xctx = (aes_xts_state *)ctx->cipher_state;
    xctx->keys.key2 = &xctx->tweak_key;
    OPENSSL_memcpy(ctx->iv, iv, 16);
    xctx->used = 0;
  }
  return 1;
}

static int aes_xts_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  aes_xts_state *xctx = (aes_xts_state *)ctx->cipher_state;
  /* Data is refused until both a key and an IV have been set. A null input is no end-of-message
     call here, as this cipher does not do its own buffering. */
  if (xctx->keys.key1 == NULL || in == NULL || out == NULL || xctx->keys.key2 == NULL) {
    return 0;
  }
  /* A data unit is at least one whole block: ciphertext stealing needs one to steal from. */
  if (len < 16) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_INPUT_SIZE);
    return 0;
  }
  /* A second call needs a fresh IV first, since two units under one tweak would reveal equal
     blocks at equal positions. */
  if (xctx->used) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_OPERATION);
    return 0;
  }
  /* At most 2^20 blocks in one data unit. */
  if (len > ((size_t)1 << 24)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_XTS_DATA_UNIT_IS_TOO_LARGE);
    return 0;
  }
  /* Marked before the kernel runs, so that the call is the last thing here: neither route
   * fails once the length is at least one block. */
  xctx->used = 1;
  if (hwaes_capable()) {
    return aes_hw_xts_cipher(in, out, len, &xctx->data_key, &xctx->tweak_key, ctx->iv,
                             ctx->encrypting);
  }
  /* The schedules are the vector-permutation or the bitsliced ones, as the key set-up chose:
   * blocks go through that code several at a time, not one call each. */
  xts128_blocks_fn blocks_fn;
  if (vpaes_capable()) {
    blocks_fn = ctx->encrypting ? vpaes_xts_encrypt_blocks : vpaes_xts_decrypt_blocks;
  } else {
    blocks_fn = ctx->encrypting ? aes_nohw_xts_encrypt_blocks : aes_nohw_xts_decrypt_blocks;
  }
  return xts128_run(blocks_fn, &xctx->data_key, xctx->keys.block2, xctx->keys.key2, ctx->iv,
                    in, out, len, ctx->encrypting);
}

static int aes_xts_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr) {
  (void)arg;
  aes_xts_state *xctx = (aes_xts_state *)ctx->cipher_state;
  switch (type) {
    /* The new state block has undefined contents. The null pointers make the cipher refuse data
       until a key and an IV have been given. */
    case EVP_CIPHER_CTRL_INIT:
      xctx->used = 0;
      xctx->keys.key1 = NULL;
      xctx->keys.key2 = NULL;
      return 1;
    case EVP_CIPHER_CTRL_COPY: {
      EVP_CIPHER_CTX *out = ptr;
      aes_xts_state *xctx_out = (aes_xts_state *)out->cipher_state;
      /* The raw copy still points at the source's schedules, which would dangle once the source is
         freed. Each set pointer is aimed at the copy's own schedule, and an unset one stays null. */
      if (xctx->keys.key1 != NULL) {
        if (xctx->keys.key1 != &xctx->data_key) {
          return 0;
        }
        xctx_out->keys.key1 = &xctx_out->data_key;
      }
      if (xctx->keys.key2 != NULL) {
        if (xctx->keys.key2 != &xctx->tweak_key) {
          return 0;
        }
        xctx_out->keys.key2 = &xctx_out->tweak_key;
      }
      return 1;
    }
    default:
      return -1;
  }
}

/* The block size of 1 is there for the update call, which then passes its input to the cipher
   undivided: one update is one data unit. The own-IV and init-without-key flags together open the
   short path for a new IV in EVP_CipherInit_ex. */
DEFINE_DESCRIPTOR(aes_256_xts, {
  out->nid = NID_aes_256_xts;
  out->block_size = 1;
  out->key_length = 64;
  out->iv_length = 16;
  out->state_size = sizeof(aes_xts_state);
  out->flags = EVP_CIPHER_MODE_XTS | EVP_CIPHER_FLAG_INIT_WITHOUT_KEY | EVP_CIPHER_FLAG_OWN_IV |
               EVP_CIPHER_FLAG_INIT_CTRL | EVP_CIPHER_FLAG_COPY_CTRL;
  out->init = aes_xts_init_key;
  out->do_cipher = aes_xts_cipher;
  out->ctrl = aes_xts_ctrl;
})

const EVP_CIPHER *EVP_aes_256_xts(void) { return aes_256_xts_get(); }
