/* TLS 1.3 key derivations: traffic keys, Finished keys and MACs, key updates, ticket secrets. */
#ifndef VRIX_TLS13_KEYS_H
#define VRIX_TLS13_KEYS_H

#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_hmac.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Derives TLS 1.3 key material with HKDF, whose secrets are as long as the hash: 48 bytes is
   SHA-384, the longest the TLS 1.3 suites use. A keys object is set up for one HMAC algorithm,
   lends its HMAC state and buffers to the derivations, and is freed at the end. Each derivation
   takes a secret and writes to a blob of the caller's, and the label is what sets one apart from
   another. */
#define VRIX_TLS13_SECRET_MAX_LEN 48

struct vrix_tls13_keys {
    /* Must name the same hash as hash_algorithm: HKDF runs on the HMAC, while the transcript is
       digested with the plain hash. */
    vrix_hmac_algorithm hmac_algorithm;
    vrix_hash_algorithm hash_algorithm;
    uint8_t size;
    /* The blobs pair with the _bytes arrays that give them storage. After a plain struct copy, the
       copy's blobs would still point into the first object. */
    struct vrix_blob extract_secret;
    struct vrix_blob derive_secret;
    uint8_t extract_secret_bytes[VRIX_TLS13_SECRET_MAX_LEN];
    uint8_t derive_secret_bytes[VRIX_TLS13_SECRET_MAX_LEN];
    struct vrix_hmac_state hmac;
};

/* A label is part of the HKDF input, so one secret yields unrelated outputs under different
   labels. Both peers must use identical bytes: a changed character gives keys the other side
   cannot match. */
extern const struct vrix_blob vrix_tls13_label_derived_secret;
extern const struct vrix_blob vrix_tls13_label_external_psk_binder_key;
extern const struct vrix_blob vrix_tls13_label_resumption_psk_binder_key;
extern const struct vrix_blob vrix_tls13_label_client_early_traffic_secret;
extern const struct vrix_blob vrix_tls13_label_early_exporter_master_secret;
extern const struct vrix_blob vrix_tls13_label_client_handshake_traffic_secret;
extern const struct vrix_blob vrix_tls13_label_server_handshake_traffic_secret;
extern const struct vrix_blob vrix_tls13_label_client_application_traffic_secret;
extern const struct vrix_blob vrix_tls13_label_server_application_traffic_secret;
extern const struct vrix_blob vrix_tls13_label_exporter_master_secret;
extern const struct vrix_blob vrix_tls13_label_resumption_master_secret;
extern const struct vrix_blob vrix_tls13_label_session_ticket_secret;
extern const struct vrix_blob vrix_tls13_label_traffic_secret_key;
extern const struct vrix_blob vrix_tls13_label_traffic_secret_iv;
extern const struct vrix_blob vrix_tls13_label_exporter;
extern const struct vrix_blob vrix_tls13_label_finished;
extern const struct vrix_blob vrix_tls13_label_application_traffic_secret_update;
/* The empty HKDF-Expand-Label context. */
extern const struct vrix_blob zero_length_blob;

int vrix_tls13_keys_init(struct vrix_tls13_keys *keys, vrix_hmac_algorithm alg);
int vrix_tls13_keys_free(struct vrix_tls13_keys *keys);
/* The output length is also HKDF input, so the sizes of `key` and `iv` must be set beforehand. A
   16-byte key is not the first half of a 32-byte one. */
int vrix_tls13_derive_traffic_keys(struct vrix_tls13_keys *keys, struct vrix_blob *secret, struct vrix_blob *key,
                                   struct vrix_blob *iv);
/* The first half of a Finished message: the output becomes `finished_key` of the MAC function
   below. */
int vrix_tls13_derive_finished_key(struct vrix_tls13_keys *keys, struct vrix_blob *secret_key,
                                   struct vrix_blob *output);
/* Finishes `hash_state`: callers pass a copy of their running transcript. */
int vrix_tls13_calculate_finished_mac(struct vrix_tls13_keys *keys, struct vrix_blob *finished_key,
                                      struct vrix_hash_state *hash_state, struct vrix_blob *finished_verify);
/* A one-way step: once the old secret is wiped, the new one does not reveal earlier traffic keys.
   Both peers must take the same number of steps. */
int vrix_tls13_update_application_traffic_secret(struct vrix_tls13_keys *keys, struct vrix_blob *old_secret,
                                                 struct vrix_blob *new_secret);
/* The nonce gives each ticket its own secret although several tickets share one resumption secret. */
int vrix_tls13_derive_session_ticket_secret(struct vrix_tls13_keys *keys, struct vrix_blob *resumption_secret,
                                            struct vrix_blob *ticket_nonce, struct vrix_blob *secret_blob);

#ifdef __cplusplus
}
#endif

#endif
