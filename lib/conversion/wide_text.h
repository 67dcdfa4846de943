#pragma once
// Wide text of the build's SQLWCHAR width. The driver works in UTF-8; wide
// application buffers hold UTF-32 units (iODBC build) or UTF-16 units (unixODBC
// build). Code that writes wide text is written once over the unit type and
// chooses the instance at run time with VisitWideUnit.

#include <cstddef>
#include <string>
#include <string_view>

#include "text_encoding.h"
#include "wide_unit.h"

namespace ombrel::conversion {

template <typename Unit>
std::basic_string<Unit> WidenUtf8(std::string_view text) {
  if constexpr (sizeof(Unit) == 2) {
    return utf16::FromUtf8(text);
  } else {
    return utf32::FromUtf8(text);
  }
}

// Calls f(Unit{}) with the build's unit type, char16_t or char32_t.
template <typename F>
decltype(auto) VisitWideUnit(F&& f) {
  if (ombrel::wide::UnitSize() == 2) {
    return f(char16_t{});
  }
  return f(char32_t{});
}

}  // namespace ombrel::conversion
