/* Pre-shared keys and a connection's PSK parameters. */
#ifndef VRIX_PSK_H
#define VRIX_PSK_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_array.h"
#include "vrix/vrix_blob.h"
#include "vrix/vrix_hmac.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Holds the keys both sides already share, from an earlier session or from outside TLS, and what
   is needed to offer, choose and prove them. An application fills a vrix_psk with identity, secret
   and hash, then appends it to a connection, whose vrix_psk_parameters keep the list and the
   choice. A server walks the offered identities with a cursor and picks one. The binder functions
   then prove possession of the secret, over the ClientHello up to its binders. */
typedef enum {
    VRIX_PSK_TYPE_RESUMPTION = 0,
    VRIX_PSK_TYPE_EXTERNAL = 1
} vrix_psk_type;

typedef enum {
    VRIX_PSK_MODE_RESUMPTION = 0,
    VRIX_PSK_MODE_EXTERNAL = 1
} vrix_psk_mode;

typedef enum {
    /* Internal values, not wire codes: TLS 1.3 sends psk_dhe_ke as 1, so a value from the wire has
       to be translated. */
    VRIX_PSK_KE_UNKNOWN = 0,
    VRIX_PSK_DHE_KE = 2
} vrix_psk_key_exchange_mode;

/* The public names of a PSK's hash. */
typedef enum {
    VRIX_PSK_HMAC_SHA256 = 0,
    VRIX_PSK_HMAC_SHA384 = 1
} vrix_psk_hmac;

/* The terms under which early data may be sent with a PSK. TLS 1.3 requires version, cipher suite
   and application protocol to match those tied to the PSK, because early data is sent before
   anything is negotiated. */
struct vrix_early_data_config {
    uint32_t max_early_data_size;
    uint8_t protocol_version;
    const struct vrix_cipher_suite *cipher_suite;
    struct vrix_blob application_protocol;
    struct vrix_blob context;
};

struct vrix_psk {
    vrix_psk_type type;
    struct vrix_blob identity;
    struct vrix_blob secret;
    /* TLS 1.3 ties a PSK to one hash, so it can be used only with a cipher suite of that same
       hash. */
    vrix_hmac_algorithm hmac_alg;
    /* Added modulo 2^32 to the ticket's age in milliseconds, so that the age is not readable on
       the wire. An age of 5000 with an add of 4294967000 is sent as 4704; subtracting with the
       same wraparound recovers 5000. */
    uint32_t ticket_age_add;
    uint64_t ticket_issue_time;
    struct vrix_blob early_secret;
    struct vrix_early_data_config early_data_config;
    uint64_t keying_material_expiration;
};

struct vrix_psk_parameters {
    vrix_psk_type type;
    struct vrix_array psk_list;
    /* On the wire a binder takes one length byte and its MAC: 33 bytes for SHA-256, 49 for
       SHA-384. Binders end the ClientHello, so their size tells where the hashed part stops. */
    uint16_t binder_list_size;
    /* Position among the identities as the client sent them, counted from 0, which is how the
       server names its choice in TLS 1.3. */
    uint16_t chosen_psk_wire_index;
    struct vrix_psk *chosen_psk;
    vrix_psk_key_exchange_mode psk_ke_mode;
};

struct vrix_connection;
struct vrix_config;

/* One identity a client offered, as the server reads it. The identity points into the
 * ClientHello. */
struct vrix_offered_psk {
    struct vrix_blob identity;
    uint16_t wire_index;
    uint32_t obfuscated_ticket_age;
};

/* The server's cursor over the identities of a ClientHello's pre_shared_key. */
struct vrix_offered_psk_list {
    struct vrix_connection *conn;
    /* Reading moves this stuffer's cursor, so a second pass over the identities needs
       vrix_offered_psk_list_reread. */
    struct vrix_stuffer wire_data;
    /* Has to advance in step with wire_data, or the chosen identity would be reported under the
       wrong number. */
    uint16_t wire_index;
};

/* The server's PSK selection callback: it walks the list and chooses with
 * vrix_offered_psk_list_choose_psk. A negative result fails the handshake. */
typedef int (*vrix_psk_selection_callback)(struct vrix_connection *conn, void *context,
                                           struct vrix_offered_psk_list *psk_list);

int vrix_psk_wipe(struct vrix_psk *psk);
int vrix_psk_parameters_init(struct vrix_psk_parameters *params);
int vrix_psk_parameters_wipe(struct vrix_psk_parameters *params);
int vrix_config_set_psk_mode(struct vrix_config *config, vrix_psk_mode mode);
int vrix_connection_set_psk_mode(struct vrix_connection *conn, vrix_psk_mode mode);
int vrix_connection_set_psk_type(struct vrix_connection *conn, vrix_psk_type type);
int vrix_psk_validate_keying_material(struct vrix_connection *conn);

int vrix_psk_init(struct vrix_psk *psk, vrix_psk_type type);
struct vrix_psk *vrix_external_psk_new(void);
int vrix_psk_free(struct vrix_psk **psk);
/* The size is 16 bits because an identity has a two-byte length on the wire. */
int vrix_psk_set_identity(struct vrix_psk *psk, const uint8_t *identity, uint16_t identity_size);
int vrix_psk_set_secret(struct vrix_psk *psk, const uint8_t *secret, uint16_t secret_size);
int vrix_psk_set_hmac(struct vrix_psk *psk, vrix_psk_hmac hmac);
int vrix_psk_clone(struct vrix_psk *dest, const struct vrix_psk *src);
int vrix_psk_parameters_offered_psks_size(struct vrix_psk_parameters *params, uint32_t *size);
int vrix_connection_append_psk(struct vrix_connection *conn, struct vrix_psk *psk);
/* Gives the size to allocate before vrix_connection_get_negotiated_psk_identity, which takes that
   size as its limit. */
int vrix_connection_get_negotiated_psk_identity_length(struct vrix_connection *conn, uint16_t *length);
int vrix_connection_get_negotiated_psk_identity(struct vrix_connection *conn, uint8_t *identity,
                                                uint16_t max_identity_length);
int vrix_psk_calculate_binder(struct vrix_psk *psk, const struct vrix_blob *binder_hash, struct vrix_blob *binder);
/* partial_client_hello stops before the binder list, since a binder cannot cover itself. */
int vrix_psk_calculate_binder_hash(struct vrix_connection *conn, vrix_hmac_algorithm hmac_alg,
                                   const struct vrix_blob *partial_client_hello, struct vrix_blob *output);
int vrix_psk_verify_binder(struct vrix_connection *conn, struct vrix_psk *psk,
                           const struct vrix_blob *partial_client_hello, struct vrix_blob *binder_to_verify);

struct vrix_offered_psk *vrix_offered_psk_new(void);
int vrix_offered_psk_free(struct vrix_offered_psk **psk);
int vrix_offered_psk_get_identity(struct vrix_offered_psk *psk, uint8_t **identity, uint16_t *size);
bool vrix_offered_psk_list_has_next(struct vrix_offered_psk_list *psk_list);
int vrix_offered_psk_list_next(struct vrix_offered_psk_list *psk_list, struct vrix_offered_psk *psk);
int vrix_offered_psk_list_reread(struct vrix_offered_psk_list *psk_list);
int vrix_offered_psk_list_choose_psk(struct vrix_offered_psk_list *psk_list, struct vrix_offered_psk *psk);
int vrix_offered_psk_list_read_next(struct vrix_offered_psk_list *psk_list, struct vrix_offered_psk *psk);

/* What early data needs of the PSK in play: the chosen one on a server, the first offered one on
 * a client before the server has answered. Null when there is none. */
bool vrix_psk_is_offered_in_this_hello(struct vrix_connection *conn, const struct vrix_psk *psk);
struct vrix_psk *vrix_connection_get_early_data_psk(struct vrix_connection *conn);

#ifdef __cplusplus
}
#endif

#endif
