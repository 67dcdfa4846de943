/* Named elliptic curves of the key exchange. */
#ifndef VRIX_ECC_H
#define VRIX_ECC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_ecc_named_curve;
struct evp_pkey_st;
/* The curve record is passed in, so one function can serve several curves and tell them apart by
   their fields. */
typedef int (*vrix_ecc_generate_key_fn)(const struct vrix_ecc_named_curve *curve, struct evp_pkey_st **evp_pkey);

struct vrix_ecc_named_curve {
    /* The TLS wire number of the group, for example 23 (0x0017) for secp256r1. It is a separate
       numbering from the libcrypto NID below and the two are not interchangeable. */
    uint16_t iana_id;
    int libcrypto_nid;
    const char *name;
    /* Bytes of the public share on the wire. An uncompressed point is one format byte plus two
       coordinates: 1 + 2 * 32 = 65 for secp256r1 and 1 + 2 * 66 = 133 for secp521r1, while x25519
       takes 32. All fit in 8 bits. */
    uint8_t share_size;
    vrix_ecc_generate_key_fn generate_key;
};

extern const struct vrix_ecc_named_curve vrix_ecc_curve_secp256r1;
extern const struct vrix_ecc_named_curve vrix_ecc_curve_secp384r1;
extern const struct vrix_ecc_named_curve vrix_ecc_curve_secp521r1;
extern const struct vrix_ecc_named_curve vrix_ecc_curve_x25519;
extern const struct vrix_ecc_named_curve vrix_ecc_curve_none;
/* A record no list names: kept so that code meeting an unknown curve has a safe stand-in. */
extern const struct vrix_ecc_named_curve vrix_unsupported_curve;

extern const struct vrix_ecc_named_curve *const vrix_all_supported_curves_list[];
/* A variable defined elsewhere, so C code cannot use it as a constant array size. */
extern const uint8_t vrix_all_supported_curves_list_len;

/* The array is reached through a bare pointer, so count must match its number of entries and
   cannot exceed 255. */
struct vrix_ecc_preferences {
    uint8_t count;
    const struct vrix_ecc_named_curve *const *ecc_curves;
};

extern const struct vrix_ecc_preferences vrix_ecc_preferences_20240501;
extern const struct vrix_ecc_preferences vrix_ecc_preferences_20201021;
extern const struct vrix_ecc_preferences vrix_ecc_preferences_20230623;
extern const struct vrix_ecc_preferences vrix_ecc_preferences_20200310;
extern const struct vrix_ecc_preferences vrix_ecc_preferences_20140601;
extern const struct vrix_ecc_preferences vrix_ecc_preferences_secp384r1_only;
extern const struct vrix_ecc_preferences vrix_ecc_preferences_test_all;
extern const struct vrix_ecc_preferences vrix_ecc_preferences_empty;

#ifdef __cplusplus
}
#endif

#endif
