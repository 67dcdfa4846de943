/* TLS 1.3 key update (RFC 8446, 4.6.3) and the NSS-format key log of connection secrets. */
#include "vrix/vrix_key_update.h"

#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13_secrets.h"

int vrix_connection_request_key_update(struct vrix_connection *conn, vrix_peer_key_update peer_request)
{
    VRIX_ENSURE_REF(conn);
    /* Asking the peer to update too is not offered: the peer answers a request with a
     * KeyUpdate of its own, which an application cannot observe or bound. */
    VRIX_ENSURE(peer_request == VRIX_KEY_UPDATE_NOT_REQUESTED, VRIX_ERR_INVALID_ARGUMENT);
    vrix_atomic_flag_set(&conn->key_update_pending);
    return 0;
}

int vrix_check_record_limit(struct vrix_connection *conn, struct vrix_blob *sequence_number)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(sequence_number);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->secure->cipher_suite->record_alg);
    uint64_t count = 0;
    VRIX_GUARD(vrix_sequence_number_to_uint64(sequence_number, &count));
    if (count >= conn->secure->cipher_suite->record_alg->encryption_limit) {
        vrix_atomic_flag_set(&conn->key_update_pending);
    }
    return 0;
}

int vrix_key_update_write(struct vrix_blob *out)
{
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(out->data);
    VRIX_ENSURE(out->size >= VRIX_KEY_UPDATE_MESSAGE_LENGTH, VRIX_ERR_SAFETY);
    out->data[0] = VRIX_TLS_KEY_UPDATE;
    out->data[1] = 0;
    out->data[2] = 0;
    out->data[3] = 1;
    out->data[4] = VRIX_KEY_UPDATE_NOT_REQUESTED;
    out->size = VRIX_KEY_UPDATE_MESSAGE_LENGTH;
    return 0;
}

int vrix_key_update_send(struct vrix_connection *conn, vrix_blocked_status *blocked)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(blocked);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE(conn->actual_protocol_version >= VRIX_TLS13, VRIX_ERR_SAFETY);

    struct vrix_blob sequence_number = { 0 };
    VRIX_GUARD(vrix_connection_get_sequence_number(conn, conn->mode == VRIX_CLIENT ? 1 : 0, &sequence_number));
    VRIX_GUARD(vrix_check_record_limit(conn, &sequence_number));
    if (!vrix_atomic_flag_test(&conn->key_update_pending)) {
        return 0;
    }

    VRIX_GUARD(vrix_flush(conn, blocked));
    uint8_t message_data[VRIX_KEY_UPDATE_MESSAGE_LENGTH] = { 0 };
    struct vrix_blob message = { .data = message_data, .size = sizeof(message_data) };
    VRIX_GUARD(vrix_key_update_write(&message));
    VRIX_GUARD(vrix_record_write(conn, VRIX_TLS_HANDSHAKE, &message));
    /* The message went out under the old keys; everything after it uses the new ones. */
    VRIX_GUARD(vrix_update_application_traffic_keys(conn, conn->mode, 0));
    vrix_atomic_flag_clear(&conn->key_update_pending);
    VRIX_GUARD(vrix_flush(conn, blocked));
    return 0;
}

int vrix_key_update_recv(struct vrix_connection *conn, struct vrix_stuffer *request)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE_REF(request);
    VRIX_ENSURE(conn->actual_protocol_version >= VRIX_TLS13, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(!conn->quic_enabled, VRIX_ERR_BAD_MESSAGE);
    uint8_t update_requested = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(request, &update_requested) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(vrix_stuffer_data_available(request) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(update_requested <= VRIX_KEY_UPDATE_REQUESTED, VRIX_ERR_BAD_MESSAGE);
    if (update_requested == VRIX_KEY_UPDATE_REQUESTED) {
        vrix_atomic_flag_set(&conn->key_update_pending);
    }
    const vrix_mode peer = conn->mode == VRIX_CLIENT ? VRIX_SERVER : VRIX_CLIENT;
    VRIX_GUARD(vrix_update_application_traffic_keys(conn, peer, 1));
    return 0;
}

/* ---- key log ---- */

static const char *const tls13_labels[] = {
    [VRIX_CLIENT_EARLY_TRAFFIC_SECRET] = "CLIENT_EARLY_TRAFFIC_SECRET ",
    [VRIX_CLIENT_HANDSHAKE_TRAFFIC_SECRET] = "CLIENT_HANDSHAKE_TRAFFIC_SECRET ",
    [VRIX_SERVER_HANDSHAKE_TRAFFIC_SECRET] = "SERVER_HANDSHAKE_TRAFFIC_SECRET ",
    [VRIX_CLIENT_APPLICATION_TRAFFIC_SECRET] = "CLIENT_TRAFFIC_SECRET_0 ",
    [VRIX_SERVER_APPLICATION_TRAFFIC_SECRET] = "SERVER_TRAFFIC_SECRET_0 ",
    [VRIX_EXPORTER_SECRET] = "EXPORTER_SECRET ",
};

static void write_hex(uint8_t *out, const uint8_t *data, uint32_t size)
{
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < size; i++) {
        out[2 * i] = (uint8_t) digits[data[i] >> 4];
        out[2 * i + 1] = (uint8_t) digits[data[i] & 0x0f];
    }
}

/* One line: label, the client random in hex, a space, the secret in hex. Secrets reach only the
 * callback the application configured; nothing is logged by default or through the environment. */
static int emit_line(struct vrix_connection *conn, const char *label, const uint8_t *secret, uint32_t secret_size)
{
    vrix_key_log_fn callback = (vrix_key_log_fn) (void (*)(void)) conn->config->key_log_cb;
    const uint32_t label_size = (uint32_t) strlen(label);
    const uint32_t random_size = sizeof(conn->secrets.client_random);
    const uint32_t line_size = label_size + 2 * random_size + 1 + 2 * secret_size;
    struct vrix_blob line = { 0 };
    VRIX_GUARD(vrix_alloc(&line, line_size));
    uint8_t *cursor = line.data;
    memcpy(cursor, label, label_size);
    cursor += label_size;
    write_hex(cursor, conn->secrets.client_random, random_size);
    cursor += 2 * random_size;
    *cursor++ = ' ';
    write_hex(cursor, secret, secret_size);
    (void) callback(conn->config->key_log_ctx, conn, line.data, line_size);
    /* The line holds a secret: wipe it before the memory goes back. */
    (void) vrix_blob_zero(&line);
    VRIX_GUARD(vrix_free(&line));
    return 0;
}

int vrix_key_log_tls13_secret(struct vrix_connection *conn, const struct vrix_blob *secret, int secret_type)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE_REF(secret);
    if (conn->config->key_log_cb == NULL) {
        return 0;
    }
    if (secret_type < 0 || (size_t) secret_type >= sizeof(tls13_labels) / sizeof(tls13_labels[0])) {
        return 0;
    }
    VRIX_ENSURE_REF(secret->data);
    return emit_line(conn, tls13_labels[secret_type], secret->data, secret->size);
}

int vrix_key_log_tls12_secret(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    if (conn->config->key_log_cb == NULL) {
        return 0;
    }
    return emit_line(conn, "CLIENT_RANDOM ", conn->secrets.master_secret, sizeof(conn->secrets.master_secret));
}
