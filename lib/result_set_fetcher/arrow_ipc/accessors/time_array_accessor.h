/*
 * Copies one time-of-day cell per call into the caller's bound TIME_STRUCT buffer, converting the
 * raw count with the unit that the constructor read from the column's type.
 */
#pragma once
// Arrow times of day as TIME_STRUCT; the part below one second is dropped.

#include "result_set_fetcher/arrow_ipc/accessors/temporal_cells.h"

namespace ombrel::arrow_ipc::accessors {

template <std::int16_t CType, typename ArrowArray>
class TimeArrayAccessor : public AccessorBase<ArrowArray, CType, TimeArrayAccessor<CType, ArrowArray>> {
  using Base = AccessorBase<ArrowArray, CType, TimeArrayAccessor<CType, ArrowArray>>;

 public:
  // The cast to TimeType is unchecked, so the column must be TIME32 or TIME64; a wrong unit here
  // would scale each later cell wrongly.
  explicit TimeArrayAccessor(const arrow::Array& column)
      : Base(column), unit(static_cast<const arrow::TimeType&>(*column.type()).unit()) {}

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index, std::int64_t&,
                                   bool, DiagnosticManager&) {
    const TimeType time = TimeOfDayFromUnits(this->array.Value(row), unit);
    TIME_STRUCT& out = ElementAt<TIME_STRUCT>(binding, index);
    out.hour = time.hour;
    out.minute = time.minute;
    out.second = time.second;
    SetIndicator<TIME_STRUCT>(binding, index);
    return kRowStatusSuccess;
  }

  const arrow::TimeUnit::type unit;
};

}  // namespace ombrel::arrow_ipc::accessors
