/*
 * Decides whether single TLS building blocks are allowed under FIPS rules. Each validator puts its
 * verdict in *valid and returns 0 even when the verdict is no; a nonzero result means bad
 * arguments. *valid is set to false before any other input is examined, so an error never leaves
 * it true.
 */
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_signature_scheme.h"

static const struct vrix_ecc_named_curve *const fips_curves[] = {
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_secp384r1,
    &vrix_ecc_curve_secp521r1,
};

static const struct vrix_kem *const fips_kems[] = {
    &vrix_mlkem_768,
    &vrix_mlkem_1024,
};

int vrix_fips_validate_hash_algorithm(vrix_hash_algorithm hash_alg, bool *valid)
{
    VRIX_ENSURE_REF(valid);
    *valid = false;
    switch (hash_alg) {
        case VRIX_HASH_SHA224:
        case VRIX_HASH_SHA256:
        case VRIX_HASH_SHA384:
        case VRIX_HASH_SHA512:
        case VRIX_HASH_SHAKE256:
            *valid = true;
            break;
        default:
            break;
    }
    return 0;
}

/* Matches the two-byte IANA suite id against fixed lists grouped by first byte. For example, 0x13
   0x01 is accepted, whereas 0x13 0x03 and anything starting with 0xCC are not. */
static bool fips_suite_bytes(uint8_t first, uint8_t second)
{
    switch (first) {
        case 0x00:
            return second == 0x33 || second == 0x39 || second == 0x67 || second == 0x6B || second == 0x9E
                    || second == 0x9F;
        case 0x13:
            return second == 0x01 || second == 0x02;
        case 0xC0:
            return second == 0x09 || second == 0x0A || second == 0x13 || second == 0x14 || second == 0x23
                    || second == 0x24 || second == 0x27 || second == 0x28 || second == 0x2B || second == 0x2C
                    || second == 0x2F || second == 0x30;
        default:
            return false;
    }
}

int vrix_fips_validate_cipher_suite(const struct vrix_cipher_suite *cipher_suite, bool *valid)
{
    VRIX_ENSURE_REF(valid);
    *valid = false;
    VRIX_ENSURE_REF(cipher_suite);
    *valid = fips_suite_bytes(cipher_suite->iana_value[0], cipher_suite->iana_value[1]);
    return 0;
}

/* Only the scheme's hash decides; its signature algorithm is not looked at. */
int vrix_fips_validate_signature_scheme(const struct vrix_signature_scheme *sig_alg, bool *valid)
{
    VRIX_ENSURE_REF(valid);
    *valid = false;
    VRIX_ENSURE_REF(sig_alg);
    return vrix_fips_validate_hash_algorithm(sig_alg->hash_alg, valid);
}

int vrix_fips_validate_curve(const struct vrix_ecc_named_curve *curve, bool *valid)
{
    VRIX_ENSURE_REF(valid);
    *valid = false;
    VRIX_ENSURE_REF(curve);
    for (size_t i = 0; i < sizeof(fips_curves) / sizeof(fips_curves[0]); i++) {
        /* Compares addresses, not contents. vrix_unsupported_curve shares secp256r1's nid but is a
           separate record, so it is rejected. */
        if (fips_curves[i] == curve) {
            *valid = true;
        }
    }
    return 0;
}

int vrix_fips_validate_kem(const struct vrix_kem *kem, bool *valid)
{
    VRIX_ENSURE_REF(valid);
    *valid = false;
    VRIX_ENSURE_REF(kem);
    for (size_t i = 0; i < sizeof(fips_kems) / sizeof(fips_kems[0]); i++) {
        /* Identity again decides: a copy of an accepted record would not pass. */
        if (fips_kems[i] == kem) {
            *valid = true;
        }
    }
    return 0;
}

/* The component whose share comes first decides. */
int vrix_fips_validate_hybrid_group(const struct vrix_kem_group *kem_group, bool *valid)
{
    VRIX_ENSURE_REF(valid);
    *valid = false;
    VRIX_ENSURE_REF(kem_group);
    /* A group without a real curve has only its KEM to judge. Otherwise order matters: x25519 with
       vrix_mlkem_768 passes when the KEM is sent first and fails when the curve is. */
    if (kem_group->send_kem_first || kem_group->curve == &vrix_ecc_curve_none) {
        return vrix_fips_validate_kem(kem_group->kem, valid);
    }
    return vrix_fips_validate_curve(kem_group->curve, valid);
}

int vrix_fips_validate_version(uint8_t version, bool *valid)
{
    /* Relies on version constants growing with the protocol version, so everything older than TLS
       1.2 is invalid. */
    VRIX_ENSURE_REF(valid);
    *valid = version >= VRIX_TLS12;
    return 0;
}
