/*
 * Exercises reference counts, run-once initialisation, read-write locks and thread-local slots.
 * The tests that start several threads join them all before comparing totals, so the assertions
 * see finished work. Worker threads record trouble in atomics, and the main thread turns those
 * into test results. The once and destructor callbacks are plain functions with no capture, so
 * their counts live in file-level atomics.
 */
#include <openssl/thread.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RefcountTest, SaturatedCountNeverMoves) {
  CRYPTO_refcount_t count = CRYPTO_REFCOUNT_MAX;
  CRYPTO_refcount_inc(&count);
  EXPECT_EQ(count, CRYPTO_REFCOUNT_MAX);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&count), 0);
  EXPECT_EQ(count, CRYPTO_REFCOUNT_MAX);

  // An ordinary count for contrast: two increments give 2, the first release leaves 1 and returns
  // 0, and the second reaches zero and returns 1.
  count = 0;
  CRYPTO_refcount_inc(&count);
  CRYPTO_refcount_inc(&count);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&count), 0);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&count), 1);
}

// EXPECT_DEATH runs the release in a child process, so the abort does not end the test run.
TEST(RefcountDeathTest, ReleasingZeroAborts) {
  CRYPTO_refcount_t count = 0;
  EXPECT_DEATH(CRYPTO_refcount_dec_and_test_zero(&count), "");
}

TEST(RefcountTest, ConcurrentIncrementsAreNotLost) {
  CRYPTO_refcount_t count = 1;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&count] {
      for (int i = 0; i < 10000; i++) {
        CRYPTO_refcount_inc(&count);
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  // The starting 1 plus 8 threads times 10000 increments; a lost update would leave the total
  // lower.
  EXPECT_EQ(count, 80001u);
}

// Never reset, and the once object in the test is static too, so repeating the test in one process
// still expects 1.
std::atomic<int> g_once_runs{0};
void CountOnce() { g_once_runs++; }

TEST(OnceTest, RunsExactlyOnceAcrossThreads) {
  static CRYPTO_once_t once = CRYPTO_ONCE_INIT;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([] { CRYPTO_once(&once, CountOnce); });
  }
  for (auto &th : threads) {
    th.join();
  }
  EXPECT_EQ(g_once_runs.load(), 1);
}

// Writers exclude everyone: each writer moves two counters in two steps, and a reader (or
// another writer) that ever saw them apart, or a final count short of every write, means the
// lock let two holders in. Readers share: a second thread takes the read lock while this one
// holds it (a lock that did not share would never let that thread finish).
template <typename Lock, typename Unlock, typename LockRead, typename UnlockRead>
void CheckReadWriteLock(Lock lock_write, Unlock unlock_write, LockRead lock_read,
                        UnlockRead unlock_read) {
  constexpr int kThreads = 6;
  constexpr int kWrites = 2000;
  // volatile keeps every load and store, so the compiler cannot merge the two steps and hide a
  // moment when the counters differ.
  volatile uint64_t first = 0, second = 0;
  // Atomic because several readers may hold the lock and count a mismatch at the same time.
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; i++) {
        // Offsetting by t staggers the reads: thread 0 reads at i = 0, 3, 6 and thread 1 at i = 2,
        // 5, 8, so reads fall among other threads' writes.
        if ((i + t) % 3 == 0) {
          lock_read();
          if (first != second) {
            torn++;
          }
          unlock_read();
        }
        lock_write();
        first = first + 1;
        if (first != second + 1) {
          torn++;
        }
        second = second + 1;
        unlock_write();
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  EXPECT_EQ(torn.load(), 0);
  // 6 threads times 2000 writes, so 12000 in each counter.
  EXPECT_EQ(first, uint64_t{kThreads} * kWrites);
  EXPECT_EQ(second, uint64_t{kThreads} * kWrites);

  lock_read();
  std::atomic<bool> other_read{false};
  std::thread reader([&] {
    lock_read();
    other_read = true;
    unlock_read();
  });
  // The join must come before this thread's unlock; otherwise the reader could get in after the
  // release and sharing would go untested.
  reader.join();
  EXPECT_TRUE(other_read.load());
  unlock_read();
}

TEST(MutexTest, ReadAndWriteLocks) {
  CRYPTO_MUTEX lock;
  CRYPTO_MUTEX_init(&lock);
  CheckReadWriteLock([&] { CRYPTO_MUTEX_lock_write(&lock); },
                     [&] { CRYPTO_MUTEX_unlock_write(&lock); },
                     [&] { CRYPTO_MUTEX_lock_read(&lock); },
                     [&] { CRYPTO_MUTEX_unlock_read(&lock); });
  // Runs only after the helper has joined its threads, so nobody still uses the lock.
  CRYPTO_MUTEX_cleanup(&lock);

  static struct CRYPTO_STATIC_MUTEX s = CRYPTO_STATIC_MUTEX_INIT;
  CheckReadWriteLock([] { CRYPTO_STATIC_MUTEX_lock_write(&s); },
                     [] { CRYPTO_STATIC_MUTEX_unlock_write(&s); },
                     [] { CRYPTO_STATIC_MUTEX_lock_read(&s); },
                     [] { CRYPTO_STATIC_MUTEX_unlock_read(&s); });
}

std::atomic<int> g_slot1_destroyed{0};
std::atomic<int> g_slot2_null_calls{0};
// Frees the slot's int and counts only non-null values, so the total equals the number of values
// released.
void DestroySlot1(void *p) {
  if (p != nullptr) {
    g_slot1_destroyed++;
    delete static_cast<int *>(p);
  }
}
void DestroySlot2(void *p) {
  if (p == nullptr) {
    g_slot2_null_calls++;
  } else {
    delete static_cast<int *>(p);
  }
}

TEST(ThreadLocalTest, SlotsArePerThreadAndDestroyedAtExit) {
  // Zeroed here so that the exact totals below hold when the test is repeated in one process.
  g_slot1_destroyed = 0;
  g_slot2_null_calls = 0;
  // Register slot 2's destructor from this thread so that threads which never fill slot 2
  // still get it called with null.
  ASSERT_EQ(CRYPTO_set_thread_local(KRYPTAL_THREAD_LOCAL_FREE_2, new int(0), DestroySlot2), 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &failures] {
      // A new thread must find the slot empty, whatever other threads have stored in theirs.
      if (CRYPTO_get_thread_local(KRYPTAL_THREAD_LOCAL_FREE_1) != nullptr) {
        failures++;
      }
      int *value = new int(t);
      if (CRYPTO_set_thread_local(KRYPTAL_THREAD_LOCAL_FREE_1, value, DestroySlot1) != 1) {
        failures++;
      }
      for (int i = 0; i < 1000; i++) {
        auto *got = static_cast<int *>(CRYPTO_get_thread_local(KRYPTAL_THREAD_LOCAL_FREE_1));
        if (got == nullptr || *got != t) {
          failures++;
          // Stops at the first bad read, so one broken thread adds a single failure here instead
          // of up to 1000.
          break;
        }
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(g_slot1_destroyed.load(), 8);
  EXPECT_EQ(g_slot2_null_calls.load(), 8);

  // Clearing runs the destructors for this thread now.
  int *mine = new int(5);
  ASSERT_EQ(CRYPTO_set_thread_local(KRYPTAL_THREAD_LOCAL_FREE_1, mine, DestroySlot1), 1);
  // A baseline taken before the clear, so the check below counts only the destructor call for this
  // thread's value: 8 becomes 9.
  const int before = g_slot1_destroyed.load();
  EXPECT_EQ(KRYPTAL_thread_local_clear(), 1);
  EXPECT_EQ(g_slot1_destroyed.load(), before + 1);
  EXPECT_EQ(CRYPTO_get_thread_local(KRYPTAL_THREAD_LOCAL_FREE_2), nullptr);
}

}  // namespace
