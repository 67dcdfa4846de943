#include <nvx/core/Version.h>

#define NVX_STRINGIFY_INNER(x) #x
#define NVX_STRINGIFY(x) NVX_STRINGIFY_INNER(x)

namespace Nvx {
namespace Version {

const char* GetVersionString() { return "1.11.938"; }
uint32_t GetVersionMajor() { return 1; }
uint32_t GetVersionMinor() { return 11; }
uint32_t GetVersionPatch() { return 938; }

const char* GetCompilerVersionString() {
#if defined(__clang__)
  return "Clang#" NVX_STRINGIFY(__clang_major__) "." NVX_STRINGIFY(__clang_minor__) "." NVX_STRINGIFY(
      __clang_patchlevel__);
#elif defined(__GNUC__)
  return "GCC#" NVX_STRINGIFY(__GNUC__) "." NVX_STRINGIFY(__GNUC_MINOR__) "." NVX_STRINGIFY(__GNUC_PATCHLEVEL__);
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
