#pragma once
// Arrow cells rendered as text in the second engine's style: nested values,
// unions, intervals and durations, logical binary types, the lossless
// extensions, and unsigned or fixed-size values asked for as text; and the
// accessor that delivers such text to SQL_C_CHAR or SQL_C_WCHAR.

#include <cstdint>
#include <string>

#include <arrow/array.h>

#include "result_set_fetcher/arrow_ipc/accessors/lossless_extensions.h"
#include "result_set_fetcher/arrow_ipc/accessors/string_array_accessor.h"
#include "result_set_fetcher/arrow_ipc/accessors/union_array_accessor.h"

namespace ombrel::arrow_ipc::accessors {

// The UTF-8 text of any Arrow cell; the empty text for NULL.
std::string RenderCellAsText(const arrow::Array& array, std::int64_t row, const CellRenderOptions& options,
                             const arrow::Field* field);
std::string RenderCellAsText(const arrow::Array& array, std::int64_t row);

// A decimal cell in positional notation with exactly the column's scale, the
// engine's own text: never exponent form, however small the value.
std::string DecimalCellText(const arrow::Decimal128Array& array, std::int64_t row);

template <std::int16_t CType, typename CharT>
class TextArrayAccessor : public AccessorBase<arrow::Array, CType, TextArrayAccessor<CType, CharT>> {
  using Base = AccessorBase<arrow::Array, CType, TextArrayAccessor<CType, CharT>>;

 public:
  TextArrayAccessor(const arrow::Array& column, const CellRenderOptions& render_options, const arrow::Field* field)
      : Base(column), options(render_options), column_field(field) {}

  // A NULL inside a union member or a dictionary is NULL too.
  bool IsNullCell(std::int64_t row) const {
    return !ResolveValueCell(this->array, row, column_field).value_row.has_value();
  }

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index,
                                   std::int64_t& bytes_delivered, bool piecewise, DiagnosticManager& diagnostics) {
    return text_cell.Deliver(
        row, [&] { return RenderCellAsText(this->array, row, options, column_field); }, binding, index,
        bytes_delivered, piecewise, diagnostics);
  }

  const CellRenderOptions options;
  const arrow::Field* const column_field;
  TextCell<CharT> text_cell;
};

}  // namespace ombrel::arrow_ipc::accessors
