#include "auth/parameter_validation.h"

#include <gtest/gtest.h>

#include <vector>

#include "connection_string_parser.h"
#include "test_support.h"

namespace {

using ombrel::testing::ExpectSqlException;

std::unique_ptr<ConnectionSettings> Settings(const std::string& text) {
  return std::make_unique<ConnectionSettings>(CreateAttrFromString(text), AttributeMap{});
}

std::string Missing(const RequiredParameterCheck& check) {
  return std::holds_alternative<std::string>(check) ? std::get<std::string>(check) : "";
}

TEST(RequiredParameters, FirstMissingKeyInTableOrder) {
  EXPECT_EQ(Missing(ValidateIAMRequiredParameters(*Settings(""))), "Required connection parameter is missing: UID");
  EXPECT_EQ(Missing(ValidateIAMRequiredParameters(*Settings("uid=a;PWD={ }"))), "");  // case folds, a blank is present
  EXPECT_EQ(Missing(ValidateIAMRequiredParameters(*Settings("UID=a;PWD="))),
            "Required connection parameter is missing: PWD");
  EXPECT_EQ(Missing(ValidatePingRequiredParameters(*Settings("UID=a"))),
            "Required connection parameter is missing: idp_host");
  EXPECT_EQ(Missing(ValidatePingRequiredParameters(*Settings("idp_host=h;idp_port=1;partner_spid=p"))),
            "Required connection parameter is missing: UID");
  EXPECT_EQ(Missing(ValidateBasicRequiredParameters(*Settings(""))),
            "Required connection parameter is missing: NvxRegion");
}

TEST(RequiredParameters, IsRequiredParametersMissingByType) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"UID=a;PWD=b", true},  // no region: missing whatever the type
      {"NvxRegion=r;UID=a;PWD=b", false},
      {"NvxRegion=r;UID=a", true},
      {"NvxRegion=r;AuthenticationType=;UID=a;PWD=b", false},  // empty type: IAM keys
      {"NvxRegion=r;AuthenticationType=ADFS", true},
      {"NvxRegion=r;AuthenticationType=adfs;idp_host=h;idp_port=1", false},
      {"NvxRegion=r;AuthenticationType=BrowserSAML", false},  // checked by its provider
      {"NvxRegion=r;AuthenticationType=JWT_TIP;ApplicationRoleUrx=a;WorkgroupUrx=w;role_session_name=s", true},
  };
  for (const auto& [text, missing] : cases) EXPECT_EQ(IsRequiredParametersMissing(*Settings(text)), missing) << text;
}

TEST(BrowseString, RequiredThenOptionalEntries) {
  const std::string optional_tail =
      "*AccessRoleUrx:AccessRoleUrx=?;*AuthenticationType:AuthenticationType=?;*NvxProfile:NvxProfile=?;"
      "*Catalog:Catalog=?;*CustomerHvnApplicationUrx:CustomerHvnApplicationUrx=?;*duration:duration=?;"
      "*IdpResponseTimeout:IdpResponseTimeout=?;*TarnkeepEnabled:TarnkeepEnabled=?;*listen_port:listen_port=?;"
      "*NonProxyHost:NonProxyHost=?;*ProxyPWD:ProxyPWD=?;*ProxyUID:ProxyUID=?;"
      "*QueryExternalCatalogs:QueryExternalCatalogs=?;*ResultFetcher:ResultFetcher=?;"
      "*role_session_name:role_session_name=?;*RowsToFetchPerBlock:RowsToFetchPerBlock=?;"
      "*ZibOutputEncKMSKey:ZibOutputEncKMSKey=?;*ZibOutputEncOption:ZibOutputEncOption=?;"
      "*ZibOutputLocation:ZibOutputLocation=?;*ZibResultBlockSize:ZibResultBlockSize=?;*Schema:Schema=?;"
      "*Scope:Scope=?;*SessionToken:SessionToken=?;*UseProxy:UseProxy=?;*UseProxyForIdP:UseProxyForIdP=?;"
      "*UseSingleCatalogAndSchema:UseSingleCatalogAndSchema=?;*Workgroup:Workgroup=?;";
  EXPECT_EQ(BuildStringWithMissingParameters(*Settings("")),
            "NvxRegion:NvxRegion=?;PWD:PWD=?;UID:UID=?;" + optional_tail);
  EXPECT_EQ(BuildStringWithMissingParameters(*Settings("AuthenticationType=ADFS")),
            "NvxRegion:NvxRegion=?;idp_host:idp_host=?;idp_port:idp_port=?;" + optional_tail);
  EXPECT_EQ(BuildStringWithMissingParameters(*Settings("AuthenticationType=JWT_TIP")),
            "NvxRegion:NvxRegion=?;" + optional_tail);
}

TEST(SettingChecks, AuthenticationTypeAndSingleCatalog) {
  ValidateAuthenticationType(*Settings("AuthenticationType=okta"));
  ValidateAuthenticationType(*Settings("AuthenticationType="));
  ExpectSqlException([] { ValidateAuthenticationType(*Settings("AuthenticationType={ Okta}")); }, "HY000",
                     "Unsupported AuthenticationType value ' Okta'. Supported values: IAM Credentials, Default "
                     "Credentials, Default, ADFS, AzureAD, JWT, JWT_TIP, BrowserOidcTip, Okta, Ping, Instance Profile, "
                     "BrowserAzureAD, BrowserSAML, BrowserSSOOIDC, IAM Profile, External Credentials, VintrelIam, "
                     "VintrelBrowserHvn");
  ValidateUseSingleCatalogAndSchema(*Settings("UseSingleCatalogAndSchema=1"));
  ValidateUseSingleCatalogAndSchema(*Settings(""));  // default 0
  for (const char* bad : {"UseSingleCatalogAndSchema=true", "UseSingleCatalogAndSchema=01",
                          "UseSingleCatalogAndSchema={ 1}", "UseSingleCatalogAndSchema="}) {
    ExpectSqlException([&] { ValidateUseSingleCatalogAndSchema(*Settings(bad)); }, "HY000",
                       "UseSingleCatalogAndSchema must be 0 (disabled) or 1 (enabled).");
  }
}

TEST(SettingChecks, EndpointOverridesNormalised) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"host", "https://host"},
      {"host:8443/x", "https://host:8443/x"},
      {"HTTPS://Host", "https://Host"},
      {"[::1]:443", "https://[::1]:443"},
      {"user@host", "https://user@host"},
      {"host/", "https://host/"},
      {"host:99999", "https://host:99999"},
  };
  for (const auto& [value, normal] : good) {
    ConnectionSettings s;
    s.SetParameter("EndpointOverride", value);
    ValidateAndNormalizeEndpointOverrides(s);
    EXPECT_EQ(s.GetParameter("EndpointOverride"), normal) << value;
  }
  for (const char* bad : {"http://host", "ftp://host", "https://", "https:///path", "host:", "host:abc", ":443", "[]",
                          "[::1", "user@", "ho st", "a:b://host"}) {
    ConnectionSettings s;
    s.SetParameter("DrevoEndpointOverride", bad);
    ExpectSqlException([&] { ValidateAndNormalizeEndpointOverrides(s); }, "HY000",
                       "DrevoEndpointOverride must be a valid https endpoint.");
  }
  ConnectionSettings s;
  s.SetParameter("EndpointOverride", "good");
  s.SetParameter("TkvEndpointOverride", "http://bad");
  EXPECT_THROW(ValidateAndNormalizeEndpointOverrides(s), SqlException);
  EXPECT_EQ(s.GetParameter("EndpointOverride"), "https://good");
}

TEST(SettingChecks, PollMultiplierIsClearedWithAWarning) {
  for (const char* ok : {"1", "1.0", " 2 ", "1e3"}) {
    ConnectionSettings s;
    s.SetParameter("QueryExecutionPollingIntervalMultiplier", ok);
    EXPECT_FALSE(ClearInvalidPollMultiplier(s)) << ok;
    EXPECT_EQ(s.GetParameter("QueryExecutionPollingIntervalMultiplier"), ok);
  }
  ConnectionSettings s;
  EXPECT_FALSE(ClearInvalidPollMultiplier(s));
  s.SetParameter("QueryExecutionPollingIntervalMultiplier", "abc");
  EXPECT_EQ(ClearInvalidPollMultiplier(s),
            "QueryExecutionPollingIntervalMultiplier=abc is not a number >= 1; using 1.25");
  EXPECT_TRUE(s.IsParamMissing("QueryExecutionPollingIntervalMultiplier"));
}

TEST(SettingChecks, LogLevelSettings) {
  const auto settings = Settings("");
  ValidateLogLevelSettings(*settings, std::nullopt, std::nullopt);
  for (const char* off : {"OFF", "0", "off", "LOG_OFF"}) ValidateLogLevelSettings(*settings, off, std::nullopt);
  ValidateLogLevelSettings(*settings, std::string("DEBUG"), std::string("/tmp"));
  ExpectSqlException([&] { ValidateLogLevelSettings(*settings, std::string("DEBUG"), std::string("")); }, "HY000",
                     "LogLevel enables logging but LogPath is missing.");
  ExpectSqlException([&] { ValidateLogLevelSettings(*settings, std::string("DEBUG"), std::nullopt); }, "HY000",
                     "LogLevel enables logging but LogPath is missing.");
  ExpectSqlException([&] { ValidateLogLevelSettings(*settings, std::string("loud"), std::nullopt); }, "HY000",
                     "Invalid LogLevel value 'loud'. Expected a supported name or a number from 0 to 6.");
  ValidateLogLevelSettings(*Settings("LogLevel=log_trace"), std::nullopt, std::nullopt);
  for (const char* bad : {"verbose", ""}) {
    ExpectSqlException(
        [&] { ValidateLogLevelSettings(*Settings(std::string("LogLevel=") + bad), std::nullopt, std::nullopt); },
        "HY000",
        std::string("Invalid LogLevel value '") + bad + "'. Expected a supported name or a number from 0 to 6.");
  }
}

}  // namespace
