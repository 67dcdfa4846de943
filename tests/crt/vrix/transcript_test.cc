// Handshake headers, the running transcript hashes and the TLS 1.3 rebuild after a
// HelloRetryRequest, against python3's hashlib.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_errno.h"

namespace {

class Transcript : public TlsTest {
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
    // Splits the code point into its two wire bytes, so 0x1301 is looked up as { 0x13, 0x01 }. A
    // failed lookup is recorded as a test failure but does not stop the test.
    static vrix_cipher_suite *suite(uint16_t value)
    {
        uint8_t v[2] = { uint8_t(value >> 8), uint8_t(value) };
        vrix_cipher_suite *s = nullptr;
        EXPECT_EQ(vrix_cipher_suite_from_iana(v, 2, &s), 0);
        return s;
    }
    // Digest of a running hash, taken through a copy so the hash runs on.
    static std::string running(vrix_connection *conn, vrix_hash_algorithm alg)
    {
        vrix_hash_state copy {};
        EXPECT_EQ(vrix_hash_new(&copy), 0);
        EXPECT_EQ(vrix_handshake_copy_hash_state(conn, alg, &copy), 0);
        uint8_t size = 0;
        EXPECT_EQ(vrix_hash_digest_size(alg, &size), 0);
        // Room for the longest digest read here, SHA-512 with 64 bytes; the combined MD5 and SHA-1
        // digest needs 16 + 20 = 36.
        uint8_t out[64];
        EXPECT_EQ(vrix_hash_digest(&copy, out, size), 0);
        EXPECT_EQ(vrix_hash_free(&copy), 0);
        return to_hex(out, size);
    }
};

// Passes the data to python as hex on stdin and returns the digest as hex. Empty data is sent as a
// lone newline, which strip() reduces to nothing, so the digest is that of zero bytes.
std::string hashlib(const char *alg, const std::vector<uint8_t> &data)
{
    return split_lines(run_python(std::string("import hashlib,sys; print(hashlib.new('") + alg +
                                          "', bytes.fromhex(sys.stdin.read().strip() or '')).hexdigest())",
                                  data.empty() ? "\n" : to_hex(data)))[0];
}

TEST_F(Transcript, Headers)
{
    uint8_t mem[16];
    vrix_blob b { mem, sizeof(mem), 0, 0 };
    vrix_stuffer s {};
    ASSERT_EQ(vrix_stuffer_init(&s, &b), 0);
    // A header is one type byte and a three-byte length, here 20 (0x14) and 000000. Finishing it
    // fills in the length from the number of bytes that follow.
    ASSERT_EQ(vrix_handshake_write_header(&s, 20), 0);
    ASSERT_EQ(vrix_handshake_finish_header(&s), 0);  // empty body: length 0
    EXPECT_EQ(to_hex(mem, s.write_cursor), "14000000");
    EXPECT_EQ(vrix_handshake_write_header(&s, 1), -1);  // unread bytes remain
    EXPECT_EQ(vrix_errno, VRIX_ERR_HANDSHAKE_STATE);
    // Finishing the same header again updates its length from 0 to 2. The expected bytes also show
    // that the refused header write left nothing behind.
    ASSERT_EQ(vrix_stuffer_write_uint16(&s, 0xABCD), 0);
    ASSERT_EQ(vrix_handshake_finish_header(&s), 0);
    EXPECT_EQ(to_hex(mem, s.write_cursor), "14000002abcd");
    uint8_t type = 0;
    uint32_t len = 0;
    ASSERT_EQ(vrix_handshake_parse_header(&s, &type, &len), 0);
    EXPECT_EQ(type, 20);
    EXPECT_EQ(len, 2u);
    // The first parse consumed the four header bytes, so only the body abcd is left, too short for
    // another header.
    EXPECT_EQ(vrix_handshake_parse_header(&s, &type, &len), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SIZE_MISMATCH);

    ASSERT_EQ(vrix_stuffer_rewrite(&s), 0);
    ASSERT_EQ(vrix_stuffer_write_uint24(&s, 0), 0);
    EXPECT_EQ(vrix_handshake_finish_header(&s), -1);  // three bytes are no header
    EXPECT_EQ(vrix_errno, VRIX_ERR_SIZE_MISMATCH);
}

TEST_F(Transcript, RequiredHashesFollowVersionSuiteAndClientAuth)
{
    std::vector<uint8_t> data = { 1, 2, 3, 4, 5 };
    vrix_blob d { data.data(), (uint32_t) data.size(), 0, 0 };
    // Indexed by the algorithm's enum value, so the order must follow the enum. The combined MD5
    // and SHA-1 hash has no hashlib name; its expected value is the two digests joined.
    const char *names[] = { nullptr, "md5", "sha1", "sha224", "sha256", "sha384", "sha512" };
    {
        // A fresh connection feeds every running hash, MD5+SHA-1 included.
        Conn conn(VRIX_SERVER);
        ASSERT_EQ(vrix_conn_update_handshake_hashes(conn, &d), 0);
        for (int alg = VRIX_HASH_MD5; alg <= VRIX_HASH_SHA512; alg++) {
            EXPECT_EQ(running(conn, (vrix_hash_algorithm) alg), hashlib(names[alg], data)) << names[alg];
        }
        EXPECT_EQ(running(conn, VRIX_HASH_MD5_SHA1), hashlib("md5", data) + hashlib("sha1", data));
    }
    struct Case {
        uint8_t version;
        uint16_t suite;
        vrix_cert_auth_type auth;
        // The hashes that must still take data once the required set has been worked out; the
        // others must stay as they started.
        std::vector<int> fed;
    } cases[] = {
        { VRIX_TLS12, 0x009D, VRIX_CERT_AUTH_NONE, { VRIX_HASH_SHA384 } },
        { VRIX_TLS10, 0x002F, VRIX_CERT_AUTH_NONE, { VRIX_HASH_MD5, VRIX_HASH_SHA1, VRIX_HASH_MD5_SHA1 } },
        { VRIX_TLS13, 0x1301, VRIX_CERT_AUTH_REQUIRED, { VRIX_HASH_SHA256 } },
        // TLS 1.2 with client auth keeps everything until the client key exchange.
        { VRIX_TLS12, 0x009D, VRIX_CERT_AUTH_REQUIRED,
          { VRIX_HASH_MD5, VRIX_HASH_SHA1, VRIX_HASH_SHA224, VRIX_HASH_SHA256, VRIX_HASH_SHA384, VRIX_HASH_SHA512,
            VRIX_HASH_MD5_SHA1 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suite);
        Conn conn(VRIX_SERVER);
        // No handshake runs here, so version, suite and client auth are set by hand. They must be
        // in place before the required hashes are worked out, and that must happen before data is
        // fed.
        conn->actual_protocol_version = c.version;
        conn->secure->cipher_suite = suite(c.suite);
        ASSERT_EQ(vrix_connection_set_client_auth_type(conn, c.auth), 0);
        ASSERT_EQ(vrix_conn_update_required_handshake_hashes(conn), 0);
        ASSERT_EQ(vrix_conn_update_handshake_hashes(conn, &d), 0);
        for (int alg = VRIX_HASH_MD5; alg <= VRIX_HASH_MD5_SHA1; alg++) {
            bool fed = std::find(c.fed.begin(), c.fed.end(), alg) != c.fed.end();
            // A hash that was dropped still gives the digest of empty input, so a difference from
            // that digest means it was fed.
            std::string untouched = alg == VRIX_HASH_MD5_SHA1 ? hashlib("md5", {}) + hashlib("sha1", {})
                                                              : hashlib(names[alg], {});
            EXPECT_EQ(running(conn, (vrix_hash_algorithm) alg) != untouched, fed) << alg;
        }
    }
    Conn conn(VRIX_SERVER);
    conn->secure->cipher_suite = suite(0x009D);
    // A version the function does not know must be refused, even with a valid suite set.
    conn->actual_protocol_version = 40;
    EXPECT_EQ(vrix_conn_update_required_handshake_hashes(conn), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
    vrix_hash_state *state = nullptr;
    // SHAKE256 is a hash algorithm without a running transcript state, so asking for one fails.
    EXPECT_EQ(vrix_handshake_get_hash_state_ptr(conn, VRIX_HASH_SHAKE256, &state), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_HASH_INVALID_ALGORITHM);
}

TEST_F(Transcript, HelloRetryRebuildsTheTranscript)
{
    Conn conn(VRIX_CLIENT);
    conn->actual_protocol_version = VRIX_TLS13;
    conn->secure->cipher_suite = suite(0x1301);
    std::vector<uint8_t> ch1(180), hrr(88);
    // Fixed patterns that wrap at 256: ch1[100] is 300 - 256 = 44, and hrr[51] is 256, stored as
    // 0.
    for (size_t i = 0; i < ch1.size(); i++) ch1[i] = uint8_t(i * 3);
    for (size_t i = 0; i < hrr.size(); i++) hrr[i] = uint8_t(i * 5 + 1);
    // The ClientHello goes through the handshake io like any message.
    ASSERT_EQ(vrix_stuffer_write_bytes(&conn->handshake.io, ch1.data(), (uint32_t) ch1.size()), 0);
    ASSERT_EQ(vrix_handshake_transcript_update(conn), 0);
    // Runs after the ClientHello is hashed and before the retry request is added, because it
    // replaces what has been hashed so far by a message holding its digest.
    ASSERT_EQ(vrix_server_hello_retry_recreate_transcript(conn), 0);
    vrix_blob h { hrr.data(), (uint32_t) hrr.size(), 0, 0 };
    ASSERT_EQ(vrix_conn_update_handshake_hashes(conn, &h), 0);

    // TLS 1.3 puts a synthetic message in place of the first ClientHello: type 0xFE, length 32,
    // then its SHA-256 digest. With the 88-byte retry request the expected input is 4 + 32 + 88 =
    // 124 bytes, and the 180 original bytes no longer appear in it.
    std::vector<uint8_t> synthetic = { 0xFE, 0, 0, 32 };
    std::vector<uint8_t> ch1_hash = from_hex(hashlib("sha256", ch1));
    synthetic.insert(synthetic.end(), ch1_hash.begin(), ch1_hash.end());
    synthetic.insert(synthetic.end(), hrr.begin(), hrr.end());
    EXPECT_EQ(running(conn, VRIX_HASH_SHA256), hashlib("sha256", synthetic));
}

}  // namespace
