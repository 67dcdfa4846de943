/*
 * Supplies what the cipher tests share: containers turned into library cursors, buffers turned
 * into hex for comparison, repeatable input bytes, and a fixture that initialises the library.
 * Cursors are built from a container's own data pointer, so the container must stay alive and
 * unresized while one is in use.
 */
#pragma once

#include <nvx/cal/cal.h>
#include <nvx/cal/hash.h>
#include <nvx/cal/hmac.h>
#include <nvx/common/allocator.h>
#include <nvx/common/byte_buf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace cal_test {

using test_support::Hex;

inline std::string Hex(const nvx_byte_buf &buf) {
    return Hex(buf.buffer, buf.len);
}

inline nvx_byte_cursor Cur(const std::vector<uint8_t> &v) {
    return nvx_byte_cursor_from_array(v.data(), v.size());
}

inline nvx_byte_cursor Cur(const std::string &s) {
    return nvx_byte_cursor_from_array(s.data(), s.size());
}

/* Deterministic pseudo-random bytes. */
inline std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    // Adding one keeps seed 0 from starting the xorshift at zero, where it would yield only zeros.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

inline std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    // An unpaired last digit is dropped: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

/* Runs a command and returns its standard output; the exit status must be 0. */
inline std::string RunCommand(const std::string &command) { return test_support::RunCommandOrFail(command); }

/* A temporary directory removed with its files at the end of the scope. */
class TempDir {
  public:
    std::string File(const std::string &name) const { return (folder_ / name).string(); }

  private:
    OmbrelTest::TempFolder folder_{"nvx_cal_test_"};
};

class CalTest : public ::testing::Test {
  protected:
    // gtest runs this once per suite, before its first test creates a cipher.
    static void SetUpTestSuite() { nvx_cal_library_init(nvx_default_allocator()); }
};

}  // namespace cal_test
