/*
 * Profiles that assume a role, over temporary shared files, against the emulator's token service: whose keys sign
 * the AssumeRole request, cycles of source profiles, credential sources and the session name.
 */

#include "provider_http_support.h"

#include "auth_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace profile_role_test {

using namespace provider_test;
using auth_test::ScopedEnv;

namespace {

// The answer to every AssumeRole request in these tests. The account id they expect, 444555666777,
// appears only inside the Urx element. The text has no double quotes or backslashes, so it can be
// pasted into a JSON rule without escaping; keep it so when changing it.
const std::string kReply =
    "<AssumeRoleResponse><AssumeRoleResult><AssumedRoleUser><Urx>urx:p:tkv::444555666777:assumed-role/r/s</Urx>"
    "</AssumedRoleUser><Credentials><AccessKeyId>ASIAPROFILE</AccessKeyId><SecretAccessKey>profile-role-secret"
    "</SecretAccessKey><SessionToken>profile-role-token</SessionToken></Credentials></AssumeRoleResult>"
    "</AssumeRoleResponse>";

// Gives each test a fresh folder with both shared files, an emulator that answers the role
// request, and a network stack. New builds a provider over them, and Ask takes it through one
// request to its shutdown.
class ProfileRoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEmulator();
        // The raw string ends just after the quote that opens the body value. The reply follows,
        // and the last piece closes the string, the object and the array.
        AddRules(R"([{"method":"POST","path":"/","body":")" + kReply + "\"}]");
        // The options are needed only to make the context and are cleaned up straight after. The
        // provider is given a TLS context although RedirectTable drops TLS before connecting to
        // the emulator.
        nvx_tls_ctx_options tls_options;
        nvx_tls_ctx_options_init_default_client(&tls_options, nvx_default_allocator());
        tls_ = nvx_tls_client_ctx_new(nvx_default_allocator(), &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
        std::string dir = OmbrelTest::TempPattern("nvx_profile_role_");
        ASSERT_NE(nullptr, mkdtemp(dir.data()));
        home_ = dir;
        config_ = home_ + "/config";
        credentials_ = home_ + "/credentials";
        // Profile a has no keys of its own and names b, which exists only in the credentials file.
        // Its session name is 70 characters long, over the limit of 64. The self profile has its
        // role here and its keys in the other file, while the two cycle profiles have no keys
        // anywhere. Profile chained sits on top of a, which makes two roles in a row.
        std::ofstream(config_)
            << "[profile a]\nrole_urx = urx:p:iam::444555666777:role/a\nsource_profile = b\nexternal_id = ext-1\n"
            << "role_session_name = " << std::string(70, 's') << "\n"
            << "[profile cycle-a]\nrole_urx = urx:p:iam::1:role/x\nsource_profile = cycle-b\n"
            << "[profile cycle-b]\nrole_urx = urx:p:iam::1:role/y\nsource_profile = cycle-a\n"
            << "[profile self]\nrole_urx = urx:p:iam::1:role/self\nsource_profile = self\n"
            << "[profile env]\nrole_urx = urx:p:iam::1:role/env\ncredential_source = environment\n"
            << "[profile nope]\nrole_urx = urx:p:iam::1:role/nope\ncredential_source = nope\n"
            << "[profile lonely]\nrole_urx = urx:p:iam::1:role/lonely\n"
            << "[profile chained]\nrole_urx = urx:p:iam::1:role/chained\nsource_profile = a\n";
        std::ofstream(credentials_) << "[b]\nnvx_access_key_id = AKB\nnvx_secret_access_key = secret-of-b\n"
                                    << "[self]\nnvx_access_key_id = AKSELF\nnvx_secret_access_key = secret-of-self\n";
    }
    void TearDown() override {
        nvx_tls_ctx_release(tls_);
        std::system(("rm -rf '" + home_ + "'").c_str());
    }

    // Returns null when the profile is refused, with the reason in the last error. The function
    // table sends the provider's connections to the emulator, and the shutdown callback reports to
    // the fixture's waiter, which Ask then waits on.
    nvx_credentials_provider *New(const char *profile) {
        nvx_credentials_provider_profile_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
        options.profile_name_override = nvx_byte_cursor_from_c_str(profile);
        options.config_file_name_override = nvx_byte_cursor_from_c_str(config_.c_str());
        options.credentials_file_name_override = nvx_byte_cursor_from_c_str(credentials_.c_str());
        options.bootstrap = net_.client();
        options.tls_ctx = tls_;
        options.function_table = RedirectTable();
        return nvx_credentials_provider_new_profile(nvx_default_allocator(), &options);
    }

    /* Asks once; the provider is gone (its shutdown seen) when this returns. */
    void Ask(nvx_credentials_provider *provider, CredentialsWaiter *waiter) {
        // A failed ASSERT leaves only this function and not the test that called it, so the tests
        // check the waiter's error for themselves afterwards.
        ASSERT_NE(nullptr, provider);
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, waiter));
        ASSERT_TRUE(waiter->WaitFor());
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        EXPECT_EQ(1, shutdown_.calls);
        // Back to zero, so that a test which asks a second time waits for the second provider's
        // shutdown and not the first one's.
        shutdown_.Reset();
    }

    // This region shows up again in the token service's host name and in the expected signatures,
    // so all of them change together. Members are destroyed in reverse order, which keeps these
    // settings in place until the network stack below is gone.
    ScopedEnv region_{"NVX_REGION", "us-east-2"};
    ScopedEnv profile_{"NVX_PROFILE", nullptr};
    ScopedEnv url_{"NVX_ENDPOINT_URL", nullptr};
    ScopedEnv tkv_url_{"NVX_ENDPOINT_URL_TKV", nullptr};
    conn_test::Net net_{1};
    nvx_tls_ctx *tls_ = nullptr;
    ShutdownWaiter shutdown_;
    std::string home_, config_, credentials_;
};

}  // namespace

// Follows one role from end to end: b's keys sign the request, the reply's keys become the answer,
// and the account id is taken from the Urx. The log is captured from the start, so the secrets are
// looked for in the whole exchange.
TEST_F(ProfileRoleTest, SourceProfileKeysSignTheAssumeRole) {
    conn_test::LevelLog log;
    CredentialsWaiter waiter;
    Ask(New("a"), &waiter);
    ASSERT_EQ(0, waiter.error());
    ASSERT_NE(nullptr, waiter.credentials());
    EXPECT_EQ("ASIAPROFILE", Str(nvx_credentials_get_access_key_id(waiter.credentials())));
    EXPECT_EQ("444555666777", Str(nvx_credentials_get_account_id(waiter.credentials())));
    // The host the provider asked for, noted before the connection was redirected to the loopback
    // address.
    EXPECT_EQ("tkv.us-east-2.nvx-cloud.invalid", LastManagerRequest().host);
    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    const std::string &body = records[0].body;
    /* 70 bytes of session name cut to 64, with a warning. */
    EXPECT_NE(std::string::npos, body.find("&RoleSessionName=" + std::string(64, 's') + "&ExternalId=ext-1&")) << body;
    EXPECT_EQ(1u, log.Count(NVX_LL_WARN, "session_name property is 70 bytes long, but the max is 64"));
    std::string authorization = records[0].Header("Authorization");
    EXPECT_NE(std::string::npos, authorization.find("Credential=AKB/"));
    // The signature is computed afresh from the request as the emulator received it, so a header
    // or body changed after signing would show up as a mismatch.
    EXPECT_EQ(ExpectedAuthorization(records[0], "secret-of-b", "", "us-east-2"), authorization);
    // Neither the key that signs nor the secrets in the reply may appear in the log.
    for (const char *secret : {"secret-of-b", "profile-role-secret", "profile-role-token"}) {
        EXPECT_EQ(0u, log.Count(secret)) << secret;
    }
}

TEST_F(ProfileRoleTest, ChainsAndCycles) {
    {
        SCOPED_TRACE("a profile naming itself, holding keys, signs its own role");
        CredentialsWaiter waiter;
        Ask(New("self"), &waiter);
        EXPECT_EQ(0, waiter.error());
        auto records = Requests();
        // One request shows that the profile's own keys were used directly. Following
        // source_profile back to itself would have asked for the role again.
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(ExpectedAuthorization(records[0], "secret-of-self", "", "us-east-2"), records[0].Header("Authorization"));
    }
    {
        SCOPED_TRACE("two roles in a row: the inner role's credentials sign the outer request");
        // The first block left a request in the record. Clearing it makes the count of two below
        // cover this block alone, and the rule is then added again for the new requests.
        ResetEmulator();
        AddRules(R"([{"method":"POST","path":"/","body":")" + kReply + "\"}]");
        CredentialsWaiter waiter;
        Ask(New("chained"), &waiter);
        EXPECT_EQ(0, waiter.error());
        auto records = Requests();
        // The inner role comes first: request 0 asks for role a with b's keys, and request 1 asks
        // for role chained with the keys from the first reply. The rule matches both requests, so
        // both replies hold the same credentials.
        ASSERT_EQ(2u, records.size());
        EXPECT_NE(std::string::npos, records[0].Header("Authorization").find("Credential=AKB/"));
        // The slash is percent-encoded in the form body. The closing ampersand makes the role name
        // match to its end, so a longer name starting with a would not count.
        EXPECT_NE(std::string::npos, records[0].body.find("role%2Fa&"));
        EXPECT_EQ(ExpectedAuthorization(records[1], "profile-role-secret", "profile-role-token", "us-east-2"),
                  records[1].Header("Authorization"));
        EXPECT_EQ("profile-role-token", records[1].Header("X-Nvz-Security-Token"));
        EXPECT_NE(std::string::npos, records[1].body.find("role%2Fchained&"));
    }
    {
        SCOPED_TRACE("a and b naming each other without keys");
        nvx_reset_error();
        // The cycle is found while the provider is being built, so there is nothing to ask and no
        // shutdown to wait for.
        EXPECT_EQ(nullptr, New("cycle-a"));
        EXPECT_EQ(NVX_AUTH_PROFILE_TKV_CREDENTIALS_PROVIDER_CYCLE_FAILURE, nvx_last_error());
        EXPECT_EQ(0x181D, nvx_last_error());
    }
}

// The environment profile signs with keys from the variables, and two other profiles are refused
// at creation: nope for an unknown source, and lonely for naming neither a source profile nor a
// credential source.
TEST_F(ProfileRoleTest, CredentialSources) {
    {
        SCOPED_TRACE("Environment, matched without regard to case");
        ScopedEnv key("NVX_ACCESS_KEY_ID", "AKENVROLE");
        ScopedEnv secret("NVX_SECRET_ACCESS_KEY", "secret-of-env");
        // Without a session token the request must be signed with the key pair alone, which is why
        // the expected signature is given an empty token.
        ScopedEnv token("NVX_SESSION_TOKEN", nullptr);
        CredentialsWaiter waiter;
        Ask(New("env"), &waiter);
        EXPECT_EQ(0, waiter.error());
        auto records = Requests();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(ExpectedAuthorization(records[0], "secret-of-env", "", "us-east-2"), records[0].Header("Authorization"));
    }
    struct Case {
        const char *profile;
        int error;
    } cases[] = {
        {"nope", NVX_ERROR_INVALID_ARGUMENT},
        {"lonely", NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.profile);
        // Each case starts with no error set, so the code checked below comes from its own refusal
        // and not from the case before.
        nvx_reset_error();
        EXPECT_EQ(nullptr, New(c.profile));
        EXPECT_EQ(c.error, nvx_last_error());
    }
    EXPECT_EQ(34, NVX_ERROR_INVALID_ARGUMENT);
}

// The default chain is given no profile or file names in its options; they come from the variables
// set here. With the key variables null and instance metadata disabled, the answer has to come
// from profile a.
TEST_F(ProfileRoleTest, DefaultChainAssumesTheProfilesRole) {
    ScopedEnv key("NVX_ACCESS_KEY_ID", nullptr);
    ScopedEnv secret("NVX_SECRET_ACCESS_KEY", nullptr);
    ScopedEnv config("NVX_CONFIG_FILE", config_.c_str());
    ScopedEnv credentials("NVX_SHARED_CREDENTIALS_FILE", credentials_.c_str());
    // Overrides the fixture's null value for the length of this test.
    ScopedEnv profile("NVX_PROFILE", "a");
    ScopedEnv metadata("NVX_CX9_METADATA_DISABLED", "true");
    nvx_credentials_provider_chain_default_options options{};
    // The same waiter that New uses, because Ask waits on it for the chain's shutdown too.
    options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
    options.bootstrap = net_.client();
    options.tls_ctx = tls_;
    options.function_table = RedirectTable();
    CredentialsWaiter waiter;
    Ask(nvx_credentials_provider_new_chain_default(nvx_default_allocator(), &options), &waiter);
    EXPECT_EQ(0, waiter.error());
    ASSERT_NE(nullptr, waiter.credentials());
    EXPECT_EQ("ASIAPROFILE", Str(nvx_credentials_get_access_key_id(waiter.credentials())));
    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    EXPECT_NE(std::string::npos, records[0].Header("Authorization").find("Credential=AKB/"));
}

}  // namespace profile_role_test
