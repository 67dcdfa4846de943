/* ChaCha20 (RFC 8439) and HChaCha20: the entry point splits a request where the 32-bit block
 * counter would wrap and hands each piece to the kernel its length and the processor call
 * for; the one-block general-register kernel lives here too. */

#include <openssl/chacha.h>

#include <string.h>

#include <openssl/mem.h>

#include "../internal.h"
#include "internal.h"

/* "expand 32-byte k" as four little-endian words. */
static const uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

#define QUARTERROUND(a, b, c, d) CHACHA_QUARTERROUND(x, a, b, c, d)

static void chacha_rounds(uint32_t x[16]) {
  for (int i = 0; i < 10; i++) {
    QUARTERROUND(0, 4, 8, 12);
    QUARTERROUND(1, 5, 9, 13);
    QUARTERROUND(2, 6, 10, 14);
    QUARTERROUND(3, 7, 11, 15);
    QUARTERROUND(0, 5, 10, 15);
    QUARTERROUND(1, 6, 11, 12);
    QUARTERROUND(2, 7, 8, 13);
    QUARTERROUND(3, 4, 9, 14);
  }
}

void CRYPTO_hchacha20(uint8_t out[32], const uint8_t key[32], const uint8_t nonce[16]) {
  uint32_t x[16];
  memcpy(x, kSigma, sizeof(kSigma));
  for (int i = 0; i < 8; i++) x[4 + i] = CRYPTO_load_u32_le(key + 4 * i);
  for (int i = 0; i < 4; i++) x[12 + i] = CRYPTO_load_u32_le(nonce + 4 * i);
  chacha_rounds(x);
  for (int i = 0; i < 4; i++) {
    CRYPTO_store_u32_le(out + 4 * i, x[i]);
    CRYPTO_store_u32_le(out + 16 + 4 * i, x[12 + i]);
  }
  OPENSSL_cleanse(x, sizeof(x));
}

void ChaCha20_ctr32_nohw(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                         const uint32_t counter_nonce[4]) {
  uint32_t input[16], x[16];
  uint8_t block[64];
  memcpy(input, kSigma, sizeof(kSigma));
  memcpy(input + 4, key, 32);
  memcpy(input + 12, counter_nonce, 16);
  while (len > 0) {
    memcpy(x, input, sizeof(x));
    chacha_rounds(x);
    for (int i = 0; i < 16; i++) x[i] += input[i];
    if (len >= 64) {
      for (int i = 0; i < 16; i++) {
        CRYPTO_store_u32_le(out + 4 * i, CRYPTO_load_u32_le(in + 4 * i) ^ x[i]);
      }
      in += 64;
      out += 64;
      len -= 64;
    } else {
      /* The last partial block goes through a key-stream copy, byte by byte. */
      for (int i = 0; i < 16; i++) CRYPTO_store_u32_le(block + 4 * i, x[i]);
      for (size_t i = 0; i < len; i++) out[i] = in[i] ^ block[i];
      len = 0;
    }
    input[12]++;
  }
  OPENSSL_cleanse(x, sizeof(x));
  OPENSSL_cleanse(input, sizeof(input));
  OPENSSL_cleanse(block, sizeof(block));
}

int chacha20_avx512_capable(void) {
#if defined(__x86_64__)
  return CRYPTO_is_AVX2_capable() && (OPENSSL_ia32cap_P[2] & (1u << 16)) != 0;
#else
  return 0;
#endif
}

chacha20_kernel_fn chacha20_choose_kernel(size_t len) {
#if defined(__x86_64__)
  /* Sixteen blocks in flight pay off once a piece fills most of them. */
  if (len > 512 && chacha20_avx512_capable()) return ChaCha20_ctr32_avx512;
  if (len > 64 && CRYPTO_is_AVX2_capable()) {
    /* Up to six blocks, two per 256-bit register; longer pieces eight at a time. */
    return len > 384 ? ChaCha20_ctr32_avx2 : ChaCha20_ctr32_avx2_rows;
  }
  if (len > 128) {
    if (CRYPTO_is_SSSE3_capable()) {
      const int movbe = (OPENSSL_ia32cap_P[1] & (1u << 22)) != 0;
      const int xsave = (OPENSSL_ia32cap_P[1] & (1u << 26)) != 0;
      /* Silvermont-like cores do better with the one-block kernel on short pieces. */
      if (len > 192 || !(movbe && !xsave)) {
        return CRYPTO_is_AVX_capable() ? ChaCha20_ctr32_avx_4x : ChaCha20_ctr32_ssse3_4x;
      }
      return ChaCha20_ctr32_ssse3;
    }
  }
  /* One or two blocks: a vector per row beats the general registers' chains. */
  if (CRYPTO_is_SSSE3_capable()) return ChaCha20_ctr32_ssse3;
  /* Without SSSE3, the same kernels in SSE2 (rotations by 16 and 8 as word shuffles and
   * shifts), which every x86-64 processor has: far faster than the general registers. */
  return len > 128 ? ChaCha20_ctr32_sse2_4x : ChaCha20_ctr32_sse2;
#else
  (void)len;
#endif
  return ChaCha20_ctr32_nohw;
}

void CRYPTO_chacha_20(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t key[32],
                      const uint8_t nonce[12], uint32_t counter) {
  if (in_len == 0) return;
  uint32_t key_words[8], counter_nonce[4];
  for (int i = 0; i < 8; i++) key_words[i] = CRYPTO_load_u32_le(key + 4 * i);
  counter_nonce[0] = counter;
  for (int i = 0; i < 3; i++) counter_nonce[1 + i] = CRYPTO_load_u32_le(nonce + 4 * i);

  /* The first piece ends no later than block 2^32 - 1; each later one starts at block 0 and
   * spans at most 2^32 blocks. */
  uint64_t room = 64 * ((uint64_t)1 << 32) - 64 * (uint64_t)counter;
  size_t piece = (uint64_t)in_len < room ? in_len : (size_t)room;
  while (in_len > 0) {
    chacha20_choose_kernel(piece)(out, in, piece, key_words, counter_nonce);
    counter_nonce[0] = 0;
    out += piece;
    in += piece;
    in_len -= piece;
    const uint64_t full = (uint64_t)1 << 38;
    piece = (uint64_t)in_len < full ? in_len : (size_t)full;
  }
  OPENSSL_cleanse(key_words, sizeof(key_words));
}
