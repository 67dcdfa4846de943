/*
 * Tests the hash table and its hash functions, using keys whose home slots are chosen through very
 * simple hashes. The table holds plain pointers to keys and values, so the storage in each test
 * has to stay in place while entries refer to it. Fixed layouts cover growth, clusters,
 * wrap-around, and removal during iteration, and a long random run is then compared with
 * std::unordered_map. Callbacks that count destructions show who owns a key or value after each
 * operation.
 */
#include "test_support.h"

#include <nvx/common/hash_table.h>
#include <nvx/common/string.h>

#include <map>
#include <random>
#include <unordered_map>

// Declared here by hand with C linkage so the name matches the library's symbol. pc and pb carry
// the two seeds in and the two hash halves out, so both must be set before the call.
extern "C" void nvx_common_private_hashlittle2(const void *key, size_t length, uint32_t *pc, uint32_t *pb);

using namespace nvx_test;

namespace {

/* Keys are pointers to uint64_t; the hash is the value itself so tests choose home slots. */
uint64_t IdentityHash(const void *key) {
    // Reads through the pointer, so it cannot serve a null key. In a table of 8 slots the value 15
    // has home slot 15 mod 8 = 7.
    return *static_cast<const uint64_t *>(key);
}

// Does not touch the key, so even a null key works, and every entry competes for the same home
// slot.
uint64_t ZeroHash(const void *) {
    return 0;
}

// Ties the table's clean-up to scope, so it also runs when a fatal check leaves the test early. No
// key destructor is passed, since the keys belong to the test.
struct Table {
    nvx_hash_table map{};
    explicit Table(size_t size, nvx_hash_fn *hash = IdentityHash, nvx_hash_callback_destroy_fn *destroy_value = nullptr) {
        // EXPECT is used because the fatal ASSERT macros contain a return and cannot be used in a
        // constructor.
        EXPECT_EQ(nvx_hash_table_init(&map, nvx_default_allocator(), size, hash, nvx_hash_compare_uint64_t_eq,
                                      nullptr, destroy_value),
                  NVX_OP_SUCCESS);
    }
    ~Table() { nvx_hash_table_clean_up(&map); }
};

}  // namespace

TEST(HashFunctions, Lookup3MatchesPublishedVectors) {
    struct Case {
        const char *text;
        uint32_t c_in, b_in, c_out, b_out;
    } cases[] = {
        {"", 0, 0, 0xdeadbeef, 0xdeadbeef},
        {"", 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
        {"Four score and seven years ago", 0, 0, 0x17770551, 0xce7226e6},
        {"Four score and seven years ago", 1, 0, 0xcd628161, 0x6cbea4b3},
    };
    for (const auto &c : cases) {
        uint32_t pc = c.c_in, pb = c.b_in;
        // Works on copies of the seeds, as the call overwrites both with results.
        nvx_common_private_hashlittle2(c.text, strlen(c.text), &pc, &pb);
        EXPECT_EQ(pc, c.c_out) << c.text;
        EXPECT_EQ(pb, c.b_out) << c.text;
    }
    /* The empty text hashes from the seeds alone. */
    uint32_t base = 0xdeadbeefu + 0x885a308du;
    // The text's length of 0 adds nothing, so the upper half is the first sum and the lower half
    // is that sum plus the second constant, wrapped to 32 bits.
    EXPECT_EQ(nvx_hash_c_string(""), ((uint64_t)base << 32) | (uint32_t)(base + 0x3243f6a8u));

    nvx_string *str = nvx_string_new_from_c_str(nvx_default_allocator(), "key");
    nvx_byte_cursor cur = nvx_byte_cursor_from_c_str("key");
    // The string object, the byte cursor and the C string must give one hash for the same text, so
    // that a key's form does not change its value.
    EXPECT_EQ(nvx_hash_string(str), nvx_hash_c_string("key"));
    EXPECT_EQ(nvx_hash_byte_cursor_ptr(&cur), nvx_hash_c_string("key"));
    nvx_string_destroy(str);
    // Combining must depend on order, or pairs such as (1, 2) and (2, 1) would always collide.
    EXPECT_NE(nvx_hash_combine(1, 2), nvx_hash_combine(2, 1));
}

TEST(HashTable, InitialSizesAndLoadLimits) {
    // The requested size is rounded up to a power of two and is at least 2: 0, 1 and 2 give 2
    // slots, 3 and 4 give 4, and 5 gives 8.
    const size_t expected_slots[] = {2, 2, 2, 4, 4, 8};
    for (size_t initial = 0; initial < 6; ++initial) {
        Table t(initial);
        EXPECT_EQ(nvx_hash_table_get_slot_count(&t.map), expected_slots[initial]) << initial;
        EXPECT_TRUE(nvx_hash_table_is_valid(&t.map));
    }
    /* max_load 1, 3, 7, 15, 30, 60: filling exactly that many keeps the size, one more doubles it. */
    const size_t max_loads[][2] = {{2, 1}, {4, 3}, {8, 7}, {16, 15}, {32, 30}, {64, 60}};
    for (const auto &row : max_loads) {
        Table t(row[0]);
        // Sized once before any insertion. The table keeps the addresses of these elements, and a
        // vector that grew later would move them.
        std::vector<uint64_t> keys(row[1] + 1);
        for (size_t i = 0; i < keys.size(); ++i) {
            keys[i] = i * 7919 + 1;
            ASSERT_EQ(nvx_hash_table_put(&t.map, &keys[i], nullptr, nullptr), NVX_OP_SUCCESS);
            // i counts from 0, so for the row of 4 slots and limit 3 the puts at 0, 1 and 2 keep 4
            // slots, and the put at 3 expects 8.
            size_t expected = i < row[1] ? row[0] : row[0] * 2;
            EXPECT_EQ(nvx_hash_table_get_slot_count(&t.map), expected) << row[0] << " after " << i + 1;
        }
        // Growing changes the home slots, so every key put in before the doubling has to be found
        // again afterwards.
        for (auto &k : keys) {
            nvx_hash_element *e = nullptr;
            nvx_hash_table_find(&t.map, &k, &e);
            ASSERT_NE(e, nullptr);
        }
    }
    nvx_hash_table huge;
    // There is no power of two at or above 2^63 + 1 that fits in size_t, so rounding up must be
    // refused as an overflow. As init fails, there is nothing to clean up.
    EXPECT_EQ(nvx_hash_table_init(&huge, nvx_default_allocator(), ((size_t)1 << 63) + 1, IdentityHash,
                                  nvx_hash_compare_uint64_t_eq, nullptr, nullptr),
              NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_OVERFLOW_DETECTED);
}

TEST(HashTable, ZeroHashAndNullKeyAreStored) {
    // With every hash equal to 0, the entries can be told apart only by comparing keys, and a
    // stored hash of 0 must not make a slot look empty.
    Table t(8, ZeroHash);
    uint64_t a = 1, b = 2;
    int was_created = -1;
    ASSERT_EQ(nvx_hash_table_put(&t.map, &a, &a, &was_created), NVX_OP_SUCCESS);
    EXPECT_EQ(was_created, 1);
    ASSERT_EQ(nvx_hash_table_put(&t.map, &b, &b, nullptr), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_hash_table_put(&t.map, nullptr, &b, nullptr), NVX_OP_SUCCESS);
    nvx_hash_element *e = nullptr;
    nvx_hash_table_find(&t.map, &a, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, &a);
    // Null is an ordinary key here: it is found by its own lookup and does not match the entries
    // for 1 or 2.
    nvx_hash_table_find(&t.map, nullptr, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, &b);
    EXPECT_EQ(nvx_hash_table_get_entry_count(&t.map), 3u);
    // Create on a key that is already there returns the existing entry and reports 0, so the count
    // would stay at 3.
    nvx_hash_table_create(&t.map, &a, &e, &was_created);
    EXPECT_EQ(was_created, 0);
}

// Kept at file scope because the destroy callback receives only the value and no context. Each
// test that reads it must first set it to 0.
static int s_destroyed_values = 0;
static void s_count_destroy(void *) {
    ++s_destroyed_values;
}

TEST(HashTable, PutDestroysReplacedValueButNotTheSameKey) {
    s_destroyed_values = 0;
    nvx_hash_table map;
    int destroyed_keys = 0;
    static int *s_keys_counter;
    // A lambda with no captures is needed to convert to a C function pointer, so it reaches the
    // local counter through this static pointer.
    s_keys_counter = &destroyed_keys;
    nvx_hash_table_init(&map, nvx_default_allocator(), 4, IdentityHash, nvx_hash_compare_uint64_t_eq,
                        [](void *) { ++*s_keys_counter; }, s_count_destroy);
    // Two variables with equal values but different addresses: the table sees one key, while
    // ownership follows the address.
    uint64_t key = 5, same_value_key = 5;
    int v1, v2, v3;
    nvx_hash_table_put(&map, &key, &v1, nullptr);
    nvx_hash_table_put(&map, &key, &v2, nullptr);
    EXPECT_EQ(s_destroyed_values, 1);
    // The same key pointer was put again and stays in the table, so destroying it would leave the
    // entry with a dead key.
    EXPECT_EQ(destroyed_keys, 0);
    nvx_hash_table_put(&map, &same_value_key, &v3, nullptr);
    EXPECT_EQ(s_destroyed_values, 2);
    // Here the equal key came from another address. The new pointer takes over the entry and the
    // old one is destroyed, along with v2.
    EXPECT_EQ(destroyed_keys, 1);

    /* Removal with an out element hands the pair over; without one it destroys them. */
    nvx_hash_element out;
    int present = 0;
    nvx_hash_table_remove(&map, &key, &out, &present);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(out.value, &v3);
    // Still 2 after the removal, as v3 now belongs to the caller through out.
    EXPECT_EQ(s_destroyed_values, 2);
    nvx_hash_table_remove(&map, &key, nullptr, &present);
    EXPECT_EQ(present, 0);
    nvx_hash_table_put(&map, &key, &v1, nullptr);
    nvx_hash_table_remove(&map, &key, nullptr, nullptr);
    // Without an out element, this removal destroys the value and the key, taking the counts from
    // 2 to 3 and from 1 to 2.
    EXPECT_EQ(s_destroyed_values, 3);
    EXPECT_EQ(destroyed_keys, 2);
    nvx_hash_table_clean_up(&map);
}

TEST(HashTable, RemovingFromTheMiddleOfAClusterKeepsOthersFindable) {
    Table t(16);
    /* Keys 3, 19, 35, 51 share home slot 3; 4 and 5 sit inside the cluster they form. */
    std::vector<uint64_t> keys = {3, 19, 4, 35, 5, 51};
    for (auto &k : keys) {
        nvx_hash_table_put(&t.map, &k, &k, nullptr);
    }
    uint64_t victim = 19;
    // Simply emptying the slot could end a later search too soon, so keys such as 35 and 51, which
    // sit further along the same cluster, would seem to be missing.
    nvx_hash_table_remove(&t.map, &victim, nullptr, nullptr);
    for (auto &k : keys) {
        nvx_hash_element *e = nullptr;
        nvx_hash_table_find(&t.map, &k, &e);
        if (k == 19) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr) << k;
            EXPECT_EQ(*static_cast<uint64_t *>(e->value), k);
        }
    }
}

TEST(HashTable, DeletingEveryEntryDuringIterationVisitsEachOnceAcrossTheWrap) {
    /* 8 slots; homes 6, 7, 7, 7, 7 make a cluster 6, 7, 0, 1, 2 that wraps. */
    std::vector<std::vector<uint64_t>> layouts = {
        {6, 7, 15, 23, 31},
        {7, 15, 23, 0, 1, 6},
        {1, 2, 3},
    };
    for (auto &keys : layouts) {
        for (bool destroy : {false, true}) {
            s_destroyed_values = 0;
            Table t(8, IdentityHash, s_count_destroy);
            for (auto &k : keys) {
                ASSERT_EQ(nvx_hash_table_put(&t.map, &k, &k, nullptr), NVX_OP_SUCCESS);
            }
            // The largest layout has 6 entries, under the limit of 7 for 8 slots. If the table had
            // grown, the homes would change and the wrap would no longer be tested.
            ASSERT_EQ(nvx_hash_table_get_slot_count(&t.map), 8u);
            std::map<uint64_t, int> visits;
            for (nvx_hash_iter iter = nvx_hash_iter_begin(&t.map); !nvx_hash_iter_done(&iter);
                 nvx_hash_iter_next(&iter)) {
                ASSERT_TRUE(nvx_hash_iter_is_valid(&iter));
                visits[*static_cast<const uint64_t *>(iter.element.key)]++;
                // Deleting can move later entries back into the freed slot, so the following next
                // must neither skip the moved entry nor return one twice. The flag decides whether
                // the value's destroy callback runs.
                nvx_hash_iter_delete(&iter, destroy);
                ASSERT_TRUE(nvx_hash_iter_is_valid(&iter));
            }
            EXPECT_EQ(visits.size(), keys.size());
            for (auto &[key, count] : visits) {
                EXPECT_EQ(count, 1) << key;
            }
            EXPECT_EQ(nvx_hash_table_get_entry_count(&t.map), 0u);
            EXPECT_EQ(s_destroyed_values, destroy ? (int)keys.size() : 0);
        }
    }
}

TEST(HashTable, ForeachDeletesStopsAndReportsErrors) {
    Table t(8);
    std::vector<uint64_t> keys = {1, 2, 3, 4, 5};
    for (auto &k : keys) {
        nvx_hash_table_put(&t.map, &k, &k, nullptr);
    }
    auto delete_odd = [](void *, nvx_hash_element *e) -> int {
        bool odd = *static_cast<const uint64_t *>(e->key) % 2;
        // The two flags are combined: delete removes the entry, and continue is still needed for
        // the walk to go on. Of 1 to 5, the keys 2 and 4 remain.
        return NVX_HASH_TABLE_ITER_CONTINUE | (odd ? NVX_HASH_TABLE_ITER_DELETE : 0);
    };
    ASSERT_EQ(nvx_hash_table_foreach(&t.map, delete_odd, nullptr), NVX_OP_SUCCESS);
    EXPECT_EQ(nvx_hash_table_get_entry_count(&t.map), 2u);

    int visited = 0;
    auto stop_first = [](void *ctx, nvx_hash_element *) -> int {
        ++*static_cast<int *>(ctx);
        // Returning 0 leaves out the continue flag, so the walk ends after one of the two
        // remaining entries and still counts as success.
        return 0;
    };
    ASSERT_EQ(nvx_hash_table_foreach(&t.map, stop_first, &visited), NVX_OP_SUCCESS);
    EXPECT_EQ(visited, 1);

    // The callback raises no error of its own. Clearing the old one first proves that foreach
    // itself supplies the unknown error.
    nvx_reset_error();
    auto fail = [](void *, nvx_hash_element *) -> int { return NVX_HASH_TABLE_ITER_ERROR; };
    EXPECT_EQ(nvx_hash_table_foreach(&t.map, fail, nullptr), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_UNKNOWN);
}

TEST(HashTable, RandomOperationsMatchStdUnorderedMap) {
    /* A weak hash (few distinct homes) forces long clusters, displacement and wrap-around. */
    auto weak_hash = [](const void *key) -> uint64_t { return *static_cast<const uint64_t *>(key) % 13; };
    nvx_hash_table map;
    nvx_hash_table_init(&map, nvx_default_allocator(), 0, weak_hash, nvx_hash_compare_uint64_t_eq, nullptr, nullptr);
    std::vector<uint64_t> key_storage(300);
    for (size_t i = 0; i < key_storage.size(); ++i) {
        // Each value equals its index, which lets the loop near the end go from a model key back
        // to its storage with key_storage[k].
        key_storage[i] = i;
    }
    std::unordered_map<uint64_t, uint64_t> model;
    // The fixed seed gives the same sequence on each run, so a failure comes back at the same
    // step.
    std::mt19937_64 rng(42);
    for (int step = 0; step < 20000; ++step) {
        uint64_t &key = key_storage[rng() % key_storage.size()];
        switch (rng() % 3) {
            case 0: {
                uint64_t value = rng();
                // The number itself is stored in the pointer. That works because no destroy
                // callback is set and the value is never dereferenced.
                nvx_hash_table_put(&map, &key, reinterpret_cast<void *>(value), nullptr);
                model[key] = value;
                break;
            }
            case 1: {
                int present = -1;
                nvx_hash_table_remove(&map, &key, nullptr, &present);
                // erase returns 0 or 1 for a map with unique keys, which is exactly what present
                // should report.
                EXPECT_EQ(present, (int)model.erase(key));
                break;
            }
            default: {
                nvx_hash_element *e = nullptr;
                nvx_hash_table_find(&map, &key, &e);
                auto it = model.find(key);
                // Fatal, because the next lines read through it, which is valid only when both
                // sides agree that the key exists.
                ASSERT_EQ(e != nullptr, it != model.end()) << step;
                if (e) {
                    EXPECT_EQ(reinterpret_cast<uint64_t>(e->value), it->second);
                }
            }
        }
        ASSERT_EQ(nvx_hash_table_get_entry_count(&map), model.size());
    }
    ASSERT_TRUE(nvx_hash_table_is_valid(&map));
    size_t iterated = 0;
    for (nvx_hash_iter it = nvx_hash_iter_begin(&map); !nvx_hash_iter_done(&it); nvx_hash_iter_next(&it)) {
        ++iterated;
    }
    EXPECT_EQ(iterated, model.size());

    nvx_hash_table other;
    nvx_hash_table_init(&other, nvx_default_allocator(), 0, weak_hash, nvx_hash_compare_uint64_t_eq, nullptr, nullptr);
    for (auto &[k, v] : model) {
        // Entries go in by the model's order and without the earlier removals, so slots may be
        // arranged differently. Equality therefore has to compare contents and not positions.
        nvx_hash_table_put(&other, &key_storage[k], reinterpret_cast<void *>(v), nullptr);
    }
    EXPECT_TRUE(nvx_hash_table_eq(&map, &other, nvx_ptr_eq));
    nvx_hash_table_swap(&map, &other);
    EXPECT_TRUE(nvx_hash_table_eq(&map, &other, nvx_ptr_eq));
    nvx_hash_table_clear(&other);
    EXPECT_FALSE(nvx_hash_table_eq(&map, &other, nvx_ptr_eq));
    nvx_hash_table_clean_up(&map);
    nvx_hash_table_clean_up(&other);
    // Clean-up must also reset the implementation pointer, so that no reference to released
    // storage stays behind.
    EXPECT_EQ(map.p_impl, nullptr);
}

TEST(HashTable, StringKeysWithStandardCallbacks) {
    nvx_hash_table map;
    // Both destroy callbacks are set, so the table owns the 50 keys and values created below, and
    // its clean-up frees them.
    nvx_hash_table_init(&map, nvx_default_allocator(), 4, nvx_hash_string, nvx_hash_callback_string_eq,
                        nvx_hash_callback_string_destroy, nvx_hash_callback_string_destroy);
    for (int i = 0; i < 50; ++i) {
        std::string k = "key" + std::to_string(i);
        nvx_hash_table_put(&map, nvx_string_new_from_c_str(nvx_default_allocator(), k.c_str()),
                           nvx_string_new_from_c_str(nvx_default_allocator(), "v"), nullptr);
    }
    nvx_string *probe = nvx_string_new_from_c_str(nvx_default_allocator(), "key17");
    nvx_hash_element *e = nullptr;
    nvx_hash_table_find(&map, probe, &e);
    EXPECT_NE(e, nullptr);
    // The probe was used only for looking up and never put in the table, so the test has to free
    // it.
    nvx_string_destroy(probe);

    nvx_hash_table c_map;
    nvx_hash_table_init(&c_map, nvx_default_allocator(), 4, nvx_hash_c_string, nvx_hash_callback_c_str_eq, nullptr,
                        nullptr);
    nvx_hash_table_put(&c_map, "alpha", nullptr, nullptr);
    std::string alpha = "alpha";
    // The lookup uses a copy at another address, so it succeeds only if hashing and comparison
    // work on the characters. No destroy callbacks are set on this table, as its key is a string
    // literal.
    nvx_hash_table_find(&c_map, alpha.c_str(), &e);
    EXPECT_NE(e, nullptr);
    nvx_hash_table_clean_up(&c_map);
    nvx_hash_table_clean_up(&map);
}
