/*
 * Evaluates a parsed endpoint ruleset against the parameters of one request and produces either a
 * resolved endpoint (url, properties, headers) or a resolved error text. The resolve call at the
 * bottom fills a scope table with parameters, walks the rules, and lets truthy conditions bind
 * further names into that table. Conditions, urls, messages and header values are expressions
 * picked by index from the ruleset; evaluating one may recurse, and references and templates read
 * the scope through the lookup callback in the evaluation context. Values are either owned or
 * borrowed from the scope or ruleset, so the scope has to outlive evaluation, and the final result
 * is built from copies before the scope is torn down.
 */
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/partitions.h>
#include <nvx/sdkutils/private/endpoints_types_impl.h>
#include <nvx/sdkutils/private/ref_counted.h>

#include <stdio.h>
#include <string.h>

/* Both macros raise the same error code and differ only in the log subject. They are used as a
   return value and as a bare statement before a goto. s_eval_conditions returns the result to a
   caller that tests for a negative number, so the value has to stay negative. */
#define S_RESOLVE_FAIL(...)                                                                                           \
    NVX_ENDPOINTS_FAIL(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, __VA_ARGS__)
#define S_TEMPLATE_FAIL(...)                                                                                          \
    NVX_ENDPOINTS_FAIL(NVX_LS_SDKUTILS_ENDPOINTS_GENERAL, NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, __VA_ARGS__)

/* ---- expressions ---- */

bool nvx_endpoints_is_value_truthy(const struct nvx_endpoints_value *value) {
    /* Decides whether a condition holds. Strings, arrays and objects count as true by type alone,
       so an empty string passes while the number 0 and boolean false do not. The default branch
       covers NONE, which is what a reference to an unbound name evaluates to, so a condition on a
       missing value fails quietly instead of raising an error. */
    switch (value->type) {
        case NVX_ENDPOINTS_VALUE_BOOLEAN:
            return value->v.boolean;
        case NVX_ENDPOINTS_VALUE_NUMBER:
            return value->v.number != 0;
        case NVX_ENDPOINTS_VALUE_STRING:
        case NVX_ENDPOINTS_VALUE_OBJECT:
        case NVX_ENDPOINTS_VALUE_ARRAY:
            return true;
        default:
            return false;
    }
}

/* Expands the template into a temporary buffer and then copies it into a string that the value
   owns. is_ref is not set here: the caller has zeroed out_value, and that leaves the string marked
   as owned. If expansion fails, the callee has already cleaned up the buffer and out_value is
   still zeroed. */
static int s_resolve_template_string(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_byte_cursor text,
    struct nvx_endpoints_value *out_value) {
    struct nvx_endpoints_template_ctx template_ctx = {.allocator = allocator, .context = context};
    struct nvx_byte_buf expanded;
    if (nvx_byte_buf_init_from_resolved_templated_string(
            allocator, &expanded, text, nvx_endpoints_resolve_template, &template_ctx, false)) {
        return S_RESOLVE_FAIL("Failed to resolve templated string.");
    }
    out_value->type = NVX_ENDPOINTS_VALUE_STRING;
    out_value->v.owning_cursor_string =
        nvx_endpoints_owning_cursor_from_string(nvx_string_new_from_buf(allocator, &expanded));
    nvx_byte_buf_clean_up(&expanded);
    return NVX_OP_SUCCESS;
}

/* Evaluates one expression by index, recursing for array elements and, through
   nvx_endpoints_argv_expect, for function arguments. out_value is zeroed before anything can fail,
   so callers may clean it up after an error too. Some failure paths below clean it themselves and
   the caller then does so again, so nvx_endpoints_value_clean_up has to tolerate a second call. */
int nvx_endpoints_resolve_expr(
    struct nvx_allocator *allocator,
    size_t expr_index,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out_value) {
    memset(out_value, 0, sizeof(*out_value));
    /* Valid indexes run from 0 to expr_count - 1; exprs is a plain pointer, so nothing else bounds
       the access below. */
    if (expr_index >= context->expr_count) {
        nvx_raise_error(NVX_ERROR_INVALID_INDEX);
        return S_RESOLVE_FAIL("Expression index out of range.");
    }
    const struct nvx_endpoints_expr *expr = &context->exprs[expr_index];
    switch (expr->kind) {
        case NVX_ENDPOINTS_EXPR_TEMPLATE:
            return s_resolve_template_string(allocator, context, expr->e.string, out_value);
        case NVX_ENDPOINTS_EXPR_STRING:
            out_value->type = NVX_ENDPOINTS_VALUE_STRING;
            /* The cursor points at the text held by the expression, so the value is marked as
               borrowed and must not be used after the ruleset is gone. */
            out_value->is_ref = true;
            out_value->v.owning_cursor_string = nvx_endpoints_non_owning_cursor_create(expr->e.string);
            return NVX_OP_SUCCESS;
        case NVX_ENDPOINTS_EXPR_NUMBER:
            out_value->type = NVX_ENDPOINTS_VALUE_NUMBER;
            out_value->v.number = expr->e.number;
            return NVX_OP_SUCCESS;
        case NVX_ENDPOINTS_EXPR_BOOLEAN:
            out_value->type = NVX_ENDPOINTS_VALUE_BOOLEAN;
            out_value->v.boolean = expr->e.boolean;
            return NVX_OP_SUCCESS;
        case NVX_ENDPOINTS_EXPR_ARRAY: {
            out_value->type = NVX_ENDPOINTS_VALUE_ARRAY;
            if (nvx_array_list_init_dynamic(
                    &out_value->v.array, allocator, expr->e.array.count, sizeof(struct nvx_endpoints_value))) {
                /* The type was set to ARRAY before the list existed. Resetting it keeps a later
                   clean-up from treating the uninitialised list as an array. */
                out_value->type = NVX_ENDPOINTS_VALUE_ANY;
                return S_RESOLVE_FAIL("Failed to resolve array element.");
            }
            /* Elements are stored as expression indexes and evaluated in order. Once pushed, an
               element belongs to the list, so it is cleaned separately only when evaluation or the
               push failed; cleaning out_value then takes care of the elements pushed before it. */
            for (size_t i = 0; i < expr->e.array.count; ++i) {
                struct nvx_endpoints_value element;
                if (nvx_endpoints_resolve_expr(allocator, expr->e.array.elements[i], context, &element) ||
                    nvx_array_list_push_back(&out_value->v.array, &element)) {
                    nvx_endpoints_value_clean_up(&element);
                    nvx_endpoints_value_clean_up(out_value);
                    return S_RESOLVE_FAIL("Failed to resolve array element.");
                }
            }
            return NVX_OP_SUCCESS;
        }
        case NVX_ENDPOINTS_EXPR_REFERENCE: {
            /* An unbound name, or one bound to a value of type ANY, gives NONE and success, which
               lets conditions test for absence. nvx_endpoints_resolve_template treats the same
               situation as an error. A bound value stays in the scope and the result refers to it. */
            const struct nvx_endpoints_scope_value *bound = context->lookup(context->lookup_user_data, expr);
            if (bound == NULL || bound->value.type == NVX_ENDPOINTS_VALUE_ANY) {
                out_value->type = NVX_ENDPOINTS_VALUE_NONE;
            } else {
                *out_value = nvx_endpoints_value_as_reference(&bound->value);
            }
            return NVX_OP_SUCCESS;
        }
        case NVX_ENDPOINTS_EXPR_FUNCTION:
            /* The function receives its arguments unevaluated, as indexes in argv, and resolves
               them itself against the same context. It may have filled part of out_value before
               failing, hence the clean-up. */
            if (nvx_endpoints_dispatch_standard_lib_fn_resolve(
                    expr->e.function.fn, allocator, &expr->e.function, context, out_value)) {
                nvx_endpoints_value_clean_up(out_value);
                return nvx_endpoints_raise_error_keeping_oom(NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
            }
            return NVX_OP_SUCCESS;
        default:
            return S_RESOLVE_FAIL("Object expressions are not supported in v1.0 engine.");
    }
}

/* Evaluates argument number index of a function call and checks its type. Passing ANY as
   expected_type switches the check off, so even NONE from an unbound reference is accepted; with
   another expected type, NONE is a mismatch and fails. On success the caller has to clean up
   out_value, on failure it has been cleaned already. */
int nvx_endpoints_argv_expect(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    const struct nvx_endpoints_function_expr *fn,
    size_t index,
    enum nvx_endpoints_value_type expected_type,
    struct nvx_endpoints_value *out_value) {
    memset(out_value, 0, sizeof(*out_value));
    /* argc comes from the parsed expression while argv has a fixed capacity, so both limits are
       checked before indexing. */
    if (index >= fn->argc || index >= NVX_ENDPOINTS_MAX_FN_ARGS) {
        return S_RESOLVE_FAIL("Failed to parse argv");
    }
    if (nvx_endpoints_resolve_expr(allocator, fn->argv[index], context, out_value)) {
        nvx_endpoints_value_clean_up(out_value);
        return S_RESOLVE_FAIL("Failed to resolve argv.");
    }
    if (expected_type != NVX_ENDPOINTS_VALUE_ANY && out_value->type != expected_type) {
        /* Saved first because the clean-up may change the type that the message reports. */
        unsigned actual = (unsigned)out_value->type;
        nvx_endpoints_value_clean_up(out_value);
        return S_RESOLVE_FAIL("Unexpected arg type actual: %u expected %u.", actual, (unsigned)expected_type);
    }
    return NVX_OP_SUCCESS;
}

/* ---- templates ---- */

int nvx_endpoints_resolve_template(
    struct nvx_byte_cursor template_cur,
    void *user_data,
    struct nvx_endpoints_owning_cursor *out_resolved) {
    /* Callback that turns the text between two braces into a string. The text is a name,
       optionally followed by '#' and a path into the value: "a#b" looks up a and then follows b
       inside it. out_resolved is zeroed up front, so after a failure it holds nothing the caller
       would have to free. */
    struct nvx_endpoints_template_ctx *template_ctx = user_data;
    struct nvx_allocator *allocator = template_ctx->allocator;
    const struct nvx_endpoints_eval_context *context = template_ctx->context;
    memset(out_resolved, 0, sizeof(*out_resolved));

    struct nvx_byte_cursor name;
    struct nvx_byte_cursor path;
    bool has_path = nvx_endpoints_split_at(template_cur, '#', '#', &name, &path);
    if (name.len == 0) {
        S_TEMPLATE_FAIL("Invalid value in template string.");
        goto fail;
    }
    /* A temporary reference expression lets templates share the lookup callback with ordinary
       references; s_scope_lookup reads nothing but its name. */
    struct nvx_endpoints_expr reference = {.kind = NVX_ENDPOINTS_EXPR_REFERENCE};
    reference.e.reference.name = name;
    const struct nvx_endpoints_scope_value *bound = context->lookup(context->lookup_user_data, &reference);
    if (bound == NULL || bound->value.type == NVX_ENDPOINTS_VALUE_ANY) {
        S_TEMPLATE_FAIL("Templated value does not exist: " PRInSTR, NVX_BYTE_CURSOR_PRI(name));
        goto fail;
    }
    if (!has_path) {
        /* Without a path the bound value is inserted as it is, so numbers, booleans, arrays and
           objects are rejected instead of being converted to text. The returned cursor borrows
           from the scope entry and stays usable while that binding exists. */
        if (bound->value.type != NVX_ENDPOINTS_VALUE_STRING) {
            S_TEMPLATE_FAIL("Unexpected type: must be string if pathing is not provided");
            goto fail;
        }
        *out_resolved = nvx_endpoints_non_owning_cursor_create(bound->value.v.owning_cursor_string.cur);
        return NVX_OP_SUCCESS;
    }
    struct nvx_endpoints_value value;
    int path_result = NVX_OP_ERR;
    /* A path makes sense only for containers: a bound string, number or boolean followed by '#'
       ends in the error branch. */
    if (bound->value.type == NVX_ENDPOINTS_VALUE_ARRAY) {
        path_result = nvx_endpoints_path_through_array(allocator, &bound->value, path, &value);
    } else if (bound->value.type == NVX_ENDPOINTS_VALUE_OBJECT) {
        path_result = nvx_endpoints_path_through_object(allocator, &bound->value, path, &value);
    } else {
        S_TEMPLATE_FAIL("Invalid value type for pathing through. type %d", (int)bound->value.type);
        goto fail;
    }
    if (path_result) {
        goto fail;
    }
    if (value.type != NVX_ENDPOINTS_VALUE_STRING) {
        nvx_endpoints_value_clean_up(&value);
        S_TEMPLATE_FAIL("Templated string didn't resolve to string");
        goto fail;
    }
    /* A borrowed string is passed on as a borrowed cursor. An owned one is moved into
       out_resolved, which is why value is not cleaned up here; the expansion loop frees it after
       copying the text. */
    if (value.is_ref) {
        *out_resolved = nvx_endpoints_non_owning_cursor_create(value.v.owning_cursor_string.cur);
    } else {
        *out_resolved = value.v.owning_cursor_string;
    }
    return NVX_OP_SUCCESS;
fail:
    return S_TEMPLATE_FAIL("Failed to resolve template value.");
}

/* Number of double quotes that are not directly preceded by a backslash within the piece. */
static size_t s_count_unescaped_quotes(struct nvx_byte_cursor piece) {
    size_t count = 0;
    for (size_t i = 0; i < piece.len; ++i) {
        /* Pieces are cut only at curly braces, so the character before a later piece is a brace
           and not a backslash. A quote at index 0 can therefore be counted without looking at the
           previous piece. */
        if (piece.ptr[i] == '"' && (i == 0 || piece.ptr[i - 1] != '\\')) {
            ++count;
        }
    }
    return count;
}

/* Carries the state from one piece of text to the next, so the quote parity survives the splitting
   at braces. The buffer belongs to whoever started the expansion. */
struct s_template_writer {
    struct nvx_byte_buf *out;
    bool is_json;
    /* True while braces are template syntax: always in plain mode, inside JSON strings in JSON mode. */
    bool odd;
};

/* Appends literal template text and keeps track of whether the position is inside a JSON string. A
   piece with an odd number of quotes flips the state, an even number leaves it alone: after
   {"a":"x three quotes have been seen, so the state is inside. Literal text must pass through
   here, otherwise later braces are read in the wrong mode. */
static int s_write_text(struct s_template_writer *writer, struct nvx_byte_cursor piece) {
    if (piece.len == 0) {
        return NVX_OP_SUCCESS;
    }
    if (nvx_byte_buf_append_dynamic(writer->out, &piece)) {
        NVX_LOGF_ERROR(NVX_LS_SDKUTILS_ENDPOINTS_GENERAL, "Failed to append to resolved template buffer.");
        return NVX_OP_ERR;
    }
    if (writer->is_json && (s_count_unescaped_quotes(piece) & 1)) {
        writer->odd = !writer->odd;
    }
    return NVX_OP_SUCCESS;
}

/* In JSON mode a substituted value lands inside a JSON string: escape it so it cannot end the string. */
static int s_write_value(struct s_template_writer *writer, struct nvx_byte_cursor value) {
    /* Leaves the quote state untouched: in JSON mode the inserted quotes are escaped and do not
       end the surrounding string, and in plain mode quotes have no meaning. */
    if (!writer->is_json) {
        return nvx_byte_buf_append_dynamic(writer->out, &value);
    }
    static const char s_hex[] = "0123456789abcdef";
    for (size_t i = 0; i < value.len; ++i) {
        uint8_t c = value.ptr[i];
        uint8_t escaped[6];
        size_t len = 0;
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = c;
            len = 2;
        } else if (c < 0x20 || c == 0x7f) {
            memcpy(escaped, "\\u00", 4);
            escaped[4] = (uint8_t)s_hex[c >> 4];
            escaped[5] = (uint8_t)s_hex[c & 0xF];
            len = 6;
        } else {
            escaped[0] = c;
            len = 1;
        }
        struct nvx_byte_cursor piece = nvx_byte_cursor_from_array(escaped, len);
        if (nvx_byte_buf_append_dynamic(writer->out, &piece)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Copies text that holds no opening brace, turning "}}" into "}" where braces are syntax. */
static int s_write_closing_braces(struct s_template_writer *writer, struct nvx_byte_cursor text) {
    while (text.len > 0) {
        const uint8_t *close = memchr(text.ptr, '}', text.len);
        if (close == NULL) {
            return s_write_text(writer, text);
        }
        /* The text ahead of the brace has to be written first, since its quotes may flip the state
           that decides how this brace is read. */
        struct nvx_byte_cursor before = {.ptr = text.ptr, .len = (size_t)(close - text.ptr)};
        if (s_write_text(writer, before)) {
            return NVX_OP_ERR;
        }
        size_t consumed = before.len + 1;
        /* Where braces are syntax, a closing brace must be doubled. For "a}}b" the text before has
           length 1, consumed goes from 2 to 3, one brace is written and "b" remains. Outside a
           JSON string a single brace is ordinary structure and is copied one at a time, so "}}"
           closing two nested objects keeps both. */
        if (writer->odd) {
            if (consumed < text.len && text.ptr[consumed] == '}') {
                ++consumed;
            } else {
                return S_TEMPLATE_FAIL("Unmatched or unescaped closing curly.");
            }
        }
        struct nvx_byte_cursor brace = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("}");
        if (nvx_byte_buf_append_dynamic(writer->out, &brace)) {
            return NVX_OP_ERR;
        }
        nvx_byte_cursor_advance(&text, consumed);
    }
    return NVX_OP_SUCCESS;
}

/* Expands a template into a new buffer. In plain mode "a{{b{R}" with R resolving to "us" gives
   "a{bus". On success the caller owns out_buf; on failure it has been cleaned up or was not
   initialised, so the caller must not clean it. */
int nvx_byte_buf_init_from_resolved_templated_string(
    struct nvx_allocator *allocator,
    struct nvx_byte_buf *out_buf,
    struct nvx_byte_cursor string,
    nvx_endpoints_template_resolve_fn *resolve_callback,
    void *user_data,
    bool is_json) {
    /* The input length is just a starting capacity, at least 1 for empty input; the appends grow
       the buffer when values are longer than their placeholders. */
    if (nvx_byte_buf_init(out_buf, allocator, string.len ? string.len : 1)) {
        return S_TEMPLATE_FAIL("Failed to append to buffer while evaluating templated string.");
    }
    /* In JSON mode scanning starts outside a string. In {"a":"x{R}"} the first brace is copied as
       structure, the third quote turns template syntax on, {R} is replaced, and the fourth quote
       turns it off again so that the last brace is copied. */
    struct s_template_writer writer = {.out = out_buf, .is_json = is_json, .odd = !is_json};
    struct nvx_byte_cursor rest = string;
    struct nvx_byte_cursor open_brace = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("{");
    while (rest.len > 0) {
        const uint8_t *open = memchr(rest.ptr, '{', rest.len);
        struct nvx_byte_cursor before = {.ptr = rest.ptr, .len = open ? (size_t)(open - rest.ptr) : rest.len};
        /* Runs even when no opening brace is left, because the tail may still contain closing
           braces to unescape or reject. It also brings writer.odd up to date for the brace
           examined next. */
        if (s_write_closing_braces(&writer, before)) {
            goto fail;
        }
        if (open == NULL) {
            break;
        }
        nvx_byte_cursor_advance(&rest, before.len + 1);
        if (!writer.odd) {
            if (nvx_byte_buf_append_dynamic(out_buf, &open_brace)) {
                goto fail;
            }
            continue;
        }
        /* A doubled opening brace stands for one literal brace. This has to be tested before
           looking for a variable, or the second brace would become part of its name. */
        if (rest.len > 0 && rest.ptr[0] == '{') {
            nvx_byte_cursor_advance(&rest, 1);
            if (nvx_byte_buf_append_dynamic(out_buf, &open_brace)) {
                goto fail;
            }
            continue;
        }
        /* The variable ends at the first closing brace, so placeholders cannot be nested. The
           length test avoids searching an empty remainder when the brace was the last character. */
        const uint8_t *close = rest.len ? memchr(rest.ptr, '}', rest.len) : NULL;
        if (close == NULL) {
            S_TEMPLATE_FAIL("Unmatched closing curly.");
            goto fail;
        }
        struct nvx_byte_cursor variable = {.ptr = rest.ptr, .len = (size_t)(close - rest.ptr)};
        nvx_byte_cursor_advance(&rest, variable.len + 1);
        struct nvx_endpoints_owning_cursor resolved;
        if (resolve_callback(variable, user_data, &resolved)) {
            S_TEMPLATE_FAIL("Failed to resolve template.");
            goto fail;
        }
        int append_result = s_write_value(&writer, resolved.cur);
        /* Freed before the append result is examined, so the resolved text is released on both
           paths. */
        nvx_owning_cursor_clean_up(&resolved);
        if (append_result) {
            NVX_LOGF_ERROR(NVX_LS_SDKUTILS_ENDPOINTS_GENERAL, "Failed to append resolved value.");
            goto fail;
        }
    }
    return NVX_OP_SUCCESS;
fail:
    nvx_byte_buf_clean_up(out_buf);
    return nvx_endpoints_raise_error_keeping_oom(NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
}

/* ---- headers and results ---- */

int nvx_endpoints_resolve_headers(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    const struct nvx_hash_table *headers,
    struct nvx_hash_table *out_headers) {
    /* Evaluates the header expressions into a new table in which a header name maps to a list of
       strings, one for each expression. After this initialisation a failure cleans up the whole
       table, including headers finished earlier, so the caller gets either a complete table or an
       error. */
    if (nvx_endpoints_resolved_headers_table_init(out_headers, allocator, nvx_hash_table_get_entry_count(headers))) {
        return S_RESOLVE_FAIL("Failed to init table for resolved headers");
    }
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(headers); !nvx_hash_iter_done(&iter);
         nvx_hash_iter_next(&iter)) {
        const struct nvx_string *name = iter.element.key;
        const struct nvx_array_list *exprs = iter.element.value;
        struct nvx_array_list *values = nvx_mem_calloc(allocator, 1, sizeof(*values));
        if (!values) {
            goto fail;
        }
        nvx_array_list_init_dynamic(values, allocator, nvx_array_list_length(exprs), sizeof(struct nvx_string *));
        struct nvx_string *key = nvx_string_new_from_string(allocator, name);
        /* The list goes into the table while still empty. From then on the table owns key and
           list, and the failure path frees them through it; if the insertion fails, both have to
           be freed by hand. */
        if (!key || nvx_hash_table_put(out_headers, key, values, NULL)) {
            nvx_string_destroy(key);
            nvx_array_list_clean_up(values);
            nvx_mem_release(allocator, values);
            S_RESOLVE_FAIL("Failed to add resolved header to result.");
            goto fail;
        }
        for (size_t i = 0; i < nvx_array_list_length(exprs); ++i) {
            /* The lists hold 16-bit expression indexes, so the local must have exactly this type
               for the copy out of the list. */
            uint16_t index = 0;
            nvx_array_list_get_at(exprs, &index, i);
            struct nvx_endpoints_value value;
            /* The value can be cleaned up in both cases of this test: after a failed evaluation it
               was at least zeroed, and after a type mismatch it holds a real value. */
            if (nvx_endpoints_resolve_expr(allocator, index, context, &value) ||
                value.type != NVX_ENDPOINTS_VALUE_STRING) {
                nvx_endpoints_value_clean_up(&value);
                S_RESOLVE_FAIL("Failed to resolve header expr.");
                goto fail;
            }
            /* The text may be borrowed from the scope or the ruleset, so the result gets its own
               copy before the value is released. */
            struct nvx_string *text = nvx_string_new_from_cursor(allocator, &value.v.owning_cursor_string.cur);
            nvx_endpoints_value_clean_up(&value);
            if (!text || nvx_array_list_push_back(values, &text)) {
                nvx_string_destroy(text);
                S_RESOLVE_FAIL("Failed to resolve header expr.");
                goto fail;
            }
        }
    }
    return NVX_OP_SUCCESS;
fail:
    nvx_hash_table_clean_up(out_headers);
    return nvx_endpoints_raise_error_keeping_oom(NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
}

/* Builds the final result for a matched error or endpoint rule. The expression must evaluate to a
   string, which becomes the error message or the url; for errors, properties and headers are
   ignored. out_resolved stays NULL until everything has succeeded, and a partly built result is
   released on failure. */
int nvx_endpoints_build_resolved_endpoint(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    bool is_error,
    uint16_t url_or_message,
    struct nvx_byte_cursor properties,
    const struct nvx_hash_table *headers,
    struct nvx_endpoints_resolved_endpoint **out_resolved) {
    *out_resolved = NULL;
    struct nvx_endpoints_value value;
    if (nvx_endpoints_resolve_expr(allocator, url_or_message, context, &value) ||
        value.type != NVX_ENDPOINTS_VALUE_STRING) {
        nvx_endpoints_value_clean_up(&value);
        return S_RESOLVE_FAIL("Failed to resolve templated url.");
    }
    struct nvx_endpoints_resolved_endpoint *resolved = nvx_endpoints_resolved_endpoint_new(allocator);
    if (!resolved) {
        nvx_endpoints_value_clean_up(&value);
        return NVX_OP_ERR;
    }
    resolved->type = is_error ? NVX_ENDPOINTS_RESOLVED_ERROR : NVX_ENDPOINTS_RESOLVED_ENDPOINT;
    struct nvx_byte_buf *text_buf = is_error ? &resolved->r.error : &resolved->r.endpoint.url;
    /* Copied because the evaluated string may belong to the scope, which is destroyed before the
       caller sees the result. The value is released before the copy's outcome is checked, so
       neither path leaks it. */
    int result = nvx_byte_buf_init_copy_from_cursor(text_buf, allocator, value.v.owning_cursor_string.cur);
    nvx_endpoints_value_clean_up(&value);
    if (result) {
        goto fail;
    }
    if (!is_error) {
        /* Properties are JSON text, hence the true passed below: braces outside strings are
           structure, and inserted values are escaped. Empty properties are skipped, leaving the
           field as the constructor made it. */
        if (properties.len > 0) {
            struct nvx_endpoints_template_ctx template_ctx = {.allocator = allocator, .context = context};
            if (nvx_byte_buf_init_from_resolved_templated_string(
                    allocator,
                    &resolved->r.endpoint.properties,
                    properties,
                    nvx_endpoints_resolve_template,
                    &template_ctx,
                    true)) {
                S_RESOLVE_FAIL("Failed to resolve templated properties.");
                goto fail;
            }
        }
        /* Without headers an empty table is still created, so a finished endpoint has an
           initialised table in either case. */
        if (headers == NULL) {
            if (nvx_endpoints_resolved_headers_table_init(&resolved->r.endpoint.headers, allocator, 1)) {
                goto fail;
            }
        } else if (nvx_endpoints_resolve_headers(allocator, context, headers, &resolved->r.endpoint.headers)) {
            S_RESOLVE_FAIL("Failed to resolve templated headers.");
            goto fail;
        }
    }
    *out_resolved = resolved;
    return NVX_OP_SUCCESS;
fail:
    nvx_endpoints_resolved_endpoint_release(resolved);
    return nvx_endpoints_raise_error_keeping_oom(NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
}

/* ---- the rule engine ---- */

struct nvx_endpoints_rule_engine {
    /* Kept because the destroy callback receives just the engine and needs the allocator to free
       it. The same allocator serves the resolve calls. */
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    struct nvx_endpoints_ruleset *ruleset;
    struct nvx_partitions_config *partitions;
};

/* Callback for the reference count. The ruleset and partitions are given up first, since their
   pointers live in the engine's own memory, which goes last. */
static void s_rule_engine_destroy(void *data) {
    struct nvx_endpoints_rule_engine *engine = data;
    nvx_endpoints_ruleset_release(engine->ruleset);
    nvx_partitions_config_release(engine->partitions);
    nvx_mem_release(engine->allocator, engine);
}

/* Returns NULL if the allocation fails, before a reference has been taken. Otherwise the engine
   acquires its own references to the ruleset and partitions, matched by the releases in
   s_rule_engine_destroy, so callers keep responsibility for theirs. */
struct nvx_endpoints_rule_engine *nvx_endpoints_rule_engine_new(
    struct nvx_allocator *allocator,
    struct nvx_endpoints_ruleset *ruleset,
    struct nvx_partitions_config *partitions_config) {
    struct nvx_endpoints_rule_engine *engine = nvx_mem_calloc(allocator, 1, sizeof(*engine));
    if (!engine) {
        return NULL;
    }
    engine->allocator = allocator;
    engine->ruleset = nvx_endpoints_ruleset_acquire(ruleset);
    engine->partitions = nvx_partitions_config_acquire(partitions_config);
    nvx_ref_count_init(&engine->ref_count, engine, s_rule_engine_destroy);
    return engine;
}

NVX_SDKUTILS_DEFINE_REF_COUNTED(nvx_endpoints_rule_engine)

static const struct nvx_endpoints_scope_value *s_scope_lookup(void *user_data, const struct nvx_endpoints_expr *ref) {
    /* Lookup callback of the evaluation context; user_data is the scope table of the running
       resolve call. It returns the entry itself, not a copy, so the pointer is good only until
       that name is unbound. NULL means not bound, and the callers decide whether that is an error. */
    struct nvx_hash_table *scope = user_data;
    struct nvx_hash_element *element = NULL;
    if (nvx_hash_table_find(scope, &ref->e.reference.name, &element) || element == NULL) {
        return NULL;
    }
    return element->value;
}

/* Fills the scope in two passes: first the values supplied with the request, then defaults for
   required parameters that are still absent. The order lets supplied values win over defaults. An
   optional parameter that was not supplied stays unbound and evaluates to NONE. On failure the
   entries added so far remain in the scope for the caller to clean up. */
static int s_init_scope(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_ruleset *ruleset,
    const struct nvx_endpoints_request_context *context,
    struct nvx_hash_table *scope) {
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(&context->values); !nvx_hash_iter_done(&iter);
         nvx_hash_iter_next(&iter)) {
        const struct nvx_endpoints_scope_value *entry = iter.element.value;
        struct nvx_endpoints_scope_value *copy = nvx_endpoints_scope_value_new(allocator, entry->name.cur, true);
        if (!copy) {
            return NVX_OP_ERR;
        }
        /* A deep copy keeps the scope independent of the request context, so tearing the scope
           down leaves the caller's values alone. */
        if (nvx_endpoints_deep_copy_parameter_value(allocator, &entry->value, &copy->value)) {
            nvx_endpoints_scope_value_destroy(copy);
            return NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED,
                "Failed to deep copy value.");
        }
        /* The key points at the name inside the entry, so key and value live equally long. The
           table takes over the entry only when the insertion succeeds. */
        if (nvx_hash_table_put(scope, &copy->name.cur, copy, NULL)) {
            nvx_endpoints_scope_value_destroy(copy);
            return NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED,
                "Failed to add deep copy to scope.");
        }
    }
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(&ruleset->parameters); !nvx_hash_iter_done(&iter);
         nvx_hash_iter_next(&iter)) {
        const struct nvx_endpoints_parameter *parameter = iter.element.value;
        struct nvx_hash_element *existing = NULL;
        /* The return value is not needed: existing starts as NULL and remains so when the name is
           absent. */
        nvx_hash_table_find(scope, &parameter->name, &existing);
        if (!parameter->is_required || existing != NULL) {
            continue;
        }
        struct nvx_endpoints_value default_value;
        if (nvx_endpoints_parameter_required_default(parameter, &default_value)) {
            return NVX_OP_ERR;
        }
        struct nvx_endpoints_scope_value *value = nvx_endpoints_scope_value_new(allocator, parameter->name, false);
        if (!value) {
            nvx_endpoints_value_clean_up(&default_value);
            return NVX_OP_ERR;
        }
        /* Moves the default into the entry; from here destroying the entry covers it, so
           default_value must not be cleaned up separately. */
        value->value = default_value;
        if (nvx_hash_table_put(scope, &value->name.cur, value, NULL)) {
            nvx_endpoints_scope_value_destroy(value);
            return nvx_endpoints_raise_error_keeping_oom(NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED);
        }
    }
    return NVX_OP_SUCCESS;
}

/* Removes the bindings made by the current rule and empties the list for the next one. The names
   in the list are cursors taken from the conditions, so they do not depend on the scope entries
   being removed. */
static void s_unbind_added(struct nvx_hash_table *scope, struct nvx_array_list *added) {
    for (size_t i = 0; i < nvx_array_list_length(added); ++i) {
        struct nvx_byte_cursor *name = NULL;
        nvx_array_list_get_at_ptr(added, (void **)&name, i);
        nvx_hash_table_remove(scope, name, NULL, NULL);
    }
    nvx_array_list_clear(added);
}

/* 1: all conditions held; 0: one did not (its bindings undone); -1: failure. */
static int s_eval_conditions(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    const struct nvx_endpoints_rule *rule,
    struct nvx_hash_table *scope,
    struct nvx_array_list *added) {
    /* Checks the conditions in order and stops at the first that does not hold. A bound name is
       visible to later conditions of the same rule and to what the rule produces. If the first
       condition binds x and the second is false, x is removed again and 0 is returned. A rule
       without conditions matches. On failure bindings are left in place, because the caller then
       discards the whole scope. */
    for (size_t i = 0; i < nvx_array_list_length(&rule->conditions); ++i) {
        const struct nvx_endpoints_condition *condition = NULL;
        nvx_array_list_get_at_ptr(&rule->conditions, (void **)&condition, i);
        struct nvx_endpoints_value value;
        if (nvx_endpoints_resolve_expr(allocator, condition->expr_index, context, &value)) {
            S_RESOLVE_FAIL("Failed to resolve expr.");
            S_RESOLVE_FAIL("Failed to resolve condition.");
            return S_RESOLVE_FAIL("Failed to resolve conditions.");
        }
        if (!nvx_endpoints_is_value_truthy(&value)) {
            nvx_endpoints_value_clean_up(&value);
            s_unbind_added(scope, added);
            return 0;
        }
        if (condition->assign.len == 0) {
            nvx_endpoints_value_clean_up(&value);
            continue;
        }
        /* Names cannot be rebound: a clash with a parameter, or with a name bound by this rule or
           an enclosing tree rule, ends the resolve with an error. Without this check, undoing the
           rule would also remove the outer binding. */
        struct nvx_hash_element *existing = NULL;
        nvx_hash_table_find(scope, &condition->assign, &existing);
        if (existing != NULL) {
            nvx_endpoints_value_clean_up(&value);
            return S_RESOLVE_FAIL("Assigned variable shadows existing one.");
        }
        struct nvx_endpoints_scope_value *bound = nvx_endpoints_scope_value_new(allocator, condition->assign, false);
        if (!bound) {
            nvx_endpoints_value_clean_up(&value);
            return S_RESOLVE_FAIL("Failed to set assigned variable.");
        }
        /* Ownership of the value passes to the scope entry, so from here the entry is destroyed
           instead of the value. */
        bound->value = value;
        if (nvx_hash_table_put(scope, &bound->name.cur, bound, NULL)) {
            nvx_endpoints_scope_value_destroy(bound);
            return S_RESOLVE_FAIL("Failed to set assigned variable.");
        }
        /* Recorded after the insertion so that s_unbind_added can take the name out again if a
           later condition fails. */
        if (nvx_array_list_push_back(added, &condition->assign)) {
            return S_RESOLVE_FAIL("Failed to update key at given scope.");
        }
    }
    return 1;
}

/* Resolves one request: prepares the scope, walks the rules until one yields an endpoint or an
   error, and frees the scope. A matched error rule also returns success, with the result's type
   set to error; a failing return code means that no result could be produced. The output pointer
   is set to NULL first and stays so on failure. */
int nvx_endpoints_rule_engine_resolve(
    struct nvx_endpoints_rule_engine *engine,
    const struct nvx_endpoints_request_context *request_context,
    struct nvx_endpoints_resolved_endpoint **out_resolved_endpoint) {
    *out_resolved_endpoint = NULL;
    nvx_reset_error();
    if (engine == NULL || request_context == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (request_context->add_error != 0) {
        /* A parameter is missing: the rules would pick an endpoint for other parameters than the caller's. */
        return NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
            request_context->add_error,
            "A parameter could not be added to the request context: not resolving without it.");
    }
    struct nvx_endpoints_ruleset *ruleset = engine->ruleset;
    struct nvx_allocator *allocator = engine->allocator;
    if (nvx_array_list_length(&ruleset->rules) == 0) {
        return NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, NVX_ERROR_SDKUTILS_ENDPOINTS_EMPTY_RULESET, "Ruleset has no rules.");
    }
    struct nvx_hash_table scope;
    struct nvx_array_list added;
    if (nvx_endpoints_scope_table_init(&scope, allocator)) {
        return nvx_endpoints_raise_error_keeping_oom(NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED);
    }
    /* Until both containers exist, failures return directly and free just what was created. Later
       failures go through done, which cleans up both. */
    if (nvx_array_list_init_dynamic(&added, allocator, 10, sizeof(struct nvx_byte_cursor))) {
        nvx_hash_table_clean_up(&scope);
        return nvx_endpoints_raise_error_keeping_oom(NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED);
    }
    int result = NVX_OP_ERR;
    if (s_init_scope(allocator, ruleset, request_context, &scope)) {
        goto done;
    }
    /* The context borrows the ruleset's expression array and the scope on this stack frame, so it
       must not be kept beyond this call. Since lookups go to the live table, bindings added or
       removed by conditions take effect at once. */
    struct nvx_endpoints_eval_context context = {
        .exprs = ruleset->exprs.data,
        .expr_count = nvx_array_list_length(&ruleset->exprs),
        .partitions = engine->partitions,
        .lookup = s_scope_lookup,
        .lookup_user_data = &scope,
    };
    /* The walk keeps a current list and a position instead of recursing, and does not come back
       from a nested list. With rules A, T containing B, and C: if A fails and T matches, the list
       becomes T's; if B then fails, position 1 reaches the length 1 and the walk ends as exhausted
       without trying C. */
    const struct nvx_array_list *current = &ruleset->rules;
    size_t position = 0;
    while (true) {
        if (position >= nvx_array_list_length(current)) {
            NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                NVX_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED,
                "All rules have been exhausted.");
            goto done;
        }
        const struct nvx_endpoints_rule *rule = NULL;
        nvx_array_list_get_at_ptr(current, (void **)&rule, position);
        int matched = s_eval_conditions(allocator, &context, rule, &scope, &added);
        if (matched < 0) {
            goto done;
        }
        if (matched == 0) {
            ++position;
            continue;
        }
        switch (rule->type) {
            case NVX_ENDPOINTS_RULE_TREE:
                /* Forgets the names without unbinding them. The tree's bindings must remain
                   visible to its nested rules, and a nested rule that fails should undo just its
                   own. */
                nvx_array_list_clear(&added);
                current = &rule->data.tree.rules;
                position = 0;
                continue;
            case NVX_ENDPOINTS_RULE_ERROR:
                /* The empty properties and NULL headers are placeholders, as the builder does not
                   read them for an error. */
                result = nvx_endpoints_build_resolved_endpoint(
                    allocator, &context, true, rule->data.error.message, (struct nvx_byte_cursor){0}, NULL,
                    out_resolved_endpoint);
                goto done;
            case NVX_ENDPOINTS_RULE_ENDPOINT:
                result = nvx_endpoints_build_resolved_endpoint(
                    allocator,
                    &context,
                    false,
                    rule->data.endpoint.url,
                    nvx_byte_cursor_from_buf(&rule->data.endpoint.properties),
                    &rule->data.endpoint.headers,
                    out_resolved_endpoint);
                goto done;
            default:
                S_RESOLVE_FAIL("Unexpected rule type.");
                goto done;
        }
    }
/* Reached on success and failure alike. The scope can go now because the result holds its own
   copies of the url or message, properties and header values. */
done:
    nvx_array_list_clean_up(&added);
    nvx_hash_table_clean_up(&scope);
    return result;
}
