#ifndef NVX_SDKUTILS_PRIVATE_ENDPOINTS_TYPES_IMPL_H
#define NVX_SDKUTILS_PRIVATE_ENDPOINTS_TYPES_IMPL_H

/* The data model the endpoint engines share: values, scope entries, expressions, rules and the evaluator. */

#include <nvx/common/array_list.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/error.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/ref_count.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/endpoints_rule_engine.h>

NVX_EXTERN_C_BEGIN

struct nvx_json_value;

/* Limits of the fixed-size expression records. */
#define NVX_ENDPOINTS_MAX_FN_ARGS 5
#define NVX_ENDPOINTS_MAX_ARRAY_ELEMENTS 8
#define NVX_ENDPOINTS_MAX_RULESET_EXPRS 65536
/* Nested rules and expressions are parsed recursively; deeper documents are refused. */
#define NVX_ENDPOINTS_MAX_NESTING 64

/* A cursor that either borrows its bytes or points into the string it owns. */
struct nvx_endpoints_owning_cursor {
    struct nvx_byte_cursor cur;
    struct nvx_string *string;
};

enum nvx_endpoints_value_type {
    NVX_ENDPOINTS_VALUE_ANY = 0,
    NVX_ENDPOINTS_VALUE_NONE = 1,
    NVX_ENDPOINTS_VALUE_STRING = 2,
    NVX_ENDPOINTS_VALUE_BOOLEAN = 3,
    NVX_ENDPOINTS_VALUE_OBJECT = 4,
    NVX_ENDPOINTS_VALUE_NUMBER = 5,
    NVX_ENDPOINTS_VALUE_ARRAY = 6,
};

struct nvx_endpoints_value {
    enum nvx_endpoints_value_type type;
    /* A reference shares another value's payload; its clean-up frees nothing. */
    bool is_ref;
    union {
        struct nvx_endpoints_owning_cursor owning_cursor_string;
        bool boolean;
        struct nvx_endpoints_owning_cursor owning_cursor_object;
        double number;
        struct nvx_array_list array; /* of struct nvx_endpoints_value */
    } v;
};

struct nvx_endpoints_scope_value {
    struct nvx_allocator *allocator;
    struct nvx_endpoints_owning_cursor name;
    struct nvx_endpoints_value value;
};

struct nvx_endpoints_request_context {
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    /* name cursor -> struct nvx_endpoints_scope_value *; destroys its entries */
    struct nvx_hash_table values;
    /* The error of the first parameter that could not be added, 0 when all were: resolving a context that
     * lacks one of its parameters would give the endpoint for other parameters than the caller's (the
     * default host in place of an override), so such a context never resolves. */
    int add_error;
};

struct nvx_endpoints_parameter {
    struct nvx_allocator *allocator;
    struct nvx_byte_cursor name;
    enum nvx_endpoints_parameter_type type;
    struct nvx_byte_cursor built_in;
    bool has_default_value;
    struct nvx_endpoints_value default_value;
    bool is_required;
    struct nvx_byte_cursor documentation;
    struct nvx_byte_cursor deprecated_message;
    struct nvx_byte_cursor deprecated_since;
};

struct nvx_endpoints_resolved_endpoint {
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    enum nvx_endpoints_resolved_endpoint_type type;
    union {
        struct {
            struct nvx_byte_buf url;
            struct nvx_byte_buf properties;
            struct nvx_hash_table headers;
        } endpoint;
        struct nvx_byte_buf error;
    } r;
};

enum nvx_endpoints_expr_kind {
    NVX_ENDPOINTS_EXPR_TEMPLATE = 0,
    NVX_ENDPOINTS_EXPR_STRING = 1,
    NVX_ENDPOINTS_EXPR_NUMBER = 2,
    NVX_ENDPOINTS_EXPR_BOOLEAN = 3,
    NVX_ENDPOINTS_EXPR_ARRAY = 4,
    NVX_ENDPOINTS_EXPR_REFERENCE = 5,
    NVX_ENDPOINTS_EXPR_FUNCTION = 6,
    NVX_ENDPOINTS_EXPR_OBJECT = 7,
};

enum nvx_endpoints_fn_type {
    NVX_ENDPOINTS_FN_IS_SET = 0,
    NVX_ENDPOINTS_FN_NOT,
    NVX_ENDPOINTS_FN_GET_ATTR,
    NVX_ENDPOINTS_FN_SUBSTRING,
    NVX_ENDPOINTS_FN_STRING_EQUALS,
    NVX_ENDPOINTS_FN_BOOLEAN_EQUALS,
    NVX_ENDPOINTS_FN_COALESCE,
    NVX_ENDPOINTS_FN_SPLIT,
    NVX_ENDPOINTS_FN_ITE,
    NVX_ENDPOINTS_FN_URI_ENCODE,
    NVX_ENDPOINTS_FN_PARSE_URL,
    NVX_ENDPOINTS_FN_IS_VALID_HOST_LABEL,
    NVX_ENDPOINTS_FN_NVX_PARTITION,
    NVX_ENDPOINTS_FN_NVX_PARSE_URX,
    NVX_ENDPOINTS_FN_NVX_IS_VIRTUAL_HOSTABLE_ZIB_BUCKET,
    NVX_ENDPOINTS_FN_LAST,
};

struct nvx_endpoints_function_expr {
    uint8_t fn;
    uint16_t argc;
    uint16_t argv[NVX_ENDPOINTS_MAX_FN_ARGS];
};

struct nvx_endpoints_expr {
    enum nvx_endpoints_expr_kind kind;
    union {
        struct nvx_byte_cursor string;
        double number;
        bool boolean;
        struct {
            uint16_t count;
            uint16_t elements[NVX_ENDPOINTS_MAX_ARRAY_ELEMENTS];
        } array;
        struct {
            struct nvx_byte_cursor name;
            uint32_t reg;
        } reference;
        struct nvx_endpoints_function_expr function;
    } e;
};

struct nvx_endpoints_condition {
    uint16_t expr_index;
    struct nvx_byte_cursor assign;
};

enum nvx_endpoints_rule_type {
    NVX_ENDPOINTS_RULE_ENDPOINT = 0,
    NVX_ENDPOINTS_RULE_ERROR = 1,
    NVX_ENDPOINTS_RULE_TREE = 2,
};

struct nvx_endpoints_rule {
    struct nvx_array_list conditions; /* of struct nvx_endpoints_condition */
    struct nvx_byte_cursor documentation;
    enum nvx_endpoints_rule_type type;
    union {
        struct {
            uint16_t url;
            struct nvx_byte_buf properties;
            /* header name (struct nvx_string *) -> struct nvx_array_list * of uint16_t */
            struct nvx_hash_table headers;
        } endpoint;
        struct {
            uint16_t message;
        } error;
        struct {
            struct nvx_array_list rules; /* of struct nvx_endpoints_rule */
        } tree;
    } data;
};

struct nvx_endpoints_ruleset {
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    struct nvx_json_value *json_root;
    struct nvx_byte_cursor version;
    struct nvx_byte_cursor service_id;
    struct nvx_hash_table parameters;
    struct nvx_array_list rules; /* of struct nvx_endpoints_rule */
    struct nvx_array_list exprs; /* of struct nvx_endpoints_expr */
};

/* Returns the scope entry bound to a reference expression, or null when nothing is bound. */
typedef const struct nvx_endpoints_scope_value *(nvx_endpoints_lookup_fn)(
    void *user_data,
    const struct nvx_endpoints_expr *reference);

struct nvx_endpoints_eval_context {
    const struct nvx_endpoints_expr *exprs;
    size_t expr_count;
    struct nvx_partitions_config *partitions;
    nvx_endpoints_lookup_fn *lookup;
    void *lookup_user_data;
};

/* Cursors. */
struct nvx_endpoints_owning_cursor nvx_endpoints_owning_cursor_from_cursor(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor cur);
struct nvx_endpoints_owning_cursor nvx_endpoints_owning_cursor_from_string(struct nvx_string *string);
struct nvx_endpoints_owning_cursor nvx_endpoints_owning_cursor_create(
    struct nvx_allocator *allocator,
    const struct nvx_string *string);
struct nvx_endpoints_owning_cursor nvx_endpoints_non_owning_cursor_create(struct nvx_byte_cursor cur);
void nvx_owning_cursor_clean_up(struct nvx_endpoints_owning_cursor *cursor);
bool nvx_endpoints_byte_cursor_eq(const void *a, const void *b);
/*
 * Splits text at the first `open` byte: head is the text before it, tail the text after it up to the next `close`
 * byte (or the end). False, with the whole text as head, when there is no `open`.
 */
bool nvx_endpoints_split_at(
    struct nvx_byte_cursor text,
    uint8_t open,
    uint8_t close,
    struct nvx_byte_cursor *out_head,
    struct nvx_byte_cursor *out_tail);
/* A table from name cursor to scope entry that destroys its entries. */
int nvx_endpoints_scope_table_init(struct nvx_hash_table *table, struct nvx_allocator *allocator);
struct nvx_string *nvx_string_new_from_json(struct nvx_allocator *allocator, const struct nvx_json_value *value);

/* Values and scope entries. */
void nvx_endpoints_value_clean_up(struct nvx_endpoints_value *value);
void nvx_endpoints_value_clean_up_cb(void *value);
struct nvx_endpoints_value nvx_endpoints_value_as_reference(const struct nvx_endpoints_value *value);
struct nvx_endpoints_scope_value *nvx_endpoints_scope_value_new(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor name,
    bool owns_name);
void nvx_endpoints_scope_value_destroy(struct nvx_endpoints_scope_value *scope_value);
void nvx_endpoints_scope_value_destroy_cb(void *scope_value);

/* Parameters. */
struct nvx_endpoints_parameter *nvx_endpoints_parameter_new(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor name);
void nvx_endpoints_parameter_destroy(struct nvx_endpoints_parameter *parameter);
/* The value a required parameter without a request value takes: its default, as a reference. */
int nvx_endpoints_parameter_required_default(
    const struct nvx_endpoints_parameter *parameter,
    struct nvx_endpoints_value *out_value);

/* Expressions and rule data. */
void nvx_endpoints_rule_clean_up(void *rule);
void nvx_endpoints_headers_value_destroy(void *list);
/* Rule data: header name -> list of expression indices. */
int nvx_endpoints_headers_table_init(struct nvx_hash_table *table, struct nvx_allocator *allocator, size_t size);
/* Resolved endpoint: header name -> list of owned value strings. */
int nvx_endpoints_resolved_headers_table_init(struct nvx_hash_table *table, struct nvx_allocator *allocator, size_t size);

/* The shared evaluator. */
int nvx_endpoints_resolve_expr(
    struct nvx_allocator *allocator,
    size_t expr_index,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out_value);
bool nvx_endpoints_is_value_truthy(const struct nvx_endpoints_value *value);
int nvx_endpoints_argv_expect(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    const struct nvx_endpoints_function_expr *fn,
    size_t index,
    enum nvx_endpoints_value_type expected_type,
    struct nvx_endpoints_value *out_value);
int nvx_endpoints_deep_copy_parameter_value(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_value *from,
    struct nvx_endpoints_value *to);
/* Like the deep copy, but copies every value type (numbers, objects, none) as well. */
int nvx_endpoints_value_copy_owned(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_value *from,
    struct nvx_endpoints_value *to);

typedef int(nvx_endpoints_template_resolve_fn)(
    struct nvx_byte_cursor template_cur,
    void *user_data,
    struct nvx_endpoints_owning_cursor *out_resolved);
int nvx_byte_buf_init_from_resolved_templated_string(
    struct nvx_allocator *allocator,
    struct nvx_byte_buf *out_buf,
    struct nvx_byte_cursor string,
    nvx_endpoints_template_resolve_fn *resolve_callback,
    void *user_data,
    bool is_json);
/* The template variable resolver over an evaluation context; user_data is a struct nvx_endpoints_template_ctx. */
struct nvx_endpoints_template_ctx {
    struct nvx_allocator *allocator;
    const struct nvx_endpoints_eval_context *context;
};
int nvx_endpoints_resolve_template(
    struct nvx_byte_cursor template_cur,
    void *user_data,
    struct nvx_endpoints_owning_cursor *out_resolved);
int nvx_endpoints_resolve_headers(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    const struct nvx_hash_table *headers,
    struct nvx_hash_table *out_headers);
/* Builds the resolved endpoint of a matched endpoint or error; properties may be empty. */
int nvx_endpoints_build_resolved_endpoint(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    bool is_error,
    uint16_t url_or_message,
    struct nvx_byte_cursor properties,
    const struct nvx_hash_table *headers,
    struct nvx_endpoints_resolved_endpoint **out_resolved);

/* Standard library. */
void nvx_endpoints_rule_engine_init(void);
int nvx_endpoints_fn_id_from_name(struct nvx_byte_cursor name);
int nvx_endpoints_dispatch_standard_lib_fn_resolve(
    uint8_t fn_id,
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_function_expr *fn,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *out_value);
bool nvx_is_valid_host_label(struct nvx_byte_cursor label, bool allow_subdomains);
int nvx_byte_buf_init_from_normalized_uri_path(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor path,
    struct nvx_byte_buf *out_normalized_path);

/* Paths through values. */
int nvx_path_through_json(
    struct nvx_allocator *allocator,
    const struct nvx_json_value *root,
    struct nvx_byte_cursor path,
    const struct nvx_json_value **out_value);
int nvx_endpoints_path_through_object(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_value *object,
    struct nvx_byte_cursor path,
    struct nvx_endpoints_value *out_value);
int nvx_endpoints_path_through_array(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_value *array,
    struct nvx_byte_cursor path,
    struct nvx_endpoints_value *out_value);

/*
 * The body of a fixed-arity standard function: its arguments come evaluated and type-checked, and are cleaned by
 * the caller afterwards (a body that hands one on as its result zeroes it).
 */
typedef int(nvx_endpoints_fn_body)(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *args,
    struct nvx_endpoints_value *out_value);

/* Partition and resource-name functions. */
nvx_endpoints_fn_body nvx_endpoints_fn_partition;
nvx_endpoints_fn_body nvx_endpoints_fn_parse_urx;

/* Logs at error level under the subject and raises the code; returns NVX_OP_ERR. */
/*
 * Raises the code, unless the failure came from running out of memory: that error stays, so callers can tell it
 * from bad input. Entry points reset the last error first, so an out-of-memory error found here is this call's.
 */
int nvx_endpoints_raise_error_keeping_oom(int code);

#define NVX_ENDPOINTS_FAIL(subject, code, ...)                                                                         \
    __extension__({                                                                                                    \
        NVX_LOGF_ERROR((subject), __VA_ARGS__);                                                                        \
        nvx_endpoints_raise_error_keeping_oom(code);                                                                   \
    })

NVX_EXTERN_C_END

#endif
