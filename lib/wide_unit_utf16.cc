/*
 * Gives the wide_unit.h functions their 2-byte form: text passes between application units and
 * UTF-8 through the utf16 codec, with lengths counted in units and results returned as raw bytes.
 */
#include <cstring>

#include "text_encoding.h"
#include "wide_unit.h"

namespace ombrel::wide {

std::size_t UnitSize() noexcept { return 2; }

const char* InstallerLibraryName() noexcept { return "libodbcinst.so.2"; }

std::string ToUtf8(const void* text, long length) {
  const auto* units = static_cast<const char16_t*>(text);
  if (units == nullptr) return std::string();
  std::size_t count;
  if (length == kNullTerminated) {
    count = 0;
    while (units[count] != 0) ++count;
  } else if (length <= 0) {
    return std::string();
  } else {
    count = static_cast<std::size_t>(length);
  }
  return utf16::ToUtf8(units, count);
}

std::string FromUtf8(std::string_view utf8) {
  std::u16string units = utf16::FromUtf8(utf8);
  // A character beyond U+FFFF takes two units, so it fills 4 bytes here.
  std::string bytes(units.size() * sizeof(char16_t), '\0');
  if (!units.empty()) std::memcpy(bytes.data(), units.data(), bytes.size());
  return bytes;
}

}  // namespace ombrel::wide
