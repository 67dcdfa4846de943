#include "query/execution_parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "conversion/converter.h"
#include "conversion/interval.h"
#include "conversion/value_converters.h"
#include "logger.h"
#include "query/parameter_conversion.h"
#include "sql_exception.h"
#include "lib/utils.h"
#include "unaligned.h"

namespace {

bool IsNullParameter(const ConversionContext& context) {
  return context.length_indicator != nullptr && LoadUnaligned<SQLLEN>(context.length_indicator) == SQL_NULL_DATA;
}

bool IsDefaultParameter(const ConversionContext& context) {
  return context.length_indicator != nullptr && LoadUnaligned<SQLLEN>(context.length_indicator) == SQL_DEFAULT_PARAM;
}

void ThrowOnBadDataAndIndexPointers(const ConversionContext& context) {
  if (context.data != nullptr || context.put_data) return;
  if (context.length_indicator != nullptr &&
      (LoadUnaligned<SQLLEN>(context.length_indicator) == SQL_NULL_DATA || LoadUnaligned<SQLLEN>(context.length_indicator) == SQL_DEFAULT_PARAM)) {
    return;
  }
  OMBREL_THROW("Data buffer is NULL, and SQL_DEFAULT_PARAM/SQL_NULL_DATA not set.", "HY009", SQL_ERROR);
}

void CheckIfDataIsSetOrThrow(const ColumnW& cell) {
  if (!cell.has_value) OMBREL_THROW("Column not initialized.", "HY000", SQL_ERROR);
}

// Digits of a nanosecond fraction up to its last non-zero one (9 at most).
int SignificantFractionDigits(std::uint32_t fraction) {
  if (fraction == 0 || fraction >= 1000000000u) return 0;
  int digits = 9;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  return digits;
}

void VerifyTimestampFractionIsValid(const TIMESTAMP_STRUCT& timestamp) {
  if (timestamp.fraction >= 1000000000u) OMBREL_THROW("Invalid datetime format", "22007", SQL_ERROR);
}

template <typename F>
std::string ShortestText(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The text of a converted cell, before it is wrapped as a literal.
std::string ConvertParamToString(const ColumnW& cell, const ConversionContext& context,
                                 const ombrel::query::syntax::LiteralRenderer& renderer) {
  return std::visit(
      [&](const auto& wrapper) -> std::string {
        using T = std::decay_t<decltype(wrapper.value)>;
        const T& value = wrapper.value;
        if constexpr (CellInteger<T>) {
          return IntegerText(value);
        } else if constexpr (CellFloating<T>) {
          return FloatingLiteralText(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<T, TimeType>) {
          // Three fraction digits, or as many as the value needs: a fraction
          // the parameter's digits admit is never cut here.
          ConversionContext form = context;
          form.fraction_digits = static_cast<std::int16_t>(std::max(3, SignificantFractionDigits(value.fraction)));
          return TimeText(value, form);
        } else if constexpr (std::is_same_v<T, DATE_STRUCT>) {
          DATE_STRUCT date = value;
          if (IsDefaultParameter(context)) date = DATE_STRUCT{1900, 1, 1};
          return DateText(date);
        } else if constexpr (std::is_same_v<T, SQL_NUMERIC_STRUCT>) {
          return TransformNumericToString(value);
        } else if constexpr (std::is_same_v<T, TIMESTAMP_STRUCT>) {
          VerifyTimestampFractionIsValid(value);
          TIMESTAMP_STRUCT timestamp = value;
          if (IsDefaultParameter(context)) {
            timestamp.year = 1900;
            timestamp.month = 1;
            timestamp.day = 1;
          }
          return renderer.TimestampLiteralBody(timestamp);
        } else if constexpr (std::is_same_v<T, NumericType>) {
          return value.text;
        } else if constexpr (std::is_same_v<T, BooleanType>) {
          return BitText(value);
        } else if constexpr (std::is_same_v<T, BinaryType>) {
          std::string bytes;
          if (context.sql_type == SQL_C_CHAR || context.sql_type == SQL_C_WCHAR) {
            bytes = DecodeSpacedHexPairs(value.bytes, HexTextFormat::contiguous);
          } else {
            bytes = value.decoded ? EncodeBytesAsHexText(value.bytes) : value.bytes;
          }
          if (context.buffer_length != 0 && static_cast<std::uint64_t>(context.buffer_length) < bytes.size()) {
            OMBREL_THROW(STRING_RIGHT_TRUNC_MESSAGE_, STRING_RIGHT_TRUNC_CODE_, SQL_ERROR);
          }
          return bytes;
        } else if constexpr (std::is_same_v<T, SQLGUID>) {
          return GuidText(value);
        } else {
          static_assert(std::is_same_v<T, SQL_INTERVAL_STRUCT>);
          // The form of the parameter's SQL type, whatever the application's type.
          ConversionContext form = context;
          form.sql_type = context.c_type;
          return IntervalText(value, form);
        }
      },
      cell.value);
}

std::string QuotedLiteral(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    OMBREL_THROW("String parameter value contains an embedded NUL character.", "HY000", SQL_ERROR);
  }
  const std::string escaped = EscapeSingleQuotes(text);
  std::string literal;
  literal.reserve(escaped.size() + 2);
  literal += '\'';
  literal += escaped;
  literal += '\'';
  return literal;
}

std::string TypedLiteral(const std::string& text, const char* type_name) {
  std::string literal(type_name);
  literal += ' ';
  literal += QuotedLiteral(text);
  return literal;
}

std::string BooleanLiteral(const std::string& text) {
  if (text == "1") return "TRUE";
  if (text == "0") return "FALSE";
  OMBREL_THROW("Bit parameter value is neither 0 nor 1.", "HY000", SQL_ERROR);
}

std::string FormatParameterLiteral(const std::string& text, SQLSMALLINT sql_type,
                                   const ombrel::query::syntax::LiteralRenderer& renderer) {
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_SECOND:
      return QuotedLiteral(text);
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return renderer.DecimalLiteral(text);
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
    case SQL_TINYINT:
      return text;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return TypedLiteral(text, "DOUBLE");
    case SQL_REAL:
      return TypedLiteral(text, "REAL");
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return TypedLiteral(text, "DATE");
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return TypedLiteral(text, "TIME");
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return TypedLiteral(text, "TIMESTAMP");
    case SQL_BIT:
      return BooleanLiteral(text);
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return renderer.BinaryLiteral(text);
    default:
      OMBREL_THROW("Invalid SQL data type", "HY004", SQL_ERROR);
  }
}

}  // namespace

std::string FloatingLiteralText(float value) { return ShortestText(value); }
std::string FloatingLiteralText(double value) { return ShortestText(value); }

ExecutionParameterLiterals ContructExecutionParameters(const std::vector<ExecutionParameter>& parameters,
                                                       std::vector<ConversionContext>& contexts,
                                                       const ombrel::query::syntax::LiteralRenderer& renderer) {
  OMBREL_LOG_TRACE("ContructExecutionParameters");
  ExecutionParameterLiterals result;
  const std::size_t n = parameters.size();
  if (n == 0) return result;
  if (contexts.size() != n) OMBREL_THROW("Incorrect parameters size.", "HY000", SQL_ERROR);

  // Every pass runs over all parameters before the next begins, so the first
  // bad buffer is reported before any value is converted.
  std::vector<ColumnW> targets(n);
  for (std::size_t i = 0; i < n; ++i) {
    ThrowOnBadDataAndIndexPointers(contexts[i]);
    if (!IsNullParameter(contexts[i])) BuildDataColumn(targets[i], contexts[i].c_type, true);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (IsNullParameter(contexts[i])) continue;
    CheckIfDataIsSetOrThrow(parameters[i].column);
    const SQLRETURN rc = ConvertUserDataToSqlType(parameters[i].column, targets[i], contexts[i]);
    if (rc == SQL_SUCCESS_WITH_INFO && contexts[i].has_warning) {
      result.warnings.push_back({contexts[i].warning_state, contexts[i].warning_message});
    }
  }
  result.literals.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (IsNullParameter(contexts[i])) {
      result.literals[i] = "NULL";
      continue;
    }
    CheckIfDataIsSetOrThrow(targets[i]);
    result.literals[i] = ConvertParamToString(targets[i], contexts[i], renderer);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!IsNullParameter(contexts[i])) {
      result.literals[i] = FormatParameterLiteral(result.literals[i], contexts[i].c_type, renderer);
    }
    OMBREL_LOG_TRACE("Execution parameter: ", result.literals[i]);
  }
  return result;
}

std::vector<std::string> BuildNullExecutionParameters(std::uint64_t count) {
  return std::vector<std::string>(count, "NULL");
}
