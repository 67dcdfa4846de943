/* FIPS mode: the library's flag, the public query and the validators of the FIPS security rule. */
#ifndef VRIX_FIPS_H
#define VRIX_FIPS_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_cipher_suite;
struct vrix_signature_scheme;
struct vrix_ecc_named_curve;
struct vrix_kem;
struct vrix_kem_group;

typedef enum {
    VRIX_FIPS_MODE_DISABLED = 0,
    VRIX_FIPS_MODE_ENABLED = 1
} vrix_fips_mode;

int vrix_fips_init(void);
bool vrix_is_in_fips_mode(void);
bool vrix_libcrypto_is_fips(void);
int vrix_get_fips_mode(vrix_fips_mode *fips_mode);
/* Whether library start-up has completed; `vrix_get_fips_mode` answers only after it. */
bool vrix_is_initialized(void);
/* Tests switch the flag to run the FIPS branches; refused outside tests. */
int vrix_fips_set_mode_for_test(bool enabled);

int vrix_fips_validate_hash_algorithm(vrix_hash_algorithm hash_alg, bool *valid);
int vrix_fips_validate_cipher_suite(const struct vrix_cipher_suite *cipher_suite, bool *valid);
int vrix_fips_validate_signature_scheme(const struct vrix_signature_scheme *sig_alg, bool *valid);
int vrix_fips_validate_curve(const struct vrix_ecc_named_curve *curve, bool *valid);
int vrix_fips_validate_kem(const struct vrix_kem *kem, bool *valid);
int vrix_fips_validate_hybrid_group(const struct vrix_kem_group *kem_group, bool *valid);
int vrix_fips_validate_version(uint8_t version, bool *valid);

#ifdef __cplusplus
}
#endif

#endif
