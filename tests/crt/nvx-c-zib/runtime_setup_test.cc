/* The runtime libraries started and stopped in the runtime wrapper's orders, twice in one process. */

#include <nvx/checksums/checksums.h>
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/event-stream/event_stream.h>
#include <nvx/mqtt/mqtt.h>
#include <nvx/sdkutils/sdkutils.h>
#include <nvx/zib/zib.h>

#include <gtest/gtest.h>

namespace {

// While the libraries run, each of these codes must have its own text; after StopRuntime the same
// codes must read "Unknown Error Code". The array therefore checks both registration and removal.
const int kCodesOfEveryLayer[] = {5128, 14342, 0x1806, 2074, 0x3C08};

void StartRuntime(nvx_allocator *allocator) {
    nvx_mqtt_library_init(allocator);
    nvx_zib_library_init(allocator);
    nvx_event_stream_library_init(allocator);
    nvx_sdkutils_library_init(allocator);
    nvx_checksums_library_init(allocator);
}

// This isn't the reverse of StartRuntime: zib stops before mqtt, and the other three then stop in
// the order they were started.
void StopRuntime() {
    nvx_zib_library_clean_up();
    nvx_mqtt_library_clean_up();
    nvx_event_stream_library_clean_up();
    nvx_sdkutils_library_clean_up();
    nvx_checksums_library_clean_up();
}

TEST(RuntimeSetup, StartAndStopTwice) {
    // The second round shows that a clean-up leaves the libraries able to register their codes and
    // name lookup again in the same process.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        StartRuntime(nvx_default_allocator());
        EXPECT_STREQ(
            "libnvx-c-mqtt: NVX_ERROR_MQTT_INVALID_TOPIC, Topic or filter is invalid.", nvx_error_debug_str(5128));
        EXPECT_STREQ("nvx-c-zib: NVX_ERROR_ZIB_SLOW_DOWN, Response code indicates throttling", nvx_error_debug_str(14342));
        for (int code : kCodesOfEveryLayer) {
            EXPECT_STRNE("Unknown Error Code", nvx_error_debug_str(code)) << code;
        }
        EXPECT_EQ(2u, nvx_zib_request_type_from_operation_name(nvx_byte_cursor_from_c_str("GetObject")));
        StopRuntime();
        for (int code : kCodesOfEveryLayer) {
            EXPECT_STREQ("Unknown Error Code", nvx_error_debug_str(code)) << code;
        }
        // The operation lookup goes with the library: "GetObject" gave 2 above and now gives 0,
        // the answer for an unknown name.
        EXPECT_EQ(0u, nvx_zib_request_type_from_operation_name(nvx_byte_cursor_from_c_str("GetObject")));
    }
}

TEST(RuntimeSetup, RepeatedSetUpAndStrayCleanUpChangeNothing) {
    nvx_zib_library_clean_up(); /* nothing to undo */
    nvx_zib_library_init(nullptr);
    nvx_zib_library_init(nullptr); /* changes nothing */
    EXPECT_STREQ("Response code indicates throttling", nvx_error_str(14342));
    // One clean-up undoes both set-ups, so calls to init aren't counted.
    nvx_zib_library_clean_up();
    EXPECT_STREQ("Unknown Error Code", nvx_error_debug_str(14342));
    nvx_zib_library_clean_up();
}

}  // namespace
