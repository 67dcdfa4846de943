/*
 * Checks exact results of the allocation wrappers, constant-time compare, hash, string and hex
 * helpers, and the growable BUF_MEM buffer, including the error-queue entries left by oversized
 * requests. The tests share no state except the two hook counters, which the allocator hooks
 * update and the disabled child test reads. That child test runs only when a parent test starts
 * this same binary again with a filter.
 */
#include <openssl/mem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <openssl/buf.h>
#include <openssl/err.h>

#include "test_util.h"

namespace {

TEST(MemTest, AllocatorKeepsSizeAndReallocCopies) {
  void *zero = OPENSSL_malloc(0);
  ASSERT_NE(zero, nullptr);
  OPENSSL_free(zero);

  uint8_t *p = static_cast<uint8_t *>(OPENSSL_zalloc(10));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(p[i], 0);
    p[i] = static_cast<uint8_t>(i + 1);
  }
  p = static_cast<uint8_t *>(OPENSSL_realloc(p, 20));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(p[i], i + 1);
  }
  p = static_cast<uint8_t *>(OPENSSL_realloc(p, 3));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[2], 3);
  // Resizing to zero still yields a live pointer that must be freed; p is dead from here on.
  void *empty = OPENSSL_realloc(p, 0);
  EXPECT_NE(empty, nullptr);
  OPENSSL_free(empty);
  OPENSSL_free(nullptr);
  OPENSSL_clear_free(OPENSSL_malloc(5), 5);
}

TEST(MemTest, OversizedRequestsFailWithTheRightReason) {
  // ERR_get_error pops the oldest entry, so stale ones must go before the two failures are matched
  // in order.
  ERR_clear_error();
  EXPECT_EQ(OPENSSL_calloc(SIZE_MAX / 2, 3), nullptr);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_OVERFLOW));
  EXPECT_EQ(OPENSSL_malloc(SIZE_MAX - 4), nullptr);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE));
  // Zero times SIZE_MAX is zero, not an overflow, so this must succeed.
  void *c = OPENSSL_calloc(0, SIZE_MAX);
  EXPECT_NE(c, nullptr);
  OPENSSL_free(c);
}

TEST(MemTest, MemFunctionHooksNeedAllThree) {
  EXPECT_EQ(CRYPTO_set_mem_functions(nullptr, nullptr, nullptr), 0);
}

int g_hook_mallocs = 0;
int g_hook_frees = 0;
void *HookMalloc(size_t size, const char *file, int line) {
  g_hook_mallocs++;
  EXPECT_STREQ(file, "");
  EXPECT_EQ(line, 0);
  return malloc(size);
}
// Not counted, so a resize done as malloc, copy and free would show up in the counters as 2 and 2.
void *HookRealloc(void *ptr, size_t size, const char *, int) { return realloc(ptr, size); }
void HookFree(void *ptr, const char *, int) {
  g_hook_frees++;
  free(ptr);
}

// Child side: hooks are process-wide and permanent, so they are tried in their own process.
TEST(DISABLED_Child, MemHooks) {
  ASSERT_EQ(CRYPTO_set_mem_functions(HookMalloc, HookRealloc, HookFree), 1);
  EXPECT_EQ(CRYPTO_set_mem_functions(HookMalloc, HookRealloc, HookFree), 0);
  uint8_t *p = static_cast<uint8_t *>(OPENSSL_zalloc(16));
  ASSERT_NE(p, nullptr);
  // HookMalloc returns uninitialised memory, so the zeroing has to come from OPENSSL_zalloc.
  EXPECT_EQ(p[15], 0);
  p = static_cast<uint8_t *>(OPENSSL_realloc(p, 32));
  OPENSSL_free(p);
  EXPECT_EQ(g_hook_mallocs, 1);
  EXPECT_EQ(g_hook_frees, 1);
  // A failed ASSERT returns before this marker but a failed EXPECT does not, so the parent checks
  // both the marker and the exit status.
  std::printf("HOOKS OK\n");
}

TEST(MemTest, AllocationHooksReplaceTheAllocator) {
  int status = 0;
  // The DISABLED_ prefix keeps ordinary runs from installing the hooks; stderr is merged so that
  // the child's failures appear in the parent's message.
  std::string out = kryptal_test::RunCommand(
      "'" + kryptal_test::SelfExe() +
          "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_Child.MemHooks 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("HOOKS OK"), std::string::npos) << out;
}

TEST(MemTest, ConstantTimeCompareAndHash) {
  uint8_t a[100], b[100];
  for (int i = 0; i < 100; i++) {
    a[i] = b[i] = static_cast<uint8_t>(i);
  }
  EXPECT_EQ(CRYPTO_memcmp(a, b, 100), 0);
  EXPECT_EQ(CRYPTO_memcmp(a, b, 0), 0);
  // One flipped bit at the ends, around the 32- and 64-byte boundaries, and in the last four bytes
  // (100 = 3 * 32 + 4). The second XOR restores b, so each pass has a single difference.
  for (int i : {0, 31, 32, 63, 64, 97, 99}) {
    b[i] ^= 0x10;
    EXPECT_NE(CRYPTO_memcmp(a, b, 100), 0) << i;
    b[i] ^= 0x10;
  }
  EXPECT_EQ(OPENSSL_hash32(nullptr, 0), 0x811c9dc5u);
  EXPECT_EQ(OPENSSL_hash32("a", 1), 0xe40c292cu);
  EXPECT_EQ(OPENSSL_strhash("foobar"), 0xbf9cf968u);
}

TEST(MemTest, StringHelpers) {
  // A zero-length memdup gives null, while a zero-length strndup still allocates its terminator.
  EXPECT_EQ(OPENSSL_memdup("x", 0), nullptr);
  char *s = OPENSSL_strndup("hello", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  OPENSSL_free(s);
  s = OPENSSL_strndup("hello", 3);
  EXPECT_STREQ(s, "hel");
  OPENSSL_free(s);
  EXPECT_EQ(OPENSSL_strdup(nullptr), nullptr);

  char buf[8];
  // The return value is the full source length, so 10 >= 8 tells the caller that only seven
  // characters fitted.
  EXPECT_EQ(OPENSSL_strlcpy(buf, "abcdefghij", sizeof(buf)), 10u);
  EXPECT_STREQ(buf, "abcdefg");
  strcpy(buf, "ab");
  EXPECT_EQ(OPENSSL_strlcat(buf, "cdefghij", sizeof(buf)), 10u);
  EXPECT_STREQ(buf, "abcdefg");
  // With no terminator within its four bytes, full counts as length 4: the result is 4 + 3 = 7 and
  // nothing is written.
  char full[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(OPENSSL_strlcat(full, "abc", sizeof(full)), 7u);
  EXPECT_EQ(memcmp(full, "wxyz", 4), 0);

  EXPECT_EQ(OPENSSL_strcasecmp("HeLLo", "hello"), 0);
  // Folding case puts 'a' before 'b'; raw bytes (97 and 66) would order them the other way.
  EXPECT_EQ(OPENSSL_strcasecmp("a", "B"), -1);
  EXPECT_EQ(OPENSSL_strncasecmp("abcX", "ABCy", 3), 0);
  EXPECT_TRUE(OPENSSL_isspace('\v'));
  EXPECT_FALSE(OPENSSL_isspace(0xa0));
  EXPECT_EQ(OPENSSL_tolower('Q'), 'q');
  EXPECT_EQ(OPENSSL_tolower(0xc4), 0xc4);
  uint8_t v;
  EXPECT_TRUE(OPENSSL_fromxdigit(&v, 'F'));
  EXPECT_EQ(v, 15);
  EXPECT_FALSE(OPENSSL_fromxdigit(&v, 'g'));

  char *text = nullptr;
  std::string long_arg(300, 'z');
  ASSERT_EQ(OPENSSL_asprintf(&text, "%s-%d", long_arg.c_str(), 7), 302);
  EXPECT_EQ(std::string(text), long_arg + "-7");
  OPENSSL_free(text);
}

TEST(MemTest, HexDecoding) {
  // Starts nonzero to prove that the call writes the length even for empty input.
  size_t len = 99;
  uint8_t *out = OPENSSL_hexstr2buf("", &len);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(len, 0u);
  OPENSSL_free(out);
  out = OPENSSL_hexstr2buf("0A0b", &len);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(len, 2u);
  EXPECT_EQ(out[0], 0x0a);
  EXPECT_EQ(out[1], 0x0b);
  OPENSSL_free(out);
  EXPECT_EQ(OPENSSL_hexstr2buf("abc", &len), nullptr);
  EXPECT_EQ(OPENSSL_hexstr2buf("0g", &len), nullptr);
  EXPECT_EQ(OPENSSL_hexstr2buf(nullptr, &len), nullptr);
  // Valid digits and an even count, so only the length can cause the rejection.
  std::string too_long(32768, '0');
  EXPECT_EQ(OPENSSL_hexstr2buf(too_long.c_str(), &len), nullptr);
}

TEST(BufMemTest, GrowShrinkAndAppend) {
  BUF_MEM *buf = BUF_MEM_new();
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(BUF_MEM_grow(buf, 1), 1u);
  EXPECT_EQ(buf->max, 4u);
  EXPECT_EQ(BUF_MEM_grow(buf, 3), 3u);
  EXPECT_EQ(buf->max, 4u);
  EXPECT_EQ(BUF_MEM_grow(buf, 4), 4u);
  memset(buf->data, 'x', 4);
  // Shrinking keeps the capacity and the first byte; growing back to 4 must clear bytes 1 to 3,
  // which still held 'x'.
  EXPECT_EQ(BUF_MEM_grow(buf, 1), 1u);
  EXPECT_EQ(buf->max, 4u);
  EXPECT_EQ(BUF_MEM_grow(buf, 4), 4u);
  EXPECT_EQ(buf->data[0], 'x');
  EXPECT_EQ(buf->data[1], 0);  // re-exposed bytes are zeroed
  EXPECT_EQ(BUF_MEM_append(buf, "abcdef", 6), 1);
  EXPECT_EQ(buf->length, 10u);
  EXPECT_EQ(memcmp(buf->data + 4, "abcdef", 6), 0);
  EXPECT_EQ(BUF_MEM_append(buf, nullptr, 0), 1);
  ERR_clear_error();
  EXPECT_EQ(BUF_MEM_reserve(buf, SIZE_MAX - 1), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_BUF, ERR_R_OVERFLOW));
  // 10 + SIZE_MAX would wrap to 9, so the sum has to be rejected before anything is copied from
  // the two-byte source.
  EXPECT_EQ(BUF_MEM_append(buf, "a", SIZE_MAX), 0);
  EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_BUF, ERR_R_OVERFLOW));
  BUF_MEM_free(buf);
  BUF_MEM_free(nullptr);
}

}  // namespace
