/*
 * Prepares a cell for a type code by choosing which alternative of its variant it holds, and
 * applies the range rule for bit targets. Since dispatch goes by the variant's index, the choice
 * made here decides which conversion later runs on the cell.
 */
#include "conversion/column.h"

#include "sql_exception.h"

namespace {

template <typename T>
void Reset(ColumnValue& value, T zero = T{}) {
  // Replaces the alternative even when the cell already holds the same type, so no earlier value
  // remains.
  value.emplace<ColumnWrapper<T>>(ColumnWrapper<T>{zero});
}

SQL_INTERVAL_STRUCT ZeroInterval(SQLINTERVAL type) {
  SQL_INTERVAL_STRUCT interval{};
  interval.interval_type = type;
  return interval;
}

}  // namespace

void BuildDataColumn(ColumnW& column, SQLSMALLINT type_code, bool numeric_as_struct) {
  ColumnValue& v = column.value;
  switch (type_code) {
    case SQL_SMALLINT:
    case SQL_C_SSHORT:
      Reset<short>(v);
      return;
    case SQL_C_USHORT:
      Reset<unsigned short>(v);
      return;
    case SQL_INTEGER:
    case SQL_C_SLONG:
      Reset<int>(v);
      return;
    case SQL_C_ULONG:
      Reset<unsigned int>(v);
      return;
    case SQL_REAL:
      Reset<float>(v);
      return;
    // ODBC's SQL_FLOAT is double precision, so it goes with SQL_DOUBLE; only SQL_REAL is held as
    // float.
    case SQL_FLOAT:
    case SQL_DOUBLE:
      Reset<double>(v);
      return;
    case SQL_C_UTINYINT:
      Reset<unsigned char>(v);
      return;
    case SQL_TINYINT:
    case SQL_C_STINYINT:
      Reset<signed char>(v);
      return;
    case SQL_BIGINT:
    case SQL_C_SBIGINT:
      Reset<long>(v);
      return;
    case SQL_C_UBIGINT:
      Reset<unsigned long>(v);
      return;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      Reset<TimeType>(v);
      return;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      Reset<DATE_STRUCT>(v);
      return;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // The struct form holds the binary ODBC layout; the other keeps the decimal text.
      if (numeric_as_struct) {
        Reset<SQL_NUMERIC_STRUCT>(v);
      } else {
        Reset<NumericType>(v);
      }
      return;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      Reset<TIMESTAMP_STRUCT>(v);
      return;
    case SQL_BIT:
      Reset<BooleanType>(v);
      return;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      Reset<BinaryType>(v);
      return;
    case SQL_GUID:
      Reset<SQLGUID>(v);
      return;
    case SQL_INTERVAL_YEAR_TO_MONTH:
      Reset<SQL_INTERVAL_STRUCT>(v, ZeroInterval(SQL_IS_YEAR_TO_MONTH));
      return;
    case SQL_INTERVAL_DAY_TO_SECOND:
      Reset<SQL_INTERVAL_STRUCT>(v, ZeroInterval(SQL_IS_DAY_TO_SECOND));
      return;
    // Character types end here, as do interval codes other than the two above.
    default:
      Reset<std::string>(v);
      return;
  }
}

// For example, -0.5 truncated to 0 with a warning is refused, though 0 alone would pass.
void CheckBooleanAndThrow(std::int8_t value, ConversionContext& context, bool source_negative) {
  if ((value == 0 || value == 1) && !(source_negative && context.has_warning)) {
    return;
  }
  // Cleared so the truncation warning does not outlive the error that replaces it.
  context.has_warning = false;
  OMBREL_THROW(OUT_OF_RANGE_MESSAGE_, OUT_OF_RANGE_CODE_, SQL_ERROR);
}
