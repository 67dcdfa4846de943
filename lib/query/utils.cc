#include "query/utils.h"

#include <cctype>
#include <map>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "engine/engine_profile.h"
#include "logger.h"
#include "query/query_context.h"
#include "query/syntax/ascii_case.h"
#include "query/syntax/lexer.h"
#include "query/syntax/sql_dialect.h"
#include "query/syntax/statement_parser.h"

using ombrel::query::syntax::AsciiIEquals;
using ombrel::query::syntax::CaseInsensitiveComp;

namespace {

using TypeMap = std::map<std::string, QueryType, CaseInsensitiveComp>;

const TypeMap& StatementTypeMap() {
  static const TypeMap kMap = [] {
    static constexpr const char* kNames[] = {
        "SELECT", "SHOW_FUNCTIONS", "INSERT", "UNLOAD", "COPY_TO", "COPY_FROM", "DELETE", "UPDATE", "MERGE",
        "CREATE_TABLE_AS_SELECT", "EXPLAIN", "CREATE_DATABASE", "CREATE_TABLE", "ALTER_DATABASE_PROPERTIES",
        "ALTER_TABLE_RENAME_PARTITION", "ALTER_TABLE_ADD_PARTITION", "ALTER_TABLE_DROP_PARTITION",
        "ALTER_TABLE_PROPERTIES", "ALTER_TABLE_SET_LOCATION", "ALTER_TABLE_UNSET_LOCATION", "ALTER_TABLE_RENAME",
        "ALTER_TABLE_CHANGE_COLUMN", "ALTER_TABLE_ADD_COLUMN", "ALTER_TABLE_DROP_COLUMN",
        "ALTER_TABLE_REPLACE_COLUMN", "ALTER_VIEW_QUERY", "DESCRIBE_TABLE", "DROP_DATABASE", "DROP_TABLE",
        "SHOW_COLUMNS", "SHOW_CREATE_TABLE", "SHOW_DATABASES", "SHOW_TABLES", "SHOW_TABLE_PROPERTIES",
        "SHOW_PARTITIONS", "MSCK_REPAIR", "CREATE_VIEW", "SHOW_CREATE_VIEW", "SHOW_CREATE_MATERIALIZED_VIEW",
        "DROP_VIEW", "DESC_VIEW", "SHOW_VIEWS", "CREATE_MATERIALIZED_VIEW", "REFRESH_MATERIALIZED_VIEW",
        "DROP_MATERIALIZED_VIEW", "PREPARE", "EXECUTE", "DEALLOCATE", "OPTIMIZE_COMPACT", "OPTIMIZE_REWRITE",
        "VACUUM_TABLE"};
    TypeMap map;
    std::int32_t value = 0;
    for (const char* name : kNames) {
      // COPY_FROM shares COPY_TO's value.
      if (std::string_view(name) == "COPY_FROM") --value;
      map.emplace(name, static_cast<QueryType>(value++));
    }
    return map;
  }();
  return kMap;
}

const std::map<std::string, std::string, CaseInsensitiveComp>& KeywordTable() {
  static const std::map<std::string, std::string, CaseInsensitiveComp> kTable = {
      {"SELECT", "SELECT"},        {"VALUES", "SELECT"},   {"EXPLAIN", "EXPLAIN"},     {"EXECUTE", "EXECUTE"},
      {"SHOW", "SELECT"},          {"DESCRIBE", "SELECT"}, {"DESC", "SELECT"},         {"INSERT", "INSERT"},
      {"DELETE", "DELETE"},        {"UPDATE", "UPDATE"},   {"MERGE", "MERGE"},         {"UNLOAD", "UNLOAD"},
      {"MSCK", "MSCK_REPAIR"},     {"PREPARE", "PREPARE"}, {"DEALLOCATE", "DEALLOCATE"}, {"VACUUM", "VACUUM_TABLE"},
      {"OPTIMIZE", "OPTIMIZE_COMPACT"}};
  return kTable;
}

const std::unordered_set<QueryType>& UpdateCountTypes() {
  using enum QueryType;
  static const std::unordered_set<QueryType> kSet = {
      INSERT, DELETE, UPDATE, MERGE, UNLOAD, COPY_TO, CREATE_TABLE, CREATE_TABLE_AS_SELECT, CREATE_VIEW,
      DROP_TABLE, DROP_VIEW, MSCK_REPAIR, ALTER_TABLE_ADD_COLUMN, ALTER_TABLE_DROP_COLUMN,
      ALTER_TABLE_REPLACE_COLUMN, ALTER_DATABASE_PROPERTIES, ALTER_TABLE_RENAME_PARTITION,
      ALTER_TABLE_ADD_PARTITION, ALTER_TABLE_DROP_PARTITION, ALTER_TABLE_PROPERTIES, ALTER_TABLE_SET_LOCATION,
      ALTER_TABLE_UNSET_LOCATION, ALTER_TABLE_RENAME, ALTER_TABLE_CHANGE_COLUMN, PREPARE, DEALLOCATE};
  return kSet;
}

// The head's views point into `query`, which must outlive it.
ombrel::query::syntax::StatementHead ParseHead(const std::string& query,
                                              const ombrel::query::syntax::SqlDialect& dialect) {
  const ombrel::query::syntax::SemanticTokenizer tokens = ombrel::query::syntax::SemanticTokenizer::Tokenize(
      query, dialect.lexer_rules(), ombrel::query::syntax::BracePolicy::kRecognizeLiterals);
  return ombrel::query::syntax::StatementParser(tokens).ParseStatementHead();
}

std::string Upper(std::string_view word) {
  std::string out(word);
  ombrel::query::syntax::AsciiUpperInPlace(out);
  return out;
}

bool IsOneOf(const std::string& keyword, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (AsciiIEquals(keyword, word)) return true;
  }
  return false;
}

}  // namespace

bool IsKnownStatementType(const std::string& type) { return StatementTypeMap().count(type) != 0; }

QueryType ConvertStringToQueryType(const std::string& type) {
  const auto it = StatementTypeMap().find(type);
  if (it == StatementTypeMap().end()) {
    OMBREL_LOG_TRACE("Failed to get query type for:", type);
    throw std::runtime_error("Invalid query type.");
  }
  return it->second;
}

std::string GetQueryType(const std::string& query, const ombrel::query::syntax::SqlDialect& dialect) {
  return ClassifyStatementText(query, dialect).query_type;
}

StatementTextKind ClassifyStatementText(const std::string& query, const ombrel::query::syntax::SqlDialect& dialect) {
  using ombrel::query::syntax::LexicalType;
  const ombrel::query::syntax::SemanticTokenizer tokens = ombrel::query::syntax::SemanticTokenizer::Tokenize(
      query, dialect.lexer_rules(), ombrel::query::syntax::BracePolicy::kRecognizeLiterals);
  const std::string_view verb = ombrel::query::syntax::StatementParser(tokens).ParseStatementHead().first_keyword;
  StatementTextKind kind;
  kind.query_type = std::string(verb);
  if (!IsOneOf(kind.query_type, {"INSERT", "UPDATE", "DELETE", "MERGE"})) return kind;
  // RETURNING counts only at the verb's own bracket depth and as a word of the
  // text: in a string, a quoted identifier, a comment or a subquery it does not.
  const std::size_t verb_begin = static_cast<std::size_t>(verb.data() - tokens.text().data());
  std::int64_t depth = 0;
  std::int64_t verb_depth = -1;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const ombrel::query::syntax::RawToken& token = tokens.tokens()[i];
    switch (token.type) {
      case LexicalType::kLeftParen: case LexicalType::kLeftBracket: case LexicalType::kLeftBrace:
        ++depth;
        continue;
      case LexicalType::kRightParen: case LexicalType::kRightBracket: case LexicalType::kRightBrace:
        --depth;
        continue;
      case LexicalType::kIdentifier:
        break;
      default:
        continue;
    }
    if (token.begin == verb_begin) {
      verb_depth = depth;
    } else if (verb_depth >= 0 && depth == verb_depth && AsciiIEquals(tokens.TokenText(i), "RETURNING")) {
      kind.data_change_returns_rows = true;
      break;
    }
  }
  return kind;
}

std::string ClassifyStatementTypeFromQuery(const std::string& query,
                                           const ombrel::query::syntax::SqlDialect& dialect) {
  const ombrel::query::syntax::StatementHead head = ParseHead(query, dialect);
  const std::string_view keyword = head.first_keyword;
  const std::string_view object = head.second_keyword;
  if (AsciiIEquals(keyword, "CREATE") || AsciiIEquals(keyword, "DROP") || AsciiIEquals(keyword, "ALTER")) {
    const std::string verb = Upper(keyword);
    const bool alter = verb == "ALTER";
    if (AsciiIEquals(object, "VIEW")) {
      if (head.materialized) return alter ? "SELECT" : verb + "_MATERIALIZED_VIEW";
      return alter ? "ALTER_VIEW_QUERY" : verb + "_VIEW";
    }
    if (head.materialized) return "SELECT";
    if (AsciiIEquals(object, "DATABASE") || AsciiIEquals(object, "SCHEMA")) {
      return alter ? "ALTER_DATABASE_PROPERTIES" : verb + "_DATABASE";
    }
    if (AsciiIEquals(object, "TABLE")) return alter ? "ALTER_TABLE_PROPERTIES" : verb + "_TABLE";
    return "SELECT";
  }
  if (AsciiIEquals(keyword, "REFRESH")) {
    return head.materialized && AsciiIEquals(object, "VIEW") ? "REFRESH_MATERIALIZED_VIEW" : "SELECT";
  }
  const auto& table = KeywordTable();
  const auto it = table.find(keyword);
  if (it != table.end()) return it->second;
  OMBREL_LOG_TRACE("Defaulting unclassified statement text to SELECT");
  return "SELECT";
}

bool ResultHasUpdateCount(const std::string& statement_type) {
  return UpdateCountTypes().count(ConvertStringToQueryType(statement_type)) != 0;
}

bool ResultHasUpdateCount(const QueryContext& context) {
  if (context.service_statement_type == QueryContext::kStatementTypeDdl) return true;
  if (context.data_change_returns_rows) return false;
  return ResultHasUpdateCount(context.statement_type);
}

bool ResultHasHeaderRow(const QueryContext& context, const ombrel::engine::ResultRenderPolicy& policy) {
  const std::string& location = context.output_location;
  if (!location.empty()) {
    // Text result objects (UNLOAD-style outputs) carry no header row.
    return !(location.size() >= 4 && location.compare(location.size() - 4, 4, ".txt") == 0);
  }
  if (context.service_statement_type == QueryContext::kStatementTypeUtility ||
      AsciiIEquals(context.service_substatement_type, "EXPLAIN")) {
    return policy.utility_results_have_header_row;
  }
  return true;
}

bool IsQueryReturnResultSet(const std::string& keyword) {
  OMBREL_LOG_TRACE("Query type:", keyword);
  return IsOneOf(keyword, {"SELECT", "VALUES", "SHOW", "EXPLAIN", "DESCRIBE", "DESC", "TABLE", "FROM", "PIVOT",
                           "PIVOT_WIDER", "UNPIVOT", "PIVOT_LONGER"});
}

bool IsSelectTypeQuery(const std::string& keyword) {
  OMBREL_LOG_TRACE("Query type:", keyword);
  return IsOneOf(keyword, {"SELECT", "VALUES", "TABLE", "FROM", "PIVOT", "PIVOT_WIDER", "UNPIVOT", "PIVOT_LONGER"});
}

std::string WrapQueryWithLimitClause(std::string query) {
  OMBREL_LOG_TRACE("Original Query:", query);
  while (!query.empty() && std::isspace(static_cast<unsigned char>(query.back()))) query.pop_back();
  while (!query.empty() && query.back() == ';') query.pop_back();
  std::string wrapped = "SELECT * FROM (" + query + "\n) LIMIT 0;";
  OMBREL_LOG_TRACE("Wrapped Query:", wrapped);
  return wrapped;
}

ombrel::query::syntax::ProcessedQuery GetEscapedQuery(const std::string& query, bool rewrite,
                                                      const ombrel::query::syntax::SqlDialect& dialect) {
  return dialect.ProcessEscapeSequences(query, rewrite);
}
