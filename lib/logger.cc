/*
 * Writes log lines to a file and manages its level, folder and rollover by size. Settings pass
 * from RefreshSettings through ApplyDriverWideSettings to Configure, which opens or closes the
 * file. WriteLine formats a line, then takes mutex_ to check the level, open or roll the file and
 * write. The file helpers take no lock themselves and rely on their callers for it. The functions
 * at the end manage the one driver-wide logger, up to its closing at exit.
 */
#include "logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "driver_settings.h"

namespace {

// Returns a pointer into `file`, not a copy. A backslash counts as a separator only when the path
// has no slash.
const char* BaseName(const char* file) {
  if (file == nullptr) return "";
  std::string_view path(file);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) slash = path.rfind('\\');
  return slash == std::string_view::npos ? file : file + slash + 1;
}

bool IsDirectory(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The stored id is that of the constructing thread and only names the file; each line carries the
// id of the thread that writes it.
Logger::Logger() : thread_id_(GetThreadIdAsString()) { RefreshSettings(); }

Logger::Logger(const SettingsReader& reader) : thread_id_(GetThreadIdAsString()) { RefreshSettings(reader); }

Logger::~Logger() { CloseFile(); }

void Logger::RefreshSettings() { RefreshSettings(&ReadDsnAttribute); }

void Logger::RefreshSettings(const SettingsReader& reader) {
  ApplyDriverWideSettings(FindDriverAttributeFromReg("LogLevel", reader), FindDriverAttributeFromReg("LogPath", reader));
}

void Logger::ApplyDriverWideSettings(const std::optional<std::string>& level_text,
                                     const std::optional<std::string>& path_text) {
  LogLevel level = LogLevel::OFF;
  if (level_text.has_value()) {
    std::optional<LogLevel> parsed = ParseLogLevel(*level_text);
    // An unreadable level, or an active level without a folder, turns logging off instead of
    // keeping the earlier settings.
    if (!parsed.has_value() || (*parsed != LogLevel::OFF && (!path_text.has_value() || path_text->empty()))) {
      Configure(LogLevel::OFF, std::string());
      return;
    }
    level = *parsed;
  }
  Configure(level, path_text.value_or(std::string()));
}

bool Logger::Configure(LogLevel level, std::string folder) {
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  std::lock_guard<std::mutex> lock(mutex_);
  // Comes before any member changes, so a refused folder leaves the previous level, folder and
  // open file in effect.
  if (level != LogLevel::OFF && !IsDirectory(folder)) return false;
  if (level == GetLogLevel() && folder == log_folder_) {
    // These levels may rightly have no open file, so an unchanged configuration is a success
    // without looking at fd_.
    if (level == LogLevel::OFF || level == LogLevel::ERROR || level == LogLevel::WARN) return true;
    return fd_ >= 0;
  }
  // Set before the file is opened, because CreateLogFileStream reads the level and only closes
  // when it is OFF.
  SetLogLevel(level);
  log_folder_ = folder;
  current_file_path_ = level != LogLevel::OFF ? log_folder_ + GetFileName() : std::string();
  // The file is opened by the first line that gets written, so a run without errors or warnings
  // need not leave an empty file.
  if (level == LogLevel::ERROR || level == LogLevel::WARN) {
    CloseFile();
    return true;
  }
  CreateLogFileStream(current_file_path_);
  if (level == LogLevel::OFF) return true;
  return fd_ >= 0;
}

const char* Logger::LogLevelToString(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::ERROR:
      return "ERROR";
    case LogLevel::WARN:
      return "WARN";
    case LogLevel::INFO:
      return "INFO";
    case LogLevel::DEBUG:
      return "DEBUG";
    case LogLevel::TRACE:
      return "TRACE";
    default:
      return "OFF";
  }
}

std::string Logger::GetFileName() const { return kFilePrefix + thread_id_ + "_" + std::to_string(file_counter_) + ".log"; }

std::string Logger::GetCurrentFilePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_file_path_;
}

std::string Logger::GetThreadIdAsString() {
  return PointerText(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pthread_self())));
}

std::string Logger::PointerText(const void* p) {
  // Room for "0x", two hex digits per byte and the terminator: 19 characters with 8-byte pointers.
  char buf[2 + 2 * sizeof(void*) + 1];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
  return buf;
}

std::string Logger::FormatTimestampISO8601() {
  auto now = std::chrono::system_clock::now();
  auto since_epoch = now.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // Only the part beyond whole seconds: 1500 ms after the epoch gives 1 s and 500, printed as
  // 1970-01-01T00:00:01.500Z.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm {};
  gmtime_r(&t, &tm);
  char buf[48];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(millis));
  return buf;
}

// Keeps a value on one log line. Backslashes are doubled so that a real line break stays distinct
// from a backslash followed by n. The trailing space separates the value from the next one.
void Logger::AppendEscaped(std::string& out, const std::string& value) {
  for (char c : value) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back(' ');
}

void Logger::CloseFile() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    // Marks the descriptor as gone, so a second call cannot close a number the process has since
    // reused.
    fd_ = -1;
  }
}

void Logger::CreateLogFileStream(const std::string& path) {
  if (GetLogLevel() == LogLevel::OFF) {
    CloseFile();
    return;
  }
  CloseFile();
  if (!path.empty()) {
    // Owner-only: log lines can carry query text and identifiers.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (fd_ >= 0) return;
  // After a failed open, later lines stop at the level check instead of retrying each time.
  // Because the level is now OFF, configuring the same active level and folder again does reopen
  // the file.
  SetLogLevel(LogLevel::OFF);
  current_file_path_.clear();
}

void Logger::CheckForSizeAndIncrementPrefix() {
  struct stat st {};
  // Checks the path, not the descriptor, so a file deleted or moved away is noticed and created
  // again.
  if (::stat(current_file_path_.c_str(), &st) != 0) {
    CloseFile();
    CreateLogFileStream(current_file_path_);
    return;
  }
  // The size is tested before the write, so a file can pass the limit by the length of its last
  // text.
  if (static_cast<std::uint64_t>(st.st_size) < kMaxFileSize) return;
  CloseFile();
  ++file_counter_;
  current_file_path_ = log_folder_ + GetFileName();
  CreateLogFileStream(current_file_path_);
}

void Logger::WriteAll(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A write may take only part of the text: with 100 bytes left and 60 taken, the loop goes on
    // with 40. Errors other than an interruption drop the rest.
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The text is built before the lock is taken, which keeps the locked part short; lines from
// different threads can therefore land slightly out of timestamp order.
void Logger::WriteLine(LogLevel level, const char* file, int line, const char* function, const std::string& values) {
  std::string text = FormatTimestampISO8601();
  text += ": ";
  text += LogLevelToString(level);
  text += ": tid(";
  text += GetThreadIdAsString();
  text += "): ";
  text += BaseName(file);
  text += "(";
  text += std::to_string(line);
  text += "): ";
  text += function != nullptr ? function : "";
  text += ": ";
  text += values;
  text += "\n";

  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsLevelEnabled(level)) return;
  if (fd_ < 0) {
    CreateLogFileStream(current_file_path_);
    if (fd_ < 0) return;
  }
  CheckForSizeAndIncrementPrefix();
  // Tested again because a failed reopen or rollover has just set the level to OFF and left no
  // descriptor.
  if (IsLevelEnabled(level) && fd_ >= 0) WriteAll(text);
}

// Writes the text as given, adding no prefix or newline, at every level except OFF.
void Logger::LogNvxSdkInfo(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (GetLogLevel() == LogLevel::OFF) return;
  if (fd_ < 0) {
    CreateLogFileStream(current_file_path_);
    if (fd_ < 0) return;
  }
  CheckForSizeAndIncrementPrefix();
  if (GetLogLevel() != LogLevel::OFF && fd_ >= 0) WriteAll(text);
}

namespace ombrel::logging {

namespace {

// Set by the driver's exit steps; from then on no line is written.
std::atomic<bool> g_driver_logger_closed{false};

}  // namespace

Logger& DriverLogger() {
  // Held by a pointer that is never deleted (see the declaration). A failed
  // build is tried again by the next caller.
  static Logger* const logger = [] {
    auto* built = new Logger();
    if (!g_driver_logger_closed.load(std::memory_order_acquire)) {
      g_driver_logger.store(built, std::memory_order_release);
    }
    return built;
  }();
  return *logger;
}

Logger* DriverLoggerSlow() noexcept {
  if (g_driver_logger_closed.load(std::memory_order_acquire)) return nullptr;
  try {
    Logger& logger = DriverLogger();
    // The second look catches a close that happened while the logger was being built.
    return g_driver_logger_closed.load(std::memory_order_acquire) ? nullptr : &logger;
  } catch (...) {
    return nullptr;
  }
}

void CloseDriverLogger() noexcept {
  // Set before the pointer is taken away, so a caller that then finds no pointer is turned back by
  // DriverLoggerSlow.
  g_driver_logger_closed.store(true, std::memory_order_release);
  Logger* logger = g_driver_logger.exchange(nullptr, std::memory_order_acq_rel);
  if (logger == nullptr) return;
  try {
    // Closes the file but keeps the object, so a thread still holding the pointer finds the level
    // OFF. Configure takes the mutex, so a line being written is finished first.
    logger->Configure(LogLevel::OFF, std::string());
  } catch (...) {
    // Exit goes on whatever happens here.
  }
}

// Uses stderr because the logger itself is what failed; a null `what` stands for an exception
// without a message.
void ReportLoggerFailure(const char* what) noexcept {
  if (what != nullptr) {
    std::fprintf(stderr, "Exception from logger: %s\n", what);
  } else {
    std::fputs("Unknown exception from logger\n", stderr);
  }
}

}  // namespace ombrel::logging
