#include <openssl/mem.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_errno.h"

int vrix_session_key_alloc(struct vrix_session_key *key)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE(key->evp_cipher_ctx == NULL, VRIX_ERR_SAFETY);
    key->evp_cipher_ctx = EVP_CIPHER_CTX_new();
    VRIX_ENSURE(key->evp_cipher_ctx != NULL, VRIX_ERR_NULL);
    /* The new cipher context stays in the key; freeing the key releases it. */
    VRIX_ENSURE(key->evp_aead_ctx == NULL, VRIX_ERR_SAFETY);
    key->evp_aead_ctx = OPENSSL_malloc(sizeof(*key->evp_aead_ctx));
    if (key->evp_aead_ctx == NULL) {
        EVP_CIPHER_CTX_free(key->evp_cipher_ctx);
        key->evp_cipher_ctx = NULL;
        VRIX_BAIL(VRIX_ERR_NULL);
    }
    EVP_AEAD_CTX_zero(key->evp_aead_ctx);
    return 0;
}

int vrix_session_key_free(struct vrix_session_key *key)
{
    if (key == NULL) {
        return 0;
    }
    if (key->evp_cipher_ctx != NULL) {
        EVP_CIPHER_CTX_free(key->evp_cipher_ctx);
        key->evp_cipher_ctx = NULL;
    }
    if (key->evp_aead_ctx != NULL) {
        EVP_AEAD_CTX_free(key->evp_aead_ctx);
        key->evp_aead_ctx = NULL;
    }
    return 0;
}

/* Clearing the pointer makes a second call free nothing instead of freeing twice. */
int vrix_crypto_free(uint8_t **data)
{
    if (data != NULL && *data != NULL) {
        OPENSSL_free(*data);
        *data = NULL;
    }
    return 0;
}
