// ClientHello parsing on arbitrary bytes. The first byte picks the target: a free-standing
// ClientHello message read with vrix_client_hello_parse_message and every accessor, or a byte
// stream a server connection reads and processes up to its ServerHello. No sanitizer report, no
// leak, and every failure is -1 with an error code.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_client_hello.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"

namespace {

// Library state the fuzz target needs once per process. A failed step aborts, so a broken setup
// shows up as a crash instead of as inputs that all return early.
struct Fixture {
    vrix_config *config = nullptr;
    Fixture()
    {
        vrix_in_unit_test_set(true);
        if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0 || vrix_security_policies_init() != 0
                || vrix_extension_type_init() != 0) {
            abort();
        }
        config = vrix_config_new_minimal();
        if (config == nullptr || vrix_config_set_cipher_preferences(config, "default") != 0) {
            abort();
        }
    }
};

// Takes a long so that int and ssize_t results both fit. Zero and positive values pass; it aborts
// on a value below -1, or on -1 while vrix_errno is 0.
void expect(long rc)
{
    if (rc < -1 || (rc == -1 && vrix_errno == 0)) {
        abort();
    }
}

struct Source {
    const uint8_t *data;
    size_t size;
};

// Receive callback that acts like a non-blocking socket. It hands out at most len bytes and
// advances the Source: with 5 bytes left and len 8 it returns 5, and the next call gives -1 with
// EAGAIN. Returning 0 there would look like a closed peer.
int fuzz_recv(void *ctx, uint8_t *buf, uint32_t len)
{
    auto *s = static_cast<Source *>(ctx);
    if (s->size == 0) {
        errno = EAGAIN;
        return -1;
    }
    size_t n = len < s->size ? len : s->size;
    memcpy(buf, s->data, n);
    s->data += n;
    s->size -= n;
    return (int) n;
}

// Claims the whole buffer was sent and drops it, so the server is not held up on writing.
int fuzz_send(void *, const uint8_t *, uint32_t len)
{
    return (int) len;
}

void read_everything(vrix_client_hello *ch)
{
    uint8_t buf[512];
    uint32_t n32 = 0;
    uint16_t n16 = 0;
    uint16_t groups[64];
    uint8_t version = 0;
    bool has = false;
    (void) vrix_client_hello_get_raw_message_length(ch);
    (void) vrix_client_hello_get_cipher_suites_length(ch);
    (void) vrix_client_hello_get_extensions_length(ch);
    expect(vrix_client_hello_get_random(ch, buf, sizeof buf));
    expect(vrix_client_hello_get_session_id(ch, buf, &n32, sizeof buf));
    expect(vrix_client_hello_get_compression_methods(ch, buf, sizeof buf, &n32));
    expect(vrix_client_hello_get_legacy_protocol_version(ch, &version));
    expect(vrix_client_hello_get_supported_groups(ch, groups, 64, &n16));
    expect(vrix_client_hello_get_server_name(ch, buf, sizeof buf, &n16));
    // The first five are the registered numbers of server_name, supported_groups, ALPN,
    // supported_versions and key_share.
    for (uint16_t type : { 0, 10, 16, 43, 51, 0x1234 }) {
        expect(vrix_client_hello_has_extension(ch, type, &has));
        (void) vrix_client_hello_get_extension_length(ch, type);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A function-local static is built on the first call and reused by later inputs.
    static Fixture fixture;
    if (size < 1) {
        return 0;
    }
    uint8_t target = data[0] % 2;
    data += 1;
    size -= 1;
    if (target == 0) {
        vrix_client_hello *ch = vrix_client_hello_parse_message(data, (uint32_t) size);
        // A refused message is an ordinary outcome, provided an error code was set.
        if (ch == nullptr) {
            if (vrix_errno == 0) {
                abort();
            }
            return 0;
        }
        read_everything(ch);
        if (vrix_client_hello_free(&ch) != 0) {
            abort();
        }
        return 0;
    }
    vrix_connection *server = vrix_connection_new(VRIX_SERVER);
    // The connection keeps a pointer to this local, so it has to outlive the negotiation below.
    Source source = { data, size };
    if (server == nullptr || vrix_connection_set_config(server, fixture.config) != 0
            || vrix_connection_set_blinding(server, VRIX_SELF_SERVICE_BLINDING) != 0
            || vrix_connection_set_recv_cb(server, fuzz_recv) != 0 || vrix_connection_set_recv_ctx(server, &source) != 0
            || vrix_connection_set_send_cb(server, fuzz_send) != 0) {
        abort();
    }
    vrix_blocked_status blocked;
    // Random bytes mostly end in a parse error or run out, and both come back as -1. The result is
    // therefore checked for form, not for success.
    expect(vrix_negotiate_until_message(server, &blocked, SERVER_HELLO));
    // Null when no hello was parsed. Otherwise the record belongs to the connection and goes with
    // it, so it is not freed here.
    vrix_client_hello *ch = vrix_connection_get_client_hello(server);
    if (ch != nullptr) {
        read_everything(ch);
    }
    if (vrix_connection_free(server) != 0) {
        abort();
    }
    return 0;
}
