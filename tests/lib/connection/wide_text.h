#pragma once
// The unit of this build's SQLWCHAR (OMBREL_WIDE_UTF16 is 1 for the UTF-16
// library), and text written in it for the wide calls.

#include <string>

#if OMBREL_WIDE_UTF16
using WChar = char16_t;
#else
using WChar = char32_t;
#endif
using WString = std::basic_string<WChar>;

// Code points as this build's units: surrogate pairs in UTF-16.
inline WString W(const std::u32string& text) {
  WString out;
  for (char32_t c : text) {
    if constexpr (sizeof(WChar) == 2) {
      if (c > 0xFFFF) {
        c -= 0x10000;
        out += static_cast<WChar>(0xD800 + (c >> 10));
        out += static_cast<WChar>(0xDC00 + (c & 0x3FF));
        continue;
      }
    }
    out += static_cast<WChar>(c);
  }
  return out;
}
