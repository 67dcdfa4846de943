/*
 * Holds the block-cipher helpers that the CBC and composite ciphers share, and describes AES-128
 * and AES-256 in CBC mode on top of them. The key is installed once and stays in evp_cipher_ctx;
 * each record then brings its own IV, which restarts the chain without keying again. The calls run
 * init, set key, any number of updates, destroy. Direction is chosen both when keying and on each
 * update, and the two must agree.
 */
#include <limits.h>

#include <openssl/cipher.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_errno.h"
#include "vrix_cbc_internal.h"

int vrix_evp_cipher_init(struct vrix_session_key *key)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_cipher_ctx);
    /* Gives the context a defined empty state, which both the first keying and a destroy without
       any keying rely on. */
    EVP_CIPHER_CTX_init(key->evp_cipher_ctx);
    return 0;
}

int vrix_evp_cipher_destroy(struct vrix_session_key *key)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_cipher_ctx);
    /* Frees what the context holds, including the expanded key; the context struct itself still
       belongs to the session key. */
    EVP_CIPHER_CTX_cleanup(key->evp_cipher_ctx);
    return 0;
}

int vrix_evp_cipher_set_key(struct vrix_session_key *key, struct vrix_blob *in, const EVP_CIPHER *cipher,
                            uint32_t key_size, bool encrypt)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_cipher_ctx);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE(in->size == key_size, VRIX_ERR_SAFETY);
    VRIX_ENSURE(cipher != NULL, VRIX_ERR_KEY_INIT);
    /* The IV is left NULL here because it changes with each record; vrix_evp_cipher_update
       supplies it. */
    int ok = encrypt ? EVP_EncryptInit_ex(key->evp_cipher_ctx, cipher, NULL, in->data, NULL)
                     : EVP_DecryptInit_ex(key->evp_cipher_ctx, cipher, NULL, in->data, NULL);
    VRIX_ENSURE(ok == 1, VRIX_ERR_KEY_INIT);
    /* The record layer adds and checks the TLS padding itself. */
    VRIX_ENSURE(EVP_CIPHER_CTX_set_padding(key->evp_cipher_ctx, 0) == 1, VRIX_ERR_KEY_INIT);
    return 0;
}

int vrix_evp_cipher_update(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *in,
                           struct vrix_blob *out, bool encrypt, bool exact_out)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_cipher_ctx);
    VRIX_ENSURE_REF(iv);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(out);
    if (exact_out) {
        VRIX_ENSURE(out->size == in->size, VRIX_ERR_SAFETY);
    } else {
        VRIX_ENSURE(out->size >= in->size, VRIX_ERR_SAFETY);
    }
    /* The EVP update calls take an int length, so a larger size would turn negative in the cast
       below. */
    VRIX_ENSURE(in->size <= INT_MAX, VRIX_ERR_SAFETY);
    int failure = encrypt ? VRIX_ERR_ENCRYPT : VRIX_ERR_DECRYPT;
    /* A NULL cipher and key keep those already installed and replace only the IV, so the context
       must have been keyed before. */
    int ok = encrypt ? EVP_EncryptInit_ex(key->evp_cipher_ctx, NULL, NULL, NULL, iv->data)
                     : EVP_DecryptInit_ex(key->evp_cipher_ctx, NULL, NULL, NULL, iv->data);
    VRIX_ENSURE(ok == 1, VRIX_ERR_KEY_INIT);
    int produced = 0;
    /* No final call follows. With padding off, whole blocks come out at once, even when
       decrypting, where padding would hold the last block back. For AES, 32 bytes in give 32 out,
       but 20 give 16 and fail the length check below. */
    ok = encrypt ? EVP_EncryptUpdate(key->evp_cipher_ctx, out->data, &produced, in->data, (int) in->size)
                 : EVP_DecryptUpdate(key->evp_cipher_ctx, out->data, &produced, in->data, (int) in->size);
    VRIX_ENSURE(ok == 1, failure);
    /* A part block stays buffered in the context and comes back short here. */
    VRIX_ENSURE(produced >= 0 && (uint32_t) produced == in->size, failure);
    return 0;
}

static bool vrix_cbc_cipher_aes128_available(void)
{
    return EVP_aes_128_cbc() != NULL;
}

static bool vrix_cbc_cipher_aes256_available(void)
{
    return EVP_aes_256_cbc() != NULL;
}

static int vrix_cbc_cipher_aes_encrypt(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *in,
                                       struct vrix_blob *out)
{
    /* CBC records may go to a larger output buffer, so exact_out is false; the key size plays no
       part here, as the context already knows it. */
    return vrix_evp_cipher_update(key, iv, in, out, true, false);
}

static int vrix_cbc_cipher_aes_decrypt(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *in,
                                       struct vrix_blob *out)
{
    return vrix_evp_cipher_update(key, iv, in, out, false, false);
}

static int vrix_cbc_cipher_aes128_set_decryption_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    /* Decryption needs its own key setup, which is why CBC ciphers have two set-key functions
       where the AEAD ciphers share one. */
    return vrix_evp_cipher_set_key(key, in, EVP_aes_128_cbc(), 16, false);
}

static int vrix_cbc_cipher_aes128_set_encryption_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    return vrix_evp_cipher_set_key(key, in, EVP_aes_128_cbc(), 16, true);
}

static int vrix_cbc_cipher_aes256_set_decryption_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    return vrix_evp_cipher_set_key(key, in, EVP_aes_256_cbc(), 32, false);
}

static int vrix_cbc_cipher_aes256_set_encryption_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    return vrix_evp_cipher_set_key(key, in, EVP_aes_256_cbc(), 32, true);
}

/* record_iv_size equals the block size because CBC needs one full block of IV for each record. */
const struct vrix_cipher vrix_aes128 = {
    .kind = VRIX_CBC,
    .io.cbc = { .block_size = 16,
                .record_iv_size = 16,
                .decrypt = vrix_cbc_cipher_aes_decrypt,
                .encrypt = vrix_cbc_cipher_aes_encrypt },
    .key_material_size = 16,
    .is_available = vrix_cbc_cipher_aes128_available,
    .init = vrix_evp_cipher_init,
    .set_decryption_key = vrix_cbc_cipher_aes128_set_decryption_key,
    .set_encryption_key = vrix_cbc_cipher_aes128_set_encryption_key,
    .destroy_key = vrix_evp_cipher_destroy,
};

/* Differs from vrix_aes128 only in key length and the functions tied to it; AES has 16-byte blocks
   at both key sizes. */
const struct vrix_cipher vrix_aes256 = {
    .kind = VRIX_CBC,
    .io.cbc = { .block_size = 16,
                .record_iv_size = 16,
                .decrypt = vrix_cbc_cipher_aes_decrypt,
                .encrypt = vrix_cbc_cipher_aes_encrypt },
    .key_material_size = 32,
    .is_available = vrix_cbc_cipher_aes256_available,
    .init = vrix_evp_cipher_init,
    .set_decryption_key = vrix_cbc_cipher_aes256_set_decryption_key,
    .set_encryption_key = vrix_cbc_cipher_aes256_set_encryption_key,
    .destroy_key = vrix_evp_cipher_destroy,
};
