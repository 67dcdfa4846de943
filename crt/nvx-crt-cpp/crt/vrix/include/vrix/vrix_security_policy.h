/* Security policies: what a connection may negotiate, selected by name. */
#ifndef VRIX_SECURITY_POLICY_H
#define VRIX_SECURITY_POLICY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_signature_scheme.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ties a policy name to the lists that bound a handshake. A policy is a bundle of pointers to
   preference lists, and the selection table pairs a name with a policy and a byte of flag bits.
   vrix_security_policies_init fills those bits, so it has to run before they are read. Configs and
   connections each accept a policy by name or by pointer. The security rules are a second layer:
   callbacks judge the elements of a policy, and the outcome gathers in a result object. */
struct vrix_config;
struct vrix_connection;
struct vrix_cert_info;
struct vrix_cert_chain_and_key;

/* `count` must match the array behind `suites`, as no end marker is part of the type. The list
   itself is const but the suite records it leads to are not, unlike the signature schemes, whose
   records are const as well. */
struct vrix_cipher_preferences {
    uint16_t count;
    struct vrix_cipher_suite *const *suites;
    bool chacha20_boosted;
};

/* Groups are held as 16-bit IANA numbers, not as record pointers, so that curves and hybrid KEM
   groups, which have different record types, fit in one list. The 8-bit count limits it to 255
   entries. */
struct vrix_supported_group_preferences {
    uint8_t count;
    const uint16_t *iana_ids;
};

/* RSA has one libcrypto nid for every modulus size, so a 2048-bit and a 3072-bit key differ only
   in `bits`; neither field is enough alone. */
struct vrix_certificate_key {
    const char *name;
    uint16_t public_key_libcrypto_nid;
    uint16_t bits;
};

struct vrix_certificate_key_preferences {
    uint8_t count;
    const struct vrix_certificate_key *const *certificate_keys;
};

/* Sizes both the switches in a policy and the table of rule definitions. A new rule needs this
   raised together with a new enumerator and a new table entry. */
#define VRIX_SECURITY_RULES_COUNT 2

/* Copying a policy copies only the pointers: both copies then read the same lists, which have to
   outlive them. */
struct vrix_security_policy {
    /* A floor without a matching ceiling; whether TLS 1.3 can be reached is recorded apart, as a
       flag bit of the table entry. */
    uint8_t minimum_protocol_version;
    const struct vrix_cipher_preferences *cipher_preferences;
    const struct vrix_kem_preferences *kem_preferences;
    const struct vrix_signature_preferences *signature_preferences;
    /* TLS 1.3 lets the signatures inside certificates be limited separately from those made during
       the handshake, hence a second list of the same type. */
    const struct vrix_signature_preferences *certificate_signature_preferences;
    const struct vrix_ecc_preferences *ecc_preferences;
    const struct vrix_supported_group_preferences *strong_preference_groups;
    const struct vrix_certificate_key_preferences *certificate_key_preferences;
    bool apply_to_local_certificates;
    /* Indexed by vrix_security_rule_id, so rules[1] belongs to VRIX_FIPS_140_3. An initialiser
       that leaves an entry out sets it to false. */
    bool rules[VRIX_SECURITY_RULES_COUNT];
};

extern const struct vrix_security_policy security_policy_20251014;
extern const struct vrix_security_policy security_policy_20240503;
extern const struct vrix_security_policy security_policy_20251015;

extern const struct vrix_supported_group_preferences cnsa_1_strong_preference;
extern const struct vrix_certificate_key_preferences vrix_certificate_key_preferences_20250429;
extern const struct vrix_certificate_key_preferences vrix_certificate_key_preferences_20260219;

/* Flag bits of a table entry, filled once by vrix_security_policies_init. */
#define VRIX_POLICY_FLAG_ECC_EXTENSION_REQUIRED 0x01
/* Each flag is its own bit, so they combine in one uint8_t: a policy with both extensions required
   and TLS 1.3 supported holds 0x01 | 0x02 | 0x04 = 0x07. */
#define VRIX_POLICY_FLAG_PQ_KEM_EXTENSION_REQUIRED 0x02
#define VRIX_POLICY_FLAG_SUPPORTS_TLS13 0x04

/* The flags are written at run time, which is why the table is not const although the policies it
   points to are. */
struct vrix_security_policy_selection {
    const char *version;
    const struct vrix_security_policy *security_policy;
    uint8_t flags;
};

/* The named policies in lookup order, closed by an entry with a null name. */
extern struct vrix_security_policy_selection security_policy_selection[];
/* A variable and not a macro, so it cannot size a static array. Indexes for the accessor below run
   from 0 to this value minus one. */
extern const size_t deprecated_security_policies_len;
const char *vrix_deprecated_security_policy_name(size_t index);

/* rsa_pss_rsae_sha256/384/512 and rsa_pss_pss_sha256/384/512 */
#define VRIX_RSA_PSS_SCHEME_COUNT 6

int vrix_security_policies_init(void);
int vrix_find_security_policy_from_version(const char *version, const struct vrix_security_policy **security_policy);
const char *vrix_find_version_from_security_policy(const struct vrix_security_policy *policy);
/* Keeps the status apart from the name, which the lookup above cannot do because the string is its
   sole return. */
int vrix_security_policy_get_version(const struct vrix_security_policy *policy, const char **version);
int vrix_config_set_cipher_preferences(struct vrix_config *config, const char *version);
int vrix_config_set_security_policy(struct vrix_config *config, const struct vrix_security_policy *policy);
int vrix_config_validate_security_policy(struct vrix_config *config, const struct vrix_security_policy *policy);
int vrix_connection_set_cipher_preferences(struct vrix_connection *conn, const char *version);
int vrix_connection_set_security_policy(struct vrix_connection *conn, const struct vrix_security_policy *policy);
int vrix_connection_is_valid_for_cipher_preferences(struct vrix_connection *conn, const char *version);

int vrix_validate_certificate_signature_preferences(const struct vrix_signature_preferences *list);
int vrix_validate_kem_preferences(const struct vrix_kem_preferences *kem_preferences, bool pq_kem_extension_required);
bool vrix_ecc_is_extension_required(const struct vrix_security_policy *policy);
bool vrix_pq_kem_is_extension_required(const struct vrix_security_policy *policy);
bool vrix_security_policy_supports_tls13(const struct vrix_security_policy *policy);

/* The caller supplies the error code, so one check can report differently depending on where it
   runs. */
int vrix_security_policy_validate_cert_signature(const struct vrix_security_policy *policy,
                                                 const struct vrix_cert_info *info, int error);
int vrix_security_policy_validate_cert_key(const struct vrix_security_policy *policy,
                                           const struct vrix_cert_info *info, int error);
int vrix_security_policy_validate_certificate_chain(const struct vrix_security_policy *policy,
                                                    const struct vrix_cert_chain_and_key *cert_key_pair);

/* The verdict goes to `equal` and the return is a status, unlike the bool comparisons below. Using
   the call itself as a condition would test whether it ran, not whether the policies match. */
int vrix_security_policy_equals(const struct vrix_security_policy *a, const struct vrix_security_policy *b,
                                bool *equal);
bool vrix_kem_preferences_equals(const struct vrix_kem_preferences *a, const struct vrix_kem_preferences *b);
/* The void pointers switch off type checking: the compiler accepts any object pointer here, so the
   caller must make sure both are ECC preferences. */
bool vrix_ecc_preferences_equals(const void *a, const void *b);
bool vrix_signature_preferences_equals(const struct vrix_signature_preferences *a,
                                       const struct vrix_signature_preferences *b);
bool vrix_supported_group_preferences_equals(const struct vrix_supported_group_preferences *a,
                                             const struct vrix_supported_group_preferences *b);
bool vrix_certificate_key_preferences_equals(const struct vrix_certificate_key_preferences *a,
                                             const struct vrix_certificate_key_preferences *b);

/* Security rules: audits a policy element by element. */
typedef enum {
    VRIX_PERFECT_FORWARD_SECRECY = 0,
    VRIX_FIPS_140_3 = 1,
} vrix_security_rule_id;

/* Each callback returns a status and puts its judgement in `valid`, so a check that failed to run
   is told apart from an element the rule forbids. */
struct vrix_security_rule {
    const char *name;
    int (*validate_cipher_suite)(const struct vrix_cipher_suite *cipher_suite, bool *valid);
    int (*validate_sig_scheme)(const struct vrix_signature_scheme *sig_scheme, bool *valid);
    int (*validate_cert_sig_scheme)(const struct vrix_signature_scheme *sig_scheme, bool *valid);
    int (*validate_curve)(const struct vrix_ecc_named_curve *curve, bool *valid);
    int (*validate_hybrid_group)(const struct vrix_kem_group *kem_group, bool *valid);
    int (*validate_version)(uint8_t version, bool *valid);
};

/* The text is optional: with write_output false the outcome is found_error alone. A result
   prepared by vrix_security_rule_result_init_output is paired with vrix_security_rule_result_free. */
struct vrix_security_rule_result {
    bool found_error;
    bool write_output;
    struct vrix_stuffer output;
};

extern const struct vrix_security_rule security_rule_definitions[VRIX_SECURITY_RULES_COUNT];

int vrix_security_policy_validate_security_rules(const struct vrix_security_policy *policy,
                                                 struct vrix_security_rule_result *result);
int vrix_security_rule_validate_policy(const struct vrix_security_rule *rule, const struct vrix_security_policy *policy,
                                       struct vrix_security_rule_result *result);
/* The attribute names argument 3 as the format and 4 as the first value, which lets the compiler
   check them against each other. Both numbers must move if a parameter is added before `format`. */
int vrix_security_rule_result_process(struct vrix_security_rule_result *result, bool valid, const char *format, ...)
        __attribute__((format(printf, 3, 4)));
int vrix_security_rule_result_init_output(struct vrix_security_rule_result *result);
int vrix_security_rule_result_free(struct vrix_security_rule_result *result);
int vrix_security_rule_validate_forward_secret(const struct vrix_cipher_suite *cipher_suite, bool *valid);
/* This and the three functions after it have the signatures of the callback slots in
   vrix_security_rule, for a rule that sets no limit on that kind of element. */
int vrix_security_rule_all_sig_schemes(const struct vrix_signature_scheme *sig_scheme, bool *valid);
int vrix_security_rule_all_curves(const struct vrix_ecc_named_curve *curve, bool *valid);
int vrix_security_rule_all_hybrid_groups(const struct vrix_kem_group *kem_group, bool *valid);
int vrix_security_rule_all_versions(uint8_t version, bool *valid);

#ifdef __cplusplus
}
#endif

#endif
