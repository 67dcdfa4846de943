#pragma once

#include <chrono>
#include <cstddef>

namespace Nvx {

// One call that uses the SDK, counted for as long as the scope lives. A process that ends while the SDK
// is started tears it down only once no call is counted: a call still running when the exit's wait for
// it ran out keeps everything it uses until the process is gone. From the exit's start on, no call is
// counted in any more: Entered() is false, and the caller fails the call instead of touching the SDK.
class ApiCallScope {
 public:
  ApiCallScope() noexcept;
  ~ApiCallScope();
  ApiCallScope(const ApiCallScope&) = delete;
  ApiCallScope& operator=(const ApiCallScope&) = delete;
  bool Entered() const noexcept { return m_entered; }

 private:
  std::size_t m_shard;
  bool m_entered;
};

// True once the process's exit has begun to stop the SDK.
bool ProcessExitBegun() noexcept;

// Whether the process's exit stops a started SDK (true, the default): it refuses new calls, waits for the
// counted ones and tears the SDK down, so that its threads do not run on while the host's static objects
// are destroyed. A host that keeps every static object of the SDK until the process is gone, and whose
// own exit handlers and static destructors may still make calls once the exit began (the driver, whose
// host may run a last query from a global object's destructor), sets false before it starts the SDK: the
// exit then refuses nothing and stops nothing, calls made during it behave as calls made before it, and
// the process's end reclaims the SDK and its threads.
void SetStopAtProcessExit(bool stop) noexcept;

namespace Internal {

// How long the exit waits for counted calls to leave before it leaves the SDK to the process's end:
// long enough for a call that is returning to leave (and the SDK to be stopped cleanly), short enough
// that a host ending under a long fetch, or under a peer that does not answer, is not held noticeably.
inline constexpr std::chrono::milliseconds kExitWaitForCalls{100};

// What the C library's exit runs for a started SDK: refuses new calls, waits at most `wait` for the
// counted ones to leave, and then tears the SDK down (true), or, with calls still counted, leaves it
// running to the process's end (false). Once run, it stays run: the process is ending. A host that
// asked for the SDK to be left running (SetStopAtProcessExit(false)) gets false at once, and nothing
// is refused.
bool TearDownForProcessExit(std::chrono::milliseconds wait);

// The calls counted now (for tests).
std::size_t ApiCallsInFlight() noexcept;

}  // namespace Internal
}  // namespace Nvx
