/*
 * Collects log output in memory so that tests can assert on it. Finished lines arrive through
 * ProcessFormattedStatement and are read back through the query methods; one mutex guards both the
 * lines and the flush count, so threads may log while a test reads. ScopedCapture installs such a
 * collector in its constructor and shuts logging down in its destructor, so the code under test
 * has to log within that scope to be captured.
 */
#pragma once

#include <nvx/core/utils/logging/FormattedLogSystem.h>
#include <nvx/core/utils/logging/NVXLogging.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace NvxTest {

// Keeps every formatted line and counts flushes.
class CapturingLogSystem : public Nvx::Utils::Logging::FormattedLogSystem {
 public:
  explicit CapturingLogSystem(Nvx::Utils::Logging::LogLevel level = Nvx::Utils::Logging::LogLevel::Trace)
      : FormattedLogSystem(level) {}

  void Flush() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_flushes;
  }

  // Returns a copy made under the lock, so the caller can go through it while other threads still
  // log.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }

  int Flushes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flushes;
  }

  // Whether one line holds both: a level token such as "[WARN]" and the text.
  bool HasLine(const std::string& level, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
      if (line.find(level) != std::string::npos && line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 protected:
  void ProcessFormattedStatement(std::string&& statement) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::move(statement));
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  int m_flushes = 0;
};

// Installs a capturing log system for the scope of a test.
class ScopedCapture {
 public:
  explicit ScopedCapture(Nvx::Utils::Logging::LogLevel level = Nvx::Utils::Logging::LogLevel::Trace)
      : m_log(std::make_shared<CapturingLogSystem>(level)) {
    Nvx::Utils::Logging::InitializeNVXLogging(m_log);
  }
  // The m_log member is destroyed after this body, so the collector outlives the shutdown call.
  ~ScopedCapture() { Nvx::Utils::Logging::ShutdownNVXLogging(); }
  CapturingLogSystem& operator*() { return *m_log; }
  CapturingLogSystem* operator->() { return m_log.get(); }

 private:
  std::shared_ptr<CapturingLogSystem> m_log;
};

}  // namespace NvxTest
