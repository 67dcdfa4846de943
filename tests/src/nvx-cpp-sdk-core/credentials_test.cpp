#include "ProfileTestSupport.h"
#include "TestLogSystem.h"

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/platform/Environment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

using Nvx::Auth::NVXCredentials;
using Nvx::Client::UserAgentFeature;
using Nvx::Utils::DateTime;
using NvxTest::ScopedEnv;

namespace {

// Holds a record in storage the test can inspect after the record is gone.
class InPlace {
 public:
  template <typename... Args>
  NVXCredentials& Make(Args&&... args) {
    std::memset(m_storage, 0x5a, sizeof(m_storage));
    return *new (m_storage) NVXCredentials(std::forward<Args>(args)...);
  }
  NVXCredentials& Get() { return *std::launder(reinterpret_cast<NVXCredentials*>(m_storage)); }
  void Destroy() { Get().~NVXCredentials(); }
  bool Holds(const std::string& text) const {
    return std::search(m_storage, m_storage + sizeof(m_storage), text.begin(), text.end()) !=
           m_storage + sizeof(m_storage);
  }

 private:
  alignas(NVXCredentials) char m_storage[sizeof(NVXCredentials)];
};

}  // namespace

TEST(NVXCredentials, DefaultRecordIsEmptyAndNeverExpires) {
  NVXCredentials credentials;
  EXPECT_TRUE(credentials.IsEmpty());
  EXPECT_FALSE(credentials.IsExpired());
  EXPECT_FALSE(credentials.IsComplete());
  EXPECT_EQ(9223372036854775LL, credentials.GetExpiration().Millis());
  EXPECT_TRUE(credentials.GetUserAgentFeatures().empty());
  EXPECT_EQ("", credentials.GetSessionToken());
  EXPECT_EQ("", credentials.GetAccountId());
}

TEST(NVXCredentials, EmptinessAndCompleteness) {
  struct Case {
    const char* accessKey;
    const char* secret;
    bool empty;
    bool complete;
  };
  const Case cases[] = {{"AK", "", false, false}, {"", "SK", false, false}, {"AK", "SK", false, true}, {"", "", true, false}};
  for (const Case& c : cases) {
    NVXCredentials credentials(c.accessKey, c.secret);
    EXPECT_EQ(c.empty, credentials.IsEmpty()) << c.accessKey << "/" << c.secret;
    EXPECT_EQ(c.complete, credentials.IsComplete()) << c.accessKey << "/" << c.secret;
  }
}

TEST(NVXCredentials, ExpiresAtItsExpiration) {
  const DateTime now = DateTime::Now();
  EXPECT_TRUE(NVXCredentials("AK", "SK", "", now - std::chrono::milliseconds(1)).IsExpired());
  EXPECT_TRUE(NVXCredentials("AK", "SK", "", now).IsExpired());
  EXPECT_FALSE(NVXCredentials("AK", "SK", "", now + std::chrono::hours(1)).IsExpired());
  EXPECT_TRUE(NVXCredentials("", "", "", now + std::chrono::hours(1)).IsExpiredOrEmpty());
}

TEST(NVXCredentials, CopiesOwnTheirFeaturesAndMovesLeaveTheSourceEmpty) {
  NVXCredentials original("AK", "SK", "ST");
  original.SetAccountId("123");
  original.AddUserAgentFeature(UserAgentFeature::CREDENTIALS_ENV_VARS);
  original.AddUserAgentFeature(UserAgentFeature::CREDENTIALS_ENV_VARS);
  EXPECT_EQ(1u, original.GetUserAgentFeatures().size());

  NVXCredentials copy = original;
  copy.AddUserAgentFeature(UserAgentFeature::CREDENTIALS_PROFILE);
  EXPECT_EQ(1u, original.GetUserAgentFeatures().size());
  EXPECT_EQ(2u, copy.GetUserAgentFeatures().size());

  NVXCredentials target;
  target = std::move(copy);
  EXPECT_EQ("AK", target.GetNVXAccessKeyId());
  EXPECT_EQ("SK", target.GetNVXSecretKey());
  EXPECT_EQ("ST", target.GetSessionToken());
  EXPECT_EQ("123", target.GetAccountId());
  EXPECT_EQ(2u, target.GetUserAgentFeatures().size());
  EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move): a moved-from record is defined to be empty
  EXPECT_EQ("", copy.GetSessionToken());
  EXPECT_EQ("", copy.GetAccountId());
  EXPECT_TRUE(copy.GetUserAgentFeatures().empty());
}

TEST(NVXCredentials, SecretsLeaveNoTraceInTheirStorage) {
  {
    InPlace record;
    record.Make("AK", "abc", "tok");
    ASSERT_TRUE(record.Holds("abc"));
    record.Destroy();
    EXPECT_FALSE(record.Holds("abc"));
    EXPECT_FALSE(record.Holds("tok"));
    EXPECT_TRUE(record.Holds("AK"));  // the key id is not a secret and is not wiped
  }
  {
    // A shorter secret written over a longer one leaves none of the old tail.
    InPlace record;
    record.Make("AK", "abcdef");
    record.Get().SetNVXSecretKey("xy");
    EXPECT_FALSE(record.Holds("def"));
    record.Destroy();
  }
  {
    // A record moved from keeps no copy of the secret it handed over.
    InPlace record;
    record.Make("AK", "abc", "tok");
    NVXCredentials taken(std::move(record.Get()));
    EXPECT_EQ("abc", taken.GetNVXSecretKey());
    EXPECT_FALSE(record.Holds("abc"));
    EXPECT_FALSE(record.Holds("tok"));
    record.Destroy();
  }
}

namespace {

class ProbeProvider : public Nvx::Auth::NVXCredentialsProvider {
 public:
  NVXCredentials GetNVXCredentials() override { return NVXCredentials(); }
  using NVXCredentialsProvider::IsTimeToRefresh;
  using NVXCredentialsProvider::Reload;
};

}  // namespace

TEST(NVXCredentialsProvider, RefreshIsDueOnFirstUseAndAfterTheInterval) {
  ProbeProvider provider;
  EXPECT_TRUE(provider.IsTimeToRefresh(Nvx::Auth::REFRESH_THRESHOLD));
  provider.Reload();
  EXPECT_FALSE(provider.IsTimeToRefresh(Nvx::Auth::REFRESH_THRESHOLD));
  EXPECT_TRUE(provider.IsTimeToRefresh(-1));
}

TEST(NVXCredentialsProvider, SimpleAndAnonymousProviders) {
  Nvx::Auth::SimpleNVXCredentialsProvider simple(NVXCredentials("AK", "SK", "ST"));
  const NVXCredentials fromSimple = simple.GetNVXCredentials();
  EXPECT_EQ("AK", fromSimple.GetNVXAccessKeyId());
  EXPECT_EQ("ST", fromSimple.GetSessionToken());
  EXPECT_TRUE(fromSimple.GetUserAgentFeatures().empty());
  Nvx::Auth::AnonymousNVXCredentialsProvider anonymous;
  EXPECT_TRUE(anonymous.GetNVXCredentials().IsEmpty());
}

TEST(Environment, GetEnvTreatsUnsetAndEmptyAlike) {
  ScopedEnv env({{"NVX_TEST_SET", "value"}, {"NVX_TEST_EMPTY", ""}, {"NVX_TEST_UNSET", nullptr}});
  EXPECT_EQ("value", Nvx::Environment::GetEnv("NVX_TEST_SET"));
  EXPECT_EQ("", Nvx::Environment::GetEnv("NVX_TEST_EMPTY"));
  EXPECT_EQ("", Nvx::Environment::GetEnv("NVX_TEST_UNSET"));
  EXPECT_EQ("", Nvx::Environment::GetEnv(nullptr));
}

TEST(ProfileLocations, ProfileNameFollowsTheEnvironment) {
  struct Case {
    const char* defaultProfile;
    const char* profile;
    const char* expected;
  };
  const Case cases[] = {
      {"work", "play", "work"}, {"", "play", "play"}, {nullptr, "play", "play"}, {nullptr, nullptr, "default"}, {"", "", "default"}};
  for (const Case& c : cases) {
    ScopedEnv env({{"NVX_DEFAULT_PROFILE", c.defaultProfile}, {"NVX_PROFILE", c.profile}});
    EXPECT_EQ(c.expected, Nvx::Auth::GetConfigProfileName());
  }
}

TEST(ProfileLocations, FilePathsAndProfileDirectory) {
  using Provider = Nvx::Auth::ProfileConfigFileNVXCredentialsProvider;
  {
    ScopedEnv env({{"HOME", "/Users/a"}, {"NVX_CONFIG_FILE", nullptr}, {"NVX_SHARED_CREDENTIALS_FILE", nullptr}});
    EXPECT_EQ("/Users/a/.nvx/credentials", Provider::GetCredentialsProfileFilename());
    EXPECT_EQ("/Users/a/.nvx/config", Nvx::Auth::GetConfigProfileFilename());
    EXPECT_EQ("/Users/a/.nvx", Provider::GetProfileDirectory());
  }
  {
    // Values are used exactly as given: not trimmed, not expanded; empty counts as unset.
    ScopedEnv env({{"HOME", "/h/"}, {"NVX_CONFIG_FILE", "/tmp/c"}, {"NVX_SHARED_CREDENTIALS_FILE", " ~/creds"}});
    EXPECT_EQ("/tmp/c", Nvx::Auth::GetConfigProfileFilename());
    EXPECT_EQ(" ~/creds", Provider::GetCredentialsProfileFilename());
    env.Set("NVX_CONFIG_FILE", "");
    EXPECT_EQ("/h/.nvx/config", Nvx::Auth::GetConfigProfileFilename());
  }
  struct Case {
    const char* file;
    const char* directory;
  };
  const Case cases[] = {{"creds", ""}, {"/etc/nvx/creds", "/etc/nvx"}, {"/creds", ""}, {"a/b", "a"}};
  for (const Case& c : cases) {
    ScopedEnv env("NVX_SHARED_CREDENTIALS_FILE", c.file);
    EXPECT_EQ(c.directory, Provider::GetProfileDirectory()) << c.file;
  }
}

TEST(EnvironmentProvider, ReadsTheVariablesAtEveryCall) {
  struct Case {
    const char* accessKey;
    const char* secret;
    const char* token;
    const char* account;
    bool featured;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, "SK", "ST", "123", false},  // without a key id nothing else is read
      {"AK", nullptr, nullptr, nullptr, true},
      {"AK", "SK", "ST", nullptr, true},
      {"AK", "SK", "", "123", true},
  };
  Nvx::Auth::EnvironmentNVXCredentialsProvider provider;
  for (const Case& c : cases) {
    ScopedEnv env({{"NVX_ACCESS_KEY_ID", c.accessKey},
                   {"NVX_SECRET_ACCESS_KEY", c.secret},
                   {"NVX_SESSION_TOKEN", c.token},
                   {"NVX_ACCOUNT_ID", c.account}});
    const NVXCredentials credentials = provider.GetNVXCredentials();
    const bool read = c.accessKey != nullptr;
    auto expected = [read](const char* value) { return read && value != nullptr ? std::string(value) : std::string(); };
    EXPECT_EQ(expected(c.accessKey), credentials.GetNVXAccessKeyId());
    EXPECT_EQ(expected(c.secret), credentials.GetNVXSecretKey());
    EXPECT_EQ(expected(c.token), credentials.GetSessionToken());
    EXPECT_EQ(expected(c.account), credentials.GetAccountId());
    EXPECT_EQ(9223372036854775LL, credentials.GetExpiration().Millis());
    if (c.featured) {
      EXPECT_EQ(NVXCredentials::FeatureSet{UserAgentFeature::CREDENTIALS_ENV_VARS}, credentials.GetUserAgentFeatures());
      EXPECT_EQ(21, static_cast<int>(*credentials.GetUserAgentFeatures().begin()));
    } else {
      EXPECT_TRUE(credentials.GetUserAgentFeatures().empty());
    }
  }
}

TEST(EnvironmentProvider, LogsThePresenceOfSecretsOnly) {
  NvxTest::ScopedCapture capture;
  ScopedEnv env({{"NVX_ACCESS_KEY_ID", "AKID"}, {"NVX_SECRET_ACCESS_KEY", "S3CR3T"}, {"NVX_SESSION_TOKEN", "T0K3N"}});
  Nvx::Auth::EnvironmentNVXCredentialsProvider().GetNVXCredentials();
  EXPECT_TRUE(capture->Contains("Found credential in environment with access key id AKID"));
  EXPECT_TRUE(capture->Contains("Found secret key"));
  EXPECT_FALSE(capture->Contains("S3CR3T"));
  EXPECT_FALSE(capture->Contains("T0K3N"));
}
