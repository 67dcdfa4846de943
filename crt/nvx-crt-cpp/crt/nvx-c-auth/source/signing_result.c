#include <nvx/auth/signing_result.h>

#include <nvx/auth/signable.h>
#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>
#include <nvx/http/request_response.h>

#define INITIAL_SIGNING_RESULT_PROPERTIES_SIZE 10
#define INITIAL_SIGNING_RESULT_PROPERTY_LISTS_TABLE_SIZE 10
#define INITIAL_SIGNING_RESULT_PROPERTY_LIST_SIZE 10

/* Result values carry session tokens and signatures: they are zeroed before their memory goes back. */
static void s_destroy_string_secure(void *value) {
    nvx_string_destroy_secure(value);
}

static void s_property_destroy(struct nvx_signing_result_property *property) {
    nvx_string_destroy_secure(property->name);
    nvx_string_destroy_secure(property->value);
    property->name = NULL;
    property->value = NULL;
}

static void s_destroy_property_list(void *value) {
    struct nvx_array_list *list = value;
    if (list == NULL) {
        return;
    }
    size_t count = nvx_array_list_length(list);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_signing_result_property *property = NULL;
        nvx_array_list_get_at_ptr(list, (void **)&property, i);
        s_property_destroy(property);
    }
    struct nvx_allocator *allocator = list->alloc;
    nvx_array_list_clean_up(list);
    nvx_mem_release(allocator, list);
}

int nvx_signing_result_init(struct nvx_signing_result *result, struct nvx_allocator *allocator) {
    NVX_ZERO_STRUCT(*result);
    result->allocator = allocator;
    if (nvx_hash_table_init(
            &result->properties,
            allocator,
            INITIAL_SIGNING_RESULT_PROPERTIES_SIZE,
            nvx_hash_string,
            nvx_hash_callback_string_eq,
            s_destroy_string_secure,
            s_destroy_string_secure)) {
        return NVX_OP_ERR;
    }
    if (nvx_hash_table_init(
            &result->property_lists,
            allocator,
            INITIAL_SIGNING_RESULT_PROPERTY_LISTS_TABLE_SIZE,
            nvx_hash_string,
            nvx_hash_callback_string_eq,
            s_destroy_string_secure,
            s_destroy_property_list)) {
        nvx_hash_table_clean_up(&result->properties);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

void nvx_signing_result_clean_up(struct nvx_signing_result *result) {
    nvx_hash_table_clean_up(&result->properties);
    nvx_hash_table_clean_up(&result->property_lists);
}

/* Copies of a name and value; both null when either copy fails. */
static struct nvx_signing_result_property s_property_new(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value) {
    struct nvx_signing_result_property property = {
        .name = nvx_string_new_from_cursor(allocator, &name),
        .value = nvx_string_new_from_cursor(allocator, &value),
    };
    if (property.name == NULL || property.value == NULL) {
        s_property_destroy(&property);
    }
    return property;
}

int nvx_signing_result_set_property(
    struct nvx_signing_result *result,
    const struct nvx_string *property_name,
    const struct nvx_byte_cursor *property_value) {
    struct nvx_signing_result_property property =
        s_property_new(result->allocator, nvx_byte_cursor_from_string(property_name), *property_value);
    if (property.name == NULL) {
        return NVX_OP_ERR;
    }
    /* Replacing an entry destroys the earlier name and value through the table's destroy functions. */
    if (nvx_hash_table_put(&result->properties, property.name, property.value, NULL)) {
        s_property_destroy(&property);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static void *s_find_value(const struct nvx_hash_table *table, const struct nvx_string *name) {
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(table, name, &element);
    return element ? element->value : NULL;
}

int nvx_signing_result_get_property(
    const struct nvx_signing_result *result,
    const struct nvx_string *property_name,
    struct nvx_string **out_property_value) {
    *out_property_value = s_find_value(&result->properties, property_name);
    return NVX_OP_SUCCESS;
}

static struct nvx_array_list *s_get_or_create_list(struct nvx_signing_result *result, const struct nvx_string *list_name) {
    struct nvx_array_list *list = s_find_value(&result->property_lists, list_name);
    if (list != NULL) {
        return list;
    }
    list = nvx_mem_calloc(result->allocator, 1, sizeof(struct nvx_array_list));
    if (!list) {
        return NULL;
    }
    if (nvx_array_list_init_dynamic(
            list, result->allocator, INITIAL_SIGNING_RESULT_PROPERTY_LIST_SIZE, sizeof(struct nvx_signing_result_property))) {
        nvx_mem_release(result->allocator, list);
        return NULL;
    }
    struct nvx_string *name = nvx_string_new_from_string(result->allocator, list_name);
    if (name == NULL || nvx_hash_table_put(&result->property_lists, name, list, NULL)) {
        nvx_string_destroy(name);
        nvx_array_list_clean_up(list);
        nvx_mem_release(result->allocator, list);
        return NULL;
    }
    return list;
}

int nvx_signing_result_append_property_list(
    struct nvx_signing_result *result,
    const struct nvx_string *list_name,
    const struct nvx_byte_cursor *property_name,
    const struct nvx_byte_cursor *property_value) {
    struct nvx_array_list *list = s_get_or_create_list(result, list_name);
    if (list == NULL) {
        return NVX_OP_ERR;
    }
    struct nvx_signing_result_property property =
        s_property_new(result->allocator, *property_name, *property_value);
    if (property.name == NULL || nvx_array_list_push_back(list, &property)) {
        s_property_destroy(&property);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

void nvx_signing_result_get_property_list(
    const struct nvx_signing_result *result,
    const struct nvx_string *list_name,
    struct nvx_array_list **out_list) {
    *out_list = s_find_value(&result->property_lists, list_name);
}

void nvx_signing_result_get_property_value_in_property_list(
    const struct nvx_signing_result *result,
    const struct nvx_string *list_name,
    const struct nvx_string *property_name,
    struct nvx_string **out_value) {
    *out_value = NULL;
    struct nvx_array_list *list = NULL;
    nvx_signing_result_get_property_list(result, list_name, &list);
    if (list == NULL) {
        return;
    }
    size_t count = nvx_array_list_length(list);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_signing_result_property *property = NULL;
        nvx_array_list_get_at_ptr(list, (void **)&property, i);
        if (property->name != NULL && nvx_string_eq_ignore_case(property->name, property_name)) {
            *out_value = property->value;
            return;
        }
    }
}

static int s_apply_query_params(
    struct nvx_http_message *request,
    struct nvx_allocator *allocator,
    const struct nvx_array_list *params) {
    struct nvx_byte_cursor path = {0};
    if (nvx_http_message_get_request_path(request, &path)) {
        return NVX_OP_ERR;
    }
    struct nvx_uri old_uri;
    if (nvx_uri_init_parse(&old_uri, allocator, &path)) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    struct nvx_uri new_uri;
    NVX_ZERO_STRUCT(new_uri);
    struct nvx_array_list query_params;
    if (nvx_array_list_init_dynamic(&query_params, allocator, 10, sizeof(struct nvx_uri_param))) {
        goto done_uri;
    }
    if (nvx_uri_query_string_params(&old_uri, &query_params)) {
        goto done;
    }
    size_t count = nvx_array_list_length(params);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_signing_result_property *property = NULL;
        nvx_array_list_get_at_ptr(params, (void **)&property, i);
        struct nvx_uri_param param = {
            .key = nvx_byte_cursor_from_string(property->name),
            .value = nvx_byte_cursor_from_string(property->value),
        };
        if (nvx_array_list_push_back(&query_params, &param)) {
            goto done;
        }
    }
    struct nvx_uri_builder_options options = {
        .scheme = old_uri.scheme,
        .path = old_uri.path,
        .host_name = old_uri.host_name,
        .port = old_uri.port,
        .query_params = &query_params,
    };
    if (nvx_uri_init_from_builder_options(&new_uri, allocator, &options)) {
        goto done;
    }
    if (nvx_http_message_set_request_path(request, new_uri.path_and_query)) {
        goto done;
    }
    result = NVX_OP_SUCCESS;

done:
    nvx_array_list_clean_up(&query_params);
    /* The new query may carry a session token. */
    nvx_uri_clean_up_secure(&new_uri);
done_uri:
    nvx_uri_clean_up(&old_uri);
    return result;
}

int nvx_apply_signing_result_to_http_request(
    struct nvx_http_message *request,
    struct nvx_allocator *allocator,
    const struct nvx_signing_result *result) {
    struct nvx_array_list *params = NULL;
    nvx_signing_result_get_property_list(result, g_nvx_http_query_params_property_list_name, &params);
    if (params != NULL && s_apply_query_params(request, allocator, params)) {
        return NVX_OP_ERR;
    }

    struct nvx_array_list *headers = NULL;
    nvx_signing_result_get_property_list(result, g_nvx_http_headers_property_list_name, &headers);
    if (headers != NULL) {
        size_t count = nvx_array_list_length(headers);
        for (size_t i = 0; i < count; ++i) {
            struct nvx_signing_result_property *property = NULL;
            nvx_array_list_get_at_ptr(headers, (void **)&property, i);
            if (property->name == NULL || property->value == NULL) {
                return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
            }
            struct nvx_http_header header = {
                .name = nvx_byte_cursor_from_string(property->name),
                .value = nvx_byte_cursor_from_string(property->value),
            };
            if (nvx_http_message_add_header(request, header)) {
                return NVX_OP_ERR;
            }
        }
    }
    return NVX_OP_SUCCESS;
}
