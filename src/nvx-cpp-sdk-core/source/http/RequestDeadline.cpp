#include <nvx/core/http/RequestDeadline.h>

#include <algorithm>

namespace Nvx {
namespace Http {

namespace {

thread_local std::optional<RequestDeadlineClock::time_point> t_deadline;

}  // namespace

ScopedRequestDeadline::ScopedRequestDeadline(RequestDeadlineClock::time_point deadline) : m_previous(t_deadline) {
  t_deadline = m_previous ? std::min(*m_previous, deadline) : deadline;
}

ScopedRequestDeadline::ScopedRequestDeadline(RequestDeadlineClock::time_point deadline, Replacing)
    : m_previous(t_deadline) {
  t_deadline = deadline;
}

ScopedRequestDeadline::~ScopedRequestDeadline() { t_deadline = m_previous; }

std::optional<RequestDeadlineClock::time_point> CurrentRequestDeadline() { return t_deadline; }

std::optional<int64_t> RequestDeadlineRemainingMs() {
  if (!t_deadline) return std::nullopt;
  // Rounded up: a transfer limited to what is left ends at the deadline, not
  // just before it, so that the caller then sees it passed.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*t_deadline - RequestDeadlineClock::now()).count();
  return std::max<int64_t>(0, left);
}

// Less than a millisecond left counts as passed: transfers are limited in whole milliseconds, and one
// cut to the deadline by such a limit can end a fraction of a millisecond before it. Seen as not yet
// passed, that deadline let a retry start and send a request it had no time to finish.
bool RequestDeadlinePassed() {
  return t_deadline && RequestDeadlineClock::now() + std::chrono::milliseconds(1) > *t_deadline;
}

int64_t LimitByRequestDeadline(int64_t limitMs) {
  const std::optional<int64_t> left = RequestDeadlineRemainingMs();
  if (!left) return limitMs;
  const int64_t bounded = limitMs > 0 ? std::min(limitMs, *left) : *left;
  return std::max<int64_t>(1, bounded);
}

}  // namespace Http
}  // namespace Nvx
