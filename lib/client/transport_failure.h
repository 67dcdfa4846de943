#pragma once
// A failed service call whose request never got an answer (refused, reset,
// timed out, a TLS failure) is a lost link, 08S01, whatever the route: pools
// and applications drop the connection on that state. An error answer from a
// reachable service keeps its own state.

#include <nvx/core/client/CoreErrors.h>

namespace ombrel::client {

inline constexpr const char* kCommunicationLinkFailure = "08S01";

template <typename Error>
bool IsTransportFailure(const Error& error) {
  return static_cast<int>(error.GetErrorType()) == static_cast<int>(Nvx::Client::CoreErrors::NETWORK_CONNECTION);
}

// `otherwise` unless the call failed in transport.
template <typename Error>
const char* StateOfFailedCall(const Error& error, const char* otherwise) {
  return IsTransportFailure(error) ? kCommunicationLinkFailure : otherwise;
}

}  // namespace ombrel::client
