#pragma once
// How long one service request may take with all its attempts and the waits
// between them. A caller's own bound (a statement's query timeout, a
// connection's login timeout) is the thread's request deadline; without one,
// a request stops at its retry total: twice what one attempt may wait on a
// peer that accepts and then stays silent (its connect timeout, then its
// request timeout without a byte).

#include <nvx/core/client/ClientConfiguration.h>
#include <nvx/core/http/RequestDeadline.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace ombrel::client {

inline std::chrono::milliseconds RetryTotal(const Nvx::Client::ClientConfiguration& configuration) {
  const std::int64_t connect = std::max<std::int64_t>(configuration.connectTimeoutMs, 0);
  const std::int64_t request = std::max<std::int64_t>(configuration.requestTimeoutMs, 0);
  return std::chrono::milliseconds(2 * (connect + request));
}

// The time by which a request started now must have ended: its retry total,
// or the caller's earlier deadline.
inline Nvx::Http::RequestDeadlineClock::time_point CallEnd(std::chrono::milliseconds retry_total) {
  const auto end = Nvx::Http::RequestDeadlineClock::now() + retry_total;
  const auto caller = Nvx::Http::CurrentRequestDeadline();
  return caller ? std::min(*caller, end) : end;
}

}  // namespace ombrel::client
