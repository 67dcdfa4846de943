#pragma once
// The Trino dialect's ODBC scalar-function table and its rewrites.

#include <string_view>
#include <vector>

#include "query/syntax/scalar_function_table.h"

namespace ombrel::query::syntax {

const std::vector<ScalarFunctionEntry>& TrinoScalarFunctions();
const ScalarFunctionEntry* FindTrinoScalarFunction(std::string_view name);
// The TIMESTAMPADD/TIMESTAMPDIFF interval keywords, in case-insensitive order.
const std::vector<std::string_view>& TrinoTimestampIntervalTokens();

}  // namespace ombrel::query::syntax
