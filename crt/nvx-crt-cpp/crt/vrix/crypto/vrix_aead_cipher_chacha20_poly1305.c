/*
 * Describes ChaCha20-Poly1305 as a record cipher, adding only context setup, keying and cleanup of
 * its own. Records go through the shared vrix_aead_seal and vrix_aead_open, which work on whatever
 * algorithm set_key put into evp_aead_ctx, so init and set_key must come first.
 */
#include <openssl/aead.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_errno.h"
#include "vrix_aead_internal.h"

static bool vrix_aead_chacha20_poly1305_available(void)
{
    return true;
}

static int vrix_aead_chacha20_poly1305_init(struct vrix_session_key *key)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_aead_ctx);
    EVP_AEAD_CTX_zero(key->evp_aead_ctx);
    return 0;
}

static int vrix_aead_chacha20_poly1305_set_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_aead_ctx);
    VRIX_ENSURE_REF(in);
    /* The algorithm has a single key size, 256 bits, so the length is fixed here rather than
       passed in. */
    VRIX_ENSURE(in->size == 32, VRIX_ERR_SAFETY);
    VRIX_ENSURE(EVP_AEAD_CTX_init(key->evp_aead_ctx, EVP_aead_chacha20_poly1305(), in->data, in->size,
                                  VRIX_AEAD_TAG_LEN, NULL)
                        == 1,
                VRIX_ERR_KEY_INIT);
    return 0;
}

static int vrix_aead_chacha20_poly1305_destroy_key(struct vrix_session_key *key)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_aead_ctx);
    EVP_AEAD_CTX_cleanup(key->evp_aead_ctx);
    return 0;
}

/* The nonce is 12 fixed bytes and nothing per record. set_ktls_info is not named, so it is NULL
   and must be tested before a call. */
const struct vrix_cipher vrix_chacha20_poly1305 = {
    .kind = VRIX_AEAD,
    .io.aead = { .fixed_iv_size = 12,
                 .record_iv_size = 0,
                 .tag_size = VRIX_AEAD_TAG_LEN,
                 .decrypt = vrix_aead_open,
                 .encrypt = vrix_aead_seal },
    .key_material_size = 32,
    .is_available = vrix_aead_chacha20_poly1305_available,
    .init = vrix_aead_chacha20_poly1305_init,
    .set_decryption_key = vrix_aead_chacha20_poly1305_set_key,
    .set_encryption_key = vrix_aead_chacha20_poly1305_set_key,
    .destroy_key = vrix_aead_chacha20_poly1305_destroy_key,
};
