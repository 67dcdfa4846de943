#pragma once

#include <cstdint>

namespace Nvx {
namespace Version {

// The SDK's own version, three dot-separated numbers.
const char* GetVersionString();
uint32_t GetVersionMajor();
uint32_t GetVersionMinor();
uint32_t GetVersionPatch();
// The compiler that built the SDK: its name, "#" and its version.
const char* GetCompilerVersionString();
// The language standard the SDK was built with.
const char* GetCPPStandard();

}  // namespace Version
}  // namespace Nvx
