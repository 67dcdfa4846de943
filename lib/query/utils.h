#pragma once
// What kind of statement a query is, and the questions the statement, the
// query service and the result fetchers ask about it. Words compare ASCII
// case-insensitively.

#include <cstdint>
#include <string>

#include "query/syntax/escape_sequences.h"

struct QueryContext;

namespace ombrel::query::syntax {
class SqlDialect;
}

namespace ombrel::engine {
struct ResultRenderPolicy;
}

// The service's substatement types; COPY_TO and COPY_FROM share one value.
enum class QueryType : std::int32_t {
  SELECT = 0,
  SHOW_FUNCTIONS,
  INSERT,
  UNLOAD,
  COPY_TO,
  DELETE,
  UPDATE,
  MERGE,
  CREATE_TABLE_AS_SELECT,
  EXPLAIN,
  CREATE_DATABASE,
  CREATE_TABLE,
  ALTER_DATABASE_PROPERTIES,
  ALTER_TABLE_RENAME_PARTITION,
  ALTER_TABLE_ADD_PARTITION,
  ALTER_TABLE_DROP_PARTITION,
  ALTER_TABLE_PROPERTIES,
  ALTER_TABLE_SET_LOCATION,
  ALTER_TABLE_UNSET_LOCATION,
  ALTER_TABLE_RENAME,
  ALTER_TABLE_CHANGE_COLUMN,
  ALTER_TABLE_ADD_COLUMN,
  ALTER_TABLE_DROP_COLUMN,
  ALTER_TABLE_REPLACE_COLUMN,
  ALTER_VIEW_QUERY,
  DESCRIBE_TABLE,
  DROP_DATABASE,
  DROP_TABLE,
  SHOW_COLUMNS,
  SHOW_CREATE_TABLE,
  SHOW_DATABASES,
  SHOW_TABLES,
  SHOW_TABLE_PROPERTIES,
  SHOW_PARTITIONS,
  MSCK_REPAIR,
  CREATE_VIEW,
  SHOW_CREATE_VIEW,
  SHOW_CREATE_MATERIALIZED_VIEW,
  DROP_VIEW,
  DESC_VIEW,
  SHOW_VIEWS,
  CREATE_MATERIALIZED_VIEW,
  REFRESH_MATERIALIZED_VIEW,
  DROP_MATERIALIZED_VIEW,
  PREPARE,
  EXECUTE,
  DEALLOCATE,
  OPTIMIZE_COMPACT,
  OPTIMIZE_REWRITE,
  VACUUM_TABLE,
};

// Whether the text names a statement type.
bool IsKnownStatementType(const std::string& type);
// The statement type a name stands for; the runtime error "Invalid query type."
// for a name that is none.
QueryType ConvertStringToQueryType(const std::string& type);

// The statement's first word as written; empty when no statement head is found.
std::string GetQueryType(const std::string& query, const ombrel::query::syntax::SqlDialect& dialect);

// The statement keyword of a text, and whether the text is a data change
// (INSERT, UPDATE, DELETE, MERGE) that returns its rows through a RETURNING
// clause of its own level, so that its result is rows and not an update count.
struct StatementTextKind {
  std::string query_type;
  bool data_change_returns_rows = false;
};
StatementTextKind ClassifyStatementText(const std::string& query, const ombrel::query::syntax::SqlDialect& dialect);
// A statement type name for the text, "SELECT" when nothing more specific fits.
std::string ClassifyStatementTypeFromQuery(const std::string& query, const ombrel::query::syntax::SqlDialect& dialect);

// Whether the result carries an update count instead of rows.
bool ResultHasUpdateCount(const std::string& statement_type);
bool ResultHasUpdateCount(const QueryContext& context);
// Whether the first result row repeats the column names.
bool ResultHasHeaderRow(const QueryContext& context, const ombrel::engine::ResultRenderPolicy& policy);

// Whether a statement with this keyword yields rows; whether it is a plain query.
bool IsQueryReturnResultSet(const std::string& keyword);
bool IsSelectTypeQuery(const std::string& keyword);

// The query as a subquery that returns its columns and no rows.
std::string WrapQueryWithLimitClause(std::string query);

// The query with its ODBC escape sequences rewritten for the dialect (unchanged
// after a lexical check when `rewrite` is false), with its marker count and order.
ombrel::query::syntax::ProcessedQuery GetEscapedQuery(const std::string& query, bool rewrite,
                                                      const ombrel::query::syntax::SqlDialect& dialect);
