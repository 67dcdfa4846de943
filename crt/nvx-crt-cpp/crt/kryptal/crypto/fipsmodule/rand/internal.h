#ifndef KRYPTAL_CRYPTO_RAND_INTERNAL_H
#define KRYPTAL_CRYPTO_RAND_INTERNAL_H

#include <openssl/base.h>
#include <openssl/ctrdrbg.h>
#include <openssl/rand.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The thread-local slots of the private and the public generator. */
#define RAND_PRIVATE_SLOT 5
#define RAND_PUBLIC_SLOT 6

#define RAND_ENTROPY_SOURCE_TREE_JITTER 1
#define RAND_ENTROPY_SOURCE_OPT_OUT 2

/* Fills |out| with random bytes from the calling thread's generator in |slot|; never fails:
 * when no random bytes can be had the process is stopped. */
void rand_bytes_impl(int slot, uint8_t *out, size_t out_len,
                     const uint8_t user_pred_resistance[RAND_PRED_RESISTANCE_LEN],
                     int use_user_pred_resistance);

/* Draws |len| bytes (a non-zero multiple of 8) with RDRAND; 0 when the instruction is
 * missing or keeps failing. */
int rand_rdrand(uint8_t *out, size_t len);

/* Test seams. */
/* The calling thread's counters for |slot|; 0 when the thread has no state there. */
int rand_thread_state_counters(int slot, uint64_t *generate_calls_since_seed,
                               uint64_t *reseed_calls_since_initialization);
/* Called with each generate's output and additional-input lengths. */
typedef void (*rand_generate_observer_fn)(int slot, size_t out_len, size_t additional_len);
void rand_set_generate_observer(rand_generate_observer_fn observer);
/* The number of thread states alive in the process. */
size_t rand_thread_states_count(void);
/* The id of the entropy source set in use. */
int rand_entropy_source_id(void);

/* Exit handlers, run in this order at process exit. */
void rand_thread_local_state_clear_all(void);
void tree_jitter_free_global_drbg(void);

#if defined(__cplusplus)
}
#endif

#endif
