#pragma once
// The single entry through which a cell reaches an application buffer, the
// assignment of result text and catalog values to cells, and parameter cells
// filled from application buffers.

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "conversion/column.h"
#include "conversion/output_buffers.h"

namespace conversion_detail {
// Every delivery but the inline one below.
SQLRETURN DeliverCell(const ColumnW& column, ConversionContext& context);
}  // namespace conversion_detail

// Delivers the cell to the buffer of the context's C type: NULL, kept text,
// then the conversion matrix. Returns 0 or 1 (a warning is in the context).
// A text cell to SQL_C_CHAR, the bulk of most fetches, goes straight to the
// copy without leaving the caller.
inline SQLRETURN TransformDataToUserBuffer(const ColumnW& column, ConversionContext& context) {
  if (context.c_type == SQL_C_CHAR && column.has_value && !column.text_only && !column.text_present) {
    if (const auto* text = std::get_if<column_index::kText>(&column.value)) {
      return DeliverTextAsChar(text->value, context);
    }
  }
  return conversion_detail::DeliverCell(column, context);
}

enum class HexTextFormat { spaced_pairs = 0, contiguous = 1 };

// Hexadecimal text to bytes; 22018 for a character that is not a hex digit or
// an odd number of digits.
std::string DecodeSpacedHexPairs(std::string_view text, HexTextFormat format);

// Stores one result text (or NULL) into the cell's current alternative. The
// text is parsed where it stands; the cell keeps no reference to it.
void AssignData(ColumnW& column, std::string_view text, bool has_value);

namespace conversion_detail {
[[noreturn]] void ThrowAssignMismatch();

// One typed value into one held alternative. A function template rather than a
// branch inside the visiting lambda: there clang instantiates the discarded
// branches too, as their expressions depend on the value's type only.
template <typename V, typename Held>
void AssignHeld(Held& held, const V& value) {
  if constexpr (std::is_floating_point_v<V> && std::is_integral_v<Held>) {
    // Truncated toward zero; out-of-range values are held at the bound.
    if (value != value) {
      held = 0;
    } else if (value <= static_cast<V>(std::numeric_limits<Held>::min())) {
      held = std::numeric_limits<Held>::min();
    } else if (value >= static_cast<V>(std::numeric_limits<Held>::max())) {
      held = std::numeric_limits<Held>::max();
    } else {
      held = static_cast<Held>(value);
    }
  } else if constexpr (std::is_arithmetic_v<V> && std::is_arithmetic_v<Held>) {
    held = static_cast<Held>(value);
  } else if constexpr (std::is_same_v<V, Held> && !std::is_arithmetic_v<V>) {
    held = value;
  } else if constexpr (std::is_convertible_v<const V&, std::string_view> && std::is_same_v<Held, std::string>) {
    held = std::string(std::string_view(value));
  } else {
    ThrowAssignMismatch();
  }
}
}  // namespace conversion_detail

// Copies a typed catalog or Arrow value into a cell of a matching alternative.
template <typename T>
void AssignDataDirectly(ColumnW& column, const T& value) {
  column.has_value = true;
  std::visit([&](auto& wrapper) { conversion_detail::AssignHeld<std::decay_t<T>>(wrapper.value, value); },
             column.value);
}

// The parameter side: a parameter's cell and the context built for it.
struct ExecutionParameter {
  ColumnW column;
  // Length or indicator of data supplied through SQLPutData; the parameter's
  // conversion context points at it.
  std::int64_t length = 0;
  // The APD record's data pointer: the token SQLParamData returns for it.
  void* data = nullptr;
  bool data_at_execution = false;  // its data arrives through SQLPutData
  bool data_received = false;      // a piece has arrived; later ones are appended
  // Wide text sent in pieces may be cut anywhere (pyodbc sends 65535 bytes at a
  // time): the bytes of a character the last piece left unfinished, a part of a
  // unit or a UTF-16 high surrogate, wait here for the next piece.
  std::string wide_carry;
};

// The end of a wide value sent in pieces: what still waits is converted (a lone
// high surrogate fails as any other) and a trailing part of a unit is ignored.
void FinishWidePieces(ExecutionParameter& parameter);

// Copies the application's parameter value into the parameter's cell (whose
// alternative the statement chose from the C type), appending under SQLPutData.
void AssignSqlDataToColumn(ExecutionParameter& parameter, const ConversionContext& context);
void FillStringValueFromUserBuffer(std::string& target, const ConversionContext& context);
