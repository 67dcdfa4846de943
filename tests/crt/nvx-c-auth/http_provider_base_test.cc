/* The HTTPS provider base driven by a test binding against the emulator. */

#include "provider_http_support.h"

#include <nvx/auth/private/http_credentials_provider.h>
#include <nvx/http/request_response.h>
#include <nvx/io/retry_strategy.h>
#include <nvx/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace provider_test;

namespace {

/* What the binding saw; one per provider. */
struct BindingState {
    std::mutex lock;
    int finalize_calls = 0;
    int last_error = -1;
    int last_status = -1;
    size_t last_length = 0;
    int parameters_destroyed = 0;
};

int CreateRequest(nvx_http_query_context *query) {
    nvx_http_message_set_request_method(query->request, nvx_byte_cursor_from_c_str("GET"));
    nvx_http_message_set_request_path(query->request, nvx_byte_cursor_from_c_str("/base"));
    nvx_http_header host{};
    host.name = nvx_byte_cursor_from_c_str("Host");
    host.value = nvx_byte_cursor_from_c_str("base.invalid");
    return nvx_http_message_add_header(query->request, host);
}

void Finalize(nvx_http_query_context *query) {
    auto *state = static_cast<BindingState *>(query->parameters);
    nvx_credentials *credentials = nullptr;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->finalize_calls++;
        state->last_error = query->error_code;
        state->last_status = query->status_code;
        state->last_length = query->payload.len;
    }
    if (query->error_code == 0) {
        credentials = nvx_credentials_new_anonymous(query->allocator);
    }
    query->original_callback(credentials, query->error_code, query->original_user_data);
    nvx_credentials_release(credentials);
}

void ParametersDestroy(void *parameters) {
    auto *state = static_cast<BindingState *>(parameters);
    std::lock_guard<std::mutex> guard(state->lock);
    state->parameters_destroyed++;
}

const nvx_http_credentials_provider_request_vtable kVtable = {
    CreateRequest, Finalize, ParametersDestroy, nullptr, nullptr,
};

/* A strategy that refuses every token at once. */
int RefuseToken(nvx_retry_strategy *, const nvx_byte_cursor *, nvx_retry_strategy_on_retry_token_acquired_fn *, void *, uint64_t) {
    return nvx_raise_error(NVX_ERROR_INVALID_STATE);
}
void NoDestroy(nvx_retry_strategy *) {}
nvx_retry_strategy_vtable kRefusingVtable = {NoDestroy, RefuseToken, nullptr, nullptr, nullptr};

class HttpProviderBaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEmulator();
        nvx_tls_ctx_options tls_options;
        nvx_tls_ctx_options_init_default_client(&tls_options, nvx_default_allocator());
        tls_ = nvx_tls_client_ctx_new(nvx_default_allocator(), &tls_options);
        nvx_tls_ctx_options_clean_up(&tls_options);
        ASSERT_NE(nullptr, tls_);
        retry_ = FastRetryStrategy(net_.group(), 3);
    }
    void TearDown() override {
        nvx_retry_strategy_release(retry_);
        nvx_tls_ctx_release(tls_);
    }
    nvx_credentials_provider *NewProvider(nvx_retry_strategy *retry, const char *endpoint = "base.invalid") {
        auto *provider = static_cast<nvx_credentials_provider *>(
            nvx_mem_calloc(nvx_default_allocator(), 1, sizeof(nvx_credentials_provider)));
        nvx_http_credentials_provider_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &shutdown_};
        options.bootstrap = net_.client();
        options.tls_ctx = tls_;
        options.max_connections = 2;
        options.endpoint = nvx_byte_cursor_from_c_str(endpoint);
        options.retry_strategy = retry;
        options.function_table = RedirectTable();
        nvx_http_credentials_provider_request_binding binding{&state_, &kVtable};
        if (nvx_http_credentials_provider_init_base(nvx_default_allocator(), provider, &options, &binding)) {
            nvx_mem_release(nvx_default_allocator(), provider);
            return nullptr;
        }
        return provider;
    }
    void Release(nvx_credentials_provider *provider) {
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(shutdown_.Wait());
        /* The parameters go right after the shutdown callback, on the loop thread that ran it. */
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(state_.lock);
                if (state_.parameters_destroyed > 0 || std::chrono::steady_clock::now() > deadline) {
                    EXPECT_EQ(1, state_.parameters_destroyed);
                    break;
                }
            }
            std::this_thread::yield();
        }
    }
    size_t BaseRequests() {
        size_t n = 0;
        for (const auto &r : Requests()) {
            if (r.target == "/base") ++n;
            else ADD_FAILURE() << "unexpected request " << r.method << " " << r.target;
        }
        return n;
    }

    conn_test::Net net_{1};
    nvx_tls_ctx *tls_ = nullptr;
    nvx_retry_strategy *retry_ = nullptr;
    BindingState state_;
    ShutdownWaiter shutdown_;
};

}  // namespace

TEST_F(HttpProviderBaseTest, StatusesRetriesAndLimits) {
    struct Case {
        const char *rules;
        int error;
        size_t requests;
        size_t length;
    } cases[] = {
        {R"([{"path":"/base","bodySize":10000}])", 0, 1, 10000},
        {R"([{"path":"/base","bodySize":10001}])", NVX_ERROR_SHORT_BUFFER, 4, 0},
        {R"([{"path":"/base","throttle":true,"times":1},{"path":"/base","body":"ok"}])", 0, 2, 2},
        {R"([{"path":"/base","status":404,"body":"no"}])", NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, 1, 2},
        {R"([{"path":"/base","status":500,"times":1},{"path":"/base","status":503,"times":1},{"path":"/base","body":"ok"}])",
         0, 3, 2},
        {R"([{"path":"/base","reset":true,"times":1},{"path":"/base","body":"ok"}])", 0, 2, 2},
        {R"([{"path":"/base","status":500,"body":"last"}])", NVX_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE, 4, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rules);
        ResetEmulator();
        AddRules(c.rules);
        state_.finalize_calls = 0;
        state_.parameters_destroyed = 0;
        shutdown_.Reset();
        nvx_retry_strategy *retry = FastRetryStrategy(net_.group(), 3);
        nvx_credentials_provider *provider = NewProvider(retry);
        nvx_retry_strategy_release(retry);
        ASSERT_NE(nullptr, provider);
        CredentialsWaiter waiter;
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, &waiter));
        ASSERT_TRUE(waiter.WaitFor());
        Release(provider);
        EXPECT_EQ(1, waiter.calls());
        EXPECT_EQ(c.error, waiter.error());
        EXPECT_EQ(c.error == 0, waiter.credentials() != nullptr);
        EXPECT_EQ(1, state_.finalize_calls);
        EXPECT_EQ(c.requests, BaseRequests());
        if (c.error == 0 || c.length > 0) {
            EXPECT_EQ(c.length, state_.last_length);
        }
    }
}

TEST_F(HttpProviderBaseTest, ConnectionSettingsFollowTheEndpoint) {
    nvx_credentials_provider *provider = NewProvider(retry_, "https://login.example.invalid:8443");
    ASSERT_NE(nullptr, provider);
    ManagerRequest asked = LastManagerRequest();
    EXPECT_EQ("login.example.invalid", asked.host);
    EXPECT_EQ(8443u, asked.port);
    EXPECT_TRUE(asked.tls);
    EXPECT_EQ(10000u, asked.initial_window_size);
    EXPECT_EQ(2000u, asked.connect_timeout_ms);
    Release(provider);

    state_.parameters_destroyed = 0;
    shutdown_.Reset();
    provider = NewProvider(retry_, "sts.invalid");
    asked = LastManagerRequest();
    EXPECT_EQ("sts.invalid", asked.host);
    EXPECT_EQ(443u, asked.port);
    Release(provider);
}

TEST_F(HttpProviderBaseTest, RefusedRetryTokenFailsTheCallWithoutCallback) {
    nvx_retry_strategy refusing{};
    refusing.allocator = nvx_default_allocator();
    refusing.vtable = &kRefusingVtable;
    refusing.ref_count = 1000;
    nvx_credentials_provider *provider = NewProvider(&refusing);
    ASSERT_NE(nullptr, provider);
    CredentialsWaiter waiter;
    EXPECT_EQ(-1, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, &waiter));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    Release(provider);
    EXPECT_EQ(0, waiter.calls());
    EXPECT_EQ(0, state_.finalize_calls);
}

TEST_F(HttpProviderBaseTest, MissingTlsOrBootstrapIsRefused) {
    auto *provider = static_cast<nvx_credentials_provider *>(
        nvx_mem_calloc(nvx_default_allocator(), 1, sizeof(nvx_credentials_provider)));
    nvx_http_credentials_provider_options options{};
    options.bootstrap = net_.client();
    nvx_http_credentials_provider_request_binding binding{&state_, &kVtable};
    EXPECT_EQ(-1, nvx_http_credentials_provider_init_base(nvx_default_allocator(), provider, &options, &binding));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    options.bootstrap = nullptr;
    options.tls_ctx = tls_;
    EXPECT_EQ(-1, nvx_http_credentials_provider_init_base(nvx_default_allocator(), provider, &options, &binding));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    nvx_mem_release(nvx_default_allocator(), provider);
}
