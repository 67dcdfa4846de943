#pragma once

#include <nvx/core/utils/logging/LogLevel.h>

#include <cstdarg>

namespace Nvx {
namespace Utils {
namespace Logging {

// What the runtime's log messages are handed to.
class CRTLogSystemInterface {
 public:
  virtual ~CRTLogSystemInterface() = default;
  virtual LogLevel GetLogLevel() const = 0;
  virtual void SetLogLevel(LogLevel logLevel) = 0;
  virtual void Log(LogLevel logLevel, const char* subjectName, const char* formatStr, va_list args) = 0;
  virtual void CleanUp() = 0;
};

// Forwards runtime messages into the current SDK log system and takes its level from it.
class DefaultCRTLogSystem : public CRTLogSystemInterface {
 public:
  explicit DefaultCRTLogSystem(LogLevel /*ignored*/) {}
  LogLevel GetLogLevel() const override;
  void SetLogLevel(LogLevel) override {}
  void Log(LogLevel logLevel, const char* subjectName, const char* formatStr, va_list args) override;
  void CleanUp() override {}
};

}  // namespace Logging
}  // namespace Utils
}  // namespace Nvx
