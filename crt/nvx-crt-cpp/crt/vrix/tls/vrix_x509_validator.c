#include "vrix/vrix_x509_validator.h"

#include "vrix/vrix_errno.h"

/* No X.509 store exists yet, so a trust store is always empty and every chain it would
 * check fails verification: peers are refused rather than accepted unchecked. */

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
    store->trust_store = NULL;
    store->loaded_system_certs = 0;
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
