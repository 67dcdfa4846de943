#ifndef KRYPTAL_CRYPTO_RAND_INTERNAL_H
#define KRYPTAL_CRYPTO_RAND_INTERNAL_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define RAND_PRED_RESISTANCE_LEN 32
/* The thread-local slot of the private generator. */
#define RAND_PRIVATE_SLOT 5

/* Fills |out| with random bytes; never fails: when no random bytes can be had the process
 * is stopped. */
void rand_bytes_impl(int slot, uint8_t *out, size_t out_len,
                     const uint8_t user_pred_resistance[RAND_PRED_RESISTANCE_LEN],
                     int use_user_pred_resistance);

#if defined(__cplusplus)
}
#endif

#endif
