/*
 * Checks the mutex, condition variable and thread wrappers against real threads: states, error
 * codes, names, stack sizes, at-exit callbacks and managed threads. Results pass from a launched
 * thread through a probe object on the test's stack, which is read after a join or once an atomic
 * shows that the thread has written it. The managed thread count, the join timeout and the thread
 * creation hook are shared by the whole process, so the tests put them back for the ones that
 * follow.
 */
#include "test_support.h"

#include <nvx/common/clock.h>
#include <nvx/common/condition_variable.h>
#include <nvx/common/mutex.h>
#include <nvx/common/string.h>
#include <nvx/common/thread.h>

#include <atomic>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <thread>

// Hook for replacing pthread_create. The launch failure test points it at its own functions and
// sets it back to null so that later launches create real threads.
extern "C" int (*nvx_common_private_pthread_create_override)(pthread_t *, const pthread_attr_t *,
                                                             void *(*)(void *), void *);

using namespace nvx_test;

TEST(Mutex, TryLockHeldMutexTimesOutAndCleanUpTwiceIsSafe) {
    nvx_mutex mutex;
    ASSERT_EQ(nvx_mutex_init(&mutex), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_mutex_try_lock(&mutex), NVX_OP_SUCCESS);
    // The thread that already holds the mutex is refused as well, with the same error as another
    // thread: the lock is not recursive.
    EXPECT_EQ(nvx_mutex_try_lock(&mutex), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_MUTEX_TIMEOUT);
    // The error code is read on the thread whose call failed. Capturing by reference is fine
    // because the thread is joined before the mutex goes away.
    std::thread other([&] {
        EXPECT_EQ(nvx_mutex_try_lock(&mutex), NVX_OP_ERR);
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_MUTEX_TIMEOUT);
    });
    other.join();
    ASSERT_EQ(nvx_mutex_unlock(&mutex), NVX_OP_SUCCESS);
    nvx_mutex_clean_up(&mutex);
    nvx_mutex_clean_up(&mutex);

    nvx_condition_variable cv;
    ASSERT_EQ(nvx_condition_variable_init(&cv), NVX_OP_SUCCESS);
    nvx_condition_variable_clean_up(&cv);
    nvx_condition_variable_clean_up(&cv);
}

static bool s_true(void *) {
    return true;
}
static bool s_flag(void *ctx) {
    return static_cast<std::atomic<bool> *>(ctx)->load();
}

TEST(ConditionVariable, PredicateAndTimedWaits) {
    nvx_mutex mutex = NVX_MUTEX_INIT;
    nvx_condition_variable cv = NVX_CONDITION_VARIABLE_INIT;
    nvx_mutex_lock(&mutex);
    // The predicate is already true, so the wait must return although nobody will ever notify.
    EXPECT_EQ(nvx_condition_variable_wait_pred(&cv, &mutex, s_true, nullptr), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_condition_variable_wait_for(&cv, &mutex, 0), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_COND_VARIABLE_TIMED_OUT);
    std::atomic<bool> never{false};
    // The predicate never turns true, so running out of time is the only way this wait can end.
    EXPECT_EQ(nvx_condition_variable_wait_for_pred(&cv, &mutex, 1000000, s_flag, &never), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_COND_VARIABLE_TIMED_OUT);

    std::atomic<bool> ready{false};
    // This test has held the mutex since before the notifier starts, so the notifier cannot set
    // the flag until the wait below releases the mutex. The notification therefore cannot come
    // before the wait and be lost.
    std::thread notifier([&] {
        nvx_mutex_lock(&mutex);
        ready = true;
        nvx_condition_variable_notify_all(&cv);
        nvx_mutex_unlock(&mutex);
    });
    EXPECT_EQ(nvx_condition_variable_wait_pred(&cv, &mutex, s_flag, &ready), NVX_OP_SUCCESS);
    nvx_mutex_unlock(&mutex);
    notifier.join();
}

namespace {
// Filled in by s_probe on the launched thread. Only the counter is atomic; the plain fields may be
// read once the thread is joined or the counter is seen to be raised.
struct ThreadProbe {
    size_t stack_size = 0;
    std::string name;
    std::atomic<int> ran{0};
};

void s_probe(void *arg) {
    auto *probe = static_cast<ThreadProbe *>(arg);
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the size is the one it really got and not the
    // one asked for. The attribute object has to be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &probe->stack_size);
    pthread_attr_destroy(&attr);
    nvx_string *name = nullptr;
    nvx_thread_current_name(nvx_default_allocator(), &name);
    probe->name = nvx_string_c_str(name);
    nvx_string_destroy(name);
    // Must stay the last access to the probe: the detached case lets the probe go out of scope as
    // soon as it sees the counter change.
    probe->ran++;
}
}  // namespace

TEST(Thread, StackSizesNamesAndManualJoin) {
    // A request of 0 leaves the size to the default, which must give at least 1 MiB. A request of
    // 65536 must give at least that much and, where the upper bound is compiled in, less than
    // 131072.
    struct Case {
        size_t requested;
        size_t min_expected;
    } cases[] = {{0, 1024 * 1024}, {65536, 65536}};
    for (const auto &c : cases) {
        ThreadProbe probe;
        nvx_thread thread;
        nvx_thread_init(&thread, nvx_default_allocator());
        EXPECT_EQ(nvx_thread_get_detach_state(&thread), NVX_THREAD_NOT_CREATED);
        // Works on a copy, so the shared default options stay as they are for other launches.
        nvx_thread_options options = *nvx_default_thread_options();
        options.stack_size = c.requested;
        options.name = nvx_byte_cursor_from_c_str("a-very-long-thread-name");
        ASSERT_EQ(nvx_thread_launch(&thread, s_probe, &probe, &options), NVX_OP_SUCCESS);
        EXPECT_EQ(nvx_thread_get_detach_state(&thread), NVX_THREAD_JOINABLE);
        ASSERT_EQ(nvx_thread_join(&thread), NVX_OP_SUCCESS);
        EXPECT_EQ(nvx_thread_get_detach_state(&thread), NVX_THREAD_JOIN_COMPLETED);
        EXPECT_EQ(probe.ran.load(), 1);
        EXPECT_GE(probe.stack_size, c.min_expected);
#ifndef __SANITIZE_THREAD__
        /* ThreadSanitizer's thread creation enlarges small stacks for its own use: no upper bound there. */
        if (c.requested) {
            EXPECT_LT(probe.stack_size, c.min_expected + 65536);
        }
#endif
        /* The platform keeps 15 bytes of a name. */
        EXPECT_EQ(probe.name, "a-very-long-thr");
        nvx_thread_clean_up(&thread);
    }

    nvx_thread never;
    nvx_thread_init(&never, nvx_default_allocator());
    // Joining a thread that was never launched succeeds at once instead of failing or waiting.
    EXPECT_EQ(nvx_thread_join(&never), NVX_OP_SUCCESS);

    /* Cleaned up without a join: detached, resources released by the platform. */
    ThreadProbe detached_probe;
    nvx_thread detached;
    nvx_thread_init(&detached, nvx_default_allocator());
    ASSERT_EQ(nvx_thread_launch(&detached, s_probe, &detached_probe, nullptr), NVX_OP_SUCCESS);
    nvx_thread_clean_up(&detached);
    // There is nothing left to join, so the counter is polled to keep the probe alive until the
    // thread has finished with it.
    while (detached_probe.ran.load() == 0) {
        std::this_thread::yield();
    }
}

namespace {
// The callback receives just its registered value, so the target vector is reached through this
// pointer. It is set before the launch and the vector is read after the join, so no lock is
// needed.
std::vector<int> *s_exit_order = nullptr;
void s_record_exit(void *value) {
    // The number travels in the pointer value itself and no memory is behind it; the cast goes
    // through intptr_t because a pointer cannot be cast straight to a narrower int.
    s_exit_order->push_back(static_cast<int>(reinterpret_cast<intptr_t>(value)));
}
void s_register_exits(void *) {
    nvx_thread_current_at_exit(s_record_exit, reinterpret_cast<void *>(1));
    nvx_thread_current_at_exit(s_record_exit, reinterpret_cast<void *>(2));
}
}  // namespace

TEST(Thread, AtExitCallbacksRunNewestFirstAndOnlyOnLaunchedThreads) {
    // The test's own thread was not launched through the library, so it has nowhere to keep a
    // callback and registration is refused.
    EXPECT_EQ(nvx_thread_current_at_exit(s_record_exit, nullptr), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_THREAD_NOT_JOINABLE);
    std::vector<int> order;
    s_exit_order = &order;
    nvx_thread thread;
    nvx_thread_init(&thread, nvx_default_allocator());
    ASSERT_EQ(nvx_thread_launch(&thread, s_register_exits, nullptr, nvx_default_thread_options()), NVX_OP_SUCCESS);
    nvx_thread_join(&thread);
    // Registered as 1 then 2 and run as 2 then 1. The callbacks are done by the time the join
    // returns, otherwise this read would race with them.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

namespace {
// Counts every creation attempt that goes through the hook, including the successful one.
int s_failed_creates = 0;
int s_fail_first_create(pthread_t *id, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
    // The old value is compared: the first call sees 0 and fails, the second sees 1 and creates a
    // real thread.
    if (s_failed_creates++ == 0) {
        return EAGAIN;
    }
    return pthread_create(id, attr, fn, arg);
}
int s_always_fail(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) {
    return EAGAIN;
}
}  // namespace

TEST(Thread, FailedLaunchWithCpuIdIsRetriedWithoutIt) {
    ThreadProbe probe;
    nvx_thread thread;
    nvx_thread_init(&thread, nvx_default_allocator());
    nvx_thread_options options = *nvx_default_thread_options();
    options.cpu_id = 0;
    // The counter outlives the test, so it is reset here for runs that repeat the test in one
    // process.
    s_failed_creates = 0;
    nvx_common_private_pthread_create_override = s_fail_first_create;
    ASSERT_EQ(nvx_thread_launch(&thread, s_probe, &probe, &options), NVX_OP_SUCCESS);
    nvx_common_private_pthread_create_override = nullptr;
    // One failed attempt with the CPU id and one successful attempt without it make 2.
    EXPECT_EQ(s_failed_creates, 2);
    nvx_thread_join(&thread);
    EXPECT_EQ(probe.ran.load(), 1);

    nvx_common_private_pthread_create_override = s_always_fail;
    options.join_strategy = NVX_TJS_MANAGED;
    nvx_thread failing;
    nvx_thread_init(&failing, nvx_default_allocator());
    // The CPU id is still set in the options, so a retry is possible here too, but each attempt
    // fails. The launch must then report the error and leave no trace: the state goes back to not
    // created and the managed count to 0.
    EXPECT_EQ(nvx_thread_launch(&failing, s_probe, &probe, &options), NVX_OP_ERR);
    nvx_common_private_pthread_create_override = nullptr;
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_THREAD_INSUFFICIENT_RESOURCE);
    EXPECT_EQ(nvx_thread_get_detach_state(&failing), NVX_THREAD_NOT_CREATED);
    EXPECT_EQ(nvx_thread_get_managed_thread_count(), 0u);
}

namespace {
// The open flag is a plain bool, so it is read and written only with the mutex held.
struct Gate {
    nvx_mutex mutex = NVX_MUTEX_INIT;
    nvx_condition_variable cv = NVX_CONDITION_VARIABLE_INIT;
    bool open = false;
};
// Called by the condition variable's wait, which holds the mutex whenever it evaluates the
// predicate.
bool s_gate_open(void *ctx) {
    return static_cast<Gate *>(ctx)->open;
}
void s_wait_at_gate(void *arg) {
    auto *gate = static_cast<Gate *>(arg);
    nvx_mutex_lock(&gate->mutex);
    nvx_condition_variable_wait_pred(&gate->cv, &gate->mutex, s_gate_open, gate);
    nvx_mutex_unlock(&gate->mutex);
}
void s_nothing(void *) {}
}  // namespace

TEST(Thread, ManagedThreadsAreJoinedByJoinAll) {
    nvx_thread_options options = *nvx_default_thread_options();
    options.join_strategy = NVX_TJS_MANAGED;
    nvx_thread first, second;
    nvx_thread_init(&first, nvx_default_allocator());
    nvx_thread_init(&second, nvx_default_allocator());
    ASSERT_EQ(nvx_thread_launch(&first, s_nothing, nullptr, &options), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_thread_launch(&second, s_nothing, nullptr, &options), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_thread_get_detach_state(&first), NVX_THREAD_MANAGED);
    // Zero means no deadline. It is set explicitly because the timeout is a process-wide setting.
    nvx_thread_set_managed_join_timeout_ns(0);
    ASSERT_EQ(nvx_thread_join_all_managed(), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_thread_get_managed_thread_count(), 0u);
}

TEST(Thread, JoinAllGivesUpAtItsDeadline) {
    Gate gate;
    nvx_thread_options options = *nvx_default_thread_options();
    options.join_strategy = NVX_TJS_MANAGED;
    nvx_thread stuck;
    nvx_thread_init(&stuck, nvx_default_allocator());
    // This thread cannot end before the gate is opened further down, so the first join-all is
    // certain to meet its deadline.
    ASSERT_EQ(nvx_thread_launch(&stuck, s_wait_at_gate, &gate, &options), NVX_OP_SUCCESS);

    /* The wait sleeps on a condition: the caller's processor time stays far below the time waited. */
    nvx_thread_set_managed_join_timeout_ns(100 * 1000000ULL);
    uint64_t start = 0, end = 0;
    timespec cpu_start{}, cpu_end{};
    // This clock advances only while the calling thread uses the processor. A join-all that polled
    // in a loop would use close to the full 100 ms and break the 25 ms limit below.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_start);
    nvx_high_res_clock_get_ticks(&start);
    EXPECT_EQ(nvx_thread_join_all_managed(), NVX_OP_ERR);
    nvx_high_res_clock_get_ticks(&end);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_end);
    EXPECT_GE(end - start, 100 * 1000000ULL);
    // The upper bound is wide, to allow for a busy machine, yet still shows that the wait did end
    // because of the deadline.
    EXPECT_LT(end - start, 2000 * 1000000ULL);
    // The nanosecond part may be negative and the seconds make up for it: from 5 s 999000000 ns to
    // 6 s 1000000 ns gives 1000000000 - 998000000 = 2000000 ns.
    const int64_t cpu_ns = (cpu_end.tv_sec - cpu_start.tv_sec) * 1000000000LL + (cpu_end.tv_nsec - cpu_start.tv_nsec);
    EXPECT_LT(cpu_ns, 25 * 1000000LL);
    // Giving up does not forget the thread: it stays counted, so a later join-all can still join
    // it.
    EXPECT_EQ(nvx_thread_get_managed_thread_count(), 1u);

    nvx_mutex_lock(&gate.mutex);
    // Changed under the mutex, so the waiting thread either sees the gate open when it checks or
    // is already asleep when the notification comes.
    gate.open = true;
    nvx_condition_variable_notify_all(&gate.cv);
    nvx_mutex_unlock(&gate.mutex);
    // Removes the deadline, for this join and for later tests. The join must complete before the
    // test returns, because the thread uses the gate on this stack.
    nvx_thread_set_managed_join_timeout_ns(0);
    EXPECT_EQ(nvx_thread_join_all_managed(), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_thread_get_managed_thread_count(), 0u);
}

namespace {
void s_record_own_id(void *arg) {
    *static_cast<nvx_thread_id_t *>(arg) = nvx_thread_current_thread_id();
}
}  // namespace

TEST(Thread, IdsAndSleep) {
    EXPECT_TRUE(nvx_thread_thread_id_equal(nvx_thread_current_thread_id(), pthread_self()));
    /* A launched thread's id is the one it sees for itself, and differs from the launcher's. */
    nvx_thread thread;
    nvx_thread_init(&thread, nvx_default_allocator());
    nvx_thread_id_t seen_inside{};
    ASSERT_EQ(nvx_thread_launch(&thread, s_record_own_id, &seen_inside, nullptr), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_thread_join(&thread), NVX_OP_SUCCESS);
    // The id can still be read from the thread object after the join, until it is cleaned up.
    EXPECT_TRUE(nvx_thread_thread_id_equal(nvx_thread_get_id(&thread), seen_inside));
    EXPECT_FALSE(nvx_thread_thread_id_equal(seen_inside, nvx_thread_current_thread_id()));
    nvx_thread_clean_up(&thread);

    /* The sleep lasts at least what was asked (in nanoseconds). */
    uint64_t start = 0, end = 0;
    nvx_high_res_clock_get_ticks(&start);
    EXPECT_EQ(nvx_thread_current_sleep(2 * 1000000ULL), 0);
    nvx_high_res_clock_get_ticks(&end);
    // Only a lower bound is checked, since the system may wake a sleeping thread late.
    EXPECT_GE(end - start, 2 * 1000000ULL);
}

namespace {
// The thread id starts at 0, which no thread has, so a waiting test can tell when it has been
// recorded.
struct ExitProbe {
    std::atomic<int> at_exit_calls{0};
    std::atomic<pid_t> tid{0};
    static void AtExit(void *arg) { static_cast<ExitProbe *>(arg)->at_exit_calls++; }
    // Asks for the kernel's thread id and not the pthread handle, because entries under
    // /proc/self/task are named by it.
    static void RecordTid(void *arg) { static_cast<ExitProbe *>(arg)->tid = static_cast<pid_t>(syscall(SYS_gettid)); }
};
// pthread_exit does not return to the function that called this one, so any work the launcher does
// after a normal return would be skipped; the thread's bookkeeping has to happen all the same.
void s_register_and_exit(void *arg) {
    nvx_thread_current_at_exit(ExitProbe::AtExit, arg);
    pthread_exit(nullptr);
}
}  // namespace

/*
 * Every managed thread lowers the count it raised, however it ends, and a library started again keeps the
 * finished threads still waiting to be joined: otherwise a join-all without a deadline waits for ever for
 * a count no thread will lower. Each case's join-all has a deadline so that a leak fails instead of hanging.
 */
TEST(Thread, ManagedThreadsAreJoinedWhateverEndsThem) {
    nvx_thread_options options = *nvx_default_thread_options();
    options.join_strategy = NVX_TJS_MANAGED;
    nvx_thread_set_managed_join_timeout_ns(10ULL * 1000000000ULL);
    // The counts checked below only mean something if earlier tests left no managed thread behind.
    ASSERT_EQ(nvx_thread_get_managed_thread_count(), 0u);

    /* A thread that leaves through pthread_exit() still runs its at-exit callbacks and is joined. */
    ExitProbe probe;
    nvx_thread exiting;
    nvx_thread_init(&exiting, nvx_default_allocator());
    ASSERT_EQ(nvx_thread_launch(&exiting, s_register_and_exit, &probe, &options), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_thread_join_all_managed(), NVX_OP_SUCCESS);
    EXPECT_EQ(probe.at_exit_calls.load(), 1);
    EXPECT_EQ(nvx_thread_get_managed_thread_count(), 0u);

    /* A finished thread waiting to be joined stays counted and joinable across a restart of the library. */
    ExitProbe finished;
    nvx_thread waiting;
    nvx_thread_init(&waiting, nvx_default_allocator());
    ASSERT_EQ(nvx_thread_launch(&waiting, ExitProbe::RecordTid, &finished, &options), NVX_OP_SUCCESS);
    while (finished.tid.load() == 0) {
        std::this_thread::yield();
    }
    /* The kernel lets go of a thread only after it has ended, so by then it has queued itself to be joined. */
    const std::string task = "/proc/self/task/" + std::to_string(finished.tid.load());
    // A recorded id only proves that the function ran, not that the thread has ended, hence this
    // second wait until its entry disappears.
    while (access(task.c_str(), F_OK) == 0) {
        std::this_thread::yield();
    }
    // Initialises thread management again while a finished thread is still queued. If this reset
    // the queue or the count, the thread would never be joined or the join-all would run into its
    // deadline.
    nvx_thread_initialize_thread_management();
    EXPECT_EQ(nvx_thread_join_all_managed(), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_thread_get_managed_thread_count(), 0u);
    nvx_thread_set_managed_join_timeout_ns(0);
}
