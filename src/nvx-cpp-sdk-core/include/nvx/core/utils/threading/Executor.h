#pragma once

#include <nvx/core/utils/threading/Semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Threading {

using TaskFunction = std::function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void WaitUntilStopped() = 0;
  virtual bool SubmitToThread(TaskFunction&& task) = 0;

  template <class Fn, class... Args>
  bool Submit(Fn&& fn, Args&&... args) {
    return SubmitToThread(std::bind(std::forward<Fn>(fn), std::forward<Args>(args)...));
  }
};

// Runs each task on a thread of its own.
class DefaultExecutor : public Executor {
 public:
  DefaultExecutor();
  DefaultExecutor(const DefaultExecutor& other);
  DefaultExecutor& operator=(const DefaultExecutor& other);
  ~DefaultExecutor() override;

  void WaitUntilStopped() override;
  bool SubmitToThread(TaskFunction&& task) override;

  struct impl;

 private:
  std::shared_ptr<impl> m_impl;
};

// Runs tasks in submission order, on the thread that calls WaitUntilStopped.
class SameThreadExecutor : public Executor {
 public:
  ~SameThreadExecutor() override;
  void WaitUntilStopped() override;
  bool SubmitToThread(TaskFunction&& task) override;

 private:
  std::list<TaskFunction> m_tasks;
};

enum class OverflowPolicy { QUEUE_ALWAYS = 0, REJECT_WHEN_BUSY = 1 };

class PooledThreadExecutor;

class ThreadTask {
 public:
  explicit ThreadTask(PooledThreadExecutor& executor);
  ~ThreadTask();
  ThreadTask(const ThreadTask&) = delete;
  ThreadTask& operator=(const ThreadTask&) = delete;

  void StopProcessingWork() { m_continue.store(false); }
  void DetachFromExecutor() { m_detached.store(true); }
  std::thread::id GetThreadId() const { return m_thread.get_id(); }

 private:
  void MainTaskRunner();

  std::atomic<bool> m_continue{true};
  PooledThreadExecutor& m_executor;
  std::thread m_thread;
  std::atomic<bool> m_detached{false};
};

// A fixed pool of threads over one task queue.
class PooledThreadExecutor : public Executor {
 public:
  explicit PooledThreadExecutor(std::size_t poolSize, OverflowPolicy overflowPolicy = OverflowPolicy::QUEUE_ALWAYS);
  ~PooledThreadExecutor() override;
  PooledThreadExecutor(const PooledThreadExecutor&) = delete;
  PooledThreadExecutor& operator=(const PooledThreadExecutor&) = delete;

  void WaitUntilStopped() override;
  bool SubmitToThread(TaskFunction&& task) override;

 private:
  friend class ThreadTask;
  TaskFunction* PopTask();
  bool HasTasks();

  std::deque<TaskFunction*> m_tasks;
  std::mutex m_queueLock;
  Semaphore m_sync;
  std::vector<ThreadTask*> m_threadTaskHandles;
  std::size_t m_poolSize;
  OverflowPolicy m_overflowPolicy;
  bool m_stopped = false;
};

}  // namespace Threading
}  // namespace Utils
}  // namespace Nvx
