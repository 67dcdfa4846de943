#pragma once

#include <nvx/common/clock.h>
#include <nvx/common/logging.h>
#include <nvx/io/event_loop.h>
#include <nvx/io/io.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace io_test {

/* Initialises the library once for the whole test program. */
class IoEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { nvx_io_library_init(nvx_default_allocator()); }
    void TearDown() override { nvx_io_library_clean_up(); }
};

/*
 * Collects formatted log lines. Install it before any loop thread starts and remove it after they
 * have all ended: the process-wide logger pointer is not meant to change under running threads.
 */
class CapturingLogger {
  public:
    explicit CapturingLogger(nvx_log_level level = NVX_LL_TRACE);
    ~CapturingLogger();
    std::vector<std::string> Lines() const;
    size_t Count(const std::string &needle) const;
    /* The numbers written right after the needle on the lines that also hold `also`, in order. */
    std::vector<size_t> Amounts(const std::string &needle, const std::string &also = "") const;
    /* Waits until at least count lines contain the needle. */
    void WaitFor(const std::string &needle, size_t count = 1);

  private:
    static int Log(nvx_logger *logger, nvx_log_level level, nvx_log_subject_t subject, const char *format, ...);
    static nvx_log_level GetLevel(nvx_logger *logger, nvx_log_subject_t subject);
    static void CleanUp(nvx_logger *logger);

    nvx_logger_vtable vtable_;
    nvx_logger logger_{};
    nvx_log_level level_;
    mutable std::mutex lock_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
};

/* A one-shot signal between threads. */
class Latch {
  public:
    void Set() {
        std::lock_guard<std::mutex> guard(lock_);
        set_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(lock_);
        cv_.wait(guard, [this] { return set_; });
    }
    bool IsSet() {
        std::lock_guard<std::mutex> guard(lock_);
        return set_;
    }

  private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool set_ = false;
};

/* A started kqueue loop, destroyed at scope end. */
class Loop {
  public:
    Loop();
    ~Loop();
    nvx_event_loop *get() const { return loop_; }
    /* Runs fn on the loop's thread and waits for it. */
    void Run(const std::function<void()> &fn);

  private:
    nvx_event_loop *loop_;
};

/* A task whose function is a closure; it records how it ran. */
struct ClosureTask {
    nvx_task task{};
    std::function<void(nvx_task_status)> fn;
    explicit ClosureTask(std::function<void(nvx_task_status)> f, const char *tag = "test_task");
};

}  // namespace io_test
