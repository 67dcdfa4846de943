/*
 * Brackets each test with memory setup and cleanup.
 */
#include "vrix_test_support.h"

#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"

void VrixMemTest::SetUp()
{
    vrix_in_unit_test_set(true);
    ASSERT_EQ(vrix_mem_init(), 0);
}

void VrixMemTest::TearDown()
{
    ASSERT_EQ(vrix_mem_cleanup(), 0);
    // Cleared last, so cleanup runs with the flag still set.
    vrix_in_unit_test_set(false);
}
