#include <nvx/common/json.h>

#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/string.h>

#include <cjson/cJSON.h>

static struct nvx_allocator *s_json_module_allocator = NULL;
static bool s_json_module_initialized = false;

static void *s_cjson_alloc(size_t size) {
    return nvx_mem_acquire(s_json_module_allocator ? s_json_module_allocator : nvx_default_allocator(), size ? size : 1);
}

static void s_cjson_free(void *ptr) {
    nvx_mem_release(s_json_module_allocator ? s_json_module_allocator : nvx_default_allocator(), ptr);
}

void nvx_json_module_init(struct nvx_allocator *allocator) {
    if (s_json_module_initialized) {
        return;
    }
    s_json_module_allocator = allocator;
    struct cJSON_Hooks hooks = {.malloc_fn = s_cjson_alloc, .free_fn = s_cjson_free};
    cJSON_InitHooks(&hooks);
    s_json_module_initialized = true;
}

void nvx_json_module_cleanup(void) {
    if (s_json_module_initialized) {
        s_json_module_allocator = NULL;
        s_json_module_initialized = false;
    }
}

static struct nvx_allocator *s_alloc(void) {
    return s_json_module_allocator ? s_json_module_allocator : nvx_default_allocator();
}

/* A zero-terminated copy of a cursor, freed securely by the caller. */
static struct nvx_string *s_c_str_copy(struct nvx_byte_cursor cursor) {
    return nvx_string_new_from_array(s_alloc(), cursor.ptr, cursor.len);
}

struct nvx_json_value *nvx_json_value_new_string(struct nvx_allocator *allocator, struct nvx_byte_cursor string) {
    (void)allocator;
    struct nvx_string *copy = s_c_str_copy(string);
    cJSON *ret_val = cJSON_CreateString(nvx_string_c_str(copy));
    nvx_string_destroy_secure(copy);
    return (struct nvx_json_value *)ret_val;
}

struct nvx_json_value *nvx_json_value_new_string_from_c_str(struct nvx_allocator *allocator, const char *string) {
    (void)allocator;
    return (struct nvx_json_value *)cJSON_CreateString(string);
}

struct nvx_json_value *nvx_json_value_new_number(struct nvx_allocator *allocator, double number) {
    (void)allocator;
    return (struct nvx_json_value *)cJSON_CreateNumber(number);
}

struct nvx_json_value *nvx_json_value_new_array(struct nvx_allocator *allocator) {
    (void)allocator;
    return (struct nvx_json_value *)cJSON_CreateArray();
}

struct nvx_json_value *nvx_json_value_new_boolean(struct nvx_allocator *allocator, bool boolean) {
    (void)allocator;
    return (struct nvx_json_value *)cJSON_CreateBool(boolean);
}

struct nvx_json_value *nvx_json_value_new_null(struct nvx_allocator *allocator) {
    (void)allocator;
    return (struct nvx_json_value *)cJSON_CreateNull();
}

struct nvx_json_value *nvx_json_value_new_object(struct nvx_allocator *allocator) {
    (void)allocator;
    return (struct nvx_json_value *)cJSON_CreateObject();
}

struct nvx_json_value *nvx_json_value_new_from_string(struct nvx_allocator *allocator, struct nvx_byte_cursor string) {
    struct nvx_string *copy = nvx_string_new_from_array(allocator, string.ptr, string.len);
    cJSON *root = cJSON_Parse(nvx_string_c_str(copy));
    nvx_string_destroy_secure(copy);
    return (struct nvx_json_value *)root;
}

struct nvx_json_value *nvx_json_value_duplicate(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    if (cjson == NULL || cJSON_IsInvalid(cjson)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    cJSON *ret = cJSON_Duplicate(cjson, true);
    if (ret == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    return (struct nvx_json_value *)ret;
}

int nvx_json_value_get_string(const struct nvx_json_value *value, struct nvx_byte_cursor *output) {
    const cJSON *cjson = (const cJSON *)value;
    if (!cJSON_IsString(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    *output = nvx_byte_cursor_from_c_str(cJSON_GetStringValue(cjson));
    return NVX_OP_SUCCESS;
}

int nvx_json_value_get_number(const struct nvx_json_value *value, double *output) {
    const cJSON *cjson = (const cJSON *)value;
    if (!cJSON_IsNumber(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    *output = cjson->valuedouble;
    return NVX_OP_SUCCESS;
}

int nvx_json_value_get_boolean(const struct nvx_json_value *value, bool *output) {
    const cJSON *cjson = (const cJSON *)value;
    if (!cJSON_IsBool(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    *output = cJSON_IsTrue(cjson);
    return NVX_OP_SUCCESS;
}

bool nvx_json_value_is_string(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsString(cjson);
}

bool nvx_json_value_is_number(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsNumber(cjson);
}

bool nvx_json_value_is_array(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsArray(cjson);
}

bool nvx_json_value_is_boolean(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsBool(cjson);
}

bool nvx_json_value_is_null(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsNull(cjson);
}

bool nvx_json_value_is_object(const struct nvx_json_value *value) {
    const cJSON *cjson = (const cJSON *)value;
    return cjson && !cJSON_IsInvalid(cjson) && cJSON_IsObject(cjson);
}

bool nvx_json_value_compare(const struct nvx_json_value *a, const struct nvx_json_value *b, bool is_case_sensitive) {
    return cJSON_Compare((const cJSON *)a, (const cJSON *)b, is_case_sensitive);
}

/* ---- objects ---- */

int nvx_json_value_add_to_object_c_str(struct nvx_json_value *object, const char *key, struct nvx_json_value *value) {
    cJSON *cjson = (cJSON *)object;
    cJSON *cjson_value = (cJSON *)value;
    if (!cJSON_IsObject(cjson) || cjson_value == NULL || cJSON_IsInvalid(cjson_value)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (cJSON_HasObjectItem(cjson, key)) {
        /* The value stays with the caller. */
        return NVX_OP_ERR;
    }
    if (!cJSON_AddItemToObject(cjson, key, cjson_value)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

int nvx_json_value_add_to_object(struct nvx_json_value *object, struct nvx_byte_cursor key, struct nvx_json_value *value) {
    struct nvx_string *key_copy = s_c_str_copy(key);
    int result = nvx_json_value_add_to_object_c_str(object, nvx_string_c_str(key_copy), value);
    nvx_string_destroy_secure(key_copy);
    return result;
}

struct nvx_json_value *nvx_json_value_get_from_object_c_str(const struct nvx_json_value *object, const char *key) {
    const cJSON *cjson = (const cJSON *)object;
    if (!cJSON_IsObject(cjson)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    return (struct nvx_json_value *)cJSON_GetObjectItem(cjson, key);
}

struct nvx_json_value *nvx_json_value_get_from_object(const struct nvx_json_value *object, struct nvx_byte_cursor key) {
    struct nvx_string *key_copy = s_c_str_copy(key);
    struct nvx_json_value *result = nvx_json_value_get_from_object_c_str(object, nvx_string_c_str(key_copy));
    nvx_string_destroy_secure(key_copy);
    return result;
}

bool nvx_json_value_has_key_c_str(const struct nvx_json_value *object, const char *key) {
    const cJSON *cjson = (const cJSON *)object;
    return cJSON_IsObject(cjson) && cJSON_HasObjectItem(cjson, key);
}

bool nvx_json_value_has_key(const struct nvx_json_value *object, struct nvx_byte_cursor key) {
    struct nvx_string *key_copy = s_c_str_copy(key);
    bool result = nvx_json_value_has_key_c_str(object, nvx_string_c_str(key_copy));
    nvx_string_destroy_secure(key_copy);
    return result;
}

int nvx_json_value_remove_from_object_c_str(struct nvx_json_value *object, const char *key) {
    cJSON *cjson = (cJSON *)object;
    if (!cJSON_IsObject(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (!cJSON_HasObjectItem(cjson, key)) {
        return NVX_OP_ERR;
    }
    cJSON_DeleteItemFromObject(cjson, key);
    return NVX_OP_SUCCESS;
}

int nvx_json_value_remove_from_object(struct nvx_json_value *object, struct nvx_byte_cursor key) {
    struct nvx_string *key_copy = s_c_str_copy(key);
    int result = nvx_json_value_remove_from_object_c_str(object, nvx_string_c_str(key_copy));
    nvx_string_destroy_secure(key_copy);
    return result;
}

int nvx_json_const_iterate_object(
    const struct nvx_json_value *object,
    nvx_json_on_member_encountered_const_fn *on_member,
    void *user_data) {
    const cJSON *cjson = (const cJSON *)object;
    if (!cJSON_IsObject(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    const cJSON *key = NULL;
    cJSON_ArrayForEach(key, cjson) {
        bool should_continue = true;
        struct nvx_byte_cursor key_cur = nvx_byte_cursor_from_c_str(key->string);
        if (on_member(&key_cur, (const struct nvx_json_value *)key, &should_continue, user_data)) {
            return NVX_OP_ERR;
        }
        if (!should_continue) {
            break;
        }
    }
    return NVX_OP_SUCCESS;
}

/* ---- arrays ---- */

int nvx_json_value_add_array_element(struct nvx_json_value *array, const struct nvx_json_value *value) {
    cJSON *cjson = (cJSON *)array;
    cJSON *cjson_value = (cJSON *)value;
    if (!cJSON_IsArray(cjson) || cjson_value == NULL || cJSON_IsInvalid(cjson_value)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (!cJSON_AddItemToArray(cjson, cjson_value)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

struct nvx_json_value *nvx_json_get_array_element(const struct nvx_json_value *array, size_t index) {
    const cJSON *cjson = (const cJSON *)array;
    if (!cJSON_IsArray(cjson)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    if (index >= (size_t)cJSON_GetArraySize(cjson)) {
        nvx_raise_error(NVX_ERROR_INVALID_INDEX);
        return NULL;
    }
    return (struct nvx_json_value *)cJSON_GetArrayItem(cjson, (int)index);
}

size_t nvx_json_get_array_size(const struct nvx_json_value *array) {
    const cJSON *cjson = (const cJSON *)array;
    if (!cJSON_IsArray(cjson)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return 0;
    }
    return (size_t)cJSON_GetArraySize(cjson);
}

int nvx_json_value_remove_array_element(struct nvx_json_value *array, size_t index) {
    cJSON *cjson = (cJSON *)array;
    if (!cJSON_IsArray(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (index >= (size_t)cJSON_GetArraySize(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_INDEX);
    }
    cJSON_DeleteItemFromArray(cjson, (int)index);
    return NVX_OP_SUCCESS;
}

int nvx_json_const_iterate_array(
    const struct nvx_json_value *array,
    nvx_json_on_value_encountered_const_fn *on_value,
    void *user_data) {
    const cJSON *cjson = (const cJSON *)array;
    if (!cJSON_IsArray(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    size_t idx = 0;
    const cJSON *value = NULL;
    cJSON_ArrayForEach(value, cjson) {
        bool should_continue = true;
        if (on_value(idx, (const struct nvx_json_value *)value, &should_continue, user_data)) {
            return NVX_OP_ERR;
        }
        if (!should_continue) {
            break;
        }
        ++idx;
    }
    return NVX_OP_SUCCESS;
}

/* ---- output ---- */

static int s_append_printed(char *printed, struct nvx_byte_buf *output) {
    if (printed == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct nvx_byte_cursor text = nvx_byte_cursor_from_c_str(printed);
    int result = nvx_byte_buf_append_dynamic_secure(output, &text);
    cJSON_free(printed);
    return result;
}

int nvx_byte_buf_append_json_string(const struct nvx_json_value *value, struct nvx_byte_buf *output) {
    const cJSON *cjson = (const cJSON *)value;
    if (cjson == NULL || cJSON_IsInvalid(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    return s_append_printed(cJSON_PrintUnformatted(cjson), output);
}

int nvx_byte_buf_append_json_string_formatted(const struct nvx_json_value *value, struct nvx_byte_buf *output) {
    const cJSON *cjson = (const cJSON *)value;
    if (cjson == NULL || cJSON_IsInvalid(cjson)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    return s_append_printed(cJSON_Print(cjson), output);
}

void nvx_json_value_destroy(struct nvx_json_value *value) {
    cJSON *cjson = (cJSON *)value;
    if (cjson != NULL && !cJSON_IsInvalid(cjson)) {
        cJSON_Delete(cjson);
    }
}
