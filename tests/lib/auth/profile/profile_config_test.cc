// The shared profile file reader and writer: section rules, pairs, credentials,
// sso-session links, masking of secrets in the logs, and the writer's file
// handling (read back by python3's configparser).

#include <gtest/gtest.h>
#include <nvx/core/utils/logging/LogSystemInterface.h>
#include <nvx/core/utils/logging/NVXLogging.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "auth/nvx_profile_config.h"
#include "auth_test_support.h"

namespace {

using ombrel::testing::ReadFile;
using ombrel::testing::TemporaryHome;

// Collects every SDK log line while installed.
class SdkLogCapture : public Nvx::Utils::Logging::LogSystemInterface {
 public:
  Nvx::Utils::Logging::LogLevel GetLogLevel() const override { return Nvx::Utils::Logging::LogLevel::Trace; }
  void Log(Nvx::Utils::Logging::LogLevel, const char* tag, const char* format, ...) override {
    Add(tag, format);
  }
  void vaLog(Nvx::Utils::Logging::LogLevel, const char* tag, const char* format, va_list) override {
    Add(tag, format);
  }
  void LogStream(Nvx::Utils::Logging::LogLevel, const char* tag, const Nvx::OStringStream& stream) override {
    Add(tag, stream.str());
  }
  void Flush() override {}
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  void Add(const char* tag, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += std::string(tag) + ": " + line + "\n";
  }
  std::mutex mutex_;
  std::string text_;
};

class ScopedSdkLog {
 public:
  ScopedSdkLog() : capture_(std::make_shared<SdkLogCapture>()) {
    Nvx::Utils::Logging::InitializeNVXLogging(capture_);
  }
  ~ScopedSdkLog() { Nvx::Utils::Logging::ShutdownNVXLogging(); }
  std::string Text() { return capture_->Text(); }

 private:
  std::shared_ptr<SdkLogCapture> capture_;
};

std::map<std::string, NvxProfileConfig> Parse(const std::string& text, bool prefix = false) {
  std::istringstream in(text);
  ConfigFileProfileFSM parser(prefix);
  parser.ParseStream(in);
  return parser.GetProfiles();
}

std::vector<std::string> Names(const std::map<std::string, NvxProfileConfig>& profiles) {
  std::vector<std::string> names;
  for (const auto& [name, profile] : profiles) names.push_back(name);
  return names;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ProfileFileReader, SectionDeclarations) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    const char* logged;  // a line the parser must log, or ""
  };
  const std::vector<Case> cases{
      {"[default]\nregion=a\n", {"default"}, ""},
      {"[ profile default ]\nregion=a\n", {"default"}, ""},
      {"[\tprofile\tdev]\nregion=a\n", {"dev"}, ""},
      {"[profilex]\nregion=a\n", {"profilex"}, ""},
      {"[profile]\nregion=a\n[b]\nregion=b\n",
       {"b"},
       "Invalid profile declaration. The next character after 'profile' cannot be ']': [profile]"},
      {"[profile\nregion=a\n", {}, "Unexpected line in the nvx shared profile: line 1"},
      {"[dev]\r\nregion=a\r\n[ok]\nregion=b\n",
       {"ok"},
       "Found unexpected characters after closing bracket of Section Identifier [dev]"},
      {"[dev] extra\nregion=a\n", {}, "Found unexpected characters after closing bracket of Section Identifier [dev]"},
      {"[dev] # note\nregion=a\n", {"dev"}, ""},
      {"  x[dev]\nregion=a\n", {}, "First non-blank space character of a section definition must be [, line:"},
      {"[   ]\nregion=a\n", {}, "Failed to parse section identifier: identifier is missing [   ]"},
      {"[dev x]\nregion=a\n", {}, "Missing closing bracket after Section Identifier"},
      {"[d$v]\nregion=a\n", {}, "Failed to parse section identifier: a blank space character or closing bracket"},
      {"[sso-session corp]\nsso_region=r\n[a]\nregion=a\n", {"a"}, "Missing closing bracket after Section Identifier"},
  };
  for (const auto& c : cases) {
    ScopedSdkLog log;
    const auto profiles = Parse(c.text);
    EXPECT_EQ(Names(profiles), c.names) << c.text;
    if (*c.logged) {
      EXPECT_TRUE(Contains(log.Text(), c.logged)) << c.text << "\n" << log.Text();
    }
  }
}

TEST(ProfileFileReader, PairsCommentsAndCredentials) {
  ScopedSdkLog log;
  const auto profiles = Parse(
      "# top comment\n"
      "[dev]\n"
      "region = eu # note\n"
      "Role_Urx=r1\n"
      "role_urx=r2\n"
      "NVX_ACCESS_KEY_ID = AK\n"
      "nvx_secret_access_key=SK\n"
      "nvx_session_token=ST\n"
      "custom = x=y\n"
      "[nokeys]\n"
      "nvx_access_key_id=AK2\n");
  ASSERT_EQ(profiles.size(), 2u);
  const auto& dev = profiles.at("dev");
  EXPECT_EQ(dev.GetName(), "dev");
  EXPECT_EQ(dev.GetRegion(), "eu");
  // The first spelling stays, the last value wins; the table lookup is exact.
  EXPECT_EQ(dev.GetAllKeyValPairs().begin()->first, "custom");
  EXPECT_EQ(dev.GetValue("ROLE_URX"), "r2");
  EXPECT_EQ(dev.GetAllKeyValPairs().find("role_urx")->first, "Role_Urx");
  EXPECT_EQ(dev.GetRoleUrx(), "");
  EXPECT_EQ(dev.GetValue("custom"), "x=y");
  EXPECT_EQ(dev.GetCredentials().GetNVXAccessKeyId(), "AK");
  EXPECT_EQ(dev.GetCredentials().GetNVXSecretKey(), "SK");
  EXPECT_EQ(dev.GetCredentials().GetSessionToken(), "ST");
  const auto& nokeys = profiles.at("nokeys");
  EXPECT_EQ(nokeys.GetCredentials().GetNVXAccessKeyId(), "AK2");
  EXPECT_EQ(nokeys.GetCredentials().GetNVXSecretKey(), "");
  const std::string text = log.Text();
  EXPECT_TRUE(Contains(text, "Unknown property: Role_Urx in the profile: dev"));
  EXPECT_TRUE(Contains(text, "No secret access key found even though an access key was specified."));
}

TEST(ProfileFileReader, BadLinesEndTheParseKeepingEarlierSections) {
  {
    ScopedSdkLog log;
    EXPECT_TRUE(Parse("region=a\n[dev]\nregion=b\n").empty());
    EXPECT_TRUE(Contains(log.Text(), "Unexpected line in the nvx shared profile: region=*****"));
  }
  {
    ScopedSdkLog log;
    const auto profiles = Parse("[a]\nregion=a\n[b]\nregion=b\nnot a pair\n[c]\nregion=c\n");
    EXPECT_EQ(Names(profiles), std::vector<std::string>{"a"});
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "Unexpected line in the nvx shared profile: line 5"));
    EXPECT_TRUE(Contains(text, "Unknown parser error: unexpected state 4"));
    EXPECT_TRUE(Contains(text, "NVX shared profile config parsing failed"));
  }
}

TEST(ProfileFileReader, SsoFieldsAndSessions) {
  ScopedSdkLog log;
  const auto profiles = Parse(
      "[profile lonely]\n"
      "sso_start_url=https://start\n"
      "[profile full]\n"
      "sso_start_url=https://start\nsso_region=r\nsso_account_id=1\nsso_role_name=n\n"
      "[profile linked]\n"
      "sso_session=corp\nsso_account_id=1\nsso_role_name=n\n"
      "[profile conflict]\n"
      "sso_session=corp\nsso_region=other\nsso_account_id=1\nsso_role_name=n\n"
      "[profile missing]\n"
      "sso_session=nowhere\nsso_account_id=1\nsso_role_name=n\n"
      "[sso-session corp]\n"
      "sso_region=r\nsso_start_url=https://corp\n");
  EXPECT_EQ(profiles.at("lonely").GetSsoStartUrl(), "");
  EXPECT_EQ(profiles.at("full").GetSsoRegion(), "r");
  const auto& linked = profiles.at("linked");
  ASSERT_TRUE(linked.IsSsoSessionSet());
  EXPECT_EQ(linked.GetSsoSession().GetName(), "corp");
  EXPECT_EQ(linked.GetSsoSession().GetSsoStartUrl(), "https://corp");
  const auto& conflict = profiles.at("conflict");
  EXPECT_FALSE(conflict.IsSsoSessionSet());
  EXPECT_EQ(conflict.GetSsoAccountId(), "");
  EXPECT_FALSE(profiles.at("missing").IsSsoSessionSet());
  const std::string text = log.Text();
  EXPECT_TRUE(Contains(text, "invalid SSO configuration for nvx profile lonely"));
  EXPECT_TRUE(Contains(text, "SSO profile has a start url or region conflict with sso session"));
  EXPECT_TRUE(Contains(text, "NVX profile has reference to a missing sso_session: missing"));
}

TEST(ProfileFileReader, SecretsStayOutOfTheLog) {
  ScopedSdkLog log;
  const auto profiles = Parse(
      "[dev]\n"
      "nvx_access_key_id=AKIDSECRETVALUE1\n"
      "nvx_secret_access_key=SECRETVALUE2\n"
      "nvx_session_token=SECRETVALUE3\n"
      "credential_process=/bin/helper --password SECRETVALUE4\n"
      "external_id=SECRETVALUE5\n"
      "role_urx=urx:visible\n"
      "x=[SECRETVALUE6]\n"
      "SECRETVALUE7 pasted alone\n");
  EXPECT_EQ(profiles.at("dev").GetCredentialProcess(), "/bin/helper --password SECRETVALUE4");
  const std::string text = log.Text();
  EXPECT_FALSE(Contains(text, "SECRETVALUE")) << text;
  EXPECT_TRUE(Contains(text, "Found credential_process *****"));
  EXPECT_TRUE(Contains(text, "Found role_urx urx:visible"));
  EXPECT_TRUE(Contains(text, "found access key *****"));
}

class ProfileFileWriter : public ::testing::Test {
 protected:
  TemporaryHome home;
  std::string Path(const std::string& name) const { return home.path() + "/" + name; }

  static NvxProfileConfig Sample(const std::string& name) {
    NvxProfileConfig p;
    p.SetName(name);
    p.SetCredentials(Nvx::Auth::NVXCredentials("AK", "SK", "ST"));
    p.SetRegion("eu-1");
    p.SetRoleUrx("urx:role");
    p.SetExternalId("ext");
    p.SetSourceProfile("base");
    p.SetDefaultsMode("legacy");
    return p;
  }

  // The sections and pairs that python3's configparser reads from the file, as
  // "[section]" and "key=value" lines.
  static std::string ConfigParserView(const std::string& path) {
    const std::string command =
        "/usr/bin/python3 -c 'import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "for s in c.sections():\n"
        "  print(\"[\"+s+\"]\")\n"
        "  for k,v in c.items(s): print(k+\"=\"+v)\n' " +
        path;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    return out;
  }
};

TEST_F(ProfileFileWriter, WritesReadableFileAndReadsItBack) {
  NvxProfileConfig linked = Sample("sso");
  linked.SetCredentials(Nvx::Auth::NVXCredentials());
  NvxProfileConfig::SsoSession session;
  session.SetName("corp");
  session.SetSsoRegion("r");
  session.SetSsoStartUrl("https://corp");
  linked.SetSsoSession(session);
  linked.SetSsoAccountId("1");
  linked.SetSsoRoleName("n");

  NvxProfileConfigFileLoader loader(Path("config"), true);
  ASSERT_TRUE(loader.PersistProfiles({{"dev", Sample("dev")}, {"sso", linked}}));
  EXPECT_EQ(loader.GetProfiles().size(), 2u);
  EXPECT_EQ(ReadFile(Path("config")),
            "[profile dev]\n"
            "nvx_access_key_id=AK\nnvx_secret_access_key=SK\nnvx_session_token=ST\n"
            "region=eu-1\nrole_urx=urx:role\nexternal_id=ext\nsource_profile=base\ndefaults_mode=legacy\n"
            "\n"
            "[profile sso]\n"
            "region=eu-1\nsso_account_id=1\nsso_role_name=n\nrole_urx=urx:role\nexternal_id=ext\n"
            "source_profile=base\ndefaults_mode=legacy\nsso_session=corp\n"
            "\n"
            "[sso-session corp]\nsso_region=r\nsso_start_url=https://corp\n\n");
  EXPECT_EQ(ConfigParserView(Path("config")),
            "[profile dev]\n"
            "nvx_access_key_id=AK\nnvx_secret_access_key=SK\nnvx_session_token=ST\n"
            "region=eu-1\nrole_urx=urx:role\nexternal_id=ext\nsource_profile=base\ndefaults_mode=legacy\n"
            "[profile sso]\n"
            "region=eu-1\nsso_account_id=1\nsso_role_name=n\nrole_urx=urx:role\nexternal_id=ext\n"
            "source_profile=base\ndefaults_mode=legacy\nsso_session=corp\n"
            "[sso-session corp]\nsso_region=r\nsso_start_url=https://corp\n");

  NvxProfileConfigFileLoader reader(Path("config"), false);
  ASSERT_TRUE(reader.Load());
  const auto& read = reader.GetProfiles();
  ASSERT_EQ(Names(read), (std::vector<std::string>{"dev", "sso"}));
  EXPECT_EQ(read.at("dev").GetCredentials().GetSessionToken(), "ST");
  EXPECT_EQ(read.at("dev").GetExternalId(), "ext");
  EXPECT_TRUE(read.at("sso").IsSsoSessionSet());
  EXPECT_EQ(read.at("sso").GetSsoSession().GetName(), "corp");
  EXPECT_EQ(read.at("sso").GetSsoSession().GetSsoRegion(), "r");
  EXPECT_EQ(read.at("sso").GetSsoSession().GetSsoStartUrl(), "https://corp");
}

TEST_F(ProfileFileWriter, WithoutPrefixTheHeaderReadsBack) {
  NvxProfileConfigFileLoader loader(Path("credentials"), false);
  ASSERT_TRUE(loader.PersistProfiles({{"dev", Sample("dev")}}));
  EXPECT_EQ(ReadFile(Path("credentials")).substr(0, 7), "[ dev]\n");
  NvxProfileConfigFileLoader reader(Path("credentials"), false);
  ASSERT_TRUE(reader.Load());
  EXPECT_EQ(reader.GetProfiles().at("dev").GetCredentials().GetNVXAccessKeyId(), "AK");
}

TEST_F(ProfileFileWriter, NewFilesArePrivateAndExistingModesStay) {
  NvxProfileConfigFileLoader fresh(Path("new"), true);
  ASSERT_TRUE(fresh.PersistProfiles({{"dev", Sample("dev")}}));
  struct stat st {};
  ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ofstream(Path("shared")) << "[old]\nregion=x\n";
  chmod(Path("shared").c_str(), 0640);
  NvxProfileConfigFileLoader existing(Path("shared"), true);
  ASSERT_TRUE(existing.PersistProfiles({{"dev", Sample("dev")}}));
  ASSERT_EQ(stat(Path("shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left beside the target.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.path())) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST_F(ProfileFileWriter, FailedWriteKeepsTheOldFile) {
  const std::string old_text = "[old]\nregion=x\n";
  std::ofstream(Path("config")) << old_text;
  NvxProfileConfigFileLoader loader(Path("config"), true);
  ASSERT_TRUE(loader.Load());

  // A file-size limit makes the write itself fail after the file was opened.
  NvxProfileConfig big = Sample("big");
  big.SetCredentialProcess(std::string(4096, 'p'));
  struct rlimit previous {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = previous;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = loader.PersistProfiles({{"big", big}});
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFile(Path("config")), old_text);
  EXPECT_EQ(Names(loader.GetProfiles()), std::vector<std::string>{"old"});
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.path())) ++entries;
  EXPECT_EQ(entries, 1);

  // A folder that does not exist cannot take the file either.
  NvxProfileConfigFileLoader nowhere(Path("missing/config"), true);
  EXPECT_FALSE(nowhere.PersistProfiles({{"dev", Sample("dev")}}));
}

TEST_F(ProfileFileWriter, LoadFailsOnMissingEmptyOrProfilelessFiles) {
  NvxProfileConfigFileLoader missing(Path("none"), false);
  EXPECT_FALSE(missing.Load());
  std::ofstream(Path("empty")) << "";
  NvxProfileConfigFileLoader empty(Path("empty"), false);
  EXPECT_FALSE(empty.Load());
  std::ofstream(Path("bad")) << "region=x\n";
  NvxProfileConfigFileLoader bad(Path("bad"), false);
  EXPECT_FALSE(bad.Load());
  EXPECT_TRUE(bad.GetProfiles().empty());
}

}  // namespace
