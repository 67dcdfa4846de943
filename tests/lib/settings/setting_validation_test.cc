#include "setting_validation.h"

#include <gtest/gtest.h>

#include <vector>

#include "connection_settings.h"
#include "fake_engine_access.h"
#include "test_support.h"

namespace {

using namespace ombrel::testing;

const std::string kTimeoutMessage =
    "QueryTimeout must be a whole number of seconds between 0 and 18446744073709551615. Use 0 to disable the "
    "statement timeout.";

TEST(QueryTimeout, WholeSecondsOnly) {
  EXPECT_EQ(ParseQueryTimeoutSeconds(""), 0u);
  EXPECT_EQ(ParseQueryTimeoutSeconds("0"), 0u);
  EXPECT_EQ(ParseQueryTimeoutSeconds("000120"), 120u);
  EXPECT_EQ(ParseQueryTimeoutSeconds("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"18446744073709551616", "99999999999999999999", "-1", "+5", "1.5", "30s", " 5", "5 "}) {
    ExpectSqlException([&] { ParseQueryTimeoutSeconds(bad); }, "HY000", kTimeoutMessage);
  }
  ConnectionSettings s;
  s.SetParameter("QueryTimeout", "000120");
  EXPECT_EQ(s.GetQueryTimeoutSeconds(), 120u);
  s.SetParameter("QueryTimeout", "abc");
  ExpectSqlException([&] { s.GetQueryTimeoutSeconds(); }, "HY000", kTimeoutMessage);
}

TEST(NumericSettings, EachIsCheckedAgainstItsRange) {
  // Defaults pass, and so does every value inside a range, edges included.
  ConnectionSettings defaults({}, {});
  ValidateNumericSettings(defaults);
  const struct {
    const char* key;
    const char* value;
    bool accepted;
    const char* range;
  } cases[] = {
      {"StringColumnLength", "-5", false, "1 to 2147483647"},
      {"StringColumnLength", "0", false, "1 to 2147483647"},
      {"StringColumnLength", "1", true, ""},
      {"StringColumnLength", "2147483647", true, ""},
      {"StringColumnLength", "2147483648", false, "1 to 2147483647"},
      {"ComplexTypeColumnLength", "0", false, "1 to 2147483647"},
      {"BinaryColumnLength", "-1", false, "1 to 2147483647"},
      {"RowsToFetchPerBlock", "0", false, "1 to 2147483647"},
      {"RowsToFetchPerBlock", " 500 ", true, ""},
      {"ZibResultBlockSize", "0", false, "1 to 9223372036854775807"},
      {"ZibResultBlockSize", "9223372036854775807", true, ""},
      {"ZibResultBlockSize", "9223372036854775808", false, "1 to 9223372036854775807"},
      {"ZibResultBlockSize", "64MB", false, "1 to 9223372036854775807"},
      {"timeout", "abc", false, "0 to 2147483647"},
      {"timeout", "1e11", false, "0 to 2147483647"},
      {"timeout", "100000000000", false, "0 to 2147483647"},
      {"timeout", "0", true, ""},
      {"timeout", "-1", false, "0 to 2147483647"},
      {"sso_oidc_timeout", "1.5", false, "0 to 2147483647"},
      {"IdpResponseTimeout", "+30", true, ""},
      {"ConnectionTimeout", "-1", false, "0 to 2147483647"},
      {"RequestTimeout", "", true, ""},
      {"MaxPollDuration", "-", false, "0 to 2147483647"},
      {"MinQueryExecutionPollingInterval", "0", true, ""},
      {"MaxQueryExecutionPollingInterval", "x", false, "0 to 2147483647"},
      {"ReusedResultMaxAgeInMinutes", "-60", false, "0 to 2147483647"},
      {"duration", "3600s", false, "0 to 2147483647"},
      {"idp_port", "0", false, "1 to 65535"},
      {"idp_port", "65536", false, "1 to 65535"},
      {"idp_port", "443", true, ""},
  };
  for (const auto& c : cases) {
    ConnectionSettings s({{c.key, c.value}}, {});
    if (c.accepted) {
      EXPECT_NO_THROW(ValidateNumericSettings(s)) << c.key << "=" << c.value;
    } else {
      ExpectSqlException([&] { ValidateNumericSettings(s); }, "HY000",
                         std::string("Invalid ") + c.key + " \"" + c.value + "\": expected a whole number from " +
                             c.range);
    }
  }
  // A long or malformed text is shown cut, as other refused settings are.
  ConnectionSettings long_text({{"RowsToFetchPerBlock", std::string(40, '9') + "\xff"}}, {});
  ExpectSqlException([&] { ValidateNumericSettings(long_text); }, "HY000",
                     "Invalid RowsToFetchPerBlock \"" + std::string(32, '9') +
                         "...\": expected a whole number from 1 to 2147483647");
}

TEST(PollMultiplier, UsableValues) {
  const std::vector<std::pair<std::string, double>> good = {
      {"1", 1.0}, {"1.0", 1.0}, {"2.5", 2.5}, {"1e1", 10.0}, {"+1.5", 1.5}, {" \t1.5\r\n", 1.5}, {"1E+1", 10.0}};
  for (const auto& [text, value] : good) {
    auto parsed = ParsePollMultiplier(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_DOUBLE_EQ(*parsed, value) << text;
  }
  for (const char* bad : {"0.9", "-2", ".5", "1.", "1e", "abc", "1e999", "   ", "", "inf", "nan", "0x2", "1,5"}) {
    EXPECT_FALSE(ParsePollMultiplier(bad)) << bad;
  }
}

TEST(PollMultiplier, WarningText) {
  EXPECT_EQ(InvalidPollMultiplierMessage("abc"),
            "QueryExecutionPollingIntervalMultiplier=abc is not a number >= 1; using 1.25");
  const std::string forty(40, 'z');
  EXPECT_EQ(InvalidPollMultiplierMessage(forty),
            "QueryExecutionPollingIntervalMultiplier=" + std::string(32, 'z') + "... is not a number >= 1; using 1.25");
  EXPECT_EQ(InvalidPollMultiplierMessage(std::string(32, 'z')),
            "QueryExecutionPollingIntervalMultiplier=" + std::string(32, 'z') + " is not a number >= 1; using 1.25");
  // Malformed UTF-8 shows as "?"; a well-formed sequence counts as one character.
  EXPECT_EQ(InvalidPollMultiplierMessage("a\xFF"
                                         "b\xC3\xA9\xE2\x82"),
            "QueryExecutionPollingIntervalMultiplier=a?b\xC3\xA9?? is not a number >= 1; using 1.25");
  EXPECT_EQ(InvalidPollMultiplierMessage(std::string(31, 'a') + "\xF0\x9F\x98\x80" + "b"),
            "QueryExecutionPollingIntervalMultiplier=" + std::string(31, 'a') +
                "\xF0\x9F\x98\x80... is not a number >= 1; using 1.25");
  EXPECT_EQ(InvalidPollMultiplierMessage("\xED\xA0\x80"),
            "QueryExecutionPollingIntervalMultiplier=??? is not a number >= 1; using 1.25");
}

class FetcherOptions : public ::testing::Test {
 protected:
  FakeEngineAccess engines;
  ConnectionSettings settings;
  void SetUp() override { settings.SetDefaultValues(); }
};

TEST_F(FetcherOptions, LegacyTogglesOnEnginesWithoutThem) {
  settings.SetParameter("UseResultsetStreaming", "1");
  settings.SetParameter("EnableZibFetcher", "1");
  settings.ValidateFetcherOptionsForEngine(kV3, kManaged, engines);
  ExpectSqlException([&] { settings.ValidateFetcherOptionsForEngine(kDuckDb, kManaged, engines); }, "HYC00",
                     "Option 'UseResultsetStreaming' is not supported on DuckDB. Remove it from the connection string "
                     "or DSN.");
  settings.SetParameter("UseResultsetStreaming", "0");
  ExpectSqlException([&] { settings.ValidateFetcherOptionsForEngine(kDuckDb, std::nullopt, engines); }, "HYC00",
                     "Option 'EnableZibFetcher' is not supported on DuckDB. Remove it from the connection string or "
                     "DSN.");
  settings.SetParameter("EnableZibFetcher", "");
  settings.ValidateFetcherOptionsForEngine(kDuckDb, kManaged, engines);
}

TEST_F(FetcherOptions, ResultFetcherAgainstTheEnginesRoutes) {
  settings.SetParameter("ResultFetcher", "getqueryresults");
  settings.ValidateFetcherOptionsForEngine(kDuckDb, kManaged, engines);
  settings.SetParameter("ResultFetcher", "Foo");
  ExpectSqlException([&] { settings.ValidateFetcherOptionsForEngine(kDuckDb, kManaged, engines); }, "HYC00",
                     "Option 'ResultFetcher' value 'Foo' is not supported on DuckDB for workgroup 'primary' (managed "
                     "storage). Supported values are: auto, GetQueryResultStream, GetQueryResults.");
  settings.SetParameter("ResultFetcher", "Zib");
  ExpectSqlException([&] { settings.ValidateFetcherOptionsForEngine(kDuckDb, kManaged, engines); }, "HYC00",
                     "Option 'ResultFetcher' value 'Zib' is not supported on DuckDB for workgroup 'primary' (managed "
                     "storage). Supported values are: auto, GetQueryResultStream, GetQueryResults.");
  settings.ValidateFetcherOptionsForEngine(kDuckDb, kCustomerBucket, engines);
  settings.ValidateFetcherOptionsForEngine(kDuckDb, std::nullopt, engines);
  settings.SetParameter("ResultFetcher", "GetQueryResultStream");
  ExpectSqlException([&] { settings.ValidateFetcherOptionsForEngine(kV3, std::nullopt, engines); }, "HYC00",
                     "Option 'ResultFetcher' value 'GetQueryResultStream' is not supported on Ombrel engine version 3. "
                     "Supported values are: auto, Zib, GetQueryResults, GetQueryResultsStream.");
}

TEST_F(FetcherOptions, WithoutAnEngineLayerTheCheckNamesWhatIsMissing) {
  // The driver's own engine layer is set aside for this test and put back after it.
  struct SetAside {
    std::shared_ptr<const ombrel::client::EngineAccess> own = ombrel::client::InstallEngineAccess(nullptr);
    ~SetAside() { ombrel::client::InstallEngineAccess(own); }
  } set_aside;
  try {
    settings.ValidateFetcherOptionsForEngine(kV3, kManaged);
    FAIL();
  } catch (const SqlException& e) {
    EXPECT_EQ(e.GetSqlState(), "HY000");
    EXPECT_NE(std::string(e.what()).find("Engine profiles and engine routing are not available"), std::string::npos);
  }
  ScopedEngineAccess installed;
  settings.SetParameter("UseResultsetStreaming", "1");
  ExpectSqlException([&] { settings.ValidateFetcherOptionsForEngine(kDuckDb, kManaged); }, "HYC00",
                     "Option 'UseResultsetStreaming' is not supported on DuckDB. Remove it from the connection string "
                     "or DSN.");
}

}  // namespace
