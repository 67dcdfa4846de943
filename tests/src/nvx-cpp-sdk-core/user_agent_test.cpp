/*
 * These tests pin the exact text of the user agent in its two forms, the flat string built by
 * ComputeUserAgentString and the structured one built by UserAgent::SerializeWithFeatures.
 * Expected strings are assembled from the same version calls, and kernel details come from python3
 * as an independent source. A shared fixture clears the variables that would alter the text and
 * drops the profile cache after each test. The rest covers what feeds those strings: the token
 * filter, the code for each feature, the lookup of settings, and the feature set, which is checked
 * against std::set.
 */
#include <nvx/core/Version.h>
#include <nvx/core/client/RetryStrategy.h>
#include <nvx/core/client/UserAgent.h>
#include <nvx/core/client/UserAgentFeatureSet.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/crt/Version.h>

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "ProfileTestSupport.h"
#include "PythonOracle.h"
#include "TestLogSystem.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace user_agent_test {

using namespace Nvx::Client;

namespace {

// Release and machine as python3's os.uname() reports them.
struct Uname {
  std::string release;
  std::string machine;
};

// Splits the two printed lines at their newlines: for "6.1\nx86_64\n" firstEnd is 3 and secondEnd
// 10, so machine takes 10 - 3 - 1 = 6 characters. Empty output gives two empty strings, which is
// why the flat form test asserts on release first.
Uname PythonUname() {
  NvxTest::PythonScript script("import os\nu = os.uname()\nprint(u.release)\nprint(u.machine)\n");
  const std::string out = script.Run();
  const auto firstEnd = out.find('\n');
  const auto secondEnd = out.find('\n', firstEnd + 1);
  return {out.substr(0, firstEnd), out.substr(firstEnd + 1, secondEnd - firstEnd - 1)};
}

// The leading space is part of the token, so callers append it with no separator of their own.
std::string BuildTokens() {
  return std::string(" lang/cpp#") + Nvx::Version::GetCPPStandard();
}

class UserAgentEnvironment : public ::testing::Test {
 protected:
  // m_env is a reference into m_files, so m_files must stay declared before it. Clearing both
  // variables keeps values from the developer's shell out of the expected strings.
  UserAgentEnvironment() : m_env(m_files.env) {
    m_env.Set("NVX_SDK_UA_APP_ID", nullptr);
    m_env.Set("NVX_EXECUTION_ENV", nullptr);
  }
  // Runs before m_files is destroyed, so the cached profile data of one test does not reach the
  // next.
  ~UserAgentEnvironment() override { Nvx::Config::CleanupConfigAndCredentialsCacheManager(); }

  NvxTest::SharedProfileFiles m_files;
  NvxTest::ScopedEnv& m_env;
};

}  // namespace

// Replacement works byte by byte: a space becomes '_' and other refused bytes become '-', so the
// two UTF-8 bytes of one accented letter give "--". In "a\r\nX: 1" the CR, LF and colon each turn
// into '-', which keeps a value from breaking out of its header line. Null gives an empty string,
// and 300 characters are cut to 256.
TEST(FilterUserAgentToken, KeepsTheTokenAlphabetAndReplacesTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a b", "a_b"},
      {"x(y)", "x-y-"},
      {"\xc3\xa9", "--"},
      {"Darwin#23.1.0", "Darwin#23.1.0"},
      {"a/b.c!#$%&'*+-.^_`|~", "a/b.c!#$%&'*+-.^_`|~"},
      {"a\r\nX: 1", "a--X-_1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, FilterUserAgentToken(c.in.c_str())) << c.in;
  EXPECT_EQ("", FilterUserAgentToken(nullptr));
  EXPECT_EQ(std::string(256, 'z'), FilterUserAgentToken(std::string(300, 'z').c_str()));
}

TEST_F(UserAgentEnvironment, FlatFormNamesTheBuildAndThePlatform) {
  const Uname uname = PythonUname();
  ASSERT_FALSE(uname.release.empty());
  const std::string expected = "nvx-sdk-cpp/1.11.938 ua/2.0 md/nvx-crt#" + Nvx::Crt::CrtVersionString() +
                               " os/Linux#" + FilterUserAgentToken(uname.release.c_str()) + " md/arch#" +
                               uname.machine + BuildTokens() + " md/" + Nvx::Version::GetCompilerVersionString();
  EXPECT_EQ(expected, ComputeUserAgentString());
  EXPECT_EQ(expected, ComputeUserAgentString(nullptr));
  // Without a configuration there is no retry strategy to name, so the token is left out rather
  // than filled with a default.
  EXPECT_EQ(std::string::npos, ComputeUserAgentString().find("cfg/retry-mode#"));

  m_env.Set("NVX_SDK_UA_APP_ID", "MyApp");
  // The flat form lowercases the application id as well as filtering it; the structured form below
  // keeps its case.
  EXPECT_EQ(expected + " app/myapp", ComputeUserAgentString());
  m_env.Set("NVX_SDK_UA_APP_ID", "a\r\nX: 1");
  EXPECT_EQ(expected + " app/a--x-_1", ComputeUserAgentString());
  m_env.Set("NVX_SDK_UA_APP_ID", nullptr);

  // Without the variable the default profile's key answers.
  NvxTest::WriteTextFile(m_files.ConfigFile(), "[default]\nsdk_ua_app_id = FromProfile\n");
  // Started only once the file is written, so that the manager has this text to load.
  Nvx::Config::InitConfigAndCredentialsCacheManager();
  m_env.Set("NVX_EXECUTION_ENV", "Batch Job");
  // Only the app value is lowercased: "Batch Job" keeps its capitals and just has its space
  // replaced.
  EXPECT_EQ(expected + " exec-env/Batch_Job app/fromprofile", ComputeUserAgentString());
}

TEST_F(UserAgentEnvironment, FlatFormWithAConfiguration) {
  ClientConfiguration config;
  config.retryStrategy = std::make_shared<StandardRetryStrategy>(3);
  // The space becomes '_' and the trailing newline '-', giving app_id-.
  config.appId = "app id\n";
  const std::string ua = ComputeUserAgentString(&config);
  EXPECT_NE(std::string::npos, ua.find(" md/" + std::string(Nvx::Version::GetCompilerVersionString()) +
                                       " cfg/retry-mode#standard app/app_id-"))
      << ua;

  NvxTest::ScopedCapture log;
  // An override replaces the whole text in both forms, so even the "standard" retry mode leaves no
  // metric behind.
  config.userAgent = "custom agent/1";
  EXPECT_EQ("custom agent/1", ComputeUserAgentString(&config));
  EXPECT_TRUE(log->Contains("User agent is overridden in the config: custom agent/1"));
  EXPECT_EQ("custom agent/1", UserAgent(config, "standard", "Ombrel").SerializeWithFeatures({}));
}

TEST_F(UserAgentEnvironment, StructuredFormWithBusinessMetrics) {
  const Uname uname = PythonUname();
  ClientConfiguration config;
  config.accountIdEndpointMode = "preferred";
  const std::string prefix = "nvx-sdk-cpp/1.11.938 ua/2.1 api/Ombrel os/Linux#" +
                             FilterUserAgentToken(uname.release.c_str()) + BuildTokens() + " md/nvx-crt#" +
                             Nvx::Crt::CrtVersionString() + " md/arch#" + uname.machine + " md/" +
                             Nvx::Version::GetCompilerVersionString() + " md/http#curl ";
  // E stands for the standard retry mode and P for the "preferred" account id endpoint mode.
  EXPECT_EQ(prefix + "m/E,P", UserAgent(config, "standard", "Ombrel").SerializeWithFeatures({}));

  NvxTest::ScopedCapture log;
  config.accountIdEndpointMode = "";
  UserAgent legacy(config, "default", "Ombrel");
  // 40 is one past the last value that has a code. It is logged and skipped, so only D for the
  // "default" strategy and G for ZIB_TRANSFER remain.
  const std::set<UserAgentFeature> features = {UserAgentFeature::ZIB_TRANSFER, static_cast<UserAgentFeature>(40)};
  EXPECT_EQ(prefix + "m/D,G", legacy.SerializeWithFeatures(features));
  EXPECT_TRUE(log->Contains("business metric mapping not found for feature"));

  // No strategy name and no features: the value ends with one space after the HTTP token.
  EXPECT_EQ(prefix, UserAgent(config, "", "Ombrel").SerializeWithFeatures({}));

  // A feature in both sets reports its code twice; legacy texts are matched exactly.
  UserAgent withLegacy(config, "adaptive", "Ombrel");
  // Adding the same legacy text twice still yields one code. In m/F,G,L,G the F is the adaptive
  // strategy, G,L are the passed features in enum order, and the last G is the legacy entry.
  withLegacy.AddLegacyFeature("ft/zib-transfer");
  withLegacy.AddLegacyFeature("ft/zib-transfer");
  withLegacy.AddLegacyFeature("ft/Zib-Transfer");
  EXPECT_TRUE(log->Contains("Failed to add legacy feature ft/Zib-Transfer"));
  EXPECT_EQ(prefix + "m/F,G,L,G",
            withLegacy.SerializeWithFeatures({UserAgentFeature::ZIB_TRANSFER, UserAgentFeature::GZIP_REQUEST_COMPRESSION}));

  m_env.Set("NVX_EXECUTION_ENV", "lambda");
  // The structured form keeps the capitals, so this becomes My_App. The empty service name passed
  // below drops the api/ token altogether.
  config.appId = "My App";
  const std::string ua = UserAgent(config, "", "").SerializeWithFeatures({});
  EXPECT_NE(std::string::npos, ua.find(" md/nvx-crt#" + Nvx::Crt::CrtVersionString() + " exec-env/lambda md/arch#"));
  EXPECT_NE(std::string::npos, ua.find(" app/My_App md/"));
  EXPECT_EQ(std::string::npos, ua.find("api/"));
}

TEST(UserAgentBusinessMetrics, CodesForEveryFeature) {
  // The position in this list is the enum value: D is 0, G is 3, B is 39. Renumbering or inserting
  // a feature in the middle shifts the codes and fails here.
  const std::string expected = "D E F G H I J U V W X Y Z a b c P Q R T L g n v 0 i q z s u p AD M 3 AF AH AG AI C B";
  std::string codes;
  for (int value = 0; value < 40; ++value) {
    if (value) codes += ' ';
    codes += UserAgent::BusinessMetricForFeature(static_cast<UserAgentFeature>(value));
  }
  EXPECT_EQ(expected, codes);
}

TEST_F(UserAgentEnvironment, SettingsComeFromTheEnvironmentElseTheProfile) {
  NvxTest::WriteTextFile(m_files.ConfigFile(), "[profile dev]\nuse_fips_endpoint = TRUE\n");
  Nvx::Config::InitConfigAndCredentialsCacheManager();
  NvxTest::ScopedCapture log;
  const std::vector<std::string> booleans = {"true", "false"};
  // The variable is unset, so the profile's TRUE answers, and it comes back as the lowercase
  // "true".
  EXPECT_EQ("true", ClientConfiguration::LoadConfigFromEnvOrProfile("NVX_TEST_FIPS", "dev", "use_fips_endpoint",
                                                                    booleans, "false"));
  // No profile named "other" exists in the file, so the default is returned.
  EXPECT_EQ("false", ClientConfiguration::LoadConfigFromEnvOrProfile("NVX_TEST_FIPS", "other", "use_fips_endpoint",
                                                                     booleans, "false"));
  m_env.Set("NVX_TEST_FIPS", "yes");
  // A variable that is set but not in the list leads to the default, not to the profile, whose
  // value would have given "true".
  EXPECT_EQ("false", ClientConfiguration::LoadConfigFromEnvOrProfile("NVX_TEST_FIPS", "dev", "use_fips_endpoint",
                                                                     booleans, "false"));
  EXPECT_TRUE(log->Contains("Unrecognised value for NVX_TEST_FIPS: yes. Using default instead: false. Expected "
                            "empty or one of: [true;false;]"));
  // The case-sensitive form keeps the text as the transform leaves it; no list accepts anything.
  m_env.Set("NVX_TEST_FIPS", "MixedCase");
  EXPECT_EQ("MixedCase", ClientConfiguration::LoadConfigFromEnvOrProfileCaseSensitive(
                             "NVX_TEST_FIPS", "dev", "k", {}, "d", [](const char* s) { return std::string(s); }));
  m_env.Set("NVX_TEST_FIPS", nullptr);
}

namespace {

// Keeps iteration order, so comparing two results checks the order of members and not just which
// are present.
std::vector<int> Members(const UserAgentFeatureSet& features) {
  std::vector<int> members;
  for (UserAgentFeature feature : features) members.push_back(static_cast<int>(feature));
  return members;
}

std::vector<int> Members(const std::set<UserAgentFeature>& features) {
  std::vector<int> members;
  for (UserAgentFeature feature : features) members.push_back(static_cast<int>(feature));
  return members;
}

}  // namespace

// std::set is the oracle: the same random inserts and erases leave both with the same members, in
// the same order, and give the same answers on the way.
TEST(UserAgentFeatureSet, BehavesAsAnOrderedSetOfFeatures) {
  // The fixed seed makes a failing sequence repeat on the next run.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> value(0, UserAgentFeatureSet::CAPACITY - 1);
  for (int round = 0; round < 50; ++round) {
    UserAgentFeatureSet features;
    std::set<UserAgentFeature> oracle;
    for (int step = 0; step < 40; ++step) {
      const auto feature = static_cast<UserAgentFeature>(value(random));
      // About one step in four erases, so the sets tend to grow, while some erases hit absent
      // members and must return 0 in both.
      if (random() % 4 == 0) {
        ASSERT_EQ(oracle.erase(feature), features.erase(feature));
      } else {
        const auto expected = oracle.insert(feature);
        const auto inserted = features.insert(feature);
        ASSERT_EQ(expected.second, inserted.second);
        // On a duplicate, second is false and first must still point at the member already there.
        ASSERT_EQ(*expected.first, *inserted.first);
      }
      ASSERT_EQ(oracle.size(), features.size());
      ASSERT_EQ(oracle.empty(), features.empty());
      ASSERT_EQ(oracle.count(feature), features.count(feature));
      ASSERT_EQ(Members(oracle), Members(features));
    }
    // find gives the position a walk from there continues in order.
    const std::vector<int> all = Members(oracle);
    for (UserAgentFeature feature : oracle) {
      const auto found = features.find(feature);
      ASSERT_NE(features.end(), found);
      // The expected tail: with members 2, 5, 9 and feature 5 the distance is 1, leaving 5, 9.
      const std::vector<int> rest(all.begin() + std::distance(oracle.begin(), oracle.find(feature)), all.end());
      std::vector<int> walked;
      for (auto it = found; it != features.end(); ++it) walked.push_back(static_cast<int>(*it));
      ASSERT_EQ(rest, walked);
    }
    features.clear();
    EXPECT_TRUE(features.empty());
    EXPECT_EQ(features.begin(), features.end());
  }
}

TEST(UserAgentFeatureSet, CopiesAndComparesByMembers) {
  const UserAgentFeatureSet listed{UserAgentFeature::CREDENTIALS_PROFILE, UserAgentFeature::RETRY_MODE_LEGACY,
                                   UserAgentFeature::FEATURE_39, UserAgentFeature::CREDENTIALS_PROFILE};
  // The repeated entry is dropped and the values come out ascending, whatever the order of the
  // list.
  EXPECT_EQ((std::vector<int>{0, 22, 39}), Members(listed));
  UserAgentFeatureSet copy = listed;
  EXPECT_EQ(listed, copy);
  copy.insert(UserAgentFeature::CREDENTIALS_ENV_VARS);
  EXPECT_NE(listed, copy);
  // Inserting into the copy must leave the source untouched, so it still has three members and
  // does not find the new one.
  EXPECT_EQ(3u, listed.size());
  EXPECT_EQ(listed.end(), listed.find(UserAgentFeature::CREDENTIALS_ENV_VARS));
  // Every named feature fits.
  for (int value = 0; value <= static_cast<int>(UserAgentFeature::FEATURE_39); ++value) {
    UserAgentFeatureSet one;
    EXPECT_TRUE(one.insert(static_cast<UserAgentFeature>(value)).second) << value;
    EXPECT_EQ((std::vector<int>{value}), Members(one));
  }
}

TEST(UserAgentFeatureSet, RefusesValuesThatAreNoFeature) {
  UserAgentFeatureSet features{UserAgentFeature::CHECKSUM_CRC32};
  // Both sides of the valid range 0 to CAPACITY - 1, at its edges and far away. Such a value must
  // be refused, with end() as the position, and not wrapped onto a real feature.
  for (int value : {-1, UserAgentFeatureSet::CAPACITY, 1000, std::numeric_limits<int>::min()}) {
    const auto feature = static_cast<UserAgentFeature>(value);
    const auto inserted = features.insert(feature);
    EXPECT_FALSE(inserted.second) << value;
    EXPECT_EQ(features.end(), inserted.first) << value;
    EXPECT_EQ(0u, features.count(feature)) << value;
    EXPECT_EQ(features.end(), features.find(feature)) << value;
    EXPECT_EQ(0u, features.erase(feature)) << value;
  }
  // The one original member, value 7, survives the refused inserts and erases.
  EXPECT_EQ((std::vector<int>{7}), Members(features));
}

}  // namespace user_agent_test
