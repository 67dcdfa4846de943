/* The client's Certificate and CertificateVerify (mutual authentication) and its Finished, each
 * with its sending side (client) and its receiving side (server). */
#include <string.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_tls13_keys.h"
#include "vrix/vrix_x509_validator.h"

/* Handles the client's authentication messages at both ends, reading and writing through
   conn->handshake.io. The server parses the client's chain, has it validated and keeps the public
   key, which the later CertificateVerify step uses to check a signature over the handshake hash.
   The client sends its chain or an empty list, then signs the same kind of hash, possibly in two
   passes when the signing operation is asynchronous. Certificate receipt can also be repeated
   after a blocked validation, so it commits its read position and key only on success. Finished
   values are computed here before TLS 1.3, while the TLS 1.3 functions use what
   conn->handshake.client_finished already holds. */
int vrix_x509_validator_validate_cert_chain(struct vrix_x509_validator *validator, struct vrix_connection *conn,
                                            uint8_t *cert_chain_in, uint32_t cert_chain_len,
                                            vrix_pkey_type *pkey_type, struct vrix_pkey *public_key_out);

/* Keeps the chain in its TLS 1.2 form: each certificate's 3-byte length and DER, without the
 * TLS 1.3 per-certificate extensions. */
static int store_client_chain(struct vrix_connection *conn, uint8_t *chain, uint32_t length)
{
    /* The stored blob belongs to the connection, so both branches copy the bytes out of the
       handshake buffer. */
    struct vrix_blob *stored = &conn->handshake_params.client_cert_chain;
    if (conn->actual_protocol_version < VRIX_TLS13) {
        VRIX_GUARD(vrix_realloc(stored, length));
        memcpy(stored->data, chain, length);
        return 0;
    }
    struct vrix_blob wire = { .data = chain, .size = length };
    struct vrix_stuffer in = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&in, &wire));
    struct vrix_stuffer out = { 0 };
    /* The input length is enough room: each entry loses at least its 2-byte extensions length. An
       entry with a 500-byte certificate and 10 bytes of extensions takes 3 + 500 + 2 + 10 = 515
       bytes in and 503 out. */
    VRIX_GUARD(vrix_stuffer_growable_alloc(&out, length));
    int result = 0;
    while (result == 0 && vrix_stuffer_data_available(&in) > 0) {
        uint32_t cert_len = 0;
        uint16_t extensions_len = 0;
        uint8_t *cert = NULL;
        /* The reads depend on each other, so the chain of tests must keep the wire order: length,
           certificate, extensions length, extensions. A zero-length certificate or an entry cut
           short is refused as a malformed message. */
        if (vrix_stuffer_read_uint24(&in, &cert_len) < 0 || cert_len == 0
            || (cert = vrix_stuffer_raw_read(&in, cert_len)) == NULL
            || vrix_stuffer_read_uint16(&in, &extensions_len) < 0
            || vrix_stuffer_skip_read(&in, extensions_len) < 0) {
            vrix_raise_at(VRIX_ERR_BAD_MESSAGE, VRIX_LOCATION);
            result = -1;
            break;
        }
        result = vrix_stuffer_write_uint24(&out, cert_len);
        if (result == 0) {
            result = vrix_stuffer_write_bytes(&out, cert, cert_len);
        }
    }
    if (result == 0) {
        result = vrix_realloc(stored, out.write_cursor);
    }
    if (result == 0) {
        memcpy(stored->data, out.blob.data, out.write_cursor);
    }
    /* Freeing the scratch buffer may change the error code, so the one from the loop is put back
       for the caller. */
    int saved = vrix_errno;
    vrix_stuffer_free(&out);
    vrix_errno = saved;
    return result;
}

static int read_client_chain(struct vrix_connection *conn, struct vrix_stuffer *in, struct vrix_pkey *key,
                             bool *empty)
{
    if (conn->actual_protocol_version >= VRIX_TLS13) {
        uint8_t context_len = 0;
        VRIX_ENSURE(vrix_stuffer_read_uint8(in, &context_len) == 0, VRIX_ERR_BAD_MESSAGE);
        /* A certificate sent during the handshake carries an empty request context in TLS 1.3, and
           older versions have no such field. */
        VRIX_ENSURE(context_len == 0, VRIX_ERR_BAD_MESSAGE);
    }
    uint32_t total = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint24(in, &total) == 0, VRIX_ERR_BAD_MESSAGE);
    /* The list fills the message. */
    VRIX_ENSURE(total == vrix_stuffer_data_available(in), VRIX_ERR_BAD_MESSAGE);
    /* An empty list is a valid answer meaning no certificate. The handshake is told so, and the
       caller learns through the flag that no key was produced. */
    if (total == 0) {
        *empty = true;
        return vrix_conn_set_handshake_no_client_cert(conn);
    }
    uint8_t *chain = vrix_stuffer_raw_read(in, total);
    VRIX_ENSURE_REF(chain);
    /* A validation that blocked comes back here with the chain already kept. */
    if (conn->handshake_params.client_cert_chain.size == 0) {
        VRIX_GUARD(store_client_chain(conn, chain, total));
    }
    /* The validator reads the message's own form, TLS 1.3 certificate extensions included. */
    vrix_pkey_type type = VRIX_PKEY_TYPE_UNKNOWN;
    VRIX_GUARD(vrix_x509_validator_validate_cert_chain(&conn->x509_validator, conn, chain, total, &type, key));
    conn->handshake_params.client_cert_pkey_type = type;
    /* The type is known only once validation has succeeded, so the key is set up for it after that
       and then checked to be present. */
    VRIX_GUARD(vrix_pkey_setup_for_type(key, type));
    VRIX_GUARD(vrix_pkey_check_key_exists(key));
    return 0;
}

int vrix_client_cert_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Works on a copy of the stuffer, so a failed or blocked attempt leaves the connection's read
       position alone and the next call parses the message from its start. */
    struct vrix_stuffer in = conn->handshake.io;
    struct vrix_pkey key = { 0 };
    VRIX_GUARD(vrix_pkey_zero_init(&key));
    bool empty = false;
    if (read_client_chain(conn, &in, &key, &empty) < 0) {
        int saved = vrix_errno;
        vrix_pkey_free(&key);
        vrix_errno = saved;
        return -1;
    }
    if (!empty) {
        /* The old key is released before its slot is overwritten. The assignment then hands the
           new key's resources to the connection, so the local copy must not be freed afterwards. */
        vrix_pkey_free(&conn->handshake_params.client_public_key);
        conn->handshake_params.client_public_key = key;
    }
    conn->handshake.io = in;
    return 0;
}

int vrix_client_cert_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_stuffer *out = &conn->handshake.io;
    if (conn->actual_protocol_version >= VRIX_TLS13) {
        VRIX_GUARD(vrix_stuffer_write_uint8(out, 0));
    }
    struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    /* Having no certificate still produces a message, with an empty list, and the handshake type
       records that choice. */
    if (chain == NULL) {
        VRIX_GUARD(vrix_handshake_type_set_flag(conn, VRIX_HS_NO_CLIENT_CERT));
        return vrix_send_empty_cert_chain(out);
    }
    return vrix_send_cert_chain(conn, out, chain);
}

int vrix_client_cert_verify_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->handshake.hashes);
    struct vrix_stuffer *in = &conn->handshake.io;
    VRIX_GUARD(vrix_signature_algorithm_recv(conn, in));
    const struct vrix_signature_scheme *scheme = conn->handshake_params.client_cert_sig_scheme;
    VRIX_ENSURE_REF(scheme);
    /* Checks that the announced scheme suits the key from the client's certificate before any
       signature bytes are used. */
    VRIX_ENSURE(vrix_signature_scheme_params_match(conn, &conn->handshake_params.client_public_key, scheme) == 0,
                VRIX_ERR_INVALID_SIGNATURE_ALGORITHM);
    uint16_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &length) == 0, VRIX_ERR_NULL);
    struct vrix_blob signature = { .data = vrix_stuffer_raw_read(in, length), .size = length };
    VRIX_ENSURE_REF(signature.data);
    struct vrix_hash_state *hash = &conn->handshake.hashes->hash_workspace;
    /* The signature is checked against a copy in the workspace, so the running transcript hash can
       go on to cover later messages. */
    VRIX_GUARD(vrix_handshake_copy_hash_state(conn, scheme->hash_alg, hash));
    VRIX_GUARD(vrix_async_pkey_verify(conn, scheme->sig_alg, hash, &signature));
    VRIX_GUARD(vrix_conn_update_required_handshake_hashes(conn));
    return 0;
}

int vrix_client_cert_verify_send_complete(struct vrix_connection *conn, struct vrix_blob *signature)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(signature);
    /* The signature is preceded by a 2-byte length, so 65535 bytes is the most that can be
       described. */
    VRIX_ENSURE(signature->size <= UINT16_MAX, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_write_uint16(&conn->handshake.io, (uint16_t) signature->size));
    VRIX_GUARD(vrix_stuffer_write(&conn->handshake.io, signature));
    VRIX_GUARD(vrix_conn_update_required_handshake_hashes(conn));
    return 0;
}

int vrix_client_cert_verify_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    bool signed_already = false;
    /* Must come before any write: on a repeated call, a finished signature has already been placed
       in the message, and going on would write the scheme a second time. */
    VRIX_GUARD(vrix_async_pkey_sign_resume(conn, &signed_already));
    if (signed_already) {
        return 0;
    }
    VRIX_ENSURE_REF(conn->handshake.hashes);
    const struct vrix_signature_scheme *scheme = conn->handshake_params.client_cert_sig_scheme;
    VRIX_ENSURE_REF(scheme);
    /* Only TLS 1.2 and later name the signature scheme in the message. It goes ahead of the
       signature, which the completion function appends with its length. */
    if (conn->actual_protocol_version >= VRIX_TLS12) {
        VRIX_GUARD(vrix_stuffer_write_uint16(&conn->handshake.io, scheme->iana_value));
    }
    struct vrix_hash_state *hash = &conn->handshake.hashes->hash_workspace;
    VRIX_GUARD(vrix_handshake_copy_hash_state(conn, scheme->hash_alg, hash));
    return vrix_async_pkey_sign(conn, scheme->sig_alg, hash, vrix_client_cert_verify_send_complete);
}

int vrix_client_finished_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* Computes the expected value into client_finished, which the next call compares with the
       received one. */
    VRIX_GUARD(vrix_prf_client_finished(conn));
    VRIX_GUARD(vrix_finished_recv(conn, conn->handshake.client_finished));
    /* The client's RSA block did not decrypt to a well-formed secret: only now, after a
     * Finished that could not have verified honestly, is the handshake refused. */
    VRIX_ENSURE(!conn->rsa_failed, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

int vrix_client_finished_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_prf_client_finished(conn));
    VRIX_GUARD(vrix_finished_send(conn, conn->handshake.client_finished));
    /* Comes last, so a failure while computing or writing the Finished leaves the current crypto
       parameters in force. */
    VRIX_GUARD(vrix_crypto_parameters_switch(conn));
    return 0;
}

int vrix_tls13_client_finished_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->actual_protocol_version == VRIX_TLS13, VRIX_ERR_SAFETY);
    /* Unlike the older versions, nothing is derived here: client_finished must have been filled in
       before this call. */
    return vrix_tls13_finished_check(conn, conn->handshake.client_finished);
}

int vrix_tls13_client_finished_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->actual_protocol_version == VRIX_TLS13, VRIX_ERR_SAFETY);
    return vrix_tls13_finished_mac_write(conn, conn->handshake.client_finished);
}
