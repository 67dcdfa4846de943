/*
 * Tests the record layer with real connection objects joined by an in-memory queue instead of a
 * socket. In the paired tests the client writes a record into its output buffer, take_output
 * drains that buffer into the pipe, and the server reads it back through its receive callback.
 * install_keys gives both ends the same key for that direction. Both ends count records, so the
 * server has to read the same records in the same order as the client wrote them. Other tests skip
 * the pipe and pass a header, a buffer or a suite directly to the parsing and sizing functions.
 */
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_record.h"

namespace {

// An in-memory transport: bytes queued by the test, handed out at most `chunk` at a time; an
// empty queue blocks (EAGAIN) unless the peer has closed.
struct Pipe {
    std::deque<uint8_t> bytes;
    // The default sets no cap, so a read is then limited only by the caller's length and the
    // queue.
    size_t chunk = SIZE_MAX;
    bool closed = false;
    // Counts each entry into the callback, including those that block or report a close.
    int calls = 0;
    // Runs before the queue is looked at, so bytes pushed or a close set inside it take effect in
    // the same read.
    std::function<void()> on_read;
    static int recv(void *ctx, uint8_t *buf, uint32_t len)
    {
        auto *p = static_cast<Pipe *>(ctx);
        p->calls++;
        if (p->on_read) {
            p->on_read();
        }
        // The closed flag is looked at only when the queue is empty, so queued bytes are delivered
        // before the end of stream. Returning 0 means the peer closed; -1 with EAGAIN means no
        // data yet.
        if (p->bytes.empty()) {
            if (p->closed) {
                return 0;
            }
            errno = EAGAIN;
            return -1;
        }
        // For example, a request for 5 with chunk 2 and 7 bytes queued hands out 2 and leaves 5.
        size_t n = std::min({ (size_t) len, p->chunk, p->bytes.size() });
        for (size_t i = 0; i < n; i++) {
            buf[i] = p->bytes.front();
            p->bytes.pop_front();
        }
        return (int) n;
    }
    void push(const std::vector<uint8_t> &v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
};

// Sets up the cipher suites after the base fixture and cleans them up before it, so the two nest
// in reverse order around each test.
class Records : public TlsTest {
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
};

// Looks a suite up by its two-byte wire value, high byte first: 0xC02F becomes C0 2F. A failed
// lookup is recorded as a test failure but does not stop the caller, which then gets whatever s
// holds.
vrix_cipher_suite *suite_of(uint16_t value)
{
    uint8_t v[2] = { uint8_t(value >> 8), uint8_t(value) };
    vrix_cipher_suite *s = nullptr;
    EXPECT_EQ(vrix_cipher_suite_from_iana(v, 2, &s), 0);
    return s;
}

// Gives the connection's secure parameters one direction's keys and switches that direction to
// them. `client_direction` picks the client-to-server keys (a client writes them, a server reads
// them).
void install_keys(vrix_connection *conn, vrix_cipher_suite *suite, bool client_direction, std::vector<uint8_t> key,
                  std::vector<uint8_t> iv, std::vector<uint8_t> mac_key = {})
{
    vrix_crypto_parameters *p = conn->secure;
    p->cipher_suite = suite;
    const vrix_cipher *cipher = suite->record_alg->cipher;
    vrix_session_key *sk = client_direction ? &p->client_key : &p->server_key;
    // The blob borrows the vector's memory, which lives only until this function returns.
    vrix_blob k = { key.data(), (uint32_t) key.size(), 0, 0 };
    ASSERT_EQ(cipher->init(sk), 0);
    // A client writes the client direction and a server writes the other. For a server with
    // client_direction true, false == true gives false, so the decryption key is set.
    bool writing = (conn->mode == VRIX_CLIENT) == client_direction;
    ASSERT_EQ(writing ? cipher->set_encryption_key(sk, &k) : cipher->set_decryption_key(sk, &k), 0)
            << vrix_strerror_name(vrix_errno);
    if (cipher->kind == VRIX_COMPOSITE) {
        ASSERT_EQ(cipher->io.comp.set_mac_write_key(sk, mac_key.data(), (uint32_t) mac_key.size()), 0);
    }
    // An empty IV leaves the stored one alone, as for RC4. The copy takes its length from the
    // vector, so callers must keep it within the connection's IV array.
    if (!iv.empty()) {
        memcpy(client_direction ? p->client_implicit_iv : p->server_implicit_iv, iv.data(), iv.size());
    }
    vrix_hmac_state *mac = client_direction ? &p->client_record_mac : &p->server_record_mac;
    // Tested separately from the composite branch above, so a composite suite whose record
    // algorithm also names an HMAC gets its MAC key in both places.
    if (suite->record_alg->hmac_alg != VRIX_HMAC_NONE) {
        ASSERT_EQ(vrix_hmac_init(mac, suite->record_alg->hmac_alg, mac_key.data(), (uint32_t) mac_key.size()), 0);
    }
    // The direction goes live last, once its cipher, IV and MAC state are in place. The other
    // direction keeps the parameters it had.
    if (client_direction) {
        conn->client = p;
    } else {
        conn->server = p;
    }
}

std::vector<uint8_t> take_output(vrix_connection *conn)
{
    // The bytes between the read and write cursors are copied out before the buffer is rewound.
    // Rewinding also makes room for the next write, which is refused while a record is still
    // waiting.
    std::vector<uint8_t> out(conn->out.blob.data + conn->out.read_cursor,
                             conn->out.blob.data + conn->out.write_cursor);
    EXPECT_EQ(vrix_stuffer_rewrite(&conn->out), 0);
    return out;
}

// A client/server pair on one version: the client writes records, the server reads them
// through the in-memory pipe.
struct Pair {
    Conn client{ VRIX_CLIENT };
    Conn server{ VRIX_SERVER };
    Pipe pipe;
    explicit Pair(uint8_t version)
    {
        // Setting all three versions puts both ends in the state of a finished negotiation.
        // Without server_protocol_version, a client would label its handshake records 0x0301.
        for (vrix_connection *c : { client.c, server.c }) {
            c->actual_protocol_version = version;
            c->server_protocol_version = version;
            c->client_protocol_version = version;
            EXPECT_EQ(vrix_connection_set_blinding(c, VRIX_SELF_SERVICE_BLINDING), 0);
        }
        EXPECT_EQ(vrix_connection_set_recv_cb(server, Pipe::recv), 0);
        // The server keeps the address of this member, so a Pair must stay where it was built and
        // not be copied or moved.
        EXPECT_EQ(vrix_connection_set_recv_ctx(server, &pipe), 0);
    }
    void keys(uint16_t suite, std::vector<uint8_t> key, std::vector<uint8_t> iv, std::vector<uint8_t> mac = {})
    {
        // Both calls name the client direction: the client gets it as an encryption key and the
        // server as a decryption key. The server-to-client direction stays without keys.
        install_keys(client, suite_of(suite), true, key, iv, mac);
        install_keys(server, suite_of(suite), true, key, iv, mac);
    }
    void send(uint8_t type, const std::vector<uint8_t> &payload)
    {
        vrix_blob b = { const_cast<uint8_t *>(payload.data()), (uint32_t) payload.size(), 0, 0 };
        ASSERT_EQ(vrix_record_write(client, type, &b), 0) << vrix_strerror_name(vrix_errno);
        pipe.push(take_output(client));
    }
    std::vector<uint8_t> record_payload()
    {
        // Reads the server's input buffer between its cursors, so it must be called after a
        // successful read and before vrix_record_wipe.
        return std::vector<uint8_t>(server->in.blob.data + server->in.read_cursor,
                                    server->in.blob.data + server->in.write_cursor);
    }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        // Steps by 7 modulo 256, so seed 3 gives 3, 10, 17. As 7 is odd, no value repeats within
        // 256 bytes, and shifted or dropped data shows up in a comparison.
        v[i] = uint8_t(seed + i * 7);
    }
    return v;
}

// RFC 8448, section 3: the client's Finished under the client handshake traffic key.
TEST_F(Records, Tls13ClientFinishedMatchesRfc8448)
{
    Pair pair(VRIX_TLS13);
    pair.keys(0x1301, from_hex("dbfaa693d1762c5b666af5d950258d01"), from_hex("5bd3c71b836e0b76bb73265f"));
    std::vector<uint8_t> finished =
            from_hex("14000020a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce61");
    vrix_blob b = { finished.data(), (uint32_t) finished.size(), 0, 0 };
    ASSERT_EQ(vrix_record_write(pair.client, VRIX_TLS_HANDSHAKE, &b), 0);
    std::vector<uint8_t> record = take_output(pair.client);
    // The length 0x0035 is 53: 36 bytes of Finished (4 of header and 32 of data), 1 byte for the
    // inner content type and 16 for the tag. The outer type is 0x17, application data.
    EXPECT_EQ(to_hex(record),
              "1703030035" "75ec4dc238cce60b298044a71e219c56cc77b0517fe9b93c7a4bfc44d87f38f80338ac98fc46deb384bd1cae"
              "acab6867d726c40546");
    pair.pipe.push(record);
    uint8_t type = 0;
    int sslv2 = 0;
    ASSERT_EQ(vrix_read_full_record(pair.server, &type, &sslv2), 0) << vrix_strerror_name(vrix_errno);
    // The outer header said application data; this type comes from inside the decrypted record.
    EXPECT_EQ(type, VRIX_TLS_HANDSHAKE);
    EXPECT_EQ(pair.record_payload(), finished);
}

// One row of the round-trip table. The version uses the library's two-digit form, so 33 is TLS
// 1.2, and a mac_size of 0 means the cipher authenticates the record itself.
struct SuiteCase {
    const char *name;
    uint16_t suite;
    uint8_t version;
    size_t key_size, iv_size, mac_size;
};

class RecordRoundTrip : public Records, public ::testing::WithParamInterface<SuiteCase> {};

// Every cipher kind: what one side writes the other reads back; a changed byte is refused,
// AEAD without advancing the sequence number, MAC-checked kinds after advancing it.
TEST_P(RecordRoundTrip, WrittenRecordsParseBackAndTamperingIsRefused)
{
    const SuiteCase &c = GetParam();
    vrix_cipher_suite *suite = suite_of(c.suite);
    // A composite cipher must be given a MAC key, which a row with mac_size 0 does not have.
    if (c.mac_size == 0 && suite->record_alg->cipher->kind == VRIX_COMPOSITE) {
        GTEST_SKIP() << "composite case runs only where the composite cipher is chosen";
    }
    Pair pair(c.version);
    pair.keys(c.suite, pattern(c.key_size, 3), pattern(c.iv_size, 5), pattern(c.mac_size, 9));
    // Covers an empty record, a single byte and longer payloads. Running four in a row also checks
    // that both ends advance their sequence numbers together, since each record is protected under
    // a new one.
    for (size_t size : { 0, 1, 100, 1000 }) {
        std::vector<uint8_t> payload = pattern(size, uint8_t(size));
        pair.send(VRIX_TLS_HANDSHAKE, payload);
        uint8_t type = 0;
        int sslv2 = 0;
        ASSERT_EQ(vrix_read_full_record(pair.server, &type, &sslv2), 0)
                << size << " " << vrix_strerror_name(vrix_errno);
        EXPECT_EQ(type, VRIX_TLS_HANDSHAKE);
        EXPECT_EQ(pair.record_payload(), payload);
        ASSERT_EQ(vrix_record_wipe(pair.server), 0);
    }
    // The server checks incoming records against the client's sequence number, so that is the
    // count to save before the bad record arrives.
    std::vector<uint8_t> seq_before(pair.server->secure->client_sequence_number,
                                    pair.server->secure->client_sequence_number + 8);
    vrix_blob b = {};
    std::vector<uint8_t> payload = pattern(64);
    b.data = payload.data();
    b.size = 64;
    ASSERT_EQ(vrix_record_write(pair.client, VRIX_TLS_HANDSHAKE, &b), 0);
    std::vector<uint8_t> record = take_output(pair.client);
    // The last byte belongs to the tag for AEAD suites and to the encrypted MAC for RC4. For CBC
    // it lies in the final block, so the whole block holding the padding decrypts differently.
    record[record.size() - 1] ^= 0x01;
    pair.pipe.push(record);
    uint8_t type = 0;
    int sslv2 = 0;
    EXPECT_EQ(vrix_read_full_record(pair.server, &type, &sslv2), -1);
    bool aead = suite->record_alg->cipher->kind == VRIX_AEAD;
    // The composite cipher's error code is left unchecked; only the failure itself and the
    // unchanged count are tested for it.
    if (suite->record_alg->cipher->kind != VRIX_COMPOSITE) {
        EXPECT_EQ(vrix_errno, aead ? VRIX_ERR_DECRYPT : VRIX_ERR_BAD_MESSAGE) << vrix_strerror_name(vrix_errno);
    }
    std::vector<uint8_t> seq_after(pair.server->secure->client_sequence_number,
                                   pair.server->secure->client_sequence_number + 8);
    if (aead || suite->record_alg->cipher->kind == VRIX_COMPOSITE) {
        // The composite cipher checks its MAC while decrypting, before the count moves.
        EXPECT_EQ(seq_after, seq_before);
    } else {
        EXPECT_NE(seq_after, seq_before);
    }
}

// The IV column is the implicit part only. TLS 1.2 GCM keeps 4 bytes and sends the other 8 of its
// 12-byte nonce in each record, while TLS 1.3 and ChaCha20 keep all 12. The 3DES suite runs under
// TLS 1.0, which chains IVs between records, and TLS 1.1, which sends one with each record. The
// names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
        Suites, RecordRoundTrip,
        ::testing::Values(SuiteCase{ "tls13_aes128_gcm", 0x1301, 34, 16, 12, 0 },
                          SuiteCase{ "tls13_chacha20", 0x1303, 34, 32, 12, 0 },
                          SuiteCase{ "tls12_aes128_gcm", 0xC02F, 33, 16, 4, 0 },
                          SuiteCase{ "tls12_aes256_gcm", 0xC030, 33, 32, 4, 0 },
                          SuiteCase{ "tls12_chacha20", 0xCCA8, 33, 32, 12, 0 },
                          SuiteCase{ "tls12_aes256_sha384", 0xC028, 33, 32, 16, 48 },
                          SuiteCase{ "tls10_3des_sha", 0x000A, 31, 24, 8, 20 },
                          SuiteCase{ "tls11_3des_sha", 0x000A, 32, 24, 8, 20 },
                          SuiteCase{ "tls12_rc4_sha", 0x0005, 33, 16, 0, 20 },
                          SuiteCase{ "tls10_aes128_sha", 0x002F, 31, 16, 16, 20 },
                          SuiteCase{ "tls12_aes128_sha", 0x002F, 33, 16, 16, 20 }),
        [](const ::testing::TestParamInfo<SuiteCase> &info) { return std::string(info.param.name); });


// Puts a raw record header into the connection's header buffer.
void set_header(vrix_connection *conn, std::vector<uint8_t> header)
{
    // Rewinding first drops the previous header, which would otherwise stand in front of the new
    // one. The header may be shorter than five bytes, which one case below relies on.
    ASSERT_EQ(vrix_stuffer_rewrite(&conn->header_in), 0);
    ASSERT_EQ(vrix_stuffer_write_bytes(&conn->header_in, header.data(), (uint32_t) header.size()), 0);
}

TEST_F(Records, HeaderVersionIsKeptOnceAndCheckedOnceEstablished)
{
    Conn conn(VRIX_SERVER);
    vrix_record_header h = {};
    set_header(conn, { 22, 3, 1, 0, 10 });
    ASSERT_EQ(vrix_record_header_parse(conn, &h), 0);
    EXPECT_EQ(h.version, 0x0301);
    EXPECT_EQ(h.length, 10);
    // The connection stores major times ten plus minor, so 3, 1 becomes 31, while the parsed
    // header keeps the wire form 0x0301.
    EXPECT_EQ(conn->client_hello.legacy_record_version, 31);
    set_header(conn, { 22, 3, 3, 0, 10 });
    ASSERT_EQ(vrix_record_header_parse(conn, &h), 0);
    // The second header says 3, 3, yet the value from the first one stays.
    EXPECT_EQ(conn->client_hello.legacy_record_version, 31);
    // Re-parsable: the header buffer is rewound.
    ASSERT_EQ(vrix_record_header_parse(conn, &h), 0);

    // A fresh connection is needed here, because the first recorded version sticks.
    Conn old(VRIX_SERVER);
    set_header(old, { 22, 2, 0, 0, 10 });
    ASSERT_EQ(vrix_record_header_parse(old, &h), 0);
    EXPECT_EQ(old->client_hello.legacy_record_version, 20);

    conn->actual_protocol_version = VRIX_TLS13;
    conn->actual_protocol_version_established = 1;
    // TLS 1.3 records carry 3, 3 on the wire, so this is the accepted form even though the
    // established version is 34.
    set_header(conn, { 23, 3, 3, 0, 10 });
    EXPECT_VRIX_OK(vrix_record_header_parse(conn, &h));
    // This case and the next two each change one thing in the accepted header: version 3, 4, then
    // type 24, then a missing length byte.
    set_header(conn, { 23, 3, 4, 0, 10 });
    EXPECT_VRIX_FAIL(vrix_record_header_parse(conn, &h), VRIX_ERR_BAD_MESSAGE);
    set_header(conn, { 24, 3, 3, 0, 10 });
    EXPECT_VRIX_FAIL(vrix_record_header_parse(conn, &h), VRIX_ERR_BAD_MESSAGE);
    set_header(conn, { 23, 3, 3, 0 });
    EXPECT_VRIX_FAIL(vrix_record_header_parse(conn, &h), VRIX_ERR_BAD_MESSAGE);

    uint8_t type = 0, version = 0;
    uint16_t length = 0;
    // The SSLv2 length counts the type byte and the two version bytes that follow it. A length of
    // 2 cannot hold those three; a length of 3 leaves 3 - 3 = 0 bytes still to read.
    set_header(conn, { 0x80, 0x02, 1, 3, 3 });
    EXPECT_VRIX_FAIL(vrix_sslv2_record_header_parse(conn, &type, &version, &length), VRIX_ERR_BAD_MESSAGE);
    set_header(conn, { 0x80, 0x03, 1, 3, 1 });
    EXPECT_VRIX_OK(vrix_sslv2_record_header_parse(conn, &type, &version, &length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(version, 31);
    // Same bytes as the accepted header but without the high bit of the first byte, which marks
    // the SSLv2 form.
    set_header(conn, { 0x00, 0x03, 1, 3, 1 });
    EXPECT_VRIX_FAIL(vrix_sslv2_record_header_parse(conn, &type, &version, &length), VRIX_ERR_BAD_MESSAGE);
}

TEST_F(Records, ApplicationDataIsNeverAcceptedOrSentInTheClear)
{
    Pair pair(VRIX_TLS12);
    // No keys are installed, and the record is well formed: type 23, version 3, 3 and a length
    // matching its 2 bytes. The content type is what gets it refused.
    pair.pipe.push({ 23, 3, 3, 0, 2, 'h', 'i' });
    uint8_t type = 0;
    int sslv2 = 0;
    EXPECT_VRIX_FAIL(vrix_read_full_record(pair.server, &type, &sslv2), VRIX_ERR_DECRYPT);
    vrix_blob b = { (uint8_t *) "hi", 2, 0, 0 };
    EXPECT_VRIX_FAIL(vrix_record_write(pair.client, VRIX_TLS_APPLICATION_DATA, &b), VRIX_ERR_ENCRYPT);
}

TEST_F(Records, Tls13EncryptedRecordMustCarryApplicationDataType)
{
    Pair pair(VRIX_TLS13);
    pair.keys(0x1301, pattern(16), pattern(12));
    // The body is pattern data that would not authenticate either. Expecting VRIX_ERR_BAD_MESSAGE
    // rather than VRIX_ERR_DECRYPT shows that the outer type is refused before decryption.
    pair.pipe.push({ 22, 3, 3, 0, 20 });
    pair.pipe.push(pattern(20));
    uint8_t type = 0;
    int sslv2 = 0;
    EXPECT_VRIX_FAIL(vrix_read_full_record(pair.server, &type, &sslv2), VRIX_ERR_BAD_MESSAGE);
}

TEST_F(Records, Tls13PlaintextAlertBeforeTheHandshakeEndsIsRead)
{
    Pair pair(VRIX_TLS13);
    pair.keys(0x1301, pattern(16), pattern(12));
    // A warning-level close_notify in the clear. It is accepted although keys are in place,
    // whereas the plaintext handshake type in the test above is not.
    pair.pipe.push({ 21, 3, 3, 0, 2, 1, 0 });
    uint8_t type = 0;
    int sslv2 = 0;
    ASSERT_EQ(vrix_read_full_record(pair.server, &type, &sslv2), 0) << vrix_strerror_name(vrix_errno);
    EXPECT_EQ(type, VRIX_TLS_ALERT);
    EXPECT_EQ(pair.record_payload(), (std::vector<uint8_t>{ 1, 0 }));
}

// The inner plaintext limits of TLS 1.3 (a full fragment and its type, padding included), checked
// before and after the padding is removed.
TEST_F(Records, Tls13InnerPlaintextLimits)
{
    // Content, one type byte and padding may total 16385 bytes. So 16000 + 1 + 384 = 16385 passes,
    // 16000 + 1 + 385 = 16386 fails, and 16385 bytes of content fail with no padding at all.
    // Content may be empty, as in the last case.
    struct Case {
        size_t content, padding;
        int error;
    } cases[] = { { 16384, 0, 0 }, { 16384, 1, VRIX_ERR_MAX_INNER_PLAINTEXT_SIZE },
                  { 16000, 384, 0 }, { 16000, 385, VRIX_ERR_MAX_INNER_PLAINTEXT_SIZE },
                  { 16385, 0, VRIX_ERR_MAX_INNER_PLAINTEXT_SIZE }, { 0, 5, 0 } };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes(c.content, 'x');
        // The type follows the content and zero padding follows the type, so the parser finds the
        // type as the last non-zero byte.
        bytes.push_back(22);
        bytes.insert(bytes.end(), c.padding, 0);
        vrix_blob b = { bytes.data(), (uint32_t) bytes.size(), 0, 0 };
        vrix_stuffer s = {};
        ASSERT_EQ(vrix_stuffer_init_written(&s, &b), 0);
        uint8_t type = 0;
        if (c.error == 0) {
            EXPECT_VRIX_OK(vrix_tls13_parse_record_type(&s, &type));
            EXPECT_EQ(type, 22);
            // Type and padding are gone from the buffer after parsing, leaving only the content to
            // read.
            EXPECT_EQ(vrix_stuffer_data_available(&s), c.content);
        } else {
            EXPECT_VRIX_FAIL(vrix_tls13_parse_record_type(&s, &type), c.error);
        }
    }
    // With nothing but zeros there is no type byte to find, and the search runs off the start of
    // the data.
    std::vector<uint8_t> zeros(10, 0);
    vrix_blob b = { zeros.data(), 10, 0, 0 };
    vrix_stuffer s = {};
    ASSERT_EQ(vrix_stuffer_init_written(&s, &b), 0);
    uint8_t type = 0;
    EXPECT_VRIX_FAIL(vrix_tls13_parse_record_type(&s, &type), VRIX_ERR_STUFFER_OUT_OF_DATA);
}

TEST_F(Records, WriteSizes)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    conn->actual_protocol_version = VRIX_TLS12;
    uint16_t size = 0;
    EXPECT_VRIX_OK(vrix_record_max_write_payload_size(conn, &size));
    EXPECT_EQ(size, 8087);
    ASSERT_EQ(vrix_config_set_send_buffer_size(config, 4096), 0);
    ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
    // Raised so that the send buffer, not the fragment length, sets the limit. The three sizes
    // below share an overhead of 1029 bytes: 4096 - 1029 = 3067, 1034 - 1029 = 5, and 1029 leaves
    // nothing, which is an error.
    ASSERT_EQ(vrix_connection_set_max_fragment_length(conn, 16384), 0);
    EXPECT_VRIX_OK(vrix_record_max_write_payload_size(conn, &size));
    EXPECT_EQ(size, 3067);
    config->send_buffer_size_override = 1034;
    EXPECT_VRIX_OK(vrix_record_max_write_payload_size(conn, &size));
    EXPECT_EQ(size, 5);
    config->send_buffer_size_override = 1029;
    EXPECT_VRIX_FAIL(vrix_record_max_write_payload_size(conn, &size), VRIX_ERR_SAFETY);
    // Clearing the override takes the buffer limit away, so the zero fragment length is what the
    // next call reports.
    config->send_buffer_size_override = 0;
    conn->max_outgoing_fragment_length = 0;
    EXPECT_VRIX_FAIL(vrix_record_max_write_payload_size(conn, &size), VRIX_ERR_FRAGMENT_LENGTH_TOO_SMALL);

    // The expected sizes all start from 1395 bytes. TLS 1.2 GCM loses 8 of nonce and 16 of tag,
    // giving 1371; TLS 1.3 loses 16 of tag and 1 of inner type, giving 1378. CBC first rounds down
    // to whole blocks, 87 * 16 = 1392, then loses the MAC, one padding length byte and the 16-byte
    // IV.
    struct Case {
        uint16_t suite;
        uint8_t version;
        uint16_t expected;
    } cases[] = { { 0xC02F, 33, 1371 }, { 0x1301, 34, 1378 }, { 0xC028, 33, 1392 - (48 + 1 + 16) } };
    for (const Case &c : cases) {
        Conn writer(VRIX_CLIENT);
        writer->actual_protocol_version = c.version;
        writer->secure->cipher_suite = suite_of(c.suite);
        writer->client = writer->secure;
        EXPECT_VRIX_OK(vrix_record_min_write_payload_size(writer, &size));
        EXPECT_EQ(size, c.expected) << std::hex << c.suite;
    }
    // AES-128-CBC with HMAC-SHA1 through the plain CBC record algorithm.
    vrix_cipher_suite cbc = *suite_of(0x002F);
    cbc.record_alg = &vrix_record_alg_aes128_sha;
    Conn writer(VRIX_CLIENT);
    writer->actual_protocol_version = VRIX_TLS12;
    writer->secure->cipher_suite = &cbc;
    writer->client = writer->secure;
    EXPECT_VRIX_OK(vrix_record_min_write_payload_size(writer, &size));
    // 1392 less 20 for the SHA-1 MAC, 1 for the padding length and 16 for the IV.
    EXPECT_EQ(size, 1355);
    writer->secure->cipher_suite = &vrix_null_cipher_suite;
    config->send_buffer_size_override = 0;
}

TEST_F(Records, WritingOneRecord)
{
    Pair pair(VRIX_TLS12);
    pair.keys(0xC02F, pattern(16), pattern(4));
    ASSERT_EQ(vrix_connection_set_max_fragment_length(pair.client, 512), 0);
    std::vector<uint8_t> data = pattern(1000);
    iovec iov = { data.data(), data.size() };
    // Returns how much of the input went into the record, here one 512-byte fragment out of 1000.
    // The caller continues from offset 512 with the remaining 488.
    EXPECT_EQ(vrix_record_writev(pair.client, VRIX_TLS_APPLICATION_DATA, &iov, 1, 0, data.size()), 512);
    // Only peeks at the header and leaves the read cursor alone, so the record is still pending
    // for the next check.
    std::vector<uint8_t> out(pair.client->out.blob.data, pair.client->out.blob.data + 5);
    EXPECT_EQ(to_hex(out), "1703030218");  // 8 nonce + 512 + 16 tag
    // Single-record mode: the first record must be flushed before a second one.
    EXPECT_VRIX_FAIL(vrix_record_writev(pair.client, VRIX_TLS_APPLICATION_DATA, &iov, 1, 512, 488),
                     VRIX_ERR_RECORD_STUFFER_NEEDS_DRAINING);
    // Without this the next write would fail because of the pending record, not because of its
    // size.
    take_output(pair.client);
    // A blob larger than one record's payload is refused before anything is queued.
    std::vector<uint8_t> big = pattern(20000);
    vrix_blob b = { big.data(), (uint32_t) big.size(), 0, 0 };
    ASSERT_EQ(vrix_connection_set_max_fragment_length(pair.client, 16384), 0);
    EXPECT_VRIX_FAIL(vrix_record_write(pair.client, VRIX_TLS_APPLICATION_DATA, &b), VRIX_ERR_FRAGMENT_LENGTH_TOO_LARGE);
    EXPECT_EQ(vrix_stuffer_data_available(&pair.client->out), 0u);
    // Only the first record counted: neither refused write advanced the sequence number.
    EXPECT_EQ(pair.client->secure->client_sequence_number[7], 1);
}

TEST_F(Records, RecordVersionOnTheWire)
{
    Conn client(VRIX_CLIENT);
    uint16_t version = 0;
    // A new client does not know the server's version: handshake records say TLS 1.0.
    EXPECT_VRIX_OK(vrix_record_protocol_version(client, VRIX_TLS_HANDSHAKE, &version));
    EXPECT_EQ(version, 0x0301);
    // The TLS 1.0 fallback is for handshake records only; an alert from the same client already
    // says 0x0303.
    EXPECT_VRIX_OK(vrix_record_protocol_version(client, VRIX_TLS_ALERT, &version));
    EXPECT_EQ(version, 0x0303);
    // Once the server's version is known the fallback ends. TLS 1.3 still appears as 0x0303 on the
    // wire.
    client->server_protocol_version = VRIX_TLS13;
    EXPECT_VRIX_OK(vrix_record_protocol_version(client, VRIX_TLS_HANDSHAKE, &version));
    EXPECT_EQ(version, 0x0303);
    client->actual_protocol_version = VRIX_TLS11;
    EXPECT_VRIX_OK(vrix_record_protocol_version(client, VRIX_TLS_HANDSHAKE, &version));
    EXPECT_EQ(version, 0x0302);

    // A TLS 1.3 change_cipher_spec goes out unprotected even with keys in place.
    Pair pair(VRIX_TLS13);
    pair.keys(0x1301, pattern(16), pattern(12));
    std::vector<uint8_t> ccs = { 1 };
    vrix_blob b = { ccs.data(), 1, 0, 0 };
    ASSERT_EQ(vrix_record_write(pair.client, VRIX_TLS_CHANGE_CIPHER_SPEC, &b), 0);
    // A five-byte header with length 1, then the body byte itself, with no inner type and no tag.
    EXPECT_EQ(to_hex(take_output(pair.client)), "140303000101");
    // The write leaves the client on its keyed parameters, so later records are still encrypted.
    EXPECT_EQ(pair.client->client, pair.client->secure);
}

TEST_F(Records, AadAndChangeCipherSpec)
{
    uint8_t bytes[13];
    vrix_blob aad = { bytes, 5, 0, 0 };
    // 16640 is 0x4100, or 16384 + 256, the largest encrypted record TLS 1.3 allows; 16641 is
    // refused. The header bytes are used as the additional data unchanged, so the type must be 23
    // and the blob must have room for all five.
    vrix_record_header h = { 23, 0x0303, 16640 };
    EXPECT_VRIX_OK(vrix_tls13_aead_aad_init(&h, &aad));
    EXPECT_EQ(to_hex(bytes, 5), "1703034100");
    h.length = 16641;
    EXPECT_VRIX_FAIL(vrix_tls13_aead_aad_init(&h, &aad), VRIX_ERR_RECORD_LIMIT);
    h = { 22, 0x0303, 10 };
    EXPECT_VRIX_FAIL(vrix_tls13_aead_aad_init(&h, &aad), VRIX_ERR_BAD_MESSAGE);
    aad.size = 4;
    h = { 23, 0x0303, 10 };
    EXPECT_VRIX_FAIL(vrix_tls13_aead_aad_init(&h, &aad), VRIX_ERR_SAFETY);

    Conn conn(VRIX_SERVER);
    conn->actual_protocol_version = VRIX_TLS12;
    // The 13 bytes are the 8-byte sequence number, then type 0x17, version 0x0303 and the length
    // 0x1234, all high byte first.
    uint8_t seq[8] = { 0, 0, 0, 0, 0, 0, 1, 2 };
    aad.size = 13;
    EXPECT_VRIX_OK(vrix_aead_aad_init(conn, seq, 23, 0x1234, &aad));
    EXPECT_EQ(to_hex(bytes, 13), "00000000000001021703031234");
    aad.size = 12;
    EXPECT_VRIX_FAIL(vrix_aead_aad_init(conn, seq, 23, 0x1234, &aad), VRIX_ERR_SAFETY);

    for (uint8_t body : { 1, 2 }) {
        ASSERT_EQ(vrix_stuffer_rewrite(&conn->handshake.io), 0);
        ASSERT_EQ(vrix_stuffer_write_uint8(&conn->handshake.io, body), 0);
        // Starts from a non-zero count so that the reset to zero is visible.
        conn->secure->client_sequence_number[7] = 9;
        if (body == 1) {
            // Accepting the message moves the client direction to the secure parameters and
            // restarts its count. A body other than 1 is refused.
            EXPECT_VRIX_OK(vrix_client_ccs_recv(conn));
            EXPECT_EQ(conn->client, conn->secure);
            EXPECT_EQ(conn->secure->client_sequence_number[7], 0);
        } else {
            EXPECT_VRIX_FAIL(vrix_basic_ccs_recv(conn), VRIX_ERR_BAD_MESSAGE);
        }
    }
}

}  // namespace
