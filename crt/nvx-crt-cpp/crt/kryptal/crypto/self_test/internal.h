#ifndef KRYPTAL_CRYPTO_SELF_TEST_INTERNAL_H
#define KRYPTAL_CRYPTO_SELF_TEST_INTERNAL_H

#include <stddef.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Compares in constant time; on a difference writes the name and both values as hexadecimal
 * through KRYPTAL_FIPS_failure and returns 0. */
int check_test(const void *expected, const void *actual, size_t len, const char *name);

/* Test seam: the check called |name| (NULL: none) sees its expected value with the first
 * bit flipped, so that the failure path can be exercised. */
void kryptal_self_test_corrupt_for_testing(const char *name);

/* Test seam: the number of value checks made since the last call of the function above. */
size_t kryptal_self_test_checks_run_for_testing(void);

#if defined(__cplusplus)
}
#endif

#endif
