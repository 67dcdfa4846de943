/*
 * Checks how profile files are parsed, written back and reported in the log. Table-driven cases
 * write a small file, load it, and compare the profile names, selected values and log lines. Other
 * tests persist profiles and inspect the exact text, the permissions and what remains after a
 * failed write. The last part generates random files and requires the loader to agree with
 * python's configparser on every section and pair. Each test works in its own temporary folder,
 * and log captures are opened before the calls whose messages they check.
 */
#include "ProfileTestSupport.h"
#include "TestLogSystem.h"

#include <nvx/core/config/ConfigFileProfileFSM.h>
#include <nvx/core/config/NVXProfileConfigLoader.h>
#include <nvx/core/config/Profile.h>
#include <nvx/core/utils/json/JsonSerializer.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Nvx::Auth::NVXCredentials;
using Nvx::Config::ConfigFileProfileFSM;
using Nvx::Config::NVXConfigFileProfileConfigLoader;
using Nvx::Config::Profile;
using NvxTest::ProfileTempDir;
using NvxTest::ReadTextFile;
using NvxTest::WriteTextFile;
using Nvx::Utils::Logging::LogLevel;

namespace {

using Profiles = std::map<std::string, Profile>;
using KeyValues = std::map<std::string, std::string>;

// The map is ordered by key, so the names come out sorted and not in file order. Expected lists in
// the tests have to be sorted too.
std::vector<std::string> Names(const Profiles& profiles) {
  std::vector<std::string> names;
  for (const auto& entry : profiles) {
    names.push_back(entry.first);
  }
  return names;
}

// Lists hidden files as well, so a leftover temporary file would be noticed. A folder that cannot
// be opened gives an empty list, and readdir promises no order, so callers expecting several
// entries sort them.
std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> entries;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        entries.push_back(name);
      }
    }
    closedir(dir);
  }
  return entries;
}

// Empty strings stand for properties that are not set: a profile built with an empty key, secret
// and region is written without those lines.
Profile MakeProfile(const std::string& name, const std::string& key, const std::string& secret,
                    const std::string& region) {
  Profile profile;
  profile.SetName(name);
  profile.SetCredentials(NVXCredentials(key, secret));
  profile.SetRegion(region);
  return profile;
}

Profile::SsoSession MakeSession(const std::string& name, const std::string& region) {
  Profile::SsoSession session;
  session.SetName(name);
  session.SetSsoRegion(region);
  return session;
}

}  // namespace

TEST(Profile, DefaultsCopiesAndLookups) {
  const Profile empty;
  EXPECT_EQ("", empty.GetName());
  EXPECT_EQ("", empty.GetRegion());
  EXPECT_FALSE(empty.IsSsoSessionSet());
  EXPECT_TRUE(empty.GetCredentials().IsEmpty());
  // Empty credentials do not count as expired; emptiness and expiry are separate answers.
  EXPECT_FALSE(empty.GetCredentials().IsExpired());
  EXPECT_TRUE(empty.GetAllKeyValPairs().empty());
  EXPECT_TRUE(empty.GetServices().GetEndpoints().empty());

  Profile profile;
  profile.SetAllKeyValPairs(KeyValues{{"region", "x"}});
  EXPECT_EQ("x", profile.GetValue("region"));
  // Lookups are case-sensitive, and an absent key gives an empty string.
  EXPECT_EQ("", profile.GetValue("Region"));

  Profile::SsoSession session = MakeSession("s", "r");
  session.SetAllKeyValPairs({{"a", "1"}});
  profile.SetSsoSession(session);
  Profile copy = profile;
  // The session is copied out, changed and set again on the copied profile. The original must
  // still read 1 afterwards, which shows that the two profiles share no session.
  Profile::SsoSession changed = copy.GetSsoSession();
  changed.SetAllKeyValPairs({{"a", "2"}});
  copy.SetSsoSession(changed);
  EXPECT_EQ("1", profile.GetSsoSession().GetAllKeyValPairs().at("a"));
  EXPECT_TRUE(copy.IsSsoSessionSet());

  NVXCredentials featured("AK", "SK");
  featured.AddUserAgentFeature(Nvx::Client::UserAgentFeature::CREDENTIALS_PROFILE);
  profile.SetCredentials(featured);
  // Setting credentials replaces the former object as a whole, so the user agent feature added to
  // the first one must not carry over.
  profile.SetCredentials(NVXCredentials("AK2", "SK2"));
  EXPECT_TRUE(profile.GetCredentials().GetUserAgentFeatures().empty());
}

TEST(Profile, SsoSessionEquality) {
  Profile::SsoSession a = MakeSession("s", "r");
  Profile::SsoSession b = MakeSession("s", "r");
  a.SetAllKeyValPairs({{"a", "1"}});
  b.SetAllKeyValPairs({{"a", "2"}});
  // Equality covers the raw key-value pairs as well as the name and region, so a difference in one
  // pair is enough to make two sessions unequal.
  EXPECT_FALSE(a == b);
  b.SetAllKeyValPairs({{"a", "1"}});
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(Profile::SsoSession() == Profile::SsoSession());
  EXPECT_FALSE(MakeSession("s", "r") == MakeSession("s", "r2"));
}

TEST(ConfigFileProfileFSM, CommentsAndQuotedLines) {
  struct StripCase {
    const char* line;
    const char* stripped;
  };
  // A # or ; starts a comment at the beginning of a line or after a blank, and the one blank
  // before it is removed with it. So k=v#x stays whole, k=v;x # y becomes k=v;x, and two blanks
  // before # leave one blank.
  const StripCase strips[] = {{"# note", ""},       {"; note", ""},         {"k=v#x", "k=v#x"},
                              {"k=v #x", "k=v"},    {"k=v\t;x", "k=v"},     {"k=v;x # y", "k=v;x"},
                              {"", ""},             {"  # note", " "},      {"a = b", "a = b"}};
  for (const StripCase& c : strips) {
    EXPECT_EQ(c.stripped, ConfigFileProfileFSM::StripCommentFromLine(c.line)) << c.line;
  }

  struct QuoteCase {
    const char* line;
    const char* quoted;
  };
  // QuoteLine gives the form of a line that may be logged. With an = sign, the text up to it is
  // kept and the value becomes five asterisks. Without one, a line that starts with a closed
  // bracket pair is kept up to the ]. Anything else is replaced by its line number, because a
  // secret could stand anywhere in it.
  const QuoteCase quotes[] = {
      {"nvx_session_token = a[b]c", "nvx_session_token =*****"},
      {"nvx_secret_access_key S[E]CRET", "line 7"},
      {"nvx_secret_access_key SECRET", "line 7"},
      {"  [profile dev] extra", "  [profile dev]"},
      {"[dev]", "[dev]"},
      {"[unclosed", "line 7"},
      {"[a] b=c", "[a] b=*****"},
  };
  for (const QuoteCase& c : quotes) {
    EXPECT_EQ(c.quoted, ConfigFileProfileFSM::QuoteLine(c.line, 7)) << c.line;
  }
}

namespace {

// One row of the parser table. The last two fields have defaults, so a row that expects no
// particular log line and needs no closer look can leave them out.
struct ParseCase {
  const char* title;
  bool configFile;
  const char* text;
  // Profile names in sorted order, since they are compared with the result of Names.
  std::vector<std::string> profiles;
  // Expected result of Load. In these rows it is true exactly when at least one profile was read,
  // even if the parser also logged a failure.
  bool loaded;
  // Texts that must each occur in the captured log. Additional lines are not treated as an error.
  std::vector<std::string> logs = {};
  std::function<void(const Profiles&)> check = nullptr;
};

}  // namespace

TEST(ConfigFileProfileFSM, ParsesSectionsKeysAndFailures) {
  const ParseCase cases[] = {
      {"config profile needs the keyword", true, "[dev]\nregion = x\n", {}, false,
       {"In configuration files, the profile name must start with profile keyword (except default profile): [dev]"}},
      {"keyword glued to the name", true, "[profiles]\nregion = x\n[myprofile]\n", {}, false,
       {"Expected a blank space after \"profile\" keyword: [profiles]",
        "Expected a blank space after \"profile\" keyword: [myprofile]"}},
      {"config default with and without keyword", true, "[default]\nregion = a\n[profile dev]\nregion = b\n",
       {"default", "dev"}, true, {},
       [](const Profiles& p) {
         EXPECT_EQ("a", p.at("default").GetRegion());
         EXPECT_EQ("b", p.at("dev").GetRegion());
         // The stored name is the bare one, without the profile keyword.
         EXPECT_EQ("dev", p.at("dev").GetName());
       }},
      {"config profile default", true, "[profile default]\nregion = a\n", {"default"}, true},
      {"credentials file takes bare names", false, "[dev]\nnvx_access_key_id = AK\nnvx_secret_access_key = SK\n",
       {"dev"}, true, {},
       [](const Profiles& p) {
         EXPECT_EQ("AK", p.at("dev").GetCredentials().GetNVXAccessKeyId());
         EXPECT_EQ("SK", p.at("dev").GetCredentials().GetNVXSecretKey());
         // The file gives no expiration, and the credentials then hold this very large millisecond
         // value, not zero.
         EXPECT_EQ(9223372036854775LL, p.at("dev").GetCredentials().GetExpiration().Millis());
       }},
      {"credentials file refuses the keyword", false, "[profile dev]\nregion = x\n", {}, false,
       {"Missing closing bracket after Section Identifier (i.e. missing \"]\" or extra non-blank characters before "
        "\"]\"): [profile dev]"}},
      {"services section referenced by a profile", true,
       "[services s]\nendpoint_url = e0\nzib express =\nendpoint_url = e1\nzib =\nendpoint_url = e2\nno equals here\n"
       "[profile p]\nservices = s\n[profile q]\nservices = t\n",
       {"p", "q"}, true, {"Ignoring global endpoint_url in [services s]"},
       [](const Profiles& p) {
         // Service names are upper-cased and blanks become underscores, so zib express is stored
         // as ZIB_EXPRESS. The e0 line comes before any service name and is ignored, and the line
         // without = does not stop the parse here, since both profiles are still read.
         EXPECT_EQ((KeyValues{{"ZIB_EXPRESS", "e1"}, {"ZIB", "e2"}}), p.at("p").GetServices().GetEndpoints());
         EXPECT_EQ("s", p.at("p").GetServices().GetName());
         // A reference to a services section that does not exist keeps its name but has no
         // endpoints.
         EXPECT_TRUE(p.at("q").GetServices().GetEndpoints().empty());
         EXPECT_EQ("t", p.at("q").GetServices().GetName());
       }},
      {"services block wants the exact key", true, "[profile a]\nregion = r\n[services s]\nzib =\nEndpoint_Url = e1\n",
       {"a"}, true, {"Unexpected line in the nvx shared profile: Endpoint_Url =*****"}},
      {"missing sso-session", true, "[profile a]\nsso_session = x\nregion = r\n", {"a"}, true,
       {"NVX profile has reference to a missing sso_session: x", "NVX shared profile config parsing failed"},
       [](const Profiles& p) {
         // The missing session is logged as a failure, yet the profile and its other values
         // remain.
         EXPECT_EQ("r", p.at("a").GetRegion());
         EXPECT_FALSE(p.at("a").IsSsoSessionSet());
       }},
      {"line without '=' ends the parse", true, "[profile a]\nregion = 1\n[profile b]\nregion = 2\nnot a pair\n"
       "[profile c]\n", {"a"}, true,
       {"Unexpected line in the nvx shared profile: line 5", "Unknown parser error: unexpected state 5",
        "NVX shared profile config parsing failed"}},
      {"key before any section", true, "region = x\n[profile a]\nregion = y\n", {}, false,
       {"Unexpected line in the nvx shared profile: region =*****"}},
      {"comments, short lines and CRLF", true,
       "# top\r\n[profile a] ; c\r\nregion = eu # note\r\nendpoint_url = e#frag\r\na=\r\nb=c\r\n; x\r\n\t\r\n",
       {"a"}, true, {},
       [](const Profiles& p) {
         EXPECT_EQ("eu", p.at("a").GetRegion());
         EXPECT_EQ("e#frag", p.at("a").GetGlobalEndpointUrl());
         // Lines shorter than three characters do not count, so a= is dropped while b=c is kept.
         // The # in e#frag does not follow a blank and belongs to the value.
         EXPECT_EQ((KeyValues{{"b", "c"}, {"endpoint_url", "e#frag"}, {"region", "eu"}}), p.at("a").GetAllKeyValPairs());
       }},
      {"brackets in a value start a declaration", true, "[profile a]\nregion = r\nrole_urx = [x]\nexternal_id = e\n"
       "[profile b]\nregion = s\n", {"a", "b"}, true,
       {"First non-blank space character of a section definition must be [, line:role_urx =*****"},
       [](const Profiles& p) {
         // The bracketed value makes the line be read as a faulty section header. The external_id
         // line after it is skipped as well, and reading resumes at the header of profile b.
         EXPECT_EQ("", p.at("a").GetRoleUrx());
         EXPECT_EQ("", p.at("a").GetExternalId());
       }},
      {"trailing characters after the bracket", true, "[default]#note\nregion = a\n[profile b] x\nregion = b\n",
       {"default"}, true, {"Found unexpected characters after closing bracket of Section Identifier [profile b]"}},
      {"repeated section", true, "[profile a]\nregion = r1\nsso_role_name = x\n[profile a]\nexternal_id = e\n",
       {"a"}, true, {},
       [](const Profiles& p) {
         // The typed region from the first section survives the second one, but the raw pair map
         // is replaced and holds just the keys of the later section.
         EXPECT_EQ("r1", p.at("a").GetRegion());
         EXPECT_EQ("e", p.at("a").GetExternalId());
         EXPECT_EQ((KeyValues{{"external_id", "e"}}), p.at("a").GetAllKeyValPairs());
       }},
      {"keys are case-sensitive", true, "[profile a]\nRegion = x\n", {"a"}, true,
       {"Unknown property: Region in the profile: a"},
       [](const Profiles& p) { EXPECT_EQ("", p.at("a").GetRegion()); }},
      {"key id without a secret", false, "[a]\nnvx_access_key_id = AK\nnvx_account_id = 42\n", {"a"}, true,
       {"No secret access key found even though an access key was specified.",
        "Unknown property: nvx_account_id in the profile: a"},
       [](const Profiles& p) {
         EXPECT_EQ("AK", p.at("a").GetCredentials().GetNVXAccessKeyId());
         EXPECT_EQ("", p.at("a").GetCredentials().GetNVXSecretKey());
         // The account id is stored although the same key is also logged as an unknown property.
         EXPECT_EQ("42", p.at("a").GetCredentials().GetAccountId());
       }},
      {"sso settings without a session", true,
       "[profile a]\nsso_start_url = u\nsso_region = r\nregion = x\n", {"a"}, true,
       {"invalid SSO configuration for nvx profile a"},
       [](const Profiles& p) {
         // A start URL and region without account id and role name are an incomplete SSO setup.
         // The SSO values are cleared, and the ordinary region stays.
         EXPECT_EQ("", p.at("a").GetSsoStartUrl());
         EXPECT_EQ("", p.at("a").GetSsoRegion());
         EXPECT_EQ("x", p.at("a").GetRegion());
       }},
      {"sso sessions attach or conflict", true,
       "[sso-session s]\nsso_region = r2\nsso_start_url = u\nextra = 1\n"
       "[profile conflict]\nsso_session = s\nsso_account_id = 1\nsso_role_name = role\nsso_region = other\n"
       "[profile plain]\nsso_session = s\nsso_account_id = 1\nsso_role_name = role\n"
       "[profile partial]\nsso_session = s\nsso_region = r9\n",
       {"conflict", "partial", "plain"}, true,
       {"SSO profile has a start url or region conflict with sso session", "invalid SSO configuration for nvx profile partial"},
       [](const Profiles& p) {
         const Profile& conflict = p.at("conflict");
         // The profile's sso_region other disagrees with the session's r2, so neither the session
         // nor the profile's own SSO values are kept.
         EXPECT_FALSE(conflict.IsSsoSessionSet());
         EXPECT_EQ("", conflict.GetSsoAccountId());
         EXPECT_EQ("", conflict.GetSsoRegion());
         const Profile& plain = p.at("plain");
         // ASSERT leaves the lambda at once, so the session getters below run just when a session
         // is attached.
         ASSERT_TRUE(plain.IsSsoSessionSet());
         EXPECT_EQ("s", plain.GetSsoSession().GetName());
         EXPECT_EQ("r2", plain.GetSsoSession().GetSsoRegion());
         EXPECT_EQ("u", plain.GetSsoSession().GetSsoStartUrl());
         // Keys without a getter of their own can still be read from the session's raw pairs.
         EXPECT_EQ("1", plain.GetSsoSession().GetAllKeyValPairs().at("extra"));
         EXPECT_EQ("role", plain.GetSsoRoleName());
         // This profile lacks the account id and role name. Its own sso_region r9 is dropped, but
         // the session stays attached.
         EXPECT_TRUE(p.at("partial").IsSsoSessionSet());
         EXPECT_EQ("", p.at("partial").GetSsoRegion());
       }},
      {"rejected declarations", true,
       "[ ]\n[profile]\n[services]\n[sso-session]\n[profile a b]\n[profile \xc3\xa9]\nregion = x\n[profile ok]\n",
       {"ok"}, true,
       {"Failed to parse section identifier: identifier is missing [ ]",
        "Expected a blank space after \"profile\" keyword: [profile]",
        "[services] section without name is not supported: [services]",
        "Failed to parse section identifier: identifier is missing [sso-session]",
        "Missing closing bracket after Section Identifier (i.e. missing \"]\" or extra non-blank characters before "
        "\"]\"): [profile a b]",
        "Failed to parse section identifier: identifier is missing [profile \xc3\xa9]"},
       [](const Profiles& p) { EXPECT_TRUE(p.at("ok").GetAllKeyValPairs().empty()); }},
      {"empty file", true, "", {}, false},
  };

  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.title);
    // A new folder and capture for every row keep files and log lines from one case out of the
    // next; the trace names the row in a failure.
    ProfileTempDir dir;
    const std::string path = dir / "file";
    WriteTextFile(path, c.text);
    NvxTest::ScopedCapture capture;
    NVXConfigFileProfileConfigLoader loader(path, c.configFile);
    EXPECT_EQ(c.loaded, loader.Load());
    EXPECT_EQ(c.profiles, Names(loader.GetProfiles()));
    for (const std::string& log : c.logs) {
      EXPECT_TRUE(capture->Contains(log)) << log;
    }
    // Rows without a check hold an empty std::function, and calling that would throw.
    if (c.check) {
      c.check(loader.GetProfiles());
    }
  }
}

TEST(NVXConfigFileProfileConfigLoader, MissingFileAndLoadTime) {
  ProfileTempDir dir;
  // Opened before the loader because its constructor already logs the file name and the prefix
  // flag.
  NvxTest::ScopedCapture capture;
  NVXConfigFileProfileConfigLoader loader(dir / "absent", false);
  EXPECT_TRUE(capture->Contains("Initializing config loader against fileName " + (dir / "absent") +
                                " and using profilePrefix = 0"));
  EXPECT_FALSE(loader.Load());
  EXPECT_TRUE(capture->Contains("Unable to open config file " + (dir / "absent") + " for reading."));
  EXPECT_TRUE(capture->Contains("Failed to reload configuration."));
  // A failed load leaves the load time at zero, so a zero time means that nothing has been loaded
  // so far.
  EXPECT_EQ(0, loader.GetLastLoadTime().Millis());

  // The file appears only now, and the same loader object reads it, so the path is opened anew at
  // each Load.
  WriteTextFile(dir / "absent", "[a]\nregion = r\n");
  EXPECT_TRUE(loader.Load());
  EXPECT_GT(loader.GetLastLoadTime().Millis(), 0);
  EXPECT_TRUE(capture->Contains("reloaded config at "));
}

TEST(NVXConfigFileProfileConfigLoader, WritesTheProfileFormat) {
  ProfileTempDir dir;
  const std::string path = dir / "config";
  Profile profile = MakeProfile("p", "AK", "SK", "r");
  profile.SetSsoSession(MakeSession("s", "r2"));
  NVXConfigFileProfileConfigLoader loader(path, true);
  ASSERT_TRUE(loader.PersistProfiles({{"p", profile}}));
  // The written form has no blanks around = and an empty line after each section. The session
  // follows the profiles as a section of its own, and properties without a value, such as its
  // start URL, are left out.
  EXPECT_EQ(
      "[profile p]\nnvx_access_key_id=AK\nnvx_secret_access_key=SK\nregion=r\nsso_session=s\n\n[sso-session s]\n"
      "sso_region=r2\n\n",
      ReadTextFile(path));
  struct stat status {};
  ASSERT_EQ(0, stat(path.c_str(), &status));
  // A newly created file is readable and writable by its owner alone, as it may hold secrets. The
  // mask 07777 includes the set-id and sticky bits, so those must be clear too.
  EXPECT_EQ(0600u, status.st_mode & 07777);
  // A temporary file left in the folder would appear as a second entry.
  EXPECT_EQ(std::vector<std::string>{"config"}, DirectoryEntries(dir.Path()));
  // The loader holds the persisted profiles at once, without a Load in between.
  EXPECT_EQ(std::vector<std::string>{"p"}, Names(loader.GetProfiles()));

  // Reading the file back gives what was written.
  NVXConfigFileProfileConfigLoader reader(path, true);
  ASSERT_TRUE(reader.Load());
  const Profile& back = reader.GetProfiles().at("p");
  EXPECT_EQ("SK", back.GetCredentials().GetNVXSecretKey());
  EXPECT_EQ("r", back.GetRegion());
  EXPECT_EQ("r2", back.GetSsoSession().GetSsoRegion());

  // Without the prefix, with every property and a session token.
  Profile full = MakeProfile("c", "AK", "SK", "r");
  // Replaces the credentials from MakeProfile with a set that also has a session token, so that
  // its line is covered too.
  full.SetCredentials(NVXCredentials("AK", "SK", "ST"));
  full.SetRegion("r");
  full.SetSsoStartUrl("u");
  full.SetSsoRegion("sr");
  full.SetSsoAccountId("1");
  full.SetSsoRoleName("role");
  full.SetRoleUrx("urx");
  full.SetExternalId("x");
  full.SetCredentialProcess("proc");
  full.SetSourceProfile("src");
  full.SetDefaultsMode("legacy");
  full.SetGlobalEndpointUrl("http://e");
  NVXConfigFileProfileConfigLoader credentials(dir / "credentials", false);
  ASSERT_TRUE(credentials.PersistProfiles({{"c", full}}));
  // The properties are written in a fixed order that does not follow the order of the setters: the
  // role name precedes role_urx, and endpoint_url comes last.
  EXPECT_EQ(
      "[c]\nnvx_access_key_id=AK\nnvx_secret_access_key=SK\nnvx_session_token=ST\nregion=r\nsso_start_url=u\n"
      "sso_region=sr\nsso_account_id=1\nsso_role_name=role\nrole_urx=urx\nexternal_id=x\ncredential_process=proc\n"
      "source_profile=src\ndefaults_mode=legacy\nendpoint_url=http://e\n\n",
      ReadTextFile(dir / "credentials"));
}

TEST(NVXConfigFileProfileConfigLoader, WritesEachSsoSessionOnce) {
  ProfileTempDir dir;
  Profile a = MakeProfile("a", "", "", "");
  a.SetSsoSession(MakeSession("s", "r1"));
  Profile b = MakeProfile("b", "", "", "");
  b.SetSsoSession(MakeSession("s", "r2"));
  Profile c = MakeProfile("c", "", "", "");
  // Session s has region r1 in a and c but r2 in b. The version met first is written, and b alone
  // differs from it, hence one warning. Comparing with the version seen last would warn for c as
  // well.
  c.SetSsoSession(MakeSession("s", "r1"));
  NvxTest::ScopedCapture capture;
  NVXConfigFileProfileConfigLoader loader(dir / "config", true);
  ASSERT_TRUE(loader.PersistProfiles({{"a", a}, {"b", b}, {"c", c}}));
  EXPECT_EQ(
      "[profile a]\nsso_session=s\n\n[profile b]\nsso_session=s\n\n[profile c]\nsso_session=s\n\n[sso-session s]\n"
      "sso_region=r1\n\n",
      ReadTextFile(dir / "config"));
  int warnings = 0;
  for (const std::string& line : capture->Lines()) {
    warnings += line.find("2 or more profiles reference 'sso-session' section with the same name but different "
                          "properties: s") != std::string::npos;
  }
  EXPECT_EQ(1, warnings);
}

TEST(NVXConfigFileProfileConfigLoader, ReplacesTheTargetOnlyWhenComplete) {
  ProfileTempDir dir;
  const std::string target = dir / "real";
  WriteTextFile(target, "[old]\nregion = o\n");
  // Set explicitly, so that the umask has no influence. 0640 also differs from the 0600 of a new
  // file, which lets the test tell kept permissions from default ones.
  ASSERT_EQ(0, chmod(target.c_str(), 0640));
  // The link target is relative and is resolved from the folder that holds the link.
  ASSERT_EQ(0, symlink("real", (dir / "link").c_str()));

  // Through a link the target is replaced and the link stays, the target's permissions kept.
  NVXConfigFileProfileConfigLoader loader(dir / "link", false);
  ASSERT_TRUE(loader.PersistProfiles({{"n", MakeProfile("n", "AK", "SK", "")}}));
  struct stat status {};
  // lstat looks at the link itself, whereas the stat call below follows it to the target.
  ASSERT_EQ(0, lstat((dir / "link").c_str(), &status));
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(0, stat(target.c_str(), &status));
  EXPECT_EQ(0640u, status.st_mode & 07777);
  EXPECT_EQ("[n]\nnvx_access_key_id=AK\nnvx_secret_access_key=SK\n\n", ReadTextFile(target));

  // A target that cannot be opened for writing (here a directory) or a missing folder: false, nothing changes.
  ASSERT_EQ(0, mkdir((dir / "folder").c_str(), 0700));
  const std::string unwritable[] = {dir / "folder", dir / "missing/file"};
  for (const std::string& path : unwritable) {
    NvxTest::ScopedCapture capture;
    NVXConfigFileProfileConfigLoader failing(path, false);
    EXPECT_FALSE(failing.PersistProfiles({{"x", MakeProfile("x", "AK", "SK", "")}}));
    EXPECT_TRUE(capture->Contains("Unable to open config file " + path + " for writing."));
    EXPECT_TRUE(capture->Contains("Failed to persist configuration."));
    // A failed write must not change memory either: the loader takes over the new profiles only
    // after they have been stored.
    EXPECT_TRUE(failing.GetProfiles().empty());
  }

  // A value that would add lines to the file is refused before anything is written.
  Profile injected = MakeProfile("n", "AK", "SK", "r\nnvx_secret_access_key=OTHER");
  EXPECT_FALSE(loader.PersistProfiles({{"n", injected}}));
  EXPECT_EQ("[n]\nnvx_access_key_id=AK\nnvx_secret_access_key=SK\n\n", ReadTextFile(target));
  // The loader still holds the profile from the successful write above, whose region was empty.
  EXPECT_EQ(1u, loader.GetProfiles().size());
  EXPECT_EQ("", loader.GetProfiles().at("n").GetRegion());
  // Sorted because readdir returns entries in no fixed order. The list also shows that no missing
  // folder was created and no temporary file was left behind.
  EXPECT_EQ((std::vector<std::string>{"folder", "link", "real"}), [&] {
    auto entries = DirectoryEntries(dir.Path());
    std::sort(entries.begin(), entries.end());
    return entries;
  }());
}

TEST(NVXConfigFileProfileConfigLoader, FailedWriteLeavesTheOldFile) {
  ProfileTempDir dir;
  const std::string path = dir / "credentials";
  const std::string old = "[old]\nnvx_access_key_id = OLDKEY\nnvx_secret_access_key = OLDSECRET\n";
  WriteTextFile(path, old);

  // The size limit applies to a whole process, so it is set in a child and the test program itself
  // stays unaffected.
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // The file-size limit makes every write beyond 16 bytes fail with EFBIG instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    NVXConfigFileProfileConfigLoader loader(path, false);
    // Loading reads more than 16 bytes without trouble, since the limit concerns writes alone. It
    // gives the loader an old profile that has to survive the failed write.
    loader.Load();
    const bool persisted = loader.PersistProfiles({{"new", MakeProfile("new", "NEWKEY", "NEWSECRET", "region")}});
    const bool kept = loader.GetProfiles().count("old") == 1 && loader.GetProfiles().size() == 1;
    // _exit skips the exit handlers and stream buffers inherited from the test program. Assertions
    // made in the child would not count in the parent, so the exit code carries the result: 0 for
    // a refused write with the old profile still loaded.
    _exit(!persisted && kept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  // The exit code has a meaning only if the child ended normally, so this is asserted before
  // reading it.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(old, ReadTextFile(path));
  // The partly written data must be gone, leaving the old file as the single entry.
  EXPECT_EQ(std::vector<std::string>{"credentials"}, DirectoryEntries(dir.Path()));
}

TEST(ConfigFileProfileFSM, NoLogLineHoldsASecret) {
  // Places a secret where the parser could quote it by mistake: in good pairs, in a line without
  // =, next to brackets, before any section and behind a header.
  const char* const files[] = {
      "[default]\nnvx_access_key_id = AK\nnvx_secret_access_key = TOPSECRET\nnvx_session_token = TOPTOKEN\n",
      "[default]\nnvx_secret_access_key TOPSECRET\n",
      "[default]\nnvx_secret_access_key TOP[SEC]RET\n",
      "[default]\nnvx_session_token = TOP[TOK]EN\n",
      "nvx_secret_access_key = TOPSECRET\n",
      "[default]\nnvx_session_token = TOPTOKEN[\n",
      "[services s]\nzib =\nnvx_secret_access_key = TOPSECRET\n",
      "[default] nvx_secret_access_key = TOPSECRET\n",
  };
  // Besides the whole values, the list holds fragments, because cutting a line at a bracket could
  // let part of a secret through, such as RET.
  const char* const secrets[] = {"TOPSECRET", "TOPTOKEN", "SEC]", "[TOK", "RET", "TOP"};
  ProfileTempDir dir;
  NvxTest::ScopedCapture capture(LogLevel::Trace);
  for (const char* text : files) {
    WriteTextFile(dir / "file", text);
    NVXConfigFileProfileConfigLoader loader(dir / "file", false);
    loader.Load();
    // Writing the profiles back brings the log lines of the persist path under the same check.
    loader.PersistProfiles(loader.GetProfiles());
  }
  // Without any captured line the loops below would pass without having checked anything.
  ASSERT_FALSE(capture->Lines().empty());
  for (const std::string& line : capture->Lines()) {
    for (const char* secret : secrets) {
      EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    }
  }
}

namespace {

// Well-formed files of the kind both this parser and python's configparser read: comments, tabs, CRLF.
class ProfileFileGenerator {
 public:
  // With a fixed seed the same sequence of picks is made on each run, so a failing file can be
  // produced again.
  explicit ProfileFileGenerator(unsigned seed) : m_random(seed) {}

  std::string File(bool configFile) {
    std::string text;
    // Chosen once for the whole file, so line endings are not mixed.
    const char* eol = Pick(2) == 0 ? "\r\n" : "\n";
    if (Pick(2) == 0) {
      text += std::string(Pick(2) == 0 ? "#" : ";") + " leading comment" + eol;
    }
    const int sections = 1 + Pick(4);
    std::vector<std::string> used;
    for (int s = 0; s < sections; ++s) {
      std::string name = s == 0 && Pick(2) == 0 ? "default" : Identifier();
      // configparser gives the section name DEFAULT a special meaning, as its values apply to the
      // other sections. Repeated names are skipped because configparser merges such sections,
      // while this parser keeps just the later raw pairs.
      if (name == "DEFAULT" || std::find(used.begin(), used.end(), name) != used.end()) {
        continue;
      }
      used.push_back(name);
      std::string header = configFile && name != "default" ? "[profile " + name + "]" : "[" + name + "]";
      if (Pick(4) == 0) {
        // Both variants begin with a blank or tab, without which the note would not be a comment
        // for both parsers.
        header += Pick(2) == 0 ? " # section note" : "\t; section note";
      }
      text += header + eol;
      const int lines = Pick(6);
      for (int l = 0; l < lines; ++l) {
        // Of eight equally likely picks, one gives a comment line, one an empty line and six a
        // pair.
        switch (Pick(8)) {
          case 0:
            text += std::string(Pick(2) == 0 ? "#" : ";") + Value() + eol;
            break;
          case 1:
            text += eol;
            break;
          default: {
            std::string line = Key() + Blanks() + "=" + Blanks() + Value();
            if (Pick(4) == 0) {
              line += std::string(Pick(2) == 0 ? " " : "\t") + (Pick(2) == 0 ? "#" : ";") + " trailing" + Value();
            }
            text += line + eol;
          }
        }
      }
    }
    return text;
  }

 private:
  // Returns 0 to n - 1 with equal chance, as the distribution includes both ends; n has to be at
  // least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

  std::string FromAlphabet(const std::string& alphabet, int minimum, int maximum) {
    std::string text;
    // The + 1 makes the maximum reachable: with 3 and 12, Pick(10) adds 0 to 9 and the length lies
    // between 3 and 12.
    const int length = minimum + Pick(maximum - minimum + 1);
    for (int i = 0; i < length; ++i) {
      text += alphabet[static_cast<std::size_t>(Pick(static_cast<int>(alphabet.size())))];
    }
    return text;
  }

  std::string Identifier() {
    // Holds no blanks, brackets or comment characters, so each name is valid in a header for both
    // parsers.
    return FromAlphabet("%+-./0123456789:@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz", 1, 10);
  }
  // Keys of at least three characters keep every pair line long enough to count.
  std::string Key() {
    std::string key = FromAlphabet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789-.", 3, 12);
    // About one key in six gets a second word, which covers keys with a blank inside.
    if (Pick(6) == 0) {
      key += " " + FromAlphabet("abcxyz_", 1, 4);
    }
    return key;
  }
  std::string Blanks() {
    static const char* const choices[] = {"", " ", "\t", " \t ", "  "};
    return choices[Pick(5)];
  }
  // Printable text, '#' and ';' only where they do not follow a blank, '[' but never ']'.
  std::string Value() {
    std::string value = FromAlphabet("abcdefghijklmnopqrstuvwxyz ABCXYZ0123456789/:+.,-_=!@$%^&*()[{}'\"\t#;", 0, 20);
    // Starts at 1 because each step looks at the character before. For example, a #b becomes a xb.
    // The first character is treated separately below, since the blanks after = may come before
    // it.
    for (std::size_t i = 1; i < value.size(); ++i) {
      if ((value[i] == '#' || value[i] == ';') && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
        value[i] = 'x';
      }
    }
    if (!value.empty() && (value[0] == '#' || value[0] == ';')) {
      value[0] = 'v';
    }
    return value;
  }

  std::mt19937 m_random;
};

// Each file's sections and pairs as python's configparser reads them, as one JSON document.
std::string ParseWithConfigparser(const std::vector<std::string>& paths, bool configFile) {
  // The options bring configparser in line with this parser: = is the sole separator, keys keep
  // their case, % has no special meaning and repeated keys are allowed. The script stands in
  // single quotes for the shell and therefore uses double quotes throughout.
  std::string command =
      "/usr/bin/python3 -c '\n"
      "import configparser, json, sys\n"
      "out = {}\n"
      "for path in sys.argv[2:]:\n"
      "    cp = configparser.ConfigParser(delimiters=(\"=\",), inline_comment_prefixes=(\"#\", \";\"),\n"
      "                                   interpolation=None, strict=False)\n"
      "    cp.optionxform = str\n"
      "    with open(path, encoding=\"utf-8\") as f:\n"
      "        cp.read_file(f)\n"
      "    sections = {}\n"
      "    for name in cp.sections():\n"
      "        key = name[len(\"profile \"):] if sys.argv[1] == \"1\" and name.startswith(\"profile \") else name\n"
      "        sections[key] = dict(cp.items(name, raw=True))\n"
      "    out[path] = sections\n"
      "print(json.dumps(out))\n"
      "' ";
  // Tells the script whether to strip the profile keyword from section names, so that they match
  // the names the loader stores.
  command += configFile ? "1" : "0";
  for (const std::string& path : paths) {
    // One python process reads all the files, and the paths are separated by blanks without
    // quoting, so they must not contain blanks or shell characters.
    command += " " + path;
  }
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
      output.append(buffer, n);
    }
    EXPECT_EQ(0, pclose(pipe));
  }
  return output;
}

}  // namespace

TEST(ConfigFileProfileFSM, AgreesWithPythonConfigparser) {
  for (const bool configFile : {true, false}) {
    SCOPED_TRACE(configFile ? "config file" : "credentials file");
    ProfileTempDir dir;
    ProfileFileGenerator generator(configFile ? 2024u : 7u);
    std::vector<std::string> paths;
    paths.push_back(dir / "fixed");
    // A handwritten file ensures that certain forms occur whatever the generator picks: tabs
    // around =, a # inside a URL, an empty value, and a repeated key k1 for which the later v2
    // counts.
    WriteTextFile(paths.back(),
                  std::string(configFile ? "[profile dev]" : "[dev]") +
                      "\r\n# comment\r\nregion\t=\teu-west ; note\r\nendpoint_url = http://h/p#frag\r\nempty =\r\n\r\n"
                      "; another\r\n[default]\r\nk1=v1\r\nk1 = v2\r\nspaced key = a b  c\r\n");
    for (int i = 0; i < 150; ++i) {
      paths.push_back(dir / ("generated" + std::to_string(i)));
      WriteTextFile(paths.back(), generator.File(configFile));
    }

    const Nvx::Utils::Json::JsonValue oracle(ParseWithConfigparser(paths, configFile));
    ASSERT_TRUE(oracle.WasParseSuccessful()) << oracle.GetErrorMessage();
    const auto files = oracle.View().GetAllObjects();
    // Asserted before the loop, since files.at below would throw for a path that is absent from
    // the oracle's answer.
    ASSERT_EQ(paths.size(), files.size());
    for (const std::string& path : paths) {
      // Prints the whole generated file with a failed comparison, so the case can be studied after
      // the folder is gone.
      SCOPED_TRACE(ReadTextFile(path));
      NVXConfigFileProfileConfigLoader loader(path, configFile);
      // The result is not checked, as a generated file may come out without any section. Both
      // sides are then empty and still compare equal.
      loader.Load();
      std::map<std::string, KeyValues> expected;
      for (const auto& [section, pairs] : files.at(path).GetAllObjects()) {
        KeyValues values;
        for (const auto& [key, value] : pairs.GetAllObjects()) {
          values[key] = value.AsString();
        }
        expected[section] = values;
      }
      std::map<std::string, KeyValues> actual;
      for (const auto& [name, profile] : loader.GetProfiles()) {
        // Compares the raw pairs and not the typed getters, so random keys count as well, and a
        // section without pairs must still appear with an empty map.
        actual[name] = profile.GetAllKeyValPairs();
      }
      EXPECT_EQ(expected, actual);
    }
  }
}
