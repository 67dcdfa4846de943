#include <nvx/core/utils/threading/ReaderWriterLock.h>
#include <nvx/core/utils/threading/Semaphore.h>

#include <algorithm>
#include <chrono>

namespace Nvx {
namespace Utils {
namespace Threading {

Semaphore::Semaphore(std::size_t initialCount, std::size_t maxCount) : m_count(initialCount), m_maxCount(maxCount) {}

void Semaphore::WaitOne() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_syncPoint.wait(lock, [this] { return m_count > 0; });
  --m_count;
}

bool Semaphore::WaitOneFor(long long milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0LL, milliseconds));
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_syncPoint.wait_until(lock, deadline, [this] { return m_count > 0; })) {
    return false;
  }
  --m_count;
  return true;
}

void Semaphore::Release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count = std::min(m_count + 1, m_maxCount);
  }
  m_syncPoint.notify_one();
}

void Semaphore::ReleaseAll() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count = m_maxCount;
  }
  m_syncPoint.notify_all();
}

namespace {
constexpr int64_t kMaxReaders = 0x7fffffff;
}

ReaderWriterLock::ReaderWriterLock()
    : m_readers(0), m_holdouts(0), m_readerSem(0, static_cast<std::size_t>(kMaxReaders)), m_writerSem(0, 1) {}

void ReaderWriterLock::LockReader() {
  if (m_readers.fetch_add(1) < -1) {
    m_readerSem.WaitOne();
  }
}

void ReaderWriterLock::UnlockReader() {
  if (m_readers.fetch_sub(1) - 1 < 0) {
    if (m_holdouts.fetch_sub(1) - 1 == 0) {
      m_writerSem.Release();
    }
  }
}

void ReaderWriterLock::LockWriter() {
  m_writerLock.lock();
  const int64_t current = m_readers.fetch_sub(kMaxReaders);
  if (current != 0) {
    if (m_holdouts.fetch_add(current) + current > 0) {
      m_writerSem.WaitOne();
    }
  }
}

void ReaderWriterLock::UnlockWriter() {
  const int64_t waitingReaders = m_readers.fetch_add(kMaxReaders) + kMaxReaders;
  for (int64_t i = 0; i < waitingReaders; ++i) {
    m_readerSem.Release();
  }
  m_writerLock.unlock();
}

struct WaitGroup::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t count = 0;
};

WaitGroup::WaitGroup() : m_impl(new Impl()) {}
WaitGroup::~WaitGroup() { delete m_impl; }

void WaitGroup::Add(std::size_t count) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->count += count;
}

void WaitGroup::Done() {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  if (m_impl->count > 1) {
    --m_impl->count;
    return;
  }
  m_impl->count = 0;
  m_impl->cv.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock<std::mutex> lock(m_impl->mutex);
  m_impl->cv.wait(lock, [this] { return m_impl->count == 0; });
}

}  // namespace Threading
}  // namespace Utils
}  // namespace Nvx
