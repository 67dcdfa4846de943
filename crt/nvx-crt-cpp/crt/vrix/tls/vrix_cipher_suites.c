#include "vrix/vrix_cipher_suites.h"

struct vrix_cipher_suite vrix_null_cipher_suite = {
    .available = 1,
    .name = "TLS_NULL_WITH_NULL_NULL",
    .iana_name = "TLS_NULL_WITH_NULL_NULL",
    .iana_value = { 0x00, 0x00 },
    .key_exchange_alg = NULL,
    .auth_method = VRIX_AUTHENTICATION_RSA,
    .record_alg = &vrix_record_alg_null,
    .prf_alg = VRIX_HMAC_NONE,
    .minimum_required_tls_version = 0,
};
