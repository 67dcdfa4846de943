#pragma once
// The width of SQLWCHAR differs between the two driver libraries: 4-byte UTF-32
// units for iODBC (libombrelodbc.so) and 2-byte UTF-16 units for unixODBC
// (libombrelodbcw.so). Everything inside the driver is UTF-8; only the unit
// linked into each library (wide_unit_utf32.cc or wide_unit_utf16.cc) knows
// the width, and the rest of the driver asks it through these functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrel::wide {

// Bytes in one SQLWCHAR of this build: 4 or 2.
std::size_t UnitSize() noexcept;

// The width also decides the driver manager the library serves, and so the
// installer library through which it reads data sources: iODBC's
// "libiodbcinst.so.2" for UTF-32, unixODBC's "libodbcinst.so.2" for UTF-16.
const char* InstallerLibraryName() noexcept;

// Application wide text of this build to UTF-8. `length` counts units; SQL_NTS
// (-3) runs to the first zero unit; a null text or another length of 0 or below
// gives empty text. Invalid text raises SqlException (HY000).
std::string ToUtf8(const void* text, long length);

// UTF-8 to this build's units, returned as their bytes in native order (the
// size is a multiple of UnitSize()). Invalid UTF-8 raises SqlException (HY000).
std::string FromUtf8(std::string_view utf8);

}  // namespace ombrel::wide
