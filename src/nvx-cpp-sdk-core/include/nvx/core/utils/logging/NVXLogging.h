#pragma once

#include <nvx/core/utils/logging/CRTLogSystem.h>
#include <nvx/core/utils/logging/LogSystemInterface.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Nvx {
namespace Utils {
namespace Logging {

// Swaps wait for the writers of the replaced log system, so they must not be called from inside a log call.

// Makes the given log system current; the previous one is released once no writer holds it.
void InitializeNVXLogging(const std::shared_ptr<LogSystemInterface>& logSystem);
// Clears the current and the set-aside log systems, waiting for writers that still hold them.
void ShutdownNVXLogging();
// Sets the current log system aside and makes the given one current.
void PushLogger(const std::shared_ptr<LogSystemInterface>& logSystem);
// Makes the set-aside log system current again.
void PopLogger();

namespace Detail {
// The highest level the current log system can admit, as an int: Off when none is installed, the
// level of a FormattedLogSystem (which reports each change of it), the largest int for any other kind.
extern std::atomic<int> logLevelGate;
}  // namespace Detail

// False only when no message of this level can pass the current log system: the log macros ask it
// before taking a hold, so a call site whose level is off costs one relaxed load. It errs towards
// true; the level the log system itself reports still decides.
inline bool LogLevelMayPass(LogLevel level) {
  return static_cast<int>(level) <= Detail::logLevelGate.load(std::memory_order_relaxed);
}

// Called by a log system whose level changed: when it is the current one, the gate follows its new
// level before this returns.
void OnLogLevelChanged(const LogSystemInterface* logSystem);

// The current log system, or null. No reference is taken: a caller that may run while another thread
// swaps log systems keeps a LogSystemHold alive while it uses the pointer (the NVX_LOG macros do).
LogSystemInterface* GetLogSystem();

// Marks the calling scope as a writer of the current log system. A swap does not release a log system
// until every hold taken before the swap is gone, so the held pointer stays valid for the scope.
class LogSystemHold {
 public:
  LogSystemHold();
  ~LogSystemHold();
  LogSystemHold(const LogSystemHold&) = delete;
  LogSystemHold& operator=(const LogSystemHold&) = delete;
  LogSystemInterface* Get() const { return m_logSystem; }

 private:
  unsigned m_epoch;
  LogSystemInterface* m_logSystem;
};

// Makes the given object the runtime log system that runtime messages are handed to (null clears it);
// the previous one is released once no writer holds it. Installing the runtime's logger record that
// forwards here is the runtime bridge's part.
void SetCRTLogSystem(const std::shared_ptr<CRTLogSystemInterface>& crtLogSystem);
#if defined(NVX_SDK_CORE_HAS_CRT)
// Installs the SDK's logger record in the runtime, then makes the given object the runtime log system.
void InitializeCRTLogging(const std::shared_ptr<CRTLogSystemInterface>& crtLogSystem);
// Installs the SDK's logger record in the runtime without touching the runtime log system.
void SetUpCrtLogsRedirection();
// Removes the SDK's logger record from the runtime (when it is the installed one) and clears the runtime log system.
void ShutdownCRTLogging();
#endif

// The current runtime log system, or null.
CRTLogSystemInterface* GetCRTLogSystem();

}  // namespace Logging
}  // namespace Utils
}  // namespace Nvx

// Log call sites: the message is built only when the installed level admits it, and the hold is
// taken only when the gate says the level may pass. A line that cannot be built or written (memory
// ran out) is dropped: logging never adds a failure of its own, so destructors and callbacks from C
// may log.
#define NVX_LOG(level, tag, ...)                                                        \
  do {                                                                                  \
    if (::Nvx::Utils::Logging::LogLevelMayPass(level)) {                                \
      try {                                                                             \
        ::Nvx::Utils::Logging::LogSystemHold nvxLogHold_;                               \
        ::Nvx::Utils::Logging::LogSystemInterface* nvxLogSystem_ = nvxLogHold_.Get();   \
        if (nvxLogSystem_ != nullptr && nvxLogSystem_->GetLogLevel() >= (level)) {      \
          nvxLogSystem_->Log((level), (tag), __VA_ARGS__);                              \
        }                                                                               \
      } catch (...) {                                                                   \
      }                                                                                 \
    }                                                                                   \
  } while (0)

#define NVX_LOGSTREAM(level, tag, streamExpression)                                     \
  do {                                                                                  \
    if (::Nvx::Utils::Logging::LogLevelMayPass(level)) {                                \
      try {                                                                             \
        ::Nvx::Utils::Logging::LogSystemHold nvxLogHold_;                               \
        ::Nvx::Utils::Logging::LogSystemInterface* nvxLogSystem_ = nvxLogHold_.Get();   \
        if (nvxLogSystem_ != nullptr && nvxLogSystem_->GetLogLevel() >= (level)) {      \
          ::Nvx::OStringStream nvxLogStream_;                                           \
          nvxLogStream_ << streamExpression;                                            \
          nvxLogSystem_->LogStream((level), (tag), nvxLogStream_);                      \
        }                                                                               \
      } catch (...) {                                                                   \
      }                                                                                 \
    }                                                                                   \
  } while (0)

#define NVX_LOG_FLUSH()                                                                 \
  do {                                                                                  \
    ::Nvx::Utils::Logging::LogSystemHold nvxLogHold_;                                   \
    if (nvxLogHold_.Get() != nullptr) {                                                 \
      nvxLogHold_.Get()->Flush();                                                       \
    }                                                                                   \
  } while (0)

#define NVX_LOGSTREAM_FATAL(tag, s) NVX_LOGSTREAM(::Nvx::Utils::Logging::LogLevel::Fatal, tag, s)
#define NVX_LOGSTREAM_ERROR(tag, s) NVX_LOGSTREAM(::Nvx::Utils::Logging::LogLevel::Error, tag, s)
#define NVX_LOGSTREAM_WARN(tag, s) NVX_LOGSTREAM(::Nvx::Utils::Logging::LogLevel::Warn, tag, s)
#define NVX_LOGSTREAM_INFO(tag, s) NVX_LOGSTREAM(::Nvx::Utils::Logging::LogLevel::Info, tag, s)
#define NVX_LOGSTREAM_DEBUG(tag, s) NVX_LOGSTREAM(::Nvx::Utils::Logging::LogLevel::Debug, tag, s)
#define NVX_LOGSTREAM_TRACE(tag, s) NVX_LOGSTREAM(::Nvx::Utils::Logging::LogLevel::Trace, tag, s)
