/*
 * Turns the JSON text of an endpoint rule set into a reference-counted ruleset that holds
 * parameters, rules and expressions. Expressions sit in one flat array, and rules, conditions,
 * headers and other expressions refer to them by 16-bit index. Parameters are read first, then the
 * rule tree is walked recursively through JSON iteration callbacks that share a loader. Strings
 * are kept as cursors taken from the JSON tree, so the ruleset holds that tree until it is
 * destroyed. A failure at any level is passed up to the entry point, which destroys the partly
 * built ruleset.
 */
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/json.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/private/endpoints_types_impl.h>
#include <nvx/sdkutils/private/ref_counted.h>

#include <string.h>

/* Fixes the log subject and error code for parse failures. It yields an error result, so it can be
   returned directly; where it stands as a plain statement before another one, the inner reason is
   reported ahead of the outer one. */
#define S_PARSE_FAIL(...)                                                                                             \
    NVX_ENDPOINTS_FAIL(NVX_LS_SDKUTILS_ENDPOINTS_PARSING, NVX_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED, __VA_ARGS__)

/* Passed to the parse functions in place of globals. It owns neither pointer: the ruleset is the
   one under construction, and the entry point destroys it on failure. */
struct s_loader {
    struct nvx_allocator *allocator;
    struct nvx_endpoints_ruleset *ruleset;
};

/* ---- expressions ---- */

static int s_append_expr(struct s_loader *loader, const struct nvx_endpoints_expr *expr, uint16_t *out_index) {
    /* The length before the push is the index of the new entry. With 5 expressions stored, the new
       one gets index 5 and the length becomes 6. */
    size_t count = nvx_array_list_length(&loader->ruleset->exprs);
    /* Checked before the push and before the cast to uint16_t, so the highest index ever handed
       out is the limit minus one. */
    if (count >= NVX_ENDPOINTS_MAX_RULESET_EXPRS) {
        return S_PARSE_FAIL("Too many expressions in ruleset.");
    }
    if (nvx_array_list_push_back(&loader->ruleset->exprs, expr)) {
        return S_PARSE_FAIL("Failed to add expression.");
    }
    *out_index = (uint16_t)count;
    return NVX_OP_SUCCESS;
}

/* Declared early because functions and expressions parse each other: an argument may itself be a
   function call. */
static int s_parse_expr(struct s_loader *loader, const struct nvx_json_value *node, uint16_t *out_index, int depth);

/* Parses the arguments first and appends the call last, so a call always has a higher index than
   its arguments. For f(g(x)) in an empty array, with x a reference, x gets 0, g gets 1 with
   argv[0] = 0, and f gets 2 with argv[0] = 1. */
static int s_parse_function(struct s_loader *loader, const struct nvx_json_value *node, uint16_t *out_index, int depth) {
    /* Objects that s_parse_expr did not accept as a reference also arrive here, so an object with
       neither a usable "ref" nor an "fn" fails at this point. */
    const struct nvx_json_value *fn_node = nvx_json_value_get_from_object_c_str(node, "fn");
    if (fn_node == NULL) {
        return S_PARSE_FAIL("Node is not a function.");
    }
    struct nvx_byte_cursor name;
    if (nvx_json_value_get_string(fn_node, &name)) {
        return S_PARSE_FAIL("Failed to extract fn name.");
    }
    /* A negative id means the name is unknown. Rejecting it here makes an unsupported function
       fail the load, and keeps a negative number out of the uint8_t cast below. */
    int fn_id = nvx_endpoints_fn_id_from_name(name);
    if (fn_id < 0) {
        return S_PARSE_FAIL("Could not map function name to function type: " PRInSTR, NVX_BYTE_CURSOR_PRI(name));
    }
    const struct nvx_json_value *argv = nvx_json_value_get_from_object_c_str(node, "argv");
    if (!nvx_json_value_is_array(argv)) {
        return S_PARSE_FAIL("No argv or unexpected type.");
    }
    size_t argc = nvx_json_get_array_size(argv);
    /* The argument indices are written into an array inside the local expression, so the count has
       to be bounded before the loop starts. */
    if (argc > NVX_ENDPOINTS_MAX_FN_ARGS) {
        S_PARSE_FAIL("Unexpected ref idx.");
        return S_PARSE_FAIL("Failed to parse argv.");
    }
    struct nvx_endpoints_expr expr = {.kind = NVX_ENDPOINTS_EXPR_FUNCTION};
    expr.e.function.fn = (uint8_t)fn_id;
    expr.e.function.argc = (uint16_t)argc;
    for (size_t i = 0; i < argc; ++i) {
        /* Only the index of the argument is stored; the argument itself goes into the shared
           array. If a later argument fails, entries already appended stay there and go away with
           the whole ruleset. */
        if (s_parse_expr(loader, nvx_json_get_array_element(argv, i), &expr.e.function.argv[i], depth + 1)) {
            S_PARSE_FAIL("Failed to parse expr.");
            return S_PARSE_FAIL("Failed to parse argv.");
        }
    }
    return s_append_expr(loader, &expr, out_index);
}

/* Maps one JSON node to one expression and returns its index. Strings, numbers, booleans and
   arrays are told apart by JSON type, while an object is either a reference or a function call.
   Any other node, such as a JSON null, is an error. */
static int s_parse_expr(struct s_loader *loader, const struct nvx_json_value *node, uint16_t *out_index, int depth) {
    /* Bounds the recursion, and with it the stack used for deeply nested input. Callers outside
       the expression code start at 0, so a node at exactly the maximum depth is still accepted and
       the next level fails. */
    if (depth > NVX_ENDPOINTS_MAX_NESTING) {
        return S_PARSE_FAIL("Expression nesting is too deep.");
    }
    struct nvx_endpoints_expr expr;
    memset(&expr, 0, sizeof(expr));
    if (nvx_json_value_is_string(node)) {
        nvx_json_value_get_string(node, &expr.e.string);
        /* Only an opening brace is looked for: "a-{b}" becomes a template and "a-b" a plain
           string. The length test keeps memchr from being called with the pointer of an empty
           string. */
        bool has_brace = expr.e.string.len > 0 && memchr(expr.e.string.ptr, '{', expr.e.string.len) != NULL;
        expr.kind = has_brace ? NVX_ENDPOINTS_EXPR_TEMPLATE : NVX_ENDPOINTS_EXPR_STRING;
    } else if (nvx_json_value_is_number(node)) {
        expr.kind = NVX_ENDPOINTS_EXPR_NUMBER;
        nvx_json_value_get_number(node, &expr.e.number);
    } else if (nvx_json_value_is_boolean(node)) {
        expr.kind = NVX_ENDPOINTS_EXPR_BOOLEAN;
        nvx_json_value_get_boolean(node, &expr.e.boolean);
    } else if (nvx_json_value_is_array(node)) {
        size_t count = nvx_json_get_array_size(node);
        /* As with function arguments, the element indices go into an array inside the local
           expression, so this check must come before the loop. */
        if (count > NVX_ENDPOINTS_MAX_ARRAY_ELEMENTS) {
            return S_PARSE_FAIL("Too many array elements.");
        }
        expr.kind = NVX_ENDPOINTS_EXPR_ARRAY;
        expr.e.array.count = (uint16_t)count;
        for (size_t i = 0; i < count; ++i) {
            if (s_parse_expr(loader, nvx_json_get_array_element(node, i), &expr.e.array.elements[i], depth + 1)) {
                return S_PARSE_FAIL("Failed to parse array element.");
            }
        }
    } else if (nvx_json_value_is_object(node)) {
        /* A non-empty string "ref" wins even if the object also has "fn". An empty or non-string
           "ref" is not an error in itself; the object is then tried as a function. */
        const struct nvx_json_value *ref = nvx_json_value_get_from_object_c_str(node, "ref");
        struct nvx_byte_cursor ref_name = {0};
        if (ref != NULL && nvx_json_value_is_string(ref) && !nvx_json_value_get_string(ref, &ref_name) &&
            ref_name.len > 0) {
            expr.kind = NVX_ENDPOINTS_EXPR_REFERENCE;
            expr.e.reference.name = ref_name;
        } else {
            /* The depth is passed on unchanged because this is still the same node.
               s_parse_function appends the entry and sets out_index itself, so the code returns at
               once; falling through to the append below would add a second entry and overwrite the
               index. */
            if (s_parse_function(loader, node, out_index, depth)) {
                return S_PARSE_FAIL("Failed to parse function.");
            }
            return NVX_OP_SUCCESS;
        }
    } else {
        return S_PARSE_FAIL("Failed to parse expr type");
    }
    return s_append_expr(loader, &expr, out_index);
}

/* ---- parameters ---- */

static int s_optional_string(const struct nvx_json_value *object, const char *name, struct nvx_byte_cursor *out) {
    /* An absent member gives an empty cursor and success, while a present one that can't be read
       as a string gives an error. Callers therefore see the same empty result for a missing member
       and for "". */
    const struct nvx_json_value *node = nvx_json_value_get_from_object_c_str(object, name);
    if (node == NULL) {
        *out = (struct nvx_byte_cursor){0};
        return NVX_OP_SUCCESS;
    }
    return nvx_json_value_get_string(node, out);
}

/* Reads the default according to parameter->type, so the type must have been set before this is
   called. A default whose JSON type doesn't match the declared type is rejected, and every element
   of an array default must be a string. */
static int s_parse_parameter_default(
    struct s_loader *loader,
    struct nvx_endpoints_parameter *parameter,
    const struct nvx_json_value *node) {
    struct nvx_endpoints_value *value = &parameter->default_value;
    switch (parameter->type) {
        case NVX_ENDPOINTS_PARAMETER_STRING:
            if (!nvx_json_value_is_string(node)) {
                return S_PARSE_FAIL("Unexpected type for default parameter value.");
            }
            value->type = NVX_ENDPOINTS_VALUE_STRING;
            nvx_json_value_get_string(node, &value->v.owning_cursor_string.cur);
            break;
        case NVX_ENDPOINTS_PARAMETER_BOOLEAN:
            if (!nvx_json_value_is_boolean(node)) {
                return S_PARSE_FAIL("Unexpected type for default parameter value.");
            }
            value->type = NVX_ENDPOINTS_VALUE_BOOLEAN;
            nvx_json_value_get_boolean(node, &value->v.boolean);
            break;
        /* Handles the string array type, the one remaining value s_parse_parameter_fields can set. */
        default: {
            if (!nvx_json_value_is_array(node)) {
                return S_PARSE_FAIL("Unexpected type for default parameter value.");
            }
            size_t count = nvx_json_get_array_size(node);
            value->type = NVX_ENDPOINTS_VALUE_ARRAY;
            nvx_array_list_init_dynamic(&value->v.array, loader->allocator, count, sizeof(struct nvx_endpoints_value));
            parameter->has_default_value = true; /* so that the list is freed with the parameter */
            for (size_t i = 0; i < count; ++i) {
                const struct nvx_json_value *element = nvx_json_get_array_element(node, i);
                struct nvx_endpoints_value string_value = {.type = NVX_ENDPOINTS_VALUE_STRING};
                if (!nvx_json_value_is_string(element)) {
                    return S_PARSE_FAIL(
                        "Unexpected type for default parameter value. String array parameter must have string elements");
                }
                nvx_json_value_get_string(element, &string_value.v.owning_cursor_string.cur);
                if (nvx_array_list_push_back(&value->v.array, &string_value)) {
                    return S_PARSE_FAIL("Unexpected type for default parameter value.");
                }
            }
            break;
        }
    }
    parameter->has_default_value = true;
    return NVX_OP_SUCCESS;
}

/* Fills a new parameter from its JSON object. "type" is mandatory, matched without regard to case,
   and has to be read before "default", whose parsing depends on it. The other members may be
   missing. */
static int s_parse_parameter_fields(
    struct s_loader *loader,
    struct nvx_endpoints_parameter *parameter,
    const struct nvx_json_value *node) {
    struct nvx_byte_cursor type;
    const struct nvx_json_value *type_node = nvx_json_value_get_from_object_c_str(node, "type");
    if (type_node == NULL || nvx_json_value_get_string(type_node, &type)) {
        return S_PARSE_FAIL("Failed to extract parameter type.");
    }
    if (nvx_byte_cursor_eq_c_str_ignore_case(&type, "string")) {
        parameter->type = NVX_ENDPOINTS_PARAMETER_STRING;
    } else if (nvx_byte_cursor_eq_c_str_ignore_case(&type, "boolean")) {
        parameter->type = NVX_ENDPOINTS_PARAMETER_BOOLEAN;
    } else if (nvx_byte_cursor_eq_c_str_ignore_case(&type, "stringArray")) {
        parameter->type = NVX_ENDPOINTS_PARAMETER_STRING_ARRAY;
    } else {
        return S_PARSE_FAIL("Unexpected type for parameter.");
    }
    if (s_optional_string(node, "documentation", &parameter->documentation)) {
        return S_PARSE_FAIL("Failed to extract parameter documentation.");
    }
    if (s_optional_string(node, "builtIn", &parameter->built_in)) {
        return S_PARSE_FAIL("Unexpected type for built-in parameter field.");
    }
    const struct nvx_json_value *required = nvx_json_value_get_from_object_c_str(node, "required");
    /* When "required" is absent, is_required keeps the value it had when the parameter was
       created. */
    if (required != NULL && nvx_json_value_get_boolean(required, &parameter->is_required)) {
        return S_PARSE_FAIL("Unexpected type for required parameter field.");
    }
    const struct nvx_json_value *default_node = nvx_json_value_get_from_object_c_str(node, "default");
    if (default_node != NULL && s_parse_parameter_default(loader, parameter, default_node)) {
        return NVX_OP_ERR;
    }
    /* "deprecated" is an object whose two strings are both optional. Without it, the two fields
       are left as they were. */
    const struct nvx_json_value *deprecated = nvx_json_value_get_from_object_c_str(node, "deprecated");
    if (deprecated != NULL) {
        if (s_optional_string(deprecated, "message", &parameter->deprecated_message)) {
            return S_PARSE_FAIL("Unexpected value for deprecated message.");
        }
        if (s_optional_string(deprecated, "since", &parameter->deprecated_since)) {
            return S_PARSE_FAIL("Unexpected value for deprecated since.");
        }
    }
    return NVX_OP_SUCCESS;
}

/* Runs once for each member of "parameters", with the member name as the parameter name. The
   parameter belongs to this function until the table accepts it, so both failure paths before that
   destroy it; afterwards the table's value callback does. */
static int s_on_parameter(
    const struct nvx_byte_cursor *key,
    const struct nvx_json_value *value,
    bool *out_should_continue,
    void *user_data) {
    (void)out_should_continue;
    struct s_loader *loader = user_data;
    struct nvx_endpoints_parameter *parameter = nvx_endpoints_parameter_new(loader->allocator, *key);
    if (!parameter) {
        return NVX_OP_ERR;
    }
    if (!nvx_json_value_is_object(value) || s_parse_parameter_fields(loader, parameter, value)) {
        nvx_endpoints_parameter_destroy(parameter);
        return S_PARSE_FAIL("Failed to iterate through member fields.");
    }
    /* The key is the name field inside the parameter itself, so key and value share one lifetime
       and the table needs no separate key destructor. */
    if (nvx_hash_table_put(&loader->ruleset->parameters, &parameter->name, parameter, NULL)) {
        nvx_endpoints_parameter_destroy(parameter);
        return S_PARSE_FAIL("Failed to add parameter.");
    }
    return NVX_OP_SUCCESS;
}

static void s_parameter_destroy_cb(void *parameter) {
    nvx_endpoints_parameter_destroy(parameter);
}

/* ---- rules ---- */

void nvx_endpoints_rule_clean_up(void *data) {
    /* Frees what a rule owns, calling itself for the children of a tree rule. It also runs on
       rules whose parsing stopped halfway, which relies on s_parse_rule having zeroed the rule
       first. Expression indices own nothing; the entries are freed with the ruleset's array. */
    struct nvx_endpoints_rule *rule = data;
    nvx_array_list_clean_up(&rule->conditions);
    switch (rule->type) {
        case NVX_ENDPOINTS_RULE_ENDPOINT:
            nvx_byte_buf_clean_up(&rule->data.endpoint.properties);
            nvx_hash_table_clean_up(&rule->data.endpoint.headers);
            break;
        case NVX_ENDPOINTS_RULE_TREE:
            nvx_array_list_deep_clean_up(&rule->data.tree.rules, nvx_endpoints_rule_clean_up);
            break;
        /* An error rule holds just the index of its message expression, so there is nothing more
           to free. */
        default:
            break;
    }
    memset(rule, 0, sizeof(*rule));
}

/* Declared early because a tree rule contains a list of rules: s_parse_rules reaches s_parse_rule
   through s_on_rule, and that calls back here. */
static int s_parse_rules(struct s_loader *loader, const struct nvx_json_value *array, struct nvx_array_list *out, int depth);

/* Carries the loader and the destination table through the iterator's single user_data pointer. */
struct s_header_ctx {
    struct s_loader *loader;
    struct nvx_hash_table *table;
};

struct s_header_values_ctx {
    struct s_loader *loader;
    struct nvx_array_list *indices;
};

/* Parses one value of a header and adds its expression index to that header's list, so the list
   keeps the order in which the values are visited. Each value starts a fresh expression nesting
   count at 0. */
static int s_on_header_value(size_t index, const struct nvx_json_value *value, bool *out_should_continue, void *user_data) {
    (void)index;
    (void)out_should_continue;
    struct s_header_values_ctx *ctx = user_data;
    uint16_t expr_index = 0;
    if (s_parse_expr(ctx->loader, value, &expr_index, 0) || nvx_array_list_push_back(ctx->indices, &expr_index)) {
        return S_PARSE_FAIL("Unexpected format for header element.");
    }
    return NVX_OP_SUCCESS;
}

/* Each header maps a name to a list of expression indices, since one header can have several
   values. A header whose value isn't an array is rejected, even if it is a single string. */
static int s_on_header(
    const struct nvx_byte_cursor *key,
    const struct nvx_json_value *value,
    bool *out_should_continue,
    void *user_data) {
    (void)out_should_continue;
    struct s_header_ctx *ctx = user_data;
    if (!nvx_json_value_is_array(value)) {
        return S_PARSE_FAIL("Unexpected format for header value.");
    }
    struct nvx_allocator *allocator = ctx->loader->allocator;
    struct nvx_array_list *indices = nvx_mem_calloc(allocator, 1, sizeof(*indices));
    if (!indices) {
        return NVX_OP_ERR;
    }
    nvx_array_list_init_dynamic(indices, allocator, nvx_json_get_array_size(value), sizeof(uint16_t));
    struct nvx_string *name = nvx_string_new_from_cursor(allocator, key);
    /* The list goes into the table while still empty. From then on the table holds both name and
       list, so if a value fails to parse below, nothing is freed here and the rule's clean-up
       takes care of it. */
    if (!name || nvx_hash_table_put(ctx->table, name, indices, NULL)) {
        nvx_string_destroy(name);
        nvx_endpoints_headers_value_destroy(indices);
        return S_PARSE_FAIL("Failed to extract headers.");
    }
    struct s_header_values_ctx values_ctx = {.loader = ctx->loader, .indices = indices};
    return nvx_json_const_iterate_array(value, s_on_header_value, &values_ctx);
}

static int s_parse_endpoint_data(struct s_loader *loader, const struct nvx_json_value *node, struct nvx_endpoints_rule *rule) {
    const struct nvx_json_value *url = nvx_json_value_get_from_object_c_str(node, "url");
    if (url == NULL) {
        /* A missing URL gets an empty string expression of its own. Without it the zeroed url
           field would stay at index 0, which can be an unrelated expression. */
        struct nvx_endpoints_expr empty = {.kind = NVX_ENDPOINTS_EXPR_STRING};
        if (s_append_expr(loader, &empty, &rule->data.endpoint.url)) {
            return NVX_OP_ERR;
        }
    } else if (s_parse_expr(loader, url, &rule->data.endpoint.url, 0)) {
        return S_PARSE_FAIL("Failed to parse ref.");
    }
    const struct nvx_json_value *properties = nvx_json_value_get_from_object_c_str(node, "properties");
    if (properties != NULL) {
        /* The properties are not turned into expressions; the object is written back out as JSON
           text into a buffer the rule owns. */
        if (!nvx_json_value_is_object(properties) ||
            nvx_byte_buf_init(&rule->data.endpoint.properties, loader->allocator, 0) ||
            nvx_byte_buf_append_json_string(properties, &rule->data.endpoint.properties)) {
            return S_PARSE_FAIL("Failed to extract properties.");
        }
    }
    const struct nvx_json_value *headers = nvx_json_value_get_from_object_c_str(node, "headers");
    /* The table is set up before checking whether there are any headers, so every successfully
       parsed endpoint rule has an initialised one. */
    if (nvx_endpoints_headers_table_init(&rule->data.endpoint.headers, loader->allocator, 4)) {
        return S_PARSE_FAIL("Failed to extract headers.");
    }
    if (headers == NULL) {
        return NVX_OP_SUCCESS;
    }
    struct s_header_ctx header_ctx = {.loader = loader, .table = &rule->data.endpoint.headers};
    if (nvx_json_const_iterate_object(headers, s_on_header, &header_ctx)) {
        S_PARSE_FAIL("Failed to iterate through member fields.");
        return S_PARSE_FAIL("Failed to extract headers.");
    }
    return NVX_OP_SUCCESS;
}

static int s_parse_error_data(struct s_loader *loader, const struct nvx_json_value *node, struct nvx_endpoints_rule *rule) {
    if (s_parse_expr(loader, node, &rule->data.error.message, 0)) {
        S_PARSE_FAIL("Failed to parse ref.");
        return S_PARSE_FAIL("Failed to parse error rule.");
    }
    return NVX_OP_SUCCESS;
}

/* A condition is a function call with an optional "assign" name. Zeroing it first means an empty
   assign stands for a condition without that member. */
static int s_parse_condition(struct s_loader *loader, const struct nvx_json_value *node, struct nvx_endpoints_condition *out) {
    memset(out, 0, sizeof(*out));
    if (!nvx_json_value_is_object(node)) {
        return S_PARSE_FAIL("Node is not a function.");
    }
    /* Calls s_parse_function directly instead of s_parse_expr, so a literal or an object with only
       "ref" is refused as a condition. */
    if (s_parse_function(loader, node, &out->expr_index, 0)) {
        return NVX_OP_ERR;
    }
    const struct nvx_json_value *assign = nvx_json_value_get_from_object_c_str(node, "assign");
    if (assign != NULL && nvx_json_value_get_string(assign, &out->assign)) {
        return S_PARSE_FAIL("Unexpected value for assign.");
    }
    return NVX_OP_SUCCESS;
}

/* The depth here is the nesting level of the list being filled. It counts rules only and is
   separate from the expression depth. */
struct s_rules_ctx {
    struct s_loader *loader;
    struct nvx_array_list *rules;
    int depth;
};

struct s_conditions_ctx {
    struct s_loader *loader;
    struct nvx_array_list *conditions;
};

static int s_on_condition(size_t index, const struct nvx_json_value *value, bool *out_should_continue, void *user_data) {
    (void)index;
    (void)out_should_continue;
    struct s_conditions_ctx *ctx = user_data;
    struct nvx_endpoints_condition condition;
    if (s_parse_condition(ctx->loader, value, &condition) || nvx_array_list_push_back(ctx->conditions, &condition)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Reads type, conditions and then the data for that type. "conditions" must be present as an
   array. On failure the rule may be partly filled, and the caller has to pass it to
   nvx_endpoints_rule_clean_up. */
static int s_parse_rule(struct s_loader *loader, const struct nvx_json_value *node, struct nvx_endpoints_rule *rule, int depth) {
    memset(rule, 0, sizeof(*rule));
    rule->type = NVX_ENDPOINTS_RULE_ERROR; /* nothing to free until the real type is known */
    struct nvx_byte_cursor type;
    const struct nvx_json_value *type_node = nvx_json_value_get_from_object_c_str(node, "type");
    if (type_node == NULL || nvx_json_value_get_string(type_node, &type)) {
        return S_PARSE_FAIL("Failed to extract rule type.");
    }
    /* Kept in a local for now, so that a failure in the conditions doesn't make the clean-up treat
       untouched union data as an endpoint or a tree. */
    enum nvx_endpoints_rule_type rule_type;
    if (nvx_byte_cursor_eq_c_str_ignore_case(&type, "endpoint")) {
        rule_type = NVX_ENDPOINTS_RULE_ENDPOINT;
    } else if (nvx_byte_cursor_eq_c_str_ignore_case(&type, "error")) {
        rule_type = NVX_ENDPOINTS_RULE_ERROR;
    } else if (nvx_byte_cursor_eq_c_str_ignore_case(&type, "tree")) {
        rule_type = NVX_ENDPOINTS_RULE_TREE;
    } else {
        return S_PARSE_FAIL("Unexpected rule type.");
    }
    const struct nvx_json_value *conditions = nvx_json_value_get_from_object_c_str(node, "conditions");
    if (!nvx_json_value_is_array(conditions)) {
        return S_PARSE_FAIL("Conditions node missing.");
    }
    nvx_array_list_init_dynamic(
        &rule->conditions,
        loader->allocator,
        nvx_json_get_array_size(conditions),
        sizeof(struct nvx_endpoints_condition));
    struct s_conditions_ctx conditions_ctx = {.loader = loader, .conditions = &rule->conditions};
    if (nvx_json_const_iterate_array(conditions, s_on_condition, &conditions_ctx)) {
        S_PARSE_FAIL("Failed to iterate through array.");
        return S_PARSE_FAIL("Failed to extract conditions.");
    }
    /* Set before the data is parsed, so that a failure partway through is cleaned up through the
       right union member. If the headers of an endpoint fail, for instance, its properties buffer
       is still freed. */
    rule->type = rule_type;
    switch (rule_type) {
        case NVX_ENDPOINTS_RULE_TREE: {
            const struct nvx_json_value *rules = nvx_json_value_get_from_object_c_str(node, "rules");
            if (!nvx_json_value_is_array(rules)) {
                return S_PARSE_FAIL("Rules node is missing or unexpected type.");
            }
            /* Child rules sit one level deeper than this one; s_parse_rules checks the limit. */
            if (s_parse_rules(loader, rules, &rule->data.tree.rules, depth + 1)) {
                return S_PARSE_FAIL("Failed to parse rules.");
            }
            break;
        }
        case NVX_ENDPOINTS_RULE_ERROR: {
            const struct nvx_json_value *error = nvx_json_value_get_from_object_c_str(node, "error");
            if (error == NULL || s_parse_error_data(loader, error, rule)) {
                return S_PARSE_FAIL("Failed to extract error rule data.");
            }
            break;
        }
        default: {
            const struct nvx_json_value *endpoint = nvx_json_value_get_from_object_c_str(node, "endpoint");
            if (!nvx_json_value_is_object(endpoint) || s_parse_endpoint_data(loader, endpoint, rule)) {
                return S_PARSE_FAIL("Failed to extract endpoint rule data.");
            }
            break;
        }
    }
    if (s_optional_string(node, "documentation", &rule->documentation)) {
        return S_PARSE_FAIL("Failed to extract parameter documentation.");
    }
    return NVX_OP_SUCCESS;
}

static int s_on_rule(size_t index, const struct nvx_json_value *value, bool *out_should_continue, void *user_data) {
    (void)index;
    (void)out_should_continue;
    struct s_rules_ctx *ctx = user_data;
    struct nvx_endpoints_rule rule;
    /* Returns without any clean-up because the local rule is still uninitialised; s_parse_rule is
       what zeroes it. */
    if (!nvx_json_value_is_object(value)) {
        return S_PARSE_FAIL("Unexpected rule type.");
    }
    /* On success the list takes over everything the rule owns, so the local copy is dropped
       without clean-up. If parsing or the push fails, the rule is still owned here and must be
       freed. */
    if (s_parse_rule(ctx->loader, value, &rule, ctx->depth) || nvx_array_list_push_back(ctx->rules, &rule)) {
        nvx_endpoints_rule_clean_up(&rule);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static int s_parse_rules(struct s_loader *loader, const struct nvx_json_value *array, struct nvx_array_list *out, int depth) {
    /* The root list has depth 0, and the children of a root tree rule have depth 1. The check
       comes before the list is set up, so too deep a list allocates nothing. */
    if (depth > NVX_ENDPOINTS_MAX_NESTING) {
        return S_PARSE_FAIL("Rule nesting is too deep.");
    }
    /* On failure the rules added so far stay in the list, to be freed by whoever owns it: the
       enclosing tree rule or the ruleset. */
    nvx_array_list_init_dynamic(out, loader->allocator, nvx_json_get_array_size(array), sizeof(struct nvx_endpoints_rule));
    struct s_rules_ctx ctx = {.loader = loader, .rules = out, .depth = depth};
    if (nvx_json_const_iterate_array(array, s_on_rule, &ctx)) {
        S_PARSE_FAIL("Failed to iterate through array.");
        return S_PARSE_FAIL("Failed to extract rules.");
    }
    return NVX_OP_SUCCESS;
}

/* ---- the rule set ---- */

static void s_ruleset_destroy(void *data) {
    /* Serves both as the callback for the last released reference and as the failure path of the
       constructor. In the second case some members may never have been set up and are still zero
       from the calloc. */
    struct nvx_endpoints_ruleset *ruleset = data;
    nvx_hash_table_clean_up(&ruleset->parameters);
    nvx_array_list_deep_clean_up(&ruleset->rules, nvx_endpoints_rule_clean_up);
    nvx_array_list_clean_up(&ruleset->exprs);
    /* Freed after the parameters, rules and expressions, since these hold cursors obtained from
       the tree. */
    nvx_json_value_destroy(ruleset->json_root);
    nvx_mem_release(ruleset->allocator, ruleset);
}

/* Returns a ruleset for the caller to release, or NULL on failure. "version", "parameters" and
   "rules" must be present, while "serviceId" may be missing. */
struct nvx_endpoints_ruleset *nvx_endpoints_ruleset_new_from_string(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor ruleset_json) {
    nvx_reset_error(); /* an out-of-memory error found by a failure below is this parse's */
    struct nvx_endpoints_ruleset *ruleset = nvx_mem_calloc(allocator, 1, sizeof(*ruleset));
    if (!ruleset) {
        return NULL;
    }
    ruleset->allocator = allocator;
    struct s_loader loader = {.allocator = allocator, .ruleset = ruleset};
    ruleset->json_root = nvx_json_value_new_from_string(allocator, ruleset_json);
    if (ruleset->json_root == NULL) {
        S_PARSE_FAIL("Failed to parse provided string as json.");
        goto fail;
    }
    const struct nvx_json_value *root = ruleset->json_root;
    const struct nvx_json_value *version = nvx_json_value_get_from_object_c_str(root, "version");
    /* Problems with the version or the service id raise the unsupported-ruleset error; later
       failures use the parse error. */
    if (version == NULL || nvx_json_value_get_string(version, &ruleset->version)) {
        NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_PARSING,
            NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET,
            "Failed to extract version.");
        goto fail;
    }
    if (s_optional_string(root, "serviceId", &ruleset->service_id)) {
        NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_PARSING,
            NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET,
            "Failed to extract serviceId.");
        goto fail;
    }
    /* Both containers must exist before parameters and rules are read, because the callbacks add
       to them. 256 and 20 are starting sizes; the cap on expressions is enforced in s_append_expr. */
    if (nvx_array_list_init_dynamic(&ruleset->exprs, allocator, 256, sizeof(struct nvx_endpoints_expr)) ||
        nvx_hash_table_init(
            &ruleset->parameters,
            allocator,
            20,
            nvx_hash_byte_cursor_ptr,
            nvx_endpoints_byte_cursor_eq,
            NULL,
            s_parameter_destroy_cb)) {
        S_PARSE_FAIL("Failed to init ruleset.");
        goto fail;
    }
    const struct nvx_json_value *parameters = nvx_json_value_get_from_object_c_str(root, "parameters");
    if (parameters == NULL || nvx_json_const_iterate_object(parameters, s_on_parameter, &loader)) {
        S_PARSE_FAIL("Failed to extract parameters.");
        goto fail;
    }
    const struct nvx_json_value *rules = nvx_json_value_get_from_object_c_str(root, "rules");
    if (!nvx_json_value_is_array(rules)) {
        S_PARSE_FAIL("Unexpected type for rules node.");
        goto fail;
    }
    if (s_parse_rules(&loader, rules, &ruleset->rules, 0)) {
        goto fail;
    }
    /* Done last, once nothing can fail any more. Until then no reference count exists, so the
       failure path calls the destroy function directly. */
    nvx_ref_count_init(&ruleset->ref_count, ruleset, s_ruleset_destroy);
    return ruleset;
fail:
    s_ruleset_destroy(ruleset);
    return NULL;
}

NVX_SDKUTILS_DEFINE_REF_COUNTED(nvx_endpoints_ruleset)

const struct nvx_hash_table *nvx_endpoints_ruleset_get_parameters(struct nvx_endpoints_ruleset *ruleset) {
    /* The table belongs to the ruleset, so the pointer is usable only while the caller holds a
       reference. */
    return &ruleset->parameters;
}

struct nvx_byte_cursor nvx_endpoints_ruleset_get_version(const struct nvx_endpoints_ruleset *ruleset) {
    /* The cursor was read from the JSON tree that the ruleset owns, so it must not outlive the
       ruleset. */
    return ruleset->version;
}

struct nvx_byte_cursor nvx_endpoints_ruleset_get_service_id(const struct nvx_endpoints_ruleset *ruleset) {
    /* Empty when the JSON had no "serviceId". Its lifetime is tied to the ruleset in the same way
       as the version's. */
    return ruleset->service_id;
}
