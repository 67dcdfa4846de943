/*
 * Checks a connection's life cycle: its state when new, binding to a configuration, wiping,
 * partial release of handshake memory and final freeing. Fields are set or read directly to reach
 * states that would otherwise need a handshake. Several cases follow one pattern, in which state
 * is changed, an operation is refused or the connection is wiped, and the fields are compared with
 * their earlier or default values. Configurations have to outlive the connections bound to them,
 * so they are declared first or freed last. The remaining cases cover host name matching, use of
 * the server name extension and the choice of security policy.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tls_fixture.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_socket.h"

namespace {

class VrixConnection : public TlsTest {};

TEST_F(VrixConnection, NewConnectionsStartFromTheirRoleAndTheDefaultConfiguration)
{
    struct Case {
        // A new connection fills in only its own side's version. The client also starts with 34 as
        // the actual version, while the server's stays 0.
        vrix_mode mode;
        int client, server, actual;
    } cases[] = { { VRIX_CLIENT, 34, 0, 34 }, { VRIX_SERVER, 0, 34, 0 } };
    for (const Case &tc : cases) {
        Conn conn(tc.mode);
        // Fatal on failure, because the checks that follow dereference the connection.
        ASSERT_NE(conn.c, nullptr);
        EXPECT_EQ(conn->client_protocol_version, tc.client);
        EXPECT_EQ(conn->server_protocol_version, tc.server);
        EXPECT_EQ(conn->actual_protocol_version, tc.actual);
        EXPECT_EQ(conn->config, vrix_fetch_default_config());
        EXPECT_EQ(conn->max_outgoing_fragment_length, 8087);
        // Equals 16384 + 1029, a full fragment plus the largest record overhead.
        EXPECT_EQ(conn->handshake.io.blob.size, 17413u);
        // Both directions start on the initial parameter set. The secure set is already allocated,
        // but neither direction uses it yet.
        EXPECT_EQ(conn->client, conn->initial);
        EXPECT_EQ(conn->server, conn->initial);
        EXPECT_NE(conn->secure, nullptr);
        EXPECT_EQ(conn->handshake.handshake_type, 0u);
        EXPECT_EQ(conn->blinding, VRIX_BUILT_IN_BLINDING);
        // Seven days in seconds: 7 * 24 * 3600.
        EXPECT_EQ(conn->server_keying_material_lifetime, 604800u);
        // These stuffers use arrays inside the connection itself, so their pointers are valid only
        // for this object and a bytewise copy would still point into the original.
        EXPECT_EQ(conn->alert_in.blob.data, conn->alert_in_data);
        EXPECT_EQ(conn->header_in.blob.data, conn->header_in_data);
        EXPECT_EQ(conn->client_ticket_to_decrypt.blob.data, conn->ticket_ext_data);
        EXPECT_EQ(conn->verify_host_fn, vrix_default_verify_host);
        // The default check receives the connection as its data, which is how it finds the server
        // name to compare with.
        EXPECT_EQ(conn->data_for_verify_host, conn.c);
        EXPECT_TRUE(vrix_handshake_is_hash_required(&conn->handshake, VRIX_HASH_SHA384));
    }
}

// Stand-ins for chain-and-key objects: binding only counts and checks the slots.
uint8_t fake_chain_a, fake_chain_b;

TEST_F(VrixConnection, ClientRefusesTwoDefaultCertificatesAndKeepsItsConfiguration)
{
    Config config;
    config->default_certs_by_type[0] = reinterpret_cast<vrix_cert_chain_and_key *>(&fake_chain_a);
    config->default_certs_by_type[1] = reinterpret_cast<vrix_cert_chain_and_key *>(&fake_chain_b);
    Conn client(VRIX_CLIENT);
    // Copied beforehand so that the refusal can be shown to leave the validator untouched, not
    // just the configuration pointer.
    vrix_x509_validator before = client->x509_validator;
    EXPECT_VRIX_FAIL(vrix_connection_set_config(client, config), VRIX_ERR_TOO_MANY_CERTIFICATES);
    EXPECT_STREQ(vrix_strerror(VRIX_ERR_TOO_MANY_CERTIFICATES, nullptr),
                 "only 1 certificate is supported in client mode");
    EXPECT_EQ(client->config, vrix_fetch_default_config());
    EXPECT_EQ(memcmp(&before, &client->x509_validator, sizeof before), 0);

    // The limit of one certificate applies to clients only, so a server accepts the same
    // configuration.
    Conn server(VRIX_SERVER);
    EXPECT_VRIX_OK(vrix_connection_set_config(server, config));
    EXPECT_EQ(server->config, config.c);
    EXPECT_VRIX_OK(vrix_connection_set_config(server, config));  // the same one again: nothing to do
    // The slots are emptied before config is destroyed at the end of the scope, since the fakes
    // are single bytes and not objects that could be released.
    config->default_certs_by_type[0] = nullptr;
    config->default_certs_by_type[1] = nullptr;
}

TEST_F(VrixConnection, KeylessCertificateNeedsAnAsyncCallbackAndARefusalChangesNothing)
{
    Config config;
    config->no_signing_key = 1;
    // Tickets and the send buffer are switched on because binding copies both into the connection.
    // If the refusal came too late, tickets_to_send or multirecord_send would give it away.
    EXPECT_VRIX_OK(vrix_config_set_session_tickets_onoff(config, 1));
    EXPECT_VRIX_OK(vrix_config_set_send_buffer_size(config, 4096));
    Conn server(VRIX_SERVER);
    EXPECT_VRIX_FAIL(vrix_connection_set_config(server, config), VRIX_ERR_NO_PRIVATE_KEY);
    EXPECT_EQ(server->config, vrix_fetch_default_config());
    EXPECT_EQ(server->tickets_to_send, 0);
    EXPECT_EQ(server->multirecord_send, 0u);

    // The callback only has to be present for the binding to be accepted. The same configuration
    // that was just refused now takes effect, tickets and send buffer included.
    EXPECT_VRIX_OK(vrix_config_set_async_pkey_callback(config, [](vrix_connection *, void *) { return 0; }));
    EXPECT_VRIX_OK(vrix_connection_set_config(server, config));
    EXPECT_EQ(server->tickets_to_send, 1);
    EXPECT_EQ(server->multirecord_send, 1u);

    // The configuration changes under the connection; a wipe cannot rebind it, yet the
    // connection keeps it rather than losing its configuration.
    EXPECT_VRIX_OK(vrix_config_set_async_pkey_callback(config, nullptr));
    EXPECT_VRIX_OK(vrix_connection_wipe(server));
    EXPECT_EQ(server->config, config.c);
}

TEST_F(VrixConnection, BindingCopiesTheConfigurationsPerConnectionSettings)
{
    Config config;
    config->ocsp_status_requested_by_vrix = 1;
    config->disable_x509_intent_verification = 1;
    config->quic_enabled = 1;
    config->max_verify_depth_set = 1;
    config->max_verify_cert_chain_depth = 3;
    EXPECT_VRIX_OK(vrix_config_set_max_fragment_length(config, 1024));
    Conn client(VRIX_CLIENT);
    Conn server(VRIX_SERVER);
    EXPECT_VRIX_OK(vrix_connection_set_config(client, config));
    EXPECT_VRIX_OK(vrix_connection_set_config(server, config));
    // The OCSP request is copied to clients only: the server is bound to the same configuration
    // and keeps 0.
    EXPECT_EQ(client->request_ocsp_status, 1u);
    EXPECT_EQ(server->request_ocsp_status, 0u);
    EXPECT_EQ(client->x509_intent_verification_disabled, 1u);
    EXPECT_EQ(client->quic_enabled, 1u);
    EXPECT_EQ(client->x509_validator.max_chain_depth, 3);
    // The configuration's limit replaces the 8087 that a new connection starts with.
    EXPECT_EQ(client->max_outgoing_fragment_length, 1024);

    // Verification off: the validator accepts every chain and no host check is chosen.
    Config unchecked;
    EXPECT_VRIX_OK(vrix_config_set_unsafe_for_testing(unchecked));
    EXPECT_VRIX_OK(vrix_connection_set_config(client, unchecked));
    EXPECT_EQ(client->x509_validator.skip_cert_validation, 1);
    EXPECT_EQ(client->quic_enabled, 1u);  // QUIC, once on, stays on
}

// The test compares these two functions by address and does not depend on their return values.
uint8_t app_host_check(const char *, size_t, void *) { return 1; }
uint8_t config_host_check(const char *, size_t, void *) { return 0; }

TEST_F(VrixConnection, HostCheckSurvivesRebindingButNotWipe)
{
    // The first configuration sets no host callback and the second does. Neither binding may
    // displace the check that the application put on the connection.
    Config first, second;
    EXPECT_VRIX_OK(vrix_config_set_verify_host_callback(second, config_host_check, second.c));
    Conn client(VRIX_CLIENT);
    int data = 0;
    EXPECT_VRIX_OK(vrix_connection_set_verify_host_callback(client, app_host_check, &data));
    EXPECT_VRIX_OK(vrix_connection_set_config(client, first));
    EXPECT_VRIX_OK(vrix_connection_set_config(client, second));
    EXPECT_EQ(client->verify_host_fn, app_host_check);
    EXPECT_EQ(client->data_for_verify_host, &data);

    // Wiping drops the application's override but keeps the configuration, so the callback and
    // data now come from second.
    EXPECT_VRIX_OK(vrix_connection_wipe(client));
    EXPECT_EQ(client->config, second.c);
    EXPECT_EQ(client->verify_host_fn, config_host_check);
    EXPECT_EQ(client->data_for_verify_host, second.c);
}

TEST_F(VrixConnection, DefaultHostCheck)
{
    Conn client(VRIX_CLIENT);
    // The length is passed explicitly, as the check takes a pointer and a size. The connection
    // goes in as the data argument.
    auto check = [&](const std::string &host) {
        return vrix_default_verify_host(host.data(), host.size(), client.c);
    };
    EXPECT_EQ(check("www.example.com"), 0);  // no server name yet: nothing matches
    strcpy(client->server_name, "www.example.com");
    struct {
        const char *host;
        uint8_t match;
    } cases[] = {
        { "WWW.Example.COM", 1 }, { "*.example.com", 1 }, { "*.EXAMPLE.com", 1 },
        { "*.com", 0 }, { "*.www.example.com", 0 }, { "*.", 0 }, { "*", 0 },
        { "www.example.co", 0 }, { "x.example.com", 0 }, { "*.example.org", 0 },
    };
    for (const auto &tc : cases) {
        EXPECT_EQ(check(tc.host), tc.match) << tc.host;
    }
    strcpy(client->server_name, "example.com");
    EXPECT_EQ(check("*.com"), 0);  // a wildcard over a single label vouches for nothing
    EXPECT_EQ(vrix_default_verify_host(nullptr, 0, client.c), 0);
}

TEST_F(VrixConnection, WipeRestoresTheFreshStateAndKeepsTheHandshakeBuffer)
{
    Conn conn(VRIX_CLIENT);
    int app = 0;
    EXPECT_VRIX_OK(vrix_connection_set_ctx(conn, &app));
    EXPECT_EQ(vrix_connection_get_ctx(conn), &app);
    // Remembered so that the wipe can be shown to keep this very allocation, not replace it with
    // another of equal size.
    uint8_t *io = conn->handshake.io.blob.data;
    // Writing to the three record buffers makes them allocate. A blob size of 0 after the wipe
    // therefore means that their memory was released, unlike the handshake buffer's.
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&conn->out, reinterpret_cast<const uint8_t *>("abc"), 3));
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&conn->in, reinterpret_cast<const uint8_t *>("abc"), 3));
    EXPECT_VRIX_OK(vrix_stuffer_write_bytes(&conn->buffer_in, reinterpret_cast<const uint8_t *>("abc"), 3));
    conn->delay = 5;
    vrix_atomic_flag_set(&conn->read_closed);
    conn->mode = VRIX_CLIENT;
    // Puts one direction on the secure set, so the wipe has to move it back to the initial one.
    conn->client = conn->secure;
    EXPECT_VRIX_OK(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING));

    EXPECT_VRIX_OK(vrix_connection_wipe(conn));
    EXPECT_EQ(vrix_connection_get_ctx(conn), nullptr);
    EXPECT_EQ(conn->handshake.io.blob.data, io);
    EXPECT_EQ(conn->handshake.io.blob.size, 17413u);
    EXPECT_EQ(conn->out.blob.size, 0u);
    EXPECT_EQ(conn->in.blob.size, 0u);
    EXPECT_EQ(conn->buffer_in.blob.size, 0u);
    EXPECT_EQ(conn->delay, 0u);
    EXPECT_FALSE(vrix_atomic_flag_test(&conn->read_closed));
    EXPECT_EQ(conn->client, conn->initial);
    EXPECT_EQ(conn->blinding, VRIX_BUILT_IN_BLINDING);
    EXPECT_EQ(conn->mode, VRIX_CLIENT);

    vrix_connection *null_conn = nullptr;
    // Cleared first, because a null result is ambiguous: a valid connection without a context
    // returns null too, as just seen after the wipe. Only vrix_errno marks the null connection as
    // an error.
    vrix_errno = 0;
    EXPECT_EQ(vrix_connection_get_ctx(null_conn), nullptr);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_connection_ptr_free(nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_connection_set_config(conn, nullptr), VRIX_ERR_NULL);
}

TEST_F(VrixConnection, LifeCycleBalancesItsAllocationsAndASecondWipeAllocatesNothing)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Plain pointers are used instead of the fixture's wrappers, so that both objects can be freed
    // before the final count of live allocations.
    vrix_config *config = vrix_config_new_minimal();
    vrix_connection *conn = vrix_connection_new(VRIX_SERVER);
    ASSERT_NE(conn, nullptr);
    EXPECT_VRIX_OK(vrix_connection_set_config(conn, config));
    EXPECT_VRIX_OK(vrix_connection_set_fd(conn, fds[0]));
    // This wipe brings the buffers to their settled state. The next one is measured, and it must
    // reuse everything and allocate nothing.
    EXPECT_VRIX_OK(vrix_connection_wipe(conn));
    uint64_t before = allocations();
    EXPECT_VRIX_OK(vrix_connection_wipe(conn));
    EXPECT_EQ(allocations(), before);

    // Releases the hashes and the PRF workspace at once. The initial parameters go only when
    // neither direction points to them, since freeing them earlier would leave client and server
    // dangling.
    EXPECT_VRIX_OK(vrix_connection_free_handshake(conn));
    EXPECT_EQ(conn->handshake.hashes, nullptr);
    EXPECT_EQ(conn->prf_space, nullptr);
    EXPECT_NE(conn->initial, nullptr);  // both directions still use it
    // With both directions on the secure set, a second call can release the initial one. Calling
    // it again after the hashes are gone is accepted.
    conn->client = conn->secure;
    conn->server = conn->secure;
    EXPECT_VRIX_OK(vrix_connection_free_handshake(conn));
    EXPECT_EQ(conn->initial, nullptr);
    // Wiping rebuilds whatever was released, so the connection can be used for another handshake.
    EXPECT_VRIX_OK(vrix_connection_wipe(conn));
    EXPECT_NE(conn->handshake.hashes, nullptr);
    EXPECT_NE(conn->prf_space, nullptr);
    EXPECT_NE(conn->initial, nullptr);
    EXPECT_EQ(conn->handshake.io.blob.size, 17413u);
    // Takes the address of the pointer so that it can be set to null. The connection goes before
    // the configuration it refers to.
    EXPECT_VRIX_OK(vrix_connection_ptr_free(&conn));
    EXPECT_EQ(conn, nullptr);
    EXPECT_VRIX_OK(vrix_config_free(config));
    EXPECT_EQ(live_allocations(), 0u);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(VrixConnection, ServerNameUseAndSecurityPolicyOverride)
{
    Conn client(VRIX_CLIENT);
    Conn server(VRIX_SERVER);
    // Only a server may report that it used the name, and only before the session is established.
    // Setting session_established makes the call that has just succeeded fail.
    EXPECT_VRIX_FAIL(vrix_connection_server_name_extension_used(client), VRIX_ERR_INVALID_STATE);
    EXPECT_VRIX_OK(vrix_connection_server_name_extension_used(server));
    EXPECT_EQ(server->server_name_used, 1u);
    server->handshake.session_established = 1;
    EXPECT_VRIX_FAIL(vrix_connection_server_name_extension_used(server), VRIX_ERR_INVALID_STATE);

    // An unknown policy name leaves the override null, so the connection does not end up with a
    // half-applied choice.
    EXPECT_VRIX_FAIL(vrix_connection_set_cipher_preferences(client, "nope"), VRIX_ERR_INVALID_SECURITY_POLICY);
    EXPECT_EQ(client->security_policy_override, nullptr);
    EXPECT_VRIX_OK(vrix_connection_set_cipher_preferences(client, "default_tls13"));
    const vrix_security_policy *policy = nullptr;
    EXPECT_VRIX_OK(vrix_connection_get_security_policy(client, &policy));
    EXPECT_EQ(policy, &security_policy_20240503);

    // Handshake events name the policy in force.
    vrix_event_handshake event = {};
    // The server has no override, so the event names its configuration's policy, while the
    // client's event names the override. No cipher has been negotiated, hence the null suite.
    EXPECT_VRIX_OK(vrix_event_handshake_populate(server, &event));
    EXPECT_STREQ(event.security_policy, "default");
    EXPECT_STREQ(event.cipher, "TLS_NULL_WITH_NULL_NULL");
    EXPECT_VRIX_OK(vrix_event_handshake_populate(client, &event));
    EXPECT_STREQ(event.security_policy, "default_tls13");
}

}  // namespace
