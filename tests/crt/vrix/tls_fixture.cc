#include "tls_fixture.h"

#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"

namespace {
uint64_t g_allocations;
int64_t g_live;
vrix_mem_init_callback g_init;
vrix_mem_cleanup_callback g_cleanup;
vrix_mem_malloc_callback g_malloc;
vrix_mem_free_callback g_free;

int counting_malloc(void **ptr, uint32_t requested, uint32_t *allocated)
{
    g_allocations++;
    g_live++;
    return vrix_mem_malloc_no_mlock_impl(ptr, requested, allocated);
}

int counting_free(void *ptr, uint32_t size)
{
    g_live--;
    return vrix_mem_free_no_mlock_impl(ptr, size);
}

int no_init() { return 0; }
int no_cleanup() { return 0; }
}  // namespace

void TlsTest::SetUp()
{
    vrix_in_unit_test_set(true);
    ASSERT_EQ(vrix_mem_get_callbacks(&g_init, &g_cleanup, &g_malloc, &g_free), 0);
    ASSERT_EQ(vrix_mem_set_callbacks(no_init, no_cleanup, counting_malloc, counting_free), 0);
    ASSERT_EQ(vrix_mem_init(), 0);
    ASSERT_EQ(vrix_hash_algorithms_init(), 0);
    ASSERT_EQ(vrix_config_defaults_init(), 0);
    g_allocations = 0;
    g_live = 0;
}

void TlsTest::TearDown()
{
    EXPECT_EQ(g_live, 0) << "allocations still held at the end of the test";
    ASSERT_EQ(vrix_wipe_static_configs(), 0);
    ASSERT_EQ(vrix_mem_cleanup(), 0);
    ASSERT_EQ(vrix_mem_override_callbacks(g_init, g_cleanup, g_malloc, g_free), 0);
    vrix_in_unit_test_set(false);
}

uint64_t TlsTest::allocations()
{
    return g_allocations;
}

uint64_t TlsTest::live_allocations()
{
    return (uint64_t) g_live;
}
