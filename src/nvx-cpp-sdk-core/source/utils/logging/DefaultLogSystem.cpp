#include <nvx/core/utils/logging/DefaultLogSystem.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>

namespace Nvx {
namespace Utils {
namespace Logging {

namespace {

constexpr std::size_t kBatchSize = 100;
constexpr std::size_t kMaxRecycledBatch = 200;

std::atomic<LogFileClock> g_logFileClock{nullptr};

std::tm UtcNow() {
  const LogFileClock clock = g_logFileClock.load();
  std::time_t now = clock != nullptr ? clock() : std::time(nullptr);
  std::tm brokenDown{};
  gmtime_r(&now, &brokenDown);
  return brokenDown;
}

// Log lines can carry what users would not show to others: a new file is readable by its owner only.
std::shared_ptr<std::ostream> OpenLogFile(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  }
  return std::make_shared<std::ofstream>(fileName, std::ios_base::out | std::ios_base::app);
}

// Empty `fileName`: a stream given by the caller, never rolled. Otherwise the open file is named by its
// UTC hour, and a batch goes to the file named by the hour at which it is written.
void LogThread(DefaultLogSystem::LogSynchronizationData* syncData, std::shared_ptr<std::ostream> logFile,
               std::string filenamePrefix, std::string fileName) {
  const bool rollLog = !fileName.empty();
  std::vector<std::string> batch;
  batch.reserve(kBatchSize);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(syncData->m_logQueueMutex);
      if (!syncData->m_stopLogging) {
        // Lines wait for a full batch or a flush, also across spurious wake-ups.
        syncData->m_queueSignal.wait(lock, [syncData] {
          return syncData->m_queuedLogMessages.size() >= kBatchSize ||
                 (syncData->m_flushRequested && !syncData->m_queuedLogMessages.empty()) || syncData->m_stopLogging;
        });
      }
      syncData->m_flushRequested = false;
      if (syncData->m_stopLogging && syncData->m_queuedLogMessages.empty()) {
        break;
      }
      batch.swap(syncData->m_queuedLogMessages);
    }
    if (rollLog) {
      std::string currentName = MakeDefaultLogFileName(filenamePrefix);
      if (currentName != fileName) {
        logFile = OpenLogFile(currentName);
        fileName = std::move(currentName);
      }
    }
    if (logFile) {
      for (const std::string& line : batch) {
        (*logFile) << line;
      }
      logFile->flush();
    }
    batch.clear();
    if (batch.capacity() > kMaxRecycledBatch) {
      std::vector<std::string>().swap(batch);
      batch.reserve(kBatchSize);
    }
  }
  {
    std::lock_guard<std::mutex> lock(syncData->m_logQueueMutex);
    syncData->m_loggingThreadStopped = true;
  }
  syncData->m_queueSignal.notify_one();
}

}  // namespace

std::string MakeDefaultLogFileName(const std::string& filenamePrefix) {
  std::tm now = UtcNow();
  char hourText[32];
  std::size_t length = std::strftime(hourText, sizeof(hourText), "%Y-%m-%d-%H", &now);
  return filenamePrefix + std::string(hourText, length) + ".log";
}

void SetLogFileClock(LogFileClock clock) { g_logFileClock.store(clock); }

DefaultLogSystem::DefaultLogSystem(LogLevel logLevel, const std::string& filenamePrefix)
    : FormattedLogSystem(logLevel) {
  m_syncData.m_queuedLogMessages.reserve(kBatchSize);
  std::string fileName = MakeDefaultLogFileName(filenamePrefix);
  std::shared_ptr<std::ostream> logFile = OpenLogFile(fileName);
  m_loggingThread = std::thread(LogThread, &m_syncData, std::move(logFile), filenamePrefix, std::move(fileName));
}

DefaultLogSystem::DefaultLogSystem(LogLevel logLevel, const std::shared_ptr<std::ostream>& logFile)
    : FormattedLogSystem(logLevel) {
  m_syncData.m_queuedLogMessages.reserve(kBatchSize);
  m_loggingThread = std::thread(LogThread, &m_syncData, logFile, std::string(), std::string());
}

DefaultLogSystem::~DefaultLogSystem() {
  SetLogLevel(LogLevel::Off);
  {
    std::lock_guard<std::mutex> lock(m_syncData.m_logQueueMutex);
    m_syncData.m_queueSignal.notify_one();
  }
  {
    std::unique_lock<std::mutex> lock(m_syncData.m_logQueueMutex);
    m_syncData.m_stopLogging = true;
    m_syncData.m_queueSignal.notify_one();
    m_syncData.m_queueSignal.wait_for(lock, std::chrono::milliseconds(500),
                                      [this] { return m_syncData.m_loggingThreadStopped; });
  }
  if (m_loggingThread.joinable()) {
    m_loggingThread.join();
  }
  m_syncData.m_queuedLogMessages.clear();
}

void DefaultLogSystem::ProcessFormattedStatement(std::string&& statement) {
  std::lock_guard<std::mutex> lock(m_syncData.m_logQueueMutex);
  if (m_syncData.m_stopLogging) {
    return;
  }
  m_syncData.m_queuedLogMessages.push_back(std::move(statement));
  if (m_syncData.m_queuedLogMessages.size() >= kBatchSize) {
    m_syncData.m_queueSignal.notify_one();
  }
}

void DefaultLogSystem::Flush() {
  std::lock_guard<std::mutex> lock(m_syncData.m_logQueueMutex);
  if (!m_syncData.m_queuedLogMessages.empty()) {
    m_syncData.m_flushRequested = true;
  }
  m_syncData.m_queueSignal.notify_one();
}

void DefaultLogSystem::Stop() {
  SetLogLevel(LogLevel::Off);
  Flush();
  std::lock_guard<std::mutex> lock(m_syncData.m_logQueueMutex);
  m_syncData.m_stopLogging = true;
  m_syncData.m_queueSignal.notify_one();
}

void ConsoleLogSystem::ProcessFormattedStatement(std::string&& statement) { std::cout << statement; }

void ConsoleLogSystem::Flush() { std::cout.flush(); }

}  // namespace Logging
}  // namespace Utils
}  // namespace Nvx
