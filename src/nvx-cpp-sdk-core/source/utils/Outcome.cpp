/*
 * Logs a message at Fatal level unless logging is Off, then flushes either way. The message
 * travels as a "%s" argument, so percent signs in it are not read as format directives.
 */
#include <nvx/core/utils/Outcome.h>

namespace Nvx {
namespace Utils {
namespace Internal {

void ReportOutcomeMisuse(const char* message) {
  Logging::LogSystemHold hold;
  Logging::LogSystemInterface* logSystem = hold.Get();
  if (logSystem == nullptr) {
    return;
  }
  if (logSystem->GetLogLevel() != Logging::LogLevel::Off) {
    logSystem->Log(Logging::LogLevel::Fatal, "Outcome", "%s", message);
  }
  logSystem->Flush();
}

}  // namespace Internal
}  // namespace Utils
}  // namespace Nvx
