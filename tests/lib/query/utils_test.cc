// Statement classification: keywords, statement types, update counts, header
// rows and the metadata wrapper.

#include "query/utils.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "driver.h"
#include "engine/engine_profile.h"
#include "log_capture.h"
#include "query/query_context.h"
#include "query/syntax/sql_dialect.h"

namespace {

using ombrel::engine::EngineVersion;
using ombrel::engine::ProfileFor;

// Callers keep only the reference, so the dialect must outlive the profile lookup. V4 is the
// engine with the DuckDB dialect.
const ombrel::query::syntax::SqlDialect& Dialect(EngineVersion v) { return *ProfileFor(v).dialect; }

// The keyword is the one that decides what the statement does: leading comments, opening
// parentheses and a WITH prefix are stepped over. It is returned in the spelling of the text, so
// "select 1" gives "select", and text with nothing but a comment gives an empty keyword.
TEST(Classification, KeywordsOfTheStatementHead) {
  struct Case {
    const char* query;
    const char* keyword;
  } cases[] = {
      {"/* c */ ((WITH a AS (SELECT 1) SELECT 1))", "SELECT"},
      {"select 1", "select"},
      {"WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < 3) SELECT * FROM t", "SELECT"},
      {"-- only a comment\n  ", ""},
      {"", ""},
      {"FROM t", "FROM"},
  };
  for (EngineVersion v : {EngineVersion::V3, EngineVersion::V4}) {
    for (const Case& c : cases) EXPECT_EQ(GetQueryType(c.query, Dialect(v)), c.keyword) << c.query;
  }
  // These predicates take the keyword, not the statement, and ignore its case. Returning rows is
  // the wider notion: SHOW has a result set without being a select.
  EXPECT_TRUE(IsQueryReturnResultSet("select") && IsSelectTypeQuery("select"));
  EXPECT_TRUE(IsQueryReturnResultSet("SHOW") && !IsSelectTypeQuery("SHOW"));
  EXPECT_TRUE(IsQueryReturnResultSet("pivot_longer") && IsSelectTypeQuery("pivot_longer"));
  EXPECT_FALSE(IsQueryReturnResultSet("") || IsSelectTypeQuery("") || IsQueryReturnResultSet("INSERT"));
}

// SELECT is reached in two ways. A recognised head such as DESC or CREATE FUNCTION maps to it
// silently, while text that matches nothing, such as GRANT or CREATE OR FOO, falls back to it and
// leaves a trace line. The type alone cannot tell these apart, hence the defaulted flag.
TEST(Classification, StatementTypesFromTheText) {
  struct Case {
    const char* query;
    const char* type;
    bool defaulted;  // the TRACE line for an unclassified text
  } cases[] = {
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT 1", "INSERT", false},
      {"GRANT SELECT ON t TO u", "SELECT", true},
      {"CREATE OR REPLACE VIEW v AS SELECT 1", "CREATE_VIEW", false},
      {"ALTER VIEW v AS SELECT 2", "ALTER_VIEW_QUERY", false},
      {"ALTER MATERIALIZED VIEW v RENAME TO w", "SELECT", false},
      {"CREATE MATERIALIZED VIEW v AS SELECT 1", "CREATE_MATERIALIZED_VIEW", false},
      {"drop materialized view v", "DROP_MATERIALIZED_VIEW", false},
      {"DROP SCHEMA s", "DROP_DATABASE", false},
      {"ALTER SCHEMA s SET x", "ALTER_DATABASE_PROPERTIES", false},
      {"CREATE EXTERNAL TABLE t (a int)", "CREATE_TABLE", false},
      {"CREATE TEMPORARY TABLE t AS SELECT 1", "CREATE_TABLE", false},
      {"ALTER TABLE t ADD COLUMNS (b int)", "ALTER_TABLE_PROPERTIES", false},
      {"CREATE FUNCTION f()", "SELECT", false},
      {"CREATE OR FOO TABLE t", "SELECT", true},
      {"REFRESH MATERIALIZED VIEW v", "REFRESH_MATERIALIZED_VIEW", false},
      {"REFRESH TABLE t", "SELECT", false},
      {"MSCK REPAIR TABLE t", "MSCK_REPAIR", false},
      {"VACUUM t", "VACUUM_TABLE", false},
      {"OPTIMIZE t REWRITE DATA", "OPTIMIZE_COMPACT", false},
      {"SHOW TABLES", "SELECT", false},
      {"DESC t", "SELECT", false},
      {"", "SELECT", true},
  };
  for (const Case& c : cases) {
    // A new capture for each case starts the count at zero, so a line logged by an earlier row
    // cannot satisfy a later one.
    ombrel::testing::LogCapture log;
    const std::string type = ClassifyStatementTypeFromQuery(c.query, Dialect(EngineVersion::V3));
    EXPECT_EQ(type, c.type) << c.query;
    // Whatever the classifier returns must be a name the converter accepts, since
    // ConvertStringToQueryType throws on others.
    EXPECT_TRUE(IsKnownStatementType(type));
    EXPECT_EQ(log.Count("Defaulting unclassified statement text to SELECT"), c.defaulted ? 1u : 0u) << c.query;
  }
}

// Names are matched without regard to case, and the two copy directions share one value.
TEST(Classification, StatementTypeNames) {
  EXPECT_EQ(ConvertStringToQueryType("copy_from"), ConvertStringToQueryType("COPY_TO"));
  // The numbers pin the enumerators themselves: inserting one ahead of these would shift them and
  // fail here.
  EXPECT_EQ(static_cast<int>(ConvertStringToQueryType("copy_from")), 4);
  EXPECT_EQ(static_cast<int>(ConvertStringToQueryType("DELETE")), 5);
  EXPECT_EQ(static_cast<int>(ConvertStringToQueryType("explain")), 9);
  EXPECT_EQ(static_cast<int>(ConvertStringToQueryType("ALTER_VIEW_QUERY")), 24);
  EXPECT_EQ(static_cast<int>(ConvertStringToQueryType("VACUUM_TABLE")), 49);
  EXPECT_TRUE(IsKnownStatementType("Show_Tables"));
  // No trimming or rewriting is done on a name: a space in place of the underscore, an empty name
  // and a trailing blank are all refused. The predicate answers false where the converter throws.
  for (const char* bad : {"SHOW TABLES", "", "SELECT "}) {
    EXPECT_FALSE(IsKnownStatementType(bad));
    try {
      ConvertStringToQueryType(bad);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid query type.");
    }
  }
}

// Follows the converter's plain runtime_error to the point where it becomes an ODBC result: the
// exception must not leave InvokeNoThrow but end as a return code plus a diagnostic record.
TEST(Classification, AnUnknownTypeNameFailsWithHY000AtTheCallBoundary) {
  // A bare diagnostic holder is enough of a handle for this call.
  struct Handle : DiagnosticManager {};
  Handle handle;
  // Neither 1 nor 0 is returned here, because the name is rejected before the condition has a
  // value.
  auto op = [](Handle&) -> SQLRETURN { return ResultHasUpdateCount(std::string("SHOW TABLES")) ? 1 : 0; };
  // Wrapped in std::ref so that the diagnostic lands on this handle, which is inspected below, and
  // not on a copy.
  EXPECT_EQ(Driver::instance().InvokeNoThrow(op, std::ref(handle), true), SQL_ERROR);
  StatusRecord record;
  // Record numbers start at 1, as in ODBC.
  ASSERT_EQ(handle.CopyRecord(1, record), SQL_SUCCESS);
  EXPECT_EQ(record.sql_state, "HY000");
  EXPECT_EQ(record.message_text, "Invalid query type.");
}

// The overload taking a string decides from the statement type name alone; the one taking a
// context also weighs the type reported by the service.
TEST(Classification, UpdateCounts) {
  for (const char* yes : {"INSERT", "copy_from", "CREATE_TABLE_AS_SELECT", "PREPARE", "ALTER_TABLE_RENAME"}) {
    EXPECT_TRUE(ResultHasUpdateCount(std::string(yes))) << yes;
  }
  for (const char* no : {"CREATE_DATABASE", "EXECUTE", "SELECT", "VACUUM_TABLE", "REFRESH_MATERIALIZED_VIEW"}) {
    EXPECT_FALSE(ResultHasUpdateCount(std::string(no))) << no;
  }
  QueryContext context;
  context.statement_type = "SELECT";
  EXPECT_FALSE(ResultHasUpdateCount(context));
  // A DDL report wins over the name: the same SELECT that had no count a moment ago now has one.
  context.service_statement_type = QueryContext::kStatementTypeDdl;
  EXPECT_TRUE(ResultHasUpdateCount(context));
  context.service_statement_type = QueryContext::kStatementTypeDml;
  // Under DML the name is consulted after all, so an invalid one surfaces as an exception instead
  // of a silent yes or no.
  context.statement_type = "SHOW TABLES";
  EXPECT_THROW(ResultHasUpdateCount(context), std::runtime_error);
}

// A data change returns rows only through a RETURNING clause of its own level;
// the word in a literal, a quoted name, a comment or a subquery is no clause.
TEST(Classification, DataChangesWithReturningYieldRows) {
  // The rows pair a real clause with look-alikes. In the subquery row the RETURNING belongs to the
  // inner DELETE, so the outer INSERT yields no rows; parentheses around the whole statement, by
  // contrast, do not hide its clause.
  struct Case {
    const char* query;
    bool returns_rows;
    bool duckdb_only;  // uses a lexical form only the DuckDB dialect has
  } cases[] = {
      {"INSERT INTO t VALUES (1) RETURNING id", true, false},
      {"insert into t values (1) returning *", true, false},
      {"UPDATE t SET v = 'x' WHERE id = 1 RETURNING id, v", true, false},
      {"DELETE FROM t WHERE id = ? RETURNING id", true, false},
      {"MERGE INTO t USING s ON t.id = s.id WHEN NOT MATCHED THEN INSERT VALUES (s.id) RETURNING *", true, false},
      {"WITH s AS (SELECT 1 AS id) INSERT INTO t SELECT id FROM s RETURNING id", true, false},
      {"/* lead */ INSERT INTO t VALUES (1)\n-- tail\nRETURNING id", true, false},
      {"INSERT INTO t VALUES (1)", false, false},
      {"INSERT INTO t VALUES ('RETURNING')", false, false},
      {"INSERT INTO t (\"returning\") VALUES (1)", false, false},
      {"INSERT INTO t VALUES (1) -- RETURNING id", false, false},
      {"INSERT INTO t VALUES (1) /* RETURNING id */", false, false},
      {"INSERT INTO t SELECT * FROM (DELETE FROM u RETURNING id)", false, false},
      {"INSERT INTO t VALUES ($$ RETURNING $$)", false, true},
      {"INSERT INTO t VALUES (E'\\' RETURNING x')", false, true},
      {"SELECT 1 AS returning_id", false, false},
      {"SELECT * FROM t WHERE returning = 1", false, false},
      {"(INSERT INTO t VALUES (1) RETURNING id)", true, false},
  };
  for (EngineVersion v : {EngineVersion::V3, EngineVersion::V4}) {
    for (const Case& c : cases) {
      // Without the DuckDB forms these texts split differently. Where a backslash does not escape,
      // the literal in E'\' RETURNING x' ends at the second quote and the word would stand outside
      // it.
      if (c.duckdb_only && v != EngineVersion::V4) continue;
      const StatementTextKind kind = ClassifyStatementText(c.query, Dialect(v));
      EXPECT_EQ(kind.data_change_returns_rows, c.returns_rows) << c.query;
      // The combined classification and the separate keyword lookup must agree, or callers of one
      // would treat a statement differently from callers of the other.
      EXPECT_EQ(kind.query_type, GetQueryType(c.query, Dialect(v))) << c.query;
    }
  }

  // The flag turns the data change's update count into a result set; a DDL
  // statement keeps its count whatever the text says.
  QueryContext context;
  context.service_statement_type = QueryContext::kStatementTypeDml;
  for (const char* word : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
    context.statement_type = word;
    context.data_change_returns_rows = false;
    EXPECT_TRUE(ResultHasUpdateCount(context)) << word;
    // Only the flag changes between the two checks, so it alone accounts for the different answer.
    context.data_change_returns_rows = true;
    EXPECT_FALSE(ResultHasUpdateCount(context)) << word;
  }
  // The flag is still true and the word still MERGE from the last pass, which is the combination
  // this check needs.
  context.service_statement_type = QueryContext::kStatementTypeDdl;
  EXPECT_TRUE(ResultHasUpdateCount(context));
}

// A location ending in lower-case ".txt" means no header row on either engine. The match is
// case-sensitive and needs the dot, so "r.TXT" and a bare "txt" keep theirs. In this table the
// engines disagree only in rows without a location.
TEST(Classification, HeaderRows) {
  struct Case {
    const char* location;
    std::uint32_t statement_type;
    const char* substatement;
    bool v3;
    bool v4;
  } cases[] = {
      {"zib://b/r.TXT", 0, "", true, true},
      {"zib://b/r.txt", 0, "", false, false},
      {"txt", 0, "", true, true},
      {"zib://b/r.csv", 3, "EXPLAIN", true, true},
      {"", 3, "", false, true},
      {"", 2, "explain", false, true},
      {"", 2, "SELECT", true, true},
  };
  for (const Case& c : cases) {
    QueryContext context;
    context.output_location = c.location;
    context.service_statement_type = c.statement_type;
    context.service_substatement_type = c.substatement;
    // Both answers come from one context, so a difference between them is due to the render policy
    // alone.
    EXPECT_EQ(ResultHasHeaderRow(context, *ProfileFor(EngineVersion::V3).render_policy), c.v3) << c.location;
    EXPECT_EQ(ResultHasHeaderRow(context, *ProfileFor(EngineVersion::V4).render_policy), c.v4) << c.location;
  }
}

// LIMIT 0 lets the engine describe the columns without delivering rows. Trailing blanks go first,
// then the semicolons before them, so "q ;;" becomes "q " with its inner blank kept.
TEST(Classification, MetadataWrapper) {
  EXPECT_EQ(WrapQueryWithLimitClause("q ;;  \n"), "SELECT * FROM (q \n) LIMIT 0;");
  // Stripping does not start over after a blank: only the last semicolon goes, and the one before
  // the blank stays in the text.
  EXPECT_EQ(WrapQueryWithLimitClause("q; ;"), "SELECT * FROM (q; \n) LIMIT 0;");
  EXPECT_EQ(WrapQueryWithLimitClause(""), "SELECT * FROM (\n) LIMIT 0;");
  // The newline before the closing parenthesis is essential: on the same line, the comment would
  // swallow the parenthesis and the limit.
  EXPECT_EQ(WrapQueryWithLimitClause("SELECT 1 -- x"), "SELECT * FROM (SELECT 1 -- x\n) LIMIT 0;");
}

// Both markers count, including the one inside the escape call. With the switch off, the escape
// sequence passes through unchanged.
TEST(Classification, EscapedQueryCarriesMarkers) {
  const ombrel::query::syntax::ProcessedQuery p =
      GetEscapedQuery("SELECT ? , {fn UCASE(?)}", true, Dialect(EngineVersion::V4));
  EXPECT_EQ(p.parameter_count, 2u);
  EXPECT_EQ(GetEscapedQuery("SELECT {fn UCASE('a')}", false, Dialect(EngineVersion::V4)).text,
            "SELECT {fn UCASE('a')}");
}

}  // namespace
