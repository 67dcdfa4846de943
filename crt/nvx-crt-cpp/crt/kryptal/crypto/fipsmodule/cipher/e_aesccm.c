/* AES in counter with CBC-MAC mode (RFC 3610): the fixed-parameter AEADs of Bluetooth and
 * Matter, and the cipher descriptors whose nonce, tag and message lengths are set by control
 * commands before the one call that processes the whole message. */

#include <openssl/aead.h>
#include <openssl/cipher.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/thread.h>

#include <immintrin.h>
#include <limits.h>
#include <string.h>

#include "../../internal.h"
#include "../aes/internal.h"
#include "../modes/internal.h"
#include "internal.h"

/* Builds two interfaces on one CCM core: ccm128_init_state turns nonce, additional data and text
   length into a first counter block and a running MAC, and ccm128_seal, or ccm128_encrypt followed
   by ccm128_compute_mac, finishes the message. The MAC covers plaintext, so sealing reads it
   before overwriting it and opening decrypts first. The AEADs do this in one call with L fixed at
   2. The cipher descriptors spread it over several calls and track progress in flags: tag and
   nonce lengths come before the key, then the nonce, the text length, optional additional data and
   the whole text. */
typedef struct {
  block128_fn block;
  ctr32_blocks_fn ctr;
  uint32_t M;
  uint32_t L;
} ccm128_params;

/* During setup |counter| holds the first MAC input block; afterwards it is the counter block,
   whose last L bytes are reset by each user. |mac| is the CBC-MAC accumulator and becomes the tag
   once masked and cut to M bytes. */
typedef struct {
  uint8_t counter[16];
  uint8_t mac[16];
} ccm128_running_state;

/* Leaves |state| ready for the text: nonce and flags in the counter block, additional data already
   absorbed by the MAC. M must be even and from 4 to 16, and L from 2 to 8; neither is checked
   here, so callers have to ensure it. Returns 0 when nonce or text length does not fit L, or the
   block limit is passed. */
static int ccm128_init_state(const ccm128_params *params, ccm128_running_state *state,
                             const AES_KEY *key, const uint8_t *nonce, size_t nonce_len,
                             const uint8_t *aad, size_t aad_len, size_t plaintext_len) {
  const block128_fn block = params->block;
  const uint32_t M = params->M, L = params->L;

  /* Nonce and length field share the 15 bytes after the flags byte: L = 2 needs a 13-byte nonce, L
     = 8 a 7-byte one. */
  if (nonce_len != 15 - L) {
    return 0;
  }
  /* The length field holds L bytes. */
  if (L < sizeof(uint64_t) && (uint64_t)plaintext_len >= ((uint64_t)1 << (L * 8))) {
    /* L = 8 skips this test: every 64-bit length fits, and shifting a 64-bit value by 64 would be
       undefined. */
    return 0;
  }

  OPENSSL_memset(state, 0, sizeof(*state));
  /* The flags byte binds both sizes into the MAC. For M = 4 and L = 2 it is 1 | (1 << 3) = 0x09,
     or 0x49 once additional data sets the bit below. */
  state->counter[0] = (uint8_t)((L - 1) | ((M - 2) / 2) << 3);
  if (aad_len != 0) {
    state->counter[0] |= 0x40;
  }
  OPENSSL_memcpy(&state->counter[1], nonce, nonce_len);
  uint64_t len = (uint64_t)plaintext_len;
  /* Big-endian length in the last L bytes: with L = 2, 0x1234 puts 0x34 in byte 15 and 0x12 in
     byte 14. */
  for (uint32_t i = 0; i < L; i++) {
    state->counter[15 - i] = (uint8_t)len;
    len >>= 8;
  }

  (*block)(state->counter, state->mac, key);
  /* Counts block-cipher calls for the limit below, starting with the one just made. */
  size_t blocks = 1;

  if (aad_len != 0) {
    unsigned i;
    /* The length prefix is XORed straight into the accumulator, as the start of the next MAC
       block. Two bytes serve up to 0xfeff, so their first byte is never 0xff, which marks the
       longer forms. For 20 bytes of data the prefix is 00 14 and the data starts at i = 2. */
    if (aad_len <= 0xfeff) {
      state->mac[0] ^= (uint8_t)(aad_len >> 8);
      state->mac[1] ^= (uint8_t)aad_len;
      i = 2;
    } else if ((uint64_t)aad_len <= 0xffffffffu) {
      state->mac[0] ^= 0xff;
      state->mac[1] ^= 0xfe;
      for (unsigned j = 0; j < 4; j++) {
        state->mac[2 + j] ^= (uint8_t)((uint64_t)aad_len >> (24 - 8 * j));
      }
      i = 6;
    } else {
      state->mac[0] ^= 0xff;
      state->mac[1] ^= 0xff;
      for (unsigned j = 0; j < 8; j++) {
        state->mac[2 + j] ^= (uint8_t)((uint64_t)aad_len >> (56 - 8 * j));
      }
      i = 10;
    }
    /* The first block takes what the prefix left free, later ones 16 bytes each. Bytes not reached
       in the last block stay as they are, which equals zero padding. With the 2-byte prefix, 14
       bytes of data fill one block and 15 need a second. */
    do {
      for (; i < 16 && aad_len != 0; i++) {
        state->mac[i] ^= *aad;
        aad++;
        aad_len--;
      }
      (*block)(state->mac, state->mac, key);
      blocks++;
      i = 0;
    } while (aad_len != 0);
  }

  /* At most 2^61 block-cipher calls under one key and nonce. */
  size_t remaining_blocks = 2 * ((plaintext_len + 15) / 16) + 1;
  /* Each text block costs one call for the MAC and one for the key stream, and the tag mask one
     more. With 20 bytes of additional data and 33 of text, |blocks| is 3 and |remaining_blocks| 2
     * 3 + 1 = 7, 10 in all. The first two tests catch size_t wrap-around before the sum is
     trusted. */
  if (plaintext_len + 15 < plaintext_len || remaining_blocks + blocks < blocks ||
      (uint64_t)remaining_blocks + blocks > (UINT64_C(1) << 61)) {
    return 0;
  }

  /* Counter blocks keep only L - 1 in their flags. */
  state->counter[0] &= 7;
  return 1;
}

/* XORs the key stream over |in|, so the same call encrypts and decrypts. It sets the counter field
   itself and leaves |mac| alone, so it can run before or after ccm128_compute_mac on the same
   state. */
static void ccm128_encrypt(const ccm128_params *params, ccm128_running_state *state,
                           const AES_KEY *key, uint8_t *out, const uint8_t *in, size_t len) {
  /* Counter 0 makes the tag mask; the message starts at counter 1. */
  OPENSSL_memset(state->counter + 16 - params->L, 0, params->L);
  state->counter[15] = 1;
  uint8_t partial_buf[16];
  unsigned num = 0;
  /* This kernel counts in the last four bytes, even where L is 2. Lengths accepted for L = 2 stay
     below 65536 bytes, so counters end at 4096 and never carry into the nonce bytes. */
  if (params->ctr != NULL) {
    CRYPTO_ctr128_encrypt_ctr32(in, out, len, key, state->counter, partial_buf, &num,
                                params->ctr);
  } else {
    CRYPTO_ctr128_encrypt(in, out, len, key, state->counter, partial_buf, &num, params->block);
  }
  /* The buffer can hold unused key stream from a partial last block. */
  OPENSSL_cleanse(partial_buf, sizeof(partial_buf));
}

/* The CBC-MAC over whole blocks with AES-NI, the accumulator kept in a register: the chain is
 * serial, so the per-block call and memory round trip of the generic loop would dominate.
 * AES's last round ends in a XOR with its round key, so the next block and the first round
 * key are folded into that key: the chain is the rounds alone, no XOR between blocks. */
__attribute__((target("aes,sse2"))) static void ccm128_mac_blocks_hw(uint8_t mac[16],
                                                                     const AES_KEY *key,
                                                                     const uint8_t *in,
                                                                     size_t blocks) {
  /* The first block is loaded ahead of the loop, so zero blocks would read input that is not
     there. */
  if (blocks == 0) {
    return;
  }
  const __m128i *rk = (const __m128i *)key->round_keys;
  /* |rounds| is one less than the index of the last round key. For AES-128 |last| is 10: the loop
     applies keys 1 to 9 and the final round uses key 10. */
  const unsigned last = key->rounds + 1;
  const __m128i rk0 = _mm_loadu_si128(rk), rkl = _mm_loadu_si128(rk + last);
  __m128i m = _mm_loadu_si128((const __m128i *)mac);
  m = _mm_xor_si128(_mm_xor_si128(m, _mm_loadu_si128((const __m128i *)in)), rk0);
  for (size_t b = 0; b < blocks; b++, in += 16) {
    /* After the last block nothing is folded in, so the final round uses the plain round key and
       |m| ends as the true CBC-MAC value. */
    const __m128i next =
        b + 1 < blocks ? _mm_xor_si128(_mm_loadu_si128((const __m128i *)(in + 16)), rk0)
                       : _mm_setzero_si128();
    for (unsigned i = 1; i < last; i++) {
      m = _mm_aesenc_si128(m, _mm_loadu_si128(rk + i));
    }
    m = _mm_aesenclast_si128(m, _mm_xor_si128(rkl, next));
  }
  _mm_storeu_si128((__m128i *)mac, m);
}

/* Encryption of whole blocks with AES-NI, the CBC-MAC of each plain block and the counter
 * block of its key stream run through the rounds together: the counter block fills the
 * latency of the serial MAC chain, which holds the rounds alone (the next block folded into
 * the last round's key, as above). |ctr| is counter block 1 on entry and the next counter
 * block on return (32-bit big-endian increment, as the counter kernels do). */
__attribute__((target("aes,sse4.1,ssse3"))) static void ccm128_seal_blocks_hw(
    uint8_t mac[16], uint8_t ctr[16], const AES_KEY *key, uint8_t *out, const uint8_t *in,
    size_t blocks) {
  if (blocks == 0) {
    return;
  }
  const __m128i *rk = (const __m128i *)key->round_keys;
  const unsigned last = key->rounds + 1;
  const __m128i rk0 = _mm_loadu_si128(rk), rkl = _mm_loadu_si128(rk + last);
  /* Reverses all 16 bytes, which brings the big-endian counter in bytes 12 to 15 into lane 0 as a
     native integer. */
  const __m128i bswap = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m128i m = _mm_loadu_si128((const __m128i *)mac);
  __m128i c = _mm_loadu_si128((const __m128i *)ctr);
  uint32_t n = (uint32_t)_mm_extract_epi32(_mm_shuffle_epi8(c, bswap), 0);
  m = _mm_xor_si128(_mm_xor_si128(m, _mm_loadu_si128((const __m128i *)in)), rk0);
  for (size_t b = 0; b < blocks; b++, in += 16, out += 16) {
    const __m128i p = _mm_loadu_si128((const __m128i *)in);
    /* Read before this block's output is written: |out| may be |in|. */
    const __m128i next =
        b + 1 < blocks ? _mm_xor_si128(_mm_loadu_si128((const __m128i *)(in + 16)), rk0)
                       : _mm_setzero_si128();
    /* Only the last four bytes change from block to block; the first twelve come unchanged from
       |ctr|. Block b uses counter n + b. */
    __m128i k = _mm_insert_epi32(c, (int)__builtin_bswap32(n + (uint32_t)b), 3);
    k = _mm_xor_si128(k, rk0);
    for (unsigned i = 1; i < last; i++) {
      const __m128i r = _mm_loadu_si128(rk + i);
      m = _mm_aesenc_si128(m, r);
      k = _mm_aesenc_si128(k, r);
    }
    m = _mm_aesenclast_si128(m, _mm_xor_si128(rkl, next));
    /* Folding the plaintext into the last round key makes the final round yield ciphertext
       directly, with no separate XOR of the key stream. */
    _mm_storeu_si128((__m128i *)out, _mm_aesenclast_si128(k, _mm_xor_si128(rkl, p)));
  }
  _mm_storeu_si128((__m128i *)mac, m);
  /* Hands back the first unused counter for a partial tail: starting at 1, two blocks return 3. */
  _mm_storeu_si128((__m128i *)ctr,
                   _mm_insert_epi32(c, (int)__builtin_bswap32(n + (uint32_t)blocks), 3));
}

/* Continues from whatever |state->mac| already holds, so it can take a whole message or just the
   tail after the interleaved kernel. Writes |tag_len| bytes of tag, and returns 0 without touching
   |out_tag| unless that length equals M. */
static int ccm128_compute_mac(const ccm128_params *params, ccm128_running_state *state,
                              const AES_KEY *key, uint8_t *out_tag, size_t tag_len,
                              const uint8_t *in, size_t len) {
  const block128_fn block = params->block;
  if (tag_len != params->M) {
    return 0;
  }
  /* The block function chosen at key setup shows whether the AES-NI kernel, which reads the round
     keys directly, may be used. It takes the whole blocks and leaves at most 15 bytes for the code
     below. */
  if (params->block == aes_hw_encrypt_wrapper && len >= 16) {
    ccm128_mac_blocks_hw(state->mac, key, in, len / 16);
    in += len - len % 16;
    len %= 16;
  }
  while (len >= 16) {
    /* Word-wide, so the block function's 16-byte load is not stalled behind byte stores. */
    uint64_t m[2], d[2];
    OPENSSL_memcpy(m, state->mac, 16);
    OPENSSL_memcpy(d, in, 16);
    m[0] ^= d[0];
    m[1] ^= d[1];
    OPENSSL_memcpy(state->mac, m, 16);
    (*block)(state->mac, state->mac, key);
    in += 16;
    len -= 16;
  }
  /* A short last block is zero-padded by XORing only the bytes present. An empty remainder adds no
     block, so text of exact block length gets no extra padding block. */
  if (len > 0) {
    for (size_t i = 0; i < len; i++) {
      state->mac[i] ^= in[i];
    }
    (*block)(state->mac, state->mac, key);
  }

  /* Counter 0 is kept for the tag: its encryption masks the MAC, and text blocks start at 1 so
     that they never share that key stream. */
  OPENSSL_memset(state->counter + 16 - params->L, 0, params->L);
  uint8_t s0[16];
  (*block)(state->counter, s0, key);
  for (size_t i = 0; i < tag_len; i++) {
    out_tag[i] = state->mac[i] ^ s0[i];
  }
  OPENSSL_cleanse(s0, sizeof(s0));
  return 1;
}

/* MAC then encryption of |in| into |out| with tag |tag_len|: on AES-NI the whole blocks go
 * through the interleaved kernel, the tail through the generic steps. */
static int ccm128_seal(const ccm128_params *params, ccm128_running_state *state,
                       const AES_KEY *key, uint8_t *out, uint8_t *out_tag, size_t tag_len,
                       const uint8_t *in, size_t len) {
  /* Checked before any output, so a length mismatch leaves |out| unwritten. */
  if (tag_len != params->M) {
    return 0;
  }
  /* The kernel increments four counter bytes, more than the length field has when L is 2 or 3, so
     those sizes take the generic steps, as do all the AEADs here. The MAC runs first because
     encrypting in place would destroy the plaintext it reads. */
  if (params->block != aes_hw_encrypt_wrapper || len < 16 || params->L < 4) {
    if (!ccm128_compute_mac(params, state, key, out_tag, tag_len, in, len)) {
      return 0;
    }
    ccm128_encrypt(params, state, key, out, in, len);
    return 1;
  }
  const size_t whole = len - len % 16;
  /* A separate copy, because ccm128_compute_mac resets the counter field in |state| to 0 for the
     tag mask, while the tail still needs the counter the kernel returns. */
  uint8_t ctr[16];
  OPENSSL_memcpy(ctr, state->counter, 16);
  OPENSSL_memset(ctr + 16 - params->L, 0, params->L);
  ctr[15] = 1;
  ccm128_seal_blocks_hw(state->mac, ctr, key, out, in, whole / 16);
  /* The tail: MAC, tag from counter 0, then the key stream from the next counter. */
  if (!ccm128_compute_mac(params, state, key, out_tag, tag_len, in + whole, len - whole)) {
    return 0;
  }
  /* For 40 bytes, the kernel handles 32 with counters 1 and 2 and returns 3, which makes the key
     stream for the last 8. */
  if (len > whole) {
    uint8_t ks[16];
    params->block(ctr, ks, key);
    for (size_t i = 0; i < len - whole; i++) {
      out[whole + i] = in[whole + i] ^ ks[i];
    }
    OPENSSL_cleanse(ks, sizeof(ks));
  }
  return 1;
}

/* Expands the key and picks both routines for it. |ctr| may end up NULL, in which case
   ccm128_encrypt falls back to the block function. M and L are not set here and must be filled in
   by the caller. */
static void ccm128_set_key(AES_KEY *aes_key, ccm128_params *params, const uint8_t *key,
                           size_t key_bytes) {
  params->ctr = aes_ctr_set_key(aes_key, NULL, &params->block, key, key_bytes);
}

/* The AEADs. */

typedef struct {
  AES_KEY key;
  ccm128_params params;
} aead_aes_ccm_ctx;

/* Shared setup for the three fixed tag sizes. A tag length given explicitly has to equal M: asking
   the 4-byte variant for 8 bytes fails, as does asking for fewer. */
static int aead_aes_ccm_init(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len,
                             size_t tag_len, unsigned M) {
  if (key_len != ctx->aead->key_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_KEY_LENGTH);
    return 0;
  }
  if (tag_len == EVP_AEAD_DEFAULT_TAG_LENGTH) {
    tag_len = M;
  }
  if (tag_len != M) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TAG_TOO_LARGE);
    return 0;
  }
  aead_aes_ccm_ctx *ccm_ctx = (aead_aes_ccm_ctx *)&ctx->state;
  ccm128_set_key(&ccm_ctx->key, &ccm_ctx->params, key, key_len);
  ctx->tag_len = (uint8_t)tag_len;
  if (M < 4 || M > 16 || (M & 1) != 0) {
    OPENSSL_PUT_ERROR(CIPHER, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  ccm_ctx->params.M = M;
  /* A 2-byte length field goes with the 13-byte nonce in the descriptors, since 15 - 2 = 13.
     Changing one without the other would make ccm128_init_state refuse every nonce. */
  ccm_ctx->params.L = 2;
  return 1;
}

/* Key schedule and parameters sit inside the context's own state and own no allocation, so there
   is nothing to free. */
static void aead_aes_ccm_cleanup(EVP_AEAD_CTX *ctx) { (void)ctx; }

/* Writes ciphertext to |out| and the tag apart from it. |extra_in| is ignored, in line with the
   descriptor, which declares it unsupported. */
static int aead_aes_ccm_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag,
                                     size_t *out_tag_len, size_t max_out_tag_len,
                                     const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
                                     size_t in_len, const uint8_t *extra_in,
                                     size_t extra_in_len, const uint8_t *ad, size_t ad_len) {
  (void)extra_in;
  (void)extra_in_len;
  const aead_aes_ccm_ctx *ccm_ctx = (const aead_aes_ccm_ctx *)&ctx->state;
  /* With L = 2 the longest text is 65535 bytes. Testing here reports the size error before any
     other work. */
  if ((uint64_t)in_len >= ((uint64_t)1 << (ccm_ctx->params.L * 8))) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < ctx->tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len != EVP_AEAD_nonce_length(ctx->aead)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  /* Per-message state lives on the stack, so the context is only read and keeps nothing between
     messages. */
  ccm128_running_state state;
  if (!ccm128_init_state(&ccm_ctx->params, &state, &ccm_ctx->key, nonce, nonce_len, ad,
                         ad_len, in_len) ||
      !ccm128_seal(&ccm_ctx->params, &state, &ccm_ctx->key, out, out_tag, ctx->tag_len, in,
                   in_len)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  *out_tag_len = ctx->tag_len;
  return 1;
}

/* Mirror of sealing: decrypts into |out|, recomputes the tag over the result and compares. Returns
   1 only when the tags match. */
static int aead_aes_ccm_open_gather(const EVP_AEAD_CTX *ctx, uint8_t *out, const uint8_t *nonce,
                                    size_t nonce_len, const uint8_t *in, size_t in_len,
                                    const uint8_t *in_tag, size_t in_tag_len, const uint8_t *ad,
                                    size_t ad_len) {
  const aead_aes_ccm_ctx *ccm_ctx = (const aead_aes_ccm_ctx *)&ctx->state;
  if ((uint64_t)in_len >= ((uint64_t)1 << (ccm_ctx->params.L * 8))) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (nonce_len != EVP_AEAD_nonce_length(ctx->aead)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  /* A tag of the wrong length is reported just like one that does not match. */
  if (in_tag_len != ctx->tag_len) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  ccm128_running_state state;
  if (!ccm128_init_state(&ccm_ctx->params, &state, &ccm_ctx->key, nonce, nonce_len, ad,
                         ad_len, in_len)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  /* The MAC is defined over plaintext, so decryption has to come first and the MAC below reads
     |out| rather than |in|. */
  ccm128_encrypt(&ccm_ctx->params, &state, &ccm_ctx->key, out, in, in_len);
  uint8_t tag[16];
  OPENSSL_memset(tag, 0, sizeof(tag));
  if (!ccm128_compute_mac(&ccm_ctx->params, &state, &ccm_ctx->key, tag, ctx->tag_len, out,
                          in_len)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  /* CRYPTO_memcmp takes the same time wherever the tags differ, so timing does not show how many
     leading bytes were right. */
  if (CRYPTO_memcmp(tag, in_tag, ctx->tag_len) != 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  return 1;
}

/* This and the next two wrappers differ only in the tag size they fix: 4, 8 and 16 bytes. */
static int aead_aes_ccm_bluetooth_init(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len,
                                       size_t tag_len) {
  return aead_aes_ccm_init(ctx, key, key_len, tag_len, 4);
}

static int aead_aes_ccm_bluetooth_8_init(EVP_AEAD_CTX *ctx, const uint8_t *key,
                                         size_t key_len, size_t tag_len) {
  return aead_aes_ccm_init(ctx, key, key_len, tag_len, 8);
}

static int aead_aes_ccm_matter_init(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len,
                                    size_t tag_len) {
  return aead_aes_ccm_init(ctx, key, key_len, tag_len, 16);
}

/* Defines static storage, a one-time initialiser and the public getter for one AEAD. CRYPTO_once
   fills the table on first use, even with several threads calling, and each call returns the same
   pointer. |tag| has to equal the M its |init_fn| passes on, as callers size buffers by the
   overhead. */
#define DEFINE_CCM_AEAD(name, tag, id, init_fn)                        \
  static EVP_AEAD aead_##name##_storage;                               \
  static CRYPTO_once_t aead_##name##_once = CRYPTO_ONCE_INIT;          \
  static void aead_##name##_init(void) {                               \
    EVP_AEAD *out = &aead_##name##_storage;                            \
    OPENSSL_memset(out, 0, sizeof(EVP_AEAD));                          \
    out->key_len = 16;                                                 \
    out->nonce_len = 13;                                               \
    out->overhead = tag;                                               \
    out->max_tag_len = tag;                                            \
    out->aead_id = id;                                                 \
    out->seal_scatter_supports_extra_in = 0;                           \
    out->init = init_fn;                                               \
    out->cleanup = aead_aes_ccm_cleanup;                               \
    out->seal_scatter = aead_aes_ccm_seal_scatter;                     \
    out->open_gather = aead_aes_ccm_open_gather;                       \
    out->copy_state = aead_ctx_copy_state_trivial;                     \
  }                                                                    \
  const EVP_AEAD *EVP_aead_##name(void) {                              \
    CRYPTO_once(&aead_##name##_once, aead_##name##_init);              \
    return &aead_##name##_storage;                                     \
  }

DEFINE_CCM_AEAD(aes_128_ccm_bluetooth, 4, AEAD_AES_128_CCM_BLUETOOTH_ID,
                aead_aes_ccm_bluetooth_init)
DEFINE_CCM_AEAD(aes_128_ccm_bluetooth_8, 8, AEAD_AES_128_CCM_BLUETOOTH_8_ID,
                aead_aes_ccm_bluetooth_8_init)
DEFINE_CCM_AEAD(aes_128_ccm_matter, 16, AEAD_AES_128_CCM_MATTER_ID, aead_aes_ccm_matter_init)

/* The cipher descriptors. */

typedef struct {
  AES_KEY key;
  ccm128_params params;
  ccm128_running_state state;
  /* Progress of the current message: |len_set| means its length was announced, |ccm_set| that
     additional data went into the MAC, |message_done| that the text was processed and a new nonce
     is due. */
  uint8_t key_set, iv_set, tag_set, len_set, ccm_set, message_done;
  /* Set while |tag| is the one this context computed encrypting: never an expected tag. */
  uint8_t tag_computed;
  /* Sizes requested through control commands. The core reads the copies in |params|, which are
     refreshed only when a key is set. */
  uint32_t L, M;
  uint64_t message_len;
  uint8_t tag[16];
  /* Room for the longest nonce, 15 - L bytes at the smallest L of 2. */
  uint8_t nonce[13];
} cipher_aes_ccm_state;

/* The record must start on a 16-byte boundary; the context's block is 8-byte aligned, so it
 * is 8 bytes longer and the record starts at the first boundary. */
#define CIPHER_AES_CCM_STATE_SIZE (sizeof(cipher_aes_ccm_state) + 8)

/* Rounds up to the next multiple of 16: a block at an address ending in 8 has its record 8 bytes
   in, one ending in 0 at its start. Every access to the record must go through here. */
static cipher_aes_ccm_state *ccm_from_cipher_state(void *cipher_state) {
  uintptr_t p = (uintptr_t)cipher_state;
  p = (p + 15) & ~(uintptr_t)15;
  return (cipher_aes_ccm_state *)p;
}

/* Keeps M and L in the range the flags byte can encode, and keeps 15 - L between 7 and 13 so the
   nonce copy fits its array. */
static int ccm_params_ok(const cipher_aes_ccm_state *cctx) {
  return cctx->M >= 4 && cctx->M <= 16 && (cctx->M & 1) == 0 && cctx->L >= 2 && cctx->L <= 8;
}

/* Key and nonce may arrive together or in separate calls; a call with neither changes only the tag
   flags. */
static int cipher_aes_ccm_init(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv,
                               int enc) {
  cipher_aes_ccm_state *cctx = ccm_from_cipher_state(ctx->cipher_state);
  if (!enc && cctx->tag_computed) {
    /* Decrypting, the tag of the last encryption is no tag to check against; one set for
     * decryption stays. */
    cctx->tag_set = 0;
    cctx->tag_computed = 0;
  }
  if (key == NULL && iv == NULL) {
    return 1;
  }
  if (key != NULL) {
    ccm128_set_key(&cctx->key, &cctx->params, key, ctx->key_length);
    if (!ccm_params_ok(cctx)) {
      return 0;
    }
    /* Fixes the sizes for this key. A tag or nonce length changed later disagrees with |params|,
       and processing then fails until the key is set again. */
    cctx->params.M = cctx->M;
    cctx->params.L = cctx->L;
    cctx->key_set = 1;
  }
  if (iv != NULL) {
    if (!ccm_params_ok(cctx)) {
      return 0;
    }
    /* Reads 15 - L bytes from |iv|, so the nonce length has to be chosen before this call. */
    OPENSSL_memcpy(cctx->nonce, iv, 15 - cctx->L);
    cctx->iv_set = 1;
    /* A new nonce starts a new message: the length and MAC state of one that failed before
     * its text (or was never finished) would otherwise carry the old nonce into it. */
    cctx->len_set = 0;
    cctx->ccm_set = 0;
  }
  /* A key alone also clears this, but |iv_set| stays 0 after a finished message, so another one
     still needs a nonce. */
  cctx->message_done = 0;
  return 1;
}

/* The pointers select the step: neither buffer announces the length, |in| alone is additional
   data, both are the text. Returns the byte count, so 0 is a valid result for empty input, and -1
   on failure. */
static int cipher_aes_ccm_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in,
                                 size_t len) {
  cipher_aes_ccm_state *cctx = ccm_from_cipher_state(ctx->cipher_state);
  /* Tested before |message_done|, so a closing call without input succeeds even after the text was
     processed. */
  if (in == NULL && out != NULL) {
    return 0;
  }
  if (cctx->message_done) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_OPERATION);
    return -1;
  }
  /* The INT_MAX bound exists because the length is returned as an int. */
  if (!cctx->iv_set || len > INT_MAX || !cctx->key_set) {
    return -1;
  }
  if (out == NULL && in == NULL) {
    cctx->message_len = len;
    cctx->len_set = 1;
    return (int)len;
  }
  if (out == NULL) {
    /* Additional data comes in one call: a second would restart the MAC and silently drop
     * what came before, so it is refused. */
    if ((len != 0 && !cctx->len_set) || cctx->ccm_set) {
      return -1;
    }
    if (!ccm128_init_state(&cctx->params, &cctx->state, &cctx->key, cctx->nonce,
                           15 - cctx->L, in, len, cctx->message_len)) {
      return -1;
    }
    cctx->ccm_set = 1;
    return (int)len;
  }

  /* The length is needed up front because it is part of the first MAC block. Decryption also needs
     the expected tag by now, since the text is checked within this same call. */
  if ((!ctx->encrypting && (!cctx->tag_set || cctx->tag_computed)) || !cctx->len_set) {
    return -1;
  }
  /* B0 names the announced length; a different length would be authenticated under the
   * wrong one, and a longer text could carry the counter into the nonce bytes. */
  if ((uint64_t)len != cctx->message_len) {
    return -1;
  }
  if (!cctx->ccm_set) {
    if (!ccm128_init_state(&cctx->params, &cctx->state, &cctx->key, cctx->nonce,
                           15 - cctx->L, NULL, 0, cctx->message_len)) {
      return -1;
    }
  }
  /* Cleared before the work starts, so a failure below uses up the nonce just as success does. */
  cctx->message_done = 1;
  cctx->iv_set = 0;
  cctx->len_set = 0;
  cctx->ccm_set = 0;

  if (ctx->encrypting) {
    if (!ccm128_seal(&cctx->params, &cctx->state, &cctx->key, out, cctx->tag, cctx->M, in,
                     len)) {
      return -1;
    }
    /* Keeps the tag for EVP_CIPHER_CTRL_GET_TAG and marks it as computed here, so that a switch to
       decryption does not take it for an expected one. */
    cctx->tag_set = 1;
    cctx->tag_computed = 1;
    return (int)len;
  }

  ccm128_encrypt(&cctx->params, &cctx->state, &cctx->key, out, in, len);
  uint8_t computed[16];
  OPENSSL_memset(computed, 0, sizeof(computed));
  if (!ccm128_compute_mac(&cctx->params, &cctx->state, &cctx->key, computed, cctx->M, out,
                          len) ||
      CRYPTO_memcmp(computed, cctx->tag, cctx->M) != 0) {
    /* The text was written before its tag could be checked, so a mismatch wipes it rather than
       leaving unauthenticated plaintext with the caller. */
    OPENSSL_cleanse(out, len);
    return -1;
  }
  /* An expected tag serves one successful message; the next needs its own. */
  cctx->tag_set = 0;
  return (int)len;
}

static int cipher_aes_ccm_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr) {
  cipher_aes_ccm_state *cctx = ccm_from_cipher_state(ctx->cipher_state);
  switch (type) {
    case EVP_CIPHER_CTRL_INIT:
      OPENSSL_cleanse(cctx, sizeof(*cctx));
      /* Defaults until a control command changes them: an 8-byte length field, hence a 7-byte
         nonce, and a 14-byte tag. */
      cctx->L = 8;
      cctx->M = 14;
      return 1;

    case EVP_CIPHER_CTRL_COPY: {
      EVP_CIPHER_CTX *out = ptr;
      cipher_aes_ccm_state *cctx_out = ccm_from_cipher_state(out->cipher_state);
      /* The raw copy may put the record 8 bytes off the copy's boundary: move it there. */
      OPENSSL_memmove(cctx_out,
                      (uint8_t *)out->cipher_state +
                          ((uint8_t *)cctx - (uint8_t *)ctx->cipher_state),
                      sizeof(cipher_aes_ccm_state));
      return 1;
    }

    case EVP_CIPHER_CTRL_SET_IV_LENGTH:
      if (arg < 7 || arg > 13) {
        return 0;
      }
      /* Nonce and length field trade bytes: a 12-byte nonce gives L = 3 and so limits the text to
         less than 2^24 bytes. */
      cctx->L = (uint32_t)(15 - arg);
      return 1;

    case EVP_CIPHER_CTRL_GET_TAG:
      /* The caller must ask for exactly M bytes. Reading consumes the tag, so a second request
         fails. */
      if (!ctx->encrypting || !cctx->tag_set || arg < 0 || (uint32_t)arg != cctx->M) {
        return 0;
      }
      OPENSSL_memcpy(ptr, cctx->tag, cctx->M);
      cctx->iv_set = 0;
      cctx->tag_set = 0;
      cctx->tag_computed = 0;
      cctx->len_set = 0;
      cctx->ccm_set = 0;
      return 1;

    case EVP_CIPHER_CTRL_SET_TAG:
      if (arg < 4 || arg > 16 || (arg & 1) != 0) {
        return 0;
      }
      /* While encrypting, only the tag's length can be set, with a NULL |ptr|; the value comes
         from the encryption itself. */
      if (ctx->encrypting && ptr != NULL) {
        return 0;
      }
      if (ptr != NULL) {
        OPENSSL_memcpy(cctx->tag, ptr, (size_t)arg);
        cctx->tag_set = 1;
        cctx->tag_computed = 0;
      }
      cctx->M = (uint32_t)arg;
      return 1;

    case EVP_CIPHER_CTRL_CCM_SET_L:
      if (arg < 2 || arg > 8) {
        return 0;
      }
      cctx->L = (uint32_t)arg;
      return 1;

    case EVP_CIPHER_CTRL_GET_IV_LENGTH:
      *(int *)ptr = (int)(15 - cctx->L);
      return 1;

    default:
      return -1;
  }
}

/* Like the AEAD macro, fills a static table once and returns the same pointer each time. The
   |iv_length| of 13 is the longest nonce; the number of bytes init reads follows L and is 7 by
   default. The state size includes the 8 spare bytes that ccm_from_cipher_state needs for
   alignment. */
#define DEFINE_CCM_CIPHER(name, nid_v, keylen)                                       \
  static EVP_CIPHER name##_storage;                                                  \
  static CRYPTO_once_t name##_once = CRYPTO_ONCE_INIT;                               \
  static void name##_init(void) {                                                    \
    EVP_CIPHER *out = &name##_storage;                                               \
    OPENSSL_memset(out, 0, sizeof(EVP_CIPHER));                                      \
    out->nid = nid_v;                                                                \
    out->block_size = 1;                                                             \
    out->key_length = keylen;                                                        \
    out->iv_length = 13;                                                             \
    out->state_size = CIPHER_AES_CCM_STATE_SIZE;                                     \
    out->flags = EVP_CIPHER_MODE_CCM | EVP_CIPHER_FLAG_INIT_WITHOUT_KEY |            \
                 EVP_CIPHER_FLAG_OWN_IV | EVP_CIPHER_FLAG_INIT_CTRL |                \
                 EVP_CIPHER_FLAG_OWN_BUFFERING | EVP_CIPHER_FLAG_AEAD |              \
                 EVP_CIPHER_FLAG_COPY_CTRL;                                          \
    out->init = cipher_aes_ccm_init;                                                 \
    out->do_cipher = cipher_aes_ccm_cipher;                                          \
    out->ctrl = cipher_aes_ccm_ctrl;                                                 \
  }                                                                                  \
  const EVP_CIPHER *EVP_##name(void) {                                               \
    CRYPTO_once(&name##_once, name##_init);                                          \
    return &name##_storage;                                                          \
  }

DEFINE_CCM_CIPHER(aes_128_ccm, NID_aes_128_ccm, 16)
DEFINE_CCM_CIPHER(aes_192_ccm, NID_aes_192_ccm, 24)
DEFINE_CCM_CIPHER(aes_256_ccm, NID_aes_256_ccm, 32)
