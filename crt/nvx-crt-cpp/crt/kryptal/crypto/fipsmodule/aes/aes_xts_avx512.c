/* XTS-AES-256 data units with 512-bit vector AES: sixteen blocks per step, the tweaks of the
 * next step derived between the AES rounds of the present one by multiplying each register
 * of four tweaks by x^8. Units below 128 bytes, the last whole blocks and ciphertext stealing
 * run in 128-bit registers. Both kernels use round keys 0 to 14 and never read |rounds|: the
 * keys must be 256-bit keys. */

#include <immintrin.h>
#include <string.h>

#include <openssl/mem.h>

#include "internal.h"
#include "../modes/xts.h"

#define XTS512_TARGET                                                                    \
  __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,vaes,vpclmulqdq,avx512vbmi2," \
                        "aes,pclmul,sse4.1")))
#define XTS512_INLINE static inline __attribute__((always_inline)) XTS512_TARGET

/* The tweak times x: 128 bits little-endian, a carry out of the top folds in as 0x87. */
XTS512_INLINE __m128i xts_double128(__m128i t) {
  const __m128i poly = _mm_setr_epi32(0x87, 1, 1, 1);
  __m128i carries = _mm_srai_epi32(t, 31);
  carries = _mm_shuffle_epi32(carries, 0x93);
  carries = _mm_and_si128(carries, poly);
  return _mm_xor_si128(_mm_slli_epi32(t, 1), carries);
}

/* Each of the four tweaks times x^8: a one-byte shift of every 128-bit lane, the byte that
 * falls out folded back by a carry-less multiplication with 0x87. */
XTS512_INLINE __m512i xts_mul_x8(__m512i t) {
  const __m512i poly = _mm512_set_epi64(0, 0x87, 0, 0x87, 0, 0x87, 0, 0x87);
  __m512i top = _mm512_bsrli_epi128(t, 15);
  __m512i shifted = _mm512_bslli_epi128(t, 1);
  return _mm512_xor_si512(shifted, _mm512_clmulepi64_epi128(top, poly, 0x00));
}

typedef struct {
  __m512i rk[15];
} xts512_round_keys;

XTS512_INLINE __m512i enc4(const xts512_round_keys *k, __m512i b) {
  b = _mm512_xor_si512(b, k->rk[0]);
  for (int i = 1; i < 14; i++) {
    b = _mm512_aesenc_epi128(b, k->rk[i]);
  }
  return _mm512_aesenclast_epi128(b, k->rk[14]);
}

XTS512_INLINE __m512i dec4(const xts512_round_keys *k, __m512i b) {
  b = _mm512_xor_si512(b, k->rk[0]);
  for (int i = 1; i < 14; i++) {
    b = _mm512_aesdec_epi128(b, k->rk[i]);
  }
  return _mm512_aesdeclast_epi128(b, k->rk[14]);
}

XTS512_INLINE __m128i enc1(const AES_KEY *key, __m128i b) {
  const __m128i *rk = (const __m128i *)key->round_keys;
  b = _mm_xor_si128(b, _mm_loadu_si128(rk));
  for (int i = 1; i < 14; i++) {
    b = _mm_aesenc_si128(b, _mm_loadu_si128(rk + i));
  }
  return _mm_aesenclast_si128(b, _mm_loadu_si128(rk + 14));
}

XTS512_INLINE __m128i dec1(const AES_KEY *key, __m128i b) {
  const __m128i *rk = (const __m128i *)key->round_keys;
  b = _mm_xor_si128(b, _mm_loadu_si128(rk));
  for (int i = 1; i < 14; i++) {
    b = _mm_aesdec_si128(b, _mm_loadu_si128(rk + i));
  }
  return _mm_aesdeclast_si128(b, _mm_loadu_si128(rk + 14));
}

XTS512_TARGET static void xts_avx512(const uint8_t *in, uint8_t *out, size_t length,
                                     const AES_KEY *key1, const AES_KEY *key2,
                                     const uint8_t iv[16], int enc) {
  if (length < 16) {
    return;
  }
  __m128i t = enc1(key2, _mm_loadu_si128((const __m128i *)iv));
  const size_t r = length % 16;
  size_t blocks = length / 16;
  if (!enc && r != 0) {
    blocks--; /* the last whole block is decrypted with the later tweak, below */
  }

  if (length >= 128 && blocks >= 8) {
    xts512_round_keys k;
    for (int i = 0; i < 15; i++) {
      k.rk[i] = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)key1->round_keys + i));
    }
    /* T(0) to T(7) in two registers. */
    __m128i ts[8];
    ts[0] = t;
    for (int i = 1; i < 8; i++) {
      ts[i] = xts_double128(ts[i - 1]);
    }
    __m512i tw0 = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_set_m128i(ts[1], ts[0])), _mm256_set_m128i(ts[3], ts[2]),
        1);
    __m512i tw1 = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_set_m128i(ts[5], ts[4])), _mm256_set_m128i(ts[7], ts[6]),
        1);
    __m512i tw2 = xts_mul_x8(tw0), tw3 = xts_mul_x8(tw1);
    while (blocks >= 16) {
      __m512i b0 = _mm512_xor_si512(_mm512_loadu_si512(in), tw0);
      __m512i b1 = _mm512_xor_si512(_mm512_loadu_si512(in + 64), tw1);
      __m512i b2 = _mm512_xor_si512(_mm512_loadu_si512(in + 128), tw2);
      __m512i b3 = _mm512_xor_si512(_mm512_loadu_si512(in + 192), tw3);
      if (enc) {
        b0 = enc4(&k, b0);
        b1 = enc4(&k, b1);
        b2 = enc4(&k, b2);
        b3 = enc4(&k, b3);
      } else {
        b0 = dec4(&k, b0);
        b1 = dec4(&k, b1);
        b2 = dec4(&k, b2);
        b3 = dec4(&k, b3);
      }
      _mm512_storeu_si512(out, _mm512_xor_si512(b0, tw0));
      _mm512_storeu_si512(out + 64, _mm512_xor_si512(b1, tw1));
      _mm512_storeu_si512(out + 128, _mm512_xor_si512(b2, tw2));
      _mm512_storeu_si512(out + 192, _mm512_xor_si512(b3, tw3));
      tw0 = xts_mul_x8(tw2);
      tw1 = xts_mul_x8(tw3);
      tw2 = xts_mul_x8(tw0);
      tw3 = xts_mul_x8(tw1);
      in += 256;
      out += 256;
      blocks -= 16;
    }
    while (blocks >= 8) {
      __m512i b0 = _mm512_xor_si512(_mm512_loadu_si512(in), tw0);
      __m512i b1 = _mm512_xor_si512(_mm512_loadu_si512(in + 64), tw1);
      if (enc) {
        b0 = enc4(&k, b0);
        b1 = enc4(&k, b1);
      } else {
        b0 = dec4(&k, b0);
        b1 = dec4(&k, b1);
      }
      _mm512_storeu_si512(out, _mm512_xor_si512(b0, tw0));
      _mm512_storeu_si512(out + 64, _mm512_xor_si512(b1, tw1));
      tw0 = tw2;
      tw1 = tw3;
      tw2 = xts_mul_x8(tw0);
      tw3 = xts_mul_x8(tw1);
      in += 128;
      out += 128;
      blocks -= 8;
    }
    /* The next unused tweak carries on in 128-bit registers. */
    t = _mm512_castsi512_si128(tw0);
    OPENSSL_cleanse(&k, sizeof(k));
  }

  for (; blocks > 0; blocks--, in += 16, out += 16) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128((const __m128i *)in), t);
    b = enc ? enc1(key1, b) : dec1(key1, b);
    _mm_storeu_si128((__m128i *)out, _mm_xor_si128(b, t));
    t = xts_double128(t);
  }
  if (r != 0) {
    uint8_t buf[16];
    if (enc) {
      /* Ciphertext stealing: the previous cipher block gives the tail, and the patched block
       * is encrypted again with the next tweak. */
      uint8_t *prev = out - 16;
      memcpy(buf, prev, 16);
      xts128_steal_exchange(buf, in, out, r);
      const __m128i b = _mm_xor_si128(_mm_loadu_si128((const __m128i *)buf), t);
      _mm_storeu_si128((__m128i *)prev, _mm_xor_si128(enc1(key1, b), t));
    } else {
      const __m128i later = xts_double128(t);
      __m128i b = _mm_xor_si128(_mm_loadu_si128((const __m128i *)in), later);
      _mm_storeu_si128((__m128i *)buf, _mm_xor_si128(dec1(key1, b), later));
      xts128_steal_exchange(buf, in + 16, out + 16, r);
      b = _mm_xor_si128(_mm_loadu_si128((const __m128i *)buf), t);
      _mm_storeu_si128((__m128i *)out, _mm_xor_si128(dec1(key1, b), t));
    }
    OPENSSL_cleanse(buf, sizeof(buf));
  }
}

void aes_hw_xts_encrypt_avx512(const uint8_t *in, uint8_t *out, size_t length,
                               const AES_KEY *key1, const AES_KEY *key2, const uint8_t iv[16]) {
  xts_avx512(in, out, length, key1, key2, iv, 1);
}

void aes_hw_xts_decrypt_avx512(const uint8_t *in, uint8_t *out, size_t length,
                               const AES_KEY *key1, const AES_KEY *key2, const uint8_t iv[16]) {
  xts_avx512(in, out, length, key1, key2, iv, 0);
}
