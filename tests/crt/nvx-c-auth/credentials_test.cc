/*
 * Exercises the credentials object and the static, anonymous, delegate, environment and cached
 * providers through the public C interface. Constructor tests make an identity, read it back
 * through getters and release it. Provider tests pass an Answer to a get-credentials call; its
 * callback takes a reference, so the result can be checked once the call has returned. The tests
 * share process-wide state: the library's initialised state, environment variables and the
 * last-error value, which is why several reset or set these first. Reference counts, shutdown
 * callbacks and zeroing of secrets are checked as closely as the values themselves.
 */
#include "auth_test_support.h"

#include <nvx/auth/auth.h>
#include <nvx/cal/ecc.h>
#include <nvx/common/error.h>
#include <nvx/common/string.h>

#include <cstdint>

namespace {

using auth_test::CapturingLogger;
using auth_test::Cur;
using auth_test::ScopedEnv;
using auth_test::ShutdownCounter;
using auth_test::Str;

// Allocator for tests that don't inspect memory; the zeroing test passes a tracking allocator
// instead.
nvx_allocator *Alloc() {
    return nvx_default_allocator();
}

/* What a get-credentials callback saw. */
struct Answer {
    // Counts deliveries, so a test can tell a callback that never ran from one that ran with an
    // error, and can catch a second delivery.
    int calls = 0;
    nvx_credentials *credentials = nullptr; /* one reference held */
    // Starts at -1 because 0 is the success code; a callback that never ran can't be mistaken for
    // success.
    int error_code = -1;

    // Has the signature the providers call, with the Answer passed as user_data. It accepts null
    // credentials, which the refusal cases deliver, because acquire and release both take null.
    static void Callback(nvx_credentials *credentials, int error_code, void *user_data) {
        auto *answer = static_cast<Answer *>(user_data);
        ++answer->calls;
        // Drops the reference from an earlier delivery, so one Answer can serve several requests
        // without leaking.
        nvx_credentials_release(answer->credentials);
        answer->credentials = credentials;
        // The sender may release its own reference as soon as the callback returns, as the
        // delegate below does; without this acquire the stored pointer would dangle.
        nvx_credentials_acquire(credentials);
        answer->error_code = error_code;
    }
    // Gives back the held reference at the end of the scope. Copying an Answer would copy the
    // pointer without acquiring again, so pass it by address.
    ~Answer() { nvx_credentials_release(credentials); }
};

// Pins numeric codes as well as texts, since callers may compare raw numbers. Inserting an error
// in the middle of the enumeration would shift later codes and fail here.
TEST(AuthSetup, ErrorTableAndSubjects) {
    // First and last code of the range: 0x1800 to 0x1829 is 42 codes, and both ends are included
    // in the loop below.
    EXPECT_EQ(0x1800, NVX_AUTH_SIGNING_UNSUPPORTED_ALGORITHM);
    EXPECT_EQ(0x1829, NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REQUEST_BODY);
    // The debug text joins library name, error name and message, while nvx_error_str gives the
    // message alone and nvx_error_name the name alone.
    EXPECT_STREQ(
        "nvx-c-auth: NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT, Required environment variables could not be "
        "sourced from process environment",
        nvx_error_debug_str(0x1806));
    EXPECT_STREQ("Attempt to sign an http request that includes a header that signing may add", nvx_error_str(0x1804));
    EXPECT_STREQ("NVX_AUTH_SIGNING_MISSING_PREVIOUS_SIGNATURE", nvx_error_name(0x1812));
    // Walks the whole range, so a code that the registered table doesn't cover shows up with its
    // number.
    for (int code = 0x1800; code <= 0x1829; ++code) {
        EXPECT_STREQ("nvx-c-auth", nvx_error_lib_name(code)) << code;
    }
    // Log subjects are numbered separately from errors: 0x1800 is a subject here and an error code
    // above, and each lookup has its own table.
    EXPECT_STREQ("AuthGeneral", nvx_log_subject_name(0x1800));
    EXPECT_STREQ("AuthSigning", nvx_log_subject_name(0x1803));
}

// Initialisation is a flag and not a count: after a repeated init, a single clean-up already
// removes the error texts. The test must end with the library initialised again, because other
// tests in the process depend on it.
TEST(AuthSetup, SecondInitChangesNothingAndCleanUpReverses) {
    nvx_auth_library_init(nullptr); /* no effect: already initialised */
    nvx_auth_library_clean_up();
    // With the table unregistered, the lookup falls back to the generic text instead of failing.
    EXPECT_STREQ("Unknown Error Code", nvx_error_debug_str(0x1806));
    nvx_auth_library_clean_up(); /* nothing to undo */
    nvx_auth_library_init(nullptr); /* null takes the default allocator */
    EXPECT_STREQ("Attempt to sign an http request without credentials", nvx_error_str(0x1802));
}

// Runs the four combinations of present and absent session token and account id, so that one
// optional value can't leak into the other's getter.
TEST(Credentials, AccessKeyGetters) {
    struct Case {
        const char *session_token;
        const char *account_id;
    } cases[] = {{"", ""}, {"TOKEN", ""}, {"", "123456"}, {"TOKEN", "123456"}};
    for (const auto &c : cases) {
        // The initialiser is positional: key id, secret, session token, account id, expiry.
        // Reordering the struct's members would silently swap values of the same type.
        nvx_credentials_options options = {Cur("AKID"), Cur("SECRET"), Cur(c.session_token), Cur(c.account_id), 42};
        nvx_credentials *credentials = nvx_credentials_new_with_options(Alloc(), &options);
        ASSERT_NE(nullptr, credentials);
        EXPECT_EQ("AKID", Str(nvx_credentials_get_access_key_id(credentials)));
        EXPECT_EQ("SECRET", Str(nvx_credentials_get_secret_access_key(credentials)));
        EXPECT_EQ(c.session_token, Str(nvx_credentials_get_session_token(credentials)));
        EXPECT_EQ(c.account_id, Str(nvx_credentials_get_account_id(credentials)));
        // The bearer token is a separate value from the session token, so it stays empty even in
        // the cases that set "TOKEN".
        EXPECT_EQ(0u, nvx_credentials_get_token(credentials).len);
        EXPECT_EQ(42u, nvx_credentials_get_expiration_timepoint_seconds(credentials));
        EXPECT_FALSE(nvx_credentials_is_anonymous(credentials));
        EXPECT_EQ(nullptr, nvx_credentials_get_ecc_key_pair(credentials));
        nvx_credentials_release(credentials);
    }
}

// Both key id and secret must be non-empty. The cursor with length 4 and a null pointer checks
// that a length alone isn't taken as proof of data, which would lead to a read through null.
TEST(Credentials, RefusedWithoutKeyOrSecret) {
    struct Case {
        nvx_byte_cursor access_key_id;
        nvx_byte_cursor secret;
    } cases[] = {
        {Cur(""), Cur("SECRET")},
        {Cur("AKID"), Cur("")},
        {nvx_byte_cursor{0, nullptr}, Cur("SECRET")},
        {nvx_byte_cursor{4, nullptr}, Cur("SECRET")},
    };
    for (const auto &c : cases) {
        // Clears the code left by the previous case; otherwise a refusal that raised nothing would
        // still pass.
        nvx_reset_error();
        EXPECT_EQ(nullptr, nvx_credentials_new(Alloc(), c.access_key_id, c.secret, Cur(""), 1));
        EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    }
    nvx_reset_error();
    EXPECT_EQ(nullptr, nvx_credentials_new_token(Alloc(), Cur(""), 1));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}

TEST(Credentials, FromStrings) {
    nvx_string *id = nvx_string_new_from_c_str(Alloc(), "ID");
    nvx_string *secret = nvx_string_new_from_c_str(Alloc(), "SK");
    // The string variant takes null for the session token, and it reads back as an empty cursor.
    nvx_credentials *credentials = nvx_credentials_new_from_string(Alloc(), id, secret, nullptr, 7);
    ASSERT_NE(nullptr, credentials);
    EXPECT_EQ("ID", Str(nvx_credentials_get_access_key_id(credentials)));
    EXPECT_EQ(0u, nvx_credentials_get_session_token(credentials).len);
    nvx_credentials_release(credentials);
    nvx_string_destroy(id);
    nvx_string_destroy(secret);
}

// Covers the identities that aren't a key and secret pair. Getters that don't apply to an identity
// return an empty cursor, so callers can query one without knowing its kind.
TEST(Credentials, AnonymousTokenAndEllipticCurveIdentities) {
    nvx_credentials *anonymous = nvx_credentials_new_anonymous(Alloc());
    EXPECT_TRUE(nvx_credentials_is_anonymous(anonymous));
    // UINT64_MAX means that the identity never expires.
    EXPECT_EQ(UINT64_MAX, nvx_credentials_get_expiration_timepoint_seconds(anonymous));
    EXPECT_EQ(0u, nvx_credentials_get_access_key_id(anonymous).len);
    EXPECT_EQ(0u, nvx_credentials_get_secret_access_key(anonymous).len);
    EXPECT_EQ(0u, nvx_credentials_get_session_token(anonymous).len);
    EXPECT_EQ(0u, nvx_credentials_get_token(anonymous).len);
    nvx_credentials_release(anonymous);

    nvx_credentials *token = nvx_credentials_new_token(Alloc(), Cur("BEARER"), 99);
    EXPECT_EQ("BEARER", Str(nvx_credentials_get_token(token)));
    EXPECT_EQ(0u, nvx_credentials_get_access_key_id(token).len);
    nvx_credentials_release(token);

    nvx_ecc_key_pair *key = nvx_ecc_key_pair_new_generate_random(Alloc(), NVX_CAL_ECDSA_P256);
    nvx_credentials *ecc = nvx_credentials_new_ecc(Alloc(), Cur("ECCID"), key, Cur("SESSION"), 5);
    ASSERT_NE(nullptr, ecc);
    nvx_ecc_key_pair_release(key); /* the credentials keep their own reference */
    EXPECT_EQ("ECCID", Str(nvx_credentials_get_access_key_id(ecc)));
    EXPECT_EQ("SESSION", Str(nvx_credentials_get_session_token(ecc)));
    EXPECT_EQ(0u, nvx_credentials_get_secret_access_key(ecc).len);
    // Compares pointers, so the credentials must hold the very key object passed in and not a
    // copy. The test's own reference is already gone by now.
    EXPECT_EQ(key, nvx_credentials_get_ecc_key_pair(ecc));
    nvx_credentials_release(ecc);

    // Has to exist before the refused call, so that the log line is captured.
    CapturingLogger logger;
    nvx_reset_error();
    EXPECT_EQ(nullptr, nvx_credentials_new_ecc(Alloc(), Cur(""), nullptr, Cur(""), 5));
    // Unlike nvx_credentials_new, this constructor raises no error on bad input: it returns null
    // and logs. Callers must test the pointer and not the last error.
    EXPECT_EQ(0, nvx_last_error());
    EXPECT_TRUE(logger.Contains("Provided credentials do not have a valid access_key_id or ecc_key"));

    /* Without an access key id no elliptic-curve identity can be made from the derived key. */
    nvx_credentials *nobody = nvx_credentials_new_anonymous(Alloc());
    EXPECT_EQ(nullptr, nvx_credentials_new_ecc_from_nvx_credentials(Alloc(), nobody));
    nvx_credentials_release(nobody);
}

// The count goes 1 on creation, 2 on acquire, 1 on the first release and 0 on the second, so the
// getter between the releases still reads live memory.
TEST(Credentials, ReferenceCounts) {
    nvx_credentials *credentials = nvx_credentials_new(Alloc(), Cur("A"), Cur("S"), Cur("T"), 5);
    nvx_credentials_acquire(credentials);
    nvx_credentials_release(credentials);
    EXPECT_EQ("A", Str(nvx_credentials_get_access_key_id(credentials))); /* still alive */
    nvx_credentials_release(credentials); /* freed: LeakSanitizer and AddressSanitizer see any mistake */
    // Null is accepted by acquire and release for credentials and providers alike, which lets
    // clean-up paths skip their null checks.
    nvx_credentials_acquire(nullptr);
    nvx_credentials_release(nullptr);
    EXPECT_EQ(nullptr, nvx_credentials_provider_release(nullptr));
    nvx_credentials_provider_acquire(nullptr);
}

// The marker begins each secret value used here, so one search finds the secret key, the session
// token and the bearer token in freed blocks.
TEST(Credentials, SecretsAreZeroedBeforeTheirMemoryIsFreed) {
    auth_test::TrackingAllocator secret_watch("SECRETMARKER");
    nvx_credentials *keys =
        nvx_credentials_new(secret_watch.get(), Cur("AK"), Cur("SECRETMARKER"), Cur("SECRETMARKERTOKEN"), 1);
    nvx_credentials *token = nvx_credentials_new_token(secret_watch.get(), Cur("SECRETMARKERBEARER"), 1);
    nvx_credentials_release(keys);
    nvx_credentials_release(token);
    EXPECT_EQ(0, secret_watch.BlocksFreedWithMarker());
    // Completes the check above: a leaked block is never freed and so would never be counted as
    // freed with the marker.
    EXPECT_EQ(0u, secret_watch.LiveBlocks());

    // Repeats the check for credentials a provider builds itself, where temporary copies of the
    // variables may also pass through the allocator.
    ScopedEnv id("NVX_ACCESS_KEY_ID", "AK");
    ScopedEnv secret("NVX_SECRET_ACCESS_KEY", "SECRETMARKER");
    ScopedEnv session("NVX_SESSION_TOKEN", "SECRETMARKERTOKEN");
    nvx_credentials_provider *environment = nvx_credentials_provider_new_environment(secret_watch.get(), nullptr);
    {
        // The inner scope is needed: the Answer holds a reference until it is destroyed, and the
        // credentials would otherwise still count as a live block below.
        Answer answer;
        nvx_credentials_provider_get_credentials(environment, Answer::Callback, &answer);
        // Proves that the secret was really loaded; with no secret in memory the zero count would
        // mean nothing.
        EXPECT_EQ("SECRETMARKER", Str(nvx_credentials_get_secret_access_key(answer.credentials)));
    }
    nvx_credentials_provider_release(environment);
    EXPECT_EQ(0, secret_watch.BlocksFreedWithMarker());
    EXPECT_EQ(0u, secret_watch.LiveBlocks());
}

TEST(Providers, StaticAnswersBeforeReturning) {
    ShutdownCounter shutdown;
    nvx_credentials_provider_static_options options = {shutdown.Options(), Cur("AK"), Cur("SK"), Cur(""), Cur("")};
    nvx_credentials_provider *provider = nvx_credentials_provider_new_static(Alloc(), &options);
    ASSERT_NE(nullptr, provider);
    Answer answer;
    EXPECT_EQ(0, nvx_credentials_provider_get_credentials(provider, Answer::Callback, &answer));
    // The callback has run by the time the request returns, so no waiting is needed before reading
    // the answer.
    ASSERT_EQ(1, answer.calls);
    EXPECT_EQ(0, answer.error_code);
    EXPECT_EQ("AK", Str(nvx_credentials_get_access_key_id(answer.credentials)));
    EXPECT_EQ("SK", Str(nvx_credentials_get_secret_access_key(answer.credentials)));
    EXPECT_EQ(0u, nvx_credentials_get_session_token(answer.credentials).len);
    EXPECT_EQ(UINT64_MAX, nvx_credentials_get_expiration_timepoint_seconds(answer.credentials));

    nvx_credentials_provider_acquire(provider);
    // Release returns null even while a reference remains, so its result doesn't tell whether the
    // provider is gone. The shutdown count does: it stays 0 here and becomes 1 with the last
    // release.
    EXPECT_EQ(nullptr, nvx_credentials_provider_release(provider));
    EXPECT_EQ(0, shutdown.count);
    EXPECT_EQ(nullptr, nvx_credentials_provider_release(provider));
    EXPECT_EQ(1, shutdown.count);

    // Reuses the options with one value emptied, so the missing secret is the only difference from
    // the accepted call.
    options.secret_access_key = Cur("");
    nvx_reset_error();
    EXPECT_EQ(nullptr, nvx_credentials_provider_new_static(Alloc(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}

TEST(Providers, AnonymousAndDelegate) {
    // Shared by both providers in this test, so the expected count is 1 after the first is
    // released and 2 after the second.
    ShutdownCounter shutdown;
    nvx_credentials_provider_shutdown_options shutdown_options = shutdown.Options();
    nvx_credentials_provider *anonymous = nvx_credentials_provider_new_anonymous(Alloc(), &shutdown_options);
    Answer answer;
    nvx_credentials_provider_get_credentials(anonymous, Answer::Callback, &answer);
    EXPECT_EQ(1, answer.calls);
    EXPECT_TRUE(nvx_credentials_is_anonymous(answer.credentials));
    nvx_credentials_provider_release(anonymous);
    EXPECT_EQ(1, shutdown.count);

    nvx_credentials_provider *no_options = nvx_credentials_provider_new_anonymous(Alloc(), nullptr);
    nvx_credentials_provider_release(no_options);

    // Succeeds on the first request and fails on the second, to show both ways a delegate can end
    // a request.
    struct Delegate {
        int calls = 0;
        static int Get(void *user_data, nvx_on_get_credentials_callback_fn callback, void *callback_user_data) {
            auto *self = static_cast<Delegate *>(user_data);
            // The failing call returns an error without calling back. Doing both would report one
            // request twice.
            if (++self->calls == 2) {
                return nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_DELEGATE_FAILURE);
            }
            nvx_credentials *credentials = nvx_credentials_new(Alloc(), Cur("D"), Cur("DS"), Cur(""), 1);
            callback(credentials, 0, callback_user_data);
            // Balances the creation above; the receiver has already taken its own reference inside
            // the callback.
            nvx_credentials_release(credentials);
            return NVX_OP_SUCCESS;
        }
    } delegate;
    nvx_credentials_provider_delegate_options delegate_options = {shutdown.Options(), Delegate::Get, &delegate};
    nvx_credentials_provider *provider = nvx_credentials_provider_new_delegate(Alloc(), &delegate_options);
    Answer delegated;
    EXPECT_EQ(0, nvx_credentials_provider_get_credentials(provider, Answer::Callback, &delegated));
    EXPECT_EQ("D", Str(nvx_credentials_get_access_key_id(delegated.credentials)));
    // The delegate's return value and raised error reach the caller unchanged, and the call count
    // stays at 1 from the first request.
    EXPECT_EQ(-1, nvx_credentials_provider_get_credentials(provider, Answer::Callback, &delegated));
    EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_DELEGATE_FAILURE, nvx_last_error());
    EXPECT_EQ(1, delegated.calls);
    nvx_credentials_provider_release(provider);
    EXPECT_EQ(2, shutdown.count);
}

// One provider lives through the whole test while the variables change, so values stored at
// construction would fail the second request.
TEST(Providers, EnvironmentReadsAtEveryRequest) {
    ScopedEnv id("NVX_ACCESS_KEY_ID", "ENVID");
    ScopedEnv secret("NVX_SECRET_ACCESS_KEY", "ENVSECRET1");
    ScopedEnv token("NVX_SESSION_TOKEN", nullptr);
    ScopedEnv account("NVX_ACCOUNT_ID", "777");
    ShutdownCounter shutdown;
    nvx_credentials_provider_environment_options options = {shutdown.Options()};
    nvx_credentials_provider *provider = nvx_credentials_provider_new_environment(Alloc(), &options);

    Answer first;
    EXPECT_EQ(0, nvx_credentials_provider_get_credentials(provider, Answer::Callback, &first));
    ASSERT_EQ(1, first.calls);
    EXPECT_EQ("ENVID", Str(nvx_credentials_get_access_key_id(first.credentials)));
    EXPECT_EQ("ENVSECRET1", Str(nvx_credentials_get_secret_access_key(first.credentials)));
    EXPECT_EQ(0u, nvx_credentials_get_session_token(first.credentials).len);
    EXPECT_EQ("777", Str(nvx_credentials_get_account_id(first.credentials)));
    EXPECT_EQ(UINT64_MAX, nvx_credentials_get_expiration_timepoint_seconds(first.credentials));

    // Changes the variables directly while the provider is alive; the credentials in the first
    // answer are a separate object.
    setenv("NVX_SECRET_ACCESS_KEY", "ENVSECRET2", 1);
    setenv("NVX_SESSION_TOKEN", "ENVTOKEN", 1);
    Answer second;
    nvx_credentials_provider_get_credentials(provider, Answer::Callback, &second);
    EXPECT_EQ("ENVSECRET2", Str(nvx_credentials_get_secret_access_key(second.credentials)));
    EXPECT_EQ("ENVTOKEN", Str(nvx_credentials_get_session_token(second.credentials)));

    // Pairs of key id and secret. Empty and null values are both refused, for either variable.
    const char *refusals[][2] = {{"", "ENVSECRET"}, {nullptr, "ENVSECRET"}, {"ENVID", ""}, {"ENVID", nullptr}};
    for (const auto &refusal : refusals) {
        ScopedEnv refused_id("NVX_ACCESS_KEY_ID", refusal[0]);
        ScopedEnv refused_secret("NVX_SECRET_ACCESS_KEY", refusal[1]);
        Answer failed;
        // The request itself succeeds with 0, and the failure arrives through the callback with
        // null credentials. Checking only the return value would miss it.
        EXPECT_EQ(0, nvx_credentials_provider_get_credentials(provider, Answer::Callback, &failed));
        EXPECT_EQ(1, failed.calls);
        EXPECT_EQ(nullptr, failed.credentials);
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT, failed.error_code);
    }
    nvx_credentials_provider_release(provider);
    EXPECT_EQ(1, shutdown.count);

    nvx_credentials_provider *without_options = nvx_credentials_provider_new_environment(Alloc(), nullptr);
    nvx_credentials_provider_release(without_options);
}

// Takes secrets through three providers with logging captured, then searches the lines for the
// secret key and the session token. The access key id is not searched for.
TEST(Providers, NoLogLineHoldsASecret) {
    CapturingLogger logger;
    ScopedEnv id("NVX_ACCESS_KEY_ID", "LOGID");
    ScopedEnv secret("NVX_SECRET_ACCESS_KEY", "LOGSECRETVALUE");
    ScopedEnv token("NVX_SESSION_TOKEN", "LOGSESSIONTOKEN");
    nvx_credentials_provider *environment = nvx_credentials_provider_new_environment(Alloc(), nullptr);
    nvx_credentials_provider_static_options static_options = {
        {}, Cur("LOGID"), Cur("LOGSECRETVALUE"), Cur("LOGSESSIONTOKEN"), Cur("")};
    nvx_credentials_provider *fixed = nvx_credentials_provider_new_static(Alloc(), &static_options);
    nvx_credentials_provider_cached_options cached_options = {{}, fixed, 0, nullptr, nullptr};
    nvx_credentials_provider *cached = nvx_credentials_provider_new_cached(Alloc(), &cached_options);
    Answer answers[3];
    nvx_credentials_provider_get_credentials(environment, Answer::Callback, &answers[0]);
    nvx_credentials_provider_get_credentials(fixed, Answer::Callback, &answers[1]);
    nvx_credentials_provider_get_credentials(cached, Answer::Callback, &answers[2]);
    // The second request to the cached provider is the one that can be answered from the cache,
    // which the third expected message below needs.
    nvx_credentials_provider_get_credentials(cached, Answer::Callback, &answers[2]);
    nvx_credentials_provider_release(environment);
    nvx_credentials_provider_release(fixed);
    nvx_credentials_provider_release(cached);

    // These messages show that the logging paths really ran; with an empty log the search below
    // would pass without testing anything.
    EXPECT_TRUE(logger.Contains("Loaded credentials from environment variables"));
    EXPECT_TRUE(logger.Contains("Static credentials provider successfully sourced credentials"));
    EXPECT_TRUE(logger.Contains("Cached credentials provider successfully sourced from cache"));
    for (const auto &line : logger.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("LOGSECRETVALUE")) << line;
        EXPECT_EQ(std::string::npos, line.find("LOGSESSIONTOKEN")) << line;
    }
}

}  // namespace
