// Library set-up: error table, log subjects, retryable errors, statistics records and loop types.

#include "io_test_util.h"

#include <nvx/io/statistics.h>

#include <algorithm>
#include <cstring>

using namespace io_test;

namespace {

// Checks the process-wide state that the io library's initialisation sets up, and a few functions
// that need no connection: error and log subject tables, the retryable-error predicate, statistics
// records and the choice of event loop type. The tests read shared tables without initialising
// them, so the one test that takes the library down has to bring it up again before it ends. The
// event loop tests also check the exact log lines, through a capturing logger that lives for the
// length of the test. They pass only where kqueue and dispatch queues are accepted and epoll and
// IOCP are refused.
TEST(IoSetUp, ErrorTexts) {
    EXPECT_STREQ(
        "nvx-c-io: NVX_IO_CHANNEL_ERROR_ERROR_CANT_ACCEPT_INPUT, Channel cannot accept input",
        nvx_error_debug_str(0x0400));
    EXPECT_STREQ("Failed to create tls context", nvx_error_str(0x0409));
    EXPECT_STREQ("NVX_ERROR_PKCS11_CKR_CANCEL", nvx_error_name(0x0436));
    EXPECT_STREQ("NVX_ERROR_PKCS11_CKR_FUNCTION_REJECTED", nvx_error_name(0x0492));
    std::string pin = nvx_error_str(0x045D);
    const std::string suffix = "CKR_PIN_INCORRECT";
    // Stops the test here on a short text: the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(pin.size(), suffix.size());
    EXPECT_EQ(suffix, pin.substr(pin.size() - suffix.size()));
    EXPECT_STREQ("A PKCS#11 (Cryptoki) library function failed with return value CKR_PIN_INCORRECT", pin.c_str());
    EXPECT_STREQ("Server-first data was received after l4 proxy negotiation completed", nvx_error_str(0x04B5));
    EXPECT_STREQ("NVX_IO_L4_PROXY_SERVER_FIRST_DATA", nvx_error_name(NVX_IO_L4_PROXY_SERVER_FIRST_DATA));
    EXPECT_EQ(0x04B5, NVX_IO_L4_PROXY_SERVER_FIRST_DATA);
    // The code just after 0x04B5 must not answer with the same name.
    EXPECT_STRNE("NVX_IO_L4_PROXY_SERVER_FIRST_DATA", nvx_error_name(0x04B6));
    EXPECT_STREQ("nvx-c-io", nvx_error_lib_name(0x0414));
    EXPECT_EQ(0x0414, NVX_IO_BROKEN_PIPE);
    EXPECT_EQ(0x0493, NVX_ERROR_IO_PINNED_EVENT_LOOP_MISMATCH);
}

TEST(IoSetUp, LogSubjects) {
    EXPECT_STREQ("nvx-c-io", nvx_log_subject_name(0x0400));
    EXPECT_STREQ("event-loop", nvx_log_subject_name(0x0401));
    EXPECT_STREQ("channel", nvx_log_subject_name(0x0408));
    EXPECT_STREQ("shared-library", nvx_log_subject_name(0x040B));
    EXPECT_STREQ("adaptive-retry-strategy", nvx_log_subject_name(0x0412));
}

TEST(IoSetUp, RetryableErrorsAreExactlyTheEight) {
    const int retryable[] = {0x0417, 0x0418, 0x041A, 0x041B, 0x0421, 0x0424, 0x042B, 0x04AB};
    // The sweep covers 0 to 0x04FF, so codes below 0x0400, where the io codes start, are held to
    // be not retryable too.
    for (int code = 0; code < 0x0500; ++code) {
        bool expected = std::find(std::begin(retryable), std::end(retryable), code) != std::end(retryable);
        EXPECT_EQ(expected, nvx_io_error_code_is_retryable(code)) << std::hex << code;
    }
    EXPECT_FALSE(nvx_io_error_code_is_retryable(NVX_IO_SOCKET_NO_ROUTE_TO_HOST));
    EXPECT_TRUE(nvx_io_error_code_is_retryable(NVX_IO_DNS_QUERY_AGAIN));
}

TEST(IoSetUp, InitTwiceAndCleanUpWithoutInit) {
    // Other tests use the tables without calling init, so the library is already up and this call
    // is a repeat.
    nvx_io_library_init(nvx_default_allocator());
    EXPECT_STREQ("Channel cannot accept input", nvx_error_str(0x0400));
    nvx_io_fatal_assert_library_initialized(); /* returns when initialised */
    nvx_io_library_clean_up();
    // One clean-up removes the texts despite the repeated init, so init calls are not counted.
    EXPECT_STRNE("Channel cannot accept input", nvx_error_str(0x0400));
    nvx_io_library_clean_up(); /* nothing to undo */
    // Later tests in the same process need the tables, so the test must end with the library up.
    nvx_io_library_init(nvx_default_allocator());
    EXPECT_STREQ("Channel cannot accept input", nvx_error_str(0x0400));
    /* The crypto library came up with it. */
    EXPECT_STREQ("NVX_ERROR_CAL_CRYPTO_OPERATION_FAILED", nvx_error_name(0x1C0B));
}

TEST(IoSetUp, StatisticsRecords) {
    nvx_crt_statistics_socket socket_stats;
    // A non-zero fill, so that a field which init forgets cannot pass for zero by chance.
    memset(&socket_stats, 0xAB, sizeof(socket_stats));
    EXPECT_EQ(0, nvx_crt_statistics_socket_init(&socket_stats));
    EXPECT_EQ(0x100u, socket_stats.category);
    socket_stats.bytes_read = 5;
    socket_stats.bytes_written = 7;
    // The reset clears the counters but keeps the category, which tells the kinds of record apart.
    nvx_crt_statistics_socket_reset(&socket_stats);
    EXPECT_EQ(0x100u, socket_stats.category);
    EXPECT_EQ(0u, socket_stats.bytes_read);
    EXPECT_EQ(0u, socket_stats.bytes_written);

    nvx_crt_statistics_tls tls_stats;
    memset(&tls_stats, 0xAB, sizeof(tls_stats));
    EXPECT_EQ(0, nvx_crt_statistics_tls_init(&tls_stats));
    EXPECT_EQ(0x101u, tls_stats.category);
    EXPECT_EQ(0u, tls_stats.handshake_start_ns);
    tls_stats.handshake_end_ns = 9;
    // Unlike the socket counters, the handshake time survives a reset: the 9 set above is still
    // there.
    nvx_crt_statistics_tls_reset(&tls_stats);
    EXPECT_EQ(9u, tls_stats.handshake_end_ns);
}

TEST(IoSetUp, LoopTypesOnThisPlatform) {
    CapturingLogger log(NVX_LL_DEBUG);
    EXPECT_EQ(NVX_EVENT_LOOP_KQUEUE, nvx_event_loop_get_default_type());
    EXPECT_EQ(0, nvx_event_loop_type_validate_platform(NVX_EVENT_LOOP_KQUEUE));
    EXPECT_EQ(0, nvx_event_loop_type_validate_platform(NVX_EVENT_LOOP_DISPATCH_QUEUE));
    // A known type that the platform lacks and a number that names no type, here 7, fail with
    // different errors.
    struct {
        nvx_event_loop_type type;
        int error;
        const char *line;
    } refused[] = {
        {NVX_EVENT_LOOP_IOCP, NVX_ERROR_PLATFORM_NOT_SUPPORTED, "Event loop type IOCP is not supported on the platform."},
        {NVX_EVENT_LOOP_EPOLL, NVX_ERROR_PLATFORM_NOT_SUPPORTED, "Event loop type EPOLL is not supported on the platform."},
        {static_cast<nvx_event_loop_type>(7), NVX_ERROR_UNSUPPORTED_OPERATION, "Invalid event loop type."},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(-1, nvx_event_loop_type_validate_platform(r.type));
        EXPECT_EQ(r.error, nvx_last_error());
        EXPECT_EQ(1u, log.Count(r.line)) << r.line;
    }
    /* An invalid override leaves none: the default stays kqueue. */
    EXPECT_EQ(-1, nvx_event_loop_override_default_type(NVX_EVENT_LOOP_EPOLL));
    EXPECT_EQ(NVX_EVENT_LOOP_KQUEUE, nvx_event_loop_get_default_type());

    nvx_event_loop_options options{};
    options.clock = nvx_high_res_clock_get_ticks;
    options.type = NVX_EVENT_LOOP_DISPATCH_QUEUE;
    nvx_event_loop *dispatch_loop = nvx_event_loop_new(nvx_default_allocator(), &options);
    EXPECT_NE(nullptr, dispatch_loop);
    nvx_event_loop_destroy(dispatch_loop);
    // Only the type changes from the options that worked above, so the type is what makes creation
    // fail.
    options.type = NVX_EVENT_LOOP_IOCP;
    EXPECT_EQ(nullptr, nvx_event_loop_new(nvx_default_allocator(), &options));
    EXPECT_EQ(1u, log.Count("Invalid event loop type on the platform."));
    // Calling the epoll constructor directly skips the choice by type, yet must fail with the
    // platform error as well.
    EXPECT_EQ(nullptr, nvx_event_loop_new_with_epoll(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_ERROR_PLATFORM_NOT_SUPPORTED, nvx_last_error());
}

TEST(IoSetUp, StaticDefaultLoopCount) {
    CapturingLogger log(NVX_LL_INFO);
    struct {
        size_t processors;
        uint16_t loops;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {8, 4}, {9, 4}, {192, 96}, {256, 96}};
    // The count is half the processors, rounded down, with 1 for a single processor, 0 for none
    // and a cap of 96: 9 gives 4, and 256 gives 128, cut to 96.
    for (const auto &c : cases) {
        EXPECT_EQ(c.loops, nvx_event_loop_group_static_default_loop_count(c.processors)) << c.processors;
    }
    EXPECT_EQ(
        1u,
        log.Count("The default event loop count for 256 processors is 128. Capping the static default event loop "
                  "group at 96."));
    // 192 processors reach 96 exactly, so only the 256 case may log a capping line.
    EXPECT_EQ(1u, log.Count("Capping"));
}

}  // namespace
