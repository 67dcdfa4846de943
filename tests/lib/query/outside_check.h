#pragma once
// Runs an outside oracle (python3, node) on a file of cases the test writes,
// and collects its verdict.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include "TempFolder.h"

namespace ombrel::testing {

// A JSON string literal of the text (quotes, backslashes and control characters escaped).
inline std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct OracleVerdict {
  int exit_status = -1;  // -1 when the oracle did not exit normally
  std::string output;
};

// Writes `cases` to a temporary file, runs `command` with the file's path in
// place of "{cases}" and returns its exit status and output.
inline OracleVerdict RunOracle(const std::string& command, const std::string& cases) {
  const OmbrelTest::TempFolder folder("ombrel_oracle_");
  const std::filesystem::path file = folder / "cases.txt";
  std::ofstream(file) << cases;
  std::string line = command;
  const std::size_t at = line.find("{cases}");
  if (at != std::string::npos) line.replace(at, 7, "'" + file.string() + "'");
  OracleVerdict verdict;
  FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return verdict;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) verdict.output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) verdict.exit_status = WEXITSTATUS(status);
  return verdict;
}

}  // namespace ombrel::testing
