#include "vrix/vrix_x509_validator.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <string.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_stuffer_text.h"

#define TRUST_STORE_DER_INITIAL_SIZE 2048

int vrix_x509_trust_store_init_empty(struct vrix_x509_trust_store *store)
{
    VRIX_ENSURE_REF(store);
    store->trust_store = NULL;
    store->loaded_system_certs = 0;
    return 0;
}

bool vrix_x509_trust_store_has_certs(struct vrix_x509_trust_store *store)
{
    return store != NULL && store->trust_store != NULL;
}

int vrix_x509_trust_store_wipe(struct vrix_x509_trust_store *store)
{
    VRIX_ENSURE_REF(store);
    X509_STORE_free(store->trust_store);
    store->trust_store = NULL;
    store->loaded_system_certs = 0;
    return 0;
}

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
    VRIX_GUARD(vrix_stuffer_rewrite(der));
    VRIX_GUARD(vrix_stuffer_certificate_from_pem(pem, der));
    struct vrix_blob copy = { 0 };
    VRIX_GUARD(vrix_alloc(&copy, vrix_stuffer_data_available(der)));
    int error = 0;
    X509 *cert = NULL;
    if (vrix_stuffer_read(der, &copy) != 0) {
        error = vrix_errno;
    } else {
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
    if (X509_STORE_load_locations(store->trust_store, ca_pem_filename, ca_dir) != 1) {
        /* A store that took only part of the anchors is not kept. */
        (void) vrix_x509_trust_store_wipe(store);
        VRIX_BAIL(VRIX_ERR_X509_TRUST_STORE);
    }
    return 0;
}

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
    return 0;
}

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
    VRIX_ENSURE(max_depth > 0, VRIX_ERR_INVALID_ARGUMENT);
    validator->max_chain_depth = max_depth;
    return 0;
}

int vrix_x509_validator_wipe(struct vrix_x509_validator *validator)
{
    if (validator == NULL) {
        return 0;
    }
    if (validator->crl_lookup_list != NULL) {
        VRIX_GUARD(vrix_array_free_p(&validator->crl_lookup_list));
    }
    *validator = (struct vrix_x509_validator) { .state = VRIX_X509_VALIDATOR_UNINIT };
    return 0;
}

bool vrix_x509_validator_is_cert_chain_validated(const struct vrix_x509_validator *validator)
{
    return validator != NULL
            && (validator->state == VRIX_X509_VALIDATOR_VALIDATED
                || validator->state == VRIX_X509_VALIDATOR_OCSP_VALIDATED);
}
