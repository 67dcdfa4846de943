/*
 * Turns raw timestamp counts into TIMESTAMP_STRUCT cells, one per call, with the unit taken from
 * the column's type at construction.
 */
#pragma once
// Arrow timestamps as TIMESTAMP_STRUCT in UTC fields; the type's zone is not
// applied.

#include "result_set_fetcher/arrow_ipc/accessors/temporal_cells.h"

namespace ombrel::arrow_ipc::accessors {

template <std::int16_t CType>
class TimestampArrayAccessor : public AccessorBase<arrow::TimestampArray, CType, TimestampArrayAccessor<CType>> {
  using Base = AccessorBase<arrow::TimestampArray, CType, TimestampArrayAccessor<CType>>;

 public:
  // The cast is unchecked, so the column must have a TIMESTAMP type.
  explicit TimestampArrayAccessor(const arrow::Array& column)
      : Base(column), unit(static_cast<const arrow::TimestampType&>(*column.type()).unit()) {}

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index, std::int64_t&,
                                   bool, DiagnosticManager&) {
    ElementAt<TIMESTAMP_STRUCT>(binding, index) = TimestampFromUnits(this->array.Value(row), unit, days);
    SetIndicator<TIMESTAMP_STRUCT>(binding, index);
    return kRowStatusSuccess;
  }

  const arrow::TimeUnit::type unit;
  // Lives as long as the accessor and is passed to each conversion, so what one row leaves in it
  // is there for the next.
  DayCache days;
};

}  // namespace ombrel::arrow_ipc::accessors
