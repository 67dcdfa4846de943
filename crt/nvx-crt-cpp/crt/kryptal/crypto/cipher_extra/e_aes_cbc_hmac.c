/* AES-CBC with HMAC-SHA1 or HMAC-SHA256 for whole TLS 1.0-1.2 records (MAC-then-encrypt).
 * Encryption MACs, pads and encrypts the record itself, running the digest's stitched kernel
 * over the bulk of the payload; decryption runs the AES-NI CBC kernel and checks padding and
 * MAC in constant time. Only offered on processors with AES-NI. The four ciphers share one body;
 * what differs by digest is in its table. */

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

/* The larger of the two digests' output sizes (20 and 32 bytes), so open_record can use fixed
   buffers for either. */
#define MAX_MAC_SIZE SHA256_DIGEST_LENGTH
/* Marks that no header is waiting. It cannot be mistaken for a real length, since those come from
   a 16-bit field or are the constant 13. */
#define NO_PAYLOAD UINT64_MAX

/* The digest's kind decides which member is live. Assigning the whole union copies a half-finished
   hash, which is how each record restarts from the keyed states. */
typedef union {
  SHA_CTX sha1;
  SHA256_CTX sha256;
} record_hash_ctx;

enum record_digest_kind { RECORD_SHA1, RECORD_SHA256 };

typedef struct {
  enum record_digest_kind kind;
  size_t mac_size;
  const EVP_MD *(*md)(void);
  /* Whether the stitched kernel has a fast form on this processor. */
  int (*stitch_capable)(void);
  /* The reason a record without its header first is refused with. */
  int missing_header_reason;
} record_digest;

typedef struct {
  AES_KEY aes_key;
  const record_digest *digest;
  /* inner_start and outer_start have already absorbed the HMAC inner and outer key blocks once a
     MAC key is set. They are copied rather than hashed into, so one key setup serves many records;
     record_hash is the working copy. */
  record_hash_ctx inner_start, outer_start, record_hash;
  /* When sealing, the length from the record header, explicit IV included; when opening, just 13
     to show that a header was stored. Each cipher call resets it, so one header serves one call. */
  uint64_t pending_length;
  /* Sealing keeps only the version, as a host-order integer; opening keeps the raw header bytes.
     The two overlap, so only the member for the current direction may be read. */
  union {
    uint16_t record_version;
    uint8_t record_header[13];
  } record_info;
  /* The MAC key, zero-padded to a hash block or hashed first if longer. Opening needs it in this
     form, because its constant-time digest takes the key instead of the prepared states. */
  uint8_t mac_key_block[64];
} aes_hmac_cipher_state;

/* SHA extensions, or AVX on a processor marked Intel (or with XOP). */
static int sha1_stitch_capable(void) {
  return (OPENSSL_ia32cap_P[2] & (1u << 29)) ||
         ((OPENSSL_ia32cap_P[1] & (1u << 28)) &&
          ((OPENSSL_ia32cap_P[1] & (1u << 11)) || (OPENSSL_ia32cap_P[0] & (1u << 30))));
}

/* SHA extensions, or AVX2 on a processor marked Intel (or with XOP). */
static int sha256_stitch_capable(void) {
  return (OPENSSL_ia32cap_P[2] & (1u << 29)) ||
         ((OPENSSL_ia32cap_P[2] & (1u << 5)) &&
          ((OPENSSL_ia32cap_P[1] & (1u << 11)) || (OPENSSL_ia32cap_P[0] & (1u << 30))));
}

static const record_digest record_sha1 = {RECORD_SHA1, SHA_DIGEST_LENGTH, EVP_sha1,
                                          sha1_stitch_capable,
                                          CIPHER_R_CTRL_OPERATION_NOT_PERFORMED};
static const record_digest record_sha256 = {RECORD_SHA256, SHA256_DIGEST_LENGTH, EVP_sha256,
                                            sha256_stitch_capable, CIPHER_R_INVALID_OPERATION};

static void hash_init(const record_digest *d, record_hash_ctx *h) {
  if (d->kind == RECORD_SHA1) {
    SHA1_Init(&h->sha1);
  } else {
    SHA256_Init(&h->sha256);
  }
}

static void hash_update(const record_digest *d, record_hash_ctx *h, const void *data, size_t len) {
  if (d->kind == RECORD_SHA1) {
    SHA1_Update(&h->sha1, data, len);
  } else {
    SHA256_Update(&h->sha256, data, len);
  }
}

static void hash_final(const record_digest *d, uint8_t *out, record_hash_ctx *h) {
  if (d->kind == RECORD_SHA1) {
    SHA1_Final(out, &h->sha1);
  } else {
    SHA256_Final(out, &h->sha256);
  }
}

/* The room left in the hash's current block. */
static size_t hash_block_room(const record_digest *d, const record_hash_ctx *h) {
  return d->kind == RECORD_SHA1 ? SHA_CBLOCK - h->sha1.block_fill
                                : SHA256_CBLOCK - h->sha256.block_fill;
}

/* Encrypts blocks of 16 bytes from in while hashing as many 64-byte blocks from hash_in, then
 * counts the hashed bits, which the kernel leaves to its caller. */
static void stitch(const record_digest *d, const uint8_t *in, uint8_t *out, size_t blocks,
                   const AES_KEY *key, uint8_t iv[16], record_hash_ctx *h,
                   const uint8_t *hash_in) {
  uint32_t *lo, *hi;
  if (d->kind == RECORD_SHA1) {
    aesni_cbc_sha1_enc(in, out, blocks, key, iv, &h->sha1, hash_in);
    lo = &h->sha1.bit_count_lo;
    hi = &h->sha1.bit_count_hi;
  } else {
    aesni_cbc_sha256_enc(in, out, blocks, key, iv, &h->sha256, hash_in);
    lo = &h->sha256.bit_count_lo;
    hi = &h->sha256.bit_count_hi;
  }
  /* Each block adds 512 bits, and the sum is done in 64 bits so that a carry reaches the high
     word: a low word of 0xFFFFFE00 plus one block becomes 0 with the high word one greater. */
  const uint64_t bits = (uint64_t)*lo + ((uint64_t)*hi << 32) + 512 * (uint64_t)blocks;
  *lo = (uint32_t)bits;
  *hi = (uint32_t)(bits >> 32);
}

/* Puts all hash states back to their unkeyed start, so the MAC key has to be set after this, and
   the record header after the MAC key. */
static int init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key, int enc, const record_digest *d) {
  aes_hmac_cipher_state *st = (aes_hmac_cipher_state *)ctx->cipher_state;
  const int bits = (int)ctx->key_length * 8;
  const int ret = enc ? aes_hw_set_encrypt_key(key, bits, &st->aes_key)
                      : aes_hw_set_decrypt_key(key, bits, &st->aes_key);
  if (ret < 0) {
    return 0;
  }
  st->digest = d;
  hash_init(d, &st->inner_start);
  st->outer_start = st->inner_start;
  st->record_hash = st->inner_start;
  st->pending_length = NO_PAYLOAD;
  return 1;
}

/* The iv argument is ignored because the cipher calls work from ctx->iv. */
static int aesni_cbc_hmac_sha1_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key,
                                        const uint8_t *iv, int enc) {
  (void)iv;
  return init_key(ctx, key, enc, &record_sha1);
}

static int aesni_cbc_hmac_sha256_init_key(EVP_CIPHER_CTX *ctx, const uint8_t *key,
                                          const uint8_t *iv, int enc) {
  (void)iv;
  return init_key(ctx, key, enc, &record_sha256);
}

/* Adding 16 before rounding down leaves between 1 and 16 bytes of padding. With SHA-1, a payload
   of 100 gives 136, rounded to 128, so 8 bytes of padding; a payload of 12 gives exactly 48, so a
   full 16. */
static size_t record_padded_length(const record_digest *d, uint64_t payload) {
  return (size_t)((payload + d->mac_size + 16) & ~(uint64_t)15);
}

/* What both directions ask of a call: whole blocks, and the record's header given first. */
static int record_call_ok(const record_digest *d, size_t len, int header_given) {
  if (len % 16 != 0) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
    return 0;
  }
  if (!header_given) {
    OPENSSL_PUT_ERROR(CIPHER, d->missing_header_reason);
    return 0;
  }
  return 1;
}

static int seal_record(EVP_CIPHER_CTX *ctx, aes_hmac_cipher_state *st, uint8_t *out,
                       const uint8_t *in, size_t len) {
  const record_digest *d = st->digest;
  const size_t mac_size = d->mac_size;
  const uint64_t payload = st->pending_length;
  /* Cleared before the checks, so a refused call uses up the header too. */
  st->pending_length = NO_PAYLOAD;
  if (!record_call_ok(d, len, payload != NO_PAYLOAD)) {
    return 0;
  }
  /* The caller must pass the final record length, with room for MAC and padding already counted,
     and not just the payload length. */
  if (len != record_padded_length(d, payload)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_INPUT_SIZE);
    return 0;
  }
  const size_t p = (size_t)payload;
  /* From version 0x0302 (TLS 1.1) on, the payload starts with a 16-byte explicit IV, which is
     encrypted but not covered by the MAC. */
  const size_t e = st->record_info.record_version >= 0x0302 ? 16 : 0;
  /* The header control has left 13 bytes in the current hash block, so this is normally 51. */
  size_t s = hash_block_room(d, &st->record_hash);
  size_t a = 0;
  /* Testing p > e + s first keeps the unsigned subtraction from wrapping. For p = 1000, e = 16 and
     s = 51, k is 933 / 64 = 14: the kernel encrypts the first 896 bytes and hashes 896 bytes
     starting at offset 67. */
  if (d->stitch_capable() && p > e + s && (p - e - s) / 64 >= 1) {
    const size_t k = (p - e - s) / 64;
    /* Completes the partial block, because the kernel hashes whole blocks only. */
    hash_update(d, &st->record_hash, in + e, s);
    stitch(d, in, out, k, &st->aes_key, ctx->iv, &st->record_hash, in + e + s);
    a = 64 * k;
    s += 64 * k;
  } else {
    /* Nothing has been hashed yet, so the update below must cover the payload from its start after
       the explicit IV. */
    s = 0;
  }
  /* Hashes what the kernel left over: in the example above, the 37 bytes from offset 963. This
     must come before the MAC, padding and final encryption are written, as out may be the same
     buffer as in. */
  hash_update(d, &st->record_hash, in + e + s, p - e - s);
  if (out != in) {
    memmove(out + a, in + a, p - a);
  }
  /* The inner digest is written where the MAC belongs, fed to the outer hash from there and then
     overwritten by the finished MAC, so no extra buffer is needed. */
  uint8_t *mac = out + p;
  hash_final(d, mac, &st->record_hash);
  st->record_hash = st->outer_start;
  hash_update(d, &st->record_hash, mac, mac_size);
  hash_final(d, mac, &st->record_hash);
  if (p + mac_size < len) {
    /* TLS padding bytes all hold the padding length minus one: 8 bytes of padding are eight bytes
       of value 7. */
    memset(out + p + mac_size, (int)(len - p - mac_size - 1), len - p - mac_size);
  }
  /* Continues the CBC chain where the kernel stopped, using the same ctx->iv. As a is a multiple
     of 64, whole blocks remain. */
  aes_hw_cbc_encrypt(out + a, out + a, len - a, &st->aes_key, ctx->iv, 1);
  return 1;
}

static int open_record(EVP_CIPHER_CTX *ctx, aes_hmac_cipher_state *st, uint8_t *out,
                       const uint8_t *in, size_t len) {
  const record_digest *d = st->digest;
  const size_t mac_size = d->mac_size;
  const uint64_t pending = st->pending_length;
  st->pending_length = NO_PAYLOAD;
  if (!record_call_ok(d, len, pending == 13)) {
    return 0;
  }
  uint8_t *header = st->record_info.record_header;
  const unsigned version = ((unsigned)header[9] << 8) | header[10];
  /* Plaintext reaches out before anything is verified, so the caller must disregard out when the
     call returns 0. */
  aes_hw_cbc_encrypt(in, out, len, &st->aes_key, ctx->iv, 0);
  /* The least a record can hold is the explicit IV, the MAC and one padding byte: 49 bytes for
     SHA-256 with version 0x0302 or later. The record length is public, so returning early here
     reveals nothing secret. */
  if (len < (version >= 0x0302 ? 16u : 0u) + mac_size + 1) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_INPUT_SIZE);
    return 0;
  }
  if (version >= 0x0302) {
    /* The first block was the explicit IV: its decryption is of no use. */
    out += 16;
    len -= 16;
  }

  uint64_t padding_ok;
  size_t data_plus_mac;
  /* Bad padding does not end the call here. It is recorded in padding_ok and judged only after the
     MAC has been computed, since an early exit would let timing tell bad padding from a bad MAC. */
  if (!EVP_tls_cbc_remove_padding(&padding_ok, &data_plus_mac, out, len, 16, mac_size)) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  const size_t data_len = data_plus_mac - mac_size;
  /* The MAC covers the plaintext length, which is known only after the padding is removed, so the
     length the caller put in the header is replaced. */
  header[11] = (uint8_t)(data_len >> 8);
  header[12] = (uint8_t)data_len;
  uint8_t expected[MAX_MAC_SIZE], received[MAX_MAC_SIZE];
  size_t expected_len;
  /* Both the secret data_len and the public len are passed, so that the amount of hashing can
     follow the public one. */
  if (!EVP_tls_cbc_digest_record(d->md(), expected, &expected_len, header, out, data_len, len,
                                 st->mac_key_block, sizeof(st->mac_key_block))) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  /* Where the MAC starts depends on the secret padding length, so it is extracted by a
     constant-time copy and not by a plain memcpy at data_len. */
  EVP_tls_cbc_copy_mac(received, mac_size, out, data_plus_mac, len);
  const int mac_ok = CRYPTO_memcmp(expected, received, mac_size) == 0;
  OPENSSL_cleanse(expected, sizeof(expected));
  /* Both failures share one error, so the caller cannot learn which check failed. */
  if (!mac_ok || !padding_ok) {
    OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  /* Only success is reported, not the plaintext length. The MAC and padding are still in the
     buffer, and with an explicit IV the plaintext starts 16 bytes into the caller's out. */
  return 1;
}

static int aesni_cbc_hmac_cipher(EVP_CIPHER_CTX *ctx, uint8_t *out, const uint8_t *in,
                                 size_t len) {
  aes_hmac_cipher_state *st = (aes_hmac_cipher_state *)ctx->cipher_state;
  return ctx->encrypting ? seal_record(ctx, st, out, in, len) : open_record(ctx, st, out, in, len);
}

/* Relies on the digest that init_key stored, so the cipher must be initialised with a key first.
   Setting the MAC key returns 1; giving the header returns a byte count; both return 0 on failure. */
static int aesni_cbc_hmac_ctrl(EVP_CIPHER_CTX *ctx, int type, int arg, void *ptr) {
  aes_hmac_cipher_state *st = (aes_hmac_cipher_state *)ctx->cipher_state;
  const record_digest *d = st->digest;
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
        /* inner_start serves as scratch space for hashing a long key and is initialised again
           below. */
        hash_init(d, &st->inner_start);
        hash_update(d, &st->inner_start, ptr, (size_t)arg);
        hash_final(d, block, &st->inner_start);
      } else if (arg > 0) {
        memcpy(block, ptr, (size_t)arg);
      }
      /* Saved before the XOR steps change the block. */
      memcpy(st->mac_key_block, block, sizeof(block));
      for (size_t i = 0; i < sizeof(block); i++) block[i] ^= 0x36;
      hash_init(d, &st->inner_start);
      hash_update(d, &st->inner_start, block, sizeof(block));
      /* Undoes the inner pad and applies the outer one in a single pass: a zero key byte, now
         0x36, becomes 0x5c. */
      for (size_t i = 0; i < sizeof(block); i++) block[i] ^= 0x36 ^ 0x5c;
      hash_init(d, &st->outer_start);
      hash_update(d, &st->outer_start, block, sizeof(block));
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
      /* When opening, the plaintext length is not yet known, so the header is only stored and the
         MAC size alone is returned. */
      if (!ctx->encrypting) {
        memcpy(st->record_info.record_header, header, 13);
        st->pending_length = 13;
        return (int)d->mac_size;
      }
      unsigned payload = ((unsigned)header[11] << 8) | header[12];
      /* Keeps the full length with the explicit IV, since seal_record checks and encrypts that
         much; only the header's copy is reduced below. */
      st->pending_length = payload;
      st->record_info.record_version = (uint16_t)(((unsigned)header[9] << 8) | header[10]);
      if (st->record_info.record_version >= 0x0302) {
        if (payload < 16) {
          OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_AD_SIZE);
          return 0;
        }
        payload -= 16;
        /* This changes the caller's buffer, because the MAC must cover the length without the
           explicit IV. The header has to be rebuilt for each record, or another 16 would be taken
           off. */
        header[11] = (uint8_t)(payload >> 8);
        header[12] = (uint8_t)payload;
      }
      st->record_hash = st->inner_start;
      hash_update(d, &st->record_hash, header, 13);
      /* Returns how many bytes MAC and padding add. For a header length of 1000 with version
         0x0303 and SHA-256, payload is 984 and the result 1024 - 984 = 40; 1000 + 40 is the 1040
         that seal_record expects. */
      return (int)(((payload + d->mac_size + 16) & ~(size_t)15) - payload);
    }
    default:
      OPENSSL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_NOT_IMPLEMENTED);
      return 0;
  }
}

/* The four tables differ only in NID, key length and init function; the init function is what
   selects the digest. */
static const EVP_CIPHER aesni_128_cbc_hmac_sha1_cipher = {
    NID_aes_128_cbc_hmac_sha1, 16, 16, 16, sizeof(aes_hmac_cipher_state),
    EVP_CIPHER_MODE_CBC | EVP_CIPHER_FLAG_AEAD, aesni_cbc_hmac_sha1_init_key,
    aesni_cbc_hmac_cipher, NULL, aesni_cbc_hmac_ctrl};

static const EVP_CIPHER aesni_256_cbc_hmac_sha1_cipher = {
    NID_aes_256_cbc_hmac_sha1, 16, 32, 16, sizeof(aes_hmac_cipher_state),
    EVP_CIPHER_MODE_CBC | EVP_CIPHER_FLAG_AEAD, aesni_cbc_hmac_sha1_init_key,
    aesni_cbc_hmac_cipher, NULL, aesni_cbc_hmac_ctrl};

static const EVP_CIPHER aesni_128_cbc_hmac_sha256_cipher = {
    NID_aes_128_cbc_hmac_sha256, 16, 16, 16, sizeof(aes_hmac_cipher_state),
    EVP_CIPHER_MODE_CBC | EVP_CIPHER_FLAG_AEAD, aesni_cbc_hmac_sha256_init_key,
    aesni_cbc_hmac_cipher, NULL, aesni_cbc_hmac_ctrl};

static const EVP_CIPHER aesni_256_cbc_hmac_sha256_cipher = {
    NID_aes_256_cbc_hmac_sha256, 16, 32, 16, sizeof(aes_hmac_cipher_state),
    EVP_CIPHER_MODE_CBC | EVP_CIPHER_FLAG_AEAD, aesni_cbc_hmac_sha256_init_key,
    aesni_cbc_hmac_cipher, NULL, aesni_cbc_hmac_ctrl};

/* The shared code calls the hardware AES routines directly and has no software fallback, so the
   getters below return NULL without AES-NI and callers must check for it. */
static int have_aesni(void) { return (OPENSSL_ia32cap_P[1] & (1u << 25)) != 0; }

const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha1(void) {
  return have_aesni() ? &aesni_128_cbc_hmac_sha1_cipher : NULL;
}

const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha1(void) {
  return have_aesni() ? &aesni_256_cbc_hmac_sha1_cipher : NULL;
}

const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha256(void) {
  return have_aesni() ? &aesni_128_cbc_hmac_sha256_cipher : NULL;
}

const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha256(void) {
  return have_aesni() ? &aesni_256_cbc_hmac_sha256_cipher : NULL;
}

#else

/* Other architectures still define the four getters, with the same NULL answer as an x86-64
   processor without AES-NI. */
const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha1(void) { return NULL; }
const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha1(void) { return NULL; }
const EVP_CIPHER *EVP_aes_128_cbc_hmac_sha256(void) { return NULL; }
const EVP_CIPHER *EVP_aes_256_cbc_hmac_sha256(void) { return NULL; }

#endif
