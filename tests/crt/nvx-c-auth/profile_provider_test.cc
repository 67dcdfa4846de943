// The profile provider over temporary shared files: static keys read at each request, commands, refusals.

#include "auth_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/auth/credentials.h>
#include <nvx/common/error.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/nvx_profile.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace profile_provider_test {

namespace {

using auth_test::Cur;
using auth_test::ScopedEnv;
using auth_test::ShutdownCounter;
using auth_test::Str;

nvx_allocator *Alloc() {
    return nvx_default_allocator();
}

// Copies the key id and the secret as text, so it holds no reference to the credentials. Null
// credentials leave both strings empty, which is how the tests recognise a failed request.
struct Answer {
    int calls = 0;
    std::string key_id;
    std::string secret;
    int error = -1;
    static void Callback(nvx_credentials *credentials, int error_code, void *user_data) {
        auto *answer = static_cast<Answer *>(user_data);
        ++answer->calls;
        answer->key_id = credentials ? Str(nvx_credentials_get_access_key_id(credentials)) : "";
        answer->secret = credentials ? Str(nvx_credentials_get_secret_access_key(credentials)) : "";
        answer->error = error_code;
    }
};

// The callback writes to a local variable, so this works only with providers that answer before
// the call returns. The count of 1 checks that.
Answer Ask(nvx_credentials_provider *provider) {
    Answer answer;
    EXPECT_EQ(0, nvx_credentials_provider_get_credentials(provider, &Answer::Callback, &answer));
    EXPECT_EQ(1, answer.calls);
    return answer;
}

class ProfileProvider : public ::testing::Test {
protected:
    void SetUp() override {
        nvx_auth_library_init(Alloc());
        std::string dir = OmbrelTest::TempPattern("nvx_profile_");
        ASSERT_NE(nullptr, mkdtemp(dir.data()));
        dir_ = dir;
        config_ = dir_ + "/config";
        credentials_ = dir_ + "/credentials";
        // The keys profile has just a region here; its key pair is in the credentials file, so the
        // provider has to join the two files. The role profile takes its source keys from that
        // same profile.
        std::ofstream(config_) << "[profile cmd]\ncredential_process = printf '{\"AccessKeyId\":\"AKC\",\"SecretAccessKey\":\"SKC\"}'\n"
                               << "[profile role]\nrole_urx = urx:role/r\nsource_profile = keys\n"
                               << "[profile keys]\nregion = r\n";
        WriteKeys("AK1", "SK1");
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Opening the stream empties the file, so the new pair replaces the old one. The stream closes
    // at the end of the statement, and the next request can read the whole file.
    void WriteKeys(const std::string &id, const std::string &secret) {
        std::ofstream(credentials_) << "[keys]\nnvx_access_key_id = " << id << "\nnvx_secret_access_key = " << secret
                                    << "\n";
    }

    // The cursors point into the caller's text and the fixture's strings, which outlive this call.
    // No bootstrap is ever set, which is what the role test relies on. A null cached collection
    // makes the provider go to the two files.
    nvx_credentials_provider *New(const char *profile, nvx_profile_collection *cached = nullptr, ShutdownCounter *shutdown = nullptr) {
        nvx_credentials_provider_profile_options options = {};
        if (shutdown) {
            options.shutdown_options = shutdown->Options();
        }
        options.profile_name_override = Cur(profile);
        options.config_file_name_override = Cur(config_);
        options.credentials_file_name_override = Cur(credentials_);
        options.profile_collection_cached = cached;
        return nvx_credentials_provider_new_profile(Alloc(), &options);
    }

    std::string dir_, config_, credentials_;
};

// One provider is asked three times while the credentials file changes beneath it: AK1 first, AK2
// after the rewrite, and a failure once the file is gone. Keeping the first answer in the provider
// would break the second step.
TEST_F(ProfileProvider, StaticKeysAreReadAtEveryRequest) {
    ShutdownCounter shutdown;
    nvx_credentials_provider *provider = New("keys", nullptr, &shutdown);
    ASSERT_NE(nullptr, provider);
    Answer first = Ask(provider);
    EXPECT_EQ("AK1", first.key_id);
    EXPECT_EQ("SK1", first.secret);
    WriteKeys("AK2", "SK2");
    EXPECT_EQ("AK2", Ask(provider).key_id);
    // The config file still lists the profile, but without keys. The provider already exists, so
    // the failure comes through the callback and not as a refused creation.
    std::remove(credentials_.c_str());
    Answer gone = Ask(provider);
    EXPECT_EQ("", gone.key_id);
    EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_PROFILE_SOURCE_FAILURE, gone.error);
    nvx_credentials_provider_release(provider);
    EXPECT_EQ(1, shutdown.count);
}

TEST_F(ProfileProvider, CachedCollectionIsNeverReread) {
    nvx_string *path = nvx_string_new_from_c_str(Alloc(), credentials_.c_str());
    nvx_profile_collection *cached = nvx_profile_collection_new_from_file(Alloc(), path, NVX_PST_CREDENTIALS);
    nvx_string_destroy(path);
    ASSERT_NE(nullptr, cached);
    nvx_credentials_provider *provider = New("keys", cached);
    // The test gives up its own reference before asking, so the provider must have taken one of
    // its own to go on using the collection.
    nvx_profile_collection_release(cached);
    ASSERT_NE(nullptr, provider);
    // The file now says AK2, yet the answer must remain AK1, which is what the collection held
    // when it was parsed.
    WriteKeys("AK2", "SK2");
    EXPECT_EQ("AK1", Ask(provider).key_id);
    nvx_credentials_provider_release(provider);
}

// The profile has no static keys, only a command that prints JSON, so the AKC answer shows that
// the command ran.
TEST_F(ProfileProvider, CommandProfilesRunTheirCommand) {
    ShutdownCounter shutdown;
    nvx_credentials_provider *provider = New("cmd", nullptr, &shutdown);
    ASSERT_NE(nullptr, provider);
    Answer answer = Ask(provider);
    EXPECT_EQ("AKC", answer.key_id);
    EXPECT_EQ(0, answer.error);
    nvx_credentials_provider_release(provider);
    EXPECT_EQ(1, shutdown.count); /* the caller's shutdown options, whatever the kind */
}

TEST_F(ProfileProvider, MissingProfilesAndRolesWithoutBootstrapGiveNoProvider) {
    nvx_reset_error();
    EXPECT_EQ(nullptr, New("nope"));
    /* Assuming a role needs the network: no bootstrap, no provider. */
    nvx_reset_error();
    // The error was reset just before, so the invalid argument code comes from this refusal.
    EXPECT_EQ(nullptr, New("role"));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    // With both files gone, the profile that worked in the other tests has nowhere to come from,
    // and creation itself fails.
    std::remove(config_.c_str());
    std::remove(credentials_.c_str());
    EXPECT_EQ(nullptr, New("keys"));
}

}  // namespace

}  // namespace profile_provider_test
