/*
 * Copies one binary cell into its row's slot, resuming where an earlier call stopped. The position
 * travels in `bytes_delivered`: a positive value is the offset to resume at, and a piecewise read
 * sets -1 once the last byte is out. Since -1 also maps to offset 0 here, the caller has to notice
 * it before asking for the same cell again.
 */
#pragma once
// Arrow binary cells into SQL_C_BINARY buffers, piecewise, without terminator.

#include <algorithm>
#include <cstring>

#include "result_set_fetcher/arrow_ipc/accessors/string_array_accessor.h"
#include "unaligned.h"

namespace ombrel::arrow_ipc::accessors {

template <std::int16_t CType, typename ArrowArray>
class BinaryArrayAccessor : public AccessorBase<ArrowArray, CType, BinaryArrayAccessor<CType, ArrowArray>> {
  using Base = AccessorBase<ArrowArray, CType, BinaryArrayAccessor<CType, ArrowArray>>;

 public:
  using Base::Base;

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index,
                                   std::int64_t& bytes_delivered, bool piecewise, DiagnosticManager& diagnostics) {
    const std::string_view bytes = this->array.GetView(row);
    const std::int64_t length = static_cast<std::int64_t>(bytes.size());
    const std::int64_t offset = bytes_delivered > 0 ? bytes_delivered : 0;
    std::int64_t remaining = 0;
    std::uint16_t status = kRowStatusSuccess;
    if (offset < length) {
      remaining = length - offset;
      const std::int64_t n = std::min(binding.buffer_length, remaining);
      if (n > 0) {
        std::memcpy(static_cast<unsigned char*>(binding.data) + index * binding.buffer_length, bytes.data() + offset,
                    static_cast<std::size_t>(n));
      }
      // A 10-byte cell read piecewise through a 4-byte buffer reports 10, 6 and 2 in the indicator
      // while `bytes_delivered` becomes 4, 8 and -1; the first two calls warn.
      if (binding.buffer_length < remaining) {
        diagnostics.InsertDiagnosticRecord(kTruncationSqlState, kBinaryTruncationMessage, 0);
        if (piecewise) {
          bytes_delivered = offset + n;
        }
        status = SQL_ROW_SUCCESS_WITH_INFO;
      } else if (piecewise) {
        bytes_delivered = -1;
      }
    } else if (piecewise) {
      bytes_delivered = -1;
    }
    if (binding.length_indicator != nullptr) {
      StoreUnaligned<SQLLEN>(binding.length_indicator + index, static_cast<SQLLEN>(remaining));
    }
    return status;
  }
};

}  // namespace ombrel::arrow_ipc::accessors
