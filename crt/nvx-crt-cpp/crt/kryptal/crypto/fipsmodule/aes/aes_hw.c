/* AES with the processor's AES instructions. Only reached when the capability words report
 * AES-NI; the functions are compiled for that instruction set alone. */

#include <openssl/aes.h>

#include <immintrin.h>

#include "internal.h"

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
  memcpy(key->rd_key, w, 4 * total);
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
  __m128i *rk = (__m128i *)key->rd_key;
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

/* Round keys held in registers for a run of blocks. */
typedef struct {
  __m128i k[15];
  int last; /* index of the final round key: rounds + 1 */
} hw_keys;

AESNI_TARGET static inline void load_keys(hw_keys *keys, const AES_KEY *key) {
  keys->last = (int)key->rounds + 1;
  keys->k[0] = _mm_loadu_si128((const __m128i *)&key->rd_key[0]);
  for (int i = 1; i <= keys->last; i++) {
    keys->k[i] = _mm_loadu_si128((const __m128i *)&key->rd_key[4 * i]);
  }
}

AESNI_TARGET static inline __m128i enc1(const hw_keys *keys, __m128i b) {
  b = _mm_xor_si128(b, keys->k[0]);
  for (int i = 1; i < keys->last; i++) {
    b = _mm_aesenc_si128(b, keys->k[i]);
  }
  return _mm_aesenclast_si128(b, keys->k[keys->last]);
}

AESNI_TARGET static inline __m128i dec1(const hw_keys *keys, __m128i b) {
  b = _mm_xor_si128(b, keys->k[0]);
  for (int i = 1; i < keys->last; i++) {
    b = _mm_aesdec_si128(b, keys->k[i]);
  }
  return _mm_aesdeclast_si128(b, keys->k[keys->last]);
}

/* Eight independent blocks interleaved, to keep the AES units busy. */
AESNI_TARGET static inline void enc8(const hw_keys *keys, __m128i b[8]) {
  for (int j = 0; j < 8; j++) {
    b[j] = _mm_xor_si128(b[j], keys->k[0]);
  }
  for (int i = 1; i < keys->last; i++) {
    const __m128i k = keys->k[i];
    for (int j = 0; j < 8; j++) {
      b[j] = _mm_aesenc_si128(b[j], k);
    }
  }
  const __m128i k = keys->k[keys->last];
  for (int j = 0; j < 8; j++) {
    b[j] = _mm_aesenclast_si128(b[j], k);
  }
}

AESNI_TARGET static inline void dec8(const hw_keys *keys, __m128i b[8]) {
  for (int j = 0; j < 8; j++) {
    b[j] = _mm_xor_si128(b[j], keys->k[0]);
  }
  for (int i = 1; i < keys->last; i++) {
    const __m128i k = keys->k[i];
    for (int j = 0; j < 8; j++) {
      b[j] = _mm_aesdec_si128(b[j], k);
    }
  }
  const __m128i k = keys->k[keys->last];
  for (int j = 0; j < 8; j++) {
    b[j] = _mm_aesdeclast_si128(b[j], k);
  }
}

static void wipe_keys(hw_keys *keys) { OPENSSL_cleanse(keys, sizeof(*keys)); }

AESNI_TARGET void aes_hw_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) {
  hw_keys keys;
  load_keys(&keys, key);
  _mm_storeu_si128((__m128i *)out, enc1(&keys, _mm_loadu_si128((const __m128i *)in)));
  wipe_keys(&keys);
}

AESNI_TARGET void aes_hw_decrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) {
  hw_keys keys;
  load_keys(&keys, key);
  _mm_storeu_si128((__m128i *)out, dec1(&keys, _mm_loadu_si128((const __m128i *)in)));
  wipe_keys(&keys);
}

AESNI_TARGET void aes_hw_ecb_encrypt(const uint8_t *in, uint8_t *out, size_t length,
                                     const AES_KEY *key, int enc) {
  size_t blocks = length / 16;
  if (blocks == 0) {
    return;
  }
  hw_keys keys;
  load_keys(&keys, key);
  while (blocks >= 8) {
    __m128i b[8];
    for (int j = 0; j < 8; j++) {
      b[j] = _mm_loadu_si128((const __m128i *)(in + 16 * j));
    }
    if (enc) {
      enc8(&keys, b);
    } else {
      dec8(&keys, b);
    }
    for (int j = 0; j < 8; j++) {
      _mm_storeu_si128((__m128i *)(out + 16 * j), b[j]);
    }
    in += 128;
    out += 128;
    blocks -= 8;
  }
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    const __m128i b = _mm_loadu_si128((const __m128i *)in);
    _mm_storeu_si128((__m128i *)out, enc ? enc1(&keys, b) : dec1(&keys, b));
  }
  wipe_keys(&keys);
}

AESNI_TARGET void aes_hw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                              const AES_KEY *key, const uint8_t ivec[16]) {
  if (blocks == 0) {
    return;
  }
  hw_keys keys;
  load_keys(&keys, key);
  /* The counter sits big-endian in the last lane; keep it as a native number there and
   * byte-swap that lane back per block. */
  const __m128i swap_last = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12);
  const __m128i base = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)ivec), swap_last);
  uint32_t ctr = 0;
  while (blocks > 0) {
    const size_t n = blocks < 8 ? blocks : 8;
    __m128i b[8];
    for (size_t j = 0; j < 8; j++) {
      const __m128i c = _mm_add_epi32(base, _mm_setr_epi32(0, 0, 0, (int)(ctr + (uint32_t)j)));
      b[j] = _mm_shuffle_epi8(c, swap_last);
    }
    enc8(&keys, b);
    for (size_t j = 0; j < n; j++) {
      const __m128i x = _mm_loadu_si128((const __m128i *)(in + 16 * j));
      _mm_storeu_si128((__m128i *)(out + 16 * j), _mm_xor_si128(x, b[j]));
    }
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
    ctr += 8;
  }
  wipe_keys(&keys);
}

AESNI_TARGET void aes_hw_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t length,
                                     const AES_KEY *key, uint8_t *ivec, int enc) {
  if (length == 0) {
    return;
  }
  hw_keys keys;
  load_keys(&keys, key);
  __m128i iv = _mm_loadu_si128((const __m128i *)ivec);
  if (enc) {
    while (length >= 16) {
      iv = enc1(&keys, _mm_xor_si128(_mm_loadu_si128((const __m128i *)in), iv));
      _mm_storeu_si128((__m128i *)out, iv);
      in += 16;
      out += 16;
      length -= 16;
    }
    if (length > 0) {
      /* A trailing partial block is zero-padded to a whole output block. */
      uint8_t block[16] = {0};
      memcpy(block, in, length);
      iv = enc1(&keys, _mm_xor_si128(_mm_loadu_si128((const __m128i *)block), iv));
      _mm_storeu_si128((__m128i *)out, iv);
      OPENSSL_cleanse(block, sizeof(block));
    }
  } else {
    size_t blocks = length / 16;
    while (blocks >= 8) {
      __m128i c[8], b[8];
      for (int j = 0; j < 8; j++) {
        c[j] = _mm_loadu_si128((const __m128i *)(in + 16 * j));
        b[j] = c[j];
      }
      dec8(&keys, b);
      _mm_storeu_si128((__m128i *)out, _mm_xor_si128(b[0], iv));
      for (int j = 1; j < 8; j++) {
        _mm_storeu_si128((__m128i *)(out + 16 * j), _mm_xor_si128(b[j], c[j - 1]));
      }
      iv = c[7];
      in += 128;
      out += 128;
      blocks -= 8;
    }
    for (; blocks > 0; blocks--, in += 16, out += 16) {
      const __m128i c = _mm_loadu_si128((const __m128i *)in);
      _mm_storeu_si128((__m128i *)out, _mm_xor_si128(dec1(&keys, c), iv));
      iv = c;
    }
  }
  _mm_storeu_si128((__m128i *)ivec, iv);
  wipe_keys(&keys);
}

/* Multiplies an XTS tweak by x: the 128 bits little-endian, a carry out of the top folds
 * into the low byte as 87. */
AESNI_TARGET static inline __m128i xts_double(__m128i t) {
  const __m128i poly = _mm_setr_epi32(0x87, 1, 1, 1);
  /* Each 32-bit lane's top bit, moved to where it must land: the next lane's bit 0, and for
   * the top lane the 87 of the low lane. */
  __m128i carries = _mm_srai_epi32(t, 31);
  carries = _mm_shuffle_epi32(carries, 0x93); /* lane i takes lane i-1, lane 0 takes 3 */
  carries = _mm_and_si128(carries, poly);
  return _mm_xor_si128(_mm_slli_epi32(t, 1), carries);
}

AESNI_TARGET static void hw_xts(const uint8_t *in, uint8_t *out, size_t length,
                                const AES_KEY *key1, const AES_KEY *key2, const uint8_t iv[16],
                                int enc) {
  if (length < 16) {
    return;
  }
  hw_keys data, tweak_keys;
  load_keys(&data, key1);
  load_keys(&tweak_keys, key2);
  __m128i t = enc1(&tweak_keys, _mm_loadu_si128((const __m128i *)iv));
  const size_t r = length % 16;
  size_t blocks = length / 16;
  if (!enc && r != 0) {
    blocks--; /* the last whole block is decrypted with the later tweak, below */
  }
  while (blocks >= 8) {
    __m128i tw[8], b[8];
    for (int j = 0; j < 8; j++) {
      tw[j] = t;
      t = xts_double(t);
      b[j] = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(in + 16 * j)), tw[j]);
    }
    if (enc) {
      enc8(&data, b);
    } else {
      dec8(&data, b);
    }
    for (int j = 0; j < 8; j++) {
      _mm_storeu_si128((__m128i *)(out + 16 * j), _mm_xor_si128(b[j], tw[j]));
    }
    in += 128;
    out += 128;
    blocks -= 8;
  }
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128((const __m128i *)in), t);
    b = enc ? enc1(&data, b) : dec1(&data, b);
    _mm_storeu_si128((__m128i *)out, _mm_xor_si128(b, t));
    t = xts_double(t);
  }
  if (r != 0) {
    uint8_t buf[16];
    if (enc) {
      /* Ciphertext stealing: the previous ciphertext block gives the tail, and the patched
       * block is encrypted again with the next tweak. */
      uint8_t *prev = out - 16;
      memcpy(buf, prev, 16);
      for (size_t i = 0; i < r; i++) {
        out[i] = buf[i];
        buf[i] = in[i];
      }
      __m128i b = _mm_xor_si128(_mm_loadu_si128((const __m128i *)buf), t);
      _mm_storeu_si128((__m128i *)prev, _mm_xor_si128(enc1(&data, b), t));
    } else {
      const __m128i t_later = xts_double(t);
      __m128i b = _mm_xor_si128(_mm_loadu_si128((const __m128i *)in), t_later);
      _mm_storeu_si128((__m128i *)buf, _mm_xor_si128(dec1(&data, b), t_later));
      for (size_t i = 0; i < r; i++) {
        const uint8_t c = in[16 + i];
        out[16 + i] = buf[i];
        buf[i] = c;
      }
      b = _mm_xor_si128(_mm_loadu_si128((const __m128i *)buf), t);
      _mm_storeu_si128((__m128i *)out, _mm_xor_si128(dec1(&data, b), t));
    }
    OPENSSL_cleanse(buf, sizeof(buf));
  }
  wipe_keys(&data);
  wipe_keys(&tweak_keys);
}

void aes_hw_xts_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                        const AES_KEY *key2, const uint8_t iv[16]) {
  hw_xts(in, out, length, key1, key2, iv, 1);
}

void aes_hw_xts_decrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                        const AES_KEY *key2, const uint8_t iv[16]) {
  hw_xts(in, out, length, key1, key2, iv, 0);
}

int aes_hw_xts_cipher(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                      const AES_KEY *key2, const uint8_t iv[16], int enc) {
  if (length < 16) {
    return 0;
  }
  /* The wide-vector XTS kernels slot in here when they exist. */
  if (enc) {
    aes_hw_xts_encrypt(in, out, length, key1, key2, iv);
  } else {
    aes_hw_xts_decrypt(in, out, length, key1, key2, iv);
  }
  return 1;
}
