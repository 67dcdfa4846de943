#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs a python3 program (standard library only) in its own process, feeding it `input` on
// standard input; returns its standard output. Fails the calling test when python3 fails.
std::string run_python(const std::string &program, const std::string &input);
std::string to_hex(const uint8_t *data, size_t size);
inline std::string to_hex(const std::vector<uint8_t> &v) { return to_hex(v.data(), v.size()); }
std::vector<std::string> split_lines(const std::string &text);
std::vector<uint8_t> from_hex(const std::string &hex);
// Runs a shell command line built by the test (fixed tools, temporary paths); returns its
// standard output. Fails the calling test when the command fails.
std::string run_command(const std::string &command);
// Writes bytes to a new temporary file and returns its path; the caller removes it.
std::string write_temp_file(const std::vector<uint8_t> &bytes);
