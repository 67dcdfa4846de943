#ifndef OMBREL_TESTS_CRT_KRYPTAL_TEST_UTIL_H
#define OMBREL_TESTS_CRT_KRYPTAL_TEST_UTIL_H

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "../../support/TempFolder.h"
#include "../../support/TestHelpers.h"

namespace kryptal_test {

// A whole file's bytes, and a file written with exactly these bytes.
inline std::vector<uint8_t> ReadFile(const std::filesystem::path &path) { return test_support::ReadFileBytes(path); }

inline void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

using test_support::Hex;

inline std::vector<uint8_t> FromHex(const std::string &hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::vector<uint8_t> Bytes(const std::string &s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Deterministic pseudo-random bytes.
inline std::vector<uint8_t> RandomBytes(size_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(len);
  for (auto &b : out) {
    b = static_cast<uint8_t>(rng());
  }
  return out;
}

// Skips a constant-time test in a tree configured without the constant-time check programs
// (OMBREL_CT_DIR empty, as in a hand-configured tree): there is nothing for valgrind to run.
#define KRYPTAL_SKIP_WITHOUT_CT_CHECK(program) \
  if (std::strlen(program) != 0) {              \
  } else                                        \
    GTEST_SKIP() << "no constant-time check tree (OMBREL_CT_DIR) was given"

// Runs a shell command line built only from fixed text and paths this test created, and
// returns its standard output; the exit status goes to |status|.
using test_support::RunCommand;

// A fresh folder of its own on every call, under TMPDIR, removed with all it holds when the
// returned object goes: a name made of the pid alone can meet a folder left by another process
// (pid namespaces, earlier runs) and mix files from two runs.
using OmbrelTest::TempFolder;
inline TempFolder TempDir(const std::string &name) { return OmbrelTest::TempFolder("kryptal_" + name + "_"); }

#ifdef EC_ORACLE
// Collects a prime-curve kernel's results, one case a line, and checks them against
// ec_oracle.py for `kernel` (p224, p256, p256-nistz, p384 or p521).
class EcOracle {
 public:
  explicit EcOracle(std::string kernel) : kernel_(std::move(kernel)) {}
  void Add(const std::string &line) { out_ << line << "\n"; }
  void Check(const std::string &name) {
    const TempFolder dir = TempDir(kernel_ + "_" + name);
    std::ofstream(dir / "cases.txt") << out_.str();
    int status = 0;
    const std::string output = RunCommand(
        "/usr/bin/python3 '" EC_ORACLE "' " + kernel_ + " '" + (dir / "cases.txt").string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << name << ": " << output;
    EXPECT_NE(output.find("CHECKED"), std::string::npos) << output;
  }

 private:
  std::string kernel_;
  std::ostringstream out_;
};
#endif

// The hex bytes that follow |label| in openssl's key text ("priv:", "pub:"), up to the next
// unindented line.
inline std::vector<uint8_t> TextBytes(const std::string &text, const std::string &label) {
  size_t pos = text.find("\n" + label + "\n");
  if (pos == std::string::npos) return {};
  pos += label.size() + 2;
  std::string hex;
  while (pos < text.size() && text[pos] == ' ') {
    size_t end = text.find('\n', pos);
    for (char c : text.substr(pos, end - pos))
      if (isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    pos = end + 1;
  }
  return FromHex(hex);
}

// A command the test relies on, with its error output: a failure fails the test.
inline std::string Sh(const std::string &cmd) {
  int status = 0;
  std::string out = RunCommand(cmd + " 2>&1", &status);
  EXPECT_EQ(status, 0) << cmd << ": " << out;
  return out;
}

inline std::string SelfExe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Whether any of the 16-byte |forms| lies, at any 8-byte offset, in the 64 KB of stack below
// the caller, where the frames of the call it has just made lay; and a scrub of that stack
// before such a call, so that only what the call leaves there is seen.
__attribute__((noinline)) inline bool StackHolds16(const std::vector<std::vector<uint8_t>> &forms) {
  volatile uint64_t area[8192];
  bool found = false;
  for (size_t i = 0; i + 1 < 8192; i++) {
    const uint64_t lo = area[i], hi = area[i + 1];
    for (const auto &f : forms) {
      uint64_t flo, fhi;
      std::memcpy(&flo, f.data(), 8);
      std::memcpy(&fhi, f.data() + 8, 8);
      found |= lo == flo && hi == fhi;
    }
  }
  return found;
}

__attribute__((noinline)) inline void ScrubStack64K() {
  volatile uint64_t area[8192];
  for (size_t i = 0; i < 8192; i++) area[i] = 0;
  asm volatile("" : : "r"(area) : "memory");
}

}  // namespace kryptal_test

#endif
