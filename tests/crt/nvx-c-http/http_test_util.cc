#include "http_test_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include "TempFolder.h"

namespace http_test {

namespace {

class HttpEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { nvx_http_library_init(nvx_default_allocator()); }
    void TearDown() override { nvx_http_library_clean_up(); }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new HttpEnvironment);

}  // namespace

CapturingLogger::CapturingLogger(nvx_log_level level) : vtable_{Log, GetLevel, CleanUp, nullptr}, level_(level) {
    logger_.vtable = &vtable_;
    logger_.allocator = nvx_default_allocator();
    logger_.p_impl = this;
    nvx_logger_set(&logger_);
}

CapturingLogger::~CapturingLogger() {
    nvx_logger_set(nullptr);
}

int CapturingLogger::Log(nvx_logger *logger, nvx_log_level, nvx_log_subject_t, const char *format, ...) {
    auto *self = static_cast<CapturingLogger *>(logger->p_impl);
    char line[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->lines_.emplace_back(line);
    return 0;
}

nvx_log_level CapturingLogger::GetLevel(nvx_logger *logger, nvx_log_subject_t) {
    return static_cast<CapturingLogger *>(logger->p_impl)->level_;
}

void CapturingLogger::CleanUp(nvx_logger *) {}

std::vector<std::string> CapturingLogger::Lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

bool CapturingLogger::Contains(const std::string &needle) const {
    for (const std::string &line : Lines()) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string RunOracle(const std::string &script, const std::string &arguments, int *exit_code) {
    // ctest gives the source tree in the environment; a test binary run by hand has it compiled in, so
    // that the oracle is found from any working directory.
    const char *source_dir = std::getenv("OMBREL_SOURCE_DIR");
    if (source_dir == nullptr || *source_dir == '\0') {
        source_dir = OMBREL_SOURCE_DIR;
    }
    std::string dir = std::string(source_dir) + "/tests/crt/nvx-c-http/oracle";
    std::string command = "python3 '" + dir + "/" + script + "' " + arguments;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *exit_code = -1;
        return "";
    }
    std::string output;
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, n);
    }
    *exit_code = pclose(pipe);
    return output;
}

TempFile::TempFile(const std::string &contents) {
    std::string name = OmbrelTest::TempPattern("nvx_http_test");
    int fd = mkstemp(name.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        close(fd);
    }
    path_ = name;
    std::ofstream out(path_, std::ios::binary);
    out << contents;
}

TempFile::~TempFile() {
    std::remove(path_.c_str());
}

}  // namespace http_test
