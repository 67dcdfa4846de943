/*
 * Runs RC4 through libcrypto's EVP interface as a stream cipher with 16-byte keys. Setting a key
 * starts the key stream, and each later call consumes as many bytes of it as it processes. Both
 * ends must therefore handle records in the same order, without skipping or repeating one. Both
 * directions share one update routine and differ in the EVP call and the error code.
 */
#include <limits.h>

#include <openssl/cipher.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_errno.h"
#include "vrix_cbc_internal.h"

static bool vrix_stream_cipher_rc4_available(void)
{
    return EVP_rc4() != NULL;
}

static int rc4_update(struct vrix_session_key *key, struct vrix_blob *in, struct vrix_blob *out, bool encrypt)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_cipher_ctx);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(out->size >= in->size, VRIX_ERR_SAFETY);
    /* EVP takes the length as an int, so a larger size would not survive the cast below. */
    VRIX_ENSURE(in->size <= INT_MAX, VRIX_ERR_SAFETY);
    int failure = encrypt ? VRIX_ERR_ENCRYPT : VRIX_ERR_DECRYPT;
    int produced = 0;
    /* The key stream runs on across records: no IV is loaded. */
    int ok = encrypt ? EVP_EncryptUpdate(key->evp_cipher_ctx, out->data, &produced, in->data, (int) in->size)
                     : EVP_DecryptUpdate(key->evp_cipher_ctx, out->data, &produced, in->data, (int) in->size);
    VRIX_ENSURE(ok == 1, failure);
    /* A stream cipher neither buffers nor pads, so exactly as many bytes must come out as went in. */
    VRIX_ENSURE(produced >= 0 && (uint32_t) produced == in->size, failure);
    return 0;
}

static int vrix_stream_cipher_rc4_encrypt(struct vrix_session_key *key, struct vrix_blob *in, struct vrix_blob *out)
{
    return rc4_update(key, in, out, true);
}

static int vrix_stream_cipher_rc4_decrypt(struct vrix_session_key *key, struct vrix_blob *in, struct vrix_blob *out)
{
    return rc4_update(key, in, out, false);
}

static int vrix_stream_cipher_rc4_set_decryption_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_cipher_ctx);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE(in->size == 16, VRIX_ERR_SAFETY);
    /* Loads the cipher and the key together and restarts the key stream from its beginning; RC4
       has no IV, hence the last null. */
    VRIX_ENSURE(EVP_DecryptInit_ex(key->evp_cipher_ctx, EVP_rc4(), NULL, in->data, NULL) == 1, VRIX_ERR_KEY_INIT);
    return 0;
}

static int vrix_stream_cipher_rc4_set_encryption_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_cipher_ctx);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE(in->size == 16, VRIX_ERR_SAFETY);
    VRIX_ENSURE(EVP_EncryptInit_ex(key->evp_cipher_ctx, EVP_rc4(), NULL, in->data, NULL) == 1, VRIX_ERR_KEY_INIT);
    return 0;
}

/* key_material_size matches the 16 bytes that both key setters insist on. They also need an
   allocated evp_cipher_ctx, which vrix_session_key_alloc supplies. */
const struct vrix_cipher vrix_rc4 = {
    .kind = VRIX_STREAM,
    .io.stream = { .decrypt = vrix_stream_cipher_rc4_decrypt, .encrypt = vrix_stream_cipher_rc4_encrypt },
    .key_material_size = 16,
    .is_available = vrix_stream_cipher_rc4_available,
    .init = vrix_evp_cipher_init,
    .set_decryption_key = vrix_stream_cipher_rc4_set_decryption_key,
    .set_encryption_key = vrix_stream_cipher_rc4_set_encryption_key,
    .destroy_key = vrix_evp_cipher_destroy,
};
