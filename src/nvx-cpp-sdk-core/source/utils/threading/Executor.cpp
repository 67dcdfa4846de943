#include <nvx/core/utils/logging/NVXLogging.h>
#include <nvx/core/utils/memory/NvxMemory.h>
#include <nvx/core/utils/threading/Executor.h>

namespace Nvx {
namespace Utils {
namespace Threading {

namespace {
const char kDefaultTag[] = "DefaultExecutor";
const char kPooledTag[] = "PooledThreadExecutor";
enum class State { Accepting = 0, Shutdown = 2 };

// Runs a task on an executor's own thread, where an exception it let out would end the process: it is
// dropped with a log line instead.
void RunContained(const TaskFunction& task, const char* tag) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    NVX_LOGSTREAM_ERROR(tag, "A task of the executor failed: " << e.what());
  } catch (...) {
    NVX_LOGSTREAM_ERROR(tag, "A task of the executor failed.");
  }
}
}  // namespace

class DefaultExecutorTask;

struct DefaultExecutor::impl : public std::enable_shared_from_this<DefaultExecutor::impl> {
  ~impl();
  bool SubmitToThread(TaskFunction&& task);
  void Detach(std::thread::id id);
  void WaitUntilStopped();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  State m_state = State::Accepting;
  std::unordered_map<std::thread::id, std::pair<std::thread, DefaultExecutorTask*>> m_threads;
};

class DefaultExecutorTask {
 public:
  DefaultExecutorTask(TaskFunction&& task, std::weak_ptr<DefaultExecutor::impl> executor)
      : m_task(std::move(task)), m_executor(std::move(executor)) {}

  // Runs on its own thread and frees itself.
  void Execute() {
    if (m_task) {
      RunContained(m_task, kDefaultTag);
    }
    if (auto executor = m_executor.lock()) {
      executor->Detach(std::this_thread::get_id());
    }
    m_executor.reset();
    Nvx::Delete(this);
  }

  void ForgetExecutor() { m_executor.reset(); }

 private:
  TaskFunction m_task;
  std::weak_ptr<DefaultExecutor::impl> m_executor;
};

bool DefaultExecutor::impl::SubmitToThread(TaskFunction&& task) {
  DefaultExecutorTask* taskObject = Nvx::New<DefaultExecutorTask>(kDefaultTag, std::move(task), weak_from_this());
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == State::Shutdown) {
    NVX_LOGSTREAM_ERROR(kDefaultTag, "Unable to submit async task: the executor is shut down!");
    Nvx::Delete(taskObject);
    return false;
  }
  // The thread's entry is made before the thread: once it runs, keeping it must not fail (a
  // running std::thread dropped by an exception ends the process). It is filed under the empty
  // id, which no running thread has, until the thread has its own; the room reserved first lets
  // the entry move there without allocating. The thread cannot look for it before then: its
  // Detach waits for this lock.
  std::unordered_map<std::thread::id, std::pair<std::thread, DefaultExecutorTask*>>::iterator entry;
  try {
    m_threads.reserve(m_threads.size() + 1);
    entry = m_threads.try_emplace(std::thread::id(), std::thread(), taskObject).first;
  } catch (...) {
    Nvx::Delete(taskObject);
    throw;
  }
  try {
    entry->second.first = std::thread(&DefaultExecutorTask::Execute, taskObject);
  } catch (...) {
    m_threads.erase(entry);
    Nvx::Delete(taskObject);
    throw;
  }
  auto node = m_threads.extract(entry);
  node.key() = node.mapped().first.get_id();
  m_threads.insert(std::move(node));
  m_state = State::Accepting;
  return true;
}

void DefaultExecutor::impl::Detach(std::thread::id id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == State::Shutdown) {
    NVX_LOGSTREAM_ERROR(kDefaultTag, "Unable to Detach async task: the executor is shut down!");
  }
  auto it = m_threads.find(id);
  if (it != m_threads.end()) {
    it->second.first.detach();
    m_threads.erase(it);
  }
  m_cv.notify_all();
}

void DefaultExecutor::impl::WaitUntilStopped() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_state = State::Shutdown;
  std::thread ownThread;
  bool calledFromTask = false;
  auto it = m_threads.find(std::this_thread::get_id());
  if (it != m_threads.end()) {
    it->second.second->ForgetExecutor();
    ownThread = std::move(it->second.first);
    m_threads.erase(it);
    calledFromTask = true;
  }
  m_cv.wait(lock, [this] { return m_threads.empty(); });
  if (calledFromTask) {
    NVX_LOGSTREAM_WARN(kDefaultTag, "DefaultExecutor is getting destructed from one of it's worker threads!");
    NVX_LOG_FLUSH();
    ownThread.detach();
  }
}

DefaultExecutor::impl::~impl() {
  WaitUntilStopped();
  m_threads.clear();
}

DefaultExecutor::DefaultExecutor() : m_impl(std::make_shared<impl>()) {}

DefaultExecutor::DefaultExecutor(const DefaultExecutor&) : Executor(), m_impl(std::make_shared<impl>()) {}

DefaultExecutor& DefaultExecutor::operator=(const DefaultExecutor& other) {
  if (this != &other) {
    WaitUntilStopped();
    m_impl = std::make_shared<impl>();
  }
  return *this;
}

DefaultExecutor::~DefaultExecutor() {
  WaitUntilStopped();
  m_impl.reset();
}

void DefaultExecutor::WaitUntilStopped() {
  if (m_impl) {
    m_impl->WaitUntilStopped();
  }
}

bool DefaultExecutor::SubmitToThread(TaskFunction&& task) {
  if (!m_impl) {
    NVX_LOGSTREAM_ERROR(kDefaultTag, "Unable to submit async task: the executor is shut down!");
    return false;
  }
  return m_impl->SubmitToThread(std::move(task));
}

SameThreadExecutor::~SameThreadExecutor() { SameThreadExecutor::WaitUntilStopped(); }

bool SameThreadExecutor::SubmitToThread(TaskFunction&& task) {
  m_tasks.push_back(std::move(task));
  return true;
}

void SameThreadExecutor::WaitUntilStopped() {
  while (!m_tasks.empty()) {
    TaskFunction task = std::move(m_tasks.front());
    m_tasks.pop_front();
    if (task) {
      task();
    }
  }
}

ThreadTask::ThreadTask(PooledThreadExecutor& executor) : m_executor(executor) {
  m_thread = std::thread(&ThreadTask::MainTaskRunner, this);
}

ThreadTask::~ThreadTask() {
  StopProcessingWork();
  if (m_thread.joinable()) {
    if (m_detached.load()) {
      m_thread.detach();
    } else {
      m_thread.join();
    }
  }
}

void ThreadTask::MainTaskRunner() {
  while (m_continue.load()) {
    while (m_continue.load() && m_executor.HasTasks()) {
      TaskFunction* task = m_executor.PopTask();
      if (task != nullptr) {
        if (*task) {
          RunContained(*task, kPooledTag);
        }
        Nvx::Delete(task);
      }
    }
    if (m_continue.load()) {
      m_executor.m_sync.WaitOne();
    }
  }
  if (m_detached.load()) {
    // The executor let go of this worker while it ran one of its tasks.
    m_continue.store(false);
    m_thread.detach();
    Nvx::Delete(this);
  }
}

PooledThreadExecutor::PooledThreadExecutor(std::size_t poolSize, OverflowPolicy overflowPolicy)
    : m_sync(0, poolSize), m_poolSize(poolSize), m_overflowPolicy(overflowPolicy) {
  // Room first: once a worker runs, keeping it must not fail.
  m_threadTaskHandles.reserve(poolSize);
  try {
    for (std::size_t i = 0; i < poolSize; ++i) {
      m_threadTaskHandles.push_back(Nvx::New<ThreadTask>(kPooledTag, *this));
    }
  } catch (...) {
    // A worker that cannot start (no thread, no memory) fails the pool. The workers already running
    // would outlive it and use it: they are stopped and joined before the failure goes on.
    PooledThreadExecutor::WaitUntilStopped();
    throw;
  }
}

PooledThreadExecutor::~PooledThreadExecutor() { PooledThreadExecutor::WaitUntilStopped(); }

bool PooledThreadExecutor::SubmitToThread(TaskFunction&& task) {
  TaskFunction* taskCopy = Nvx::New<TaskFunction>(kPooledTag, std::move(task));
  {
    std::unique_lock<std::mutex> lock(m_queueLock);
    const bool accept = !m_stopped && (m_overflowPolicy == OverflowPolicy::QUEUE_ALWAYS || m_tasks.size() < m_poolSize);
    if (!accept) {
      lock.unlock();
      Nvx::Delete(taskCopy);
      return false;
    }
    m_tasks.push_back(taskCopy);
    // Signalled under the queue lock: no worker can take the task, and so no
    // task can delete this pool, until the signal is done.
    m_sync.Release();
  }
  return true;
}

TaskFunction* PooledThreadExecutor::PopTask() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_tasks.empty()) {
    return nullptr;
  }
  TaskFunction* task = m_tasks.front();
  m_tasks.pop_front();
  return task;
}

bool PooledThreadExecutor::HasTasks() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return !m_tasks.empty();
}

void PooledThreadExecutor::WaitUntilStopped() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_stopped = true;
  }
  for (ThreadTask* worker : m_threadTaskHandles) {
    worker->StopProcessingWork();
  }
  m_sync.ReleaseAll();
  for (ThreadTask* worker : m_threadTaskHandles) {
    if (worker->GetThreadId() != std::this_thread::get_id()) {
      worker->StopProcessingWork();
      Nvx::Delete(worker);
    } else {
      NVX_LOGSTREAM_WARN(kPooledTag, "PooledThreadExecutor is getting destructed from one of it's worker threads!");
      NVX_LOG_FLUSH();
      worker->DetachFromExecutor();
    }
  }
  m_threadTaskHandles.clear();
  std::deque<TaskFunction*> leftOver;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    leftOver.swap(m_tasks);
  }
  for (TaskFunction* task : leftOver) {
    Nvx::Delete(task);
  }
}

}  // namespace Threading
}  // namespace Utils
}  // namespace Nvx
