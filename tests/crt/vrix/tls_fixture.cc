/*
 * Counts what a test allocates through the library's allocator, and connects and drives
 * client/server pairs over a local socket pair. SetUp installs the counting callbacks before the
 * memory layer starts; TearDown checks the live count, then puts the saved ones back. Counters and
 * saved callbacks are globals, so one fixture can be active at a time. The pair fixture builds its
 * configurations and connections on top of the base and releases them before the base checks for
 * leaks. Both driving loops are bounded, so a stuck peer ends in an error, not a hang.
 */
#include "tls_fixture.h"

#include <sys/socket.h>
#include <unistd.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_extensions.h"

#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_send.h"

namespace {
uint64_t g_allocations;
// Signed, so freeing a block taken before the count was zeroed shows as a negative number.
int64_t g_live;
vrix_mem_init_callback g_init;
vrix_mem_cleanup_callback g_cleanup;
vrix_mem_malloc_callback g_malloc;
vrix_mem_free_callback g_free;

int counting_malloc(void **ptr, uint32_t requested, uint32_t *allocated)
{
    g_allocations++;
    g_live++;
    return vrix_mem_malloc_no_mlock_impl(ptr, requested, allocated);
}

int counting_free(void *ptr, uint32_t size)
{
    g_live--;
    return vrix_mem_free_no_mlock_impl(ptr, size);
}

int no_init() { return 0; }
int no_cleanup() { return 0; }
}  // namespace

void TlsTest::SetUp()
{
    vrix_in_unit_test_set(true);
    ASSERT_EQ(vrix_mem_get_callbacks(&g_init, &g_cleanup, &g_malloc, &g_free), 0);
    ASSERT_EQ(vrix_mem_set_callbacks(no_init, no_cleanup, counting_malloc, counting_free), 0);
    ASSERT_EQ(vrix_mem_init(), 0);
    ASSERT_EQ(vrix_hash_algorithms_init(), 0);
    ASSERT_EQ(vrix_config_defaults_init(), 0);
    // Zeroed only after start-up, so what the layers above allocated for themselves stays out of
    // the count.
    g_allocations = 0;
    g_live = 0;
}

void TlsTest::TearDown()
{
    // Checked before the wipe: blocks taken during SetUp were not counted, and freeing them first
    // would push the count below zero.
    EXPECT_EQ(g_live, 0) << "allocations still held at the end of the test";
    ASSERT_EQ(vrix_wipe_static_configs(), 0);
    ASSERT_EQ(vrix_mem_cleanup(), 0);
    // Restored after cleanup, which still has to run with the callbacks the memory layer was
    // started with.
    ASSERT_EQ(vrix_mem_override_callbacks(g_init, g_cleanup, g_malloc, g_free), 0);
    vrix_in_unit_test_set(false);
}

uint64_t TlsTest::allocations()
{
    return g_allocations;
}

uint64_t TlsTest::live_allocations()
{
    return (uint64_t) g_live;
}

// Each round gives an unfinished end one vrix_negotiate call, client first. A blocked end is
// retried in the next round; another error returns at once. After 200 rounds the result is
// VRIX_ERR_IO_BLOCKED and `*failed` stays untouched.
int negotiate_pair(vrix_connection *client, vrix_connection *server, vrix_connection **failed)
{
    bool client_done = false, server_done = false;
    for (int round = 0; round < 200 && !(client_done && server_done); round++) {
        for (vrix_connection *conn : { client, server }) {
            bool &done = conn == client ? client_done : server_done;
            if (done) {
                continue;
            }
            vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
            if (vrix_negotiate(conn, &blocked) == 0) {
                done = true;
            } else if (vrix_errno != VRIX_ERR_IO_BLOCKED) {
                if (failed != nullptr) {
                    *failed = conn;
                }
                return vrix_errno;
            }
        }
    }
    return client_done && server_done ? 0 : VRIX_ERR_IO_BLOCKED;
}

void exchange(vrix_connection *from, vrix_connection *to, const std::string &text, bool only_blocked)
{
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    // One call must take the whole text while nobody reads, so the text has to fit the socket's
    // buffer.
    ASSERT_EQ(vrix_send(from, text.data(), ssize_t(text.size()), &blocked), ssize_t(text.size()))
        << vrix_strerror_name(vrix_errno);
    std::string got;
    for (int i = 0; i < 100 && got.size() < text.size(); i++) {
        char buf[4096];
        ssize_t n = vrix_recv(to, buf, sizeof(buf), &blocked);
        if (n > 0) {
            got.append(buf, size_t(n));
        } else if (only_blocked) {
            ASSERT_EQ(vrix_errno, VRIX_ERR_IO_BLOCKED) << vrix_strerror_name(vrix_errno);
        }
    }
    EXPECT_EQ(got, text);
}

void TlsPairTest::SetUp()
{
    TlsTest::SetUp();
    ASSERT_EQ(vrix_cipher_suites_init(), 0);
    ASSERT_EQ(vrix_security_policies_init(), 0);
    ASSERT_EQ(vrix_extension_type_init(), 0);
    for (vrix_config **c : { &client_config, &server_config }) {
        *c = vrix_config_new_minimal();
        ASSERT_NE(*c, nullptr);
        ASSERT_EQ(vrix_config_set_cipher_preferences(*c, "default_tls13"), 0);
    }
    connect_pair();
}

void TlsPairTest::TearDown()
{
    // Connections go before the configurations they were given.
    EXPECT_EQ(vrix_connection_free(client), 0);
    EXPECT_EQ(vrix_connection_free(server), 0);
    EXPECT_EQ(vrix_config_free(client_config), 0);
    EXPECT_EQ(vrix_config_free(server_config), 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
    TlsTest::TearDown();
}

void TlsPairTest::renew()
{
    // connect_pair overwrites the members without looking at them, so the old pair is released
    // first.
    EXPECT_EQ(vrix_connection_free(client), 0);
    EXPECT_EQ(vrix_connection_free(server), 0);
    close(fds[0]);
    close(fds[1]);
    connect_pair();
}

void TlsPairTest::connect_pair()
{
    // Non-blocking ends let a single thread drive both sides.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    server = vrix_connection_new(VRIX_SERVER);
    client = vrix_connection_new(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(server, server_config), 0);
    ASSERT_EQ(vrix_connection_set_config(client, client_config), 0);
    for (vrix_connection *conn : { client, server }) {
        ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
    }
    ASSERT_EQ(vrix_connection_set_fd(client, fds[0]), 0);
    ASSERT_EQ(vrix_connection_set_fd(server, fds[1]), 0);
}
