#pragma once

#include <cstdint>
#include <string>

namespace Nvx {
namespace Crt {

// The wrapper's own version, reported by the API handle and written into User-Agent values.
struct CrtVersion {
  uint16_t major;
  uint16_t minor;
  uint16_t patch;
};

inline constexpr CrtVersion kCrtWrapperVersion{0, 35, 2};

// "major.minor.patch".
inline std::string CrtVersionString() {
  return std::to_string(kCrtWrapperVersion.major) + "." + std::to_string(kCrtWrapperVersion.minor) + "." +
         std::to_string(kCrtWrapperVersion.patch);
}

}  // namespace Crt
}  // namespace Nvx
