/*
 * Checks how connection settings become a credentials provider, and how the providers behave once
 * built. Most tests pass settings from MakeSettings to BuildCredentialProvider, then look at the
 * provider's class, the credentials it returns, the message it throws or the lines gathered by
 * LogCapture. Tests of the default chain change process-wide environment variables through a
 * scoped helper that puts them back. The last test drives a SAML provider with a stubbed sign-in
 * from several threads to check that sign-ins do not overlap.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>
#include <nvx/core/auth/NVXCredentialsProvider.h>
#include <nvx/core/auth/NVXCredentialsProviderChain.h>

#include <stdlib.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <utility>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../query/log_capture.h"
#include "auth/external_credentials_provider.h"
#include "auth/saml_credentials_provider.h"
#include "auth_test_support.h"

namespace {

using ombrel::testing::LogCapture;
using ombrel::testing::MakeSettings;
using ombrel::testing::ThrownMessage;

// UID and PWD come back as the access key id and the secret key, with an empty session token when
// none is set. The second settings leave AuthenticationType out and must still give static keys,
// now with the token.
TEST(ProviderFactory, StaticKeysNeverExpireAndAreNotLogged) {
  LogCapture log;
  auto settings = MakeSettings({{"AuthenticationType", "iam credentials"}, {"UID", "AK"}, {"PWD", "SK"}});
  auto provider = BuildCredentialProvider(*settings);
  ASSERT_NE(provider, nullptr);
  const auto credentials = provider->GetNVXCredentials();
  EXPECT_EQ(credentials.GetNVXAccessKeyId(), "AK");
  EXPECT_EQ(credentials.GetNVXSecretKey(), "SK");
  EXPECT_EQ(credentials.GetSessionToken(), "");
  EXPECT_EQ(credentials.GetExpiration(), Nvx::Auth::NVXCredentials::NeverExpires());
  EXPECT_FALSE(IsExpiresSoon(credentials));

  auto with_token = MakeSettings({{"UID", "AK"}, {"PWD", "SK"}, {"SessionToken", "ST"}});
  EXPECT_EQ(BuildCredentialProvider(*with_token)->GetNVXCredentials().GetSessionToken(), "ST");

  // Taken after both providers were built and used, so the searches for the secret cover both.
  const std::string text = log.Text();
  EXPECT_NE(text.find("[IAM] Matched user input iam credentials to IAM credentials authentication provider"),
            std::string::npos);
  // The empty type falls back to static keys with the lookup's ERROR line.
  EXPECT_NE(text.find("Valid authentication type is not found."), std::string::npos);
  EXPECT_EQ(text.find("SK"), std::string::npos);
  EXPECT_EQ(text.find("ST "), std::string::npos);
}

// Calls the SAML factory directly, without the non-SAML lookup that BuildCredentialProvider makes
// first. The expected name goes through the same lookup pair, from text to type and back, so the
// spelling in the message is the table's and not the input's.
TEST(ProviderFactory, SamlFactoryRefusesOtherTypes) {
  for (const char* type : {"", "IAM Credentials", "External Credentials", "JWT"}) {
    auto settings = MakeSettings({{"AuthenticationType", type}});
    const std::string name = AuthenticationTypeToString(StringToAuthenticationType(type));
    EXPECT_EQ(ThrownMessage([&] { CreateSamlCredentialsProvider(*settings); }),
              "Authentication credential provider does not exist:" + name)
        << type;
  }
}

// Walks the table of names itself, so a type added there is covered without a change here.
TEST(ProviderFactory, EveryTypeHasAProvider) {
  // With no other setting each type either builds its provider or names the setting it lacks;
  // none answers that this build has no provider for it.
  for (const auto& entry : AUTHENTICATION_TYPE_NAMES) {
    auto settings = MakeSettings({{"AuthenticationType", std::string(entry.name)}});
    const std::string message = ThrownMessage([&] { BuildCredentialProvider(*settings); });
    EXPECT_EQ(message.find("not available in this build"), std::string::npos) << entry.name << ": " << message;
  }
}

// Only the class of each provider and its log line are checked. No credentials are requested, as
// the answer would depend on the machine running the test.
TEST(ProviderFactory, DefaultChainAndInstanceProfileTypes) {
  LogCapture log;
  auto chain = BuildCredentialProvider(*MakeSettings({{"AuthenticationType", "Default Credentials"}}));
  EXPECT_NE(std::dynamic_pointer_cast<Nvx::Auth::DefaultNVXCredentialsProviderChain>(chain), nullptr);
  auto instance = BuildCredentialProvider(*MakeSettings({{"AuthenticationType", "Instance Profile"}}));
  EXPECT_NE(std::dynamic_pointer_cast<Nvx::Auth::InstanceProfileCredentialsProvider>(instance), nullptr);
  const std::string text = log.Text();
  EXPECT_NE(text.find("[IAM_DEFAULT] Matched user input Default Credentials to default NVX credentials chain "
                      "authentication provider"),
            std::string::npos);
  EXPECT_NE(text.find("[INSTANCE] Matched user input Instance Profile to CX9 instance profile authentication provider"),
            std::string::npos);
}

// Sets or clears environment variables for one test, restoring them after.
class ScopedEnvironment {
 public:
  // A null value means the variable is to be unset. Names must be distinct: with X=a, listing X as
  // b and then c saves a and b, and restoring in that order would leave X=b.
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name);
      // The old value is copied before the variable changes, because the pointer from getenv may
      // not survive a setenv. `had` keeps an unset variable apart from one set to an empty text.
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  // Scopes may be nested: the inner object is destroyed first and brings back the outer one's
  // values. The environment belongs to the whole process, so no other thread should be using it
  // meanwhile.
  ~ScopedEnvironment() {
    for (const auto& s : saved_) {
      if (s.had) {
        setenv(s.name, s.value.c_str(), 1);
      } else {
        unsetenv(s.name);
      }
    }
  }

 private:
  struct Saved {
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// Clears the variables that could supply keys, a profile, other files, container credentials or a
// role, so the machine's own set-up cannot satisfy the chain. The metadata source is switched off,
// and the expected message therefore does not name it.
TEST(ProviderFactory, DefaultChainWithoutCredentialsFailsNamingItsSources) {
  ombrel::testing::TemporaryHome home;
  ScopedEnvironment environment({{"NVX_ACCESS_KEY_ID", nullptr}, {"NVX_SECRET_ACCESS_KEY", nullptr},
                                 {"NVX_SESSION_TOKEN", nullptr}, {"NVX_PROFILE", nullptr},
                                 {"NVX_DEFAULT_PROFILE", nullptr}, {"NVX_CONFIG_FILE", nullptr},
                                 {"NVX_SHARED_CREDENTIALS_FILE", nullptr},
                                 {"NVX_CONTAINER_CREDENTIALS_RELATIVE_URI", nullptr},
                                 {"NVX_CONTAINER_CREDENTIALS_FULL_URI", nullptr},
                                 {"NVX_WEB_IDENTITY_TOKEN_FILE", nullptr}, {"NVX_ROLE_URX", nullptr},
                                 {"NVX_CX9_METADATA_DISABLED", "true"}});
  const std::string none = "No credentials found: tried the environment (NVX_ACCESS_KEY_ID, NVX_SECRET_ACCESS_KEY), "
                           "the shared credentials and config files (profile 'default'), a web identity token "
                           "(NVX_WEB_IDENTITY_TOKEN_FILE, NVX_ROLE_URX) and the profile's single sign-on.";
  {
    auto chain = BuildCredentialProvider(*MakeSettings({{"AuthenticationType", "Default Credentials"}}));
    // 28000 is the SQLSTATE for a failed authorization, put before the message by the helper.
    EXPECT_EQ(ombrel::testing::ThrownStateAndMessage([&] { chain->GetNVXCredentials(); }), "28000 " + none);
  }
  {
    // The instance-metadata source is named when the chain holds it.
    ScopedEnvironment metadata({{"NVX_CX9_METADATA_DISABLED", nullptr}});
    // Built after the variable is cleared, so the chain holds the metadata source. Only the
    // message is asked for; requesting credentials would try to reach that service.
    DefaultChainCredentialsProvider chain;
    const std::string message = chain.NoCredentialsMessage();
    EXPECT_NE(message.find("the profile's single sign-on and the instance metadata service."), std::string::npos)
        << message;
  }
  {
    // A source that answers is used as before.
    ScopedEnvironment keys({{"NVX_ACCESS_KEY_ID", "AKENV"}, {"NVX_SECRET_ACCESS_KEY", "SKENV"}});
    // The shorter name "Default" selects the chain as well. The two keys exist only in this block
    // and are unset again when it ends.
    auto chain = BuildCredentialProvider(*MakeSettings({{"AuthenticationType", "Default"}}));
    EXPECT_EQ(chain->GetNVXCredentials().GetNVXAccessKeyId(), "AKENV");
  }
}

TEST(ProviderFactory, SamlTypesLogBothSearchesThenTheMatch) {
  LogCapture log;
  auto settings = MakeSettings({{"AuthenticationType", "AzureAD"}});
  // The build throws because AzureAD is given none of its other settings. The log lines checked
  // below must have been written before that.
  EXPECT_THROW(BuildCredentialProvider(*settings), std::runtime_error);
  const std::string text = log.Text();
  const auto non_saml = text.find("appropriate non-SAML authentication provider from user input. Found user input to be: AzureAD");
  const auto saml = text.find("appropriate SAML authentication provider from user input. Found user input to be: AzureAD");
  const auto matched = text.find("[AZURE] Matched user input AzureAD to Azure Active Directory SAML authentication provider");
  // These must stop the test on failure: npos is the largest value, so a missing later line would
  // otherwise pass the order checks.
  ASSERT_NE(non_saml, std::string::npos);
  ASSERT_NE(saml, std::string::npos);
  ASSERT_NE(matched, std::string::npos);
  EXPECT_LT(non_saml, saml);
  EXPECT_LT(saml, matched);
}

// An empty ExecutablePath must be refused exactly like an absent one, and when the provider is
// built rather than at the first request.
TEST(ExternalCredentials, NeedsExecutablePathAndNeverFetches) {
  LogCapture log;
  for (bool present : {true, false}) {
    auto settings = present ? MakeSettings({{"AuthenticationType", "External Credentials"}, {"ExecutablePath", ""}})
                            : MakeSettings({{"AuthenticationType", "External Credentials"}});
    EXPECT_EQ(ThrownMessage([&] { BuildCredentialProvider(*settings); }),
              "Required connection parameter is missing: ExecutablePath");
  }
  EXPECT_NE(log.Text().find("[EXTERNAL] Connection parameter validation failed: Required connection parameter is "
                            "missing: ExecutablePath"),
            std::string::npos);

  // The path is never started or checked: a file that does not exist is fine.
  auto settings = MakeSettings({{"AuthenticationType", "external credentials"},
                                {"ExecutablePath", "/nonexistent/credential-process"}});
  auto provider = BuildCredentialProvider(*settings);
  ASSERT_NE(std::dynamic_pointer_cast<ExternalCredentialsProvider>(provider), nullptr);
  // Asked twice to show that the second request fails in the same way as the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ThrownMessage([&] { provider->GetNVXCredentials(); }), "Only supported on Windows platform.");
  }
}

// A sign-in that records how many run at once.
class CountingSamlProvider : public SamlCredentialsProvider {
 public:
  explicit CountingSamlProvider(const ConnectionSettings& settings) : SamlCredentialsProvider(settings) {}
  // Accepts any settings, so the test can build the provider from none.
  void ValidateConnectionParameters(const ConnectionSettings&) override {}
  std::string GetSamlAssertion() override {
    // The count includes this call, so a value of 2 means that another sign-in is still running.
    const int now = ++inside;
    int seen = most.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`, and the loop ends once
    // the stored maximum is at least `now`: with now 2 and seen 1 it stores 2, unless another
    // thread has already done so.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Yielding keeps the sign-in open for a while, giving other threads the chance to enter if
    // nothing holds them back.
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    ++calls;
    // Must come before the throw, or the count would stay raised and later calls would look like
    // overlaps.
    --inside;
    throw std::runtime_error("sign-in refused");
  }
  // Atomic because the test's threads update these counters together.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> calls{0};
};

// Eight threads make 25 requests each, 200 in all, on one shared provider whose sign-in fails
// every time.
TEST(SamlProvider, OneSignInAtATimeAndFailuresKeepNothing) {
  auto settings = MakeSettings({});
  CountingSamlProvider provider(*settings);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        try {
          provider.GetNVXCredentials();
        } catch (const std::runtime_error& e) {
          // Only the stub's own message is counted, so a request that fails for another reason
          // leaves the total below 200.
          if (std::string(e.what()) == "sign-in refused") ++failures;
        }
      }
    });
  }
  // The counters are read after all threads have ended, so their values are final.
  for (auto& thread : threads) thread.join();
  // Exactly 1 shows that sign-ins did happen and that no two were inside at once.
  EXPECT_EQ(provider.most.load(), 1);
  // Every request signs in again: a failure leaves no credentials behind.
  EXPECT_EQ(provider.calls.load(), 200);
  EXPECT_EQ(failures.load(), 200);
}

}  // namespace
