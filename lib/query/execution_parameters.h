#pragma once
// Bound parameter values as SQL literals of the engine's dialect. A value never
// becomes SQL text: it is converted to the parameter's SQL type and written as
// a quoted or typed literal (quotes doubled, NUL refused); bare text comes only
// from integer cells.

#include <cstdint>
#include <string>
#include <vector>

#include "conversion/column.h"
#include "conversion/delivery.h"
#include "query/syntax/literal_renderer.h"

struct ParameterConversionWarning {
  std::string sql_state;
  std::string message;
};

struct ExecutionParameterLiterals {
  std::vector<std::string> literals;  // one per parameter, in parameter order
  std::vector<ParameterConversionWarning> warnings;
};

// Converts and renders every parameter. `contexts[i]` describes
// `parameters[i]`: its SQL type in `c_type`, the application's C type in
// `sql_type`; the contexts receive the conversions' warnings.
ExecutionParameterLiterals ContructExecutionParameters(const std::vector<ExecutionParameter>& parameters,
                                                       std::vector<ConversionContext>& contexts,
                                                       const ombrel::query::syntax::LiteralRenderer& renderer);

// `count` NULL literals: the parameters of a query run only to describe its result.
std::vector<std::string> BuildNullExecutionParameters(std::uint64_t count);

// The text of a REAL or DOUBLE literal: the shortest decimal text that reads
// back as the same value; NaN, Infinity and -Infinity for the others.
std::string FloatingLiteralText(float value);
std::string FloatingLiteralText(double value);
