/*
 * Turns one received record into plaintext: the five header bytes in conn->header_in are decoded,
 * then the body in conn->in is decrypted in place and trimmed to its payload. vrix_record_parse
 * picks the peer's sending state (suite, IV, MAC state, sequence number, key) and passes it to the
 * handler for the cipher kind. A handler advances the sequence number once it has been used and
 * finishes in keep_payload. Both buffers must be filled before the call. In TLS 1.3 the real
 * content type sits at the end of the plaintext, where vrix_tls13_parse_record_type takes it off.
 */
#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"

/* Reads the five buffered bytes as an SSLv2 header: two bytes of length, then a message type and
   version that already count as part of the message. The final reread leaves header_in as it was
   found. */
int vrix_sslv2_record_header_parse(struct vrix_connection *conn, uint8_t *record_type, uint8_t *client_protocol_version,
                                   uint16_t *fragment_length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(record_type);
    VRIX_ENSURE_REF(client_protocol_version);
    VRIX_ENSURE_REF(fragment_length);
    struct vrix_stuffer *in = &conn->header_in;
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= VRIX_TLS_RECORD_HEADER_LENGTH, VRIX_ERR_BAD_MESSAGE);
    uint16_t length = 0;
    VRIX_GUARD(vrix_stuffer_read_uint16(in, &length));
    /* The top bit marks the two-byte SSLv2 header form and the other 15 bits are the length. For
       example 0x802E gives 46, and a fragment_length of 43 once type and version are taken off. */
    VRIX_ENSURE(length & 0x8000, VRIX_ERR_BAD_MESSAGE);
    length &= 0x7FFF;
    /* The length counts the message type and version still to be read. */
    VRIX_ENSURE(length >= 3, VRIX_ERR_BAD_MESSAGE);
    *fragment_length = length - 3;
    uint8_t version[2];
    VRIX_GUARD(vrix_stuffer_read_uint8(in, record_type));
    VRIX_GUARD(vrix_stuffer_read_bytes(in, version, sizeof(version)));
    *client_protocol_version = (uint8_t) (version[0] * 10 + version[1]);
    VRIX_GUARD(vrix_stuffer_reread(in));
    return 0;
}

/* Strictness depends on whether the version is settled: until then any type and version pass,
   because the first records arrive before negotiation. The header is rewound on success, so it can
   be parsed again. */
int vrix_record_header_parse(struct vrix_connection *conn, struct vrix_record_header *header)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(header);
    struct vrix_stuffer *in = &conn->header_in;
    VRIX_ENSURE(vrix_stuffer_data_available(in) >= VRIX_TLS_RECORD_HEADER_LENGTH, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &header->content_type));
    if (conn->actual_protocol_version_established) {
        VRIX_ENSURE(header->content_type >= VRIX_TLS_CHANGE_CIPHER_SPEC
                            && header->content_type <= VRIX_TLS_APPLICATION_DATA,
                    VRIX_ERR_BAD_MESSAGE);
    }
    uint8_t version[2];
    VRIX_GUARD(vrix_stuffer_read_bytes(in, version, sizeof(version)));
    header->version = (uint16_t) ((version[0] << 8) | version[1]);
    uint8_t code = (uint8_t) (version[0] * 10 + version[1]);
    /* Latches the version of the first record parsed and leaves it alone afterwards. This happens
       before the version check below, so the value stays recorded even if that check fails. */
    if (!conn->client_hello.record_version_recorded) {
        conn->client_hello.legacy_record_version = code;
        conn->client_hello.record_version_recorded = 1;
    }
    if (conn->actual_protocol_version_established) {
        /* TLS 1.3 keeps the TLS 1.2 number in its record headers, so a negotiated 34 expects 33
           here, while TLS 1.1 expects its own 32. */
        uint8_t expected = conn->actual_protocol_version < VRIX_TLS12 ? conn->actual_protocol_version : VRIX_TLS12;
        VRIX_ENSURE(code == expected, VRIX_ERR_BAD_MESSAGE);
    }
    VRIX_GUARD(vrix_stuffer_read_uint16(in, &header->length));
    VRIX_GUARD(vrix_stuffer_reread(in));
    return 0;
}

/* After decryption in place: drop the explicit IV in front and the MAC, padding or tag behind,
 * leaving exactly the payload readable. */
static int keep_payload(struct vrix_connection *conn, uint32_t skip, uint32_t payload_length)
{
    /* Take an 80-byte CBC body with a 16-byte IV, 32 bytes of payload and 32 of MAC and padding:
       the skip leaves 64 readable, and 32 are wiped off the end. */
    struct vrix_stuffer *in = &conn->in;
    VRIX_GUARD(vrix_stuffer_reread(in));
    VRIX_GUARD(vrix_stuffer_skip_read(in, skip));
    uint32_t available = vrix_stuffer_data_available(in);
    /* Without this the subtraction below could wrap and ask for a huge wipe. */
    VRIX_ENSURE(available >= payload_length, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_stuffer_wipe_n(in, available - payload_length));
    conn->in_status = VRIX_PLAINTEXT;
    return 0;
}

/* From TLS 1.1 on, a CBC record carries its own IV in front; earlier versions chain the IV from
   one record to the next. */
static bool at_least_tls11(const struct vrix_connection *conn)
{
    return conn->actual_protocol_version >= VRIX_TLS11;
}

/* Starts the record MAC with sequence number, type, version and length: 13 bytes, or 11 for SSLv3,
   which leaves the version out. The length is that of the payload alone, so callers work it out
   first, and they must call this before the sequence number is incremented. */
static int mac_header(struct vrix_connection *conn, struct vrix_hmac_state *mac, const struct vrix_record_header *h,
                      uint8_t *sequence_number, uint16_t payload_length)
{
    VRIX_GUARD(vrix_hmac_reset(mac));
    VRIX_GUARD(vrix_hmac_update(mac, sequence_number, VRIX_TLS_SEQUENCE_NUMBER_LEN));
    VRIX_GUARD(vrix_hmac_update(mac, &h->content_type, 1));
    if (conn->actual_protocol_version != VRIX_SSLv3) {
        uint8_t version[2] = { (uint8_t) (h->version >> 8), (uint8_t) h->version };
        VRIX_GUARD(vrix_hmac_update(mac, version, sizeof(version)));
    }
    VRIX_GUARD(vrix_hmac_update_u16(mac, payload_length));
    return 0;
}

/* The blob covers the caller's own array, so the increment lands in the connection's counter. */
static int increment_sequence_number(uint8_t *sequence_number)
{
    struct vrix_blob seq = { 0 };
    VRIX_GUARD(vrix_blob_init(&seq, sequence_number, VRIX_TLS_SEQUENCE_NUMBER_LEN));
    return vrix_increment_sequence_number(&seq);
}

int vrix_record_parse_stream(const struct vrix_cipher_suite *suite, struct vrix_connection *conn,
                             const struct vrix_record_header *h, uint8_t *implicit_iv, struct vrix_hmac_state *mac,
                             uint8_t *sequence_number, struct vrix_session_key *session_key)
{
    (void) implicit_iv;
    uint16_t length = h->length;
    /* This points into conn->in itself, so decrypting in place leaves the plaintext where
       keep_payload looks for it. */
    uint8_t *data = vrix_stuffer_raw_read(&conn->in, length);
    VRIX_ENSURE_REF(data);
    uint8_t mac_size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(mac->alg, &mac_size));
    /* Keeps the 16-bit subtraction below from wrapping. A 120-byte body with a 20-byte MAC leaves
       a payload of 100. */
    VRIX_ENSURE(length >= mac_size, VRIX_ERR_SAFETY);
    struct vrix_blob en = { 0 };
    VRIX_GUARD(vrix_blob_init(&en, data, length));
    VRIX_GUARD(suite->record_alg->cipher->io.stream.decrypt(session_key, &en, &en));
    uint16_t payload_length = length - mac_size;
    VRIX_GUARD(mac_header(conn, mac, h, sequence_number, payload_length));
    /* The counter moves after it was hashed and before the MAC is compared, so it advances even
       when the comparison then fails. */
    VRIX_GUARD(increment_sequence_number(sequence_number));
    VRIX_GUARD(vrix_hmac_update(mac, data, payload_length));
    uint8_t check_digest[VRIX_MAX_DIGEST_LEN];
    VRIX_ENSURE(mac_size <= VRIX_MAX_DIGEST_LEN, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_hmac_digest(mac, check_digest, mac_size));
    VRIX_ENSURE(vrix_hmac_digest_verify(data + payload_length, check_digest, mac_size) == 0, VRIX_ERR_BAD_MESSAGE);
    return keep_payload(conn, 0, payload_length);
}

int vrix_record_parse_cbc(const struct vrix_cipher_suite *suite, struct vrix_connection *conn,
                          const struct vrix_record_header *h, uint8_t *implicit_iv, struct vrix_hmac_state *mac,
                          uint8_t *sequence_number, struct vrix_session_key *session_key)
{
    const struct vrix_cipher *cipher = suite->record_alg->cipher;
    uint8_t iv_size = cipher->io.cbc.record_iv_size;
    VRIX_ENSURE(iv_size <= VRIX_TLS_MAX_IV_LEN, VRIX_ERR_SAFETY);
    /* The IV size is the divisor in the block check below, so zero must be ruled out. */
    VRIX_ENSURE(iv_size > 0, VRIX_ERR_SAFETY);
    struct vrix_blob iv = { 0 };
    VRIX_GUARD(vrix_blob_init(&iv, implicit_iv, iv_size));
    uint16_t encrypted_length = h->length;
    uint32_t explicit_iv = 0;
    if (at_least_tls11(conn)) {
        VRIX_ENSURE(h->length >= iv_size, VRIX_ERR_SAFETY);
        /* The explicit IV overwrites the stored one, which the iv blob covers, so the decrypt call
           is the same for every version. */
        VRIX_GUARD(vrix_stuffer_read_bytes(&conn->in, implicit_iv, iv_size));
        encrypted_length -= iv_size;
        explicit_iv = iv_size;
    }
    uint8_t *data = vrix_stuffer_raw_read(&conn->in, encrypted_length);
    VRIX_ENSURE_REF(data);
    uint8_t mac_size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(mac->alg, &mac_size));
    VRIX_ENSURE(encrypted_length >= mac_size, VRIX_ERR_SAFETY);
    VRIX_ENSURE(encrypted_length > 0, VRIX_ERR_SAFETY);
    /* In CBC the IV is one block long, so this refuses a body that ends in a partial block. */
    VRIX_ENSURE(encrypted_length % iv_size == 0, VRIX_ERR_SAFETY);

    uint8_t saved_block[VRIX_TLS_MAX_IV_LEN];
    if (!at_least_tls11(conn)) {
        /* Before TLS 1.1 the last ciphertext block is the IV of the next record. Decryption
           overwrites it in place, so it is copied first and stored afterwards. */
        memcpy(saved_block, data + encrypted_length - iv_size, iv_size);
    }
    struct vrix_blob en = { 0 };
    VRIX_GUARD(vrix_blob_init(&en, data, encrypted_length));
    VRIX_GUARD(cipher->io.cbc.decrypt(session_key, &iv, &en, &en));
    if (!at_least_tls11(conn)) {
        memcpy(implicit_iv, saved_block, iv_size);
    }

    /* A padding length longer than the record gives payload 0 here and fails the check below
     * like any bad MAC, after the same work: an early distinct error would be a padding oracle. */
    uint32_t payload_and_padding = (uint32_t) encrypted_length - mac_size;
    /* With 64 bytes and a 20-byte MAC, 44 remain; a padding byte of 11 gives 44 - 11 - 1 = 32. */
    uint32_t wanted = payload_and_padding - (uint32_t) data[encrypted_length - 1] - 1;
    /* A padding byte of 50 would give -7, which wraps and sets the top bit. The mask is then all
       ones and the payload becomes 0, without a branch. */
    uint32_t too_long = (uint32_t) 0 - (wanted >> 31);
    uint16_t payload_length = (uint16_t) (wanted & ~too_long);

    /* vrix_verify_cbc derives the payload length again from the same padding byte and hashes that
       many bytes after this header. The two calculations must agree, or the length in the MAC
       would not match the data. */
    VRIX_GUARD(mac_header(conn, mac, h, sequence_number, payload_length));
    VRIX_GUARD(increment_sequence_number(sequence_number));
    /* Bad padding and a bad MAC come out as the same error. */
    if (vrix_verify_cbc(conn, mac, &en) < 0) {
        VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
    }
    return keep_payload(conn, explicit_iv, payload_length);
}

int vrix_record_parse_aead(const struct vrix_cipher_suite *suite, struct vrix_connection *conn,
                           const struct vrix_record_header *h, uint8_t *implicit_iv, uint8_t *sequence_number,
                           struct vrix_session_key *session_key)
{
    const struct vrix_record_algorithm *alg = suite->record_alg;
    const struct vrix_aead_cipher *aead = &alg->cipher->io.aead;
    bool tls13 = (alg->flags & VRIX_TLS13_RECORD_AEAD_NONCE) != 0;
    uint8_t aad_bytes[VRIX_TLS_AAD_LEN];
    struct vrix_blob aad = { 0 };
    /* TLS 1.3 authenticates the five header bytes; earlier versions use 13, which also hold the
       sequence number. */
    VRIX_GUARD(vrix_blob_init(&aad, aad_bytes, tls13 ? VRIX_TLS13_AAD_LEN : VRIX_TLS_AAD_LEN));

    uint16_t length = h->length;
    uint8_t *data = vrix_stuffer_raw_read(&conn->in, length);
    VRIX_ENSURE_REF(data);
    VRIX_ENSURE(length >= aead->record_iv_size, VRIX_ERR_SAFETY);

    uint8_t nonce_bytes[VRIX_TLS_MAX_NONCE_LEN];
    uint32_t nonce_length = 0;
    /* Checked before any copy; the limit of 12 also keeps the XOR loop inside the 12-byte nonce. */
    VRIX_ENSURE(aead->fixed_iv_size <= 12 && aead->record_iv_size <= 8, VRIX_ERR_SAFETY);
    /* The nonce is the fixed part from the key schedule followed by the explicit part at the front
       of the record, 4 + 8 = 12 bytes for AES-GCM in TLS 1.2. */
    if (alg->flags & VRIX_TLS12_AES_GCM_AEAD_NONCE) {
        memcpy(nonce_bytes, implicit_iv, aead->fixed_iv_size);
        memcpy(nonce_bytes + aead->fixed_iv_size, data, aead->record_iv_size);
        nonce_length = aead->fixed_iv_size + aead->record_iv_size;
    } else if (alg->flags & (VRIX_TLS12_CHACHA_POLY_AEAD_NONCE | VRIX_TLS13_RECORD_AEAD_NONCE)) {
        /* The sequence number is padded on the left to 12 bytes and XORed with the IV, so number 1
           flips just the lowest bit of the last IV byte. Nothing of the nonce travels in the
           record. */
        memset(nonce_bytes, 0, 4);
        memcpy(nonce_bytes + 4, sequence_number, VRIX_TLS_SEQUENCE_NUMBER_LEN);
        for (uint32_t i = 0; i < aead->fixed_iv_size; i++) {
            nonce_bytes[i] ^= implicit_iv[i];
        }
        nonce_length = 12;
    } else {
        VRIX_BAIL(VRIX_ERR_INVALID_NONCE_TYPE);
    }
    struct vrix_blob nonce = { 0 };
    VRIX_GUARD(vrix_blob_init(&nonce, nonce_bytes, nonce_length));

    /* With 8 explicit nonce bytes and a 16-byte tag, a length of 124 leaves 100. Anything under 24
       would wrap. */
    VRIX_ENSURE(length >= aead->record_iv_size + aead->tag_size, VRIX_ERR_SAFETY);
    uint16_t payload_length = length - aead->record_iv_size - aead->tag_size;
    /* TLS 1.3 authenticates the length of the protected body as sent, while earlier versions use
       the plaintext length. */
    if (tls13) {
        VRIX_GUARD(vrix_tls13_aead_aad_init(h, &aad));
    } else {
        VRIX_GUARD(vrix_aead_aad_init(conn, sequence_number, h->content_type, payload_length, &aad));
    }
    struct vrix_blob en = { 0 };
    /* The tag stays at the end of this blob, since decryption needs it to authenticate the record. */
    VRIX_GUARD(vrix_blob_init(&en, data + aead->record_iv_size, length - aead->record_iv_size));
    VRIX_ENSURE(en.size > 0, VRIX_ERR_SAFETY);
    VRIX_GUARD(aead->decrypt(session_key, &nonce, &aad, &en, &en));
    /* Must follow the nonce and the additional data, which are both built from the current number. */
    VRIX_GUARD(increment_sequence_number(sequence_number));
    uint32_t skip = conn->actual_protocol_version >= VRIX_TLS12 ? aead->record_iv_size : 0;
    return keep_payload(conn, skip, payload_length);
}

/* Handles ciphers that decrypt and MAC in one operation, so the MAC header fields are handed over
   through initial_hmac before any data is processed. */
int vrix_record_parse_composite(const struct vrix_cipher_suite *suite, struct vrix_connection *conn,
                                const struct vrix_record_header *h, uint8_t *implicit_iv,
                                struct vrix_hmac_state *mac, uint8_t *sequence_number,
                                struct vrix_session_key *session_key)
{
    const struct vrix_composite_cipher *comp = &suite->record_alg->cipher->io.comp;
    uint16_t length = h->length;
    uint8_t *data = vrix_stuffer_raw_read(&conn->in, length);
    VRIX_ENSURE_REF(data);
    uint8_t mac_size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(mac->alg, &mac_size));
    VRIX_ENSURE(length >= mac_size, VRIX_ERR_SAFETY);
    int extra = 0;
    VRIX_GUARD(comp->initial_hmac(session_key, sequence_number, h->content_type, h->version, length - mac_size,
                                  &extra));
    VRIX_ENSURE(extra >= 0 && (uint32_t) (length - mac_size) >= (uint32_t) extra, VRIX_ERR_SAFETY);
    uint32_t payload_length = (uint32_t) length - mac_size - (uint32_t) extra;
    if (at_least_tls11(conn)) {
        /* The explicit IV is counted in the record length but is not payload. */
        VRIX_GUARD(vrix_sub_overflow(payload_length, comp->record_iv_size, &payload_length));
    }
    VRIX_ENSURE(length > 0 && comp->record_iv_size > 0 && length % comp->record_iv_size == 0, VRIX_ERR_SAFETY);
    VRIX_ENSURE(comp->record_iv_size <= VRIX_TLS_MAX_IV_LEN, VRIX_ERR_SAFETY);

    uint8_t saved_block[VRIX_TLS_MAX_IV_LEN];
    /* Saved before decryption overwrites it, because it becomes the stored IV afterwards. */
    memcpy(saved_block, data + length - comp->record_iv_size, comp->record_iv_size);
    struct vrix_blob iv = { 0 };
    VRIX_GUARD(vrix_blob_init(&iv, implicit_iv, comp->record_iv_size));
    struct vrix_blob en = { 0 };
    /* Covers the whole body, explicit IV included. In CBC each block depends on the ciphertext
       block before it, so from TLS 1.1 on the first output block is a throwaway that keep_payload
       skips. */
    VRIX_GUARD(vrix_blob_init(&en, data, length));
    VRIX_GUARD(comp->decrypt(session_key, &iv, &en, &en));
    memcpy(implicit_iv, saved_block, comp->record_iv_size);

    /* The padding length byte does not count itself: a value of 11 removes 12 bytes. */
    VRIX_GUARD(vrix_sub_overflow(payload_length, (uint32_t) data[length - 1] + 1, &payload_length));
    VRIX_GUARD(increment_sequence_number(sequence_number));
    return keep_payload(conn, at_least_tls11(conn) ? comp->record_iv_size : 0, payload_length);
}

int vrix_record_parse(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_record_header h = { 0 };
    VRIX_GUARD(vrix_record_header_parse(conn, &h));

    /* Kept so that the swap below lasts only while the read state is being picked. */
    struct vrix_crypto_parameters *current_client = conn->client;
    struct vrix_crypto_parameters *current_server = conn->server;
    bool tls13 = conn->actual_protocol_version >= VRIX_TLS13;
    /* TLS 1.3 lets change_cipher_spec and alerts arrive unprotected until the handshake ends. */
    if (tls13 && (h.content_type == VRIX_TLS_CHANGE_CIPHER_SPEC || h.content_type == VRIX_TLS_ALERT)
            && !vrix_handshake_is_complete(conn)) {
        VRIX_ENSURE_REF(conn->initial);
        conn->client = conn->initial;
        conn->server = conn->initial;
    }
    const struct vrix_cipher_suite *suite;
    uint8_t *implicit_iv;
    struct vrix_hmac_state *mac;
    uint8_t *sequence_number;
    struct vrix_session_key *session_key;
    /* A record is opened with the sender's half of the state: a client uses the server's keys and
       counter, a server the client's. */
    if (conn->mode == VRIX_CLIENT) {
        suite = conn->server->cipher_suite;
        implicit_iv = conn->server->server_implicit_iv;
        mac = &conn->server->server_record_mac;
        sequence_number = conn->server->server_sequence_number;
        session_key = &conn->server->server_key;
    } else {
        suite = conn->client->cipher_suite;
        implicit_iv = conn->client->client_implicit_iv;
        mac = &conn->client->client_record_mac;
        sequence_number = conn->client->client_sequence_number;
        session_key = &conn->client->client_key;
    }
    /* The pointers picked above still refer to the swapped-in state. No check between the swap and
       this point can return early, so conn is not left on the initial parameters. */
    conn->client = current_client;
    conn->server = current_server;

    VRIX_ENSURE_REF(suite);
    VRIX_ENSURE_REF(suite->record_alg);
    const struct vrix_cipher *cipher = suite->record_alg->cipher;
    VRIX_ENSURE_REF(cipher);
    /* Application data is refused while no real cipher is in place. */
    VRIX_ENSURE(!(cipher == &vrix_null_cipher && h.content_type == VRIX_TLS_APPLICATION_DATA), VRIX_ERR_DECRYPT);
    /* Protected TLS 1.3 records all show application data as their outer type. An alert sent in
       the clear after the handshake therefore fails here, as the swap above no longer applies. */
    if (tls13 && cipher != &vrix_null_cipher) {
        VRIX_ENSURE(h.content_type == VRIX_TLS_APPLICATION_DATA, VRIX_ERR_BAD_MESSAGE);
    }
    switch (cipher->kind) {
        case VRIX_STREAM:
            return vrix_record_parse_stream(suite, conn, &h, implicit_iv, mac, sequence_number, session_key);
        case VRIX_CBC:
            return vrix_record_parse_cbc(suite, conn, &h, implicit_iv, mac, sequence_number, session_key);
        case VRIX_AEAD:
            return vrix_record_parse_aead(suite, conn, &h, implicit_iv, sequence_number, session_key);
        case VRIX_COMPOSITE:
            return vrix_record_parse_composite(suite, conn, &h, implicit_iv, mac, sequence_number, session_key);
    }
    VRIX_BAIL(VRIX_ERR_CIPHER_TYPE);
}

/* Finds the real type of a decrypted TLS 1.3 record by walking back over the zero padding. From 68
   69 17 00 00 it drops two zeros, returns 0x17 and leaves 68 69 readable. */
int vrix_tls13_parse_record_type(struct vrix_stuffer *stuffer, uint8_t *record_type)
{
    VRIX_ENSURE_REF(stuffer);
    VRIX_ENSURE_REF(record_type);
    VRIX_ENSURE(vrix_stuffer_data_available(stuffer) <= VRIX_TLS_MAX_INNER_PLAINTEXT, VRIX_ERR_MAX_INNER_PLAINTEXT_SIZE);
    uint32_t start = stuffer->read_cursor;
    stuffer->read_cursor = stuffer->write_cursor;
    *record_type = 0;
    while (*record_type == 0) {
        /* An empty or all-zero plaintext has no type byte, so the walk ends here with an error
           instead of running past the start. */
        VRIX_ENSURE(stuffer->write_cursor > start, VRIX_ERR_STUFFER_OUT_OF_DATA);
        VRIX_GUARD(vrix_stuffer_rewind_read(stuffer, 1));
        VRIX_GUARD(vrix_stuffer_read_uint8(stuffer, record_type));
        /* Pulls the write cursor back by one, so the next pass looks at the byte before and the
           type byte itself does not stay in the content. */
        VRIX_GUARD(vrix_stuffer_wipe_n(stuffer, 1));
    }
    stuffer->read_cursor = start;
    /* The first limit counted type and padding too; this one bounds the content alone. */
    VRIX_ENSURE(vrix_stuffer_data_available(stuffer) <= VRIX_TLS_MAXIMUM_FRAGMENT_LENGTH,
                VRIX_ERR_MAX_INNER_PLAINTEXT_SIZE);
    return 0;
}
