/* The digest descriptors, each built once on first request. */

#include <openssl/digest.h>

#include <openssl/md5.h>
#include <openssl/ripemd.h>
#include <openssl/sha.h>
#include <openssl/sha3.h>

#include "../../internal.h"
#include "internal.h"

/* Builds one constant descriptor per digest algorithm and supplies the small adapters that connect
   the generic context callbacks to each hash implementation. The macro emits static storage, a
   once guard and a public getter, then leaves an init function header open for the braces that
   follow it. The first getter call fills the storage and later calls return the same address,
   which matters because contexts compare descriptors by pointer. Static storage starts zeroed, so
   callbacks a body does not set stay NULL. Each adapter works on md_data, a block of the ctx_size
   bytes its descriptor declares. */
#define DEFINE_METHOD_FUNCTION(type, name)                 \
  static type name##_storage;                              \
  static CRYPTO_once_t name##_once = CRYPTO_ONCE_INIT;     \
  static void name##_init(type *out);                      \
  static void name##_do_init(void) { name##_init(&name##_storage); } \
  const type *name(void) {                                 \
    CRYPTO_once(&name##_once, name##_do_init);             \
    return &name##_storage;                                \
  }                                                        \
  static void name##_init(type *out)

/* MD5 */

static void md5_init(EVP_MD_CTX *ctx) { MD5_Init(ctx->md_data); }
/* The result of MD5_Update is not passed on; the callback reports success to the caller in every
   case. */
static int md5_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  MD5_Update(ctx->md_data, data, count);
  return 1;
}
static int md5_final(EVP_MD_CTX *ctx, uint8_t *out) {
  MD5_Final(out, ctx->md_data);
  return 1;
}

/* Zero flags mark a fixed-length digest, which sends callers to the final callback and makes
   EVP_DigestFinalXOF refuse it. The digest is 16 bytes. */
DEFINE_METHOD_FUNCTION(EVP_MD, EVP_md5) {
  out->type = NID_md5;
  out->md_size = MD5_DIGEST_LENGTH;
  out->flags = 0;
  out->init = md5_init;
  out->update = md5_update;
  out->final = md5_final;
  out->block_size = 64;
  out->ctx_size = sizeof(MD5_CTX);
}

/* RIPEMD-160 */

static void ripemd160_init(EVP_MD_CTX *ctx) { RIPEMD160_Init(ctx->md_data); }
/* Here the update result of the hash itself becomes the callback's result. */
static int ripemd160_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  return RIPEMD160_Update(ctx->md_data, data, count);
}
static int ripemd160_final(EVP_MD_CTX *ctx, uint8_t *out) {
  RIPEMD160_Final(out, ctx->md_data);
  return 1;
}

/* The output is 20 bytes, the same length as SHA-1, so the two can be told apart by type but not
   by size. */
DEFINE_METHOD_FUNCTION(EVP_MD, EVP_ripemd160) {
  out->type = NID_ripemd160;
  out->md_size = RIPEMD160_DIGEST_LENGTH;
  out->flags = 0;
  out->init = ripemd160_init;
  out->update = ripemd160_update;
  out->final = ripemd160_final;
  out->block_size = 64;
  out->ctx_size = sizeof(RIPEMD160_CTX);
}

/* SHA-1 */

static void sha1_init(EVP_MD_CTX *ctx) { SHA1_Init(ctx->md_data); }
static int sha1_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  SHA1_Update(ctx->md_data, data, count);
  return 1;
}
static int sha1_final(EVP_MD_CTX *ctx, uint8_t *md) {
  SHA1_Final(md, ctx->md_data);
  return 1;
}

/* ctx_size must match the type that the callbacks cast md_data to, since allocation, wiping and
   copying all use it. */
DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha1) {
  out->type = NID_sha1;
  out->md_size = SHA_DIGEST_LENGTH;
  out->flags = 0;
  out->init = sha1_init;
  out->update = sha1_update;
  out->final = sha1_final;
  out->block_size = 64;
  out->ctx_size = sizeof(SHA_CTX);
}

/* SHA-224 and SHA-256 */

static void sha224_init(EVP_MD_CTX *ctx) { SHA224_Init(ctx->md_data); }
/* SHA-224 runs the SHA-256 compression on the same state type. Only the starting values and the
   output length differ. */
static int sha224_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  SHA256_Update(ctx->md_data, data, count);
  return 1;
}
/* Writes 28 bytes, the first seven of the eight 32-bit state words. */
static int sha224_final(EVP_MD_CTX *ctx, uint8_t *md) {
  return sha256_final_impl(md, SHA224_DIGEST_LENGTH, ctx->md_data);
}

DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha224) {
  out->type = NID_sha224;
  out->md_size = SHA224_DIGEST_LENGTH;
  out->flags = 0;
  out->init = sha224_init;
  out->update = sha224_update;
  out->final = sha224_final;
  out->block_size = 64;
  out->ctx_size = sizeof(SHA256_CTX);
}

static void sha256_init(EVP_MD_CTX *ctx) { SHA256_Init(ctx->md_data); }
static int sha256_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  SHA256_Update(ctx->md_data, data, count);
  return 1;
}
/* The length is passed explicitly, 32 bytes here, so one final routine serves both this digest and
   SHA-224. */
static int sha256_final(EVP_MD_CTX *ctx, uint8_t *md) {
  return sha256_final_impl(md, SHA256_DIGEST_LENGTH, ctx->md_data);
}

DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha256) {
  out->type = NID_sha256;
  out->md_size = SHA256_DIGEST_LENGTH;
  out->flags = 0;
  out->init = sha256_init;
  out->update = sha256_update;
  out->final = sha256_final;
  out->block_size = 64;
  out->ctx_size = sizeof(SHA256_CTX);
}

/* The SHA-512 family */

static int sha512_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  /* Shared by the four 64-bit variants below, because they differ only in their starting values
     and in how much output they keep. */
  SHA512_Update(ctx->md_data, data, count);
  return 1;
}

/* SHA-384 has starting values of its own, so its result is not simply the first 48 bytes of a
   SHA-512 digest. */
static void sha384_init(EVP_MD_CTX *ctx) { SHA384_Init(ctx->md_data); }
static int sha384_final(EVP_MD_CTX *ctx, uint8_t *md) {
  return sha512_final_impl(md, SHA384_DIGEST_LENGTH, ctx->md_data);
}

DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha384) {
  out->type = NID_sha384;
  out->md_size = SHA384_DIGEST_LENGTH;
  out->flags = 0;
  out->init = sha384_init;
  out->update = sha512_update;
  out->final = sha384_final;
  /* This family consumes 128-byte blocks, twice the 64 of SHA-256. Constructions that pad a key to
     the block size, such as HMAC, depend on this value. */
  out->block_size = 128;
  out->ctx_size = sizeof(SHA512_CTX);
}

static void sha512_init(EVP_MD_CTX *ctx) { SHA512_Init(ctx->md_data); }
/* Takes the length from the state, where the other variants pass a constant. After a start with
   SHA512_Init it is 64. */
static int sha512_final(EVP_MD_CTX *ctx, uint8_t *md) {
  SHA512_CTX *sha = ctx->md_data;
  /* The state's own length; a wiped state has none and writes nothing. */
  const size_t len = sha->digest_len;
  return len != 0 && sha512_final_impl(md, len, sha);
}

DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha512) {
  out->type = NID_sha512;
  out->md_size = SHA512_DIGEST_LENGTH;
  out->flags = 0;
  out->init = sha512_init;
  out->update = sha512_update;
  out->final = sha512_final;
  out->block_size = 128;
  out->ctx_size = sizeof(SHA512_CTX);
}

static void sha512_224_init(EVP_MD_CTX *ctx) { SHA512_224_Init(ctx->md_data); }
/* 28 bytes are three and a half 64-bit words, so this output ends in the middle of a state word. */
static int sha512_224_final(EVP_MD_CTX *ctx, uint8_t *md) {
  return sha512_final_impl(md, SHA512_224_DIGEST_LENGTH, ctx->md_data);
}

DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha512_224) {
  out->type = NID_sha512_224;
  out->md_size = SHA512_224_DIGEST_LENGTH;
  out->flags = 0;
  out->init = sha512_224_init;
  out->update = sha512_update;
  out->final = sha512_224_final;
  out->block_size = 128;
  out->ctx_size = sizeof(SHA512_CTX);
}

static void sha512_256_init(EVP_MD_CTX *ctx) { SHA512_256_Init(ctx->md_data); }
static int sha512_256_final(EVP_MD_CTX *ctx, uint8_t *md) {
  return sha512_final_impl(md, SHA512_256_DIGEST_LENGTH, ctx->md_data);
}

/* As long as a SHA-256 digest, 32 bytes, but a different function with its own type, so the two
   are not interchangeable. */
DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha512_256) {
  out->type = NID_sha512_256;
  out->md_size = SHA512_256_DIGEST_LENGTH;
  out->flags = 0;
  out->init = sha512_256_init;
  out->update = sha512_update;
  out->final = sha512_256_final;
  out->block_size = 128;
  out->ctx_size = sizeof(SHA512_CTX);
}

/* SHA-3 and SHAKE */

static int sponge_update(EVP_MD_CTX *ctx, const void *data, size_t count) {
  /* Without a state block there is nothing to absorb into, so the call fails instead of
     dereferencing NULL. */
  if (ctx->md_data == NULL) {
    return 0;
  }
  /* NULL is accepted only together with a zero count; the next check then reports success without
     touching the sponge. */
  if (data == NULL && count != 0) {
    return 0;
  }
  if (count == 0) {
    return 1;
  }
  return KeccakSponge_Absorb(ctx->md_data, data, count);
}

static int sha3_final(EVP_MD_CTX *ctx, uint8_t *md) {
  KECCAK1600_CTX *k = ctx->md_data;
  /* A wiped state has no output length: nothing would be written. */
  return k->out_len != 0 && SHA3_Final(md, k);
}

/* Generates the init callback and the descriptor for one SHA-3 size. The update and final
   callbacks are shared, because the output length is kept in the sponge state; only the init
   function, type, digest size and rate vary. */
#define DEFINE_SHA3(bits, nid, rate)                                        \
  static void sha3_##bits##_init(EVP_MD_CTX *ctx) {                         \
    if (ctx->md_data != NULL) {                                             \
      SHA3_##bits##_Init(ctx->md_data);                                     \
    }                                                                       \
  }                                                                         \
  DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha3_##bits) {                         \
    out->type = nid;                                                        \
    out->md_size = (bits) / 8;                                              \
    out->flags = 0;                                                         \
    out->init = sha3_##bits##_init;                                         \
    out->update = sponge_update;                                            \
    out->final = sha3_final;                                                \
    out->block_size = rate;                                                 \
    out->ctx_size = sizeof(KECCAK1600_CTX);                                 \
  }

/* The last argument is the rate in bytes: the 200-byte Keccak state less twice the digest length.
   For 224 bits that is 200 - 2 * 28 = 144, and for 512 bits 200 - 2 * 64 = 72. A longer digest
   therefore absorbs less input per permutation. */
DEFINE_SHA3(224, NID_sha3_224, 144)
DEFINE_SHA3(256, NID_sha3_256, 136)
DEFINE_SHA3(384, NID_sha3_384, 104)
DEFINE_SHA3(512, NID_sha3_512, 72)

#define DEFINE_SHAKE(bits, nid, rate)                                        \
  static void shake##bits##_init(EVP_MD_CTX *ctx) { SHAKE_Init(ctx->md_data, rate); } \
  static int shake##bits##_final(EVP_MD_CTX *ctx, uint8_t *md, size_t len) { \
    return SHAKE_Final(md, ctx->md_data, len);                               \
  }                                                                          \
  static int shake##bits##_squeeze(EVP_MD_CTX *ctx, uint8_t *md, size_t len) { \
    return SHAKE_Squeeze(md, ctx->md_data, len);                             \
  }                                                                          \
  DEFINE_METHOD_FUNCTION(EVP_MD, EVP_shake##bits) {                          \
    out->type = nid;                                                         \
    out->md_size = 0;                                                        \
    out->flags = EVP_MD_FLAG_XOF;                                            \
    out->init = shake##bits##_init;                                          \
    out->update = sponge_update;                                             \
    out->final = NULL;                                                       \
    out->block_size = rate;                                                  \
    out->ctx_size = sizeof(KECCAK1600_CTX);                                  \
    out->final_xof = shake##bits##_final;                                    \
    out->squeeze_xof = shake##bits##_squeeze;                                \
  }

DEFINE_SHAKE(128, NID_shake128, 168)
DEFINE_SHAKE(256, NID_shake256, 136)

/* MD5 followed by SHA-1 over the same bytes. */

typedef struct {
  /* Both states sit inside one flat block, so a context can be copied or wiped as plain bytes of
     ctx_size. */
  MD5_CTX md5;
  SHA_CTX sha1;
} MD5_SHA1_CTX;

static void md5_sha1_init(EVP_MD_CTX *md_ctx) {
  MD5_SHA1_CTX *ctx = md_ctx->md_data;
  MD5_Init(&ctx->md5);
  SHA1_Init(&ctx->sha1);
}

static int md5_sha1_update(EVP_MD_CTX *md_ctx, const void *data, size_t count) {
  MD5_SHA1_CTX *ctx = md_ctx->md_data;
  /* Both hashes see each chunk in the same order, which keeps them digests of one and the same
     message. */
  MD5_Update(&ctx->md5, data, count);
  SHA1_Update(&ctx->sha1, data, count);
  return 1;
}

/* Fills 36 bytes: MD5 in bytes 0 to 15 and SHA-1 in bytes 16 to 35. The buffer must hold both
   parts. */
static int md5_sha1_final(EVP_MD_CTX *md_ctx, uint8_t *out) {
  MD5_SHA1_CTX *ctx = md_ctx->md_data;
  MD5_Final(out, &ctx->md5);
  SHA1_Final(out + MD5_DIGEST_LENGTH, &ctx->sha1);
  return 1;
}

DEFINE_METHOD_FUNCTION(EVP_MD, EVP_md5_sha1) {
  out->type = NID_md5_sha1;
  out->md_size = MD5_DIGEST_LENGTH + SHA_DIGEST_LENGTH;
  out->flags = 0;
  out->init = md5_sha1_init;
  out->update = md5_sha1_update;
  out->final = md5_sha1_final;
  /* MD5 and SHA-1 both work on 64-byte blocks, so a single value describes the pair. */
  out->block_size = 64;
  out->ctx_size = sizeof(MD5_SHA1_CTX);
}
