#pragma once
// Driver logger. Placeholder interface: the logger unit replaces the body of
// this header; the macro names below are what the rest of the driver uses.

#include <cstdint>

enum class LogLevel : std::int32_t { OFF = 0, ERROR = 1, WARN = 2, INFO = 3, DEBUG = 4, TRACE = 5 };

// OMBREL_LOG(level, values...): one line at `level` naming the calling file,
// line and function, the values (usually label literal, value, ...) each
// followed by a space. Costs one atomic load when the level is disabled.
#define OMBREL_LOG(level, ...) \
  do {                         \
  } while (0)
#define OMBREL_LOG_ERROR(...) OMBREL_LOG(::LogLevel::ERROR, __VA_ARGS__)
#define OMBREL_LOG_WARN(...) OMBREL_LOG(::LogLevel::WARN, __VA_ARGS__)
#define OMBREL_LOG_INFO(...) OMBREL_LOG(::LogLevel::INFO, __VA_ARGS__)
#define OMBREL_LOG_DEBUG(...) OMBREL_LOG(::LogLevel::DEBUG, __VA_ARGS__)
#define OMBREL_LOG_TRACE(...) OMBREL_LOG(::LogLevel::TRACE, __VA_ARGS__)
