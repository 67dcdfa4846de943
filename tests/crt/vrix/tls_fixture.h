#pragma once

#include <cstdint>

#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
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
