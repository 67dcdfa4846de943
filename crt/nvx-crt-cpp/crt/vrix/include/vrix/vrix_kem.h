/* Post-quantum KEMs and the hybrid key-share groups built on them. */
#ifndef VRIX_KEM_H
#define VRIX_KEM_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_ecc.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_kem {
    const char *name;
    int kem_nid;
    uint16_t kem_extension_id;
    uint16_t public_key_length;
    uint16_t private_key_length;
    uint16_t shared_secret_key_length;
    uint16_t ciphertext_length;
    int (*generate_keypair)(const struct vrix_kem *kem, struct vrix_blob *public_key, struct vrix_blob *private_key);
    int (*encapsulate)(const struct vrix_kem *kem, struct vrix_blob *ciphertext, struct vrix_blob *shared_secret,
                       const struct vrix_blob *public_key);
    int (*decapsulate)(const struct vrix_kem *kem, struct vrix_blob *shared_secret, const struct vrix_blob *ciphertext,
                       const struct vrix_blob *private_key);
};

struct vrix_kem_group {
    const char *name;
    uint16_t iana_id;
    const struct vrix_ecc_named_curve *curve;
    const struct vrix_kem *kem;
    bool send_kem_first;
};

struct vrix_kem_preferences {
    uint8_t kem_count;
    const struct vrix_kem *const *kems;
    uint8_t tls13_kem_group_count;
    const struct vrix_kem_group *const *tls13_kem_groups;
};

/* One connection's share of a KEM exchange. */
struct vrix_kem_params {
    const struct vrix_kem *kem;
    struct vrix_blob public_key;
    struct vrix_blob private_key;
    struct vrix_blob shared_secret;
};

extern const struct vrix_kem vrix_mlkem_768;
extern const struct vrix_kem vrix_mlkem_1024;
extern const struct vrix_kem_group vrix_x25519_mlkem_768;
extern const struct vrix_kem_group vrix_secp256r1_mlkem_768;
extern const struct vrix_kem_group vrix_secp384r1_mlkem_1024;
extern const struct vrix_kem_group vrix_pure_mlkem_1024;

extern const struct vrix_kem_preferences kem_preferences_null;
extern const struct vrix_kem_preferences kem_preferences_pq_tls_1_3_ietf_2025_07;
extern const struct vrix_kem_preferences kem_preferences_pq_tls_1_3_ietf_2024_10;
extern const struct vrix_kem_preferences kem_preferences_all;
extern const struct vrix_kem_preferences kem_preferences_pq_mlkem_1024;
#define VRIX_KEM_GROUPS_COUNT 4

int vrix_find_kem_group_from_iana_id(uint16_t iana_id, const struct vrix_kem_group **group);
bool vrix_kem_is_available(const struct vrix_kem *kem);
bool vrix_kem_group_is_available(const struct vrix_kem_group *group);
int vrix_kem_free(struct vrix_kem_params *params);

#ifdef __cplusplus
}
#endif

#endif
