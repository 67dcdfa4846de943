/* Key-exchange methods: the operations a cipher suite's key exchange offers the handshake. */
#ifndef VRIX_KEX_H
#define VRIX_KEX_H

#include <stdbool.h>

#include "vrix/vrix_blob.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vrix_cipher_suite;
struct vrix_connection;

struct vrix_kex {
    bool is_ephemeral;
    const struct vrix_kex *hybrid[2];
    int (*connection_supported)(const struct vrix_cipher_suite *suite, struct vrix_connection *conn, bool *supported);
    int (*configure_connection)(const struct vrix_cipher_suite *suite, struct vrix_connection *conn);
    int (*server_key_recv_read_data)(struct vrix_connection *conn, struct vrix_blob *data_to_verify, void *raw);
    int (*server_key_recv_parse_data)(struct vrix_connection *conn, void *raw);
    int (*server_key_send)(struct vrix_connection *conn, struct vrix_blob *data_to_sign);
    int (*client_key_recv)(struct vrix_connection *conn, struct vrix_blob *shared_key);
    int (*client_key_send)(struct vrix_connection *conn, struct vrix_blob *shared_key);
    int (*prf)(struct vrix_connection *conn, struct vrix_blob *premaster_secret);
};

extern const struct vrix_kex vrix_rsa;
extern const struct vrix_kex vrix_dhe;
extern const struct vrix_kex vrix_ecdhe;
extern const struct vrix_kex vrix_kem;
extern const struct vrix_kex vrix_hybrid_ecdhe_kem;
extern const struct vrix_kex vrix_tls13_kex;

int vrix_kex_supported(const struct vrix_cipher_suite *suite, struct vrix_connection *conn, bool *supported);
int vrix_configure_kex(const struct vrix_cipher_suite *suite, struct vrix_connection *conn);
int vrix_kex_is_ephemeral(const struct vrix_kex *kex, bool *is_ephemeral);
bool vrix_kex_includes(const struct vrix_kex *kex, const struct vrix_kex *query);
int vrix_kex_tls_prf(const struct vrix_kex *kex, struct vrix_connection *conn, struct vrix_blob *premaster_secret);

/* The server-key slots of the ephemeral methods: write the server's params and report the bytes to
 * sign; read them (recording the bytes to verify and the raw fields) and turn them into keys. */
int vrix_ecdhe_server_key_send(struct vrix_connection *conn, struct vrix_blob *data_to_sign);
int vrix_ecdhe_server_key_recv_read_data(struct vrix_connection *conn, struct vrix_blob *data_to_verify, void *raw);
int vrix_ecdhe_server_key_recv_parse_data(struct vrix_connection *conn, void *raw);
int vrix_dhe_server_key_send(struct vrix_connection *conn, struct vrix_blob *data_to_sign);
int vrix_dhe_server_key_recv_read_data(struct vrix_connection *conn, struct vrix_blob *data_to_verify, void *raw);
int vrix_dhe_server_key_recv_parse_data(struct vrix_connection *conn, void *raw);
/* Post-quantum key exchange is built into this library. */
bool vrix_pq_is_enabled(void);

/* Whether the certificates of the connection can serve a suite's authentication method. */
int vrix_is_cipher_suite_valid_for_auth(struct vrix_connection *conn, const struct vrix_cipher_suite *suite);

#ifdef __cplusplus
}
#endif

#endif
