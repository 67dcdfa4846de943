// The kqueue layer keeps its records in standard containers, outside the runtime's allocator. A loop whose
// queue or wake-up registration cannot be recorded fails the group's start with NVX_ERROR_OOM and closes
// what it opened; the next start, with memory back, makes a group that runs.
//
// The executable replaces the global operator new for this (see FailingOperatorNew.h); the file is not
// part of the ThreadSanitizer build, whose runtime owns operator new.

#include "io_test_util.h"

#include "../../support/FailingOperatorNew.h"

#include <nvx/common/error.h>
#include <nvx/common/thread.h>
#include <nvx/io/event_loop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

// Test files are compiled several to a unit: this file's names stay its own.
namespace loop_start_out_of_memory_test {

namespace {

/* A guard against hangs only: every wait here normally ends in milliseconds. */
constexpr auto kHangBound = std::chrono::seconds(60);

struct Latch {
    std::mutex lock;
    std::condition_variable cv;
    bool set = false;
    static void Fire(void *user_data) { static_cast<Latch *>(user_data)->Set(); }
    void Set() {
        std::lock_guard<std::mutex> guard(lock);
        set = true;
        cv.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> guard(lock);
        return cv.wait_for(guard, kHangBound, [&] { return set; });
    }
};

nvx_event_loop_group *OneLoopGroup(Latch *gone) {
    nvx_shutdown_callback_options shutdown{Latch::Fire, gone};
    nvx_event_loop_group_options options{};
    options.loop_count = 1;
    options.shutdown_options = &shutdown;
    return nvx_event_loop_group_new(nvx_default_allocator(), &options);
}

/* Starts a group, runs one task on its loop and shuts it down. */
void ExpectAGroupThatRuns() {
    Latch gone;
    nvx_event_loop_group *group = OneLoopGroup(&gone);
    ASSERT_NE(nullptr, group) << nvx_error_name(nvx_last_error());
    Latch ran;
    io_test::ClosureTask task([&](nvx_task_status) { ran.Set(); });
    nvx_event_loop_schedule_task_now(nvx_event_loop_group_get_next_loop(group), &task.task);
    EXPECT_TRUE(ran.Wait());
    nvx_event_loop_group_release(group);
    EXPECT_TRUE(gone.Wait());
}

TEST(LoopStartOutOfMemory, AFailedQueueRecordFailsTheStartWithOomAndTheNextStartRuns) {
    bool completed = false;
    size_t failed_starts = 0;
    for (size_t n = 1; n < 32 && !completed; ++n) {
        SCOPED_TRACE("kqueue allocation " + std::to_string(n));
        Latch gone;
        nvx_event_loop_group *group = nullptr;
        int error = 0;
        size_t calls = 0;
        {
            nvx_test::FailingOperatorNewScope failing(n);
            nvx_reset_error();
            group = OneLoopGroup(&gone);
            error = group ? 0 : nvx_last_error();
            calls = nvx_test::OperatorNewCalls();
        }
        completed = calls < n;
        if (group == nullptr) {
            ++failed_starts;
            EXPECT_EQ(NVX_ERROR_OOM, error) << nvx_error_name(error);
            ExpectAGroupThatRuns();
            continue;
        }
        nvx_event_loop_group_release(group);
        EXPECT_TRUE(gone.Wait());
    }
    EXPECT_TRUE(completed) << "the start kept allocating";
    /* The queue's record and the wake-up pipe's record: both are places the start can fail. */
    EXPECT_GE(failed_starts, 1u);
    nvx_thread_join_all_managed();
}

}  // namespace

}  // namespace loop_start_out_of_memory_test
