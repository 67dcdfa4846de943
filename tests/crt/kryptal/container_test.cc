// Stacks, hash tables and extra-data slots.

#include <openssl/err.h>
#include <openssl/ex_data.h>
#include <openssl/lhash.h>
#include <openssl/mem.h>
#include <openssl/stack.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Item {
  int key;
  int tag;
};

DEFINE_STACK_OF(Item)

int CompareItems(const Item *const *a, const Item *const *b) {
  return (*a)->key < (*b)->key ? -1 : (*a)->key > (*b)->key ? 1 : 0;
}

Item *CopyItem(const Item *in) {
  if (in->key == 99) {
    return nullptr;  // a copy that fails
  }
  Item *out = static_cast<Item *>(OPENSSL_malloc(sizeof(Item)));
  *out = *in;
  return out;
}

void FreeItem(Item *item) { OPENSSL_free(item); }

TEST(StackTest, OrderOperationsAndNullStacks) {
  STACK_OF(Item) *sk = sk_Item_new_null();
  ASSERT_NE(nullptr, sk);
  Item items[6] = {{5, 0}, {1, 1}, {3, 2}, {1, 3}, {1, 4}, {9, 5}};
  for (auto &item : items) {
    sk_Item_push(sk, &item);
  }
  EXPECT_EQ(6u, sk_Item_num(sk));
  EXPECT_EQ(&items[0], sk_Item_shift(sk));
  EXPECT_EQ(7u, OPENSSL_sk_unshift(reinterpret_cast<OPENSSL_STACK *>(sk), &items[0]) + 1);
  EXPECT_EQ(&items[2], sk_Item_delete_ptr(sk, &items[2]));
  EXPECT_EQ(nullptr, sk_Item_delete_ptr(sk, &items[2]));
  EXPECT_EQ(nullptr, sk_Item_value(sk, 100));
  EXPECT_EQ(nullptr, sk_Item_set(sk, 100, &items[2]));
  // Without a comparison function only the identical pointer is found.
  size_t index;
  Item same_key = {1, 7};
  EXPECT_FALSE(sk_Item_find(sk, &index, &same_key));
  ASSERT_TRUE(sk_Item_find(sk, &index, &items[4]));
  EXPECT_EQ(3u, index);

  OPENSSL_sk_delete_if(
      reinterpret_cast<OPENSSL_STACK *>(sk),
      [](OPENSSL_sk_delete_if_func f, void *obj, void *data) { return f(obj, data); },
      [](void *obj, void *data) { return static_cast<Item *>(obj)->key == *static_cast<int *>(data) ? 1 : 0; },
      &items[0].key);
  ASSERT_EQ(4u, sk_Item_num(sk));
  EXPECT_EQ(1, sk_Item_value(sk, 0)->key);
  EXPECT_EQ(9, sk_Item_value(sk, 3)->key);
  sk_Item_free(sk);

  EXPECT_EQ(0u, sk_Item_num(nullptr));
  EXPECT_EQ(nullptr, sk_Item_pop(nullptr));
  EXPECT_TRUE(sk_Item_is_sorted(nullptr));
  EXPECT_FALSE(sk_Item_find(nullptr, &index, &items[0]));
  sk_Item_free(nullptr);
}

TEST(StackTest, SortedFindReturnsFirstOfEqualElements) {
  STACK_OF(Item) *sk = sk_Item_new(CompareItems);
  Item items[] = {{7, 0}, {2, 1}, {4, 2}, {4, 3}, {1, 4}, {4, 5}, {8, 6}};
  for (auto &item : items) {
    sk_Item_push(sk, &item);
  }
  EXPECT_FALSE(sk_Item_is_sorted(sk));
  Item key = {4, -1};
  size_t index;
  ASSERT_TRUE(sk_Item_find(sk, &index, &key));  // linear search before sorting
  EXPECT_EQ(2u, index);
  sk_Item_sort(sk);
  EXPECT_TRUE(sk_Item_is_sorted(sk));
  for (size_t i = 1; i < sk_Item_num(sk); i++) {
    EXPECT_LE(sk_Item_value(sk, i - 1)->key, sk_Item_value(sk, i)->key);
  }
  ASSERT_TRUE(sk_Item_find(sk, &index, &key));
  EXPECT_EQ(2u, index);  // the elements 1 2 4 4 4 7 8: the first 4 is at 2
  Item absent = {5, -1};
  EXPECT_FALSE(sk_Item_find(sk, &index, &absent));
  // A null search pointer finds nothing, even among null elements.
  sk_Item_push(sk, nullptr);
  EXPECT_FALSE(sk_Item_find(sk, &index, nullptr));
  EXPECT_FALSE(sk_Item_is_sorted(sk));  // insertion clears sorted
  sk_Item_free(sk);

  STACK_OF(Item) *one = sk_Item_new(CompareItems);
  EXPECT_TRUE(sk_Item_is_sorted(one));
  sk_Item_free(one);
}

TEST(StackTest, DeepCopyFreesPartialCopiesOnFailure) {
  STACK_OF(Item) *sk = sk_Item_new_null();
  Item items[] = {{1, 0}, {2, 1}, {3, 2}};
  sk_Item_push(sk, &items[0]);
  sk_Item_push(sk, nullptr);
  sk_Item_push(sk, &items[1]);
  STACK_OF(Item) *copy = sk_Item_deep_copy(sk, CopyItem, FreeItem);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(3u, sk_Item_num(copy));
  EXPECT_NE(&items[0], sk_Item_value(copy, 0));
  EXPECT_EQ(1, sk_Item_value(copy, 0)->key);
  EXPECT_EQ(nullptr, sk_Item_value(copy, 1));
  sk_Item_pop_free(copy, FreeItem);

  Item bad = {99, 0};
  sk_Item_push(sk, &bad);
  EXPECT_EQ(nullptr, sk_Item_deep_copy(sk, CopyItem, FreeItem));  // ASan sees any leak
  sk_Item_free(sk);
}

struct Entry {
  std::string key;
  int value;
};

DEFINE_LHASH_OF(Entry)

uint32_t HashEntry(const Entry *e) {
  uint32_t h = 2166136261u;
  for (unsigned char c : e->key) {
    h = (h ^ c) * 16777619u;
  }
  return h;
}

int CompareEntries(const Entry *a, const Entry *b) { return a->key.compare(b->key); }

TEST(LhashTest, InsertReplaceDeleteAndResize) {
  LHASH_OF(Entry) *lh = lh_Entry_new(HashEntry, CompareEntries);
  ASSERT_NE(nullptr, lh);
  std::vector<Entry> entries(200);
  for (size_t i = 0; i < entries.size(); i++) {
    entries[i] = {"key" + std::to_string(i), static_cast<int>(i)};
  }
  const _LHASH *raw = reinterpret_cast<const _LHASH *>(lh);
  Entry *old;
  for (size_t i = 0; i < 47; i++) {
    ASSERT_TRUE(lh_Entry_insert(lh, &old, &entries[i]));
    EXPECT_EQ(nullptr, old);
  }
  EXPECT_EQ(16u, OPENSSL_lh_num_buckets(raw));
  ASSERT_TRUE(lh_Entry_insert(lh, &old, &entries[47]));
  EXPECT_EQ(32u, OPENSSL_lh_num_buckets(raw));  // the 48th element: average 3

  Entry replacement = {"key5", 500};
  ASSERT_TRUE(lh_Entry_insert(lh, &old, &replacement));
  EXPECT_EQ(&entries[5], old);
  EXPECT_EQ(48u, lh_Entry_num_items(lh));
  Entry probe = {"key5", 0};
  EXPECT_EQ(&replacement, lh_Entry_retrieve(lh, &probe));
  Entry missing = {"nope", 0};
  EXPECT_EQ(nullptr, lh_Entry_retrieve(lh, &missing));
  EXPECT_EQ(nullptr, lh_Entry_delete(lh, &missing));

  // Deleting every element inside an iteration resizes only when it ends.
  struct Ctx {
    LHASH_OF(Entry) *lh;
    size_t buckets_seen_min;
  } ctx = {lh, 1000};
  lh_Entry_doall_arg(
      lh,
      [](Entry *e, void *arg) {
        auto *c = static_cast<Ctx *>(arg);
        EXPECT_EQ(e, lh_Entry_delete(c->lh, e));
        c->buckets_seen_min =
            std::min(c->buckets_seen_min, OPENSSL_lh_num_buckets(reinterpret_cast<const _LHASH *>(c->lh)));
      },
      &ctx);
  EXPECT_EQ(32u, ctx.buckets_seen_min);
  EXPECT_EQ(0u, lh_Entry_num_items(lh));
  EXPECT_EQ(16u, OPENSSL_lh_num_buckets(raw));

  // Many elements, then removal: the table shrinks back but never below 16.
  for (auto &e : entries) {
    ASSERT_TRUE(lh_Entry_insert(lh, &old, &e));
  }
  EXPECT_GE(OPENSSL_lh_num_buckets(raw), 64u);
  for (auto &e : entries) {
    EXPECT_EQ(&e, lh_Entry_retrieve(lh, &e));
    EXPECT_EQ(&e, lh_Entry_delete(lh, &e));
  }
  EXPECT_EQ(16u, OPENSSL_lh_num_buckets(raw));
  lh_Entry_free(lh);
}

CRYPTO_EX_DATA_CLASS g_reserved_class = CRYPTO_EX_DATA_CLASS_INIT_WITH_APP_DATA;
CRYPTO_EX_DATA_CLASS g_plain_class = CRYPTO_EX_DATA_CLASS_INIT;

std::vector<std::string> g_freed;

void RecordFree(void *parent, void *ptr, CRYPTO_EX_DATA *, int index, long argl, void *) {
  g_freed.push_back(std::to_string(index) + ":" + (ptr ? static_cast<const char *>(ptr) : "null") +
                    ":" + std::to_string(argl) + ":" + (parent ? "p" : "-"));
}

TEST(ExDataTest, IndexesSlotsAndFreeCallbacks) {
  int first_reserved, first_plain, second_plain;
  ASSERT_TRUE(CRYPTO_get_ex_new_index(&g_reserved_class, &first_reserved, 7, nullptr, RecordFree));
  ASSERT_TRUE(CRYPTO_get_ex_new_index(&g_plain_class, &first_plain, 1, nullptr, RecordFree));
  ASSERT_TRUE(CRYPTO_get_ex_new_index(&g_plain_class, &second_plain, 2, nullptr, nullptr));
  EXPECT_EQ(1, first_reserved);
  EXPECT_EQ(0, first_plain);
  EXPECT_EQ(1, second_plain);

  CRYPTO_EX_DATA ad;
  CRYPTO_new_ex_data(&ad);
  EXPECT_EQ(nullptr, CRYPTO_get_ex_data(&ad, 0));
  ASSERT_TRUE(CRYPTO_set_ex_data(&ad, 1, const_cast<char *>("one")));
  EXPECT_STREQ("one", static_cast<const char *>(CRYPTO_get_ex_data(&ad, 1)));
  EXPECT_EQ(nullptr, CRYPTO_get_ex_data(&ad, 0));
  EXPECT_EQ(nullptr, CRYPTO_get_ex_data(&ad, 5));
  EXPECT_EQ(nullptr, CRYPTO_get_ex_data(&ad, -1));
  int parent;
  g_freed.clear();
  CRYPTO_free_ex_data(&g_reserved_class, &parent, &ad);
  ASSERT_EQ(1u, g_freed.size());
  EXPECT_EQ("1:one:7:p", g_freed[0]);
  EXPECT_EQ(nullptr, ad.sk);

  // No slot list: no callbacks.
  g_freed.clear();
  CRYPTO_free_ex_data(&g_plain_class, &parent, &ad);
  EXPECT_TRUE(g_freed.empty());
  ASSERT_TRUE(CRYPTO_set_ex_data(&ad, 1, const_cast<char *>("x")));
  CRYPTO_free_ex_data(&g_plain_class, &parent, &ad);
  ASSERT_EQ(1u, g_freed.size());
  EXPECT_EQ("0:null:1:p", g_freed[0]);
}

TEST(ExDataDeathTest, NegativeIndexAborts) {
  CRYPTO_EX_DATA ad;
  CRYPTO_new_ex_data(&ad);
  EXPECT_DEATH(CRYPTO_set_ex_data(&ad, -1, nullptr), "");
}

}  // namespace
