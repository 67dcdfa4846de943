/*
 * The token-service provider against the emulator: the signed AssumeRole form (its signature recomputed by the
 * python signer), the XML answer, retries, endpoints and the shutdown order with the source provider.
 */

#include "provider_http_support.h"

#include "auth_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/common/json.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace tkv_provider_test {

using namespace provider_test;
using auth_test::ScopedEnv;

namespace {

/* 2024-02-29T23:59:59Z */
constexpr uint64_t kNowSeconds = 1709251199ULL;

// Sets the time in nanoseconds with a part below one second, so results that the tests compare in
// whole seconds must come from dropping that fraction. The instant is the last second of a leap
// day, which makes a date computed one second late show up as 20240301 instead of 20240229.
int FixedClock(uint64_t *now) {
    *now = kNowSeconds * 1000000000ULL + 123456789ULL;
    return 0;
}

// Wraps a credentials block in the answer's envelope. The element names are parameters so that a
// test can change their case or pass another operation's names; the credentials text goes in as it
// is, so it must already be valid XML.
std::string Reply(const std::string &response, const std::string &result, const std::string &credentials,
                  const std::string &urx = "Urx") {
    return "<" + response + " xmlns=\"https://tkv.nvx-cloud.invalid/doc/2011-06-15/\"><" + result + ">" +
           "<AssumedRoleUser><AssumedRoleId>AROA:s</AssumedRoleId><" + urx +
           ">urx:p:tkv::210987654321:assumed-role/r/s</" + urx + "></AssumedRoleUser>" + credentials +
           "<PackedPolicySize>6</PackedPolicySize></" + result + "><ResponseMetadata><RequestId>r-1</RequestId>"
           "</ResponseMetadata></" + response + ">";
}

// The secret holds an XML entity, so the provider has to decode it to "role-secret-&-9". The
// Expiration lies years after the fixed clock, so a provider that took it over would miss the
// clock-based expiry that the tests expect.
const std::string kCredentials =
    "<Credentials><AccessKeyId>ASIAROLE</AccessKeyId><SecretAccessKey>role-secret-&amp;-9</SecretAccessKey>"
    "<SessionToken>role-session-token-77</SessionToken><Expiration>2031-01-01T00:00:00Z</Expiration></Credentials>";

// Percent-encodes through Python so that the expected value does not come from the code under
// test. With an empty safe set even the slash is escaped: "role/r" becomes "role%2Fr".
std::string Quote(const std::string &value) {
    // Starts as a failure, so a command that never sets a status cannot pass the check below.
    int status = -1;
    std::string out = conn_test::RunCommand(
        {"python3", "-c", "import sys,urllib.parse;sys.stdout.write(urllib.parse.quote(sys.argv[1],safe=''))", value},
        &status);
    EXPECT_EQ(0, status);
    return out;
}

// Holds what a provider needs and the two shutdown observers. The usual path is a rule set by
// Answer or AnswerXml, then Options, then Run. Run uses up the static source, so a second Run in
// one test needs Fresh before it, and Options must be called after Fresh because it copies the
// source_ pointer.
class TkvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEmulator();
        nvx_tls_ctx_options tls_options;
        nvx_tls_ctx_options_init_default_client(&tls_options, nvx_default_allocator());
        tls_ = nvx_tls_client_ctx_new(nvx_default_allocator(), &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
        // mkdtemp writes the final name into the buffer it is given, so the pattern is held in a
        // local string and stored only once the call has succeeded.
        std::string dir = OmbrelTest::TempPattern("nvx_tkv_");
        ASSERT_NE(nullptr, mkdtemp(dir.data()));
        dir_ = dir;
        // Only the path is set here. The file does not exist until a test writes it.
        config_ = dir_ + "/config";
        // Three retries after the first attempt, which is why a rule that keeps failing is seen as
        // four requests.
        retry_ = FastRetryStrategy(net_.group(), 3);
        Fresh();
    }
    /* An empty emulator and a new static source (each Run ends its source). */
    void Fresh() {
        ResetEmulator();
        // The old source goes before the counter is cleared, since its shutdown may add to that
        // counter. On the first call and after a Run source_ is null, so this relies on release
        // accepting null.
        nvx_credentials_provider_release(source_);
        source_shutdown_.count = 0;
        nvx_credentials_provider_static_options source{};
        source.shutdown_options = source_shutdown_.Options();
        source.access_key_id = nvx_byte_cursor_from_c_str("AKSOURCE");
        source.secret_access_key = nvx_byte_cursor_from_c_str("source-secret-5");
        source.session_token = nvx_byte_cursor_from_c_str("SOURCETOKEN");
        source_ = nvx_credentials_provider_new_static(nvx_default_allocator(), &source);
    }
    // Tests that gave up the source set source_ to null, so it is not released a second time here.
    void TearDown() override {
        nvx_credentials_provider_release(source_);
        nvx_retry_strategy_release(retry_);
        nvx_tls_ctx_release(tls_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Gives a complete, valid set of options that a test then changes in one or two places. No
    // duration is set, so it stays zero. The config cursor points into config_ and the shutdown
    // options point at shutdown_, so the result is usable only while the fixture lives.
    nvx_credentials_provider_tkv_options Options() {
        nvx_credentials_provider_tkv_options options{};
        options.bootstrap = net_.client();
        options.tls_ctx = tls_;
        options.creds_provider = source_;
        options.role_urx = nvx_byte_cursor_from_c_str("urx:p:iam::210987654321:role/r");
        // The space and the equals sign have to be escaped in the form body, where this name must
        // appear as "a%20b%3D".
        options.session_name = nvx_byte_cursor_from_c_str("a b=");
        // Points the profile lookup at the test's own folder, so a config file of the user running
        // the tests has no influence.
        options.config_file_name_override = nvx_byte_cursor_from_c_str(config_.c_str());
        options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
        options.function_table = RedirectTable();
        options.system_clock_fn = FixedClock;
        options.retry_strategy = retry_;
        return options;
    }

    /* One request through a new provider; the provider is gone (shutdown seen) when it returns. */
    void Run(const nvx_credentials_provider_tkv_options &options, CredentialsWaiter *waiter) {
        nvx_credentials_provider *provider = nvx_credentials_provider_new_tkv(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, provider);
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, waiter));
        ASSERT_TRUE(waiter->WaitFor());
        nvx_credentials_provider_release(provider);
        /* The source outlives the provider here (the test holds it), so the provider's shutdown waits for it. */
        EXPECT_EQ(0, shutdown_.calls);
        // This was the test's own reference. Once it is dropped the source can end, and after it
        // the provider's shutdown is reported.
        nvx_credentials_provider_release(source_);
        source_ = nullptr;
        // Waits because the callback may come from an event-loop thread. Only afterwards must the
        // source have been counted, exactly once.
        EXPECT_TRUE(shutdown_.Wait());
        EXPECT_EQ(1, source_shutdown_.count);
        // Clears the observer so that a loop can call Run again and wait for a new shutdown.
        shutdown_.Reset();
    }

    // Takes the inside of a JSON object without its braces. For example "status":503,"body":"busy"
    // becomes one rule for POST on "/" with that status and body.
    void Answer(const std::string &rule) { AddRules(R"([{"method":"POST","path":"/",)" + rule + "}]"); }
    // The XML contains quotes, as in its xmlns attribute, so it must be escaped before it can
    // stand inside a JSON string.
    void AnswerXml(const std::string &xml) { Answer(R"("body":")" + Escaped(xml) + "\""); }

    // Fixes the region and clears the other settings, so the outcome does not depend on the
    // surrounding environment. These members are declared before net_ and so are destroyed after
    // it, which keeps the values in place while the event loops end.
    ScopedEnv region_{"NVX_REGION", "eu-west-2"};
    ScopedEnv default_region_{"NVX_DEFAULT_REGION", nullptr};
    ScopedEnv profile_{"NVX_PROFILE", nullptr};
    ScopedEnv url_{"NVX_ENDPOINT_URL", nullptr};
    ScopedEnv tkv_url_{"NVX_ENDPOINT_URL_TKV", nullptr};
    /* Outlives the event loops, which may still give memory back after a shutdown callback. */
    auth_test::TrackingAllocator tracking_{"role-session-token-77"};
    conn_test::Net net_{1};
    nvx_tls_ctx *tls_ = nullptr;
    nvx_retry_strategy *retry_ = nullptr;
    nvx_credentials_provider *source_ = nullptr;
    auth_test::ShutdownCounter source_shutdown_;
    // Callbacks hold its address, and it is destroyed before net_. A test that created a provider
    // must therefore wait for the shutdown before it ends.
    ShutdownWaiter shutdown_;
    std::string dir_, config_;
};

}  // namespace

TEST_F(TkvTest, SignedFormBecomesSessionCredentials) {
    // Created before the request so that it sees the log lines of the whole exchange, which are
    // searched for secrets at the end.
    conn_test::LevelLog log;
    AnswerXml(Reply("AssumeRoleResponse", "AssumeRoleResult", kCredentials));
    CredentialsWaiter waiter;
    Run(Options(), &waiter);
    ASSERT_EQ(0, waiter.error());
    nvx_credentials *credentials = waiter.credentials();
    ASSERT_NE(nullptr, credentials);
    EXPECT_EQ("ASIAROLE", Str(nvx_credentials_get_access_key_id(credentials)));
    EXPECT_EQ("role-secret-&-9", Str(nvx_credentials_get_secret_access_key(credentials)));
    EXPECT_EQ("role-session-token-77", Str(nvx_credentials_get_session_token(credentials)));
    // The same account number stands in the requested role and in the reply's assumed role, so
    // this check does not tell which of the two it was taken from.
    EXPECT_EQ("210987654321", Str(nvx_credentials_get_account_id(credentials)));
    /* The reply's own Expiration is not read: the clock plus the duration asked. */
    EXPECT_EQ(kNowSeconds + 900, nvx_credentials_get_expiration_timepoint_seconds(credentials));

    // These are the values the provider asked the connection manager for. The redirect table sends
    // the connection to the emulator, yet host, port and TLS must still be those of the real
    // endpoint.
    EXPECT_EQ("tkv.eu-west-2.nvx-cloud.invalid", LastManagerRequest().host);
    EXPECT_EQ(443u, LastManagerRequest().port);
    EXPECT_TRUE(LastManagerRequest().tls);
    EXPECT_EQ(2u, LastManagerRequest().max_connections);
    EXPECT_EQ(3000u, LastManagerRequest().connect_timeout_ms);

    auto records = Requests();
    ASSERT_EQ(1u, records.size());
    const Record &sent = records[0];
    EXPECT_EQ("POST", sent.method);
    EXPECT_EQ("/", sent.target);
    // Compared as one string, so the order of the parameters and their escaping are fixed as well
    // as their values.
    const std::string body = "Version=2011-06-15&Action=AssumeRole&RoleUrx=" + Quote("urx:p:iam::210987654321:role/r") +
                             "&RoleSessionName=a%20b%3D&DurationSeconds=900";
    EXPECT_EQ(body, sent.body);
    // Stops the test before the first three headers are read by index, which would run past the
    // end of a shorter list.
    ASSERT_GE(sent.headers.size(), 3u);
    EXPECT_EQ(std::make_pair(std::string("Host"), std::string("tkv.eu-west-2.nvx-cloud.invalid")), sent.headers[0]);
    EXPECT_EQ(std::make_pair(std::string("content-type"), std::string("application/x-www-form-urlencoded")), sent.headers[1]);
    EXPECT_EQ(std::make_pair(std::string("content-length"), std::to_string(body.size())), sent.headers[2]);
    // The fixed clock in the signing format; its fraction of a second does not appear.
    EXPECT_EQ("20240229T235959Z", sent.Header("X-Nvz-Date"));
    EXPECT_EQ("SOURCETOKEN", sent.Header("X-Nvz-Security-Token"));
    std::string authorization = sent.Header("Authorization");
    EXPECT_NE(std::string::npos, authorization.find("Credential=AKSOURCE/20240229/eu-west-2/tkv/nvx4_request"));
    // The signature is recomputed from the request as it was received, so any change made to it
    // after signing would give a different value.
    EXPECT_EQ(ExpectedAuthorization(sent, "source-secret-5", "SOURCETOKEN", "eu-west-2"), authorization);

    // Fragments are searched rather than whole values: "role-secret" matches both the XML form
    // with its entity and the decoded form.
    for (const char *secret : {"role-secret", "role-session-token", "source-secret", "SOURCETOKEN"}) {
        EXPECT_EQ(0u, log.Count(secret)) << secret;
    }
}

// Values below 900 seconds are raised to 900: 0 and 899 are both sent as 900, while 3600 goes out
// unchanged. The expiry must follow the value sent, not the one asked for.
TEST_F(TkvTest, DurationIsAtLeastFifteenMinutesAndExternalIdIsSent) {
    struct Case {
        uint16_t asked;
        uint16_t sent;
    } cases[] = {{0, 900}, {899, 900}, {900, 900}, {3600, 3600}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        Fresh();
        AnswerXml(Reply("AssumeRoleResponse", "AssumeRoleResult", kCredentials));
        auto options = Options();
        options.duration_seconds = c.asked;
        // Only the 3600 case has an external id. Its ampersand would split the form into two
        // parameters if it were not escaped.
        options.external_id = nvx_byte_cursor_from_c_str(c.asked == 3600 ? "ext&id" : "");
        CredentialsWaiter waiter;
        Run(options, &waiter);
        EXPECT_EQ(0, waiter.error());
        ASSERT_NE(nullptr, waiter.credentials());
        EXPECT_EQ(kNowSeconds + c.sent, nvx_credentials_get_expiration_timepoint_seconds(waiter.credentials()));
        auto records = Requests();
        ASSERT_EQ(1u, records.size());
        const std::string &body = records[0].body;
        // Cuts the body at its last ampersand, so this also requires the duration to be the final
        // parameter.
        EXPECT_EQ("&DurationSeconds=" + std::to_string(c.sent), body.substr(body.rfind('&')));
        // The ampersand at the end of the pattern demands another parameter after the id. For the
        // other three cases the comparison is false with false.
        EXPECT_EQ(c.asked == 3600, body.find("&ExternalId=ext%26id&") != std::string::npos) << body;
    }
}

TEST_F(TkvTest, ReplyShapes) {
    std::string lower_credentials = kCredentials;
    // Lowers the values along with the tags, so the access key becomes "asiarole". The secret was
    // lower case already, which is why the loop can expect the same secret for this case.
    for (auto &c : lower_credentials) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string no_token = kCredentials;
    // Removes everything from the SessionToken tag up to the Expiration tag, leaving well-formed
    // XML that lacks just this element.
    no_token.erase(no_token.find("<SessionToken>"), no_token.find("<Expiration>") - no_token.find("<SessionToken>"));
    struct Case {
        const char *name;
        std::string xml;
        int error;
    } cases[] = {
        {"lower-case names", Reply("assumeroleresponse", "assumeroleresult", lower_credentials, "urx"), 0},
        {"no session token", Reply("AssumeRoleResponse", "AssumeRoleResult", no_token),
         NVX_AUTH_CREDENTIALS_PROVIDER_TKV_SOURCE_FAILURE},
        {"another operation's answer", Reply("AssumeRoleWithWebIdentityResponse", "AssumeRoleWithWebIdentityResult",
                                             kCredentials),
         NVX_AUTH_CREDENTIALS_PROVIDER_TKV_SOURCE_FAILURE},
        {"not XML", "{\"Credentials\":{}}", NVX_AUTH_CREDENTIALS_PROVIDER_TKV_SOURCE_FAILURE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        AnswerXml(c.xml);
        CredentialsWaiter waiter;
        Run(Options(), &waiter);
        EXPECT_EQ(1, waiter.calls());
        EXPECT_EQ(c.error, waiter.error());
        // Credentials come exactly when there is no error; a failure must not hand over a partly
        // filled object.
        EXPECT_EQ(c.error == 0, waiter.credentials() != nullptr);
        if (c.error == 0) {
            EXPECT_EQ("role-secret-&-9", Str(nvx_credentials_get_secret_access_key(waiter.credentials())));
        }
    }
    // Pins the number itself, so that a shift in the error list is noticed by this test.
    EXPECT_EQ(0x180A, NVX_AUTH_CREDENTIALS_PROVIDER_TKV_SOURCE_FAILURE);
}

// The request counts tell final errors from retried ones. A 403 ends after one request, while a
// 503 takes the first attempt and three retries, four in all. A body of 10001 bytes is one over
// the limit and is retried as well; one of 10000 bytes is read whole, fails as XML and is not
// asked for again.
TEST_F(TkvTest, ClientErrorsAreFinalServerErrorsAndOversizeRepliesRetried) {
    struct Case {
        const char *rule;
        size_t requests;
        int error;
    } cases[] = {
        {R"("status":403,"body":"<ErrorResponse><Error><Code>AccessDenied</Code></Error></ErrorResponse>")", 1,
         NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE},
        {R"("status":503,"body":"busy")", 4, NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE},
        {R"("status":200,"bodySize":10001)", 4, NVX_ERROR_SHORT_BUFFER},
        /* Exactly the limit is read (and is no XML answer). */
        {R"("status":200,"bodySize":10000)", 1, NVX_AUTH_CREDENTIALS_PROVIDER_TKV_SOURCE_FAILURE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        Fresh();
        Answer(c.rule);
        CredentialsWaiter waiter;
        Run(Options(), &waiter);
        EXPECT_EQ(1, waiter.calls());
        EXPECT_EQ(c.error, waiter.error()) << nvx_error_name(waiter.error());
        EXPECT_EQ(c.requests, Requests().size());
    }
}

TEST_F(TkvTest, RetryAfterServerErrorSignsAgainAndSucceeds) {
    // The first rule serves two requests and is then used up, so the third falls through to the
    // good answer.
    AddRules(R"([{"method":"POST","path":"/","times":2,"status":500,"body":"x"},
                 {"method":"POST","path":"/","body":")" + Escaped(Reply("AssumeRoleResponse", "AssumeRoleResult", kCredentials)) + "\"}]");
    CredentialsWaiter waiter;
    Run(Options(), &waiter);
    EXPECT_EQ(0, waiter.error());
    auto records = Requests();
    ASSERT_EQ(3u, records.size());
    for (const auto &record : records) {
        // The form must be the same on each attempt, which also shows that the body is sent again
        // in full after a failure.
        EXPECT_EQ(records[0].body, record.body);
        // Signing again must replace the earlier signature. Adding to the same headers would leave
        // two Authorization lines on the second attempt and three on the last.
        EXPECT_EQ(1u, std::count_if(record.headers.begin(), record.headers.end(),
                                    [](const auto &h) { return h.first == "Authorization"; }));
    }
}

TEST_F(TkvTest, EndpointsAndRegions) {
    {
        SCOPED_TRACE("no region anywhere: the global endpoint, signed for its region");
        // Overrides the fixture's region for this block only; the previous value is back when the
        // block ends.
        ScopedEnv no_region("NVX_REGION", nullptr);
        AnswerXml(Reply("AssumeRoleResponse", "AssumeRoleResult", kCredentials));
        CredentialsWaiter waiter;
        Run(Options(), &waiter);
        EXPECT_EQ(0, waiter.error());
        EXPECT_EQ("tkv.nvx-cloud.invalid", LastManagerRequest().host);
        auto records = Requests();
        ASSERT_EQ(1u, records.size());
        EXPECT_NE(std::string::npos, records[0].Header("Authorization").find("/20240229/us-east-1/tkv/nvx4_request"));
    }
    {
        SCOPED_TRACE("region from the profile");
        Fresh();
        ScopedEnv no_region("NVX_REGION", nullptr);
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the provider reads it. The file stays for the block below, whose options do not
        // name this profile.
        std::ofstream(config_) << "[profile p]\nregion = ap-south-1\n";
        auto options = Options();
        options.profile_name_override = nvx_byte_cursor_from_c_str("p");
        AnswerXml(Reply("AssumeRoleResponse", "AssumeRoleResult", kCredentials));
        CredentialsWaiter waiter;
        Run(options, &waiter);
        EXPECT_EQ(0, waiter.error());
        EXPECT_EQ("tkv.ap-south-1.nvx-cloud.invalid", LastManagerRequest().host);
    }
    {
        SCOPED_TRACE("an override without region fails; with one it is used");
        Fresh();
        // Set for the whole block, so the refused and the accepted creation differ in the region
        // alone.
        ScopedEnv override_url("NVX_ENDPOINT_URL_TKV", "https://tkv.example.test:8443");
        {
            ScopedEnv no_region("NVX_REGION", nullptr);
            // Clears the last error so that the code checked below can only come from this
            // creation.
            nvx_reset_error();
            auto options = Options();
            EXPECT_EQ(nullptr, nvx_credentials_provider_new_tkv(nvx_default_allocator(), &options));
            EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
        }
        // The inner scope has ended, so the fixture's eu-west-2 applies again.
        auto options = Options();
        nvx_credentials_provider *provider = nvx_credentials_provider_new_tkv(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, provider);
        // Host and port are already known after creation, so no request is sent and the provider
        // is ended by hand instead of through Run.
        EXPECT_EQ("tkv.example.test", LastManagerRequest().host);
        EXPECT_EQ(8443u, LastManagerRequest().port);
        nvx_credentials_provider_release(provider);
        // The source has to go too before the wait, since the provider's shutdown is not reported
        // while the test still holds it.
        nvx_credentials_provider_release(source_);
        source_ = nullptr;
        EXPECT_TRUE(shutdown_.Wait());
    }
}

TEST_F(TkvTest, RequiredOptions) {
    struct Case {
        const char *name;
        void (*change)(nvx_credentials_provider_tkv_options *);
    } cases[] = {
        {"bootstrap", [](nvx_credentials_provider_tkv_options *o) { o->bootstrap = nullptr; }},
        {"tls", [](nvx_credentials_provider_tkv_options *o) { o->tls_ctx = nullptr; }},
        {"source", [](nvx_credentials_provider_tkv_options *o) { o->creds_provider = nullptr; }},
        {"role", [](nvx_credentials_provider_tkv_options *o) { o->role_urx = nvx_byte_cursor_from_c_str(""); }},
        {"session", [](nvx_credentials_provider_tkv_options *o) { o->session_name = nvx_byte_cursor_from_c_str(""); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from valid options each time, so the one field changed by the case is the only
        // reason for the refusal.
        auto options = Options();
        c.change(&options);
        nvx_reset_error();
        EXPECT_EQ(nullptr, nvx_credentials_provider_new_tkv(nvx_default_allocator(), &options));
        EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    }
    /* A refused creation leaves the source's shutdown alone. */
    nvx_credentials_provider_release(source_);
    source_ = nullptr;
    EXPECT_EQ(1, source_shutdown_.count);
    EXPECT_EQ(0, shutdown_.calls);
}

TEST_F(TkvTest, SourceFailureReachesTheCaller) {
    // Replaces the fixture's static source with one that finds no keys. Giving up the old one adds
    // to the shutdown counter, so the counter is cleared before Run, which expects exactly one.
    nvx_credentials_provider_release(source_);
    nvx_credentials_provider_environment_options environment{};
    environment.shutdown_options = source_shutdown_.Options();
    source_ = nvx_credentials_provider_new_environment(nvx_default_allocator(), &environment);
    // The keys must be absent when Run asks for credentials. The guards stay in scope until the
    // end of the test, so they cover that query.
    ScopedEnv key("NVX_ACCESS_KEY_ID", nullptr);
    ScopedEnv secret("NVX_SECRET_ACCESS_KEY", nullptr);
    source_shutdown_.count = 0;
    CredentialsWaiter waiter;
    Run(Options(), &waiter);
    EXPECT_EQ(1, waiter.calls());
    EXPECT_EQ(nullptr, waiter.credentials());
    EXPECT_NE(0, waiter.error());
    // Without source credentials there is nothing to sign with, so no request may reach the
    // emulator.
    EXPECT_TRUE(Requests().empty());
}

namespace {

/* A retry strategy that refuses every token at once, as one that is shutting down would. */
struct RefusingStrategy {
    // Does nothing because the strategy lives inside this object, on the test's stack, and is not
    // heap memory to be freed.
    static void Destroy(nvx_retry_strategy *) {}
    // Fails in the call itself and never uses the callback, so the provider learns of the refusal
    // before its own call returns.
    static int Acquire(nvx_retry_strategy *, const nvx_byte_cursor *, nvx_retry_strategy_on_retry_token_acquired_fn *,
                       void *, uint64_t) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    // The remaining entries can stay null because no token is ever handed out that could be used
    // or released.
    nvx_retry_strategy_vtable vtable{Destroy, Acquire, nullptr, nullptr, nullptr};
    // Points at the vtable member of the same object, so a copy of this struct would still refer
    // to the original.
    nvx_retry_strategy strategy{nvx_default_allocator(), &vtable, 1, nullptr};
};

}  // namespace

// A refusal must be reported in one way only: the return value -1, with no callback. If both
// happened, a chain would take it as two failures and move on twice.
TEST_F(TkvTest, RefusedRequestIsAnsweredByMinusOneAloneSoAChainMovesOnOnce) {
    RefusingStrategy refusing;
    auto options = Options();
    options.retry_strategy = &refusing.strategy;
    nvx_credentials_provider *tkv = nvx_credentials_provider_new_tkv(nvx_default_allocator(), &options);
    ASSERT_NE(nullptr, tkv);
    CredentialsWaiter direct;
    nvx_reset_error();
    EXPECT_EQ(-1, nvx_credentials_provider_get_credentials(tkv, CredentialsWaiter::Callback, &direct));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    EXPECT_EQ(0, direct.calls());

    nvx_credentials_provider_static_options fallback_options{};
    fallback_options.access_key_id = nvx_byte_cursor_from_c_str("AKFALLBACK");
    fallback_options.secret_access_key = nvx_byte_cursor_from_c_str("fallback-secret");
    nvx_credentials_provider *fallback = nvx_credentials_provider_new_static(nvx_default_allocator(), &fallback_options);
    // The refusing provider comes first, so credentials can arrive only if the chain passes on to
    // the static one.
    nvx_credentials_provider *members[] = {tkv, fallback};
    nvx_credentials_provider_chain_options chain_options{};
    chain_options.providers = members;
    chain_options.provider_count = 2;
    nvx_credentials_provider *chain = nvx_credentials_provider_new_chain(nvx_default_allocator(), &chain_options);
    ASSERT_NE(nullptr, chain);
    CredentialsWaiter waiter;
    ASSERT_EQ(0, nvx_credentials_provider_get_credentials(chain, CredentialsWaiter::Callback, &waiter));
    ASSERT_TRUE(waiter.WaitFor());
    EXPECT_EQ(1, waiter.calls());
    ASSERT_NE(nullptr, waiter.credentials());
    EXPECT_EQ("AKFALLBACK", Str(nvx_credentials_get_access_key_id(waiter.credentials())));
    EXPECT_TRUE(Requests().empty());
    // The test holds its own reference to each provider and gives up all of them, then the source.
    // Only the token-service provider was given a shutdown callback, so the wait below is for that
    // one.
    nvx_credentials_provider_release(chain);
    nvx_credentials_provider_release(fallback);
    nvx_credentials_provider_release(tkv);
    nvx_credentials_provider_release(source_);
    source_ = nullptr;
    EXPECT_TRUE(shutdown_.Wait());
}

TEST_F(TkvTest, SecretsAreWipedBeforeTheirMemoryGoesBack) {
    AnswerXml(Reply("AssumeRoleResponse", "AssumeRoleResult", kCredentials));
    auto options = Options();
    // Only this provider uses the tracking allocator. It looks for the session token from the
    // reply, which the provider must have held while reading the answer.
    nvx_credentials_provider *provider = nvx_credentials_provider_new_tkv(tracking_.get(), &options);
    ASSERT_NE(nullptr, provider);
    CredentialsWaiter waiter;
    ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, &waiter));
    ASSERT_TRUE(waiter.WaitFor());
    EXPECT_EQ(0, waiter.error());
    nvx_credentials_provider_release(provider);
    nvx_credentials_provider_release(source_);
    source_ = nullptr;
    // The count below is meaningful only after the shutdown, when the provider has given its
    // memory back.
    EXPECT_TRUE(shutdown_.Wait());
    EXPECT_EQ(0, tracking_.BlocksFreedWithMarker());
}

}  // namespace tkv_provider_test
