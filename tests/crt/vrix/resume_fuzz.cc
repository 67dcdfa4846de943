// Saved sessions and tickets on arbitrary bytes. The first byte picks the target: a client
// session blob restored into a new client, a ticket opened by a server that holds one ticket key
// (the second byte chooses TLS 1.2 or 1.3), or a state read by a TLS 1.3 server. No sanitizer
// report, no leak, and every failure is -1 with an error code.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_resume.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13_secrets.h"

namespace {

// A constant time, 1700000000 s in nanoseconds, keeps key and ticket lifetimes the same on each
// run, so a failing input can be replayed.
int fixed_clock(void *, uint64_t *out)
{
    *out = 1700000000ull * 1000000000ull;
    return 0;
}

// Built once and shared by all inputs. A setup failure aborts, so the fuzzer cannot run on against
// a half-built library.
struct Fixture {
    vrix_config *config = nullptr;
    Fixture()
    {
        vrix_in_unit_test_set(true);
        if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0 || vrix_tls13_empty_transcripts_init() != 0) {
            abort();
        }
        config = vrix_config_new_minimal();
        uint8_t key[32];
        memset(key, 0x42, sizeof(key));
        // The key's start time is 10 seconds before the fixed clock, so it is already in use when
        // a ticket arrives.
        if (config == nullptr || vrix_config_set_wall_clock(config, fixed_clock, nullptr) != 0
                || vrix_config_set_session_tickets_onoff(config, 1) != 0
                || vrix_config_add_ticket_crypto_key(config, (const uint8_t *) "fuzz", 4, key, sizeof(key),
                                                     1700000000ull - 10)
                        != 0) {
            abort();
        }
    }
};

// Accepts 0 or more, or -1 with an error code. It relies on vrix_errno being cleared before the
// call, or an old code would hide a missing one.
void expect(int rc)
{
    if (rc < -1 || (rc == -1 && vrix_errno == 0)) {
        abort();
    }
}

// Splits the value into its two wire bytes, high first: 0xC02F becomes C0 2F.
vrix_cipher_suite *suite(uint16_t value)
{
    uint8_t v[2] = { uint8_t(value >> 8), uint8_t(value) };
    vrix_cipher_suite *s = nullptr;
    if (vrix_cipher_suite_from_iana(v, 2, &s) != 0) {
        abort();
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    // Two control bytes are needed; what follows them may be empty.
    if (size < 2) {
        return 0;
    }
    // For example, a first byte of 7 gives target 1, the ticket.
    const uint8_t target = data[0] % 3;
    const bool tls13 = data[1] & 1;
    data += 2;
    size -= 2;
    vrix_connection *conn = vrix_connection_new(target == 0 ? VRIX_CLIENT : VRIX_SERVER);
    if (conn == nullptr || vrix_connection_set_config(conn, fixture.config) != 0) {
        abort();
    }
    // Target 2 is TLS 1.3 whatever the second byte says, and the suite has to match the version.
    conn->actual_protocol_version = tls13 || target == 2 ? VRIX_TLS13 : VRIX_TLS12;
    conn->secure->cipher_suite = conn->actual_protocol_version == VRIX_TLS13 ? suite(0x1301) : suite(0xC02F);

    // The extra byte keeps the request above zero for empty input. Working on a copy leaves the
    // fuzzer's own buffer unchanged.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size + 1));
    if (size > 0) {
        memcpy(copy, data, size);
    }
    vrix_errno = 0;
    if (target == 0) {
        expect(vrix_connection_set_session(conn, copy, size));
    } else {
        vrix_blob blob = { copy, uint32_t(size), 0, 0 };
        vrix_stuffer in = {};
        if (vrix_stuffer_init_written(&in, &blob) != 0) {
            abort();
        }
        if (target == 1) {
            expect(vrix_resume_decrypt_session(conn, &in));
        } else {
            // The ticket is fixed; only the state beside it comes from the input.
            uint8_t ticket_bytes[4] = { 1, 2, 3, 4 };
            vrix_blob ticket = { ticket_bytes, 4, 0, 0 };
            expect(vrix_deserialize_resumption_state(conn, &ticket, &in));
        }
    }
    // Freed before the connection, so a pointer into it that the connection still used would show
    // up under a sanitizer.
    free(copy);
    if (vrix_connection_free(conn) != 0) {
        abort();
    }
    return 0;
}
