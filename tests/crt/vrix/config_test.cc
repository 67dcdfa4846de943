/*
 * Checks a configuration object through its setters and getters, and by reading its fields
 * directly. The tests cover defaults, refused arguments, the ticket and session cache switches,
 * the ticket key store, group lists and clocks. Most work on a fresh minimal configuration held by
 * a wrapper, with a fake clock where time matters, so expiry can be tested without waiting. Two
 * switches reach beyond a single configuration, the unit test flag and the TLS 1.3 default, and
 * the tests that change them set them back before ending.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_security_policy.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace config_test {

namespace {

class VrixConfig : public TlsTest {};

// Nanoseconds in a second. Lifetimes and timestamps are stored in nanoseconds, while the
// introduction time given with a ticket key is in seconds.
constexpr uint64_t kSec = 1000000000ull;

TEST_F(VrixConfig, MinimalConfigurationDefaults)
{
    Config config;
    ASSERT_NE(config.c, nullptr);
    EXPECT_EQ(config->check_ocsp, 1u);
    // 54000 s is 15 hours, the sum of the two key lifetimes below: 2 hours to encrypt and decrypt,
    // then 13 hours to decrypt only.
    EXPECT_EQ(config->session_state_lifetime_in_nanos, 54000 * kSec);
    EXPECT_EQ(config->encrypt_decrypt_key_lifetime_in_nanos, 7200 * kSec);
    EXPECT_EQ(config->decrypt_key_lifetime_in_nanos, 46800 * kSec);
    EXPECT_EQ(config->security_policy, &security_policy_20251014);
    EXPECT_EQ(config->trust_store.trust_store, nullptr);
    EXPECT_EQ(config->initial_tickets_to_send, 0);
    EXPECT_EQ(vrix_config_get_num_default_certs(config), 0);

    // A full configuration starts from the system's anchors; a minimal one from none.
    vrix_config *full = vrix_config_new();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->trust_store.loaded_system_certs, 1u);
    EXPECT_TRUE(vrix_x509_trust_store_has_certs(&full->trust_store));
    EXPECT_FALSE(vrix_x509_trust_store_has_certs(&config->trust_store));
    // Takes the address of the pointer so that it can set the caller's copy to null after freeing.
    // A null address is an error.
    EXPECT_VRIX_OK(vrix_config_ptr_free(&full));
    EXPECT_EQ(full, nullptr);
    EXPECT_VRIX_FAIL(vrix_config_ptr_free(nullptr), VRIX_ERR_NULL);
}

// Each refused setter leaves every byte of the configuration as it was.
TEST_F(VrixConfig, RefusedSettersChangeNothing)
{
    Config config;
    int (*reneg)(void) = [] { return 0; };
    // Each call is stored as a closure over config and runs only in the loop below, after a
    // snapshot has been taken. Enum arguments are cast from integers, so the refusal happens at
    // run time.
    struct Case {
        const char *what;
        std::function<int()> call;
        int error;
    } cases[] = {
        { "send buffer 1033", [&] { return vrix_config_set_send_buffer_size(config, 1033); }, VRIX_ERR_INVALID_ARGUMENT },
        { "fragment 0", [&] { return vrix_config_set_max_fragment_length(config, 0); }, VRIX_ERR_FRAGMENT_LENGTH_TOO_SMALL },
        { "fragment 16385", [&] { return vrix_config_set_max_fragment_length(config, 16385); },
          VRIX_ERR_FRAGMENT_LENGTH_TOO_LARGE },
        { "mfl code 5", [&] { return vrix_config_send_max_fragment_length(config, (vrix_max_frag_len) 5); },
          VRIX_ERR_INVALID_MAX_FRAG_LEN },
        { "alert 2", [&] { return vrix_config_set_alert_behavior(config, (vrix_alert_behavior) 2); },
          VRIX_ERR_INVALID_ARGUMENT },
        { "serialization 2", [&] { return vrix_config_set_serialization_version(config, (vrix_serialization_version) 2); },
          VRIX_ERR_SAFETY },
        { "hello cb mode 2", [&] { return vrix_config_set_client_hello_cb_mode(config, (vrix_client_hello_cb_mode) 2); },
          VRIX_ERR_INVALID_STATE },
        { "verify after sign 2", [&] { return vrix_config_set_verify_after_sign(config, (vrix_verify_after_sign) 2); },
          VRIX_ERR_INVALID_ARGUMENT },
        { "pkey validation 2",
          [&] { return vrix_config_set_async_pkey_validation_mode(config, (vrix_async_pkey_validation_mode) 2); },
          VRIX_ERR_INVALID_ARGUMENT },
        { "offload no ops",
          [&] { return vrix_config_set_async_offload_callback(config, 0, [](vrix_connection *, void *, void *) { return 0; }, nullptr); },
          VRIX_ERR_INVALID_ARGUMENT },
        { "null wall clock", [&] { return vrix_config_set_wall_clock(config, nullptr, nullptr); }, VRIX_ERR_NULL },
        { "null checkpoint", [&] { return vrix_config_set_timing_checkpoint_cb(config, nullptr); }, VRIX_ERR_NULL },
        { "unknown policy", [&] { return vrix_config_set_cipher_preferences(config, "nope"); },
          VRIX_ERR_INVALID_SECURITY_POLICY },
        { "null ctx out", [&] { return vrix_config_get_ctx(config, nullptr); }, VRIX_ERR_NULL },
    };
    for (const Case &tc : cases) {
        // A byte copy of the struct itself. Data reached through its pointers is not copied, so
        // only a changed pointer would show, not a change behind it.
        std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(config.c),
                                    reinterpret_cast<uint8_t *>(config.c) + sizeof(vrix_config));
        // Cleared so that an error left by the previous case cannot pass for this one.
        vrix_errno = 0;
        EXPECT_EQ(tc.call(), -1) << tc.what;
        EXPECT_EQ(vrix_errno, tc.error) << tc.what << ": " << vrix_strerror_name(vrix_errno);
        EXPECT_EQ(memcmp(before.data(), config.c, sizeof(vrix_config)), 0) << tc.what;
    }
    EXPECT_STREQ(vrix_strerror(VRIX_ERR_FRAGMENT_LENGTH_TOO_LARGE, nullptr), "Fragment length is too large");

    // 1034 and 16384 are the accepted neighbours of the refused 1033 and 16385, which fixes both
    // limits exactly.
    EXPECT_VRIX_OK(vrix_config_set_send_buffer_size(config, 1034));
    EXPECT_VRIX_OK(vrix_config_set_max_fragment_length(config, 16384));
    EXPECT_VRIX_OK(vrix_config_set_serialization_version(config, VRIX_SERIALIZED_CONN_V1));
    // The callback is valid, so the refusal is about the state of the configuration and not about
    // a null argument.
    EXPECT_VRIX_FAIL(vrix_config_set_renegotiate_request_cb(config, reneg, nullptr), VRIX_ERR_INVALID_STATE);
    EXPECT_VRIX_OK(vrix_config_set_max_blinding_delay(config, 3));
    // The delay is stored together with a flag that marks it as chosen by the caller.
    EXPECT_EQ(config->custom_blinding_set, 1u);
    EXPECT_EQ(config->max_blinding, 3u);

    // The unsafe setting is allowed only while the library believes it runs in a unit test. The
    // flag is turned on again below, both for the second attempt and for later tests.
    vrix_in_unit_test_set(false);
    EXPECT_VRIX_FAIL(vrix_config_set_unsafe_for_testing(config), VRIX_ERR_NOT_IN_TEST);
    EXPECT_EQ(config->check_ocsp, 1u);
    vrix_in_unit_test_set(true);
    EXPECT_VRIX_OK(vrix_config_set_unsafe_for_testing(config));
    EXPECT_EQ(config->check_ocsp, 0u);
    EXPECT_EQ(config->disable_x509_verification, 1u);
}

// These three only have to be registered, because the cache switch looks for their presence. They
// store and find nothing.
int no_store(vrix_connection *, void *, uint64_t, const void *, uint64_t, const void *, uint64_t) { return 0; }
int no_retrieve(vrix_connection *, void *, const void *, uint64_t, void *, uint64_t *) { return 0; }
int no_delete(vrix_connection *, void *, const void *, uint64_t) { return 0; }

TEST_F(VrixConfig, TicketsAndSessionCacheSwitches)
{
    Config config;
    // The call reports success even though the cache stays off, so callers cannot learn the
    // outcome from the return value.
    EXPECT_VRIX_OK(vrix_config_set_session_cache_onoff(config, 1));
    EXPECT_EQ(config->use_session_cache, 0u);  // without the three callbacks the cache stays off
    EXPECT_EQ(config->ticket_keys, nullptr);
    const uint8_t name[] = "k";
    uint8_t key[] = { 1, 2, 3 };
    EXPECT_VRIX_OK(vrix_config_add_ticket_crypto_key(config, name, 1, key, sizeof key, 0));  // nothing on: ignored
    EXPECT_EQ(config->ticket_keys, nullptr);

    EXPECT_VRIX_OK(vrix_config_set_session_tickets_onoff(config, 1));
    // Switching tickets on creates the key store and asks for one ticket per connection by
    // default.
    EXPECT_EQ(config->initial_tickets_to_send, 1);
    ASSERT_NE(config->ticket_keys, nullptr);
    // A value other than the default of 1, so a second switch-on that reset the count would be
    // noticed.
    config->initial_tickets_to_send = 4;
    EXPECT_VRIX_OK(vrix_config_set_session_tickets_onoff(config, 1));  // already on: nothing
    EXPECT_EQ(config->initial_tickets_to_send, 4);

    EXPECT_VRIX_OK(vrix_config_set_cache_store_callback(config, no_store, nullptr));
    EXPECT_VRIX_OK(vrix_config_set_cache_retrieve_callback(config, no_retrieve, nullptr));
    EXPECT_VRIX_OK(vrix_config_set_cache_delete_callback(config, no_delete, nullptr));
    // The same call as at the start of the test; it takes effect now that store, retrieve and
    // delete are all set.
    EXPECT_VRIX_OK(vrix_config_set_session_cache_onoff(config, 1));
    EXPECT_EQ(config->use_session_cache, 1u);
    EXPECT_VRIX_OK(vrix_config_set_session_tickets_onoff(config, 0));
    EXPECT_NE(config->ticket_keys, nullptr);  // the cache still needs the keys
    // Tickets are already off, so this removes the last user of the key store and the store is
    // freed.
    EXPECT_VRIX_OK(vrix_config_set_session_cache_onoff(config, 0));
    EXPECT_EQ(config->ticket_keys, nullptr);
}

// Reads raw bytes by offset, so the expected values depend on the struct's layout: name at 0 to
// 15, key at 16 to 47, then 12 more derived bytes at 48 to 59.
std::string key_hex(const vrix_ticket_key *k, size_t offset, size_t n)
{
    return to_hex(reinterpret_cast<const uint8_t *>(k) + offset, n);
}

TEST_F(VrixConfig, TicketKeysAreDerivedCheckedAndBounded)
{
    Config config;
    FakeClock wall;
    wall.now = 1234 * kSec;
    EXPECT_VRIX_OK(vrix_config_set_wall_clock(config, FakeClock::read, &wall));
    EXPECT_VRIX_OK(vrix_config_set_session_tickets_onoff(config, 1));

    // RFC 5869 A.3: 22 bytes of 0x0b, no salt, no info.
    std::vector<uint8_t> ikm(22, 0x0b);
    // The final 0 is the introduction time and means now, so the key takes the fake clock's 1234
    // s.
    EXPECT_VRIX_OK(vrix_config_add_ticket_crypto_key(config, reinterpret_cast<const uint8_t *>("first"), 5,
                                                     ikm.data(), (uint32_t) ikm.size(), 0));
    vrix_ticket_key *k = nullptr;
    ASSERT_EQ(vrix_array_get(config->ticket_keys, 0, reinterpret_cast<void **>(&k)), 0);
    // An independent HKDF-SHA256: one extract step with an empty salt, then two expand rounds of
    // 32 bytes. The 64 bytes are cut to 44, which are the 32-byte key and the 12 bytes after it.
    std::string okm = run_python(
            "import hmac, hashlib\n"
            "prk = hmac.new(b'', bytes([11]) * 22, hashlib.sha256).digest()\n"
            "t, out = b'', b''\n"
            "for i in (1, 2):\n"
            "    t = hmac.new(prk, t + bytes([i]), hashlib.sha256).digest()\n"
            "    out += t\n"
            "print(out[:44].hex())\n",
            "");
    // The newline is added because Python's print ends its output with one.
    EXPECT_EQ(key_hex(k, 16, 32) + key_hex(k, 48, 12) + "\n", okm);
    // The same result as fixed text, so an error shared by the library and the script would still
    // be caught.
    EXPECT_EQ(key_hex(k, 16, 32), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
    EXPECT_EQ(key_hex(k, 48, 12), "9d201395faa4b61a96c8b2fb");
    // A short name is padded with zeros to the full 16 bytes: 5 letters and 11 zeros.
    EXPECT_EQ(key_hex(k, 0, 16), to_hex(reinterpret_cast<const uint8_t *>("first\0\0\0\0\0\0\0\0\0\0\0"), 16));
    EXPECT_EQ(k->intro_timestamp, 1234 * kSec);
    // Name, key and the 12 derived bytes take 60, which leaves 12 for the timestamp and alignment.
    // An added field would upset the offsets used above.
    EXPECT_EQ(sizeof(vrix_ticket_key), 72u);

    uint8_t other[] = { 9, 9, 9 };
    // Names must have 1 to 16 bytes, and key material must not be empty. The last two rows show
    // that the name and the material must each be new: "first" repeats a name, while "again"
    // brings the first key's material under a new name.
    struct {
        const char *name;
        uint32_t name_len;
        uint8_t *key;
        uint32_t key_len;
        int error;
    } refused[] = {
        { "seventeen-bytes!!", 17, other, 3, VRIX_ERR_INVALID_TICKET_KEY_NAME_OR_NAME_LENGTH },
        { "x", 0, other, 3, VRIX_ERR_INVALID_TICKET_KEY_NAME_OR_NAME_LENGTH },
        { "zero-key", 8, other, 0, VRIX_ERR_INVALID_TICKET_KEY_LENGTH },
        { "first", 5, other, 3, VRIX_ERR_INVALID_TICKET_KEY_NAME_OR_NAME_LENGTH },
        { "again", 5, ikm.data(), (uint32_t) ikm.size(), VRIX_ERR_TICKET_KEY_NOT_UNIQUE },
    };
    for (const auto &tc : refused) {
        EXPECT_VRIX_FAIL(vrix_config_add_ticket_crypto_key(config, reinterpret_cast<const uint8_t *>(tc.name),
                                                           tc.name_len, tc.key, tc.key_len, 100),
                         tc.error);
    }
    // Sixteen bytes is the longest name allowed, one less than the refused first row.
    EXPECT_VRIX_OK(vrix_config_add_ticket_crypto_key(config, reinterpret_cast<const uint8_t *>("sixteen-bytes!!!"),
                                                     16, other, 3, 1000));
    uint32_t count = 0;
    EXPECT_VRIX_OK(vrix_array_num_elements(config->ticket_keys, &count));
    // Only "first" and the 16-byte name are stored; none of the refused rows left a key behind.
    EXPECT_EQ(count, 2u);

    // Adds 46 keys to the 2 present and so fills the store to its limit of 48. The counter is part
    // of both name and material, since a repeat of either would be refused.
    for (uint8_t i = 2; i < 48; i++) {
        uint8_t material[2] = { 0x55, i };
        uint8_t kname[2] = { 'n', i };
        ASSERT_EQ(vrix_config_add_ticket_crypto_key(config, kname, 2, material, 2, 1000), 0) << (int) i;
    }
    uint8_t last[] = { 0x66 };
    EXPECT_VRIX_FAIL(vrix_config_add_ticket_crypto_key(config, reinterpret_cast<const uint8_t *>("49th"), 4, last, 1,
                                                       1000),
                     VRIX_ERR_TICKET_KEY_LIMIT);

    // Once the clock passes both lifetimes the keys expire and the next addition sweeps them.
    wall.now = (1000 + 7200 + 46800) * kSec;
    // The name and material refused at the limit are accepted now, so the failed attempt did not
    // reserve them.
    EXPECT_VRIX_OK(vrix_config_add_ticket_crypto_key(config, reinterpret_cast<const uint8_t *>("49th"), 4, last, 1, 0));
    EXPECT_VRIX_OK(vrix_array_num_elements(config->ticket_keys, &count));
    EXPECT_EQ(count, 2u);  // the key introduced at 1234 s is not yet expired, plus the new one
    // The pointer is fetched again because adding and removing keys may have moved the elements.
    // The surviving key is still at index 0.
    ASSERT_EQ(vrix_array_get(config->ticket_keys, 0, reinterpret_cast<void **>(&k)), 0);
    EXPECT_EQ(k->intro_timestamp, 1234 * kSec);
}

TEST_F(VrixConfig, SupportedGroupsFollowThePolicy)
{
    Config config;
    uint16_t groups[8] = {};
    // A value no call here should return, so a count that was never written would be noticed.
    uint16_t count = 99;
    // Room for exactly the seven groups of the default policy.
    EXPECT_VRIX_OK(vrix_config_get_supported_groups(config, groups, 7, &count));
    EXPECT_EQ(std::vector<uint16_t>(groups, groups + count),
              (std::vector<uint16_t> { 0x11EC, 0x11EB, 0x11ED, 23, 29, 24, 25 }));
    count = 99;
    // With one place too few the call fails and sets the count to 0, so a caller that trusts the
    // count never reads a partial list.
    EXPECT_VRIX_FAIL(vrix_config_get_supported_groups(config, groups, 6, &count), VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    EXPECT_EQ(count, 0);

    EXPECT_VRIX_OK(vrix_config_set_cipher_preferences(config, "default_tls13"));
    EXPECT_VRIX_OK(vrix_config_get_supported_groups(config, groups, 8, &count));
    EXPECT_EQ(std::vector<uint16_t>(groups, groups + count), (std::vector<uint16_t> { 23, 29, 24, 25 }));

    // Policy names are matched without regard to case.
    EXPECT_VRIX_OK(vrix_config_set_cipher_preferences(config, "DEFAULT"));
    EXPECT_EQ(config->security_policy, &security_policy_20251014);
    EXPECT_VRIX_OK(vrix_config_set_cipher_preferences(config, "Default_Fips"));
    EXPECT_EQ(config->security_policy, &security_policy_20251015);
    EXPECT_VRIX_FAIL(vrix_config_set_cipher_preferences(config, "nope"), VRIX_ERR_INVALID_SECURITY_POLICY);
    // The unknown name has not disturbed the policy chosen before it.
    EXPECT_EQ(config->security_policy, &security_policy_20251015);
    EXPECT_STREQ(vrix_find_version_from_security_policy(&security_policy_20251014), "default");
    EXPECT_STREQ(vrix_find_version_from_security_policy(nullptr), "unknown");
    EXPECT_VRIX_FAIL(vrix_config_get_supported_groups(config, groups, 8, nullptr), VRIX_ERR_NULL);
}

TEST_F(VrixConfig, ClocksAndTheTls13DefaultSwitch)
{
    Config config;
    FakeClock mono;
    mono.now = 77;
    EXPECT_VRIX_OK(vrix_config_set_monotonic_clock(config, FakeClock::read, &mono));
    uint64_t now = 0;
    EXPECT_VRIX_OK(vrix_config_monotonic_clock(config, &now));
    EXPECT_EQ(now, 77u);
    // An error from the clock callback reaches the caller as VRIX_ERR_CANCELLED.
    mono.fail = true;
    EXPECT_VRIX_FAIL(vrix_config_monotonic_clock(config, &now), VRIX_ERR_CANCELLED);
    EXPECT_VRIX_FAIL(vrix_config_wall_clock(nullptr, &now), VRIX_ERR_NULL);

    EXPECT_VRIX_OK(vrix_enable_tls13_in_test());
    EXPECT_EQ(vrix_fetch_default_config()->security_policy, &security_policy_20240503);
    // Created after the switch, because a configuration takes its policy from the default in force
    // when it is made.
    Config tls13;
    EXPECT_EQ(tls13->security_policy, &security_policy_20240503);
    // The default is shared by the whole process, so it must be put back or later tests would
    // start from the TLS 1.3 policy.
    EXPECT_VRIX_OK(vrix_disable_tls13_in_test());
    EXPECT_EQ(vrix_fetch_default_config()->security_policy, &security_policy_20251014);
}

}  // namespace

}  // namespace config_test
