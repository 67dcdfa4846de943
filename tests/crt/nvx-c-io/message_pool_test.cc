// Message pools: segment choice by size hint, capacities, wiping and the number of kept segments.

#include "io_test_util.h"

#include <nvx/io/message_pool.h>

#include <map>

using namespace io_test;

namespace {

struct CountingAllocator {
    nvx_allocator base{};
    std::map<void *, size_t> live;
    int frees = 0;
    CountingAllocator() {
        base.mem_acquire = [](nvx_allocator *a, size_t size) -> void * {
            void *p = malloc(size);
            reinterpret_cast<CountingAllocator *>(a)->live[p] = size;
            return p;
        };
        base.mem_release = [](nvx_allocator *a, void *p) {
            auto *self = reinterpret_cast<CountingAllocator *>(a);
            self->live.erase(p);
            self->frees++;
            free(p);
        };
    }
};

struct Pool {
    nvx_message_pool pool{};
    explicit Pool(nvx_allocator *alloc) {
        nvx_message_pool_creation_args args{16384, 4, 128, 4};
        EXPECT_EQ(0, nvx_message_pool_init(&pool, alloc, &args));
    }
    ~Pool() { nvx_message_pool_clean_up(&pool); }
};

TEST(MessagePool, CapacityFollowsTheHint) {
    Pool p(nvx_default_allocator());
    struct {
        size_t hint;
        size_t capacity;
        bool large;
    } cases[] = {{100000, 16384, true}, {16384, 16384, true}, {129, 129, true}, {128, 128, false}, {0, 0, false}};
    for (const auto &c : cases) {
        nvx_io_message *message = nvx_message_pool_acquire(&p.pool, NVX_IO_MESSAGE_APPLICATION_DATA, c.hint);
        ASSERT_NE(nullptr, message);
        EXPECT_EQ(c.capacity, message->message_data.capacity) << c.hint;
        EXPECT_EQ(0u, message->message_data.len);
        EXPECT_EQ(0u, message->consumed_bytes);
        EXPECT_EQ(0, message->message_tag);
        size_t large_before = nvx_array_list_length(&p.pool.large_pool.stack);
        size_t small_before = nvx_array_list_length(&p.pool.small_pool.stack);
        nvx_mem_release(message->allocator, message);
        /* Returned to the pool it came from. */
        EXPECT_EQ(large_before + (c.large ? 1 : 0), nvx_array_list_length(&p.pool.large_pool.stack)) << c.hint;
        EXPECT_EQ(small_before + (c.large ? 0 : 1), nvx_array_list_length(&p.pool.small_pool.stack)) << c.hint;
    }
}

TEST(MessagePool, ReleaseWipesTheUsedBytes) {
    Pool p(nvx_default_allocator());
    nvx_io_message *message = nvx_message_pool_acquire(&p.pool, NVX_IO_MESSAGE_APPLICATION_DATA, 64);
    uint8_t *data = message->message_data.buffer;
    memset(data, 0x5A, 10);
    message->message_data.len = 10;
    nvx_mem_release(message->allocator, message);
    EXPECT_EQ(nullptr, message->allocator);
    nvx_io_message *again = nvx_message_pool_acquire(&p.pool, NVX_IO_MESSAGE_APPLICATION_DATA, 64);
    ASSERT_EQ(data, again->message_data.buffer); /* last in, first out */
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(0, data[i]) << i;
    }
    nvx_mem_release(again->allocator, again);
}

TEST(MessagePool, KeepsAtMostFourFreeSegments) {
    CountingAllocator alloc;
    {
        Pool p(&alloc.base);
        std::vector<nvx_io_message *> out;
        for (int i = 0; i < 5; ++i) {
            out.push_back(nvx_message_pool_acquire(&p.pool, NVX_IO_MESSAGE_APPLICATION_DATA, 1000));
        }
        EXPECT_EQ(0u, nvx_array_list_length(&p.pool.large_pool.stack));
        int frees_before = alloc.frees;
        for (nvx_io_message *m : out) {
            nvx_mem_release(m->allocator, m);
        }
        EXPECT_EQ(4u, nvx_array_list_length(&p.pool.large_pool.stack));
        EXPECT_EQ(frees_before + 1, alloc.frees); /* the fifth was freed */
    }
    EXPECT_TRUE(alloc.live.empty());
}

TEST(MemoryPool, AcquireReleaseOrder) {
    nvx_memory_pool pool;
    ASSERT_EQ(0, nvx_memory_pool_init(&pool, nvx_default_allocator(), 2, 64));
    void *a = nvx_memory_pool_acquire(&pool);
    void *b = nvx_memory_pool_acquire(&pool);
    void *c = nvx_memory_pool_acquire(&pool); /* beyond the kept ones: allocated */
    nvx_memory_pool_release(&pool, a);
    nvx_memory_pool_release(&pool, b);
    nvx_memory_pool_release(&pool, c); /* two kept already: freed */
    EXPECT_EQ(b, nvx_memory_pool_acquire(&pool));
    nvx_memory_pool_release(&pool, b);
    nvx_memory_pool_clean_up(&pool);
}

}  // namespace
