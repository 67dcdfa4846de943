// The shared-profile provider: static keys, roles assumed from a source
// profile or an environment source against the emulator's token service
// (which checks each signature with the only key it knows), chains and their
// limits, and the plugin route into the other sign-in types.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nvx/core/Nvx.h>
#include <nvx/core/utils/StringUtils.h>
#include <nvx/core/utils/json/JsonSerializer.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "OmbrelLocal.h"
#include "auth/auth.h"
#include "auth/profile_credentials_provider.h"
#include "auth_test_support.h"
#include "TempFolder.h"

namespace {

using namespace ombrel::testing;

// The tests drive the profile provider from the outside. A test writes shared credentials and
// config files into its own temporary home, builds connection settings that name a profile, asks
// for credentials, and checks the keys, the exception text or what the emulator recorded. The
// emulator runs for the whole suite, while its record and its token service setup are renewed
// before a test, so request counts start from zero. The files have to be in place before
// credentials are requested, because environment variables lead the provider to them.
const char kAccessKey[] = "AKPROFILESOURCE01";
const char kSecretKey[] = "profile-source-secret";
// SetUp registers this role with the token service, so requests for it succeed and a request for
// another role is refused.
const std::string kRole = "urx:nvx:iam::123456789012:role/ProfileRole";

// The parts of a recorded request that the tests read, with the body already turned from hex into
// bytes.
struct Sent {
  std::string target;
  std::string authorization;
  std::string body;
};

class ProfileProvider : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With a single attempt, a refused call is not retried, and the recorded requests match the
    // calls one to one.
    setenv("NVX_MAX_ATTEMPTS", "1", 1);
    Nvx::InitAPI(options_);
    std::string folder = OmbrelTest::TempPattern("ombrel-profile-");
    // mkdtemp writes the final name over the template in place, so it needs the string's own
    // writable buffer.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    keys_ = std::string(folder) + "/keys.json";
    // Mode 0600 keeps the key file readable by its owner alone.
    const int fd = open(keys_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The JSON is joined without escaping, which holds as long as the two key constants contain no
    // quotes or backslashes.
    const std::string text =
        std::string(R"({"accessKeyId":")") + kAccessKey + R"(","secretAccessKey":")" + kSecretKey + R"("})";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // The emulator checks signatures for the DSN's region, which differs from
    // the SDK's built-in default, and nothing in the environment names one.
    unsetenv("NVX_REGION");
    unsetenv("NVX_DEFAULT_REGION");
    // The emulator gets the same key pair that the tests write into their profiles, so requests
    // signed with those keys pass its signature check.
    emulator_ = new OmbrelTest::OmbrelLocal({"--keys", keys_, "--region", "us-east-1"});
  }
  static void TearDownTestSuite() {
    // The emulator goes before the key file it was started with.
    delete emulator_;
    unlink(keys_.c_str());
    // rmdir removes an empty directory and nothing else, so the unlink has to come first. Cutting
    // at the last slash turns /tmp/x/keys.json into /tmp/x.
    rmdir(keys_.substr(0, keys_.rfind('/')).c_str());
    Nvx::ShutdownAPI(options_);
  }

  void SetUp() override {
    emulator_->Reset();
    emulator_->ConfigureTkv("{\"roles\":[\"" + kRole + "\"]}");
    // Both variables are set even when a test writes just one of the files, so the provider also
    // meets a path with no file behind it.
    setenv("NVX_SHARED_CREDENTIALS_FILE", (home_.path() + "/credentials").c_str(), 1);
    setenv("NVX_CONFIG_FILE", (home_.path() + "/config").c_str(), 1);
  }
  void TearDown() override {
    // The paths point into home_, which lasts no longer than this test object.
    unsetenv("NVX_SHARED_CREDENTIALS_FILE");
    unsetenv("NVX_CONFIG_FILE");
  }

  // Opening the stream truncates the file, so a second call replaces the text. The temporary
  // stream closes at the end of the statement, and the content is on disk before the caller goes
  // on.
  void WriteCredentials(const std::string& text) { std::ofstream(home_.path() + "/credentials") << text; }
  void WriteConfig(const std::string& text) { std::ofstream(home_.path() + "/config") << text; }

  // Needs the running emulator, whose address and certificate file go into the settings. The
  // region has to equal the one the emulator was started with, or its signature check fails.
  static std::unique_ptr<ConnectionSettings> Settings(const std::string& profile) {
    return MakeSettings({{"AuthenticationType", "IAM Profile"},
                         {"NvxProfile", profile},
                         {"NvxRegion", "us-east-1"},
                         {"TkvEndpointOverride", emulator_->BaseUrl(true)},
                         {"TrustedCerts", emulator_->CaFile()}});
  }

  // Reads back what the emulator recorded and keeps the requests whose decoded body contains the
  // AssumeRole action, in recorded order. An empty result therefore means that no role was
  // requested, even if other traffic took place.
  static std::vector<Sent> AssumeRoleRequests() {
    const Nvx::Utils::Json::JsonValue json(emulator_->RequestsJson());
    std::vector<Sent> out;
    const auto list = json.View().AsArray();
    for (std::size_t i = 0; i < list.GetLength(); ++i) {
      const auto& v = list[i];
      Sent s;
      s.target = v.GetString("target");
      const auto headers = v.GetArray("headers");
      for (std::size_t h = 0; h < headers.GetLength(); ++h) {
        const auto pair = headers[h].AsArray();
        // Header names are case-insensitive in HTTP, so the name is lowered before the comparison.
        if (Nvx::Utils::StringUtils::ToLower(pair[0].AsString().c_str()) == "authorization") {
          s.authorization = pair[1].AsString();
        }
      }
      const std::string hex = v.GetString("bodyHex");
      // Two hex digits make one byte, so "4142" becomes "AB". The k + 1 bound keeps the loop from
      // reading half a pair, and an empty string gives an empty body.
      for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
        s.body.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
      }
      if (s.body.find("Action=AssumeRole") != std::string::npos) out.push_back(std::move(s));
    }
    return out;
  }

  static inline Nvx::SDKOptions options_;
  static inline OmbrelTest::OmbrelLocal* emulator_ = nullptr;
  static inline std::string keys_;
  TemporaryHome home_;
};

TEST_F(ProfileProvider, StaticKeysComeFromTheCredentialsFileFirst) {
  WriteCredentials("[default]\nnvx_access_key_id=AKDEF\nnvx_secret_access_key=SKDEF\n"
                   "[both]\nnvx_access_key_id=AKCRED\nnvx_secret_access_key=SKCRED\n");
  // The profile named both has different keys in the two files, so the returned key id tells which
  // file won. Section names carry the word profile here but not in the credentials file.
  WriteConfig("[profile both]\nnvx_access_key_id=AKCONF\nnvx_secret_access_key=SKCONF\nregion=x\n"
              "[profile only-config]\nnvx_access_key_id=AKONLY\nnvx_secret_access_key=SKONLY\n"
              "[profile role-without-source]\nrole_urx=" + kRole +
              "\nnvx_access_key_id=AKROLE\nnvx_secret_access_key=SKROLE\n"
              "[profile empty]\nregion=x\n");
  struct Case {
    std::string profile;
    std::string key;
  };
  // An empty profile name selects default. A role without a source falls back to the profile's own
  // keys, and a profile that exists without keys gives empty credentials instead of an error.
  for (const auto& c : std::vector<Case>{{"", "AKDEF"},
                                         {"both", "AKCRED"},
                                         {"only-config", "AKONLY"},
                                         {"role-without-source", "AKROLE"},
                                         {"empty", ""}}) {
    auto provider = BuildCredentialProvider(*Settings(c.profile));
    ASSERT_NE(std::dynamic_pointer_cast<ProfileCredentialsProvider>(provider), nullptr);
    EXPECT_EQ(provider->GetNVXCredentials().GetNVXAccessKeyId(), c.key) << c.profile;
  }
  EXPECT_TRUE(AssumeRoleRequests().empty());
  // A profile found in neither file throws, unlike the empty one above.
  EXPECT_EQ(ThrownMessage([&] { ProfileCredentialsProvider(*Settings("nowhere")).GetNVXCredentials(); }),
            "No NVX profile found: nowhere");
}

TEST_F(ProfileProvider, SourceProfileAssumesTheRoleSignedWithItsKeys) {
  WriteCredentials(std::string("[base]\nnvx_access_key_id=") + kAccessKey + "\nnvx_secret_access_key=" + kSecretKey +
                   "\n");
  WriteConfig("[profile analyst]\nrole_urx=" + kRole + "\nsource_profile=base\nexternal_id=ext-42\n");
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  ProfileCredentialsProvider provider(*Settings("analyst"));
  const auto credentials = provider.GetNVXCredentials();
  EXPECT_FALSE(credentials.GetNVXAccessKeyId().empty());
  EXPECT_NE(credentials.GetNVXAccessKeyId(), kAccessKey);
  EXPECT_FALSE(credentials.GetSessionToken().empty());
  // The cached role credentials serve the next call.
  provider.GetNVXCredentials();

  const auto sent = AssumeRoleRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The credential scope starts with the access key id, which shows that the keys of base signed
  // the request.
  EXPECT_NE(sent[0].authorization.find(std::string("Credential=") + kAccessKey + "/"), std::string::npos);
  EXPECT_NE(sent[0].authorization.find("/us-east-1/tkv/nvx4_request"), std::string::npos) << sent[0].authorization;
  const std::string& body = sent[0].body;
  EXPECT_NE(body.find("RoleUrx=urx%3Anvx%3Aiam%3A%3A123456789012%3Arole%2FProfileRole"), std::string::npos) << body;
  EXPECT_NE(body.find("ExternalId=ext-42"), std::string::npos) << body;
  const std::size_t name = body.find("RoleSessionName=OmbrelOdbcDriver-");
  ASSERT_NE(name, std::string::npos) << body;
  // The prefix searched for is 33 characters long, 16 for "RoleSessionName=" and 17 for
  // "OmbrelOdbcDriver-", so the number starts at name + 33. stoll stops at the first character
  // that is not a digit.
  const long long ms = std::stoll(body.substr(name + 33));
  EXPECT_GE(ms, before);
  // The session name carries the time in milliseconds, and 60000 allows one minute for the call.
  EXPECT_LT(ms, before + 60000);
}

TEST_F(ProfileProvider, EnvironmentCredentialSource) {
  WriteConfig("[profile env]\nrole_urx=" + kRole + "\ncredential_source=Environment\n"
              "[profile imds-case]\nrole_urx=" + kRole + "\ncredential_source=cx9instancemetadata\n"
              "[profile no-role]\ncredential_source=Environment\nnvx_access_key_id=AKSTATIC\n"
              "nvx_secret_access_key=SKSTATIC\n");
  setenv("NVX_ACCESS_KEY_ID", kAccessKey, 1);
  setenv("NVX_SECRET_ACCESS_KEY", kSecretKey, 1);
  const auto credentials = ProfileCredentialsProvider(*Settings("env")).GetNVXCredentials();
  // Cleared before the checks, so a failed ASSERT cannot leave the keys to later tests, and the
  // no-role result below cannot come from the environment.
  unsetenv("NVX_ACCESS_KEY_ID");
  unsetenv("NVX_SECRET_ACCESS_KEY");
  EXPECT_FALSE(credentials.GetSessionToken().empty());
  ASSERT_EQ(AssumeRoleRequests().size(), 1u);
  EXPECT_EQ(ThrownMessage([&] { ProfileCredentialsProvider(*Settings("imds-case")).GetNVXCredentials(); }),
            "Unsupported credential_source: cx9instancemetadata");
  // Without a role the credential_source is ignored and the static keys are used.
  EXPECT_EQ(ProfileCredentialsProvider(*Settings("no-role")).GetNVXCredentials().GetNVXAccessKeyId(), "AKSTATIC");
}

TEST_F(ProfileProvider, RefusedRoleNamesTheServiceError) {
  // Here the source profile sits in the config file, while the earlier test keeps it in the
  // credentials file; both are accepted.
  WriteConfig(std::string("[profile base]\nnvx_access_key_id=") + kAccessKey + "\nnvx_secret_access_key=" +
              kSecretKey + "\n[profile denied]\nrole_urx=urx:nvx:iam::1:role/Other\nsource_profile=base\n");
  EXPECT_EQ(ThrownMessage([&] { ProfileCredentialsProvider(*Settings("denied")).GetNVXCredentials(); }),
            "AccessDenied: Not authorized to perform tkv:AssumeRole on resource: urx:nvx:iam::1:role/Other");
}

TEST_F(ProfileProvider, ChainsLoopsAndTheirLimit) {
  std::string config = "[profile a]\nrole_urx=" + kRole + "\nsource_profile=b\n[profile b]\nrole_urx=" + kRole +
                       "\nsource_profile=a\n";
  // p0 holds the keys; p<i> assumes the role from p<i-1>.
  config += std::string("[profile p0]\nnvx_access_key_id=") + kAccessKey + "\nnvx_secret_access_key=" + kSecretKey +
            "\n";
  // Produces p1 to p101, which with p0 makes 102 profiles in the longest chain.
  for (int i = 1; i <= 101; ++i) {
    config += "[profile p" + std::to_string(i) + "]\nrole_urx=" + kRole + "\nsource_profile=p" +
              std::to_string(i - 1) + "\n";
  }
  WriteConfig(config);
  EXPECT_EQ(ThrownMessage([&] { ProfileCredentialsProvider(*Settings("a")).GetNVXCredentials(); }),
            "Chained profiles loop, please update profile settings.");
  // 102 profiles in one chain are refused before any call; 101 resolve.
  EXPECT_EQ(ThrownMessage([&] { ProfileCredentialsProvider(*Settings("p101")).GetNVXCredentials(); }),
            "Maximum chained profiles reached, please update profile settings.");
  EXPECT_TRUE(AssumeRoleRequests().empty());
  EXPECT_FALSE(ProfileCredentialsProvider(*Settings("p100")).GetNVXCredentials().GetSessionToken().empty());
  // From p100 down to p0 there are 101 profiles but 100 role steps, and p0 supplies keys without a
  // request.
  EXPECT_EQ(AssumeRoleRequests().size(), 100u);
}

TEST_F(ProfileProvider, PluginNamesAnotherSignInType) {
  // The odd casing of oKtA shows that plugin names match without regard to case. The profile named
  // self asks for the profile type again, which is refused like an unknown name, so the provider
  // cannot lead back to itself.
  WriteConfig("[profile okta]\nplugin_name=oKtA\nUID=user\n"
              "[profile ext]\nplugin_name=External Credentials\nExecutablePath=/bin/true\n"
              "[profile tip]\nplugin_name=JWT_TIP\n"
              "[profile self]\nplugin_name=IAM Profile\n"
              "[profile unknown]\nplugin_name=Nope\n");
  struct Case {
    const char* profile;
    const char* message;
  };
  for (const auto& c : std::vector<Case>{
           // Okta's own check runs on the keys copied from the profile.
           {"okta", "Required connection parameter is missing: PWD"},
           {"ext", "Only supported on Windows platform."},
           {"tip", "Plugin name is not found."},
           {"self", "Plugin name is not found."},
           {"unknown", "Plugin name is not found."},
       }) {
    EXPECT_EQ(ThrownMessage([&] { ProfileCredentialsProvider(*Settings(c.profile)).GetNVXCredentials(); }), c.message)
        << c.profile;
  }
}

}  // namespace
