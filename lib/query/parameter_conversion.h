#pragma once
// Converting a bound parameter's value from the application's C type to the
// parameter's SQL type before it is rendered as a literal. The source cell
// holds the application's value in the alternative of its C type; the target
// cell was given the alternative of the SQL type. In the context, `c_type` is
// the parameter's SQL type (the target) and `sql_type` the application's C
// type (the source), as on every conversion the target comes first.

#include <sql.h>

#include <string>

#include "conversion/column.h"

inline constexpr const char* INCOMPATIBE_SIZE_MESSAGE_ = "Binary size doesn't match type size.";
inline constexpr const char* INCOMPATIBLE_SIZE_ = "22003";
inline constexpr const char* STRING_RIGHT_TRUNC_MESSAGE_ = "String data, right-truncated";
inline constexpr const char* STRING_RIGHT_TRUNC_CODE_ = "22001";

// Converts `source` into `target`; 0, or 1 when the context holds a warning.
// A parameter whose indicator is SQL_DEFAULT_PARAM keeps the target's zero
// value. The target is marked set on success only.
SQLRETURN ConvertUserDataToSqlType(const ColumnW& source, ColumnW& target, ConversionContext& context);

// The number of characters of UTF-8 text (bytes that start a character).
std::size_t Utf8CharacterCount(const std::string& text);

// "1" or "0"; 22003 for a byte that is neither.
std::string BitText(const BooleanType& boolean);
