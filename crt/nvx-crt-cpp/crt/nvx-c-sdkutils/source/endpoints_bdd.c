/*
 * Loads a decision diagram from a compact binary form and walks it to turn a request context into
 * a resolved endpoint. The loader makes one forward pass in a fixed order: magic number, string
 * table, parameters, conditions, results, nodes. Later parts lean on earlier ones, since strings
 * are offsets into the table and references name variables that already have a register.
 * Expressions of conditions and results share one pool in the engine and are addressed by index.
 * Resolving fills registers from the context and the defaults, then evaluates one condition per
 * node and follows its branches until a reference names a result.
 */
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/sdkutils/partitions.h>
#include <nvx/sdkutils/private/endpoints_types_impl.h>
#include <nvx/sdkutils/private/ref_counted.h>

#include <limits.h>
#include <string.h>

/* Registers are numbered 1 to 128. Number 0 means that no register is assigned, which is why the
   register array has one slot more than this. */
#define NVX_BDD_MAX_REGS 128
/* Bounds the pool embedded in the engine. Indices run from 0 to 2047, so they fit the 16-bit index
   fields of the expression records. */
#define NVX_BDD_MAX_EXPRS 2048
/* The node bytes are counted in 16 bits: 12 bytes a node. */
#define NVX_BDD_MAX_NODES 5461
/* References from this number up name results, and smaller ones name nodes: 100000003 is result 3. */
#define NVX_BDD_RESULT_OFFSET 100000000
#define NVX_BDD_MAGIC 0x45504452u

/* Both macros log and evaluate to NVX_OP_ERR, so they can be returned directly. A pending
   out-of-memory error is kept in place of the code given here. */
#define S_LOAD_FAIL(...) NVX_ENDPOINTS_FAIL(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, NVX_ERROR_INVALID_ARGUMENT, __VA_ARGS__)
#define S_RESOLVE_FAIL(...)                                                                                           \
    NVX_ENDPOINTS_FAIL(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED, __VA_ARGS__)

/* One test of the diagram, with an optional variable that receives its value. The register stays 0
   when the condition assigns nothing. */
struct s_bdd_condition {
    uint16_t expr_index;
    struct nvx_byte_cursor assign;
    uint32_t reg;
};

/* A leaf of the diagram. The properties cursor borrows from the bytecode, while the headers table
   is owned by the result. */
struct s_bdd_result {
    bool is_error;
    /* The URL expression of an endpoint, or the message expression of an error. */
    uint16_t expr_index;
    struct nvx_byte_cursor properties;
    /* Also tells the clean-up whether the table was initialised; error results leave it false. */
    bool has_headers;
    struct nvx_hash_table headers;
};

/* Three 32-bit integers, 12 bytes without padding. The loader may use the bytecode's node bytes in
   place as an array of this struct, so the field order and sizes are part of the format. */
struct s_bdd_node {
    /* An index into the engine's conditions, checked when the walk reaches the node. */
    int32_t condition;
    /* The branch targets use the same encoding as the root: a result number, a node number, or a
       negated node number. */
    int32_t high;
    int32_t low;
};

/* One entry of the register map; the key is its name. */
struct s_reg_entry {
    struct nvx_allocator *allocator;
    /* The map's key points at this field, so an entry must stay at its address while it is in the
       map. */
    struct nvx_byte_cursor name;
    uint32_t reg;
};

/* The loaded diagram. Its strings, and possibly its nodes, point into the caller's bytecode, which
   the engine neither copies as a whole nor frees. */
struct nvx_endpoints_bdd_engine {
    struct nvx_allocator *allocator;
    struct nvx_ref_count ref_count;
    struct nvx_partitions_config *partitions;
    struct nvx_byte_cursor string_table;
    struct nvx_byte_cursor header_string;
    /* The order matters: the parameter at index i is tied to register i + 1, and resolving relies
       on that without a lookup. */
    struct nvx_array_list parameters; /* of struct nvx_endpoints_parameter * */
    struct nvx_array_list conditions; /* of struct s_bdd_condition */
    struct nvx_hash_table reg_map;    /* name -> struct s_reg_entry * */
    /* The lowest register not handed out yet. It starts at 1 because 0 stands for no register. */
    uint32_t next_reg;
    struct nvx_array_list results; /* of struct s_bdd_result */
    int32_t root;
    int32_t node_count;
    /* Points either into the bytecode or at owned_nodes; the walk reads through this field and
       need not know which. */
    const struct s_bdd_node *nodes;
    /* Null when the nodes are used in place; otherwise the copy that the engine must free. */
    struct s_bdd_node *owned_nodes;
    uint16_t expr_count;
    struct nvx_endpoints_expr exprs[NVX_BDD_MAX_EXPRS];
};

/* The table passes its destroy callback nothing but the value, so the entry carries the allocator
   it has to be freed with. */
static void s_reg_entry_destroy(void *data) {
    struct s_reg_entry *entry = data;
    nvx_mem_release(entry->allocator, entry);
}

/* The list stores pointers, so the callback receives the address of a slot and has to dereference
   it once to get the parameter. */
static void s_parameter_destroy_cb(void *item) {
    nvx_endpoints_parameter_destroy(*(struct nvx_endpoints_parameter **)item);
}

static void s_result_clean_up(void *item) {
    struct s_bdd_result *result = item;
    if (result->has_headers) {
        nvx_hash_table_clean_up(&result->headers);
    }
}

/* Runs when the last reference goes and also for a load that failed midway. In the second case the
   fields not reached yet are still zero from the calloc, so new fields need a zero state that can
   be cleaned up. */
static void s_engine_destroy(void *data) {
    struct nvx_endpoints_bdd_engine *engine = data;
    nvx_array_list_deep_clean_up(&engine->parameters, s_parameter_destroy_cb);
    nvx_array_list_clean_up(&engine->conditions);
    nvx_hash_table_clean_up(&engine->reg_map);
    nvx_array_list_deep_clean_up(&engine->results, s_result_clean_up);
    nvx_mem_release(engine->allocator, engine->owned_nodes);
    nvx_partitions_config_release(engine->partitions);
    nvx_mem_release(engine->allocator, engine);
}

/* ---- loading ---- */

struct s_reader {
    struct nvx_endpoints_bdd_engine *engine;
    /* What is left of the bytecode. Reads move it forward and nothing rewinds it, so the order of
       the read calls is the file format. */
    struct nvx_byte_cursor cur;
};

/* Like the two readers after it, turns a read past the end of the bytecode into an
   invalid-argument error. Multi-byte numbers are little endian whatever the host's byte order. */
static int s_read_u8(struct s_reader *reader, uint8_t *out) {
    return nvx_byte_cursor_read_u8(&reader->cur, out) ? NVX_OP_SUCCESS : nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

static int s_read_u16(struct s_reader *reader, uint16_t *out) {
    return nvx_byte_cursor_read_le16(&reader->cur, out) ? NVX_OP_SUCCESS : nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

static int s_read_i32(struct s_reader *reader, int32_t *out) {
    return nvx_byte_cursor_read_le_i32(&reader->cur, out) ? NVX_OP_SUCCESS
                                                          : nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
}

/* A string is stored as a 16-bit offset and a 16-bit length into the string table. The result
   borrows the table's bytes, so it stays valid as long as the bytecode does. */
static int s_read_string_ref(struct s_reader *reader, struct nvx_byte_cursor *out) {
    uint16_t offset = 0;
    uint16_t length = 0;
    if (s_read_u16(reader, &offset) || s_read_u16(reader, &length)) {
        return NVX_OP_ERR;
    }
    const struct nvx_byte_cursor *table = &reader->engine->string_table;
    /* The sum is formed as size_t so that it cannot wrap at 16 bits. In a table of 10 bytes,
       offset 8 with length 2 is accepted and with length 3 is refused, because 11 exceeds 10. */
    if ((size_t)offset + length > table->len) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    *out = nvx_byte_cursor_from_array(table->ptr + offset, length);
    return NVX_OP_SUCCESS;
}

/* Returns null for a name without a register. The loader treats that as malformed input for a
   reference, but as a new variable for an assignment. */
static const struct s_reg_entry *s_find_reg(const struct nvx_endpoints_bdd_engine *engine, struct nvx_byte_cursor name) {
    struct nvx_hash_element *element = NULL;
    nvx_hash_table_find(&engine->reg_map, &name, &element);
    return element ? element->value : NULL;
}

static int s_put_reg(struct nvx_endpoints_bdd_engine *engine, struct nvx_byte_cursor name, uint32_t reg) {
    struct s_reg_entry *entry = nvx_mem_calloc(engine->allocator, 1, sizeof(*entry));
    if (!entry) {
        return NVX_OP_ERR;
    }
    entry->allocator = engine->allocator;
    entry->name = name;
    entry->reg = reg;
    /* The key lies inside the entry, so one free removes both. After a successful put the table
       owns the entry; after a failed one it must be freed here. */
    if (nvx_hash_table_put(&engine->reg_map, &entry->name, entry, NULL)) {
        s_reg_entry_destroy(entry);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Hands out the next slot of the pool, zeroed. Slots are not given back, because a failure while
   loading discards the whole engine. */
static int s_reserve_expr(struct nvx_endpoints_bdd_engine *engine, uint16_t *out_index) {
    if (engine->expr_count >= NVX_BDD_MAX_EXPRS) {
        return S_LOAD_FAIL("Too many expressions in bytecode.");
    }
    *out_index = engine->expr_count++;
    memset(&engine->exprs[*out_index], 0, sizeof(engine->exprs[*out_index]));
    return NVX_OP_SUCCESS;
}

/* Declared ahead because values and functions contain each other: an argument is itself a value
   and may be another function. */
static int s_read_value(struct s_reader *reader, uint16_t *out_index, int depth);

/* Writes count indices without checking room, so the caller must compare count with the size of
   its array first. The nesting depth grows here, one level for the whole group of siblings. */
static int s_read_values(struct s_reader *reader, uint16_t count, uint16_t *out_indices, int depth) {
    for (uint16_t i = 0; i < count; ++i) {
        if (s_read_value(reader, &out_indices[i], depth + 1)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Reads a function id, an argument count and the arguments, and fills the caller's record rather
   than a pool slot. That lets it serve both tagged values and conditions, which have no value tag. */
static int s_read_function(struct s_reader *reader, struct nvx_endpoints_expr *expr, int depth) {
    uint8_t fn = 0;
    uint16_t argc = 0;
    if (s_read_u8(reader, &fn) || s_read_u16(reader, &argc)) {
        return NVX_OP_ERR;
    }
    if (fn >= NVX_ENDPOINTS_FN_LAST) {
        return S_LOAD_FAIL("Unknown function id: %d", (int)fn);
    }
    /* Must come before the arguments are read, since argv has room for five indices. */
    if (argc > NVX_ENDPOINTS_MAX_FN_ARGS) {
        return S_LOAD_FAIL("Too many function arguments: %d", (int)argc);
    }
    uint16_t argv[NVX_ENDPOINTS_MAX_FN_ARGS] = {0};
    if (s_read_values(reader, argc, argv, depth)) {
        return NVX_OP_ERR;
    }
    /* The record is filled after the arguments have loaded, and argument positions beyond argc
       hold 0. */
    expr->kind = NVX_ENDPOINTS_EXPR_FUNCTION;
    expr->e.function.fn = fn;
    expr->e.function.argc = argc;
    memcpy(expr->e.function.argv, argv, sizeof(argv));
    return NVX_OP_SUCCESS;
}

/* Reads one tagged value with everything nested in it and returns its pool index. A parent takes
   its slot before its children: with 10 slots used, a function with two plain arguments gets index
   10 and its arguments get 11 and 12. */
static int s_read_value(struct s_reader *reader, uint16_t *out_index, int depth) {
    struct nvx_endpoints_bdd_engine *engine = reader->engine;
    /* Bounds the recursion on nested input. The outermost value has depth 0, so depth 64 still
       loads and 65 is refused. */
    if (depth > NVX_ENDPOINTS_MAX_NESTING) {
        return S_LOAD_FAIL("Value nesting is too deep.");
    }
    uint8_t tag = 0;
    uint16_t index = 0;
    if (s_read_u8(reader, &tag) || s_reserve_expr(engine, &index)) {
        return NVX_OP_ERR;
    }
    *out_index = index;
    /* Children are written after their parent; fill the parent's slot once they are read. */
    struct nvx_endpoints_expr expr;
    memset(&expr, 0, sizeof(expr));
    switch (tag) {
        /* This tag has no payload; the zeroed record already holds an empty cursor. */
        case 0:
            expr.kind = NVX_ENDPOINTS_EXPR_STRING;
            break;
        case 1:
            if (s_read_string_ref(reader, &expr.e.string)) {
                return NVX_OP_ERR;
            }
            /* An opening brace anywhere marks the string as a template, so "a{b}" becomes one and
               "ab" stays plain. The length test comes first so that memchr is not called for an
               empty string. */
            expr.kind = expr.e.string.len && memchr(expr.e.string.ptr, '{', expr.e.string.len)
                            ? NVX_ENDPOINTS_EXPR_TEMPLATE
                            : NVX_ENDPOINTS_EXPR_STRING;
            break;
        case 2: {
            uint8_t boolean = 0;
            if (s_read_u8(reader, &boolean)) {
                return NVX_OP_ERR;
            }
            expr.kind = NVX_ENDPOINTS_EXPR_BOOLEAN;
            expr.e.boolean = boolean != 0;
            break;
        }
        case 3: {
            int32_t number = 0;
            if (s_read_i32(reader, &number)) {
                return NVX_OP_ERR;
            }
            expr.kind = NVX_ENDPOINTS_EXPR_NUMBER;
            expr.e.number = (double)number;
            break;
        }
        /* Names are bound to registers while loading, which spares the walk a hash lookup. The
           name must already be known, so a condition can refer to parameters and to variables of
           earlier conditions, but not to a later one. */
        case 4: {
            if (s_read_string_ref(reader, &expr.e.reference.name)) {
                return NVX_OP_ERR;
            }
            const struct s_reg_entry *entry = s_find_reg(engine, expr.e.reference.name);
            if (entry == NULL) {
                return S_LOAD_FAIL("Reference to unknown variable in bytecode. Bytecode is malformed.");
            }
            expr.kind = NVX_ENDPOINTS_EXPR_REFERENCE;
            expr.e.reference.reg = entry->reg;
            break;
        }
        case 5:
            if (s_read_function(reader, &expr, depth)) {
                return NVX_OP_ERR;
            }
            break;
        case 6: {
            uint16_t count = 0;
            if (s_read_u16(reader, &count)) {
                return NVX_OP_ERR;
            }
            /* The indices go straight into the record's fixed array of eight, so the count has to
               be checked before the elements are read. */
            if (count > NVX_ENDPOINTS_MAX_ARRAY_ELEMENTS) {
                return S_LOAD_FAIL("Too many array elements: %d", (int)count);
            }
            if (s_read_values(reader, count, expr.e.array.elements, depth)) {
                return NVX_OP_ERR;
            }
            expr.kind = NVX_ENDPOINTS_EXPR_ARRAY;
            expr.e.array.count = count;
            break;
        }
        case 7: {
            uint16_t count = 0;
            if (s_read_u16(reader, &count)) {
                return NVX_OP_ERR;
            }
            /* The entries are read to move past them and to check them; the record keeps neither
               keys nor indices. Their values still take pool slots and count towards the limit. */
            for (uint16_t i = 0; i < count; ++i) {
                struct nvx_byte_cursor key;
                uint16_t ignored = 0;
                if (s_read_string_ref(reader, &key) || s_read_value(reader, &ignored, depth + 1)) {
                    return NVX_OP_ERR;
                }
            }
            expr.kind = NVX_ENDPOINTS_EXPR_OBJECT;
            break;
        }
        default:
            return S_LOAD_FAIL("Unknown value tag: %d", (int)tag);
    }
    /* Stored last, through the index, once the whole value has been read without error. */
    engine->exprs[index] = expr;
    return NVX_OP_SUCCESS;
}

/* Reads the declared parameters in order and gives each a register. A record holds a type tag, a
   name, an optional default, the required flag and an optional built-in name. */
static int s_load_parameters(struct s_reader *reader) {
    struct nvx_endpoints_bdd_engine *engine = reader->engine;
    uint16_t count = 0;
    if (s_read_u16(reader, &count)) {
        return NVX_OP_ERR;
    }
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t tag = 0;
        struct nvx_byte_cursor name;
        if (s_read_u8(reader, &tag) || tag < 1 || tag > 3 || s_read_string_ref(reader, &name)) {
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        }
        struct nvx_endpoints_parameter *parameter = nvx_endpoints_parameter_new(engine->allocator, name);
        if (!parameter) {
            return NVX_OP_ERR;
        }
        /* Added to the list right after creation, so a failed read further down leaves it to the
           engine's destroy routine. The list holds the pointer, so the fields can still be filled
           in afterwards. */
        if (nvx_array_list_push_back(&engine->parameters, &parameter)) {
            nvx_endpoints_parameter_destroy(parameter);
            return NVX_OP_ERR;
        }
        /* Tags 1 to 3 map to the enum values 0 to 2; the range was checked when the tag was read. */
        parameter->type = (enum nvx_endpoints_parameter_type)(tag - 1);
        uint8_t has_default = 0;
        if (s_read_u8(reader, &has_default)) {
            return NVX_OP_ERR;
        }
        if (has_default) {
            parameter->has_default_value = true;
            if (parameter->type == NVX_ENDPOINTS_PARAMETER_BOOLEAN) {
                uint8_t value = 0;
                if (s_read_u8(reader, &value)) {
                    return NVX_OP_ERR;
                }
                parameter->default_value.type = NVX_ENDPOINTS_VALUE_BOOLEAN;
                parameter->default_value.v.boolean = value != 0;
            } else {
                if (s_read_string_ref(reader, &parameter->default_value.v.owning_cursor_string.cur)) {
                    return NVX_OP_ERR;
                }
                parameter->default_value.type = NVX_ENDPOINTS_VALUE_STRING;
                /* The default's bytes belong to the bytecode, and marking it as a reference keeps
                   the value clean-up from freeing them. */
                parameter->default_value.is_ref = true;
            }
        }
        uint8_t required = 0;
        uint8_t has_built_in = 0;
        if (s_read_u8(reader, &required) || s_read_u8(reader, &has_built_in)) {
            return NVX_OP_ERR;
        }
        parameter->is_required = required != 0;
        if (has_built_in && s_read_string_ref(reader, &parameter->built_in)) {
            return NVX_OP_ERR;
        }
        /* Parameter i owns register i + 1. */
        if (i + 1 > NVX_BDD_MAX_REGS) {
            return NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_PARSING,
                NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET,
                "Too many unique variables in ruleset. Increase NVX_BDD_MAX_REGS.");
        }
        /* Parameter 0 gets register 1 and parameter 127 gets register 128, the last one; a
           parameter at index 128 is refused above. */
        if (s_put_reg(engine, name, (uint32_t)i + 1)) {
            return NVX_OP_ERR;
        }
        /* Condition variables continue after the parameters: with three parameters the last i is 2
           and the next free register is 4. */
        engine->next_reg = (uint32_t)i + 2;
    }
    return NVX_OP_SUCCESS;
}

/* Reads the conditions that nodes refer to by index, so their order has to be kept. A record is a
   marker byte, a function and an optional variable name. */
static int s_load_conditions(struct s_reader *reader) {
    struct nvx_endpoints_bdd_engine *engine = reader->engine;
    uint16_t count = 0;
    if (s_read_u16(reader, &count)) {
        return NVX_OP_ERR;
    }
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t marker = 0;
        /* The fixed marker shows early when an earlier record was read with the wrong length and
           the reader has lost its place. */
        if (s_read_u8(reader, &marker) || marker != 0x10) {
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        }
        struct s_bdd_condition condition = {0};
        /* Reserved before the arguments are read, so the condition's own expression comes ahead of
           them in the pool, as with tagged values. */
        if (s_reserve_expr(engine, &condition.expr_index)) {
            return NVX_OP_ERR;
        }
        struct nvx_endpoints_expr expr;
        memset(&expr, 0, sizeof(expr));
        if (s_read_function(reader, &expr, 0)) {
            return NVX_OP_ERR;
        }
        engine->exprs[condition.expr_index] = expr;
        uint8_t has_assignment = 0;
        if (s_read_u8(reader, &has_assignment)) {
            return NVX_OP_ERR;
        }
        if (has_assignment) {
            /* The name is registered after the function was read, so a condition cannot refer to
               the variable it is about to introduce. */
            if (s_read_string_ref(reader, &condition.assign)) {
                return NVX_OP_ERR;
            }
            const struct s_reg_entry *entry = s_find_reg(engine, condition.assign);
            /* A known name keeps its register, so several conditions can assign one variable, and
               a condition can overwrite a parameter for the rest of the walk. */
            if (entry != NULL) {
                condition.reg = entry->reg;
            } else {
                /* Register 128 can still be handed out; at 129 the register array would be
                   exceeded. */
                if (engine->next_reg > NVX_BDD_MAX_REGS) {
                    return NVX_ENDPOINTS_FAIL(
                        NVX_LS_SDKUTILS_ENDPOINTS_PARSING,
                        NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET,
                        "Too many unique variables in ruleset. Increase NVX_BDD_MAX_REGS.");
                }
                condition.reg = engine->next_reg++;
                if (s_put_reg(engine, condition.assign, condition.reg)) {
                    return NVX_OP_ERR;
                }
            }
        }
        if (nvx_array_list_push_back(&engine->conditions, &condition)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Fills the results, starting with a built-in error at index 0. The bytecode's own results
   therefore start at index 1, and the reference 100000001 means the first of them. */
static int s_load_results(struct s_reader *reader) {
    struct nvx_endpoints_bdd_engine *engine = reader->engine;
    struct s_bdd_result no_match = {.is_error = true};
    if (s_reserve_expr(engine, &no_match.expr_index)) {
        return NVX_OP_ERR;
    }
    engine->exprs[no_match.expr_index].kind = NVX_ENDPOINTS_EXPR_STRING;
    /* The text is a string literal, so the borrowed cursor stays valid without an owner. */
    engine->exprs[no_match.expr_index].e.string = nvx_byte_cursor_from_c_str("No matching rule");
    if (nvx_array_list_push_back(&engine->results, &no_match)) {
        return NVX_OP_ERR;
    }
    uint16_t count = 0;
    if (s_read_u16(reader, &count)) {
        return NVX_OP_ERR;
    }
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t kind = 0;
        if (s_read_u8(reader, &kind)) {
            return NVX_OP_ERR;
        }
        struct s_bdd_result result = {0};
        /* An error result is just its message expression; it has no properties and no headers
           table. */
        if (kind == 0x21) {
            result.is_error = true;
            if (s_read_value(reader, &result.expr_index, 0)) {
                return NVX_OP_ERR;
            }
        } else if (kind == 0x20) {
            uint16_t header_count = 0;
            if (s_read_value(reader, &result.expr_index, 0) || s_read_string_ref(reader, &result.properties) ||
                s_read_u16(reader, &header_count)) {
                return NVX_OP_ERR;
            }
            if (nvx_endpoints_headers_table_init(&result.headers, engine->allocator, header_count)) {
                return NVX_OP_ERR;
            }
            /* Set before the push so that the copy in the list is marked as owning the table. */
            result.has_headers = true;
            /* Owned by the list from here on, so a failure below frees the table; fill the list's copy. */
            if (nvx_array_list_push_back(&engine->results, &result)) {
                nvx_hash_table_clean_up(&result.headers);
                return NVX_OP_ERR;
            }
            /* This pointer stays good through the header loop because nothing is added to the
               results there; a push could move the list's storage. */
            struct s_bdd_result *stored = NULL;
            nvx_array_list_get_at_ptr(&engine->results, (void **)&stored, nvx_array_list_length(&engine->results) - 1);
            for (uint16_t h = 0; h < header_count; ++h) {
                struct nvx_byte_cursor name;
                uint16_t value_count = 0;
                if (s_read_string_ref(reader, &name) || s_read_u16(reader, &value_count)) {
                    return NVX_OP_ERR;
                }
                struct nvx_array_list *indices = nvx_mem_calloc(engine->allocator, 1, sizeof(*indices));
                if (!indices) {
                    return NVX_OP_ERR;
                }
                nvx_array_list_init_dynamic(indices, engine->allocator, value_count, sizeof(uint16_t));
                struct nvx_string *key = nvx_string_new_from_cursor(engine->allocator, &name);
                /* The list goes into the table before its values are read, so a failed read below
                   leaves it to the table's clean-up. If the put fails, the table has taken neither
                   key nor list and both are freed here. */
                if (!key || nvx_hash_table_put(&stored->headers, key, indices, NULL)) {
                    nvx_string_destroy(key);
                    nvx_endpoints_headers_value_destroy(indices);
                    return NVX_OP_ERR;
                }
                for (uint16_t v = 0; v < value_count; ++v) {
                    uint16_t index = 0;
                    /* Header values are ordinary values in the pool; the list keeps their indices
                       in the order read. */
                    if (s_read_value(reader, &index, 0) || nvx_array_list_push_back(indices, &index)) {
                        return NVX_OP_ERR;
                    }
                }
            }
            /* The endpoint is in the list already; falling through to the push below would store
               it twice, with two owners of one headers table. */
            continue;
        } else {
            return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        }
        if (nvx_array_list_push_back(&engine->results, &result)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Reads the root, the node count, the byte size and a padding length, skips the padding and takes
   the node records. Branch targets and condition indices are checked during the walk, not here. */
static int s_load_nodes(struct s_reader *reader) {
    struct nvx_endpoints_bdd_engine *engine = reader->engine;
    uint16_t node_bytes = 0;
    uint8_t padding = 0;
    if (s_read_i32(reader, &engine->root) || s_read_i32(reader, &engine->node_count) ||
        s_read_u16(reader, &node_bytes) || s_read_u8(reader, &padding)) {
        return NVX_OP_ERR;
    }
    /* The upper limit keeps the byte size within 16 bits: 5461 nodes take 65532 bytes, while 5462
       would need 65544. The count is signed in the format, so negative ones are refused too. */
    if (engine->node_count < 0 || engine->node_count > NVX_BDD_MAX_NODES) {
        return S_LOAD_FAIL("Unexpected node count: %d", (int)engine->node_count);
    }
    /* A null result means that fewer bytes were left than the padding asks for. With a padding of
       0 a null pointer is no sign of failure, hence the second test. */
    if (nvx_byte_cursor_advance(&reader->cur, padding).ptr == NULL && padding > 0) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* The stated size must match the count, 36 bytes for 3 nodes, and must be present in the
       input. The copy loop below relies on this and does not check its reads. */
    if ((size_t)node_bytes != (size_t)engine->node_count * sizeof(struct s_bdd_node) || node_bytes > reader->cur.len) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    const uint8_t *bytes = reader->cur.ptr;
    nvx_byte_cursor_advance(&reader->cur, node_bytes);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /* On a little-endian host with suitably aligned bytes the records already have the layout of
       the struct and are used without a copy. That ties the engine to the lifetime of the
       bytecode; other cases fall through to the copy. */
    if (((uintptr_t)bytes % _Alignof(struct s_bdd_node)) == 0) {
        engine->nodes = (const struct s_bdd_node *)(const void *)bytes;
        return NVX_OP_SUCCESS;
    }
#endif
    /* Asks for at least one record, so that a diagram without nodes does not request zero bytes
       and a null result means a failed allocation. */
    engine->owned_nodes = nvx_mem_calloc(engine->allocator, engine->node_count ? (size_t)engine->node_count : 1,
                                         sizeof(struct s_bdd_node));
    if (!engine->owned_nodes) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor node_cur = nvx_byte_cursor_from_array(bytes, node_bytes);
    for (int32_t i = 0; i < engine->node_count; ++i) {
        nvx_byte_cursor_read_le_i32(&node_cur, &engine->owned_nodes[i].condition);
        nvx_byte_cursor_read_le_i32(&node_cur, &engine->owned_nodes[i].high);
        nvx_byte_cursor_read_le_i32(&node_cur, &engine->owned_nodes[i].low);
    }
    engine->nodes = engine->owned_nodes;
    return NVX_OP_SUCCESS;
}

struct nvx_endpoints_bdd_engine *nvx_endpoints_bdd_engine_new_from_bytecode(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor bytecode,
    struct nvx_partitions_config *partitions_config) {
    nvx_reset_error(); /* an out-of-memory error found by a failure below is this load's */
    struct nvx_endpoints_bdd_engine *engine = nvx_mem_calloc(allocator, 1, sizeof(*engine));
    if (!engine) {
        return NULL;
    }
    engine->allocator = allocator;
    /* The engine holds its own reference, which its destroy routine gives back, so the caller may
       release the configuration after this call. */
    engine->partitions = nvx_partitions_config_acquire(partitions_config);
    engine->next_reg = 1;
    nvx_array_list_init_dynamic(&engine->parameters, allocator, 8, sizeof(struct nvx_endpoints_parameter *));
    nvx_array_list_init_dynamic(&engine->conditions, allocator, 16, sizeof(struct s_bdd_condition));
    nvx_array_list_init_dynamic(&engine->results, allocator, 16, sizeof(struct s_bdd_result));
    struct s_reader reader = {.engine = engine, .cur = bytecode};
    uint32_t magic = 0;
    if (!nvx_byte_cursor_read_le32(&reader.cur, &magic) || magic != NVX_BDD_MAGIC) {
        S_LOAD_FAIL("Failed to validate magic number");
        goto fail;
    }
    /* There is no destroy callback for keys because a key is a field of its entry, which the value
       callback frees. */
    if (nvx_hash_table_init(
            &engine->reg_map,
            allocator,
            NVX_BDD_MAX_REGS,
            nvx_hash_byte_cursor_ptr,
            nvx_endpoints_byte_cursor_eq,
            NULL,
            s_reg_entry_destroy)) {
        S_LOAD_FAIL("Failed to create reg map");
        goto fail;
    }
    uint32_t table_length = 0;
    /* The length is compared with the bytes left before the table is cut off, so the string table
       lies wholly inside the bytecode. */
    if (!nvx_byte_cursor_read_le32(&reader.cur, &table_length) || table_length > reader.cur.len) {
        S_LOAD_FAIL("Failed to load string table");
        goto fail;
    }
    /* Must be set before the first string is read, since string references are checked against
       this table. */
    engine->string_table = nvx_byte_cursor_advance(&reader.cur, table_length);
    if (s_read_string_ref(&reader, &engine->header_string)) {
        S_LOAD_FAIL("Failed to load string table");
        goto fail;
    }
    if (s_load_parameters(&reader)) {
        NVX_LOGF_ERROR(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Failed to load parameters");
        goto fail;
    }
    if (s_load_conditions(&reader)) {
        NVX_LOGF_ERROR(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Failed to load conditions");
        goto fail;
    }
    if (nvx_hash_table_get_entry_count(&engine->reg_map) > NVX_BDD_MAX_REGS) {
        NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_PARSING,
            NVX_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET,
            "Too many unique variables in ruleset. Increase NVX_BDD_MAX_REGS.");
        goto fail;
    }
    if (s_load_results(&reader)) {
        NVX_LOGF_ERROR(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Failed to load results");
        goto fail;
    }
    if (s_load_nodes(&reader)) {
        NVX_LOGF_ERROR(NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Failed to load nodes");
        goto fail;
    }
    NVX_LOGF_DEBUG(
        NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
        "BDD engine loaded: %d params, %d conditions, %d results, %d nodes",
        (int)nvx_array_list_length(&engine->parameters),
        (int)nvx_array_list_length(&engine->conditions),
        (int)nvx_array_list_length(&engine->results),
        (int)engine->node_count);
    /* Set up last: the failure path calls the destroy routine directly and does not need a count. */
    nvx_ref_count_init(&engine->ref_count, engine, s_engine_destroy);
    return engine;
fail:
    /* Some failing steps may raise no error of their own; this makes sure the caller finds a
       reason next to the null result. */
    if (nvx_last_error() == 0) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    s_engine_destroy(engine);
    return NULL;
}

/* Defines the engine's acquire and release; dropping the last reference ends in s_engine_destroy
   through the callback given to the reference count. */
NVX_SDKUTILS_DEFINE_REF_COUNTED(nvx_endpoints_bdd_engine)

/* ---- resolution ---- */

struct s_registers {
    const struct nvx_endpoints_bdd_engine *engine;
    /* Indexed by register number, with slot 0 left empty. A value of type NVX_ENDPOINTS_VALUE_ANY,
       which is 0, means unset, so zeroed memory is a full set of unset registers. */
    struct nvx_endpoints_scope_value regs[NVX_BDD_MAX_REGS + 1];
};

/* The evaluator's callback for reading variables. Null means that the variable is unset, or that
   the reference is bad, in which case an error is raised as well. */
static const struct nvx_endpoints_scope_value *s_register_lookup(void *user_data, const struct nvx_endpoints_expr *ref) {
    struct s_registers *registers = user_data;
    uint32_t reg = ref->e.reference.reg;
    /* References loaded from the bytecode carry a register of at least 1. One with 0 knows just
       its name and is looked up in the map. */
    if (reg == 0) {
        const struct s_reg_entry *entry = s_find_reg(registers->engine, ref->e.reference.name);
        if (entry == NULL) {
            NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED,
                "Could not find reference in implementation");
            return NULL;
        }
        reg = entry->reg;
    }
    if (reg < 1 || reg > NVX_BDD_MAX_REGS) {
        S_RESOLVE_FAIL("Variable index out of bounds.");
        return NULL;
    }
    const struct nvx_endpoints_scope_value *value = &registers->regs[reg];
    return value->value.type == NVX_ENDPOINTS_VALUE_ANY ? NULL : value;
}

/* Frees the payloads held by the registers. Values borrowed from the context or from defaults are
   marked as references, so cleaning them frees nothing. */
static void s_registers_clean_up(struct s_registers *registers) {
    for (size_t i = 0; i <= NVX_BDD_MAX_REGS; ++i) {
        nvx_endpoints_value_clean_up(&registers->regs[i].value);
    }
}

/* Sets the starting values: first what the context provides, then defaults for required parameters
   that are still unset. The order matters, because the second step sees a missing value by the
   register's unset type. */
static int s_init_registers(
    const struct nvx_endpoints_bdd_engine *engine,
    const struct nvx_endpoints_request_context *context,
    struct s_registers *registers) {
    for (struct nvx_hash_iter iter = nvx_hash_iter_begin(&context->values); !nvx_hash_iter_done(&iter);
         nvx_hash_iter_next(&iter)) {
        const struct nvx_endpoints_scope_value *entry = iter.element.value;
        const struct s_reg_entry *reg = s_find_reg(engine, entry->name.cur);
        /* A context entry whose name has no register in this diagram is skipped and is not an
           error. */
        if (reg == NULL) {
            continue;
        }
        if (reg->reg < 1 || reg->reg > NVX_BDD_MAX_REGS) {
            return nvx_endpoints_raise_error_keeping_oom(NVX_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED);
        }
        registers->regs[reg->reg].name = nvx_endpoints_non_owning_cursor_create(entry->name.cur);
        /* Shares the payload with the context instead of copying it, so the context has to stay
           unchanged until resolving ends. */
        registers->regs[reg->reg].value = nvx_endpoints_value_as_reference(&entry->value);
    }
    for (size_t i = 0; i < nvx_array_list_length(&engine->parameters); ++i) {
        const struct nvx_endpoints_parameter *parameter = NULL;
        nvx_array_list_get_at(&engine->parameters, &parameter, i);
        struct nvx_endpoints_scope_value *reg = &registers->regs[i + 1];
        /* An optional parameter without a value stays unset here, so conditions can see that it is
           missing, even when it has a default. */
        if (!parameter->is_required || reg->value.type != NVX_ENDPOINTS_VALUE_ANY) {
            continue;
        }
        if (nvx_endpoints_parameter_required_default(parameter, &reg->value)) {
            return NVX_OP_ERR;
        }
        reg->name = nvx_endpoints_non_owning_cursor_create(parameter->name);
    }
    return NVX_OP_SUCCESS;
}

/* Stores a condition's result; the register keeps its own copy so it never points into another register. */
static int s_store_register(
    struct nvx_allocator *allocator,
    struct s_registers *registers,
    const struct s_bdd_condition *condition,
    struct nvx_endpoints_value *value) {
    /* This function takes over the value, so it also has to clean it up when it refuses it. */
    if (condition->reg < 1 || condition->reg > NVX_BDD_MAX_REGS) {
        nvx_endpoints_value_clean_up(value);
        return S_RESOLVE_FAIL("Variable index out of bounds.");
    }
    struct nvx_endpoints_value owned = *value;
    /* A value that is not a reference is simply moved. A failed copy needs no clean-up of the
       original, because a reference owns nothing. */
    if (value->is_ref && nvx_endpoints_value_copy_owned(allocator, value, &owned)) {
        return S_RESOLVE_FAIL("Failed to set assigned variable.");
    }
    struct nvx_endpoints_scope_value *reg = &registers->regs[condition->reg];
    /* The old value goes after the copy was made: the new one may be a reference to this same
       register, as when a variable is reassigned from itself. */
    nvx_endpoints_value_clean_up(&reg->value);
    reg->name = nvx_endpoints_non_owning_cursor_create(condition->assign);
    reg->value = owned;
    return NVX_OP_SUCCESS;
}

/* A reference that names no node of the diagram. */
static int s_bad_node_reference(void) {
    nvx_raise_error(NVX_ERROR_INVALID_INDEX);
    return S_RESOLVE_FAIL("Invalid node reference.");
}

/* Walks the diagram from the root for one request. Past the setup, success and failure alike leave
   through the clean-up at the end, so values stored in registers are released on both. */
int nvx_endpoints_bdd_engine_resolve(
    struct nvx_endpoints_bdd_engine *engine,
    const struct nvx_endpoints_request_context *context,
    struct nvx_endpoints_resolved_endpoint **out_resolved_endpoint) {
    *out_resolved_endpoint = NULL;
    /* Failures below keep a pending out-of-memory error, so one left over from an earlier call has
       to be cleared first. */
    nvx_reset_error();
    if (engine == NULL || context == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (context->add_error != 0) {
        /* A parameter is missing: the rules would pick an endpoint for other parameters than the caller's. */
        return NVX_ENDPOINTS_FAIL(
            NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
            context->add_error,
            "A parameter could not be added to the request context: not resolving without it.");
    }
    struct nvx_allocator *allocator = engine->allocator;
    /* Registers live on the stack: resolution allocates nothing for variables. */
    struct s_registers register_storage;
    /* Zeroing marks the registers as unset, so the clean-up also works when the setup below stops
       halfway. */
    memset(&register_storage, 0, sizeof(register_storage));
    struct s_registers *registers = &register_storage;
    registers->engine = engine;
    int result = NVX_OP_ERR;
    if (s_init_registers(engine, context, registers)) {
        goto done;
    }
    struct nvx_endpoints_eval_context eval = {
        .exprs = engine->exprs,
        .expr_count = engine->expr_count,
        .partitions = engine->partitions,
        .lookup = s_register_lookup,
        .lookup_user_data = registers,
    };
    /* The current reference. At 100000000 and above it is a result; otherwise its size names a
       node and a minus sign swaps that node's branches. */
    int32_t c = engine->root;
    /* A walk visits each node at most once; a longer one has met a cycle. */
    int64_t steps = 0;
    while (true) {
        if (c >= NVX_BDD_RESULT_OFFSET) {
            size_t index = (size_t)(c - NVX_BDD_RESULT_OFFSET);
            /* Compared with the loaded list, which includes the built-in entry: with two results
               in the bytecode, indices 0 to 2 are valid. */
            if (index >= nvx_array_list_length(&engine->results)) {
                S_RESOLVE_FAIL("Result index out of range.");
                goto done;
            }
            const struct s_bdd_result *bdd_result = NULL;
            nvx_array_list_get_at_ptr(&engine->results, (void **)&bdd_result, index);
            result = nvx_endpoints_build_resolved_endpoint(
                allocator,
                &eval,
                bdd_result->is_error,
                bdd_result->expr_index,
                bdd_result->properties,
                bdd_result->has_headers ? &bdd_result->headers : NULL,
                out_resolved_endpoint);
            goto done;
        }
        /* These two end the walk without a result. The caller gets an error of its own kind for
           this, unlike result 0, which produces a resolved error with a message. */
        if (c == 1 || c == -1) {
            NVX_ENDPOINTS_FAIL(
                NVX_LS_SDKUTILS_ENDPOINTS_RESOLVE,
                NVX_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED,
                "No rule matched.");
            goto done;
        }
        /* Zero names no node, and INT32_MIN is kept out because negating it below would overflow.
           With 3 nodes, a fourth step means that a node was visited twice. */
        if (c == 0 || c == INT32_MIN || ++steps > engine->node_count) {
            s_bad_node_reference();
            goto done;
        }
        /* Node numbers count from 1 and the sign is dropped, so 5 and -5 both give index 4. Since
           1 and -1 have ended the walk above, the record at index 0 is not evaluated. */
        int32_t n = (c < 0 ? -c : c) - 1;
        if (n >= engine->node_count) {
            s_bad_node_reference();
            goto done;
        }
        const struct s_bdd_node *node = &engine->nodes[n];
        if (node->condition < 0 || (size_t)node->condition >= nvx_array_list_length(&engine->conditions)) {
            s_bad_node_reference();
            goto done;
        }
        const struct s_bdd_condition *condition = NULL;
        nvx_array_list_get_at_ptr(&engine->conditions, (void **)&condition, (size_t)node->condition);
        struct nvx_endpoints_value value;
        if (nvx_endpoints_resolve_expr(allocator, condition->expr_index, &eval, &value)) {
            S_RESOLVE_FAIL("Failed to resolve expr.");
            goto done;
        }
        /* Read before the value is handed over or cleaned up, because either branch below may
           leave it without its payload. */
        bool truthy = nvx_endpoints_is_value_truthy(&value);
        /* The variable is stored whether or not the condition held, so nodes on the low branch can
           read it too. */
        if (condition->assign.len > 0) {
            if (s_store_register(allocator, registers, condition, &value)) {
                goto done;
            }
        } else {
            nvx_endpoints_value_clean_up(&value);
        }
        /* A positive reference goes high on true and low on false; a negative one does the
           reverse, so -5 with a true condition goes low. The swap holds for this node alone, as
           the next reference brings its own sign. */
        c = ((c >= 0) == truthy) ? node->high : node->low;
    }
done:
    /* Runs after the endpoint has been built, since building it may still read variables from the
       registers. */
    s_registers_clean_up(registers);
    return result;
}
