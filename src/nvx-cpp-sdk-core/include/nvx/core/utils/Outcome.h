#pragma once

#include <nvx/core/utils/logging/NVXLogging.h>

#include <cstdint>
#include <utility>

namespace Nvx {
namespace Utils {

namespace Internal {
// Logs the misuse line at Fatal (when a log system admits it) and flushes whenever one is installed.
void ReportOutcomeMisuse(const char* message);
}  // namespace Internal

// Either a result or an error; never throws.
template <typename R, typename E>
class Outcome {
 public:
  using ResultType = R;
  using ErrorType = E;

  Outcome() : m_success(false) {}
  Outcome(const R& r) : m_result(r), m_success(true) {}
  Outcome(R&& r) : m_result(std::move(r)), m_success(true) {}
  Outcome(const E& e) : m_error(e), m_success(false) {}
  Outcome(E&& e) : m_error(std::move(e)), m_success(false) {}
  Outcome(const Outcome&) = default;
  Outcome(Outcome&&) = default;
  Outcome& operator=(const Outcome&) = default;
  Outcome& operator=(Outcome&&) = default;

  bool IsSuccess() const { return m_success; }
  // How many retries preceded the attempt that gave this outcome.
  int32_t GetRetryCount() const { return m_retryCount; }
  void SetRetryCount(int32_t retryCount) { m_retryCount = retryCount; }
  explicit operator bool() const { return m_success; }

  const R& GetResult() const {
    if (!m_success) {
      Internal::ReportOutcomeMisuse("GetResult called on a failed outcome! Result is not initialized!");
    }
    return m_result;
  }
  R& GetResult() {
    if (!m_success) {
      Internal::ReportOutcomeMisuse("GetResult called on a failed outcome! Result is not initialized!");
    }
    return m_result;
  }
  R&& GetResultWithOwnership() {
    if (!m_success) {
      Internal::ReportOutcomeMisuse("GetResult called on a failed outcome! Result is not initialized!");
    }
    return std::move(m_result);
  }
  const E& GetError() const {
    if (m_success) {
      Internal::ReportOutcomeMisuse("GetError called on a success outcome! Error is not initialized!");
    }
    return m_error;
  }
  E& GetError() {
    if (m_success) {
      Internal::ReportOutcomeMisuse("GetError called on a success outcome! Error is not initialized!");
    }
    return m_error;
  }

 private:
  R m_result{};
  E m_error{};
  bool m_success;
  int32_t m_retryCount = 0;
};

}  // namespace Utils
}  // namespace Nvx
