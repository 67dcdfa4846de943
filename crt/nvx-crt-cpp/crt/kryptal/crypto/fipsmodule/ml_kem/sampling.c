/* ML-KEM sampling: the matrix by rejection from SHAKE128 streams, four entries at a time, and
 * the centred-binomial noise from SHAKE256, four polynomials at a time. */

#include "../../internal.h"
#include "../sha3/internal.h"
#include "internal.h"

/* Turns short seeds into polynomials by two separate routes. mlk_gen_matrix appends two index
   bytes to the public seed, expands each result and lets mlk_rej_uniform keep the 12-bit values
   below q, squeezing further blocks until all 256 coefficients are filled. The noise functions
   append a nonce to their seed, squeeze a fixed number of bytes and pass them to mlkem_poly_cbd2
   or mlkem_poly_cbd3, so their running time does not depend on the output. Buffers that held noise
   or its seed are wiped before return. */
#define MLKEM_XOF_RATE 168
#define MLKEM_PRF_RATE 136
/* 504 bytes give 336 candidates, of which 3329 in 4096 pass, about 273 on average for the 256
   needed. */
#define MLKEM_GEN_MATRIX_BLOCKS 3 /* 504 bytes up front: nearly always enough */

/* Returns the total number of coefficients filled, counting the offset already there, so the
   result can be passed back as the next offset. */
unsigned mlk_rej_uniform(int16_t *r, unsigned offset, const uint8_t *buf, unsigned buflen) {
#if defined(__x86_64__)
  /* The kernel is given no offset and fills from the start of r, so it serves only the first pass.
     504 is a multiple of 12; top-up blocks normally arrive with a nonzero offset and take the loop
     below. */
  if (offset == 0 && buflen % 12 == 0 && mlkem_use_avx2()) {
    return mlkem_rej_uniform_avx2_asm(r, buf, buflen, &mlkem_rej_uniform_table[0][0]);
  }
#endif
  unsigned ctr = offset;
  /* A polynomial that is already full comes back unchanged, which the four-way loop relies on when
     one lane finishes early. */
  if (ctr >= MLKEM_N || buflen < 3) {
    return ctr;
  }
  /* The matrix seed is public, so branching on the candidates is harmless. */
  for (unsigned pos = 0; pos + 3 <= buflen && ctr < MLKEM_N; pos += 3) {
    /* Three bytes hold two little-endian 12-bit candidates. FF 1F 30 gives d1 = 4095, which is
       rejected, and d2 = 0x301 = 769, which is kept. */
    const uint16_t d1 = (uint16_t)(buf[pos] | ((buf[pos + 1] & 0x0F) << 8));
    const uint16_t d2 = (uint16_t)((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    if (d1 < MLKEM_Q) {
      r[ctr++] = (int16_t)d1;
    }
    /* The count is tested again because d1 may just have taken the last slot. */
    if (ctr < MLKEM_N && d2 < MLKEM_Q) {
      r[ctr++] = (int16_t)d2;
    }
  }
  return ctr;
}

static unsigned mlk_rej_uniform_first(int16_t *r, const uint8_t *buf, unsigned buflen) {
  return mlk_rej_uniform(r, 0, buf, buflen);
}

void mlkem_poly_rej_uniform_x4(mlkem_poly *r0, mlkem_poly *r1, mlkem_poly *r2, mlkem_poly *r3,
                               uint8_t seed[4][64]) {
  KECCAK1600_CTX_x4 state;
  uint8_t buf[4][512];
  mlkem_poly *r[4] = {r0, r1, r2, r3};
  unsigned ctr[4];
  SHAKE_Init_x4(state);
  /* Only the first 34 bytes of each 64-byte slot are absorbed: the seed and the two index bytes. */
  Keccak1600_Absorb_once_x4(state, seed[0], seed[1], seed[2], seed[3], MLKEM_SYMBYTES + 2,
                            MLKEM_XOF_RATE, SHAKE_PAD_CHAR);
  Keccak1600_Squeezeblocks_x4(state, buf[0], buf[1], buf[2], buf[3], MLKEM_GEN_MATRIX_BLOCKS,
                              MLKEM_XOF_RATE);
  for (int t = 0; t < 4; t++) {
    ctr[t] = mlk_rej_uniform_first(r[t]->coeffs, buf[t], MLKEM_GEN_MATRIX_BLOCKS * MLKEM_XOF_RATE);
  }
  /* The lanes share one state and advance together, so squeezing goes on until the slowest is
     full; blocks for finished lanes are discarded. */
  while (ctr[0] < MLKEM_N || ctr[1] < MLKEM_N || ctr[2] < MLKEM_N || ctr[3] < MLKEM_N) {
    /* Overwriting the buffer loses nothing, since 504 and 168 are both multiples of 3 and no
       candidate straddles two squeezes. */
    Keccak1600_Squeezeblocks_x4(state, buf[0], buf[1], buf[2], buf[3], 1, MLKEM_XOF_RATE);
    for (int t = 0; t < 4; t++) {
      ctr[t] = mlk_rej_uniform(r[t]->coeffs, ctr[t], buf[t], MLKEM_XOF_RATE);
    }
  }
  OPENSSL_cleanse(buf, sizeof(buf));
}

/* The one leftover entry of a 3 x 3 matrix, from a single SHAKE128 stream. */
static void mlk_poly_rej_uniform(mlkem_poly *r, const uint8_t seed[34]) {
  KECCAK1600_CTX ctx;
  uint8_t buf[MLKEM_GEN_MATRIX_BLOCKS * MLKEM_XOF_RATE];
  SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
  KeccakSponge_Absorb(&ctx, seed, 34);
  SHAKE_Squeeze(buf, &ctx, sizeof(buf));
  unsigned ctr = mlk_rej_uniform_first(r->coeffs, buf, sizeof(buf));
  while (ctr < MLKEM_N) {
    /* Continues the same stream from where the previous squeeze stopped. */
    SHAKE_Squeeze(buf, &ctx, MLKEM_XOF_RATE);
    ctr = mlk_rej_uniform(r->coeffs, ctr, buf, MLKEM_XOF_RATE);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
}

void mlk_gen_matrix(mlkem_polymat *a, const uint8_t rho[MLKEM_SYMBYTES], int transposed, int k) {
  MLKEM_ALIGN uint8_t seed[4][64];
  mlkem_poly *entries[16];
  /* Flattens the matrix row by row so that batches of four can run across row boundaries; 16
     pointers cover the largest case, k = 4. */
  for (int e = 0; e < k * k; e++) {
    entries[e] = &a->vec[e / k].vec[e % k];
  }
  for (int t = 0; t < 4; t++) {
    OPENSSL_memcpy(seed[t], rho, MLKEM_SYMBYTES);
  }
  /* Rounds down to whole batches: 4 of 4 for k = 2, 8 of 9 for k = 3, 16 of 16 for k = 4. */
  const int batched = (k * k) & ~3;
  for (int e = 0; e < batched; e += 4) {
    for (int t = 0; t < 4; t++) {
      const int i = (e + t) / k, j = (e + t) % k;
      /* The column index normally comes first. For k = 3, entry 5 is row 1, column 2, and gets
         bytes 2, 1; transposed it gets 1, 2, the seed of entry (2, 1), so the transpose is
         generated directly in place. */
      seed[t][32] = (uint8_t)(transposed ? i : j);
      seed[t][33] = (uint8_t)(transposed ? j : i);
    }
    mlkem_poly_rej_uniform_x4(entries[e], entries[e + 1], entries[e + 2], entries[e + 3], seed);
  }
  if (batched < k * k) {
    /* Only k = 3 leaves one: entry (2, 2), whose index bytes are the same either way. */
    seed[0][32] = (uint8_t)(k - 1);
    seed[0][33] = (uint8_t)(k - 1);
    mlk_poly_rej_uniform(entries[batched], seed[0]);
  }
#if defined(__x86_64__)
  /* Sampling fills coefficients in standard order, while the AVX2 multiplication works on its own
     order. The conversion must run exactly once per entry, after that entry is complete. */
  for (int e = 0; e < k * k; e++) {
    if (mlkem_use_avx2()) {
      mlkem_nttunpack_avx2_asm(entries[e]->coeffs);
    }
  }
#endif
  OPENSSL_cleanse(seed, sizeof(seed));
}

void mlkem_poly_cbd2(mlkem_poly *r, const uint8_t buf[128]) {
  for (unsigned i = 0; i < MLKEM_N / 8; i++) {
    const uint32_t w = CRYPTO_load_u32_le(buf + 4 * i);
    /* Adds neighbouring bits in parallel, leaving a sum of 0..2 in each 2-bit field, so no carry
       crosses fields. A low nibble of 1011 becomes 0110: x = 2, y = 1, coefficient 1. Results lie
       in -2..2 and are not lifted to 0..q-1. */
    const uint32_t d = (w & 0x55555555u) + ((w >> 1) & 0x55555555u);
    for (unsigned m = 0; m < 8; m++) {
      const int16_t x = (int16_t)((d >> (4 * m)) & 3);
      const int16_t y = (int16_t)((d >> (4 * m + 2)) & 3);
      r->coeffs[8 * i + m] = (int16_t)(x - y);
    }
  }
}

void mlkem_poly_cbd3(mlkem_poly *r, const uint8_t buf[192]) {
  for (unsigned i = 0; i < MLKEM_N / 4; i++) {
    const uint32_t t = (uint32_t)buf[3 * i] | ((uint32_t)buf[3 * i + 1] << 8) |
                       ((uint32_t)buf[3 * i + 2] << 16);
    /* The same idea with three bits per sum: each 3-bit field holds 0..3, and 24 bits yield four
       coefficients in -3..3. Low bits 111010 give x = 1, y = 3, coefficient -2. */
    const uint32_t d = (t & 0x249249u) + ((t >> 1) & 0x249249u) + ((t >> 2) & 0x249249u);
    for (unsigned m = 0; m < 4; m++) {
      const int16_t x = (int16_t)((d >> (6 * m)) & 7);
      const int16_t y = (int16_t)((d >> (6 * m + 3)) & 7);
      r->coeffs[4 * i + m] = (int16_t)(x - y);
    }
  }
}

static void mlk_noise_slots(uint8_t slots[4][64], const uint8_t seed[MLKEM_SYMBYTES],
                            uint8_t n0, uint8_t n1, uint8_t n2, uint8_t n3) {
  const uint8_t nonce[4] = {n0, n1, n2, n3};
  for (int t = 0; t < 4; t++) {
    OPENSSL_memcpy(slots[t], seed, MLKEM_SYMBYTES);
    /* Bytes after the nonce stay unset, so callers must absorb exactly MLKEM_SYMBYTES + 1 bytes. */
    slots[t][32] = nonce[t];
  }
}

void mlkem768_poly_getnoise_eta1_4x(mlkem_poly *r0, mlkem_poly *r1, mlkem_poly *r2,
                                    mlkem_poly *r3, const uint8_t seed[MLKEM_SYMBYTES],
                                    uint8_t nonce0, uint8_t nonce1, uint8_t nonce2,
                                    uint8_t nonce3) {
  MLKEM_ALIGN uint8_t slots[4][64];
  uint8_t blocks[4][MLKEM_PRF_RATE];
  uint8_t buf[4][128];
  KECCAK1600_CTX_x4 state;
  mlk_noise_slots(slots, seed, nonce0, nonce1, nonce2, nonce3);
  SHAKE_Init_x4(state);
  Keccak1600_Absorb_once_x4(state, slots[0], slots[1], slots[2], slots[3], MLKEM_SYMBYTES + 1,
                            MLKEM_PRF_RATE, SHAKE_PAD_CHAR);
  /* One 136-byte block covers the 128 bytes that each polynomial needs. It goes through blocks
     because whole-block output would overrun the 128-byte rows of buf. */
  Keccak1600_Squeezeblocks_x4(state, blocks[0], blocks[1], blocks[2], blocks[3], 1,
                              MLKEM_PRF_RATE);
  for (int t = 0; t < 4; t++) {
    OPENSSL_memcpy(buf[t], blocks[t], 128);
  }
  OPENSSL_cleanse(blocks, sizeof(blocks));
  OPENSSL_cleanse(state, sizeof(KECCAK1600_CTX_x4));
  mlkem_poly_cbd2(r0, buf[0]);
  mlkem_poly_cbd2(r1, buf[1]);
  mlkem_poly_cbd2(r2, buf[2]);
  /* r3 may be NULL when only three polynomials are wanted; the fourth lane is still computed, and
     its output is dropped. */
  if (r3 != NULL) {
    mlkem_poly_cbd2(r3, buf[3]);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(slots, sizeof(slots));
}

void mlkem1024_poly_getnoise_eta1_4x(mlkem_poly *r0, mlkem_poly *r1, mlkem_poly *r2,
                                     mlkem_poly *r3, const uint8_t seed[MLKEM_SYMBYTES],
                                     uint8_t nonce0, uint8_t nonce1, uint8_t nonce2,
                                     uint8_t nonce3) {
  mlkem768_poly_getnoise_eta1_4x(r0, r1, r2, r3, seed, nonce0, nonce1, nonce2, nonce3);
}

void mlkem512_poly_getnoise_4x(mlkem_poly *r0, mlkem_poly *r1, mlkem_poly *r2, mlkem_poly *r3,
                               const uint8_t seed[MLKEM_SYMBYTES], uint8_t nonce0,
                               uint8_t nonce1, uint8_t nonce2, uint8_t nonce3, int eta23) {
  MLKEM_ALIGN uint8_t slots[4][64];
  uint8_t buf[4][192];
  uint8_t extra[4][MLKEM_PRF_RATE];
  KECCAK1600_CTX_x4 state;
  mlk_noise_slots(slots, seed, nonce0, nonce1, nonce2, nonce3);
  SHAKE_Init_x4(state);
  Keccak1600_Absorb_once_x4(state, slots[0], slots[1], slots[2], slots[3], MLKEM_SYMBYTES + 1,
                            MLKEM_PRF_RATE, SHAKE_PAD_CHAR);
  /* Three-bit noise needs 192 bytes, more than one block. The first block fills bytes 0 to 135 of
     each row; the second goes to extra, as only 56 of its bytes fit. */
  Keccak1600_Squeezeblocks_x4(state, buf[0], buf[1], buf[2], buf[3], 1, MLKEM_PRF_RATE);
  Keccak1600_Squeezeblocks_x4(state, extra[0], extra[1], extra[2], extra[3], 1, MLKEM_PRF_RATE);
  for (int t = 0; t < 4; t++) {
    OPENSSL_memcpy(buf[t] + MLKEM_PRF_RATE, extra[t], 192 - MLKEM_PRF_RATE);
  }
  OPENSSL_cleanse(extra, sizeof(extra));
  OPENSSL_cleanse(state, sizeof(KECCAK1600_CTX_x4));
  mlkem_poly_cbd3(r0, buf[0]);
  mlkem_poly_cbd3(r1, buf[1]);
  /* The first two polynomials always use the wider distribution; eta23 chooses for the other two.
     The narrower sampler reads just the first 128 bytes of its row, the same bytes a shorter
     squeeze would give. Unlike the three-polynomial case above, r3 must be valid here. */
  if (eta23 == 3) {
    mlkem_poly_cbd3(r2, buf[2]);
    mlkem_poly_cbd3(r3, buf[3]);
  } else {
    mlkem_poly_cbd2(r2, buf[2]);
    mlkem_poly_cbd2(r3, buf[3]);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(slots, sizeof(slots));
}

/* Single-stream counterpart of the batched samplers, for one polynomial with coefficients in
   -2..2. The nonce must differ between calls that share a seed, or they return the same
   polynomial. */
void mlkem_poly_getnoise_eta2(mlkem_poly *r, const uint8_t seed[MLKEM_SYMBYTES], uint8_t nonce) {
  uint8_t in[MLKEM_SYMBYTES + 1];
  uint8_t buf[128];
  KECCAK1600_CTX ctx;
  OPENSSL_memcpy(in, seed, MLKEM_SYMBYTES);
  in[MLKEM_SYMBYTES] = nonce;
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  KeccakSponge_Absorb(&ctx, in, sizeof(in));
  SHAKE_Final(buf, &ctx, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  mlkem_poly_cbd2(r, buf);
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(in, sizeof(in));
}

/* Binds k to each parameter set, which keeps k * k within the 16 entry pointers. */
#define MLKEM_DEFINE_GEN_MATRIX(n, k)                                                       \
  void mlkem##n##_gen_matrix(mlkem_polymat *a, const uint8_t rho[MLKEM_SYMBYTES],           \
                             int transposed) {                                              \
    mlk_gen_matrix(a, rho, transposed, k);                                                  \
  }

MLKEM_DEFINE_GEN_MATRIX(512, 2)
MLKEM_DEFINE_GEN_MATRIX(768, 3)
MLKEM_DEFINE_GEN_MATRIX(1024, 4)
