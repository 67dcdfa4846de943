#pragma once

/*
 * What the network credential-source tests share: the emulator's scripted answers and its record of requests, an
 * HTTP operations table that keeps every connection-manager option but aims the manager at the emulator's plain port
 * (recording what the source asked for), a settable monotonic clock, and a waiter for get-credentials callbacks.
 */

#include <nvx/auth/credentials.h>
#include <nvx/auth/private/credentials_utils.h>

#include "../nvx-c-http/connection_test_util.h"
#include "../nvx-c-http/http_test_util.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace provider_test {

struct Record {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;
    /* The first value of a header (names ignore case), or "" when absent; `present` tells which. */
    std::string Header(const std::string &name, bool *present = nullptr) const;
};

/* A text as the contents of a JSON string in an emulator rule: quotes, backslashes and newlines escaped. */
std::string Escaped(const std::string &text);

/* The shared emulator, emptied of rules and records. */
void ResetEmulator();
void AddRules(const std::string &rules_json);
std::vector<Record> Requests();
int EmulatorHttpPort();

/* What the last connection manager made through RedirectTable() was asked for. */
struct ManagerRequest {
    std::string host;
    uint32_t port = 0;
    bool tls = false;
    size_t initial_window_size = 0;
    size_t max_connections = 0;
    uint32_t connect_timeout_ms = 0;
};
ManagerRequest LastManagerRequest();

/* Every operation the runtime's own, except that the manager goes to 127.0.0.1, the plain port, without TLS. */
const nvx_credentials_provider_http_function_table *RedirectTable();
/* The same with the settable clock below. */
const nvx_credentials_provider_http_function_table *RedirectTableWithClock();
extern std::atomic<uint64_t> g_fake_clock_ns;

/* A retry strategy with millisecond back-off, so retries do not slow the tests. */
nvx_retry_strategy *FastRetryStrategy(nvx_event_loop_group *group, size_t max_retries);

/* get-credentials callbacks: counts them and keeps the last result. */
class CredentialsWaiter {
  public:
    ~CredentialsWaiter();
    static void Callback(nvx_credentials *credentials, int error_code, void *user_data);
    /* Waits for at least n callbacks; false on time-out. */
    bool WaitFor(int n = 1, int timeout_ms = 15000);
    int calls();
    int error();
    nvx_credentials *credentials();

  private:
    conn_test::Waiter w_;
    int calls_ = 0;
    int error_ = -1;
    nvx_credentials *credentials_ = nullptr;
};

/* Waits for a provider's (or client's) shutdown callback. */
struct ShutdownWaiter {
    conn_test::Waiter w;
    int calls = 0;
    static void Callback(void *user_data);
    bool Wait(int timeout_ms = 10000);
    void Reset() {
        std::lock_guard<std::mutex> guard(w.lock);
        calls = 0;
    }
};

// The HTTP tests' cursor-to-text helper, so that both names are one function.
using http_test::Str;
/* Every logged line, all levels, that holds the text. */
size_t LoggedLinesHolding(const conn_test::LevelLog &log, const std::string &text);

/*
 * The Authorization the runtime signer gives a recorded token-service request (service "tkv", the date and access key
 * read from the record), computed by tests/support/nvx4_signer.py.
 */
std::string ExpectedAuthorization(
    const Record &record,
    const std::string &secret,
    const std::string &token,
    const std::string &region);

/* Like RedirectTable(), but the manager keeps its TLS options and goes to 127.0.0.1 at the port set here. */
const nvx_credentials_provider_http_function_table *RedirectTableKeepingTls();
void SetTlsTargetPort(uint32_t port);
int EmulatorHttpsPort();
const std::string &EmulatorCaFile();

}  // namespace provider_test
