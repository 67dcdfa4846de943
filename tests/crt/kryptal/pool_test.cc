#include <openssl/pool.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "test_util.h"

namespace {

const uint8_t kData[] = {1, 2, 3, 4, 5};

TEST(PoolTest, EqualBytesShareOneBufferInAPool) {
  CRYPTO_BUFFER_POOL *pool = CRYPTO_BUFFER_POOL_new();
  ASSERT_NE(pool, nullptr);
  CRYPTO_BUFFER *a = CRYPTO_BUFFER_new(kData, sizeof(kData), pool);
  CRYPTO_BUFFER *b = CRYPTO_BUFFER_new(kData, sizeof(kData), pool);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(CRYPTO_BUFFER_data(a), kData);  // a copy
  EXPECT_EQ(memcmp(CRYPTO_BUFFER_data(a), kData, sizeof(kData)), 0);
  EXPECT_EQ(CRYPTO_BUFFER_len(a), sizeof(kData));
  CRYPTO_BUFFER *c = CRYPTO_BUFFER_new(kData, 4, pool);
  EXPECT_NE(c, a);
  CRYPTO_BUFFER_free(a);
  CRYPTO_BUFFER_free(b);
  // Freed from the pool: new bytes make a new buffer that can be found again.
  CRYPTO_BUFFER *d = CRYPTO_BUFFER_new(kData, sizeof(kData), pool);
  CRYPTO_BUFFER *e = CRYPTO_BUFFER_new(kData, sizeof(kData), pool);
  EXPECT_EQ(d, e);
  CRYPTO_BUFFER_free(d);
  CRYPTO_BUFFER_free(e);
  CRYPTO_BUFFER_free(c);
  CRYPTO_BUFFER_POOL_free(pool);
}

TEST(PoolTest, UnpooledBuffersAreDistinct) {
  CRYPTO_BUFFER *a = CRYPTO_BUFFER_new(kData, sizeof(kData), nullptr);
  CRYPTO_BUFFER *b = CRYPTO_BUFFER_new(kData, sizeof(kData), nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(CRYPTO_BUFFER_cmp(a, b), 0);
  EXPECT_EQ(CRYPTO_BUFFER_hash(a), CRYPTO_BUFFER_hash(b));
  EXPECT_EQ(CRYPTO_BUFFER_up_ref(a), 1);
  CRYPTO_BUFFER_free(a);
  CRYPTO_BUFFER_free(a);
  CRYPTO_BUFFER_free(b);
  CRYPTO_BUFFER_free(nullptr);

  CRYPTO_BUFFER *empty = CRYPTO_BUFFER_new(nullptr, 0, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(CRYPTO_BUFFER_data(empty), nullptr);
  EXPECT_EQ(CRYPTO_BUFFER_len(empty), 0u);
  CRYPTO_BUFFER_free(empty);

  uint8_t *out = nullptr;
  CRYPTO_BUFFER *alloc = CRYPTO_BUFFER_alloc(&out, 8);
  ASSERT_NE(alloc, nullptr);
  memset(out, 7, 8);
  EXPECT_EQ(CRYPTO_BUFFER_data(alloc)[7], 7);
  CRYPTO_BUFFER_free(alloc);
}

TEST(PoolTest, StaticDataTakesOverThePoolEntry) {
  CRYPTO_BUFFER_POOL *pool = CRYPTO_BUFFER_POOL_new();
  CRYPTO_BUFFER *copied = CRYPTO_BUFFER_new(kData, sizeof(kData), pool);
  CRYPTO_BUFFER *stat = CRYPTO_BUFFER_new_from_static_data_unsafe(kData, sizeof(kData), pool);
  ASSERT_NE(stat, nullptr);
  EXPECT_NE(stat, copied);
  EXPECT_EQ(CRYPTO_BUFFER_data(stat), kData);
  // The older copy goes away; the static buffer stays findable.
  CRYPTO_BUFFER_free(copied);
  CRYPTO_BUFFER *again = CRYPTO_BUFFER_new(kData, sizeof(kData), pool);
  EXPECT_EQ(again, stat);
  CRYPTO_BUFFER *again_static =
      CRYPTO_BUFFER_new_from_static_data_unsafe(kData, sizeof(kData), pool);
  EXPECT_EQ(again_static, stat);
  CRYPTO_BUFFER_free(again);
  CRYPTO_BUFFER_free(again_static);
  CRYPTO_BUFFER_free(stat);
  CRYPTO_BUFFER_POOL_free(pool);
}

// Threads ask one pool for overlapping sets of contents at once: every request for the same
// bytes must come back as the same buffer, holding those bytes, while any thread holds it.
TEST(PoolTest, ManyThreadsManyBuffers) {
  constexpr int kThreads = 8;
  constexpr uint32_t kValues = 300;
  CRYPTO_BUFFER_POOL *pool = CRYPTO_BUFFER_POOL_new();
  ASSERT_NE(pool, nullptr);
  // One buffer per value, held by the test throughout, so that equal bytes have one answer.
  std::vector<CRYPTO_BUFFER *> expected;
  for (uint32_t i = 0; i < kValues; i++) {
    uint8_t bytes[4];
    memcpy(bytes, &i, 4);
    expected.push_back(CRYPTO_BUFFER_new(bytes, sizeof(bytes), pool));
    ASSERT_NE(expected.back(), nullptr);
  }
  std::atomic<int> wrong_identity{0}, wrong_bytes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::vector<CRYPTO_BUFFER *> held;
      for (uint32_t n = 0; n < kValues; n++) {
        const uint32_t i = (n * 7 + static_cast<uint32_t>(t) * 37) % kValues;
        uint8_t bytes[4];
        memcpy(bytes, &i, 4);
        CRYPTO_BUFFER *b = CRYPTO_BUFFER_new(bytes, sizeof(bytes), pool);
        if (b != expected[i]) {
          wrong_identity++;
        }
        if (b == nullptr || CRYPTO_BUFFER_len(b) != 4 || memcmp(CRYPTO_BUFFER_data(b), bytes, 4) != 0) {
          wrong_bytes++;
        }
        // Contents no other thread asks for: a buffer of their own, found again while held.
        uint8_t mine[8];
        memcpy(mine, &i, 4);
        memcpy(mine + 4, &t, 4);
        CRYPTO_BUFFER *own = CRYPTO_BUFFER_new(mine, sizeof(mine), pool);
        CRYPTO_BUFFER *own_again = CRYPTO_BUFFER_new(mine, sizeof(mine), pool);
        if (own == nullptr || own != own_again) {
          wrong_identity++;
        }
        held.push_back(b);
        held.push_back(own);
        held.push_back(own_again);
      }
      for (auto *b : held) {
        CRYPTO_BUFFER_free(b);
      }
    });
  }
  for (auto &th : threads) {
    th.join();
  }
  EXPECT_EQ(wrong_identity.load(), 0);
  EXPECT_EQ(wrong_bytes.load(), 0);
  // Every thread let go of its references: the test's own are the only ones left, and the
  // pool still answers each value with the same buffer.
  for (uint32_t i = 0; i < kValues; i++) {
    uint8_t bytes[4];
    memcpy(bytes, &i, 4);
    CRYPTO_BUFFER *b = CRYPTO_BUFFER_new(bytes, sizeof(bytes), pool);
    EXPECT_EQ(b, expected[i]);
    CRYPTO_BUFFER_free(b);
    CRYPTO_BUFFER_free(expected[i]);
  }
  CRYPTO_BUFFER_POOL_free(pool);
}

// Allocation hooks that refuse the pool's grown 32-bucket table while armed.
bool g_refuse_table = false;
void *RefusingMalloc(size_t size, const char *, int) {
  if (g_refuse_table && size == 32 * sizeof(void *)) {
    return nullptr;
  }
  return malloc(size);
}
void *PlainRealloc(void *ptr, size_t size, const char *, int) { return realloc(ptr, size); }
void PlainFree(void *ptr, const char *, int) { free(ptr); }

// Child side: hooks are process-wide and permanent, so this runs in its own process.
TEST(DISABLED_Child, PoolGrowthFailure) {
  ASSERT_EQ(CRYPTO_set_mem_functions(RefusingMalloc, PlainRealloc, PlainFree), 1);
  CRYPTO_BUFFER_POOL *pool = CRYPTO_BUFFER_POOL_new();
  ASSERT_NE(pool, nullptr);
  ERR_clear_error();
  ERR_put_error(ERR_LIB_USER, 0, 123, "caller.c", 7);
  g_refuse_table = true;
  std::vector<CRYPTO_BUFFER *> held;
  for (uint32_t i = 0; i < 40; i++) {  // the 33rd entry asks for a larger table
    uint8_t bytes[4];
    memcpy(bytes, &i, 4);
    held.push_back(CRYPTO_BUFFER_new(bytes, sizeof(bytes), pool));
    ASSERT_NE(held.back(), nullptr);
  }
  g_refuse_table = false;
  // The caller's error is untouched and the fuller table still finds every buffer.
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_USER, 123));
  EXPECT_EQ(ERR_get_error(), 0u);
  for (uint32_t i = 0; i < 40; i++) {
    uint8_t bytes[4];
    memcpy(bytes, &i, 4);
    CRYPTO_BUFFER *again = CRYPTO_BUFFER_new(bytes, sizeof(bytes), pool);
    EXPECT_EQ(again, held[i]);
    CRYPTO_BUFFER_free(again);
  }
  for (auto *b : held) {
    CRYPTO_BUFFER_free(b);
  }
  CRYPTO_BUFFER_POOL_free(pool);
  std::printf("POOL OK\n");
}

TEST(PoolTest, FailedTableGrowthKeepsTheCallersErrors) {
  int status = 0;
  std::string out = kryptal_test::RunCommand(
      "'" + kryptal_test::SelfExe() +
          "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_Child.PoolGrowthFailure 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("POOL OK"), std::string::npos) << out;
}

}  // namespace
