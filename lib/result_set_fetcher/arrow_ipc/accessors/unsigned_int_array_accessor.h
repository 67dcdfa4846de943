#pragma once
// Unsigned 8-, 16- and 32-bit integers widened into the next larger signed C
// type, so that no value changes sign.

#include "result_set_fetcher/arrow_ipc/accessors/accessor.h"

namespace ombrel::arrow_ipc::accessors {

template <typename ArrowArray, std::int16_t CType, typename Wide>
class WideningUnsignedIntArrayAccessor
    : public AccessorBase<ArrowArray, CType, WideningUnsignedIntArrayAccessor<ArrowArray, CType, Wide>> {
  using Base = AccessorBase<ArrowArray, CType, WideningUnsignedIntArrayAccessor<ArrowArray, CType, Wide>>;

 public:
  using Base::Base;

  std::uint16_t MoveSingleCellImpl(const ColumnBinding& binding, std::int64_t row, std::int64_t index, std::int64_t&,
                                   bool, DiagnosticManager&) {
    ElementAt<Wide>(binding, index) = static_cast<Wide>(this->array.Value(row));
    SetIndicator<Wide>(binding, index);
    return kRowStatusSuccess;
  }
};

}  // namespace ombrel::arrow_ipc::accessors
