#pragma once

#include <nvx/crt/Api.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace CrtTest {

// Every test runs with the runtime started, as the SDK would have it.
class WithApiHandle : public ::testing::Test {
 protected:
  void SetUp() override { m_handle = std::make_unique<Nvx::Crt::ApiHandle>(); }
  void TearDown() override { m_handle.reset(); }
  std::unique_ptr<Nvx::Crt::ApiHandle> m_handle;
};

// What a shell command printed.
inline std::string CommandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, n);
  }
  pclose(pipe);
  return output;
}

// An anonymous file the runtime logger writes to; Text() reads it back whole.
class LogFile {
 public:
  LogFile() : m_file(std::tmpfile()) {}
  ~LogFile() {
    if (m_file != nullptr) {
      std::fclose(m_file);
    }
  }
  FILE* Get() const { return m_file; }
  std::string Text() const {
    std::fflush(m_file);
    std::string text;
    std::rewind(m_file);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) {
      text.append(buffer, n);
    }
    return text;
  }

 private:
  FILE* m_file;
};

inline size_t CountOccurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace CrtTest
