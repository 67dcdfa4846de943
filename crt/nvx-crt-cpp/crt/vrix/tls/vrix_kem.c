/*
 * Describes the ML-KEM parameter sets and the TLS 1.3 groups built on them, and runs the key
 * exchange over handshake buffers. Preference lists point at shared constant group records, and
 * lookups walk them in order. In an exchange, one side sends a public key and keeps the private
 * key in its parameters; the peer reads that key, encapsulates to it and sends the ciphertext; the
 * first side then decapsulates, leaving both with a shared secret in their parameters. Those blobs
 * stay there until vrix_kem_free. A separate set of functions answers TLS 1.2 KEM questions.
 */
#include "vrix/vrix_kem.h"

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_stuffer.h"

#include <string.h>

/* The lengths are a contract: the checked operations below allocate or compare buffers by them,
   down to the byte. Both parameter sets share the same three functions, which are handed the
   record and can tell from it which set is meant. */
const struct vrix_kem vrix_mlkem_768 = {
    .name = "mlkem768",
    .kem_nid = 989,
    .public_key_length = 1184,
    .private_key_length = 2400,
    .shared_secret_key_length = 32,
    .ciphertext_length = 1088,
    .generate_keypair = vrix_evp_kem_generate_keypair,
    .encapsulate = vrix_evp_kem_encapsulate,
    .decapsulate = vrix_evp_kem_decapsulate,
};

const struct vrix_kem vrix_mlkem_1024 = {
    .name = "mlkem1024",
    .kem_nid = 990,
    .public_key_length = 1568,
    .private_key_length = 3168,
    .shared_secret_key_length = 32,
    .ciphertext_length = 1568,
    .generate_keypair = vrix_evp_kem_generate_keypair,
    .encapsulate = vrix_evp_kem_encapsulate,
    .decapsulate = vrix_evp_kem_decapsulate,
};

/* Here the ML-KEM part goes ahead of the X25519 part in the key share. The other groups leave
   send_kem_first false. */
const struct vrix_kem_group vrix_x25519_mlkem_768 = {
    .name = "X25519MLKEM768", .iana_id = 0x11EC, .curve = &vrix_ecc_curve_x25519, .kem = &vrix_mlkem_768,
    .send_kem_first = true,
};
const struct vrix_kem_group vrix_secp256r1_mlkem_768 = {
    .name = "SecP256r1MLKEM768", .iana_id = 0x11EB, .curve = &vrix_ecc_curve_secp256r1, .kem = &vrix_mlkem_768,
};
const struct vrix_kem_group vrix_secp384r1_mlkem_1024 = {
    .name = "SecP384r1MLKEM1024", .iana_id = 0x11ED, .curve = &vrix_ecc_curve_secp384r1, .kem = &vrix_mlkem_1024,
};
/* Has no classical half, but points at the placeholder curve instead of NULL, because
   vrix_kem_group_is_available rejects a group without a curve. */
const struct vrix_kem_group vrix_pure_mlkem_1024 = {
    .name = "MLKEM1024", .iana_id = 0x0202, .curve = &vrix_ecc_curve_none, .kem = &vrix_mlkem_1024,
};

/* A count of zero and a null array, which the preference functions below accept as an empty list. */
const struct vrix_kem_preferences kem_preferences_null = { 0 };

/* Order is priority: vrix_kem_preferences_get_highest_priority_group returns the first usable
   entry. The count in the record that follows is written by hand and has to change together with
   the array. */
static const struct vrix_kem_group *const groups_ietf_2025_07[] = {
    &vrix_x25519_mlkem_768,
    &vrix_secp256r1_mlkem_768,
    &vrix_secp384r1_mlkem_1024,
};
const struct vrix_kem_preferences kem_preferences_pq_tls_1_3_ietf_2025_07 = {
    .tls13_kem_group_count = 3,
    .tls13_kem_groups = groups_ietf_2025_07,
};

static const struct vrix_kem_group *const groups_ietf_2024_10[] = {
    &vrix_x25519_mlkem_768,
    &vrix_secp256r1_mlkem_768,
};
const struct vrix_kem_preferences kem_preferences_pq_tls_1_3_ietf_2024_10 = {
    .tls13_kem_group_count = 2,
    .tls13_kem_groups = groups_ietf_2024_10,
};

static const struct vrix_kem_group *const groups_all[] = {
    &vrix_x25519_mlkem_768,
    &vrix_secp256r1_mlkem_768,
    &vrix_secp384r1_mlkem_1024,
    &vrix_pure_mlkem_1024,
};
const struct vrix_kem_preferences kem_preferences_all = {
    .tls13_kem_group_count = 4,
    .tls13_kem_groups = groups_all,
};

static const struct vrix_kem_group *const groups_cnsa2_2026_02[] = {
    &vrix_pure_mlkem_1024,
};
const struct vrix_kem_preferences kem_preferences_pq_tls_1_3_cnsa2_2026_02 = {
    .tls13_kem_group_count = 1,
    .tls13_kem_groups = groups_cnsa2_2026_02,
};

/* Lists the known groups for lookup by wire id, whatever the active preferences are. It needs a
   real entry for each of the VRIX_KEM_GROUPS_COUNT slots, since the lookup dereferences them
   without a null check. */
static const struct vrix_kem_group *const all_kem_groups[VRIX_KEM_GROUPS_COUNT] = {
    &vrix_x25519_mlkem_768,
    &vrix_secp256r1_mlkem_768,
    &vrix_secp384r1_mlkem_1024,
    &vrix_pure_mlkem_1024,
};

/* An unknown id is not an error: the call returns 0 with found false and group NULL, so callers
   must test found. For example, 0x11EB stops at index 1 with the SecP256r1 hybrid. */
int vrix_find_kem_group_from_iana_id(uint16_t iana_id, const struct vrix_kem_group **group, bool *found)
{
    VRIX_ENSURE_REF(group);
    VRIX_ENSURE_REF(found);
    *group = NULL;
    *found = false;
    for (size_t i = 0; i < VRIX_KEM_GROUPS_COUNT; i++) {
        if (all_kem_groups[i]->iana_id == iana_id) {
            *group = all_kem_groups[i];
            *found = true;
            return 0;
        }
    }
    return 0;
}

/* A zero kem_nid marks a KEM that the crypto library cannot provide. */
bool vrix_kem_is_available(const struct vrix_kem *kem)
{
    return kem != NULL && kem->kem_nid != 0;
}

bool vrix_kem_group_is_available(const struct vrix_kem_group *group)
{
    return group != NULL && group->curve != NULL && vrix_kem_is_available(group->kem);
}

/* Tells whether the id is listed, not whether the group can be used; availability is a separate
   question. */
bool vrix_kem_preferences_includes_tls13_kem_group(const struct vrix_kem_preferences *preferences, uint16_t iana_id)
{
    if (preferences == NULL || preferences->tls13_kem_groups == NULL) {
        return false;
    }
    for (uint8_t i = 0; i < preferences->tls13_kem_group_count; i++) {
        const struct vrix_kem_group *group = preferences->tls13_kem_groups[i];
        if (group != NULL && group->iana_id == iana_id) {
            return true;
        }
    }
    return false;
}

/* Null preferences are an error, while a null group array counts as zero. For kem_preferences_all
   the count is 4, as each of its groups has a curve and a KEM with a nonzero nid. */
int vrix_kem_preferences_groups_available(const struct vrix_kem_preferences *preferences, uint32_t *count)
{
    VRIX_ENSURE_REF(preferences);
    VRIX_ENSURE_REF(count);
    uint32_t available = 0;
    for (uint8_t i = 0; i < preferences->tls13_kem_group_count && preferences->tls13_kem_groups != NULL; i++) {
        if (vrix_kem_group_is_available(preferences->tls13_kem_groups[i])) {
            available++;
        }
    }
    *count = available;
    return 0;
}

/* Unavailable entries are skipped, so the result may not be the first one listed. NULL means that
   no entry can be used. */
const struct vrix_kem_group *vrix_kem_preferences_get_highest_priority_group(
        const struct vrix_kem_preferences *preferences)
{
    if (preferences == NULL || preferences->tls13_kem_groups == NULL) {
        return NULL;
    }
    for (uint8_t i = 0; i < preferences->tls13_kem_group_count; i++) {
        if (vrix_kem_group_is_available(preferences->tls13_kem_groups[i])) {
            return preferences->tls13_kem_groups[i];
        }
    }
    return NULL;
}

/* The checked operations: buffers are sized from the KEM record before the crypto library sees
 * them, so a short key or ciphertext never reaches it. */

int vrix_kem_generate_keypair(struct vrix_kem_params *params)
{
    VRIX_ENSURE_REF(params);
    const struct vrix_kem *kem = params->kem;
    VRIX_ENSURE_REF(kem);
    VRIX_ENSURE_REF(kem->generate_keypair);
    VRIX_ENSURE_REF(params->public_key.data);
    /* The caller supplies the public key buffer at its exact size, which lets the key be written
       straight into an outgoing message; the private key is allocated here. */
    VRIX_ENSURE(params->public_key.size == kem->public_key_length, VRIX_ERR_SAFETY);
    /* A key from an earlier attempt is released first, so the new allocation does not leak it. */
    VRIX_GUARD(vrix_free(&params->private_key));
    VRIX_GUARD(vrix_alloc(&params->private_key, kem->private_key_length));
    /* On failure the private key is released again, so its presence can be taken as a sign that
       generation succeeded. */
    if (kem->generate_keypair(kem, &params->public_key, &params->private_key) != 0) {
        VRIX_GUARD(vrix_free(&params->private_key));
        VRIX_BAIL(VRIX_ERR_PQ_CRYPTO);
    }
    return 0;
}

/* The ciphertext goes into the caller's buffer, while the shared secret is allocated in the
   parameters and belongs to them. */
int vrix_kem_encapsulate(struct vrix_kem_params *params, struct vrix_blob *ciphertext)
{
    VRIX_ENSURE_REF(params);
    const struct vrix_kem *kem = params->kem;
    VRIX_ENSURE_REF(kem);
    VRIX_ENSURE_REF(kem->encapsulate);
    VRIX_ENSURE_REF(ciphertext);
    VRIX_ENSURE_REF(ciphertext->data);
    VRIX_ENSURE_REF(params->public_key.data);
    VRIX_ENSURE(params->public_key.size == kem->public_key_length, VRIX_ERR_SAFETY);
    VRIX_ENSURE(ciphertext->size == kem->ciphertext_length, VRIX_ERR_SAFETY);
    /* Comes after the checks, so a call refused for a bad size leaves an earlier secret untouched. */
    VRIX_GUARD(vrix_free(&params->shared_secret));
    VRIX_GUARD(vrix_alloc(&params->shared_secret, kem->shared_secret_key_length));
    if (kem->encapsulate(kem, ciphertext, &params->shared_secret, &params->public_key) != 0) {
        VRIX_GUARD(vrix_free(&params->shared_secret));
        VRIX_BAIL(VRIX_ERR_PQ_CRYPTO);
    }
    return 0;
}

/* Needs the private key that vrix_kem_generate_keypair stored. With ML-KEM, an altered ciphertext
   of the right length yields a different secret, not an error, so success here does not prove that
   both sides agree. */
int vrix_kem_decapsulate(struct vrix_kem_params *params, const struct vrix_blob *ciphertext)
{
    VRIX_ENSURE_REF(params);
    const struct vrix_kem *kem = params->kem;
    VRIX_ENSURE_REF(kem);
    VRIX_ENSURE_REF(kem->decapsulate);
    VRIX_ENSURE_REF(ciphertext);
    VRIX_ENSURE_REF(ciphertext->data);
    VRIX_ENSURE_REF(params->private_key.data);
    VRIX_ENSURE(params->private_key.size == kem->private_key_length, VRIX_ERR_SAFETY);
    VRIX_ENSURE(ciphertext->size == kem->ciphertext_length, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_free(&params->shared_secret));
    VRIX_GUARD(vrix_alloc(&params->shared_secret, kem->shared_secret_key_length));
    /* The argument order differs from encapsulate: outputs come first in both, and here the secret
       is the output and the ciphertext an input. */
    if (kem->decapsulate(kem, &params->shared_secret, ciphertext, &params->private_key) != 0) {
        VRIX_GUARD(vrix_free(&params->shared_secret));
        VRIX_BAIL(VRIX_ERR_PQ_CRYPTO);
    }
    return 0;
}

/* The wire steps work in place in the handshake buffer. The pointer a raw write or read hands
 * out is used and dropped at once, so the buffer keeps the right to grow afterwards. */

int vrix_kem_send_public_key(struct vrix_stuffer *out, struct vrix_kem_params *params)
{
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(params);
    VRIX_ENSURE_REF(params->kem);
    const struct vrix_kem *kem = params->kem;
    /* The old value is restored rather than cleared, so a taint left by some earlier raw access
       stays in force. */
    unsigned was_tainted = out->tainted;
    uint8_t *room = vrix_stuffer_raw_write(out, kem->public_key_length);
    out->tainted = was_tainted;
    VRIX_ENSURE_REF(room);
    /* The public key blob borrows the output's memory for this one call; marking it neither
       allocated nor growable says that the parameters do not own it. */
    params->public_key.data = room;
    params->public_key.size = kem->public_key_length;
    params->public_key.allocated = 0;
    params->public_key.growable = 0;
    /* The result is held back so that the borrowed pointer is dropped on failure too. Left in
       place, it would later reach vrix_kem_free or point to memory the stuffer has moved. */
    int rc = vrix_kem_generate_keypair(params);
    /* The bytes belong to the output, never to the parameters. */
    params->public_key = (struct vrix_blob) { 0 };
    return rc;
}

/* Unlike the sending side this makes an owned copy, because the key is needed later by
   vrix_kem_send_ciphertext, when the input buffer may have changed. After a short read the
   allocation stays with the parameters until they are freed. */
int vrix_kem_recv_public_key(struct vrix_stuffer *in, struct vrix_kem_params *params)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(params);
    VRIX_ENSURE_REF(params->kem);
    const struct vrix_kem *kem = params->kem;
    VRIX_GUARD(vrix_free(&params->public_key));
    VRIX_GUARD(vrix_alloc(&params->public_key, kem->public_key_length));
    VRIX_GUARD(vrix_stuffer_read_bytes(in, params->public_key.data, kem->public_key_length));
    return 0;
}

/* The peer's public key must have been received first. The space in the output is reserved at
   exactly the ciphertext length and then filled in place, and the shared secret stays in the
   parameters. */
int vrix_kem_send_ciphertext(struct vrix_stuffer *out, struct vrix_kem_params *params)
{
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(params);
    VRIX_ENSURE_REF(params->kem);
    VRIX_ENSURE_REF(params->public_key.data);
    const struct vrix_kem *kem = params->kem;
    unsigned was_tainted = out->tainted;
    uint8_t *room = vrix_stuffer_raw_write(out, kem->ciphertext_length);
    out->tainted = was_tainted;
    VRIX_ENSURE_REF(room);
    struct vrix_blob ciphertext = { .data = room, .size = kem->ciphertext_length };
    return vrix_kem_encapsulate(params, &ciphertext);
}

/* Pairs with an earlier vrix_kem_send_public_key on the same parameters, which left the private
   key there. */
int vrix_kem_recv_ciphertext(struct vrix_stuffer *in, struct vrix_kem_params *params)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(params);
    VRIX_ENSURE_REF(params->kem);
    VRIX_ENSURE_REF(params->private_key.data);
    const struct vrix_kem *kem = params->kem;
    unsigned was_tainted = in->tainted;
    uint8_t *bytes = vrix_stuffer_raw_read(in, kem->ciphertext_length);
    /* Restored before the null test, so a short read does not leave the taint changed either. */
    in->tainted = was_tainted;
    if (bytes == NULL) {
        /* Short input: the stuffer has said why. */
        return -1;
    }
    struct vrix_blob ciphertext = { .data = bytes, .size = kem->ciphertext_length };
    return vrix_kem_decapsulate(params, &ciphertext);
}

/* Accepts NULL. The kem pointer is left alone, as the parameters do not own the record it points
   to. */
int vrix_kem_free(struct vrix_kem_params *params)
{
    if (params == NULL) {
        return 0;
    }
    VRIX_GUARD(vrix_free(&params->private_key));
    VRIX_GUARD(vrix_free(&params->public_key));
    VRIX_GUARD(vrix_free(&params->shared_secret));
    return 0;
}

int vrix_kem_group_free(struct vrix_kem_group_params *params)
{
    if (params == NULL) {
        return 0;
    }
    VRIX_GUARD(vrix_kem_free(&params->kem_params));
    VRIX_GUARD(vrix_ecc_evp_params_free(&params->ecc_params));
    return 0;
}

/* TLS 1.2 KEM key exchange. No cipher suite maps to a KEM, so every lookup ends in "unsupported";
 * the steps are kept so that a policy listing TLS 1.2 KEMs is refused for the right reason. */

static const struct vrix_iana_to_kem kem_mapping[] = {
    { .iana_value = { 0x00, 0x00 }, .kems = NULL, .kem_count = 0 },
};

/* Success means the suite has an entry, not that a KEM exists for it. The one entry, 0x00 0x00,
   has an empty list, so the choosers below still end in unsupported for it; other suites fail
   right here. */
int vrix_cipher_suite_to_kem(const uint8_t iana_value[VRIX_TLS_CIPHER_SUITE_LEN],
                             const struct vrix_iana_to_kem **compatible_params)
{
    VRIX_ENSURE_REF(iana_value);
    VRIX_ENSURE_REF(compatible_params);
    for (size_t i = 0; i < sizeof(kem_mapping) / sizeof(kem_mapping[0]); i++) {
        if (memcmp(kem_mapping[i].iana_value, iana_value, VRIX_TLS_CIPHER_SUITE_LEN) == 0) {
            *compatible_params = &kem_mapping[i];
            return 0;
        }
    }
    VRIX_BAIL(VRIX_ERR_KEM_UNSUPPORTED_PARAMS);
}

/* Fails for every id and leaves kem untouched, so callers must not read it afterwards. */
int vrix_get_kem_from_extension_id(uint16_t kem_id, const struct vrix_kem **kem)
{
    (void) kem_id;
    (void) kem;
    VRIX_BAIL(VRIX_ERR_KEM_UNSUPPORTED_PARAMS);
}

/* Compares addresses, not contents, so both lists must point to the same records. A null list
   holds nothing. */
static bool kem_in_list(const struct vrix_kem *kem, const struct vrix_kem *const *list, uint8_t count)
{
    for (uint8_t i = 0; i < count && list != NULL; i++) {
        if (list[i] == kem) {
            return true;
        }
    }
    return false;
}

/* The server's order decides: the outer loop takes its KEMs by priority, and the client's ids just
   confirm support. A candidate must also be in the suite's mapping. */
int vrix_choose_kem_with_peer_pref_list(const uint8_t iana_value[VRIX_TLS_CIPHER_SUITE_LEN],
                                        struct vrix_blob *client_kem_ids, const struct vrix_kem *const *server_kem_pref_list,
                                        uint8_t num_server_supported_kems, const struct vrix_kem **chosen_kem)
{
    VRIX_ENSURE_REF(client_kem_ids);
    VRIX_ENSURE_REF(chosen_kem);
    const struct vrix_iana_to_kem *mapping = NULL;
    VRIX_GUARD(vrix_cipher_suite_to_kem(iana_value, &mapping));
    for (uint8_t i = 0; i < num_server_supported_kems && server_kem_pref_list != NULL; i++) {
        const struct vrix_kem *candidate = server_kem_pref_list[i];
        if (candidate == NULL || !kem_in_list(candidate, mapping->kems, mapping->kem_count)) {
            continue;
        }
        /* Ids are two bytes each, and a leftover odd byte is ignored: with size 5, offsets 0 and 2
           are read and byte 4 is not. */
        for (uint32_t offset = 0; offset + 2 <= client_kem_ids->size; offset += 2) {
            /* The high byte comes first, so 0x12 0x34 reads as 0x1234. */
            uint16_t id = (uint16_t) ((client_kem_ids->data[offset] << 8) | client_kem_ids->data[offset + 1]);
            if (id == candidate->kem_extension_id) {
                *chosen_kem = candidate;
                return 0;
            }
        }
    }
    VRIX_BAIL(VRIX_ERR_KEM_UNSUPPORTED_PARAMS);
}

/* Without a list from the client, the first server KEM that the suite's mapping allows is taken. */
int vrix_choose_kem_without_peer_pref_list(const uint8_t iana_value[VRIX_TLS_CIPHER_SUITE_LEN],
                                           const struct vrix_kem *const *server_kem_pref_list,
                                           uint8_t num_server_supported_kems, const struct vrix_kem **chosen_kem)
{
    VRIX_ENSURE_REF(chosen_kem);
    const struct vrix_iana_to_kem *mapping = NULL;
    VRIX_GUARD(vrix_cipher_suite_to_kem(iana_value, &mapping));
    for (uint8_t i = 0; i < num_server_supported_kems && server_kem_pref_list != NULL; i++) {
        const struct vrix_kem *candidate = server_kem_pref_list[i];
        if (candidate != NULL && kem_in_list(candidate, mapping->kems, mapping->kem_count)) {
            *chosen_kem = candidate;
            return 0;
        }
    }
    VRIX_BAIL(VRIX_ERR_KEM_UNSUPPORTED_PARAMS);
}

static int choose_kem(const struct vrix_cipher_suite *suite, struct vrix_connection *conn,
                      const struct vrix_kem **chosen)
{
    const struct vrix_kem_preferences *preferences = NULL;
    VRIX_GUARD(vrix_connection_get_kem_preferences(conn, &preferences));
    VRIX_ENSURE_REF(preferences);
    /* This library never sends or reads the TLS 1.2 PQ KEM extension, so there is no peer list. */
    return vrix_choose_kem_without_peer_pref_list(suite->iana_value, preferences->kems, preferences->kem_count,
                                                  chosen);
}

/* The return value reports whether the question could be answered; the answer itself is in
   supported. */
int vrix_check_kem(const struct vrix_cipher_suite *suite, struct vrix_connection *conn, bool *supported)
{
    VRIX_ENSURE_REF(suite);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(supported);
    *supported = false;
    const struct vrix_kem_preferences *preferences = NULL;
    VRIX_GUARD(vrix_connection_get_kem_preferences(conn, &preferences));
    /* Looks at kem_count, the TLS 1.2 list, not at the TLS 1.3 groups. The preference records
       defined above leave it zero, so with them the answer is no. */
    if (preferences == NULL || preferences->kem_count == 0) {
        return 0;
    }
    const struct vrix_kem *chosen = NULL;
    /* An unsupported suite is an answer, not an error. */
    *supported = choose_kem(suite, conn, &chosen) == 0;
    return 0;
}

/* Makes the same choice as vrix_check_kem, but here an unsupported suite is an error. The
   connection's KEM is set after the choice succeeds, so a failed call leaves the earlier one in
   place. */
int vrix_configure_kem(const struct vrix_cipher_suite *suite, struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(suite);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(vrix_pq_is_enabled(), VRIX_ERR_UNIMPLEMENTED);
    const struct vrix_kem *chosen = NULL;
    VRIX_GUARD(choose_kem(suite, conn, &chosen));
    conn->kex_params.kem_params.kem = chosen;
    return 0;
}
