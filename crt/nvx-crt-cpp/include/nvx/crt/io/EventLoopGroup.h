#pragma once

#include <nvx/crt/Types.h>

#include <nvx/common/task_scheduler.h>
#include <nvx/io/event_loop.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Nvx {
namespace Crt {
namespace Io {

// The status a task callback is given: ready to run, or cancelled (its loop went away, or Cancel).
enum class TaskStatus {
  RunReady = NVX_TASK_STATUS_RUN_READY,
  Canceled = NVX_TASK_STATUS_CANCELED,
};

using TaskCallback = std::function<void(TaskStatus)>;

// A group of event loops, one thread each. Holds one reference on the runtime group.
class EventLoopGroup final {
 public:
  // threadCount 0: the runtime's default (half the processors, at least 1).
  explicit EventLoopGroup(uint16_t threadCount = 0, Allocator* allocator = ApiAllocator()) noexcept;
  // The loops' threads pinned to one processor group.
  EventLoopGroup(uint16_t cpuGroup, uint16_t threadCount, Allocator* allocator) noexcept;
  ~EventLoopGroup();
  EventLoopGroup(const EventLoopGroup&) = delete;
  EventLoopGroup& operator=(const EventLoopGroup&) = delete;
  // The source is left without a group, reporting NVX_ERROR_UNKNOWN.
  EventLoopGroup(EventLoopGroup&& other) noexcept;
  EventLoopGroup& operator=(EventLoopGroup&& other) noexcept;

  explicit operator bool() const noexcept { return m_lastError == 0; }
  int LastError() const noexcept { return m_lastError; }
  // Null when the group is not valid.
  nvx_event_loop_group* GetUnderlyingHandle() noexcept;

 private:
  nvx_event_loop_group* m_eventLoopGroup;
  int m_lastError;
};

class ScheduledTask;

// One loop of a group; not owned.
class EventLoop final {
 public:
  explicit EventLoop(nvx_event_loop* loop) noexcept : m_loop(loop) {}
  // Runs the callback on the loop's thread once the delay (nanoseconds) has passed, exactly once: with
  // RunReady, or with Canceled when cancelled first or when the loop shuts down. Without a loop nothing
  // is queued, the callback never runs and the task returned is empty.
  ScheduledTask Schedule(TaskCallback&& callback, uint64_t delayNs);
  nvx_event_loop* GetUnderlyingHandle() const noexcept { return m_loop; }

 private:
  nvx_event_loop* m_loop;
};

// A task queued by EventLoop::Schedule. Dropping it does not cancel or free the queued task.
class ScheduledTask final {
 public:
  ScheduledTask() = default;
  // From any thread: cancels the task unless it already ran or a cancel was already asked for.
  void Cancel();

  struct Impl;

 private:
  friend class EventLoop;
  explicit ScheduledTask(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
  std::shared_ptr<Impl> m_impl;
};

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
