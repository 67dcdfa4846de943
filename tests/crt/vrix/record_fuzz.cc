// The record layer and the extension parser on arbitrary bytes. The first byte picks the target:
// one record parsed under a chosen suite and version, a stream of records read through vrix_recv
// from an in-memory transport that hands out a few bytes at a time, or an extension block. No
// sanitizer report, no leak, and every failure is -1 with an error code.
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
#include "vrix/vrix_record.h"
#include "vrix/vrix_safety.h"

namespace {

// Brings up the library once per process: the entry point holds it as a static local, so the
// constructor runs on the first input only. A failed step aborts, so that inputs are not run
// against a half-initialised library.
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

// Accepts zero, a positive count, or -1 with an error code set; a value below -1 or a -1 without a
// code aborts, which the fuzzer reports as a crash.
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

int fuzz_recv(void *ctx, uint8_t *buf, uint32_t len)
{
    auto *s = static_cast<Source *>(ctx);
    if (s->size == 0) {
        return 0;
    }
    // The smallest of the request, the chunk and what is left wins: a request for 5 with chunk 3
    // and 2 bytes left returns 2. The next call then returns 0, the end of the stream.
    size_t n = len < s->chunk ? len : s->chunk;
    n = n < s->size ? n : s->size;
    memcpy(buf, s->data, n);
    s->data += n;
    s->size -= n;
    return (int) n;
}

const uint16_t suites[] = { 0x1301, 0x1303, 0xC02F, 0xCCA8, 0xC028, 0x000A, 0x0005, 0x002F };

// Keys every direction of the connection for one suite, so that records reach the decryption.
void key_up(vrix_connection *conn, uint8_t pick)
{
    // With eight suites the low three bits of pick choose one: 0x43 gives 67 % 8 = 3, which is
    // 0xCCA8.
    uint16_t value = suites[pick % (sizeof(suites) / sizeof(suites[0]))];
    uint8_t v[2] = { uint8_t(value >> 8), uint8_t(value) };
    vrix_cipher_suite *suite = nullptr;
    if (vrix_cipher_suite_from_iana(v, 2, &suite) != 0 || suite->record_alg == nullptr) {
        abort();
    }
    const vrix_cipher *cipher = suite->record_alg->cipher;
    uint8_t key[32] = { 7 };
    uint8_t mac_key[48] = { 9 };
    // The length comes from the cipher, so key must stay at least as long as the largest key among
    // the listed suites.
    vrix_blob k = { key, cipher->key_material_size, 0, 0 };
    conn->secure->cipher_suite = suite;
    // Only the client key is filled, because the connection is a server and reads with the
    // client's keys.
    if (cipher->init(&conn->secure->client_key) != 0 || cipher->set_decryption_key(&conn->secure->client_key, &k) != 0) {
        abort();
    }
    uint8_t mac_size = 0;
    vrix_hmac_digest_size(suite->record_alg->hmac_alg, &mac_size);
    if (cipher->kind == VRIX_COMPOSITE) {
        cipher->io.comp.set_mac_write_key(&conn->secure->client_key, mac_key, cipher->io.comp.mac_key_size);
    } else if (suite->record_alg->hmac_alg != VRIX_HMAC_NONE) {
        vrix_hmac_init(&conn->secure->client_record_mac, suite->record_alg->hmac_alg, mac_key, mac_size);
    }
    // Done last, so reading moves to the secure parameters only once the cipher and MAC state are
    // ready.
    conn->client = conn->secure;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    if (size < 3) {
        return 0;
    }
    uint8_t target = data[0] % 3;
    uint8_t pick = data[1];
    // Gives 30 to 34; a third byte of 9 gives 30 + 4 = 34, TLS 1.3.
    uint8_t version = uint8_t(30 + data[2] % 5);
    data += 3;
    size -= 3;

    if (target == 2) {
        vrix_blob b = { const_cast<uint8_t *>(data), (uint32_t) size, 0, 0 };
        vrix_stuffer in = {};
        vrix_stuffer_init_written(&in, &b);
        vrix_parsed_extensions_list list = {};
        expect(vrix_extension_list_parse(&in, &list));
        return 0;
    }

    vrix_connection *conn = vrix_connection_new(VRIX_SERVER);
    if (conn == nullptr) {
        abort();
    }
    vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING);
    conn->actual_protocol_version = version;
    conn->actual_protocol_version_established = (pick & 0x80) != 0;
    if (pick & 0x40) {
        key_up(conn, pick);
    }
    // The low four bits of pick set the chunk, 1 to 16 bytes, and overlap the suite choice: 0x43
    // reads 4 bytes at a time. The connection reaches this local through its callback context, so
    // it must stay in scope until the last read.
    Source source = { data, size, size_t(1 + (pick & 0x0F)) };
    vrix_connection_set_recv_cb(conn, fuzz_recv);
    vrix_connection_set_recv_ctx(conn, &source);
    if (target == 0) {
        uint8_t type = 0;
        int sslv2 = 0;
        for (int i = 0; i < 64; i++) {
            int rc = vrix_read_full_record(conn, &type, &sslv2);
            expect(rc);
            if (rc != 0) {
                break;
            }
            // The parsed record has to be cleared before the next one is read into the same
            // connection.
            vrix_record_wipe(conn);
        }
    } else {
        uint8_t buf[512];
        vrix_blocked_status blocked = VRIX_NOT_BLOCKED;
        for (int i = 0; i < 64; i++) {
            ssize_t n = vrix_recv(conn, buf, sizeof(buf), &blocked);
            expect(n);
            if (n <= 0) {
                break;
            }
        }
    }
    if (vrix_connection_free(conn) != 0) {
        abort();
    }
    return 0;
}
