/* Entropy for the random generator: operating-system entropy, RDRAND, unique-boot-event
 * generations, and the tree of CTR-DRBGs rooted in CPU-timing jitter that seeds every
 * thread's generators. */

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <openssl/thread.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "../../internal.h"
#include "entropy.h"
#include "jitter/jitterentropy.h"

/* Operating-system entropy. */

void CRYPTO_sysrand(uint8_t *buf, size_t len) {
  while (len > 0) {
    /* getentropy refuses requests above 256 bytes, so a 600-byte fill goes out as 256, 256 and 88. */
    const size_t todo = len < 256 ? len : 256;
    /* The function returns nothing, so a caller could not learn of a failure; stopping here keeps
       it from going on with an unfilled buffer. */
    if (getentropy(buf, todo) != 0) {
      fprintf(stderr, "getentropy failed.\n");
      abort();
    }
    buf += todo;
    len -= todo;
  }
}

/* RDRAND. */

static int rdrand_capable(void) { return (OPENSSL_ia32cap_P[1] & (1u << 30)) != 0; }

/* The target attribute allows the RDRAND instruction in this one function, so it may run only
   after rdrand_capable has said yes, as rand_rdrand makes sure. */
__attribute__((target("rdrnd"))) static int rdrand_word(uint64_t *out) {
  unsigned long long v;
  /* The step yields 0 when the processor had no random value ready, in which case v must not be
     used. */
  if (!__builtin_ia32_rdrand64_step(&v)) {
    return 0;
  }
  /* All-zero and all-one words are the marks of a broken unit. */
  if (v == 0 || v == UINT64_MAX) {
    return 0;
  }
  *out = v;
  return 1;
}

/* One attempt at |len| bytes: every word must come good. */
static int rdrand_attempt(uint8_t *out, size_t len) {
  /* Each pass writes a full 8 bytes, so a length that is not a multiple of 8 would run past the
     end of out; rand_rdrand rejects such lengths first. */
  for (size_t i = 0; i < len; i += 8) {
    uint64_t word;
    if (!rdrand_word(&word)) {
      return 0;
    }
    OPENSSL_memcpy(out + i, &word, 8);
  }
  return 1;
}

int rand_rdrand(uint8_t *out, size_t len) {
  if (!rdrand_capable() || len == 0 || len % 8 != 0) {
    return 0;
  }
  /* A bad word throws away the whole attempt, and the next one starts again from the first byte.
     For 48 bytes, a failure at the fifth word means all six are drawn anew. */
  for (int attempt = 0; attempt < 10; attempt++) {
    if (rdrand_attempt(out, len)) {
      return 1;
    }
  }
  /* The last failed attempt may have left some good words in the buffer; they are wiped so that a
     caller never holds a partly random result. */
  OPENSSL_cleanse(out, len);
  return 0;
}

/* Unique boot events. This platform detects neither forks nor snapshot restores: the
 * generator reseeds on every call instead (see rand_bytes_core). */

int CRYPTO_get_fork_ube_generation(uint64_t *out) {
  (void)out;
  /* This 0 makes ube_read fail, which turns detection off for the whole process; thread trees then
     keep ube_protection at 0 and tree_jitter_derive mixes in operating-system entropy on every
     call. */
  return 0;
}

int CRYPTO_get_vm_ube_generation(uint64_t *out) {
  *out = 0;
  return 1;
}

int CRYPTO_get_vm_ube_active(void) { return 0; }
int CRYPTO_get_vm_ube_supported(void) { return 0; }
const char *CRYPTO_get_sysgenid_path(void) { return "/dev/sysgenid"; }

/* Guards the global, fork and VM generation numbers once ube_init has run. The unavailable flag is
   written only inside the once-call and needs no lock afterwards. */
static struct CRYPTO_STATIC_MUTEX ube_lock = CRYPTO_STATIC_MUTEX_INIT;
static CRYPTO_once_t ube_once = CRYPTO_ONCE_INIT;
static uint64_t ube_global_generation;
static uint64_t ube_fork_generation;
static uint64_t ube_vm_generation;
static int ube_detection_unavailable;

static int ube_read(uint64_t *fork_gen, uint64_t *vm_gen) {
  *fork_gen = 0;
  /* A fork generation of 0 counts as "no detection", even if the call itself succeeded. */
  if (!CRYPTO_get_fork_ube_generation(fork_gen) || *fork_gen == 0) {
    return 0;
  }
  return CRYPTO_get_vm_ube_generation(vm_gen);
}

static void ube_init(void) {
  ube_global_generation = 0;
  /* A failure here is final: the flag is never cleared, so later calls return 0 without trying to
     read the generations again. */
  if (!ube_read(&ube_fork_generation, &ube_vm_generation)) {
    ube_detection_unavailable = 1;
  }
}

int CRYPTO_get_ube_generation_number(uint64_t *current_generation_number) {
  if (current_generation_number == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CRYPTO_once(&ube_once, ube_init);
  if (ube_detection_unavailable) {
    return 0;
  }
  uint64_t fork_gen, vm_gen;
  if (!ube_read(&fork_gen, &vm_gen)) {
    return 0;
  }
  CRYPTO_STATIC_MUTEX_lock_read(&ube_lock);
  /* Common case: nothing has changed since the last call, so a shared lock is enough and threads
     do not hold each other up. */
  if (fork_gen == ube_fork_generation && vm_gen == ube_vm_generation) {
    *current_generation_number = ube_global_generation;
    CRYPTO_STATIC_MUTEX_unlock_read(&ube_lock);
    return 1;
  }
  CRYPTO_STATIC_MUTEX_unlock_read(&ube_lock);
  CRYPTO_STATIC_MUTEX_lock_write(&ube_lock);
  /* The read lock cannot be upgraded, so another thread may have got in between. Reading again
     under the write lock keeps stale values, fetched before the wait, from overwriting newer ones. */
  if (!ube_read(&fork_gen, &vm_gen)) {
    CRYPTO_STATIC_MUTEX_unlock_write(&ube_lock);
    return 0;
  }
  /* Compared a second time so that one event raises the number once. If two threads both see the
     fork generation go from 1 to 2, the first moves the global number from 0 to 1 and the second
     finds a match and also reports 1. */
  if (fork_gen != ube_fork_generation || vm_gen != ube_vm_generation) {
    ube_global_generation++;
    ube_fork_generation = fork_gen;
    ube_vm_generation = vm_gen;
  }
  *current_generation_number = ube_global_generation;
  CRYPTO_STATIC_MUTEX_unlock_write(&ube_lock);
  return 1;
}

/* The tree of jitter-rooted DRBGs. */

struct tree_jitter_drbg {
  uint8_t is_global;
  CTR_DRBG_STATE drbg;
  /* Highest drbg.reseed_counter at which output is still drawn without a reseed first. */
  uint64_t reseed_interval;
  /* Counts the initial seeding as 1, then goes up with each reseed, including the one made by
     tree_jitter_zeroize. */
  uint64_t reseed_calls_since_initialization;
  /* Meaningful only while ube_protection is 1; it is the generation this state was last seeded
     under. */
  uint64_t generation_number;
  uint8_t ube_protection;
  /* Set only in the global instance; thread trees leave it null and take their seeds from the
     global one. */
  struct rand_data *jitter_ec;
};

/* Every derive performs one generate, so these intervals count derivations. The counter starts at
   1, so a thread tree serves 2^20 derivations and reseeds at the start of the next. Both values
   stay far below the 2^48 at which CTR_DRBG_generate refuses to work. */
#define TREE_JITTER_GLOBAL_RESEED_INTERVAL (UINT64_C(1) << 24)
#define TREE_JITTER_THREAD_RESEED_INTERVAL (UINT64_C(1) << 20)
/* The collector turns 0 into a rate of 1, that is 256 good deltas per 32-byte block; a 48-byte
   seed takes two blocks and so 512 deltas. */
#define JITTER_OSR 0
#define JITTER_MAX_READS 3

/* Guards the global pointer, its DRBG and jitter collector, and the zeroized flag. */
static struct CRYPTO_STATIC_MUTEX global_seed_drbg_lock = CRYPTO_STATIC_MUTEX_INIT;
static struct tree_jitter_drbg *global_seed_drbg;
static int global_seed_drbg_zeroized;

static void rand_abort_wiping(uint8_t *buf, size_t len) {
  OPENSSL_cleanse(buf, len);
  abort();
}

/* 48 bytes of root seed from the jitter collector; a collector that fails a read is
 * replaced, and after three failed reads the process ends. */
static void tree_jitter_get_root_seed(struct tree_jitter_drbg *global,
                                      uint8_t seed[CTR_DRBG_ENTROPY_LEN]) {
  if (global->jitter_ec == NULL) {
    abort();
  }
  for (int reads = 0; reads < JITTER_MAX_READS; reads++) {
    if (reads > 0) {
      /* A health failure sticks to its collector, and every later read from it would fail at once,
         so a retry only makes sense with a new one. The replacement stays in the global instance
         for later reseeds. */
      jent_entropy_collector_free(global->jitter_ec);
      global->jitter_ec = jent_entropy_collector_alloc(JITTER_OSR, JENT_FORCE_FIPS);
      if (global->jitter_ec == NULL) {
        rand_abort_wiping(seed, CTR_DRBG_ENTROPY_LEN);
      }
    }
    if (jent_read_entropy(global->jitter_ec, (char *)seed, CTR_DRBG_ENTROPY_LEN) ==
        CTR_DRBG_ENTROPY_LEN) {
      return;
    }
  }
  rand_abort_wiping(seed, CTR_DRBG_ENTROPY_LEN);
}

/* Requires global_seed_drbg_lock held for writing. */
static void tree_jitter_make_global(void) {
  if (global_seed_drbg != NULL) {
    return;
  }
  struct tree_jitter_drbg *global = OPENSSL_zalloc(sizeof(struct tree_jitter_drbg));
  if (global == NULL) {
    abort();
  }
  global->is_global = 1;
  global->reseed_interval = TREE_JITTER_GLOBAL_RESEED_INTERVAL;
  /* A null result is not checked here because tree_jitter_get_root_seed aborts on it. */
  global->jitter_ec = jent_entropy_collector_alloc(JITTER_OSR, JENT_FORCE_FIPS);
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  tree_jitter_get_root_seed(global, seed);
  if (!CTR_DRBG_init(&global->drbg, seed, NULL, 0)) {
    rand_abort_wiping(seed, sizeof(seed));
  }
  OPENSSL_cleanse(seed, sizeof(seed));
  global->reseed_calls_since_initialization = 1;
  /* Published only once fully seeded, so a non-null pointer always means a usable instance. */
  global_seed_drbg = global;
}

/* Declared early because the two functions call each other: a thread tree that needs a seed goes
   through tree_jitter_derive_from_global back into tree_jitter_derive. The global instance seeds
   itself from jitter instead, so the recursion ends there and the lock is never taken twice. */
static void tree_jitter_derive(struct tree_jitter_drbg *tree,
                               uint8_t out[CTR_DRBG_ENTROPY_LEN]);

/* 48 bytes derived from the global instance, created on first use. */
static void tree_jitter_derive_from_global(uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  CRYPTO_STATIC_MUTEX_lock_write(&global_seed_drbg_lock);
  tree_jitter_make_global();
  tree_jitter_derive(global_seed_drbg, out);
  CRYPTO_STATIC_MUTEX_unlock_write(&global_seed_drbg_lock);
}

static void tree_jitter_derive(struct tree_jitter_drbg *tree,
                               uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  uint64_t generation;
  int must_reseed = tree->drbg.reseed_counter > tree->reseed_interval;
  /* The order of the tests matters: generation is set only when the lookup succeeds. The global
     instance never has ube_protection set, so it reseeds by interval alone. */
  if (tree->ube_protection && CRYPTO_get_ube_generation_number(&generation) &&
      generation != tree->generation_number) {
    tree->generation_number = generation;
    must_reseed = 1;
  }
  if (must_reseed) {
    uint8_t seed[CTR_DRBG_ENTROPY_LEN];
    if (tree->is_global) {
      tree_jitter_get_root_seed(tree, seed);
    } else {
      tree_jitter_derive_from_global(seed);
    }
    if (!CTR_DRBG_reseed(&tree->drbg, seed, NULL, 0)) {
      rand_abort_wiping(seed, sizeof(seed));
    }
    OPENSSL_cleanse(seed, sizeof(seed));
    tree->reseed_calls_since_initialization++;
  }
  uint8_t additional[32];
  size_t additional_len = 0;
  /* Without event detection, a state duplicated by a fork would give the same output in both
     processes; 32 fresh bytes per call make them part ways. */
  if (!tree->is_global && !tree->ube_protection) {
    CRYPTO_sysrand(additional, sizeof(additional));
    additional_len = sizeof(additional);
  }
  /* With a length of 0 the additional buffer is passed uninitialised, but the generator does not
     read it. */
  if (!CTR_DRBG_generate(&tree->drbg, out, CTR_DRBG_ENTROPY_LEN, additional, additional_len)) {
    rand_abort_wiping(additional, sizeof(additional));
  }
  OPENSSL_cleanse(additional, sizeof(additional));
}

/* Re-keys a tree DRBG with operating-system entropy, destroying its old state. */
static void tree_jitter_zeroize(struct tree_jitter_drbg *tree) {
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  CRYPTO_sysrand(seed, sizeof(seed));
  if (!CTR_DRBG_reseed(&tree->drbg, seed, NULL, 0)) {
    rand_abort_wiping(seed, sizeof(seed));
  }
  OPENSSL_cleanse(seed, sizeof(seed));
  tree->reseed_calls_since_initialization++;
}

static int tree_jitter_initialize(struct entropy_source *source) {
  struct tree_jitter_drbg *tree = OPENSSL_zalloc(sizeof(struct tree_jitter_drbg));
  if (tree == NULL) {
    return 0;
  }
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  /* Takes and releases global_seed_drbg_lock, so the caller must not already hold it. */
  tree_jitter_derive_from_global(seed);
  if (!CTR_DRBG_init(&tree->drbg, seed, NULL, 0)) {
    OPENSSL_cleanse(seed, sizeof(seed));
    OPENSSL_free(tree);
    return 0;
  }
  OPENSSL_cleanse(seed, sizeof(seed));
  tree->reseed_interval = TREE_JITTER_THREAD_RESEED_INTERVAL;
  tree->reseed_calls_since_initialization = 1;
  uint64_t generation;
  if (CRYPTO_get_ube_generation_number(&generation)) {
    tree->ube_protection = 1;
    tree->generation_number = generation;
  }
  /* The source now owns the tree, and tree_jitter_free_thread releases it. On the failure paths
     above, state is left as it was. */
  source->state = tree;
  return 1;
}

static void tree_jitter_zeroize_thread(struct entropy_source *source) {
  CRYPTO_STATIC_MUTEX_lock_write(&global_seed_drbg_lock);
  /* Only the first thread to get here re-keys the shared instance; later ones re-key just their
     own tree. */
  if (global_seed_drbg != NULL && !global_seed_drbg_zeroized) {
    tree_jitter_zeroize(global_seed_drbg);
    global_seed_drbg_zeroized = 1;
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&global_seed_drbg_lock);
  if (source->state != NULL) {
    tree_jitter_zeroize((struct tree_jitter_drbg *)source->state);
  }
}

static void tree_jitter_free_thread(struct entropy_source *source) {
  OPENSSL_free(source->state);
  /* With the pointer cleared, a later zeroize skips the tree instead of touching freed memory. */
  source->state = NULL;
}

static int tree_jitter_get_seed(const struct entropy_source *source,
                                uint8_t seed[CTR_DRBG_ENTROPY_LEN]) {
  /* The const covers the source, not what state points to: deriving a seed advances the DRBG.
     Failures inside abort the process, so 1 is the only result. */
  tree_jitter_derive((struct tree_jitter_drbg *)source->state, seed);
  return 1;
}

static int os_get_entropy(const struct entropy_source *source,
                          uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  (void)source;
  CRYPTO_sysrand(out, CTR_DRBG_ENTROPY_LEN);
  return 1;
}

static int rdrand_get_prediction_resistance(const struct entropy_source *source,
                                            uint8_t out[RAND_PRED_RESISTANCE_LEN]) {
  (void)source;
  /* RAND_PRED_RESISTANCE_LEN has to remain a non-zero multiple of 8, or rand_rdrand returns 0
     every time. */
  return rand_rdrand(out, RAND_PRED_RESISTANCE_LEN);
}

static int rdrand_or_os_get_extra_entropy(const struct entropy_source *source,
                                          uint8_t out[CTR_DRBG_ENTROPY_LEN]) {
  /* The operating system is used only where RDRAND is missing; if the instruction exists but keeps
     failing, the caller gets 0. */
  if (rdrand_capable()) {
    return rand_rdrand(out, CTR_DRBG_ENTROPY_LEN);
  }
  return os_get_entropy(source, out);
}

static int opt_out_initialize(struct entropy_source *source) {
  (void)source;
  return 1;
}

/* Fills both the zeroize and the free slot, since get_entropy_source rejects a set in which either
   is null. */
static void opt_out_nothing(struct entropy_source *source) { (void)source; }

void tree_jitter_free_global_drbg(void) {
  CRYPTO_STATIC_MUTEX_lock_write(&global_seed_drbg_lock);
  if (global_seed_drbg != NULL) {
    if (!global_seed_drbg->is_global) {
      abort();
    }
    jent_entropy_collector_free(global_seed_drbg->jitter_ec);
    OPENSSL_free(global_seed_drbg);
    /* Resetting the pointer makes a second call harmless, and a derive after this point would
       build a new global instance. */
    global_seed_drbg = NULL;
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&global_seed_drbg_lock);
}

static const struct entropy_source_methods *tree_jitter_methods(void) {
  static const struct entropy_source_methods kMethods = {
      tree_jitter_initialize,        tree_jitter_zeroize_thread,
      tree_jitter_free_thread,       tree_jitter_get_seed,
      os_get_entropy,                /* extra entropy */
      NULL,                          /* prediction resistance, set below */
      RAND_ENTROPY_SOURCE_TREE_JITTER,
  };
  static const struct entropy_source_methods kMethodsWithRdrand = {
      tree_jitter_initialize,        tree_jitter_zeroize_thread,
      tree_jitter_free_thread,       tree_jitter_get_seed,
      os_get_entropy,                rdrand_get_prediction_resistance,
      RAND_ENTROPY_SOURCE_TREE_JITTER,
  };
  /* The tables differ only in the prediction-resistance hook, which is null when the processor
     lacks RDRAND. Both are static, so the pointer stays valid for the life of the process. */
  return rdrand_capable() ? &kMethodsWithRdrand : &kMethods;
}

static const struct entropy_source_methods *opt_out_methods(void) {
  static const struct entropy_source_methods kMethods = {
      opt_out_initialize, opt_out_nothing, opt_out_nothing, os_get_entropy,
      rdrand_or_os_get_extra_entropy, NULL, RAND_ENTROPY_SOURCE_OPT_OUT,
  };
  return &kMethods;
}

const struct entropy_source_methods *rand_selected_entropy_methods(void) {
  /* CRYPTO_get_vm_ube_supported returns 0 here, so the jitter tree is the set chosen. */
  return CRYPTO_get_vm_ube_supported() ? opt_out_methods() : tree_jitter_methods();
}

struct entropy_source *get_entropy_source(void) {
  const struct entropy_source_methods *methods = rand_selected_entropy_methods();
  if (methods->zeroize_thread == NULL || methods->free_thread == NULL ||
      methods->get_seed == NULL) {
    return NULL;
  }
  struct entropy_source *source = OPENSSL_zalloc(sizeof(struct entropy_source));
  if (source == NULL) {
    return NULL;
  }
  source->methods = methods;
  /* Only the outer struct is freed on failure, so an initialize hook must release whatever it
     allocated before returning anything but 1. */
  if (methods->initialize != NULL && methods->initialize(source) != 1) {
    OPENSSL_free(source);
    return NULL;
  }
  return source;
}
