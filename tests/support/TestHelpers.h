#pragma once
// Small helpers the test programs share: the hex text of bytes, the contents of a file, and the
// output of a shell command. Each file that uses one names it with a using-declaration where its
// own copy used to be, so that test files compiled together in one unit keep their own names.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Lower-case hex, two digits a byte, nothing between them.
inline std::string Hex(const void *data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

inline std::string Hex(std::string_view bytes) { return Hex(bytes.data(), bytes.size()); }

inline std::string Hex(const std::vector<uint8_t> &bytes) { return Hex(bytes.data(), bytes.size()); }

// The whole file as it is on disk; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs `command` with /bin/sh and returns what it wrote to its standard output. *status, when
// given, is its wait status (-1 when it could not be started).
inline std::string RunCommand(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return out;
    }
    char buffer[65536];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status != nullptr) *status = rc;
    return out;
}

// The name many tests give the same call.
inline std::string Shell(const std::string &command, int *status = nullptr) { return RunCommand(command, status); }

// RunCommand for a command the test relies on: one that fails, or cannot start, fails the test.
inline std::string RunCommandOrFail(const std::string &command) {
    int status = -1;
    std::string out = RunCommand(command, &status);
    EXPECT_EQ(0, status) << command;
    return out;
}

// The text of a script kept as a file beside the test file that names it (TEST_SCRIPT("x.py")).
// A script that cannot be read becomes one that fails saying so, so that the test running it
// fails with the reason.
inline std::string ReadScript(const char *test_file, const char *name) {
    const std::filesystem::path path = std::filesystem::path(test_file).parent_path() / name;
    std::string text = ReadFile(path);
    if (text.empty()) text = "raise SystemExit('cannot read the test script " + path.string() + "')\n";
    return text;
}

}  // namespace test_support

#define TEST_SCRIPT(name) ::test_support::ReadScript(__FILE__, name)
