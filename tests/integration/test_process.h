#pragma once
// Helpers of the tests that look at the built driver from outside the process.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "../support/TestHelpers.h"

namespace ombrel::testing {

// The value of an environment variable ctest sets, or "".
inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The path of a built driver library.
inline std::string DriverPath(const char* name) {
  const std::string dir = Env("OMBREL_DRIVER_DIR");
  return (dir.empty() ? std::string(".") : dir) + "/" + name;
}

// Runs a shell command line and returns what it wrote to standard output.
using test_support::RunCommand;

}  // namespace ombrel::testing
