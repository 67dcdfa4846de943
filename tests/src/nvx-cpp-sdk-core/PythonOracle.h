#pragma once

// Runs python3 as an outside oracle: a script written to a temporary file, its standard output
// returned whole.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <unistd.h>
#include "TempFolder.h"

namespace NvxTest {

class PythonScript {
 public:
  // The interpreter defaults to the first python3 on the PATH.
  explicit PythonScript(const std::string& source, std::string interpreter = "/usr/bin/env python3")
      : m_interpreter(std::move(interpreter)) {
    std::string path = OmbrelTest::TempPattern("nvx_oracle_");
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    m_path = path;
    std::ofstream(m_path, std::ios::binary | std::ios::trunc) << source;
  }
  ~PythonScript() { std::remove(m_path.c_str()); }
  PythonScript(const PythonScript&) = delete;
  PythonScript& operator=(const PythonScript&) = delete;

  // The command line that runs the script with the given (already shell-safe) arguments.
  std::string Command(const std::string& arguments = "") const {
    return m_interpreter + " " + m_path + " " + arguments;
  }

  // Runs the script to its end and returns what it printed.
  std::string Run(const std::string& arguments = "") const {
    std::string output;
    FILE* pipe = popen(Command(arguments).c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
  }

 private:
  std::string m_interpreter;
  std::string m_path;
};

}  // namespace NvxTest
