#pragma once
// A time by which every HTTP request the calling thread makes must have ended,
// whatever the client's own limits: a caller that promised its own caller an
// answer within some time (a sign-in bounded by a login timeout) sets one for
// the duration of the work, and every transfer, retry and back-off inside it
// is cut to what is left.

#include <chrono>
#include <cstdint>
#include <optional>

namespace Nvx {
namespace Http {

using RequestDeadlineClock = std::chrono::steady_clock;

// Sets the thread's deadline for its lifetime: the earlier of `deadline` and
// the one already set, which comes back when it ends. Scopes nest; they are
// not shared with other threads.
class ScopedRequestDeadline {
 public:
  // Chooses the form that sets `deadline` whatever was set before: for the
  // short, bounded clean-up a caller owes once its own time has run out (asking
  // a service to stop the work it was waiting for).
  struct Replacing {};

  explicit ScopedRequestDeadline(RequestDeadlineClock::time_point deadline);
  ScopedRequestDeadline(RequestDeadlineClock::time_point deadline, Replacing);
  ~ScopedRequestDeadline();
  ScopedRequestDeadline(const ScopedRequestDeadline&) = delete;
  ScopedRequestDeadline& operator=(const ScopedRequestDeadline&) = delete;

 private:
  std::optional<RequestDeadlineClock::time_point> m_previous;
};

// The calling thread's deadline, if one is set.
std::optional<RequestDeadlineClock::time_point> CurrentRequestDeadline();
// Milliseconds left before the thread's deadline (0 once it has passed, never
// negative); none when no deadline is set.
std::optional<int64_t> RequestDeadlineRemainingMs();
// Whether the thread has a deadline and it has passed, or less than a millisecond of it is left.
bool RequestDeadlinePassed();
// A request time limit in milliseconds (0 meaning none) cut to what is left of
// the thread's deadline: at least 1 while a deadline is set, so that a limit
// handed on never reads as "no limit".
int64_t LimitByRequestDeadline(int64_t limitMs);

}  // namespace Http
}  // namespace Nvx
