/* Certificate revocation lists supplied by the application through a lookup callback. */
#ifndef VRIX_CRL_H
#define VRIX_CRL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct X509_crl_st;
struct x509_st;
struct x509_store_ctx_st;
struct stack_st_X509_CRL;
struct vrix_connection;
struct vrix_x509_validator;

struct vrix_crl {
    struct X509_crl_st *crl;
};

typedef enum {
    AWAITING_RESPONSE = 0,
    FINISHED = 1
} vrix_crl_lookup_callback_status;

/* One per certificate of the peer's chain; the certificate and the supplied CRL are borrowed. */
struct vrix_crl_lookup {
    vrix_crl_lookup_callback_status status;
    struct x509_st *cert;
    uint16_t cert_idx;
    struct vrix_crl *crl;
};

/* Answers now or later with vrix_crl_lookup_set / _ignore and returns 0, or non-zero to cancel
 * the handshake. */
typedef int (*vrix_crl_lookup_callback)(struct vrix_crl_lookup *lookup, void *context);

struct vrix_crl *vrix_crl_new(void);
int vrix_crl_load_pem(struct vrix_crl *crl, uint8_t *pem, size_t len);
int vrix_crl_free(struct vrix_crl **crl);
int vrix_crl_get_issuer_hash(struct vrix_crl *crl, uint64_t *hash);
int vrix_crl_validate_active(struct vrix_crl *crl);
int vrix_crl_validate_not_expired(struct vrix_crl *crl);

int vrix_crl_lookup_get_cert_issuer_hash(struct vrix_crl_lookup *lookup, uint64_t *hash);
int vrix_crl_lookup_set(struct vrix_crl_lookup *lookup, struct vrix_crl *crl);
int vrix_crl_lookup_ignore(struct vrix_crl_lookup *lookup);

int vrix_crl_invoke_lookup_callbacks(struct vrix_connection *conn, struct vrix_x509_validator *validator);
int vrix_crl_handle_lookup_callback_result(struct vrix_x509_validator *validator);
int vrix_crl_get_crls_from_lookup_list(struct vrix_x509_validator *validator, struct stack_st_X509_CRL *crl_stack);
int vrix_crl_ossl_verify_callback(int default_ossl_ret, struct x509_store_ctx_st *ctx);

#ifdef __cplusplus
}
#endif

#endif
