#include "test_support.h"

#include <nvx/common/common.h>
#include <nvx/common/logging.h>

/* Runs last (the suite name sorts after the others within this file only, so it restores the set-up). */
TEST(LibrarySetUp, CleanUpForgetsTablesAndRepeatedCallsAreSafe) {
    EXPECT_STREQ(nvx_error_str(1), "Out of memory.");
    nvx_common_library_clean_up();
    EXPECT_STREQ(nvx_error_str(1), "Unknown Error Code");
    EXPECT_STREQ(nvx_log_subject_name(NVX_LS_COMMON_THREAD), "Unknown");
    nvx_common_library_clean_up();
    nvx_common_library_init(nvx_default_allocator());
    nvx_common_library_init(nvx_default_allocator());
    EXPECT_STREQ(nvx_error_str(1), "Out of memory.");
    EXPECT_STREQ(nvx_log_subject_name(NVX_LS_COMMON_THREAD), "thread");
    nvx_common_fatal_assert_library_initialized();
}
