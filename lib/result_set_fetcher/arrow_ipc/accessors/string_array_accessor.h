#pragma once
// Text cells into SQL_C_CHAR and SQL_C_WCHAR buffers with ODBC truncation and
// piecewise retrieval. TextCell keeps the last converted cell, so a long value
// read over several SQLGetData calls is converted once.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "conversion/output_buffers.h"
#include "conversion/wide_text.h"
#include "result_set_fetcher/arrow_ipc/accessors/accessor.h"
#include "unaligned.h"

namespace ombrel::arrow_ipc::accessors {

inline constexpr const char* kTruncationSqlState = "01004";
inline constexpr const char* kTruncationMessage = "String data, right truncated";
inline constexpr const char* kBinaryTruncationMessage = "Binary data, right truncated";

// Delivers `count` units of text into element `index` of the binding: the
// rest from `bytes_delivered` on, cut to the buffer with a terminator, the
// bytes still available as length. A piece of a piecewise read fills the buffer
// to its terminator (the reader joins the pieces); a bound value cut once never
// ends between the two halves of a surrogate pair. Returns 0, or 6 after a 01004 record.
template <typename CharT>
std::uint16_t DeliverTextUnits(const CharT* units, std::size_t count, const ColumnBinding& binding,
                               std::int64_t index, std::int64_t& bytes_delivered, bool piecewise,
                               DiagnosticManager& diagnostics) {
  constexpr std::int64_t u = sizeof(CharT);
  const std::int64_t total = static_cast<std::int64_t>(count) * u;
  const std::int64_t offset = bytes_delivered > 0 ? bytes_delivered : 0;
  const std::int64_t remaining = offset < total ? total - offset : 0;
  bool truncated;
  if (binding.buffer_length >= u) {
    auto* element = static_cast<unsigned char*>(binding.data) + index * binding.buffer_length;
    std::int64_t position = offset;
    truncated = FillUserConvertedStringBuffer<CharT>(units, count, element, binding.buffer_length, nullptr,
                                                     piecewise ? &position : nullptr) == 1;
    if (piecewise) {
      bytes_delivered = truncated ? position : -1;
    }
  } else {
    // Not even a terminator fits: nothing is written and nothing consumed.
    truncated = remaining > 0;
  }
  if (binding.length_indicator != nullptr) {
    StoreUnaligned<SQLLEN>(binding.length_indicator + index, static_cast<SQLLEN>(remaining));
  }
  if (truncated) {
    diagnostics.InsertDiagnosticRecord(kTruncationSqlState, kTruncationMessage, 0);
    return SQL_ROW_SUCCESS_WITH_INFO;
  }
  return kRowStatusSuccess;
}

template <typename CharT>
struct TextCell {
  std::basic_string<CharT> converted_text;
  std::int64_t cached_row = -1;

  // `source` yields the UTF-8 text of the row; it is called only for a row
  // other than the cached one.
  template <typename Source>
  std::uint16_t Deliver(std::int64_t row, Source&& source, const ColumnBinding& binding, std::int64_t index,
                        std::int64_t& bytes_delivered, bool piecewise, DiagnosticManager& diagnostics) {
    if (row != cached_row) {
      if constexpr (std::is_same_v<CharT, char>) {
        converted_text.assign(std::string_view(source()));
      } else {
        converted_text = ombrel::conversion::WidenUtf8<CharT>(std::string_view(source()));
      }
      cached_row = row;
    }
    return DeliverTextUnits(converted_text.data(), converted_text.size(), binding, index, bytes_delivered, piecewise,
                            diagnostics);
  }
};

template <std::int16_t CType, typename CharT, typename ArrowArray>
class StringArrayAccessor : public AccessorBase<ArrowArray, CType, StringArrayAccessor<CType, CharT, ArrowArray>> {
  using Base = AccessorBase<ArrowArray, CType, StringArrayAccessor<CType, CharT, ArrowArray>>;

 public:
  using Base::Base;

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index,
                                   std::int64_t& bytes_delivered, bool piecewise, DiagnosticManager& diagnostics) {
    if constexpr (std::is_same_v<CharT, char>) {
      // The narrow form is the stored bytes: no conversion to cache.
      const std::string_view bytes = this->array.GetView(row);
      return DeliverTextUnits(bytes.data(), bytes.size(), binding, index, bytes_delivered, piecewise, diagnostics);
    } else {
      return text_cell.Deliver(
          row, [&] { return this->array.GetView(row); }, binding, index, bytes_delivered, piecewise, diagnostics);
    }
  }

  TextCell<CharT> text_cell;
};

}  // namespace ombrel::arrow_ipc::accessors
