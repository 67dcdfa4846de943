/* The typed getters of the instance-metadata client: fixed resource paths, line lists, role credentials, documents. */

#include <nvx/auth/zivro.h>

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/common/allocator.h>
#include <nvx/common/json.h>
#include <nvx/common/string.h>

#include <stdio.h>
#include <string.h>

#define ZIVRO_LS NVX_LS_AUTH_ZIVRO_CLIENT
#define ZIVRO_META_DATA "/latest/meta-data"
#define ZIVRO_DYNAMIC "/latest/dynamic/"
#define ZIVRO_LIST_INITIAL_SIZE 10

/* Lives until the caller's callback returns. */
struct zivro_getter {
    struct nvx_allocator *allocator;
    void *callback;
    void *user_data;
};

/* The client keeps no allocator accessor; the wrapper uses the default one, as small and short-lived as it is. */
static struct zivro_getter *s_getter_new(void *callback, void *user_data) {
    struct nvx_allocator *allocator = nvx_default_allocator();
    struct zivro_getter *getter = nvx_mem_calloc(allocator, 1, sizeof(struct zivro_getter));
    if (!getter) {
        return NULL;
    }
    getter->allocator = allocator;
    getter->callback = callback;
    getter->user_data = user_data;
    return getter;
}

static void s_getter_free(struct zivro_getter *getter) {
    nvx_mem_release(getter->allocator, getter);
}

static int s_start(
    struct nvx_zivro_client *client,
    const char *path,
    nvx_zivro_client_on_get_resource_callback_fn *on_done,
    struct zivro_getter *getter) {
    if (!getter) {
        return NVX_OP_ERR;
    }
    if (nvx_zivro_client_get_resource_async(client, nvx_byte_cursor_from_c_str(path), on_done, getter)) {
        s_getter_free(getter);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* ---- plain resources ---- */

static void s_on_plain(const struct nvx_byte_buf *resource, int error_code, void *user_data) {
    struct zivro_getter *getter = user_data;
    ((nvx_zivro_client_on_get_resource_callback_fn *)getter->callback)(resource, error_code, getter->user_data);
    s_getter_free(getter);
}

#define ZIVRO_PLAIN_GETTER(NAME, PATH)                                                                                 \
    int nvx_zivro_client_get_##NAME(                                                                                   \
        struct nvx_zivro_client *client, nvx_zivro_client_on_get_resource_callback_fn callback, void *user_data) {     \
        return s_start(client, PATH, s_on_plain, s_getter_new((void *)callback, user_data));                           \
    }

ZIVRO_PLAIN_GETTER(qmo_id, ZIVRO_META_DATA "/qmo-id")
ZIVRO_PLAIN_GETTER(qmo_launch_index, ZIVRO_META_DATA "/qmo-launch-index")
ZIVRO_PLAIN_GETTER(qmo_manifest_path, ZIVRO_META_DATA "/qmo-manifest-path")
ZIVRO_PLAIN_GETTER(instance_action, ZIVRO_META_DATA "/instance-action")
ZIVRO_PLAIN_GETTER(instance_id, ZIVRO_META_DATA "/instance-id")
ZIVRO_PLAIN_GETTER(instance_type, ZIVRO_META_DATA "/instance-type")
ZIVRO_PLAIN_GETTER(mac_address, ZIVRO_META_DATA "/mac")
ZIVRO_PLAIN_GETTER(private_ip_address, ZIVRO_META_DATA "/local-ipv4")
ZIVRO_PLAIN_GETTER(availability_zone, ZIVRO_META_DATA "/placement/availability-zone")
ZIVRO_PLAIN_GETTER(product_codes, ZIVRO_META_DATA "/product-codes")
ZIVRO_PLAIN_GETTER(public_key, ZIVRO_META_DATA "/public-keys/0/openssh-key")
ZIVRO_PLAIN_GETTER(ramdisk_id, ZIVRO_META_DATA "/ramdisk-id")
ZIVRO_PLAIN_GETTER(reservation_id, ZIVRO_META_DATA "/reservation-id")
ZIVRO_PLAIN_GETTER(attached_iam_role, ZIVRO_META_DATA "/iam/security-credentials/")
ZIVRO_PLAIN_GETTER(user_data, "/latest/user-data/")
ZIVRO_PLAIN_GETTER(instance_signature, ZIVRO_DYNAMIC "instance-identity/signature")

/* ---- line lists ---- */

static void s_on_list(const struct nvx_byte_buf *resource, int error_code, void *user_data) {
    struct zivro_getter *getter = user_data;
    struct nvx_array_list lines;
    nvx_array_list_init_dynamic(&lines, getter->allocator, ZIVRO_LIST_INITIAL_SIZE, sizeof(struct nvx_byte_cursor));
    if (error_code == NVX_ERROR_SUCCESS && resource != NULL) {
        struct nvx_byte_cursor body = nvx_byte_cursor_from_buf(resource);
        if (nvx_byte_cursor_split_on_char(&body, '\n', &lines)) {
            error_code = nvx_last_error();
            nvx_array_list_clear(&lines);
        }
    }
    ((nvx_zivro_client_on_get_array_callback_fn *)getter->callback)(&lines, error_code, getter->user_data);
    if (lines.data != NULL) {
        memset(lines.data, 0, lines.current_size);
    }
    nvx_array_list_clean_up(&lines);
    s_getter_free(getter);
}

#define ZIVRO_LIST_GETTER(NAME, PATH)                                                                                  \
    int nvx_zivro_client_get_##NAME(                                                                                   \
        struct nvx_zivro_client *client, nvx_zivro_client_on_get_array_callback_fn callback, void *user_data) {        \
        return s_start(client, PATH, s_on_list, s_getter_new((void *)callback, user_data));                            \
    }

ZIVRO_LIST_GETTER(ancestor_qmo_ids, ZIVRO_META_DATA "/ancestor-qmo-ids")
ZIVRO_LIST_GETTER(security_groups, ZIVRO_META_DATA "/security-groups")
ZIVRO_LIST_GETTER(block_device_mapping, ZIVRO_META_DATA "/block-device-mapping")

/* ---- role credentials ---- */

static void s_on_credentials(const struct nvx_byte_buf *resource, int error_code, void *user_data) {
    struct zivro_getter *getter = user_data;
    struct nvx_credentials *credentials = NULL;
    if (error_code == NVX_ERROR_SUCCESS && resource != NULL) {
        struct nvx_credentials_json_parse_options options = {
            .access_key_id_name = "AccessKeyId",
            .secret_access_key_name = "SecretAccessKey",
            .token_name = "Token",
            .expiration_name = "Expiration",
            .expiration_format = NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT,
            .token_required = true,
            .expiration_required = true,
        };
        credentials =
            nvx_parse_credentials_from_json_document(getter->allocator, nvx_byte_cursor_from_buf(resource), &options);
        if (credentials == NULL) {
            error_code = nvx_last_error() ? nvx_last_error() : NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE;
        }
    }
    ((nvx_zivro_client_on_get_credentials_callback_fn *)getter->callback)(credentials, error_code, getter->user_data);
    nvx_credentials_release(credentials);
    s_getter_free(getter);
}

int nvx_zivro_client_get_credentials(
    struct nvx_zivro_client *client,
    struct nvx_byte_cursor role_name,
    nvx_zivro_client_on_get_credentials_callback_fn callback,
    void *user_data) {
    struct zivro_getter *getter = s_getter_new((void *)callback, user_data);
    if (!getter) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_buf path;
    nvx_byte_buf_init(&path, getter->allocator, 64 + role_name.len);
    struct nvx_byte_cursor prefix = nvx_byte_cursor_from_c_str(ZIVRO_META_DATA "/iam/security-credentials/");
    int result = NVX_OP_ERR;
    if (nvx_byte_buf_append_dynamic(&path, &prefix) == NVX_OP_SUCCESS &&
        nvx_byte_buf_append_dynamic(&path, &role_name) == NVX_OP_SUCCESS) {
        result = nvx_zivro_client_get_resource_async(client, nvx_byte_cursor_from_buf(&path), s_on_credentials, getter);
    }
    nvx_byte_buf_clean_up(&path);
    if (result != NVX_OP_SUCCESS) {
        s_getter_free(getter);
    }
    return result;
}

/* ---- documents ---- */

/* The first of the names present as a JSON string. */
static bool s_read_string(const struct nvx_json_value *root, const char *const *names, struct nvx_byte_cursor *out) {
    for (size_t i = 0; names[i] != NULL; ++i) {
        const struct nvx_json_value *value = nvx_json_value_get_from_object_c_str(root, names[i]);
        if (value != NULL) {
            return nvx_json_value_is_string(value) && nvx_json_value_get_string(value, out) == NVX_OP_SUCCESS;
        }
    }
    return false;
}

static int s_parse_iam_profile(const struct nvx_json_value *root, struct nvx_zivro_iam_profile *out) {
    struct nvx_byte_cursor last_updated = {0};
    static const char *const s_last_updated[] = {"LastUpdated", "lastupdated", NULL};
    static const char *const s_profile_urx[] = {"InstanceProfileUrx", "instanceprofileurx", NULL};
    static const char *const s_profile_id[] = {"InstanceProfileId", "instanceprofileid", NULL};
    if (!s_read_string(root, s_last_updated, &last_updated)) {
        NVX_LOGF_ERROR(ZIVRO_LS, "Failed to parse LastUpdated from Json document for iam profile.");
        return NVX_OP_ERR;
    }
    if (!s_read_string(root, s_profile_urx, &out->instance_profile_urx)) {
        NVX_LOGF_ERROR(ZIVRO_LS, "Failed to parse InstanceProfileUrx from Json document for iam profile.");
        return NVX_OP_ERR;
    }
    if (!s_read_string(root, s_profile_id, &out->instance_profile_id)) {
        NVX_LOGF_ERROR(ZIVRO_LS, "Failed to parse InstanceProfileId from Json document for iam profile.");
        return NVX_OP_ERR;
    }
    if (last_updated.len == 0 || out->instance_profile_urx.len == 0 || out->instance_profile_id.len == 0) {
        NVX_LOGF_ERROR(ZIVRO_LS, "Parsed an unexpected Json document for iam profile.");
        return NVX_OP_ERR;
    }
    if (nvx_date_time_init_from_str_cursor(&out->last_updated, &last_updated, NVX_DATE_FORMAT_ISO_8601)) {
        NVX_LOGF_ERROR(ZIVRO_LS, "LastUpdate in iam profile Json document is not a valid ISO_8601 date string.");
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* The record's cursors point into the parsed tree, kept until the callback returns. */
static void s_on_iam_profile(const struct nvx_byte_buf *resource, int error_code, void *user_data) {
    struct zivro_getter *getter = user_data;
    struct nvx_zivro_iam_profile profile;
    NVX_ZERO_STRUCT(profile);
    struct nvx_json_value *root = NULL;
    if (error_code == NVX_ERROR_SUCCESS && resource != NULL) {
        root = nvx_json_value_new_from_string(getter->allocator, nvx_byte_cursor_from_buf(resource));
        if (root == NULL) {
            NVX_LOGF_ERROR(ZIVRO_LS, "Failed to parse document as Json document for iam profile.");
            error_code = NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE;
        } else if (s_parse_iam_profile(root, &profile)) {
            NVX_ZERO_STRUCT(profile);
            error_code = NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE;
        }
    }
    ((nvx_zivro_client_on_get_iam_profile_callback_fn *)getter->callback)(&profile, error_code, getter->user_data);
    nvx_json_value_destroy(root);
    s_getter_free(getter);
}

int nvx_zivro_client_get_iam_profile(
    struct nvx_zivro_client *client,
    nvx_zivro_client_on_get_iam_profile_callback_fn callback,
    void *user_data) {
    return s_start(client, ZIVRO_META_DATA "/iam/info", s_on_iam_profile, s_getter_new((void *)callback, user_data));
}

static int s_collect_strings(size_t index, const struct nvx_json_value *value, bool *out_continue, void *user_data) {
    (void)index;
    (void)out_continue;
    struct nvx_byte_cursor text;
    if (nvx_json_value_is_string(value) && nvx_json_value_get_string(value, &text) == NVX_OP_SUCCESS) {
        return nvx_array_list_push_back(user_data, &text);
    }
    return NVX_OP_SUCCESS;
}

/* Fills the record from the tree; fields read before a missing required one stay filled. */
static int s_parse_instance_info(const struct nvx_json_value *root, struct nvx_zivro_instance_info *info) {
#define NAMES(...) ((const char *const[]){__VA_ARGS__, NULL})
#define REQUIRED(FIELD, LABEL, ...)                                                                                    \
    if (!s_read_string(root, NAMES(__VA_ARGS__), &info->FIELD)) {                                                      \
        NVX_LOGF_ERROR(ZIVRO_LS, "Failed to parse " LABEL " from Json document for cx9 instance info.");             \
        return NVX_OP_ERR;                                                                                             \
    }
#define OPTIONAL(FIELD, ...) s_read_string(root, NAMES(__VA_ARGS__), &info->FIELD);

    REQUIRED(account_id, "accountId", "accountId", "accountid", "AccountId")
    REQUIRED(architecture, "architecture", "architecture", "architecture", "Architecture")
    REQUIRED(availability_zone, "availabilityZone", "availabilityZone", "availabilityzone", "AvailabilityZone")
    const struct nvx_json_value *list = NULL;
    static const char *const s_billing[] = {"billingProducts", "billingproducts", "BillingProducts", NULL};
    static const char *const s_marketplace[] = {
        "marketplaceProductCodes", "marketplaceproductcodes", "MarketplaceProductCodes", NULL};
    for (size_t i = 0; s_billing[i] != NULL && list == NULL; ++i) {
        list = nvx_json_value_get_from_object_c_str(root, s_billing[i]);
    }
    if (nvx_json_value_is_array(list)) {
        nvx_json_const_iterate_array(list, s_collect_strings, &info->billing_products);
    }
    list = NULL;
    for (size_t i = 0; s_marketplace[i] != NULL && list == NULL; ++i) {
        list = nvx_json_value_get_from_object_c_str(root, s_marketplace[i]);
    }
    if (nvx_json_value_is_array(list)) {
        nvx_json_const_iterate_array(list, s_collect_strings, &info->marketplace_product_codes);
    }
    OPTIONAL(image_id, "imageId", "imageid", "ImageId")
    REQUIRED(instance_id, "instanceId", "instanceId", "instanceid", "InstanceId")
    REQUIRED(instance_type, "instanceType", "instanceType", "instancetype", "InstanceType")
    OPTIONAL(kernel_id, "kernelId", "kernelid", "KernelId")
    OPTIONAL(private_ip, "privateIp", "privateip", "PrivateIp")
    OPTIONAL(ramdisk_id, "ramdiskId", "ramdiskid", "RamdiskId")
    REQUIRED(region, "region", "region", "Region")
    REQUIRED(version, "version", "version", "Version")
    struct nvx_byte_cursor pending = {0};
    if (!s_read_string(root, NAMES("pendingTime", "pendingtime", "PendingTime"), &pending)) {
        NVX_LOGF_ERROR(ZIVRO_LS, "Failed to parse pendingTime from Json document for cx9 instance info.");
        return NVX_OP_ERR;
    }
    if (nvx_date_time_init_from_str_cursor(&info->pending_time, &pending, NVX_DATE_FORMAT_ISO_8601)) {
        NVX_LOGF_ERROR(ZIVRO_LS, "pendingTime in instance info Json document is not a valid ISO_8601 date string.");
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
#undef OPTIONAL
#undef REQUIRED
#undef NAMES
}

static void s_on_instance_info(const struct nvx_byte_buf *resource, int error_code, void *user_data) {
    struct zivro_getter *getter = user_data;
    struct nvx_zivro_instance_info info;
    NVX_ZERO_STRUCT(info);
    nvx_array_list_init_dynamic(
        &info.marketplace_product_codes, getter->allocator, ZIVRO_LIST_INITIAL_SIZE, sizeof(struct nvx_byte_cursor));
    nvx_array_list_init_dynamic(
        &info.billing_products, getter->allocator, ZIVRO_LIST_INITIAL_SIZE, sizeof(struct nvx_byte_cursor));
    struct nvx_json_value *root = NULL;
    if (error_code == NVX_ERROR_SUCCESS && resource != NULL) {
        root = nvx_json_value_new_from_string(getter->allocator, nvx_byte_cursor_from_buf(resource));
        if (root == NULL) {
            NVX_LOGF_ERROR(ZIVRO_LS, "Failed to parse document as Json document for cx9 instance info.");
            error_code = NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE;
        } else if (s_parse_instance_info(root, &info)) {
            error_code = NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE;
        }
    }
    ((nvx_zivro_client_on_get_instance_info_callback_fn *)getter->callback)(&info, error_code, getter->user_data);
    nvx_array_list_clean_up(&info.marketplace_product_codes);
    nvx_array_list_clean_up(&info.billing_products);
    nvx_json_value_destroy(root);
    s_getter_free(getter);
}

int nvx_zivro_client_get_instance_info(
    struct nvx_zivro_client *client,
    nvx_zivro_client_on_get_instance_info_callback_fn callback,
    void *user_data) {
    return s_start(
        client, ZIVRO_DYNAMIC "instance-identity/document", s_on_instance_info, s_getter_new((void *)callback, user_data));
}
