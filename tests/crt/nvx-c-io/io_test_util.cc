/*
 * Supports the event loop tests with a logger that keeps its lines, a loop that runs closures on
 * its own thread and a task built from a closure. Linking it also registers the environment that
 * initialises the library before the first test. Loop::Run ties the pieces together: it wraps the
 * function in a ClosureTask, schedules it and blocks on a Latch.
 */
#include "io_test_util.h"

#include <cstdarg>
#include <cstdio>

namespace io_test {

namespace {
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new IoEnvironment);
}

CapturingLogger::CapturingLogger(nvx_log_level level)
    : vtable_{Log, GetLevel, CleanUp, nullptr}, level_(level) {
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
    // Longer lines are cut to 1023 characters, so a needle beyond that point is not found.
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->lines_.emplace_back(line);
    self->added_.notify_all();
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

std::vector<size_t> CapturingLogger::Amounts(const std::string &needle, const std::string &also) const {
    std::vector<size_t> amounts;
    for (const std::string &line : Lines()) {
        size_t at = line.find(needle);
        if (at != std::string::npos && line.find(also) != std::string::npos) {
            // Parsing stops at the first character that is not a digit: with needle "read " the
            // line "read 12 bytes" gives 12. A needle with no number after it makes stoull throw.
            amounts.push_back(std::stoull(line.substr(at + needle.size())));
        }
    }
    return amounts;
}

size_t CapturingLogger::Count(const std::string &needle) const {
    size_t n = 0;
    for (const std::string &line : Lines()) {
        n += line.find(needle) != std::string::npos;
    }
    return n;
}

void CapturingLogger::WaitFor(const std::string &needle, size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    // Counts over lines_ directly because the lock is already held, and Count would try to take it
    // again.
    added_.wait(guard, [&] {
        size_t n = 0;
        for (const std::string &line : lines_) {
            n += line.find(needle) != std::string::npos;
        }
        return n >= count;
    });
}

Loop::Loop() {
    loop_ = nvx_event_loop_new_default(nvx_default_allocator(), nvx_high_res_clock_get_ticks);
    EXPECT_NE(nullptr, loop_);
    EXPECT_EQ(0, nvx_event_loop_run(loop_));
}

Loop::~Loop() {
    nvx_event_loop_destroy(loop_);
}

// Must not be called on the loop's own thread, which would then wait for a task that only it can
// run.
void Loop::Run(const std::function<void()> &fn) {
    Latch done;
    ClosureTask task([&](nvx_task_status) {
        fn();
        done.Set();
    });
    nvx_event_loop_schedule_task_now(loop_, &task.task);
    done.Wait();
}

ClosureTask::ClosureTask(std::function<void(nvx_task_status)> f, const char *tag) : fn(std::move(f)) {
    // The task keeps this object's address as its argument, so the object must stay in place until
    // the task has run.
    nvx_task_init(
        &task,
        [](nvx_task *, void *arg, nvx_task_status status) { static_cast<ClosureTask *>(arg)->fn(status); },
        this,
        tag);
}

}  // namespace io_test
