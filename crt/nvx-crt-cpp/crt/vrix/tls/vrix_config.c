/*
 * Builds, adjusts and releases configuration structs, both heap ones handed to the caller and
 * three static defaults. Every struct starts in vrix_config_init, which sets clocks, lifetimes, a
 * security policy, an empty certificate map and an empty trust store, and ends in
 * vrix_config_cleanup. The setters check their arguments before storing them, and a few keep
 * settings consistent with one another: session tickets and the session cache share one key array,
 * and renegotiation excludes serialization. The static defaults must be built by
 * vrix_config_defaults_init before vrix_fetch_default_config hands one out, and
 * vrix_wipe_static_configs empties them again.
 */
#include "vrix/vrix_config.h"

#include <string.h>
#include <time.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_socket.h"
#include "vrix/vrix_tls13.h"

/* The ull suffix makes the products below 64-bit. 54000 seconds become 54,000,000,000,000
   nanoseconds, far beyond 32 bits. */
#define ONE_SEC_IN_NANOS 1000000000ull
/* 54000 seconds are 15 hours. The two ticket lifetimes below, 2 hours and 13 hours, add up to the
   same span. */
#define SESSION_STATE_LIFETIME_SECS 54000ull
#define TICKET_ENCRYPT_DECRYPT_LIFETIME_SECS 7200ull
#define TICKET_DECRYPT_LIFETIME_SECS 46800ull

static struct vrix_config default_config;
static struct vrix_config default_fips_config;
static struct vrix_config default_tls13_config;

/* The test check runs first, so outside test mode the flag keeps its value and the call fails. */
int vrix_enable_tls13_in_test(void)
{
    VRIX_ENSURE(vrix_in_test(), VRIX_ERR_NOT_IN_TEST);
    vrix_use_default_tls13_config_flag = true;
    return 0;
}

int vrix_disable_tls13_in_test(void)
{
    VRIX_ENSURE(vrix_in_test(), VRIX_ERR_NOT_IN_TEST);
    vrix_use_default_tls13_config_flag = false;
    return 0;
}

/* Folds seconds and nanoseconds into one 64-bit count: 5 s and 250 ns give 5,000,000,250. The cast
   comes before the multiplication so that it is done in unsigned 64-bit arithmetic. The time is
   the realtime clock, which can jump when the system time is set. */
static int wall_clock_default(void *context, uint64_t *nanoseconds)
{
    (void) context;
    VRIX_ENSURE_REF(nanoseconds);
    struct timespec ts;
    VRIX_ENSURE(clock_gettime(CLOCK_REALTIME, &ts) == 0, VRIX_ERR_SAFETY);
    *nanoseconds = (uint64_t) ts.tv_sec * ONE_SEC_IN_NANOS + (uint64_t) ts.tv_nsec;
    return 0;
}

/* Overwrites the whole struct without releasing anything, so it must be given fresh or already
   cleaned memory. On failure the struct is left partly filled, and the caller has to run
   vrix_config_cleanup, as config_alloc does. */
int vrix_config_init(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    *config = (struct vrix_config) { 0 };
    config->wall_clock = wall_clock_default;
    config->monotonic_clock = vrix_default_monotonic_clock;
    config->check_ocsp = 1;
    config->session_state_lifetime_in_nanos = SESSION_STATE_LIFETIME_SECS * ONE_SEC_IN_NANOS;
    config->encrypt_decrypt_key_lifetime_in_nanos = TICKET_ENCRYPT_DECRYPT_LIFETIME_SECS * ONE_SEC_IN_NANOS;
    config->decrypt_key_lifetime_in_nanos = TICKET_DECRYPT_LIFETIME_SECS * ONE_SEC_IN_NANOS;

    /* The TLS 1.3 test default outranks FIPS mode, in the same order as vrix_fetch_default_config,
       so a new config and the static default agree on the policy. */
    const char *policy = "default";
    if (vrix_use_default_tls13_config()) {
        policy = "default_tls13";
    } else if (vrix_is_in_fips_mode()) {
        policy = "default_fips";
    }
    VRIX_GUARD(vrix_config_set_cipher_preferences(config, policy));

    config->domain_name_to_cert_map = vrix_map_new_with_initial_capacity(1);
    VRIX_ENSURE(config->domain_name_to_cert_map != NULL, VRIX_ERR_NULL);
    VRIX_GUARD(vrix_map_complete(config->domain_name_to_cert_map));
    /* The trust store starts empty. System certificates are loaded as a separate step by
       config_alloc and static_config_init, and only when asked for. */
    VRIX_GUARD(vrix_x509_trust_store_init_empty(&config->trust_store));
    return 0;
}

/* Releases what the config owns and then zeroes it, which also drops callbacks and context
   pointers without freeing what they point to. It stops at the first failing step, leaving later
   members unreleased and the struct not zeroed. */
int vrix_config_cleanup(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    VRIX_GUARD(vrix_config_free_cert_chain_and_key(config));
    VRIX_GUARD(vrix_config_free_dhparams(config));
    VRIX_GUARD(vrix_config_free_custom_x509_extensions(config));
    VRIX_GUARD(vrix_x509_trust_store_wipe(&config->trust_store));
    config->check_ocsp = 0;
    VRIX_GUARD(vrix_config_free_session_ticket_keys(config));
    VRIX_GUARD(vrix_free(&config->application_protocols));
    VRIX_GUARD(vrix_free(&config->cert_authorities));
    /* The map is missing when initialisation stopped before creating it, or when a static default
       was never built, so null has to be accepted here. */
    if (config->domain_name_to_cert_map != NULL) {
        VRIX_GUARD(vrix_map_free(config->domain_name_to_cert_map));
        config->domain_name_to_cert_map = NULL;
    }
    *config = (struct vrix_config) { 0 };
    return 0;
}

/* Returns a fully usable config or NULL. If initialisation or certificate loading fails, whatever
   was set up is cleaned before the memory is released, so the caller has nothing to free. */
static struct vrix_config *config_alloc(bool load_system_certs)
{
    struct vrix_config *config = NULL;
    VRIX_GUARD_PTR(vrix_alloc_object((uint8_t **) (void *) &config, sizeof(struct vrix_config)));
    int rc = vrix_config_init(config);
    if (rc == 0 && load_system_certs) {
        rc = vrix_config_load_system_certs(config);
    }
    if (rc != 0) {
        (void) vrix_config_cleanup(config);
        (void) vrix_free_object((uint8_t **) (void *) &config, sizeof(struct vrix_config));
        return NULL;
    }
    return config;
}

struct vrix_config *vrix_config_new(void)
{
    return config_alloc(true);
}

/* Leaves the trust store empty, which spares the cost of loading system certificates. A caller
   that verifies peers must supply its own trust. */
struct vrix_config *vrix_config_new_minimal(void)
{
    return config_alloc(false);
}

/* Takes the pointer by value, so only the local copy can be cleared and the caller's pointer
   dangles afterwards. vrix_config_ptr_free also clears the caller's. */
int vrix_config_free(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    VRIX_GUARD(vrix_config_cleanup(config));
    return vrix_free_object((uint8_t **) (void *) &config, sizeof(struct vrix_config));
}

int vrix_config_ptr_free(struct vrix_config **config)
{
    VRIX_ENSURE_REF(config);
    /* The caller's pointer is reset only after a successful free, so a failure leaves it in place.
       A pointer that is already NULL is refused by vrix_config_free. */
    VRIX_GUARD(vrix_config_free(*config));
    *config = NULL;
    return 0;
}

static int static_config_init(struct vrix_config *config, const char *policy, bool load_system_certs)
{
    VRIX_GUARD(vrix_config_init(config));
    /* Replaces the policy vrix_config_init chose from the current mode, so that
       default_tls13_config gets its own policy even when TLS 1.3 is not the default. */
    VRIX_GUARD(vrix_config_set_cipher_preferences(config, policy));
    if (load_system_certs) {
        VRIX_GUARD(vrix_config_load_system_certs(config));
    }
    return 0;
}

/* Builds only the default that matches the current FIPS mode, plus the TLS 1.3 one. The mode must
   be settled before this runs: vrix_fetch_default_config checks it again, and after a change it
   would return a struct that was never filled. */
int vrix_config_defaults_init(void)
{
    if (vrix_is_in_fips_mode()) {
        VRIX_GUARD(static_config_init(&default_fips_config, "default_fips", true));
    } else {
        VRIX_GUARD(static_config_init(&default_config, "default", true));
    }
    VRIX_GUARD(static_config_init(&default_tls13_config, "default_tls13", false));
    return 0;
}

/* Cleans all three, although at most one of the standard and FIPS defaults is built per
   initialisation. The other is still zeroed static storage. */
int vrix_wipe_static_configs(void)
{
    VRIX_GUARD(vrix_config_cleanup(&default_fips_config));
    VRIX_GUARD(vrix_config_cleanup(&default_config));
    VRIX_GUARD(vrix_config_cleanup(&default_tls13_config));
    return 0;
}

struct vrix_config *vrix_fetch_default_config(void)
{
    /* The result is a pointer to shared static storage. It must not be passed to vrix_config_free,
       and a change made through it affects everyone who uses that default. */
    if (vrix_use_default_tls13_config()) {
        return &default_tls13_config;
    }
    if (vrix_is_in_fips_mode()) {
        return &default_fips_config;
    }
    return &default_config;
}

/* Turns off certificate verification and OCSP checking, which is why it is refused outside test
   mode before the config is touched. */
int vrix_config_set_unsafe_for_testing(struct vrix_config *config)
{
    VRIX_ENSURE(vrix_in_test(), VRIX_ERR_NOT_IN_TEST);
    VRIX_ENSURE_REF(config);
    config->check_ocsp = 0;
    config->disable_x509_verification = 1;
    return 0;
}

/* ---- settings ---- */

int vrix_config_set_client_auth_type(struct vrix_config *config, vrix_cert_auth_type client_auth_type)
{
    VRIX_ENSURE_REF(config);
    /* The flag records that a choice was made, so an explicit setting can be told from the zero
       left by initialisation, even when the chosen value is itself zero. */
    config->client_cert_auth_type_overridden = 1;
    config->client_cert_auth_type = client_auth_type;
    return 0;
}

/* Returns the stored type whether or not it was ever set; the override flag is not consulted or
   reported. */
int vrix_config_get_client_auth_type(struct vrix_config *config, vrix_cert_auth_type *client_auth_type)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(client_auth_type);
    *client_auth_type = config->client_cert_auth_type;
    return 0;
}

int vrix_config_set_ct_support_level(struct vrix_config *config, uint32_t level)
{
    VRIX_ENSURE_REF(config);
    config->ct_type = level;
    return 0;
}

int vrix_config_set_alert_behavior(struct vrix_config *config, vrix_alert_behavior behavior)
{
    VRIX_ENSURE_REF(config);
    /* The cast to unsigned turns a negative value into a very large one, so a single comparison
       rejects both ends of the range. The other mode setters that compare against a highest value
       work the same way. */
    VRIX_ENSURE((unsigned) behavior <= VRIX_ALERT_IGNORE_WARNINGS, VRIX_ERR_INVALID_ARGUMENT);
    config->alert_behavior = behavior;
    return 0;
}

/* A null function is accepted and simply stored, which removes an earlier callback. The clock and
   cache setters below refuse null instead. */
int vrix_config_set_verify_host_callback(struct vrix_config *config, vrix_verify_host_fn fn, void *data)
{
    VRIX_ENSURE_REF(config);
    config->verify_host_fn = fn;
    config->data_for_verify_host = data;
    return 0;
}

/* The function and its context are replaced together, since vrix_config_wall_clock passes this
   context to whichever function is stored. The monotonic clock has a separate context. */
int vrix_config_set_wall_clock(struct vrix_config *config, vrix_clock_time_nanoseconds clock_fn, void *ctx)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(clock_fn);
    config->wall_clock = clock_fn;
    config->sys_clock_ctx = ctx;
    return 0;
}

int vrix_config_set_monotonic_clock(struct vrix_config *config, vrix_clock_time_nanoseconds clock_fn, void *ctx)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(clock_fn);
    config->monotonic_clock = clock_fn;
    config->monotonic_clock_ctx = ctx;
    return 0;
}

/* Session caching can only be switched on once the store, retrieve and delete callbacks are all
   present, so these three setters must run before vrix_config_set_session_cache_onoff. */
int vrix_config_set_cache_store_callback(struct vrix_config *config, vrix_cache_store_callback cb, void *data)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(cb);
    config->cache_store = cb;
    config->cache_store_data = data;
    return 0;
}

int vrix_config_set_cache_retrieve_callback(struct vrix_config *config, vrix_cache_retrieve_callback cb, void *data)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(cb);
    config->cache_retrieve = cb;
    config->cache_retrieve_data = data;
    return 0;
}

int vrix_config_set_cache_delete_callback(struct vrix_config *config, vrix_cache_delete_callback cb, void *data)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(cb);
    config->cache_delete = cb;
    config->cache_delete_data = data;
    return 0;
}

int vrix_config_set_client_hello_cb(struct vrix_config *config, vrix_client_hello_fn cb, void *ctx)
{
    VRIX_ENSURE_REF(config);
    config->client_hello_cb = cb;
    config->client_hello_cb_ctx = ctx;
    return 0;
}

int vrix_config_set_client_hello_cb_mode(struct vrix_config *config, vrix_client_hello_cb_mode mode)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE((unsigned) mode <= VRIX_CLIENT_HELLO_CB_NONBLOCKING, VRIX_ERR_INVALID_STATE);
    config->client_hello_cb_mode = mode;
    return 0;
}

int vrix_config_send_max_fragment_length(struct vrix_config *config, vrix_max_frag_len mfl_code)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE((unsigned) mfl_code <= VRIX_TLS_MAX_FRAG_LEN_4096, VRIX_ERR_INVALID_MAX_FRAG_LEN);
    /* The range check above comes before this narrowing cast; otherwise a large code could wrap
       into a valid one, as 257 would become 1. */
    config->mfl_code = (uint8_t) mfl_code;
    return 0;
}

int vrix_config_accept_max_fragment_length(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    config->accept_mfl = 1;
    return 0;
}

int vrix_config_set_max_fragment_length(struct vrix_config *config, uint16_t length)
{
    VRIX_ENSURE_REF(config);
    /* Valid lengths run from 1 up to and including VRIX_TLS_MAXIMUM_FRAGMENT_LENGTH, with separate
       errors for the two ends. */
    VRIX_ENSURE(length > 0, VRIX_ERR_FRAGMENT_LENGTH_TOO_SMALL);
    VRIX_ENSURE(length <= VRIX_TLS_MAXIMUM_FRAGMENT_LENGTH, VRIX_ERR_FRAGMENT_LENGTH_TOO_LARGE);
    config->max_fragment_length = length;
    return 0;
}

/* Takes seconds but stores nanoseconds: 60 becomes 60,000,000,000. The two ticket key lifetime
   setters convert in the same way. */
int vrix_config_set_session_state_lifetime(struct vrix_config *config, uint64_t lifetime_in_secs)
{
    VRIX_ENSURE_REF(config);
    config->session_state_lifetime_in_nanos = lifetime_in_secs * ONE_SEC_IN_NANOS;
    return 0;
}

/* Creates the key array on first use only. Later calls keep the existing array and the keys in it,
   so enabling both tickets and the cache is harmless in either order. */
int vrix_config_init_session_ticket_keys(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    if (config->ticket_keys == NULL) {
        config->ticket_keys = vrix_array_new_with_capacity(sizeof(struct vrix_ticket_key), VRIX_MAX_TICKET_KEYS);
        VRIX_ENSURE(config->ticket_keys != NULL, VRIX_ERR_NULL);
    }
    return 0;
}

int vrix_config_free_session_ticket_keys(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    if (config->ticket_keys != NULL) {
        VRIX_GUARD(vrix_array_free_p(&config->ticket_keys));
    }
    return 0;
}

/* Tickets and the session cache share one key array, so turning tickets off frees the keys only if
   the cache is off too. Repeating the current setting returns early and changes nothing. */
int vrix_config_set_session_tickets_onoff(struct vrix_config *config, uint8_t enabled)
{
    VRIX_ENSURE_REF(config);
    uint8_t on = enabled ? 1 : 0;
    if (config->use_tickets == on) {
        return 0;
    }
    if (on) {
        VRIX_GUARD(vrix_config_init_session_ticket_keys(config));
    } else if (!config->use_session_cache) {
        VRIX_GUARD(vrix_config_free_session_ticket_keys(config));
    }
    /* Set after the key array has been handled, so a failed allocation leaves tickets marked as
       off. */
    config->use_tickets = on;
    /* Only a count of zero is raised to 1; a number chosen earlier is kept. */
    if (config->initial_tickets_to_send == 0) {
        config->initial_tickets_to_send = 1;
    }
    return 0;
}

int vrix_config_set_session_cache_onoff(struct vrix_config *config, uint8_t enabled)
{
    VRIX_ENSURE_REF(config);
    /* Enabling needs all three cache callbacks. If one is missing, control falls through to the
       disabling path below, and the call still returns 0 with the cache off. */
    if (enabled && config->cache_store && config->cache_retrieve && config->cache_delete) {
        VRIX_GUARD(vrix_config_init_session_ticket_keys(config));
        config->use_session_cache = 1;
        return 0;
    }
    /* Tickets may still need the shared keys, so they are freed only when tickets are off as well. */
    if (!config->use_tickets) {
        VRIX_GUARD(vrix_config_free_session_ticket_keys(config));
    }
    config->use_session_cache = 0;
    return 0;
}

int vrix_config_set_ticket_encrypt_decrypt_key_lifetime(struct vrix_config *config, uint64_t lifetime_in_secs)
{
    VRIX_ENSURE_REF(config);
    config->encrypt_decrypt_key_lifetime_in_nanos = lifetime_in_secs * ONE_SEC_IN_NANOS;
    return 0;
}

int vrix_config_set_ticket_decrypt_key_lifetime(struct vrix_config *config, uint64_t lifetime_in_secs)
{
    VRIX_ENSURE_REF(config);
    config->decrypt_key_lifetime_in_nanos = lifetime_in_secs * ONE_SEC_IN_NANOS;
    return 0;
}

int vrix_config_require_ticket_forward_secrecy(struct vrix_config *config, bool enabled)
{
    VRIX_ENSURE_REF(config);
    config->ticket_forward_secrecy = enabled;
    return 0;
}

/* A null config is reported as VRIX_ERR_INVALID_ARGUMENT here, not through VRIX_ENSURE_REF as in
   the neighbouring setters. */
int vrix_config_set_cert_request_callback(struct vrix_config *config, vrix_generic_callback cb, void *ctx)
{
    VRIX_ENSURE(config != NULL, VRIX_ERR_INVALID_ARGUMENT);
    config->cert_request_cb = cb;
    config->cert_request_cb_ctx = ctx;
    return 0;
}

int vrix_config_enable_cert_req_dss_legacy_compat(struct vrix_config *config)
{
    VRIX_ENSURE_REF(config);
    config->cert_req_dss_legacy_compat_enabled = 1;
    return 0;
}

int vrix_config_set_psk_selection_callback(struct vrix_config *config, vrix_generic_callback cb, void *ctx)
{
    VRIX_ENSURE_REF(config);
    config->psk_selection_cb = cb;
    config->psk_selection_ctx = ctx;
    return 0;
}

int vrix_config_set_key_log_cb(struct vrix_config *config, vrix_generic_callback cb, void *ctx)
{
    VRIX_ENSURE_REF(config);
    config->key_log_cb = cb;
    config->key_log_ctx = ctx;
    return 0;
}

int vrix_config_set_async_pkey_callback(struct vrix_config *config, vrix_async_pkey_fn fn)
{
    VRIX_ENSURE_REF(config);
    config->async_pkey_cb = fn;
    return 0;
}

int vrix_config_set_async_offload_callback(struct vrix_config *config, uint32_t allow_list, vrix_async_offload_cb fn,
                                           void *ctx)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(fn);
    /* An empty mask would install a callback that no operation may use, so it is rejected. Nothing
       is stored until all the checks have passed. */
    VRIX_ENSURE(allow_list != 0, VRIX_ERR_INVALID_ARGUMENT);
    config->async_offload_allowed_ops = allow_list;
    config->async_offload_cb = fn;
    config->async_offload_ctx = ctx;
    return 0;
}

int vrix_config_set_async_pkey_validation_mode(struct vrix_config *config, vrix_async_pkey_validation_mode mode)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE((unsigned) mode <= VRIX_ASYNC_PKEY_VALIDATION_STRICT, VRIX_ERR_INVALID_ARGUMENT);
    config->async_pkey_validation_mode = mode;
    return 0;
}

/* The pointer is stored as given and never freed here, so the caller keeps ownership and must keep
   it valid for as long as it is read back. */
int vrix_config_set_ctx(struct vrix_config *config, void *ctx)
{
    VRIX_ENSURE_REF(config);
    config->context = ctx;
    return 0;
}

int vrix_config_get_ctx(struct vrix_config *config, void **ctx)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(ctx);
    *ctx = config->context;
    return 0;
}

int vrix_config_set_send_buffer_size(struct vrix_config *config, uint32_t size)
{
    VRIX_ENSURE_REF(config);
    /* The minimum itself is accepted. A smaller size leaves the previous override in place. */
    VRIX_ENSURE(size >= VRIX_MIN_SEND_BUFFER_SIZE, VRIX_ERR_INVALID_ARGUMENT);
    config->send_buffer_size_override = size;
    return 0;
}

int vrix_config_set_verify_after_sign(struct vrix_config *config, vrix_verify_after_sign mode)
{
    VRIX_ENSURE_REF(config);
    /* Maps the two known modes to a flag and rejects anything else, so an unknown value cannot
       silently turn verification on or off. */
    switch (mode) {
        case VRIX_VERIFY_AFTER_SIGN_DISABLED:
            config->verify_after_sign = 0;
            return 0;
        case VRIX_VERIFY_AFTER_SIGN_ENABLED:
            config->verify_after_sign = 1;
            return 0;
        default:
            VRIX_BAIL(VRIX_ERR_INVALID_ARGUMENT);
    }
}

/* Renegotiation and serialization exclude each other, and each setter checks for the other. Once a
   serialization version is set, this call fails even with a null callback. */
int vrix_config_set_renegotiate_request_cb(struct vrix_config *config, vrix_generic_callback cb, void *ctx)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE(config->serialized_connection_version == VRIX_SERIALIZED_CONN_NONE, VRIX_ERR_INVALID_STATE);
    config->renegotiate_request_cb = cb;
    config->renegotiate_request_ctx = ctx;
    return 0;
}

int vrix_config_set_serialization_version(struct vrix_config *config, vrix_serialization_version version)
{
    VRIX_ENSURE_REF(config);
    /* Clearing the renegotiation callback with null makes serialization available again. Only
       version 1 can be selected, so this function cannot switch serialization back off. */
    VRIX_ENSURE(config->renegotiate_request_cb == NULL, VRIX_ERR_INVALID_STATE);
    VRIX_ENSURE(version == VRIX_SERIALIZED_CONN_V1, VRIX_ERR_SAFETY);
    config->serialized_connection_version = VRIX_SERIALIZED_CONN_V1;
    return 0;
}

int vrix_config_set_npn(struct vrix_config *config, uint8_t enable)
{
    VRIX_ENSURE_REF(config);
    config->npn_supported = enable ? 1 : 0;
    return 0;
}

int vrix_config_set_crl_lookup_cb(struct vrix_config *config, vrix_generic_callback cb, void *ctx)
{
    VRIX_ENSURE_REF(config);
    config->crl_lookup_cb = cb;
    config->crl_lookup_ctx = ctx;
    return 0;
}

int vrix_config_set_recv_multi_record(struct vrix_config *config, bool enabled)
{
    VRIX_ENSURE_REF(config);
    config->recv_multi_record = enabled;
    return 0;
}

int vrix_config_set_cert_validation_cb(struct vrix_config *config, vrix_generic_callback cb, void *ctx)
{
    VRIX_ENSURE_REF(config);
    config->cert_validation_cb = cb;
    config->cert_validation_ctx = ctx;
    return 0;
}

int vrix_config_set_max_blinding_delay(struct vrix_config *config, uint32_t seconds)
{
    VRIX_ENSURE_REF(config);
    config->max_blinding = seconds;
    /* Marks the delay as chosen by the caller, so that an explicit 0 differs from a value that was
       never set. */
    config->custom_blinding_set = 1;
    return 0;
}

int vrix_config_set_subscriber(struct vrix_config *config, void *subscriber)
{
    VRIX_ENSURE_REF(config);
    config->subscriber = subscriber;
    return 0;
}

int vrix_config_set_handshake_event(struct vrix_config *config, vrix_event_handshake_callback callback)
{
    VRIX_ENSURE_REF(config);
    config->on_handshake_event = callback;
    return 0;
}

int vrix_config_set_timing_checkpoint_cb(struct vrix_config *config, vrix_event_checkpoint_callback callback)
{
    VRIX_ENSURE_REF(config);
    /* A null checkpoint callback is refused, while vrix_config_set_handshake_event accepts null.
       Once set, this callback can be replaced but not removed here. */
    VRIX_ENSURE_REF(callback);
    config->timing_checkpoint_cb = callback;
    return 0;
}

/* Lists the policy's groups in preference order, available KEM groups first and then the curves.
   With two KEM groups of which one is available, and three curves, it writes 4 ids; room for 3
   fails at the last curve. After a failure the array may be partly filled, but *groups_count stays
   0. */
int vrix_config_get_supported_groups(struct vrix_config *config, uint16_t *groups, uint16_t groups_count_max,
                                     uint16_t *groups_count)
{
    VRIX_ENSURE_REF(groups_count);
    *groups_count = 0;
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(groups);
    const struct vrix_security_policy *policy = config->security_policy;
    VRIX_ENSURE_REF(policy);
    VRIX_ENSURE_REF(policy->kem_preferences);
    VRIX_ENSURE_REF(policy->ecc_preferences);

    uint16_t count = 0;
    const struct vrix_kem_preferences *kems = policy->kem_preferences;
    for (uint8_t i = 0; i < kems->tls13_kem_group_count; i++) {
        const struct vrix_kem_group *group = kems->tls13_kem_groups[i];
        /* Unavailable groups are skipped before the space check, so they neither appear in the
           list nor use up room. */
        if (!vrix_kem_group_is_available(group)) {
            continue;
        }
        VRIX_ENSURE(count < groups_count_max, VRIX_ERR_INSUFFICIENT_MEM_SIZE);
        groups[count++] = group->iana_id;
    }
    const struct vrix_ecc_preferences *curves = policy->ecc_preferences;
    for (uint8_t i = 0; i < curves->count; i++) {
        VRIX_ENSURE(count < groups_count_max, VRIX_ERR_INSUFFICIENT_MEM_SIZE);
        groups[count++] = curves->ecc_curves[i]->iana_id;
    }
    *groups_count = count;
    return 0;
}

/* Calls the stored clock with its matching context. Any negative result from the callback is
   reported as VRIX_ERR_CANCELLED, so its own failure value does not reach the caller. */
int vrix_config_wall_clock(struct vrix_config *config, uint64_t *output)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(config->wall_clock);
    VRIX_ENSURE(config->wall_clock(config->sys_clock_ctx, output) >= 0, VRIX_ERR_CANCELLED);
    return 0;
}

int vrix_config_monotonic_clock(struct vrix_config *config, uint64_t *output)
{
    VRIX_ENSURE_REF(config);
    VRIX_ENSURE_REF(config->monotonic_clock);
    VRIX_ENSURE(config->monotonic_clock(config->monotonic_clock_ctx, output) >= 0, VRIX_ERR_CANCELLED);
    return 0;
}
