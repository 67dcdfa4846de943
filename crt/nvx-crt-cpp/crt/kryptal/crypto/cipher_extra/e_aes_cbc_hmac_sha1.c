/* AES-CBC with HMAC-SHA1 for whole TLS 1.0-1.2 records (MAC-then-encrypt). Encryption MACs,
 * pads and encrypts the record itself, running the stitched kernel over the bulk of the
 * payload; decryption runs the AES-NI CBC kernel and checks padding and MAC in constant
 * time. Only offered on processors with AES-NI. */

#include <string.h>

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/sha.h>

#include "../fipsmodule/aes/internal.h"
#include "../fipsmodule/cipher/internal.h"
#include "../internal.h"
#include "internal.h"
#include "tls_cbc.h"

#if defined(__x86_64__)

/* Implements one-call sealing and opening of a TLS record behind the EVP_CIPHER interface. The
   expected order is key initialisation, then the MAC key control, then for each record the 13-byte
   header control followed by a single cipher call on the whole record. The controls leave their
   results in the shared cipher state: HMAC midstates for sealing, the padded raw MAC key and
   header for opening. Each cipher call uses up the pending header, even when it fails, so a header
   never serves two records. */
#define MAC_SIZE SHA_DIGEST_LENGTH
/* Cannot collide with a real length, which comes from a 16-bit header field and is at most 65535. */
#define NO_PAYLOAD UINT64_MAX

typedef struct {
  AES_KEY aes_key;
  /* The first two are SHA-1 states that have already absorbed the HMAC inner and outer key blocks;
     sealing copies them, so the key blocks are not rehashed for each record. */
  SHA_CTX inner_start, outer_start, record_hash;
  /* Encrypting, the header's length field, explicit IV included; decrypting, just the marker 13,
     meaning that a header is present. */
  uint64_t pending_length;
  /* Encrypting uses only the version, as the header is hashed at once; decrypting keeps the whole
     header, because its length field can be filled in only after the padding is removed. */
  union {
    uint16_t record_version;
    uint8_t record_header[13];
  } record_info;
  /* The zero-padded key before any XOR, as the constant-time digest in open_record takes the key
     and not the midstates. */
  uint8_t mac_key_block[64];
} aes_hmac_sha1_cipher_state;

static int aesni_cbc_hmac_sha1_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key,
                                        const uint8_t *iv, int enc) {
  (void)iv;
  aes_hmac_sha1_cipher_state *st = (aes_hmac_sha1_cipher_state *)ctx->cipher_state;
  const int bits = (int)ctx->key_length * 8;
  const int ret = enc ? aes_hw_set_encrypt_key(key, bits, &st->aes_key)
                      : aes_hw_set_decrypt_key(key, bits, &st->aes_key);
  if (ret < 0) {
    return 0;
  }
  /* Resets the midstates to plain SHA-1, so the MAC key must be set after this call, and again
     after any later one. */
  SHA1_Init(&st->inner_start);
  st->outer_start = st->inner_start;
  st->record_hash = st->inner_start;
  st->pending_length = NO_PAYLOAD;
  return 1;
}

/* Whether the stitched kernel has a fast form on this processor: SHA extensions, or AVX on a
 * processor marked Intel (or with XOP). */
static int stitch_capable(void) {
  return (OPENSSL_ia32cap_P[2] & (1u << 29)) ||
         ((OPENSSL_ia32cap_P[1] & (1u << 28)) &&
          ((OPENSSL_ia32cap_P[1] & (1u << 11)) || (OPENSSL_ia32cap_P[0] & (1u << 30))));
}

/* Payload, MAC and at least one padding byte, rounded up to whole blocks. A payload of 116 gives
   152 & ~15 = 144, so 8 bytes of padding; 108 gives 144 too, with a full 16. */
static size_t record_padded_length(uint64_t payload) {
  return (size_t)((payload + MAC_SIZE + 16) & ~(uint64_t)15);
}

static int seal_record(EVP_CIPHER_CTX *ctx, aes_hmac_sha1_cipher_state *st, uint8_t *out,
                       const uint8_t *in, size_t len) {
  const uint64_t payload = st->pending_length;
  st->pending_length = NO_PAYLOAD;
  if (len % 16 != 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
    return 0;
  }
  if (payload == NO_PAYLOAD) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_OPERATION_NOT_PERFORMED);
    return 0;
  }
  if (len != record_padded_length(payload)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_INPUT_SIZE);
    return 0;
  }
  const size_t p = (size_t)payload;
  /* From TLS 1.1 (0x0302) the input starts with a 16-byte explicit IV, which is encrypted but not
     covered by the MAC. */
  const size_t e = st->record_info.record_version >= 0x0302 ? 16 : 0;
  /* Bytes that bring the hash to a block boundary, where the kernel must start: after the key
     block and 13 header bytes, 64 - 13 = 51. */
  size_t s = SHA_CBLOCK - st->record_hash.block_fill;
  size_t a = 0;
  if (stitch_capable() && p > e + s && (p - e - s) / 64 >= 1) {
    const size_t k = (p - e - s) / 64;
    SHA1_Update(&st->record_hash, in + e, s);
    /* Encryption starts at |in| while hashing runs e + s bytes ahead. With p = 1040, e = 16 and s
       = 51, k is 15: 960 bytes are encrypted and hashing has reached offset 1027, leaving 13 bytes
       for the update below. */
    aesni_cbc_sha1_enc(in, out, k, &st->aes_key, ctx->iv, &st->record_hash, in + e + s);
    /* The kernel call bypasses SHA1_Update, so its 512 bits per block are added here; SHA1_Final
       needs the true total for its length field. */
    const uint64_t bits = (uint64_t)st->record_hash.bit_count_lo +
                          ((uint64_t)st->record_hash.bit_count_hi << 32) + 512 * (uint64_t)k;
    st->record_hash.bit_count_lo = (uint32_t)bits;
    st->record_hash.bit_count_hi = (uint32_t)(bits >> 32);
    a = 64 * k;
    s += 64 * k;
  } else {
    /* Nothing was hashed ahead, so the update below takes the whole payload after the explicit IV. */
    s = 0;
  }
  SHA1_Update(&st->record_hash, in + e + s, p - e - s);
  if (out != in) {
    memmove(out + a, in + a, p - a);
  }
  uint8_t *mac = out + p;
  SHA1_Final(mac, &st->record_hash);
  /* The outer HMAC pass: the inner digest, parked in the MAC's place in |out|, is hashed and then
     overwritten by the final MAC. */
  st->record_hash = st->outer_start;
  SHA1_Update(&st->record_hash, mac, MAC_SIZE);
  SHA1_Final(mac, &st->record_hash);
  if (p + MAC_SIZE < len) {
    /* Every padding byte, the last one included, holds the padding count less one: 8 bytes of
       value 7. */
    memset(out + p + MAC_SIZE, (int)(len - p - MAC_SIZE - 1), len - p - MAC_SIZE);
  }
  /* Carries on the CBC chain from ctx->iv over what the kernel left, now including MAC and
     padding. */
  aes_hw_cbc_encrypt(out + a, out + a, len - a, &st->aes_key, ctx->iv, 1);
  return 1;
}

static int open_record(EVP_CIPHER_CTX *ctx, aes_hmac_sha1_cipher_state *st, uint8_t *out,
                       const uint8_t *in, size_t len) {
  const uint64_t pending = st->pending_length;
  st->pending_length = NO_PAYLOAD;
  if (len % 16 != 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
    return 0;
  }
  if (pending != 13) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_OPERATION_NOT_PERFORMED);
    return 0;
  }
  uint8_t *header = st->record_info.record_header;
  const unsigned version = ((unsigned)header[9] << 8) | header[10];
  if (version < 0x0302) {
    if (len <= MAC_SIZE) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_INPUT_SIZE);
      return 0;
    }
  } else {
    /* Explicit IV, MAC and at least one padding byte must fit; with whole blocks the shortest
       accepted record is 48 bytes. */
    if (len <= 16 + MAC_SIZE) {
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_INPUT_SIZE);
      return 0;
    }
    /* The explicit IV block is the chaining value of the rest. */
    memcpy(ctx->iv, in, 16);
    in += 16;
    /* The plaintext therefore starts 16 bytes into the caller's buffer, in line with the input. */
    out += 16;
    len -= 16;
  }
  aes_hw_cbc_encrypt(in, out, len, &st->aes_key, ctx->iv, 0);

  uint64_t padding_ok;
  size_t data_plus_mac;
  /* Wrong padding need not fail here: it is reported through padding_ok and judged together with
     the MAC, under the same error code. */
  if (!EVP_tls_cbc_remove_padding(&padding_ok, &data_plus_mac, out, len, 16, MAC_SIZE)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  const size_t data_len = data_plus_mac - MAC_SIZE;
  /* The MAC covers the length of the bare data, known only now. */
  header[11] = (uint8_t)(data_len >> 8);
  header[12] = (uint8_t)data_len;
  uint8_t expected[MAC_SIZE], received[MAC_SIZE];
  size_t expected_len;
  if (!EVP_tls_cbc_digest_record(EVP_sha1(), expected, &expected_len, header, out, data_len,
                                 len, st->mac_key_block, sizeof(st->mac_key_block))) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  EVP_tls_cbc_copy_mac(received, MAC_SIZE, out, data_plus_mac, len);
  const int mac_ok = CRYPTO_memcmp(expected, received, MAC_SIZE) == 0;
  OPENSSL_cleanse(expected, sizeof(expected));
  if (!mac_ok || !padding_ok) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  return 1;
}

static int aesni_cbc_hmac_sha1_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in,
                                      size_t len) {
  aes_hmac_sha1_cipher_state *st = (aes_hmac_sha1_cipher_state *)ctx->cipher_state;
  return ctx->encrypting ? seal_record(ctx, st, out, in, len) : open_record(ctx, st, out, in, len);
}

static int aesni_cbc_hmac_sha1_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr) {
  aes_hmac_sha1_cipher_state *st = (aes_hmac_sha1_cipher_state *)ctx->cipher_state;
  switch (type) {
    case EVP_CIPHER_CTRL_SET_MAC_KEY: {
      if (arg < 0) {
        return 0;
      }
      if (arg > 0 && ptr == NULL) {
        OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
      }
      uint8_t block[64] = {0};
      if (arg > 64) {
        /* Borrows inner_start as scratch; it is initialised again below. A 100-byte key becomes
           its 20-byte digest followed by 44 zeros. */
        SHA1_Init(&st->inner_start);
        SHA1_Update(&st->inner_start, ptr, (size_t)arg);
        SHA1_Final(block, &st->inner_start);
      } else if (arg > 0) {
        memcpy(block, ptr, (size_t)arg);
      }
      memcpy(st->mac_key_block, block, sizeof(block));
      for (size_t i = 0; i < sizeof(block); i++) block[i] ^= 0x36;
      SHA1_Init(&st->inner_start);
      SHA1_Update(&st->inner_start, block, sizeof(block));
      /* Undoes the inner pad and applies the outer one in a single XOR. */
      for (size_t i = 0; i < sizeof(block); i++) block[i] ^= 0x36 ^ 0x5c;
      SHA1_Init(&st->outer_start);
      SHA1_Update(&st->outer_start, block, sizeof(block));
      OPENSSL_cleanse(block, sizeof(block));
      return 1;
    }
    case EVP_CIPHER_CTRL_TLS1_AAD: {
      if (arg != 13) {
        OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_AD_SIZE);
        return 0;
      }
      uint8_t *header = ptr;
      if (header == NULL) {
        OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
      }
      if (!ctx->encrypting) {
        memcpy(st->record_info.record_header, header, 13);
        st->pending_length = 13;
        return MAC_SIZE;
      }
      unsigned payload = ((unsigned)header[11] << 8) | header[12];
      st->pending_length = payload;
      st->record_info.record_version = (uint16_t)(((unsigned)header[9] << 8) | header[10]);
      if (st->record_info.record_version >= 0x0302) {
        if (payload < 16) {
          OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_AD_SIZE);
          return 0;
        }
        payload -= 16;
        /* Writes to the caller's header: the MAC covers the length without the explicit IV, while
           pending_length keeps the full one to match the cipher call. */
        header[11] = (uint8_t)(payload >> 8);
        header[12] = (uint8_t)payload;
      }
      st->record_hash = st->inner_start;
      SHA1_Update(&st->record_hash, header, 13);
      /* Bytes that sealing adds: for 100 bytes of data, 128 - 100 = 28, the MAC and 8 of padding. */
      return (int)(((payload + MAC_SIZE + 16) & ~15u) - payload);
    }
    default:
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_NOT_IMPLEMENTED);
      return 0;
  }
}

/* The two tables differ only in NID and key length, from which the key setup derives the AES key
   bits. */
static const EVP_CIPHER aesni_128_cbc_hmac_sha1_cipher = {
    NID_aes_128_cbc_hmac_sha1, 16, 16, 16, sizeof(aes_hmac_sha1_cipher_state),
    EVP_CIPHER_MODE_CBC | EVP_CIPHER_FLAG_AEAD, aesni_cbc_hmac_sha1_init_key,
    aesni_cbc_hmac_sha1_cipher, NULL, aesni_cbc_hmac_sha1_ctrl};

static const EVP_CIPHER aesni_256_cbc_hmac_sha1_cipher = {
    NID_aes_256_cbc_hmac_sha1, 16, 32, 16, sizeof(aes_hmac_sha1_cipher_state),
    EVP_CIPHER_MODE_CBC | EVP_CIPHER_FLAG_AEAD, aesni_cbc_hmac_sha1_init_key,
    aesni_cbc_hmac_sha1_cipher, NULL, aesni_cbc_hmac_sha1_ctrl};

static int have_aesni(void) { return (OPENSSL_ia32cap_P[1] & (1u << 25)) != 0; }

const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha1(void) {
  return have_aesni() ? &aesni_128_cbc_hmac_sha1_cipher : NULL;
}

const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha1(void) {
  return have_aesni() ? &aesni_256_cbc_hmac_sha1_cipher : NULL;
}

#else

const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha1(void) { return NULL; }
const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha1(void) { return NULL; }

#endif
