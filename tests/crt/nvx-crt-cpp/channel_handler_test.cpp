/*
 * Runs a C++ handler inside a real runtime channel to check which thread its tasks use, how it is
 * shut down and who owns it. The test thread creates the channel and waits for its set-up, then a
 * task on the event loop seats the handler in a slot. Results come back to the test thread through
 * promises. After shutdown another loop task reads the record and destroys the channel, which must
 * destroy the handler too.
 */
#include "CrtTestSupport.h"

#include <nvx/crt/io/ChannelHandler.h>
#include <nvx/crt/io/EventLoopGroup.h>

#include <nvx/io/channel.h>

#include <atomic>
#include <future>
#include <vector>

namespace {

using namespace Nvx::Crt;
using namespace Nvx::Crt::Io;

// A pass-through stage that records what the channel asks of it.
class RecordingHandler final : public ChannelHandler {
 public:
  explicit RecordingHandler(std::atomic<bool>* destroyed) : m_destroyed(destroyed) {}
  ~RecordingHandler() override { *m_destroyed = true; }

  // Filled by the shutdown calls and read later from a task on the same loop, so it needs no lock.
  std::vector<ChannelDirection> shutdowns;
  using ChannelHandler::ChannelsThreadIsCallersThread;
  using ChannelHandler::DownstreamReadWindow;
  using ChannelHandler::ScheduleTask;

 protected:
  int ProcessReadMessage(nvx_io_message*) override { return 0; }
  int ProcessWriteMessage(nvx_io_message*) override { return 0; }
  int IncrementReadWindow(size_t) override { return 0; }
  void ProcessShutdown(ChannelDirection dir, int errorCode, bool freeScarceResourcesImmediately) override {
    shutdowns.push_back(dir);
    // There is nothing to flush or close here, so the direction is reported complete at once.
    OnShutdownComplete(dir, errorCode, freeScarceResourcesImmediately);
  }
  size_t InitialWindowSize() override { return 1024; }
  size_t MessageOverhead() override { return 0; }

 private:
  // Not owned; the flag must outlive the handler, whose destructor writes to it.
  std::atomic<bool>* m_destroyed;
};

struct ChannelEvents {
  std::promise<int> setup;
  std::promise<int> shutdown;
};

class ChannelHandlerTest : public CrtTest::WithApiHandle {};

TEST_F(ChannelHandlerTest, ChannelTasksRunOnTheChannelsThreadAndTheChannelOwnsItsHandler) {
  EventLoopGroup group(1);
  nvx_event_loop* loop = nvx_event_loop_group_get_next_loop(group.GetUnderlyingHandle());
  ChannelEvents events;
  nvx_channel_options options{};
  options.event_loop = loop;
  options.on_setup_completed = [](nvx_channel*, int error, void* data) {
    static_cast<ChannelEvents*>(data)->setup.set_value(error);
  };
  options.on_shutdown_completed = [](nvx_channel*, int error, void* data) {
    static_cast<ChannelEvents*>(data)->shutdown.set_value(error);
  };
  options.setup_user_data = &events;
  options.shutdown_user_data = &events;
  nvx_channel* channel = nvx_channel_new(ApiAllocator(), &options);
  ASSERT_NE(nullptr, channel);
  // The channel may be used only once its set-up callback has reported success.
  ASSERT_EQ(0, events.setup.get_future().get());

  std::atomic<bool> destroyed{false};
  auto handler = std::make_shared<RecordingHandler>(&destroyed);
  // Stays usable after the shared pointer is dropped, but only until the channel is destroyed.
  RecordingHandler* raw = handler.get();
  std::promise<TaskStatus> now;
  std::promise<TaskStatus> later;
  std::promise<bool> onChannelThread;
  std::promise<void> seated;
  EventLoop(loop).Schedule(
      [&](TaskStatus) {
        nvx_channel_slot* slot = nvx_channel_slot_new(channel);
        nvx_channel_slot_set_handler(slot, handler->SeatForCInterop(handler));
        // Leaves the channel's side with the only reference, so the handler's lifetime now shows
        // who owns it.
        handler.reset();
        EXPECT_EQ(slot, raw->GetSlot());
        // This is the only slot, so there is no downstream neighbour to offer a window.
        EXPECT_EQ(0u, raw->DownstreamReadWindow());
        raw->ScheduleTask([&](TaskStatus status) {
          onChannelThread.set_value(raw->ChannelsThreadIsCallersThread());
          now.set_value(status);
        });
        raw->ScheduleTask([&](TaskStatus status) { later.set_value(status); }, 1000);
        seated.set_value();
      },
      0);
  // The tasks capture locals by reference, so the test must wait for each of them before it
  // returns.
  seated.get_future().get();
  EXPECT_EQ(TaskStatus::RunReady, now.get_future().get());
  EXPECT_TRUE(onChannelThread.get_future().get());
  EXPECT_EQ(TaskStatus::RunReady, later.get_future().get());

  ASSERT_EQ(0, nvx_channel_shutdown(channel, 0));
  EXPECT_EQ(0, events.shutdown.get_future().get());
  // Shutting down does not free the handler; destroying the channel does.
  EXPECT_FALSE(destroyed);
  std::promise<void> gone;
  EventLoop(loop).Schedule(
      [&](TaskStatus) {
        // Has to come before the destroy call, after which raw dangles. The read direction closes
        // before the write direction.
        EXPECT_EQ((std::vector<ChannelDirection>{ChannelDirection::Read, ChannelDirection::Write}), raw->shutdowns);
        nvx_channel_destroy(channel);
        gone.set_value();
      },
      0);
  gone.get_future().get();
  EXPECT_TRUE(destroyed);
}

}  // namespace
