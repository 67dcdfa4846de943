/* The TLS 1.0-1.2 PRF through the crypto library, and record sequence numbers. */
#ifndef VRIX_PRF_H
#define VRIX_PRF_H

#include <stdint.h>

#include "vrix/vrix_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_connection;

/* PRF(secret, label, seed_a + seed_b + seed_c); seed_c counts only with seed_b. The digest
 * follows the connection's negotiated version and suite. */
int vrix_prf_libcrypto(struct vrix_connection *conn, struct vrix_blob *secret, struct vrix_blob *label,
                       struct vrix_blob *seed_a, struct vrix_blob *seed_b, struct vrix_blob *seed_c,
                       struct vrix_blob *out);

int vrix_increment_sequence_number(struct vrix_blob *sequence_number);
int vrix_sequence_number_to_uint64(struct vrix_blob *sequence_number, uint64_t *output);

#ifdef __cplusplus
}
#endif

#endif
