// Engine profiles, version names, the two route tables and the transport registry.

#include "engine/engine_profile.h"

#include <gtest/gtest.h>

#include "../settings/test_support.h"
#include "client/ombrel_model.h"
#include "engine/result_transport.h"
#include "engine/result_transport_registry.h"
#include "query/query_context.h"
#include "query/syntax/sql_dialect.h"

namespace ombrel::engine {
namespace {

using ombrel::testing::ExpectSqlException;
using enum ResultStorage;
using enum ResultTransport;

TEST(EngineProfiles, NamesMatchExactly) {
  EXPECT_EQ(RequireEngineByVersionString("DuckDB", "src"), EngineVersion::V4);
  EXPECT_EQ(RequireEngineByVersionString("Ombrel engine version 3", "src"), EngineVersion::V3);
  for (const char* text : {"duckdb", "DuckDB ", "3", ""}) EXPECT_FALSE(EngineFromVersionString(text)) << text;
  ExpectSqlException(
      [] { RequireEngineByVersionString("duckdb", "configured by the EngineVersion connection parameter"); }, "HY000",
      "Unrecognized engine version 'duckdb' configured by the EngineVersion connection parameter. Accepted values "
      "are 'Ombrel engine version 3' and 'DuckDB'.");
  ExpectSqlException([] { ProfileFor(static_cast<EngineVersion>(2)); }, "HY000",
                     "Unhandled engine version in profile selection.");
}

TEST(EngineProfiles, PerEngineRecords) {
  const EngineProfile& v3 = ProfileFor(EngineVersion::V3);
  const EngineProfile& v4 = ProfileFor(EngineVersion::V4);
  EXPECT_EQ(&v3, &ProfileFor(EngineVersion::V3));
  EXPECT_EQ(v3.name, "Ombrel engine version 3");
  EXPECT_EQ(v4.name, "DuckDB");
  EXPECT_TRUE(v3.prepared_statement_comment_prefix.empty());
  EXPECT_EQ(v4.prepared_statement_comment_prefix.size(), 50u);
  EXPECT_EQ(v4.prepared_statement_comment_prefix.back(), '\n');
  EXPECT_NE(dynamic_cast<const ombrel::query::syntax::TrinoDialect*>(v3.dialect), nullptr);
  EXPECT_NE(dynamic_cast<const ombrel::query::syntax::DuckDbDialect*>(v4.dialect), nullptr);
  EXPECT_EQ(v3.routes, &kV3ResultRouteTable);
  EXPECT_EQ(v4.routes, &kV4ResultRouteTable);
  EXPECT_EQ(v3.render_policy->fraction_digits, 3);
  EXPECT_EQ(v4.render_policy->fraction_digits, 6);
  EXPECT_FALSE(v3.render_policy->utility_results_have_header_row);
  EXPECT_TRUE(v4.render_policy->utility_results_have_header_row);
  EXPECT_EQ(v4.render_policy->geometry_text_form, BinaryTextForm::WktGeometry);
  EXPECT_TRUE(v3.declared_text_reports_wide_octets() && v3.statement_caches_wide_reads());
  EXPECT_FALSE(v4.declared_text_reports_wide_octets() || v4.statement_caches_wide_reads());
  EngineProfile bad = v3;
  bad.version = static_cast<EngineVersion>(7);
  ExpectSqlException([&] { bad.statement_caches_wide_reads(); }, "HY000",
                     "Unhandled engine version in statement wide read cache.");
}

bool All(ResultTransport) { return true; }
bool NoArrow(ResultTransport t) { return t != GetQueryResultStream; }

TEST(ResultRoutes, ResolveChoosesTheFirstFittingRow) {
  struct Case {
    const ResultRouteTable* table;
    const char* value;
    ResultStorage storage;
    TransportAvailability available;
    ResultTransport transport;
    std::optional<ResultTransport> fallback;
    bool on_not_found;
  } cases[] = {
      {&kV3ResultRouteTable, "", Managed, All, GetQueryResultsStream, std::nullopt, false},
      {&kV3ResultRouteTable, "AUTO", CustomerBucket, All, Zib, GetQueryResultsStream, true},
      {&kV4ResultRouteTable, "auto", Managed, All, GetQueryResultStream, std::nullopt, false},
      {&kV4ResultRouteTable, "auto", Managed, NoArrow, GetQueryResults, std::nullopt, false},
      {&kV4ResultRouteTable, "auto", CustomerBucket, All, Zib, GetQueryResults, false},
      {&kV4ResultRouteTable, "getqueryresults", CustomerBucket, All, GetQueryResults, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const ResultRoute& route = c.table->Resolve(c.value, c.storage, c.available);
    EXPECT_EQ(route.transport, c.transport) << c.value;
    EXPECT_EQ(route.fallback, c.fallback) << c.value;
    EXPECT_EQ(route.fallback_on_not_found, c.on_not_found) << c.value;
  }
}

TEST(ResultRoutes, ResolveFailures) {
  ExpectSqlException([] { kV4ResultRouteTable.Resolve("zib", Managed, All); }, "HY000",
                     "Option 'ResultFetcher' value 'Zib' serves customer-bucket storage only; this query's results "
                     "are in managed storage.");
  ExpectSqlException([] { kV4ResultRouteTable.Resolve("GetQueryResultStream", CustomerBucket, All); }, "HY000",
                     "Option 'ResultFetcher' value 'GetQueryResultStream' serves managed storage only; this query's "
                     "results are in customer-bucket storage.");
  ExpectSqlException([] { kV3ResultRouteTable.Resolve("GetQueryResultStream", Managed, All); }, "HYC00",
                     "Option 'ResultFetcher' value 'GetQueryResultStream' is not supported.");
  ExpectSqlException([] { kV3ResultRouteTable.Resolve("Zib ", Managed, All); }, "HYC00",
                     "Option 'ResultFetcher' value 'Zib ' is not supported.");
  ExpectSqlException([] { kV3ResultRouteTable.Resolve("", Managed, [](ResultTransport) { return false; }); },
                     "HYC00", "Option 'ResultFetcher' value 'auto' is not supported.");
}

TEST(ResultRoutes, WhenTheFallbackServes) {
  const ResultRoute& v3_bucket = kV3ResultRouteTable.Resolve("auto", CustomerBucket, All);
  const ResultRoute& v4_bucket = kV4ResultRouteTable.Resolve("auto", CustomerBucket, All);
  const ResultRoute& v4_zib = kV4ResultRouteTable.Resolve("Zib", CustomerBucket, All);
  for (const int native : {15, 16, 141, 142}) EXPECT_TRUE(FallbackPermitted(v3_bucket, native)) << native;
  EXPECT_FALSE(FallbackPermitted(v3_bucket, 0));
  EXPECT_TRUE(FallbackPermitted(v4_bucket, 15));
  EXPECT_FALSE(FallbackPermitted(v4_bucket, 16));
  EXPECT_FALSE(FallbackPermitted(v4_zib, 15));
  QueryContext context;
  context.encryption_option = QueryContext::kEncryptionSseKms;
  EXPECT_FALSE(OpensFallbackFirst(v4_bucket, context));
  context.encryption_option = QueryContext::kEncryptionCseKms;
  EXPECT_TRUE(OpensFallbackFirst(v4_bucket, context));
  EXPECT_FALSE(OpensFallbackFirst(v4_zib, context));
}

TEST(ResultRoutes, SupportsAndSupportedFetchers) {
  EXPECT_EQ(kV4ResultRouteTable.SupportedFetchers(std::nullopt, All),
            "auto, GetQueryResultStream, GetQueryResults, Zib");
  EXPECT_EQ(kV4ResultRouteTable.SupportedFetchers(Managed, All), "auto, GetQueryResultStream, GetQueryResults");
  EXPECT_EQ(kV4ResultRouteTable.SupportedFetchers(CustomerBucket, All), "auto, GetQueryResults, Zib");
  EXPECT_EQ(kV4ResultRouteTable.SupportedFetchers(Managed, NoArrow), "auto, GetQueryResults");
  for (std::optional<ResultStorage> s : {std::optional<ResultStorage>(), std::optional(Managed)}) {
    EXPECT_EQ(kV3ResultRouteTable.SupportedFetchers(s, All), "auto, Zib, GetQueryResults, GetQueryResultsStream");
  }
  EXPECT_TRUE(kV3ResultRouteTable.Supports("zib", Managed, All));
  EXPECT_FALSE(kV4ResultRouteTable.Supports("zib", Managed, All));
  EXPECT_FALSE(kV4ResultRouteTable.Supports("", std::nullopt, All));
  EXPECT_FALSE(kV4ResultRouteTable.Supports("GetQueryResultStream", Managed, NoArrow));
  EXPECT_TRUE(kV3ResultRouteTable.accepts_legacy_fetcher_toggles());
  EXPECT_FALSE(kV4ResultRouteTable.accepts_legacy_fetcher_toggles());
  EXPECT_EQ(OfferedResultFetchers(NoArrow).size(), 4u);
  EXPECT_EQ(OfferedResultFetchers(All).back(), "GetQueryResultStream");
}

TEST(ResultRoutes, StorageOfQueriesAndWorkGroups) {
  QueryContext context;
  EXPECT_EQ(StorageOf(context), Managed);
  context.output_location = "zib://b/r.csv";
  EXPECT_EQ(StorageOf(context), CustomerBucket);
  using Nvx::Utils::Json::JsonValue;
  const auto of = [](const char* json) {
    const JsonValue v(json);
    return StorageOf(Nvx::Ombrel::Model::WorkGroupConfiguration(v.View()));
  };
  EXPECT_EQ(of(R"({"ManagedQueryResultsConfiguration":{"Enabled":true}})"), Managed);
  EXPECT_EQ(of(R"({"ManagedQueryResultsConfiguration":{"Enabled":false}})"), CustomerBucket);
  EXPECT_EQ(of("{}"), CustomerBucket);
  EXPECT_EQ(StorageName(CustomerBucket), "customer-bucket");
  ExpectSqlException([] { StorageName(static_cast<ResultStorage>(5)); }, "HY000",
                     "Unhandled result storage in storage name.");
  ExpectSqlException([] { TransportName(static_cast<ResultTransport>(4)); }, "HY000", "Unhandled result transport.");
}

// Never called: the registry is only asked for it.
std::unique_ptr<ResultSetFetcherBase> NoFetcher(QueryContext&, Statement&, IResultService&) {
  throw std::logic_error("not a row source");
}

TEST(ResultTransportRegistry, RegisterOnceAndOpenOnlyWhatIsRegistered) {
  ResultTransportRegistry registry;
  EXPECT_FALSE(registry.Available(Zib));
  ExpectSqlException([&] { registry.OpenerFor(Zib); }, "HYC00",
                     "Result transport 'Zib' is not available in this driver build.");
  registry.Register(Zib, &NoFetcher);
  EXPECT_TRUE(registry.Available(Zib));
  EXPECT_EQ(registry.OpenerFor(Zib), &NoFetcher);
  ExpectSqlException([&] { registry.Register(Zib, &NoFetcher); }, "HY000",
                     "Result transport 'Zib' is already registered.");
  EXPECT_EQ(registry.OpenerFor(Zib), &NoFetcher);
  // A transport registered without an opener is not available either.
  registry.Register(GetQueryResultStream, nullptr);
  EXPECT_FALSE(registry.Available(GetQueryResultStream));
  ExpectSqlException([&] { registry.OpenerFor(GetQueryResultStream); }, "HYC00",
                     "Result transport 'GetQueryResultStream' is not available in this driver build.");
  // The process registry offers the paged and streamed row sources; what it
  // offers, "auto" and the connect check route to, so it registers nothing it
  // cannot open.
  for (ResultTransport t : {GetQueryResults, GetQueryResultsStream}) {
    EXPECT_TRUE(IsResultTransportAvailable(t));
    EXPECT_NE(ResultTransportRegistry::Instance().OpenerFor(t), nullptr);
  }
}

}  // namespace
}  // namespace ombrel::engine
