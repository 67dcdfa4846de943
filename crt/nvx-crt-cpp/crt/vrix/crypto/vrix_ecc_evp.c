#include "vrix/vrix_ecc.h"

const struct vrix_ecc_named_curve vrix_ecc_curve_secp256r1 = {
    .iana_id = 23, .libcrypto_nid = 415, .name = "secp256r1", .share_size = 65,
};
const struct vrix_ecc_named_curve vrix_ecc_curve_secp384r1 = {
    .iana_id = 24, .libcrypto_nid = 715, .name = "secp384r1", .share_size = 97,
};
const struct vrix_ecc_named_curve vrix_ecc_curve_secp521r1 = {
    .iana_id = 25, .libcrypto_nid = 716, .name = "secp521r1", .share_size = 133,
};
const struct vrix_ecc_named_curve vrix_ecc_curve_x25519 = {
    .iana_id = 29, .libcrypto_nid = 948, .name = "x25519", .share_size = 32,
};
const struct vrix_ecc_named_curve vrix_ecc_curve_none = {
    .iana_id = 0, .libcrypto_nid = 0, .name = "none", .share_size = 0,
};

const struct vrix_ecc_named_curve *const vrix_all_supported_curves_list[] = {
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_secp384r1,
    &vrix_ecc_curve_x25519,
    &vrix_ecc_curve_secp521r1,
};
const uint8_t vrix_all_supported_curves_list_len = 4;

static const struct vrix_ecc_named_curve *const curves_20240501[] = {
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_x25519,
    &vrix_ecc_curve_secp384r1,
    &vrix_ecc_curve_secp521r1,
};
const struct vrix_ecc_preferences vrix_ecc_preferences_20240501 = { .count = 4, .ecc_curves = curves_20240501 };

static const struct vrix_ecc_named_curve *const curves_20201021[] = {
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_secp384r1,
    &vrix_ecc_curve_secp521r1,
};
const struct vrix_ecc_preferences vrix_ecc_preferences_20201021 = { .count = 3, .ecc_curves = curves_20201021 };

#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"

/* Keys appear with the key exchange, which brings their release; until then a held key is a
 * fault, reported rather than leaked. */
int vrix_ecc_evp_params_free(struct vrix_ecc_evp_params *params)
{
    VRIX_ENSURE_REF(params);
    VRIX_ENSURE(params->evp_pkey == NULL, VRIX_ERR_UNIMPLEMENTED);
    params->negotiated_curve = NULL;
    return 0;
}

int vrix_pkey_free(struct vrix_pkey *key)
{
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE(key->pkey == NULL, VRIX_ERR_UNIMPLEMENTED);
    return 0;
}
