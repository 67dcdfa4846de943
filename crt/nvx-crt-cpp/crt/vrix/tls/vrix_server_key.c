/* ServerKeyExchange of TLS 1.2 and earlier: the server's signed ephemeral parameters (ECDHE or
 * finite-field DHE) and the client's check of them. */
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_dhe.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_pkey.h"

/* Carries the ephemeral key exchange parameters of TLS 1.2 and below from server to client under
   the certificate's signature. The suite's vrix_kex picks the ECDHE or the DHE functions, and the
   code around them hashes both randoms and the parameters and then signs or verifies. The client
   first takes raw views of the message, then turns them into keys in conn->kex_params. The message
   bytes must therefore stay in place in conn->handshake.io until the signature has been checked. */
struct vrix_dhe_raw_server_params {
    struct vrix_blob p;
    struct vrix_blob g;
    struct vrix_blob Ys;
};

/* The server's parameters as read, before they are turned into keys: views into the message. */
struct vrix_kex_raw_server_data {
    /* One structure serves both exchanges, and a given kex fills and reads only its own member.
       The other stays zero, as server_key_recv set it. */
    struct vrix_ecdhe_raw_server_params ecdhe_data;
    struct vrix_dhe_raw_server_params dhe_data;
};

/* Makes a fresh key, then writes its public part to handshake.io. data_to_sign comes back
   describing the bytes written, which vrix_server_key_send hashes. */
int vrix_ecdhe_server_key_send(struct vrix_connection *conn, struct vrix_blob *data_to_sign)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(data_to_sign);
    struct vrix_ecc_evp_params *params = &conn->kex_params.server_ecc_evp_params;
    VRIX_GUARD(vrix_ecc_evp_generate_ephemeral_key(params));
    VRIX_GUARD(vrix_ecc_evp_write_params(params, &conn->handshake.io, data_to_sign));
    return 0;
}

/* First of two client steps: it only splits the message. raw is a void pointer so that the ECDHE
   and DHE readers fit the same slot in vrix_kex, and it must point to a vrix_kex_raw_server_data. */
int vrix_ecdhe_server_key_recv_read_data(struct vrix_connection *conn, struct vrix_blob *data_to_verify, void *raw)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(raw);
    struct vrix_kex_raw_server_data *data = raw;
    return vrix_ecc_evp_read_params(&conn->handshake.io, data_to_verify, &data->ecdhe_data);
}

/* Second client step, turning the views into the server's public key in kex_params. It must follow
   the read step with the same raw. */
int vrix_ecdhe_server_key_recv_parse_data(struct vrix_connection *conn, void *raw)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(raw);
    struct vrix_kex_raw_server_data *data = raw;
    return vrix_ecc_evp_parse_params(conn, &data->ecdhe_data, &conn->kex_params.server_ecc_evp_params);
}

/* DHE counterpart of the ECDHE sender. It fails if the config has no DH parameters, since the
   group comes from there. */
int vrix_dhe_server_key_send(struct vrix_connection *conn, struct vrix_blob *data_to_sign)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(data_to_sign);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE_REF(conn->config->dhparams);
    /* An object left from an earlier use is kept and filled again, so that it is not leaked by a
       second allocation. */
    if (conn->kex_params.server_dh_params == NULL) {
        VRIX_GUARD(vrix_dh_params_new(&conn->kex_params.server_dh_params));
    }
    struct vrix_dh_params *params = conn->kex_params.server_dh_params;
    /* The ephemeral key is generated into the connection's copy. The config's parameters may be
       shared between connections and must stay without a key. */
    VRIX_GUARD(vrix_dh_params_copy(conn->config->dhparams, params));
    VRIX_GUARD(vrix_dh_generate_ephemeral_key(params));
    VRIX_GUARD(vrix_dh_params_to_p_g_Ys(params, &conn->handshake.io, data_to_sign));
    return 0;
}

/* A value cut short is a malformed message, as every truncation of this message is. */
static int read_dh_value(struct vrix_stuffer *in, struct vrix_blob *value)
{
    uint16_t size = 0;
    /* Each value is a two-byte length followed by that many bytes: 00 01 02 is a value of size 1
       holding 2. The view borrows the stuffer's memory and must not be freed. */
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &size) == 0, VRIX_ERR_BAD_MESSAGE);
    value->data = vrix_stuffer_raw_read(in, size);
    VRIX_ENSURE(value->data != NULL, VRIX_ERR_BAD_MESSAGE);
    value->size = size;
    return 0;
}

/* Reads p, g and Ys in wire order and reports the whole stretch, length prefixes included, as the
   data the signature covers. */
int vrix_dhe_server_key_recv_read_data(struct vrix_connection *conn, struct vrix_blob *data_to_verify, void *raw)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(data_to_verify);
    VRIX_ENSURE_REF(raw);
    struct vrix_dhe_raw_server_params *data = &((struct vrix_kex_raw_server_data *) raw)->dhe_data;
    struct vrix_stuffer *in = &conn->handshake.io;
    uint32_t start = in->read_cursor;
    VRIX_GUARD(read_dh_value(in, &data->p));
    VRIX_GUARD(read_dh_value(in, &data->g));
    VRIX_GUARD(read_dh_value(in, &data->Ys));
    /* The signed range is what the cursor passed over. A 256-byte p, a one-byte g and a 256-byte
       Ys give 2+256+2+1+2+256 = 519 bytes. */
    data_to_verify->data = in->blob.data + start;
    data_to_verify->size = in->read_cursor - start;
    return 0;
}

/* Builds the DH object from the three views, then checks the result, so bad parameters fail before
   the client makes a key from them. */
int vrix_dhe_server_key_recv_parse_data(struct vrix_connection *conn, void *raw)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(raw);
    struct vrix_dhe_raw_server_params *data = &((struct vrix_kex_raw_server_data *) raw)->dhe_data;
    if (conn->kex_params.server_dh_params == NULL) {
        VRIX_GUARD(vrix_dh_params_new(&conn->kex_params.server_dh_params));
    }
    struct vrix_dh_params *params = conn->kex_params.server_dh_params;
    VRIX_GUARD(vrix_dh_p_g_Ys_to_dh_params(params, &data->p, &data->g, &data->Ys));
    VRIX_GUARD(vrix_check_all_dh_params(params));
    return 0;
}

/* Hashes client random, server random and parameters in exactly this order. Both sides call it, so
   a change here changes what is signed and what is verified alike and would break every other
   peer. The randoms tie the signature to this handshake. */
static int feed_signed_data(struct vrix_connection *conn, const struct vrix_signature_scheme *scheme,
                            struct vrix_hash_state *hash, struct vrix_blob *params)
{
    VRIX_GUARD(vrix_hash_init(hash, scheme->hash_alg));
    VRIX_GUARD(vrix_hash_update(hash, conn->secrets.client_random, VRIX_TLS_RANDOM_DATA_LEN));
    VRIX_GUARD(vrix_hash_update(hash, conn->secrets.server_random, VRIX_TLS_RANDOM_DATA_LEN));
    VRIX_GUARD(vrix_hash_update(hash, params->data, params->size));
    return 0;
}

/* Runs as the completion of the signing operation and appends the signature with its two-byte
   length. By then the parameters and the scheme must already be in handshake.io. */
int vrix_server_key_send_write_signature(struct vrix_connection *conn, struct vrix_blob *signature)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(signature);
    VRIX_ENSURE(signature->size <= UINT16_MAX, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_write_uint16(&conn->handshake.io, (uint16_t) signature->size));
    VRIX_GUARD(vrix_stuffer_write(&conn->handshake.io, signature));
    return 0;
}

/* May be entered again while a signature is pending, so it first asks whether one has been
   completed. */
int vrix_server_key_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    bool signed_already = false;
    VRIX_GUARD(vrix_async_pkey_sign_resume(conn, &signed_already));
    if (signed_already) {
        /* Going on would make a second ephemeral key and write the parameters twice. */
        return 0;
    }
    VRIX_ENSURE_REF(conn->handshake.hashes);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    const struct vrix_kex *kex = conn->secure->cipher_suite->key_exchange_alg;
    VRIX_ENSURE_REF(kex);
    VRIX_ENSURE_REF(kex->server_key_send);
    const struct vrix_signature_scheme *scheme = conn->handshake_params.server_cert_sig_scheme;
    VRIX_ENSURE_REF(scheme);

    struct vrix_blob params = { 0 };
    VRIX_GUARD(kex->server_key_send(conn, &params));
    /* Only TLS 1.2 names the scheme in the message; earlier versions go straight on to the
       signature. */
    if (conn->actual_protocol_version == VRIX_TLS12) {
        VRIX_GUARD(vrix_stuffer_write_uint16(&conn->handshake.io, scheme->iana_value));
    }
    /* The params view points into the handshake stuffer, which the writes above may have moved. */
    uint32_t params_offset = conn->handshake.io.write_cursor - params.size
                             - (conn->actual_protocol_version == VRIX_TLS12 ? 2 : 0);
    /* The offset counts back from the write cursor. With the cursor at 75, 69 bytes of parameters
       and a two-byte scheme, the view starts at 75-69-2 = 4. */
    params.data = conn->handshake.io.blob.data + params_offset;

    struct vrix_hash_state *hash = &conn->handshake.hashes->hash_workspace;
    VRIX_GUARD(feed_signed_data(conn, scheme, hash, &params));
    /* Hands over the hash and the function that writes the signature, so nothing may be appended
       to the message after this call. */
    return vrix_async_pkey_sign(conn, scheme->sig_alg, hash, vrix_server_key_send_write_signature);
}

/* Follows the message from front to back: parameters, scheme, signature, end. */
static int server_key_recv(struct vrix_connection *conn, const struct vrix_kex *kex)
{
    struct vrix_stuffer *in = &conn->handshake.io;
    struct vrix_kex_raw_server_data raw = { 0 };
    struct vrix_blob data_to_verify = { 0 };
    VRIX_GUARD(kex->server_key_recv_read_data(conn, &data_to_verify, &raw));
    /* The keys land in kex_params before the signature has been checked, so they may be used only
       if this function returns 0. */
    VRIX_GUARD(kex->server_key_recv_parse_data(conn, &raw));

    VRIX_GUARD(vrix_signature_algorithm_recv(conn, in));
    const struct vrix_signature_scheme *scheme = conn->handshake_params.server_cert_sig_scheme;
    VRIX_ENSURE_REF(scheme);
    /* The scheme must suit the key from the server's certificate, otherwise the signature is not
       even tried. */
    VRIX_ENSURE(vrix_signature_scheme_params_match(conn, &conn->handshake_params.server_public_key, scheme) == 0,
                VRIX_ERR_INVALID_SIGNATURE_ALGORITHM);

    struct vrix_hash_state *hash = &conn->handshake.hashes->hash_workspace;
    VRIX_GUARD(feed_signed_data(conn, scheme, hash, &data_to_verify));

    uint16_t length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint16(in, &length) == 0, VRIX_ERR_BAD_MESSAGE);
    struct vrix_blob signature = { .data = vrix_stuffer_raw_read(in, length), .size = length };
    /* A NULL view means that the stated length ran past the end of the message. */
    VRIX_ENSURE(signature.data != NULL, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(length > 0, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_async_pkey_verify(conn, scheme->sig_alg, hash, &signature));
    /* Bytes after the signature are not covered by it, so the message must end here. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

/* Checks everything that server_key_recv uses without testing, chiefly the function pointers of
   the kex and the hashes. */
int vrix_server_key_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    const struct vrix_kex *kex = conn->secure->cipher_suite->key_exchange_alg;
    VRIX_ENSURE_REF(kex);
    VRIX_ENSURE_REF(kex->server_key_recv_read_data);
    VRIX_ENSURE_REF(kex->server_key_recv_parse_data);
    VRIX_ENSURE_REF(conn->handshake.hashes);
    VRIX_GUARD(server_key_recv(conn, kex));
    /* The server's certificate key has done its work. */
    vrix_pkey_free(&conn->handshake_params.server_public_key);
    return 0;
}
