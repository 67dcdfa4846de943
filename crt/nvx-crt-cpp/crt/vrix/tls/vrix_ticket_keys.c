/*
 * Keeps a config's list of ticket keys: adds them, drops expired ones, and picks one to encrypt or
 * decrypt with. Adding first sweeps out expired keys, then derives the AES key and implicit AAD
 * from the caller's secret and appends the record. Encryption draws by weight among the keys
 * inside their encrypt window, while decryption looks a key up by name and accepts it for the
 * longer combined lifetime. Everything works on config->ticket_keys, with times in nanoseconds and
 * no locking here.
 */
#include <string.h>

#include "vrix/vrix_config.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_hkdf.h"
#include "vrix/vrix_random.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_safety.h"

#define ONE_SEC_IN_NANOS 1000000000ull

/* Appends the key after comparing it with each stored one. A repeated name would make lookup by
   name ambiguous, and a repeated AES key would put one secret under two names, so either is
   refused before the array changes. */
int vrix_config_store_ticket_key(struct vrix_config *config, struct vrix_ticket_key *key)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(key);
    VRIX_ENSURE_REF(config->ticket_keys);
    uint32_t count = 0;
    VRIX_GUARD(vrix_array_num_elements(config->ticket_keys, &count));
    for (uint32_t i = 0; i < count; i++) {
        struct vrix_ticket_key *stored = NULL;
        VRIX_GUARD(vrix_array_get(config->ticket_keys, i, (void **) &stored));
        VRIX_ENSURE(!vrix_constant_time_equals(stored->key_name, key->key_name, VRIX_TICKET_KEY_NAME_LEN),
                    VRIX_ERR_INVALID_TICKET_KEY_NAME_OR_NAME_LENGTH);
        VRIX_ENSURE(!vrix_constant_time_equals(stored->aes_key, key->aes_key, VRIX_AES256_GCM_KEY_LEN),
                    VRIX_ERR_TICKET_KEY_NOT_UNIQUE);
    }
    VRIX_GUARD(vrix_array_insert_and_copy(config->ticket_keys, count, key));
    return 0;
}

/* An index other than -1 removes that entry without looking at its age; -1 sweeps out the expired
   ones. */
int vrix_config_wipe_expired_ticket_crypto_keys(struct vrix_config *config, int8_t expired_key_index)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(config->ticket_keys);
    if (expired_key_index != -1) {
        VRIX_GUARD(vrix_array_remove(config->ticket_keys, (uint32_t) (uint8_t) expired_key_index));
        return 0;
    }
    uint64_t now = 0;
    VRIX_GUARD(vrix_config_wall_clock(config, &now));
    uint32_t count = 0;
    VRIX_GUARD(vrix_array_num_elements(config->ticket_keys, &count));
    /* A key lives for its encrypt window plus the decrypt-only time after it. With 2 and 13 hours,
       a key introduced at 00:00 goes from 15:00 on, that instant included. */
    uint64_t lifetime = config->encrypt_decrypt_key_lifetime_in_nanos + config->decrypt_key_lifetime_in_nanos;
    /* Walking backwards removes each expired key without shifting the ones still to visit. */
    for (uint32_t i = count; i-- > 0;) {
        struct vrix_ticket_key *key = NULL;
        VRIX_GUARD(vrix_array_get(config->ticket_keys, i, (void **) &key));
        if (now >= key->intro_timestamp + lifetime) {
            VRIX_GUARD(vrix_array_remove(config->ticket_keys, i));
        }
    }
    return 0;
}

static int derive_and_store(struct vrix_config *config, struct vrix_hmac_state *hmac, struct vrix_ticket_key *record,
                            uint8_t *key, uint32_t key_len)
{
    /* The output is cut in two: AES key first, implicit AAD after it. Only the caller's secret
       varies between calls, so the same secret gives the same AES key, which is how the store step
       notices it under a second name. */
    uint8_t okm[VRIX_AES256_GCM_KEY_LEN + VRIX_TICKET_AAD_IMPLICIT_LEN];
    struct vrix_blob out = { .data = okm, .size = sizeof(okm) };
    struct vrix_blob empty = { 0 };
    struct vrix_blob ikm = { .data = key, .size = key_len };
    int rc = vrix_hmac_new(hmac);
    if (rc == 0) {
        rc = vrix_hkdf(hmac, VRIX_HMAC_SHA256, &empty, &ikm, &empty, &out);
    }
    if (rc == 0) {
        memcpy(record->aes_key, okm, VRIX_AES256_GCM_KEY_LEN);
        memcpy(record->implicit_aad, okm + VRIX_AES256_GCM_KEY_LEN, VRIX_TICKET_AAD_IMPLICIT_LEN);
        rc = vrix_config_store_ticket_key(config, record);
    }
    vrix_secure_memset(okm, 0, sizeof(okm));
    return rc;
}

int vrix_config_add_ticket_crypto_key(struct vrix_config *config, const uint8_t *name, uint32_t name_len,
                                      uint8_t *key, uint32_t key_len, uint64_t intro_time_in_seconds_from_epoch)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(name);
    VRIX_ENSURE_REF(key);
    if (!config->use_tickets && !config->use_session_cache) {
        return 0;
    }
    /* Sweeping before the count lets a new key take the slot of an expired one. This call also
       checks that config->ticket_keys is not NULL, which the code below relies on. */
    VRIX_GUARD(vrix_config_wipe_expired_ticket_crypto_keys(config, -1));
    VRIX_ENSURE(key_len != 0, VRIX_ERR_INVALID_TICKET_KEY_LENGTH);
    uint32_t count = 0;
    VRIX_GUARD(vrix_array_num_elements(config->ticket_keys, &count));
    VRIX_ENSURE(count < VRIX_MAX_TICKET_KEYS, VRIX_ERR_TICKET_KEY_LIMIT);
    VRIX_ENSURE(name_len != 0 && name_len <= VRIX_TICKET_KEY_NAME_LEN, VRIX_ERR_INVALID_TICKET_KEY_NAME_OR_NAME_LENGTH);

    struct vrix_ticket_key record = { 0 };
    /* The record starts zeroed, so a short name is padded with zero bytes and can be compared at
       full length. */
    memcpy(record.key_name, name, name_len);
    /* Zero means the key starts now; other values are seconds, scaled to the clock's unit, so 5
       becomes 5000000000. */
    if (intro_time_in_seconds_from_epoch == 0) {
        VRIX_GUARD(vrix_config_wall_clock(config, &record.intro_timestamp));
    } else {
        record.intro_timestamp = intro_time_in_seconds_from_epoch * ONE_SEC_IN_NANOS;
    }
    struct vrix_hmac_state hmac = { 0 };
    /* The result is held in rc because the HMAC state must be freed and the record wiped even when
       storing fails. */
    int rc = derive_and_store(config, &hmac, &record, key, key_len);
    (void) vrix_hmac_free(&hmac);
    vrix_secure_memset(&record, 0, sizeof(record));
    return rc;
}

/* ---- choosing keys ---- */

static bool key_can_encrypt(const struct vrix_config *config, const struct vrix_ticket_key *key, uint64_t now)
{
    /* The start is included and the end is not: with intro 1000 and a lifetime of 200, the key
       encrypts from 1000 to 1199. */
    return key->intro_timestamp <= now && now < key->intro_timestamp + config->encrypt_decrypt_key_lifetime_in_nanos;
}

int vrix_config_is_encrypt_key_available(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE(config->ticket_keys != NULL, VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY);
    uint64_t now = 0;
    VRIX_GUARD(vrix_config_wall_clock(config, &now));
    uint32_t count = 0;
    VRIX_GUARD(vrix_array_num_elements(config->ticket_keys, &count));
    for (uint32_t i = count; i-- > 0;) {
        struct vrix_ticket_key *key = NULL;
        VRIX_GUARD(vrix_array_get(config->ticket_keys, i, (void **) &key));
        if (key_can_encrypt(config, key, now)) {
            return 0;
        }
    }
    VRIX_BAIL(VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY);
}

/* Keys weigh little just after they arrive and just before they stop encrypting, so that
 * servers sharing a key set move from one key to the next gradually. */
int vrix_compute_weight_of_encrypt_decrypt_keys(struct vrix_config *config, const uint8_t *indexes, uint32_t count,
                                                uint64_t now)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(indexes);
    const uint64_t half = config->encrypt_decrypt_key_lifetime_in_nanos / 2;
    double weights[VRIX_MAX_TICKET_KEYS] = { 0 };
    double total = 0;
    VRIX_ENSURE(count <= VRIX_MAX_TICKET_KEYS, VRIX_ERR_SAFETY);
    for (uint32_t i = 0; i < count; i++) {
        struct vrix_ticket_key *key = NULL;
        VRIX_GUARD(vrix_array_get(config->ticket_keys, indexes[i], (void **) &key));
        uint64_t intro = key->intro_timestamp;
        /* The weight climbs to the middle of the window and falls after it. With intro 0 and a
           lifetime of 100 it is 20 at time 20, 50 at 50 and 20 again at 80. Callers must pass only
           keys already introduced, since now - intro would wrap around otherwise. */
        uint64_t weight = now < intro + half ? now - intro : intro + 2 * half - now;
        weights[i] = (double) weight;
        total += weights[i];
    }
    uint64_t draw = 0;
    VRIX_GUARD(vrix_public_random((int64_t) (1ull << 53), &draw));
    const double r = (double) draw / (double) (1ull << 53);
    double running = 0;
    for (uint32_t i = 0; i < count && total > 0; i++) {
        /* Each key owns a slice of 0 to 1 as wide as its share. Weights 20 and 60 give bounds 0.25
           and 1, so r = 0.1 takes the first and r = 0.6 the second. The strict test keeps a first
           key of weight 0 from winning when r is 0. */
        running += weights[i] / total;
        if (running > r) {
            return indexes[i];
        }
    }
    VRIX_BAIL(VRIX_ERR_ENCRYPT_DECRYPT_KEY_SELECTION_FAILED);
}

struct vrix_ticket_key *vrix_get_ticket_encrypt_decrypt_key(struct vrix_config *config)
{
    if (config == NULL) {
        vrix_errno = VRIX_ERR_NULL;
        return NULL;
    }
    uint64_t now = 0;
    if (vrix_config_wall_clock(config, &now) < 0) {
        return NULL;
    }
    if (config->ticket_keys == NULL) {
        vrix_errno = VRIX_ERR_NULL;
        return NULL;
    }
    uint32_t count = 0;
    if (vrix_array_num_elements(config->ticket_keys, &count) < 0) {
        return NULL;
    }
    uint8_t candidates[VRIX_MAX_TICKET_KEYS] = { 0 };
    uint32_t found = 0;
    for (uint32_t i = count; i-- > 0 && found < VRIX_MAX_TICKET_KEYS;) {
        struct vrix_ticket_key *key = NULL;
        if (vrix_array_get(config->ticket_keys, i, (void **) &key) < 0) {
            return NULL;
        }
        if (key_can_encrypt(config, key, now)) {
            candidates[found++] = (uint8_t) i;
        }
    }
    if (found == 0) {
        vrix_errno = VRIX_ERR_NO_TICKET_ENCRYPT_DECRYPT_KEY;
        return NULL;
    }
    /* A lone key skips the draw: at the instant of its introduction its weight is 0, so the total
       would be 0 and the draw would fail although the key is usable. */
    int chosen = found == 1 ? candidates[0] : vrix_compute_weight_of_encrypt_decrypt_keys(config, candidates, found, now);
    if (chosen < 0) {
        return NULL;
    }
    struct vrix_ticket_key *key = NULL;
    if (vrix_array_get(config->ticket_keys, (uint32_t) chosen, (void **) &key) < 0) {
        return NULL;
    }
    return key;
}

/* A key still decrypts until it expires, even one introduced in the future; the first key of a
 * name decides. */
struct vrix_ticket_key *vrix_find_ticket_key(struct vrix_config *config, const uint8_t *name)
{
    if (config == NULL || name == NULL || config->ticket_keys == NULL) {
        vrix_errno = VRIX_ERR_NULL;
        return NULL;
    }
    uint64_t now = 0;
    if (vrix_config_wall_clock(config, &now) < 0) {
        return NULL;
    }
    uint32_t count = 0;
    if (vrix_array_num_elements(config->ticket_keys, &count) < 0) {
        return NULL;
    }
    const uint64_t lifetime = config->encrypt_decrypt_key_lifetime_in_nanos + config->decrypt_key_lifetime_in_nanos;
    for (uint32_t i = 0; i < count; i++) {
        struct vrix_ticket_key *key = NULL;
        if (vrix_array_get(config->ticket_keys, i, (void **) &key) < 0) {
            return NULL;
        }
        if (vrix_constant_time_equals(key->key_name, name, VRIX_TICKET_KEY_NAME_LEN)) {
            /* The bound matches the sweep's, so an expired key still in the array is not returned.
               Neither this NULL nor the one for an unknown name sets vrix_errno here. */
            return now < key->intro_timestamp + lifetime ? key : NULL;
        }
    }
    return NULL;
}
