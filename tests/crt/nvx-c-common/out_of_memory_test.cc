// Running out of memory is an error the caller sees, never the end of the process: every allocation
// entry point returns null (or NVX_OP_ERR) with NVX_ERROR_OOM, and the containers built on them fail
// cleanly, free what they took and stay usable.
#include "test_support.h"

#include "../../support/FailingAllocator.h"

#include <nvx/common/array_list.h>
#include <nvx/common/big_int.h>
#include <nvx/common/cache.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/common/task_scheduler.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Under the sanitizers an impossible request would otherwise be reported and end the program before the
// allocator could answer it.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"), used)) const char *__tsan_default_options() {
    return "allocator_may_return_null=1";
}

using nvx_test::FailingAllocator;

namespace {

constexpr size_t kImpossible = SIZE_MAX / 2;

TEST(OutOfMemory, ProvidedAllocatorsReturnNullWithTheError) {
    nvx_allocator *aligned = nvx_explicit_aligned_allocator_new(64);
    ASSERT_NE(aligned, nullptr);
    for (nvx_allocator *allocator : {nvx_default_allocator(), nvx_aligned_allocator(), aligned}) {
        nvx_reset_error();
        EXPECT_EQ(nvx_mem_acquire(allocator, kImpossible), nullptr);
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_OOM);

        nvx_reset_error();
        EXPECT_EQ(nvx_mem_calloc(allocator, 1, kImpossible), nullptr);
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_OOM);

        void *first = nullptr;
        void *second = nullptr;
        nvx_reset_error();
        EXPECT_EQ(nvx_mem_acquire_many(allocator, 2, &first, (size_t)8, &second, kImpossible), nullptr);
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_OOM);
        EXPECT_EQ(first, nullptr);

        /* A failed growth keeps the old block and its bytes: the caller still owns them. */
        char *block = static_cast<char *>(nvx_mem_acquire(allocator, 6));
        ASSERT_NE(block, nullptr);
        memcpy(block, "kept!", 6);
        void *ptr = block;
        nvx_reset_error();
        EXPECT_EQ(nvx_mem_realloc(allocator, &ptr, 6, kImpossible), NVX_OP_ERR);
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_OOM);
        EXPECT_EQ(ptr, block);
        EXPECT_STREQ(static_cast<char *>(ptr), "kept!");
        nvx_mem_release(allocator, ptr);
    }
    nvx_explicit_aligned_allocator_destroy(aligned);
}

TEST(OutOfMemory, AnAllocatorThatReturnsNullRaisesTheError) {
    FailingAllocator failing;
    failing.Arm(1);
    nvx_reset_error();
    EXPECT_EQ(nvx_mem_acquire(failing.get(), 16), nullptr);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OOM);

    /* Without a realloc function the old block survives a failed growth too. */
    nvx_allocator minimal = *failing.get();
    minimal.mem_realloc = nullptr;
    failing.Disarm();
    void *ptr = nvx_mem_acquire(&minimal, 4);
    ASSERT_NE(ptr, nullptr);
    void *before = ptr;
    failing.Arm(1);
    EXPECT_EQ(nvx_mem_realloc(&minimal, &ptr, 4, 64), NVX_OP_ERR);
    EXPECT_EQ(ptr, before);
    failing.Disarm();
    nvx_mem_release(&minimal, ptr);
    EXPECT_EQ(failing.live.load(), 0);
}

/*
 * One operation run with its Nth allocation failing, for N = 1, 2, ... until it needs no more: each run
 * either succeeds or fails with NVX_ERROR_OOM, and releases everything it took (counted here; ASan's leak
 * check at exit sees the rest). `op` returns whether it succeeded and cleans up after itself either way.
 */
struct Case {
    const char *name;
    std::function<bool(nvx_allocator *)> op;
};

void RunWithEveryAllocationFailing(const Case &c) {
    FailingAllocator failing;
    for (size_t n = 1; n < 10000; ++n) {
        failing.Arm(n, /*keepFailing=*/false);
        nvx_reset_error();
        bool ok = c.op(failing.get());
        size_t failures = failing.failures.load();
        failing.Disarm();
        EXPECT_EQ(failing.live.load(), 0) << c.name << ": leak with allocation " << n << " failing";
        if (failures == 0) {
            EXPECT_TRUE(ok) << c.name << " fails with memory to spare";
            return;
        }
        if (!ok) {
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_OOM) << c.name << " with allocation " << n << " failing";
        }
    }
    ADD_FAILURE() << c.name << " never finished";
}

bool FillByteBuf(nvx_allocator *allocator) {
    nvx_byte_buf buf;
    bool ok = nvx_byte_buf_init(&buf, allocator, 4) == NVX_OP_SUCCESS;
    std::string expected;
    const nvx_byte_cursor piece = nvx_byte_cursor_from_c_str("0123456789");
    for (int i = 0; ok && i < 20; ++i) {
        ok = nvx_byte_buf_append_dynamic(&buf, &piece) == NVX_OP_SUCCESS;
        if (ok) {
            expected += "0123456789";
        }
    }
    /* What was appended before a failure is still there. */
    EXPECT_EQ(nvx_test::Str(buf), expected);
    ok = ok && nvx_byte_buf_reserve(&buf, 4096) == NVX_OP_SUCCESS;
    nvx_byte_buf copy;
    ok = ok && nvx_byte_buf_init_copy(&copy, allocator, &buf) == NVX_OP_SUCCESS;
    if (ok) {
        EXPECT_EQ(nvx_test::Str(copy), expected);
        nvx_byte_buf_clean_up(&copy);
    }
    nvx_byte_buf_clean_up(&buf);
    return ok;
}

bool MakeStrings(nvx_allocator *allocator) {
    nvx_string *a = nvx_string_new_from_c_str(allocator, "first");
    nvx_string *b = a ? nvx_string_new_from_string(allocator, a) : nullptr;
    bool ok = b != nullptr;
    if (ok) {
        EXPECT_STREQ(nvx_string_c_str(b), "first");
    }
    nvx_string_destroy(a);
    nvx_string_destroy(b);
    return ok;
}

bool GrowArrayList(nvx_allocator *allocator) {
    nvx_array_list list;
    bool ok = nvx_array_list_init_dynamic(&list, allocator, 2, sizeof(uint64_t)) == NVX_OP_SUCCESS;
    for (uint64_t i = 0; ok && i < 100; ++i) {
        ok = nvx_array_list_push_back(&list, &i) == NVX_OP_SUCCESS;
    }
    /* Every element pushed before a failure is intact. */
    for (size_t i = 0; i < nvx_array_list_length(&list); ++i) {
        uint64_t value = 0;
        nvx_array_list_get_at(&list, &value, i);
        EXPECT_EQ(value, i);
    }
    nvx_array_list copy;
    if (ok && nvx_array_list_init_dynamic(&copy, allocator, 0, sizeof(uint64_t)) == NVX_OP_SUCCESS) {
        ok = nvx_array_list_copy(&list, &copy) == NVX_OP_SUCCESS;
        nvx_array_list_clean_up(&copy);
    } else {
        ok = false;
    }
    ok = ok && nvx_array_list_shrink_to_fit(&list) == NVX_OP_SUCCESS;
    nvx_array_list_clean_up(&list);
    return ok;
}

bool FillHashTable(nvx_allocator *allocator) {
    static uint64_t keys[64];
    nvx_hash_table table;
    bool ok = nvx_hash_table_init(&table, allocator, 4, nvx_hash_ptr, nvx_ptr_eq, nullptr, nullptr) == NVX_OP_SUCCESS;
    if (!ok) {
        nvx_hash_table_clean_up(&table);
        return false;
    }
    size_t stored = 0;
    for (size_t i = 0; ok && i < 64; ++i) {
        ok = nvx_hash_table_put(&table, &keys[i], &keys[i], nullptr) == NVX_OP_SUCCESS;
        stored += ok;
    }
    /* A failed growth keeps every entry already in the table. */
    EXPECT_EQ(nvx_hash_table_get_entry_count(&table), stored);
    for (size_t i = 0; i < stored; ++i) {
        nvx_hash_element *element = nullptr;
        nvx_hash_table_find(&table, &keys[i], &element);
        EXPECT_NE(element, nullptr);
    }
    nvx_hash_table_clean_up(&table);
    return ok;
}

bool FillLruCache(nvx_allocator *allocator) {
    nvx_cache *cache = nvx_cache_new_lru(allocator, nvx_hash_c_string, nvx_hash_callback_c_str_eq, nullptr,
                                         [](void *value) { nvx_string_destroy(static_cast<nvx_string *>(value)); }, 4);
    if (!cache) {
        return false;
    }
    static const char *names[] = {"a", "b", "c", "d", "e", "f", "g"};
    bool ok = true;
    for (const char *name : names) {
        nvx_string *value = nvx_string_new_from_c_str(allocator, name);
        if (!value) {
            ok = false;
            break;
        }
        if (nvx_cache_put(cache, name, value)) {
            nvx_string_destroy(value);
            ok = false;
            break;
        }
    }
    nvx_cache_destroy(cache);
    return ok;
}

bool ParseBigDecimal(nvx_allocator *allocator) {
    nvx_big_decimal *decimal = nvx_big_decimal_new_from_cursor(
        allocator, nvx_byte_cursor_from_c_str("-123456789012345678901234567890.125e-3"));
    nvx_big_integer *integer =
        nvx_big_integer_new_from_cursor(allocator, nvx_byte_cursor_from_c_str("98765432109876543210987654321"));
    bool ok = decimal && integer;
    if (integer) {
        nvx_byte_buf text;
        nvx_byte_buf_init(&text, nvx_default_allocator(), 64);
        EXPECT_EQ(nvx_byte_buf_append_big_integer(&text, integer), NVX_OP_SUCCESS);
        EXPECT_EQ(nvx_test::Str(text), "98765432109876543210987654321");
        nvx_byte_buf_clean_up(&text);
    }
    nvx_big_decimal_destroy(decimal);
    nvx_big_integer_destroy(integer);
    return ok;
}

/* The standard logger: a writer, a formatter and a background channel with its thread. */
bool StartLogger(nvx_allocator *allocator) {
    FILE *sink = tmpfile();
    if (!sink) {
        ADD_FAILURE() << "no temporary file";
        return false;
    }
    nvx_logger_standard_options options{NVX_LL_INFO, nullptr, sink};
    nvx_logger logger;
    bool ok = nvx_logger_init_standard(&logger, allocator, &options) == NVX_OP_SUCCESS;
    if (ok) {
        /* A line that cannot get memory is dropped, not the logger. */
        logger.vtable->log(&logger, NVX_LL_ERROR, NVX_LS_COMMON_GENERAL, "line %d", 1);
        nvx_logger_clean_up(&logger);
    }
    fclose(sink);
    return ok;
}

TEST(OutOfMemory, EveryAllocationOfTheContainersMayFail) {
    const Case cases[] = {
        {"byte buffer", FillByteBuf},
        {"strings", MakeStrings},
        {"array list", GrowArrayList},
        {"hash table", FillHashTable},
        {"LRU cache", FillLruCache},
        {"big numbers", ParseBigDecimal},
        {"standard logger", StartLogger},
    };
    for (const Case &c : cases) {
        RunWithEveryAllocationFailing(c);
    }
}

TEST(OutOfMemory, SchedulerRunsEveryTaskInOrderWhenItsQueueCannotGrow) {
    FailingAllocator failing;
    nvx_task_scheduler scheduler;
    ASSERT_EQ(nvx_task_scheduler_init(&scheduler, failing.get()), NVX_OP_SUCCESS);
    /* From here on the queue cannot grow: later tasks go to the fallback list. */
    failing.Arm(1);
    std::vector<int> order;
    struct Entry {
        nvx_task task;
        std::vector<int> *order;
        int id;
    };
    std::vector<Entry> entries(40);
    for (int i = 0; i < 40; ++i) {
        entries[i].order = &order;
        entries[i].id = i;
        nvx_task_init(
            &entries[i].task,
            [](nvx_task *, void *arg, nvx_task_status status) {
                auto *entry = static_cast<Entry *>(arg);
                EXPECT_EQ(status, NVX_TASK_STATUS_RUN_READY);
                entry->order->push_back(entry->id);
            },
            &entries[i],
            "oom_order");
        /* Scheduled out of order: run times 39, 38, ... 0. */
        nvx_task_scheduler_schedule_future(&scheduler, &entries[i].task, 100 + (uint64_t)(39 - i));
    }
    EXPECT_GT(failing.failures.load(), 0u);
    nvx_task_scheduler_run_all(&scheduler, 1000);
    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(order[i], 39 - i);
    }
    failing.Disarm();
    nvx_task_scheduler_clean_up(&scheduler);
    EXPECT_EQ(failing.live.load(), 0);
}

// A table whose set-up ran out of memory is an empty table to every call, never a crash: finding, removing,
// counting and walking find nothing, and adding fails with an error.
TEST(OutOfMemory, ATableThatCouldNotBeSetUpHoldsNothing) {
    FailingAllocator failing;
    failing.Arm(1);
    nvx_hash_table table;
    ASSERT_NE(nvx_hash_table_init(&table, failing.get(), 8, nvx_hash_c_string, nvx_hash_callback_c_str_eq, nullptr,
                                  nullptr),
              NVX_OP_SUCCESS);
    failing.Disarm();
    const char *key = "key";
    nvx_hash_element *found = reinterpret_cast<nvx_hash_element *>(&table);
    EXPECT_EQ(nvx_hash_table_find(&table, key, &found), NVX_OP_SUCCESS);
    EXPECT_EQ(found, nullptr);
    int was_present = 1;
    nvx_hash_element removed{};
    EXPECT_EQ(nvx_hash_table_remove(&table, key, &removed, &was_present), NVX_OP_SUCCESS);
    EXPECT_EQ(was_present, 0);
    EXPECT_EQ(nvx_hash_table_get_entry_count(&table), 0u);
    nvx_hash_iter iter = nvx_hash_iter_begin(&table);
    EXPECT_TRUE(nvx_hash_iter_done(&iter));
    EXPECT_NE(nvx_hash_table_put(&table, key, nullptr, nullptr), NVX_OP_SUCCESS);
    nvx_hash_table_clean_up(&table);
    EXPECT_EQ(failing.live.load(), 0);
}

}  // namespace
