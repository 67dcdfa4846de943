/*
 * Converts values, pointers and shared pointers by static cast with no run-time check, so the
 * caller must already know the real type.
 */
#pragma once

#include <memory>
#include <utility>

namespace arrow {
namespace internal {

template <typename OutputType, typename InputType>
inline OutputType checked_cast(InputType&& value) {
  return static_cast<OutputType>(value);
}

template <class T, class U>
std::shared_ptr<T> checked_pointer_cast(std::shared_ptr<U> r) noexcept {
  return std::static_pointer_cast<T>(std::move(r));
}

}  // namespace internal
}  // namespace arrow
