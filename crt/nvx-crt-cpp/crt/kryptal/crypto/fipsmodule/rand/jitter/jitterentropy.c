/* The CPU-jitter entropy collector. Each sample is the time taken by a short pseudo-random
 * walk over a memory buffer: cache and pipeline effects make it vary. The deltas between
 * samples go through the SP 800-90B health tests (at an assessed one bit of entropy per
 * delta) and only good deltas are folded into the output; 256 good deltas back each 32
 * output bytes. */

#include "jitterentropy.h"

#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

#include <openssl/mem.h>
#include <openssl/sha3.h>

#define JENT_MEMORY_SIZE 8192u
#define JENT_MEMORY_ACCESSES 64u
/* Good deltas behind each 32 output bytes, times the oversampling rate. */
#define JENT_DELTAS_PER_BLOCK 256u
#define JENT_STARTUP_SAMPLES 1024u
/* Repetition count cutoff for one bit per sample at a false-positive rate of 2^-30. */
#define JENT_RCT_CUTOFF 31u
/* Adaptive proportion test: window of 512 samples, cutoff for one bit per sample. */
#define JENT_APT_WINDOW 512u
#define JENT_APT_CUTOFF 410u
/* A read gives up when this many samples in a row are stuck. */
#define JENT_MAX_STUCK_RUN 4096u

struct rand_data {
  uint8_t *mem;
  uint32_t mem_location;
  uint64_t prev_time;
  uint64_t prev_delta;
  uint64_t prev_delta2;
  unsigned osr;
  /* Repetition count test. */
  uint64_t rct_value;
  unsigned rct_count;
  /* Adaptive proportion test. */
  uint64_t apt_base;
  unsigned apt_observations;
  unsigned apt_count;
  int health_failure;
  uint8_t pool[32];
};

static _Atomic(jent_clock_fn) g_test_clock;
static void *_Atomic g_test_clock_arg;
static _Atomic uint64_t g_reads_begun;

void jent_set_test_clock(jent_clock_fn clock, void *arg) {
  atomic_store(&g_test_clock_arg, arg);
  atomic_store(&g_test_clock, clock);
}

static uint64_t jent_time(uint64_t read_ordinal) {
  const jent_clock_fn clock = atomic_load(&g_test_clock);
  if (clock != NULL) {
    return clock(atomic_load(&g_test_clock_arg), read_ordinal);
  }
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* Walks the buffer, touching bytes at positions chosen by the last delta, so that the time
 * taken depends on the cache state. */
static void jent_memaccess(struct rand_data *ec, uint64_t seed) {
  uint32_t loc = ec->mem_location;
  for (unsigned i = 0; i < JENT_MEMORY_ACCESSES; i++) {
    loc = (loc + 67u + (uint32_t)(seed >> (i % 32))) % JENT_MEMORY_SIZE;
    volatile uint8_t *p = &ec->mem[loc];
    *p = (uint8_t)(*p + 1);
  }
  ec->mem_location = loc;
}

static void jent_health_reset(struct rand_data *ec) {
  ec->rct_count = 0;
  ec->apt_observations = 0;
  ec->apt_count = 0;
  ec->health_failure = 0;
}

static void jent_health_test(struct rand_data *ec, uint64_t delta) {
  /* Repetition count: the same delta too many times in a row. */
  if (ec->rct_count > 0 && delta == ec->rct_value) {
    if (++ec->rct_count >= JENT_RCT_CUTOFF) {
      ec->health_failure = 1;
    }
  } else {
    ec->rct_value = delta;
    ec->rct_count = 1;
  }
  /* Adaptive proportion: one delta value too common within a window. */
  if (ec->apt_observations == 0) {
    ec->apt_base = delta;
    ec->apt_count = 1;
  } else if (delta == ec->apt_base) {
    if (++ec->apt_count >= JENT_APT_CUTOFF) {
      ec->health_failure = 1;
    }
  }
  if (++ec->apt_observations >= JENT_APT_WINDOW) {
    ec->apt_observations = 0;
  }
}

/* Takes one sample; returns 1 when its delta is usable (not stuck) and stores it. */
static int jent_measure(struct rand_data *ec, uint64_t read_ordinal, uint64_t *out_delta) {
  jent_memaccess(ec, ec->prev_delta);
  const uint64_t now = jent_time(read_ordinal);
  const uint64_t delta = now - ec->prev_time;
  const uint64_t delta2 = delta - ec->prev_delta;
  const uint64_t delta3 = delta2 - ec->prev_delta2;
  ec->prev_time = now;
  ec->prev_delta = delta;
  ec->prev_delta2 = delta2;
  jent_health_test(ec, delta);
  *out_delta = delta;
  /* A sample whose first, second or third difference is zero carries no fresh timing. */
  return delta != 0 && delta2 != 0 && delta3 != 0;
}

/* Folds good deltas for one 32-byte block into the pool; 0 on a health failure. */
static int jent_gen_block(struct rand_data *ec, uint64_t read_ordinal) {
  KECCAK1600_CTX sha3;
  SHA3_256_Init(&sha3);
  SHA3_256_Update(&sha3, ec->pool, sizeof(ec->pool));
  unsigned good = 0, stuck_run = 0;
  const unsigned wanted = JENT_DELTAS_PER_BLOCK * ec->osr;
  while (good < wanted) {
    uint64_t delta;
    const int ok = jent_measure(ec, read_ordinal, &delta);
    if (ec->health_failure) {
      OPENSSL_cleanse(&sha3, sizeof(sha3));
      return 0;
    }
    if (!ok) {
      if (++stuck_run >= JENT_MAX_STUCK_RUN) {
        ec->health_failure = 1;
        OPENSSL_cleanse(&sha3, sizeof(sha3));
        return 0;
      }
      continue;
    }
    stuck_run = 0;
    SHA3_256_Update(&sha3, &delta, sizeof(delta));
    good++;
  }
  SHA3_256_Final(ec->pool, &sha3);
  return 1;
}

ssize_t jent_read_entropy(struct rand_data *ec, char *data, size_t len) {
  if (ec == NULL || data == NULL) {
    return -1;
  }
  const uint64_t ordinal = atomic_fetch_add(&g_reads_begun, 1) + 1;
  if (ec->health_failure) {
    return -2;
  }
  size_t done = 0;
  while (done < len) {
    if (!jent_gen_block(ec, ordinal)) {
      OPENSSL_cleanse(data, len);
      return -3;
    }
    size_t todo = len - done < sizeof(ec->pool) ? len - done : sizeof(ec->pool);
    memcpy(data + done, ec->pool, todo);
    done += todo;
  }
  /* Hide the output from the next block's chaining value. */
  KECCAK1600_CTX sha3;
  SHA3_256_Init(&sha3);
  SHA3_256_Update(&sha3, ec->pool, sizeof(ec->pool));
  SHA3_256_Final(ec->pool, &sha3);
  return (ssize_t)len;
}

void jent_entropy_collector_free(struct rand_data *ec) {
  if (ec == NULL) {
    return;
  }
  if (ec->mem != NULL) {
    OPENSSL_cleanse(ec->mem, JENT_MEMORY_SIZE);
    OPENSSL_free(ec->mem);
  }
  OPENSSL_cleanse(ec, sizeof(*ec));
  OPENSSL_free(ec);
}

struct rand_data *jent_entropy_collector_alloc(unsigned osr, unsigned flags) {
  (void)flags;
  struct rand_data *ec = OPENSSL_zalloc(sizeof(struct rand_data));
  if (ec == NULL) {
    return NULL;
  }
  ec->osr = osr == 0 ? 1 : osr;
  ec->mem = OPENSSL_zalloc(JENT_MEMORY_SIZE);
  if (ec->mem == NULL) {
    goto err;
  }
  /* Start-up test: the clock must move, and the deltas must pass the health tests with
   * few stuck samples. */
  ec->prev_time = jent_time(0);
  unsigned stuck = 0;
  for (unsigned i = 0; i < JENT_STARTUP_SAMPLES; i++) {
    uint64_t delta;
    if (!jent_measure(ec, 0, &delta)) {
      stuck++;
    }
    if (ec->health_failure) {
      goto err;
    }
  }
  if (stuck > JENT_STARTUP_SAMPLES * 9 / 10) {
    goto err;
  }
  jent_health_reset(ec);
  return ec;

err:
  jent_entropy_collector_free(ec);
  return NULL;
}
