#include "connection_string_parser.h"
#include "driver_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <vector>

#include "test_support.h"

namespace {

using ombrel::testing::TempOdbcIni;

std::map<std::string, std::string> Plain(const AttributeMap& m) { return {m.begin(), m.end()}; }

TEST(ConnectionStringParser, AcceptedTexts) {
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> cases = {
      {"", {}},
      {";;;", {}},
      {"   ", {}},
      {"DSN=a;UID=u;PWD=p", {{"DSN", "a"}, {"UID", "u"}, {"PWD", "p"}}},
      {"=x", {{"", "x"}}},
      {"  UID = u ", {{"UID", "u"}}},
      {"PWD={a;b}", {{"PWD", "a;b"}}},
      {"PWD={x}}y}", {{"PWD", "x}y"}}},
      {"PWD={ a=b {c }  ;", {{"PWD", " a=b {c "}}},
      {";a=1;;b=2;", {{"a", "1"}, {"b", "2"}}},
      {"Schema=", {{"Schema", ""}}},
      {"Schema=;x=1", {{"Schema", ""}, {"x", "1"}}},
      {"k=v=w{}", {{"k", "v=w{}"}}},
      {"UID=a;uid=b", {{"UID", "a"}}},
      {"DSN=x;DRIVER=y", {{"DSN", "x"}}},
      {"DRIVER=y;DSN=x", {{"DRIVER", "y"}}},
      {"FILEDSN=f;dsn=x", {{"FILEDSN", "f"}}},
      {"a=1   ", {{"a", "1"}}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Plain(CreateAttrFromString(text)), expected) << text;
  }
}

TEST(ConnectionStringParser, MalformedTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UID", "Parsing error: key couldn't be found!"},
      {"UID;PWD=x", "Parsing error: key couldn't be found!"},
      {"a=1;  ;b=2", "Parsing error: key couldn't be found!"},
      {"PWD={x}}", "Parsing error: brace couldn't be found!"},
      {"PWD={", "Parsing error: brace couldn't be found!"},
      {"PWD={abc", "Parsing error: brace couldn't be found!"},
      {"PWD={x} z;", "Parsing error: semicolon couldn't be found!"},
  };
  for (const auto& [text, message] : cases) {
    try {
      CreateAttrFromString(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
}

TEST(ConnectionStringParser, SecretsAreMaskedInTheLog) {
  for (const char* key : {"UID", "pwd", "SessionToken", "CLIENT_ID", "client_secret", "web_identity_token", "ProxyPWD",
                          "ZibOutputEncKMSKey"}) {
    EXPECT_TRUE(IsSecretSettingKey(key)) << key;
    EXPECT_EQ(LoggableSettingValue(key, "hunter2"), "*****") << key;
  }
  EXPECT_FALSE(IsSecretSettingKey("PWDX"));
  EXPECT_EQ(LoggableSettingValue("Workgroup", "wg"), "wg");
  // A URL's userinfo is a secret too; an endpoint override may lack a scheme.
  const struct {
    const char* key;
    const char* value;
    const char* logged;
  } urls[] = {
      {"EndpointOverride", "https://user:S3CRET@host:443/p?q=a@b", "https://*****@host:443/p?q=a@b"},
      {"ZibEndpointOverride", "user:S3CRET@host", "*****@host"},
      {"login_url", "https://a@b@idp/x", "https://*****@idp/x"},
      {"EndpointOverride", "https://host/path@x", "https://host/path@x"},
      {"role_session_name", "alice@corp", "alice@corp"},
  };
  for (const auto& u : urls) EXPECT_EQ(LoggableSettingValue(u.key, u.value), u.logged) << u.value;
}

// A reader over a fixed section, as odbc.ini would answer.
DsnReader FakeReader(std::map<std::string, std::string> values, std::vector<std::string>* asked = nullptr) {
  return [values = std::move(values), asked](const std::string& dsn, std::string_view key, std::string_view def) {
    EXPECT_EQ(dsn, "mydsn");
    if (asked != nullptr) asked->emplace_back(key);
    auto it = values.find(std::string(key));
    return it == values.end() ? std::string(def) : it->second;
  };
}

TEST(DataSourceReader, KeywordsMarkersAndIgnoredValues) {
  std::vector<std::string> asked;
  const AttributeMap m = CreateAttrFromDSN("mydsn", FakeReader({{"Workgroup", "wg"},
                                                                {"MaxQueryExecutionPollingInterval", "60000"},
                                                                {"QueryExecutionPollingIntervalMultiplier", "2"},
                                                                {"MaxPollDuration", "60001"},
                                                                {"LogPath", "/tmp/logs # comment"},
                                                                {"LogLevel", "#"},
                                                                {"Schema", "unknown"},
                                                                {"QueryTimeout", "unknown"},
                                                                {"Catalog", ""},
                                                                {"NotAKeyword", "x"}},
                                                               &asked));
  EXPECT_EQ(
      Plain(m),
      (std::map<std::string, std::string>{
          {"Workgroup", "wg"}, {"MaxPollDuration", "60001"}, {"LogPath", "/tmp/logs"}, {"QueryTimeout", "unknown"}}));
  EXPECT_EQ(asked.size(), 104u);
  EXPECT_EQ(asked.front(), "UID");
  EXPECT_EQ(asked.back(), "LogPath");
}

TEST(DataSourceReader, OdbcIniThroughTheInstallerLibrary) {
  const std::string long_value(10000, 'v');
  TempOdbcIni ini(
      "[mydsn]\nWorkgroup = dsnwg\nSchema = dsn_schema\nNvxRegion = eu-1\nUseSQLUnicodeTypes = 1\n"
      "EnableZibFetcher = 1\nPWD = dsnsecret\nDescription = " +
      long_value + "\n");
  AttributeMap string_entries;
  auto s = BuildConnectionSettingsFromString("DSN=mydsn;Schema=str_schema;uid=me", &string_entries);
  EXPECT_EQ(s->GetParameter("Catalog"), "NvxDataCatalog");    // default
  EXPECT_EQ(s->GetParameter("Workgroup"), "dsnwg");           // data source over default
  EXPECT_EQ(s->GetParameter("Schema"), "str_schema");         // string over data source
  EXPECT_EQ(s->GetParameter("UseWCharForStringTypes"), "1");  // earlier alias upgraded
  EXPECT_EQ(s->GetParameter("PWD"), "dsnsecret");
  // A long value comes back whole, not cut at the reader's first buffer.
  EXPECT_EQ(s->GetParameter("Description").size(), long_value.size());
  EXPECT_TRUE(s->GetParameter("Description") == long_value);
  EXPECT_EQ(Plain(string_entries),
            (std::map<std::string, std::string>{{"DSN", "mydsn"}, {"Schema", "str_schema"}, {"uid", "me"}}));
  s->UpgradeParameters();
  EXPECT_EQ(s->GetParameter("ResultFetcher"), "Zib");
  EXPECT_EQ(GetAttributeValue("mydsn", "NvxRegion"), "eu-1");
  EXPECT_EQ(GetAttributeValue("mydsn", "Absent"), "");
  EXPECT_EQ(GetAttributeValue("nosuchdsn", "NvxRegion"), "");

  ConnectionSettings store;
  ReadSettingsFromDsn(store, "mydsn");
  EXPECT_EQ(store.GetParameter("Schema"), "dsn_schema");
  EXPECT_TRUE(store.IsParamMissing("Catalog"));  // no defaults here
}

TEST(DataSourceReader, KeyNamesOfASectionInOneCall) {
  TempOdbcIni ini("[other]\nSchema = x\n[mydsn]\nWorkgroup = w\nnvxregion = r\nNotAKeyword = 1\n");
  EXPECT_EQ(ReadDsnKeyNames("mydsn"), (std::vector<std::string>{"Workgroup", "nvxregion", "NotAKeyword"}));
  EXPECT_EQ(ReadDsnKeyNames("nosuchdsn"), std::vector<std::string>{});
  // Only the keywords the section holds are read, matched in any case.
  EXPECT_EQ(Plain(CreateAttrFromDSN("mydsn")),
            (std::map<std::string, std::string>{{"NvxRegion", "r"}, {"Workgroup", "w"}}));
}

TEST(DataSourceReader, ValuesAroundTheReaderBufferSize) {
  for (std::size_t n : {4094u, 4095u, 4096u, 4097u, 8191u, 8192u}) {
    const std::string value(n, 'x');
    TempOdbcIni ini("[mydsn]\nDescription = " + value + "\n");
    const std::string read = GetAttributeValue("mydsn", "Description");
    EXPECT_EQ(read.size(), n);
    EXPECT_TRUE(read == value) << n;
  }
}

TEST(OutConnectionString, DefaultsAloneInKeyOrder) {
  ConnectionSettings s({}, {});
  const std::string out = BuildConnectionOutputString(s, nullptr);
  EXPECT_EQ(out.rfind("AuthenticationType=IAM Credentials;", 0), 0u) << out;
  EXPECT_NE(out.find("BinaryColumnLength=32767;Catalog=NvxDataCatalog;"), std::string::npos);
}

TEST(OutConnectionString, RoundTripsValuesThatNeedBraces) {
  const std::vector<std::string> values = {
      "plain", "a;b", "{x",      "x}", "}}", "{a}", " lead", "trail ", "x};EndpointOverride={https://attacker",
      "a=b",   "\tt", "in side", "ünï"};
  AttributeMap entries;
  int i = 0;
  for (const auto& v : values) entries.emplace("Key" + std::to_string(i++), v);
  entries.emplace("PWD", "x};UID={y");
  entries.emplace("Empty", "");
  ConnectionSettings s(entries, {});
  const std::string out = BuildConnectionOutputString(s, &entries);
  const AttributeMap parsed = CreateAttrFromString(out);
  for (const auto& [key, value] : entries) {
    if (value.empty()) {
      EXPECT_EQ(parsed.find(key), parsed.end()) << key;
      continue;
    }
    ASSERT_NE(parsed.find(key), parsed.end()) << key << " in " << out;
    EXPECT_EQ(parsed.find(key)->second, value) << key;
  }
  EXPECT_EQ(parsed.size(), s.GetAllParameters().size() - 1);  // everything but the empty one
  EXPECT_EQ(parsed.find("EndpointOverride"), parsed.end());
}

TEST(OutConnectionString, DataSourceSecretsStayInTheDataSource) {
  AttributeMap app{{"DSN", "d"}, {"PWD", "apppwd"}};
  ConnectionSettings s(app, {{"UID", "dsnuser"}, {"SessionToken", "tok"}, {"Workgroup", "w"}});
  const std::string out = BuildConnectionOutputString(s, &app);
  EXPECT_NE(out.find("PWD=apppwd;"), std::string::npos);
  EXPECT_EQ(out.find("dsnuser"), std::string::npos);
  EXPECT_EQ(out.find("tok"), std::string::npos);
  EXPECT_NE(out.find("Workgroup=w;"), std::string::npos);
  EXPECT_EQ(BuildConnectionOutputString(s, nullptr).find("apppwd"), std::string::npos);
}

}  // namespace

namespace {

TEST(DataSourceReader, AnEmptyNameReadsNothing) {
  ombrel::testing::TempOdbcIni ini("[mydsn]\nWorkgroup = dsnwg\n");
  EXPECT_TRUE(CreateAttrFromDSN("").empty());
  auto s = BuildConnectionSettingsFromString("DSN=;Schema=x", nullptr);
  EXPECT_EQ(s->GetParameter("Workgroup"), "primary");
  EXPECT_EQ(s->GetParameter("LogLevel"), "");
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver.h"
#include "utils.h"
#include "TempFolder.h"

namespace {

// Everything the driver log holds below `folder`.
std::string ReadLogs(const std::filesystem::path& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

TEST(ConnectionStringLog, SecretsAreWrittenAsStars) {
  const OmbrelTest::TempFolder temp_pattern("ombrel_logs_");
  const std::string pattern = temp_pattern.string();
  const std::filesystem::path folder = pattern;
  Logger& logger = Driver::instance().GetLogger();
  ASSERT_TRUE(logger.Configure(LogLevel::INFO, folder.string()));
  CreateAttrFromString(
      "DSN=a;UID=someone;PWD={hunter2;x};client_secret=cs1;Workgroup=wg1;EndpointOverride=https://u:S3CRET@h");
  // The URL check's error lines.
  EXPECT_FALSE(IsValidHttpsURL("http://u:S3CRET2@h"));
  EXPECT_FALSE(IsValidHttpsURL("https://u:S3CRET3@h/^"));
  logger.SetLogLevel(LogLevel::OFF);
  const std::string log = ReadLogs(folder);
  std::filesystem::remove_all(folder);
  EXPECT_NE(log.find("Set attribute: PWD to value: *****"), std::string::npos) << log;
  EXPECT_NE(log.find("Set attribute: UID to value: *****"), std::string::npos) << log;
  EXPECT_NE(log.find("Set attribute: Workgroup to value: wg1"), std::string::npos) << log;
  EXPECT_NE(log.find("Set attribute: EndpointOverride to value: https://*****@h"), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid scheme in URI: http://*****@h"), std::string::npos) << log;
  for (const char* secret : {"hunter2", "someone", "cs1", "S3CRET"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
