#ifndef KRYPTAL_HEADER_RAND_H
#define KRYPTAL_HEADER_RAND_H

/* Random bytes. Every function returns 1: when no random bytes can be had the process is
 * ended instead. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define RAND_PRED_RESISTANCE_LEN 32

/* The private generator, for secrets. */
OPENSSL_EXPORT int RAND_bytes(uint8_t *buf, size_t len);
OPENSSL_EXPORT int RAND_priv_bytes(uint8_t *buf, size_t len);
OPENSSL_EXPORT int RAND_pseudo_bytes(uint8_t *buf, size_t len);
/* The public generator, for values that are sent in the clear (nonces, IVs). */
OPENSSL_EXPORT int RAND_public_bytes(uint8_t *buf, size_t len);
/* The private generator with 32 bytes of the caller's mixed in; a null input ends the
 * process. */
OPENSSL_EXPORT int RAND_bytes_with_user_prediction_resistance(
    uint8_t *out, size_t out_len, const uint8_t user_pred_resistance[RAND_PRED_RESISTANCE_LEN]);

/* Operating-system entropy; a failure ends the process. */
OPENSSL_EXPORT void CRYPTO_sysrand(uint8_t *buf, size_t len);

/* The generation of unique boot events (forks, snapshot restores): 1 and the generation,
 * or 0 when they cannot be detected. */
OPENSSL_EXPORT int CRYPTO_get_ube_generation_number(uint64_t *current_generation_number);

#if defined(__cplusplus)
}
#endif

#endif
