// The process provider over real commands (python3) named in a temporary config file.

#include "auth_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/auth/credentials.h>
#include <nvx/common/error.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace process_provider_test {

namespace {

using auth_test::CapturingLogger;
using auth_test::Cur;
using auth_test::ScopedEnv;
using auth_test::ShutdownCounter;
using auth_test::Str;

nvx_allocator *Alloc() {
    return nvx_default_allocator();
}

// Receives one answer and owns a reference to its credentials, which the destructor gives back.
// The error starts at -1, so a callback that never ran is not taken for success.
struct Answer {
    int calls = 0;
    nvx_credentials *credentials = nullptr;
    int error = -1;
    static void Callback(nvx_credentials *credentials, int error_code, void *user_data) {
        auto *answer = static_cast<Answer *>(user_data);
        ++answer->calls;
        // The pointer is kept after the callback returns, so a reference is taken here, and the
        // destructor releases it. On failure the pointer is null, and it goes through the same
        // calls.
        nvx_credentials_acquire(credentials);
        answer->credentials = credentials;
        answer->error = error_code;
    }
    ~Answer() { nvx_credentials_release(credentials); }
};

class ProcessProvider : public ::testing::Test {
protected:
    void SetUp() override {
        nvx_auth_library_init(Alloc());
        std::string dir = OmbrelTest::TempPattern("nvx_process_");
        // mkdtemp writes the final name over the pattern in place, which is why it gets the
        // string's own buffer. The member is set only once the folder exists.
        ASSERT_NE(nullptr, mkdtemp(dir.data()));
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    /* A config file whose profile p runs python3 with the script. */
    std::string Config(const std::string &script) {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before any command can read it. The config below is written the same way.
        std::ofstream(dir_ + "/script.py") << script;
        std::string config = dir_ + "/config";
        std::ofstream(config) << "[profile p]\ncredential_process = python3 " << dir_ << "/script.py\n"
                              << "[profile none]\nregion = r\n";
        return config;
    }

    std::string dir_;
};

// The first script gives all fields and also writes to stderr, which must not spoil the JSON. The
// second gives only the two keys, padded with spaces: a missing token then reads as empty and a
// missing expiration as UINT64_MAX. 1893456000 is 2030-01-01T00:00:00Z in seconds since 1970.
TEST_F(ProcessProvider, CommandOutputBecomesCredentials) {
    struct Case {
        std::string script;
        std::string key_id;
        std::string token;
        uint64_t expiration;
    } cases[] = {
        {"import sys\nsys.stderr.write('noise')\nprint('{\"Version\":1,\"AccessKeyId\":\"AKP\",\"SecretAccessKey\":\"SKP\","
         "\"SessionToken\":\"TP\",\"Expiration\":\"2030-01-01T00:00:00Z\"}')\n",
         "AKP", "TP", 1893456000},
        {"print('  {\"AccessKeyId\":\"AK2\",\"SecretAccessKey\":\"SK2\"}  ')\n", "AK2", "", UINT64_MAX},
    };
    for (const auto &c : cases) {
        // The options name only the profile, so this variable is what leads the provider to the
        // temporary config file. It has to be set before the provider is created.
        ScopedEnv config("NVX_CONFIG_FILE", Config(c.script).c_str());
        ShutdownCounter shutdown;
        nvx_credentials_provider_process_options options = {};
        options.shutdown_options = shutdown.Options();
        options.profile_to_use = Cur("p");
        nvx_credentials_provider *provider = nvx_credentials_provider_new_process(Alloc(), &options);
        ASSERT_NE(nullptr, provider);
        Answer answer;
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, &Answer::Callback, &answer));
        EXPECT_EQ(1, answer.calls); /* before the call returned */
        ASSERT_NE(nullptr, answer.credentials);
        EXPECT_EQ(0, answer.error);
        EXPECT_EQ(c.key_id, Str(nvx_credentials_get_access_key_id(answer.credentials)));
        EXPECT_EQ(c.token, Str(nvx_credentials_get_session_token(answer.credentials)));
        EXPECT_EQ(c.expiration, nvx_credentials_get_expiration_timepoint_seconds(answer.credentials));
        // The count is checked right after the release with no waiting, so the shutdown callback
        // has to run within this call.
        nvx_credentials_provider_release(provider);
        EXPECT_EQ(1, shutdown.count);
    }
}

// Creating the provider and asking it both succeed here, since the command first runs when
// credentials are wanted. The failure arrives through the callback, with null credentials and a
// nonzero error.
TEST_F(ProcessProvider, FailuresAreReportedAndOutputIsNeverLogged) {
    struct Case {
        std::string script;
    } cases[] = {
        {"import sys\nprint('{\"AccessKeyId\":\"AKX\",\"SecretAccessKey\":\"SECRETX\"}')\nsys.exit(1)\n"},
        {"print('{\"AccessKeyId\":\"AKX\",\"SecretAccessKey\":\"SECRETX\"')\n"}, /* cut JSON */
        {"print('{\"Note\":\"SECRETX\"}')\n"},
        {"pass\n"}, /* no output */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        ScopedEnv config("NVX_CONFIG_FILE", Config(c.script).c_str());
        // Made before the provider, so lines logged during its creation are searched as well.
        CapturingLogger logger;
        nvx_credentials_provider_process_options options = {};
        options.profile_to_use = Cur("p");
        nvx_credentials_provider *provider = nvx_credentials_provider_new_process(Alloc(), &options);
        ASSERT_NE(nullptr, provider);
        Answer answer;
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, &Answer::Callback, &answer));
        EXPECT_EQ(1, answer.calls);
        EXPECT_EQ(nullptr, answer.credentials);
        EXPECT_NE(0, answer.error);
        // A nonzero exit and empty output must give the source failure code, which is also pinned
        // as a number. For cut JSON and JSON without keys, any nonzero error will do.
        if (c.script.find("exit(1)") != std::string::npos || c.script == "pass\n") {
            EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_PROCESS_SOURCE_FAILURE, answer.error);
            EXPECT_EQ(0x180F, answer.error);
        }
        // The first three scripts print SECRETX, in output that is refused for different reasons.
        // None of it may turn up in a log line, not even as part of an error message about the
        // output.
        for (const auto &line : logger.Lines()) {
            EXPECT_EQ(std::string::npos, line.find("SECRETX")) << line;
        }
        nvx_credentials_provider_release(provider);
    }
}

// Both profiles are refused at creation, before any request: "none" is in the config file but has
// only a region, and "missing" is not there at all.
TEST_F(ProcessProvider, ProfileWithoutCommandGivesNoProvider) {
    ScopedEnv config("NVX_CONFIG_FILE", Config("pass\n").c_str());
    for (const char *profile : {"none", "missing"}) {
        nvx_credentials_provider_process_options options = {};
        options.profile_to_use = Cur(profile);
        EXPECT_EQ(nullptr, nvx_credentials_provider_new_process(Alloc(), &options)) << profile;
    }
}

}  // namespace

}  // namespace process_provider_test
