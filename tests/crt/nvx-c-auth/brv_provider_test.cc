/* The container credentials provider against the emulator, with host resolution injected into the bootstrap. */

#include "provider_http_support.h"

#include <nvx/auth/auth.h>
#include <nvx/common/string.h>
#include <nvx/io/channel_bootstrap.h>
#include <nvx/io/host_resolver.h>
#include <nvx/io/tls_channel_handler.h>

#include "auth_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace brv_provider_test {

using namespace provider_test;
using auth_test::ScopedEnv;

namespace {

void AddAddress(nvx_allocator *allocator, const nvx_string *host, nvx_array_list *out, const char *text, bool ipv6) {
    nvx_host_address address{};
    address.allocator = allocator;
    address.host = nvx_string_new_from_string(allocator, host);
    address.address = nvx_string_new_from_c_str(allocator, text);
    address.record_type = ipv6 ? NVX_ADDRESS_RECORD_TYPE_AAAA : NVX_ADDRESS_RECORD_TYPE_A;
    nvx_array_list_push_back(out, &address);
}

/*
 * good.invalid is loopback, bad.invalid routable, mixed.invalid one of each (the resolver hands on one address per
 * family); an address literal resolves to itself.
 */
int FakeResolve(nvx_allocator *allocator, const nvx_string *host, nvx_array_list *out, void *) {
    std::string name = nvx_string_c_str(host);
    if (name == "good.invalid") {
        AddAddress(allocator, host, out, "127.0.0.1", false);
    } else if (name == "good6.invalid") {
        AddAddress(allocator, host, out, "::1", true);
    } else if (name == "bad.invalid") {
        AddAddress(allocator, host, out, "10.0.0.1", false);
    } else if (name == "mixed.invalid") {
        AddAddress(allocator, host, out, "127.0.0.1", false);
        AddAddress(allocator, host, out, "2001:db8::1", true);
    } else {
        AddAddress(allocator, host, out, name.c_str(), name.find(':') != std::string::npos);
    }
    return 0;
}

class BrvProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEmulator();
        auto on_gone = [](void *user_data) {
            auto *self = static_cast<BrvProviderTest *>(user_data);
            std::lock_guard<std::mutex> guard(self->gone_.lock);
            self->gone_count_++;
            self->gone_.Notify();
        };
        resolver_shutdown_ = {on_gone, this};
        nvx_host_resolver_default_options resolver_options{};
        resolver_options.max_entries = 8;
        resolver_options.el_group = net_.group();
        resolver_options.shutdown_options = &resolver_shutdown_;
        resolver_ = nvx_host_resolver_new_default(nvx_default_allocator(), &resolver_options);
        nvx_host_resolution_config config = nvx_host_resolver_init_default_resolution_config();
        config.impl = FakeResolve;
        nvx_client_bootstrap_options options{};
        options.event_loop_group = net_.group();
        options.host_resolver = resolver_;
        options.host_resolution_config = &config;
        options.on_shutdown_complete = on_gone;
        options.user_data = this;
        bootstrap_ = nvx_client_bootstrap_new(nvx_default_allocator(), &options);
        nvx_tls_ctx_options tls_options;
        nvx_tls_ctx_options_init_default_client(&tls_options, nvx_default_allocator());
        tls_ = nvx_tls_client_ctx_new(nvx_default_allocator(), &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
        port_ = std::to_string(EmulatorHttpPort());
    }
    void TearDown() override {
        nvx_tls_ctx_release(tls_);
        nvx_client_bootstrap_release(bootstrap_);
        nvx_host_resolver_release(resolver_);
        EXPECT_TRUE(gone_.Wait([&] { return gone_count_ >= 2; }));
    }

    nvx_credentials_provider *FromEnvironment() {
        nvx_credentials_provider_brv_environment_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
        options.bootstrap = bootstrap_;
        options.tls_ctx = tls_;
        options.function_table = RedirectTable();
        return nvx_credentials_provider_new_brv_from_environment(nvx_default_allocator(), &options);
    }
    void Release(nvx_credentials_provider *provider) {
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        shutdown_.Reset();
    }
    /* One get-credentials call to its end. */
    void Get(nvx_credentials_provider *provider, CredentialsWaiter *waiter) {
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, waiter));
        ASSERT_TRUE(waiter->WaitFor(1, 30000));
    }

    conn_test::Net net_{1};
    conn_test::Waiter gone_;
    int gone_count_ = 0;
    nvx_shutdown_callback_options resolver_shutdown_{};
    nvx_host_resolver *resolver_ = nullptr;
    nvx_client_bootstrap *bootstrap_ = nullptr;
    nvx_tls_ctx *tls_ = nullptr;
    ShutdownWaiter shutdown_;
    std::string port_;
};

constexpr const char *kDocument =
    R"({"AccessKeyId":"AKID","SecretAccessKey":"brv-secret-313","Token":"brv-session-414","Expiration":"2030-01-01T00:00:00Z","AccountId":"222"})";

std::string Rule(const std::string &path, const std::string &extra) {
    return R"({"method":"GET","path":")" + path + R"(",)" + extra + "}";
}

}  // namespace

TEST_F(BrvProviderTest, RelativeUriWinsAndIsAskedWithTheToken) {
    conn_test::LevelLog log;
    ScopedEnv relative("NVX_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc");
    ScopedEnv full("NVX_CONTAINER_CREDENTIALS_FULL_URI", "http://bad.invalid/never");
    ScopedEnv token("NVX_CONTAINER_AUTHORIZATION_TOKEN", "env-token-515");
    ScopedEnv token_file("NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE", nullptr);
    std::string body = kDocument;
    std::string escaped;
    for (char c : body) {
        if (c == '"') escaped += "\\\"";
        else escaped += c;
    }
    AddRules("[" + Rule("/v2/credentials/abc", "\"body\":\"" + escaped + "\"") + "]");
    nvx_credentials_provider *provider = FromEnvironment();
    ASSERT_NE(nullptr, provider);
    ManagerRequest asked = LastManagerRequest();
    EXPECT_EQ("169.254.170.12", asked.host);
    EXPECT_EQ(80u, asked.port);
    EXPECT_FALSE(asked.tls);
    CredentialsWaiter waiter;
    Get(provider, &waiter);
    Release(provider);
    ASSERT_EQ(0, waiter.error());
    EXPECT_EQ("222", Str(nvx_credentials_get_account_id(waiter.credentials())));
    EXPECT_EQ(1893456000u, nvx_credentials_get_expiration_timepoint_seconds(waiter.credentials()));
    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("/v2/credentials/abc", records[0].target);
    EXPECT_EQ("env-token-515", records[0].Header("Authorization"));
    EXPECT_EQ("169.254.170.12", records[0].Header("Host"));
    EXPECT_EQ("application/json", records[0].Header("Accept"));
    EXPECT_EQ("identity", records[0].Header("Accept-Encoding"));
    EXPECT_EQ("nvx-sdk-crt/brv-credentials-provider", records[0].Header("User-Agent"));
    for (const char *secret : {"brv-secret-313", "brv-session-414", "env-token-515"}) {
        EXPECT_EQ(0u, log.Count(secret)) << secret;
    }
}

TEST_F(BrvProviderTest, FullUriSchemeAndPort) {
    ScopedEnv relative("NVX_CONTAINER_CREDENTIALS_RELATIVE_URI", nullptr);
    ScopedEnv token("NVX_CONTAINER_AUTHORIZATION_TOKEN", nullptr);
    ScopedEnv token_file("NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE", nullptr);
    struct Case {
        const char *uri;
        uint32_t port;
        bool tls;
    } cases[] = {
        {"HTTPS://creds.example.invalid/get", 443, true},
        {"https://creds.example.invalid:8443/get", 8443, true},
        {"http://good.invalid/get", 80, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        ScopedEnv full("NVX_CONTAINER_CREDENTIALS_FULL_URI", c.uri);
        nvx_credentials_provider *provider = FromEnvironment();
        ASSERT_NE(nullptr, provider);
        ManagerRequest asked = LastManagerRequest();
        EXPECT_EQ(c.port, asked.port);
        EXPECT_EQ(c.tls, asked.tls);
        Release(provider);
    }
    ScopedEnv full("NVX_CONTAINER_CREDENTIALS_FULL_URI", nullptr);
    EXPECT_EQ(nullptr, FromEnvironment());
    EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT, nvx_last_error());
}

TEST_F(BrvProviderTest, PlainHttpHostsMustResolveToAllowedAddresses) {
    ScopedEnv relative("NVX_CONTAINER_CREDENTIALS_RELATIVE_URI", nullptr);
    ScopedEnv token("NVX_CONTAINER_AUTHORIZATION_TOKEN", "t");
    ScopedEnv token_file("NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE", nullptr);
    AddRules("[" + Rule("/creds", R"("body":"{\"AccessKeyId\":\"a\",\"SecretAccessKey\":\"s\",\"Expiration\":\"2030-01-01T00:00:00Z\"}")") + "]");
    struct Case {
        const char *host;
        int error;
    } cases[] = {
        {"good.invalid", 0},
        {"good6.invalid", 0},
        {"bad.invalid", NVX_AUTH_CREDENTIALS_PROVIDER_BRV_INVALID_HOST},
        {"mixed.invalid", NVX_AUTH_CREDENTIALS_PROVIDER_BRV_INVALID_HOST},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        std::string uri = std::string("http://") + c.host + ":" + port_ + "/creds";
        ScopedEnv full("NVX_CONTAINER_CREDENTIALS_FULL_URI", uri.c_str());
        size_t before = Requests().size();
        nvx_credentials_provider *provider = FromEnvironment();
        ASSERT_NE(nullptr, provider);
        CredentialsWaiter waiter;
        Get(provider, &waiter);
        Release(provider);
        EXPECT_EQ(c.error, waiter.error());
        /* A doc without "Token" still gives credentials. */
        EXPECT_EQ(c.error == 0, waiter.credentials() != nullptr);
        EXPECT_EQ(c.error == 0 ? 1u : 0u, Requests().size() - before);
    }
}

TEST_F(BrvProviderTest, TokenFileIsReadForEveryRequestAndWins) {
    const OmbrelTest::TempFolder folder("brv_token_");
    const std::string path = (folder / "token").string();
    auto write = [&](const std::string &text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    };
    write("file-token-1\n");
    ScopedEnv relative("NVX_CONTAINER_CREDENTIALS_RELATIVE_URI", "/creds");
    ScopedEnv token("NVX_CONTAINER_AUTHORIZATION_TOKEN", "env-token");
    ScopedEnv token_file("NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE", path.c_str());
    AddRules("[" + Rule("/creds", R"("body":"{\"AccessKeyId\":\"a\",\"SecretAccessKey\":\"s\",\"Expiration\":\"2030-01-01T00:00:00Z\"}")") + "]");
    nvx_credentials_provider *provider = FromEnvironment();
    ASSERT_NE(nullptr, provider);
    CredentialsWaiter first;
    Get(provider, &first);
    write("file-token-2\r\n");
    CredentialsWaiter second;
    Get(provider, &second);
    EXPECT_EQ(0, first.error());
    EXPECT_EQ(0, second.error());

    unlink(path.c_str());
    size_t before = Requests().size();
    CredentialsWaiter unreadable;
    EXPECT_EQ(-1, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, &unreadable));
    EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_BRV_INVALID_TOKEN_FILE_PATH, nvx_last_error());
    Release(provider);
    EXPECT_EQ(0, unreadable.calls());
    auto records = Requests();
    EXPECT_EQ(before, records.size());
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("file-token-1", records[0].Header("Authorization"));
    EXPECT_EQ("file-token-2", records[1].Header("Authorization"));
}

TEST_F(BrvProviderTest, ClientErrorsEndAtOnceServerErrorsAreRetried) {
    ScopedEnv relative("NVX_CONTAINER_CREDENTIALS_RELATIVE_URI", "/creds");
    ScopedEnv token("NVX_CONTAINER_AUTHORIZATION_TOKEN", nullptr);
    ScopedEnv token_file("NVX_CONTAINER_AUTHORIZATION_TOKEN_FILE", nullptr);
    struct Case {
        const char *rule;
        size_t requests;
    } cases[] = {
        {R"("status":404,"body":"{}")", 1},
        {R"("status":500,"body":"{}")", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        ResetEmulator();
        AddRules("[" + Rule("/creds", c.rule) + "]");
        nvx_credentials_provider *provider = FromEnvironment();
        CredentialsWaiter waiter;
        Get(provider, &waiter);
        Release(provider);
        EXPECT_EQ(1, waiter.calls());
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, waiter.error());
        EXPECT_EQ(c.requests, Requests().size());
    }
}

}  // namespace brv_provider_test
