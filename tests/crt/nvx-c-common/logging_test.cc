/*
 * Checks the logging pipeline from level and subject names through the null logger to the
 * standard, hand-assembled and non-allocating loggers. The tests that log write to a file in a
 * temporary folder, clean the logger up, and then read the file back and match its lines against
 * regular expressions. That order matters, since a line is sure to be in the file only once
 * clean-up has returned. The installed logger is global, so tests that install one replace it with
 * null before tearing it down.
 */
#include "test_support.h"

#include <nvx/common/logging.h>
#include <nvx/common/thread.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>
#include "TempFolder.h"

using namespace nvx_test;

namespace {

// Line feeds are stripped. A file that cannot be opened gives an empty list, so callers should
// check the count before indexing.
std::vector<std::string> ReadLines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(Logging, LevelNamesAndSubjects) {
    enum nvx_log_level level = NVX_LL_NONE;
    ASSERT_EQ(nvx_string_to_log_level("warn", &level), NVX_OP_SUCCESS);
    EXPECT_EQ(level, NVX_LL_WARN);
    // Case is ignored but the name must match in full: "WARNING" is refused although "warn" is
    // accepted.
    ASSERT_EQ(nvx_string_to_log_level("TrAcE", &level), NVX_OP_SUCCESS);
    EXPECT_EQ(level, NVX_LL_TRACE);
    EXPECT_EQ(nvx_string_to_log_level("WARNING", &level), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(nvx_string_to_log_level(nullptr, &level), NVX_OP_ERR);
    const char *name = nullptr;
    ASSERT_EQ(nvx_log_level_to_string(NVX_LL_DEBUG, &name), NVX_OP_SUCCESS);
    EXPECT_STREQ(name, "DEBUG");
    EXPECT_EQ(nvx_log_level_to_string(static_cast<nvx_log_level>(7), &name), NVX_OP_ERR);

    EXPECT_STREQ(nvx_log_subject_name(NVX_LS_COMMON_TASK_SCHEDULER), "task-scheduler");
    EXPECT_STREQ(nvx_log_subject_name(NVX_LS_COMMON_CBOR), "cbor");
    // A subject id without a registered name yields "Unknown" rather than null, so a log line can
    // always be given a subject.
    EXPECT_STREQ(nvx_log_subject_name(10), "Unknown");
    EXPECT_STREQ(nvx_log_subject_name(0x400), "Unknown");
    EXPECT_STREQ(nvx_log_subject_name(0x8000), "Unknown");

    // A thread id prints as 16 characters plus the terminating NUL, so 17 bytes are enough and 16
    // are refused.
    char text[17];
    EXPECT_EQ(nvx_thread_id_t_to_string(pthread_self(), text, 16), NVX_OP_ERR);
    ASSERT_EQ(nvx_thread_id_t_to_string(pthread_self(), text, 17), NVX_OP_SUCCESS);
    EXPECT_EQ(strlen(text), 16u);
}

TEST(Logging, NullLoggerIsInstalledByDefault) {
    // Setting null does not leave the process without a logger: the getter still returns an
    // object, whose level is NONE.
    nvx_logger_set(nullptr);
    nvx_logger *logger = nvx_logger_get();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->vtable->get_log_level(logger, NVX_LS_COMMON_GENERAL), NVX_LL_NONE);
    for (int level = NVX_LL_FATAL; level <= NVX_LL_TRACE; ++level) {
        // Null here means that nothing would be logged at this level for this subject.
        EXPECT_EQ(nvx_logger_get_conditional(NVX_LS_COMMON_GENERAL, static_cast<nvx_log_level>(level)), nullptr);
    }
    // The null logger has no adjustable level, which gives a different error from passing no
    // logger at all.
    EXPECT_EQ(nvx_logger_set_log_level(logger, NVX_LL_INFO), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ(nvx_logger_set_log_level(nullptr, NVX_LL_INFO), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
}

TEST(Logging, StandardLoggerWritesEveryLineBeforeCleanUp) {
    const OmbrelTest::TempFolder folder("nvx_common_log_");
    std::string path = (folder / "standard.log").string();
    unlink(path.c_str());
    nvx_logger logger;
    nvx_logger_standard_options options = {NVX_LL_INFO, path.c_str(), nullptr};
    ASSERT_EQ(nvx_logger_init_standard(&logger, nvx_default_allocator(), &options), NVX_OP_SUCCESS);
    nvx_logger_set(&logger);
    NVX_LOGF_INFO(NVX_LS_COMMON_TASK_SCHEDULER, "first %d", 1);
    // Debug is more detailed than the INFO level set at creation, so this line is dropped. The
    // same level passes once it is raised to DEBUG below.
    NVX_LOGF_DEBUG(NVX_LS_COMMON_TASK_SCHEDULER, "suppressed");
    ASSERT_EQ(nvx_logger_set_log_level(&logger, NVX_LL_DEBUG), NVX_OP_SUCCESS);
    NVX_LOGF_DEBUG(NVX_LS_COMMON_GENERAL, "now shown");
    for (int i = 0; i < 200; ++i) {
        NVX_LOGF_INFO(NVX_LS_COMMON_TEST, "burst %d", i);
    }
    NVX_LOGF_ERROR(0x7777, "unregistered subject");
    // Uninstalled first, so that no log macro can reach the logger while it is being torn down.
    // Clean-up then has to write out whatever is still queued.
    nvx_logger_set(nullptr);
    nvx_logger_clean_up(&logger);

    std::vector<std::string> lines = ReadLines(path);
    unlink(path.c_str());
    // One "first", one "now shown", 200 burst lines and one with an unregistered subject make 203.
    // A count of 204 would mean the suppressed line got through.
    ASSERT_EQ(lines.size(), 1 + 1 + 200 + 1u);
    // The date takes 20 characters, as in 2024-01-01T00:00:00Z: ten for the day, the T, eight for
    // the time and the Z. The thread id is the 16 hex digits tested above.
    std::regex shape(R"(^\[INFO\] \[.{20}\] \[[0-9a-f]{16}\] \[task-scheduler\] - first 1$)");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(^\[DEBUG\] .*\[nvx-c-common\] - now shown$)"))) << lines[1];
    // Burst lines start at index 2, so number 199 lands at 201 and the error line follows at 202.
    // Finding both there shows that the order was kept.
    EXPECT_TRUE(std::regex_search(lines[201], std::regex(R"(\[test\] - burst 199$)"))) << lines[201];
    EXPECT_TRUE(std::regex_search(lines[202], std::regex(R"(^\[ERROR\] .*\[Unknown\] - unregistered subject$)")));
    /* ISO 8601 date. */
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\])")));
}

/* The background writer is joined by its channel's clean-up, whatever join strategy the defaults name. */
TEST(Logging, BackgroundWriterIsJoinedEvenWhenDefaultsAreManaged) {
    // Kept by value so that the defaults replaced below can be put back unchanged.
    const nvx_thread_options saved = *nvx_default_thread_options();
    nvx_thread_options managed = saved;
    managed.join_strategy = NVX_TJS_MANAGED;
    nvx_set_default_thread_options(&managed);
    const size_t managed_before = nvx_thread_get_managed_thread_count();

    const OmbrelTest::TempFolder folder("nvx_common_log_");
    std::string path = (folder / "managed_defaults.log").string();
    unlink(path.c_str());
    nvx_logger logger;
    nvx_logger_standard_options options = {NVX_LL_INFO, path.c_str(), nullptr};
    ASSERT_EQ(nvx_logger_init_standard(&logger, nvx_default_allocator(), &options), NVX_OP_SUCCESS);
    // An unchanged count shows that the writer thread was not launched as a managed one, although
    // the defaults ask for that.
    EXPECT_EQ(nvx_thread_get_managed_thread_count(), managed_before);
    nvx_logger_set(&logger);
    for (int i = 0; i < 50; ++i) {
        NVX_LOGF_INFO(NVX_LS_COMMON_TEST, "line %d", i);
    }
    nvx_logger_set(nullptr);
    nvx_logger_clean_up(&logger);
    // Restored before the assertion on the line count, which would leave the test on failure and
    // let the managed strategy leak into later tests.
    nvx_set_default_thread_options(&saved);

    std::vector<std::string> lines = ReadLines(path);
    unlink(path.c_str());
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex(R"(- line 49$)"))) << lines.back();
    nvx_thread_join_all_managed();
}

TEST(Logging, ForegroundPipelineFromExternalPieces) {
    const OmbrelTest::TempFolder folder("nvx_common_log_");
    std::string path = (folder / "foreground.log").string();
    // The test opens this file and closes it itself; the writer just borrows it.
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    nvx_log_writer writer;
    // The first field is a path and the second an open file; exactly one of them may be set, as
    // the two refusals at the end show.
    nvx_log_writer_file_options writer_options = {nullptr, file};
    ASSERT_EQ(nvx_log_writer_init_file(&writer, nvx_default_allocator(), &writer_options), NVX_OP_SUCCESS);
    nvx_log_formatter formatter;
    nvx_log_formatter_standard_options formatter_options = {NVX_DATE_FORMAT_RFC822};
    nvx_log_formatter_init_default(&formatter, nvx_default_allocator(), &formatter_options);
    nvx_log_channel channel;
    ASSERT_EQ(nvx_log_channel_init_foreground(&channel, nvx_default_allocator(), &writer), NVX_OP_SUCCESS);
    nvx_logger logger;
    nvx_logger_init_from_external(&logger, nvx_default_allocator(), &formatter, &channel, &writer, NVX_LL_WARN);
    // Logs straight through the vtable, so the logger never has to be installed globally.
    logger.vtable->log(&logger, NVX_LL_WARN, NVX_LS_COMMON_IO, "value=%s", "x");
    // Torn down from the outside in: the logger uses the channel and formatter, the channel uses
    // the writer, and the writer uses the file. The logger does not own these pieces, so each
    // needs its own clean-up. Closing the file last also flushes it before it is read.
    nvx_logger_clean_up(&logger);
    nvx_log_channel_clean_up(&channel);
    nvx_log_formatter_clean_up(&formatter);
    nvx_log_writer_clean_up(&writer);
    fclose(file);
    std::vector<std::string> lines = ReadLines(path);
    unlink(path.c_str());
    ASSERT_EQ(lines.size(), 1u);
    // The RFC 822 date carries a weekday, a month name and GMT, as in "Mon, 01 Jan 2024 00:00:00
    // GMT".
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(^\[WARN\] \[\w{3}, \d\d \w{3} \d{4} [\d:]{8} GMT\] \[[0-9a-f]{16}\] \[common-io\] - value=x$)")))
        << lines[0];

    nvx_log_writer bad;
    nvx_log_writer_file_options both = {path.c_str(), stderr};
    EXPECT_EQ(nvx_log_writer_init_file(&bad, nvx_default_allocator(), &both), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    nvx_log_writer_file_options neither = {nullptr, nullptr};
    EXPECT_EQ(nvx_log_writer_init_file(&bad, nvx_default_allocator(), &neither), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
}

TEST(Logging, NoallocLoggerCutsLongLinesButKeepsTheLineFeed) {
    const OmbrelTest::TempFolder folder("nvx_common_log_");
    std::string path = (folder / "noalloc.log").string();
    nvx_logger logger;
    nvx_logger_standard_options options = {NVX_LL_TRACE, path.c_str(), nullptr};
    ASSERT_EQ(nvx_logger_init_noalloc(&logger, nvx_default_allocator(), &options), NVX_OP_SUCCESS);
    // Longer than the logger's whole line, so the text has to be cut.
    std::string huge(10000, 'z');
    logger.vtable->log(&logger, NVX_LL_INFO, NVX_LS_COMMON_GENERAL, "%s", huge.c_str());
    logger.vtable->log(&logger, NVX_LL_INFO, NVX_LS_COMMON_GENERAL, "short");
    nvx_logger_clean_up(&logger);
    // Read as one binary block, because the test needs the byte offset of the first line feed.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    unlink(path.c_str());
    std::string text = content.str();
    size_t first_newline = text.find('\n');
    ASSERT_NE(first_newline, std::string::npos);
    EXPECT_EQ(first_newline, 8191u);
    // The line after the cut one must start cleanly and be complete.
    EXPECT_TRUE(std::regex_search(text.substr(first_newline + 1), std::regex(R"(\[nvx-c-common\] - short\n$)")));
}
