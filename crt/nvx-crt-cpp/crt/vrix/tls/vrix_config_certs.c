/*
 * Manages the certificate and trust settings of a config: which certificates it presents, which
 * server names lead to them, and how peer chains are checked. Adding a certificate checks it
 * against the security policy, enters its names in the name map and may make it the default for
 * its key type. The ownership mode ties these calls together: it starts at none, becomes library
 * or application with the first success, and decides which later calls are accepted and whether
 * freeing releases anything. The name map and the default slots hold plain pointers to the same
 * certificates, so a certificate must leave both before it is freed. The remaining functions set
 * up trust anchors, verification switches, OCSP requests, DH parameters and custom extension ids.
 */
#include <openssl/asn1.h>
#include <openssl/obj.h>
#include <openssl/x509.h>
#include <string.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_dhe.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_map.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_stuffer_text.h"
#include "vrix/vrix_x509_validator.h"

#define EXTENSION_STATUS_REQUEST 5
#define EXTENSION_SCT_LIST 18
#define STATUS_REQUEST_NONE 0
#define STATUS_REQUEST_OCSP 1

/* One name-map value: the certificate carrying the name, per key type. */
struct certs_by_type {
    /* Indexed by key type; NULL means no certificate of that type carries the name. The pointers
       are borrowed, so dropping an entry releases no certificate. */
    struct vrix_cert_chain_and_key *certs[VRIX_CERT_TYPE_COUNT];
};

int vrix_config_get_num_default_certs(const struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    int count = 0;
    for (int i = 0; i < VRIX_CERT_TYPE_COUNT; i++) {
        count += config->default_certs_by_type[i] != NULL;
    }
    return count;
}

/* Returns the default with the lowest type index when several are set. NULL comes back both for a
   NULL config, which also raises an error, and for a config without defaults, which does not. */
struct vrix_cert_chain_and_key *vrix_config_get_single_default_cert(struct vrix_config *config)
{
    if (config == NULL) {
        VRIX_BAIL_PTR(VRIX_ERR_NULL);
    }
    for (int i = 0; i < VRIX_CERT_TYPE_COUNT; i++) {
        if (config->default_certs_by_type[i] != NULL) {
            return config->default_certs_by_type[i];
        }
    }
    return NULL;
}

/* ---- the name map ---- */

static int update_name_map(struct vrix_config *config, struct vrix_blob *name,
                           struct vrix_cert_chain_and_key *cert, int type)
{
    /* After a successful lookup this blob refers to the stored entry itself, which is why the
       changed entry can be written back without another add. */
    struct vrix_blob value = { 0 };
    bool found = false;
    VRIX_GUARD(vrix_map_lookup(config->domain_name_to_cert_map, name, &value, &found));
    if (found) {
        VRIX_ENSURE(value.size == sizeof(struct certs_by_type), VRIX_ERR_SAFETY);
        /* Work on a local copy, because the map stores plain bytes and promises no alignment for a
           struct of pointers. */
        struct certs_by_type entry;
        memcpy(&entry, value.data, sizeof(entry));
        /* The name is known but this key type is still free, for example when an ECDSA certificate
           arrives for a name that so far had only an RSA one. */
        if (entry.certs[type] == NULL) {
            entry.certs[type] = cert;
        } else if (config->cert_tiebreak_cb != NULL) {
            /* The current holder is passed first and the newcomer second. Without a callback, or
               when it returns NULL, the earlier certificate keeps the name. A certificate that
               lists the same name twice also gets here, with itself on both sides. */
            struct vrix_cert_chain_and_key *winner =
                    config->cert_tiebreak_cb(entry.certs[type], cert, name->data, name->size);
            if (winner != NULL) {
                entry.certs[type] = winner;
            }
        }
        /* The map hands out a view of its own storage: the value is updated in place. */
        memcpy(value.data, &entry, sizeof(entry));
        return 0;
    }
    /* Zeroing matters: the loops over an entry take every non-NULL slot for a certificate. */
    struct certs_by_type entry = { 0 };
    entry.certs[type] = cert;
    struct vrix_blob new_value = { (uint8_t *) &entry, sizeof(entry), 0, 0 };
    VRIX_GUARD(vrix_map_unlock(config->domain_name_to_cert_map));
    /* The result is held back so that the map is completed again even when the add fails;
       returning at once would leave it unlocked. */
    const int rc = vrix_map_add(config->domain_name_to_cert_map, name, &new_value);
    VRIX_GUARD(vrix_map_complete(config->domain_name_to_cert_map));
    return rc;
}

int vrix_config_build_domain_name_to_cert_map(struct vrix_config *config, struct vrix_cert_chain_and_key *cert)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(cert);
    const int type = vrix_cert_chain_and_key_get_pkey_type(cert);
    /* The type becomes an array index in each entry, so it must be checked before the first name
       is processed. */
    VRIX_ENSURE(type >= 0 && type < VRIX_CERT_TYPE_COUNT, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    uint32_t san_count = 0;
    VRIX_GUARD(vrix_array_num_elements(cert->san_names, &san_count));
    /* Common names count only when there are no SANs at all. A certificate with two SANs and one
       common name is entered under the two SANs alone. */
    struct vrix_array *names = san_count > 0 ? cert->san_names : cert->cn_names;
    uint32_t count = 0;
    VRIX_GUARD(vrix_array_num_elements(names, &count));
    for (uint32_t i = 0; i < count; i++) {
        struct vrix_blob *name = NULL;
        VRIX_GUARD(vrix_array_get(names, i, (void **) &name));
        /* A key of size zero marks an unused slot for the loops that walk the table, so an empty
           name could never be found there again. */
        if (name->size == 0) {
            continue;
        }
        VRIX_GUARD(update_name_map(config, name, cert, type));
    }
    return 0;
}

/* No name may keep pointing at a certificate that is about to be released. */
static void forget_cert_in_name_map(struct vrix_config *config, const struct vrix_cert_chain_and_key *cert)
{
    struct vrix_map *map = config->domain_name_to_cert_map;
    if (map == NULL || cert == NULL) {
        return;
    }
    /* Walks the raw table, since a certificate can sit under many names and the map is keyed by
       name only. Matching slots become NULL while the key stays, so another key type under the
       same name is kept. */
    for (uint32_t i = 0; i < map->capacity; i++) {
        struct vrix_blob *value = &map->table[i].value;
        if (map->table[i].key.size == 0 || value->size != sizeof(struct certs_by_type)) {
            continue;
        }
        struct certs_by_type entry;
        memcpy(&entry, value->data, sizeof(entry));
        for (int type = 0; type < VRIX_CERT_TYPE_COUNT; type++) {
            if (entry.certs[type] == cert) {
                entry.certs[type] = NULL;
            }
        }
        memcpy(value->data, &entry, sizeof(entry));
    }
}

/* ---- adding certificates ---- */

static int add_cert_chain_and_key_impl(struct vrix_config *config, struct vrix_cert_chain_and_key *cert)
{
    VRIX_ENSURE_REF(config->domain_name_to_cert_map);
    VRIX_ENSURE_REF(cert);
    /* Runs before anything in the config changes, so a certificate that the policy rejects leaves
       no trace. */
    VRIX_GUARD(vrix_security_policy_validate_certificate_chain(config->security_policy, cert));
    const int type = vrix_cert_chain_and_key_get_pkey_type(cert);
    VRIX_ENSURE(type >= 0 && type < VRIX_CERT_TYPE_COUNT, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
    VRIX_ENSURE(config->default_certs_are_explicit || config->default_certs_by_type[type] == NULL
                        || config->cert_ownership != VRIX_CERT_OWNERSHIP_LIBRARY,
                VRIX_ERR_MULTIPLE_DEFAULT_CERTIFICATES_PER_AUTH_TYPE);
    /* The build can fail midway: if the third of three names fails, the first two already point at
       this certificate. They are cleared here because the caller may free it next. */
    if (vrix_config_build_domain_name_to_cert_map(config, cert) != 0) {
        forget_cert_in_name_map(config, cert);
        return -1;
    }
    if (type == VRIX_PKEY_TYPE_RSA) {
        config->is_rsa_cert_configured = 1;
    }
    /* The first certificate of each type becomes its default: after adding RSA certificates A and
       then B, A stays. Once defaults were set explicitly, none are filled in here, not even for a
       type that has no default. */
    if (!config->default_certs_are_explicit && config->default_certs_by_type[type] == NULL) {
        config->default_certs_by_type[type] = cert;
    }
    /* A certificate without a private key is accepted, as with a chain loaded from public PEM
       only; the flag records that the config cannot sign with it itself. Later certificates that
       do have a key do not clear it. */
    if (vrix_pkey_check_key_exists(cert->private_key) != 0) {
        config->no_signing_key = 1;
    }
    return 0;
}

/* Takes over the certificate in both outcomes: on success the config owns it, on failure it is
   freed here. Callers must not touch it after an error. */
static int add_library_owned(struct vrix_config *config, struct vrix_cert_chain_and_key *cert)
{
    if (add_cert_chain_and_key_impl(config, cert) != 0) {
        forget_cert_in_name_map(config, cert);
        (void) vrix_cert_chain_and_key_free(cert);
        return -1;
    }
    /* Set only after success, so a failed add leaves the mode at none and the caller can try
       again. */
    config->cert_ownership = VRIX_CERT_OWNERSHIP_LIBRARY;
    return 0;
}

int vrix_config_add_cert_chain_and_key(struct vrix_config *config, const char *cert_chain_pem,
                                       const char *private_key_pem)
{
    VRIX_ENSURE_REF(config);
    /* Requires that no certificate has been added yet, so a second call fails until the first
       certificate is freed. */
    VRIX_ENSURE(config->cert_ownership == VRIX_CERT_OWNERSHIP_NONE, VRIX_ERR_CERT_OWNERSHIP);
    struct vrix_cert_chain_and_key *cert = vrix_cert_chain_and_key_new();
    VRIX_ENSURE_REF(cert);
    if (vrix_cert_chain_and_key_load_pem(cert, cert_chain_pem, private_key_pem) != 0) {
        (void) vrix_cert_chain_and_key_free(cert);
        return -1;
    }
    return add_library_owned(config, cert);
}

/* Same path as the variant with a key, but loads only the public chain from a buffer with an
   explicit length. */
int vrix_config_add_cert_chain(struct vrix_config *config, uint8_t *cert_chain_pem, uint32_t cert_chain_pem_size)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE(config->cert_ownership == VRIX_CERT_OWNERSHIP_NONE, VRIX_ERR_CERT_OWNERSHIP);
    struct vrix_cert_chain_and_key *cert = vrix_cert_chain_and_key_new();
    VRIX_ENSURE_REF(cert);
    if (vrix_cert_chain_and_key_load_public_pem_bytes(cert, cert_chain_pem, cert_chain_pem_size) != 0) {
        (void) vrix_cert_chain_and_key_free(cert);
        return -1;
    }
    return add_library_owned(config, cert);
}

/* The caller keeps ownership and must keep the certificate alive as long as the config refers to
   it; it is not freed here on failure either. Can be called repeatedly, but not once the library
   owns a certificate. */
int vrix_config_add_cert_chain_and_key_to_store(struct vrix_config *config, struct vrix_cert_chain_and_key *cert)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE(config->cert_ownership != VRIX_CERT_OWNERSHIP_LIBRARY, VRIX_ERR_CERT_OWNERSHIP);
    VRIX_ENSURE_REF(cert);
    VRIX_GUARD(add_cert_chain_and_key_impl(config, cert));
    config->cert_ownership = VRIX_CERT_OWNERSHIP_APPLICATION;
    return 0;
}

/* Replaces all defaults at once. Only the default slots are written; the names of these
   certificates do not enter the name map. */
int vrix_config_set_cert_chain_and_key_defaults(struct vrix_config *config, struct vrix_cert_chain_and_key **certs,
                                                uint32_t count)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(certs);
    /* One certificate per key type is allowed, so a longer list would have to contain a duplicate
       type. */
    VRIX_ENSURE(count > 0 && count <= VRIX_CERT_TYPE_COUNT, VRIX_ERR_NUM_DEFAULT_CERTIFICATES);
    VRIX_ENSURE(config->cert_ownership != VRIX_CERT_OWNERSHIP_LIBRARY, VRIX_ERR_CERT_OWNERSHIP);
    bool seen[VRIX_CERT_TYPE_COUNT] = { false };
    /* The whole list is checked before the first write, so a NULL, an unsupported type or a
       duplicate leaves the old defaults intact. */
    for (uint32_t i = 0; i < count; i++) {
        VRIX_ENSURE_REF(certs[i]);
        const int type = vrix_cert_chain_and_key_get_pkey_type(certs[i]);
        VRIX_ENSURE(type >= 0 && type < VRIX_CERT_TYPE_COUNT, VRIX_ERR_CERT_TYPE_UNSUPPORTED);
        VRIX_ENSURE(!seen[type], VRIX_ERR_MULTIPLE_DEFAULT_CERTIFICATES_PER_AUTH_TYPE);
        seen[type] = true;
    }
    /* Types absent from the new list lose their default: with RSA and ECDSA set before and only
       ECDSA passed now, the RSA slot ends up NULL. */
    for (int i = 0; i < VRIX_CERT_TYPE_COUNT; i++) {
        config->default_certs_by_type[i] = NULL;
    }
    for (uint32_t i = 0; i < count; i++) {
        const int type = vrix_cert_chain_and_key_get_pkey_type(certs[i]);
        config->default_certs_by_type[type] = certs[i];
        if (type == VRIX_PKEY_TYPE_RSA) {
            config->is_rsa_cert_configured = 1;
        }
    }
    /* Stops later additions to the store from filling the slots left empty here. */
    config->default_certs_are_explicit = 1;
    config->cert_ownership = VRIX_CERT_OWNERSHIP_APPLICATION;
    return 0;
}

int vrix_config_free_cert_chain_and_key(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    /* Certificates owned by the application are left alone, and so are the pointers to them; the
       call still succeeds. */
    if (config->cert_ownership != VRIX_CERT_OWNERSHIP_LIBRARY) {
        return 0;
    }
    for (int i = 0; i < VRIX_CERT_TYPE_COUNT; i++) {
        struct vrix_cert_chain_and_key *cert = config->default_certs_by_type[i];
        if (cert != NULL) {
            /* Both references go before the memory does. If the free fails, the mode stays at
               library and a repeated call continues with the remaining slots. */
            forget_cert_in_name_map(config, cert);
            config->default_certs_by_type[i] = NULL;
            VRIX_GUARD(vrix_cert_chain_and_key_free(cert));
        }
    }
    /* Back to none, which lets a new certificate be added by either route. */
    config->cert_ownership = VRIX_CERT_OWNERSHIP_NONE;
    return 0;
}

/* Attaches data to the certificate that the library owns. Application certificates are refused,
   since they may be shared outside this config. */
int vrix_config_set_extension_data(struct vrix_config *config, int type, const uint8_t *data, uint32_t length)
{
    VRIX_ENSURE_REF(config);
    struct vrix_cert_chain_and_key *cert = vrix_config_get_single_default_cert(config);
    VRIX_ENSURE(cert != NULL, VRIX_ERR_UPDATING_EXTENSION);
    VRIX_ENSURE(config->cert_ownership == VRIX_CERT_OWNERSHIP_LIBRARY, VRIX_ERR_CERT_OWNERSHIP);
    /* The cases are TLS extension numbers: 5 carries an OCSP response, 18 a list of signed
       certificate timestamps. */
    switch (type) {
        case EXTENSION_STATUS_REQUEST: return vrix_cert_chain_and_key_set_ocsp_data(cert, data, length);
        case EXTENSION_SCT_LIST: return vrix_cert_chain_and_key_set_sct_list(cert, data, length);
        default: VRIX_BAIL(VRIX_ERR_UNRECOGNIZED_EXTENSION);
    }
}

/* Affects only names entered afterwards; conflicts already settled are not revisited. NULL
   restores the rule that the first certificate wins. */
int vrix_config_set_cert_tiebreak_callback(struct vrix_config *config, vrix_cert_tiebreak_callback cb)
{
    VRIX_ENSURE_REF(config);
    config->cert_tiebreak_cb = cb;
    return 0;
}

int vrix_config_validate_loaded_certificates(const struct vrix_config *config,
                                              const struct vrix_security_policy *policy)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(policy);
    /* Nothing to check when the policy has no certificate preferences or does not apply them to
       local certificates. */
    if ((policy->certificate_key_preferences == NULL && policy->certificate_signature_preferences == NULL)
            || !policy->apply_to_local_certificates) {
        return 0;
    }
    /* Defaults and name map are both walked, because explicit defaults need not be in the map and
       non-default certificates are found only there. A certificate can be checked several times: a
       default with three names is checked four times. */
    for (int i = 0; i < VRIX_CERT_TYPE_COUNT; i++) {
        if (config->default_certs_by_type[i] != NULL) {
            VRIX_GUARD(vrix_security_policy_validate_certificate_chain(policy, config->default_certs_by_type[i]));
        }
    }
    const struct vrix_map *map = config->domain_name_to_cert_map;
    for (uint32_t i = 0; map != NULL && i < map->capacity; i++) {
        const struct vrix_blob *value = &map->table[i].value;
        if (map->table[i].key.size == 0 || value->size != sizeof(struct certs_by_type)) {
            continue;
        }
        struct certs_by_type entry;
        memcpy(&entry, value->data, sizeof(entry));
        for (int type = 0; type < VRIX_CERT_TYPE_COUNT; type++) {
            if (entry.certs[type] != NULL) {
                VRIX_GUARD(vrix_security_policy_validate_certificate_chain(policy, entry.certs[type]));
            }
        }
    }
    return 0;
}

/* ---- trust ---- */

int vrix_config_load_system_certs(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    struct vrix_x509_trust_store *store = &config->trust_store;
    VRIX_ENSURE(!store->loaded_system_certs, VRIX_ERR_X509_TRUST_STORE);
    /* An existing store is kept, so the system locations are added to anchors loaded earlier. */
    if (store->trust_store == NULL) {
        store->trust_store = X509_STORE_new();
        VRIX_ENSURE_REF(store->trust_store);
    }
    /* On failure the whole store is wiped, not just what this call created. */
    if (X509_STORE_set_default_paths(store->trust_store) != 1) {
        (void) vrix_x509_trust_store_wipe(store);
        VRIX_BAIL(VRIX_ERR_X509_TRUST_STORE);
    }
    store->loaded_system_certs = 1;
    return 0;
}

int vrix_config_wipe_trust_store(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    return vrix_x509_trust_store_wipe(&config->trust_store);
}

int vrix_config_add_pem_to_trust_store(struct vrix_config *config, const char *pem)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(pem);
    return vrix_x509_trust_store_add_pem(&config->trust_store, pem);
}

int vrix_config_set_verification_ca_location(struct vrix_config *config, const char *ca_pem_filename,
                                             const char *ca_dir)
{
    VRIX_ENSURE_REF(config);
    /* The OCSP request below is switched on only when the anchors were loaded. */
    VRIX_GUARD(vrix_x509_trust_store_from_ca_file(&config->trust_store, ca_pem_filename, ca_dir));
    /* Stapled OCSP responses can be checked against these anchors. */
    config->ocsp_status_requested_by_vrix = 1;
    return 0;
}

int vrix_config_disable_x509_verification(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    /* The flag is set only after the wipe succeeds, so a failure leaves verification on. */
    VRIX_GUARD(vrix_x509_trust_store_wipe(&config->trust_store));
    config->disable_x509_verification = 1;
    return 0;
}

int vrix_config_disable_x509_time_verification(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    config->disable_x509_time_verification = 1;
    return 0;
}

int vrix_config_disable_x509_intent_verification(struct vrix_config *config)
{
    VRIX_ENSURE(config != NULL, VRIX_ERR_INVALID_ARGUMENT);
    config->disable_x509_intent_verification = 1;
    return 0;
}

int vrix_config_allow_ip_in_cn(struct vrix_config *config)
{
    VRIX_ENSURE(config != NULL, VRIX_ERR_INVALID_ARGUMENT);
    config->allow_ip_in_cn = 1;
    return 0;
}

int vrix_config_set_max_cert_chain_depth(struct vrix_config *config, uint16_t max_depth)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE(max_depth > 0, VRIX_ERR_INVALID_ARGUMENT);
    config->max_verify_cert_chain_depth = max_depth;
    /* Records that the limit was chosen by the caller. */
    config->max_verify_depth_set = 1;
    return 0;
}

int vrix_config_set_check_stapled_ocsp_response(struct vrix_config *config, uint8_t check_ocsp)
{
    VRIX_ENSURE_REF(config);
    /* Reduced to 0 or 1, so a value such as 2 also counts as on. */
    config->check_ocsp = check_ocsp != 0;
    return 0;
}

/* Two flags are kept: one for the caller's wish, one raised when a CA location is set. Choosing
   none clears both, but setting a CA location afterwards raises the second again, so the order of
   the calls matters. */
int vrix_config_set_status_request_type(struct vrix_config *config, int type)
{
    VRIX_ENSURE_REF(config);
    config->ocsp_status_requested_by_user = type == STATUS_REQUEST_OCSP;
    if (type == STATUS_REQUEST_NONE) {
        config->ocsp_status_requested_by_vrix = 0;
    }
    return 0;
}

int vrix_config_add_dhparams(struct vrix_config *config, const char *dhparams_pem)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(dhparams_pem);
    struct vrix_stuffer pem = { 0 };
    struct vrix_stuffer der = { 0 };
    struct vrix_dh_params *params = NULL;
    /* Each step runs only if the ones before it succeeded, so the temporary buffers are released
       in one place whatever failed. */
    int rc = vrix_stuffer_alloc_ro_from_string(&pem, dhparams_pem);
    if (rc == 0) {
        /* The PEM length is a generous start size, since base64 turns four characters into three
           bytes: 400 characters give at most 300. */
        rc = vrix_stuffer_growable_alloc(&der, (uint32_t) strlen(dhparams_pem));
    }
    if (rc == 0) {
        rc = vrix_stuffer_dhparams_from_pem(&pem, &der);
    }
    if (rc == 0) {
        rc = vrix_dh_params_new(&params);
    }
    if (rc == 0) {
        /* Takes its bytes from the DER buffer, so parsing must finish before that buffer is freed. */
        struct vrix_blob pkcs3 = { 0 };
        pkcs3.size = vrix_stuffer_data_available(&der);
        pkcs3.data = vrix_stuffer_raw_read(&der, pkcs3.size);
        rc = pkcs3.data != NULL ? vrix_pkcs3_to_dh_params(params, &pkcs3) : -1;
    }
    (void) vrix_stuffer_free(&pem);
    (void) vrix_stuffer_free(&der);
    if (rc != 0) {
        (void) vrix_dh_params_free(&params);
        return -1;
    }
    /* The old parameters are released only now, so PEM that fails to parse leaves the previous
       ones in use. */
    VRIX_GUARD(vrix_dh_params_free(&config->dhparams));
    config->dhparams = params;
    return 0;
}

int vrix_config_free_dhparams(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    return vrix_dh_params_free(&config->dhparams);
}

/* Adds one object id per call. The input is text with a given length and needs no terminator. */
int vrix_config_add_custom_x509_extension(struct vrix_config *config, const uint8_t *extension_oid,
                                          uint32_t extension_oid_len)
{
    VRIX_ENSURE(config != NULL && extension_oid != NULL, VRIX_ERR_INVALID_ARGUMENT);
    if (config->custom_x509_extension_oids == NULL) {
        config->custom_x509_extension_oids = sk_ASN1_OBJECT_new_null();
        VRIX_ENSURE(config->custom_x509_extension_oids != NULL, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    }
    struct vrix_blob text = { 0 };
    VRIX_GUARD(vrix_alloc(&text, extension_oid_len + 1));
    memcpy(text.data, extension_oid, extension_oid_len);
    /* OBJ_txt2obj reads a C string, hence the extra byte in the copy. */
    text.data[extension_oid_len] = '\0';
    /* Only the dotted numeric form: a short name could silently stand for another id. */
    ASN1_OBJECT *object = OBJ_txt2obj((const char *) text.data, 1);
    (void) vrix_free(&text);
    /* NULL here means the text was not a valid dotted number, or memory ran out. */
    VRIX_ENSURE_REF(object);
    /* A successful push hands the object to the stack; after a failed one it still belongs to this
       function and must be freed here. */
    if (sk_ASN1_OBJECT_push(config->custom_x509_extension_oids, object) == 0) {
        ASN1_OBJECT_free(object);
        VRIX_BAIL(VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    }
    return 0;
}

int vrix_config_free_custom_x509_extensions(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    if (config->custom_x509_extension_oids != NULL) {
        /* Frees each object along with the stack. Resetting the pointer makes a second call
           harmless and lets a later add start a new stack. */
        sk_ASN1_OBJECT_pop_free(config->custom_x509_extension_oids, ASN1_OBJECT_free);
        config->custom_x509_extension_oids = NULL;
    }
    return 0;
}
