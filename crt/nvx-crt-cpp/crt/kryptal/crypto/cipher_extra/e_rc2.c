/* RC2 (RFC 2268) in CBC mode, and the RC2 and RC4 cipher descriptors. */

#include <openssl/cipher.h>
#include <openssl/nid.h>
#include <openssl/rc4.h>

#include <string.h>

#include "../fipsmodule/cipher/internal.h"
#include "rc2.h"

/* Implements RC2 key expansion, its block function and CBC chaining, and exposes RC2-CBC and RC4
   through the EVP cipher interface. For RC2, the control hook stores an effective key size in the
   cipher state, key set-up expands the key into a schedule beside it, and the data function chains
   blocks through ctx->iv. The size must be stored before key set-up, which reads it. RC4 has no IV
   and keeps its running state in ctx->cipher_state. */
static const uint8_t key_table[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8,
    0x9d, 0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b,
    0xfb, 0xa2, 0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09,
    0x81, 0x7d, 0x32, 0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22,
    0x5c, 0x6b, 0x4e, 0x82, 0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0,
    0x14, 0xa7, 0x8c, 0xf1, 0xdc, 0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d,
    0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26, 0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27,
    0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03, 0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7,
    0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7, 0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee,
    0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a, 0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15,
    0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec, 0xc2, 0xe0, 0x41, 0x6e, 0x0f,
    0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39, 0x99, 0x7c, 0x3a, 0x85,
    0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31, 0x2d, 0x5d, 0xfa,
    0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9, 0xd3, 0x00,
    0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9, 0x0d,
    0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1,
    0xad,
};

/* Expands in place in two passes: the forward one stretches the key to 128 bytes, then the
   backward one rewrites the buffer from its last t8 bytes, so that the whole schedule depends on
   no more than the effective bits. */
void RC2_set_key(RC2_KEY *key, size_t len, const uint8_t *data, int bits) {
  uint8_t *l = key->bytes;
  if (bits <= 0 || bits > 1024) {
    bits = 1024;
  }
  if (len > 128) {
    len = 128;
  }
  memcpy(l, data, len);
  /* An empty key skips this pass, as l[i - 1] would otherwise read before the buffer at i = 0. */
  if (len > 0) {
    for (size_t i = len; i < 128; i++) {
      /* The mask wraps the sum to the 256 table entries. With a 5-byte key, l[5] comes from l[4] +
         l[0]. */
      l[i] = key_table[(l[i - 1] + l[i - len]) & 0xff];
    }
  }
  /* t8 is the effective size rounded up to bytes, and tm keeps the used bits of the partial byte:
     40 bits give t8 = 5 and tm = 0xff, 63 bits give t8 = 8 and tm = 0x7f. */
  size_t t8 = ((size_t)bits + 7) / 8;
  uint8_t tm = (uint8_t)(0xff >> (8 * t8 - (size_t)bits));
  l[128 - t8] = key_table[l[128 - t8] & tm];
  /* The test comes before the decrement, so the body runs from 127 - t8 down to 0. For 40 bits it
     starts with l[122], made from l[123] ^ l[127]; for 1024 bits it does not run. */
  for (size_t i = 128 - t8; i-- > 0;) {
    l[i] = key_table[l[i + 1] ^ l[i + t8]];
  }
}

/* i must be below 64. Callers ensure this by stepping through exactly 64 words or by masking with
   63. */
static uint16_t rc2_word(const RC2_KEY *key, size_t i) {
  return (uint16_t)(key->bytes[2 * i] | (key->bytes[2 * i + 1] << 8));
}

static uint16_t rotl16(uint16_t v, int n) { return (uint16_t)((v << n) | (v >> (16 - n))); }
static uint16_t rotr16(uint16_t v, int n) { return (uint16_t)((v >> n) | (v << (16 - n))); }

static const int kRc2Rot[4] = {1, 2, 3, 5};

void RC2_encrypt(uint32_t d[2], const RC2_KEY *key) {
  uint16_t r[4] = {(uint16_t)d[0], (uint16_t)(d[0] >> 16), (uint16_t)d[1],
                   (uint16_t)(d[1] >> 16)};
  size_t j = 0;
  for (int round = 0; round < 16; round++) {
    for (int i = 0; i < 4; i++) {
      /* The previous word selects bit by bit: where it has a 1 the bit of r[i + 2] is added, where
         it has a 0 that of r[i + 1], indices modulo 4. Words change in place, so later steps see
         the new values. Sixteen rounds of four steps use each key word once. */
      r[i] = (uint16_t)(r[i] + rc2_word(key, j++) + (r[(i + 3) & 3] & r[(i + 2) & 3]) +
                        (~r[(i + 3) & 3] & r[(i + 1) & 3]));
      r[i] = rotl16(r[i], kRc2Rot[i]);
    }
    /* After the fifth and eleventh rounds, an extra pass adds key words chosen by the low six bits
       of the neighbouring word. */
    if (round == 4 || round == 10) {
      for (int i = 0; i < 4; i++) {
        r[i] = (uint16_t)(r[i] + rc2_word(key, r[(i + 3) & 3] & 63));
      }
    }
  }
  d[0] = r[0] | ((uint32_t)r[1] << 16);
  d[1] = r[2] | ((uint32_t)r[3] << 16);
}

/* Undoes encryption step by step in reverse, with key words running from 63 down to 0, so each
   subtraction sees the neighbour values that the matching addition used. */
void RC2_decrypt(uint32_t d[2], const RC2_KEY *key) {
  uint16_t r[4] = {(uint16_t)d[0], (uint16_t)(d[0] >> 16), (uint16_t)d[1],
                   (uint16_t)(d[1] >> 16)};
  size_t j = 64;
  for (int round = 15; round >= 0; round--) {
    for (int i = 3; i >= 0; i--) {
      r[i] = rotr16(r[i], kRc2Rot[i]);
      r[i] = (uint16_t)(r[i] - rc2_word(key, --j) - (r[(i + 3) & 3] & r[(i + 2) & 3]) -
                        (~r[(i + 3) & 3] & r[(i + 1) & 3]));
    }
    /* Encryption ran the extra pass after rounds 4 and 10, so here it is undone once rounds 5 and
       11 have been. */
    if (round == 5 || round == 11) {
      for (int i = 3; i >= 0; i--) {
        r[i] = (uint16_t)(r[i] - rc2_word(key, r[(i + 3) & 3] & 63));
      }
    }
  }
  d[0] = r[0] | ((uint32_t)r[1] << 16);
  d[1] = r[2] | ((uint32_t)r[3] << 16);
}

static uint32_t load_le32(const uint8_t *p) {
  return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

static void store_le32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

/* Data moves in full 8-byte blocks even when len is not a multiple of 8. For len 13, encryption
   zero-pads the tail and writes 16 bytes, while decryption reads 16 bytes and writes 13. */
void RC2_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len, const RC2_KEY *key,
                     uint8_t iv[8], int enc) {
  uint32_t c0 = load_le32(iv), c1 = load_le32(iv + 4);
  while (len > 0) {
    size_t n = len < 8 ? len : 8;
    uint8_t block[8] = {0};
    if (enc) {
      memcpy(block, in, n);
      uint32_t d[2] = {load_le32(block) ^ c0, load_le32(block + 4) ^ c1};
      RC2_encrypt(d, key);
      c0 = d[0];
      c1 = d[1];
      store_le32(out, c0);
      store_le32(out + 4, c1);
    } else {
      /* The cipher words are saved before out is written, because they chain into the next block
         and out may be the same buffer as in. */
      uint32_t in0 = load_le32(in), in1 = load_le32(in + 4);
      uint32_t d[2] = {in0, in1};
      RC2_decrypt(d, key);
      store_le32(block, d[0] ^ c0);
      store_le32(block + 4, d[1] ^ c1);
      memcpy(out, block, n);
      c0 = in0;
      c1 = in1;
    }
    in += 8;
    out += 8;
    len -= n;
  }
  /* Leaving the last cipher block in iv lets a following call continue the chain. */
  store_le32(iv, c0);
  store_le32(iv + 4, c1);
}

typedef struct {
  int effective_bits;
  RC2_KEY ks;
} EVP_RC2_KEY;

static int rc2_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv, int enc) {
  (void)iv;
  (void)enc;
  EVP_RC2_KEY *state = (EVP_RC2_KEY *)ctx->cipher_state;
  RC2_set_key(&state->ks, EVP_CIPHER_CTX_key_length(ctx), key, state->effective_bits);
  return 1;
}

static int rc2_cbc_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  const EVP_RC2_KEY *state = (const EVP_RC2_KEY *)ctx->cipher_state;
  /* A chunk is 65536 bytes, or 8192 whole blocks, so splitting here does not alter the output:
     ctx->iv carries the chain across calls. */
  static const size_t kChunk = 0x10000;
  while (len >= kChunk) {
    RC2_cbc_encrypt(in, out, kChunk, &state->ks, ctx->iv, ctx->encrypting);
    len -= kChunk;
    in += kChunk;
    out += kChunk;
  }
  if (len > 0) {
    RC2_cbc_encrypt(in, out, len, &state->ks, ctx->iv, ctx->encrypting);
  }
  return 1;
}

static int rc2_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr) {
  (void)ptr;
  EVP_RC2_KEY *state = (EVP_RC2_KEY *)ctx->cipher_state;
  switch (type) {
    case EVP_CIPHER_CTRL_INIT:
      /* The default is the full key length: 40 bits for the 5-byte cipher and 128 for the 16-byte
         one. */
      state->effective_bits = (int)(EVP_CIPHER_CTX_key_length(ctx) * 8);
      return 1;
    case EVP_CIPHER_CTRL_SET_RC2_KEY_BITS:
      /* Stored unchecked, as RC2_set_key handles out-of-range values. It affects the schedule only
         when a key is next set. */
      state->effective_bits = arg;
      return 1;
    default:
      return -1;
  }
}

/* The INIT_CTRL flag asks the EVP layer to send the INIT control, which gives effective_bits its
   value before rc2_init_key reads it. */
static const EVP_CIPHER evp_rc2_40_cbc = {
    NID_rc2_40_cbc, 8, 5, 8, sizeof(EVP_RC2_KEY),
    EVP_CIPHER_MODE_CBC | EVP_CIPHER_FLAG_VARIABLE_KEY_LENGTH | EVP_CIPHER_FLAG_INIT_CTRL,
    rc2_init_key, rc2_cbc_cipher, NULL, rc2_ctrl};

static const EVP_CIPHER evp_rc2_cbc = {
    NID_rc2_cbc, 8, 16, 8, sizeof(EVP_RC2_KEY),
    EVP_CIPHER_MODE_CBC | EVP_CIPHER_FLAG_VARIABLE_KEY_LENGTH | EVP_CIPHER_FLAG_INIT_CTRL,
    rc2_init_key, rc2_cbc_cipher, NULL, rc2_ctrl};

const EVP_CIPHER *EVP_rc2_40_cbc(void) { return &evp_rc2_40_cbc; }
const EVP_CIPHER *EVP_rc2_cbc(void) { return &evp_rc2_cbc; }

static int rc4_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key, const uint8_t *iv, int enc) {
  (void)iv;
  (void)enc;
  RC4_set_key((RC4_KEY *)ctx->cipher_state, EVP_CIPHER_CTX_key_length(ctx), key);
  return 1;
}

/* RC4 XORs the data with its key stream, so both directions are the same call. Each call advances
   the state, and the next one continues the stream. */
static int rc4_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in, size_t len) {
  RC4((RC4_KEY *)ctx->cipher_state, len, in, out);
  return 1;
}

static const EVP_CIPHER evp_rc4 = {
    NID_rc4, 1, 16, 0, sizeof(RC4_KEY),
    EVP_CIPHER_MODE_STREAM | EVP_CIPHER_FLAG_VARIABLE_KEY_LENGTH,
    rc4_init_key, rc4_cipher, NULL, NULL};

const EVP_CIPHER *EVP_rc4(void) { return &evp_rc4; }
