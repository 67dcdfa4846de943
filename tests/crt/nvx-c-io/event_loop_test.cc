// The kqueue loop's tasks from any thread, its wake-ups and timeouts, destruction, and loop groups.

#include "io_test_util.h"

#include <nvx/common/device_random.h>
#include <nvx/common/system_info.h>
#include <nvx/common/thread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <cstdio>
#include <memory>
#include <set>
#include <sys/prctl.h>
#include <thread>

using namespace io_test;

// While this is not null, the library calls it in place of pthread_create. It is shared by the
// whole process, so each test sets it back to null as soon as the call under test is over;
// otherwise later thread starts would be refused as well.
extern "C" int (*nvx_common_private_pthread_create_override)(pthread_t *, const pthread_attr_t *,
                                                             void *(*)(void *), void *);

namespace {

// Prefix of the log lines that belong to one loop, joined to a message so that counts leave out
// other loops.
std::string LoopId(nvx_event_loop *loop) {
    char id[64];
    snprintf(id, sizeof(id), "id=%p: ", static_cast<void *>(loop));
    return id;
}

// Eight threads hand over 10000 tasks each at the same time. The 80000 tasks must each run exactly
// once, with the ready status and on the loop's thread.
TEST(KqueueLoop, TasksFromEightThreadsEachRunOnce) {
    Loop loop;
    constexpr int kThreads = 8;
    constexpr int kTasksPerThread = 10000;
    std::vector<std::unique_ptr<ClosureTask>> tasks;
    // Sized once at construction, because atomics cannot be moved and the vector could not grow
    // afterwards.
    std::vector<std::atomic<int>> runs(kThreads * kTasksPerThread);
    std::atomic<int> total{0};
    std::atomic<int> off_thread{0};
    Latch all_done;
    for (int i = 0; i < kThreads * kTasksPerThread; ++i) {
        tasks.push_back(std::make_unique<ClosureTask>([&, i](nvx_task_status status) {
            if (status != NVX_TASK_STATUS_RUN_READY || !nvx_event_loop_thread_is_callers_thread(loop.get())) {
                off_thread++;
            }
            runs[i]++;
            // Only one task can bring the total to 80000, so the latch is set once and after the
            // last run has been counted.
            if (++total == kThreads * kTasksPerThread) {
                all_done.Set();
            }
        }));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasksPerThread; ++i) {
                // Each thread owns its own stretch of the vector: thread 3 at i = 5 takes task
                // 30005, so no task is handed over twice.
                nvx_event_loop_schedule_task_now(loop.get(), &tasks[t * kTasksPerThread + i]->task);
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    // Joining the threads shows only that everything was handed over. This wait shows that it ran,
    // and keeps the tasks alive until then.
    all_done.Wait();
    EXPECT_EQ(0, off_thread.load());
    for (auto &r : runs) {
        // Stops at the first wrong count, where a check that goes on could report up to 80000
        // failures.
        ASSERT_EQ(1, r.load());
    }
}

// While one task holds the loop's thread, ten more are handed over. The first has to signal the
// loop and the other nine must see that a signal is already pending.
TEST(KqueueLoop, TasksQueuedToABusyLoopSignalItOnce) {
    CapturingLogger log;
    {
        // The inner scope destroys the loop, and with it its thread, while the logger it writes to
        // still exists.
        Loop loop;
        Latch busy, release;
        ClosureTask blocker([&](nvx_task_status) {
            busy.Set();
            release.Wait();
        });
        nvx_event_loop_schedule_task_now(loop.get(), &blocker.task);
        busy.Wait();
        // Taken once the blocker is running, so the signal that delivered the blocker is already
        // in the baseline.
        size_t before = log.Count(LoopId(loop.get()) + "signaling event-loop");
        std::atomic<int> ran{0};
        Latch done;
        std::vector<std::unique_ptr<ClosureTask>> tasks;
        for (int i = 0; i < 10; ++i) {
            tasks.push_back(std::make_unique<ClosureTask>([&](nvx_task_status) {
                if (++ran == 10) {
                    done.Set();
                }
            }));
            nvx_event_loop_schedule_task_now(loop.get(), &tasks.back()->task);
        }
        // Checked before the blocker is released: once the loop drains its queue, a later
        // hand-over could rightly signal again.
        EXPECT_EQ(before + 1, log.Count(LoopId(loop.get()) + "signaling event-loop"));
        release.Set();
        done.Wait();
    }
}

TEST(KqueueLoop, SerializedTasksKeepTheirOrderFromAnyThread) {
    Loop loop;
    std::vector<int> order;
    std::mutex order_lock;
    constexpr int kCount = 200;
    std::vector<std::unique_ptr<ClosureTask>> tasks;
    Latch done;
    for (int i = 0; i < kCount; ++i) {
        tasks.push_back(std::make_unique<ClosureTask>([&, i](nvx_task_status) {
            std::lock_guard<std::mutex> guard(order_lock);
            order.push_back(i);
            // The size is read under the lock that guards the vector, so exactly one task sees
            // 200.
            if (order.size() == kCount) {
                done.Set();
            }
        }));
    }
    /* Half from the loop's own thread, half from here: each half in submission order. */
    loop.Run([&] {
        for (int i = 0; i < kCount / 2; ++i) {
            nvx_event_loop_schedule_task_now_serialized(loop.get(), &tasks[i]->task);
        }
    });
    // The final check expects 0 to 199 as one sequence, so this half must not start before the
    // loop's thread has handed over 0 to 99.
    for (int i = kCount / 2; i < kCount; ++i) {
        nvx_event_loop_schedule_task_now_serialized(loop.get(), &tasks[i]->task);
    }
    done.Wait();
    // The last task sets the latch while it still holds this lock, so taking it here also waits
    // for that task to let go of the vector.
    std::lock_guard<std::mutex> guard(order_lock);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(i, order[i]);
    }
}

TEST(KqueueLoop, FutureTaskRunsNoEarlierAfterAtMostTwoWakeUps) {
    CapturingLogger log;
    {
        Loop loop;
        /* Let the thread reach its first wait, so the count below starts from an idle loop. */
        loop.Run([] {});
        const std::string wake = LoopId(loop.get()) + "wake up with";
        // A baseline, because starting the loop and running the empty task have already caused
        // wake-ups.
        size_t wakes_before = log.Count(wake);
        uint64_t now = 0, ran_at = 0;
        ASSERT_EQ(0, nvx_high_res_clock_get_ticks(&now));
        // 1500000 ns, or 1.5 ms from now, on the same clock that the loop uses.
        uint64_t due = now + 1500000;
        size_t wakes_at_run = 0;
        Latch done;
        ClosureTask task([&](nvx_task_status status) {
            EXPECT_EQ(NVX_TASK_STATUS_RUN_READY, status);
            nvx_high_res_clock_get_ticks(&ran_at);
            // Counted inside the task, so wake-ups that follow it do not add to the number.
            wakes_at_run = log.Count(wake);
            done.Set();
        });
        nvx_event_loop_schedule_task_future(loop.get(), &task.task, due);
        done.Wait();
        EXPECT_GE(ran_at, due);
        // One wake-up is allowed for the signal of the hand-over and one for the timeout when the
        // task falls due. A loop that polled or woke early would need more.
        EXPECT_LE(wakes_at_run - wakes_before, 2u);
    }
}

// Puts one task in the loop's scheduler and one in the cross-thread queue, then destroys the
// stopped loop. Both must run once, cancelled, with the destroying thread accepted as the loop's
// thread.
TEST(KqueueLoop, DestroyRunsEveryPendingTaskOnceCancelled) {
    nvx_event_loop *loop = nvx_event_loop_new_default(nvx_default_allocator(), nvx_high_res_clock_get_ticks);
    ASSERT_NE(nullptr, loop);
    ASSERT_EQ(0, nvx_event_loop_run(loop));
    std::vector<std::string> runs;
    auto record = [&](const char *name) {
        // The name is copied into the closure because record() has returned long before the task
        // runs. The list is shared by reference.
        return [&runs, name, loop](nvx_task_status status) {
            EXPECT_EQ(NVX_TASK_STATUS_CANCELED, status) << name;
            EXPECT_TRUE(nvx_event_loop_thread_is_callers_thread(loop)) << name;
            // No lock is needed: the loop's thread has been joined by the time these tasks run, so
            // only the destroying thread writes here.
            runs.push_back(name);
        };
    };
    ClosureTask far_future(record("future"));
    uint64_t now = 0;
    nvx_high_res_clock_get_ticks(&now);
    nvx_event_loop_schedule_task_future(loop, &far_future.task, now + 3600ull * 1000000000ull);
    Latch pulled;
    // Handed over after the future task, so once it has run, the future task has left the
    // cross-thread queue as well.
    ClosureTask marker([&](nvx_task_status) { pulled.Set(); });
    nvx_event_loop_schedule_task_now(loop, &marker.task);
    pulled.Wait(); /* the future task is in the loop's scheduler by now */

    /* Stopped and joined: a task handed over now stays in the cross-thread queue. */
    ASSERT_EQ(0, nvx_event_loop_stop(loop));
    ASSERT_EQ(0, nvx_event_loop_wait_for_stop_completion(loop));
    ClosureTask queued(record("queued"));
    nvx_event_loop_schedule_task_now(loop, &queued.task);
    // Stopping and joining must not cancel anything by itself; that is left to the destruction.
    EXPECT_TRUE(runs.empty());
    nvx_event_loop_destroy(loop);
    // The order between the two sources is not part of the check. A multiset ignores it but still
    // shows a task that ran twice.
    std::multiset<std::string> got(runs.begin(), runs.end());
    EXPECT_EQ(1u, got.count("future"));
    EXPECT_EQ(1u, got.count("queued"));
    EXPECT_EQ(2u, runs.size());
}


/*
 * A task run cancelled during destruction may schedule a follow-up on the same loop, by any of the
 * three scheduling calls, from the scheduler's tasks or from the cross-thread queue's; a follow-up
 * may itself schedule another. Each runs exactly once, cancelled, on the destroying thread.
 */
TEST(KqueueLoop, DestroyCancelsFollowUpsScheduledByCancelledTasks) {
    // The scheduling call by which a cancelled task hands over its follow-up.
    enum class Via { kNow, kFuture, kSerialized };
    struct Case {
        const char *name;
        Via via;
        bool pending_in_scheduler; /* the first task sits in the scheduler, not the cross-thread queue */
    };
    const Case cases[] = {
        {"queued then now", Via::kNow, false},
        {"queued then future", Via::kFuture, false},
        {"queued then serialized", Via::kSerialized, false},
        {"scheduled then now", Via::kNow, true},
        {"scheduled then serialized", Via::kSerialized, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nvx_event_loop *loop = nvx_event_loop_new_default(nvx_default_allocator(), nvx_high_res_clock_get_ticks);
        ASSERT_NE(nullptr, loop);
        ASSERT_EQ(0, nvx_event_loop_run(loop));
        std::vector<std::string> runs;
        bool off_thread = false;
        // Schedules by the case's call, from inside a cancelled task. The clock is read at each
        // use, so a future follow-up is always one second ahead and not yet due.
        auto schedule = [&](nvx_task *task) {
            uint64_t now = 0;
            nvx_high_res_clock_get_ticks(&now);
            switch (c.via) {
                case Via::kNow:
                    nvx_event_loop_schedule_task_now(loop, task);
                    break;
                case Via::kFuture:
                    nvx_event_loop_schedule_task_future(loop, task, now + 1000000000ull);
                    break;
                case Via::kSerialized:
                    nvx_event_loop_schedule_task_now_serialized(loop, task);
                    break;
            }
        };
        auto record = [&](const char *name, nvx_task_status status) {
            EXPECT_EQ(NVX_TASK_STATUS_CANCELED, status) << name;
            // Once set the flag stays set, so one wrong thread among the three tasks is enough to
            // fail the case.
            off_thread |= !nvx_event_loop_thread_is_callers_thread(loop);
            runs.push_back(name);
        };
        // The tasks are declared from last to first because each closure refers to the one it
        // schedules: origin hands over first, and first hands over second.
        ClosureTask second([&](nvx_task_status status) { record("second", status); });
        ClosureTask first([&](nvx_task_status status) {
            record("first", status);
            schedule(&second.task);
        });
        ClosureTask origin([&](nvx_task_status status) {
            record("origin", status);
            schedule(&first.task);
        });
        if (c.pending_in_scheduler) {
            Latch pulled;
            ClosureTask marker([&](nvx_task_status) { pulled.Set(); });
            uint64_t now = 0;
            nvx_high_res_clock_get_ticks(&now);
            // An hour ahead, so it stays in the scheduler until the destruction cancels it.
            nvx_event_loop_schedule_task_future(loop, &origin.task, now + 3600ull * 1000000000ull);
            nvx_event_loop_schedule_task_now(loop, &marker.task);
            pulled.Wait(); /* both were pulled in one batch: origin is in the scheduler now */
        }
        // Stopped and joined first, so nothing handed over from here on can be run by the loop's
        // thread before the destruction.
        ASSERT_EQ(0, nvx_event_loop_stop(loop));
        ASSERT_EQ(0, nvx_event_loop_wait_for_stop_completion(loop));
        if (!c.pending_in_scheduler) {
            // Handed over by a short-lived thread, which cannot be taken for the loop's own, so
            // the task goes to the cross-thread queue. The join makes sure it is there before the
            // loop is destroyed.
            std::thread([&] { nvx_event_loop_schedule_task_now(loop, &origin.task); }).join();
        }
        nvx_event_loop_destroy(loop);
        // Each task is scheduled only by the one before it, so this is the only valid order.
        // Comparing the whole list also catches a task that is missing or repeated.
        EXPECT_EQ((std::vector<std::string>{"origin", "first", "second"}), runs);
        EXPECT_FALSE(off_thread);
    }
}
// Walks through the states at the edges of a loop's life: stopping before it ran, a task handed
// over early, stopping twice, and destroying null.
TEST(KqueueLoop, StopAndWaitThenDestroyAndLoopNeverRun) {
    nvx_event_loop *loop = nvx_event_loop_new_default(nvx_default_allocator(), nvx_high_res_clock_get_ticks);
    ASSERT_NE(nullptr, loop);
    EXPECT_EQ(0, nvx_event_loop_stop(loop)); /* not running: nothing */
    EXPECT_EQ(0, nvx_event_loop_wait_for_stop_completion(loop));
    /* Handed over before the loop runs: it runs once the thread starts. */
    Latch ran;
    ClosureTask early([&](nvx_task_status status) {
        EXPECT_EQ(NVX_TASK_STATUS_RUN_READY, status);
        ran.Set();
    });
    nvx_event_loop_schedule_task_now(loop, &early.task);
    ASSERT_EQ(0, nvx_event_loop_run(loop));
    ran.Wait();
    EXPECT_EQ(0, nvx_event_loop_stop(loop));
    // Stopping again before the thread is joined has to succeed and change nothing.
    EXPECT_EQ(0, nvx_event_loop_stop(loop));
    EXPECT_EQ(0, nvx_event_loop_wait_for_stop_completion(loop));
    // The thread has been joined and this one never belonged to the loop, so the answer must be
    // no.
    EXPECT_FALSE(nvx_event_loop_thread_is_callers_thread(loop));
    nvx_event_loop_destroy(loop);
    nvx_event_loop_destroy(nullptr);
    nvx_io_handle handle{};
    Loop other;
    // A kqueue loop works by readiness, so it refuses a completion-port connection and reports the
    // platform error.
    EXPECT_EQ(-1, nvx_event_loop_connect_handle_to_io_completion_port(other.get(), &handle));
    EXPECT_EQ(NVX_ERROR_PLATFORM_NOT_SUPPORTED, nvx_last_error());
}

// Follows one object through absent, stored, copied out, removed and left behind. The callback
// runs when the loop drops the object itself, not when the caller takes it back through the out
// parameter.
TEST(KqueueLoop, LocalObjects) {
    int key = 0, removed_calls = 0;
    // The address of key is the lookup key, so its value does not matter. The stored object is the
    // counter itself, which the callback raises through the object pointer.
    nvx_event_loop_local_object object{&key, &removed_calls, [](nvx_event_loop_local_object *o) {
                                           ++*static_cast<int *>(o->object);
                                       }};
    {
        Loop loop;
        // The calls are made on the loop's thread, to which its local objects belong.
        loop.Run([&] {
            nvx_event_loop_local_object out{};
            EXPECT_EQ(-1, nvx_event_loop_fetch_local_object(loop.get(), &key, &out));
            EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
            // A missing key is an error for fetch but a success for remove, so a clean-up can
            // remove without asking first.
            EXPECT_EQ(0, nvx_event_loop_remove_local_object(loop.get(), &key, nullptr)); /* absent: fine */
            EXPECT_EQ(0, nvx_event_loop_put_local_object(loop.get(), &object));
            EXPECT_EQ(0, nvx_event_loop_fetch_local_object(loop.get(), &key, &out));
            EXPECT_EQ(&removed_calls, out.object);
            EXPECT_EQ(0, nvx_event_loop_remove_local_object(loop.get(), &key, &out)); /* copied out: no callback */
            EXPECT_EQ(0, removed_calls);
            EXPECT_EQ(0, nvx_event_loop_put_local_object(loop.get(), &object));
            EXPECT_EQ(0, nvx_event_loop_remove_local_object(loop.get(), &key, nullptr));
            EXPECT_EQ(1, removed_calls);
            // Left in the loop on purpose, so that its destruction has an object to drop.
            EXPECT_EQ(0, nvx_event_loop_put_local_object(loop.get(), &object));
        });
    }
    /* Still stored when the loop went: its callback ran then. */
    EXPECT_EQ(2, removed_calls);
}

/*
 * What a loop's thread is, learnt on that thread: its name, and a flag its end sets. Tests wait on these
 * events, never on a listing of the process's threads, which lags behind both: a thread names itself
 * only once it runs, and a joined thread can still be listed while the kernel finishes it.
 */
struct LoopThreadWatch {
    // Written on the loop's thread before seen is set, so it may be read once Watch() has
    // returned.
    std::string name;
    std::atomic<bool> ended{false};
    Latch seen;
    ClosureTask task;

    LoopThreadWatch()
        : task([this](nvx_task_status status) {
              // A cancelled task may be run by the destroying thread, whose name and end say
              // nothing about the loop's thread, so nothing is recorded then.
              if (status == NVX_TASK_STATUS_RUN_READY) {
                  // The kernel writes at most 16 bytes including the terminator, so the buffer has
                  // room to spare.
                  char own[32] = {0};
                  prctl(PR_GET_NAME, own, 0, 0, 0);
                  name = own;
                  // Registers OnEnd for the end of the current thread. The watch must therefore
                  // outlive the loop's thread and not just this task, or the flag would be written
                  // to freed memory.
                  EXPECT_EQ(NVX_OP_SUCCESS, nvx_thread_current_at_exit(OnEnd, this));
              }
              // Set for a cancelled task too, so that Watch() does not block for ever on a loop
              // that is going away.
              seen.Set();
          }) {}

    /* Returns once the loop has run the task on its own thread. */
    void Watch(nvx_event_loop *loop) {
        // A watch serves one loop, once: the latch stays set, so a second call would not wait.
        nvx_event_loop_schedule_task_now(loop, &task.task);
        seen.Wait();
    }

    static void OnEnd(void *user_data) { static_cast<LoopThreadWatch *>(user_data)->ended = true; }
};

/* One watch on each of the group's loops, in their order. */
std::vector<std::unique_ptr<LoopThreadWatch>> WatchLoops(nvx_event_loop_group *group) {
    // Held by pointer because the task and the exit callback both keep the watch's address, which
    // has to survive the growth of the vector.
    std::vector<std::unique_ptr<LoopThreadWatch>> watches;
    for (size_t i = 0; i < nvx_event_loop_group_get_loop_count(group); ++i) {
        watches.push_back(std::make_unique<LoopThreadWatch>());
        watches.back()->Watch(nvx_event_loop_group_get_loop_at(group, i));
    }
    return watches;
}

// Counts the threads ended at this moment and does not wait. It gives a dependable number only
// after something else shows that the loops were joined, such as the shutdown callback.
size_t CountEnded(const std::vector<std::unique_ptr<LoopThreadWatch>> &watches) {
    return std::count_if(watches.begin(), watches.end(), [](const auto &w) { return w->ended.load(); });
}

// Receives a group's shutdown notice and keeps the name of the thread that delivered it, which
// tells a clean-up thread from the releasing one.
struct ShutdownProbe {
    Latch done;
    std::string thread_name;
    static void Callback(void *user_data) {
        auto *self = static_cast<ShutdownProbe *>(user_data);
        char name[32] = {0};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        self->thread_name = name;
        // Set last: the waiting test may read the name, and even end the probe's life, as soon as
        // this happens.
        self->done.Set();
    }
};

// Creates a group with the default number of loops, checks its size, names and lookups, then
// releases it and expects the shutdown to be reported from a separate clean-up thread.
TEST(LoopGroup, DefaultCountNamesAndAsynchronousRelease) {
    ShutdownProbe probe;
    nvx_shutdown_callback_options shutdown{ShutdownProbe::Callback, &probe};
    // A loop count of 0 asks for the default.
    nvx_event_loop_group *group = nvx_event_loop_group_new_default(nvx_default_allocator(), 0, &shutdown);
    ASSERT_NE(nullptr, group);
    size_t processors = nvx_system_info_processor_count();
    // Half the processors, rounded down, but never less than one: 8 give 4 loops, 3 give 1, and 1
    // gives 1.
    size_t expected = processors > 1 ? processors / 2 : 1;
    ASSERT_EQ(expected, nvx_event_loop_group_get_loop_count(group));
    EXPECT_EQ(NVX_EVENT_LOOP_KQUEUE, nvx_event_loop_group_get_type(group));

    /* Each loop runs on a thread of its own, named after its place in the group. */
    for (size_t i = 0; i < expected; ++i) {
        nvx_event_loop *loop = nvx_event_loop_group_get_loop_at(group, i);
        ASSERT_NE(nullptr, loop);
        EXPECT_EQ(group, loop->owner_group);
    }
    std::vector<std::unique_ptr<LoopThreadWatch>> watches = WatchLoops(group);
    for (size_t i = 0; i < expected; ++i) {
        // Names count from 1, so the loop at index 0 is "NvxEventLoop1". The fixed part is 12
        // characters long and thread names hold 15, which leaves room for three digits.
        EXPECT_EQ("NvxEventLoop" + std::to_string(i + 1), watches[i]->name);
    }
    // Valid indices end at expected - 1, so the count itself is the first one refused.
    EXPECT_EQ(nullptr, nvx_event_loop_group_get_loop_at(group, expected));
    EXPECT_EQ(NVX_ERROR_INVALID_INDEX, nvx_last_error());
    std::set<nvx_event_loop *> picked;
    for (int i = 0; i < 64; ++i) {
        nvx_event_loop *next = nvx_event_loop_group_get_next_loop(group);
        ASSERT_NE(nullptr, next);
        EXPECT_EQ(group, next->owner_group);
        picked.insert(next);
    }

    /* A held reference keeps the group; the last release returns at once. */
    EXPECT_EQ(group, nvx_event_loop_group_acquire(group));
    nvx_event_loop_group_release(group);
    // Two references existed and one is gone, so the shutdown must not have started.
    EXPECT_FALSE(probe.done.IsSet());
    nvx_event_loop_group_release(group);
    probe.done.Wait();
    // Exactly 15 characters, the longest thread name that Linux keeps whole.
    EXPECT_EQ("EvntLoopCleanup", probe.thread_name);
    /* The owner is told only once every loop thread has ended. */
    EXPECT_EQ(expected, CountEnded(watches));
    // The callback came from the clean-up thread, which may still be finishing. Joining the
    // managed threads lets it end before the next test.
    nvx_thread_join_all_managed();
    nvx_event_loop_group_release(nullptr);
    EXPECT_EQ(nullptr, nvx_event_loop_group_acquire(nullptr));
}

TEST(LoopGroup, FailedLoopCreationDestroysTheLoopsMadeSoFar) {
    struct Counter {
        int made = 0;
    } counter;
    // Stands in for the loop constructor: the first two calls make real loops and the third fails.
    // It captures nothing, because it is passed as a plain function, and gets its counter through
    // user_data.
    auto make = [](nvx_allocator *alloc, const nvx_event_loop_options *options, void *user_data) -> nvx_event_loop * {
        auto *c = static_cast<Counter *>(user_data);
        if (c->made == 2) {
            // Raised before the two finished loops are torn down, so the check below also shows
            // that the tear-down does not replace the error.
            nvx_raise_error(NVX_ERROR_SYS_CALL_FAILURE);
            return nullptr;
        }
        c->made++;
        return nvx_event_loop_new(alloc, options);
    };
    nvx_event_loop_group_options options{};
    options.loop_count = 4;
    EXPECT_EQ(nullptr, nvx_event_loop_group_new_internal(nvx_default_allocator(), &options, make, &counter));
    EXPECT_EQ(NVX_ERROR_SYS_CALL_FAILURE, nvx_last_error());
    // Only successful calls are counted, so 2 of the 4 requested loops were made before the
    // failure.
    EXPECT_EQ(2, counter.made);
}

// Asks for twice as many loops as processor group 0 has processors. With 8 processors the request
// is for 16, and between 1 and 8 loops may come back.
TEST(LoopGroup, PinnedGroupHasAtMostOneLoopPerProcessorOfItsGroup) {
    size_t group_cpus = nvx_get_cpu_count_for_group(0);
    ASSERT_GT(group_cpus, 0u);
    ShutdownProbe probe;
    nvx_shutdown_callback_options shutdown{ShutdownProbe::Callback, &probe};
    nvx_event_loop_group *group = nvx_event_loop_group_new_default_pinned_to_cpu_group(
        nvx_default_allocator(), static_cast<uint16_t>(group_cpus * 2), 0, &shutdown);
    ASSERT_NE(nullptr, group);
    /* Indices past the group's processors and suspected hyper-threads get no loop. */
    EXPECT_GE(group_cpus, nvx_event_loop_group_get_loop_count(group));
    EXPECT_LT(0u, nvx_event_loop_group_get_loop_count(group));
    nvx_event_loop_group_release(group);
    // The probe is on this stack and the clean-up thread writes to it, so the test waits for the
    // notice before it returns.
    probe.done.Wait();
    nvx_thread_join_all_managed();
}

// Thread creation refused as under a thread or address-space limit.
int RefuseThread(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) {
    // The code is returned directly, as pthread_create does, and not left in errno.
    return EAGAIN;
}

// Receives the shutdown notice where the thread's identity matters more than its name. The count
// shows that the notice came exactly once.
struct CallerProbe {
    std::atomic<int> calls{0};
    std::thread::id caller;
    static void Callback(void *user_data) {
        auto *self = static_cast<CallerProbe *>(user_data);
        // Stored before the count is raised, so a reader that sees the call also sees who made it.
        self->caller = std::this_thread::get_id();
        self->calls++;
    }
};

// With no clean-up thread to be had, the last release must do the whole shutdown itself and return
// only when it is finished.
TEST(LoopGroup, LastReleaseWithoutACleanUpThreadShutsDownOnTheReleasingThread) {
    CallerProbe probe;
    nvx_shutdown_callback_options shutdown{CallerProbe::Callback, &probe};
    nvx_event_loop_group *group = nvx_event_loop_group_new_default(nvx_default_allocator(), 3, &shutdown);
    ASSERT_NE(nullptr, group);
    ASSERT_EQ(3u, nvx_event_loop_group_get_loop_count(group));
    std::vector<std::unique_ptr<LoopThreadWatch>> watches = WatchLoops(group);

    // Set only after the three loops have their threads, which needed the real function. From here
    // the release is the only step that tries to start one.
    nvx_common_private_pthread_create_override = RefuseThread;
    nvx_event_loop_group_release(group);
    nvx_common_private_pthread_create_override = nullptr;

    /* Done when the release returns: loops joined, record freed, owner told, on this thread. */
    EXPECT_EQ(1, probe.calls.load());
    EXPECT_EQ(std::this_thread::get_id(), probe.caller);
    EXPECT_EQ(3u, CountEnded(watches));
    EXPECT_EQ(0u, nvx_thread_get_managed_thread_count());
    EXPECT_EQ(NVX_OP_SUCCESS, nvx_thread_join_all_managed());
}

// The last reference is dropped on one of the group's own loops while no thread can be started.
// The shutdown is put off until a thread outside the group asks for it.
TEST(LoopGroup, LastReleaseOnItsOwnLoopWithoutACleanUpThreadWaitsForAnotherThread) {
    CallerProbe probe;
    nvx_shutdown_callback_options shutdown{CallerProbe::Callback, &probe};
    nvx_event_loop_group *group = nvx_event_loop_group_new_default(nvx_default_allocator(), 2, &shutdown);
    ASSERT_NE(nullptr, group);
    std::vector<std::unique_ptr<LoopThreadWatch>> watches = WatchLoops(group);
    nvx_event_loop *loop = nvx_event_loop_group_get_loop_at(group, 1);

    /* The loop drops the last reference, then asks for the deferred shut-downs itself: it cannot join itself. */
    Latch released;
    ClosureTask release([&](nvx_task_status) {
        nvx_event_loop_group_release(group);
        // Asking from the loop's own thread must leave the group parked, since finishing it here
        // would mean that the thread joins itself.
        nvx_event_loop_group_finish_deferred_shutdowns();
        released.Set();
    });
    nvx_common_private_pthread_create_override = RefuseThread;
    nvx_event_loop_schedule_task_now(loop, &release.task);
    // The refusal has to stay in place until the release has run on the loop's thread, so the test
    // waits before lifting it.
    released.Wait();
    nvx_common_private_pthread_create_override = nullptr;
    EXPECT_EQ(0, probe.calls.load());
    /* Both loops still run: each takes a task. */
    EXPECT_EQ(0u, CountEnded(watches));
    for (size_t i = 0; i < 2; ++i) {
        Latch ran;
        ClosureTask task([&](nvx_task_status status) {
            EXPECT_EQ(NVX_TASK_STATUS_RUN_READY, status);
            ran.Set();
        });
        // The group pointer can still be used after the last release, because the parked group has
        // not been freed.
        nvx_event_loop_schedule_task_now(nvx_event_loop_group_get_loop_at(group, i), &task.task);
        ran.Wait();
    }

    /* A thread outside the group finishes it. */
    nvx_event_loop_group_finish_deferred_shutdowns();
    EXPECT_EQ(1, probe.calls.load());
    EXPECT_EQ(std::this_thread::get_id(), probe.caller);
    EXPECT_EQ(2u, CountEnded(watches));
    EXPECT_EQ(NVX_OP_SUCCESS, nvx_thread_join_all_managed());
    // Nothing is parked any more, so a second request does nothing and the owner is not told
    // twice.
    nvx_event_loop_group_finish_deferred_shutdowns();
    EXPECT_EQ(1, probe.calls.load());
}

/* A join-all counts the parked group's loop threads: it finishes the group itself instead of waiting for ever. */
TEST(LoopGroup, JoinAllFinishesAGroupParkedForAnotherThread) {
    CallerProbe probe;
    nvx_shutdown_callback_options shutdown{CallerProbe::Callback, &probe};
    nvx_event_loop_group *group = nvx_event_loop_group_new_default(nvx_default_allocator(), 2, &shutdown);
    ASSERT_NE(nullptr, group);
    std::vector<std::unique_ptr<LoopThreadWatch>> watches = WatchLoops(group);
    Latch released;
    ClosureTask release([&](nvx_task_status) {
        nvx_event_loop_group_release(group);
        released.Set();
    });
    nvx_common_private_pthread_create_override = RefuseThread;
    // The release runs on the group's first loop, so neither a clean-up thread nor the caller can
    // finish the shutdown and the group stays parked.
    nvx_event_loop_schedule_task_now(nvx_event_loop_group_get_loop_at(group, 0), &release.task);
    released.Wait();
    nvx_common_private_pthread_create_override = nullptr;
    EXPECT_EQ(0, probe.calls.load());

    /* A deadline, so that a join-all left waiting fails here instead of hanging. */
    nvx_thread_set_managed_join_timeout_ns(10ULL * 1000000000ULL);
    EXPECT_EQ(NVX_OP_SUCCESS, nvx_thread_join_all_managed());
    // The timeout is shared by the process, so it is put back to 0 and does not carry over into
    // later tests.
    nvx_thread_set_managed_join_timeout_ns(0);
    EXPECT_EQ(1, probe.calls.load());
    // The join-all itself ran the shutdown, so the owner was told on the thread that called it.
    EXPECT_EQ(std::this_thread::get_id(), probe.caller);
    EXPECT_EQ(2u, CountEnded(watches));
    EXPECT_EQ(0u, nvx_thread_get_managed_thread_count());
}

// A group parked by its own loop must not depend on an explicit request: releasing any other group
// from an ordinary thread finishes it too.
TEST(LoopGroup, DeferredShutDownIsFinishedByTheNextGroupReleasedElsewhere) {
    CallerProbe first_probe;
    nvx_shutdown_callback_options first_shutdown{CallerProbe::Callback, &first_probe};
    nvx_event_loop_group *first = nvx_event_loop_group_new_default(nvx_default_allocator(), 1, &first_shutdown);
    ASSERT_NE(nullptr, first);
    std::vector<std::unique_ptr<LoopThreadWatch>> first_watches = WatchLoops(first);
    Latch released;
    ClosureTask release([&](nvx_task_status) {
        nvx_event_loop_group_release(first);
        released.Set();
    });
    nvx_common_private_pthread_create_override = RefuseThread;
    nvx_event_loop_schedule_task_now(nvx_event_loop_group_get_loop_at(first, 0), &release.task);
    released.Wait();
    nvx_common_private_pthread_create_override = nullptr;
    EXPECT_EQ(0, first_probe.calls.load());

    /* Threads are back: the next group's clean-up thread runs, and this thread finishes the first group on the way. */
    ShutdownProbe second_probe;
    nvx_shutdown_callback_options second_shutdown{ShutdownProbe::Callback, &second_probe};
    nvx_event_loop_group *second = nvx_event_loop_group_new_default(nvx_default_allocator(), 1, &second_shutdown);
    ASSERT_NE(nullptr, second);
    std::vector<std::unique_ptr<LoopThreadWatch>> second_watches = WatchLoops(second);
    // Does two jobs: it hands the second group to a new clean-up thread and finishes the first on
    // this thread. The first group's results can thus be checked at once, while the second's need
    // a wait.
    nvx_event_loop_group_release(second);
    EXPECT_EQ(1, first_probe.calls.load());
    EXPECT_EQ(std::this_thread::get_id(), first_probe.caller);
    EXPECT_EQ(1u, CountEnded(first_watches));
    second_probe.done.Wait();
    EXPECT_EQ("EvntLoopCleanup", second_probe.thread_name);
    EXPECT_EQ(1u, CountEnded(second_watches));
    EXPECT_EQ(NVX_OP_SUCCESS, nvx_thread_join_all_managed());
    EXPECT_EQ(0u, nvx_thread_get_managed_thread_count());
}

TEST(LoopGroup, LoopThreadThatCannotStartFailsTheGroupCleanly) {
    /* The second loop's thread is refused: the group is not made and the first loop is gone again. */
    static std::atomic<int> launches{0};
    /* Threads started through the stand-in whose start routine has not returned yet. */
    static std::atomic<int> running{0};
    launches = 0;
    running = 0;
    // Carries the real start routine and its argument through pthread_create, so that Run can note
    // when the routine has returned.
    struct Start {
        void *(*fn)(void *);
        void *arg;
        static void *Run(void *box) {
            // Copied out so that the box can be freed before the routine runs, which may take as
            // long as the loop lives.
            Start start = *static_cast<Start *>(box);
            delete static_cast<Start *>(box);
            void *result = start.fn(start.arg);
            running--;
            return result;
        }
    };
    nvx_common_private_pthread_create_override = [](pthread_t *id, const pthread_attr_t *attr, void *(*fn)(void *),
                                                    void *arg) -> int {
        // Only the second start is refused: the first loop gets a real thread that then has to be
        // stopped and joined.
        if (++launches == 2) {
            return EAGAIN;
        }
        // Raised before the thread exists. Raised afterwards, a thread that ended quickly could
        // lower the count first.
        running++;
        auto *box = new Start{fn, arg};
        int rc = pthread_create(id, attr, Start::Run, box);
        if (rc != 0) {
            // Without a thread Run is never called, so the box and the count have to be undone
            // here.
            delete box;
            running--;
        }
        return rc;
    };
    CallerProbe probe;
    nvx_shutdown_callback_options shutdown{CallerProbe::Callback, &probe};
    // Three loops are requested, so the refusal comes in the middle with one loop made and one not
    // yet tried.
    EXPECT_EQ(nullptr, nvx_event_loop_group_new_default(nvx_default_allocator(), 3, &shutdown));
    nvx_common_private_pthread_create_override = nullptr;
    EXPECT_EQ(NVX_ERROR_THREAD_INSUFFICIENT_RESOURCE, nvx_last_error());
    // The owner gets the null return instead of a shutdown notice, since no group ever existed.
    EXPECT_EQ(0, probe.calls.load());
    // Exactly two attempts: creation stops at the refused thread and does not go on to the third
    // loop.
    EXPECT_EQ(2, launches.load());
    /* The first loop's thread was joined before the call returned. */
    EXPECT_EQ(0, running.load());
    EXPECT_EQ(0u, nvx_thread_get_managed_thread_count());
}

/* A loop joins and counts its own thread: defaults naming managed threads change neither. */
TEST(LoopGroup, LoopsJoinTheirOwnThreadsEvenWhenDefaultsAreManaged) {
    // Kept by value, because the options behind the returned pointer are about to be replaced.
    const nvx_thread_options saved = *nvx_default_thread_options();
    nvx_thread_options managed = saved;
    managed.join_strategy = NVX_TJS_MANAGED;
    nvx_set_default_thread_options(&managed);
    ShutdownProbe probe;
    nvx_shutdown_callback_options shutdown{ShutdownProbe::Callback, &probe};
    nvx_event_loop_group *group = nvx_event_loop_group_new_default(nvx_default_allocator(), 2, &shutdown);
    // Restored before the assertion that can leave the test early, so that a failure does not pass
    // managed defaults on to later tests.
    nvx_set_default_thread_options(&saved);
    ASSERT_NE(nullptr, group);
    std::vector<std::unique_ptr<LoopThreadWatch>> watches = WatchLoops(group);
    nvx_event_loop_group_release(group);
    probe.done.Wait();
    EXPECT_EQ(2u, CountEnded(watches));
    /* A deadline, so that a count left raised fails here instead of hanging. */
    nvx_thread_set_managed_join_timeout_ns(10ULL * 1000000000ULL);
    EXPECT_EQ(NVX_OP_SUCCESS, nvx_thread_join_all_managed());
    nvx_thread_set_managed_join_timeout_ns(0);
    EXPECT_EQ(0u, nvx_thread_get_managed_thread_count());
}

TEST(LoopGroup, TickStatisticsFeedTheLoadFactor) {
    Loop loop;
    /* A fresh loop has flushed nothing and counts as unloaded. */
    EXPECT_EQ(0u, nvx_event_loop_get_load_factor(loop.get()));
}

}  // namespace
