#include "cache/file_cache.h"

#include <gtest/gtest.h>
#include <nvx/core/utils/DateTime.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../query/log_capture.h"
#include "auth/credentials_provider.h"
#include "auth_test_support.h"

namespace {

using namespace std::chrono_literals;
using Nvx::Auth::NVXCredentials;
using Nvx::Utils::DateTime;
using ombrel::testing::FixedClock;
using ombrel::testing::LogCapture;
using ombrel::testing::MakeSettings;
using ombrel::testing::TemporaryHome;

const std::vector<std::string> kKeys{"DSN", "UID"};
const std::string kSuffix = "_odbc_okta";

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string CredentialFile(const std::string& expiration) {
  return R"({"AccessKeyId":"a","SecretAccessKey":"s","SessionToken":"t","Expiration":")" + expiration + "\"}";
}

class FileCacheTest : public ::testing::Test {
 protected:
  TemporaryHome home;
  std::unique_ptr<ConnectionSettings> settings = MakeSettings({{"DSN", "ombrel"}, {"UID", "alice"}});
  std::string OwnPath() const { return home.CacheDir() + "/12117714158385285563" + kSuffix + ".json"; }
};

TEST_F(FileCacheTest, CredentialsFileNameModesAndContent) {
  // An existing, more open folder is narrowed to the owner.
  std::filesystem::create_directories(home.CacheDir());
  chmod(home.CacheDir().c_str(), 0755);
  const auto t = ombrel::testing::WholeSecondsFromNow(3600);
  FixedClock clock(t);
  LogCapture log;

  FileCache cache(*settings, kKeys, kSuffix, {});
  EXPECT_EQ(cache.ComputeHash(), 12117714158385285563ULL);
  EXPECT_EQ(FileCache(*settings, kKeys, kSuffix, {"x"}).ComputeHash(), 3219733255750137796ULL);
  cache.SaveCredentials(NVXCredentials("AKID", "SECRET", "TOKEN", DateTime(t + 3600s)));
  EXPECT_EQ(cache.GetCacheFilePath(), OwnPath());

  struct stat st {};
  ASSERT_EQ(stat(home.CacheDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(OwnPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // python3's json reads the file as one object of four strings.
  const std::string command = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                              "print(len(d), d[\"AccessKeyId\"], d[\"Expiration\"])' " +
                              OwnPath();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {0};
  ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(std::string(line), "4 AKID " + DateTime(t + 3600s).ToGmtString("%Y-%m-%dT%H:%M:%SZ") + "\n");

  // Log lines name the file without its hash and never show a secret.
  const std::string text = log.Text();
  EXPECT_NE(text.find("Saving cache to: " + home.CacheDir() + "/*****_odbc_okta.json"), std::string::npos);
  EXPECT_NE(text.find("File opened: " + home.CacheDir() + "/*****_odbc_okta.json"), std::string::npos);
  EXPECT_EQ(text.find("12117714158385285563"), std::string::npos);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_EQ(text.find("TOKEN"), std::string::npos);
}

TEST_F(FileCacheTest, CredentialsLoadWhileAtLeast120SecondsRemain) {
  const auto t = ombrel::testing::WholeSecondsFromNow(3600);
  FixedClock clock(t);
  FileCache(*settings, kKeys, kSuffix, {}).SaveCredentials(NVXCredentials("AKID", "SK", "ST", DateTime(t + 120s)));

  FileCache reader(*settings, kKeys, kSuffix, {});
  auto [found, credentials] = reader.LoadCredentials();
  ASSERT_TRUE(found);
  EXPECT_EQ(credentials.GetNVXAccessKeyId(), "AKID");
  EXPECT_EQ(credentials.GetNVXSecretKey(), "SK");
  EXPECT_EQ(credentials.GetSessionToken(), "ST");
  EXPECT_EQ(credentials.GetExpiration(), DateTime(t + 120s));

  clock.Set(t + 1ms);
  EXPECT_FALSE(reader.LoadCredentials().first);
}

TEST_F(FileCacheTest, ExpiredSiblingsOfTheSameSuffixGo) {
  const auto t = ombrel::testing::WholeSecondsFromNow(3600);
  FixedClock clock(t);
  std::filesystem::create_directories(home.CacheDir());
  const std::string at_t = DateTime(t).ToGmtString("%Y-%m-%dT%H:%M:%SZ");
  const std::string later = DateTime(t + 1s).ToGmtString("%Y-%m-%dT%H:%M:%SZ");
  const std::string dir = home.CacheDir() + "/";
  Write(dir + "1_odbc_okta.json", CredentialFile(at_t));
  Write(dir + "2_odbc_okta.json", CredentialFile(later));
  Write(dir + "3_odbc_okta.json", R"({"id_token":"x","expiration":"1"})");
  Write(dir + "4_odbc_azure.json", CredentialFile(at_t));
  Write(dir + "5_odbc_okta.json", "not json");

  FileCache(*settings, kKeys, kSuffix, {}).SaveCredentials(NVXCredentials("A", "S", "T", DateTime(t + 3600s)));
  EXPECT_FALSE(std::filesystem::exists(dir + "1_odbc_okta.json"));
  for (const char* kept : {"2_odbc_okta.json", "3_odbc_okta.json", "4_odbc_azure.json", "5_odbc_okta.json"}) {
    EXPECT_TRUE(std::filesystem::exists(dir + kept)) << kept;
  }
  EXPECT_TRUE(std::filesystem::exists(OwnPath()));
}

TEST_F(FileCacheTest, PlainEntriesAndDamagedFiles) {
  FileCache cache(*settings, kKeys, "_plain", {});
  cache.Set("b", "2");
  cache.Set("a", "");
  EXPECT_TRUE(cache.Has("a"));
  EXPECT_FALSE(cache.Has("c"));
  cache.Save();
  const std::string path = cache.GetCacheFilePath();

  FileCache reader(*settings, kKeys, "_plain", {});
  reader.Set("stale", "1");
  reader.Load();
  EXPECT_FALSE(reader.Has("stale"));
  EXPECT_EQ(reader.Get("b"), "2");
  EXPECT_TRUE(reader.Has("a"));

  const struct {
    const char* content;
    bool keeps_entries;
    std::size_t count;
  } cases[] = {{"{}", false, 0}, {"[1,2]", false, 0}, {"", true, 2}, {"{broken", true, 2}, {R"({"n":5,"s":"v"})", false, 2}};
  for (const auto& c : cases) {
    Write(path, c.content);
    FileCache loaded(*settings, kKeys, "_plain", {});
    loaded.Set("x", "1");
    loaded.Set("y", "2");
    loaded.Load();
    EXPECT_EQ(loaded.Has("x"), c.keeps_entries) << c.content;
    if (!c.keeps_entries && c.count == 2) {
      EXPECT_EQ(loaded.Get("n"), "");
      EXPECT_TRUE(loaded.Has("n"));
      EXPECT_EQ(loaded.Get("s"), "v");
    }
  }
}

TEST_F(FileCacheTest, TokenRecords) {
  const auto expiry = std::chrono::system_clock::time_point(std::chrono::seconds(1900000000));
  FileCache cache(*settings, kKeys, "_odbc_jwt_tip", {});
  cache.SaveTokenEntry(nullptr);
  EXPECT_FALSE(std::filesystem::exists(cache.GetCacheFilePath()));
  cache.SaveTokenEntry(std::make_shared<TokenCacheEntry>("id", "refresh", expiry, "client", "secret"));

  FileCache reader(*settings, kKeys, "_odbc_jwt_tip", {});
  auto entry = reader.LoadTokenEntry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->token, "id");
  EXPECT_EQ(entry->refreshToken, "refresh");
  EXPECT_EQ(entry->expiration, expiry);
  EXPECT_EQ(entry->clientId, "client");
  EXPECT_EQ(entry->clientSecret, "secret");
  EXPECT_EQ(reader.Get("expiration"), "1900000000");

  // An empty client keeps the one loaded before.
  reader.SaveTokenEntry(std::make_shared<TokenCacheEntry>("id2", "", expiry));
  auto again = FileCache(*settings, kKeys, "_odbc_jwt_tip", {}).LoadTokenEntry();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->token, "id2");
  EXPECT_EQ(again->clientId, "client");

  const std::string path = cache.GetCacheFilePath();
  LogCapture log;
  // Beyond what the clock holds, an expiry is the latest (earliest) whole second it can hold.
  constexpr long long kMax = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::duration::max()).count();
  const struct {
    const char* expiration;
    std::optional<long long> seconds;
  } cases[] = {{"12ab", 12},       {" 42", 42},         {"ab", std::nullopt},
               {"", std::nullopt}, {"99999999999999999999", kMax}, {"9999999999999999", kMax},
               {"-99999999999", -kMax}};
  for (const auto& c : cases) {
    Write(path, std::string(R"({"id_token":"t","expiration":")") + c.expiration + "\"}");
    auto loaded = FileCache(*settings, kKeys, "_odbc_jwt_tip", {}).LoadTokenEntry();
    if (c.seconds) {
      ASSERT_NE(loaded, nullptr) << c.expiration;
      EXPECT_EQ(loaded->expiration, std::chrono::system_clock::time_point(std::chrono::seconds(*c.seconds)));
    } else {
      EXPECT_EQ(loaded, nullptr) << c.expiration;
    }
  }
  EXPECT_NE(log.Text().find("ERROR: tid("), std::string::npos);
  EXPECT_NE(log.Text().find("Invalid token expiration in cache file: ab"), std::string::npos);
  Write(path, R"({"expiration":"5"})");
  EXPECT_EQ(FileCache(*settings, kKeys, "_odbc_jwt_tip", {}).LoadTokenEntry(), nullptr);
}

TEST(FileCacheHome, WithoutHomeNothingIsSavedOrLoaded) {
  TemporaryHome home(false);
  auto settings = MakeSettings({});
  LogCapture log;
  FileCache cache(*settings, kKeys, kSuffix, {});
  cache.Set("k", "v");
  cache.SaveCredentials(NVXCredentials("A", "S", "T"));
  EXPECT_FALSE(cache.LoadCredentials().first);
  EXPECT_EQ(cache.Get("k"), "v");
  EXPECT_NE(log.Text().find("Failed to save cache: HOME environment variable not set"), std::string::npos);
  EXPECT_NE(log.Text().find("Failed to load cache: HOME environment variable not set"), std::string::npos);
  EXPECT_THROW(FileCache::GetCacheDirectory(), std::runtime_error);
}

// Two processes save different records in a loop; every read finds one whole record.
TEST_F(FileCacheTest, ConcurrentSavesAlwaysLeaveAWholeFile) {
  constexpr int kRounds = 150;
  // Contended locks retry after a millisecond instead of two seconds (the child inherits this).
  ombrel::testing::RecordingSleeper sleeper([](int) { usleep(1000); });
  auto fill = [&](FileCache& cache, const std::string& writer) {
    for (int i = 0; i < 300; ++i) cache.Set("k" + std::to_string(i), writer + std::string(40, 'x'));
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileCache cache(*settings, kKeys, "_race", {});
    fill(cache, "child");
    for (int i = 0; i < kRounds; ++i) cache.Save();
    _exit(0);
  }
  FileCache cache(*settings, kKeys, "_race", {});
  fill(cache, "parent");
  int checked = 0;
  for (int i = 0; i < kRounds; ++i) {
    cache.Save();
    FileCache reader(*settings, kKeys, "_race", {});
    reader.Load();
    if (!reader.Has("k0")) continue;
    const std::string writer = reader.Get("k0");
    for (int k = 0; k < 300; ++k) ASSERT_EQ(reader.Get("k" + std::to_string(k)), writer) << "round " << i;
    ++checked;
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(checked, kRounds / 2);
  const Nvx::Utils::Json::JsonValue last(ombrel::testing::ReadFile(cache.GetCacheFilePath()));
  EXPECT_TRUE(last.WasParseSuccessful());
}

}  // namespace
