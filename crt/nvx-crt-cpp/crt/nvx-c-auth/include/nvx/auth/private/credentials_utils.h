#ifndef NVX_AUTH_PRIVATE_CREDENTIALS_UTILS_H
#define NVX_AUTH_PRIVATE_CREDENTIALS_UTILS_H

/*
 * What the network credential sources share: the replaceable HTTP operations through which every one of them
 * reaches the network, the classification of a failed attempt into a retry kind, the reader of credential documents
 * and the endpoint and region helpers.
 */

#include <nvx/auth/credentials.h>
#include <nvx/http/connection.h>
#include <nvx/http/connection_manager.h>
#include <nvx/io/retry_strategy.h>

NVX_EXTERN_C_BEGIN

struct nvx_json_value;
struct nvx_profile;
struct nvx_profile_collection;
struct nvx_string;

/* ---- HTTP function table ---- */

typedef struct nvx_http_connection_manager *(nvx_http_connection_manager_new_fn)(
    struct nvx_allocator *allocator,
    const struct nvx_http_connection_manager_options *options);
typedef void(nvx_http_connection_manager_release_fn)(struct nvx_http_connection_manager *manager);
typedef void(nvx_http_connection_manager_acquire_connection_fn)(
    struct nvx_http_connection_manager *manager,
    nvx_http_connection_manager_on_connection_setup_fn *callback,
    void *user_data);
typedef int(nvx_http_connection_manager_release_connection_fn)(
    struct nvx_http_connection_manager *manager,
    struct nvx_http_connection *connection);
typedef struct nvx_http_stream *(nvx_http_connection_make_request_fn)(
    struct nvx_http_connection *client_connection,
    const struct nvx_http_make_request_options *options);
typedef int(nvx_http_stream_activate_fn)(struct nvx_http_stream *stream);
typedef struct nvx_http_connection *(nvx_http_stream_get_connection_fn)(const struct nvx_http_stream *stream);
typedef int(nvx_http_stream_get_incoming_response_status_fn)(const struct nvx_http_stream *stream, int *out_status);
typedef void(nvx_http_stream_release_fn)(struct nvx_http_stream *stream);
typedef void(nvx_http_connection_close_fn)(struct nvx_http_connection *connection);
typedef int(nvx_credentials_provider_clock_fn)(uint64_t *timestamp);

/* The eleven operations, in this order; every slot must be filled. */
struct nvx_credentials_provider_http_function_table {
    nvx_http_connection_manager_new_fn *nvx_http_connection_manager_new;
    nvx_http_connection_manager_release_fn *nvx_http_connection_manager_release;
    nvx_http_connection_manager_acquire_connection_fn *nvx_http_connection_manager_acquire_connection;
    nvx_http_connection_manager_release_connection_fn *nvx_http_connection_manager_release_connection;
    nvx_http_connection_make_request_fn *nvx_http_connection_make_request;
    nvx_http_stream_activate_fn *nvx_http_stream_activate;
    nvx_http_stream_get_connection_fn *nvx_http_stream_get_connection;
    nvx_http_stream_get_incoming_response_status_fn *nvx_http_stream_get_incoming_response_status;
    nvx_http_stream_release_fn *nvx_http_stream_release;
    nvx_http_connection_close_fn *nvx_http_connection_close;
    nvx_credentials_provider_clock_fn *nvx_high_res_clock_get_ticks;
};

/* Points at the runtime's own operations; the program never replaces it (a provider's options may). */
extern NVX_COMMON_API const struct nvx_credentials_provider_http_function_table
    *g_nvx_credentials_provider_http_function_table;

/* The table a provider uses: its options' table, else the global one. */
NVX_COMMON_API const struct nvx_credentials_provider_http_function_table *nvx_credentials_provider_resolve_function_table(
    const struct nvx_credentials_provider_http_function_table *from_options);

/* 429: throttling; a retryable transport error: transient; other 4xx: client error; anything else: server error. */
NVX_COMMON_API enum nvx_retry_error_type nvx_credentials_provider_compute_retry_error_type(
    int response_code,
    int error_code);

/* ---- credential documents ---- */

enum nvx_credentials_expiration_format {
    NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT = 0,
    NVX_CREDENTIALS_EXPIRATION_FORMAT_EPOCH_SECONDS = 1,
    NVX_CREDENTIALS_EXPIRATION_FORMAT_EPOCH_MILLISECONDS = 2,
};

struct nvx_credentials_json_parse_options {
    const char *access_key_id_name;
    const char *secret_access_key_name;
    const char *token_name;      /* may be null */
    const char *expiration_name; /* may be null */
    const char *account_id_name; /* may be null */
    const char *top_level_object_name; /* null: the root holds the members */
    enum nvx_credentials_expiration_format expiration_format;
    bool token_required;
    bool expiration_required;
};

/* Credentials from a parsed JSON object, or null with NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE. */
NVX_COMMON_API struct nvx_credentials *nvx_parse_credentials_from_nvx_json_object(
    struct nvx_allocator *allocator,
    const struct nvx_json_value *document_root,
    const struct nvx_credentials_json_parse_options *options);

NVX_COMMON_API struct nvx_credentials *nvx_parse_credentials_from_json_document(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor document,
    const struct nvx_credentials_json_parse_options *options);

/* Never-expiring credentials from a profile's keys; null (no error) without the access key or the secret. */
NVX_COMMON_API struct nvx_credentials *nvx_credentials_new_from_profile(
    struct nvx_allocator *allocator,
    const struct nvx_profile *profile);

/* The shared config file as a collection (the caller releases it), or null. */
NVX_COMMON_API struct nvx_profile_collection *nvx_load_profile_collection_from_config_file(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor config_file_name_override);

/*
 * A service endpoint: a configured endpoint URL when one applies (returned as it stands), else the host built from
 * region and prefix. The out string is owned by the caller.
 */
NVX_COMMON_API int nvx_credentials_provider_construct_endpoint(
    struct nvx_allocator *allocator,
    struct nvx_string **out_endpoint,
    const struct nvx_string *region,
    struct nvx_byte_cursor service_host_prefix,
    struct nvx_byte_cursor service_env_name,
    struct nvx_byte_cursor service_key,
    const struct nvx_profile_collection *profile_collection,
    const struct nvx_profile *profile,
    const struct nvx_byte_cursor *domain_suffix,
    bool region_first);

/*
 * Host and port to connect to for an endpoint that may be a full URL ("https://h:8443/x"): the URL's host and port
 * (443 when it names none); a bare host name is taken whole with port 443.
 */
NVX_COMMON_API int nvx_credentials_provider_endpoint_host_and_port(
    struct nvx_allocator *allocator,
    const struct nvx_string *endpoint,
    struct nvx_string **out_host,
    uint32_t *out_port);

/* NVX_REGION, else NVX_DEFAULT_REGION (set and non-empty), else null. */
NVX_COMMON_API struct nvx_string *nvx_credentials_provider_resolve_region_from_env(struct nvx_allocator *allocator);

/* The account id (fifth ":" piece) of a resource name, or an empty cursor. */
NVX_COMMON_API struct nvx_byte_cursor nvx_parse_account_id_from_urx(struct nvx_byte_cursor urx);

NVX_EXTERN_C_END

#endif
