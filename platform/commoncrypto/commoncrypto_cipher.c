/* AES cryptors and key wrap of the platform crypto interface, over kryptal's cipher context. */

#include <platform/commoncrypto.h>

#include <openssl/aes.h>
#include <openssl/cipher.h>
#include <openssl/mem.h>

#include <limits.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

/* The AES block size in bytes, which is also the longest GCM tag and the most a final call can
   write. */
#define CC_BLOCK 16

/* One encryption or decryption in progress. CBC and CTR go from create through updates to
   CCCryptorFinal; GCM needs its IV first, then optional associated data, then updates, and ends in
   CCCryptorGCMFinalize. The flags below enforce that order, and both paths end with
   CCCryptorRelease. */
struct CCCryptor {
    EVP_CIPHER_CTX ctx;
    CCOperation op;
    CCMode mode;
    /* Can be true for CBC alone, since creation refuses PKCS7 padding with the other modes. */
    bool padding;
    bool iv_set;   /* GCM: the IV arrived */
    bool data_seen; /* GCM: associated data is only accepted before the data */
    bool finished; /* after a final, a GCM finalize or a failure */
};

static const uint8_t s_rfc3394_iv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
const uint8_t *const CCrfc3394_iv = s_rfc3394_iv;
/* Key wrap and unwrap compare an IV's length with this and not its bytes, so another 8-byte IV is
   accepted; unwrapping then needs the same one. */
const size_t CCrfc3394_ivLen = sizeof(s_rfc3394_iv);

/* Any length other than 16 or 24 selects the 256-bit cipher, so the caller has to check the key
   length itself. Null means an unsupported mode. */
static const EVP_CIPHER *s_cipher(CCMode mode, size_t key_length) {
    switch (mode) {
        case kCCModeCBC:
            return key_length == 16 ? EVP_aes_128_cbc() : key_length == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
        case kCCModeCTR:
            return key_length == 16 ? EVP_aes_128_ctr() : key_length == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
        case kCCModeGCM:
            return key_length == 16 ? EVP_aes_128_gcm() : key_length == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
        default:
            return NULL;
    }
}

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
    CCCryptorRef *cryptorRef) {

    if (cryptorRef == NULL) {
        return kCCParamError;
    }
    *cryptorRef = NULL;
    /* The s_cipher call with a fixed 16 only asks whether the mode is supported; the real key
       length is checked next and gets its own error code. */
    if (op > kCCDecrypt || alg != kCCAlgorithmAES || key == NULL || tweak != NULL || tweakLength != 0 ||
        numRounds != 0 || s_cipher(mode, 16) == NULL) {
        return kCCParamError;
    }
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) {
        return kCCKeySizeError;
    }
    if (padding > ccPKCS7Padding || (padding == ccPKCS7Padding && mode != kCCModeCBC)) {
        return kCCParamError;
    }
    /* CTR is accepted with the big-endian counter option only. CBC and CTR need their IV now,
       whereas GCM takes it later through CCCryptorGCMSetIV and an IV given here is ignored. */
    if ((mode == kCCModeCTR && options != kCCModeOptionCTR_BE) || (mode != kCCModeGCM && iv == NULL)) {
        return kCCParamError;
    }

    struct CCCryptor *cryptor = calloc(1, sizeof(struct CCCryptor));
    if (cryptor == NULL) {
        return kCCMemoryFailure;
    }
    cryptor->op = op;
    cryptor->mode = mode;
    cryptor->padding = padding == ccPKCS7Padding;
    EVP_CIPHER_CTX_init(&cryptor->ctx);
    const int enc = op == kCCEncrypt ? 1 : 0;
    int ok = EVP_CipherInit_ex(&cryptor->ctx, s_cipher(mode, keyLength), NULL, key, mode == kCCModeGCM ? NULL : iv, enc);
    if (ok && mode == kCCModeCBC) {
        /* The cipher context pads by default, so padding has to be switched off explicitly for
           unpadded CBC. */
        ok = EVP_CIPHER_CTX_set_padding(&cryptor->ctx, cryptor->padding ? 1 : 0);
    }
    if (!ok) {
        CCCryptorRelease(cryptor);
        return kCCParamError;
    }
    *cryptorRef = cryptor;
    return kCCSuccess;
}

/* What an update of n more bytes writes: the data for the stream modes; for CBC the whole blocks,
 * less the last one while decryption with padding must keep it for the final check. */
static size_t s_update_output(const struct CCCryptor *cryptor, size_t n) {
    if (cryptor->mode != kCCModeCBC) {
        return n;
    }
    /* Input the context has taken but not yet output: an incomplete block, plus the full block
       that padded decryption holds back. */
    size_t buffered = (size_t)cryptor->ctx.partial_length + (cryptor->ctx.final_held ? CC_BLOCK : 0);
    size_t total = buffered + n;
    if (cryptor->op == kCCDecrypt && cryptor->padding) {
        /* Padded decryption of 32 bytes gives (31 / 16) * 16 = 16, as the second block may be the
           padded last one. With 40 bytes the result is 32, because the 8 left over show that more
           must follow. */
        return total == 0 ? 0 : ((total - 1) / CC_BLOCK) * CC_BLOCK;
    }
    return (total / CC_BLOCK) * CC_BLOCK;
}

CCCryptorStatus CCCryptorUpdate(
    CCCryptorRef cryptor,
    const void *dataIn,
    size_t dataInLength,
    void *dataOut,
    size_t dataOutAvailable,
    size_t *dataOutMoved) {

    if (cryptor == NULL || (dataIn == NULL && dataInLength > 0) || dataOutMoved == NULL) {
        return kCCParamError;
    }
    *dataOutMoved = 0;
    if (cryptor->finished || (cryptor->mode == kCCModeGCM && !cryptor->iv_set)) {
        return kCCCallSequenceError;
    }
    /* The size is worked out before the context sees any input, so after kCCBufferTooSmall the
       cryptor is unchanged and the same call can be repeated with a larger buffer. */
    size_t needed = s_update_output(cryptor, dataInLength);
    if (needed > dataOutAvailable) {
        return kCCBufferTooSmall;
    }
    if (needed > 0 && dataOut == NULL) {
        return kCCParamError;
    }
    const uint8_t *in = dataIn;
    uint8_t *out = dataOut;
    size_t written = 0;
    cryptor->data_seen = true;
    /* The context takes int lengths: long inputs go in block-aligned pieces. */
    while (dataInLength > 0) {
        /* The margin of two blocks below INT_MAX is there because one piece can output more than
           its own length when bytes held from earlier calls come out with it, and that count must
           still fit the int `moved`. */
        size_t piece = dataInLength > (size_t)(INT_MAX - 2 * CC_BLOCK) ? (size_t)(INT_MAX - 2 * CC_BLOCK) : dataInLength;
        int moved = 0;
        if (!EVP_CipherUpdate(&cryptor->ctx, out + written, &moved, in, (int)piece)) {
            /* Part of the input may already have been processed, so the cryptor cannot be resumed
               and later calls get kCCCallSequenceError. */
            cryptor->finished = true;
            return kCCDecodeError;
        }
        written += (size_t)moved;
        in += piece;
        dataInLength -= piece;
    }
    if (written != needed) {
        abort(); /* the output bound above no longer matches the cipher context: never overrun a caller */
    }
    *dataOutMoved = written;
    return kCCSuccess;
}

CCCryptorStatus CCCryptorFinal(CCCryptorRef cryptor, void *dataOut, size_t dataOutAvailable, size_t *dataOutMoved) {
    if (cryptor == NULL || dataOutMoved == NULL) {
        return kCCParamError;
    }
    *dataOutMoved = 0;
    if (cryptor->finished || cryptor->mode == kCCModeGCM) {
        return kCCCallSequenceError;
    }
    size_t needed = 0;
    if (cryptor->mode == kCCModeCBC && cryptor->padding) {
        /* Encryption always adds a padding block's worth of output: 16 bytes, even after
           block-aligned input. Decryption removes at least one padding byte, so at most 15 remain. */
        needed = cryptor->op == kCCEncrypt ? CC_BLOCK : CC_BLOCK - 1;
    }
    if (needed > dataOutAvailable) {
        return kCCBufferTooSmall;
    }
    if (needed > 0 && dataOut == NULL) {
        return kCCParamError;
    }
    uint8_t scratch[1];
    int moved = 0;
    /* Set after the buffer checks, so a call refused for lack of room can be repeated, but before
       the final itself, which can run just once. */
    cryptor->finished = true;
    if (!EVP_CipherFinal_ex(&cryptor->ctx, needed > 0 ? dataOut : scratch, &moved)) {
        /* With padding, a failure means the data did not end in a valid padded block; without it,
           the CBC input was not a multiple of 16 bytes. */
        return cryptor->padding ? kCCDecodeError : kCCAlignmentError;
    }
    *dataOutMoved = (size_t)moved;
    return kCCSuccess;
}

CCCryptorStatus CCCryptorRelease(CCCryptorRef cryptor) {
    if (cryptor == NULL) {
        return kCCSuccess;
    }
    /* The context is cleaned up while its contents are still intact; the wipe then clears the key
       material and state in the struct before the memory is freed. CCCryptorCreateWithMode also
       comes here when setup fails, which requires the context to be initialized by then. */
    EVP_CIPHER_CTX_cleanup(&cryptor->ctx);
    OPENSSL_cleanse(cryptor, sizeof(*cryptor));
    free(cryptor);
    return kCCSuccess;
}

CCCryptorStatus CCCryptorGCMSetIV(CCCryptorRef cryptor, const void *iv, size_t ivLen) {
    if (cryptor == NULL || iv == NULL || ivLen == 0 || ivLen > 1024) {
        return kCCParamError;
    }
    if (cryptor->mode != kCCModeGCM || cryptor->iv_set || cryptor->finished) {
        return kCCCallSequenceError;
    }
    /* The length has to be set before the IV is loaded, or the context would read its default 12
       bytes. The null cipher and key keep those from creation, and -1 keeps the direction. */
    if (!EVP_CIPHER_CTX_ctrl(&cryptor->ctx, EVP_CIPHER_CTRL_SET_IV_LENGTH, (int)ivLen, NULL) ||
        !EVP_CipherInit_ex(&cryptor->ctx, NULL, NULL, NULL, iv, -1)) {
        return kCCParamError;
    }
    cryptor->iv_set = true;
    return kCCSuccess;
}

CCCryptorStatus CCCryptorGCMAddAAD(CCCryptorRef cryptor, const void *aData, size_t aDataLen) {
    if (cryptor == NULL || (aData == NULL && aDataLen > 0)) {
        return kCCParamError;
    }
    /* Even an update of zero bytes sets data_seen, so all associated data has to be added before
       the first CCCryptorUpdate call. Several calls here act as one continuous input. */
    if (cryptor->mode != kCCModeGCM || !cryptor->iv_set || cryptor->data_seen || cryptor->finished) {
        return kCCCallSequenceError;
    }
    const uint8_t *p = aData;
    while (aDataLen > 0) {
        size_t piece = aDataLen > (size_t)INT_MAX ? (size_t)INT_MAX : aDataLen;
        int moved = 0;
        /* The null output pointer is what makes the context treat the input as associated data
           rather than as text to encrypt or decrypt. */
        if (!EVP_CipherUpdate(&cryptor->ctx, NULL, &moved, p, (int)piece)) {
            return kCCParamError;
        }
        p += piece;
        aDataLen -= piece;
    }
    return kCCSuccess;
}

/* The tag is written when encrypting and read for comparison when decrypting. Updates hand out
   decrypted bytes before this check, so a caller must discard them unless this returns kCCSuccess.
   A message without data is allowed: only the IV is required. */
CCCryptorStatus CCCryptorGCMFinalize(CCCryptorRef cryptor, void *tag, size_t tagLength) {
    if (cryptor == NULL || tag == NULL || tagLength == 0 || tagLength > CC_BLOCK) {
        return kCCParamError;
    }
    if (cryptor->mode != kCCModeGCM || !cryptor->iv_set || cryptor->finished) {
        return kCCCallSequenceError;
    }
    cryptor->finished = true;
    uint8_t none[CC_BLOCK];
    int moved = 0;
    if (cryptor->op == kCCEncrypt) {
        if (!EVP_EncryptFinal_ex(&cryptor->ctx, none, &moved) ||
            !EVP_CIPHER_CTX_ctrl(&cryptor->ctx, EVP_CIPHER_CTRL_GET_TAG, (int)tagLength, tag)) {
            return kCCDecodeError;
        }
        return kCCSuccess;
    }
    /* The expected tag has to be in the context before the final call, which does the comparison. */
    if (!EVP_CIPHER_CTX_ctrl(&cryptor->ctx, EVP_CIPHER_CTRL_SET_TAG, (int)tagLength, tag)) {
        return kCCParamError;
    }
    /* The library compares the tags in constant time. */
    return EVP_DecryptFinal_ex(&cryptor->ctx, none, &moved) ? kCCSuccess : kCCDecodeError;
}

/* Key wrap */

/* Everything a wrap or an unwrap checks before it starts: the algorithm, the key-encryption key,
 * an input of whole 8-byte blocks no shorter than min_in, and room for needed bytes of output. */
static int s_wrap_checks(
    CCWrappingAlgorithm algorithm,
    const uint8_t *iv,
    size_t ivLen,
    const uint8_t *kek,
    size_t kekLen,
    const uint8_t *in,
    size_t in_len,
    size_t min_in,
    const uint8_t *out,
    const size_t *out_len,
    size_t needed) {

    if (algorithm != kCCWRAPAES || iv == NULL || ivLen != CCrfc3394_ivLen || kek == NULL) {
        return kCCParamError;
    }
    if (kekLen != 16 && kekLen != 24 && kekLen != 32) {
        return kCCKeySizeError;
    }
    /* The upper limit keeps the wrapped length, input plus 8, within the int that AES_wrap_key
       returns. */
    if (in == NULL || out == NULL || out_len == NULL || in_len < min_in || in_len % 8 != 0 ||
        in_len > (size_t)INT_MAX - 8) {
        return kCCParamError;
    }
    /* On entry *out_len is the room in the output buffer; the callers replace it with the size
       written only on success. */
    return *out_len < needed ? kCCBufferTooSmall : kCCSuccess;
}

int CCSymmetricKeyWrap(
    CCWrappingAlgorithm algorithm,
    const uint8_t *iv,
    const size_t ivLen,
    const uint8_t *kek,
    size_t kekLen,
    const uint8_t *rawKey,
    size_t rawKeyLen,
    uint8_t *wrappedKey,
    size_t *wrappedKeyLen) {

    /* The smallest key to wrap is 16 bytes, and the result is 8 bytes longer: a 32-byte key gives
       40. */
    int status = s_wrap_checks(
        algorithm, iv, ivLen, kek, kekLen, rawKey, rawKeyLen, 16, wrappedKey, wrappedKeyLen, rawKeyLen + 8);
    if (status != kCCSuccess) {
        return status;
    }
    AES_KEY key;
    if (AES_set_encrypt_key(kek, (unsigned)(kekLen * 8), &key) != 0) {
        return kCCKeySizeError;
    }
    int written = AES_wrap_key(&key, iv, wrappedKey, rawKey, rawKeyLen);
    /* Wiped before the result is examined, so the expanded key is cleared on failure as well. */
    OPENSSL_cleanse(&key, sizeof(key));
    if (written < 0 || (size_t)written != rawKeyLen + 8) {
        return kCCDecodeError;
    }
    *wrappedKeyLen = (size_t)written;
    return kCCSuccess;
}

int CCSymmetricKeyUnwrap(
    CCWrappingAlgorithm algorithm,
    const uint8_t *iv,
    const size_t ivLen,
    const uint8_t *kek,
    size_t kekLen,
    const uint8_t *wrappedKey,
    size_t wrappedKeyLen,
    uint8_t *rawKey,
    size_t *rawKeyLen) {

    /* For a wrappedKeyLen below 8 the subtraction wraps round to a huge value, but the minimum of
       24 is checked first and rejects such input before the size is used. */
    int status = s_wrap_checks(
        algorithm, iv, ivLen, kek, kekLen, wrappedKey, wrappedKeyLen, 24, rawKey, rawKeyLen, wrappedKeyLen - 8);
    if (status != kCCSuccess) {
        return status;
    }
    /* Unwrapped into a scratch block first: a key that fails its integrity check never reaches the caller. */
    uint8_t *scratch = malloc(wrappedKeyLen - 8);
    if (scratch == NULL) {
        return kCCMemoryFailure;
    }
    AES_KEY key;
    /* Stays negative if the key setup fails, which leads to the same kCCDecodeError as a failed
       integrity check. */
    int written = -1;
    if (AES_set_decrypt_key(kek, (unsigned)(kekLen * 8), &key) == 0) {
        written = AES_unwrap_key(&key, iv, scratch, wrappedKey, wrappedKeyLen);
    }
    OPENSSL_cleanse(&key, sizeof(key));
    if (written >= 0 && (size_t)written == wrappedKeyLen - 8) {
        memcpy(rawKey, scratch, (size_t)written);
        *rawKeyLen = (size_t)written;
        status = kCCSuccess;
    } else {
        status = kCCDecodeError;
    }
    /* Runs on both outcomes, since the scratch block holds key bytes after a success too. */
    OPENSSL_cleanse(scratch, wrappedKeyLen - 8);
    free(scratch);
    return status;
}
