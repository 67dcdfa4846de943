/*
 * Checks a peer's certificate chain, its names, revocation status and stapled OCSP response
 * against a trust store, and hands out the leaf's public key. A validator borrows its trust store
 * and moves through its state field: INIT, READY_TO_VERIFY once the libcrypto context is set,
 * VALIDATED after the path verifies, and OCSP_VALIDATED after the OCSP step.
 * vrix_x509_validator_validate_cert_chain drives the chain work and is called again while a CRL
 * lookup or the application's verdict is pending. An OCSP response is examined only after the
 * chain is VALIDATED, since its issuer is looked up in the verified path.
 */
#include "vrix/vrix_x509_validator.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string.h>
#include <sys/socket.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_crl.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_libcrypto.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_stuffer_text.h"

/* Only a starting size: the buffer is growable, so a larger certificate still fits. */
#define TRUST_STORE_DER_INITIAL_SIZE 2048

/* Leaves the X509_STORE unallocated; trust_store_create makes it when anchors are first loaded. An
   existing pointer is overwritten without being freed, so this is for fresh or wiped stores. */
int vrix_x509_trust_store_init_empty(struct vrix_x509_trust_store *store)
{
    VRIX_ENSURE_REF(store);
    store->trust_store = NULL;
    store->loaded_system_certs = 0;
    return 0;
}

/* Tells whether a store object exists, not how many anchors it holds. */
bool vrix_x509_trust_store_has_certs(struct vrix_x509_trust_store *store)
{
    return store != NULL && store->trust_store != NULL;
}

int vrix_x509_trust_store_wipe(struct vrix_x509_trust_store *store)
{
    VRIX_ENSURE_REF(store);
    /* X509_STORE_free ignores NULL, and the pointer is cleared right after, so wiping twice does
       no harm. */
    X509_STORE_free(store->trust_store);
    store->trust_store = NULL;
    store->loaded_system_certs = 0;
    return 0;
}

/* Creates the store on first use and keeps an existing one, so that repeated loads add to the same
   set of anchors. */
static int trust_store_create(struct vrix_x509_trust_store *store)
{
    if (store->trust_store == NULL) {
        store->trust_store = X509_STORE_new();
        VRIX_ENSURE_REF(store->trust_store);
    }
    return 0;
}

/* One certificate block from the PEM stream into the store; a certificate that is already
 * there is no error. */
static int trust_store_add_next(struct vrix_x509_trust_store *store, struct vrix_stuffer *pem,
                                struct vrix_stuffer *der)
{
    /* The DER buffer is shared by successive blocks; resetting it reuses the space for each
       certificate. */
    VRIX_GUARD(vrix_stuffer_rewrite(der));
    VRIX_GUARD(vrix_stuffer_certificate_from_pem(pem, der));
    struct vrix_blob copy = { 0 };
    VRIX_GUARD(vrix_alloc(&copy, vrix_stuffer_data_available(der)));
    int error = 0;
    X509 *cert = NULL;
    /* From here a failure is only noted in error, because cert and copy must be released before
       the function bails out. */
    if (vrix_stuffer_read(der, &copy) != 0) {
        error = vrix_errno;
    } else {
        /* d2i_X509 advances the pointer it is given, so a separate cursor keeps copy.data intact
           for the later free. */
        const uint8_t *cursor = copy.data;
        cert = d2i_X509(NULL, &cursor, copy.size);
        if (cert == NULL) {
            error = VRIX_ERR_DECODE_CERTIFICATE;
        } else if (X509_STORE_add_cert(store->trust_store, cert) != 1) {
            const uint32_t packed = ERR_get_error();
            if (ERR_GET_LIB(packed) != ERR_LIB_X509 || ERR_GET_REASON(packed) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                error = VRIX_ERR_DECODE_CERTIFICATE;
            }
        }
    }
    /* The store takes its own reference when it adds a certificate, so the local one is dropped on
       success too. */
    X509_free(cert);
    (void) vrix_free(&copy);
    if (error != 0) {
        VRIX_BAIL(error);
    }
    return 0;
}

int vrix_x509_trust_store_add_pem(struct vrix_x509_trust_store *store, const char *pem)
{
    VRIX_ENSURE_REF(store);
    VRIX_ENSURE_REF(pem);
    VRIX_GUARD(trust_store_create(store));
    struct vrix_stuffer pem_in = { 0 };
    struct vrix_stuffer der = { 0 };
    int rc = vrix_stuffer_alloc_ro_from_string(&pem_in, pem);
    if (rc == 0) {
        rc = vrix_stuffer_growable_alloc(&der, TRUST_STORE_DER_INITIAL_SIZE);
    }
    /* The body runs at least once, so text without any certificate still goes through the PEM
       parser instead of counting as a successful load of nothing. */
    do {
        if (rc == 0) {
            rc = trust_store_add_next(store, &pem_in, &der);
        }
    } while (rc == 0 && vrix_stuffer_data_available(&pem_in) > 0);
    (void) vrix_stuffer_free(&pem_in);
    (void) vrix_stuffer_free(&der);
    return rc;
}

int vrix_x509_trust_store_from_ca_file(struct vrix_x509_trust_store *store, const char *ca_pem_filename,
                                       const char *ca_dir)
{
    VRIX_ENSURE_REF(store);
    VRIX_GUARD(trust_store_create(store));
    /* Either the file or the directory may be NULL, but libcrypto fails the call when both are. */
    if (X509_STORE_load_locations(store->trust_store, ca_pem_filename, ca_dir) != 1) {
        /* A store that took only part of the anchors is not kept. */
        (void) vrix_x509_trust_store_wipe(store);
        VRIX_BAIL(VRIX_ERR_X509_TRUST_STORE);
    }
    return 0;
}

/* The trust store is borrowed and must outlive the validator, whose wipe does not free it. The
   whole struct is assigned, so fields not named here, such as cert_validation_cb_invoked, start at
   zero. */
int vrix_x509_validator_init(struct vrix_x509_validator *validator, struct vrix_x509_trust_store *trust_store,
                             uint8_t check_ocsp)
{
    VRIX_ENSURE_REF(validator);
    VRIX_ENSURE_REF(trust_store);
    *validator = (struct vrix_x509_validator) {
        .trust_store = trust_store,
        .check_stapled_ocsp = check_ocsp,
        .max_chain_depth = VRIX_X509_DEFAULT_MAX_CHAIN_DEPTH,
        .state = VRIX_X509_VALIDATOR_INIT,
    };
    /* Without a store there is nothing to verify against yet; set_up_context creates the context
       later if anchors have arrived by then. */
    if (vrix_x509_trust_store_has_certs(trust_store)) {
        validator->store_ctx = X509_STORE_CTX_new();
        VRIX_ENSURE_REF(validator->store_ctx);
    }
    return 0;
}

/* Sets up a validator with no trust store and no context. Chains are still parsed and the leaf's
   key is still extracted, but names, path, intent and revocation go unchecked. */
int vrix_x509_validator_init_no_x509_validation(struct vrix_x509_validator *validator)
{
    VRIX_ENSURE_REF(validator);
    *validator = (struct vrix_x509_validator) {
        .skip_cert_validation = 1,
        .max_chain_depth = VRIX_X509_DEFAULT_MAX_CHAIN_DEPTH,
        .state = VRIX_X509_VALIDATOR_INIT,
    };
    return 0;
}

int vrix_x509_validator_set_max_chain_depth(struct vrix_x509_validator *validator, uint16_t max_depth)
{
    VRIX_ENSURE_REF(validator);
    /* A depth of 0 would stop the read loop before its first certificate. */
    VRIX_ENSURE(max_depth > 0, VRIX_ERR_INVALID_ARGUMENT);
    validator->max_chain_depth = max_depth;
    return 0;
}

int vrix_x509_validator_wipe(struct vrix_x509_validator *validator)
{
    if (validator == NULL) {
        return 0;
    }
    /* The context goes first because it refers to the wire chain and the leaf without owning them. */
    X509_STORE_CTX_free(validator->store_ctx);
    validator->store_ctx = NULL;
    /* Releases each certificate along with the stack, since read_cert_chain handed their ownership
       to it. */
    sk_X509_pop_free(validator->cert_chain_from_wire, X509_free);
    validator->cert_chain_from_wire = NULL;
    if (validator->crl_lookup_list != NULL) {
        VRIX_GUARD(vrix_array_free_p(&validator->crl_lookup_list));
    }
    *validator = (struct vrix_x509_validator) { .state = VRIX_X509_VALIDATOR_UNINIT };
    return 0;
}

/* Both states count because the OCSP step moves a validated chain on to a state of its own. */
bool vrix_x509_validator_is_cert_chain_validated(const struct vrix_x509_validator *validator)
{
    return validator != NULL
            && (validator->state == VRIX_X509_VALIDATOR_VALIDATED
                || validator->state == VRIX_X509_VALIDATOR_OCSP_VALIDATED);
}

/* A verdict can be given once: finished blocks a second call, so an accept cannot overturn an
   earlier reject. apply_verdict reads both fields when the handshake resumes. */
int vrix_cert_validation_accept(struct vrix_cert_validation_info *info)
{
    VRIX_ENSURE_REF(info);
    VRIX_ENSURE(!info->finished, VRIX_ERR_INVALID_STATE);
    info->finished = 1;
    info->accepted = 1;
    return 0;
}

int vrix_cert_validation_reject(struct vrix_cert_validation_info *info)
{
    VRIX_ENSURE_REF(info);
    VRIX_ENSURE(!info->finished, VRIX_ERR_INVALID_STATE);
    info->finished = 1;
    info->accepted = 0;
    return 0;
}

/* Returns 1 so that libcrypto lets the critical extensions registered in verify_cert_chain pass.
   It does not look at their content; judging that is left to the application. */
int vrix_no_op_verify_custom_crit_oids_cb(X509_STORE_CTX *ctx, X509 *x509, STACK_OF(ASN1_OBJECT) *oids)
{
    (void) ctx;
    (void) x509;
    (void) oids;
    return 1;
}

/* Turns the two validity-period errors into success so that verification goes on. For other errors
   libcrypto's own answer stands. */
int vrix_disable_time_validation_ossl_verify_callback(int default_ossl_ret, X509_STORE_CTX *ctx)
{
    const int error = X509_STORE_CTX_get_error(ctx);
    if (error == X509_V_ERR_CERT_NOT_YET_VALID || error == X509_V_ERR_CERT_HAS_EXPIRED) {
        return 1;
    }
    return default_ossl_ret;
}

/* Reads one certificate entry: a 3-byte big-endian length and then that many DER bytes. Length
   bytes 00 03 E8, for example, announce 1000 bytes. The blob is a view that the callers do not
   free, so it is usable only as long as the input buffer. */
int vrix_x509_validator_read_asn1_cert(struct vrix_stuffer *cert_chain_in, struct vrix_blob *asn1_cert)
{
    VRIX_ENSURE_REF(cert_chain_in);
    VRIX_ENSURE_REF(asn1_cert);
    uint32_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint24(cert_chain_in, &length) == 0, VRIX_ERR_CERT_INVALID);
    /* An empty certificate is refused, and so is a length beyond the input, such as 500 announced
       with 400 bytes left. */
    VRIX_ENSURE(length > 0 && length <= vrix_stuffer_data_available(cert_chain_in), VRIX_ERR_CERT_INVALID);
    uint8_t *data = vrix_stuffer_raw_read(cert_chain_in, length);
    VRIX_ENSURE(data != NULL, VRIX_ERR_CERT_INVALID);
    return vrix_blob_init(asn1_cert, data, length);
}

/* Applies the security policy to one received certificate. The key is checked in each case, but
   the signature only when the certificate is not self-signed, because a self-signature adds no
   trust from another issuer. */
int vrix_x509_validator_check_cert_preferences(struct vrix_connection *conn, X509 *cert)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(cert);
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_connection_get_security_policy(conn, &policy));
    VRIX_ENSURE_REF(policy);
    struct vrix_cert_info info = { 0 };
    VRIX_GUARD(vrix_openssl_x509_get_cert_info(cert, &info));
    const bool has_cert_preferences =
            policy->certificate_signature_preferences != NULL || policy->certificate_key_preferences != NULL;
    /* SHA-1 signatures are refused outright only when the policy states certificate preferences
       and the connection runs TLS 1.3 or later. In other cases the policy's signature check below
       decides. */
    if (has_cert_preferences && !info.self_signed && info.signature_digest_nid == NID_sha1
            && conn->actual_protocol_version >= VRIX_TLS13) {
        VRIX_BAIL(VRIX_ERR_CERT_UNTRUSTED);
    }
    if (!info.self_signed) {
        VRIX_GUARD(vrix_security_policy_validate_cert_signature(policy, &info,
                                                                VRIX_ERR_SECURITY_POLICY_INCOMPATIBLE_CERT));
    }
    VRIX_GUARD(vrix_security_policy_validate_cert_key(policy, &info, VRIX_ERR_SECURITY_POLICY_INCOMPATIBLE_CERT));
    return 0;
}

/* One subject-alternative name against the host callback: 1 accepted, 0 not an identity or
 * rejected (vrix_errno then holds why), -1 a malformed entry. */
static int check_san_entry(struct vrix_connection *conn, GENERAL_NAME *name, bool *seen)
{
    /* seen is set before the callback answers, so a certificate that carries such a name no longer
       falls back to its common name, even when nothing matches. */
    if (name->type == GEN_DNS || name->type == GEN_URI) {
        *seen = true;
        ASN1_STRING *value = name->type == GEN_DNS ? name->d.dNSName : name->d.uniformResourceIdentifier;
        VRIX_ENSURE_REF(value);
        const unsigned char *data = ASN1_STRING_get0_data(value);
        const int length = ASN1_STRING_length(value);
        VRIX_ENSURE_REF(data);
        VRIX_ENSURE(length > 0, VRIX_ERR_SAFETY);
        /* ASN.1 string data need not end in a NUL, so the callback gets the length along with the
           pointer. */
        if (conn->verify_host_fn((const char *) data, (size_t) length, conn->data_for_verify_host)) {
            return 1;
        }
        vrix_raise_at(VRIX_ERR_CERT_INVALID_HOSTNAME, VRIX_LOCATION);
        return 0;
    }
    if (name->type == GEN_IPADD) {
        *seen = true;
        ASN1_OCTET_STRING *value = name->d.iPAddress;
        VRIX_ENSURE_REF(value);
        const int length = ASN1_STRING_length(value);
        /* An iPAddress entry holds the raw address, 4 bytes for IPv4 or 16 for IPv6. Another size
           is a rejected entry, not a malformed one, so the caller goes on to the next name. */
        if (length != 4 && length != 16) {
            vrix_raise_at(VRIX_ERR_CERT_UNTRUSTED, VRIX_LOCATION);
            return 0;
        }
        /* The longest text form of an IPv6 address takes 45 characters and a terminator, so 47
           bytes are enough. */
        char text[47] = { 0 };
        struct vrix_blob out = { 0 };
        VRIX_GUARD(vrix_blob_init(&out, (uint8_t *) text, sizeof(text)));
        VRIX_GUARD(vrix_inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(value), &out));
        if (conn->verify_host_fn(text, strlen(text), conn->data_for_verify_host)) {
            return 1;
        }
        vrix_raise_at(VRIX_ERR_CERT_INVALID_HOSTNAME, VRIX_LOCATION);
        return 0;
    }
    /* Other name forms say nothing about the host. */
    vrix_raise_at(VRIX_ERR_CERT_UNTRUSTED, VRIX_LOCATION);
    return 0;
}

/* Success with found still false means there is no usable common name, and the caller goes on to
   the empty name. Success with found true means the callback accepted the name; a failure means it
   was refused. */
static int check_common_name(struct vrix_connection *conn, X509 *leaf, bool *found)
{
    X509_NAME *subject = X509_get_subject_name(leaf);
    if (subject == NULL) {
        return 0;
    }
    int last = -1;
    /* Walks to the last common name, because the subject may hold several. With entries at indexes
       1, 3 and 4, last ends as 4. */
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
            i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        last = i;
    }
    if (last < 0) {
        return 0;
    }
    ASN1_STRING *value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
    if (value == NULL) {
        return 0;
    }
    switch (ASN1_STRING_type(value)) {
        case V_ASN1_T61STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_UNIVERSALSTRING:
        case V_ASN1_UTF8STRING:
        case V_ASN1_BMPSTRING:
            break;
        /* A value of another string type is treated as if there were no common name. */
        default:
            return 0;
    }
    *found = true;
    const int length = ASN1_STRING_length(value);
    /* At most 254 bytes go into the zeroed 255-byte buffer, so at least one terminator remains for
       inet_pton. */
    VRIX_ENSURE(length >= 1 && length <= 254, VRIX_ERR_SAFETY);
    char name[255] = { 0 };
    memcpy(name, ASN1_STRING_get0_data(value), (size_t) length);
    /* Unless the configuration allows it, a common name that parses as an IP address is refused
       before the host callback sees it. */
    if (!conn->config->allow_ip_in_cn) {
        uint8_t address[16];
        if (inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1) {
            VRIX_BAIL(VRIX_ERR_CERT_UNTRUSTED);
        }
    }
    VRIX_ENSURE(conn->verify_host_fn(name, (size_t) length, conn->data_for_verify_host),
                VRIX_ERR_CERT_INVALID_HOSTNAME);
    return 0;
}

/* Tries identities in order: the alternative names, then the common name, then an empty name. A
   later source is used only when the earlier ones hold no identity. */
static int verify_host_information(struct vrix_connection *conn, X509 *leaf)
{
    GENERAL_NAMES *names = X509_get_ext_d2i(leaf, NID_subjectAltName, NULL, NULL);
    bool seen = false;
    int result = 0;
    int last_error = 0;
    for (size_t i = 0; names != NULL && i < sk_GENERAL_NAME_num(names); i++) {
        GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        /* Cleared for each entry, so that the value saved below comes from this entry and not from
           an older failure. */
        vrix_errno = 0;
        result = name == NULL ? -1 : check_san_entry(conn, name, &seen);
        /* The loop ends at the first accepted name, but also at the first malformed entry, which
           fails the whole check even if a later name would match. */
        if (result != 0) {
            break;
        }
        last_error = vrix_errno;
    }
    GENERAL_NAMES_free(names);
    if (result == 1) {
        return 0;
    }
    if (result < 0) {
        VRIX_BAIL(vrix_errno != 0 ? vrix_errno : VRIX_ERR_NULL);
    }
    /* Identities were present and none was accepted, so the common name is not consulted; the
       reason kept from the last entry is reported. */
    if (seen) {
        VRIX_BAIL(last_error != 0 ? last_error : VRIX_ERR_CERT_INVALID_HOSTNAME);
    }
    bool found = false;
    VRIX_GUARD(check_common_name(conn, leaf, &found));
    if (found) {
        return 0;
    }
    /* No identity at all: the callback decides about an empty name. */
    VRIX_ENSURE(conn->verify_host_fn("", 0, conn->data_for_verify_host), VRIX_ERR_CERT_INVALID_HOSTNAME);
    return 0;
}

static int read_cert_chain(struct vrix_x509_validator *validator, struct vrix_connection *conn,
                           uint8_t *cert_chain_in, uint32_t cert_chain_len)
{
    /* With checking on, the absence of a trust store ends the work before any peer data is parsed. */
    VRIX_ENSURE(validator->skip_cert_validation || vrix_x509_trust_store_has_certs(validator->trust_store),
                VRIX_ERR_CERT_UNTRUSTED);
    if (validator->cert_chain_from_wire == NULL) {
        validator->cert_chain_from_wire = sk_X509_new_null();
        VRIX_ENSURE_REF(validator->cert_chain_from_wire);
    }
    struct vrix_blob chain_blob = { 0 };
    struct vrix_stuffer chain = { 0 };
    VRIX_GUARD(vrix_blob_init(&chain_blob, cert_chain_in, cert_chain_len));
    VRIX_GUARD(vrix_stuffer_init(&chain, &chain_blob));
    /* The bytes are already in the buffer; marking them as written is what makes them readable
       through the stuffer. */
    VRIX_GUARD(vrix_stuffer_skip_write(&chain, cert_chain_len));

    /* The depth limit bounds the parsing work. With a limit of 3 and four certificates sent, the
       loop stops with data left over, and the check after it reports the excess. */
    while (vrix_stuffer_data_available(&chain) > 0
            && sk_X509_num(validator->cert_chain_from_wire) < validator->max_chain_depth) {
        struct vrix_blob asn1_cert = { 0 };
        VRIX_GUARD(vrix_x509_validator_read_asn1_cert(&chain, &asn1_cert));
        X509 *cert = NULL;
        /* The leaf, which comes first, goes through the stricter parser; the remaining
           certificates are parsed without the length validation. */
        if (sk_X509_num(validator->cert_chain_from_wire) == 0) {
            VRIX_GUARD(vrix_openssl_x509_parse(&asn1_cert, &cert));
        } else {
            VRIX_GUARD(vrix_openssl_x509_parse_without_length_validation(&asn1_cert, &cert));
        }
        int rc = 0;
        if (!validator->skip_cert_validation) {
            rc = vrix_x509_validator_check_cert_preferences(conn, cert);
        }
        /* A successful push hands the certificate to the stack. Until then it belongs to this
           loop, which is why the failure path below frees it. */
        if (rc == 0 && sk_X509_push(validator->cert_chain_from_wire, cert) == 0) {
            vrix_raise_at(VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR, VRIX_LOCATION);
            rc = -1;
        }
        if (rc != 0) {
            X509_free(cert);
            return -1;
        }
        /* In TLS 1.3 an extension list follows each certificate. It is parsed here just to step
           over it, or its bytes would be read as the next certificate's length; the leaf's list is
           acted on later in process_leaf_extensions. */
        if (conn->actual_protocol_version >= VRIX_TLS13) {
            struct vrix_parsed_extensions_list ignored = { 0 };
            VRIX_GUARD(vrix_extension_list_parse(&chain, &ignored));
        }
    }
    /* When validation is skipped, certificates beyond the limit are ignored instead of failing the
       handshake. */
    VRIX_ENSURE(validator->skip_cert_validation || vrix_stuffer_data_available(&chain) == 0,
                VRIX_ERR_CERT_MAX_CHAIN_DEPTH_EXCEEDED);
    VRIX_ENSURE(sk_X509_num(validator->cert_chain_from_wire) > 0, VRIX_ERR_NO_CERT_FOUND);
    return 0;
}

/* Binds the context to the trust anchors and the received chain. It needs read_cert_chain to have
   run, and it precedes the CRL lookups and the verification. */
static int set_up_context(struct vrix_x509_validator *validator)
{
    X509 *leaf = sk_X509_value(validator->cert_chain_from_wire, 0);
    VRIX_ENSURE_REF(leaf);
    if (validator->store_ctx == NULL) {
        /* The trust store was filled after the configuration was bound. */
        validator->store_ctx = X509_STORE_CTX_new();
    }
    VRIX_ENSURE_REF(validator->store_ctx);
    /* The received certificates are passed as untrusted helpers for building the path; trust comes
       from the store alone. The context keeps pointers to them, so the chain must stay alive as
       long as it does. */
    VRIX_ENSURE(X509_STORE_CTX_init(validator->store_ctx, validator->trust_store->trust_store, leaf,
                                    validator->cert_chain_from_wire)
                        == 1,
                VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    validator->state = VRIX_X509_VALIDATOR_READY_TO_VERIFY;
    return 0;
}

/* Keeps the causes a caller may want to tell apart and folds the other libcrypto errors into the
   general untrusted one. */
static int map_verify_error(int error)
{
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID: return VRIX_ERR_CERT_NOT_YET_VALID;
        case X509_V_ERR_CERT_HAS_EXPIRED: return VRIX_ERR_CERT_EXPIRED;
        case X509_V_ERR_CERT_REVOKED: return VRIX_ERR_CERT_REVOKED;
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_DIFFERENT_CRL_SCOPE: return VRIX_ERR_CRL_LOOKUP_FAILED;
        case X509_V_ERR_CRL_SIGNATURE_FAILURE: return VRIX_ERR_CRL_SIGNATURE;
        case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER: return VRIX_ERR_CRL_ISSUER;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION: return VRIX_ERR_CERT_UNHANDLED_CRITICAL_EXTENSION;
        case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION: return VRIX_ERR_CRL_UNHANDLED_CRITICAL_EXTENSION;
        default: return VRIX_ERR_CERT_UNTRUSTED;
    }
}

/* Configures time, extensions and revocation on the prepared context before the one call that
   verifies. The context stays in use afterwards, because the verified chain is read from it. */
static int verify_cert_chain(struct vrix_x509_validator *validator, struct vrix_connection *conn)
{
    X509_STORE_CTX *ctx = validator->store_ctx;
    VRIX_ENSURE_REF(ctx);
    struct vrix_config *config = conn->config;
    VRIX_ENSURE_REF(config);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
    VRIX_ENSURE_REF(param);
    X509_VERIFY_PARAM_set_depth(param, validator->max_chain_depth);

    /* Time checks go off only when the application's configuration says so. */
    if (config->disable_x509_time_verification) {
        VRIX_ENSURE(X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME) == 1,
                    VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    } else {
        uint64_t now = 0;
        VRIX_GUARD(vrix_config_wall_clock(config, &now));
        /* The wall clock counts nanoseconds and libcrypto wants whole seconds, so 1,500,000,000
           becomes 1. */
        X509_STORE_CTX_set_time(ctx, 0, (time_t) (now / 1000000000ULL));
    }
    /* Lets the path end at any certificate in the trust store, so an intermediate can serve as the
       anchor without its self-signed root. */
    VRIX_ENSURE(X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN) == 1,
                VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);

    /* Only the critical extensions the application registered pass; any other unknown
     * critical extension still fails the chain. */
    STACK_OF(ASN1_OBJECT) *oids = config->custom_x509_extension_oids;
    if (oids != NULL && sk_ASN1_OBJECT_num(oids) > 0) {
        for (size_t i = 0; i < sk_ASN1_OBJECT_num(oids); i++) {
            ASN1_OBJECT *oid = sk_ASN1_OBJECT_value(oids, i);
            VRIX_ENSURE_REF(oid);
            VRIX_ENSURE(X509_STORE_CTX_add_custom_crit_oid(ctx, oid) == 1, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
        }
        /* Registering the OIDs goes together with this callback, which libcrypto asks about the
           extensions found. */
        X509_STORE_CTX_set_verify_crit_oids(ctx, vrix_no_op_verify_custom_crit_oids_cb);
    }

    /* With an application CRL lookup, the chain is checked for revocation against exactly the
     * CRLs it supplied (borrowed: the stack holds no references of its own). */
    STACK_OF(X509_CRL) *crls = NULL;
    if (config->crl_lookup_cb != NULL) {
        crls = sk_X509_CRL_new_null();
        VRIX_ENSURE_REF(crls);
        if (vrix_crl_get_crls_from_lookup_list(validator, crls) != 0) {
            sk_X509_CRL_free(crls);
            return -1;
        }
        X509_STORE_CTX_set0_crls(ctx, crls);
        X509_STORE_CTX_set_verify_cb(ctx, vrix_crl_ossl_verify_callback);
        /* The first flag checks the leaf alone; the second extends the check to the whole chain,
           so both are set. */
        VRIX_ENSURE(X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL) == 1,
                    VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    }

    /* Leftover entries in the thread's error queue are dropped here, and again after the call so
       that verification errors do not surface in later libcrypto work. */
    ERR_clear_error();
    const int verified = X509_verify_cert(ctx);
    const int verify_error = X509_STORE_CTX_get_error(ctx);
    ERR_clear_error();
    if (crls != NULL) {
        /* The context outlives this function, so it must let go of the stack before the stack is
           freed. Only the stack is freed, not the CRLs in it. */
        X509_STORE_CTX_set0_crls(ctx, NULL);
        sk_X509_CRL_free(crls);
    }
    /* X509_verify_cert can return a negative value as well as 0 on failure, so both are refused. */
    if (verified <= 0) {
        VRIX_BAIL(map_verify_error(verify_error));
    }
    validator->state = VRIX_X509_VALIDATOR_VALIDATED;
    return 0;
}

int vrix_x509_validator_verify_intent_for_cert(struct vrix_connection *conn, X509 *cert, bool is_leaf)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(cert);
    /* A client checks the server's chain and a server the client's. */
    const int purpose = conn->mode == VRIX_CLIENT ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_SSL_CLIENT;
    /* The last argument asks for the CA rules on certificates other than the leaf. For a CA,
       libcrypto can also return nonzero values other than 1 for older certificate forms, and
       comparing with 1 refuses those. */
    VRIX_ENSURE(X509_check_purpose(cert, purpose, is_leaf ? 0 : 1) == 1, VRIX_ERR_CERT_INTENT_INVALID);
    return 0;
}

/* Hands out the verified path, which can differ from what the peer sent: it includes the anchor
   and leaves out unused certificates. The pointer is borrowed from store_ctx and ends with it. */
int vrix_x509_validator_get_validated_cert_chain(struct vrix_x509_validator *validator, STACK_OF(X509) **cert_chain)
{
    VRIX_ENSURE_REF(validator);
    VRIX_ENSURE_REF(cert_chain);
    VRIX_ENSURE(vrix_x509_validator_is_cert_chain_validated(validator), VRIX_ERR_INVALID_CERT_STATE);
    /* The state alone is not enough: with checking skipped, the OCSP step sets a validated state
       although no context was created. */
    VRIX_ENSURE_REF(validator->store_ctx);
    *cert_chain = X509_STORE_CTX_get0_chain(validator->store_ctx);
    VRIX_ENSURE_REF(*cert_chain);
    return 0;
}

/* Counterpart of the getter above. It only clears the caller's pointer, because the context still
   owns the stack and freeing it here would free it twice. */
int vrix_x509_validator_validated_cert_chain_free(STACK_OF(X509) **cert_chain)
{
    VRIX_ENSURE_REF(cert_chain);
    *cert_chain = NULL;
    return 0;
}

int vrix_x509_validator_verify_intent(struct vrix_x509_validator *validator, struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(validator);
    VRIX_ENSURE_REF(conn);
    if (conn->x509_intent_verification_disabled) {
        return 0;
    }
    STACK_OF(X509) *chain = NULL;
    VRIX_GUARD(vrix_x509_validator_get_validated_cert_chain(validator, &chain));
    const size_t count = sk_X509_num(chain);
    VRIX_ENSURE(count > 0, VRIX_ERR_SAFETY);
    /* The trust anchor at the end is trusted for what the store says, not for its extensions. */
    for (size_t i = 0; i + 1 < count; i++) {
        /* For a leaf, one intermediate and an anchor, i takes the values 0 and 1, and only 0 is
           checked as a leaf. */
        VRIX_GUARD(vrix_x509_validator_verify_intent_for_cert(conn, sk_X509_value(chain, i), i == 0));
    }
    return 0;
}

/* Applies the policy's key rules to the end of the verified path. That anchor normally comes from
   the trust store and not from the peer, so the checks made while reading the chain have not
   covered it. */
int vrix_x509_validator_check_root_cert(struct vrix_x509_validator *validator, struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(validator);
    VRIX_ENSURE_REF(conn);
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_connection_get_security_policy(conn, &policy));
    VRIX_ENSURE_REF(policy);
    STACK_OF(X509) *chain = NULL;
    VRIX_GUARD(vrix_x509_validator_get_validated_cert_chain(validator, &chain));
    const size_t count = sk_X509_num(chain);
    VRIX_ENSURE(count > 0, VRIX_ERR_CERT_UNTRUSTED);
    struct vrix_cert_info info = { 0 };
    VRIX_GUARD(vrix_openssl_x509_get_cert_info(sk_X509_value(chain, count - 1), &info));
    VRIX_GUARD(vrix_security_policy_validate_cert_key(policy, &info, VRIX_ERR_SECURITY_POLICY_INCOMPATIBLE_CERT));
    return 0;
}

/* Goes over the raw input again from the start, because the first pass discarded the parsed
   extensions. The leaf's DER is read merely to reach the list behind it. */
static int process_leaf_extensions(struct vrix_connection *conn, uint8_t *cert_chain_in, uint32_t cert_chain_len)
{
    struct vrix_blob chain_blob = { 0 };
    struct vrix_stuffer chain = { 0 };
    VRIX_GUARD(vrix_blob_init(&chain_blob, cert_chain_in, cert_chain_len));
    VRIX_GUARD(vrix_stuffer_init(&chain, &chain_blob));
    VRIX_GUARD(vrix_stuffer_skip_write(&chain, cert_chain_len));
    struct vrix_blob leaf = { 0 };
    VRIX_GUARD(vrix_x509_validator_read_asn1_cert(&chain, &leaf));
    struct vrix_parsed_extensions_list parsed = { 0 };
    VRIX_GUARD(vrix_extension_list_parse(&chain, &parsed));
    return vrix_extension_list_process(VRIX_EXTENSIONS_CERTIFICATE, conn, &parsed);
}

/* Does the chain work that comes before the application's validation callback. It can be entered
   twice: a resumed call skips reading, name checks and context setup and goes on with the CRL
   results. The caller must pass the same chain bytes again, since the TLS 1.3 leaf extensions are
   read from them at the end. */
int vrix_x509_validator_validate_cert_chain_pre_cb(struct vrix_x509_validator *validator,
                                                   struct vrix_connection *conn, uint8_t *cert_chain_in,
                                                   uint32_t cert_chain_len)
{
    VRIX_ENSURE_REF(validator);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE(cert_chain_in != NULL || cert_chain_len == 0, VRIX_ERR_NULL);
    bool resuming = false;
    switch (validator->state) {
        case VRIX_X509_VALIDATOR_INIT: break;
        /* Lookups were offered on an earlier call; the chain is read and the context set. */
        case VRIX_X509_VALIDATOR_AWAITING_CRL_CALLBACK: resuming = true; break;
        /* A chain that is already verified, or a wiped validator, cannot be run again. */
        default: VRIX_BAIL(VRIX_ERR_INVALID_CERT_STATE);
    }
    if (!resuming) {
        VRIX_GUARD(read_cert_chain(validator, conn, cert_chain_in, cert_chain_len));
    }
    if (!validator->skip_cert_validation) {
        if (!resuming) {
            /* The default check compares with the server name the client asked for: it vouches
             * for a server's certificate only. A client's certificate names the client, so a
             * server checks its names only through a callback the application set. */
            const bool default_check_on_server = conn->mode == VRIX_SERVER
                    && conn->verify_host_fn == vrix_default_verify_host;
            if (conn->verify_host_fn != NULL && !default_check_on_server) {
                VRIX_GUARD(verify_host_information(conn, sk_X509_value(validator->cert_chain_from_wire, 0)));
            }
            VRIX_GUARD(set_up_context(validator));
        }
        if (conn->config->crl_lookup_cb != NULL) {
            /* The callbacks are invoked once per chain; a resumed call only collects their
               results. */
            if (!resuming) {
                VRIX_GUARD(vrix_crl_invoke_lookup_callbacks(conn, validator));
            }
            VRIX_GUARD(vrix_crl_handle_lookup_callback_result(validator));
        }
        /* Comes after the CRL results are in, because the verification uses them, and before the
           intent and root checks, which need the verified path. */
        VRIX_GUARD(verify_cert_chain(validator, conn));
        if (vrix_x509_validator_verify_intent(validator, conn) != 0
                || vrix_x509_validator_check_root_cert(validator, conn) != 0) {
            /* A path that verified but fails intent or the root's key is no validated chain:
             * the peer-chain accessors must not hand it out. */
            validator->state = VRIX_X509_VALIDATOR_READY_TO_VERIFY;
            return -1;
        }
    }
    /* Runs last, so with checking on, the extensions of a chain that failed are not processed. It
       also runs when validation is skipped. */
    if (conn->actual_protocol_version >= VRIX_TLS13) {
        VRIX_GUARD(process_leaf_extensions(conn, cert_chain_in, cert_chain_len));
    }
    return 0;
}

static int apply_verdict(const struct vrix_cert_validation_info *info)
{
    /* An open verdict is reported as blocked and not as a rejection, so the caller can come back
       once the application has decided. */
    VRIX_ENSURE(info->finished, VRIX_ERR_ASYNC_BLOCKED);
    VRIX_ENSURE(info->accepted, VRIX_ERR_CERT_REJECTED);
    return 0;
}

/* Runs the whole chain check and then extracts the leaf's public key. While the application's
   verdict is open it fails with VRIX_ERR_ASYNC_BLOCKED, and calling it again picks up at the
   verdict. */
int vrix_x509_validator_validate_cert_chain(struct vrix_x509_validator *validator, struct vrix_connection *conn,
                                            uint8_t *cert_chain_in, uint32_t cert_chain_len, int *pkey_type,
                                            struct vrix_pkey *public_key_out)
{
    VRIX_ENSURE_REF(validator);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(pkey_type);
    VRIX_ENSURE_REF(public_key_out);
    /* The chain was already checked on an earlier call. Running the check again would fail,
       because the state is no longer INIT, so only the verdict is looked at. */
    if (validator->cert_validation_cb_invoked) {
        VRIX_GUARD(apply_verdict(&validator->cert_validation_info));
    } else {
        VRIX_GUARD(vrix_x509_validator_validate_cert_chain_pre_cb(validator, conn, cert_chain_in, cert_chain_len));
        struct vrix_config *config = conn->config;
        if (config->cert_validation_cb != NULL) {
            vrix_cert_validation_callback callback = (vrix_cert_validation_callback) (void (*)(void)) config->cert_validation_cb;
            VRIX_ENSURE(callback(conn, &validator->cert_validation_info, config->cert_validation_ctx) == 0,
                        VRIX_ERR_CANCELLED);
            /* Set before the verdict is applied, so that a blocked verdict does not lead to a
               second callback on the next call. */
            validator->cert_validation_cb_invoked = 1;
            VRIX_GUARD(apply_verdict(&validator->cert_validation_info));
        }
    }
    VRIX_ENSURE_REF(validator->cert_chain_from_wire);
    VRIX_ENSURE(sk_X509_num(validator->cert_chain_from_wire) > 0, VRIX_ERR_SAFETY);
    X509 *leaf = sk_X509_value(validator->cert_chain_from_wire, 0);
    VRIX_ENSURE_REF(leaf);
    /* The new key is built in a local first; a failed extraction leaves the caller's key and type
       as they were. */
    struct vrix_pkey key = { 0 };
    int type = VRIX_PKEY_TYPE_UNKNOWN;
    VRIX_GUARD(vrix_pkey_from_x509(leaf, &key, &type));
    VRIX_GUARD(vrix_pkey_free(public_key_out));
    *public_key_out = key;
    *pkey_type = type;
    return 0;
}

/* The response's time window against the configured clock: thisUpdate may not lie ahead, a
 * passed nextUpdate expires it, and a response without nextUpdate lives for under an hour. */
static int check_ocsp_times(struct vrix_connection *conn, ASN1_GENERALIZEDTIME *this_update,
                            ASN1_GENERALIZEDTIME *next_update)
{
    VRIX_ENSURE_REF(this_update);
    uint64_t now_nanos = 0;
    VRIX_GUARD(vrix_config_wall_clock(conn->config, &now_nanos));
    ASN1_GENERALIZEDTIME *now = ASN1_GENERALIZEDTIME_set(NULL, (time_t) (now_nanos / 1000000000ULL));
    VRIX_ENSURE(now != NULL, VRIX_ERR_NULL);
    int result = 0;
    int days = 0;
    int seconds = 0;
    /* The difference runs from the first time to the second, with days and seconds never of
       opposite sign. A thisUpdate 10 seconds ahead of the clock gives 0 days and -10 seconds, so
       testing either for a negative value finds it. */
    if (ASN1_TIME_diff(&days, &seconds, this_update, now) != 1) {
        result = VRIX_ERR_CERT_UNTRUSTED;
    } else if (days < 0 || seconds < 0) {
        result = VRIX_ERR_CERT_INVALID;
    } else if (next_update != NULL) {
        int left_days = 0;
        int left_seconds = 0;
        if (ASN1_TIME_diff(&left_days, &left_seconds, now, next_update) != 1) {
            result = VRIX_ERR_CERT_UNTRUSTED;
        } else if (left_days < 0 || left_seconds < 0) {
            result = VRIX_ERR_CERT_EXPIRED;
        }
    } else if ((int64_t) days * 86400 + seconds >= 3600) {
        /* Without nextUpdate, an age of 0 days and 3599 seconds still passes and 3600 seconds is
           too old. The sum is done in 64 bits so that a very old date cannot overflow it. */
        result = VRIX_ERR_CERT_EXPIRED;
    }
    ASN1_GENERALIZEDTIME_free(now);
    VRIX_ENSURE(result == 0, result);
    return 0;
}

/* Accepts the response only if its signature verifies, it covers this leaf, it is current and it
   says good. The steps run in that order, so the status is not read from an unverified response. */
static int check_ocsp_basic_response(struct vrix_x509_validator *validator, struct vrix_connection *conn,
                                     OCSP_BASICRESP *basic)
{
    STACK_OF(X509) *chain = NULL;
    VRIX_GUARD(vrix_x509_validator_get_validated_cert_chain(validator, &chain));
    VRIX_ENSURE_REF(chain);
    const int count = sk_X509_num(chain);
    VRIX_ENSURE(count > 0, VRIX_ERR_NO_CERT_FOUND);
    X509 *subject = sk_X509_value(chain, 0);
    VRIX_ENSURE_REF(subject);

    /* The issuer is searched from the leaf itself, so a self-issued leaf names itself. */
    X509 *issuer = NULL;
    for (int i = 0; i < count && issuer == NULL; i++) {
        X509 *candidate = sk_X509_value(chain, i);
        if (candidate != NULL && X509_check_issued(candidate, subject) == X509_V_OK) {
            issuer = candidate;
        }
    }
    VRIX_ENSURE(issuer != NULL, VRIX_ERR_CERT_UNTRUSTED);

    VRIX_ENSURE_REF(validator->trust_store);
    ERR_clear_error();
    /* The verified chain helps to find the signer's certificate, and the signer must itself lead
       to an anchor in the trust store. */
    const int verified = OCSP_basic_verify(basic, chain, validator->trust_store->trust_store, 0);
    ERR_clear_error();
    VRIX_ENSURE(verified == 1, VRIX_ERR_CERT_UNTRUSTED);

    /* SHA-1 serves here to name the certificate, not to sign anything. The lookup compares whole
       identifiers, so an entry made with another hash is not found. */
    OCSP_CERTID *id = OCSP_cert_to_id(EVP_sha1(), subject, issuer);
    VRIX_ENSURE(id != NULL, VRIX_ERR_NULL);
    int status = 0;
    int reason = 0;
    ASN1_GENERALIZEDTIME *revtime = NULL;
    ASN1_GENERALIZEDTIME *this_update = NULL;
    ASN1_GENERALIZEDTIME *next_update = NULL;
    /* The returned times point into the response, so they are not freed here and must not be used
       after it is released. */
    const int found = OCSP_resp_find_status(basic, id, &status, &reason, &revtime, &this_update, &next_update);
    OCSP_CERTID_free(id);
    VRIX_ENSURE(found == 1, VRIX_ERR_CERT_UNTRUSTED);

    VRIX_GUARD(check_ocsp_times(conn, this_update, next_update));
    switch (status) {
        case V_OCSP_CERTSTATUS_GOOD: break;
        case V_OCSP_CERTSTATUS_REVOKED: VRIX_BAIL(VRIX_ERR_CERT_REVOKED);
        /* An unknown status fails like any other that is not good. */
        default: VRIX_BAIL(VRIX_ERR_CERT_UNTRUSTED);
    }
    return 0;
}

/* Moves a VALIDATED chain to OCSP_VALIDATED when the stapled response holds up. The failures after
   parsing are collected in result, so that both OCSP objects are freed before the error is raised. */
int vrix_x509_validator_validate_cert_stapled_ocsp_response(struct vrix_x509_validator *validator,
                                                            struct vrix_connection *conn,
                                                            const uint8_t *ocsp_response, uint32_t size)
{
    VRIX_ENSURE_REF(validator);
    /* With checking off, the state still moves on, so later code sees the same final state whether
       or not a response was examined. */
    if (validator->skip_cert_validation || !validator->check_stapled_ocsp) {
        validator->state = VRIX_X509_VALIDATOR_OCSP_VALIDATED;
        return 0;
    }
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE(validator->state == VRIX_X509_VALIDATOR_VALIDATED, VRIX_ERR_INVALID_CERT_STATE);
    VRIX_ENSURE(ocsp_response != NULL, VRIX_ERR_NULL);

    const unsigned char *cursor = ocsp_response;
    OCSP_RESPONSE *response = d2i_OCSP_RESPONSE(NULL, &cursor, (long) size);
    ERR_clear_error();
    VRIX_ENSURE(response != NULL, VRIX_ERR_INVALID_OCSP_RESPONSE);
    int result = 0;
    OCSP_BASICRESP *basic = NULL;
    /* This outer status tells whether the responder answered at all; the certificate's own status
       lies in the basic response inside. */
    if (OCSP_response_status(response) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        result = VRIX_ERR_CERT_UNTRUSTED;
    } else if ((basic = OCSP_response_get1_basic(response)) == NULL) {
        ERR_clear_error();
        result = VRIX_ERR_INVALID_OCSP_RESPONSE;
    } else if (check_ocsp_basic_response(validator, conn, basic) != 0) {
        /* Saved right away, so that the frees below cannot change the error that is reported. */
        result = vrix_errno;
    }
    /* The basic response was obtained with its own reference, so it is freed separately; both
       frees accept NULL. */
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(response);
    VRIX_ENSURE(result == 0, result);
    validator->state = VRIX_X509_VALIDATOR_OCSP_VALIDATED;
    return 0;
}
