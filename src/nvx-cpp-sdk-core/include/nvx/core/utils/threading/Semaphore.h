#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Nvx {
namespace Utils {
namespace Threading {

class Semaphore {
 public:
  Semaphore(std::size_t initialCount, std::size_t maxCount);
  void WaitOne();
  // True when the count was taken before the steady clock passed now + the given milliseconds.
  bool WaitOneFor(long long milliseconds);
  void Release();
  void ReleaseAll();

 private:
  std::size_t m_count;
  const std::size_t m_maxCount;
  std::mutex m_mutex;
  std::condition_variable m_syncPoint;
};

}  // namespace Threading
}  // namespace Utils
}  // namespace Nvx
