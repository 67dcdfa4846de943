#include "vrix/vrix_kem.h"

#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"

const struct vrix_kem vrix_mlkem_768 = {
    .name = "mlkem768",
    .kem_nid = 989,
    .public_key_length = 1184,
    .private_key_length = 2400,
    .shared_secret_key_length = 32,
    .ciphertext_length = 1088,
    .generate_keypair = vrix_evp_kem_generate_keypair,
    .encapsulate = vrix_evp_kem_encapsulate,
    .decapsulate = vrix_evp_kem_decapsulate,
};

const struct vrix_kem vrix_mlkem_1024 = {
    .name = "mlkem1024",
    .kem_nid = 990,
    .public_key_length = 1568,
    .private_key_length = 3168,
    .shared_secret_key_length = 32,
    .ciphertext_length = 1568,
    .generate_keypair = vrix_evp_kem_generate_keypair,
    .encapsulate = vrix_evp_kem_encapsulate,
    .decapsulate = vrix_evp_kem_decapsulate,
};

const struct vrix_kem_group vrix_x25519_mlkem_768 = {
    .name = "X25519MLKEM768", .iana_id = 0x11EC, .curve = &vrix_ecc_curve_x25519, .kem = &vrix_mlkem_768,
    .send_kem_first = true,
};
const struct vrix_kem_group vrix_secp256r1_mlkem_768 = {
    .name = "SecP256r1MLKEM768", .iana_id = 0x11EB, .curve = &vrix_ecc_curve_secp256r1, .kem = &vrix_mlkem_768,
};
const struct vrix_kem_group vrix_secp384r1_mlkem_1024 = {
    .name = "SecP384r1MLKEM1024", .iana_id = 0x11ED, .curve = &vrix_ecc_curve_secp384r1, .kem = &vrix_mlkem_1024,
};
const struct vrix_kem_group vrix_pure_mlkem_1024 = {
    .name = "MLKEM1024", .iana_id = 0x0202, .curve = &vrix_ecc_curve_none, .kem = &vrix_mlkem_1024,
};

const struct vrix_kem_preferences kem_preferences_null = { 0 };

static const struct vrix_kem_group *const groups_ietf_2025_07[] = {
    &vrix_x25519_mlkem_768,
    &vrix_secp256r1_mlkem_768,
    &vrix_secp384r1_mlkem_1024,
};
const struct vrix_kem_preferences kem_preferences_pq_tls_1_3_ietf_2025_07 = {
    .tls13_kem_group_count = 3,
    .tls13_kem_groups = groups_ietf_2025_07,
};

static const struct vrix_kem_group *const groups_ietf_2024_10[] = {
    &vrix_x25519_mlkem_768,
    &vrix_secp256r1_mlkem_768,
};
const struct vrix_kem_preferences kem_preferences_pq_tls_1_3_ietf_2024_10 = {
    .tls13_kem_group_count = 2,
    .tls13_kem_groups = groups_ietf_2024_10,
};

static const struct vrix_kem_group *const groups_all[] = {
    &vrix_x25519_mlkem_768,
    &vrix_secp256r1_mlkem_768,
    &vrix_secp384r1_mlkem_1024,
    &vrix_pure_mlkem_1024,
};
const struct vrix_kem_preferences kem_preferences_all = {
    .tls13_kem_group_count = 4,
    .tls13_kem_groups = groups_all,
};

static const struct vrix_kem_group *const groups_mlkem1024[] = {
    &vrix_pure_mlkem_1024,
};
const struct vrix_kem_preferences kem_preferences_pq_mlkem_1024 = {
    .tls13_kem_group_count = 1,
    .tls13_kem_groups = groups_mlkem1024,
};

static const struct vrix_kem_group *const all_kem_groups[VRIX_KEM_GROUPS_COUNT] = {
    &vrix_x25519_mlkem_768,
    &vrix_secp256r1_mlkem_768,
    &vrix_secp384r1_mlkem_1024,
    &vrix_pure_mlkem_1024,
};

int vrix_find_kem_group_from_iana_id(uint16_t iana_id, const struct vrix_kem_group **group)
{
    VRIX_ENSURE_REF(group);
    *group = NULL;
    for (size_t i = 0; i < VRIX_KEM_GROUPS_COUNT; i++) {
        if (all_kem_groups[i]->iana_id == iana_id) {
            *group = all_kem_groups[i];
            return 0;
        }
    }
    VRIX_BAIL(VRIX_ERR_INVALID_ARGUMENT);
}

bool vrix_kem_is_available(const struct vrix_kem *kem)
{
    return kem != NULL && kem->kem_nid != 0;
}

bool vrix_kem_group_is_available(const struct vrix_kem_group *group)
{
    return group != NULL && group->curve != NULL && vrix_kem_is_available(group->kem);
}

int vrix_kem_free(struct vrix_kem_params *params)
{
    if (params == NULL) {
        return 0;
    }
    VRIX_GUARD(vrix_free(&params->private_key));
    VRIX_GUARD(vrix_free(&params->public_key));
    VRIX_GUARD(vrix_free(&params->shared_secret));
    return 0;
}
