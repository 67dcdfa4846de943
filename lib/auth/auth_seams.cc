/*
 * Keeps one clock and one sleep function for the whole process behind a single mutex; the readers
 * copy the function under the lock and call it after releasing it.
 */
#include "auth/auth_seams.h"

#include <mutex>
#include <thread>
#include <utility>

namespace ombrel::auth {
namespace {

std::mutex& SeamMutex() {
  static std::mutex mutex;
  return mutex;
}
// Empty until a clock is installed, and an empty function is what makes Now fall back to the
// system clock.
Clock& InstalledClock() {
  static Clock clock;
  return clock;
}
Sleeper& InstalledSleeper() {
  static Sleeper sleeper;
  return sleeper;
}

}  // namespace

std::chrono::system_clock::time_point Now() {
  Clock clock;
  {
    std::lock_guard<std::mutex> lock(SeamMutex());
    clock = InstalledClock();
  }
  return clock ? clock() : std::chrono::system_clock::now();
}

void SleepFor(std::chrono::milliseconds duration) {
  Sleeper sleeper;
  {
    // The lock covers only the copy, so a long sleep does not block other threads, and a sleeper
    // may itself call Now or install another.
    std::lock_guard<std::mutex> lock(SeamMutex());
    sleeper = InstalledSleeper();
  }
  if (sleeper) {
    sleeper(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

Clock InstallClock(Clock clock) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  return std::exchange(InstalledClock(), std::move(clock));
}

Sleeper InstallSleeper(Sleeper sleeper) {
  std::lock_guard<std::mutex> lock(SeamMutex());
  return std::exchange(InstalledSleeper(), std::move(sleeper));
}

}  // namespace ombrel::auth
