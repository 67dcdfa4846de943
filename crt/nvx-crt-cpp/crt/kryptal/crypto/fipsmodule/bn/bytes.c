/* Conversion between BIGNUM values, word arrays and byte strings. */

#include <openssl/bn.h>

#include <stdlib.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

void bn_big_endian_to_words(BN_ULONG *out, size_t out_len, const uint8_t *in, size_t in_len) {
  if (in_len > out_len * sizeof(BN_ULONG)) {
    abort();
  }
  /* Whole words from the end of the input. */
  while (in_len >= sizeof(BN_ULONG)) {
    in_len -= sizeof(BN_ULONG);
    out[0] = CRYPTO_load_u64_be(in + in_len);
    out++;
    out_len--;
  }
  /* The leading one to seven bytes, most significant first. */
  if (in_len != 0) {
    BN_ULONG word = 0;
    for (size_t i = 0; i < in_len; i++) {
      word = (word << 8) | in[i];
    }
    out[0] = word;
    out++;
    out_len--;
  }
  OPENSSL_memset(out, 0, out_len * sizeof(BN_ULONG));
}

void bn_little_endian_to_words(BN_ULONG *out, size_t out_len, const uint8_t *in,
                               size_t in_len) {
  /* Too long an input would be written past the array: refuse it like the big-endian form. */
  if (in_len > out_len * sizeof(BN_ULONG)) {
    abort();
  }
  size_t i = 0;
  for (; in_len >= sizeof(BN_ULONG); i++, in += sizeof(BN_ULONG), in_len -= sizeof(BN_ULONG)) {
    out[i] = CRYPTO_load_u64_le(in);
  }
  if (in_len != 0) {
    BN_ULONG word = 0;
    for (size_t j = in_len; j > 0; j--) {
      word = (word << 8) | in[j - 1];
    }
    out[i++] = word;
  }
  OPENSSL_memset(out + i, 0, (out_len - i) * sizeof(BN_ULONG));
}

static BIGNUM *bn_from_bytes(const uint8_t *in, size_t len, BIGNUM *ret, int big_endian) {
  BIGNUM *bn = NULL;
  if (ret == NULL) {
    bn = ret = BN_new();
    if (ret == NULL) {
      return NULL;
    }
  }
  if (len == 0) {
    ret->width = 0;
    ret->negative = 0;
    return ret;
  }
  const size_t num_words = ((len - 1) / BN_BYTES) + 1;
  if (!bn_wexpand(ret, num_words)) {
    BN_free(bn);
    return NULL;
  }
  /* The width follows the byte count, not the value. */
  ret->width = (int)num_words;
  ret->negative = 0;
  if (big_endian) {
    bn_big_endian_to_words(ret->words, (size_t)ret->width, in, len);
  } else {
    bn_little_endian_to_words(ret->words, (size_t)ret->width, in, len);
  }
  return ret;
}

BIGNUM *BN_bin2bn(const uint8_t *in, size_t len, BIGNUM *ret) {
  return bn_from_bytes(in, len, ret, /*big_endian=*/1);
}

BIGNUM *BN_le2bn(const uint8_t *in, size_t len, BIGNUM *ret) {
  return bn_from_bytes(in, len, ret, /*big_endian=*/0);
}

/* The low |n| bytes of the array, least significant first. */
static inline uint8_t bn_word_byte(const BN_ULONG *in, size_t i) {
  return (uint8_t)(in[i / BN_BYTES] >> (8 * (i % BN_BYTES)));
}

void bn_words_to_big_endian(uint8_t *out, size_t out_len, const BN_ULONG *in, size_t in_len) {
  size_t num_bytes = in_len * sizeof(BN_ULONG);
  if (out_len < num_bytes) {
    num_bytes = out_len;
  }
  for (size_t i = 0; i < num_bytes; i++) {
    out[out_len - i - 1] = bn_word_byte(in, i);
  }
  OPENSSL_memset(out, 0, out_len - num_bytes);
}

void bn_words_to_little_endian(uint8_t *out, size_t out_len, const BN_ULONG *in,
                               size_t in_len) {
  size_t num_bytes = in_len * sizeof(BN_ULONG);
  if (out_len < num_bytes) {
    num_bytes = out_len;
  }
  for (size_t i = 0; i < num_bytes; i++) {
    out[i] = bn_word_byte(in, i);
  }
  OPENSSL_memset(out + num_bytes, 0, out_len - num_bytes);
}

size_t BN_bn2bin(const BIGNUM *in, uint8_t *out) {
  const size_t n = BN_num_bytes(in);
  bn_words_to_big_endian(out, n, in->words, (size_t)in->width);
  return n;
}

/* Whether the value fits in |len| bytes, reading every byte above them without an early
 * exit. */
static int fits_in_bytes(const BN_ULONG *words, size_t num_words, size_t len) {
  BN_ULONG mask = 0;
  for (size_t i = len; i < num_words * BN_BYTES; i++) {
    mask |= bn_word_byte(words, i);
  }
  return mask == 0;
}

int BN_bn2bin_padded(uint8_t *out, size_t len, const BIGNUM *in) {
  if (!fits_in_bytes(in->words, (size_t)in->width, len)) {
    return 0;
  }
  bn_words_to_big_endian(out, len, in->words, (size_t)in->width);
  return 1;
}

int BN_bn2le_padded(uint8_t *out, size_t len, const BIGNUM *in) {
  if (!fits_in_bytes(in->words, (size_t)in->width, len)) {
    return 0;
  }
  bn_words_to_little_endian(out, len, in->words, (size_t)in->width);
  return 1;
}

int BN_bn2binpad(const BIGNUM *in, uint8_t *out, int len) {
  if (len < 0 || !BN_bn2bin_padded(out, (size_t)len, in)) {
    return -1;
  }
  return len;
}
