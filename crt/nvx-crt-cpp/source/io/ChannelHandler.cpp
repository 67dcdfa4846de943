/*
 * Lets a C++ object act as a handler in a runtime channel. The runtime calls static functions
 * through one shared vtable, and these pass the call on to the object stored in the handler's impl
 * field. In the other direction, the object's helper methods reach the channel through its slot,
 * so most of them need the handler to be placed in a channel first. Seating a handler makes it own
 * itself until the runtime destroys it.
 */
#include <nvx/crt/io/ChannelHandler.h>

#include <nvx/common/assert.h>

#include <cstdio>
#include <cstdlib>

namespace Nvx {
namespace Crt {
namespace Io {

// Filled by position, so the order must match the fields of the runtime's struct; the last entry
// is left null.
nvx_channel_handler_vtable ChannelHandler::s_vtable = {
    &ChannelHandler::s_ProcessReadMessage,
    &ChannelHandler::s_ProcessWriteMessage,
    &ChannelHandler::s_IncrementReadWindow,
    &ChannelHandler::s_ProcessShutdown,
    &ChannelHandler::s_InitialWindowSize,
    &ChannelHandler::s_MessageOverhead,
    &ChannelHandler::s_Destroy,
    &ChannelHandler::s_ResetStatistics,
    &ChannelHandler::s_GatherStatistics,
    nullptr,
};

namespace {

ChannelHandler* Of(nvx_channel_handler* handler) { return static_cast<ChannelHandler*>(handler->impl); }

}  // namespace

ChannelHandler::ChannelHandler(Allocator* allocator) : m_handler{}, m_allocator(allocator) {
  m_handler.vtable = &s_vtable;
  m_handler.alloc = allocator;
  m_handler.slot = nullptr;
  // Of reads this pointer back, and the runtime is given the address of m_handler, so the object
  // must stay at one address once seated.
  m_handler.impl = this;
}

ChannelHandler::~ChannelHandler() = default;

// The argument must own this very object, or the process stops. The stored copy forms a deliberate
// cycle that stands for the runtime's ownership; s_Destroy breaks it, and a seated handler that
// never gets there is never freed.
nvx_channel_handler* ChannelHandler::SeatForCInterop(const std::shared_ptr<ChannelHandler>& selfRef) {
  NVX_FATAL_ASSERT(this == selfRef.get());
  m_selfReference = selfRef;
  return &m_handler;
}

int ChannelHandler::s_ProcessReadMessage(nvx_channel_handler* handler, nvx_channel_slot*, nvx_io_message* message) {
  return Of(handler)->ProcessReadMessage(message);
}

int ChannelHandler::s_ProcessWriteMessage(nvx_channel_handler* handler, nvx_channel_slot*, nvx_io_message* message) {
  return Of(handler)->ProcessWriteMessage(message);
}

int ChannelHandler::s_IncrementReadWindow(nvx_channel_handler* handler, nvx_channel_slot*, size_t size) {
  return Of(handler)->IncrementReadWindow(size);
}

int ChannelHandler::s_ProcessShutdown(nvx_channel_handler* handler, nvx_channel_slot*, nvx_channel_direction dir,
                                      int errorCode, bool freeScarceResourcesImmediately) {
  // ProcessShutdown returns nothing, so 0 goes back in every case; the end of the shutdown is
  // reported separately through OnShutdownComplete.
  Of(handler)->ProcessShutdown(static_cast<ChannelDirection>(dir), errorCode, freeScarceResourcesImmediately);
  return 0;
}

size_t ChannelHandler::s_InitialWindowSize(nvx_channel_handler* handler) { return Of(handler)->InitialWindowSize(); }

size_t ChannelHandler::s_MessageOverhead(nvx_channel_handler* handler) { return Of(handler)->MessageOverhead(); }

// Moving the reference out empties the member before the object can be destroyed, so destruction
// starts from a local pointer and not from inside the member's own reset.
void ChannelHandler::s_Destroy(nvx_channel_handler* handler) {
  // The runtime's ownership ends: the object goes unless someone else still holds it.
  std::shared_ptr<ChannelHandler> last = std::move(Of(handler)->m_selfReference);
  last.reset();
}

void ChannelHandler::s_ResetStatistics(nvx_channel_handler* handler) { Of(handler)->ResetStatistics(); }

void ChannelHandler::s_GatherStatistics(nvx_channel_handler* handler, nvx_array_list* statsList) {
  Of(handler)->GatherStatistics(statsList);
}

nvx_io_message* ChannelHandler::AcquireMessageFromPool(MessageType messageType, size_t sizeHint) {
  return nvx_channel_acquire_message_from_pool(GetSlot()->channel, static_cast<nvx_io_message_type>(messageType),
                                               sizeHint);
}

nvx_io_message* ChannelHandler::AcquireMaxSizeMessageForWrite() {
  return nvx_channel_slot_acquire_max_message_for_write(GetSlot());
}

bool ChannelHandler::SendMessage(nvx_io_message* message, ChannelDirection direction) {
  return nvx_channel_slot_send_message(GetSlot(), message, static_cast<nvx_channel_direction>(direction)) ==
         NVX_OP_SUCCESS;
}

bool ChannelHandler::IncrementUpstreamReadWindow(size_t windowUpdateSize) {
  return nvx_channel_slot_increment_read_window(GetSlot(), windowUpdateSize) == NVX_OP_SUCCESS;
}

void ChannelHandler::OnShutdownComplete(ChannelDirection direction, int errorCode,
                                        bool freeScarceResourcesImmediately) {
  nvx_channel_slot_on_handler_shutdown_complete(GetSlot(), static_cast<nvx_channel_direction>(direction), errorCode,
                                                freeScarceResourcesImmediately);
}

void ChannelHandler::ShutDownChannel(int errorCode) { nvx_channel_shutdown(GetSlot()->channel, errorCode); }

bool ChannelHandler::ChannelsThreadIsCallersThread() const {
  return nvx_channel_thread_is_callers_thread(GetSlot()->channel);
}

size_t ChannelHandler::DownstreamReadWindow() const {
  nvx_channel_slot* slot = GetSlot();
  // Without a slot, or with no neighbour on the right, there is nothing downstream to ask, so the
  // window is 0.
  if (slot == nullptr || slot->adj_right == nullptr) {
    return 0;
  }
  return nvx_channel_slot_downstream_read_window(slot);
}

size_t ChannelHandler::UpstreamMessageOverhead() const {
  return nvx_channel_slot_upstream_message_overhead(GetSlot());
}

namespace {

// Bundles the runtime's task with the callback in one allocation, which must live until the task
// has run; s_ChannelTaskCallback then deletes it.
struct ChannelHandlerTaskWrapper {
  nvx_channel_task task{};
  Allocator* allocator;
  TaskCallback wrappingFn;

  static void s_ChannelTaskCallback(nvx_channel_task*, void* arg, nvx_task_status status) {
    auto* wrapper = static_cast<ChannelHandlerTaskWrapper*>(arg);
    wrapper->wrappingFn(static_cast<TaskStatus>(status));
    Delete(wrapper, wrapper->allocator);
  }
};

ChannelHandlerTaskWrapper* NewChannelTask(Allocator* allocator, TaskCallback&& task) {
  auto* wrapper = New<ChannelHandlerTaskWrapper>(allocator);
  wrapper->allocator = allocator;
  wrapper->wrappingFn = std::move(task);
  nvx_channel_task_init(&wrapper->task, &ChannelHandlerTaskWrapper::s_ChannelTaskCallback, wrapper,
                        "cpp-crt-custom-channel-handler-task");
  return wrapper;
}

}  // namespace

void ChannelHandler::ScheduleTask(TaskCallback&& task, uint64_t delayNs) {
  ChannelHandlerTaskWrapper* wrapper = NewChannelTask(m_allocator, std::move(task));
  uint64_t now = 0;
  nvx_channel_current_clock_time(GetSlot()->channel, &now);
  // The runtime takes an absolute time, so the delay is added to the channel's own clock: at 1,000
  // with a delay of 500 the task is due at 1,500.
  nvx_channel_schedule_task_future(GetSlot()->channel, &wrapper->task, now + delayNs);
}

void ChannelHandler::ScheduleTask(TaskCallback&& task) {
  ChannelHandlerTaskWrapper* wrapper = NewChannelTask(m_allocator, std::move(task));
  nvx_channel_schedule_task_now(GetSlot()->channel, &wrapper->task);
}

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
