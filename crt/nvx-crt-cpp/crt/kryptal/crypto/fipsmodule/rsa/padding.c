/* RSA padding: PKCS #1 v1.5 for signatures and encryption, none, OAEP and PSS with MGF1.
 * The checks an attacker can probe with chosen ciphertexts (type 2 and OAEP) run in constant
 * time and give one reason for every bad block. */

#include <openssl/rsa.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rand.h>

#include "../bn/internal.h"
#include "internal.h"

/* All-ones / all-zero masks over size_t, without branches on the values. */
static inline size_t ct_msb_s(size_t a) { return (size_t)0 - (a >> (sizeof(a) * 8 - 1)); }
/* The top bit of ~a & (a - 1) is set only for 0. With a = 0 both sides are all ones; with a = 5
   the result is ~5 & 4 = 0; a value with its own top bit set loses it to ~a. */
static inline size_t ct_is_zero_s(size_t a) { return ct_msb_s(~a & (a - 1)); }
static inline size_t ct_eq_s(size_t a, size_t b) { return ct_is_zero_s(a ^ b); }
/* When the top bits of a and b agree, the expression reduces to a - b, whose top bit is then the
   borrow; when they differ, a is smaller exactly when its top bit is clear. For 9 and 10 the
   difference wraps to all ones, which gives the all-ones mask. */
static inline size_t ct_lt_s(size_t a, size_t b) {
  return ct_msb_s(a ^ ((a ^ b) | ((a - b) ^ a)));
}
static inline size_t ct_ge_s(size_t a, size_t b) { return ~ct_lt_s(a, b); }
/* |mask| must be all ones or zero; another value would mix the bits of a and b. */
static inline size_t ct_select_s(size_t mask, size_t a, size_t b) {
  return (mask & a) | (~mask & b);
}
/* The empty asm claims to modify the value, so the compiler cannot deduce that a mask is only zero
   or all ones and replace the selects by a branch. */
static inline size_t ct_barrier_s(size_t a) {
  __asm__("" : "+r"(a) : /* no inputs */);
  return a;
}

/* Shifts |buf| left by |shift| bytes (the first len - shift bytes then hold what followed
 * position |shift|), touching every byte the same way whatever |shift| is: one conditional
 * move per power of two below |len|. */
static void ct_shift_to_front(uint8_t *buf, size_t len, size_t shift) {
  size_t bit = 0;
  /* The shift is composed from its binary digits: for 5 (101b) the passes for offsets 1 and 4 move
     the bytes and the pass for 2 rewrites them unchanged. A shift equal to |len| may not be
     carried out in full, which is harmless here because the message is then empty. */
  for (size_t offset = 1; offset < len; offset <<= 1, bit++) {
    const size_t take = ct_barrier_s((size_t)0 - ((shift >> bit) & 1));
    /* Ascending order lets the move work in place, since buf[i + offset] is read before this pass
       overwrites it. The last |offset| bytes keep their old values. */
    for (size_t i = 0; i + offset < len; i++) {
      buf[i] = (uint8_t)ct_select_s(take, buf[i + offset], buf[i]);
    }
  }
}

/* The frame of both PKCS #1 v1.5 blocks: 00, the block type, padding_len bytes left for the
 * caller, 00, the message. Returns the padding's position, or NULL. */
static uint8_t *pkcs1_frame(uint8_t *to, size_t to_len, const uint8_t *from, size_t from_len,
                            uint8_t block_type, int too_long_reason) {
  /* Three fixed bytes plus at least eight of padding. This test comes first so that to_len - 11
     below cannot wrap. */
  if (to_len < 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return NULL;
  }
  if (from_len > to_len - 11) {
    OPENSSL_PUT_ERROR(RSA, too_long_reason);
    return NULL;
  }
  to[0] = 0;
  to[1] = block_type;
  /* For a 256-byte block and a 51-byte message the separator lands at index 204, leaving 202
     padding bytes at 2 to 203, which is the to_len - 3 - from_len both callers fill. */
  to[to_len - from_len - 1] = 0;
  OPENSSL_memcpy(to + to_len - from_len, from, from_len);
  return to + 2;
}

int RSA_padding_add_PKCS1_type_1(uint8_t *to, size_t to_len, const uint8_t *from,
                                 size_t from_len) {
  uint8_t *padding = pkcs1_frame(to, to_len, from, from_len, 1,
                                 RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
  if (padding == NULL) {
    return 0;
  }
  OPENSSL_memset(padding, 0xff, to_len - 3 - from_len);
  return 1;
}

int RSA_padding_check_PKCS1_type_1(uint8_t *out, size_t *out_len, size_t max_out,
                                   const uint8_t *from, size_t from_len) {
  /* Signature blocks are public: no need for constant time. */
  if (from_len < 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  if (from[0] != 0 || from[1] != 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BLOCK_TYPE_IS_NOT_01);
    return 0;
  }
  size_t pad;
  /* The scan ends at the first zero byte, so |pad| becomes the separator's index; a byte other
     than ff before it rejects the block. */
  for (pad = 2; pad < from_len; pad++) {
    if (from[pad] == 0x00) {
      break;
    }
    if (from[pad] != 0xff) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);
      return 0;
    }
  }
  if (pad == from_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_NULL_BEFORE_BLOCK_MISSING);
    return 0;
  }
  /* Padding begins at index 2, so the earliest accepted separator is at index 10. */
  if (pad - 2 < 8) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_PAD_BYTE_COUNT);
    return 0;
  }
  /* A separator in the last position gives length 0, and the empty message is accepted. */
  const size_t msg_len = from_len - pad - 1;
  if (msg_len > max_out) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  OPENSSL_memcpy(out, from + pad + 1, msg_len);
  *out_len = msg_len;
  return 1;
}

/* Fills |out| with random non-zero bytes. */
static void rand_nonzero(uint8_t *out, size_t len) {
  RAND_bytes(out, len);
  for (size_t i = 0; i < len; i++) {
    /* A zero here would be taken for the separator when the block is decoded and would cut the
       padding short, so each zero byte is redrawn by itself until it is not zero. */
    while (out[i] == 0) {
      RAND_bytes(out + i, 1);
    }
  }
}

int rsa_padding_add_PKCS1_type_2(uint8_t *to, size_t to_len, const uint8_t *from,
                                 size_t from_len) {
  uint8_t *padding = pkcs1_frame(to, to_len, from, from_len, 2,
                                 RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  if (padding == NULL) {
    return 0;
  }
  rand_nonzero(padding, to_len - 3 - from_len);
  return 1;
}

/* Copies the message that starts at |msg_index| of the |from_len|-byte block |from| to |out|
 * without revealing msg_index: the block is copied whole into |out| after |from_len| bytes
 * of scratch and shifted to the front in constant time. The caller checks that the message
 * fits |max_out| only after this, through the declassified length. */
static int copy_message_consttime(uint8_t *out, size_t *out_len, size_t max_out,
                                  const uint8_t *from, size_t from_len, size_t msg_index,
                                  size_t good, int reason) {
  /* The shift works on a private copy, so |out| and |out_len| stay untouched unless the block is
     valid and its message fits. */
  uint8_t *buf = OPENSSL_malloc(from_len);
  if (buf == NULL) {
    return 0;
  }
  OPENSSL_memcpy(buf, from, from_len);
  /* Bad blocks are shifted too: validity is still secret here, and skipping the work would show in
     the timing. */
  ct_shift_to_front(buf, from_len, msg_index);
  /* Both callers pass at most from_len as msg_index, so this cannot wrap. For a block without a
     separator the index is 1 and the length means nothing, but |valid| stops it from being used. */
  size_t msg_len = from_len - msg_index;
  /* Only validity is made public first, then the length of a valid message. */
  size_t valid = ct_barrier_s(good) & 1;
  bn_declassify(&valid, sizeof(valid));
  if (!valid) {
    OPENSSL_free(buf);
    OPENSSL_PUT_ERROR(RSA, reason);
    return 0;
  }
  bn_declassify(&msg_len, sizeof(msg_len));
  if (msg_len > max_out) {
    /* A type 2 message too long for |max_out| gives the same reason as bad padding, whereas an
       OAEP message reports its size. */
    OPENSSL_free(buf);
    OPENSSL_PUT_ERROR(RSA, reason == RSA_R_PKCS_DECODING_ERROR ? RSA_R_PKCS_DECODING_ERROR
                                                                : RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  OPENSSL_memcpy(out, buf, msg_len);
  *out_len = msg_len;
  OPENSSL_free(buf);
  return 1;
}

int rsa_padding_check_PKCS1_type_2(uint8_t *out, size_t *out_len, size_t max_out,
                                   const uint8_t *from, size_t from_len) {
  if (from_len == 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  /* Eight bytes of padding and the four fixed bytes' worth of room: public, from the key. */
  if (from_len < 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  size_t good = ct_is_zero_s(from[0]) & ct_eq_s(from[1], 2);
  /* |looking| stays all ones up to and including the first zero byte, so zero_index is set once
     and later zeros in the message do not move it. With 00 02, eight non-zero bytes and 00, it
     becomes 10 and the message starts at 11. */
  size_t zero_index = 0, looking = ~(size_t)0;
  for (size_t i = 2; i < from_len; i++) {
    const size_t is_zero = ct_is_zero_s(from[i]);
    zero_index = ct_select_s(looking & is_zero, i, zero_index);
    looking &= ~is_zero;
  }
  /* If no zero was found, |looking| is still all ones and clears |good|. */
  good &= ~looking;
  /* At least eight padding bytes: the separator at index 10 or later. */
  good &= ct_ge_s(zero_index, 2 + 8);
  return copy_message_consttime(out, out_len, max_out, from, from_len, zero_index + 1, good,
                                RSA_R_PKCS_DECODING_ERROR);
}

int RSA_padding_add_none(uint8_t *to, size_t to_len, const uint8_t *from, size_t from_len) {
  /* No padding means the input must fill the block exactly; the two directions of mismatch get
     different reasons. */
  if (from_len > to_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  if (from_len < to_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  OPENSSL_memcpy(to, from, from_len);
  return 1;
}

/* Concatenates Hash(seed || counter) for counters 0, 1, 2 and so on, cutting the last digest to
   fit. With a 32-byte digest, 80 bytes take two whole digests and 16 bytes of a third. A |len| of
   0 succeeds and writes nothing. */
int PKCS1_MGF1(uint8_t *out, size_t len, const uint8_t *seed, size_t seed_len,
               const EVP_MD *md) {
  int ret = 0;
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  const size_t md_len = EVP_MD_size(md);
  for (uint32_t i = 0; len > 0; i++) {
    const uint8_t counter[4] = {(uint8_t)(i >> 24), (uint8_t)(i >> 16), (uint8_t)(i >> 8),
                                (uint8_t)i};
    if (!EVP_DigestInit_ex(&ctx, md, NULL) || !EVP_DigestUpdate(&ctx, seed, seed_len) ||
        !EVP_DigestUpdate(&ctx, counter, sizeof(counter))) {
      goto err;
    }
    if (md_len <= len) {
      if (!EVP_DigestFinal_ex(&ctx, out, NULL)) {
        goto err;
      }
      out += md_len;
      len -= md_len;
    } else {
      /* The final digest is written at full size, so a short tail goes through a local buffer to
         keep it from running past |out|. */
      uint8_t digest[EVP_MAX_MD_SIZE];
      if (!EVP_DigestFinal_ex(&ctx, digest, NULL)) {
        goto err;
      }
      OPENSSL_memcpy(out, digest, len);
      len = 0;
    }
  }
  ret = 1;

err:
  EVP_MD_CTX_cleanup(&ctx);
  return ret;
}

/* Builds 00, the masked seed, then the masked DB, where DB is Hash(label), zeros, 01 and the
   message. The result is assembled in place in |to|, which therefore holds the unmasked message
   until the XOR below. */
int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t *to, size_t to_len, const uint8_t *from,
                                    size_t from_len, const uint8_t *label, size_t label_len,
                                    const EVP_MD *md, const EVP_MD *mgf1_md) {
  if (md == NULL) {
    md = EVP_sha1();
  }
  if (mgf1_md == NULL) {
    mgf1_md = md;
  }
  const size_t mdlen = EVP_MD_size(md);
  /* The overhead is the leading zero, the seed, the label hash and the 01. With a 32-byte digest
     and a 256-byte block it is 66 bytes, so at most 190 message bytes fit. Checking the block size
     first keeps the next subtraction from wrapping. */
  if (to_len < 2 * mdlen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  const size_t emlen = to_len - 1;
  if (from_len > emlen - 2 * mdlen - 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }

  to[0] = 0;
  uint8_t *seed = to + 1;
  uint8_t *db = to + mdlen + 1;
  const size_t dblen = emlen - mdlen;
  if (!EVP_Digest(label, label_len, db, NULL, md, NULL)) {
    return 0;
  }
  /* For a 256-byte block, a 32-byte digest and a 10-byte message, dblen is 223: 180 zeros follow
     the label hash, 01 is at index 212 and the message fills 213 to 222. */
  OPENSSL_memset(db + mdlen, 0, dblen - from_len - mdlen - 1);
  db[dblen - from_len - 1] = 0x01;
  OPENSSL_memcpy(db + dblen - from_len, from, from_len);
  RAND_bytes(seed, mdlen);

  uint8_t *dbmask = OPENSSL_malloc(dblen);
  if (dbmask == NULL) {
    return 0;
  }
  int ret = 0;
  uint8_t seedmask[EVP_MAX_MD_SIZE];
  /* The order matters: DB is masked from the clear seed, then the seed from the already masked DB.
     The decoder recovers the seed first because the masked DB is all it needs for that. */
  if (!PKCS1_MGF1(dbmask, dblen, seed, mdlen, mgf1_md)) {
    goto out;
  }
  for (size_t i = 0; i < dblen; i++) {
    db[i] ^= dbmask[i];
  }
  if (!PKCS1_MGF1(seedmask, mdlen, db, dblen, mgf1_md)) {
    goto out;
  }
  for (size_t i = 0; i < mdlen; i++) {
    seed[i] ^= seedmask[i];
  }
  ret = 1;

out:
  OPENSSL_free(dbmask);
  return ret;
}

int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t *out, size_t *out_len, size_t max_out,
                                      const uint8_t *from, size_t from_len,
                                      const uint8_t *label, size_t label_len,
                                      const EVP_MD *md, const EVP_MD *mgf1_md) {
  if (md == NULL) {
    md = EVP_sha1();
  }
  if (mgf1_md == NULL) {
    mgf1_md = md;
  }
  const size_t mdlen = EVP_MD_size(md);
  /* Depends on the key size only. */
  if (from_len < 2 * mdlen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OAEP_DECODING_ERROR);
    return 0;
  }
  /* The size check above makes dblen at least mdlen + 1, so the label hash is wholly inside DB and
     the scan below has at least one byte to look at. */
  const size_t dblen = from_len - mdlen - 1;
  uint8_t *db = OPENSSL_malloc(dblen);
  if (db == NULL) {
    return 0;
  }
  int ret = 0;
  uint8_t seed[EVP_MAX_MD_SIZE], phash[EVP_MAX_MD_SIZE];
  const uint8_t *maskedseed = from + 1;
  const uint8_t *maskeddb = from + 1 + mdlen;
  /* |seed| first receives the mask derived from the masked DB; XORing in the masked seed then
     turns it into the seed that unmasks DB. */
  if (!PKCS1_MGF1(seed, mdlen, maskeddb, dblen, mgf1_md)) {
    goto err;
  }
  for (size_t i = 0; i < mdlen; i++) {
    seed[i] ^= maskedseed[i];
  }
  if (!PKCS1_MGF1(db, dblen, seed, mdlen, mgf1_md)) {
    goto err;
  }
  for (size_t i = 0; i < dblen; i++) {
    db[i] ^= maskeddb[i];
  }
  if (!EVP_Digest(label, label_len, phash, NULL, md, NULL)) {
    goto err;
  }

  /* Every check is a mask; the scan covers the whole block. */
  size_t bad = ~ct_is_zero_s((size_t)CRYPTO_memcmp(db, phash, mdlen));
  /* The leading byte joins the same mask instead of returning early, so it fails in the same way
     as a wrong label hash. */
  bad |= ~ct_is_zero_s(from[0]);
  size_t looking_for_one = ~(size_t)0, one_index = 0;
  for (size_t i = mdlen; i < dblen; i++) {
    const size_t equals1 = ct_eq_s(db[i], 1);
    const size_t equals0 = ct_is_zero_s(db[i]);
    one_index = ct_select_s(looking_for_one & equals1, i, one_index);
    /* Cleared before |bad| is updated, so the 01 itself is not counted as a stray byte. Before it
       only zeros are allowed; after it the message may hold any value. */
    looking_for_one &= ~equals1;
    bad |= looking_for_one & ~equals0;
  }
  bad |= looking_for_one;
  ret = copy_message_consttime(out, out_len, max_out, db, dblen, one_index + 1, ~bad,
                               RSA_R_OAEP_DECODING_ERROR);

err:
  OPENSSL_free(db);
  return ret;
}

static const uint8_t kPSSZeroes[8] = {0};

int rsa_pss_max_saltlen(const RSA *rsa, size_t hash_len) {
  const size_t mod_bits = BN_num_bits(rsa->n);
  if (mod_bits == 0) {
    return -1;
  }
  /* The encoding has one bit less than the modulus, rounded up to bytes. For 2048 bits em_len is
     256 and a 32-byte hash leaves 222 bytes of salt; for 2049 bits em_len is still 256 although
     the modulus takes 257 bytes. */
  const size_t em_len = (mod_bits - 1 + 7) / 8;
  if (em_len < hash_len + 2 || em_len - hash_len - 2 > INT_MAX) {
    return -1;
  }
  return (int)(em_len - hash_len - 2);
}

/* Hash(eight zero bytes || mHash || salt). */
static int pss_hash(uint8_t *out, const EVP_MD *md, const uint8_t *mHash, size_t hLen,
                    const uint8_t *salt, size_t salt_len) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  /* An empty salt may come with a null pointer, so its update is skipped. The chain stops at the
     first failure, and the context is cleaned up either way. */
  const int ok = EVP_DigestInit_ex(&ctx, md, NULL) &&
                 EVP_DigestUpdate(&ctx, kPSSZeroes, sizeof(kPSSZeroes)) &&
                 EVP_DigestUpdate(&ctx, mHash, hLen) &&
                 (salt_len == 0 || EVP_DigestUpdate(&ctx, salt, salt_len)) &&
                 EVP_DigestFinal_ex(&ctx, out, NULL);
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

/* Writes RSA_size bytes to |EM|: masked DB, H and the byte bc, where DB is zeros, 01 and the salt.
   |sLen| is an exact length, the digest's length or the largest that fits. */
int RSA_padding_add_PKCS1_PSS_mgf1(const RSA *rsa, uint8_t *EM, const uint8_t *mHash,
                                   const EVP_MD *Hash, const EVP_MD *mgf1Hash, int sLen) {
  if (mgf1Hash == NULL) {
    mgf1Hash = Hash;
  }
  const size_t hLen = EVP_MD_size(Hash);
  if (rsa->n == NULL || BN_is_zero(rsa->n)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  /* The number of encoding bits in the top byte: 7 for a 2048-bit modulus. For 2049 bits it is 0,
     so the first byte is a plain zero and the encoding proper starts one byte later. */
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 7;
  size_t emLen = RSA_size(rsa);
  if (MSBits == 0) {
    *EM++ = 0;
    emLen--;
  }
  const int max_salt = rsa_pss_max_saltlen(rsa, hLen);
  if (max_salt < 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  if (sLen == RSA_PSS_SALTLEN_DIGEST) {
    sLen = (int)hLen;
  } else if (sLen == RSA_PSS_SALTLEN_AUTO) {
    sLen = max_salt;
  } else if (sLen < 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  }
  if (sLen > max_salt) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  const size_t salt_len = (size_t)sLen;

  int ret = 0;
  uint8_t *salt = NULL;
  if (salt_len > 0) {
    salt = OPENSSL_malloc(salt_len);
    if (salt == NULL) {
      return 0;
    }
    RAND_bytes(salt, salt_len);
  }
  /* With emLen 256 and a 32-byte hash, H occupies 223 to 254 and DB the 223 bytes before it. */
  uint8_t *H = EM + emLen - hLen - 1;
  if (!pss_hash(H, Hash, mHash, hLen, salt, salt_len)) {
    goto err;
  }
  /* The mask of an all-zero DB, then the separator and the salt XORed in. */
  if (!PKCS1_MGF1(EM, emLen - hLen - 1, H, hLen, mgf1Hash)) {
    goto err;
  }
  /* Continuing that example with a 32-byte salt, the separator is at 190 and the salt at 191 to
     222. */
  uint8_t *p = EM + emLen - salt_len - hLen - 2;
  *p++ ^= 0x1;
  for (size_t i = 0; i < salt_len; i++) {
    *p++ ^= salt[i];
  }
  /* Clears the bits above the encoding's length so that the number stays below the modulus; MSBits
     7 keeps 7f. With the largest salt the separator is in this byte, and its bit 0 survives
     because MSBits is at least 1. */
  if (MSBits != 0) {
    EM[0] &= 0xFF >> (8 - MSBits);
  }
  EM[emLen - 1] = 0xbc;
  ret = 1;

err:
  OPENSSL_free(salt);
  return ret;
}

int rsa_verify_PKCS1_PSS_mgf1(const RSA *rsa, const uint8_t *mHash, const EVP_MD *Hash,
                              const EVP_MD *mgf1Hash, const uint8_t *EM, int sLen,
                              int min_salt_len) {
  if (mgf1Hash == NULL) {
    mgf1Hash = Hash;
  }
  const size_t hLen = EVP_MD_size(Hash);
  if (sLen < RSA_PSS_SALTLEN_AUTO) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  }
  if (sLen == RSA_PSS_SALTLEN_DIGEST) {
    sLen = (int)hLen;
  }
  if (rsa->n == NULL || BN_is_zero(rsa->n)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 7;
  size_t emLen = RSA_size(rsa);
  /* The bits the encoder cleared must be zero: for MSBits 7 that is the top bit, for MSBits 0 the
     whole byte, which is then skipped. */
  if (EM[0] & (0xFF << MSBits)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_FIRST_OCTET_INVALID);
    return 0;
  }
  if (MSBits == 0) {
    EM++;
    emLen--;
  }
  /* Also guarantees that maskedDBLen is at least 1, so neither the subtraction nor the reads of
     DB[0] below go out of bounds. A negative |sLen| leaves the salt length to be recovered from
     DB. */
  if (emLen < hLen + 2 || (sLen >= 0 && emLen < hLen + (size_t)sLen + 2)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  if (EM[emLen - 1] != 0xbc) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_LAST_OCTET_INVALID);
    return 0;
  }

  int ret = 0;
  const size_t maskedDBLen = emLen - hLen - 1;
  const uint8_t *H = EM + maskedDBLen;
  uint8_t *DB = OPENSSL_malloc(maskedDBLen);
  if (DB == NULL) {
    return 0;
  }
  if (!PKCS1_MGF1(DB, maskedDBLen, H, hLen, mgf1Hash)) {
    goto err;
  }
  for (size_t i = 0; i < maskedDBLen; i++) {
    DB[i] ^= EM[i];
  }
  if (MSBits != 0) {
    DB[0] &= 0xFF >> (8 - MSBits);
  }
  size_t i;
  /* Stopping at the last byte keeps DB[i] in range even when DB is all zeros; that byte then fails
     the separator test. After the test |i| is the start of the salt, which may be empty. */
  for (i = 0; DB[i] == 0 && i < maskedDBLen - 1; i++) {
  }
  if (DB[i++] != 0x1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_RECOVERY_FAILED);
    goto err;
  }
  const size_t salt_len = maskedDBLen - i;
  /* A recovered salt must match a requested length exactly and reach the minimum; a negative value
     switches off the respective test. */
  if ((sLen >= 0 && salt_len != (size_t)sLen) ||
      (min_salt_len >= 0 && salt_len < (size_t)min_salt_len)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    goto err;
  }
  uint8_t H_[EVP_MAX_MD_SIZE];
  if (!pss_hash(H_, Hash, mHash, hLen, DB + i, salt_len)) {
    goto err;
  }
  if (memcmp(H_, H, hLen) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_SIGNATURE);
    goto err;
  }
  ret = 1;

err:
  OPENSSL_free(DB);
  return ret;
}

int RSA_verify_PKCS1_PSS_mgf1(const RSA *rsa, const uint8_t *mHash, const EVP_MD *Hash,
                              const EVP_MD *mgf1Hash, const uint8_t *EM, int sLen) {
  /* The -1 means no minimum salt length. */
  return rsa_verify_PKCS1_PSS_mgf1(rsa, mHash, Hash, mgf1Hash, EM, sLen, -1);
}
