#pragma once
// Descriptor field identifiers refused per descriptor kind, part (header or
// record) and direction. The descriptor checks every field access against the
// set of its combination before it touches any field.
//
// The sets are constant arrays, so that loading the driver allocates nothing
// for them.

#include <cstddef>

#include "shared_constants.h"

// A few field identifiers, searched in place.
class FieldSet {
 public:
  template <std::size_t N>
  constexpr FieldSet(const int (&fields)[N]) : fields_(fields), size_(N) {}

  constexpr bool contains(int field) const {
    for (std::size_t i = 0; i < size_; ++i) {
      if (fields_[i] == field) return true;
    }
    return false;
  }
  constexpr std::size_t count(int field) const { return contains(field) ? 1 : 0; }
  constexpr std::size_t size() const { return size_; }
  constexpr const int* begin() const { return fields_; }
  constexpr const int* end() const { return fields_ + size_; }

 private:
  const int* fields_;
  std::size_t size_;
};

extern const FieldSet IPD_UNSUPPORTED_SET_REC_FIELDS;
extern const FieldSet IPD_UNSUPPORTED_GET_REC_FIELDS;
extern const FieldSet IRD_UNSUPPORTED_GET_REC_FIELDS;
extern const FieldSet ARD_UNSUPPORTED_REC_FIELDS;
extern const FieldSet ARD_UNSUPPORTED_SET_HEAD_FIELDS;
extern const FieldSet ARD_UNSUPPORTED_GET_HEAD_FIELDS;
extern const FieldSet IPD_UNSUPPORTED_GET_HEAD_FIELDS;
extern const FieldSet IPD_UNSUPPORTED_SET_HEAD_FIELDS;
extern const FieldSet IRD_UNSUPPORTED_SET_HEAD_FIELDS;
