// The metadata preflight of a prepared DuckDB-dialect query (the profile's
// comment line, then the query wrapped to return no rows) runs in a real
// DuckDB and describes the same columns as the query itself.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine_profile.h"
#include "query/syntax/sql_dialect.h"
#include "query/utils.h"

namespace {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

TEST(DuckDbPreflight, PreflightTextsReturnTheQuerysColumnsAndNoRows) {
  const std::filesystem::path duckdb_dir = std::filesystem::path(OMBREL_QUERY_TEST_DIR) / "syntax" / "duckdb_check";
  ASSERT_TRUE(std::filesystem::exists(duckdb_dir / "node_modules" / "@duckdb" / "node-api"))
      << "@duckdb/node-api is not installed: run \"npm ci\" in " << duckdb_dir << " (scripts/install-deps.sh does)";

  const ombrel::engine::EngineProfile& v4 = ombrel::engine::ProfileFor(ombrel::engine::EngineVersion::V4);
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
    json += std::string(json.size() > 1 ? "," : "") + "{\"query\": " + JsonString(escaped) +
            ", \"preflight\": " + JsonString(preflight) + "}";
  }
  json += "]";
  const std::filesystem::path cases =
      std::filesystem::temp_directory_path() / ("ombrel_preflight_" + std::to_string(::getpid()) + ".json");
  std::ofstream(cases) << json;
  const std::string command = "NODE_PATH='" + (duckdb_dir / "node_modules").string() + "' node '" +
                              OMBREL_QUERY_TEST_DIR + "/preflight_check.js' '" + cases.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  std::filesystem::remove(cases);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

}  // namespace
