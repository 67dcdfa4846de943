/*
 * Turns each bit-packed Arrow boolean into a whole byte of the bound buffer and sets its
 * indicator; a cell has no partial state, so the delivery position, the piecewise flag and the
 * diagnostics go unused.
 */
#pragma once
// Arrow booleans as SQL_C_BIT: one byte, 1 or 0.

#include "result_set_fetcher/arrow_ipc/accessors/accessor.h"

namespace ombrel::arrow_ipc::accessors {

template <std::int16_t CType>
class BooleanArrayAccessor : public AccessorBase<arrow::BooleanArray, CType, BooleanArrayAccessor<CType>> {
  using Base = AccessorBase<arrow::BooleanArray, CType, BooleanArrayAccessor<CType>>;

 public:
  using Base::Base;

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index, std::int64_t&,
                                   bool, DiagnosticManager&) {
    ElementAt<unsigned char>(binding, index) = this->array.Value(row) ? 1 : 0;
    SetIndicator<unsigned char>(binding, index);
    return kRowStatusSuccess;
  }
};

}  // namespace ombrel::arrow_ipc::accessors
