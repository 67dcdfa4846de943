#include "test_support.h"

#include <sstream>

#include <nvx/common/logging.h>
#include <nvx/common/xml_parser.h>

#include <functional>
#include <unistd.h>
#include "TempFolder.h"

using namespace nvx_test;

namespace {

using NodeFn = std::function<int(nvx_xml_node *)>;

int s_dispatch(nvx_xml_node *node, void *user_data) {
    return (*static_cast<NodeFn *>(user_data))(node);
}

int Parse(const std::string &doc, NodeFn root, size_t max_depth = 0) {
    nvx_xml_parser_options options = {};
    options.doc = Cur(doc);
    options.max_depth = max_depth;
    options.on_root_encountered = s_dispatch;
    options.user_data = &root;
    return nvx_xml_parse(nvx_default_allocator(), &options);
}

/* Collects "name" or "name=body" for every child of the root. */
std::vector<std::string> ChildBodies(const std::string &doc) {
    std::vector<std::string> seen;
    NodeFn on_child = [&](nvx_xml_node *child) {
        nvx_byte_cursor body;
        if (nvx_xml_node_as_body(child, &body)) {
            return NVX_OP_ERR;
        }
        seen.push_back(Str(nvx_xml_node_get_name(child)) + "=" + Str(body));
        return NVX_OP_SUCCESS;
    };
    NodeFn root = [&](nvx_xml_node *node) { return nvx_xml_node_traverse(node, s_dispatch, &on_child); };
    EXPECT_EQ(Parse(doc, root), NVX_OP_SUCCESS) << doc;
    return seen;
}

}  // namespace

TEST(Xml, ServiceAnswerWithPrologAttributesAndEscapes) {
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE r>\n<!-- leading comment -->\n"
        "<Response xmlns=\"https://example.com/doc/\" id='7'>\n"
        "  <Result><Credentials><AccessKeyId>AK</AccessKeyId><Token>x&lt;y&amp;z&#x20AC;&#65;</Token></Credentials>"
        "</Result>\n"
        "  <!-- a comment with > inside -->\n"
        "  <Empty/>\n"
        "  <RequestId>abc</RequestId>\n"
        "</Response>";
    std::vector<std::string> names;
    std::string token_raw;
    Buf token_text(0);
    std::string xmlns, id;
    bool empty_flag = false;
    NodeFn on_credentials = [&](nvx_xml_node *node) {
        std::string name = Str(nvx_xml_node_get_name(node));
        if (name == "Token") {
            nvx_byte_cursor body;
            nvx_xml_node_as_body(node, &body);
            token_raw = Str(body);
            return nvx_byte_buf_append_unescaped_xml(nvx_default_allocator(), body, token_text.get());
        }
        return NVX_OP_SUCCESS;
    };
    NodeFn on_result = [&](nvx_xml_node *node) { return nvx_xml_node_traverse(node, s_dispatch, &on_credentials); };
    NodeFn on_child = [&](nvx_xml_node *node) {
        std::string name = Str(nvx_xml_node_get_name(node));
        names.push_back(name);
        if (name == "Result") {
            return nvx_xml_node_traverse(node, s_dispatch, &on_result);
        }
        if (name == "Empty/") {
            empty_flag = nvx_xml_node_is_empty(node);
            nvx_byte_cursor body;
            nvx_xml_node_as_body(node, &body);
            EXPECT_EQ(body.len, 0u);
        }
        return NVX_OP_SUCCESS;
    };
    NodeFn root = [&](nvx_xml_node *node) {
        EXPECT_EQ(Str(nvx_xml_node_get_name(node)), "Response");
        EXPECT_EQ(nvx_xml_node_get_num_attributes(node), 2u);
        xmlns = Str(nvx_xml_node_get_attribute(node, 0).value);
        id = Str(nvx_xml_node_get_attribute(node, 1).value);
        return nvx_xml_node_traverse(node, s_dispatch, &on_child);
    };
    ASSERT_EQ(Parse(doc, root), NVX_OP_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"Result", "Empty/", "RequestId"}));
    EXPECT_EQ(xmlns, "https://example.com/doc/");
    EXPECT_EQ(id, "'7'");
    EXPECT_TRUE(empty_flag);
    EXPECT_EQ(token_raw, "x&lt;y&amp;z&#x20AC;&#65;");
    EXPECT_EQ(token_text.str(), "x<y&z\xE2\x82\xAC" "A");
}

TEST(Xml, SelfClosingTagsKeepTheirLastAttributeClean) {
    // The closing '/' belongs to the tag, not to the last attribute, written with or without a blank before it.
    struct {
        const char *doc;
        std::vector<std::string> attributes;
    } const cases[] = {
        {"<r><c x=\"1\"/></r>", {"x=1"}},
        {"<r><c x=\"1\" /></r>", {"x=1"}},
        {"<r><c x=\"1\" y=2/></r>", {"x=1", "y=2"}},
        {"<r><c flag/></r>", {"flag="}},
        {"<r><c x=\"a/b\">t</c></r>", {"x=a/b"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> seen;
        NodeFn on_child = [&](nvx_xml_node *child) {
            for (size_t i = 0; i < nvx_xml_node_get_num_attributes(child); ++i) {
                nvx_xml_attribute attribute = nvx_xml_node_get_attribute(child, i);
                seen.push_back(Str(attribute.name) + "=" + Str(attribute.value));
            }
            return NVX_OP_SUCCESS;
        };
        NodeFn root = [&](nvx_xml_node *node) { return nvx_xml_node_traverse(node, s_dispatch, &on_child); };
        ASSERT_EQ(Parse(c.doc, root), NVX_OP_SUCCESS) << c.doc;
        EXPECT_EQ(seen, c.attributes) << c.doc;
    }
}

TEST(Xml, BodiesMatchNestedElementsOfTheSameNameByDepth) {
    EXPECT_EQ(ChildBodies("<r><a>1<a>2</a><a/>3</a><b>x</b></r>"),
              (std::vector<std::string>{"a=1<a>2</a><a/>3", "b=x"}));
    EXPECT_EQ(ChildBodies("<r><a><!-- </a> --><![CDATA[</a>]]>t</a></r>"),
              (std::vector<std::string>{"a=<!-- </a> --><![CDATA[</a>]]>t"}));
    /* A same-named self-closing child with attributes opens nothing. */
    EXPECT_EQ(ChildBodies("<r><a><a x=\"1\"/></a><b>2</b></r>"),
              (std::vector<std::string>{"a=<a x=\"1\"/>", "b=2"}));
    EXPECT_EQ(ChildBodies("<r><a><a x=\"1\" />t<a\ty='2'/></a><b>2</b></r>"),
              (std::vector<std::string>{"a=<a x=\"1\" />t<a\ty='2'/>", "b=2"}));
    EXPECT_EQ(ChildBodies("<r><a><a x=\"1\"><a/></a></a></r>"),
              (std::vector<std::string>{"a=<a x=\"1\"><a/></a>"}));
    /* The same documents when the children are skipped unread. */
    for (const char *doc : {"<r><a><a x=\"1\"/></a><b>2</b></r>", "<r><a><a x=\"1\" /></a><b>2</b></r>"}) {
        std::vector<std::string> names;
        NodeFn skip = [&](nvx_xml_node *child) {
            names.push_back(Str(nvx_xml_node_get_name(child)));
            return NVX_OP_SUCCESS;
        };
        NodeFn root = [&](nvx_xml_node *node) { return nvx_xml_node_traverse(node, s_dispatch, &skip); };
        EXPECT_EQ(Parse(doc, root), NVX_OP_SUCCESS) << doc;
        EXPECT_EQ(names, (std::vector<std::string>{"a", "b"})) << doc;
    }
    /* The root read whole as a body. */
    std::string root_body;
    NodeFn as_body = [&](nvx_xml_node *node) {
        nvx_byte_cursor body;
        int rc = nvx_xml_node_as_body(node, &body);
        root_body = Str(body);
        return rc;
    };
    EXPECT_EQ(Parse("<a><a x=\"1\"/></a>", as_body), NVX_OP_SUCCESS);
    EXPECT_EQ(root_body, "<a x=\"1\"/>");

    /* python3's xml.etree reads the same children from these documents. */
    const std::vector<std::string> documents = {
        "<r><a><a x=\"1\"/></a><b>2</b></r>", "<r><a><a x=\"1\" />t<a\ty='2'/></a><b>2</b></r>",
        "<r><a><a x=\"1\"><a/></a></a></r>", "<r><a>1<a>2</a><a/>3</a><b>x</b></r>"};
    std::string input;
    std::vector<std::string> ours;
    for (const auto &doc : documents) {
        input += doc + "\n";
        std::string names;
        NodeFn name_child = [&](nvx_xml_node *child) {
            names += Str(nvx_xml_node_get_name(child)) + " ";
            return NVX_OP_SUCCESS;
        };
        NodeFn root = [&](nvx_xml_node *node) { return nvx_xml_node_traverse(node, s_dispatch, &name_child); };
        EXPECT_EQ(Parse(doc, root), NVX_OP_SUCCESS) << doc;
        ours.push_back(names);
    }
    const std::vector<std::string> theirs = PythonLines(
        "import sys, xml.etree.ElementTree as ET\n"
        "for line in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
        "    print(''.join(child.tag + ' ' for child in ET.fromstring(line)))\n",
        input, documents.size());
    EXPECT_EQ(theirs, ours);
}

TEST(Xml, UnprocessedChildrenAreSkippedWholeWithoutRecursion) {
    std::string deep = "<r><deep>";
    for (int i = 0; i < 5000; ++i) {
        deep += "<n>";
    }
    for (int i = 0; i < 5000; ++i) {
        deep += "</n>";
    }
    deep += "</deep><after>ok</after></r>";
    EXPECT_EQ(ChildBodies(deep).back(), "after=ok");

    /* Children the callback ignores are skipped too. */
    NodeFn ignore = [](nvx_xml_node *) { return NVX_OP_SUCCESS; };
    int count = 0;
    NodeFn count_children = [&](nvx_xml_node *) {
        ++count;
        return NVX_OP_SUCCESS;
    };
    NodeFn root = [&](nvx_xml_node *node) { return nvx_xml_node_traverse(node, s_dispatch, &count_children); };
    EXPECT_EQ(Parse("<r><a><b/><c>t</c></a><d/></r>", root), NVX_OP_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Parse("<r>text</r>", ignore), NVX_OP_SUCCESS);
}

TEST(Xml, DepthLimitAndMalformedDocuments) {
    const OmbrelTest::TempFolder folder("nvx_common_xml_");
    const std::string path = (folder / "xml.log").string();
    nvx_logger logger;
    nvx_logger_standard_options options = {NVX_LL_ERROR, path.c_str(), nullptr};
    ASSERT_EQ(nvx_logger_init_noalloc(&logger, nvx_default_allocator(), &options), NVX_OP_SUCCESS);
    nvx_logger_set(&logger);

    std::string nested;
    for (int i = 0; i < 25; ++i) {
        nested += "<e>";
    }
    for (int i = 0; i < 25; ++i) {
        nested += "</e>";
    }
    NodeFn descend;
    descend = [&](nvx_xml_node *node) { return nvx_xml_node_traverse(node, s_dispatch, &descend); };
    EXPECT_EQ(Parse(nested, descend), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_XML);
    /* A larger limit lets the same document through. */
    EXPECT_EQ(Parse(nested, descend, 30), NVX_OP_SUCCESS);

    nvx_logger_set(nullptr);
    nvx_logger_clean_up(&logger);
    FILE *log = fopen(path.c_str(), "r");
    ASSERT_NE(log, nullptr);
    char line[512] = {0};
    bool found = false;
    while (fgets(line, sizeof(line), log)) {
        found = found || strstr(line, "[xml-parser] - XML document exceeds max depth of 20.") != nullptr;
    }
    fclose(log);
    unlink(path.c_str());
    EXPECT_TRUE(found);

    NodeFn traverse_all;
    traverse_all = [&](nvx_xml_node *node) { return nvx_xml_node_traverse(node, s_dispatch, &traverse_all); };
    for (const char *bad : {"", "no markup at all", "> <r/>", "<r><a><!-- never closed", "<r><a>", "<>",
                            "<r><![CDATA[ open"}) {
        nvx_reset_error();
        EXPECT_EQ(Parse(bad, traverse_all), NVX_OP_ERR) << bad;
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_XML) << bad;
    }

    /* A callback's own error passes through. */
    NodeFn failing = [](nvx_xml_node *) { return nvx_raise_error(NVX_ERROR_INVALID_STATE); };
    EXPECT_EQ(Parse("<r/>", failing), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_STATE);
}

TEST(Xml, Unescaping) {
    struct Case {
        const char *escaped;
        bool ok;
        std::string text;
    } cases[] = {
        {"&#x20AC;", true, "\xE2\x82\xAC"},
        {"&#65;&#x1F600;", true, "A\xF0\x9F\x98\x80"},
        {"a&quot;b&apos;c&gt;", true, "a\"b'c>"},
        {"plain", true, "plain"},
        {"&nbsp;", false, ""},
        {"&#xZZ;", false, ""},
        {"&#x110000;", false, ""},
        {"&#;", false, ""},
        // Without a ';' there is no reference: the text stays as written.
        {"x&lt", true, "x&lt"},
        {"x&", true, "x&"},
        {"a&amp;b&lt", true, "a&b&lt"},
        {"&lt x", true, "&lt x"},
    };
    for (const auto &c : cases) {
        Buf out(0);
        nvx_byte_cursor prefix = Cur("[");
        nvx_byte_buf_append_dynamic(out.get(), &prefix);
        int rc = nvx_byte_buf_append_unescaped_xml(nvx_default_allocator(), Cur(c.escaped), out.get());
        EXPECT_EQ(rc == NVX_OP_SUCCESS, c.ok) << c.escaped;
        if (c.ok) {
            EXPECT_EQ(out.str(), "[" + c.text) << c.escaped;
        } else {
            EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_XML);
            EXPECT_EQ(out.str(), "[");
        }
    }
}
