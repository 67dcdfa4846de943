#pragma once
// A failed service call whose request never got an answer (refused, reset,
// timed out, a TLS failure) is a lost link, 08S01, whatever the route: pools
// and applications drop the connection on that state. An error answer from a
// reachable service keeps its own state. A call that failed because memory ran
// out is neither: the link is fine, and the call becomes std::bad_alloc, which
// every driver call reports as HY001 and no retry loop retries.

#include <nvx/core/client/CoreErrors.h>
#include <nvx/core/http/curl/CurlHttpClient.h>

#include <cstring>
#include <new>

namespace ombrel::client {

inline constexpr const char* kCommunicationLinkFailure = "08S01";
inline constexpr const char* kMemoryAllocationError = "HY001";
inline constexpr const char* kMemoryAllocationMessage = "Memory allocation error";

template <typename Error>
bool IsTransportFailure(const Error& error) {
  return static_cast<int>(error.GetErrorType()) == static_cast<int>(Nvx::Client::CoreErrors::NETWORK_CONNECTION);
}

template <typename Error>
bool IsMemoryFailure(const Error& error) {
  return static_cast<int>(error.GetErrorType()) == static_cast<int>(Nvx::Client::CoreErrors::MEMORY_ALLOCATION);
}

// Throws std::bad_alloc when the call failed for want of memory.
template <typename Error>
void ThrowIfOutOfMemory(const Error& error) {
  if (IsMemoryFailure(error)) throw std::bad_alloc();
}

// Whether the text a broken response body failed with says the transfer ran out of memory.
inline bool IsMemoryFailureText(const char* text) {
  return text != nullptr &&
         std::strncmp(text, Nvx::Http::kRequestOutOfMemoryMessage, std::strlen(Nvx::Http::kRequestOutOfMemoryMessage)) == 0;
}

// `otherwise` unless the call failed in transport or for want of memory.
template <typename Error>
const char* StateOfFailedCall(const Error& error, const char* otherwise) {
  if (IsMemoryFailure(error)) return kMemoryAllocationError;
  return IsTransportFailure(error) ? kCommunicationLinkFailure : otherwise;
}

}  // namespace ombrel::client
