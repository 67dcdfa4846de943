/*
 * Tests the TLS extensions that carry certificate data: the authorities list, OCSP status and
 * signed certificate timestamps. Extensions are written to a scratch buffer and compared as hex,
 * and bodies are passed straight to a receive handler, so a server's output can be fed to a client
 * without a handshake. The expected authorities come from python's cryptography package, the other
 * bytes from constants. Within a test, configurations, connections and the certificate chain keep
 * state from step to step, so the order of the steps matters.
 */
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_certificate.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_mem.h"

namespace {

class CertExtensions : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_extension_type_init(), 0);
    }
};

// Returns the extension as hex with its 4-byte header of type and length, or an empty string when
// the type decides not to send. The result of the send goes to rc, so a caller can tell a failure
// from nothing to send.
std::string sent(const vrix_extension_type *type, vrix_connection *conn, int *rc)
{
    vrix_stuffer out = {};
    EXPECT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
    *rc = vrix_extension_send(type, conn, &out);
    std::string hex = to_hex(out.blob.data, out.write_cursor);
    EXPECT_EQ(vrix_stuffer_free(&out), 0);
    return hex;
}

// Takes the body without type and length and calls the handler directly. The vector ends with this
// function, so what the connection keeps must be its own copy; the tests read it afterwards.
int received(const vrix_extension_type *type, vrix_connection *conn, const std::string &hex)
{
    std::vector<uint8_t> body = from_hex(hex);
    vrix_blob b = { body.data(), (uint32_t) body.size(), 0, 0 };
    vrix_stuffer in = {};
    EXPECT_EQ(vrix_stuffer_init_written(&in, &b), 0);
    return type->recv(conn, &in);
}

// Self-signed CA certificates with long, distinct subjects, made by openssl.
std::vector<std::string> make_cas(int count)
{
    std::string dir = run_command("mktemp -d");
    dir.erase(dir.find_last_not_of("\n") + 1);
    // 60 letters plus an index of one or two digits stay within the 64 characters X.509 allows for
    // this field. Twelve of them make a subject of nearly 900 bytes, so 24 certificates exceed
    // 20,000 bytes.
    std::string ou(60, 'u');
    // The shell expands $i inside the double quotes of the command below, which gives each
    // certificate its own name.
    std::string subject = "/CN=ca-$i";
    for (int k = 0; k < 12; k++) {
        subject += "/OU=" + ou + std::to_string(k);
    }
    // Private keys are thrown away, as the tests need the subjects and sign nothing.
    run_command("cd " + dir + " && for i in $(seq 1 " + std::to_string(count) +
                "); do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null -days 2 "
                "-subj \"" + subject + "\" -out ca$i.pem 2>/dev/null || exit 1; done");
    std::vector<std::string> pems;
    // Read back by number, so that position i here matches position i in the expected names.
    for (int i = 1; i <= count; i++) {
        pems.push_back(run_command("cat " + dir + "/ca" + std::to_string(i) + ".pem"));
    }
    run_command("rm -rf " + dir);
    return pems;
}

// The authorities list: u16 length and the subject DER of each certificate, as python's
// cryptography encodes them; past 20,000 bytes the list is refused and the old one kept.
TEST_F(CertExtensions, AuthoritiesComeFromTheTrustStore)
{
    std::vector<std::string> pems = make_cas(24);
    ASSERT_EQ(pems.size(), 24u);
    std::string all;
    for (auto &p : pems) {
        all += p;
    }
    std::string expected = run_python(R"(
import sys
from cryptography import x509
pems = sys.stdin.read().split('-----END CERTIFICATE-----')
out = []
for p in pems:
    if 'BEGIN' not in p:
        continue
    der = x509.load_pem_x509_certificate((p + '-----END CERTIFICATE-----\n').strip().encode()).subject.public_bytes()
    out.append(len(der).to_bytes(2, 'big').hex() + der.hex())
print(' '.join(out))
)", all);
    std::vector<std::string> names;
    size_t at = 0;
    // The final newline has to go first, or it would stay attached to the last name.
    expected.erase(expected.find_last_not_of("\n") + 1);
    while (at < expected.size()) {
        size_t end = expected.find(' ', at);
        names.push_back(expected.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? expected.size() : end + 1;
    }
    ASSERT_EQ(names.size(), 24u);
    // As many certificates as fit in 20,000 bytes, in the order they were added.
    size_t fit = 0, total = 0;
    // Names are hex, two digits a byte, and include their 2-byte length, so half the string is
    // what an entry adds to the list.
    while (fit < names.size() && total + names[fit].size() / 2 <= 20000) {
        total += names[fit].size() / 2;
        fit++;
    }
    // At least one certificate must be left over, because pems[fit] is used further down to pass
    // the limit.
    ASSERT_LT(fit, 24u);

    // No store: nothing to do. Then as many certificates as fit.
    Config config;
    EXPECT_VRIX_OK(vrix_config_set_cert_authorities_from_trust_store(config));
    EXPECT_EQ(config->cert_authorities.size, 0u);
    for (size_t i = 0; i < fit; i++) {
        ASSERT_EQ(vrix_config_add_pem_to_trust_store(config, pems[i].c_str()), 0);
    }
    EXPECT_VRIX_OK(vrix_config_set_cert_authorities_from_trust_store(config));
    std::string list = to_hex(config->cert_authorities.data, config->cert_authorities.size);
    EXPECT_EQ(list.size() / 2, total);
    for (size_t i = 0; i < fit; i++) {
        // Names are looked up anywhere in the list, so its order is not tested; the size
        // comparison above rules out extra entries.
        EXPECT_NE(list.find(names[i]), std::string::npos) << i;
    }

    // The server sends it in a CertificateRequest; a client with a certificate callback keeps it.
    Conn server(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(server, config), 0);
    server->actual_protocol_version = VRIX_TLS13;
    int rc = 0;
    std::string ext = sent(&vrix_cert_authorities_extension, server, &rc);
    EXPECT_EQ(rc, 0);
    char head[13];
    // Type 0x002f, then the extension length, then the list length, which is 2 less as it does not
    // count itself. A total of at most 20,000 fits in four hex digits, so the text is 12
    // characters and a terminator.
    snprintf(head, sizeof(head), "002f%04zx%04zx", total + 2, total);
    ASSERT_GT(ext.size(), 12u);
    EXPECT_EQ(ext.substr(0, 12), head);
    EXPECT_TRUE(ext.substr(12) == list);

    Config client_config;
    Conn client(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(client, client_config), 0);
    // Drops the type and extension length, leaving the list length and list that the handler
    // reads.
    std::string body = ext.substr(8);
    EXPECT_VRIX_OK(received(&vrix_cert_authorities_extension, client, body));
    EXPECT_EQ(client->cert_authorities.size, 0u);  // no callback: ignored
    // The plus turns the lambda into an ordinary function pointer, which reinterpret_cast can then
    // convert.
    client_config->cert_request_cb = reinterpret_cast<vrix_generic_callback>(+[]() { return 0; });
    EXPECT_VRIX_OK(received(&vrix_cert_authorities_extension, client, body));
    EXPECT_TRUE(to_hex(client->cert_authorities.data, client->cert_authorities.size) == list);
    // One byte after the list makes the body longer than its inner length says, and it is refused.
    EXPECT_VRIX_FAIL(received(&vrix_cert_authorities_extension, client, body + "00"), VRIX_ERR_SAFETY);
    // A client never sends the list.
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 16), 0);
    EXPECT_VRIX_FAIL(vrix_cert_authorities_send(client, &out), VRIX_ERR_SAFETY);
    EXPECT_EQ(vrix_stuffer_free(&out), 0);

    // One more certificate passes 20,000 bytes.
    ASSERT_EQ(vrix_config_add_pem_to_trust_store(config, pems[fit].c_str()), 0);
    EXPECT_VRIX_FAIL(vrix_config_set_cert_authorities_from_trust_store(config), VRIX_ERR_TOO_MANY_CAS);
    EXPECT_TRUE(to_hex(config->cert_authorities.data, config->cert_authorities.size) == list);

    // A store holding the system's anchors is refused.
    config->trust_store.loaded_system_certs = 1;
    EXPECT_VRIX_FAIL(vrix_config_set_cert_authorities_from_trust_store(config), VRIX_ERR_INVALID_STATE);
    config->trust_store.loaded_system_certs = 0;
}

TEST_F(CertExtensions, StatusRequestAndTimestamps)
{
    Config config;
    Conn client(VRIX_CLIENT);
    ASSERT_EQ(vrix_connection_set_config(client, config), 0);
    int rc = 0;
    // Nothing goes out until the connection asks for a status.
    EXPECT_EQ(sent(&vrix_client_cert_status_request_extension, client, &rc), "");
    client->request_ocsp_status = 1;
    // RFC 6066: status_type ocsp, empty responder_id_list, empty request_extensions.
    EXPECT_EQ(sent(&vrix_client_cert_status_request_extension, client, &rc), "000500050100000000");
    EXPECT_EQ(sent(&vrix_client_sct_list_extension, client, &rc), "");
    config->ct_type = VRIX_CT_SUPPORT_REQUEST;
    EXPECT_EQ(sent(&vrix_client_sct_list_extension, client, &rc), "00120000");

    struct {
        const char *body;
        // The first request is well formed, the second is one byte short and the third has another
        // type. The bad ones raise no error but leave status_type at 0. A new server for each
        // keeps an earlier value from carrying over.
        uint8_t status_type;
    } requests[] = { { "0100000000", 1 }, { "01000000", 0 }, { "0200000000", 0 } };
    for (auto &r : requests) {
        Conn server(VRIX_SERVER);
        EXPECT_VRIX_OK(received(&vrix_client_cert_status_request_extension, server, r.body));
        EXPECT_EQ(server->status_type, r.status_type) << r.body;
    }

    // The server acknowledges and staples only with a response on its chain.
    vrix_cert_chain_and_key *chain = vrix_cert_chain_and_key_new();
    ASSERT_NE(chain, nullptr);
    Conn server(VRIX_SERVER);
    // Set directly, as if a client had asked; what is left to decide is whether the chain has a
    // response.
    server->status_type = 1;
    server->handshake_params.our_chain_and_key = chain;
    EXPECT_FALSE(vrix_cert_status_response_should_send(server));
    EXPECT_FALSE(vrix_cert_status_should_send(server));
    const uint8_t response[] = { 0x30, 0x03, 0x0a, 0x01, 0x00 };
    ASSERT_EQ(vrix_cert_chain_and_key_set_ocsp_data(chain, response, sizeof(response)), 0);
    EXPECT_TRUE(vrix_cert_status_response_should_send(server));
    EXPECT_TRUE(vrix_cert_status_should_send(server));
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 16), 0);
    EXPECT_VRIX_OK(vrix_cert_status_send(server, &out));
    std::string stapled = to_hex(out.blob.data, out.write_cursor);
    // Type 1, a 3-byte length of 5, then the response unchanged.
    EXPECT_EQ(stapled, "0100000530030a0100");
    EXPECT_EQ(vrix_stuffer_free(&out), 0);

    // The client keeps the stapled response; a length past the body is refused.
    client->x509_validator.check_stapled_ocsp = 0;
    EXPECT_VRIX_OK(received(&vrix_cert_status_extension, client, stapled));
    EXPECT_EQ(client->status_type, 1);
    EXPECT_EQ(to_hex(client->status_response.data, client->status_response.size), "30030a0100");
    // The length says 6 but 5 bytes follow.
    EXPECT_VRIX_FAIL(received(&vrix_cert_status_extension, client, "0100000630030a0100"), VRIX_ERR_SAFETY);
    Conn other(VRIX_CLIENT);
    other->x509_validator.check_stapled_ocsp = 0;
    EXPECT_VRIX_OK(received(&vrix_cert_status_extension, other, "02"));  // another type: ignored
    EXPECT_EQ(other->status_type, 0);
    // A configuration that checks stapled responses accepts none before the chain is verified.
    other->x509_validator.check_stapled_ocsp = 1;
    EXPECT_VRIX_FAIL(received(&vrix_cert_status_extension, other, stapled), VRIX_ERR_INVALID_CERT_STATE);
    // The acknowledgement has an empty body, and after it status_type is 1.
    EXPECT_VRIX_OK(received(&vrix_cert_status_response_extension, other, ""));
    EXPECT_EQ(other->status_type, 1);

    // Timestamps: sent when asked for and present; an empty list from a server is refused.
    EXPECT_FALSE(vrix_server_sct_list_should_send(server));
    // An empty request body is the whole request. The server still has nothing to send until the
    // chain gets a list.
    EXPECT_VRIX_OK(received(&vrix_client_sct_list_extension, server, ""));
    EXPECT_FALSE(vrix_server_sct_list_should_send(server));
    // A list of 3 bytes holding one entry: a 2-byte length of 1, then 0xAA. It is sent as stored,
    // without a further wrapper.
    const uint8_t scts[] = { 0x00, 0x03, 0x00, 0x01, 0xAA };
    ASSERT_EQ(vrix_cert_chain_and_key_set_sct_list(chain, scts, sizeof(scts)), 0);
    EXPECT_TRUE(vrix_server_sct_list_should_send(server));
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 16), 0);
    EXPECT_VRIX_OK(vrix_server_sct_list_send(server, &out));
    EXPECT_EQ(to_hex(out.blob.data, out.write_cursor), "00030001aa");
    EXPECT_EQ(vrix_stuffer_free(&out), 0);
    EXPECT_VRIX_OK(received(&vrix_server_sct_list_extension, client, "00030001aa"));
    EXPECT_EQ(to_hex(client->ct_response.data, client->ct_response.size), "00030001aa");
    EXPECT_VRIX_FAIL(received(&vrix_server_sct_list_extension, client, ""), VRIX_ERR_BAD_MESSAGE);

    // The CertificateRequest's own status_request is empty and sent when we want a status.
    EXPECT_EQ(sent(&vrix_server_cert_status_request_extension, client, &rc), "00050000");

    // The server connection outlives the chain, so its borrowed pointer is cleared before the
    // chain is freed.
    server->handshake_params.our_chain_and_key = nullptr;
    EXPECT_EQ(vrix_cert_chain_and_key_free(chain), 0);
}

}  // namespace
