#include "http_test_util.h"

#include <nvx/common/string.h>
#include <nvx/http/request_response.h>

#include <utility>

namespace {

using http_test::Cur;
using http_test::Str;

class Headers : public ::testing::Test {
  protected:
    void SetUp() override { headers_ = nvx_http_headers_new(nvx_default_allocator()); }
    void TearDown() override { nvx_http_headers_release(headers_); }

    std::vector<std::pair<std::string, std::string>> All() const {
        std::vector<std::pair<std::string, std::string>> all;
        for (size_t i = 0; i < nvx_http_headers_count(headers_); ++i) {
            nvx_http_header header;
            EXPECT_EQ(0, nvx_http_headers_get_index(headers_, i, &header));
            all.emplace_back(Str(header.name), Str(header.value));
        }
        return all;
    }

    using List = std::vector<std::pair<std::string, std::string>>;
    nvx_http_headers *headers_ = nullptr;
};

TEST_F(Headers, PseudoHeadersStayInFront) {
    ASSERT_EQ(0, nvx_http_headers_add(headers_, Cur(":method"), Cur("GET")));
    ASSERT_EQ(0, nvx_http_headers_add(headers_, Cur("accept"), Cur("*/*")));
    ASSERT_EQ(0, nvx_http_headers_add(headers_, Cur(":path"), Cur("/")));
    EXPECT_EQ((List{{":path", "/"}, {":method", "GET"}, {"accept", "*/*"}}), All());
}

TEST_F(Headers, SetReplacesEveryEarlierHeaderOfTheName) {
    nvx_http_headers_add(headers_, Cur("content-type"), Cur("a"));
    nvx_http_headers_add(headers_, Cur("x"), Cur("1"));
    nvx_http_headers_add(headers_, Cur("Content-Type"), Cur("b"));
    ASSERT_EQ(0, nvx_http_headers_set(headers_, Cur("Content-Type"), Cur("c")));
    EXPECT_EQ((List{{"x", "1"}, {"Content-Type", "c"}}), All());

    nvx_http_headers_clear(headers_);
    nvx_http_headers_add(headers_, Cur(":method"), Cur("GET"));
    ASSERT_EQ(0, nvx_http_headers_set(headers_, Cur(":method"), Cur("PUT")));
    EXPECT_EQ((List{{":method", "PUT"}}), All());

    /* A set pseudo-header goes to the front; the old one, which moved back, is erased. */
    nvx_http_headers_add(headers_, Cur(":path"), Cur("/a"));
    nvx_http_headers_add(headers_, Cur("h"), Cur("v"));
    ASSERT_EQ(0, nvx_http_headers_set(headers_, Cur(":path"), Cur("/b")));
    EXPECT_EQ((List{{":path", "/b"}, {":method", "PUT"}, {"h", "v"}}), All());

    /* The new value may point into the header being replaced. */
    nvx_http_header old;
    ASSERT_EQ(0, nvx_http_headers_get_index(headers_, 2, &old));
    ASSERT_EQ(0, nvx_http_headers_set(headers_, old.name, old.value));
    EXPECT_EQ((List{{":path", "/b"}, {":method", "PUT"}, {"h", "v"}}), All());
}

TEST_F(Headers, ValuesAreTrimmedAndNamesRequired) {
    nvx_http_headers_add(headers_, Cur("a"), Cur("  v \t"));
    nvx_http_headers_add(headers_, Cur("b"), Cur(" \t "));
    EXPECT_EQ((List{{"a", "v"}, {"b", ""}}), All());
    EXPECT_EQ(-1, nvx_http_headers_add(headers_, Cur(""), Cur("v")));
    EXPECT_EQ(NVX_ERROR_HTTP_INVALID_HEADER_NAME, nvx_last_error());
    EXPECT_EQ(2u, nvx_http_headers_count(headers_));
}

TEST_F(Headers, AddArrayRollsBackOnFailure) {
    nvx_http_headers_add(headers_, Cur("keep"), Cur("1"));
    nvx_http_header array[] = {
        {Cur("a"), Cur("1"), NVX_HTTP_HEADER_COMPRESSION_NO_CACHE},
        {Cur("b"), Cur("2"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE},
        {Cur(""), Cur("3"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE},
    };
    EXPECT_EQ(-1, nvx_http_headers_add_array(headers_, array, 3));
    EXPECT_EQ((List{{"keep", "1"}}), All());
    ASSERT_EQ(0, nvx_http_headers_add_array(headers_, array, 2));
    nvx_http_header stored;
    nvx_http_headers_get_index(headers_, 1, &stored);
    EXPECT_EQ(NVX_HTTP_HEADER_COMPRESSION_NO_CACHE, stored.compression);
}

TEST_F(Headers, LookupAndErase) {
    nvx_http_headers_add(headers_, Cur("X-Multi"), Cur("a"));
    nvx_http_headers_add(headers_, Cur("other"), Cur("o"));
    nvx_http_headers_add(headers_, Cur("x-multi"), Cur("b"));

    nvx_byte_cursor value;
    ASSERT_EQ(0, nvx_http_headers_get(headers_, Cur("X-MULTI"), &value));
    EXPECT_EQ("a", Str(value));
    nvx_byte_cursor untouched = Cur("untouched");
    value = untouched;
    EXPECT_EQ(-1, nvx_http_headers_get(headers_, Cur("missing"), &value));
    EXPECT_EQ(NVX_ERROR_HTTP_HEADER_NOT_FOUND, nvx_last_error());
    EXPECT_EQ("untouched", Str(value));

    nvx_string *joined = nvx_http_headers_get_all(headers_, Cur("x-multi"));
    ASSERT_NE(nullptr, joined);
    EXPECT_STREQ("a, b", nvx_string_c_str(joined));
    nvx_string_destroy(joined);
    EXPECT_EQ(nullptr, nvx_http_headers_get_all(headers_, Cur("missing")));
    EXPECT_EQ(NVX_ERROR_HTTP_HEADER_NOT_FOUND, nvx_last_error());

    EXPECT_TRUE(nvx_http_headers_has(headers_, Cur("OTHER")));
    EXPECT_EQ(-1, nvx_http_headers_erase_value(headers_, Cur("x-multi"), Cur("B")));
    EXPECT_EQ(0, nvx_http_headers_erase_value(headers_, Cur("x-multi"), Cur("b")));
    EXPECT_EQ(0, nvx_http_headers_erase(headers_, Cur("X-MULTI")));
    EXPECT_EQ((List{{"other", "o"}}), All());
    EXPECT_EQ(-1, nvx_http_headers_erase(headers_, Cur("x-multi")));
    EXPECT_EQ(NVX_ERROR_HTTP_HEADER_NOT_FOUND, nvx_last_error());

    nvx_http_header out;
    EXPECT_EQ(-1, nvx_http_headers_get_index(headers_, 1, &out));
    EXPECT_EQ(NVX_ERROR_INVALID_INDEX, nvx_last_error());
    EXPECT_EQ(-1, nvx_http_headers_erase_index(headers_, 1));
    EXPECT_EQ(NVX_ERROR_INVALID_INDEX, nvx_last_error());
    EXPECT_EQ(0, nvx_http_headers_erase_index(headers_, 0));
    EXPECT_EQ(0u, nvx_http_headers_count(headers_));
    EXPECT_EQ(-1, nvx_http_headers_erase_value(headers_, Cur("other"), Cur("o")));
}

TEST_F(Headers, ManyHeadersGrowAndShareByReference) {
    for (int i = 0; i < 100; ++i) {
        std::string name = "h" + std::to_string(i);
        ASSERT_EQ(0, nvx_http_headers_add(headers_, Cur(name), Cur(std::to_string(i))));
    }
    nvx_http_headers_acquire(headers_);
    nvx_http_headers_release(headers_);
    nvx_byte_cursor value;
    ASSERT_EQ(0, nvx_http_headers_get(headers_, Cur("H99"), &value));
    EXPECT_EQ("99", Str(value));
    nvx_http_headers_release(nullptr);
}

TEST_F(Headers, Http2PseudoHeaderAccessors) {
    ASSERT_EQ(0, nvx_http2_headers_set_request_method(headers_, Cur("GET")));
    ASSERT_EQ(0, nvx_http2_headers_set_request_scheme(headers_, Cur("https")));
    ASSERT_EQ(0, nvx_http2_headers_set_request_authority(headers_, Cur("h.test")));
    ASSERT_EQ(0, nvx_http2_headers_set_request_path(headers_, Cur("/p")));
    nvx_byte_cursor value;
    ASSERT_EQ(0, nvx_http2_headers_get_request_authority(headers_, &value));
    EXPECT_EQ("h.test", Str(value));
    ASSERT_EQ(0, nvx_http2_headers_get_request_path(headers_, &value));
    EXPECT_EQ("/p", Str(value));
    ASSERT_EQ(0, nvx_http2_headers_get_request_scheme(headers_, &value));
    EXPECT_EQ("https", Str(value));
    ASSERT_EQ(0, nvx_http2_headers_get_request_method(headers_, &value));
    EXPECT_EQ("GET", Str(value));

    ASSERT_EQ(0, nvx_http2_headers_set_response_status(headers_, 7));
    ASSERT_EQ(0, nvx_http_headers_get(headers_, Cur(":status"), &value));
    EXPECT_EQ("007", Str(value));
    int status = 0;
    ASSERT_EQ(0, nvx_http2_headers_get_response_status(headers_, &status));
    EXPECT_EQ(7, status);
    EXPECT_EQ(-1, nvx_http2_headers_set_response_status(headers_, 1000));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_EQ(-1, nvx_http2_headers_set_response_status(headers_, -1));

    nvx_http_headers_set(headers_, Cur(":status"), Cur("2x0"));
    EXPECT_EQ(-1, nvx_http2_headers_get_response_status(headers_, &status));
}

}  // namespace
