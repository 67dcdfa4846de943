#include <nvx/common/xml_parser.h>

#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>

#include <string.h>

#define DEFAULT_MAX_DEPTH 20
#define MAX_ATTRIBUTES 10
#define MAX_SPLITS (MAX_ATTRIBUTES + 1)
#define MAX_NAME_LEN 256

struct cb_stack_data {
    nvx_xml_parser_on_node_encountered_fn *cb;
    void *user_data;
};

struct xml_parser {
    struct nvx_allocator *allocator;
    struct nvx_byte_cursor doc;
    struct nvx_array_list callback_stack;
    struct nvx_xml_attribute attributes[MAX_ATTRIBUTES];
    size_t attribute_count;
    size_t max_depth;
    int error;
};

struct nvx_xml_node {
    struct xml_parser *parser;
    struct nvx_byte_cursor name;
    struct nvx_xml_attribute *attributes;
    size_t attribute_count;
    struct nvx_byte_cursor doc_at_body;
    bool processed;
    bool is_empty;
};

static int s_invalid(struct xml_parser *parser) {
    NVX_LOGF_ERROR(NVX_LS_COMMON_XML_PARSER, "XML document is invalid.");
    parser->error = NVX_OP_ERR;
    return nvx_raise_error(NVX_ERROR_INVALID_XML);
}

static const uint8_t *s_find_byte(const struct nvx_byte_cursor *cur, uint8_t c) {
    return cur->len ? memchr(cur->ptr, c, cur->len) : NULL;
}

/* Position of the first occurrence of the text in cur, or null. */
static const uint8_t *s_find_text(const struct nvx_byte_cursor *cur, const char *text) {
    struct nvx_byte_cursor needle = nvx_byte_cursor_from_c_str(text);
    struct nvx_byte_cursor found;
    int saved = nvx_last_error();
    if (nvx_byte_cursor_find_exact(cur, &needle, &found) == NVX_OP_SUCCESS) {
        return found.ptr;
    }
    nvx_restore_error(saved);
    return NULL;
}

static bool s_starts_with(const struct nvx_byte_cursor *cur, const char *text) {
    struct nvx_byte_cursor prefix = nvx_byte_cursor_from_c_str(text);
    return nvx_byte_cursor_starts_with(cur, &prefix);
}

static void s_advance_to(struct nvx_byte_cursor *cur, const uint8_t *position) {
    nvx_byte_cursor_advance(cur, (size_t)(position - cur->ptr));
}

static bool s_is_quote(uint8_t c) {
    return c == '"';
}

/* Reads the start tag at the document position (which is a '<') into the node. */
static int s_load_next_node(struct xml_parser *parser, struct nvx_xml_node *node) {
    const uint8_t *open = s_find_byte(&parser->doc, '<');
    const uint8_t *close = s_find_byte(&parser->doc, '>');
    if (!open || !close || close < open) {
        return s_invalid(parser);
    }
    struct nvx_byte_cursor tag = nvx_byte_cursor_from_array(open + 1, (size_t)(close - open - 1));
    s_advance_to(&parser->doc, close + 1);
    if (tag.len == 0) {
        return s_invalid(parser);
    }

    memset(node, 0, sizeof(*node));
    node->parser = parser;
    node->is_empty = tag.ptr[tag.len - 1] == '/';

    struct nvx_byte_cursor pieces[MAX_SPLITS];
    struct nvx_array_list split_list;
    nvx_array_list_init_static(&split_list, pieces, MAX_SPLITS, sizeof(struct nvx_byte_cursor));
    if (nvx_byte_cursor_split_on_char(&tag, ' ', &split_list)) {
        return s_invalid(parser);
    }

    memset(parser->attributes, 0, sizeof(parser->attributes));
    parser->attribute_count = 0;
    nvx_array_list_get_at(&split_list, &node->name, 0);

    for (size_t i = 1; i < nvx_array_list_length(&split_list); ++i) {
        struct nvx_byte_cursor piece;
        nvx_array_list_get_at(&split_list, &piece, i);
        if (node->is_empty && i + 1 == nvx_array_list_length(&split_list)) {
            /*
             * The '/' closing a self-closing tag is not part of the last attribute: without this, <a x="1"/> would
             * give x the value 1"/ and <a x="1" /> an extra attribute named "/".
             */
            piece.len--;
        }
        if (piece.len == 0) {
            /* Several blanks in a row separate nothing. */
            continue;
        }
        struct nvx_byte_cursor parts[2];
        struct nvx_array_list part_list;
        nvx_array_list_init_static(&part_list, parts, 2, sizeof(struct nvx_byte_cursor));
        int saved = nvx_last_error();
        if (nvx_byte_cursor_split_on_char(&piece, '=', &part_list)) {
            /* More than one '=': the piece is dropped. */
            nvx_restore_error(saved);
            continue;
        }
        struct nvx_xml_attribute attribute = {0};
        attribute.name = parts[0];
        if (nvx_array_list_length(&part_list) == 2) {
            attribute.value = nvx_byte_cursor_trim_pred(&parts[1], s_is_quote);
        }
        if (parser->attribute_count < MAX_ATTRIBUTES) {
            parser->attributes[parser->attribute_count++] = attribute;
        }
    }
    node->attributes = parser->attributes;
    node->attribute_count = parser->attribute_count;
    node->doc_at_body = parser->doc;
    return NVX_OP_SUCCESS;
}

/* Skips a comment, character data or processing instruction at the position; returns 1 when one was skipped. */
static int s_skip_special(struct xml_parser *parser) {
    struct {
        const char *start;
        const char *end;
    } constructs[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (size_t i = 0; i < NVX_ARRAY_SIZE(constructs); ++i) {
        if (s_starts_with(&parser->doc, constructs[i].start)) {
            struct nvx_byte_cursor rest = parser->doc;
            nvx_byte_cursor_advance(&rest, strlen(constructs[i].start));
            const uint8_t *end = s_find_text(&rest, constructs[i].end);
            if (!end) {
                s_invalid(parser);
                return -1;
            }
            s_advance_to(&parser->doc, end + strlen(constructs[i].end));
            return 1;
        }
    }
    return 0;
}

/* Finds the node's end tag iteratively (no recursion, whatever the nesting). */
static int s_find_end_of_node(struct nvx_xml_node *node, struct nvx_byte_cursor *out_body) {
    struct xml_parser *parser = node->parser;
    if (node->is_empty) {
        *out_body = nvx_byte_cursor_from_array(parser->doc.ptr, 0);
        return NVX_OP_SUCCESS;
    }
    if (node->name.len > MAX_NAME_LEN || parser->doc.len < node->name.len + 3) {
        return s_invalid(parser);
    }
    uint8_t open_pattern[MAX_NAME_LEN + 1];
    uint8_t close_pattern[MAX_NAME_LEN + 3];
    open_pattern[0] = '<';
    memcpy(open_pattern + 1, node->name.ptr, node->name.len);
    close_pattern[0] = '<';
    close_pattern[1] = '/';
    memcpy(close_pattern + 2, node->name.ptr, node->name.len);
    close_pattern[node->name.len + 2] = '>';
    struct nvx_byte_cursor open_cur = nvx_byte_cursor_from_array(open_pattern, node->name.len + 1);
    struct nvx_byte_cursor close_cur = nvx_byte_cursor_from_array(close_pattern, node->name.len + 3);

    const uint8_t *body_start = parser->doc.ptr;
    size_t depth = 1;
    while (true) {
        const uint8_t *next = s_find_byte(&parser->doc, '<');
        if (!next) {
            return s_invalid(parser);
        }
        s_advance_to(&parser->doc, next);
        int skipped = s_skip_special(parser);
        if (skipped < 0) {
            return NVX_OP_ERR;
        }
        if (skipped) {
            continue;
        }
        if (nvx_byte_cursor_starts_with(&parser->doc, &close_cur)) {
            if (depth == 1) {
                *out_body = nvx_byte_cursor_from_array(body_start, (size_t)(parser->doc.ptr - body_start));
                nvx_byte_cursor_advance(&parser->doc, close_cur.len);
                return NVX_OP_SUCCESS;
            }
            --depth;
            nvx_byte_cursor_advance(&parser->doc, close_cur.len);
            continue;
        }
        if (nvx_byte_cursor_starts_with(&parser->doc, &open_cur) && parser->doc.len > open_cur.len) {
            uint8_t after = parser->doc.ptr[open_cur.len];
            if (after == '\t' || after == '\n' || after == '\r' || after == ' ' || after == '/' || after == '>') {
                /* A same-named child opens a level unless its tag closes itself, attributes or not. */
                const uint8_t *tag_end = s_find_byte(&parser->doc, '>');
                bool self_closing = tag_end && tag_end[-1] == '/';
                if (!self_closing) {
                    ++depth;
                }
            }
        }
        nvx_byte_cursor_advance(&parser->doc, 1);
    }
}

int nvx_xml_node_as_body(struct nvx_xml_node *node, struct nvx_byte_cursor *out_body) {
    NVX_FATAL_ASSERT(!node->processed && "XML node can be traversed, or read as body, but not both.");
    node->processed = true;
    return s_find_end_of_node(node, out_body);
}

int nvx_xml_node_traverse(
    struct nvx_xml_node *node,
    nvx_xml_parser_on_node_encountered_fn *on_node_encountered,
    void *user_data) {
    struct xml_parser *parser = node->parser;
    NVX_FATAL_ASSERT(!node->processed && "XML node can be traversed, or read as body, but not both.");
    NVX_FATAL_ASSERT(on_node_encountered);
    node->processed = true;
    if (node->is_empty) {
        /* A self-closing element has no children; reading on would consume its siblings. */
        return NVX_OP_SUCCESS;
    }

    if (nvx_array_list_length(&parser->callback_stack) >= parser->max_depth) {
        NVX_LOGF_ERROR(NVX_LS_COMMON_XML_PARSER, "XML document exceeds max depth of %zu.", parser->max_depth);
        parser->error = NVX_OP_ERR;
        return nvx_raise_error(NVX_ERROR_INVALID_XML);
    }
    struct cb_stack_data stack_data = {.cb = on_node_encountered, .user_data = user_data};
    nvx_array_list_push_back(&parser->callback_stack, &stack_data);

    while (!parser->error) {
        const uint8_t *next = s_find_byte(&parser->doc, '<');
        if (!next) {
            return s_invalid(parser);
        }
        s_advance_to(&parser->doc, next);
        int skipped = s_skip_special(parser);
        if (skipped < 0) {
            return NVX_OP_ERR;
        }
        if (skipped) {
            continue;
        }
        if (s_starts_with(&parser->doc, "<!")) {
            const uint8_t *end = s_find_byte(&parser->doc, '>');
            if (!end) {
                return s_invalid(parser);
            }
            s_advance_to(&parser->doc, end + 1);
            continue;
        }
        if (s_starts_with(&parser->doc, "</")) {
            const uint8_t *end = s_find_byte(&parser->doc, '>');
            if (!end) {
                return s_invalid(parser);
            }
            s_advance_to(&parser->doc, end + 1);
            nvx_array_list_pop_back(&parser->callback_stack);
            return parser->error;
        }
        if (parser->doc.len < 2 || !s_find_byte(&parser->doc, '>')) {
            return s_invalid(parser);
        }
        struct nvx_xml_node child;
        if (s_load_next_node(parser, &child)) {
            return NVX_OP_ERR;
        }
        if (on_node_encountered(&child, user_data)) {
            parser->error = NVX_OP_ERR;
            return NVX_OP_ERR;
        }
        if (!child.processed) {
            struct nvx_byte_cursor skipped_body;
            if (s_find_end_of_node(&child, &skipped_body)) {
                parser->error = NVX_OP_ERR;
                return NVX_OP_ERR;
            }
        }
    }
    return parser->error;
}

int nvx_xml_parse(struct nvx_allocator *allocator, const struct nvx_xml_parser_options *options) {
    NVX_FATAL_ASSERT(allocator && options && options->on_root_encountered);
    struct xml_parser parser;
    memset(&parser, 0, sizeof(parser));
    parser.allocator = allocator;
    parser.doc = options->doc;
    parser.max_depth = options->max_depth ? options->max_depth : DEFAULT_MAX_DEPTH;
    nvx_array_list_init_dynamic(&parser.callback_stack, allocator, 4, sizeof(struct cb_stack_data));

    /* The prolog: declarations, document types and comments before the root. */
    while (true) {
        const uint8_t *open = s_find_byte(&parser.doc, '<');
        const uint8_t *close = s_find_byte(&parser.doc, '>');
        if (!open || !close || close < open) {
            s_invalid(&parser);
            goto done;
        }
        s_advance_to(&parser.doc, open);
        if (parser.doc.len > 1 && (parser.doc.ptr[1] == '?' || parser.doc.ptr[1] == '!')) {
            const uint8_t *end = s_find_byte(&parser.doc, '>');
            s_advance_to(&parser.doc, end + 1);
            continue;
        }
        break;
    }

    struct cb_stack_data root = {.cb = options->on_root_encountered, .user_data = options->user_data};
    nvx_array_list_push_back(&parser.callback_stack, &root);

    struct nvx_xml_node root_node;
    if (s_load_next_node(&parser, &root_node)) {
        goto done;
    }
    if (options->on_root_encountered(&root_node, options->user_data)) {
        parser.error = NVX_OP_ERR;
        goto done;
    }
    if (!root_node.processed) {
        struct nvx_byte_cursor skipped_body;
        s_find_end_of_node(&root_node, &skipped_body);
    }

done:
    nvx_array_list_clean_up(&parser.callback_stack);
    return parser.error;
}

int nvx_xml_node_as_body_unescaped(
    struct nvx_allocator *allocator,
    struct nvx_xml_node *node,
    struct nvx_byte_buf *out_body) {
    struct nvx_byte_cursor body;
    if (nvx_xml_node_as_body(node, &body)) {
        return NVX_OP_ERR;
    }
    return nvx_byte_buf_append_unescaped_xml(allocator, body, out_body);
}

static size_t s_encode_utf8(uint32_t code_point, uint8_t *out) {
    if (code_point < 0x80) {
        out[0] = (uint8_t)code_point;
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = (uint8_t)(0xC0 | (code_point >> 6));
        out[1] = (uint8_t)(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point <= 0xFFFF) {
        out[0] = (uint8_t)(0xE0 | (code_point >> 12));
        out[1] = (uint8_t)(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = (uint8_t)(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = (uint8_t)(0xF0 | (code_point >> 18));
    out[1] = (uint8_t)(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = (uint8_t)(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = (uint8_t)(0x80 | (code_point & 0x3F));
    return 4;
}

/* Parses "#x1F" / "#65"; false when the digits do not parse or exceed U+10FFFF. */
static bool s_parse_char_ref(struct nvx_byte_cursor name, uint32_t *code_point) {
    nvx_byte_cursor_advance(&name, 1);
    uint64_t value = 0;
    int result;
    if (name.len > 0 && (name.ptr[0] == 'x' || name.ptr[0] == 'X')) {
        nvx_byte_cursor_advance(&name, 1);
        result = nvx_byte_cursor_utf8_parse_u64_hex(name, &value);
    } else {
        result = nvx_byte_cursor_utf8_parse_u64(name, &value);
    }
    if (result || value > 0x10FFFF) {
        return false;
    }
    *code_point = (uint32_t)value;
    return true;
}

int nvx_byte_buf_append_unescaped_xml(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor escaped,
    struct nvx_byte_buf *output) {
    struct nvx_byte_buf unescaped;
    nvx_byte_buf_init(&unescaped, allocator, escaped.len);
    int saved_error = nvx_last_error();

    while (escaped.len > 0) {
        const uint8_t *amp = s_find_byte(&escaped, '&');
        if (!amp) {
            nvx_byte_buf_write(&unescaped, escaped.ptr, escaped.len);
            break;
        }
        nvx_byte_buf_write(&unescaped, escaped.ptr, (size_t)(amp - escaped.ptr));
        s_advance_to(&escaped, amp + 1);
        const uint8_t *semicolon = s_find_byte(&escaped, ';');
        if (!semicolon) {
            /* No ';' follows: not a reference, the text stays as written. */
            nvx_byte_buf_write(&unescaped, amp, escaped.len + 1);
            break;
        }
        struct nvx_byte_cursor name =
            nvx_byte_cursor_from_array(escaped.ptr, (size_t)(semicolon - escaped.ptr));

        uint8_t replacement[4];
        size_t replacement_len = 0;
        uint32_t code_point = 0;
        if (nvx_byte_cursor_eq_c_str(&name, "lt")) {
            replacement[replacement_len++] = '<';
        } else if (nvx_byte_cursor_eq_c_str(&name, "gt")) {
            replacement[replacement_len++] = '>';
        } else if (nvx_byte_cursor_eq_c_str(&name, "amp")) {
            replacement[replacement_len++] = '&';
        } else if (nvx_byte_cursor_eq_c_str(&name, "quot")) {
            replacement[replacement_len++] = '"';
        } else if (nvx_byte_cursor_eq_c_str(&name, "apos")) {
            replacement[replacement_len++] = '\'';
        } else if (name.len >= 2 && name.ptr[0] == '#' && s_parse_char_ref(name, &code_point)) {
            replacement_len = s_encode_utf8(code_point, replacement);
        } else {
            nvx_byte_buf_clean_up(&unescaped);
            return nvx_raise_error(NVX_ERROR_INVALID_XML);
        }
        /* A reference is never shorter than its replacement, so the scratch buffer suffices. */
        nvx_byte_buf_write(&unescaped, replacement, replacement_len);
        s_advance_to(&escaped, semicolon + 1);
    }
    nvx_restore_error(saved_error);

    struct nvx_byte_cursor result = nvx_byte_cursor_from_buf(&unescaped);
    int rc = nvx_byte_buf_reserve_relative(output, result.len);
    if (rc == NVX_OP_SUCCESS) {
        rc = nvx_byte_buf_append(output, &result);
    }
    nvx_byte_buf_clean_up(&unescaped);
    return rc;
}

struct nvx_byte_cursor nvx_xml_node_get_name(const struct nvx_xml_node *node) {
    return node->name;
}

size_t nvx_xml_node_get_num_attributes(const struct nvx_xml_node *node) {
    return node->attribute_count;
}

struct nvx_xml_attribute nvx_xml_node_get_attribute(const struct nvx_xml_node *node, size_t attribute_index) {
    if (attribute_index >= node->attribute_count) {
        nvx_raise_error(NVX_ERROR_INVALID_INDEX);
        NVX_FATAL_ASSERT(attribute_index < node->attribute_count);
    }
    return node->attributes[attribute_index];
}

bool nvx_xml_node_is_empty(const struct nvx_xml_node *node) {
    return node->is_empty;
}
