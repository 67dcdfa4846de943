#include "TestLogSystem.h"
#include "ThreadListing.h"

#include <nvx/core/utils/ComponentRegistry.h>
#include <nvx/core/utils/EnumParseOverflowContainer.h>
#include <nvx/core/utils/threading/Executor.h>
#include <nvx/core/utils/threading/ReaderWriterLock.h>
#include <nvx/core/utils/threading/Semaphore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace threading_test {

using namespace Nvx::Utils::Threading;
using Nvx::Utils::Logging::LogLevel;

namespace {

// A latch the tasks wait on so that "busy" is a state, not a timing guess.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

}  // namespace

TEST(DefaultExecutor, RunsTasksAndRefusesAfterStopping) {
  NvxTest::ScopedCapture capture(LogLevel::Error);
  DefaultExecutor executor;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(executor.Submit([&ran] { ++ran; }));
  }
  executor.WaitUntilStopped();
  EXPECT_EQ(5, ran.load());
  EXPECT_FALSE(executor.Submit([&ran] { ++ran; }));
  EXPECT_EQ(5, ran.load());
  EXPECT_TRUE(capture->Contains("[ERROR] "));
  EXPECT_TRUE(capture->Contains(" DefaultExecutor ["));
  EXPECT_TRUE(capture->Contains("Unable to submit async task: the executor is shut down!"));
}

TEST(DefaultExecutor, DestructionWaitsForRunningTasks) {
  std::atomic<int> finished{0};
  Gate gate;
  {
    DefaultExecutor executor;
    for (int i = 0; i < 3; ++i) {
      executor.Submit([&] {
        gate.Wait();
        ++finished;
      });
    }
    gate.Open();
  }
  EXPECT_EQ(3, finished.load());
}

TEST(DefaultExecutor, StoppingFromOwnTaskDoesNotDeadlock) {
  NvxTest::ScopedCapture capture(LogLevel::Warn);
  auto* executor = new DefaultExecutor();
  std::promise<void> done;
  executor->Submit([executor, &done] {
    delete executor;
    done.set_value();
  });
  EXPECT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(capture->Contains("DefaultExecutor is getting destructed from one of it's worker threads!"));
  EXPECT_GE(capture->Flushes(), 1);
}

TEST(DefaultExecutor, CopyGetsItsOwnThreads) {
  DefaultExecutor first;
  DefaultExecutor copy(first);
  first.WaitUntilStopped();
  std::atomic<bool> ran{false};
  EXPECT_TRUE(copy.Submit([&ran] { ran = true; }));
  copy.WaitUntilStopped();
  EXPECT_TRUE(ran.load());
  first = copy;  // assignment gives a fresh, accepting executor
  EXPECT_TRUE(first.Submit([] {}));
}

TEST(PooledThreadExecutor, RejectWhenBusyCountsQueuedTasksOnly) {
  NvxTest::ScopedCapture capture(LogLevel::Trace);
  PooledThreadExecutor pool(2, OverflowPolicy::REJECT_WHEN_BUSY);
  Gate gate;
  std::atomic<int> started{0};
  std::atomic<int> ran{0};
  auto blocking = [&] {
    ++started;
    gate.Wait();
    ++ran;
  };
  ASSERT_TRUE(pool.Submit(blocking));
  ASSERT_TRUE(pool.Submit(blocking));
  while (started.load() < 2) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(pool.Submit([&ran] { ++ran; }));
  EXPECT_TRUE(pool.Submit([&ran] { ++ran; }));
  EXPECT_FALSE(pool.Submit([&ran] { ++ran; }));
  EXPECT_TRUE(capture->Lines().empty());  // refused silently
  gate.Open();
  while (ran.load() < 4) {
    std::this_thread::yield();
  }
  pool.WaitUntilStopped();
  EXPECT_EQ(4, ran.load());
  EXPECT_FALSE(pool.Submit([] {}));
}

TEST(PooledThreadExecutor, StoppingDropsQueuedTasks) {
  Gate gate;
  std::atomic<bool> started{false};
  std::atomic<int> queuedRan{0};
  PooledThreadExecutor pool(1);
  pool.Submit([&] {
    started = true;
    gate.Wait();
  });
  while (!started.load()) {
    std::this_thread::yield();
  }
  for (int i = 0; i < 3; ++i) {
    pool.Submit([&queuedRan] { ++queuedRan; });
  }
  std::thread stopper([&pool] { pool.WaitUntilStopped(); });
  // Once a submission is refused the stop has begun; only then may the running task finish.
  while (pool.Submit([&queuedRan] { ++queuedRan; })) {
    std::this_thread::yield();
  }
  gate.Open();
  stopper.join();
  EXPECT_EQ(0, queuedRan.load());
}

// A task runs on the executor's own thread: one that throws (memory ran out building a
// message, say) is dropped with a log line, and the executor runs the next one.
TEST(Executors, ATaskThatThrowsIsDroppedAndTheNextRuns) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Executor>()> make;
  } cases[] = {
      {"default", [] { return std::unique_ptr<Executor>(new DefaultExecutor()); }},
      {"pooled", [] { return std::unique_ptr<Executor>(new PooledThreadExecutor(1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvxTest::ScopedCapture capture(LogLevel::Error);
    std::promise<void> next_ran;
    {
      std::unique_ptr<Executor> executor = c.make();
      EXPECT_TRUE(executor->Submit([] { throw std::bad_alloc(); }));
      EXPECT_TRUE(executor->Submit([] { throw 7; }));
      EXPECT_TRUE(executor->Submit([&next_ran] { next_ran.set_value(); }));
      next_ran.get_future().wait();
      executor->WaitUntilStopped();
    }
    EXPECT_TRUE(capture->Contains("A task of the executor failed: std::bad_alloc"));
    EXPECT_TRUE(capture->Contains("A task of the executor failed."));
  }
}

TEST(PooledThreadExecutor, QueueAlwaysRunsEverything) {
  std::atomic<int> ran{0};
  {
    PooledThreadExecutor pool(3);
    for (int i = 0; i < 50; ++i) {
      pool.Submit([&ran] { ++ran; });
    }
    while (ran.load() < 50) {
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(50, ran.load());
  PooledThreadExecutor empty(0);
  EXPECT_TRUE(empty.Submit([] {}));  // queued, never run, freed at stop
}

// A task may delete its own pool: the submitting thread must be done with the
// pool before any worker can run the task. Under ThreadSanitizer a late touch
// of the pool is reported; the busy first task makes the worker find the second
// one in the queue without waiting for the signal.
TEST(PooledThreadExecutor, ATaskMayDeleteItsOwnPool) {
  for (int round = 0; round < 50; ++round) {
    auto* pool = new PooledThreadExecutor(1);
    std::atomic<bool> release{false};
    auto deleted = std::make_shared<std::promise<void>>();
    std::future<void> done = deleted->get_future();
    ASSERT_TRUE(pool->Submit([&release] {
      while (!release.load()) std::this_thread::yield();
    }));
    release = true;
    ASSERT_TRUE(pool->Submit([pool, deleted] {
      delete pool;
      deleted->set_value();
    }));
    done.wait();
  }
}

// The threads of this process.
size_t ThreadCount() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The kernel drops an ended thread from /proc a moment after its join has returned: counts taken after a
// join wait for the listing to catch up (bounded, for a thread that never ends).
size_t ThreadCountOnceAtMost(size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  size_t count = ThreadCount();
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    count = ThreadCount();
  }
  return count;
}

// In a child with the thread stand-in preloaded: a pool whose second worker cannot start.
int PoolWithARefusedWorker() {
  auto refuseAfter = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "ombrel_test_refuse_threads_after"));
  if (refuseAfter == nullptr) {
    return 2;
  }
  // ThreadSanitizer starts a thread of its own with the first thread of the process: that one first.
  NvxTest::RunAThreadToItsEnd();
  const size_t before = ThreadCount();
  refuseAfter(1);
  bool threw = false;
  try {
    PooledThreadExecutor pool(3);
  } catch (const std::system_error&) {
    threw = true;
  }
  refuseAfter(-1);
  if (!threw) {
    return 3;
  }
  // The worker that did start was stopped and joined with the failed pool, not left running on it.
  if (ThreadCountOnceAtMost(before) != before) {
    return 4;
  }
  PooledThreadExecutor pool(2);
  std::promise<void> ran;
  pool.SubmitToThread([&ran] { ran.set_value(); });
  return ran.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready ? 0 : 5;
}

// Sets an environment variable for the children started in its scope, and puts it back after.
class ChildEnvironment {
 public:
  ChildEnvironment(const char* name, const std::string& value) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    m_saved = m_had ? old : "";
    setenv(name, value.c_str(), 1);
  }
  ~ChildEnvironment() {
    if (m_had) {
      setenv(m_name, m_saved.c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  const std::string& Saved() const { return m_saved; }

 private:
  const char* m_name;
  bool m_had = false;
  std::string m_saved;
};

TEST(PooledThreadExecutor, AWorkerThatCannotStartFailsThePoolAndStopsTheOthers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ChildEnvironment preload("LD_PRELOAD", NVX_TEST_THREAD_REFUSAL);
  // The stand-in comes before the sanitizer runtime, which would otherwise refuse to start.
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  ChildEnvironment asan("ASAN_OPTIONS", std::string(asanOptions != nullptr ? asanOptions : "") +
                                            ":verify_asan_link_order=0");
  EXPECT_EXIT(std::_Exit(PoolWithARefusedWorker()), ::testing::ExitedWithCode(0), "");
}

TEST(SameThreadExecutor, RunsInOrderIncludingNestedSubmissions) {
  SameThreadExecutor executor;
  std::vector<int> order;
  executor.Submit([&] {
    order.push_back(1);
    executor.Submit([&] { order.push_back(3); });
  });
  executor.Submit([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  executor.WaitUntilStopped();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
}

TEST(Semaphore, CountsAndTimeouts) {
  Semaphore semaphore(0, 2);
  EXPECT_FALSE(semaphore.WaitOneFor(0));
  semaphore.Release();
  EXPECT_TRUE(semaphore.WaitOneFor(0));
  semaphore.Release();
  semaphore.Release();
  semaphore.Release();  // stays at the maximum
  EXPECT_TRUE(semaphore.WaitOneFor(0));
  EXPECT_TRUE(semaphore.WaitOneFor(0));
  EXPECT_FALSE(semaphore.WaitOneFor(0));
  semaphore.ReleaseAll();
  semaphore.WaitOne();
  semaphore.WaitOne();
  EXPECT_FALSE(semaphore.WaitOneFor(1));
}

TEST(WaitGroup, DoneAndWait) {
  WaitGroup group;
  group.Wait();  // count 0 returns at once
  group.Done();  // stays at 0
  group.Wait();
  group.Add(3);
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&group] { group.Done(); });
  }
  group.Wait();
  for (auto& worker : workers) worker.join();
}

TEST(ReaderWriterLock, ReadersWaitForAWriterAndAWriterForReaders) {
  ReaderWriterLock lock;
  // Three readers hold the lock; a writer arriving waits for all three.
  lock.LockReader();
  lock.LockReader();
  lock.LockReader();
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    lock.LockWriter();
    writerIn = true;
    lock.UnlockWriter();
  });
  lock.UnlockReader();
  lock.UnlockReader();
  EXPECT_FALSE(writerIn.load());
  lock.UnlockReader();
  writer.join();
  EXPECT_TRUE(writerIn.load());

  // A reader arriving while a writer holds the lock blocks until UnlockWriter.
  lock.LockWriter();
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    lock.LockReader();
    readerIn = true;
    lock.UnlockReader();
  });
  Semaphore never(0, 1);
  never.WaitOneFor(20);
  EXPECT_FALSE(readerIn.load());
  lock.UnlockWriter();
  reader.join();
  EXPECT_TRUE(readerIn.load());
}

TEST(ReaderWriterLock, GuardsKeepACounterConsistent) {
  ReaderWriterLock lock;
  long long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ReaderLockGuard guard(lock);
        volatile long long seen = counter;
        (void)seen;
        if (i % 10 == 0) {
          guard.UpgradeToWriterLock();
          ++counter;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(800, counter);
}

TEST(RAIICounter, CountsAndWakes) {
  std::atomic<std::size_t> counter{0};
  std::condition_variable cv;
  std::mutex mutex;
  bool waiting = false;
  auto one = std::make_unique<Nvx::Utils::RAIICounter>(counter, &cv);
  {
    Nvx::Utils::RAIICounter two(counter);
    EXPECT_EQ(2u, counter.load());
  }
  EXPECT_EQ(1u, counter.load());
  std::future<std::cv_status> woken = std::async(std::launch::async, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    waiting = true;
    // No predicate: only a notification (not the counter value) ends the wait.
    return cv.wait_for(lock, std::chrono::seconds(30));
  });
  for (;;) {
    std::lock_guard<std::mutex> lock(mutex);
    if (waiting) {
      // Holding the lock after the waiter set the flag: it is inside wait_for.
      one.reset();
      break;
    }
  }
  EXPECT_EQ(0u, counter.load());
  EXPECT_EQ(std::cv_status::no_timeout, woken.get());
}

TEST(EnumOverflow, StoresAndRetrieves) {
  EXPECT_EQ(nullptr, Nvx::GetEnumOverflowContainer());
  Nvx::InitializeEnumOverflowContainer();
  auto* container = Nvx::GetEnumOverflowContainer();
  ASSERT_NE(nullptr, container);
  {
    NvxTest::ScopedCapture capture(LogLevel::Trace);
    container->StoreOverflow(7, "first");
    container->StoreOverflow(7, "second");
    EXPECT_EQ("second", container->RetrieveOverflow(7));
    EXPECT_EQ("", container->RetrieveOverflow(8));
    EXPECT_TRUE(capture->Contains("Encountered enum member first which is not modeled in your clients."));
    EXPECT_TRUE(capture->Contains("Found value second for hash 7 from enum overflow container."));
    EXPECT_TRUE(
        capture->Contains("Could not find a previously stored overflow value for hash 8. This will likely break"));
  }
  Nvx::CleanupEnumOverflowContainer();
  EXPECT_EQ(nullptr, Nvx::GetEnumOverflowContainer());
}

namespace {
std::vector<std::pair<void*, int64_t>> g_terminated;
void RecordTerminate(void* component, int64_t timeout) { g_terminated.emplace_back(component, timeout); }
void OtherTerminate(void* component, int64_t timeout) { g_terminated.emplace_back(component, timeout - 1000); }
}  // namespace

TEST(ComponentRegistry, RegisterTerminateAndDeregister) {
  namespace Registry = Nvx::Utils::ComponentRegistry;
  NvxTest::ScopedCapture capture(LogLevel::Trace);
  int a = 0;
  int b = 0;
  int c = 0;
  Registry::DeRegisterComponent(&a);  // no registry yet: logged only
  EXPECT_TRUE(capture->Contains("Attempt to de-register a component while registry is not initialized"));

  Registry::InitComponentRegistry();
  g_terminated.clear();
  Registry::TerminateAllComponents();
  EXPECT_TRUE(g_terminated.empty());
  Registry::RegisterComponent("a", &a, &OtherTerminate);
  Registry::RegisterComponent("a", &a, &RecordTerminate);  // latest wins, one entry
  Registry::RegisterComponent("b", &b, nullptr);
  Registry::RegisterComponent("c", &c, &RecordTerminate);
  Registry::DeRegisterComponent(&c);
  const std::size_t linesBefore = capture->Lines().size();
  Registry::DeRegisterComponent(&c);  // never registered any more: nothing, no log
  EXPECT_EQ(linesBefore, capture->Lines().size());
  Registry::TerminateAllComponents();
  ASSERT_EQ(1u, g_terminated.size());
  EXPECT_EQ(&a, g_terminated[0].first);
  EXPECT_EQ(-1, g_terminated[0].second);
  g_terminated.clear();
  Registry::TerminateAllComponents();  // emptied
  EXPECT_TRUE(g_terminated.empty());
  Registry::ShutdownComponentRegistry();
}

}  // namespace threading_test
