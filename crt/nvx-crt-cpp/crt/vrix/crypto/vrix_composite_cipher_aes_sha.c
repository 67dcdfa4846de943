/*
 * Describes four composite ciphers that compute the TLS record MAC and do AES-CBC in a single
 * pass. After init, the AES key is installed first and the MAC key second, both into
 * evp_cipher_ctx. Each record then needs vrix_composite_cipher_aes_sha_initial_hmac, which feeds
 * in the record header and learns how much room the MAC takes, followed by one encrypt or decrypt
 * call over the whole record. Encrypt and decrypt use the shared helper from the CBC code, asking
 * for an output exactly as long as the input.
 */
#include <openssl/cipher.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_stuffer.h"
#include "vrix_cbc_internal.h"

/* The header is 8 bytes of sequence number, 1 of content type, 2 of protocol version and 2 of
   length: 8 + 1 + 2 + 2 = 13. */
#define VRIX_TLS_MAC_HEADER_LEN 13

/* The one-pass MAC-and-encrypt ciphers exist only on processors with AES instructions, and
 * never in FIPS mode. */
static bool composite_available(const EVP_CIPHER *cipher)
{
    /* The library's getters return NULL where the processor lacks the needed instructions, so the
       pointer itself serves as the hardware test. */
    return !vrix_is_in_fips_mode() && cipher != NULL;
}

static bool vrix_composite_cipher_aes128_sha_available(void)
{
    return composite_available(EVP_aes_128_cbc_hmac_sha1());
}

static bool vrix_composite_cipher_aes256_sha_available(void)
{
    return composite_available(EVP_aes_256_cbc_hmac_sha1());
}

static bool vrix_composite_cipher_aes128_sha256_available(void)
{
    return composite_available(EVP_aes_128_cbc_hmac_sha256());
}

static bool vrix_composite_cipher_aes256_sha256_available(void)
{
    return composite_available(EVP_aes_256_cbc_hmac_sha256());
}

static int vrix_composite_cipher_aes_sha_encrypt(struct vrix_session_key *key, struct vrix_blob *iv,
                                                 struct vrix_blob *in, struct vrix_blob *out)
{
    /* in must already include room for MAC and padding, as the cipher fills them in itself and the
       length does not change. */
    return vrix_evp_cipher_update(key, iv, in, out, true, true);
}

static int vrix_composite_cipher_aes_sha_decrypt(struct vrix_session_key *key, struct vrix_blob *iv,
                                                 struct vrix_blob *in, struct vrix_blob *out)
{
    return vrix_evp_cipher_update(key, iv, in, out, false, true);
}

/* Generates both set-key functions for one cipher. cipher_fn is called at keying time, and a NULL
   from it makes vrix_evp_cipher_set_key fail with VRIX_ERR_KEY_INIT. */
#define COMPOSITE_SET_KEYS(name, cipher_fn, size)                                                                \
    static int vrix_composite_cipher_##name##_set_decryption_key(struct vrix_session_key *key,                  \
                                                                 struct vrix_blob *in)                          \
    {                                                                                                            \
        return vrix_evp_cipher_set_key(key, in, cipher_fn(), size, false);                                       \
    }                                                                                                            \
    static int vrix_composite_cipher_##name##_set_encryption_key(struct vrix_session_key *key,                  \
                                                                 struct vrix_blob *in)                          \
    {                                                                                                            \
        return vrix_evp_cipher_set_key(key, in, cipher_fn(), size, true);                                        \
    }

COMPOSITE_SET_KEYS(aes128_sha, EVP_aes_128_cbc_hmac_sha1, 16)
COMPOSITE_SET_KEYS(aes256_sha, EVP_aes_256_cbc_hmac_sha1, 32)
COMPOSITE_SET_KEYS(aes128_sha256, EVP_aes_128_cbc_hmac_sha256, 16)
COMPOSITE_SET_KEYS(aes256_sha256, EVP_aes_256_cbc_hmac_sha256, 32)

static int set_mac_key(struct vrix_session_key *key, uint8_t *mac_key, uint32_t mac_size, uint32_t expected)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_cipher_ctx);
    VRIX_ENSURE_REF(mac_key);
    /* expected is the digest length of the cipher's hash, 20 for SHA-1 and 32 for SHA-256, so a
       key meant for the other hash is refused before it reaches the context. */
    VRIX_ENSURE(mac_size == expected, VRIX_ERR_SAFETY);
    /* The MAC key is stored in the state of the cipher already in the context. With no cipher
       installed the control call fails, so the AES key has to be set first. */
    VRIX_ENSURE(EVP_CIPHER_CTX_ctrl(key->evp_cipher_ctx, EVP_CIPHER_CTRL_SET_MAC_KEY, (int) mac_size, mac_key) == 1,
                VRIX_ERR_KEY_INIT);
    return 0;
}

static int vrix_composite_cipher_aes_sha_set_mac_write_key(struct vrix_session_key *key, uint8_t *mac_key,
                                                           uint32_t mac_size)
{
    return set_mac_key(key, mac_key, mac_size, 20);
}

static int vrix_composite_cipher_aes_sha256_set_mac_write_key(struct vrix_session_key *key, uint8_t *mac_key,
                                                              uint32_t mac_size)
{
    return set_mac_key(key, mac_key, mac_size, 32);
}

/* Prepares the context for one record and must run before each encrypt or decrypt, because the
   cipher uses the header up with that record. Suppose AES with SHA-1 encrypts 100 bytes after a
   16-byte explicit IV: the length given is 116, the MAC brings it to 136, padding rounds that up
   to 144, and extra becomes 28. The encrypt call then has to cover 116 + 28 = 144 bytes. */
int vrix_composite_cipher_aes_sha_initial_hmac(struct vrix_session_key *key, uint8_t *sequence_number,
                                               uint8_t content_type, uint16_t protocol_version,
                                               uint16_t payload_and_eiv_len, int *extra)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_cipher_ctx);
    VRIX_ENSURE_REF(sequence_number);
    VRIX_ENSURE_REF(extra);
    uint8_t header[VRIX_TLS_MAC_HEADER_LEN] = { 0 };
    struct vrix_blob header_blob = { 0 };
    struct vrix_stuffer header_stuffer = { 0 };
    VRIX_GUARD(vrix_blob_init(&header_blob, header, sizeof(header)));
    /* The stuffer writes straight into header, so the array is complete for the control call once
       the four writes are done, and they fill it exactly. */
    VRIX_GUARD(vrix_stuffer_init(&header_stuffer, &header_blob));
    VRIX_GUARD(vrix_stuffer_write_bytes(&header_stuffer, sequence_number, 8));
    VRIX_GUARD(vrix_stuffer_write_uint8(&header_stuffer, content_type));
    VRIX_GUARD(vrix_stuffer_write_uint16(&header_stuffer, protocol_version));
    VRIX_GUARD(vrix_stuffer_write_uint16(&header_stuffer, payload_and_eiv_len));
    /* Encrypting, the answer is how many bytes of MAC and padding the cipher adds; decrypting,
     * the MAC length. */
    int ctrl_ret = EVP_CIPHER_CTX_ctrl(key->evp_cipher_ctx, EVP_CIPHER_CTRL_TLS1_AAD, VRIX_TLS_MAC_HEADER_LEN, header);
    /* A usable answer is at least the MAC length, so zero or less means the cipher refused the
       header; extra is then left unset. */
    VRIX_ENSURE(ctrl_ret > 0, VRIX_ERR_INITIAL_HMAC);
    *extra = ctrl_ret;
    return 0;
}

/* mac_size must match the length that mac_key_fn insists on. key_material_size counts the AES key
   alone, with the MAC key size given separately in mac_key_size. */
#define COMPOSITE_DESCRIPTOR(name, key_size, mac_size, mac_key_fn)                             \
    const struct vrix_cipher vrix_##name = {                                                   \
        .kind = VRIX_COMPOSITE,                                                                \
        .io.comp = { .block_size = 16,                                                         \
                     .record_iv_size = 16,                                                     \
                     .mac_key_size = mac_size,                                                 \
                     .decrypt = vrix_composite_cipher_aes_sha_decrypt,                         \
                     .encrypt = vrix_composite_cipher_aes_sha_encrypt,                         \
                     .set_mac_write_key = mac_key_fn,                                          \
                     .initial_hmac = vrix_composite_cipher_aes_sha_initial_hmac },             \
        .key_material_size = key_size,                                                         \
        .is_available = vrix_composite_cipher_##name##_available,                              \
        .init = vrix_evp_cipher_init,                                                          \
        .set_decryption_key = vrix_composite_cipher_##name##_set_decryption_key,               \
        .set_encryption_key = vrix_composite_cipher_##name##_set_encryption_key,               \
        .destroy_key = vrix_evp_cipher_destroy,                                                \
    }

/* AES-128 has a 16-byte key and SHA-1 a 20-byte MAC key. */
COMPOSITE_DESCRIPTOR(aes128_sha, 16, 20, vrix_composite_cipher_aes_sha_set_mac_write_key);
COMPOSITE_DESCRIPTOR(aes256_sha, 32, 20, vrix_composite_cipher_aes_sha_set_mac_write_key);
COMPOSITE_DESCRIPTOR(aes128_sha256, 16, 32, vrix_composite_cipher_aes_sha256_set_mac_write_key);
/* Both sizes are 32 here, but they stand for separate keys: one for AES-256, one for HMAC-SHA256. */
COMPOSITE_DESCRIPTOR(aes256_sha256, 32, 32, vrix_composite_cipher_aes_sha256_set_mac_write_key);
