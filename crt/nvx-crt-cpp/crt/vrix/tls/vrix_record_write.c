/*
 * Turns outgoing data into TLS records and queues them in conn->out. Callers enter through
 * vrix_record_write for a single blob or vrix_record_writev for scattered buffers; both end in
 * record_writev, which picks the sending side's keys, caps the payload, then lays down header, IV
 * or nonce, payload and MAC, and encrypts in place. The size helpers share one overhead allowance,
 * so the payload cap and the buffer allocation agree. Sequence number, MAC state and implicit IV
 * live in the connection's crypto parameters and change with the records written, so records must
 * be built in the order they are sent.
 */
#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"

/* The TLS 1.3 figure applies only once the version is negotiated; until then the other constant is
   used even if actual_protocol_version is already above TLS 1.2. The payload cap and the
   allocation of conn->out both rely on this value, so a change here moves both together. */
static uint32_t record_overhead_allowance(struct vrix_connection *conn)
{
    if (vrix_handshake_type_check_flag(conn, NEGOTIATED) && conn->actual_protocol_version > VRIX_TLS12) {
        return VRIX_TLS13_PROTECTED_FRAGMENT_OVERHEAD;
    }
    return VRIX_TLS_PROTECTED_FRAGMENT_OVERHEAD_PRE_NEGOTIATION;
}

int vrix_record_max_write_size(struct vrix_connection *conn, uint16_t max_fragment_size, uint16_t *max_record_size)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(max_record_size);
    uint32_t size = (uint32_t) max_fragment_size + record_overhead_allowance(conn);
    /* The sum is formed in 32 bits so that a total above 65535 is refused here instead of wrapping
       in the cast below. */
    VRIX_ENSURE(size <= UINT16_MAX, VRIX_ERR_SAFETY);
    *max_record_size = (uint16_t) size;
    return 0;
}

/* Gives the largest payload one record may carry: the connection's outgoing fragment limit, capped
   at the protocol maximum, then reduced if an overridden send buffer could not hold that much plus
   the overhead. A fragment limit of zero is an error. */
int vrix_record_max_write_payload_size(struct vrix_connection *conn, uint16_t *max_fragment_size)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE_REF(max_fragment_size);
    VRIX_ENSURE(conn->max_outgoing_fragment_length > 0, VRIX_ERR_FRAGMENT_LENGTH_TOO_SMALL);
    uint32_t payload = conn->max_outgoing_fragment_length;
    if (payload > VRIX_TLS_MAXIMUM_FRAGMENT_LENGTH) {
        payload = VRIX_TLS_MAXIMUM_FRAGMENT_LENGTH;
    }
    uint32_t buffer_size = conn->config->send_buffer_size_override;
    if (buffer_size != 0) {
        uint32_t allowance = record_overhead_allowance(conn);
        /* With an override of 4096, an allowance of 100 and a payload limit of 8192, 4096 is less
           than 8292, so the payload becomes 3996. An override larger than needed leaves the
           payload unchanged. */
        if (buffer_size < payload + allowance) {
            /* The comparison is strict because a buffer equal to the allowance would leave a
               payload of zero, and a smaller one would wrap the unsigned subtraction. */
            VRIX_ENSURE(buffer_size > allowance, VRIX_ERR_SAFETY);
            payload = buffer_size - allowance;
        }
    }
    *max_fragment_size = (uint16_t) payload;
    return 0;
}

/* The sending side's view of the crypto parameters. The pointers lead into the connection's own
   structures and own nothing, so advancing the sequence number or IV through them carries over to
   the next record. */
struct write_direction {
    struct vrix_crypto_parameters *params;
    const struct vrix_cipher_suite *suite;
    struct vrix_session_key *session_key;
    struct vrix_hmac_state *mac;
    uint8_t *implicit_iv;
    uint8_t *sequence_number;
};

/* Selects keys by role: a client writes with the client half of conn->client, a server with the
   server half of conn->server. On success the suite, its record algorithm and its cipher are
   non-null, which the callers rely on when they dereference them unchecked. */
static int writing_direction(struct vrix_connection *conn, struct write_direction *d)
{
    if (conn->mode == VRIX_CLIENT) {
        VRIX_ENSURE_REF(conn->client);
        d->params = conn->client;
        d->session_key = &conn->client->client_key;
        d->mac = &conn->client->client_record_mac;
        d->implicit_iv = conn->client->client_implicit_iv;
        d->sequence_number = conn->client->client_sequence_number;
    } else {
        VRIX_ENSURE_REF(conn->server);
        d->params = conn->server;
        d->session_key = &conn->server->server_key;
        d->mac = &conn->server->server_record_mac;
        d->implicit_iv = conn->server->server_implicit_iv;
        d->sequence_number = conn->server->server_sequence_number;
    }
    d->suite = d->params->cipher_suite;
    VRIX_ENSURE_REF(d->suite);
    VRIX_ENSURE_REF(d->suite->record_alg);
    VRIX_ENSURE_REF(d->suite->record_alg->cipher);
    return 0;
}

/* MAC plus the bytes each cipher kind adds around the payload, padding excluded. */
static int record_extra(struct vrix_connection *conn, const struct vrix_record_algorithm *alg, uint32_t *extra)
{
    uint8_t mac_size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(alg->hmac_alg, &mac_size));
    const struct vrix_cipher *cipher = alg->cipher;
    uint32_t out = mac_size;
    switch (cipher->kind) {
        case VRIX_CBC:
            /* One byte for the padding length field that CBC records carry even when there is no
               padding; record_writev emits it as the last pass of its padding loop. */
            out += 1;
            if (conn->actual_protocol_version > VRIX_TLS10) {
                out += cipher->io.cbc.record_iv_size;
            }
            break;
        case VRIX_AEAD:
            out += cipher->io.aead.tag_size + cipher->io.aead.record_iv_size;
            break;
        case VRIX_COMPOSITE:
            /* Records carry an explicit IV only from TLS 1.1 on. The MAC and padding this cipher
               adds itself are not counted here; record_writev adds them from the initial_hmac
               result. */
            if (conn->actual_protocol_version > VRIX_TLS10) {
                out += cipher->io.comp.record_iv_size;
            }
            break;
        case VRIX_STREAM:
            break;
        default:
            VRIX_BAIL(VRIX_ERR_CIPHER_TYPE);
    }
    *extra = out;
    return 0;
}

/* Starts from a fixed base size and takes off what the current cipher adds, so that a record with
   this payload stays within the base. For block ciphers the base is first rounded down to whole
   blocks, since padding would otherwise push the encrypted part past it. */
int vrix_record_min_write_payload_size(struct vrix_connection *conn, uint16_t *payload_size)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(payload_size);
    struct write_direction d = { 0 };
    VRIX_GUARD(writing_direction(conn, &d));
    const struct vrix_record_algorithm *alg = d.suite->record_alg;
    const struct vrix_cipher *cipher = alg->cipher;
    uint32_t size = VRIX_TLS_MIN_WRITE_PAYLOAD_BASE;
    if (cipher->kind == VRIX_CBC) {
        size -= VRIX_TLS_MIN_WRITE_PAYLOAD_BASE % cipher->io.cbc.block_size;
    } else if (cipher->kind == VRIX_COMPOSITE) {
        size = VRIX_TLS_MIN_WRITE_PAYLOAD_BASE - 1 - VRIX_TLS_MIN_WRITE_PAYLOAD_BASE % cipher->io.comp.block_size
                - cipher->io.comp.mac_key_size;
    }
    uint32_t extra = 0;
    VRIX_GUARD(record_extra(conn, alg, &extra));
    /* The checked subtraction fails if the overhead exceeds the base, rather than yielding a huge
       unsigned size. */
    VRIX_GUARD(vrix_sub_overflow(size, extra, &size));
    if (conn->actual_protocol_version > VRIX_TLS12) {
        /* TLS 1.3 appends the real content type as one byte inside the encrypted part. */
        size -= 1;
    }
    *payload_size = (uint16_t) size;
    return 0;
}

static uint8_t record_version_code(struct vrix_connection *conn, uint8_t content_type)
{
    uint8_t version = conn->actual_protocol_version;
    /* While the server's version is unknown, handshake records announce at most TLS 1.0, which
       older peers accept in a first flight. */
    if (conn->server_protocol_version == VRIX_UNKNOWN_PROTOCOL_VERSION && content_type == VRIX_TLS_HANDSHAKE
            && version > VRIX_TLS10) {
        version = VRIX_TLS10;
    }
    /* TLS 1.3 records keep the TLS 1.2 version on the wire; the real version is negotiated in
       handshake extensions. */
    if (version > VRIX_TLS12) {
        version = VRIX_TLS12;
    }
    if (version == VRIX_UNKNOWN_PROTOCOL_VERSION) {
        version = VRIX_TLS10;
    }
    return version;
}

int vrix_record_protocol_version(struct vrix_connection *conn, uint8_t content_type, uint16_t *version)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(version);
    uint8_t code = record_version_code(conn, content_type);
    *version = (uint16_t) ((code / 10) << 8 | (code % 10));
    return 0;
}

/* Computes the record MAC over sequence number, content type, version, length and plaintext
   payload, and appends it to the record. It must run before the sequence number advances and
   before the payload is encrypted in place. With no HMAC algorithm it writes nothing and reports a
   length of zero. */
int vrix_record_write_mac(struct vrix_connection *conn, const struct write_direction *d, const uint8_t *header,
                          const uint8_t *payload, uint16_t payload_length, struct vrix_stuffer *record,
                          uint32_t *mac_length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(header);
    VRIX_ENSURE_REF(record);
    VRIX_ENSURE_REF(mac_length);
    VRIX_ENSURE(payload != NULL || payload_length == 0, VRIX_ERR_NULL);
    *mac_length = 0;
    if (d->suite->record_alg->hmac_alg == VRIX_HMAC_NONE) {
        return 0;
    }
    struct vrix_hmac_state *mac = d->mac;
    VRIX_GUARD(vrix_hmac_update(mac, d->sequence_number, VRIX_TLS_SEQUENCE_NUMBER_LEN));
    VRIX_GUARD(vrix_hmac_update(mac, header, 1));
    /* The SSLv3 MAC does not cover the version bytes. */
    if (conn->actual_protocol_version != VRIX_SSLv3) {
        VRIX_GUARD(vrix_hmac_update(mac, header + 1, 2));
    }
    /* The plaintext length is hashed, not the header's length field, which already includes MAC,
       padding and IV. */
    VRIX_GUARD(vrix_hmac_update_u16(mac, payload_length));
    VRIX_GUARD(vrix_hmac_update(mac, payload, payload_length));
    uint8_t digest_size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(d->suite->record_alg->hmac_alg, &digest_size));
    uint8_t *out = vrix_stuffer_raw_write(record, digest_size);
    VRIX_ENSURE_REF(out);
    VRIX_GUARD(vrix_hmac_digest(mac, out, digest_size));
    /* Returns the state to its keyed start, ready for the next record. */
    VRIX_GUARD(vrix_hmac_reset(mac));
    *mac_length = digest_size;
    return 0;
}

static int record_encrypt(struct vrix_connection *conn, const struct write_direction *d, struct vrix_blob *iv,
                          struct vrix_blob *aad, struct vrix_blob *en, uint8_t *implicit_iv, uint16_t block_size)
{
    VRIX_ENSURE_REF(en->data);
    const struct vrix_cipher *cipher = d->suite->record_alg->cipher;
    switch (cipher->kind) {
        case VRIX_STREAM:
            return cipher->io.stream.encrypt(d->session_key, en, en);
        case VRIX_CBC:
            VRIX_GUARD(cipher->io.cbc.encrypt(d->session_key, iv, en, en));
            /* TLS 1.0 and older send no IV: the last ciphertext block of this record is the IV of
               the next. It can be copied only after the in-place encryption has produced it. */
            if (conn->actual_protocol_version <= VRIX_TLS10) {
                VRIX_ENSURE(en->size >= block_size, VRIX_ERR_SAFETY);
                memcpy(implicit_iv, en->data + en->size - block_size, block_size);
            }
            return 0;
        case VRIX_AEAD:
            return cipher->io.aead.encrypt(d->session_key, iv, aad, en, en);
        case VRIX_COMPOSITE:
            VRIX_ENSURE(en->size >= block_size, VRIX_ERR_SAFETY);
            VRIX_GUARD(cipher->io.comp.encrypt(d->session_key, iv, en, en));
            memcpy(implicit_iv, en->data + en->size - block_size, block_size);
            return 0;
    }
    VRIX_BAIL(VRIX_ERR_CIPHER_TYPE);
}

/* Builds one record and returns the number of payload bytes it took, which may be less than
   to_write. A caller with more to send has to call again with offs advanced by that result. */
static int record_writev(struct vrix_connection *conn, uint8_t content_type, const struct iovec *in, int in_count,
                         size_t offs, size_t to_write)
{
    struct write_direction d = { 0 };
    VRIX_GUARD(writing_direction(conn, &d));
    const struct vrix_record_algorithm *alg = d.suite->record_alg;
    const struct vrix_cipher *cipher = alg->cipher;
    bool tls13_nonce = (alg->flags & VRIX_TLS13_RECORD_AEAD_NONCE) != 0;
    /* Application data must never leave under the null cipher, that is, in plaintext. */
    VRIX_ENSURE(!(cipher == &vrix_null_cipher && content_type == VRIX_TLS_APPLICATION_DATA), VRIX_ERR_ENCRYPT);
    if (!conn->multirecord_send) {
        VRIX_ENSURE(vrix_stuffer_data_available(&conn->out) == 0, VRIX_ERR_RECORD_STUFFER_NEEDS_DRAINING);
    }
    uint16_t max_payload = 0;
    VRIX_GUARD(vrix_record_max_write_payload_size(conn, &max_payload));
    uint32_t payload = to_write < max_payload ? (uint32_t) to_write : max_payload;

    uint32_t extra = 0;
    VRIX_GUARD(record_extra(conn, alg, &extra));
    uint16_t block_size = 0;
    uint32_t padding = 0;
    if (cipher->kind == VRIX_CBC) {
        block_size = cipher->io.cbc.block_size;
        /* With 16-byte blocks, a payload of 100 and an extra of 37 (MAC 20, IV 16, length byte 1),
           137 % 16 is 9, so padding is 7 and the total is 144, nine whole blocks. */
        padding = (payload + extra) % block_size;
        padding = padding == 0 ? 0 : block_size - padding;
    } else if (cipher->kind == VRIX_COMPOSITE) {
        block_size = cipher->io.comp.block_size;
    }
    /* block_size is later used as the length for filling and copying the implicit IV, so it is
       bounded before that. */
    VRIX_ENSURE(block_size <= VRIX_TLS_MAX_IV_LEN, VRIX_ERR_SAFETY);

    if (conn->out.blob.data == NULL) {
        uint32_t size = (uint32_t) max_payload + record_overhead_allowance(conn);
        if (conn->config->send_buffer_size_override > size) {
            size = conn->config->send_buffer_size_override;
        }
        VRIX_GUARD(vrix_stuffer_growable_alloc(&conn->out, size));
    }

    uint8_t version = record_version_code(conn, content_type);
    uint8_t version_bytes[2] = { version / 10, version % 10 };
    if (cipher->kind == VRIX_COMPOSITE) {
        int added = 0;
        /* Above TLS 1.0 the length handed to the cipher includes the explicit IV block, because
           that block is encrypted along with the payload. */
        uint32_t len = payload + (conn->actual_protocol_version > VRIX_TLS10 ? block_size : 0);
        VRIX_GUARD(cipher->io.comp.initial_hmac(d.session_key, d.sequence_number, content_type,
                                                (uint16_t) (version_bytes[0] << 8 | version_bytes[1]),
                                                (uint16_t) len, &added));
        VRIX_ENSURE(added >= 0, VRIX_ERR_SAFETY);
        extra += (uint32_t) added;
    }
    /* The length goes into the header before the body exists, so each part written or added by the
       cipher later must be counted here. */
    uint32_t length = payload + padding + extra + (tls13_nonce ? 1 : 0);
    uint32_t limit = tls13_nonce ? VRIX_TLS_MAXIMUM_RECORD_LENGTH_TLS13 : VRIX_TLS_MAXIMUM_RECORD_LENGTH;
    VRIX_ENSURE(length + VRIX_TLS_RECORD_HEADER_LENGTH <= limit, VRIX_ERR_RECORD_LENGTH_TOO_LARGE);

    /* Build the record behind the output's write cursor; the cursor moves only once the record
     * is complete, so a failure leaves what was queued before untouched. */
    VRIX_GUARD(vrix_stuffer_reserve_space(&conn->out, length + VRIX_TLS_RECORD_HEADER_LENGTH));
    /* The view is taken after the reservation, since growing the buffer may move its memory. */
    struct vrix_blob tail = { 0 };
    VRIX_GUARD(vrix_blob_init(&tail, conn->out.blob.data + conn->out.write_cursor,
                              conn->out.blob.size - conn->out.write_cursor));
    struct vrix_stuffer record = { 0 };
    VRIX_GUARD(vrix_stuffer_init(&record, &tail));

    /* TLS 1.3 hides the real type: the header says application data, and the true type follows the
       payload inside the encrypted part. */
    VRIX_GUARD(vrix_stuffer_write_uint8(&record, tls13_nonce ? VRIX_TLS_APPLICATION_DATA : content_type));
    VRIX_GUARD(vrix_stuffer_write_bytes(&record, version_bytes, 2));
    VRIX_GUARD(vrix_stuffer_write_uint16(&record, (uint16_t) length));

    uint8_t iv_bytes[VRIX_TLS_MAX_NONCE_LEN] = { 0 };
    struct vrix_blob iv = { 0 };
    uint8_t aad_bytes[VRIX_TLS_AAD_LEN] = { 0 };
    struct vrix_blob aad = { 0 };
    uint32_t explicit_part = 0;
    if ((cipher->kind == VRIX_CBC || cipher->kind == VRIX_COMPOSITE) && conn->actual_protocol_version > VRIX_TLS10) {
        struct vrix_blob fresh = { 0 };
        VRIX_GUARD(vrix_blob_init(&fresh, d.implicit_iv, block_size));
        VRIX_GUARD(vrix_get_public_random_data(&fresh));
        if (cipher->kind == VRIX_CBC) {
            VRIX_GUARD(vrix_stuffer_write_bytes(&record, d.implicit_iv, block_size));
        } else {
            /* This block is random filler that gets encrypted under the random implicit IV. Its
               ciphertext then acts as the explicit IV for the next block, so the peer never needs
               the implicit IV itself. */
            uint8_t *placeholder = vrix_stuffer_raw_write(&record, block_size);
            VRIX_ENSURE_REF(placeholder);
            struct vrix_blob ph = { 0 };
            VRIX_GUARD(vrix_blob_init(&ph, placeholder, block_size));
            VRIX_GUARD(vrix_get_public_random_data(&ph));
        }
        explicit_part = block_size;
    }
    if (cipher->kind == VRIX_CBC || cipher->kind == VRIX_COMPOSITE) {
        VRIX_GUARD(vrix_blob_init(&iv, d.implicit_iv, block_size));
    } else if (cipher->kind == VRIX_AEAD) {
        const struct vrix_aead_cipher *aead = &cipher->io.aead;
        VRIX_ENSURE(aead->fixed_iv_size <= 12 && aead->record_iv_size <= 8, VRIX_ERR_SAFETY);
        if (alg->flags & VRIX_TLS12_AES_GCM_AEAD_NONCE) {
            VRIX_GUARD(vrix_stuffer_write_bytes(&record, d.sequence_number, VRIX_TLS_SEQUENCE_NUMBER_LEN));
            memcpy(iv_bytes, d.implicit_iv, aead->fixed_iv_size);
            /* The nonce is the fixed IV followed by the sequence number, for example 4 + 8 = 12
               bytes. The peer reads the second part from the record, where it was just written. */
            memcpy(iv_bytes + aead->fixed_iv_size, d.sequence_number, VRIX_TLS_SEQUENCE_NUMBER_LEN);
            VRIX_GUARD(vrix_blob_init(&iv, iv_bytes, aead->fixed_iv_size + VRIX_TLS_SEQUENCE_NUMBER_LEN));
        } else if (alg->flags & (VRIX_TLS12_CHACHA_POLY_AEAD_NONCE | VRIX_TLS13_RECORD_AEAD_NONCE)) {
            /* The sequence number is right-aligned in 12 bytes and XORed with the fixed IV, so the
               first four nonce bytes equal the IV's. Nothing of this nonce is sent; the peer
               derives it from its own count. */
            memcpy(iv_bytes + 4, d.sequence_number, VRIX_TLS_SEQUENCE_NUMBER_LEN);
            for (uint32_t i = 0; i < aead->fixed_iv_size; i++) {
                iv_bytes[i] ^= d.implicit_iv[i];
            }
            VRIX_GUARD(vrix_blob_init(&iv, iv_bytes, 12));
        } else {
            VRIX_BAIL(VRIX_ERR_INVALID_NONCE_TYPE);
        }
        explicit_part = aead->record_iv_size;
        if (tls13_nonce) {
            /* The additional data must match the header sent. A payload of 100 with a 16-byte tag
               gives 117, the extra one being the inner content type. */
            struct vrix_record_header h = {
                .content_type = VRIX_TLS_APPLICATION_DATA,
                .version = 0x0303,
                .length = (uint16_t) (payload + aead->tag_size + 1),
            };
            VRIX_GUARD(vrix_blob_init(&aad, aad_bytes, VRIX_TLS13_AAD_LEN));
            VRIX_GUARD(vrix_tls13_aead_aad_init(&h, &aad));
        } else {
            VRIX_GUARD(vrix_blob_init(&aad, aad_bytes, VRIX_TLS_AAD_LEN));
            VRIX_GUARD(vrix_aead_aad_init(conn, d.sequence_number, content_type, (uint16_t) payload, &aad));
        }
    }

    uint32_t payload_at = record.write_cursor;
    VRIX_GUARD(vrix_stuffer_writev_bytes(&record, in, (size_t) in_count, (uint32_t) offs, payload));
    uint32_t mac_length = 0;
    VRIX_GUARD(vrix_record_write_mac(conn, &d, record.blob.data, record.blob.data + payload_at, (uint16_t) payload,
                                     &record, &mac_length));
    /* The MAC, nonce and additional data have already used the old value. Advancing before
       encryption means a failure there still uses the number up. */
    VRIX_GUARD(vrix_increment_sequence_number(&(struct vrix_blob) { .data = d.sequence_number,
                                                                    .size = VRIX_TLS_SEQUENCE_NUMBER_LEN }));
    if (tls13_nonce) {
        VRIX_GUARD(vrix_stuffer_write_uint8(&record, content_type));
    }
    if (cipher->kind == VRIX_CBC) {
        /* Runs padding + 1 times, the last byte being the length field: padding 7 writes eight
           bytes of value 7. */
        for (uint32_t i = 0; i <= padding; i++) {
            VRIX_GUARD(vrix_stuffer_write_uint8(&record, (uint8_t) padding));
        }
    }

    uint32_t encrypted_from = VRIX_TLS_RECORD_HEADER_LENGTH;
    uint32_t encrypted_length = 0;
    switch (cipher->kind) {
        case VRIX_CBC:
            encrypted_from += explicit_part;
            encrypted_length = payload + mac_length + padding + 1;
            break;
        case VRIX_COMPOSITE:
            /* The cipher encrypts the placeholder block too, and adds MAC and padding. */
            encrypted_length = payload + extra;
            break;
        case VRIX_AEAD:
            encrypted_from += explicit_part;
            encrypted_length = payload + (tls13_nonce ? 1 : 0) + cipher->io.aead.tag_size;
            break;
        default:
            encrypted_length = payload + mac_length;
            break;
    }
    /* The AEAD tag and the composite cipher's MAC and padding were never written through the
       stuffer, so their room is checked here before the cipher fills it. */
    VRIX_ENSURE(record.blob.size >= encrypted_from + encrypted_length, VRIX_ERR_RECORD_STUFFER_SIZE);
    struct vrix_blob en = { 0 };
    VRIX_GUARD(vrix_blob_init(&en, record.blob.data + encrypted_from, encrypted_length));
    VRIX_GUARD(record_encrypt(conn, &d, &iv, &aad, &en, d.implicit_iv, block_size));
    VRIX_GUARD(vrix_stuffer_skip_write(&conn->out, VRIX_TLS_RECORD_HEADER_LENGTH + length));
    return (int) payload;
}

int vrix_record_writev(struct vrix_connection *conn, uint8_t content_type, const struct iovec *in, int in_count,
                       size_t offs, size_t to_write)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE(in_count >= 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE(in != NULL || in_count == 0, VRIX_ERR_NULL);
    struct vrix_crypto_parameters *current_client = conn->client;
    struct vrix_crypto_parameters *current_server = conn->server;
    /* A TLS 1.3 change_cipher_spec is written with the initial parameters rather than the current
       keys. Both pointers are swapped for this one call and put back whether or not it succeeds. */
    if (conn->actual_protocol_version >= VRIX_TLS13 && content_type == VRIX_TLS_CHANGE_CIPHER_SPEC) {
        VRIX_ENSURE_REF(conn->initial);
        conn->client = conn->initial;
        conn->server = conn->initial;
    }
    int written = record_writev(conn, content_type, in, in_count, offs, to_write);
    conn->client = current_client;
    conn->server = current_server;
    return written;
}

int vrix_record_write(struct vrix_connection *conn, uint8_t content_type, struct vrix_blob *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    /* A blob that needs more than one record would go out in part; refuse it before anything
     * is queued. */
    uint16_t max_payload = 0;
    VRIX_GUARD(vrix_record_max_write_payload_size(conn, &max_payload));
    VRIX_ENSURE(in->size <= max_payload, VRIX_ERR_FRAGMENT_LENGTH_TOO_LARGE);
    struct iovec iov = { .iov_base = in->data, .iov_len = in->size };
    int written = vrix_record_writev(conn, content_type, &iov, 1, 0, in->size);
    VRIX_GUARD(written);
    VRIX_ENSURE((uint32_t) written == in->size, VRIX_ERR_FRAGMENT_LENGTH_TOO_LARGE);
    return 0;
}
