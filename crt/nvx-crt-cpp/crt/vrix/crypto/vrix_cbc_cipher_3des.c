/*
 * Describes triple DES in CBC mode as a record cipher. The functions here only bind the algorithm,
 * its 24-byte key and the direction to the shared vrix_evp_cipher helpers, which keep the state in
 * the session key's evp_cipher_ctx.
 */
#include <openssl/cipher.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_errno.h"
#include "vrix_cbc_internal.h"

static bool vrix_cbc_cipher_3des_available(void)
{
    return EVP_des_ede3_cbc() != NULL;
}

static int vrix_cbc_cipher_3des_encrypt(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *in,
                                        struct vrix_blob *out)
{
    /* The last argument lets out be larger than in; in itself must be a whole number of 8-byte
       blocks. */
    return vrix_evp_cipher_update(key, iv, in, out, true, false);
}

static int vrix_cbc_cipher_3des_decrypt(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *in,
                                        struct vrix_blob *out)
{
    return vrix_evp_cipher_update(key, iv, in, out, false, false);
}

static int vrix_cbc_cipher_3des_set_decryption_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    /* The 24 bytes are three 8-byte DES keys. The direction is fixed at this point, so a context
       keyed here must not be used to encrypt. */
    return vrix_evp_cipher_set_key(key, in, EVP_des_ede3_cbc(), 24, false);
}

static int vrix_cbc_cipher_3des_set_encryption_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    return vrix_evp_cipher_set_key(key, in, EVP_des_ede3_cbc(), 24, true);
}

const struct vrix_cipher vrix_3des = {
    .kind = VRIX_CBC,
    .io.cbc = { .block_size = 8,
                .record_iv_size = 8,
                .decrypt = vrix_cbc_cipher_3des_decrypt,
                .encrypt = vrix_cbc_cipher_3des_encrypt },
    .key_material_size = 24,
    .is_available = vrix_cbc_cipher_3des_available,
    .init = vrix_evp_cipher_init,
    .set_decryption_key = vrix_cbc_cipher_3des_set_decryption_key,
    .set_encryption_key = vrix_cbc_cipher_3des_set_encryption_key,
    .destroy_key = vrix_evp_cipher_destroy,
};
