/* The Keccak sponge: SHA-3, SHAKE, Keccak-256 and the four-way SHAKE batch. */

#include <openssl/sha3.h>

#include "../../internal.h"
#include "internal.h"

/* Runs the sponge over a context that buffers partial blocks, XORs full ones into the lanes and
   permutes, then pads and reads output from the rate part of the state. The phase field enforces
   the order: absorb, then either one final call or a series of squeezes, until an Init starts
   again. While absorbing, buf_len counts input waiting at the front of buf; while squeezing, it
   counts unread output at the end of buf. The one-shot functions drive a stack context and wipe
   it, whereas the four-way functions work on bare lanes with no phase or buffer. */
static void keccak_xor_block(uint64_t A[KECCAK1600_LANES], const uint8_t *in, size_t rate) {
  for (size_t i = 0; i < rate / 8; i++) {
    A[i] ^= CRYPTO_load_u64_le(in + 8 * i);
  }
}

/* Returns how many bytes at the end of |inp| were not absorbed; the caller has to keep them. Input
   shorter than a block returns early, which spares loading and storing the state for nothing. */
size_t Keccak1600_Absorb(uint64_t A[KECCAK1600_LANES], const uint8_t *inp, size_t len,
                         size_t r) {
  if (len < r) {
    return len;
  }
  return keccak_absorb_blocks(A, inp, len, r);
}

static void keccak_extract(const uint64_t A[KECCAK1600_LANES], uint8_t *out, size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    CRYPTO_store_u64_le(out + i, A[i / 8]);
  }
  /* A partial lane is written lowest byte first, matching the little-endian stores above. A
     28-byte digest takes three whole lanes and the low four bytes of A[3]. */
  if (i < len) {
    uint64_t lane = A[i / 8];
    for (; i < len; i++) {
      out[i] = (uint8_t)lane;
      lane >>= 8;
    }
  }
}

/* Permutes between blocks but not after the last one, so a caller continuing the stream must pass
   a non-zero |permute_first|. With that flag 0, 300 bytes at a rate of 136 come out as 136, 136
   and 28 with two permutations. */
void Keccak1600_Squeeze(uint64_t A[KECCAK1600_LANES], uint8_t *out, size_t len, size_t r,
                        int permute_first) {
  int first = 1;
  while (len != 0) {
    if (!first || permute_first) {
      KeccakF1600(A);
    }
    first = 0;
    size_t block = len < r ? len : r;
    keccak_extract(A, out, block);
    out += block;
    len -= block;
  }
}

/* Leaves rate, out_len and pad alone; the Init functions set them afterwards. The old bytes in buf
   need no clearing because buf_len 0 marks them all as unused. */
void KeccakSponge_Reset(KECCAK1600_CTX *ctx) {
  OPENSSL_memset(ctx->lanes, 0, sizeof(ctx->lanes));
  ctx->buf_len = 0;
  ctx->phase = KECCAK1600_PHASE_ABSORB;
}

/* A context whose rate is not one Init could have set (a zeroed or wiped context) is
 * refused rather than absorbed into or squeezed from. */
static int keccak_rate_ok(const KECCAK1600_CTX *ctx) {
  return ctx->rate != 0 && ctx->rate <= KECCAK1600_MAX_RATE && ctx->rate % 8 == 0;
}

int KeccakSponge_Absorb(KECCAK1600_CTX *ctx, const void *in, size_t len) {
  const uint8_t *data = in;
  if (ctx->phase == KECCAK1600_PHASE_SQUEEZE || ctx->phase == KECCAK1600_PHASE_FINAL) {
    return 0;
  }
  /* Requiring buf_len below the rate keeps |room| at least 1 and the copies within one block. */
  if (!keccak_rate_ok(ctx) || ctx->buf_len >= ctx->rate) {
    return 0;
  }
  const size_t rate = ctx->rate;
  /* Earlier bytes must be absorbed before new ones, so a partial block is topped up first. With
     100 bytes buffered at a rate of 136, 50 new bytes fill the 36 free places, and the other 14
     end up in the emptied buffer. */
  if (ctx->buf_len != 0) {
    const size_t room = rate - ctx->buf_len;
    if (len < room) {
      OPENSSL_memcpy(ctx->buf + ctx->buf_len, data, len);
      ctx->buf_len += len;
      return 1;
    }
    OPENSSL_memcpy(ctx->buf + ctx->buf_len, data, room);
    keccak_xor_block(ctx->lanes, ctx->buf, rate);
    KeccakF1600(ctx->lanes);
    ctx->buf_len = 0;
    data += room;
    len -= room;
  }
  /* Whole blocks are read straight from the caller's input without passing through buf. */
  const size_t rem = Keccak1600_Absorb(ctx->lanes, data, len, rate);
  if (rem != 0) {
    /* |data| was not advanced by the call above, so the tail is found by counting back from its
       end. */
    OPENSSL_memcpy(ctx->buf, data + len - rem, rem);
  }
  ctx->buf_len = rem;
  return 1;
}

/* Pads, absorbs the last block and permutes, so the first output block is ready in the lanes. The
   phase is not changed here; the callers move it on once they have squeezed. */
int KeccakSponge_AbsorbFinal(KECCAK1600_CTX *ctx) {
  if (ctx->phase == KECCAK1600_PHASE_SQUEEZE || ctx->phase == KECCAK1600_PHASE_FINAL) {
    return 0;
  }
  if (!keccak_rate_ok(ctx) || ctx->buf_len >= ctx->rate) {
    return 0;
  }
  const size_t rate = ctx->rate;
  OPENSSL_memset(ctx->buf + ctx->buf_len, 0, rate - ctx->buf_len);
  ctx->buf[ctx->buf_len] = ctx->pad;
  /* ORed rather than assigned because both marks can share a byte: with buf_len at rate - 1, that
     byte becomes pad | 0x80. */
  ctx->buf[rate - 1] |= 0x80;
  keccak_xor_block(ctx->lanes, ctx->buf, rate);
  KeccakF1600(ctx->lanes);
  ctx->buf_len = 0;
  return 1;
}

int SHA3_Init(KECCAK1600_CTX *ctx, size_t bit_len) {
  if (ctx == NULL) {
    return 0;
  }
  if (bit_len != SHA3_224_DIGEST_BITLENGTH && bit_len != SHA3_256_DIGEST_BITLENGTH &&
      bit_len != SHA3_384_DIGEST_BITLENGTH && bit_len != SHA3_512_DIGEST_BITLENGTH) {
    return 0;
  }
  KeccakSponge_Reset(ctx);
  /* The capacity is twice the digest length, and the rate is what remains of the state: for 256
     bits, (1600 - 512) / 8 = 136 bytes; for 512 bits, 72. */
  ctx->rate = (KECCAK1600_WIDTH - 2 * bit_len) / 8;
  ctx->out_len = bit_len / 8;
  ctx->pad = SHA3_PAD_CHAR;
  return 1;
}

int SHA3_224_Init(KECCAK1600_CTX *ctx) { return SHA3_Init(ctx, SHA3_224_DIGEST_BITLENGTH); }
int SHA3_256_Init(KECCAK1600_CTX *ctx) { return SHA3_Init(ctx, SHA3_256_DIGEST_BITLENGTH); }
int SHA3_384_Init(KECCAK1600_CTX *ctx) { return SHA3_Init(ctx, SHA3_384_DIGEST_BITLENGTH); }
int SHA3_512_Init(KECCAK1600_CTX *ctx) { return SHA3_Init(ctx, SHA3_512_DIGEST_BITLENGTH); }

int SHA3_Update(KECCAK1600_CTX *ctx, const void *data, size_t len) {
  if (ctx == NULL) {
    return 0;
  }
  if (data == NULL && len != 0) {
    return 0;
  }
  /* An empty update succeeds before the phase is looked at, even on a context that is already
     finalised. */
  if (len == 0) {
    return 1;
  }
  return KeccakSponge_Absorb(ctx, data, len);
}

int SHA3_224_Update(KECCAK1600_CTX *ctx, const void *data, size_t len) {
  return SHA3_Update(ctx, data, len);
}
int SHA3_256_Update(KECCAK1600_CTX *ctx, const void *data, size_t len) {
  return SHA3_Update(ctx, data, len);
}
int SHA3_384_Update(KECCAK1600_CTX *ctx, const void *data, size_t len) {
  return SHA3_Update(ctx, data, len);
}
int SHA3_512_Update(KECCAK1600_CTX *ctx, const void *data, size_t len) {
  return SHA3_Update(ctx, data, len);
}

int SHAKE_Absorb(KECCAK1600_CTX *ctx, const void *data, size_t len) {
  return SHA3_Update(ctx, data, len);
}

int SHA3_Final(uint8_t *md, KECCAK1600_CTX *ctx) {
  if (md == NULL || ctx == NULL) {
    return 0;
  }
  /* With no digest length set, as after SHAKE_Init, this succeeds without writing |md| or changing
     the phase. */
  if (ctx->out_len == 0) {
    return 1;
  }
  if (!keccak_rate_ok(ctx)) {
    return 0;
  }
  if (!KeccakSponge_AbsorbFinal(ctx)) {
    return 0;
  }
  /* The phase doubles as |permute_first|. Padding has just permuted the state, so the first block
     must come out as it is, which relies on the absorb phase being zero. */
  Keccak1600_Squeeze(ctx->lanes, md, ctx->out_len, ctx->rate, ctx->phase);
  /* From here on, non-empty absorbs, finals and squeezes are refused until the context is
     initialised again. */
  ctx->phase = KECCAK1600_PHASE_FINAL;
  return 1;
}

int SHA3_224_Final(uint8_t *md, KECCAK1600_CTX *ctx) { return SHA3_Final(md, ctx); }
int SHA3_256_Final(uint8_t *md, KECCAK1600_CTX *ctx) { return SHA3_Final(md, ctx); }
int SHA3_384_Final(uint8_t *md, KECCAK1600_CTX *ctx) { return SHA3_Final(md, ctx); }
int SHA3_512_Final(uint8_t *md, KECCAK1600_CTX *ctx) { return SHA3_Final(md, ctx); }

int SHAKE_Init(KECCAK1600_CTX *ctx, size_t block_size) {
  if (ctx == NULL) {
    return 0;
  }
  if (block_size != SHAKE128_BLOCKSIZE && block_size != SHAKE256_BLOCKSIZE) {
    return 0;
  }
  KeccakSponge_Reset(ctx);
  ctx->rate = block_size;
  ctx->out_len = 0;
  ctx->pad = SHAKE_PAD_CHAR;
  return 1;
}

/* Produces the whole output in one call and closes the context; SHAKE_Squeeze is the way to draw
   it in pieces. A zero |len| returns success without padding, so the context can still absorb. */
int SHAKE_Final(uint8_t *md, KECCAK1600_CTX *ctx, size_t len) {
  if (md == NULL || ctx == NULL) {
    return 0;
  }
  if (len == 0) {
    ctx->out_len = 0;
    return 1;
  }
  if (!keccak_rate_ok(ctx)) {
    return 0;
  }
  ctx->out_len = len;
  if (!KeccakSponge_AbsorbFinal(ctx)) {
    return 0;
  }
  Keccak1600_Squeeze(ctx->lanes, md, len, ctx->rate, ctx->phase);
  ctx->phase = KECCAK1600_PHASE_FINAL;
  return 1;
}

/* Successive calls return consecutive parts of one stream, however the lengths are split. The
   first call also pads the input, after which no more can be absorbed. */
int SHAKE_Squeeze(uint8_t *md, KECCAK1600_CTX *ctx, size_t len) {
  if (md == NULL || ctx == NULL) {
    return 0;
  }
  if (len == 0) {
    ctx->out_len = 0;
    return 1;
  }
  if (!keccak_rate_ok(ctx) || ctx->buf_len > ctx->rate) {
    return 0;
  }
  ctx->out_len = len;
  if (ctx->phase == KECCAK1600_PHASE_FINAL) {
    return 0;
  }
  if (ctx->phase == KECCAK1600_PHASE_ABSORB) {
    if (!KeccakSponge_AbsorbFinal(ctx)) {
      return 0;
    }
  }
  const size_t rate = ctx->rate;
  if (ctx->buf_len != 0) {
    /* Unread bytes sit at the end of buf. After a first request of 10 bytes at a rate of 136,
       buf_len is 126 and the next read starts at buf + 10. */
    const uint8_t *unread = ctx->buf + rate - ctx->buf_len;
    if (ctx->buf_len >= len) {
      OPENSSL_memcpy(md, unread, len);
      ctx->buf_len -= len;
      return 1;
    }
    OPENSSL_memcpy(md, unread, ctx->buf_len);
    md += ctx->buf_len;
    len -= ctx->buf_len;
    ctx->buf_len = 0;
  }
  /* Whole blocks go directly to |md|, and only the tail uses buf: 300 bytes at a rate of 136 give
     272 here and 28 below. A request of exactly one block takes the buffered path and leaves
     nothing unread. */
  if (len > rate) {
    const size_t whole = len - (len % rate);
    /* On the first squeeze the state is fresh from padding; later, its current block has already
       been handed out, so it must be permuted before reading. */
    Keccak1600_Squeeze(ctx->lanes, md, whole, rate, ctx->phase != KECCAK1600_PHASE_ABSORB);
    /* Set before the tail is squeezed, so that the call below permutes instead of repeating the
       last block. */
    ctx->phase = KECCAK1600_PHASE_SQUEEZE;
    md += whole;
    len -= whole;
    if (len == 0) {
      return 1;
    }
  }
  Keccak1600_Squeeze(ctx->lanes, ctx->buf, rate, rate, ctx->phase != KECCAK1600_PHASE_ABSORB);
  OPENSSL_memcpy(md, ctx->buf, len);
  ctx->buf_len = rate - len;
  ctx->phase = KECCAK1600_PHASE_SQUEEZE;
  return 1;
}

static uint8_t *sha3_oneshot(int bits, const uint8_t *data, size_t len, uint8_t *out) {
  KECCAK1600_CTX ctx;
  if ((data == NULL && len != 0) || out == NULL) {
    return NULL;
  }
  int ok = SHA3_Init(&ctx, (size_t)bits) && SHA3_Update(&ctx, data, len) &&
           SHA3_Final(out, &ctx);
  /* Runs on failure as well as success, since the context holds data derived from the input. */
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : NULL;
}

uint8_t *SHA3_224(const uint8_t *data, size_t len, uint8_t *out) {
  return sha3_oneshot(SHA3_224_DIGEST_BITLENGTH, data, len, out);
}
uint8_t *SHA3_256(const uint8_t *data, size_t len, uint8_t *out) {
  return sha3_oneshot(SHA3_256_DIGEST_BITLENGTH, data, len, out);
}
uint8_t *SHA3_384(const uint8_t *data, size_t len, uint8_t *out) {
  return sha3_oneshot(SHA3_384_DIGEST_BITLENGTH, data, len, out);
}
uint8_t *SHA3_512(const uint8_t *data, size_t len, uint8_t *out) {
  return sha3_oneshot(SHA3_512_DIGEST_BITLENGTH, data, len, out);
}

/* An |out_len| of 0 writes nothing and still returns |out|; NULL is kept for failure. */
static uint8_t *shake_oneshot(size_t rate, const uint8_t *data, size_t in_len, uint8_t *out,
                              size_t out_len) {
  KECCAK1600_CTX ctx;
  if ((data == NULL && in_len != 0) || out == NULL) {
    return NULL;
  }
  int ok = SHAKE_Init(&ctx, rate) && SHAKE_Absorb(&ctx, data, in_len) &&
           SHAKE_Final(out, &ctx, out_len);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : NULL;
}

uint8_t *SHAKE128(const uint8_t *data, size_t in_len, uint8_t *out, size_t out_len) {
  return shake_oneshot(SHAKE128_BLOCKSIZE, data, in_len, out, out_len);
}
uint8_t *SHAKE256(const uint8_t *data, size_t in_len, uint8_t *out, size_t out_len) {
  return shake_oneshot(SHAKE256_BLOCKSIZE, data, in_len, out, out_len);
}

int Keccak256_Init(KECCAK1600_CTX *ctx) {
  if (ctx == NULL) {
    return 0;
  }
  KeccakSponge_Reset(ctx);
  /* The same rate as SHA3_Init computes for 256 bits; the pad byte is what makes the digests
     differ. */
  ctx->rate = 136;
  ctx->out_len = KECCAK256_DIGEST_LENGTH;
  ctx->pad = KECCAK_PAD_CHAR;
  return 1;
}

int Keccak256_Update(KECCAK1600_CTX *ctx, const void *data, size_t len) {
  if (ctx == NULL || (data == NULL && len != 0)) {
    return 0;
  }
  if (len == 0) {
    return 1;
  }
  if (ctx->rate == 0) {
    return 0;
  }
  return KeccakSponge_Absorb(ctx, data, len);
}

int Keccak256_Final(uint8_t *md, KECCAK1600_CTX *ctx) { return SHA3_Final(md, ctx); }

uint8_t *Keccak256(const uint8_t *data, size_t len, uint8_t *out) {
  KECCAK1600_CTX ctx;
  if ((data == NULL && len != 0) || out == NULL) {
    return NULL;
  }
  int ok = Keccak256_Init(&ctx) && Keccak256_Update(&ctx, data, len) &&
           Keccak256_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok ? out : NULL;
}

/* Four-way batch. */

void Keccak1600_Absorb_once_x4(uint64_t *A, const uint8_t *in0, const uint8_t *in1,
                               const uint8_t *in2, const uint8_t *in3, size_t len, size_t r,
                               uint8_t pad) {
  const uint8_t *in[4] = {in0, in1, in2, in3};
  while (len >= r) {
    for (int k = 0; k < 4; k++) {
      keccak_xor_block(A + 25 * k, in[k], r);
      in[k] += r;
    }
    keccak_f1600_x4(A);
    len -= r;
  }
  /* |len| is now below |r|, so each message's tail and its padding fit in one block. This block is
     built even for an empty tail, because the padding must be absorbed. */
  uint8_t slots[4][KECCAK1600_MAX_RATE];
  OPENSSL_memset(slots, 0, sizeof(slots));
  for (int k = 0; k < 4; k++) {
    OPENSSL_memcpy(slots[k], in[k], len);
    slots[k][r - 1] |= 0x80;
    slots[k][len] |= pad;
    /* The padded block is left unpermuted here, because the squeeze function permutes before every
       block it reads. */
    keccak_xor_block(A + 25 * k, slots[k], r);
  }
  OPENSSL_cleanse(slots, sizeof(slots));
}

/* Each output needs num_blocks * r bytes. Since every block is preceded by a permutation, a later
   call simply continues the four streams. */
void Keccak1600_Squeezeblocks_x4(uint64_t *A, uint8_t *out0, uint8_t *out1, uint8_t *out2,
                                 uint8_t *out3, size_t num_blocks, size_t r) {
  uint8_t *out[4] = {out0, out1, out2, out3};
  while (num_blocks-- > 0) {
    keccak_f1600_x4(A);
    for (int k = 0; k < 4; k++) {
      keccak_extract(A + 25 * k, out[k], r);
      out[k] += r;
    }
  }
}

int SHAKE_Init_x4(KECCAK1600_CTX_x4 ctx) {
  /* The size is taken from the type because an array parameter is really a pointer, and
     sizeof(ctx) would clear only a pointer's worth of bytes. */
  OPENSSL_memset(ctx, 0, sizeof(KECCAK1600_CTX_x4));
  return 1;
}

/* Padding is added in this same call, so each state takes one complete message, and all four share
   one length. */
int SHAKE128_Absorb_once_x4(KECCAK1600_CTX_x4 ctx, const void *in0, const void *in1,
                            const void *in2, const void *in3, size_t len) {
  Keccak1600_Absorb_once_x4(ctx, in0, in1, in2, in3, len, SHAKE128_BLOCKSIZE, SHAKE_PAD_CHAR);
  return 1;
}

int SHAKE256_Absorb_once_x4(KECCAK1600_CTX_x4 ctx, const void *in0, const void *in1,
                            const void *in2, const void *in3, size_t len) {
  Keccak1600_Absorb_once_x4(ctx, in0, in1, in2, in3, len, SHAKE256_BLOCKSIZE, SHAKE_PAD_CHAR);
  return 1;
}

int SHAKE128_Squeezeblocks_x4(uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                              KECCAK1600_CTX_x4 ctx, size_t blks) {
  Keccak1600_Squeezeblocks_x4(ctx, out0, out1, out2, out3, blks, SHAKE128_BLOCKSIZE);
  return 1;
}

int SHAKE256_Squeezeblocks_x4(uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                              KECCAK1600_CTX_x4 ctx, size_t blks) {
  Keccak1600_Squeezeblocks_x4(ctx, out0, out1, out2, out3, blks, SHAKE256_BLOCKSIZE);
  return 1;
}

int SHAKE256_x4(const uint8_t *in0, const uint8_t *in1, const uint8_t *in2, const uint8_t *in3,
                size_t in_len, uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                size_t out_len) {
  KECCAK1600_CTX_x4 state;
  uint8_t tmp[4][SHAKE256_BLOCKSIZE];
  SHAKE_Init_x4(state);
  SHAKE256_Absorb_once_x4(state, in0, in1, in2, in3, in_len);
  const size_t whole = out_len / SHAKE256_BLOCKSIZE;
  SHAKE256_Squeezeblocks_x4(out0, out1, out2, out3, state, whole);
  const size_t rem = out_len % SHAKE256_BLOCKSIZE;
  if (rem != 0) {
    /* One further block per stream is squeezed into |tmp| and cut to size, as the squeeze writes
       whole blocks only. For 300 bytes, |whole| is 2, |off| is 272 and |rem| is 28. */
    SHAKE256_Squeezeblocks_x4(tmp[0], tmp[1], tmp[2], tmp[3], state, 1);
    const size_t off = whole * SHAKE256_BLOCKSIZE;
    OPENSSL_memcpy(out0 + off, tmp[0], rem);
    OPENSSL_memcpy(out1 + off, tmp[1], rem);
    OPENSSL_memcpy(out2 + off, tmp[2], rem);
    OPENSSL_memcpy(out3 + off, tmp[3], rem);
  }
  OPENSSL_cleanse(tmp, sizeof(tmp));
  OPENSSL_cleanse(state, sizeof(state));
  return 1;
}
