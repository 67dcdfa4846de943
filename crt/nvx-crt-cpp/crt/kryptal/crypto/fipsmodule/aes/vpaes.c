/* AES on SSSE3 byte shuffles (vector permutation), for processors without AES-NI. Every
 * S-box is an inversion in a tower representation of GF(2^8) computed with 16-entry table
 * look-ups held in registers (see vpaes_tables.py for the tables and the identity behind
 * them), so no memory address depends on the key or the data.
 *
 * Schedules: |rounds| = key bits / 32 + 5 (the middle rounds). The encryption schedule
 * holds round key 0 and the middle keys in the tower basis and the last key in the standard
 * basis; the decryption schedule holds the keys of the equivalent inverse cipher, in the
 * order decryption reads them, in the decryption basis (the last in the standard one).
 * Neither is a FIPS 197 schedule: they go only to these functions. */

#include <openssl/aes.h>

#include "internal.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "vpaes_tables.inc"

#define VPAES_TARGET __attribute__((target("ssse3")))
#define VPAES_INLINE VPAES_TARGET static inline __attribute__((always_inline))

#define ROW(name) _mm_load_si128((const __m128i *)vpaes_consts[VPAES_##name])

VPAES_INLINE __m128i lookup(__m128i table, __m128i index) {
  return _mm_shuffle_epi8(table, index);
}

/* The two nibbles y0, y1 from which every S-box output is one look-up pair (see
 * vpaes_tables.py): inversion of the tower element |t| = a·y + b. Both pairs share 1/a;
 * their r·a + s·b terms come packed in one byte, the first pair's in the low nibble. The
 * output tables are composed with the last inversion of each pair, so it is not done here;
 * affine outputs leave their constant to the round keys. */
VPAES_INLINE void invert(__m128i t, __m128i *o1, __m128i *o2) {
  const __m128i mask = ROW(MASK);
  const __m128i a = _mm_and_si128(_mm_srli_epi16(t, 4), mask);
  const __m128i b = _mm_and_si128(t, mask);
  const __m128i inv = ROW(INV);
  const __m128i ia = lookup(inv, a);
  const __m128i rs = _mm_xor_si128(lookup(ROW(RS_A), a), lookup(ROW(RS_B), b));
  const __m128i x0 = lookup(inv, _mm_xor_si128(ia, lookup(inv, b)));
  const __m128i x1 = lookup(inv, _mm_xor_si128(ia, lookup(ROW(Q1), b)));
  *o1 = _mm_xor_si128(x0, _mm_and_si128(rs, mask));
  *o2 = _mm_xor_si128(x1, _mm_and_si128(_mm_srli_epi16(rs, 4), mask));
}

#define OUTPUT(name, o1, o2) _mm_xor_si128(lookup(ROW(name##_O1), o1), lookup(ROW(name##_O2), o2))

/* A byte-wise linear map given by its nibble tables. */
VPAES_INLINE __m128i transform(__m128i v, __m128i lo, __m128i hi) {
  const __m128i mask = ROW(MASK);
  return _mm_xor_si128(lookup(lo, _mm_and_si128(v, mask)),
                       lookup(hi, _mm_and_si128(_mm_srli_epi16(v, 4), mask)));
}

#define KEY(key, i) _mm_loadu_si128((const __m128i *)&(key)->round_keys[4 * (i)])

/* One middle encryption round: SubBytes, MixColumns as 2·s_i + 3·s_(i+1) + s_(i+2) + s_(i+3)
 * within each column, then the round key. Additions are XORs and rotN(v)_i = v_(i+N) within
 * a column. The state arrives with its bytes moved by SR^-(r-1) and leaves moved by SR^-r
 * (SR = ShiftRows): SubBytes works on any byte order, so the ShiftRows of the round is
 * carried in the rotations |rot1| and |rot2| (rot1 and rot2 seen in that order) and in the
 * round key, moved once for all blocks, instead of a shuffle per block. */
VPAES_INLINE __m128i encrypt_round(__m128i s, __m128i round_key, __m128i rot1, __m128i rot2) {
  __m128i o1, o2;
  invert(s, &o1, &o2);
  const __m128i sv = OUTPUT(ENC_S, o1, o2);
  const __m128i e = OUTPUT(ENC_E, o1, o2);
  /* With c = sv + rot2(sv): rot1(sv) + rot2(sv) + rot3(sv) = c + rot1(c) + sv, so the sum
   * is e + sv + c + rot1(e + c), two rotations instead of three. */
  const __m128i c = _mm_xor_si128(sv, lookup(sv, rot2));
  s = _mm_xor_si128(_mm_xor_si128(e, sv), lookup(_mm_xor_si128(e, c), rot1));
  s = _mm_xor_si128(s, c);
  return _mm_xor_si128(s, round_key);
}

#define ROW_OF_ROUND(name, r) \
  _mm_load_si128((const __m128i *)vpaes_consts[VPAES_##name##_0 + 4 * ((r) & 3)])

/* |N| independent blocks in one round loop, step by step, so that the shuffles of each block
 * fill the others' latency: a single block's round is one long dependency chain. */
#define VPAES_FOR_EACH(i, n) _Pragma("GCC unroll 8") for (unsigned i = 0; i < (n); i++)

VPAES_INLINE void encrypt_core_n(__m128i *s, const unsigned n, const AES_KEY *key) {
  const __m128i k0 = KEY(key, 0);
  VPAES_FOR_EACH(i, n) { s[i] = _mm_xor_si128(transform(s[i], ROW(M_LO), ROW(M_HI)), k0); }
  const unsigned rounds = key->rounds;
  for (unsigned r = 1; r <= rounds; r++) {
    const __m128i k =
        _mm_xor_si128(lookup(KEY(key, r), ROW_OF_ROUND(ENC_KEY_PERM, r)), ROW(ENC_S_CONST));
    const __m128i rot1 = ROW_OF_ROUND(ENC_ROT1, r);
    const __m128i rot2 = ROW_OF_ROUND(ENC_ROT2, r);
    VPAES_FOR_EACH(i, n) { s[i] = encrypt_round(s[i], k, rot1, rot2); }
  }
  /* The last round's S-box output is moved back to the standard byte order. */
  const __m128i klast = _mm_xor_si128(KEY(key, rounds + 1), ROW(ENC_LAST_CONST));
  const __m128i out_perm = ROW_OF_ROUND(ENC_OUT_PERM, rounds + 1);
  VPAES_FOR_EACH(i, n) {
    __m128i o1, o2;
    invert(s[i], &o1, &o2);
    s[i] = _mm_xor_si128(lookup(OUTPUT(ENC_LAST, o1, o2), out_perm), klast);
  }
}

VPAES_INLINE __m128i encrypt_core(__m128i s, const AES_KEY *key) {
  encrypt_core_n(&s, 1, key);
  return s;
}

/* One middle decryption round: InvMixColumns as 14·v_i + 11·v_(i+1) + 13·v_(i+2) +
 * 9·v_(i+3), nested as 14·v + rot1(11·v + rot1(13·v + rot1(9·v))). As in encryption the
 * state keeps its bytes moved (by InvShiftRows^-r after round r), which |rot1| and the
 * round key account for; the tables are the encryption's, read for -r. */
VPAES_INLINE __m128i decrypt_round(__m128i s, __m128i round_key, __m128i rot1) {
  __m128i o1, o2;
  invert(s, &o1, &o2);
  s = _mm_xor_si128(OUTPUT(DEC_13, o1, o2), lookup(OUTPUT(DEC_9, o1, o2), rot1));
  s = _mm_xor_si128(OUTPUT(DEC_11, o1, o2), lookup(s, rot1));
  s = _mm_xor_si128(OUTPUT(DEC_14, o1, o2), lookup(s, rot1));
  return _mm_xor_si128(s, round_key);
}

VPAES_INLINE void decrypt_core_n(__m128i *s, const unsigned n, const AES_KEY *key) {
  const __m128i k0 = _mm_xor_si128(KEY(key, 0), ROW(D_CONST));
  VPAES_FOR_EACH(i, n) { s[i] = _mm_xor_si128(transform(s[i], ROW(D_LO), ROW(D_HI)), k0); }
  const unsigned rounds = key->rounds;
  for (unsigned r = 1; r <= rounds; r++) {
    /* InvShiftRows^-r = ShiftRows^r, and InvShiftRows^r rot1 InvShiftRows^-r is the
     * encryption's rotation of round -r. */
    const __m128i k = lookup(KEY(key, r), ROW_OF_ROUND(ENC_OUT_PERM, r));
    const __m128i rot1 = ROW_OF_ROUND(ENC_ROT1, 0u - r);
    VPAES_FOR_EACH(i, n) { s[i] = decrypt_round(s[i], k, rot1); }
  }
  const __m128i klast = KEY(key, rounds + 1);
  const __m128i out_perm = ROW_OF_ROUND(ENC_KEY_PERM, rounds + 1);
  VPAES_FOR_EACH(i, n) {
    __m128i o1, o2;
    invert(s[i], &o1, &o2);
    s[i] = _mm_xor_si128(lookup(OUTPUT(DEC_LAST, o1, o2), out_perm), klast);
  }
}

VPAES_INLINE __m128i decrypt_core(__m128i s, const AES_KEY *key) {
  decrypt_core_n(&s, 1, key);
  return s;
}

/* The AES S-box on every byte, standard basis in and out. */
VPAES_TARGET static __m128i sub_bytes(__m128i v) {
  __m128i o1, o2;
  invert(transform(v, ROW(M_LO), ROW(M_HI)), &o1, &o2);
  return _mm_xor_si128(OUTPUT(ENC_LAST, o1, o2), ROW(ENC_LAST_CONST));
}

static uint8_t xtime(uint8_t x) { return (uint8_t)((x << 1) ^ (0x1b & (0 - (x >> 7)))); }

/* InvMixColumns of one standard-basis round key, in place; shifts and masks only. */
static void inv_mix_columns(uint8_t k[16]) {
  for (int c = 0; c < 4; c++) {
    uint8_t *col = k + 4 * c;
    uint8_t out[4];
    for (int r = 0; r < 4; r++) {
      const uint8_t a0 = col[r], a1 = col[(r + 1) % 4], a2 = col[(r + 2) % 4],
                    a3 = col[(r + 3) % 4];
      /* 14 a0 + 11 a1 + 13 a2 + 9 a3 from the doublings of each byte. */
      const uint8_t a0_2 = xtime(a0), a0_4 = xtime(a0_2), a0_8 = xtime(a0_4);
      const uint8_t a1_2 = xtime(a1), a1_4 = xtime(a1_2), a1_8 = xtime(a1_4);
      const uint8_t a2_2 = xtime(a2), a2_4 = xtime(a2_2), a2_8 = xtime(a2_4);
      const uint8_t a3_2 = xtime(a3), a3_4 = xtime(a3_2), a3_8 = xtime(a3_4);
      out[r] = (uint8_t)((a0_8 ^ a0_4 ^ a0_2) ^ (a1_8 ^ a1_2 ^ a1) ^ (a2_8 ^ a2_4 ^ a2) ^
                         (a3_8 ^ a3));
    }
    for (int r = 0; r < 4; r++) {
      col[r] = out[r];
    }
  }
}

/* The FIPS 197 key expansion, with SubWord on the shuffle S-box. |w| receives
 * 4 * (rounds + 2) words. */
VPAES_TARGET static void expand_key(const uint8_t *user_key, int bits, uint32_t *w,
                                    unsigned total) {
  static const uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                    0x20, 0x40, 0x80, 0x1b, 0x36};
  const unsigned nk = (unsigned)bits / 32;
  memcpy(w, user_key, 4 * nk);
  for (unsigned i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0 || (nk == 8 && i % nk == 4)) {
      if (i % nk == 0) {
        t = (t >> 8) | (t << 24); /* RotWord on little-endian words */
      }
      t = (uint32_t)_mm_cvtsi128_si32(sub_bytes(_mm_cvtsi32_si128((int)t)));
      if (i % nk == 0) {
        t ^= kRcon[i / nk - 1];
      }
    }
    w[i] = w[i - nk] ^ t;
  }
}

VPAES_TARGET static void store_key(AES_KEY *key, unsigned slot, __m128i v) {
  _mm_storeu_si128((__m128i *)&key->round_keys[4 * slot], v);
}

/* Encryption: slot i holds FIPS round key i, in the tower basis but for the last. Decryption:
 * slot i holds FIPS round key (slots - 1 - i): the last key first, in D's linear part; the
 * middle ones after InvMixColumns, in D with its constant; key 0 as it is. */
VPAES_TARGET static void vpaes_set_key(const uint8_t *user_key, unsigned bits, AES_KEY *key,
                                       int decrypt) {
  const unsigned rounds = bits / 32 + 5;
  const unsigned slots = rounds + 2;
  uint32_t w[60];
  expand_key(user_key, (int)bits, w, 4 * slots);
  for (unsigned i = 0; i < slots; i++) {
    uint8_t k[16];
    memcpy(k, &w[4 * (decrypt ? slots - 1 - i : i)], 16);
    const int middle = i != 0 && i + 1 < slots;
    if (decrypt && middle) {
      inv_mix_columns(k);
    }
    __m128i v = _mm_loadu_si128((const __m128i *)k);
    if (i + 1 < slots) {
      if (decrypt) {
        v = transform(v, ROW(D_LO), ROW(D_HI));
        if (middle) {
          v = _mm_xor_si128(v, ROW(D_CONST));
        }
      } else {
        v = transform(v, ROW(M_LO), ROW(M_HI));
      }
    }
    store_key(key, i, v);
    OPENSSL_cleanse(k, sizeof(k));
  }
  key->rounds = rounds;
  OPENSSL_cleanse(w, sizeof(w));
}

int vpaes_set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) {
  vpaes_set_key(user_key, bits, key, 0);
  return 0;
}

int vpaes_set_decrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) {
  vpaes_set_key(user_key, bits, key, 1);
  return 0;
}

VPAES_TARGET void vpaes_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) {
  const __m128i s = _mm_loadu_si128((const __m128i *)in);
  _mm_storeu_si128((__m128i *)out, encrypt_core(s, key));
}

VPAES_TARGET void vpaes_decrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) {
  const __m128i s = _mm_loadu_si128((const __m128i *)in);
  _mm_storeu_si128((__m128i *)out, decrypt_core(s, key));
}

/* Blocks per step of the multi-block loops: enough to hide the shuffles' latency, few enough
 * that the states and temporaries mostly stay in the sixteen vector registers. */
#define VPAES_WAY 3
#define VPAES_CTR_WAY 6

VPAES_INLINE void ctr_blocks(const uint8_t *in, uint8_t *out, __m128i *ctr, const unsigned n,
                             const AES_KEY *key) {
  const __m128i reverse = ROW(REVERSE_LAST_WORD);
  const __m128i one = ROW(CTR_ONE);
  __m128i ks[VPAES_CTR_WAY];
  VPAES_FOR_EACH(i, n) {
    ks[i] = lookup(*ctr, reverse);
    *ctr = _mm_add_epi32(*ctr, one);
  }
  encrypt_core_n(ks, n, key);
  VPAES_FOR_EACH(i, n) {
    const __m128i block = _mm_loadu_si128((const __m128i *)(in + 16 * i));
    _mm_storeu_si128((__m128i *)(out + 16 * i), _mm_xor_si128(block, ks[i]));
  }
}

/* The counter mode again with 256-bit registers where AVX2 is present: the same rounds, two
 * blocks to a register, so each shuffle does the work of two. Returns the blocks done (all
 * but at most three) and leaves |*ctr| at the next counter. */
#define VPAES_AVX2_TARGET __attribute__((target("avx2")))
#define VPAES_AVX2_INLINE VPAES_AVX2_TARGET static inline __attribute__((always_inline))
#define VPAES_CTR_WAY2 6
#define ROW2(name) _mm256_broadcastsi128_si256(ROW(name))
#define ROW_OF_ROUND2(name, r) _mm256_broadcastsi128_si256(ROW_OF_ROUND(name, r))

VPAES_AVX2_INLINE __m256i lookup2(__m256i table, __m256i index) {
  return _mm256_shuffle_epi8(table, index);
}

VPAES_AVX2_INLINE void invert2(__m256i t, __m256i *o1, __m256i *o2) {
  const __m256i mask = ROW2(MASK);
  const __m256i a = _mm256_and_si256(_mm256_srli_epi16(t, 4), mask);
  const __m256i b = _mm256_and_si256(t, mask);
  const __m256i inv = ROW2(INV);
  const __m256i ia = lookup2(inv, a);
  const __m256i rs = _mm256_xor_si256(lookup2(ROW2(RS_A), a), lookup2(ROW2(RS_B), b));
  const __m256i x0 = lookup2(inv, _mm256_xor_si256(ia, lookup2(inv, b)));
  const __m256i x1 = lookup2(inv, _mm256_xor_si256(ia, lookup2(ROW2(Q1), b)));
  *o1 = _mm256_xor_si256(x0, _mm256_and_si256(rs, mask));
  *o2 = _mm256_xor_si256(x1, _mm256_and_si256(_mm256_srli_epi16(rs, 4), mask));
}

#define OUTPUT2(name, o1, o2) \
  _mm256_xor_si256(lookup2(ROW2(name##_O1), o1), lookup2(ROW2(name##_O2), o2))

VPAES_AVX2_INLINE __m256i encrypt_round2(__m256i s, __m256i round_key, __m256i rot1,
                                         __m256i rot2) {
  __m256i o1, o2;
  invert2(s, &o1, &o2);
  const __m256i sv = OUTPUT2(ENC_S, o1, o2);
  const __m256i e = OUTPUT2(ENC_E, o1, o2);
  const __m256i c = _mm256_xor_si256(sv, lookup2(sv, rot2));
  s = _mm256_xor_si256(_mm256_xor_si256(e, sv), lookup2(_mm256_xor_si256(e, c), rot1));
  s = _mm256_xor_si256(s, c);
  return _mm256_xor_si256(s, round_key);
}

VPAES_AVX2_INLINE void encrypt_core_n2(__m256i *s, const unsigned n, const AES_KEY *key) {
  const __m256i mask = ROW2(MASK);
  const __m256i k0 = _mm256_broadcastsi128_si256(KEY(key, 0));
  VPAES_FOR_EACH(i, n) {
    const __m256i lo = lookup2(ROW2(M_LO), _mm256_and_si256(s[i], mask));
    const __m256i hi = lookup2(ROW2(M_HI), _mm256_and_si256(_mm256_srli_epi16(s[i], 4), mask));
    s[i] = _mm256_xor_si256(_mm256_xor_si256(lo, hi), k0);
  }
  const unsigned rounds = key->rounds;
  for (unsigned r = 1; r <= rounds; r++) {
    const __m256i k = _mm256_broadcastsi128_si256(
        _mm_xor_si128(lookup(KEY(key, r), ROW_OF_ROUND(ENC_KEY_PERM, r)), ROW(ENC_S_CONST)));
    const __m256i rot1 = ROW_OF_ROUND2(ENC_ROT1, r);
    const __m256i rot2 = ROW_OF_ROUND2(ENC_ROT2, r);
    VPAES_FOR_EACH(i, n) { s[i] = encrypt_round2(s[i], k, rot1, rot2); }
  }
  const __m256i klast =
      _mm256_broadcastsi128_si256(_mm_xor_si128(KEY(key, rounds + 1), ROW(ENC_LAST_CONST)));
  const __m256i out_perm = ROW_OF_ROUND2(ENC_OUT_PERM, rounds + 1);
  VPAES_FOR_EACH(i, n) {
    __m256i o1, o2;
    invert2(s[i], &o1, &o2);
    s[i] = _mm256_xor_si256(lookup2(OUTPUT2(ENC_LAST, o1, o2), out_perm), klast);
  }
}

VPAES_AVX2_TARGET static size_t ctr32_avx2(const uint8_t *in, uint8_t *out, size_t blocks,
                                           const AES_KEY *key, __m128i *ctr) {
  const size_t step = 2 * VPAES_CTR_WAY2;
  if (blocks < 4) {
    return 0;
  }
  const __m256i reverse = ROW2(REVERSE_LAST_WORD);
  const __m256i one = ROW2(CTR_ONE);
  const __m256i two = _mm256_add_epi32(one, one);
  /* The low half counts the even blocks, the high half the odd ones. */
  __m256i c = _mm256_broadcastsi128_si256(*ctr);
  c = _mm256_add_epi32(c, _mm256_inserti128_si256(_mm256_setzero_si256(), ROW(CTR_ONE), 1));
  size_t done = 0;
#define CTR_STEP2(n)                                                                  \
  do {                                                                                \
    __m256i ks[n];                                                                    \
    VPAES_FOR_EACH(i, n) {                                                            \
      ks[i] = lookup2(c, reverse);                                                    \
      c = _mm256_add_epi32(c, two);                                                   \
    }                                                                                 \
    encrypt_core_n2(ks, n, key);                                                      \
    VPAES_FOR_EACH(i, n) {                                                            \
      const __m256i block = _mm256_loadu_si256((const __m256i *)(in + 32 * i));       \
      _mm256_storeu_si256((__m256i *)(out + 32 * i), _mm256_xor_si256(block, ks[i])); \
    }                                                                                 \
    done += 2 * (n);                                                                  \
    in += 32 * (n);                                                                   \
    out += 32 * (n);                                                                  \
  } while (0)
  while (blocks - done >= step) {
    CTR_STEP2(VPAES_CTR_WAY2);
  }
  /* What is left down to three blocks, still two to a register. */
  if (blocks - done >= 8) {
    CTR_STEP2(4);
  }
  if (blocks - done >= 4) {
    CTR_STEP2(2);
  }
#undef CTR_STEP2
  *ctr = _mm256_castsi256_si128(c);
  return done;
}

VPAES_TARGET void vpaes_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                             const AES_KEY *key, const uint8_t ivec[16]) {
  /* The counter with its last four bytes reversed, so that a 32-bit lane addition counts
   * big-endian modulo 2^32 and never carries into the first twelve bytes. */
  __m128i ctr = lookup(_mm_loadu_si128((const __m128i *)ivec), ROW(REVERSE_LAST_WORD));
  if (CRYPTO_is_AVX2_capable()) {
    const size_t done = ctr32_avx2(in, out, blocks, key, &ctr);
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
  }
  for (; blocks >= VPAES_CTR_WAY;
       blocks -= VPAES_CTR_WAY, in += 16 * VPAES_CTR_WAY, out += 16 * VPAES_CTR_WAY) {
    ctr_blocks(in, out, &ctr, VPAES_CTR_WAY, key);
  }
  if (VPAES_CTR_WAY > 4 && blocks >= 4) {
    ctr_blocks(in, out, &ctr, 4, key);
    in += 64;
    out += 64;
    blocks -= 4;
  }
  if (blocks >= 2) {
    ctr_blocks(in, out, &ctr, 2, key);
    in += 32;
    out += 32;
    blocks -= 2;
  }
  if (blocks == 1) {
    ctr_blocks(in, out, &ctr, 1, key);
  }
}

/* CBC decryption of |n| blocks. Every ciphertext block is read before any output is
 * written, so |in| and |out| may coincide. */
VPAES_INLINE __m128i cbc_decrypt_blocks(const uint8_t *in, uint8_t *out, __m128i iv,
                                        const unsigned n, const AES_KEY *key) {
  __m128i c[VPAES_WAY], p[VPAES_WAY];
  VPAES_FOR_EACH(i, n) {
    c[i] = _mm_loadu_si128((const __m128i *)(in + 16 * i));
    p[i] = c[i];
  }
  decrypt_core_n(p, n, key);
  VPAES_FOR_EACH(i, n) {
    _mm_storeu_si128((__m128i *)(out + 16 * i), _mm_xor_si128(p[i], i == 0 ? iv : c[i - 1]));
  }
  return c[n - 1];
}

VPAES_AVX2_INLINE __m256i decrypt_round2(__m256i s, __m256i round_key, __m256i rot1) {
  __m256i o1, o2;
  invert2(s, &o1, &o2);
  s = _mm256_xor_si256(OUTPUT2(DEC_13, o1, o2), lookup2(OUTPUT2(DEC_9, o1, o2), rot1));
  s = _mm256_xor_si256(OUTPUT2(DEC_11, o1, o2), lookup2(s, rot1));
  s = _mm256_xor_si256(OUTPUT2(DEC_14, o1, o2), lookup2(s, rot1));
  return _mm256_xor_si256(s, round_key);
}

VPAES_AVX2_INLINE void decrypt_core_n2(__m256i *s, const unsigned n, const AES_KEY *key) {
  const __m256i mask = ROW2(MASK);
  const __m256i k0 = _mm256_broadcastsi128_si256(_mm_xor_si128(KEY(key, 0), ROW(D_CONST)));
  VPAES_FOR_EACH(i, n) {
    const __m256i lo = lookup2(ROW2(D_LO), _mm256_and_si256(s[i], mask));
    const __m256i hi = lookup2(ROW2(D_HI), _mm256_and_si256(_mm256_srli_epi16(s[i], 4), mask));
    s[i] = _mm256_xor_si256(_mm256_xor_si256(lo, hi), k0);
  }
  const unsigned rounds = key->rounds;
  for (unsigned r = 1; r <= rounds; r++) {
    const __m256i k =
        _mm256_broadcastsi128_si256(lookup(KEY(key, r), ROW_OF_ROUND(ENC_OUT_PERM, r)));
    const __m256i rot1 = ROW_OF_ROUND2(ENC_ROT1, 0u - r);
    VPAES_FOR_EACH(i, n) { s[i] = decrypt_round2(s[i], k, rot1); }
  }
  const __m256i klast = _mm256_broadcastsi128_si256(KEY(key, rounds + 1));
  const __m256i out_perm = ROW_OF_ROUND2(ENC_KEY_PERM, rounds + 1);
  VPAES_FOR_EACH(i, n) {
    __m256i o1, o2;
    invert2(s[i], &o1, &o2);
    s[i] = _mm256_xor_si256(lookup2(OUTPUT2(DEC_LAST, o1, o2), out_perm), klast);
  }
}

/* CBC decryption two blocks to a 256-bit register: |2n| blocks, every ciphertext block read
 * before any output is written (so |in| may be |out|). Returns the last ciphertext block. */
VPAES_AVX2_INLINE __m128i cbc_decrypt_blocks2(const uint8_t *in, uint8_t *out, __m128i iv,
                                              const unsigned n, const AES_KEY *key) {
  __m256i c[VPAES_WAY], p[VPAES_WAY];
  VPAES_FOR_EACH(i, n) {
    c[i] = _mm256_loadu_si256((const __m256i *)(in + 32 * i));
    p[i] = c[i];
  }
  decrypt_core_n2(p, n, key);
  VPAES_FOR_EACH(i, n) {
    /* The blocks before this pair: the IV or the previous pair's second, then its first. */
    const __m256i prev = i == 0 ? _mm256_inserti128_si256(_mm256_castsi128_si256(iv),
                                                          _mm256_castsi256_si128(c[0]), 1)
                                : _mm256_permute2x128_si256(c[i - 1], c[i], 0x21);
    _mm256_storeu_si256((__m256i *)(out + 32 * i), _mm256_xor_si256(p[i], prev));
  }
  return _mm256_extracti128_si256(c[n - 1], 1);
}

VPAES_AVX2_TARGET static size_t cbc_decrypt_avx2(const uint8_t *in, uint8_t *out, size_t length,
                                                 const AES_KEY *key, __m128i *iv) {
  size_t done = 0;
  __m128i chain = *iv;
  for (; length - done >= 32 * VPAES_WAY; done += 32 * VPAES_WAY) {
    chain = cbc_decrypt_blocks2(in + done, out + done, chain, VPAES_WAY, key);
  }
  if (VPAES_WAY > 2 && length - done >= 64) {
    chain = cbc_decrypt_blocks2(in + done, out + done, chain, 2, key);
    done += 64;
  }
  if (length - done >= 32) {
    chain = cbc_decrypt_blocks2(in + done, out + done, chain, 1, key);
    done += 32;
  }
  *iv = chain;
  return done;
}

/* XTS: |n| blocks in one round loop, each XORed with its tweak before and after; |*t| moves
 * on to the tweak after the last. Every block is read before any is written. */
VPAES_INLINE void xts_blocks_n(const uint8_t *in, uint8_t *out, __m128i *t, const unsigned n,
                               const AES_KEY *key, const int enc) {
  __m128i s[VPAES_WAY], tw[VPAES_WAY];
  VPAES_FOR_EACH(i, n) {
    tw[i] = *t;
    *t = aes_xts_double(*t);
    s[i] = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(in + 16 * i)), tw[i]);
  }
  if (enc) {
    encrypt_core_n(s, n, key);
  } else {
    decrypt_core_n(s, n, key);
  }
  VPAES_FOR_EACH(i, n) { _mm_storeu_si128((__m128i *)(out + 16 * i), _mm_xor_si128(s[i], tw[i])); }
}

/* The tweak doubling on each 128-bit half: the SSE2 form's lane operations all stay within
 * a half. */
VPAES_AVX2_INLINE __m256i xts_double2(__m256i t) {
  const __m256i poly = _mm256_setr_epi32(0x87, 1, 1, 1, 0x87, 1, 1, 1);
  __m256i carries = _mm256_shuffle_epi32(_mm256_srai_epi32(t, 31), 0x93);
  return _mm256_xor_si256(_mm256_slli_epi32(t, 1), _mm256_and_si256(carries, poly));
}

/* XTS two blocks to a 256-bit register: |2n| blocks, |*tv| holding the next pair's tweaks. */
VPAES_AVX2_INLINE void xts_blocks2(const uint8_t *in, uint8_t *out, __m256i *tv,
                                   const unsigned n, const AES_KEY *key, const int enc) {
  __m256i s[VPAES_WAY], tw[VPAES_WAY];
  VPAES_FOR_EACH(i, n) {
    tw[i] = *tv;
    *tv = xts_double2(xts_double2(*tv));
    s[i] = _mm256_xor_si256(_mm256_loadu_si256((const __m256i *)(in + 32 * i)), tw[i]);
  }
  if (enc) {
    encrypt_core_n2(s, n, key);
  } else {
    decrypt_core_n2(s, n, key);
  }
  VPAES_FOR_EACH(i, n) {
    _mm256_storeu_si256((__m256i *)(out + 32 * i), _mm256_xor_si256(s[i], tw[i]));
  }
}

/* Returns the blocks done (all but at most one) and leaves |*t| at the next tweak. */
VPAES_AVX2_INLINE size_t xts_avx2(const uint8_t *in, uint8_t *out, size_t blocks,
                                  const AES_KEY *key, __m128i *t, const int enc) {
  if (blocks < 2) {
    return 0;
  }
  __m256i tv = _mm256_inserti128_si256(_mm256_castsi128_si256(*t), aes_xts_double(*t), 1);
  size_t done = 0;
  for (; blocks - done >= 2 * VPAES_WAY; done += 2 * VPAES_WAY) {
    xts_blocks2(in + 16 * done, out + 16 * done, &tv, VPAES_WAY, key, enc);
  }
  if (VPAES_WAY > 2 && blocks - done >= 4) {
    xts_blocks2(in + 16 * done, out + 16 * done, &tv, 2, key, enc);
    done += 4;
  }
  if (blocks - done >= 2) {
    xts_blocks2(in + 16 * done, out + 16 * done, &tv, 1, key, enc);
    done += 2;
  }
  *t = _mm256_castsi256_si128(tv);
  return done;
}

VPAES_AVX2_TARGET static size_t xts_encrypt_avx2(const uint8_t *in, uint8_t *out, size_t blocks,
                                                 const AES_KEY *key, __m128i *t) {
  return xts_avx2(in, out, blocks, key, t, 1);
}

VPAES_AVX2_TARGET static size_t xts_decrypt_avx2(const uint8_t *in, uint8_t *out, size_t blocks,
                                                 const AES_KEY *key, __m128i *t) {
  return xts_avx2(in, out, blocks, key, t, 0);
}

VPAES_INLINE void xts_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key,
                             uint8_t tweak[16], const int enc) {
  __m128i t = _mm_loadu_si128((const __m128i *)tweak);
  if (CRYPTO_is_AVX2_capable()) {
    const size_t done = enc ? xts_encrypt_avx2(in, out, blocks, key, &t)
                            : xts_decrypt_avx2(in, out, blocks, key, &t);
    in += 16 * done;
    out += 16 * done;
    blocks -= done;
  }
  for (; blocks >= VPAES_WAY;
       blocks -= VPAES_WAY, in += 16 * VPAES_WAY, out += 16 * VPAES_WAY) {
    xts_blocks_n(in, out, &t, VPAES_WAY, key, enc);
  }
  if (VPAES_WAY > 2 && blocks >= 2) {
    xts_blocks_n(in, out, &t, 2, key, enc);
    in += 32;
    out += 32;
    blocks -= 2;
  }
  if (blocks == 1) {
    xts_blocks_n(in, out, &t, 1, key, enc);
  }
  _mm_storeu_si128((__m128i *)tweak, t);
}

VPAES_TARGET void vpaes_xts_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                           const void *key, uint8_t t[16]) {
  xts_blocks(in, out, blocks, key, t, 1);
}

VPAES_TARGET void vpaes_xts_decrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                           const void *key, uint8_t t[16]) {
  xts_blocks(in, out, blocks, key, t, 0);
}

VPAES_TARGET void vpaes_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t length,
                                    const AES_KEY *key, uint8_t *ivec, int enc) {
  if (length < 16) {
    return;
  }
  __m128i iv = _mm_loadu_si128((const __m128i *)ivec);
  if (enc) {
    for (; length >= 16; length -= 16, in += 16, out += 16) {
      iv = encrypt_core(_mm_xor_si128(_mm_loadu_si128((const __m128i *)in), iv), key);
      _mm_storeu_si128((__m128i *)out, iv);
    }
  } else {
    /* Blocks decrypt independently; only the final XOR chains them. */
    if (CRYPTO_is_AVX2_capable()) {
      const size_t done = cbc_decrypt_avx2(in, out, length, key, &iv);
      in += done;
      out += done;
      length -= done;
    }
    for (; length >= 16 * VPAES_WAY;
         length -= 16 * VPAES_WAY, in += 16 * VPAES_WAY, out += 16 * VPAES_WAY) {
      iv = cbc_decrypt_blocks(in, out, iv, VPAES_WAY, key);
    }
    if (VPAES_WAY > 4 && length >= 64) {
      iv = cbc_decrypt_blocks(in, out, iv, 4, key);
      in += 64;
      out += 64;
      length -= 64;
    }
    if (length >= 32) {
      iv = cbc_decrypt_blocks(in, out, iv, 2, key);
      in += 32;
      out += 32;
      length -= 32;
    }
    if (length >= 16) {
      iv = cbc_decrypt_blocks(in, out, iv, 1, key);
    }
  }
  _mm_storeu_si128((__m128i *)ivec, iv);
}

#endif
