/*
 * Raises the range and data type errors the converter templates share and narrows double to float.
 */
#include "conversion/converter.h"

#include <cfloat>

void ThrowNumericOutOfRange() { OMBREL_THROW(OUT_OF_RANGE_MESSAGE_, OUT_OF_RANGE_CODE_, SQL_ERROR); }

void ThrowDataTypeViolation() { OMBREL_THROW(DATA_TYPE_VIOLATION_MESSAGE_, DATA_TYPE_VIOLATION_CODE_, SQL_ERROR); }

SQLRETURN transform_data<float, double, void>::convert(double value, float& target, ConversionContext&) {
  // NaN compares false here and passes; an infinity is refused.
  if (std::fabs(value) > static_cast<double>(FLT_MAX)) {
    ThrowNumericOutOfRange();
  }
  target = static_cast<float>(value);
  return SQL_SUCCESS;
}
