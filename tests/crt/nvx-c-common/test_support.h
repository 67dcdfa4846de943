#pragma once

#include <nvx/common/allocator.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/error.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nvx_test {

/* Cursors over literals point at the literal itself; over strings at the string's bytes (keep it alive). */
inline nvx_byte_cursor Cur(const char *text) {
    return nvx_byte_cursor_from_c_str(text);
}

inline nvx_byte_cursor Cur(const std::string &text) {
    return nvx_byte_cursor_from_array(text.data(), text.size());
}

inline std::string Str(const nvx_byte_cursor &cursor) {
    return cursor.len ? std::string(reinterpret_cast<const char *>(cursor.ptr), cursor.len) : std::string();
}

inline std::string Str(const nvx_byte_buf &buf) {
    return buf.len ? std::string(reinterpret_cast<const char *>(buf.buffer), buf.len) : std::string();
}

inline std::vector<uint8_t> Bytes(const nvx_byte_buf &buf) {
    return std::vector<uint8_t>(buf.buffer, buf.buffer + buf.len);
}

/* Owned buffer released at scope end. */
struct Buf {
    nvx_byte_buf buf{};
    explicit Buf(size_t capacity = 0) { nvx_byte_buf_init(&buf, nvx_default_allocator(), capacity); }
    ~Buf() { nvx_byte_buf_clean_up(&buf); }
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    nvx_byte_buf *operator->() { return &buf; }
    nvx_byte_buf *get() { return &buf; }
    std::string str() const { return Str(buf); }
};

/* Runs a shell-free command line (our own programs and python3) and returns its standard output. */
std::string RunAndCapture(const std::string &command, int *exit_code);

/* Runs a python3 script on an input file holding `input` (both in a private temporary folder, removed after) and
 * returns its standard output. */
std::string RunPython(const std::string &script, const std::string &input, int *exit_code);
/* The same, for a script that prints one line per input case: a failed run or a different number of lines fails the
 * test, and exactly `cases` lines come back (empty ones in place of missing ones). */
std::vector<std::string> PythonLines(const std::string &script, const std::string &input, size_t cases);

}  // namespace nvx_test
