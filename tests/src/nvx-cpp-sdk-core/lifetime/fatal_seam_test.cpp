// Linked with the signing tables' set-up wrapped so that it fails: the SDK's start-up must stop the
// process with the runtime's fatal report rather than run on without its signing tables.

#include <nvx/core/Nvx.h>

#include <nvx/common/allocator.h>

#include <gtest/gtest.h>

#include <csignal>

extern "C" int __wrap_nvx_signing_init_signing_tables(nvx_allocator*) { return -1; }

namespace {

TEST(SdkFatalSeamTest, FailedSigningTablesStopTheStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Nvx::SDKOptions options;
        Nvx::InitAPI(options);
      },
      ::testing::KilledBySignal(SIGABRT),
      "^Fatal error condition occurred in [^\n]*:[0-9]+: nvx_signing_init_signing_tables\\(allocator\\) == "
      "NVX_OP_SUCCESS\nExiting Application\n");
}

}  // namespace
