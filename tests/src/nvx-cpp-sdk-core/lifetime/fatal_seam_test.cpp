// Linked with the signing tables' set-up wrapped so that its first call fails for want of memory: the
// SDK's start-up must report that to its caller, not stop the process, and the next start-up must
// start every library afresh.

#include <nvx/core/Globals.h>
#include <nvx/core/Nvx.h>
#include <nvx/crt/Api.h>

#include <nvx/common/allocator.h>
#include <nvx/common/error.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>

extern "C" int __real_nvx_signing_init_signing_tables(nvx_allocator*);

namespace {
std::atomic<int> s_failuresLeft{1};
}  // namespace

extern "C" int __wrap_nvx_signing_init_signing_tables(nvx_allocator* allocator) {
  if (s_failuresLeft.fetch_sub(1) > 0) {
    return nvx_raise_error(NVX_ERROR_OOM);
  }
  return __real_nvx_signing_init_signing_tables(allocator);
}

namespace {

TEST(SdkFatalSeamTest, FailedSigningTablesFailTheStartUpAndTheNextOneStarts) {
  Nvx::SDKOptions options;
  EXPECT_THROW(Nvx::InitAPI(options), std::bad_alloc);
  EXPECT_EQ(Nvx::GetApiHandle(), nullptr);

  ASSERT_NO_THROW(Nvx::InitAPI(options));
  ASSERT_NE(Nvx::GetApiHandle(), nullptr);
  EXPECT_TRUE(*Nvx::GetApiHandle());
  Nvx::ShutdownAPI(options);
  EXPECT_EQ(Nvx::GetApiHandle(), nullptr);
}

}  // namespace
