/*
 * Gives the wide_unit.h functions their 4-byte form, one unit per code point.
 */
#include <cstring>

#include "text_encoding.h"
#include "wide_unit.h"

namespace ombrel::wide {

std::size_t UnitSize() noexcept { return 4; }

const char* InstallerLibraryName() noexcept { return "libiodbcinst.so.2"; }

std::string ToUtf8(const void* text, long length) {
  // Null text and SQL_NTS are passed on unexamined, so ConvertToUTF8 has to handle both.
  return ConvertToUTF8(static_cast<const char32_t*>(text), length);
}

std::string FromUtf8(std::string_view utf8) {
  std::u32string units = utf32::FromUtf8(utf8);
  std::string bytes(units.size() * sizeof(char32_t), '\0');
  if (!units.empty()) std::memcpy(bytes.data(), units.data(), bytes.size());
  return bytes;
}

}  // namespace ombrel::wide
