// The wrapper's allocations report a runtime allocator that has run out of memory as std::bad_alloc
// (which callers map to their own "out of memory" error), never by ending the process, and its noexcept
// calls that allocate come back with an error instead.
#include "../../support/FailingAllocator.h"

#include <nvx/crt/Api.h>
#include <nvx/crt/JsonObject.h>
#include <nvx/crt/Types.h>
#include <nvx/crt/io/Bootstrap.h>
#include <nvx/crt/io/EventLoopGroup.h>
#include <nvx/crt/io/HostResolver.h>

#include <gtest/gtest.h>

#include <new>
#include <string>

using namespace Nvx::Crt;
using nvx_test::FailingAllocator;

namespace {

struct Counted {
  static int alive;
  std::string text;
  explicit Counted(const char* t) : text(t) { ++alive; }
  Counted(const char* t, Allocator*) : Counted(t) {}
  ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(WrapperOutOfMemory, NewAndTheStandardAllocatorThrowBadAlloc) {
  FailingAllocator failing;
  failing.Arm(1);
  nvx_reset_error();
  EXPECT_THROW(New<Counted>(failing.get(), "never built"), std::bad_alloc);
  EXPECT_EQ(LastError(), NVX_ERROR_OOM);
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_THROW(MakeShared<Counted>(failing.get(), "shared"), std::bad_alloc);

  failing.Arm(1);
  String text{StlAllocator<char>(failing.get())};
  EXPECT_THROW(text.assign(200, 'x'), std::bad_alloc);
  Vector<int> numbers{StlAllocator<int>(failing.get())};
  EXPECT_THROW(numbers.resize(100), std::bad_alloc);

  /* With memory again, the same calls work and give everything back. */
  failing.Disarm();
  Counted* object = New<Counted>(failing.get(), "built");
  EXPECT_EQ(object->text, "built");
  Delete(object, failing.get());
  EXPECT_EQ(Counted::alive, 0);
  EXPECT_EQ(failing.live.load(), 0);
}

TEST(WrapperOutOfMemory, NoexceptCallsThatAllocateReportTheError) {
  /* Base64 texts come back empty, as for a length that overflows. */
  FailingAllocator failing;
  failing.Arm(1);
  SetApiAllocator(failing.get());
  /* Long enough that the text needs memory of its own. */
  uint8_t bytes[48] = {};
  String encoded = Base64Encode(ByteCursorFromArray(bytes, sizeof(bytes)));
  Vector<uint8_t> decoded = Base64Decode(ByteCursorFromCString("AQIDBAUG"));
  SetApiAllocator(nullptr);
  EXPECT_TRUE(encoded.empty());
  EXPECT_TRUE(decoded.empty());
  failing.Disarm();
  EXPECT_EQ(failing.live.load(), 0);

  /* A bootstrap that cannot get its record is invalid with the error, and its destructor is harmless. */
  Io::EventLoopGroup group(1, DefaultAllocator());
  ASSERT_NE(group.GetUnderlyingHandle(), nullptr);
  Io::DefaultHostResolver resolver(group, 1, 4, DefaultAllocator());
  ASSERT_TRUE(resolver);
  failing.Arm(1);
  {
    Io::ClientBootstrap bootstrap(group, resolver, failing.get());
    EXPECT_FALSE(bootstrap);
    EXPECT_EQ(bootstrap.LastError(), NVX_ERROR_OOM);
  }
  failing.Disarm();
  EXPECT_EQ(failing.live.load(), 0);
}


// Starting the libraries runs out of memory at each of its allocations in turn: the handle reports the memory
// error and leaves every library stopped (nothing of the attempt left over), and the next handle starts them.
TEST(WrapperOutOfMemory, AHandleThatCannotStartTheLibrariesSaysSoAndTheNextOneStartsThem) {
  FailingAllocator failing;
  bool completed = false;
  int failedHandles = 0;
  for (size_t n = 1; n < 400 && !completed; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    failing.Arm(n);
    {
      ApiHandle handle(failing.get());
      completed = failing.failures.load() == 0;
      failing.Disarm();
      if (!handle) {
        ++failedHandles;
        EXPECT_EQ(handle.InitError(), NVX_ERROR_OOM) << ErrorDebugString(handle.InitError());
        EXPECT_EQ(failing.live.load(), 0) << "the failed start kept memory";
      } else {
        EXPECT_TRUE(completed);
      }
    }
    EXPECT_EQ(failing.live.load(), 0);
    // Started again with memory: every library is there (a stopped one would leave its errors unknown).
    ApiHandle again(failing.get());
    ASSERT_TRUE(again);
    EXPECT_STRNE("Unknown Error Code", ErrorDebugString(14342));  // the object store's
    EXPECT_STRNE("Unknown Error Code", ErrorDebugString(2074));   // HTTP's
    JsonObject parsed(String("{\"a\":1}"));
    EXPECT_TRUE(parsed);
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failedHandles, 0);
}

// The messages of a JSON value are there without any set-up, and asking for them allocates nothing that can fail.
TEST(WrapperOutOfMemory, JsonMessagesNeedNoSetUp) {
  JsonObject bad(String("{not json"));
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.GetErrorMessage(), "Failed to parse JSON");
  JsonObject good(String("[1]"));
  EXPECT_TRUE(good.GetErrorMessage().empty());
}

}  // namespace
