#ifndef NVX_COMMON_XML_PARSER_H
#define NVX_COMMON_XML_PARSER_H

#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_xml_node;

struct nvx_xml_attribute {
    struct nvx_byte_cursor name;
    struct nvx_byte_cursor value;
};

/* Return NVX_OP_SUCCESS to go on, NVX_OP_ERR (after raising an error) to end the whole parse. */
typedef int(nvx_xml_parser_on_node_encountered_fn)(struct nvx_xml_node *node, void *user_data);

struct nvx_xml_parser_options {
    struct nvx_byte_cursor doc;
    /* 0 means 20. */
    size_t max_depth;
    nvx_xml_parser_on_node_encountered_fn *on_root_encountered;
    void *user_data;
};

/* Callback-driven reader: names, attributes and bodies are cursors into the document; nothing is copied. */
NVX_COMMON_API int nvx_xml_parse(struct nvx_allocator *allocator, const struct nvx_xml_parser_options *options);

/* A node is either traversed or read as body, at most once. */
NVX_COMMON_API int nvx_xml_node_traverse(
    struct nvx_xml_node *node,
    nvx_xml_parser_on_node_encountered_fn *on_node_encountered,
    void *user_data);
NVX_COMMON_API int nvx_xml_node_as_body(struct nvx_xml_node *node, struct nvx_byte_cursor *out_body);
NVX_COMMON_API int nvx_xml_node_as_body_unescaped(
    struct nvx_allocator *allocator,
    struct nvx_xml_node *node,
    struct nvx_byte_buf *out_body);
NVX_COMMON_API int nvx_byte_buf_append_unescaped_xml(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor escaped,
    struct nvx_byte_buf *output);

NVX_COMMON_API struct nvx_byte_cursor nvx_xml_node_get_name(const struct nvx_xml_node *node);
NVX_COMMON_API size_t nvx_xml_node_get_num_attributes(const struct nvx_xml_node *node);
/* Valid only until the next element is loaded: read attributes at the start of the node's callback. */
NVX_COMMON_API struct nvx_xml_attribute nvx_xml_node_get_attribute(const struct nvx_xml_node *node, size_t attribute_index);
NVX_COMMON_API bool nvx_xml_node_is_empty(const struct nvx_xml_node *node);

NVX_EXTERN_C_END

#endif
