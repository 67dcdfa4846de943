#include "test_support.h"

#include <nvx/common/array_list.h>
#include <nvx/common/uri.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace nvx_test;

namespace {

struct Parsed {
    std::string scheme, authority, user, password, host;
    uint32_t port = 0;
    std::string path, query, path_and_query;
    std::vector<std::pair<std::string, std::string>> params;
};

int ParseUri(const std::string &text, Parsed *out) {
    nvx_uri uri;
    nvx_byte_cursor cur = Cur(text);
    if (nvx_uri_init_parse(&uri, nvx_default_allocator(), &cur)) {
        EXPECT_EQ(uri.uri_str.buffer, nullptr);
        nvx_uri_clean_up(&uri);
        return NVX_OP_ERR;
    }
    out->scheme = Str(*nvx_uri_scheme(&uri));
    out->authority = Str(*nvx_uri_authority(&uri));
    out->user = Str(uri.user);
    out->password = Str(uri.password);
    out->host = Str(*nvx_uri_host_name(&uri));
    out->port = nvx_uri_port(&uri);
    out->path = Str(*nvx_uri_path(&uri));
    out->query = Str(*nvx_uri_query_string(&uri));
    out->path_and_query = Str(*nvx_uri_path_and_query(&uri));
    nvx_array_list list;
    nvx_array_list_init_dynamic(&list, nvx_default_allocator(), 1, sizeof(nvx_uri_param));
    EXPECT_EQ(nvx_uri_query_string_params(&uri, &list), NVX_OP_SUCCESS);
    for (size_t i = 0; i < nvx_array_list_length(&list); ++i) {
        nvx_uri_param param;
        nvx_array_list_get_at(&list, &param, i);
        out->params.emplace_back(Str(param.key), Str(param.value));
    }
    nvx_array_list_clean_up(&list);
    nvx_uri_clean_up(&uri);
    return NVX_OP_SUCCESS;
}

std::vector<std::string> SplitTabs(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, '\t')) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == '\t') {
        fields.emplace_back();
    }
    return fields;
}

}  // namespace

TEST(Uri, FullUriSplitsIntoEveryPart) {
    Parsed p;
    ASSERT_EQ(ParseUri("https://alice:se:cret@example.com:8443/a/b?x=1&y=2", &p), NVX_OP_SUCCESS);
    EXPECT_EQ(p.scheme, "https");
    EXPECT_EQ(p.authority, "alice:se:cret@example.com:8443");
    EXPECT_EQ(p.user, "alice");
    EXPECT_EQ(p.password, "se:cret");
    EXPECT_EQ(p.host, "example.com");
    EXPECT_EQ(p.port, 8443u);
    EXPECT_EQ(p.path, "/a/b");
    EXPECT_EQ(p.query, "x=1&y=2");
    EXPECT_EQ(p.path_and_query, "/a/b?x=1&y=2");
    EXPECT_EQ(p.params, (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", "2"}}));
}

TEST(Uri, SplittingRulesOfTheParser) {
    struct Case {
        const char *text;
        const char *scheme, *authority, *host;
        uint32_t port;
        const char *path, *query, *path_and_query;
    } cases[] = {
        {"example.com:80/path", "", "example.com:80", "example.com", 80, "/path", "", "/path"},
        {"/only/path?q", "", "", "", 0, "/only/path", "q", "/only/path?q"},
        {"?a=1", "", "", "", 0, "", "a=1", "?a=1"},
        {"http://[::1]", "http", "[::1]", "::1", 0, "", "", ""},
        {"http://[::1]:8080/x", "http", "[::1]:8080", "::1", 8080, "/x", "", "/x"},
        {"http://host:", "http", "host:", "host", 0, "", "", ""},
        {"http://host:99999", "http", "host:99999", "host", 99999, "", "", ""},
        {"http://host/p#frag?x", "http", "host", "host", 0, "/p#frag", "x", "/p#frag?x"},
        {"http://host?x=/y", "http", "host?x=", "host?x=", 0, "/y", "", "/y"},
        {"http://host?", "http", "host", "host", 0, "", "", "?"},
        {"host", "", "host", "host", 0, "", "", ""},
        /* A colon inside a path is no scheme: only a letter, then letters, digits, "+-.", make one. */
        {"/a:/b", "", "", "", 0, "/a:/b", "", "/a:/b"},
        {"/docs/x:/y?q", "", "", "", 0, "/docs/x:/y", "q", "/docs/x:/y?q"},
        {"svc+v2.x-y://h/p", "svc+v2.x-y", "h", "h", 0, "/p", "", "/p"},
    };
    for (const auto &c : cases) {
        Parsed p;
        ASSERT_EQ(ParseUri(c.text, &p), NVX_OP_SUCCESS) << c.text;
        EXPECT_EQ(p.scheme, c.scheme) << c.text;
        EXPECT_EQ(p.authority, c.authority) << c.text;
        EXPECT_EQ(p.host, c.host) << c.text;
        EXPECT_EQ(p.port, c.port) << c.text;
        EXPECT_EQ(p.path, c.path) << c.text;
        EXPECT_EQ(p.query, c.query) << c.text;
        EXPECT_EQ(p.path_and_query, c.path_and_query) << c.text;
    }

    /* A trailing "?" keeps a position for the empty query. */
    nvx_uri uri;
    nvx_byte_cursor text = Cur("http://host/p?");
    ASSERT_EQ(nvx_uri_init_parse(&uri, nvx_default_allocator(), &text), NVX_OP_SUCCESS);
    EXPECT_NE(uri.query_string.ptr, nullptr);
    EXPECT_EQ(uri.query_string.len, 0u);
    nvx_uri_clean_up_secure(&uri);
    nvx_uri_clean_up(&uri);

    text = Cur("http://host/p");
    ASSERT_EQ(nvx_uri_init_parse(&uri, nvx_default_allocator(), &text), NVX_OP_SUCCESS);
    EXPECT_EQ(uri.query_string.ptr, nullptr);
    nvx_uri_clean_up(&uri);
}

TEST(Uri, MalformedTextsFail) {
    for (const char *text : {"", "http://", "http:/x", "http://[::1/x", "http://host:4294967296/", "http://host:8a/",
                             "http://host:-1", "http://u@[::1:80"}) {
        Parsed p;
        EXPECT_EQ(ParseUri(text, &p), NVX_OP_ERR) << text;
        EXPECT_EQ(nvx_last_error(), NVX_ERROR_MALFORMED_INPUT_STRING) << text;
    }
    Parsed p;
    EXPECT_EQ(ParseUri("http://host:4294967295/", &p), NVX_OP_SUCCESS);
    EXPECT_EQ(p.port, 4294967295u);
}

TEST(Uri, QueryParameterIteration) {
    nvx_byte_cursor query = Cur("a=1&&b=&c&d=x=y");
    nvx_uri_param param = {};
    std::vector<std::pair<std::string, std::string>> seen;
    while (nvx_query_string_next_param(query, &param)) {
        seen.emplace_back(Str(param.key), Str(param.value));
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", ""}, {"c", ""}, {"d", "x=y"}}));

    nvx_uri_param storage[2];
    nvx_array_list fixed;
    nvx_array_list_init_static(&fixed, storage, 2, sizeof(nvx_uri_param));
    EXPECT_EQ(nvx_query_string_params(query, &fixed), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_LIST_EXCEEDS_MAX_SIZE);
}

TEST(Uri, BuilderWritesAndParsesTheText) {
    nvx_uri_param params[] = {{Cur("a"), Cur("1")}, {Cur("b"), Cur("2")}};
    nvx_array_list list;
    nvx_array_list_init_static_from_initialized(&list, params, 2, sizeof(nvx_uri_param));
    nvx_uri_builder_options options = {};
    options.scheme = Cur("http");
    options.host_name = Cur("h");
    options.port = 443;
    options.path = Cur("/p");
    options.query_params = &list;
    nvx_uri uri;
    ASSERT_EQ(nvx_uri_init_from_builder_options(&uri, nvx_default_allocator(), &options), NVX_OP_SUCCESS);
    EXPECT_EQ(Str(uri.uri_str), "http://h:443/p?a=1&b=2");
    EXPECT_EQ(nvx_uri_port(&uri), 443u);
    EXPECT_LE(uri.uri_str.len, uri.uri_str.capacity);
    nvx_uri_clean_up(&uri);

    nvx_array_list empty_list;
    nvx_array_list_init_dynamic(&empty_list, nvx_default_allocator(), 0, sizeof(nvx_uri_param));
    options.query_params = &empty_list;
    options.port = 0;
    ASSERT_EQ(nvx_uri_init_from_builder_options(&uri, nvx_default_allocator(), &options), NVX_OP_SUCCESS);
    EXPECT_EQ(Str(uri.uri_str), "http://h/p");
    nvx_uri_clean_up(&uri);

    options.query_string = Cur("x=1");
    EXPECT_EQ(nvx_uri_init_from_builder_options(&uri, nvx_default_allocator(), &options), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_INVALID_ARGUMENT);
    options.query_params = nullptr;
    ASSERT_EQ(nvx_uri_init_from_builder_options(&uri, nvx_default_allocator(), &options), NVX_OP_SUCCESS);
    EXPECT_EQ(Str(uri.uri_str), "http://h/p?x=1");
    EXPECT_EQ(Str(uri.query_string), "x=1");
    nvx_uri_clean_up(&uri);
    nvx_array_list_clean_up(&empty_list);
}

TEST(Uri, PercentEncodingAndDecoding) {
    std::string text = "a b/~";
    nvx_byte_cursor cur = Cur(text);
    Buf path(0), param(0);
    ASSERT_EQ(nvx_byte_buf_append_encoding_uri_path(path.get(), &cur), NVX_OP_SUCCESS);
    ASSERT_EQ(nvx_byte_buf_append_encoding_uri_param(param.get(), &cur), NVX_OP_SUCCESS);
    EXPECT_EQ(path.str(), "a%20b/~");
    EXPECT_EQ(param.str(), "a%20b%2F~");
    std::string special = "+\xC3\xA9-._";
    nvx_byte_cursor special_cur = Cur(special);
    Buf encoded(0);
    nvx_byte_buf_append_encoding_uri_param(encoded.get(), &special_cur);
    EXPECT_EQ(encoded.str(), "%2B%C3%A9-._");

    Buf decoded(0);
    nvx_byte_cursor escapes = Cur("%2F%2f+");
    ASSERT_EQ(nvx_byte_buf_append_decoding_uri(decoded.get(), &escapes), NVX_OP_SUCCESS);
    EXPECT_EQ(decoded.str(), "//+");
    Buf partial(0);
    nvx_byte_cursor bad = Cur("ok%4");
    EXPECT_EQ(nvx_byte_buf_append_decoding_uri(partial.get(), &bad), NVX_OP_ERR);
    EXPECT_EQ(nvx_last_error(), NVX_ERROR_MALFORMED_INPUT_STRING);
    EXPECT_EQ(partial.str(), "ok");
    nvx_byte_cursor bad_hex = Cur("%zz");
    EXPECT_EQ(nvx_byte_buf_append_decoding_uri(partial.get(), &bad_hex), NVX_OP_ERR);

    uint8_t storage[4];
    nvx_byte_buf borrowed = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    EXPECT_EQ(nvx_byte_buf_append_encoding_uri_param(&borrowed, &cur), NVX_OP_ERR);
}

/* Checks the parser against python3's urllib.parse for URIs on which the two agree by design. */
TEST(Uri, AgreesWithPythonUrllibParse) {
    const std::vector<std::string> uris = {
        "https://alice:secret@example.com:8443/a/b?x=1&y=2",
        "http://example.com/",
        "http://example.com",
        "https://example.com/path/to/object?list-type=2&prefix=logs&delimiter=",
        "http://user@host.internal:8080/p?k=v",
        "http://[::1]:8080/x?z=1",
        "http://[fe80::1]/",
        "http://host:/p",
        "https://bucket.zib.example.com/key%20name?versionId=3&acl",
        "http://169.254.169.254/latest/meta-data/",
        "http://h?a=1&&b=&c",
        "http://h/p?",
        "ftp://u:p@h:21/file.txt",
    };
    std::string list;
    for (const auto &u : uris) {
        list += u + "\n";
    }
    int exit_code = -1;
    std::string output = RunPython(
        "import sys\n"
        "from urllib.parse import urlsplit, parse_qsl\n"
        "for line in open(sys.argv[1]):\n"
        "    u = line.rstrip('\\n')\n"
        "    s = urlsplit(u)\n"
        "    port = s.port if s.port is not None else 0\n"
        "    pairs = parse_qsl(s.query, keep_blank_values=True)\n"
        "    fields = [s.scheme, s.netloc, s.hostname or '', str(port), s.path, s.query,\n"
        "              s.username or '', s.password or '', '&'.join(k + '=' + v for k, v in pairs)]\n"
        "    print('\\t'.join(fields))\n",
        list, &exit_code);
    ASSERT_EQ(exit_code, 0) << "python3 with urllib.parse is required for this test";

    std::istringstream lines(output);
    std::string line;
    size_t index = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(index, uris.size());
        const std::string &uri = uris[index++];
        std::vector<std::string> expected = SplitTabs(line);
        ASSERT_EQ(expected.size(), 9u) << line;
        Parsed p;
        ASSERT_EQ(ParseUri(uri, &p), NVX_OP_SUCCESS) << uri;
        EXPECT_EQ(p.scheme, expected[0]) << uri;
        EXPECT_EQ(p.authority, expected[1]) << uri;
        EXPECT_EQ(p.host, expected[2]) << uri;
        EXPECT_EQ(std::to_string(p.port), expected[3]) << uri;
        EXPECT_EQ(p.path, expected[4]) << uri;
        EXPECT_EQ(p.query, expected[5]) << uri;
        EXPECT_EQ(p.user, expected[6]) << uri;
        EXPECT_EQ(p.password, expected[7]) << uri;
        std::string pairs;
        for (const auto &[k, v] : p.params) {
            pairs += (pairs.empty() ? "" : "&") + k + "=" + v;
        }
        /* parse_qsl decodes escapes; none of the table's queries has any. */
        EXPECT_EQ(pairs, expected[8]) << uri;
    }
    EXPECT_EQ(index, uris.size());
}
