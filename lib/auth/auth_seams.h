#pragma once
// The clock and the sleep that the authentication code waits and judges
// expiry by. Tests install their own so that expiry margins and lock waits
// are exact and take no real time; an empty function restores the system's.

#include <chrono>
#include <functional>

namespace ombrel::auth {

using Clock = std::function<std::chrono::system_clock::time_point()>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The current time: the installed clock, else the system clock.
std::chrono::system_clock::time_point Now();
// Waits the given time: the installed sleeper, else the calling thread sleeps.
void SleepFor(std::chrono::milliseconds duration);

// Each returns the one installed before.
Clock InstallClock(Clock clock);
Sleeper InstallSleeper(Sleeper sleeper);

}  // namespace ombrel::auth
