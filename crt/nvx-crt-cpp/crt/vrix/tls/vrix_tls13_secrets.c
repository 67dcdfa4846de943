/* The TLS 1.3 key schedule (RFC 8446 section 7.1) as a connection runs it: extract secrets,
 * traffic secrets, Finished keys, binder keys, secret callbacks and the exporter. */
#include <string.h>

#include <openssl/mem.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_hkdf.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13_secrets.h"
#include "vrix/vrix_key_update.h"

#define EARLY_DATA_REQUESTED 1
#define EARLY_DATA_ACCEPTED 3
/* A TLS 1.3 label carries the six-byte prefix "tls13 " and its total length is coded in one byte,
   which leaves 255 - 6 = 249 bytes for the caller's label. */
#define EXPORTER_LABEL_MAX 249

/* The digests of the empty transcript are constants, so the "derived" salts never depend on
 * whether library initialisation ran first: zeros here gave secrets no other TLS stack shares. */
static const uint8_t empty_sha256[VRIX_TLS13_SECRET_MAX_LEN] = {
    0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
    0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55,
};
static const uint8_t empty_sha384[VRIX_TLS13_SECRET_MAX_LEN] = {
    0x38, 0xb0, 0x60, 0xa7, 0x51, 0xac, 0x96, 0x38, 0x4c, 0xd9, 0x32, 0x7e, 0xb1, 0xb1, 0xe3, 0x6a,
    0x21, 0xfd, 0xb7, 0x11, 0x14, 0xbe, 0x07, 0x43, 0x4c, 0x0c, 0xc7, 0xbf, 0x63, 0xf6, 0xe1, 0xda,
    0x27, 0x4e, 0xde, 0xbf, 0xe7, 0x6f, 0x65, 0xfb, 0xd5, 0x1a, 0xd2, 0xf1, 0x48, 0x98, 0xb9, 0x5b,
};
/* Static storage starts out as zero bytes. The schedule takes a digest-length run of them as salt
   or key input wherever a step has no real value to put there. */
static const uint8_t zeros[VRIX_TLS13_SECRET_MAX_LEN];

/* The labels are arrays, not pointers, so that sizeof yields their length, and they are not const
   because a blob's data pointer is not. */
static uint8_t label_derived[] = "derived";
static uint8_t label_ext_binder[] = "ext binder";
static uint8_t label_res_binder[] = "res binder";
static uint8_t label_c_e_traffic[] = "c e traffic";
static uint8_t label_s_hs_traffic[] = "s hs traffic";
static uint8_t label_c_hs_traffic[] = "c hs traffic";
static uint8_t label_s_ap_traffic[] = "s ap traffic";
static uint8_t label_c_ap_traffic[] = "c ap traffic";
static uint8_t label_res_master[] = "res master";
static uint8_t label_exp_master[] = "exp master";
static uint8_t label_finished[] = "finished";
static uint8_t label_exporter[] = "exporter";

/* Takes an array only, since sizeof a pointer would give the wrong length. The 1 removes the
   terminating NUL: "derived" occupies 8 bytes and gives a size of 7. */
#define LABEL(text) ((struct vrix_blob) { .data = (text), .size = sizeof(text) - 1 })

/* Checks the constant empty-transcript digests against the hash implementation in use. */
int vrix_tls13_empty_transcripts_init(void)
{
    struct vrix_hash_state state = { 0 };
    uint8_t sha256[32] = { 0 };
    uint8_t sha384[48] = { 0 };
    int rc = 0;
    /* Each digest is taken with no data added, which is the hash of an empty transcript. One state
       serves both algorithms because the second init starts it afresh. */
    if (vrix_hash_new(&state) < 0 || vrix_hash_init(&state, VRIX_HASH_SHA256) < 0
            || vrix_hash_digest(&state, sha256, 32) < 0 || vrix_hash_init(&state, VRIX_HASH_SHA384) < 0
            || vrix_hash_digest(&state, sha384, 48) < 0) {
        rc = -1;
    }
    if (vrix_hash_free(&state) < 0) {
        rc = -1;
    }
    /* The comparison runs only when both digests were produced. A mismatch is an error, as each
       "derived" salt and binder key would come out different from the peer's. */
    if (rc == 0 && (memcmp(sha256, empty_sha256, 32) != 0 || memcmp(sha384, empty_sha384, 48) != 0)) {
        vrix_raise_at(VRIX_ERR_SAFETY, VRIX_LOCATION);
        rc = -1;
    }
    return rc;
}

/* The result points at static constants whose const has been cast away, so callers must neither
   write through it nor free it. Only SHA-256 and SHA-384 are served; for another algorithm, the
   steps that need an empty transcript hash fail here. */
static int empty_hash_for(vrix_hmac_algorithm alg, struct vrix_blob *out)
{
    switch (alg) {
        case VRIX_HMAC_SHA256: *out = (struct vrix_blob) { .data = (uint8_t *) empty_sha256, .size = 32 }; return 0;
        case VRIX_HMAC_SHA384: *out = (struct vrix_blob) { .data = (uint8_t *) empty_sha384, .size = 48 }; return 0;
        default: VRIX_BAIL(VRIX_ERR_HASH_INVALID_ALGORITHM);
    }
}

/* The suite's PRF HMAC and its digest size: the hash of the whole schedule. */
static int conn_hash(struct vrix_connection *conn, vrix_hmac_algorithm *alg, uint8_t *size)
{
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    *alg = conn->secure->cipher_suite->prf_alg;
    VRIX_GUARD(vrix_hmac_digest_size(*alg, size));
    /* Callers use this size on arrays of VRIX_TLS13_SECRET_MAX_LEN bytes without checking again,
       so the bound has to hold here. */
    VRIX_ENSURE(*size > 0 && *size <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
    return 0;
}

/* HKDF-Extract or HKDF-Expand-Label on the caller's HMAC state; without one, on a state made and
 * freed for the step. One schedule update runs all its steps on one state, which saves the
 * state's allocations at every step. */
static int hkdf_extract(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                        const struct vrix_blob *ikm, struct vrix_blob *out)
{
    if (hmac != NULL) {
        return vrix_hkdf_extract(hmac, alg, salt, ikm, out);
    }
    struct vrix_hmac_state own = { 0 };
    int rc = vrix_hmac_new(&own);
    if (rc == 0) {
        rc = vrix_hkdf_extract(&own, alg, salt, ikm, out);
    }
    /* Runs even when a step failed, and a failed free turns a success into an error. */
    if (vrix_hmac_free(&own) < 0) {
        rc = -1;
    }
    return rc;
}

static int hkdf_expand_label(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *secret,
                             const struct vrix_blob *label, const struct vrix_blob *context, struct vrix_blob *out)
{
    if (hmac != NULL) {
        return vrix_hkdf_expand_label(hmac, alg, secret, label, context, out);
    }
    struct vrix_hmac_state own = { 0 };
    int rc = vrix_hmac_new(&own);
    if (rc == 0) {
        rc = vrix_hkdf_expand_label(&own, alg, secret, label, context, out);
    }
    if (vrix_hmac_free(&own) < 0) {
        rc = -1;
    }
    return rc;
}

/* Hands back a pointer into the connection's hashes, not a copy. The state is still collecting
   handshake messages, so callers must not finish it. */
static int running_transcript(struct vrix_handshake_hashes *hashes, vrix_hmac_algorithm alg,
                              struct vrix_hash_state **state)
{
    switch (alg) {
        case VRIX_HMAC_SHA256: *state = &hashes->sha256; return 0;
        case VRIX_HMAC_SHA384: *state = &hashes->sha384; return 0;
        case VRIX_HMAC_SHA512: *state = &hashes->sha512; return 0;
        default: VRIX_BAIL(VRIX_ERR_HASH_INVALID_ALGORITHM);
    }
}

/* Records the transcript hash up to now in transcript_hash_digest, where
   derive_secret_with_context reads it. It must run again after each message that secrets are
   derived from, or they would be bound to an older transcript. */
int vrix_calculate_transcript_digest(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->handshake.hashes);
    vrix_hmac_algorithm alg = VRIX_HMAC_NONE;
    uint8_t size = 0;
    VRIX_GUARD(conn_hash(conn, &alg, &size));
    struct vrix_handshake_hashes *hashes = conn->handshake.hashes;
    struct vrix_hash_state *running = NULL;
    VRIX_GUARD(running_transcript(hashes, alg, &running));
    /* Taking a digest ends a hash state, so the copy is finished and the running state can go on
       absorbing later messages. */
    VRIX_GUARD(vrix_hash_copy(&hashes->hash_workspace, running));
    VRIX_GUARD(vrix_hash_digest(&hashes->hash_workspace, hashes->transcript_hash_digest, size));
    return 0;
}

/* One buffer holds the extract secret of the current stage, and each extraction overwrites the one
   before. This is a view of that buffer, not a copy. */
static struct vrix_blob extract_slot(struct vrix_connection *conn, uint8_t size)
{
    return (struct vrix_blob) { .data = conn->secrets.extract_secret, .size = size };
}

/* Fills the slot for the first stage. With a PSK its early secret is already available and is
   copied; with none, the extraction runs on zero bytes for both salt and key input, so the later
   stages have a starting point either way. */
static int extract_early_secret_step(struct vrix_connection *conn, struct vrix_hmac_state *hmac)
{
    vrix_hmac_algorithm alg = VRIX_HMAC_NONE;
    uint8_t size = 0;
    VRIX_GUARD(conn_hash(conn, &alg, &size));

    struct vrix_psk *psk = conn->psk_params.chosen_psk;
    if (conn->mode == VRIX_CLIENT && conn->early_data_state == EARLY_DATA_REQUESTED) {
        /* Early data goes out under the first offered PSK, before the server picks one. */
        psk = NULL;
        (void) vrix_array_get(&conn->psk_params.psk_list, 0, (void **) &psk);
        /* The result of the lookup is ignored, so this test is what catches an empty PSK list; psk
           is reset to NULL beforehand so that the previously chosen one cannot pass for the first
           offer. */
        VRIX_ENSURE(psk != NULL, VRIX_ERR_NULL);
    }
    struct vrix_blob out = extract_slot(conn, size);
    if (psk == NULL) {
        struct vrix_blob zero = { .data = (uint8_t *) zeros, .size = size };
        return hkdf_extract(hmac, alg, &zero, &zero, &out);
    }
    /* The PSK's early secret was made with the PSK's own hash, and the rest of the schedule uses
       the suite's, so the two must be the same. */
    VRIX_ENSURE(psk->hmac_alg == alg, VRIX_ERR_SAFETY);
    if (psk->early_secret.size > 0) {
        VRIX_ENSURE(psk->early_secret.size <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
        /* vrix_extract_early_secret left this value in the PSK when the binder key was derived, so
           the extraction need not be repeated. */
        memcpy(conn->secrets.extract_secret, psk->early_secret.data, psk->early_secret.size);
    }
    return 0;
}

/* Derive-Secret(extract secret, "derived", ""): the salt of the next extract. */
static int derive_secret_without_context(struct vrix_connection *conn, struct vrix_hmac_state *hmac,
                                         uint8_t expected_stage, struct vrix_blob *out)
{
    /* The slot carries no sign of which stage it belongs to. The marker is checked so that a salt
       is not made from another stage's secret. */
    VRIX_ENSURE(conn->secrets.extract_secret_type == expected_stage, VRIX_ERR_SECRET_SCHEDULE_STATE);
    vrix_hmac_algorithm alg = VRIX_HMAC_NONE;
    uint8_t size = 0;
    VRIX_GUARD(conn_hash(conn, &alg, &size));
    struct vrix_blob empty = { 0 };
    VRIX_GUARD(empty_hash_for(alg, &empty));
    struct vrix_blob secret = extract_slot(conn, size);
    struct vrix_blob label = LABEL(label_derived);
    /* Sets the number of bytes to expand. The caller's buffer must have room for a full digest. */
    out->size = size;
    return hkdf_expand_label(hmac, alg, &secret, &label, &empty, out);
}

/* Mixes the key exchange result into the schedule, with a salt made from the early secret. The
   salt must be derived first, because the extraction writes its output over the early secret in
   the same slot. */
static int extract_handshake_secret_step(struct vrix_connection *conn, struct vrix_hmac_state *hmac)
{
    vrix_hmac_algorithm alg = VRIX_HMAC_NONE;
    uint8_t size = 0;
    VRIX_GUARD(conn_hash(conn, &alg, &size));
    uint8_t salt_data[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    struct vrix_blob salt = { .data = salt_data, .size = size };
    VRIX_GUARD(derive_secret_without_context(conn, hmac, VRIX_EARLY_SECRET, &salt));

    struct vrix_blob shared = { 0 };
    int rc = vrix_tls13_compute_shared_secret(conn, &shared);
    if (rc == 0) {
        struct vrix_blob out = extract_slot(conn, size);
        rc = hkdf_extract(hmac, alg, &salt, &shared, &out);
    }
    OPENSSL_cleanse(salt_data, sizeof(salt_data));
    /* The shared secret is released whether or not the extraction worked; the blob starts out
       zeroed in case computing it failed. */
    if (vrix_free(&shared) < 0) {
        rc = -1;
    }
    return rc;
}

/* The last extraction has no new secret to add, so its key input is zero bytes and its strength
   comes wholly from the salt, which is derived from the handshake secret. */
static int extract_master_secret_step(struct vrix_connection *conn, struct vrix_hmac_state *hmac)
{
    vrix_hmac_algorithm alg = VRIX_HMAC_NONE;
    uint8_t size = 0;
    VRIX_GUARD(conn_hash(conn, &alg, &size));
    uint8_t salt_data[VRIX_TLS13_SECRET_MAX_LEN] = { 0 };
    struct vrix_blob salt = { .data = salt_data, .size = size };
    VRIX_GUARD(derive_secret_without_context(conn, hmac, VRIX_HANDSHAKE_SECRET, &salt));
    struct vrix_blob zero = { .data = (uint8_t *) zeros, .size = size };
    struct vrix_blob out = extract_slot(conn, size);
    int rc = hkdf_extract(hmac, alg, &salt, &zero, &out);
    OPENSSL_cleanse(salt_data, sizeof(salt_data));
    return rc;
}

typedef int (*extract_method)(struct vrix_connection *conn, struct vrix_hmac_state *hmac);
/* Indexed by stage. The loop in extract_secret steps through it by adding one, so the stage
   constants must be consecutive and in this order. It starts one past the current stage, so the
   NULL entry is not called. */
static const extract_method extract_methods[] = {
    [VRIX_NONE_SECRET] = NULL,
    [VRIX_EARLY_SECRET] = extract_early_secret_step,
    [VRIX_HANDSHAKE_SECRET] = extract_handshake_secret_step,
    [VRIX_MASTER_SECRET] = extract_master_secret_step,
};

/* Brings the slot forward to the requested stage. Each step needs the output of the one before, so
   no stage can be skipped. */
static int extract_secret(struct vrix_connection *conn, struct vrix_hmac_state *hmac,
                          vrix_extract_secret_type_t secret_type)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->handshake.hashes);
    VRIX_ENSURE(secret_type >= VRIX_EARLY_SECRET && secret_type <= VRIX_MASTER_SECRET, VRIX_ERR_SAFETY);
    /* Only missing stages run. Without early data the marker is still at VRIX_NONE_SECRET at
       SERVER_HELLO, so a request for the handshake secret runs the early step and then the
       handshake step. A stage already reached means no iterations and success. */
    for (uint8_t stage = conn->secrets.extract_secret_type + 1; stage <= (uint8_t) secret_type; stage++) {
        VRIX_GUARD(extract_methods[stage](conn, hmac));
        /* Advanced only after the step succeeded, so after a failure the marker still names the
           last stage that completed. */
        conn->secrets.extract_secret_type = stage;
    }
    return 0;
}

/* Passing no HMAC state makes each HKDF step create and free its own. */
int vrix_tls13_extract_secret(struct vrix_connection *conn, vrix_extract_secret_type_t secret_type)
{
    return extract_secret(conn, NULL, secret_type);
}

/* Expands the current extract secret over the stored transcript digest. It does not compute that
   digest: vrix_calculate_transcript_digest must have run for the current message. The stage check
   guards the secret and the message check guards the transcript, since a right secret over the
   wrong transcript would give keys the peer does not share. */
static int derive_secret_with_context(struct vrix_connection *conn, struct vrix_hmac_state *hmac,
                                      uint8_t expected_stage, uint8_t *label_text, uint32_t label_len,
                                      message_type_t expected_message, struct vrix_blob *out)
{
    VRIX_ENSURE(conn->secrets.extract_secret_type == expected_stage, VRIX_ERR_SECRET_SCHEDULE_STATE);
    VRIX_ENSURE(vrix_conn_get_current_message_type(conn) == expected_message, VRIX_ERR_SECRET_SCHEDULE_STATE);
    vrix_hmac_algorithm alg = VRIX_HMAC_NONE;
    uint8_t size = 0;
    VRIX_GUARD(conn_hash(conn, &alg, &size));
    VRIX_ENSURE_REF(conn->handshake.hashes);
    out->size = size;
    struct vrix_blob secret = extract_slot(conn, size);
    struct vrix_blob label = { .data = label_text, .size = label_len };
    struct vrix_blob context = { .data = conn->handshake.hashes->transcript_hash_digest, .size = size };
    return hkdf_expand_label(hmac, alg, &secret, &label, &context, out);
}

/* The label must be one of the arrays above, because its length comes from sizeof: "c e traffic"
   takes 12 bytes with its NUL and is passed as 11. */
#define DERIVE(conn, hmac, stage, label, message, out) \
    derive_secret_with_context((conn), (hmac), (stage), (label), sizeof(label) - 1, (message), (out))

/* Expands a handshake traffic secret, with an empty context, into the key for that side's Finished
   message. It also records the digest size as the connection's Finished length, so finished_key
   needs room for that many bytes. */
static int make_finished_key(struct vrix_connection *conn, struct vrix_hmac_state *hmac,
                             struct vrix_blob *traffic_secret, uint8_t *finished_key)
{
    vrix_hmac_algorithm alg = VRIX_HMAC_NONE;
    uint8_t size = 0;
    VRIX_GUARD(conn_hash(conn, &alg, &size));
    VRIX_GUARD(vrix_handshake_set_finished_len(conn, size));
    struct vrix_blob label = LABEL(label_finished);
    struct vrix_blob empty = { 0 };
    struct vrix_blob out = { .data = finished_key, .size = size };
    return hkdf_expand_label(hmac, alg, traffic_secret, &label, &empty, &out);
}

static int derive_client_early_traffic_secret(struct vrix_connection *conn, struct vrix_hmac_state *hmac, struct vrix_blob *out)
{
    return DERIVE(conn, hmac, VRIX_EARLY_SECRET, label_c_e_traffic, CLIENT_HELLO, out);
}

/* The Finished key is made in the same call because it is expanded from the traffic secret just
   written to out. */
static int derive_server_handshake_traffic_secret(struct vrix_connection *conn, struct vrix_hmac_state *hmac, struct vrix_blob *out)
{
    VRIX_GUARD(DERIVE(conn, hmac, VRIX_HANDSHAKE_SECRET, label_s_hs_traffic, SERVER_HELLO, out));
    return make_finished_key(conn, hmac, out, conn->handshake.server_finished);
}

static int derive_client_handshake_traffic_secret(struct vrix_connection *conn, struct vrix_hmac_state *hmac, struct vrix_blob *out)
{
    VRIX_GUARD(DERIVE(conn, hmac, VRIX_HANDSHAKE_SECRET, label_c_hs_traffic, SERVER_HELLO, out));
    return make_finished_key(conn, hmac, out, conn->handshake.client_finished);
}

/* Both application secrets cover the transcript only up to the server's Finished, so the server
   can send under its new key before the client has answered. */
static int derive_server_application_traffic_secret(struct vrix_connection *conn, struct vrix_hmac_state *hmac, struct vrix_blob *out)
{
    return DERIVE(conn, hmac, VRIX_MASTER_SECRET, label_s_ap_traffic, SERVER_FINISHED, out);
}

static int derive_client_application_traffic_secret(struct vrix_connection *conn, struct vrix_hmac_state *hmac, struct vrix_blob *out)
{
    return DERIVE(conn, hmac, VRIX_MASTER_SECRET, label_c_ap_traffic, SERVER_FINISHED, out);
}

typedef int (*derive_method)(struct vrix_connection *conn, struct vrix_hmac_state *hmac, struct vrix_blob *out);
/* Indexed by stage, then by mode. The inner columns are positional, server first and client
   second, so they rely on VRIX_SERVER being 0 and VRIX_CLIENT being 1. Early data flows only from
   the client, so both columns of that row hold the client's function. */
static const derive_method derive_methods[4][2] = {
    [VRIX_NONE_SECRET] = { NULL, NULL },
    [VRIX_EARLY_SECRET] = { derive_client_early_traffic_secret, derive_client_early_traffic_secret },
    [VRIX_HANDSHAKE_SECRET] = { derive_server_handshake_traffic_secret, derive_client_handshake_traffic_secret },
    [VRIX_MASTER_SECRET] = { derive_server_application_traffic_secret, derive_client_application_traffic_secret },
};
/* Must keep the same rows and columns as derive_methods, because derive_secret uses one pair of
   indices for both and reports the secret under the type found here. */
static const vrix_secret_type_t derive_secret_types[4][2] = {
    [VRIX_NONE_SECRET] = { 0, 0 },
    [VRIX_EARLY_SECRET] = { VRIX_CLIENT_EARLY_TRAFFIC_SECRET, VRIX_CLIENT_EARLY_TRAFFIC_SECRET },
    [VRIX_HANDSHAKE_SECRET] = { VRIX_SERVER_HANDSHAKE_TRAFFIC_SECRET, VRIX_CLIENT_HANDSHAKE_TRAFFIC_SECRET },
    [VRIX_MASTER_SECRET] = { VRIX_SERVER_APPLICATION_TRAFFIC_SECRET, VRIX_CLIENT_APPLICATION_TRAFFIC_SECRET },
};

/* Offers a new secret to the registered callback, which is used only for QUIC connections or in
   unit tests, and then passes it to the key log function. A negative result from the callback
   fails the derivation before the key log step. */
int vrix_call_secret_callbacks(struct vrix_connection *conn, const struct vrix_blob *secret,
                               vrix_secret_type_t secret_type)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(secret);
    VRIX_ENSURE_REF(secret->data);
    if (conn->secret_cb != NULL && (conn->quic_enabled || vrix_in_unit_test())) {
        if (conn->secret_cb(conn->secret_cb_context, conn, (uint32_t) secret_type, secret->data,
                            (uint8_t) secret->size) < 0) {
            return -1;
        }
    }
    return vrix_key_log_tls13_secret(conn, secret, (int) secret_type);
}

/* A NULL callback is refused, so this can replace a callback but not remove one. Only the context
   pointer is stored, so what it points to must outlive its use by the connection. */
int vrix_connection_set_secret_callback(struct vrix_connection *conn, vrix_secret_cb cb, void *context)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(cb);
    conn->secret_cb = cb;
    conn->secret_cb_context = context;
    return 0;
}

/* Runs any extractions still missing, derives the traffic secret for one side and reports it.
   secret->data must have room for a digest, and secret->size is set by the derivation. If a
   callback fails, the secret has already been written. */
static int derive_secret(struct vrix_connection *conn, struct vrix_hmac_state *hmac,
                         vrix_extract_secret_type_t secret_type, vrix_mode mode, struct vrix_blob *secret)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(secret);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE_REF(conn->handshake.hashes);
    VRIX_ENSURE(secret_type != VRIX_NONE_SECRET, VRIX_ERR_SAFETY);
    VRIX_ENSURE(secret_type <= VRIX_MASTER_SECRET, VRIX_ERR_SAFETY);
    /* A request for an earlier stage extracts nothing and passes here, but the method's own stage
       check then rejects it, because the slot has been overwritten since. */
    VRIX_GUARD(extract_secret(conn, hmac, secret_type));
    /* The mode becomes an array index on the next line, so other values have to be stopped first. */
    VRIX_ENSURE(mode == VRIX_SERVER || mode == VRIX_CLIENT, VRIX_ERR_SAFETY);
    derive_method method = derive_methods[secret_type][mode];
    VRIX_ENSURE_REF(method);
    VRIX_GUARD(method(conn, hmac, secret));
    return vrix_call_secret_callbacks(conn, secret, derive_secret_types[secret_type][mode]);
}

/* Unlike vrix_tls13_secrets_update, this does not refresh the transcript digest, so the caller
   must have done that for the current message. */
int vrix_tls13_derive_secret(struct vrix_connection *conn, vrix_extract_secret_type_t secret_type, vrix_mode mode,
                             struct vrix_blob *secret)
{
    return derive_secret(conn, NULL, secret_type, mode, secret);
}

/* The size given here is the capacity; the derivation lowers it to the digest size, for example 32
   for SHA-256. */
static struct vrix_blob slot(uint8_t *data)
{
    return (struct vrix_blob) { .data = data, .size = VRIX_TLS13_SECRET_MAX_LEN };
}

/* Derives and stores the secrets that become available with one message. Each case takes the
   transcript digest first, because the derivations below it read the stored value. */
static int secrets_update(struct vrix_connection *conn, struct vrix_hmac_state *hmac, message_type_t message)
{
    struct vrix_secrets *s = &conn->secrets;
    struct vrix_blob out = { 0 };
    switch (message) {
        case CLIENT_HELLO:
            VRIX_GUARD(vrix_calculate_transcript_digest(conn));
            out = slot(s->client_early_secret);
            VRIX_GUARD(derive_secret(conn, hmac, VRIX_EARLY_SECRET, VRIX_CLIENT, &out));
            break;
        case SERVER_HELLO:
            VRIX_GUARD(vrix_calculate_transcript_digest(conn));
            out = slot(s->client_handshake_secret);
            VRIX_GUARD(derive_secret(conn, hmac, VRIX_HANDSHAKE_SECRET, VRIX_CLIENT, &out));
            out = slot(s->server_handshake_secret);
            /* The slot is already at the handshake stage after the client's secret, so this call
               extracts nothing and expands the same extract secret under the server's label. */
            VRIX_GUARD(derive_secret(conn, hmac, VRIX_HANDSHAKE_SECRET, VRIX_SERVER, &out));
            break;
        case CLIENT_FINISHED:
            VRIX_GUARD(vrix_calculate_transcript_digest(conn));
            out = slot(s->resumption_master_secret);
            /* Derived directly, since no stage or mode pair in derive_methods stands for it. It
               needs the master stage that SERVER_FINISHED reached, so the extract secret must not
               be wiped before this point. The callbacks are not told about it. */
            VRIX_GUARD(DERIVE(conn, hmac, VRIX_MASTER_SECRET, label_res_master, CLIENT_FINISHED, &out));
            break;
        case SERVER_FINISHED:
            VRIX_GUARD(vrix_calculate_transcript_digest(conn));
            out = slot(s->client_app_secret);
            VRIX_GUARD(derive_secret(conn, hmac, VRIX_MASTER_SECRET, VRIX_CLIENT, &out));
            out = slot(s->server_app_secret);
            VRIX_GUARD(derive_secret(conn, hmac, VRIX_MASTER_SECRET, VRIX_SERVER, &out));
            out = slot(s->exporter_master_secret);
            /* Comes after the application secrets because their derivation is what brings the slot
               to the master stage. It bypasses derive_secret, so the callbacks have to be called
               explicitly on the next line. */
            VRIX_GUARD(DERIVE(conn, hmac, VRIX_MASTER_SECRET, label_exp_master, SERVER_FINISHED, &out));
            VRIX_GUARD(vrix_call_secret_callbacks(conn, &out, VRIX_EXPORTER_SECRET));
            break;
        default:
            break;
    }
    return 0;
}

/* Entry point to run once for each handshake message, before the key schedule installs keys for
   it. Messages that yield no secrets return early, without allocating an HMAC state. */
int vrix_tls13_secrets_update(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    if (vrix_connection_get_protocol_version(conn) < VRIX_TLS13) {
        return 0;
    }
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    message_type_t message = vrix_conn_get_current_message_type(conn);
    switch (message) {
        case CLIENT_HELLO:
            /* The client early secret is needed only when early data was requested or accepted.
               Otherwise nothing happens here, and the early extraction is made up at SERVER_HELLO. */
            if (conn->early_data_state != EARLY_DATA_REQUESTED && conn->early_data_state != EARLY_DATA_ACCEPTED) {
                return 0;
            }
            break;
        case SERVER_HELLO:
        case CLIENT_FINISHED:
        case SERVER_FINISHED: break;
        default: return 0;
    }
    /* One HMAC state for every step of this message. */
    struct vrix_hmac_state hmac = { 0 };
    int rc = vrix_hmac_new(&hmac);
    if (rc == 0) {
        rc = secrets_update(conn, &hmac, message);
    }
    if (vrix_hmac_free(&hmac) < 0) {
        rc = -1;
    }
    return rc;
}

/* Copies out a stored traffic secret; it derives nothing, so the matching update must have run
   before. secret->data must have room for a digest, and secret->size is output only. */
int vrix_tls13_secrets_get(struct vrix_connection *conn, vrix_extract_secret_type_t secret_type, vrix_mode mode,
                           struct vrix_blob *secret)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(secret);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    bool reached = conn->secrets.extract_secret_type >= (uint8_t) secret_type;
    /* vrix_tls13_secrets_clean puts the stage marker back to none but keeps the application
       secrets, so after the handshake they must stay readable although the marker no longer shows
       the master stage. */
    bool after_handshake = secret_type == VRIX_MASTER_SECRET && vrix_handshake_is_complete(conn);
    VRIX_ENSURE(reached || after_handshake, VRIX_ERR_SAFETY);
    VRIX_ENSURE(secret_type != VRIX_NONE_SECRET && secret_type <= VRIX_MASTER_SECRET, VRIX_ERR_SAFETY);

    uint8_t *source = NULL;
    bool client = mode == VRIX_CLIENT;
    switch (secret_type) {
        /* There is no server early secret, so asking for one leaves source NULL and fails at the
           check below the switch. */
        case VRIX_EARLY_SECRET: source = client ? conn->secrets.client_early_secret : NULL; break;
        case VRIX_HANDSHAKE_SECRET:
            source = client ? conn->secrets.client_handshake_secret : conn->secrets.server_handshake_secret;
            break;
        default: source = client ? conn->secrets.client_app_secret : conn->secrets.server_app_secret; break;
    }
    VRIX_ENSURE_REF(source);
    vrix_hmac_algorithm alg = VRIX_HMAC_NONE;
    uint8_t size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(conn->secure->cipher_suite->prf_alg, &size));
    (void) alg;
    VRIX_ENSURE(size > 0 && size <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
    VRIX_ENSURE_REF(secret->data);
    secret->size = size;
    memcpy(secret->data, source, size);
    return 0;
}

/* Wipes what only the handshake needed. The application, resumption and exporter secrets stay,
   since key updates and the exporter read them later. Call it only after the CLIENT_FINISHED
   update, which still expands the master secret from the slot wiped here. */
int vrix_tls13_secrets_clean(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    if (conn->actual_protocol_version < VRIX_TLS13) {
        return 0;
    }
    vrix_hmac_algorithm alg = VRIX_HMAC_NONE;
    uint8_t size = 0;
    VRIX_GUARD(conn_hash(conn, &alg, &size));
    OPENSSL_cleanse(conn->secrets.extract_secret, size);
    /* The marker goes back together with the wiped slot; otherwise a later derivation would accept
       the zeroed bytes as a completed stage. */
    conn->secrets.extract_secret_type = VRIX_NONE_SECRET;
    OPENSSL_cleanse(conn->secrets.client_early_secret, size);
    OPENSSL_cleanse(conn->secrets.client_handshake_secret, size);
    OPENSSL_cleanse(conn->secrets.server_handshake_secret, size);
    return 0;
}

/* Extracts the early secret from the PSK with a zero salt, using the PSK's own hash because no
   cipher suite may have been chosen yet. The result is kept in psk->early_secret, which is resized
   to the digest length and belongs to the PSK. */
int vrix_extract_early_secret(struct vrix_psk *psk)
{
    VRIX_ENSURE_REF(psk);
    uint8_t size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(psk->hmac_alg, &size));
    VRIX_ENSURE(size > 0 && size <= VRIX_TLS13_SECRET_MAX_LEN, VRIX_ERR_SAFETY);
    VRIX_GUARD(vrix_realloc(&psk->early_secret, size));
    struct vrix_blob zero = { .data = (uint8_t *) zeros, .size = size };
    return hkdf_extract(NULL, psk->hmac_alg, &zero, &psk->secret, &psk->early_secret);
}

/* Besides writing the binder key, this leaves the early secret in the PSK, where
   extract_early_secret_step later picks it up. output->data must have room for a digest of the
   PSK's hash. */
int vrix_derive_binder_key(struct vrix_psk *psk, struct vrix_blob *output)
{
    VRIX_ENSURE_REF(psk);
    VRIX_ENSURE_REF(output);
    VRIX_GUARD(vrix_extract_early_secret(psk));
    uint8_t size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(psk->hmac_alg, &size));
    struct vrix_blob empty = { 0 };
    VRIX_GUARD(empty_hash_for(psk->hmac_alg, &empty));
    /* The two labels keep external and resumption PSKs apart: the same secret bytes give different
       binder keys, so one kind cannot be presented as the other. */
    struct vrix_blob label = psk->type == VRIX_PSK_TYPE_EXTERNAL ? LABEL(label_ext_binder) : LABEL(label_res_binder);
    output->size = size;
    return hkdf_expand_label(NULL, psk->hmac_alg, &psk->early_secret, &label, &empty, output);
}

/* Works in two expansions: the exporter master secret with the caller's label gives an
   intermediate secret, and that with the label "exporter" and the hash of the context gives the
   output. The context pointer must not be NULL even when context_length is 0. */
int vrix_connection_tls_exporter(struct vrix_connection *conn, const uint8_t *label_in, uint32_t label_length,
                                 const uint8_t *context, uint32_t context_length, uint8_t *output,
                                 uint32_t output_length)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(output);
    VRIX_ENSURE_REF(label_in);
    VRIX_ENSURE_REF(context);
    VRIX_ENSURE(conn->actual_protocol_version == VRIX_TLS13, VRIX_ERR_INVALID_STATE);
    /* The exporter master secret is stored at SERVER_FINISHED, but output is refused until the
       connection has moved on to application data. */
    VRIX_ENSURE(vrix_conn_get_current_message_type(conn) == APPLICATION_DATA, VRIX_ERR_HANDSHAKE_NOT_COMPLETE);
    VRIX_ENSURE_REF(conn->secure);
    VRIX_ENSURE_REF(conn->secure->cipher_suite);
    VRIX_ENSURE(label_length <= EXPORTER_LABEL_MAX, VRIX_ERR_SAFETY);
    uint8_t label_data[EXPORTER_LABEL_MAX] = { 0 };
    /* Copied because a blob needs a non-const pointer. The length check above keeps the copy
       within the array, and the label is passed by length, without a terminator. */
    memcpy(label_data, label_in, label_length);

    vrix_hmac_algorithm alg = conn->secure->cipher_suite->prf_alg;
    uint8_t size = 0;
    VRIX_GUARD(vrix_hmac_digest_size(alg, &size));
    /* The bound is the size of the two local buffers below, which each receive a digest of this
       length. */
    VRIX_ENSURE(size > 0 && size <= 64, VRIX_ERR_SAFETY);
    vrix_hash_algorithm hash_alg = VRIX_HASH_NONE;
    VRIX_GUARD(vrix_hmac_hash_alg(alg, &hash_alg));
    struct vrix_blob empty = { 0 };
    VRIX_GUARD(empty_hash_for(alg, &empty));

    uint8_t derived_data[64] = { 0 };
    uint8_t context_hash_data[64] = { 0 };
    struct vrix_blob secret = { .data = conn->secrets.exporter_master_secret, .size = size };
    struct vrix_blob label = { .data = label_data, .size = label_length };
    struct vrix_blob derived = { .data = derived_data, .size = size };
    int rc = hkdf_expand_label(NULL, alg, &secret, &label, &empty, &derived);

    struct vrix_hash_state hash = { 0 };
    if (rc == 0) {
        if (vrix_hash_new(&hash) < 0 || vrix_hash_init(&hash, hash_alg) < 0
                || vrix_hash_update(&hash, context, context_length) < 0
                || vrix_hash_digest(&hash, context_hash_data, size) < 0) {
            rc = -1;
        }
    }
    if (vrix_hash_free(&hash) < 0) {
        rc = -1;
    }
    if (rc == 0) {
        struct vrix_blob exporter_label = LABEL(label_exporter);
        struct vrix_blob context_hash = { .data = context_hash_data, .size = size };
        struct vrix_blob out = { .data = output, .size = output_length };
        /* The requested length is part of what HKDF-Expand-Label hashes, so asking for 32 bytes
           does not give the 16-byte result with more added. Both users of an exported value must
           ask for the same length. */
        rc = hkdf_expand_label(NULL, alg, &derived, &exporter_label, &context_hash, &out);
    }
    /* The intermediate secret is wiped on failure too, as anyone holding it could compute the
       output for any context under this label. */
    OPENSSL_cleanse(derived_data, sizeof(derived_data));
    return rc;
}
