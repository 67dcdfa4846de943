#pragma once
// Column accessors copy the cells of one Arrow array straight into application
// buffers of one C type: a single cell for SQLGetData (piecewise for long text
// and binary values) or a run of rows into column-wise bound arrays. The
// concrete accessor supplies the move of one non-NULL cell; the base runs the
// rows, the NULL rule and the per-row status.

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <arrow/array.h>

#include "conversion/column.h"
#include "diagnostics.h"
#include "sql_exception.h"
#include "unaligned.h"

namespace ombrel::arrow_ipc::accessors {

inline constexpr std::uint16_t kRowStatusSuccess = SQL_ROW_SUCCESS;
inline constexpr std::string_view kDataExceptionClass = "22";

// The destination of one run of rows of one column. Element i of a text or
// binary run lies at data + i * buffer_length; of any fixed-size C type it is
// the i-th structure of that type.
struct ColumnBinding {
  void* data = nullptr;
  SQLLEN* length_indicator = nullptr;
  std::int64_t buffer_length = 0;
  std::int16_t c_type = 0;
  std::int32_t precision = 0;
  std::int32_t scale = 0;
  std::int32_t seconds_precision = 0;
  std::int32_t fraction_digits = 0;
};

inline ColumnBinding BindingFromContext(const ConversionContext& context) {
  ColumnBinding binding;
  binding.data = context.data;
  binding.length_indicator = context.length_indicator;
  binding.buffer_length = context.buffer_length;
  binding.c_type = context.c_type;
  binding.precision = context.precision;
  binding.scale = context.scale;
  binding.seconds_precision = context.seconds_precision;
  binding.fraction_digits = context.fraction_digits;
  return binding;
}

class Accessor {
 public:
  explicit Accessor(std::int16_t type) : c_type(type) {}
  Accessor(const Accessor&) = delete;
  Accessor& operator=(const Accessor&) = delete;
  virtual ~Accessor() = default;

  // Copies up to `row_count` cells from `first_row` (fewer when the array
  // ends) and returns how many were written. `bytes_delivered` is the piecewise
  // position of a single-cell read (read and updated when `piecewise`).
  // Truncations and per-row data exceptions are recorded in `diagnostics`;
  // `row_status` (may be null) gets one status per row written.
  virtual std::int64_t GetColumnarData(const ColumnBinding& binding, std::int64_t first_row, std::uint64_t row_count,
                                       std::int64_t& bytes_delivered, bool piecewise, DiagnosticManager& diagnostics,
                                       std::uint16_t* row_status) = 0;

  const std::int16_t c_type;
};

// The NULL test of Arrow, with the common bitmap case inline.
inline bool CellIsNull(const arrow::Array& array, std::int64_t row) {
  if (const std::uint8_t* bits = array.null_bitmap_data()) {
    return !arrow::bit_util::GetBit(bits, row + array.offset());
  }
  return array.IsNull(row);
}

[[noreturn]] void ThrowIndicatorRequired();
// 22018 "Invalid character value for cast specification.": a date or time
// that the ODBC structures cannot hold.
[[noreturn]] void ThrowValueOutsideOdbcDatetime();

template <typename ArrowArray, std::int16_t CType, typename Derived>
class AccessorBase : public Accessor {
 public:
  explicit AccessorBase(const arrow::Array& column) : Accessor(CType), array(static_cast<const ArrowArray&>(column)) {}

  std::int64_t GetColumnarData(const ColumnBinding& binding, std::int64_t first_row, std::uint64_t row_count,
                               std::int64_t& bytes_delivered, bool piecewise, DiagnosticManager& diagnostics,
                               std::uint16_t* row_status) final {
    const std::int64_t length = array.length();
    if (first_row < 0 || first_row >= length) {
      return 0;
    }
    const std::uint64_t left = static_cast<std::uint64_t>(length - first_row);
    const std::int64_t count = static_cast<std::int64_t>(std::min(row_count, left));
    return static_cast<Derived*>(this)->GetColumnarDataImpl(binding, first_row, count, bytes_delivered, piecewise,
                                                             diagnostics, row_status);
  }

  std::int64_t GetColumnarDataImpl(const ColumnBinding& binding, std::int64_t first_row, std::int64_t count,
                                   std::int64_t& bytes_delivered, bool piecewise, DiagnosticManager& diagnostics,
                                   std::uint16_t* row_status) {
    Derived& self = *static_cast<Derived*>(this);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t row = first_row + i;
      std::uint16_t status = kRowStatusSuccess;
      if (self.IsNullCell(row)) {
        if (binding.length_indicator == nullptr) {
          ThrowIndicatorRequired();
        }
        StoreUnaligned<SQLLEN>(binding.length_indicator + i, SQL_NULL_DATA);
      } else {
        try {
          status = self.MoveSingleCellImpl(binding, row, i, bytes_delivered, piecewise, diagnostics);
        } catch (const SqlException& e) {
          // A bad cell in a block costs its row, not the whole block.
          if (row_status == nullptr || std::string_view(e.GetSqlState()).substr(0, 2) != kDataExceptionClass) {
            throw;
          }
          diagnostics.InsertDiagnosticRecord(e.GetSqlState(), e.what(), e.GetNativeError());
          status = SQL_ROW_ERROR;
        }
      }
      if (row_status != nullptr) {
        row_status[i] = status;
      }
    }
    return count;
  }

  bool IsNullCell(std::int64_t row) const { return CellIsNull(array, row); }

 protected:
  const ArrowArray& array;
};

// Element `index` of a fixed-size C type.
template <typename T>
T& ElementAt(const ColumnBinding& binding, std::int64_t index) {
  return static_cast<T*>(binding.data)[index];
}

template <typename T>
void SetIndicator(const ColumnBinding& binding, std::int64_t index) {
  if (binding.length_indicator != nullptr) {
    StoreUnaligned<SQLLEN>(binding.length_indicator + index, static_cast<SQLLEN>(sizeof(T)));
  }
}

}  // namespace ombrel::arrow_ipc::accessors
