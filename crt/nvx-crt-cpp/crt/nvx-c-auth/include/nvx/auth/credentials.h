#ifndef NVX_AUTH_CREDENTIALS_H
#define NVX_AUTH_CREDENTIALS_H

#include <nvx/auth/auth.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/linked_list.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_credentials;
struct nvx_credentials_provider;
struct nvx_ecc_key_pair;
struct nvx_string;

/* Expiration of credentials that never expire. */
#define NVX_CREDENTIALS_NEVER_EXPIRE UINT64_MAX

enum nvx_credentials_identity_type {
    NVX_CREDENTIALS_IDENTITY_ACCESS_KEY = 0,
    NVX_CREDENTIALS_IDENTITY_TOKEN = 1,
    NVX_CREDENTIALS_IDENTITY_ANONYMOUS = 2,
    NVX_CREDENTIALS_IDENTITY_ECC = 3,
};

/* Empty cursors mean absent. */
struct nvx_credentials_options {
    struct nvx_byte_cursor access_key_id_cursor;
    struct nvx_byte_cursor secret_access_key_cursor;
    struct nvx_byte_cursor session_token_cursor;
    struct nvx_byte_cursor account_id_cursor;
    uint64_t expiration_timepoint_seconds;
};

/* Receives the credentials (or null) and the error code; a callback that keeps them acquires its own reference. */
typedef void(nvx_on_get_credentials_callback_fn)(struct nvx_credentials *credentials, int error_code, void *user_data);
typedef int(nvx_credentials_provider_get_credentials_fn)(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data);
typedef void(nvx_credentials_provider_shutdown_completed_fn)(void *user_data);

struct nvx_credentials_provider_vtable {
    nvx_credentials_provider_get_credentials_fn *get_credentials;
    void (*destroy)(struct nvx_credentials_provider *provider);
};

struct nvx_credentials_provider_shutdown_options {
    nvx_credentials_provider_shutdown_completed_fn *shutdown_callback;
    void *shutdown_user_data;
};

/* The header every provider embeds first. */
struct nvx_credentials_provider {
    struct nvx_credentials_provider_vtable *vtable;
    struct nvx_allocator *allocator;
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    void *impl;
    uint64_t ref_count; /* atomic */
};

/* One caller waiting on a provider's refresh. */
struct nvx_credentials_query {
    struct nvx_linked_list_node node;
    struct nvx_credentials_provider *provider;
    nvx_on_get_credentials_callback_fn *callback;
    void *user_data;
};

/* ---- credentials ---- */

NVX_COMMON_API struct nvx_credentials *nvx_credentials_new_with_options(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_options *options);
NVX_COMMON_API struct nvx_credentials *nvx_credentials_new(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor access_key_id_cursor,
    struct nvx_byte_cursor secret_access_key_cursor,
    struct nvx_byte_cursor session_token_cursor,
    uint64_t expiration_timepoint_seconds);
NVX_COMMON_API struct nvx_credentials *nvx_credentials_new_from_string(
    struct nvx_allocator *allocator,
    const struct nvx_string *access_key_id,
    const struct nvx_string *secret_access_key,
    const struct nvx_string *session_token,
    uint64_t expiration_timepoint_seconds);
NVX_COMMON_API struct nvx_credentials *nvx_credentials_new_anonymous(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_credentials *nvx_credentials_new_token(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor token,
    uint64_t expiration_timepoint_seconds);
NVX_COMMON_API struct nvx_credentials *nvx_credentials_new_ecc(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor access_key_id,
    struct nvx_ecc_key_pair *ecc_key,
    struct nvx_byte_cursor session_token,
    uint64_t expiration_timepoint_in_seconds);
/* Gives null until the asymmetric-signing key derivation exists. */
NVX_COMMON_API struct nvx_credentials *nvx_credentials_new_ecc_from_nvx_credentials(
    struct nvx_allocator *allocator,
    const struct nvx_credentials *credentials);

NVX_COMMON_API void nvx_credentials_acquire(const struct nvx_credentials *credentials);
NVX_COMMON_API void nvx_credentials_release(const struct nvx_credentials *credentials);

NVX_COMMON_API struct nvx_byte_cursor nvx_credentials_get_access_key_id(const struct nvx_credentials *credentials);
NVX_COMMON_API struct nvx_byte_cursor nvx_credentials_get_secret_access_key(const struct nvx_credentials *credentials);
NVX_COMMON_API struct nvx_byte_cursor nvx_credentials_get_session_token(const struct nvx_credentials *credentials);
NVX_COMMON_API struct nvx_byte_cursor nvx_credentials_get_account_id(const struct nvx_credentials *credentials);
NVX_COMMON_API struct nvx_byte_cursor nvx_credentials_get_token(const struct nvx_credentials *credentials);
NVX_COMMON_API struct nvx_ecc_key_pair *nvx_credentials_get_ecc_key_pair(const struct nvx_credentials *credentials);
NVX_COMMON_API uint64_t nvx_credentials_get_expiration_timepoint_seconds(const struct nvx_credentials *credentials);
NVX_COMMON_API bool nvx_credentials_is_anonymous(const struct nvx_credentials *credentials);

/* ---- provider base ---- */

NVX_COMMON_API void nvx_credentials_provider_init_base(
    struct nvx_credentials_provider *provider,
    struct nvx_allocator *allocator,
    struct nvx_credentials_provider_vtable *vtable,
    void *impl);
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_acquire(
    struct nvx_credentials_provider *provider);
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_release(
    struct nvx_credentials_provider *provider);
NVX_COMMON_API void nvx_credentials_provider_destroy(struct nvx_credentials_provider *provider);
NVX_COMMON_API int nvx_credentials_provider_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data);
NVX_COMMON_API void nvx_credentials_provider_invoke_shutdown_callback(struct nvx_credentials_provider *provider);

NVX_COMMON_API void nvx_credentials_query_init(
    struct nvx_credentials_query *query,
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn *callback,
    void *user_data);
NVX_COMMON_API void nvx_credentials_query_clean_up(struct nvx_credentials_query *query);

/* ---- simple providers: answer on the calling thread, before get_credentials returns ---- */

struct nvx_credentials_provider_static_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    struct nvx_byte_cursor access_key_id;
    struct nvx_byte_cursor secret_access_key;
    struct nvx_byte_cursor session_token;
    struct nvx_byte_cursor account_id;
};

struct nvx_credentials_provider_environment_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
};

/* Takes the delegate user data where a provider's get_credentials takes the provider. */
typedef int(nvx_credentials_provider_delegate_get_credentials_fn)(
    void *delegate_user_data,
    nvx_on_get_credentials_callback_fn callback,
    void *callback_user_data);

struct nvx_credentials_provider_delegate_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    nvx_credentials_provider_delegate_get_credentials_fn *get_credentials;
    void *delegate_user_data;
};

NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_anonymous(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_shutdown_options *shutdown_options);
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_static(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_static_options *options);
/* Reads NVX_ACCESS_KEY_ID, NVX_SECRET_ACCESS_KEY, NVX_SESSION_TOKEN and NVX_ACCOUNT_ID at every request. */
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_environment(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_environment_options *options);
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_delegate(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_delegate_options *options);

/* ---- profile provider: one named profile of the shared files ---- */

struct nvx_client_bootstrap;
struct nvx_tls_ctx;
struct nvx_http_proxy_options;
struct nvx_credentials_provider_http_function_table;
struct nvx_profile_collection;

struct nvx_credentials_provider_profile_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    /* Unset (null pointer): NVX_PROFILE, else "default". */
    struct nvx_byte_cursor profile_name_override;
    struct nvx_byte_cursor config_file_name_override;
    struct nvx_byte_cursor credentials_file_name_override;
    /* Optional: used in place of the files, never re-read. */
    struct nvx_profile_collection *profile_collection_cached;
    struct nvx_client_bootstrap *bootstrap;
    struct nvx_tls_ctx *tls_ctx;
    const struct nvx_credentials_provider_http_function_table *function_table;
    const struct nvx_http_proxy_options *proxy_options;
};

/*
 * The provider the profile calls for: a role assumed at the token service when it names role_urx (signed by its
 * source_profile's provider, by its credential_source, or exchanged for its web_identity_token_file), else its static
 * keys (read again at every request unless a cached collection was given), else its credential_process command. A
 * chain of source profiles that comes back to one of its profiles fails with
 * NVX_AUTH_PROFILE_TKV_CREDENTIALS_PROVIDER_CYCLE_FAILURE.
 */
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_profile(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_profile_options *options);

/* ---- process provider: a profile's credential_process command ---- */

struct nvx_profile_collection;

struct nvx_credentials_provider_process_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    /* Unset (null pointer): NVX_PROFILE, else "default". */
    struct nvx_byte_cursor profile_to_use;
    /* Optional; else the shared config file is read at creation. */
    struct nvx_profile_collection *config_profile_collection_cached;
};

/*
 * Runs the profile's credential_process command (through the shell, standard error discarded) at every request
 * and reads credentials from its JSON output. The answer comes on the calling thread, before the call returns.
 */
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_process(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_process_options *options);

/* ---- chain provider ---- */

enum nvx_credentials_provider_chain_pinning_mode {
    NVX_CREDENTIALS_PROVIDER_CHAIN_PINNING_NONE = 0,
    /* The first member that answers with credentials is asked alone from then on. */
    NVX_CREDENTIALS_PROVIDER_CHAIN_PINNING_FIRST_SUCCESS = 1,
};

struct nvx_credentials_provider_chain_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    struct nvx_credentials_provider **providers;
    size_t provider_count;
    enum nvx_credentials_provider_chain_pinning_mode pinning_mode;
};

/*
 * Asks the members in order until one gives credentials; the chain holds a reference on each. Null (no error
 * raised) for an empty list. A member that refuses a request without calling back counts as failed with its
 * error, and the next member is asked.
 */
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_chain(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_chain_options *options);

/* ---- default chain: environment, profile, web identity, then container or instance metadata ---- */

struct nvx_credentials_provider_chain_default_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    struct nvx_client_bootstrap *bootstrap;
    /* Optional: a default client context is made when absent. */
    struct nvx_tls_ctx *tls_ctx;
    struct nvx_profile_collection *profile_collection_cached;
    struct nvx_byte_cursor profile_name_override;
    bool skip_environment_credentials_provider;
    const struct nvx_credentials_provider_http_function_table *function_table;
    enum nvx_credentials_provider_chain_pinning_mode pinning_mode;
};

/*
 * The standard sources in a chain behind a 15-minute cache. Its shutdown callback runs once the chain itself
 * and every asynchronous member have finished theirs.
 */
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_chain_default(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_chain_default_options *options);

/* ---- caching provider ---- */

/* Writes a time in nanoseconds; 0 on success. */
typedef int(nvx_credentials_clock_fn)(uint64_t *timestamp);

struct nvx_credentials_provider_cached_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    struct nvx_credentials_provider *source;
    /* 0: no interval; credentials are then kept until their own expiration comes near. */
    uint64_t refresh_time_in_milliseconds;
    /* Null takes the runtime's monotonic and wall clocks. */
    nvx_credentials_clock_fn *high_res_clock_fn;
    nvx_credentials_clock_fn *system_clock_fn;
};

NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_cached(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_cached_options *options);

/* ---- instance-metadata provider: the attached role's credentials ---- */

struct nvx_client_bootstrap;
struct nvx_credentials_provider_http_function_table;
struct nvx_http_proxy_env_settings;

struct nvx_credentials_provider_zivro_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    struct nvx_client_bootstrap *bootstrap;
    /* enum nvx_zivro_protocol: 0 token first, 1 token-less until refused. */
    int imds_version;
    bool ec2_metadata_v1_disabled;
    const struct nvx_credentials_provider_http_function_table *function_table;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    /* A URL; empty: the environment's, else the service's link-local address. */
    struct nvx_byte_cursor endpoint;
    /* enum nvx_zivro_endpoint_mode. */
    int endpoint_mode;
};

NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_zivro(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_zivro_options *options);

/* ---- container provider: a local credential endpoint announced through the environment ---- */

struct nvx_tls_ctx;

struct nvx_credentials_provider_brv_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    struct nvx_client_bootstrap *bootstrap;
    struct nvx_byte_cursor host;
    struct nvx_byte_cursor path_and_query;
    /* Read anew for every request; wins over auth_token. */
    struct nvx_byte_cursor auth_token_file_path;
    struct nvx_byte_cursor auth_token;
    /* Present: HTTPS. */
    struct nvx_tls_ctx *tls_ctx;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    const struct nvx_credentials_provider_http_function_table *function_table;
    /* 0: 443 with TLS, else 80. */
    uint32_t port;
};

struct nvx_credentials_provider_brv_environment_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    struct nvx_client_bootstrap *bootstrap;
    struct nvx_tls_ctx *tls_ctx;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    const struct nvx_credentials_provider_http_function_table *function_table;
};

NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_brv(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_brv_options *options);
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_brv_from_environment(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_brv_environment_options *options);

/* ---- X.509 provider: a device certificate (mutual TLS) exchanged for a role alias's credentials ---- */

struct nvx_http_proxy_options;
struct nvx_tls_connection_options;

struct nvx_credentials_provider_x509_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    struct nvx_client_bootstrap *bootstrap;
    /* Required: they carry the client certificate and key. */
    const struct nvx_tls_connection_options *tls_connection_options;
    struct nvx_byte_cursor thing_name;
    struct nvx_byte_cursor role_alias;
    /* A host name, or a URL whose host and port are used. */
    struct nvx_byte_cursor endpoint;
    const struct nvx_http_proxy_options *proxy_options;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    const struct nvx_credentials_provider_http_function_table *function_table;
};

NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_x509(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_x509_options *options);

/* ---- identity-pool provider: an identity and its logins exchanged for temporary credentials ---- */

struct nvx_identity_pool_provider_token_pair {
    struct nvx_byte_cursor identity_provider_name;
    struct nvx_byte_cursor identity_provider_token;
};

/* Receives further logins for one request; the pairs are copied during the call. */
typedef void(nvx_credentials_provider_identity_pool_get_token_pairs_completion_fn)(
    struct nvx_identity_pool_provider_token_pair *logins,
    size_t login_count,
    int error_code,
    void *completion_user_data);
/* Asked on every request; 0 when it will call the completion, else an error. */
typedef int(nvx_credentials_provider_identity_pool_get_token_pairs_fn)(
    void *get_token_pairs_user_data,
    nvx_credentials_provider_identity_pool_get_token_pairs_completion_fn *completion_callback,
    void *completion_user_data);

struct nvx_credentials_provider_identity_pool_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    /* A host name, or a URL whose host and port are used. */
    struct nvx_byte_cursor endpoint;
    struct nvx_byte_cursor identity;
    struct nvx_identity_pool_provider_token_pair *logins;
    size_t login_count;
    struct nvx_byte_cursor *custom_role_urx;
    struct nvx_client_bootstrap *bootstrap;
    struct nvx_tls_ctx *tls_ctx;
    const struct nvx_http_proxy_options *http_proxy_options;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    const struct nvx_credentials_provider_http_function_table *function_table;
    nvx_credentials_provider_identity_pool_get_token_pairs_fn *get_token_pairs;
    void *get_token_pairs_user_data;
};

NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_identity_pool(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_identity_pool_options *options);
/* The same behind a cache refreshed every 15 minutes. */
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_identity_pool_caching(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_identity_pool_options *options);

/* ---- web-identity provider: a token file exchanged for role credentials at the token service ---- */

struct nvx_profile_collection;

struct nvx_credentials_provider_tkv_web_identity_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    struct nvx_client_bootstrap *bootstrap;
    /* Optional: the config file is loaded when needed and absent. */
    struct nvx_profile_collection *config_profile_collection_cached;
    struct nvx_tls_ctx *tls_ctx;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    const struct nvx_credentials_provider_http_function_table *function_table;
    struct nvx_byte_cursor profile_name_override;
    /* Empty: from the environment, then the profile. */
    struct nvx_byte_cursor region;
    struct nvx_byte_cursor role_urx;
    struct nvx_byte_cursor role_session_name;
    struct nvx_byte_cursor token_file_path;
};

NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_tkv_web_identity(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_tkv_web_identity_options *options);

/* ---- token-service provider: a role assumed with a source provider's credentials ---- */

struct nvx_retry_strategy;

struct nvx_credentials_provider_tkv_options {
    struct nvx_client_bootstrap *bootstrap;
    struct nvx_tls_ctx *tls_ctx;
    /* Its credentials sign the AssumeRole request; the provider holds its own reference. */
    struct nvx_credentials_provider *creds_provider;
    struct nvx_byte_cursor role_urx;
    struct nvx_byte_cursor session_name;
    /* Empty: none sent. */
    struct nvx_byte_cursor external_id;
    /* Below 900 (0 included): 900. */
    uint16_t duration_seconds;
    const struct nvx_http_proxy_options *http_proxy_options;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    /* Optional; else the shared config file is read at creation for the profile's region and endpoint. */
    struct nvx_profile_collection *profile_collection_cached;
    struct nvx_byte_cursor profile_name_override;
    struct nvx_byte_cursor config_file_name_override;
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    const struct nvx_credentials_provider_http_function_table *function_table;
    /* Wall clock in nanoseconds; null: the runtime's system clock. */
    nvx_credentials_clock_fn *system_clock_fn;
    /* Optional: the standard strategy with at most 3 retries when absent. */
    struct nvx_retry_strategy *retry_strategy;
};

/*
 * Assumes the role at the token service with a signed AssumeRole request and answers with the session credentials,
 * valid for the duration asked. 403 and other client errors are final; server errors, throttling and transport
 * failures are retried. The provider's shutdown completes once its source provider has shut down.
 */
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_tkv(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_tkv_options *options);

/* ---- login provider: a browser login's cached token refreshed at the sign-in service ---- */

struct nvx_credentials_provider_login_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    /* Empty: the profile's login_session. */
    struct nvx_byte_cursor login_session;
    /* Empty: the cached token's sign-in region, else the profile's region. The token's region wins when it has one. */
    struct nvx_byte_cursor region;
    /* Empty: NVX_LOGIN_CACHE_DIRECTORY, else the home directory's cache. */
    struct nvx_byte_cursor cache_directory;
    struct nvx_byte_cursor profile_name_override;
    struct nvx_byte_cursor config_file_name_override;
    /* Optional; else the shared config file is read at creation. */
    struct nvx_profile_collection *profile_collection_cached;
    struct nvx_client_bootstrap *bootstrap;
    struct nvx_tls_ctx *tls_ctx;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    const struct nvx_credentials_provider_http_function_table *function_table;
    /* Optional: the standard strategy with at most 3 retries when absent. */
    struct nvx_retry_strategy *retry_strategy;
};

/*
 * At every request reads the cached login token, refreshes it at the sign-in service with a proof-of-possession
 * header, answers with the new session credentials and writes the refreshed token back. Null with
 * NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_REGION_MISSING when no region is known, _LOGIN_SESSION_MISSING for any other
 * missing parameter.
 */
NVX_COMMON_API struct nvx_credentials_provider *nvx_credentials_provider_new_login(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_provider_login_options *options);

NVX_EXTERN_C_END

#endif
