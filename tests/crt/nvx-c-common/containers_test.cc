#include "test_support.h"

#include <nvx/common/array_list.h>
#include <nvx/common/cache.h>
#include <nvx/common/linked_hash_table.h>
#include <nvx/common/priority_queue.h>

#include <algorithm>
#include <random>
#include <set>

using namespace nvx_test;

TEST(ArrayList, DynamicGrowthDoublesOrJumpsToTheIndex) {
    nvx_array_list list;
    ASSERT_EQ(nvx_array_list_init_dynamic(&list, nvx_default_allocator(), 4, 8), NVX_OP_SUCCESS);
    for (uint64_t i = 0; i < 4; ++i) {
        ASSERT_EQ(nvx_array_list_push_back(&list, &i), NVX_OP_SUCCESS);
    }
    EXPECT_EQ(list.current_size, 32u);
    uint64_t five = 5;
    ASSERT_EQ(nvx_array_list_push_back(&list, &five), NVX_OP_SUCCESS);
    EXPECT_EQ(list.current_size, 64u);
    ASSERT_EQ(nvx_array_list_ensure_capacity(&list, 20), NVX_OP_SUCCESS);
    EXPECT_EQ(list.current_size, 168u);
    EXPECT_EQ(nvx_array_list_capacity(&list), 21u);

    uint64_t value = 0;
    ASSERT_EQ(nvx_array_list_get_at(&list, &value, 4), NVX_OP_SUCCESS);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(nvx_array_list_get_at(&list, &value, 5), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_INDEX);

    nvx_array_list_swap(&list, 0, 4);
    nvx_array_list_get_at(&list, &value, 0);
    EXPECT_EQ(value, 5u);

    size_t size = 0;
    EXPECT_EQ(nvx_array_list_calc_necessary_size(&list, SIZE_MAX, &size), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OVERFLOW_DETECTED);
    nvx_array_list_clean_up(&list);
    EXPECT_EQ(list.data, nullptr);
}

TEST(ArrayList, StaticModeLimitsAndErrors) {
    uint32_t storage[2];
    nvx_array_list list;
    nvx_array_list_init_static(&list, storage, 2, sizeof(uint32_t));
    uint32_t v = 7;
    EXPECT_EQ(nvx_array_list_pop_back(&list), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_LIST_EMPTY);
    ASSERT_EQ(nvx_array_list_push_back(&list, &v), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_array_list_push_back(&list, &v), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_array_list_push_back(&list, &v), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_LIST_EXCEEDS_MAX_SIZE);
    EXPECT_EQ(nvx_array_list_length(&list), 2u);
    EXPECT_EQ(nvx_array_list_shrink_to_fit(&list), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_LIST_STATIC_MODE_CANT_SHRINK);
    ASSERT_EQ(nvx_array_list_pop_back(&list), NVX_OP_SUCCESS);
    EXPECT_EQ(storage[1], 0u);

    /* Copy into a too-small static list fails; into a dynamic one it allocates exactly. */
    uint32_t big_storage[3] = {1, 2, 3};
    nvx_array_list three;
    nvx_array_list_init_static_from_initialized(&three, big_storage, 3, sizeof(uint32_t));
    EXPECT_EQ(nvx_array_list_copy(&three, &list), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_DEST_COPY_TOO_SMALL);
    nvx_array_list dynamic;
    nvx_array_list_init_dynamic(&dynamic, nvx_default_allocator(), 0, sizeof(uint32_t));
    ASSERT_EQ(nvx_array_list_copy(&three, &dynamic), NVX_OP_SUCCESS);
    EXPECT_EQ(dynamic.current_size, 12u);
    EXPECT_EQ(nvx_array_list_length(&dynamic), 3u);
    nvx_array_list_clear(&dynamic);
    ASSERT_EQ(nvx_array_list_shrink_to_fit(&dynamic), NVX_OP_SUCCESS);
    EXPECT_EQ(dynamic.data, nullptr);
    EXPECT_EQ(dynamic.current_size, 0u);
    nvx_array_list_clean_up(&dynamic);
}

TEST(ArrayList, SwapOfLargeItemsUsesChunks) {
    struct Big {
        uint8_t bytes[300];
    };
    nvx_array_list list;
    nvx_array_list_init_dynamic(&list, nvx_default_allocator(), 2, sizeof(Big));
    Big a, b;
    memset(a.bytes, 'a', sizeof(a.bytes));
    memset(b.bytes, 'b', sizeof(b.bytes));
    nvx_array_list_push_back(&list, &a);
    nvx_array_list_push_back(&list, &b);
    nvx_array_list_swap(&list, 0, 1);
    Big first;
    nvx_array_list_get_at(&list, &first, 0);
    EXPECT_TRUE(std::all_of(first.bytes, first.bytes + 300, [](uint8_t c) { return c == 'b'; }));
    nvx_array_list_clean_up(&list);
}

static int s_compare_ints(const void *a, const void *b) {
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

struct Tagged {
    int key;
    char tag;
};

static int s_compare_tagged(const void *a, const void *b) {
    return s_compare_ints(&static_cast<const Tagged *>(a)->key, &static_cast<const Tagged *>(b)->key);
}

TEST(PriorityQueue, PopsInOrderAndKeepsEqualItemsStable) {
    nvx_priority_queue queue;
    ASSERT_EQ(nvx_priority_queue_init_dynamic(&queue, nvx_default_allocator(), 0, sizeof(int), s_compare_ints),
              NVX_OP_SUCCESS);
    for (int v : {5, 3, 8, 1}) {
        ASSERT_EQ(nvx_priority_queue_push(&queue, &v), NVX_OP_SUCCESS);
    }
    int *top = nullptr;
    ASSERT_EQ(nvx_priority_queue_top(&queue, reinterpret_cast<void **>(&top)), NVX_OP_SUCCESS);
    EXPECT_EQ(*top, 1);
    std::vector<int> popped;
    int out;
    while (nvx_priority_queue_pop(&queue, &out) == NVX_OP_SUCCESS) {
        popped.push_back(out);
    }
    EXPECT_EQ(popped, (std::vector<int>{1, 3, 5, 8}));
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_PRIORITY_QUEUE_EMPTY);
    nvx_priority_queue_clean_up(&queue);

    nvx_priority_queue tagged;
    nvx_priority_queue_init_dynamic(&tagged, nvx_default_allocator(), 2, sizeof(Tagged), s_compare_tagged);
    Tagged first = {4, 'A'}, second = {4, 'B'};
    nvx_priority_queue_push(&tagged, &first);
    nvx_priority_queue_push(&tagged, &second);
    Tagged got;
    nvx_priority_queue_pop(&tagged, &got);
    EXPECT_EQ(got.tag, 'A');
    nvx_priority_queue_clean_up(&tagged);
}

TEST(PriorityQueue, RemovalByNodeMatchesAReferenceModel) {
    nvx_priority_queue queue;
    nvx_priority_queue_init_dynamic(&queue, nvx_default_allocator(), 4, sizeof(int), s_compare_ints);
    std::mt19937 rng(1234);
    const int count = 200;
    std::vector<nvx_priority_queue_node> nodes(count);
    std::vector<int> values(count);
    std::multiset<int> model;
    for (int i = 0; i < count; ++i) {
        values[i] = static_cast<int>(rng() % 1000);
        nvx_priority_queue_node_init(&nodes[i]);
        /* Every other item has no node, so back-pointer entries mix nulls and nodes. */
        ASSERT_EQ(nvx_priority_queue_push_ref(&queue, &values[i], i % 2 ? &nodes[i] : nullptr), NVX_OP_SUCCESS);
        model.insert(values[i]);
    }
    ASSERT_TRUE(nvx_priority_queue_is_valid(&queue));
    for (int i = 1; i < count; i += 4) {
        ASSERT_TRUE(nvx_priority_queue_node_is_in_queue(&nodes[i]));
        int removed = -1;
        ASSERT_EQ(nvx_priority_queue_remove(&queue, &removed, &nodes[i]), NVX_OP_SUCCESS);
        EXPECT_EQ(removed, values[i]);
        EXPECT_FALSE(nvx_priority_queue_node_is_in_queue(&nodes[i]));
        EXPECT_EQ(nvx_priority_queue_remove(&queue, &removed, &nodes[i]), NVX_OP_ERR);
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_PRIORITY_QUEUE_BAD_NODE);
        model.erase(model.find(values[i]));
    }
    std::vector<int> popped;
    int out;
    while (nvx_priority_queue_size(&queue) > 0) {
        nvx_priority_queue_pop(&queue, &out);
        popped.push_back(out);
    }
    EXPECT_EQ(popped, std::vector<int>(model.begin(), model.end()));
    nvx_priority_queue_clean_up(&queue);
}

TEST(PriorityQueue, ClearAndStaticQueues) {
    nvx_priority_queue queue;
    nvx_priority_queue_init_dynamic(&queue, nvx_default_allocator(), 2, sizeof(int), s_compare_ints);
    nvx_priority_queue_node a, b;
    int va = 1, vb = 2;
    nvx_priority_queue_push_ref(&queue, &va, &a);
    nvx_priority_queue_push_ref(&queue, &vb, &b);
    nvx_priority_queue_clear(&queue);
    EXPECT_FALSE(nvx_priority_queue_node_is_in_queue(&a));
    EXPECT_FALSE(nvx_priority_queue_node_is_in_queue(&b));
    EXPECT_EQ(nvx_priority_queue_size(&queue), 0u);
    nvx_priority_queue_clean_up(&queue);

    int heap[2];
    nvx_priority_queue fixed;
    nvx_priority_queue_init_static(&fixed, heap, 2, sizeof(int), s_compare_ints);
    nvx_priority_queue_node node;
    nvx_priority_queue_node_init(&node);
    EXPECT_EQ(nvx_priority_queue_push_ref(&fixed, &va, &node), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_UNSUPPORTED_OPERATION);
    EXPECT_EQ(nvx_priority_queue_size(&fixed), 0u);
    EXPECT_EQ(nvx_priority_queue_push(&fixed, &va), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_priority_queue_push(&fixed, &vb), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_priority_queue_push(&fixed, &vb), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_LIST_EXCEEDS_MAX_SIZE);
    EXPECT_EQ(nvx_priority_queue_capacity(&fixed), 2u);
    nvx_priority_queue_clean_up(&fixed);
}

/* Keys and values are heap-allocated uint64_t so destroy callbacks are checked by the leak checker. */
static uint64_t *NewU64(uint64_t v) {
    return new uint64_t(v);
}
static uint64_t s_hash_u64(const void *key) {
    return *static_cast<const uint64_t *>(key) * 0x9E3779B97F4A7C15ULL;
}
static void s_delete_u64(void *p) {
    delete static_cast<uint64_t *>(p);
}

static std::vector<uint64_t> IterationKeys(const nvx_linked_hash_table *table) {
    std::vector<uint64_t> keys;
    const nvx_linked_list *list = nvx_linked_hash_table_get_iteration_list(table);
    for (nvx_linked_list_node *node = nvx_linked_list_begin(list); node != nvx_linked_list_end(list);
         node = nvx_linked_list_next(node)) {
        auto *entry = NVX_CONTAINER_OF(node, nvx_linked_hash_table_node, node);
        keys.push_back(*static_cast<const uint64_t *>(entry->key));
    }
    return keys;
}

TEST(LinkedHashTable, KeepsInsertionOrderAndReplacementMovesToTheBack) {
    nvx_linked_hash_table table;
    ASSERT_EQ(nvx_linked_hash_table_init(&table, nvx_default_allocator(), s_hash_u64, nvx_hash_compare_uint64_t_eq,
                                         s_delete_u64, s_delete_u64, 4),
              NVX_OP_SUCCESS);
    for (uint64_t k : {1, 2, 3}) {
        ASSERT_EQ(nvx_linked_hash_table_put(&table, NewU64(k), NewU64(k * 10)), NVX_OP_SUCCESS);
    }
    /* A different key pointer with the same value replaces the entry; the old key and value are destroyed. */
    ASSERT_EQ(nvx_linked_hash_table_put(&table, NewU64(2), NewU64(200)), NVX_OP_SUCCESS);
    EXPECT_EQ(IterationKeys(&table), (std::vector<uint64_t>{1, 3, 2}));
    EXPECT_EQ(nvx_linked_hash_table_get_element_count(&table), 3u);

    uint64_t two = 2;
    void *value = nullptr;
    ASSERT_EQ(nvx_linked_hash_table_find(&table, &two, &value), NVX_OP_SUCCESS);
    EXPECT_EQ(*static_cast<uint64_t *>(value), 200u);
    uint64_t one = 1;
    nvx_linked_hash_table_find_and_move_to_back(&table, &one, &value);
    EXPECT_EQ(IterationKeys(&table), (std::vector<uint64_t>{3, 2, 1}));

    ASSERT_EQ(nvx_linked_hash_table_remove(&table, &two), NVX_OP_SUCCESS);
    EXPECT_EQ(IterationKeys(&table), (std::vector<uint64_t>{3, 1}));
    uint64_t missing = 99;
    nvx_linked_hash_table_find(&table, &missing, &value);
    EXPECT_EQ(value, nullptr);
    nvx_linked_hash_table_clear(&table);
    EXPECT_TRUE(nvx_linked_list_empty(nvx_linked_hash_table_get_iteration_list(&table)));
    nvx_linked_hash_table_put(&table, NewU64(5), NewU64(50));
    nvx_linked_hash_table_clean_up(&table);
}

static std::vector<uint64_t> CacheKeys(nvx_cache *cache) {
    return IterationKeys(&cache->table);
}

TEST(Cache, FifoAndLruEvictAsTheirPolicySays) {
    struct Case {
        bool lru;
        std::vector<uint64_t> survivors;
    } cases[] = {{false, {2, 3}}, {true, {1, 3}}};
    for (const auto &c : cases) {
        auto *make = c.lru ? nvx_cache_new_lru : nvx_cache_new_fifo;
        nvx_cache *cache =
            make(nvx_default_allocator(), s_hash_u64, nvx_hash_compare_uint64_t_eq, s_delete_u64, s_delete_u64, 2);
        ASSERT_NE(cache, nullptr);
        nvx_cache_put(cache, NewU64(1), NewU64(10));
        nvx_cache_put(cache, NewU64(2), NewU64(20));
        uint64_t one = 1;
        void *value = nullptr;
        nvx_cache_find(cache, &one, &value);
        ASSERT_NE(value, nullptr);
        nvx_cache_put(cache, NewU64(3), NewU64(30));
        std::vector<uint64_t> keys = CacheKeys(cache);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.survivors) << (c.lru ? "lru" : "fifo");
        EXPECT_EQ(nvx_cache_get_element_count(cache), 2u);
        nvx_cache_destroy(cache);
    }
}

TEST(Cache, FifoReplacementRefreshesAndLruAccessors) {
    nvx_cache *fifo =
        nvx_cache_new_fifo(nvx_default_allocator(), s_hash_u64, nvx_hash_compare_uint64_t_eq, s_delete_u64,
                           s_delete_u64, 2);
    nvx_cache_put(fifo, NewU64(1), NewU64(10));
    nvx_cache_put(fifo, NewU64(2), NewU64(20));
    nvx_cache_put(fifo, NewU64(1), NewU64(11));
    nvx_cache_put(fifo, NewU64(3), NewU64(30));
    EXPECT_EQ(CacheKeys(fifo), (std::vector<uint64_t>{1, 3}));
    uint64_t three = 3;
    EXPECT_EQ(nvx_cache_remove(fifo, &three), NVX_OP_SUCCESS);
    nvx_cache_clear(fifo);
    EXPECT_EQ(nvx_cache_get_element_count(fifo), 0u);
    nvx_cache_destroy(fifo);

    nvx_cache *lru =
        nvx_cache_new_lru(nvx_default_allocator(), s_hash_u64, nvx_hash_compare_uint64_t_eq, s_delete_u64,
                          s_delete_u64, 4);
    EXPECT_EQ(nvx_lru_cache_use_lru_element(lru), nullptr);
    EXPECT_EQ(nvx_lru_cache_get_mru_element(lru), nullptr);
    nvx_cache_put(lru, NewU64(1), NewU64(10));
    nvx_cache_put(lru, NewU64(2), NewU64(20));
    auto *lru_value = static_cast<uint64_t *>(nvx_lru_cache_use_lru_element(lru));
    ASSERT_NE(lru_value, nullptr);
    EXPECT_EQ(*lru_value, 10u);
    EXPECT_EQ(nvx_lru_cache_get_mru_element(lru), lru_value);
    nvx_cache_destroy(lru);
}
