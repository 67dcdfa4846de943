/*
 * Tests the library's table of named TLS security policies: names are looked up to policy objects,
 * and the contents of those objects are compared with lists written out here. Small helpers turn
 * preference structs into vectors of names and split blank-separated text into the same form, so
 * one comparison covers content, length and order. Later tests take copies of table policies,
 * change a field and feed them to the rule, consistency, certificate and equality checks. The
 * table and the library's mode flags are shared by the whole process, so tests that change a flag
 * put it back. The TLS 1.3 tests at the end check which suites and modes count as 1.3 and which
 * policy a new configuration starts with.
 */
#include <algorithm>
#include <array>
#include <tuple>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_tls13.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace policy_test {

namespace {

// The first 24 table entries, in table order. Order matters because a policy can stand under
// several names and the reverse lookup reports the earliest one.
const std::vector<std::string> kFirstNames = {
    "default", "default_tls13", "default_fips", "default_pq", "20241106", "20240501", "20240502", "20240503",
    "20230317", "20230317_pq", "20240331", "20240417", "20240416", "20241001", "20250512", "20250721",
    "20251014", "20251015", "20241001_pq_mixed", "TLS12_20261021_1", "TLS10_20261021_1", "TLS10_20261021_2",
    "TLS10_20261021_3", "TLS10_20261021_4",
};
// The last 95 table entries, from index 121 to 215 of 216. The 97 names between the two lists are
// not spelled out; they are only checked for uniqueness and for finding their own entry.
const std::vector<std::string> kLastNames = {
    "NVX-CRT-SDK-SSLv3.0", "NVX-CRT-SDK-TLSv1.0", "NVX-CRT-SDK-TLSv1.1", "NVX-CRT-SDK-TLSv1.2",
    "NVX-CRT-SDK-TLSv1.3", "NVX-CRT-SDK-SSLv3.0-2023", "NVX-CRT-SDK-TLSv1.0-2023",
    "NVX-CRT-SDK-TLSv1.0-2025-PQ", "NVX-CRT-SDK-TLSv1.1-2023", "NVX-CRT-SDK-TLSv1.2-2023",
    "NVX-CRT-SDK-TLSv1.2-2023-PQ", "NVX-CRT-SDK-TLSv1.2-2025", "NVX-CRT-SDK-TLSv1.2-2025-PQ",
    "NVX-CRT-SDK-TLSv1.3-2023", "NVX-CRT-SDK-TLSv1.3-2025-PQ", "KMS-TLS-1-0-2018-10", "KMS-TLS-1-0-2021-08",
    "KMS-TLS-1-2-2023-06", "KMS-FIPS-TLS-1-2-2018-10", "KMS-FIPS-TLS-1-2-2021-08", "KMS-FIPS-TLS-1-2-2024-10",
    "20170816_healthcheck", "KMS-TLS-1-2-2023-07", "KMS-FIPS-TLS-1-2-2023-09", "PQ-TLS-1-2-2024-10-07",
    "PQ-TLS-1-2-2024-10-08", "PQ-TLS-1-2-2024-10-08_gcm", "PQ-TLS-1-2-2024-10-09", "20140601", "20141001",
    "20150202", "20150214", "20150306", "20160411", "20160804", "20160824", "20170210", "20170328",
    "20170328_gcm", "20190214", "20190214_gcm", "20210825", "20210825_gcm", "20170405", "20170405_gcm",
    "20170718", "20170718_gcm", "20190120", "20190121", "20190122", "20190801", "20190802", "20200207",
    "20200207_pq", "20201021", "20210816", "20210422_INTB", "20210422_INTB_gcm", "20210816_GCM", "20240603",
    "20250211", "20250414", "20250429", "20251013", "20251113", "20251114", "20251115", "20251116",
    "20251117", "20260219", "20260220", "20260513", "20260520", "20260520_gcm", "20260521", "20260521_gcm",
    "20260522", "20260522_gcm", "20260523", "20260523_gcm", "20260720", "20260722", "rfc9151", "cnsa_1",
    "cnsa_2", "cnsa_1_2_interop", "test_all", "test_all_fips", "test_all_ecdsa", "test_all_rsa_kex",
    "test_ecdsa_priority", "test_all_tls12", "test_all_tls13", "test_pq_only", "null",
};
// Names the library still recognises but refuses with an error of their own. The order must match
// the library's own list, since the two are compared index by index.
const std::vector<std::string> kRetiredNames = {
    "KMS-PQ-TLS-1-0-2019-06", "KMS-PQ-TLS-1-0-2020-02", "KMS-PQ-TLS-1-0-2020-07", "PQ-TLS-1-0-2020-12",
    "PQ-TLS-1-1-2021-05-17", "PQ-TLS-1-0-2021-05-18", "PQ-TLS-1-0-2021-05-19", "PQ-TLS-1-0-2021-05-20",
    "PQ-TLS-1-1-2021-05-21", "PQ-TLS-1-0-2021-05-22", "PQ-TLS-1-0-2021-05-23", "PQ-TLS-1-0-2021-05-24",
    "PQ-TLS-1-0-2021-05-25", "PQ-TLS-1-0-2021-05-26", "PQ-TLS-1-0-2023-01-24", "PQ-TLS-1-2-2023-04-07",
    "PQ-TLS-1-2-2023-04-08", "PQ-TLS-1-2-2023-04-09", "PQ-TLS-1-2-2023-04-10", "PQ-TLS-1-3-2023-06-01",
    "PQ-TLS-1-2-2023-10-07", "PQ-TLS-1-2-2023-10-08", "PQ-TLS-1-2-2023-10-09", "PQ-TLS-1-2-2023-10-10",
    "PQ-TLS-1-2-2023-12-13", "PQ-TLS-1-2-2023-12-14", "PQ-TLS-1-2-2023-12-15", "PQ-SIKE-TEST-TLS-1-0-2019-11",
    "PQ-SIKE-TEST-TLS-1-0-2020-02", "20240730",
};

class SecurityPolicies : public TlsTest {};

// Folds case through unsigned char because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Looks a policy up by name and returns null after a recorded failure. EXPECT is used because
// ASSERT cannot return from a function with a result, so callers that dereference the pointer at
// once depend on the name being in the table.
const vrix_security_policy *policy(const char *name)
{
    const vrix_security_policy *p = nullptr;
    EXPECT_EQ(vrix_find_security_policy_from_version(name, &p), 0) << name;
    return p;
}

std::vector<std::string> table_names()
{
    std::vector<std::string> names;
    // The table carries no count here: an entry with a null version marks its end.
    for (size_t i = 0; security_policy_selection[i].version != nullptr; i++) {
        names.emplace_back(security_policy_selection[i].version);
    }
    return names;
}

TEST_F(SecurityPolicies, TableHoldsTheNamedPoliciesInOrder)
{
    auto names = table_names();
    // Must be an ASSERT: the iterator arithmetic below would run past the end of a shorter table.
    ASSERT_EQ(names.size(), 216u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 24), kFirstNames);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 121, names.end()), kLastNames);

    // No two names differ only in case, and no name is a retired one: either would make a
    // lookup find a policy other than the one named.
    std::set<std::string> seen;
    // Folding to lower case before inserting makes two names that differ only in case collide, and
    // insert then reports false in second.
    for (const auto &n : names) {
        EXPECT_TRUE(seen.insert(lower(n)).second) << n;
    }
    ASSERT_EQ(deprecated_security_policies_len, 30u);
    // The retired names are folded the same way, so a table name that matches one in other letter
    // case is caught too.
    for (const auto &r : kRetiredNames) {
        EXPECT_EQ(seen.count(lower(r)), 0u) << r;
    }

    // Every name finds its entry's policy, in any letter case.
    for (size_t i = 0; i < names.size(); i++) {
        const vrix_security_policy *p = nullptr;
        EXPECT_VRIX_OK(vrix_find_security_policy_from_version(names[i].c_str(), &p));
        EXPECT_EQ(p, security_policy_selection[i].security_policy) << names[i];
        // Cleared so that the pointer left by the first lookup cannot make the upper-case lookup
        // look successful.
        p = nullptr;
        EXPECT_VRIX_OK(vrix_find_security_policy_from_version(upper(names[i]).c_str(), &p));
        EXPECT_EQ(p, security_policy_selection[i].security_policy) << names[i];
    }
}

TEST_F(SecurityPolicies, RetiredUnknownAndMissingNames)
{
    const vrix_security_policy *p = nullptr;
    // The bound comes from the library while the index goes into kRetiredNames, so the two lists
    // have to be of the same length; both hold 30 names.
    for (size_t i = 0; i < deprecated_security_policies_len; i++) {
        EXPECT_EQ(vrix_deprecated_security_policy_name(i), kRetiredNames[i]);
        // A retired name gets a different error from an unknown one, in its listed spelling and in
        // lower case alike.
        EXPECT_VRIX_FAIL(vrix_find_security_policy_from_version(kRetiredNames[i].c_str(), &p),
                         VRIX_ERR_DEPRECATED_SECURITY_POLICY);
        EXPECT_VRIX_FAIL(vrix_find_security_policy_from_version(lower(kRetiredNames[i]).c_str(), &p),
                         VRIX_ERR_DEPRECATED_SECURITY_POLICY);
    }
    EXPECT_VRIX_FAIL(vrix_find_security_policy_from_version("nope", &p), VRIX_ERR_INVALID_SECURITY_POLICY);
    EXPECT_VRIX_FAIL(vrix_find_security_policy_from_version("", &p), VRIX_ERR_INVALID_SECURITY_POLICY);
    // The trailing blank belongs to the name: nothing is trimmed before the comparison, so this
    // does not find default.
    EXPECT_VRIX_FAIL(vrix_find_security_policy_from_version("default ", &p), VRIX_ERR_INVALID_SECURITY_POLICY);
    EXPECT_VRIX_FAIL(vrix_find_security_policy_from_version(nullptr, &p), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_find_security_policy_from_version("default", nullptr), VRIX_ERR_NULL);
    // p has been null since the start, so this shows that none of the refused lookups handed out a
    // policy.
    EXPECT_EQ(p, nullptr);
}

TEST_F(SecurityPolicies, ReverseLookupNamesTheFirstEntry)
{
    // Pairs of a name and the name its policy is reported under. For example, 20251013 stands at
    // index 184 and rfc9151 at 203; both lead to the same object, so a search from the front
    // answers 20251013 for either. In the same way default at index 0 wins over 20251014 at index
    // 16.
    const std::vector<std::pair<const char *, const char *>> cases = {
        { "20251014", "default" },       { "20240503", "default_tls13" }, { "20251015", "default_fips" },
        { "20250721", "default_pq" },    { "rfc9151", "20251013" },       { "cnsa_1", "20251013" },
        { "cnsa_2", "20260219" },        { "cnsa_1_2_interop", "20260220" }, { "default", "default" },
        { "null", "null" },
    };
    for (const auto &[name, expected] : cases) {
        const vrix_security_policy *p = policy(name);
        EXPECT_STREQ(vrix_find_version_from_security_policy(p), expected) << name;
        // Starts with a recognisable text so that a call which succeeds without writing its output
        // is noticed.
        const char *version = "stale";
        EXPECT_VRIX_OK(vrix_security_policy_get_version(p, &version));
        EXPECT_STREQ(version, expected);
    }
    EXPECT_EQ(policy("default"), &security_policy_20251014);

    // A copy is a different object: the lookup goes by identity, not contents.
    vrix_security_policy outside = security_policy_20251014;
    EXPECT_STREQ(vrix_find_version_from_security_policy(&outside), "unknown");
    EXPECT_STREQ(vrix_find_version_from_security_policy(nullptr), "unknown");
    const char *version = "stale";
    EXPECT_VRIX_FAIL(vrix_security_policy_get_version(&outside, &version), VRIX_ERR_INVALID_SECURITY_POLICY);
    // On failure the output is overwritten with null, so the caller is not left holding the old
    // text.
    EXPECT_EQ(version, nullptr);
    EXPECT_VRIX_FAIL(vrix_security_policy_get_version(&security_policy_20251014, nullptr), VRIX_ERR_NULL);
}

// Lists the suite names in preference order. Comparing the resulting vectors therefore fails on a
// swapped pair as well as on a missing or extra suite.
std::vector<std::string> suite_names(const vrix_cipher_preferences *p)
{
    std::vector<std::string> out;
    for (uint16_t i = 0; i < p->count; i++) {
        out.emplace_back(p->suites[i]->name);
    }
    return out;
}

// A null preference list gives an empty vector, just like a list with no schemes. Where that
// difference matters, the caller has to test the pointer itself.
std::vector<std::string> scheme_names(const vrix_signature_preferences *p)
{
    std::vector<std::string> out;
    for (uint8_t i = 0; p != nullptr && i < p->count; i++) {
        out.emplace_back(p->signature_schemes[i]->name);
    }
    return out;
}

std::vector<std::string> curve_names(const vrix_ecc_preferences *p)
{
    std::vector<std::string> out;
    for (uint8_t i = 0; i < p->count; i++) {
        out.emplace_back(p->ecc_curves[i]->name);
    }
    return out;
}

// Reads only the TLS 1.3 groups; the separate kem_count field is not covered and is checked on its
// own by the row test.
std::vector<std::string> group_names(const vrix_kem_preferences *p)
{
    std::vector<std::string> out;
    for (uint8_t i = 0; i < p->tls13_kem_group_count; i++) {
        out.emplace_back(p->tls13_kem_groups[i]->name);
    }
    return out;
}

// Cuts at blanks and drops empty pieces, so an empty text gives an empty vector, which is how a
// row states an empty list. The text must not be null, because the loop reads its first character
// straight away.
std::vector<std::string> split(const char *text)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c == ' ') {
            if (!cur.empty()) {
                out.push_back(cur);
            }
            cur.clear();
        } else {
            cur += *c;
        }
    }
    // The last word has no blank after it, so it is still in cur when the loop ends.
    if (!cur.empty()) {
        out.push_back(cur);
    }
    return out;
}

// Lists as the policy descriptions give them.
const char *kList7 = "TLS_AES_128_GCM_SHA256 TLS_AES_256_GCM_SHA384 TLS_CHACHA20_POLY1305_SHA256 "
                     "ECDHE-ECDSA-AES128-GCM-SHA256 ECDHE-ECDSA-AES256-GCM-SHA384 ECDHE-RSA-AES128-GCM-SHA256 "
                     "ECDHE-RSA-AES256-GCM-SHA384";
// The list of seven without its ChaCha20 suite. Within each signature type AES-128 comes before
// AES-256.
const char *kList6F = "TLS_AES_128_GCM_SHA256 TLS_AES_256_GCM_SHA384 ECDHE-ECDSA-AES128-GCM-SHA256 "
                      "ECDHE-ECDSA-AES256-GCM-SHA384 ECDHE-RSA-AES128-GCM-SHA256 ECDHE-RSA-AES256-GCM-SHA384";
// The same six suites as kList6F in another order: here both AES-128 suites come before both
// AES-256 ones. The two strings are not interchangeable because the comparison is ordered.
const char *kList6S = "TLS_AES_128_GCM_SHA256 TLS_AES_256_GCM_SHA384 ECDHE-ECDSA-AES128-GCM-SHA256 "
                      "ECDHE-RSA-AES128-GCM-SHA256 ECDHE-ECDSA-AES256-GCM-SHA384 ECDHE-RSA-AES256-GCM-SHA384";
// Its first nine suites equal those of LIST23. After them the AES-256 CBC suites come before the
// AES-128 ones here, while LIST23 has them the other way round.
const char *kList13 = "TLS_AES_128_GCM_SHA256 TLS_AES_256_GCM_SHA384 TLS_CHACHA20_POLY1305_SHA256 "
                      "ECDHE-ECDSA-AES128-GCM-SHA256 ECDHE-RSA-AES128-GCM-SHA256 ECDHE-ECDSA-AES256-GCM-SHA384 "
                      "ECDHE-RSA-AES256-GCM-SHA384 ECDHE-ECDSA-CHACHA20-POLY1305 ECDHE-RSA-CHACHA20-POLY1305 "
                      "ECDHE-ECDSA-AES256-SHA384 ECDHE-RSA-AES256-SHA384 ECDHE-ECDSA-AES128-SHA256 "
                      "ECDHE-RSA-AES128-SHA256";
// A macro rather than a constant so that the compiler can join it with a further string literal
// for the list of 25. Entries 18 to 23 are the suites with RSA key exchange, and the rule test
// counts on those positions.
#define LIST23                                                                                                   \
    "TLS_AES_128_GCM_SHA256 TLS_AES_256_GCM_SHA384 TLS_CHACHA20_POLY1305_SHA256 ECDHE-ECDSA-AES128-GCM-SHA256 " \
    "ECDHE-RSA-AES128-GCM-SHA256 ECDHE-ECDSA-AES256-GCM-SHA384 ECDHE-RSA-AES256-GCM-SHA384 "                   \
    "ECDHE-ECDSA-CHACHA20-POLY1305 ECDHE-RSA-CHACHA20-POLY1305 ECDHE-ECDSA-AES128-SHA256 "                      \
    "ECDHE-RSA-AES128-SHA256 ECDHE-ECDSA-AES256-SHA384 ECDHE-RSA-AES256-SHA384 ECDHE-ECDSA-AES128-SHA "         \
    "ECDHE-RSA-AES128-SHA ECDHE-ECDSA-AES256-SHA ECDHE-RSA-AES256-SHA AES128-GCM-SHA256 AES256-GCM-SHA384 "     \
    "AES128-SHA256 AES256-SHA256 AES128-SHA AES256-SHA"
const char *kList23 = LIST23;
// The blank at the start of the second literal is needed: without it the joined text would hold
// one word, AES256-SHADES-CBC3-SHA, and the list would be one suite short.
const char *kList25 = LIST23 " DES-CBC3-SHA RC4-MD5";
const char *kList3 = "TLS_AES_128_GCM_SHA256 TLS_AES_256_GCM_SHA384 TLS_CHACHA20_POLY1305_SHA256";

const char *kSigs20240501 = "ecdsa_sha256 ecdsa_sha384 ecdsa_sha512 rsa_pss_pss_sha256 rsa_pss_pss_sha384 "
                            "rsa_pss_pss_sha512 rsa_pss_rsae_sha256 rsa_pss_rsae_sha384 rsa_pss_rsae_sha512 "
                            "rsa_pkcs1_sha256 rsa_pkcs1_sha384 rsa_pkcs1_sha512";
// The three ML-DSA schemes placed in front of the unchanged order of kSigs20240501.
const char *kSigs20250512 = "mldsa44 mldsa65 mldsa87 ecdsa_sha256 ecdsa_sha384 ecdsa_sha512 rsa_pss_pss_sha256 "
                            "rsa_pss_pss_sha384 rsa_pss_pss_sha512 rsa_pss_rsae_sha256 rsa_pss_rsae_sha384 "
                            "rsa_pss_rsae_sha512 rsa_pkcs1_sha256 rsa_pkcs1_sha384 rsa_pkcs1_sha512";
// Equal to kCert20201110 with the two SHA-1 schemes added at the end, so SHA-1 is the least
// preferred choice for handshake signatures and is missing from the certificate list.
const char *kSigs20200207 = "rsa_pss_pss_sha256 rsa_pss_pss_sha384 rsa_pss_pss_sha512 rsa_pss_rsae_sha256 "
                            "rsa_pss_rsae_sha384 rsa_pss_rsae_sha512 rsa_pkcs1_sha256 rsa_pkcs1_sha384 "
                            "rsa_pkcs1_sha512 legacy_rsa_sha224 ecdsa_sha256 ecdsa_sha384 ecdsa_sha512 "
                            "legacy_ecdsa_sha224 rsa_pkcs1_sha1 ecdsa_sha1";
const char *kCert20201110 = "rsa_pss_pss_sha256 rsa_pss_pss_sha384 rsa_pss_pss_sha512 rsa_pss_rsae_sha256 "
                            "rsa_pss_rsae_sha384 rsa_pss_rsae_sha512 rsa_pkcs1_sha256 rsa_pkcs1_sha384 "
                            "rsa_pkcs1_sha512 legacy_rsa_sha224 ecdsa_sha256 ecdsa_sha384 ecdsa_sha512 "
                            "legacy_ecdsa_sha224";
// kCert20201110 with the three ML-DSA schemes in front.
const char *kCert20250512 = "mldsa44 mldsa65 mldsa87 rsa_pss_pss_sha256 rsa_pss_pss_sha384 rsa_pss_pss_sha512 "
                            "rsa_pss_rsae_sha256 rsa_pss_rsae_sha384 rsa_pss_rsae_sha512 rsa_pkcs1_sha256 "
                            "rsa_pkcs1_sha384 rsa_pkcs1_sha512 legacy_rsa_sha224 ecdsa_sha256 ecdsa_sha384 "
                            "ecdsa_sha512 legacy_ecdsa_sha224";
const char *kAny = nullptr;  // no certificate-signature list
const char *k2025_07 = "X25519MLKEM768 SecP256r1MLKEM768 SecP384r1MLKEM1024";
// The three hybrid groups of k2025_07 followed by ML-KEM-1024 on its own. Four is also the largest
// count the KEM check accepts.
const char *kKemAll = "X25519MLKEM768 SecP256r1MLKEM768 SecP384r1MLKEM1024 MLKEM1024";
const char *kCurves20240501 = "secp256r1 x25519 secp384r1 secp521r1";
// kCurves20240501 without secp521r1.
const char *kCurves20230623 = "secp256r1 x25519 secp384r1";

// One expected policy. The list fields are blank-separated names in preference order, and an empty
// text means an empty list.
struct Row {
    const char *name;
    // Compared with minimum_protocol_version. Larger numbers are newer versions, and 34 is where
    // the checks below start to count a suite as TLS 1.3.
    uint8_t min;
    const char *suites;
    const char *groups;
    const char *sigs;
    // Null here is not the same as an empty text: it demands that the policy has no
    // certificate-signature list at all, which leaves certificate signatures unrestricted.
    const char *cert_sigs;
    const char *curves;
    // Whether the policy claims the forward-secrecy rule, compared with rules[0]. It is false for
    // the rows whose suite list includes RSA key exchange, among others.
    bool pfs;
    // Whether the policy claims the FIPS rule, compared with rules[1]. Rows with this set list
    // neither ChaCha20 suites nor x25519, the elements which that rule reports for the default
    // policy.
    bool fips;
};

TEST_F(SecurityPolicies, RowsHoldTheirListsFieldByField)
{
    const Row rows[] = {
        { "default", 33, kList7, k2025_07, kSigs20240501, kAny, kCurves20240501, true, false },
        { "default_tls13", 33, kList13, "", kSigs20240501, kCert20201110, kCurves20240501, true, false },
        { "default_fips", 33, kList6F, k2025_07, kSigs20240501, kCert20201110, "secp256r1 secp384r1 secp521r1", true,
          true },
        { "default_pq", 33, kList13, k2025_07, kSigs20250512, kCert20250512, kCurves20240501, true, false },
        { "NVX-CRT-SDK-SSLv3.0-2023", 30, kList25, "", kSigs20200207, kAny, kCurves20230623, false, false },
        { "NVX-CRT-SDK-TLSv1.0-2023", 31, kList23, "", kSigs20200207, kAny, kCurves20230623, false, false },
        { "NVX-CRT-SDK-TLSv1.1-2023", 32, kList23, "", kSigs20200207, kAny, kCurves20230623, false, false },
        { "NVX-CRT-SDK-TLSv1.0-2025-PQ", 31, kList23, kKemAll, kSigs20200207, kAny, kCurves20230623, false, false },
        { "NVX-CRT-SDK-TLSv1.2-2023-PQ", 33, kList23, kKemAll, kSigs20200207, kAny, kCurves20230623, false, false },
        { "NVX-CRT-SDK-TLSv1.2-2025-PQ", 33, kList23, kKemAll, kSigs20200207, kAny, kCurves20230623, false, false },
        { "NVX-CRT-SDK-TLSv1.3-2025-PQ", 34, kList3, kKemAll, kSigs20200207, kAny, kCurves20230623, false, false },
        { "NVX-CRT-SDK-TLSv1.2-2025", 33, kList6S, "", kSigs20240501, kAny, "secp256r1 secp384r1", true, true },
        { "null", 31, "TLS_NULL_WITH_NULL_NULL", "", "", kAny, "", false, false },
        { "test_pq_only", 34, kList3, kKemAll, kSigs20240501, kSigs20240501, "", true, false },
        { "20251013", 33, "TLS_AES_256_GCM_SHA384 ECDHE-ECDSA-AES256-GCM-SHA384 ECDHE-RSA-AES256-GCM-SHA384", "",
          "ecdsa_sha384 rsa_pss_pss_sha384 rsa_pss_rsae_sha384 rsa_pkcs1_sha384", "ecdsa_sha384 rsa_pkcs1_sha384",
          "secp384r1", true, true },
        { "20260219", 34, "TLS_AES_256_GCM_SHA384", "MLKEM1024", "mldsa87", "mldsa87", "", true, true },
    };
    for (const Row &row : rows) {
        // Adds the policy name to each failure inside the loop, as the shared checks would
        // otherwise not tell which row failed.
        SCOPED_TRACE(row.name);
        const vrix_security_policy *p = policy(row.name);
        // Ends the whole test, not just this row, because the lines after it dereference p.
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->minimum_protocol_version, row.min);
        EXPECT_EQ(suite_names(p->cipher_preferences), split(row.suites));
        EXPECT_EQ(group_names(p->kem_preferences), split(row.groups));
        EXPECT_EQ(p->kem_preferences->kem_count, 0);
        EXPECT_EQ(scheme_names(p->signature_preferences), split(row.sigs));
        // The null test comes first because split must not receive null, and because scheme_names
        // would show a missing list and an empty one alike.
        if (row.cert_sigs == nullptr) {
            EXPECT_EQ(p->certificate_signature_preferences, nullptr);
        } else {
            EXPECT_EQ(scheme_names(p->certificate_signature_preferences), split(row.cert_sigs));
        }
        EXPECT_EQ(curve_names(p->ecc_preferences), split(row.curves));
        EXPECT_EQ(p->rules[0], row.pfs);
        EXPECT_EQ(p->rules[1], row.fips);
        EXPECT_FALSE(p->cipher_preferences->chacha20_boosted);
        // Of the rows above, these two are the ones that also hold the server's or client's own
        // certificates to the policy and limit which key types and sizes are allowed.
        const bool cnsa = std::string(row.name) == "20251013" || std::string(row.name) == "20260219";
        EXPECT_EQ(p->apply_to_local_certificates, cnsa);
        EXPECT_EQ(p->certificate_key_preferences != nullptr, cnsa);
        EXPECT_EQ(p->strong_preference_groups, nullptr);
    }

    const vrix_certificate_key_preferences *keys = policy("20251013")->certificate_key_preferences;
    ASSERT_EQ(keys, &vrix_certificate_key_preferences_20250429);
    // Name, libcrypto key identifier and size in bits. Both RSA sizes share identifier 6 and both
    // RSA-PSS sizes share 912, so only the bits separate them; for elliptic curves the identifier
    // already names the curve.
    const std::vector<std::tuple<std::string, int, int>> expected_keys = {
        { "ecdsa_p384", 715, 384 },      { "rsa_3072", 6, 3072 },          { "rsa_4096", 6, 4096 },
        { "rsa_pss_3072", 912, 3072 }, { "rsa_pss_4096", 912, 4096 },
    };
    ASSERT_EQ(keys->count, expected_keys.size());
    for (size_t i = 0; i < expected_keys.size(); i++) {
        EXPECT_EQ(keys->certificate_keys[i]->name, std::get<0>(expected_keys[i]));
        EXPECT_EQ(keys->certificate_keys[i]->public_key_libcrypto_nid, std::get<1>(expected_keys[i]));
        EXPECT_EQ(keys->certificate_keys[i]->bits, std::get<2>(expected_keys[i]));
    }
    keys = policy("20260219")->certificate_key_preferences;
    ASSERT_EQ(keys->count, 1);
    EXPECT_STREQ(keys->certificate_keys[0]->name, "mldsa_87");
    EXPECT_EQ(keys->certificate_keys[0]->public_key_libcrypto_nid, 996);
    // The size is kept in bits like the others: a public key of 2592 bytes gives 20736.
    EXPECT_EQ(keys->certificate_keys[0]->bits, 2592 * 8);

    const vrix_security_policy *strong = policy("20251116");
    ASSERT_EQ(strong->strong_preference_groups, &cnsa_1_strong_preference);
    ASSERT_EQ(strong->strong_preference_groups->count, 1);
    // 0x0018 is the registered group number of secp384r1.
    EXPECT_EQ(strong->strong_preference_groups->iana_ids[0], 0x0018);

    const vrix_security_policy *all = policy("test_all");
    EXPECT_EQ(all->minimum_protocol_version, 30);
    EXPECT_EQ(all->cipher_preferences->count, 36);
    // A set of pointers drops repeats, so 36 entries in the list together with 36 in the set means
    // no suite is listed twice.
    std::set<const vrix_cipher_suite *> distinct(all->cipher_preferences->suites,
                                                 all->cipher_preferences->suites + all->cipher_preferences->count);
    EXPECT_EQ(distinct.size(), 36u);
    EXPECT_EQ(group_names(all->kem_preferences), split(kKemAll));
    EXPECT_EQ(all->signature_preferences->count, 20);
    std::set<const vrix_signature_scheme *> schemes(
            all->signature_preferences->signature_schemes,
            all->signature_preferences->signature_schemes + all->signature_preferences->count);
    EXPECT_EQ(schemes.size(), 20u);
    // The null scheme is a placeholder and must not be offered, even by the policy that lists all
    // schemes.
    EXPECT_EQ(schemes.count(&vrix_null_sig_scheme), 0u);
    EXPECT_EQ(curve_names(all->ecc_preferences), split("x25519 secp256r1 secp384r1 secp521r1"));

    // The policies chosen with a custom private-key handler.
    const std::vector<std::tuple<const char *, uint8_t, size_t, const char *>> custom = {
        { "LB-TLS-CustomKey-SSLv3-2019-08", 30, 17, "X25519MLKEM768 SecP256r1MLKEM768" },
        { "LB-TLS-CustomKey-1-0-2019-08", 31, 23, "X25519MLKEM768 SecP256r1MLKEM768" },
        { "LB-TLS-CustomKey-1-1-2019-08", 32, 18, "" },
        { "LB-TLS-CustomKey-1-2-2019-08", 33, 18, "" },
    };
    for (const auto &[name, min, count, groups] : custom) {
        const vrix_security_policy *p = policy(name);
        EXPECT_EQ(p->minimum_protocol_version, min) << name;
        EXPECT_EQ(p->cipher_preferences->count, count) << name;
        EXPECT_EQ(group_names(p->kem_preferences), split(groups)) << name;
    }
    // The last entry is the least preferred one, so RC4 is chosen only when nothing else matches.
    EXPECT_EQ(suite_names(policy("LB-TLS-CustomKey-SSLv3-2019-08")->cipher_preferences).back(), "RC4-MD5");
    EXPECT_EQ(curve_names(policy("LB-TLS-CustomKey-1-0-2019-08")->ecc_preferences),
              split("x25519 secp256r1 secp384r1"));
}

// Fixture for a test that switches the library's unit-test flag off. TearDown also runs after a
// fatal failure, so the flag is back on for the tests that follow whatever happens in the body.
class PolicyInit : public SecurityPolicies {
protected:
    void TearDown() override
    {
        vrix_in_unit_test_set(true);
        SecurityPolicies::TearDown();
    }
};

TEST_F(PolicyInit, EveryPolicyPassesTheChecksAndItsRules)
{
    // Has to come before init, so that init and the checks behind it run with the flag off.
    vrix_in_unit_test_set(false);
    EXPECT_VRIX_OK(vrix_security_policies_init());
    for (size_t i = 0; security_policy_selection[i].version != nullptr; i++) {
        const vrix_security_policy *p = security_policy_selection[i].security_policy;
        SCOPED_TRACE(security_policy_selection[i].version);
        EXPECT_FALSE(vrix_pq_kem_is_extension_required(p));
        // The flags agree with what the policy itself says.
        bool tls13 = false;
        for (uint16_t s = 0; s < p->cipher_preferences->count; s++) {
            // One suite that needs version 34 or higher is enough. The minimum version of the
            // policy plays no part, which is why a policy that starts at 33 can still support TLS
            // 1.3.
            tls13 |= p->cipher_preferences->suites[s]->minimum_required_tls_version >= 34;
        }
        EXPECT_EQ(vrix_security_policy_supports_tls13(p), tls13);
        // A fresh zeroed result for each policy, so a verdict cannot carry over to the next one.
        vrix_security_rule_result result = {};
        // Judges a policy by the rules it claims for itself. The default policy comes through here
        // although the FIPS rule rejects it in the next test, because its FIPS entry in rules is
        // false.
        EXPECT_VRIX_OK(vrix_security_policy_validate_security_rules(p, &result));
        EXPECT_FALSE(result.found_error);
        // Every table policy can be installed on a configuration.
        Config config;
        EXPECT_VRIX_OK(vrix_config_validate_security_policy(config, p));
    }
    EXPECT_TRUE(vrix_security_policy_supports_tls13(policy("default")));
    EXPECT_FALSE(vrix_security_policy_supports_tls13(policy("null")));
    // Its minimum is 33, but the list starts with three TLS 1.3 suites, so the answer is true. The
    // null policy has just the one null suite and gets false.
    EXPECT_TRUE(vrix_security_policy_supports_tls13(policy("NVX-CRT-SDK-TLSv1.2-2023")));
    EXPECT_TRUE(vrix_ecc_is_extension_required(policy("default")));
    EXPECT_FALSE(vrix_ecc_is_extension_required(policy("null")));
    // The yes-or-no questions answer false for a null policy and raise no error.
    EXPECT_FALSE(vrix_ecc_is_extension_required(nullptr));
    EXPECT_FALSE(vrix_security_policy_supports_tls13(nullptr));
    EXPECT_FALSE(vrix_pq_kem_is_extension_required(nullptr));

    // A policy outside the table is examined on the spot.
    vrix_security_policy tls12_rsa = {};
    tls12_rsa.cipher_preferences = &cipher_preferences_test_all_rsa_kex;
    tls12_rsa.kem_preferences = &kem_preferences_null;
    EXPECT_FALSE(vrix_ecc_is_extension_required(&tls12_rsa));
    EXPECT_FALSE(vrix_security_policy_supports_tls13(&tls12_rsa));
    // The same object with another list now gives the opposite answers, so nothing may be
    // remembered by address.
    tls12_rsa.cipher_preferences = &cipher_preferences_nvx_crt_sdk_tls_13;
    EXPECT_TRUE(vrix_ecc_is_extension_required(&tls12_rsa));
    EXPECT_TRUE(vrix_security_policy_supports_tls13(&tls12_rsa));
}

TEST_F(SecurityPolicies, RulesReportEachFailingElement)
{
    const vrix_security_policy *p = policy("default");
    vrix_security_rule_result result = {};
    // Turns on the text report. Without this call a rule still sets found_error but writes no
    // text.
    EXPECT_VRIX_OK(vrix_security_rule_result_init_output(&result));
    // The call succeeds although the policy breaks the rule: the return value only tells whether
    // the check could run, and the verdict is in found_error.
    EXPECT_VRIX_OK(vrix_security_rule_validate_policy(&security_rule_definitions[VRIX_FIPS_140_3], p, &result));
    EXPECT_TRUE(result.found_error);
    // The length comes from the write cursor because the buffer is not treated as a terminated
    // string.
    std::string text(reinterpret_cast<const char *>(result.output.blob.data), result.output.write_cursor);
    // Positions count from one: ChaCha20 is third in kList7 and x25519 second in kCurves20240501.
    // The exact match also shows that no other element of the policy is reported.
    EXPECT_EQ(text, "FIPS 140-3 (2019): policy default: cipher suite: TLS_CHACHA20_POLY1305_SHA256 (#3)\n"
                    "FIPS 140-3 (2019): policy default: curve: x25519 (#2)\n");
    // Freeing also turns the text report off, so a result that is used again needs a new init to
    // produce text.
    EXPECT_VRIX_OK(vrix_security_rule_result_free(&result));
    EXPECT_EQ(result.output.blob.data, nullptr);
    EXPECT_FALSE(result.write_output);

    EXPECT_VRIX_OK(vrix_security_rule_result_init_output(&result));
    EXPECT_VRIX_OK(vrix_security_rule_validate_policy(&security_rule_definitions[VRIX_PERFECT_FORWARD_SECRECY], p,
                                                      &result));
    EXPECT_FALSE(result.found_error);
    EXPECT_EQ(result.output.write_cursor, 0u);
    EXPECT_VRIX_OK(vrix_security_rule_result_free(&result));

    // Forward secrecy against a list with RSA key exchange, outside the table: every RSA
    // suite is named with its position, and the policy is called unnamed.
    vrix_security_policy rsa = *policy("NVX-CRT-SDK-TLSv1.2-2023");
    EXPECT_VRIX_OK(vrix_security_rule_result_init_output(&result));
    EXPECT_VRIX_OK(vrix_security_rule_validate_policy(&security_rule_definitions[VRIX_PERFECT_FORWARD_SECRECY], &rsa,
                                                      &result));
    text.assign(reinterpret_cast<const char *>(result.output.blob.data), result.output.write_cursor);
    // The report uses the standard suite names, while suite_names returns the short ones: number
    // 18 is AES128-GCM-SHA256 in LIST23. The first 17 entries pass, the three TLS 1.3 suites among
    // them.
    EXPECT_EQ(text, "Perfect Forward Secrecy: policy unnamed: cipher suite: TLS_RSA_WITH_AES_128_GCM_SHA256 (#18)\n"
                    "Perfect Forward Secrecy: policy unnamed: cipher suite: TLS_RSA_WITH_AES_256_GCM_SHA384 (#19)\n"
                    "Perfect Forward Secrecy: policy unnamed: cipher suite: TLS_RSA_WITH_AES_128_CBC_SHA256 (#20)\n"
                    "Perfect Forward Secrecy: policy unnamed: cipher suite: TLS_RSA_WITH_AES_256_CBC_SHA256 (#21)\n"
                    "Perfect Forward Secrecy: policy unnamed: cipher suite: TLS_RSA_WITH_AES_128_CBC_SHA (#22)\n"
                    "Perfect Forward Secrecy: policy unnamed: cipher suite: TLS_RSA_WITH_AES_256_CBC_SHA (#23)\n");
    EXPECT_VRIX_OK(vrix_security_rule_result_free(&result));

    // Without output only the verdict is kept; the minimum version is judged too.
    rsa = *policy("20251013");
    rsa.minimum_protocol_version = 32;
    // The result was freed above and not set up again, so this run records the verdict and
    // allocates no text.
    EXPECT_VRIX_OK(vrix_security_rule_validate_policy(&security_rule_definitions[VRIX_FIPS_140_3], &rsa, &result));
    EXPECT_TRUE(result.found_error);
    EXPECT_EQ(result.output.blob.data, nullptr);
    // Freeing is allowed for a result that never had output, and it also clears the verdict before
    // the next use.
    EXPECT_VRIX_OK(vrix_security_rule_result_free(&result));
    EXPECT_VRIX_OK(vrix_security_rule_result_init_output(&result));
    EXPECT_VRIX_OK(vrix_security_rule_validate_policy(&security_rule_definitions[VRIX_FIPS_140_3], &rsa, &result));
    text.assign(reinterpret_cast<const char *>(result.output.blob.data), result.output.write_cursor);
    // The version is a single value and not a list entry, so its line carries no position.
    EXPECT_EQ(text, "FIPS 140-3 (2019): policy unnamed: min version: 32\n");
    EXPECT_VRIX_OK(vrix_security_rule_result_free(&result));
    EXPECT_VRIX_OK(vrix_security_rule_result_free(nullptr));

    EXPECT_VRIX_FAIL(vrix_security_policy_validate_security_rules(nullptr, &result), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_security_rule_validate_policy(nullptr, p, &result), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_security_rule_validate_policy(&security_rule_definitions[0], p, nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_security_rule_validate_forward_secret(nullptr, nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_security_rule_all_versions(33, nullptr), VRIX_ERR_NULL);
}

TEST_F(SecurityPolicies, ConsistencyChecksRefuseBrokenLists)
{
    // One RSA-PSS scheme of six: the certificate check could not tell them apart.
    const vrix_signature_scheme *one_pss[] = { &vrix_ecdsa_sha256, &vrix_rsa_pss_rsae_sha256 };
    // Count first, then the array; the count has to match the array above by hand.
    vrix_signature_preferences list = { 2, one_pss };
    EXPECT_VRIX_FAIL(vrix_validate_certificate_signature_preferences(&list), VRIX_ERR_INVALID_SECURITY_POLICY);
    // Lists from the library pass the same check, so the refusal above is due to the incomplete
    // RSA-PSS set and not to the call.
    EXPECT_VRIX_OK(vrix_validate_certificate_signature_preferences(&vrix_certificate_signature_preferences_20201110));
    EXPECT_VRIX_OK(vrix_validate_certificate_signature_preferences(&vrix_certificate_signature_preferences_20251013));

    // The first group is repeated only to reach five entries, one more than the check takes.
    const vrix_kem_group *five[] = { &vrix_x25519_mlkem_768, &vrix_secp256r1_mlkem_768, &vrix_secp384r1_mlkem_1024,
                                     &vrix_pure_mlkem_1024, &vrix_x25519_mlkem_768 };
    vrix_kem_preferences kems = {};
    kems.tls13_kem_group_count = 5;
    kems.tls13_kem_groups = five;
    EXPECT_VRIX_FAIL(vrix_validate_kem_preferences(&kems, false), VRIX_ERR_ARRAY_INDEX_OOB);
    // The count alone decides how much of the array is read, so lowering it to four makes the same
    // array acceptable.
    kems.tls13_kem_group_count = 4;
    EXPECT_VRIX_OK(vrix_validate_kem_preferences(&kems, false));
    // The same four groups that just passed are refused once the second argument is true.
    EXPECT_VRIX_FAIL(vrix_validate_kem_preferences(&kems, true), VRIX_ERR_INVALID_SECURITY_POLICY);
    // A count of zero with an array still attached is a contradiction and is refused. With the
    // pointer cleared as well, the empty preferences are valid.
    kems.tls13_kem_group_count = 0;
    EXPECT_VRIX_FAIL(vrix_validate_kem_preferences(&kems, false), VRIX_ERR_INVALID_SECURITY_POLICY);
    kems.tls13_kem_groups = nullptr;
    EXPECT_VRIX_OK(vrix_validate_kem_preferences(&kems, false));
    // Any entry in the older kem_count field is refused, in line with the zero that the row test
    // expects.
    kems.kem_count = 1;
    EXPECT_VRIX_FAIL(vrix_validate_kem_preferences(&kems, false), VRIX_ERR_INVALID_SECURITY_POLICY);
    EXPECT_VRIX_FAIL(vrix_validate_kem_preferences(nullptr, false), VRIX_ERR_NULL);
}

TEST_F(SecurityPolicies, InstallingAPolicyValidatesFirst)
{
    Config config;
    EXPECT_VRIX_OK(vrix_config_set_cipher_preferences(config, "20251013"));
    EXPECT_EQ(config->security_policy, policy("20251013"));
    EXPECT_VRIX_FAIL(vrix_config_set_cipher_preferences(config, "PQ-TLS-1-0-2020-12"),
                     VRIX_ERR_DEPRECATED_SECURITY_POLICY);
    // The failed call left the earlier policy in place. A configuration either takes the new
    // policy completely or stays as it was.
    EXPECT_EQ(config->security_policy, policy("20251013"));

    // No key-exchange group at all, or an unavailable preferred KEM group.
    vrix_security_policy broken = *policy("default_tls13");
    // default_tls13 has no KEM groups, so without curves there is nothing left to agree a key
    // with.
    broken.ecc_preferences = &vrix_ecc_preferences_empty;
    EXPECT_VRIX_FAIL(vrix_config_set_security_policy(config, &broken), VRIX_ERR_INVALID_SECURITY_POLICY);
    // 0x11EC is the registered number of X25519MLKEM768.
    static const uint16_t x25519_mlkem768_id[] = { 0x11EC };
    static const struct vrix_kem unavailable_kem = {};
    // A copy, so clearing its KEM makes only this object unavailable and leaves the library's
    // shared group as it was for other tests.
    vrix_kem_group unavailable_group = vrix_x25519_mlkem_768;
    unavailable_group.kem = &unavailable_kem;
    EXPECT_FALSE(vrix_kem_group_is_available(&unavailable_group));
    vrix_supported_group_preferences strong = { 1, x25519_mlkem768_id };
    // Starts over from the table policy, since the copy still has its curves removed.
    broken = *policy("default_tls13");
    broken.strong_preference_groups = &strong;
    EXPECT_VRIX_OK(vrix_config_validate_security_policy(config, &broken));
    static const uint16_t plain_curve[] = { 0x0018 };
    // broken holds a pointer to strong, so this changes the policy that is validated next without
    // touching broken itself.
    strong.iana_ids = plain_curve;
    EXPECT_VRIX_OK(vrix_config_validate_security_policy(config, &broken));
    // A missing mandatory list gives the null error, not the invalid-policy one, and again the
    // configuration keeps what it had.
    broken.signature_preferences = nullptr;
    EXPECT_VRIX_FAIL(vrix_config_set_security_policy(config, &broken), VRIX_ERR_NULL);
    EXPECT_EQ(config->security_policy, policy("20251013"));

    // The null policy needs no groups.
    EXPECT_VRIX_OK(vrix_config_set_cipher_preferences(config, "null"));

    Conn conn(VRIX_CLIENT);
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(conn, "cnsa_2"));
    // The connection stores its own choice in an override field, apart from the configuration.
    // cnsa_2 and 20260219 lead to the same object.
    EXPECT_EQ(conn->security_policy_override, policy("20260219"));
    EXPECT_VRIX_FAIL(vrix_connection_set_cipher_preferences(conn, "nope"), VRIX_ERR_INVALID_SECURITY_POLICY);
    EXPECT_EQ(conn->security_policy_override, policy("20260219"));
}

// Finds a suite by its short name and returns null when there is none, so callers check the result
// before they use it.
const vrix_cipher_suite *suite_named(const char *name)
{
    for (auto *s : vrix_all_cipher_suites) {
        if (std::strcmp(s->name, name) == 0) {
            return s;
        }
    }
    return nullptr;
}

TEST_F(SecurityPolicies, ConnectionMatchesAPolicyByVersionAndSuite)
{
    Conn conn(VRIX_SERVER);
    ASSERT_NE(conn->secure, nullptr);
    // The cast is needed because the helper returns a pointer to const while the connection's
    // field does not take one. The suite itself is not modified.
    conn->secure->cipher_suite = const_cast<vrix_cipher_suite *>(suite_named("ECDHE-RSA-AES128-GCM-SHA256"));
    ASSERT_NE(conn->secure->cipher_suite, nullptr);
    conn->actual_protocol_version = VRIX_TLS12;
    // Gives 1 for a match, 0 for no match and a failure code when the question cannot be answered.
    // A match needs the suite in the policy's list and a version no lower than its minimum.
    EXPECT_EQ(vrix_connection_is_valid_for_cipher_preferences(conn, "default"), 1);
    // Version 33 would do, but this policy lists only AES-256 suites.
    EXPECT_EQ(vrix_connection_is_valid_for_cipher_preferences(conn, "20251013"), 0);
    EXPECT_EQ(vrix_connection_is_valid_for_cipher_preferences(conn, "test_all"), 1);
    conn->actual_protocol_version = VRIX_TLS11;
    // The suite is still listed, but TLS 1.1 lies below the minimum of 33. The next policy starts
    // at 32 and has the same suite, so it matches.
    EXPECT_EQ(vrix_connection_is_valid_for_cipher_preferences(conn, "default"), 0);
    EXPECT_EQ(vrix_connection_is_valid_for_cipher_preferences(conn, "NVX-CRT-SDK-TLSv1.1-2023"), 1);
    EXPECT_VRIX_FAIL(vrix_connection_is_valid_for_cipher_preferences(conn, "20240730"),
                     VRIX_ERR_DEPRECATED_SECURITY_POLICY);
    EXPECT_VRIX_FAIL(vrix_connection_is_valid_for_cipher_preferences(conn, nullptr), VRIX_ERR_NULL);
    conn->secure->cipher_suite = nullptr;
    EXPECT_VRIX_FAIL(vrix_connection_is_valid_for_cipher_preferences(conn, "default"), VRIX_ERR_NULL);
    // Puts a valid suite object back in place of the null pointer before the connection is cleaned
    // up.
    conn->secure->cipher_suite = &vrix_null_cipher_suite;
}

TEST_F(SecurityPolicies, CertificatesAgainstAPolicy)
{
    const vrix_security_policy *cnsa = policy("20251013");
    const int code = VRIX_ERR_SECURITY_POLICY_INCOMPATIBLE_CERT;
    // Key and signature are judged separately, so each case states both answers. The info values
    // are the signature, digest and key identifiers of libcrypto followed by the key size in bits.
    struct Case {
        const char *what;
        vrix_cert_info info;
        bool key_ok;
        bool sig_ok;
    };
    // Traced against 20251013: RSA 3072 is an allowed key, but with SHA-256 its signature is not,
    // as the policy takes only ecdsa_sha384 and rsa_pkcs1_sha384 on certificates. RSA-PSS 4096
    // likewise has an allowed key and no allowed signature. RSA 2048 and P-256 fail on both
    // counts.
    const Case cases[] = {
        { "RSA 2048, sha256WithRSA", { 668, 672, 6, 2048, false }, false, false },
        { "RSA 3072, sha256WithRSA", { 668, 672, 6, 3072, false }, true, false },
        { "RSA 3072, sha384WithRSA", { 669, 673, 6, 3072, false }, true, true },
        { "P-384, ecdsa-with-SHA384", { 795, 673, 715, 384, false }, true, true },
        { "P-256, ecdsa-with-SHA256", { 794, 672, 415, 256, false }, false, false },
        { "RSA-PSS 4096", { 912, 0, 912, 4096, false }, true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.key_ok) {
            EXPECT_VRIX_OK(vrix_security_policy_validate_cert_key(cnsa, &c.info, code));
        } else {
            EXPECT_VRIX_FAIL(vrix_security_policy_validate_cert_key(cnsa, &c.info, code), code);
        }
        if (c.sig_ok) {
            EXPECT_VRIX_OK(vrix_security_policy_validate_cert_signature(cnsa, &c.info, code));
        } else {
            EXPECT_VRIX_FAIL(vrix_security_policy_validate_cert_signature(cnsa, &c.info, code), code);
        }
        // A policy without limits takes every certificate.
        EXPECT_VRIX_OK(vrix_security_policy_validate_cert_key(policy("default"), &c.info, code));
        EXPECT_VRIX_OK(vrix_security_policy_validate_cert_signature(policy("default"), &c.info, code));
    }
    // The caller's error code is the one raised.
    EXPECT_VRIX_FAIL(vrix_security_policy_validate_cert_key(cnsa, &cases[0].info, VRIX_ERR_CERT_UNTRUSTED),
                     VRIX_ERR_CERT_UNTRUSTED);
    EXPECT_VRIX_FAIL(vrix_security_policy_validate_cert_key(cnsa, nullptr, code), VRIX_ERR_NULL);
    // Null arguments raise the null error and not the code passed in by the caller.
    EXPECT_VRIX_FAIL(vrix_security_policy_validate_cert_signature(nullptr, &cases[0].info, code), VRIX_ERR_NULL);

    // Own chains: checked leaf first, only when the policy binds local certificates.
    vrix_cert root = {};
    root.info = cases[3].info;
    vrix_cert leaf = {};
    leaf.info = cases[2].info;
    leaf.next = &root;
    vrix_cert_chain chain = { 0, &leaf };
    vrix_cert_chain_and_key pair = {};
    pair.cert_chain = &chain;
    EXPECT_VRIX_OK(vrix_security_policy_validate_certificate_chain(cnsa, &pair));
    // The leaf is still good and only the second certificate has a SHA-256 signature, so this
    // failure shows that the check follows the chain past the leaf.
    root.info = cases[1].info;
    EXPECT_VRIX_FAIL(vrix_security_policy_validate_certificate_chain(cnsa, &pair), code);
    leaf.info = cases[0].info;
    EXPECT_VRIX_FAIL(vrix_security_policy_validate_certificate_chain(cnsa, &pair), code);
    // The same bad chain is accepted because this policy does not apply to local certificates.
    EXPECT_VRIX_OK(vrix_security_policy_validate_certificate_chain(policy("default"), &pair));
    vrix_security_policy unbound = *cnsa;
    // With the flag off the key and signature limits are still present in the copy but are not
    // applied to the chain.
    unbound.apply_to_local_certificates = false;
    EXPECT_VRIX_OK(vrix_security_policy_validate_certificate_chain(&unbound, &pair));
    pair.cert_chain = nullptr;
    EXPECT_VRIX_FAIL(vrix_security_policy_validate_certificate_chain(cnsa, &pair), VRIX_ERR_NULL);
}

TEST_F(SecurityPolicies, EqualityComparesContents)
{
    bool equal = false;
    vrix_security_policy copy = security_policy_20251014;
    EXPECT_VRIX_OK(vrix_security_policy_equals(&security_policy_20251014, &copy, &equal));
    EXPECT_TRUE(equal);

    // The same suites in other storage are equal; one suite moved is not.
    const vrix_cipher_preferences *suites = copy.cipher_preferences;
    // same owns the pointer array that same_prefs refers to, so it has to live as long as the
    // comparisons do.
    std::vector<vrix_cipher_suite *> same(suites->suites, suites->suites + suites->count);
    vrix_cipher_preferences same_prefs = { suites->count, same.data(), false };
    copy.cipher_preferences = &same_prefs;
    EXPECT_VRIX_OK(vrix_security_policy_equals(&security_policy_20251014, &copy, &equal));
    EXPECT_TRUE(equal);
    std::vector<vrix_cipher_suite *> moved = same;
    // Rotates the first three entries by one: AES-128, AES-256, ChaCha20 becomes AES-256,
    // ChaCha20, AES-128. The set of suites is unchanged, so only a comparison that respects order
    // can tell the lists apart.
    std::rotate(moved.begin(), moved.begin() + 1, moved.begin() + 3);
    vrix_cipher_preferences moved_prefs = { suites->count, moved.data(), false };
    copy.cipher_preferences = &moved_prefs;
    EXPECT_VRIX_OK(vrix_security_policy_equals(&security_policy_20251014, &copy, &equal));
    EXPECT_FALSE(equal);
    // Back to the matching order, with the ChaCha20 flag as the one difference left.
    same_prefs.chacha20_boosted = true;
    copy.cipher_preferences = &same_prefs;
    EXPECT_VRIX_OK(vrix_security_policy_equals(&security_policy_20251014, &copy, &equal));
    EXPECT_FALSE(equal);

    // Field by field.
    struct Change {
        const char *what;
        void (*apply)(vrix_security_policy *);
    };
    // Each change has to differ from the default policy or the case proves nothing: the minimum
    // goes from 33 to 31, and the certificate signatures, strong groups and keys go from null to a
    // list.
    const Change changes[] = {
        { "minimum", [](vrix_security_policy *p) { p->minimum_protocol_version = 31; } },
        { "rule", [](vrix_security_policy *p) { p->rules[1] = true; } },
        { "local", [](vrix_security_policy *p) { p->apply_to_local_certificates = true; } },
        { "kem", [](vrix_security_policy *p) { p->kem_preferences = &kem_preferences_all; } },
        { "signatures", [](vrix_security_policy *p) { p->signature_preferences = &vrix_signature_preferences_20200207; } },
        { "certificate signatures",
          [](vrix_security_policy *p) { p->certificate_signature_preferences = &vrix_certificate_signature_preferences_20201110; } },
        { "curves", [](vrix_security_policy *p) { p->ecc_preferences = &vrix_ecc_preferences_20230623; } },
        { "strong groups", [](vrix_security_policy *p) { p->strong_preference_groups = &cnsa_1_strong_preference; } },
        { "keys", [](vrix_security_policy *p) { p->certificate_key_preferences = &vrix_certificate_key_preferences_20260219; } },
    };
    for (const Change &c : changes) {
        // Copied anew each time, so exactly one field differs and the effects do not add up.
        vrix_security_policy changed = security_policy_20251014;
        c.apply(&changed);
        // Set to true first, so a call that never writes its answer fails the check.
        equal = true;
        EXPECT_VRIX_OK(vrix_security_policy_equals(&security_policy_20251014, &changed, &equal));
        EXPECT_FALSE(equal) << c.what;
    }
    EXPECT_VRIX_FAIL(vrix_security_policy_equals(nullptr, &copy, &equal), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_security_policy_equals(&copy, &copy, nullptr), VRIX_ERR_NULL);

    static const uint16_t p384[] = { 0x0018 };
    // The same group number held in another array: equality goes by the numbers and not by the
    // address. Null equals only null.
    vrix_supported_group_preferences same_ids = { 1, p384 };
    EXPECT_TRUE(vrix_supported_group_preferences_equals(&cnsa_1_strong_preference, &same_ids));
    EXPECT_FALSE(vrix_supported_group_preferences_equals(&cnsa_1_strong_preference, nullptr));
    EXPECT_TRUE(vrix_supported_group_preferences_equals(nullptr, nullptr));
}

class Tls13Availability : public TlsTest {};

TEST_F(Tls13Availability, SuitesVersionsAndMiddleboxMode)
{
    EXPECT_EQ(vrix_highest_protocol_version, VRIX_TLS13);
    EXPECT_TRUE(vrix_is_tls13_fully_supported());
    EXPECT_EQ(vrix_get_highest_fully_supported_tls_version(), VRIX_TLS13);
    // Five suites start with byte 0x13 and end in 0x01 to 0x05. The cases step just outside that
    // range with 0x00 and 0x06, and pair a fitting second byte with a wrong first byte, so both
    // bytes must be looked at.
    const std::vector<std::pair<std::array<uint8_t, 2>, bool>> suites = {
        { { 0x13, 0x01 }, true },  { { 0x13, 0x02 }, true },  { { 0x13, 0x03 }, true }, { { 0x13, 0x04 }, true },
        { { 0x13, 0x05 }, true },  { { 0x13, 0x00 }, false }, { { 0x13, 0x06 }, false }, { { 0xC0, 0x2F }, false },
        { { 0x00, 0x01 }, false }, { { 0x12, 0x01 }, false },
    };
    for (const auto &[value, tls13] : suites) {
        // The casts make the bytes print as numbers, since uint8_t would be written out as a
        // character.
        EXPECT_EQ(vrix_is_valid_tls13_cipher(value.data()), tls13) << int(value[0]) << " " << int(value[1]);
    }
    EXPECT_FALSE(vrix_is_valid_tls13_cipher(nullptr));

    Conn client(VRIX_CLIENT);
    EXPECT_EQ(client->client_protocol_version, VRIX_TLS13);
    EXPECT_TRUE(vrix_is_middlebox_compat_enabled(client));
    EXPECT_TRUE(vrix_connection_supports_tls13(client));
    client->actual_protocol_version = VRIX_TLS12;
    EXPECT_FALSE(vrix_is_middlebox_compat_enabled(client));
    // Version 1.3 is restored first, so that QUIC is the only reason left for the mode to be off.
    client->actual_protocol_version = VRIX_TLS13;
    client->quic_enabled = 1;
    EXPECT_FALSE(vrix_is_middlebox_compat_enabled(client));
    EXPECT_FALSE(vrix_is_middlebox_compat_enabled(nullptr));
    EXPECT_FALSE(vrix_connection_supports_tls13(nullptr));
    EXPECT_VRIX_FAIL(vrix_connection_validate_tls13_support(nullptr), VRIX_ERR_NULL);

    // A server before negotiation goes by its own highest version.
    Conn server(VRIX_SERVER);
    EXPECT_EQ(server->server_protocol_version, VRIX_TLS13);
    EXPECT_TRUE(vrix_is_middlebox_compat_enabled(server));
}

TEST_F(Tls13Availability, EnablingSwitchesTheDefaultConfiguration)
{
    // The setting belongs to the whole process, so its value is kept here and written back at the
    // end.
    const bool before = vrix_use_default_tls13_config();
    EXPECT_FALSE(before);
    EXPECT_VRIX_OK(vrix_enable_tls13());
    EXPECT_TRUE(vrix_use_default_tls13_config());
    EXPECT_EQ(vrix_highest_protocol_version, VRIX_TLS13);
    {
        // A configuration picks its policy when it is built, so the switch shows only in one
        // created after the call.
        Config config;
        EXPECT_EQ(config->security_policy, policy("default_tls13"));
    }
    // Written directly to the variable. The checks above are EXPECTs, which do not leave the
    // function, so this line is reached even when one of them fails.
    vrix_use_default_tls13_config_flag = before;
    Config config;
    EXPECT_EQ(config->security_policy, policy("default"));
}

}  // namespace

}  // namespace policy_test
