/*
 * Checks credentials on their way from the record that holds them, through the providers that read
 * them, to the chain that chooses a provider. The record tests look at raw bytes to see that
 * secrets are wiped when they are overwritten, moved or destroyed, and compare buffer addresses to
 * see that long ones move without a copy. The environment tests replace variables, or the whole
 * environment, for a scope; that state belongs to the process, so they must not run beside threads
 * that read it. The chain tests use scripted providers whose call counts reveal the order of
 * asking.
 */
#include "ProfileTestSupport.h"
#include "TestLogSystem.h"

#include <nvx/core/auth/NVXCredentials.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/NVXCredentialsProviderChain.h>
#include <nvx/core/platform/Environment.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using Nvx::Auth::NVXCredentials;
using Nvx::Client::UserAgentFeature;
using Nvx::Utils::DateTime;
using NvxTest::ScopedEnv;

namespace {

// Holds a record in storage the test can inspect after the record is gone.
class InPlace {
 public:
  // Fills the storage with a known byte first, so text left there by earlier use of the memory
  // cannot be found by Holds. InPlace has no destructor that ends the record, so each Make must be
  // matched by one Destroy.
  template <typename... Args>
  NVXCredentials& Make(Args&&... args) {
    std::memset(m_storage, 0x5a, sizeof(m_storage));
    return *new (m_storage) NVXCredentials(std::forward<Args>(args)...);
  }
  // std::launder is needed because the record was created inside a char array, whose address does
  // not by itself point to the new object.
  NVXCredentials& Get() { return *std::launder(reinterpret_cast<NVXCredentials*>(m_storage)); }
  void Destroy() { Get().~NVXCredentials(); }
  // Searches the bytes of the record itself. A string long enough to live on the heap leaves only
  // a pointer here, so the texts looked for must be short enough to be stored inside the string
  // object.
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
  // An expiration never set is a moment in the far future and not zero, which is why the default
  // record does not count as expired.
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
  // Empty means that both parts are missing and complete that both are present; a record with just
  // one of them is neither.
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
  // The limit is inclusive: a record whose expiration equals the present moment has already
  // expired, even if the clock has not moved on since now was read.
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
    // Proves that the search can find the secret while the record lives; without it the checks
    // after Destroy could pass for the wrong reason.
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
    // Without a wipe the short text would cover only the first bytes of the old one: "xy" and its
    // terminator replace "abc", and "def" would remain behind them.
    EXPECT_FALSE(record.Holds("def"));
    record.Destroy();
  }
  {
    // A record moved from keeps no copy of the secret it handed over.
    InPlace record;
    record.Make("AK", "abc", "tok");
    NVXCredentials taken(std::move(record.Get()));
    EXPECT_EQ("abc", taken.GetNVXSecretKey());
    // Moving a text stored inside the string object copies its bytes, so the move has to wipe the
    // source as well as mark it empty.
    EXPECT_FALSE(record.Holds("abc"));
    EXPECT_FALSE(record.Holds("tok"));
    record.Destroy();
  }
}

namespace {

// Whether the bytes of the string object itself (not its heap buffer) hold the text.
bool ObjectHolds(const std::string& object, const std::string& text) {
  const char* begin = reinterpret_cast<const char*>(&object);
  return std::search(begin, begin + sizeof(std::string), text.begin(), text.end()) != begin + sizeof(std::string);
}

}  // namespace

// Secrets of 64 and 48 characters are too long to be stored inside the string object, so they live
// on the heap. Finding the same buffer address in the new owner shows that the buffer was handed
// over, with no second copy left to wipe.
TEST(NVXCredentials, MovesHandHeapSecretsOverWithoutACopy) {
  const std::string secret(64, 's');
  const std::string token(48, 't');
  NVXCredentials source("AK", secret, token);
  source.SetAccountId("123");
  source.AddUserAgentFeature(UserAgentFeature::CREDENTIALS_ENV_VARS);
  const char* secretStorage = source.GetNVXSecretKey().data();
  const char* tokenStorage = source.GetSessionToken().data();

  NVXCredentials taken(std::move(source));
  EXPECT_EQ(secretStorage, taken.GetNVXSecretKey().data());
  EXPECT_EQ(tokenStorage, taken.GetSessionToken().data());
  EXPECT_EQ(secret, taken.GetNVXSecretKey());
  EXPECT_EQ(token, taken.GetSessionToken());
  EXPECT_EQ("123", taken.GetAccountId());
  EXPECT_EQ(1u, taken.GetUserAgentFeatures().size());
  // NOLINTBEGIN(bugprone-use-after-move): a moved-from record is defined to be empty
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_EQ("", source.GetSessionToken());
  EXPECT_EQ("", source.GetAccountId());
  EXPECT_TRUE(source.GetUserAgentFeatures().empty());

  // Assignment over a record holding longer secrets of its own: the new ones arrive uncopied.
  NVXCredentials target("AK2", std::string(80, 'o'), std::string(80, 'p'));
  target = std::move(taken);
  EXPECT_EQ(secretStorage, target.GetNVXSecretKey().data());
  EXPECT_EQ(tokenStorage, target.GetSessionToken().data());
  EXPECT_EQ("AK", target.GetNVXAccessKeyId());
  EXPECT_EQ(token, target.GetSessionToken());
  EXPECT_TRUE(taken.IsEmpty());
  EXPECT_EQ("", taken.GetSessionToken());
  // NOLINTEND(bugprone-use-after-move)
  NVXCredentials& same = target;
  // Moving a record onto itself must leave the secret in place: emptying the source after the move
  // would erase the target too.
  target = std::move(same);
  EXPECT_EQ(secret, target.GetNVXSecretKey());
}

TEST(NVXCredentials, SettersTakingATemporaryLeaveNoCopyInIt) {
  // The two lengths take different paths. Three characters sit inside the string object and have
  // to be copied and then wiped there; 64 characters are on the heap, where the buffer can change
  // owner.
  for (const std::size_t length : {std::size_t{3}, std::size_t{64}}) {
    const std::string value(length, 'q');
    std::string secret = value;
    std::string token = value;
    const char* secretStorage = secret.data();
    NVXCredentials credentials("AK", "old-secret-longer-than-the-new-one", "old-token");
    credentials.SetNVXSecretKey(std::move(secret));
    credentials.SetSessionToken(std::move(token));
    EXPECT_EQ(value, credentials.GetNVXSecretKey()) << length;
    EXPECT_EQ(value, credentials.GetSessionToken()) << length;
    // NOLINTBEGIN(bugprone-use-after-move): the setters define what they leave behind
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(token.empty());
    // A short text sits inside the string object: it is wiped there, not just marked empty.
    EXPECT_FALSE(ObjectHolds(secret, "qq")) << length;
    EXPECT_FALSE(ObjectHolds(token, "qq")) << length;
    // NOLINTEND(bugprone-use-after-move)
    if (length > 15) {
      // Checked for the long text only, since a short one cannot keep its address when it moves to
      // another string object.
      EXPECT_EQ(secretStorage, credentials.GetNVXSecretKey().data());
    }
  }
}

TEST(NVXCredentials, CTextSettersCopyTheTextAndTakeNullAsEmpty) {
  InPlace record;
  // Short texts, so they sit inside the record where a tail left behind would show.
  record.Make("AK", "abcdef", "uvwxyz", DateTime(int64_t{5}));
  NVXCredentials& credentials = record.Get();
  credentials.SetAccountId("123");
  credentials.AddUserAgentFeature(UserAgentFeature::CREDENTIALS_ENV_VARS);
  char text[] = "new";
  credentials.SetNVXAccessKeyId(text);
  credentials.SetNVXSecretKey(text);
  credentials.SetSessionToken(text);
  credentials.SetAccountId(text);
  text[0] = 'X';  // a copy was taken, not the pointer
  EXPECT_EQ("new", credentials.GetNVXAccessKeyId());
  EXPECT_EQ("new", credentials.GetNVXSecretKey());
  EXPECT_EQ("new", credentials.GetSessionToken());
  EXPECT_EQ("new", credentials.GetAccountId());
  // Replacing the texts touches neither the expiration nor the recorded features.
  EXPECT_EQ(5, credentials.GetExpiration().Millis());
  EXPECT_EQ(1u, credentials.GetUserAgentFeatures().size());
  // Nothing of the longer old secrets is left past the new ones.
  EXPECT_FALSE(record.Holds("def"));
  EXPECT_FALSE(record.Holds("xyz"));

  // The variable gives the null the type of C text, so these calls reach the setters that take a
  // const char* and not those for strings.
  const char* none = nullptr;
  credentials.SetNVXAccessKeyId(none);
  credentials.SetNVXSecretKey(none);
  credentials.SetSessionToken(none);
  credentials.SetAccountId(none);
  EXPECT_TRUE(credentials.IsEmpty());
  EXPECT_EQ("", credentials.GetSessionToken());
  EXPECT_EQ("", credentials.GetAccountId());
  EXPECT_FALSE(record.Holds("new"));
  record.Destroy();
}

namespace {

// Makes the protected refresh functions of the base class callable from the test; the empty answer
// only satisfies the interface.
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
  // The time since the reload cannot be less than zero, so it exceeds -1 at once and the test
  // needs no waiting.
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

// NVX_DEFAULT_PROFILE is asked before NVX_PROFILE, and an empty value is passed over like an unset
// one. When neither gives a name, the answer is "default".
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
    // A home directory that already ends in a slash does not lead to a doubled one.
    EXPECT_EQ("/h/.nvx/config", Nvx::Auth::GetConfigProfileFilename());
  }
  struct Case {
    const char* file;
    const char* directory;
  };
  // The directory is what stands before the last slash. "a/b" gives "a"; in "/creds" nothing
  // stands before the slash, and "creds" has none, so both give an empty directory.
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
  // One provider serves all the cases, so a value held over from an earlier case would show up in
  // a later one.
  Nvx::Auth::EnvironmentNVXCredentialsProvider provider;
  for (const Case& c : cases) {
    ScopedEnv env({{"NVX_ACCESS_KEY_ID", c.accessKey},
                   {"NVX_SECRET_ACCESS_KEY", c.secret},
                   {"NVX_SESSION_TOKEN", c.token},
                   {"NVX_ACCOUNT_ID", c.account}});
    const NVXCredentials credentials = provider.GetNVXCredentials();
    // Only a missing key id stops the reading; a missing secret does not, as the case with "AK"
    // alone shows.
    const bool read = c.accessKey != nullptr;
    auto expected = [read](const char* value) { return read && value != nullptr ? std::string(value) : std::string(); };
    EXPECT_EQ(expected(c.accessKey), credentials.GetNVXAccessKeyId());
    EXPECT_EQ(expected(c.secret), credentials.GetNVXSecretKey());
    EXPECT_EQ(expected(c.token), credentials.GetSessionToken());
    EXPECT_EQ(expected(c.account), credentials.GetAccountId());
    EXPECT_EQ(9223372036854775LL, credentials.GetExpiration().Millis());
    if (c.featured) {
      EXPECT_EQ(NVXCredentials::FeatureSet{UserAgentFeature::CREDENTIALS_ENV_VARS}, credentials.GetUserAgentFeatures());
      // Pins the number behind the feature, so a new enumerator placed before it would make this
      // test fail.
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

namespace {

// Puts a made-up environment in place of the process's for its scope. Every entry and the array
// itself are allocated at their exact size, so a read past an entry's end or the array's terminator
// shows up under AddressSanitizer.
class ScopedEnviron {
 public:
  // Copies each entry with its terminator into a buffer of its own and closes the array with the
  // null pointer that readers of environ stop at. The array only points into m_entries, so both
  // must live as long as environ refers to them.
  explicit ScopedEnviron(const std::vector<std::string>& entries) : m_saved(environ) {
    for (const auto& entry : entries) {
      auto copy = std::make_unique<char[]>(entry.size() + 1);
      std::memcpy(copy.get(), entry.c_str(), entry.size() + 1);
      m_entries.push_back(std::move(copy));
    }
    m_array = std::make_unique<char*[]>(entries.size() + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) m_array[i] = m_entries[i].get();
    m_array[entries.size()] = nullptr;
    environ = m_array.get();
  }
  // The body of a destructor runs before the members are destroyed, so environ points back to the
  // saved array before the made-up one is freed.
  ~ScopedEnviron() { environ = m_saved; }
  ScopedEnviron(const ScopedEnviron&) = delete;
  ScopedEnviron& operator=(const ScopedEnviron&) = delete;

 private:
  char** m_saved;
  std::vector<std::unique_ptr<char[]>> m_entries;
  std::unique_ptr<char*[]> m_array;
};

}  // namespace

// Runs the provider and separate GetEnv lookups on the same made-up environment and expects equal
// answers. The cases vary the position of the names, repeat them and mix in entries that nearly
// match, which a search written for speed could easily get wrong.
TEST(EnvironmentProvider, AnswersWhatGetenvReadsWhateverTheEnvironmentHolds) {
  const std::vector<std::vector<std::string>> environments = {
      {},
      {"NVX_ACCESS_KEY_ID=AK"},
      {"NVX_ACCESS_KEY_ID=AK", "NVX_SECRET_ACCESS_KEY=SK"},
      {"A=1", "NVX_ACCESS_KEY_ID=AK", "NVX_SECRET_ACCESS_KEY=SK"},
      {"A=1", "B=2", "NVX_ACCESS_KEY_ID=AK", "NVX_SECRET_ACCESS_KEY=SK"},
      {"A=1", "B=2", "C=3", "NVX_SESSION_TOKEN=ST", "NVX_ACCESS_KEY_ID=AK"},
      {"A=1", "B=2", "C=3", "D=4", "E=5", "F=6", "G=7", "NVX_ACCOUNT_ID=99", "NVX_ACCESS_KEY_ID=AK"},
      // The first entry of a name wins, as with getenv, and an empty first one reads as unset.
      {"NVX_ACCESS_KEY_ID=first", "NVX_SECRET_ACCESS_KEY=s1", "NVX_ACCESS_KEY_ID=second",
       "NVX_SECRET_ACCESS_KEY=s2"},
      {"NVX_ACCESS_KEY_ID=", "NVX_ACCESS_KEY_ID=late", "NVX_SECRET_ACCESS_KEY=SK"},
      // Entries too short for the prefix, names that only nearly match, and entries without "=".
      {"N", "NV", "NVX", "NVX_", "NVX_A", "NVX_ACCESS_KEY_ID", "NVX_ACCESS_KEY_I=no", "NVX_ACCESS_KEY_IDX=no",
       "NVXACCESS_KEY_ID=no", "nvx_access_key_id=no", "NVX_ACCESS_KEY_ID=AK", "NVX_SECRET_ACCESS_KE", "", "=",
       "NVX_SECRET_ACCESS_KEY=", "NVX_SESSION_TOKEN==ST=", "NVX_ACCOUNT_ID=42"},
      {"NVX_SECRET_ACCESS_KEY=SK", "NVX_SESSION_TOKEN=ST", "NVX_ACCOUNT_ID=1"},
  };
  Nvx::Auth::EnvironmentNVXCredentialsProvider provider;
  for (std::size_t i = 0; i < environments.size(); ++i) {
    // Declared outside the inner scope, so the comparisons, and anything the test framework reads
    // from the environment, happen after the real one is back.
    std::string accessKey, secret, token, account;
    NVXCredentials credentials;
    {
      ScopedEnviron environment(environments[i]);
      accessKey = Nvx::Environment::GetEnv("NVX_ACCESS_KEY_ID");
      // Mirrors the provider's rule that nothing else is read without a key id, so the other
      // expected values stay empty.
      if (!accessKey.empty()) {
        secret = Nvx::Environment::GetEnv("NVX_SECRET_ACCESS_KEY");
        token = Nvx::Environment::GetEnv("NVX_SESSION_TOKEN");
        account = Nvx::Environment::GetEnv("NVX_ACCOUNT_ID");
      }
      credentials = provider.GetNVXCredentials();
    }
    EXPECT_EQ(accessKey, credentials.GetNVXAccessKeyId()) << "environment " << i;
    EXPECT_EQ(secret, credentials.GetNVXSecretKey()) << "environment " << i;
    EXPECT_EQ(token, credentials.GetSessionToken()) << "environment " << i;
    EXPECT_EQ(account, credentials.GetAccountId()) << "environment " << i;
    EXPECT_EQ(accessKey.empty(), credentials.GetUserAgentFeatures().empty()) << "environment " << i;
  }
  // Spot checks that the oracle read what the cases mean.
  {
    // Index 7 is the environment with repeated names and index 9 the one with near matches; a case
    // inserted before them shifts both numbers.
    ScopedEnviron environment(environments[7]);
    EXPECT_EQ("first", provider.GetNVXCredentials().GetNVXAccessKeyId());
  }
  {
    ScopedEnviron environment(environments[9]);
    const NVXCredentials odd = provider.GetNVXCredentials();
    EXPECT_EQ("AK", odd.GetNVXAccessKeyId());
    EXPECT_EQ("", odd.GetNVXSecretKey());
    // The value begins after the first "=", and later ones belong to it: "NVX_SESSION_TOKEN==ST="
    // gives "=ST=".
    EXPECT_EQ("=ST=", odd.GetSessionToken());
    EXPECT_EQ("42", odd.GetAccountId());
  }
  // No environment at all.
  char** saved = environ;
  // Set by hand because ScopedEnviron always supplies an array, even an empty one. The pointer is
  // restored before any check runs, so a failing check reports with the real environment in place.
  environ = nullptr;
  const NVXCredentials none = provider.GetNVXCredentials();
  environ = saved;
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_TRUE(none.GetUserAgentFeatures().empty());
}

TEST(EnvironmentProvider, SeesAnEntryEditedInPlaceAtTheNextCall) {
  // putenv puts the caller's own text in the environment: editing it changes the variable.
  static char entry[] = "NVX_ACCESS_KEY_ID=AKAAAA";
  // Unsets the key id first, so that the entry given to putenv is the only one of that name. The
  // entry is static because the environment keeps pointing to it after this statement.
  ScopedEnv clean({{"NVX_ACCESS_KEY_ID", nullptr}, {"NVX_SECRET_ACCESS_KEY", "SK"}});
  ASSERT_EQ(0, putenv(entry));
  Nvx::Auth::EnvironmentNVXCredentialsProvider provider;
  EXPECT_EQ("AKAAAA", provider.GetNVXCredentials().GetNVXAccessKeyId());
  // The literal has 18 characters and sizeof also counts its terminator, giving 19. Index 19 - 1 =
  // 18 is thus the first character of the value, and the edit turns AKAAAA into ZKAAAA.
  entry[sizeof("NVX_ACCESS_KEY_ID=") - 1] = 'Z';
  EXPECT_EQ("ZKAAAA", provider.GetNVXCredentials().GetNVXAccessKeyId());
  // Index 19 is the second character of the value, so ending the text there leaves just "Z".
  entry[sizeof("NVX_ACCESS_KEY_ID=")] = '\0';
  EXPECT_EQ("Z", provider.GetNVXCredentials().GetNVXAccessKeyId());
  // Takes the pointer to the local text out of the environment before the guard declared above is
  // destroyed.
  ASSERT_EQ(0, unsetenv("NVX_ACCESS_KEY_ID"));
  EXPECT_TRUE(provider.GetNVXCredentials().IsEmpty());
}

namespace {

// Answers the keys it is told to, counting its calls.
class ScriptedProvider : public Nvx::Auth::NVXCredentialsProvider {
 public:
  explicit ScriptedProvider(std::string accessKey) : m_accessKey(std::move(accessKey)) {}
  NVXCredentials GetNVXCredentials() override {
    ++calls;
    if (!answers.load()) return NVXCredentials();
    // The secret is derived from the key id, so a record that mixes the parts of two providers can
    // be recognized.
    return NVXCredentials(m_accessKey, "secret-of-" + m_accessKey);
  }
  std::atomic<bool> answers{true};
  std::atomic<int> calls{0};

 private:
  const std::string m_accessKey;
};

class TestChain : public Nvx::Auth::NVXCredentialsProviderChain {
 public:
  // The order of the list is the order in which the chain walks through the providers.
  explicit TestChain(const std::vector<std::shared_ptr<ScriptedProvider>>& providers) {
    for (const auto& provider : providers) AddProvider(provider);
  }
};

}  // namespace

// Follows the number of calls to see whom the chain asked. The provider that answered last is
// asked first; if it fails, the walk begins at the top of the list and not behind the failed one.
// A walk that finds nobody does not change which provider is remembered.
TEST(ProviderChain, AsksTheRememberedProviderFirstAndWalksWhenItFails) {
  auto first = std::make_shared<ScriptedProvider>("A");
  auto second = std::make_shared<ScriptedProvider>("B");
  first->answers = false;
  TestChain chain({first, second});
  EXPECT_EQ("B", chain.GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ(1, first->calls.load());
  // Remembered: the first provider is not asked again while the second answers.
  EXPECT_EQ("B", chain.GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ(1, first->calls.load());
  EXPECT_EQ(2, second->calls.load());
  // The remembered one fails: the walk starts at the top, and the first one is remembered.
  first->answers = true;
  second->answers = false;
  EXPECT_EQ("A", chain.GetNVXCredentials().GetNVXAccessKeyId());
  // The third call is the one made to the remembered provider before the walk; the walk itself
  // stops at the first provider and does not reach the second.
  EXPECT_EQ(3, second->calls.load());
  EXPECT_EQ("A", chain.GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ(3, second->calls.load());
  // Nobody answers: empty credentials, and the first is still the one asked first afterwards.
  first->answers = false;
  const NVXCredentials none = chain.GetNVXCredentials();
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(4, second->calls.load());
  second->answers = true;
  const int firstCalls = first->calls.load();
  EXPECT_EQ("B", chain.GetNVXCredentials().GetNVXAccessKeyId());
  EXPECT_EQ(firstCalls + 2, first->calls.load());  // once as the remembered one, once in the walk
}

// Six threads keep asking while the first provider is switched on and off 200 times. The second
// answers throughout, so a walk always ends at a provider with keys, and what is tested is that
// changing the remembered provider under load never yields an empty or mixed record.
TEST(ProviderChain, ConcurrentCallersWhileTheAnsweringProviderChanges) {
  auto first = std::make_shared<ScriptedProvider>("A");
  auto second = std::make_shared<ScriptedProvider>("B");
  TestChain chain({first, second});
  std::atomic<bool> stop{false};
  std::atomic<int> incomplete{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&] {
      while (!stop.load()) {
        const NVXCredentials credentials = chain.GetNVXCredentials();
        const std::string& key = credentials.GetNVXAccessKeyId();
        if ((key != "A" && key != "B") || credentials.GetNVXSecretKey() != "secret-of-" + key) ++incomplete;
      }
    });
  }
  for (int flip = 0; flip < 200; ++flip) {
    first->answers = flip % 2 == 0;
    std::this_thread::yield();
  }
  first->answers = true;
  stop = true;
  for (auto& caller : callers) caller.join();
  // One provider answers at every moment, so every caller got complete credentials from one of them.
  EXPECT_EQ(0, incomplete.load());
  // With the second provider silent, only the first can answer, whichever one the threads left
  // remembered.
  second->answers = false;
  EXPECT_EQ("A", chain.GetNVXCredentials().GetNVXAccessKeyId());
}
