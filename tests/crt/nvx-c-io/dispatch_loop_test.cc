// The dispatch-queue loop: iterations on a serial queue, hand-over order, delayed iterations, stop and
// run, destruction that cancels what is left, and its completion-style I/O.

#include "io_test_util.h"

#include <platform/dispatch.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

// Test files are compiled several to a unit: this file's names stay its own.
namespace dispatch_loop_test {

using namespace io_test;

namespace {

/* The loop's clock seam: the real monotonic clock, with a count of reads. */
std::atomic<int> g_clock_reads{0};
// Hands back the real clock's own return code, so the loop sees success or failure as it would
// without the count. The counter is atomic because the loop's iterations and the test's thread can
// both read the clock.
int CountingClock(uint64_t *now) {
    g_clock_reads++;
    return nvx_high_res_clock_get_ticks(now);
}

// The loop comes back created but not started: a test calls nvx_event_loop_run() when it wants
// iterations, and owns the loop until nvx_event_loop_destroy(). Options that are not set here stay
// zero.
nvx_event_loop *NewDispatchLoop() {
    nvx_event_loop_options options{};
    options.clock = CountingClock;
    options.type = NVX_EVENT_LOOP_DISPATCH_QUEUE;
    return nvx_event_loop_new(nvx_default_allocator(), &options);
}

// Builds the prefix that ties a log line to one loop. Tests join it to a message before counting,
// so that lines of another loop are not counted. It formats only the address and does not read the
// loop, so it can still be used after the loop is destroyed.
std::string LoopId(nvx_event_loop *loop) {
    char id[64];
    snprintf(id, sizeof(id), "id=%p: ", static_cast<void *>(loop));
    return id;
}

/* Records the order in which tasks ran and the iteration each ran in. */
struct Journal {
    // Guards order, which tasks append to on the loop's thread while the test reads it from its
    // own.
    std::mutex lock;
    std::vector<int> order;
    void Add(int value) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(value);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the lock.
    std::vector<int> Get() {
        std::lock_guard<std::mutex> guard(lock);
        return order;
    }
};

struct QueueCatcher {
    nvx_io_handle handle{};
    int calls = 0;
    void *queue = nullptr;
    QueueCatcher() {
        handle.data.handle = this;
        // set_queue takes a plain function, so the lambda captures nothing and finds its catcher
        // through the handle.
        handle.set_queue = [](nvx_io_handle *h, void *queue) {
            auto *self = static_cast<QueueCatcher *>(h->data.handle);
            self->calls++;
            self->queue = queue;
        };
    }
};

TEST(DispatchLoop, TaskBeforeRunWaitsThenRunsInTheFirstIteration) {
    CapturingLogger log(NVX_LL_TRACE);
    nvx_event_loop *loop = NewDispatchLoop();
    ASSERT_NE(nullptr, loop);
    // The colon and space that end LoopId() come directly before the message, so the joined text
    // has to match the log line without a gap.
    EXPECT_EQ(1u, log.Count(LoopId(loop) + "Apple dispatch queue created with id: com.norvex.ombrel.crt.io.dispatchloop."));
    Latch ran;
    ClosureTask task([&](nvx_task_status status) {
        EXPECT_EQ(NVX_TASK_STATUS_RUN_READY, status);
        EXPECT_TRUE(nvx_event_loop_thread_is_callers_thread(loop));
        ran.Set();
    });
    nvx_event_loop_schedule_task_now(loop, &task.task);
    // A suspended loop submits no iteration at all, so nothing can run the task yet.
    EXPECT_EQ(0u, log.Count("Scheduling run iteration on event loop."));
    // Asks without blocking: waiting here would never end, because the task needs the run() below.
    EXPECT_FALSE(ran.IsSet());
    EXPECT_EQ(0, nvx_event_loop_run(loop));
    ran.Wait();
    EXPECT_EQ(1u, log.Count(LoopId(loop) + "Starting event-loop thread."));
    // run() twice changes nothing.
    EXPECT_EQ(0, nvx_event_loop_run(loop));
    EXPECT_EQ(1u, log.Count(LoopId(loop) + "Starting event-loop thread."));
    nvx_event_loop_destroy(loop);
    // Checked straight after destroy returns, which requires the destruction to be complete by
    // then and not merely begun.
    EXPECT_EQ(1u, log.Count(LoopId(loop) + "Destroyed Dispatch Queue Event Loop."));
}

// Two threads hand over 2000 tasks each, and the order in which they ran must equal the order in
// which they were handed over. Equal lists also prove that no task was lost or run twice.
TEST(DispatchLoop, TasksFromTwoThreadsRunInHandOverOrderOnePerTaskOnce) {
    nvx_event_loop *loop = NewDispatchLoop();
    ASSERT_NE(nullptr, loop);
    ASSERT_EQ(0, nvx_event_loop_run(loop));
    constexpr int kPerThread = 2000;
    Journal ran;
    std::vector<int> handed;
    std::mutex hand_over;  // defines the hand-over order across the two threads
    // The loop is given the address of the task inside each ClosureTask. Holding them by pointer
    // keeps those addresses fixed while the vector grows, and all are built before a feeding
    // thread starts.
    std::vector<std::unique_ptr<ClosureTask>> tasks;
    Latch all_done;
    std::atomic<int> off_loop{0};
    std::atomic<int> count{0};
    for (int i = 0; i < 2 * kPerThread; ++i) {
        // The index is captured by value because the loop variable moves on long before the task
        // runs.
        tasks.push_back(std::make_unique<ClosureTask>([&, i](nvx_task_status status) {
            if (status != NVX_TASK_STATUS_RUN_READY || !nvx_event_loop_thread_is_callers_thread(loop)) {
                off_loop++;
            }
            ran.Add(i);
            // The increment gives each task a different number, so exactly one of them sees 4000
            // and sets the latch.
            if (++count == 2 * kPerThread) {
                all_done.Set();
            }
        }));
    }
    auto feed = [&](int first) {
        for (int i = 0; i < kPerThread; ++i) {
            // One lock covers both the note in handed and the scheduling. Without it the other
            // thread could slip in between the two steps, and handed would no longer show the real
            // order.
            std::lock_guard<std::mutex> guard(hand_over);
            handed.push_back(first + i);
            nvx_event_loop_schedule_task_now(loop, &tasks[first + i]->task);
        }
    };
    std::thread a(feed, 0), b(feed, kPerThread);
    a.join();
    b.join();
    all_done.Wait();
    // Reading handed without its lock is fine here because both feeding threads have been joined.
    EXPECT_EQ(handed, ran.Get());
    EXPECT_EQ(0, off_loop.load());
    nvx_event_loop_destroy(loop);
}

// Uses the number of "running scheduled tasks." lines logged so far as the iteration's number. If
// the outer task reads 1, the inner one has to read at least 2.
TEST(DispatchLoop, TaskScheduledByATaskRunsInALaterIteration) {
    CapturingLogger log(NVX_LL_TRACE);
    nvx_event_loop *loop = NewDispatchLoop();
    ASSERT_NE(nullptr, loop);
    ASSERT_EQ(0, nvx_event_loop_run(loop));
    const std::string tick = LoopId(loop) + "running scheduled tasks.";
    size_t outer_tick = 0, inner_tick = 0;
    Latch done;
    // Declared before outer, whose closure refers to it.
    ClosureTask inner([&](nvx_task_status) {
        inner_tick = log.Count(tick);
        done.Set();
    });
    ClosureTask outer([&](nvx_task_status) {
        outer_tick = log.Count(tick);
        nvx_event_loop_schedule_task_now(loop, &inner.task);
        // Both sit in the same iteration's scheduler otherwise; this one must wait.
        EXPECT_FALSE(done.IsSet());
    });
    nvx_event_loop_schedule_task_now(loop, &outer.task);
    // The two tick values are plain variables: both are written before the latch is set and read
    // only after this wait.
    done.Wait();
    EXPECT_GT(inner_tick, outer_tick);
    nvx_event_loop_destroy(loop);
}

TEST(DispatchLoop, FutureTaskIsReachedByDelaysOfAtMostOneSecondAndNeverRunsEarly) {
    CapturingLogger log(NVX_LL_TRACE);
    nvx_event_loop *loop = NewDispatchLoop();
    ASSERT_NE(nullptr, loop);
    ASSERT_EQ(0, nvx_event_loop_run(loop));
    uint64_t now = 0;
    // Read through the loop, so that the due time and the time at which the task ran come from the
    // same clock.
    ASSERT_EQ(0, nvx_event_loop_current_clock_time(loop, &now));
    const uint64_t due = now + 1300000000ULL;
    uint64_t ran_at = 0;
    Latch done;
    ClosureTask task([&](nvx_task_status status) {
        EXPECT_EQ(NVX_TASK_STATUS_RUN_READY, status);
        nvx_event_loop_current_clock_time(loop, &ran_at);
        done.Set();
    });
    nvx_event_loop_schedule_task_future(loop, &task.task, due);
    done.Wait();
    EXPECT_GE(ran_at, due);
    // The text ends exactly where the number starts, so the parse below begins at the first digit
    // and stops at the first character that is not one.
    const std::string prefix = LoopId(loop) + "Scheduling future run iteration on event loop with next occurring in ";
    int delayed = 0;
    for (const std::string &line : log.Lines()) {
        size_t at = line.find(prefix);
        if (at == std::string::npos) {
            continue;
        }
        delayed++;
        unsigned long long delay = std::strtoull(line.c_str() + at + prefix.size(), nullptr, 10);
        // Each logged delay has to respect the cap of 1000000000 ns. Adding the line to the
        // message shows which one broke it.
        EXPECT_LE(delay, 1000000000ULL) << line;
    }
    // 1.3 s away: one capped delay of a second, then the rest.
    EXPECT_GE(delayed, 2);
    nvx_event_loop_destroy(loop);
}

/* The default allocator's blocks, with every acquisition refused while `fail` is set. */
struct RefusingAllocator {
    nvx_allocator base{};
    // Atomic because the test switches it while the loop's thread may be allocating.
    std::atomic<bool> fail{false};
    // Blocks handed out and not yet given back. It has to be back at 0 once the loop is destroyed,
    // which shows that failed submissions leaked nothing.
    std::atomic<long> live{0};
    RefusingAllocator() {
        base.mem_acquire = [](nvx_allocator *a, size_t size) -> void * {
            auto *self = static_cast<RefusingAllocator *>(a->impl);
            if (self->fail) {
                // Refused requests return before the count is raised, so only blocks that will be
                // released are counted.
                return nullptr;
            }
            ++self->live;
            return std::malloc(size);
        };
        // Releasing ignores the fail flag: memory taken before the refusals can still be given
        // back during them.
        base.mem_release = [](nvx_allocator *a, void *ptr) {
            --static_cast<RefusingAllocator *>(a->impl)->live;
            std::free(ptr);
        };
        base.impl = this;
    }
};

/* Waits at most ten seconds: a lost wake-up fails the test instead of hanging it. */
bool WaitBounded(Latch &latch) {
    // Polls in up to 10000 sleeps of a nominal millisecond, leaving as soon as the latch is set.
    for (int i = 0; i < 10000 && !latch.IsSet(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Looks once more, so that a latch set during the last sleep still counts as a success.
    return latch.IsSet();
}

// The loop is created and warmed up with memory available, then every acquisition is refused while
// two tasks are handed over. Both must still run with the ready status, and the future one not
// before its time.
TEST(DispatchLoop, TasksHandedOverWhileIterationsCannotBeAllocatedStillRunAndNotEarly) {
    RefusingAllocator allocator;
    nvx_event_loop_options options{};
    options.clock = CountingClock;
    options.type = NVX_EVENT_LOOP_DISPATCH_QUEUE;
    nvx_event_loop *loop = nvx_event_loop_new(&allocator.base, &options);
    ASSERT_NE(nullptr, loop);
    ASSERT_EQ(0, nvx_event_loop_run(loop));
    // Let the first iteration end, so that the next hand-over has to submit one of its own.
    Latch first;
    ClosureTask warm([&](nvx_task_status) { first.Set(); });
    nvx_event_loop_schedule_task_now(loop, &warm.task);
    ASSERT_TRUE(WaitBounded(first));
    // The warm-up task sets its latch from inside the iteration, which is therefore still
    // executing when the wait returns. The pause gives it time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    allocator.fail = true;
    uint64_t now = 0;
    ASSERT_EQ(0, nvx_event_loop_current_clock_time(loop, &now));
    // Due in 50 ms: far enough to show an early run, and short against the bounded wait.
    const uint64_t due = now + 50000000ULL;
    uint64_t future_ran_at = 0;
    Latch ran_now, ran_future;
    ClosureTask at_once([&](nvx_task_status status) {
        EXPECT_EQ(NVX_TASK_STATUS_RUN_READY, status);
        ran_now.Set();
    });
    ClosureTask later([&](nvx_task_status status) {
        EXPECT_EQ(NVX_TASK_STATUS_RUN_READY, status);
        nvx_event_loop_current_clock_time(loop, &future_ran_at);
        ran_future.Set();
    });
    // The future task goes first, so the immediate one is handed over while a later task is
    // already waiting and must not be held back by it.
    nvx_event_loop_schedule_task_future(loop, &later.task, due);
    nvx_event_loop_schedule_task_now(loop, &at_once.task);
    EXPECT_TRUE(WaitBounded(ran_now));
    EXPECT_TRUE(WaitBounded(ran_future));
    EXPECT_GE(future_ran_at, due);

    // With memory back the loop goes on as before.
    allocator.fail = false;
    Latch after;
    ClosureTask again([&](nvx_task_status) { after.Set(); });
    nvx_event_loop_schedule_task_now(loop, &again.task);
    EXPECT_TRUE(WaitBounded(after));
    nvx_event_loop_destroy(loop);
    EXPECT_EQ(0, allocator.live.load());
}

// Checks when a future task causes a delayed iteration to be submitted: not while an iteration is
// executing, once when that iteration ends, and not again for a task due later than what is
// already pending.
TEST(DispatchLoop, LaterFutureTaskSubmitsNoIterationEarlierOneDoes) {
    CapturingLogger log(NVX_LL_TRACE);
    nvx_event_loop *loop = NewDispatchLoop();
    ASSERT_NE(nullptr, loop);
    ASSERT_EQ(0, nvx_event_loop_run(loop));
    const std::string delayed = LoopId(loop) + "Scheduling future run iteration";
    // Park the loop's iterations behind a blocked task, so pending iterations stay pending.
    Latch in_blocker, release_blocker;
    ClosureTask blocker([&](nvx_task_status) {
        in_blocker.Set();
        release_blocker.Wait();
    });
    nvx_event_loop_schedule_task_now(loop, &blocker.task);
    // From here the blocker is known to be executing, so the tasks below meet a busy loop and not
    // an idle one.
    in_blocker.Wait();
    // While an iteration executes nothing is submitted; the iteration's end submits one for the earliest.
    uint64_t now = 0;
    nvx_event_loop_current_clock_time(loop, &now);
    std::atomic<int> runs{0};
    ClosureTask far([&](nvx_task_status) { runs++; });
    ClosureTask near([&](nvx_task_status) { runs++; });
    nvx_event_loop_schedule_task_future(loop, &far.task, now + 3600ULL * 1000000000ULL);
    // Due 100 seconds before far although handed over after it, so the hand-over order and the due
    // order differ.
    nvx_event_loop_schedule_task_future(loop, &near.task, now + 3500ULL * 1000000000ULL);
    EXPECT_EQ(0u, log.Count(delayed));
    release_blocker.Set();
    // The line is logged on the loop's side after the blocker returns, so the test waits for it to
    // appear before counting.
    log.WaitFor(delayed, 1);
    // The iteration at the end moved both into the scheduler; its one delayed successor is capped.
    ClosureTask later([&](nvx_task_status) { runs++; });
    // Due at 3700 s, after both tasks already in the scheduler, so the pending iteration comes
    // early enough and the count stays at 1.
    nvx_event_loop_schedule_task_future(loop, &later.task, now + 3700ULL * 1000000000ULL);
    EXPECT_EQ(1u, log.Count(delayed));
    nvx_event_loop_destroy(loop);
    EXPECT_EQ(3, runs.load());  // each cancelled once by the destruction
}

// A warm-up task first proves that the loop is running. After the stop, a new task is accepted but
// neither runs nor causes an iteration until run() is called again.
TEST(DispatchLoop, StopHoldsTasksUntilRunAgain) {
    CapturingLogger log(NVX_LL_TRACE);
    nvx_event_loop *loop = NewDispatchLoop();
    ASSERT_NE(nullptr, loop);
    ASSERT_EQ(0, nvx_event_loop_run(loop));
    Latch first;
    ClosureTask warm([&](nvx_task_status) { first.Set(); });
    nvx_event_loop_schedule_task_now(loop, &warm.task);
    first.Wait();
    EXPECT_EQ(0, nvx_event_loop_stop(loop));
    // The second stop succeeds without doing anything, which is why the suspending line is
    // expected once.
    EXPECT_EQ(0, nvx_event_loop_stop(loop));
    EXPECT_EQ(1u, log.Count(LoopId(loop) + "Suspending event loop's dispatch queue thread."));
    EXPECT_EQ(0, nvx_event_loop_wait_for_stop_completion(loop));
    // Taken after the stop, as a baseline: the earlier task already caused submissions, so the
    // check below compares counts and does not expect 0.
    const size_t submitted = log.Count(LoopId(loop) + "Scheduling run iteration on event loop.");
    Latch ran;
    ClosureTask task([&](nvx_task_status status) {
        EXPECT_EQ(NVX_TASK_STATUS_RUN_READY, status);
        ran.Set();
    });
    nvx_event_loop_schedule_task_now(loop, &task.task);
    EXPECT_EQ(submitted, log.Count(LoopId(loop) + "Scheduling run iteration on event loop."));
    EXPECT_FALSE(ran.IsSet());
    EXPECT_EQ(0, nvx_event_loop_run(loop));
    ran.Wait();
    nvx_event_loop_destroy(loop);
}

// Three tasks are pending and two of them hand over one more each when cancelled, which makes
// five: far, parent, child_parent, child and grandchild. Destruction has to keep going until these
// late arrivals have been cancelled too.
TEST(DispatchLoop, DestroyCancelsEachPendingTaskOnceAlsoThoseTheyHandOver) {
    // A loop that was never run has had no iteration to move tasks along, so destruction is tried
    // from both states.
    for (bool started : {true, false}) {
        SCOPED_TRACE(started ? "running loop" : "never run");
        nvx_event_loop *loop = NewDispatchLoop();
        ASSERT_NE(nullptr, loop);
        if (started) {
            ASSERT_EQ(0, nvx_event_loop_run(loop));
        }
        uint64_t now = 0;
        nvx_event_loop_current_clock_time(loop, &now);
        std::atomic<int> cancelled{0}, ready{0}, on_loop{0};
        auto count = [&](nvx_task_status status) {
            (status == NVX_TASK_STATUS_CANCELED ? cancelled : ready)++;
            if (nvx_event_loop_thread_is_callers_thread(loop)) {
                on_loop++;
            }
        };
        ClosureTask child(count);
        ClosureTask grandchild(count);
        ClosureTask parent([&](nvx_task_status status) {
            count(status);
            nvx_event_loop_schedule_task_now(loop, &child.task);
        });
        ClosureTask child_parent([&](nvx_task_status status) {
            count(status);
            // Scheduled two hours ahead during the destruction, so it cannot become due and can
            // only end by being cancelled.
            nvx_event_loop_schedule_task_future(loop, &grandchild.task, now + 7200ULL * 1000000000ULL);
        });
        ClosureTask far(count);
        nvx_event_loop_schedule_task_future(loop, &far.task, now + 3600ULL * 1000000000ULL);
        nvx_event_loop_schedule_task_future(loop, &parent.task, now + 3600ULL * 1000000000ULL);
        nvx_event_loop_schedule_task_future(loop, &child_parent.task, now + 3600ULL * 1000000000ULL);
        nvx_event_loop_destroy(loop);
        // Read without any wait: all five tasks must have been run by the time destroy returns,
        // since they and the counters live on this stack.
        EXPECT_EQ(5, cancelled.load());
        EXPECT_EQ(0, ready.load());
        // The loop counts the thread that cancels as its own, even when it was never run. A task
        // may therefore ask the same question during destruction as in an iteration.
        EXPECT_EQ(5, on_loop.load());
    }
}

// Shared by the functions queued below, which get it as their plain context pointer. It has to
// outlive them, which waiting for done ensures.
struct QueueProbe {
    nvx_event_loop *loop;
    std::atomic<int> on_loop{0};
    Latch done;
};

TEST(DispatchLoop, OnlyARunningIterationIsTheLoopsThread) {
    nvx_event_loop *loop = NewDispatchLoop();
    ASSERT_NE(nullptr, loop);
    ASSERT_EQ(0, nvx_event_loop_run(loop));
    EXPECT_FALSE(nvx_event_loop_thread_is_callers_thread(loop));
    // Connecting a handle is the way to get hold of the loop's own queue from outside.
    QueueCatcher catcher;
    ASSERT_EQ(0, nvx_event_loop_connect_handle_to_io_completion_port(loop, &catcher.handle));
    ASSERT_NE(nullptr, catcher.queue);
    // A function on the loop's own queue, outside any iteration, is not on the loop's thread.
    QueueProbe probe;
    probe.loop = loop;
    for (int i = 0; i < 50; ++i) {
        dispatch_async_f(static_cast<dispatch_queue_t>(catcher.queue), &probe, [](void *p) {
            auto *self = static_cast<QueueProbe *>(p);
            if (nvx_event_loop_thread_is_callers_thread(self->loop)) {
                self->on_loop++;
            }
        });
    }
    // Queued last on a serial queue, so when it runs the 50 checks before it have finished and the
    // counter is final.
    dispatch_async_f(static_cast<dispatch_queue_t>(catcher.queue), &probe, [](void *p) {
        static_cast<QueueProbe *>(p)->done.Set();
    });
    probe.done.Wait();
    EXPECT_EQ(0, probe.on_loop.load());
    nvx_event_loop_destroy(loop);
}

// The loop is never run here: the queue exists from creation, so a handle can be connected before
// the start.
TEST(DispatchLoop, CompletionPortGetsTheQueueReadinessIsRefused) {
    CapturingLogger log(NVX_LL_TRACE);
    nvx_event_loop *loop = NewDispatchLoop();
    ASSERT_NE(nullptr, loop);
    QueueCatcher catcher;
    EXPECT_EQ(0, nvx_event_loop_connect_handle_to_io_completion_port(loop, &catcher.handle));
    EXPECT_EQ(1, catcher.calls);
    const char *label = dispatch_queue_get_label(static_cast<dispatch_queue_t>(catcher.queue));
    // The fixed prefix takes 38 characters, which leaves 36 for the part that follows it.
    EXPECT_EQ(74u, strlen(label));
    EXPECT_EQ(0, strncmp(label, "com.norvex.ombrel.crt.io.dispatchloop.", 38));
    char handle_line[96];
    // The catcher's own address is expected because its constructor stored that in the handle's
    // data.
    snprintf(handle_line, sizeof(handle_line), "subscribing to events on handle %p", static_cast<void *>(&catcher));
    EXPECT_EQ(1u, log.Count(handle_line));

    nvx_io_handle handle{};
    EXPECT_EQ(-1, nvx_event_loop_subscribe_to_io_events(loop, &handle, NVX_IO_EVENT_TYPE_READABLE, nullptr, nullptr));
    EXPECT_EQ(NVX_ERROR_PLATFORM_NOT_SUPPORTED, nvx_last_error());
    EXPECT_EQ(1u, log.Count(LoopId(loop) + "subscribe_to_io_events() is not supported using Dispatch Queue Event Loops"));
    // Clears the error, so that the next check cannot pass on the one left by the subscribe call.
    nvx_reset_error();
    EXPECT_EQ(-1, nvx_event_loop_unsubscribe_from_io_events(loop, &handle));
    EXPECT_EQ(NVX_ERROR_PLATFORM_NOT_SUPPORTED, nvx_last_error());
    EXPECT_EQ(
        1u, log.Count(LoopId(loop) + "unsubscribe_from_io_events() is not supported using Dispatch Queue Event Loops"));
    nvx_event_loop_destroy(loop);
}

// No loop is started by hand: the group returns loops that already run, and each has to run one
// task on its own thread.
TEST(DispatchLoop, GroupOfDispatchLoops) {
    nvx_event_loop_group_options options{};
    options.loop_count = 3;
    options.type = NVX_EVENT_LOOP_DISPATCH_QUEUE;
    Latch destroyed;
    nvx_shutdown_callback_options shutdown{};
    shutdown.shutdown_callback_fn = [](void *latch) { static_cast<Latch *>(latch)->Set(); };
    shutdown.shutdown_callback_user_data = &destroyed;
    options.shutdown_options = &shutdown;
    nvx_event_loop_group *group = nvx_event_loop_group_new(nvx_default_allocator(), &options);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(3u, nvx_event_loop_group_get_loop_count(group));
    std::atomic<int> ran{0};
    std::vector<std::unique_ptr<ClosureTask>> tasks;
    Latch done;
    for (size_t i = 0; i < 3; ++i) {
        nvx_event_loop *loop = nvx_event_loop_group_get_loop_at(group, i);
        // The loop is captured by value, since the variable ends with each round while the task
        // runs later.
        tasks.push_back(std::make_unique<ClosureTask>([&, loop](nvx_task_status status) {
            EXPECT_EQ(NVX_TASK_STATUS_RUN_READY, status);
            EXPECT_TRUE(nvx_event_loop_thread_is_callers_thread(loop));
            if (++ran == 3) {
                done.Set();
            }
        }));
        nvx_event_loop_schedule_task_now(loop, &tasks.back()->task);
    }
    done.Wait();
    nvx_event_loop_group_release(group);
    // The callback writes to a latch on this stack, so the test must not return before it has been
    // called.
    destroyed.Wait();
}

}  // namespace

}  // namespace dispatch_loop_test
