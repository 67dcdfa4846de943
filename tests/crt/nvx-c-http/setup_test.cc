/*
 * Checks the lookups and small predicates that the HTTP library builds on: error texts and codes,
 * method, header, version and status tables, the HPACK static table, syntax checks for parts of a
 * message, and the statistics records. Most tests call a function with literal input and compare
 * the result, expecting the library to be initialised already. One test takes the library down and
 * builds it up again, so it must leave it initialised for whatever runs later in the same process.
 * The check for use before initialisation runs in a child process.
 */
#include "http_test_util.h"

#include <nvx/common/error.h>
#include <nvx/http/private/hpack.h>
#include <nvx/http/private/strutil.h>
#include <nvx/http/statistics.h>

namespace {

using http_test::Cur;
using http_test::Str;

TEST(HttpSetup, ErrorTableAndRetryableCodes) {
    EXPECT_STREQ(
        "nvx-c-http: NVX_ERROR_HTTP_PROTOCOL_ERROR, Protocol rules violated by peer", nvx_error_debug_str(2074));
    // Codes are pinned by number as well as by name, so inserting a new one in the middle of the
    // list, which would shift the later values, fails here.
    EXPECT_EQ(2074, NVX_ERROR_HTTP_PROTOCOL_ERROR);
    EXPECT_EQ(2048, NVX_ERROR_HTTP_UNKNOWN);
    EXPECT_EQ(2097, NVX_ERROR_HTTP_STREAM_MANAGER_ACQUISITION_TIMEOUT);
    EXPECT_STREQ("nvx-c-http: NVX_ERROR_HTTP_UNKNOWN, Encountered an unknown error.", nvx_error_debug_str(2048));
    EXPECT_STREQ("Stream Manager failed to acquire a stream within the defined timeout.", nvx_error_str(2097));
    EXPECT_STREQ("NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT", nvx_error_name(2063));

    // Connection closes and the socket timeout count as worth retrying. A protocol violation or a
    // refused proxy CONNECT does not.
    EXPECT_FALSE(nvx_http_error_code_is_retryable(NVX_ERROR_HTTP_PROXY_CONNECT_FAILED));
    EXPECT_TRUE(nvx_http_error_code_is_retryable(2083));
    EXPECT_TRUE(nvx_http_error_code_is_retryable(NVX_ERROR_HTTP_CONNECTION_CLOSED));
    EXPECT_TRUE(nvx_http_error_code_is_retryable(NVX_ERROR_HTTP_SERVER_CLOSED));
    EXPECT_TRUE(nvx_http_error_code_is_retryable(NVX_IO_SOCKET_TIMEOUT));
    EXPECT_FALSE(nvx_http_error_code_is_retryable(NVX_ERROR_HTTP_PROTOCOL_ERROR));
}

TEST(HttpSetup, LookupTables) {
    // Methods are matched with case. POST is a valid method but has no entry of its own, so it
    // comes back as unknown, just like the misspelt "get".
    EXPECT_EQ(NVX_HTTP_METHOD_UNKNOWN, nvx_http_str_to_method(Cur("get")));
    EXPECT_EQ(NVX_HTTP_METHOD_GET, nvx_http_str_to_method(Cur("GET")));
    EXPECT_EQ(3, nvx_http_str_to_method(Cur("CONNECT")));
    EXPECT_EQ(NVX_HTTP_METHOD_UNKNOWN, nvx_http_str_to_method(Cur("POST")));

    EXPECT_EQ(7, nvx_http_str_to_header_name(Cur("Content-Length")));
    // The lowercase lookup does not fold case: a capital letter makes the name unknown, which is
    // 0. The general lookup above finds the same name as 7.
    EXPECT_EQ(0, nvx_http_lowercase_str_to_header_name(Cur("Content-Length")));
    EXPECT_EQ(7, nvx_http_lowercase_str_to_header_name(Cur("content-length")));
    EXPECT_EQ(NVX_HTTP_HEADER_X_NVZ_ZIBSESSION_TOKEN, nvx_http_str_to_header_name(Cur("X-Nvz-ZibSession-Token")));
    EXPECT_EQ(37, NVX_HTTP_HEADER_X_NVZ_ZIBSESSION_TOKEN);
    EXPECT_EQ(NVX_HTTP_HEADER_METHOD, nvx_http_str_to_header_name(Cur(":method")));
    EXPECT_EQ(0, nvx_http_str_to_header_name(Cur("x-custom")));

    EXPECT_EQ("HTTP/2", Str(nvx_http_version_to_str(NVX_HTTP_VERSION_2)));
    EXPECT_EQ("HTTP/1.1", Str(nvx_http_version_to_str(NVX_HTTP_VERSION_1_1)));
    // A value outside the enumeration must still give a printable text.
    EXPECT_EQ("Unknown", Str(nvx_http_version_to_str(static_cast<nvx_http_version>(7))));

    EXPECT_STREQ("Payload Too Large", nvx_http_status_text(413));
    // Codes without a text give an empty string rather than null, so the result can be printed
    // without a check.
    EXPECT_STREQ("", nvx_http_status_text(418));
    EXPECT_STREQ("", nvx_http_status_text(0));
    EXPECT_STREQ("", nvx_http_status_text(306));
    EXPECT_STREQ("Network Authentication Required", nvx_http_status_text(511));
}

TEST(HttpSetup, CleanUpTearsDownAndInitRebuilds) {
    nvx_http_library_init(nvx_default_allocator()); /* a second init changes nothing */
    nvx_http_library_clean_up();
    // Clean-up also withdraws the error texts, so the same number now gets the general fallback.
    EXPECT_STREQ("Unknown Error Code", nvx_error_debug_str(2074));
    nvx_http_library_clean_up(); /* twice is safe */
    nvx_http_library_init(nvx_default_allocator());
    EXPECT_STREQ("Protocol rules violated by peer", nvx_error_str(2074));
    // The header table must be back as well, not just the error texts.
    EXPECT_EQ(7, nvx_http_str_to_header_name(Cur("content-length")));
    nvx_http_fatal_assert_library_initialized();
}

TEST(HttpSetupDeathTest, UseBeforeInitEndsTheProcess) {
    // The threadsafe style starts the test binary afresh for the child instead of only forking.
    // The clean-up happens in that child, so the library stays initialised in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            nvx_http_library_clean_up();
            nvx_http_fatal_assert_library_initialized();
        },
        "s_library_initialized");
}

TEST(HttpSetup, HpackStaticTable) {
    // When the name matches but the value does not, the index of the name's first entry is
    // returned with found_value false: ":method" with "PUT" gives 2. An unknown name gives 0, and
    // ":METHOD" is unknown because names are compared with case.
    struct Case {
        const char *name;
        const char *value;
        bool search_value;
        size_t index;
        bool found_value;
    } cases[] = {
        {":method", "GET", true, 2, true},
        {":method", "PUT", true, 2, false},
        {":method", "", false, 2, false},
        {":status", "404", true, 13, true},
        {":authority", "", true, 1, false},
        {":path", "/index.html", true, 5, true},
        {"accept-encoding", "gzip, deflate", true, 16, true},
        {"www-authenticate", "x", true, 61, false},
        {"x-unknown", "", true, 0, false},
        {":METHOD", "GET", true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nvx_http_header header = {Cur(c.name), Cur(c.value), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
        // Starts as true so that a lookup which forgets to write the result fails the rows that
        // expect false.
        bool found_value = true;
        EXPECT_EQ(c.index, nvx_hpack_static_table_find(&header, c.search_value, &found_value));
        EXPECT_EQ(c.found_value, found_value);
    }
    EXPECT_EQ(":scheme", Str(nvx_hpack_static_table_get(7)->name));
    EXPECT_EQ("https", Str(nvx_hpack_static_table_get(7)->value));
    // Index 0 is not an entry and 61 is the last one, so the indexes on both sides of the table
    // must be refused.
    EXPECT_EQ(nullptr, nvx_hpack_static_table_get(0));
    EXPECT_EQ(NVX_ERROR_INVALID_INDEX, nvx_last_error());
    EXPECT_EQ(nullptr, nvx_hpack_static_table_get(62));
}

TEST(HttpStrutil, Predicates) {
    EXPECT_EQ("", Str(nvx_strutil_trim_http_whitespace(Cur("   "))));
    EXPECT_EQ("a", Str(nvx_strutil_trim_http_whitespace(Cur("\ta "))));

    EXPECT_TRUE(nvx_strutil_is_http_token(Cur("Content-Type")));
    EXPECT_FALSE(nvx_strutil_is_lowercase_http_token(Cur("Content-Type")));
    EXPECT_TRUE(nvx_strutil_is_lowercase_http_token(Cur("content-type")));
    EXPECT_TRUE(nvx_strutil_is_http_token(Cur("!#$%&'*+-.^_`|~09azAZ")));
    // A token needs at least one character, while an empty field value or reason phrase is
    // accepted below.
    EXPECT_FALSE(nvx_strutil_is_http_token(Cur("")));
    EXPECT_FALSE(nvx_strutil_is_lowercase_http_token(Cur("")));
    // The separators are tried one at a time behind a valid letter, so a failure names the
    // character that was wrongly accepted.
    for (char c : std::string("()<>@,;:\\\"/[]?={} \t")) {
        EXPECT_FALSE(nvx_strutil_is_http_token(Cur(std::string("a") + c))) << c;
    }

    // Spaces and tabs are allowed inside a field value but not at either end. A reason phrase may
    // have them at the ends.
    EXPECT_FALSE(nvx_strutil_is_http_field_value(Cur(" a")));
    EXPECT_FALSE(nvx_strutil_is_http_field_value(Cur("a\t")));
    EXPECT_TRUE(nvx_strutil_is_http_field_value(Cur("")));
    EXPECT_TRUE(nvx_strutil_is_http_field_value(Cur("a b\tc")));
    EXPECT_FALSE(nvx_strutil_is_http_field_value(Cur(std::string("a\x7f"))));
    // The explicit length of 3 keeps the zero byte and the b in the string. A plain literal would
    // end at "a" and be valid.
    EXPECT_FALSE(nvx_strutil_is_http_field_value(Cur(std::string("a\0b", 3))));
    EXPECT_FALSE(nvx_strutil_is_http_field_value(Cur("a\r\nb")));
    EXPECT_TRUE(nvx_strutil_is_http_field_value(Cur("caf\xc3\xa9")));

    EXPECT_TRUE(nvx_strutil_is_http_reason_phrase(Cur("")));
    EXPECT_TRUE(nvx_strutil_is_http_reason_phrase(Cur(" Not Found ")));
    EXPECT_FALSE(nvx_strutil_is_http_reason_phrase(Cur("OK\n")));

    EXPECT_FALSE(nvx_strutil_is_http_request_target(Cur("/a b")));
    EXPECT_TRUE(nvx_strutil_is_http_request_target(Cur("/")));
    // Bytes such as DEL and 0xFF pass in a request target, although DEL is refused in a field
    // value.
    EXPECT_TRUE(nvx_strutil_is_http_request_target(Cur("/\x7f\xff")));
    EXPECT_FALSE(nvx_strutil_is_http_request_target(Cur("")));

    EXPECT_TRUE(nvx_strutil_is_http_pseudo_header_name(Cur(":path")));
    EXPECT_FALSE(nvx_strutil_is_http_pseudo_header_name(Cur("path")));
    EXPECT_FALSE(nvx_strutil_is_http_pseudo_header_name(Cur("")));

    EXPECT_TRUE(nvx_http_header_value_is_secret(Cur("Authorization")));
    EXPECT_TRUE(nvx_http_header_value_is_secret(Cur("proxy-authorization")));
    EXPECT_TRUE(nvx_http_header_value_is_secret(Cur("X-Nvz-Security-Token")));
    EXPECT_TRUE(nvx_http_header_value_is_secret(Cur("x-nvz-zibsession-token")));
    EXPECT_TRUE(nvx_http_header_value_is_secret(Cur("X-Nvx-Cx9-Metadata-Token")));
    // The whole name is compared, so a longer name that merely starts with a secret one is not
    // masked.
    EXPECT_FALSE(nvx_http_header_value_is_secret(Cur("x-nvx-cx9-metadata-token-ttl-seconds")));
    EXPECT_FALSE(nvx_http_header_value_is_secret(Cur("host")));
}

TEST(HttpStatistics, InitAndReset) {
    nvx_crt_statistics_http1_channel h1;
    EXPECT_EQ(0, nvx_crt_statistics_http1_channel_init(&h1));
    EXPECT_EQ(0x200u, h1.category);
    h1.pending_incoming_stream_ms = 5;
    h1.current_outgoing_stream_id = 3;
    // Reset clears the measured values but keeps the category, which identifies the kind of
    // record.
    nvx_crt_statistics_http1_channel_reset(&h1);
    EXPECT_EQ(0x200u, h1.category);
    EXPECT_EQ(0u, h1.pending_incoming_stream_ms);
    EXPECT_EQ(0u, h1.current_outgoing_stream_id);

    nvx_crt_statistics_http2_channel h2;
    nvx_crt_statistics_http2_channel_init(&h2);
    EXPECT_EQ(0x201u, h2.category);
    h2.was_inactive = true;
    h2.pending_outgoing_stream_ms = 9;
    nvx_crt_statistics_http2_channel_reset(&h2);
    EXPECT_EQ(0x201u, h2.category);
    EXPECT_FALSE(h2.was_inactive);
    EXPECT_EQ(0u, h2.pending_outgoing_stream_ms);
}

}  // namespace
