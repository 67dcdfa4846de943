#pragma once
// Signed integers and floating-point numbers into C types of their own width:
// the run's indicators in one pass, then the values in one block copy.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "result_set_fetcher/arrow_ipc/accessors/accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/indicator_fill.h"
#include "unaligned.h"

namespace ombrel::arrow_ipc::accessors {

// Writes `count` values from `first_row` and their indicators; the bytes under
// NULL cells are copied as the array stores them. Without an indicator array a
// NULL cell raises 22002 before anything is written.
template <typename ArrowArray>
std::int64_t CopyFromArrayValuesToBinding(const ArrowArray& array, const ColumnBinding& binding,
                                          std::int64_t first_row, std::int64_t count) {
  using Value = typename ArrowArray::value_type;
  if (first_row < 0 || first_row >= array.length()) {
    return 0;
  }
  if (count > array.length() - first_row) {
    count = array.length() - first_row;
  }
  const std::uint8_t* bits = array.null_bitmap_data();
  const std::int64_t bit_offset = array.offset() + first_row;
  const bool all_null = bits == nullptr && array.length() > 0 && array.null_count() == array.length();
  SQLLEN* const indicators = binding.length_indicator;
  if (indicators != nullptr) {
    constexpr SQLLEN size = static_cast<SQLLEN>(sizeof(Value));
    if (bits != nullptr) {
      FillIndicators(bits, bit_offset, count, size, indicators);
    } else {
      const SQLLEN each = all_null ? SQL_NULL_DATA : size;
      for (std::int64_t i = 0; i < count; ++i) {
        StoreUnaligned<SQLLEN>(indicators + i, each);
      }
    }
  } else if (count > 0) {
    bool any_null = all_null;
    if (bits != nullptr) {
      for (std::int64_t i = 0; i < count && !any_null; ++i) {
        any_null = !arrow::bit_util::GetBit(bits, bit_offset + i);
      }
    }
    if (any_null) {
      ThrowIndicatorRequired();
    }
  }
  if (count > 0) {
    std::memcpy(binding.data, array.raw_values() + first_row, static_cast<std::size_t>(count) * sizeof(Value));
  }
  return count;
}

template <typename ArrowArray, std::int16_t CType>
class PrimitiveArrayAccessor
    : public AccessorBase<ArrowArray, CType, PrimitiveArrayAccessor<ArrowArray, CType>> {
  using Base = AccessorBase<ArrowArray, CType, PrimitiveArrayAccessor<ArrowArray, CType>>;
  using Value = typename ArrowArray::value_type;

 public:
  using Base::Base;

  std::int64_t GetColumnarDataImpl(const ColumnBinding& binding, std::int64_t first_row, std::int64_t count,
                                   std::int64_t&, bool, DiagnosticManager&, std::uint16_t* row_status) {
    const std::int64_t written = CopyFromArrayValuesToBinding(this->array, binding, first_row, count);
    if (row_status != nullptr && written > 0) {
      std::fill_n(row_status, written, kRowStatusSuccess);
    }
    return written;
  }

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index, std::int64_t&,
                                   bool, DiagnosticManager&) {
    ElementAt<Value>(binding, index) = this->array.Value(row);
    SetIndicator<Value>(binding, index);
    return kRowStatusSuccess;
  }
};

}  // namespace ombrel::arrow_ipc::accessors
