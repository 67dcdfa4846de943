#pragma once
// Helpers of the authentication tests: settings from key-value pairs, a fixed
// clock, a recording sleep, a temporary HOME and a thrown-message matcher.

#include <gtest/gtest.h>
#include <nvx/core/http/HttpClientFactory.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "auth/auth_seams.h"
#include "connection_settings.h"
#include "sql_exception.h"
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace ombrel::testing {

inline std::unique_ptr<ConnectionSettings> MakeSettings(
    std::initializer_list<std::pair<std::string, std::string>> values) {
  auto settings = std::make_unique<ConnectionSettings>();
  for (const auto& [key, value] : values) settings->SetParameter(key, value);
  return settings;
}

// The authentication clock stands still at `now` until moved or destroyed.
class FixedClock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point now) : now_(std::make_shared<std::chrono::system_clock::time_point>(now)) {
    auto shared = now_;
    previous_ = ombrel::auth::InstallClock([shared] { return *shared; });
  }
  ~FixedClock() { ombrel::auth::InstallClock(previous_); }
  void Set(std::chrono::system_clock::time_point now) { *now_ = now; }
  std::chrono::system_clock::time_point Get() const { return *now_; }

 private:
  std::shared_ptr<std::chrono::system_clock::time_point> now_;
  ombrel::auth::Clock previous_;
};

// A whole-second time point a few days ahead of the real clock.
inline std::chrono::system_clock::time_point WholeSecondsFromNow(long long seconds) {
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  return now + std::chrono::seconds(seconds);
}

// Sleeps take no time; each is counted and handed to an optional hook with its
// number (1 for the first).
class RecordingSleeper {
 public:
  explicit RecordingSleeper(std::function<void(int)> hook = nullptr)
      : state_(std::make_shared<State>()) {
    state_->hook = std::move(hook);
    auto state = state_;
    previous_ = ombrel::auth::InstallSleeper([state](std::chrono::milliseconds d) {
      state->durations.push_back(d);
      if (state->hook) state->hook(static_cast<int>(state->durations.size()));
    });
  }
  ~RecordingSleeper() { ombrel::auth::InstallSleeper(previous_); }
  int Count() const { return static_cast<int>(state_->durations.size()); }
  const std::vector<std::chrono::milliseconds>& Durations() const { return state_->durations; }

 private:
  struct State {
    std::vector<std::chrono::milliseconds> durations;
    std::function<void(int)> hook;
  };
  std::shared_ptr<State> state_;
  ombrel::auth::Sleeper previous_;
};

// HOME points at a fresh folder (or is unset) for the object's lifetime.
class TemporaryHome {
 public:
  explicit TemporaryHome(bool set = true) {
    dir_ = dir_folder_.string();
    const char* old = getenv("HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (set) {
      setenv("HOME", dir_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~TemporaryHome() {
    if (had_) {
      setenv("HOME", old_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  const std::string& path() const { return dir_; }
  std::string CacheDir() const { return dir_ + "/.ombrel-odbc"; }

 private:
  OmbrelTest::TempFolder dir_folder_{"ombrel_home_"};
  std::string dir_;
  std::string old_;
  bool had_ = false;
};

// The whole content of a file (empty when it cannot be read).
using test_support::ReadFile;

// The message of what `f` throws (any standard exception), or "<none>".
inline std::string ThrownMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<none>";
}

// "<state> <message>" of what `f` throws: the SQL state of a driver exception,
// "-" for any other standard exception; "<none>" when nothing is thrown.
inline std::string ThrownStateAndMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const SqlException& e) {
    return e.GetSqlState() + " " + e.what();
  } catch (const std::exception& e) {
    return std::string("- ") + e.what();
  }
  return "<none>";
}

// A test suite whose requests go through the SDK's HTTP layer, started (with
// libcurl's global set-up) once for the suite.
class HttpLayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Nvx::Http::SetInitCleanupCurlFlag(true);
    Nvx::Http::InitHttp();
  }
  static void TearDownTestSuite() {
    Nvx::Http::CleanupHttp();
    Nvx::Http::SetInitCleanupCurlFlag(false);
  }
};

}  // namespace ombrel::testing
