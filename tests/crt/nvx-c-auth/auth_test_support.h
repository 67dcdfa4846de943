#pragma once

#include <nvx/auth/credentials.h>
#include <nvx/common/allocator.h>
#include <nvx/common/logging.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace auth_test {

inline nvx_byte_cursor Cur(const std::string &text) {
    return nvx_byte_cursor_from_array(text.data(), text.size());
}

/* A literal's cursor stays valid; a temporary std::string's would not. */
inline nvx_byte_cursor Cur(const char *text) {
    return nvx_byte_cursor_from_c_str(text);
}

inline std::string Str(nvx_byte_cursor cursor) {
    return cursor.ptr ? std::string(reinterpret_cast<const char *>(cursor.ptr), cursor.len) : std::string();
}

struct LogLine {
    nvx_log_level level;
    nvx_log_subject_t subject;
    std::string text;
};

/* Collects formatted log lines of every level while it is installed. */
class CapturingLogger {
  public:
    CapturingLogger();
    ~CapturingLogger();
    std::vector<LogLine> Lines() const;
    bool Contains(const std::string &needle) const;

  private:
    static int Log(nvx_logger *logger, nvx_log_level level, nvx_log_subject_t subject, const char *format, ...);
    static nvx_log_level GetLevel(nvx_logger *logger, nvx_log_subject_t subject);
    static void CleanUp(nvx_logger *logger);

    nvx_logger_vtable vtable_;
    nvx_logger logger_{};
    mutable std::mutex lock_;
    std::vector<LogLine> lines_;
};

/* Sets or unsets an environment variable for the scope, restoring the earlier state after. */
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();

  private:
    std::string name_;
    bool had_value_;
    std::string old_value_;
};

/* Counts shutdown callbacks. */
struct ShutdownCounter {
    int count = 0;
    nvx_credentials_provider_shutdown_options Options() { return {&ShutdownCounter::Callback, this}; }
    static void Callback(void *user_data) { ++static_cast<ShutdownCounter *>(user_data)->count; }
};

/* Runs a python3 script of tests/support with standard input; returns its standard output. */
std::string RunSupportScript(const std::string &script, const std::string &input, int *exit_code);

}  // namespace auth_test
