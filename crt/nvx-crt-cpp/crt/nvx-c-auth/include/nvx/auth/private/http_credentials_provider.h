#ifndef NVX_AUTH_PRIVATE_HTTP_CREDENTIALS_PROVIDER_H
#define NVX_AUTH_PRIVATE_HTTP_CREDENTIALS_PROVIDER_H

/*
 * A provider base that runs the whole request cycle of an HTTPS credential source (retry token, connection,
 * request, bounded response, status check, retries) and leaves building the request and reading the reply to the
 * concrete source's request hooks.
 */

#include <nvx/auth/private/credentials_utils.h>

NVX_EXTERN_C_BEGIN

struct nvx_client_bootstrap;
struct nvx_http_proxy_env_settings;
struct nvx_tls_ctx;

/* The largest reply body the base accepts. */
#define NVX_HTTP_CREDENTIALS_PROVIDER_MAX_RESPONSE_SIZE 10000

struct nvx_http_credentials_provider_options {
    struct nvx_credentials_provider_shutdown_options shutdown_options;
    struct nvx_client_bootstrap *bootstrap;
    struct nvx_tls_ctx *tls_ctx;
    size_t max_connections;
    /* A host name, or a URL whose host and port are used. */
    struct nvx_byte_cursor endpoint;
    /* Optional: the standard strategy with at most 3 retries when absent. */
    struct nvx_retry_strategy *retry_strategy;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    const struct nvx_credentials_provider_http_function_table *function_table;
};

struct nvx_http_query_context;

struct nvx_http_credentials_provider_request_vtable {
    int (*create_request)(struct nvx_http_query_context *query);
    /* Exactly once per query, on success and on every failure: builds the credentials and calls the user back. */
    void (*finalize_credentials)(struct nvx_http_query_context *query);
    void (*parameters_destroy)(void *parameters);
    int (*request_data_create)(struct nvx_http_query_context *query);
    /* Before every retry and at the query's destruction. */
    void (*request_data_reset)(struct nvx_http_query_context *query);
};

struct nvx_http_credentials_provider_request_binding {
    void *parameters;
    const struct nvx_http_credentials_provider_request_vtable *request_vtable;
};

struct nvx_http_query_context {
    struct nvx_allocator *allocator;
    struct nvx_credentials_provider *provider;
    nvx_on_get_credentials_callback_fn *original_callback;
    void *original_user_data;
    struct nvx_http_connection *connection;
    struct nvx_http_message *request;
    struct nvx_byte_buf payload;
    struct nvx_retry_token *retry_token;
    struct nvx_byte_buf path;
    int status_code;
    int error_code;
    void *parameters;
    void *request_data;
};

/* Initialises a caller-allocated provider; 0, or -1 with the error raised (the caller then frees the provider). */
NVX_COMMON_API int nvx_http_credentials_provider_init_base(
    struct nvx_allocator *allocator,
    struct nvx_credentials_provider *provider,
    const struct nvx_http_credentials_provider_options *options,
    const struct nvx_http_credentials_provider_request_binding *binding);

NVX_EXTERN_C_END

#endif
