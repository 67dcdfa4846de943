// Big-number operations when allocations fail, and what a warm pool allocates. Allocation
// hooks are process-wide and permanent, so these run in a child process of the test binary.

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/mem.h>

#include "bn_test_util.h"
#include "test_util.h"

namespace {

long g_allocs = 0;
// Index of the allocation to fail, counted from 0; a negative value turns injection off and leaves
// plain counting.
long g_fail_at = -1;

// While injection is on, the count rises on each request, the failing one included, and matches
// once, so allocations after the failed one succeed again. When it is off, the test stops before
// the increment and the hooks count for themselves.
bool ShouldFail() { return g_fail_at >= 0 && g_allocs++ == g_fail_at; }

void *FailingMalloc(size_t size, const char *, int) {
  if (ShouldFail()) {
    return nullptr;
  }
  g_allocs += g_fail_at < 0 ? 1 : 0;
  return malloc(size);
}
// A refused realloc returns null and leaves the old block valid, as the C function does, so the
// caller still has to free it.
void *FailingRealloc(void *ptr, size_t size, const char *, int) {
  if (ShouldFail()) {
    return nullptr;
  }
  g_allocs += g_fail_at < 0 ? 1 : 0;
  return realloc(ptr, size);
}
void FailingFree(void *ptr, const char *, int) { free(ptr); }

// Fails the first, second, ... allocation of |op| until it runs without meeting a failure.
// |op| returns whether it succeeded and releases whatever it made either way.
void FailEachAllocation(const char *name, const std::function<bool()> &op) {
  // An operation that makes 3 allocations fails for k = 0, 1 and 2. With k = 3 the count ends at
  // 3, which is not above k, so no failure was met: the operation must succeed, and k is the
  // number of allocations.
  for (long k = 0;; k++) {
    ERR_clear_error();
    g_allocs = 0;
    g_fail_at = k;
    const bool ok = op();
    const bool reached = g_allocs > k;
    g_fail_at = -1;
    if (!reached) {
      EXPECT_TRUE(ok) << name << ": no failure injected, yet it failed";
      std::printf("%s: %ld allocations\n", name, k);
      return;
    }
    EXPECT_FALSE(ok) << name << " succeeded with allocation " << k << " failed";
  }
}

// The prefix keeps this out of normal runs; the test at the end starts it by name in a child
// process. The hooks go in first, so that blocks are allocated and freed by the same set of
// functions.
TEST(DISABLED_BNAllocChild, Run) {
  ASSERT_EQ(CRYPTO_set_mem_functions(FailingMalloc, FailingRealloc, FailingFree), 1);

  // The frame marks cannot grow: the next get reports it once.
  BN_CTX *ctx = BN_CTX_new();
  ASSERT_NE(ctx, nullptr);
  ERR_clear_error();
  g_allocs = 0;
  g_fail_at = 0;
  // BN_CTX_start returns nothing, so its failure stays in the context and no error is queued yet.
  // The first BN_CTX_get returns null and queues the error, and the second returns null without
  // queuing it again.
  BN_CTX_start(ctx);
  g_fail_at = -1;
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(BN_CTX_get(ctx), nullptr);
  EXPECT_EQ(ERR_get_error(), 0x03000074u);
  EXPECT_EQ(ERR_get_error(), 0u);
  EXPECT_EQ(BN_CTX_get(ctx), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);

  const uint8_t bytes[40] = {1, 2, 3};
  FailEachAllocation("BN_bin2bn", [&] {
    BIGNUM *bn = BN_bin2bn(bytes, sizeof(bytes), nullptr);
    BN_free(bn);
    return bn != nullptr;
  });
  FailEachAllocation("BN_hex2bn", [] {
    BIGNUM *bn = nullptr;
    // The number may have been allocated before a later step failed, so it is freed whatever the
    // result; null is accepted too.
    const int ret = BN_hex2bn(&bn, "-123456789ABCDEF0123456789ABCDEF0123456789");
    BN_free(bn);
    return ret != 0;
  });
  kryptal_test::UniqueBN big = kryptal_test::HexBN(
      "-123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789");
  FailEachAllocation("BN_bn2dec", [&] {
    char *s = BN_bn2dec(big.get());
    OPENSSL_free(s);
    return s != nullptr;
  });
  std::mt19937_64 rng(3);
  kryptal_test::UniqueBN a = kryptal_test::RandomBN(rng, 20, true);
  kryptal_test::UniqueBN b = kryptal_test::RandomBN(rng, 19, true);
  FailEachAllocation("BN_mul", [&] {
    // The context and the result are made inside the operation, so their own allocations take a
    // turn at failing and each round starts with an empty pool.
    BN_CTX *c = BN_CTX_new();
    BIGNUM *r = BN_new();
    const bool ok = c != nullptr && r != nullptr && BN_mul(r, a.get(), b.get(), c);
    BN_free(r);
    BN_CTX_free(c);
    return ok;
  });
  FailEachAllocation("BN_div", [&] {
    BN_CTX *c = BN_CTX_new();
    BIGNUM *q = BN_new();
    BIGNUM *r = BN_new();
    const bool ok = c != nullptr && q != nullptr && r != nullptr &&
                    BN_div(q, r, a.get(), b.get(), c);
    BN_free(q);
    BN_free(r);
    BN_CTX_free(c);
    return ok;
  });

  // A warm pool and a result record already grown: the second product allocates nothing.
  kryptal_test::UniqueBN x = kryptal_test::RandomBN(rng, 32, false);
  kryptal_test::UniqueBN y = kryptal_test::RandomBN(rng, 32, false);
  kryptal_test::UniqueBN m = kryptal_test::RandomBN(rng, 32, false);
  // Sets bit 2047, the top one of a 32-word modulus, so that it is certainly nonzero and of full
  // width.
  ASSERT_TRUE(BN_set_bit(m.get(), 64 * 32 - 1));
  BN_CTX *warm = BN_CTX_new();
  kryptal_test::UniqueBN r(BN_new());
  ASSERT_TRUE(BN_mod_mul(r.get(), x.get(), y.get(), m.get(), warm));
  // The first product has grown the pool and |r|. Counting starts afresh here, and with injection
  // off the hooks add one for each allocation the second product makes.
  g_allocs = 0;
  ASSERT_TRUE(BN_mod_mul(r.get(), x.get(), y.get(), m.get(), warm));
  EXPECT_EQ(g_allocs, 0);
  BN_CTX_free(warm);

  if (!::testing::Test::HasFailure()) {
    std::printf("ALLOC OK\n");
  }
}

TEST(BNAllocTest, FailedAllocationsAreReportedAndLeakNothing) {
  int status = 0;
  const std::string out = kryptal_test::RunCommand(
      "'" + kryptal_test::SelfExe() +
          "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_BNAllocChild.Run 2>&1",
      &status);
  // The exit status alone would not do, because a filter that matches no test also ends with 0.
  // The marker is printed only when the child ran to its end without a failed check.
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("ALLOC OK"), std::string::npos) << out;
}

}  // namespace
