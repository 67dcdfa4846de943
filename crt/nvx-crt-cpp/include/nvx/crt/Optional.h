#pragma once

#include <optional>

namespace Nvx {
namespace Crt {

// A value that may be absent.
template <typename T>
using Optional = std::optional<T>;

}  // namespace Crt
}  // namespace Nvx
