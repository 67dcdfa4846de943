/* When each TLS 1.3 record direction takes new keys, the keys themselves, and key updates. */
#include <string.h>

#include <openssl/mem.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_hkdf.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_tls13_keys.h"
#include "vrix/vrix_tls13_secrets.h"

#define TLS13_IV_LEN 12
/* Sizes the stack buffers that hold a traffic key. Both derivation paths refuse a cipher whose
   key_material_size is larger before any key bytes are written. */
#define TLS13_KEY_MAX 48
/* vrix_tls13_secrets.c defines the same value and the two must agree: there it lets the client
   early secret be derived, here it lets that secret become the sending key. */
#define EARLY_DATA_REQUESTED 1
#define WITH_EARLY_DATA_FLAG 64

static vrix_mode peer_of(vrix_mode mode)
{
    return mode == VRIX_CLIENT ? VRIX_SERVER : VRIX_CLIENT;
}

/* Record nonces combine the IV with this counter, so each new key starts again from zero. The
   memset works through the blob the lookup fills in, which therefore has to refer to the
   connection's own counter. */
int vrix_zero_sequence_number(struct vrix_connection *conn, vrix_mode mode)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    struct vrix_blob sequence_number = { 0 };
    VRIX_GUARD(vrix_connection_get_sequence_number(conn, (int) mode, &sequence_number));
    memset(sequence_number.data, 0, sequence_number.size);
    return 0;
}

/* Expands the stored traffic secret of one stage and side into a key and an IV. On entry the blob
   sizes are capacities, on success they are exact lengths: with a key_material_size of 16, a
   48-byte key blob comes back with size 16 and the IV with size 12. */
int vrix_tls13_key_schedule_get_keying_material(struct vrix_connection *conn, vrix_extract_secret_type_t stage,
                                                vrix_mode mode, struct vrix_blob *iv, struct vrix_blob *key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(iv);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    const struct vrix_cipher *cipher = NULL;
    VRIX_GUARD(vrix_connection_get_secure_cipher(conn, &cipher));
    VRIX_ENSURE_REF(cipher);

    uint8_t secret_data[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    struct vrix_blob secret = { .data = secret_data, .size = sizeof(secret_data) };
    VRIX_GUARD(vrix_tls13_secrets_get(conn, stage, mode, &secret));
    vrix_hmac_algorithm alg = conn->secure->cipher_suite->prf_alg;

    int rc = 0;
    struct vrix_hmac_state hmac = { 0 };
    /* Tested before the sizes are overwritten, so a refusal leaves both blobs as the caller passed
       them. The error goes into rc rather than returning, because the HMAC state and the secret
       copy below still need cleaning up. */
    if (key->size < cipher->key_material_size || iv->size < TLS13_IV_LEN) {
        vrix_raise_at(VRIX_ERR_SAFETY, VRIX_LOCATION);
        rc = -1;
    }
    if (rc == 0) {
        /* The expansion fills as many bytes as the output blob's size says, so the capacities must
           be cut to the exact lengths first. */
        key->size = cipher->key_material_size;
        iv->size = TLS13_IV_LEN;
        rc = vrix_hmac_new(&hmac);
    }
    if (rc == 0) {
        rc = vrix_hkdf_expand_label(&hmac, alg, &secret, &vrix_tls13_label_traffic_secret_key, &zero_length_blob,
                                    key);
    }
    if (rc == 0) {
        rc = vrix_hkdf_expand_label(&hmac, alg, &secret, &vrix_tls13_label_traffic_secret_iv, &zero_length_blob,
                                    iv);
    }
    if (vrix_hmac_free(&hmac) < 0) {
        rc = -1;
    }
    /* The earlier guard may return without this wipe because vrix_tls13_secrets_get copies the
       secret as its last step, so a failed call has put nothing in the buffer. */
    OPENSSL_cleanse(secret_data, sizeof(secret_data));
    return rc;
}

/* Moves one direction to the keys of a stage. Here mode names the side whose records the key
   protects, not the side this connection plays. The IV is written straight into the secure
   parameters, while the key passes through a stack buffer that is wiped on success and failure
   alike. */
int vrix_tls13_key_schedule_set_key(struct vrix_connection *conn, vrix_extract_secret_type_t stage, vrix_mode mode)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    struct vrix_crypto_parameters *secure = conn->secure;
    bool client_side = mode == VRIX_CLIENT;
    if (client_side) {
        conn->client = secure;
    } else {
        conn->server = secure;
    }
    struct vrix_blob iv = { .data = client_side ? secure->client_implicit_iv : secure->server_implicit_iv,
                            .size = TLS13_IV_LEN };
    uint8_t key_data[TLS13_KEY_MAX] = { 0 };
    struct vrix_blob key = { .data = key_data, .size = sizeof(key_data) };
    int rc = vrix_tls13_key_schedule_get_keying_material(conn, stage, mode, &iv, &key);

    const struct vrix_cipher *cipher = NULL;
    if (rc == 0) {
        rc = vrix_connection_get_secure_cipher(conn, &cipher);
    }
    if (rc == 0 && (cipher == NULL || cipher->set_encryption_key == NULL || cipher->set_decryption_key == NULL)) {
        vrix_raise_at(VRIX_ERR_NULL, VRIX_LOCATION);
        rc = -1;
    }
    if (rc == 0) {
        struct vrix_session_key *session_key = client_side ? &secure->client_key : &secure->server_key;
        /* A side encrypts its own records and decrypts its peer's. On a server, mode VRIX_CLIENT
           differs from conn->mode, so client_key is set up for decryption. */
        rc = mode == conn->mode ? cipher->set_encryption_key(session_key, &key)
                                : cipher->set_decryption_key(session_key, &key);
    }
    if (rc == 0) {
        rc = vrix_zero_sequence_number(conn, mode);
    }
    OPENSSL_cleanse(key_data, sizeof(key_data));
    return rc;
}

/* Both macros wrap the install in VRIX_GUARD, so a failure leaves the function that uses them; in
   a case with two installs, the second runs only if the first succeeded. */
#define K_SEND(conn, stage) VRIX_GUARD(vrix_tls13_key_schedule_set_key((conn), (stage), (conn)->mode))
#define K_RECV(conn, stage) VRIX_GUARD(vrix_tls13_key_schedule_set_key((conn), (stage), peer_of((conn)->mode)))

static bool with_early_data(struct vrix_connection *conn)
{
    return (conn->handshake.handshake_type & WITH_EARLY_DATA_FLAG) != 0;
}

/* Sending and receiving move separately. The server sends under application keys from its own
   Finished on, while it still has the client's early data or Finished to read under older keys. */
int vrix_server_key_schedule(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    switch (vrix_conn_get_current_message_type(conn)) {
        case SERVER_HELLO: K_SEND(conn, VRIX_HANDSHAKE_SECRET); break;
        case SERVER_FINISHED:
            K_SEND(conn, VRIX_MASTER_SECRET);
            /* With early data, the client's next records are under the early secret, and
               END_OF_EARLY_DATA later moves receiving to the handshake secret. Without it, that
               stage is skipped. */
            K_RECV(conn, with_early_data(conn) ? VRIX_EARLY_SECRET : VRIX_HANDSHAKE_SECRET);
            break;
        case END_OF_EARLY_DATA: K_RECV(conn, VRIX_HANDSHAKE_SECRET); break;
        case CLIENT_FINISHED: K_RECV(conn, VRIX_MASTER_SECRET); break;
        default: break;
    }
    return 0;
}

/* The counterpart of the server's schedule. The client keeps both directions on handshake keys
   until its own Finished, then moves both to application keys in one step. */
int vrix_client_key_schedule(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    switch (vrix_conn_get_current_message_type(conn)) {
        case CLIENT_HELLO:
            if (conn->early_data_state == EARLY_DATA_REQUESTED) {
                K_SEND(conn, VRIX_EARLY_SECRET);
            }
            break;
        case SERVER_HELLO: K_RECV(conn, VRIX_HANDSHAKE_SECRET); break;
        case SERVER_FINISHED:
            /* With early data the client is still sending under the early secret, so the change to
               handshake keys waits for END_OF_EARLY_DATA. */
            if (!with_early_data(conn)) {
                K_SEND(conn, VRIX_HANDSHAKE_SECRET);
            }
            break;
        case END_OF_EARLY_DATA: K_SEND(conn, VRIX_HANDSHAKE_SECRET); break;
        case CLIENT_FINISHED:
            K_SEND(conn, VRIX_MASTER_SECRET);
            K_RECV(conn, VRIX_MASTER_SECRET);
            break;
        default: break;
    }
    return 0;
}

typedef int (*key_schedule_fn)(struct vrix_connection *conn);
/* Indexed by conn->mode, which is why vrix_tls13_key_schedule_update checks the mode before the
   lookup. */
static const key_schedule_fn key_schedules[] = {
    [VRIX_SERVER] = vrix_server_key_schedule,
    [VRIX_CLIENT] = vrix_client_key_schedule,
};

/* Applies the key changes due at the current handshake message. vrix_tls13_secrets_update must
   already have run for that message, since vrix_tls13_secrets_get refuses a stage that has not
   been extracted. Below TLS 1.3 this does nothing and succeeds. */
int vrix_tls13_key_schedule_update(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (vrix_connection_get_protocol_version(conn) < VRIX_TLS13) {
        return 0;
    }
    VRIX_ENSURE(conn->mode == VRIX_SERVER || conn->mode == VRIX_CLIENT, VRIX_ERR_SAFETY);
    return key_schedules[conn->mode](conn);
}

/* Points both directions back at the initial parameters and puts the stage marker at its start, so
   the next extraction begins with the early secret again. The stored secret bytes are not touched. */
int vrix_tls13_key_schedule_reset(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->initial);
    conn->client = conn->initial;
    conn->server = conn->initial;
    conn->secrets.extract_secret_type = VRIX_NONE_SECRET;
    return 0;
}

/* One side's application key and IV, laid out in the key-material record that kernel TLS takes. */
int vrix_tls13_key_schedule_generate_key_material(struct vrix_connection *conn, vrix_mode mode,
                                                  struct vrix_key_material *key_material)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(key_material);
    VRIX_ENSURE(mode == VRIX_CLIENT || mode == VRIX_SERVER, VRIX_ERR_SAFETY);
    /* Has to come first: the derivation below checks the IV and key blob sizes inside the record
       against the cipher. */
    VRIX_GUARD(vrix_key_material_init(key_material, conn));
    if (mode == VRIX_CLIENT) {
        return vrix_tls13_key_schedule_get_keying_material(conn, VRIX_MASTER_SECRET, VRIX_CLIENT,
                                                           &key_material->client_iv, &key_material->client_key);
    }
    return vrix_tls13_key_schedule_get_keying_material(conn, VRIX_MASTER_SECRET, VRIX_SERVER,
                                                       &key_material->server_iv, &key_material->server_key);
}

/* Replaces one side's application secret by its successor and installs the key and IV made from
   it. A direction of 1 means receiving and any other value sending; it selects the key setter and
   the update counter, while mode selects whose secret, key and IV are used. */
static int update_keys(struct vrix_connection *conn, struct vrix_tls13_keys *keys, vrix_mode mode,
                       uint8_t direction)
{
    struct vrix_crypto_parameters *secure = conn->secure;
    VRIX_ENSURE_REF(secure->cipher_suite);
    VRIX_GUARD(vrix_tls13_keys_init(keys, secure->cipher_suite->prf_alg));
    VRIX_ENSURE(keys->size > 0 && keys->size <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
    bool client_side = mode == VRIX_CLIENT;
    uint8_t *stored = client_side ? conn->secrets.client_app_secret : conn->secrets.server_app_secret;
    struct vrix_blob current = { .data = stored, .size = keys->size };

    uint8_t next_data[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    uint8_t key_data[TLS13_KEY_MAX] = { 0 };
    struct vrix_blob next = { .data = next_data, .size = keys->size };
    int rc = vrix_tls13_update_application_traffic_secret(keys, &current, &next);

    const struct vrix_cipher *cipher = NULL;
    if (rc == 0) {
        rc = vrix_connection_get_secure_cipher(conn, &cipher);
    }
    if (rc == 0 && cipher->key_material_size > TLS13_KEY_MAX) {
        vrix_raise_at(VRIX_ERR_SAFETY, VRIX_LOCATION);
        rc = -1;
    }
    /* The cipher is still NULL if an earlier step failed, so the size falls back to 0 and the blob
       goes unused. */
    struct vrix_blob key = { .data = key_data, .size = cipher != NULL ? cipher->key_material_size : 0 };
    struct vrix_blob iv = { .data = client_side ? secure->client_implicit_iv : secure->server_implicit_iv,
                            .size = TLS13_IV_LEN };
    if (rc == 0) {
        rc = vrix_tls13_derive_traffic_keys(keys, &next, &key, &iv);
    }
    if (rc == 0) {
        struct vrix_session_key *session_key = client_side ? &secure->client_key : &secure->server_key;
        rc = direction == 1 ? cipher->set_decryption_key(session_key, &key)
                            : cipher->set_encryption_key(session_key, &key);
    }
    if (rc == 0) {
        uint8_t *counter = direction == 1 ? &conn->recv_key_updated : &conn->send_key_updated;
        /* The counter stops at 255 instead of wrapping to 0, so a connection with many updates
           never looks as if it had none. */
        if (*counter < UINT8_MAX) {
            (*counter)++;
        }
        rc = vrix_zero_sequence_number(conn, mode);
    }
    if (rc == 0) {
        /* Stored last, so the old secret stays in place if a step above fails. The next update
           starts from these bytes. */
        memcpy(stored, next_data, keys->size);
    }
    OPENSSL_cleanse(next_data, sizeof(next_data));
    OPENSSL_cleanse(key_data, sizeof(key_data));
    return rc;
}

/* Owns the key state for one update: update_keys initialises it, and it is freed here whatever the
   outcome. A failed free also fails the call. */
int vrix_update_application_traffic_keys(struct vrix_connection *conn, vrix_mode mode, uint8_t direction)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE(conn->actual_protocol_version == VRIX_TLS13, VRIX_ERR_SAFETY);
    struct vrix_tls13_keys keys = { 0 };
    int rc = update_keys(conn, &keys, mode, direction);
    if (vrix_tls13_keys_free(&keys) < 0) {
        rc = -1;
    }
    return rc;
}
