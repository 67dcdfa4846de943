/*
 * Exercises the vrix growable array and hash map through their C interface, including the error
 * codes they return for misuse. The array test also reads the struct's memory directly, to see
 * what a removal leaves behind. The map tests move between two phases: entries go in while the map
 * is mutable, vrix_map_complete opens it to lookups and iteration, and vrix_map_unlock makes it
 * mutable again.
 */
#include <cstring>
#include <set>
#include <string>

#include "vrix/vrix_array.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_map.h"
#include "vrix/vrix_mem.h"
#include "vrix_test_support.h"

namespace {

class VrixContainer : public VrixMemTest {
protected:
    void SetUp() override
    {
        VrixMemTest::SetUp();
        vrix_hash_algorithms_init();
    }
};

TEST_F(VrixContainer, ArrayGrowsInsertsAndRemoves)
{
    vrix_array *a = vrix_array_new(sizeof(uint32_t));
    ASSERT_NE(a, nullptr);
    uint32_t cap = 0, n = 0;
    EXPECT_VRIX_OK(vrix_array_capacity(a, &cap));
    EXPECT_EQ(cap, 16u);
    // Seventeen pushes are one more than the first capacity of 16, so the last one forces the
    // growth to 32 checked below. Each slot is filled before the next push, which may enlarge the
    // storage.
    for (uint32_t i = 0; i < 17; i++) {
        void *slot;
        ASSERT_EQ(vrix_array_pushback(a, &slot), 0);
        memcpy(slot, &i, 4);
    }
    EXPECT_VRIX_OK(vrix_array_capacity(a, &cap));
    EXPECT_EQ(cap, 32u);
    uint32_t v = 100;
    // Index 17 equals the element count, so this insertion appends. The count is then 18, which
    // makes 19 the first index that leaves a gap and is refused.
    EXPECT_VRIX_OK(vrix_array_insert_and_copy(a, 17, &v));
    EXPECT_VRIX_FAIL(vrix_array_insert_and_copy(a, 19, &v), VRIX_ERR_ARRAY_INDEX_OOB);
    v = 200;
    // Inserting at the front shifts everything up by one: the old first value 0 moves to index 1
    // and the 100 from index 17 to 18. Reading stops one index earlier than inserting, so get at
    // 19 fails with 19 elements.
    EXPECT_VRIX_OK(vrix_array_insert_and_copy(a, 0, &v));
    void *p;
    EXPECT_VRIX_OK(vrix_array_get(a, 1, &p));
    EXPECT_EQ(*(uint32_t *) p, 0u);
    EXPECT_VRIX_OK(vrix_array_get(a, 18, &p));
    EXPECT_EQ(*(uint32_t *) p, 100u);
    EXPECT_VRIX_FAIL(vrix_array_get(a, 19, &p), VRIX_ERR_ARRAY_INDEX_OOB);
    EXPECT_VRIX_OK(vrix_array_remove(a, 0));
    EXPECT_VRIX_OK(vrix_array_get(a, 0, &p));
    EXPECT_EQ(*(uint32_t *) p, 0u);
    EXPECT_VRIX_OK(vrix_array_num_elements(a, &n));
    EXPECT_EQ(n, 18u);
    // Slot 18 held the 100 before the removal shifted it down to 17, so a zero here shows that the
    // vacated slot was cleared and not just dropped from the count.
    EXPECT_EQ(*(uint32_t *) (a->mem.data + 18 * 4), 0u);  // freed slot zeroed
    EXPECT_VRIX_OK(vrix_array_free_p(&a));
    EXPECT_EQ(a, nullptr);
    // Freeing through a pointer that is already null succeeds, while a null address for that
    // pointer is an error.
    EXPECT_VRIX_OK(vrix_array_free_p(&a));
    EXPECT_VRIX_FAIL(vrix_array_free_p(nullptr), VRIX_ERR_NULL);

    vrix_array one;
    EXPECT_VRIX_OK(vrix_array_init(&one, 8));
    uint64_t x = 7;
    EXPECT_VRIX_OK(vrix_array_insert_and_copy(&one, 0, &x));
    EXPECT_VRIX_OK(vrix_array_remove(&one, 0));
    EXPECT_EQ(one.num_elements, 0u);
    EXPECT_EQ(*(uint64_t *) one.mem.data, 0u);
    // The array struct itself is on the stack, so just its element memory is released.
    EXPECT_VRIX_OK(vrix_free(&one.mem));

    vrix_array zero;
    // An element size of zero passes init; the later calls are the ones that refuse it.
    EXPECT_VRIX_OK(vrix_array_init(&zero, 0));
    EXPECT_VRIX_FAIL(vrix_array_pushback(&zero, &p), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_array_num_elements(&zero, &n), VRIX_ERR_SAFETY);
}

vrix_blob text(const char *s)
{
    vrix_blob b;
    vrix_blob_init(&b, (uint8_t *) s, (uint32_t) strlen(s));
    return b;
}

std::string as_string(const vrix_blob &b)
{
    return std::string((const char *) b.data, b.size);
}

TEST_F(VrixContainer, MapPhasesAndDuplicates)
{
    EXPECT_EQ(vrix_map_new_with_initial_capacity(0), nullptr);
    EXPECT_EQ(vrix_errno, VRIX_ERR_MAP_INVALID_MAP_SIZE);
    vrix_map *m = vrix_map_new_with_initial_capacity(1);
    ASSERT_NE(m, nullptr);
    vrix_blob k1 = text("alpha"), v1 = text("one"), v2 = text("two"), k2 = text("beta"), empty = text("");
    EXPECT_VRIX_OK(vrix_map_add(m, &k1, &v1));
    EXPECT_EQ(m->capacity, 1u);
    // The single slot is taken, so this add first rebuilds the map to capacity 2 and then finds
    // the duplicate. A failed add can therefore still change the capacity.
    EXPECT_VRIX_FAIL(vrix_map_add(m, &k1, &v2), 0x18000028);
    EXPECT_EQ(m->capacity, 2u);  // rebuilt before probing
    EXPECT_VRIX_OK(vrix_map_put(m, &k1, &v2));
    uint32_t size = 0;
    EXPECT_VRIX_OK(vrix_map_size(m, &size));
    EXPECT_EQ(size, 1u);
    EXPECT_VRIX_FAIL(vrix_map_add(m, &empty, &v1), VRIX_ERR_SAFETY);
    EXPECT_VRIX_FAIL(vrix_map_add(m, &k2, &empty), VRIX_ERR_SAFETY);

    vrix_blob out;
    bool found = false;
    EXPECT_VRIX_FAIL(vrix_map_lookup(m, &k1, &out, &found), 0x1800002A);
    EXPECT_VRIX_OK(vrix_map_complete(m));
    EXPECT_VRIX_FAIL(vrix_map_add(m, &k2, &v1), VRIX_ERR_MAP_IMMUTABLE);
    EXPECT_VRIX_OK(vrix_map_lookup(m, &k1, &out, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(as_string(out), "two");
    EXPECT_FALSE(vrix_blob_is_growable(&out));
    // A missing key is not an error: the call succeeds and reports the miss through found.
    EXPECT_VRIX_OK(vrix_map_lookup(m, &k2, &out, &found));
    EXPECT_FALSE(found);
    EXPECT_VRIX_OK(vrix_map_unlock(m));
    EXPECT_VRIX_FAIL(vrix_map_lookup(m, &k1, &out, &found), VRIX_ERR_MAP_MUTABLE);
    EXPECT_VRIX_OK(vrix_map_free(m));
    EXPECT_VRIX_OK(vrix_map_free(nullptr));
}

TEST_F(VrixContainer, MapGrowsAndIterates)
{
    vrix_map *m = vrix_map_new_with_initial_capacity(4);
    ASSERT_NE(m, nullptr);
    vrix_map_iterator it = {};
    EXPECT_VRIX_FAIL(vrix_map_iterator_init(&it, m), VRIX_ERR_MAP_MUTABLE);
    EXPECT_VRIX_OK(vrix_map_complete(m));
    EXPECT_VRIX_OK(vrix_map_iterator_init(&it, m));
    EXPECT_FALSE(vrix_map_iterator_has_next(&it));
    EXPECT_VRIX_OK(vrix_map_unlock(m));

    std::set<std::string> values;
    std::vector<std::string> keys, vals;
    for (int i = 0; i < 200; i++) {
        keys.push_back("key" + std::to_string(i));
        vals.push_back("value" + std::to_string(i));
    }
    for (int i = 0; i < 200; i++) {
        vrix_blob k = text(keys[i].c_str()), v = text(vals[i].c_str());
        ASSERT_EQ(vrix_map_add(m, &k, &v), 0) << i;
        values.insert(vals[i]);
    }
    // The map is enlarged before an insertion, so it may end up one entry over half full. With 200
    // entries this asks for a capacity of at least 398.
    EXPECT_LE(m->size * 2, m->capacity + 2);
    EXPECT_VRIX_OK(vrix_map_complete(m));
    for (int i = 0; i < 200; i++) {
        vrix_blob k = text(keys[i].c_str()), out;
        bool found = false;
        ASSERT_EQ(vrix_map_lookup(m, &k, &out, &found), 0);
        ASSERT_TRUE(found);
        EXPECT_EQ(as_string(out), vals[i]);
    }
    EXPECT_VRIX_OK(vrix_map_iterator_init(&it, m));
    std::set<std::string> seen;
    while (vrix_map_iterator_has_next(&it)) {
        vrix_blob out;
        ASSERT_EQ(vrix_map_iterator_next(&it, &out), 0);
        seen.insert(as_string(out));
    }
    // Sets are compared because the iteration order of a hash map need not match the insertion
    // order.
    EXPECT_EQ(seen, values);
    vrix_blob out;
    EXPECT_VRIX_FAIL(vrix_map_iterator_next(&it, &out), VRIX_ERR_ARRAY_INDEX_OOB);
    EXPECT_FALSE(vrix_map_iterator_has_next(nullptr));
    EXPECT_VRIX_OK(vrix_map_free(m));
}

}  // namespace
