// Key-log lines and the KeyUpdate message's checks.
#include <string.h>

#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_key_update.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_tls13_secrets.h"

namespace {

// Collects what the library logs. The ctx pointer given at registration comes back to the static
// callback, which appends to that log's vector; the log must therefore live as long as the config
// may call it.
struct KeyLog {
    std::vector<std::string> lines;
    static int callback(void *ctx, vrix_connection *, uint8_t *line, size_t len)
    {
        static_cast<KeyLog *>(ctx)->lines.emplace_back(reinterpret_cast<char *>(line), len);
        return 0;
    }
};

class KeyLogLines : public TlsTest {
protected:
    void attach(Config &config, Conn &conn, KeyLog *log)
    {
        // A null log leaves the config without a callback, while the connection still gets its
        // config and secrets, so a test can compare the two situations.
        if (log != nullptr) {
            ASSERT_EQ(vrix_config_set_key_log_cb(config, (vrix_generic_callback) (void (*)(void)) KeyLog::callback, log),
                      0);
        }
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        // Byte i of the random is 0xA0 + i and byte i of the master secret is i, so a swapped,
        // shifted or shortened field shows in the logged hex. random_hex() repeats the first
        // pattern and has to change with it.
        for (size_t i = 0; i < sizeof(conn->secrets.client_random); i++) {
            conn->secrets.client_random[i] = uint8_t(0xA0 + i);
        }
        for (size_t i = 0; i < sizeof(conn->secrets.master_secret); i++) {
            conn->secrets.master_secret[i] = uint8_t(i);
        }
    }
    static std::string random_hex()
    {
        std::string out;
        for (int i = 0; i < 32; i++) {
            out += to_hex(std::vector<uint8_t> { uint8_t(0xA0 + i) });
        }
        return out;
    }
};

TEST_F(KeyLogLines, Tls12LineIsClientRandomAndMasterSecret)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    KeyLog log;
    attach(config, conn, &log);
    EXPECT_VRIX_OK(vrix_key_log_tls12_secret(conn));
    ASSERT_EQ(log.lines.size(), 1u);
    std::vector<uint8_t> master(48);
    for (size_t i = 0; i < master.size(); i++) {
        master[i] = uint8_t(i);
    }
    EXPECT_EQ(log.lines[0], "CLIENT_RANDOM " + random_hex() + " " + to_hex(master));
    // The label with its space takes 14 characters, the 32-byte random 64, the separator 1 and the
    // 48-byte secret 96: 175 in all, with no line end.
    EXPECT_EQ(log.lines[0].size(), 175u);
}

TEST_F(KeyLogLines, Tls13LabelsByKindAndLengthBySecret)
{
    Config config;
    Conn conn(VRIX_SERVER);
    KeyLog log;
    attach(config, conn, &log);
    std::vector<uint8_t> secret48(48, 0xC3);
    vrix_blob secret { secret48.data(), 48, 0, 0 };
    // The position in this array is the kind passed to the logger, so the order matters. Each
    // label carries its own trailing space.
    const char *labels[] = { "CLIENT_EARLY_TRAFFIC_SECRET ", "CLIENT_HANDSHAKE_TRAFFIC_SECRET ",
                             "SERVER_HANDSHAKE_TRAFFIC_SECRET ", "CLIENT_TRAFFIC_SECRET_0 ",
                             "SERVER_TRAFFIC_SECRET_0 ", "EXPORTER_SECRET " };
    for (int kind = 0; kind < 6; kind++) {
        EXPECT_VRIX_OK(vrix_key_log_tls13_secret(conn, &secret, kind));
    }
    // An unknown kind writes nothing.
    EXPECT_VRIX_OK(vrix_key_log_tls13_secret(conn, &secret, 6));
    // Together with 6 this covers both sides of the range 0 to 5. Both calls succeed, and the
    // count of six lines below shows that they added nothing.
    EXPECT_VRIX_OK(vrix_key_log_tls13_secret(conn, &secret, -1));
    ASSERT_EQ(log.lines.size(), 6u);
    for (int kind = 0; kind < 6; kind++) {
        EXPECT_EQ(log.lines[kind], std::string(labels[kind]) + random_hex() + " " + to_hex(secret48));
    }
    EXPECT_EQ(log.lines[4].size(), 24u + 64 + 1 + 96);

    // Secrets handed to the connection's secret callbacks reach the key log too.
    std::vector<uint8_t> secret32(32, 0x5A);
    vrix_blob short_secret { secret32.data(), 32, 0, 0 };
    EXPECT_VRIX_OK(vrix_call_secret_callbacks(conn, &short_secret, VRIX_CLIENT_HANDSHAKE_TRAFFIC_SECRET));
    ASSERT_EQ(log.lines.size(), 7u);
    EXPECT_EQ(log.lines[6], "CLIENT_HANDSHAKE_TRAFFIC_SECRET " + random_hex() + " " + to_hex(secret32));

    EXPECT_VRIX_FAIL(vrix_key_log_tls13_secret(conn, nullptr, 1), VRIX_ERR_NULL);
}

TEST_F(KeyLogLines, NothingWithoutACallback)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    attach(config, conn, nullptr);
    std::vector<uint8_t> secret32(32, 1);
    vrix_blob secret { secret32.data(), 32, 0, 0 };
    // Counted after the config, connection and secret exist, so that a change can come only from
    // the two log calls.
    const uint64_t before = allocations();
    EXPECT_VRIX_OK(vrix_key_log_tls12_secret(conn));
    EXPECT_VRIX_OK(vrix_key_log_tls13_secret(conn, &secret, 3));
    EXPECT_EQ(allocations(), before);
}

class KeyUpdate : public TlsTest {
protected:
    static vrix_cipher_suite *aes128_gcm_sha256()
    {
        uint8_t v[2] = { 0x13, 0x01 };
        vrix_cipher_suite *s = nullptr;
        EXPECT_EQ(vrix_cipher_suite_from_iana(v, 2, &s), 0);
        return s;
    }
    static int recv(vrix_connection *conn, const std::vector<uint8_t> &body)
    {
        std::vector<uint8_t> copy = body;
        vrix_blob blob {};
        vrix_stuffer in {};
        EXPECT_EQ(vrix_blob_init(&blob, copy.data(), (uint32_t) copy.size()), 0);
        EXPECT_EQ(vrix_stuffer_init(&in, &blob), 0);
        // The bytes are already in place, so only the write cursor is moved past them; without
        // this the stuffer would have nothing to read. An empty body moves it by 0.
        EXPECT_EQ(vrix_stuffer_skip_write(&in, (uint32_t) copy.size()), 0);
        return vrix_key_update_recv(conn, &in);
    }
};

TEST_F(KeyUpdate, ApplicationRequestAndMessageBytes)
{
    Conn conn(VRIX_CLIENT);
    EXPECT_VRIX_FAIL(vrix_connection_request_key_update(conn, VRIX_KEY_UPDATE_REQUESTED), VRIX_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(vrix_atomic_flag_test(&conn->key_update_pending));
    EXPECT_VRIX_OK(vrix_connection_request_key_update(conn, VRIX_KEY_UPDATE_NOT_REQUESTED));
    EXPECT_TRUE(vrix_atomic_flag_test(&conn->key_update_pending));

    uint8_t bytes[8] = { 0 };
    vrix_blob out { bytes, sizeof(bytes), 0, 0 };
    EXPECT_VRIX_OK(vrix_key_update_write(&out));
    // Type 0x18 (24, key_update), the three-byte length 1, then the request byte 0 for
    // update_not_requested. The writer cuts out.size from 8 to these 5 bytes, so 4 bytes of room
    // are one too few.
    EXPECT_EQ(to_hex(out.data, out.size), "1800000100");
    vrix_blob small { bytes, 4, 0, 0 };
    EXPECT_VRIX_FAIL(vrix_key_update_write(&small), VRIX_ERR_SAFETY);
}

TEST_F(KeyUpdate, RecordLimitSetsThePendingFlag)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
    // The suite's record algorithm as start-up picks it.
    vrix_cipher_suite suite = *aes128_gcm_sha256();
    // Set on a local copy, so the suite returned by the lookup stays as it was for other tests.
    suite.record_alg = suite.all_record_algs[0];
    ASSERT_NE(suite.record_alg, nullptr);
    conn->secure->cipher_suite = &suite;
    const uint64_t limit = conn->secure->cipher_suite->record_alg->encryption_limit;
    for (uint64_t count : { limit - 1, limit, limit + 1 }) {
        SCOPED_TRACE(count);
        // Cleared on each pass, or a flag set at the limit would still be there for the next
        // count.
        vrix_atomic_flag_clear(&conn->key_update_pending);
        uint8_t seq[8];
        for (int i = 0; i < 8; i++) {
            // Big-endian: i = 0 takes the top byte and i = 7 the lowest, so a count of 0x0102 ends
            // in the bytes 1 and 2.
            seq[i] = uint8_t(count >> (56 - 8 * i));
        }
        vrix_blob blob { seq, 8, 0, 0 };
        EXPECT_VRIX_OK(vrix_check_record_limit(conn, &blob));
        EXPECT_EQ(vrix_atomic_flag_test(&conn->key_update_pending), count >= limit);
    }
}

TEST_F(KeyUpdate, ReceivedMessageChecks)
{
    // Each row breaks one rule: the first two carry the valid body 0 under a wrong version or
    // transport, the others keep TLS 1.3 without QUIC and spoil only the body.
    struct Case {
        const char *name;
        uint8_t version;
        bool quic;
        std::vector<uint8_t> body;
        int code;
    } cases[] = {
        { "below TLS 1.3", VRIX_TLS12, false, { 0 }, VRIX_ERR_BAD_MESSAGE },
        { "over QUIC", VRIX_TLS13, true, { 0 }, VRIX_ERR_BAD_MESSAGE },
        { "request byte 2", VRIX_TLS13, false, { 2 }, VRIX_ERR_BAD_MESSAGE },
        { "no request byte", VRIX_TLS13, false, {}, VRIX_ERR_BAD_MESSAGE },
        { "a byte after the request", VRIX_TLS13, false, { 0, 0 }, VRIX_ERR_BAD_MESSAGE },
        { "a request with a byte after it", VRIX_TLS13, false, { 1, 0 }, VRIX_ERR_BAD_MESSAGE },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        Conn conn(VRIX_CLIENT);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        conn->actual_protocol_version = c.version;
        conn->quic_enabled = c.quic;
        EXPECT_VRIX_FAIL(recv(conn, c.body), c.code);
        // A refused message must leave no trace: no key update of our own becomes pending and
        // recv_key_updated stays 0, even for the body that begins with a valid request.
        EXPECT_FALSE(vrix_atomic_flag_test(&conn->key_update_pending));
        EXPECT_EQ(conn->recv_key_updated, 0);
    }
    // Sending below TLS 1.3 is refused.
    Config config;
    Conn conn(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
    conn->actual_protocol_version = VRIX_TLS12;
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    EXPECT_VRIX_FAIL(vrix_key_update_send(conn, &blocked), VRIX_ERR_SAFETY);
}

}  // namespace
