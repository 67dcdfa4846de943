/* TLS 1.3 CertificateVerify for both roles and the Finished MAC comparison. */
#include <string.h>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13_keys.h"

/* Both strings have 33 characters, so one length constant serves either role.
   VRIX_CERT_VERIFY_CONTEXT_LEN has to count the terminating NUL as well, because TLS 1.3 puts a
   zero byte between context and hash and build_content writes no separate one. */
const char VRIX_SERVER_CERT_VERIFY_CONTEXT[] = "TLS 1.3, server CertificateVerify";
const char VRIX_CLIENT_CERT_VERIFY_CONTEXT[] = "TLS 1.3, client CertificateVerify";

/* The hash comes from the cipher suite, so a suite must be set on the connection before any
   CertificateVerify content can be built. */
int vrix_tls13_keys_from_conn(struct vrix_tls13_keys *keys, struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(keys);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    return vrix_tls13_keys_init(keys, conn->secure->cipher_suite->prf_alg);
}

int vrix_tls13_mac_verify(struct vrix_tls13_keys *keys, struct vrix_blob *expected, struct vrix_blob *received)
{
    VRIX_ENSURE_REF(keys);
    VRIX_ENSURE_REF(expected);
    VRIX_ENSURE_REF(received);
    VRIX_ENSURE_REF(received->data);
    /* Both lengths are pinned to keys->size first, so the comparison reads that many bytes from
       each buffer. It runs in constant time so that timing does not show how many bytes matched. */
    VRIX_ENSURE(received->size == keys->size, VRIX_ERR_SAFETY);
    VRIX_ENSURE(expected->size == keys->size, VRIX_ERR_SAFETY);
    VRIX_ENSURE(vrix_constant_time_equals(expected->data, received->data, keys->size), VRIX_ERR_BAD_FINISHED);
    return 0;
}

static int build_content(struct vrix_connection *conn, struct vrix_stuffer *out, int signer_mode,
                         struct vrix_tls13_keys *keys)
{
    VRIX_GUARD(vrix_tls13_keys_from_conn(keys, conn));
    struct vrix_handshake_hashes *hashes = conn->handshake.hashes;
    VRIX_ENSURE_REF(hashes);
    /* The digest is finished on the workspace, not on the running transcript hash, which still has
       to take in later messages. The content therefore covers the transcript as it stands at this
       call. */
    VRIX_GUARD(vrix_handshake_copy_hash_state(conn, keys->hash_algorithm, &hashes->hash_workspace));
    uint8_t digest[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    VRIX_GUARD(vrix_hash_digest(&hashes->hash_workspace, digest, keys->size));
    VRIX_GUARD(vrix_stuffer_alloc(out, VRIX_CERT_VERIFY_PREFIX_LEN + VRIX_CERT_VERIFY_CONTEXT_LEN + keys->size));
    uint8_t prefix[VRIX_CERT_VERIFY_PREFIX_LEN];
    memset(prefix, 0x20, sizeof(prefix));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, prefix, sizeof(prefix)));
    /* signer_mode names the side that signs, not the side running this code: a server checking a
       client's signature passes VRIX_CLIENT. */
    const char *context = signer_mode == VRIX_CLIENT ? VRIX_CLIENT_CERT_VERIFY_CONTEXT : VRIX_SERVER_CERT_VERIFY_CONTEXT;
    VRIX_GUARD(vrix_stuffer_write_bytes(out, (const uint8_t *) context, VRIX_CERT_VERIFY_CONTEXT_LEN));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, digest, keys->size));
    return 0;
}

int vrix_tls13_generate_unsigned_cert_verify_content(struct vrix_connection *conn, struct vrix_stuffer *out,
                                                     int signer_mode)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    struct vrix_tls13_keys keys = { 0 };
    int result = build_content(conn, out, signer_mode, &keys);
    /* Freeing the keys could overwrite vrix_errno, so the cause of a failure is kept across it. On
       failure, out may already be allocated and is left for the caller to free. */
    int saved = vrix_errno;
    vrix_tls13_keys_free(&keys);
    vrix_errno = saved;
    return result;
}

int vrix_tls13_write_signature(struct vrix_connection *conn, struct vrix_blob *signature)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(signature);
    /* The length goes out as 16 bits; without this check a size of 65536 would be cut to 0. */
    VRIX_ENSURE(signature->size <= UINT16_MAX, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_write_uint16(&conn->handshake.io, (uint16_t) signature->size));
    VRIX_GUARD(vrix_stuffer_write(&conn->handshake.io, signature));
    return 0;
}

/* Hashes the content for `signer_mode` into `digest`, set up for the scheme and key. */
static int hash_content(struct vrix_connection *conn, const struct vrix_signature_scheme *scheme,
                        const struct vrix_pkey *key, int signer_mode, struct vrix_hash_state *digest,
                        struct vrix_stuffer *content)
{
    VRIX_GUARD(vrix_hash_init(digest, scheme->hash_alg));
    VRIX_GUARD(vrix_pkey_init_hash(key, scheme->sig_alg, digest));
    VRIX_GUARD(vrix_tls13_generate_unsigned_cert_verify_content(conn, content, signer_mode));
    /* Hashing stops at write_cursor, so only bytes actually written count, not the whole
       allocation. */
    VRIX_GUARD(vrix_hash_update(digest, content->blob.data, content->write_cursor));
    return 0;
}

int vrix_tls13_write_cert_verify_signature(struct vrix_connection *conn, const struct vrix_signature_scheme *scheme)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(scheme);
    struct vrix_cert_chain_and_key *chain = conn->handshake_params.our_chain_and_key;
    VRIX_ENSURE_REF(chain);
    VRIX_ENSURE_REF(chain->private_key);
    /* The scheme goes out before signing because the message is scheme, length, signature, and
       vrix_tls13_write_signature, handed to the signing call below, appends the last two. */
    VRIX_GUARD(vrix_stuffer_write_uint16(&conn->handshake.io, scheme->iana_value));
    struct vrix_hash_state digest = { 0 };
    struct vrix_stuffer content = { 0 };
    int result = vrix_hash_new(&digest);
    if (result == 0) {
        result = hash_content(conn, scheme, chain->private_key, conn->mode, &digest, &content);
    }
    if (result == 0) {
        result = vrix_async_pkey_sign(conn, scheme->sig_alg, &digest, vrix_tls13_write_signature);
    }
    int saved = vrix_errno;
    vrix_hash_free(&digest);
    vrix_stuffer_free(&content);
    vrix_errno = saved;
    return result;
}

int vrix_tls13_cert_verify_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    bool signed_already = false;
    VRIX_GUARD(vrix_async_pkey_sign_resume(conn, &signed_already));
    /* When an earlier signing has been completed, stopping here keeps the scheme and signature
       from being written a second time. */
    if (signed_already) {
        return 0;
    }
    const struct vrix_signature_scheme *scheme = conn->mode == VRIX_CLIENT
            ? conn->handshake_params.client_cert_sig_scheme
            : conn->handshake_params.server_cert_sig_scheme;
    return vrix_tls13_write_cert_verify_signature(conn, scheme);
}

int vrix_tls13_cert_read_and_verify_signature(struct vrix_connection *conn,
                                              const struct vrix_signature_scheme *scheme)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(scheme);
    struct vrix_stuffer *in = &conn->handshake.io;
    uint16_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &length) == 0, VRIX_ERR_BAD_MESSAGE);
    /* The claimed length, up to 65535, is checked against the bytes present before memory is
       allocated for it. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= length, VRIX_ERR_BAD_MESSAGE);
    /* The signer is the peer, so the content must be rebuilt with the opposite role's context
       string, and the key is the peer's public key. */
    const int signer = conn->mode == VRIX_CLIENT ? VRIX_SERVER : VRIX_CLIENT;
    const struct vrix_pkey *key = conn->mode == VRIX_CLIENT ? &conn->handshake_params.server_public_key
                                                            : &conn->handshake_params.client_public_key;
    VRIX_ENSURE(vrix_signature_scheme_params_match(conn, key, scheme) == 0, VRIX_ERR_INVALID_SIGNATURE_ALGORITHM);

    /* All three start zeroed and each step runs only if the one before succeeded, so the single
       cleanup below serves a failure at any point. */
    struct vrix_blob signature = { 0 };
    struct vrix_hash_state digest = { 0 };
    struct vrix_stuffer content = { 0 };
    int result = vrix_alloc(&signature, length);
    if (result == 0) {
        result = vrix_stuffer_read_bytes(in, signature.data, length);
    }
    if (result == 0) {
        result = vrix_hash_new(&digest);
    }
    if (result == 0) {
        result = hash_content(conn, scheme, key, signer, &digest, &content);
    }
    if (result == 0) {
        result = vrix_async_pkey_verify(conn, scheme->sig_alg, &digest, &signature);
    }
    int saved = vrix_errno;
    vrix_hash_free(&digest);
    vrix_stuffer_free(&content);
    vrix_free(&signature);
    vrix_errno = saved;
    return result;
}

int vrix_tls13_cert_verify_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* This must come first: it consumes the scheme from the message, leaving the length and
       signature to be read, and the scheme used below is taken from the handshake parameters after
       it. */
    VRIX_GUARD(vrix_signature_algorithm_recv(conn, &conn->handshake.io));
    const struct vrix_signature_scheme *scheme = conn->mode == VRIX_CLIENT
            ? conn->handshake_params.server_cert_sig_scheme
            : conn->handshake_params.client_cert_sig_scheme;
    VRIX_GUARD(vrix_tls13_cert_read_and_verify_signature(conn, scheme));
    /* The signature must end the message. If the length says 256 and 260 bytes follow, the 4 left
       over make the message fail even though the signature verified. */
    VRIX_ENSURE(vrix_stuffer_data_available(&conn->handshake.io) == 0, VRIX_ERR_BAD_MESSAGE);
    return 0;
}
