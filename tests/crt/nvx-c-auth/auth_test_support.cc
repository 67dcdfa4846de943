#include "auth_test_support.h"

#include <nvx/auth/auth.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include "TempFolder.h"

namespace auth_test {

namespace {

class AuthEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { nvx_auth_library_init(nvx_default_allocator()); }
    void TearDown() override { nvx_auth_library_clean_up(); }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new AuthEnvironment);

}  // namespace

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_value_ = old != nullptr;
    if (old) {
        old_value_ = old;
    }
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_value_) {
        setenv(name_.c_str(), old_value_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

TrackingAllocator::TrackingAllocator(std::string marker) : marker_(std::move(marker)) {
    allocator_.mem_acquire = &TrackingAllocator::Acquire;
    allocator_.mem_release = &TrackingAllocator::Release;
    allocator_.impl = this;
}

void *TrackingAllocator::Acquire(nvx_allocator *allocator, size_t size) {
    auto *self = static_cast<TrackingAllocator *>(allocator->impl);
    void *block = malloc(size);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->sizes_[block] = size;
    ++self->acquisitions_;
    return block;
}

void TrackingAllocator::Release(nvx_allocator *allocator, void *block) {
    auto *self = static_cast<TrackingAllocator *>(allocator->impl);
    {
        std::lock_guard<std::mutex> guard(self->lock_);
        size_t size = self->sizes_[block];
        self->sizes_.erase(block);
        if (!self->marker_.empty() && memmem(block, size, self->marker_.data(), self->marker_.size()) != nullptr) {
            ++self->blocks_with_marker_;
        }
    }
    free(block);
}

int TrackingAllocator::BlocksFreedWithMarker() const {
    std::lock_guard<std::mutex> guard(lock_);
    return blocks_with_marker_;
}

size_t TrackingAllocator::LiveBlocks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sizes_.size();
}

size_t TrackingAllocator::Acquisitions() const {
    std::lock_guard<std::mutex> guard(lock_);
    return acquisitions_;
}

std::string RunSupportScript(
    const std::string &script,
    const std::string &arguments,
    const std::string &input,
    int *exit_code) {
    const char *source_dir = getenv("OMBREL_SOURCE_DIR");
    std::string dir = source_dir ? source_dir : ".";
    std::string input_path = OmbrelTest::TempPattern("nvx_auth_test_");
    int fd = mkstemp(input_path.data());
    if (fd < 0) {
        *exit_code = -1;
        return {};
    }
    FILE *file = fdopen(fd, "w");
    fwrite(input.data(), 1, input.size(), file);
    fclose(file);
    std::string command = "/usr/bin/python3 '" + dir + "/tests/support/" + script + "' " + arguments + " < '" + input_path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe) {
        char buffer[4096];
        size_t read = 0;
        while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, read);
        }
        int status = pclose(pipe);
        *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        *exit_code = -1;
    }
    unlink(input_path.c_str());
    return output;
}

}  // namespace auth_test
