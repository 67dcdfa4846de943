#pragma once
// The DuckDB dialect's ODBC scalar-function table and its rewrites. Rows without
// a rewrite of their own use the generic rewrite: the engine name (or the ODBC
// name) with the arguments joined by commas.

#include <string>
#include <string_view>
#include <vector>

#include "query/syntax/scalar_function_table.h"

namespace ombrel::query::syntax {

const std::vector<ScalarFunctionEntry>& DuckDbScalarFunctions();
const ScalarFunctionEntry* FindDuckDbScalarFunction(std::string_view name);

// Appends the DuckDB text of a prepared call; the argument vector is reordered
// and rewritten in place.
void RewriteDuckDbScalarFunction(const ScalarFunctionEntry& entry, std::string& output,
                                 std::vector<std::string>& arguments);

const std::vector<std::string_view>& DuckDbTimestampIntervalTokens();
const std::vector<std::string_view>& DuckDbConvertTargetOdbcTypes();

}  // namespace ombrel::query::syntax
