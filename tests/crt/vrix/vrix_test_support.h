#pragma once

#include <gtest/gtest.h>

#include "vrix/vrix_errno.h"

// Checks a failing call: -1 (or null) and the expected code in the thread's error state.
#define EXPECT_VRIX_FAIL(expr, code)            \
    do {                                        \
        vrix_errno = 0;                         \
        EXPECT_EQ((expr), -1);                  \
        EXPECT_EQ(vrix_errno, (code)) << vrix_strerror_name(vrix_errno); \
    } while (0)
#define EXPECT_VRIX_OK(expr) EXPECT_EQ((expr), 0) << vrix_strerror_name(vrix_errno) << " " << vrix_strerror_debug(vrix_errno, nullptr)

// Starts the memory subsystem with the plain allocator for the test's duration.
class VrixMemTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
