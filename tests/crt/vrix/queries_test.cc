/*
 * Checks what the connection getters report when no handshake has run, so every answer comes from
 * defaults, from the bound configuration, from a connection setter or from a field the test writes
 * directly. Each test builds its own connections on the shared TLS fixture and then changes them
 * step by step. Later expectations therefore rest on the state left by earlier lines, and
 * reordering the steps changes the results.
 */
#include <cstring>

#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_security_policy.h"

namespace {

class VrixQueries : public TlsTest {};

// The most specific setting wins. A client with nothing set reports OPTIONAL and a server NONE. A
// configuration set to NONE then turns the client's OPTIONAL off, and REQUIRED set on the
// connection beats that NONE.
TEST_F(VrixQueries, ClientAuthenticationResolvesFromConnectionThenConfigurationThenRole)
{
    Conn client(VRIX_CLIENT);
    Conn server(VRIX_SERVER);
    // Starts at a value that neither of the first two reads should give, so a getter that succeeds
    // without writing its result is caught.
    vrix_cert_auth_type type = VRIX_CERT_AUTH_REQUIRED;
    EXPECT_VRIX_OK(vrix_connection_get_client_auth_type(client, &type));
    EXPECT_EQ(type, VRIX_CERT_AUTH_OPTIONAL);
    EXPECT_EQ(vrix_connection_is_client_auth_enabled(client), 1);
    EXPECT_VRIX_OK(vrix_connection_get_client_auth_type(server, &type));
    EXPECT_EQ(type, VRIX_CERT_AUTH_NONE);
    EXPECT_EQ(vrix_connection_is_client_auth_enabled(server), 0);

    Config config;
    EXPECT_VRIX_OK(vrix_config_set_client_auth_type(config, VRIX_CERT_AUTH_NONE));
    EXPECT_VRIX_OK(vrix_connection_set_config(client, config));
    EXPECT_VRIX_OK(vrix_connection_get_client_auth_type(client, &type));
    EXPECT_EQ(type, VRIX_CERT_AUTH_NONE);
    EXPECT_EQ(vrix_connection_is_client_auth_enabled(client), 0);

    EXPECT_VRIX_OK(vrix_connection_set_client_auth_type(client, VRIX_CERT_AUTH_REQUIRED));
    EXPECT_VRIX_OK(vrix_connection_get_client_auth_type(client, &type));
    EXPECT_EQ(type, VRIX_CERT_AUTH_REQUIRED);
    // A null connection is reported as a failure, distinct from the 0 that means disabled.
    EXPECT_VRIX_FAIL(vrix_connection_is_client_auth_enabled(nullptr), VRIX_ERR_NULL);
}

TEST_F(VrixQueries, ConnectionPolicyOverrideWinsForEveryList)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    EXPECT_VRIX_OK(vrix_connection_set_config(conn, config));
    const vrix_kem_preferences *kems = nullptr;
    const vrix_ecc_preferences *curves = nullptr;
    const vrix_cipher_preferences *suites = nullptr;
    const vrix_signature_preferences *schemes = nullptr;
    // With no override on the connection, the list is the one in the configuration's policy. The
    // comparisons here are by address, so the getters must hand out the policy's own lists and not
    // equal copies.
    EXPECT_VRIX_OK(vrix_connection_get_kem_preferences(conn, &kems));
    EXPECT_EQ(kems, security_policy_20251014.kem_preferences);

    // Sets the override on this connection only. The bound configuration keeps its policy, yet the
    // lists compared below all come from the override's.
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(conn, "default_fips"));
    EXPECT_VRIX_OK(vrix_connection_get_kem_preferences(conn, &kems));
    EXPECT_VRIX_OK(vrix_connection_get_ecc_preferences(conn, &curves));
    EXPECT_VRIX_OK(vrix_connection_get_cipher_preferences(conn, &suites));
    EXPECT_VRIX_OK(vrix_connection_get_signature_preferences(conn, &schemes));
    EXPECT_EQ(curves, security_policy_20251015.ecc_preferences);
    EXPECT_EQ(curves->count, 3);
    EXPECT_EQ(suites, security_policy_20251015.cipher_preferences);
    EXPECT_EQ(schemes, security_policy_20251015.signature_preferences);

    // Both levels have to be cleared, since either one alone would still satisfy the lookup. Each
    // getter then fails with the error code of its own list.
    config->security_policy = nullptr;
    conn->security_policy_override = nullptr;
    EXPECT_VRIX_FAIL(vrix_connection_get_kem_preferences(conn, &kems), VRIX_ERR_INVALID_KEM_PREFERENCES);
    EXPECT_VRIX_FAIL(vrix_connection_get_ecc_preferences(conn, &curves), VRIX_ERR_INVALID_ECC_PREFERENCES);
    EXPECT_VRIX_FAIL(vrix_connection_get_cipher_preferences(conn, &suites), VRIX_ERR_INVALID_CIPHER_PREFERENCES);
    EXPECT_VRIX_FAIL(vrix_connection_get_signature_preferences(conn, &schemes),
                     VRIX_ERR_INVALID_SIGNATURE_ALGORITHMS_PREFERENCES);
    config->security_policy = &security_policy_20251014;

    // An empty per-connection protocol list falls back to the configuration's.
    vrix_blob *protocols = nullptr;
    EXPECT_VRIX_OK(vrix_connection_get_protocol_preferences(conn, &protocols));
    // The result points into the configuration itself, so it must not be used after the
    // configuration is gone.
    EXPECT_EQ(protocols, &config->application_protocols);
}

TEST_F(VrixQueries, NothingNegotiatedYet)
{
    Conn client(VRIX_CLIENT);
    Conn server(VRIX_SERVER);
    EXPECT_STREQ(vrix_connection_get_cipher(client), "TLS_NULL_WITH_NULL_NULL");
    uint8_t first = 1, second = 1;
    EXPECT_VRIX_FAIL(vrix_connection_get_cipher_iana_value(client, &first, &second), VRIX_ERR_INVALID_STATE);
    EXPECT_VRIX_FAIL(vrix_connection_get_alert(client), VRIX_ERR_NO_ALERT);
    const char *name = nullptr;
    EXPECT_VRIX_FAIL(vrix_connection_get_signature_scheme(client, &name), VRIX_ERR_INVALID_STATE);
    vrix_cert_sni_match match;
    EXPECT_VRIX_FAIL(vrix_connection_get_certificate_match(server, &match), VRIX_ERR_NO_CERT_FOUND);
    // The client has no certificate match either, but its role is what gets reported, so the mode
    // is checked before the certificate.
    EXPECT_VRIX_FAIL(vrix_connection_get_certificate_match(client, &match), VRIX_ERR_CLIENT_MODE);
    EXPECT_VRIX_FAIL(vrix_connection_get_certificate_match(nullptr, &match), VRIX_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(vrix_connection_get_curve(client), "NONE");
    EXPECT_STREQ(vrix_connection_get_kem_name(client), "NONE");
    EXPECT_STREQ(vrix_connection_get_kem_group_name(client), "NONE");
    EXPECT_VRIX_FAIL(vrix_connection_get_key_exchange_group(client, &name), VRIX_ERR_INVALID_STATE);
    // The pointer began as null, so a call that failed has still written this placeholder. An
    // output argument can change even when the getter returns an error.
    EXPECT_STREQ(name, "NONE");
    char text[64];
    uint32_t len = sizeof text;
    EXPECT_VRIX_FAIL(vrix_conn_get_signature_public_key_type(client, VRIX_SERVER, text, &len),
                     VRIX_ERR_CERT_NOT_VALIDATED);

    // Both start at real algorithms, so the NONE and ANONYMOUS results below prove that the
    // getters wrote them.
    vrix_tls_hash_algorithm digest = VRIX_TLS_HASH_SHA256;
    vrix_tls_signature_algorithm sig = VRIX_TLS_SIGNATURE_RSA;
    EXPECT_VRIX_OK(vrix_connection_get_selected_digest_algorithm(client, &digest));
    EXPECT_VRIX_OK(vrix_connection_get_selected_client_cert_signature_algorithm(client, &sig));
    EXPECT_EQ(digest, VRIX_TLS_HASH_NONE);
    EXPECT_EQ(sig, VRIX_TLS_SIGNATURE_ANONYMOUS);

    // A TLS master secret is 48 bytes. At 47 the client gets the size error, although 48 would
    // also fail on state, so the length is checked first. With enough room, the error depends on
    // the role.
    uint8_t secret[48];
    EXPECT_VRIX_FAIL(vrix_connection_get_master_secret(client, secret, 47), VRIX_ERR_INSUFFICIENT_MEM_SIZE);
    EXPECT_VRIX_FAIL(vrix_connection_get_master_secret(client, secret, 48), VRIX_ERR_INVALID_STATE);
    EXPECT_VRIX_FAIL(vrix_connection_get_master_secret(server, secret, 48), VRIX_ERR_HANDSHAKE_NOT_COMPLETE);

    EXPECT_EQ(vrix_get_server_name(client), nullptr);
    EXPECT_EQ(vrix_get_application_protocol(client), nullptr);
    EXPECT_EQ(vrix_connection_client_cert_used(client), 0);
    uint8_t *chain = nullptr;
    uint32_t chain_len = 0;
    // A missing chain is an error here, not a success with an empty result.
    EXPECT_VRIX_FAIL(vrix_connection_get_client_cert_chain(server, &chain, &chain_len), VRIX_ERR_NULL);
    vrix_config *bound = nullptr;
    EXPECT_VRIX_FAIL(vrix_connection_get_config(client, &bound), VRIX_ERR_NULL);  // only the default is bound
    uint32_t sct_len = 7;
    // Cleared first so that the check below sees only what the next call does. A null length
    // pointer is accepted and leaves no error behind.
    vrix_errno = 0;
    EXPECT_EQ(vrix_connection_get_sct_list(client, nullptr), nullptr);
    EXPECT_EQ(vrix_errno, 0);
    EXPECT_EQ(vrix_connection_get_sct_list(client, &sct_len), nullptr);
    // The length began at 7, so zero shows that it is written even when there is no list.
    EXPECT_EQ(sct_len, 0u);
}

TEST_F(VrixQueries, VersionsAlertsAndSequenceNumbers)
{
    Conn client(VRIX_CLIENT);
    Conn server(VRIX_SERVER);
    EXPECT_EQ(vrix_connection_get_protocol_version(client), 34);
    EXPECT_EQ(vrix_connection_get_protocol_version(server), 34);  // the server's own highest until negotiated
    // A null connection gives version 0 here, not a negative error value.
    EXPECT_EQ(vrix_connection_get_protocol_version(nullptr), 0);
    EXPECT_EQ(vrix_connection_get_client_protocol_version(client), 34);
    EXPECT_EQ(vrix_connection_get_server_protocol_version(server), 34);
    // The negotiated version stays 0 at this point, while the general getter above already answers
    // 34 for the same server.
    EXPECT_EQ(vrix_connection_get_actual_protocol_version(server), 0);
    EXPECT_EQ(vrix_connection_get_mode(client), VRIX_CLIENT);

    // An alert arrives: its description reads back as often as asked, without being consumed.
    const uint8_t alert[] = { 2, 40 };
    // A TLS alert is a level byte followed by a description byte: 2 is fatal and 40 is
    // handshake_failure. The getter returns the second byte, and needs both to be present in the
    // buffer.
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&client->alert_in, alert, 2));
    EXPECT_EQ(vrix_connection_get_alert(client), 40);
    EXPECT_EQ(vrix_connection_get_alert(client), 40);

    client->session_id_len = 32;
    EXPECT_EQ(vrix_connection_get_session_id_length(client), 0);  // TLS 1.3 has no session id
    // Only the version changes. The stored length was 32 all along, and the getter hid it under
    // the earlier version.
    client->actual_protocol_version = 33;
    EXPECT_EQ(vrix_connection_get_session_id_length(client), 32);

    client->secure->server_sequence_number[7] = 9;
    vrix_blob seq = {};
    EXPECT_VRIX_OK(vrix_connection_get_sequence_number(client, 0, &seq));
    // On a client, selector 0 picks the server's counter. The blob points at the connection's own
    // 8 bytes, so it follows later changes and must not outlive them.
    EXPECT_EQ(seq.data, client->secure->server_sequence_number);
    EXPECT_EQ(seq.size, 8u);
    // Only 0 and 1 name a side, so 2 is rejected.
    EXPECT_VRIX_FAIL(vrix_connection_get_sequence_number(client, 2, &seq), VRIX_ERR_SAFETY);

    const vrix_cipher *cipher = nullptr;
    EXPECT_VRIX_OK(vrix_connection_get_secure_cipher(client, &cipher));
    // Before negotiation the cipher is a shared placeholder object, not a null pointer, so callers
    // can read its fields.
    EXPECT_EQ(cipher, &vrix_null_cipher);
    uint8_t sent = 1, received = 1;
    EXPECT_VRIX_OK(vrix_connection_get_key_update_counts(client, &sent, &received));
    // The bytes are widened to int before adding, so the sum cannot wrap: 255 and 1 would give
    // 256. Zero therefore means that both counts are zero.
    EXPECT_EQ(sent + received, 0);
}

}  // namespace
