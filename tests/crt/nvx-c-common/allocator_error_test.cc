/*
 * Checks the allocator functions and the error functions of the common library through their
 * public calls. The allocator half covers packed, resized, aligned and zeroed blocks, a minimal
 * allocator whose missing callbacks must be made up for, and misuse that ends the process. The
 * error half covers the lookup of texts by code, registration of further tables, handlers and the
 * translation of errno values. The last error belongs to a thread while the global handler and the
 * registered tables are shared, so tests that change shared state put it back before they end.
 */
#include "test_support.h"

#include <nvx/common/assert.h>

#include <cerrno>
#include <cstring>
#include <thread>

using namespace nvx_test;

TEST(Allocator, AcquireManyPacksEightByteAlignedSubBlocks) {
    void *first = nullptr;
    void *second = nullptr;
    // Sizes 3 and 5 are each rounded up to 8, giving a 16-byte block with the second part at
    // offset 8. The casts matter: the arguments are variadic, so an int literal would not be
    // converted to size_t.
    void *block = nvx_mem_acquire_many(nvx_default_allocator(), 2, &first, (size_t)3, &second, (size_t)5);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(first, block);
    EXPECT_EQ(static_cast<uint8_t *>(second), static_cast<uint8_t *>(first) + 8);
    /* The whole 16 bytes are usable (ASan would flag an overrun). */
    memset(block, 0xAB, 16);
    nvx_mem_release(nvx_default_allocator(), block);
}

TEST(Allocator, AcquireManyWithNothingToAllocateReturnsNullAndKeepsLastError) {
    // Sets a known code first, so the last check can tell that neither empty request raised an
    // error. Null here means nothing to allocate, not failure.
    nvx_raise_error(NVX_ERROR_INVALID_STATE);
    void *p = nullptr;
    EXPECT_EQ(nvx_mem_acquire_many(nvx_default_allocator(), 1, &p, (size_t)0), nullptr);
    EXPECT_EQ(nvx_mem_acquire_many(nvx_default_allocator(), 0), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_STATE);
}

static void *s_plain_acquire(nvx_allocator *, size_t size) {
    return malloc(size);
}
static void s_plain_release(nvx_allocator *, void *ptr) {
    free(ptr);
}

TEST(Allocator, ReallocWithoutReallocFunctionCopiesAndZeroesTail) {
    // Only acquire and release are given, so resizing and zeroed allocation must be built from
    // these two.
    nvx_allocator minimal = {s_plain_acquire, s_plain_release, nullptr, nullptr, nullptr};
    uint8_t *p = static_cast<uint8_t *>(nvx_mem_acquire(&minimal, 4));
    memcpy(p, "\x01\x02\x03\x04", 4);
    // The pointer is passed by address because the contents may move to a new block; p is then
    // updated in place. The 4 old bytes are kept and bytes 4 to 9 must read as zero.
    ASSERT_EQ(nvx_mem_realloc(&minimal, reinterpret_cast<void **>(&p), 4, 10), NVX_OP_SUCCESS);
    const uint8_t expected[10] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(p, expected, 10), 0);
    /* calloc falls back to acquire-and-zero. */
    uint8_t *z = static_cast<uint8_t *>(nvx_mem_calloc(&minimal, 3, 7));
    // 3 elements of 7 bytes make 21 bytes to check.
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(z[i], 0);
    }
    nvx_mem_release(&minimal, z);
    // Resizing to 0 releases the block and sets p to null, so no release follows.
    ASSERT_EQ(nvx_mem_realloc(&minimal, reinterpret_cast<void **>(&p), 10, 0), NVX_OP_SUCCESS);
    EXPECT_EQ(p, nullptr);
}

TEST(Allocator, DefaultReallocGrowsKeepingContents) {
    char *p = static_cast<char *>(nvx_mem_acquire(nvx_default_allocator(), 5));
    memcpy(p, "hello", 5);
    ASSERT_EQ(nvx_mem_realloc(nvx_default_allocator(), reinterpret_cast<void **>(&p), 5, 4096), NVX_OP_SUCCESS);
    EXPECT_EQ(memcmp(p, "hello", 5), 0);
    // Writes the rest of the new block, 5 + 4091 = 4096 bytes, so that a block which is too small
    // shows up under a memory checker.
    memset(p + 5, 'x', 4091);
    nvx_mem_release(nvx_default_allocator(), p);
}

TEST(Allocator, AlignedAllocatorsFollowTheAlignmentRule) {
    // Repeated because a single block can be well aligned by chance.
    for (int i = 0; i < 8; ++i) {
        // 4096 is the largest size that gets 16-byte alignment; one byte more moves to 64.
        void *small = nvx_mem_acquire(nvx_aligned_allocator(), 4096);
        void *large = nvx_mem_acquire(nvx_aligned_allocator(), 4097);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 64, 0u);
        nvx_mem_release(nvx_aligned_allocator(), small);
        nvx_mem_release(nvx_aligned_allocator(), large);
    }
    // An alignment must be a power of two and at least the size of a pointer: 24 fails the first
    // rule, 4 the second, and 0 is refused too.
    struct Case {
        size_t alignment;
        bool ok;
    } cases[] = {{24, false}, {4, false}, {0, false}, {8, true}, {32, true}, {4096, true}};
    for (const auto &c : cases) {
        // Clears the code left by an earlier refused case, so the error checked below belongs to
        // this call.
        nvx_reset_error();
        nvx_allocator *alloc = nvx_explicit_aligned_allocator_new(c.alignment);
        EXPECT_EQ(alloc != nullptr, c.ok) << c.alignment;
        if (alloc) {
            void *p = nvx_mem_calloc(alloc, 3, 100);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
            nvx_mem_release(alloc, p);
            // The allocator goes last, since its block has to be released through it.
            nvx_explicit_aligned_allocator_destroy(alloc);
        } else {
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
        }
    }
}

TEST(Allocator, SecureZeroAndReleaseOfNull) {
    uint8_t bytes[8];
    memset(bytes, 0xFF, sizeof(bytes));
    nvx_secure_zero(bytes, sizeof(bytes));
    EXPECT_TRUE(nvx_is_mem_zeroed(bytes, sizeof(bytes)));
    // A null pointer is accepted even with a non-zero length, and releasing null is likewise
    // harmless.
    nvx_secure_zero(nullptr, 4);
    nvx_mem_release(nvx_default_allocator(), nullptr);
}

TEST(AllocatorDeathTest, MisuseIsFatal) {
    // The threadsafe style runs the test binary afresh for each death check instead of continuing
    // in a forked copy, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The missing allocator is fatal even though there is nothing to release; null is allowed only
    // for the block.
    EXPECT_DEATH(nvx_mem_release(nullptr, nullptr), "Fatal error condition occurred");
    EXPECT_DEATH(nvx_mem_acquire(nvx_default_allocator(), 0), "size != 0");
}

TEST(Errors, TextsOfRegisteredAndUnknownCodes) {
    EXPECT_STREQ(nvx_error_str(1), "Out of memory.");
    EXPECT_STREQ(nvx_error_debug_str(1), "nvx-c-common: NVX_ERROR_OOM, Out of memory.");
    EXPECT_STREQ(nvx_error_name(NVX_ERROR_INVALID_XML), "NVX_ERROR_INVALID_XML");
    EXPECT_STREQ(nvx_error_lib_name(NVX_ERROR_EXTERNAL_REQUEST_SHUTDOWN), "nvx-c-common");
    EXPECT_STREQ(nvx_error_str(NVX_ERROR_EXTERNAL_REQUEST_SHUTDOWN), "Shutdown by external request.");
    // None of these codes has an entry. They include values outside the table range, such as
    // 0x8000 and -1, which must give the fallback text and not an out-of-range read.
    for (int code : {64, 0x7FFF + 1, 0x0400, 0x3C00 + 5, -1}) {
        EXPECT_STREQ(nvx_error_name(code), "Unknown Error Code") << code;
        EXPECT_STREQ(nvx_error_debug_str(code), "Unknown Error Code") << code;
    }
}

TEST(Errors, RegisteringAnotherSlotAndUnregistering) {
    static const nvx_error_info entries[] = {
        NVX_DEFINE_ERROR_INFO(0x0800, "First.", "nvx-c-http"),
        NVX_DEFINE_ERROR_INFO(0x0801, "Second.", "nvx-c-http"),
    };
    static const nvx_error_info_list list = {entries, 2};
    nvx_register_error_info(&list);
    EXPECT_STREQ(nvx_error_str(0x0801), "Second.");
    // The name part is the first macro argument as written, so a bare number shows up as 0x0800
    // where a constant would show its name.
    EXPECT_STREQ(nvx_error_debug_str(0x0800), "nvx-c-http: 0x0800, First.");
    // One past the last entry of a registered list still gives the fallback text.
    EXPECT_STREQ(nvx_error_str(0x0802), "Unknown Error Code");
    nvx_unregister_error_info(&list);
    EXPECT_STREQ(nvx_error_str(0x0801), "Unknown Error Code");
}

struct HandlerLog {
    int calls = 0;
    int last_code = 0;
    void *last_context = nullptr;
};

// The context is the log itself, so recording it lets a test check that each handler gets the
// pointer it was set with.
static void s_record(int err, void *ctx) {
    auto *log = static_cast<HandlerLog *>(ctx);
    log->calls++;
    log->last_code = err;
    log->last_context = ctx;
}

TEST(Errors, ThreadHandlerWinsOverGlobalHandler) {
    HandlerLog global_log, thread_log;
    nvx_set_global_error_handler_fn(s_record, &global_log);
    nvx_set_thread_local_error_handler_fn(s_record, &thread_log);
    nvx_raise_error(NVX_ERROR_UNKNOWN);
    EXPECT_EQ(thread_log.calls, 1);
    EXPECT_EQ(thread_log.last_context, &thread_log);
    EXPECT_EQ(global_log.calls, 0);

    // Setting a handler returns the previous one. With the thread's handler removed, the next
    // error reaches the global one.
    EXPECT_EQ(nvx_set_thread_local_error_handler_fn(nullptr, nullptr), s_record);
    nvx_raise_error(NVX_ERROR_OOM);
    EXPECT_EQ(global_log.calls, 1);
    EXPECT_EQ(global_log.last_code, NVX_ERROR_OOM);

    /* Restoring and resetting call no handler. */
    nvx_restore_error(NVX_ERROR_SHORT_BUFFER);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_SHORT_BUFFER);
    nvx_reset_error();
    EXPECT_EQ(nvx_last_error(), 0);
    EXPECT_EQ(global_log.calls, 1);
    // The global handler must be removed here, because it points at global_log on this stack frame
    // and would outlive it.
    nvx_set_global_error_handler_fn(nullptr, nullptr);
}

TEST(Errors, LastErrorIsPerThreadAndHelpersFallBack) {
    nvx_raise_error(NVX_ERROR_INVALID_INDEX);
    // A new thread starts with no last error, and the one it raises must not replace the code held
    // by this thread.
    std::thread other([] {
        EXPECT_EQ(nvx_last_error(), 0);
        nvx_raise_error(NVX_ERROR_OOM);
    });
    other.join();
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_INDEX);

    nvx_reset_error();
    EXPECT_EQ(nvx_last_error_or_unknown_error(), NVX_ERROR_UNKNOWN);
    EXPECT_EQ(nvx_error_or_unknown_error(0), NVX_ERROR_UNKNOWN);
    EXPECT_EQ(nvx_error_or_unknown_error(7), 7);
    nvx_restore_error(9);
    // The first non-zero value wins: the argument, then the last error, then NVX_ERROR_UNKNOWN. So
    // 0 gives the stored 9, while 4 is returned as it is.
    EXPECT_EQ(nvx_error_or_last_error_or_unknown_error(0), 9);
    EXPECT_EQ(nvx_error_or_last_error_or_unknown_error(4), 4);
}

// A specific errno is translated whatever general fallback is given, and EIO has no translation
// and yields the fallback. EINVAL depends on the fallback: it becomes NVX_ERROR_INVALID_ARGUMENT
// with the general one, but a more specific one such as NVX_ERROR_FILE_WRITE_FAILURE is kept.
TEST(Errors, TranslationOfOperatingSystemErrors) {
    struct Case {
        int errno_value;
        int fallback;
        int expected;
    } cases[] = {
        {EPERM, NVX_ERROR_SYS_CALL_FAILURE, NVX_ERROR_NO_PERMISSION},
        {EACCES, NVX_ERROR_SYS_CALL_FAILURE, NVX_ERROR_NO_PERMISSION},
        {ENOENT, NVX_ERROR_SYS_CALL_FAILURE, NVX_ERROR_FILE_INVALID_PATH},
        {ENAMETOOLONG, NVX_ERROR_SYS_CALL_FAILURE, NVX_ERROR_FILE_INVALID_PATH},
        {ENOMEM, NVX_ERROR_SYS_CALL_FAILURE, NVX_ERROR_OOM},
        {EMFILE, NVX_ERROR_SYS_CALL_FAILURE, NVX_ERROR_MAX_FDS_EXCEEDED},
        {ENOSPC, NVX_ERROR_SYS_CALL_FAILURE, NVX_ERROR_NO_SPACE},
        {ENOTEMPTY, NVX_ERROR_SYS_CALL_FAILURE, NVX_ERROR_DIRECTORY_NOT_EMPTY},
        {EINVAL, NVX_ERROR_SYS_CALL_FAILURE, NVX_ERROR_INVALID_ARGUMENT},
        {EINVAL, NVX_ERROR_FILE_WRITE_FAILURE, NVX_ERROR_FILE_WRITE_FAILURE},
        {EIO, NVX_ERROR_FILE_READ_FAILURE, NVX_ERROR_FILE_READ_FAILURE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(nvx_translate_and_raise_io_error_or(c.errno_value, c.fallback), NVX_OP_ERR);
        EXPECT_EQ(nvx_last_error(), c.expected) << strerror(c.errno_value);
    }
    // The short form behaves as if NVX_ERROR_SYS_CALL_FAILURE were the fallback, so EINVAL is
    // translated and EIO is not.
    nvx_translate_and_raise_io_error(EINVAL);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    nvx_translate_and_raise_io_error(EIO);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_SYS_CALL_FAILURE);
}
