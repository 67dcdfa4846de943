/* Security policies: what a connection may negotiate, selected by name. */
#ifndef VRIX_SECURITY_POLICY_H
#define VRIX_SECURITY_POLICY_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_signature_scheme.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_config;
struct vrix_connection;

struct vrix_cipher_preferences {
    uint16_t count;
    struct vrix_cipher_suite *const *suites;
    bool chacha20_boosted;
};

struct vrix_supported_group_preferences {
    uint8_t count;
    const uint16_t *iana_ids;
};

struct vrix_certificate_key {
    const char *name;
    uint16_t public_key_libcrypto_nid;
    uint16_t bits;
};

struct vrix_certificate_key_preferences {
    uint8_t count;
    const struct vrix_certificate_key *const *certificate_keys;
};

#define VRIX_SECURITY_RULES_COUNT 2

struct vrix_security_policy {
    uint8_t minimum_protocol_version;
    const struct vrix_cipher_preferences *cipher_preferences;
    const struct vrix_kem_preferences *kem_preferences;
    const struct vrix_signature_preferences *signature_preferences;
    const struct vrix_signature_preferences *certificate_signature_preferences;
    const struct vrix_ecc_preferences *ecc_preferences;
    const struct vrix_supported_group_preferences *strong_preference_groups;
    const struct vrix_certificate_key_preferences *certificate_key_preferences;
    bool apply_to_local_certificates;
    bool rules[VRIX_SECURITY_RULES_COUNT];
};

extern const struct vrix_security_policy security_policy_20251014;
extern const struct vrix_security_policy security_policy_20240503;
extern const struct vrix_security_policy security_policy_20251015;

int vrix_find_security_policy_from_version(const char *version, const struct vrix_security_policy **security_policy);
const char *vrix_find_version_from_security_policy(const struct vrix_security_policy *policy);
int vrix_config_set_cipher_preferences(struct vrix_config *config, const char *version);
int vrix_config_set_security_policy(struct vrix_config *config, const struct vrix_security_policy *policy);
int vrix_config_validate_security_policy(struct vrix_config *config, const struct vrix_security_policy *policy);
int vrix_connection_set_cipher_preferences(struct vrix_connection *conn, const char *version);
int vrix_connection_set_security_policy(struct vrix_connection *conn, const struct vrix_security_policy *policy);
bool vrix_security_policy_supports_tls13(const struct vrix_security_policy *policy);

#ifdef __cplusplus
}
#endif

#endif
