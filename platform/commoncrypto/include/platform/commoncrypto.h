#ifndef PLATFORM_COMMONCRYPTO_H
#define PLATFORM_COMMONCRYPTO_H

/*
 * Message digests, HMAC, AES cryptors and key wrap with the platform's crypto call shapes. Each context holds the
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

/*
 * AES cryptors: CBC (with or without PKCS#7 padding), CTR with a big-endian counter over the
 * whole 16-byte block, and GCM. Calls return kCCSuccess (0) or one of the negative codes below;
 * a cryptor that failed an update or final is finished and refuses further data.
 */
typedef int32_t CCCryptorStatus;
enum {
    kCCSuccess = 0,
    kCCParamError = -1,
    kCCBufferTooSmall = -2,
    kCCMemoryFailure = -3,
    kCCAlignmentError = -4,
    kCCDecodeError = -5,
    kCCUnimplemented = -6,
    kCCCallSequenceError = -7,
    kCCKeySizeError = -8,
};

typedef uint32_t CCOperation;
enum { kCCEncrypt = 0, kCCDecrypt = 1 };
typedef uint32_t CCMode;
enum { kCCModeCBC = 2, kCCModeCTR = 4, kCCModeGCM = 11 };
typedef uint32_t CCAlgorithm;
enum { kCCAlgorithmAES = 0 };
typedef uint32_t CCPadding;
enum { ccNoPadding = 0, ccPKCS7Padding = 1 };
typedef uint32_t CCModeOptions;
enum { kCCModeOptionCTR_BE = 2 };

typedef struct CCCryptor *CCCryptorRef;

/*
 * Keys of 16, 24 or 32 bytes. CBC and CTR take their 16-byte IV here (required); GCM takes it
 * through CCCryptorGCMSetIV. No tweak, rounds 0 (the default); CTR needs kCCModeOptionCTR_BE.
 */
CCCryptorStatus CCCryptorCreateWithMode(
    CCOperation op,
    CCMode mode,
    CCAlgorithm alg,
    CCPadding padding,
    const void *iv,
    const void *key,
    size_t keyLength,
    const void *tweak,
    size_t tweakLength,
    int numRounds,
    CCModeOptions options,
    CCCryptorRef *cryptorRef);
/* Writes whole blocks as they complete (all bytes for CTR and GCM): never more than the input
 * plus 15 bytes. kCCBufferTooSmall, with nothing consumed, when dataOutAvailable is short of
 * what this call writes. */
CCCryptorStatus CCCryptorUpdate(
    CCCryptorRef cryptor,
    const void *dataIn,
    size_t dataInLength,
    void *dataOut,
    size_t dataOutAvailable,
    size_t *dataOutMoved);
/* CBC and CTR: the last block (padded, or unpadded after a padding check that takes the same
 * time whatever the padding holds); at most 16 bytes. */
CCCryptorStatus CCCryptorFinal(CCCryptorRef cryptor, void *dataOut, size_t dataOutAvailable, size_t *dataOutMoved);
/* Wipes and frees the cryptor; null is accepted. */
CCCryptorStatus CCCryptorRelease(CCCryptorRef cryptor);

/* GCM: the IV once, before any data; then associated data; then the data through CCCryptorUpdate. */
CCCryptorStatus CCCryptorGCMSetIV(CCCryptorRef cryptor, const void *iv, size_t ivLen);
CCCryptorStatus CCCryptorGCMAddAAD(CCCryptorRef cryptor, const void *aData, size_t aDataLen);
/* Encryption writes the tag (1 to 16 bytes); decryption compares the given tag in constant time
 * and fails with kCCDecodeError when it differs. Once per message. */
CCCryptorStatus CCCryptorGCMFinalize(CCCryptorRef cryptor, void *tag, size_t tagLength);

/* AES key wrap (RFC 3394). */
typedef uint32_t CCWrappingAlgorithm;
enum { kCCWRAPAES = 1 };
/* The standard initial value A6A6A6A6A6A6A6A6 and its length. */
extern const uint8_t *const CCrfc3394_iv;
extern const size_t CCrfc3394_ivLen;

/*
 * Wraps a key of at least 16 bytes, a multiple of 8, into rawKeyLen + 8 bytes; unwraps the
 * reverse (at least 24 bytes in) and checks the integrity value. Lengths are checked before
 * anything is done; on failure nothing is written to the output or its length. Return 0 or
 * one of the negative codes above.
 */
int CCSymmetricKeyWrap(
    CCWrappingAlgorithm algorithm,
    const uint8_t *iv,
    const size_t ivLen,
    const uint8_t *kek,
    size_t kekLen,
    const uint8_t *rawKey,
    size_t rawKeyLen,
    uint8_t *wrappedKey,
    size_t *wrappedKeyLen);
int CCSymmetricKeyUnwrap(
    CCWrappingAlgorithm algorithm,
    const uint8_t *iv,
    const size_t ivLen,
    const uint8_t *kek,
    size_t kekLen,
    const uint8_t *wrappedKey,
    size_t wrappedKeyLen,
    uint8_t *rawKey,
    size_t *rawKeyLen);

#ifdef __cplusplus
}
#endif

#endif
