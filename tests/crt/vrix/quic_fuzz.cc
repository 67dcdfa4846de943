// The QUIC handshake-message reader on arbitrary bytes. The first byte picks the target: a QUIC
// server reading its ClientHello (and whatever follows) as bare messages, or a QUIC client reading
// post-handshake messages; the second byte sets how many bytes the transport hands out per call.
// No sanitizer report, no leak, no endless loop, and every failure is -1 with an error code.
#include <cerrno>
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
#include "vrix/vrix_quic_support.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"

namespace {

struct Fixture {
    Fixture()
    {
        vrix_in_unit_test_set(true);
        if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0 || vrix_extension_type_init() != 0) {
            abort();
        }
    }
};

void expect(long rc)
{
    if (rc < -1 || (rc == -1 && vrix_errno == 0)) {
        abort();
    }
}

struct Source {
    const uint8_t *data;
    size_t size;
    size_t chunk;
};

// Hands out a few bytes at a time; an exhausted source would block.
int fuzz_recv(void *ctx, uint8_t *buf, uint32_t len)
{
    auto *s = static_cast<Source *>(ctx);
    if (s->size == 0) {
        errno = EAGAIN;
        return -1;
    }
    size_t n = len < s->chunk ? len : s->chunk;
    n = n < s->size ? n : s->size;
    memcpy(buf, s->data, n);
    s->data += n;
    s->size -= n;
    return (int) n;
}

int fuzz_send(void *, const uint8_t *, uint32_t len)
{
    return (int) len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    if (size < 2) {
        return 0;
    }
    const bool server = (data[0] & 1) == 0;
    Source source = { data + 2, size - 2, size_t(data[1] % 64) + 1 };

    vrix_config *config = vrix_config_new_minimal();
    if (config == nullptr || vrix_config_enable_quic(config) != 0
            || vrix_config_set_session_tickets_onoff(config, data[0] & 2 ? 1 : 0) != 0) {
        abort();
    }
    vrix_connection *conn = vrix_connection_new(server ? VRIX_SERVER : VRIX_CLIENT);
    if (conn == nullptr || vrix_connection_set_config(conn, config) != 0
            || vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING) != 0
            || vrix_connection_set_recv_cb(conn, fuzz_recv) != 0 || vrix_connection_set_recv_ctx(conn, &source) != 0
            || vrix_connection_set_send_cb(conn, fuzz_send) != 0) {
        abort();
    }
    vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
    // Every call that does not fail for good takes at least one byte, so the loops end.
    for (size_t calls = 0; calls <= size + 1; calls++) {
        int rc;
        if (server) {
            rc = vrix_negotiate(conn, &blocked);
        } else {
            conn->actual_protocol_version = VRIX_TLS13;
            rc = vrix_recv_quic_post_handshake_message(conn, &blocked);
        }
        expect(rc);
        if (rc == 0 && server) {
            break;
        }
        if (rc < 0 && (vrix_errno != VRIX_ERR_IO_BLOCKED || source.size == 0)) {
            break;
        }
    }
    if (vrix_connection_free(conn) != 0 || vrix_config_free(config) != 0) {
        abort();
    }
    return 0;
}
