/*
 * Evaluates the built-in functions that endpoint rules can call, from plain tests such as isSet to
 * parseURL, which turns a URL into a JSON object. Names become ids through hashes that
 * nvx_endpoints_rule_engine_init must fill first, and an id selects a table row with the body,
 * argument count and argument types. The dispatcher evaluates and checks the arguments by that
 * row, runs the body and then cleans the arguments up. Unusable input often yields a none value
 * with success, while an error code means that evaluation itself failed.
 */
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

/* A name's position is its function id, so the order must match the NVX_ENDPOINTS_FN enum that
   indexes s_fns. A name out of place would run another function's body. */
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

/* Must finish before the first lookup by name: until then the hashes are zeros, and the table has
   no lock. Running it again stores the same hashes. */
void nvx_endpoints_rule_engine_init(void) {
    for (size_t i = 0; i < NVX_ENDPOINTS_FN_LAST; ++i) {
        struct nvx_byte_cursor name = nvx_byte_cursor_from_c_str(s_fn_names[i]);
        s_fn_name_hashes[i] = nvx_hash_byte_cursor_ptr(&name);
    }
}

/* Returns the index into s_fn_names, or -1 for an unknown name. Check for -1 before narrowing to
   the dispatcher's uint8_t id, where it would become 255. */
int nvx_endpoints_fn_id_from_name(struct nvx_byte_cursor name) {
    uint64_t hash = nvx_hash_byte_cursor_ptr(&name);
    for (size_t i = 0; i < NVX_ENDPOINTS_FN_LAST; ++i) {
        /* Comparing hashes first avoids most text comparisons; the text must still be compared
           because two names can share a hash. */
        if (hash == s_fn_name_hashes[i] && nvx_byte_cursor_eq_c_str(&name, s_fn_names[i])) {
            return (int)i;
        }
    }
    return -1;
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

/* Substring and split cut at byte offsets. In ASCII text one byte is one character, so a cut
   cannot land inside a multi-byte sequence. Empty text passes. */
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
    /* The range keeps the later casts to size_t well defined, which they would not be for NaN,
       infinity or -1. A fraction passes: 2.5 is accepted and the cast makes it 2. */
    return isfinite(value) && value >= 0 && value <= 2147483647.0;
}

/*
 * The bodies of the fixed-arity functions get their arguments evaluated and type-checked; the dispatcher cleans
 * the arguments afterwards, so a body that hands an argument on as its result zeroes it.
 */

static int s_fn_is_set(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                       struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)allocator;
    (void)context;
    /* The argument is declared S_ANY, so a none value gets this far instead of failing the type
       check. An empty string or false counts as set. */
    s_set_boolean(out, args[0].type != NVX_ENDPOINTS_VALUE_NONE);
    return NVX_OP_SUCCESS;
}

static int s_fn_not(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                    struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)allocator;
    (void)context;
    s_set_boolean(out, !args[0].v.boolean);
    return NVX_OP_SUCCESS;
}

static int s_fn_get_attr(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                         struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)context;
    struct nvx_byte_cursor path = args[1].v.owning_cursor_string.cur;
    /* The table lets any type through here, so the body itself picks how to follow the path. A
       none value or a string falls through to the failure below. */
    if (args[0].type == NVX_ENDPOINTS_VALUE_ARRAY) {
        if (nvx_endpoints_path_through_array(allocator, &args[0], path, out)) {
            return S_RESOLVE_FAIL("Failed to path through array.");
        }
        return NVX_OP_SUCCESS;
    }
    if (args[0].type == NVX_ENDPOINTS_VALUE_OBJECT) {
        if (nvx_endpoints_path_through_object(allocator, &args[0], path, out)) {
            return S_RESOLVE_FAIL("Failed to path through object.");
        }
        return NVX_OP_SUCCESS;
    }
    return S_RESOLVE_FAIL("Invalid value type for pathing through. type: %d", (int)args[0].type);
}

static int s_fn_substring(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                          struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)context;
    struct nvx_byte_cursor input = args[0].v.owning_cursor_string.cur;
    double start = args[1].v.number;
    double stop = args[2].v.number;
    /* Stop is exclusive and may equal the length: on "abc", 0 to 3 gives the whole text, while 2
       to 2 and 1 to 4 give none. */
    if (!s_is_usable_count(start) || !s_is_usable_count(stop) || start >= stop || stop > (double)input.len ||
        !s_is_ascii(input)) {
        s_set_none(out);
        return NVX_OP_SUCCESS;
    }
    size_t from = (size_t)start;
    size_t to = (size_t)stop;
    /* In reverse the positions count from the end. For "abcdef" with start 1 and stop 3 the offset
       is 6 - 3 = 3, which gives "de"; forwards it is 1, which gives "bc". */
    size_t offset = args[3].v.boolean ? input.len - to : from;
    struct nvx_byte_cursor piece = {.ptr = input.ptr + offset, .len = to - from};
    memset(out, 0, sizeof(*out));
    out->type = NVX_ENDPOINTS_VALUE_STRING;
    /* A borrowed input outlives the arguments, so the result may point into it. An owned input is
       freed by the dispatcher after this body returns, so the piece must be copied. */
    if (args[0].is_ref) {
        out->is_ref = true;
        out->v.owning_cursor_string = nvx_endpoints_non_owning_cursor_create(piece);
    } else {
        out->v.owning_cursor_string = nvx_endpoints_owning_cursor_from_cursor(allocator, piece);
        if (!out->v.owning_cursor_string.string) {
            out->type = NVX_ENDPOINTS_VALUE_ANY;
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

static int s_fn_string_equals(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                              struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)allocator;
    (void)context;
    s_set_boolean(out, nvx_byte_cursor_eq(&args[0].v.owning_cursor_string.cur, &args[1].v.owning_cursor_string.cur));
    return NVX_OP_SUCCESS;
}

static int s_fn_boolean_equals(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                               struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)allocator;
    (void)context;
    s_set_boolean(out, args[0].v.boolean == args[1].v.boolean);
    return NVX_OP_SUCCESS;
}

/* Copies text into an owned element and passes it to the list. After a successful push the list
   owns the copy; if the copy or the push fails, the element is released here. */
static int s_push_string(struct nvx_allocator *allocator, struct nvx_array_list *list, struct nvx_byte_cursor text) {
    struct nvx_endpoints_value element = {.type = NVX_ENDPOINTS_VALUE_STRING};
    element.v.owning_cursor_string = nvx_endpoints_owning_cursor_from_cursor(allocator, text);
    if (!element.v.owning_cursor_string.string || nvx_array_list_push_back(list, &element)) {
        nvx_endpoints_value_clean_up(&element);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static int s_fn_split(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                      struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)context;
    struct nvx_byte_cursor input = args[0].v.owning_cursor_string.cur;
    struct nvx_byte_cursor delimiter = args[1].v.owning_cursor_string.cur;
    double limit_number = args[2].v.number;
    /* An empty delimiter splits nothing; treat it like any other input the function does not accept. */
    if (!s_is_ascii(input) || delimiter.len == 0 || !s_is_usable_count(limit_number)) {
        s_set_none(out);
        return NVX_OP_SUCCESS;
    }
    size_t limit = (size_t)limit_number;
    /* A limit of 0 turns into 999 pieces, after which the remainder still lands in one last
       element. */
    if (limit == 0) {
        limit = 999;
    }
    memset(out, 0, sizeof(*out));
    /* Set before the list is created, so that the cleanup at fail sees an array and releases the
       elements pushed so far. */
    out->type = NVX_ENDPOINTS_VALUE_ARRAY;
    if (nvx_array_list_init_dynamic(&out->v.array, allocator, 4, sizeof(struct nvx_endpoints_value))) {
        goto fail;
    }
    struct nvx_byte_cursor piece = {0};
    size_t taken = 0;
    while (nvx_byte_cursor_next_split_on_cursor(&input, &delimiter, &piece)) {
        /* Another piece beyond the limit means that text is left. For "a--b--c", delimiter "--"
           and limit 1, "a" is stored, then piece starts at offset 3 and rest gets 7 - 3 = 4 bytes,
           "b--c". The subtraction needs input.ptr to stay at the start of the text. */
        if (taken == limit) {
            /* The input goes on: one more element holds all of the rest. */
            struct nvx_byte_cursor rest = {.ptr = piece.ptr, .len = input.len - (size_t)(piece.ptr - input.ptr)};
            if (s_push_string(allocator, &out->v.array, rest)) {
                goto fail;
            }
            break;
        }
        if (s_push_string(allocator, &out->v.array, piece)) {
            goto fail;
        }
        ++taken;
    }
    return NVX_OP_SUCCESS;
fail:
    nvx_endpoints_value_clean_up(out);
    return S_RESOLVE_FAIL("Failed to resolve args for split.");
}

static int s_fn_ite(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                    struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)allocator;
    (void)context;
    /* Both branch values were evaluated before this body ran, so an error in the branch not chosen
       still fails the whole call. */
    size_t chosen = args[0].v.boolean ? 1 : 2;
    *out = args[chosen];
    /* The value now belongs to out. Without this the dispatcher would free the memory that out
       points to. */
    memset(&args[chosen], 0, sizeof(args[chosen]));
    return NVX_OP_SUCCESS;
}

static int s_fn_uri_encode(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                           struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)context;
    struct nvx_byte_buf buf;
    if (nvx_byte_buf_init(&buf, allocator, 10) ||
        nvx_byte_buf_append_encoding_uri_param(&buf, &args[0].v.owning_cursor_string.cur)) {
        nvx_byte_buf_clean_up(&buf);
        return S_RESOLVE_FAIL("Failed to uri encode value.");
    }
    struct nvx_string *encoded = nvx_string_new_from_buf(allocator, &buf);
    nvx_byte_buf_clean_up(&buf);
    if (encoded == NULL) {
        /* An empty text in its place would build another endpoint than the value's. */
        return S_RESOLVE_FAIL("Failed to uri encode value.");
    }
    memset(out, 0, sizeof(*out));
    out->type = NVX_ENDPOINTS_VALUE_STRING;
    out->v.owning_cursor_string = nvx_endpoints_owning_cursor_from_string(encoded);
    return NVX_OP_SUCCESS;
}

/* Writes the path with a slash at both ends, adding only those that are missing: "a/b" becomes
   "/a/b/", and both "" and "/" become "/". On success the caller owns the buffer; after a failed
   append it is already cleaned up. */
int nvx_byte_buf_init_from_normalized_uri_path(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor path,
    struct nvx_byte_buf *out_normalized_path) {
    if (nvx_byte_buf_init(out_normalized_path, allocator, path.len + 2)) {
        return S_RESOLVE_FAIL("Failed init buffer for parseUrl return.");
    }
    struct nvx_byte_cursor slash = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("/");
    /* Handled apart because the checks below read the first and last byte, which an empty path
       does not have. */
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

/* On success the object owns the new JSON value; if it could not be added, it still belongs to
   this function and is destroyed here. */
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

/* Builds a JSON object with the parts of the URL and returns its text as an object value, so a
   rule can read members such as scheme or isIp with getAttr. */
static int s_fn_parse_url(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                          struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)context;
    struct nvx_uri uri;
    if (nvx_uri_init_parse(&uri, allocator, &args[0].v.owning_cursor_string.cur)) {
        if (nvx_last_error() == NVX_ERROR_OOM) {
            /* Not a URL that does not parse: taken as one, the rules would pass over the caller's endpoint. */
            return NVX_OP_ERR;
        }
        /* A text that is no URL is a normal answer here, so the parse error is cleared before none
           is returned and cannot be mistaken for a later failure. */
        nvx_reset_error();
        s_set_none(out);
        return NVX_OP_SUCCESS;
    }
    const struct nvx_byte_cursor *scheme = nvx_uri_scheme(&uri);
    /* A URL that parses but has a query string, a scheme other than http or https, or no authority
       gives none as well. The uri exists by now, so this exit must clean it up. */
    if (nvx_uri_query_string(&uri)->len > 0 ||
        !(nvx_byte_cursor_eq_c_str(scheme, "http") || nvx_byte_cursor_eq_c_str(scheme, "https")) ||
        nvx_uri_authority(&uri)->len == 0) {
        nvx_uri_clean_up(&uri);
        s_set_none(out);
        return NVX_OP_SUCCESS;
    }
    /* Stays an error until out has been filled, so each goto done before that reports failure. The
       buffer below starts zeroed because done cleans it up even when it was never filled. */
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
    /* Tests the host name and not the authority, because an authority can also carry a port. */
    const struct nvx_byte_cursor *host = nvx_uri_host_name(&uri);
    bool is_ip = nvx_host_utils_is_ipv4(*host) || nvx_host_utils_is_ipv6(*host, true);
    struct nvx_json_value *is_ip_value = nvx_json_value_new_boolean(allocator, is_ip);
    if (is_ip_value == NULL || nvx_json_value_add_to_object_c_str(object, "isIp", is_ip_value)) {
        nvx_json_value_destroy(is_ip_value);
        S_RESOLVE_FAIL("Failed to add isIp to object.");
        goto done;
    }
    /* The value keeps only this text, so the JSON object, the normalized path and the uri can all
       be released at done, on success too. */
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
    return result;
}

/* Accepts 1 to 63 bytes that begin and end with a letter or digit and have only letters, digits or
   hyphens between: "a-b" passes, "-a" and "a_b" do not. */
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

/* With allow_subdomains each piece between dots must be a valid label, so "a.b" passes and "a..b"
   fails on its empty middle. Without it the dot itself is refused as a character. */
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

static int s_fn_is_valid_host_label(struct nvx_allocator *allocator, const struct nvx_endpoints_eval_context *context,
                                    struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)allocator;
    (void)context;
    s_set_boolean(out, nvx_is_valid_host_label(args[0].v.owning_cursor_string.cur, args[1].v.boolean));
    return NVX_OP_SUCCESS;
}

static int s_fn_is_virtual_hostable_bucket(struct nvx_allocator *allocator,
                                           const struct nvx_endpoints_eval_context *context,
                                           struct nvx_endpoints_value *args, struct nvx_endpoints_value *out) {
    (void)allocator;
    (void)context;
    struct nvx_byte_cursor bucket = args[0].v.owning_cursor_string.cur;
    bool has_upper = false;
    for (size_t i = 0; i < bucket.len; ++i) {
        has_upper |= bucket.ptr[i] >= 'A' && bucket.ptr[i] <= 'Z';
    }
    s_set_boolean(out, bucket.len >= 3 && bucket.len <= 63 && !has_upper &&
                           nvx_is_valid_host_label(bucket, args[1].v.boolean) && !nvx_host_utils_is_ipv4(bucket));
    return NVX_OP_SUCCESS;
}

/* Every argument in order until one is not none; the later ones are not evaluated. */
static int s_fn_coalesce(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out) {
    /* A failing argument ends the search with an error; it is not passed over as none is. For
       none, "a", "b" the result is "a", and with no arguments at all it is none. */
    for (size_t i = 0; i < fn->argc; ++i) {
        struct nvx_endpoints_value value;
        if (nvx_endpoints_argv_expect(allocator, context, fn, i, NVX_ENDPOINTS_VALUE_ANY, &value)) {
            return S_RESOLVE_FAIL("Failed to resolve coalesce.");
        }
        /* The value moves to out together with its ownership. The values passed over are none and
           hold nothing to release, so no cleanup is needed between rounds. */
        if (value.type != NVX_ENDPOINTS_VALUE_NONE) {
            *out = value;
            return NVX_OP_SUCCESS;
        }
    }
    s_set_none(out);
    return NVX_OP_SUCCESS;
}

#define S_ANY NVX_ENDPOINTS_VALUE_ANY
#define S_STRING NVX_ENDPOINTS_VALUE_STRING
#define S_BOOLEAN NVX_ENDPOINTS_VALUE_BOOLEAN
#define S_NUMBER NVX_ENDPOINTS_VALUE_NUMBER

/* One row of the dispatch table. The dispatcher trusts argc for the count check, the evaluation
   and the cleanup, so it must agree with the indexes that the body reads. */
struct s_fn_info {
    nvx_endpoints_fn_body *body;
    uint16_t argc;
    /* Only the first argc entries are read. A function with more than four arguments needs a
       longer array here. */
    enum nvx_endpoints_value_type types[4];
    /* Logged when an argument is missing, fails or has the wrong type. */
    const char *argument_failure;
};

/* Indexed by function id; coalesce takes any number of arguments and is handled on its own. */
static const struct s_fn_info s_fns[NVX_ENDPOINTS_FN_LAST] = {
    [NVX_ENDPOINTS_FN_IS_SET] = {s_fn_is_set, 1, {S_ANY}, "Failed to resolve args for isSet."},
    [NVX_ENDPOINTS_FN_NOT] = {s_fn_not, 1, {S_BOOLEAN}, "Failed to resolve args for not."},
    [NVX_ENDPOINTS_FN_GET_ATTR] = {s_fn_get_attr, 2, {S_ANY, S_STRING}, "Failed to resolve args for get attr."},
    [NVX_ENDPOINTS_FN_SUBSTRING] =
        {s_fn_substring, 4, {S_STRING, S_NUMBER, S_NUMBER, S_BOOLEAN}, "Failed to resolve args for substring."},
    [NVX_ENDPOINTS_FN_STRING_EQUALS] = {s_fn_string_equals, 2, {S_STRING, S_STRING}, "Failed to resolve stringEquals."},
    [NVX_ENDPOINTS_FN_BOOLEAN_EQUALS] =
        {s_fn_boolean_equals, 2, {S_BOOLEAN, S_BOOLEAN}, "Failed to resolve booleanEquals."},
    [NVX_ENDPOINTS_FN_COALESCE] = {NULL, 0, {S_ANY}, "Failed to resolve coalesce."},
    [NVX_ENDPOINTS_FN_SPLIT] = {s_fn_split, 3, {S_STRING, S_STRING, S_NUMBER}, "Failed to resolve args for split."},
    [NVX_ENDPOINTS_FN_ITE] = {s_fn_ite, 3, {S_BOOLEAN, S_ANY, S_ANY}, "Failed to resolve ite."},
    [NVX_ENDPOINTS_FN_URI_ENCODE] = {s_fn_uri_encode, 1, {S_STRING}, "Failed to resolve parameter to uri encode."},
    [NVX_ENDPOINTS_FN_PARSE_URL] = {s_fn_parse_url, 1, {S_STRING}, "Failed to resolve args for parse url."},
    [NVX_ENDPOINTS_FN_IS_VALID_HOST_LABEL] =
        {s_fn_is_valid_host_label, 2, {S_STRING, S_BOOLEAN}, "Failed to resolve args for is_valid_host_label."},
    [NVX_ENDPOINTS_FN_NVX_PARTITION] =
        {nvx_endpoints_fn_partition, 1, {S_STRING}, "Failed to resolve arguments for partitions."},
    [NVX_ENDPOINTS_FN_NVX_PARSE_URX] = {nvx_endpoints_fn_parse_urx, 1, {S_STRING}, "Failed to resolve parseUrx."},
    [NVX_ENDPOINTS_FN_NVX_IS_VIRTUAL_HOSTABLE_ZIB_BUCKET] =
        {s_fn_is_virtual_hostable_bucket, 2, {S_STRING, S_BOOLEAN},
         "Failed to resolve args for isVirtualHostableZibBucket."},
};

/* Clears out_value first, so failures before the body runs leave nothing in it to release. On
   success the value is the caller's to clean up. */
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
    /* Branches off before the table is used, because the coalesce row has a null body and an
       argument count of 0. */
    if (fn_id == NVX_ENDPOINTS_FN_COALESCE) {
        return s_fn_coalesce(allocator, fn, context, out_value);
    }
    const struct s_fn_info *info = &s_fns[fn_id];
    struct nvx_endpoints_value args[NVX_ENDPOINTS_MAX_FN_ARGS];
    /* Zeroed so that the cleanup loop can visit all argc slots even if evaluation stopped early
       and left some unfilled. */
    memset(args, 0, sizeof(args));
    /* A wrong count is refused before anything is evaluated, so this return has no arguments to
       clean up. */
    if (fn->argc != info->argc) {
        return S_RESOLVE_FAIL("%s", info->argument_failure);
    }
    int result = NVX_OP_SUCCESS;
    for (size_t i = 0; i < info->argc && result == NVX_OP_SUCCESS; ++i) {
        if (nvx_endpoints_argv_expect(allocator, context, fn, i, info->types[i], &args[i])) {
            result = S_RESOLVE_FAIL("%s", info->argument_failure);
        }
    }
    if (result == NVX_OP_SUCCESS) {
        result = info->body(allocator, context, args, out_value);
    }
    /* Runs after success and failure alike. A value that the body moved into the result, as ite
       does, was zeroed there, and a borrowed one frees nothing. */
    for (size_t i = 0; i < info->argc; ++i) {
        nvx_endpoints_value_clean_up(&args[i]);
    }
    return result;
}
