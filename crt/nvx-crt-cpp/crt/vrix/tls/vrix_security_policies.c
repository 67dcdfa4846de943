#include "vrix/vrix_security_policy.h"

#include <strings.h>

#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"

/* The signature-scheme lists fill in as the scheme table is built. */
static const struct vrix_signature_preferences vrix_signature_preferences_20240501 = { 0 };
static const struct vrix_signature_preferences vrix_certificate_signature_preferences_20201110 = { 0 };

const struct vrix_security_policy security_policy_20251014 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251014,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = NULL,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

const struct vrix_security_policy security_policy_20240503 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

const struct vrix_security_policy security_policy_20251015 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

struct vrix_security_policy_selection {
    const char *version;
    const struct vrix_security_policy *security_policy;
    uint8_t flags;
};

static struct vrix_security_policy_selection security_policy_selection[] = {
    { .version = "default", .security_policy = &security_policy_20251014 },
    { .version = "default_tls13", .security_policy = &security_policy_20240503 },
    { .version = "default_fips", .security_policy = &security_policy_20251015 },
    { .version = "20251014", .security_policy = &security_policy_20251014 },
    { .version = "20240503", .security_policy = &security_policy_20240503 },
    { .version = "20251015", .security_policy = &security_policy_20251015 },
    { .version = NULL, .security_policy = NULL },
};

int vrix_find_security_policy_from_version(const char *version, const struct vrix_security_policy **security_policy)
{
    VRIX_ENSURE_REF(version);
    VRIX_ENSURE_REF(security_policy);
    for (size_t i = 0; security_policy_selection[i].version != NULL; i++) {
        if (strcasecmp(version, security_policy_selection[i].version) == 0) {
            *security_policy = security_policy_selection[i].security_policy;
            return 0;
        }
    }
    VRIX_BAIL(VRIX_ERR_INVALID_SECURITY_POLICY);
}

const char *vrix_find_version_from_security_policy(const struct vrix_security_policy *policy)
{
    for (size_t i = 0; policy != NULL && security_policy_selection[i].version != NULL; i++) {
        if (security_policy_selection[i].security_policy == policy) {
            return security_policy_selection[i].version;
        }
    }
    return "unknown";
}

bool vrix_security_policy_supports_tls13(const struct vrix_security_policy *policy)
{
    if (policy == NULL || policy->cipher_preferences == NULL) {
        return false;
    }
    const struct vrix_cipher_preferences *prefs = policy->cipher_preferences;
    for (uint16_t i = 0; i < prefs->count; i++) {
        if (prefs->suites[i] != NULL && prefs->suites[i]->minimum_required_tls_version >= VRIX_TLS13) {
            return true;
        }
    }
    return false;
}

int vrix_config_validate_security_policy(struct vrix_config *config, const struct vrix_security_policy *policy)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(policy);
    VRIX_ENSURE_REF(policy->cipher_preferences);
    VRIX_ENSURE_REF(policy->kem_preferences);
    VRIX_ENSURE_REF(policy->signature_preferences);
    VRIX_ENSURE_REF(policy->ecc_preferences);
    VRIX_ENSURE(policy->minimum_protocol_version <= VRIX_TLS13, VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);

    uint32_t groups = policy->ecc_preferences->count;
    const struct vrix_kem_preferences *kems = policy->kem_preferences;
    for (uint8_t i = 0; i < kems->tls13_kem_group_count; i++) {
        groups += vrix_kem_group_is_available(kems->tls13_kem_groups[i]);
    }
    VRIX_ENSURE(groups > 0, VRIX_ERR_INVALID_SECURITY_POLICY);
    VRIX_GUARD(vrix_config_validate_loaded_certificates(config, policy));
    return 0;
}

int vrix_config_set_security_policy(struct vrix_config *config, const struct vrix_security_policy *policy)
{
    VRIX_GUARD(vrix_config_validate_security_policy(config, policy));
    config->security_policy = policy;
    return 0;
}

int vrix_config_set_cipher_preferences(struct vrix_config *config, const char *version)
{
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_find_security_policy_from_version(version, &policy));
    return vrix_config_set_security_policy(config, policy);
}

int vrix_connection_set_security_policy(struct vrix_connection *conn, const struct vrix_security_policy *policy)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_config_validate_security_policy(conn->config, policy));
    conn->security_policy_override = policy;
    return 0;
}

int vrix_connection_set_cipher_preferences(struct vrix_connection *conn, const char *version)
{
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_find_security_policy_from_version(version, &policy));
    return vrix_connection_set_security_policy(conn, policy);
}
