/*
 * Checks how library errors are looked up, raised and traced. Codes are first turned into texts
 * and names; then blob calls are made to fail on purpose, and the code and source location they
 * leave behind are read back, in one thread and in eight at once. The stack trace test switches
 * capture on and, at its end, off again, so that tests run after it start with capture off.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vrix/vrix_blob.h"
#include "vrix_test_support.h"

namespace {

std::string print_trace()
{
    // open_memstream sets buf and len only on a flush or close, so the stream must be closed
    // before the string is built. The buffer then belongs to the caller, hence the free after the
    // copy.
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    vrix_print_stacktrace(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(VrixError, TextsNamesAndLanguages)
{
    EXPECT_STREQ(vrix_strerror(0, nullptr), "no error");
    EXPECT_STREQ(vrix_strerror(0x04000000, "en"), "underlying I/O operation failed, check system errno");
    EXPECT_STREQ(vrix_strerror(0x04000000, "FR"), "Language is not supported for error translation");
    EXPECT_STREQ(vrix_strerror(0x18000002, "EN"), "error calling mlock (Did you run prlimit?)");
    EXPECT_STREQ(vrix_strerror_name(0x14000054), "VRIX_ERR_BAD_PSK_BINDER");
    // A code holds its type from bit 26 up and its number below: 0x14000054 is 5 << 26 plus 0x54,
    // so type 5.
    EXPECT_EQ(VRIX_ERR_BAD_PSK_BINDER, 0x14000054);
    EXPECT_EQ(VRIX_ERR_APP_DATA_BLOCKED, 0x0C000003);
    EXPECT_EQ(VRIX_ERR_ZERO_LIFETIME_TICKET, 0x18000057);
    EXPECT_EQ(VRIX_ERR_FIPS_MODE_UNSUPPORTED, 0x1C00005A);
    EXPECT_EQ(VRIX_ERR_BAD_HEX, 0x18000054);
    EXPECT_EQ(VRIX_ERR_INVALID_BASE64, 0x1C000007);
    EXPECT_STREQ(vrix_strerror_name(VRIX_ERR_NULL), "VRIX_ERR_NULL");
    EXPECT_STREQ(vrix_strerror(VRIX_ERR_NULL, nullptr), "NULL pointer encountered");

    // One above each type's last code, and unlisted codes of every type, have no entry.
    const int type_ends[] = {VRIX_ERR_T_OK_END, VRIX_ERR_T_IO_END, VRIX_ERR_T_CLOSED_END,
                             VRIX_ERR_T_BLOCKED_END, VRIX_ERR_T_ALERT_END, VRIX_ERR_T_PROTO_END,
                             VRIX_ERR_T_INTERNAL_END, VRIX_ERR_T_USAGE_END};
    int total = 0;
    for (int t = 0; t < 8; t++) {
        // Each end value minus its type's base, t << 26, counts the code positions from the base
        // up, so a code added to or dropped from one type changes the sum checked below.
        total += type_ends[t] - (t << 26);
        EXPECT_STREQ(vrix_strerror(type_ends[t], nullptr), "Internal vrix error") << t;
        EXPECT_STREQ(vrix_strerror_name(type_ends[t]), "Internal vrix error") << t;
        EXPECT_STRNE(vrix_strerror(type_ends[t] - 1, nullptr), "Internal vrix error") << t;
    }
    EXPECT_EQ(total, 272);
    EXPECT_STREQ(vrix_strerror(-1, nullptr), "Internal vrix error");
    EXPECT_STREQ(vrix_strerror(0x20000000, nullptr), "Internal vrix error");

    EXPECT_EQ(vrix_error_get_type(0x0C000002), 3);
    EXPECT_EQ(vrix_error_get_type(0x1C00005A), 7);
    EXPECT_LT(vrix_error_get_type(-5), 0);
}

TEST(VrixError, RaiseRecordsCodeAndLocation)
{
    std::thread([] {
        // A fresh thread has empty debug texts.
        EXPECT_STREQ(vrix_strerror_debug(VRIX_ERR_NULL, nullptr), "");
        EXPECT_STREQ(vrix_strerror_source(VRIX_ERR_NULL), "");
        EXPECT_EQ(vrix_errno, 0);
    }).join();

    struct vrix_blob b;
    EXPECT_VRIX_FAIL(vrix_blob_init(&b, nullptr, 1), 0x1800000A);
    std::string debug = vrix_strerror_debug(vrix_errno, nullptr);
    EXPECT_EQ(debug.rfind("Error encountered in ", 0), 0u) << debug;
    std::string source = vrix_strerror_source(vrix_errno);
    EXPECT_EQ(source.rfind("vrix_blob.c:", 0), 0u) << source;
    EXPECT_GT(std::stoi(source.substr(std::strlen("vrix_blob.c:"))), 0);
    EXPECT_EQ(debug.substr(debug.size() - source.size()), source);
    // Code 0 and an unknown language get their fixed texts even though the failure above has left
    // a location behind.
    EXPECT_STREQ(vrix_strerror_debug(0, nullptr), "no error");
    EXPECT_STREQ(vrix_strerror_source(0), "no error");
    EXPECT_STREQ(vrix_strerror_debug(VRIX_ERR_NULL, "de"), "Language is not supported for error translation");
    vrix_debug_info_reset();
    EXPECT_STREQ(vrix_strerror_source(1), "");
}

TEST(VrixError, CodesArePerThread)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element with no lock and no
    // reallocation; -2 is neither expected code, so a slot left unwritten shows up.
    std::vector<int> seen(8, -2);
    for (int i = 0; i < 8; i++) {
        threads.emplace_back([i, &seen] {
            struct vrix_blob b = {};
            for (int round = 0; round < 200; round++) {
                if (i % 2 == 0) {
                    vrix_blob_init(&b, nullptr, 1);  // SAFETY
                } else {
                    vrix_blob_slice(&b, nullptr, 0, 0);  // NULL
                }
            }
            // Read inside the thread, since the code belongs to the thread that raised it; the
            // join below makes the write visible to the main thread.
            seen[i] = vrix_errno;
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(seen[i], i % 2 == 0 ? VRIX_ERR_SAFETY : VRIX_ERR_NULL) << i;
    }
}

TEST(VrixError, StackTraces)
{
    vrix_stack_traces_enabled_set(false);
    std::string note = print_trace();
    EXPECT_EQ(note.rfind("NOTE: Some details are omitted, run with VRIX_PRINT_STACKTRACE=1 for a verbose backtrace.\nSee ", 0), 0u);
    EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 2);

    vrix_stack_traces_enabled_set(true);
    errno = ERANGE;
    struct vrix_blob b;
    EXPECT_EQ(vrix_blob_init(&b, nullptr, 1), -1);
    EXPECT_EQ(errno, ERANGE);
    struct vrix_stacktrace trace = {};
    EXPECT_VRIX_OK(vrix_get_stacktrace(&trace));
    EXPECT_GT(trace.count, 0);
    EXPECT_LE(trace.count, 20);
    std::string out = print_trace();
    EXPECT_EQ(out.rfind("\nStacktrace is:\n", 0), 0u);
    // The heading holds two newlines, one before its text and one after, and each frame adds one
    // line: 3 frames give 5.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + trace.count);
    EXPECT_VRIX_FAIL(vrix_get_stacktrace(nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_free_stacktrace());
    EXPECT_VRIX_OK(vrix_get_stacktrace(&trace));
    EXPECT_EQ(trace.symbols, nullptr);
    EXPECT_EQ(trace.count, 0);
    vrix_stack_traces_enabled_set(false);
}

TEST(VrixError, GuardedMove)
{
    char buf[8] = "abcdefg";
    // The ranges overlap: moving "abcde" up by one must give "aabcdeg", where a forward copy byte
    // by byte would smear the first letter into "aaaaaag".
    EXPECT_EQ(vrix_ensure_memmove_trace(buf + 1, buf, 5), buf + 1);
    EXPECT_STREQ(buf, "aabcdeg");
    // Cleared first so that the code checked below can only come from the null destination.
    vrix_errno = 0;
    EXPECT_EQ(vrix_ensure_memmove_trace(nullptr, buf, 1), nullptr);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
}

}  // namespace
