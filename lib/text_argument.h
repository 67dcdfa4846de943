#pragma once
// Text arguments of the ODBC calls, as the dispatch layer turns them into the
// driver's UTF-8: CharT is unsigned char for the ANSI form (bytes taken as
// they are), char16_t or char32_t for the wide form of the build (converted,
// invalid text raising HY000).

#include <sql.h>

#include <string>
#include <type_traits>

#include "wide_unit.h"

template <typename CharT>
constexpr bool kIsWide = !std::is_same_v<CharT, unsigned char>;

// A null text, or a length that is neither positive nor SQL_NTS, is empty.
template <typename CharT>
std::string TextArgument(const CharT* text, long length) {
  if constexpr (kIsWide<CharT>) {
    return ombrel::wide::ToUtf8(text, length);
  } else {
    if (text == nullptr) return std::string();
    const char* bytes = reinterpret_cast<const char*>(text);
    if (length == SQL_NTS) return std::string(bytes);
    if (length > 0) return std::string(bytes, static_cast<std::size_t>(length));
    return std::string();
  }
}
