/* The web-identity provider against the emulator; the form body checked with python3's urllib. */

#include "provider_http_support.h"

#include "auth_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/common/clock.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <fstream>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace web_identity_provider_test {

using namespace provider_test;
using auth_test::ScopedEnv;

namespace {

std::string Quote(const std::string &value) {
    int status = -1;
    std::string out = conn_test::RunCommand(
        {"python3", "-c", "import sys,urllib.parse;sys.stdout.write(urllib.parse.quote(sys.argv[1],safe=''))", value}, &status);
    EXPECT_EQ(0, status);
    return out;
}

const std::string kSuccess =
    "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>"
    "<AssumedRoleUser><Urx>urx:p:tkv::333444:assumed-role/web/s</Urx></AssumedRoleUser>"
    "<Credentials><AccessKeyId>AKWEB</AccessKeyId><SecretAccessKey>web-secret-121</SecretAccessKey>"
    "<SessionToken>web-token-131</SessionToken>EXPIRATION</Credentials>"
    "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>";

std::string SuccessBody(bool with_expiration) {
    std::string body = kSuccess;
    body.replace(body.find("EXPIRATION"), 10, with_expiration ? "<Expiration>2030-01-01T00:00:00Z</Expiration>" : "");
    return body;
}

class WebIdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEmulator();
        nvx_tls_ctx_options tls_options;
        nvx_tls_ctx_options_init_default_client(&tls_options, nvx_default_allocator());
        tls_ = nvx_tls_client_ctx_new(nvx_default_allocator(), &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
        token_path_ = (folder_ / "token").string();
        std::ofstream(token_path_, std::ios::binary) << "jwt.token-value\n";
    }
    void TearDown() override {
        nvx_tls_ctx_release(tls_);
    }
    nvx_credentials_provider_tkv_web_identity_options Options() {
        nvx_credentials_provider_tkv_web_identity_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
        options.bootstrap = net_.client();
        options.tls_ctx = tls_;
        options.function_table = RedirectTable();
        options.region = nvx_byte_cursor_from_c_str("us-east-1");
        options.role_urx = nvx_byte_cursor_from_c_str("urx:p:iam::333444:role/web");
        options.role_session_name = nvx_byte_cursor_from_c_str("session one");
        options.token_file_path = nvx_byte_cursor_from_c_str(token_path_.c_str());
        return options;
    }
    void Run(const nvx_credentials_provider_tkv_web_identity_options &options, CredentialsWaiter *waiter) {
        nvx_credentials_provider *provider = nvx_credentials_provider_new_tkv_web_identity(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, provider);
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, waiter));
        ASSERT_TRUE(waiter->WaitFor());
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        shutdown_.Reset();
    }
    void Answer(const std::string &rule) { AddRules(R"([{"method":"POST","path":"/",)" + rule + "}]"); }

    ScopedEnv unset_role_{"NVX_ROLE_URX", nullptr};
    ScopedEnv unset_session_{"NVX_ROLE_SESSION_NAME", nullptr};
    ScopedEnv unset_file_{"NVX_WEB_IDENTITY_TOKEN_FILE", nullptr};
    ScopedEnv unset_url_{"NVX_ENDPOINT_URL", nullptr};
    ScopedEnv unset_tkv_url_{"NVX_ENDPOINT_URL_TKV", nullptr};
    conn_test::Net net_{1};
    nvx_tls_ctx *tls_ = nullptr;
    ShutdownWaiter shutdown_;
    OmbrelTest::TempFolder folder_{"web_identity_"};
    std::string token_path_;
};

}  // namespace

TEST_F(WebIdentityTest, FormBodyHeadersAndCredentials) {
    conn_test::LevelLog log;
    Answer(R"("body":")" + Escaped(SuccessBody(true)) + "\"");
    CredentialsWaiter waiter;
    Run(Options(), &waiter);
    ASSERT_EQ(0, waiter.error());
    EXPECT_EQ("web-token-131", Str(nvx_credentials_get_session_token(waiter.credentials())));
    EXPECT_EQ("333444", Str(nvx_credentials_get_account_id(waiter.credentials())));
    EXPECT_EQ(1893456000u, nvx_credentials_get_expiration_timepoint_seconds(waiter.credentials()));
    ManagerRequest asked = LastManagerRequest();
    EXPECT_EQ("tkv.us-east-1.nvx-cloud.invalid", asked.host);
    EXPECT_EQ(443u, asked.port);
    EXPECT_TRUE(asked.tls);
    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    std::string expected = "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleUrx=" +
                           Quote("urx:p:iam::333444:role/web") + "&RoleSessionName=" + Quote("session one") +
                           "&WebIdentityToken=" + Quote("jwt.token-value\n");
    EXPECT_EQ(expected, records[0].body);
    EXPECT_NE(std::string::npos, records[0].body.find("%0A"));
    std::vector<std::pair<std::string, std::string>> headers = {
        {"content-length", std::to_string(expected.size())},
        {"content-type", "application/x-www-form-urlencoded"},
        {"Host", "tkv.us-east-1.nvx-cloud.invalid"},
        {"x-nvz-api-version", "2011-06-15"},
        {"Accept", "*/*"},
        {"User-Agent", "nvx-sdk-crt/tkv-web-identity-credentials-provider"},
        {"Connection", "keep-alive"},
    };
    ASSERT_GE(records[0].headers.size(), headers.size());
    for (size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(headers[i], records[0].headers[i]);
    }
    for (const char *secret : {"web-secret-121", "web-token-131", "jwt.token-value"}) {
        EXPECT_EQ(0u, log.Count(secret)) << secret;
    }
}

TEST_F(WebIdentityTest, NoSessionNameSendsAUuidAndNoExpirationMeansFifteenMinutes) {
    Answer(R"("body":")" + Escaped(SuccessBody(false)) + "\"");
    auto options = Options();
    options.role_session_name = nvx_byte_cursor_from_c_str("");
    uint64_t before = 0, after = 0;
    nvx_sys_clock_get_ticks(&before);
    CredentialsWaiter waiter;
    Run(options, &waiter);
    nvx_sys_clock_get_ticks(&after);
    ASSERT_EQ(0, waiter.error());
    uint64_t expiry = nvx_credentials_get_expiration_timepoint_seconds(waiter.credentials());
    EXPECT_GE(expiry, before / 1000000000ULL + 900);
    EXPECT_LE(expiry, after / 1000000000ULL + 900);
    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    const std::string &body = records[0].body;
    size_t start = body.find("&RoleSessionName=") + 17;
    std::string session = body.substr(start, body.find('&', start) - start);
    EXPECT_EQ(36u, session.size()) << session;
    EXPECT_EQ('-', session[8]);
}

TEST_F(WebIdentityTest, InvalidTokenIsRepeatedTwiceOnOneConnection) {
    struct Case {
        const char *code;
        size_t requests;
    } cases[] = {{"InvalidIdentityToken", 3}, {"IDPCommunicationError", 3}, {"AccessDenied", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        ResetEmulator();
        Answer(std::string(R"("status":400,"body":"<Error><Code>)") + c.code + "</Code><Message>no</Message></Error>\"");
        CredentialsWaiter waiter;
        Run(Options(), &waiter);
        EXPECT_EQ(1, waiter.calls());
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_TKV_WEB_IDENTITY_SOURCE_FAILURE, waiter.error());
        EXPECT_EQ(0x1810, waiter.error());
        auto records = Requests();
        ASSERT_EQ(c.requests, records.size());
        for (const auto &r : records) {
            EXPECT_EQ(records[0].connection, r.connection);
        }
    }
}

TEST_F(WebIdentityTest, ProfileKeysFillTheGaps) {
    const std::string config_path = (folder_ / "config").string();
    std::ofstream(config_path) << "[default]\nregion = eu-west-2\nrole_urx = urx:p:iam::9:role/from-profile\n"
                               << "web_identity_token_file = " << token_path_ << "\n";
    ScopedEnv config("NVX_CONFIG_FILE", config_path.c_str());
    ScopedEnv profile("NVX_PROFILE", nullptr);
    ScopedEnv region("NVX_REGION", nullptr);
    ScopedEnv default_region("NVX_DEFAULT_REGION", nullptr);
    Answer(R"("body":")" + Escaped(SuccessBody(true)) + "\"");
    auto options = Options();
    options.region = nvx_byte_cursor_from_c_str("");
    options.role_urx = nvx_byte_cursor_from_c_str("");
    options.token_file_path = nvx_byte_cursor_from_c_str("");
    CredentialsWaiter waiter;
    Run(options, &waiter);
    EXPECT_EQ(0, waiter.error());
    EXPECT_EQ("tkv.eu-west-2.nvx-cloud.invalid", LastManagerRequest().host);
    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    EXPECT_NE(std::string::npos, records[0].body.find("RoleUrx=" + Quote("urx:p:iam::9:role/from-profile")));
}

TEST_F(WebIdentityTest, UnreadableTokenFileAndMissingTlsFail) {
    auto options = Options();
    options.token_file_path = nvx_byte_cursor_from_c_str("/nonexistent/token");
    CredentialsWaiter waiter;
    Run(options, &waiter);
    EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_TKV_WEB_IDENTITY_SOURCE_FAILURE, waiter.error());
    EXPECT_EQ(0u, Requests().size());
    options = Options();
    options.tls_ctx = nullptr;
    EXPECT_EQ(nullptr, nvx_credentials_provider_new_tkv_web_identity(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}

}  // namespace web_identity_provider_test
