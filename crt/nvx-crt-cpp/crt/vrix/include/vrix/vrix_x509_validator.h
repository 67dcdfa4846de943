/* Trust store and the peer certificate-chain validator. */
#ifndef VRIX_X509_VALIDATOR_H
#define VRIX_X509_VALIDATOR_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_array.h"
#include "vrix/vrix_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the data and calls for checking a peer's certificate chain against a set of trusted
   roots. A trust store wraps an OpenSSL store, and a validator points to such a store and carries
   the verification context, the chain and a state that records how far the check has got. The
   application's verdict sits inside the validator because it may arrive after the callback has
   returned. The OCSP check works on a chain that has already been validated, so it comes last.
   OpenSSL types are merely forward-declared here, which spares includers the OpenSSL headers. */
struct x509_store_st;
struct x509_store_ctx_st;
struct stack_st_X509;
struct stack_st_ASN1_OBJECT;
struct x509_st;
struct vrix_connection;
struct vrix_pkey;
struct vrix_stuffer;

/* The application's verdict on a validated chain: given once, possibly from another thread
 * between two handshake calls. */
struct vrix_cert_validation_info {
    /* Tells "no verdict yet" apart from "rejected": accepted being 0 carries no meaning until
       finished is 1. Both bits share one memory location, so storing one rewrites the other's
       storage too. */
    unsigned finished : 1;
    unsigned accepted : 1;
};

/* Called once per chain after every check passed; returns 0 and gives its verdict now or
 * later through vrix_cert_validation_accept / _reject, non-zero to cancel the handshake. */
typedef int (*vrix_cert_validation_callback)(struct vrix_connection *conn, struct vrix_cert_validation_info *info,
                                             void *context);

struct vrix_x509_trust_store {
    struct x509_store_st *trust_store;
    unsigned loaded_system_certs : 1;
};

/* UNINIT is 0, so a zero-filled validator reads as not initialised. Success has two values, since
   a passed OCSP check replaces VALIDATED with OCSP_VALIDATED; a comparison with VALIDATED alone
   misses those chains. */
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
    /* Holds vrix_x509_validator_state values, though as a plain int the compiler does not check
       what is stored. */
    int state;
    struct vrix_array *crl_lookup_list;
    /* Embedded by value, so a pointer to this member is good just as long as the validator itself
       lives. That matters to an application that gives its verdict later. */
    struct vrix_cert_validation_info cert_validation_info;
    /* Kept apart from the finished bit because the callback can have run while its verdict is
       still open; without this a repeated handshake call could not tell that the application was
       already asked. */
    int cert_validation_cb_invoked;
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

int vrix_x509_validator_validate_cert_chain(struct vrix_x509_validator *validator, struct vrix_connection *conn,
                                            uint8_t *cert_chain_in, uint32_t cert_chain_len, int *pkey_type,
                                            struct vrix_pkey *public_key_out);
/* Takes the same chain input as the full call but has no outputs for the key or its type. */
int vrix_x509_validator_validate_cert_chain_pre_cb(struct vrix_x509_validator *validator,
                                                   struct vrix_connection *conn, uint8_t *cert_chain_in,
                                                   uint32_t cert_chain_len);
int vrix_x509_validator_read_asn1_cert(struct vrix_stuffer *cert_chain_in, struct vrix_blob *asn1_cert);
int vrix_x509_validator_check_cert_preferences(struct vrix_connection *conn, struct x509_st *cert);
int vrix_x509_validator_verify_intent(struct vrix_x509_validator *validator, struct vrix_connection *conn);
int vrix_x509_validator_verify_intent_for_cert(struct vrix_connection *conn, struct x509_st *cert, bool is_leaf);
int vrix_x509_validator_check_root_cert(struct vrix_x509_validator *validator, struct vrix_connection *conn);
/* The verified chain, borrowed from the verification context. */
int vrix_x509_validator_get_validated_cert_chain(struct vrix_x509_validator *validator,
                                                 struct stack_st_X509 **cert_chain);
int vrix_x509_validator_validated_cert_chain_free(struct stack_st_X509 **cert_chain);

/* Checks a stapled OCSP response against the chain just validated; on success the validator's
 * state becomes VRIX_X509_VALIDATOR_OCSP_VALIDATED. */
int vrix_x509_validator_validate_cert_stapled_ocsp_response(struct vrix_x509_validator *validator,
                                                            struct vrix_connection *conn,
                                                            const uint8_t *ocsp_response, uint32_t size);

int vrix_cert_validation_accept(struct vrix_cert_validation_info *info);
int vrix_cert_validation_reject(struct vrix_cert_validation_info *info);

/* Has the shape of an OpenSSL verify callback: the first argument is OpenSSL's own result for the
   current check, and the return value replaces it, so non-zero lets verification go on. */
int vrix_disable_time_validation_ossl_verify_callback(int default_ossl_ret, struct x509_store_ctx_st *ctx);
int vrix_no_op_verify_custom_crit_oids_cb(struct x509_store_ctx_st *ctx, struct x509_st *x509,
                                          struct stack_st_ASN1_OBJECT *oids);

#ifdef __cplusplus
}
#endif

#endif
