#pragma once

#include <string>

namespace Nvx {
namespace Environment {

// The variable's value, or the empty text when it is unset: the two are not told apart.
std::string GetEnv(const char* variableName);

}  // namespace Environment
}  // namespace Nvx
