/* ServerHelloDone, the extension blocks of the server's hellos and EncryptedExtensions, and the
 * Finished messages of TLS 1.2 and earlier (both sides) and of the TLS 1.3 server. */
#include <string.h>

#include "vrix/vrix_connection.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_hmac.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13_keys.h"

/* Builds and checks the messages that close the server's part of the handshake, along with the
   extension blocks before them. Each function works on conn->handshake.io or on a stuffer passed
   in, and the extension functions choose a list by message and version. The older Finished
   compares verify data already held in the connection, while the TLS 1.3 one computes a MAC over
   the transcript at the time of the call. Both TLS 1.3 directions share one MAC helper, so sender
   and receiver cannot drift apart. */
#define TLS_EXTENSION_SUPPORTED_VERSIONS 43
/* An MD5 digest of 16 bytes followed by a SHA-1 digest of 20. */
#define SSLV3_FINISHED_LEN 36
/* The verify_data size used by TLS 1.0 to TLS 1.2. */
#define TLS_FINISHED_LEN 12

/* The message has no body, so there is nothing to append and success is reported at once. */
int vrix_server_done_send(struct vrix_connection *conn)
{
    (void) conn;
    return 0;
}

int vrix_server_done_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(vrix_stuffer_data_available(&conn->handshake.io) == 0, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

/* The retry test comes before the version test, so a HelloRetryRequest gets its own list whatever
   version is recorded. */
int vrix_server_extensions_send(struct vrix_connection *conn, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    vrix_extension_list_id list = VRIX_EXTENSIONS_SERVER_HELLO_TLS13;
    if (vrix_is_hello_retry_message(conn)) {
        list = VRIX_EXTENSIONS_HELLO_RETRY_REQUEST;
    } else if (conn->actual_protocol_version < VRIX_TLS13) {
        list = VRIX_EXTENSIONS_SERVER_HELLO_DEFAULT;
    }
    /* Remembered to recognise an empty block, which is just its 2-byte length: a cursor going from
       40 to 42 is wiped back to 40. */
    uint32_t start = out->write_cursor;
    VRIX_GUARD(vrix_extension_list_send(list, conn, out));
    /* A hello without extensions ends after its compression byte. */
    if (out->write_cursor - start == 2) {
        VRIX_GUARD(vrix_stuffer_wipe_n(out, 2));
    }
    return 0;
}

/* Works in two passes: the block is first split into its extensions without acting on them, then
   they are processed. This lets supported_versions be handled first wherever the peer placed it. */
int vrix_server_extensions_recv(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    struct vrix_parsed_extensions_list parsed = { 0 };
    VRIX_GUARD(vrix_extension_list_parse(in, &parsed));
    /* The extensions end the message. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    /* supported_versions settles the version that picks the list for the rest. */
    VRIX_GUARD(vrix_extension_process(&vrix_server_supported_versions_extension, conn, &parsed));
    vrix_extension_list_id list = VRIX_EXTENSIONS_SERVER_HELLO_TLS13;
    if (vrix_is_hello_retry_message(conn)) {
        list = VRIX_EXTENSIONS_HELLO_RETRY_REQUEST;
    } else if (conn->server_protocol_version < VRIX_TLS13) {
        list = VRIX_EXTENSIONS_SERVER_HELLO_DEFAULT;
    }
    VRIX_GUARD(vrix_extension_list_process(list, conn, &parsed));
    return 0;
}

int vrix_encrypted_extensions_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->actual_protocol_version >= VRIX_TLS13, VRIX_ERR_BAD_MESSAGE);
    return vrix_extension_list_send(VRIX_EXTENSIONS_ENCRYPTED_EXTENSIONS, conn, &conn->handshake.io);
}

int vrix_encrypted_extensions_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->actual_protocol_version >= VRIX_TLS13, VRIX_ERR_BAD_MESSAGE);
    struct vrix_stuffer *in = &conn->handshake.io;
    /* The 2-byte list length is required here even with no extensions, unlike in a hello, so 00 00
       is the shortest body accepted. */
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= 2, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(vrix_extension_list_recv(VRIX_EXTENSIONS_ENCRYPTED_EXTENSIONS, conn, in));
    VRIX_ENSURE(vrix_stuffer_data_available(in) == 0, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

/* The caller supplies verify data that was computed earlier. The length comes from the connection
   and must fit the version, so a wrong finished_len stops here and cannot shorten the comparison. */
int vrix_finished_recv(struct vrix_connection *conn, uint8_t *expected)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(expected);
    uint8_t length = conn->handshake.finished_len;
    if (conn->actual_protocol_version == VRIX_SSLv3) {
        VRIX_ENSURE(length == SSLV3_FINISHED_LEN, VRIX_ERR_SAFETY);
    } else {
        VRIX_ENSURE(length == TLS_FINISHED_LEN, VRIX_ERR_SAFETY);
    }
    uint8_t *received = vrix_stuffer_raw_read(&conn->handshake.io, length);
    VRIX_ENSURE_REF(received);
    /* Compared in constant time, so the duration does not reveal how many leading bytes matched. */
    VRIX_ENSURE(vrix_constant_time_equals(received, expected, length), VRIX_ERR_BAD_FINISHED);
    return 0;
}

/* Copies finished_len bytes from verify_data, which must hold at least that many. Zero means the
   length was never set and would produce an empty Finished. */
int vrix_finished_send(struct vrix_connection *conn, uint8_t *verify_data)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(verify_data);
    uint8_t length = conn->handshake.finished_len;
    VRIX_ENSURE(length > 0, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_write_bytes(&conn->handshake.io, verify_data, length));
    return 0;
}

int vrix_server_finished_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    /* This fills server_finished, which the next call writes, so the two cannot be swapped. */
    VRIX_GUARD(vrix_prf_server_finished(conn));
    VRIX_GUARD(vrix_finished_send(conn, conn->handshake.server_finished));
    VRIX_GUARD(vrix_crypto_parameters_switch(conn));
    /* In an abbreviated handshake the server's Finished comes first: the keys are made now. */
    if (vrix_handshake_type_check_flag(conn, NEGOTIATED) && !vrix_handshake_type_check_flag(conn, FULL_HANDSHAKE)) {
        VRIX_GUARD(vrix_prf_key_expansion(conn));
    }
    return 0;
}

/* Computes nothing itself, unlike the send side: server_finished must already hold the expected
   value. */
int vrix_server_finished_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return vrix_finished_recv(conn, conn->handshake.server_finished);
}

/* HMAC(finished key, transcript hash so far), written into `mac` of the digest size. */
static int tls13_finished_mac(struct vrix_connection *conn, struct vrix_tls13_keys *keys, uint8_t *finished_key,
                              uint8_t mac[VRIX_TLS_MAX_FINISHED_LEN], uint8_t *mac_len)
{
    /* Fills the caller's keys as its first step, so the caller must free them even on failure.
       This also comes first because the hash algorithm and the size used below are taken from it. */
    VRIX_GUARD(vrix_tls13_keys_from_conn(keys, conn));
    struct vrix_handshake_hashes *hashes = conn->handshake.hashes;
    VRIX_ENSURE_REF(hashes);
    /* The MAC is computed from a copy of the transcript state, so the running hash can go on
       absorbing later messages. */
    VRIX_GUARD(vrix_handshake_copy_hash_state(conn, keys->hash_algorithm, &hashes->hash_workspace));
    /* The mac buffer has this fixed capacity, and the digest size decides how much is written: 32
       bytes for SHA-256, 48 for SHA-384. */
    VRIX_ENSURE(keys->size <= VRIX_TLS_MAX_FINISHED_LEN, VRIX_ERR_SAFETY);
    struct vrix_blob key = { .data = finished_key, .size = keys->size };
    struct vrix_blob out = { .data = mac, .size = keys->size };
    VRIX_GUARD(vrix_tls13_calculate_finished_mac(keys, &key, &hashes->hash_workspace, &out));
    *mac_len = keys->size;
    return 0;
}

/* Appends the Finished MAC made with `finished_key`. */
int vrix_tls13_finished_mac_write(struct vrix_connection *conn, uint8_t *finished_key)
{
    /* Zeroed so that the free below has a defined state to work on even if the helper fails early. */
    struct vrix_tls13_keys keys = { 0 };
    uint8_t mac[VRIX_TLS_MAX_FINISHED_LEN] = { 0 };
    uint8_t mac_len = 0;
    int result = tls13_finished_mac(conn, &keys, finished_key, mac, &mac_len);
    if (result == 0) {
        result = vrix_stuffer_write_bytes(&conn->handshake.io, mac, mac_len);
    }
    /* Cleanup runs on both paths and may change vrix_errno; restoring it keeps the error that
       belongs to result. */
    int saved = vrix_errno;
    vrix_tls13_keys_free(&keys);
    vrix_errno = saved;
    return result;
}

/* In TLS 1.3 server_finished holds the key for the MAC, not the verify data that the older
   versions keep in the same field. */
int vrix_tls13_server_finished_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->actual_protocol_version == VRIX_TLS13, VRIX_ERR_SAFETY);
    return vrix_tls13_finished_mac_write(conn, conn->handshake.server_finished);
}

/* The received MAC is the rest of the body, checked against ours. */
int vrix_tls13_finished_check(struct vrix_connection *conn, uint8_t *finished_key)
{
    struct vrix_stuffer *in = &conn->handshake.io;
    /* The size comes from the message and not from finished_len. A length that differs from the
       digest is left for the verify call, which is given both sizes. */
    uint32_t available = vrix_stuffer_data_available(in);
    VRIX_ENSURE(available > 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(available <= UINT8_MAX, VRIX_ERR_SAFETY);
    struct vrix_blob received = { .data = vrix_stuffer_raw_read(in, available), .size = available };
    struct vrix_tls13_keys keys = { 0 };
    uint8_t mac[VRIX_TLS_MAX_FINISHED_LEN] = { 0 };
    uint8_t mac_len = 0;
    int result = tls13_finished_mac(conn, &keys, finished_key, mac, &mac_len);
    if (result == 0) {
        struct vrix_blob expected = { .data = mac, .size = mac_len };
        result = vrix_tls13_mac_verify(&keys, &expected, &received);
    }
    int saved = vrix_errno;
    vrix_tls13_keys_free(&keys);
    vrix_errno = saved;
    return result;
}

/* Uses the server's key because the server made this MAC; the sender passes the same field, so
   both ends derive the same value from equal transcripts. */
int vrix_tls13_server_finished_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->actual_protocol_version == VRIX_TLS13, VRIX_ERR_SAFETY);
    return vrix_tls13_finished_check(conn, conn->handshake.server_finished);
}
