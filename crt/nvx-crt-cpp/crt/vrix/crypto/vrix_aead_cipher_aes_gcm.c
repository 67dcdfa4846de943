/*
 * Seals and opens AES-GCM records and describes four ciphers, two key sizes for each of two TLS
 * nonce layouts. Each descriptor is a table of sizes and function pointers: init zeroes the AEAD
 * context, a set-key function checks the key length and installs the key, vrix_aead_seal or
 * vrix_aead_open then handles one record per call, and destroy releases the context. That state
 * lives in the session key's evp_aead_ctx, so the calls must come in this order. The ktls
 * functions stand apart and only copy key, IV and sequence number into a struct inside the
 * caller's output.
 */
#include <string.h>

#include <openssl/aead.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_errno.h"
#include "vrix_aead_internal.h"

/* `in` is the plaintext followed by room for the tag; records are sealed in place. */
int vrix_aead_seal(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *aad, struct vrix_blob *in,
                   struct vrix_blob *out)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_aead_ctx);
    VRIX_ENSURE_REF(iv);
    VRIX_ENSURE_REF(aad);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(out);
    /* Keeps in->size - VRIX_AEAD_TAG_LEN below from going under zero. A 100-byte plaintext comes
       with in->size 116, and out must hold all 116 because the tag is written there too; size 16
       seals an empty plaintext. */
    VRIX_ENSURE(in->size >= VRIX_AEAD_TAG_LEN, VRIX_ERR_SAFETY);
    VRIX_ENSURE(out->size >= in->size, VRIX_ERR_SAFETY);
    VRIX_ENSURE(iv->size == VRIX_AEAD_NONCE_LEN, VRIX_ERR_SAFETY);
    size_t produced = 0;
    VRIX_ENSURE(EVP_AEAD_CTX_seal(key->evp_aead_ctx, out->data, &produced, out->size, iv->data, iv->size, in->data,
                                  in->size - VRIX_AEAD_TAG_LEN, aad->data, aad->size)
                        == 1,
                VRIX_ERR_ENCRYPT);
    /* GCM adds no padding, so ciphertext plus tag is exactly as long as in: 100 + 16 = 116. */
    VRIX_ENSURE(produced == in->size, VRIX_ERR_ENCRYPT);
    return 0;
}

/* `in` is the ciphertext followed by its tag; a wrong tag leaves `out` zeroed. */
int vrix_aead_open(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *aad, struct vrix_blob *in,
                   struct vrix_blob *out)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_aead_ctx);
    VRIX_ENSURE_REF(iv);
    VRIX_ENSURE_REF(aad);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(in->size >= VRIX_AEAD_TAG_LEN, VRIX_ERR_SAFETY);
    /* Only the plaintext is written, so out may be 16 bytes shorter than in: a 116-byte record
       needs 100. */
    VRIX_ENSURE(out->size >= in->size - VRIX_AEAD_TAG_LEN, VRIX_ERR_SAFETY);
    VRIX_ENSURE(iv->size == VRIX_AEAD_NONCE_LEN, VRIX_ERR_SAFETY);
    size_t produced = 0;
    /* Unlike sealing, this passes the whole of in, since the library takes the tag from its last
       16 bytes. An aad that differs from the sealed one fails just as a changed ciphertext does. */
    VRIX_ENSURE(EVP_AEAD_CTX_open(key->evp_aead_ctx, out->data, &produced, out->size, iv->data, iv->size, in->data,
                                  in->size, aad->data, aad->size)
                        == 1,
                VRIX_ERR_DECRYPT);
    VRIX_ENSURE(produced == in->size - VRIX_AEAD_TAG_LEN, VRIX_ERR_DECRYPT);
    return 0;
}

static bool vrix_aead_cipher_aes128_gcm_available(void)
{
    return EVP_aead_aes_128_gcm() != NULL;
}

static bool vrix_aead_cipher_aes256_gcm_available(void)
{
    return EVP_aead_aes_256_gcm() != NULL;
}

static int vrix_aead_cipher_aes_gcm_init(struct vrix_session_key *key)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_aead_ctx);
    /* A zeroed context may go to EVP_AEAD_CTX_cleanup even if no key was installed, so destroy_key
       is valid straight after init. */
    EVP_AEAD_CTX_zero(key->evp_aead_ctx);
    return 0;
}

/* Shared by the four set-key functions. The length is checked before the context is touched, so a
   16-byte key offered to an AES-256 cipher fails with VRIX_ERR_SAFETY and changes nothing. */
static int aes_gcm_set_key(struct vrix_session_key *key, struct vrix_blob *in, const EVP_AEAD *aead,
                           uint32_t key_size)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_aead_ctx);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE(in->size == key_size, VRIX_ERR_SAFETY);
    VRIX_ENSURE(aead != NULL, VRIX_ERR_KEY_INIT);
    VRIX_ENSURE(EVP_AEAD_CTX_init(key->evp_aead_ctx, aead, in->data, in->size, VRIX_AEAD_TAG_LEN, NULL) == 1,
                VRIX_ERR_KEY_INIT);
    return 0;
}

/* Either direction is keyed the same way; the caller picks the session key. */
static int vrix_aead_cipher_aes128_gcm_set_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    /* The TLS 1.2 variant makes sealing insist that the nonce's trailing 8-byte counter keeps
       rising, so sealing twice with one nonce fails with VRIX_ERR_ENCRYPT. Opening has no such
       rule. */
    return aes_gcm_set_key(key, in, EVP_aead_aes_128_gcm_tls12(), 16);
}

static int vrix_aead_cipher_aes256_gcm_set_key(struct vrix_session_key *key, struct vrix_blob *in)
{
    return aes_gcm_set_key(key, in, EVP_aead_aes_256_gcm_tls12(), 32);
}

static int vrix_aead_cipher_aes128_gcm_set_key_tls13(struct vrix_session_key *key, struct vrix_blob *in)
{
    /* The TLS 1.3 variant takes the first sealed nonce as the mask for sequence number 0 and
       expects later ones, once unmasked, to rise. Sealing must therefore start at sequence 0 after
       a new key. */
    return aes_gcm_set_key(key, in, EVP_aead_aes_128_gcm_tls13(), 16);
}

static int vrix_aead_cipher_aes256_gcm_set_key_tls13(struct vrix_session_key *key, struct vrix_blob *in)
{
    return aes_gcm_set_key(key, in, EVP_aead_aes_256_gcm_tls13(), 32);
}

static int vrix_aead_cipher_aes_gcm_destroy_key(struct vrix_session_key *key)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->evp_aead_ctx);
    EVP_AEAD_CTX_cleanup(key->evp_aead_ctx);
    return 0;
}

/* Kernel TLS is not offered on this platform: the record's codes stay 0. */
#define VRIX_KTLS_TLS12_VERSION 0
#define VRIX_KTLS_TLS13_VERSION 0
#define VRIX_KTLS_AES_GCM_128 0
#define VRIX_KTLS_AES_GCM_256 0

static int ktls_copy(uint8_t *field, size_t field_size, const struct vrix_blob *from, uint32_t offset)
{
    VRIX_ENSURE(from->data != NULL || from->size == 0, VRIX_ERR_NULL);
    /* Comparing with offset first keeps the subtraction from wrapping. With size 12, offset 4 and
       an 8-byte field, 12 - 4 = 8 just fits; a longer source is accepted and its remaining bytes
       are ignored. */
    VRIX_ENSURE(from->size >= offset && from->size - offset >= field_size, VRIX_ERR_SAFETY);
    memcpy(field, from->data + offset, field_size);
    return 0;
}

static int ktls_info_tls12(struct vrix_ktls_crypto_info_inputs *in, struct vrix_ktls_crypto_info *out,
                           uint16_t cipher_type)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(out);
    struct vrix_ktls_aes_gcm_info *info = &out->ciphers;
    info->version = VRIX_KTLS_TLS12_VERSION;
    info->cipher_type = cipher_type;
    VRIX_GUARD(ktls_copy(info->key, sizeof(info->key), &in->key, 0));
    VRIX_GUARD(ktls_copy(info->rec_seq, sizeof(info->rec_seq), &in->seq, 0));
    VRIX_GUARD(ktls_copy(info->salt, sizeof(info->salt), &in->iv, 0));
    /* The per-record part of a TLS 1.2 GCM nonce is explicit, and the sequence number supplies it;
       only the salt comes from in->iv. */
    VRIX_GUARD(ktls_copy(info->iv, sizeof(info->iv), &in->seq, 0));
    /* value points into out itself, so it is good only while out stays where it is; a copied
       struct would still refer to the old one. */
    VRIX_GUARD(vrix_blob_init(&out->value, (uint8_t *) info, sizeof(*info)));
    return 0;
}

static int ktls_info_tls13(struct vrix_ktls_crypto_info_inputs *in, struct vrix_ktls_crypto_info *out,
                           uint16_t cipher_type)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(out);
    struct vrix_ktls_aes_gcm_info *info = &out->ciphers;
    info->version = VRIX_KTLS_TLS13_VERSION;
    info->cipher_type = cipher_type;
    VRIX_GUARD(ktls_copy(info->key, sizeof(info->key), &in->key, 0));
    VRIX_GUARD(ktls_copy(info->rec_seq, sizeof(info->rec_seq), &in->seq, 0));
    VRIX_ENSURE(in->iv.size >= sizeof(info->salt) + sizeof(info->iv), VRIX_ERR_SAFETY);
    VRIX_GUARD(ktls_copy(info->salt, sizeof(info->salt), &in->iv, 0));
    /* TLS 1.3 sends no explicit nonce, so both parts come from the static IV. With a 4-byte salt
       and an 8-byte iv, bytes 0 to 3 and 4 to 11 of a 12-byte IV are used. */
    VRIX_GUARD(ktls_copy(info->iv, sizeof(info->iv), &in->iv, sizeof(info->salt)));
    VRIX_GUARD(vrix_blob_init(&out->value, (uint8_t *) info, sizeof(*info)));
    return 0;
}

static int vrix_tls12_aead_cipher_aes128_gcm_set_ktls_info(struct vrix_ktls_crypto_info_inputs *in,
                                                            struct vrix_ktls_crypto_info *out)
{
    return ktls_info_tls12(in, out, VRIX_KTLS_AES_GCM_128);
}

static int vrix_tls12_aead_cipher_aes256_gcm_set_ktls_info(struct vrix_ktls_crypto_info_inputs *in,
                                                            struct vrix_ktls_crypto_info *out)
{
    return ktls_info_tls12(in, out, VRIX_KTLS_AES_GCM_256);
}

static int vrix_tls13_aead_cipher_aes128_gcm_set_ktls_info(struct vrix_ktls_crypto_info_inputs *in,
                                                            struct vrix_ktls_crypto_info *out)
{
    return ktls_info_tls13(in, out, VRIX_KTLS_AES_GCM_128);
}

static int vrix_tls13_aead_cipher_aes256_gcm_set_ktls_info(struct vrix_ktls_crypto_info_inputs *in,
                                                            struct vrix_ktls_crypto_info *out)
{
    return ktls_info_tls13(in, out, VRIX_KTLS_AES_GCM_256);
}

/* One set_key fills both key slots because an AEAD context can seal or open once initialised.
   fixed_iv and record_iv must add up to VRIX_AEAD_NONCE_LEN, as seal and open reject other IV
   lengths. */
#define AES_GCM_DESCRIPTOR(name, fixed_iv, record_iv, key_size, avail, set_key, ktls) \
    const struct vrix_cipher name = {                                                 \
        .kind = VRIX_AEAD,                                                            \
        .io.aead = { .fixed_iv_size = fixed_iv,                                       \
                     .record_iv_size = record_iv,                                     \
                     .tag_size = VRIX_AEAD_TAG_LEN,                                   \
                     .decrypt = vrix_aead_open,                                       \
                     .encrypt = vrix_aead_seal },                                     \
        .key_material_size = key_size,                                                \
        .is_available = avail,                                                        \
        .init = vrix_aead_cipher_aes_gcm_init,                                        \
        .set_decryption_key = set_key,                                                \
        .set_encryption_key = set_key,                                                \
        .destroy_key = vrix_aead_cipher_aes_gcm_destroy_key,                          \
        .set_ktls_info = ktls,                                                        \
    }

/* 4 fixed bytes plus 8 carried in each record make the 12-byte nonce. */
AES_GCM_DESCRIPTOR(vrix_aes128_gcm, 4, 8, 16, vrix_aead_cipher_aes128_gcm_available,
                   vrix_aead_cipher_aes128_gcm_set_key, vrix_tls12_aead_cipher_aes128_gcm_set_ktls_info);
AES_GCM_DESCRIPTOR(vrix_aes256_gcm, 4, 8, 32, vrix_aead_cipher_aes256_gcm_available,
                   vrix_aead_cipher_aes256_gcm_set_key, vrix_tls12_aead_cipher_aes256_gcm_set_ktls_info);
/* All 12 nonce bytes are fixed per key and none travel in the record. */
AES_GCM_DESCRIPTOR(vrix_tls13_aes128_gcm, 12, 0, 16, vrix_aead_cipher_aes128_gcm_available,
                   vrix_aead_cipher_aes128_gcm_set_key_tls13, vrix_tls13_aead_cipher_aes128_gcm_set_ktls_info);
AES_GCM_DESCRIPTOR(vrix_tls13_aes256_gcm, 12, 0, 32, vrix_aead_cipher_aes256_gcm_available,
                   vrix_aead_cipher_aes256_gcm_set_key_tls13, vrix_tls13_aead_cipher_aes256_gcm_set_ktls_info);
