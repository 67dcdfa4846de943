/* Constant-time helpers for TLS records protected with CBC and HMAC (MAC-then-encrypt).
 * After decryption the padding length, the data length and the MAC position are secret:
 * nothing here branches on them or indexes memory by them. Secret truth values travel as
 * all-ones or all-zeros masks. */

#include <openssl/cipher.h>
#include <openssl/digest.h>
#include <openssl/mem.h>
#include <openssl/nid.h>
#include <openssl/sha.h>

#include <string.h>

#include "tls_cbc.h"

/* Hides a value from the optimiser so that mask arithmetic is not turned into branches. */
static inline uint64_t value_barrier(uint64_t a) {
  /* The asm emits no instruction, but its constraint declares the register read and rewritten, so
     the compiler can assume nothing about the value afterwards. */
  __asm__("" : "+r"(a) : :);
  return a;
}

/* Spreads the top bit over the whole word, giving all ones or zero. The comparisons below put
   their answer in that bit and finish here. */
static inline uint64_t ct_msb(uint64_t a) { return value_barrier(0u - (a >> 63)); }
/* The top bit of ~a & (a - 1) is set only for a = 0, where the subtraction wraps to all ones. */
static inline uint64_t ct_is_zero(uint64_t a) { return ct_msb(~a & (a - 1)); }
static inline uint64_t ct_eq(uint64_t a, uint64_t b) { return ct_is_zero(a ^ b); }
static inline uint64_t ct_lt(uint64_t a, uint64_t b) {
  /* The top bit of this expression is the borrow of a - b, correct over the full 64-bit range. For
     3 < 5, the difference wraps and has its top bit set while a does not, so the mask is all ones. */
  return ct_msb(a ^ ((a ^ b) | ((a - b) ^ a)));
}
static inline uint64_t ct_ge(uint64_t a, uint64_t b) { return ~ct_lt(a, b); }
/* mask must be all ones or all zeros; anything else would blend the two values. */
static inline uint64_t ct_select(uint64_t mask, uint64_t a, uint64_t b) {
  mask = value_barrier(mask);
  return (mask & a) | (~mask & b);
}

int EVP_tls_cbc_remove_padding(uint64_t *out_padding_ok, size_t *out_len, const uint8_t *in,
                               size_t in_len, size_t block_size, size_t mac_size) {
  (void)block_size;
  /* The record length is public. */
  if (in_len < mac_size + 1) {
    /* Only this public length check makes the function return 0; bad padding is reported through
       the mask instead. */
    return 0;
  }
  /* The last byte counts the padding bytes before it, so MAC, padding and this byte together must
     fit in the record. */
  const size_t padding_length = in[in_len - 1];
  uint64_t good = ct_ge(in_len, mac_size + 1 + padding_length);

  /* Read the last 256 bytes (or all of a shorter record) whatever the padding says. */
  size_t to_check = in_len < 256 ? in_len : 256;
  for (size_t i = 0; i < to_check; i++) {
    /* The barrier keeps the compiler from folding the secret length into the address. */
    const size_t pos = (size_t)value_barrier(in_len - 1 - i);
    /* Covers the length byte and the padding_length bytes before it, all of which must hold the
       same value. For padding_length 3, positions i = 0 to 3 are compared and the rest are read
       but masked out. As the value is at most 255, 256 positions suffice. */
    uint64_t mask = ct_ge(padding_length, i);
    uint8_t b = in[pos];
    good &= ~(mask & (padding_length ^ b));
  }
  /* Any bit of difference in the low byte clears the whole mask. */
  good = ct_eq(0xff, good & 0xff);

  *out_len = (size_t)ct_select(good, in_len - (padding_length + 1), in_len);
  *out_padding_ok = good;
  /* Returning 1 does not mean the padding was right: the caller has to carry *out_padding_ok on as
     a mask. *out_len still includes the MAC, and is the full in_len when the padding is bad. */
  return 1;
}

/* Copies the md_size bytes that end at the secret offset in_len, while the reads depend only on
   the public orig_len and md_size. It needs md_size <= 64 and md_size <= in_len <= orig_len. */
void EVP_tls_cbc_copy_mac(uint8_t *out, size_t md_size, const uint8_t *in, size_t in_len,
                          size_t orig_len) {
  uint8_t rotated_mac1[64], rotated_mac2[64];
  uint8_t *rotated_mac = rotated_mac1;
  uint8_t *rotated_mac_tmp = rotated_mac2;

  const size_t mac_end = in_len;
  const size_t mac_start = mac_end - md_size;
  size_t scan_start = 0;
  /* The MAC can be followed by at most 255 padding bytes and the length byte, so anything earlier
     is skipped. For orig_len 1000 and md_size 20 the scan starts at 724. */
  if (orig_len > md_size + 255 + 1) {
    scan_start = orig_len - (md_size + 255 + 1);
  }

  size_t rotate_offset = 0;
  uint64_t mac_started = 0;
  memset(rotated_mac, 0, md_size);
  /* j cycles through the md_size slots, so the MAC lands rotated by its distance from scan_start.
     If it starts at 950 in that example, 226 mod 20 puts its first byte in slot 6. */
  for (size_t i = scan_start, j = 0; i < orig_len; i++, j++) {
    if (j >= md_size) {
      j -= md_size; /* j and md_size are public */
    }
    /* The barrier keeps the compiler from running the loop on an index derived from the
     * secret MAC position. */
    const size_t pos = (size_t)value_barrier(i);
    uint64_t is_mac_start = ct_eq(pos, mac_start);
    mac_started |= is_mac_start;
    uint64_t mac_ended = ct_ge(pos, mac_end);
    /* Bytes outside the MAC are masked to zero, so OR-ing them in leaves the slots unchanged. */
    rotated_mac[j] |= in[pos] & (uint8_t)(mac_started & ~mac_ended);
    /* Records the slot of the first MAC byte; j is masked to zero at every other position. */
    rotate_offset |= j & (size_t)is_mac_start;
  }

  /* Undo the rotation one bit of the offset at a time. */
  for (size_t offset = 1; offset < md_size; offset <<= 1, rotate_offset >>= 1) {
    uint64_t skip = ct_eq(rotate_offset & 1, 0);
    for (size_t i = 0, j = offset; i < md_size; i++, j++) {
      if (j >= md_size) {
        j -= md_size;
      }
      rotated_mac_tmp[i] = (uint8_t)ct_select(skip, rotated_mac[i], rotated_mac[j]);
    }
    /* The buffers swap after every pass, so the latest result is always behind rotated_mac,
       whichever array that is. */
    uint8_t *tmp = rotated_mac;
    rotated_mac = rotated_mac_tmp;
    rotated_mac_tmp = tmp;
  }

  memcpy(out, rotated_mac, md_size);
  OPENSSL_cleanse(rotated_mac1, sizeof(rotated_mac1));
  OPENSSL_cleanse(rotated_mac2, sizeof(rotated_mac2));
}

/* One hash, as the secret-suffix finish sees it. */
typedef struct {
  size_t block_size;  /* B */
  size_t length_size; /* L */
  size_t out_size;
  void (*transform)(void *ctx, const uint8_t *block);
  void (*chaining)(const void *ctx, uint8_t *out); /* the out_size bytes, big-endian */
} secret_suffix_hash;

static void sha1_transform(void *ctx, const uint8_t *block) { SHA1_Transform(ctx, block); }
static void sha256_transform(void *ctx, const uint8_t *block) { SHA256_Transform(ctx, block); }
/* Also used for SHA-384, which has the same compression function and differs in its initial state
   and output length. */
static void sha512_transform(void *ctx, const uint8_t *block) { SHA512_Transform(ctx, block); }

static void put_be32(uint8_t *out, uint32_t v) {
  out[0] = (uint8_t)(v >> 24);
  out[1] = (uint8_t)(v >> 16);
  out[2] = (uint8_t)(v >> 8);
  out[3] = (uint8_t)v;
}

static void sha1_chaining(const void *ctx, uint8_t *out) {
  const SHA_CTX *c = ctx;
  for (size_t i = 0; i < 5; i++) put_be32(out + 4 * i, c->h[i]);
}

static void sha256_chaining(const void *ctx, uint8_t *out) {
  const SHA256_CTX *c = ctx;
  for (size_t i = 0; i < 8; i++) put_be32(out + 4 * i, c->h[i]);
}

/* SHA-384 outputs only the first six of the eight 64-bit chaining words. */
static void sha384_chaining(const void *ctx, uint8_t *out) {
  const SHA512_CTX *c = ctx;
  for (size_t i = 0; i < 6; i++) {
    put_be32(out + 8 * i, (uint32_t)(c->h[i] >> 32));
    put_be32(out + 8 * i + 4, (uint32_t)c->h[i]);
  }
}

/* Finishes a hash whose context already holds num buffered bytes, adding len secret bytes of in.
   It compresses as many blocks as max_len would need and keeps the digest from the block where the
   message really ends. len must not exceed max_len, and max_len bytes of in must be readable. The
   context runs on past the message end, so it cannot be used further without a new init. */
static int final_with_secret_suffix(const secret_suffix_hash *hash, void *ctx,
                                    const uint8_t *buffered, size_t num, uint64_t bits_lo,
                                    uint64_t bits_hi, uint8_t *out, const uint8_t *in,
                                    size_t len, size_t max_len) {
  const size_t B = hash->block_size;
  /* The total length in bits must fit the 32 bits the last block is given. */
  if (bits_hi != 0 || max_len >= ((size_t)1 << 61) || bits_lo > UINT32_MAX ||
      bits_lo + 8 * (uint64_t)max_len >= ((uint64_t)1 << 32)) {
    return 0;
  }
  /* The message is followed by one 0x80 byte and the length field, rounded up to whole blocks. For
     SHA-256 with num 13, len 50 and max_len 300, the message ends in block 1 of the 6 that are
     processed. */
  const size_t last_block = (num + len + 1 + hash->length_size + B - 1) / B - 1;
  const size_t max_blocks = (num + max_len + 1 + hash->length_size + B - 1) / B;
  const uint32_t total_bits = (uint32_t)(bits_lo + 8 * (uint64_t)len);

  uint8_t block[128], chaining[64], result[64];
  memset(result, 0, sizeof(result));
  size_t idx = 0; /* index into |in| of the next non-buffered byte */
  for (size_t i = 0; i < max_blocks; i++) {
    size_t block_start = 0;
    if (i == 0) {
      memcpy(block, buffered, num); /* num is public */
      block_start = num;
    }
    for (size_t j = block_start; j < B; j++, idx++) {
      uint8_t b = idx < max_len ? in[idx] : 0; /* max_len is public */
      /* Message bytes are kept, the byte right after them becomes 0x80, and everything later
         becomes zero, as the hash padding requires. */
      uint8_t keep = (uint8_t)ct_lt(idx, len);
      uint8_t is_end = (uint8_t)ct_eq(idx, len);
      block[j] = (b & keep) | (0x80 & is_end);
    }
    uint8_t is_last = (uint8_t)ct_eq(i, last_block);
    uint8_t bits[4];
    put_be32(bits, total_bits);
    for (size_t j = 0; j < 4; j++) {
      /* Only the low four bytes of the length field are filled; the bytes above stay zero, which
         is right because the total was checked to fit 32 bits. */
      block[B - 4 + j] |= bits[j] & is_last;
    }
    /* Blocks after the last one are compressed as well, so that their number does not reveal len. */
    hash->transform(ctx, block);
    hash->chaining(ctx, chaining);
    for (size_t j = 0; j < hash->out_size; j++) {
      /* is_last is 0xff for a single block, so result gathers exactly that block's chaining value. */
      result[j] |= chaining[j] & is_last;
    }
  }
  memcpy(out, result, hash->out_size);
  OPENSSL_cleanse(block, sizeof(block));
  OPENSSL_cleanse(chaining, sizeof(chaining));
  OPENSSL_cleanse(result, sizeof(result));
  return 1;
}

static const secret_suffix_hash kSha1 = {64, 8, 20, sha1_transform, sha1_chaining};
static const secret_suffix_hash kSha256 = {64, 8, 32, sha256_transform, sha256_chaining};
static const secret_suffix_hash kSha384 = {128, 16, 48, sha512_transform, sha384_chaining};

int EVP_final_with_secret_suffix_sha1(SHA_CTX *ctx, uint8_t out[20],
                                      const uint8_t *in, size_t len, size_t max_len) {
  /* The buffered bytes and bit count come from the context, so the known part of a message can go
     through the ordinary update calls first. */
  return final_with_secret_suffix(&kSha1, ctx, ctx->block, ctx->block_fill, ctx->bit_count_lo,
                                  ctx->bit_count_hi, out, in, len, max_len);
}

int EVP_final_with_secret_suffix_sha256(SHA256_CTX *ctx, uint8_t out[32],
                                        const uint8_t *in, size_t len, size_t max_len) {
  return final_with_secret_suffix(&kSha256, ctx, ctx->block, ctx->block_fill,
                                  ctx->bit_count_lo, ctx->bit_count_hi, out, in, len, max_len);
}

int EVP_final_with_secret_suffix_sha384(SHA512_CTX *ctx, uint8_t out[48],
                                        const uint8_t *in, size_t len, size_t max_len) {
  return final_with_secret_suffix(&kSha384, ctx, ctx->block, ctx->block_fill,
                                  ctx->bit_count_lo, ctx->bit_count_hi, out, in, len, max_len);
}

/* Must accept the same digests as the switch in EVP_tls_cbc_digest_record. */
int EVP_tls_cbc_record_digest_supported(const EVP_MD *md) {
  switch (EVP_MD_type(md)) {
    case NID_sha1:
    case NID_sha256:
    case NID_sha384:
      return 1;
    default:
      return 0;
  }
}

/* Computes HMAC over the header and the first data_size bytes of data, where data_size is secret
   and the full record size is public. The inner hash ends with the secret-suffix finish; the outer
   hash has a fixed length and uses the ordinary functions. */
int EVP_tls_cbc_digest_record(const EVP_MD *md, uint8_t *md_out, size_t *md_out_size,
                              const uint8_t header[13], const uint8_t *data, size_t data_size,
                              size_t data_plus_mac_plus_padding_size, const uint8_t *mac_secret,
                              unsigned mac_secret_length) {
  union {
    SHA_CTX sha1;
    SHA256_CTX sha256;
    SHA512_CTX sha512;
  } ctx;
  size_t block_size, md_size;
  switch (EVP_MD_type(md)) {
    case NID_sha1:
      block_size = 64;
      md_size = 20;
      break;
    case NID_sha256:
      block_size = 64;
      md_size = 32;
      break;
    case NID_sha384:
      block_size = 128;
      md_size = 48;
      break;
    default:
      *md_out_size = 0;
      return 0;
  }
  /* HMAC would first hash a key longer than one block; such a key is refused here. */
  if (mac_secret_length > block_size) {
    return 0;
  }

  uint8_t hmac_pad[128], inner[64];
  memset(hmac_pad, 0, sizeof(hmac_pad));
  memcpy(hmac_pad, mac_secret, mac_secret_length);
  for (size_t i = 0; i < block_size; i++) {
    hmac_pad[i] ^= 0x36;
  }

  /* The fewest data bytes the record can hold is public: hash those the ordinary way. */
  size_t min_data = 0;
  /* At most md_size + 256 bytes at the end can be MAC and padding. A 500-byte SHA-256 record thus
     has at least 212 data bytes. data_size must not be below this minimum, or the subtraction for
     the suffix length would wrap. */
  if (data_plus_mac_plus_padding_size > md_size + 256) {
    min_data = data_plus_mac_plus_padding_size - (md_size + 256);
  }
  int ok;
  switch (md_size) {
    case 20:
      SHA1_Init(&ctx.sha1);
      SHA1_Update(&ctx.sha1, hmac_pad, block_size);
      SHA1_Update(&ctx.sha1, header, 13);
      SHA1_Update(&ctx.sha1, data, min_data);
      /* The maximum passed covers the MAC and padding too, so the block count follows from the
         record size and not from data_size. */
      ok = EVP_final_with_secret_suffix_sha1(&ctx.sha1, inner, data + min_data,
                                             data_size - min_data,
                                             data_plus_mac_plus_padding_size - min_data);
      break;
    case 32:
      SHA256_Init(&ctx.sha256);
      SHA256_Update(&ctx.sha256, hmac_pad, block_size);
      SHA256_Update(&ctx.sha256, header, 13);
      SHA256_Update(&ctx.sha256, data, min_data);
      ok = EVP_final_with_secret_suffix_sha256(&ctx.sha256, inner, data + min_data,
                                               data_size - min_data,
                                               data_plus_mac_plus_padding_size - min_data);
      break;
    /* Only 48 reaches this case, as md_size was set to 20, 32 or 48 above. */
    default:
      SHA384_Init(&ctx.sha512);
      SHA384_Update(&ctx.sha512, hmac_pad, block_size);
      SHA384_Update(&ctx.sha512, header, 13);
      SHA384_Update(&ctx.sha512, data, min_data);
      ok = EVP_final_with_secret_suffix_sha384(&ctx.sha512, inner, data + min_data,
                                               data_size - min_data,
                                               data_plus_mac_plus_padding_size - min_data);
      break;
  }
  /* If the inner hash was refused, neither md_out nor *md_out_size is written. */
  if (ok) {
    /* 0x36 ^ 0x6a = 0x5c: the inner pad becomes the outer one. */
    for (size_t i = 0; i < block_size; i++) {
      hmac_pad[i] ^= 0x6a;
    }
    switch (md_size) {
      case 20:
        SHA1_Init(&ctx.sha1);
        SHA1_Update(&ctx.sha1, hmac_pad, block_size);
        SHA1_Update(&ctx.sha1, inner, md_size);
        SHA1_Final(md_out, &ctx.sha1);
        break;
      case 32:
        SHA256_Init(&ctx.sha256);
        SHA256_Update(&ctx.sha256, hmac_pad, block_size);
        SHA256_Update(&ctx.sha256, inner, md_size);
        SHA256_Final(md_out, &ctx.sha256);
        break;
      default:
        SHA384_Init(&ctx.sha512);
        SHA384_Update(&ctx.sha512, hmac_pad, block_size);
        SHA384_Update(&ctx.sha512, inner, md_size);
        SHA384_Final(md_out, &ctx.sha512);
        break;
    }
    *md_out_size = md_size;
  }
  /* The pad is the MAC key XORed with a constant, so it is wiped along with the hash states,
     whether or not the digest succeeded. */
  OPENSSL_cleanse(hmac_pad, sizeof(hmac_pad));
  OPENSSL_cleanse(inner, sizeof(inner));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return ok;
}
