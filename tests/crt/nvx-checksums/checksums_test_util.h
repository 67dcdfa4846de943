#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace checksums_test {

/* Deterministic pseudo-random bytes. */
inline std::vector<uint8_t> Bytes(size_t n, uint64_t seed) {
    std::vector<uint8_t> out(n);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

using test_support::Hex;

/* Runs a command and returns its standard output split into lines; the exit status must be 0. */
inline std::vector<std::string> RunLines(const std::string &command) {
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, pipe) << command;
    std::string output;
    char chunk[65536];
    size_t n;
    while (pipe && (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        output.append(chunk, n);
    }
    EXPECT_EQ(0, pipe ? pclose(pipe) : -1) << command;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/* A temporary directory removed with its files at the end of the scope. */
class TempDir {
  public:
    std::string File(const std::string &name) const { return (folder_ / name).string(); }

  private:
    OmbrelTest::TempFolder folder_{"nvx_checksums_"};
};

inline void WriteFile(const std::string &path, const void *data, size_t n) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(n, fwrite(data, 1, n, f));
    fclose(f);
}

}  // namespace checksums_test
