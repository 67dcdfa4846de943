#pragma once

#include <nvx/core/utils/logging/LogLevel.h>

#include <cstdarg>
#include <sstream>

namespace Nvx {
using OStringStream = std::ostringstream;

namespace Utils {
namespace Logging {

class LogSystemInterface {
 public:
  virtual ~LogSystemInterface() = default;
  virtual LogLevel GetLogLevel() const = 0;
  virtual void Log(LogLevel logLevel, const char* tag, const char* formatStr, ...)
      __attribute__((format(printf, 4, 5))) = 0;
  virtual void vaLog(LogLevel logLevel, const char* tag, const char* formatStr, va_list args) = 0;
  virtual void LogStream(LogLevel logLevel, const char* tag, const Nvx::OStringStream& messageStream) = 0;
  virtual void Flush() = 0;
};

}  // namespace Logging
}  // namespace Utils
}  // namespace Nvx
