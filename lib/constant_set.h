#pragma once
// A constant set of a few numbers: an array searched in place. Tables of this
// kind are constant-initialized, so loading the driver allocates nothing for
// them, and a lookup never allocates.

#include <cstddef>

template <typename T>
class ConstantSet {
 public:
  template <std::size_t N>
  constexpr ConstantSet(const T (&members)[N]) : members_(members), size_(N) {}

  constexpr bool contains(T value) const {
    for (std::size_t i = 0; i < size_; ++i) {
      if (members_[i] == value) return true;
    }
    return false;
  }
  constexpr std::size_t count(T value) const { return contains(value) ? 1 : 0; }
  constexpr std::size_t size() const { return size_; }
  constexpr const T* begin() const { return members_; }
  constexpr const T* end() const { return members_ + size_; }

 private:
  const T* members_;
  std::size_t size_;
};
