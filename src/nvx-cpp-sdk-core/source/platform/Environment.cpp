/*
 * Reads an environment variable as a string; a null name, an unset variable and an empty value all
 * give "".
 */
#include <nvx/core/platform/Environment.h>

#include <cstdlib>

namespace Nvx {
namespace Environment {

std::string GetEnv(const char* variableName) {
  if (variableName == nullptr) {
    return {};
  }
  const char* value = std::getenv(variableName);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace Environment
}  // namespace Nvx
