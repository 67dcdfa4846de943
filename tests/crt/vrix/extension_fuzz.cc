// The receive handlers of key_share, ALPN and the certificate extensions on arbitrary bytes.
// The first byte picks the handler (and, for key_share, whether a retry is under way). No
// sanitizer report, no leak, and every failure is -1 with an error code.
#include <cstdint>
#include <cstdlib>

#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_protocol_preferences.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"

namespace {

// Built once, on the first input, and shared by the later ones; it has no destructor, so policy
// and config stay in place until the process ends. A failed step aborts at once, since inputs run
// on a half-built library would show nothing.
struct Fixture {
    const vrix_security_policy *policy = nullptr;
    vrix_config *config = nullptr;
    Fixture()
    {
        vrix_in_unit_test_set(true);
        if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0 || vrix_extension_type_init() != 0
                || vrix_security_policies_init() != 0
                || vrix_find_security_policy_from_version("test_all", &policy) != 0) {
            abort();
        }
        config = vrix_config_new_minimal();
        const char *protocols[] = { "h2", "http/1.1" };
        if (config == nullptr || vrix_config_set_protocol_preferences(config, protocols, 2) != 0) {
            abort();
        }
        config->cert_request_cb = reinterpret_cast<vrix_generic_callback>(+[]() { return 0; });
    }
};

// Accepts success, or -1 with a code set. A return of 1, or -1 with vrix_errno at 0, aborts so
// that the fuzzer records the input as a crash.
void expect(int rc)
{
    if (rc != 0 && (rc != -1 || vrix_errno == 0)) {
        abort();
    }
}

vrix_connection *tls13(vrix_mode mode, Fixture &f)
{
    vrix_connection *conn = vrix_connection_new(mode);
    if (conn == nullptr || vrix_connection_set_config(conn, f.config) != 0) {
        abort();
    }
    // No handshake takes place, so the policy, versions and state machine that one would settle
    // are set by hand. The caller frees the connection.
    conn->security_policy_override = f.policy;
    conn->client_protocol_version = VRIX_TLS13;
    conn->server_protocol_version = VRIX_TLS13;
    conn->actual_protocol_version = VRIX_TLS13;
    conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
    conn->x509_validator.check_stapled_ocsp = 0;
    return conn;
}

int run(int (*handler)(vrix_connection *, vrix_stuffer *), vrix_connection *conn, const uint8_t *data, size_t size)
{
    vrix_blob b;
    vrix_blob_init(&b, const_cast<uint8_t *>(data), (uint32_t) size);
    vrix_stuffer in = {};
    vrix_stuffer_init_written(&in, &b);
    // Cleared last, just before the handler, so that a failure which sets no code is not hidden by
    // one left over from an earlier call.
    vrix_errno = 0;
    return handler(conn, &in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    if (size < 1) {
        return 0;
    }
    uint8_t pick = data[0];
    data++;
    size--;
    // The top bit asks for a retry and the low seven bits pick the handler: 0x81 is case 1 with a
    // retry. Cases 2 and up ignore the top bit.
    bool retry = (pick & 0x80) != 0;
    switch (pick & 0x7F) {
        case 0: {
            // A server that listed every group, reading a client's shares, then settling its choice.
            vrix_connection *server = tls13(VRIX_SERVER, fixture);
            // 0x0010 is the list's length in bytes: eight groups of two bytes follow, and a group
            // added here must raise it by 2.
            static const uint8_t every_group[] = { 0x00, 0x10, 0x11, 0xEC, 0x11, 0xEB, 0x11, 0xED, 0x02, 0x02,
                                                   0x00, 0x1D, 0x00, 0x17, 0x00, 0x18, 0x00, 0x19 };
            expect(run(vrix_client_supported_groups_recv, server, every_group, sizeof(every_group)));
            if (retry) {
                expect(vrix_set_hello_retry_required(server));
            }
            int rc = run(vrix_client_key_share_recv, server, data, size);
            expect(rc);
            // Selection works on shares that were accepted, so it is skipped after a failed
            // receive. It may fail in its turn, as long as a code is set.
            if (rc == 0) {
                expect(vrix_extensions_server_key_share_select(server));
            }
            vrix_connection_free(server);
            break;
        }
        case 1: {
            // A client that sent its shares, reading a ServerHello's or a retry's share.
            vrix_connection *client = tls13(VRIX_CLIENT, fixture);
            vrix_stuffer out = {};
            // The send is done for the state it leaves in the client; the bytes written are
            // dropped unread.
            if (vrix_stuffer_growable_alloc(&out, 2048) != 0 || vrix_client_key_share_send(client, &out) != 0) {
                abort();
            }
            vrix_stuffer_free(&out);
            if (retry) {
                // Set after the send, so that the shares go out as in a first hello and only the
                // receive sees the retry.
                client->handshake.handshake_type = 51;
                client->handshake.message_number = 1;
            }
            expect(run(vrix_server_key_share_recv, client, data, size));
            vrix_connection_free(client);
            break;
        }
        case 2: {
            vrix_connection *server = tls13(VRIX_SERVER, fixture);
            expect(run(vrix_client_alpn_recv, server, data, size));
            vrix_connection_free(server);
            break;
        }
        default: {
            int (*handlers[])(vrix_connection *, vrix_stuffer *) = {
                vrix_cert_status_recv, vrix_cert_authorities_recv, vrix_client_cert_status_request_recv,
                vrix_server_sct_list_recv, vrix_alpn_recv,
            };
            vrix_connection *client = tls13(VRIX_CLIENT, fixture);
            // Values from 3 to 127 wrap over the five handlers: 3 picks vrix_server_sct_list_recv,
            // and 5 wraps round to vrix_cert_status_recv.
            expect(run(handlers[(pick & 0x7F) % 5], client, data, size));
            vrix_connection_free(client);
            break;
        }
    }
    return 0;
}
