// The post-handshake message reader on arbitrary bytes. The first byte picks the role (client or
// server), the version (TLS 1.2 or 1.3), whether tickets are on and whether a renegotiation
// callback answers HelloRequests; the second byte sets the record size the rest is cut into.
// Each record is handed to the reader as decrypted plaintext, as the record layer would.
// No sanitizer report, no leak, no endless loop, and every failure is -1 with an error code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_post_handshake.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_stuffer.h"

namespace {

struct Fixture {
    vrix_cipher_suite *suite = nullptr;
    Fixture()
    {
        vrix_in_unit_test_set(true);
        if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0 || vrix_extension_type_init() != 0) {
            abort();
        }
        uint8_t aes128_gcm_sha256[2] = { 0x13, 0x01 };
        vrix_cipher_suite *found = nullptr;
        if (vrix_cipher_suite_from_iana(aes128_gcm_sha256, 2, &found) != 0 || found->record_alg == nullptr) {
            abort();
        }
        suite = found;
    }
};

void expect(long rc)
{
    if (rc < -1 || (rc == -1 && vrix_errno == 0)) {
        abort();
    }
}

int renegotiate_answer(vrix_connection *, void *, int *response)
{
    *response = 2;
    return 0;
}

int ticket_kept(vrix_connection *, void *, vrix_session_ticket *)
{
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    if (size < 2) {
        return 0;
    }
    const uint8_t flags = data[0];
    const size_t record_size = size_t(data[1]) * 64 + 1;
    const bool server = (flags & 1) != 0;
    const bool tls13 = (flags & 2) == 0;

    vrix_config *config = vrix_config_new_minimal();
    if (config == nullptr || vrix_config_set_session_tickets_onoff(config, flags & 4 ? 1 : 0) != 0
            || vrix_config_set_session_ticket_cb(config, ticket_kept, nullptr) != 0) {
        abort();
    }
    if ((flags & 8) != 0
            && vrix_config_set_renegotiate_request_cb(
                       config, (vrix_generic_callback) (void (*)(void)) renegotiate_answer, nullptr)
                    != 0) {
        abort();
    }
    vrix_connection *conn = vrix_connection_new(server ? VRIX_SERVER : VRIX_CLIENT);
    if (conn == nullptr || vrix_connection_set_config(conn, config) != 0) {
        abort();
    }
    // An established connection: its version, a suite with keys derivable from the (zero)
    // secrets, and the handshake marked done.
    conn->actual_protocol_version = tls13 ? VRIX_TLS13 : VRIX_TLS12;
    conn->secure->cipher_suite = fixture.suite;
    conn->client = conn->secure;
    conn->server = conn->secure;
    conn->handshake.handshake_type = 3;
    conn->secure_renegotiation = (flags & 16) != 0;

    // The record buffer is the caller's, so the connection's own is put back before freeing.
    vrix_stuffer saved_in = conn->in;
    std::vector<uint8_t> copy(data, data + size);
    size_t offset = 2;
    while (offset < size) {
        size_t n = size - offset < record_size ? size - offset : record_size;
        vrix_blob blob {};
        if (vrix_blob_init(&blob, copy.data() + offset, uint32_t(n)) != 0
                || vrix_stuffer_init(&conn->in, &blob) != 0 || vrix_stuffer_skip_write(&conn->in, uint32_t(n)) != 0) {
            abort();
        }
        offset += n;
        int rc = vrix_post_handshake_recv(conn);
        expect(rc);
        if (rc < 0 && vrix_errno != VRIX_ERR_IO_BLOCKED) {
            break;
        }
    }
    conn->in = saved_in;
    if (vrix_connection_free(conn) != 0 || vrix_config_free(config) != 0) {
        abort();
    }
    return 0;
}
