#ifndef NVX_AUTH_ZIVRO_H
#define NVX_AUTH_ZIVRO_H

/*
 * Client of the compute service's instance-metadata service: any resource path, with the session-token protocol
 * (a PUT for a token cached just under six hours, sent with every read) and its token-less fallback; and the typed
 * getters over it for the usual resources, the role credentials and the two instance documents.
 */

#include <nvx/auth/credentials.h>
#include <nvx/common/array_list.h>
#include <nvx/common/date_time.h>

NVX_EXTERN_C_BEGIN

struct nvx_client_bootstrap;
struct nvx_credentials_provider_http_function_table;
struct nvx_http_proxy_env_settings;
struct nvx_retry_strategy;
struct nvx_zivro_client;

enum nvx_zivro_protocol {
    /* Token first. */
    ZIVRO_PROTOCOL_V2 = 0,
    /* No token until a read is refused with 401. */
    ZIVRO_PROTOCOL_V1 = 1,
};

enum nvx_zivro_endpoint_mode {
    NVX_ZIVRO_ENDPOINT_MODE_UNSET = 0,
    NVX_ZIVRO_ENDPOINT_MODE_IPV4 = 1,
    NVX_ZIVRO_ENDPOINT_MODE_IPV6 = 2,
};

typedef void(nvx_zivro_client_shutdown_completed_fn)(void *user_data);

struct nvx_zivro_client_shutdown_options {
    nvx_zivro_client_shutdown_completed_fn *shutdown_callback;
    void *shutdown_user_data;
};

struct nvx_zivro_client_options {
    struct nvx_zivro_client_shutdown_options shutdown_options;
    struct nvx_client_bootstrap *bootstrap;
    /* Optional: exponential back-off with at most one retry when absent. */
    struct nvx_retry_strategy *retry_strategy;
    const struct nvx_http_proxy_env_settings *proxy_ev_settings;
    enum nvx_zivro_protocol imds_version;
    bool ec2_metadata_v1_disabled;
    /* A URL; empty: NVX_CX9_METADATA_SERVICE_ENDPOINT, else the service's link-local address. */
    struct nvx_byte_cursor endpoint;
    enum nvx_zivro_endpoint_mode endpoint_mode;
    const struct nvx_credentials_provider_http_function_table *function_table;
};

/* The body (valid during the call) and 0, or null and the error. */
typedef void(nvx_zivro_client_on_get_resource_callback_fn)(
    const struct nvx_byte_buf *resource,
    int error_code,
    void *user_data);

NVX_COMMON_API struct nvx_zivro_client *nvx_zivro_client_new(
    struct nvx_allocator *allocator,
    const struct nvx_zivro_client_options *options);
NVX_COMMON_API struct nvx_zivro_client *nvx_zivro_client_acquire(struct nvx_zivro_client *client);
NVX_COMMON_API struct nvx_zivro_client *nvx_zivro_client_release(struct nvx_zivro_client *client);

/* 0 when started (the callback then runs exactly once), else -1 and no callback. */
NVX_COMMON_API int nvx_zivro_client_get_resource_async(
    struct nvx_zivro_client *client,
    struct nvx_byte_cursor resource_path,
    nvx_zivro_client_on_get_resource_callback_fn callback,
    void *user_data);

/* ---- typed getters ---- */

/* Items: struct nvx_byte_cursor into the body, valid during the call; empty on an error. */
typedef void(nvx_zivro_client_on_get_array_callback_fn)(
    const struct nvx_array_list *array,
    int error_code,
    void *user_data);
typedef void(nvx_zivro_client_on_get_credentials_callback_fn)(
    const struct nvx_credentials *credentials,
    int error_code,
    void *user_data);

struct nvx_zivro_iam_profile {
    struct nvx_date_time last_updated;
    struct nvx_byte_cursor instance_profile_urx;
    struct nvx_byte_cursor instance_profile_id;
};

typedef void(nvx_zivro_client_on_get_iam_profile_callback_fn)(
    const struct nvx_zivro_iam_profile *iam_profile_info,
    int error_code,
    void *user_data);

struct nvx_zivro_instance_info {
    struct nvx_array_list marketplace_product_codes;
    struct nvx_byte_cursor availability_zone;
    struct nvx_byte_cursor private_ip;
    struct nvx_byte_cursor version;
    struct nvx_byte_cursor instance_id;
    struct nvx_array_list billing_products;
    struct nvx_byte_cursor instance_type;
    struct nvx_byte_cursor account_id;
    struct nvx_byte_cursor image_id;
    struct nvx_date_time pending_time;
    struct nvx_byte_cursor architecture;
    struct nvx_byte_cursor kernel_id;
    struct nvx_byte_cursor ramdisk_id;
    struct nvx_byte_cursor region;
};

typedef void(nvx_zivro_client_on_get_instance_info_callback_fn)(
    const struct nvx_zivro_instance_info *instance_info,
    int error_code,
    void *user_data);

#define NVX_ZIVRO_DECLARE_GETTER(NAME, CALLBACK)                                                                      \
    NVX_COMMON_API int nvx_zivro_client_get_##NAME(                                                                    \
        struct nvx_zivro_client *client, CALLBACK callback, void *user_data);

NVX_ZIVRO_DECLARE_GETTER(qmo_id, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(qmo_launch_index, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(qmo_manifest_path, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(ancestor_qmo_ids, nvx_zivro_client_on_get_array_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(instance_action, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(instance_id, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(instance_type, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(mac_address, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(private_ip_address, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(availability_zone, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(product_codes, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(public_key, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(ramdisk_id, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(reservation_id, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(security_groups, nvx_zivro_client_on_get_array_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(block_device_mapping, nvx_zivro_client_on_get_array_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(attached_iam_role, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(iam_profile, nvx_zivro_client_on_get_iam_profile_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(user_data, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(instance_signature, nvx_zivro_client_on_get_resource_callback_fn)
NVX_ZIVRO_DECLARE_GETTER(instance_info, nvx_zivro_client_on_get_instance_info_callback_fn)

/* The credentials of a role; the callback gets the credentials (it acquires its own reference to keep them). */
NVX_COMMON_API int nvx_zivro_client_get_credentials(
    struct nvx_zivro_client *client,
    struct nvx_byte_cursor role_name,
    nvx_zivro_client_on_get_credentials_callback_fn callback,
    void *user_data);

NVX_EXTERN_C_END

#endif
