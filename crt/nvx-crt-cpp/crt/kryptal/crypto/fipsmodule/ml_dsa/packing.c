/* ML-DSA byte formats: little-endian bit packings of t1, t0, the secrets, z and w1, the hint
 * encoding, and the computation of t that key generation packs into both keys. */

#include <string.h>

#include <openssl/mem.h>

#include "internal.h"

#include "../../internal.h"

/* Field i of a w-bit packing occupies bits w i .. w i + w - 1; 256 fields always end on a
 * byte boundary. Fields go in groups that fill whole bytes and fit a 128-bit word: eight
 * fields up to 16 bits wide, four wider ones. */
static unsigned group_size(int bits) { return bits <= 16 ? 8 : 4; }

/* Each group is gathered in a 128-bit word with field j at bit bits * j, then its low bytes are
   written out. With bits = 13, eight fields make 104 bits or 13 bytes; with bits = 20, four fields
   make 80 bits or 10 bytes. */
void mldsa_pack_bits(uint8_t *out, const uint32_t *vals, int bits) {
  const unsigned per = group_size(bits);
  const size_t group_bytes = (size_t)per * (size_t)bits / 8;
  const uint32_t mask = (1u << bits) - 1;
  for (unsigned i = 0; i < MLDSA_N; i += per) {
    unsigned __int128 acc = 0;
    for (unsigned j = 0; j < per; j++) {
      /* The mask drops bits above the field width, so an oversized value is truncated without
         spilling into its neighbours. */
      acc |= (unsigned __int128)(vals[i + j] & mask) << (bits * j);
    }
    /* The library's byte loads and stores are little-endian, as the word is. */
    memcpy(out, &acc, group_bytes);
    out += group_bytes;
  }
}

/* Exact inverse of mldsa_pack_bits for values that fit the width; it reads 32 * bits bytes from
   in. */
void mldsa_unpack_bits(uint32_t *vals, const uint8_t *in, int bits) {
  const unsigned per = group_size(bits);
  const size_t group_bytes = (size_t)per * (size_t)bits / 8;
  const uint32_t mask = (1u << bits) - 1;
  for (unsigned i = 0; i < MLDSA_N; i += per) {
    unsigned __int128 acc = 0;
    memcpy(&acc, in, group_bytes);
    in += group_bytes;
    for (unsigned j = 0; j < per; j++) {
      vals[i + j] = (uint32_t)(acc >> (bits * j)) & mask;
    }
  }
}

/* Packs offset - coefficient (or the coefficient itself for offset 0 with sign +1). */
static void pack_offset(uint8_t *out, const mldsa_poly *a, int32_t offset, int bits) {
  uint32_t v[MLDSA_N];
  for (unsigned i = 0; i < MLDSA_N; i++) {
    /* Subtracting from the offset turns a signed range into an unsigned one: with offset 2, the
       coefficients 2 .. -2 become 0 .. 4. */
    v[i] = (uint32_t)(offset - a->coeffs[i]);
  }
  mldsa_pack_bits(out, v, bits);
  /* The shifted copy reveals the coefficients, which may be secret, so it is wiped before the
     stack is released. */
  OPENSSL_cleanse(v, sizeof(v));
}

static void unpack_offset(mldsa_poly *r, const uint8_t *in, int32_t offset, int bits) {
  uint32_t v[MLDSA_N];
  mldsa_unpack_bits(v, in, bits);
  for (unsigned i = 0; i < MLDSA_N; i++) {
    /* offset - (offset - c) = c, so the subtraction used for packing also undoes it. */
    r->coeffs[i] = offset - (int32_t)v[i];
  }
  OPENSSL_cleanse(v, sizeof(v));
}

/* t1 is stored without an offset, so coefficients must already lie in 0 .. 1023; a negative one
   would be cut to its low ten bits. */
void mldsa_polyt1_pack(uint8_t *r, const mldsa_poly *a) {
  mldsa_pack_bits(r, (const uint32_t *)a->coeffs, 10);
}

void mldsa_polyt1_unpack(mldsa_poly *r, const uint8_t *a) {
  mldsa_unpack_bits((uint32_t *)r->coeffs, a, 10);
}

/* Rounding leaves t0 in -4095 .. 4096, and 4096 - t0 then covers 0 .. 8191, exactly 13 bits. */
void mldsa_polyt0_pack(uint8_t *r, const mldsa_poly *a) {
  pack_offset(r, a, 1 << (MLDSA_D - 1), MLDSA_D);
}

void mldsa_polyt0_unpack(mldsa_poly *r, const uint8_t *a) {
  unpack_offset(r, a, 1 << (MLDSA_D - 1), MLDSA_D);
}

/* Packing gives 0 .. 4 for eta 2, which needs three bits, and 0 .. 8 for eta 4, which needs four. */
void mldsa_polyeta_pack(uint8_t *r, const mldsa_poly *a, int eta) {
  pack_offset(r, a, eta, eta == 2 ? 3 : 4);
}

void mldsa_polyeta_unpack(mldsa_poly *r, const uint8_t *a, int eta) {
  unpack_offset(r, a, eta, eta == 2 ? 3 : 4);
}

/* With gamma1_bits = 17 the range -(2^17 - 1) .. 2^17 maps onto 0 .. 2^18 - 1, hence one bit more
   than gamma1_bits. */
void mldsa_polyz_pack(uint8_t *r, const mldsa_poly *a, int gamma1_bits) {
  pack_offset(r, a, 1 << gamma1_bits, gamma1_bits + 1);
}

void mldsa_polyz_unpack(mldsa_poly *r, const uint8_t *a, int gamma1_bits) {
  if (mldsa_use_avx2()) {
    if (gamma1_bits == 17) {
      mldsa_polyz_unpack_17_avx2_asm(r->coeffs, a);
    } else {
      mldsa_polyz_unpack_19_avx2_asm(r->coeffs, a);
    }
    return;
  }
  unpack_offset(r, a, 1 << gamma1_bits, gamma1_bits + 1);
}

/* High parts run over 0 .. 43 for MLDSA_GAMMA2_88 and 0 .. 15 otherwise, so six or four bits hold
   them. */
void mldsa_polyw1_pack(uint8_t *r, const mldsa_poly *a, int32_t gamma2) {
  mldsa_pack_bits(r, (const uint32_t *)a->coeffs, gamma2 == MLDSA_GAMMA2_88 ? 6 : 4);
}

/* The output is omega position bytes followed by k running totals. Hints at 3 and 7 in row 0 and
   at 2 in row 1 give positions 3, 7, 2 and totals 2, 3. A return of 0 means more than omega hints,
   with the buffer only partly written. */
int mldsa_pack_hint(const mldsa_params *p, uint8_t *hints, const mldsa_polyveck *w0,
                    const mldsa_polyveck *w1) {
  unsigned n = 0;
  OPENSSL_memset(hints, 0, (size_t)(p->omega + p->k));
  for (int i = 0; i < p->k; i++) {
    for (unsigned j = 0; j < MLDSA_N; j++) {
      if (mldsa_make_hint(w0->vec[i].coeffs[j], w1->vec[i].coeffs[j], p->gamma2)) {
        /* Testing before the store keeps n at most omega, so positions never run into the totals. */
        if (n == (unsigned)p->omega) {
          return 0;
        }
        hints[n++] = (uint8_t)j;
      }
    }
    hints[p->omega + i] = (uint8_t)n;
  }
  return 1;
}

/* Decodes one row into 0/1 coefficients, returning 0 for a malformed encoding; h may then be
   partly filled. The whole encoding is checked only once every row has been decoded. */
int mldsa_unpack_hint(const mldsa_params *p, mldsa_poly *h, const uint8_t *y, int row) {
  const unsigned omega = (unsigned)p->omega;
  const unsigned start = row == 0 ? 0 : y[omega + row - 1];
  const unsigned end = y[omega + row];
  /* These bounds must hold before the loop, which uses start and end as indices into the position
     area. */
  if (end > omega || start > end) {
    return 0;
  }
  OPENSSL_memset(h, 0, sizeof(*h));
  for (unsigned m = start; m < end; m++) {
    /* Positions must strictly increase within a row, which rules out duplicates and reorderings of
       the same hint set. */
    if (m > start && y[m] <= y[m - 1]) {
      return 0;
    }
    h->coeffs[y[m]] = 1;
  }
  /* Position bytes after the last total must be zero; the last row is the one whose total marks
     where they begin. */
  if (row == p->k - 1) {
    for (unsigned m = end; m < omega; m++) {
      if (y[m] != 0) {
        return 0;
      }
    }
  }
  return 1;
}

void mld_compute_pack_t0_t1(const mldsa_params *p, uint8_t *t1_out, uint8_t *t0_out,
                            const mldsa_polyvecl *s1hat, const mldsa_polyveck *s2,
                            const uint8_t rho[MLDSA_SEEDBYTES]) {
  mldsa_polymat mat;
  mldsa_poly t, t1;
  mldsa_polyvec_matrix_expand(p, &mat, rho);
  for (int i = 0; i < p->k; i++) {
    mldsa_polyvecl_pointwise_acc(&t, &mat.row[i], s1hat, p->l);
    /* The pointwise product carries a factor 2^-32, which the 2^32 factor of this inverse
       transform cancels. s2 is added afterwards because it is in the ordinary domain. */
    mldsa_poly_invntt_tomont(&t);
    mldsa_poly_add(&t, &s2->vec[i]);
    /* The two steps bring t into 0 .. q - 1, the range in which rounding gives a ten-bit t1. */
    mldsa_poly_reduce(&t);
    mldsa_poly_caddq(&t);
    mldsa_poly_power2round(&t, &t1);
    mldsa_polyt1_pack(t1_out + (size_t)i * MLDSA_POLYT1_PACKEDBYTES, &t1);
    /* Rounding has replaced t by its low part, so t now holds t0. */
    mldsa_polyt0_pack(t0_out + (size_t)i * MLDSA_POLYT0_PACKEDBYTES, &t);
  }
  OPENSSL_cleanse(&t, sizeof(t));
  OPENSSL_cleanse(&t1, sizeof(t1));
  OPENSSL_cleanse(&mat, sizeof(mat));
}
