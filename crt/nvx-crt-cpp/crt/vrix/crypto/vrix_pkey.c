/*
 * Puts libcrypto EVP_PKEY objects for RSA, RSA-PSS, ECDSA and ML-DSA behind one key struct that
 * carries function pointers beside the key. Loading from DER or an X.509 certificate finds the
 * type, installs the EVP functions and hands the EVP_PKEY to the struct, which holds it until
 * vrix_pkey_free. The generic calls follow those pointers, so loading comes first. Signing and
 * verification take a running hash state and finish it, either inside libcrypto's combined call in
 * FIPS mode or beforehand into a local buffer.
 */
#include "vrix/vrix_pkey.h"

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_libcrypto.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_safety.h"

#define VRIX_PKEY_MAX_RSA_BYTES 4096
/* An RSA-PSS salt as long as the digest. */
#define VRIX_RSA_PSS_SALT_LEN_DIGEST (-1)

int vrix_pkey_zero_init(struct vrix_pkey *key)
{
    VRIX_ENSURE_REF(key);
    *key = (struct vrix_pkey) { 0 };
    return 0;
}

/* Fills in the operations only and leaves key->pkey as it is. Until this has run on a zeroed key,
   the generic calls below stop at their check of the function pointer. */
int vrix_pkey_evp_init(struct vrix_pkey *key)
{
    VRIX_ENSURE_REF(key);
    key->size = vrix_pkey_evp_size;
    key->sign = vrix_pkey_evp_sign;
    key->verify = vrix_pkey_evp_verify;
    key->encrypt = vrix_pkey_evp_encrypt;
    key->decrypt = vrix_pkey_evp_decrypt;
    return 0;
}

int vrix_pkey_setup_for_type(struct vrix_pkey *key, int type)
{
    switch (type) {
        /* The four types share one set of functions, since the EVP_PKEY knows its own kind and the
           signature algorithm settles the rest on each call. */
        case VRIX_PKEY_TYPE_RSA:
        case VRIX_PKEY_TYPE_ECDSA:
        case VRIX_PKEY_TYPE_RSA_PSS:
        case VRIX_PKEY_TYPE_MLDSA:
            return vrix_pkey_evp_init(key);
        default:
            VRIX_BAIL(VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    }
}

int vrix_pkey_check_key_exists(const struct vrix_pkey *key)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->pkey);
    return 0;
}

int vrix_pkey_size(const struct vrix_pkey *key, uint32_t *size_out)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->size);
    VRIX_ENSURE_REF(size_out);
    return key->size(key, size_out);
}

int vrix_pkey_sign(const struct vrix_pkey *priv_key, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest,
                   struct vrix_blob *signature)
{
    VRIX_ENSURE_REF(priv_key);
    VRIX_ENSURE_REF(priv_key->sign);
    return priv_key->sign(priv_key, sig_alg, digest, signature);
}

int vrix_pkey_verify(const struct vrix_pkey *pub_key, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest,
                     struct vrix_blob *signature)
{
    VRIX_ENSURE_REF(pub_key);
    VRIX_ENSURE_REF(pub_key->verify);
    return pub_key->verify(pub_key, sig_alg, digest, signature);
}

int vrix_pkey_encrypt(const struct vrix_pkey *key, struct vrix_blob *in, struct vrix_blob *out)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->encrypt);
    return key->encrypt(key, in, out);
}

int vrix_pkey_decrypt(const struct vrix_pkey *key, struct vrix_blob *in, struct vrix_blob *out)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->decrypt);
    return key->decrypt(key, in, out);
}

/* An id outside the four cases fails with the output already set to VRIX_PKEY_TYPE_UNKNOWN, so no
   stale type is left behind. */
int vrix_pkey_get_type(const EVP_PKEY *evp_pkey, int *type)
{
    VRIX_ENSURE_REF(evp_pkey);
    VRIX_ENSURE_REF(type);
    *type = VRIX_PKEY_TYPE_UNKNOWN;
    switch (EVP_PKEY_id(evp_pkey)) {
        case NID_rsaEncryption: *type = VRIX_PKEY_TYPE_RSA; break;
        case NID_X9_62_id_ecPublicKey: *type = VRIX_PKEY_TYPE_ECDSA; break;
        case NID_rsassaPss: *type = VRIX_PKEY_TYPE_RSA_PSS; break;
        case NID_PQDSA: *type = VRIX_PKEY_TYPE_MLDSA; break;
        default: VRIX_BAIL(VRIX_ERR_DECODE_CERTIFICATE);
    }
    return 0;
}

int vrix_signature_algorithm_get_pkey_type(vrix_signature_algorithm sig_alg, int *pkey_type)
{
    VRIX_ENSURE_REF(pkey_type);
    *pkey_type = VRIX_PKEY_TYPE_UNKNOWN;
    switch (sig_alg) {
        /* Both of these schemes use a plain RSA key, with the padding chosen per signature;
           VRIX_SIGNATURE_RSA_PSS_PSS needs a key whose own identifier is RSA-PSS. */
        case VRIX_SIGNATURE_RSA:
        case VRIX_SIGNATURE_RSA_PSS_RSAE: *pkey_type = VRIX_PKEY_TYPE_RSA; break;
        case VRIX_SIGNATURE_ECDSA: *pkey_type = VRIX_PKEY_TYPE_ECDSA; break;
        case VRIX_SIGNATURE_RSA_PSS_PSS: *pkey_type = VRIX_PKEY_TYPE_RSA_PSS; break;
        case VRIX_SIGNATURE_MLDSA: *pkey_type = VRIX_PKEY_TYPE_MLDSA; break;
        default: VRIX_BAIL(VRIX_ERR_INVALID_SIGNATURE_ALGORITHM);
    }
    return 0;
}

/* Has to run before message bytes go into the state: the ML-DSA message representative starts with
   data derived from the public key, which cannot be added afterwards. The other algorithms hash
   the message alone. */
int vrix_pkey_init_hash(const struct vrix_pkey *key, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest)
{
    if (sig_alg == VRIX_SIGNATURE_MLDSA) {
        return vrix_mldsa_init_mu_hash(digest, key);
    }
    return 0;
}

int vrix_pkey_free(struct vrix_pkey *key)
{
    if (key == NULL) {
        return 0;
    }
    /* Drops one reference and accepts null; clearing the pointer lets a second call do nothing.
       The struct and its function pointers stay. */
    EVP_PKEY_free(key->pkey);
    key->pkey = NULL;
    return 0;
}

int vrix_pkey_evp_size(const struct vrix_pkey *key, uint32_t *size_out)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->pkey);
    VRIX_ENSURE_REF(size_out);
    /* The most bytes one operation with this key can produce, such as 256 for a 2048-bit RSA key.
       An ECDSA signature may come out shorter, as its DER length varies. */
    const int size = EVP_PKEY_size(key->pkey);
    VRIX_ENSURE(size > 0, VRIX_ERR_SAFETY);
    *size_out = (uint32_t) size;
    return 0;
}

int vrix_evp_pkey_set_rsa_pss_saltlen(EVP_PKEY_CTX *pctx)
{
    /* Needs PSS padding on the context already. The salt follows the digest, so SHA-256 gives 32
       bytes, and verification rejects a signature with another salt length. */
    VRIX_ENSURE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, VRIX_RSA_PSS_SALT_LEN_DIGEST) == 1, VRIX_ERR_PKEY_CTX_INIT);
    return 0;
}

/* Digest and padding for the algorithm; ML-DSA signs the message representative as it is. */
static int pkey_ctx_set_params(EVP_PKEY_CTX *pctx, vrix_signature_algorithm sig_alg, vrix_hash_algorithm hash_alg)
{
    if (sig_alg == VRIX_SIGNATURE_MLDSA) {
        return 0;
    }
    const EVP_MD *md = vrix_hash_alg_to_evp_md(hash_alg);
    VRIX_ENSURE(md != NULL, VRIX_ERR_PKEY_CTX_INIT);
    VRIX_ENSURE(EVP_PKEY_CTX_set_signature_md(pctx, md) == 1, VRIX_ERR_PKEY_CTX_INIT);
    /* VRIX_SIGNATURE_RSA skips this and keeps PKCS #1 v1.5, the padding an RSA context starts
       with. Padding is set before the salt length, which libcrypto refuses in other padding modes. */
    if (sig_alg == VRIX_SIGNATURE_RSA_PSS_RSAE || sig_alg == VRIX_SIGNATURE_RSA_PSS_PSS) {
        VRIX_ENSURE(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1, VRIX_ERR_PKEY_CTX_INIT);
        VRIX_GUARD(vrix_evp_pkey_set_rsa_pss_saltlen(pctx));
    }
    return 0;
}

/* The hash state finished into a zeroed buffer as large as the largest digest. */
static int finish_digest(struct vrix_hash_state *digest, uint8_t out[VRIX_MAX_DIGEST_LEN], uint8_t *length)
{
    memset(out, 0, VRIX_MAX_DIGEST_LEN);
    uint8_t size = 0;
    /* SHAKE256 can produce output of any length and so has no digest size to look up; the length
       is fixed to that of the ML-DSA message representative. */
    if (digest->alg == VRIX_HASH_SHAKE256) {
        size = VRIX_MLDSA_MU_LEN;
    } else {
        VRIX_GUARD(vrix_hash_digest_size(digest->alg, &size));
    }
    VRIX_ENSURE(size <= VRIX_MAX_DIGEST_LEN, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_hash_digest(digest, out, size));
    *length = size;
    return 0;
}

/* signature->size is read as the capacity of the buffer and, on success, replaced by the bytes
   written. The hash state is used up on the way, so a caller that needs it again must copy it
   first. */
static int evp_sign(EVP_PKEY_CTX *pctx, vrix_signature_algorithm sig_alg, struct vrix_hash_state *digest,
                    struct vrix_blob *signature)
{
    VRIX_GUARD(pkey_ctx_set_params(pctx, sig_alg, digest->alg));
    VRIX_ENSURE_REF(signature);
    size_t length = signature->size;
    /* In FIPS mode the hash and the signature complete in one libcrypto call on the hash's own
       context. ML-DSA takes the other branch, as its context has no signature digest set. */
    if (vrix_libcrypto_is_kryptal_fips() && sig_alg != VRIX_SIGNATURE_MLDSA) {
        VRIX_ENSURE(!vrix_hash_use_custom_md5_sha1(), VRIX_ERR_SAFETY);
        EVP_MD_CTX *ctx = digest->digest.ctx;
        VRIX_ENSURE_REF(ctx);
        EVP_MD_CTX_set_pkey_ctx(ctx, pctx);
        const int ok = EVP_DigestSignFinal(ctx, signature->data, &length);
        /* Detached before the result is checked, so that even an error return leaves no pointer to
           pctx, which vrix_pkey_evp_sign frees. */
        EVP_MD_CTX_set_pkey_ctx(ctx, NULL);
        VRIX_ENSURE(ok == 1, VRIX_ERR_SIGN);
    } else {
        uint8_t value[VRIX_MAX_DIGEST_LEN];
        uint8_t value_len = 0;
        VRIX_GUARD(finish_digest(digest, value, &value_len));
        /* With a null output this only asks for the largest possible length, so a short buffer is
           refused before anything is written. A 2048-bit RSA key sets length to 256, and a
           200-byte buffer then ends in VRIX_ERR_SIZE_MISMATCH. */
        VRIX_ENSURE(EVP_PKEY_sign(pctx, NULL, &length, value, value_len) == 1, VRIX_ERR_SIGN);
        VRIX_ENSURE(length <= signature->size, VRIX_ERR_SIZE_MISMATCH);
        VRIX_ENSURE(EVP_PKEY_sign(pctx, signature->data, &length, value, value_len) == 1, VRIX_ERR_SIGN);
    }
    VRIX_ENSURE(length <= signature->size, VRIX_ERR_SIZE_MISMATCH);
    signature->size = (uint32_t) length;
    return 0;
}

int vrix_pkey_evp_sign(const struct vrix_pkey *priv_key, vrix_signature_algorithm sig_alg,
                       struct vrix_hash_state *digest, struct vrix_blob *signature)
{
    VRIX_ENSURE_REF(priv_key);
    VRIX_ENSURE_REF(digest);
    VRIX_ENSURE_REF(priv_key->pkey);
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(priv_key->pkey, NULL);
    VRIX_ENSURE(pctx != NULL, VRIX_ERR_PKEY_CTX_INIT);
    int rc = -1;
    if (EVP_PKEY_sign_init(pctx) != 1) {
        vrix_errno = VRIX_ERR_PKEY_CTX_INIT;
    } else {
        rc = evp_sign(pctx, sig_alg, digest, signature);
    }
    EVP_PKEY_CTX_free(pctx);
    return rc;
}

/* Refuses to run outside FIPS mode or with the custom MD5-SHA1 hash. pctx must already be set up
   for verification, with digest and padding; the hash context borrows it for the final call and
   lets go before the result is looked at. */
int vrix_pkey_evp_digest_and_verify(EVP_PKEY_CTX *pctx, struct vrix_hash_state *digest, struct vrix_blob *signature)
{
    VRIX_ENSURE_REF(pctx);
    VRIX_ENSURE(!vrix_hash_use_custom_md5_sha1(), VRIX_ERR_SAFETY);
    VRIX_ENSURE(vrix_libcrypto_is_kryptal_fips(), VRIX_ERR_SAFETY);
    EVP_MD_CTX *ctx = digest->digest.ctx;
    VRIX_ENSURE_REF(ctx);
    EVP_MD_CTX_set_pkey_ctx(ctx, pctx);
    const int ok = EVP_DigestVerifyFinal(ctx, signature->data, signature->size);
    EVP_MD_CTX_set_pkey_ctx(ctx, NULL);
    VRIX_ENSURE(ok == 1, VRIX_ERR_VERIFY_SIGNATURE);
    return 0;
}

int vrix_pkey_evp_digest_then_verify(EVP_PKEY_CTX *pctx, struct vrix_hash_state *digest, struct vrix_blob *signature)
{
    uint8_t value[VRIX_MAX_DIGEST_LEN];
    uint8_t value_len = 0;
    VRIX_GUARD(finish_digest(digest, value, &value_len));
    VRIX_ENSURE(EVP_PKEY_verify(pctx, signature->data, signature->size, value, value_len) == 1,
                VRIX_ERR_VERIFY_SIGNATURE);
    return 0;
}

int vrix_pkey_evp_verify(const struct vrix_pkey *pub_key, vrix_signature_algorithm sig_alg,
                         struct vrix_hash_state *digest, struct vrix_blob *signature)
{
    VRIX_ENSURE_REF(pub_key);
    VRIX_ENSURE_REF(digest);
    VRIX_ENSURE_REF(signature);
    VRIX_ENSURE_REF(pub_key->pkey);
    int key_type = VRIX_PKEY_TYPE_UNKNOWN;
    int needed_type = VRIX_PKEY_TYPE_UNKNOWN;
    /* The key must be of the type the algorithm calls for. VRIX_SIGNATURE_RSA_PSS_RSAE with an
       RSA-PSS key, for example, gives needed_type RSA and stops here. */
    VRIX_GUARD(vrix_pkey_get_type(pub_key->pkey, &key_type));
    VRIX_GUARD(vrix_signature_algorithm_get_pkey_type(sig_alg, &needed_type));
    VRIX_ENSURE(key_type == needed_type, VRIX_ERR_INVALID_SIGNATURE_ALGORITHM);

    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(pub_key->pkey, NULL);
    VRIX_ENSURE(pctx != NULL, VRIX_ERR_PKEY_CTX_INIT);
    /* Stays -1 unless a verify function reports success, so a failed setup step cannot pass for a
       valid signature. */
    int rc = -1;
    if (EVP_PKEY_verify_init(pctx) != 1) {
        vrix_errno = VRIX_ERR_PKEY_CTX_INIT;
    } else if (pkey_ctx_set_params(pctx, sig_alg, digest->alg) == 0) {
        if (vrix_libcrypto_is_kryptal_fips() && sig_alg != VRIX_SIGNATURE_MLDSA) {
            rc = vrix_pkey_evp_digest_and_verify(pctx, digest, signature);
        } else {
            rc = vrix_pkey_evp_digest_then_verify(pctx, digest, signature);
        }
    }
    EVP_PKEY_CTX_free(pctx);
    return rc;
}

int vrix_pkey_evp_encrypt(const struct vrix_pkey *key, struct vrix_blob *in, struct vrix_blob *out)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(key->pkey);
    VRIX_ENSURE(EVP_PKEY_id(key->pkey) == EVP_PKEY_RSA, VRIX_ERR_UNIMPLEMENTED);
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key->pkey, NULL);
    VRIX_ENSURE(pctx != NULL, VRIX_ERR_PKEY_CTX_INIT);
    int rc = -1;
    /* Goes in as the room in out and comes back as the bytes written, which must match exactly, so
       out has to be as long as the RSA modulus. With a 2048-bit key, a 300-byte out receives 256
       bytes and fails with VRIX_ERR_SIZE_MISMATCH. */
    size_t length = out->size;
    if (EVP_PKEY_encrypt_init(pctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
        vrix_errno = VRIX_ERR_PKEY_CTX_INIT;
    } else if (EVP_PKEY_encrypt(pctx, out->data, &length, in->data, in->size) != 1) {
        vrix_errno = VRIX_ERR_ENCRYPT;
    } else if (length != out->size) {
        vrix_errno = VRIX_ERR_SIZE_MISMATCH;
    } else {
        rc = 0;
    }
    EVP_PKEY_CTX_free(pctx);
    if (rc != 0) {
        VRIX_BAIL(vrix_errno);
    }
    return 0;
}

/* Raw RSA, then constant-time unpadding into an output prefilled with random bytes: a
 * broken padding yields random bytes of the expected size and no error, so a peer cannot
 * tell the two apart. */
int vrix_pkey_evp_decrypt(const struct vrix_pkey *key, struct vrix_blob *in, struct vrix_blob *out)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(key->pkey);
    VRIX_ENSURE(EVP_PKEY_id(key->pkey) == EVP_PKEY_RSA, VRIX_ERR_UNIMPLEMENTED);
    uint8_t buffer[VRIX_PKEY_MAX_RSA_BYTES] = { 0 };
    const int key_size = EVP_PKEY_size(key->pkey);
    /* The expected plaintext length must fit too, since the plaintext is taken out of this buffer. */
    VRIX_ENSURE(out->size <= sizeof(buffer), VRIX_ERR_NOMEM);
    VRIX_ENSURE(key_size > 0 && (size_t) key_size <= sizeof(buffer), VRIX_ERR_NOMEM);

    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key->pkey, NULL);
    VRIX_ENSURE(pctx != NULL, VRIX_ERR_PKEY_CTX_INIT);
    int error = 0;
    size_t length = sizeof(buffer);
    /* Without padding, libcrypto returns the whole decrypted block, padding bytes included, and so
       does not report bad padding as an error of its own. */
    if (EVP_PKEY_decrypt_init(pctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_NO_PADDING) != 1) {
        error = VRIX_ERR_PKEY_CTX_INIT;
    } else if (EVP_PKEY_decrypt(pctx, buffer, &length, in->data, in->size) != 1) {
        error = VRIX_ERR_DECRYPT;
    } else if (length != (size_t) key_size) {
        error = VRIX_ERR_SIZE_MISMATCH;
    }
    EVP_PKEY_CTX_free(pctx);
    /* The random fill has to come before the unpadding; done afterwards, it would overwrite a good
       plaintext. */
    if (error == 0 && vrix_get_public_random_data(out) != 0) {
        error = vrix_errno;
    }
    if (error == 0 && vrix_constant_time_pkcs1_unpad_or_dont(out->data, buffer, (uint32_t) length, out->size) != 0) {
        error = vrix_errno;
    }
    memset(buffer, 0, sizeof(buffer));
    if (error != 0) {
        VRIX_BAIL(error);
    }
    return 0;
}

/* Tests that the keys belong together by using them: the private key signs a fixed text and the
   public key must verify it. Keys of different types are turned away first with
   VRIX_ERR_KEY_MISMATCH. */
int vrix_pkey_match(const struct vrix_pkey *pub_key, const struct vrix_pkey *priv_key)
{
    VRIX_ENSURE_REF(pub_key);
    VRIX_ENSURE_REF(priv_key);
    int pub_type = VRIX_PKEY_TYPE_UNKNOWN;
    int priv_type = VRIX_PKEY_TYPE_UNKNOWN;
    VRIX_GUARD(vrix_pkey_get_type(pub_key->pkey, &pub_type));
    VRIX_GUARD(vrix_pkey_get_type(priv_key->pkey, &priv_type));
    VRIX_ENSURE(pub_type == priv_type, VRIX_ERR_KEY_MISMATCH);

    vrix_signature_algorithm sig_alg = VRIX_SIGNATURE_ANONYMOUS;
    vrix_hash_algorithm hash_alg = VRIX_HASH_SHA256;
    switch (pub_type) {
        case VRIX_PKEY_TYPE_RSA: sig_alg = VRIX_SIGNATURE_RSA; break;
        case VRIX_PKEY_TYPE_ECDSA: sig_alg = VRIX_SIGNATURE_ECDSA; break;
        case VRIX_PKEY_TYPE_RSA_PSS: sig_alg = VRIX_SIGNATURE_RSA_PSS_PSS; break;
        case VRIX_PKEY_TYPE_MLDSA:
            sig_alg = VRIX_SIGNATURE_MLDSA;
            hash_alg = VRIX_HASH_SHAKE256;
            break;
        default: VRIX_BAIL(VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    }

    static const char check[] = "key check";
    struct vrix_hash_state signing = { 0 };
    struct vrix_hash_state verifying = { 0 };
    struct vrix_blob signature = { 0 };
    uint32_t size = 0;
    int error = 0;
    /* The chain stops at the first failure. The state is copied after the update because signing
       uses up its own; the copy also carries the ML-DSA prefix, so only signing has to be primed
       with the public key. */
    if (vrix_hash_new(&signing) != 0 || vrix_hash_new(&verifying) != 0 || vrix_hash_init(&signing, hash_alg) != 0
            || vrix_hash_init(&verifying, hash_alg) != 0
            || (sig_alg == VRIX_SIGNATURE_MLDSA && vrix_mldsa_init_mu_hash(&signing, pub_key) != 0)
            || vrix_hash_update(&signing, check, sizeof(check)) != 0 || vrix_hash_copy(&verifying, &signing) != 0
            || vrix_pkey_size(priv_key, &size) != 0 || vrix_alloc(&signature, size) != 0
            || vrix_pkey_sign(priv_key, sig_alg, &signing, &signature) != 0) {
        /* Saved before the frees below, so that the cleanup cannot change the error that is
           reported. */
        error = vrix_errno;
    } else if (vrix_pkey_verify(pub_key, sig_alg, &verifying, &signature) != 0) {
        error = VRIX_ERR_KEY_MISMATCH;
    }
    (void) vrix_hash_free(&signing);
    (void) vrix_hash_free(&verifying);
    (void) vrix_free(&signature);
    if (error != 0) {
        VRIX_BAIL(error);
    }
    return 0;
}

/* Takes ownership only on success: key->pkey is set after both checks, so on failure the caller
   still holds evp_pkey and must free it. The old pointer is overwritten, so key should hold none
   yet. */
static int store_evp_key(struct vrix_pkey *key, EVP_PKEY *evp_pkey, int *type_out)
{
    int type = VRIX_PKEY_TYPE_UNKNOWN;
    VRIX_GUARD(vrix_pkey_get_type(evp_pkey, &type));
    VRIX_GUARD(vrix_pkey_setup_for_type(key, type));
    key->pkey = evp_pkey;
    if (type_out != NULL) {
        *type_out = type;
    }
    return 0;
}

/* type_hint matters only when automatic detection fails. A hint outside the four types leaves
   evp_pkey null and ends in VRIX_ERR_DECODE_PRIVATE_KEY. */
int vrix_asn1der_to_private_key(struct vrix_pkey *priv_key, struct vrix_blob *asn1der, int type_hint)
{
    VRIX_ENSURE_REF(priv_key);
    VRIX_ENSURE_REF(asn1der);
    const uint8_t *cursor = asn1der->data;
    EVP_PKEY *evp_pkey = d2i_AutoPrivateKey(NULL, &cursor, asn1der->size);
    if (evp_pkey == NULL) {
        int evp_type = EVP_PKEY_NONE;
        switch (type_hint) {
            case VRIX_PKEY_TYPE_RSA: evp_type = EVP_PKEY_RSA; break;
            case VRIX_PKEY_TYPE_ECDSA: evp_type = EVP_PKEY_EC; break;
            case VRIX_PKEY_TYPE_RSA_PSS: evp_type = EVP_PKEY_RSA_PSS; break;
            case VRIX_PKEY_TYPE_MLDSA: evp_type = EVP_PKEY_PQDSA; break;
            default: break;
        }
        cursor = asn1der->data;
        if (evp_type != EVP_PKEY_NONE) {
            evp_pkey = d2i_PrivateKey(evp_type, NULL, &cursor, asn1der->size);
        }
    }
    VRIX_ENSURE(evp_pkey != NULL, VRIX_ERR_DECODE_PRIVATE_KEY);
    /* cursor now stands just past the parsed key, and leftover bytes make the input invalid: a
       121-byte key in a 125-byte blob is refused. */
    if ((size_t) (cursor - asn1der->data) != asn1der->size) {
        EVP_PKEY_free(evp_pkey);
        VRIX_BAIL(VRIX_ERR_DECODE_PRIVATE_KEY);
    }
    if (store_evp_key(priv_key, evp_pkey, NULL) != 0) {
        EVP_PKEY_free(evp_pkey);
        return -1;
    }
    return 0;
}

int vrix_pkey_from_x509(X509 *cert, struct vrix_pkey *pub_key, int *type)
{
    VRIX_ENSURE_REF(cert);
    VRIX_ENSURE_REF(pub_key);
    VRIX_ENSURE_REF(type);
    /* Returns a reference of its own, so the key can outlive the certificate, which stays with the
       caller. */
    EVP_PKEY *evp_pkey = X509_get_pubkey(cert);
    VRIX_ENSURE(evp_pkey != NULL, VRIX_ERR_DECODE_CERTIFICATE);
    *type = VRIX_PKEY_TYPE_UNKNOWN;
    if (store_evp_key(pub_key, evp_pkey, type) != 0) {
        *type = VRIX_PKEY_TYPE_UNKNOWN;
        EVP_PKEY_free(evp_pkey);
        return -1;
    }
    return 0;
}

int vrix_asn1der_to_public_key_and_type(struct vrix_pkey *pub_key, int *type, struct vrix_blob *asn1der)
{
    X509 *cert = NULL;
    int rc = vrix_openssl_x509_parse(asn1der, &cert);
    if (rc == 0) {
        rc = vrix_pkey_from_x509(cert, pub_key, type);
    }
    X509_free(cert);
    return rc;
}
