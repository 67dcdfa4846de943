/*
 * Lets a test describe parameters as an application would bind them and see which SQL literals
 * they become. Text and Value fill a BoundParameter; Render builds a column and a context for each
 * one, reads the buffer into the column unless the value is null or default, then hands them all
 * to one renderer. A SqlException comes back as a state and message in RenderOutcome instead of
 * being thrown, while other exceptions reach the caller.
 */
#pragma once
// One bound parameter as the statement prepares it (the application's buffer
// read into a cell of its C type, the context of its SQL type), rendered
// alone as a literal.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "conversion/delivery.h"
#include "query/execution_parameters.h"
#include "query/syntax/literal_renderer.h"
#include "sql_exception.h"

namespace ombrel::testing {

// One literal renderer of each dialect, shared by the tests that render bound parameters.
inline const ombrel::query::syntax::TrinoLiteralRenderer kTrino{};
inline const ombrel::query::syntax::DuckDbLiteralRenderer kDuckDb{};

struct BoundParameter {
  SQLSMALLINT c_type = SQL_C_CHAR;
  SQLSMALLINT sql_type = SQL_VARCHAR;
  std::string buffer;  // the application's bytes
  SQLLEN indicator = SQL_NTS;
  std::uint64_t column_size = 0;
  std::int16_t precision = 38;
  std::int16_t scale = 0;
  bool null_buffer = false;
};

template <typename T>
std::string BytesOf(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

inline BoundParameter Text(SQLSMALLINT sql_type, std::string text, std::uint64_t column_size = 100) {
  BoundParameter p;
  p.sql_type = sql_type;
  p.buffer = std::move(text);
  // Read from p.buffer because text has been moved from. A byte count instead of SQL_NTS keeps
  // embedded zero bytes in the value.
  p.indicator = static_cast<SQLLEN>(p.buffer.size());
  p.column_size = column_size;
  return p;
}

template <typename T>
BoundParameter Value(SQLSMALLINT c_type, SQLSMALLINT sql_type, const T& value) {
  BoundParameter p;
  p.c_type = c_type;
  p.sql_type = sql_type;
  p.buffer = BytesOf(value);
  p.indicator = static_cast<SQLLEN>(sizeof(T));
  p.column_size = 100;
  return p;
}

struct RenderOutcome {
  std::vector<std::string> literals;
  std::vector<ParameterConversionWarning> warnings;
  std::string state;  // empty on success
  std::string message;
  // The placeholder lets a comparison after a failed render show a mismatch instead of indexing an
  // empty vector.
  std::string literal() const { return literals.empty() ? "<none>" : literals[0]; }
};

// Works on its own copy of the parameters: the contexts point into their buffers and indicators,
// so neither may move until the literals are built.
inline RenderOutcome Render(std::vector<BoundParameter> bound, const ombrel::query::syntax::LiteralRenderer& renderer) {
  std::vector<ExecutionParameter> parameters(bound.size());
  std::vector<ConversionContext> contexts(bound.size());
  RenderOutcome outcome;
  try {
    for (std::size_t i = 0; i < bound.size(); ++i) {
      BoundParameter& b = bound[i];
      ConversionContext& context = contexts[i];
      context.c_type = b.sql_type;
      context.sql_type = b.c_type;
      context.buffer_length = static_cast<std::int64_t>(b.column_size);
      context.precision = b.precision;
      context.scale = b.scale;
      context.data = b.null_buffer ? nullptr : b.buffer.data();
      context.length_indicator = &b.indicator;
      BuildDataColumn(parameters[i].column, b.c_type, true);
      // Tested first, so a default parameter counts as having a value even with null_buffer set,
      // and its buffer is not read. SQL_NULL_DATA or a null buffer leaves the column as
      // BuildDataColumn made it.
      if (b.indicator == SQL_DEFAULT_PARAM) {
        parameters[i].column.has_value = true;
      } else if (b.indicator != SQL_NULL_DATA && !b.null_buffer) {
        AssignSqlDataToColumn(parameters[i], context);
      }
    }
    ExecutionParameterLiterals built = ContructExecutionParameters(parameters, contexts, renderer);
    outcome.literals = built.literals;
    outcome.warnings = built.warnings;
  } catch (const SqlException& e) {
    outcome.state = e.GetSqlState();
    outcome.message = e.what();
  }
  return outcome;
}

inline RenderOutcome Render(const BoundParameter& bound, const ombrel::query::syntax::LiteralRenderer& renderer) {
  return Render(std::vector<BoundParameter>{bound}, renderer);
}

}  // namespace ombrel::testing
