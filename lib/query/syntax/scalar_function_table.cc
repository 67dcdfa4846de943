#include "query/syntax/scalar_function_table.h"

#include <stdexcept>

#include "logger.h"
#include "sql_exception.h"

namespace ombrel::query::syntax {

void ThrowArgumentCountMismatch(std::string_view name, ScalarFunctionArgumentShape shape, std::uint64_t got) {
  std::string count = shape.min_args == shape.max_args
                          ? std::to_string(shape.min_args)
                          : "at least " + std::to_string(shape.min_args) + " and at most " + std::to_string(shape.max_args);
  std::string message = "Expected " + count + (shape.max_args == 1 ? " argument" : " arguments") + " for the " +
                        std::string(name) + " function, got " + std::to_string(got);
  OMBREL_THROW(message, "HY000", SQL_ERROR, 0);
}

ScalarFunctionIndex IndexScalarFunctions(const std::vector<ScalarFunctionEntry>& table) {
  ScalarFunctionIndex index;
  for (const ScalarFunctionEntry& entry : table) {
    for (const std::uint64_t p : entry.argument_order) {
      if (p < 1 || p > entry.shape.max_args) {
        throw std::logic_error("Argument order for the " + std::string(entry.odbc_name) + " function references position " +
                               std::to_string(p) + " outside its 1-based argument range");
      }
    }
    index.emplace(entry.odbc_name, &entry);
  }
  return index;
}

const ScalarFunctionEntry* FindScalarFunction(const ScalarFunctionIndex& index, std::string_view name) {
  const auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

void PrepareScalarFunctionArguments(const ScalarFunctionEntry& entry, std::vector<std::string>& arguments,
                                    const LexerRules& rules) {
  if (arguments.empty()) arguments.emplace_back();
  AsciiUpperInPlace(arguments[0]);
  std::uint64_t n = arguments.size() - 1;
  if (n == 1 && entry.shape.max_args == 0) {
    bool only_trivia = true;
    for (const RawToken& tok : LexSql(arguments[1], rules)) {
      if (!IsTrivia(tok.type)) {
        only_trivia = false;
        break;
      }
    }
    if (only_trivia) n = 0;
  }
  if (n == entry.shape.max_args + 1 && !entry.extra_argument_message.empty()) {
    OMBREL_THROW(std::string(entry.extra_argument_message), "HY000", SQL_ERROR, 0);
  }
  if (n > entry.shape.max_args || n < entry.shape.min_args) {
    ThrowArgumentCountMismatch(entry.odbc_name, entry.shape, n);
  }
  if (arguments.size() == 1) arguments.emplace_back();
}

void DumpArgsOnThrow(const std::vector<std::string>& arguments) noexcept {
  try {
    OMBREL_LOG_TRACE("Arguments size:", arguments.size());
    for (const std::string& argument : arguments) OMBREL_LOG_TRACE("Argument:", argument);
  } catch (...) {
    // The logger reports its own failures; a trace line is never worth an error.
  }
}

}  // namespace ombrel::query::syntax
