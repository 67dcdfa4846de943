#include "query/syntax/sql_dialect.h"

#include <map>

#include "query/syntax/duckdb_scalar_functions.h"
#include "query/syntax/scalar_function_table.h"
#include "query/syntax/trino_scalar_functions.h"
#include "sql_exception.h"

namespace ombrel::query::syntax {
namespace {

constexpr LexerRules kTrinoRules{};
constexpr LexerRules kDuckDbRules{true, true, true, true, true, true, true};

bool ResolveLiteralClause(const std::string& type, std::string& output) {
  static const std::map<std::string, std::string, CaseInsensitiveComp> kLiteralClauses = {
      {"d", "DATE"}, {"t", "TIME"}, {"ts", "TIMESTAMP"}, {"interval", "INTERVAL"}, {"escape", "ESCAPE"},
  };
  const auto it = kLiteralClauses.find(type);
  if (it == kLiteralClauses.end()) return false;
  output += it->second;
  return true;
}

// A row's argument order in the form the escape layer reads.
class ArgumentOrders {
 public:
  explicit ArgumentOrders(const std::vector<ScalarFunctionEntry>& table) {
    for (const ScalarFunctionEntry& row : table) {
      if (row.argument_order.empty() || orders_.count(row.odbc_name) != 0) continue;
      orders_.emplace(row.odbc_name, std::vector<std::size_t>(row.argument_order.begin(), row.argument_order.end()));
    }
  }
  const std::vector<std::size_t>* Find(std::string_view name) const {
    const auto it = orders_.find(name);
    return it == orders_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string_view, std::vector<std::size_t>, CaseInsensitiveComp> orders_;
};

class TrinoEscapeHandlers final : public EscapeSequenceHandlers {
 public:
  using EscapeSequenceHandlers::EscapeSequenceHandlers;

  bool TryResolveLiteralClause(const std::string& type, std::string& output) const override {
    return ResolveLiteralClause(type, output);
  }
  bool IsFunctionSupported(std::string_view name) const override {
    const ScalarFunctionEntry* row = FindTrinoScalarFunction(name);
    return row != nullptr && row->supported;
  }
  const std::vector<std::size_t>& FunctionArgumentOrder(std::string_view name) const override {
    static const ArgumentOrders kOrders(TrinoScalarFunctions());
    const auto* order = kOrders.Find(name);
    return order != nullptr ? *order : EscapeSequenceHandlers::FunctionArgumentOrder(name);
  }
  void ProcessFunction(std::string& output, std::vector<std::string>& arguments) const override {
    const std::string name = arguments.empty() ? std::string() : arguments[0];
    const ScalarFunctionEntry* row = FindTrinoScalarFunction(name);
    if (row == nullptr || !row->supported || row->rewrite == nullptr) {
      OMBREL_THROW("Unsupported function: " + name, "HY000", SQL_ERROR, 0);
    }
    PrepareScalarFunctionArguments(*row, arguments, rules_);
    row->rewrite(output, arguments);
  }
  BracePolicy brace_policy() const override { return BracePolicy::kEscapesOnly; }
};

class DuckDbEscapeHandlers final : public EscapeSequenceHandlers {
 public:
  using EscapeSequenceHandlers::EscapeSequenceHandlers;

  bool TryResolveLiteralClause(const std::string& type, std::string& output) const override {
    return ResolveLiteralClause(type, output);
  }
  bool IsFunctionSupported(std::string_view name) const override {
    const ScalarFunctionEntry* row = FindDuckDbScalarFunction(name);
    return row != nullptr && row->supported;
  }
  std::string_view UnsupportedFunctionSqlState() const override { return "HYC00"; }
  const std::vector<std::size_t>& FunctionArgumentOrder(std::string_view name) const override {
    static const ArgumentOrders kOrders(DuckDbScalarFunctions());
    const auto* order = kOrders.Find(name);
    return order != nullptr ? *order : EscapeSequenceHandlers::FunctionArgumentOrder(name);
  }
  void ProcessFunction(std::string& output, std::vector<std::string>& arguments) const override {
    if (arguments.empty() || arguments[0].empty()) {
      OMBREL_THROW("Empty function name in `{fn ...}` escape.", "HY000", SQL_ERROR);
    }
    const ScalarFunctionEntry* row = FindDuckDbScalarFunction(arguments[0]);
    if (row == nullptr || !row->supported) {
      OMBREL_THROW("The function \"" + arguments[0] + "\" is not supported", "HYC00", SQL_ERROR, 0);
    }
    PrepareScalarFunctionArguments(*row, arguments, rules_);
    RewriteDuckDbScalarFunction(*row, output, arguments);
  }
  BracePolicy brace_policy() const override { return BracePolicy::kRecognizeLiterals; }
};

}  // namespace

std::string SqlDialect::QuoteIdentifier(std::string_view name) const {
  if (name.empty()) OMBREL_THROW("Invalid string or buffer length", "HY090", SQL_ERROR);
  const char quote = identifier_quote();
  std::string out;
  out.reserve(name.size() + 2);
  out += quote;
  for (const char c : name) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

ProcessedQuery TrinoDialect::ProcessEscapeSequences(const std::string& query, bool process_escapes) const {
  static const TrinoEscapeHandlers kHandlers(lexer_rules());
  return ParseEscapeSequences(query, process_escapes, kHandlers);
}

namespace {

// The pattern is an ODBC search pattern whose backslashes escape "%" and "_";
// they pass unchanged. Refused: control characters, and a backslash run of odd
// length before a quote or at the end, which a grammar that reads backslash
// escapes in strings would take as escaping the closing quote.
void CheckEmbeddablePattern(std::string_view pattern) {
  std::size_t backslashes = 0;
  for (const char c : pattern) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      OMBREL_THROW("Table name pattern holds a control character", "HY000", SQL_ERROR);
    }
    if (c == '\'' && backslashes % 2 == 1) {
      OMBREL_THROW("Table name pattern holds a quote escaped by a backslash", "HY000", SQL_ERROR);
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  if (backslashes % 2 == 1) {
    OMBREL_THROW("Table name pattern ends with an unpaired backslash", "HY000", SQL_ERROR);
  }
}

}  // namespace

ShowTablesStatement TrinoDialect::BuildShowTablesStatement(const std::string& schema,
                                                           const std::string& table_pattern) const {
  ShowTablesStatement statement;
  statement.sql = "SHOW TABLES in `";
  for (const char c : schema) {
    statement.sql += c;
    if (c == '`') statement.sql += '`';
  }
  statement.sql += '`';
  if (!table_pattern.empty()) {
    CheckEmbeddablePattern(table_pattern);
    statement.sql += " '";
    for (const char c : table_pattern) {
      statement.sql += c;
      if (c == '\'') statement.sql += '\'';
    }
    statement.sql += '\'';
  }
  statement.pattern_in_statement = !table_pattern.empty();
  statement.first_row_is_header = false;
  return statement;
}

ProcessedQuery DuckDbDialect::ProcessEscapeSequences(const std::string& query, bool process_escapes) const {
  static const DuckDbEscapeHandlers kHandlers(lexer_rules());
  return ParseEscapeSequences(query, process_escapes, kHandlers);
}

ShowTablesStatement DuckDbDialect::BuildShowTablesStatement(const std::string& schema, const std::string&) const {
  ShowTablesStatement statement;
  statement.sql = "SHOW TABLES FROM " + QuoteIdentifier(schema);
  statement.pattern_in_statement = false;
  statement.first_row_is_header = true;
  return statement;
}

const EscapeSequenceHandlers& TrinoEscapeHandlersInstance() {
  static const TrinoEscapeHandlers kHandlers(kTrinoRules);
  return kHandlers;
}

const EscapeSequenceHandlers& DuckDbEscapeHandlersInstance() {
  static const DuckDbEscapeHandlers kHandlers(kDuckDbRules);
  return kHandlers;
}

}  // namespace ombrel::query::syntax
