#pragma once

#include <nvx/core/utils/logging/FormattedLogSystem.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Logging {

// Queues lines and writes them from a background thread to hourly files (or to a caller's stream).
class DefaultLogSystem : public FormattedLogSystem {
 public:
  DefaultLogSystem(LogLevel logLevel, const std::string& filenamePrefix);
  DefaultLogSystem(LogLevel logLevel, const std::shared_ptr<std::ostream>& logFile);
  ~DefaultLogSystem() override;

  void Flush() override;
  void Stop() override;

  struct LogSynchronizationData {
    std::mutex m_logQueueMutex;
    std::condition_variable m_queueSignal;
    std::vector<std::string> m_queuedLogMessages;
    bool m_stopLogging = false;
    bool m_loggingThreadStopped = false;
    // Set by Flush: the writer takes the queue even when it holds fewer than a batch of lines.
    bool m_flushRequested = false;
  };

 protected:
  void ProcessFormattedStatement(std::string&& statement) override;

 private:
  LogSynchronizationData m_syncData;
  std::thread m_loggingThread;
};

// The file the writer opens for a prefix: prefix + "%Y-%m-%d-%H" (UTC) + ".log", opened for appending.
std::string MakeDefaultLogFileName(const std::string& filenamePrefix);

// The clock (seconds since the epoch, UTC) that names the hourly log files; a test seam. Null restores
// the system clock.
using LogFileClock = std::time_t (*)();
void SetLogFileClock(LogFileClock clock);

class ConsoleLogSystem : public FormattedLogSystem {
 public:
  explicit ConsoleLogSystem(LogLevel logLevel) : FormattedLogSystem(logLevel) {}
  void Flush() override;

 protected:
  void ProcessFormattedStatement(std::string&& statement) override;
};

}  // namespace Logging
}  // namespace Utils
}  // namespace Nvx
