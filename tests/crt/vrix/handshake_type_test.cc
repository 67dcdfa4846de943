// The handshake-type decision and its flag operations.
#include <string>

#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_errno.h"

namespace {

// These tests run without a peer. They write the fields that a hello exchange would have settled
// straight into a connection, then call the decision functions and inspect the result.
class HandshakeType : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    // Splits the value into the two bytes sent on the wire, high byte first: 0xC02F becomes C0 2F.
    // A failed lookup is recorded and gives null.
    static vrix_cipher_suite *suite(uint16_t value)
    {
        uint8_t v[2] = { uint8_t(value >> 8), uint8_t(value) };
        vrix_cipher_suite *s = nullptr;
        EXPECT_EQ(vrix_cipher_suite_from_iana(v, 2, &s), 0);
        return s;
    }
};

TEST_F(HandshakeType, Decisions)
{
    // The expected values are sums of flag bits. A resumed TLS 1.2 handshake gives 1 and a full
    // one 1 + 2 = 3. Client authentication adds 4, and ECDHE adds 16: 3 + 16 + 4 = 23. In TLS 1.3
    // the base is 3 + 32 = 35, to which a retry adds 16 (51) and accepted early data adds 64 (99).
    struct Case {
        const char *name;
        vrix_mode mode;
        uint8_t version;
        uint16_t suite;
        vrix_cert_auth_type auth;
        // Flags already present before the decision. The retry row shows that the decision adds to
        // them and does not start again from zero.
        uint32_t preset;
        int early_data_state;
        bool resumed;
        // Marks the extended master secret as negotiated earlier, while nothing here records the
        // extension as received in this handshake. The decision must refuse that combination.
        bool ems_lost;
        uint32_t expected;  // or the error below
        // Nonzero selects the failure path, and expected is then ignored.
        int error;
    } cases[] = {
        // Outside QUIC a TLS 1.3 handshake always runs in middlebox compatibility mode (32).
        { "TLS 1.3 server, optional auth, no PSK", VRIX_SERVER, VRIX_TLS13, 0x1301, VRIX_CERT_AUTH_OPTIONAL, 0, 0,
          false, false, 39, 0 },
        { "TLS 1.3 retry kept", VRIX_SERVER, VRIX_TLS13, 0x1301, VRIX_CERT_AUTH_NONE, VRIX_HS_HELLO_RETRY_REQUEST, 0,
          false, false, 51, 0 },
        { "TLS 1.3 client, optional auth is not asked for", VRIX_CLIENT, VRIX_TLS13, 0x1301,
          VRIX_CERT_AUTH_OPTIONAL, 0, 0, false, false, 35, 0 },
        { "TLS 1.3 accepted early data", VRIX_SERVER, VRIX_TLS13, 0x1301, VRIX_CERT_AUTH_NONE, 0, 3, false, false,
          99, 0 },
        { "TLS 1.2 RSA key exchange", VRIX_SERVER, VRIX_TLS12, 0x002F, VRIX_CERT_AUTH_NONE, 0, 0, false, false, 3, 0 },
        { "TLS 1.2 ECDHE", VRIX_SERVER, VRIX_TLS12, 0xC02F, VRIX_CERT_AUTH_NONE, 0, 0, false, false, 19, 0 },
        { "TLS 1.2 ECDHE with client auth", VRIX_SERVER, VRIX_TLS12, 0xC02F, VRIX_CERT_AUTH_REQUIRED, 0, 0, false,
          false, 23, 0 },
        { "TLS 1.2 client resumes", VRIX_CLIENT, VRIX_TLS12, 0xC02F, VRIX_CERT_AUTH_NONE, 0, 0, true, false, 1, 0 },
        { "TLS 1.2 client requiring auth resumes", VRIX_CLIENT, VRIX_TLS12, 0xC02F, VRIX_CERT_AUTH_REQUIRED, 0, 0,
          true, false, 0, VRIX_ERR_MISSING_CERT_REQUEST },
        { "TLS 1.2 lost extended master secret", VRIX_SERVER, VRIX_TLS12, 0xC02F, VRIX_CERT_AUTH_NONE, 0, 0, false,
          true, 0, VRIX_ERR_MISSING_EXTENSION },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        // Changed before the connection is given the config, and on for each row, including those
        // whose session ID is checked at the end.
        config->use_session_cache = 1;
        Conn conn(c.mode);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        ASSERT_EQ(vrix_connection_set_client_auth_type(conn, c.auth), 0);
        conn->actual_protocol_version = c.version;
        conn->secure->cipher_suite = suite(c.suite);
        conn->handshake.handshake_type = c.preset;
        conn->early_data_state = c.early_data_state;
        conn->client_session_resumed = c.resumed;
        conn->ems_negotiated = c.ems_lost;
        if (c.error != 0) {
            // The return value alone would not tell one refusal from another, so the error code is
            // compared too.
            EXPECT_EQ(vrix_conn_set_handshake_type(conn), -1);
            EXPECT_EQ(vrix_errno, c.error);
            continue;
        }
        ASSERT_EQ(vrix_conn_set_handshake_type(conn), 0);
        EXPECT_EQ(conn->handshake.handshake_type, c.expected);
        // The same call also picks the state machine, which has to agree with the protocol
        // version.
        EXPECT_EQ(conn->handshake.state_machine,
                  c.version == VRIX_TLS13 ? VRIX_STATE_MACHINE_TLS13 : VRIX_STATE_MACHINE_TLS12);
        // Reached by the three TLS 1.2 server rows that succeed. 32 bytes is the longest session
        // ID that TLS allows.
        if (c.mode == VRIX_SERVER && c.version == VRIX_TLS12) {
            EXPECT_EQ(conn->session_id_len, 32);
        }
    }
}

TEST_F(HandshakeType, QuicHasNoMiddleboxCompatibility)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
    conn->actual_protocol_version = VRIX_TLS13;
    conn->secure->cipher_suite = suite(0x1301);
    conn->quic_enabled = 1;
    ASSERT_EQ(vrix_conn_set_handshake_type(conn), 0);
    // The same inputs outside QUIC give 35. Without the 32 for compatibility mode, 3 remains.
    EXPECT_EQ(conn->handshake.handshake_type, 3u);
}

// OCSP_STATUS follows the status type agreed in the hellos; a server also needs a stapled
// response for its chosen chain.
TEST_F(HandshakeType, CertificateStatus)
{
    // The rows share these bytes and vary only the size given with them.
    uint8_t response[3] = { 1, 2, 3 };
    struct Case {
        const char *name;
        vrix_mode mode;
        uint8_t status_type;
        bool chain;
        uint32_t response_size;
        bool expected;
    } cases[] = {
        { "client, OCSP agreed", VRIX_CLIENT, 1, false, 0, true },
        { "client, nothing agreed", VRIX_CLIENT, 0, false, 0, false },
        { "server, OCSP and a stapled response", VRIX_SERVER, 1, true, 3, true },
        { "server, OCSP but an empty response", VRIX_SERVER, 1, true, 0, false },
        { "server, OCSP but no chain chosen", VRIX_SERVER, 1, false, 0, false },
        { "server, a response nobody asked for", VRIX_SERVER, 0, true, 3, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        Conn conn(c.mode);
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        conn->actual_protocol_version = VRIX_TLS12;
        conn->secure->cipher_suite = suite(0xC02F);
        conn->status_type = c.status_type;
        vrix_cert_chain_and_key chain {};
        // The data pointer is set even when the size is 0, so the empty response row shows that
        // the size decides, not the pointer.
        chain.ocsp_status = { response, c.response_size, 0, 0 };
        conn->handshake_params.our_chain_and_key = c.chain ? &chain : nullptr;
        ASSERT_EQ(vrix_conn_set_handshake_type(conn), 0);
        EXPECT_EQ((conn->handshake.handshake_type & VRIX_HS_OCSP_STATUS) != 0, c.expected);
        // The status flag has to come on top of a full handshake, not replace it.
        EXPECT_TRUE(conn->handshake.handshake_type & VRIX_HS_FULL_HANDSHAKE);
        // chain is declared after conn and so is destroyed before it. Clearing the pointer keeps
        // the connection's clean-up from seeing a chain that no longer exists.
        conn->handshake_params.our_chain_and_key = nullptr;
    }
}

TEST_F(HandshakeType, FlagFamiliesAndRetries)
{
    Conn conn(VRIX_SERVER);
    conn->actual_protocol_version = VRIX_TLS13;
    conn->early_data_state = 1;  // requested
    // A flag of the TLS 1.2 family is refused on a TLS 1.3 connection, and the handshake type must
    // stay untouched.
    EXPECT_EQ(vrix_handshake_type_set_tls12_flag(conn, VRIX_HS_WITH_NPN), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_HANDSHAKE_STATE);
    EXPECT_EQ(conn->handshake.handshake_type, 0u);
    ASSERT_EQ(vrix_set_hello_retry_required(conn), 0);
    EXPECT_TRUE(vrix_handshake_type_check_tls13_flag(conn, VRIX_HS_HELLO_RETRY_REQUEST));
    // A retry in TLS 1.3 and ECDHE in TLS 1.2 both add 16 in the table above. The check therefore
    // has to consider the protocol version as well as the bit, or a retry would look like forward
    // secrecy.
    EXPECT_FALSE(vrix_handshake_type_check_tls12_flag(conn, VRIX_HS_TLS12_PERFECT_FORWARD_SECRECY));
    EXPECT_EQ(conn->early_data_state, 4);  // rejected
    EXPECT_EQ(vrix_conn_choose_state_machine(conn, VRIX_TLS12), -1);  // no switching families
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);

    // A separate TLS 1.2 connection, because the first one is already committed to TLS 1.3. Hello
    // retry exists only in TLS 1.3, so the request must fail.
    Conn old(VRIX_SERVER);
    old->actual_protocol_version = VRIX_TLS12;
    EXPECT_EQ(vrix_set_hello_retry_required(old), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_HELLO_RETRY);
    EXPECT_EQ(vrix_conn_choose_state_machine(old, VRIX_UNKNOWN_PROTOCOL_VERSION), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);

    // With authentication required, a client without a certificate is an error. With optional, the
    // same call succeeds and records the fact as a flag. Reusing the connection shows that the
    // earlier refusal does not block the later call.
    ASSERT_EQ(vrix_connection_set_client_auth_type(old, VRIX_CERT_AUTH_REQUIRED), 0);
    EXPECT_EQ(vrix_conn_set_handshake_no_client_cert(old), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_MISSING_CLIENT_CERT);
    ASSERT_EQ(vrix_connection_set_client_auth_type(old, VRIX_CERT_AUTH_OPTIONAL), 0);
    ASSERT_EQ(vrix_conn_set_handshake_no_client_cert(old), 0);
    EXPECT_TRUE(vrix_handshake_type_check_flag(old, NO_CLIENT_CERT));
}

}  // namespace
