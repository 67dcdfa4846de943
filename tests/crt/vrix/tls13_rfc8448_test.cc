// The simple 1-RTT handshake of RFC 8448 section 3, its messages typed in: both ends run the
// secrets and the key schedule over them and must reach the RFC's secrets, keys and IVs, and
// the server must open the client's Finished record as the RFC prints it.
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_array.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_record.h"
#include "vrix/vrix_tls13_secrets.h"

namespace {

// Drops the spaces that keep the dumps below readable, since the result goes to from_hex as one
// run of digits.
std::vector<uint8_t> hex(const std::string &spaced)
{
    std::string packed;
    for (char ch : spaced) {
        if (ch != ' ' && ch != '\n') {
            packed += ch;
        }
    }
    return from_hex(packed.c_str());
}

// Raw x25519 private keys of 32 bytes. Their public halves appear in the two hello messages, so a
// key and its hello belong together.
const char *CLIENT_PRIVATE = "49af42ba7f7994852d713ef2784bcbcaa7911de26adc5642cb634540e7ea5005";
const char *SERVER_PRIVATE = "b1580eeadf6dd589b8ef4f2d5652578cc810e9980191ec8d058308cea216a21e";

// These are whole handshake messages without a record header, which is what the TLS 1.3 transcript
// hash covers. One wrong byte changes each secret derived after it, so a typing error shows up as
// a wrong secret, not as a parse error.
const char *CLIENT_HELLO_HEX =
        "01 00 00 c0 03 03 cb 34 ec b1 e7 81 63 ba 1c 38 c6 da cb 19 6a 6d ff a2 1a 8d 99 12 ec 18 a2 ef"
        " 62 83 02 4d ec e7 00 00 06 13 01 13 03 13 02 01 00 00 91 00 00 00 0b 00 09 00 00 06 73 65 72 76"
        " 65 72 ff 01 00 01 00 00 0a 00 14 00 12 00 1d 00 17 00 18 00 19 01 00 01 01 01 02 01 03 01 04 00"
        " 23 00 00 00 33 00 26 00 24 00 1d 00 20 99 38 1d e5 60 e4 bd 43 d2 3d 8e 43 5a 7d ba fe b3 c0 6e"
        " 51 c1 3c ae 4d 54 13 69 1e 52 9a af 2c 00 2b 00 03 02 03 04 00 0d 00 20 00 1e 04 03 05 03 06 03"
        " 02 03 08 04 08 05 08 06 04 01 05 01 06 01 02 01 04 02 05 02 06 02 02 02 00 2d 00 02 01 01 00 1c"
        " 00 02 40 01";
const char *SERVER_HELLO_HEX =
        "02 00 00 56 03 03 a6 af 06 a4 12 18 60 dc 5e 6e 60 24 9c d3 4c 95 93 0c 8a c5 cb 14 34 da c1 55"
        " 77 2e d3 e2 69 28 00 13 01 00 00 2e 00 33 00 24 00 1d 00 20 c9 82 88 76 11 20 95 fe 66 76 2b db"
        " f7 c6 72 e1 56 d6 cc 25 3b 83 3d f1 dd 69 b1 b0 4e 75 1f 0f 00 2b 00 02 03 04";
const char *ENCRYPTED_EXTENSIONS_HEX =
        "08 00 00 24 00 22 00 0a 00 14 00 12 00 1d 00 17 00 18 00 19 01 00 01 01 01 02 01 03 01 04 00 1c"
        " 00 02 40 01 00 00 00 00";
const char *CERTIFICATE_HEX =
        "0b 00 01 b9 00 00 01 b5 00 01 b0 30 82 01 ac 30 82 01 15 a0 03 02 01 02 02 01 02 30 0d 06 09 2a"
        " 86 48 86 f7 0d 01 01 0b 05 00 30 0e 31 0c 30 0a 06 03 55 04 03 13 03 72 73 61 30 1e 17 0d 31 36"
        " 30 37 33 30 30 31 32 33 35 39 5a 17 0d 32 36 30 37 33 30 30 31 32 33 35 39 5a 30 0e 31 0c 30 0a"
        " 06 03 55 04 03 13 03 72 73 61 30 81 9f 30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00 03 81 8d 00"
        " 30 81 89 02 81 81 00 b4 bb 49 8f 82 79 30 3d 98 08 36 39 9b 36 c6 98 8c 0c 68 de 55 e1 bd b8 26"
        " d3 90 1a 24 61 ea fd 2d e4 9a 91 d0 15 ab bc 9a 95 13 7a ce 6c 1a f1 9e aa 6a f9 8c 7c ed 43 12"
        " 09 98 e1 87 a8 0e e0 cc b0 52 4b 1b 01 8c 3e 0b 63 26 4d 44 9a 6d 38 e2 2a 5f da 43 08 46 74 80"
        " 30 53 0e f0 46 1c 8c a9 d9 ef bf ae 8e a6 d1 d0 3e 2b d1 93 ef f0 ab 9a 80 02 c4 74 28 a6 d3 5a"
        " 8d 88 d7 9f 7f 1e 3f 02 03 01 00 01 a3 1a 30 18 30 09 06 03 55 1d 13 04 02 30 00 30 0b 06 03 55"
        " 1d 0f 04 04 03 02 05 a0 30 0d 06 09 2a 86 48 86 f7 0d 01 01 0b 05 00 03 81 81 00 85 aa d2 a0 e5"
        " b9 27 6b 90 8c 65 f7 3a 72 67 17 06 18 a5 4c 5f 8a 7b 33 7d 2d f7 a5 94 36 54 17 f2 ea e8 f8 a5"
        " 8c 8f 81 72 f9 31 9c f3 6b 7f d6 c5 5b 80 f2 1a 03 01 51 56 72 60 96 fd 33 5e 5e 67 f2 db f1 02"
        " 70 2e 60 8c ca e6 be c1 fc 63 a4 2a 99 be 5c 3e b7 10 7c 3c 54 e9 b9 eb 2b d5 20 3b 1c 3b 84 e0"
        " a8 b2 f7 59 40 9b a3 ea c9 d9 1d 40 2d cc 0c c8 f8 96 12 29 ac 91 87 b4 2b 4d e1 00 00";
const char *CERTIFICATE_VERIFY_HEX =
        "0f 00 00 84 08 04 00 80 5a 74 7c 5d 88 fa 9b d2 e5 5a b0 85 a6 10 15 b7 21 1f 82 4c d4 84 14 5a"
        " b3 ff 52 f1 fd a8 47 7b 0b 7a bc 90 db 78 e2 d3 3a 5c 14 1a 07 86 53 fa 6b ef 78 0c 5e a2 48 ee"
        " aa a7 85 c4 f3 94 ca b6 d3 0b be 8d 48 59 ee 51 1f 60 29 57 b1 54 11 ac 02 76 71 45 9e 46 44 5c"
        " 9e a5 8c 18 1e 81 8e 95 b8 c3 fb 0b f3 27 84 09 d3 be 15 2a 3d a5 04 3e 06 3d da 65 cd f5 ae a2"
        " 0d 53 df ac d4 2f 74 f3";
// The application traffic secrets cover the transcript up to and including this message.
const char *SERVER_FINISHED_HEX =
        "14 00 00 20 9b 9b 14 1d 90 63 37 fb d2 cb dc e7 1d f4 de da 4a b4 2c 30 95 72 cb 7f ff ee 54 54"
        " b7 8f 07 18";
// Added to the transcript last: only the resumption secret covers it. It is also the plaintext
// expected from the record below.
const char *CLIENT_FINISHED_HEX =
        "14 00 00 20 a8 ec 43 6d 67 76 34 ae 52 5a c1 fc eb e1 1a 03 9e c1 76 94 fa c6 e9 85 27 b6 42 f2"
        " ed d5 ce 61";
// The client's Finished as it goes on the wire, under the client handshake traffic key.
const char *CLIENT_FINISHED_RECORD_HEX =
        "17 03 03 00 35 75 ec 4d c2 38 cc e6 0b 29 80 44 a7 1e 21 9c 56 cc 77 b0 51 7f e9 b9 3c 7a 4b fc"
        " 44 d8 7f 38 f8 03 38 ac 98 fc 46 de b3 84 bd 1c ae ac ab 68 67 d7 26 c4 05 46";

// Expected results as lower-case hex, compared as text with the output of to_hex, so a mismatch
// prints both values. Secrets are 32 bytes, the size of a SHA-256 hash; AES-128 keys are 16 and
// IVs 12.
struct Expected {
    const char *client_hs = "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21";
    const char *server_hs = "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38";
    const char *client_hs_key = "dbfaa693d1762c5b666af5d950258d01";
    const char *client_hs_iv = "5bd3c71b836e0b76bb73265f";
    const char *server_hs_key = "3fce516009c21727d0f2e4e86ee403bc";
    const char *server_hs_iv = "5d313eb2671276ee13000b30";
    const char *handshake_secret = "1dc5e52bcb060486164940bdc47d66a9be4c19b60d299f366ce82b5904c87aca";
    const char *master_secret = "18db1a5f662e4b5596f1c8aa5c2255d93cab033c884b66108ec42da368962069";
    const char *client_ap = "9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5";
    const char *server_ap = "a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643";
    const char *exporter = "fe22f881176eda18eb8f44529e6792c50c9a3f89452f68d8ae311b4309d3cf50";
    const char *resumption = "7df235f2031d2a051287d02b0241b0bfdaf86cc856231f2d5aba46c434ec196c";
    const char *client_ap_key = "17422dda596ed5d9acd890e3c63f5051";
    const char *client_ap_iv = "5b78923dee08579033e523d9";
    const char *server_ap_key = "9f02283b6c9c07efc26bb9f2ac92e356";
    const char *server_ap_iv = "cf782b88dd83549aadf1e984";
} rfc;

class Rfc8448 : public TlsTest {
protected:
    void SetUp() override
    {
        TlsTest::SetUp();
        // Has to come before prepare, which looks up its cipher suite by number.
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        // Left out on purpose in Rfc8448WithoutInit below.
        ASSERT_EQ(vrix_tls13_empty_transcripts_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    // Returns a new key that the caller must hand on or free. prepare stores it in the connection,
    // which is expected to have dropped it after the ServerHello.
    static EVP_PKEY *x25519(const char *h)
    {
        std::vector<uint8_t> k = from_hex(h);
        return EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), k.size());
    }

    // TLS_AES_128_GCM_SHA256 with x25519, a full handshake without client authentication.
    void prepare(vrix_connection *conn, vrix_config *config)
    {
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        uint8_t iana[2] = { 0x13, 0x01 };
        vrix_cipher_suite *suite = nullptr;
        ASSERT_EQ(vrix_cipher_suite_from_iana(iana, 2, &suite), 0);
        // No negotiation takes place in these tests, so what it would have decided is filled in by
        // hand: version, suite, record keys, state machine and handshake type.
        conn->actual_protocol_version = VRIX_TLS13;
        conn->secure->cipher_suite = suite;
        const vrix_cipher *cipher = suite->record_alg->cipher;
        // The key objects must exist before the key schedule can load traffic keys into them.
        ASSERT_EQ(cipher->init(&conn->secure->client_key), 0);
        ASSERT_EQ(cipher->init(&conn->secure->server_key), 0);
        conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
        conn->handshake.handshake_type = 3;  // NEGOTIATED | FULL_HANDSHAKE
        // Each end gets both private keys, where a real peer would know only the other side's
        // public key. The x25519 result is the same either way, so one set-up serves client and
        // server.
        conn->kex_params.client_ecc_evp_params = { &vrix_ecc_curve_x25519, x25519(CLIENT_PRIVATE) };
        conn->kex_params.server_ecc_evp_params = { &vrix_ecc_curve_x25519, x25519(SERVER_PRIVATE) };
    }

    // Adds the message to the transcript, then runs what the handshake driver runs after it.
    static void step(vrix_connection *conn, int message_number, const char *message_hex)
    {
        std::vector<uint8_t> m = hex(message_hex);
        // Set before the updates, which are to act on this message: 0 is the ClientHello and 6 the
        // client's Finished.
        conn->handshake.message_number = message_number;
        vrix_blob b { m.data(), (uint32_t) m.size(), 0, 0 };
        // The order is fixed: a secret covers the transcript including the current message, so
        // hashing comes first, and traffic keys are derived from the secrets, so the key schedule
        // comes last.
        ASSERT_EQ(vrix_conn_update_handshake_hashes(conn, &b), 0);
        ASSERT_EQ(vrix_tls13_secrets_update(conn), 0) << vrix_strerror_name(vrix_errno);
        ASSERT_EQ(vrix_tls13_key_schedule_update(conn), 0) << vrix_strerror_name(vrix_errno);
    }

    static std::pair<std::string, std::string> keying(vrix_connection *conn, vrix_extract_secret_type_t stage,
                                                      vrix_mode mode)
    {
        // The key buffer is larger than AES-128 needs. The call is expected to cut key.size down
        // to the real length, 16 here, since the whole blob is turned into hex.
        uint8_t iv_data[12], key_data[48];
        vrix_blob iv { iv_data, sizeof(iv_data), 0, 0 };
        vrix_blob key { key_data, sizeof(key_data), 0, 0 };
        EXPECT_EQ(vrix_tls13_key_schedule_get_keying_material(conn, stage, mode, &iv, &key), 0);
        return { to_hex(key.data, key.size), to_hex(iv.data, iv.size) };
    }

    // Places one record in the connection's input and decrypts it.
    int open_record(vrix_connection *conn, const std::vector<uint8_t> &record)
    {
        EXPECT_EQ(vrix_stuffer_rewrite(&conn->header_in), 0);
        // The first 5 bytes are the record header and go into header_in; the rest is the encrypted
        // body, which goes into in.
        EXPECT_EQ(vrix_stuffer_write_bytes(&conn->header_in, record.data(), 5), 0);
        // init_written below replaces the blob, so memory that in still owned would be lost
        // without this free.
        EXPECT_EQ(vrix_stuffer_free(&conn->in), 0);
        body = std::vector<uint8_t>(record.begin() + 5, record.end());
        vrix_blob b { body.data(), (uint32_t) body.size(), 0, 0 };
        EXPECT_EQ(vrix_stuffer_init_written(&conn->in, &b), 0);
        return vrix_record_parse(conn);
    }
    // A member, not a local, because conn->in points into it and the test reads the plaintext from
    // there after open_record has returned. The next call replaces it.
    std::vector<uint8_t> body;
};

TEST_F(Rfc8448, BothEndsReachTheRfcSecretsAndKeys)
{
    // Both ends are checked against one set of values: which secret is derived when must not
    // depend on the side that computes it.
    for (vrix_mode mode : { VRIX_CLIENT, VRIX_SERVER }) {
        SCOPED_TRACE(mode == VRIX_CLIENT ? "client" : "server");
        Config config;
        Conn conn(mode);
        prepare(conn, config);

        // An offered PSK that is not chosen: the full handshake still wipes its secrets.
        vrix_psk *psk = nullptr;
        ASSERT_EQ(vrix_array_pushback(&conn->psk_params.psk_list, (void **) &psk), 0);
        // The hash and the secret must be in place before the early secret is extracted from them.
        // The secret's content is arbitrary, because the PSK is not chosen.
        psk->hmac_alg = VRIX_HMAC_SHA256;
        psk->type = VRIX_PSK_TYPE_EXTERNAL;
        ASSERT_EQ(vrix_alloc(&psk->secret, 32), 0);
        memset(psk->secret.data, 5, 32);
        ASSERT_EQ(vrix_extract_early_secret(psk), 0);

        step(conn, 0, CLIENT_HELLO_HEX);
        // No early data is used, so after the ClientHello both directions are still on the initial
        // parameters.
        EXPECT_EQ(conn->client, conn->initial);
        EXPECT_EQ(conn->server, conn->initial);

        step(conn, 1, SERVER_HELLO_HEX);
        EXPECT_EQ(to_hex(conn->secrets.client_handshake_secret, 32), rfc.client_hs);
        EXPECT_EQ(to_hex(conn->secrets.server_handshake_secret, 32), rfc.server_hs);
        // Either side's keys can be asked for at either end, so all four combinations of end and
        // side are compared.
        EXPECT_EQ(keying(conn, VRIX_HANDSHAKE_SECRET, VRIX_CLIENT),
                  std::make_pair(std::string(rfc.client_hs_key), std::string(rfc.client_hs_iv)));
        EXPECT_EQ(keying(conn, VRIX_HANDSHAKE_SECRET, VRIX_SERVER),
                  std::make_pair(std::string(rfc.server_hs_key), std::string(rfc.server_hs_iv)));
        // The ServerHello switched the server's direction only, and the key shares are gone.
        EXPECT_EQ(conn->server, conn->secure);
        EXPECT_EQ(conn->client, conn->initial);
        EXPECT_EQ(to_hex(conn->secure->server_implicit_iv, 12), rfc.server_hs_iv);
        EXPECT_EQ(conn->kex_params.client_ecc_evp_params.evp_pkey, nullptr);
        EXPECT_EQ(conn->kex_params.server_ecc_evp_params.evp_pkey, nullptr);
        // The PSK is no longer needed once the handshake secret exists, so both its secrets must
        // be released by now.
        EXPECT_EQ(psk->secret.data, nullptr);
        EXPECT_EQ(psk->early_secret.data, nullptr);

        step(conn, 2, ENCRYPTED_EXTENSIONS_HEX);
        step(conn, 3, CERTIFICATE_HEX);
        step(conn, 4, CERTIFICATE_VERIFY_HEX);
        step(conn, 5, SERVER_FINISHED_HEX);
        // extract_secret holds the result of the latest extraction, which after the server's
        // Finished is the master secret.
        EXPECT_EQ(to_hex(conn->secrets.extract_secret, 32), rfc.master_secret);
        EXPECT_EQ(to_hex(conn->secrets.client_app_secret, 32), rfc.client_ap);
        EXPECT_EQ(to_hex(conn->secrets.server_app_secret, 32), rfc.server_ap);
        EXPECT_EQ(to_hex(conn->secrets.exporter_master_secret, 32), rfc.exporter);
        EXPECT_EQ(keying(conn, VRIX_MASTER_SECRET, VRIX_CLIENT),
                  std::make_pair(std::string(rfc.client_ap_key), std::string(rfc.client_ap_iv)));
        EXPECT_EQ(keying(conn, VRIX_MASTER_SECRET, VRIX_SERVER),
                  std::make_pair(std::string(rfc.server_ap_key), std::string(rfc.server_ap_iv)));
        // The client's second flight goes under its handshake key in both ends.
        EXPECT_EQ(conn->client, conn->secure);
        // The application secrets already exist at this point, but the client's own Finished still
        // has to go under the handshake key, so the IV must be that one.
        EXPECT_EQ(to_hex(conn->secure->client_implicit_iv, 12), rfc.client_hs_iv);

        // Only the server receives this record. It has to be opened before step 6, which replaces
        // the client's handshake key with the application key. Its 53 bytes of body are the
        // 36-byte message, one content type byte and a 16-byte GCM tag.
        if (mode == VRIX_SERVER) {
            ASSERT_EQ(open_record(conn, hex(CLIENT_FINISHED_RECORD_HEX)), 0) << vrix_strerror_name(vrix_errno);
            // The range between the cursors is the decrypted content, with the tag already gone.
            std::vector<uint8_t> plain(conn->in.blob.data + conn->in.read_cursor,
                                       conn->in.blob.data + conn->in.write_cursor);
            std::vector<uint8_t> expected = hex(CLIENT_FINISHED_HEX);
            expected.push_back(22);  // the inner content type: handshake
            EXPECT_EQ(to_hex(plain), to_hex(expected));
        }

        step(conn, 6, CLIENT_FINISHED_HEX);
        EXPECT_EQ(to_hex(conn->secrets.resumption_master_secret, 32), rfc.resumption);
        // With the client's Finished both directions move to the application keys.
        EXPECT_EQ(to_hex(conn->secure->client_implicit_iv, 12), rfc.client_ap_iv);
        EXPECT_EQ(to_hex(conn->secure->server_implicit_iv, 12), rfc.server_ap_iv);

        // Kernel TLS takes one side's application key and IV at a time.
        for (vrix_mode side : { VRIX_CLIENT, VRIX_SERVER }) {
            // A fresh structure for each side, so that values from the first round cannot satisfy
            // the second.
            vrix_key_material km {};
            ASSERT_EQ(vrix_tls13_key_schedule_generate_key_material(conn, side, &km), 0);
            bool client = side == VRIX_CLIENT;
            vrix_blob &key = client ? km.client_key : km.server_key;
            vrix_blob &iv = client ? km.client_iv : km.server_iv;
            EXPECT_EQ(to_hex(key.data, key.size), client ? rfc.client_ap_key : rfc.server_ap_key);
            EXPECT_EQ(to_hex(iv.data, iv.size), client ? rfc.client_ap_iv : rfc.server_ap_iv);
            // GCM authenticates with the record key itself, so there is no separate MAC key to
            // hand over.
            EXPECT_EQ(km.client_mac.size, 0u);
        }
    }
}

// The "derived" salt hashes the empty transcript; a connection made before (or without) library
// initialisation must still reach the same handshake secrets as every other TLS stack. The check
// runs in a freshly started copy of this program, where nothing has initialised the library.
class Rfc8448WithoutInit : public Rfc8448 {
protected:
    // Calls TlsTest::SetUp directly and skips the parent's, so the empty transcript hashes are not
    // prepared. The cipher suites still have to be, because prepare looks one up.
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
    }
};

TEST_F(Rfc8448WithoutInit, HandshakeSecretsNeedNoLibraryInit)
{
    // The "threadsafe" style starts the program anew for the death test. A plain fork would
    // inherit whatever earlier tests in this process had already initialised, and the check would
    // prove nothing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process. A failed ASSERT inside the helpers does not end it, but the
    // secrets then differ and the exit code becomes 1.
    auto run = [this]() {
        Config config;
        Conn conn(VRIX_CLIENT);
        prepare(conn, config);
        step(conn, 0, CLIENT_HELLO_HEX);
        step(conn, 1, SERVER_HELLO_HEX);
        bool same = to_hex(conn->secrets.client_handshake_secret, 32) == rfc.client_hs
                && to_hex(conn->secrets.server_handshake_secret, 32) == rfc.server_hs;
        // Written to stderr because that is the stream EXPECT_EXIT matches its pattern against.
        fprintf(stderr, same ? "secrets match\n" : "secrets differ\n");
        // Ends the child at once, without destructors or exit handlers that could change the exit
        // code. Returning from the lambda would count as a failure to die.
        _exit(same ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "secrets match");
}

TEST_F(Rfc8448, KeyMaterialForKernelTlsNeedsTheApplicationSecrets)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    prepare(conn, config);
    step(conn, 0, CLIENT_HELLO_HEX);
    // Stops here on purpose: the handshake secrets exist, but the application secrets come only
    // with the server's Finished.
    step(conn, 1, SERVER_HELLO_HEX);
    vrix_key_material km {};
    // Must fail instead of handing out keys derived from secrets that have not been set.
    EXPECT_EQ(vrix_tls13_key_schedule_generate_key_material(conn, VRIX_SERVER, &km), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
    EXPECT_EQ(vrix_tls13_key_schedule_generate_key_material(conn, (vrix_mode) 2, &km), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
    // The application secrets are still missing, yet the error is VRIX_ERR_NULL, so the output
    // pointer is checked before them.
    EXPECT_EQ(vrix_tls13_key_schedule_generate_key_material(conn, VRIX_CLIENT, nullptr), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
}

}  // namespace
