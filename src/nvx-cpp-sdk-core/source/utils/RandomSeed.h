#pragma once

#include <cstdint>

namespace Nvx {
namespace Utils {
namespace Internal {

// Reads a 32-bit seed from the given random device; when it cannot be read, from getrandom(2), and as a
// last resort from the clock (logged at Error). Never throws or aborts.
uint32_t ReadRandomSeed(const char* devicePath);

}  // namespace Internal
}  // namespace Utils
}  // namespace Nvx
