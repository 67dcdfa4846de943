/* The identity-pool provider against the emulator; request bodies checked with python3's json. */

#include "provider_http_support.h"

#include <nvx/auth/auth.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

// Test files are compiled several to a unit: this file's names stay its own.
namespace identity_pool_provider_test {

using namespace provider_test;

namespace {

constexpr const char *kTarget = "NVXVessariIdentityService.GetCredentialsForIdentity";

/* The python3 compact form of a JSON text, or of a python expression. */
std::string PythonJson(const std::string &code) {
    int status = -1;
    std::string out = conn_test::RunCommand({"python3", "-c", "import json,sys;" + code}, &status);
    EXPECT_EQ(0, status);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

/* Token pairs handed over by the per-request callback. */
struct DynamicLogins {
    std::vector<std::pair<std::string, std::string>> pairs;
    int calls = 0;
    static int Get(void *user_data, nvx_credentials_provider_identity_pool_get_token_pairs_completion_fn *completion, void *completion_user_data) {
        auto *self = static_cast<DynamicLogins *>(user_data);
        self->calls++;
        std::vector<nvx_identity_pool_provider_token_pair> array;
        for (const auto &p : self->pairs) {
            array.push_back({nvx_byte_cursor_from_array(p.first.data(), p.first.size()),
                             nvx_byte_cursor_from_array(p.second.data(), p.second.size())});
        }
        completion(array.data(), array.size(), 0, completion_user_data);
        return 0;
    }
};

class IdentityPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEmulator();
        nvx_tls_ctx_options tls_options;
        nvx_tls_ctx_options_init_default_client(&tls_options, nvx_default_allocator());
        tls_ = nvx_tls_client_ctx_new(nvx_default_allocator(), &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
    }
    void TearDown() override { nvx_tls_ctx_release(tls_); }

    nvx_credentials_provider_identity_pool_options Options() {
        nvx_credentials_provider_identity_pool_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
        options.endpoint = nvx_byte_cursor_from_c_str("pool.example.invalid");
        options.identity = nvx_byte_cursor_from_c_str("us-east-1:identity-1");
        options.bootstrap = net_.client();
        options.tls_ctx = tls_;
        options.function_table = RedirectTable();
        return options;
    }
    void Run(nvx_credentials_provider *provider, CredentialsWaiter *waiter) {
        ASSERT_NE(nullptr, provider);
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, waiter));
        ASSERT_TRUE(waiter->WaitFor(1, 30000));
    }
    void Release(nvx_credentials_provider *provider) {
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        shutdown_.Reset();
    }
    void Answer(const std::string &rule) {
        AddRules(std::string(R"([{"method":"POST","path":"/","nvzTarget":")") + kTarget + "\"," + rule + "}]");
    }

    conn_test::Net net_{1};
    nvx_tls_ctx *tls_ = nullptr;
    ShutdownWaiter shutdown_;
};

const std::string kReply =
    R"({"Credentials":{"AccessKeyId":"AK","SecretKey":"pool-secret-818","SessionToken":"pool-token-919","Expiration":1700000000},"IdentityId":"x"})";

}  // namespace

TEST_F(IdentityPoolTest, BodyHeadersAndCredentials) {
    conn_test::LevelLog log;
    Answer(R"("body":")" + Escaped(kReply) + "\"");
    nvx_identity_pool_provider_token_pair configured[] = {
        {nvx_byte_cursor_from_c_str("idp-a.invalid"), nvx_byte_cursor_from_c_str("login-token-a")},
        {nvx_byte_cursor_from_c_str("idp-c.invalid"), nvx_byte_cursor_from_c_str("login \"token\" c")},
    };
    DynamicLogins dynamic;
    dynamic.pairs = {{"idp-b.invalid", "login-token-b"}};
    nvx_byte_cursor role = nvx_byte_cursor_from_c_str("urx:p:iam::1:role/r");
    auto options = Options();
    options.logins = configured;
    options.login_count = 2;
    options.custom_role_urx = &role;
    options.get_token_pairs = DynamicLogins::Get;
    options.get_token_pairs_user_data = &dynamic;
    nvx_credentials_provider *provider = nvx_credentials_provider_new_identity_pool(nvx_default_allocator(), &options);
    CredentialsWaiter waiter;
    Run(provider, &waiter);
    Release(provider);
    ASSERT_EQ(0, waiter.error());
    EXPECT_EQ(1700000000u, nvx_credentials_get_expiration_timepoint_seconds(waiter.credentials()));
    EXPECT_EQ("pool-token-919", Str(nvx_credentials_get_session_token(waiter.credentials())));
    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    const Record &r = records[0];
    EXPECT_EQ("pool.example.invalid", r.Header("host"));
    EXPECT_EQ("application/x-nvz-json-1.1", r.Header("content-type"));
    EXPECT_EQ(kTarget, r.Header("X-Nvz-Target"));
    EXPECT_EQ(std::to_string(r.body.size()), r.Header("Content-Length"));
    std::string expected = PythonJson(
        "print(json.dumps({'IdentityId':'us-east-1:identity-1','CustomRoleUrx':'urx:p:iam::1:role/r',"
        "'Logins':{'idp-a.invalid':'login-token-a','idp-c.invalid':'login \"token\" c','idp-b.invalid':'login-token-b'}},"
        "separators=(',',':')))");
    int status = -1;
    std::string sent = conn_test::RunCommand(
        {"python3", "-c", "import json,sys;print(json.dumps(json.loads(sys.argv[1]),separators=(',',':')))", r.body}, &status);
    ASSERT_EQ(0, status);
    while (!sent.empty() && sent.back() == '\n') sent.pop_back();
    EXPECT_EQ(expected, sent);
    for (const char *secret : {"pool-secret-818", "pool-token-919", "login-token-a", "login-token-b"}) {
        EXPECT_EQ(0u, log.Count(secret)) << secret;
    }
}

TEST_F(IdentityPoolTest, WithoutLoginsTheBodyHoldsOnlyTheIdentity) {
    Answer(R"("body":")" + Escaped(kReply) + "\"");
    auto options = Options();
        nvx_credentials_provider *provider = nvx_credentials_provider_new_identity_pool(nvx_default_allocator(), &options);
    CredentialsWaiter waiter;
    Run(provider, &waiter);
    Release(provider);
    EXPECT_EQ(0, waiter.error());
    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    int status = -1;
    std::string keys = conn_test::RunCommand(
        {"python3", "-c", "import json,sys;print(sorted(json.loads(sys.argv[1]).keys()))", records[0].body}, &status);
    EXPECT_EQ("['IdentityId']\n", keys);
}

TEST_F(IdentityPoolTest, DuplicateLoginNamesFailWithoutARequest) {
    Answer(R"("body":")" + Escaped(kReply) + "\"");
    nvx_identity_pool_provider_token_pair configured[] = {
        {nvx_byte_cursor_from_c_str("idp.invalid"), nvx_byte_cursor_from_c_str("one")},
    };
    DynamicLogins dynamic;
    dynamic.pairs = {{"idp.invalid", "two"}};
    auto options = Options();
    options.logins = configured;
    options.login_count = 1;
    options.get_token_pairs = DynamicLogins::Get;
    options.get_token_pairs_user_data = &dynamic;
    nvx_credentials_provider *provider = nvx_credentials_provider_new_identity_pool(nvx_default_allocator(), &options);
    CredentialsWaiter waiter;
    Run(provider, &waiter);
    Release(provider);
    EXPECT_NE(0, waiter.error());
    EXPECT_EQ(nullptr, waiter.credentials());
    EXPECT_EQ(0u, Requests().size());
}

TEST_F(IdentityPoolTest, StatusesResetsAndLimits) {
    struct Case {
        std::string rules;
        int error;
        size_t requests;
    } cases[] = {
        {std::string(R"([{"method":"POST","path":"/","status":400,"body":"{}"}])"), NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, 1},
        {std::string(R"([{"method":"POST","path":"/","reset":true,"times":1},{"method":"POST","path":"/","body":")") +
             Escaped(kReply) + "\"}]",
         0, 2},
        {std::string(R"([{"method":"POST","path":"/","bodySize":10001}])"), NVX_ERROR_SHORT_BUFFER, 1},
        {std::string(R"([{"method":"POST","path":"/","body":"{\"Credentials\":{\"AccessKeyId\":\"a\",\"SecretKey\":\"s\",\"SessionToken\":\"t\"}}","times":1},{"method":"POST","path":"/","body":")") +
             Escaped(kReply) + "\"}]",
         0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rules.substr(0, 70));
        ResetEmulator();
        AddRules(c.rules);
        auto options = Options();
        nvx_credentials_provider *provider = nvx_credentials_provider_new_identity_pool(nvx_default_allocator(), &options);
        CredentialsWaiter waiter;
        Run(provider, &waiter);
        Release(provider);
        EXPECT_EQ(1, waiter.calls());
        EXPECT_EQ(c.error, waiter.error());
        EXPECT_EQ(c.requests, Requests().size());
    }
}

TEST_F(IdentityPoolTest, CachingFormAsksOnceWithinFifteenMinutes) {
    std::string far_reply = kReply;
    far_reply.replace(far_reply.find("1700000000"), 10, "4102444800");
    Answer(R"("body":")" + Escaped(far_reply) + "\"");
    /* Expiring far ahead, so only the 15-minute refresh could ask again. */
    auto options = Options();
    nvx_credentials_provider *provider = nvx_credentials_provider_new_identity_pool_caching(nvx_default_allocator(), &options);
    ASSERT_NE(nullptr, provider);
    CredentialsWaiter first, second;
    Run(provider, &first);
    Run(provider, &second);
    Release(provider);
    EXPECT_EQ(0, first.error());
    EXPECT_EQ(0, second.error());
    EXPECT_EQ(1u, Requests().size());
}

TEST_F(IdentityPoolTest, RequiredOptions) {
    auto options = Options();
    options.identity = nvx_byte_cursor_from_c_str("");
    EXPECT_EQ(nullptr, nvx_credentials_provider_new_identity_pool(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    options = Options();
    options.tls_ctx = nullptr;
    EXPECT_EQ(nullptr, nvx_credentials_provider_new_identity_pool(nvx_default_allocator(), &options));
}

}  // namespace identity_pool_provider_test
