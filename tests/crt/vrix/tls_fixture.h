#pragma once

#include <cstdint>
#include <string>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_security_policy.h"
#include "vrix_test_support.h"

// Starts the memory, hash and default-configuration layers for a test, as library start-up
// will; counts the allocations made through the library's allocator.
class TlsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static uint64_t allocations();
    static uint64_t live_allocations();
};

// A TlsTest whose certificates (`Certs`, made by its constructor: slow, with the openssl command)
// are made once per suite into `shared`, and whose cipher-suite, policy and extension tables are
// started for each case.
template <class Certs, Certs *&shared>
class TlsTestWithCerts : public TlsTest {
protected:
    static void SetUpTestSuite()
    {
        if (shared == nullptr) {
            shared = new Certs();
        }
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_security_policies_init(), 0);
        ASSERT_EQ(vrix_extension_type_init(), 0);
    }
};

// A clock the test moves by hand; a failing clock reports -1.
struct FakeClock {
    uint64_t now = 1000;
    bool fail = false;
    static int read(void *ctx, uint64_t *out)
    {
        auto *c = static_cast<FakeClock *>(ctx);
        if (c->fail) {
            return -1;
        }
        *out = c->now;
        return 0;
    }
};

// Owns a connection for one test.
struct Conn {
    vrix_connection *c;
    explicit Conn(vrix_mode mode) : c(vrix_connection_new(mode)) {}
    ~Conn() { EXPECT_EQ(vrix_connection_free(c), 0); }
    vrix_connection *operator->() const { return c; }
    operator vrix_connection *() const { return c; }
};

// Owns a configuration for one test.
struct Config {
    vrix_config *c;
    Config() : c(vrix_config_new_minimal()) {}
    ~Config() { EXPECT_EQ(vrix_config_free(c), 0); }
    vrix_config *operator->() const { return c; }
    operator vrix_config *() const { return c; }
};

// Drives both ends in turn until both are done or one fails; returns the failing end's error
// (and names the end in `*failed`), 0 when both completed.
int negotiate_pair(vrix_connection *client, vrix_connection *server, vrix_connection **failed = nullptr);

// Sends `text` from one end and reads it at the other. With `only_blocked`, every read that
// brings nothing must have been blocked.
void exchange(vrix_connection *from, vrix_connection *to, const std::string &text, bool only_blocked = false);

// Our client and our server over a non-blocking socket pair, each with its own minimal
// configuration preferring "default_tls13"; blinding is the application's, so a failed
// handshake returns at once.
class TlsPairTest : public TlsTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new pair of connections over a new socket pair, the configurations kept.
    void renew();
    int negotiate_pair(vrix_connection **failed = nullptr) { return ::negotiate_pair(client, server, failed); }

    int fds[2] = { -1, -1 };
    vrix_config *client_config = nullptr;
    vrix_config *server_config = nullptr;
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;

private:
    void connect_pair();
};
