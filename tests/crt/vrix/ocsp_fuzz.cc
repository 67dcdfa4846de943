// The stapled-OCSP reader on arbitrary bytes: a client that has just validated a fixed chain (a
// leaf for "good.test" under one root) checks the input as the server's stapled response. The
// first byte moves the clock forward from the seeds' thisUpdate in steps of a minute, so expired
// and not-yet-valid windows are reached too; the rest is the DER response.
// No sanitizer report, no leak, and every failure is -1 with an error code.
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
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_stuffer_text.h"
#include "vrix/vrix_x509_validator.h"

namespace {

// Goes into the trust store as PEM text; kLeaf must verify under it, or the Fixture constructor
// aborts before the first input is tried.
const char kRoot[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBmDCCAT+gAwIBAgIUJ63XNJgfRU3BXOVeqiJTaDtIo08wCgYIKoZIzj0EAwIw\n"
    "GTEXMBUGA1UEAwwORnV6ei1PY3NwLVJvb3QwIBcNMjYxMjE3MTI0NjAzWhgPMjEy\n"
    "NjExMjMxMjQ2MDNaMBkxFzAVBgNVBAMMDkZ1enotT2NzcC1Sb290MFkwEwYHKoZI\n"
    "zj0CAQYIKoZIzj0DAQcDQgAE8f5OmU7oFkTHvvWEzGvAOJeTk9Q28QP5AddLt5/M\n"
    "hV3SEunRBwlej8mcBquUY8gwes34wanp1+Vlys3rwqYQY6NjMGEwHQYDVR0OBBYE\n"
    "FHLv7fB8S6DSh3KsNTpPRpOru+GeMB8GA1UdIwQYMBaAFHLv7fB8S6DSh3KsNTpP\n"
    "RpOru+GeMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgGGMAoGCCqGSM49\n"
    "BAMCA0cAMEQCIERWV9oWoFbi2QLK7zoTgE5bHdJSbZQYtX2uSjbWpkQ6AiBer/hb\n"
    "XepnoZTeeNk9/VdsAsLyIwn9xWOleNnyixUEcQ==\n"
    "-----END CERTIFICATE-----\n";

const char kLeaf[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBqDCCAU+gAwIBAgIUf5TxUjCIaieucIYggDzN+dxYDbMwCgYIKoZIzj0EAwIw\n"
    "GTEXMBUGA1UEAwwORnV6ei1PY3NwLVJvb3QwIBcNMjYxMjE3MTI0NjA0WhgPMjEy\n"
    "NjExMjMxMjQ2MDRaMBQxEjAQBgNVBAMMCWdvb2QudGVzdDBZMBMGByqGSM49AgEG\n"
    "CCqGSM49AwEHA0IABGhJCppqtB5ZjE1xRP/UxZcrNaSpg5eRvI9jQt5Wl9tv1SPG\n"
    "ODVbT9k0h+oq4wb1/40ZXsuLCppInxMgv8gxOOujeDB2MAkGA1UdEwQCMAAwFAYD\n"
    "VR0RBA0wC4IJZ29vZC50ZXN0MBMGA1UdJQQMMAoGCCsGAQUFBwMBMB0GA1UdDgQW\n"
    "BBSvV0GxgUg7cN6mRDeFDNUkNTEZMDAfBgNVHSMEGDAWgBRy7+3wfEug0odyrDU6\n"
    "T0aTq7vhnjAKBggqhkjOPQQDAgNHADBEAiAQIOuqRppKba0ylayf2k7Rf+YA0c5H\n"
    "bdxVTbkEwbWxnwIgGXWtZj2zZr0b8VRtRzpN/8aMTS27fjRrQEZGMCvaVzQ=\n"
    "-----END CERTIFICATE-----\n";

// The seeds' responses were made at this second (thisUpdate), by `openssl ocsp`.
constexpr uint64_t kSeedThisUpdate = 1797511566;
// The clock callback reports nanoseconds, so times kept in seconds are multiplied by this.
constexpr uint64_t kSecond = 1000000000ULL;

// What clock_at reports, in nanoseconds. It starts at zero, the epoch, so it has to be set before
// the chain is validated, and it is set again for each input.
uint64_t g_now = 0;

int clock_at(void *, uint64_t *out)
{
    *out = g_now;
    return 0;
}

// Converts one PEM certificate to DER. The output stuffer writes straight into the vector's
// storage, so the vector must not be resized until the conversion is over; 4096 bytes is the upper
// limit for the DER.
std::vector<uint8_t> der_of(const char *pem)
{
    std::vector<uint8_t> out(4096);
    vrix_stuffer in {}, der {};
    vrix_blob in_blob {}, out_blob {};
    // The skip_write call counts the PEM text as already written, which is what lets the parser
    // read it from a stuffer laid over existing bytes.
    if (vrix_blob_init(&in_blob, (uint8_t *) pem, uint32_t(strlen(pem))) != 0
            || vrix_stuffer_init(&in, &in_blob) != 0 || vrix_stuffer_skip_write(&in, uint32_t(strlen(pem))) != 0
            || vrix_blob_init(&out_blob, out.data(), uint32_t(out.size())) != 0
            || vrix_stuffer_init(&der, &out_blob) != 0 || vrix_stuffer_certificate_from_pem(&in, &der) != 0) {
        abort();
    }
    // The write cursor is the DER length, so this drops the unused tail of the buffer.
    out.resize(der.write_cursor);
    return out;
}

// Setup shared by all inputs: library tables, config, connection and a verified chain. A failing
// step aborts, since results against a half-built fixture would mean nothing.
struct Fixture {
    vrix_config *config = nullptr;
    vrix_connection *conn = nullptr;
    vrix_pkey key {};
    Fixture()
    {
        vrix_in_unit_test_set(true);
        if (vrix_mem_init() != 0 || vrix_hash_algorithms_init() != 0 || vrix_config_defaults_init() != 0
                || vrix_cipher_suites_init() != 0 || vrix_security_policies_init() != 0
                || vrix_extension_type_init() != 0) {
            abort();
        }
        // Thirty seconds after the seeds' thisUpdate, the same instant that a first byte of 0
        // gives. It must come before the chain check below, which runs under this clock.
        g_now = (kSeedThisUpdate + 30) * kSecond;
        config = vrix_config_new_minimal();
        if (config == nullptr || vrix_config_set_cipher_preferences(config, "default") != 0
                || vrix_config_add_pem_to_trust_store(config, kRoot) != 0
                || vrix_config_set_wall_clock(config, clock_at, nullptr) != 0
                || vrix_config_set_check_stapled_ocsp_response(config, 1) != 0) {
            abort();
        }
        conn = vrix_connection_new(VRIX_CLIENT);
        if (conn == nullptr || vrix_connection_set_config(conn, config) != 0) {
            abort();
        }
        strncpy(conn->server_name, "good.test", sizeof(conn->server_name) - 1);
        // No handshake runs here, so the version is set by hand. In TLS 1.2 a certificate entry is
        // just a length and the DER, with no per-certificate extensions, and that is the layout
        // built below.
        conn->actual_protocol_version = VRIX_TLS12;
        std::vector<uint8_t> leaf = der_of(kLeaf);
        // Each certificate is preceded by its length in three big-endian bytes: 300 bytes would
        // give 00 01 2C.
        std::vector<uint8_t> list = { uint8_t(leaf.size() >> 16), uint8_t(leaf.size() >> 8), uint8_t(leaf.size()) };
        list.insert(list.end(), leaf.begin(), leaf.end());
        int type = 0;
        if (vrix_x509_validator_validate_cert_chain(&conn->x509_validator, conn, list.data(), uint32_t(list.size()),
                                                    &type, &key)
                != 0) {
            abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built on the first call and kept for the life of the process, so the costly chain validation
    // is done once and not per input.
    static Fixture fixture;
    if (size < 1) {
        return 0;
    }
    // Byte 0 gives thisUpdate + 30 s, 60 gives an hour and 30 s, and 255 gives 15330 s, or 4 h 15
    // min 30 s.
    g_now = (kSeedThisUpdate + 30 + uint64_t(data[0]) * 60) * kSecond;
    // Each input is checked against the same validated chain.
    fixture.conn->x509_validator.state = VRIX_X509_VALIDATOR_VALIDATED;
    // A heap copy of exactly the response's size, so that a read past its end is visible to the
    // address sanitizer. A one-byte input leaves an empty response.
    std::vector<uint8_t> response(data + 1, data + size);
    int rc = vrix_x509_validator_validate_cert_stapled_ocsp_response(&fixture.conn->x509_validator, fixture.conn,
                                                                     response.data(), uint32_t(response.size()));
    // Aborting is how a broken contract is reported to the fuzzer: a result below -1, or -1 with
    // no error code set.
    if (rc < -1 || (rc == -1 && vrix_errno == 0)) {
        abort();
    }
    // The state was put back to VALIDATED above, so success has to be accompanied by a fresh move
    // to OCSP_VALIDATED.
    if (rc == 0 && fixture.conn->x509_validator.state != VRIX_X509_VALIDATOR_OCSP_VALIDATED) {
        abort();
    }
    return 0;
}
