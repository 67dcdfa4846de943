#pragma once
// The width of SQLWCHAR differs between the two driver libraries: 4-byte UTF-32
// units for iODBC (libombrelodbc.so) and 2-byte UTF-16 units for unixODBC
// (libombrelodbcw.so). Everything inside the driver is UTF-8; only the unit
// linked into each library (wide_unit_utf32.cc or wide_unit_utf16.cc) knows
// the width, and the rest of the driver asks it through these functions.

#include <cstddef>

namespace ombrel::wide {

// Bytes in one SQLWCHAR of this build: 4 or 2.
std::size_t UnitSize() noexcept;

}  // namespace ombrel::wide
