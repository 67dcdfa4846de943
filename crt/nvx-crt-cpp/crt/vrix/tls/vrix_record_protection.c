#include <string.h>

#ifdef VRIX_CT_VALGRIND
/* The constant-time check build: the verdict is public once computed, so memcheck may see it. */
#include <valgrind/memcheck.h>
#define VRIX_DECLASSIFY(p, n) VALGRIND_MAKE_MEM_DEFINED((p), (n))
#else
#define VRIX_DECLASSIFY(p, n) ((void) 0)
#endif

#include "vrix/vrix_errno.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_stuffer.h"

int vrix_aead_aad_init(const struct vrix_connection *conn, const uint8_t *sequence_number, uint8_t content_type,
                       uint16_t record_length, struct vrix_blob *ad)
{
    VRIX_ENSURE_REF(ad);
    VRIX_ENSURE(ad->size >= VRIX_TLS_AAD_LEN, VRIX_ERR_SAFETY);
    VRIX_ENSURE_REF(ad->data);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(sequence_number);
    uint8_t *out = ad->data;
    memcpy(out, sequence_number, VRIX_TLS_SEQUENCE_NUMBER_LEN);
    out[8] = content_type;
    out[9] = conn->actual_protocol_version / 10;
    out[10] = conn->actual_protocol_version % 10;
    out[11] = (uint8_t) (record_length >> 8);
    out[12] = (uint8_t) record_length;
    return 0;
}

int vrix_tls13_aead_aad_init(const struct vrix_record_header *header, struct vrix_blob *ad)
{
    VRIX_ENSURE_REF(header);
    VRIX_ENSURE_REF(ad);
    VRIX_ENSURE(ad->size >= VRIX_TLS13_AAD_LEN, VRIX_ERR_SAFETY);
    VRIX_ENSURE_REF(ad->data);
    VRIX_ENSURE(header->content_type == VRIX_TLS_APPLICATION_DATA, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(header->version == 0x0303, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(header->length <= VRIX_TLS13_MAXIMUM_RECORD_LENGTH_AAD_LIMIT, VRIX_ERR_RECORD_LIMIT);
    uint8_t *out = ad->data;
    out[0] = VRIX_TLS_APPLICATION_DATA;
    out[1] = 0x03;
    out[2] = 0x03;
    out[3] = (uint8_t) (header->length >> 8);
    out[4] = (uint8_t) header->length;
    return 0;
}

/* All-ones when a < b, else zero, without a branch. */
static uint32_t ct_lt_mask(uint32_t a, uint32_t b)
{
    return (uint32_t) 0 - ((a ^ ((a ^ b) | ((a - b) ^ b))) >> 31);
}

/* Checks the MAC and padding of a decrypted CBC record in time that does not depend on the
 * padding length: the MAC is always computed and compared, the hashing is topped up so that
 * every record takes the same work, and every possible padding byte is visited. A padding
 * length byte that claims more than the record holds is one more difference, never an early
 * exit, so the caller sees one verdict after the same work (no padding oracle). */
int vrix_verify_cbc(struct vrix_connection *conn, struct vrix_hmac_state *hmac, struct vrix_blob *decrypted)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(hmac);
    VRIX_ENSURE_REF(decrypted);
    VRIX_ENSURE_REF(decrypted->data);
    uint8_t mac_size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(hmac->alg, &mac_size));
    VRIX_ENSURE(mac_size <= VRIX_MAX_DIGEST_LEN, VRIX_ERR_SAFETY);
    uint32_t n = decrypted->size;
    VRIX_ENSURE(n > mac_size, VRIX_ERR_SAFETY);

    const uint8_t *data = decrypted->data;
    uint32_t padding_length = data[n - 1];
    uint32_t payload_and_padding = n - mac_size;
    /* Payload length, or 0 when the padding claims more than there is. */
    uint32_t wanted = payload_and_padding - padding_length - 1;
    uint32_t too_long = ct_lt_mask(payload_and_padding - 1, padding_length);
    uint32_t payload_length = wanted & ~too_long;

    VRIX_GUARD(vrix_hmac_update(hmac, data, payload_length));
    uint32_t in_block = hmac->currently_in_hash_block;

    uint8_t check_digest[VRIX_MAX_DIGEST_LEN];
    VRIX_GUARD(vrix_hmac_digest_two_compression_rounds(hmac, check_digest, mac_size));
    int verified = vrix_hmac_digest_verify(data + payload_length, check_digest, mac_size);
    uint32_t mismatch = (uint32_t) verified >> 31;

    /* Top up the hashing to what the longest payload would have cost. */
    VRIX_GUARD(vrix_hmac_reset(hmac));
    VRIX_GUARD(vrix_hmac_update(hmac, data, in_block));
    VRIX_GUARD(vrix_hmac_update(hmac, data + payload_length + mac_size, n - payload_length - mac_size - 1));

    if (conn->actual_protocol_version == VRIX_SSLv3) {
        /* SSLv3 padding content is arbitrary; only its length is bounded. */
        uint32_t bad = mismatch | (too_long & 1);
        VRIX_DECLASSIFY(&bad, sizeof(bad));
        VRIX_ENSURE(bad == 0, VRIX_ERR_CBC_VERIFY);
        return 0;
    }

    uint32_t check = payload_and_padding - 1;
    if (check > 255) {
        check = 255;
    }
    uint32_t difference = too_long;
    uint32_t cutoff = check - padding_length;
    for (uint32_t i = 0, j = n - 1 - check; i < check; i++, j++) {
        /* Positions before the padding are masked out; the last padding_length must equal it. */
        uint32_t in_padding = ~ct_lt_mask(i, cutoff);
        difference |= (data[j] ^ padding_length) & in_padding;
    }
    difference |= mismatch;
    VRIX_DECLASSIFY(&difference, sizeof(difference));
    VRIX_ENSURE(difference == 0, VRIX_ERR_CBC_VERIFY);
    return 0;
}

int vrix_ccs_send(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return vrix_stuffer_write_uint8(&conn->handshake.io, 1);
}

static int ccs_read(struct vrix_connection *conn)
{
    uint8_t type = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(&conn->handshake.io, &type));
    VRIX_ENSURE(type == 1, VRIX_ERR_BAD_MESSAGE);
    return 0;
}

int vrix_basic_ccs_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    return ccs_read(conn);
}

int vrix_client_ccs_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_GUARD(ccs_read(conn));
    memset(conn->secure->client_sequence_number, 0, sizeof(conn->secure->client_sequence_number));
    conn->client = conn->secure;
    /* No part of an alert may straddle the change of keys. */
    VRIX_GUARD(vrix_stuffer_wipe(&conn->alert_in));
    return 0;
}

int vrix_server_ccs_recv(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_GUARD(ccs_read(conn));
    memset(conn->secure->server_sequence_number, 0, sizeof(conn->secure->server_sequence_number));
    VRIX_GUARD(vrix_prf_server_finished(conn));
    conn->server = conn->secure;
    VRIX_GUARD(vrix_stuffer_wipe(&conn->alert_in));
    return 0;
}
