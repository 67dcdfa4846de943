/*
 * Checks the FIPS mode flag and the rules that say which versions, cipher suites, hashes,
 * signature schemes, curves, KEMs and hybrid groups are allowed. The validators return a status
 * and put the verdict in a separate bool, so a forbidden value is a successful call with a false
 * verdict, while a null argument is a failed call. Their tests do not switch the mode on; the
 * ECDHE test does, to run key agreement under it. The mode outlives a single test, so the fixture
 * switches it off after each one.
 */
#include <cstring>
#include <vector>

#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_signature_scheme.h"

namespace {

class VrixFips : public TlsTest {
protected:
    void TearDown() override
    {
        // Switched off while the base fixture is still up. EXPECT lets the base tear-down run even
        // if this fails.
        EXPECT_EQ(vrix_fips_set_mode_for_test(false), 0);
        TlsTest::TearDown();
    }
};

TEST_F(VrixFips, ModeFlagAndPublicQuery)
{
    // The crypto library reports FIPS mode off, so start-up leaves the flag clear.
    EXPECT_VRIX_OK(vrix_fips_init());
    EXPECT_FALSE(vrix_is_in_fips_mode());
    EXPECT_FALSE(vrix_libcrypto_is_fips());

    // Before library start-up the query fails and still leaves 0 in the output.
    vrix_fips_mode mode = VRIX_FIPS_MODE_ENABLED;
    // mode starts as ENABLED, so finding DISABLED afterwards proves that the failing call wrote
    // its output.
    EXPECT_VRIX_FAIL(vrix_get_fips_mode(&mode), VRIX_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mode, VRIX_FIPS_MODE_DISABLED);
    EXPECT_VRIX_FAIL(vrix_get_fips_mode(nullptr), VRIX_ERR_NULL);

    // The test switch reaches every reader of the flag, and only tests may use it.
    EXPECT_VRIX_OK(vrix_fips_set_mode_for_test(true));
    EXPECT_TRUE(vrix_is_in_fips_mode());
    EXPECT_VRIX_OK(vrix_fips_set_mode_for_test(false));
    // Leaves test mode for a single call. It must come back on before the test ends, since the
    // fixture's tear-down uses the same guarded switch.
    vrix_in_unit_test_set(false);
    EXPECT_VRIX_FAIL(vrix_fips_set_mode_for_test(true), VRIX_ERR_NOT_IN_TEST);
    vrix_in_unit_test_set(true);
    // The refused call must not have changed the flag.
    EXPECT_FALSE(vrix_is_in_fips_mode());
}

TEST_F(VrixFips, VersionsSuitesAndHashes)
{
    struct {
        uint8_t version;
        bool allowed;
    } versions[] = { { 30, false }, { 31, false }, { 32, false }, { 33, true }, { 34, true } };
    for (const auto &tc : versions) {
        // Starts as the opposite of the expected verdict, so a validator that leaves its output
        // untouched fails the check. The cipher suite loop does the same.
        bool valid = !tc.allowed;
        EXPECT_VRIX_OK(vrix_fips_validate_version(tc.version, &valid));
        EXPECT_EQ(valid, tc.allowed) << (int) tc.version;
    }

    // The complete allowed set, held against all 65536 two-byte codes below; a change to the
    // library's set needs a change here and in the count.
    const uint8_t allowed[][2] = { { 0x00, 0x33 }, { 0x00, 0x39 }, { 0x00, 0x67 }, { 0x00, 0x6B }, { 0x00, 0x9E },
                                   { 0x00, 0x9F }, { 0x13, 0x01 }, { 0x13, 0x02 }, { 0xC0, 0x09 }, { 0xC0, 0x0A },
                                   { 0xC0, 0x13 }, { 0xC0, 0x14 }, { 0xC0, 0x23 }, { 0xC0, 0x24 }, { 0xC0, 0x27 },
                                   { 0xC0, 0x28 }, { 0xC0, 0x2B }, { 0xC0, 0x2C }, { 0xC0, 0x2F }, { 0xC0, 0x30 } };
    int allowed_count = 0;
    for (int first = 0; first < 256; first++) {
        for (int second = 0; second < 256; second++) {
            // Only the code is filled in, so the verdict has to rest on those two bytes.
            vrix_cipher_suite suite = {};
            suite.iana_value[0] = (uint8_t) first;
            suite.iana_value[1] = (uint8_t) second;
            bool expected = false;
            for (const auto &a : allowed) {
                expected = expected || (a[0] == first && a[1] == second);
            }
            bool valid = !expected;
            // ASSERT stops at the first mismatch instead of printing up to 65536 of them.
            ASSERT_EQ(vrix_fips_validate_cipher_suite(&suite, &valid), 0);
            ASSERT_EQ(valid, expected) << first << "," << second;
            // Adds 1 for an allowed suite and 0 otherwise.
            allowed_count += valid;
        }
    }
    // Catches a repeated row in the table above, which the per-suite comparison would not notice.
    EXPECT_EQ(allowed_count, 20);
    bool valid = true;
    // valid is true going in, so this shows that a failed call also clears the verdict.
    EXPECT_VRIX_FAIL(vrix_fips_validate_cipher_suite(nullptr, &valid), VRIX_ERR_NULL);
    EXPECT_FALSE(valid);

    // MD5, SHA-1, their combination and no hash at all are refused; SHA-224 and the longer SHA-2
    // hashes pass, and so does SHAKE256.
    struct {
        vrix_hash_algorithm hash;
        bool allowed;
    } hashes[] = { { VRIX_HASH_NONE, false },   { VRIX_HASH_MD5, false },    { VRIX_HASH_SHA1, false },
                   { VRIX_HASH_SHA224, true },  { VRIX_HASH_SHA256, true },  { VRIX_HASH_SHA384, true },
                   { VRIX_HASH_SHA512, true },  { VRIX_HASH_MD5_SHA1, false }, { VRIX_HASH_SHAKE256, true } };
    for (const auto &tc : hashes) {
        EXPECT_VRIX_OK(vrix_fips_validate_hash_algorithm(tc.hash, &valid));
        EXPECT_EQ(valid, tc.allowed) << tc.hash;
        // A signature scheme is judged by its hash alone, whatever its signature algorithm.
        for (int sig = 0; sig < 3; sig++) {
            vrix_signature_scheme scheme = {};
            scheme.hash_alg = tc.hash;
            scheme.sig_alg = (vrix_signature_algorithm) sig;
            EXPECT_VRIX_OK(vrix_fips_validate_signature_scheme(&scheme, &valid));
            EXPECT_EQ(valid, tc.allowed) << tc.hash << " " << sig;
        }
    }
    EXPECT_VRIX_FAIL(vrix_fips_validate_signature_scheme(nullptr, &valid), VRIX_ERR_NULL);
    // Version 33 is itself allowed, so the failure comes from the null output alone.
    EXPECT_VRIX_FAIL(vrix_fips_validate_version(33, nullptr), VRIX_ERR_NULL);
}

TEST_F(VrixFips, CurvesKemsAndHybridGroups)
{
    // The last two records stand for no curve and an unsupported curve. They are valid pointers,
    // so they get a false verdict rather than an error.
    struct {
        const vrix_ecc_named_curve *curve;
        bool allowed;
    } curves[] = { { &vrix_ecc_curve_secp256r1, true }, { &vrix_ecc_curve_secp384r1, true },
                   { &vrix_ecc_curve_secp521r1, true }, { &vrix_ecc_curve_x25519, false },
                   { &vrix_ecc_curve_none, false },     { &vrix_unsupported_curve, false } };
    bool valid = false;
    for (const auto &tc : curves) {
        EXPECT_VRIX_OK(vrix_fips_validate_curve(tc.curve, &valid));
        EXPECT_EQ(valid, tc.allowed) << tc.curve->name;
    }
    // Identity, not likeness: a copy of an allowed record is not allowed.
    vrix_ecc_named_curve copy = vrix_ecc_curve_secp256r1;
    EXPECT_VRIX_OK(vrix_fips_validate_curve(&copy, &valid));
    EXPECT_FALSE(valid);

    EXPECT_VRIX_OK(vrix_fips_validate_kem(&vrix_mlkem_768, &valid));
    EXPECT_TRUE(valid);
    EXPECT_VRIX_OK(vrix_fips_validate_kem(&vrix_mlkem_1024, &valid));
    EXPECT_TRUE(valid);

    // X25519 alone is refused above, yet its hybrid group passes here because the group sends the
    // KEM share first.
    for (const vrix_kem_group *g : { &vrix_x25519_mlkem_768, &vrix_secp256r1_mlkem_768, &vrix_secp384r1_mlkem_1024,
                                     &vrix_pure_mlkem_1024 }) {
        // Reset each time, or a true verdict from the previous group could hide a missing write.
        valid = false;
        EXPECT_VRIX_OK(vrix_fips_validate_hybrid_group(g, &valid));
        EXPECT_TRUE(valid) << g->name;
    }
    // X25519 whose share comes first decides against the group.
    vrix_kem_group x25519_second = vrix_x25519_mlkem_768;
    // Changes a copy, leaving the shared record alone. Unlike curves, groups are judged by their
    // contents, so the copy gets a verdict of its own.
    x25519_second.send_kem_first = false;
    EXPECT_VRIX_OK(vrix_fips_validate_hybrid_group(&x25519_second, &valid));
    EXPECT_FALSE(valid);
    vrix_kem_group no_kem = vrix_pure_mlkem_1024;
    // A group without a curve still needs its KEM; without one the call fails rather than giving a
    // verdict.
    no_kem.kem = nullptr;
    EXPECT_VRIX_FAIL(vrix_fips_validate_hybrid_group(&no_kem, &valid), VRIX_ERR_NULL);
    vrix_kem_group no_curve = vrix_secp256r1_mlkem_768;
    // Here the curve is the missing half; a group that is not purely a KEM cannot be judged
    // without it.
    no_curve.curve = nullptr;
    EXPECT_VRIX_FAIL(vrix_fips_validate_hybrid_group(&no_curve, &valid), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_fips_validate_curve(&vrix_ecc_curve_x25519, nullptr), VRIX_ERR_NULL);
}

// In FIPS mode the peer's point goes through the crypto library's FIPS key check; a sound
// point still gives the same secret from both sides.
TEST_F(VrixFips, EcdhePeerCheckInFipsMode)
{
    ASSERT_EQ(vrix_fips_set_mode_for_test(true), 0);
    for (const vrix_ecc_named_curve *curve : { &vrix_ecc_curve_secp256r1, &vrix_ecc_curve_secp384r1 }) {
        // a and b hold full key pairs. b_public gets only the point that b would send, as a real
        // peer would see it.
        vrix_ecc_evp_params a = {}, b = {}, b_public = {};
        a.negotiated_curve = b.negotiated_curve = b_public.negotiated_curve = curve;
        ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&a), 0);
        ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&b), 0);
        vrix_stuffer share = {};
        ASSERT_EQ(vrix_stuffer_growable_alloc(&share, 0), 0);
        // Takes b's point through its wire form: written to share, read back as a blob, then
        // parsed into b_public.
        ASSERT_EQ(vrix_ecc_evp_write_params_point(&b, &share), 0);
        vrix_blob point = {};
        ASSERT_EQ(vrix_ecc_evp_read_params_point(&share, (int) share.write_cursor, &point), 0);
        ASSERT_EQ(vrix_ecc_evp_parse_params_point(&point, &b_public), 0);
        vrix_blob s1 = {}, s2 = {};
        // The first secret uses a's private key with the parsed point, the second b's private key
        // with a's own parameters.
        EXPECT_VRIX_OK(vrix_ecc_evp_compute_shared_secret_from_params(&a, &b_public, &s1));
        EXPECT_VRIX_OK(vrix_ecc_evp_compute_shared_secret_from_params(&b, &a, &s2));
        // ASSERT, because the memcmp below reads s1.size bytes from both buffers.
        ASSERT_EQ(s1.size, s2.size);
        EXPECT_EQ(memcmp(s1.data, s2.data, s1.size), 0);
        // The secrets were allocated by the two computations and are released here on each round,
        // before the next curve declares new ones.
        vrix_free(&s1);
        vrix_free(&s2);
        vrix_ecc_evp_params_free(&a);
        vrix_ecc_evp_params_free(&b);
        vrix_ecc_evp_params_free(&b_public);
        vrix_stuffer_free(&share);
    }
}

}  // namespace
