#pragma once
// Helpers of the browser sign-in tests: secure random sources installed in the
// SDK's slot, a command run with text on its input, and the fake browser put
// first on PATH.

#include <gtest/gtest.h>
#include <nvx/core/utils/crypto/Factories.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "auth_test_support.h"
#include "TempFolder.h"

namespace ombrel::testing {

// Bytes from the kernel, or a fixed script, or a source that always fails.
class TestRandom : public Nvx::Utils::Crypto::SecureRandomBytes {
 public:
  explicit TestRandom(std::shared_ptr<std::deque<unsigned char>> script, bool fail)
      : script_(std::move(script)), fail_(fail) {}
  void GetBytes(unsigned char* buffer, std::size_t size) override {
    if (fail_) {
      m_failure = true;
      return;
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (script_ && !script_->empty()) {
        buffer[i] = script_->front();
        if (script_->size() > 1) script_->pop_front();
      } else if (getrandom(buffer + i, 1, 0) != 1) {
        m_failure = true;
      }
    }
  }

 private:
  std::shared_ptr<std::deque<unsigned char>> script_;
  bool fail_;
};

class TestRandomFactory : public Nvx::Utils::Crypto::SecureRandomFactory {
 public:
  TestRandomFactory(std::shared_ptr<std::deque<unsigned char>> script, bool fail) : script_(script), fail_(fail) {}
  std::shared_ptr<Nvx::Utils::Crypto::SecureRandomBytes> CreateImplementation() const override {
    return std::make_shared<TestRandom>(script_, fail_);
  }

 private:
  std::shared_ptr<std::deque<unsigned char>> script_;
  bool fail_;
};

// Installs a source for the object's lifetime: the kernel's bytes, a script
// whose last byte repeats, or a failing one.
class RandomSource {
 public:
  RandomSource() { Install(nullptr, false); }
  explicit RandomSource(std::deque<unsigned char> script) {
    Install(std::make_shared<std::deque<unsigned char>>(std::move(script)), false);
  }
  static RandomSource Failing() { return RandomSource(true); }
  ~RandomSource() { Nvx::Utils::Crypto::SetSecureRandomFactory(nullptr); }

 private:
  explicit RandomSource(bool fail) { Install(nullptr, fail); }
  void Install(std::shared_ptr<std::deque<unsigned char>> script, bool fail) {
    Nvx::Utils::Crypto::SetSecureRandomFactory(std::make_shared<TestRandomFactory>(script, fail));
  }
};

// What the command printed, given `input` on its standard input.
inline std::string RunWithInput(const std::string& command, const std::string& input) {
  std::string path = OmbrelTest::TempPattern("ombrel_input_");
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(fd);
    throw std::runtime_error("write");
  }
  close(fd);
  std::string output;
  if (FILE* p = popen((command + " < " + path).c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    pclose(p);
  }
  unlink(path.c_str());
  return output;
}

inline std::string BrowserToolsDir() { return std::string(OMBREL_SOURCE_DIR) + "/tests/lib/auth/browser"; }

// Sets an environment variable for the object's lifetime (null: unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace ombrel::testing
