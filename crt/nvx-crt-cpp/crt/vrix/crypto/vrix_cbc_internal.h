/* Block-cipher record operations shared by the CBC and composite ciphers. */
#ifndef VRIX_CBC_INTERNAL_H
#define VRIX_CBC_INTERNAL_H

#include <openssl/cipher.h>

#include "vrix/vrix_cipher.h"

/* Keys `cipher` into the session key's cipher context for one direction, padding off. */
int vrix_evp_cipher_set_key(struct vrix_session_key *key, struct vrix_blob *in, const EVP_CIPHER *cipher,
                            uint32_t key_size, bool encrypt);
/* Runs one record through the keyed context with a fresh IV; `exact_out` asks for an output
 * exactly as long as the input (the composite ciphers write MAC and padding in place). */
int vrix_evp_cipher_update(struct vrix_session_key *key, struct vrix_blob *iv, struct vrix_blob *in,
                           struct vrix_blob *out, bool encrypt, bool exact_out);
int vrix_evp_cipher_init(struct vrix_session_key *key);
int vrix_evp_cipher_destroy(struct vrix_session_key *key);

#endif
