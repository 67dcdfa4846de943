#ifndef NVX_HTTP_CONNECTION_MANAGER_H
#define NVX_HTTP_CONNECTION_MANAGER_H

#include <nvx/http/connection.h>

NVX_EXTERN_C_BEGIN

struct nvx_channel;
struct nvx_client_bootstrap;
struct nvx_http_connection_manager;
struct nvx_l4_proxy_config;

typedef void(nvx_http_connection_manager_on_connection_setup_fn)(
    struct nvx_http_connection *connection,
    int error_code,
    void *user_data);
typedef void(nvx_http_connection_manager_shutdown_complete_fn)(void *user_data);

struct nvx_http_connection_manager_options {
    struct nvx_client_bootstrap *bootstrap;
    size_t initial_window_size;
    const struct nvx_socket_options *socket_options;
    uint64_t response_first_byte_timeout_ms;
    const struct nvx_tls_connection_options *tls_options;
    bool prior_knowledge_http2;
    const struct nvx_http_connection_monitoring_options *monitoring_options;
    struct nvx_byte_cursor host;
    uint32_t port;
    const struct nvx_http2_setting *http2_initial_settings;
    size_t http2_initial_settings_count;
    size_t http2_max_closed_streams;
    bool http2_manual_window_management;
    const struct nvx_http_proxy_options *proxy_options;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    size_t max_connections;
    void *shutdown_user_data;
    nvx_http_connection_manager_shutdown_complete_fn *on_shutdown_complete;
    bool manual_window_management;
    /* Idle connections older than this are closed; 0 keeps them. */
    uint64_t max_idle_ms;
    /* Queued acquisitions older than this fail; 0 lets them wait. */
    uint64_t connection_acquisition_timeout_ms;
    /* Bound on queued acquisitions beyond max_connections; 0 means unbounded. */
    uint64_t max_pending_acquisitions;
    const struct nvx_byte_cursor *network_interface_names_array;
    size_t network_interface_names_count;
    struct nvx_l4_proxy_config *l4_proxy_config;
};

struct nvx_http_manager_metrics {
    size_t idle_connection_count;
    size_t pending_acquisition_count;
    size_t vended_connection_count;
};

/* The platform operations the manager calls; tests replace them. */
struct nvx_http_connection_manager_system_vtable {
    int (*connect)(const struct nvx_http_client_connection_options *options);
    void (*close)(struct nvx_http_connection *connection);
    void (*release)(struct nvx_http_connection *connection);
    bool (*new_requests_allowed)(const struct nvx_http_connection *connection);
    int (*clock_now)(uint64_t *nanoseconds);
    bool (*is_on_channel_thread)(struct nvx_channel *channel);
    struct nvx_channel *(*get_channel)(struct nvx_http_connection *connection);
    enum nvx_http_version (*get_version)(const struct nvx_http_connection *connection);
};

extern NVX_COMMON_API const struct nvx_http_connection_manager_system_vtable
    *g_nvx_http_connection_manager_default_system_vtable_ptr;

NVX_COMMON_API bool nvx_http_connection_manager_system_vtable_is_valid(
    const struct nvx_http_connection_manager_system_vtable *table);

NVX_COMMON_API struct nvx_http_connection_manager *nvx_http_connection_manager_new(
    struct nvx_allocator *allocator,
    const struct nvx_http_connection_manager_options *options);
NVX_COMMON_API void nvx_http_connection_manager_acquire(struct nvx_http_connection_manager *manager);
NVX_COMMON_API void nvx_http_connection_manager_release(struct nvx_http_connection_manager *manager);
NVX_COMMON_API void nvx_http_connection_manager_acquire_connection(
    struct nvx_http_connection_manager *manager,
    nvx_http_connection_manager_on_connection_setup_fn *callback,
    void *user_data);
NVX_COMMON_API int nvx_http_connection_manager_release_connection(
    struct nvx_http_connection_manager *manager,
    struct nvx_http_connection *connection);
NVX_COMMON_API void nvx_http_connection_manager_fetch_metrics(
    const struct nvx_http_connection_manager *manager,
    struct nvx_http_manager_metrics *out_metrics);
NVX_COMMON_API void nvx_http_connection_manager_set_system_vtable(
    struct nvx_http_connection_manager *manager,
    const struct nvx_http_connection_manager_system_vtable *system_vtable);

NVX_EXTERN_C_END

#endif
