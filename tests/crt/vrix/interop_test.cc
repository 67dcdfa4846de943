/*
 * Decrypts traffic captured from a real openssl client and compares it with what that client sent.
 * The relay script supplies the randoms, the master secret and the encrypted records. The test
 * derives the key block from them, installs the client's half on a server connection that never
 * ran a handshake, and feeds the records in through a pipe. Version, suite and keys all have to be
 * in place before the first record is read, because nothing is negotiated here.
 */
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_record.h"
#include "../../support/TestHelpers.h"

namespace {

// `openssl s_client` talks to `openssl s_server` on 127.0.0.1 through a python3 relay that keeps
// the client's bytes; s_client logs its master secret. Prints the client and server randoms,
// the master secret and the client's records after its change_cipher_spec, one per line, then
// the application data it sent.
const std::string kRelayText = TEST_SCRIPT("interop_relay.py");
const char *kRelay = kRelayText.c_str();

// One suite at one protocol version. The three lengths are in bytes and cut up the key block;
// mac_len is 0 for the AEAD suites, which have no separate MAC key.
struct InteropCase {
    const char *cipher;
    const char *version_flag;
    uint16_t suite;
    uint8_t version;
    uint32_t mac_len, key_len, iv_len;
};

class OpensslRecords : public TlsTest, public ::testing::WithParamInterface<InteropCase> {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the cipher suites are
        // initialised and cleaned up while it is still in force.
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
};

vrix_blob view(std::vector<uint8_t> &v)
{
    return { v.data(), (uint32_t) v.size(), 0, 0 };
}

// The client's records, read by the library with keys from the crypto library's PRF over the
// logged master secret, are what s_client sent: its Finished, then the line it was given.
TEST_P(OpensslRecords, ClientRecordsParseToWhatSClientSent)
{
    const InteropCase &c = GetParam();
    std::vector<std::string> lines = split_lines(run_python(kRelay, std::string(c.cipher) + " " + c.version_flag));
    // Six lines are the least that work: three for the secrets, two for records (the Finished and
    // some data) and one for the text sent.
    ASSERT_GE(lines.size(), 6u) << "relay output too short";
    std::vector<uint8_t> client_random = from_hex(lines[0]), server_random = from_hex(lines[1]),
                         master = from_hex(lines[2]);
    // The last line carries five characters ahead of its hex, which are cut off before decoding.
    std::vector<uint8_t> sent = from_hex(lines.back().substr(5));

    Conn server(VRIX_SERVER);
    server->actual_protocol_version = c.version;
    server->actual_protocol_version_established = 1;
    ASSERT_EQ(vrix_connection_set_blinding(server, VRIX_SELF_SERVICE_BLINDING), 0);
    // The IANA number goes in high byte first: 0xC02F becomes C0 2F.
    uint8_t value[2] = { uint8_t(c.suite >> 8), uint8_t(c.suite) };
    vrix_cipher_suite *suite = nullptr;
    ASSERT_EQ(vrix_cipher_suite_from_iana(value, 2, &suite), 0);
    vrix_crypto_parameters *p = server->secure;
    p->cipher_suite = suite;

    // Both directions need a MAC key, a key and an IV: 2 * (20 + 16 + 16) = 104 bytes for
    // AES128-SHA, 2 * (0 + 16 + 4) = 40 for AES128-GCM.
    uint32_t block_len = 2 * (c.mac_len + c.key_len + c.iv_len);
    std::vector<uint8_t> key_block(block_len);
    std::string label_text = "key expansion";
    std::vector<uint8_t> label(label_text.begin(), label_text.end());
    // Key expansion seeds with the server random first and the client random second; swapping them
    // gives different keys.
    vrix_blob secret = view(master), lbl = view(label), sr = view(server_random), cr = view(client_random),
              out = view(key_block), none = {};
    ASSERT_EQ(vrix_prf_libcrypto(server, &secret, &lbl, &sr, &cr, &none, &out), 0) << vrix_strerror_name(vrix_errno);
    // The block holds client then server MAC keys, client then server keys, client then server
    // IVs. Each factor of 2 skips the server's share, so for AES128-SHA the client key starts at
    // 40 and its IV at 72.
    uint8_t *client_mac = key_block.data();
    uint8_t *client_key = client_mac + 2 * c.mac_len;
    uint8_t *client_iv = client_key + 2 * c.key_len;

    const vrix_cipher *cipher = suite->record_alg->cipher;
    vrix_blob k = { client_key, c.key_len, 0, 0 };
    ASSERT_EQ(cipher->init(&p->client_key), 0);
    ASSERT_EQ(cipher->set_decryption_key(&p->client_key, &k), 0);
    // A composite cipher does the MAC itself and takes the MAC key directly; other suites with an
    // HMAC keep it in a separate state. AEAD suites take neither branch.
    if (cipher->kind == VRIX_COMPOSITE) {
        ASSERT_EQ(cipher->io.comp.set_mac_write_key(&p->client_key, client_mac, c.mac_len), 0);
    } else if (suite->record_alg->hmac_alg != VRIX_HMAC_NONE) {
        ASSERT_EQ(vrix_hmac_init(&p->client_record_mac, suite->record_alg->hmac_alg, client_mac, c.mac_len), 0);
    }
    memcpy(p->client_implicit_iv, client_iv, c.iv_len);
    server->client = p;

    std::vector<uint8_t> stream;
    // Records start after the three secret lines, and the bound i + 1 stops before the last line,
    // which is the plain text.
    for (size_t i = 3; i + 1 < lines.size(); i++) {
        std::vector<uint8_t> r = from_hex(lines[i]);
        stream.insert(stream.end(), r.begin(), r.end());
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Nothing reads the pipe yet, so the whole stream has to fit in its buffer or this write would
    // block. Closing the write end then makes a read past the data see end of file instead of
    // waiting.
    ASSERT_EQ(write(fds[1], stream.data(), stream.size()), (ssize_t) stream.size());
    close(fds[1]);
    ASSERT_EQ(vrix_connection_set_read_fd(server, fds[0]), 0);

    uint8_t type = 0;
    int sslv2 = 0;
    ASSERT_EQ(vrix_read_full_record(server, &type, &sslv2), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(type, VRIX_TLS_HANDSHAKE);
    // A Finished message is a 4-byte handshake header plus 12 bytes of verify data.
    ASSERT_EQ(vrix_stuffer_data_available(&server->in), 16u);
    EXPECT_EQ(server->in.blob.data[server->in.read_cursor], 20);  // Finished
    ASSERT_EQ(vrix_record_wipe(server), 0);
    std::vector<uint8_t> got;
    // The text may be spread over several records, so the loop counts bytes, not records. Other
    // record types are read and dropped.
    while (got.size() < sent.size()) {
        ASSERT_EQ(vrix_read_full_record(server, &type, &sslv2), 0) << vrix_strerror_name(vrix_errno);
        if (type == VRIX_TLS_APPLICATION_DATA) {
            got.insert(got.end(), server->in.blob.data + server->in.read_cursor,
                       server->in.blob.data + server->in.write_cursor);
        }
        ASSERT_EQ(vrix_record_wipe(server), 0);
    }
    EXPECT_EQ(got, sent);
    close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(
        Suites, OpensslRecords,
        ::testing::Values(InteropCase{ "ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2", 0xC02F, 33, 0, 16, 4 },
                          InteropCase{ "ECDHE-RSA-CHACHA20-POLY1305", "-tls1_2", 0xCCA8, 33, 0, 32, 12 },
                          InteropCase{ "ECDHE-RSA-AES128-SHA", "-tls1_2", 0xC013, 33, 20, 16, 16 },
                          InteropCase{ "ECDHE-RSA-AES128-SHA", "-tls1", 0xC013, 31, 20, 16, 16 }),
        [](const ::testing::TestParamInfo<InteropCase> &info) {
            // Test names may hold only letters, digits and underscores. Adding the version flag
            // keeps the two AES128-SHA cases apart.
            std::string n = std::string(info.param.cipher) + info.param.version_flag;
            for (char &ch : n) {
                if (!isalnum((unsigned char) ch)) {
                    ch = '_';
                }
            }
            return n;
        });

}  // namespace
