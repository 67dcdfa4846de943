/*
 * Creates, copies and frees the data that endpoint rules work on: values, named scope entries,
 * request contexts, parameters and resolved endpoints. Text is held in cursors that either own a
 * string or borrow bytes, and a value marked is_ref frees nothing, so cleanup follows those two
 * marks. Callers fill a request context with named values, which live in a hash table whose keys
 * point into its own entries. The result of a resolution is either an endpoint or an error
 * message, and its type decides which getters work and what is freed at the end.
 */
#include <nvx/common/allocator.h>
#include <nvx/common/json.h>
#include <nvx/sdkutils/private/endpoints_types_impl.h>
#include <nvx/sdkutils/private/ref_counted.h>

#include <string.h>

static const struct nvx_byte_cursor s_supported_version = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("1.0");

struct nvx_byte_cursor nvx_endpoints_get_supported_ruleset_version(void) {
    return s_supported_version;
}

/* ---- cursors ---- */

struct nvx_endpoints_owning_cursor nvx_endpoints_owning_cursor_from_string(struct nvx_string *string) {
    /* A null string (its copy ran out of memory) gives an empty cursor; callers check .string. */
    struct nvx_endpoints_owning_cursor cursor = {
        .cur = string ? nvx_byte_cursor_from_string(string) : (struct nvx_byte_cursor){0}, .string = string};
    return cursor;
}

struct nvx_endpoints_owning_cursor nvx_endpoints_owning_cursor_from_cursor(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor cur) {
    /* Copies the bytes, so the result no longer depends on the memory behind cur. A failed copy
       shows only as a null .string, since the struct carries no error code. */
    return nvx_endpoints_owning_cursor_from_string(nvx_string_new_from_cursor(allocator, &cur));
}

struct nvx_endpoints_owning_cursor nvx_endpoints_owning_cursor_create(
    struct nvx_allocator *allocator,
    const struct nvx_string *string) {
    return nvx_endpoints_owning_cursor_from_string(nvx_string_clone_or_reuse(allocator, string));
}

struct nvx_endpoints_owning_cursor nvx_endpoints_non_owning_cursor_create(struct nvx_byte_cursor cur) {
    /* A null .string marks the cursor as borrowed: cleanup drops the view, and the bytes stay with
       their owner, who must outlive it. */
    struct nvx_endpoints_owning_cursor cursor = {.cur = cur, .string = NULL};
    return cursor;
}

void nvx_owning_cursor_clean_up(struct nvx_endpoints_owning_cursor *cursor) {
    nvx_string_destroy(cursor->string);
    cursor->string = NULL;
    cursor->cur.ptr = NULL;
    cursor->cur.len = 0;
}

bool nvx_endpoints_byte_cursor_eq(const void *a, const void *b) {
    return nvx_byte_cursor_eq((const struct nvx_byte_cursor *)a, (const struct nvx_byte_cursor *)b);
}

/* Splits text at the first open byte and ends the tail at the next close byte. "a[1]" with square
   brackets gives "a" and "1". Without a close byte the tail runs to the end, and whatever follows
   the close byte is dropped. Without an open byte the result is false, with the whole text in the
   head and an empty tail. */
bool nvx_endpoints_split_at(
    struct nvx_byte_cursor text,
    uint8_t open,
    uint8_t close,
    struct nvx_byte_cursor *out_head,
    struct nvx_byte_cursor *out_tail) {
    *out_head = text;
    *out_tail = (struct nvx_byte_cursor){0};
    /* The length test keeps memchr from being called with the null pointer that an empty cursor
       may hold. */
    const uint8_t *found = text.len ? memchr(text.ptr, open, text.len) : NULL;
    if (found == NULL) {
        return false;
    }
    out_head->len = (size_t)(found - text.ptr);
    out_tail->ptr = (uint8_t *)found + 1;
    out_tail->len = text.len - out_head->len - 1;
    const uint8_t *end = out_tail->len ? memchr(out_tail->ptr, close, out_tail->len) : NULL;
    if (end) {
        out_tail->len = (size_t)(end - out_tail->ptr);
    }
    return true;
}

/* Returns a string that the caller must destroy, or NULL on failure. The buffer starts with no
   capacity and grows while the JSON is written. */
struct nvx_string *nvx_string_new_from_json(struct nvx_allocator *allocator, const struct nvx_json_value *value) {
    struct nvx_byte_buf json_buf;
    if (nvx_byte_buf_init(&json_buf, allocator, 0)) {
        NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_GENERAL,
            NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
            "Failed to init buffer for json conversion.");
        return NULL;
    }
    if (nvx_byte_buf_append_json_string(value, &json_buf)) {
        nvx_byte_buf_clean_up(&json_buf);
        NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_GENERAL,
            NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED,
            "Failed to convert json to string.");
        return NULL;
    }
    struct nvx_string *result = nvx_string_new_from_buf(allocator, &json_buf);
    nvx_byte_buf_clean_up(&json_buf);
    return result;
}

/* ---- values ---- */

void nvx_endpoints_value_clean_up(struct nvx_endpoints_value *value) {
    if (value == NULL) {
        return;
    }
    /* A borrowed value leaves its payload to the owner and is only zeroed. */
    if (!value->is_ref) {
        switch (value->type) {
            case NVX_ENDPOINTS_VALUE_STRING:
                nvx_owning_cursor_clean_up(&value->v.owning_cursor_string);
                break;
            case NVX_ENDPOINTS_VALUE_OBJECT:
                nvx_owning_cursor_clean_up(&value->v.owning_cursor_object);
                break;
            case NVX_ENDPOINTS_VALUE_ARRAY:
                /* Each element goes through nvx_endpoints_value_clean_up again, so nested arrays
                   and owned strings inside are released as well. */
                nvx_array_list_deep_clean_up(&value->v.array, nvx_endpoints_value_clean_up_cb);
                break;
            default:
                break;
        }
    }
    /* Leaves the value empty, so that a second cleanup finds no pointer to free. */
    memset(value, 0, sizeof(*value));
}

void nvx_endpoints_value_clean_up_cb(void *value) {
    nvx_endpoints_value_clean_up((struct nvx_endpoints_value *)value);
}

struct nvx_endpoints_value nvx_endpoints_value_as_reference(const struct nvx_endpoints_value *value) {
    /* A shallow copy: both structs point to the same payload, so the original must stay alive and
       unchanged while the reference is in use. */
    struct nvx_endpoints_value ref = *value;
    ref.is_ref = true;
    return ref;
}

/* Makes a copy that owns its memory even when from is a reference, because to is zeroed and is_ref
   is not carried over. Without every_type only strings, booleans and arrays made up of them are
   accepted; with it objects, numbers and types without a payload are copied too. On failure to
   holds nothing to release. */
static int s_value_copy(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_value *from,
    struct nvx_endpoints_value *to,
    bool every_type) {
    memset(to, 0, sizeof(*to));
    to->type = from->type;
    switch (from->type) {
        case NVX_ENDPOINTS_VALUE_STRING:
            to->v.owning_cursor_string = nvx_endpoints_owning_cursor_from_cursor(allocator, from->v.owning_cursor_string.cur);
            if (!to->v.owning_cursor_string.string) {
                to->type = NVX_ENDPOINTS_VALUE_ANY;
                return NVX_OP_ERR;
            }
            return NVX_OP_SUCCESS;
        case NVX_ENDPOINTS_VALUE_BOOLEAN:
            to->v.boolean = from->v.boolean;
            return NVX_OP_SUCCESS;
        case NVX_ENDPOINTS_VALUE_ARRAY: {
            size_t count = nvx_array_list_length(&from->v.array);
            if (nvx_array_list_init_dynamic(&to->v.array, allocator, count, sizeof(struct nvx_endpoints_value))) {
                /* The list was not set up, so the type is changed to one that cleanup passes over. */
                to->type = NVX_ENDPOINTS_VALUE_ANY;
                return NVX_OP_ERR;
            }
            for (size_t i = 0; i < count; ++i) {
                struct nvx_endpoints_value *element = NULL;
                nvx_array_list_get_at_ptr(&from->v.array, (void **)&element, i);
                struct nvx_endpoints_value copy;
                /* The recursion hands every_type down, so an array is as strict about its elements
                   as about itself. A pushed copy belongs to the list; one that was not pushed is
                   released here, together with the elements copied before it. */
                if (s_value_copy(allocator, element, &copy, every_type) ||
                    nvx_array_list_push_back(&to->v.array, &copy)) {
                    nvx_endpoints_value_clean_up(&copy);
                    nvx_endpoints_value_clean_up(to);
                    NVX_LOGF_ERROR(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Unexpected array element type.");
                    return NVX_OP_ERR;
                }
            }
            return NVX_OP_SUCCESS;
        }
        default:
            break;
    }
    if (every_type) {
        switch (from->type) {
            case NVX_ENDPOINTS_VALUE_OBJECT:
                to->v.owning_cursor_object =
                    nvx_endpoints_owning_cursor_from_cursor(allocator, from->v.owning_cursor_object.cur);
                if (!to->v.owning_cursor_object.string) {
                    to->type = NVX_ENDPOINTS_VALUE_ANY;
                    return NVX_OP_ERR;
                }
                return NVX_OP_SUCCESS;
            case NVX_ENDPOINTS_VALUE_NUMBER:
                to->v.number = from->v.number;
                return NVX_OP_SUCCESS;
            default:
                /* Such a type carries nothing beyond the type itself, which was set at the top. */
                return NVX_OP_SUCCESS;
        }
    }
    to->type = NVX_ENDPOINTS_VALUE_ANY;
    return NVX_ENDPOINTS_FAIL(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, NVX_ERROR_INVALID_STATE, "Unexpected value type.");
}

int nvx_endpoints_deep_copy_parameter_value(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_value *from,
    struct nvx_endpoints_value *to) {
    /* Parameters are strings, booleans or string arrays, so an object or a number fails here with
       NVX_ERROR_INVALID_STATE. */
    return s_value_copy(allocator, from, to, false);
}

int nvx_endpoints_value_copy_owned(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_value *from,
    struct nvx_endpoints_value *to) {
    return s_value_copy(allocator, from, to, true);
}

/* The entry starts with a zeroed value for the caller to fill in. With owns_name the name is
   copied; without it the entry only borrows the text, which must then outlive it. */
struct nvx_endpoints_scope_value *nvx_endpoints_scope_value_new(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor name,
    bool owns_name) {
    struct nvx_endpoints_scope_value *scope_value = nvx_mem_calloc(allocator, 1, sizeof(*scope_value));
    if (!scope_value) {
        return NULL;
    }
    scope_value->allocator = allocator;
    scope_value->name = owns_name ? nvx_endpoints_owning_cursor_from_cursor(allocator, name)
                                  : nvx_endpoints_non_owning_cursor_create(name);
    /* A null .string is an error only when a copy was asked for; a borrowed name has none by
       design. */
    if (owns_name && !scope_value->name.string) {
        nvx_mem_release(allocator, scope_value);
        return NULL;
    }
    return scope_value;
}

void nvx_endpoints_scope_value_destroy(struct nvx_endpoints_scope_value *scope_value) {
    if (scope_value == NULL) {
        return;
    }
    nvx_owning_cursor_clean_up(&scope_value->name);
    nvx_endpoints_value_clean_up(&scope_value->value);
    nvx_mem_release(scope_value->allocator, scope_value);
}

void nvx_endpoints_scope_value_destroy_cb(void *scope_value) {
    nvx_endpoints_scope_value_destroy((struct nvx_endpoints_scope_value *)scope_value);
}

int nvx_endpoints_scope_table_init(struct nvx_hash_table *table, struct nvx_allocator *allocator) {
    /* No destroy function is given for keys, because s_context_put uses the name inside the entry
       as its key. The value callback frees the entry, and the key goes with it. */
    return nvx_hash_table_init(
        table, allocator, 20, nvx_hash_byte_cursor_ptr, nvx_endpoints_byte_cursor_eq, NULL, nvx_endpoints_scope_value_destroy_cb);
}

/* ---- request context ---- */

static void s_request_context_destroy(void *data) {
    struct nvx_endpoints_request_context *context = data;
    nvx_hash_table_clean_up(&context->values);
    nvx_mem_release(context->allocator, context);
}

struct nvx_endpoints_request_context *nvx_endpoints_request_context_new(struct nvx_allocator *allocator) {
    struct nvx_endpoints_request_context *context = nvx_mem_calloc(allocator, 1, sizeof(*context));
    if (!context) {
        return NULL;
    }
    context->allocator = allocator;
    /* Until the reference count is set up below, a failure has to free the context directly. */
    if (nvx_endpoints_scope_table_init(&context->values, allocator)) {
        NVX_LOGF_ERROR(NVX_LS_SDKUTILS_ENDPOINTS_GENERAL, "Failed to init request context values.");
        nvx_mem_release(allocator, context);
        return NULL;
    }
    nvx_ref_count_init(&context->ref_count, context, s_request_context_destroy);
    return context;
}

NVX_SDKUTILS_DEFINE_REF_COUNTED(nvx_endpoints_request_context)

int nvx_endpoints_raise_error_keeping_oom(int code) {
    /* Replaces the last error with code, except when that error is out of memory, so that callers
       can still tell that case apart. */
    return nvx_raise_error(nvx_last_error() == NVX_ERROR_OOM ? NVX_ERROR_OOM : code);
}

/* Records the first failed parameter (see add_error) and passes its failure on. */
static int s_context_add_failed(struct nvx_endpoints_request_context *context) {
    /* Falls back to NVX_ERROR_UNKNOWN if no error was raised, because 0 in add_error means that no
       failure has been recorded. */
    int error = nvx_last_error();
    if (error == NVX_ERROR_SUCCESS) {
        error = NVX_ERROR_UNKNOWN;
    }
    /* Later failures do not overwrite the first one, so a caller can add several parameters and
       look at add_error once at the end. */
    if (context != NULL && context->add_error == 0) {
        context->add_error = error;
    }
    return nvx_raise_error(error);
}

/* Takes over value in every case: on success the table owns it, on failure it is destroyed here,
   so callers must not touch it afterwards. */
static int s_context_put(struct nvx_endpoints_request_context *context, struct nvx_endpoints_scope_value *value) {
    /* A name already present is replaced in its slot, which needs no memory; the table's key points into the
     * entry, so it moves to the new one. */
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&context->values, &value->name.cur, &element);
    if (element != NULL) {
        struct nvx_endpoints_scope_value *old = element->value;
        /* Both names have the same bytes, so the slot stays correct for the new key. Key and value
           must be switched before the old entry is destroyed, as the old key lies inside it. */
        element->key = &value->name.cur;
        element->value = value;
        nvx_endpoints_scope_value_destroy(old);
        return NVX_OP_SUCCESS;
    }
    if (nvx_hash_table_put(&context->values, &value->name.cur, value, NULL)) {
        nvx_endpoints_scope_value_destroy(value);
        return s_context_add_failed(context);
    }
    return NVX_OP_SUCCESS;
}

/* A context that could not be made is no context at all: adding to it fails, and so does resolving it. */
static int s_check_context(const struct nvx_endpoints_request_context *context) {
    return context != NULL ? NVX_OP_SUCCESS : nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

/* Returns what s_context_add_failed recorded, or 0 if it recorded nothing. A null context cannot
   store an error, so the answer for it is the same code that adding to it raises. */
int nvx_endpoints_request_context_add_error(const struct nvx_endpoints_request_context *context) {
    if (context == NULL) {
        return NVX_ERROR_INVALID_ARGUMENT;
    }
    return context->add_error;
}

/* Name and value are both copied, so the caller may release its own text after the call. Adding a
   name again replaces the earlier value, whatever its type was. */
int nvx_endpoints_request_context_add_string(
    struct nvx_allocator *allocator,
    struct nvx_endpoints_request_context *context,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value) {
    if (s_check_context(context)) {
        return NVX_OP_ERR;
    }
    struct nvx_endpoints_scope_value *entry = nvx_endpoints_scope_value_new(allocator, name, true);
    if (!entry) {
        return s_context_add_failed(context);
    }
    entry->value.type = NVX_ENDPOINTS_VALUE_STRING;
    entry->value.v.owning_cursor_string = nvx_endpoints_owning_cursor_from_cursor(allocator, value);
    if (!entry->value.v.owning_cursor_string.string) {
        entry->value.type = NVX_ENDPOINTS_VALUE_ANY;
        /* The entry is not in the table yet, so it has to be destroyed here, which also frees the
           copied name. */
        nvx_endpoints_scope_value_destroy(entry);
        return s_context_add_failed(context);
    }
    return s_context_put(context, entry);
}

int nvx_endpoints_request_context_add_boolean(
    struct nvx_allocator *allocator,
    struct nvx_endpoints_request_context *context,
    struct nvx_byte_cursor name,
    bool value) {
    if (s_check_context(context)) {
        return NVX_OP_ERR;
    }
    struct nvx_endpoints_scope_value *entry = nvx_endpoints_scope_value_new(allocator, name, true);
    if (!entry) {
        return s_context_add_failed(context);
    }
    entry->value.type = NVX_ENDPOINTS_VALUE_BOOLEAN;
    entry->value.v.boolean = value;
    return s_context_put(context, entry);
}

int nvx_endpoints_request_context_add_string_array(
    struct nvx_allocator *allocator,
    struct nvx_endpoints_request_context *context,
    struct nvx_byte_cursor name,
    const struct nvx_byte_cursor *values,
    size_t count) {
    if (s_check_context(context)) {
        return NVX_OP_ERR;
    }
    /* A null list is accepted when count is 0 and gives an empty array. */
    if (count > 0 && values == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct nvx_endpoints_scope_value *entry = nvx_endpoints_scope_value_new(allocator, name, true);
    if (!entry) {
        return s_context_add_failed(context);
    }
    entry->value.type = NVX_ENDPOINTS_VALUE_ARRAY;
    if (nvx_array_list_init_dynamic(&entry->value.v.array, allocator, count, sizeof(struct nvx_endpoints_value))) {
        /* The list does not exist, so the type is reset before the entry is destroyed; cleanup
           would otherwise treat the value as an array. */
        entry->value.type = NVX_ENDPOINTS_VALUE_ANY;
        nvx_endpoints_scope_value_destroy(entry);
        return s_context_add_failed(context);
    }
    for (size_t i = 0; i < count; ++i) {
        struct nvx_endpoints_value element = {.type = NVX_ENDPOINTS_VALUE_STRING};
        element.v.owning_cursor_string = nvx_endpoints_owning_cursor_from_cursor(allocator, values[i]);
        /* An element that was not pushed is released on its own; the ones already in the list go
           with the entry. */
        if (!element.v.owning_cursor_string.string || nvx_array_list_push_back(&entry->value.v.array, &element)) {
            nvx_endpoints_value_clean_up(&element);
            nvx_endpoints_scope_value_destroy(entry);
            return s_context_add_failed(context);
        }
    }
    return s_context_put(context, entry);
}

/* ---- parameters ---- */

struct nvx_endpoints_parameter *nvx_endpoints_parameter_new(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor name) {
    struct nvx_endpoints_parameter *parameter = nvx_mem_calloc(allocator, 1, sizeof(*parameter));
    if (!parameter) {
        return NULL;
    }
    parameter->allocator = allocator;
    /* Only the view is stored: the text behind name must outlive the parameter, and destroying the
       parameter leaves it alone. */
    parameter->name = name;
    return parameter;
}

void nvx_endpoints_parameter_destroy(struct nvx_endpoints_parameter *parameter) {
    if (parameter == NULL) {
        return;
    }
    /* Defaults of the other types are not cleaned up here, so their text has to be owned
       elsewhere. */
    if (parameter->has_default_value && parameter->type == NVX_ENDPOINTS_PARAMETER_STRING_ARRAY &&
        parameter->default_value.type == NVX_ENDPOINTS_VALUE_ARRAY) {
        /* The elements borrow their text; only the list is owned. */
        parameter->default_value.is_ref = false;
        /* With is_ref still set, this call would skip the list and only zero the value. */
        nvx_endpoints_value_clean_up(&parameter->default_value);
    }
    nvx_mem_release(parameter->allocator, parameter);
}

/* Supplies the value of a required parameter from its default and fails if there is none. The
   result only refers to the default stored in the parameter, so the parameter must outlive it. */
int nvx_endpoints_parameter_required_default(
    const struct nvx_endpoints_parameter *parameter,
    struct nvx_endpoints_value *out_value) {
    if (!parameter->has_default_value) {
        return NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
            NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED,
            "No value or default for required parameter.");
    }
    /* Relies on the string array being the last valid type in the enum; a type added after it
       would be refused here. */
    if (parameter->type > NVX_ENDPOINTS_PARAMETER_STRING_ARRAY) {
        return NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED, "Unexpected parameter type.");
    }
    *out_value = nvx_endpoints_value_as_reference(&parameter->default_value);
    return NVX_OP_SUCCESS;
}

enum nvx_endpoints_parameter_type nvx_endpoints_parameter_get_type(const struct nvx_endpoints_parameter *parameter) {
    return parameter->type;
}

/* This and the other cursor getters hand out views of the parameter's text, not copies. */
struct nvx_byte_cursor nvx_endpoints_parameter_get_built_in(const struct nvx_endpoints_parameter *parameter) {
    return parameter->built_in;
}

bool nvx_endpoints_parameters_get_is_required(const struct nvx_endpoints_parameter *parameter) {
    return parameter->is_required;
}

struct nvx_byte_cursor nvx_endpoints_parameter_get_documentation(const struct nvx_endpoints_parameter *parameter) {
    return parameter->documentation;
}

struct nvx_byte_cursor nvx_endpoints_parameter_get_deprecated_message(const struct nvx_endpoints_parameter *parameter) {
    return parameter->deprecated_message;
}

struct nvx_byte_cursor nvx_endpoints_parameter_get_deprecated_since(const struct nvx_endpoints_parameter *parameter) {
    return parameter->deprecated_since;
}

/* Asking a parameter of another type is an error. A string parameter without a default gives
   success and an empty cursor, which looks the same as a default that is empty. */
int nvx_endpoints_parameter_get_default_string(
    const struct nvx_endpoints_parameter *parameter,
    struct nvx_byte_cursor *out_cursor) {
    if (parameter->type != NVX_ENDPOINTS_PARAMETER_STRING) {
        *out_cursor = (struct nvx_byte_cursor){0};
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    *out_cursor = parameter->has_default_value ? parameter->default_value.v.owning_cursor_string.cur
                                               : (struct nvx_byte_cursor){0};
    return NVX_OP_SUCCESS;
}

int nvx_endpoints_parameter_get_default_boolean(
    const struct nvx_endpoints_parameter *parameter,
    const bool **out_bool) {
    if (parameter->type != NVX_ENDPOINTS_PARAMETER_BOOLEAN) {
        *out_bool = NULL;
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    *out_bool = &parameter->default_value.v.boolean;
    return NVX_OP_SUCCESS;
}

/* ---- resolved endpoints ---- */

void nvx_endpoints_headers_value_destroy(void *list) {
    struct nvx_array_list *values = list;
    /* Fetched before the cleanup, which may clear the list's own allocator field. Only the list is
       freed, not what its entries may own; s_resolved_header_values_destroy is the variant for
       lists that own strings. */
    struct nvx_allocator *allocator = values->alloc;
    nvx_array_list_clean_up(values);
    nvx_mem_release(allocator, values);
}

/* The lists in a resolved endpoint own their strings, so each string is destroyed before the list
   and its allocation go. */
static void s_resolved_header_values_destroy(void *list) {
    struct nvx_array_list *values = list;
    struct nvx_allocator *allocator = values->alloc;
    for (size_t i = 0; i < nvx_array_list_length(values); ++i) {
        struct nvx_string *value = NULL;
        nvx_array_list_get_at(values, &value, i);
        nvx_string_destroy(value);
    }
    nvx_array_list_clean_up(values);
    nvx_mem_release(allocator, values);
}

/* The table owns its key strings and its heap-allocated value lists and frees both through
   callbacks. A requested size of 0 is raised to 1. */
int nvx_endpoints_headers_table_init(struct nvx_hash_table *table, struct nvx_allocator *allocator, size_t size) {
    return nvx_hash_table_init(
        table,
        allocator,
        size ? size : 1,
        nvx_hash_string,
        nvx_hash_callback_string_eq,
        nvx_hash_callback_string_destroy,
        nvx_endpoints_headers_value_destroy);
}

/* Differs from nvx_endpoints_headers_table_init only in the value callback, which also destroys
   the strings in the lists. With the other callback those strings would leak. */
int nvx_endpoints_resolved_headers_table_init(struct nvx_hash_table *table, struct nvx_allocator *allocator, size_t size) {
    return nvx_hash_table_init(
        table,
        allocator,
        size ? size : 1,
        nvx_hash_string,
        nvx_hash_callback_string_eq,
        nvx_hash_callback_string_destroy,
        s_resolved_header_values_destroy);
}

static void s_resolved_endpoint_destroy(void *data) {
    struct nvx_endpoints_resolved_endpoint *resolved = data;
    /* The type must match the part that was filled in, because it picks what to free: url,
       properties and headers for an endpoint, the single message buffer otherwise. */
    if (resolved->type == NVX_ENDPOINTS_RESOLVED_ENDPOINT) {
        nvx_byte_buf_clean_up(&resolved->r.endpoint.url);
        nvx_byte_buf_clean_up(&resolved->r.endpoint.properties);
        nvx_hash_table_clean_up(&resolved->r.endpoint.headers);
    } else {
        nvx_byte_buf_clean_up(&resolved->r.error);
    }
    nvx_mem_release(resolved->allocator, resolved);
}

/* Allocates a zeroed object and ties s_resolved_endpoint_destroy to its last release. Whoever
   fills it in must set the type along with the matching part of r. */
struct nvx_endpoints_resolved_endpoint *nvx_endpoints_resolved_endpoint_new(struct nvx_allocator *allocator) {
    struct nvx_endpoints_resolved_endpoint *resolved = nvx_mem_calloc(allocator, 1, sizeof(*resolved));
    if (!resolved) {
        return NULL;
    }
    resolved->allocator = allocator;
    nvx_ref_count_init(&resolved->ref_count, resolved, s_resolved_endpoint_destroy);
    return resolved;
}

NVX_SDKUTILS_DEFINE_REF_COUNTED(nvx_endpoints_resolved_endpoint)

enum nvx_endpoints_resolved_endpoint_type nvx_endpoints_resolved_endpoint_get_type(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint) {
    return resolved_endpoint->type;
}

/* The getters of one kind of result refuse the other kind. */
static int s_require_type(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint,
    enum nvx_endpoints_resolved_endpoint_type type) {
    return resolved_endpoint->type == type ? NVX_OP_SUCCESS : nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

/* The cursor points into the resolved endpoint and lasts only as long as that object is kept
   alive. */
int nvx_endpoints_resolved_endpoint_get_url(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint,
    struct nvx_byte_cursor *out_url) {
    /* On a mismatch out_url is not written and keeps whatever the caller had in it. */
    if (s_require_type(resolved_endpoint, NVX_ENDPOINTS_RESOLVED_ENDPOINT)) {
        return NVX_OP_ERR;
    }
    *out_url = nvx_byte_cursor_from_buf(&resolved_endpoint->r.endpoint.url);
    return NVX_OP_SUCCESS;
}

int nvx_endpoints_resolved_endpoint_get_properties(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint,
    struct nvx_byte_cursor *out_properties) {
    if (s_require_type(resolved_endpoint, NVX_ENDPOINTS_RESOLVED_ENDPOINT)) {
        return NVX_OP_ERR;
    }
    *out_properties = nvx_byte_cursor_from_buf(&resolved_endpoint->r.endpoint.properties);
    return NVX_OP_SUCCESS;
}

/* Hands out the endpoint's own table, not a copy, so the caller must not clean it up, and it goes
   away with the endpoint. */
int nvx_endpoints_resolved_endpoint_get_headers(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint,
    const struct nvx_hash_table **out_headers) {
    if (s_require_type(resolved_endpoint, NVX_ENDPOINTS_RESOLVED_ENDPOINT)) {
        return NVX_OP_ERR;
    }
    *out_headers = &resolved_endpoint->r.endpoint.headers;
    return NVX_OP_SUCCESS;
}

/* Works only on a result of the error type and lends out its message buffer, which stays owned by
   the result. */
int nvx_endpoints_resolved_endpoint_get_error(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint,
    struct nvx_byte_cursor *out_error) {
    if (s_require_type(resolved_endpoint, NVX_ENDPOINTS_RESOLVED_ERROR)) {
        return NVX_OP_ERR;
    }
    *out_error = nvx_byte_cursor_from_buf(&resolved_endpoint->r.error);
    return NVX_OP_SUCCESS;
}
