// TLS 1.2 against the openssl command: s_client talks to s_server through a python3 relay that
// records every record. From the captured handshake the library must reach the master secret
// that s_client logged (extended master secret), and the keys it expands must open both Finished
// records to the verify data it computes itself.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_record.h"
#include "../../support/TempFolder.h"
#include "../../support/TestHelpers.h"

namespace {

// Starts both ends, relays until each side's record after its ChangeCipherSpec has passed, and
// prints the records of each direction, the logged master secret and the server key's path.
// Every wait is on a process's output or a socket, bounded by one deadline.
const std::string RELAYText = TEST_SCRIPT("openssl_relay.py");
const char *RELAY = RELAYText.c_str();

struct Capture {
    OmbrelTest::TempFolder dir{"vrix-relay-"};  // the relay's key, certificate and key log
    std::string key, master;
    std::vector<std::vector<uint8_t>> client, server;  // whole records, header included
};

std::string json_string(const std::string &json, const std::string &name)
{
    size_t at = json.find("\"" + name + "\": \"");
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) {
        return "";
    }
    at += name.size() + 5;
    return json.substr(at, json.find('"', at) - at);
}

std::vector<std::vector<uint8_t>> json_records(const std::string &json, const std::string &name)
{
    std::vector<std::vector<uint8_t>> out;
    size_t at = json.find("\"" + name + "\": [");
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) {
        return out;
    }
    size_t end = json.find(']', at);
    for (size_t q = json.find('"', at + name.size() + 2); q < end; q = json.find('"', q + 1)) {
        size_t close = json.find('"', q + 1);
        out.push_back(from_hex(json.substr(q + 1, close - q - 1)));
        q = close;
    }
    return out;
}

Capture capture(const char *cipher)
{
    Capture c;
    std::string json = run_python(RELAY, std::string(cipher) + " " + c.dir.string());
    c.key = json_string(json, "key");
    c.master = json_string(json, "master");
    c.client = json_records(json, "client");
    c.server = json_records(json, "server");
    return c;
}

// The handshake messages carried by one direction's records before its ChangeCipherSpec, and
// the record that follows the ChangeCipherSpec (the encrypted Finished).
struct Flight {
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint8_t> finished_record;
};

Flight split(const std::vector<std::vector<uint8_t>> &records)
{
    Flight f;
    std::vector<uint8_t> stream;
    size_t i = 0;
    for (; i < records.size() && records[i][0] != VRIX_TLS_CHANGE_CIPHER_SPEC; i++) {
        EXPECT_EQ(records[i][0], VRIX_TLS_HANDSHAKE);
        stream.insert(stream.end(), records[i].begin() + 5, records[i].end());
    }
    EXPECT_LT(i + 1, records.size());
    if (i + 1 < records.size()) {
        f.finished_record = records[i + 1];
    }
    for (size_t at = 0; at + 4 <= stream.size();) {
        size_t len = (size_t(stream[at + 1]) << 16) | (size_t(stream[at + 2]) << 8) | stream[at + 3];
        f.messages.emplace_back(stream.begin() + at, stream.begin() + at + 4 + len);
        at += 4 + len;
    }
    return f;
}

class OpensslRelay : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    static void feed(vrix_connection *conn, std::vector<uint8_t> m)
    {
        vrix_blob b { m.data(), (uint32_t) m.size(), 0, 0 };
        ASSERT_EQ(vrix_conn_update_handshake_hashes(conn, &b), 0);
    }

    // Decrypts one record placed straight into the connection's input; returns its plaintext.
    std::vector<uint8_t> open_record(vrix_connection *conn, const std::vector<uint8_t> &record)
    {
        EXPECT_EQ(vrix_stuffer_rewrite(&conn->header_in), 0);
        EXPECT_EQ(vrix_stuffer_write_bytes(&conn->header_in, record.data(), 5), 0);
        EXPECT_EQ(vrix_stuffer_free(&conn->in), 0);
        body = std::vector<uint8_t>(record.begin() + 5, record.end());
        vrix_blob b { body.data(), (uint32_t) body.size(), 0, 0 };
        EXPECT_EQ(vrix_stuffer_init_written(&conn->in, &b), 0);
        EXPECT_EQ(vrix_record_parse(conn), 0) << vrix_strerror_name(vrix_errno);
        return std::vector<uint8_t>(conn->in.blob.data + conn->in.read_cursor, conn->in.blob.data + conn->in.write_cursor);
    }
    std::vector<uint8_t> body;
};

TEST_F(OpensslRelay, MasterSecretKeysAndBothFinishedRecords)
{
    struct Case {
        const char *cipher;
        uint16_t iana;
    } cases[] = { { "AES128-SHA", 0x002F }, { "AES256-GCM-SHA384", 0x009D } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cipher);
        Capture cap = capture(c.cipher);
        Flight client = split(cap.client), server = split(cap.server);
        // ClientHello, ClientKeyExchange; ServerHello, Certificate, ServerHelloDone.
        ASSERT_EQ(client.messages.size(), 2u);
        ASSERT_EQ(server.messages.size(), 3u);
        const std::vector<uint8_t> &ch = client.messages[0], &cke = client.messages[1];
        ASSERT_EQ(ch[0], 1);
        ASSERT_EQ(cke[0], 16);
        ASSERT_EQ(server.messages[2][0], 14);

        // The RSA-encrypted premaster secret, opened with the server's key.
        std::string sealed = write_temp_file(std::vector<uint8_t>(cke.begin() + 6, cke.end()));
        run_command("openssl pkeyutl -decrypt -inkey " + cap.key + " -in " + sealed + " -out " + sealed + ".pms");
        std::ifstream in(sealed + ".pms", std::ios::binary);
        std::vector<uint8_t> pms((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(sealed);
        std::filesystem::remove(sealed + ".pms");
        ASSERT_EQ(pms.size(), 48u);

        uint8_t iana[2] = { uint8_t(c.iana >> 8), uint8_t(c.iana) };
        vrix_cipher_suite *suite = nullptr;
        ASSERT_EQ(vrix_cipher_suite_from_iana(iana, 2, &suite), 0);
        std::string finished[2];
        for (vrix_mode mode : { VRIX_SERVER, VRIX_CLIENT }) {
            SCOPED_TRACE(mode == VRIX_SERVER ? "server" : "client");
            Conn conn(mode);
            ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
            conn->actual_protocol_version = VRIX_TLS12;
            conn->secure->cipher_suite = suite;
            conn->ems_negotiated = 1;
            conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS12;
            conn->handshake.handshake_type = 3;  // CH SH SC SHD CKE CCS CF CCS SF
            conn->handshake.message_number = 4;
            memcpy(conn->secrets.client_random, ch.data() + 6, 32);
            memcpy(conn->secrets.server_random, server.messages[0].data() + 6, 32);
            feed(conn, ch);
            for (const std::vector<uint8_t> &m : server.messages) {
                feed(conn, m);
            }

            // The master secret at the ClientKeyExchange, over the session hash.
            ASSERT_EQ(vrix_stuffer_write_bytes(&conn->handshake.io, cke.data(), (uint32_t) cke.size()), 0);
            vrix_blob p { pms.data(), (uint32_t) pms.size(), 0, 0 };
            ASSERT_EQ(vrix_kex_tls_prf(&vrix_rsa, conn, &p), 0) << vrix_strerror_name(vrix_errno);
            EXPECT_EQ(to_hex(conn->secrets.master_secret, 48), cap.master);
            feed(conn, cke);

            ASSERT_EQ(vrix_prf_key_expansion(conn), 0) << vrix_strerror_name(vrix_errno);
            conn->client = conn->secure;
            conn->server = conn->secure;
            ASSERT_EQ(vrix_prf_client_finished(conn), 0);
            std::vector<uint8_t> client_finished = { 20, 0, 0, 12 };
            client_finished.insert(client_finished.end(), conn->handshake.client_finished,
                                   conn->handshake.client_finished + 12);
            if (mode == VRIX_SERVER) {
                EXPECT_EQ(to_hex(open_record(conn, client.finished_record)), to_hex(client_finished));
            }
            feed(conn, client_finished);
            ASSERT_EQ(vrix_prf_server_finished(conn), 0);
            std::vector<uint8_t> server_finished = { 20, 0, 0, 12 };
            server_finished.insert(server_finished.end(), conn->handshake.server_finished,
                                   conn->handshake.server_finished + 12);
            if (mode == VRIX_CLIENT) {
                EXPECT_EQ(to_hex(open_record(conn, server.finished_record)), to_hex(server_finished));
            }
            finished[mode] = to_hex(client_finished) + to_hex(server_finished);
        }
        EXPECT_EQ(finished[0], finished[1]);
    }
}

}  // namespace
