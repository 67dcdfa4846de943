/*
 * Manages TLS 1.3 pre-shared keys on both sides of a handshake: the PSK objects, the list a
 * connection owns, the identities a client offers and the binders that prove knowledge of the
 * secret. Appending clones the caller's PSK into the connection's list, which holds PSKs of one
 * type at a time. A server walks the offered identities, chooses one that matches a listed PSK and
 * can then verify its binder. A client writes its binders last, over space already taken in the
 * ClientHello, because they cover the hash of what comes before them.
 */
#include "vrix/vrix_psk.h"

#include <string.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_hkdf.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13_keys.h"
#include "vrix/vrix_tls13_secrets.h"

/* Releases the buffers a PSK owns but not the struct itself, which may be an array element or a
   local. NULL is accepted and does nothing. */
int vrix_psk_wipe(struct vrix_psk *psk)
{
    if (psk == NULL) {
        return 0;
    }
    VRIX_GUARD(vrix_free(&psk->early_secret));
    VRIX_GUARD(vrix_free(&psk->identity));
    VRIX_GUARD(vrix_free(&psk->secret));
    VRIX_GUARD(vrix_free(&psk->early_data_config.application_protocol));
    VRIX_GUARD(vrix_free(&psk->early_data_config.context));
    return 0;
}

int vrix_psk_parameters_init(struct vrix_psk_parameters *params)
{
    VRIX_ENSURE_REF(params);
    *params = (struct vrix_psk_parameters) { .type = VRIX_PSK_TYPE_RESUMPTION };
    /* Elements are whole structs, so the list stores PSKs by value and owns the buffers inside
       them. */
    VRIX_GUARD(vrix_array_init(&params->psk_list, sizeof(struct vrix_psk)));
    return 0;
}

/* The buffers inside the PSKs have to go before the array memory that holds the pointers to them.
   Ending with a fresh init also clears chosen_psk, which may point into the freed array, and
   leaves the parameters ready for reuse with the resumption type. */
int vrix_psk_parameters_wipe(struct vrix_psk_parameters *params)
{
    VRIX_ENSURE_REF(params);
    for (uint32_t i = 0; i < params->psk_list.num_elements; i++) {
        struct vrix_psk *psk = NULL;
        VRIX_GUARD(vrix_array_get(&params->psk_list, i, (void **) &psk));
        VRIX_GUARD(vrix_psk_wipe(psk));
    }
    VRIX_GUARD(vrix_free(&params->psk_list.mem));
    return vrix_psk_parameters_init(params);
}

int vrix_config_set_psk_mode(struct vrix_config *config, vrix_psk_mode mode)
{
    VRIX_ENSURE_REF(config);
    config->psk_mode = mode;
    return 0;
}

int vrix_connection_set_psk_type(struct vrix_connection *conn, vrix_psk_type type)
{
    VRIX_ENSURE_REF(conn);
    /* A list cannot mix types, so once it holds a PSK the type can only be set to the value it
       already has. */
    if (conn->psk_params.psk_list.num_elements > 0) {
        VRIX_ENSURE(conn->psk_params.type == type, VRIX_ERR_PSK_MODE);
    }
    conn->psk_params.type = type;
    return 0;
}

int vrix_connection_set_psk_mode(struct vrix_connection *conn, vrix_psk_mode mode)
{
    VRIX_ENSURE_REF(conn);
    vrix_psk_type type = VRIX_PSK_TYPE_RESUMPTION;
    switch (mode) {
        case VRIX_PSK_MODE_RESUMPTION:
            type = VRIX_PSK_TYPE_RESUMPTION;
            break;
        case VRIX_PSK_MODE_EXTERNAL:
            type = VRIX_PSK_TYPE_EXTERNAL;
            break;
        default:
            VRIX_BAIL(VRIX_ERR_INVALID_ARGUMENT);
    }
    /* The type is set first because it can be refused; the override flag is then raised only for a
       mode that took effect. */
    VRIX_GUARD(vrix_connection_set_psk_type(conn, type));
    conn->psk_mode_overridden = 1;
    return 0;
}

/* New tickets from a resumed session may not outlive the keying material they would resume. */
int vrix_psk_validate_keying_material(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    const struct vrix_psk *chosen = conn->psk_params.chosen_psk;
    /* With no PSK chosen, or an external one, there is no resumed keying material to outlive, so
       the check passes. */
    if (chosen == NULL || chosen->type != VRIX_PSK_TYPE_RESUMPTION) {
        return 0;
    }
    VRIX_ENSURE_REF(conn->config);
    uint64_t now = 0;
    VRIX_GUARD(vrix_config_wall_clock(conn->config, &now));
    /* The expiration must lie more than 1000000000 clock units ahead. With now at 5000000000, an
       expiration of 6000000000 is refused and 6000000001 passes. */
    VRIX_ENSURE(now + 1000000000ull < chosen->keying_material_expiration, VRIX_ERR_KEYING_MATERIAL_EXPIRED);
    return 0;
}

/* ---- PSK objects ---- */

int vrix_psk_init(struct vrix_psk *psk, vrix_psk_type type)
{
    VRIX_ENSURE_REF(psk);
    *psk = (struct vrix_psk) { .type = type, .hmac_alg = VRIX_HMAC_SHA256 };
    return 0;
}

/* Returns NULL when allocation fails. The caller owns the result and gives it back through
   vrix_psk_free. */
struct vrix_psk *vrix_external_psk_new(void)
{
    uint8_t *mem = NULL;
    if (vrix_alloc_object(&mem, sizeof(struct vrix_psk)) < 0) {
        return NULL;
    }
    struct vrix_psk *psk = (struct vrix_psk *) (void *) mem;
    (void) vrix_psk_init(psk, VRIX_PSK_TYPE_EXTERNAL);
    return psk;
}

int vrix_psk_free(struct vrix_psk **psk)
{
    if (psk == NULL || *psk == NULL) {
        return 0;
    }
    /* The owned buffers are released first, as their pointers are lost with the struct. The
       caller's pointer is then cleared, which makes a second call do nothing. */
    VRIX_GUARD(vrix_psk_wipe(*psk));
    uint8_t *mem = (uint8_t *) (void *) *psk;
    VRIX_GUARD(vrix_free_object(&mem, sizeof(struct vrix_psk)));
    *psk = NULL;
    return 0;
}

/* Resizes the buffer the blob already has, so setting a value again replaces the old one. Callers
   check the pointers; a zero size is refused here. */
static int set_owned_bytes(struct vrix_blob *blob, const uint8_t *bytes, uint16_t size)
{
    VRIX_ENSURE(size > 0, VRIX_ERR_INVALID_ARGUMENT);
    VRIX_GUARD(vrix_realloc(blob, size));
    memcpy(blob->data, bytes, size);
    return 0;
}

int vrix_psk_set_identity(struct vrix_psk *psk, const uint8_t *identity, uint16_t identity_size)
{
    VRIX_ENSURE_REF(psk);
    VRIX_ENSURE_REF(identity);
    return set_owned_bytes(&psk->identity, identity, identity_size);
}

int vrix_psk_set_secret(struct vrix_psk *psk, const uint8_t *secret, uint16_t secret_size)
{
    VRIX_ENSURE_REF(psk);
    VRIX_ENSURE_REF(secret);
    /* An all-zero key is no secret at all. */
    uint8_t acc = 0;
    /* ORs the bytes together without stopping early, so the result is nonzero as soon as one byte
       is. A secret of size zero never enters the loop and is refused by the same check. */
    for (uint16_t i = 0; i < secret_size; i++) {
        acc |= secret[i];
    }
    VRIX_ENSURE(acc != 0, VRIX_ERR_INVALID_ARGUMENT);
    return set_owned_bytes(&psk->secret, secret, secret_size);
}

int vrix_psk_set_hmac(struct vrix_psk *psk, vrix_psk_hmac hmac)
{
    VRIX_ENSURE_REF(psk);
    /* Maps the API's hash values to the internal ones. An unknown value fails and leaves the PSK's
       current algorithm in place. */
    switch (hmac) {
        case VRIX_PSK_HMAC_SHA256:
            psk->hmac_alg = VRIX_HMAC_SHA256;
            return 0;
        case VRIX_PSK_HMAC_SHA384:
            psk->hmac_alg = VRIX_HMAC_SHA384;
            return 0;
        default:
            VRIX_BAIL(VRIX_ERR_HMAC_INVALID_ALGORITHM);
    }
}

/* An empty source frees the destination, so a reused PSK does not keep an old value that the
   source lacks. */
static int copy_optional(struct vrix_blob *to, const struct vrix_blob *from)
{
    if (from->size == 0) {
        return vrix_free(to);
    }
    VRIX_GUARD(vrix_realloc(to, from->size));
    memcpy(to->data, from->data, from->size);
    return 0;
}

/* Makes a deep copy into a dest that must already be initialized, since its buffers are resized
   and not blindly replaced. Identity and secret are mandatory and go through the setters, so a
   source without either fails. After a failure dest may be partly filled and is the caller's to
   wipe. A NULL source leaves dest unchanged and succeeds. */
int vrix_psk_clone(struct vrix_psk *dest, const struct vrix_psk *src)
{
    VRIX_ENSURE_REF(dest);
    if (src == NULL) {
        return 0;
    }
    struct vrix_psk kept = *dest;
    *dest = *src;
    /* The struct assignment above also copied the source's pointers. Putting dest's own blobs back
       keeps the two PSKs from sharing memory, which would end in a double free, and keeps dest's
       old buffers from leaking. */
    dest->identity = kept.identity;
    dest->secret = kept.secret;
    dest->early_secret = kept.early_secret;
    dest->early_data_config.application_protocol = kept.early_data_config.application_protocol;
    dest->early_data_config.context = kept.early_data_config.context;
    VRIX_GUARD(vrix_psk_set_identity(dest, src->identity.data, (uint16_t) src->identity.size));
    VRIX_GUARD(vrix_psk_set_secret(dest, src->secret.data, (uint16_t) src->secret.size));
    VRIX_GUARD(copy_optional(&dest->early_secret, &src->early_secret));
    VRIX_GUARD(copy_optional(&dest->early_data_config.application_protocol, &src->early_data_config.application_protocol));
    VRIX_GUARD(copy_optional(&dest->early_data_config.context, &src->early_data_config.context));
    return 0;
}

/* What the pre_shared_key extension's body takes for these PSKs: the two vector lengths, and per
 * PSK its identity, ticket age and binder. */
int vrix_psk_parameters_offered_psks_size(struct vrix_psk_parameters *params, uint32_t *size)
{
    VRIX_ENSURE_REF(params);
    VRIX_ENSURE_REF(size);
    uint32_t total = 4;
    for (uint32_t i = 0; i < params->psk_list.num_elements; i++) {
        struct vrix_psk *psk = NULL;
        VRIX_GUARD(vrix_array_get(&params->psk_list, i, (void **) &psk));
        uint8_t digest = 0;
        VRIX_GUARD(vrix_hmac_digest_size(psk->hmac_alg, &digest));
        /* Two bytes of identity length, the identity, four of ticket age, one of binder length and
           the binder. One PSK with a 10-byte identity and a 32-byte digest takes 49, which with
           the initial 4 makes 53. */
        total += 2 + psk->identity.size + 4 + 1 + digest;
    }
    *size = total;
    return 0;
}

/* Clones the input, so the caller keeps ownership of its own PSK and may free it afterwards. The
   checks on type, duplicate identity and size run before anything is allocated. */
int vrix_connection_append_psk(struct vrix_connection *conn, struct vrix_psk *input)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(input);
    struct vrix_psk_parameters *params = &conn->psk_params;
    /* The first PSK decides the type of the list; later ones have to match it. */
    if (params->psk_list.num_elements == 0) {
        params->type = input->type;
    } else {
        VRIX_ENSURE(input->type == params->type, VRIX_ERR_PSK_MODE);
        for (uint32_t i = 0; i < params->psk_list.num_elements; i++) {
            struct vrix_psk *existing = NULL;
            VRIX_GUARD(vrix_array_get(&params->psk_list, i, (void **) &existing));
            bool same = existing->identity.size == input->identity.size
                    && (input->identity.size == 0
                        || memcmp(existing->identity.data, input->identity.data, input->identity.size) == 0);
            VRIX_ENSURE(!same, VRIX_ERR_DUPLICATE_PSK_IDENTITIES);
        }
    }
    if (conn->mode == VRIX_CLIENT) {
        uint32_t offered = 0;
        VRIX_GUARD(vrix_psk_parameters_offered_psks_size(params, &offered));
        uint8_t digest = 0;
        VRIX_GUARD(vrix_hmac_digest_size(input->hmac_alg, &digest));
        /* Only a client sends this list, so only there must it fit a 16-bit length. The 7 is the
           fixed cost per PSK counted above, 2 + 4 + 1, and 4 more bytes are held back. With 53
           bytes offered, another 10-byte identity and 32-byte digest give 106. */
        VRIX_ENSURE(offered + 7 + input->identity.size + digest + 4 <= UINT16_MAX, VRIX_ERR_OFFERED_PSKS_TOO_LONG);
    }
    struct vrix_psk fresh = { 0 };
    /* A local copy is built before the array grows, so a failed clone never leaves a half-filled
       element in the list. */
    if (vrix_psk_clone(&fresh, input) < 0) {
        (void) vrix_psk_wipe(&fresh);
        VRIX_BAIL(VRIX_ERR_INVALID_ARGUMENT);
    }
    /* On success the struct assignment below moves the buffers into the list, so the local copy
       must not be wiped after it. */
    struct vrix_psk *slot = NULL;
    if (vrix_array_pushback(&params->psk_list, (void **) &slot) < 0 || slot == NULL) {
        int error = vrix_errno;
        (void) vrix_psk_wipe(&fresh);
        vrix_errno = error;
        return -1;
    }
    *slot = fresh;
    return 0;
}

/* A length of 0 means that no PSK has been chosen. Use the result to size the buffer for
   vrix_connection_get_negotiated_psk_identity. */
int vrix_connection_get_negotiated_psk_identity_length(struct vrix_connection *conn, uint16_t *length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(length);
    const struct vrix_psk *chosen = conn->psk_params.chosen_psk;
    *length = chosen == NULL ? 0 : (uint16_t) chosen->identity.size;
    return 0;
}

int vrix_connection_get_negotiated_psk_identity(struct vrix_connection *conn, uint8_t *identity,
                                                uint16_t max_identity_length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(identity);
    const struct vrix_psk *chosen = conn->psk_params.chosen_psk;
    /* Success with the buffer untouched, so the caller has to learn from the length call whether
       there was an identity. */
    if (chosen == NULL) {
        return 0;
    }
    /* A buffer that is too small fails outright instead of receiving a cut-off identity. */
    VRIX_ENSURE(chosen->identity.size <= max_identity_length, VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    if (chosen->identity.size > 0) {
        memcpy(identity, chosen->identity.data, chosen->identity.size);
    }
    return 0;
}

/* ---- binders ---- */

static int binder_with(struct vrix_tls13_keys *keys, struct vrix_psk *psk, const struct vrix_blob *binder_hash,
                       struct vrix_blob *binder)
{
    VRIX_GUARD(vrix_tls13_keys_init(keys, psk->hmac_alg));
    VRIX_ENSURE(keys->size <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
    /* The hash and the binder must both be exactly one digest long for the PSK's algorithm, for
       instance 32 bytes for SHA-256. */
    VRIX_ENSURE(binder_hash->size == keys->size && binder->size == keys->size, VRIX_ERR_SAFETY);
    uint8_t binder_key_bytes[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    uint8_t finished_key_bytes[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    struct vrix_blob binder_key = { .data = binder_key_bytes, .size = keys->size };
    struct vrix_blob finished_key = { .data = finished_key_bytes, .size = keys->size };
    /* The chain runs from PSK to binder key to finished key, and a failed step skips the rest but
       still reaches the wiping below. */
    int rc = vrix_derive_binder_key(psk, &binder_key);
    if (rc == 0) {
        rc = vrix_tls13_derive_finished_key(keys, &binder_key, &finished_key);
    }
    if (rc == 0) {
        /* HKDF-Extract is a single HMAC keyed with its salt, so this call yields the HMAC of the
           transcript hash under the finished key, which is the binder. */
        rc = vrix_hkdf_extract(&keys->hmac, psk->hmac_alg, &finished_key, binder_hash, binder);
    }
    int error = vrix_errno;
    /* Both keys derive from the PSK's secret, so they are cleared from the stack on success and
       failure alike, with the error code preserved around it. */
    vrix_secure_memset(binder_key_bytes, 0, sizeof(binder_key_bytes));
    vrix_secure_memset(finished_key_bytes, 0, sizeof(finished_key_bytes));
    vrix_errno = error;
    return rc;
}

/* Owns the key schedule state around binder_with, so that it is freed whichever way the
   calculation ends. */
int vrix_psk_calculate_binder(struct vrix_psk *psk, const struct vrix_blob *binder_hash, struct vrix_blob *binder)
{
    VRIX_ENSURE_REF(psk);
    VRIX_ENSURE_REF(binder_hash);
    VRIX_ENSURE_REF(binder);
    struct vrix_tls13_keys keys = { 0 };
    int rc = binder_with(&keys, psk, binder_hash, binder);
    int error = vrix_errno;
    (void) vrix_tls13_keys_free(&keys);
    vrix_errno = error;
    return rc;
}

/* The transcript so far (empty for a first ClientHello) followed by the truncated ClientHello. */
int vrix_psk_calculate_binder_hash(struct vrix_connection *conn, vrix_hmac_algorithm hmac_alg,
                                   const struct vrix_blob *partial_client_hello, struct vrix_blob *output)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(partial_client_hello);
    VRIX_ENSURE_REF(output);
    VRIX_ENSURE_REF(conn->handshake.hashes);
    vrix_hash_algorithm hash_alg = VRIX_HASH_NONE;
    VRIX_GUARD(vrix_hmac_hash_alg(hmac_alg, &hash_alg));
    uint8_t size = 0;
    VRIX_GUARD(vrix_hash_digest_size(hash_alg, &size));
    /* The output must match the digest size exactly, as its size is also what the final digest
       call is given. */
    VRIX_ENSURE(output->size == size, VRIX_ERR_SAFETY);
    struct vrix_hash_state *workspace = &conn->handshake.hashes->hash_workspace;
    /* Works on a copy of the running hash. The partial hello must not enter the real transcript,
       which takes the complete message instead. */
    VRIX_GUARD(vrix_handshake_copy_hash_state(conn, hash_alg, workspace));
    VRIX_GUARD(vrix_hash_update(workspace, partial_client_hello->data, partial_client_hello->size));
    return vrix_hash_digest(workspace, output->data, output->size);
}

/* Recomputes the binder from the PSK and the truncated hello and compares it with the one
   received. A received binder of the wrong length is refused before anything is hashed. */
int vrix_psk_verify_binder(struct vrix_connection *conn, struct vrix_psk *psk,
                           const struct vrix_blob *partial_client_hello, struct vrix_blob *binder_to_verify)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(psk);
    VRIX_ENSURE_REF(binder_to_verify);
    uint8_t size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(psk->hmac_alg, &size));
    VRIX_ENSURE(size <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
    VRIX_ENSURE(binder_to_verify->size == size, VRIX_ERR_SAFETY);
    uint8_t hash_bytes[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    uint8_t expected_bytes[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    struct vrix_blob hash = { .data = hash_bytes, .size = size };
    struct vrix_blob expected = { .data = expected_bytes, .size = size };
    VRIX_GUARD(vrix_psk_calculate_binder_hash(conn, psk->hmac_alg, partial_client_hello, &hash));
    VRIX_GUARD(vrix_psk_calculate_binder(psk, &hash, &expected));
    /* The comparison takes the same time wherever the bytes differ, so timing does not show how
       much of a guessed binder was right. */
    bool same = vrix_constant_time_equals(expected_bytes, binder_to_verify->data, size);
    /* Cleared before the result is tested, because a mismatch returns on the next line. */
    vrix_secure_memset(expected_bytes, 0, sizeof(expected_bytes));
    VRIX_ENSURE(same, VRIX_ERR_BAD_PSK_BINDER);
    return 0;
}

/* ---- identities a client offered ---- */

struct vrix_offered_psk *vrix_offered_psk_new(void)
{
    uint8_t *mem = NULL;
    if (vrix_alloc_object(&mem, sizeof(struct vrix_offered_psk)) < 0) {
        return NULL;
    }
    struct vrix_offered_psk *psk = (struct vrix_offered_psk *) (void *) mem;
    *psk = (struct vrix_offered_psk) { 0 };
    return psk;
}

/* Frees just the struct. The identity is a view into the offered list's bytes and is not released
   here. */
int vrix_offered_psk_free(struct vrix_offered_psk **psk)
{
    if (psk == NULL || *psk == NULL) {
        return 0;
    }
    uint8_t *mem = (uint8_t *) (void *) *psk;
    VRIX_GUARD(vrix_free_object(&mem, sizeof(struct vrix_offered_psk)));
    *psk = NULL;
    return 0;
}

/* Returns a pointer into the offered list, not a copy, so the caller must not free it. Fails until
   a list entry has been read into the PSK. */
int vrix_offered_psk_get_identity(struct vrix_offered_psk *psk, uint8_t **identity, uint16_t *size)
{
    VRIX_ENSURE_REF(psk);
    VRIX_ENSURE_REF(identity);
    VRIX_ENSURE_REF(size);
    VRIX_ENSURE_REF(psk->identity.data);
    *identity = psk->identity.data;
    *size = (uint16_t) psk->identity.size;
    return 0;
}

bool vrix_offered_psk_list_has_next(struct vrix_offered_psk_list *psk_list)
{
    return psk_list != NULL && vrix_stuffer_data_available(&psk_list->wire_data) > 0;
}

/* Parses one entry: a 16-bit length, the identity and a 32-bit ticket age, so a 3-byte identity
   takes 9 bytes. The output is filled in only after the whole entry has been read. */
int vrix_offered_psk_list_read_next(struct vrix_offered_psk_list *psk_list, struct vrix_offered_psk *psk)
{
    VRIX_ENSURE_REF(psk_list);
    VRIX_ENSURE_REF(psk_list->conn);
    VRIX_ENSURE_REF(psk);
    VRIX_ENSURE(vrix_stuffer_data_available(&psk_list->wire_data) > 0, VRIX_ERR_STUFFER_OUT_OF_DATA);
    uint16_t identity_size = 0;
    VRIX_GUARD(vrix_stuffer_read_uint16(&psk_list->wire_data, &identity_size));
    VRIX_ENSURE(identity_size > 0, VRIX_ERR_SAFETY);
    uint8_t *identity = vrix_stuffer_raw_read(&psk_list->wire_data, identity_size);
    VRIX_ENSURE(identity != NULL, VRIX_ERR_STUFFER_OUT_OF_DATA);
    uint32_t obfuscated_age = 0;
    if (psk_list->conn->psk_params.type == VRIX_PSK_TYPE_RESUMPTION) {
        VRIX_GUARD(vrix_stuffer_read_uint32(&psk_list->wire_data, &obfuscated_age));
    } else {
        /* The age has no meaning for an external PSK, but its four bytes still have to be passed
           over to reach the next entry. */
        VRIX_GUARD(vrix_stuffer_skip_read(&psk_list->wire_data, sizeof(uint32_t)));
    }
    VRIX_ENSURE(psk_list->wire_index < UINT16_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    psk->identity.data = identity;
    psk->identity.size = identity_size;
    psk->obfuscated_ticket_age = obfuscated_age;
    /* The index counts entries from 0 in wire order, and choosing a PSK copies it to the
       connection. */
    psk->wire_index = psk_list->wire_index++;
    return 0;
}

/* Tells the end of the list from a broken entry: the first gives an out-of-data error, the second
   a bad message. The output is zeroed in both cases, so no earlier identity lingers in it. */
int vrix_offered_psk_list_next(struct vrix_offered_psk_list *psk_list, struct vrix_offered_psk *psk)
{
    VRIX_ENSURE_REF(psk_list);
    VRIX_ENSURE_REF(psk);
    *psk = (struct vrix_offered_psk) { 0 };
    VRIX_ENSURE(vrix_offered_psk_list_has_next(psk_list), VRIX_ERR_STUFFER_OUT_OF_DATA);
    if (vrix_offered_psk_list_read_next(psk_list, psk) < 0) {
        *psk = (struct vrix_offered_psk) { 0 };
        VRIX_BAIL(VRIX_ERR_BAD_MESSAGE);
    }
    return 0;
}

int vrix_offered_psk_list_reread(struct vrix_offered_psk_list *psk_list)
{
    VRIX_ENSURE_REF(psk_list);
    /* The index has to go back together with the read cursor, or a second pass would number the
       entries wrongly. */
    psk_list->wire_index = 0;
    return vrix_stuffer_reread(&psk_list->wire_data);
}

/* Matching identities leaks nothing through timing about how far the bytes agree. */
static int find_psk_by_identity(struct vrix_psk_parameters *params, const struct vrix_blob *identity,
                                struct vrix_psk **found)
{
    *found = NULL;
    for (uint32_t i = 0; i < params->psk_list.num_elements; i++) {
        struct vrix_psk *psk = NULL;
        VRIX_GUARD(vrix_array_get(&params->psk_list, i, (void **) &psk));
        VRIX_ENSURE_REF(psk->identity.data);
        /* Comparing the shorter length stays inside both buffers. A 4-byte identity that is a
           prefix of a 6-byte one agrees on these bytes and is then turned down by the size test. */
        uint32_t compare = psk->identity.size < identity->size ? psk->identity.size : identity->size;
        bool same_bytes = vrix_constant_time_equals(psk->identity.data, identity->data, compare);
        /* The loop runs on after a match, and the NULL test keeps the first one found. */
        if (same_bytes && psk->identity.size == identity->size && *found == NULL) {
            *found = psk;
        }
    }
    return 0;
}

/* A ticket offered as an identity is opened and, when good, becomes the connection's one
 * resumption PSK. Opening works in place, so it works on a copy: the ClientHello's bytes must
 * stay as sent for the identity match and the binder. What the client asked for so far stays. */
static int load_offered_ticket(struct vrix_connection *conn, const struct vrix_blob *identity)
{
    vrix_psk_key_exchange_mode ke_mode = conn->psk_params.psk_ke_mode;
    struct vrix_blob ticket = { 0 };
    VRIX_GUARD(vrix_alloc(&ticket, identity->size));
    memcpy(ticket.data, identity->data, identity->size);
    struct vrix_stuffer in = { 0 };
    int rc = vrix_stuffer_init_written(&in, &ticket);
    if (rc == 0) {
        rc = vrix_resume_decrypt_session(conn, &in);
    }
    int error = vrix_errno;
    (void) vrix_free(&ticket);
    vrix_errno = error;
    /* Put back whether or not the ticket opened, since opening it may have changed the mode. */
    conn->psk_params.psk_ke_mode = ke_mode;
    return rc;
}

int vrix_offered_psk_list_choose_psk(struct vrix_offered_psk_list *psk_list, struct vrix_offered_psk *psk)
{
    VRIX_ENSURE_REF(psk_list);
    struct vrix_connection *conn = psk_list->conn;
    VRIX_ENSURE_REF(conn);
    struct vrix_psk_parameters *params = &conn->psk_params;
    /* Passing NULL withdraws an earlier choice. */
    if (psk == NULL) {
        params->chosen_psk = NULL;
        return 0;
    }
    VRIX_ENSURE(psk->identity.data != NULL && psk->identity.size > 0, VRIX_ERR_INVALID_ARGUMENT);
    if (params->type == VRIX_PSK_TYPE_RESUMPTION && conn->config != NULL && conn->config->use_tickets) {
        /* Has to come before the search, which looks only at the connection's list and finds a
           ticket's PSK there once it has been opened. */
        VRIX_GUARD(load_offered_ticket(conn, &psk->identity));
    }
    struct vrix_psk *candidate = NULL;
    VRIX_GUARD(find_psk_by_identity(params, &psk->identity, &candidate));
    VRIX_ENSURE(candidate != NULL, VRIX_ERR_NULL);
    if (candidate->type == VRIX_PSK_TYPE_RESUMPTION) {
        VRIX_ENSURE_REF(conn->config);
        /* Unsigned subtraction undoes the client's addition even when that wrapped. With
           4294967290 added to an age of 100, the wire carries 94, and 94 minus 4294967290 is 100
           again in 32 bits. */
        uint32_t age_ms = psk->obfuscated_ticket_age - candidate->ticket_age_add;
        uint32_t lifetime_ms = (uint32_t) (conn->config->session_state_lifetime_in_nanos / 1000000ull);
        /* An age equal to the lifetime already counts as expired. */
        VRIX_ENSURE(age_ms < lifetime_ms, VRIX_ERR_INVALID_SESSION_TICKET);
    }
    params->chosen_psk = candidate;
    params->chosen_psk_wire_index = psk->wire_index;
    return 0;
}

/* A PSK already chosen takes precedence. Before that, a client uses the first PSK in its list, and
   a server gets NULL. The result points at the connection's own PSK and must not be freed. */
struct vrix_psk *vrix_connection_get_early_data_psk(struct vrix_connection *conn)
{
    if (conn == NULL) {
        return NULL;
    }
    if (conn->psk_params.chosen_psk != NULL) {
        return conn->psk_params.chosen_psk;
    }
    if (conn->mode != VRIX_CLIENT || conn->psk_params.psk_list.num_elements == 0) {
        return NULL;
    }
    struct vrix_psk *first = NULL;
    if (vrix_array_get(&conn->psk_params.psk_list, 0, (void **) &first) < 0) {
        return NULL;
    }
    return first;
}

/* ---- the client's binders ---- */

/* After a HelloRetryRequest only the PSKs whose hash matches the chosen suite were offered. */
bool vrix_psk_is_offered_in_this_hello(struct vrix_connection *conn, const struct vrix_psk *psk)
{
    if (!vrix_is_hello_retry_handshake(conn)) {
        return true;
    }
    /* Without a known cipher suite there is nothing to match, so the PSK counts as not offered. */
    return conn->secure != NULL && conn->secure->cipher_suite != NULL
            && conn->secure->cipher_suite->prf_alg == psk->hmac_alg;
}

/* Fills in the binders once the rest of the ClientHello is written. The size of the binder list
   was recorded earlier and its space already counted in the message; zero means there is nothing
   to do. */
int vrix_finish_psk_extension(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    struct vrix_psk_parameters *params = &conn->psk_params;
    if (params->binder_list_size == 0) {
        return 0;
    }
    struct vrix_stuffer *io = &conn->handshake.io;
    /* The header is part of the hashed bytes and its length covers the binders, so it must be
       completed while the write cursor still stands at the end of the full message. */
    VRIX_GUARD(vrix_handshake_finish_header(io));
    VRIX_ENSURE(io->write_cursor >= params->binder_list_size, VRIX_ERR_SAFETY);
    /* Steps back over the binder list. A 300-byte message with one 32-byte binder has a list of 2
       + 1 + 32 = 35 bytes, so 265 are hashed and the writes below end at 300 again. */
    io->write_cursor -= params->binder_list_size;
    struct vrix_blob truncated = { .data = io->blob.data, .size = io->write_cursor };

    uint8_t hash_256[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    uint8_t hash_384[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    bool have_256 = false;
    bool have_384 = false;

    struct vrix_stuffer_reservation length = { 0 };
    VRIX_GUARD(vrix_stuffer_reserve_uint16(io, &length));
    for (uint32_t i = 0; i < params->psk_list.num_elements; i++) {
        struct vrix_psk *psk = NULL;
        VRIX_GUARD(vrix_array_get(&params->psk_list, i, (void **) &psk));
        /* The same PSKs must be left out here as in the identity list, because binders are paired
           with identities by position. */
        if (!vrix_psk_is_offered_in_this_hello(conn, psk)) {
            continue;
        }
        uint8_t size = 0;
        VRIX_GUARD(vrix_hmac_digest_size(psk->hmac_alg, &size));
        VRIX_ENSURE(size <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
        uint8_t *hash_bytes = NULL;
        bool *have = NULL;
        if (psk->hmac_alg == VRIX_HMAC_SHA384) {
            hash_bytes = hash_384;
            have = &have_384;
        } else {
            VRIX_ENSURE(psk->hmac_alg == VRIX_HMAC_SHA256, VRIX_ERR_HMAC_INVALID_ALGORITHM);
            hash_bytes = hash_256;
            have = &have_256;
        }
        struct vrix_blob hash = { .data = hash_bytes, .size = size };
        /* The truncated hello hashes to the same value for PSKs that share an algorithm, so it is
           computed once per algorithm and reused. */
        if (!*have) {
            VRIX_GUARD(vrix_psk_calculate_binder_hash(conn, psk->hmac_alg, &truncated, &hash));
            *have = true;
        }
        VRIX_GUARD(vrix_stuffer_write_uint8(io, size));
        /* The binder is calculated straight into the message. These writes land after the
           truncated part, so they do not alter the bytes being hashed. */
        uint8_t *binder_bytes = vrix_stuffer_raw_write(io, size);
        VRIX_ENSURE_REF(binder_bytes);
        struct vrix_blob binder = { .data = binder_bytes, .size = size };
        VRIX_GUARD(vrix_psk_calculate_binder(psk, &hash, &binder));
    }
    VRIX_GUARD(vrix_stuffer_write_vector_size(&length));
    /* Marks the binders as written, so another call returns at once until a new list is recorded. */
    params->binder_list_size = 0;
    return 0;
}
