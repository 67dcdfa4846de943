#pragma once

#include <cstring>
#include <type_traits>

// Lengths, indicators, status arrays and counts live in the application's
// memory: row-wise binding with a packed struct, or a bind offset that is not a
// multiple of the field size, leaves them at any address. They are read and
// written through memcpy, never through a cast pointer, so a misaligned field
// is as good as an aligned one.
template <typename T>
T LoadUnaligned(const void* source) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, source, sizeof(T));
  return value;
}

template <typename T>
void StoreUnaligned(void* destination, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(destination, &value, sizeof(T));
}
