/* AES-256 CBC, CTR, GCM and key wrap over the platform's cryptors: one encryptor and one decryptor per cipher. */

#include <nvx/cal/symmetric_cipher.h>

#include <nvx/common/allocator.h>
#include <nvx/common/error.h>

#include <platform/commoncrypto.h>

#include "cal_private.h"

#define NVX_GCM_IV_LEN 12
#define NVX_GCM_TAG_LEN 16
#define NVX_KEYWRAP_BLOCK 8
/* Enough for a wrapped 256-bit key without growing: 32 bytes of key plus the 8 that wrapping adds. */
#define NVX_KEYWRAP_INITIAL_CAPACITY 40

/* One allocation holds both the generic cipher and the platform state. The generic part's impl
   points back to this block, which is how the vtable functions get from one to the other. The
   cryptors stay null for key wrap, which uses one-shot calls instead. */
struct cc_aes_cipher {
    struct nvx_symmetric_cipher cipher;
    CCCryptorRef encryptor;
    CCCryptorRef decryptor;
    struct nvx_byte_buf working_buffer; /* key wrap: the input, until finalisation */
};

/* The references are nulled because this can run twice on one object: a failed s_make_cryptors
   releases them, and s_destroy then does so again. */
static void s_release_cryptors(struct cc_aes_cipher *cc) {
    CCCryptorRelease(cc->encryptor);
    CCCryptorRelease(cc->decryptor);
    cc->encryptor = NULL;
    cc->decryptor = NULL;
}

/* Also serves as the error path of s_new, so it must cope with an object that is only partly
   built; the zeroed allocation makes that possible. */
static void s_destroy(struct nvx_symmetric_cipher *cipher) {
    struct cc_aes_cipher *cc = cipher->impl;
    /* Copied out first, because the cipher lies inside the block that is wiped before it is
       released. */
    struct nvx_allocator *allocator = cipher->allocator;
    nvx_byte_buf_clean_up_secure(&cipher->key);
    nvx_byte_buf_clean_up_secure(&cipher->iv);
    nvx_byte_buf_clean_up_secure(&cipher->tag);
    nvx_byte_buf_clean_up_secure(&cipher->aad);
    s_release_cryptors(cc);
    nvx_byte_buf_clean_up_secure(&cc->working_buffer);
    nvx_secure_zero(cc, sizeof(*cc));
    nvx_mem_release(allocator, cc);
}

/* Creates both cryptors from the kept key and IV (and, for GCM, associated data). */
static int s_make_cryptors(struct cc_aes_cipher *cc, CCMode mode) {
    struct nvx_symmetric_cipher *cipher = &cc->cipher;
    /* Only CBC pads, so only its ciphertext is longer than the plaintext: 20 bytes become 32. CTR
       and GCM keep the length. */
    CCPadding padding = mode == kCCModeCBC ? ccPKCS7Padding : ccNoPadding;
    CCModeOptions options = mode == kCCModeCBC ? 0 : kCCModeOptionCTR_BE;
    /* GCM gets its IV through a separate call below, once the cryptor exists. */
    const void *iv = mode == kCCModeGCM ? NULL : cipher->iv.buffer;
    CCCryptorRef *refs[2] = {&cc->encryptor, &cc->decryptor};
    /* Relies on kCCEncrypt being 0 and kCCDecrypt being 1, so that the operation also indexes
       refs. Both directions are made up front because the caller's choice is not known yet. */
    for (CCOperation op = kCCEncrypt; op <= kCCDecrypt; ++op) {
        CCCryptorRef *ref = refs[op];
        if (CCCryptorCreateWithMode(
                op, mode, kCCAlgorithmAES, padding, iv, cipher->key.buffer, cipher->key.len, NULL, 0, 0, options, ref) !=
            kCCSuccess) {
            goto error;
        }
        if (mode == kCCModeGCM) {
            if (CCCryptorGCMSetIV(*ref, cipher->iv.buffer, cipher->iv.len) != kCCSuccess) {
                goto error;
            }
            /* Associated data has to go in before any text is processed, so it is added here and
               not on the first update. */
            if (cipher->aad.len > 0 && CCCryptorGCMAddAAD(*ref, cipher->aad.buffer, cipher->aad.len) != kCCSuccess) {
                goto error;
            }
        }
    }
    return NVX_OP_SUCCESS;
error:
    /* Drops the encryptor too when only the decryptor failed, so the object never keeps half a
       pair. */
    s_release_cryptors(cc);
    return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

/* For failures after which the cryptor's progress can't be relied on: the error state blocks
   further use until a reset. Errors found before the cryptor is touched are raised directly and
   leave the state alone. */
static int s_fail(struct nvx_symmetric_cipher *cipher, int error) {
    cipher->state = NVX_SYMMETRIC_CIPHER_ERROR;
    return nvx_raise_error(error);
}

static int s_update(struct nvx_symmetric_cipher *cipher, CCCryptorRef cryptor, struct nvx_byte_cursor input, struct nvx_byte_buf *out) {
    /* Up to 15 bytes held back from earlier calls can come out together with this input, hence a
       block less one on top: 20 bytes of input ask for room for 35. The check precedes the cryptor
       call, so after a short-buffer error no input has been consumed and the same call can be
       repeated with more room. */
    if (nvx_symmetric_cipher_try_ensure_sufficient_buffer_space(out, input.len + cipher->block_size - 1)) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    size_t moved = 0;
    if (CCCryptorUpdate(cryptor, input.ptr, input.len, out->buffer + out->len, out->capacity - out->len, &moved) !=
        kCCSuccess) {
        return s_fail(cipher, NVX_ERROR_INVALID_ARGUMENT);
    }
    /* Advances by what was written, not by the input length: in CBC, a first call with 20 bytes
       writes 16 and holds 4 back. */
    out->len += moved;
    return NVX_OP_SUCCESS;
}

static int s_encrypt(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor input, struct nvx_byte_buf *out) {
    struct cc_aes_cipher *cc = cipher->impl;
    return s_update(cipher, cc->encryptor, input, out);
}

static int s_decrypt(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor input, struct nvx_byte_buf *out) {
    struct cc_aes_cipher *cc = cipher->impl;
    return s_update(cipher, cc->decryptor, input, out);
}

/* Flushes what the cryptor still holds. For CBC encryption that is the last, padded block, a whole
   extra one when the input was already a multiple of 16; CBC decryption strips the padding again.
   CTR has nothing left to write. */
static int s_final(struct nvx_symmetric_cipher *cipher, CCCryptorRef cryptor, struct nvx_byte_buf *out) {
    if (nvx_symmetric_cipher_try_ensure_sufficient_buffer_space(out, cipher->block_size)) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    size_t moved = 0;
    if (CCCryptorFinal(cryptor, out->buffer + out->len, out->capacity - out->len, &moved) != kCCSuccess) {
        return s_fail(cipher, NVX_ERROR_INVALID_ARGUMENT);
    }
    out->len += moved;
    return NVX_OP_SUCCESS;
}

static int s_finalize_encryption(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out) {
    struct cc_aes_cipher *cc = cipher->impl;
    return s_final(cipher, cc->encryptor, out);
}

static int s_finalize_decryption(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out) {
    struct cc_aes_cipher *cc = cipher->impl;
    return s_final(cipher, cc->decryptor, out);
}

/* Rebuilds the cryptors instead of rewinding them. The key, IV and associated data are kept in the
   cipher, so the new pair starts exactly where the first one did. A failure leaves no cryptors
   behind, so the error state is set to keep the cipher from being used. */
static int s_reset_cryptors(struct nvx_symmetric_cipher *cipher, CCMode mode) {
    struct cc_aes_cipher *cc = cipher->impl;
    s_release_cryptors(cc);
    nvx_byte_buf_secure_zero(&cc->working_buffer);
    if (s_make_cryptors(cc, mode)) {
        cipher->state = NVX_SYMMETRIC_CIPHER_ERROR;
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static int s_cbc_reset(struct nvx_symmetric_cipher *cipher) {
    return s_reset_cryptors(cipher, kCCModeCBC);
}

static int s_ctr_reset(struct nvx_symmetric_cipher *cipher) {
    return s_reset_cryptors(cipher, kCCModeCTR);
}

/* GCM */

/* The tag must be the full 16 bytes: a shorter one would be read past its end. */
static int s_check_gcm_tag(struct nvx_symmetric_cipher *cipher) {
    /* A tag that was not set yet is a caller's mistake that can be put right, so the state stays
       as it is; a tag of the wrong length puts the cipher in error. */
    if (cipher->tag.len == 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (cipher->tag.len != NVX_GCM_TAG_LEN) {
        return s_fail(cipher, NVX_ERROR_CAL_INVALID_CIPHER_MATERIAL_SIZE_FOR_ALGORITHM);
    }
    return NVX_OP_SUCCESS;
}

/* Demands the tag before the first byte is decrypted, although it is only compared at
   finalisation. */
static int s_gcm_decrypt(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor input, struct nvx_byte_buf *out) {
    if (s_check_gcm_tag(cipher)) {
        return NVX_OP_ERR;
    }
    return s_decrypt(cipher, input, out);
}

/* Writes nothing to out, since GCM has no trailing block. The result is the tag, which the caller
   fetches from the cipher afterwards. */
static int s_gcm_finalize_encryption(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out) {
    (void)out;
    struct cc_aes_cipher *cc = cipher->impl;
    /* Whatever tag the caller set gives way to the computed one, in a buffer that holds it. */
    if (cipher->tag.capacity < NVX_GCM_TAG_LEN) {
        nvx_byte_buf_clean_up_secure(&cipher->tag);
        nvx_byte_buf_init(&cipher->tag, cipher->allocator, NVX_GCM_TAG_LEN);
    }
    /* Length 0 until the call succeeds, so a failure leaves an empty tag and not stale bytes. */
    cipher->tag.len = 0;
    if (CCCryptorGCMFinalize(cc->encryptor, cipher->tag.buffer, NVX_GCM_TAG_LEN) != kCCSuccess) {
        return s_fail(cipher, NVX_ERROR_INVALID_ARGUMENT);
    }
    cipher->tag.len = NVX_GCM_TAG_LEN;
    return NVX_OP_SUCCESS;
}

static int s_gcm_finalize_decryption(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out) {
    (void)out;
    struct cc_aes_cipher *cc = cipher->impl;
    if (s_check_gcm_tag(cipher)) {
        return NVX_OP_ERR;
    }
    /* When decrypting, this call compares the given tag with the computed one and fails on a
       mismatch. The plaintext has already been handed out by the decrypt calls, so the caller must
       not rely on it until this succeeds. */
    if (CCCryptorGCMFinalize(cc->decryptor, cipher->tag.buffer, NVX_GCM_TAG_LEN) != kCCSuccess) {
        return s_fail(cipher, NVX_ERROR_INVALID_ARGUMENT);
    }
    return NVX_OP_SUCCESS;
}

static int s_gcm_reset(struct nvx_symmetric_cipher *cipher) {
    /* The old tag belongs to the previous message. A decrypting caller has to set a new one, or
       s_gcm_decrypt refuses. */
    nvx_byte_buf_clean_up_secure(&cipher->tag);
    return s_reset_cryptors(cipher, kCCModeGCM);
}

/* Key wrap */

static int s_keywrap_gather(struct nvx_symmetric_cipher *cipher, struct nvx_byte_cursor input, struct nvx_byte_buf *out) {
    (void)out;
    struct cc_aes_cipher *cc = cipher->impl;
    /* Key wrap works on the whole input at once, so both directions only collect here and leave
       out untouched. The secure append is used because the data may be a plain key. */
    return nvx_byte_buf_append_dynamic_secure(&cc->working_buffer, &input);
}

static int s_keywrap_finalize(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out, bool wrap) {
    struct cc_aes_cipher *cc = cipher->impl;
    /* Nothing was gathered, so there is nothing to wrap or unwrap. */
    if (cc->working_buffer.len == 0) {
        return s_fail(cipher, NVX_ERROR_INVALID_STATE);
    }
    /* Sized for wrapping, which adds 8 bytes: 32 become 40. Unwrapping gives back 8 fewer than it
       takes, so the same room is more than enough. */
    if (nvx_symmetric_cipher_try_ensure_sufficient_buffer_space(out, cc->working_buffer.len + NVX_KEYWRAP_BLOCK)) {
        return nvx_raise_error(NVX_ERROR_SHORT_BUFFER);
    }
    /* Goes in as the room available and comes back as the number of bytes produced. */
    size_t written = out->capacity - out->len;
    int status = wrap ? CCSymmetricKeyWrap(
                            kCCWRAPAES, CCrfc3394_iv, CCrfc3394_ivLen, cipher->key.buffer, cipher->key.len,
                            cc->working_buffer.buffer, cc->working_buffer.len, out->buffer + out->len, &written)
                      : CCSymmetricKeyUnwrap(
                            kCCWRAPAES, CCrfc3394_iv, CCrfc3394_ivLen, cipher->key.buffer, cipher->key.len,
                            cc->working_buffer.buffer, cc->working_buffer.len, out->buffer + out->len, &written);
    /* When unwrapping, this also covers the integrity check built into RFC 3394, which fails for a
       wrong key or altered data. */
    if (status != kCCSuccess) {
        return s_fail(cipher, NVX_ERROR_INVALID_STATE);
    }
    out->len += written;
    return NVX_OP_SUCCESS;
}

static int s_keywrap_finalize_encryption(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out) {
    return s_keywrap_finalize(cipher, out, true);
}

static int s_keywrap_finalize_decryption(struct nvx_symmetric_cipher *cipher, struct nvx_byte_buf *out) {
    return s_keywrap_finalize(cipher, out, false);
}

static int s_keywrap_reset(struct nvx_symmetric_cipher *cipher) {
    struct cc_aes_cipher *cc = cipher->impl;
    /* Empties the gathered input but keeps the buffer; there are no cryptors to rebuild. */
    nvx_byte_buf_secure_zero(&cc->working_buffer);
    return NVX_OP_SUCCESS;
}

static struct nvx_symmetric_cipher_vtable s_aes_cbc_vtable = {
    .alg_name = "AES-CBC 256",
    .provider = "CommonCrypto",
    .destroy = s_destroy,
    .reset = s_cbc_reset,
    .encrypt = s_encrypt,
    .decrypt = s_decrypt,
    .finalize_encryption = s_finalize_encryption,
    .finalize_decryption = s_finalize_decryption,
};

/* Differs from the CBC table only in its names and reset, as the mode is fixed when the cryptors
   are made. */
static struct nvx_symmetric_cipher_vtable s_aes_ctr_vtable = {
    .alg_name = "AES-CTR 256",
    .provider = "CommonCrypto",
    .destroy = s_destroy,
    .reset = s_ctr_reset,
    .encrypt = s_encrypt,
    .decrypt = s_decrypt,
    .finalize_encryption = s_finalize_encryption,
    .finalize_decryption = s_finalize_decryption,
};

/* Encryption uses the common update; the other steps have their own versions because they handle
   the tag. */
static struct nvx_symmetric_cipher_vtable s_aes_gcm_vtable = {
    .alg_name = "AES-GCM 256",
    .provider = "CommonCrypto",
    .destroy = s_destroy,
    .reset = s_gcm_reset,
    .encrypt = s_encrypt,
    .decrypt = s_gcm_decrypt,
    .finalize_encryption = s_gcm_finalize_encryption,
    .finalize_decryption = s_gcm_finalize_decryption,
};

static struct nvx_symmetric_cipher_vtable s_aes_keywrap_vtable = {
    .alg_name = "AES-KEYWRAP 256",
    .provider = "CommonCrypto",
    .destroy = s_destroy,
    .reset = s_keywrap_reset,
    .encrypt = s_keywrap_gather,
    .decrypt = s_keywrap_gather,
    .finalize_encryption = s_keywrap_finalize_encryption,
    .finalize_decryption = s_keywrap_finalize_decryption,
};

/* Checks the material, then builds the object; the cryptors come last. */
static struct nvx_symmetric_cipher *s_new(
    struct nvx_allocator *allocator,
    struct nvx_symmetric_cipher_vtable *vtable,
    CCMode mode,
    const struct nvx_byte_cursor *key,
    const struct nvx_byte_cursor *iv,
    size_t iv_length,
    const struct nvx_byte_cursor *aad) {

    /* Lengths are checked before anything is allocated, so these exits have nothing to free. A
       null key or IV passes, as it asks for a generated one. */
    if (key != NULL && key->len != NVX_AES_256_KEY_BYTE_LEN) {
        nvx_raise_error(NVX_ERROR_CAL_INVALID_KEY_LENGTH_FOR_ALGORITHM);
        return NULL;
    }
    if (iv != NULL && iv->len != iv_length) {
        nvx_raise_error(NVX_ERROR_CAL_INVALID_CIPHER_MATERIAL_SIZE_FOR_ALGORITHM);
        return NULL;
    }
    /* Zeroed memory matters here: from this point on s_destroy may run with buffers and cryptors
       that were never set. */
    struct cc_aes_cipher *cc = nvx_mem_calloc(allocator, 1, sizeof(struct cc_aes_cipher));
    if (!cc) {
        return NULL;
    }
    struct nvx_symmetric_cipher *cipher = &cc->cipher;
    cipher->allocator = allocator;
    cipher->vtable = vtable;
    cipher->impl = cc;
    /* Also sets how much spare room the update and finalise functions ask for. */
    cipher->block_size = vtable == &s_aes_keywrap_vtable ? NVX_KEYWRAP_BLOCK : NVX_AES_256_CIPHER_BLOCK_SIZE;
    cipher->key_length_bits = NVX_AES_256_KEY_BIT_LEN;
    cipher->state = NVX_SYMMETRIC_CIPHER_READY;
    if (nvx_cal_cipher_take_material(cipher, key, iv, iv_length, mode == kCCModeCTR)) {
        s_destroy(cipher);
        return NULL;
    }
    if (aad != NULL && aad->len > 0 && nvx_byte_buf_init_copy_from_cursor(&cipher->aad, allocator, *aad)) {
        s_destroy(cipher);
        return NULL;
    }
    /* Key wrap returns before the cryptors are made; it needs only the key and the gathering
       buffer. */
    if (vtable == &s_aes_keywrap_vtable) {
        if (nvx_byte_buf_init(&cc->working_buffer, allocator, NVX_KEYWRAP_INITIAL_CAPACITY)) {
            s_destroy(cipher);
            return NULL;
        }
        return cipher;
    }
    if (s_make_cryptors(cc, mode)) {
        s_destroy(cipher);
        return NULL;
    }
    return cipher;
}

struct nvx_symmetric_cipher *nvx_aes_cbc_256_new(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *key,
    const struct nvx_byte_cursor *iv) {
    return s_new(allocator, &s_aes_cbc_vtable, kCCModeCBC, key, iv, NVX_AES_256_CIPHER_BLOCK_SIZE, NULL);
}

struct nvx_symmetric_cipher *nvx_aes_ctr_256_new(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *key,
    const struct nvx_byte_cursor *iv) {
    /* The IV is the full 16-byte initial counter block, unlike the 12 bytes GCM takes. */
    return s_new(allocator, &s_aes_ctr_vtable, kCCModeCTR, key, iv, NVX_AES_256_CIPHER_BLOCK_SIZE, NULL);
}

struct nvx_symmetric_cipher *nvx_aes_gcm_256_new(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *key,
    const struct nvx_byte_cursor *iv,
    const struct nvx_byte_cursor *aad) {
    return s_new(allocator, &s_aes_gcm_vtable, kCCModeGCM, key, iv, NVX_GCM_IV_LEN, aad);
}

struct nvx_symmetric_cipher *nvx_aes_keywrap_256_new(struct nvx_allocator *allocator, const struct nvx_byte_cursor *key) {
    /* The mode is a placeholder that never reaches a cryptor, and the IV length is 0 because the
       wrap calls use the fixed RFC 3394 value. */
    return s_new(allocator, &s_aes_keywrap_vtable, 0, key, NULL, 0, NULL);
}
