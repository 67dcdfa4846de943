#ifndef KRYPTAL_CRYPTO_RAND_ENTROPY_H
#define KRYPTAL_CRYPTO_RAND_ENTROPY_H

#include "internal.h"

#if defined(__cplusplus)
extern "C" {
#endif

struct entropy_source;

/* A pluggable entropy source: its seed, and optionally extra entropy mixed into seeds and
 * prediction-resistance input mixed into every request. */
struct entropy_source_methods {
  int (*initialize)(struct entropy_source *source);
  void (*zeroize_thread)(struct entropy_source *source);
  void (*free_thread)(struct entropy_source *source);
  int (*get_seed)(const struct entropy_source *source, uint8_t seed[CTR_DRBG_ENTROPY_LEN]);
  int (*get_extra_entropy)(const struct entropy_source *source,
                           uint8_t out[CTR_DRBG_ENTROPY_LEN]);
  int (*get_prediction_resistance)(const struct entropy_source *source,
                                   uint8_t out[RAND_PRED_RESISTANCE_LEN]);
  int id;
};

struct entropy_source {
  const struct entropy_source_methods *methods;
  void *state;
};

/* A new, initialised source of the selected set, or null. */
struct entropy_source *get_entropy_source(void);
const struct entropy_source_methods *rand_selected_entropy_methods(void);

int CRYPTO_get_fork_ube_generation(uint64_t *out);
int CRYPTO_get_vm_ube_generation(uint64_t *out);
int CRYPTO_get_vm_ube_active(void);
int CRYPTO_get_vm_ube_supported(void);
const char *CRYPTO_get_sysgenid_path(void);

#if defined(__cplusplus)
}
#endif

#endif
