/*
 * Streaming and one-shot SHA-1 and SHA-2 hashing, with a way to export and resume a half-done
 * hash. A caller runs Init, then Update as often as needed, then Final, with one context record
 * carrying the chaining words, the length count and the unprocessed tail between calls. SHA-224
 * shares the SHA-256 record, while SHA-384, SHA-512 and the two truncated SHA-512 forms share the
 * SHA-512 record, so Init, Update and Final must come from the same family for a given context.
 * The one-shot functions take the whole message at once and need no context from the caller.
 */
#ifndef KRYPTAL_HEADER_SHA_H
#define KRYPTAL_HEADER_SHA_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Block sizes are in bytes: 64 bytes are the sixteen 32-bit words that one SHA-1 or SHA-256
   compression consumes. This value also sizes the block array below, so changing it changes the
   record layout. */
#define SHA_CBLOCK 64
#define SHA_DIGEST_LENGTH 20
#define SHA224_CBLOCK 64
#define SHA224_DIGEST_LENGTH 28
#define SHA256_CBLOCK 64
#define SHA256_DIGEST_LENGTH 32
/* The 64-bit members of the family compress sixteen 64-bit words at a time, hence 128 bytes. */
#define SHA384_CBLOCK 128
#define SHA384_DIGEST_LENGTH 48
#define SHA512_CBLOCK 128
#define SHA512_DIGEST_LENGTH 64
/* 28 bytes is three and a half 64-bit words, so the fourth state word is cut in half in this
   digest. */
#define SHA512_224_DIGEST_LENGTH 28
#define SHA512_256_DIGEST_LENGTH 32

/* Chaining lengths cover the full h array in bytes, here 5 words of 4 bytes, which for SHA-1
   equals the digest length. */
#define SHA1_CHAINING_LENGTH 20
/* Larger than the 28-byte digest because the digest drops the eighth state word. A SHA-224 hash
   can therefore be resumed from its chaining value but not from its digest. */
#define SHA224_CHAINING_LENGTH 32
#define SHA256_CHAINING_LENGTH 32
/* Eight 64-bit words, against a digest of 48 bytes that keeps six of them. */
#define SHA384_CHAINING_LENGTH 64
#define SHA512_CHAINING_LENGTH 64
#define SHA512_224_CHAINING_LENGTH 64
#define SHA512_256_CHAINING_LENGTH 64

/* The records are plain data, copied by value; |h| always comes first. */
struct sha_state_st {
  uint32_t h[5];
  /* The message length in bits, split over two 32-bit halves, since the padding ends in a 64-bit
     length. For example, 2^29 bytes are 2^32 bits, which is lo = 0 and hi = 1. */
  uint32_t bit_count_lo, bit_count_hi;
  uint8_t block[SHA_CBLOCK];
  /* Count of bytes waiting in block. After a 100-byte message one block of 64 has been compressed
     and 36 bytes remain here. */
  uint32_t block_fill;
};

struct sha256_state_st {
  uint32_t h[8];
  uint32_t bit_count_lo, bit_count_hi;
  uint8_t block[SHA256_CBLOCK];
  uint32_t block_fill;
  /* SHA-224 and SHA-256 use this same record, so the output size has to travel with it. */
  uint32_t digest_len;
};

struct sha512_state_st {
  uint64_t h[8];
  /* The 64-bit variants pad with a 128-bit length, so the two halves are twice as wide as in the
     records above. */
  uint64_t bit_count_lo, bit_count_hi;
  uint8_t block[SHA512_CBLOCK];
  uint32_t block_fill;
  /* Tells apart the 28, 32, 48 and 64 byte digests that share this record. */
  uint32_t digest_len;
};

OPENSSL_EXPORT int SHA1_Init(SHA_CTX *sha);
OPENSSL_EXPORT int SHA1_Update(SHA_CTX *sha, const void *data, size_t len);
/* The output comes first and the context second, the reverse of Update. The bound in the brackets
   is not enforced by C, since an array parameter is a pointer, so the caller must supply 20
   writable bytes. */
OPENSSL_EXPORT int SHA1_Final(uint8_t out[SHA_DIGEST_LENGTH], SHA_CTX *sha);
OPENSSL_EXPORT uint8_t *SHA1(const uint8_t *data, size_t len, uint8_t out[SHA_DIGEST_LENGTH]);
/* Restarts a hash from a chaining value h and the message length n that goes with it. Both must
   describe the same point, because the length enters the final padding. */
OPENSSL_EXPORT int SHA1_Init_from_state(SHA_CTX *sha, const uint8_t h[SHA1_CHAINING_LENGTH],
                                        uint64_t n);
/* The output has room for the chaining words and a length but not for buffered bytes, so an
   exported state can stand only for whole 64-byte blocks. */
OPENSSL_EXPORT int SHA1_get_state(SHA_CTX *ctx, uint8_t out_h[SHA1_CHAINING_LENGTH],
                                  uint64_t *out_n);
/* Takes no length: exactly one 64-byte block is read, and no padding is involved. */
OPENSSL_EXPORT void SHA1_Transform(SHA_CTX *sha, const uint8_t block[SHA_CBLOCK]);

OPENSSL_EXPORT int SHA224_Init(SHA256_CTX *sha);
OPENSSL_EXPORT int SHA224_Update(SHA256_CTX *sha, const void *data, size_t len);
OPENSSL_EXPORT int SHA224_Final(uint8_t out[SHA224_DIGEST_LENGTH], SHA256_CTX *sha);
OPENSSL_EXPORT uint8_t *SHA224(const uint8_t *data, size_t len,
                               uint8_t out[SHA224_DIGEST_LENGTH]);
OPENSSL_EXPORT int SHA224_Init_from_state(SHA256_CTX *sha,
                                          const uint8_t h[SHA224_CHAINING_LENGTH], uint64_t n);
OPENSSL_EXPORT int SHA224_get_state(SHA256_CTX *ctx, uint8_t out_h[SHA224_CHAINING_LENGTH],
                                    uint64_t *out_n);

OPENSSL_EXPORT int SHA256_Init(SHA256_CTX *sha);
OPENSSL_EXPORT int SHA256_Update(SHA256_CTX *sha, const void *data, size_t len);
OPENSSL_EXPORT int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_CTX *sha);
OPENSSL_EXPORT uint8_t *SHA256(const uint8_t *data, size_t len,
                               uint8_t out[SHA256_DIGEST_LENGTH]);
OPENSSL_EXPORT int SHA256_Init_from_state(SHA256_CTX *sha,
                                          const uint8_t h[SHA256_CHAINING_LENGTH], uint64_t n);
OPENSSL_EXPORT int SHA256_get_state(SHA256_CTX *ctx, uint8_t out_h[SHA256_CHAINING_LENGTH],
                                    uint64_t *out_n);
OPENSSL_EXPORT void SHA256_Transform(SHA256_CTX *sha, const uint8_t block[SHA256_CBLOCK]);
/* The count is in blocks, not bytes, so num_blocks = 3 reads 192 bytes. */
OPENSSL_EXPORT void SHA256_TransformBlocks(SHA256_CTX *sha, const uint8_t *data,
                                           size_t num_blocks);

OPENSSL_EXPORT int SHA384_Init(SHA512_CTX *sha);
OPENSSL_EXPORT int SHA384_Update(SHA512_CTX *sha, const void *data, size_t len);
OPENSSL_EXPORT int SHA384_Final(uint8_t out[SHA384_DIGEST_LENGTH], SHA512_CTX *sha);
OPENSSL_EXPORT uint8_t *SHA384(const uint8_t *data, size_t len,
                               uint8_t out[SHA384_DIGEST_LENGTH]);
OPENSSL_EXPORT int SHA384_Init_from_state(SHA512_CTX *sha,
                                          const uint8_t h[SHA384_CHAINING_LENGTH], uint64_t n);
OPENSSL_EXPORT int SHA384_get_state(SHA512_CTX *ctx, uint8_t out_h[SHA384_CHAINING_LENGTH],
                                    uint64_t *out_n);

OPENSSL_EXPORT int SHA512_Init(SHA512_CTX *sha);
OPENSSL_EXPORT int SHA512_Update(SHA512_CTX *sha, const void *data, size_t len);
OPENSSL_EXPORT int SHA512_Final(uint8_t out[SHA512_DIGEST_LENGTH], SHA512_CTX *sha);
OPENSSL_EXPORT uint8_t *SHA512(const uint8_t *data, size_t len,
                               uint8_t out[SHA512_DIGEST_LENGTH]);
OPENSSL_EXPORT int SHA512_Init_from_state(SHA512_CTX *sha,
                                          const uint8_t h[SHA512_CHAINING_LENGTH], uint64_t n);
OPENSSL_EXPORT int SHA512_get_state(SHA512_CTX *ctx, uint8_t out_h[SHA512_CHAINING_LENGTH],
                                    uint64_t *out_n);
/* Reads one block of 128 bytes, twice the size that the SHA-256 counterpart reads. */
OPENSSL_EXPORT void SHA512_Transform(SHA512_CTX *sha, const uint8_t block[SHA512_CBLOCK]);

OPENSSL_EXPORT int SHA512_224_Init(SHA512_CTX *sha);
OPENSSL_EXPORT int SHA512_224_Update(SHA512_CTX *sha, const void *data, size_t len);
OPENSSL_EXPORT int SHA512_224_Final(uint8_t out[SHA512_224_DIGEST_LENGTH], SHA512_CTX *sha);
OPENSSL_EXPORT uint8_t *SHA512_224(const uint8_t *data, size_t len,
                                   uint8_t out[SHA512_224_DIGEST_LENGTH]);
OPENSSL_EXPORT int SHA512_224_Init_from_state(SHA512_CTX *sha,
                                              const uint8_t h[SHA512_224_CHAINING_LENGTH],
                                              uint64_t n);
OPENSSL_EXPORT int SHA512_224_get_state(SHA512_CTX *ctx,
                                        uint8_t out_h[SHA512_224_CHAINING_LENGTH],
                                        uint64_t *out_n);

OPENSSL_EXPORT int SHA512_256_Init(SHA512_CTX *sha);
OPENSSL_EXPORT int SHA512_256_Update(SHA512_CTX *sha, const void *data, size_t len);
OPENSSL_EXPORT int SHA512_256_Final(uint8_t out[SHA512_256_DIGEST_LENGTH], SHA512_CTX *sha);
OPENSSL_EXPORT uint8_t *SHA512_256(const uint8_t *data, size_t len,
                                   uint8_t out[SHA512_256_DIGEST_LENGTH]);
OPENSSL_EXPORT int SHA512_256_Init_from_state(SHA512_CTX *sha,
                                              const uint8_t h[SHA512_256_CHAINING_LENGTH],
                                              uint64_t n);
OPENSSL_EXPORT int SHA512_256_get_state(SHA512_CTX *ctx,
                                        uint8_t out_h[SHA512_256_CHAINING_LENGTH],
                                        uint64_t *out_n);

/* Finishers with an explicit output length. */
OPENSSL_EXPORT int sha256_final_impl(uint8_t *out, size_t md_len, SHA256_CTX *c);
/* An explicit md_len lets one routine serve the 28, 32, 48 and 64 byte digests of the SHA-512
   family; out must have room for md_len bytes. */
OPENSSL_EXPORT int sha512_final_impl(uint8_t *out, size_t md_len, SHA512_CTX *sha);

#if defined(__cplusplus)
}
#endif

#endif
