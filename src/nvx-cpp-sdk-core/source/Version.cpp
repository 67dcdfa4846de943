#include <nvx/core/Version.h>

#define VERSION_STRINGIFY_INNER(x) #x
#define VERSION_STRINGIFY(x) VERSION_STRINGIFY_INNER(x)

namespace Nvx {
namespace Version {

const char* GetVersionString() { return "1.11.938"; }
uint32_t GetVersionMajor() { return 1; }
uint32_t GetVersionMinor() { return 11; }
uint32_t GetVersionPatch() { return 938; }

const char* GetCompilerVersionString() {
#if defined(__clang__)
  return "Clang#" VERSION_STRINGIFY(__clang_major__) "." VERSION_STRINGIFY(__clang_minor__) "." VERSION_STRINGIFY(
      __clang_patchlevel__);
#elif defined(__GNUC__)
  return "GCC#" VERSION_STRINGIFY(__GNUC__) "." VERSION_STRINGIFY(__GNUC_MINOR__) "." VERSION_STRINGIFY(__GNUC_PATCHLEVEL__);
#else
  return "UnknownCompiler";
#endif
}

const char* GetCPPStandard() {
#if __cplusplus >= 202002L
  return "C++20";
#elif __cplusplus >= 201703L
  return "C++17";
#else
  return "C++14";
#endif
}

}  // namespace Version
}  // namespace Nvx
