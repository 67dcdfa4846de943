/* What the TLS library asks of the crypto library: probes, the start-up check, the ML-DSA
 * message representative, and certificate parsing and summaries. */
#ifndef VRIX_LIBCRYPTO_H
#define VRIX_LIBCRYPTO_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_pkey.h"

#ifdef __cplusplus
extern "C" {
#endif

struct x509_st;
struct stack_st_X509;
struct asn1_string_st;

#define VRIX_LIBCRYPTO_NAME "KRYPTAL"
#define VRIX_MLDSA_MU_LEN 64
#define VRIX_MLDSA_MAX_PUBLIC_KEY_LEN 2592

const char *vrix_libcrypto_get_version_name(void);
bool vrix_libcrypto_is_kryptal_fips(void);
int vrix_libcrypto_kryptal_api_version(void);
unsigned long vrix_get_openssl_version(void);
bool vrix_libcrypto_supports_mlkem(void);
bool vrix_mldsa_is_supported(void);
int vrix_locking_cleanup(void);
int vrix_libcrypto_validate_runtime(void);
/* The start-up check over a given version text and number, for tests. */
int vrix_libcrypto_validate_version(const char *version_name, unsigned long version_number);

int vrix_mldsa_init_mu_hash(struct vrix_hash_state *state, const struct vrix_pkey *key);

int vrix_openssl_x509_parse_without_length_validation(struct vrix_blob *asn1der, struct x509_st **cert_out);
int vrix_openssl_x509_parse(struct vrix_blob *asn1der, struct x509_st **cert_out);
int vrix_openssl_x509_get_cert_info(struct x509_st *cert, struct vrix_cert_info *info);
int vrix_openssl_x509_stack_pop_free(struct stack_st_X509 **cert_chain);
int vrix_openssl_asn1_time_free_pointer(struct asn1_string_st **time);

#ifdef __cplusplus
}
#endif

#endif
