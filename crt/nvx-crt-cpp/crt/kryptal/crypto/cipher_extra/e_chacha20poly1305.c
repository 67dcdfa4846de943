/* ChaCha20-Poly1305 (RFC 8439) as two AEADs (12- and 24-byte nonces) and as a streaming
 * cipher. Sealing and opening take the fused one-pass kernels where the processor has them
 * and otherwise a portable two-pass path with the same output. */

#include <openssl/aead.h>
#include <openssl/chacha.h>
#include <openssl/cipher.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/poly1305.h>

#include <string.h>

#include "../chacha/internal.h"
#include "../poly1305/internal.h"
#include "../fipsmodule/cipher/internal.h"
#include "../internal.h"
#include "internal.h"

/* Text of one message stays below this, so that its blocks (after block 0, which keys
 * Poly1305) fit the 32-bit counter. */
#define CHACHA20_POLY1305_MAX_TEXT ((uint64_t)274877906880) /* 2^38 - 64 */

static const uint8_t kZeros[16] = {0};

static void poly1305_pad16(poly1305_mac_state *poly, uint64_t len) {
  if (len % 16 != 0) CRYPTO_poly1305_update(poly, kZeros, 16 - (size_t)(len % 16));
}

/* The portable tag: Poly1305 keyed by block 0 over AD, padding, cipher text and extra cipher
 * text as one string, padding, and the two lengths. */
static void calc_tag(uint8_t tag[16], const uint8_t key[32], const uint8_t nonce[12],
                     const uint8_t *ad, size_t ad_len, const uint8_t *ciphertext,
                     size_t ciphertext_len, const uint8_t *extra_ciphertext,
                     size_t extra_ciphertext_len) {
  uint8_t poly_key[32] = {0};
  CRYPTO_chacha_20(poly_key, poly_key, sizeof(poly_key), key, nonce, 0);
  poly1305_mac_state poly;
  CRYPTO_poly1305_init(&poly, poly_key);
  CRYPTO_poly1305_update(&poly, ad, ad_len);
  poly1305_pad16(&poly, ad_len);
  CRYPTO_poly1305_update(&poly, ciphertext, ciphertext_len);
  CRYPTO_poly1305_update(&poly, extra_ciphertext, extra_ciphertext_len);
  const uint64_t c = (uint64_t)ciphertext_len + extra_ciphertext_len;
  poly1305_pad16(&poly, c);
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, c);
  CRYPTO_poly1305_update(&poly, lengths, sizeof(lengths));
  CRYPTO_poly1305_finish(&poly, tag);
  OPENSSL_cleanse(poly_key, sizeof(poly_key));
  OPENSSL_cleanse(&poly, sizeof(poly));
}

static int chacha20_poly1305_seal_scatter(const uint8_t *key, uint8_t *out, uint8_t *out_tag,
                                          size_t *out_tag_len, size_t max_out_tag_len,
                                          const uint8_t *nonce, size_t nonce_len,
                                          const uint8_t *in, size_t in_len,
                                          const uint8_t *extra_in, size_t extra_in_len,
                                          const uint8_t *ad, size_t ad_len, size_t tag_len) {
  if (extra_in_len + tag_len < tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < extra_in_len + tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  if ((uint64_t)in_len >= CHACHA20_POLY1305_MAX_TEXT) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }

  /* The extra input continues the key stream exactly where |in| ends. */
  if (extra_in_len > 0) {
    uint32_t block_counter = (uint32_t)(1 + in_len / 64);
    size_t offset = in_len % 64;
    uint8_t block[64];
    for (size_t done = 0; done < extra_in_len; block_counter++, offset = 0) {
      memset(block, 0, sizeof(block));
      CRYPTO_chacha_20(block, block, sizeof(block), key, nonce, block_counter);
      for (size_t i = offset; i < sizeof(block) && done < extra_in_len; i++, done++) {
        out_tag[done] = extra_in[done] ^ block[i];
      }
    }
    OPENSSL_cleanse(block, sizeof(block));
  }

  chacha20_poly1305_kernel_args args;
  if (chacha20_poly1305_fused_capable()) {
    memcpy(args.in.key, key, 32);
    args.in.counter = 0;
    memcpy(args.in.nonce, nonce, 12);
    args.in.extra_ciphertext = out_tag;
    args.in.extra_ciphertext_len = extra_in_len;
    chacha20_poly1305_seal(out, in, in_len, ad, ad_len, &args);
  } else {
    CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
    calc_tag(args.out.tag, key, nonce, ad, ad_len, out, in_len, out_tag, extra_in_len);
  }
  CRYPTO_copy_tag16(out_tag + extra_in_len, args.out.tag, tag_len);
  *out_tag_len = extra_in_len + tag_len;
  CRYPTO_cleanse_inline(&args, sizeof(args));
  return 1;
}

/* Non-zero where the first |len| bytes of the tags differ, in time independent of their
 * contents. The full tag, which every TLS record carries, takes two word compares inline. */
static int tag_differs(const uint8_t *a, const uint8_t *b, size_t len) {
  if (len == 16) {
    const uint64_t d = (CRYPTO_load_u64_le(a) ^ CRYPTO_load_u64_le(b)) |
                       (CRYPTO_load_u64_le(a + 8) ^ CRYPTO_load_u64_le(b + 8));
    return (int)((d | (0 - d)) >> 63);
  }
  return CRYPTO_memcmp(a, b, len);
}

static int chacha20_poly1305_open_gather(const uint8_t *key, uint8_t *out, const uint8_t *nonce,
                                         size_t nonce_len, const uint8_t *in, size_t in_len,
                                         const uint8_t *in_tag, size_t in_tag_len,
                                         const uint8_t *ad, size_t ad_len, size_t tag_len) {
  if (nonce_len != 12) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  if (in_tag_len != tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  if ((uint64_t)in_len >= CHACHA20_POLY1305_MAX_TEXT) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }

  chacha20_poly1305_kernel_args args;
  if (chacha20_poly1305_fused_capable()) {
    memcpy(args.in.key, key, 32);
    args.in.counter = 0;
    memcpy(args.in.nonce, nonce, 12);
    chacha20_poly1305_open(out, in, in_len, ad, ad_len, &args);
  } else {
    /* The tag is taken over the cipher text before decrypting, so |out| may be |in|. */
    calc_tag(args.out.tag, key, nonce, ad, ad_len, in, in_len, NULL, 0);
    CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
  }
  const int bad = tag_differs(args.out.tag, in_tag, tag_len);
  CRYPTO_cleanse_inline(&args, 48);
  if (bad) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  return 1;
}

/* The AEADs. The context's state holds the key and nothing else. */

static int aead_chacha20_poly1305_init(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len,
                                       size_t tag_len) {
  if (tag_len == 0) tag_len = 16;
  if (tag_len > 16) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (key_len != 32) return 0;
  memcpy(ctx->state.opaque, key, 32);
  ctx->tag_len = (uint8_t)tag_len;
  return 1;
}

static void aead_chacha20_poly1305_cleanup(EVP_AEAD_CTX *ctx) { (void)ctx; }

static int aead_chacha20_poly1305_seal_scatter(
    const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
    size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
    size_t in_len, const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
    size_t ad_len) {
  return chacha20_poly1305_seal_scatter(ctx->state.opaque, out, out_tag, out_tag_len,
                                        max_out_tag_len, nonce, nonce_len, in, in_len,
                                        extra_in, extra_in_len, ad, ad_len, ctx->tag_len);
}

static int aead_chacha20_poly1305_open_gather(const EVP_AEAD_CTX *ctx, uint8_t *out,
                                              const uint8_t *nonce, size_t nonce_len,
                                              const uint8_t *in, size_t in_len,
                                              const uint8_t *in_tag, size_t in_tag_len,
                                              const uint8_t *ad, size_t ad_len) {
  return chacha20_poly1305_open_gather(ctx->state.opaque, out, nonce, nonce_len, in, in_len,
                                       in_tag, in_tag_len, ad, ad_len, ctx->tag_len);
}

/* The extended nonce: HChaCha20 of the key and the first 16 nonce bytes is the subkey, and
 * four zero bytes followed by the last 8 nonce bytes the nonce. */
static int xchacha_derive(const EVP_AEAD_CTX *ctx, const uint8_t *nonce, size_t nonce_len,
                          uint8_t subkey[32], uint8_t sub_nonce[12]) {
  if (nonce_len != 24) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  CRYPTO_hchacha20(subkey, ctx->state.opaque, nonce);
  memset(sub_nonce, 0, 4);
  memcpy(sub_nonce + 4, nonce + 16, 8);
  return 1;
}

static int aead_xchacha20_poly1305_seal_scatter(
    const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
    size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
    size_t in_len, const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
    size_t ad_len) {
  uint8_t subkey[32], sub_nonce[12];
  if (!xchacha_derive(ctx, nonce, nonce_len, subkey, sub_nonce)) return 0;
  const int ok = chacha20_poly1305_seal_scatter(subkey, out, out_tag, out_tag_len,
                                                max_out_tag_len, sub_nonce, sizeof(sub_nonce),
                                                in, in_len, extra_in, extra_in_len, ad, ad_len,
                                                ctx->tag_len);
  OPENSSL_cleanse(subkey, sizeof(subkey));
  return ok;
}

static int aead_xchacha20_poly1305_open_gather(const EVP_AEAD_CTX *ctx, uint8_t *out,
                                               const uint8_t *nonce, size_t nonce_len,
                                               const uint8_t *in, size_t in_len,
                                               const uint8_t *in_tag, size_t in_tag_len,
                                               const uint8_t *ad, size_t ad_len) {
  uint8_t subkey[32], sub_nonce[12];
  if (!xchacha_derive(ctx, nonce, nonce_len, subkey, sub_nonce)) return 0;
  const int ok = chacha20_poly1305_open_gather(subkey, out, sub_nonce, sizeof(sub_nonce), in,
                                               in_len, in_tag, in_tag_len, ad, ad_len,
                                               ctx->tag_len);
  OPENSSL_cleanse(subkey, sizeof(subkey));
  return ok;
}

static const EVP_AEAD aead_chacha20_poly1305 = {
    .key_len = 32,
    .nonce_len = 12,
    .overhead = 16,
    .max_tag_len = 16,
    .aead_id = AEAD_CHACHA20_POLY1305_ID,
    .seal_scatter_supports_extra_in = 1,
    .init = aead_chacha20_poly1305_init,
    .cleanup = aead_chacha20_poly1305_cleanup,
    .seal_scatter = aead_chacha20_poly1305_seal_scatter,
    .open_gather = aead_chacha20_poly1305_open_gather,
    .copy_state = aead_ctx_copy_state_trivial,
};

static const EVP_AEAD aead_xchacha20_poly1305 = {
    .key_len = 32,
    .nonce_len = 24,
    .overhead = 16,
    .max_tag_len = 16,
    .aead_id = AEAD_XCHACHA20_POLY1305_ID,
    .seal_scatter_supports_extra_in = 1,
    .init = aead_chacha20_poly1305_init,
    .cleanup = aead_chacha20_poly1305_cleanup,
    .seal_scatter = aead_xchacha20_poly1305_seal_scatter,
    .open_gather = aead_xchacha20_poly1305_open_gather,
    .copy_state = aead_ctx_copy_state_trivial,
};

const EVP_AEAD *EVP_aead_chacha20_poly1305(void) { return &aead_chacha20_poly1305; }
const EVP_AEAD *EVP_aead_xchacha20_poly1305(void) { return &aead_xchacha20_poly1305; }

/* The streaming cipher. */

struct chacha20_poly1305_cipher_state {
  uint32_t key[8];
  uint32_t counter;
  uint8_t keystream[256];
  uint32_t keystream_used; /* 0 while none is buffered */
  uint32_t keystream_len;  /* 64 to 256 while a key stream is buffered */
  uint32_t nonce[3];
  uint8_t tag_length;
  uint8_t tag[16];
  /* Set while |tag| is the one this context computed encrypting: never an expected tag. */
  uint8_t tag_computed;
  /* Adjacent and little-endian: the final call absorbs them as the lengths block. */
  uint64_t aad_length;
  uint64_t text_length;
  int mac_started;
  int aad_pad_pending;
  uint8_t key_set;
  uint8_t iv_set;
  uint8_t finished;
  poly1305_mac_state poly1305;
  /* Encrypting with a kernel that hashes beside its rounds (AVX2: eight-block steps or block
   * pairs; AVX without AVX2: four-block steps), the cipher text of the last update's last step
   * (128 to 512 bytes of whole blocks) not yet hashed: the next update's first step hashes it
   * beside its rounds, as every later step hashes the step before it, so that no update ends
   * with a hash of its own output that nothing overlaps. Anything else to be hashed takes it
   * first. Cipher text only: nothing secret waits here. */
  uint32_t held_len;
  uint8_t held[512];
};

static uint8_t *poly_aligned(poly1305_mac_state *poly) {
  uintptr_t p = (uintptr_t)(*poly);
  return (uint8_t *)(p + ((64 - (p & 63)) & 63));
}

static int cipher_chacha20_poly1305_init(EVP_CIPHER_CTX *ctx, const uint8_t *key,
                                         const uint8_t *iv, int enc) {
  struct chacha20_poly1305_cipher_state *st = ctx->cipher_state;
  st->finished = 0;
  st->aad_length = 0;
  st->text_length = 0;
  st->mac_started = 0;
  st->aad_pad_pending = 0;
  st->held_len = 0;
  if (enc || st->tag_computed) {
    /* A tag set for decryption survives a new decrypting initialisation; the tag of the last
     * encryption does not, or a decryption would be checked against it. */
    st->tag_length = 0;
    memset(st->tag, 0, sizeof(st->tag));
    st->tag_computed = 0;
  }
  if (key != NULL) {
    st->key_set = 1;
    for (int i = 0; i < 8; i++) st->key[i] = CRYPTO_load_u32_le(key + 4 * i);
    if (iv == NULL) st->keystream_used = 0;
  }
  if (iv != NULL) {
    st->iv_set = 1;
    st->counter = 0;
    st->keystream_used = 0;
    for (int i = 0; i < 3; i++) st->nonce[i] = CRYPTO_load_u32_le(iv + 4 * i);
  }
  return 1;
}

/* out = in XOR the key stream from block |counter| for |len| bytes (the blocks up to 2^32 - 1
 * only), straight from the state's words. */
static void stream_xor(const struct chacha20_poly1305_cipher_state *st, uint8_t *out,
                       const uint8_t *in, size_t len, uint32_t counter) {
  const uint32_t counter_nonce[4] = {counter, st->nonce[0], st->nonce[1], st->nonce[2]};
  chacha20_choose_kernel(len)(out, in, len, st->key, counter_nonce);
}

/* out = in XOR ks for |len| bytes, eight at a time while they last; |out| may be |in|. */
static void xor_with_keystream(uint8_t *out, const uint8_t *in, const uint8_t *ks, size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t a, b;
    memcpy(&a, in + i, 8);
    memcpy(&b, ks + i, 8);
    a ^= b;
    memcpy(out + i, &a, 8);
  }
  for (; i < len; i++) out[i] = in[i] ^ ks[i];
}

/* How much key stream to buffer from block |counter| for the last bytes of an update (a
 * partial block; while streaming, all of an update's last bytes shorter than this), up to
 * block 2^32 - 1. A message's first update takes the blocks that cost about what one does: two
 * where a 256-bit register holds them, else one. Later updates (|streaming|) take four, which
 * the row and four-lane kernels compute in 1.2 to 2.2 times one block's time, a block's rounds
 * being one chain that a single block waits for: a stream of one-block updates then computes
 * key stream for one update in four, and the blocks after a run of steps come from a kernel's
 * whole lanes. An update is the message's only one often enough (a record per message) that
 * its first does not pay for blocks it may never use. */
static size_t keystream_ahead(const struct chacha20_poly1305_cipher_state *st, int streaming) {
  uint64_t blocks = CRYPTO_is_AVX2_capable() ? 2 : 1;
#if defined(__x86_64__)
  if (streaming) blocks = 4;
#endif
  const uint64_t room = ((uint64_t)1 << 32) - st->counter;
  if (blocks > room) blocks = room;
  return (size_t)(64 * blocks);
}

/* |len| bytes (at most what is left of it) from the buffered key stream. Used up, it is
 * dropped and the counter moves past it. */
static void from_keystream(struct chacha20_poly1305_cipher_state *st, uint8_t *out,
                           const uint8_t *in, size_t len) {
  xor_with_keystream(out, in, st->keystream + st->keystream_used, len);
  st->keystream_used += (uint32_t)len;
  if (st->keystream_used == st->keystream_len) {
    st->keystream_used = 0;
    st->counter += st->keystream_len / 64;
  }
}

/* The key stream with none buffered: whole blocks straight through, and a partial last block
 * (while |streaming|, all of a piece shorter than the buffer) from a buffer of
 * keystream_ahead's blocks, which later updates take first. |counter| names the first block
 * in |keystream| while one is buffered. */
static void cipher_chacha20_do_cipher(struct chacha20_poly1305_cipher_state *st, uint8_t *out,
                                      const uint8_t *in, size_t len, int streaming) {
  size_t direct = len - len % 64;
  if (streaming && len < keystream_ahead(st, streaming)) direct = 0;
  while (direct > 0) {
    uint64_t n = direct / 64;
    if (n > ((uint64_t)1 << 28)) n = (uint64_t)1 << 28;
    uint32_t next;
    if ((uint64_t)st->counter + n > ((uint64_t)1 << 32)) {
      n = ((uint64_t)1 << 32) - st->counter;
      next = 0;
    } else {
      next = (uint32_t)(st->counter + n);
    }
    stream_xor(st, out, in, (size_t)(64 * n), st->counter);
    st->counter = next;
    out += 64 * n;
    in += 64 * n;
    len -= (size_t)(64 * n);
    direct -= (size_t)(64 * n);
  }
  if (len > 0) {
    const size_t ks_len = keystream_ahead(st, streaming);
    memset(st->keystream, 0, ks_len);
    stream_xor(st, st->keystream, st->keystream, ks_len, st->counter);
    st->keystream_len = (uint32_t)ks_len;
    st->keystream_used = 0;
    from_keystream(st, out, in, len);
  }
}

/* The held cipher text into Poly1305, before anything after it. */
static void hash_held(struct chacha20_poly1305_cipher_state *st) {
  if (st->held_len != 0) {
    CRYPTO_poly1305_update(&st->poly1305, st->held, st->held_len);
    st->held_len = 0;
  }
}

#if defined(__x86_64__)
/* |len| down to whole |unit|s, within the bound that keeps the block count in 32 bits and the
 * blocks at 2^32 - 1 at most. */
static size_t whole_run(const struct chacha20_poly1305_cipher_state *st, size_t len,
                        size_t unit) {
  size_t run = len - len % unit;
  const uint64_t room = 64 * (((uint64_t)1 << 32) - st->counter);
  if (run > ((size_t)1 << 30)) run = (size_t)1 << 30;
  if ((uint64_t)run > room) run = (size_t)(room - room % unit);
  return run;
}
#endif

/* Decrypts the longest run of whole steps at the start of |in| that the kernels which hash
 * beside the key stream can take, with Poly1305 of the cipher text |in| in the same pass, and
 * returns its length: 0 where there is no such kernel, the run is too short, the hash is
 * mid-block, or the counter would wrap. No key stream is buffered here: the update took it
 * first. (Encrypting, the cipher text exists only after its key stream: cipher_held_run.) */
static size_t cipher_hashed_run(struct chacha20_poly1305_cipher_state *st, uint8_t *out,
                                const uint8_t *in, size_t len) {
#if defined(__x86_64__)
  size_t unit;
  void (*kernel)(uint8_t *, const uint8_t *, size_t, const uint32_t *, const uint32_t *,
                 struct chacha20_hash *);
  if (CRYPTO_is_AVX2_capable()) {
    /* Pairs of blocks after the whole steps are hashed beside their rounds too. */
    unit = 128;
    kernel = ChaCha20_ctr32_avx2_hash;
  } else if (CRYPTO_is_AVX_capable() && CRYPTO_is_SSSE3_capable()) {
    unit = 256;
    kernel = ChaCha20_ctr32_avx_4x_hash;
  } else {
    return 0;
  }
  const size_t run = whole_run(st, len, unit);
  if (run == 0) return 0;
  struct chacha20_hash hash;
  if (!poly1305_get_radix64(&st->poly1305, hash.r, hash.h)) return 0;
  hash.text = in;
  hash.lag = 0;
  hash.then = NULL;
  const uint32_t counter_nonce[4] = {st->counter, st->nonce[0], st->nonce[1], st->nonce[2]};
  kernel(out, in, run, st->key, counter_nonce, &hash);
  poly1305_set_radix64(&st->poly1305, hash.h);
  CRYPTO_cleanse_inline(&hash, sizeof(hash));
  st->counter = (uint32_t)(st->counter + run / 64);
  return run;
#else
  (void)st;
  (void)out;
  (void)in;
  (void)len;
  return 0;
#endif
}

/* Encrypting with a kernel that hashes beside its rounds (|avx2|: eight-block steps and whole
 * block pairs after them; else four-block steps with AVX): the longest run of them at the
 * start of |in|, its cipher text hashed one step behind the key stream: the held text of the
 * update before in the first step, and the run's last 512 bytes (all of a shorter run) held
 * in its place. The pairs hash the cipher text of the step before them, so that an update of
 * steps and pairs leaves no more unhashed than one of steps alone. A message's first update
 * of text hashes its last step at once instead: it may be the message's only one, which
 * holding would only delay. Returns the run's length, 0 (holding nothing new) where there is
 * none or the counter would wrap. */
#if defined(__x86_64__)
static __attribute__((noinline)) size_t cipher_held_run(
    struct chacha20_poly1305_cipher_state *st, uint8_t *out, const uint8_t *in, size_t len,
    int avx2) {
  const size_t step = avx2 ? 512 : 256;
  const size_t run = whole_run(st, len, avx2 ? 128 : step);
  if (run == 0) return 0;
  const size_t keep = run < step ? run : step;
  /* Held text of another length than this run's last step (a shorter run's, or the other
   * path's before AVX2 was turned on or off) goes in first, by itself. */
  if (st->held_len != keep) hash_held(st);
  if (st->held_len == 0 && run == keep) {
    /* Nothing to hash beside the rounds. */
    stream_xor(st, out, in, run, st->counter);
  } else {
    struct chacha20_hash hash;
    if (!poly1305_get_radix64(&st->poly1305, hash.r, hash.h)) return 0;
    /* Held text first and then the run's own output from its start; or, holding nothing,
     * the output from the second step on. */
    hash.text = st->held_len != 0 ? st->held : out;
    hash.then = st->held_len != 0 && run > keep ? out : NULL;
    hash.lag = st->held_len != 0 ? 0 : 1;
    const uint32_t counter_nonce[4] = {st->counter, st->nonce[0], st->nonce[1], st->nonce[2]};
    (avx2 ? ChaCha20_ctr32_avx2_hash : ChaCha20_ctr32_avx_4x_hash)(out, in, run, st->key,
                                                                   counter_nonce, &hash);
    poly1305_set_radix64(&st->poly1305, hash.h);
    CRYPTO_cleanse_inline(&hash, sizeof(hash));
  }
  st->counter = (uint32_t)(st->counter + run / 64);
  if (st->text_length != 0) {
    memcpy(st->held, out + run - keep, keep);
    st->held_len = (uint32_t)keep;
  } else {
    CRYPTO_poly1305_update(&st->poly1305, out + run - keep, keep);
  }
  return run;
}
#endif

static void pad_aad(struct chacha20_poly1305_cipher_state *st) {
  if (st->aad_pad_pending) {
    poly1305_pad16(&st->poly1305, st->aad_length);
    st->aad_pad_pending = 0;
  }
}

static int cipher_chacha20_poly1305_do_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out,
                                              const uint8_t *in, size_t len) {
  struct chacha20_poly1305_cipher_state *st = ctx->cipher_state;
  if (in != NULL && out != NULL &&
      (st->text_length > CHACHA20_POLY1305_MAX_TEXT - 1 ||
       (uint64_t)len >= CHACHA20_POLY1305_MAX_TEXT - st->text_length)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return -1;
  }
  if (in == NULL && st->finished) return 0;
  if (!st->mac_started) {
    if (!st->key_set || !st->iv_set) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INPUT_NOT_INITIALIZED);
      return -1;
    }
    st->iv_set = 0;
    uint8_t poly_key[32] = {0};
    stream_xor(st, poly_key, poly_key, sizeof(poly_key), 0);
    CRYPTO_poly1305_init(&st->poly1305, poly_key);
    OPENSSL_cleanse(poly_key, sizeof(poly_key));
    st->counter = 1;
    st->keystream_used = 0;
    st->aad_length = 0;
    st->text_length = 0;
    st->held_len = 0;
    st->mac_started = 1;
  }
  if (in != NULL && out == NULL) {
    hash_held(st);
    CRYPTO_poly1305_update(&st->poly1305, in, len);
    st->aad_length += len;
    st->aad_pad_pending = 1;
    return (int)len;
  }
  if (in != NULL) {
    pad_aad(st);
    const int streaming = st->text_length != 0;
    const size_t total = len;
    /* What is left of a buffered key stream first, hashed after the held text, so that the
     * rest of the update starts on a block with none buffered. */
    if (st->keystream_used != 0 && len > 0) {
      hash_held(st);
      size_t n = st->keystream_len - st->keystream_used;
      if (n > len) n = len;
      if (ctx->encrypting) {
        from_keystream(st, out, in, n);
        CRYPTO_poly1305_update(&st->poly1305, out, n);
      } else {
        CRYPTO_poly1305_update(&st->poly1305, in, n);
        from_keystream(st, out, in, n);
      }
      st->text_length += n;
      out += n;
      in += n;
      len -= n;
    }
    size_t done = 0;
    if (len > 0) {
#if defined(__x86_64__)
      if (ctx->encrypting && CRYPTO_is_AVX2_capable()) {
        done = cipher_held_run(st, out, in, len, 1);
      } else if (ctx->encrypting && CRYPTO_is_AVX_capable() && CRYPTO_is_SSSE3_capable()) {
        done = cipher_held_run(st, out, in, len, 0);
      } else
#endif
      if (!ctx->encrypting) {
        done = cipher_hashed_run(st, out, in, len);
      }
    }
    st->text_length += done;
    out += done;
    in += done;
    len -= done;
    if (len == 0) return (int)total;
    hash_held(st);
    if (ctx->encrypting) {
      cipher_chacha20_do_cipher(st, out, in, len, streaming);
      CRYPTO_poly1305_update(&st->poly1305, out, len);
    } else {
      CRYPTO_poly1305_update(&st->poly1305, in, len);
      cipher_chacha20_do_cipher(st, out, in, len, streaming);
    }
    st->text_length += len;
    return (int)total;
  }

  /* The final call. */
  hash_held(st);
  pad_aad(st);
  poly1305_pad16(&st->poly1305, st->text_length);
  uint8_t lengths[16];
  CRYPTO_store_u64_le(lengths, st->aad_length);
  CRYPTO_store_u64_le(lengths + 8, st->text_length);
  CRYPTO_poly1305_update(&st->poly1305, lengths, sizeof(lengths));
  uint8_t tag[16];
  CRYPTO_poly1305_finish(&st->poly1305, ctx->encrypting ? st->tag : tag);
  st->mac_started = 0;
  if (ctx->encrypting) {
    st->tag_length = 16;
    st->tag_computed = 1;
    st->finished = 1;
    return (int)len;
  }
  if (st->tag_length == 0 || st->tag_computed || CRYPTO_memcmp(tag, st->tag, st->tag_length) != 0) {
    OPENSSL_cleanse(tag, sizeof(tag));
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return -1;
  }
  OPENSSL_cleanse(tag, sizeof(tag));
  st->finished = 1;
  return (int)len;
}

static void cipher_chacha20_poly1305_cleanup(EVP_CIPHER_CTX *ctx) {
  if (ctx->cipher_state != NULL) {
    OPENSSL_cleanse(ctx->cipher_state, sizeof(struct chacha20_poly1305_cipher_state));
  }
}

static int cipher_chacha20_poly1305_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr) {
  struct chacha20_poly1305_cipher_state *st = ctx->cipher_state;
  switch (type) {
    case EVP_CIPHER_CTRL_INIT:
      if (st == NULL) {
        st = OPENSSL_zalloc(sizeof(*st));
        if (st == NULL) {
          OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INITIALIZATION_ERROR);
          return 0;
        }
        ctx->cipher_state = st;
      } else {
        /* A fresh cipher's state comes uninitialised from the context: start from zeros. */
        OPENSSL_memset(st, 0, sizeof(*st));
      }
      return 1;
    case EVP_CIPHER_CTRL_COPY: {
      EVP_CIPHER_CTX *dst = ptr;
      if (st != NULL && st->mac_started && dst != NULL && dst->cipher_state != NULL) {
        /* The Poly1305 record sits at the first 64-byte boundary of each area, which may
         * differ between the two copies. */
        struct chacha20_poly1305_cipher_state *dst_st = dst->cipher_state;
        memcpy(poly_aligned(&dst_st->poly1305), poly_aligned(&st->poly1305), 449);
      }
      return 1;
    }
    case EVP_CIPHER_CTRL_SET_IV_LENGTH:
      return arg == 12;
    case EVP_CIPHER_CTRL_GET_TAG:
      if (st == NULL || arg < 1 || arg > 16 || !ctx->encrypting || st->tag_length == 0) {
        return 0;
      }
      memcpy(ptr, st->tag, (size_t)arg);
      return 1;
    case EVP_CIPHER_CTRL_SET_TAG:
      if (st == NULL || arg < 1 || arg > 16 || ctx->encrypting) return 0;
      if (ptr != NULL) {
        memcpy(st->tag, ptr, (size_t)arg);
        st->tag_length = (uint8_t)arg;
        st->tag_computed = 0;
        st->finished = 0;
      }
      return 1;
    default:
      return -1;
  }
}

static const EVP_CIPHER cipher_chacha20_poly1305 = {
    .nid = NID_chacha20_poly1305,
    .block_size = 1,
    .key_length = 32,
    .iv_length = 12,
    .state_size = sizeof(struct chacha20_poly1305_cipher_state),
    .flags = EVP_CIPHER_MODE_STREAM | EVP_CIPHER_FLAG_INIT_WITHOUT_KEY |
             EVP_CIPHER_FLAG_OWN_IV | EVP_CIPHER_FLAG_INIT_CTRL |
             EVP_CIPHER_FLAG_OWN_BUFFERING | EVP_CIPHER_FLAG_AEAD | EVP_CIPHER_FLAG_COPY_CTRL,
    .init = cipher_chacha20_poly1305_init,
    .do_cipher = cipher_chacha20_poly1305_do_cipher,
    .cleanup = cipher_chacha20_poly1305_cleanup,
    .ctrl = cipher_chacha20_poly1305_ctrl,
};

const EVP_CIPHER *EVP_chacha20_poly1305(void) { return &cipher_chacha20_poly1305; }
