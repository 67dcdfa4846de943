// The single-flight cache: one computation per missing key however many
// callers ask at once, exact expiry on a fake clock, refused values, and a
// failing leader whose followers retry once.

#include "engine/ttl_single_flight_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fake_ombrel_api_client.h"

namespace ombrel::engine {
namespace {

using ombrel::testing::FakeSteadyClock;

// Counts the callers that joined another caller's flight, and lets a test wait
// until a given number have.
class CountingCache : public TtlSingleFlightCache<std::string> {
 public:
  using TtlSingleFlightCache::TtlSingleFlightCache;
  // Joins that happened before the call count too, because the predicate is tested before
  // sleeping. There is no timeout, so n must be a number of joins the test is sure to reach.
  void WaitForJoins(int n) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return joins_ >= n; });
  }
  int joins() {
    std::lock_guard<std::mutex> lock(m_);
    return joins_;
  }

 protected:
  // Runs on the thread of the joining caller, so the count changes under m_ and waiters are woken
  // on each join. The tests that use this class share the single key "k".
  void OnJoinedFlight(const std::string& key) override {
    EXPECT_EQ(key, "k");
    std::lock_guard<std::mutex> lock(m_);
    ++joins_;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int joins_ = 0;
};

// A computation that blocks until released, counting its runs.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // Stays true once set, so a computation that reaches Wait after Open passes straight through.
  bool open = false;
  // Atomic because the test thread polls it without taking m.
  std::atomic<int> runs{0};
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  }
};

TEST(TtlSingleFlightCache, TenCallersOfAMissingKeyShareOneComputation) {
  // The second pass has the store predicate refuse the value, which must still reach the callers
  // already waiting.
  for (const bool stored : {true, false}) {
    CountingCache cache(300000);
    Gate gate;
    const auto compute = [&] {
      ++gate.runs;
      gate.Wait();
      return std::string("value");
    };
    const auto store = [stored](const std::string&) { return stored; };
    std::vector<std::string> got(10);
    std::vector<std::thread> threads;
    // The leader starts alone, and the loop below waits until its computation is running. The
    // other nine then find a flight in progress and cannot become leaders themselves.
    threads.emplace_back([&] { got[0] = cache.GetOrCompute("k", compute, store); });
    while (gate.runs.load() == 0) std::this_thread::yield();
    for (int i = 1; i < 10; ++i) threads.emplace_back([&, i] { got[i] = cache.GetOrCompute("k", compute, store); });
    // Must come before the gate opens. A thread arriving after the flight ended would find the
    // stored value, or compute again when it was refused, and the counts 1 and 9 would not hold.
    cache.WaitForJoins(9);
    gate.Open();
    for (auto& t : threads) t.join();
    EXPECT_EQ(gate.runs.load(), 1);
    EXPECT_EQ(cache.joins(), 9);
    for (const std::string& v : got) EXPECT_EQ(v, "value");
    // A refused value reached all ten, but the next caller computes again.
    cache.GetOrCompute("k", [&] { ++gate.runs; return std::string("again"); }, store);
    // A stored value answers this call, so runs stays at 1; a refused one leaves the key missing,
    // so the lambda raises it to 2.
    EXPECT_EQ(gate.runs.load(), stored ? 1 : 2) << stored;
  }
}

TEST(TtlSingleFlightCache, AnEntryLivesExactlyItsTimeToLive) {
  FakeSteadyClock clock;
  TtlSingleFlightCache<int> cache(300000, clock.Function());
  int runs = 0;
  // The returned number tells which run produced a value, so a repeated 1 means a cache hit.
  const auto compute = [&] { return ++runs; };
  EXPECT_EQ(cache.GetOrCompute("k", compute, nullptr), 1);
  // At 299999 ms the entry still answers; one more millisecond makes its age equal to the 300000
  // ms limit, and it has expired.
  clock.Advance(std::chrono::milliseconds(299999));
  EXPECT_EQ(cache.GetOrCompute("k", compute, nullptr), 1);
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(cache.GetOrCompute("k", compute, nullptr), 2);
  // Keys are independent; the empty key is an ordinary key.
  EXPECT_EQ(cache.GetOrCompute("", compute, nullptr), 3);
  EXPECT_EQ(cache.GetOrCompute("", compute, nullptr), 3);
}

TEST(TtlSingleFlightCache, AFailingLeaderMakesExactlyOneRetryComputation) {
  CountingCache cache(300000);
  Gate first;
  std::atomic<int> runs{0};
  std::atomic<bool> second_started{false};
  Gate second;
  const auto compute = [&]() -> std::string {
    // The run number is kept in a local, since another thread may raise runs before this one
    // compares it.
    const int run = ++runs;
    if (run == 1) {
      first.Wait();
      throw std::runtime_error("leader failed");
    }
    second_started = true;
    second.Wait();
    return "retried";
  };
  std::string leader_error;
  std::thread leader([&] {
    try {
      cache.GetOrCompute("k", compute, nullptr);
    } catch (const std::runtime_error& e) {
      leader_error = e.what();
    }
  });
  while (runs.load() == 0) std::this_thread::yield();
  std::vector<std::string> got(3);
  std::vector<std::thread> followers;
  for (int i = 0; i < 3; ++i) followers.emplace_back([&, i] { got[i] = cache.GetOrCompute("k", compute, nullptr); });
  // All three must be waiting on the first flight before it fails; a later arrival would not be a
  // follower of the failed leader.
  cache.WaitForJoins(3);
  first.Open();
  leader.join();
  EXPECT_EQ(leader_error, "leader failed");
  // One follower leads the retry; the other two join it (or find its value).
  while (!second_started.load()) std::this_thread::yield();
  // The retry was held at this gate so that the other followers could meet it in flight. Either
  // way the total is one failed run plus one retry.
  second.Open();
  for (auto& t : followers) t.join();
  EXPECT_EQ(runs.load(), 2);
  for (const std::string& v : got) EXPECT_EQ(v, "retried");
}

TEST(TtlSingleFlightCache, AFailedRetryReachesTheFollowerAndIsNotStored) {
  CountingCache cache(300000);
  Gate gate;
  std::atomic<int> runs{0};
  const auto compute = [&]() -> std::string {
    // Just the first run waits, giving the follower time to join; later runs throw at once.
    if (++runs == 1) gate.Wait();
    throw std::runtime_error("run " + std::to_string(runs.load()));
  };
  std::thread leader([&] { EXPECT_THROW(cache.GetOrCompute("k", compute, nullptr), std::runtime_error); });
  while (runs.load() == 0) std::this_thread::yield();
  std::string follower_error;
  std::thread follower([&] {
    try {
      cache.GetOrCompute("k", compute, nullptr);
    } catch (const std::runtime_error& e) {
      follower_error = e.what();
    }
  });
  cache.WaitForJoins(1);
  gate.Open();
  leader.join();
  follower.join();
  // The follower gets the error of its own retry, not the leader's "run 1".
  EXPECT_EQ(follower_error, "run 2");
  // Failures are not stored: the next caller computes again.
  EXPECT_THROW(cache.GetOrCompute("k", compute, nullptr), std::runtime_error);
  EXPECT_EQ(runs.load(), 3);
  // An empty std::function throws when called, and that exception reaches the caller like any
  // other failure. Nothing is stored under "k", so the call does get as far as computing.
  EXPECT_THROW(cache.GetOrCompute("k", TtlSingleFlightCache<std::string>::Compute(), nullptr),
               std::bad_function_call);
}

TEST(TtlSingleFlightCache, EraseIfValueMatchesComparesTheStoredValue) {
  // The clock is never advanced, so expiry cannot explain a new computation here.
  FakeSteadyClock clock;
  TtlSingleFlightCache<std::string> cache(1000, clock.Function());
  int runs = 0;
  const auto compute = [&] { return "v" + std::to_string(++runs); };
  cache.GetOrCompute("k", compute, nullptr);
  // Differs from the stored "v1" in case alone and must leave the entry in place; erasing an
  // unknown key does nothing.
  cache.EraseIfValueMatches("k", "V1");
  cache.EraseIfValueMatches("missing", "v1");
  EXPECT_EQ(cache.GetOrCompute("k", compute, nullptr), "v1");
  cache.EraseIfValueMatches("k", "v1");
  EXPECT_EQ(cache.GetOrCompute("k", compute, nullptr), "v2");
}

}  // namespace
}  // namespace ombrel::engine
