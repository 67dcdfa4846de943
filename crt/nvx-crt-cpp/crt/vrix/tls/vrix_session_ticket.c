/* Session tickets: the server's session state sealed under one of its ticket keys, handed to
 * the client or kept in the application's session cache under the session id. */
#include <string.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_hkdf.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_safety.h"

/* Lifetime in seconds that vrix_store_to_cache hands to the application's cache_store callback:
   21600 = 6 * 3600, so six hours. */
#define CACHE_TTL_SECS 21600

/* Runs HKDF-SHA256 with initial_key as the input key material and info as the context, and writes
   the result into params->output. The same key and info give the same output, which is how the
   decrypting side gets the sealing key back from the info carried in the ticket. */
int vrix_resume_generate_unique_ticket_key(struct vrix_unique_ticket_key *params)
{
    VRIX_ENSURE_REF(params);
    VRIX_ENSURE_REF(params->initial_key);
    struct vrix_hmac_state hmac = { 0 };
    struct vrix_blob salt = { 0 };
    /* The struct carries no length for initial_key, so the caller must point it at
       VRIX_AES256_GCM_KEY_LEN readable bytes. */
    struct vrix_blob ikm = { .data = (uint8_t *) params->initial_key, .size = VRIX_AES256_GCM_KEY_LEN };
    struct vrix_blob info = { .data = params->info, .size = sizeof(params->info) };
    struct vrix_blob out = { .data = params->output, .size = sizeof(params->output) };
    int rc = vrix_hmac_new(&hmac);
    if (rc == 0) {
        rc = vrix_hkdf(&hmac, VRIX_HMAC_SHA256, &salt, &ikm, &info, &out);
    }
    /* Freeing the HMAC state may change vrix_errno, so the error of the derivation is saved and
       put back around it. */
    int error = vrix_errno;
    (void) vrix_hmac_free(&hmac);
    vrix_errno = error;
    return rc;
}

/* ORs the bytes together without stopping early: 00 00 04 leaves acc at 4 and gives false. A
   length of 0 gives true. */
static bool is_zero(const uint8_t *bytes, uint32_t len)
{
    uint8_t acc = 0;
    for (uint32_t i = 0; i < len; i++) {
        acc |= bytes[i];
    }
    return acc == 0;
}

/* A one-use AES-256-GCM key for the ticket, derived from the ticket key and the ticket's info. */
static int ticket_session_key(const struct vrix_ticket_key *key, const uint8_t *info, bool encrypt,
                              struct vrix_session_key *session_key)
{
    /* initial_key only borrows key->aes_key; the copy of info below reads sizeof(unique.info)
       bytes, so callers must pass a buffer at least that long. */
    struct vrix_unique_ticket_key unique = { .initial_key = key->aes_key };
    memcpy(unique.info, info, sizeof(unique.info));
    int rc = vrix_resume_generate_unique_ticket_key(&unique);
    /* From here each step runs only if the one before it succeeded. A failure falls through to the
       wipe below instead of returning, and the caller frees session_key in either case. */
    if (rc == 0) {
        rc = vrix_session_key_alloc(session_key);
    }
    if (rc == 0) {
        rc = vrix_aes256_gcm.init(session_key);
    }
    struct vrix_blob k = { .data = unique.output, .size = sizeof(unique.output) };
    if (rc == 0) {
        rc = encrypt ? vrix_aes256_gcm.set_encryption_key(session_key, &k)
                     : vrix_aes256_gcm.set_decryption_key(session_key, &k);
    }
    int error = vrix_errno;
    /* Clears the derived key on success and failure alike, once the cipher has been given it. */
    vrix_secure_memset(&unique, 0, sizeof(unique));
    vrix_errno = error;
    return rc;
}

/* The implicit part comes first, then the key name. Sealing and opening must build identical bytes
   or authentication fails; the implicit part is not written to the ticket, so it has to come from
   the ticket key on both sides. */
static void build_aad(const struct vrix_ticket_key *key, uint8_t aad[VRIX_TICKET_AAD_LEN])
{
    memcpy(aad, key->implicit_aad, VRIX_TICKET_AAD_IMPLICIT_LEN);
    memcpy(aad + VRIX_TICKET_AAD_IMPLICIT_LEN, key->key_name, VRIX_TICKET_KEY_NAME_LEN);
}

/* Writes format, key name, info, nonce, then the encrypted state and its tag. decrypt_with reads
   the fields in this order, so a change here needs the same change there and a new format value. */
static int encrypt_with(struct vrix_connection *conn, const struct vrix_ticket_key *key, struct vrix_stuffer *out,
                        struct vrix_session_key *session_key)
{
    uint8_t info[VRIX_TICKET_INFO_LEN] = { 0 };
    struct vrix_blob info_blob = { .data = info, .size = sizeof(info) };
    /* Fresh info for each ticket gives each its own AES key, although many tickets share one
       ticket key. */
    VRIX_GUARD(vrix_get_public_random_data(&info_blob));
    VRIX_ENSURE(!is_zero(key->aes_key, VRIX_AES256_GCM_KEY_LEN), VRIX_ERR_KEY_CHECK);
    VRIX_GUARD(ticket_session_key(key, info, true, session_key));
    uint8_t aad[VRIX_TICKET_AAD_LEN] = { 0 };
    build_aad(key, aad);

    uint8_t nonce[VRIX_TICKET_NONCE_LEN] = { 0 };
    struct vrix_blob nonce_blob = { .data = nonce, .size = sizeof(nonce) };
    VRIX_GUARD(vrix_get_public_random_data(&nonce_blob));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, VRIX_TICKET_FORMAT));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, key->key_name, VRIX_TICKET_KEY_NAME_LEN));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, info, sizeof(info)));
    VRIX_GUARD(vrix_stuffer_write_bytes(out, nonce, sizeof(nonce)));

    /* Everything before this offset stays readable, since the opener needs it to find the key and
       derive the session key. */
    uint32_t state_start = out->write_cursor;
    VRIX_GUARD(vrix_serialize_resumption_state(conn, out));
    /* Leaves room for the tag behind the state. The sealed range then covers both, and its pointer
       is taken only after the last write to the stuffer. */
    VRIX_GUARD(vrix_stuffer_skip_write(out, VRIX_TICKET_TAG_LEN));
    struct vrix_blob sealed = { .data = out->blob.data + state_start, .size = out->write_cursor - state_start };
    struct vrix_blob aad_blob = { .data = aad, .size = sizeof(aad) };
    return vrix_aes256_gcm.io.aead.encrypt(session_key, &nonce_blob, &aad_blob, &sealed, &sealed);
}

/* Owns the session key, so that every early return inside encrypt_with still reaches the free
   below. On failure, out may already hold part of a ticket. */
int vrix_resume_encrypt_session_ticket(struct vrix_connection *conn, const struct vrix_ticket_key *key,
                                       struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(key != NULL, VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY);
    struct vrix_session_key session_key = { 0 };
    int rc = encrypt_with(conn, key, out, &session_key);
    int error = vrix_errno;
    (void) vrix_session_key_free(&session_key);
    vrix_errno = error;
    return rc;
}

static int decrypt_with(struct vrix_connection *conn, struct vrix_stuffer *in, struct vrix_session_key *session_key)
{
    /* Kept so that the identity copied later begins at the format byte and not at the encrypted
       part. */
    const uint32_t ticket_start = in->read_cursor;
    uint8_t format = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(in, &format));
    VRIX_ENSURE(format == VRIX_TICKET_FORMAT, VRIX_ERR_SAFETY);
    uint8_t name[VRIX_TICKET_KEY_NAME_LEN] = { 0 };
    VRIX_GUARD(vrix_stuffer_read_bytes(in, name, sizeof(name)));
    /* The name in the ticket selects the key, so tickets sealed under an older key still open
       while the config can find that key. */
    const struct vrix_ticket_key *key = vrix_find_ticket_key(conn->config, name);
    VRIX_ENSURE(key != NULL, VRIX_ERR_KEY_USED_IN_SESSION_TICKET_NOT_FOUND);
    VRIX_ENSURE(!is_zero(key->aes_key, VRIX_AES256_GCM_KEY_LEN), VRIX_ERR_KEY_CHECK);

    uint8_t info[VRIX_TICKET_INFO_LEN] = { 0 };
    VRIX_GUARD(vrix_stuffer_read_bytes(in, info, sizeof(info)));
    uint8_t nonce[VRIX_TICKET_NONCE_LEN] = { 0 };
    VRIX_GUARD(vrix_stuffer_read_bytes(in, nonce, sizeof(nonce)));
    VRIX_GUARD(ticket_session_key(key, info, false, session_key));
    uint8_t aad[VRIX_TICKET_AAD_LEN] = { 0 };
    build_aad(key, aad);

    /* Everything left in the stuffer counts as state plus tag, so in must end where the ticket
       ends. A bare tag with no state is refused. */
    uint32_t sealed_len = vrix_stuffer_data_available(in);
    VRIX_ENSURE(sealed_len > VRIX_TICKET_TAG_LEN, VRIX_ERR_DECRYPT);
    /* The whole ticket is the TLS 1.3 PSK identity: keep it before decrypting in place. */
    struct vrix_blob identity = { 0 };
    /* With ticket_start 10, read_cursor 70 and sealed_len 100 this allocates 70 + 100 - 10 = 160
       bytes: the 60 of header and the 100 sealed. */
    VRIX_GUARD(vrix_alloc(&identity, in->read_cursor + sealed_len - ticket_start));
    memcpy(identity.data, in->blob.data + ticket_start, identity.size);

    struct vrix_blob sealed = { .data = in->blob.data + in->read_cursor, .size = sealed_len };
    struct vrix_blob nonce_blob = { .data = nonce, .size = sizeof(nonce) };
    struct vrix_blob aad_blob = { .data = aad, .size = sizeof(aad) };
    int rc = vrix_aes256_gcm.io.aead.decrypt(session_key, &nonce_blob, &aad_blob, &sealed, &sealed);
    /* The state is parsed only after the tag has verified, and without the tag's bytes. */
    if (rc == 0) {
        struct vrix_blob plain_blob = { .data = sealed.data, .size = sealed_len - VRIX_TICKET_TAG_LEN };
        struct vrix_stuffer plain = { 0 };
        rc = vrix_stuffer_init_written(&plain, &plain_blob);
        if (rc == 0) {
            rc = vrix_deserialize_resumption_state(conn, &identity, &plain);
        }
        int error = vrix_errno;
        /* Decryption left the session state in the caller's buffer, so it is cleared once parsed,
           whether or not parsing worked. */
        vrix_secure_memset(plain_blob.data, 0, plain_blob.size);
        vrix_errno = error;
    }
    int error = vrix_errno;
    (void) vrix_free(&identity);
    /* The sealed part is consumed only on success; after a failure the read cursor stays behind
       the nonce. */
    if (rc == 0) {
        (void) vrix_stuffer_skip_read(in, sealed_len);
    }
    vrix_errno = error;
    return rc;
}

int vrix_resume_decrypt_session(struct vrix_connection *conn, struct vrix_stuffer *in)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(conn->config);
    struct vrix_session_key session_key = { 0 };
    int rc = decrypt_with(conn, in, &session_key);
    int error = vrix_errno;
    (void) vrix_session_key_free(&session_key);
    /* A ticket too short for its fields is reported like one whose key is not found, so callers
       handle both alike. Other errors pass unchanged. */
    vrix_errno = error == VRIX_ERR_STUFFER_OUT_OF_DATA && rc < 0 ? VRIX_ERR_KEY_USED_IN_SESSION_TICKET_NOT_FOUND : error;
    return rc;
}

static int check_session_id(struct vrix_connection *conn)
{
    VRIX_ENSURE(conn->session_id_len > 0, VRIX_ERR_SESSION_ID_TOO_SHORT);
    VRIX_ENSURE(conn->session_id_len <= VRIX_TLS_SESSION_ID_MAX_LEN, VRIX_ERR_SESSION_ID_TOO_LONG);
    return 0;
}

int vrix_store_to_cache(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_GUARD(check_session_id(conn));
    const struct vrix_ticket_key *key = vrix_get_ticket_encrypt_decrypt_key(conn->config);
    VRIX_ENSURE(key != NULL, VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY);
    VRIX_ENSURE_REF(conn->config->cache_store);
    uint8_t ticket[VRIX_TLS12_TICKET_SIZE_IN_BYTES] = { 0 };
    struct vrix_blob blob = { .data = ticket, .size = sizeof(ticket) };
    struct vrix_stuffer out = { 0 };
    VRIX_GUARD(vrix_stuffer_init(&out, &blob));
    if (vrix_resume_encrypt_session_ticket(conn, key, &out) < 0) {
        int error = vrix_errno;
        /* A failure after the state was serialized can leave it here unencrypted. */
        vrix_secure_memset(ticket, 0, sizeof(ticket));
        vrix_errno = error;
        return -1;
    }
    (void) conn->config->cache_store(conn, conn->config->cache_store_data, CACHE_TTL_SECS, conn->session_id,
                                     conn->session_id_len, ticket, out.write_cursor);
    /* The callback's result is dropped: 0 means the ticket was sealed and offered to the cache,
       not that it was kept. */
    return 0;
}

int vrix_resume_from_cache(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_GUARD(check_session_id(conn));
    VRIX_ENSURE_REF(conn->config->cache_retrieve);
    uint8_t ticket[VRIX_TLS12_TICKET_SIZE_IN_BYTES] = { 0 };
    /* Goes in as the buffer's capacity and is expected back as the length of the entry; anything
       but a full-size ticket is refused below. */
    uint64_t size = sizeof(ticket);
    int rc = conn->config->cache_retrieve(conn, conn->config->cache_retrieve_data, conn->session_id,
                                          conn->session_id_len, ticket, &size);
    /* Tested ahead of the general failure check so that a lookup still in progress gets its own
       error and can be retried. */
    VRIX_ENSURE(rc != VRIX_CALLBACK_BLOCKED, VRIX_ERR_ASYNC_BLOCKED);
    VRIX_ENSURE(rc >= 0, VRIX_ERR_CANCELLED);
    VRIX_ENSURE(size == sizeof(ticket), VRIX_ERR_SIZE_MISMATCH);
    struct vrix_blob blob = { .data = ticket, .size = sizeof(ticket) };
    struct vrix_stuffer in = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&in, &blob));
    rc = vrix_resume_decrypt_session(conn, &in);
    int error = vrix_errno;
    vrix_secure_memset(ticket, 0, sizeof(ticket));
    vrix_errno = error;
    return rc;
}
