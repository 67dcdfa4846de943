#include "sql_exception.h"

#include "logger.h"

void LogSqlExceptionThrow(const char* file, int line, const char* function, const SqlException& e) noexcept {
  Logger* logger = ::ombrel::logging::EnabledLogger(LogLevel::TRACE);
  if (logger == nullptr) return;
  try {
    logger->log(LogLevel::TRACE, file, line, function, "Exception thrown, message:", e.what(), "code:", e.GetSqlState());
  } catch (const std::exception& failure) {
    ::ombrel::logging::ReportLoggerFailure(failure.what());
  } catch (...) {
    ::ombrel::logging::ReportLoggerFailure(nullptr);
  }
}
