// Credentials and credentials providers of the runtime wrapper: what each factory's provider delivers
// to the callback, and how a wrapper behaves without a runtime object.
#include "CrtTestSupport.h"

#include <nvx/crt/auth/Credentials.h>

#include <nvx/auth/auth.h>
#include <nvx/auth/credentials.h>
#include <nvx/common/error.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include "TempFolder.h"

namespace {

using namespace Nvx::Crt;
using namespace Nvx::Crt::Auth;

// Copies the bytes, so the text outlives the credentials the cursor points into. An empty cursor
// is handled apart because its pointer may be null.
std::string Text(ByteCursor cursor) {
  return cursor.len == 0 ? std::string() : std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// What one GetCredentials delivered; the providers used here answer before GetCredentials returns.
struct Answer {
  // The error starts at -1, so an answer that never came cannot pass for success, which is 0. The
  // call count tells a single answer from a repeated one.
  int calls = 0;
  int error = -1;
  bool hasCredentials = false;
  std::string accessKeyId, secret, token;
};

// The callback writes to a local by reference, so this works only with providers that answer
// before GetCredentials returns; a later answer would write to a dead object. The provider must
// not be null, so tests check the factory's result first where null is a likely outcome.
Answer Ask(const std::shared_ptr<ICredentialsProvider>& provider) {
  Answer answer;
  EXPECT_TRUE(provider->GetCredentials([&answer](std::shared_ptr<Credentials> credentials, int error) {
    ++answer.calls;
    answer.error = error;
    // Both a null pointer and a wrapper without runtime credentials count as having none.
    answer.hasCredentials = credentials && *credentials;
    if (answer.hasCredentials) {
      // The strings are copied inside the callback, while the credentials are certain to be alive.
      answer.accessKeyId = Text(credentials->GetAccessKeyId());
      answer.secret = Text(credentials->GetSecretAccessKey());
      answer.token = Text(credentials->GetSessionToken());
    }
  }));
  return answer;
}

// The config holds cursors, which only view the caller's strings, so these must stay alive until
// the provider has been made. Leaving the token out gives an empty one.
std::shared_ptr<ICredentialsProvider> Static(const char* accessKeyId, const char* secret, const char* token = "") {
  CredentialsProviderStaticConfig config;
  config.AccessKeyId = ByteCursorFromCString(accessKeyId);
  config.SecretAccessKey = ByteCursorFromCString(secret);
  config.SessionToken = ByteCursorFromCString(token);
  return CredentialsProvider::CreateCredentialsProviderStatic(config);
}

class CredentialsTest : public CrtTest::WithApiHandle {};

TEST_F(CredentialsTest, CredentialsHoldTheirValuesAndNoneHoldNothing) {
  // The cast gives the null a type, so that the constructor taking a runtime handle is chosen.
  Credentials none(static_cast<const nvx_credentials*>(nullptr));
  EXPECT_FALSE(none);
  EXPECT_EQ(none.GetAccessKeyId().len, 0u);
  EXPECT_EQ(none.GetSecretAccessKey().len, 0u);
  EXPECT_EQ(none.GetSessionToken().len, 0u);
  EXPECT_EQ(none.GetAccountId().len, 0u);
  EXPECT_EQ(none.GetExpirationTimepointInSeconds(), 0u);

  Credentials keys(ByteCursorFromCString("AK"), ByteCursorFromCString("SK"), ByteCursorFromCString("TOK"), 1700000000);
  ASSERT_TRUE(keys);
  EXPECT_EQ(Text(keys.GetAccessKeyId()), "AK");
  EXPECT_EQ(Text(keys.GetSecretAccessKey()), "SK");
  EXPECT_EQ(Text(keys.GetSessionToken()), "TOK");
  EXPECT_EQ(keys.GetExpirationTimepointInSeconds(), 1700000000u);
  {
    // A second wrapper holds its own reference: the first may go before it.
    auto second = std::make_unique<Credentials>(keys.GetUnderlyingHandle());
    EXPECT_EQ(Text(second->GetAccessKeyId()), "AK");
  }
  EXPECT_EQ(Text(keys.GetAccessKeyId()), "AK");

  // Default-made credentials differ from the null ones above: they wrap a real runtime object,
  // marked anonymous, and so test as true.
  Credentials anonymous;
  ASSERT_TRUE(anonymous);
  EXPECT_TRUE(nvx_credentials_is_anonymous(anonymous.GetUnderlyingHandle()));
}

TEST_F(CredentialsTest, StaticAndAnonymousProvidersAnswerOnceWithTheirCredentials) {
  const Answer keys = Ask(Static("AK", "SK"));
  EXPECT_EQ(keys.calls, 1);
  EXPECT_EQ(keys.error, 0);
  EXPECT_EQ(keys.accessKeyId, "AK");
  EXPECT_EQ(keys.secret, "SK");
  EXPECT_EQ(keys.token, "");

  const Answer anonymous = Ask(CredentialsProvider::CreateCredentialsProviderAnonymous());
  EXPECT_EQ(anonymous.calls, 1);
  EXPECT_EQ(anonymous.error, 0);
  // Anonymous credentials are still an object: the answer carries credentials whose key is empty,
  // not a missing pointer.
  EXPECT_TRUE(anonymous.hasCredentials);
  EXPECT_EQ(anonymous.accessKeyId, "");
}

TEST_F(CredentialsTest, AWrapperWithoutARuntimeProviderRefusesWithoutCallingBack) {
  // The wrapper exists but holds no runtime provider, so calls on it are allowed and must fail
  // cleanly.
  auto empty = std::make_shared<CredentialsProvider>(nullptr);
  EXPECT_FALSE(empty->IsValid());
  bool called = false;
  // A false return is the whole answer; a caller must not wait for a callback after it.
  EXPECT_FALSE(empty->GetCredentials([&called](std::shared_ptr<Credentials>, int) { called = true; }));
  EXPECT_FALSE(called);
}

TEST_F(CredentialsTest, DelegatesAnswerFromTheirHandlerAndFailWithoutOne) {
  // Declared before the provider because the handler keeps a reference to it.
  int handlerCalls = 0;
  CredentialsProviderDelegateConfig config;
  config.Handler = [&handlerCalls]() {
    ++handlerCalls;
    return std::make_shared<Credentials>(ByteCursorFromCString("DK"), ByteCursorFromCString("DS"),
                                         ByteCursorFromCString(""), NVX_CREDENTIALS_NEVER_EXPIRE);
  };
  auto delegate = CredentialsProvider::CreateCredentialsProviderDelegate(config);
  ASSERT_TRUE(delegate);
  const Answer answer = Ask(delegate);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.accessKeyId, "DK");
  EXPECT_EQ(handlerCalls, 1);

  // A handler that is missing or throws gives the delegate's failure, never an escaping exception.
  CredentialsProviderDelegateConfig none;
  // A missing handler does not stop the provider from being made; the failure arrives through the
  // callback when it is asked.
  const Answer missing = Ask(CredentialsProvider::CreateCredentialsProviderDelegate(none));
  EXPECT_EQ(missing.calls, 1);
  EXPECT_EQ(missing.error, NVX_AUTH_CREDENTIALS_PROVIDER_DELEGATE_FAILURE);
  EXPECT_FALSE(missing.hasCredentials);
  CredentialsProviderDelegateConfig throwing;
  // The handler is reached through the C runtime, which cannot carry a C++ exception, so the throw
  // has to become an error code.
  throwing.Handler = []() -> std::shared_ptr<Credentials> { throw std::runtime_error("no keys here"); };
  const Answer thrown = Ask(CredentialsProvider::CreateCredentialsProviderDelegate(throwing));
  EXPECT_EQ(thrown.error, NVX_AUTH_CREDENTIALS_PROVIDER_DELEGATE_FAILURE);
}

TEST_F(CredentialsTest, AChainAsksItsMembersInOrderAndOutlivesTheirWrappers) {
  // Any keys in the caller's environment would be answered by the first member, and the static one
  // would never be reached.
  unsetenv("NVX_ACCESS_KEY_ID");
  unsetenv("NVX_SECRET_ACCESS_KEY");
  unsetenv("NVX_SESSION_TOKEN");
  CredentialsProviderChainConfig config;
  // The order is the point: the environment provider goes first, so it wins whenever it has keys.
  config.Providers.push_back(CredentialsProvider::CreateCredentialsProviderEnvironment());
  config.Providers.push_back(Static("AK", "SK"));
  auto chain = CredentialsProvider::CreateCredentialsProviderChain(config);
  ASSERT_TRUE(chain);
  config.Providers.clear();  // the runtime chain holds its own references
  Answer answer = Ask(chain);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.accessKeyId, "AK");

  // The chain already exists at this point, so the new answer also shows that the environment is
  // read at each request, not when the provider is made.
  setenv("NVX_ACCESS_KEY_ID", "ENVAK", 1);
  setenv("NVX_SECRET_ACCESS_KEY", "ENVSK", 1);
  answer = Ask(chain);
  // Removed right after the request, so that other tests in this process do not pick the keys up.
  unsetenv("NVX_ACCESS_KEY_ID");
  unsetenv("NVX_SECRET_ACCESS_KEY");
  EXPECT_EQ(answer.accessKeyId, "ENVAK");
  EXPECT_EQ(answer.secret, "ENVSK");

  // An empty list gives a null pointer, not a chain that fails when asked.
  EXPECT_FALSE(CredentialsProvider::CreateCredentialsProviderChain(CredentialsProviderChainConfig{}));
}

TEST_F(CredentialsTest, ACachedProviderAsksItsSourceOnce) {
  int handlerCalls = 0;
  CredentialsProviderDelegateConfig source;
  // The credentials never expire, so only the cache's own time limit could cause a second call to
  // the handler.
  source.Handler = [&handlerCalls]() {
    ++handlerCalls;
    return std::make_shared<Credentials>(ByteCursorFromCString("CK"), ByteCursorFromCString("CS"),
                                         ByteCursorFromCString(""), NVX_CREDENTIALS_NEVER_EXPIRE);
  };
  CredentialsProviderCachedConfig config;
  config.Provider = CredentialsProvider::CreateCredentialsProviderDelegate(source);
  // One minute is far longer than the three requests below take, so all of them fall within a
  // single cache period.
  config.CachedCredentialTTLMilliseconds = 60 * 1000;
  auto cached = CredentialsProvider::CreateCredentialsProviderCached(config);
  ASSERT_TRUE(cached);
  // Drops the test's reference to the source, so the cached provider must keep the source alive by
  // itself.
  config.Provider.reset();
  for (int i = 0; i < 3; ++i) {
    const Answer answer = Ask(cached);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_EQ(answer.accessKeyId, "CK");
  }
  // Three answers from one handler call: the first request filled the cache and the other two were
  // served from it.
  EXPECT_EQ(handlerCalls, 1);
}

TEST_F(CredentialsTest, AProfileProviderReadsTheNamedProfileOfTheGivenFiles) {
  const OmbrelTest::TempFolder temp_folder("crt-credentials-");
  const std::string folder = temp_folder.string();
  const std::string credentialsFile = std::string(folder) + "/credentials";
  const std::string configFile = std::string(folder) + "/config";
  // The two profiles hold different keys, so reading the wrong one would show up as DEFAULTAK
  // instead of PAK. The stream is a temporary and closes at the end of the statement, so the file
  // is complete before the provider reads it.
  std::ofstream(credentialsFile) << "[default]\nnvx_access_key_id = DEFAULTAK\nnvx_secret_access_key = DEFAULTSK\n"
                                    "[reports]\nnvx_access_key_id = PAK\nnvx_secret_access_key = PSK\n"
                                    "nvx_session_token = PTOK\n";
  // The section name carries the word profile here, while the credentials file uses the bare name;
  // both describe the same profile.
  std::ofstream(configFile) << "[profile reports]\nregion = eu-west-3\n";
  CredentialsProviderProfileConfig config;
  config.ProfileNameOverride = ByteCursorFromCString("reports");
  // The cursors point into the two path strings, which therefore have to outlive the config that
  // is used again below.
  config.ConfigFileNameOverride = ByteCursorFromCString(configFile.c_str());
  config.CredentialsFileNameOverride = ByteCursorFromCString(credentialsFile.c_str());
  auto profile = CredentialsProvider::CreateCredentialsProviderProfile(config);
  ASSERT_TRUE(profile) << ErrorDebugString(LastError());
  const Answer answer = Ask(profile);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.accessKeyId, "PAK");
  EXPECT_EQ(answer.secret, "PSK");
  EXPECT_EQ(answer.token, "PTOK");

  config.ProfileNameOverride = ByteCursorFromCString("missing");
  auto missing = CredentialsProvider::CreateCredentialsProviderProfile(config);
  // Both outcomes are accepted for an unknown profile: no provider at all, or one that answers
  // with an error and no credentials.
  if (missing) {
    const Answer none = Ask(missing);
    EXPECT_NE(none.error, 0);
    EXPECT_FALSE(none.hasCredentials);
  }
  // rmdir removes only an empty directory, so both files go first.
  unlink(credentialsFile.c_str());
  unlink(configFile.c_str());
  rmdir(folder.c_str());
}

}  // namespace

namespace {

class CredentialsBootstrapTest : public CrtTest::WithApiHandle {};

// Only made, never asked: asking would go to the instance-metadata address.
TEST_F(CredentialsBootstrapTest, TheInstanceMetadataProviderTakesTheDefaultBootstrap) {
  // The empty braces leave the config at its defaults, so the test names no bootstrap of its own.
  auto zivro = Nvx::Crt::Auth::CredentialsProvider::CreateCredentialsProviderZivro({});
  ASSERT_TRUE(zivro);
  EXPECT_TRUE(zivro->IsValid());
  EXPECT_NE(Nvx::Crt::ApiHandle::GetOrCreateStaticDefaultClientBootstrap(), nullptr);
}

}  // namespace
