// Many threads at once make and drop event-loop groups, host resolvers and loggers while thread
// creation is refused at random, inside API handles made and destroyed round after round. After each
// round the runtime's count of threads to join must equal the threads still alive (none): a count
// left raised with no thread behind it makes every later shut-down wait for ever.
#include <nvx/crt/Api.h>
#include <nvx/crt/io/EventLoopGroup.h>
#include <nvx/crt/io/HostResolver.h>

#include <nvx/common/logging.h>
#include <nvx/common/thread.h>
#include <nvx/io/event_loop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <random>
#include <thread>
#include <vector>

extern "C" int (*nvx_common_private_pthread_create_override)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                                             void*);

// Test files are compiled several to a unit: this file's names stay its own.
namespace thread_lifetime_stress_test {

namespace {

using namespace Nvx::Crt;

// The stand-in for pthread_create: refuses one launch in four (as a thread limit would), and counts the
// threads it started whose start routine has not returned yet.
std::atomic<uint64_t> s_refusalState{0};
std::atomic<int> s_alive{0};
std::atomic<int> s_refused{0};
std::atomic<int> s_started{0};

bool RefuseThisOne() {
  // splitmix64 over a shared counter: random enough, and free of data races.
  uint64_t z = s_refusalState.fetch_add(0x9E3779B97F4A7C15ULL) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return ((z ^ (z >> 31)) & 3) == 0;
}

struct Start {
  void* (*fn)(void*);
  void* arg;
  static void* Run(void* box) {
    Start start = *static_cast<Start*>(box);
    delete static_cast<Start*>(box);
    void* result = start.fn(start.arg);
    s_alive--;
    return result;
  }
};

int CreateOrRefuse(pthread_t* id, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  if (RefuseThisOne()) {
    s_refused++;
    return EAGAIN;
  }
  auto* box = new (std::nothrow) Start{fn, arg};
  if (box == nullptr) {
    return EAGAIN;
  }
  s_alive++;
  int rc = pthread_create(id, attr, Start::Run, box);
  if (rc != 0) {
    delete box;
    s_alive--;
    return rc;
  }
  s_started++;
  return 0;
}

class Latch {
 public:
  void Set() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_set = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_cv.wait(guard, [this] { return m_set; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_set = false;
};

// A group whose last reference is dropped on one of its own loops: its shut-down needs a clean-up thread,
// or, refused one, waits for a thread outside the group.
struct ReleaseOnOwnLoop {
  nvx_task task{};
  nvx_event_loop_group* group = nullptr;
  static void Run(nvx_task*, void* arg, nvx_task_status) {
    auto* self = static_cast<ReleaseOnOwnLoop*>(arg);
    nvx_event_loop_group_release(self->group);
    delete self;
  }
};

void GroupReleasedOnItsOwnLoop() {
  nvx_event_loop_group* group = nvx_event_loop_group_new_default(DefaultAllocator(), 2, nullptr);
  if (group == nullptr) {
    return;  // a loop thread was refused: the group was never made
  }
  auto* release = new ReleaseOnOwnLoop;
  release->group = group;
  nvx_task_init(&release->task, ReleaseOnOwnLoop::Run, release, "stress_release");
  nvx_event_loop_schedule_task_now(nvx_event_loop_group_get_loop_at(group, 1), &release->task);
}

void GroupReleasedHere() {
  Io::EventLoopGroup group(2);
  if (group) {
    // Released by this worker, not a loop: the clean-up thread, or this thread when it is refused.
    nvx_event_loop_group* handle = group.GetUnderlyingHandle();
    EXPECT_EQ(2u, nvx_event_loop_group_get_loop_count(handle));
  }
}

void ResolverOverItsGroup() {
  Io::EventLoopGroup group(1);
  if (!group) {
    return;
  }
  Io::DefaultHostResolver resolver(group, 4, 30);
  if (!resolver) {
    return;
  }
  Latch answered;
  // A refused resolver thread fails the call; otherwise the callback runs exactly once.
  if (resolver.ResolveHost("localhost", [&](Io::HostResolver&, const Vector<Io::HostAddress>&, int) {
        answered.Set();
      })) {
    answered.Wait();
  }
}

void Logger() {
  nvx_logger logger;
  nvx_logger_standard_options options = {NVX_LL_INFO, "/dev/null", nullptr};
  if (nvx_logger_init_standard(&logger, DefaultAllocator(), &options) == NVX_OP_SUCCESS) {
    nvx_logger_clean_up(&logger);
  }
}

TEST(ThreadLifetimeStress, CountMatchesTheThreadsAliveAfterEveryRound) {
  constexpr int kRounds = 30;
  constexpr int kWorkers = 6;
  constexpr int kStepsPerWorker = 16;
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  s_refusalState = seed;
  // A deadline, so that a count left raised fails a round instead of hanging the run.
  nvx_thread_set_managed_join_timeout_ns(10ULL * 1000000000ULL);
  // Whatever earlier tests left to join is joined first.
  ASSERT_EQ(NVX_OP_SUCCESS, nvx_thread_join_all_managed());
  ASSERT_EQ(0u, nvx_thread_get_managed_thread_count());

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      ApiHandle handle;
      // The handle's own defaults, made before refusals start, are dropped by its destructor under them.
      ASSERT_NE(nullptr, ApiHandle::GetOrCreateStaticDefaultClientBootstrap());
      nvx_common_private_pthread_create_override = CreateOrRefuse;
      std::vector<std::thread> workers;
      for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([w, round, seed] {
          std::mt19937_64 pick(seed + static_cast<uint64_t>(round * kWorkers + w));
          for (int step = 0; step < kStepsPerWorker; ++step) {
            switch (pick() % 4) {
              case 0:
                GroupReleasedOnItsOwnLoop();
                break;
              case 1:
                GroupReleasedHere();
                break;
              case 2:
                ResolverOverItsGroup();
                break;
              default:
                Logger();
                break;
            }
          }
        });
      }
      for (auto& worker : workers) {
        worker.join();
      }
      // ~ApiHandle drops the defaults, finishes the groups waiting for a thread and joins every managed thread.
    }
    nvx_common_private_pthread_create_override = nullptr;
    EXPECT_EQ(0u, nvx_thread_get_managed_thread_count());
    EXPECT_EQ(0, s_alive.load());
    if (HasFailure() || round + 1 == kRounds) {
      break;
    }
    // Between handles, a group made and dropped with no handle at all: its clean-up thread ends and waits to
    // be joined by the next handle's join-all, across the libraries' next start.
    Latch groupShutDown;
    nvx_shutdown_callback_options shutdown{[](void* latch) { static_cast<Latch*>(latch)->Set(); }, &groupShutDown};
    nvx_event_loop_group* between = nvx_event_loop_group_new_default(DefaultAllocator(), 1, &shutdown);
    ASSERT_NE(nullptr, between);
    nvx_event_loop_group_release(between);
    groupShutDown.Wait();
  }
  nvx_thread_set_managed_join_timeout_ns(0);
  // Both kinds of launch happened: the rounds tested refusals, not just threads.
  EXPECT_GT(s_refused.load(), 0);
  EXPECT_GT(s_started.load(), 0);
}

}  // namespace

}  // namespace thread_lifetime_stress_test
