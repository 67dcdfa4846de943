/* AES with the processor's AES instructions. Only reached when the capability words report
 * AES-NI; the functions are compiled for that instruction set alone. */

#include <openssl/aes.h>

#include <immintrin.h>

#include "internal.h"
#include "../modes/xts.h"

#define AESNI_TARGET __attribute__((target("aes,sse4.1")))

static const uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

static int hw_rounds_for_bits(int bits) {
  switch (bits) {
    case 128:
      return 9;
    case 192:
      return 11;
    case 256:
      return 13;
    default:
      return -1;
  }
}

/* SubWord(RotWord(w)) when |rotate|, else SubWord(w), through AESKEYGENASSIST. */
AESNI_TARGET static uint32_t sub_word_assist(uint32_t w, int rotate) {
  /* The instruction substitutes lane 1: lane 0 of the result is SubWord of it, lane 1 the
   * rotated form (with a zero round constant here). */
  __m128i v = _mm_setr_epi32(0, (int)w, 0, 0);
  v = _mm_aeskeygenassist_si128(v, 0);
  return (uint32_t)(rotate ? _mm_extract_epi32(v, 1) : _mm_extract_epi32(v, 0));
}

/* The same through AESENCLAST: with the word broadcast to every column, ShiftRows leaves
 * the state unchanged and AESENCLAST with a zero key is SubBytes alone. */
AESNI_TARGET static uint32_t sub_word_shuffle(uint32_t w, int rotate) {
  const __m128i rot = _mm_set1_epi32(0x0c0f0e0d); /* bytes 0D 0E 0F 0C */
  const __m128i keep = _mm_set1_epi32(0x0f0e0d0c);
  __m128i v = _mm_insert_epi32(_mm_setzero_si128(), (int)w, 3);
  v = _mm_shuffle_epi8(v, rotate ? rot : keep);
  v = _mm_aesenclast_si128(v, _mm_setzero_si128());
  return (uint32_t)_mm_cvtsi128_si32(v);
}

/* FIPS 197 key expansion over little-endian words, with SubWord from |sub|. */
AESNI_TARGET static int hw_expand(const uint8_t *user_key, int bits, AES_KEY *key,
                                  uint32_t (*sub)(uint32_t, int)) {
  if (user_key == NULL || key == NULL) {
    return -1;
  }
  const int rounds = hw_rounds_for_bits(bits);
  if (rounds < 0) {
    return -2;
  }
  const unsigned nk = (unsigned)bits / 32;
  const unsigned total = 4 * ((unsigned)rounds + 2);
  uint32_t w[60];
  memcpy(w, user_key, 4 * nk);
  for (unsigned i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = sub(t, 1) ^ kRcon[i / nk - 1];
    } else if (nk == 8 && i % nk == 4) {
      t = sub(t, 0);
    }
    w[i] = w[i - nk] ^ t;
  }
  memcpy(key->round_keys, w, 4 * total);
  key->rounds = (unsigned)rounds;
  OPENSSL_cleanse(w, sizeof(w));
  return 0;
}

int aes_hw_set_encrypt_key_assist(const uint8_t *user_key, int bits, AES_KEY *key) {
  return hw_expand(user_key, bits, key, sub_word_assist);
}

int aes_hw_set_encrypt_key_shuffle(const uint8_t *user_key, int bits, AES_KEY *key) {
  return hw_expand(user_key, bits, key, sub_word_shuffle);
}

int aes_hw_set_encrypt_key(const uint8_t *user_key, int bits, AES_KEY *key) {
  /* The shuffle form where AVX is present and the XOP mark is clear. */
  const uint32_t cap = OPENSSL_ia32cap_P[1] & ((1u << 28) | (1u << 11));
  if (cap == (1u << 28)) {
    return aes_hw_set_encrypt_key_shuffle(user_key, bits, key);
  }
  return aes_hw_set_encrypt_key_assist(user_key, bits, key);
}

AESNI_TARGET int aes_hw_set_decrypt_key(const uint8_t *user_key, int bits, AES_KEY *key) {
  int ret = aes_hw_set_encrypt_key(user_key, bits, key);
  if (ret != 0) {
    return ret;
  }
  __m128i *rk = (__m128i *)key->round_keys;
  const int last = (int)key->rounds + 1;
  __m128i a = _mm_loadu_si128(&rk[0]);
  __m128i b = _mm_loadu_si128(&rk[last]);
  _mm_storeu_si128(&rk[0], b);
  _mm_storeu_si128(&rk[last], a);
  for (int i = 1, j = last - 1; i <= j; i++, j--) {
    a = _mm_aesimc_si128(_mm_loadu_si128(&rk[i]));
    b = _mm_aesimc_si128(_mm_loadu_si128(&rk[j]));
    _mm_storeu_si128(&rk[i], b);
    _mm_storeu_si128(&rk[j], a);
  }
  return 0;
}

/* Round key i of a schedule; the kernels read the keys straight from the schedule, so no
 * copy of them is left on the stack. */
#define RK(key, i) _mm_loadu_si128((const __m128i *)&(key)->round_keys[4 * (i)])

/* One block, its rounds written out (|rounds| is 9, 11 or 13): a single block is one chain
 * of round latencies, and a loop's own instructions would fill the out-of-order window that
 * lets the next independent block (a data unit's tweak, the caller's next block) start
 * beside it. */
#define ONE_BLOCK(op, oplast, key, b)                  \
  do {                                                 \
    const unsigned last_ = (key)->rounds + 1;          \
    b = _mm_xor_si128(b, RK(key, 0));                  \
    _Pragma("GCC unroll 16") for (unsigned i_ = 1; i_ < 10; i_++) { \
      b = op(b, RK(key, i_));                          \
    }                                                  \
    if (last_ > 10) {                                  \
      b = op(b, RK(key, 10));                          \
      b = op(b, RK(key, 11));                          \
      if (last_ > 12) {                                \
        b = op(b, RK(key, 12));                        \
        b = op(b, RK(key, 13));                        \
      }                                                \
    }                                                  \
    b = oplast(b, RK(key, last_));                     \
  } while (0)

AESNI_TARGET static inline __m128i enc1(const AES_KEY *key, __m128i b) {
  ONE_BLOCK(_mm_aesenc_si128, _mm_aesenclast_si128, key, b);
  return b;
}

AESNI_TARGET static inline __m128i dec1(const AES_KEY *key, __m128i b) {
  ONE_BLOCK(_mm_aesdec_si128, _mm_aesdeclast_si128, key, b);
  return b;
}

/* One block with |last| (10, 12 or 14, the index of the last round key) a constant where
 * inlined, 0 to read it from the schedule: with a constant the rounds are one straight line,
 * no branch on the key size between them. */
AESNI_TARGET static inline __attribute__((always_inline)) __m128i crypt1(const AES_KEY *key,
                                                                         __m128i b,
                                                                         const unsigned last,
                                                                         const int enc) {
  if (last == 0) {
    return enc ? enc1(key, b) : dec1(key, b);
  }
  b = _mm_xor_si128(b, RK(key, 0));
#pragma GCC unroll 16
  for (unsigned i = 1; i < last; i++) {
    b = enc ? _mm_aesenc_si128(b, RK(key, i)) : _mm_aesdec_si128(b, RK(key, i));
  }
  return enc ? _mm_aesenclast_si128(b, RK(key, last)) : _mm_aesdeclast_si128(b, RK(key, last));
}

/* Every lane's rounds finish here, before the caller looks at how many lanes hold data: else
 * the compiler moves the rounds of lanes it may not need past that test, and the round keys
 * the lanes share must then live across it, which on the stack is where they would be. */
#define ROUNDS_DONE4(b) __asm__("" : "+x"((b)[0]), "+x"((b)[1]), "+x"((b)[2]), "+x"((b)[3]))
#define ROUNDS_DONE8()                                                                      \
  __asm__("" : "+x"(b0), "+x"(b1), "+x"(b2), "+x"(b3), "+x"(b4), "+x"(b5), "+x"(b6), \
          "+x"(b7))

/* Rounds 1 to |end| - 1 of the four blocks b[] together, |enc| the direction. */
AESNI_TARGET static inline __attribute__((always_inline)) void middle_rounds4(const AES_KEY *key,
                                                                             __m128i b[4],
                                                                             const unsigned end,
                                                                             const int enc) {
#pragma GCC unroll 16
  for (unsigned i = 1; i < end; i++) {
    const __m128i k = RK(key, i);
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) {
      b[j] = enc ? _mm_aesenc_si128(b[j], k) : _mm_aesdec_si128(b[j], k);
    }
  }
}

/* Four blocks b[] through the rounds together, |last| as for crypt1 (0 to read the rounds
 * from the schedule), |enc| the direction. */
AESNI_TARGET static inline __attribute__((always_inline)) void crypt_upto4(const AES_KEY *key,
                                                                          __m128i b[4],
                                                                          const unsigned last,
                                                                          const int enc) {
  const unsigned end = last != 0 ? last : key->rounds + 1;
  const __m128i k0 = RK(key, 0);
#pragma GCC unroll 4
  for (int j = 0; j < 4; j++) {
    b[j] = _mm_xor_si128(b[j], k0);
  }
  middle_rounds4(key, b, end, enc);
  const __m128i kl = RK(key, end);
#pragma GCC unroll 4
  for (int j = 0; j < 4; j++) {
    b[j] = enc ? _mm_aesenclast_si128(b[j], kl) : _mm_aesdeclast_si128(b[j], kl);
  }
  ROUNDS_DONE4(b);
}

/* One operation on eight blocks held in registers b0..b7. */
#define EACH8(op, k)    \
  do {                  \
    const __m128i k_ = (k); \
    b0 = op(b0, k_);    \
    b1 = op(b1, k_);    \
    b2 = op(b2, k_);    \
    b3 = op(b3, k_);    \
    b4 = op(b4, k_);    \
    b5 = op(b5, k_);    \
    b6 = op(b6, k_);    \
    b7 = op(b7, k_);    \
  } while (0)

/* Eight independent blocks interleaved, to keep the AES units busy. Every key size has at
 * least nine middle rounds; those are unrolled. */
#define ROUNDS8(key, op, op_last)                \
  do {                                           \
    const unsigned last_ = (key)->rounds + 1;    \
    EACH8(_mm_xor_si128, RK(key, 0));            \
    EACH8(op, RK(key, 1));                       \
    EACH8(op, RK(key, 2));                       \
    EACH8(op, RK(key, 3));                       \
    EACH8(op, RK(key, 4));                       \
    EACH8(op, RK(key, 5));                       \
    EACH8(op, RK(key, 6));                       \
    EACH8(op, RK(key, 7));                       \
    EACH8(op, RK(key, 8));                       \
    EACH8(op, RK(key, 9));                       \
    for (unsigned i_ = 10; i_ < last_; i_++) {   \
      EACH8(op, RK(key, i_));                    \
    }                                            \
    EACH8(op_last, RK(key, last_));              \
    ROUNDS_DONE8();                              \
  } while (0)
#define ENC8(key) ROUNDS8(key, _mm_aesenc_si128, _mm_aesenclast_si128)
#define DEC8(key) ROUNDS8(key, _mm_aesdec_si128, _mm_aesdeclast_si128)

#define LOAD(p, j) _mm_loadu_si128((const __m128i *)((p) + 16 * (j)))
#define STORE(p, j, v) _mm_storeu_si128((__m128i *)((p) + 16 * (j)), (v))

/* Writes b0..b7, each XORed with its own value, as eight blocks from |p|. */
#define STORE8_XOR(p, x0, x1, x2, x3, x4, x5, x6, x7) \
  do {                                                \
    STORE(p, 0, _mm_xor_si128(b0, x0));               \
    STORE(p, 1, _mm_xor_si128(b1, x1));               \
    STORE(p, 2, _mm_xor_si128(b2, x2));               \
    STORE(p, 3, _mm_xor_si128(b3, x3));               \
    STORE(p, 4, _mm_xor_si128(b4, x4));               \
    STORE(p, 5, _mm_xor_si128(b5, x5));               \
    STORE(p, 6, _mm_xor_si128(b6, x6));               \
    STORE(p, 7, _mm_xor_si128(b7, x7));               \
  } while (0)

AESNI_TARGET void aes_hw_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) {
  STORE(out, 0, enc1(key, LOAD(in, 0)));
}

AESNI_TARGET void aes_hw_decrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) {
  STORE(out, 0, dec1(key, LOAD(in, 0)));
}

AESNI_TARGET void aes_hw_ecb_encrypt(const uint8_t *in, uint8_t *out, size_t length,
                                     const AES_KEY *key, int enc) {
  size_t blocks = length / 16;
  while (blocks >= 8) {
    __m128i b0 = LOAD(in, 0), b1 = LOAD(in, 1), b2 = LOAD(in, 2), b3 = LOAD(in, 3);
    __m128i b4 = LOAD(in, 4), b5 = LOAD(in, 5), b6 = LOAD(in, 6), b7 = LOAD(in, 7);
    if (enc) {
      ENC8(key);
    } else {
      DEC8(key);
    }
    STORE(out, 0, b0);
    STORE(out, 1, b1);
    STORE(out, 2, b2);
    STORE(out, 3, b3);
    STORE(out, 4, b4);
    STORE(out, 5, b5);
    STORE(out, 6, b6);
    STORE(out, 7, b7);
    in += 128;
    out += 128;
    blocks -= 8;
  }
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    const __m128i b = LOAD(in, 0);
    STORE(out, 0, enc ? enc1(key, b) : dec1(key, b));
  }
}

/* Up to four blocks b[0..n) through the rounds together, |n| a constant where inlined: a
 * short input pays for its own blocks' rounds only, not for eight. */
AESNI_TARGET static inline __attribute__((always_inline)) void enc_upto4(const AES_KEY *key,
                                                                        __m128i b[4],
                                                                        const int n) {
  const unsigned last = key->rounds + 1;
  const __m128i k0 = RK(key, 0);
#pragma GCC unroll 4
  for (int j = 0; j < n; j++) {
    b[j] = _mm_xor_si128(b[j], k0);
  }
#pragma GCC unroll 16
  for (unsigned i = 1; i < 10; i++) {
    const __m128i k = RK(key, i);
#pragma GCC unroll 4
    for (int j = 0; j < n; j++) {
      b[j] = _mm_aesenc_si128(b[j], k);
    }
  }
  for (unsigned i = 10; i < last; i++) {
    const __m128i k = RK(key, i);
#pragma GCC unroll 4
    for (int j = 0; j < n; j++) {
      b[j] = _mm_aesenc_si128(b[j], k);
    }
  }
  const __m128i kl = RK(key, last);
#pragma GCC unroll 4
  for (int j = 0; j < n; j++) {
    b[j] = _mm_aesenclast_si128(b[j], kl);
  }
  if (n == 1) {
    __asm__("" : "+x"(b[0]));
  } else if (n == 2) {
    __asm__("" : "+x"(b[0]), "+x"(b[1]));
  } else {
    ROUNDS_DONE4(b);
  }
}

/* Long inputs with VAES: see below. */
static int vaes_avx2_capable(void);
static void vaes_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                      const AES_KEY *key, const uint8_t ivec[16]);

AESNI_TARGET void aes_hw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                              const AES_KEY *key, const uint8_t ivec[16]) {
  if (blocks == 1) {
    /* The commonest short input: the counter block as given, one chain of rounds. */
    STORE(out, 0, _mm_xor_si128(enc1(key, LOAD(ivec, 0)), LOAD(in, 0)));
    return;
  }
  if (blocks == 0) {
    return;
  }
  if (blocks >= 16 && vaes_avx2_capable()) {
    vaes_ctr32_encrypt_blocks(in, out, blocks, key, ivec);
    return;
  }
  /* The counter sits big-endian in the last lane; keep it as a native number there and
   * byte-swap that lane back per block. */
  const __m128i swap_last = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12);
  __m128i ctr = _mm_shuffle_epi8(LOAD(ivec, 0), swap_last);
  const __m128i one = _mm_setr_epi32(0, 0, 0, 1);
#define NEXT_CTR(b)                          \
  do {                                       \
    b = _mm_shuffle_epi8(ctr, swap_last);    \
    ctr = _mm_add_epi32(ctr, one);           \
  } while (0)
  while (blocks >= 8) {
    __m128i b0, b1, b2, b3, b4, b5, b6, b7;
    NEXT_CTR(b0);
    NEXT_CTR(b1);
    NEXT_CTR(b2);
    NEXT_CTR(b3);
    NEXT_CTR(b4);
    NEXT_CTR(b5);
    NEXT_CTR(b6);
    NEXT_CTR(b7);
    ENC8(key);
    STORE8_XOR(out, LOAD(in, 0), LOAD(in, 1), LOAD(in, 2), LOAD(in, 3), LOAD(in, 4),
               LOAD(in, 5), LOAD(in, 6), LOAD(in, 7));
    in += 128;
    out += 128;
    blocks -= 8;
  }
  if (blocks == 0) {
    return;
  }
  if (blocks <= 4) {
    /* One to four blocks: four at most through the rounds, and for one or two blocks only
     * those (a short message is mostly its last few blocks' latency). */
    __m128i b[4];
    if (blocks <= 2) {
      NEXT_CTR(b[0]);
      NEXT_CTR(b[1]);
      if (blocks == 1) {
        enc_upto4(key, b, 1);
      } else {
        enc_upto4(key, b, 2);
      }
    } else {
      NEXT_CTR(b[0]);
      NEXT_CTR(b[1]);
      NEXT_CTR(b[2]);
      NEXT_CTR(b[3]);
      enc_upto4(key, b, 4);
    }
    /* Written from the registers, block by block, so no key stream goes to the stack. */
    STORE(out, 0, _mm_xor_si128(b[0], LOAD(in, 0)));
    if (blocks > 1) {
      STORE(out, 1, _mm_xor_si128(b[1], LOAD(in, 1)));
      if (blocks > 2) {
        STORE(out, 2, _mm_xor_si128(b[2], LOAD(in, 2)));
        if (blocks > 3) {
          STORE(out, 3, _mm_xor_si128(b[3], LOAD(in, 3)));
        }
      }
    }
    return;
  }
  /* The last five to seven blocks: only those are read and written, straight from the
   * registers, so no key stream goes to the stack. */
  __m128i b0, b1, b2, b3, b4, b5, b6, b7;
  NEXT_CTR(b0);
  NEXT_CTR(b1);
  NEXT_CTR(b2);
  NEXT_CTR(b3);
  NEXT_CTR(b4);
  NEXT_CTR(b5);
  NEXT_CTR(b6);
  NEXT_CTR(b7);
  ENC8(key);
  (void)b7;
  STORE(out, 0, _mm_xor_si128(b0, LOAD(in, 0)));
  STORE(out, 1, _mm_xor_si128(b1, LOAD(in, 1)));
  STORE(out, 2, _mm_xor_si128(b2, LOAD(in, 2)));
  STORE(out, 3, _mm_xor_si128(b3, LOAD(in, 3)));
  STORE(out, 4, _mm_xor_si128(b4, LOAD(in, 4)));
  if (blocks > 5) {
    STORE(out, 5, _mm_xor_si128(b5, LOAD(in, 5)));
    if (blocks > 6) {
      STORE(out, 6, _mm_xor_si128(b6, LOAD(in, 6)));
    }
  }
#undef NEXT_CTR
}

/* CBC decryption of |blocks| (at least one) whole blocks from |in|: all but the last to
 * |out|, the last to |held| (which the plain form points at its place in |out|). Decryption
 * has no chain between blocks, so eight go through the rounds at once. */
static void vaes_cbc_decrypt_groups(const uint8_t **in_p, uint8_t **out_p, size_t *blocks_p,
                                    const AES_KEY *key, __m128i *iv, uint8_t *held);

AESNI_TARGET static inline __attribute__((always_inline)) void hw_cbc_decrypt(
    const uint8_t *in, uint8_t *out, uint8_t *held, size_t blocks, const AES_KEY *key,
    uint8_t *ivec) {
  __m128i iv = LOAD(ivec, 0);
  if (blocks >= 16 && vaes_avx2_capable()) {
    vaes_cbc_decrypt_groups(&in, &out, &blocks, key, &iv, held);
    if (blocks == 0) {
      STORE(ivec, 0, iv);
      return;
    }
  }
  const uintptr_t in_addr = (uintptr_t)in, out_addr = (uintptr_t)out;
  const int disjoint = in_addr + 16 * blocks <= out_addr || out_addr + 16 * blocks <= in_addr;
  /* The last one to eight blocks are left for the tail below, which writes the last one to
   * |held|. */
  while (blocks > 8 && disjoint) {
    /* Separate buffers: the ciphertext is read again for the XORs, which leaves the
     * registers to the eight blocks in flight. */
    __m128i b0 = LOAD(in, 0), b1 = LOAD(in, 1), b2 = LOAD(in, 2), b3 = LOAD(in, 3);
    __m128i b4 = LOAD(in, 4), b5 = LOAD(in, 5), b6 = LOAD(in, 6), b7 = LOAD(in, 7);
    DEC8(key);
    STORE8_XOR(out, iv, LOAD(in, 0), LOAD(in, 1), LOAD(in, 2), LOAD(in, 3), LOAD(in, 4),
               LOAD(in, 5), LOAD(in, 6));
    iv = LOAD(in, 7);
    in += 128;
    out += 128;
    blocks -= 8;
  }
  while (blocks > 8) {
    /* The ciphertext stays in registers, so |in| and |out| may be the same buffer. */
    const __m128i c0 = LOAD(in, 0), c1 = LOAD(in, 1), c2 = LOAD(in, 2), c3 = LOAD(in, 3);
    const __m128i c4 = LOAD(in, 4), c5 = LOAD(in, 5), c6 = LOAD(in, 6), c7 = LOAD(in, 7);
    __m128i b0 = c0, b1 = c1, b2 = c2, b3 = c3, b4 = c4, b5 = c5, b6 = c6, b7 = c7;
    DEC8(key);
    STORE8_XOR(out, iv, c0, c1, c2, c3, c4, c5, c6);
    iv = c7;
    in += 128;
    out += 128;
    blocks -= 8;
  }
  if (blocks == 1) {
    const __m128i c = LOAD(in, 0);
    STORE(held, 0, _mm_xor_si128(dec1(key, c), iv));
    iv = c;
  } else if (blocks == 8) {
    const __m128i c0 = LOAD(in, 0), c1 = LOAD(in, 1), c2 = LOAD(in, 2), c3 = LOAD(in, 3);
    const __m128i c4 = LOAD(in, 4), c5 = LOAD(in, 5), c6 = LOAD(in, 6), c7 = LOAD(in, 7);
    __m128i b0 = c0, b1 = c1, b2 = c2, b3 = c3, b4 = c4, b5 = c5, b6 = c6, b7 = c7;
    DEC8(key);
    STORE(out, 0, _mm_xor_si128(b0, iv));
    STORE(out, 1, _mm_xor_si128(b1, c0));
    STORE(out, 2, _mm_xor_si128(b2, c1));
    STORE(out, 3, _mm_xor_si128(b3, c2));
    STORE(out, 4, _mm_xor_si128(b4, c3));
    STORE(out, 5, _mm_xor_si128(b5, c4));
    STORE(out, 6, _mm_xor_si128(b6, c5));
    STORE(held, 0, _mm_xor_si128(b7, c6));
    iv = c7;
  } else if (blocks <= 4) {
    /* Two to four blocks through four lanes: a short input is mostly the latency of its
     * rounds, and eight lanes would double their issue for nothing. */
    __m128i b[4];
    const __m128i c0 = LOAD(in, 0), c1 = LOAD(in, 1);
    const __m128i c2 = blocks > 2 ? LOAD(in, 2) : c1;
    const __m128i c3 = blocks > 3 ? LOAD(in, 3) : c2;
    b[0] = c0;
    b[1] = c1;
    b[2] = c2;
    b[3] = c3;
    crypt_upto4(key, b, 0, 0);
    STORE(out, 0, _mm_xor_si128(b[0], iv));
    if (blocks == 2) {
      STORE(held, 0, _mm_xor_si128(b[1], c0));
      iv = c1;
    } else {
      STORE(out, 1, _mm_xor_si128(b[1], c0));
      if (blocks == 3) {
        STORE(held, 0, _mm_xor_si128(b[2], c1));
        iv = c2;
      } else {
        STORE(out, 2, _mm_xor_si128(b[2], c1));
        STORE(held, 0, _mm_xor_si128(b[3], c2));
        iv = c3;
      }
    }
  } else {
    /* Five to seven blocks through the eight-block core too: one block at a time would pay
     * the full latency of every round for each. Written from the registers, block by block,
     * so that no plaintext goes to the stack. */
    const __m128i c0 = LOAD(in, 0), c1 = LOAD(in, 1), c2 = LOAD(in, 2), c3 = LOAD(in, 3);
    const __m128i c4 = LOAD(in, 4);
    const __m128i c5 = blocks > 5 ? LOAD(in, 5) : c4;
    const __m128i c6 = blocks > 6 ? LOAD(in, 6) : c5;
    __m128i b0 = c0, b1 = c1, b2 = c2, b3 = c3, b4 = c4, b5 = c5, b6 = c6, b7 = c6;
    DEC8(key);
    (void)b7;
    STORE(out, 0, _mm_xor_si128(b0, iv));
    STORE(out, 1, _mm_xor_si128(b1, c0));
    STORE(out, 2, _mm_xor_si128(b2, c1));
    STORE(out, 3, _mm_xor_si128(b3, c2));
    if (blocks == 5) {
      STORE(held, 0, _mm_xor_si128(b4, c3));
      iv = c4;
    } else {
      STORE(out, 4, _mm_xor_si128(b4, c3));
      if (blocks == 6) {
        STORE(held, 0, _mm_xor_si128(b5, c4));
        iv = c5;
      } else {
        STORE(out, 5, _mm_xor_si128(b5, c4));
        STORE(held, 0, _mm_xor_si128(b6, c5));
        iv = c6;
      }
    }
  }
  STORE(ivec, 0, iv);
}

AESNI_TARGET void aes_hw_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t length,
                                     const AES_KEY *key, uint8_t *ivec, int enc) {
  if (length == 0) {
    return;
  }
  if (!enc) {
    const size_t blocks = length / 16;
    if (blocks != 0) {
      hw_cbc_decrypt(in, out, out + 16 * (blocks - 1), blocks, key, ivec);
    }
    return;
  }
  __m128i iv = LOAD(ivec, 0);
  while (length >= 16) {
    iv = enc1(key, _mm_xor_si128(LOAD(in, 0), iv));
    STORE(out, 0, iv);
    in += 16;
    out += 16;
    length -= 16;
  }
  if (length > 0) {
    /* A trailing partial block is zero-padded to a whole output block. */
    uint8_t block[16] = {0};
    memcpy(block, in, length);
    iv = enc1(key, _mm_xor_si128(LOAD(block, 0), iv));
    STORE(out, 0, iv);
    OPENSSL_cleanse(block, sizeof(block));
  }
  STORE(ivec, 0, iv);
}

AESNI_TARGET void aes_hw_cbc_decrypt_held(const uint8_t *in, uint8_t *out, uint8_t held[16],
                                          size_t blocks, const AES_KEY *key, uint8_t ivec[16]) {
  if (blocks != 0) {
    hw_cbc_decrypt(in, out, held, blocks, key, ivec);
  }
}

/* AVX2 with VAES and VPCLMULQDQ: AES on two blocks per 256-bit register. Where 256-bit AES
 * issues at the rate of the 128-bit form, this doubles the blocks per cycle. */
static int xts_vaes_capable(void) {
  return (OPENSSL_ia32cap_P[1] & (1u << 28)) != 0 && (OPENSSL_ia32cap_P[2] & (1u << 5)) != 0 &&
         (OPENSSL_ia32cap_P[3] & ((1u << 9) | (1u << 10))) == ((1u << 9) | (1u << 10));
}

#define VAES_TARGET __attribute__((target("vaes,vpclmulqdq,avx2,aes,sse4.1")))
#define VAES_INLINE static inline __attribute__((always_inline)) VAES_TARGET

/* Each 128-bit lane times x^n, for 0 < n <= 56: the bits shifted out of the top come back
 * as their product with 87, which for those n stays within the low 64 bits. */
VAES_INLINE __m256i xts_mul_xn(__m256i t, const int n) {
  const __m256i poly = _mm256_set_epi64x(0, 0x87, 0, 0x87);
  const __m256i lo_up = _mm256_bslli_epi128(t, 8);
  const __m256i shifted =
      _mm256_or_si256(_mm256_slli_epi64(t, n), _mm256_srli_epi64(lo_up, 64 - n));
  const __m256i top = _mm256_srli_epi64(_mm256_bsrli_epi128(t, 8), 64 - n);
  return _mm256_xor_si256(shifted, _mm256_clmulepi64_epi128(top, poly, 0x00));
}

/* Runs GROUPS(last, enc) with the index of the last round key for |rounds| (9, 11 or 13) and
 * the direction as constants, so that the loop it stands for has its rounds written out. */
#define XTS_BY_ROUNDS(rounds, enc, GROUPS) \
  switch ((rounds) * 2 + ((enc) ? 1 : 0)) { \
    case 13 * 2 + 1:                       \
      GROUPS(14, 1)                        \
      break;                               \
    case 13 * 2:                           \
      GROUPS(14, 0)                        \
      break;                               \
    case 11 * 2 + 1:                       \
      GROUPS(12, 1)                        \
      break;                               \
    case 11 * 2:                           \
      GROUPS(12, 0)                        \
      break;                               \
    case 9 * 2 + 1:                        \
      GROUPS(10, 1)                        \
      break;                               \
    default:                               \
      GROUPS(10, 0)                        \
      break;                               \
  }

/* Each lane times x^16: two whole bytes move up, and the two that leave the top come back
 * as their product with 87. */
VAES_INLINE __m256i xts_mul_x16(__m256i t) {
  const __m256i poly = _mm256_set_epi64x(0, 0x87, 0, 0x87);
  const __m256i top = _mm256_bsrli_epi128(t, 14);
  return _mm256_xor_si256(_mm256_bslli_epi128(t, 2), _mm256_clmulepi64_epi128(top, poly, 0x00));
}

#define XTS_VAES_REGS 8 /* 16 blocks in flight: latency 4, two 256-bit AES a cycle */
#define VAES_RK(key, i) _mm256_broadcastsi128_si256(RK(key, i))
#define VAES_LOAD(p, j) _mm256_loadu_si256((const __m256i *)((p) + 32 * (j)))
#define VAES_STORE(p, j, v) _mm256_storeu_si256((__m256i *)((p) + 32 * (j)), (v))

/* Rounds 1 to |last| - 1 of the XTS_VAES_REGS registers b[], |enc| the direction. */
VAES_INLINE void vaes_middle_rounds(const AES_KEY *key, __m256i b[XTS_VAES_REGS],
                                    const unsigned last, const int enc) {
#pragma GCC unroll 16
  for (unsigned i = 1; i < last; i++) {
    const __m256i k = VAES_RK(key, i);
#pragma GCC unroll 8
    for (int j = 0; j < XTS_VAES_REGS; j++) {
      b[j] = enc ? _mm256_aesenc_epi128(b[j], k) : _mm256_aesdec_epi128(b[j], k);
    }
  }
}

/* One group of 16 blocks at |in| to |out|, the tweaks in |tw|, advanced to the next group's.
 * |last| and |enc| are constants where it is inlined, so the rounds are written out. */
VAES_INLINE void vaes_xts_group(const uint8_t *in, uint8_t *out, __m256i tw[XTS_VAES_REGS],
                                const AES_KEY *key, const unsigned last, const int enc) {
  __m256i b[XTS_VAES_REGS];
  const __m256i k0 = VAES_RK(key, 0);
#pragma GCC unroll 8
  for (int j = 0; j < XTS_VAES_REGS; j++) {
    b[j] = _mm256_xor_si256(VAES_LOAD(in, j), _mm256_xor_si256(tw[j], k0));
  }
  vaes_middle_rounds(key, b, last, enc);
  const __m256i kl = VAES_RK(key, last);
#pragma GCC unroll 8
  for (int j = 0; j < XTS_VAES_REGS; j++) {
    b[j] = enc ? _mm256_aesenclast_epi128(b[j], kl) : _mm256_aesdeclast_epi128(b[j], kl);
    VAES_STORE(out, j, _mm256_xor_si256(b[j], tw[j]));
    tw[j] = xts_mul_x16(tw[j]);
  }
}

/* Whole groups of 16 blocks from the tweak |*t|, which is left at the tweak of the block
 * after them; the blocks left over are for the caller. Out of line, like hw_xts, and for
 * the same reason: returns its stack pointer, the bottom of its frame. */
__attribute__((noinline)) VAES_TARGET static uintptr_t vaes_xts_groups(
    const uint8_t **in_p, uint8_t **out_p, size_t *blocks_p, const AES_KEY *key, __m128i *t,
    int enc) {
  uintptr_t sp;
  __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
  const uint8_t *in = *in_p;
  uint8_t *out = *out_p;
  const size_t groups = *blocks_p / (2 * XTS_VAES_REGS);
  /* Register j holds the tweaks of blocks 2j and 2j+1 of the group; the next group's are
   * these times x^16. */
  __m256i tw[XTS_VAES_REGS];
  tw[0] = _mm256_inserti128_si256(_mm256_castsi128_si256(*t), aes_xts_double(*t), 1);
#pragma GCC unroll 8
  for (int j = 1; j < XTS_VAES_REGS; j++) {
    tw[j] = xts_mul_xn(tw[0], 2 * j);
  }
  /* One loop per key size and direction, each with its rounds written out. */
#define VAES_GROUPS(last_, enc_)                                 \
  for (size_t g = 0; g < groups; g++, in += 256, out += 256) { \
    vaes_xts_group(in, out, tw, key, last_, enc_);              \
  }
  XTS_BY_ROUNDS(key->rounds, enc, VAES_GROUPS)
#undef VAES_GROUPS
  *t = _mm256_castsi256_si128(tw[0]);
  *in_p = in;
  *out_p = out;
  *blocks_p -= groups * 2 * XTS_VAES_REGS;
  return sp;
}

/* AVX2 with VAES: CBC decryption and CTR two blocks to a 256-bit register. */
static int vaes_avx2_capable(void) {
  return (OPENSSL_ia32cap_P[1] & (1u << 28)) != 0 && (OPENSSL_ia32cap_P[2] & (1u << 5)) != 0 &&
         (OPENSSL_ia32cap_P[3] & (1u << 9)) != 0;
}

/* Groups of 16 blocks, |last| a constant where inlined so that the rounds are written out. The
 * cipher text each block is XORed with is read after the rounds but before any store, so |in|
 * and |out| may be the same buffer; the last block of the last group goes to |held|. */
VAES_INLINE void vaes_cbc_decrypt_loop(const uint8_t **in_p, uint8_t **out_p, size_t *blocks_p,
                                       const AES_KEY *key, __m128i *iv_p, uint8_t *held,
                                       const unsigned last) {
  const uint8_t *in = *in_p;
  uint8_t *out = *out_p;
  size_t blocks = *blocks_p;
  __m128i iv = *iv_p;
  for (; blocks >= 2 * XTS_VAES_REGS; blocks -= 2 * XTS_VAES_REGS, in += 256, out += 256) {
    __m256i b[XTS_VAES_REGS];
    const __m256i k0 = VAES_RK(key, 0);
#pragma GCC unroll 8
    for (int j = 0; j < XTS_VAES_REGS; j++) {
      b[j] = _mm256_xor_si256(VAES_LOAD(in, j), k0);
    }
    vaes_middle_rounds(key, b, last, 0);
    const __m256i kl = VAES_RK(key, last);
#pragma GCC unroll 8
    for (int j = 0; j < XTS_VAES_REGS; j++) {
      b[j] = _mm256_aesdeclast_epi128(b[j], kl);
    }
    /* Register j holds blocks 2j and 2j+1, to be XORed with cipher blocks 2j-1 and 2j. */
    b[0] = _mm256_xor_si256(
        b[0], _mm256_inserti128_si256(_mm256_castsi128_si256(iv), LOAD(in, 0), 1));
#pragma GCC unroll 8
    for (int j = 1; j < XTS_VAES_REGS; j++) {
      b[j] = _mm256_xor_si256(b[j], _mm256_loadu_si256((const __m256i *)(in + 32 * j - 16)));
    }
    iv = LOAD(in, 15);
#pragma GCC unroll 8
    for (int j = 0; j < XTS_VAES_REGS - 1; j++) {
      VAES_STORE(out, j, b[j]);
    }
    STORE(out, 14, _mm256_castsi256_si128(b[XTS_VAES_REGS - 1]));
    STORE(blocks == 16 ? held : out + 16 * 15, 0, _mm256_extracti128_si256(b[XTS_VAES_REGS - 1], 1));
  }
  *in_p = in;
  *out_p = out;
  *blocks_p = blocks;
  *iv_p = iv;
}

__attribute__((noinline)) VAES_TARGET static void vaes_cbc_decrypt_groups(
    const uint8_t **in_p, uint8_t **out_p, size_t *blocks_p, const AES_KEY *key, __m128i *iv,
    uint8_t *held) {
  switch (key->rounds) {
    case 13:
      vaes_cbc_decrypt_loop(in_p, out_p, blocks_p, key, iv, held, 14);
      break;
    case 11:
      vaes_cbc_decrypt_loop(in_p, out_p, blocks_p, key, iv, held, 12);
      break;
    default:
      vaes_cbc_decrypt_loop(in_p, out_p, blocks_p, key, iv, held, 10);
      break;
  }
}

/* Groups of 16 counter blocks, two to a 256-bit register (register j holds blocks 2j and
 * 2j + 1); |*ctr| holds the counter as a native number in its last lane, as in
 * aes_hw_ctr32_encrypt_blocks, and is left at the block after the groups; |swap| byte-swaps
 * that lane. Each block's input is read after the rounds and before any store, so |in| and
 * |out| may be the same buffer. The key stream stays in registers. |last| is a constant where
 * inlined, so that the rounds are written out. */
VAES_INLINE void vaes_ctr32_loop(const uint8_t **in_p, uint8_t **out_p, size_t *blocks_p,
                                 const AES_KEY *key, __m128i *ctr_p, const __m128i swap,
                                 const unsigned last) {
  const uint8_t *in = *in_p;
  uint8_t *out = *out_p;
  size_t blocks = *blocks_p;
  const __m256i swap_last = _mm256_broadcastsi128_si256(swap);
  const __m256i two = _mm256_setr_epi32(0, 0, 0, 2, 0, 0, 0, 2);
  __m256i c = _mm256_add_epi32(_mm256_broadcastsi128_si256(*ctr_p),
                               _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1));
  for (; blocks >= 2 * XTS_VAES_REGS; blocks -= 2 * XTS_VAES_REGS, in += 256, out += 256) {
    __m256i b[XTS_VAES_REGS];
    const __m256i k0 = VAES_RK(key, 0);
#pragma GCC unroll 8
    for (int j = 0; j < XTS_VAES_REGS; j++) {
      b[j] = _mm256_xor_si256(_mm256_shuffle_epi8(c, swap_last), k0);
      c = _mm256_add_epi32(c, two);
    }
    vaes_middle_rounds(key, b, last, 1);
    const __m256i kl = VAES_RK(key, last);
#pragma GCC unroll 8
    for (int j = 0; j < XTS_VAES_REGS; j++) {
      VAES_STORE(out, j, _mm256_xor_si256(_mm256_aesenclast_epi128(b[j], kl), VAES_LOAD(in, j)));
    }
  }
  *ctr_p = _mm256_castsi256_si128(c);
  *in_p = in;
  *out_p = out;
  *blocks_p = blocks;
}

/* The 16-block groups, then the blocks after them through the 128-bit forms from the next
 * counter block (public, like the first). */
__attribute__((noinline)) VAES_TARGET static void vaes_ctr32_encrypt_blocks(
    const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key, const uint8_t ivec[16]) {
  const __m128i swap_last = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12);
  __m128i ctr = _mm_shuffle_epi8(LOAD(ivec, 0), swap_last);
  switch (key->rounds) {
    case 13:
      vaes_ctr32_loop(&in, &out, &blocks, key, &ctr, swap_last, 14);
      break;
    case 11:
      vaes_ctr32_loop(&in, &out, &blocks, key, &ctr, swap_last, 12);
      break;
    default:
      vaes_ctr32_loop(&in, &out, &blocks, key, &ctr, swap_last, 10);
      break;
  }
  if (blocks != 0) {
    uint8_t next[16];
    STORE(next, 0, _mm_shuffle_epi8(ctr, swap_last));
    aes_hw_ctr32_encrypt_blocks(in, out, blocks, key, next);
  }
}

/* |tw| times x. |hi| carries each 64-bit half's top word, doubled along with the tweak, so one
 * comparison a step finds both carries (a word's bit 31 comes from the word itself for 32
 * steps, so |hi| is taken again from |tw| at the start of each group of steps). A comparison
 * with zero rather than an arithmetic shift: shifts issue on the ports the AES rounds use. */
#define XTS_DOUBLE_STEP(tw, hi, poly)                                   \
  do {                                                                  \
    const __m128i carry_ = _mm_and_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), hi), poly); \
    hi = _mm_add_epi32(hi, hi);                                         \
    tw = _mm_xor_si128(_mm_add_epi64(tw, tw), carry_);                  \
  } while (0)

/* Ciphertext stealing for a last partial block of |r| bytes at |in| (when decrypting, after
 * the last whole block, which is decrypted here with the later tweak), |t| the tweak of the
 * block after the whole ones. Out of line: the whole-block paths stay leaf functions, with no
 * registers to save on the stack, which on one-block units is time the AES could use. */
AESNI_TARGET __attribute__((noinline)) static void xts_steal(const uint8_t *in, uint8_t *out,
                                                             const size_t r,
                                                             const AES_KEY *key1, __m128i t,
                                                             const int enc) {
  uint8_t buf[16];
  if (enc) {
    /* The previous ciphertext block gives the tail, and the patched block is encrypted
     * again with the next tweak. */
    uint8_t *prev = out - 16;
    memcpy(buf, prev, 16);
    xts128_steal_exchange(buf, in, out, r);
    const __m128i b = _mm_xor_si128(LOAD(buf, 0), t);
    STORE(prev, 0, _mm_xor_si128(enc1(key1, b), t));
  } else {
    const __m128i t_later = aes_xts_double(t);
    __m128i b = _mm_xor_si128(LOAD(in, 0), t_later);
    STORE(buf, 0, _mm_xor_si128(dec1(key1, b), t_later));
    xts128_steal_exchange(buf, in + 16, out + 16, r);
    b = _mm_xor_si128(LOAD(buf, 0), t);
    STORE(out, 0, _mm_xor_si128(dec1(key1, b), t));
  }
  OPENSSL_cleanse(buf, sizeof(buf));
}

/* Two to four blocks (|n|) from the tweak |t|, through four lanes; returns the tweak of the
 * block after them. The first round key goes into the data before the tweak is there, and the
 * last into each block's tweak, kept in a register through the rounds, so that neither XOR
 * waits on the chain of the rounds and no tweak is derived again for the output. Those
 * tweaks give the XOR of two round keys: they stay in registers (a variable index into them
 * would put them on the stack). The lanes past the data repeat the first block. */
AESNI_TARGET static inline __attribute__((always_inline)) __m128i xts_lanes4(
    const uint8_t *in, uint8_t *out, const size_t n, const AES_KEY *key1, __m128i t,
    const int enc, const unsigned last) {
  const __m128i poly = _mm_setr_epi32(0x87, 0, 1, 0);
  const __m128i k0 = RK(key1, 0), kl = RK(key1, last);
  __m128i b[4], tk[4];
  __m128i hi = _mm_shuffle_epi32(t, 0x5f);
#pragma GCC unroll 4
  for (size_t j = 0; j < 4; j++) {
    const __m128i d = j < n ? LOAD(in, j) : LOAD(in, 0);
    b[j] = _mm_xor_si128(_mm_xor_si128(d, k0), t);
    tk[j] = _mm_xor_si128(t, kl);
    XTS_DOUBLE_STEP(t, hi, poly);
  }
  middle_rounds4(key1, b, last, enc);
#pragma GCC unroll 4
  for (size_t j = 0; j < 4; j++) {
    b[j] = enc ? _mm_aesenclast_si128(b[j], tk[j]) : _mm_aesdeclast_si128(b[j], tk[j]);
  }
  ROUNDS_DONE4(b);
#pragma GCC unroll 4
  for (size_t j = 0; j < 4; j++) {
    if (j < n) {
      STORE(out, j, b[j]);
    }
  }
  return n == 2 ? _mm_xor_si128(tk[2], kl) : n == 3 ? _mm_xor_si128(tk[3], kl) : t;
}

/* The fewer than eight blocks after the wide loops from the tweak |t|, then ciphertext
 * stealing for a last partial block of |r| bytes (when decrypting, |blocks| leaves out the
 * last whole block, decrypted there with the later tweak). */
AESNI_TARGET static inline __attribute__((always_inline)) void xts_finish(
    const uint8_t *in, uint8_t *out, const size_t blocks, const size_t r, const AES_KEY *key1,
    __m128i t, const int enc, const unsigned last) {
  if (blocks == 1) {
    __m128i b = _mm_xor_si128(LOAD(in, 0), t);
    b = crypt1(key1, b, last, enc);
    STORE(out, 0, _mm_xor_si128(b, t));
    t = aes_xts_double(t);
  } else if (blocks > 1) {
    /* Doublings as in the groups below: two cycles a step on the chain where the
     * arithmetic-shift form takes four, and the blocks start that much sooner. */
    const __m128i poly = _mm_setr_epi32(0x87, 0, 1, 0);
    __m128i hi;
    if (blocks <= 4) {
      /* Two to four blocks through four lanes, the tweaks derived again for the output as
       * below: a short unit is mostly the latency of its rounds, and eight lanes would double
       * their issue for nothing. */
      const __m128i t0 = t;
      __m128i b[4];
      hi = _mm_shuffle_epi32(t, 0x5f);
#pragma GCC unroll 4
      for (size_t j = 0; j < 4; j++) {
        b[j] = j < blocks ? _mm_xor_si128(LOAD(in, j), t) : b[0];
        XTS_DOUBLE_STEP(t, hi, poly);
    }
      crypt_upto4(key1, b, last, enc);
      t = t0;
      __asm__("" : "+x"(t));
      hi = _mm_shuffle_epi32(t, 0x5f);
#pragma GCC unroll 4
      for (size_t j = 0; j < 4; j++) {
        if (j < blocks) {
          STORE(out, j, _mm_xor_si128(b[j], t));
          XTS_DOUBLE_STEP(t, hi, poly);
        }
    }
    } else {
      /* Five to eight blocks through the eight-block core: its rounds cost no more time than
       * one block's chain of latencies, where blocks one after another would each queue a
       * whole chain. The tweaks are derived again for the output rather than kept, so that
       * nothing has to be spilled. */
      const __m128i t0 = t;
      __m128i b[8];
      hi = _mm_shuffle_epi32(t, 0x5f);
#pragma GCC unroll 8
      for (size_t j = 0; j < 8; j++) {
        /* The lanes past the data repeat the first block: nothing keyed goes in them. */
        b[j] = j < blocks ? _mm_xor_si128(LOAD(in, j), t) : b[0];
        XTS_DOUBLE_STEP(t, hi, poly);
    }
      __m128i b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4], b5 = b[5], b6 = b[6],
              b7 = b[7];
      if (enc) {
        ENC8(key1);
    } else {
        DEC8(key1);
    }
      const __m128i p[8] = {b0, b1, b2, b3, b4, b5, b6, b7};
      t = t0;
      __asm__("" : "+x"(t));
      hi = _mm_shuffle_epi32(t, 0x5f);
#pragma GCC unroll 8
      for (size_t j = 0; j < 8; j++) {
        if (j < blocks) {
          STORE(out, j, _mm_xor_si128(p[j], t));
          XTS_DOUBLE_STEP(t, hi, poly);
        }
    }
    }
  }
  in += 16 * blocks;
  out += 16 * blocks;
  if (r != 0) {
    xts_steal(in, out, r, key1, t, enc);
  }
}

/* Blocks in flight: past the AES unit's latency times its issue rate, and few enough that
 * blocks and round key stay in registers. */
#define XTS_WIDTH 8
/* Units from this many whole blocks (after any VAES groups) make each group's tweaks during
 * the group before: on shorter ones the first group's chain, the unused last group's tweaks
 * and the larger frame to wipe cost what the groups between gain (measured on Zen 3: about
 * even at 16 and 24 blocks, ahead from 32). */
#define XTS_AHEAD_MIN_BLOCKS 32
/* Rounds 1 to |last| - 1 of the XTS_WIDTH blocks b[], with AFTER(i) after round i. */
#define XTS_MIDDLE_ROUNDS8(b, key, last, enc, AFTER)                                 \
  _Pragma("GCC unroll 16") for (unsigned i_ = 1; i_ < (last); i_++) {                \
    const __m128i k_ = RK(key, i_);                                                  \
    _Pragma("GCC unroll 16") for (int j_ = 0; j_ < XTS_WIDTH; j_++) {                \
      b[j_] = (enc) ? _mm_aesenc_si128(b[j_], k_) : _mm_aesdec_si128(b[j_], k_);     \
    }                                                                                \
    AFTER(i_)                                                                        \
  }
#define XTS_NOTHING_AFTER(i)

/* One group of XTS_WIDTH blocks from the tweak |*t|, left at the tweak of the block after
 * them; |last| and |enc| are constants where it is inlined, so the rounds are written out.
 * The first round key is folded into each block's input tweak and the last into its output
 * tweak (kept in |out_tw|), so the tweak XORs cost no separate pass. */
AESNI_TARGET static inline __attribute__((always_inline)) void xts_group8(
    const uint8_t *in, uint8_t *out, __m128i *t, const AES_KEY *key, const unsigned last,
    const int enc, __m128i out_tw[XTS_WIDTH]) {
  const __m128i poly = _mm_setr_epi32(0x87, 0, 1, 0);
  /* The group's tweaks and the first of the next, each the one before times x. */
  __m128i b[XTS_WIDTH];
  {
    const __m128i k0 = RK(key, 0), kl = RK(key, last);
    __m128i tw = *t;
    __m128i hi = _mm_shuffle_epi32(tw, 0x5f);
#pragma GCC unroll 16
    for (int j = 0; j < XTS_WIDTH; j++) {
      b[j] = _mm_xor_si128(LOAD(in, j), _mm_xor_si128(tw, k0));
      out_tw[j] = _mm_xor_si128(tw, kl);
      XTS_DOUBLE_STEP(tw, hi, poly);
    }
    *t = tw;
  }
  XTS_MIDDLE_ROUNDS8(b, key, last, enc, XTS_NOTHING_AFTER)
#pragma GCC unroll 16
  for (int j = 0; j < XTS_WIDTH; j++) {
    b[j] = enc ? _mm_aesenclast_si128(b[j], out_tw[j]) : _mm_aesdeclast_si128(b[j], out_tw[j]);
    STORE(out, j, b[j]);
  }
}

/* Step j of a group's tweaks, made during the group before it: block j's tweak to |tw_out|
 * entry j, then |tw| times x (|hi| is taken again from |tw| at each group's step 0). */
#define XTS_TWEAK_STEP(tw_out, j, tw, hi, poly) \
  do {                                          \
    if ((j) == 0) {                             \
      hi = _mm_shuffle_epi32(tw, 0x5f);         \
    }                                           \
    (tw_out)[j] = tw;                           \
    XTS_DOUBLE_STEP(tw, hi, poly);              \
  } while (0)

/* Whole groups of XTS_WIDTH blocks, for units of many groups: as xts_group8, but each group's
 * tweaks are made during the rounds of the group before it, in the gaps the AES units leave
 * to the other vector ports, and kept in |tws| (two groups' worth) for it. A group's blocks
 * then all start their rounds at once, instead of behind a chain of eight doublings, which
 * on long units is an eighth of the time; the first group waits for its chain as before,
 * and the last makes tweaks nobody uses, so short units stay on xts_group8. The round keys
 * stay out of the stored tweaks, which halves what the caller has to wipe. |*t| is left at
 * the tweak of the block after the groups. |last| and |enc| are constants where it is
 * inlined, so the rounds are written out. */
AESNI_TARGET static inline __attribute__((always_inline)) void xts_groups8_ahead(
    const uint8_t **in_p, uint8_t **out_p, size_t *blocks_p, __m128i *t, const AES_KEY *key,
    const unsigned last, const int enc, __m128i tws[2][XTS_WIDTH]) {
  const uint8_t *in = *in_p;
  uint8_t *out = *out_p;
  size_t blocks = *blocks_p;
  const __m128i poly = _mm_setr_epi32(0x87, 0, 1, 0);
  __m128i tw = *t, hi;
#pragma GCC unroll 16
  for (int j = 0; j < XTS_WIDTH; j++) {
    XTS_TWEAK_STEP(tws[0], j, tw, hi, poly);
  }
  unsigned cur = 0;
  for (; blocks >= XTS_WIDTH; blocks -= XTS_WIDTH, in += 16 * XTS_WIDTH, out += 16 * XTS_WIDTH) {
    const __m128i *tc = tws[cur];
    __m128i *tn = tws[cur ^ 1];
    __m128i b[XTS_WIDTH];
    const __m128i k0 = RK(key, 0);
#pragma GCC unroll 16
    for (int j = 0; j < XTS_WIDTH; j++) {
      b[j] = _mm_xor_si128(_mm_xor_si128(LOAD(in, j), tc[j]), k0);
    }
    /* Every key size has more middle rounds than a group has blocks: one step of the next
     * group's tweaks after each of the first XTS_WIDTH rounds. */
#define XTS_NEXT_TWEAK_AFTER(i)                     \
  if ((i) <= XTS_WIDTH) {                           \
    XTS_TWEAK_STEP(tn, (int)(i) - 1, tw, hi, poly); \
  }
    XTS_MIDDLE_ROUNDS8(b, key, last, enc, XTS_NEXT_TWEAK_AFTER)
#undef XTS_NEXT_TWEAK_AFTER
    const __m128i kl = RK(key, last);
#pragma GCC unroll 16
    for (int j = 0; j < XTS_WIDTH; j++) {
      b[j] = enc ? _mm_aesenclast_si128(b[j], kl) : _mm_aesdeclast_si128(b[j], kl);
      STORE(out, j, _mm_xor_si128(b[j], tc[j]));
    }
    cur ^= 1;
  }
  /* The group made last is the one after the data: its first tweak is the next block's. */
  *t = tws[cur][0];
  *in_p = in;
  *out_p = out;
  *blocks_p = blocks;
}

/* Out of line, like vaes_xts_groups, and for the same reason: returns its stack pointer, the
 * bottom of its frame, where the tweaks lay, for the scrub after hw_xts. */
__attribute__((noinline)) AESNI_TARGET static uintptr_t hw_xts_groups_ahead(
    const uint8_t **in_p, uint8_t **out_p, size_t *blocks_p, const AES_KEY *key, __m128i *t,
    int enc) {
  uintptr_t sp;
  __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
  __m128i tk[2][XTS_WIDTH];
#define XTS_GROUPS_AHEAD(last_, enc_) \
  xts_groups8_ahead(in_p, out_p, blocks_p, t, key, last_, enc_, tk);
  XTS_BY_ROUNDS(key->rounds, enc, XTS_GROUPS_AHEAD)
#undef XTS_GROUPS_AHEAD
  __asm__ volatile("" : : "r"(tk) : "memory");
  return sp;
}

/* The whole groups of XTS_WIDTH blocks left after the longer loops, then the last blocks and
 * the stolen tail. Out of line, like vaes_xts_groups, and for the same reason: returns its
 * stack pointer, the bottom of its frame. A unit the wider loops take whole never comes here,
 * and the scrub after it then clears only their frames and hw_xts's own small one. */
__attribute__((noinline)) AESNI_TARGET static uintptr_t hw_xts_rest(
    const uint8_t *in, uint8_t *out, size_t blocks, const size_t r, const AES_KEY *key1,
    __m128i t, const int enc) {
  uintptr_t sp;
  __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
  if (blocks >= XTS_WIDTH) {
    /* Tweaks with the last round key folded in: wiped below, as they would give the XOR of
     * two round keys. */
    __m128i out_tw[XTS_WIDTH];
    /* One loop per key size and direction, each with its rounds written out. */
#define XTS_GROUPS8(last_, enc_)                                                   \
  for (; blocks >= XTS_WIDTH; blocks -= XTS_WIDTH, in += 16 * XTS_WIDTH, out += 16 * XTS_WIDTH) { \
    xts_group8(in, out, &t, key1, last_, enc_, out_tw);                            \
  }
    XTS_BY_ROUNDS(key1->rounds, enc, XTS_GROUPS8)
#undef XTS_GROUPS8
    OPENSSL_cleanse(out_tw, sizeof(out_tw));
  }
  xts_finish(in, out, blocks, r, key1, t, enc, 0);
  return sp;
}

/* Kept out of line so that its frame, with whatever the compiler spilled there, lies below
 * the caller's, where scrub_below_caller reaches it. */
#define XTS_TARGET __attribute__((target("aes,sse4.1"), noinline))
/* Returns its own stack pointer: the bottom of its frame, for the scrub after it. */
XTS_TARGET static uintptr_t hw_xts(const uint8_t *in, uint8_t *out, size_t length,
                                   const AES_KEY *key1, const AES_KEY *key2,
                                   const uint8_t iv[16], int enc) {
  uintptr_t sp;
  __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
  if (length < 16) {
    return sp;
  }
  __m128i t = enc1(key2, LOAD(iv, 0));
  const size_t r = length % 16;
  size_t blocks = length / 16;
  if (!enc && r != 0) {
    blocks--; /* the last whole block is decrypted with the later tweak, below */
  }
  if (blocks >= 2 * XTS_VAES_REGS && xts_vaes_capable()) {
    const uintptr_t low = vaes_xts_groups(&in, &out, &blocks, key1, &t, enc);
    sp = low < sp ? low : sp;
  }
  if (blocks >= XTS_AHEAD_MIN_BLOCKS) {
    const uintptr_t low = hw_xts_groups_ahead(&in, &out, &blocks, key1, &t, enc);
    sp = low < sp ? low : sp;
  }
  if (blocks != 0 || r != 0) {
    const uintptr_t low = hw_xts_rest(in, out, blocks, r, key1, t, enc);
    sp = low < sp ? low : sp;
  }
  return sp;
}

/* One group of XTS_WIDTH blocks from the tweak |*t|, left at the tweak of the block after
 * them. No round key is folded into a tweak; the tweaks go to |tws|, which is held in memory
 * (the caller wipes it), rather than through the rounds in registers, so only the blocks'
 * AES states and a round key are live there and nothing else has to be spilled. Reading them
 * back costs a load where deriving them again would cost the AES ports some of the vector
 * operations. |last| is 10, 12 or 14, or 0 to read the rounds from the schedule. */
AESNI_TARGET static inline __attribute__((always_inline)) void xts_group8_plain(
    const uint8_t *in, uint8_t *out, __m128i *t, const AES_KEY *key, const int enc,
    const unsigned last, __m128i tws[XTS_WIDTH]) {
  const unsigned end = last != 0 ? last : key->rounds + 1;
  const __m128i poly = _mm_setr_epi32(0x87, 0, 1, 0);
  __m128i b[XTS_WIDTH];
  {
    const __m128i k0 = RK(key, 0);
    __m128i tw = *t;
    __m128i hi = _mm_shuffle_epi32(tw, 0x5f);
#pragma GCC unroll 16
    for (int j = 0; j < XTS_WIDTH; j++) {
      tws[j] = tw;
      /* The round key first: one XOR, not two, after the tweak. */
      b[j] = _mm_xor_si128(_mm_xor_si128(LOAD(in, j), k0), tw);
      XTS_DOUBLE_STEP(tw, hi, poly);
    }
    *t = tw;
  }
  __asm__("" : "+m"(*(__m128i(*)[XTS_WIDTH])tws));
  XTS_MIDDLE_ROUNDS8(b, key, end, enc, XTS_NOTHING_AFTER)
  const __m128i kl = RK(key, end);
#pragma GCC unroll 16
  for (int j = 0; j < XTS_WIDTH; j++) {
    b[j] = enc ? _mm_aesenclast_si128(b[j], kl) : _mm_aesdeclast_si128(b[j], kl);
    STORE(out, j, _mm_xor_si128(b[j], tws[j]));
  }
}

/* A data unit of fewer than XTS_AHEAD_MIN_BLOCKS whole blocks: the tweak, whole groups of
 * XTS_WIDTH blocks, then the last blocks. Nothing keyed is built here beyond what sits in
 * registers (the round keys are read from the schedule, no tweak has a round key folded
 * in), and the groups' tweaks are wiped on the way out, so the caller's stack scrub, which
 * on a one-block unit costs as much as the AES, is left out. */
AESNI_TARGET static inline __attribute__((always_inline)) int hw_xts_short(
    const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1, const AES_KEY *key2,
    const uint8_t iv[16], const int enc, const unsigned last) {
  const size_t r = length % 16;
  size_t blocks = length / 16 - (!enc && r != 0);
  __m128i t = crypt1(key2, LOAD(iv, 0), last, 1);
  if (blocks >= XTS_WIDTH) {
    __m128i tws[XTS_WIDTH];
    for (; blocks >= XTS_WIDTH;
         blocks -= XTS_WIDTH, in += 16 * XTS_WIDTH, out += 16 * XTS_WIDTH) {
      xts_group8_plain(in, out, &t, key1, enc, last, tws);
    }
#pragma GCC unroll 16
    for (int j = 0; j < XTS_WIDTH; j++) {
      tws[j] = _mm_setzero_si128();
    }
    __asm__ volatile("" : : "m"(*(const __m128i(*)[XTS_WIDTH])tws));
  }
  xts_finish(in, out, blocks, r, key1, t, enc, last);
  return 1;
}

/* One function per direction, and in it one path per key size (both keys of one size), each
 * with no branch on either between its rounds: a one-block unit is two chains of round
 * latencies, and the taken branches of a generic form cost it as much again in some code
 * placements. */
#define HW_XTS_SHORT_BY_SIZE(enc_)                                          \
  do {                                                                      \
    if (key1->rounds == key2->rounds) {                                     \
      switch (key1->rounds) {                                               \
        case 13:                                                            \
          return hw_xts_short(in, out, length, key1, key2, iv, enc_, 14);   \
        case 11:                                                            \
          return hw_xts_short(in, out, length, key1, key2, iv, enc_, 12);   \
        case 9:                                                             \
          return hw_xts_short(in, out, length, key1, key2, iv, enc_, 10);   \
        default:                                                            \
          break;                                                            \
      }                                                                     \
    }                                                                       \
    return hw_xts_short(in, out, length, key1, key2, iv, enc_, 0);          \
  } while (0)

/* A one-block unit of XTS-AES-256, the commonest short unit, as one straight line: the tweak's
 * rounds, then the block's, with nothing between them to wait for. */
AESNI_TARGET static inline __attribute__((always_inline)) int hw_xts_block256(
    const uint8_t *in, uint8_t *out, const AES_KEY *key1, const AES_KEY *key2,
    const uint8_t iv[16], const int enc) {
  const __m128i t = crypt1(key2, LOAD(iv, 0), 14, 1);
  STORE(out, 0, _mm_xor_si128(crypt1(key1, _mm_xor_si128(LOAD(in, 0), t), 14, enc), t));
  return 1;
}

/* A unit of two to four whole blocks of XTS-AES-256 and any stolen tail after them (when
 * decrypting, the whole block before a tail goes with the tail, so two to four before it): the
 * tweak's rounds, then the blocks' side by side, one straight line with no branch on the key
 * size. A function of its own, like the one-block form: inside the general short form the
 * compiler shares the tweak's rounds between the key sizes, with branches among them, and
 * these units are mostly the latency of those two chains of rounds. */
AESNI_TARGET static inline __attribute__((always_inline)) int hw_xts_lanes256(
    const uint8_t *in, uint8_t *out, const size_t length, const AES_KEY *key1,
    const AES_KEY *key2, const uint8_t iv[16], const int enc) {
  const size_t r = length % 16;
  const size_t blocks = length / 16 - (!enc && r != 0);
  __m128i t = crypt1(key2, LOAD(iv, 0), 14, 1);
  t = xts_lanes4(in, out, blocks, key1, t, enc, 14);
  if (r != 0) {
    xts_steal(in + 16 * blocks, out + 16 * blocks, r, key1, t, enc);
  }
  return 1;
}

/* The short units' forms (one block and two to four of XTS-AES-256, and the general short
 * form), one function per direction and form, each twice: with SSE encodings, and with VEX
 * ones for processors with AVX. Key schedules have no 16-byte alignment, and only a
 * VEX-encoded round takes an unaligned round key as its memory operand: there each round is
 * one instruction where the SSE form needs a load beside it. These units are mostly the
 * latency of two chains of rounds, and how much of the next unit's tweak the processor starts
 * beside this unit's rounds depends on how few instructions lie between. */
#define XTS_SMALL_UNIT_FORMS(target_, suffix_)                                               \
  target_ __attribute__((noinline, aligned(64))) static int hw_xts_block256_encrypt##suffix_( \
      const uint8_t *in, uint8_t *out, const AES_KEY *key1, const AES_KEY *key2,              \
      const uint8_t iv[16]) {                                                                 \
    return hw_xts_block256(in, out, key1, key2, iv, 1);                                       \
  }                                                                                           \
  target_ __attribute__((noinline, aligned(64))) static int hw_xts_block256_decrypt##suffix_( \
      const uint8_t *in, uint8_t *out, const AES_KEY *key1, const AES_KEY *key2,              \
      const uint8_t iv[16]) {                                                                 \
    return hw_xts_block256(in, out, key1, key2, iv, 0);                                       \
  }                                                                                           \
  target_ __attribute__((noinline, aligned(64))) static int hw_xts_lanes256_encrypt##suffix_( \
      const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,                    \
      const AES_KEY *key2, const uint8_t iv[16]) {                                            \
    return hw_xts_lanes256(in, out, length, key1, key2, iv, 1);                               \
  }                                                                                           \
  target_ __attribute__((noinline, aligned(64))) static int hw_xts_lanes256_decrypt##suffix_( \
      const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,                    \
      const AES_KEY *key2, const uint8_t iv[16]) {                                            \
    return hw_xts_lanes256(in, out, length, key1, key2, iv, 0);                               \
  }                                                                                           \
  target_ __attribute__((noinline, aligned(64))) static int hw_xts_short_encrypt##suffix_(    \
      const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,                    \
      const AES_KEY *key2, const uint8_t iv[16]) {                                            \
    HW_XTS_SHORT_BY_SIZE(1);                                                                  \
  }                                                                                           \
  target_ __attribute__((noinline, aligned(64))) static int hw_xts_short_decrypt##suffix_(    \
      const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,                    \
      const AES_KEY *key2, const uint8_t iv[16]) {                                            \
    HW_XTS_SHORT_BY_SIZE(0);                                                                  \
  }
XTS_SMALL_UNIT_FORMS(AESNI_TARGET, _sse)
XTS_SMALL_UNIT_FORMS(__attribute__((target("aes,avx"))), _avx)
#undef XTS_SMALL_UNIT_FORMS
#undef HW_XTS_SHORT_BY_SIZE

/* Zeroes the stack from just below the caller's frame down to |low| and the 128-byte red
 * zone under it. hw_xts folds round keys into its tweaks and cannot choose where the
 * compiler spills them; its frame lay there, down to the stack pointer it returned. Only
 * that much is cleared: on small data units a fixed kilobyte cost as much as the AES. */
static __attribute__((noinline)) void scrub_below_caller(uintptr_t low) {
  const uintptr_t top = (uintptr_t)__builtin_frame_address(0);
  size_t n = top > low ? top - low + 128 : 128;
  if (n > 65536) {
    n = 65536;
  }
  uint8_t *area = __builtin_alloca(n);
  memset(area, 0, n);
  __asm__ volatile("" : : "r"(area) : "memory");
}

/* Out of line and returning the result, so that aes_hw_xts_cipher reaches it by a jump. */
static __attribute__((noinline)) int xts_scrubbed(const uint8_t *in, uint8_t *out,
                                                  size_t length, const AES_KEY *key1,
                                                  const AES_KEY *key2, const uint8_t iv[16],
                                                  int enc) {
  scrub_below_caller(hw_xts(in, out, length, key1, key2, iv, enc));
  return 1;
}

void aes_hw_xts_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                        const AES_KEY *key2, const uint8_t iv[16]) {
  xts_scrubbed(in, out, length, key1, key2, iv, 1);
}

void aes_hw_xts_decrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                        const AES_KEY *key2, const uint8_t iv[16]) {
  xts_scrubbed(in, out, length, key1, key2, iv, 0);
}

/* AVX512 F, DQ, BW and VL, VAES, AVX512_VBMI2 and VPCLMULQDQ. */
static int xts_avx512_capable(void) {
  const uint32_t w2 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
  const uint32_t w3 = (1u << 9) | (1u << 6) | (1u << 10);
  return (OPENSSL_ia32cap_P[2] & w2) == w2 && (OPENSSL_ia32cap_P[3] & w3) == w3;
}

/* The AVX-512 kernels, out of line and returning the result like xts_scrubbed: every way out
 * of aes_hw_xts_cipher is then a jump, and it builds no frame on the way to the small units,
 * where each instruction before the rounds shows. */
static __attribute__((noinline)) int xts_avx512(const uint8_t *in, uint8_t *out, size_t length,
                                                const AES_KEY *key1, const AES_KEY *key2,
                                                const uint8_t iv[16], int enc) {
  if (enc) {
    aes_hw_xts_encrypt_avx512(in, out, length, key1, key2, iv);
  } else {
    aes_hw_xts_decrypt_avx512(in, out, length, key1, key2, iv);
  }
  return 1;
}


int aes_hw_xts_cipher(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                      const AES_KEY *key2, const uint8_t iv[16], int enc) {
  if (length < 16) {
    return 0;
  }
  const int avx = CRYPTO_is_AVX_capable();
  if (key1->rounds == 13 && key2->rounds == 13) {
    /* The wide-vector kernels read round keys 0 to 14 whatever |rounds| says, so only 256-bit
     * schedules go to them; XTS-AES-128 stays on the kernels below. */
    if (xts_avx512_capable()) {
      return xts_avx512(in, out, length, key1, key2, iv, enc);
    }
    if (length == 16) {
      if (avx) {
        return enc ? hw_xts_block256_encrypt_avx(in, out, key1, key2, iv)
                   : hw_xts_block256_decrypt_avx(in, out, key1, key2, iv);
      }
      return enc ? hw_xts_block256_encrypt_sse(in, out, key1, key2, iv)
                 : hw_xts_block256_decrypt_sse(in, out, key1, key2, iv);
    }
    /* Two to four whole blocks before any stolen tail. */
    if (length < 80 && (enc || length % 16 == 0 || length >= 48) && length >= 32) {
      if (avx) {
        return enc ? hw_xts_lanes256_encrypt_avx(in, out, length, key1, key2, iv)
                   : hw_xts_lanes256_decrypt_avx(in, out, length, key1, key2, iv);
      }
      return enc ? hw_xts_lanes256_encrypt_sse(in, out, length, key1, key2, iv)
                 : hw_xts_lanes256_decrypt_sse(in, out, length, key1, key2, iv);
    }
  }
  /* Units the VAES groups and the tweak-ahead loop leave alone go the short way. */
  if (length < 16 * XTS_WIDTH ||
      (length < 16 * XTS_AHEAD_MIN_BLOCKS &&
       (length < 16 * 2 * XTS_VAES_REGS || !xts_vaes_capable()))) {
    if (avx) {
      return enc ? hw_xts_short_encrypt_avx(in, out, length, key1, key2, iv)
                 : hw_xts_short_decrypt_avx(in, out, length, key1, key2, iv);
    }
    return enc ? hw_xts_short_encrypt_sse(in, out, length, key1, key2, iv)
               : hw_xts_short_decrypt_sse(in, out, length, key1, key2, iv);
  }
  return xts_scrubbed(in, out, length, key1, key2, iv, enc);
}
