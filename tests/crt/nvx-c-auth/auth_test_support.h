#pragma once

#include <nvx/auth/credentials.h>
#include <nvx/common/allocator.h>
#include <nvx/common/logging.h>

#include "../nvx-c-http/http_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace auth_test {

using http_test::Cur;
using http_test::Str;

/* Collects formatted log lines of every level while it is installed. */
using http_test::CapturingLogger;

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

/*
 * An allocator that counts its blocks and looks for a marker (a secret) in every block it frees, so a test can show
 * that secrets are zeroed before their memory goes back.
 */
class TrackingAllocator {
  public:
    explicit TrackingAllocator(std::string marker = std::string());
    nvx_allocator *get() { return &allocator_; }
    int BlocksFreedWithMarker() const;
    size_t LiveBlocks() const;
    size_t Acquisitions() const;

  private:
    static void *Acquire(nvx_allocator *allocator, size_t size);
    static void Release(nvx_allocator *allocator, void *block);

    nvx_allocator allocator_{};
    std::string marker_;
    mutable std::mutex lock_;
    std::map<void *, size_t> sizes_;
    size_t acquisitions_ = 0;
    int blocks_with_marker_ = 0;
};

/* Runs a python3 script of tests/support with arguments and standard input; returns its standard output. */
std::string RunSupportScript(
    const std::string &script,
    const std::string &arguments,
    const std::string &input,
    int *exit_code);

}  // namespace auth_test
