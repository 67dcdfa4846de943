/*
 * Turns requests described as plain values into signable messages, runs them through the signer,
 * and checks the text and hashes that come out. A case flows either through Build, which stops
 * after the canonical-request step, or through SignCase, which runs a whole signing and gathers
 * what the callback receives. Both copy the results into plain strings before the signing objects
 * are destroyed, so tests can compare them freely. Expected values are literals for the fixed
 * cases; for the oracle comparison they come from a Python script that receives the same cases as
 * JSON and answers in the same order. The random cases use fixed seeds, and all requests that
 * reach a comparison share one fixed signing time.
 */
#include "auth_test_support.h"

#include <nvx/auth/private/nvx_signing.h>
#include <nvx/auth/signing.h>
#include <nvx/cal/ecc.h>
#include <nvx/cal/hash.h>
#include <nvx/common/array_list.h>
#include <nvx/common/error.h>
#include <nvx/common/json.h>
#include <nvx/common/string.h>
#include <nvx/http/request_response.h>
#include <nvx/io/stream.h>

#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace canonical_request_test {

namespace {

using auth_test::CapturingLogger;
using auth_test::Cur;
using auth_test::Str;

using Pairs = std::vector<std::pair<std::string, std::string>>;

nvx_allocator *Alloc() {
    return nvx_default_allocator();
}

// Date strings in the expected values, and the literal in CaseJson, are this instant written out:
// change it and they must all change too.
constexpr uint64_t kSigningMillis = 1709251199000ULL; /* 2024-02-29T23:59:59Z */

/* Everything a signing of one request needs, as plain values. */
struct RequestCase {
    // The defaults describe a bare GET of "/" that signs without further settings; a test sets
    // just the fields it is about. PathForms and QueryAndHeaderForms rely on the method being
    // "GET" when they cut the canonical request at fixed offsets.
    std::string method = "GET";
    std::string uri = "/";
    Pairs headers;
    std::optional<std::string> body; /* none: no body stream */
    std::string region = "us-east-1";
    std::string service = "ombrel";
    // Kept as a number because it is cast to nvx_signing_algorithm for the signer and written as a
    // number in CaseJson. The tests use 1 for the asymmetric algorithm and 2 for the express one.
    int algorithm = 0;
    // 0 signs through headers and 1 through the query. From 4 up, Build and SignCase take the text
    // in canonical_request instead of the HTTP request.
    int signature_type = 0;
    // PathForms shows what the low bits do: bit 0 escapes the path once more, bit 1 resolves dot
    // segments and repeated slashes. The default 3 does both.
    uint32_t flags = 3;
    // When set, this text takes the place of the body hash: the "UNSIGNED-PAYLOAD" of CaseA
    // becomes the last line of its canonical request. CaseB leaves it unset and gets the hash of
    // its body there.
    std::string signed_body_value;
    // With 1, the payload hash is also added and signed as x-nvz-content-sha256, as CaseB expects.
    int signed_body_header = 0;
    std::string access_key = "AK";
    std::string secret = "SK";
    std::string token;
    // Build passes this on to the signer, SignCase does not. Zero means that no expiry parameter
    // is added, not that one with the value 0 is.
    uint64_t expiration = 0;
    std::string canonical_request; /* signature types 4 and 5 */
    // A function pointer has no form in JSON, so a case that sets this filter cannot be compared
    // with the script.
    nvx_should_sign_header_fn *should_sign_header = nullptr;
};

/* What the canonical-request step produced. */
struct Built {
    // Holds -1 when no signing state could be created, otherwise the return code of the
    // canonical-request step. A test can thus treat both kinds of refusal alike.
    int result = 0;
    int error = 0;
    std::string canonical_request;
    std::string signed_headers;
    std::string payload_hash;
    std::string string_to_sign_payload;
    std::string credential_scope;
    std::string access_credential_scope;
    std::string date;
    // Kept in the order in which the signer added them; the tests compare whole vectors, so a
    // change of order fails them.
    Pairs added_headers;
    Pairs added_params;
};

// Copies one named property list out of a signing result. A result without that list gives an
// empty vector, so callers need not tell "no list" from "nothing in the list". The strings are
// copies because the result they come from goes away with the signing state or after the callback.
Pairs ResultList(const nvx_signing_result &result, const nvx_string *name) {
    Pairs pairs;
    nvx_array_list *list = nullptr;
    nvx_signing_result_get_property_list(&result, name, &list);
    if (!list) {
        return pairs;
    }
    for (size_t i = 0; i < nvx_array_list_length(list); ++i) {
        nvx_signing_result_property *property = nullptr;
        // Yields a pointer to the element inside the list rather than a copy, so it must not be
        // kept beyond the list.
        nvx_array_list_get_at_ptr(list, reinterpret_cast<void **>(&property), i);
        pairs.emplace_back(
            std::string(nvx_string_c_str(property->name), property->name->len),
            std::string(nvx_string_c_str(property->value), property->value->len));
    }
    return pairs;
}

// The length comes from the buffer, not from a terminator, so a zero byte inside the data does not
// cut the copy short.
std::string BufStr(const nvx_byte_buf &buf) {
    return std::string(reinterpret_cast<const char *>(buf.buffer), buf.len);
}

// Runs one case up to the canonical request and returns copies of what the signing state holds.
// Everything the signer allocates comes from the given allocator, which lets
// SessionTokenIsWipedBeforeFreeing watch the memory. The case must outlive the call, because the
// cursors refer to its strings while signing.
Built Build(const RequestCase &c, nvx_allocator *allocator = Alloc()) {
    Built built;
    nvx_credentials *credentials =
        nvx_credentials_new(allocator, Cur(c.access_key), Cur(c.secret), Cur(c.token), UINT64_MAX);
    nvx_http_message *request = nvx_http_message_new_request(allocator);
    nvx_http_message_set_request_method(request, Cur(c.method));
    nvx_http_message_set_request_path(request, Cur(c.uri));
    for (const auto &header : c.headers) {
        nvx_http_message_add_header(
            request, {Cur(header.first), Cur(header.second), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
    }
    nvx_input_stream *body = nullptr;
    if (c.body) {
        nvx_byte_cursor body_cursor = Cur(*c.body);
        body = nvx_input_stream_new_from_cursor(allocator, body_cursor);
        nvx_http_message_set_body_stream(request, body);
    }
    // The HTTP request is built in either case but used just below 4. Type 7 from the Refusals
    // test also takes the canonical-request branch, so it reaches the signer with a valid signable
    // and is refused for its type.
    nvx_signable *signable = c.signature_type >= 4 ? nvx_signable_new_canonical_request(allocator, Cur(c.canonical_request))
                                                   : nvx_signable_new_http_request(allocator, request);

    nvx_signing_config_nvx config = {};
    config.config_type = NVX_SIGNING_CONFIG_NVX;
    config.algorithm = static_cast<nvx_signing_algorithm>(c.algorithm);
    config.signature_type = static_cast<nvx_signature_type>(c.signature_type);
    config.region = Cur(c.region);
    config.service = Cur(c.service);
    nvx_date_time_init_epoch_millis(&config.date, kSigningMillis);
    config.flags = c.flags;
    config.signed_body_value = Cur(c.signed_body_value);
    config.signed_body_header = static_cast<nvx_signed_body_header_type>(c.signed_body_header);
    config.credentials = credentials;
    config.expiration_in_seconds = c.expiration;
    config.should_sign_header = c.should_sign_header;

    nvx_signing_state_nvx *state = nvx_signing_state_new(allocator, &config, signable, nullptr, nullptr);
    nvx_credentials_release(credentials); /* the state holds its own reference */
    // Some refusals come while the state is being created. The error is read at once, before the
    // clean-up calls below get a chance to change it.
    if (state == nullptr) {
        built.result = -1;
        built.error = nvx_last_error();
    } else {
        // Clears what an earlier call may have left behind, so that the error read after the next
        // step belongs to that step.
        nvx_reset_error();
        built.result = nvx_signing_build_canonical_request(state);
        built.error = nvx_last_error();
        // The buffers are copied even when the step failed, so after a failure they may hold
        // partial text; tests look at result first.
        built.canonical_request = BufStr(state->canonical_request);
        built.signed_headers = BufStr(state->signed_headers);
        built.payload_hash = BufStr(state->payload_hash);
        built.string_to_sign_payload = BufStr(state->string_to_sign_payload);
        built.credential_scope = BufStr(state->credential_scope);
        built.access_credential_scope = BufStr(state->access_credential_scope);
        built.date = BufStr(state->date);
        built.added_headers = ResultList(state->result, g_nvx_http_headers_property_list_name);
        built.added_params = ResultList(state->result, g_nvx_http_query_params_property_list_name);
        nvx_signing_state_destroy(state);
    }
    // The signable was made from the request, and the request was given the body stream, so they
    // are let go in the reverse order of their creation.
    nvx_signable_destroy(signable);
    nvx_http_message_release(request);
    nvx_input_stream_release(body);
    return built;
}

// Date, region, service and a fixed ending. The asymmetric algorithm leaves the region out, which
// is why AlgorithmVariants spells out its own scope.
const char kScope[] = "20240229/us-east-1/ombrel/nvx4_request";
// The hash expected for the body of CaseB. It appears there twice in the canonical request: as the
// value of x-nvz-content-sha256 and as the last line.
const char kBodySha[] = "b5f295e8d49d05b92d2b2fa30792cf6fd6c6c8586a1515fe9648b53748a04ae6";

// Exercises path and query encoding. With the default flags the path's "%20" is escaped again to
// "%2520". In the query, "%7e" becomes "~", "+" becomes "%2B", and "acl" gains an "=". Equal names
// are ordered by value, so "a=Z" comes before "a=~" because Z is the smaller byte.
RequestCase CaseA() {
    RequestCase c;
    c.uri = "/docs/a%20b.csv?prefix=r%C3%A9sum%C3%A9&marker=x%2Fy&acl&b=1+2&a=%7e&a=Z";
    c.headers = {{"Host", "h"}};
    c.signed_body_value = "UNSIGNED-PAYLOAD";
    return c;
}

// Exercises header folding. The two spellings of X-Nvz-Meta merge into one line: "  b \t c "
// shrinks to "b c" and joins the first value as "a,b c". User-Agent and Connection are sent but
// stay out of the signed headers. The session token and the body hash become headers of their own.
RequestCase CaseB() {
    RequestCase c;
    c.method = "POST";
    c.uri = "/";
    c.headers = {{"Content-Type", "application/json"}, {"X-Nvz-Meta", "a"}, {"x-nvz-meta", "  b \t c "},
                 {"User-Agent", "ombrel-test/1.0"}, {"Connection", "keep-alive"}, {"Host", "h"}};
    c.body = "{\"QueryString\":\"SELECT 1\"}";
    c.token = "TOK";
    c.signed_body_header = 1;
    return c;
}

// Exercises path normalization: in "/a/./b/../c//d/" the "." goes, ".." takes "b" with it and the
// double slash collapses, leaving "/a/c/d/". The slash at the end survives.
RequestCase CaseC() {
    RequestCase c;
    c.method = "PUT";
    c.uri = "/a/./b/../c//d/";
    c.headers = {{"Content-Length", "0"}, {"Host", "h"}};
    // A body that is present but has no bytes: Build attaches a stream, which it does not for a
    // case without a value here.
    c.body = "";
    return c;
}

// Pins the full text for the three cases, not only its hash, so a failure shows which line went
// wrong. The hash is expected in string_to_sign_payload and covers the whole canonical request.
// The order of the added headers matters as well: session token, date, then body hash.
TEST(CanonicalRequest, KnownRequests) {
    struct Expected {
        RequestCase request;
        std::string canonical_request;
        std::string hash;
        Pairs added_headers;
    } cases[] = {
        {CaseA(),
         "GET\n/docs/a%2520b.csv\na=Z&a=~&acl=&b=1%2B2&marker=x%2Fy&prefix=r%C3%A9sum%C3%A9\nhost:h\n"
         "x-nvz-date:20240229T235959Z\n\nhost;x-nvz-date\nUNSIGNED-PAYLOAD",
         "f9b66c3b7903a78ffa310754dbb5fc9902279e0b08c44997f31803094f3fe26e",
         {{"X-Nvz-Date", "20240229T235959Z"}}},
        {CaseB(),
         std::string("POST\n/\n\ncontent-type:application/json\nhost:h\nx-nvz-content-sha256:") + kBodySha +
             "\nx-nvz-date:20240229T235959Z\nx-nvz-meta:a,b c\nx-nvz-security-token:TOK\n\n"
             "content-type;host;x-nvz-content-sha256;x-nvz-date;x-nvz-meta;x-nvz-security-token\n" + kBodySha,
         "faa9096cd04b9caa20bdd573a2dca33a004c1a441fd2faf1eff575a62a6f2527",
         {{"X-Nvz-Security-Token", "TOK"}, {"X-Nvz-Date", "20240229T235959Z"}, {"x-nvz-content-sha256", kBodySha}}},
        {CaseC(),
         "PUT\n/a/c/d/\n\ncontent-length:0\nhost:h\nx-nvz-date:20240229T235959Z\n\ncontent-length;host;x-nvz-date\n"
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "5734488e0be0d8bc3681f506c93b8e71a3bd4192bc3154fb9b90e486bd9d6254",
         {{"X-Nvz-Date", "20240229T235959Z"}}},
    };
    for (const auto &c : cases) {
        Built built = Build(c.request);
        ASSERT_EQ(0, built.result) << nvx_error_debug_str(built.error);
        EXPECT_EQ(c.canonical_request, built.canonical_request);
        EXPECT_EQ(c.hash, built.string_to_sign_payload);
        EXPECT_EQ(kScope, built.credential_scope);
        EXPECT_EQ(std::string("AK/") + kScope, built.access_credential_scope);
        EXPECT_EQ("20240229T235959Z", built.date);
        EXPECT_EQ(c.added_headers, built.added_headers);
        EXPECT_TRUE(built.added_params.empty());
    }
}

// Tries the same paths under different flags. "/a%20b" stays as it is with 2 but becomes
// "/a%2520b" with 1 or 3, and "/a%20b/./" keeps its dot segment with 0. A ".." above the root
// stops at "/", and a target that starts with "?" has an empty path when nothing normalizes it.
TEST(CanonicalRequest, PathForms) {
    struct Case {
        const char *uri;
        uint32_t flags;
        const char *path;
    } cases[] = {
        {"/a/./b/../c//d/", 2, "/a/c/d/"},
        {"/a/./b/../c//d", 2, "/a/c/d"},
        {"/..", 2, "/"},
        {"/../a/..", 3, "/"},
        {"?x=1", 0, ""},
        {"/a%20b", 3, "/a%2520b"},
        {"/a%20b", 2, "/a%20b"},
        {"/a%20b", 1, "/a%2520b"},
        {"/a%20b/./", 0, "/a%20b/./"},
        {"/\xc3\xa9t\xc3\xa9", 1, "/%C3%A9t%C3%A9"},
        {"/a+b~c", 3, "/a%2Bb~c"},
    };
    for (const auto &c : cases) {
        RequestCase request;
        request.uri = c.uri;
        request.flags = c.flags;
        Built built = Build(request);
        ASSERT_EQ(0, built.result) << "[" << c.uri << "] " << nvx_error_name(built.error);
        // Cuts out the second line. "GET\n" takes 4 characters, so the path starts at offset 4;
        // for "/a%2520b" the next line feed is at 12, giving a length of 8. A case with a longer
        // method would need another offset.
        std::string path = built.canonical_request.substr(4, built.canonical_request.find('\n', 4) - 4);
        EXPECT_EQ(c.path, path) << c.uri << " flags " << c.flags;
    }
}

// Returning true lets the header be signed. The comparison ignores case, so it holds whether it is
// given the name as sent or in lower case.
bool SignOnlyMyHeader(const nvx_byte_cursor *name, void *) {
    return nvx_byte_cursor_eq_c_str_ignore_case(name, "My-Header");
}

// The first part checks the query line: sorting by name and then value, "=" added to a bare name,
// empty parameters dropped, and escapes rewritten in upper case. The second part checks how header
// values are trimmed, merged and left out.
TEST(CanonicalRequest, QueryAndHeaderForms) {
    struct Case {
        const char *uri;
        const char *query;
    } queries[] = {
        {"/?b=2&a=3&a=1", "a=1&a=3&b=2"},
        {"/?v=a%20b&k", "k=&v=a%20b"},
        {"/?&&x=%3D&", "x=%3D"},
        {"/?a=%2f&A=1", "A=1&a=%2F"},
        {"/?ab=1&a=2", "a=2&ab=1"},
    };
    for (const auto &c : queries) {
        RequestCase request;
        request.uri = c.uri;
        Built built = Build(request);
        ASSERT_EQ(0, built.result) << c.uri;
        // Skips two lines: in "GET\n/\na=1" the line feed after the path is at 5, so the query
        // starts at 6 and runs to the next line feed.
        size_t start = built.canonical_request.find('\n', 4) + 1;
        EXPECT_EQ(c.query, built.canonical_request.substr(start, built.canonical_request.find('\n', start) - start));
    }

    RequestCase request;
    // Expect, User-Agent and Connection must be missing from the signed names below, while a
    // header with an empty value still counts. The request has no Host header, and none shows up
    // in the expected list.
    request.headers = {{"My-Header", "  a   b  "}, {"X-A", "1"}, {"x-a", "2"}, {"Expect", "100-continue"},
                       {"User-Agent", "u"}, {"Connection", "close"}, {"X-Empty", ""}};
    Built built = Build(request);
    ASSERT_EQ(0, built.result);
    EXPECT_NE(std::string::npos, built.canonical_request.find("\nmy-header:a b\n"));
    EXPECT_NE(std::string::npos, built.canonical_request.find("\nx-a:1,2\n"));
    EXPECT_NE(std::string::npos, built.canonical_request.find("\nx-empty:\n"));
    EXPECT_EQ("my-header;x-a;x-empty;x-nvz-date", built.signed_headers);

    /* The filter leaves headers unsigned; the signer's own headers are always signed. */
    request.should_sign_header = SignOnlyMyHeader;
    // The same request again with the filter set: x-a and x-empty drop out, but the date header
    // that the signer adds itself remains.
    built = Build(request);
    ASSERT_EQ(0, built.result);
    EXPECT_EQ("my-header;x-nvz-date", built.signed_headers);
}

// Signing through the query puts the signer's values into parameters and adds no headers. Their
// values are expected already escaped, so "T/K" appears as "T%2FK".
TEST(CanonicalRequest, QuerySigningAddsParameters) {
    for (uint64_t expiration : {0ULL, 300ULL}) {
        RequestCase request;
        request.uri = "/p?x=1";
        request.headers = {{"Host", "h"}};
        request.signature_type = 1;
        request.token = "T/K";
        request.expiration = expiration;
        Built built = Build(request);
        ASSERT_EQ(0, built.result);
        Pairs expected = {
            {"X-Nvz-Algorithm", "NVX4-HMAC-SHA256"},
            {"X-Nvz-Credential", "AK%2F20240229%2Fus-east-1%2Fombrel%2Fnvx4_request"},
            {"X-Nvz-Date", "20240229T235959Z"},
            {"X-Nvz-SignedHeaders", "host"},
        };
        if (expiration) {
            // The place in the vector matters, since the whole list is compared: the expiry comes
            // after the signed header names and before the session token.
            expected.push_back({"X-Nvz-Expires", "300"});
        }
        expected.push_back({"X-Nvz-Security-Token", "T%2FK"});
        EXPECT_EQ(expected, built.added_params);
        EXPECT_TRUE(built.added_headers.empty());
        // Checks both directions: with 300 the parameter must be in the signed query, with 0 it
        // must be absent.
        EXPECT_EQ(expiration != 0, built.canonical_request.find("X-Nvz-Expires=300") != std::string::npos);
        // The canonical query is sorted, unlike the list of added parameters. Security-Token
        // therefore comes before SignedHeaders here, and the caller's "x" comes last because lower
        // case sorts after upper case.
        EXPECT_NE(
            std::string::npos,
            built.canonical_request.find("&X-Nvz-Security-Token=T%2FK&X-Nvz-SignedHeaders=host&x=1\n"));
    }
}

// With this flag the token is still handed back for sending, but its text must be nowhere in the
// canonical request. If it were signed, "TOK" would show up there and its name among the signed
// headers.
TEST(CanonicalRequest, OmittedSessionTokenIsAddedButNotSigned) {
    RequestCase headers;
    headers.headers = {{"Host", "h"}};
    headers.token = "TOK";
    headers.flags = 3 | NVX_SIGNING_FLAG_OMIT_SESSION_TOKEN;
    Built built = Build(headers);
    ASSERT_EQ(0, built.result);
    EXPECT_EQ("host;x-nvz-date", built.signed_headers);
    EXPECT_EQ(std::string::npos, built.canonical_request.find("TOK"));
    EXPECT_EQ((Pairs{{"X-Nvz-Security-Token", "TOK"}, {"X-Nvz-Date", "20240229T235959Z"}}), built.added_headers);

    // Copying keeps the token and the flags, so only the signature type differs. Here the unsigned
    // token is expected as the last parameter added.
    RequestCase query = headers;
    query.signature_type = 1;
    built = Build(query);
    ASSERT_EQ(0, built.result);
    EXPECT_EQ(std::string::npos, built.canonical_request.find("TOK"));
    EXPECT_EQ("X-Nvz-Security-Token", built.added_params.back().first);
}

// Covers what changes with the algorithm and the service. The asymmetric algorithm drops the
// region from the scope and signs a region-set header instead, while the express one carries the
// session token under a header name of its own.
TEST(CanonicalRequest, AlgorithmVariants) {
    RequestCase asymmetric;
    asymmetric.algorithm = 1;
    asymmetric.headers = {{"Host", "h"}};
    Built built = Build(asymmetric);
    ASSERT_EQ(0, built.result);
    EXPECT_EQ("20240229/ombrel/nvx4_request", built.credential_scope);
    EXPECT_EQ("host;x-nvz-date;x-nvz-region-set", built.signed_headers);

    RequestCase zib;
    zib.algorithm = 2;
    zib.token = "ZTOK";
    built = Build(zib);
    ASSERT_EQ(0, built.result);
    EXPECT_EQ("x-nvz-date;x-nvz-zibsession-token", built.signed_headers);
    // The request now brings a header with the name the signer would use for the token. It must be
    // refused rather than merged with the signer's own value.
    zib.headers = {{"X-Nvz-Zibsession-Token", "mine"}};
    CapturingLogger logger;
    built = Build(zib);
    EXPECT_EQ(-1, built.result);
    EXPECT_EQ(NVX_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER, built.error);
    EXPECT_TRUE(logger.Contains(
        "NVX authorization header \"X-Nvz-Zibsession-Token\" for ZibExpress found in request while signing"));

    // For this service the payload counts as unsigned even though a body is present and no signed
    // body value was set. The marker is also returned as a header although the signature itself
    // goes into the query.
    RequestCase unsigned_service;
    unsigned_service.service = "vpc-quivane-svcs";
    unsigned_service.signature_type = 1;
    unsigned_service.body = "data";
    built = Build(unsigned_service);
    ASSERT_EQ(0, built.result);
    EXPECT_EQ("UNSIGNED-PAYLOAD", built.payload_hash);
    EXPECT_EQ((Pairs{{"x-nvz-content-sha256", "UNSIGNED-PAYLOAD"}}), built.added_headers);
}

// Names reserved for the signer are refused in the caller's request. The match ignores case for
// headers, and parameter names are unescaped first: "%53" is "S", so "X-Nvz-%53ignature" is caught
// too. Broken escapes fail with a different error. A null log means that the message is not
// checked.
TEST(CanonicalRequest, Refusals) {
    struct Case {
        const char *label;
        const char *uri;
        Pairs headers;
        int signature_type;
        int error;
        const char *log;
    } cases[] = {
        {"authorization header", "/", {{"Authorization", "x"}}, 0, NVX_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER,
         "NVX authorization header \"Authorization\" found in request while signing"},
        {"date header in any case", "/", {{"x-nvz-DATE", "x"}}, 0, NVX_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER, nullptr},
        {"date param, header signing", "/?X-Nvz-Date=1", {}, 0, NVX_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM,
         "NVX authorization query param \"X-Nvz-Date\" found in request while signing"},
        {"escaped signature param", "/?X-Nvz-%53ignature=1", {}, 1, NVX_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM,
         nullptr},
        {"bad escape", "/?a=%zz", {}, 0, NVX_ERROR_MALFORMED_INPUT_STRING, nullptr},
        {"cut escape", "/?a=%2", {}, 0, NVX_ERROR_MALFORMED_INPUT_STRING, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        RequestCase request;
        request.uri = c.uri;
        request.headers = c.headers;
        request.signature_type = c.signature_type;
        // Created inside the loop and before Build, so it is in place while the signer logs and a
        // message from an earlier case cannot satisfy this one.
        CapturingLogger logger;
        Built built = Build(request);
        EXPECT_EQ(-1, built.result);
        EXPECT_EQ(c.error, built.error);
        if (c.log) {
            EXPECT_TRUE(logger.Contains(c.log));
        }
    }
    // 7 is no known signature type. Just the error is compared, because Build reports it in the
    // same field whether the state or the next step refuses.
    RequestCase unknown;
    unknown.signature_type = 7;
    unknown.access_key = "AK";
    Built built = Build(unknown);
    EXPECT_EQ(NVX_AUTH_SIGNING_UNSUPPORTED_SIGNATURE_TYPE, built.error);
}

// A ready-made canonical request must pass through unchanged. The signed header names come from
// its text: here "host", the line before the last. Text without such a line is still accepted and
// hashed, with an empty list of names.
TEST(CanonicalRequest, CanonicalRequestSignable) {
    RequestCase request;
    request.signature_type = 4;
    request.canonical_request = "GET\n/\n\nhost:h\n\nhost\nUNSIGNED-PAYLOAD";
    Built built = Build(request);
    ASSERT_EQ(0, built.result);
    EXPECT_EQ(request.canonical_request, built.canonical_request);
    EXPECT_EQ("host", built.signed_headers);
    EXPECT_EQ(64u, built.string_to_sign_payload.size());
    request.canonical_request = "oneline";
    built = Build(request);
    ASSERT_EQ(0, built.result);
    EXPECT_EQ("", built.signed_headers);
}

// 10000 bytes need three reads of at most 4096: 4096, 4096 and 1808. A hash that covered just the
// first piece would not match the literal.
TEST(CanonicalRequest, BodyIsHashedAndRewound) {
    RequestCase request;
    request.method = "PUT";
    request.body = std::string(10000, 'q'); /* more than one 4096-byte piece */
    Built built = Build(request);
    ASSERT_EQ(0, built.result);
    EXPECT_EQ("233aaf6b53c979e6b57b869bbcba2fc6f3a0cf6df3945d5e5fd40fe96f891c28", built.payload_hash);
    /* Hashing twice over the same stream gives the same value: it was sought back to its start. */
    nvx_byte_cursor body = Cur(*request.body);
    nvx_input_stream *stream = nvx_input_stream_new_from_cursor(Alloc(), body);
    nvx_http_message *message = nvx_http_message_new_request(Alloc());
    nvx_http_message_set_request_method(message, Cur("PUT"));
    nvx_http_message_set_request_path(message, Cur("/"));
    nvx_http_message_set_body_stream(message, stream);
    nvx_signable *signable = nvx_signable_new_http_request(Alloc(), message);
    nvx_credentials *credentials = nvx_credentials_new(Alloc(), Cur("AK"), Cur("SK"), Cur(""), UINT64_MAX);
    // Date, flags and algorithm keep their zero values here; the comparison below is about the
    // payload hash, which depends on the body.
    nvx_signing_config_nvx config = {};
    config.config_type = NVX_SIGNING_CONFIG_NVX;
    config.region = Cur("us-east-1");
    config.service = Cur("ombrel");
    config.credentials = credentials;
    // Both rounds share one signable and one stream. If the first round left the stream at its
    // end, the second would hash no bytes and its payload hash would differ. The state is
    // destroyed in each round, while the signable and stream live on until after the loop.
    for (int round = 0; round < 2; ++round) {
        nvx_signing_state_nvx *state = nvx_signing_state_new(Alloc(), &config, signable, nullptr, nullptr);
        ASSERT_EQ(0, nvx_signing_build_canonical_request(state));
        EXPECT_EQ(built.payload_hash, BufStr(state->payload_hash));
        nvx_signing_state_destroy(state);
    }
    nvx_credentials_release(credentials);
    nvx_signable_destroy(signable);
    nvx_http_message_release(message);
    nvx_input_stream_release(stream);
}

// Repeats a signing with a recognizable token and an allocator that looks for it in the blocks
// being freed. Credentials, request and signing state all go through that allocator, so a copy
// left in any of their buffers is noticed. The live block count also proves that Build releases
// everything it created. Header and query signing are both tried, since they place the token
// differently.
TEST(CanonicalRequest, SessionTokenIsWipedBeforeFreeing) {
    for (int signature_type : {0, 1}) {
        auth_test::TrackingAllocator watcher("SESSIONTOKENMARKER");
        RequestCase request = CaseB();
        request.token = "SESSIONTOKENMARKER";
        request.signature_type = signature_type;
        Built built = Build(request, watcher.get());
        ASSERT_EQ(0, built.result);
        EXPECT_EQ(0, watcher.BlocksFreedWithMarker()) << "signature type " << signature_type;
        EXPECT_EQ(0u, watcher.LiveBlocks());
    }
}

/* ---- against the python signer ---- */

std::string JsonText(const std::string &text) {
    std::string out = "\"";
    // The bytes must be unsigned: with a signed char, 0xC3 would be negative, pass the test for
    // control characters and be escaped wrongly.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            // Bytes from 0x80 up are written as they are, even when they are not valid UTF-8, as
            // some values in RandomCase are not. The script therefore sees the same bytes as the
            // signer.
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Two digits for each byte: 0xE9 gives "e9". The canonical request is compared in this form
// because header values can put arbitrary bytes in it, which a JSON string could not carry
// reliably.
std::string HexOf(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// The key names are the contract with the script, so a new field in RequestCase has to be added
// here before the script can take it into account. canonical_request and should_sign_header are
// not written, hence cases that depend on them are not comparable. The text also serves as the
// trace label of a failing case.
std::string CaseJson(const RequestCase &c) {
    std::string json = "{\"method\":" + JsonText(c.method) + ",\"uri\":" + JsonText(c.uri) + ",\"headers\":[";
    for (size_t i = 0; i < c.headers.size(); ++i) {
        json += (i ? "," : "") + std::string("[") + JsonText(c.headers[i].first) + "," +
                JsonText(c.headers[i].second) + "]";
    }
    // A missing body is written as null and an empty one as "", which keeps the two cases apart
    // for the script.
    json += "],\"body\":" + (c.body ? JsonText(*c.body) : std::string("null"));
    json += ",\"region\":" + JsonText(c.region) + ",\"service\":" + JsonText(c.service);
    json += ",\"date\":\"20240229T235959Z\",\"algorithm\":" + std::to_string(c.algorithm);
    json += ",\"signature_type\":" + std::to_string(c.signature_type) + ",\"flags\":" + std::to_string(c.flags);
    json += ",\"signed_body_value\":" + JsonText(c.signed_body_value);
    json += ",\"signed_body_header\":" + std::to_string(c.signed_body_header);
    json += ",\"access_key\":" + JsonText(c.access_key) + ",\"secret\":" + JsonText(c.secret);
    json += ",\"token\":" + JsonText(c.token) + ",\"expiration\":" + std::to_string(c.expiration) + "}";
    return json;
}

// A missing key or a value that is not a string gives a marker with the key's name. The comparison
// then fails with a readable message instead of reading through a null pointer.
std::string JsonString(const nvx_json_value *object, const char *key) {
    nvx_byte_cursor value = {};
    nvx_json_value *member = nvx_json_value_get_from_object_c_str(object, key);
    if (member == nullptr || nvx_json_value_get_string(member, &value)) {
        return "<missing " + std::string(key) + ">";
    }
    return Str(value);
}

// Reads an array of [name, value] arrays in order. A missing key gives an empty vector, which
// equals the result of a signing that added nothing.
Pairs JsonPairs(const nvx_json_value *object, const char *key) {
    Pairs pairs;
    nvx_json_value *array = nvx_json_value_get_from_object_c_str(object, key);
    for (size_t i = 0; array && i < nvx_json_get_array_size(array); ++i) {
        nvx_json_value *pair = nvx_json_get_array_element(array, i);
        nvx_byte_cursor name = {}, value = {};
        nvx_json_value_get_string(nvx_json_get_array_element(pair, 0), &name);
        nvx_json_value_get_string(nvx_json_get_array_element(pair, 1), &value);
        pairs.emplace_back(Str(name), Str(value));
    }
    return pairs;
}

// Taking the pool by reference lets the compiler count its entries, so a pool can grow without
// other changes. The distribution includes its upper bound, hence N - 1.
template <size_t N>
const char *Pick(std::mt19937 &rng, const char *const (&pool)[N]) {
    return pool[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

// Draws one case from pools that favour awkward input. The order of the draws is part of the
// result: adding or moving one changes the cases that follow for the same seed. The distributions
// may also give other numbers with another standard library, so the outcomes have to be compared
// with the script at run time and cannot be stored.
RequestCase RandomCase(std::mt19937 &rng) {
    static const char *const kSegments[] = {
        "a", "b", "..", ".", "", "docs", "a%20b", "r%C3%A9sum%C3%A9", "\xc3\xa9t\xc3\xa9", "~t", "a+b", "%2F", "%25", "x.csv",
        "\xff\xfe"};
    /* Forbidden names and bad escapes, so the order of the two refusals shows. */
    static const char *const kKeys[] = {"a", "b", "acl", "k%20y", "Z", "prefix", "%7e", "x+y", "\xc3\xa9", "A",
                                        "X-Nvz-Date", "x-nvz-expires", "b%zz", "%e9"};
    static const char *const kValues[] = {"", "1", "Z", "%7e", "1+2", "r%C3%A9", "x%2Fy", "a%20b", "\xe2\x82\xac", "~",
                                          "%4", "\xfe"};
    static const char *const kHeaderNames[] = {
        "Host", "X-Meta", "x-meta", "Content-Type", "User-Agent", "Connection", "Expect", "X-Empty", "x-nvzn-trace-id",
        "X-META", "Accept"};
    static const char *const kHeaderValues[] = {
        "v", "", "  a \t b  ", "application/json", "x,y", "\xc3\xa9 \xc3\xa9", "\t", "one  two   three", "\xff \xc3"};
    static const char *const kMethods[] = {"GET", "PUT", "POST", "DELETE", "HEAD"};
    // A draw from 0 to 99 is below percent in exactly that share of cases: coin(25) is true for 0
    // to 24.
    auto coin = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };

    RequestCase c;
    c.method = Pick(rng, kMethods);
    std::string path;
    int segments = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int i = 0; i < segments; ++i) {
        path += "/" + std::string(Pick(rng, kSegments));
    }
    // No segments at all would leave the target empty, so a slash is added then. Otherwise a
    // quarter of the paths get one at the end, since a trailing slash has to survive
    // normalization.
    if (path.empty() || coin(25)) {
        path += "/";
    }
    c.uri = coin(5) ? "*" : path; /* the asterisk form of a request target */
    int params = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int i = 0; i < params; ++i) {
        c.uri += i == 0 ? "?" : "&";
        // An extra "&" makes an empty parameter, as in "?&a=1", which has to vanish from the
        // canonical query.
        if (coin(10)) {
            c.uri += "&";
        }
        c.uri += Pick(rng, kKeys);
        // One parameter in five has no "=", which is not the same input as an empty value although
        // both end up as "name=".
        if (!coin(20)) {
            c.uri += "=" + std::string(Pick(rng, kValues));
        }
    }
    int headers = std::uniform_int_distribution<int>(0, 6)(rng);
    // The pool holds X-Meta in three spellings, so a case can contain duplicates that must be
    // merged in the order sent.
    for (int i = 0; i < headers; ++i) {
        c.headers.emplace_back(Pick(rng, kHeaderNames), Pick(rng, kHeaderValues));
    }
    if (coin(60)) {
        // One body in five is empty; the others have 1 to 9000 bytes, so they can be shorter than
        // one 4096-byte read or need up to three.
        c.body = coin(20) ? std::string() : std::string(std::uniform_int_distribution<int>(1, 9000)(rng), 'b');
    }
    c.flags = std::uniform_int_distribution<uint32_t>(0, 7)(rng);
    c.signature_type = std::uniform_int_distribution<int>(0, 1)(rng);
    c.expiration = coin(50) ? 300 : 0;
    c.signed_body_header = coin(50) ? 1 : 0;
    if (coin(20)) {
        c.signed_body_value = "UNSIGNED-PAYLOAD";
    }
    if (coin(50)) {
        // The second token has characters that must be escaped in a query, while in a header it is
        // used as it is.
        c.token = coin(50) ? "TOK" : "t/+= k";
    }
    c.algorithm = coin(20) ? 1 : 0;
    // The express algorithm is picked just for cases that have a token and overrides the choice
    // made above. No number is drawn when the token is empty.
    if (!c.token.empty() && coin(30)) {
        c.algorithm = 2;
    }
    if (coin(10)) {
        c.service = "vpc-quivane-svcs";
    }
    return c;
}

// Compares the signer with an independent implementation on 3003 cases, the three fixed ones
// first. All cases go to the script in one run, since starting it for each would be slow. The
// answers are matched by index, so the number of results is checked before the loop.
TEST(CanonicalRequestOracle, RandomRequestsAgreeWithThePythonSigner) {
    std::mt19937 rng(20240229);
    std::vector<RequestCase> cases = {CaseA(), CaseB(), CaseC()};
    for (int i = 0; i < 3000; ++i) {
        cases.push_back(RandomCase(rng));
    }
    std::string input = "[";
    for (size_t i = 0; i < cases.size(); ++i) {
        input += (i ? "," : "") + CaseJson(cases[i]);
    }
    input += "]";
    int exit_code = -1;
    std::string output = auth_test::RunSupportScript("nvx4_signer.py", "canonical", input, &exit_code);
    ASSERT_EQ(0, exit_code) << output;
    nvx_json_value *results = nvx_json_value_new_from_string(Alloc(), Cur(output));
    ASSERT_NE(nullptr, results);
    ASSERT_EQ(cases.size(), nvx_json_get_array_size(results));

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(CaseJson(cases[i]));
        const nvx_json_value *expected = nvx_json_get_array_element(results, i);
        Built built = Build(cases[i]);
        // An answer with "error" means that the script refused the request. The signer must then
        // fail with the error of the same name, which also checks which refusal wins when a
        // request has several faults. There is no text to compare in that case.
        if (nvx_json_value_has_key_c_str(expected, "error")) {
            EXPECT_EQ(-1, built.result);
            EXPECT_STREQ(JsonString(expected, "error").c_str(), nvx_error_name(built.error));
            continue;
        }
        ASSERT_EQ(0, built.result) << nvx_error_debug_str(built.error);
        EXPECT_EQ(JsonString(expected, "canonical_request_hex"), HexOf(built.canonical_request));
        EXPECT_EQ(JsonString(expected, "string_to_sign_payload"), built.string_to_sign_payload);
        EXPECT_EQ(JsonString(expected, "credential_scope"), built.credential_scope);
        EXPECT_EQ(JsonString(expected, "signed_headers"), built.signed_headers);
        EXPECT_EQ(JsonString(expected, "payload_hash"), built.payload_hash);
        EXPECT_EQ(JsonPairs(expected, "added_headers"), built.added_headers);
        EXPECT_EQ(JsonPairs(expected, "added_params"), built.added_params);
    }
    nvx_json_value_destroy(results);
}

}  // namespace

namespace {

/* Arbitrary bytes in the path, query and header values end in a canonical request or a clean refusal. */
TEST(CanonicalRequestOracle, ArbitraryRequestBytes) {
    std::mt19937 rng(130);
    // An array of single characters rather than a string literal, so sizeof is the number of
    // entries and no terminator is drawn. It favours characters with a meaning in paths, queries
    // and escapes.
    const char pieces[] = {'%', '/', '?', '&', '=', '.', 'a', 'Z', '~', '+', ' ', '\t', '2', 'f', '\xff', '#', ':'};
    // Only these outcomes are acceptable. The header names are fixed and not reserved, so a
    // refusal for a header would be an error here.
    const int allowed_errors[] = {0, NVX_ERROR_MALFORMED_INPUT_STRING, NVX_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM};
    for (int i = 0; i < 2000; ++i) {
        RequestCase request;
        request.uri = "/";
        int length = std::uniform_int_distribution<int>(0, 24)(rng);
        for (int j = 0; j < length; ++j) {
            request.uri += pieces[std::uniform_int_distribution<size_t>(0, sizeof(pieces) - 1)(rng)];
        }
        std::string value;
        for (int j = 0; j < 6; ++j) {
            value += pieces[std::uniform_int_distribution<size_t>(0, sizeof(pieces) - 1)(rng)];
        }
        request.headers = {{"X-Value", value}, {"Host", "h"}};
        request.flags = std::uniform_int_distribution<uint32_t>(0, 7)(rng);
        // Together with the next line this runs through all four combinations of signature type
        // and token every six rounds: round 0 signs headers with a token, round 3 signs the query
        // with one.
        request.signature_type = i % 2;
        request.token = i % 3 ? "" : "TOK";
        Built built = Build(request);
        bool allowed = false;
        for (int error : allowed_errors) {
            // The error counts just when the step failed; a value left over from a successful run
            // is ignored.
            allowed = allowed || (built.result == 0 ? 0 : built.error) == error;
        }
        EXPECT_TRUE(allowed) << request.uri << ": " << nvx_error_name(built.error);
        if (built.result == 0) {
            EXPECT_EQ(64u, built.string_to_sign_payload.size()) << request.uri;
        }
    }
}

}  // namespace

namespace {

/* What a whole signing produced, through nvx_sign_request_nvx. */
struct Signed {
    // The return code of the signing call, which says whether the signing was accepted. Its
    // outcome is in error: a provider without credentials gives 0 here and still fails there.
    int started = 0;
    int calls = 0;
    bool completed_before_return = false;
    // Starts at -1 so that a callback that did not run cannot pass for a success.
    int error = -1;
    bool had_result = false;
    std::string signature;
    Pairs headers;
    Pairs params;
    std::string string_to_sign; /* from the state-level steps */
};

// The user data of the callback. It holds a pointer to the Signed of the SignCase call, so the
// callback must run before that call returns.
struct SignRun {
    Signed *out;
    // Static because the signer takes a plain function pointer. It counts its calls, so a second
    // completion would be noticed, and copies everything it needs while the result is at hand.
    static void OnComplete(nvx_signing_result *result, int error_code, void *user_data) {
        Signed *out = static_cast<SignRun *>(user_data)->out;
        ++out->calls;
        out->error = error_code;
        out->had_result = result != nullptr;
        if (result) {
            nvx_string *signature = nullptr;
            nvx_signing_result_get_property(result, g_nvx_signature_property_name, &signature);
            // Stays null when nothing was signed, as with anonymous credentials; the signature is
            // then left empty.
            if (signature) {
                out->signature.assign(nvx_string_c_str(signature), signature->len);
            }
            out->headers = ResultList(*result, g_nvx_http_headers_property_list_name);
            out->params = ResultList(*result, g_nvx_http_query_params_property_list_name);
        }
    }
};

/* Signs the case with the given credentials or provider (default: the case's access keys). */
Signed SignCase(
    const RequestCase &c,
    const nvx_credentials *given = nullptr,
    nvx_credentials_provider *provider = nullptr) {
    // Works in two passes over one signable. The first takes the string to sign from the
    // state-level steps, the second runs the public signing call, and the tests check both against
    // the script. Each pass gets a body stream of its own.
    Signed out;
    nvx_credentials *keys = nvx_credentials_new(Alloc(), Cur(c.access_key), Cur(c.secret), Cur(c.token), UINT64_MAX);
    nvx_http_message *request = nvx_http_message_new_request(Alloc());
    nvx_http_message_set_request_method(request, Cur(c.method));
    nvx_http_message_set_request_path(request, Cur(c.uri));
    for (const auto &header : c.headers) {
        nvx_http_message_add_header(request, {Cur(header.first), Cur(header.second), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
    }
    std::vector<nvx_input_stream *> bodies;
    nvx_signable *signable = c.signature_type >= 4 ? nvx_signable_new_canonical_request(Alloc(), Cur(c.canonical_request))
                                                   : nvx_signable_new_http_request(Alloc(), request);
    nvx_signing_config_nvx config = {};
    config.config_type = NVX_SIGNING_CONFIG_NVX;
    config.algorithm = static_cast<nvx_signing_algorithm>(c.algorithm);
    config.signature_type = static_cast<nvx_signature_type>(c.signature_type);
    config.region = Cur(c.region);
    config.service = Cur(c.service);
    nvx_date_time_init_epoch_millis(&config.date, kSigningMillis);
    config.flags = c.flags;
    config.signed_body_value = Cur(c.signed_body_value);
    config.signed_body_header = static_cast<nvx_signed_body_header_type>(c.signed_body_header);
    // Exactly one source is set: the provider if there is one, otherwise the credentials passed
    // in, otherwise the keys of the case.
    config.credentials = provider ? nullptr : (given ? given : keys);
    config.credentials_provider = provider;

    /* The string to sign through the state-level steps (each run reads the body afresh). */
    if (c.body) {
        nvx_input_stream *body = nvx_input_stream_new_from_cursor(Alloc(), Cur(*c.body));
        bodies.push_back(body);
        nvx_http_message_set_body_stream(request, body);
    }
    // Skipped with a provider, as the configuration then holds no credentials, and for the
    // asymmetric algorithm. string_to_sign stays empty in those cases.
    if (provider == nullptr && c.algorithm != 1) {
        nvx_signing_state_nvx *state = nvx_signing_state_new(Alloc(), &config, signable, nullptr, nullptr);
        if (state && nvx_signing_build_canonical_request(state) == 0 && nvx_signing_build_string_to_sign(state) == 0) {
            out.string_to_sign = BufStr(state->string_to_sign);
        }
        nvx_signing_state_destroy(state);
    }
    if (c.body) {
        // A new stream replaces the one from the first pass. Both are kept in the list and
        // released after the request that referred to them.
        nvx_input_stream *body = nvx_input_stream_new_from_cursor(Alloc(), Cur(*c.body));
        bodies.push_back(body);
        nvx_http_message_set_body_stream(request, body);
    }
    SignRun run{&out};
    nvx_reset_error();
    out.started = nvx_sign_request_nvx(Alloc(), signable, &config, &SignRun::OnComplete, &run);
    // Read straight after the call, so it is true only if the callback ran exactly once before the
    // signer returned.
    out.completed_before_return = out.calls == 1;
    // A call that is refused outright does not report through the callback, so the error has to be
    // fetched here.
    if (out.started != 0) {
        out.error = nvx_last_error();
    }
    nvx_signable_destroy(signable);
    nvx_http_message_release(request);
    for (auto *body : bodies) {
        nvx_input_stream_release(body);
    }
    nvx_credentials_release(keys);
    return out;
}

// Returns the first match, with the name compared in exact case. The marker for a missing name
// differs from an empty value, so the two do not look alike in a failure.
std::string Lookup(const Pairs &pairs, const std::string &name) {
    for (const auto &pair : pairs) {
        if (pair.first == name) {
            return pair.second;
        }
    }
    return "<none>";
}

// Takes the fixed cases through to the signature and adds CaseB signed through the query. With
// credentials at hand the signing must finish within the call and report once. The authorization
// header or signature parameter has to be the last one added, and for query signing it must equal
// the signature property.
TEST(Signing, KnownRequestsSignAsThePythonSigner) {
    std::vector<RequestCase> cases = {CaseA(), CaseB(), CaseC()};
    RequestCase query = CaseB();
    query.signature_type = 1;
    cases.push_back(query);
    std::string input = "[";
    for (size_t i = 0; i < cases.size(); ++i) {
        input += (i ? "," : "") + CaseJson(cases[i]);
    }
    input += "]";
    int exit_code = -1;
    std::string output = auth_test::RunSupportScript("nvx4_signer.py", "canonical", input, &exit_code);
    ASSERT_EQ(0, exit_code) << output;
    nvx_json_value *results = nvx_json_value_new_from_string(Alloc(), Cur(output));
    ASSERT_NE(nullptr, results);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(CaseJson(cases[i]));
        const nvx_json_value *expected = nvx_json_get_array_element(results, i);
        Signed done = SignCase(cases[i]);
        ASSERT_EQ(0, done.started);
        EXPECT_TRUE(done.completed_before_return);
        EXPECT_EQ(1, done.calls);
        EXPECT_EQ(0, done.error);
        EXPECT_EQ(JsonString(expected, "string_to_sign"), done.string_to_sign);
        EXPECT_EQ(JsonString(expected, "signature"), done.signature);
        if (cases[i].signature_type == 0) {
            EXPECT_EQ(JsonString(expected, "authorization"), Lookup(done.headers, "Authorization"));
            EXPECT_EQ("Authorization", done.headers.back().first);
        } else {
            EXPECT_EQ(done.signature, Lookup(done.params, "X-Nvz-Signature"));
            EXPECT_EQ("X-Nvz-Signature", done.params.back().first);
        }
    }
    nvx_json_value_destroy(results);
}

/* The derived key's public point as openssl computes it: (x hex, y hex). */
std::pair<std::string, std::string> DerivedPublicPoint(const char *key_id, const char *secret) {
    // Derives the key pair from the access keys, exports it and lets the openssl tool compute the
    // public point. The point therefore does not come from the code under test, and a wrong
    // derivation or export shows up when signatures are verified.
    nvx_credentials *keys = nvx_credentials_new(Alloc(), Cur(key_id), Cur(secret), Cur(""), UINT64_MAX);
    nvx_credentials *ecc = nvx_credentials_new_ecc_from_nvx_credentials(Alloc(), keys);
    nvx_byte_buf sec1;
    nvx_byte_buf_init(&sec1, Alloc(), 128);
    EXPECT_EQ(0, nvx_ecc_key_pair_export(nvx_credentials_get_ecc_key_pair(ecc), NVX_CAL_ECC_EXPORT_SEC1, &sec1));
    std::string dir = OmbrelTest::TempPattern("nvx_sign_");
    // mkdtemp replaces the end of the pattern in place, so the path is copied into base only
    // afterwards.
    EXPECT_NE(nullptr, mkdtemp(dir.data()));
    std::string base(dir);
    FILE *f = fopen((base + "/k.der").c_str(), "wb");
    fwrite(sec1.buffer, 1, sec1.len, f);
    fclose(f);
    nvx_byte_buf_clean_up_secure(&sec1);
    // The output is turned into one run of hex digits: od prints the bytes and tr removes the
    // spaces and line feeds.
    std::string command = "openssl ec -inform DER -in " + base + "/k.der -pubout -outform DER 2>/dev/null | od -An -v -tx1 | tr -d ' \\n'";
    std::string hex;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[512];
    size_t n;
    // A pipe may deliver its output in pieces, so reading goes on until nothing is left.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        hex.append(buffer, n);
    }
    pclose(pipe);
    std::system(("rm -rf " + base).c_str());
    nvx_credentials_release(ecc);
    nvx_credentials_release(keys);
    // A P-256 public key in this format has 91 bytes, or 182 digits. The first 27 bytes are the
    // header and the mark of an uncompressed point, so x starts at digit 54 and y, 64 digits
    // later, at 118.
    EXPECT_EQ(182u, hex.size());
    return {hex.substr(54, 64), hex.substr(118, 64)};
}

// Such signatures contain a random part and cannot be compared with a fixed value. They are
// verified instead, under the public point computed by openssl, and two signatures of the same
// request must both hold.
TEST(Signing, AsymmetricSignaturesVerifyUnderTheDerivedKey) {
    auto point = DerivedPublicPoint("AK", "SK");
    for (int signature_type : {0, 1}) {
        RequestCase c = CaseB();
        c.algorithm = 1;
        c.signature_type = signature_type;
        Signed first = SignCase(c);
        Signed second = SignCase(c);
        ASSERT_EQ(0, first.error);
        ASSERT_FALSE(first.signature.empty());
        EXPECT_NE(first.signature, second.signature); /* ECDSA: a fresh nonce each time */
        if (signature_type == 0) {
            EXPECT_EQ(0u, Lookup(first.headers, "Authorization").find("NVX4-ECDSA-P256-SHA256 Credential=AK/20240229/ombrel/nvx4_request, SignedHeaders="));
        }

        // Gives the canonical request that the verification takes as its expected text. The
        // configuration below has to repeat the case's settings, or the text rebuilt from it would
        // differ.
        Built built = Build(c);
        ASSERT_EQ(0, built.result);
        nvx_credentials *keys = nvx_credentials_new(Alloc(), Cur("AK"), Cur("SK"), Cur("TOK"), UINT64_MAX);
        nvx_http_message *request = nvx_http_message_new_request(Alloc());
        nvx_http_message_set_request_method(request, Cur(c.method));
        nvx_http_message_set_request_path(request, Cur(c.uri));
        for (const auto &header : c.headers) {
            nvx_http_message_add_header(request, {Cur(header.first), Cur(header.second), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE});
        }
        nvx_signing_config_nvx config = {};
        config.config_type = NVX_SIGNING_CONFIG_NVX;
        config.algorithm = NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC;
        config.signature_type = static_cast<nvx_signature_type>(signature_type);
        config.region = Cur(c.region);
        config.service = Cur(c.service);
        nvx_date_time_init_epoch_millis(&config.date, kSigningMillis);
        config.flags = c.flags;
        config.signed_body_header = static_cast<nvx_signed_body_header_type>(c.signed_body_header);
        config.credentials = keys;
        for (const auto &signature : {first.signature, second.signature}) {
            for (bool tamper : {false, true}) {
                // A new stream for each check, so that the body is read from its start whatever
                // the previous check did with the old one.
                nvx_input_stream *body = nvx_input_stream_new_from_cursor(Alloc(), Cur(*c.body));
                nvx_http_message_set_body_stream(request, body);
                nvx_signable *signable = nvx_signable_new_http_request(Alloc(), request);
                std::string expected = built.canonical_request;
                if (tamper) {
                    // Flips one bit and keeps the length: "POST" becomes "POSU". The signature
                    // itself is untouched, so the refusal must come from comparing the canonical
                    // requests.
                    expected[3] ^= 0x01;
                }
                nvx_reset_error();
                int result = nvx_verify_sigv4a_signing(
                    Alloc(), signable, &config, Cur(expected), Cur(signature), Cur(point.first), Cur(point.second));
                if (tamper) {
                    EXPECT_NE(0, result);
                    EXPECT_EQ(NVX_AUTH_CANONICAL_REQUEST_MISMATCH, nvx_last_error());
                } else {
                    EXPECT_EQ(0, result) << nvx_error_name(nvx_last_error());
                }
                nvx_signable_destroy(signable);
                nvx_input_stream_release(body);
            }
        }
        nvx_http_message_release(request);
        nvx_credentials_release(keys);
    }
}

// A DER signature varies in length, so it may arrive filled up with "*" to a fixed size. The
// padding has to be removed before the signature is checked, and the check uses the public key
// alone.
TEST(Signing, PaddedSignaturesVerifyTrimmed) {
    nvx_credentials *keys = nvx_credentials_new(Alloc(), Cur("AK"), Cur("SK"), Cur(""), UINT64_MAX);
    nvx_credentials *ecc = nvx_credentials_new_ecc_from_nvx_credentials(Alloc(), keys);
    nvx_ecc_key_pair *key = nvx_credentials_get_ecc_key_pair(ecc);
    auto point = DerivedPublicPoint("AK", "SK");
    nvx_ecc_key_pair *public_key =
        nvx_ecc_key_new_from_hex_coordinates(Alloc(), NVX_CAL_ECDSA_P256, Cur(point.first), Cur(point.second));
    ASSERT_NE(nullptr, public_key);
    std::string string_to_sign = "NVX4-ECDSA-P256-SHA256-PAYLOAD\n20240229T235959Z\n20240229/ombrel/nvx4_request\nabc";
    uint8_t digest[32];
    // Wraps the array on the stack as a buffer of 32 bytes with nothing in it yet; it owns no
    // memory and needs no clean-up.
    nvx_byte_buf digest_buf = nvx_byte_buf_from_empty_array(digest, sizeof(digest));
    nvx_byte_cursor text = Cur(string_to_sign);
    ASSERT_EQ(0, nvx_sha256_compute(Alloc(), &text, &digest_buf, 0));
    nvx_byte_buf der;
    // 72 bytes is the longest DER signature for P-256: 2 bytes of header and two numbers of up to
    // 35 bytes each. In hex that is the 144 used below.
    nvx_byte_buf_init(&der, Alloc(), 72);
    nvx_byte_cursor digest_cursor = nvx_byte_cursor_from_buf(&digest_buf);
    ASSERT_EQ(0, nvx_ecc_key_pair_sign_message(key, &digest_cursor, &der));
    std::string hex;
    for (size_t i = 0; i < der.len; ++i) {
        char two[3];
        snprintf(two, sizeof(two), "%02x", der.buffer[i]);
        hex += two;
    }
    // A signature of 70 bytes has 140 digits and gets four "*"; one of full length gets none.
    std::string padded = hex + std::string(144 - hex.size(), '*');
    EXPECT_EQ(hex, Str(nvx_trim_padded_sigv4a_signature(Cur(padded))));
    EXPECT_EQ(0, nvx_validate_v4a_authorization_value(Alloc(), public_key, Cur(string_to_sign), Cur(padded)));
    // One more character changes the digest, so the same signature must fail. This shows that the
    // success above was not given to just any text.
    std::string other = string_to_sign + "x";
    nvx_reset_error();
    EXPECT_NE(0, nvx_validate_v4a_authorization_value(Alloc(), public_key, Cur(other), Cur(padded)));
    EXPECT_EQ(NVX_AUTH_SIGV4A_SIGNATURE_VALIDATION_FAILURE, nvx_last_error());
    nvx_byte_buf_clean_up(&der);
    nvx_ecc_key_pair_release(public_key);
    // Released after the last use of key, which was taken from these credentials and not acquired
    // separately.
    nvx_credentials_release(ecc);
    nvx_credentials_release(keys);
}

// Answers at once with neither credentials nor an error code, and returns 0 as if all went well.
// The signer has to turn this into a failure itself; the test expects NVX_ERROR_UNKNOWN in the log
// and a missing-credentials error in the callback.
int FailingDelegate(void *, nvx_on_get_credentials_callback_fn callback, void *user_data) {
    callback(nullptr, 0, user_data);
    return 0;
}

// Gathers the special outcomes: nothing to sign with, a provider that fails, secrets in the log,
// and a configuration of the wrong type. The first two are still accepted by the call and reported
// through the callback, while the last is refused directly.
TEST(Signing, AnonymousProviderFailureAndMaskedToken) {
    /* Anonymous credentials: completed at once with error 0 and nothing added. */
    nvx_credentials *anonymous = nvx_credentials_new_anonymous(Alloc());
    Signed none = SignCase(CaseA(), anonymous);
    EXPECT_EQ(0, none.started);
    EXPECT_EQ(0, none.error);
    EXPECT_TRUE(none.had_result);
    EXPECT_TRUE(none.headers.empty());
    EXPECT_TRUE(none.params.empty());
    EXPECT_TRUE(none.signature.empty());
    nvx_credentials_release(anonymous);

    /* A provider that answers nothing with error 0. */
    {
        CapturingLogger logger;
        nvx_credentials_provider_delegate_options options = {};
        options.get_credentials = FailingDelegate;
        nvx_credentials_provider *provider = nvx_credentials_provider_new_delegate(Alloc(), &options);
        Signed failed = SignCase(CaseA(), nullptr, provider);
        EXPECT_EQ(0, failed.started);
        EXPECT_EQ(1, failed.calls);
        EXPECT_EQ(NVX_AUTH_SIGNING_NO_CREDENTIALS, failed.error);
        // Pins the number as well as the name, so renumbering the error codes fails here.
        EXPECT_EQ(0x1802, failed.error);
        EXPECT_FALSE(failed.had_result);
        EXPECT_TRUE(logger.Contains(
            "Credentials Provider failed to source credentials with error " + std::to_string(NVX_ERROR_UNKNOWN)));
        nvx_credentials_provider_release(provider);
    }

    /* The session token shows in no log line, headers or query signing. */
    for (int signature_type : {0, 1}) {
        CapturingLogger logger;
        RequestCase c = CaseB();
        c.signature_type = signature_type;
        Signed done = SignCase(c);
        EXPECT_EQ(0, done.error);
        bool logged_canonical = false;
        // The search is for "TOK" in upper case, which the header name X-Nvz-Security-Token does
        // not contain, so just the token's value can match. The line about the canonical request
        // and the mask must be present too; otherwise a signer that logged nothing would pass.
        for (const auto &line : logger.Lines()) {
            EXPECT_EQ(std::string::npos, line.find("TOK")) << line;
            logged_canonical = logged_canonical || line.find("successfully built canonical request") != std::string::npos;
        }
        EXPECT_TRUE(logged_canonical);
        EXPECT_TRUE(logger.Contains("*****"));
    }

    /* A configuration of another type is refused without a callback. */
    nvx_signing_config_nvx config = {};
    config.config_type = static_cast<nvx_signing_config_type>(2);
    nvx_reset_error();
    // Signable and user data are null, so the type has to be checked before either is used.
    // OnComplete would read through the null user data if it were called.
    EXPECT_NE(0, nvx_sign_request_nvx(Alloc(), nullptr, &config, &SignRun::OnComplete, nullptr));
    EXPECT_EQ(NVX_AUTH_SIGNING_MISMATCHED_CONFIGURATION, nvx_last_error());
}

}  // namespace

}  // namespace canonical_request_test
