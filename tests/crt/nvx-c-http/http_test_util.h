#pragma once

#include <nvx/common/allocator.h>
#include <nvx/common/logging.h>
#include <nvx/http/http.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace http_test {

/* Collects formatted log lines while it is installed (single-threaded tests only). */
class CapturingLogger {
  public:
    explicit CapturingLogger(nvx_log_level level = NVX_LL_TRACE);
    ~CapturingLogger();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string &needle) const;

  private:
    static int Log(nvx_logger *logger, nvx_log_level level, nvx_log_subject_t subject, const char *format, ...);
    static nvx_log_level GetLevel(nvx_logger *logger, nvx_log_subject_t subject);
    static void CleanUp(nvx_logger *logger);

    nvx_logger_vtable vtable_;
    nvx_logger logger_{};
    nvx_log_level level_;
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

inline nvx_byte_cursor Cur(const std::string &text) {
    return nvx_byte_cursor_from_array(text.data(), text.size());
}

/* A literal's cursor stays valid; a std::string temporary's would not. */
inline nvx_byte_cursor Cur(const char *text) {
    return nvx_byte_cursor_from_c_str(text);
}

inline std::string Str(nvx_byte_cursor cursor) {
    return cursor.ptr ? std::string(reinterpret_cast<const char *>(cursor.ptr), cursor.len) : std::string();
}

/* Runs a python3 script of the oracle folder with arguments; returns its standard output. */
std::string RunOracle(const std::string &script, const std::string &arguments, int *exit_code);

/* A temporary file removed at scope end. */
class TempFile {
  public:
    explicit TempFile(const std::string &contents);
    ~TempFile();
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace http_test
