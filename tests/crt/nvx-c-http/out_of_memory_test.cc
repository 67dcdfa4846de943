// Constructors of the HTTP library with their allocator failing: each returns null with NVX_ERROR_OOM,
// writes nothing through the block it did not get, and gives back everything it took.
#include "http_test_util.h"

#include "FailingAllocator.h"

#include <nvx/common/error.h>
#include <nvx/http/connection.h>
#include <nvx/http/private/connection_impl.h>
#include <nvx/http/private/h2_frames.h>
#include <nvx/http/request_response.h>

#include <functional>
#include <string>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace http_out_of_memory_test {

namespace {

using http_test::Cur;
using nvx_test::FailingAllocator;

struct FrameCase {
    const char *name;
    std::function<nvx_h2_frame *(nvx_allocator *)> make;
};

const uint8_t kOpaque[NVX_H2_PING_DATA_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};
const nvx_h2_frame_priority_settings kPriority = {3, true, 15};
const nvx_http2_setting kSettings[2] = {{4, 1000}, {1, 4096}};

const std::vector<FrameCase> kFrames = {
    {"priority", [](nvx_allocator *a) { return nvx_h2_frame_new_priority(a, 5, &kPriority); }},
    {"rst_stream", [](nvx_allocator *a) { return nvx_h2_frame_new_rst_stream(a, 5, 8); }},
    {"settings", [](nvx_allocator *a) { return nvx_h2_frame_new_settings(a, kSettings, 2, false); }},
    {"settings ack", [](nvx_allocator *a) { return nvx_h2_frame_new_settings(a, nullptr, 0, true); }},
    {"ping", [](nvx_allocator *a) { return nvx_h2_frame_new_ping(a, false, kOpaque); }},
    {"ping ack", [](nvx_allocator *a) { return nvx_h2_frame_new_ping(a, true, kOpaque); }},
    {"goaway", [](nvx_allocator *a) { return nvx_h2_frame_new_goaway(a, 3, 1, Cur("debug")); }},
    {"window_update", [](nvx_allocator *a) { return nvx_h2_frame_new_window_update(a, 1, 65535); }},
};

TEST(HttpOutOfMemory, EveryControlFrameConstructorReportsTheFailedAllocation) {
    for (const FrameCase &c : kFrames) {
        SCOPED_TRACE(c.name);
        FailingAllocator failing;
        failing.Arm(1);
        nvx_reset_error();
        EXPECT_EQ(nullptr, c.make(failing.get()));
        EXPECT_EQ(NVX_ERROR_OOM, nvx_last_error());
        EXPECT_EQ(1u, failing.failures.load());
        EXPECT_EQ(0, failing.live.load());

        /* With memory back the same call builds the frame. */
        failing.Disarm();
        nvx_h2_frame *frame = c.make(failing.get());
        ASSERT_NE(nullptr, frame);
        nvx_h2_frame_destroy(frame);
        EXPECT_EQ(0, failing.live.load());
    }
}

/* A client request made on an HTTP/1.1 connection that has no channel yet: the stream is only built, never sent. */
TEST(HttpOutOfMemory, H1RequestStreamFailsCleanlyAtEveryAllocation) {
    FailingAllocator failing;
    nvx_http_connection *connection = nvx_http_connection_new_http1_1_client(failing.get(), false, SIZE_MAX, nullptr);
    ASSERT_NE(nullptr, connection);
    const long connection_blocks = failing.live.load();

    nvx_http_message *request = nvx_http_message_new_request(nvx_default_allocator());
    ASSERT_NE(nullptr, request);
    ASSERT_EQ(0, nvx_http_message_set_request_method(request, Cur("POST")));
    ASSERT_EQ(0, nvx_http_message_set_request_path(request, Cur("/query")));
    ASSERT_EQ(0, nvx_http_message_add_header(request, {Cur("Host"), Cur("query.example"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE}));
    ASSERT_EQ(0, nvx_http_message_add_header(request, {Cur("Content-Length"), Cur("0"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE}));

    nvx_http_make_request_options options = {};
    options.record_size = sizeof(options);
    options.request = request;

    bool built = false;
    for (size_t n = 1; n <= 64 && !built; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        failing.Arm(n);
        nvx_reset_error();
        nvx_http_stream *stream = nvx_http_connection_make_request(connection, &options);
        failing.Disarm();
        if (stream == nullptr) {
            EXPECT_EQ(NVX_ERROR_OOM, nvx_last_error());
            EXPECT_EQ(connection_blocks, failing.live.load());
            continue;
        }
        EXPECT_EQ(0u, failing.failures.load());
        built = true;
        nvx_http_stream_release(stream);
        EXPECT_EQ(connection_blocks, failing.live.load());
    }
    EXPECT_TRUE(built);

    nvx_http_message_release(request);
    connection->channel_handler.vtable->destroy(&connection->channel_handler);
    EXPECT_EQ(0, failing.live.load());
}

}  // namespace

}  // namespace http_out_of_memory_test
