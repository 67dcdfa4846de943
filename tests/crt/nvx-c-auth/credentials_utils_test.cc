/* Credential documents, endpoints, the region and account ids, and the retry classification. */

#include "auth_test_support.h"
#include "../nvx-c-http/connection_test_util.h"

#include <nvx/auth/private/credentials_utils.h>
#include <nvx/common/json.h>
#include <nvx/common/string.h>
#include <nvx/http/http.h>
#include <nvx/io/io.h>
#include <nvx/sdkutils/nvx_profile.h>

#include <gtest/gtest.h>

using auth_test::ScopedEnv;
using auth_test::Str;

namespace {

// Passes the text by length, without relying on a terminator. The caller must release a non-null
// result. The document is often a temporary that dies after the call, so the credentials must not
// point into it.
nvx_credentials *Parse(const std::string &document, const nvx_credentials_json_parse_options &options) {
    return nvx_parse_credentials_from_json_document(
        nvx_default_allocator(), nvx_byte_cursor_from_array(document.data(), document.size()), &options);
}

// Describes a flat document. The zeroed remainder means no enclosing object and an optional token
// and expiry; tests switch on the stricter rules one by one.
nvx_credentials_json_parse_options MetadataOptions() {
    nvx_credentials_json_parse_options options{};
    options.access_key_id_name = "AccessKeyId";
    options.secret_access_key_name = "SecretAccessKey";
    options.token_name = "Token";
    options.expiration_name = "Expiration";
    options.account_id_name = "AccountId";
    return options;
}

}  // namespace

// Converts expiries to whole seconds since 1970. Milliseconds are cut and not rounded, so 1999
// becomes 1. A date before 1970 is clamped to 0: as a negative number stored unsigned it would
// look like a far future and keep expired credentials in use. A missing or unreadable expiry gives
// the never-expire value, since it isn't required here.
TEST(CredentialDocumentTest, ExpiryFormats) {
    struct Case {
        const char *document;
        nvx_credentials_expiration_format format;
        uint64_t expected;
    } cases[] = {
        {R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":"2024-01-01T00:00:00Z"})",
         NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT, 1704067200},
        {R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":1999})",
         NVX_CREDENTIALS_EXPIRATION_FORMAT_EPOCH_MILLISECONDS, 1},
        {R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":1700000000})",
         NVX_CREDENTIALS_EXPIRATION_FORMAT_EPOCH_SECONDS, 1700000000},
        /* Before 1970: expired, not wrapped around to a far future. */
        {R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":"1960-01-01T00:00:00Z"})",
         NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT, 0},
        /* Unreadable but not required: never. */
        {R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":"soon"})",
         NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT, NVX_CREDENTIALS_NEVER_EXPIRE},
        {R"({"AccessKeyId":"a","SecretAccessKey":"s"})", NVX_CREDENTIALS_EXPIRATION_FORMAT_ISO_8601_TEXT,
         NVX_CREDENTIALS_NEVER_EXPIRE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.document);
        auto options = MetadataOptions();
        // The format has to match the document's kind of value: text for ISO 8601, a number for
        // the two epoch formats.
        options.expiration_format = c.format;
        nvx_credentials *credentials = Parse(c.document, options);
        ASSERT_NE(nullptr, credentials);
        EXPECT_EQ(c.expected, nvx_credentials_get_expiration_timepoint_seconds(credentials));
        nvx_credentials_release(credentials);
    }
}

// Compares the date conversion with an independent implementation, so the expected numbers aren't
// computed by the code under test. It needs python3 on the machine.
TEST(CredentialDocumentTest, ThePythonOracleAgreesOnIsoTexts) {
    for (const char *text : {"2024-01-01T00:00:00Z", "2031-12-31T23:59:59Z", "1999-02-28T12:00:00Z"}) {
        SCOPED_TRACE(text);
        // Starts as a failure, so a command that never set the status can't pass the check below.
        int status = -1;
        // The parsed datetime carries no zone, and timestamp() would read it as local time.
        // Setting UTC explicitly makes the result independent of the machine's time zone.
        std::string expected = conn_test::RunCommand(
            {"python3", "-c",
             std::string("import datetime;print(int(datetime.datetime.strptime('") + text +
                 "','%Y-%m-%dT%H:%M:%SZ').replace(tzinfo=datetime.timezone.utc).timestamp()))"},
            &status);
        ASSERT_EQ(0, status);
        auto options = MetadataOptions();
        // Makes an unreadable date refuse the document instead of turning into never-expire. The
        // format is left zeroed, so this test also relies on ISO 8601 text being the zero value.
        options.expiration_required = true;
        nvx_credentials *credentials =
            Parse(std::string(R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":")") + text + "\"}", options);
        ASSERT_NE(nullptr, credentials);
        // stoull stops at the newline that print adds, so the output needs no trimming.
        EXPECT_EQ(std::stoull(expected), nvx_credentials_get_expiration_timepoint_seconds(credentials));
        nvx_credentials_release(credentials);
    }
}

// Each document breaks one rule, and they all give the same error. A number is not accepted as a
// secret, member names are case-sensitive, and an empty token counts as missing when one is
// required. The unreadable expiry "later" is refused only because expiry is required; "soon" in
// the expiry test passes as never-expire.
TEST(CredentialDocumentTest, UnusableDocumentsAreRefused) {
    struct Case {
        const char *document;
        bool token_required;
        bool expiration_required;
    } cases[] = {
        {R"({"AccessKeyId":"a","SecretAccessKey":""})", false, false},
        {R"({"AccessKeyId":"","SecretAccessKey":"s"})", false, false},
        {R"({"SecretAccessKey":"s"})", false, false},
        {R"({"AccessKeyId":"a","SecretAccessKey":7})", false, false},
        {R"({"AccessKeyId":"a","SecretAccessKey":"s"})", true, false},
        {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":""})", true, false},
        {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t"})", true, true},
        {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"later"})", true, true},
        {R"(not json)", false, false},
        {R"({"accessKeyId":"a","SecretAccessKey":"s"})", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.document);
        auto options = MetadataOptions();
        options.token_required = c.token_required;
        options.expiration_required = c.expiration_required;
        // Makes sure that the error comes from this document and not from the previous one, which
        // raised the same code.
        nvx_reset_error();
        EXPECT_EQ(nullptr, Parse(c.document, options));
        EXPECT_EQ(NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE, nvx_last_error());
    }
}

// The first half reads a nested document with a required token, the second a flat one where the
// token is absent and the account id present.
TEST(CredentialDocumentTest, TopLevelMemberOptionalTokenAndAccount) {
    nvx_credentials_json_parse_options options{};
    options.access_key_id_name = "accessKeyId";
    options.secret_access_key_name = "secretAccessKey";
    options.token_name = "sessionToken";
    options.expiration_name = "expiration";
    // With this name set, the other members are looked up inside that object and not at the top of
    // the document.
    options.top_level_object_name = "credentials";
    options.token_required = true;
    nvx_credentials *credentials =
        Parse(R"({"credentials":{"accessKeyId":"a","secretAccessKey":"s","sessionToken":"t"}})", options);
    ASSERT_NE(nullptr, credentials);
    EXPECT_EQ("t", Str(nvx_credentials_get_session_token(credentials)));
    EXPECT_EQ(NVX_CREDENTIALS_NEVER_EXPIRE, nvx_credentials_get_expiration_timepoint_seconds(credentials));
    nvx_credentials_release(credentials);

    auto metadata = MetadataOptions();
    credentials = Parse(R"({"AccessKeyId":"a","SecretAccessKey":"s","AccountId":"123456"})", metadata);
    ASSERT_NE(nullptr, credentials);
    // A missing optional token leaves the credentials valid, with an empty session token.
    EXPECT_EQ(0u, nvx_credentials_get_session_token(credentials).len);
    EXPECT_EQ("123456", Str(nvx_credentials_get_account_id(credentials)));
    nvx_credentials_release(credentials);
}

// The account id is the fifth colon-separated field: urx, p, svc, r, then acct. A name with fewer
// fields gives an empty cursor and not an error, so callers must check the length.
TEST(CredentialUtilsTest, AccountIdFromResourceName) {
    EXPECT_EQ("acct", Str(nvx_parse_account_id_from_urx(nvx_byte_cursor_from_c_str("urx:p:svc:r:acct:role/x"))));
    EXPECT_EQ("", Str(nvx_parse_account_id_from_urx(nvx_byte_cursor_from_c_str("urx:p:svc"))));
    EXPECT_EQ("", Str(nvx_parse_account_id_from_urx(nvx_byte_cursor_from_c_str("urx:p:svc:r"))));
}

// NVX_REGION wins over NVX_DEFAULT_REGION, and an empty value counts as absent, so the second case
// falls through to us-east-1. With nothing usable the result is null.
TEST(CredentialUtilsTest, RegionFromEnvironment) {
    struct Case {
        const char *region;
        const char *default_region;
        const char *expected;
    } cases[] = {
        {"eu-west-1", "us-east-1", "eu-west-1"},
        {"", "us-east-1", "us-east-1"},
        {nullptr, "us-east-1", "us-east-1"},
        {nullptr, "", nullptr},
    };
    for (const auto &c : cases) {
        ScopedEnv region("NVX_REGION", c.region);
        ScopedEnv default_region("NVX_DEFAULT_REGION", c.default_region);
        nvx_string *value = nvx_credentials_provider_resolve_region_from_env(nvx_default_allocator());
        if (c.expected == nullptr) {
            EXPECT_EQ(nullptr, value);
        } else {
            ASSERT_NE(nullptr, value);
            EXPECT_STREQ(c.expected, nvx_string_c_str(value));
        }
        // Runs for the null result as well, so the destroy call has to accept null.
        nvx_string_destroy(value);
    }
}

namespace {

// Wraps the endpoint builder for the test below and gives the endpoint as a std::string. Failure
// gives an empty string, so a test that needs the return code passes result. A null region is
// handed on as a null string.
std::string Endpoint(const char *region, bool region_first, const nvx_profile_collection *collection = nullptr,
                     const nvx_profile *profile = nullptr, int *result = nullptr) {
    nvx_string *region_string = region ? nvx_string_new_from_c_str(nvx_default_allocator(), region) : nullptr;
    nvx_string *endpoint = nullptr;
    // The three names serve different lookups: "tkv" goes into the derived host name, "SIGNIN"
    // completes the variable NVX_ENDPOINT_URL_SIGNIN, and "signin" names the block inside a
    // services section.
    int r = nvx_credentials_provider_construct_endpoint(
        nvx_default_allocator(), &endpoint, region_string, nvx_byte_cursor_from_c_str("tkv"),
        nvx_byte_cursor_from_c_str("SIGNIN"), nvx_byte_cursor_from_c_str("signin"), collection, profile, nullptr,
        region_first);
    if (result) *result = r;
    // Copies the text before the string that owns it is destroyed.
    std::string out = endpoint ? nvx_string_c_str(endpoint) : "";
    nvx_string_destroy(endpoint);
    nvx_string_destroy(region_string);
    return out;
}

}  // namespace

// Walks the order of precedence from the bottom up: host derived from the region, the profile's
// endpoint_url, its services section, NVX_ENDPOINT_URL, and at the top NVX_ENDPOINT_URL_SIGNIN.
TEST(CredentialUtilsTest, EndpointsFromRegionAndOverrides) {
    // Both variables outrank the other sources, so a value left in the environment would hide the
    // results checked first.
    ScopedEnv signin("NVX_ENDPOINT_URL_SIGNIN", nullptr);
    ScopedEnv global("NVX_ENDPOINT_URL", nullptr);
    EXPECT_EQ("tkv.us-east-1.nvx-cloud.invalid", Endpoint("us-east-1", false));
    // region_first swaps the first two labels of the host. The cn-north-1 case below shows that
    // the domain suffix also depends on the region.
    EXPECT_EQ("us-east-1.tkv.nvx-cloud.invalid", Endpoint("us-east-1", true));
    EXPECT_EQ("tkv.cn-north-1.nvx-cloud-cn.invalid", Endpoint("cn-north-1", false));
    int result = 0;
    // With no region and no override there is nothing to build a host from, so the call fails.
    EXPECT_EQ("", Endpoint(nullptr, false, nullptr, nullptr, &result));
    EXPECT_EQ(-1, result);
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());

    // Profile p has its own endpoint_url and also names a services section, so it shows which one
    // wins. Profile q has the same URL without the section, so it shows the fallback.
    const char *config =
        "[profile p]\nservices = svc\nendpoint_url = https://own.invalid\n"
        "[services svc]\nsignin =\n  endpoint_url = https://from-services.invalid:8443\n"
        "[profile q]\nendpoint_url = https://own.invalid\n";
    nvx_byte_buf buffer = nvx_byte_buf_from_c_str(config);
    nvx_profile_collection *collection =
        nvx_profile_collection_new_from_buffer(nvx_default_allocator(), &buffer, NVX_PST_CONFIG);
    ASSERT_NE(nullptr, collection);
    nvx_string *p_name = nvx_string_new_from_c_str(nvx_default_allocator(), "p");
    nvx_string *q_name = nvx_string_new_from_c_str(nvx_default_allocator(), "q");
    const nvx_profile *p = nvx_profile_collection_get_profile(collection, p_name);
    const nvx_profile *q = nvx_profile_collection_get_profile(collection, q_name);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("https://from-services.invalid:8443", Endpoint("us-east-1", false, collection, p));
    EXPECT_EQ("https://own.invalid", Endpoint("us-east-1", false, collection, q));
    {
        ScopedEnv set_global("NVX_ENDPOINT_URL", "https://global.invalid");
        EXPECT_EQ("https://global.invalid", Endpoint("us-east-1", false, collection, p));
        // An empty service-specific variable is skipped and doesn't block the search, so the
        // global URL still applies.
        ScopedEnv empty_signin("NVX_ENDPOINT_URL_SIGNIN", "");
        EXPECT_EQ("https://global.invalid", Endpoint("us-east-1", false, collection, p));
        ScopedEnv set_signin("NVX_ENDPOINT_URL_SIGNIN", "https://signin.invalid");
        EXPECT_EQ("https://signin.invalid", Endpoint("us-east-1", false, collection, p));
    }
    nvx_string_destroy(p_name);
    nvx_string_destroy(q_name);
    // Released last: p and q are borrowed from the collection and were never released separately,
    // so they must not be used after this.
    nvx_profile_collection_release(collection);
}

// Splits an endpoint that may be a full URL or a bare host, as the derived endpoints are. A path
// is dropped, and the port is 443 when none is written.
TEST(CredentialUtilsTest, EndpointUrlGivesHostAndPort) {
    struct Case {
        const char *endpoint;
        const char *host;
        uint32_t port;
    } cases[] = {
        {"https://h:8443", "h", 8443},
        {"https://h.invalid/path", "h.invalid", 443},
        {"tkv.us-east-1.nvx-cloud.invalid", "tkv.us-east-1.nvx-cloud.invalid", 443},
    };
    for (const auto &c : cases) {
        nvx_string *endpoint = nvx_string_new_from_c_str(nvx_default_allocator(), c.endpoint);
        nvx_string *host = nullptr;
        // Zero is never an expected port, so the default of 443 has to be written by the call.
        uint32_t port = 0;
        ASSERT_EQ(0, nvx_credentials_provider_endpoint_host_and_port(nvx_default_allocator(), endpoint, &host, &port));
        EXPECT_STREQ(c.host, nvx_string_c_str(host));
        EXPECT_EQ(c.port, port);
        nvx_string_destroy(host);
        nvx_string_destroy(endpoint);
    }
}

// Sorts a failed request by HTTP status and error code, with status 0 standing for no response.
// 429 is throttling although it is a 4xx status, so it must be tested before the general client
// range. Socket errors without a status are transient. A 200 whose body can't be parsed counts as
// a server error.
TEST(CredentialUtilsTest, RetryClassification) {
    struct Case {
        int status;
        int error;
        nvx_retry_error_type kind;
    } cases[] = {
        {429, 0, NVX_RETRY_ERROR_TYPE_THROTTLING},
        {0, NVX_IO_SOCKET_CONNECTION_REFUSED, NVX_RETRY_ERROR_TYPE_TRANSIENT},
        {0, NVX_IO_SOCKET_TIMEOUT, NVX_RETRY_ERROR_TYPE_TRANSIENT},
        {404, NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, NVX_RETRY_ERROR_TYPE_CLIENT_ERROR},
        {400, 0, NVX_RETRY_ERROR_TYPE_CLIENT_ERROR},
        {500, 0, NVX_RETRY_ERROR_TYPE_SERVER_ERROR},
        {503, NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, NVX_RETRY_ERROR_TYPE_SERVER_ERROR},
        {200, NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE, NVX_RETRY_ERROR_TYPE_SERVER_ERROR},
    };
    for (const auto &c : cases) {
        // Names the failing pair, for example "429 0", since the cases share a single assertion.
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.error));
        EXPECT_EQ(c.kind, nvx_credentials_provider_compute_retry_error_type(c.status, c.error));
    }
}
