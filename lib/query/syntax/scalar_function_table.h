#pragma once
// The frame shared by the dialects' ODBC scalar-function tables: the row type,
// the case-insensitive name index, and the preparation of a call's argument
// vector before the row's rewrite runs.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "query/syntax/ascii_case.h"
#include "query/syntax/lexer.h"

namespace ombrel::query::syntax {

enum class ScalarFunctionCategory : std::uint32_t {
  Numeric = 0,
  String = 1,
  TimeDate = 2,
  System = 3,
  Convert = 4,
};

struct ScalarFunctionArgumentShape {
  std::uint64_t min_args = 0;
  std::uint64_t max_args = 0;
};

// Appends the engine SQL of a call. `arguments` holds the upper-cased function
// name and then the argument texts.
using ScalarFunctionRewrite = void (*)(std::string& output, std::vector<std::string>& arguments);

struct ScalarFunctionEntry {
  std::string_view odbc_name;
  ScalarFunctionCategory category = ScalarFunctionCategory::Numeric;
  ScalarFunctionArgumentShape shape;
  bool supported = true;
  std::string_view engine_name;
  ScalarFunctionRewrite rewrite = nullptr;
  // 1-based argument positions in the order the rewrite emits them; empty for
  // each argument once in written order.
  std::vector<std::uint64_t> argument_order;
  // Replaces the count error when the call has exactly one argument too many.
  std::string_view extra_argument_message;
};

using ScalarFunctionIndex = std::map<std::string_view, const ScalarFunctionEntry*, CaseInsensitiveComp>;

[[noreturn]] void ThrowArgumentCountMismatch(std::string_view name, ScalarFunctionArgumentShape shape,
                                             std::uint64_t got);

// Builds the name index of a table; the first row of a name wins. Throws
// std::logic_error when a row's argument order names a position outside
// 1..max_args (a fault of the table, not of the SQL).
ScalarFunctionIndex IndexScalarFunctions(const std::vector<ScalarFunctionEntry>& table);

const ScalarFunctionEntry* FindScalarFunction(const ScalarFunctionIndex& index, std::string_view name);

// Upper-cases the name, treats parentheses holding only blanks or comments as
// no argument, checks the count and makes sure element 1 exists.
void PrepareScalarFunctionArguments(const ScalarFunctionEntry& entry, std::vector<std::string>& arguments,
                                    const LexerRules& rules);

// Writes the argument vector to the trace log.
void DumpArgsOnThrow(const std::vector<std::string>& arguments) noexcept;

}  // namespace ombrel::query::syntax
