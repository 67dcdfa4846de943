/*
 * Builds, configures, recycles and destroys the TLS connection record. Creation allocates the
 * record, binds the default configuration, lays some stuffers over arrays inside the record and
 * finishes through the same wipe that later readies a used connection for another session. The
 * wipe sets aside reusable buffers, hash state and crypto parameters, zeroes the record, rebinds
 * the configuration and puts the saved parts back, so anything the record owns must be freed or
 * saved before the zeroing. Binding a configuration derives the certificate validator, host name
 * check, fragment length and PSK mode from it. Handshake memory can be dropped early, and a later
 * wipe recreates it.
 */
#include "vrix/vrix_connection.h"

#include <string.h>
#include <strings.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_signature_scheme.h"
#include "vrix/vrix_socket.h"
#include "vrix/vrix_tls13.h"

/* Indexed by the negotiated maximum fragment length code, so code 2 gives 1024 bytes. Code 0 means
   nothing was negotiated, and the setter below skips the lookup for it. */
static const uint16_t mfl_code_to_length[VRIX_TLS_MAX_FRAG_LEN_EXT_COUNT] = {
    VRIX_DEFAULT_FRAGMENT_LENGTH, 512, 1024, 2048, 4096,
};

/* A growable stuffer that owns no memory yet. */
static void stuffer_growable_empty(struct vrix_stuffer *s)
{
    *s = (struct vrix_stuffer) { .owned = 1, .growable = 1 };
}

/* Lays a stuffer over memory the caller keeps owning. In this code that memory is an array inside
   the connection, so the stuffer is valid only while the connection stays at its address. */
static int stuffer_over(struct vrix_stuffer *s, uint8_t *data, uint32_t size)
{
    struct vrix_blob b = { 0 };
    VRIX_GUARD(vrix_blob_init(&b, data, size));
    return vrix_stuffer_init(s, &b);
}

/* Sets the largest fragment to send, lowered without an error to the negotiated limit: with code
   2, a request for 4096 is stored as 1024. Applications reach it through the throughput and
   latency presets, and bind_config calls it for a configured length. */
int vrix_connection_set_max_fragment_length(struct vrix_connection *conn, uint16_t max_frag_length)
{
    VRIX_ENSURE_REF(conn);
    if (conn->negotiated_mfl_code) {
        /* The code is used as an array index next, so an out-of-range value must stop here. */
        VRIX_ENSURE(conn->negotiated_mfl_code < VRIX_TLS_MAX_FRAG_LEN_EXT_COUNT, VRIX_ERR_SAFETY);
        uint16_t cap = mfl_code_to_length[conn->negotiated_mfl_code];
        if (max_frag_length > cap) {
            max_frag_length = cap;
        }
    }
    conn->max_outgoing_fragment_length = max_frag_length;
    /* An output buffer that already exists is grown to hold one record of the new size. It is not
       shrunk for a smaller fragment, and when nothing is allocated yet there is nothing to adjust. */
    if (conn->out.blob.allocated > 0) {
        uint16_t max_record = 0;
        VRIX_GUARD(vrix_record_max_write_size(conn, max_frag_length, &max_record));
        if (conn->out.blob.size < max_record) {
            VRIX_GUARD(vrix_stuffer_resize(&conn->out, max_record));
        }
    }
    return 0;
}

/* Folds ASCII letters only and does not depend on the locale, so other bytes must match exactly. */
static uint8_t ascii_lower(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? (uint8_t) (c - 'A' + 'a') : c;
}

/* Reads len bytes from both strings without looking for a terminator; the caller must have checked
   that both are that long. */
static bool equal_ignoring_case(const char *a, const char *b, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        if (ascii_lower((uint8_t) a[i]) != ascii_lower((uint8_t) b[i])) {
            return false;
        }
    }
    return true;
}

/* Host name check that bind_config installs when the configuration has no callback, with the
   connection itself as data. It returns 1 when the name equals the connection's server name,
   ignoring case, or covers it with a leading wildcard. A null argument or an unset server name
   gives 0, so a connection that never named its server accepts no host. */
uint8_t vrix_default_verify_host(const char *host_name, size_t len, void *data)
{
    struct vrix_connection *conn = data;
    if (host_name == NULL || conn == NULL) {
        return 0;
    }
    const char *server_name = conn->server_name;
    /* The bounded length keeps the scan inside the array even if no terminator is found. */
    size_t server_len = strnlen(server_name, sizeof(conn->server_name));
    if (server_len == 0) {
        return 0;
    }
    if (len == server_len && equal_ignoring_case(host_name, server_name, len)) {
        return 1;
    }
    /* What is left must be a wildcard: a star, a dot and at least one more character. The length
       test comes first because it also guards the two index reads and the len - 2 below. */
    if (len < 3 || host_name[0] != '*' || host_name[1] != '.') {
        return 0;
    }
    /* A wildcard stands for exactly one label, and never for all but a top-level label:
     * "*.com" would vouch for every name under a public suffix. */
    if (memchr(host_name + 2, '.', len - 2) == NULL) {
        return 0;
    }
    const char *suffix = memchr(server_name, '.', server_len);
    if (suffix == NULL) {
        return 0;
    }
    size_t suffix_len = server_len - (size_t) (suffix - server_name);
    if (len != suffix_len + 1) {
        return 0;
    }
    /* Skipping only the star leaves the pattern's dot lined up with the suffix's dot. */
    return equal_ignoring_case(host_name + 1, suffix, suffix_len) ? 1 : 0;
}

/* Derives the connection's per-configuration state and then stores the configuration pointer. The
   new validator is built in a local variable and the fallible setters run under saved values, so
   the old validator and host callback are replaced only after those steps succeed. The
   configuration is referenced, not copied, so it must outlive its use by the connection. */
static int bind_config(struct vrix_connection *conn, struct vrix_config *config)
{
    /* Every refusal comes before anything changes, so a refused binding leaves the
     * connection as it was. */
    if (conn->security_policy_override != NULL) {
        /* A policy set on the connection itself takes precedence, so the configuration's
           certificates have to satisfy that policy too. */
        VRIX_GUARD(vrix_config_validate_loaded_certificates(config, conn->security_policy_override));
    }
    if (conn->mode == VRIX_CLIENT) {
        /* A client may have at most one default certificate; a server is not limited here. */
        VRIX_ENSURE(vrix_config_get_num_default_certs(config) <= 1, VRIX_ERR_TOO_MANY_CERTIFICATES);
    }
    /* Certificates without a local private key are acceptable only when an asynchronous key
       callback can do the signing. */
    VRIX_ENSURE(!config->no_signing_key || config->async_pkey_cb != NULL, VRIX_ERR_NO_PRIVATE_KEY);

    struct vrix_x509_validator validator = { 0 };
    vrix_verify_host_fn host_fn = NULL;
    void *host_data = NULL;
    /* With validation disabled host_fn stays NULL, which further down means that the connection's
       present host callback is left untouched. */
    if (config->disable_x509_verification) {
        VRIX_GUARD(vrix_x509_validator_init_no_x509_validation(&validator));
    } else {
        VRIX_GUARD(vrix_x509_validator_init(&validator, &config->trust_store, config->check_ocsp));
        /* A callback the application set on the connection wins over both the configuration's
           callback and the default one. */
        if (!conn->verify_host_fn_overridden) {
            if (config->verify_host_fn != NULL) {
                host_fn = config->verify_host_fn;
                host_data = config->data_for_verify_host;
            } else {
                host_fn = vrix_default_verify_host;
                host_data = conn;
            }
        }
        /* From here on the local validator must be wiped on each failure path, because the
           connection does not own it yet. */
        if (config->max_verify_depth_set
                && vrix_x509_validator_set_max_chain_depth(&validator, config->max_verify_cert_chain_depth) < 0) {
            (void) vrix_x509_validator_wipe(&validator);
            return -1;
        }
    }

    /* The setters below write straight into the connection and can fail part way, so the old
       values are kept for the rollback. */
    uint16_t saved_tickets = conn->tickets_to_send;
    uint16_t saved_fragment = conn->max_outgoing_fragment_length;
    vrix_psk_type saved_psk_type = conn->psk_params.type;
    int rc = 0;
    conn->tickets_to_send = config->initial_tickets_to_send;
    if (config->max_fragment_length != 0) {
        rc = vrix_connection_set_max_fragment_length(conn, config->max_fragment_length);
    }
    /* The configured PSK mode applies only while no PSK has been added and the application has not
       chosen a mode itself. The override flag is then put back to 0, so a mode taken from a
       configuration does not count as the application's choice and a later binding can replace it. */
    if (rc == 0 && conn->psk_params.psk_list.num_elements == 0 && !conn->psk_mode_overridden) {
        rc = vrix_connection_set_psk_mode(conn, (vrix_psk_mode) config->psk_mode);
        conn->psk_mode_overridden = 0;
    }
    if (rc == 0 && config->quic_enabled) {
        rc = vrix_connection_enable_quic(conn);
    }
    if (rc != 0) {
        conn->tickets_to_send = saved_tickets;
        conn->max_outgoing_fragment_length = saved_fragment;
        conn->psk_params.type = saved_psk_type;
        (void) vrix_x509_validator_wipe(&validator);
        return -1;
    }
    /* Binding only ever turns this on: a later configuration without a buffer size override does
       not switch it off again. */
    if (config->send_buffer_size_override != 0) {
        conn->multirecord_send = 1;
    }
    /* A request the user made counts in both modes, while one the library made by itself counts
       only for a client. */
    conn->request_ocsp_status = config->ocsp_status_requested_by_user
            || (conn->mode == VRIX_CLIENT && config->ocsp_status_requested_by_vrix);

    /* The old validator is released before the struct copy overwrites it. After the copy the
       connection owns the contents, so the local validator must not be wiped any more. */
    VRIX_GUARD(vrix_x509_validator_wipe(&conn->x509_validator));
    conn->x509_validator = validator;
    if (host_fn != NULL) {
        conn->verify_host_fn = host_fn;
        conn->data_for_verify_host = host_data;
    }
    if (config->disable_x509_intent_verification) {
        conn->x509_intent_verification_disabled = 1;
    }
    conn->config = config;
    return 0;
}

/* Public entry to bind_config. Null arguments are refused, and a failed call leaves the previous
   configuration pointer in place. */
int vrix_connection_set_config(struct vrix_connection *conn, struct vrix_config *config)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(config);
    /* Binding the same pointer again does nothing, so values changed inside a configuration after
       it was bound are not derived anew by repeating this call. */
    if (conn->config == config) {
        return 0;
    }
    return bind_config(conn, config);
}

/* Resets the record to its starting values and rebinds the configuration. The memset frees
   nothing: the caller must already have released or copied out each owned pointer, as
   vrix_connection_wipe does. */
static void vrix_connection_zero(struct vrix_connection *conn, vrix_mode mode, struct vrix_config *config)
{
    memset(conn, 0, sizeof(*conn));
    conn->mode = mode;
    conn->max_outgoing_fragment_length = VRIX_DEFAULT_FRAGMENT_LENGTH;
    conn->handshake.end_of_messages = APPLICATION_DATA;
    /* The configuration was accepted before; it stays in force even if rebuilding what the
     * binding derives from it fails now. */
    if (config != NULL && bind_config(conn, config) < 0) {
        conn->config = config;
    }
}

/* Returns a ready connection, or NULL with nothing left allocated if the cleanup succeeds. The
   final wipe creates the crypto parameters and sets the defaults, so a new connection and a
   recycled one start from the same state. */
struct vrix_connection *vrix_connection_new(vrix_mode mode)
{
    struct vrix_connection *conn = NULL;
    VRIX_GUARD_PTR(vrix_alloc_object((uint8_t **) (void *) &conn, sizeof(struct vrix_connection)));

    /* This first binding runs before the mode is stored; the wipe at the end binds the same
       configuration again under the requested mode. If it fails, only the bare record needs
       freeing. */
    if (vrix_connection_set_config(conn, vrix_fetch_default_config()) < 0) {
        (void) vrix_free_object((uint8_t **) (void *) &conn, sizeof(struct vrix_connection));
        return NULL;
    }
    conn->mode = mode;
    /* From here each step runs only if the one before it succeeded, and a single failure path
       hands the record to vrix_connection_free. That function must therefore cope with a partly
       built connection. */
    int rc = stuffer_over(&conn->alert_in, conn->alert_in_data, sizeof(conn->alert_in_data));
    if (rc == 0) {
        rc = stuffer_over(&conn->client_ticket_to_decrypt, conn->ticket_ext_data, sizeof(conn->ticket_ext_data));
    }
    if (rc == 0) {
        rc = vrix_prf_new(conn);
    }
    if (rc == 0) {
        rc = vrix_handshake_hashes_new(&conn->handshake.hashes);
    }
    if (rc == 0) {
        rc = stuffer_over(&conn->header_in, conn->header_in_data, sizeof(conn->header_in_data));
    }
    if (rc == 0) {
        /* These three must be valid growable stuffers before the wipe, which wipes and resizes
           them and then carries them over the zeroing. */
        stuffer_growable_empty(&conn->out);
        stuffer_growable_empty(&conn->buffer_in);
        stuffer_growable_empty(&conn->handshake.io);
        rc = vrix_connection_wipe(conn);
    }
    if (rc != 0) {
        (void) vrix_connection_free(conn);
        return NULL;
    }
    return conn;
}

/* Frees the blobs in order and stops at the first failure, leaving the later ones allocated. */
static int free_blob_list(struct vrix_blob *const *blobs, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        VRIX_GUARD(vrix_free(blobs[i]));
    }
    return 0;
}

/* Frees the key exchange shares of both sides. A KEM group share has two halves, a KEM part and an
   ECC part, and each has to be freed separately. */
int vrix_connection_wipe_all_keyshares(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_ecc_evp_params_free(&conn->kex_params.server_ecc_evp_params));
    VRIX_GUARD(vrix_ecc_evp_params_free(&conn->kex_params.client_ecc_evp_params));
    VRIX_GUARD(vrix_kem_free(&conn->kex_params.server_kem_group_params.kem_params));
    VRIX_GUARD(vrix_ecc_evp_params_free(&conn->kex_params.server_kem_group_params.ecc_params));
    VRIX_GUARD(vrix_kem_free(&conn->kex_params.client_kem_group_params.kem_params));
    VRIX_GUARD(vrix_ecc_evp_params_free(&conn->kex_params.client_kem_group_params.ecc_params));
    return 0;
}

/* Releases key material and peer certificates; used by both the wipe and the final free. The
   validator is wiped as well, so certificates can be checked again only after a configuration has
   been bound, which the wipe does through vrix_connection_zero. */
int vrix_connection_wipe_keys(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_pkey_free(&conn->handshake_params.server_public_key));
    /* Reset to an empty key, so that a second pass, such as a free after a wipe, does not see the
       released one. */
    conn->handshake_params.server_public_key = (struct vrix_pkey) { 0 };
    VRIX_GUARD(vrix_pkey_free(&conn->handshake_params.client_public_key));
    conn->handshake_params.client_public_key = (struct vrix_pkey) { 0 };
    VRIX_GUARD(vrix_x509_validator_wipe(&conn->x509_validator));
    VRIX_GUARD(vrix_dh_params_free(&conn->kex_params.server_dh_params));
    VRIX_GUARD(vrix_connection_wipe_all_keyshares(conn));
    VRIX_GUARD(vrix_kem_free(&conn->kex_params.kem_params));
    VRIX_GUARD(vrix_free(&conn->kex_params.client_key_exchange_message));
    VRIX_GUARD(vrix_free(&conn->handshake_params.client_cert_chain));
    VRIX_GUARD(vrix_free(&conn->ct_response));
    return 0;
}

/* Undoes socket changes made for corked I/O and then drops the library's own contexts. The restore
   must come first, while those contexts still exist. */
static int vrix_connection_wipe_io(struct vrix_connection *conn)
{
    /* Compared with 1 because the query can also return a negative error value, which would count
       as true. */
    if (vrix_connection_is_managed_corked(conn) == 1) {
        /* The receive side may be the application's own even when the send side is ours. */
        if (conn->managed_recv_io) {
            VRIX_GUARD(vrix_socket_read_restore(conn));
        }
        VRIX_GUARD(vrix_socket_write_restore(conn));
    }
    VRIX_GUARD(vrix_connection_release_io_context(conn, VRIX_IO_RECV, true));
    VRIX_GUARD(vrix_connection_release_io_context(conn, VRIX_IO_SEND, true));
    return 0;
}

/* Returns the connection to the state of a new one while keeping its mode, configuration and
   reusable allocations. Settings the application made on the connection, such as its context, host
   callback or I/O callbacks, are lost and must be made again. An error part way leaves the
   connection partly wiped. */
int vrix_connection_wipe(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    vrix_mode mode = conn->mode;
    struct vrix_config *config = conn->config;

    /* The hashes, PRF space and initial parameters may be gone after
       vrix_connection_free_handshake, so each is created again when missing and otherwise cleared
       for reuse. */
    if (conn->handshake.hashes == NULL) {
        VRIX_GUARD(vrix_handshake_hashes_new(&conn->handshake.hashes));
    }
    VRIX_GUARD(vrix_handshake_hashes_wipe(conn->handshake.hashes));
    if (conn->prf_space == NULL) {
        VRIX_GUARD(vrix_prf_new(conn));
    }
    VRIX_GUARD(vrix_prf_wipe(conn));
    if (conn->initial == NULL) {
        VRIX_GUARD(vrix_crypto_parameters_new(&conn->initial));
    } else {
        VRIX_GUARD(vrix_crypto_parameters_wipe(conn->initial));
    }
    if (conn->secure == NULL) {
        VRIX_GUARD(vrix_crypto_parameters_new(&conn->secure));
    } else {
        VRIX_GUARD(vrix_crypto_parameters_wipe(conn->secure));
    }

    VRIX_GUARD(vrix_connection_wipe_keys(conn));

    /* Contents are wiped before any stuffer is freed or resized, while the memory that held them
       is still reachable. */
    VRIX_GUARD(vrix_stuffer_wipe(&conn->alert_in));
    VRIX_GUARD(vrix_stuffer_wipe(&conn->client_ticket_to_decrypt));
    VRIX_GUARD(vrix_stuffer_wipe(&conn->handshake.io));
    VRIX_GUARD(vrix_stuffer_wipe(&conn->post_handshake.in));
    VRIX_GUARD(vrix_blob_zero(&conn->client_hello.raw_message));
    VRIX_GUARD(vrix_stuffer_wipe(&conn->header_in));
    VRIX_GUARD(vrix_stuffer_wipe(&conn->buffer_in));
    VRIX_GUARD(vrix_stuffer_wipe(&conn->out));

    /* These two are not carried over the zeroing, so they must be freed here or their memory would
       leak. */
    VRIX_GUARD(vrix_stuffer_free(&conn->post_handshake.in));
    VRIX_GUARD(vrix_stuffer_free(&conn->in));

    VRIX_GUARD(vrix_psk_parameters_wipe(&conn->psk_params));
    VRIX_GUARD(vrix_async_offload_op_free(conn));
    VRIX_GUARD(vrix_connection_wipe_io(conn));

    struct vrix_blob *const owned[] = {
        &conn->client_ticket, &conn->status_response, &conn->application_protocols_overridden,
        &conn->our_quic_transport_parameters, &conn->peer_quic_transport_parameters,
        &conn->server_early_data_context, &conn->tls13_ticket_session_secret, &conn->cookie,
        &conn->cert_authorities,
    };
    VRIX_GUARD(free_blob_list(owned, sizeof(owned) / sizeof(owned[0])));

    /* The handshake buffer is kept at full record size for the next handshake, while the input and
       output buffers are emptied and grow again on demand. */
    VRIX_GUARD(vrix_stuffer_resize(&conn->handshake.io, VRIX_TLS_MAXIMUM_RECORD_LENGTH));
    VRIX_GUARD(vrix_client_hello_free_raw_message(&conn->client_hello));
    VRIX_GUARD(vrix_stuffer_resize(&conn->buffer_in, 0));
    VRIX_GUARD(vrix_stuffer_resize(&conn->out, 0));

    conn->context = NULL;
    conn->verify_host_fn = NULL;
    conn->data_for_verify_host = NULL;
    conn->verify_host_fn_overridden = 0;

    /* Shallow copies that carry ownership across the memset. Something new that should survive a
       wipe needs both a copy here and a matching restore below. */
    struct vrix_stuffer alert_in = conn->alert_in;
    struct vrix_stuffer client_ticket_to_decrypt = conn->client_ticket_to_decrypt;
    struct vrix_stuffer handshake_io = conn->handshake.io;
    struct vrix_stuffer header_in = conn->header_in;
    struct vrix_stuffer buffer_in = conn->buffer_in;
    struct vrix_stuffer out = conn->out;
    struct vrix_handshake_hashes *hashes = conn->handshake.hashes;
    struct vrix_prf_working_space *prf_space = conn->prf_space;
    struct vrix_crypto_parameters *initial = conn->initial;
    struct vrix_crypto_parameters *secure = conn->secure;

    /* This also clears the override flags, so the rebinding inside installs the configuration's
       host callback or the default one. */
    vrix_connection_zero(conn, mode, config);

    /* The fixed-array stuffers point into the record itself, which did not move. */
    conn->alert_in = alert_in;
    conn->client_ticket_to_decrypt = client_ticket_to_decrypt;
    conn->handshake.io = handshake_io;
    conn->header_in = header_in;
    conn->buffer_in = buffer_in;
    conn->out = out;
    stuffer_growable_empty(&conn->in);

    conn->handshake.hashes = hashes;
    conn->prf_space = prf_space;
    conn->initial = initial;
    conn->secure = secure;
    /* Both directions start on the initial parameters. These two pointers only borrow; ownership
       stays with the initial and secure fields. */
    conn->client = initial;
    conn->server = initial;
    /* Points at a placeholder scheme, so code that reads a scheme before one is negotiated does
       not follow a null pointer. */
    conn->handshake_params.server_cert_sig_scheme = &vrix_null_sig_scheme;
    conn->handshake_params.client_cert_sig_scheme = &vrix_null_sig_scheme;

    VRIX_GUARD(vrix_psk_parameters_init(&conn->psk_params));
    conn->server_keying_material_lifetime = VRIX_TLS13_SERVER_KEYING_MATERIAL_LIFETIME;
    VRIX_GUARD(vrix_handshake_require_all_hashes(&conn->handshake));

    /* Each side knows only its own highest version at this point. The client also takes that as
       the working version, while the server leaves it unknown. */
    if (conn->mode == VRIX_SERVER) {
        conn->server_protocol_version = vrix_highest_protocol_version;
        conn->client_protocol_version = VRIX_UNKNOWN_PROTOCOL_VERSION;
        conn->actual_protocol_version = VRIX_UNKNOWN_PROTOCOL_VERSION;
    } else {
        conn->server_protocol_version = VRIX_UNKNOWN_PROTOCOL_VERSION;
        conn->client_protocol_version = vrix_highest_protocol_version;
        conn->actual_protocol_version = vrix_highest_protocol_version;
    }
    conn->blinding = VRIX_BUILT_IN_BLINDING;
    conn->session_ticket_status = 0;
    return 0;
}

/* Drops memory that only the handshake needed while the connection lives on. A later
   vrix_connection_wipe recreates what it finds missing. */
int vrix_connection_free_handshake(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_handshake_hashes_free(&conn->handshake.hashes));
    VRIX_GUARD(vrix_prf_free(conn));
    /* The initial parameters may go only when neither direction still points at them; otherwise
       the connection would go on using freed memory. */
    if (conn->client != conn->initial && conn->server != conn->initial) {
        VRIX_GUARD(vrix_crypto_parameters_free(&conn->initial));
    }
    VRIX_GUARD(vrix_stuffer_wipe(&conn->handshake.io));
    VRIX_GUARD(vrix_blob_zero(&conn->client_hello.raw_message));
    VRIX_GUARD(vrix_client_hello_free_raw_message(&conn->client_hello));
    VRIX_GUARD(vrix_stuffer_resize(&conn->handshake.io, 0));
    /* The peer's QUIC parameters, the early data context and the TLS 1.3 ticket secret are not in
       this list; they stay until a wipe or the final free. */
    struct vrix_blob *const owned[] = {
        &conn->client_ticket, &conn->status_response, &conn->our_quic_transport_parameters,
        &conn->application_protocols_overridden, &conn->cookie, &conn->cert_authorities,
    };
    return free_blob_list(owned, sizeof(owned) / sizeof(owned[0]));
}

/* Releases what the connection owns and then the record itself. A null connection is an error, and
   the first failing step returns at once with the record still allocated. */
int vrix_connection_free(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_connection_wipe_keys(conn));
    VRIX_GUARD(vrix_psk_parameters_wipe(&conn->psk_params));
    VRIX_GUARD(vrix_prf_free(conn));
    VRIX_GUARD(vrix_handshake_hashes_free(&conn->handshake.hashes));

    VRIX_GUARD(vrix_connection_release_io_context(conn, VRIX_IO_RECV, true));
    VRIX_GUARD(vrix_connection_release_io_context(conn, VRIX_IO_SEND, true));

    struct vrix_blob *const owned[] = {
        &conn->client_ticket, &conn->status_response, &conn->our_quic_transport_parameters,
        &conn->peer_quic_transport_parameters, &conn->server_early_data_context,
        &conn->tls13_ticket_session_secret,
    };
    VRIX_GUARD(free_blob_list(owned, sizeof(owned) / sizeof(owned[0])));
    VRIX_GUARD(vrix_stuffer_free(&conn->buffer_in));
    VRIX_GUARD(vrix_stuffer_free(&conn->in));
    VRIX_GUARD(vrix_stuffer_free(&conn->out));
    VRIX_GUARD(vrix_stuffer_free(&conn->handshake.io));
    VRIX_GUARD(vrix_stuffer_free(&conn->post_handshake.in));

    VRIX_GUARD(vrix_x509_validator_wipe(&conn->x509_validator));
    VRIX_GUARD(vrix_async_offload_op_free(conn));
    VRIX_GUARD(vrix_client_hello_free_raw_message(&conn->client_hello));
    struct vrix_blob *const negotiated[] = {
        &conn->application_protocols_overridden, &conn->cookie, &conn->cert_authorities,
    };
    VRIX_GUARD(free_blob_list(negotiated, sizeof(negotiated) / sizeof(negotiated[0])));

    /* Freed late and through the owning fields; the client and server pointers are aliases and
       must not be freed as well. */
    VRIX_GUARD(vrix_crypto_parameters_free(&conn->initial));
    VRIX_GUARD(vrix_crypto_parameters_free(&conn->secure));
    /* This clears only the local copy of the pointer. The caller's own copy dangles afterwards,
       which vrix_connection_ptr_free avoids. */
    VRIX_GUARD(vrix_free_object((uint8_t **) (void *) &conn, sizeof(struct vrix_connection)));
    return 0;
}

/* The caller's pointer is cleared only after a successful free, so on failure it still refers to
   the connection. */
int vrix_connection_ptr_free(struct vrix_connection **conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_GUARD(vrix_connection_free(*conn));
    *conn = NULL;
    return 0;
}

/* Stores the application's pointer without taking ownership; a wipe resets it to NULL. */
int vrix_connection_set_ctx(struct vrix_connection *conn, void *ctx)
{
    VRIX_ENSURE_REF(conn);
    conn->context = ctx;
    return 0;
}

/* NULL can mean either a null connection, which also sets the error code, or simply that no
   context was set. */
void *vrix_connection_get_ctx(struct vrix_connection *conn)
{
    VRIX_ENSURE_PTR(conn != NULL, VRIX_ERR_NULL);
    return conn->context;
}

/* The override flag makes later configuration bindings keep this callback and its data. It is set
   even when fn is NULL, and it lasts until the next wipe. */
int vrix_connection_set_verify_host_callback(struct vrix_connection *conn, vrix_verify_host_fn fn, void *data)
{
    VRIX_ENSURE_REF(conn);
    conn->verify_host_fn = fn;
    conn->data_for_verify_host = data;
    conn->verify_host_fn_overridden = 1;
    return 0;
}

/* Records that the server used the client's server name. Allowed only in server mode and before
   the session is established. */
int vrix_connection_server_name_extension_used(struct vrix_connection *conn)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE(conn->mode == VRIX_SERVER, VRIX_ERR_INVALID_STATE);
    VRIX_ENSURE(!conn->handshake.session_established, VRIX_ERR_INVALID_STATE);
    conn->server_name_used = 1;
    return 0;
}

/* ---- small pieces of the QUIC, ClientHello and offload layers ---- */


