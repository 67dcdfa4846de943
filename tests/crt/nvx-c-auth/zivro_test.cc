/* The instance-metadata client, its getters and the instance-metadata credentials provider, against the emulator. */

#include "provider_http_support.h"

#include <nvx/auth/auth.h>
#include <nvx/auth/zivro.h>
#include <nvx/io/retry_strategy.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

// Test files are compiled several to a unit: this file's names stay its own.
namespace zivro_test {

using namespace provider_test;

namespace {

/* One resource answer: the body (or none) and the error, counted. */
struct ResourceWaiter {
    conn_test::Waiter w;
    int calls = 0;
    int error = -1;
    bool had_body = false;
    std::string body;
    static void Callback(const nvx_byte_buf *resource, int error_code, void *user_data) {
        auto *self = static_cast<ResourceWaiter *>(user_data);
        std::lock_guard<std::mutex> guard(self->w.lock);
        self->calls++;
        self->error = error_code;
        self->had_body = resource != nullptr;
        self->body = resource ? std::string(reinterpret_cast<const char *>(resource->buffer), resource->len) : "";
        self->w.Notify();
    }
    bool Wait(int n = 1) {
        return w.Wait([&] { return calls >= n; }, 15000);
    }
};

class ZivroTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetEmulator();
        retry_ = FastRetryStrategy(net_.group(), 1);
    }
    void TearDown() override {
        nvx_retry_strategy_release(retry_);
    }

    /* A client on the emulator; released (and its shutdown awaited) by the test through Release(). */
    nvx_zivro_client *NewClient(
        nvx_zivro_protocol protocol = ZIVRO_PROTOCOL_V2,
        bool v1_disabled = false,
        const nvx_credentials_provider_http_function_table *table = nullptr) {
        endpoint_ = "http://127.0.0.1:" + std::to_string(EmulatorHttpPort());
        nvx_zivro_client_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &client_shutdown_};
        options.bootstrap = net_.client();
        options.retry_strategy = retry_;
        options.imds_version = protocol;
        options.ec2_metadata_v1_disabled = v1_disabled;
        options.endpoint = nvx_byte_cursor_from_c_str(endpoint_.c_str());
        options.function_table = table;
        return nvx_zivro_client_new(nvx_default_allocator(), &options);
    }
    void Release(nvx_zivro_client *client) {
        nvx_zivro_client_release(client);
        EXPECT_TRUE(client_shutdown_.Wait());
    }
    /* Starts a read of the instance id and waits for its one answer. */
    void Read(nvx_zivro_client *client, ResourceWaiter *waiter) {
        EXPECT_EQ(0, nvx_zivro_client_get_instance_id(client, ResourceWaiter::Callback, waiter));
        EXPECT_TRUE(waiter->Wait());
    }

    conn_test::Net net_{2};
    nvx_retry_strategy *retry_ = nullptr;
    ShutdownWaiter client_shutdown_;
    std::string endpoint_;
};

constexpr const char *kIdPath = "/latest/meta-data/instance-id";

std::vector<Record> Only(const std::vector<Record> &all, const std::string &method) {
    std::vector<Record> out;
    for (const auto &r : all) {
        if (r.method == method) out.push_back(r);
    }
    return out;
}

}  // namespace

TEST_F(ZivroTest, TokenIsFetchedOnceTrimmedAndSentWithEveryRead) {
    AddRules(R"([{"method":"PUT","path":"/latest/api/token","body":"abc\n"},
                 {"method":"GET","path":"/latest/meta-data/instance-id","body":"i-0123"}])");
    nvx_zivro_client *client = NewClient();
    ResourceWaiter first;
    Read(client, &first);
    ResourceWaiter second;
    Read(client, &second);
    EXPECT_EQ(0, first.error);
    EXPECT_EQ("i-0123", first.body);
    EXPECT_EQ("i-0123", second.body);
    Release(client);

    auto records = Requests();
    auto puts = Only(records, "PUT");
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ("/latest/api/token", puts[0].target);
    EXPECT_EQ("21600", puts[0].Header("x-nvx-cx9-metadata-token-ttl-seconds"));
    EXPECT_EQ("nvx-sdk-crt/nvx-zivro-client", puts[0].Header("User-Agent"));
    auto gets = Only(records, "GET");
    ASSERT_EQ(2u, gets.size());
    for (const auto &get : gets) {
        EXPECT_EQ(kIdPath, get.target);
        EXPECT_EQ("abc", get.Header("x-nvx-cx9-metadata-token"));
        EXPECT_EQ("*/*", get.Header("Accept"));
        EXPECT_EQ("keep-alive", get.Header("Connection"));
    }
}

TEST_F(ZivroTest, ReadsStartedTogetherShareOneTokenRequest) {
    AddRules(R"([{"method":"PUT","path":"/latest/api/token","body":"tok-1","delayMs":300},
                 {"method":"GET","path":"/latest/meta-data/instance-id","body":"i-1"}])");
    nvx_zivro_client *client = NewClient();
    ResourceWaiter a, b;
    ASSERT_EQ(0, nvx_zivro_client_get_instance_id(client, ResourceWaiter::Callback, &a));
    ASSERT_EQ(0, nvx_zivro_client_get_instance_id(client, ResourceWaiter::Callback, &b));
    ASSERT_TRUE(a.Wait());
    ASSERT_TRUE(b.Wait());
    EXPECT_EQ("i-1", a.body);
    EXPECT_EQ("i-1", b.body);
    Release(client);
    auto records = Requests();
    EXPECT_EQ(1u, Only(records, "PUT").size());
    for (const auto &get : Only(records, "GET")) {
        EXPECT_EQ("tok-1", get.Header("x-nvx-cx9-metadata-token"));
    }
}

TEST_F(ZivroTest, FailedTokenRequestFallsBackOnlyWhereAllowed) {
    struct Case {
        int put_status;
        bool v1_disabled;
        bool read_succeeds;
    } cases[] = {
        {403, false, true},   /* token-less reads */
        {403, true, false},   /* fallback disabled */
        {400, false, false},  /* a bad token request never falls back */
        {404, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("PUT " + std::to_string(c.put_status) + (c.v1_disabled ? " v1 disabled" : ""));
        ResetEmulator();
        AddRules(R"([{"method":"PUT","path":"/latest/api/token","status":)" + std::to_string(c.put_status) +
                 R"(,"body":"no"},{"method":"GET","path":"/latest/meta-data/instance-id","body":"i-2"}])");
        nvx_zivro_client *client = NewClient(ZIVRO_PROTOCOL_V2, c.v1_disabled);
        ResourceWaiter read;
    Read(client, &read);
        Release(client);
        client_shutdown_.Reset();
        EXPECT_EQ(1, read.calls);
        auto gets = Only(Requests(), "GET");
        if (c.read_succeeds) {
            EXPECT_EQ(0, read.error);
            EXPECT_EQ("i-2", read.body);
            ASSERT_EQ(1u, gets.size());
            bool present = true;
            gets[0].Header("x-nvx-cx9-metadata-token", &present);
            EXPECT_FALSE(present);
        } else {
            EXPECT_EQ(NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE, read.error);
            EXPECT_FALSE(read.had_body);
            EXPECT_TRUE(gets.empty());
        }
    }
}

TEST_F(ZivroTest, ProtocolV1AsksForATokenOnlyAfterA401) {
    AddRules(R"([{"method":"GET","path":"/latest/meta-data/instance-id","status":401,"times":1},
                 {"method":"PUT","path":"/latest/api/token","body":"late-token"},
                 {"method":"GET","path":"/latest/meta-data/instance-id","body":"i-3"}])");
    nvx_zivro_client *client = NewClient(ZIVRO_PROTOCOL_V1);
    ResourceWaiter read;
    Read(client, &read);
    EXPECT_EQ(0, read.error);
    EXPECT_EQ("i-3", read.body);
    Release(client);
    auto records = Requests();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ("GET", records[0].method);
    bool present = true;
    records[0].Header("x-nvx-cx9-metadata-token", &present);
    EXPECT_FALSE(present);
    EXPECT_EQ("PUT", records[1].method);
    EXPECT_EQ("GET", records[2].method);
    EXPECT_EQ("late-token", records[2].Header("x-nvx-cx9-metadata-token"));
}

TEST_F(ZivroTest, A401ReadWhoseTokenRequestAlsoFailsEndsOnce) {
    AddRules(R"([{"method":"GET","path":"/latest/meta-data/instance-id","status":401},
                 {"method":"PUT","path":"/latest/api/token","status":403}])");
    nvx_zivro_client *client = NewClient(ZIVRO_PROTOCOL_V1);
    ResourceWaiter read;
    Read(client, &read);
    Release(client);
    EXPECT_EQ(1, read.calls);
    EXPECT_EQ(NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE, read.error);
    auto records = Requests();
    EXPECT_EQ(1u, Only(records, "GET").size());
    EXPECT_EQ(1u, Only(records, "PUT").size());
}

TEST_F(ZivroTest, ErrorPagesAndOversizedBodiesAreNotResources) {
    struct Case {
        const char *rule;
        int error;
        size_t length;
    } cases[] = {
        {R"("bodySize":65535)", 0, 65535},
        {R"("bodySize":65536)", NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE, 0},
        {R"("status":404,"body":"<html>not found</html>")", NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE, 0},
        {R"("status":500,"body":"oops")", NVX_AUTH_ZIVRO_CLIENT_SOURCE_FAILURE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        ResetEmulator();
        AddRules(std::string(R"([{"method":"PUT","path":"/latest/api/token","body":"t"},)") +
                 R"({"method":"GET","path":"/latest/meta-data/instance-id",)" + c.rule + "}]");
        nvx_zivro_client *client = NewClient();
        ResourceWaiter read;
    Read(client, &read);
        Release(client);
        client_shutdown_.Reset();
        EXPECT_EQ(1, read.calls);
        EXPECT_EQ(c.error, read.error);
        EXPECT_EQ(c.error == 0, read.had_body);
        EXPECT_EQ(c.length, read.body.size());
    }
}

TEST_F(ZivroTest, EndpointOverrideChoosesSchemePortAndTls) {
    struct Case {
        const char *url;
        uint32_t port;
        bool tls;
    } cases[] = {
        {"https://metadata.example.invalid:8443", 8443, true},
        {"http://metadata.example.invalid", 80, false},
        {"HTTPS://metadata.example.invalid", 443, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        nvx_zivro_client_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &client_shutdown_};
        options.bootstrap = net_.client();
        options.endpoint = nvx_byte_cursor_from_c_str(c.url);
        options.function_table = RedirectTable();
        nvx_zivro_client *client = nvx_zivro_client_new(nvx_default_allocator(), &options);
        ASSERT_NE(nullptr, client);
        ManagerRequest asked = LastManagerRequest();
        EXPECT_EQ("metadata.example.invalid", asked.host);
        EXPECT_EQ(c.port, asked.port);
        EXPECT_EQ(c.tls, asked.tls);
        EXPECT_EQ(65535u, asked.initial_window_size);
        EXPECT_EQ(10u, asked.max_connections);
        Release(client);
        client_shutdown_.Reset();
    }
}

TEST_F(ZivroTest, ListResourcesSplitAtLineFeeds) {
    AddRules(R"([{"method":"PUT","path":"/latest/api/token","body":"t"},
                 {"method":"GET","path":"/latest/meta-data/security-groups","body":"sg-1\nsg-2"}])");
    nvx_zivro_client *client = NewClient();
    struct ListWaiter {
        conn_test::Waiter w;
        int calls = 0;
        int error = -1;
        std::vector<std::string> items;
    } waiter;
    auto callback = [](const nvx_array_list *list, int error_code, void *user_data) {
        auto *self = static_cast<ListWaiter *>(user_data);
        std::lock_guard<std::mutex> guard(self->w.lock);
        for (size_t i = 0; i < nvx_array_list_length(list); ++i) {
            nvx_byte_cursor item{};
            nvx_array_list_get_at(list, &item, i);
            self->items.push_back(Str(item));
        }
        self->error = error_code;
        self->calls++;
        self->w.Notify();
    };
    ASSERT_EQ(0, nvx_zivro_client_get_security_groups(client, callback, &waiter));
    ASSERT_TRUE(waiter.w.Wait([&] { return waiter.calls >= 1; }));
    Release(client);
    EXPECT_EQ(0, waiter.error);
    EXPECT_EQ((std::vector<std::string>{"sg-1", "sg-2"}), waiter.items);
}

TEST_F(ZivroTest, DocumentsAreReadIntoRecords) {
    AddRules(R"([{"method":"PUT","path":"/latest/api/token","body":"t"},
      {"method":"GET","path":"/latest/meta-data/iam/info",
       "body":"{\"lastupdated\":\"2024-01-01T00:00:00Z\",\"instanceprofileurx\":\"urx:p:iam::1:instance-profile/x\",\"instanceprofileid\":\"AIPA1\"}"},
      {"method":"GET","path":"/latest/dynamic/instance-identity/document",
       "body":"{\"accountId\":\"123\",\"architecture\":\"x86_64\",\"availabilityZone\":\"us-east-1a\",\"billingProducts\":[\"bp-1\",7,\"bp-2\"],\"imageId\":\"img-1\",\"instanceId\":\"i-9\",\"instanceType\":\"c9.large\"}"},
      {"method":"GET","path":"/latest/meta-data/iam/security-credentials/nobody","body":"not json"}])");
    nvx_zivro_client *client = NewClient();

    struct Seen {
        conn_test::Waiter w;
        int calls = 0;
        int error = -1;
        std::vector<std::string> values;
    } profile, info, credentials;
    ASSERT_EQ(0, nvx_zivro_client_get_iam_profile(
                     client,
                     [](const nvx_zivro_iam_profile *p, int error_code, void *user_data) {
                         auto *self = static_cast<Seen *>(user_data);
                         std::lock_guard<std::mutex> guard(self->w.lock);
                         self->values = {Str(p->instance_profile_urx), Str(p->instance_profile_id),
                                         std::to_string(static_cast<long long>(nvx_date_time_as_epoch_secs(&p->last_updated)))};
                         self->error = error_code;
                         self->calls++;
                         self->w.Notify();
                     },
                     &profile));
    ASSERT_EQ(0, nvx_zivro_client_get_instance_info(
                     client,
                     [](const nvx_zivro_instance_info *i, int error_code, void *user_data) {
                         auto *self = static_cast<Seen *>(user_data);
                         std::lock_guard<std::mutex> guard(self->w.lock);
                         self->values = {Str(i->account_id), Str(i->instance_type), Str(i->image_id), Str(i->region),
                                         std::to_string(nvx_array_list_length(&i->billing_products))};
                         self->error = error_code;
                         self->calls++;
                         self->w.Notify();
                     },
                     &info));
    ASSERT_EQ(0, nvx_zivro_client_get_credentials(
                     client, nvx_byte_cursor_from_c_str("nobody"),
                     [](const nvx_credentials *c, int error_code, void *user_data) {
                         auto *self = static_cast<Seen *>(user_data);
                         std::lock_guard<std::mutex> guard(self->w.lock);
                         self->values = {c ? "credentials" : "none"};
                         self->error = error_code;
                         self->calls++;
                         self->w.Notify();
                     },
                     &credentials));
    for (Seen *seen : {&profile, &info, &credentials}) {
        ASSERT_TRUE(seen->w.Wait([&] { return seen->calls >= 1; }));
    }
    Release(client);
    /* A complete lower-case profile. */
    EXPECT_EQ(0, profile.error);
    EXPECT_EQ((std::vector<std::string>{"urx:p:iam::1:instance-profile/x", "AIPA1", "1704067200"}), profile.values);
    /* No region: the fields read before it stay, the record is reported unreadable. */
    EXPECT_EQ(NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE, info.error);
    EXPECT_EQ((std::vector<std::string>{"123", "c9.large", "img-1", "", "2"}), info.values);
    EXPECT_EQ(NVX_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE, credentials.error);
    EXPECT_EQ((std::vector<std::string>{"none"}), credentials.values);
}

/* Eight threads share one client while the token expires under them: one token request per expiry. */
TEST_F(ZivroTest, ConcurrentReadsRefreshAnExpiredTokenOnce) {
    conn_test::LevelLog log;
    AddRules(R"([{"method":"PUT","path":"/latest/api/token","body":"secret-token-4711"},
                 {"method":"GET","path":"/latest/meta-data/instance-id","body":"i-7"}])");
    g_fake_clock_ns = 1000000000ULL;
    nvx_zivro_client *client = NewClient(ZIVRO_PROTOCOL_V2, false, RedirectTableWithClock());
    ResourceWaiter first;
    Read(client, &first);
    ASSERT_EQ(0, first.error);

    constexpr int kThreads = 8, kCalls = 20;
    std::vector<ResourceWaiter> waiters(kThreads * kCalls);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                if (t == 0 && i == kCalls / 2) {
                    /* Past the token's lifetime (21600 s less its margin). */
                    g_fake_clock_ns += 21596ULL * 1000000000ULL;
                }
                EXPECT_EQ(0, nvx_zivro_client_get_instance_id(client, ResourceWaiter::Callback, &waiters[t * kCalls + i]));
            }
        });
    }
    for (auto &thread : threads) thread.join();
    for (auto &waiter : waiters) {
        ASSERT_TRUE(waiter.Wait());
        EXPECT_EQ(1, waiter.calls);
        EXPECT_EQ(0, waiter.error);
    }
    Release(client);
    EXPECT_EQ(2u, Only(Requests(), "PUT").size());
    EXPECT_EQ(0u, log.Count("secret-token-4711"));
}

namespace {
int RefuseToken(nvx_retry_strategy *, const nvx_byte_cursor *, nvx_retry_strategy_on_retry_token_acquired_fn *, void *, uint64_t) {
    return nvx_raise_error(NVX_ERROR_INVALID_STATE);
}
void KeepStrategy(nvx_retry_strategy *) {}
nvx_retry_strategy_vtable kRefusingVtable = {KeepStrategy, RefuseToken, nullptr, nullptr, nullptr};
}  // namespace

/* A token request that cannot even start fails the starting call, which then never calls back. */
TEST_F(ZivroTest, UnstartableTokenRequestFailsTheCallWithoutCallback) {
    nvx_retry_strategy refusing{};
    refusing.allocator = nvx_default_allocator();
    refusing.vtable = &kRefusingVtable;
    refusing.ref_count = 1000;
    endpoint_ = "http://127.0.0.1:" + std::to_string(EmulatorHttpPort());
    nvx_zivro_client_options options{};
    options.shutdown_options = {&ShutdownWaiter::Callback, &client_shutdown_};
    options.bootstrap = net_.client();
    options.retry_strategy = &refusing;
    options.endpoint = nvx_byte_cursor_from_c_str(endpoint_.c_str());
    nvx_zivro_client *client = nvx_zivro_client_new(nvx_default_allocator(), &options);
    ASSERT_NE(nullptr, client);
    ResourceWaiter read;
    EXPECT_EQ(-1, nvx_zivro_client_get_instance_id(client, ResourceWaiter::Callback, &read));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    /* The client is usable again: the token state went back to invalid. */
    EXPECT_EQ(-1, nvx_zivro_client_get_instance_id(client, ResourceWaiter::Callback, &read));
    Release(client);
    EXPECT_EQ(0, read.calls);
    EXPECT_TRUE(Requests().empty());
}

/* ---- the provider ---- */

class ZivroProviderTest : public ZivroTest {
  protected:
    nvx_credentials_provider *NewProvider() {
        endpoint_ = "http://127.0.0.1:" + std::to_string(EmulatorHttpPort());
        nvx_credentials_provider_zivro_options options{};
        options.shutdown_options = {&ShutdownWaiter::Callback, &provider_shutdown_};
        options.bootstrap = net_.client();
        options.endpoint = nvx_byte_cursor_from_c_str(endpoint_.c_str());
        return nvx_credentials_provider_new_zivro(nvx_default_allocator(), &options);
    }
    void ReleaseProvider(nvx_credentials_provider *provider) {
        nvx_credentials_provider_release(provider);
        EXPECT_TRUE(provider_shutdown_.Wait());
    }
    ShutdownWaiter provider_shutdown_;
};

TEST_F(ZivroProviderTest, AttachedRoleCredentials) {
    conn_test::LevelLog log;
    AddRules(R"([{"method":"PUT","path":"/latest/api/token","body":"t"},
      {"method":"GET","path":"/latest/meta-data/iam/security-credentials/","body":"role-a"},
      {"method":"GET","path":"/latest/meta-data/iam/security-credentials/role-a",
       "body":"{\"AccessKeyId\":\"AKID1\",\"SecretAccessKey\":\"very-secret-key-99\",\"Token\":\"session-tok-77\",\"Expiration\":\"2031-05-06T07:08:09Z\"}"}])");
    nvx_credentials_provider *provider = NewProvider();
    ASSERT_NE(nullptr, provider);
    CredentialsWaiter waiter;
    ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, &waiter));
    ASSERT_TRUE(waiter.WaitFor());
    ReleaseProvider(provider);
    ASSERT_EQ(0, waiter.error());
    nvx_credentials *credentials = waiter.credentials();
    ASSERT_NE(nullptr, credentials);
    EXPECT_EQ("AKID1", Str(nvx_credentials_get_access_key_id(credentials)));
    EXPECT_EQ("session-tok-77", Str(nvx_credentials_get_session_token(credentials)));
    int status = 0;
    std::string expected = conn_test::RunCommand(
        {"python3", "-c",
         "import datetime;print(int(datetime.datetime(2031,5,6,7,8,9,tzinfo=datetime.timezone.utc).timestamp()))"},
        &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(std::stoull(expected), nvx_credentials_get_expiration_timepoint_seconds(credentials));
    EXPECT_EQ(0u, log.Count("very-secret-key-99"));
    EXPECT_EQ(0u, log.Count("session-tok-77"));
}

TEST_F(ZivroProviderTest, NoRoleMeansNoCredentialsRequest) {
    for (const char *listing : {R"("body":"")", R"("status":404,"body":"<html>nope</html>")"}) {
        SCOPED_TRACE(listing);
        ResetEmulator();
        AddRules(std::string(R"([{"method":"PUT","path":"/latest/api/token","body":"t"},)") +
                 R"({"method":"GET","path":"/latest/meta-data/iam/security-credentials/",)" + listing + "}]");
        nvx_credentials_provider *provider = NewProvider();
        CredentialsWaiter waiter;
        ASSERT_EQ(0, nvx_credentials_provider_get_credentials(provider, CredentialsWaiter::Callback, &waiter));
        ASSERT_TRUE(waiter.WaitFor());
        ReleaseProvider(provider);
        provider_shutdown_.Reset();
        EXPECT_EQ(1, waiter.calls());
        EXPECT_EQ(NVX_AUTH_CREDENTIALS_PROVIDER_ZIVRO_SOURCE_FAILURE, waiter.error());
        EXPECT_EQ(nullptr, waiter.credentials());
        EXPECT_EQ(1u, Only(Requests(), "GET").size());
    }
}

TEST_F(ZivroProviderTest, ABootstrapIsRequired) {
    nvx_credentials_provider_zivro_options options{};
    EXPECT_EQ(nullptr, nvx_credentials_provider_new_zivro(nvx_default_allocator(), &options));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
}

}  // namespace zivro_test
