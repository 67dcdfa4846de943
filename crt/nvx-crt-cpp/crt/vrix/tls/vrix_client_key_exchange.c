/* The ClientKeyExchange of TLS 1.2 and earlier: the client's half of the pre-master secret, sent
 * and received per key-exchange method, then the master secret and key block. */
#include <string.h>

#include "vrix/vrix_async_pkey.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_dhe.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"

#define RSA_PREMASTER_LEN VRIX_TLS_SECRET_LEN

/* The version an RSA pre-master secret begins with: the client_version of the ClientHello as it
 * was sent, not the version the handshake settled on (a client offering more than it gets still
 * writes what it offered). Without a hello on record, the client's version. */
static void premaster_version(struct vrix_connection *conn, uint8_t version[2])
{
    const uint8_t *sent = conn->client_hello.legacy_version_wire;
    if (sent[0] != 0 || sent[1] != 0) {
        version[0] = sent[0];
        version[1] = sent[1];
        return;
    }
    uint8_t code = conn->client_protocol_version < VRIX_TLS12 ? conn->client_protocol_version : VRIX_TLS12;
    version[0] = code / 10;
    version[1] = code % 10;
}

/* A random pre-master secret carrying the client's version, as a client sends and as a server
 * keeps when the client's block does not decrypt. */
static int fill_random_premaster(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_GUARD(vrix_get_private_random_data(shared_key));
    premaster_version(conn, shared_key->data);
    return 0;
}

int vrix_calculate_keys(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_GUARD(vrix_kex_tls_prf(conn->secure->cipher_suite->key_exchange_alg, conn, shared_key));
    VRIX_GUARD(vrix_prf_key_expansion(conn));
    if (vrix_allowed_to_cache_connection(conn) > 0) {
        VRIX_GUARD(vrix_store_to_cache(conn));
    }
    return vrix_key_log_tls12_secret(conn);
}

static int client_key_exchange(struct vrix_connection *conn, bool receiving)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    const struct vrix_kex *kex = conn->secure->cipher_suite->key_exchange_alg;
    struct vrix_blob shared_key = { 0 };
    int rc = receiving ? vrix_kex_client_key_recv(kex, conn, &shared_key) : vrix_kex_client_key_send(kex, conn, &shared_key);
    if (rc == 0) {
        rc = vrix_calculate_keys(conn, &shared_key);
    }
    int saved = vrix_errno;
    struct vrix_debug_info info = _vrix_debug_info;
    /* A decryption handed to the application completes into the pre-master buffer later: keep
     * its random fallback until then. */
    if (!(rc < 0 && saved == VRIX_ERR_ASYNC_BLOCKED)) {
        (void) vrix_free_or_wipe(&shared_key);
    }
    vrix_errno = saved;
    _vrix_debug_info = info;
    return rc;
}

int vrix_client_key_recv(struct vrix_connection *conn)
{
    return client_key_exchange(conn, true);
}

int vrix_client_key_send(struct vrix_connection *conn)
{
    return client_key_exchange(conn, false);
}

int vrix_kex_client_key_recv(const struct vrix_kex *kex, struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(kex);
    VRIX_ENSURE_REF(kex->client_key_recv);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(shared_key);
    return kex->client_key_recv(conn, shared_key);
}

int vrix_kex_client_key_send(const struct vrix_kex *kex, struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(kex);
    VRIX_ENSURE_REF(kex->client_key_send);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(shared_key);
    return kex->client_key_send(conn, shared_key);
}

/* ---- RSA ---- */

int vrix_rsa_client_key_recv_complete(struct vrix_connection *conn, bool rsa_failed, struct vrix_blob *decrypted)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(decrypted);
    struct vrix_blob premaster = { 0 };
    VRIX_GUARD(vrix_blob_init(&premaster, conn->rsa_premaster_secret, RSA_PREMASTER_LEN));
    /* A result of another length, even one an application supplied, is a failed decryption like
     * any other: told apart from bad padding here, it would be an oracle for the key. The
     * handshake goes on with a random secret and fails at the client Finished. */
    if (decrypted->size != RSA_PREMASTER_LEN) {
        VRIX_GUARD(fill_random_premaster(conn, &premaster));
        conn->rsa_failed = 1;
        return 0;
    }
    if (decrypted->data != conn->rsa_premaster_secret) {
        memcpy(conn->rsa_premaster_secret, decrypted->data, RSA_PREMASTER_LEN);
    }
    uint8_t expected[2] = { 0 };
    premaster_version(conn, expected);
    bool version_ok = vrix_constant_time_equals(expected, conn->rsa_premaster_secret, 2);
    conn->rsa_failed = (unsigned) (rsa_failed | !version_ok);
    conn->rsa_premaster_secret[0] = expected[0];
    conn->rsa_premaster_secret[1] = expected[1];
    return 0;
}

int vrix_rsa_client_key_recv(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(shared_key);
    VRIX_GUARD(vrix_blob_init(shared_key, conn->rsa_premaster_secret, RSA_PREMASTER_LEN));
    if (conn->async_pkey_state == VRIX_ASYNC_COMPLETE) {
        /* The completion already filled the buffer. */
        conn->async_pkey_state = VRIX_ASYNC_NOT_INVOKED;
        return 0;
    }
    VRIX_ENSURE(conn->async_pkey_state == VRIX_ASYNC_NOT_INVOKED, VRIX_ERR_ASYNC_BLOCKED);

    struct vrix_stuffer *in = &conn->handshake.io;
    uint32_t length = vrix_stuffer_data_available(in);
    if (conn->actual_protocol_version > VRIX_SSLv3) {
        uint16_t declared = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint16(in, &declared) == 0, VRIX_ERR_BAD_MESSAGE);
        length = declared;
        VRIX_ENSURE(length <= vrix_stuffer_data_available(in), VRIX_ERR_BAD_MESSAGE);
    }
    VRIX_GUARD(fill_random_premaster(conn, shared_key));
    VRIX_ENSURE(length > 0, VRIX_ERR_SAFETY);
    uint8_t *data = vrix_stuffer_raw_read(in, length);
    VRIX_ENSURE(data != NULL, VRIX_ERR_NULL);
    struct vrix_blob encrypted = { 0 };
    VRIX_GUARD(vrix_blob_init(&encrypted, data, length));
    return vrix_async_pkey_decrypt(conn, &encrypted, shared_key, vrix_rsa_client_key_recv_complete);
}

int vrix_rsa_client_key_send(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(shared_key);
    VRIX_GUARD(vrix_blob_init(shared_key, conn->rsa_premaster_secret, RSA_PREMASTER_LEN));
    VRIX_GUARD(fill_random_premaster(conn, shared_key));
    struct vrix_pkey *server_key = &conn->handshake_params.server_public_key;
    uint32_t size = 0;
    VRIX_GUARD(vrix_pkey_size(server_key, &size));
    VRIX_ENSURE(size < 65536, VRIX_ERR_SIZE_MISMATCH);
    struct vrix_stuffer *out = &conn->handshake.io;
    if (conn->actual_protocol_version > VRIX_SSLv3) {
        VRIX_GUARD(vrix_stuffer_write_uint16(out, (uint16_t) size));
    }
    uint8_t *place = vrix_stuffer_raw_write(out, size);
    VRIX_ENSURE_REF(place);
    struct vrix_blob encrypted = { 0 };
    VRIX_GUARD(vrix_blob_init(&encrypted, place, size));
    VRIX_GUARD(vrix_pkey_encrypt(server_key, shared_key, &encrypted));
    return vrix_pkey_free(server_key);
}

/* ---- DHE and ECDHE ---- */

/* TLS 1.2 uses the finite-field shared value as its pre-master secret with its leading zero bytes
 * stripped (the elliptic-curve and TLS 1.3 forms keep them): a secret kept at the prime's length gave
 * every peer a different master secret whenever the value began with a zero byte, one handshake in
 * 256. The bytes moved out of the tail are wiped; the blob keeps its allocation, which its free wipes
 * whole. */
int vrix_dhe_strip_premaster_zeros(struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(shared_key);
    uint32_t zeros = 0;
    while (zeros < shared_key->size && shared_key->data[zeros] == 0) {
        zeros++;
    }
    if (zeros == 0) {
        return 0;
    }
    uint32_t kept = shared_key->size - zeros;
    memmove(shared_key->data, shared_key->data + zeros, kept);
    vrix_secure_memset(shared_key->data + kept, 0, zeros);
    shared_key->size = kept;
    return 0;
}

int vrix_dhe_client_key_recv(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_dh_compute_shared_secret_as_server(conn->kex_params.server_dh_params, &conn->handshake.io, shared_key));
    VRIX_GUARD(vrix_dhe_strip_premaster_zeros(shared_key));
    return vrix_dh_params_free(&conn->kex_params.server_dh_params);
}

int vrix_dhe_client_key_send(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_dh_compute_shared_secret_as_client(conn->kex_params.server_dh_params, &conn->handshake.io, shared_key));
    VRIX_GUARD(vrix_dhe_strip_premaster_zeros(shared_key));
    return vrix_dh_params_free(&conn->kex_params.server_dh_params);
}

int vrix_ecdhe_client_key_recv(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_ecc_evp_compute_shared_secret_as_server(&conn->kex_params.server_ecc_evp_params, &conn->handshake.io,
                                                            shared_key));
    return vrix_ecc_evp_params_free(&conn->kex_params.server_ecc_evp_params);
}

int vrix_ecdhe_client_key_send(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_ecc_evp_compute_shared_secret_as_client(&conn->kex_params.server_ecc_evp_params, &conn->handshake.io,
                                                            shared_key));
    return vrix_ecc_evp_params_free(&conn->kex_params.server_ecc_evp_params);
}

/* ---- KEM and hybrid ---- */

int vrix_kem_client_key_recv(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(shared_key);
    struct vrix_kem_params *kem = &conn->kex_params.kem_params;
    VRIX_ENSURE(shared_key == &kem->shared_secret, VRIX_ERR_SAFETY);
    VRIX_ENSURE_REF(kem->kem);
    uint16_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(&conn->handshake.io, &length) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(length == kem->kem->ciphertext_length, VRIX_ERR_BAD_MESSAGE);
    return vrix_kem_recv_ciphertext(&conn->handshake.io, kem);
}

int vrix_kem_client_key_send(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(shared_key);
    struct vrix_kem_params *kem = &conn->kex_params.kem_params;
    VRIX_ENSURE(shared_key == &kem->shared_secret, VRIX_ERR_SAFETY);
    VRIX_ENSURE_REF(kem->kem);
    VRIX_GUARD(vrix_stuffer_write_uint16(&conn->handshake.io, kem->kem->ciphertext_length));
    return vrix_kem_send_ciphertext(&conn->handshake.io, kem);
}

static int hybrid_client_key(struct vrix_connection *conn, struct vrix_blob *shared_key, bool receiving)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(shared_key);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    const struct vrix_kex *hybrid = conn->secure->cipher_suite->key_exchange_alg;
    VRIX_ENSURE(hybrid->hybrid[0] != NULL && hybrid->hybrid[1] != NULL, VRIX_ERR_SAFETY);
    struct vrix_stuffer *io = &conn->handshake.io;
    /* Where this message's body starts, for the hybrid master secret. */
    uint8_t *start = receiving ? vrix_stuffer_raw_read(io, 0) : vrix_stuffer_raw_write(io, 0);
    VRIX_ENSURE_REF(start);
    uint32_t before = receiving ? io->read_cursor : io->write_cursor;

    struct vrix_blob ecdhe_secret = { 0 };
    struct vrix_blob *kem_secret = &conn->kex_params.kem_params.shared_secret;
    int rc = receiving ? vrix_kex_client_key_recv(hybrid->hybrid[0], conn, &ecdhe_secret)
                       : vrix_kex_client_key_send(hybrid->hybrid[0], conn, &ecdhe_secret);
    if (rc == 0) {
        rc = receiving ? vrix_kex_client_key_recv(hybrid->hybrid[1], conn, kem_secret)
                       : vrix_kex_client_key_send(hybrid->hybrid[1], conn, kem_secret);
    }
    uint32_t after = receiving ? io->read_cursor : io->write_cursor;
    if (rc == 0 && after < before) {
        vrix_raise_at(VRIX_ERR_SAFETY, VRIX_LOCATION);
        rc = -1;
    }
    if (rc == 0) {
        /* Kept as a copy: the handshake buffer is reused before the connection is released. */
        struct vrix_blob *message = &conn->kex_params.client_key_exchange_message;
        rc = vrix_realloc(message, after - before);
        if (rc == 0 && after > before) {
            memcpy(message->data, start, after - before);
        }
    }
    if (rc == 0) {
        rc = vrix_alloc(shared_key, ecdhe_secret.size + kem_secret->size);
    }
    if (rc == 0) {
        memcpy(shared_key->data, ecdhe_secret.data, ecdhe_secret.size);
        memcpy(shared_key->data + ecdhe_secret.size, kem_secret->data, kem_secret->size);
    }
    int saved = vrix_errno;
    struct vrix_debug_info info = _vrix_debug_info;
    (void) vrix_kem_free(&conn->kex_params.kem_params);
    (void) vrix_free_or_wipe(&ecdhe_secret);
    vrix_errno = saved;
    _vrix_debug_info = info;
    return rc;
}

int vrix_hybrid_client_key_recv(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    return hybrid_client_key(conn, shared_key, true);
}

int vrix_hybrid_client_key_send(struct vrix_connection *conn, struct vrix_blob *shared_key)
{
    return hybrid_client_key(conn, shared_key, false);
}
