/*
 * Declares the public C interface for turning request parameters into an endpoint, with the
 * objects kept opaque behind forward declarations. A caller builds a rule engine from a parsed
 * rule set, or a decision-diagram engine from bytecode, fills a request context with named values
 * and passes both to that engine's resolve call. Both engines take the same context type and hand
 * back the same resolved endpoint type, so the calling code around them can be shared. The
 * resolved object holds either an endpoint or an error, and its type tells which getters apply.
 */
#ifndef NVX_SDKUTILS_ENDPOINTS_RULE_ENGINE_H
#define NVX_SDKUTILS_ENDPOINTS_RULE_ENGINE_H

/* Endpoint resolution: rule sets, request contexts, resolved endpoints and the two engines. */

#include <nvx/common/byte_buf.h>
#include <nvx/sdkutils/sdkutils.h>

NVX_EXTERN_C_BEGIN

struct nvx_endpoints_ruleset;
struct nvx_partitions_config;
struct nvx_endpoints_parameter;
struct nvx_endpoints_rule_engine;
struct nvx_endpoints_bdd_engine;
struct nvx_endpoints_resolved_endpoint;
struct nvx_endpoints_request_context;
struct nvx_hash_table;

/* The bytecode loader stores a parameter's type tag minus one in this enum: tag 1 becomes 0, a
   string, and tag 3 becomes 2, a string array. Renumbering the values would make bytecode load
   with the wrong types. */
enum nvx_endpoints_parameter_type {
    NVX_ENDPOINTS_PARAMETER_STRING = 0,
    NVX_ENDPOINTS_PARAMETER_BOOLEAN = 1,
    NVX_ENDPOINTS_PARAMETER_STRING_ARRAY = 2,
};

/* An error is a resolved outcome too: when the matched result is an error, the resolved object
   carries its message instead of a URL. That is separate from the resolve call itself failing. */
enum nvx_endpoints_resolved_endpoint_type {
    NVX_ENDPOINTS_RESOLVED_ENDPOINT = 0,
    NVX_ENDPOINTS_RESOLVED_ERROR = 1,
};

struct nvx_byte_cursor nvx_endpoints_get_supported_ruleset_version(void);

/* Parameters. */
enum nvx_endpoints_parameter_type nvx_endpoints_parameter_get_type(const struct nvx_endpoints_parameter *parameter);
/* The parameter record keeps this text as a plain cursor with no string that owns it, so the bytes
   it was built from must outlive the use of the cursor. */
struct nvx_byte_cursor nvx_endpoints_parameter_get_built_in(const struct nvx_endpoints_parameter *parameter);
/* In the decision-diagram engine this flag decides whether a default applies: a required parameter
   missing from the context takes its default, while one that is not required stays unset even if
   it has a default. */
bool nvx_endpoints_parameters_get_is_required(const struct nvx_endpoints_parameter *parameter);
struct nvx_byte_cursor nvx_endpoints_parameter_get_documentation(const struct nvx_endpoints_parameter *parameter);
struct nvx_byte_cursor nvx_endpoints_parameter_get_deprecated_message(const struct nvx_endpoints_parameter *parameter);
struct nvx_byte_cursor nvx_endpoints_parameter_get_deprecated_since(const struct nvx_endpoints_parameter *parameter);
int nvx_endpoints_parameter_get_default_string(
    const struct nvx_endpoints_parameter *parameter,
    struct nvx_byte_cursor *out_cursor);
int nvx_endpoints_parameter_get_default_boolean(
    const struct nvx_endpoints_parameter *parameter,
    const bool **out_bool);

/* Rule sets. */
struct nvx_endpoints_ruleset *nvx_endpoints_ruleset_new_from_string(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor ruleset_json);
struct nvx_endpoints_ruleset *nvx_endpoints_ruleset_acquire(struct nvx_endpoints_ruleset *ruleset);
struct nvx_endpoints_ruleset *nvx_endpoints_ruleset_release(struct nvx_endpoints_ruleset *ruleset);
/* Table from parameter name (struct nvx_byte_cursor *) to struct nvx_endpoints_parameter *. */
const struct nvx_hash_table *nvx_endpoints_ruleset_get_parameters(struct nvx_endpoints_ruleset *ruleset);
struct nvx_byte_cursor nvx_endpoints_ruleset_get_version(const struct nvx_endpoints_ruleset *ruleset);
struct nvx_byte_cursor nvx_endpoints_ruleset_get_service_id(const struct nvx_endpoints_ruleset *ruleset);

/* Rule engine. */
struct nvx_endpoints_rule_engine *nvx_endpoints_rule_engine_new(
    struct nvx_allocator *allocator,
    struct nvx_endpoints_ruleset *ruleset,
    struct nvx_partitions_config *partitions_config);
struct nvx_endpoints_rule_engine *nvx_endpoints_rule_engine_acquire(struct nvx_endpoints_rule_engine *engine);
struct nvx_endpoints_rule_engine *nvx_endpoints_rule_engine_release(struct nvx_endpoints_rule_engine *engine);
int nvx_endpoints_rule_engine_resolve(
    struct nvx_endpoints_rule_engine *engine,
    const struct nvx_endpoints_request_context *context,
    struct nvx_endpoints_resolved_endpoint **out_resolved_endpoint);

/* Decision-diagram engine over bytecode; the bytecode must outlive the engine. */
struct nvx_endpoints_bdd_engine *nvx_endpoints_bdd_engine_new_from_bytecode(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor bytecode,
    struct nvx_partitions_config *partitions_config);
struct nvx_endpoints_bdd_engine *nvx_endpoints_bdd_engine_acquire(struct nvx_endpoints_bdd_engine *engine);
/* Accepts null and returns null whatever the count, so assigning the result back clears the
   caller's pointer. */
struct nvx_endpoints_bdd_engine *nvx_endpoints_bdd_engine_release(struct nvx_endpoints_bdd_engine *engine);
/* Clears the out pointer before checking anything, and rejects a null engine or context with the
   invalid-argument error. Values are borrowed from the context during the walk, so the context
   must not be changed or released until the call returns. */
int nvx_endpoints_bdd_engine_resolve(
    struct nvx_endpoints_bdd_engine *engine,
    const struct nvx_endpoints_request_context *context,
    struct nvx_endpoints_resolved_endpoint **out_resolved_endpoint);

/* Request context. */
struct nvx_endpoints_request_context *nvx_endpoints_request_context_new(struct nvx_allocator *allocator);
struct nvx_endpoints_request_context *nvx_endpoints_request_context_acquire(
    struct nvx_endpoints_request_context *context);
struct nvx_endpoints_request_context *nvx_endpoints_request_context_release(
    struct nvx_endpoints_request_context *context);
/*
 * The error of the first parameter that could not be added to the context (0 when every one was). Such a
 * context does not resolve: nvx_endpoints_rule_engine_resolve fails with this error.
 */
int nvx_endpoints_request_context_add_error(const struct nvx_endpoints_request_context *context);
/* A failed add is remembered in the context as well, so a caller that ignores this result still
   gets the failure when it resolves. */
int nvx_endpoints_request_context_add_string(
    struct nvx_allocator *allocator,
    struct nvx_endpoints_request_context *context,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value);
int nvx_endpoints_request_context_add_boolean(
    struct nvx_allocator *allocator,
    struct nvx_endpoints_request_context *context,
    struct nvx_byte_cursor name,
    bool value);
int nvx_endpoints_request_context_add_string_array(
    struct nvx_allocator *allocator,
    struct nvx_endpoints_request_context *context,
    struct nvx_byte_cursor name,
    const struct nvx_byte_cursor *values,
    size_t count);

/* Resolved endpoint. */
struct nvx_endpoints_resolved_endpoint *nvx_endpoints_resolved_endpoint_new(struct nvx_allocator *allocator);
struct nvx_endpoints_resolved_endpoint *nvx_endpoints_resolved_endpoint_acquire(
    struct nvx_endpoints_resolved_endpoint *resolved_endpoint);
struct nvx_endpoints_resolved_endpoint *nvx_endpoints_resolved_endpoint_release(
    struct nvx_endpoints_resolved_endpoint *resolved_endpoint);
/* Read this before the other getters: the URL, properties and headers share their storage with the
   error text, so an object holds one group or the other. */
enum nvx_endpoints_resolved_endpoint_type nvx_endpoints_resolved_endpoint_get_type(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint);
int nvx_endpoints_resolved_endpoint_get_url(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint,
    struct nvx_byte_cursor *out_url);
int nvx_endpoints_resolved_endpoint_get_properties(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint,
    struct nvx_byte_cursor *out_properties);
/* Table from header name (struct nvx_string *) to struct nvx_array_list * of struct nvx_string *. */
int nvx_endpoints_resolved_endpoint_get_headers(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint,
    const struct nvx_hash_table **out_headers);
int nvx_endpoints_resolved_endpoint_get_error(
    const struct nvx_endpoints_resolved_endpoint *resolved_endpoint,
    struct nvx_byte_cursor *out_error);

NVX_EXTERN_C_END

#endif
