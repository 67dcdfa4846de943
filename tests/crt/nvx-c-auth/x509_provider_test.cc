/* The X.509 credentials provider against the emulator (TLS is left to the transport seam). */

#include "provider_http_support.h"

#include <nvx/auth/auth.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

using namespace provider_test;

namespace {

class X509ProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEmulator();
        nvx_tls_ctx_options tls_options;
        nvx_tls_ctx_options_init_default_client(&tls_options, nvx_default_allocator());
        tls_ = nvx_tls_client_ctx_new(nvx_default_allocator(), &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
        nvx_tls_connection_options_init_from_ctx(&connection_options_, tls_);
    }
    void TearDown() override {
        nvx_tls_connection_options_clean_up(&connection_options_);
        nvx_tls_ctx_release(tls_);
    }
    nvx_credentials_provider *NewProvider() {
        nvx_credentials_provider_x509_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
        options.bootstrap = net_.client();
        options.tls_connection_options = &connection_options_;
        options.thing_name = nvx_byte_cursor_from_c_str("thing-1");
        options.role_alias = nvx_byte_cursor_from_c_str("A");
        options.endpoint = nvx_byte_cursor_from_c_str("creds.device.invalid");
        options.function_table = RedirectTable();
        return nvx_credentials_provider_new_x509(nvx_default_allocator(), &options);
    }
    void Run(CredentialsWaiter *waiter) {
        nvx_credentials_provider *provider = NewProvider();
        ASSERT_NE(nullptr, provider);
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, waiter));
        ASSERT_TRUE(waiter->WaitFor());
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        shutdown_.Reset();
    }

    conn_test::Net net_{1};
    nvx_tls_ctx *tls_ = nullptr;
    nvx_tls_connection_options connection_options_{};
    ShutdownWaiter shutdown_;
};

std::string Padded(const std::string &document, size_t size) {
    std::string out = document;
    out.insert(out.size() - 1, size - document.size(), ' ');
    return out;
}

constexpr const char *kPath = "/role-aliases/A/credentials";

}  // namespace

TEST_F(X509ProviderTest, RequestAndDocument) {
    conn_test::LevelLog log;
    std::string document =
        R"({"credentials":{"accessKeyId":"AK","secretAccessKey":"x509-secret-616","sessionToken":"x509-token-717","expiration":"2030-01-01T00:00:00Z"}})";
    AddRules(std::string(R"([{"method":"GET","path":")") + kPath + R"(","body":")" + Escaped(document) + R"("}])");
    CredentialsWaiter waiter;
    Run(&waiter);
    ASSERT_EQ(0, waiter.error());
    EXPECT_EQ("x509-token-717", Str(nvx_credentials_get_session_token(waiter.credentials())));
    EXPECT_EQ(1893456000u, nvx_credentials_get_expiration_timepoint_seconds(waiter.credentials()));
    ManagerRequest asked = LastManagerRequest();
    EXPECT_EQ("creds.device.invalid", asked.host);
    EXPECT_EQ(443u, asked.port);
    EXPECT_TRUE(asked.tls);
    EXPECT_EQ(2048u, asked.initial_window_size);
    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(kPath, records[0].target);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"x-nvzn-iot-thingname", "thing-1"},
        {"Accept", "*/*"},
        {"User-Agent", "nvx-sdk-crt/x509-credentials-provider"},
        {"Connection", "keep-alive"},
        {"Host", "creds.device.invalid"},
    };
    ASSERT_GE(records[0].headers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], records[0].headers[i]);
    }
    EXPECT_EQ(0u, log.Count("x509-secret-616"));
    EXPECT_EQ(0u, log.Count("x509-token-717"));
}

TEST_F(X509ProviderTest, LimitsAndFailures) {
    const std::string good = R"({"credentials":{"accessKeyId":"AK","secretAccessKey":"s","sessionToken":"t"}})";
    struct Case {
        std::string rule;
        int error;
    } cases[] = {
        {R"("body":")" + Escaped(Padded(good, 2048)) + "\"", 0},
        {R"("body":")" + Escaped(Padded(good, 2049)) + "\"", NVX_ERROR_SHORT_BUFFER},
        {R"("body":")" + Escaped(R"({"credentials":{"accessKeyId":"AK","secretAccessKey":"s"}})") + "\"",
         NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE},
        {R"("status":403,"body":"{}")", NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE},
        {R"("status":500,"body":"{}")", NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule.substr(0, 60));
        ResetEmulator();
        AddRules(std::string(R"([{"method":"GET","path":")") + kPath + "\"," + c.rule + "}]");
        CredentialsWaiter waiter;
        Run(&waiter);
        EXPECT_EQ(1, waiter.calls());
        EXPECT_EQ(c.error, waiter.error());
        EXPECT_EQ(c.error == 0, waiter.credentials() != nullptr);
        if (c.error == 0) {
            /* No expiration: never. */
            EXPECT_EQ(NVX_CREDENTIALS_NEVER_EXPIRE, nvx_credentials_get_expiration_timepoint_seconds(waiter.credentials()));
        }
        EXPECT_EQ(1u, Requests().size());
    }
}

TEST_F(X509ProviderTest, RequiredOptions) {
    nvx_credentials_provider_x509_options options{};
    options.bootstrap = net_.client();
    options.thing_name = nvx_byte_cursor_from_c_str("thing");
    options.role_alias = nvx_byte_cursor_from_c_str("A");
    EXPECT_EQ(nullptr, nvx_credentials_provider_new_x509(nvx_default_allocator(), &options));
    options.tls_connection_options = &connection_options_;
    options.role_alias = nvx_byte_cursor_from_c_str("");
    EXPECT_EQ(nullptr, nvx_credentials_provider_new_x509(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}
