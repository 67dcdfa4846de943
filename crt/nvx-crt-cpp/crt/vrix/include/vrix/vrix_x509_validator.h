/* Trust store and the peer certificate-chain validator. */
#ifndef VRIX_X509_VALIDATOR_H
#define VRIX_X509_VALIDATOR_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_array.h"

#ifdef __cplusplus
extern "C" {
#endif

struct x509_store_st;
struct x509_store_ctx_st;
struct stack_st_X509;

struct vrix_x509_trust_store {
    struct x509_store_st *trust_store;
    unsigned loaded_system_certs : 1;
};

typedef enum {
    VRIX_X509_VALIDATOR_UNINIT = 0,
    VRIX_X509_VALIDATOR_INIT,
    VRIX_X509_VALIDATOR_READY_TO_VERIFY,
    VRIX_X509_VALIDATOR_AWAITING_CRL_CALLBACK,
    VRIX_X509_VALIDATOR_VALIDATED,
    VRIX_X509_VALIDATOR_OCSP_VALIDATED
} vrix_x509_validator_state;

#define VRIX_X509_DEFAULT_MAX_CHAIN_DEPTH 7

struct vrix_x509_validator {
    struct vrix_x509_trust_store *trust_store;
    struct x509_store_ctx_st *store_ctx;
    uint8_t skip_cert_validation;
    uint8_t check_stapled_ocsp;
    uint16_t max_chain_depth;
    struct stack_st_X509 *cert_chain_from_wire;
    int state;
    struct vrix_array *crl_lookup_list;
};

int vrix_x509_trust_store_init_empty(struct vrix_x509_trust_store *store);
bool vrix_x509_trust_store_has_certs(struct vrix_x509_trust_store *store);
int vrix_x509_trust_store_wipe(struct vrix_x509_trust_store *store);
int vrix_x509_trust_store_add_pem(struct vrix_x509_trust_store *store, const char *pem);
int vrix_x509_trust_store_from_ca_file(struct vrix_x509_trust_store *store, const char *ca_pem_filename,
                                       const char *ca_dir);

int vrix_x509_validator_init(struct vrix_x509_validator *validator, struct vrix_x509_trust_store *trust_store,
                             uint8_t check_ocsp);
int vrix_x509_validator_init_no_x509_validation(struct vrix_x509_validator *validator);
int vrix_x509_validator_set_max_chain_depth(struct vrix_x509_validator *validator, uint16_t max_depth);
int vrix_x509_validator_wipe(struct vrix_x509_validator *validator);
bool vrix_x509_validator_is_cert_chain_validated(const struct vrix_x509_validator *validator);

#ifdef __cplusplus
}
#endif

#endif
