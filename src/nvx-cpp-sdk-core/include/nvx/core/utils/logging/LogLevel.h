#pragma once

namespace Nvx {
namespace Utils {
namespace Logging {

// Same numbering as the runtime's levels, so levels pass between the two unchanged.
enum class LogLevel : int { Off = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

// "OFF" ... "TRACE"; the empty text for any other value.
const char* GetLogLevelName(LogLevel logLevel);

}  // namespace Logging
}  // namespace Utils
}  // namespace Nvx
