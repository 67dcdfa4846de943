/* The random generator: per thread, a private and a public CTR-DRBG, seeded from the
 * selected entropy source. Any failure ends the process; nothing is ever returned from a
 * generator that could not be seeded or stepped. */

#include <openssl/crypto.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <openssl/thread.h>

#include <stdatomic.h>
#include <stdlib.h>

#include "../../internal.h"
#include "entropy.h"
#include "internal.h"

/* Requests are served in generate calls of at most this many bytes. */
#define RAND_MAX_GENERATE CTR_DRBG_MAX_GENERATE_LENGTH
/* Generate calls between reseeds when unique boot events are detectable. */
#define RAND_RESEED_INTERVAL 4096

struct rand_thread_local_state {
  CTR_DRBG_STATE drbg;
  uint64_t generate_calls_since_seed;
  uint64_t reseed_calls_since_initialization;
  uint64_t generation_number;
  struct entropy_source *entropy_source;
  struct rand_thread_local_state *next;
  struct rand_thread_local_state *previous;
  /* Generation holds it for reading; shutdown takes it for writing for good. */
  CRYPTO_MUTEX state_clear_all_lock;
};

static struct CRYPTO_STATIC_MUTEX thread_local_states_list_lock = CRYPTO_STATIC_MUTEX_INIT;
static struct rand_thread_local_state *thread_states_list_head;
static int thread_states_shutdown;
/* Held for writing from shutdown on: requests that would create state wait on it. */
static struct CRYPTO_STATIC_MUTEX rand_shutdown_gate = CRYPTO_STATIC_MUTEX_INIT;

static _Atomic(rand_generate_observer_fn) g_generate_observer;

void rand_set_generate_observer(rand_generate_observer_fn observer) {
  atomic_store(&g_generate_observer, observer);
}

int rand_entropy_source_id(void) { return rand_selected_entropy_methods()->id; }

int FIPS_is_entropy_cpu_jitter(void) {
  return rand_entropy_source_id() != RAND_ENTROPY_SOURCE_OPT_OUT;
}

static void rand_thread_local_state_free(void *arg) {
  struct rand_thread_local_state *state = arg;
  if (state == NULL) {
    return;
  }
  CRYPTO_STATIC_MUTEX_lock_write(&thread_local_states_list_lock);
  if (thread_states_shutdown) {
    /* Shutdown holds this state's lock and may still walk the list. */
    CRYPTO_STATIC_MUTEX_unlock_write(&thread_local_states_list_lock);
    return;
  }
  if (state->previous != NULL) {
    state->previous->next = state->next;
  } else {
    thread_states_list_head = state->next;
  }
  if (state->next != NULL) {
    state->next->previous = state->previous;
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&thread_local_states_list_lock);

  state->entropy_source->methods->free_thread(state->entropy_source);
  OPENSSL_free(state->entropy_source);
  CRYPTO_MUTEX_cleanup(&state->state_clear_all_lock);
  OPENSSL_free(state);
}

void rand_thread_local_state_clear_all(void) {
  CRYPTO_STATIC_MUTEX_lock_write(&thread_local_states_list_lock);
  if (thread_states_shutdown) {
    CRYPTO_STATIC_MUTEX_unlock_write(&thread_local_states_list_lock);
    return;
  }
  thread_states_shutdown = 1;
  CRYPTO_STATIC_MUTEX_lock_write(&rand_shutdown_gate);
  for (struct rand_thread_local_state *s = thread_states_list_head; s != NULL; s = s->next) {
    CRYPTO_MUTEX_lock_write(&s->state_clear_all_lock);
    CTR_DRBG_clear(&s->drbg);
  }
  for (struct rand_thread_local_state *s = thread_states_list_head; s != NULL; s = s->next) {
    s->entropy_source->methods->zeroize_thread(s->entropy_source);
  }
  /* The locks stay held: from now on every request waits until the process ends. */
  CRYPTO_STATIC_MUTEX_unlock_write(&thread_local_states_list_lock);
}

static struct rand_thread_local_state *rand_state_new(int slot) {
  /* After shutdown no generator may be seeded from wiped state. */
  CRYPTO_STATIC_MUTEX_lock_read(&rand_shutdown_gate);
  CRYPTO_STATIC_MUTEX_unlock_read(&rand_shutdown_gate);

  struct rand_thread_local_state *state =
      OPENSSL_zalloc(sizeof(struct rand_thread_local_state));
  if (state == NULL ||
      !CRYPTO_set_thread_local((thread_local_data_t)slot, state, rand_thread_local_state_free)) {
    abort();
  }
  uint64_t generation = 0;
  if (!CRYPTO_get_ube_generation_number(&generation)) {
    generation = 0;
  }
  state->generation_number = generation;
  state->entropy_source = get_entropy_source();
  if (state->entropy_source == NULL) {
    abort();
  }
  const struct entropy_source_methods *methods = state->entropy_source->methods;
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  uint8_t personalization[CTR_DRBG_ENTROPY_LEN] = {0};
  size_t personalization_len = 0;
  if (!methods->get_seed(state->entropy_source, seed)) {
    abort();
  }
  if (methods->get_extra_entropy != NULL) {
    if (!methods->get_extra_entropy(state->entropy_source, personalization)) {
      OPENSSL_cleanse(seed, sizeof(seed));
      abort();
    }
    personalization_len = sizeof(personalization);
  }
  if (!CTR_DRBG_init(&state->drbg, seed, personalization, personalization_len)) {
    OPENSSL_cleanse(seed, sizeof(seed));
    OPENSSL_cleanse(personalization, sizeof(personalization));
    abort();
  }
  OPENSSL_cleanse(seed, sizeof(seed));
  OPENSSL_cleanse(personalization, sizeof(personalization));
  state->generate_calls_since_seed = 0;
  state->reseed_calls_since_initialization = 0;
  CRYPTO_MUTEX_init(&state->state_clear_all_lock);

  CRYPTO_STATIC_MUTEX_lock_write(&thread_local_states_list_lock);
  if (thread_states_shutdown) {
    CRYPTO_MUTEX_lock_write(&state->state_clear_all_lock);
  } else {
    state->next = thread_states_list_head;
    if (thread_states_list_head != NULL) {
      thread_states_list_head->previous = state;
    }
    thread_states_list_head = state;
  }
  CRYPTO_STATIC_MUTEX_unlock_write(&thread_local_states_list_lock);
  return state;
}

/* Reseeds from the entropy source, gathering entropy without the state lock so that
 * shutdown never waits on it. Called and returns with the lock held for reading. */
static void rand_reseed(struct rand_thread_local_state *state) {
  const struct entropy_source_methods *methods = state->entropy_source->methods;
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  uint8_t extra[CTR_DRBG_ENTROPY_LEN] = {0};
  CRYPTO_MUTEX_unlock_read(&state->state_clear_all_lock);
  if (!methods->get_seed(state->entropy_source, seed)) {
    abort();
  }
  if (methods->get_extra_entropy != NULL &&
      !methods->get_extra_entropy(state->entropy_source, extra)) {
    OPENSSL_cleanse(seed, sizeof(seed));
    abort();
  }
  CRYPTO_MUTEX_lock_read(&state->state_clear_all_lock);
  for (size_t i = 0; i < sizeof(seed); i++) {
    seed[i] ^= extra[i];
  }
  if (!CTR_DRBG_reseed(&state->drbg, seed, NULL, 0)) {
    OPENSSL_cleanse(seed, sizeof(seed));
    OPENSSL_cleanse(extra, sizeof(extra));
    abort();
  }
  OPENSSL_cleanse(seed, sizeof(seed));
  OPENSSL_cleanse(extra, sizeof(extra));
  state->reseed_calls_since_initialization++;
  state->generate_calls_since_seed = 0;
}

static void rand_bytes_core(int slot, struct rand_thread_local_state *state, uint8_t *out,
                            size_t out_len, const uint8_t *user_pred_resistance,
                            int use_user_pred_resistance, int fresh) {
  if (out == NULL) {
    abort();
  }
  uint64_t generation;
  int must_reseed;
  if (CRYPTO_get_ube_generation_number(&generation)) {
    must_reseed = generation != state->generation_number;
    state->generation_number = generation;
  } else {
    /* Without fork or snapshot detection every call after a state's first reseeds, which
     * keeps a forked child's output apart from its parent's. */
    must_reseed = !fresh;
  }

  uint8_t additional[RAND_PRED_RESISTANCE_LEN] = {0};
  size_t additional_len = 0;
  const struct entropy_source_methods *methods = state->entropy_source->methods;
  if (methods->get_prediction_resistance != NULL) {
    if (!methods->get_prediction_resistance(state->entropy_source, additional)) {
      abort();
    }
    additional_len = sizeof(additional);
  }
  if (use_user_pred_resistance) {
    for (size_t i = 0; i < sizeof(additional); i++) {
      additional[i] ^= user_pred_resistance[i];
    }
    additional_len = sizeof(additional);
  }

  const rand_generate_observer_fn observer = atomic_load(&g_generate_observer);
  CRYPTO_MUTEX_lock_read(&state->state_clear_all_lock);
  int first = 1;
  while (out_len > 0) {
    const size_t todo = out_len < RAND_MAX_GENERATE ? out_len : RAND_MAX_GENERATE;
    if (must_reseed || state->generate_calls_since_seed >= RAND_RESEED_INTERVAL) {
      rand_reseed(state);
    }
    const size_t this_additional_len = first ? additional_len : 0;
    if (!CTR_DRBG_generate(&state->drbg, out, todo, additional, this_additional_len)) {
      abort();
    }
    if (observer != NULL) {
      observer(slot, todo, this_additional_len);
    }
    state->generate_calls_since_seed++;
    must_reseed = 0;
    first = 0;
    out += todo;
    out_len -= todo;
  }
  OPENSSL_cleanse(additional, sizeof(additional));
  uint64_t after;
  if (CRYPTO_get_ube_generation_number(&after) && after != state->generation_number) {
    /* The process was duplicated while generating: this output may be shared. */
    abort();
  }
  CRYPTO_MUTEX_unlock_read(&state->state_clear_all_lock);
}

void rand_bytes_impl(int slot, uint8_t *out, size_t out_len,
                     const uint8_t user_pred_resistance[RAND_PRED_RESISTANCE_LEN],
                     int use_user_pred_resistance) {
  if (out_len == 0) {
    return;
  }
  struct rand_thread_local_state *state = CRYPTO_get_thread_local((thread_local_data_t)slot);
  int fresh = 0;
  if (state == NULL) {
    state = rand_state_new(slot);
    fresh = 1;
  }
  rand_bytes_core(slot, state, out, out_len, user_pred_resistance, use_user_pred_resistance,
                  fresh);
}

int rand_thread_state_counters(int slot, uint64_t *generate_calls_since_seed,
                               uint64_t *reseed_calls_since_initialization) {
  const struct rand_thread_local_state *state =
      CRYPTO_get_thread_local((thread_local_data_t)slot);
  if (state == NULL) {
    return 0;
  }
  *generate_calls_since_seed = state->generate_calls_since_seed;
  *reseed_calls_since_initialization = state->reseed_calls_since_initialization;
  return 1;
}

size_t rand_thread_states_count(void) {
  size_t n = 0;
  CRYPTO_STATIC_MUTEX_lock_read(&thread_local_states_list_lock);
  for (const struct rand_thread_local_state *s = thread_states_list_head; s != NULL;
       s = s->next) {
    n++;
  }
  CRYPTO_STATIC_MUTEX_unlock_read(&thread_local_states_list_lock);
  return n;
}

int RAND_bytes(uint8_t *buf, size_t len) {
  rand_bytes_impl(RAND_PRIVATE_SLOT, buf, len, NULL, 0);
  return 1;
}

int RAND_priv_bytes(uint8_t *buf, size_t len) { return RAND_bytes(buf, len); }

int RAND_pseudo_bytes(uint8_t *buf, size_t len) { return RAND_bytes(buf, len); }

int RAND_public_bytes(uint8_t *buf, size_t len) {
  rand_bytes_impl(RAND_PUBLIC_SLOT, buf, len, NULL, 0);
  return 1;
}

int RAND_bytes_with_user_prediction_resistance(
    uint8_t *out, size_t out_len, const uint8_t user_pred_resistance[RAND_PRED_RESISTANCE_LEN]) {
  if (user_pred_resistance == NULL) {
    abort();
  }
  rand_bytes_impl(RAND_PRIVATE_SLOT, out, out_len, user_pred_resistance, 1);
  return 1;
}

/* Exit handlers run in reverse order of registration: the states are wiped first, then the
 * global seed generator and its collector are freed. */
__attribute__((constructor(102))) static void rand_register_exit_handlers(void) {
  atexit(tree_jitter_free_global_drbg);
  atexit(rand_thread_local_state_clear_all);
}
