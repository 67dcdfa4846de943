#ifndef NVX_HTTP_PRIVATE_CONNECTION_MANAGER_IMPL_H
#define NVX_HTTP_PRIVATE_CONNECTION_MANAGER_IMPL_H

#include <nvx/http/connection_manager.h>

NVX_EXTERN_C_BEGIN

/* The manager's HTTP/2 reactions, installed in every connect's HTTP/2 options (user data: the manager). */
NVX_COMMON_API void nvx_http_connection_manager_on_h2_initial_settings_completed(
    struct nvx_http_connection *connection,
    int error_code,
    void *user_data);
NVX_COMMON_API void nvx_http_connection_manager_on_h2_goaway_received(
    struct nvx_http_connection *connection,
    uint32_t last_stream_id,
    uint32_t http2_error_code,
    struct nvx_byte_cursor debug_data,
    void *user_data);

/* One cull pass at the system table's current time, without rescheduling; for tests driving a fake clock. */
NVX_COMMON_API void nvx_http_connection_manager_cull_now(struct nvx_http_connection_manager *manager);

/* Whether the manager created its cull task. */
NVX_COMMON_API bool nvx_http_connection_manager_has_cull_task(const struct nvx_http_connection_manager *manager);

NVX_EXTERN_C_END

#endif
