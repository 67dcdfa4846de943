// The shared clock correction of the generic client: which answers move it, and which failures are
// taken for a signature rejected because of the clock (made retryable, with one warning).
#include <nvx/core/client/ClockSkew.h>
#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include "TestLogSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace anvilo_clock_skew_test {

namespace {

using namespace Nvx;
using Client::CoreErrors;
using Client::NVXError;

// The exact text is searched for in the log, so it has to match the library's message word for
// word.
constexpr char kWarning[] = "Signature check likely failed due to clock skew; adjusting the signing timestamp and retrying.";

// Date headers carry whole seconds: answers arrive at a whole second.
const Utils::DateTime kAt(int64_t{1700000000000});

// Builds the headers of an answer whose server clock differs from kAt by the given amount.
// DatedBy(1200000) is a server 20 minutes ahead; a negative shift is a server that is behind.
Http::HeaderValueCollection DatedBy(int64_t shiftMs) {
  return {{"date", (kAt + std::chrono::milliseconds(shiftMs)).ToGmtString(Utils::DateFormat::RFC822)}};
}

class ClientSkewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log = std::make_shared<NvxTest::CapturingLogSystem>(Utils::Logging::LogLevel::Debug);
    Utils::Logging::InitializeNVXLogging(m_log);
  }
  void TearDown() override { Utils::Logging::ShutdownNVXLogging(); }
  // Warning lines about the clock so far.
  size_t Warnings() {
    // Counts lines instead of testing for one, so that a test can prove the warning was written
    // exactly once per retried error.
    size_t count = 0;
    for (const auto& line : m_log->Lines()) {
      if (line.find("[WARN]") != std::string::npos && line.find(kWarning) != std::string::npos) ++count;
    }
    return count;
  }
  std::shared_ptr<NvxTest::CapturingLogSystem> m_log;
};

TEST_F(ClientSkewTest, OnlyUsableAnswersMoveTheClientSkew) {
  Internal::ClientSkew skew;
  EXPECT_EQ(skew.Get(), 0);
  // Sending and receiving both happen at kAt, so the round trip is zero and the skew is exactly
  // the server date minus the local time: 1200000 ms.
  EXPECT_TRUE(Internal::RecordClockSkew(skew, Internal::MakeClockSkewMeasurement(DatedBy(1200000), kAt, kAt)));
  EXPECT_EQ(skew.Get(), 1200000);
  struct Case {
    const char* name;
    Http::HeaderValueCollection headers;
    // How long before kAt the request is taken to have been sent. The limit is 15 * 60 * 1000 =
    // 900000 ms, so 900001 is just over it.
    int64_t roundTripMs;
  } unusable[] = {
      {"no date", {}, 0},
      {"unparsable date", {{"date", "yesterday"}}, 0},
      {"cached answer", [] { auto h = DatedBy(60000); h.emplace("age", "5"); return h; }(), 0},
      {"round trip over 15 minutes", DatedBy(60000), 900001},
  };
  for (const Case& c : unusable) {
    SCOPED_TRACE(c.name);
    const auto measurement =
        Internal::MakeClockSkewMeasurement(c.headers, kAt - std::chrono::milliseconds(c.roundTripMs), kAt);
    EXPECT_FALSE(Internal::RecordClockSkew(skew, measurement));
    // This error type would be retried with a usable measurement, so the refusal below can come
    // only from the measurement.
    NVXError<CoreErrors> error(CoreErrors::SIGNATURE_DOES_NOT_MATCH, "SignatureDoesNotMatch", "m", false);
    EXPECT_FALSE(Internal::AdjustClockSkew(skew, measurement, 0, error));
    EXPECT_FALSE(error.ShouldRetry());
    // An unusable answer keeps the earlier skew; it neither resets it to 0 nor stores a new value.
    EXPECT_EQ(skew.Get(), 1200000);
  }
  EXPECT_FALSE(m_log->Contains(kWarning));
}

TEST_F(ClientSkewTest, ARejectedSignatureIsRetriedWhenTheSkewMovedMoreThanFourMinutes) {
  // The verdict depends on the distance between the server's shift and the skew the request was
  // signed with, in either direction. It must exceed 240000 ms: 241000 is retried, exactly 240000
  // is not, and -300000 counts as 300000. With a signing skew of 1100000 and a shift of 1200000
  // the distance is 100000, so there is no retry. An UNKNOWN type is judged by its exact,
  // case-sensitive name, and throttling is not a signature failure at all.
  struct Case {
    CoreErrors type;
    const char* name;
    int64_t signingSkewMs;
    int64_t serverShiftMs;
    bool retried;
  } cases[] = {
      {CoreErrors::SIGNATURE_DOES_NOT_MATCH, "SignatureDoesNotMatch", 0, 1200000, true},
      {CoreErrors::ACCESS_DENIED, "AccessDenied", 0, -300000, true},
      {CoreErrors::REQUEST_TIME_TOO_SKEWED, "RequestTimeTooSkewed", 0, 241000, true},
      {CoreErrors::INVALID_SIGNATURE, "InvalidSignatureException", 0, 240000, false},
      // The request was already signed with nearly the server's clock: the skew did not explain it.
      {CoreErrors::SIGNATURE_DOES_NOT_MATCH, "SignatureDoesNotMatch", 1100000, 1200000, false},
      {CoreErrors::UNKNOWN, "AuthFailure", 0, 1200000, true},
      {CoreErrors::UNKNOWN, "authfailure", 0, 1200000, false},
      {CoreErrors::THROTTLING, "ThrottlingException", 0, 1200000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.serverShiftMs));
    const size_t warningsBefore = Warnings();
    // A new skew per case starts at 0, so the value read at the end comes from this case's
    // measurement.
    Internal::ClientSkew skew;
    NVXError<CoreErrors> error(c.type, c.name, "m", false);
    error.SetResponseHeaders(DatedBy(c.serverShiftMs));
    const auto measurement = Internal::MakeClockSkewMeasurement(error.GetResponseHeaders(), kAt, kAt);
    EXPECT_EQ(Internal::AdjustClockSkew(skew, measurement, c.signingSkewMs, error), c.retried);
    EXPECT_EQ(error.ShouldRetry(), c.retried);
    // The error becomes retryable but keeps its original type, so callers still see the real
    // cause.
    EXPECT_EQ(error.GetErrorType(), c.type);
    // A usable measurement is kept whatever the verdict.
    EXPECT_EQ(skew.Get(), c.serverShiftMs);
    // All cases write to the same log, so the difference to the earlier count is checked, not the
    // total.
    EXPECT_EQ(Warnings() - warningsBefore, c.retried ? 1u : 0u);
  }
}

TEST_F(ClientSkewTest, ConcurrentRequestsShareOneSkew) {
  Internal::ClientSkew skew;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The skew is shared by reference while the thread number is copied, because the loop variable
    // changes after the thread starts.
    threads.emplace_back([&skew, t] {
      for (int i = 0; i < 200; ++i) {
        Internal::RecordClockSkew(skew, Internal::MakeClockSkewMeasurement(DatedBy((t + 1) * 1000), kAt, kAt));
        // Another thread may have written in between, so the value need not be this thread's own.
        // It must still be one of the stored values, a whole multiple of 1000 from 1000 to 8000,
        // never a mixture or the initial 0.
        const int64_t seen = skew.Get();
        EXPECT_TRUE(seen >= 1000 && seen <= 8000 && seen % 1000 == 0) << seen;
      }
    });
  }
  // All threads must be joined before the skew they refer to goes out of scope; destroying a
  // joinable thread would also end the program.
  for (auto& thread : threads) thread.join();
}

}  // namespace

}  // namespace anvilo_clock_skew_test
