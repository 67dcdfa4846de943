/*
 * Converts the day number of a cell to a calendar date through a cache and stores it with its
 * indicator.
 */
#pragma once
// Arrow day counts as DATE_STRUCT.

#include "result_set_fetcher/arrow_ipc/accessors/temporal_cells.h"

namespace ombrel::arrow_ipc::accessors {

template <std::int16_t CType>
class DateArrayAccessor : public AccessorBase<arrow::Date32Array, CType, DateArrayAccessor<CType>> {
  using Base = AccessorBase<arrow::Date32Array, CType, DateArrayAccessor<CType>>;

 public:
  using Base::Base;

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index, std::int64_t&,
                                   bool, DiagnosticManager&) {
    ElementAt<DATE_STRUCT>(binding, index) = days.Get(this->array.Value(row));
    SetIndicator<DATE_STRUCT>(binding, index);
    return kRowStatusSuccess;
  }

  // Belongs to the accessor rather than to one call, so its state carries over from cell to cell.
  DayCache days;
};

}  // namespace ombrel::arrow_ipc::accessors
