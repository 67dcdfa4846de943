/* ML-DSA sampling: the matrix A-hat, the secrets s1 and s2, the masks y and the challenge c,
 * from SHAKE streams computed four at a time where a set needs four or more. */

#include <openssl/mem.h>
#include <openssl/sha3.h>

#include "internal.h"

#include "../../internal.h"

/* 840 bytes hold 280 three-byte candidates for 256 coefficients, and about 99.9% are accepted, so
   a further block is rarely needed. */
#define MLDSA_UNIFORM_FIRST_BYTES (5 * SHAKE128_BLOCKSIZE) /* 840 */
/* Each buffer is somewhat larger than its first squeeze: 864 against 840 bytes, 288 against at
   most 272, and 704 against 680. */
#define MLDSA_UNIFORM_BUF_BYTES 864
#define MLDSA_ETA_BUF_BYTES 288
#define MLDSA_MASK_BUF_BYTES 704

/* Reads 23-bit little-endian candidates and keeps those below q, which leaves the accepted values
   uniform. It returns the new count so that a later call can resume. A tail shorter than three
   bytes is dropped, so len should be a multiple of 3, as 840 and 168 are. */
unsigned mldsa_rej_uniform(int32_t *r, unsigned ctr, const uint8_t *buf, size_t len) {
  size_t pos = 0;
  while (ctr < MLDSA_N && pos + 3 <= len) {
    const uint32_t t = (uint32_t)buf[pos] | ((uint32_t)buf[pos + 1] << 8) |
                       ((uint32_t)(buf[pos + 2] & 0x7f) << 16);
    pos += 3;
    if (t < MLDSA_Q) {
      r[ctr++] = (int32_t)t;
    }
  }
  return ctr;
}

/* Each byte supplies two candidates, low nibble first. That order and the resumed count decide
   which stream position feeds which coefficient, so both must stay as they are for keys to be
   reproducible. */
unsigned mldsa_rej_eta(int32_t *r, unsigned ctr, const uint8_t *buf, size_t len, int eta) {
  size_t pos = 0;
  while (ctr < MLDSA_N && pos < len) {
    const uint32_t t0 = buf[pos] & 0x0f;
    const uint32_t t1 = buf[pos++] >> 4;
    if (eta == 2) {
      if (t0 < 15) {
        /* (205 * t0) >> 10 equals t0 / 5 for t0 up to 14, so this is 2 - (t0 mod 5) without a
           division. Byte 0xE7 gives nibbles 7 and 14, hence coefficients 0 and -2. Rejecting 15
           leaves three nibbles for each of the five results. */
        r[ctr++] = 2 - (int32_t)(t0 - ((205 * t0) >> 10) * 5);
      }
      /* The low nibble may have filled the last slot, so the count is tested again before writing;
         otherwise r[256] would be written. */
      if (t1 < 15 && ctr < MLDSA_N) {
        r[ctr++] = 2 - (int32_t)(t1 - ((205 * t1) >> 10) * 5);
      }
    } else {
      /* Nibbles 0 .. 8 map one to one onto 4 .. -4; the other seven are rejected. */
      if (t0 < 9) {
        r[ctr++] = 4 - (int32_t)t0;
      }
      if (t1 < 9 && ctr < MLDSA_N) {
        r[ctr++] = 4 - (int32_t)t1;
      }
    }
  }
  return ctr;
}

/* The first buffer of a uniform polynomial, through the kernel when there is one. */
static unsigned rej_uniform_first(int32_t *r, const uint8_t *buf) {
  if (mldsa_use_avx2()) {
    return mldsa_rej_uniform_avx2_asm(r, buf, mldsa_mld_rej_uniform_table);
  }
  return mldsa_rej_uniform(r, 0, buf, MLDSA_UNIFORM_FIRST_BYTES);
}

/* The portable length of one block for eta 2 and two for eta 4 must match first_blocks in
   poly_uniform_eta_4x, which fills the buffer. */
static unsigned rej_eta_first(int32_t *r, const uint8_t *buf, int eta) {
  if (mldsa_use_avx2()) {
    return eta == 2 ? mldsa_rej_uniform_eta2_avx2_asm(r, buf, mldsa_mld_rej_uniform_table)
                    : mldsa_rej_uniform_eta4_avx2_asm(r, buf, mldsa_mld_rej_uniform_table);
  }
  return mldsa_rej_eta(r, 0, buf, eta == 2 ? SHAKE256_BLOCKSIZE : 2 * SHAKE256_BLOCKSIZE, eta);
}

/* Fills four polynomials from four independent streams, using the first 34 bytes of each seed: rho
   and two index bytes. The result for a lane does not depend on the other three. */
void mldsa_poly_uniform_4x(mldsa_poly *r0, mldsa_poly *r1, mldsa_poly *r2, mldsa_poly *r3,
                           uint8_t seeds[4][64]) {
  mldsa_poly *r[4] = {r0, r1, r2, r3};
  KECCAK1600_CTX_x4 state;
  __attribute__((aligned(32))) uint8_t buf[4][MLDSA_UNIFORM_BUF_BYTES];
  unsigned ctr[4];
  SHAKE_Init_x4(state);
  SHAKE128_Absorb_once_x4(state, seeds[0], seeds[1], seeds[2], seeds[3], MLDSA_SEEDBYTES + 2);
  SHAKE128_Squeezeblocks_x4(buf[0], buf[1], buf[2], buf[3], state, 5);
  for (int i = 0; i < 4; i++) {
    ctr[i] = rej_uniform_first(r[i]->coeffs, buf[i]);
  }
  /* The lanes share one state and are squeezed together until the slowest is full. A finished lane
     has ctr = 256, so its sampler returns at once and leaves the polynomial alone. */
  while (ctr[0] < MLDSA_N || ctr[1] < MLDSA_N || ctr[2] < MLDSA_N || ctr[3] < MLDSA_N) {
    SHAKE128_Squeezeblocks_x4(buf[0], buf[1], buf[2], buf[3], state, 1);
    for (int i = 0; i < 4; i++) {
      ctr[i] = mldsa_rej_uniform(r[i]->coeffs, ctr[i], buf[i], SHAKE128_BLOCKSIZE);
    }
  }
  OPENSSL_cleanse(state, sizeof(state));
  OPENSSL_cleanse(buf, sizeof(buf));
}

/* One matrix entry from its own SHAKE128 stream. */
static void poly_uniform(mldsa_poly *r, const uint8_t seed[MLDSA_SEEDBYTES + 2]) {
  KECCAK1600_CTX ctx;
  __attribute__((aligned(32))) uint8_t buf[MLDSA_UNIFORM_BUF_BYTES];
  SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
  SHAKE_Absorb(&ctx, seed, MLDSA_SEEDBYTES + 2);
  SHAKE_Squeeze(buf, &ctx, MLDSA_UNIFORM_FIRST_BYTES);
  unsigned ctr = rej_uniform_first(r->coeffs, buf);
  /* Continues the stream block by block, as in the four-way version, so an entry comes out the
     same by either route. */
  while (ctr < MLDSA_N) {
    SHAKE_Squeeze(buf, &ctx, SHAKE128_BLOCKSIZE);
    ctr = mldsa_rej_uniform(r->coeffs, ctr, buf, SHAKE128_BLOCKSIZE);
  }
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  OPENSSL_cleanse(buf, sizeof(buf));
}

void mldsa_polyvec_matrix_expand(const mldsa_params *p, mldsa_polymat *mat,
                                 const uint8_t rho[MLDSA_SEEDBYTES]) {
  uint8_t seeds[4][64];
  /* Only multiples of four go through the four-way sampler. A 6 by 5 matrix has 30 entries: 28 in
     batches and two in the single-stream loop below. */
  const int total = p->k * p->l;
  int e = 0;
  for (int i = 0; i < 4; i++) {
    OPENSSL_memcpy(seeds[i], rho, MLDSA_SEEDBYTES);
  }
  /* Entries in row-major order, four at a time; the entry (i, j) comes from rho || j || i. */
  for (; e + 4 <= total; e += 4) {
    mldsa_poly *out[4];
    for (int t = 0; t < 4; t++) {
      /* With l = 5, entry 7 is row 1, column 2, so its seed ends in the bytes 2, 1: column first,
         then row. */
      const int i = (e + t) / p->l, j = (e + t) % p->l;
      seeds[t][MLDSA_SEEDBYTES] = (uint8_t)j;
      seeds[t][MLDSA_SEEDBYTES + 1] = (uint8_t)i;
      out[t] = &mat->row[i].vec[j];
    }
    mldsa_poly_uniform_4x(out[0], out[1], out[2], out[3], seeds);
    for (int t = 0; t < 4; t++) {
      /* The samplers write standard order, so each entry is rearranged here once, before it is
         used in products. */
      mldsa_nttunpack(out[t]);
    }
  }
  for (; e < total; e++) {
    const int i = e / p->l, j = e % p->l;
    seeds[0][MLDSA_SEEDBYTES] = (uint8_t)j;
    seeds[0][MLDSA_SEEDBYTES + 1] = (uint8_t)i;
    poly_uniform(&mat->row[i].vec[j], seeds[0]);
    mldsa_nttunpack(&mat->row[i].vec[j]);
  }
  OPENSSL_cleanse(seeds, sizeof(seeds));
}

/* RejBoundedPoly for four polynomials from rho' || nonce || 0. */
static void poly_uniform_eta_4x(mldsa_poly *r[4], const uint8_t rhoprime[MLDSA_CRHBYTES],
                                const uint8_t nonces[4], int eta) {
  uint8_t seeds[4][96];
  KECCAK1600_CTX_x4 state;
  __attribute__((aligned(32))) uint8_t buf[4][MLDSA_ETA_BUF_BYTES];
  unsigned ctr[4];
  /* For eta 2, one block gives 272 nibbles with 15 in 16 accepted, about 255 on average, so a
     second block is often needed. For eta 4, two blocks give 544 nibbles with 9 in 16 accepted,
     about 306. */
  const size_t first_blocks = eta == 2 ? 1 : 2;
  for (int i = 0; i < 4; i++) {
    OPENSSL_memcpy(seeds[i], rhoprime, MLDSA_CRHBYTES);
    seeds[i][MLDSA_CRHBYTES] = nonces[i];
    /* The nonce is a 16-bit little-endian value, and its high byte is zero because these nonces
       fit in one byte. */
    seeds[i][MLDSA_CRHBYTES + 1] = 0;
  }
  SHAKE_Init_x4(state);
  SHAKE256_Absorb_once_x4(state, seeds[0], seeds[1], seeds[2], seeds[3], MLDSA_CRHBYTES + 2);
  SHAKE256_Squeezeblocks_x4(buf[0], buf[1], buf[2], buf[3], state, first_blocks);
  for (int i = 0; i < 4; i++) {
    ctr[i] = rej_eta_first(r[i]->coeffs, buf[i], eta);
  }
  while (ctr[0] < MLDSA_N || ctr[1] < MLDSA_N || ctr[2] < MLDSA_N || ctr[3] < MLDSA_N) {
    SHAKE256_Squeezeblocks_x4(buf[0], buf[1], buf[2], buf[3], state, 1);
    for (int i = 0; i < 4; i++) {
      /* Filled lanes pass ctr = 256 and are left unchanged, while the others resume where they
         stopped. */
      ctr[i] = mldsa_rej_eta(r[i]->coeffs, ctr[i], buf[i], SHAKE256_BLOCKSIZE, eta);
    }
  }
  OPENSSL_cleanse(state, sizeof(state));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(seeds, sizeof(seeds));
}

void mldsa_expand_s(const mldsa_params *p, mldsa_polyvecl *s1, mldsa_polyveck *s2,
                    const uint8_t rhoprime[MLDSA_CRHBYTES]) {
  /* s1 takes nonces 0 .. l-1 and s2 nonces l .. l+k-1; a short last batch gets a discarded
   * lane with nonce 255. */
  mldsa_poly dummy;
  const int total = p->k + p->l;
  /* With k = 6 and l = 5 there are 11 polynomials: nonces 0 .. 3, 4 .. 7, then 8 .. 10 and the
     discarded lane. A batch may span the end of s1 and the start of s2. */
  for (int e = 0; e < total; e += 4) {
    mldsa_poly *out[4];
    uint8_t nonces[4];
    for (int t = 0; t < 4; t++) {
      const int n = e + t;
      if (n >= total) {
        out[t] = &dummy;
        nonces[t] = 255;
      } else {
        out[t] = n < p->l ? &s1->vec[n] : &s2->vec[n - p->l];
        nonces[t] = (uint8_t)n;
      }
    }
    poly_uniform_eta_4x(out, rhoprime, nonces, p->eta);
  }
  OPENSSL_cleanse(&dummy, sizeof(dummy));
}

/* Mask coefficients are the stream bytes read as packed z values, so nothing is rejected and the
   amount needed is fixed: 576 bytes for gamma1_bits 17 and 640 for 19. */
static void mask_from_stream(const mldsa_params *p, mldsa_poly *r, const uint8_t *buf) {
  mldsa_polyz_unpack(r, buf, p->gamma1_bits);
}

/* Polynomial r uses nonce nonce_base + r. With the same rhoprime, calls whose bases are less than
   l apart would repeat masks, so the caller must advance the base by at least l each time. */
void mldsa_expand_mask(const mldsa_params *p, mldsa_polyvecl *y,
                       const uint8_t rhoprime[MLDSA_CRHBYTES], uint16_t nonce_base) {
  uint8_t seeds[4][96];
  __attribute__((aligned(32))) uint8_t buf[4][MLDSA_MASK_BUF_BYTES];
  KECCAK1600_CTX_x4 state;
  mldsa_poly dummy;
  for (int i = 0; i < 4; i++) {
    OPENSSL_memcpy(seeds[i], rhoprime, MLDSA_CRHBYTES);
  }
  int r = 0;
  for (; r < p->l; r += 4) {
    const int left = p->l - r;
    /* With l = 5 one polynomial remains after the first batch. With l = 7 three remain, and they
       take the four-way path with one discarded lane. */
    if (left == 1) {
      /* A single polynomial: its own SHAKE256 stream. */
      KECCAK1600_CTX ctx;
      const uint16_t nonce = (uint16_t)(nonce_base + r);
      seeds[0][MLDSA_CRHBYTES] = (uint8_t)nonce;
      seeds[0][MLDSA_CRHBYTES + 1] = (uint8_t)(nonce >> 8);
      SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
      SHAKE_Absorb(&ctx, seeds[0], MLDSA_CRHBYTES + 2);
      /* Five blocks are 680 bytes, enough for the 640 of the wider format. */
      SHAKE_Squeeze(buf[0], &ctx, 5 * SHAKE256_BLOCKSIZE);
      mask_from_stream(p, &y->vec[r], buf[0]);
      OPENSSL_cleanse(&ctx, sizeof(ctx));
      break;
    }
    mldsa_poly *out[4];
    for (int t = 0; t < 4; t++) {
      uint16_t nonce = (uint16_t)(nonce_base + r + t);
      if (t < left) {
        out[t] = &y->vec[r + t];
      } else {
        out[t] = &dummy;
        /* The output of this lane goes to dummy, so its nonce does not affect y. */
        nonce = 255;
      }
      seeds[t][MLDSA_CRHBYTES] = (uint8_t)nonce;
      seeds[t][MLDSA_CRHBYTES + 1] = (uint8_t)(nonce >> 8);
    }
    SHAKE_Init_x4(state);
    SHAKE256_Absorb_once_x4(state, seeds[0], seeds[1], seeds[2], seeds[3], MLDSA_CRHBYTES + 2);
    SHAKE256_Squeezeblocks_x4(buf[0], buf[1], buf[2], buf[3], state, 5);
    for (int t = 0; t < 4; t++) {
      mask_from_stream(p, out[t], buf[t]);
    }
  }
  OPENSSL_cleanse(state, sizeof(state));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(seeds, sizeof(seeds));
  OPENSSL_cleanse(&dummy, sizeof(dummy));
}

/* Builds a polynomial with exactly tau coefficients of 1 or -1 and the rest 0 by an inside-out
   shuffle driven by the hash of ctilde. The same ctilde and parameters give the same c. */
void mldsa_poly_challenge(const mldsa_params *p, mldsa_poly *c, const uint8_t *ctilde) {
  KECCAK1600_CTX ctx;
  uint8_t buf[SHAKE256_BLOCKSIZE];
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  SHAKE_Absorb(&ctx, ctilde, p->ctilde_len);
  SHAKE_Squeeze(buf, &ctx, sizeof(buf));
  /* The first eight stream bytes hold the signs, one bit per nonzero coefficient, so tau can be at
     most 64. Position bytes start after them, at offset 8. */
  uint64_t signs = CRYPTO_load_u64_le(buf);
  size_t pos = 8;
  OPENSSL_memset(c, 0, sizeof(*c));
  /* Starting at 256 - tau gives exactly tau rounds, each adding one nonzero coefficient. */
  for (int i = MLDSA_N - p->tau; i < MLDSA_N; i++) {
    unsigned b;
    do {
      if (pos >= sizeof(buf)) {
        SHAKE_Squeeze(buf, &ctx, sizeof(buf));
        /* A refilled block holds position bytes only, so reading restarts at 0 and not at 8. */
        pos = 0;
      }
      b = buf[pos++];
    } while (b > (unsigned)i);
    /* The old value at b must move to i before b is overwritten, or an earlier nonzero coefficient
       would be lost. When b equals i, the slot is still zero and simply takes the sign. Bytes
       above i were rejected so that b is uniform over 0 .. i. */
    c->coeffs[i] = c->coeffs[b];
    c->coeffs[b] = 1 - 2 * (int32_t)(signs & 1);
    signs >>= 1;
  }
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&signs, sizeof(signs));
}

/* SHAKE256 over the concatenation of up to three inputs, with outlen bytes of output. A null or
   empty input is skipped. No lengths are absorbed, so the digest depends only on the joined bytes
   and not on where they are split. */
void mld_H(uint8_t *out, size_t outlen, const uint8_t *in1, size_t len1, const uint8_t *in2,
           size_t len2, const uint8_t *in3, size_t len3) {
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  if (in1 != NULL && len1 != 0) {
    SHAKE_Absorb(&ctx, in1, len1);
  }
  if (in2 != NULL && len2 != 0) {
    SHAKE_Absorb(&ctx, in2, len2);
  }
  if (in3 != NULL && len3 != 0) {
    SHAKE_Absorb(&ctx, in3, len3);
  }
  SHAKE_Squeeze(out, &ctx, outlen);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}
