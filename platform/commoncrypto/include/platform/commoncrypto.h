#ifndef PLATFORM_COMMONCRYPTO_H
#define PLATFORM_COMMONCRYPTO_H

/*
 * Message digests and HMAC with the platform's crypto call shapes. Each context holds the
 * digest state by value, so a caller can embed it in its own allocation. Lengths are 32-bit;
 * callers split longer inputs. The calls report nothing: a failure of the underlying digest
 * code ends the process rather than leaving a wrong digest behind.
 */

#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CC_LONG;

#define CC_MD5_DIGEST_LENGTH 16
#define CC_SHA1_DIGEST_LENGTH 20
#define CC_SHA256_DIGEST_LENGTH 32
#define CC_SHA512_DIGEST_LENGTH 64

typedef struct { MD5_CTX state; } CC_MD5_CTX;
typedef struct { SHA_CTX state; } CC_SHA1_CTX;
typedef struct { SHA256_CTX state; } CC_SHA256_CTX;
typedef struct { SHA512_CTX state; } CC_SHA512_CTX;

void CC_MD5_Init(CC_MD5_CTX *c);
void CC_MD5_Update(CC_MD5_CTX *c, const void *data, CC_LONG len);
void CC_MD5_Final(unsigned char *md, CC_MD5_CTX *c);

void CC_SHA1_Init(CC_SHA1_CTX *c);
void CC_SHA1_Update(CC_SHA1_CTX *c, const void *data, CC_LONG len);
void CC_SHA1_Final(unsigned char *md, CC_SHA1_CTX *c);

void CC_SHA256_Init(CC_SHA256_CTX *c);
void CC_SHA256_Update(CC_SHA256_CTX *c, const void *data, CC_LONG len);
void CC_SHA256_Final(unsigned char *md, CC_SHA256_CTX *c);

void CC_SHA512_Init(CC_SHA512_CTX *c);
void CC_SHA512_Update(CC_SHA512_CTX *c, const void *data, CC_LONG len);
void CC_SHA512_Final(unsigned char *md, CC_SHA512_CTX *c);

typedef uint32_t CCHmacAlgorithm;
enum {
    kCCHmacAlgSHA256 = 2,
    kCCHmacAlgSHA512 = 4,
};

typedef struct { HMAC_CTX state; } CCHmacContext;

/* Only the two algorithms above are accepted; any other ends the process. */
void CCHmacInit(CCHmacContext *ctx, CCHmacAlgorithm algorithm, const void *key, CC_LONG key_length);
void CCHmacUpdate(CCHmacContext *ctx, const void *data, CC_LONG data_length);
/* Writes the full digest of the context's algorithm. */
void CCHmacFinal(CCHmacContext *ctx, void *mac_out);

#ifdef __cplusplus
}
#endif

#endif
