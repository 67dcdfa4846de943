#ifndef KRYPTAL_CRYPTO_RAND_JITTER_H
#define KRYPTAL_CRYPTO_RAND_JITTER_H

/* A CPU-jitter entropy collector: it times a walk over a memory buffer with the monotonic
 * clock, runs the SP 800-90B repetition-count and adaptive-proportion tests on the timing
 * deltas, and folds the good deltas through SHA3-256. */

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#if defined(__cplusplus)
extern "C" {
#endif

struct rand_data;

/* Forces the health tests' failure handling of the standard's FIPS mode. The collector
 * always runs the tests; the flag is accepted for the callers that ask for it. */
#define JENT_FORCE_FIPS 32u

/* A collector, or null when the start-up test finds no usable jitter on this machine or
 * memory runs out. |osr| 0 means the default oversampling rate of 1. */
struct rand_data *jent_entropy_collector_alloc(unsigned osr, unsigned flags);

/* Fills |data| with |len| bytes and returns |len|, or a negative value when a health test
 * failed (the collector is then spent: every later read fails too). */
ssize_t jent_read_entropy(struct rand_data *ec, char *data, size_t len);

/* Wipes and frees the collector; null accepted. */
void jent_entropy_collector_free(struct rand_data *ec);

/* Test seam: replaces the monotonic clock. |read_ordinal| is 0 during a collector's
 * start-up test and, during a read, the number of reads begun in this process so far
 * (1 for the first). Null restores the real clock. */
typedef uint64_t (*jent_clock_fn)(void *arg, uint64_t read_ordinal);
void jent_set_test_clock(jent_clock_fn clock, void *arg);

#if defined(__cplusplus)
}
#endif

#endif
