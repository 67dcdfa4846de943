#include "vrix/vrix_signature_scheme.h"

const struct vrix_signature_scheme vrix_null_sig_scheme = {
    .iana_value = 0,
    .name = "none",
    .hash_alg = VRIX_HASH_NONE,
    .sig_alg = VRIX_SIGNATURE_ANONYMOUS,
    .minimum_protocol_version = 0,
    .maximum_protocol_version = 0,
    .libcrypto_nid = 0,
    .signature_curve = NULL,
};
