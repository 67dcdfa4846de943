#pragma once
// Geometry values given as well-known text, in the one canonical layout the
// second engine writes, turned into ISO little-endian well-known binary.

#include <optional>
#include <string>
#include <string_view>

namespace ombrel::conversion {

// The whole non-empty view as a number by strtod rules in the "C" locale.
std::optional<double> ParseInvariantDouble(std::string_view text);

}  // namespace ombrel::conversion

// 22018 "Geometry column value is not well-known text." for anything else.
std::string GeometryWktToWkb(std::string_view text);
