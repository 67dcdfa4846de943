/* The default credentials chain: which members it builds, the environment answering first, its shutdown. */

#include "auth_test_support.h"
#include "provider_http_support.h"

#include <nvx/auth/auth.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include "TempFolder.h"

using namespace provider_test;

namespace {

class DefaultChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEmulator();
        std::string dir = OmbrelTest::TempPattern("nvx_default_chain_");
        ASSERT_NE(nullptr, mkdtemp(dir.data()));
        home_ = dir;
    }
    void TearDown() override { std::system(("rm -rf '" + home_ + "'").c_str()); }

    nvx_credentials_provider *NewChain() {
        nvx_credentials_provider_chain_default_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
        options.bootstrap = net_.client();
        options.function_table = RedirectTable();
        return nvx_credentials_provider_new_chain_default(nvx_default_allocator(), &options);
    }
    void Release(nvx_credentials_provider *provider) {
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        EXPECT_EQ(1, shutdown_.calls);
        shutdown_.Reset();
    }

    std::string home_;
    ShutdownWaiter shutdown_;
    conn_test::Net net_{2};
};

TEST_F(DefaultChainTest, EnvironmentKeysAnswerAndNothingIsSent) {
    auth_test::ScopedEnv home("HOME", home_.c_str());
    auth_test::ScopedEnv key("NVX_ACCESS_KEY_ID", "AKENV");
    auth_test::ScopedEnv secret("NVX_SECRET_ACCESS_KEY", "SKENV");
    auth_test::ScopedEnv metadata("NVX_CX9_METADATA_DISABLED", "false");
    nvx_credentials_provider *provider = NewChain();
    ASSERT_NE(nullptr, provider);
    CredentialsWaiter waiter;
    ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, &waiter));
    ASSERT_TRUE(waiter.WaitFor());
    EXPECT_EQ(0, waiter.error());
    ASSERT_NE(nullptr, waiter.credentials());
    EXPECT_EQ("AKENV", Str(nvx_credentials_get_access_key_id(waiter.credentials())));
    Release(provider);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(DefaultChainTest, MetadataMemberOnlyWhenNotDisabled) {
    auth_test::ScopedEnv home("HOME", home_.c_str());
    auth_test::ScopedEnv key("NVX_ACCESS_KEY_ID", nullptr);
    auth_test::ScopedEnv secret("NVX_SECRET_ACCESS_KEY", nullptr);
    std::string endpoint = "http://127.0.0.1:" + std::to_string(EmulatorHttpPort());
    auth_test::ScopedEnv metadata_endpoint("NVX_CX9_METADATA_SERVICE_ENDPOINT", endpoint.c_str());
    struct Case {
        const char *value;
        bool metadata;
    } cases[] = {{"FALSE", true}, {nullptr, true}, {"true", false}, {"0", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ResetEmulator();
        AddRules(R"([{"method":"PUT","path":"/latest/api/token","body":"t"},
          {"method":"GET","path":"/latest/meta-data/iam/security-credentials/","body":"role-a"},
          {"method":"GET","path":"/latest/meta-data/iam/security-credentials/role-a",
           "body":"{\"AccessKeyId\":\"AKMD\",\"SecretAccessKey\":\"SKMD\",\"Token\":\"T\",\"Expiration\":\"2031-05-06T07:08:09Z\"}"}])");
        auth_test::ScopedEnv disabled("NVX_CX9_METADATA_DISABLED", c.value);
        conn_test::LevelLog log;
        nvx_credentials_provider *provider = NewChain();
        ASSERT_NE(nullptr, provider);
        EXPECT_EQ(c.metadata ? 1u : 0u, log.Count("ZIVRO credentials provider will be used"));
        EXPECT_EQ(c.metadata ? 0u : 1u, log.Count("neither BRV nor ZIVRO will be used"));
        CredentialsWaiter waiter;
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, &waiter));
        ASSERT_TRUE(waiter.WaitFor());
        EXPECT_EQ(1, waiter.calls());
        if (c.metadata) {
            EXPECT_EQ(0, waiter.error());
            ASSERT_NE(nullptr, waiter.credentials());
            EXPECT_EQ("AKMD", Str(nvx_credentials_get_access_key_id(waiter.credentials())));
        } else {
            EXPECT_EQ(nullptr, waiter.credentials());
            EXPECT_NE(0, waiter.error());
            EXPECT_TRUE(Requests().empty());
        }
        Release(provider);
    }
}

}  // namespace
