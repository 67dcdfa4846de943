/*
 * Holds the named TLS policies of the library and the code that looks them up, checks them at
 * start-up and installs them on a config or a connection. A policy is a constant record of a
 * version floor and pointers to preference lists; security_policy_selection maps names to records
 * and carries flags that vrix_security_policies_init computes. That init has to run before the
 * extension and TLS 1.3 queries, which rely on the flags for a listed policy. Installing goes from
 * name lookup through vrix_config_validate_security_policy to storing the pointer. Records are
 * recognised by address, so two records with equal contents remain different policies.
 */
#include "vrix/vrix_security_policy.h"

#include <stdarg.h>
#include <string.h>
#include <strings.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_stuffer_text.h"
#include "vrix/vrix_tls13.h"

/* These ids are compared by number with the libcrypto_nid of signature schemes and the
   public_key_nid of certificates. They have to equal the numbers the linked crypto library uses
   for the same algorithms; a differing value still compiles and simply stops matching. */
#define NID_RSA 6
#define NID_RSASSA_PSS 912
/* An EC certificate key is matched by the id of its curve, so P-384 has its own number here. A key
   on another curve carries another id and does not match the P-384 record below. */
#define NID_X9_62_PRIME384V1 715
#define NID_MLDSA87 996

/* The ids sit in their own array because iana_ids is a pointer. The array is static, so it lives
   as long as the policies that lead to it. The count in the record below is written by hand and
   has to grow with the array. */
static const uint16_t cnsa_1_strong_preference_ids[] = { 0x0018 };
/* Policies 20251116 and 20251117 point here through strong_preference_groups. When such a policy
   is installed, vrix_config_validate_security_policy looks up each id as a KEM group and demands
   that a group it finds be available; an id that is not found as a KEM group passes. */
const struct vrix_supported_group_preferences cnsa_1_strong_preference = {
    .count = 1,
    .iana_ids = cnsa_1_strong_preference_ids,
};

/* Each key record holds a name, the crypto library's key id and a size in bits, and a certificate
   is tested against the last two. Both have to match exactly, so the sizes are permitted values
   and not lower bounds: an 8192-bit RSA key matches neither the 3072 nor the 4096 record. */
static const struct vrix_certificate_key vrix_certificate_key_ecdsa_p384 = { "ecdsa_p384", NID_X9_62_PRIME384V1, 384 };
static const struct vrix_certificate_key vrix_certificate_key_rsa_3072 = { "rsa_3072", NID_RSA, 3072 };
static const struct vrix_certificate_key vrix_certificate_key_rsa_4096 = { "rsa_4096", NID_RSA, 4096 };
/* A 3072-bit key reported under the RSA-PSS id does not match the plain RSA record of the same
   size, because the ids differ (912 against 6). A policy meant to take both kinds of key has to
   list both records. */
static const struct vrix_certificate_key vrix_certificate_key_rsa_pss_3072 = { "rsa_pss_3072", NID_RSASSA_PSS, 3072 };
static const struct vrix_certificate_key vrix_certificate_key_rsa_pss_4096 = { "rsa_pss_4096", NID_RSASSA_PSS, 4096 };
/* The bit size of an ML-DSA-87 key is that of its 2592-byte public key. */
static const struct vrix_certificate_key vrix_certificate_key_mldsa_87 = { "mldsa_87", NID_MLDSA87, 20736 };

/* Matching stops at the first hit, so the order here does not change the outcome of a certificate
   check. It does matter to vrix_certificate_key_preferences_equals, which compares the lists slot
   by slot. */
static const struct vrix_certificate_key *const certificate_keys_20250429[] = {
    &vrix_certificate_key_ecdsa_p384,
    &vrix_certificate_key_rsa_3072,
    &vrix_certificate_key_rsa_4096,
    &vrix_certificate_key_rsa_pss_3072,
    &vrix_certificate_key_rsa_pss_4096,
};
/* Used by policies 20250429 and 20251013. The count bounds the loop in
   vrix_security_policy_validate_cert_key: with 5 it reads slots 0 to 4, so it has to be changed
   together with the array. A 2048-bit RSA key finds the RSA id but no equal size, and is refused. */
const struct vrix_certificate_key_preferences vrix_certificate_key_preferences_20250429 = {
    .count = 5,
    .certificate_keys = certificate_keys_20250429,
};

static const struct vrix_certificate_key *const certificate_keys_20260219[] = {
    &vrix_certificate_key_mldsa_87,
};
/* Policy 20260219 uses this list, so a certificate key passes its key check only as ML-DSA-87 with
   20736 bits. That policy also sets apply_to_local_certificates, which puts the local chain
   through the same check. */
const struct vrix_certificate_key_preferences vrix_certificate_key_preferences_20260219 = {
    .count = 1,
    .certificate_keys = certificate_keys_20260219,
};

/* Reached as "default" and as "20251014". Members left out of an initializer are zero in C, and
   that has a meaning here: a null certificate_signature_preferences or certificate_key_preferences
   leaves certificates unrestricted in that respect, and apply_to_local_certificates is false. Each
   entry of rules switches on the element of security_rule_definitions with the same index. */
const struct vrix_security_policy security_policy_20251014 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251014,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Reached as "default_tls13" and as "20240503". The floor is still TLS 1.2, so the first name does
   not mean that TLS 1.3 is required. It differs from 20240501 in one member, the list of permitted
   certificate signatures. */
const struct vrix_security_policy security_policy_20240503 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Reached as "default_fips" and as "20251015". Both rules are on, so outside unit tests each
   suite, signature scheme, curve and hybrid group in its lists has to satisfy both; a single
   violation makes the start-up of the whole policy table fail. */
const struct vrix_security_policy security_policy_20251015 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Reached as "default_pq" and as "20250721". From here on the policy records are static, so other
   sources get at them through the selection table, while the three records above can also be named
   directly. */
static const struct vrix_security_policy security_policy_20250721 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20250512,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20250512,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Matches 20240503 except for the cipher list. Because the lists are shared by pointer, an edit to
   a list such as vrix_signature_preferences_20240501 reaches all policies that refer to it, not
   just the one being worked on. */
static const struct vrix_security_policy security_policy_20241106 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Without a certificate signature list, vrix_security_policy_validate_cert_signature accepts any
   signature for this policy. The signature list named here is a separate one, which that check
   does not consult. */
static const struct vrix_security_policy security_policy_20240501 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Differs from 20251015 in its KEM list alone, so it keeps both rules and the narrower set of
   checks on certificates but offers no hybrid groups of the 2025_07 list. */
static const struct vrix_security_policy security_policy_20240502 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Holds the same values as 20240502. The two are still separate policies with their own names and
   flags, so a change to one does not reach the other. */
static const struct vrix_security_policy security_policy_20230317 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* The 20230317 policy with a KEM list added. The hybrid groups in that list are also put through
   the hybrid group callback of both rules at start-up. */
static const struct vrix_security_policy security_policy_20230317_pq = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Both rules are off, so start-up does not test its lists for forward secrecy or FIPS. The
   structural checks in security_policy_init_entry, such as known curves and matching counts and
   pointers, still apply. */
static const struct vrix_security_policy security_policy_20240331 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { false, false },
};

/* Equal in content to 20230317_pq. vrix_security_policy_equals therefore reports true for the
   pair, although find_selection still tells them apart by address. */
static const struct vrix_security_policy security_policy_20240417 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* The 20240501 policy with the 2024_10 KEM list. Hybrid groups add to the curves as key share
   choices, so the policy stays installable when no KEM group is available, as long as its curve
   list is not empty. */
static const struct vrix_security_policy security_policy_20240416 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Takes its cipher and certificate signature lists from the policies that turn both rules on, but
   uses the 20240501 curve list and leaves the second rule off. Turning that rule on would subject
   the curve list to the FIPS callbacks at start-up. */
static const struct vrix_security_policy security_policy_20241001 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Equal in content to 20250721, the record behind "default_pq". A change intended for the default
   has to be made in that record, as this one is reached by its own date only. */
static const struct vrix_security_policy security_policy_20250512 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20250512,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20250512,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Equal in content to 20240416, so moving a peer from one name to the other changes nothing in the
   negotiation. */
static const struct vrix_security_policy security_policy_20241001_pq_mixed = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Same contents as the record behind "default" at present. Pinning this name keeps a caller on
   these values when the "default" row of the table is pointed at another record. */
static const struct vrix_security_policy security_policy_tls12_20261021_1 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251014,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The floor admits TLS 1.0 and both rules are off. The floor is a lower bound only; which higher
   versions can be used also depends on the suites in the list, as
   vrix_security_policy_supports_tls13 shows. */
static const struct vrix_security_policy security_policy_tls10_20261021_1 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* One of four TLS 1.0 variants numbered _1 to _4. They share floor, signature list and curve list;
   the cipher list differs in each, and _4 also brings a KEM list. */
static const struct vrix_security_policy security_policy_tls10_20261021_2 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_tls10_20261021_3 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* Combines a TLS 1.0 floor with a KEM list. The hybrid groups come into play in a TLS 1.3
   handshake, so peers that settle on an older version use the curve list instead. */
static const struct vrix_security_policy security_policy_tls10_20261021_4 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* The floor is SSLv3, the lowest used in the table. Installing compares it with the highest
   version the library fully supports, so a low floor never blocks the installation; it widens what
   a peer may negotiate. */
static const struct vrix_security_policy security_policy_lb_tls_customkey_sslv3_2019_08 = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_custom_key_sslv3,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20200310,
    .rules = { false, false },
};

/* Shares all lists but the ciphers with the SSLv3 record above, including the 2024_10 KEM list.
   The two custom-key records after it have no KEM groups and use the 20140601 signature and curve
   lists. */
static const struct vrix_security_policy security_policy_lb_tls_customkey_1_0_2019_08 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20200310,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_customkey_1_1_2019_08 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_custom_key_tls11,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* Uses the cipher list whose name ends in tls11 although the floor is TLS 1.2. The record differs
   from the 1_1 one only in that floor, so an edit to that cipher list changes both. */
static const struct vrix_security_policy security_policy_lb_tls_customkey_1_2_2019_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_custom_key_tls11,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* First of the load-balancer sets. The sets for 2016_08, 2017_01, 2018_06 and 2019_08 hold
   thirteen records of this pattern with the same values from set to set, and 2021_06 repeats the
   first ten. A change meant for a whole family has to be repeated in each set. */
static const struct vrix_security_policy security_policy_lb_tls_1_0_2016_08 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* Compared with the plain 1_0 record this one changes the ciphers and also moves to newer
   signature and curve lists, so the two names differ in more than the suites they offer. */
static const struct vrix_security_policy security_policy_lb_tls_1_0_ext_2016_08 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* Steps from 1_0 to 1_1 raise the floor and also swap the 20140601 signature and curve lists for
   the 20200207 and 20230623 ones. From 1_1 to 1_2 the floor is the single difference. */
static const struct vrix_security_policy security_policy_lb_tls_1_1_2016_08 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_2016_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* The first rule is on here, so a suite added to this list has to pass that rule's callback at
   start-up. With the rule off, as in the 1_2 record, the list is not tested in that way. */
static const struct vrix_security_policy security_policy_lb_tls_1_2_fs_2016_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Shares all members but the cipher list with the fs record. If a peer offers no suite from that
   list, the handshake has nothing to agree on, whatever the curves and signatures allow. */
static const struct vrix_security_policy security_policy_lb_tls_1_2_gcm_2016_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Floor TLS 1.2, with a cipher list for both versions. Whether TLS 1.3 counts as supported comes
   from the suites: one suite that requires at least TLS 1.3 is enough to set the flag in
   security_policy_init_entry. */
static const struct vrix_security_policy security_policy_lb_tls_1_3_1_2_2016_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Uses the 2024_10 KEM list while the 1_3_pq record of the same set uses 2025_07. The PQ records
   of a set therefore do not share their hybrid groups, and an edit to one KEM list leaves the
   other record as it was. */
static const struct vrix_security_policy security_policy_lb_tls_1_3_1_2_pq_2016_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* A floor of TLS 1.3 refuses older peers outright. It also makes installation fail on a build
   whose highest fully supported version is below TLS 1.3. */
static const struct vrix_security_policy security_policy_lb_tls_1_3_2016_08 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* With curves and KEM groups both present, this policy still works with peers that know no hybrid
   group. A policy that insists on hybrids has an empty curve list, as 20260219 does. */
static const struct vrix_security_policy security_policy_lb_tls_1_3_pq_2016_08 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Equal in content to 20240502 and 20230317. Both rules apply, and certificates are additionally
   held to the 20201110 signature list when they are validated. */
static const struct vrix_security_policy security_policy_lb_tls_fips_1_2_2016_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Despite the 1_3 in its name the floor is TLS 1.2, so TLS 1.2 peers can still connect. Its
   contents equal those of 20251015, the "default_fips" record. */
static const struct vrix_security_policy security_policy_lb_tls_fips_1_3_pq_2016_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Differs from the fs record only in its cipher list. The first rule is on, so the suites in that
   list have to have an ephemeral key exchange if the rule is the forward secrecy one. */
static const struct vrix_security_policy security_policy_lb_tls_1_2_dhe_2016_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_dhe_rsa,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The 2017_01 set starts here and repeats the 2016_08 values member for member. Each record keeps
   its own row in the selection table, so a lookup by address gives back the name of the right set. */
static const struct vrix_security_policy security_policy_lb_tls_1_0_2017_01 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_0_ext_2017_01 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_1_2017_01 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_2017_01 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_fs_2017_01 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_gcm_2017_01 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_1_2_2017_01 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* As in the 2016_08 set, the TLS 1.2 and 1.3 PQ record stays on the 2024_10 KEM list and the TLS
   1.3 one on 2025_07. Keep that difference in mind when lists are swapped across a set. */
static const struct vrix_security_policy security_policy_lb_tls_1_3_1_2_pq_2017_01 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_2017_01 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_pq_2017_01 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_fips_1_2_2017_01 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_lb_tls_fips_1_3_pq_2017_01 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_dhe_2017_01 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_dhe_rsa,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The 2018_06 set starts here with the values of the two sets before it. Comparing two sets with
   vrix_security_policy_equals yields true for each pair of the same kind. */
static const struct vrix_security_policy security_policy_lb_tls_1_0_2018_06 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_0_ext_2018_06 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_1_2018_06 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_2018_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_fs_2018_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_gcm_2018_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_1_2_2018_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_1_2_pq_2018_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_2018_06 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_pq_2018_06 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_fips_1_2_2018_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_lb_tls_fips_1_3_pq_2018_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_dhe_2018_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_dhe_rsa,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The 2019_08 set has the same thirteen kinds; the four custom-key records further up carry the
   same date but different lists, so they are not part of this pattern. */
static const struct vrix_security_policy security_policy_lb_tls_1_0_2019_08 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_0_ext_2019_08 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_1_2019_08 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_2019_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_fs_2019_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_gcm_2019_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_1_2_2019_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_1_2_pq_2019_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_2019_08 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_pq_2019_08 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_fips_1_2_2019_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_lb_tls_fips_1_3_pq_2019_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_dhe_2019_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_dhe_rsa,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The 2021_06 set stops after the TLS 1.3 PQ record: it has no FIPS or DHE kinds. A request for
   such a name, for example "LB-TLS-1-2-DHE-2021-06", ends in the invalid policy error. */
static const struct vrix_security_policy security_policy_lb_tls_1_0_2021_06 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_0_ext_2021_06 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_1_2021_06 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_2021_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_fs_2021_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_2_gcm_2021_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_1_2_2021_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_1_2_pq_2021_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_2021_06 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_lb_tls_1_3_pq_2021_06 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* First of the content-delivery sets. 2014 and 2016 hold the same eleven kinds with equal values,
   and 2018 has the first nine, without fips and boost. This record also equals 20140601. */
static const struct vrix_security_policy security_policy_cd_sslv3_2014 = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_20140601,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* Equal to the load-balancer 1_0 records. The families share lists but not records, so one family
   can be moved to other lists without touching the other. */
static const struct vrix_security_policy security_policy_cd_tlsv1_2014 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_1_2014 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2_2014 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2_fs_2014 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2_gcm_2014 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The 1_3 in the name stands beside a TLS 1.2 floor here. The record that refuses TLS 1.2 is the
   one with "only" in its name, which also takes a different cipher list. */
static const struct vrix_security_policy security_policy_cd_tlsv1_3_2014 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_3_pq_2014 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Raising the floor to TLS 1.3 goes together with a cipher list made for that version. With such a
   floor an older suite in the list could not be negotiated. */
static const struct vrix_security_policy security_policy_cd_tlsv1_3_only_2014 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Carries the same values as the load-balancer fips_1_2 records, including the certificate
   signature list. Both rules are checked against it at start-up. */
static const struct vrix_security_policy security_policy_cd_tlsv1_2_fips_2014 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Shares its contents with 20240603. The cipher list also carries a chacha20_boosted setting,
   which cipher_preferences_equals compares, so two lists with the same suites can still count as
   different. */
static const struct vrix_security_policy security_policy_cd_tlsv1_2_boost_2014 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20240603,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The 2016 set starts here and repeats the 2014 values. Names in this family end in an underscore
   and the year, as in "CD-TLSv1.2_2016", and the lookup needs the whole name. */
static const struct vrix_security_policy security_policy_cd_sslv3_2016 = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_20140601,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2016 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_1_2016 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2_2016 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2_fs_2016 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2_gcm_2016 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_3_2016 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_3_pq_2016 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_3_only_2016 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2_fips_2016 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Last of the 2016 set, and the last boost record in the family: "CD-TLSv1.2-Boost_2018" has no
   row and is reported as invalid. */
static const struct vrix_security_policy security_policy_cd_tlsv1_2_boost_2016 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20240603,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The 2018 set starts here and ends with the TLS 1.3-only record. Its nine records have the same
   values as their 2014 and 2016 counterparts. */
static const struct vrix_security_policy security_policy_cd_sslv3_2018 = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_20140601,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2018 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_1_2018 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2_2018 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2_fs_2018 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_2_gcm_2018 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_3_2018 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_3_pq_2018 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_cd_tlsv1_3_only_2018 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The five undated records of this family climb from SSLv3 to TLS 1.3 with the 20200207 signatures
   and the 20140601 curves. The first and the last have cipher lists of their own; the three
   between them share one. */
static const struct vrix_security_policy security_policy_nvx_crt_sdk_sslv3_0 = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_ssl_v3,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_0 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_1 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* Shares its cipher list with the TLS 1.0 and 1.1 records, so the floor is all that separates the
   three. Suites added to that list become available under each of those names. */
static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_2 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* The floor is TLS 1.3 but both rules are off, unlike the TLS 1.3 records of the load-balancer
   family, which use the same cipher list with the first rule on. */
static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_3 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* The 2023 records of this family replace the 20140601 curve list by the 20230623 one; ciphers,
   signatures and floors stay as in the undated records. */
static const struct vrix_security_policy security_policy_nvx_crt_sdk_sslv3_0_2023 = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_ssl_v3,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_0_2023 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* Adds kem_preferences_all to the TLS 1.0 record of 2023. A policy that follows this list takes up
   new hybrid groups as soon as they are added to it, with no edit here. */
static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_0_2025_pq = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_all,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_1_2023 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_2_2023 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_2_2023_pq = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_all,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* Stands apart from its neighbours: it has its own cipher list, the 20240501 signatures, the older
   curve list and both rules on. Additions to any of those lists have to satisfy both rules, or
   start-up fails. */
static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_2_2025 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_2025,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { true, true },
};

/* Has the values of the 2023_pq record and not those of the 2025 record plus KEM groups. Going
   from the 2025 name to the 2025 PQ name therefore also changes suites, signatures, curves and
   rules. */
static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_2_2025_pq = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_all,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_3_2023 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* The TLS 1.3 record of 2023 with kem_preferences_all. The curve list remains, so a peer without
   hybrid groups can still agree on a plain curve. */
static const struct vrix_security_policy security_policy_nvx_crt_sdk_tlsv1_3_2025_pq = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_all,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* The key-service records mostly repeat values found in the other families; this one equals the
   load-balancer 1_0 records. They are separate so that each name can be changed by itself. */
static const struct vrix_security_policy security_policy_kms_tls_1_0_2018_10 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_kms_tls_1_0_2021_08 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_kms_tls_1_2_2023_06 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Both rules are on but there is no certificate signature list. The certificate signature callback
   of a rule is then never run, because vrix_security_rule_validate_policy skips a null list. */
static const struct vrix_security_policy security_policy_kms_fips_tls_1_2_2018_10 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_kms_fips_tls_1_2_2021_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* The fips record of 2021_08 with the 2024_10 KEM list. Its contents also equal those of
   20230317_pq and 20250211. */
static const struct vrix_security_policy security_policy_kms_fips_tls_1_2_2024_10 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Has a TLS 1.0 floor with the oldest cipher, signature and curve lists, which makes it equal to
   20141001. An edit to the 20140601 lists reaches this record as well. */
static const struct vrix_security_policy security_policy_20170816_healthcheck = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20140601,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* The 2023_06 key-service policy with hybrid groups added. As no rule beyond the first is on,
   those groups are not tested by the second rule at start-up. */
static const struct vrix_security_policy security_policy_kms_tls_1_2_2023_07 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_kms_fips_tls_1_2_2023_09 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_pq_tls_1_2_2024_10_07 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Refers to the 2025_07 KEM list, while the 10_07, 10_08_gcm and 10_09 records refer to the
   2024_10 one. Go by the member and not by the date in the name when deciding which groups are
   offered. */
static const struct vrix_security_policy security_policy_pq_tls_1_2_2024_10_08 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_pq_tls_1_2_2024_10_08_gcm = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The floor is TLS 1.3 although the name says 1_2. Peers limited to TLS 1.2, which the three
   records above accept, are refused under this name. */
static const struct vrix_security_policy security_policy_pq_tls_1_2_2024_10_09 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Equal to the SSLv3 content-delivery records. Its three lists recur in other old policies, so
   widening or narrowing them affects more than this name. */
static const struct vrix_security_policy security_policy_20140601 = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_20140601,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* The 20140601 policy with the floor raised from SSLv3 to TLS 1.0; the lists are unchanged. */
static const struct vrix_security_policy security_policy_20141001 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20140601,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20150202 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* Uses the forward-secret cipher list with both rules off. The list may happen to satisfy the
   first rule, but start-up does not test it on behalf of this record. */
static const struct vrix_security_policy security_policy_20150214 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* A step between two generations: newer signatures with the 20140601 curves. The 20160804 record
   then changes the curve list as well. */
static const struct vrix_security_policy security_policy_20150306 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20160411 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20160804 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* Pairs a TLS 1.1 floor with the cipher list whose name ends in tls10. The list name does not set
   the floor; minimum_protocol_version does. */
static const struct vrix_security_policy security_policy_20160824 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20170210 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20140601,
    .ecc_preferences = &vrix_ecc_preferences_20140601,
    .rules = { false, false },
};

/* Differs from its _gcm counterpart in the signature list as well as the ciphers: 20240501 here,
   20200207 there. Switching between the two names thus changes which signature schemes are
   offered. */
static const struct vrix_security_policy security_policy_20170328 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_custom_key_tls10,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20170328_gcm = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* The pairs with and without _gcm for 20190214 and 20210825 differ in the cipher list alone. The
   floor is TLS 1.1 in the former pair and TLS 1.2 in the latter. */
static const struct vrix_security_policy security_policy_20190214 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20190214_gcm = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20210825 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_default,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* Equal in content to 20200207. Either name gives the same handshake, but the version reported for
   a policy depends on which record was installed. */
static const struct vrix_security_policy security_policy_20210825_gcm = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* Takes the 20240501 curves with the 20200207 signatures and has both rules off. The 20170718
   record is the same with a TLS 1.2 floor. */
static const struct vrix_security_policy security_policy_20170405 = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20170405_gcm = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20170718 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { false, false },
};

/* Unlike the plain 20170718 record it has the first rule on and uses the 20240501 signatures, so
   the suffix stands for more than a change of ciphers. */
static const struct vrix_security_policy security_policy_20170718_gcm = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The first of three steps over the same forward-secret list: 20190121 raises the floor to TLS
   1.2, and 20190122 then moves to newer signatures and curves and turns on the first rule. */
static const struct vrix_security_policy security_policy_20190120 = {
    .minimum_protocol_version = VRIX_TLS11,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20190121 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_20190122 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Pairs the 20200207 signature list with the first rule switched on. The 20190802 record keeps
   that pair but has a TLS 1.3 floor and a TLS 1.3 cipher list. */
static const struct vrix_security_policy security_policy_20190801 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_20190802 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_20200207 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* Differs from 20200207 in three members: it adds hybrid groups, uses the 20240501 curves and
   turns on the first rule. */
static const struct vrix_security_policy security_policy_20200207_pq = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Uses the same curve list as the policies that have both rules on, but leaves the second rule
   off, so its suites and signatures are not held to the FIPS callbacks if that is the second rule. */
static const struct vrix_security_policy security_policy_20201021 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, false },
};

/* Has both rules on without a certificate signature list. The 20240502 record has the same values
   plus that list, which makes it the stricter of the two toward certificates. */
static const struct vrix_security_policy security_policy_20210816 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_20210422_intb = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20170210,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20230623,
    .rules = { false, false },
};

/* Has the same lists and floor as 20210816_gcm; only the second rule differs. That rule adds a
   start-up test and does not alter what is offered to a peer. */
static const struct vrix_security_policy security_policy_20210422_intb_gcm = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_20210816_gcm = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_20240603 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20240603,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_20250211 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2024_10,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Combines the cipher list of the "default" policy with the 20201110 certificate signature list
   and no hybrid groups. */
static const struct vrix_security_policy security_policy_20250414 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251014,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* The 20251015 values plus a list of permitted certificate keys. apply_to_local_certificates is
   left false, so vrix_security_policy_validate_certificate_chain returns early and an own chain
   outside the key list is not refused there. */
static const struct vrix_security_policy security_policy_20250429 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .certificate_key_preferences = &vrix_certificate_key_preferences_20250429,
    .rules = { true, true },
};

/* Reached as "20251013", "rfc9151" and "cnsa_1". It limits both key and signature of a certificate
   and sets apply_to_local_certificates, so each certificate in a local chain is tested too. A
   lookup by address reports "20251013", the first of its rows. */
static const struct vrix_security_policy security_policy_20251013 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251013,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20251013,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20251013,
    .ecc_preferences = &vrix_ecc_preferences_secp384r1_only,
    .certificate_key_preferences = &vrix_certificate_key_preferences_20250429,
    .apply_to_local_certificates = true,
    .rules = { true, true },
};

/* The 20251013 policy without the key list and without the check on local chains. Certificates
   still have to satisfy the signature list wherever vrix_security_policy_validate_cert_signature
   is applied. */
static const struct vrix_security_policy security_policy_20251113 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251013,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20251013,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20251013,
    .ecc_preferences = &vrix_ecc_preferences_secp384r1_only,
    .rules = { true, true },
};

static const struct vrix_security_policy security_policy_20251114 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251013,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20251013,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20251013,
    .ecc_preferences = &vrix_ecc_preferences_secp384r1_only,
    .rules = { true, true },
};

/* Compared with 20251114 the floor goes up to TLS 1.3 and the cipher list changes to match;
   signatures, curve and KEM list stay the same. */
static const struct vrix_security_policy security_policy_20251115 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_20260219,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20251013,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20251013,
    .ecc_preferences = &vrix_ecc_preferences_secp384r1_only,
    .rules = { true, true },
};

/* The 20251015 values with strong_preference_groups set. Lists that policies without this member
   use are unchanged, so the preference is expressed for this policy alone. */
static const struct vrix_security_policy security_policy_20251116 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .strong_preference_groups = &cnsa_1_strong_preference,
    .rules = { true, true },
};

/* The 20251114 policy with the strong preference added. vrix_security_policy_equals compares that
   member, so the two count as different although all their other members agree. */
static const struct vrix_security_policy security_policy_20251117 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251013,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20251013,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20251013,
    .ecc_preferences = &vrix_ecc_preferences_secp384r1_only,
    .strong_preference_groups = &cnsa_1_strong_preference,
    .rules = { true, true },
};

/* The curve list is empty, so key exchange rests on the hybrid or KEM groups. Start-up allows an
   empty curve list only with at least one TLS 1.3 KEM group and a floor above TLS 1.2, and
   installing fails if none of those groups is available. Reached as "20260219" and "cnsa_2". */
static const struct vrix_security_policy security_policy_20260219 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_20260219,
    .kem_preferences = &kem_preferences_pq_tls_1_3_cnsa2_2026_02,
    .signature_preferences = &vrix_signature_preferences_mldsa87,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_mldsa87,
    .ecc_preferences = &vrix_ecc_preferences_empty,
    .certificate_key_preferences = &vrix_certificate_key_preferences_20260219,
    .apply_to_local_certificates = true,
    .rules = { true, true },
};

/* Keeps the P-384 curve and the TLS 1.2 floor beside the KEM list of 20260219. The non-empty curve
   list lets it be installed even where none of the KEM groups is available. Also reached as
   "cnsa_1_2_interop". */
static const struct vrix_security_policy security_policy_20260220 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251013,
    .kem_preferences = &kem_preferences_pq_tls_1_3_cnsa2_2026_02,
    .signature_preferences = &vrix_signature_preferences_cnsa_1_2,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_cnsa_1_2,
    .ecc_preferences = &vrix_ecc_preferences_secp384r1_only,
    .rules = { true, true },
};

/* Equal in content to 20260520_gcm. Both go with 2025_07 hybrid groups and a TLS 1.2 floor. */
static const struct vrix_security_policy security_policy_20260513 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_20260520 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_20260520_gcm = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls13_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Equal in content to 20251015. As with the other dated twins, this keeps a fixed set of values
   under its own name when the "default_fips" row is pointed elsewhere. */
static const struct vrix_security_policy security_policy_20260521 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Differs from 20260521 in the cipher list only. Hybrid groups are put through the rules whatever
   the cipher list holds, because the rule walk reads each list by itself. */
static const struct vrix_security_policy security_policy_20260521_gcm = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* Equal to the load-balancer TLS 1.3 PQ records. The gcm record after it changes the cipher list
   to the one that 20260219 uses. */
static const struct vrix_security_policy security_policy_20260522 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_20260522_gcm = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_20260219,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* With its gcm partner it completes the 202605 group without hybrid groups: the KEM list is the
   null one, so key exchange uses the curve list alone. */
static const struct vrix_security_policy security_policy_20260523 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_forward_secret,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_20260523_gcm = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_tls12_gcm,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

/* Takes kem_preferences_all, and so does 20260722, where both rules are on. An addition to that
   shared KEM list therefore has to pass both rules, or start-up fails because of 20260722. */
static const struct vrix_security_policy security_policy_20260720 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_default_tls13,
    .kem_preferences = &kem_preferences_all,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { true, false },
};

static const struct vrix_security_policy security_policy_20260722 = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_20251015,
    .kem_preferences = &kem_preferences_all,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { true, true },
};

/* The test policies up to test_all_tls13 keep both rules off, so their lists may hold elements
   that a rule would refuse. Start-up still demands known curves and consistent suites of them. */
static const struct vrix_security_policy security_policy_test_all = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_test_all,
    .kem_preferences = &kem_preferences_all,
    .signature_preferences = &vrix_signature_preferences_test_all,
    .ecc_preferences = &vrix_ecc_preferences_test_all,
    .rules = { false, false },
};

/* Both rules are off in spite of the name, so start-up does not compare these lists with the FIPS
   callbacks. A test that wants that comparison has to call vrix_security_rule_validate_policy
   itself. */
static const struct vrix_security_policy security_policy_test_all_fips = {
    .minimum_protocol_version = VRIX_TLS12,
    .cipher_preferences = &cipher_preferences_test_all_fips,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20201021,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_test_all_ecdsa = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_test_all_ecdsa,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_test_all_rsa_kex = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_test_all_rsa_kex,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_test_ecdsa_priority = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_test_ecdsa_priority,
    .kem_preferences = &kem_preferences_pq_tls_1_3_ietf_2025_07,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { false, false },
};

/* The name speaks of TLS 1.2 while the floor is SSLv3. The cipher list is what limits the versions
   from above, and the floor leaves the older ones open. */
static const struct vrix_security_policy security_policy_test_all_tls12 = {
    .minimum_protocol_version = VRIX_SSLv3,
    .cipher_preferences = &cipher_preferences_test_all_tls12,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_20200207,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { false, false },
};

static const struct vrix_security_policy security_policy_test_all_tls13 = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_test_all_tls13,
    .kem_preferences = &kem_preferences_all,
    .signature_preferences = &vrix_signature_preferences_20250512,
    .ecc_preferences = &vrix_ecc_preferences_20240501,
    .rules = { false, false },
};

/* The empty curve list forces a hybrid group. The certificate signature member points to an
   ordinary signature list, which works because both have the same type, but that list then also
   has to pass the RSA-PSS check in vrix_validate_certificate_signature_preferences. */
static const struct vrix_security_policy security_policy_test_pq_only = {
    .minimum_protocol_version = VRIX_TLS13,
    .cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13,
    .kem_preferences = &kem_preferences_all,
    .signature_preferences = &vrix_signature_preferences_20240501,
    .certificate_signature_preferences = &vrix_signature_preferences_20240501,
    .ecc_preferences = &vrix_ecc_preferences_empty,
    .rules = { true, false },
};

/* Has no suites, groups or signatures to negotiate. Two checks recognise it by address and let it
   through: the empty curve test in security_policy_init_entry and the group count in
   vrix_config_validate_security_policy. A second record with the same values would not be exempt. */
static const struct vrix_security_policy security_policy_null = {
    .minimum_protocol_version = VRIX_TLS10,
    .cipher_preferences = &cipher_preferences_null,
    .kem_preferences = &kem_preferences_null,
    .signature_preferences = &vrix_signature_preferences_empty,
    .ecc_preferences = &vrix_ecc_preferences_empty,
    .rules = { false, false },
};

/* Not const, because start-up writes the flags of each row; static storage makes them zero before
   that. A record may have several rows, and find_selection reports the first, so
   security_policy_20251014 is named "default". Keep the NULL row last: the loops stop there. */
struct vrix_security_policy_selection security_policy_selection[] = {
    { .version = "default", .security_policy = &security_policy_20251014 },
    { .version = "default_tls13", .security_policy = &security_policy_20240503 },
    { .version = "default_fips", .security_policy = &security_policy_20251015 },
    { .version = "default_pq", .security_policy = &security_policy_20250721 },
    { .version = "20241106", .security_policy = &security_policy_20241106 },
    { .version = "20240501", .security_policy = &security_policy_20240501 },
    { .version = "20240502", .security_policy = &security_policy_20240502 },
    { .version = "20240503", .security_policy = &security_policy_20240503 },
    { .version = "20230317", .security_policy = &security_policy_20230317 },
    { .version = "20230317_pq", .security_policy = &security_policy_20230317_pq },
    { .version = "20240331", .security_policy = &security_policy_20240331 },
    { .version = "20240417", .security_policy = &security_policy_20240417 },
    { .version = "20240416", .security_policy = &security_policy_20240416 },
    { .version = "20241001", .security_policy = &security_policy_20241001 },
    { .version = "20250512", .security_policy = &security_policy_20250512 },
    { .version = "20250721", .security_policy = &security_policy_20250721 },
    { .version = "20251014", .security_policy = &security_policy_20251014 },
    { .version = "20251015", .security_policy = &security_policy_20251015 },
    { .version = "20241001_pq_mixed", .security_policy = &security_policy_20241001_pq_mixed },
    { .version = "TLS12_20261021_1", .security_policy = &security_policy_tls12_20261021_1 },
    { .version = "TLS10_20261021_1", .security_policy = &security_policy_tls10_20261021_1 },
    { .version = "TLS10_20261021_2", .security_policy = &security_policy_tls10_20261021_2 },
    { .version = "TLS10_20261021_3", .security_policy = &security_policy_tls10_20261021_3 },
    { .version = "TLS10_20261021_4", .security_policy = &security_policy_tls10_20261021_4 },
    /* Policies of the maker's load-balancer and content-delivery families. */
    { .version = "LB-TLS-CustomKey-SSLv3-2019-08", .security_policy = &security_policy_lb_tls_customkey_sslv3_2019_08 },
    { .version = "LB-TLS-CustomKey-1-0-2019-08", .security_policy = &security_policy_lb_tls_customkey_1_0_2019_08 },
    { .version = "LB-TLS-CustomKey-1-1-2019-08", .security_policy = &security_policy_lb_tls_customkey_1_1_2019_08 },
    { .version = "LB-TLS-CustomKey-1-2-2019-08", .security_policy = &security_policy_lb_tls_customkey_1_2_2019_08 },
    { .version = "LB-TLS-1-0-2016-08", .security_policy = &security_policy_lb_tls_1_0_2016_08 },
    { .version = "LB-TLS-1-0-Ext-2016-08", .security_policy = &security_policy_lb_tls_1_0_ext_2016_08 },
    { .version = "LB-TLS-1-1-2016-08", .security_policy = &security_policy_lb_tls_1_1_2016_08 },
    { .version = "LB-TLS-1-2-2016-08", .security_policy = &security_policy_lb_tls_1_2_2016_08 },
    { .version = "LB-TLS-1-2-FS-2016-08", .security_policy = &security_policy_lb_tls_1_2_fs_2016_08 },
    { .version = "LB-TLS-1-2-GCM-2016-08", .security_policy = &security_policy_lb_tls_1_2_gcm_2016_08 },
    { .version = "LB-TLS-1-3-1-2-2016-08", .security_policy = &security_policy_lb_tls_1_3_1_2_2016_08 },
    { .version = "LB-TLS-1-3-1-2-PQ-2016-08", .security_policy = &security_policy_lb_tls_1_3_1_2_pq_2016_08 },
    { .version = "LB-TLS-1-3-2016-08", .security_policy = &security_policy_lb_tls_1_3_2016_08 },
    { .version = "LB-TLS-1-3-PQ-2016-08", .security_policy = &security_policy_lb_tls_1_3_pq_2016_08 },
    { .version = "LB-TLS-FIPS-1-2-2016-08", .security_policy = &security_policy_lb_tls_fips_1_2_2016_08 },
    { .version = "LB-TLS-FIPS-1-3-PQ-2016-08", .security_policy = &security_policy_lb_tls_fips_1_3_pq_2016_08 },
    { .version = "LB-TLS-1-2-DHE-2016-08", .security_policy = &security_policy_lb_tls_1_2_dhe_2016_08 },
    { .version = "LB-TLS-1-0-2017-01", .security_policy = &security_policy_lb_tls_1_0_2017_01 },
    { .version = "LB-TLS-1-0-Ext-2017-01", .security_policy = &security_policy_lb_tls_1_0_ext_2017_01 },
    { .version = "LB-TLS-1-1-2017-01", .security_policy = &security_policy_lb_tls_1_1_2017_01 },
    { .version = "LB-TLS-1-2-2017-01", .security_policy = &security_policy_lb_tls_1_2_2017_01 },
    { .version = "LB-TLS-1-2-FS-2017-01", .security_policy = &security_policy_lb_tls_1_2_fs_2017_01 },
    { .version = "LB-TLS-1-2-GCM-2017-01", .security_policy = &security_policy_lb_tls_1_2_gcm_2017_01 },
    { .version = "LB-TLS-1-3-1-2-2017-01", .security_policy = &security_policy_lb_tls_1_3_1_2_2017_01 },
    { .version = "LB-TLS-1-3-1-2-PQ-2017-01", .security_policy = &security_policy_lb_tls_1_3_1_2_pq_2017_01 },
    { .version = "LB-TLS-1-3-2017-01", .security_policy = &security_policy_lb_tls_1_3_2017_01 },
    { .version = "LB-TLS-1-3-PQ-2017-01", .security_policy = &security_policy_lb_tls_1_3_pq_2017_01 },
    { .version = "LB-TLS-FIPS-1-2-2017-01", .security_policy = &security_policy_lb_tls_fips_1_2_2017_01 },
    { .version = "LB-TLS-FIPS-1-3-PQ-2017-01", .security_policy = &security_policy_lb_tls_fips_1_3_pq_2017_01 },
    { .version = "LB-TLS-1-2-DHE-2017-01", .security_policy = &security_policy_lb_tls_1_2_dhe_2017_01 },
    { .version = "LB-TLS-1-0-2018-06", .security_policy = &security_policy_lb_tls_1_0_2018_06 },
    { .version = "LB-TLS-1-0-Ext-2018-06", .security_policy = &security_policy_lb_tls_1_0_ext_2018_06 },
    { .version = "LB-TLS-1-1-2018-06", .security_policy = &security_policy_lb_tls_1_1_2018_06 },
    { .version = "LB-TLS-1-2-2018-06", .security_policy = &security_policy_lb_tls_1_2_2018_06 },
    { .version = "LB-TLS-1-2-FS-2018-06", .security_policy = &security_policy_lb_tls_1_2_fs_2018_06 },
    { .version = "LB-TLS-1-2-GCM-2018-06", .security_policy = &security_policy_lb_tls_1_2_gcm_2018_06 },
    { .version = "LB-TLS-1-3-1-2-2018-06", .security_policy = &security_policy_lb_tls_1_3_1_2_2018_06 },
    { .version = "LB-TLS-1-3-1-2-PQ-2018-06", .security_policy = &security_policy_lb_tls_1_3_1_2_pq_2018_06 },
    { .version = "LB-TLS-1-3-2018-06", .security_policy = &security_policy_lb_tls_1_3_2018_06 },
    { .version = "LB-TLS-1-3-PQ-2018-06", .security_policy = &security_policy_lb_tls_1_3_pq_2018_06 },
    { .version = "LB-TLS-FIPS-1-2-2018-06", .security_policy = &security_policy_lb_tls_fips_1_2_2018_06 },
    { .version = "LB-TLS-FIPS-1-3-PQ-2018-06", .security_policy = &security_policy_lb_tls_fips_1_3_pq_2018_06 },
    { .version = "LB-TLS-1-2-DHE-2018-06", .security_policy = &security_policy_lb_tls_1_2_dhe_2018_06 },
    { .version = "LB-TLS-1-0-2019-08", .security_policy = &security_policy_lb_tls_1_0_2019_08 },
    { .version = "LB-TLS-1-0-Ext-2019-08", .security_policy = &security_policy_lb_tls_1_0_ext_2019_08 },
    { .version = "LB-TLS-1-1-2019-08", .security_policy = &security_policy_lb_tls_1_1_2019_08 },
    { .version = "LB-TLS-1-2-2019-08", .security_policy = &security_policy_lb_tls_1_2_2019_08 },
    { .version = "LB-TLS-1-2-FS-2019-08", .security_policy = &security_policy_lb_tls_1_2_fs_2019_08 },
    { .version = "LB-TLS-1-2-GCM-2019-08", .security_policy = &security_policy_lb_tls_1_2_gcm_2019_08 },
    { .version = "LB-TLS-1-3-1-2-2019-08", .security_policy = &security_policy_lb_tls_1_3_1_2_2019_08 },
    { .version = "LB-TLS-1-3-1-2-PQ-2019-08", .security_policy = &security_policy_lb_tls_1_3_1_2_pq_2019_08 },
    { .version = "LB-TLS-1-3-2019-08", .security_policy = &security_policy_lb_tls_1_3_2019_08 },
    { .version = "LB-TLS-1-3-PQ-2019-08", .security_policy = &security_policy_lb_tls_1_3_pq_2019_08 },
    { .version = "LB-TLS-FIPS-1-2-2019-08", .security_policy = &security_policy_lb_tls_fips_1_2_2019_08 },
    { .version = "LB-TLS-FIPS-1-3-PQ-2019-08", .security_policy = &security_policy_lb_tls_fips_1_3_pq_2019_08 },
    { .version = "LB-TLS-1-2-DHE-2019-08", .security_policy = &security_policy_lb_tls_1_2_dhe_2019_08 },
    { .version = "LB-TLS-1-0-2021-06", .security_policy = &security_policy_lb_tls_1_0_2021_06 },
    { .version = "LB-TLS-1-0-Ext-2021-06", .security_policy = &security_policy_lb_tls_1_0_ext_2021_06 },
    { .version = "LB-TLS-1-1-2021-06", .security_policy = &security_policy_lb_tls_1_1_2021_06 },
    { .version = "LB-TLS-1-2-2021-06", .security_policy = &security_policy_lb_tls_1_2_2021_06 },
    { .version = "LB-TLS-1-2-FS-2021-06", .security_policy = &security_policy_lb_tls_1_2_fs_2021_06 },
    { .version = "LB-TLS-1-2-GCM-2021-06", .security_policy = &security_policy_lb_tls_1_2_gcm_2021_06 },
    { .version = "LB-TLS-1-3-1-2-2021-06", .security_policy = &security_policy_lb_tls_1_3_1_2_2021_06 },
    { .version = "LB-TLS-1-3-1-2-PQ-2021-06", .security_policy = &security_policy_lb_tls_1_3_1_2_pq_2021_06 },
    { .version = "LB-TLS-1-3-2021-06", .security_policy = &security_policy_lb_tls_1_3_2021_06 },
    { .version = "LB-TLS-1-3-PQ-2021-06", .security_policy = &security_policy_lb_tls_1_3_pq_2021_06 },
    { .version = "CD-SSLv3_2014", .security_policy = &security_policy_cd_sslv3_2014 },
    { .version = "CD-TLSv1_2014", .security_policy = &security_policy_cd_tlsv1_2014 },
    { .version = "CD-TLSv1.1_2014", .security_policy = &security_policy_cd_tlsv1_1_2014 },
    { .version = "CD-TLSv1.2_2014", .security_policy = &security_policy_cd_tlsv1_2_2014 },
    { .version = "CD-TLSv1.2-FS_2014", .security_policy = &security_policy_cd_tlsv1_2_fs_2014 },
    { .version = "CD-TLSv1.2-GCM_2014", .security_policy = &security_policy_cd_tlsv1_2_gcm_2014 },
    { .version = "CD-TLSv1.3_2014", .security_policy = &security_policy_cd_tlsv1_3_2014 },
    { .version = "CD-TLSv1.3-PQ_2014", .security_policy = &security_policy_cd_tlsv1_3_pq_2014 },
    { .version = "CD-TLSv1.3-Only_2014", .security_policy = &security_policy_cd_tlsv1_3_only_2014 },
    { .version = "CD-TLSv1.2-FIPS_2014", .security_policy = &security_policy_cd_tlsv1_2_fips_2014 },
    { .version = "CD-TLSv1.2-Boost_2014", .security_policy = &security_policy_cd_tlsv1_2_boost_2014 },
    { .version = "CD-SSLv3_2016", .security_policy = &security_policy_cd_sslv3_2016 },
    { .version = "CD-TLSv1_2016", .security_policy = &security_policy_cd_tlsv1_2016 },
    { .version = "CD-TLSv1.1_2016", .security_policy = &security_policy_cd_tlsv1_1_2016 },
    { .version = "CD-TLSv1.2_2016", .security_policy = &security_policy_cd_tlsv1_2_2016 },
    { .version = "CD-TLSv1.2-FS_2016", .security_policy = &security_policy_cd_tlsv1_2_fs_2016 },
    { .version = "CD-TLSv1.2-GCM_2016", .security_policy = &security_policy_cd_tlsv1_2_gcm_2016 },
    { .version = "CD-TLSv1.3_2016", .security_policy = &security_policy_cd_tlsv1_3_2016 },
    { .version = "CD-TLSv1.3-PQ_2016", .security_policy = &security_policy_cd_tlsv1_3_pq_2016 },
    { .version = "CD-TLSv1.3-Only_2016", .security_policy = &security_policy_cd_tlsv1_3_only_2016 },
    { .version = "CD-TLSv1.2-FIPS_2016", .security_policy = &security_policy_cd_tlsv1_2_fips_2016 },
    { .version = "CD-TLSv1.2-Boost_2016", .security_policy = &security_policy_cd_tlsv1_2_boost_2016 },
    { .version = "CD-SSLv3_2018", .security_policy = &security_policy_cd_sslv3_2018 },
    { .version = "CD-TLSv1_2018", .security_policy = &security_policy_cd_tlsv1_2018 },
    { .version = "CD-TLSv1.1_2018", .security_policy = &security_policy_cd_tlsv1_1_2018 },
    { .version = "CD-TLSv1.2_2018", .security_policy = &security_policy_cd_tlsv1_2_2018 },
    { .version = "CD-TLSv1.2-FS_2018", .security_policy = &security_policy_cd_tlsv1_2_fs_2018 },
    { .version = "CD-TLSv1.2-GCM_2018", .security_policy = &security_policy_cd_tlsv1_2_gcm_2018 },
    { .version = "CD-TLSv1.3_2018", .security_policy = &security_policy_cd_tlsv1_3_2018 },
    { .version = "CD-TLSv1.3-PQ_2018", .security_policy = &security_policy_cd_tlsv1_3_pq_2018 },
    { .version = "CD-TLSv1.3-Only_2018", .security_policy = &security_policy_cd_tlsv1_3_only_2018 },
    /* The runtime's own policies, the older dated ones and the test policies. */
    { .version = "NVX-CRT-SDK-SSLv3.0", .security_policy = &security_policy_nvx_crt_sdk_sslv3_0 },
    { .version = "NVX-CRT-SDK-TLSv1.0", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_0 },
    { .version = "NVX-CRT-SDK-TLSv1.1", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_1 },
    { .version = "NVX-CRT-SDK-TLSv1.2", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_2 },
    { .version = "NVX-CRT-SDK-TLSv1.3", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_3 },
    { .version = "NVX-CRT-SDK-SSLv3.0-2023", .security_policy = &security_policy_nvx_crt_sdk_sslv3_0_2023 },
    { .version = "NVX-CRT-SDK-TLSv1.0-2023", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_0_2023 },
    { .version = "NVX-CRT-SDK-TLSv1.0-2025-PQ", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_0_2025_pq },
    { .version = "NVX-CRT-SDK-TLSv1.1-2023", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_1_2023 },
    { .version = "NVX-CRT-SDK-TLSv1.2-2023", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_2_2023 },
    { .version = "NVX-CRT-SDK-TLSv1.2-2023-PQ", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_2_2023_pq },
    { .version = "NVX-CRT-SDK-TLSv1.2-2025", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_2_2025 },
    { .version = "NVX-CRT-SDK-TLSv1.2-2025-PQ", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_2_2025_pq },
    { .version = "NVX-CRT-SDK-TLSv1.3-2023", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_3_2023 },
    { .version = "NVX-CRT-SDK-TLSv1.3-2025-PQ", .security_policy = &security_policy_nvx_crt_sdk_tlsv1_3_2025_pq },
    { .version = "KMS-TLS-1-0-2018-10", .security_policy = &security_policy_kms_tls_1_0_2018_10 },
    { .version = "KMS-TLS-1-0-2021-08", .security_policy = &security_policy_kms_tls_1_0_2021_08 },
    { .version = "KMS-TLS-1-2-2023-06", .security_policy = &security_policy_kms_tls_1_2_2023_06 },
    { .version = "KMS-FIPS-TLS-1-2-2018-10", .security_policy = &security_policy_kms_fips_tls_1_2_2018_10 },
    { .version = "KMS-FIPS-TLS-1-2-2021-08", .security_policy = &security_policy_kms_fips_tls_1_2_2021_08 },
    { .version = "KMS-FIPS-TLS-1-2-2024-10", .security_policy = &security_policy_kms_fips_tls_1_2_2024_10 },
    { .version = "20170816_healthcheck", .security_policy = &security_policy_20170816_healthcheck },
    { .version = "KMS-TLS-1-2-2023-07", .security_policy = &security_policy_kms_tls_1_2_2023_07 },
    { .version = "KMS-FIPS-TLS-1-2-2023-09", .security_policy = &security_policy_kms_fips_tls_1_2_2023_09 },
    { .version = "PQ-TLS-1-2-2024-10-07", .security_policy = &security_policy_pq_tls_1_2_2024_10_07 },
    { .version = "PQ-TLS-1-2-2024-10-08", .security_policy = &security_policy_pq_tls_1_2_2024_10_08 },
    { .version = "PQ-TLS-1-2-2024-10-08_gcm", .security_policy = &security_policy_pq_tls_1_2_2024_10_08_gcm },
    { .version = "PQ-TLS-1-2-2024-10-09", .security_policy = &security_policy_pq_tls_1_2_2024_10_09 },
    { .version = "20140601", .security_policy = &security_policy_20140601 },
    { .version = "20141001", .security_policy = &security_policy_20141001 },
    { .version = "20150202", .security_policy = &security_policy_20150202 },
    { .version = "20150214", .security_policy = &security_policy_20150214 },
    { .version = "20150306", .security_policy = &security_policy_20150306 },
    { .version = "20160411", .security_policy = &security_policy_20160411 },
    { .version = "20160804", .security_policy = &security_policy_20160804 },
    { .version = "20160824", .security_policy = &security_policy_20160824 },
    { .version = "20170210", .security_policy = &security_policy_20170210 },
    { .version = "20170328", .security_policy = &security_policy_20170328 },
    { .version = "20170328_gcm", .security_policy = &security_policy_20170328_gcm },
    { .version = "20190214", .security_policy = &security_policy_20190214 },
    { .version = "20190214_gcm", .security_policy = &security_policy_20190214_gcm },
    { .version = "20210825", .security_policy = &security_policy_20210825 },
    { .version = "20210825_gcm", .security_policy = &security_policy_20210825_gcm },
    { .version = "20170405", .security_policy = &security_policy_20170405 },
    { .version = "20170405_gcm", .security_policy = &security_policy_20170405_gcm },
    { .version = "20170718", .security_policy = &security_policy_20170718 },
    { .version = "20170718_gcm", .security_policy = &security_policy_20170718_gcm },
    { .version = "20190120", .security_policy = &security_policy_20190120 },
    { .version = "20190121", .security_policy = &security_policy_20190121 },
    { .version = "20190122", .security_policy = &security_policy_20190122 },
    { .version = "20190801", .security_policy = &security_policy_20190801 },
    { .version = "20190802", .security_policy = &security_policy_20190802 },
    { .version = "20200207", .security_policy = &security_policy_20200207 },
    { .version = "20200207_pq", .security_policy = &security_policy_20200207_pq },
    { .version = "20201021", .security_policy = &security_policy_20201021 },
    { .version = "20210816", .security_policy = &security_policy_20210816 },
    { .version = "20210422_INTB", .security_policy = &security_policy_20210422_intb },
    { .version = "20210422_INTB_gcm", .security_policy = &security_policy_20210422_intb_gcm },
    { .version = "20210816_GCM", .security_policy = &security_policy_20210816_gcm },
    { .version = "20240603", .security_policy = &security_policy_20240603 },
    { .version = "20250211", .security_policy = &security_policy_20250211 },
    { .version = "20250414", .security_policy = &security_policy_20250414 },
    { .version = "20250429", .security_policy = &security_policy_20250429 },
    { .version = "20251013", .security_policy = &security_policy_20251013 },
    { .version = "20251113", .security_policy = &security_policy_20251113 },
    { .version = "20251114", .security_policy = &security_policy_20251114 },
    { .version = "20251115", .security_policy = &security_policy_20251115 },
    { .version = "20251116", .security_policy = &security_policy_20251116 },
    { .version = "20251117", .security_policy = &security_policy_20251117 },
    { .version = "20260219", .security_policy = &security_policy_20260219 },
    { .version = "20260220", .security_policy = &security_policy_20260220 },
    { .version = "20260513", .security_policy = &security_policy_20260513 },
    { .version = "20260520", .security_policy = &security_policy_20260520 },
    { .version = "20260520_gcm", .security_policy = &security_policy_20260520_gcm },
    { .version = "20260521", .security_policy = &security_policy_20260521 },
    { .version = "20260521_gcm", .security_policy = &security_policy_20260521_gcm },
    { .version = "20260522", .security_policy = &security_policy_20260522 },
    { .version = "20260522_gcm", .security_policy = &security_policy_20260522_gcm },
    { .version = "20260523", .security_policy = &security_policy_20260523 },
    { .version = "20260523_gcm", .security_policy = &security_policy_20260523_gcm },
    { .version = "20260720", .security_policy = &security_policy_20260720 },
    { .version = "20260722", .security_policy = &security_policy_20260722 },
    { .version = "rfc9151", .security_policy = &security_policy_20251013 },
    { .version = "cnsa_1", .security_policy = &security_policy_20251013 },
    { .version = "cnsa_2", .security_policy = &security_policy_20260219 },
    { .version = "cnsa_1_2_interop", .security_policy = &security_policy_20260220 },
    { .version = "test_all", .security_policy = &security_policy_test_all },
    { .version = "test_all_fips", .security_policy = &security_policy_test_all_fips },
    { .version = "test_all_ecdsa", .security_policy = &security_policy_test_all_ecdsa },
    { .version = "test_all_rsa_kex", .security_policy = &security_policy_test_all_rsa_kex },
    { .version = "test_ecdsa_priority", .security_policy = &security_policy_test_ecdsa_priority },
    { .version = "test_all_tls12", .security_policy = &security_policy_test_all_tls12 },
    { .version = "test_all_tls13", .security_policy = &security_policy_test_all_tls13 },
    { .version = "test_pq_only", .security_policy = &security_policy_test_pq_only },
    { .version = "null", .security_policy = &security_policy_null },
    { .version = NULL, .security_policy = NULL },
};

/* Retired names that no longer lead to a record. They are kept so that a caller gets the
   deprecated error instead of the invalid one. A name that is put back into the table above would
   resolve again, since that table is searched first. */
static const char *const deprecated_security_policies[] = {
    "KMS-PQ-TLS-1-0-2019-06",
    "KMS-PQ-TLS-1-0-2020-02",
    "KMS-PQ-TLS-1-0-2020-07",
    "PQ-TLS-1-0-2020-12",
    "PQ-TLS-1-1-2021-05-17",
    "PQ-TLS-1-0-2021-05-18",
    "PQ-TLS-1-0-2021-05-19",
    "PQ-TLS-1-0-2021-05-20",
    "PQ-TLS-1-1-2021-05-21",
    "PQ-TLS-1-0-2021-05-22",
    "PQ-TLS-1-0-2021-05-23",
    "PQ-TLS-1-0-2021-05-24",
    "PQ-TLS-1-0-2021-05-25",
    "PQ-TLS-1-0-2021-05-26",
    "PQ-TLS-1-0-2023-01-24",
    "PQ-TLS-1-2-2023-04-07",
    "PQ-TLS-1-2-2023-04-08",
    "PQ-TLS-1-2-2023-04-09",
    "PQ-TLS-1-2-2023-04-10",
    "PQ-TLS-1-3-2023-06-01",
    "PQ-TLS-1-2-2023-10-07",
    "PQ-TLS-1-2-2023-10-08",
    "PQ-TLS-1-2-2023-10-09",
    "PQ-TLS-1-2-2023-10-10",
    "PQ-TLS-1-2-2023-12-13",
    "PQ-TLS-1-2-2023-12-14",
    "PQ-TLS-1-2-2023-12-15",
    "PQ-SIKE-TEST-TLS-1-0-2019-11",
    "PQ-SIKE-TEST-TLS-1-0-2020-02",
    "20240730",
};
/* Taken from the array itself, so a name added to or removed from the list needs no further
   change. It has external linkage and can be read together with
   vrix_deprecated_security_policy_name. */
const size_t deprecated_security_policies_len = sizeof(deprecated_security_policies) / sizeof(deprecated_security_policies[0]);

/* Lets a caller walk the retired names without seeing the array. The list has 30 names at present:
   index 29 gives the last one, index 30 gives NULL, which can serve as the end of a loop. */
const char *vrix_deprecated_security_policy_name(size_t index)
{
    /* The index is unsigned, so a negative number passed in turns into a very large one and also
       yields NULL. */
    return index < deprecated_security_policies_len ? deprecated_security_policies[index] : NULL;
}

/* ---- lookups ---- */

int vrix_find_security_policy_from_version(const char *version, const struct vrix_security_policy **security_policy)
{
    /* Searches the active table first and the retired names second, which tells a retired name
       from an unknown one. On failure *security_policy is not written, so a caller has to look at
       the return value before using it. */
    VRIX_ENSURE_REF(version);
    VRIX_ENSURE_REF(security_policy);
    /* The loop ends at the row whose version is NULL. That test has to come before the comparison,
       because strcasecmp may not be given a null pointer. */
    for (size_t i = 0; security_policy_selection[i].version != NULL; i++) {
        /* Case is ignored: "DEFAULT" finds "default" and "20210816_gcm" finds "20210816_GCM". Two
           rows whose names differ only in case would therefore clash, and the earlier one would
           win. */
        if (strcasecmp(version, security_policy_selection[i].version) == 0) {
            *security_policy = security_policy_selection[i].security_policy;
            /* The caller receives a pointer to the shared constant record itself. That identity
               matters later, as find_selection and the test for the null policy compare addresses. */
            return 0;
        }
    }
    /* Reached when no active row matched. For example "20240730" falls through the table, is found
       as the last retired name and ends in the deprecated error, while "20240731" passes both
       loops and ends in the invalid one. */
    for (size_t i = 0; i < deprecated_security_policies_len; i++) {
        if (strcasecmp(version, deprecated_security_policies[i]) == 0) {
            VRIX_BAIL(VRIX_ERR_DEPRECATED_SECURITY_POLICY);
        }
    }
    VRIX_BAIL(VRIX_ERR_INVALID_SECURITY_POLICY);
}

/* Finds the row of a policy by address, not by content, so a private copy of a listed record is
   not found. Aliases resolve to the first row that points at the record. A null policy keeps the
   loop from starting and gives NULL. */
static const struct vrix_security_policy_selection *find_selection(const struct vrix_security_policy *policy)
{
    for (size_t i = 0; policy != NULL && security_policy_selection[i].version != NULL; i++) {
        if (security_policy_selection[i].security_policy == policy) {
            return &security_policy_selection[i];
        }
    }
    return NULL;
}

/* Gives a name for display and never NULL: a policy outside the table becomes "unknown". Callers
   that have to detect that case should use vrix_security_policy_get_version, which fails instead. */
const char *vrix_find_version_from_security_policy(const struct vrix_security_policy *policy)
{
    const struct vrix_security_policy_selection *selection = find_selection(policy);
    /* For a record with aliases the name need not be the one the caller asked for. After a lookup
       of "cnsa_2" the record is reported as "20260219", because that row comes first. */
    return selection != NULL ? selection->version : "unknown";
}

int vrix_security_policy_get_version(const struct vrix_security_policy *policy, const char **version)
{
    /* The output is cleared before the search, so after a failed search it is NULL and not some
       earlier value. vrix_security_rule_validate_policy relies on a failure here being harmless
       and puts its own text in place of the name. */
    VRIX_ENSURE_REF(version);
    *version = NULL;
    const struct vrix_security_policy_selection *selection = find_selection(policy);
    VRIX_ENSURE(selection != NULL, VRIX_ERR_INVALID_SECURITY_POLICY);
    *version = selection->version;
    return 0;
}

/* ---- what a policy needs of the handshake ---- */

static bool suite_needs_ecc_extension(const struct vrix_cipher_suite *suite)
{
    /* TLS 1.3 negotiates its key exchange group in an extension whatever the suite, so a TLS 1.3
       suite counts by its id or its required version. An older suite counts when its key exchange
       includes ECDHE. */
    return vrix_is_valid_tls13_cipher(suite->iana_value) || suite->minimum_required_tls_version >= VRIX_TLS13
            || vrix_kex_includes(suite->key_exchange_alg, &vrix_ecdhe);
}

static bool suite_needs_kem_extension(const struct vrix_cipher_suite *suite)
{
    /* Looks at the key exchange of the suite only. Whether the policy has a KEM to use with it is
       decided by the callers through kem_count. */
    return vrix_kex_includes(suite->key_exchange_alg, &vrix_kem);
}

/* For a policy in the table the answer was computed at start-up and is read from its flags; for
   any other policy the suites are walked on each call. Before vrix_security_policies_init has run,
   the flags of listed policies are zero and the answer is false. */
bool vrix_ecc_is_extension_required(const struct vrix_security_policy *policy)
{
    if (policy == NULL) {
        return false;
    }
    const struct vrix_security_policy_selection *selection = find_selection(policy);
    if (selection != NULL) {
        /* The masked bit is converted to bool, so any non-zero result becomes true whatever the
           value of the flag. */
        return selection->flags & VRIX_POLICY_FLAG_ECC_EXTENSION_REQUIRED;
    }
    /* A policy outside the table has not been through start-up checks, so a null suite list and
       null entries are tolerated here. Both lead to false unless some other suite needs the
       extension. */
    const struct vrix_cipher_preferences *suites = policy->cipher_preferences;
    for (uint16_t i = 0; suites != NULL && i < suites->count; i++) {
        if (suites->suites[i] != NULL && suite_needs_ecc_extension(suites->suites[i])) {
            return true;
        }
    }
    return false;
}

/* Follows the pattern of vrix_ecc_is_extension_required, with flags for listed policies and a walk
   for others. The walk needs two things to answer true: a KEM list that is not known to be empty
   and a suite with a KEM key exchange. */
bool vrix_pq_kem_is_extension_required(const struct vrix_security_policy *policy)
{
    if (policy == NULL) {
        return false;
    }
    const struct vrix_security_policy_selection *selection = find_selection(policy);
    if (selection != NULL) {
        return selection->flags & VRIX_POLICY_FLAG_PQ_KEM_EXTENSION_REQUIRED;
    }
    /* This mirrors the kem_count test in security_policy_init_entry, so both ways give the same
       answer for a policy without KEMs. kem_count is separate from tls13_kem_group_count: a policy
       with hybrid groups but no entries in kems returns false here. */
    if (policy->kem_preferences != NULL && policy->kem_preferences->kem_count == 0) {
        return false;
    }
    const struct vrix_cipher_preferences *suites = policy->cipher_preferences;
    for (uint16_t i = 0; suites != NULL && i < suites->count; i++) {
        if (suites->suites[i] != NULL && suite_needs_kem_extension(suites->suites[i])) {
            return true;
        }
    }
    return false;
}

/* Answers from the suites and not from the version floor. A policy with a TLS 1.2 floor and one
   TLS 1.3 suite gives true. Listed policies are answered from the flag set at start-up. */
bool vrix_security_policy_supports_tls13(const struct vrix_security_policy *policy)
{
    if (policy == NULL) {
        return false;
    }
    const struct vrix_security_policy_selection *selection = find_selection(policy);
    if (selection != NULL) {
        return selection->flags & VRIX_POLICY_FLAG_SUPPORTS_TLS13;
    }
    const struct vrix_cipher_preferences *suites = policy->cipher_preferences;
    for (uint16_t i = 0; suites != NULL && i < suites->count; i++) {
        /* Unlike the check at start-up this walk does not compare the id of the suite with its
           required version, so for a policy outside the table the required version alone decides. */
        if (suites->suites[i] != NULL && suites->suites[i]->minimum_required_tls_version >= VRIX_TLS13) {
            return true;
        }
    }
    return false;
}

/* ---- consistency checks ---- */

int vrix_validate_certificate_signature_preferences(const struct vrix_signature_preferences *list)
{
    /* Called at start-up for each listed policy that has a non-empty list. Null entries are
       refused here, which lets vrix_security_policy_validate_cert_signature read the entries of
       listed policies without testing them again. */
    VRIX_ENSURE_REF(list);
    /* Counts how many schemes share the RSA-PSS id. The certificate check compares ids alone, so
       it could not keep a partial set apart; the count afterwards has to be zero or the full
       number. */
    uint8_t pss = 0;
    for (uint8_t i = 0; i < list->count; i++) {
        VRIX_ENSURE_REF(list->signature_schemes[i]);
        if (list->signature_schemes[i]->libcrypto_nid == NID_RSASSA_PSS) {
            pss++;
        }
    }
    /* The crypto library names every RSA-PSS certificate by one id whatever its hash and key:
     * allowing some of the six schemes but not all would allow them all anyway. */
    VRIX_ENSURE(pss == 0 || pss == VRIX_RSA_PSS_SCHEME_COUNT, VRIX_ERR_INVALID_SECURITY_POLICY);
    return 0;
}

/* Checks that counts and pointers of both KEM arrays agree, and that the kems array is filled
   exactly when a suite needs it. The flag comes from the start-up walk over the suites, so that
   walk has to be finished before this call. */
int vrix_validate_kem_preferences(const struct vrix_kem_preferences *kem_preferences, bool pq_kem_extension_required)
{
    VRIX_ENSURE_REF(kem_preferences);
    /* The two sides are truth values that have to agree. Count 0 with a null pointer gives true on
       both sides and passes; count 2 with a null pointer gives false and true and fails, which
       prevents a later loop from reading through null. */
    VRIX_ENSURE((kem_preferences->tls13_kem_group_count == 0) == (kem_preferences->tls13_kem_groups == NULL),
                VRIX_ERR_INVALID_SECURITY_POLICY);
    VRIX_ENSURE((kem_preferences->kem_count == 0) == (kem_preferences->kems == NULL), VRIX_ERR_INVALID_SECURITY_POLICY);
    /* Bounds the group count by VRIX_KEM_GROUPS_COUNT. It has its own error code, which
       distinguishes an oversized list from an inconsistent one. */
    VRIX_ENSURE(kem_preferences->tls13_kem_group_count <= VRIX_KEM_GROUPS_COUNT, VRIX_ERR_ARRAY_INDEX_OOB);
    if (pq_kem_extension_required) {
        VRIX_ENSURE(kem_preferences->kem_count > 0 && kem_preferences->kems != NULL, VRIX_ERR_INVALID_SECURITY_POLICY);
    } else {
        /* Rejects KEMs that no suite could use. The caller sets the flag only when a KEM suite and
           a non-empty list come together, so a filled list without such a suite ends up in this
           branch. */
        VRIX_ENSURE(kem_preferences->kem_count == 0 && kem_preferences->kems == NULL, VRIX_ERR_INVALID_SECURITY_POLICY);
    }
    return 0;
}

/* Compares addresses, so a curve record has to be one of those in vrix_all_supported_curves_list;
   a separate record with the same values is not accepted. The same holds for the comparisons in
   the equality functions below. */
static bool curve_is_supported(const struct vrix_ecc_named_curve *curve)
{
    for (uint8_t i = 0; i < vrix_all_supported_curves_list_len; i++) {
        if (vrix_all_supported_curves_list[i] == curve) {
            return true;
        }
    }
    return false;
}

/* Checks one row of the table and fills in its flags. The structural checks come first and the
   suites next, as the suites decide the flags that the KEM check needs; the security rules come
   last. A failure can leave flags partly set, so the caller must treat it as fatal. */
static int security_policy_init_entry(struct vrix_security_policy_selection *entry)
{
    const struct vrix_security_policy *policy = entry->security_policy;
    VRIX_ENSURE_REF(policy);
    VRIX_ENSURE_REF(policy->cipher_preferences);
    VRIX_ENSURE_REF(policy->kem_preferences);
    VRIX_ENSURE_REF(policy->ecc_preferences);
    /* The null policy is recognised by address. It has no curves and a TLS 1.0 floor, so the
       requirements on an empty curve list further down would otherwise refuse it. */
    const bool is_null = policy == &security_policy_null;

    const struct vrix_ecc_preferences *curves = policy->ecc_preferences;
    /* An empty list passes, as the loop has nothing to test. The case of no curves at all is dealt
       with separately once the signature list has been checked. */
    for (uint8_t i = 0; i < curves->count; i++) {
        VRIX_ENSURE(curve_is_supported(curves->ecc_curves[i]), VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
    }
    /* The list is optional, and null means that certificate signatures are not restricted. The
       test keeps such policies away from the validator, which treats null as an error. */
    if (policy->certificate_signature_preferences != NULL && policy->certificate_signature_preferences->count > 0) {
        VRIX_GUARD(vrix_validate_certificate_signature_preferences(policy->certificate_signature_preferences));
    }
    /* Without curves the sole source of key shares is a KEM group. security_policy_20260219 passes
       because it has TLS 1.3 KEM groups and a TLS 1.3 floor; the same record with a TLS 1.2 floor
       would be refused. */
    if (!is_null && curves->count == 0) {
        VRIX_ENSURE(policy->kem_preferences->tls13_kem_group_count > 0, VRIX_ERR_INVALID_SECURITY_POLICY);
        /* Hybrid groups exist for TLS 1.3, so a policy that could settle on TLS 1.2 would have no
           group to offer there. */
        VRIX_ENSURE(policy->minimum_protocol_version > VRIX_TLS12, VRIX_ERR_INVALID_SECURITY_POLICY);
    }

    const struct vrix_cipher_preferences *suites = policy->cipher_preferences;
    for (uint16_t i = 0; i < suites->count; i++) {
        const struct vrix_cipher_suite *suite = suites->suites[i];
        VRIX_ENSURE_REF(suite);
        const bool tls13_only = suite->minimum_required_tls_version >= VRIX_TLS13;
        /* One such suite is enough for the flag, whatever the floor is.
           vrix_security_policy_supports_tls13 later reads this bit instead of walking the suites. */
        if (tls13_only) {
            entry->flags |= VRIX_POLICY_FLAG_SUPPORTS_TLS13;
        }
        /* The id of a suite and its required version have to tell the same story. The id test and
           the version test are both used to decide about TLS 1.3, and this keeps them from
           disagreeing for a listed policy. */
        VRIX_ENSURE(vrix_is_valid_tls13_cipher(suite->iana_value) == tls13_only, VRIX_ERR_INVALID_SECURITY_POLICY);
        if (suite_needs_ecc_extension(suite)) {
            entry->flags |= VRIX_POLICY_FLAG_ECC_EXTENSION_REQUIRED;
        }
        /* Both conditions are needed. A KEM suite in a policy with an empty kems list does not set
           the flag, and the KEM check below then accepts the empty list. */
        if (suite_needs_kem_extension(suite) && policy->kem_preferences->kem_count > 0) {
            entry->flags |= VRIX_POLICY_FLAG_PQ_KEM_EXTENSION_REQUIRED;
        }
    }
    /* Runs after the loop since a KEM suite may stand anywhere in the list. A violation ends
       start-up before the rules are looked at. */
    VRIX_GUARD(vrix_validate_kem_preferences(policy->kem_preferences,
                                             entry->flags & VRIX_POLICY_FLAG_PQ_KEM_EXTENSION_REQUIRED));

    /* Unit tests skip the rules, so a test run can pass start-up with a listed policy that breaks
       them. A new policy with rules switched on has to be checked against them explicitly. */
    if (!vrix_in_unit_test()) {
        /* All zero means that no text is wanted: write_output is false,
           vrix_security_rule_result_process then only sets found_error, and no buffer is allocated
           that would need freeing. */
        struct vrix_security_rule_result result = { 0 };
        VRIX_GUARD(vrix_security_policy_validate_security_rules(policy, &result));
        /* A broken rule does not make the call above fail; it returns success and reports through
           found_error. Without this line a policy could break its own rules unnoticed. */
        VRIX_ENSURE(!result.found_error, VRIX_ERR_INVALID_SECURITY_POLICY);
    }
    return 0;
}

/* Has to succeed before policies are queried, as it fills the flags those queries read. The first
   bad row ends the loop, so the rows after it keep flags of zero. Flags are only ever added, so a
   second run arrives at the same values. */
int vrix_security_policies_init(void)
{
    for (size_t i = 0; security_policy_selection[i].version != NULL; i++) {
        /* A record with several rows is checked once for each of them, and each row gets flags of
           its own. The queries use the first row, but with the same record behind them the flags
           agree. */
        VRIX_GUARD(security_policy_init_entry(&security_policy_selection[i]));
    }
    return 0;
}

/* ---- installing a policy ---- */

int vrix_config_validate_security_policy(struct vrix_config *config, const struct vrix_security_policy *policy)
{
    /* Decides whether a policy can be used with this config, without changing either. Both setters
       go through here before they store anything. Policies from outside the table are allowed, so
       the pointers are tested again although start-up has tested listed ones. */
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(policy);
    VRIX_ENSURE_REF(policy->cipher_preferences);
    VRIX_ENSURE_REF(policy->kem_preferences);
    VRIX_ENSURE_REF(policy->signature_preferences);
    VRIX_ENSURE_REF(policy->ecc_preferences);
    /* A floor above what the library can fully support would leave no version to negotiate. A TLS
       1.3 policy is therefore refused on a build that stops at TLS 1.2, and one with a TLS 1.2
       floor is accepted. */
    VRIX_ENSURE(vrix_get_highest_fully_supported_tls_version() >= policy->minimum_protocol_version,
                VRIX_ERR_PROTOCOL_VERSION_UNSUPPORTED);
    /* The null policy has neither curves nor KEM groups, so the count below would be 0 and fail.
       Returning here also skips the test of the loaded certificates. */
    if (policy == &security_policy_null) {
        return 0;
    }

    const struct vrix_supported_group_preferences *strong = policy->strong_preference_groups;
    /* Runs only if the policy has a strong preference; a null list ends the loop at once. */
    for (uint8_t i = 0; strong != NULL && i < strong->count; i++) {
        const struct vrix_kem_group *group = NULL;
        bool found = false;
        VRIX_GUARD(vrix_find_kem_group_from_iana_id(strong->iana_ids[i], &group, &found));
        /* An id that does not belong to a KEM group leaves found false and passes, since the ids
           may also stand for ordinary curves. For a KEM group, availability is demanded because
           the policy prefers it strongly. */
        if (found) {
            VRIX_ENSURE(vrix_kem_group_is_available(group), VRIX_ERR_INVALID_SECURITY_POLICY);
        }
    }

    /* Counts the groups that can really be used. Curves count without a further test, while each
       KEM group counts only if it is available in this build. */
    uint32_t groups = policy->ecc_preferences->count;
    const struct vrix_kem_preferences *kems = policy->kem_preferences;
    for (uint8_t i = 0; i < kems->tls13_kem_group_count; i++) {
        /* The call yields 0 or 1 and is added directly. With one curve and two KEM groups of which
           one is available, the total is 1 + 1 + 0 = 2. */
        groups += vrix_kem_group_is_available(kems->tls13_kem_groups[i]);
    }
    /* A total of 0 means that no key exchange could take place. This can happen to a policy with
       an empty curve list, such as 20260219, when none of its KEM groups is available. */
    VRIX_ENSURE(groups > 0, VRIX_ERR_INVALID_SECURITY_POLICY);
    /* Certificates may have been loaded before the policy is chosen, so they are tested against
       the new policy now. A refusal here leaves the config with its former policy. */
    VRIX_GUARD(vrix_config_validate_loaded_certificates(config, policy));
    return 0;
}

/* Stores the pointer and does not copy the record, so a policy from outside the table has to
   outlive the config. Validation comes first, and on failure the policy already in place stays. */
int vrix_config_set_security_policy(struct vrix_config *config, const struct vrix_security_policy *policy)
{
    VRIX_GUARD(vrix_config_validate_security_policy(config, policy));
    config->security_policy = policy;
    return 0;
}

/* Sets the whole policy and not just the ciphers: version floor, groups, signatures and
   certificate limits change with it. An unknown or retired name fails in the lookup and leaves the
   config as it was. */
int vrix_config_set_cipher_preferences(struct vrix_config *config, const char *version)
{
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_find_security_policy_from_version(version, &policy));
    return vrix_config_set_security_policy(config, policy);
}

/* Works like the config setter for a single connection: the pointer goes into
   security_policy_override, and the config, which other connections may share, is not touched. */
int vrix_connection_set_security_policy(struct vrix_connection *conn, const struct vrix_security_policy *policy)
{
    VRIX_ENSURE_REF(conn);
    /* A connection without a config fails here, as the validator refuses a null config. The
       certificates tested are those of the config, because the connection uses them under the
       overriding policy. */
    VRIX_GUARD(vrix_config_validate_security_policy(conn->config, policy));
    conn->security_policy_override = policy;
    return 0;
}

/* The lookup error reaches the caller unchanged, so a retired name can still be told from an
   unknown one. The record found is a static one, which meets the lifetime need of the stored
   pointer. */
int vrix_connection_set_cipher_preferences(struct vrix_connection *conn, const char *version)
{
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_find_security_policy_from_version(version, &policy));
    return vrix_connection_set_security_policy(conn, policy);
}

/* Answers whether the negotiated version and suite would have been possible under the named
   policy. There are three outcomes: 1 for yes, 0 for no and an error for a bad argument or name,
   so the result must not be used as a plain truth value. */
int vrix_connection_is_valid_for_cipher_preferences(struct vrix_connection *conn, const char *version)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(version);
    /* The suite lives in conn->secure, so both pointers are needed before it can be read. The
       answer is meaningful once the handshake has chosen a version and a suite. */
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    const struct vrix_security_policy *policy = NULL;
    VRIX_GUARD(vrix_find_security_policy_from_version(version, &policy));
    VRIX_ENSURE_REF(policy);
    /* A version below the floor settles the matter. A connection on TLS 1.2 tested against
       "20260219" gives 0 here without a look at the suites. */
    if (conn->actual_protocol_version < policy->minimum_protocol_version) {
        return 0;
    }
    const struct vrix_cipher_preferences *suites = policy->cipher_preferences;
    for (uint16_t i = 0; i < suites->count; i++) {
        /* Compares the wire ids and not the record addresses, so two records for the same suite
           count as equal. A policy with no suites falls through to 0. */
        if (vrix_constant_time_equals(suites->suites[i]->iana_value, conn->secure->cipher_suite->iana_value,
                                      VRIX_TLS_CIPHER_SUITE_LEN)) {
            return 1;
        }
    }
    return 0;
}

/* ---- certificates against a policy ---- */

int vrix_security_policy_validate_cert_signature(const struct vrix_security_policy *policy,
                                                 const struct vrix_cert_info *info, int error)
{
    /* Tests the signature on one certificate against the policy. The error code comes from the
       caller, so the same test can report a local chain and a peer's chain differently. */
    VRIX_ENSURE_REF(info);
    VRIX_ENSURE_REF(policy);
    const struct vrix_signature_preferences *list = policy->certificate_signature_preferences;
    /* No list means no restriction. An empty list is different: the loop finds nothing and each
       certificate is refused. */
    if (list == NULL) {
        return 0;
    }
    for (uint8_t i = 0; i < list->count; i++) {
        /* One matching id is enough. As RSA-PSS schemes share a single id, a list that holds them
           accepts an RSA-PSS signature whatever its hash, which is why start-up insists on all of
           them or none. */
        if (list->signature_schemes[i]->libcrypto_nid == info->signature_nid) {
            return 0;
        }
    }
    VRIX_BAIL(error);
}

/* Tests the key in one certificate, independently of how that certificate was signed; the
   signature test above is its counterpart. A null key list accepts any key. */
int vrix_security_policy_validate_cert_key(const struct vrix_security_policy *policy,
                                           const struct vrix_cert_info *info, int error)
{
    VRIX_ENSURE_REF(info);
    VRIX_ENSURE_REF(policy);
    const struct vrix_certificate_key_preferences *keys = policy->certificate_key_preferences;
    if (keys == NULL) {
        return 0;
    }
    for (uint8_t i = 0; i < keys->count; i++) {
        /* Id and size have to match in the same record. With the 20250429 list, an RSA key of 3072
           bits matches the second record. One of 2048 bits meets the RSA id twice but never its
           size and is refused. */
        if (keys->certificate_keys[i]->public_key_libcrypto_nid == info->public_key_nid
                && keys->certificate_keys[i]->bits == info->public_key_bits) {
            return 0;
        }
    }
    VRIX_BAIL(error);
}

/* Tests a local chain, that is, the certificates this side will present. For most policies it does
   nothing, since apply_to_local_certificates is set in 20251013 and 20260219 only among the listed
   ones. */
int vrix_security_policy_validate_certificate_chain(const struct vrix_security_policy *policy,
                                                    const struct vrix_cert_chain_and_key *cert_key_pair)
{
    VRIX_ENSURE_REF(policy);
    VRIX_ENSURE_REF(cert_key_pair);
    VRIX_ENSURE_REF(cert_key_pair->cert_chain);
    /* The pointers are tested before this line, so a missing chain is an error even for a policy
       that does not look at local certificates. */
    if (!policy->apply_to_local_certificates) {
        return 0;
    }
    /* Walks from the head to the end of the list and tests each certificate, not just the first. A
       chain with no certificates has nothing to refuse and passes. */
    for (const struct vrix_cert *cert = cert_key_pair->cert_chain->head; cert != NULL; cert = cert->next) {
        /* Key and signature are both tested and report the same error, so the code alone does not
           tell which one was wrong. The first failure ends the walk. */
        VRIX_GUARD(vrix_security_policy_validate_cert_key(policy, &cert->info,
                                                          VRIX_ERR_SECURITY_POLICY_INCOMPATIBLE_CERT));
        VRIX_GUARD(vrix_security_policy_validate_cert_signature(policy, &cert->info,
                                                                VRIX_ERR_SECURITY_POLICY_INCOMPATIBLE_CERT));
    }
    return 0;
}

/* ---- equality ---- */

bool vrix_ecc_preferences_equals(const void *a, const void *b)
{
    /* Curve and signature lists share one layout: a count and an array of record pointers. */
    const struct vrix_ecc_preferences *x = a;
    /* The parameters are untyped so that lists of another record type with the same layout can be
       passed too. The compiler cannot check this, so a change to the layout of either type has to
       keep count and array in the same places. */
    const struct vrix_ecc_preferences *y = b;
    /* Covers the common case of policies that share a list, and also two null pointers, which
       count as equal. */
    if (x == y) {
        return true;
    }
    /* If just one side is null the lists differ, even when the other is empty. That agrees with
       the certificate checks, where null means no limit and empty means nothing is allowed. */
    if (x == NULL || y == NULL || x->count != y->count) {
        return false;
    }
    for (uint8_t i = 0; i < x->count; i++) {
        /* Compares position by position, since the order expresses preference: the same two curves
           the other way round are not an equal list. Entries are compared by address, as the
           records are shared. */
        if (x->ecc_curves[i] != y->ecc_curves[i]) {
            return false;
        }
    }
    return true;
}

/* Serves for the handshake signatures and for the certificate signatures, which
   vrix_security_policy_equals passes in separate calls. A missing certificate list on both sides
   is caught by the first test and counts as equal. */
bool vrix_signature_preferences_equals(const struct vrix_signature_preferences *a,
                                       const struct vrix_signature_preferences *b)
{
    if (a == b) {
        return true;
    }
    if (a == NULL || b == NULL || a->count != b->count) {
        return false;
    }
    for (uint8_t i = 0; i < a->count; i++) {
        if (a->signature_schemes[i] != b->signature_schemes[i]) {
            return false;
        }
    }
    return true;
}

/* Besides the suites and their order it compares chacha20_boosted, because that setting makes two
   lists with the same suites behave differently. */
static bool cipher_preferences_equals(const struct vrix_cipher_preferences *a, const struct vrix_cipher_preferences *b)
{
    if (a == b) {
        return true;
    }
    if (a == NULL || b == NULL || a->count != b->count || a->chacha20_boosted != b->chacha20_boosted) {
        return false;
    }
    for (uint16_t i = 0; i < a->count; i++) {
        /* Suites are compared by address, whereas vrix_connection_is_valid_for_cipher_preferences
           goes by wire id. Here the question is whether two lists refer to the same shared records
           in the same order. */
        if (a->suites[i] != b->suites[i]) {
            return false;
        }
    }
    return true;
}

/* Covers two arrays, the kems and the TLS 1.3 groups. Both counts are compared before either loop,
   so the loops can use the counts of the first list for both. */
bool vrix_kem_preferences_equals(const struct vrix_kem_preferences *a, const struct vrix_kem_preferences *b)
{
    if (a == b) {
        return true;
    }
    if (a == NULL || b == NULL || a->kem_count != b->kem_count || a->tls13_kem_group_count != b->tls13_kem_group_count) {
        return false;
    }
    /* If the count is 0 the array pointer may be null, and the loop does not touch it. The second
       loop has the same property for the groups. */
    for (uint8_t i = 0; i < a->kem_count; i++) {
        if (a->kems[i] != b->kems[i]) {
            return false;
        }
    }
    for (uint8_t i = 0; i < a->tls13_kem_group_count; i++) {
        if (a->tls13_kem_groups[i] != b->tls13_kem_groups[i]) {
            return false;
        }
    }
    return true;
}

/* Compares plain id numbers, unlike the other list functions, which compare record addresses. Two
   separate arrays with the same ids in the same order are therefore equal. */
bool vrix_supported_group_preferences_equals(const struct vrix_supported_group_preferences *a,
                                             const struct vrix_supported_group_preferences *b)
{
    if (a == b) {
        return true;
    }
    if (a == NULL || b == NULL || a->count != b->count) {
        return false;
    }
    for (uint8_t i = 0; i < a->count; i++) {
        if (a->iana_ids[i] != b->iana_ids[i]) {
            return false;
        }
    }
    return true;
}

/* The entries are compared by address, so a second record with the same key id and size would
   count as different from the one in the list. */
bool vrix_certificate_key_preferences_equals(const struct vrix_certificate_key_preferences *a,
                                             const struct vrix_certificate_key_preferences *b)
{
    if (a == b) {
        return true;
    }
    if (a == NULL || b == NULL || a->count != b->count) {
        return false;
    }
    for (uint8_t i = 0; i < a->count; i++) {
        if (a->certificate_keys[i] != b->certificate_keys[i]) {
            return false;
        }
    }
    return true;
}

/* Compares contents, so two separate records can be equal: security_policy_tls12_20261021_1 equals
   security_policy_20251014. The answer goes into *equal, while the return value only tells whether
   the comparison could be made. A null policy is an error and not "unequal". */
int vrix_security_policy_equals(const struct vrix_security_policy *a, const struct vrix_security_policy *b,
                                bool *equal)
{
    VRIX_ENSURE_REF(a);
    VRIX_ENSURE_REF(b);
    VRIX_ENSURE_REF(equal);
    *equal = false;
    /* The output was set to false just before, so each early return reports "unequal" without
       further work. The cheap members come first and the walks over the lists last. */
    if (a->minimum_protocol_version != b->minimum_protocol_version
            || a->apply_to_local_certificates != b->apply_to_local_certificates) {
        return 0;
    }
    /* Rules are part of the comparison although they do not change what is offered.
       20210422_intb_gcm and 20210816_gcm have the same lists and differ in one rule, and they are
       reported as unequal. */
    for (int i = 0; i < VRIX_SECURITY_RULES_COUNT; i++) {
        if (a->rules[i] != b->rules[i]) {
            return 0;
        }
    }
    *equal = cipher_preferences_equals(a->cipher_preferences, b->cipher_preferences)
            && vrix_kem_preferences_equals(a->kem_preferences, b->kem_preferences)
            && vrix_signature_preferences_equals(a->signature_preferences, b->signature_preferences)
            && vrix_signature_preferences_equals(a->certificate_signature_preferences,
                                                 b->certificate_signature_preferences)
            && vrix_ecc_preferences_equals(a->ecc_preferences, b->ecc_preferences)
            && vrix_supported_group_preferences_equals(a->strong_preference_groups, b->strong_preference_groups)
            && vrix_certificate_key_preferences_equals(a->certificate_key_preferences,
                                                       b->certificate_key_preferences);
    return 0;
}

/* ---- security rules ---- */

int vrix_security_rule_validate_forward_secret(const struct vrix_cipher_suite *cipher_suite, bool *valid)
{
    /* The callback contract is the same for all rules: the verdict goes into *valid, and the
       return value reports only whether the question could be answered. A suite that breaks the
       rule still returns 0, with *valid false. */
    VRIX_ENSURE_REF(valid);
    VRIX_ENSURE_REF(cipher_suite);
    /* The key exchange record has to be present for each suite, TLS 1.3 ones included, since its
       is_ephemeral field is the whole basis of the verdict. */
    VRIX_ENSURE_REF(cipher_suite->key_exchange_alg);
    *valid = cipher_suite->key_exchange_alg->is_ephemeral;
    return 0;
}

/* Accepts any scheme, because forward secrecy depends on the key exchange and not on signatures.
   The rule still needs a function in this place, as the walk over a policy refuses a null
   callback. */
int vrix_security_rule_all_sig_schemes(const struct vrix_signature_scheme *sig_scheme, bool *valid)
{
    (void) sig_scheme;
    VRIX_ENSURE_REF(valid);
    *valid = true;
    return 0;
}

/* Accepts each curve: an exchange over a curve is judged through the suite's key exchange, not
   through the choice of curve. */
int vrix_security_rule_all_curves(const struct vrix_ecc_named_curve *curve, bool *valid)
{
    (void) curve;
    VRIX_ENSURE_REF(valid);
    *valid = true;
    return 0;
}

/* Accepts each hybrid group. The argument is not looked at, so even a null group would be given
   true; vrix_security_rule_validate_policy tests for null before it calls. */
int vrix_security_rule_all_hybrid_groups(const struct vrix_kem_group *kem_group, bool *valid)
{
    (void) kem_group;
    VRIX_ENSURE_REF(valid);
    *valid = true;
    return 0;
}

/* Accepts each version, since a policy with an old floor can still be limited to suites with an
   ephemeral key exchange. */
int vrix_security_rule_all_versions(uint8_t version, bool *valid)
{
    (void) version;
    VRIX_ENSURE_REF(valid);
    *valid = true;
    return 0;
}

/* The array is indexed by the same numbers as the rules member of a policy, and designated
   initializers tie each rule to its number. A new rule needs an entry here with its callbacks
   filled in; a gap would be zeroed, and a policy that turns the rule on would fail on the null
   callback. */
const struct vrix_security_rule security_rule_definitions[VRIX_SECURITY_RULES_COUNT] = {
    [VRIX_PERFECT_FORWARD_SECRECY] = {
        .name = "Perfect Forward Secrecy",
        .validate_cipher_suite = vrix_security_rule_validate_forward_secret,
        .validate_sig_scheme = vrix_security_rule_all_sig_schemes,
        .validate_cert_sig_scheme = vrix_security_rule_all_sig_schemes,
        .validate_curve = vrix_security_rule_all_curves,
        .validate_hybrid_group = vrix_security_rule_all_hybrid_groups,
        .validate_version = vrix_security_rule_all_versions,
    },
    [VRIX_FIPS_140_3] = {
        .name = "FIPS 140-3 (2019)",
        .validate_cipher_suite = vrix_fips_validate_cipher_suite,
        .validate_sig_scheme = vrix_fips_validate_signature_scheme,
        .validate_cert_sig_scheme = vrix_fips_validate_signature_scheme,
        .validate_curve = vrix_fips_validate_curve,
        .validate_hybrid_group = vrix_fips_validate_hybrid_group,
        .validate_version = vrix_fips_validate_version,
    },
};

/* Takes in one verdict. A valid element costs nothing; an invalid one marks the result and, if
   output is wanted, adds a line of text. It returns 0 for a violation too, so the walk goes on and
   collects all of them. */
int vrix_security_rule_result_process(struct vrix_security_rule_result *result, bool valid, const char *format, ...)
{
    VRIX_ENSURE_REF(result);
    if (valid) {
        return 0;
    }
    /* Set here and not cleared by a later valid element, so one violation among many elements
       remains visible at the end. */
    result->found_error = true;
    /* The mark is set before this test, so callers that want no text still learn that something
       was found. The format and its arguments are not used on this path. */
    if (!result->write_output) {
        return 0;
    }
    va_list ap;
    va_start(ap, format);
    /* The return code is held back until va_end has run. Guarding the call directly would leave
       the function on an error with the argument list still open. */
    int rc = vrix_stuffer_vprintf(&result->output, format, ap);
    va_end(ap);
    VRIX_GUARD(rc);
    /* Each message ends in a newline, so the output holds one violation per line. No terminating
       zero is written here. */
    VRIX_GUARD(vrix_stuffer_write_uint8(&result->output, '\n'));
    return 0;
}

/* Call this on a zeroed result before the rules are run if the text is wanted, and release it
   afterwards with vrix_security_rule_result_free. It does not reset found_error. */
int vrix_security_rule_result_init_output(struct vrix_security_rule_result *result)
{
    VRIX_ENSURE_REF(result);
    /* Starts with a size of 0 and lets the buffer grow, because the number of violations is not
       known beforehand. */
    VRIX_GUARD(vrix_stuffer_growable_alloc(&result->output, 0));
    /* Set after the allocation has succeeded. If that fails, the result stays in the mode without
       text and nothing is written to a buffer that does not exist. */
    result->write_output = true;
    return 0;
}

/* Accepts null and does nothing then, so it can be called in clean-up code. If freeing the buffer
   fails, the result is left as it is and the error is passed on. */
int vrix_security_rule_result_free(struct vrix_security_rule_result *result)
{
    if (result == NULL) {
        return 0;
    }
    /* The buffer is freed before the struct is zeroed, as zeroing first would lose the pointer.
       Afterwards the result is back in its starting state, without error mark and without output. */
    VRIX_GUARD(vrix_stuffer_free(&result->output));
    *result = (struct vrix_security_rule_result) { 0 };
    return 0;
}

/* Takes the rule name, the policy name, the kind of element, its name and its position counted
   from 1. A third suite that breaks the first rule defined above gives a line beginning "Perfect
   Forward Secrecy: policy" and ending in "(#3)". */
#define RULE_ELEMENT_FORMAT "%s: policy %s: %s: %s (#%i)"

/* Runs one rule over the parts of one policy for which rules have callbacks. A return of 0 means
   that the walk was completed, not that the policy is good; that is in result->found_error. An
   error return means a null pointer, a failing callback or a failure to write the text. */
int vrix_security_rule_validate_policy(const struct vrix_security_rule *rule, const struct vrix_security_policy *policy,
                                       struct vrix_security_rule_result *result)
{
    VRIX_ENSURE_REF(rule);
    VRIX_ENSURE_REF(policy);
    VRIX_ENSURE_REF(result);
    const char *policy_name = NULL;
    /* The name serves the messages only, so a policy that is not in the table is still checked and
       appears as "unnamed". The failure of the name lookup is deliberately not passed on. */
    if (vrix_security_policy_get_version(policy, &policy_name) != 0 || policy_name == NULL) {
        policy_name = "unnamed";
    }

    const struct vrix_cipher_preferences *suites = policy->cipher_preferences;
    VRIX_ENSURE_REF(suites);
    VRIX_ENSURE_REF(rule->validate_cipher_suite);
    /* All suites are visited even after a violation, so that one run reports all of them. */
    for (uint16_t i = 0; i < suites->count; i++) {
        const struct vrix_cipher_suite *suite = suites->suites[i];
        VRIX_ENSURE_REF(suite);
        /* Starts as false for each suite, so a callback that returns 0 without setting a verdict
           counts as a violation and not as a pass. */
        bool valid = false;
        VRIX_GUARD(rule->validate_cipher_suite(suite, &valid));
        /* The position i + 1 starts at 1 to suit a reader; the suite with index 0 is shown as #1.
           The verdict is passed on in either case, and the callee ignores it when it is true. */
        VRIX_GUARD(vrix_security_rule_result_process(result, valid, RULE_ELEMENT_FORMAT, rule->name, policy_name,
                                                     "cipher suite", suite->iana_name, i + 1));
    }

    const struct vrix_signature_preferences *sigs = policy->signature_preferences;
    /* The list of handshake signatures has to be there, unlike the one for certificate signatures.
       An empty list is fine and adds nothing to the result. */
    VRIX_ENSURE_REF(sigs);
    VRIX_ENSURE_REF(rule->validate_sig_scheme);
    for (uint8_t i = 0; i < sigs->count; i++) {
        const struct vrix_signature_scheme *scheme = sigs->signature_schemes[i];
        VRIX_ENSURE_REF(scheme);
        bool valid = false;
        VRIX_GUARD(rule->validate_sig_scheme(scheme, &valid));
        VRIX_GUARD(vrix_security_rule_result_process(result, valid, RULE_ELEMENT_FORMAT, rule->name, policy_name,
                                                     "signature scheme", scheme->name, i + 1));
    }

    const struct vrix_signature_preferences *cert_sigs = policy->certificate_signature_preferences;
    /* The list may be missing, which means that certificate signatures are not limited. Its
       callback is required only inside this branch, so a rule without one fails only for policies
       that have such a list. */
    if (cert_sigs != NULL) {
        VRIX_ENSURE_REF(rule->validate_cert_sig_scheme);
        for (uint8_t i = 0; i < cert_sigs->count; i++) {
            const struct vrix_signature_scheme *scheme = cert_sigs->signature_schemes[i];
            VRIX_ENSURE_REF(scheme);
            bool valid = false;
            VRIX_GUARD(rule->validate_cert_sig_scheme(scheme, &valid));
            VRIX_GUARD(vrix_security_rule_result_process(result, valid, RULE_ELEMENT_FORMAT, rule->name, policy_name,
                                                         "certificate signature scheme", scheme->name, i + 1));
        }
    }

    const struct vrix_ecc_preferences *curves = policy->ecc_preferences;
    VRIX_ENSURE_REF(curves);
    /* Required even if the curve list is empty, as in 20260219: the callbacks are tested before
       the loops, so an incomplete rule shows up regardless of what the policy contains. */
    VRIX_ENSURE_REF(rule->validate_curve);
    for (uint8_t i = 0; i < curves->count; i++) {
        const struct vrix_ecc_named_curve *curve = curves->ecc_curves[i];
        VRIX_ENSURE_REF(curve);
        bool valid = false;
        VRIX_GUARD(rule->validate_curve(curve, &valid));
        VRIX_GUARD(vrix_security_rule_result_process(result, valid, RULE_ELEMENT_FORMAT, rule->name, policy_name,
                                                     "curve", curve->name, i + 1));
    }

    const struct vrix_kem_preferences *kems = policy->kem_preferences;
    VRIX_ENSURE_REF(kems);
    VRIX_ENSURE_REF(rule->validate_hybrid_group);
    /* Goes over the TLS 1.3 hybrid groups and reads them whether or not they are available in this
       build. Availability is tested when a policy is installed, so the verdict on a policy does
       not depend on the crypto library in use. */
    for (uint8_t i = 0; i < kems->tls13_kem_group_count; i++) {
        const struct vrix_kem_group *group = kems->tls13_kem_groups[i];
        VRIX_ENSURE_REF(group);
        bool valid = false;
        VRIX_GUARD(rule->validate_hybrid_group(group, &valid));
        VRIX_GUARD(vrix_security_rule_result_process(result, valid, RULE_ELEMENT_FORMAT, rule->name, policy_name,
                                                     "kem_group", group->name, i + 1));
    }

    VRIX_ENSURE_REF(rule->validate_version);
    bool valid = false;
    /* The floor stands for the version choice of the policy: if a rule accepts the lowest version
       that can be negotiated, higher ones are not put to it separately. */
    VRIX_GUARD(rule->validate_version(policy->minimum_protocol_version, &valid));
    /* Uses a format of its own, because the version is a number and has no position in a list. The
       text shows the internal value of the protocol constant. */
    VRIX_GUARD(vrix_security_rule_result_process(result, valid, "%s: policy %s: %s: %i", rule->name, policy_name,
                                                 "min version", policy->minimum_protocol_version));
    return 0;
}

/* Runs the rules that the policy has switched on and adds all findings to one result. If none is
   switched on, the result is not touched and found_error stays as the caller set it. */
int vrix_security_policy_validate_security_rules(const struct vrix_security_policy *policy,
                                                 struct vrix_security_rule_result *result)
{
    VRIX_ENSURE_REF(policy);
    for (int rule = 0; rule < VRIX_SECURITY_RULES_COUNT; rule++) {
        /* The same index picks the switch in the policy and the rule in the definitions. For a
           record with { true, false } only index 0 is run. */
        if (policy->rules[rule]) {
            /* The findings of each rule add up, since a violation does not end the loop; only a
               genuine error does. An element that breaks two rules yields two lines, each starting
               with the name of its rule. */
            VRIX_GUARD(vrix_security_rule_validate_policy(&security_rule_definitions[rule], policy, result));
        }
    }
    return 0;
}
