/* The ClientKeyExchange message and the per-method client-key operations. */
#ifndef VRIX_CLIENT_KEY_EXCHANGE_H
#define VRIX_CLIENT_KEY_EXCHANGE_H

#include <stdbool.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handles the client's key exchange message on both sides and turns the resulting shared secret
   into session keys. The general send and receive calls dispatch through a vrix_kex to the RSA,
   DHE, ECDHE, KEM or hybrid variant. Those variants share one signature, so they are
   interchangeable behind it, and each hands its secret back in shared_key. */
struct vrix_connection;
struct vrix_kex;

int vrix_client_key_recv(struct vrix_connection *conn);
int vrix_client_key_send(struct vrix_connection *conn);
int vrix_calculate_keys(struct vrix_connection *conn, struct vrix_blob *shared_key);
int vrix_kex_client_key_recv(const struct vrix_kex *kex, struct vrix_connection *conn, struct vrix_blob *shared_key);
int vrix_kex_client_key_send(const struct vrix_kex *kex, struct vrix_connection *conn, struct vrix_blob *shared_key);

int vrix_rsa_client_key_recv(struct vrix_connection *conn, struct vrix_blob *shared_key);
int vrix_rsa_client_key_send(struct vrix_connection *conn, struct vrix_blob *shared_key);
/* The failure arrives as an argument, not as an error return: the pre-master secret stays random
   and the handshake fails only at the client Finished. An early error would tell the peer whether
   its padding was valid. */
int vrix_rsa_client_key_recv_complete(struct vrix_connection *conn, bool rsa_failed, struct vrix_blob *decrypted);
int vrix_dhe_client_key_recv(struct vrix_connection *conn, struct vrix_blob *shared_key);
int vrix_dhe_client_key_send(struct vrix_connection *conn, struct vrix_blob *shared_key);
/* The TLS 1.2 pre-master secret of a finite-field exchange: the shared value without its leading zero bytes. */
int vrix_dhe_strip_premaster_zeros(struct vrix_blob *shared_key);
int vrix_ecdhe_client_key_recv(struct vrix_connection *conn, struct vrix_blob *shared_key);
int vrix_ecdhe_client_key_send(struct vrix_connection *conn, struct vrix_blob *shared_key);
int vrix_kem_client_key_recv(struct vrix_connection *conn, struct vrix_blob *shared_key);
int vrix_kem_client_key_send(struct vrix_connection *conn, struct vrix_blob *shared_key);
/* The hybrid master secret also depends on the ClientKeyExchange message, which is why kex_params
   keeps a copy of it. */
int vrix_hybrid_client_key_recv(struct vrix_connection *conn, struct vrix_blob *shared_key);
int vrix_hybrid_client_key_send(struct vrix_connection *conn, struct vrix_blob *shared_key);

/* The KEM layer's ciphertext exchange. */
int vrix_kem_recv_ciphertext(struct vrix_stuffer *in, struct vrix_kem_params *kem_params);
int vrix_kem_send_ciphertext(struct vrix_stuffer *out, struct vrix_kem_params *kem_params);

#ifdef __cplusplus
}
#endif

#endif
