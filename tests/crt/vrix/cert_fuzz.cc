// The certificate readers on arbitrary bytes: DER certificates and their summaries, PEM
// chains loaded without a key, PEM trust bundles, and a peer's signature-scheme list. No
// sanitizer report, no leak, and a loaded chain's sizes agree with its certificates.
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "vrix/vrix_certificate.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_libcrypto.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_signature_scheme.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_x509_validator.h"

namespace {

// The constructor is the one-time library set-up; it runs when the static object in the entry
// point is first reached, before any reader.
struct Fixture {
    Fixture()
    {
        vrix_in_unit_test_set(true);
        vrix_mem_init();
        vrix_hash_algorithms_init();
    }
};

// Summarises the certificate only when it parses. What the calls return does not matter; the run
// fails only on a crash, a sanitizer report or a leak.
void der_certificate(const uint8_t *data, size_t size)
{
    vrix_blob blob = { const_cast<uint8_t *>(data), static_cast<uint32_t>(size), 0, 0 };
    X509 *cert = nullptr;
    if (vrix_openssl_x509_parse(&blob, &cert) == 0) {
        vrix_cert_info info = {};
        (void) vrix_openssl_x509_get_cert_info(cert, &info);
    }
    // Runs on both paths: the pointer starts null, and X509_free does nothing with null.
    X509_free(cert);
}

void pem_chain(const uint8_t *data, size_t size)
{
    vrix_cert_chain_and_key *pair = vrix_cert_chain_and_key_new();
    if (pair == nullptr) {
        abort();
    }
    // The loader takes a writable pointer, and a fuzz target must leave its input unchanged, so it
    // gets a copy.
    std::string copy(reinterpret_cast<const char *>(data), size);
    if (vrix_cert_chain_and_key_load_public_pem_bytes(pair, reinterpret_cast<uint8_t *>(copy.data()),
                                                      static_cast<uint32_t>(copy.size()))
            == 0) {
        uint32_t total = 0;
        for (const vrix_cert *c = pair->cert_chain->head; c != nullptr; c = c->next) {
            // Every certificate counts with a 3-byte length prefix, so two of 500 and 700 bytes
            // must give a chain_size of 1206.
            total += 3 + c->raw.size;
        }
        if (total != pair->cert_chain->chain_size) {
            abort();
        }
        // The name is cut from the front of the same input, 0 to 63 bytes long; a 130-byte input
        // gives 2. Match and no match are both fine, only an error aborts.
        vrix_blob name = { reinterpret_cast<uint8_t *>(copy.data()), static_cast<uint32_t>(copy.size() % 64), 0, 0 };
        if (vrix_cert_chain_and_key_matches_dns_name(pair, &name) < 0) {
            abort();
        }
    }
    if (vrix_cert_chain_and_key_free(pair) != 0) {
        abort();
    }
}

void trust_bundle(const uint8_t *data, size_t size)
{
    // The string supplies the terminator the input lacks. The reader gets a C string, so input
    // after an embedded zero byte does not count.
    std::string text(reinterpret_cast<const char *>(data), size);
    vrix_x509_trust_store store = {};
    (void) vrix_x509_trust_store_add_pem(&store, text.c_str());
    (void) vrix_x509_trust_store_wipe(&store);
}

void scheme_list(const uint8_t *data, size_t size)
{
    vrix_blob blob = { const_cast<uint8_t *>(data), static_cast<uint32_t>(size), 0, 0 };
    vrix_stuffer in = {};
    vrix_stuffer_init_written(&in, &blob);
    vrix_sig_scheme_list list = {};
    (void) vrix_recv_supported_sig_scheme_list(&in, &list);
    // Checked whether the list was accepted or refused: neither outcome may overfill the list or
    // read past the written bytes.
    if (list.len > VRIX_MAX_NUM_SIGNATURE_SCHEMES || in.read_cursor > in.write_cursor) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A function-local static is built on the first call only, so later inputs reuse the
    // initialised library.
    static Fixture fixture;
    if (size == 0) {
        return 0;
    }
    // The first byte picks the reader.
    const uint8_t *rest = data + 1;
    const size_t rest_size = size - 1;
    // A leading byte of 6, for instance, gives 6 % 4 = 2 and goes to the trust bundle reader.
    switch (data[0] % 4) {
        case 0: der_certificate(rest, rest_size); break;
        case 1: pem_chain(rest, rest_size); break;
        case 2: trust_bundle(rest, rest_size); break;
        default: scheme_list(rest, rest_size); break;
    }
    return 0;
}
