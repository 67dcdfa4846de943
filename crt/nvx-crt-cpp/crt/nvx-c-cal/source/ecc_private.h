#ifndef NVX_CAL_ECC_PRIVATE_H
#define NVX_CAL_ECC_PRIVATE_H

#include <nvx/cal/ecc.h>

/*
 * Fills the key buffer (04, X and Y or zeros, then D when given) and the views. Sizes that differ from the
 * curve's, an unknown curve, or neither a point nor D raise NVX_ERROR_INVALID_ARGUMENT.
 */
int nvx_ecc_key_pair_build_key_buffer(
    struct nvx_ecc_key_pair *key_pair,
    enum nvx_ecc_curve_name curve_name,
    const struct nvx_byte_cursor *x,
    const struct nvx_byte_cursor *y,
    const struct nvx_byte_cursor *d);

#endif
