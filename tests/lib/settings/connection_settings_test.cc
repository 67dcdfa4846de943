/*
 * Checks a store of connection settings whose keys ignore ASCII case and whose values are kept as
 * text. The two-map constructor layers built-in defaults, then data source values, then connection
 * string values, with later layers replacing earlier ones. Typed getters interpret the text only
 * when it is read, so a malformed number surfaces at the read and not when it is set. The resolved
 * engine and ODBC version are held beside the parameters and follow different rules when the store
 * is cleared. The final test covers the lookup of authentication type names.
 */
#include "connection_settings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "connection_string_parser.h"
#include "test_support.h"

namespace {

using ombrel::testing::ExpectSqlException;

// Runs the text through the real connection string parser and leaves the data source layer empty.
ConnectionSettings FromString(const std::string& text) { return ConnectionSettings(CreateAttrFromString(text), {}); }

TEST(ConnectionSettingsStore, KeysFoldAsciiCaseOnlyAndKeepFirstSpelling) {
  ConnectionSettings s = FromString("catalog=c1;UID=a;Ümlaut=1;ümlaut=2");
  EXPECT_EQ(s.GetParameter("CATALOG"), "c1");
  EXPECT_EQ(s.GetParameter("uid"), "a");
  // Non-ASCII bytes do not fold: two distinct settings.
  EXPECT_EQ(s.GetParameter("Ümlaut"), "1");
  EXPECT_EQ(s.GetParameter("ümlaut"), "2");
  const AttributeMap all = s.GetAllParameters();
  // Stops the test if the key is absent, since the next check dereferences the iterator.
  ASSERT_NE(all.find("catalog"), all.end());
  EXPECT_EQ(all.find("catalog")->first, "Catalog");  // the default's spelling stays
}

TEST(ConnectionSettingsStore, DefaultsThenDataSourceThenString) {
  // Workgroup appears in both maps to show that the string wins. Schema and NvxRegion come from
  // the data source alone and must survive.
  AttributeMap dsn{{"Schema", "dsn_schema"}, {"Workgroup", "dsn_wg"}, {"NvxRegion", "r1"}};
  AttributeMap str{{"Workgroup", "str_wg"}, {"Catalog", ""}};
  ConnectionSettings s(str, dsn);
  EXPECT_EQ(s.GetParameter("AuthenticationType"), "IAM Credentials");
  EXPECT_EQ(s.GetParameter("RowsToFetchPerBlock"), "10000");
  EXPECT_EQ(s.GetParameter("Schema"), "dsn_schema");
  EXPECT_EQ(s.GetParameter("Workgroup"), "str_wg");
  EXPECT_EQ(s.GetParameter("NvxRegion"), "r1");
  // An empty string value replaces the default; it reads as missing.
  EXPECT_EQ(s.GetParameter("Catalog"), "");
  EXPECT_TRUE(s.IsParamMissing("Catalog"));
  EXPECT_TRUE(s.IsParamMissing("ResultFetcher"));
  EXPECT_FALSE(s.IsParamMissing(std::string("schema")));
}

TEST(ConnectionSettingsStore, GetAsBoolIsTrueForOneOnly) {
  // The text is compared with "1" exactly, so "true", "01" and a trailing blank all read as false,
  // and none of them raises an error.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true}, {"true", false}, {"yes", false}, {"01", false}, {"1 ", false}, {"", false}, {"0", false}};
  for (const auto& [value, expected] : cases) {
    ConnectionSettings s;
    s.SetParameter("Flag", value);
    EXPECT_EQ(s.GetAsBool("Flag"), expected) << "'" << value << "'";
  }
  EXPECT_FALSE(ConnectionSettings().GetAsBool("Absent"));
}

TEST(ConnectionSettingsStore, GetAsIntegerAcceptsWholeNumbersOnly) {
  // A leading blank or a plus sign is accepted, and empty text reads as 0. Both ends of the 32-bit
  // range are included.
  const std::vector<std::pair<std::string, std::int32_t>> good = {
      {"42", 42}, {" 42", 42}, {"-7", -7}, {"+5", 5}, {"", 0}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}};
  for (const auto& [value, expected] : good) {
    ConnectionSettings s;
    s.SetParameter("ProxyPort", value);
    EXPECT_EQ(s.GetAsInteger("ProxyPort"), expected) << value;
  }
  // An absent setting reads as 0 too, so the number alone does not show whether a value was given.
  EXPECT_EQ(ConnectionSettings().GetAsInteger("ProxyPort"), 0);
  // Trailing characters are refused, even a blank, although a leading blank is fine. 2147483648 is
  // one above the 32-bit maximum, and the last value does not fit 64 bits either.
  for (const std::string value : {"30s", "42abc", "abc", "-", "4 2", "42 ", "2147483648", "99999999999999999999"}) {
    ConnectionSettings s;
    s.SetParameter("ProxyPort", value);
    // The message repeats the caller's spelling of the key, not the "ProxyPort" it was stored
    // under.
    ExpectSqlException([&] { s.GetAsInteger("proxyport"); }, "HY000",
                       "proxyport must be a whole number: '" + value + "'");
  }
}

TEST(ConnectionSettingsStore, CompatibilityRules) {
  // MetadataRetrievalMethod=ProxyAPI in any case sets QueryExternalCatalogs.
  EXPECT_EQ(FromString("MetadataRetrievalMethod=proxyapi").GetParameter("QueryExternalCatalogs"), "1");
  // The whole value has to match, not just its beginning.
  EXPECT_TRUE(FromString("MetadataRetrievalMethod=ProxyAPIx").IsParamMissing("QueryExternalCatalogs"));

  // The earlier alias fills the new key per source; the string still wins.
  ConnectionSettings from_dsn({}, {{"UseSQLUnicodeTypes", "1"}});
  EXPECT_EQ(from_dsn.GetParameter("UseWCharForStringTypes"), "1");
  ConnectionSettings overridden({{"UseWCharForStringTypes", "0"}}, {{"UseSQLUnicodeTypes", "1"}});
  EXPECT_EQ(overridden.GetParameter("UseWCharForStringTypes"), "0");
  // The alias is translated inside each source before the sources are layered. Translated after
  // layering, it would find the data source's "0" already in place and lose.
  ConnectionSettings string_alias({{"UseSQLUnicodeTypes", "1"}}, {{"UseWCharForStringTypes", "0"}});
  EXPECT_EQ(string_alias.GetParameter("UseWCharForStringTypes"), "1");
}

TEST(ConnectionSettingsStore, ResolvedEngineAndOdbcVersion) {
  ConnectionSettings s;
  ExpectSqlException([&] { s.GetResolvedEngine(); }, "HY000", "Engine version not resolved.");
  ExpectSqlException([&] { s.GetEngineProfile(); }, "HY000", "Engine version not resolved.");
  s.SetResolvedEngine(static_cast<ombrel::engine::EngineVersion>(1));
  s.SetOdbcVersion(2);
  // A copy carries the engine and the ODBC version along with the parameters.
  ConnectionSettings copy(s);
  EXPECT_EQ(static_cast<int>(copy.GetResolvedEngine()), 1);
  EXPECT_EQ(copy.GetOdbcVersion(), 2);
  s.SetParameter("Key", "v");
  s.Clear();
  EXPECT_TRUE(s.GetAllParameters().empty());
  EXPECT_FALSE(s.TryGetResolvedEngine());
  // Clear drops the parameters and the engine but leaves the ODBC version set.
  EXPECT_EQ(s.GetOdbcVersion(), 2);
}

TEST(ConnectionSettingsStore, MergeOverridesAndKeeps) {
  ConnectionSettings target;
  target.SetParameter("Kept", "k");
  target.SetParameter("Schema", "old");
  // The lower-case key addresses the target's "Schema" entry and does not create a second one.
  ConnectionSettings source({{"schema", ""}, {"New", "n"}}, {});
  target.Merge(source);
  EXPECT_EQ(target.GetParameter("Kept"), "k");
  EXPECT_EQ(target.GetParameter("New"), "n");
  EXPECT_EQ(target.GetParameter("Schema"), "");            // empty values merge too
  EXPECT_EQ(target.GetParameter("Workgroup"), "primary");  // defaults come back with a merge
}

TEST(ConnectionSettingsStore, UpgradeParametersTable) {
  struct Case {
    std::string zib, streaming, fetcher, expected;
  };
  // A fetcher that is already set wins over both toggles. Otherwise a zib value of "1" comes
  // first, then streaming "1". Both at "0" select GetQueryResults, and everything else shown
  // becomes auto, including "00" and "true", which are neither "0" nor "1".
  const std::vector<Case> cases = {
      {"1", "1", "", "Zib"},      {"0", "0", "", "GetQueryResults"},
      {"0", "", "", "auto"},      {"", "1", "", "GetQueryResultsStream"},
      {"00", "true", "", "auto"}, {"1", "1", "GetQueryResultStream", "GetQueryResultStream"},
  };
  for (const auto& c : cases) {
    ConnectionSettings s;
    // An empty table entry leaves the toggle unset, which reads back as empty text and so matches
    // the later check.
    if (!c.zib.empty()) s.SetParameter("EnableZibFetcher", c.zib);
    if (!c.streaming.empty()) s.SetParameter("UseResultsetStreaming", c.streaming);
    if (!c.fetcher.empty()) s.SetParameter("ResultFetcher", c.fetcher);
    s.UpgradeParameters();
    EXPECT_EQ(s.GetParameter("ResultFetcher"), c.expected) << c.zib << "/" << c.streaming;
    EXPECT_EQ(s.GetParameter("EnableZibFetcher"), c.zib);  // the toggles stay
  }
}

TEST(ConnectionSettingsStore, ReadersAndWritersOnManyThreads) {
  ConnectionSettings s;
  s.SetDefaultValues();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 500; ++i) {
        // Each thread writes its own key, so its last value is predictable although the threads
        // interleave.
        s.SetParameter("Key" + std::to_string(t), std::to_string(i));
        EXPECT_EQ(s.GetParameter("Workgroup"), "primary");
        // Copies the store while other threads write to it, so copying must be synchronised with
        // the source's writers.
        ConnectionSettings copy(s);
        (void)copy.GetAsInteger("RowsToFetchPerBlock");
      }
    });
  }
  // The threads hold a reference to the local store, so they must finish before the final read and
  // before it is destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(s.GetParameter("Key3"), "499");
}

TEST(AuthenticationTypeNames, LookupIsCaseInsensitiveWithoutTrimming) {
  EXPECT_EQ(FindAuthenticationType("okta"), AuthenticationType::OKTA);
  EXPECT_EQ(FindAuthenticationType("DEFAULT"), AuthenticationType::DEFAULT_CREDENTIALS);
  EXPECT_FALSE(FindAuthenticationType(" Okta"));
  // An unknown name falls back to IAM credentials here, while FindAuthenticationType returns
  // nothing. A caller that must notice a misspelt name needs the latter.
  EXPECT_EQ(StringToAuthenticationType("nonsense"), AuthenticationType::IAM_CREDENTIALS);
  // The printed name differs from the "DEFAULT" accepted above, so converting to a value and back
  // need not restore the text.
  EXPECT_EQ(AuthenticationTypeToString(AuthenticationType::DEFAULT_CREDENTIALS), "Default Credentials");
  EXPECT_EQ(AuthenticationTypeToString(AuthenticationType::IAM_PROFILE), "IAM Profile");
}

}  // namespace
