#include <nvx/core/utils/logging/DefaultLogSystem.h>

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

std::tm UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm brokenDown{};
  gmtime_r(&now, &brokenDown);
  return brokenDown;
}

std::shared_ptr<std::ostream> MakeDefaultLogFile(const std::string& filenamePrefix) {
  return std::make_shared<std::ofstream>(MakeDefaultLogFileName(filenamePrefix), std::ios_base::out | std::ios_base::app);
}

void LogThread(DefaultLogSystem::LogSynchronizationData* syncData, std::shared_ptr<std::ostream> logFile,
               std::string filenamePrefix, bool rollLog) {
  int lastRollHour = UtcNow().tm_hour;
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
      int hour = UtcNow().tm_hour;
      if (hour != lastRollHour) {
        logFile = MakeDefaultLogFile(filenamePrefix);
        lastRollHour = hour;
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

DefaultLogSystem::DefaultLogSystem(LogLevel logLevel, const std::string& filenamePrefix)
    : FormattedLogSystem(logLevel) {
  m_syncData.m_queuedLogMessages.reserve(kBatchSize);
  m_loggingThread = std::thread(LogThread, &m_syncData, MakeDefaultLogFile(filenamePrefix), filenamePrefix, true);
}

DefaultLogSystem::DefaultLogSystem(LogLevel logLevel, const std::shared_ptr<std::ostream>& logFile)
    : FormattedLogSystem(logLevel) {
  m_syncData.m_queuedLogMessages.reserve(kBatchSize);
  m_loggingThread = std::thread(LogThread, &m_syncData, logFile, std::string(), false);
}

DefaultLogSystem::~DefaultLogSystem() {
  m_logLevel.store(LogLevel::Off);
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
  m_logLevel.store(LogLevel::Off);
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
