/*
 * The login provider against the emulator: the refresh call with its proof header, the answer's credentials, the
 * cache file rewritten, and the failures that send nothing.
 */

#include "provider_http_support.h"

#include "auth_test_support.h"
#include "login_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/common/clock.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace login_provider_test {

using namespace provider_test;
using auth_test::ScopedEnv;

namespace {

const char *kSession = "urx:login:session/me";

std::string Command(const std::vector<std::string> &argv) {
    int status = -1;
    std::string out = conn_test::RunCommand(argv, &status);
    EXPECT_EQ(0, status) << argv.back();
    return out;
}

using test_support::ReadFile;

std::string IsoTime(time_t when) {
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", gmtime(&when));
    return text;
}

std::string JsonText(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out + "\"";
}

const std::string kAnswer =
    "{\"accessToken\":{\"accessKeyId\":\"ASIAFRESH\",\"secretAccessKey\":\"fresh-secret-4\","
    "\"sessionToken\":\"fresh-session-4\"},\"expiresIn\":900,\"refreshToken\":\"refresh-next-4\","
    "\"tokenType\":\"x\"}";

class LoginProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEmulator();
        nvx_tls_ctx_options tls_options;
        nvx_tls_ctx_options_init_default_client(&tls_options, nvx_default_allocator());
        tls_ = nvx_tls_client_ctx_new(nvx_default_allocator(), &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
        std::string dir = OmbrelTest::TempPattern("nvx_login_provider_");
        ASSERT_NE(nullptr, mkdtemp(dir.data()));
        home_ = dir;
        cache_ = home_ + "/cache";
        mkdir(cache_.c_str(), 0700);
        config_ = home_ + "/config";
        key_path_ = home_ + "/dpop.pem";
        Command({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key_path_});
        /* python3's hashlib names the cache file (once: the interpreter starts slowly on a busy machine). */
        static const std::string digest = Command(
            {"python3", "-c", "import hashlib,sys;sys.stdout.write(hashlib.sha256(sys.argv[1].encode()).hexdigest())",
             kSession});
        ASSERT_EQ(64u, digest.size());
        token_path_ = cache_ + "/" + digest + ".json";
        retry_ = FastRetryStrategy(net_.group(), 3);
        WriteConfig("region = us-west-2\n");
    }
    void TearDown() override {
        nvx_retry_strategy_release(retry_);
        nvx_tls_ctx_release(tls_);
        std::system(("rm -rf '" + home_ + "'").c_str());
    }

    void WriteConfig(const std::string &extra) {
        std::ofstream(config_) << "[profile dev]\nlogin_session = " << kSession << "\n" << extra;
    }
    void WriteToken(time_t expires, const char *region) {
        std::ofstream(token_path_)
            << "{\"accessToken\":{\"accessKeyId\":\"ASIAOLD\",\"secretAccessKey\":\"old-secret-1\","
               "\"sessionToken\":\"old-session-1\",\"accountId\":\"123456789012\",\"expiresAt\":\""
            << IsoTime(expires)
            << "\"},\"tokenType\":\"urn:login:token\",\"refreshToken\":\"refresh-old-1\",\"idToken\":\"id-token-1\","
               "\"clientId\":\"urx:login:client\",\"dpopKey\":"
            << JsonText(ReadFile(key_path_)) << (region ? std::string(",\"signInRegion\":\"") + region + "\"" : "")
            << "}";
        chmod(token_path_.c_str(), 0644);
    }

    nvx_credentials_provider_login_options Options() {
        nvx_credentials_provider_login_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
        options.cache_directory = nvx_byte_cursor_from_c_str(cache_.c_str());
        options.profile_name_override = nvx_byte_cursor_from_c_str("dev");
        options.config_file_name_override = nvx_byte_cursor_from_c_str(config_.c_str());
        options.bootstrap = net_.client();
        options.tls_ctx = tls_;
        options.function_table = RedirectTable();
        options.retry_strategy = retry_;
        return options;
    }

    void Run(const nvx_credentials_provider_login_options &options, CredentialsWaiter *waiter) {
        nvx_credentials_provider *provider = nvx_credentials_provider_new_login(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, provider) << nvx_error_name(nvx_last_error());
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, waiter));
        ASSERT_TRUE(waiter->WaitFor());
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        shutdown_.Reset();
    }

    void Answer(const std::string &rule) { AddRules(R"([{"method":"POST","path":"/v1/token",)" + rule + "}]"); }

    ScopedEnv home_env_{"HOME", "/nonexistent-home"};
    ScopedEnv cache_env_{"NVX_LOGIN_CACHE_DIRECTORY", nullptr};
    ScopedEnv profile_env_{"NVX_PROFILE", nullptr};
    ScopedEnv url_{"NVX_ENDPOINT_URL", nullptr};
    ScopedEnv signin_url_{"NVX_ENDPOINT_URL_SIGNIN", nullptr};
    conn_test::Net net_{1};
    nvx_tls_ctx *tls_ = nullptr;
    nvx_retry_strategy *retry_ = nullptr;
    ShutdownWaiter shutdown_;
    std::string home_, cache_, config_, key_path_, token_path_;
};

}  // namespace

TEST_F(LoginProviderTest, RefreshGivesCredentialsAndRewritesTheCache) {
    conn_test::LevelLog log;
    WriteToken(time(nullptr) + 600, "eu-central-1");
    Answer(R"("body":")" + Escaped(kAnswer) + "\"");
    uint64_t before = 0;
    nvx_sys_clock_get_ticks(&before);
    CredentialsWaiter waiter;
    Run(Options(), &waiter);
    ASSERT_EQ(0, waiter.error()) << nvx_error_name(waiter.error());
    nvx_credentials *credentials = waiter.credentials();
    ASSERT_NE(nullptr, credentials);
    EXPECT_EQ("ASIAFRESH", Str(nvx_credentials_get_access_key_id(credentials)));
    EXPECT_EQ("fresh-secret-4", Str(nvx_credentials_get_secret_access_key(credentials)));
    EXPECT_EQ("fresh-session-4", Str(nvx_credentials_get_session_token(credentials)));
    EXPECT_EQ("123456789012", Str(nvx_credentials_get_account_id(credentials)));
    uint64_t expiry = nvx_credentials_get_expiration_timepoint_seconds(credentials);
    EXPECT_GE(expiry, before / 1000000000ULL + 900);
    EXPECT_LE(expiry, before / 1000000000ULL + 960);

    /* The cached token's region wins over the profile's. */
    const std::string host = "eu-central-1.signin.nvx-signin.invalid";
    EXPECT_EQ(host, LastManagerRequest().host);
    EXPECT_EQ(2u, LastManagerRequest().max_connections);
    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    const Record &sent = records[0];
    EXPECT_EQ("POST", sent.method);
    EXPECT_EQ("/v1/token", sent.target);
    const std::string body = R"({"clientId":"urx:login:client","refreshToken":"refresh-old-1","grantType":"refresh_token"})";
    EXPECT_EQ(body, sent.body);
    ASSERT_EQ(4u, sent.headers.size());
    EXPECT_EQ(std::make_pair(std::string("Content-Length"), std::to_string(body.size())), sent.headers[0]);
    EXPECT_EQ(std::make_pair(std::string("Content-Type"), std::string("application/json")), sent.headers[1]);
    EXPECT_EQ("DPoP", sent.headers[2].first);
    EXPECT_EQ(std::make_pair(std::string("Host"), host), sent.headers[3]);
    Command({"python3", "-c", login_test::kProofVerifier, sent.headers[2].second, "https://" + host + "/v1/token",
             key_path_});

    struct stat info{};
    ASSERT_EQ(0, stat(token_path_.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    std::string check = Command({"python3", "-c",
                                 "import json,sys,datetime\n"
                                 "d=json.load(open(sys.argv[1]))\n"
                                 "a=d['accessToken']\n"
                                 "t=datetime.datetime.strptime(a['expiresAt'],'%Y-%m-%dT%H:%M:%SZ')"
                                 ".replace(tzinfo=datetime.timezone.utc).timestamp()\n"
                                 "print(a['accessKeyId'],a['secretAccessKey'],a['sessionToken'],a['accountId'],"
                                 "d['refreshToken'],d['tokenType'],d['idToken'],d['clientId'],d['signInRegion'],"
                                 "d['dpopKey']==open(sys.argv[2]).read(),int(t))\n",
                                 token_path_, key_path_});
    EXPECT_EQ("ASIAFRESH fresh-secret-4 fresh-session-4 123456789012 refresh-next-4 urn:login:token id-token-1 "
              "urx:login:client eu-central-1 True " +
                  std::to_string(expiry) + "\n",
              check);
    for (const char *secret : {"old-secret", "old-session", "refresh-old", "fresh-secret", "fresh-session",
                               "refresh-next", "EC PRIVATE"}) {
        EXPECT_EQ(0u, log.Count(secret)) << secret;
    }
}

TEST_F(LoginProviderTest, RegionFromOptionsThenProfile) {
    WriteToken(time(nullptr) + 600, nullptr);
    struct Case {
        const char *option;
        const char *host;
    } cases[] = {{"ap-south-1", "ap-south-1.signin.nvx-signin.invalid"}, {"", "us-west-2.signin.nvx-signin.invalid"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        auto options = Options();
        options.region = nvx_byte_cursor_from_c_str(c.option);
        nvx_credentials_provider *provider = nvx_credentials_provider_new_login(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, provider);
        EXPECT_EQ(c.host, LastManagerRequest().host);
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        shutdown_.Reset();
    }
}

TEST_F(LoginProviderTest, ExpiredTokenFailsWithoutSending) {
    WriteToken(time(nullptr) - 1, "eu-central-1");
    std::string before = ReadFile(token_path_);
    Answer(R"("body":")" + Escaped(kAnswer) + "\"");
    CredentialsWaiter waiter;
    Run(Options(), &waiter);
    EXPECT_EQ(1, waiter.calls());
    EXPECT_EQ(nullptr, waiter.credentials());
    EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_TOKEN_EXPIRED, waiter.error());
    EXPECT_EQ(0x1824, waiter.error());
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(before, ReadFile(token_path_));
}

TEST_F(LoginProviderTest, RefusedOrUnreadableAnswersKeepTheCache) {
    struct Case {
        const char *rule;
        size_t requests;
        int error;
    } cases[] = {
        {R"("status":400,"body":"{\"error\":\"invalid_grant\"}")", 1, NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE},
        {R"("status":503,"body":"busy")", 4, NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE},
        {R"("body":"{\"accessToken\":{}}")", 1, NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REFRESH_TOKEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        ResetEmulator();
        WriteToken(time(nullptr) + 600, "eu-central-1");
        std::string before = ReadFile(token_path_);
        Answer(c.rule);
        CredentialsWaiter waiter;
        Run(Options(), &waiter);
        EXPECT_EQ(1, waiter.calls());
        EXPECT_EQ(c.error, waiter.error()) << nvx_error_name(waiter.error());
        EXPECT_EQ(c.requests, Requests().size());
        EXPECT_EQ(before, ReadFile(token_path_));
    }
}

TEST_F(LoginProviderTest, CreationNeedsSessionRegionAndProfile) {
    {
        SCOPED_TRACE("no region anywhere, no cached token");
        WriteConfig("");
        ScopedEnv region("NVX_REGION", nullptr);
        nvx_reset_error();
        auto options = Options();
        EXPECT_EQ(nullptr, nvx_credentials_provider_new_login(nvx_default_allocator(), &options));
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_REGION_MISSING, nvx_last_error());
        EXPECT_EQ(0x1821, nvx_last_error());
    }
    {
        SCOPED_TRACE("no login session");
        std::ofstream(config_) << "[profile dev]\nregion = us-west-2\n";
        nvx_reset_error();
        auto options = Options();
        EXPECT_EQ(nullptr, nvx_credentials_provider_new_login(nvx_default_allocator(), &options));
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_SESSION_MISSING, nvx_last_error());
        options.login_session = nvx_byte_cursor_from_c_str(kSession);
        nvx_credentials_provider *provider = nvx_credentials_provider_new_login(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, provider);
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        shutdown_.Reset();
    }
    {
        SCOPED_TRACE("no such profile");
        nvx_reset_error();
        auto options = Options();
        options.profile_name_override = nvx_byte_cursor_from_c_str("absent");
        EXPECT_EQ(nullptr, nvx_credentials_provider_new_login(nvx_default_allocator(), &options));
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_SESSION_MISSING, nvx_last_error());
    }
}

}  // namespace login_provider_test
