/*
 * Runs child programs for tests and converts their text. run_python writes the program and its
 * input to two temporary files, lets a shell run python3 on them, and unlinks both after pclose;
 * run_command does the same for a ready-made command line. A process that cannot start counts as
 * status -1, so it fails the test like a non-zero exit, and the output read so far is still
 * returned.
 */
#include "oracle.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include "TempFolder.h"

namespace {
std::string temp_file(const std::string &contents)
{
    std::string path = OmbrelTest::TempPattern("vrix_oracle_");
    // mkstemp replaces the pattern's trailing X characters in place, so path holds the real file
    // name from here on.
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    size_t off = 0;
    while (off < contents.size()) {
        ssize_t n = write(fd, contents.data() + off, contents.size() - off);
        if (n <= 0) {
            break;
        }
        off += (size_t) n;
    }
    close(fd);
    return path;
}
}  // namespace

std::string run_python(const std::string &program, const std::string &input)
{
    std::string script = temp_file(program);
    std::string in = temp_file(input);
    std::string cmd = "/usr/bin/python3 " + script + " < " + in;
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    int status = p ? pclose(p) : -1;
    EXPECT_EQ(status, 0) << "python3 oracle failed";
    unlink(script.c_str());
    unlink(in.c_str());
    return out;
}

std::string to_hex(const uint8_t *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < size; i++) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ' || hex[i] == '\n') {
            // Stepping back one before the loop adds 2 skips just the one separator; at i = 0 the
            // unsigned wrap still lands on 1.
            i--;
            continue;
        }
        out.push_back((uint8_t) std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string run_command(const std::string &command)
{
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    int status = p ? pclose(p) : -1;
    EXPECT_EQ(status, 0) << "command failed: " << command;
    return out;
}

std::string write_temp_file(const std::vector<uint8_t> &bytes)
{
    return temp_file(std::string(bytes.begin(), bytes.end()));
}
