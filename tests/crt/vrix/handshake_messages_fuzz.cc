// The readers of the server's handshake messages and of the client's authentication messages on
// arbitrary bodies, in either role they run in and at TLS 1.2 or 1.3. The first byte picks the
// reader and the version. No sanitizer report, no leak, and every failure is -1 with an error
// code.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake_messages.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_x509_validator.h"

namespace {

// Set-up shared by all inputs: the library tables and one cipher suite for each version. A failed
// step aborts, since no result after it would mean anything.
struct Fixture {
    vrix_cipher_suite *tls12 = nullptr;
    vrix_cipher_suite *tls13 = nullptr;
    Fixture()
    {
        vrix_in_unit_test_set(true);
        if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0 || vrix_extension_type_init() != 0) {
            abort();
        }
        const uint8_t ecdhe[2] = { 0xC0, 0x2B };
        const uint8_t aes[2] = { 0x13, 0x01 };
        if (vrix_cipher_suite_from_iana(ecdhe, 2, &tls12) != 0 || vrix_cipher_suite_from_iana(aes, 2, &tls13) != 0) {
            abort();
        }
    }
};

// The contract for each reader: 0, or exactly -1 with an error code set. Anything else aborts,
// which the fuzzer records as a crash.
void expect(int rc)
{
    if (rc != 0 && (rc != -1 || vrix_errno == 0)) {
        abort();
    }
}

// mode is the role the connection is created in; it must fit the reader, whose state depends on
// the side it runs on.
struct Reader {
    vrix_mode mode;
    int (*read)(vrix_connection *);
};

// Adapts the two-argument ticket reader to the table's signature by handing it the handshake
// buffer.
int nst13(vrix_connection *conn)
{
    return vrix_tls13_server_nst_recv(conn, &conn->handshake.io);
}

const Reader readers[] = {
    { VRIX_CLIENT, vrix_server_hello_recv },
    { VRIX_CLIENT, vrix_server_cert_recv },
    { VRIX_CLIENT, vrix_cert_req_recv },
    { VRIX_CLIENT, vrix_tls13_cert_req_recv },
    { VRIX_CLIENT, vrix_server_key_recv },
    { VRIX_CLIENT, vrix_server_done_recv },
    { VRIX_CLIENT, vrix_encrypted_extensions_recv },
    { VRIX_CLIENT, vrix_server_finished_recv },
    { VRIX_CLIENT, vrix_tls13_server_finished_recv },
    { VRIX_CLIENT, vrix_tls13_cert_verify_recv },
    { VRIX_CLIENT, vrix_server_nst_recv },
    { VRIX_CLIENT, nst13 },
    { VRIX_SERVER, vrix_client_cert_recv },
    { VRIX_SERVER, vrix_client_cert_verify_recv },
    { VRIX_SERVER, vrix_client_finished_recv },
    { VRIX_SERVER, vrix_tls13_client_finished_recv },
    { VRIX_SERVER, vrix_tls13_cert_verify_recv },
};
constexpr unsigned reader_count = sizeof(readers) / sizeof(readers[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built on the first input only and kept for the life of the process.
    static Fixture fixture;
    if (size < 1) {
        return 0;
    }
    // The low seven bits choose the reader modulo the 17 rows and the top bit the version: 0x83
    // gives row 3 at TLS 1.3, and 0x13 (19) gives row 2 at TLS 1.2. Inserting a row changes what
    // saved inputs reach.
    const Reader &reader = readers[(data[0] & 0x7F) % reader_count];
    const bool tls13 = (data[0] & 0x80) != 0;
    vrix_connection *conn = vrix_connection_new(reader.mode);
    if (conn == nullptr) {
        abort();
    }
    conn->secure->cipher_suite = tls13 ? fixture.tls13 : fixture.tls12;
    conn->actual_protocol_version = tls13 ? VRIX_TLS13 : VRIX_TLS12;
    conn->client_protocol_version = tls13 ? VRIX_TLS13 : VRIX_TLS12;
    // No handshake has run to set this; TLS 1.2 verify data is 12 bytes long.
    conn->handshake.finished_len = 12;
    // Chains are read to their leaf key without a trust store.
    vrix_x509_validator_wipe(&conn->x509_validator);
    vrix_x509_validator_init_no_x509_validation(&conn->x509_validator);
    // The rest of the input is the message body, empty when only the selector byte was given.
    if (vrix_stuffer_write_bytes(&conn->handshake.io, data + 1, uint32_t(size - 1)) != 0) {
        abort();
    }
    expect(reader.read(conn));
    // The suite was planted without any keys being set up, so the null suite goes back before the
    // connection is freed.
    conn->secure->cipher_suite = &vrix_null_cipher_suite;
    if (vrix_connection_free(conn) != 0) {
        abort();
    }
    return 0;
}
