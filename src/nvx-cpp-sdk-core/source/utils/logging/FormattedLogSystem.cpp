#include <nvx/core/utils/logging/FormattedLogSystem.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <pthread.h>

#include <cstdio>
#include <ctime>

namespace Nvx {
namespace Utils {
namespace Logging {

namespace {

const char* LevelToken(LogLevel logLevel) {
  switch (logLevel) {
    case LogLevel::Fatal:
      return "[FATAL] ";
    case LogLevel::Error:
      return "[ERROR] ";
    case LogLevel::Warn:
      return "[WARN] ";
    case LogLevel::Info:
      return "[INFO] ";
    case LogLevel::Debug:
      return "[DEBUG] ";
    case LogLevel::Trace:
      return "[TRACE] ";
    default:
      return "[UNKNOWN] ";
  }
}

}  // namespace

FormattedLogSystem::FormattedLogSystem(LogLevel logLevel) : m_logLevel(logLevel) {}

void FormattedLogSystem::SetLogLevel(LogLevel logLevel) {
  m_logLevel.store(logLevel);
  OnLogLevelChanged(this);
}

std::string FormattedLogSystem::CreateLogPrefixLine(LogLevel logLevel, const char* tag, std::size_t statementSize) {
  return CreateLogPrefixLine(logLevel, tag, statementSize, std::chrono::system_clock::now());
}

std::string FormattedLogSystem::CreateLogPrefixLine(LogLevel logLevel, const char* tag, std::size_t statementSize,
                                                    std::chrono::system_clock::time_point now) {
  const char* safeTag = tag != nullptr ? tag : "";
  std::string line;
  line.reserve(statementSize + std::char_traits<char>::length(safeTag) + 54);
  line.append(LevelToken(logLevel));

  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  long long seconds = micros / 1000000;
  long long remainder = micros % 1000000;
  if (remainder < 0) {
    remainder += 1000000;
    seconds -= 1;
  }
  std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm brokenDown{};
  gmtime_r(&whole, &brokenDown);
  char timeText[64];
  std::size_t timeLength = std::strftime(timeText, sizeof(timeText), "%Y-%m-%d %H:%M:%S", &brokenDown);
  line.append(timeText, timeLength);
  char millisText[8];
  std::snprintf(millisText, sizeof(millisText), ".%03d", static_cast<int>(remainder / 1000 % 1000));
  line.append(millisText);

  line.append(" ");
  line.append(safeTag);
  line.append(" [");
  char threadText[32];
  std::snprintf(threadText, sizeof(threadText), "%p", reinterpret_cast<void*>(pthread_self()));
  line.append(threadText);
  line.append("] ");
  return line;
}

void FormattedLogSystem::Log(LogLevel logLevel, const char* tag, const char* formatStr, ...) {
  va_list args;
  va_start(args, formatStr);
  vaLog(logLevel, tag, formatStr, args);
  va_end(args);
}

void FormattedLogSystem::vaLog(LogLevel logLevel, const char* tag, const char* formatStr, va_list args) {
  if (formatStr == nullptr) {
    return;
  }
  va_list measureArgs;
  va_copy(measureArgs, args);
  int measured = std::vsnprintf(nullptr, 0, formatStr, measureArgs);
  va_end(measureArgs);
  if (measured < 0) {
    return;
  }
  const std::size_t messageLength = static_cast<std::size_t>(measured);
  std::string line = CreateLogPrefixLine(logLevel, tag, messageLength + 1);
  const std::size_t prefixLength = line.size();
  line.resize(prefixLength + messageLength + 1);
  va_list formatArgs;
  va_copy(formatArgs, args);
  std::vsnprintf(&line[prefixLength], messageLength + 1, formatStr, formatArgs);
  va_end(formatArgs);
  line[prefixLength + messageLength] = '\n';
  ProcessFormattedStatement(std::move(line));
}

void FormattedLogSystem::LogStream(LogLevel logLevel, const char* tag, const Nvx::OStringStream& messageStream) {
  std::string message = messageStream.str();
  std::string line = CreateLogPrefixLine(logLevel, tag, message.size() + 1);
  line.append(message);
  line.append("\n");
  ProcessFormattedStatement(std::move(line));
  if (logLevel == LogLevel::Fatal) {
    Flush();
  }
}

}  // namespace Logging
}  // namespace Utils
}  // namespace Nvx
