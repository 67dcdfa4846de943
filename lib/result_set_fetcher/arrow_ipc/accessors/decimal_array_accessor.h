#pragma once
// Arrow decimals and 64-bit unsigned integers into SQL_NUMERIC_STRUCT at the
// precision and scale the application asked for: cut fractional digits are a
// 01S07 warning, a value that does not fit is 22003.

#include <cstdint>

#include <arrow/array.h>
#include <arrow/util/decimal.h>

#include "result_set_fetcher/arrow_ipc/accessors/accessor.h"

namespace ombrel::arrow_ipc::accessors {

// The asked precision when it lies in 1 to 38, else 38.
std::int32_t ClampedNumericBindingPrecision(std::int32_t precision);

struct RescaledDecimal {
  arrow::Decimal128 rescaled_value;
  bool fraction_truncated = false;
};

RescaledDecimal RescaleToNumericBinding(const arrow::Decimal128& value, std::int32_t source_scale,
                                        std::int32_t precision, std::int32_t scale);

// Fills `out` with cell `row` rescaled; true when fractional digits were cut.
// The structure is untouched when the value does not fit.
bool FillNumericStructFromDecimalCell(const arrow::Decimal128Array& array, std::int64_t row, std::int32_t precision,
                                      std::int32_t scale, SQL_NUMERIC_STRUCT& out);

template <std::int16_t CType>
class DecimalArrayAccessor : public AccessorBase<arrow::Decimal128Array, CType, DecimalArrayAccessor<CType>> {
  using Base = AccessorBase<arrow::Decimal128Array, CType, DecimalArrayAccessor<CType>>;

 public:
  using Base::Base;

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index, std::int64_t&,
                                   bool, DiagnosticManager& diagnostics) {
    const bool truncated = FillNumericStructFromDecimalCell(this->array, row, binding.precision, binding.scale,
                                                            ElementAt<SQL_NUMERIC_STRUCT>(binding, index));
    SetIndicator<SQL_NUMERIC_STRUCT>(binding, index);
    if (truncated) {
      diagnostics.InsertDiagnosticRecord(FRACTION_TRUNCATED_CODE_, FRACTION_TRUNCATED_MESSAGE_, 0);
      return SQL_ROW_SUCCESS_WITH_INFO;
    }
    return kRowStatusSuccess;
  }
};

class UnsignedBigIntNumericArrayAccessor
    : public AccessorBase<arrow::UInt64Array, SQL_C_NUMERIC, UnsignedBigIntNumericArrayAccessor> {
 public:
  using AccessorBase::AccessorBase;

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index, std::int64_t&,
                                   bool, DiagnosticManager&);
};

}  // namespace ombrel::arrow_ipc::accessors
