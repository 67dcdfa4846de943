// The peer certificate-chain validator on arbitrary certificate_list bodies: with validation
// off, and on against an empty trust store, as a TLS 1.2 or 1.3 client or server. No sanitizer
// report, no leak, and a chain reported as validated always yields the peer accessors' answers.
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_init.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_x509_validator.h"

namespace {

struct Fixture {
    vrix_config *checking = nullptr;
    vrix_config *trusting = nullptr;
    Fixture()
    {
        vrix_in_unit_test_set(true);
        if (vrix_init() != 0) {
            abort();
        }
        checking = vrix_config_new_minimal();
        trusting = vrix_config_new_minimal();
        if (checking == nullptr || trusting == nullptr || vrix_config_set_cipher_preferences(checking, "default") != 0
                || vrix_config_set_cipher_preferences(trusting, "default") != 0
                || vrix_config_disable_x509_verification(trusting) != 0) {
            abort();
        }
        // A store with no anchors: every path ends untrusted, after all the reading.
        checking->trust_store.trust_store = X509_STORE_new();
        if (checking->trust_store.trust_store == nullptr) {
            abort();
        }
    }
};

void validate(vrix_config *config, vrix_mode mode, uint8_t version, const uint8_t *data, size_t size)
{
    vrix_connection *conn = vrix_connection_new(mode);
    if (conn == nullptr || vrix_connection_set_config(conn, config) != 0) {
        abort();
    }
    strcpy(conn->server_name, "fuzz.test");
    conn->actual_protocol_version = version;
    vrix_pkey key = {};
    int type = 0;
    uint8_t *copy = static_cast<uint8_t *>(malloc(size + 1));
    memcpy(copy, data, size);
    const int rc = vrix_x509_validator_validate_cert_chain(&conn->x509_validator, conn, copy, (uint32_t) size, &type,
                                                           &key);
    if (rc < -1 || (rc == -1 && vrix_errno == 0)) {
        abort();
    }
    if (vrix_x509_validator_is_cert_chain_validated(&conn->x509_validator)) {
        vrix_cert_chain_and_key *chain = vrix_cert_chain_and_key_new();
        if (chain == nullptr) {
            abort();
        }
        (void) vrix_connection_get_peer_cert_chain(conn, chain);
        (void) vrix_cert_chain_and_key_free(chain);
    }
    free(copy);
    if (vrix_pkey_free(&key) != 0 || vrix_connection_free(conn) != 0) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    if (size == 0) {
        return 0;
    }
    // The first byte picks validation, role and version.
    const uint8_t pick = data[0];
    vrix_config *config = (pick & 1) ? fixture.trusting : fixture.checking;
    const vrix_mode mode = (pick & 2) ? VRIX_SERVER : VRIX_CLIENT;
    const uint8_t version = (pick & 4) ? VRIX_TLS13 : VRIX_TLS12;
    validate(config, mode, version, data + 1, size - 1);
    return 0;
}
