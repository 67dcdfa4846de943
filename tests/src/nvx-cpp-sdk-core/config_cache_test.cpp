/*
 * Checks two ways of reading the shared profile files: a credentials provider that reads them
 * itself once its interval has passed, and a process-wide cache that reads them when it starts and
 * again on an explicit reload. The fixture points the file variables into a temporary folder, and
 * a test writes its files there before it starts the cache or asks the provider. Lookups need a
 * started cache; without one they answer as if the profile did not exist. The last test runs both
 * readers in several threads while the credentials file is rewritten.
 */
#include "ProfileTestSupport.h"
#include "TestLogSystem.h"

#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/config/ConfigAndCredentialsCacheManager.h>
#include <nvx/core/config/NVXProfileConfigLoader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using Nvx::Auth::NVXCredentials;
using Nvx::Auth::ProfileConfigFileNVXCredentialsProvider;
using Nvx::Client::UserAgentFeature;
using Nvx::Config::Profile;
using NvxTest::ScopedEnv;
using NvxTest::WriteTextFile;

namespace {

// Points both shared files into a temporary folder and removes the process-wide cache before and
// after. A cache left by an earlier test would be kept by the next start and answer from other files.
class SharedFiles : public ::testing::Test {
 protected:
  SharedFiles()
      : m_env({{"NVX_CONFIG_FILE", (m_dir / "config").c_str()},
               {"NVX_SHARED_CREDENTIALS_FILE", (m_dir / "credentials").c_str()},
               {"NVX_PROFILE", nullptr},
               {"NVX_DEFAULT_PROFILE", nullptr}}) {
    Nvx::Config::CleanupConfigAndCredentialsCacheManager();
  }
  // The body runs before the members are destroyed, so the cache is removed while the folder and
  // the environment still exist.
  ~SharedFiles() override { Nvx::Config::CleanupConfigAndCredentialsCacheManager(); }

  std::string Config() const { return m_dir / "config"; }
  std::string Credentials() const { return m_dir / "credentials"; }

  // Declared before m_env because the environment is set from this folder's paths, and members are
  // initialized in the order of their declaration.
  NvxTest::ProfileTempDir m_dir;
  ScopedEnv m_env;
};

// The mark that credentials from a profile are expected to carry; comparing whole sets also rules
// out further features.
const NVXCredentials::FeatureSet kProfileFeature{UserAgentFeature::CREDENTIALS_PROFILE};

}  // namespace

TEST_F(SharedFiles, ProfileProviderReadsAtFirstCallAndAgainAfterItsInterval) {
  WriteTextFile(Credentials(), "[dev]\nnvx_access_key_id = AK1\nnvx_secret_access_key = SK1\nnvx_session_token = T1\n"
                               "[half]\nnvx_access_key_id = AKH\n");
  WriteTextFile(Config(), "[profile only_config]\nnvx_access_key_id = AKC\nnvx_secret_access_key = SKC\n");

  ProfileConfigFileNVXCredentialsProvider slow("dev", 300000);
  // A negative interval has passed at any moment, so this provider reads the file at each call.
  // The other one reads once and keeps its answer for the length of the test.
  ProfileConfigFileNVXCredentialsProvider always("dev", -1);
  NVXCredentials first = slow.GetNVXCredentials();
  EXPECT_EQ("AK1", first.GetNVXAccessKeyId());
  EXPECT_EQ("SK1", first.GetNVXSecretKey());
  EXPECT_EQ("T1", first.GetSessionToken());
  EXPECT_EQ(kProfileFeature, first.GetUserAgentFeatures());
  EXPECT_EQ("AK1", always.GetNVXCredentials().GetNVXAccessKeyId());

  WriteTextFile(Credentials(), "[dev]\nnvx_access_key_id = AK2\nnvx_secret_access_key = SK2\n");
  EXPECT_EQ("AK1", slow.GetNVXCredentials().GetNVXAccessKeyId());
  const NVXCredentials fresh = always.GetNVXCredentials();
  EXPECT_EQ("AK2", fresh.GetNVXAccessKeyId());
  // A read replaces the credentials as a whole: the token T1 is not carried over when the new file
  // has none.
  EXPECT_EQ("", fresh.GetSessionToken());

  // A profile of the config file only is not a credentials profile.
  const NVXCredentials absent = ProfileConfigFileNVXCredentialsProvider("only_config", -1).GetNVXCredentials();
  EXPECT_TRUE(absent.IsEmpty());
  EXPECT_TRUE(absent.GetUserAgentFeatures().empty());

  WriteTextFile(Credentials(), "[half]\nnvx_access_key_id = AKH\n");
  const NVXCredentials half = ProfileConfigFileNVXCredentialsProvider("half", -1).GetNVXCredentials();
  // A key id without a secret is passed on and still marked as coming from a profile. The provider
  // does not check that the pair is complete.
  EXPECT_EQ("AKH", half.GetNVXAccessKeyId());
  EXPECT_EQ("", half.GetNVXSecretKey());
  EXPECT_EQ(kProfileFeature, half.GetUserAgentFeatures());
}

TEST_F(SharedFiles, ProfileProviderWaitsOutItsIntervalAfterAMissingFile) {
  m_env.Set("NVX_PROFILE", "dev");
  // The message is written by the constructor, so the capture has to be open before the provider
  // exists.
  NvxTest::ScopedCapture capture;
  ProfileConfigFileNVXCredentialsProvider provider(300000);
  EXPECT_TRUE(capture->Contains("Setting provider to read credentials from " + Credentials() +
                                " for credentials file and " + Config() +
                                " for the config file , for use with profile dev"));
  EXPECT_TRUE(provider.GetNVXCredentials().IsEmpty());
  WriteTextFile(Credentials(), "[dev]\nnvx_access_key_id = AK\nnvx_secret_access_key = SK\n");
  // The failed read also started the interval. The file is there now, but the provider does not
  // look again until the interval has passed.
  EXPECT_TRUE(provider.GetNVXCredentials().IsEmpty());
  // A new provider has no read behind it and finds the file at its first call. With a null name it
  // takes the profile from NVX_PROFILE; dev is the one profile in the file.
  EXPECT_EQ("AK", ProfileConfigFileNVXCredentialsProvider(nullptr, 300000).GetNVXCredentials().GetNVXAccessKeyId());
}

TEST_F(SharedFiles, CacheAnswersFromTheFilesItReadAtStart) {
  WriteTextFile(Config(), "[default]\nregion = r0\n[profile dev]\nregion = x\ncustom_key = c\n");
  WriteTextFile(Credentials(), "[dev]\nnvx_access_key_id = AK\n[creds_only]\nnvx_access_key_id = AK2\n"
                               "nvx_secret_access_key = SK2\n");
  // Has to follow the writes, since the files are read at this moment.
  Nvx::Config::InitConfigAndCredentialsCacheManager();

  EXPECT_EQ("r0", Nvx::Config::GetCachedConfigValue("region"));
  EXPECT_EQ("x", Nvx::Config::GetCachedConfigValue("dev", "region"));
  EXPECT_EQ("c", Nvx::Config::GetCachedConfigValue("dev", "custom_key"));
  // Key names are matched with their case.
  EXPECT_EQ("", Nvx::Config::GetCachedConfigValue("dev", "Region"));
  EXPECT_EQ("x", Nvx::Config::GetCachedConfigProfile("dev").GetRegion());
  EXPECT_EQ(2u, Nvx::Config::GetCachedConfigProfiles().size());
  const Profile absent = Nvx::Config::GetCachedConfigProfile("nope");
  // A lookup that finds nothing returns an empty profile instead of failing, so callers recognise
  // it by the missing name.
  EXPECT_EQ("", absent.GetName());
  EXPECT_FALSE(absent.IsSsoSessionSet());

  // The two files are kept apart: a profile of one is not visible through the lookups of the
  // other.
  EXPECT_TRUE(Nvx::Config::HasCachedCredentialsProfile("creds_only"));
  EXPECT_FALSE(Nvx::Config::HasCachedConfigProfile("creds_only"));
  EXPECT_FALSE(Nvx::Config::HasCachedCredentialsProfile("default"));
  EXPECT_TRUE(Nvx::Config::HasCachedConfigProfile("default"));
  const NVXCredentials halfKey = Nvx::Config::GetCachedCredentials("dev");
  EXPECT_EQ("AK", halfKey.GetNVXAccessKeyId());
  EXPECT_EQ("", halfKey.GetNVXSecretKey());
  EXPECT_FALSE(halfKey.IsExpired());
  EXPECT_TRUE(Nvx::Config::GetCachedCredentials("nope").IsEmpty());
  EXPECT_EQ("SK2", Nvx::Config::GetCachedCredentialsProfile("creds_only").GetCredentials().GetNVXSecretKey());
  EXPECT_EQ(2u, Nvx::Config::GetCachedCredentialsProfiles().size());

  // The profile name is taken at each call; the files only on an explicit reload.
  m_env.Set("NVX_PROFILE", "dev");
  EXPECT_EQ("x", Nvx::Config::GetCachedConfigValue("region"));
  WriteTextFile(Config(), "[profile dev]\nregion = y\n");
  WriteTextFile(Credentials(), "[other]\nnvx_access_key_id = AK3\n");
  Nvx::Config::InitConfigAndCredentialsCacheManager();  // a second start keeps the cache it finds
  // Neither the rewritten files nor the second start has changed the answer.
  EXPECT_EQ("x", Nvx::Config::GetCachedConfigValue("region"));
  Nvx::Config::ReloadCachedConfigFile();
  EXPECT_EQ("y", Nvx::Config::GetCachedConfigValue("region"));
  // Reloading the config file leaves the cached credentials as they were; each file has its own
  // reload.
  EXPECT_TRUE(Nvx::Config::HasCachedCredentialsProfile("creds_only"));
  Nvx::Config::ReloadCachedCredentialsFile();
  EXPECT_FALSE(Nvx::Config::HasCachedCredentialsProfile("creds_only"));
  EXPECT_TRUE(Nvx::Config::HasCachedCredentialsProfile("other"));

  // A reload takes the path anew from the environment; a missing file leaves no profiles.
  m_env.Set("NVX_CONFIG_FILE", (m_dir / "absent").c_str());
  Nvx::Config::ReloadCachedConfigFile();
  EXPECT_TRUE(Nvx::Config::GetCachedConfigProfiles().empty());
  // The credentials survive although the config file can no longer be found.
  EXPECT_EQ("AK3", Nvx::Config::GetCachedCredentials("other").GetNVXAccessKeyId());
}

TEST_F(SharedFiles, CacheStartsWithMissingFiles) {
  Nvx::Config::InitConfigAndCredentialsCacheManager();
  EXPECT_FALSE(Nvx::Config::HasCachedConfigProfile("default"));
  EXPECT_EQ("", Nvx::Config::GetCachedConfigValue("region"));
  EXPECT_TRUE(Nvx::Config::GetCachedCredentialsProfiles().empty());
}

TEST_F(SharedFiles, WithoutACacheEveryLookupAnswersAsForAnAbsentProfile) {
  WriteTextFile(Config(), "[default]\nregion = r0\n");
  // The fixture has already removed the cache, so this also covers removing one that does not
  // exist.
  Nvx::Config::CleanupConfigAndCredentialsCacheManager();
  // A reload without a cache does not create one: the file holds a region, yet the lookups below
  // find nothing.
  Nvx::Config::ReloadCachedConfigFile();
  Nvx::Config::ReloadCachedCredentialsFile();
  EXPECT_FALSE(Nvx::Config::HasCachedConfigProfile("default"));
  EXPECT_FALSE(Nvx::Config::HasCachedCredentialsProfile("default"));
  EXPECT_EQ("", Nvx::Config::GetCachedConfigProfile("default").GetName());
  EXPECT_EQ("", Nvx::Config::GetCachedCredentialsProfile("default").GetName());
  EXPECT_TRUE(Nvx::Config::GetCachedConfigProfiles().empty());
  EXPECT_TRUE(Nvx::Config::GetCachedCredentialsProfiles().empty());
  EXPECT_EQ("", Nvx::Config::GetCachedConfigValue("region"));
  EXPECT_EQ("", Nvx::Config::GetCachedConfigValue("default", "region"));
  EXPECT_TRUE(Nvx::Config::GetCachedCredentials("default").IsEmpty());

  // Created afterwards, it reads the files then.
  Nvx::Config::InitConfigAndCredentialsCacheManager();
  EXPECT_EQ("r0", Nvx::Config::GetCachedConfigValue("region"));
}

// Two key pairs alternate in the credentials file while eight threads read it. A reader may see
// the old pair or the new one, but not the id of one with the secret of the other.
TEST_F(SharedFiles, ReadersSeeWholeKeyPairsWhileTheFileIsRewritten) {
  // Both secrets begin with the same word, which the log check at the end searches for; the key
  // ids do not contain it.
  const std::pair<std::string, std::string> pairs[] = {{"AKIDFIRST", "SECRETFIRST0123456789"},
                                                       {"AKIDSECOND", "SECRETSECOND9876543210"}};
  auto profilesFor = [](const std::pair<std::string, std::string>& pair) {
    Profile profile;
    profile.SetName("default");
    profile.SetCredentials(NVXCredentials(pair.first, pair.second));
    profile.SetRegion("r");
    return std::map<std::string, Profile>{{"default", profile}};
  };
  Nvx::Config::NVXConfigFileProfileConfigLoader writer(Credentials(), false);
  // Without a first pair in the file the early readers would find nothing, so the test stops here
  // if the write fails.
  ASSERT_TRUE(writer.PersistProfiles(profilesFor(pairs[0])));

  // Trace level takes in the most detailed lines, so the search for secrets covers them too.
  NvxTest::ScopedCapture capture(Nvx::Utils::Logging::LogLevel::Trace);
  Nvx::Config::InitConfigAndCredentialsCacheManager();
  ProfileConfigFileNVXCredentialsProvider provider("default", -1);

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::atomic<int> reads{0};
  // Counts instead of asserting, which keeps the threads to atomic operations. Empty credentials
  // count as mixed too, so the file must at no moment look missing or half written to a reader.
  auto check = [&](const NVXCredentials& credentials) {
    const bool whole = (credentials.GetNVXAccessKeyId() == pairs[0].first && credentials.GetNVXSecretKey() == pairs[0].second) ||
                       (credentials.GetNVXAccessKeyId() == pairs[1].first && credentials.GetNVXSecretKey() == pairs[1].second);
    if (!whole) {
      mixed.fetch_add(1);
    }
    reads.fetch_add(1);
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    // The index t is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference and stays alive until the threads are joined.
    readers.emplace_back([&, t] {
      // Every reader makes some reads even when the writer finishes first.
      for (int i = 0; i < 20 || !done.load(); ++i) {
        // Four threads read the file through the provider, racing the write on disk; the other
        // four read the cache, racing its reload.
        check(t % 2 == 0 ? provider.GetNVXCredentials() : Nvx::Config::GetCachedCredentials("default"));
      }
    });
  }
  for (int round = 1; round <= 100; ++round) {
    // Must not become an ASSERT: returning from the test here would destroy running threads, which
    // ends the process.
    EXPECT_TRUE(writer.PersistProfiles(profilesFor(pairs[round % 2])));
    Nvx::Config::ReloadCachedCredentialsFile();
  }
  done.store(true);
  for (std::thread& reader : readers) {
    // The counters, the cache and the log are examined after this, when no reader is left to
    // change them.
    reader.join();
  }
  EXPECT_EQ(0, mixed.load());
  // Eight readers with at least 20 reads each make 160.
  EXPECT_GE(reads.load(), 160);
  // Round 100 is even, so the last pair written and reloaded is the first one.
  EXPECT_EQ(pairs[0].second, Nvx::Config::GetCachedCredentials("default").GetNVXSecretKey());
  for (const std::string& line : capture->Lines()) {
    EXPECT_EQ(std::string::npos, line.find("SECRET")) << line;
  }
}
