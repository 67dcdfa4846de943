/* Record-protection state of one set of keys: suite, keys, MACs, IVs and sequence numbers. */
#ifndef VRIX_CRYPTO_PARAMETERS_H
#define VRIX_CRYPTO_PARAMETERS_H

#include <stdint.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_hmac.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room for a full 16-byte AES block, which the CBC suites of TLS 1.0 chain from. A 12-byte TLS 1.3
   IV leaves the last four bytes of the array over. */
#define VRIX_TLS_MAX_IV_LEN 16
/* TLS counts records in 64 bits, from zero for each new set of keys. A number must not repeat
   under one key, because the AEAD nonce is derived from it. */
#define VRIX_TLS_SEQUENCE_NUMBER_LEN 8

struct vrix_cipher_suite;
struct vrix_connection;

/* The halves follow the TLS naming by writer, not by local role: what a client protects with its
   client key, the server opens with the same key. Key, IV and sequence number of one direction
   belong together and must change together. */
struct vrix_crypto_parameters {
    struct vrix_cipher_suite *cipher_suite;
    struct vrix_session_key client_key;
    struct vrix_session_key server_key;
    struct vrix_hmac_state client_record_mac;
    struct vrix_hmac_state server_record_mac;
    uint8_t client_implicit_iv[VRIX_TLS_MAX_IV_LEN];
    uint8_t server_implicit_iv[VRIX_TLS_MAX_IV_LEN];
    uint8_t client_sequence_number[VRIX_TLS_SEQUENCE_NUMBER_LEN];
    uint8_t server_sequence_number[VRIX_TLS_SEQUENCE_NUMBER_LEN];
};

int vrix_crypto_parameters_new(struct vrix_crypto_parameters **params);
int vrix_crypto_parameters_wipe(struct vrix_crypto_parameters *params);
int vrix_crypto_parameters_free(struct vrix_crypto_parameters **params);
int vrix_crypto_parameters_switch(struct vrix_connection *conn);
int vrix_connection_get_master_secret(struct vrix_connection *conn, uint8_t *secret_bytes, size_t max_size);

#ifdef __cplusplus
}
#endif

#endif
