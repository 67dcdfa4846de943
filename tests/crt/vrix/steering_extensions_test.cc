// early_data, cookie, extended_master_secret, renegotiation_info, session_ticket,
// signature_algorithms, NPN, QUIC transport parameters and the PQ KEM list: the handlers'
// checks on what the peer sent.
#include <cstring>
#include <string>
#include <vector>

#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_protocol_preferences.h"
#include "vrix/vrix_security_policy.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test a fresh client and server connection and calls the extension handlers directly,
// without running a handshake. Tests therefore set by hand the connection fields a handler looks
// at, such as the protocol version or the message number.
class SteeringExtensions : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_security_policies_init(), 0);
        ASSERT_EQ(vrix_extension_type_init(), 0);
        client = vrix_connection_new(VRIX_CLIENT);
        server = vrix_connection_new(VRIX_SERVER);
        ASSERT_NE(client, nullptr);
        ASSERT_NE(server, nullptr);
    }
    void TearDown() override
    {
        // Both connections are freed here, so a test that frees one early must put a new one in
        // its place.
        EXPECT_EQ(vrix_connection_free(client), 0);
        EXPECT_EQ(vrix_connection_free(server), 0);
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    // Runs a record's receive handler over a body.
    int recv(const vrix_extension_type &type, vrix_connection *conn, Bytes body)
    {
        // The blob points into this function's own copy of the body, which is gone after the
        // return. Whatever a handler keeps for later, such as a cookie, has to be copied out of
        // the stuffer.
        vrix_blob b = { body.data(), uint32_t(body.size()), 0, 0 };
        vrix_stuffer in = {};
        EXPECT_EQ(vrix_stuffer_init_written(&in, &b), 0);
        return type.recv(conn, &in);
    }
    // Runs a record's send handler and returns the body.
    Bytes send(const vrix_extension_type &type, vrix_connection *conn)
    {
        vrix_stuffer out = {};
        EXPECT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
        EXPECT_EQ(type.send(conn, &out), 0) << vrix_strerror_name(vrix_errno);
        // Holds just what the handler wrote, from the start of the buffer to the write cursor,
        // with no extension type or outer length in front.
        Bytes body(out.blob.data, out.blob.data + out.write_cursor);
        EXPECT_EQ(vrix_stuffer_free(&out), 0);
        return body;
    }
    vrix_connection *client = nullptr;
    vrix_connection *server = nullptr;
};

TEST_F(SteeringExtensions, EarlyDataIndicationOnlyInTheFirstClientHello)
{
    server->actual_protocol_version = VRIX_TLS13;
    // Message 0 is the first ClientHello. The second connection below stands at message 2, where
    // the same empty body is refused.
    server->handshake.message_number = 0;
    EXPECT_VRIX_OK(recv(vrix_client_early_data_indication_extension, server, {}));
    EXPECT_EQ(server->early_data_state, 1);

    vrix_connection *again = vrix_connection_new(VRIX_SERVER);
    again->actual_protocol_version = VRIX_TLS13;
    again->handshake.message_number = 2;
    EXPECT_VRIX_FAIL(recv(vrix_client_early_data_indication_extension, again, {}), VRIX_ERR_UNSUPPORTED_EXTENSION);
    EXPECT_EQ(vrix_connection_free(again), 0);
}

TEST_F(SteeringExtensions, EarlyDataStateWhenTheIndicationIsMissing)
{
    // The server: no indication means not requested.
    EXPECT_VRIX_OK(vrix_client_early_data_indication_extension.if_missing(server));
    EXPECT_EQ(server->early_data_state, 2);
    // The client that asked and finds no answer in EncryptedExtensions: rejected.
    client->early_data_state = 1;
    EXPECT_VRIX_OK(vrix_server_early_data_indication_extension.if_missing(client));
    EXPECT_EQ(client->early_data_state, 4);
    // A client whose early data is not valid for the connection refuses an acceptance.
    EXPECT_VRIX_FAIL(recv(vrix_server_early_data_indication_extension, client, {}), VRIX_ERR_EARLY_DATA_NOT_ALLOWED);
    // A client without a PSK never offers early data.
    client->actual_protocol_version = VRIX_TLS13;
    // The version is set to TLS 1.3 beforehand so that an older version cannot be the reason for
    // the refusal.
    EXPECT_FALSE(vrix_client_early_data_indication_extension.should_send(client));
}

TEST_F(SteeringExtensions, CookieIsEchoedOnlyAfterARetry)
{
    // A two-byte length, 0x012c = 300, followed by 300 patterned bytes. A cookie longer than 255
    // bytes makes both length bytes count.
    Bytes body = { 0x01, 0x2c };
    for (int i = 0; i < 300; i++) {
        body.push_back(uint8_t(i * 7));
    }
    // In a plain ServerHello a cookie is refused.
    EXPECT_VRIX_FAIL(recv(vrix_server_cookie_extension, client, body), VRIX_ERR_UNSUPPORTED_EXTENSION);
    EXPECT_FALSE(vrix_client_cookie_extension.should_send(client));

    client->actual_protocol_version = VRIX_TLS13;
    client->handshake.handshake_type = NEGOTIATED | FULL_HANDSHAKE | HELLO_RETRY_REQUEST;
    // Makes sure the flags set by hand really are seen as a retry; otherwise the checks below
    // would test the wrong case.
    ASSERT_TRUE(vrix_is_hello_retry_handshake(client));
    EXPECT_VRIX_OK(recv(vrix_server_cookie_extension, client, body));
    EXPECT_TRUE(vrix_client_cookie_extension.should_send(client));
    // The client's body equals the server's in full, length prefix included.
    EXPECT_EQ(send(vrix_client_cookie_extension, client), body);

    // A length beyond the body, and a client sending a cookie the server never asked for.
    EXPECT_VRIX_FAIL(recv(vrix_server_cookie_extension, client, { 0x00, 0x05, 1, 2 }), VRIX_ERR_BAD_MESSAGE);
    EXPECT_VRIX_FAIL(recv(vrix_client_cookie_extension, server, { 0x00, 0x01, 1 }), VRIX_ERR_UNSUPPORTED_EXTENSION);
    EXPECT_FALSE(vrix_server_cookie_extension.should_send(server));
}

TEST_F(SteeringExtensions, ExtendedMasterSecret)
{
    // The extension carries no data, so a single byte is enough to refuse it, and the negotiated
    // flag must stay unset.
    EXPECT_VRIX_FAIL(recv(vrix_client_ems_extension, server, { 0 }), VRIX_ERR_UNSUPPORTED_EXTENSION);
    EXPECT_FALSE(server->ems_negotiated);
    EXPECT_VRIX_OK(recv(vrix_client_ems_extension, server, {}));
    EXPECT_TRUE(server->ems_negotiated);
    // The flag stays set through both checks, so the version alone decides: the server answers in
    // TLS 1.2 and stays silent in TLS 1.3.
    server->actual_protocol_version = VRIX_TLS12;
    EXPECT_TRUE(vrix_server_ems_extension.should_send(server));
    server->actual_protocol_version = VRIX_TLS13;
    EXPECT_FALSE(vrix_server_ems_extension.should_send(server));

    // A new session offers it; a resumed one keeps what the session had.
    EXPECT_TRUE(vrix_client_ems_extension.should_send(client));
    // A resumed session without the extended secret neither offers the extension nor minds a
    // missing answer. Once ems_negotiated is 1 both turn round: it is offered, and a server that
    // leaves it out causes an error.
    client->resume_protocol_version = VRIX_TLS12;
    EXPECT_FALSE(vrix_client_ems_extension.should_send(client));
    EXPECT_VRIX_OK(vrix_server_ems_extension.if_missing(client));
    client->ems_negotiated = 1;
    EXPECT_TRUE(vrix_client_ems_extension.should_send(client));
    EXPECT_VRIX_FAIL(vrix_server_ems_extension.if_missing(client), VRIX_ERR_MISSING_EXTENSION);
}

TEST_F(SteeringExtensions, RenegotiationInfoInTheInitialHandshake)
{
    // The body is one length byte and then that many bytes. In an initial handshake only a lone
    // zero passes: { 1, 0 } claims a byte of data, { 0, 0 } has a byte left over after an empty
    // value, and an empty body lacks even the length.
    struct Case {
        Bytes body;
        int error;  // 0: accepted
    } cases[] = {
        { { 0x00 }, 0 },
        { { 0x01, 0x00 }, VRIX_ERR_NON_EMPTY_RENEGOTIATION_INFO },
        { { 0x00, 0x00 }, VRIX_ERR_NON_EMPTY_RENEGOTIATION_INFO },
        { {}, VRIX_ERR_STUFFER_OUT_OF_DATA },
    };
    for (const Case &c : cases) {
        // Client and server handlers must agree on the whole table, so each case runs in both
        // directions.
        for (auto [type, conn] : { std::pair{ &vrix_server_renegotiation_info_extension, client },
                                   std::pair{ &vrix_client_renegotiation_info_extension, server } }) {
            // The connections are shared by all cases; without the reset, an earlier success could
            // hide a handler that fails to set the flag.
            conn->secure_renegotiation = 0;
            if (c.error == 0) {
                EXPECT_VRIX_OK(recv(*type, conn, c.body));
                EXPECT_TRUE(conn->secure_renegotiation);
            } else {
                EXPECT_VRIX_FAIL(recv(*type, conn, c.body), c.error);
            }
        }
    }
    EXPECT_FALSE(vrix_client_renegotiation_info_extension.should_send(client));
    server->actual_protocol_version = VRIX_TLS12;
    // Outside a renegotiation the server's answer is the empty value, a single zero length byte.
    EXPECT_EQ(send(vrix_server_renegotiation_info_extension, server), Bytes{ 0 });
    EXPECT_VRIX_OK(vrix_client_renegotiation_info_extension.if_missing(server));
    EXPECT_FALSE(server->secure_renegotiation);
}

TEST_F(SteeringExtensions, RenegotiationInfoInARenegotiation)
{
    client->handshake.renegotiation = 1;
    ASSERT_TRUE(vrix_handshake_is_renegotiation(client));
    client->secure_renegotiation = 1;
    // Twelve bytes per side, with 0 to 11 for the client and 0x80 to 0x8b for the server, so that
    // swapped or mixed halves would not compare equal.
    client->handshake.finished_len = 12;
    for (int i = 0; i < 12; i++) {
        client->handshake.client_finished[i] = uint8_t(i);
        client->handshake.server_finished[i] = uint8_t(0x80 + i);
    }
    Bytes ours = send(vrix_client_renegotiation_info_extension, client);
    // One length byte plus the client's 12 bytes: the client sends its own verify data and not the
    // server's.
    ASSERT_EQ(ours.size(), 13u);
    EXPECT_EQ(ours[0], 12);
    EXPECT_EQ(0, memcmp(ours.data() + 1, client->handshake.client_finished, 12));

    // The server's answer covers both sides, the client's 12 bytes first and then its own 12,
    // hence the length of 24.
    Bytes echo = { 24 };
    echo.insert(echo.end(), client->handshake.client_finished, client->handshake.client_finished + 12);
    echo.insert(echo.end(), client->handshake.server_finished, client->handshake.server_finished + 12);
    EXPECT_VRIX_OK(recv(vrix_server_renegotiation_info_extension, client, echo));
    Bytes bad = echo;
    // Index 20 lies in the server's half: byte 0 is the length, 1 to 12 are the client's and 13 to
    // 24 the server's, so this changes server_finished[7]. It shows that the second half is
    // compared too.
    bad[20] ^= 1;
    EXPECT_VRIX_FAIL(recv(vrix_server_renegotiation_info_extension, client, bad), VRIX_ERR_BAD_MESSAGE);
    // The empty value that passes in an initial handshake is refused in a renegotiation.
    EXPECT_VRIX_FAIL(recv(vrix_server_renegotiation_info_extension, client, { 0 }), VRIX_ERR_BAD_MESSAGE);
    // The length byte still says 24 but only 23 bytes follow.
    EXPECT_VRIX_FAIL(recv(vrix_server_renegotiation_info_extension, client, Bytes(echo.begin(), echo.end() - 1)),
                     VRIX_ERR_BAD_MESSAGE);
    Bytes longer = echo;
    longer.push_back(0);
    EXPECT_VRIX_FAIL(recv(vrix_server_renegotiation_info_extension, client, longer), VRIX_ERR_BAD_MESSAGE);
    EXPECT_VRIX_FAIL(vrix_server_renegotiation_info_extension.if_missing(client), VRIX_ERR_NO_RENEGOTIATION);
    // With the flag off, even the correct echo is refused: the earlier handshake must have agreed
    // on secure renegotiation.
    client->secure_renegotiation = 0;
    EXPECT_VRIX_FAIL(recv(vrix_server_renegotiation_info_extension, client, echo), VRIX_ERR_NO_RENEGOTIATION);
}

TEST_F(SteeringExtensions, SessionTicketRequests)
{
    vrix_config *config = vrix_config_new_minimal();
    ASSERT_NE(config, nullptr);
    // The connection refers to this config and does not copy it, so the settings changed below
    // take effect at once. For the same reason the config must outlive the connection.
    ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    server->actual_protocol_version = VRIX_TLS12;
    config->use_tickets = 1;

    // A 138-byte body is a ticket to decrypt.
    Bytes ticket(VRIX_TLS_SESSION_TICKET_EXT_DATA_LEN, 0x5a);
    EXPECT_VRIX_OK(recv(vrix_client_session_ticket_extension, server, ticket));
    EXPECT_EQ(server->session_ticket_status, 1);
    // The whole body is kept for decryption, not just accepted.
    EXPECT_EQ(vrix_stuffer_data_available(&server->client_ticket_to_decrypt), ticket.size());

    // Any other size asks for a new ticket, which needs a key to seal it with.
    server->session_ticket_status = 0;
    // One byte short of a ticket. No ticket key has been added to the config, so the request is
    // accepted but the status stays 0.
    EXPECT_VRIX_OK(recv(vrix_client_session_ticket_extension, server, Bytes(137, 1)));
    EXPECT_EQ(server->session_ticket_status, 0);

    // Forward secrecy required: the extension is ignored.
    config->ticket_forward_secrecy = 1;
    EXPECT_VRIX_OK(recv(vrix_client_session_ticket_extension, server, ticket));
    EXPECT_EQ(server->session_ticket_status, 0);
    // Set by hand so that the two checks below differ in nothing but the forward secrecy setting.
    server->session_ticket_status = 2;
    EXPECT_FALSE(vrix_server_session_ticket_extension.should_send(server));
    config->ticket_forward_secrecy = 0;
    EXPECT_TRUE(vrix_server_session_ticket_extension.should_send(server));

    EXPECT_VRIX_OK(recv(vrix_server_session_ticket_extension, client, {}));
    EXPECT_EQ(client->session_ticket_status, 2);
    // Freed before the config it refers to. The new connection gives TearDown something valid to
    // free.
    EXPECT_EQ(vrix_connection_free(server), 0);
    server = vrix_connection_new(VRIX_SERVER);
    EXPECT_EQ(vrix_config_free(config), 0);
}

TEST_F(SteeringExtensions, PskKeyExchangeModes)
{
    // Offered only with tickets on or a PSK to offer, and always as the one mode psk_dhe_ke.
    vrix_config *config = vrix_config_new_minimal();
    ASSERT_NE(config, nullptr);
    ASSERT_EQ(vrix_connection_set_config(client, config), 0);
    config->use_tickets = 0;
    EXPECT_FALSE(vrix_psk_key_exchange_modes_extension.should_send(client));
    config->use_tickets = 1;
    EXPECT_TRUE(vrix_psk_key_exchange_modes_extension.should_send(client));
    // A one-byte count of 1, then the mode itself.
    EXPECT_EQ(send(vrix_psk_key_exchange_modes_extension, client), (Bytes { 0x01, 0x01 }));

    // The server takes psk_dhe_ke wherever it stands; anything else, or a list it cannot
    // read, leaves no mode and is not an error.
    struct Case {
        // The first byte counts the mode bytes after it. { 2, 0, 1 } lists two modes with the
        // wanted one last, { 1, 0 } lists just the other one, { 0 } lists none, and { 3, 1 }
        // claims three but holds one.
        Bytes body;
        bool dhe;
    } cases[] = {
        { { 0x01, 0x01 }, true },
        { { 0x02, 0x00, 0x01 }, true },
        { { 0x01, 0x00 }, false },
        { { 0x00 }, false },
        { { 0x03, 0x01 }, false },
    };
    for (const Case &c : cases) {
        // Reset for each case, because a mode accepted earlier would otherwise still be there when
        // a later list is expected to leave none.
        server->psk_params.psk_ke_mode = VRIX_PSK_KE_UNKNOWN;
        EXPECT_VRIX_OK(recv(vrix_psk_key_exchange_modes_extension, server, c.body));
        // The body size is printed on failure to help tell the cases apart.
        EXPECT_EQ(server->psk_params.psk_ke_mode == VRIX_PSK_DHE_KE, c.dhe) << int(c.body.size());
    }
    // The client refers to the config, so it goes first and is replaced for TearDown.
    EXPECT_EQ(vrix_connection_free(client), 0);
    client = vrix_connection_new(VRIX_CLIENT);
    EXPECT_EQ(vrix_config_free(config), 0);
}

TEST_F(SteeringExtensions, SignatureAlgorithmsListRoundTrips)
{
    client->actual_protocol_version = VRIX_TLS13;
    EXPECT_TRUE(vrix_client_signature_algorithms_extension.should_send(client));
    Bytes list = send(vrix_client_signature_algorithms_extension, client);
    // Room for the two-byte length and at least one scheme; the indexing below relies on it.
    ASSERT_GE(list.size(), 4u);
    // The prefix counts the bytes after it, not the schemes: a list of three schemes is 8 bytes
    // long and starts with 6.
    EXPECT_EQ(size_t((list[0] << 8) | list[1]), list.size() - 2);
    EXPECT_VRIX_OK(recv(vrix_client_signature_algorithms_extension, server, list));
    // Schemes take two bytes each, so an 8-byte body must leave 3 entries on the server.
    EXPECT_EQ(server->handshake_params.peer_sig_scheme_list.len, (list.size() - 2) / 2);
    // The TLS 1.3 CertificateRequest must carry it.
    EXPECT_VRIX_FAIL(vrix_server_signature_algorithms_extension.if_missing(client), VRIX_ERR_MISSING_EXTENSION);
}

TEST_F(SteeringExtensions, NextProtocolNegotiation)
{
    const char *ours[] = { "spdy/3", "http/1.1" };
    ASSERT_EQ(vrix_connection_set_protocol_preferences(client, ours, 2), 0);
    // No overlap: the client names its own first protocol.
    Bytes theirs = { 2, 'h', '2' };
    // Names come one after another, each behind its own length byte, with no total length in
    // front.
    EXPECT_VRIX_OK(recv(vrix_server_npn_extension, client, theirs));
    EXPECT_STREQ(client->application_protocol, "spdy/3");
    // Falling back to the client's own protocol still counts as negotiated.
    EXPECT_TRUE(client->npn_negotiated);
    // An overlap takes the server's preference.
    vrix_connection *other = vrix_connection_new(VRIX_CLIENT);
    // A separate connection, since the first client has already settled on a protocol.
    ASSERT_EQ(vrix_connection_set_protocol_preferences(other, ours, 2), 0);
    Bytes both = { 2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1', 6, 's', 'p', 'd', 'y', '/', '3' };
    EXPECT_VRIX_OK(recv(vrix_server_npn_extension, other, both));
    // The server lists h2, http/1.1, spdy/3 and the client spdy/3, http/1.1. The client does not
    // know h2, so the server's next entry wins, even though the client itself would put spdy/3
    // first.
    EXPECT_STREQ(other->application_protocol, "http/1.1");
    EXPECT_EQ(vrix_connection_free(other), 0);

    // A server whose ALPN already chose does not answer.
    ASSERT_EQ(vrix_connection_set_protocol_preferences(server, ours, 2), 0);
    // Written directly in place of an ALPN result. The preferences are set as well, so having
    // nothing to offer cannot be why the server stays silent.
    strcpy(server->application_protocol, "http/1.1");
    EXPECT_VRIX_OK(recv(vrix_client_npn_extension, server, {}));
    EXPECT_FALSE(server->npn_negotiated);
}

TEST_F(SteeringExtensions, QuicTransportParametersOnlyOnQuic)
{
    EXPECT_VRIX_FAIL(recv(vrix_quic_transport_parameters_extension, server, { 1, 2, 3 }),
                     VRIX_ERR_UNSUPPORTED_EXTENSION);
    // Without QUIC the extension is refused when present and fine when absent; turning
    // quic_enabled on reverses both.
    EXPECT_VRIX_OK(vrix_quic_transport_parameters_extension.if_missing(server));
    server->quic_enabled = 1;
    EXPECT_VRIX_FAIL(vrix_quic_transport_parameters_extension.if_missing(server), VRIX_ERR_MISSING_EXTENSION);
    EXPECT_VRIX_OK(recv(vrix_quic_transport_parameters_extension, server, { 1, 2, 3 }));
    // The bytes are kept as they came, without being parsed, and must outlast the body that recv
    // was given.
    EXPECT_EQ(Bytes(server->peer_quic_transport_parameters.data, server->peer_quic_transport_parameters.data + 3),
              (Bytes{ 1, 2, 3 }));
    EXPECT_TRUE(vrix_quic_transport_parameters_extension.should_send(server));
    // QUIC was enabled on the server alone, and each connection goes by its own setting.
    EXPECT_FALSE(vrix_quic_transport_parameters_extension.should_send(client));
}

TEST_F(SteeringExtensions, PqKemListIgnoresMalformedLengths)
{
    // The length of 3 matches the bytes that follow, but KEM ids take two bytes each, so an odd
    // length cannot be a list. The handler reports success and leaves the stored list empty, so
    // the handshake could go on without it.
    EXPECT_VRIX_OK(recv(vrix_client_pq_kem_extension, server, { 0x00, 0x03, 0x00, 0x01, 0x02 }));
    EXPECT_EQ(server->kex_params.client_pq_kem_extension.size, 0u);
    // Claims 4 bytes but holds 2; this is ignored in the same way.
    EXPECT_VRIX_OK(recv(vrix_client_pq_kem_extension, server, { 0x00, 0x04, 0x00, 0x01 }));
    EXPECT_EQ(server->kex_params.client_pq_kem_extension.size, 0u);
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(client, "PQ-TLS-1-2-2024-10-07"));
    // Whether the extension is offered under this policy is left open. If it is, the list must be
    // empty: two zero length bytes and no ids.
    if (vrix_client_pq_kem_extension.should_send(client)) {
        EXPECT_EQ(send(vrix_client_pq_kem_extension, client), (Bytes{ 0x00, 0x00 }));
    }
}

}  // namespace
