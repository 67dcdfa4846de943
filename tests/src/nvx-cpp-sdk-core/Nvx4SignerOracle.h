#pragma once

// The python3 version-4 signer of tests/support run as an outside oracle: JSON in, JSON out.

#include <nvx/core/utils/json/JsonSerializer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include "TempFolder.h"

namespace NvxTest {

// command: "sign", "event" or "verify"; input: one object or a list of them.
inline Nvx::Utils::Json::JsonValue RunNvx4Signer(const std::string& command, const std::string& inputJson) {
  std::string path = OmbrelTest::TempPattern("nvx4_signer_in_");
  const int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << inputJson;
  const std::string cmd = std::string("/usr/bin/python3 ") + OMBREL_SOURCE_DIR + "/tests/support/nvx4_signer.py " +
                          command + " < " + path;
  std::string output;
  if (FILE* pipe = popen(cmd.c_str(), "r")) {
    char buffer[65536];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
  }
  std::remove(path.c_str());
  return Nvx::Utils::Json::JsonValue(output);
}

inline std::string ToHex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace NvxTest
