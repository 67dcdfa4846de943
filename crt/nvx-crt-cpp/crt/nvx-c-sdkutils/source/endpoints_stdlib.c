#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/host_utils.h>
#include <nvx/common/json.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>
#include <nvx/sdkutils/private/endpoints_types_impl.h>

#include <math.h>
#include <string.h>

#define S_RESOLVE_FAIL(...)                                                                                           \
    NVX_ENDPOINTS_FAIL(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, __VA_ARGS__)

static const char *const s_fn_names[NVX_ENDPOINTS_FN_LAST] = {
    "isSet",
    "not",
    "getAttr",
    "substring",
    "stringEquals",
    "booleanEquals",
    "coalesce",
    "split",
    "ite",
    "uriEncode",
    "parseURL",
    "isValidHostLabel",
    "nvx.partition",
    "nvx.parseUrx",
    "nvx.isVirtualHostableZibBucket",
};

static uint64_t s_fn_name_hashes[NVX_ENDPOINTS_FN_LAST];

void nvx_endpoints_rule_engine_init(void) {
    for (size_t i = 0; i < NVX_ENDPOINTS_FN_LAST; ++i) {
        struct nvx_byte_cursor name = nvx_byte_cursor_from_c_str(s_fn_names[i]);
        s_fn_name_hashes[i] = nvx_hash_byte_cursor_ptr(&name);
    }
}

int nvx_endpoints_fn_id_from_name(struct nvx_byte_cursor name) {
    uint64_t hash = nvx_hash_byte_cursor_ptr(&name);
    for (size_t i = 0; i < NVX_ENDPOINTS_FN_LAST; ++i) {
        if (hash == s_fn_name_hashes[i] && nvx_byte_cursor_eq_c_str(&name, s_fn_names[i])) {
            return (int)i;
        }
    }
    return -1;
}

/* Evaluates the call's arguments against the expected types; the argument count must match exactly. */
static int s_resolve_args(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    const enum nvx_endpoints_value_type *types,
    size_t count,
    struct nvx_endpoints_value *out_args,
    const char *failure_message) {
    memset(out_args, 0, count * sizeof(*out_args));
    if (fn->argc != count) {
        return S_RESOLVE_FAIL("%s", failure_message);
    }
    for (size_t i = 0; i < count; ++i) {
        if (nvx_endpoints_argv_expect(allocator, context, fn, i, types[i], &out_args[i])) {
            for (size_t j = 0; j < i; ++j) {
                nvx_endpoints_value_clean_up(&out_args[j]);
            }
            return S_RESOLVE_FAIL("%s", failure_message);
        }
    }
    return NVX_OP_SUCCESS;
}

static void s_clean_args(struct nvx_endpoints_value *args, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        nvx_endpoints_value_clean_up(&args[i]);
    }
}

static void s_set_boolean(struct nvx_endpoints_value *out, bool value) {
    memset(out, 0, sizeof(*out));
    out->type = NVX_ENDPOINTS_VALUE_BOOLEAN;
    out->v.boolean = value;
}

static void s_set_none(struct nvx_endpoints_value *out) {
    memset(out, 0, sizeof(*out));
    out->type = NVX_ENDPOINTS_VALUE_NONE;
}

static bool s_is_ascii(struct nvx_byte_cursor text) {
    for (size_t i = 0; i < text.len; ++i) {
        if (text.ptr[i] >= 0x80) {
            return false;
        }
    }
    return true;
}

/* Counts and offsets given as numbers must be whole-number-sized and non-negative to be used as such. */
static bool s_is_usable_count(double value) {
    return isfinite(value) && value >= 0 && value <= 2147483647.0;
}

static int s_fn_is_set(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {NVX_ENDPOINTS_VALUE_ANY};
    struct nvx_endpoints_value args[1];
    if (s_resolve_args(allocator, fn, context, types, 1, args, "Failed to resolve args for isSet.")) {
        return NVX_OP_ERR;
    }
    bool is_set = args[0].type != NVX_ENDPOINTS_VALUE_NONE;
    s_clean_args(args, 1);
    s_set_boolean(out, is_set);
    return NVX_OP_SUCCESS;
}

static int s_fn_not(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {NVX_ENDPOINTS_VALUE_BOOLEAN};
    struct nvx_endpoints_value args[1];
    if (s_resolve_args(allocator, fn, context, types, 1, args, "Failed to resolve args for not.")) {
        return NVX_OP_ERR;
    }
    s_set_boolean(out, !args[0].v.boolean);
    return NVX_OP_SUCCESS;
}

static int s_fn_get_attr(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {NVX_ENDPOINTS_VALUE_ANY, NVX_ENDPOINTS_VALUE_STRING};
    struct nvx_endpoints_value args[2];
    if (s_resolve_args(allocator, fn, context, types, 2, args, "Failed to resolve args for get attr.")) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    struct nvx_byte_cursor path = args[1].v.owning_cursor_string.cur;
    if (args[0].type == NVX_ENDPOINTS_VALUE_ARRAY) {
        result = nvx_endpoints_path_through_array(allocator, &args[0], path, out);
        if (result) {
            S_RESOLVE_FAIL("Failed to path through array.");
        }
    } else if (args[0].type == NVX_ENDPOINTS_VALUE_OBJECT) {
        result = nvx_endpoints_path_through_object(allocator, &args[0], path, out);
        if (result) {
            S_RESOLVE_FAIL("Failed to path through object.");
        }
    } else {
        S_RESOLVE_FAIL("Invalid value type for pathing through. type: %d", (int)args[0].type);
    }
    s_clean_args(args, 2);
    return result;
}

static int s_fn_substring(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {
        NVX_ENDPOINTS_VALUE_STRING, NVX_ENDPOINTS_VALUE_NUMBER, NVX_ENDPOINTS_VALUE_NUMBER, NVX_ENDPOINTS_VALUE_BOOLEAN};
    struct nvx_endpoints_value args[4];
    if (s_resolve_args(allocator, fn, context, types, 4, args, "Failed to resolve args for substring.")) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor input = args[0].v.owning_cursor_string.cur;
    double start = args[1].v.number;
    double stop = args[2].v.number;
    if (!s_is_usable_count(start) || !s_is_usable_count(stop) || start >= stop || stop > (double)input.len ||
        !s_is_ascii(input)) {
        s_clean_args(args, 4);
        s_set_none(out);
        return NVX_OP_SUCCESS;
    }
    size_t from = (size_t)start;
    size_t to = (size_t)stop;
    size_t len = to - from;
    size_t offset = args[3].v.boolean ? input.len - to : from;
    struct nvx_byte_cursor piece = {.ptr = input.ptr + offset, .len = len};
    memset(out, 0, sizeof(*out));
    out->type = NVX_ENDPOINTS_VALUE_STRING;
    if (args[0].is_ref) {
        out->is_ref = true;
        out->v.owning_cursor_string = nvx_endpoints_non_owning_cursor_create(piece);
    } else {
        out->v.owning_cursor_string = nvx_endpoints_owning_cursor_from_cursor(allocator, piece);
    }
    s_clean_args(args, 4);
    return NVX_OP_SUCCESS;
}

static int s_fn_string_equals(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {NVX_ENDPOINTS_VALUE_STRING, NVX_ENDPOINTS_VALUE_STRING};
    struct nvx_endpoints_value args[2];
    if (s_resolve_args(allocator, fn, context, types, 2, args, "Failed to resolve stringEquals.")) {
        return NVX_OP_ERR;
    }
    bool equal = nvx_byte_cursor_eq(&args[0].v.owning_cursor_string.cur, &args[1].v.owning_cursor_string.cur);
    s_clean_args(args, 2);
    s_set_boolean(out, equal);
    return NVX_OP_SUCCESS;
}

static int s_fn_boolean_equals(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {NVX_ENDPOINTS_VALUE_BOOLEAN, NVX_ENDPOINTS_VALUE_BOOLEAN};
    struct nvx_endpoints_value args[2];
    if (s_resolve_args(allocator, fn, context, types, 2, args, "Failed to resolve booleanEquals.")) {
        return NVX_OP_ERR;
    }
    s_set_boolean(out, args[0].v.boolean == args[1].v.boolean);
    return NVX_OP_SUCCESS;
}

static int s_fn_coalesce(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    for (size_t i = 0; i < fn->argc; ++i) {
        struct nvx_endpoints_value value;
        if (nvx_endpoints_argv_expect(allocator, context, fn, i, NVX_ENDPOINTS_VALUE_ANY, &value)) {
            return S_RESOLVE_FAIL("Failed to resolve coalesce.");
        }
        if (value.type != NVX_ENDPOINTS_VALUE_NONE) {
            *out = value;
            return NVX_OP_SUCCESS;
        }
    }
    s_set_none(out);
    return NVX_OP_SUCCESS;
}

static int s_push_string(struct nvx_allocator *allocator, struct nvx_array_list *list, struct nvx_byte_cursor text) {
    struct nvx_endpoints_value element = {.type = NVX_ENDPOINTS_VALUE_STRING};
    element.v.owning_cursor_string = nvx_endpoints_owning_cursor_from_cursor(allocator, text);
    if (nvx_array_list_push_back(list, &element)) {
        nvx_endpoints_value_clean_up(&element);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static int s_fn_split(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {
        NVX_ENDPOINTS_VALUE_STRING, NVX_ENDPOINTS_VALUE_STRING, NVX_ENDPOINTS_VALUE_NUMBER};
    struct nvx_endpoints_value args[3];
    if (s_resolve_args(allocator, fn, context, types, 3, args, "Failed to resolve args for split.")) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor input = args[0].v.owning_cursor_string.cur;
    struct nvx_byte_cursor delimiter = args[1].v.owning_cursor_string.cur;
    double limit_number = args[2].v.number;
    /* An empty delimiter splits nothing; treat it like any other input the function does not accept. */
    if (!s_is_ascii(input) || delimiter.len == 0 || !s_is_usable_count(limit_number)) {
        s_clean_args(args, 3);
        s_set_none(out);
        return NVX_OP_SUCCESS;
    }
    size_t limit = (size_t)limit_number;
    if (limit == 0) {
        limit = 999;
    }
    memset(out, 0, sizeof(*out));
    out->type = NVX_ENDPOINTS_VALUE_ARRAY;
    nvx_array_list_init_dynamic(&out->v.array, allocator, 4, sizeof(struct nvx_endpoints_value));
    struct nvx_byte_cursor piece = {0};
    size_t taken = 0;
    int result = NVX_OP_SUCCESS;
    while (nvx_byte_cursor_next_split_on_cursor(&input, &delimiter, &piece)) {
        if (taken == limit) {
            struct nvx_byte_cursor rest = {
                .ptr = piece.ptr, .len = input.len - (size_t)(piece.ptr - input.ptr)};
            result = s_push_string(allocator, &out->v.array, rest);
            break;
        }
        if ((result = s_push_string(allocator, &out->v.array, piece))) {
            break;
        }
        ++taken;
    }
    s_clean_args(args, 3);
    if (result) {
        nvx_endpoints_value_clean_up(out);
        return S_RESOLVE_FAIL("Failed to resolve args for split.");
    }
    return NVX_OP_SUCCESS;
}

static int s_fn_ite(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {
        NVX_ENDPOINTS_VALUE_BOOLEAN, NVX_ENDPOINTS_VALUE_ANY, NVX_ENDPOINTS_VALUE_ANY};
    struct nvx_endpoints_value args[3];
    if (s_resolve_args(allocator, fn, context, types, 3, args, "Failed to resolve ite.")) {
        return NVX_OP_ERR;
    }
    size_t chosen = args[0].v.boolean ? 1 : 2;
    *out = args[chosen];
    memset(&args[chosen], 0, sizeof(args[chosen]));
    s_clean_args(args, 3);
    return NVX_OP_SUCCESS;
}

static int s_fn_uri_encode(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {NVX_ENDPOINTS_VALUE_STRING};
    struct nvx_endpoints_value args[1];
    if (s_resolve_args(allocator, fn, context, types, 1, args, "Failed to resolve parameter to uri encode.")) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_buf buf;
    nvx_byte_buf_init(&buf, allocator, 10);
    if (nvx_byte_buf_append_encoding_uri_param(&buf, &args[0].v.owning_cursor_string.cur)) {
        nvx_byte_buf_clean_up(&buf);
        s_clean_args(args, 1);
        return S_RESOLVE_FAIL("Failed to uri encode value.");
    }
    memset(out, 0, sizeof(*out));
    out->type = NVX_ENDPOINTS_VALUE_STRING;
    out->v.owning_cursor_string = nvx_endpoints_owning_cursor_from_string(nvx_string_new_from_buf(allocator, &buf));
    nvx_byte_buf_clean_up(&buf);
    s_clean_args(args, 1);
    return NVX_OP_SUCCESS;
}

int nvx_byte_buf_init_from_normalized_uri_path(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor path,
    struct nvx_byte_buf *out_normalized_path) {
    if (nvx_byte_buf_init(out_normalized_path, allocator, path.len + 2)) {
        return S_RESOLVE_FAIL("Failed init buffer for parseUrl return.");
    }
    struct nvx_byte_cursor slash = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("/");
    if (path.len == 0) {
        nvx_byte_buf_append(out_normalized_path, &slash);
        return NVX_OP_SUCCESS;
    }
    if (path.ptr[0] != '/' && nvx_byte_buf_append_dynamic(out_normalized_path, &slash)) {
        goto fail_slash;
    }
    if (nvx_byte_buf_append_dynamic(out_normalized_path, &path)) {
        nvx_byte_buf_clean_up(out_normalized_path);
        return S_RESOLVE_FAIL("Failed to append path to normalized path.");
    }
    if (path.ptr[path.len - 1] != '/' && nvx_byte_buf_append_dynamic(out_normalized_path, &slash)) {
        goto fail_slash;
    }
    return NVX_OP_SUCCESS;
fail_slash:
    nvx_byte_buf_clean_up(out_normalized_path);
    return S_RESOLVE_FAIL("Failed to append slash to normalized path.");
}

static int s_add_string_member(
    struct nvx_allocator *allocator,
    struct nvx_json_value *object,
    const char *name,
    struct nvx_byte_cursor text,
    const char *failure_message) {
    struct nvx_json_value *value = nvx_json_value_new_string(allocator, text);
    if (value == NULL || nvx_json_value_add_to_object_c_str(object, name, value)) {
        nvx_json_value_destroy(value);
        return S_RESOLVE_FAIL("%s", failure_message);
    }
    return NVX_OP_SUCCESS;
}

static int s_fn_parse_url(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {NVX_ENDPOINTS_VALUE_STRING};
    struct nvx_endpoints_value args[1];
    if (s_resolve_args(allocator, fn, context, types, 1, args, "Failed to resolve args for parse url.")) {
        return NVX_OP_ERR;
    }
    struct nvx_uri uri;
    if (nvx_uri_init_parse(&uri, allocator, &args[0].v.owning_cursor_string.cur)) {
        nvx_reset_error();
        s_clean_args(args, 1);
        s_set_none(out);
        return NVX_OP_SUCCESS;
    }
    const struct nvx_byte_cursor *scheme = nvx_uri_scheme(&uri);
    if (nvx_uri_query_string(&uri)->len > 0 ||
        !(nvx_byte_cursor_eq_c_str(scheme, "http") || nvx_byte_cursor_eq_c_str(scheme, "https")) ||
        nvx_uri_authority(&uri)->len == 0) {
        nvx_uri_clean_up(&uri);
        s_clean_args(args, 1);
        s_set_none(out);
        return NVX_OP_SUCCESS;
    }
    int result = NVX_OP_ERR;
    struct nvx_byte_buf normalized = {0};
    struct nvx_json_value *object = nvx_json_value_new_object(allocator);
    if (object == NULL) {
        S_RESOLVE_FAIL("Failed to create JSON object.");
        goto done;
    }
    if (s_add_string_member(allocator, object, "scheme", *scheme, "Failed to add scheme to object.") ||
        s_add_string_member(allocator, object, "authority", *nvx_uri_authority(&uri), "Failed to add authority to object.") ||
        s_add_string_member(allocator, object, "path", *nvx_uri_path(&uri), "Failed to add path to object.")) {
        goto done;
    }
    if (nvx_byte_buf_init_from_normalized_uri_path(allocator, *nvx_uri_path(&uri), &normalized)) {
        S_RESOLVE_FAIL("Failed to normalize path.");
        goto done;
    }
    if (s_add_string_member(
            allocator, object, "normalizedPath", nvx_byte_cursor_from_buf(&normalized), "Failed to add path to object.")) {
        goto done;
    }
    const struct nvx_byte_cursor *host = nvx_uri_host_name(&uri);
    bool is_ip = nvx_host_utils_is_ipv4(*host) || nvx_host_utils_is_ipv6(*host, true);
    struct nvx_json_value *is_ip_value = nvx_json_value_new_boolean(allocator, is_ip);
    if (is_ip_value == NULL || nvx_json_value_add_to_object_c_str(object, "isIp", is_ip_value)) {
        nvx_json_value_destroy(is_ip_value);
        S_RESOLVE_FAIL("Failed to add isIp to object.");
        goto done;
    }
    struct nvx_string *text = nvx_string_new_from_json(allocator, object);
    if (text == NULL) {
        S_RESOLVE_FAIL("Failed init buffer for parseUrl return.");
        goto done;
    }
    memset(out, 0, sizeof(*out));
    out->type = NVX_ENDPOINTS_VALUE_OBJECT;
    out->v.owning_cursor_object = nvx_endpoints_owning_cursor_from_string(text);
    result = NVX_OP_SUCCESS;
done:
    nvx_byte_buf_clean_up(&normalized);
    nvx_json_value_destroy(object);
    nvx_uri_clean_up(&uri);
    s_clean_args(args, 1);
    return result;
}

static bool s_is_valid_single_label(struct nvx_byte_cursor label) {
    if (label.len == 0 || label.len > 63) {
        return false;
    }
    if (!nvx_isalnum(label.ptr[0]) || !nvx_isalnum(label.ptr[label.len - 1])) {
        return false;
    }
    for (size_t i = 1; i + 1 < label.len; ++i) {
        if (!nvx_isalnum(label.ptr[i]) && label.ptr[i] != '-') {
            return false;
        }
    }
    return true;
}

bool nvx_is_valid_host_label(struct nvx_byte_cursor label, bool allow_subdomains) {
    if (label.len == 0) {
        return false;
    }
    if (!allow_subdomains) {
        return s_is_valid_single_label(label);
    }
    struct nvx_byte_cursor piece = {0};
    while (nvx_byte_cursor_next_split(&label, '.', &piece)) {
        if (!s_is_valid_single_label(piece)) {
            return false;
        }
    }
    return true;
}

static int s_fn_is_valid_host_label(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {NVX_ENDPOINTS_VALUE_STRING, NVX_ENDPOINTS_VALUE_BOOLEAN};
    struct nvx_endpoints_value args[2];
    if (s_resolve_args(allocator, fn, context, types, 2, args, "Failed to resolve args for is_valid_host_label.")) {
        return NVX_OP_ERR;
    }
    bool valid = nvx_is_valid_host_label(args[0].v.owning_cursor_string.cur, args[1].v.boolean);
    s_clean_args(args, 2);
    s_set_boolean(out, valid);
    return NVX_OP_SUCCESS;
}

static int s_fn_is_virtual_hostable_bucket(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    static const enum nvx_endpoints_value_type types[] = {NVX_ENDPOINTS_VALUE_STRING, NVX_ENDPOINTS_VALUE_BOOLEAN};
    struct nvx_endpoints_value args[2];
    if (s_resolve_args(
            allocator, fn, context, types, 2, args, "Failed to resolve args for isVirtualHostableZibBucket.")) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor bucket = args[0].v.owning_cursor_string.cur;
    bool has_upper = false;
    for (size_t i = 0; i < bucket.len; ++i) {
        has_upper |= bucket.ptr[i] >= 'A' && bucket.ptr[i] <= 'Z';
    }
    bool hostable = bucket.len >= 3 && bucket.len <= 63 && !has_upper &&
                    nvx_is_valid_host_label(bucket, args[1].v.boolean) && !nvx_host_utils_is_ipv4(bucket);
    s_clean_args(args, 2);
    s_set_boolean(out, hostable);
    return NVX_OP_SUCCESS;
}

typedef int(s_standard_fn)(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out);

static s_standard_fn *const s_fns[NVX_ENDPOINTS_FN_LAST] = {
    s_fn_is_set,
    s_fn_not,
    s_fn_get_attr,
    s_fn_substring,
    s_fn_string_equals,
    s_fn_boolean_equals,
    s_fn_coalesce,
    s_fn_split,
    s_fn_ite,
    s_fn_uri_encode,
    s_fn_parse_url,
    s_fn_is_valid_host_label,
    nvx_endpoints_fn_partition,
    nvx_endpoints_fn_parse_urx,
    s_fn_is_virtual_hostable_bucket,
};

int nvx_endpoints_dispatch_standard_lib_fn_resolve(
    uint8_t fn_id,
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out_value) {
    memset(out_value, 0, sizeof(*out_value));
    if (fn_id >= NVX_ENDPOINTS_FN_LAST) {
        return S_RESOLVE_FAIL("Unknown function id %u.", (unsigned)fn_id);
    }
    return s_fns[fn_id](allocator, fn, context, out_value);
}
