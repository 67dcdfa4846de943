/*
 * Offers one interface over many hash functions: a constant descriptor selects the algorithm and a
 * context carries the running state. A context is zeroed, initialised with a descriptor, fed any
 * number of updates and then finalised; the one-shot call does all of this itself. Descriptors can
 * also be found by number, object, name or DER identifier. A context may carry a key-operation
 * context as well, which is how signing code shares the same update path.
 */
#ifndef KRYPTAL_HEADER_DIGEST_H
#define KRYPTAL_HEADER_DIGEST_H

#include <openssl/base.h>
#include <openssl/nid.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Large enough for a SHA-512 result, the longest fixed-length digest here, so a buffer of this
   size suits any of them. */
#define EVP_MAX_MD_SIZE 64
#define EVP_MAX_MD_CHAINING_LENGTH 64
/* Set by SHA3-224, whose rate is the largest here: (1600 - 2 * 224) / 8 = 144 bytes. */
#define EVP_MAX_MD_BLOCK_SIZE 144


/* Descriptor flags. */
#define EVP_MD_FLAG_DIGALGID_ABSENT 2
/* Marks extendable-output functions such as SHAKE, where the caller chooses the output length. */
#define EVP_MD_FLAG_XOF 4

/* Context flags set by the key envelope. */
#define EVP_MD_CTX_FLAG_KEEP_PKEY_CTX 0x400
#define EVP_MD_CTX_HMAC 0x800

OPENSSL_EXPORT const EVP_MD *EVP_md4(void);
OPENSSL_EXPORT const EVP_MD *EVP_md5(void);
OPENSSL_EXPORT const EVP_MD *EVP_ripemd160(void);
OPENSSL_EXPORT const EVP_MD *EVP_sha1(void);
OPENSSL_EXPORT const EVP_MD *EVP_sha224(void);
OPENSSL_EXPORT const EVP_MD *EVP_sha256(void);
OPENSSL_EXPORT const EVP_MD *EVP_sha384(void);
OPENSSL_EXPORT const EVP_MD *EVP_sha512(void);
/* Not a plain truncation of SHA-512: this and SHA-512/256 start from different initial values, so
   the results cannot be derived from a SHA-512 digest. */
OPENSSL_EXPORT const EVP_MD *EVP_sha512_224(void);
OPENSSL_EXPORT const EVP_MD *EVP_sha512_256(void);
OPENSSL_EXPORT const EVP_MD *EVP_sha3_224(void);
OPENSSL_EXPORT const EVP_MD *EVP_sha3_256(void);
OPENSSL_EXPORT const EVP_MD *EVP_sha3_384(void);
OPENSSL_EXPORT const EVP_MD *EVP_sha3_512(void);
OPENSSL_EXPORT const EVP_MD *EVP_shake128(void);
OPENSSL_EXPORT const EVP_MD *EVP_shake256(void);
/* MD5 followed by SHA-1 of the same input, 16 + 20 = 36 bytes, as older TLS handshakes require. */
OPENSSL_EXPORT const EVP_MD *EVP_md5_sha1(void);
OPENSSL_EXPORT const EVP_MD *EVP_blake2b256(void);
/* Uses the original Keccak padding, so it gives different results from EVP_sha3_256 despite the
   equal length. */
OPENSSL_EXPORT const EVP_MD *EVP_keccak256(void);
OPENSSL_EXPORT const EVP_MD *EVP_md_null(void);

/* The digest context; all-zero is the empty context. */
struct env_md_ctx_st {
  const EVP_MD *digest;
  void *md_data;
  /* Held per context rather than read from the descriptor each time, so an attached key operation
     can route updates elsewhere. */
  int (*update)(EVP_MD_CTX *ctx, const void *data, size_t len);
  EVP_PKEY_CTX *pctx;
  const struct evp_md_pctx_ops *pctx_ops;
  unsigned long flags;
};

/* For fresh storage only: it overwrites the fields without releasing anything, so calling it on a
   context in use leaks its state. */
OPENSSL_EXPORT void EVP_MD_CTX_init(EVP_MD_CTX *ctx);
OPENSSL_EXPORT EVP_MD_CTX *EVP_MD_CTX_new(void);
OPENSSL_EXPORT EVP_MD_CTX *EVP_MD_CTX_create(void);
OPENSSL_EXPORT int EVP_MD_CTX_cleanup(EVP_MD_CTX *ctx);
OPENSSL_EXPORT void EVP_MD_CTX_cleanse(EVP_MD_CTX *ctx);
OPENSSL_EXPORT void EVP_MD_CTX_free(EVP_MD_CTX *ctx);
OPENSSL_EXPORT void EVP_MD_CTX_destroy(EVP_MD_CTX *ctx);
OPENSSL_EXPORT int EVP_MD_CTX_reset(EVP_MD_CTX *ctx);
/* Duplicates the running state, so a common prefix can be hashed once and finished in several
   ways. The target must already be initialised, as its old contents are released. */
OPENSSL_EXPORT int EVP_MD_CTX_copy_ex(EVP_MD_CTX *out, const EVP_MD_CTX *in);
OPENSSL_EXPORT int EVP_MD_CTX_copy(EVP_MD_CTX *out, const EVP_MD_CTX *in);
OPENSSL_EXPORT void EVP_MD_CTX_move(EVP_MD_CTX *out, EVP_MD_CTX *in);
OPENSSL_EXPORT void EVP_MD_CTX_set_flags(EVP_MD_CTX *ctx, int flags);

OPENSSL_EXPORT int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *engine);
OPENSSL_EXPORT int EVP_DigestInit(EVP_MD_CTX *ctx, const EVP_MD *type);
OPENSSL_EXPORT int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t len);
/* Leaves the context allocated for another EVP_DigestInit_ex, whereas EVP_DigestFinal also cleans
   it up. Neither allows further updates without a new init. */
OPENSSL_EXPORT int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, uint8_t *md_out, unsigned int *out_size);
OPENSSL_EXPORT int EVP_DigestFinal(EVP_MD_CTX *ctx, uint8_t *md_out, unsigned int *out_size);
OPENSSL_EXPORT int EVP_DigestFinalXOF(EVP_MD_CTX *ctx, uint8_t *out, size_t len);
OPENSSL_EXPORT int EVP_DigestSqueeze(EVP_MD_CTX *ctx, uint8_t *out, size_t len);
OPENSSL_EXPORT int EVP_Digest(const void *data, size_t len, uint8_t *md_out,
                              unsigned int *md_out_size, const EVP_MD *type, ENGINE *impl);

OPENSSL_EXPORT int EVP_MD_type(const EVP_MD *md);
OPENSSL_EXPORT int EVP_MD_nid(const EVP_MD *md);
OPENSSL_EXPORT uint32_t EVP_MD_flags(const EVP_MD *md);
OPENSSL_EXPORT uint32_t EVP_MD_meth_get_flags(const EVP_MD *md);
OPENSSL_EXPORT size_t EVP_MD_size(const EVP_MD *md);
OPENSSL_EXPORT size_t EVP_MD_block_size(const EVP_MD *md);

OPENSSL_EXPORT const EVP_MD *EVP_MD_CTX_md(const EVP_MD_CTX *ctx);
OPENSSL_EXPORT size_t EVP_MD_CTX_size(const EVP_MD_CTX *ctx);
OPENSSL_EXPORT size_t EVP_MD_CTX_block_size(const EVP_MD_CTX *ctx);
OPENSSL_EXPORT int EVP_MD_CTX_type(const EVP_MD_CTX *ctx);

/* Takes no context, so the setting is not tied to a single digest operation. */
OPENSSL_EXPORT void EVP_MD_unstable_sha3_enable(int enable);
OPENSSL_EXPORT int EVP_MD_unstable_sha3_is_enabled(void);
OPENSSL_EXPORT int EVP_add_digest(const EVP_MD *digest);

/* Lookup by object number, object and name; null for none. */
OPENSSL_EXPORT const EVP_MD *EVP_get_digestbynid(int nid);
OPENSSL_EXPORT const EVP_MD *EVP_get_digestbyobj(const ASN1_OBJECT *obj);
OPENSSL_EXPORT const EVP_MD *EVP_get_digestbyname(const char *name);

/* The DER AlgorithmIdentifier of a digest, with absent or NULL parameters when read and an
 * explicit NULL when written. */
OPENSSL_EXPORT const EVP_MD *EVP_parse_digest_algorithm(CBS *cbs);
OPENSSL_EXPORT int EVP_marshal_digest_algorithm(CBB *cbb, const EVP_MD *md);

/* Key-operation contexts attached by the key envelope. */
OPENSSL_EXPORT void EVP_PKEY_CTX_free(EVP_PKEY_CTX *ctx);
OPENSSL_EXPORT EVP_PKEY_CTX *EVP_PKEY_CTX_dup(EVP_PKEY_CTX *ctx);
/* The caller keeps ownership of pctx and must keep it alive while ctx uses it. */
OPENSSL_EXPORT void EVP_MD_CTX_set_pkey_ctx(EVP_MD_CTX *ctx, EVP_PKEY_CTX *pctx);

#define DIGEST_R_INPUT_NOT_INITIALIZED 100
#define DIGEST_R_DECODE_ERROR 101
#define DIGEST_R_UNKNOWN_HASH 102

#if defined(__cplusplus)
}
#endif

#endif
