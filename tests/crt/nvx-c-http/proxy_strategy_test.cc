/* Proxy authentication strategies and negotiators driven directly, and no-proxy matching. */

#include "connection_test_util.h"
#include "http_test_util.h"

#include <nvx/common/error.h>
#include <nvx/http/proxy.h>
#include <nvx/http/request_response.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using http_test::Str;

/* Headers named Proxy-Authorization, in order. */
std::vector<std::string> AuthorizationValues(nvx_http_message *message) {
    std::vector<std::string> values;
    for (size_t i = 0; i < nvx_http_message_get_header_count(message); ++i) {
        nvx_http_header header{};
        nvx_http_message_get_header(message, &header, i);
        if (Str(header.name) == "Proxy-Authorization") {
            values.push_back(Str(header.value));
        }
    }
    return values;
}

/* One CONNECT transform and which continuation it took. */
struct Transform {
    int errors = 0;
    int forwards = 0;
    int error = 0;
    nvx_http_message *message = nvx_http_message_new_request(nvx_default_allocator());
    ~Transform() { nvx_http_message_release(message); }

    void Run(nvx_http_proxy_negotiator *negotiator) {
        negotiator->strategy_vtable.tunnelling_vtable->connect_request_transform(
            negotiator,
            message,
            [](nvx_http_message *, int error_code, void *user_data) {
                auto *self = static_cast<Transform *>(user_data);
                self->errors++;
                self->error = error_code;
            },
            [](nvx_http_message *, void *user_data) { static_cast<Transform *>(user_data)->forwards++; },
            this);
    }
    std::vector<std::string> Values() { return AuthorizationValues(message); }
};

/* A 407 response's headers and status, as the tunnelling code passes them on. */
void Answer407(nvx_http_proxy_negotiator *negotiator, const char *authenticate = nullptr) {
    const auto *table = negotiator->strategy_vtable.tunnelling_vtable;
    if (authenticate && table->on_incoming_headers) {
        nvx_http_header header{nvx_byte_cursor_from_c_str("proxy-authenticate"), nvx_byte_cursor_from_c_str(authenticate), {}};
        table->on_incoming_headers(negotiator, NVX_HTTP_HEADER_BLOCK_MAIN, &header, 1);
    }
    if (table->on_status) {
        table->on_status(negotiator, 407);
    }
}

/* python3's base64 of each text, one python start for all. */
std::vector<std::string> PythonBase64(const std::vector<std::string> &texts) {
    std::vector<std::string> argv = {
        "python3", "-c", "import base64,sys\nfor a in sys.argv[1:]: print(base64.b64encode(a.encode()).decode())"};
    argv.insert(argv.end(), texts.begin(), texts.end());
    int status = -1;
    std::string out = conn_test::RunCommand(argv, &status);
    EXPECT_EQ(0, status);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    return lines;
}

TEST(ProxyStrategy, BasicHeaderIsBase64OfUserColonPassword) {
    struct Case {
        const char *user;
        const char *password;
    } cases[] = {{"Aladdin", "open sesame"}, {"u", "p"}, {"user", ""}, {"\xc3\xa9t\xc3\xa9", "p:w"}};
    std::vector<std::string> joined;
    for (const Case &c : cases) {
        joined.push_back(std::string(c.user) + ":" + c.password);
    }
    std::vector<std::string> oracle = PythonBase64(joined);
    ASSERT_EQ(joined.size(), oracle.size());
    size_t index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        nvx_http_proxy_strategy_basic_auth_options options{
            NVX_HTTP_PROXY_CONNECTION_FORWARD, nvx_byte_cursor_from_c_str(c.user), nvx_byte_cursor_from_c_str(c.password)};
        nvx_http_proxy_strategy *strategy = nvx_http_proxy_strategy_new_basic_auth(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, strategy);
        nvx_http_proxy_negotiator *negotiator = nvx_http_proxy_strategy_create_negotiator(strategy, nvx_default_allocator());
        nvx_http_proxy_strategy_release(strategy); /* the negotiator keeps its own reference */
        nvx_http_message *message = nvx_http_message_new_request(nvx_default_allocator());
        /* Forwarding adds the header to every request. */
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(0, negotiator->strategy_vtable.forwarding_vtable->forward_request_transform(negotiator, message));
        }
        std::string expected = "Basic " + oracle[index++];
        EXPECT_EQ(std::vector<std::string>({expected, expected}), AuthorizationValues(message));
        if (std::string(c.user) == "Aladdin") {
            EXPECT_EQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", expected); /* RFC 7617 */
        }
        nvx_http_message_release(message);
        nvx_http_proxy_negotiator_release(negotiator);
    }
}

TEST(ProxyStrategy, ConstructorsRefuseBadArguments) {
    nvx_http_proxy_strategy_basic_auth_options legacy{
        NVX_HTTP_PROXY_CONNECTION_LEGACY, nvx_byte_cursor_from_c_str("u"), nvx_byte_cursor_from_c_str("p")};
    EXPECT_EQ(nullptr, nvx_http_proxy_strategy_new_basic_auth(nvx_default_allocator(), &legacy));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    nvx_http_proxy_strategy_tunneling_kerberos_options no_kerberos_token{};
    EXPECT_EQ(nullptr, nvx_http_proxy_strategy_new_tunneling_kerberos(nvx_default_allocator(), &no_kerberos_token));
    nvx_http_proxy_strategy_tunneling_ntlm_options no_ntlm{};
    EXPECT_EQ(nullptr, nvx_http_proxy_strategy_new_tunneling_ntlm_credential(nvx_default_allocator(), &no_ntlm));
    EXPECT_EQ(nullptr, nvx_http_proxy_strategy_new_tunneling_ntlm(nvx_default_allocator(), &no_ntlm));
    nvx_http_proxy_strategy_tunneling_adaptive_options adaptive{nullptr, &no_ntlm};
    EXPECT_EQ(nullptr, nvx_http_proxy_strategy_new_tunneling_adaptive(nvx_default_allocator(), &adaptive));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_EQ(nullptr, nvx_http_proxy_strategy_create_negotiator(nullptr, nvx_default_allocator()));
    EXPECT_EQ(NVX_PROXY_RETRY_STOP, nvx_http_proxy_negotiator_get_retry_directive(nullptr));
}

TEST(ProxyStrategy, TunnellingNegotiatorsAreUsedOnce) {
    nvx_http_proxy_strategy_basic_auth_options options{
        NVX_HTTP_PROXY_CONNECTION_TUNNEL, nvx_byte_cursor_from_c_str("u"), nvx_byte_cursor_from_c_str("p")};
    nvx_http_proxy_strategy *basic = nvx_http_proxy_strategy_new_basic_auth(nvx_default_allocator(), &options);
    nvx_http_proxy_strategy *identity = nvx_http_proxy_strategy_new_tunneling_one_time_identity(nvx_default_allocator());
    for (nvx_http_proxy_strategy *strategy : {basic, identity}) {
        nvx_http_proxy_negotiator *negotiator = nvx_http_proxy_strategy_create_negotiator(strategy, nvx_default_allocator());
        Transform first;
        first.Run(negotiator);
        EXPECT_EQ(1, first.forwards);
        EXPECT_EQ(strategy == basic ? std::vector<std::string>{"Basic dTpw"} : std::vector<std::string>{}, first.Values());
        Transform second;
        second.Run(negotiator);
        EXPECT_EQ(1, second.errors);
        EXPECT_EQ(NVX_ERROR_HTTP_PROXY_CONNECT_FAILED, second.error);
        EXPECT_TRUE(second.Values().empty());
        nvx_http_proxy_negotiator_release(negotiator);
        nvx_http_proxy_strategy_release(strategy);
    }
}

/* Token callbacks that record what they were asked. */
struct Tokens {
    int kerberos_calls = 0;
    int credential_calls = 0;
    std::string challenge_seen;
    int fail_with = 0;

    static nvx_string *Make(const char *text) { return nvx_string_new_from_c_str(nvx_default_allocator(), text); }
    static nvx_string *Kerberos(void *user_data, int *error) {
        auto *self = static_cast<Tokens *>(user_data);
        self->kerberos_calls++;
        if (self->fail_with) {
            *error = self->fail_with;
            return nullptr;
        }
        return Make("K");
    }
    static nvx_string *Credential(void *user_data, int *) {
        static_cast<Tokens *>(user_data)->credential_calls++;
        return Make("C");
    }
    static nvx_string *Challenge(void *user_data, const nvx_byte_cursor *challenge, int *) {
        auto *self = static_cast<Tokens *>(user_data);
        self->challenge_seen = Str(*challenge);
        return Make(("R(" + self->challenge_seen + ")").c_str());
    }
};

TEST(ProxyStrategy, AdaptiveNegotiationWalksIdentityKerberosAndNtlm) {
    Tokens tokens;
    nvx_http_proxy_strategy_tunneling_kerberos_options kerberos{Tokens::Kerberos, &tokens};
    nvx_http_proxy_strategy_tunneling_ntlm_options ntlm{Tokens::Credential, Tokens::Challenge, &tokens};
    nvx_http_proxy_strategy_tunneling_adaptive_options options{&kerberos, &ntlm};
    nvx_http_proxy_strategy *strategy = nvx_http_proxy_strategy_new_tunneling_adaptive(nvx_default_allocator(), &options);
    ASSERT_NE(nullptr, strategy);
    nvx_http_proxy_negotiator *negotiator = nvx_http_proxy_strategy_create_negotiator(strategy, nvx_default_allocator());
    nvx_http_proxy_strategy_release(strategy);

    struct Step {
        std::vector<std::string> sent;
        const char *authenticate;
        nvx_http_proxy_negotiation_retry_directive directive;
    } steps[] = {
        {{}, nullptr, NVX_PROXY_RETRY_NEW_CONNECTION},
        {{"Negotiate K"}, nullptr, NVX_PROXY_RETRY_NEW_CONNECTION},
        {{"NTLM C"}, "NTLM CH", NVX_PROXY_RETRY_CURRENT_CONNECTION},
    };
    for (const Step &step : steps) {
        Transform transform;
        transform.Run(negotiator);
        EXPECT_EQ(1, transform.forwards);
        EXPECT_EQ(step.sent, transform.Values());
        Answer407(negotiator, step.authenticate);
        EXPECT_EQ(step.directive, nvx_http_proxy_negotiator_get_retry_directive(negotiator));
    }
    Transform last;
    last.Run(negotiator);
    EXPECT_EQ(std::vector<std::string>{"NTLM R(NTLM CH)"}, last.Values());
    EXPECT_EQ("NTLM CH", tokens.challenge_seen);
    negotiator->strategy_vtable.tunnelling_vtable->on_status(negotiator, 200);
    EXPECT_EQ(NVX_PROXY_RETRY_STOP, nvx_http_proxy_negotiator_get_retry_directive(negotiator));
    Transform exhausted;
    exhausted.Run(negotiator);
    EXPECT_EQ(NVX_ERROR_HTTP_PROXY_CONNECT_FAILED, exhausted.error);
    EXPECT_EQ(1, tokens.kerberos_calls);
    EXPECT_EQ(1, tokens.credential_calls);
    nvx_http_proxy_negotiator_release(negotiator);
}

TEST(ProxyStrategy, KerberosOnlyStopsAfterTheSecond407AndTokenFailuresPassThrough) {
    Tokens tokens;
    nvx_http_proxy_strategy_tunneling_kerberos_options kerberos{Tokens::Kerberos, &tokens};
    nvx_http_proxy_strategy_tunneling_adaptive_options options{&kerberos, nullptr};
    nvx_http_proxy_strategy *strategy = nvx_http_proxy_strategy_new_tunneling_adaptive(nvx_default_allocator(), &options);
    nvx_http_proxy_negotiator *negotiator = nvx_http_proxy_strategy_create_negotiator(strategy, nvx_default_allocator());
    Transform first;
    first.Run(negotiator);
    Answer407(negotiator);
    EXPECT_EQ(NVX_PROXY_RETRY_NEW_CONNECTION, nvx_http_proxy_negotiator_get_retry_directive(negotiator));
    Transform second;
    second.Run(negotiator);
    EXPECT_EQ(std::vector<std::string>{"Negotiate K"}, second.Values());
    Answer407(negotiator);
    EXPECT_EQ(NVX_PROXY_RETRY_STOP, nvx_http_proxy_negotiator_get_retry_directive(negotiator));
    nvx_http_proxy_negotiator_release(negotiator);

    /* A failing token callback: its own error is logged; the sequence reports whether more steps remain. */
    tokens.fail_with = NVX_ERROR_HTTP_PROXY_STRATEGY_TOKEN_RETRIEVAL_FAILURE;
    nvx_http_proxy_strategy *alone = nvx_http_proxy_strategy_new_tunneling_kerberos(nvx_default_allocator(), &kerberos);
    nvx_http_proxy_negotiator *direct = nvx_http_proxy_strategy_create_negotiator(alone, nvx_default_allocator());
    Transform failed;
    failed.Run(direct);
    EXPECT_EQ(NVX_ERROR_HTTP_PROXY_STRATEGY_TOKEN_RETRIEVAL_FAILURE, failed.error);
    Transform again;
    again.Run(direct);
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, again.error) << "still in progress, not failed";
    nvx_http_proxy_negotiator_release(direct);
    nvx_http_proxy_strategy_release(alone);
    nvx_http_proxy_strategy_release(strategy);
}

TEST(ProxyStrategy, NtlmNeedsAChallengeFirst) {
    Tokens tokens;
    nvx_http_proxy_strategy_tunneling_ntlm_options ntlm{Tokens::Credential, Tokens::Challenge, &tokens};
    nvx_http_proxy_strategy *strategy = nvx_http_proxy_strategy_new_tunneling_ntlm(nvx_default_allocator(), &ntlm);
    nvx_http_proxy_negotiator *negotiator = nvx_http_proxy_strategy_create_negotiator(strategy, nvx_default_allocator());
    Transform early;
    early.Run(negotiator);
    EXPECT_EQ(NVX_ERROR_HTTP_PROXY_STRATEGY_NTLM_CHALLENGE_TOKEN_MISSING, early.error);
    Answer407(negotiator, "NTLM abc");
    Transform answered;
    answered.Run(negotiator);
    EXPECT_EQ(std::vector<std::string>{"NTLM R(NTLM abc)"}, answered.Values());
    nvx_http_proxy_negotiator_release(negotiator);
    nvx_http_proxy_strategy_release(strategy);
}

TEST(NoProxy, MatchesNamesAddressesAndPrefixes) {
    struct Case {
        const char *list;
        const char *host;
        bool matches;
    } cases[] = {
        {"b.c", "B.c.", true},
        {"b.c", "a.b.c", true},
        {"b.c", "ab.c", false},
        {".b.c", "a.b.c", true},
        {".b.c", "b.c", true},
        {" .lan , ,10.0.0.0/8", "x.lan", true},
        {" .lan , ,10.0.0.0/8", "10.1.2.3", true},
        {" .lan , ,10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.1/33", "192.168.1.1", false},
        {"192.168.1.0/24", "192.168.1.7", true},
        {"192.168.1.0/24", "192.168.2.7", false},
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7/0", "192.168.1.8", false},
        {"fe80::/10", "[fe80::1]", true},
        {"fe80::/10", "fec0::1", false},
        {"[fe80::1]", "[fe80::1]", false},
        {"::1", "::1", true},
        {"b.c,*", "x.y", false},
        {"*", "x.y", true},
        {"", "x.y", false},
        {"x.y", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.host);
        EXPECT_EQ(c.matches, nvx_http_host_matches_no_proxy(nvx_default_allocator(), nvx_byte_cursor_from_c_str(c.host), c.list));
    }
    EXPECT_FALSE(nvx_http_host_matches_no_proxy(nvx_default_allocator(), nvx_byte_cursor_from_c_str("x"), nullptr));
}

}  // namespace
