/*
 * Turns a partitions JSON document into lookup tables, then answers two endpoint-rule functions:
 * which partition a region belongs to, and what a resource name is made of. Parsing walks
 * partitions and, inside them, regions, storing the outputs as compact JSON text so that a lookup
 * needs no JSON work beyond copying a string. The lookup tries the exact region first, then the
 * partitions' patterns in document order, then a default partition. The parsed tree stays alive
 * with the config because table keys are cursors rather than copies. The resource-name half
 * splits, measures and writes colon-separated names independently of the partition tables.
 */
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/json.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/partitions.h>
#include <nvx/sdkutils/private/endpoints_regex.h>
#include <nvx/sdkutils/private/endpoints_types_impl.h>
#include <nvx/sdkutils/private/ref_counted.h>

#include <string.h>

/* Logs under the parsing subject and yields the error result, so it works both as a return value
   and as a plain statement before a goto. */
#define S_PARTITIONS_FAIL(...)                                                                                        \
    NVX_ENDPOINTS_FAIL(NVX_LS_SDKUTILS_PARTITIONS_PARSING, NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED, __VA_ARGS__)
/* The counterpart for failures while a rule is being evaluated, with its own log subject and error
   code. */
#define S_RESOLVE_FAIL(...)                                                                                           \
    NVX_ENDPOINTS_FAIL(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, __VA_ARGS__)

static const struct nvx_byte_cursor s_supported_version = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("1.0");
/* Id looked up when no region entry and no pattern decides the partition. */
static const struct nvx_byte_cursor s_default_partition = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("nvx");

/* One entry of either table, for a partition or for a region. The table key is the address of the
   entry's own name, so key and value share one allocation and one lifetime. */
struct nvx_partition_info {
    struct nvx_allocator *allocator;
    struct nvx_byte_cursor name;
    /* Compact JSON text of the outputs; a region without overrides shares its partition's. */
    struct nvx_string *info;
    /* True when info is borrowed from the partition's entry; the destructor then leaves the string
       alone, which prevents a double free. */
    bool is_copy;
    /* Set just for partitions that have a "regionRegex"; stays NULL in region entries. */
    struct nvx_endpoints_regex *region_regex;
};

/* Reference-counted result of a parse. The two tables own their entries, while partitions_in_order
   holds plain pointers to entries owned by base_partitions. */
struct nvx_partitions_config {
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    /* Kept after parsing because entry names are cursors taken from this tree without copying. */
    struct nvx_json_value *json_root;
    struct nvx_hash_table region_to_partition_info;
    struct nvx_hash_table base_partitions;
    /* The partitions in document order, for region-pattern matching. */
    struct nvx_array_list partitions_in_order;
};

struct nvx_byte_cursor nvx_partitions_get_supported_version(void) {
    return s_supported_version;
}

/* Stores the name cursor as given, so its bytes must outlive the entry. The other fields start
   zeroed: no text, no pattern, not a copy. */
static struct nvx_partition_info *s_partition_info_new(struct nvx_allocator *allocator, struct nvx_byte_cursor name) {
    struct nvx_partition_info *info = nvx_mem_calloc(allocator, 1, sizeof(*info));
    if (!info) {
        return NULL;
    }
    info->allocator = allocator;
    info->name = name;
    return info;
}

/* Value destructor of both tables, also called directly for an entry that has not yet been
   accepted by a table. Once a put has succeeded, the table alone may free the entry. */
static void s_partition_info_destroy(void *data) {
    struct nvx_partition_info *info = data;
    if (info == NULL) {
        return;
    }
    if (!info->is_copy) {
        nvx_string_destroy(info->info);
    }
    nvx_endpoints_regex_destroy(info->region_regex);
    nvx_mem_release(info->allocator, info);
}

static void s_config_destroy(void *data) {
    struct nvx_partitions_config *config = data;
    /* Regions may share their partition's text, so they go first. */
    nvx_hash_table_clean_up(&config->region_to_partition_info);
    /* This frees the entries that partitions_in_order points to; the list then releases just its
       own storage. The JSON tree goes after the tables because their keys refer to it. */
    nvx_hash_table_clean_up(&config->base_partitions);
    nvx_array_list_clean_up(&config->partitions_in_order);
    nvx_json_value_destroy(config->json_root);
    nvx_mem_release(config->allocator, config);
}

/* State passed through the nested iteration over one partition's regions. It lives on the stack of
   s_on_partition and is reused from region to region. */
struct s_region_ctx {
    struct nvx_partitions_config *config;
    const struct nvx_partition_info *partition;
    const struct nvx_json_value *partition_outputs;
    /* Outputs with the current region's overrides applied, or NULL while no override has been
       seen. */
    struct nvx_json_value *merged;
};

/* Applies one region member on top of the partition's outputs, replacing whole top-level values
   and not merging nested ones. With outputs {"a":1,"b":2} and region {"description":"x","b":3},
   the description is skipped and the result holds a=1 and b=3. */
static int s_on_region_member(
    const struct nvx_byte_cursor *key,
    const struct nvx_json_value *value,
    bool *out_should_continue,
    void *user_data) {
    (void)out_should_continue;
    struct s_region_ctx *ctx = user_data;
    if (nvx_byte_cursor_eq_c_str(key, "description")) {
        return NVX_OP_SUCCESS;
    }
    /* The outputs are duplicated at the first real override, so a region with nothing but a
       description costs no copy and leaves merged NULL. */
    if (ctx->merged == NULL) {
        ctx->merged = nvx_json_value_duplicate(ctx->partition_outputs);
        if (ctx->merged == NULL) {
            return S_PARTITIONS_FAIL("Failed to overwrite partition data.");
        }
    }
    /* The inherited value is taken out first so that the object ends up with a single member for
       this key. */
    if (nvx_json_value_has_key(ctx->merged, *key) && nvx_json_value_remove_from_object(ctx->merged, *key)) {
        return S_PARTITIONS_FAIL("Failed to remove previous partition value.");
    }
    /* The merged object owns its members while value belongs to the parsed document, hence a
       duplicate. If adding fails, the duplicate is still owned here and is freed. */
    struct nvx_json_value *copy = nvx_json_value_duplicate(value);
    if (copy == NULL || nvx_json_value_add_to_object(ctx->merged, *key, copy)) {
        nvx_json_value_destroy(copy);
        return S_PARTITIONS_FAIL("Failed to overwrite partition data.");
    }
    return NVX_OP_SUCCESS;
}

/* Builds the table entry for one region, with its own text if s_on_region_member produced a merged
   object and with the partition's shared text otherwise. */
static int s_on_region(
    const struct nvx_byte_cursor *key,
    const struct nvx_json_value *value,
    bool *out_should_continue,
    void *user_data) {
    (void)out_should_continue;
    struct s_region_ctx *ctx = user_data;
    struct nvx_partitions_config *config = ctx->config;
    /* The context is shared by successive regions; without this reset, one region could see the
       previous one's state. */
    ctx->merged = NULL;
    if (nvx_json_const_iterate_object(value, s_on_region_member, ctx)) {
        nvx_json_value_destroy(ctx->merged);
        return S_PARTITIONS_FAIL("Failed to parse regions.");
    }
    struct nvx_partition_info *info = s_partition_info_new(config->allocator, *key);
    if (!info) {
        return NVX_OP_ERR;
    }
    if (ctx->merged != NULL) {
        /* Just the text is kept. The merged tree is freed before the result is checked, so both
           outcomes release it. */
        info->info = nvx_string_new_from_json(config->allocator, ctx->merged);
        nvx_json_value_destroy(ctx->merged);
        ctx->merged = NULL;
        if (info->info == NULL) {
            s_partition_info_destroy(info);
            return S_PARTITIONS_FAIL("Failed to parse regions.");
        }
    } else {
        info->info = ctx->partition->info;
        info->is_copy = true;
    }
    if (nvx_hash_table_put(&config->region_to_partition_info, &info->name, info, NULL)) {
        s_partition_info_destroy(info);
        return S_PARTITIONS_FAIL("Failed to add partition info.");
    }
    return NVX_OP_SUCCESS;
}

/* Registers one partition and then its regions. An error stops the iteration and makes the whole
   parse fail; entries already in the tables are freed with the config. */
static int s_on_partition(size_t index, const struct nvx_json_value *node, bool *out_should_continue, void *user_data) {
    (void)index;
    (void)out_should_continue;
    struct nvx_partitions_config *config = user_data;
    struct nvx_allocator *allocator = config->allocator;
    struct nvx_byte_cursor id;
    const struct nvx_json_value *id_node = nvx_json_value_get_from_object_c_str(node, "id");
    if (id_node == NULL || nvx_json_value_get_string(id_node, &id)) {
        return S_PARTITIONS_FAIL("Failed to extract id of partition.");
    }
    const struct nvx_json_value *outputs = nvx_json_value_get_from_object_c_str(node, "outputs");
    if (!nvx_json_value_is_object(outputs)) {
        return S_PARTITIONS_FAIL("Failed to extract outputs of partition.");
    }
    struct nvx_hash_element *existing = NULL;
    nvx_hash_table_find(&config->base_partitions, &id, &existing);
    /* Repeated ids are refused before the put, because replacing the first entry would leave
       partitions_in_order pointing at freed memory. */
    if (existing != NULL) {
        return S_PARTITIONS_FAIL("Partition id " PRInSTR " is repeated.", NVX_BYTE_CURSOR_PRI(id));
    }
    struct nvx_partition_info *info = s_partition_info_new(allocator, id);
    if (!info) {
        return NVX_OP_ERR;
    }
    /* The text must exist before the regions are visited, since regions without overrides borrow
       it. */
    info->info = nvx_string_new_from_json(allocator, outputs);
    if (info->info == NULL) {
        s_partition_info_destroy(info);
        return S_PARTITIONS_FAIL("Failed to parse partition info.");
    }
    const struct nvx_json_value *regex_node = nvx_json_value_get_from_object_c_str(node, "regionRegex");
    if (regex_node != NULL) {
        struct nvx_byte_cursor pattern;
        if (nvx_json_value_get_string(regex_node, &pattern)) {
            s_partition_info_destroy(info);
            return S_PARTITIONS_FAIL("Failed to parse region regex.");
        }
        info->region_regex = nvx_endpoints_regex_new(allocator, pattern);
        if (info->region_regex == NULL) {
            s_partition_info_destroy(info);
            return S_PARTITIONS_FAIL("Failed to parse region regex.");
        }
    }
    if (nvx_hash_table_put(&config->base_partitions, &info->name, info, NULL)) {
        s_partition_info_destroy(info);
        return S_PARTITIONS_FAIL("Failed to add partition info.");
    }
    /* The list copies the pointer, not the entry. On failure the entry is not destroyed here:
       base_partitions already owns it and frees it when the config is torn down. */
    if (nvx_array_list_push_back(&config->partitions_in_order, &info)) {
        return S_PARTITIONS_FAIL("Failed to add partition info.");
    }
    const struct nvx_json_value *regions = nvx_json_value_get_from_object_c_str(node, "regions");
    if (regions != NULL) {
        struct s_region_ctx region_ctx = {.config = config, .partition = info, .partition_outputs = outputs};
        if (nvx_json_const_iterate_object(regions, s_on_region, &region_ctx)) {
            return S_PARTITIONS_FAIL("Failed to parse regions.");
        }
    }
    return NVX_OP_SUCCESS;
}

/* Returns a config the caller holds a reference to, or NULL with an error raised. A single bad
   partition or region rejects the whole document. */
struct nvx_partitions_config *nvx_partitions_config_new_from_string(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor json) {
    nvx_reset_error(); /* an out-of-memory error found by a failure below is this parse's */
    struct nvx_partitions_config *config = nvx_mem_calloc(allocator, 1, sizeof(*config));
    if (!config) {
        return NULL;
    }
    config->allocator = allocator;
    /* The config was zero-allocated, so members not reached by this short-circuit chain are still
       zero when the fail path hands them to s_config_destroy. Neither table gets a key destructor
       because keys sit inside the values. */
    if (nvx_hash_table_init(
            &config->region_to_partition_info,
            allocator,
            20,
            nvx_hash_byte_cursor_ptr,
            nvx_endpoints_byte_cursor_eq,
            NULL,
            s_partition_info_destroy) ||
        nvx_hash_table_init(
            &config->base_partitions,
            allocator,
            10,
            nvx_hash_byte_cursor_ptr,
            nvx_endpoints_byte_cursor_eq,
            NULL,
            s_partition_info_destroy) ||
        nvx_array_list_init_dynamic(&config->partitions_in_order, allocator, 10, sizeof(struct nvx_partition_info *))) {
        S_PARTITIONS_FAIL("Failed to init partition info map.");
        goto fail;
    }
    config->json_root = nvx_json_value_new_from_string(allocator, json);
    if (config->json_root == NULL) {
        NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_PARSING,
            NVX_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED,
            "Failed to parse provided string as json.");
        goto fail;
    }
    struct nvx_byte_cursor version;
    const struct nvx_json_value *version_node = nvx_json_value_get_from_object_c_str(config->json_root, "version");
    if (version_node == NULL || nvx_json_value_get_string(version_node, &version)) {
        NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_PARTITIONS_PARSING, NVX_ERROR_SDKUTILS_PARTITIONS_UNSUPPORTED, "Failed to extract version.");
        goto fail;
    }
    const struct nvx_json_value *partitions = nvx_json_value_get_from_object_c_str(config->json_root, "partitions");
    if (!nvx_json_value_is_array(partitions) || nvx_json_const_iterate_array(partitions, s_on_partition, config)) {
        S_PARTITIONS_FAIL("Failed to parse partitions.");
        goto fail;
    }
    /* Counting starts once parsing has succeeded; before that there is one owner, and the fail
       path calls s_config_destroy directly. */
    nvx_ref_count_init(&config->ref_count, config, s_config_destroy);
    return config;
fail:
    NVX_LOGF_ERROR(NVX_LS_SDKUTILS_PARTITIONS_PARSING, "Failed to init partition info from json.");
    s_config_destroy(config);
    return NULL;
}

NVX_SDKUTILS_DEFINE_REF_COUNTED(nvx_partitions_config)

/* ---- the partition function ---- */

int nvx_endpoints_fn_partition(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *args,
    struct nvx_endpoints_value *out_value) {
    /* Resolves a region name to the outputs JSON of its partition, as an object value. An explicit
       region entry wins over patterns, so its overrides take effect. */
    const struct nvx_partitions_config *config = context->partitions;
    if (config == NULL) {
        return S_RESOLVE_FAIL("Failed to find partition info. No partitions were given.");
    }
    /* Read without a type check: the argument must already have been evaluated to a string. */
    struct nvx_byte_cursor name = args[0].v.owning_cursor_string.cur;
    const struct nvx_partition_info *info = NULL;
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&config->region_to_partition_info, &name, &element);
    if (element != NULL) {
        info = element->value;
    } else {
        struct nvx_byte_cursor id = s_default_partition;
        int saved_error = nvx_last_error();
        /* Document order matters, as the first matching pattern ends the search. A matching
           partition with an empty id also ends it, but leaves the default id in place. */
        for (size_t i = 0; i < nvx_array_list_length(&config->partitions_in_order); ++i) {
            const struct nvx_partition_info *candidate = NULL;
            nvx_array_list_get_at(&config->partitions_in_order, &candidate, i);
            if (candidate->region_regex != NULL && nvx_endpoints_regex_match(candidate->region_regex, name) == 0) {
                if (candidate->name.len > 0) {
                    id = candidate->name;
                }
                break;
            }
        }
        /* A pattern that does not match is an ordinary outcome here, so the error state from
           before the loop is put back. */
        nvx_restore_error(saved_error);
        nvx_hash_table_find(&config->base_partitions, &id, &element);
        /* Reached, for instance, when no pattern matches and the document defines no partition
           with the default id. */
        if (element == NULL) {
            return S_RESOLVE_FAIL("Failed to find partition info. " PRInSTR, NVX_BYTE_CURSOR_PRI(id));
        }
        info = element->value;
    }
    memset(out_value, 0, sizeof(*out_value));
    out_value->type = NVX_ENDPOINTS_VALUE_OBJECT;
    out_value->v.owning_cursor_object = nvx_endpoints_owning_cursor_from_string(nvx_string_new_from_string(allocator, info->info));
    return NVX_OP_SUCCESS;
}

/* ---- resource names ---- */

int nvx_resource_name_init_from_cur(struct nvx_resource_name *resource_name, const struct nvx_byte_cursor *input) {
    /* Five splits give at most six pieces, so later colons stay in the last one:
       "urx:nvx:s3:r1:42:a:b/c" yields the resource id "a:b/c", while "urx:nvx:s3" has three pieces
       and is malformed. Empty pieces are accepted at this level. */
    struct nvx_byte_cursor pieces[6];
    struct nvx_array_list list;
    nvx_array_list_init_static(&list, pieces, 6, sizeof(struct nvx_byte_cursor));
    if (nvx_byte_cursor_split_on_char_n(input, ':', 5, &list) || nvx_array_list_length(&list) != 6 ||
        !nvx_byte_cursor_eq_c_str(&pieces[0], "urx")) {
        return nvx_raise_error(NVX_ERROR_MALFORMED_INPUT_STRING);
    }
    /* The fields are cursors into the input, so its memory must outlive resource_name. */
    resource_name->partition = pieces[1];
    resource_name->service = pieces[2];
    resource_name->region = pieces[3];
    resource_name->account_id = pieces[4];
    resource_name->resource_id = pieces[5];
    return NVX_OP_SUCCESS;
}

/* The 8 covers "urx" and five colons. For "urx:nvx:s3::acct:res" the fields add up to
   3+2+0+4+3=12, giving 20. */
int nvx_resource_name_length(const struct nvx_resource_name *resource_name, size_t *out_length) {
    *out_length = resource_name->partition.len + resource_name->service.len + resource_name->region.len +
                  resource_name->account_id.len + resource_name->resource_id.len + 8;
    return NVX_OP_SUCCESS;
}

/* Writes the form that nvx_resource_name_init_from_cur reads, with no terminator. Parts appended
   before a failure remain in the buffer. */
int nvx_byte_buf_append_resource_name(struct nvx_byte_buf *buf, const struct nvx_resource_name *resource_name) {
    struct nvx_byte_cursor prefix = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("urx:");
    struct nvx_byte_cursor colon = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":");
    /* The prefix brings the first colon, so four separate ones follow, which agrees with the 8 in
       nvx_resource_name_length. */
    const struct nvx_byte_cursor *parts[] = {
        &prefix,
        &resource_name->partition,
        &colon,
        &resource_name->service,
        &colon,
        &resource_name->region,
        &colon,
        &resource_name->account_id,
        &colon,
        &resource_name->resource_id,
    };
    for (size_t i = 0; i < sizeof(parts) / sizeof(parts[0]); ++i) {
        if (nvx_byte_buf_append(buf, parts[i])) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Takes over value whatever the outcome: the object owns it on success, and it is destroyed on
   failure. Accepting NULL lets callers pass a freshly created value without checking it first. */
static int s_add_member(struct nvx_json_value *object, const char *name, struct nvx_json_value *value) {
    if (value == NULL || nvx_json_value_add_to_object_c_str(object, name, value)) {
        nvx_json_value_destroy(value);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

int nvx_endpoints_fn_parse_urx(
    struct nvx_allocator *allocator,
    const struct nvx_endpoints_eval_context *context,
    struct nvx_endpoints_value *args,
    struct nvx_endpoints_value *out_value) {
    (void)context;
    memset(out_value, 0, sizeof(*out_value));
    struct nvx_resource_name name;
    /* A name that does not parse is a valid answer for a rule, so it gives a NONE value and
       success with the error cleared. Region and account may be empty: "urx:nvx:s3:::b" is
       accepted, "urx:nvx::r1:42:b" is not. */
    if (nvx_resource_name_init_from_cur(&name, &args[0].v.owning_cursor_string.cur) || name.partition.len == 0 ||
        name.service.len == 0 || name.resource_id.len == 0) {
        nvx_reset_error();
        out_value->type = NVX_ENDPOINTS_VALUE_NONE;
        return NVX_OP_SUCCESS;
    }
    int result = NVX_OP_ERR;
    struct nvx_json_value *object = nvx_json_value_new_object(allocator);
    struct nvx_json_value *resource_ids = nvx_json_value_new_array(allocator);
    /* The object is released at done, but resource_ids must be released by hand on failures until
       it has been handed to the object. */
    if (object == NULL || resource_ids == NULL) {
        nvx_json_value_destroy(resource_ids);
        S_RESOLVE_FAIL("Failed to init object for parseUrx.");
        goto done;
    }
    /* The resource id splits at every ':' and '/', empty pieces included. */
    struct nvx_byte_cursor rest = name.resource_id;
    /* For "a:b/c" the passes add "a", "b" and "c". The piece is added before the end test, so "a/"
       gives "a" and then an empty string. */
    while (true) {
        size_t n = 0;
        while (n < rest.len && rest.ptr[n] != ':' && rest.ptr[n] != '/') {
            ++n;
        }
        struct nvx_json_value *piece = nvx_json_value_new_string(allocator, nvx_byte_cursor_from_array(rest.ptr, n));
        if (piece == NULL || nvx_json_value_add_array_element(resource_ids, piece)) {
            nvx_json_value_destroy(piece);
            nvx_json_value_destroy(resource_ids);
            S_RESOLVE_FAIL("Failed to add resource id element");
            goto done;
        }
        if (n == rest.len) {
            break;
        }
        /* Skips the piece and its separator; the end test above guarantees that there is a
           separator to skip. */
        nvx_byte_cursor_advance(&rest, n + 1);
    }
    if (s_add_member(object, "partition", nvx_json_value_new_string(allocator, name.partition)) ||
        s_add_member(object, "service", nvx_json_value_new_string(allocator, name.service)) ||
        s_add_member(object, "region", nvx_json_value_new_string(allocator, name.region)) ||
        s_add_member(object, "accountId", nvx_json_value_new_string(allocator, name.account_id))) {
        nvx_json_value_destroy(resource_ids);
        S_RESOLVE_FAIL("Failed to add elements to object for parseUrx.");
        goto done;
    }
    /* No cleanup of resource_ids here, since s_add_member has already destroyed it on failure. */
    if (s_add_member(object, "resourceId", resource_ids)) {
        S_RESOLVE_FAIL("Failed to add elements to object for parseUrx.");
        goto done;
    }
    struct nvx_string *json = nvx_string_new_from_json(allocator, object);
    if (json == NULL) {
        S_RESOLVE_FAIL("Failed to create string from json.");
        goto done;
    }
    out_value->type = NVX_ENDPOINTS_VALUE_OBJECT;
    out_value->v.owning_cursor_object = nvx_endpoints_owning_cursor_from_string(json);
    result = NVX_OP_SUCCESS;
done:
    /* Runs on success too: out_value carries the serialized text, not the tree. Members already
       added go with the object. */
    nvx_json_value_destroy(object);
    return result;
}
