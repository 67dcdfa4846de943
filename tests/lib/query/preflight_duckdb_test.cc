// The metadata preflight of a prepared DuckDB-dialect query (the profile's
// comment line, then the query wrapped to return no rows) runs in a real
// DuckDB and describes the same columns as the query itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/engine_profile.h"
#include "outside_check.h"
#include "query/syntax/sql_dialect.h"
#include "query/utils.h"

namespace {

TEST(DuckDbPreflight, PreflightTextsReturnTheQuerysColumnsAndNoRows) {
  const std::filesystem::path duckdb_dir = std::filesystem::path(OMBREL_QUERY_TEST_DIR) / "syntax" / "duckdb_check";
  // A missing package fails the test here instead of skipping it, with the command that installs
  // it.
  ASSERT_TRUE(std::filesystem::exists(duckdb_dir / "node_modules" / "@duckdb" / "node-api"))
      << "@duckdb/node-api is not installed: run \"npm ci\" in " << duckdb_dir << " (scripts/install-deps.sh does)";

  const ombrel::engine::EngineProfile& v4 = ombrel::engine::ProfileFor(ombrel::engine::EngineVersion::V4);
  // The endings matter for wrapping: a trailing semicolon is a syntax error inside a subquery, and
  // "-- x" would swallow a closing parenthesis placed on the same line. Other entries start with
  // VALUES, FROM, WITH or a comment and parentheses instead of a plain SELECT.
  const char* queries[] = {
      "SELECT 1 AS a, 'x' AS b; ",
      "SELECT 42 AS n, DATE '2024-01-02' AS d -- x",
      "VALUES (1, 'a'), (2, 'b')",
      "FROM (VALUES (1, 2.5)) t(a, b)",
      "WITH c AS (SELECT 1 AS k) SELECT k, k * 2 AS d FROM c;;\n",
      "/* lead */ ((SELECT [1, 2] AS l, {'a': 1} AS s, {fn UCASE('q')} AS u))",
  };
  std::string json = "[";
  for (const char* query : queries) {
    const std::string escaped = GetEscapedQuery(query, true, *v4.dialect).text;
    EXPECT_TRUE(IsSelectTypeQuery(GetQueryType(escaped, *v4.dialect))) << query;
    const std::string preflight = std::string(v4.prepared_statement_comment_prefix) + WrapQueryWithLimitClause(escaped);
    // The text has size 1 only while it is just "[", so the first entry gets no comma.
    json += std::string(json.size() > 1 ? "," : "") + "{\"query\": " + ombrel::testing::JsonString(escaped) +
            ", \"preflight\": " + ombrel::testing::JsonString(preflight) + "}";
  }
  json += "]";
  const ombrel::testing::OracleVerdict verdict =
      ombrel::testing::RunOracle("NODE_PATH='" + (duckdb_dir / "node_modules").string() + "' node '" +
                                     OMBREL_QUERY_TEST_DIR + "/preflight_check.js' {cases}",
                                 json);
  // The comparison itself happens in preflight_check.js, and only its exit status decides here. A
  // status of -1 means the command did not exit normally or could not be started.
  EXPECT_EQ(verdict.exit_status, 0) << verdict.output;
}

}  // namespace
