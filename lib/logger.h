#pragma once
// The driver's file logger. One per process, built on first use and handed out
// by the Driver object; every line of the driver goes through it with the
// OMBREL_LOG macros below, which reach it without the Driver and never let a
// logger failure escape.

#include <atomic>
#include <charconv>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

enum class LogLevel : std::int32_t { OFF = 0, ERROR = 1, WARN = 2, INFO = 3, DEBUG = 4, TRACE = 5 };

class Logger {
 public:
  // Reads one value of an odbc.ini section: (section, key, text standing for a
  // missing key) -> value.
  using SettingsReader = std::function<std::string(const std::string&, std::string_view, std::string_view)>;

  // Files roll over once they have reached this size.
  static constexpr std::uint64_t kMaxFileSize = 31457280;  // 30 MiB
  static constexpr const char* kFilePrefix = "ombrel_tid";

  // Configures itself from the driver-wide odbc.ini settings.
  Logger();
  // Configures itself from `reader` in place of odbc.ini.
  explicit Logger(const SettingsReader& reader);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void RefreshSettings();
  void RefreshSettings(const SettingsReader& reader);
  void ApplyDriverWideSettings(const std::optional<std::string>& level_text,
                               const std::optional<std::string>& path_text);
  bool Configure(LogLevel level, std::string folder);

  void SetLogLevel(LogLevel level) noexcept { level_.store(level, std::memory_order_relaxed); }
  LogLevel GetLogLevel() const noexcept { return level_.load(std::memory_order_relaxed); }
  bool IsLevelEnabled(LogLevel level) const noexcept {
    return level != LogLevel::OFF && static_cast<std::int32_t>(GetLogLevel()) >= static_cast<std::int32_t>(level);
  }
  bool IsLoggingActive() const noexcept { return GetLogLevel() != LogLevel::OFF; }
  static const char* LogLevelToString(LogLevel level) noexcept;

  // Writes one line: time, level, thread, file(line), function, then every value
  // followed by a space. Values are rendered by to_string; CR, LF and backslash
  // inside them are escaped so that a value cannot start a line of its own.
  template <typename... Values>
  void log(LogLevel level, const char* file, int line, const char* function, Values&&... values) {
    if (!IsLevelEnabled(level)) return;
    std::string text;
    (AppendEscaped(text, to_string(values)), ...);
    WriteLine(level, file, line, function, text);
  }

  template <typename T>
  static std::string to_string(const T& value) {
    using V = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<V, std::string>) {
      return value;
    } else if constexpr (std::is_same_v<V, std::string_view>) {
      return std::string(value);
    } else if constexpr (std::is_array_v<V> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<V>>, char>) {
      return std::string(value);
    } else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
      return value != nullptr ? std::string(value) : std::string("(null)");
    } else if constexpr (std::is_same_v<V, bool>) {
      return value ? "1" : "0";
    } else if constexpr (std::is_same_v<V, char>) {
      return std::string(1, value);
    } else if constexpr (std::is_same_v<V, LogLevel>) {
      return LogLevelToString(value);
    } else if constexpr (std::is_enum_v<V>) {
      return to_string(static_cast<std::underlying_type_t<V>>(value));
    } else if constexpr (std::is_integral_v<V>) {
      if constexpr (std::is_signed_v<V>) {
        return std::to_string(static_cast<long long>(value));
      } else {
        return std::to_string(static_cast<unsigned long long>(value));
      }
    } else if constexpr (std::is_floating_point_v<V>) {
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, value);
      return std::string(buf, res.ptr);
    } else if constexpr (std::is_pointer_v<V> || std::is_null_pointer_v<V>) {
      return PointerText(reinterpret_cast<const void*>(value));
    } else {
      static_assert(sizeof(V) == 0, "Logger::to_string: no rendering for this value type");
      return {};
    }
  }

  // Appends an already formatted SDK line as it is.
  void LogNvxSdkInfo(std::string text);

  std::string GetFileName() const;
  static std::string GetThreadIdAsString();
  static std::string FormatTimestampISO8601();
  // The file currently written (folder + name), empty while logging is off.
  std::string GetCurrentFilePath() const;

 private:
  static std::string PointerText(const void* p);
  static void AppendEscaped(std::string& out, const std::string& value);
  void WriteLine(LogLevel level, const char* file, int line, const char* function, const std::string& values);
  void CreateLogFileStream(const std::string& path);
  void CheckForSizeAndIncrementPrefix();
  void CloseFile() noexcept;
  void WriteAll(const std::string& text);

  mutable std::mutex mutex_;
  std::atomic<LogLevel> level_{LogLevel::OFF};
  unsigned long file_counter_ = 0;
  std::string thread_id_;
  std::string current_file_path_;
  std::string log_folder_;
  int fd_ = -1;  // the open log file, or -1
};

namespace ombrel::logging {

// The driver's logger once built; null before that and after the driver's exit
// steps.
inline std::atomic<Logger*> g_driver_logger{nullptr};

// The driver's logger, configured from the driver-wide odbc.ini settings when
// first asked for and never destroyed: a library thread may still be writing a
// line when the process exits. The Driver hands out this one. Throws when it
// cannot be built.
Logger& DriverLogger();

// Builds the driver's logger when needed and returns it, or null after the
// driver's exit steps or when it cannot be built.
Logger* DriverLoggerSlow() noexcept;

// The last of the driver's exit steps: no line is written from here on, and the
// log file is closed under the logger's own lock (a call still writing finishes
// its line first).
void CloseDriverLogger() noexcept;

// The driver's logger when `level` is enabled, else null. One atomic load and a
// level test once the logger exists.
inline Logger* EnabledLogger(LogLevel level) noexcept {
  Logger* logger = g_driver_logger.load(std::memory_order_acquire);
  if (logger == nullptr) {
    logger = DriverLoggerSlow();
    if (logger == nullptr) return nullptr;
  }
  return logger->IsLevelEnabled(level) ? logger : nullptr;
}

// The driver's logger when logging is active at all, else null.
inline Logger* ActiveLogger() noexcept { return EnabledLogger(LogLevel::ERROR); }

// Writes "Exception from logger: <what>" (or "Unknown exception from logger"
// when what is null) to the standard error stream.
void ReportLoggerFailure(const char* what) noexcept;

}  // namespace ombrel::logging

// OMBREL_LOG(level, values...): one line at `level` naming the calling file,
// line and function, the values (usually label literal, value, ...) each
// followed by a space. Costs one atomic load when the level is disabled; a
// logger failure is reported on stderr and the caller goes on.
#define OMBREL_LOG(level, ...)                                                                   \
  do {                                                                                           \
    if (::Logger* ombrel_logger_ = ::ombrel::logging::EnabledLogger(level)) {                    \
      try {                                                                                      \
        ombrel_logger_->log(level, __FILE__, __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__);     \
      } catch (const std::exception& ombrel_log_e_) {                                            \
        ::ombrel::logging::ReportLoggerFailure(ombrel_log_e_.what());                            \
      } catch (...) {                                                                            \
        ::ombrel::logging::ReportLoggerFailure(nullptr);                                         \
      }                                                                                          \
    }                                                                                            \
  } while (0)
#define OMBREL_LOG_ERROR(...) OMBREL_LOG(::LogLevel::ERROR __VA_OPT__(, ) __VA_ARGS__)
#define OMBREL_LOG_WARN(...) OMBREL_LOG(::LogLevel::WARN __VA_OPT__(, ) __VA_ARGS__)
#define OMBREL_LOG_INFO(...) OMBREL_LOG(::LogLevel::INFO __VA_OPT__(, ) __VA_ARGS__)
#define OMBREL_LOG_DEBUG(...) OMBREL_LOG(::LogLevel::DEBUG __VA_OPT__(, ) __VA_ARGS__)
#define OMBREL_LOG_TRACE(...) OMBREL_LOG(::LogLevel::TRACE __VA_OPT__(, ) __VA_ARGS__)
