/*
 * Provides the platform's message digests and HMAC on top of the crypto library, each context
 * wrapping the library's own state. A caller runs Init, then its Updates, then Final on one
 * context. The functions return void, so a failure cannot be reported and ends the process through
 * s_check.
 */
#include <platform/commoncrypto.h>

#include <openssl/digest.h>

#include <stdio.h>
#include <stdlib.h>

/* A digest that fails cannot be trusted; stopping beats signing with a wrong value. */
static void s_check(int ok, const char *call) {
    if (!ok) {
        fprintf(stderr, "platform crypto: %s failed\n", call);
        abort();
    }
}

/* CC names the functions generated and PREFIX the library calls behind them; #PREFIX puts the
   failing call's name into the message. */
#define DEFINE_DIGEST(CC, CTX_T, PREFIX)                                                                               \
    void CC##_Init(CTX_T *c) { s_check(PREFIX##_Init(&c->state), #PREFIX "_Init"); }                                   \
    void CC##_Update(CTX_T *c, const void *data, CC_LONG len) {                                                        \
        s_check(PREFIX##_Update(&c->state, data, len), #PREFIX "_Update");                                             \
    }                                                                                                                  \
    void CC##_Final(unsigned char *md, CTX_T *c) { s_check(PREFIX##_Final(md, &c->state), #PREFIX "_Final"); }

DEFINE_DIGEST(CC_MD5, CC_MD5_CTX, MD5)
DEFINE_DIGEST(CC_SHA1, CC_SHA1_CTX, SHA1)
DEFINE_DIGEST(CC_SHA256, CC_SHA256_CTX, SHA256)
DEFINE_DIGEST(CC_SHA512, CC_SHA512_CTX, SHA512)

void CCHmacInit(CCHmacContext *ctx, CCHmacAlgorithm algorithm, const void *key, CC_LONG key_length) {
    const EVP_MD *md = NULL;
    switch (algorithm) {
        case kCCHmacAlgSHA256:
            md = EVP_sha256();
            break;
        case kCCHmacAlgSHA512:
            md = EVP_sha512();
            break;
        default:
            /* s_check aborts on 0, so md is set whenever control gets past the switch. */
            s_check(0, "CCHmacInit (unsupported algorithm)");
    }
    static const uint8_t s_empty_key[1] = {0};
    HMAC_CTX_init(&ctx->state);
    /* HMAC_Init_ex takes a null key to mean "keep the earlier key", so an empty key needs a
       non-null pointer; with length 0 its byte is not read. */
    s_check(HMAC_Init_ex(&ctx->state, key_length ? key : s_empty_key, key_length, md, NULL), "HMAC_Init_ex");
}

void CCHmacUpdate(CCHmacContext *ctx, const void *data, CC_LONG data_length) {
    s_check(HMAC_Update(&ctx->state, data, data_length), "HMAC_Update");
}

void CCHmacFinal(CCHmacContext *ctx, void *mac_out) {
    unsigned int out_len = 0;
    /* The full digest is written, 32 bytes for SHA-256 and 64 for SHA-512, so mac_out needs that
       much room. */
    s_check(HMAC_Final(&ctx->state, mac_out, &out_len), "HMAC_Final");
}
