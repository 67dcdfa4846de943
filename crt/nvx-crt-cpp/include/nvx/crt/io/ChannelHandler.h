#pragma once

#include <nvx/crt/Types.h>
#include <nvx/crt/io/EventLoopGroup.h>

#include <nvx/io/channel.h>

#include <memory>

namespace Nvx {
namespace Crt {
namespace Io {

enum class ChannelDirection {
  Read = NVX_CHANNEL_DIR_READ,
  Write = NVX_CHANNEL_DIR_WRITE,
};

enum class MessageType {
  ApplicationData = NVX_IO_MESSAGE_APPLICATION_DATA,
};

// An object that sits in a runtime channel slot. The runtime reaches the virtual operations through the
// embedded handler record; once seated, the runtime owns the object through its self reference.
class ChannelHandler {
 public:
  virtual ~ChannelHandler();
  ChannelHandler(const ChannelHandler&) = delete;
  ChannelHandler& operator=(const ChannelHandler&) = delete;

  // The record to put into a slot; the given owner must hold this very object.
  nvx_channel_handler* SeatForCInterop(const std::shared_ptr<ChannelHandler>& selfRef);
  nvx_channel_slot* GetSlot() const noexcept { return m_handler.slot; }

 protected:
  explicit ChannelHandler(Allocator* allocator = ApiAllocator());

  // Return 0 on success or -1 with the runtime error raised.
  virtual int ProcessReadMessage(nvx_io_message* message) = 0;
  virtual int ProcessWriteMessage(nvx_io_message* message) = 0;
  virtual int IncrementReadWindow(size_t size) = 0;
  virtual void ProcessShutdown(ChannelDirection dir, int errorCode, bool freeScarceResourcesImmediately) = 0;
  virtual size_t InitialWindowSize() = 0;
  virtual size_t MessageOverhead() = 0;
  virtual void ResetStatistics() {}
  virtual void GatherStatistics(nvx_array_list* /*handlerStatsList*/) {}

  nvx_io_message* AcquireMessageFromPool(MessageType messageType, size_t sizeHint);
  nvx_io_message* AcquireMaxSizeMessageForWrite();
  bool SendMessage(nvx_io_message* message, ChannelDirection direction);
  bool IncrementUpstreamReadWindow(size_t windowUpdateSize);
  void OnShutdownComplete(ChannelDirection direction, int errorCode, bool freeScarceResourcesImmediately);
  void ShutDownChannel(int errorCode);
  bool ChannelsThreadIsCallersThread() const;
  // 0 when no slot lies to the right.
  size_t DownstreamReadWindow() const;
  size_t UpstreamMessageOverhead() const;
  // The callback runs on the channel's thread; never when the channel cannot take it.
  void ScheduleTask(TaskCallback&& task, uint64_t delayNs);
  void ScheduleTask(TaskCallback&& task);

  nvx_channel_handler m_handler;
  Allocator* m_allocator;

 private:
  std::shared_ptr<ChannelHandler> m_selfReference;
  static nvx_channel_handler_vtable s_vtable;

  static int s_ProcessReadMessage(nvx_channel_handler*, nvx_channel_slot*, nvx_io_message*);
  static int s_ProcessWriteMessage(nvx_channel_handler*, nvx_channel_slot*, nvx_io_message*);
  static int s_IncrementReadWindow(nvx_channel_handler*, nvx_channel_slot*, size_t size);
  static int s_ProcessShutdown(nvx_channel_handler*, nvx_channel_slot*, nvx_channel_direction, int errorCode,
                               bool freeScarceResourcesImmediately);
  static size_t s_InitialWindowSize(nvx_channel_handler*);
  static size_t s_MessageOverhead(nvx_channel_handler*);
  static void s_Destroy(nvx_channel_handler*);
  static void s_ResetStatistics(nvx_channel_handler*);
  static void s_GatherStatistics(nvx_channel_handler*, nvx_array_list*);
};

}  // namespace Io
}  // namespace Crt
}  // namespace Nvx
