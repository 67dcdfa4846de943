#include "http_test_util.h"

#include <nvx/http/request_response.h>
#include <nvx/io/stream.h>

namespace {

using http_test::Cur;
using http_test::Str;

std::vector<std::pair<std::string, std::string>> AllHeaders(const nvx_http_message *message) {
    std::vector<std::pair<std::string, std::string>> all;
    for (size_t i = 0; i < nvx_http_message_get_header_count(message); ++i) {
        nvx_http_header header;
        EXPECT_EQ(0, nvx_http_message_get_header(message, &header, i));
        all.emplace_back(Str(header.name), Str(header.value));
    }
    return all;
}

using List = std::vector<std::pair<std::string, std::string>>;

TEST(HttpMessage, RequestAndResponseAccessors) {
    nvx_http_message *request = nvx_http_message_new_request(nvx_default_allocator());
    ASSERT_NE(nullptr, request);
    EXPECT_TRUE(nvx_http_message_is_request(request));
    EXPECT_FALSE(nvx_http_message_is_response(request));
    EXPECT_EQ(NVX_HTTP_VERSION_1_1, nvx_http_message_get_protocol_version(request));

    nvx_byte_cursor out = Cur("x");
    EXPECT_EQ(-1, nvx_http_message_get_request_method(request, &out));
    EXPECT_EQ(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE, nvx_last_error());
    EXPECT_EQ(0u, out.len);
    ASSERT_EQ(0, nvx_http_message_set_request_method(request, Cur("PUT")));
    ASSERT_EQ(0, nvx_http_message_set_request_path(request, Cur("/a?b=c")));
    ASSERT_EQ(0, nvx_http_message_get_request_method(request, &out));
    EXPECT_EQ("PUT", Str(out));
    ASSERT_EQ(0, nvx_http_message_get_request_path(request, &out));
    EXPECT_EQ("/a?b=c", Str(out));
    /* An empty path leaves the field unset. */
    ASSERT_EQ(0, nvx_http_message_set_request_path(request, Cur("")));
    EXPECT_EQ(-1, nvx_http_message_get_request_path(request, &out));

    int status = 0;
    EXPECT_EQ(-1, nvx_http_message_get_response_status(request, &status));
    EXPECT_EQ(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE, nvx_last_error());
    EXPECT_EQ(-1, status);
    EXPECT_EQ(-1, nvx_http_message_set_response_status(request, 200));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());

    nvx_http_message *response = nvx_http_message_new_response(nvx_default_allocator());
    EXPECT_EQ(-1, nvx_http_message_get_response_status(response, &status));
    EXPECT_EQ(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE, nvx_last_error());
    EXPECT_EQ(-1, nvx_http_message_set_response_status(response, -5));
    EXPECT_EQ(2055, nvx_last_error());
    EXPECT_EQ(-1, nvx_http_message_set_response_status(response, 1000));
    ASSERT_EQ(0, nvx_http_message_set_response_status(response, 404));
    ASSERT_EQ(0, nvx_http_message_get_response_status(response, &status));
    EXPECT_EQ(404, status);
    EXPECT_EQ(-1, nvx_http_message_get_request_method(response, &out));
    EXPECT_EQ(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE, nvx_last_error());
    EXPECT_EQ(0u, out.len);
    EXPECT_EQ(-1, nvx_http_message_set_request_path(response, Cur("/")));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());

    EXPECT_EQ(nullptr, nvx_http_message_release(request));
    nvx_http_message_destroy(response);
    EXPECT_EQ(nullptr, nvx_http_message_release(nullptr));
}

TEST(HttpMessage, Http2MessagesUsePseudoHeaders) {
    nvx_http_message *request = nvx_http2_message_new_request(nvx_default_allocator());
    EXPECT_EQ(NVX_HTTP_VERSION_2, nvx_http_message_get_protocol_version(request));
    nvx_byte_cursor out = Cur("kept");
    EXPECT_EQ(-1, nvx_http_message_get_request_method(request, &out));
    EXPECT_EQ(NVX_ERROR_HTTP_HEADER_NOT_FOUND, nvx_last_error());
    EXPECT_EQ("kept", Str(out));
    nvx_http_message_add_header(request, {Cur("accept"), Cur("*/*"), NVX_HTTP_HEADER_COMPRESSION_NO_CACHE});
    ASSERT_EQ(0, nvx_http_message_set_request_method(request, Cur("GET")));
    ASSERT_EQ(0, nvx_http_message_set_request_path(request, Cur("/")));
    EXPECT_EQ((List{{":path", "/"}, {":method", "GET"}, {"accept", "*/*"}}), AllHeaders(request));
    nvx_http_header header;
    nvx_http_message_get_header(request, &header, 2);
    EXPECT_EQ(NVX_HTTP_HEADER_COMPRESSION_USE_CACHE, header.compression);
    nvx_http_message_release(request);

    nvx_http_message *response = nvx_http2_message_new_response(nvx_default_allocator());
    ASSERT_EQ(0, nvx_http_message_set_response_status(response, 204));
    int status = 0;
    ASSERT_EQ(0, nvx_http_message_get_response_status(response, &status));
    EXPECT_EQ(204, status);
    EXPECT_EQ((List{{":status", "204"}}), AllHeaders(response));
    nvx_http_message_release(response);
}

TEST(HttpMessage, SharedHeadersAndBodyStream) {
    nvx_http_headers *headers = nvx_http_headers_new(nvx_default_allocator());
    nvx_http_message *a = nvx_http_message_new_request_with_headers(nvx_default_allocator(), headers);
    nvx_http_message *b = nvx_http_message_new_request_with_headers(nvx_default_allocator(), headers);
    nvx_http_headers_release(headers);
    nvx_http_message_add_header(a, {Cur("x"), Cur("1"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
    EXPECT_EQ(1u, nvx_http_message_get_header_count(b));
    EXPECT_EQ(nvx_http_message_get_headers(a), nvx_http_message_get_const_headers(b));
    EXPECT_EQ(0, nvx_http_message_erase_header(b, 0));
    EXPECT_EQ(-1, nvx_http_message_erase_header(b, 0));
    nvx_http_message_release(b);

    std::string body = "body";
    nvx_input_stream *stream = nvx_input_stream_new_from_cursor(nvx_default_allocator(), Cur(body));
    nvx_http_message_set_body_stream(a, stream);
    nvx_input_stream_release(stream); /* the message keeps its own reference */
    EXPECT_EQ(stream, nvx_http_message_get_body_stream(a));
    nvx_http_message_acquire(a);
    nvx_http_message_release(a);
    int64_t length = 0;
    ASSERT_EQ(0, nvx_input_stream_get_length(nvx_http_message_get_body_stream(a), &length));
    EXPECT_EQ(4, length);
    nvx_http_message_set_body_stream(a, nullptr);
    EXPECT_EQ(nullptr, nvx_http_message_get_body_stream(a));
    nvx_http_message_release(a);
}

nvx_http_message *MakeRequest(const char *method, const char *path, const List &headers) {
    nvx_http_message *request = nvx_http_message_new_request(nvx_default_allocator());
    nvx_http_message_set_request_method(request, Cur(method));
    nvx_http_message_set_request_path(request, Cur(path));
    for (const auto &header : headers) {
        nvx_http_message_add_header(request, {Cur(header.first), Cur(header.second), NVX_HTTP_HEADER_COMPRESSION_NO_CACHE});
    }
    return request;
}

TEST(HttpMessage, ConversionToHttp2) {
    http_test::CapturingLogger logger(NVX_LL_TRACE);
    std::string body = "b";
    nvx_input_stream *stream = nvx_input_stream_new_from_cursor(nvx_default_allocator(), Cur(body));
    nvx_http_message *request = MakeRequest(
        "GET",
        "https://h.test/p?q=1",
        {{"Host", "h.test"}, {"Connection", "keep-alive"}, {"X-Custom", "v"}, {"Authorization", "SECRET"}});
    nvx_http_message_set_body_stream(request, stream);
    nvx_input_stream_release(stream);

    nvx_http_message *h2 = nvx_http2_message_new_from_http1(nvx_default_allocator(), request);
    ASSERT_NE(nullptr, h2);
    EXPECT_EQ(NVX_HTTP_VERSION_2, nvx_http_message_get_protocol_version(h2));
    EXPECT_EQ(
        (List{{":method", "GET"}, {":scheme", "https"}, {":authority", "h.test"}, {":path", "/p?q=1"},
              {"x-custom", "v"}, {"authorization", "SECRET"}}),
        AllHeaders(h2));
    for (size_t i = 0; i < nvx_http_message_get_header_count(h2); ++i) {
        nvx_http_header header;
        nvx_http_message_get_header(h2, &header, i);
        EXPECT_EQ(NVX_HTTP_HEADER_COMPRESSION_USE_CACHE, header.compression);
    }
    EXPECT_EQ(stream, nvx_http_message_get_body_stream(h2));
    EXPECT_TRUE(logger.Contains("Skip connection-specific headers - \"connection\""));
    EXPECT_TRUE(logger.Contains("\"x-custom\": \"v\""));
    EXPECT_TRUE(logger.Contains("\"authorization\""));
    EXPECT_FALSE(logger.Contains("SECRET"));
    nvx_http_message_release(h2);
    nvx_http_message_release(request);

    struct PathCase {
        const char *path;
        const char *expected;
    } paths[] = {{"https://h.test", "/"}, {"*", "*"}, {"/plain", "/plain"}, {"relative", "relative"}};
    for (const PathCase &c : paths) {
        nvx_http_message *r = MakeRequest("GET", c.path, {});
        nvx_http_message *converted = nvx_http2_message_new_from_http1(nvx_default_allocator(), r);
        ASSERT_NE(nullptr, converted) << c.path;
        nvx_byte_cursor path;
        ASSERT_EQ(0, nvx_http_message_get_request_path(converted, &path));
        EXPECT_EQ(c.expected, Str(path));
        EXPECT_FALSE(nvx_http_headers_has(nvx_http_message_get_headers(converted), Cur(":authority")));
        nvx_http_message_release(converted);
        nvx_http_message_release(r);
    }

    nvx_http_message *no_method = nvx_http_message_new_request(nvx_default_allocator());
    EXPECT_EQ(nullptr, nvx_http2_message_new_from_http1(nvx_default_allocator(), no_method));
    EXPECT_EQ(NVX_ERROR_HTTP_INVALID_METHOD, nvx_last_error());
    nvx_http_message_set_request_method(no_method, Cur("GET"));
    EXPECT_EQ(nullptr, nvx_http2_message_new_from_http1(nvx_default_allocator(), no_method));
    EXPECT_EQ(NVX_ERROR_HTTP_INVALID_PATH, nvx_last_error());
    nvx_http_message_release(no_method);

    nvx_http_message *response = nvx_http_message_new_response(nvx_default_allocator());
    EXPECT_EQ(nullptr, nvx_http2_message_new_from_http1(nvx_default_allocator(), response));
    EXPECT_EQ(NVX_ERROR_HTTP_INVALID_STATUS_CODE, nvx_last_error());
    nvx_http_message_set_response_status(response, 200);
    nvx_http_message_add_header(response, {Cur("Transfer-Encoding"), Cur("chunked"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
    nvx_http_message_add_header(response, {Cur("Content-Type"), Cur("text/plain"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
    nvx_http_message *h2_response = nvx_http2_message_new_from_http1(nvx_default_allocator(), response);
    ASSERT_NE(nullptr, h2_response);
    EXPECT_EQ((List{{":status", "200"}, {"content-type", "text/plain"}}), AllHeaders(h2_response));
    nvx_http_message_release(h2_response);
    nvx_http_message_release(response);
}

TEST(HttpMessage, FutureHoldsAndHandsOverTheMessage) {
    nvx_future_http_message *future = nvx_future_http_message_new(nvx_default_allocator());
    EXPECT_FALSE(nvx_future_http_message_is_done(future));
    nvx_http_message *message = nvx_http_message_new_response(nvx_default_allocator());
    nvx_future_http_message_set_result_by_move(future, &message);
    EXPECT_EQ(nullptr, message);
    EXPECT_TRUE(nvx_future_http_message_wait(future, 0));
    EXPECT_EQ(0, nvx_future_http_message_get_error(future));
    EXPECT_NE(nullptr, nvx_future_http_message_peek_result(future));
    nvx_http_message *taken = nvx_future_http_message_get_result_by_move(future);
    EXPECT_TRUE(nvx_http_message_is_response(taken));
    nvx_http_message_release(taken);
    nvx_future_http_message_release(future);

    /* A result never taken is released with the future (the leak check sees it). */
    nvx_future_http_message *held = nvx_future_http_message_new(nvx_default_allocator());
    nvx_http_message *kept = nvx_http_message_new_request(nvx_default_allocator());
    nvx_future_http_message_set_result_by_move(held, &kept);
    nvx_future_http_message_release(held);

    nvx_future_http_message *failed = nvx_future_http_message_new(nvx_default_allocator());
    nvx_future_http_message_set_error(failed, NVX_ERROR_HTTP_CONNECTION_CLOSED);
    EXPECT_EQ(NVX_ERROR_HTTP_CONNECTION_CLOSED, nvx_future_http_message_get_error(failed));
    nvx_future_http_message_release(failed);
}

}  // namespace
