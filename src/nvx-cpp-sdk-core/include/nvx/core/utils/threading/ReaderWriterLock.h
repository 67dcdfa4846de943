#pragma once

#include <nvx/core/utils/threading/Semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Nvx {
namespace Utils {
namespace Threading {

// Readers take no mutex while no writer holds or waits. Not reentrant: upgrade with ReaderLockGuard.
class ReaderWriterLock {
 public:
  ReaderWriterLock();
  void LockReader();
  void UnlockReader();
  void LockWriter();
  void UnlockWriter();

 private:
  std::atomic<int64_t> m_readers;
  std::atomic<int64_t> m_holdouts;
  Semaphore m_readerSem;
  Semaphore m_writerSem;
  std::mutex m_writerLock;
};

class ReaderLockGuard {
 public:
  explicit ReaderLockGuard(ReaderWriterLock& rwl) : m_rwlock(rwl) { m_rwlock.LockReader(); }
  ~ReaderLockGuard() {
    if (m_upgraded) {
      m_rwlock.UnlockWriter();
    } else {
      m_rwlock.UnlockReader();
    }
  }
  ReaderLockGuard(const ReaderLockGuard&) = delete;
  ReaderLockGuard& operator=(const ReaderLockGuard&) = delete;

  // Other writers may run between giving up the read hold and taking the write hold: re-read after.
  void UpgradeToWriterLock() {
    m_rwlock.UnlockReader();
    m_rwlock.LockWriter();
    m_upgraded = true;
  }

 private:
  ReaderWriterLock& m_rwlock;
  bool m_upgraded = false;
};

class WriterLockGuard {
 public:
  explicit WriterLockGuard(ReaderWriterLock& rwl) : m_rwlock(rwl) { m_rwlock.LockWriter(); }
  ~WriterLockGuard() { m_rwlock.UnlockWriter(); }
  WriterLockGuard(const WriterLockGuard&) = delete;
  WriterLockGuard& operator=(const WriterLockGuard&) = delete;

 private:
  ReaderWriterLock& m_rwlock;
};

class WaitGroup {
 public:
  WaitGroup();
  ~WaitGroup();
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;
  void Add(std::size_t count);
  void Done();
  void Wait();

 private:
  struct Impl;
  Impl* m_impl;
};

}  // namespace Threading

// Counts an in-flight operation for its scope.
class RAIICounter {
 public:
  explicit RAIICounter(std::atomic<std::size_t>& counter, std::condition_variable* cv = nullptr)
      : m_counter(counter), m_cv(cv) {
    m_counter.fetch_add(1);
  }
  ~RAIICounter() {
    m_counter.fetch_sub(1);
    if (m_cv != nullptr && m_counter.load() == 0) {
      m_cv->notify_all();
    }
  }
  RAIICounter(const RAIICounter&) = delete;
  RAIICounter& operator=(const RAIICounter&) = delete;

 private:
  std::atomic<std::size_t>& m_counter;
  std::condition_variable* m_cv;
};

}  // namespace Utils
}  // namespace Nvx
