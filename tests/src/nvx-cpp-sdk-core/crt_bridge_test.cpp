/*
 * Exercises the seams between the SDK and its C runtime: the allocator record, byte cursors, the
 * IPv6 check, log forwarding and, where CBOR is compiled in, value decoding. The default allocator
 * and the installed logger are shared by the whole process, so a test that changes either one puts
 * it back before it ends.
 */
#include <nvx/core/utils/memory/NvxMemory.h>
#include <nvx/crt/DnsUtils.h>
#include <nvx/crt/Types.h>

#include <gtest/gtest.h>

#include <future>

TEST(CrtBridge, RuntimeAllocatorRecordIsBuiltOnce) {
  // std::launch::async forces a second thread, so both threads may ask for the record at the same
  // moment; equal pointers show that they got the same one.
  auto fromOtherThread = std::async(std::launch::async, [] { return Nvx::get_nvx_allocator(); });
  nvx_allocator* allocator = Nvx::get_nvx_allocator();
  EXPECT_EQ(allocator, fromOtherThread.get());
  EXPECT_EQ(&Nvx::MemAcquire, allocator->mem_acquire);
  EXPECT_EQ(&Nvx::MemRelease, allocator->mem_release);
  EXPECT_EQ(nullptr, allocator->mem_realloc);
  EXPECT_EQ(nullptr, allocator->mem_calloc);
  void* block = nvx_mem_acquire(allocator, 32);
  ASSERT_NE(nullptr, block);
  nvx_mem_release(allocator, block);
}

TEST(CrtBridge, ApiAllocatorAndCursors) {
  EXPECT_EQ(nvx_default_allocator(), Nvx::Crt::ApiAllocator());
  Nvx::Crt::SetApiAllocator(Nvx::get_nvx_allocator());
  EXPECT_EQ(Nvx::get_nvx_allocator(), Nvx::Crt::ApiAllocator());
  // Null selects the default allocator again. Without this, later tests in the process would keep
  // running on the SDK's allocator.
  Nvx::Crt::SetApiAllocator(nullptr);
  EXPECT_EQ(nvx_default_allocator(), Nvx::Crt::ApiAllocator());

  // The zero in the middle shows that the length comes from the size passed in, not from a
  // terminator. The cursor points at this array itself, so the array must outlive it.
  const uint8_t bytes[] = {1, 2, 0, 4};
  Nvx::Crt::ByteCursor cursor = Nvx::Crt::ByteCursorFromArray(bytes, sizeof(bytes));
  EXPECT_EQ(4u, cursor.len);
  EXPECT_EQ(bytes, cursor.ptr);
  EXPECT_EQ(3u, Nvx::Crt::ByteCursorFromCString("abc").len);
}

TEST(CrtBridge, IpV6Literals) {
  EXPECT_TRUE(Nvx::Crt::DnsUtils::IsValidIpV6("::1", false));
  EXPECT_TRUE(Nvx::Crt::DnsUtils::IsValidIpV6("fe80::1%en0", false));
  EXPECT_TRUE(Nvx::Crt::DnsUtils::IsValidIpV6("1:2:3:4:5:6:7:8", false));
  EXPECT_FALSE(Nvx::Crt::DnsUtils::IsValidIpV6("[::1]", false));
  // Seven groups without "::" are one short of the eight an address needs.
  EXPECT_FALSE(Nvx::Crt::DnsUtils::IsValidIpV6("1:2:3:4:5:6:7", false));
  EXPECT_FALSE(Nvx::Crt::DnsUtils::IsValidIpV6(nullptr, false));
}

#include "TestLogSystem.h"

#include <nvx/common/logging.h>
#include <nvx/core/utils/logging/CRTLogSystem.h>

TEST(CrtBridge, RuntimeMessagesReachTheSdkLogAtItsLevel) {
  using namespace Nvx::Utils::Logging;
  // The capture stands at Info while the runtime log system is made at Trace, so it is the SDK's
  // level that drops the first debug line.
  NvxTest::ScopedCapture capture(LogLevel::Info);
  InitializeCRTLogging(std::make_shared<DefaultCRTLogSystem>(LogLevel::Trace));
  nvx_logger* installed = nvx_logger_get();
  ASSERT_NE(nullptr, installed);
  NVX_LOGF_DEBUG(NVX_LS_COMMON_GENERAL, "debug from the runtime %d", 1);
  NVX_LOGF_INFO(NVX_LS_COMMON_GENERAL, "info from the runtime %d", 2);
  EXPECT_FALSE(capture->Contains("debug from the runtime"));
  EXPECT_TRUE(capture->Contains("info from the runtime 2\n"));
  capture->SetLogLevel(LogLevel::Debug);
  NVX_LOGF_DEBUG(NVX_LS_COMMON_GENERAL, "debug from the runtime %d", 3);
  EXPECT_TRUE(capture->Contains("debug from the runtime 3\n"));
  EXPECT_EQ(0, nvx_logger_set_log_level(nvx_logger_get(), NVX_LL_TRACE));
  ShutdownCRTLogging();
  EXPECT_NE(installed, nvx_logger_get());
  NVX_LOGF_ERROR(NVX_LS_COMMON_GENERAL, "%s", "after shutdown");
  EXPECT_FALSE(capture->Contains("after shutdown"));

  // Redirection without a runtime log system: the runtime sees level none and a failing log call.
  SetUpCrtLogsRedirection();
  nvx_logger* logger = nvx_logger_get();
  ASSERT_EQ(installed, logger);
  EXPECT_EQ(NVX_LL_NONE, logger->vtable->get_log_level(logger, NVX_LS_COMMON_GENERAL));
  // Going through the vtable reaches the log function even at level none and exposes its return
  // value.
  EXPECT_EQ(-1, logger->vtable->log(logger, NVX_LL_ERROR, NVX_LS_COMMON_GENERAL, "%s", "dropped"));
  EXPECT_EQ(-1, logger->vtable->set_log_level(logger, NVX_LL_TRACE));
  ShutdownCRTLogging();
}

#if defined(NVX_CRT_HAS_CBOR)
#include <nvx/core/utils/cbor/CborValue.h>

TEST(CborValue, DecodersStartAtTheFirstByteAndKeepTheirBytes) {
  using Nvx::Utils::Cbor::CborValue;
  // An empty body still gets a decoder, one that fails on its first read, whereas the
  // default-constructed value at the end has none.
  CborValue empty{std::string()};
  ASSERT_NE(nullptr, empty.GetDecoder());
  EXPECT_EQ(0u, empty.GetDecoder()->GetRemainingLength());
  EXPECT_FALSE(empty.GetDecoder()->PopNextUnsignedIntVal().has_value());
  EXPECT_NE(0, empty.GetDecoder()->LastError());

  const std::string body("\x83\x01\x02\x03", 4);  // [1, 2, 3]
  CborValue value(body);
  EXPECT_EQ(3u, value.GetDecoder()->PopNextArrayStart().value());
  EXPECT_EQ(1u, value.GetDecoder()->PopNextUnsignedIntVal().value());
  // The copy decodes from the array head again, while the original carries on at 2.
  CborValue copy(value);
  EXPECT_EQ(3u, copy.GetDecoder()->PopNextArrayStart().value());
  EXPECT_EQ(2u, value.GetDecoder()->PopNextUnsignedIntVal().value());

  // This decoder has already read the array head, 1 and 2, so 3 is its next value whatever happens
  // to the objects around it.
  auto held = value.GetDecoder();
  CborValue moved(std::move(value));
  EXPECT_EQ("", value.GetBody());
  EXPECT_EQ(body, moved.GetBody());
  EXPECT_EQ(3u, moved.GetDecoder()->PopNextArrayStart().value());
  moved = copy;  // the held decoder still owns its bytes
  EXPECT_EQ(3u, held->PopNextUnsignedIntVal().value());

  std::istringstream stream(std::string("\xF5", 1));  // true
  CborValue fromStream(stream);
  EXPECT_TRUE(fromStream.GetDecoder()->PopNextBooleanVal().value());
  EXPECT_EQ(nullptr, CborValue().GetDecoder());
}
#endif
