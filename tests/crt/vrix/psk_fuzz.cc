// The server's reading of pre_shared_key on arbitrary bytes: the offered identities, the choice
// among them (external keys in the server's order, or tickets opened with the server's ticket
// key) and the binder at the chosen index. The first byte picks external or resumption mode; the
// rest is the extension body and ends the handshake message the binders are checked against. No
// sanitizer report, no leak, and every failure is -1 with an error code.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_psk.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13_secrets.h"

namespace {

int fixed_clock(void *, uint64_t *out)
{
    *out = 1700000000ull * 1000000000ull;
    return 0;
}

struct Fixture {
    vrix_config *config = nullptr;
    Fixture()
    {
        vrix_in_unit_test_set(true);
        if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0 || vrix_tls13_empty_transcripts_init() != 0
                || vrix_extension_type_init() != 0) {
            abort();
        }
        config = vrix_config_new_minimal();
        uint8_t key[32];
        memset(key, 0x42, sizeof(key));
        if (config == nullptr || vrix_config_set_wall_clock(config, fixed_clock, nullptr) != 0
                || vrix_config_set_session_tickets_onoff(config, 1) != 0
                || vrix_config_add_ticket_crypto_key(config, (const uint8_t *) "fuzz", 4, key, sizeof(key),
                                                     1700000000ull - 10)
                        != 0) {
            abort();
        }
    }
};

void expect(int rc)
{
    if (rc < -1 || (rc == -1 && vrix_errno == 0)) {
        abort();
    }
}

void append_external(vrix_connection *conn, const char *identity, uint8_t fill, vrix_psk_hmac hmac)
{
    vrix_psk *psk = vrix_external_psk_new();
    uint8_t secret[32];
    memset(secret, fill, sizeof(secret));
    if (psk == nullptr || vrix_psk_set_identity(psk, (const uint8_t *) identity, uint16_t(strlen(identity))) != 0
            || vrix_psk_set_secret(psk, secret, sizeof(secret)) != 0 || vrix_psk_set_hmac(psk, hmac) != 0
            || vrix_connection_append_psk(conn, psk) != 0 || vrix_psk_free(&psk) != 0) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    if (size < 1) {
        return 0;
    }
    vrix_connection *conn = vrix_connection_new(VRIX_SERVER);
    if (conn == nullptr || vrix_connection_set_config(conn, fixture.config) != 0) {
        abort();
    }
    if (data[0] & 1) {
        append_external(conn, "id-a", 0xA1, VRIX_PSK_HMAC_SHA256);
        append_external(conn, "id-b", 0xB2, VRIX_PSK_HMAC_SHA384);
    }
    // The body ends the message held in the handshake buffer, as a ClientHello's last extension.
    vrix_stuffer *io = &conn->handshake.io;
    const uint8_t header[4] = { 1, 0, 0, 0 };
    if (vrix_stuffer_write_bytes(io, header, sizeof(header)) != 0
            || vrix_stuffer_write_bytes(io, data + 1, uint32_t(size - 1)) != 0) {
        abort();
    }
    vrix_blob body = { const_cast<uint8_t *>(data + 1), uint32_t(size - 1), 0, 0 };
    vrix_stuffer in = {};
    if (vrix_stuffer_init_written(&in, &body) != 0) {
        abort();
    }
    int rc = vrix_client_psk_recv_identities(conn, &in);
    expect(rc);
    if (rc == 0 && conn->psk_params.chosen_psk != nullptr) {
        expect(vrix_client_psk_recv_binders(conn, &in));
    }
    if (vrix_connection_free(conn) != 0) {
        abort();
    }
    return 0;
}
