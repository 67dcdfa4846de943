/*
 * Checks how a client bootstrap ties an event loop group and a host resolver together, and how it
 * ends. A bootstrap takes both by reference and exposes the runtime object, whose fields the tests
 * compare with what went in. One test destroys it with blocking shutdown, one builds it on a group
 * that was moved from, and one lets the API handle create the defaults.
 */
#include "CrtTestSupport.h"


#include <nvx/crt/io/Bootstrap.h>

#include <nvx/io/channel_bootstrap.h>

#include <nvx/common/error.h>

#include <atomic>

namespace {

using namespace Nvx::Crt;
using namespace Nvx::Crt::Io;

class ClientBootstrapTest : public CrtTest::WithApiHandle {};

TEST_F(ClientBootstrapTest, BlockingBootstrapLeavesItsDestructorAfterItsShutdownCallback) {
  // Atomic because the shutdown callback may run on another thread.
  std::atomic<bool> shutDown{false};
  {
    EventLoopGroup group(1);
    DefaultHostResolver resolver(group, 8, 30);
    ClientBootstrap bootstrap(group, resolver);
    ASSERT_TRUE(bootstrap);
    EXPECT_EQ(group.GetUnderlyingHandle(), bootstrap.GetUnderlyingHandle()->event_loop_group);
    EXPECT_EQ(30u, bootstrap.GetUnderlyingHandle()->host_resolver_config.max_ttl);
    EXPECT_NE(nullptr, bootstrap.GetNextEventLoop().GetUnderlyingHandle());
    bootstrap.SetShutdownCompleteCallback([&shutDown] { shutDown = true; });
    // Makes the destructor wait for the callback, so the flag can be checked right after the scope
    // closes.
    bootstrap.EnableBlockingShutdown();
  }
  EXPECT_TRUE(shutDown);
}

TEST_F(ClientBootstrapTest, BootstrapOverAnInvalidGroupFailsWithoutCallingBack) {
  EventLoopGroup group(1);
  DefaultHostResolver resolver(group, 8, 30);
  // The move takes the runtime group away and leaves group without one.
  EventLoopGroup emptied(std::move(group));
  bool shutDown = false;
  {
    ClientBootstrap bootstrap(group, resolver);
    EXPECT_FALSE(bootstrap);
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, bootstrap.LastError());
    EXPECT_EQ(nullptr, bootstrap.GetUnderlyingHandle());
    EXPECT_EQ(nullptr, bootstrap.GetNextEventLoop().GetUnderlyingHandle());
    bool ran = false;
    ScheduledTask task = bootstrap.GetNextEventLoop().Schedule([&ran](TaskStatus) { ran = true; }, 0);
    task.Cancel();
    EXPECT_FALSE(ran);
    // Nothing was started, so nothing shuts down and this callback must stay silent even when the
    // destructor runs.
    bootstrap.SetShutdownCompleteCallback([&shutDown] { shutDown = true; });
  }
  EXPECT_FALSE(shutDown);
}

TEST(ApiHandleDefaultsTest, DefaultBootstrapBringsTheOtherTwoDefaults) {
  // Made by the test itself, outside the fixture, so the defaults belong to this handle.
  ApiHandle handle;
  ClientBootstrap* bootstrap = ApiHandle::GetOrCreateStaticDefaultClientBootstrap();
  ASSERT_NE(nullptr, bootstrap);
  ASSERT_TRUE(*bootstrap);
  EXPECT_EQ(bootstrap, ApiHandle::GetOrCreateStaticDefaultClientBootstrap());
  EXPECT_EQ(ApiHandle::GetOrCreateStaticDefaultEventLoopGroup()->GetUnderlyingHandle(),
            bootstrap->GetUnderlyingHandle()->event_loop_group);
  EXPECT_EQ(ApiHandle::GetOrCreateStaticDefaultHostResolver()->GetUnderlyingHandle(),
            bootstrap->GetUnderlyingHandle()->host_resolver);
  EXPECT_EQ(8u, bootstrap->GetUnderlyingHandle()->host_resolver_config.max_ttl);
}

}  // namespace

