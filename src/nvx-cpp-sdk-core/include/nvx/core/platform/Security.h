#pragma once

#include <cstddef>

namespace Nvx {
namespace Security {

// Wipes secret bytes through an out-of-line call the compiler cannot drop.
void SecureMemClear(unsigned char* data, std::size_t length);

}  // namespace Security
}  // namespace Nvx
