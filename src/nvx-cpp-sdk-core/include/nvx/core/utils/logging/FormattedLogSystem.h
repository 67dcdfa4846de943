#pragma once

#include <nvx/core/utils/logging/LogSystemInterface.h>

#include <atomic>
#include <chrono>
#include <string>

namespace Nvx {
namespace Utils {
namespace Logging {

// Turns a message into one line: "[LEVEL] yyyy-mm-dd hh:mm:ss.mmm tag [thread] message\n".
class FormattedLogSystem : public LogSystemInterface {
 public:
  explicit FormattedLogSystem(LogLevel logLevel);
  ~FormattedLogSystem() override = default;

  // Final, and the level kept private: the log calls' gate relies on every change going through
  // SetLogLevel.
  LogLevel GetLogLevel() const final { return m_logLevel.load(); }
  void SetLogLevel(LogLevel logLevel);
  void Log(LogLevel logLevel, const char* tag, const char* formatStr, ...) override
      __attribute__((format(printf, 4, 5)));
  void vaLog(LogLevel logLevel, const char* tag, const char* formatStr, va_list args) override;
  void LogStream(LogLevel logLevel, const char* tag, const Nvx::OStringStream& messageStream) override;
  virtual void Stop() { SetLogLevel(LogLevel::Off); }

  // The line prefix for a message of the given length (exposed for the driver's own sink and tests).
  static std::string CreateLogPrefixLine(LogLevel logLevel, const char* tag, std::size_t statementSize);
  static std::string CreateLogPrefixLine(LogLevel logLevel, const char* tag, std::size_t statementSize,
                                         std::chrono::system_clock::time_point now);

 protected:
  virtual void ProcessFormattedStatement(std::string&& statement) = 0;

 private:
  std::atomic<LogLevel> m_logLevel;
};

}  // namespace Logging
}  // namespace Utils
}  // namespace Nvx
