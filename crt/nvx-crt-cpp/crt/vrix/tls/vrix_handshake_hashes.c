/*
 * Runs one digest per hash algorithm over the handshake messages, frames those messages with their
 * four-byte header, and answers questions about how far a handshake has come. The
 * required_hash_algs flags steer the digests: vrix_conn_update_required_handshake_hashes sets them
 * from the version, cipher suite and client-auth setting, and vrix_conn_update_handshake_hashes
 * feeds the states they select. A state whose flag was clear when a message went by lacks that
 * message, so flags may be narrowed during a handshake but not widened. Writing the header, adding
 * the body and finishing the header must follow in that order on one stuffer.
 */
#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"

/* The first op that fails makes VRIX_GUARD leave the enclosing function, so the states after it
   are not visited. */
#define FOR_EACH_HASH(h, op)                                      \
    do {                                                          \
        VRIX_GUARD(op(&(h)->md5));                                \
        VRIX_GUARD(op(&(h)->sha1));                               \
        VRIX_GUARD(op(&(h)->sha224));                             \
        VRIX_GUARD(op(&(h)->sha256));                             \
        VRIX_GUARD(op(&(h)->sha384));                             \
        VRIX_GUARD(op(&(h)->sha512));                             \
        VRIX_GUARD(op(&(h)->md5_sha1));                           \
        VRIX_GUARD(op(&(h)->hash_workspace));                     \
    } while (0)

static int hashes_init(struct vrix_handshake_hashes *h)
{
    VRIX_GUARD(vrix_hash_init(&h->md5, VRIX_HASH_MD5));
    VRIX_GUARD(vrix_hash_init(&h->sha1, VRIX_HASH_SHA1));
    VRIX_GUARD(vrix_hash_init(&h->sha224, VRIX_HASH_SHA224));
    VRIX_GUARD(vrix_hash_init(&h->sha256, VRIX_HASH_SHA256));
    VRIX_GUARD(vrix_hash_init(&h->sha384, VRIX_HASH_SHA384));
    VRIX_GUARD(vrix_hash_init(&h->sha512, VRIX_HASH_SHA512));
    VRIX_GUARD(vrix_hash_init(&h->md5_sha1, VRIX_HASH_MD5_SHA1));
    /* The workspace starts with no algorithm because it is scratch space, filled by copying
       another state into it. */
    VRIX_GUARD(vrix_hash_init(&h->hash_workspace, VRIX_HASH_NONE));
    return 0;
}

static int hashes_free_states(struct vrix_handshake_hashes *h)
{
    FOR_EACH_HASH(h, vrix_hash_free);
    return 0;
}

int vrix_handshake_hashes_new(struct vrix_handshake_hashes **hashes)
{
    VRIX_ENSURE_REF(hashes);
    /* The caller's pointer must start out null, so that an existing set is not overwritten and
       leaked. */
    VRIX_ENSURE(*hashes == NULL, VRIX_ERR_SAFETY);
    struct vrix_handshake_hashes *h = NULL;
    VRIX_GUARD(vrix_alloc_object((uint8_t **) (void *) &h, sizeof(struct vrix_handshake_hashes)));
    int rc = 0;
    struct vrix_hash_state *states[] = { &h->md5, &h->sha1, &h->sha224, &h->sha256,
                                         &h->sha384, &h->sha512, &h->md5_sha1, &h->hash_workspace };
    /* Stops at the first failure. The cleanup below then goes over the whole set, and *hashes is
       written only on success, so a caller that gets -1 still holds null. */
    for (size_t i = 0; rc == 0 && i < sizeof(states) / sizeof(states[0]); i++) {
        rc = vrix_hash_new(states[i]);
    }
    if (rc == 0) {
        rc = hashes_init(h);
    }
    if (rc != 0) {
        (void) hashes_free_states(h);
        (void) vrix_free_object((uint8_t **) (void *) &h, sizeof(struct vrix_handshake_hashes));
        return -1;
    }
    *hashes = h;
    return 0;
}

int vrix_handshake_hashes_wipe(struct vrix_handshake_hashes *hashes)
{
    VRIX_ENSURE_REF(hashes);
    FOR_EACH_HASH(hashes, vrix_hash_reset);
    return 0;
}

int vrix_handshake_hashes_free(struct vrix_handshake_hashes **hashes)
{
    VRIX_ENSURE_REF(hashes);
    /* Nothing to free counts as success, so teardown can run on a connection whose hashes were not
       allocated. */
    if (*hashes == NULL) {
        return 0;
    }
    /* The states go first, since they live inside the object released next. */
    VRIX_GUARD(hashes_free_states(*hashes));
    VRIX_GUARD(vrix_free_object((uint8_t **) (void *) hashes, sizeof(struct vrix_handshake_hashes)));
    return 0;
}

int vrix_handshake_require_all_hashes(struct vrix_handshake *handshake)
{
    VRIX_ENSURE_REF(handshake);
    /* Each flag is one byte, so filling with 1 sets every flag to true. */
    memset(handshake->required_hash_algs, 1, sizeof(handshake->required_hash_algs));
    return 0;
}

bool vrix_handshake_is_hash_required(struct vrix_handshake *handshake, vrix_hash_algorithm hash_alg)
{
    /* The cast turns a negative value into a large one, so the single comparison keeps the index
       inside the array at both ends. */
    return handshake != NULL && (unsigned) hash_alg < VRIX_HASH_ALGS_REQUIRED_COUNT
            && handshake->required_hash_algs[hash_alg];
}

bool vrix_handshake_type_check_flag(const struct vrix_connection *conn, vrix_handshake_type_flag flag)
{
    /* With a mask of several bits, one matching bit is enough for true. */
    return conn != NULL && (conn->handshake.handshake_type & flag) != 0;
}

bool vrix_handshake_is_complete(const struct vrix_connection *conn)
{
    return conn != NULL && vrix_conn_get_current_message_type(conn) == APPLICATION_DATA;
}

bool vrix_is_hello_retry_message(const struct vrix_connection *conn)
{
    /* Asks about the message at the current position; vrix_is_hello_retry_handshake asks whether
       the handshake as a whole includes a retry. */
    return conn != NULL && vrix_conn_get_current_message_type(conn) == HELLO_RETRY_MSG;
}

/* The flag's bit means forward secrecy in the TLS 1.2 tables, so only TLS 1.3 reads it as a retry. */
bool vrix_is_hello_retry_handshake(const struct vrix_connection *conn)
{
    return vrix_handshake_type_check_tls13_flag((struct vrix_connection *) conn, VRIX_HS_HELLO_RETRY_REQUEST);
}

bool vrix_handshake_is_renegotiation(const struct vrix_connection *conn)
{
    return conn != NULL && conn->handshake.renegotiation;
}

#define HELLO_RETRY_MESSAGE_HASH 254

int vrix_handshake_write_header(struct vrix_stuffer *out, uint8_t message_type)
{
    VRIX_ENSURE_REF(out);
    /* Unread bytes must be gone first: vrix_handshake_finish_header counts everything from the
       read cursor on as this one message. */
    VRIX_ENSURE(vrix_stuffer_data_available(out) == 0, VRIX_ERR_HANDSHAKE_STATE);
    VRIX_GUARD(vrix_stuffer_write_uint8(out, message_type));
    /* Three zero bytes hold the place of the length until the body has been written and its size
       is known. */
    VRIX_GUARD(vrix_stuffer_write_uint24(out, 0));
    return 0;
}

int vrix_handshake_finish_header(struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(out);
    uint32_t available = vrix_stuffer_data_available(out);
    /* Guarantees the four header bytes are there, so the subtraction below cannot wrap. A body of
       zero bytes is allowed. */
    VRIX_ENSURE(available > 3, VRIX_ERR_SIZE_MISMATCH);
    uint32_t body_len = available - 4;
    /* The length field has three bytes, so 16777215 is the largest body. A body of 300 bytes is
       stored as 0, 1, 44. */
    VRIX_ENSURE(body_len < (1u << 24), VRIX_ERR_SIZE_MISMATCH);
    /* The length sits after the type byte at the message's start. */
    uint8_t *header = out->blob.data + out->read_cursor;
    header[1] = (uint8_t) (body_len >> 16);
    header[2] = (uint8_t) (body_len >> 8);
    header[3] = (uint8_t) body_len;
    return 0;
}

int vrix_handshake_parse_header(struct vrix_stuffer *io, uint8_t *message_type, uint32_t *length)
{
    VRIX_ENSURE_REF(io);
    VRIX_ENSURE_REF(message_type);
    VRIX_ENSURE_REF(length);
    /* Needs the whole header up front, so a short input fails before the read cursor moves. On
       success the cursor stands at the body, whose presence is left to the caller to check. */
    VRIX_ENSURE(vrix_stuffer_data_available(io) >= 4, VRIX_ERR_SIZE_MISMATCH);
    VRIX_GUARD(vrix_stuffer_read_uint8(io, message_type));
    VRIX_GUARD(vrix_stuffer_read_uint24(io, length));
    return 0;
}

/* Hands out a pointer to the live state, not a copy, so whatever the caller does to it changes the
   transcript. The workspace cannot be reached this way. */
int vrix_handshake_get_hash_state_ptr(struct vrix_connection *conn, vrix_hash_algorithm hash_alg,
                                      struct vrix_hash_state **hash_state)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(hash_state);
    struct vrix_handshake_hashes *h = conn->handshake.hashes;
    VRIX_ENSURE_REF(h);
    switch (hash_alg) {
        case VRIX_HASH_MD5: *hash_state = &h->md5; break;
        case VRIX_HASH_SHA1: *hash_state = &h->sha1; break;
        case VRIX_HASH_SHA224: *hash_state = &h->sha224; break;
        case VRIX_HASH_SHA256: *hash_state = &h->sha256; break;
        case VRIX_HASH_SHA384: *hash_state = &h->sha384; break;
        case VRIX_HASH_SHA512: *hash_state = &h->sha512; break;
        case VRIX_HASH_MD5_SHA1: *hash_state = &h->md5_sha1; break;
        default: VRIX_BAIL(VRIX_ERR_HASH_INVALID_ALGORITHM);
    }
    return 0;
}

int vrix_handshake_reset_hash_state(struct vrix_connection *conn, vrix_hash_algorithm hash_alg)
{
    struct vrix_hash_state *state = NULL;
    VRIX_GUARD(vrix_handshake_get_hash_state_ptr(conn, hash_alg, &state));
    return vrix_hash_reset(state);
}

/* Finishing a digest ends a hash state, so callers that need a value in mid-handshake digest a
   copy and leave the running state able to take more messages. */
int vrix_handshake_copy_hash_state(struct vrix_connection *conn, vrix_hash_algorithm hash_alg,
                                   struct vrix_hash_state *copy)
{
    VRIX_ENSURE_REF(copy);
    struct vrix_hash_state *state = NULL;
    VRIX_GUARD(vrix_handshake_get_hash_state_ptr(conn, hash_alg, &state));
    return vrix_hash_copy(copy, state);
}

int vrix_conn_update_required_handshake_hashes(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    uint8_t *required = conn->handshake.required_hash_algs;
    /* Starts from nothing on each call, so flags from an earlier choice do not linger. */
    memset(required, 0, VRIX_HASH_ALGS_REQUIRED_COUNT);

    uint8_t version = conn->actual_protocol_version;
    /* The test below relies on the enum order of the messages: up to CLIENT_KEY every hash is
       kept, and a call made at a later position falls through to the narrower choice. */
    if (version <= VRIX_TLS12) {
        vrix_cert_auth_type auth = VRIX_CERT_AUTH_NONE;
        VRIX_GUARD(vrix_connection_get_client_auth_type(conn, &auth));
        /* The client's certificate-verify signature may still pick any hash. */
        if (auth != VRIX_CERT_AUTH_NONE && vrix_conn_get_current_message_type(conn) <= CLIENT_KEY) {
            return vrix_handshake_require_all_hashes(&conn->handshake);
        }
    }
    switch (version) {
        case VRIX_SSLv3:
        case VRIX_TLS10:
        case VRIX_TLS11:
            /* Having both flags set also makes vrix_conn_update_handshake_hashes feed the combined
               md5_sha1 state. */
            required[VRIX_HASH_MD5] = 1;
            required[VRIX_HASH_SHA1] = 1;
            return 0;
        case VRIX_TLS12:
        case VRIX_TLS13: {
            vrix_hash_algorithm alg = VRIX_HASH_NONE;
            VRIX_GUARD(vrix_hmac_hash_alg(conn->secure->cipher_suite->prf_alg, &alg));
            /* The algorithm is about to be used as an array index, so it is checked against the
               number of flags. */
            VRIX_ENSURE((unsigned) alg < VRIX_HASH_ALGS_REQUIRED_COUNT, VRIX_ERR_SAFETY);
            required[alg] = 1;
            return 0;
        }
        default: VRIX_BAIL(VRIX_ERR_SAFETY);
    }
}

int vrix_conn_update_handshake_hashes(struct vrix_connection *conn, struct vrix_blob *data)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(data);
    struct vrix_handshake_hashes *h = conn->handshake.hashes;
    VRIX_ENSURE_REF(h);
    struct vrix_handshake *hs = &conn->handshake;
    bool md5 = vrix_handshake_is_hash_required(hs, VRIX_HASH_MD5);
    bool sha1 = vrix_handshake_is_hash_required(hs, VRIX_HASH_SHA1);
    if (md5) {
        VRIX_GUARD(vrix_hash_update(&h->md5, data->data, data->size));
    }
    if (sha1) {
        VRIX_GUARD(vrix_hash_update(&h->sha1, data->data, data->size));
    }
    /* The combined state follows the MD5 and SHA-1 flags together; no flag of its own is
       consulted. */
    if (md5 && sha1) {
        VRIX_GUARD(vrix_hash_update(&h->md5_sha1, data->data, data->size));
    }
    if (vrix_handshake_is_hash_required(hs, VRIX_HASH_SHA224)) {
        VRIX_GUARD(vrix_hash_update(&h->sha224, data->data, data->size));
    }
    if (vrix_handshake_is_hash_required(hs, VRIX_HASH_SHA256)) {
        VRIX_GUARD(vrix_hash_update(&h->sha256, data->data, data->size));
    }
    if (vrix_handshake_is_hash_required(hs, VRIX_HASH_SHA384)) {
        VRIX_GUARD(vrix_hash_update(&h->sha384, data->data, data->size));
    }
    if (vrix_handshake_is_hash_required(hs, VRIX_HASH_SHA512)) {
        VRIX_GUARD(vrix_hash_update(&h->sha512, data->data, data->size));
    }
    return 0;
}

int vrix_handshake_transcript_update(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_stuffer *io = &conn->handshake.io;
    /* Takes the message from the start of the buffer to the write cursor, whatever a handler has
       read of it, so the header is hashed too. */
    struct vrix_blob message = { .data = io->blob.data, .size = io->write_cursor };
    return vrix_conn_update_handshake_hashes(conn, &message);
}

int vrix_server_hello_retry_recreate_transcript(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_handshake_hashes *h = conn->handshake.hashes;
    VRIX_ENSURE_REF(h);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    vrix_hash_algorithm alg = VRIX_HASH_NONE;
    VRIX_GUARD(vrix_hmac_hash_alg(conn->secure->cipher_suite->prf_alg, &alg));
    uint8_t size = 0;
    VRIX_GUARD(vrix_hash_digest_size(alg, &size));
    /* The digest must fit the local buffer, and its size is also the last byte of the header built
       below. */
    VRIX_ENSURE(size > 0 && size <= VRIX_MAX_DIGEST_LEN, VRIX_ERR_SAFETY);

    uint8_t digest[VRIX_MAX_DIGEST_LEN] = { 0 };
    /* The order matters: the digest of what was hashed so far is taken from a copy, and only then
       is the running state reset, as the reset discards the messages it held. */
    VRIX_GUARD(vrix_handshake_copy_hash_state(conn, alg, &h->hash_workspace));
    VRIX_GUARD(vrix_hash_digest(&h->hash_workspace, digest, size));
    VRIX_GUARD(vrix_handshake_reset_hash_state(conn, alg));

    /* message_hash: type 254, a length of the digest size, then ClientHello1's digest. */
    uint8_t header[4] = { HELLO_RETRY_MESSAGE_HASH, 0, 0, size };
    struct vrix_blob header_blob = { .data = header, .size = sizeof(header) };
    struct vrix_blob digest_blob = { .data = digest, .size = size };
    /* With SHA-256 the fresh state takes 254, 0, 0, 32 and then the 32 digest bytes, 36 bytes in
       all, in place of the first ClientHello. */
    VRIX_GUARD(vrix_conn_update_handshake_hashes(conn, &header_blob));
    VRIX_GUARD(vrix_conn_update_handshake_hashes(conn, &digest_blob));
    return 0;
}
