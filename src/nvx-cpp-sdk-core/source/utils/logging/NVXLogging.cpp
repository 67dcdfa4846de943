#include <nvx/core/utils/logging/FormattedLogSystem.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

namespace Nvx {
namespace Utils {
namespace Logging {

namespace Detail {
// Constant-initialized: log calls made while other statics are still being built read Off.
constinit std::atomic<int> logLevelGate{static_cast<int>(LogLevel::Off)};
}  // namespace Detail

namespace {

// Writers announce themselves in one of two counters, chosen by the current epoch. A swap flips the
// epoch twice and waits each time for the counter that new writers no longer enter to drain: every
// writer that could have read a replaced pointer has then left, and busy writers cannot starve it.
struct LogSlots {
  std::atomic<unsigned> epoch{0};
  std::atomic<long> writers[2] = {0, 0};
  std::atomic<LogSystemInterface*> current{nullptr};
  std::atomic<CRTLogSystemInterface*> currentCrt{nullptr};
  std::mutex swapMutex;
  // Orders the gate's writers: a swap (after it changed current) and a level change of the current
  // system. Never held while waiting for writers, so a level change made inside a log call cannot
  // deadlock against a swap.
  std::mutex gateMutex;
  std::shared_ptr<LogSystemInterface> nvxLogSystem;
  std::shared_ptr<LogSystemInterface> oldLogger;
  std::shared_ptr<CRTLogSystemInterface> crtLogSystem;
};

LogSlots& Slots() {
  // Never destroyed: log calls from other static destructors must find it.
  static LogSlots* slots = new LogSlots();
  return *slots;
}

// Only a FormattedLogSystem reports its level changes (its GetLogLevel is final and reads the level
// SetLogLevel sets), so any other kind keeps the gate open and is asked at every call as before.
int GateFor(const LogSystemInterface* logSystem) {
  if (logSystem == nullptr) {
    return static_cast<int>(LogLevel::Off);
  }
  if (const auto* formatted = dynamic_cast<const FormattedLogSystem*>(logSystem)) {
    return static_cast<int>(formatted->GetLogLevel());
  }
  return INT_MAX;
}

// Called with swapMutex held, right after current was changed, so the installed system is alive.
void UpdateGate(LogSlots& slots) {
  std::lock_guard<std::mutex> lock(slots.gateMutex);
  Detail::logLevelGate.store(GateFor(slots.current.load()));
}

void WaitForDrain(std::atomic<long>& counter) {
  while (counter.load() != 0) {
    std::this_thread::yield();
  }
}

// Called with swapMutex held, after the slots were changed.
void SynchronizeWriters(LogSlots& slots) {
  for (int phase = 0; phase < 2; ++phase) {
    unsigned previous = slots.epoch.load();
    slots.epoch.store(previous ^ 1u);
    WaitForDrain(slots.writers[previous]);
  }
}

template <typename T>
void Retire(LogSlots& slots, std::vector<std::shared_ptr<T>>& retired) {
  bool any = false;
  for (const auto& item : retired) {
    any = any || item != nullptr;
  }
  if (any) {
    SynchronizeWriters(slots);
  }
  retired.clear();
}

}  // namespace

LogSystemHold::LogSystemHold() {
  LogSlots& slots = Slots();
  m_epoch = slots.epoch.load();
  slots.writers[m_epoch].fetch_add(1);
  m_logSystem = slots.current.load();
}

LogSystemHold::~LogSystemHold() { Slots().writers[m_epoch].fetch_sub(1); }

void InitializeNVXLogging(const std::shared_ptr<LogSystemInterface>& logSystem) {
  LogSlots& slots = Slots();
  std::lock_guard<std::mutex> lock(slots.swapMutex);
  std::vector<std::shared_ptr<LogSystemInterface>> retired;
  retired.push_back(std::move(slots.nvxLogSystem));
  slots.nvxLogSystem = logSystem;
  slots.current.store(logSystem.get());
  UpdateGate(slots);
  Retire(slots, retired);
}

void ShutdownNVXLogging() {
  LogSlots& slots = Slots();
  std::lock_guard<std::mutex> lock(slots.swapMutex);
  std::vector<std::shared_ptr<LogSystemInterface>> retired;
  retired.push_back(std::move(slots.nvxLogSystem));
  retired.push_back(std::move(slots.oldLogger));
  slots.nvxLogSystem.reset();
  slots.oldLogger.reset();
  slots.current.store(nullptr);
  UpdateGate(slots);
  Retire(slots, retired);
}

void PushLogger(const std::shared_ptr<LogSystemInterface>& logSystem) {
  LogSlots& slots = Slots();
  std::lock_guard<std::mutex> lock(slots.swapMutex);
  std::vector<std::shared_ptr<LogSystemInterface>> retired;
  retired.push_back(std::move(slots.oldLogger));
  slots.oldLogger = std::move(slots.nvxLogSystem);
  slots.nvxLogSystem = logSystem;
  slots.current.store(logSystem.get());
  UpdateGate(slots);
  Retire(slots, retired);
}

void PopLogger() {
  LogSlots& slots = Slots();
  std::lock_guard<std::mutex> lock(slots.swapMutex);
  std::vector<std::shared_ptr<LogSystemInterface>> retired;
  retired.push_back(std::move(slots.nvxLogSystem));
  slots.nvxLogSystem = std::move(slots.oldLogger);
  slots.oldLogger.reset();
  slots.current.store(slots.nvxLogSystem.get());
  UpdateGate(slots);
  Retire(slots, retired);
}

void OnLogLevelChanged(const LogSystemInterface* logSystem) {
  LogSlots& slots = Slots();
  std::lock_guard<std::mutex> lock(slots.gateMutex);
  // Only the pointer of current is compared: the caller's own system is the one read, and it is alive.
  if (logSystem != nullptr && slots.current.load() == logSystem) {
    Detail::logLevelGate.store(GateFor(logSystem));
  }
}

LogSystemInterface* GetLogSystem() { return Slots().current.load(); }

CRTLogSystemInterface* GetCRTLogSystem() { return Slots().currentCrt.load(); }

void SetCRTLogSystem(const std::shared_ptr<CRTLogSystemInterface>& crtLogSystem) {
  LogSlots& slots = Slots();
  std::lock_guard<std::mutex> lock(slots.swapMutex);
  std::vector<std::shared_ptr<CRTLogSystemInterface>> retired;
  retired.push_back(std::move(slots.crtLogSystem));
  slots.crtLogSystem = crtLogSystem;
  slots.currentCrt.store(crtLogSystem.get());
  Retire(slots, retired);
}

const char* GetLogLevelName(LogLevel logLevel) {
  switch (logLevel) {
    case LogLevel::Off:
      return "OFF";
    case LogLevel::Fatal:
      return "FATAL";
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "";
}

LogLevel DefaultCRTLogSystem::GetLogLevel() const {
  LogSystemHold hold;
  return hold.Get() != nullptr ? hold.Get()->GetLogLevel() : LogLevel::Off;
}

void DefaultCRTLogSystem::Log(LogLevel logLevel, const char* subjectName, const char* formatStr, va_list args) {
  LogSystemHold hold;
  LogSystemInterface* logSystem = hold.Get();
  if (logSystem == nullptr) {
    return;
  }
  logSystem->vaLog(logLevel, subjectName, formatStr, args);
  if (logLevel == LogLevel::Fatal) {
    logSystem->Flush();
  }
}

}  // namespace Logging
}  // namespace Utils
}  // namespace Nvx
