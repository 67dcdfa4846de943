/*
 * Connects the library to its crypto library: version and feature queries, a startup check of the
 * linked library, ML-DSA message hashing and X.509 helpers. Parsing hands a new certificate to the
 * caller, who owns it and can pass it on to have its key, signature and issuer facts extracted.
 * The helpers free temporary objects on error paths too, and the freeing functions clear the
 * caller's pointer.
 */
#include "vrix/vrix_libcrypto.h"

#include <openssl/crypto.h>
#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/nid.h>
#include <openssl/obj.h>
#include <openssl/x509.h>
#include <string.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_safety.h"

#define VRIX_KRYPTAL_API_VERSION 38
#define VRIX_OPENSSL_STYLE_VERSION 0x1010107Ful
/* Certificates may carry a few bytes of padding after their DER. */
#define VRIX_X509_MAX_TRAILING_BYTES 3

const char *vrix_libcrypto_get_version_name(void)
{
    return SSLeay_version(0);
}

bool vrix_libcrypto_is_kryptal_fips(void)
{
    return vrix_is_in_fips_mode();
}

int vrix_libcrypto_kryptal_api_version(void)
{
    return VRIX_KRYPTAL_API_VERSION;
}

unsigned long vrix_get_openssl_version(void)
{
    /* A constant built into this code; vrix_libcrypto_validate_runtime asks the library itself
       through SSLeay. */
    return VRIX_OPENSSL_STYLE_VERSION;
}

bool vrix_libcrypto_supports_mlkem(void)
{
    return true;
}

bool vrix_mldsa_is_supported(void)
{
    return true;
}

int vrix_locking_cleanup(void)
{
    return 0;
}

int vrix_libcrypto_validate_version(const char *version_name, unsigned long version_number)
{
    VRIX_ENSURE_REF(version_name);
    const size_t name_len = strlen(VRIX_LIBCRYPTO_NAME);
    /* The comparison below reads name_len bytes, so a shorter name must be turned away first. Text
       after the expected prefix is ignored. */
    VRIX_ENSURE(strlen(version_name) >= name_len, VRIX_ERR_SAFETY);
    VRIX_ENSURE(vrix_constant_time_equals((const uint8_t *) version_name, (const uint8_t *) VRIX_LIBCRYPTO_NAME,
                                          (uint32_t) name_len),
                VRIX_ERR_LIBCRYPTO_VERSION_NAME_MISMATCH);
    /* The top four bits hold the major version: 0x1010107F gives 1, whereas 0x30000000 would give
       3 and fail. */
    VRIX_ENSURE((version_number >> 28) == 1, VRIX_ERR_LIBCRYPTO_VERSION_NUMBER_MISMATCH);
    return 0;
}

int vrix_libcrypto_validate_runtime(void)
{
    return vrix_libcrypto_validate_version(vrix_libcrypto_get_version_name(), SSLeay());
}

/* Prepares the hash from which ML-DSA's mu is taken: the hash of the public key, then two domain
   bytes. The caller appends the message and takes the digest. The state must already be
   initialised with the right algorithm. */
int vrix_mldsa_init_mu_hash(struct vrix_hash_state *state, const struct vrix_pkey *key)
{
    VRIX_ENSURE_REF(state);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(key->pkey);
    uint64_t hashed = 0;
    VRIX_GUARD(vrix_hash_get_currently_in_hash_total(state, &hashed));
    /* Earlier input would become part of the public key hash and change the result. */
    VRIX_ENSURE(hashed == 0, VRIX_ERR_HASH_NOT_READY);

    uint8_t public_key[VRIX_MLDSA_MAX_PUBLIC_KEY_LEN];
    /* Holds the buffer's capacity before the call and the key's real length after it. */
    size_t public_key_len = sizeof(public_key);
    VRIX_ENSURE(EVP_PKEY_get_raw_public_key(key->pkey, public_key, &public_key_len) == 1,
                VRIX_ERR_HASH_INIT_FAILED);
    uint8_t tr[VRIX_MLDSA_MU_LEN];
    VRIX_GUARD(vrix_hash_update(state, public_key, (uint32_t) public_key_len));
    VRIX_GUARD(vrix_hash_digest(state, tr, sizeof(tr)));
    /* The digest above ended the state's input; this starts it again with the same algorithm. */
    VRIX_GUARD(vrix_hash_reset(state));
    VRIX_GUARD(vrix_hash_update(state, tr, sizeof(tr)));
    /* Pure signing (domain byte 0) with an empty context (length 0). */
    static const uint8_t mode_and_ctx[2] = { 0x00, 0x00 };
    VRIX_GUARD(vrix_hash_update(state, mode_and_ctx, sizeof(mode_and_ctx)));
    return 0;
}

static int x509_parse_impl(struct vrix_blob *asn1der, X509 **cert_out, uint32_t *parsed_length)
{
    VRIX_ENSURE_REF(asn1der);
    VRIX_ENSURE_REF(asn1der->data);
    VRIX_ENSURE_REF(cert_out);
    VRIX_ENSURE_REF(parsed_length);
    /* d2i_X509 moves this copy past the bytes it consumed, which gives the parsed length and
       leaves the blob's own pointer alone. */
    const uint8_t *cursor = asn1der->data;
    *cert_out = d2i_X509(NULL, &cursor, asn1der->size);
    VRIX_ENSURE(*cert_out != NULL, VRIX_ERR_DECODE_CERTIFICATE);
    *parsed_length = (uint32_t) (cursor - asn1der->data);
    return 0;
}

/* Bytes after the certificate are accepted, however many there are. */
int vrix_openssl_x509_parse_without_length_validation(struct vrix_blob *asn1der, X509 **cert_out)
{
    uint32_t parsed = 0;
    return x509_parse_impl(asn1der, cert_out, &parsed);
}

int vrix_openssl_x509_parse(struct vrix_blob *asn1der, X509 **cert_out)
{
    uint32_t parsed = 0;
    VRIX_GUARD(x509_parse_impl(asn1der, cert_out, &parsed));
    /* The parser stays within the blob, so this cannot wrap. For a 1000-byte blob, a 997-byte
       certificate passes and a 996-byte one fails. */
    if (asn1der->size - parsed > VRIX_X509_MAX_TRAILING_BYTES) {
        /* The caller gets nothing on failure, so the parsed certificate is freed here. */
        X509_free(*cert_out);
        *cert_out = NULL;
        VRIX_BAIL(VRIX_ERR_DECODE_CERTIFICATE);
    }
    return 0;
}

static int public_key_nid(EVP_PKEY *pkey, int *nid)
{
    *nid = 0;
    const int base = EVP_PKEY_id(pkey);
    /* For EC keys the curve identifies the type, as the generic id would be the same for P-256 and
       P-384. */
    if (base == EVP_PKEY_EC) {
        /* Takes a reference of its own, released below. The group is merely borrowed from it, so
           the curve is read before the free. */
        EC_KEY *ec_key = EVP_PKEY_get1_EC_KEY(pkey);
        VRIX_ENSURE_REF(ec_key);
        const EC_GROUP *group = EC_KEY_get0_group(ec_key);
        if (group != NULL) {
            *nid = EC_GROUP_get_curve_name(group);
        }
        EC_KEY_free(ec_key);
        /* Tests the pointer for null without following it, after the key has been released. */
        VRIX_ENSURE_REF(group);
    } else if (base == EVP_PKEY_PQDSA) {
        *nid = EVP_PKEY_pqdsa_get_type(pkey);
    } else {
        *nid = base;
    }
    VRIX_ENSURE(*nid != 0, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    return 0;
}

int vrix_openssl_x509_get_cert_info(X509 *cert, struct vrix_cert_info *info)
{
    VRIX_ENSURE_REF(cert);
    VRIX_ENSURE_REF(info);
    /* Both names belong to the certificate and must not be freed here. */
    X509_NAME *issuer = X509_get_issuer_name(cert);
    X509_NAME *subject = X509_get_subject_name(cert);
    VRIX_ENSURE_REF(issuer);
    VRIX_ENSURE_REF(subject);
    /* Compares names only; the signature is not checked against the certificate's own key. */
    info->self_signed = X509_NAME_cmp(issuer, subject) == 0;
    info->signature_nid = X509_get_signature_nid(cert);
    int digest_nid = 0;
    /* An unknown signature algorithm is not an error: the digest is reported as 0. */
    if (OBJ_find_sigid_algs(info->signature_nid, &digest_nid, NULL) != 1) {
        digest_nid = 0;
    }
    info->signature_digest_nid = digest_nid;

    /* Returns a reference that must be released, so later errors go through rc instead of
       returning early. */
    EVP_PKEY *pkey = X509_get_pubkey(cert);
    VRIX_ENSURE(pkey != NULL, VRIX_ERR_DECODE_CERTIFICATE);
    int rc = 0;
    info->public_key_bits = EVP_PKEY_bits(pkey);
    if (info->public_key_bits <= 0) {
        vrix_errno = VRIX_ERR_CERT_TYPE_UNSUPPORTED;
        rc = -1;
    } else {
        rc = public_key_nid(pkey, &info->public_key_nid);
    }
    EVP_PKEY_free(pkey);
    if (rc != 0) {
        /* Reports the error recorded above once the key is released. Fields of info filled before
           the failure keep their values. */
        VRIX_BAIL(vrix_errno);
    }
    return 0;
}

int vrix_openssl_x509_stack_pop_free(STACK_OF(X509) **cert_chain)
{
    VRIX_ENSURE_REF(cert_chain);
    VRIX_ENSURE_REF(*cert_chain);
    /* Frees the certificates as well as the stack, so no pointer taken from the chain may be used
       afterwards. */
    sk_X509_pop_free(*cert_chain, X509_free);
    *cert_chain = NULL;
    return 0;
}

int vrix_openssl_asn1_time_free_pointer(ASN1_TIME **time)
{
    VRIX_ENSURE_REF(time);
    /* Ignores null, so an already cleared time can be passed again, unlike a cleared chain above. */
    ASN1_TIME_free(*time);
    *time = NULL;
    return 0;
}
