/*
 * Exercises the runtime's I/O wrappers: event loop groups and their tasks, host resolution, input
 * streams, socket options and channel handlers. Results that arrive on loop threads are written
 * into a small record whose promise is fulfilled last, so the test thread can block on the future
 * and then read the rest. Where the right answer depends on the machine, such as the processor
 * count or the addresses of localhost, it is taken from python3. Ownership is observed through
 * flags that destructors set, which shows exactly which release destroys an object.
 */
#include "CrtTestSupport.h"

#include <nvx/crt/io/ChannelHandler.h>
#include <nvx/crt/io/EventLoopGroup.h>
#include <nvx/crt/io/HostResolver.h>
#include <nvx/crt/io/SocketOptions.h>
#include <nvx/crt/io/Stream.h>

#include <nvx/common/error.h>
#include <nvx/io/io.h>

#include <arpa/inet.h>

#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace Nvx::Crt;
using namespace Nvx::Crt::Io;
using CrtTest::CommandOutput;

class IoWrapperTest : public CrtTest::WithApiHandle {};

TEST_F(IoWrapperTest, GroupUsesHalfTheProcessorsAndMovedFromGroupIsInvalid) {
  // Integer halves with a minimum of one: 8 processors give 4 loops, and a single processor still
  // gives 1. The group constructed with 0 must choose the same number itself.
  const int expected = std::stoi(CommandOutput("python3 -c 'import os; print(max(1, os.cpu_count() // 2))'"));
  EventLoopGroup group(0);
  ASSERT_TRUE(group);
  EXPECT_EQ(0, group.LastError());
  EXPECT_EQ(static_cast<size_t>(expected), nvx_event_loop_group_get_loop_count(group.GetUnderlyingHandle()));

  EventLoopGroup moved(std::move(group));
  EXPECT_TRUE(moved);
  EXPECT_NE(nullptr, moved.GetUnderlyingHandle());
  EXPECT_FALSE(group);
  // A moved-from group has no handle and reports an error, although it had reported 0 before the
  // move.
  EXPECT_EQ(NVX_ERROR_UNKNOWN, group.LastError());
  EXPECT_EQ(nullptr, group.GetUnderlyingHandle());

  // Move assignment releases what the target held and leaves the source empty in turn.
  EventLoopGroup other(1);
  other = std::move(moved);
  EXPECT_TRUE(other);
  EXPECT_FALSE(moved);
  EXPECT_EQ(nullptr, moved.GetUnderlyingHandle());
}

// What one task reports. A promise can be fulfilled only once, so further calls show up in the
// counter alone. The record must outlive the task, whose callback refers to it.
struct TaskRecord {
  std::promise<TaskStatus> status;
  std::atomic<int> calls{0};
  std::atomic<bool> onLoopThread{false};
};

TaskCallback Recording(TaskRecord& record, nvx_event_loop* loop) {
  return [&record, loop](TaskStatus status) {
    // Stored before the promise is fulfilled, so it is already visible when the test returns from
    // get.
    record.onLoopThread = nvx_event_loop_thread_is_callers_thread(loop);
    // fetch_add returns the old value, so only the first call fulfils the promise. A second
    // set_value would throw on the loop thread instead of failing the check on calls.
    if (record.calls.fetch_add(1) == 0) {
      record.status.set_value(status);
    }
  };
}

TEST_F(IoWrapperTest, ScheduledTasksRunOnceOnTheLoopOrAreCancelledOnce) {
  EventLoopGroup group(1);
  EventLoop loop(nvx_event_loop_group_get_next_loop(group.GetUnderlyingHandle()));

  // Delay 0, the handle dropped at once: runs on the loop thread with RunReady.
  TaskRecord ran;
  // The returned handle is discarded at once; dropping it does not cancel the task.
  loop.Schedule(Recording(ran, loop.GetUnderlyingHandle()), 0);
  EXPECT_EQ(TaskStatus::RunReady, ran.status.get_future().get());
  EXPECT_TRUE(ran.onLoopThread);

  // Far in the future, cancelled twice: one call, Canceled, on the loop thread.
  TaskRecord cancelled;
  // The product, 3600000000000, does not fit in 32 bits, hence the ull suffixes.
  ScheduledTask task = loop.Schedule(Recording(cancelled, loop.GetUnderlyingHandle()), 3600ull * 1000000000ull);
  task.Cancel();
  task.Cancel();
  EXPECT_EQ(TaskStatus::Canceled, cancelled.status.get_future().get());
  EXPECT_TRUE(cancelled.onLoopThread);

  // Cancelling a task that already ran does nothing.
  TaskRecord runFirst;
  // get_future may be called once per promise, so the future is kept in a variable.
  std::future<TaskStatus> runFirstDone = runFirst.status.get_future();
  ScheduledTask done = loop.Schedule(Recording(runFirst, loop.GetUnderlyingHandle()), 0);
  EXPECT_EQ(TaskStatus::RunReady, runFirstDone.get());
  done.Cancel();
  // A later task on the same loop runs after any cancel hop the previous call might have queued.
  TaskRecord fence;
  loop.Schedule(Recording(fence, loop.GetUnderlyingHandle()), 0);
  fence.status.get_future().get();
  // The counts are read only after the fence has run, when a wrongly queued second call would
  // already have been counted.
  EXPECT_EQ(1, runFirst.calls);
  EXPECT_EQ(1, cancelled.calls);

  ScheduledTask empty;
  // A default-constructed handle refers to no task, and cancelling it has no effect.
  empty.Cancel();
}

// The record is declared outside the block so that it outlives the group: the cancelled callback
// still writes to it while the group is going away.
TEST_F(IoWrapperTest, TaskStillQueuedWhenTheGroupGoesIsCancelled) {
  TaskRecord record;
  std::future<TaskStatus> status = record.status.get_future();
  {
    EventLoopGroup group(1);
    EventLoop loop(nvx_event_loop_group_get_next_loop(group.GetUnderlyingHandle()));
    loop.Schedule(Recording(record, loop.GetUnderlyingHandle()), 3600ull * 1000000000ull);
  }
  // get waits for the callback, so the check does not depend on the cancellation having finished
  // by the end of the block.
  EXPECT_EQ(TaskStatus::Canceled, status.get());
  EXPECT_EQ(1, record.calls);
}

// Asks the system resolver through python3 and returns pairs of family (4 or 6) and address.
// Restricting the query to stream sockets avoids a row for each socket type, and the set drops
// remaining duplicates.
std::set<std::pair<int, std::string>> OracleLocalhostAddresses() {
  const std::string text = CommandOutput(
      "python3 -c 'import socket\n"
      "for f, t, p, c, a in socket.getaddrinfo(\"localhost\", None, type=socket.SOCK_STREAM):\n"
      "    print(4 if f == socket.AF_INET else 6, a[0])'");
  std::set<std::pair<int, std::string>> addresses;
  std::istringstream lines(text);
  int family = 0;
  std::string address;
  while (lines >> family >> address) {
    addresses.insert({family, address});
  }
  return addresses;
}

// Both texts in the same canonical form, whatever spelling the resolver chose.
std::string Canonical(int family, const std::string& text) {
  // Sixteen bytes hold an IPv6 address; an IPv4 address uses the first four.
  unsigned char bytes[16];
  char out[INET6_ADDRSTRLEN] = {};
  const int af = family == 4 ? AF_INET : AF_INET6;
  // Text that is no address of this family is returned unchanged, so it shows up in the comparison
  // instead of being hidden. A valid one is rewritten: 0:0:0:0:0:0:0:1 becomes ::1.
  if (inet_pton(af, text.c_str(), bytes) != 1) {
    return text;
  }
  inet_ntop(af, bytes, out, sizeof out);
  return out;
}

struct Resolved {
  std::promise<void> done;
  std::vector<std::pair<int, std::string>> addresses;
  int error = -1;
};

// The callback copies each address into a string of the record, so nothing of the runtime's list
// is needed after it returns. The promise is fulfilled last because the test reads the addresses
// and the error as soon as it wakes.
OnHostResolved Collect(Resolved& result) {
  return [&result](HostResolver&, const Vector<HostAddress>& addresses, int errorCode) {
    for (const HostAddress& address : addresses) {
      // Every record type other than A is taken as IPv6.
      const int family = address.record_type == NVX_ADDRESS_RECORD_TYPE_A ? 4 : 6;
      const nvx_byte_cursor text = nvx_byte_cursor_from_string(address.address);
      result.addresses.push_back({family, Canonical(family, std::string(reinterpret_cast<const char*>(text.ptr), text.len))});
    }
    result.error = errorCode;
    result.done.set_value();
  };
}

TEST_F(IoWrapperTest, LocalhostResolvesToTheSystemsAddressesAndUnknownHostsFail) {
  std::set<std::pair<int, std::string>> oracle;
  std::set<int> oracleFamilies;
  for (const auto& [family, text] : OracleLocalhostAddresses()) {
    oracle.insert({family, Canonical(family, text)});
    oracleFamilies.insert(family);
  }
  // An empty answer from python3 would leave nothing to compare against, so the test stops here.
  ASSERT_FALSE(oracle.empty());

  EventLoopGroup group(1);
  DefaultHostResolver resolver(group, 8, 30);
  ASSERT_TRUE(resolver);
  EXPECT_EQ(30u, resolver.GetConfig()->max_ttl);
  EXPECT_EQ(&nvx_default_dns_resolve, resolver.GetConfig()->impl);

  Resolved local;
  // A true result means the query was accepted. The unknown host below is accepted as well, and
  // its failure arrives as the error code in the callback.
  ASSERT_TRUE(resolver.ResolveHost("localhost", Collect(local)));
  local.done.get_future().get();
  EXPECT_EQ(0, local.error);
  ASSERT_FALSE(local.addresses.empty());
  std::set<int> families;
  for (const auto& address : local.addresses) {
    // Each address found must be one the system knows, but the resolver need not return all of
    // them; only the set of families has to match exactly.
    EXPECT_TRUE(oracle.count(address)) << address.second;
    families.insert(address.first);
  }
  EXPECT_EQ(oracleFamilies, families);

  Resolved missing;
  // The top-level name invalid is reserved and never resolves.
  ASSERT_TRUE(resolver.ResolveHost("no-such-host.invalid", Collect(missing)));
  missing.done.get_future().get();
  EXPECT_NE(0, missing.error);
  EXPECT_TRUE(missing.addresses.empty());
}

TEST_F(IoWrapperTest, StdIOStreamInputStreamReadsSeeksAndReportsItsEnd) {
  auto text = std::make_shared<std::stringstream>("0123456789");
  auto stream = MakeShared<StdIOStreamInputStream>(ApiAllocator(), text);
  nvx_input_stream* runtime = stream->GetUnderlyingStream();

  uint8_t storage[16] = {};
  // The buffer claims only 4 of the 16 bytes, so the read must stop at the buffer's capacity
  // although the stream has more.
  ByteBuf four = nvx_byte_buf_from_empty_array(storage, 4);
  ASSERT_EQ(0, nvx_input_stream_read(runtime, &four));
  EXPECT_EQ(4u, four.len);
  EXPECT_EQ(0, memcmp(storage, "0123", 4));

  int64_t length = 0;
  ASSERT_EQ(0, nvx_input_stream_get_length(runtime, &length));
  EXPECT_EQ(10, length);
  // Finding the length may move the stream's position internally; it has to be put back to 4,
  // where the first read stopped.
  EXPECT_EQ(4, text->tellg());

  // A basis that is neither the beginning nor the end is refused with an error.
  EXPECT_EQ(-1, nvx_input_stream_seek(runtime, 0, static_cast<nvx_stream_seek_basis>(1)));
  EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());

  ASSERT_EQ(0, nvx_input_stream_seek(runtime, 0, NVX_SSB_END));
  ByteBuf rest = nvx_byte_buf_from_empty_array(storage, sizeof storage);
  ASSERT_EQ(0, nvx_input_stream_read(runtime, &rest));
  // Reading at the end succeeds with no bytes; the end is told by the status, not by an error.
  EXPECT_EQ(0u, rest.len);
  nvx_stream_status status{};
  ASSERT_EQ(0, nvx_input_stream_get_status(runtime, &status));
  EXPECT_TRUE(status.is_end_of_stream);

  ASSERT_EQ(0, nvx_input_stream_seek(runtime, 8, NVX_SSB_BEGIN));
  // Seeking back must work even after the end was reached. Offset 8 of the text holds the
  // character 8.
  EXPECT_EQ('8', stream->Peek());
}

// A stream whose operations all fail without saying why.
class FailingStream final : public InputStream {
 public:
  // The flag belongs to the test and is set by the destructor, so it has to outlive the stream.
  explicit FailingStream(bool* destroyed, Allocator* allocator) : InputStream(allocator), m_destroyed(destroyed) {}
  ~FailingStream() override { *m_destroyed = true; }
  bool IsValid() const noexcept override { return true; }

 protected:
  bool ReadImpl(ByteBuf&) noexcept override { return false; }
  bool ReadSomeImpl(ByteBuf&) noexcept override { return false; }
  StreamStatus GetStatusImpl() const noexcept override { return StreamStatus{false, true}; }
  int64_t GetLengthImpl() const noexcept override { return -1; }
  bool SeekImpl(int64_t, StreamSeekBasis) noexcept override { return false; }
  int64_t PeekImpl() const noexcept override { return -1; }

 private:
  bool* m_destroyed;
};

TEST_F(IoWrapperTest, InputStreamBridgeRaisesStreamErrorsAndRuntimeReferencesKeepItAlive) {
  bool destroyed = false;
  auto stream = MakeShared<FailingStream>(ApiAllocator(), &destroyed);
  nvx_input_stream* runtime = stream->GetUnderlyingStream();

  uint8_t storage[4];
  ByteBuf buffer = nvx_byte_buf_from_empty_array(storage, sizeof storage);
  EXPECT_EQ(-1, nvx_input_stream_read(runtime, &buffer));
  // The stream only returned false, so the bridge between it and the runtime has to supply the
  // error code itself.
  EXPECT_EQ(NVX_IO_STREAM_READ_FAILED, nvx_last_error());
  EXPECT_STREQ("Stream failed to read from the underlying io source", nvx_error_str(nvx_last_error()));
  EXPECT_EQ(-1, nvx_input_stream_seek(runtime, 0, NVX_SSB_BEGIN));
  EXPECT_EQ(NVX_IO_STREAM_SEEK_FAILED, nvx_last_error());
  int64_t length = 0;
  // The failed seek left its own error behind; clearing it shows that the next code comes from the
  // length call. A failed length is reported as a read failure.
  nvx_reset_error();
  EXPECT_EQ(-1, nvx_input_stream_get_length(runtime, &length));
  EXPECT_EQ(NVX_IO_STREAM_READ_FAILED, nvx_last_error());

  // The runtime's two references outlive the last shared owner.
  nvx_input_stream_acquire(runtime);
  nvx_input_stream_acquire(runtime);
  // Drops the only C++ owner. The object now lives on the two references acquired above, so the
  // first release must leave it alone and the second destroys it.
  stream.reset();
  EXPECT_FALSE(destroyed);
  nvx_input_stream_release(runtime);
  EXPECT_FALSE(destroyed);
  nvx_input_stream_release(runtime);
  EXPECT_TRUE(destroyed);
}

TEST(SocketOptionsTest, DefaultsAreAStreamOverIPv4WithNoDelay) {
  SocketOptions options;
  const nvx_socket_options& record = options.GetImpl();
  EXPECT_EQ(NVX_SOCKET_STREAM, record.type);
  EXPECT_EQ(NVX_SOCKET_IPV4, record.domain);
  EXPECT_EQ(NVX_SOCKET_IMPL_PLATFORM_DEFAULT, record.impl_type);
  EXPECT_EQ(3000u, record.connect_timeout_ms);
  EXPECT_EQ(0, record.keep_alive_interval);
  EXPECT_EQ(0, record.keep_alive_timeout);
  EXPECT_EQ(0, record.keep_alive_probe_count);
  EXPECT_FALSE(record.keepalive);
  EXPECT_EQ(1, record.nodelay_setting);
  EXPECT_EQ('\0', record.network_interface_name[0]);
}

// A handler that does nothing except report its destruction. Its window size of 7 and overhead of
// 3 differ from each other and from zero, so the test can tell that each runtime call reached the
// right override.
class NullHandler final : public ChannelHandler {
 public:
  explicit NullHandler(bool* destroyed) : m_destroyed(destroyed) {}
  ~NullHandler() override { *m_destroyed = true; }

 protected:
  int ProcessReadMessage(nvx_io_message*) override { return 0; }
  int ProcessWriteMessage(nvx_io_message*) override { return 0; }
  int IncrementReadWindow(size_t) override { return 0; }
  void ProcessShutdown(ChannelDirection, int, bool) override {}
  size_t InitialWindowSize() override { return 7; }
  size_t MessageOverhead() override { return 3; }

 private:
  bool* m_destroyed;
};

TEST_F(IoWrapperTest, SeatedChannelHandlerLivesUntilTheRuntimeDestroysIt) {
  bool destroyed = false;
  auto handler = std::make_shared<NullHandler>(&destroyed);
  // Seating passes the handler its own shared pointer, which keeps the object alive after the test
  // lets go of it. The returned C record points back to the object through impl.
  nvx_channel_handler* record = handler->SeatForCInterop(handler);
  EXPECT_EQ(handler.get(), record->impl);
  // A handler has no slot until it is placed in a channel.
  EXPECT_EQ(nullptr, handler->GetSlot());
  EXPECT_EQ(7u, nvx_channel_handler_initial_window_size(record));
  EXPECT_EQ(3u, record->vtable->message_overhead(record));
  handler.reset();
  EXPECT_FALSE(destroyed);
  // Destroying the record gives up the last owner, so the destructor has run by the time the call
  // returns.
  nvx_channel_handler_destroy(record);
  EXPECT_TRUE(destroyed);
}

TEST(ChannelHandlerDeathTest, SeatingWithAnotherObjectsOwnerStopsTheProcess) {
  bool destroyedA = false;
  bool destroyedB = false;
  auto a = std::make_shared<NullHandler>(&destroyedA);
  auto b = std::make_shared<NullHandler>(&destroyedB);
  // The death check runs the statement in a child process, so a and b stay unseated in this one
  // and are destroyed normally. The message is matched as a regular expression, hence the escaped
  // parentheses.
  EXPECT_DEATH(a->SeatForCInterop(b), "this == selfRef.get\\(\\)");
}

}  // namespace
