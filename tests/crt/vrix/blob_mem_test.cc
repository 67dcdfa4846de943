/*
 * Exercises the blob and memory layer: range checks on views, resizing, wiping before release,
 * replaceable allocation callbacks and page locking. The VrixMem test relies on a shared fixture,
 * while the VrixMemState tests start and stop the library themselves, because they look at its
 * state before start, while running and after a restart. Callbacks, environment and initialisation
 * are shared by the whole process, so a test that changes them puts them back. The refused-lock
 * case changes process limits for good and therefore runs in a forked child.
 */
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"
#include "vrix_test_support.h"

// Weak, so its address is null when no leak sanitizer is linked in; test the address before
// calling it.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

TEST(VrixBlob, InitSliceZeroLower)
{
    struct vrix_blob b;
    EXPECT_VRIX_OK(vrix_blob_init(&b, nullptr, 0));
    EXPECT_TRUE(vrix_blob_is_growable(&b));
    // A null pointer is accepted with size 0 but not with a length.
    EXPECT_VRIX_FAIL(vrix_blob_init(&b, nullptr, 1), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_blob_init(nullptr, nullptr, 0), VRIX_ERR_NULL);

    // The values sit at the edges of the letter range: '@' comes just before 'A' and '[' just
    // after 'Z', and 0xC4 is a letter in Latin-1 but not in ASCII. Those three must come through
    // unchanged.
    uint8_t bytes[10] = {'A', 'b', 'Z', '@', '[', 0xC4, '0', 'q', 'M', 0};
    EXPECT_VRIX_OK(vrix_blob_init(&b, bytes, 10));
    EXPECT_FALSE(vrix_blob_is_growable(&b));
    EXPECT_FALSE(vrix_blob_is_growable(nullptr));
    struct vrix_blob s;
    // An empty slice at the very end is valid, since 10 + 0 does not pass size 10. Below, 8 + 3 =
    // 11 does, and 0xFFFFFFFF + 1 would wrap to 0 in 32 bits, so it must be caught as an overflow
    // before any range comparison.
    EXPECT_VRIX_OK(vrix_blob_slice(&b, &s, 10, 0));
    EXPECT_EQ(s.data, bytes + 10);
    EXPECT_VRIX_FAIL(vrix_blob_slice(&b, &s, 8, 3), VRIX_ERR_SIZE_MISMATCH);
    EXPECT_VRIX_FAIL(vrix_blob_slice(&b, &s, 0xFFFFFFFF, 1), VRIX_ERR_INTEGER_OVERFLOW);
    EXPECT_VRIX_FAIL(vrix_blob_slice(&b, nullptr, 0, 1), VRIX_ERR_NULL);

    EXPECT_VRIX_OK(vrix_blob_char_to_lower(&b));
    const uint8_t lowered[10] = {'a', 'b', 'z', '@', '[', 0xC4, '0', 'q', 'm', 0};
    EXPECT_EQ(0, memcmp(bytes, lowered, 10));

    // A slice shares memory with its blob: wiping offset 2, length 3 clears bytes 2 to 4 of the
    // array and must leave neighbours 1 and 5 alone.
    EXPECT_VRIX_OK(vrix_blob_slice(&b, &s, 2, 3));
    EXPECT_VRIX_OK(vrix_blob_zero(&s));
    EXPECT_EQ(bytes[1], 'b');
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(bytes[5], 0xC4);
    // Filled in by hand because vrix_blob_init refuses a null pointer with a length.
    struct vrix_blob bad = {nullptr, 3, 0, 0};
    EXPECT_VRIX_FAIL(vrix_blob_zero(&bad), VRIX_ERR_NULL);
}

using VrixMem = VrixMemTest;

TEST_F(VrixMem, ReallocShrinksGrowsAndFrees)
{
    struct vrix_blob b = {};
    EXPECT_VRIX_OK(vrix_alloc(&b, 100));
    memset(b.data, 0xAB, 100);
    // Shrinking keeps the 100-byte block, lowers size to 10 and wipes the tail, so bytes 10 to 99
    // can still be read here although they lie past size.
    EXPECT_VRIX_OK(vrix_realloc(&b, 10));
    EXPECT_EQ(b.size, 10u);
    EXPECT_EQ(b.allocated, 100u);
    for (int i = 10; i < 100; i++) {
        ASSERT_EQ(b.data[i], 0) << i;
    }
    // 200 exceeds the 100 bytes held, so the contents must be carried over; byte 9 is the last one
    // that was still in use.
    EXPECT_VRIX_OK(vrix_realloc(&b, 200));
    EXPECT_EQ(b.data[9], 0xAB);
    struct vrix_blob s;
    EXPECT_VRIX_OK(vrix_blob_slice(&b, &s, 0, 5));
    EXPECT_FALSE(vrix_blob_is_growable(&s));
    // A slice does not own its memory, so it can't be resized; b still has to release the block,
    // which the resize to 0 does.
    EXPECT_VRIX_FAIL(vrix_realloc(&s, 10), VRIX_ERR_RESIZE_STATIC_BLOB);
    EXPECT_VRIX_OK(vrix_realloc(&b, 0));
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.allocated, 0u);

    uint8_t view_bytes[4] = {1, 2, 3, 4};
    struct vrix_blob view;
    vrix_blob_init(&view, view_bytes, 4);
    // The free is refused because the view owns nothing, yet the bytes are wiped all the same.
    // Byte 0 is then set to 9 to show that vrix_free_or_wipe does its own wipe and reports success
    // for the same view.
    EXPECT_VRIX_FAIL(vrix_free(&view), VRIX_ERR_FREE_STATIC_BLOB);
    EXPECT_EQ(view_bytes[0], 0);
    view_bytes[0] = 9;
    EXPECT_VRIX_OK(vrix_free_or_wipe(&view));
    EXPECT_EQ(view_bytes[0], 0);
    struct vrix_blob empty = {};
    EXPECT_VRIX_OK(vrix_free(&empty));

    struct vrix_blob src = {}, dst = {};
    // vrix_dup needs a source with data and an empty destination. The first call fails on the
    // empty source, the last because dst already owns a block that would be lost.
    EXPECT_VRIX_FAIL(vrix_dup(&src, &dst), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_alloc(&src, 3));
    memcpy(src.data, "xyz", 3);
    EXPECT_VRIX_OK(vrix_dup(&src, &dst));
    EXPECT_EQ(0, memcmp(dst.data, "xyz", 3));
    EXPECT_VRIX_FAIL(vrix_dup(&src, &dst), VRIX_ERR_SAFETY);
    EXPECT_VRIX_OK(vrix_free(&src));
    EXPECT_VRIX_OK(vrix_free(&dst));

    uint8_t *obj = nullptr;
    EXPECT_VRIX_OK(vrix_free_object(&obj, 10));
    EXPECT_VRIX_FAIL(vrix_free_object(nullptr, 10), VRIX_ERR_NULL);
    struct vrix_blob o = {};
    EXPECT_VRIX_OK(vrix_alloc(&o, 16));
    // Ownership passes from o to obj here, so o must not be freed afterwards.
    obj = o.data;
    EXPECT_VRIX_OK(vrix_free_object(&obj, 16));
    EXPECT_EQ(obj, nullptr);
}

TEST(VrixMemState, CallbacksAndInitialisation)
{
    struct vrix_blob b = {};
    EXPECT_VRIX_FAIL(vrix_alloc(&b, 1), VRIX_ERR_NOT_INITIALIZED);
    EXPECT_VRIX_FAIL(vrix_mem_cleanup(), VRIX_ERR_NOT_INITIALIZED);
    vrix_mem_init_callback i;
    vrix_mem_cleanup_callback c;
    vrix_mem_malloc_callback m;
    vrix_mem_free_callback f;
    EXPECT_VRIX_OK(vrix_mem_get_callbacks(&i, &c, &m, &f));
    // A refused call must not change a part of the set: the malloc callback read back below equals
    // the first one.
    EXPECT_VRIX_FAIL(vrix_mem_set_callbacks(i, c, nullptr, f), VRIX_ERR_NULL);
    vrix_mem_malloc_callback m2;
    EXPECT_VRIX_OK(vrix_mem_get_callbacks(&i, &c, &m2, &f));
    EXPECT_EQ(m, m2);
    EXPECT_VRIX_FAIL(vrix_mem_get_callbacks(&i, nullptr, &m2, &f), VRIX_ERR_NULL);
    vrix_in_unit_test_set(true);
    EXPECT_VRIX_OK(vrix_mem_init());
    EXPECT_TRUE(vrix_mem_is_init());
    // Callbacks can't change while memory is initialised; otherwise a block from one malloc could
    // reach another's free.
    EXPECT_VRIX_FAIL(vrix_mem_set_callbacks(i, c, m, f), VRIX_ERR_INITIALIZED);
    EXPECT_VRIX_OK(vrix_mem_cleanup());
    vrix_in_unit_test_set(false);
}

// The wrapping free callback records what it is given back.
std::vector<std::vector<uint8_t>> g_released;
int record_free(void *p, uint32_t size)
{
    // The bytes are copied before the block is handed on, as reading them after the release would
    // be a use after free.
    g_released.emplace_back(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + size);
    return vrix_mem_free_no_mlock_impl(p, size);
}
int plain_init() { return 0; }
int plain_cleanup() { return 0; }

TEST(VrixMemState, ReleasedMemoryIsZeroed)
{
    vrix_mem_init_callback i0;
    vrix_mem_cleanup_callback c0;
    vrix_mem_malloc_callback m0;
    vrix_mem_free_callback f0;
    ASSERT_EQ(vrix_mem_get_callbacks(&i0, &c0, &m0, &f0), 0);
    ASSERT_EQ(vrix_mem_set_callbacks(plain_init, plain_cleanup, vrix_mem_malloc_no_mlock_impl, record_free), 0);
    ASSERT_EQ(vrix_mem_init(), 0);
    g_released.clear();
    struct vrix_blob b = {};
    ASSERT_EQ(vrix_alloc(&b, 50), 0);
    memset(b.data, 0x5A, 50);
    ASSERT_EQ(vrix_realloc(&b, 5000), 0);  // moves: old 50 bytes released
    memset(b.data, 0x5A, 5000);
    ASSERT_EQ(vrix_free(&b), 0);
    // One release comes from the move in vrix_realloc, one from vrix_free. Both blocks were full
    // of 0x5A, so zeros here mean the wipe ran before the free callback.
    ASSERT_EQ(g_released.size(), 2u);
    EXPECT_EQ(g_released[0], std::vector<uint8_t>(50, 0));
    EXPECT_EQ(g_released[1], std::vector<uint8_t>(5000, 0));
    ASSERT_EQ(vrix_mem_cleanup(), 0);
    ASSERT_EQ(vrix_mem_override_callbacks(i0, c0, m0, f0), 0);
}

// Reads the kernel's count of this process's locked memory, in kB. The six characters of the label
// are cut off, and stol skips the blanks and stops at the unit. Returns -1 if there is no such
// line.
long locked_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmLck:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST(VrixMemState, DefaultCallbacksLockPages)
{
    // The sizes below are written for 4096-byte pages, and the variable would turn locking off.
    ASSERT_EQ(vrix_mem_get_page_size(), 4096u);
    ASSERT_EQ(getenv("VRIX_DONT_MLOCK"), nullptr);
    ASSERT_EQ(vrix_mem_init(), 0);
    long before = locked_kb();
    struct vrix_blob b = {};
    ASSERT_EQ(vrix_alloc(&b, 1), 0);
    EXPECT_EQ(b.size, 1u);
    EXPECT_EQ(b.allocated, 4096u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % 4096, 0u);
    EXPECT_EQ(locked_kb(), before + 4);
    uint8_t *first = b.data;
    // 4000 still fits in the page, so the address stays. 4097 needs two pages, and the count rises
    // by 8 kB rather than 12 because the old page is unlocked.
    ASSERT_EQ(vrix_realloc(&b, 4000), 0);
    EXPECT_EQ(b.data, first);
    ASSERT_EQ(vrix_realloc(&b, 4097), 0);
    EXPECT_EQ(b.allocated, 8192u);
    EXPECT_EQ(locked_kb(), before + 8);
    ASSERT_EQ(vrix_free(&b), 0);
    EXPECT_EQ(locked_kb(), before);
    ASSERT_EQ(vrix_mem_cleanup(), 0);

    // A restarted library locks again.
    ASSERT_EQ(vrix_mem_init(), 0);
    ASSERT_EQ(vrix_alloc(&b, 1), 0);
    EXPECT_EQ(locked_kb(), before + 4);
    ASSERT_EQ(vrix_free(&b), 0);
    ASSERT_EQ(vrix_mem_cleanup(), 0);

    // VRIX_DONT_MLOCK: nothing locked.
    setenv("VRIX_DONT_MLOCK", "1", 1);
    // The variable is set while the library is stopped, so this start sees it; the block is then
    // exactly 1 byte, not a page.
    ASSERT_EQ(vrix_mem_init(), 0);
    ASSERT_EQ(vrix_alloc(&b, 1), 0);
    EXPECT_EQ(b.allocated, 1u);
    EXPECT_EQ(locked_kb(), before);
    ASSERT_EQ(vrix_free(&b), 0);
    ASSERT_EQ(vrix_mem_cleanup(), 0);
    unsetenv("VRIX_DONT_MLOCK");
}

// Takes CAP_IPC_LOCK out of the process's sets, because a holder may lock memory whatever
// RLIMIT_MEMLOCK says. Version 3 of the interface uses two 32-bit words per set; this capability
// is in the first.
int drop_ipc_lock()
{
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return -1;
    }
    data[0].effective &= ~(1u << CAP_IPC_LOCK);
    data[0].permitted &= ~(1u << CAP_IPC_LOCK);
    data[0].inheritable &= ~(1u << CAP_IPC_LOCK);
    return (int) syscall(SYS_capset, &header, data);
}

TEST(VrixMemState, RefusedLockReportsMlock)
{
    // The child leaves through _exit, which skips the exit handlers inherited from the test
    // runner. Its exit code tells which step failed, from 10 for the set-up to 14 for a leak.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit zero = {0, 0};
        if (setrlimit(RLIMIT_MEMLOCK, &zero) != 0 || drop_ipc_lock() != 0) {
            _exit(10);
        }
        if (vrix_mem_init() != 0) {
            _exit(11);
        }
        struct vrix_blob b = {};
        int rc = vrix_alloc(&b, 1);
        if (rc != -1 || vrix_errno != VRIX_ERR_MLOCK) {
            _exit(12);
        }
        // A failed lock must leave the blob empty, and the leak check below shows that the block
        // obtained before the lock was given back.
        if (b.data != nullptr || b.size != 0 || b.allocated != 0) {
            _exit(13);
        }
        if (__lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check() != 0) {
            _exit(14);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
