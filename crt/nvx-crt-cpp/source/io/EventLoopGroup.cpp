/*
 * Owns a runtime event loop group and queues callbacks on event loops, with a handle for
 * cancelling them. Scheduling puts the callback in a shared record that refers to itself while a
 * task is queued, so the user may drop the handle early. Cancelling queues a second task on the
 * same loop, and two atomic flags keep it from touching a task that has already run.
 */
#include <nvx/crt/io/EventLoopGroup.h>

#include <nvx/common/error.h>


namespace Nvx {
namespace Crt {
namespace Io {

EventLoopGroup::EventLoopGroup(uint16_t threadCount, Allocator* allocator) noexcept
    : m_eventLoopGroup(nvx_event_loop_group_new_default(allocator, threadCount, nullptr)), m_lastError(0) {
  if (m_eventLoopGroup == nullptr) {
    m_lastError = LastErrorOrUnknown();
  }
}

EventLoopGroup::EventLoopGroup(uint16_t cpuGroup, uint16_t threadCount, Allocator* allocator) noexcept
    : m_eventLoopGroup(nvx_event_loop_group_new_default_pinned_to_cpu_group(allocator, threadCount, cpuGroup, nullptr)),
      m_lastError(0) {
  if (m_eventLoopGroup == nullptr) {
    m_lastError = LastErrorOrUnknown();
  }
}

EventLoopGroup::~EventLoopGroup() { nvx_event_loop_group_release(m_eventLoopGroup); }

EventLoopGroup::EventLoopGroup(EventLoopGroup&& other) noexcept
    : m_eventLoopGroup(other.m_eventLoopGroup), m_lastError(other.m_lastError) {
  // The source gives up its handle, since two objects holding it would release it twice; its error
  // is set so that it does not pass for a working group.
  other.m_eventLoopGroup = nullptr;
  other.m_lastError = NVX_ERROR_UNKNOWN;
}

EventLoopGroup& EventLoopGroup::operator=(EventLoopGroup&& other) noexcept {
  // Without this check, self-assignment would release the handle and then lose it.
  if (this != &other) {
    nvx_event_loop_group_release(m_eventLoopGroup);
    m_eventLoopGroup = other.m_eventLoopGroup;
    m_lastError = other.m_lastError;
    other.m_eventLoopGroup = nullptr;
    other.m_lastError = NVX_ERROR_UNKNOWN;
  }
  return *this;
}

nvx_event_loop_group* EventLoopGroup::GetUnderlyingHandle() noexcept {
  return *this ? m_eventLoopGroup : nullptr;
}

struct ScheduledTask::Impl {
  Impl(nvx_event_loop* loop, TaskCallback&& callback) : eventLoop(loop), taskCallback(std::move(callback)) {}

  std::weak_ptr<Impl> weakSelf;
  nvx_event_loop* eventLoop;
  TaskCallback taskCallback;
  nvx_task runTask{};
  // Set while the run task is queued: the record outlives every queued task.
  std::shared_ptr<Impl> runRef;
  nvx_task cancelTask{};
  std::shared_ptr<Impl> cancelRef;
  std::atomic<bool> cancelRequested{false};
  std::atomic<bool> ran{false};

  static void s_Run(nvx_task*, void* arg, nvx_task_status status) {
    auto* impl = static_cast<Impl*>(arg);
    std::shared_ptr<Impl> keepAlive = std::move(impl->runRef);
    TaskCallback callback = std::move(impl->taskCallback);
    impl->taskCallback = nullptr;
    // Set before the callback runs, so that a Cancel made from inside it returns without queuing
    // anything.
    impl->ran.store(true);
    // Runs on a loop thread under the runtime's C frames: nothing may escape from here.
    try {
      if (callback) {
        callback(static_cast<TaskStatus>(status));
      }
    } catch (...) {
    }
    // Destroys the callback's captures while the record is still held.
    callback = nullptr;
    keepAlive.reset();
  }

  // A runtime task may only be cancelled on its loop's thread, hence this hop.
  static void s_Cancel(nvx_task*, void* arg, nvx_task_status status) {
    auto* impl = static_cast<Impl*>(arg);
    std::shared_ptr<Impl> keepAlive = std::move(impl->cancelRef);
    if (status == NVX_TASK_STATUS_RUN_READY && !impl->ran.load()) {
      nvx_event_loop_cancel_task(impl->eventLoop, &impl->runTask);
    }
    keepAlive.reset();
  }
};

ScheduledTask EventLoop::Schedule(TaskCallback&& callback, uint64_t delayNs) {
  if (m_loop == nullptr) {
    // No loop (one taken from an invalid group or bootstrap): nothing is queued and nothing runs.
    return ScheduledTask();
  }
  Allocator* allocator = ApiAllocator();
  auto* raw = New<ScheduledTask::Impl>(allocator, m_loop, std::move(callback));
  std::shared_ptr<ScheduledTask::Impl> impl(raw, [allocator](ScheduledTask::Impl* p) { Delete(p, allocator); });
  impl->weakSelf = impl;
  nvx_task_init(&impl->runTask, &ScheduledTask::Impl::s_Run, raw, "cpp-crt-event-loop-task");
  nvx_task_init(&impl->cancelTask, &ScheduledTask::Impl::s_Cancel, raw, "cpp-crt-event-loop-cancel-task");
  // Must come before scheduling, because the task may run on the loop's thread at once and s_Run
  // takes its keep-alive from this field.
  impl->runRef = impl->weakSelf.lock();
  uint64_t now = 0;
  nvx_event_loop_current_clock_time(m_loop, &now);
  // The due time is absolute: a loop clock of 5,000 plus a delay of 200 gives 5,200, and a delay
  // of 0 is due at once.
  nvx_event_loop_schedule_task_future(m_loop, &impl->runTask, now + delayNs);
  return ScheduledTask(std::move(impl));
}

void ScheduledTask::Cancel() {
  // The exchange lets just the first caller through, because the record's single cancelTask must
  // not be queued twice.
  if (!m_impl || m_impl->ran.load() || m_impl->cancelRequested.exchange(true)) {
    return;
  }
  m_impl->cancelRef = m_impl->weakSelf.lock();
  nvx_event_loop_schedule_task_now(m_impl->eventLoop, &m_impl->cancelTask);
}

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
