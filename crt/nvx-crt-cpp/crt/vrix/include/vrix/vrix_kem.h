/* Post-quantum KEMs and the hybrid key-share groups built on them. */
#ifndef VRIX_KEM_H
#define VRIX_KEM_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_ecc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes each KEM as a set of fixed sizes and three operations, and builds hybrid groups by
   pairing a KEM with an elliptic curve. Preference lists point to these constant descriptions,
   while vrix_kem_params holds the keys and secret of one exchange. One side generates a key pair
   and sends the public key; the other encapsulates to it and returns the ciphertext, which the
   first side decapsulates. Both then hold the same shared secret. TLS 1.2 picks a KEM through the
   cipher suite, TLS 1.3 through the group. */
struct vrix_kem {
    const char *name;
    int kem_nid;
    uint16_t kem_extension_id;
    /* Lengths are constant for each KEM, so a received value of another size can be refused before
       any computation. For ML-KEM-768 they are 1184 bytes for the public key, 2400 for the private
       key, 32 for the secret and 1088 for the ciphertext. */
    uint16_t public_key_length;
    uint16_t private_key_length;
    uint16_t shared_secret_key_length;
    uint16_t ciphertext_length;
    int (*generate_keypair)(const struct vrix_kem *kem, struct vrix_blob *public_key, struct vrix_blob *private_key);
    int (*encapsulate)(const struct vrix_kem *kem, struct vrix_blob *ciphertext, struct vrix_blob *shared_secret,
                       const struct vrix_blob *public_key);
    int (*decapsulate)(const struct vrix_kem *kem, struct vrix_blob *shared_secret, const struct vrix_blob *ciphertext,
                       const struct vrix_blob *private_key);
};

struct vrix_kem_group {
    const char *name;
    uint16_t iana_id;
    const struct vrix_ecc_named_curve *curve;
    const struct vrix_kem *kem;
    /* Sets the order in which the two halves are joined, which the standard fixes group by group.
       X25519 with ML-KEM-768 puts the KEM first, 1184 + 32 = 1216 bytes of client share; secp256r1
       puts the curve point first, 65 + 1184 = 1249. With the wrong order the peer would split the
       share in the wrong place. */
    bool send_kem_first;
};

/* Each count must match the array it goes with, since the bare pointers carry no length. The KEM
   list serves TLS 1.2 and the group list TLS 1.3. */
struct vrix_kem_preferences {
    uint8_t kem_count;
    const struct vrix_kem *const *kems;
    uint8_t tls13_kem_group_count;
    const struct vrix_kem_group *const *tls13_kem_groups;
};

/* One connection's share of a KEM exchange. */
struct vrix_kem_params {
    /* Has to be set before the other steps, because it supplies both the buffer sizes and the
       operations. */
    const struct vrix_kem *kem;
    struct vrix_blob public_key;
    struct vrix_blob private_key;
    struct vrix_blob shared_secret;
};

extern const struct vrix_kem vrix_mlkem_768;
extern const struct vrix_kem vrix_mlkem_1024;
extern const struct vrix_kem_group vrix_x25519_mlkem_768;
extern const struct vrix_kem_group vrix_secp256r1_mlkem_768;
extern const struct vrix_kem_group vrix_secp384r1_mlkem_1024;
extern const struct vrix_kem_group vrix_pure_mlkem_1024;

extern const struct vrix_kem_preferences kem_preferences_null;
extern const struct vrix_kem_preferences kem_preferences_pq_tls_1_3_ietf_2025_07;
extern const struct vrix_kem_preferences kem_preferences_pq_tls_1_3_ietf_2024_10;
extern const struct vrix_kem_preferences kem_preferences_all;
extern const struct vrix_kem_preferences kem_preferences_pq_tls_1_3_cnsa2_2026_02;
/* Counts the four groups declared above, so a new group must raise it too. */
#define VRIX_KEM_GROUPS_COUNT 4

/* A TLS 1.2 cipher suite and the KEMs it can use. */
struct vrix_iana_to_kem {
    /* Kept as the two bytes sent on the wire, so a suite can be compared without regard to the
       host's byte order. */
    uint8_t iana_value[2];
    const struct vrix_kem *const *kems;
    uint8_t kem_count;
};

struct vrix_stuffer;
struct vrix_connection;
struct vrix_cipher_suite;
struct vrix_kem_group_params;

/* A peer may offer group ids that are unknown here, so a miss is reported through found and not as
   an error. */
int vrix_find_kem_group_from_iana_id(uint16_t iana_id, const struct vrix_kem_group **group, bool *found);
bool vrix_kem_is_available(const struct vrix_kem *kem);
bool vrix_kem_group_is_available(const struct vrix_kem_group *group);
bool vrix_kem_preferences_includes_tls13_kem_group(const struct vrix_kem_preferences *preferences, uint16_t iana_id);
int vrix_kem_preferences_groups_available(const struct vrix_kem_preferences *preferences, uint32_t *count);
const struct vrix_kem_group *vrix_kem_preferences_get_highest_priority_group(
        const struct vrix_kem_preferences *preferences);

int vrix_kem_generate_keypair(struct vrix_kem_params *params);
/* Needs the peer's public key in params. The ciphertext goes to the peer, while the shared secret
   stays in params. */
int vrix_kem_encapsulate(struct vrix_kem_params *params, struct vrix_blob *ciphertext);
/* ML-KEM does not report a tampered ciphertext of the right length: it yields an unrelated secret
   instead. Success here therefore does not prove that both sides agree; a mismatch shows up later,
   when handshake data fails to authenticate. */
int vrix_kem_decapsulate(struct vrix_kem_params *params, const struct vrix_blob *ciphertext);
/* Public keys and ciphertexts are written into and read from the handshake buffer in place. */
int vrix_kem_send_public_key(struct vrix_stuffer *out, struct vrix_kem_params *params);
int vrix_kem_recv_public_key(struct vrix_stuffer *in, struct vrix_kem_params *params);
int vrix_kem_send_ciphertext(struct vrix_stuffer *out, struct vrix_kem_params *params);
int vrix_kem_recv_ciphertext(struct vrix_stuffer *in, struct vrix_kem_params *params);
int vrix_kem_free(struct vrix_kem_params *params);
int vrix_kem_group_free(struct vrix_kem_group_params *params);

int vrix_cipher_suite_to_kem(const uint8_t iana_value[2], const struct vrix_iana_to_kem **compatible_params);
int vrix_get_kem_from_extension_id(uint16_t kem_id, const struct vrix_kem **kem);
/* The result must satisfy three lists at once: the KEMs tied to the cipher suite, the ids the
   client sent and the server's own preferences. */
int vrix_choose_kem_with_peer_pref_list(const uint8_t iana_value[2], struct vrix_blob *client_kem_ids,
                                        const struct vrix_kem *const *server_kem_pref_list,
                                        uint8_t num_server_supported_kems, const struct vrix_kem **chosen_kem);
/* For a client that sent no list of KEMs: only the suite's KEMs and the server's preferences
   decide. */
int vrix_choose_kem_without_peer_pref_list(const uint8_t iana_value[2], const struct vrix_kem *const *server_kem_pref_list,
                                           uint8_t num_server_supported_kems, const struct vrix_kem **chosen_kem);
int vrix_check_kem(const struct vrix_cipher_suite *suite, struct vrix_connection *conn, bool *supported);
int vrix_configure_kem(const struct vrix_cipher_suite *suite, struct vrix_connection *conn);

#ifdef __cplusplus
}
#endif

#endif
