/* Portable compression functions and the per-call kernel dispatch. */

#include "internal.h"

#include "../../internal.h"

/* SHA-1 */

#define SHA1_ROUND(f, k, a, b, c, d, e, w)                 \
  do {                                                     \
    (e) += CRYPTO_rotl_u32((a), 5) + (f) + (k) + (w);      \
    (b) = CRYPTO_rotl_u32((b), 30);                        \
  } while (0)

void sha1_block_data_order_nohw(uint32_t state[5], const uint8_t *data, size_t num) {
  do {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) {
      w[i] = CRYPTO_load_u32_be(data + 4 * i);
    }
    for (int i = 16; i < 80; i++) {
      w[i] = CRYPTO_rotl_u32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 20; i += 5) {
      SHA1_ROUND((b & c) | (~b & d), 0x5a827999, a, b, c, d, e, w[i]);
      SHA1_ROUND((a & b) | (~a & c), 0x5a827999, e, a, b, c, d, w[i + 1]);
      SHA1_ROUND((e & a) | (~e & b), 0x5a827999, d, e, a, b, c, w[i + 2]);
      SHA1_ROUND((d & e) | (~d & a), 0x5a827999, c, d, e, a, b, w[i + 3]);
      SHA1_ROUND((c & d) | (~c & e), 0x5a827999, b, c, d, e, a, w[i + 4]);
    }
    for (int i = 20; i < 40; i += 5) {
      SHA1_ROUND(b ^ c ^ d, 0x6ed9eba1, a, b, c, d, e, w[i]);
      SHA1_ROUND(a ^ b ^ c, 0x6ed9eba1, e, a, b, c, d, w[i + 1]);
      SHA1_ROUND(e ^ a ^ b, 0x6ed9eba1, d, e, a, b, c, w[i + 2]);
      SHA1_ROUND(d ^ e ^ a, 0x6ed9eba1, c, d, e, a, b, w[i + 3]);
      SHA1_ROUND(c ^ d ^ e, 0x6ed9eba1, b, c, d, e, a, w[i + 4]);
    }
    for (int i = 40; i < 60; i += 5) {
      SHA1_ROUND((b & c) | (b & d) | (c & d), 0x8f1bbcdc, a, b, c, d, e, w[i]);
      SHA1_ROUND((a & b) | (a & c) | (b & c), 0x8f1bbcdc, e, a, b, c, d, w[i + 1]);
      SHA1_ROUND((e & a) | (e & b) | (a & b), 0x8f1bbcdc, d, e, a, b, c, w[i + 2]);
      SHA1_ROUND((d & e) | (d & a) | (e & a), 0x8f1bbcdc, c, d, e, a, b, w[i + 3]);
      SHA1_ROUND((c & d) | (c & e) | (d & e), 0x8f1bbcdc, b, c, d, e, a, w[i + 4]);
    }
    for (int i = 60; i < 80; i += 5) {
      SHA1_ROUND(b ^ c ^ d, 0xca62c1d6, a, b, c, d, e, w[i]);
      SHA1_ROUND(a ^ b ^ c, 0xca62c1d6, e, a, b, c, d, w[i + 1]);
      SHA1_ROUND(e ^ a ^ b, 0xca62c1d6, d, e, a, b, c, w[i + 2]);
      SHA1_ROUND(d ^ e ^ a, 0xca62c1d6, c, d, e, a, b, w[i + 3]);
      SHA1_ROUND(c ^ d ^ e, 0xca62c1d6, b, c, d, e, a, w[i + 4]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    data += 64;
  } while (--num != 0);
}

/* SHA-256 */

#define S256_SIGMA0(x) (CRYPTO_rotr_u32((x), 2) ^ CRYPTO_rotr_u32((x), 13) ^ CRYPTO_rotr_u32((x), 22))
#define S256_SIGMA1(x) (CRYPTO_rotr_u32((x), 6) ^ CRYPTO_rotr_u32((x), 11) ^ CRYPTO_rotr_u32((x), 25))
#define s256_sigma0(x) (CRYPTO_rotr_u32((x), 7) ^ CRYPTO_rotr_u32((x), 18) ^ ((x) >> 3))
#define s256_sigma1(x) (CRYPTO_rotr_u32((x), 17) ^ CRYPTO_rotr_u32((x), 19) ^ ((x) >> 10))
#define CH(x, y, z) (((x) & (y)) ^ (~(x) & (z)))
#define MAJ(x, y, z) (((x) & (y)) ^ ((x) & (z)) ^ ((y) & (z)))

#define S256_ROUND(a, b, c, d, e, f, g, h, kw)                 \
  do {                                                         \
    uint32_t t1 = (h) + S256_SIGMA1(e) + CH(e, f, g) + (kw);   \
    uint32_t t2 = S256_SIGMA0(a) + MAJ(a, b, c);               \
    (d) += t1;                                                 \
    (h) = t1 + t2;                                             \
  } while (0)

/* Eight rounds; |k| points at four constants followed (8 words on) by the next four. */
#define S256_ROUNDS8(W, i, k)                                    \
  do {                                                           \
    S256_ROUND(a, b, c, d, e, f, g, h, (k)[0] + W[(i) + 0]);     \
    S256_ROUND(h, a, b, c, d, e, f, g, (k)[1] + W[(i) + 1]);     \
    S256_ROUND(g, h, a, b, c, d, e, f, (k)[2] + W[(i) + 2]);     \
    S256_ROUND(f, g, h, a, b, c, d, e, (k)[3] + W[(i) + 3]);     \
    S256_ROUND(e, f, g, h, a, b, c, d, (k)[8] + W[(i) + 4]);     \
    S256_ROUND(d, e, f, g, h, a, b, c, (k)[9] + W[(i) + 5]);     \
    S256_ROUND(c, d, e, f, g, h, a, b, (k)[10] + W[(i) + 6]);    \
    S256_ROUND(b, c, d, e, f, g, h, a, (k)[11] + W[(i) + 7]);    \
  } while (0)

void sha256_block_data_order_nohw(uint32_t state[8], const uint8_t *data, size_t num) {
  do {
    uint32_t w[16];
    for (int i = 0; i < 16; i++) {
      w[i] = CRYPTO_load_u32_be(data + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    const uint32_t *k = K256;
    for (;;) {
      S256_ROUNDS8(w, 0, k);
      S256_ROUNDS8(w, 8, k + 16);
      k += 32;
      /* The table ends with the byte-swap mask, whose first word has a zero top byte. */
      if ((k[0] >> 24) == 0) {
        break;
      }
      for (int i = 0; i < 16; i++) {
        w[i] += s256_sigma1(w[(i + 14) & 15]) + w[(i + 9) & 15] + s256_sigma0(w[(i + 1) & 15]);
      }
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    data += 64;
  } while (--num != 0);
}

/* SHA-512 */

#define S512_SIGMA0(x) (CRYPTO_rotr_u64((x), 28) ^ CRYPTO_rotr_u64((x), 34) ^ CRYPTO_rotr_u64((x), 39))
#define S512_SIGMA1(x) (CRYPTO_rotr_u64((x), 14) ^ CRYPTO_rotr_u64((x), 18) ^ CRYPTO_rotr_u64((x), 41))
#define s512_sigma0(x) (CRYPTO_rotr_u64((x), 1) ^ CRYPTO_rotr_u64((x), 8) ^ ((x) >> 7))
#define s512_sigma1(x) (CRYPTO_rotr_u64((x), 19) ^ CRYPTO_rotr_u64((x), 61) ^ ((x) >> 6))

#define S512_ROUND(a, b, c, d, e, f, g, h, kw)                 \
  do {                                                         \
    uint64_t t1 = (h) + S512_SIGMA1(e) + CH(e, f, g) + (kw);   \
    uint64_t t2 = S512_SIGMA0(a) + MAJ(a, b, c);               \
    (d) += t1;                                                 \
    (h) = t1 + t2;                                             \
  } while (0)

/* Eight rounds; |k| points at two constants followed (4 words on) by the next two. */
#define S512_ROUNDS8(W, i, k)                                    \
  do {                                                           \
    S512_ROUND(a, b, c, d, e, f, g, h, (k)[0] + W[(i) + 0]);     \
    S512_ROUND(h, a, b, c, d, e, f, g, (k)[1] + W[(i) + 1]);     \
    S512_ROUND(g, h, a, b, c, d, e, f, (k)[4] + W[(i) + 2]);     \
    S512_ROUND(f, g, h, a, b, c, d, e, (k)[5] + W[(i) + 3]);     \
    S512_ROUND(e, f, g, h, a, b, c, d, (k)[8] + W[(i) + 4]);     \
    S512_ROUND(d, e, f, g, h, a, b, c, (k)[9] + W[(i) + 5]);     \
    S512_ROUND(c, d, e, f, g, h, a, b, (k)[12] + W[(i) + 6]);    \
    S512_ROUND(b, c, d, e, f, g, h, a, (k)[13] + W[(i) + 7]);    \
  } while (0)

void sha512_block_data_order_nohw(uint64_t state[8], const uint8_t *data, size_t num) {
  do {
    uint64_t w[16];
    for (int i = 0; i < 16; i++) {
      w[i] = CRYPTO_load_u64_be(data + 8 * i);
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    const uint64_t *k = K512;
    for (;;) {
      S512_ROUNDS8(w, 0, k);
      S512_ROUNDS8(w, 8, k + 16);
      k += 32;
      /* The table ends with the byte-swap mask, whose first word has a zero top byte. */
      if ((k[0] >> 56) == 0) {
        break;
      }
      for (int i = 0; i < 16; i++) {
        w[i] += s512_sigma1(w[(i + 14) & 15]) + w[(i + 9) & 15] + s512_sigma0(w[(i + 1) & 15]);
      }
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    data += 128;
  } while (--num != 0);
}

/* Dispatch. The capability words are read afresh at every call. */

void sha1_block_data_order(uint32_t state[5], const uint8_t *data, size_t num) {
#if defined(__x86_64__)
  if (CRYPTO_is_SHAEXT_capable() && CRYPTO_is_SSSE3_capable()) {
    sha1_block_data_order_hw(state, data, num);
    return;
  }
  if (CRYPTO_is_SSSE3_capable() && CRYPTO_is_BMI1_capable() && CRYPTO_is_AVX2_capable() &&
      CRYPTO_is_BMI2_capable()) {
    sha1_block_data_order_avx2(state, data, num);
    return;
  }
  if (CRYPTO_is_SSSE3_capable() && CRYPTO_is_AVX_capable() && CRYPTO_is_intel_cpu()) {
    sha1_block_data_order_avx(state, data, num);
    return;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    sha1_block_data_order_ssse3(state, data, num);
    return;
  }
#endif
  sha1_block_data_order_nohw(state, data, num);
}

void sha256_block_data_order(uint32_t state[8], const uint8_t *data, size_t num) {
#if defined(__x86_64__)
  if (CRYPTO_is_SHAEXT_capable()) {
    sha256_block_data_order_hw(state, data, num);
    return;
  }
  if (CRYPTO_is_SSSE3_capable() && CRYPTO_is_AVX_capable() && CRYPTO_is_intel_cpu()) {
    sha256_block_data_order_avx(state, data, num);
    return;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    sha256_block_data_order_ssse3(state, data, num);
    return;
  }
#endif
  sha256_block_data_order_nohw(state, data, num);
}

void sha512_block_data_order(uint64_t state[8], const uint8_t *data, size_t num) {
#if defined(__x86_64__)
  if (CRYPTO_is_SSSE3_capable() && CRYPTO_is_AVX_capable() && CRYPTO_is_intel_cpu()) {
    sha512_block_data_order_avx(state, data, num);
    return;
  }
#endif
  sha512_block_data_order_nohw(state, data, num);
}
