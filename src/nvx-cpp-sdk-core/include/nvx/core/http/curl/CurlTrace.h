#pragma once

#include <cstddef>
#include <string>

namespace Nvx {
namespace Http {

// libcurl's name of a debug information type: "Text", "HeaderIn", ... "Unknown".
const char* CurlInfoTypeToString(int type);
// The text of one libcurl trace record as it may be logged: credentials are masked.
std::string MaskCurlTrace(int type, const char* data, std::size_t size);

}  // namespace Http
}  // namespace Nvx
