#include "auth_test_support.h"

#include <nvx/auth/signable.h>
#include <nvx/auth/signing.h>
#include <nvx/auth/signing_config.h>
#include <nvx/auth/signing_result.h>
#include <nvx/common/array_list.h>
#include <nvx/common/error.h>
#include <nvx/common/string.h>
#include <nvx/http/request_response.h>
#include <nvx/io/stream.h>

#include <cstdio>

// Test files are compiled several to a unit: this file's names stay its own.
namespace signing_test {

namespace {

using auth_test::CapturingLogger;
using auth_test::Cur;
using auth_test::Str;

nvx_allocator *Alloc() {
    return nvx_default_allocator();
}

std::string StrOf(const nvx_string *str) {
    return str ? std::string(nvx_string_c_str(str), str->len) : std::string("<null>");
}

/* The credentials and provider the configuration cases pick from. */
class SigningFixtures : public ::testing::Test {
  protected:
    void SetUp() override {
        keys = nvx_credentials_new(Alloc(), Cur("AK"), Cur("SK"), Cur(""), UINT64_MAX);
        keys_with_token = nvx_credentials_new(Alloc(), Cur("AK"), Cur("SK"), Cur("TOK"), UINT64_MAX);
        anonymous = nvx_credentials_new_anonymous(Alloc());
        token_identity = nvx_credentials_new_token(Alloc(), Cur("BEARER"), UINT64_MAX);
        nvx_credentials_provider_static_options options = {{}, Cur("AK"), Cur("SK"), Cur(""), Cur("")};
        provider = nvx_credentials_provider_new_static(Alloc(), &options);
    }
    void TearDown() override {
        nvx_credentials_release(keys);
        nvx_credentials_release(keys_with_token);
        nvx_credentials_release(anonymous);
        nvx_credentials_release(token_identity);
        nvx_credentials_provider_release(provider);
    }

    nvx_signing_config_nvx BaseConfig() const {
        nvx_signing_config_nvx config = {};
        config.config_type = NVX_SIGNING_CONFIG_NVX;
        config.algorithm = NVX_SIGNING_ALGORITHM_V4;
        config.signature_type = NVX_ST_HTTP_REQUEST_HEADERS;
        config.region = Cur("us-east-1");
        config.service = Cur("ombrel");
        config.flags = NVX_SIGNING_FLAG_USE_DOUBLE_URI_ENCODE | NVX_SIGNING_FLAG_SHOULD_NORMALIZE_URI_PATH;
        config.credentials = keys;
        return config;
    }

    nvx_credentials *keys = nullptr;
    nvx_credentials *keys_with_token = nullptr;
    nvx_credentials *anonymous = nullptr;
    nvx_credentials *token_identity = nullptr;
    nvx_credentials_provider *provider = nullptr;
};

enum class Creds { kNone, kKeys, kKeysWithToken, kAnonymous, kToken };

struct ValidationCase {
    const char *label;
    nvx_signing_algorithm algorithm;
    nvx_signature_type signature_type;
    Creds credentials;
    bool with_provider;
    const char *region;
    const char *service;
    int error; /* 0: accepted */
    const char *message; /* "%p" stands for the configuration's address */
};

TEST_F(SigningFixtures, ConfigurationValidation) {
    const auto V4 = NVX_SIGNING_ALGORITHM_V4;
    const auto ASYM = NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC;
    const auto ZIB = NVX_SIGNING_ALGORITHM_V4_ZIBEXPRESS;
    const int BAD_CONFIG = NVX_AUTH_SIGNING_INVALID_CONFIGURATION;
    const int BAD_CREDS = NVX_AUTH_SIGNING_INVALID_CREDENTIALS;
    const ValidationCase cases[] = {
        {"v4 keys", V4, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kKeys, false, "r", "s", 0, nullptr},
        {"v4 provider only", V4, NVX_ST_HTTP_REQUEST_QUERY_PARAMS, Creds::kNone, true, "r", "s", 0, nullptr},
        {"v4 anonymous", V4, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kAnonymous, false, "r", "s", 0, nullptr},
        {"v4 token identity", V4, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kToken, false, "r", "s", BAD_CREDS,
         "(id=%p) Sigv4 signing configured with invalid credentials"},
        {"v4 nothing", V4, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kNone, false, "r", "s", BAD_CONFIG,
         "(id=%p) Sigv4 signing config is missing a credentials provider or credentials"},
        {"canonical request with provider", V4, NVX_ST_CANONICAL_REQUEST_HEADERS, Creds::kNone, true, "r", "s",
         BAD_CONFIG, "(id=%p) Chunk/event signing config must contain explicit credentials"},
        {"chunk with keys", V4, NVX_ST_HTTP_REQUEST_CHUNK, Creds::kKeys, false, "r", "s", 0, nullptr},
        {"event asymmetric", ASYM, NVX_ST_HTTP_REQUEST_EVENT, Creds::kKeys, false, "r", "s", BAD_CONFIG,
         "(id=%p) Event signing is only supported for Sigv4 yet"},
        {"no region", V4, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kKeys, false, "", "s", BAD_CONFIG,
         "(id=%p) Signing config is missing a region identifier"},
        {"no service", V4, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kKeys, false, "r", "", BAD_CONFIG,
         "(id=%p) Signing config is missing a service identifier"},
        {"asymmetric anonymous", ASYM, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kAnonymous, false, "r", "s", 0, nullptr},
        {"asymmetric nothing", ASYM, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kNone, false, "r", "s", BAD_CONFIG,
         "(id=%p) Sigv4 asymmetric signing config is missing a credentials provider or credentials"},
        {"zib express with token", ZIB, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kKeysWithToken, false, "r", "s", 0,
         nullptr},
        {"zib express without token", ZIB, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kKeys, false, "r", "s", BAD_CREDS,
         "(id=%p) Sigv4 Zib Express signing configured with invalid credentials"},
        {"zib express anonymous", ZIB, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kAnonymous, false, "r", "s", BAD_CREDS,
         "(id=%p) Sigv4 Zib Express signing configured with invalid credentials"},
        {"zib express nothing", ZIB, NVX_ST_HTTP_REQUEST_HEADERS, Creds::kNone, false, "r", "s", BAD_CONFIG,
         "(id=%p) Sigv4 Zib Express signing config is missing a credentials provider or credentials"},
        {"unknown algorithm", static_cast<nvx_signing_algorithm>(3), NVX_ST_HTTP_REQUEST_HEADERS, Creds::kKeys, false,
         "r", "s", BAD_CONFIG, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        nvx_signing_config_nvx config = BaseConfig();
        config.algorithm = c.algorithm;
        config.signature_type = c.signature_type;
        config.region = Cur(c.region);
        config.service = Cur(c.service);
        const nvx_credentials *picked[] = {nullptr, keys, keys_with_token, anonymous, token_identity};
        config.credentials = picked[static_cast<int>(c.credentials)];
        config.credentials_provider = c.with_provider ? provider : nullptr;
        CapturingLogger logger;
        nvx_reset_error();
        int result = nvx_validate_nvx_signing_config_nvx(&config);
        if (c.error == 0) {
            EXPECT_EQ(0, result);
            continue;
        }
        EXPECT_EQ(-1, result);
        EXPECT_EQ(c.error, nvx_last_error());
        if (c.message) {
            char expected[256];
            std::string format = c.message;
            snprintf(expected, sizeof(expected), format.c_str(), static_cast<void *>(&config));
            EXPECT_TRUE(logger.Contains(expected)) << expected;
        }
    }
    CapturingLogger logger;
    EXPECT_EQ(-1, nvx_validate_nvx_signing_config_nvx(nullptr));
    EXPECT_EQ(NVX_AUTH_SIGNING_INVALID_CONFIGURATION, nvx_last_error());
    EXPECT_TRUE(logger.Contains("NVX signing config is null"));
}

TEST(SigningNames, FixedNamesAndAlgorithms) {
    EXPECT_EQ("X-Nvz-Signature", StrOf(g_nvx_signing_authorization_query_param_name));
    EXPECT_EQ("x-nvz-content-sha256", StrOf(g_nvx_signing_content_header_name));
    EXPECT_EQ("X-Nvz-Zibsession-Token", StrOf(g_nvx_signing_zibsession_token_name));
    EXPECT_EQ("X-Nvz-Region-Set", StrOf(g_nvx_signing_region_set_name));
    EXPECT_EQ("canonical-request", StrOf(g_nvx_canonical_request_property_name));
    EXPECT_EQ("previous-signature", StrOf(g_nvx_previous_signature_property_name));
    EXPECT_EQ("STREAMING-NVX4-HMAC-SHA256-EVENTS", Str(g_nvx_signed_body_value_streaming_nvx4_hmac_sha256_events));
    EXPECT_STREQ("SigV4", nvx_signing_algorithm_to_string(NVX_SIGNING_ALGORITHM_V4));
    EXPECT_STREQ("SigV4Asymmetric", nvx_signing_algorithm_to_string(NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC));
    EXPECT_STREQ("SigV4ZibExpress", nvx_signing_algorithm_to_string(NVX_SIGNING_ALGORITHM_V4_ZIBEXPRESS));
    EXPECT_STREQ("Unknown", nvx_signing_algorithm_to_string(static_cast<nvx_signing_algorithm>(3)));
}

TEST(SigningResult, PropertiesAndLists) {
    nvx_signing_result result;
    ASSERT_EQ(0, nvx_signing_result_init(&result, Alloc()));
    nvx_byte_cursor first = Cur("first"), second = Cur("second");
    EXPECT_EQ(0, nvx_signing_result_set_property(&result, g_nvx_signature_property_name, &first));
    EXPECT_EQ(0, nvx_signing_result_set_property(&result, g_nvx_signature_property_name, &second));
    nvx_string *value = nullptr;
    nvx_signing_result_get_property(&result, g_nvx_signature_property_name, &value);
    EXPECT_EQ("second", StrOf(value));
    nvx_signing_result_get_property(&result, g_nvx_previous_signature_property_name, &value);
    EXPECT_EQ(nullptr, value);

    nvx_byte_cursor auth_name = Cur("Authorization"), auth_value = Cur("NVX4 x");
    nvx_byte_cursor other_name = Cur("X-Other"), other_value = Cur("1");
    nvx_signing_result_append_property_list(&result, g_nvx_http_headers_property_list_name, &other_name, &other_value);
    nvx_signing_result_append_property_list(&result, g_nvx_http_headers_property_list_name, &auth_name, &auth_value);
    nvx_array_list *list = nullptr;
    nvx_signing_result_get_property_list(&result, g_nvx_http_headers_property_list_name, &list);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(2u, nvx_array_list_length(list));
    nvx_signing_result_property *property = nullptr;
    nvx_array_list_get_at_ptr(list, reinterpret_cast<void **>(&property), 0);
    EXPECT_EQ("X-Other", StrOf(property->name));

    nvx_string *lower = nvx_string_new_from_c_str(Alloc(), "authorization");
    nvx_signing_result_get_property_value_in_property_list(
        &result, g_nvx_http_headers_property_list_name, lower, &value);
    EXPECT_EQ("NVX4 x", StrOf(value));
    nvx_signing_result_get_property_value_in_property_list(
        &result, g_nvx_http_query_params_property_list_name, lower, &value);
    EXPECT_EQ(nullptr, value);
    nvx_string_destroy(lower);
    nvx_signing_result_get_property_list(&result, g_nvx_http_query_params_property_list_name, &list);
    EXPECT_EQ(nullptr, list);
    nvx_signing_result_clean_up(&result);
}

nvx_http_message *NewRequest(const char *method, const char *path) {
    nvx_http_message *request = nvx_http_message_new_request(Alloc());
    nvx_http_message_set_request_method(request, Cur(method));
    nvx_http_message_set_request_path(request, Cur(path));
    return request;
}

TEST(SigningResult, ApplyToRequest) {
    struct Case {
        const char *path;
        const char *expected;
    } cases[] = {
        {"/p?x=1", "/p?x=1&X-Nvz-Signature=abc&X-Nvz-Date=20240229T235959Z"},
        {"/p?x=1", "/p?x=1&X-Nvz-Signature=abc"},
        {"/p", "/p?X-Nvz-Signature=abc&X-Nvz-Date=20240229T235959Z"},
        {"/a/b?k&m=%2F", "/a/b?k=&m=%2F&X-Nvz-Signature=abc&X-Nvz-Date=20240229T235959Z"},
    };
    for (const auto &c : cases) {
        nvx_signing_result result;
        nvx_signing_result_init(&result, Alloc());
        nvx_byte_cursor names[] = {Cur("X-Nvz-Signature"), Cur("X-Nvz-Date")};
        nvx_byte_cursor values[] = {Cur("abc"), Cur("20240229T235959Z")};
        int param_count = std::string(c.expected).find("X-Nvz-Date") == std::string::npos ? 1 : 2;
        for (int i = 0; i < param_count; ++i) {
            nvx_signing_result_append_property_list(
                &result, g_nvx_http_query_params_property_list_name, &names[i], &values[i]);
        }
        nvx_byte_cursor header_name = Cur("Authorization"), header_value = Cur("NVX4-HMAC-SHA256 Credential=x");
        nvx_signing_result_append_property_list(
            &result, g_nvx_http_headers_property_list_name, &header_name, &header_value);

        nvx_http_message *request = NewRequest("GET", c.path);
        nvx_http_message_add_header(request, {Cur("Host"), Cur("h"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
        ASSERT_EQ(0, nvx_apply_signing_result_to_http_request(request, Alloc(), &result));
        nvx_byte_cursor path;
        nvx_http_message_get_request_path(request, &path);
        EXPECT_EQ(c.expected, Str(path));
        ASSERT_EQ(2u, nvx_http_message_get_header_count(request));
        nvx_http_header header;
        nvx_http_message_get_header(request, &header, 0);
        EXPECT_EQ("Host", Str(header.name));
        nvx_http_message_get_header(request, &header, 1);
        EXPECT_EQ("Authorization", Str(header.name));
        EXPECT_EQ("NVX4-HMAC-SHA256 Credential=x", Str(header.value));
        nvx_http_message_release(request);
        nvx_signing_result_clean_up(&result);
    }
}

TEST(Signables, HttpRequest) {
    nvx_http_message *request = NewRequest("POST", "/x?y=1");
    nvx_http_message_add_header(request, {Cur("A"), Cur("1"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
    nvx_http_message_add_header(request, {Cur("B"), Cur("2"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
    nvx_signable *signable = nvx_signable_new_http_request(Alloc(), request);
    nvx_http_message_release(request); /* the signable keeps the message alive */

    nvx_byte_cursor value;
    EXPECT_EQ(0, nvx_signable_get_property(signable, g_nvx_http_uri_property_name, &value));
    EXPECT_EQ("/x?y=1", Str(value));
    EXPECT_EQ(0, nvx_signable_get_property(signable, g_nvx_http_method_property_name, &value));
    EXPECT_EQ("POST", Str(value));
    EXPECT_EQ(-1, nvx_signable_get_property(signable, g_nvx_canonical_request_property_name, &value));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());

    nvx_array_list *headers = nullptr;
    EXPECT_EQ(0, nvx_signable_get_property_list(signable, g_nvx_http_headers_property_list_name, &headers));
    ASSERT_EQ(2u, nvx_array_list_length(headers));
    nvx_signable_property_list_pair *pair = nullptr;
    nvx_array_list_get_at_ptr(headers, reinterpret_cast<void **>(&pair), 1);
    EXPECT_EQ("B", Str(pair->name));
    EXPECT_EQ("2", Str(pair->value));
    EXPECT_EQ(-1, nvx_signable_get_property_list(signable, g_nvx_http_query_params_property_list_name, &headers));
    EXPECT_EQ(NVX_ERROR_UNSUPPORTED_OPERATION, nvx_last_error());
    EXPECT_EQ(nullptr, headers);

    nvx_input_stream *payload = reinterpret_cast<nvx_input_stream *>(1);
    EXPECT_EQ(0, nvx_signable_get_payload_stream(signable, &payload));
    EXPECT_EQ(nullptr, payload);
    nvx_signable_destroy(signable);
    nvx_signable_destroy(nullptr);
}

TEST(Signables, CanonicalRequest) {
    std::string text = "GET\n/\n\nhost:h\n\nhost\nUNSIGNED-PAYLOAD";
    nvx_signable *signable = nvx_signable_new_canonical_request(Alloc(), Cur(text));
    text.assign(text.size(), 'x'); /* the signable keeps its own copy */
    nvx_byte_cursor value;
    EXPECT_EQ(0, nvx_signable_get_property(signable, g_nvx_canonical_request_property_name, &value));
    EXPECT_EQ("GET\n/\n\nhost:h\n\nhost\nUNSIGNED-PAYLOAD", Str(value));
    EXPECT_EQ(-1, nvx_signable_get_property(signable, g_nvx_http_uri_property_name, &value));
    nvx_array_list *list = nullptr;
    EXPECT_EQ(-1, nvx_signable_get_property_list(signable, g_nvx_http_headers_property_list_name, &list));
    EXPECT_EQ(NVX_ERROR_UNSUPPORTED_OPERATION, nvx_last_error());
    nvx_signable_destroy(signable);
}


/* A body stream that refuses every seek and counts what is asked of it. */
struct UnseekableBody {
    nvx_input_stream base{};
    int seeks = 0;
    int reads = 0;

    static int Seek(nvx_input_stream *s, int64_t, nvx_stream_seek_basis) {
        ++static_cast<UnseekableBody *>(s->impl)->seeks;
        return nvx_raise_error(NVX_ERROR_STREAM_UNSEEKABLE);
    }
    static int Read(nvx_input_stream *s, nvx_byte_buf *) {
        ++static_cast<UnseekableBody *>(s->impl)->reads;
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    static int Status(nvx_input_stream *, nvx_stream_status *status) {
        status->is_end_of_stream = false;
        status->is_valid = true;
        return 0;
    }
    static int Length(nvx_input_stream *, int64_t *) { return nvx_raise_error(NVX_ERROR_STREAM_UNSEEKABLE); }
    /* The test owns the stream: the message's references change nothing. */
    static void Hold(nvx_input_stream *) {}

    UnseekableBody() {
        static const nvx_input_stream_vtable vtable = {Seek, Read, Status, Length, Hold, Hold};
        base.impl = this;
        base.vtable = &vtable;
    }
};

struct SignOutcome {
    int calls = 0;
    int error = 0;
};

TEST(SigningPayload, ABodyThatCannotSeekFailsWithTheSeekError) {
    UnseekableBody body;
    nvx_http_message *request = nvx_http_message_new_request(Alloc());
    ASSERT_NE(nullptr, request);
    ASSERT_EQ(0, nvx_http_message_set_request_method(request, Cur("POST")));
    ASSERT_EQ(0, nvx_http_message_set_request_path(request, Cur("/query")));
    ASSERT_EQ(0, nvx_http_message_add_header(request, {Cur("Host"), Cur("query.example"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE}));
    nvx_http_message_set_body_stream(request, &body.base);
    nvx_signable *signable = nvx_signable_new_http_request(Alloc(), request);
    ASSERT_NE(nullptr, signable);
    nvx_credentials *keys = nvx_credentials_new(Alloc(), Cur("AK"), Cur("SK"), Cur(""), UINT64_MAX);
    ASSERT_NE(nullptr, keys);

    nvx_signing_config_nvx config = {};
    config.config_type = NVX_SIGNING_CONFIG_NVX;
    config.algorithm = NVX_SIGNING_ALGORITHM_V4;
    config.signature_type = NVX_ST_HTTP_REQUEST_HEADERS;
    config.region = Cur("us-east-1");
    config.service = Cur("query");
    nvx_date_time_init_epoch_millis(&config.date, 1700000000000ULL);
    config.credentials = keys; /* no signed body value: the body is hashed */

    SignOutcome out;
    auto on_signed = [](nvx_signing_result *, int error_code, void *user_data) {
        auto *o = static_cast<SignOutcome *>(user_data);
        ++o->calls;
        o->error = error_code;
    };
    nvx_reset_error();
    if (nvx_sign_request_nvx(Alloc(), signable, &config, on_signed, &out) != 0) {
        out.error = nvx_last_error();
        EXPECT_EQ(0, out.calls);
    } else {
        EXPECT_EQ(1, out.calls); /* the keys are at hand: the signing ends before the call returns */
    }
    EXPECT_EQ(NVX_ERROR_STREAM_UNSEEKABLE, out.error);
    EXPECT_EQ(1, body.seeks);
    EXPECT_EQ(0, body.reads);

    nvx_signable_destroy(signable);
    nvx_http_message_release(request);
    nvx_credentials_release(keys);
}

}  // namespace

}  // namespace signing_test
