/* The TLS 1.0-1.2 PRF through the crypto library, and record sequence numbers. */
#ifndef VRIX_PRF_H
#define VRIX_PRF_H

#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_hmac.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_connection;

/* PRF(secret, label, seed_a + seed_b + seed_c); seed_c counts only with seed_b. The digest
 * follows the connection's negotiated version and suite. */
int vrix_prf_libcrypto(struct vrix_connection *conn, struct vrix_blob *secret, struct vrix_blob *label,
                       struct vrix_blob *seed_a, struct vrix_blob *seed_b, struct vrix_blob *seed_c,
                       struct vrix_blob *out);

#define VRIX_MAX_KEY_BLOCK_LEN 160
#define VRIX_TLS_HANDSHAKE_HEADER_LEN 4

/* One key block and its views: MAC keys, cipher keys, implicit IVs, client before server. */
struct vrix_key_material {
    uint8_t key_block[VRIX_MAX_KEY_BLOCK_LEN];
    struct vrix_blob client_mac;
    struct vrix_blob server_mac;
    struct vrix_blob client_key;
    struct vrix_blob server_key;
    struct vrix_blob client_iv;
    struct vrix_blob server_iv;
};

struct vrix_prf_working_space;

/* The HMAC operations P_hash runs on the working space. */
struct vrix_p_hash_hmac {
    int (*new_fn)(struct vrix_prf_working_space *ws);
    int (*init)(struct vrix_prf_working_space *ws, vrix_hmac_algorithm alg, struct vrix_blob *secret);
    int (*update)(struct vrix_prf_working_space *ws, const void *data, uint32_t size);
    int (*digest)(struct vrix_prf_working_space *ws, void *digest, uint32_t size);
    int (*reset)(struct vrix_prf_working_space *ws);
    int (*cleanup)(struct vrix_prf_working_space *ws);
    int (*free_fn)(struct vrix_prf_working_space *ws);
};

const struct vrix_p_hash_hmac *vrix_get_hmac_implementation(void);

/* PRF(secret, label, seed_a + seed_b + seed_c) for the connection's actual version. */
int vrix_prf(struct vrix_connection *conn, struct vrix_blob *secret, struct vrix_blob *label,
             struct vrix_blob *seed_a, struct vrix_blob *seed_b, struct vrix_blob *seed_c, struct vrix_blob *out);
int vrix_prf_calculate_master_secret(struct vrix_connection *conn, struct vrix_blob *premaster_secret);
int vrix_prf_hybrid_master_secret(struct vrix_connection *conn, struct vrix_blob *premaster_secret);
int vrix_prf_tls_master_secret(struct vrix_connection *conn, struct vrix_blob *premaster_secret);
int vrix_prf_tls_extended_master_secret(struct vrix_connection *conn, struct vrix_blob *premaster_secret,
                                        struct vrix_blob *session_hash, struct vrix_blob *sha1_hash);
int vrix_prf_get_digest_for_ems(struct vrix_connection *conn, struct vrix_blob *message,
                                vrix_hash_algorithm hash_alg, struct vrix_blob *output);
int vrix_prf_client_finished(struct vrix_connection *conn);
int vrix_prf_server_finished(struct vrix_connection *conn);
/* The SSLv3 Finished over the running MD5 and SHA-1 transcripts; the hash argument is unused. */
int vrix_prf_sslv3_finished(struct vrix_connection *conn, struct vrix_blob *sender, struct vrix_hash_state *hash,
                            uint8_t *out);
int vrix_prf_key_expansion(struct vrix_connection *conn);
int vrix_prf_generate_key_material(struct vrix_connection *conn, struct vrix_key_material *key_material);
int vrix_key_material_init(struct vrix_key_material *key_material, struct vrix_connection *conn);
int vrix_prf_make_client_key(struct vrix_connection *conn, struct vrix_key_material *key_material);
int vrix_prf_make_server_key(struct vrix_connection *conn, struct vrix_key_material *key_material);

int vrix_increment_sequence_number(struct vrix_blob *sequence_number);
int vrix_sequence_number_to_uint64(struct vrix_blob *sequence_number, uint64_t *output);

#ifdef __cplusplus
}
#endif

#endif
