// The TLS 1.0-1.2 PRF against `openssl kdf`, the SSLv3 derivations and Finished data against
// python3 per RFC 6101, the key-block split and installation.
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_prf.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace prf_test {

namespace {

// Sets up and releases the cipher suites around each test, inside the base fixture's own set-up
// and tear-down, because suite_of needs the suites initialised.
class Prf : public TlsTest {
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

// Looks a suite up by its two wire bytes, high byte first: 0x009C becomes 00 9C. The result is a
// pointer to the library's entry, so a test that wants a changed suite copies it first. A failed
// lookup is recorded but does not stop the caller.
vrix_cipher_suite *suite_of(uint16_t value)
{
    uint8_t v[2] = { uint8_t(value >> 8), uint8_t(value) };
    vrix_cipher_suite *s = nullptr;
    EXPECT_EQ(vrix_cipher_suite_from_iana(v, 2, &s), 0);
    return s;
}

// Between them these reach the different PRF hashes: SHA-256 and SHA-384 for the GCM suites in TLS
// 1.2, and the MD5 and SHA-1 pair for AES128_SHA in the older versions.
constexpr uint16_t AES128_SHA = 0x002F;
constexpr uint16_t AES128_GCM_SHA256 = 0x009C;
constexpr uint16_t AES256_GCM_SHA384 = 0x009D;

// Borrows the vector's storage. The vector must outlive the blob and must not be resized while the
// blob is in use. The non-const reference keeps temporaries out.
vrix_blob view(std::vector<uint8_t> &v)
{
    return vrix_blob { v.data(), (uint32_t) v.size(), 0, 0 };
}

// Leaves out the terminating zero, which is not part of a label. The cast drops const, so such a
// blob may only be used as input.
vrix_blob view(const char *s)
{
    return vrix_blob { (uint8_t *) s, (uint32_t) strlen(s), 0, 0 };
}

// Gives repeatable bytes that differ by position and by start, so swapped or shifted inputs change
// the result. Two patterns with different starts differ at every index.
std::vector<uint8_t> pattern(size_t n, uint8_t start)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        // Wraps modulo 256: with start 200 the byte at index 8 is 200 + 56 = 256, stored as 0.
        v[i] = uint8_t(start + 7 * i);
    }
    return v;
}

// Takes no label of its own: TLS1-PRF sees a single seed, so callers put the label's hex in front
// of the seeds. The digest MD5-SHA1 selects the TLS 1.0 and 1.1 construction, a plain digest that
// of TLS 1.2.
std::string openssl_prf(const char *digest, const std::vector<uint8_t> &secret, const std::string &seed_hex,
                        size_t len)
{
    std::string out = run_command(std::string("openssl kdf -keylen ") + std::to_string(len) +
                                  " -kdfopt digest:" + digest + " -kdfopt hexsecret:" + to_hex(secret) +
                                  " -kdfopt hexseed:" + seed_hex + " TLS1-PRF");
    std::string hex;
    for (char c : out) {
        // The tool prints upper-case pairs with separators. Keeping just the digits, in lower
        // case, gives the form to_hex produces. The cast matters because isxdigit is undefined for
        // negative char values.
        if (isxdigit((unsigned char) c)) {
            hex += (char) tolower((unsigned char) c);
        }
    }
    return hex;
}

// P_hash, the TLS 1.0 PRF, the SSLv3 key derivation and Finished, written from the RFCs.
const char *PY_PRF = R"(
import hashlib, hmac, sys
def p_hash(alg, secret, seed, n):
    out, a = b'', seed
    while len(out) < n:
        a = hmac.new(secret, a, alg).digest()
        out += hmac.new(secret, a + seed, alg).digest()
    return out[:n]
def prf(version, alg, secret, seed, n):
    if version == 'tls12':
        return p_hash(alg, secret, seed, n)
    half = (len(secret) + 1) // 2
    a = p_hash('md5', secret[:half], seed, n)
    b = p_hash('sha1', secret[len(secret) - half:], seed, n)
    return bytes(x ^ y for x, y in zip(a, b))
def sslv3_kdf(secret, seed, n):
    out, i = b'', 1
    while len(out) < n:
        inner = hashlib.sha1(bytes([0x40 + i]) * i + secret + seed).digest()
        out += hashlib.md5(secret + inner).digest()
        i += 1
    return out[:n]
def sslv3_finished(transcript, sender, master):
    md5 = hashlib.md5(master + b'\x5c' * 48 + hashlib.md5(transcript + sender + master + b'\x36' * 48).digest()).digest()
    sha = hashlib.sha1(master + b'\x5c' * 40 + hashlib.sha1(transcript + sender + master + b'\x36' * 40).digest()).digest()
    return md5 + sha
args = sys.stdin.read().split()
op = args[0]
if op == 'finished':   # version alg master label transcript
    version, alg = args[1], args[2]
    master, label, transcript = bytes.fromhex(args[3]), bytes.fromhex(args[4]), bytes.fromhex(args[5])
    if version == 'tls12':
        seed = hashlib.new(alg, transcript).digest()
    else:
        seed = hashlib.md5(transcript).digest() + hashlib.sha1(transcript).digest()
    print(prf(version, alg, master, label + seed, 12).hex())
elif op == 'sslv3_kdf':  # secret seed n
    print(sslv3_kdf(bytes.fromhex(args[1]), bytes.fromhex(args[2]), int(args[3])).hex())
elif op == 'sslv3_finished':  # transcript sender master
    print(sslv3_finished(bytes.fromhex(args[1]), bytes.fromhex(args[2]), bytes.fromhex(args[3])).hex())
elif op == 'prf':  # version alg secret seed n
    print(prf(args[1], args[2], bytes.fromhex(args[3]), bytes.fromhex(args[4]), int(args[5])).hex())
)";

// Runs one operation of the script, with args as its standard input. The script splits on
// whitespace, so an empty argument would shift those after it. Trailing line ends are removed so
// the result compares equal to to_hex output.
std::string py(const std::string &args)
{
    std::string out = run_python(PY_PRF, args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string hex_of(const char *s)
{
    return to_hex((const uint8_t *) s, strlen(s));
}

TEST_F(Prf, MatchesOpensslTlsPrf)
{
    // The label has 13 bytes and seeds A and B 32 each, so a third seed of 115 makes 192 bytes in
    // all, 116 makes 193 and 900 makes 977. An output of 33 needs one SHA-256 block and a single
    // byte of the next. A 47-byte secret splits into two halves of 24 that share the middle byte.
    struct Case {
        uint8_t version;
        uint16_t suite;
        const char *digest;
        size_t secret_len;
        size_t out_len;
        // Rows that leave this out get a short third seed, 82 bytes with the label and the other
        // two.
        size_t seed_c_len = 5;
    } cases[] = {
        { VRIX_TLS12, AES128_GCM_SHA256, "SHA256", 48, 160 },
        { VRIX_TLS12, AES128_GCM_SHA256, "SHA256", 48, 33 },  // not a multiple of the digest
        { VRIX_TLS12, AES256_GCM_SHA384, "SHA384", 48, 100 },
        { VRIX_TLS10, AES128_SHA, "MD5-SHA1", 47, 104 },      // odd secret: halves share a byte
        { VRIX_TLS11, AES128_SHA, "MD5-SHA1", 48, 12 },
        // Label and seeds of 192 bytes, of 193 and of a hybrid ClientKeyExchange's size.
        { VRIX_TLS12, AES256_GCM_SHA384, "SHA384", 48, 48, 115 },
        { VRIX_TLS10, AES128_SHA, "MD5-SHA1", 48, 64, 116 },
        { VRIX_TLS12, AES128_GCM_SHA256, "SHA256", 48, 160, 900 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.digest) + " " + std::to_string(c.out_len) + " " + std::to_string(c.seed_c_len));
        Conn conn(VRIX_CLIENT);
        conn->actual_protocol_version = c.version;
        conn->secure->cipher_suite = suite_of(c.suite);
        std::vector<uint8_t> secret = pattern(c.secret_len, 3);
        // Different starts for the three seeds, so taking them in the wrong order would not give
        // the expected output.
        std::vector<uint8_t> a = pattern(32, 40), b = pattern(32, 90), cc = pattern(c.seed_c_len, 200);
        // Filled with a marker, so bytes the PRF failed to write would show up as ee in the
        // comparison.
        std::vector<uint8_t> out(c.out_len, 0xEE);
        vrix_blob s = view(secret), label = view("key expansion"), ba = view(a), bb = view(b), bc = view(cc),
                  o = view(out);
        ASSERT_EQ(vrix_prf(conn, &s, &label, &ba, &bb, &bc, &o), 0);
        std::string seed = hex_of("key expansion") + to_hex(a) + to_hex(b) + to_hex(cc);
        EXPECT_EQ(to_hex(out), openssl_prf(c.digest, secret, seed, c.out_len));

        // Seed A alone.
        ASSERT_EQ(vrix_prf(conn, &s, &label, &ba, nullptr, nullptr, &o), 0);
        // This call reuses the connection and the output buffer. A match shows that nothing of the
        // first run is left in the PRF state and that the whole output was written again.
        EXPECT_EQ(to_hex(out), openssl_prf(c.digest, secret, hex_of("key expansion") + to_hex(a), c.out_len));
    }
}

TEST_F(Prf, RejectsMissingSeedsAndArguments)
{
    Conn conn(VRIX_CLIENT);
    conn->actual_protocol_version = VRIX_TLS12;
    conn->secure->cipher_suite = suite_of(AES128_GCM_SHA256);
    std::vector<uint8_t> secret(48, 1), seed(32, 2), out(16);
    vrix_blob s = view(secret), label = view("master secret"), a = view(seed), o = view(out);
    // Seeds must be given without gaps: here B comes without A, and below C without B. Both are
    // reported as a seed error, while a missing secret, output or connection is a null error.
    EXPECT_EQ(vrix_prf(conn, &s, &label, nullptr, &a, nullptr, &o), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_PRF_INVALID_SEED);
    EXPECT_EQ(vrix_prf(conn, &s, &label, &a, nullptr, &a, &o), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_PRF_INVALID_SEED);
    EXPECT_EQ(vrix_prf(conn, nullptr, &label, &a, nullptr, nullptr, &o), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
    EXPECT_EQ(vrix_prf(conn, &s, &label, &a, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
    EXPECT_EQ(vrix_prf(nullptr, &s, &label, &a, nullptr, nullptr, &o), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
}

TEST_F(Prf, SecondWorkingSpaceIsRefused)
{
    Conn conn(VRIX_SERVER);
    // A connection has its PRF working space from the start, so asking for another is refused
    // rather than replacing the first.
    EXPECT_EQ(vrix_prf_new(conn), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
    const vrix_p_hash_hmac *ops = vrix_get_hmac_implementation();
    ASSERT_NE(ops, nullptr);
    // An unkeyed state resets and cleans up without complaint.
    EXPECT_EQ(ops->reset(conn->prf_space), 0);
    EXPECT_EQ(ops->cleanup(conn->prf_space), 0);
    // Wiping must still succeed after the state was cleaned up through the table of operations.
    EXPECT_EQ(vrix_prf_wipe(conn), 0);
}

TEST_F(Prf, Sslv3KeyDerivationMatchesRfc6101)
{
    Conn conn(VRIX_CLIENT);
    conn->actual_protocol_version = VRIX_SSLv3;
    conn->secure->cipher_suite = suite_of(AES128_SHA);
    std::vector<uint8_t> secret = pattern(48, 11), a = pattern(32, 1), b = pattern(32, 2);
    // Output comes in MD5 blocks of 16 bytes: 16 is exactly one block, 36 is two and 4 bytes, and
    // 104 is six and 8 bytes. The last two check that the final block is cut.
    for (size_t n : { (size_t) 16, (size_t) 36, (size_t) 104 }) {
        std::vector<uint8_t> out(n);
        // The label is passed because vrix_prf takes one, but SSLv3 does not use it: the expected
        // value below is computed from the secret and the two seeds alone.
        vrix_blob s = view(secret), label = view("key expansion"), ba = view(a), bb = view(b), o = view(out);
        ASSERT_EQ(vrix_prf(conn, &s, &label, &ba, &bb, nullptr, &o), 0);
        EXPECT_EQ(to_hex(out), py("sslv3_kdf " + to_hex(secret) + " " + to_hex(a) + to_hex(b) + " " +
                                  std::to_string(n)));
    }
}

// Adds the same bytes to all four running hashes, so a test can pick any version and suite
// afterwards. The fatal assertion leaves only this helper; the calling test goes on.
void feed_transcript(vrix_connection *conn, const std::vector<uint8_t> &bytes)
{
    vrix_handshake_hashes *h = conn->handshake.hashes;
    for (vrix_hash_state *s : { &h->md5, &h->sha1, &h->sha256, &h->sha384 }) {
        ASSERT_EQ(vrix_hash_update(s, bytes.data(), (uint32_t) bytes.size()), 0);
    }
}

TEST_F(Prf, FinishedVerifyData)
{
    // TLS 1.1 is checked as "tls10" because both share one PRF. The script ignores alg there, but
    // the "-" has to stay so that the arguments after it keep their places.
    struct Case {
        uint8_t version;
        uint16_t suite;
        const char *py_version;
        const char *alg;
    } cases[] = {
        { VRIX_TLS12, AES128_GCM_SHA256, "tls12", "sha256" },
        { VRIX_TLS12, AES256_GCM_SHA384, "tls12", "sha384" },  // the SHA-384 transcript
        { VRIX_TLS10, AES128_SHA, "tls10", "-" },
        { VRIX_TLS11, AES128_SHA, "tls10", "-" },
    };
    std::vector<uint8_t> transcript = pattern(300, 9);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.py_version) + c.alg);
        Conn conn(VRIX_CLIENT);
        conn->actual_protocol_version = c.version;
        conn->secure->cipher_suite = suite_of(c.suite);
        std::vector<uint8_t> master = pattern(48, 77);
        memcpy(conn->secrets.master_secret, master.data(), 48);
        feed_transcript(conn, transcript);
        ASSERT_EQ(vrix_prf_client_finished(conn), 0);
        // Computed from the same transcript as the client's value, so the call before it must not
        // have finalised the running hashes.
        ASSERT_EQ(vrix_prf_server_finished(conn), 0);
        // Both values above share this one length, which is 12 bytes for TLS.
        EXPECT_EQ(conn->handshake.finished_len, 12);
        std::string common = std::string(c.py_version) + " " + c.alg + " " + to_hex(master) + " ";
        EXPECT_EQ(to_hex(conn->handshake.client_finished, 12),
                  py("finished " + common + hex_of("client finished") + " " + to_hex(transcript)));
        EXPECT_EQ(to_hex(conn->handshake.server_finished, 12),
                  py("finished " + common + hex_of("server finished") + " " + to_hex(transcript)));

        // The running transcript goes on: more bytes change the verify data consistently.
        std::vector<uint8_t> more = pattern(20, 1);
        // A real handshake also goes on after the first Finished, as the second one covers it. The
        // expected value is computed over all 320 bytes, not the 20 new ones.
        feed_transcript(conn, more);
        ASSERT_EQ(vrix_prf_client_finished(conn), 0);
        std::vector<uint8_t> all = transcript;
        all.insert(all.end(), more.begin(), more.end());
        EXPECT_EQ(to_hex(conn->handshake.client_finished, 12),
                  py("finished " + common + hex_of("client finished") + " " + to_hex(all)));
    }
}

TEST_F(Prf, FinishedRejectsOtherPrfHashesAndLengthChanges)
{
    Conn conn(VRIX_CLIENT);
    conn->actual_protocol_version = VRIX_TLS12;
    // A copy, so that changing its PRF hash does not affect the library's entry, which other tests
    // use.
    vrix_cipher_suite odd = *suite_of(AES128_GCM_SHA256);
    odd.prf_alg = VRIX_HMAC_SHA1;
    conn->secure->cipher_suite = &odd;
    EXPECT_EQ(vrix_prf_client_finished(conn), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_PRF_INVALID_ALGORITHM);

    // Once TLS verify data fixed the length at 12, an SSLv3 computation (36) is refused.
    conn->secure->cipher_suite = suite_of(AES128_GCM_SHA256);
    // The first success with this connection, and the one that fixes finished_len. The refused
    // attempt above does not stand in its way.
    ASSERT_EQ(vrix_prf_client_finished(conn), 0);
    conn->actual_protocol_version = VRIX_SSLv3;
    EXPECT_EQ(vrix_prf_client_finished(conn), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);

    EXPECT_EQ(vrix_handshake_set_finished_len(conn, 0), -1);
    EXPECT_EQ(vrix_handshake_set_finished_len(conn, 49), -1);
    // Repeating the length already set is allowed, as happens when the client's and the server's
    // Finished are computed on one connection.
    EXPECT_EQ(vrix_handshake_set_finished_len(conn, 12), 0);
}

TEST_F(Prf, Sslv3FinishedMatchesRfc6101)
{
    Conn conn(VRIX_SERVER);
    conn->actual_protocol_version = VRIX_SSLv3;
    conn->secure->cipher_suite = suite_of(AES128_SHA);
    std::vector<uint8_t> master = pattern(48, 5), transcript = pattern(500, 3);
    memcpy(conn->secrets.master_secret, master.data(), 48);
    // SSLv3 reads the MD5 and SHA-1 hashes only; the other two are filled along with them.
    feed_transcript(conn, transcript);
    ASSERT_EQ(vrix_prf_client_finished(conn), 0);
    ASSERT_EQ(vrix_prf_server_finished(conn), 0);
    // 16 bytes of MD5 followed by 20 of SHA-1.
    EXPECT_EQ(conn->handshake.finished_len, 36);
    // The two ends differ only in the four sender bytes, "CLNT" or "SRVR", which are hashed
    // between the transcript and the master secret.
    EXPECT_EQ(to_hex(conn->handshake.client_finished, 36),
              py("sslv3_finished " + to_hex(transcript) + " " + hex_of("CLNT") + " " + to_hex(master)));
    EXPECT_EQ(to_hex(conn->handshake.server_finished, 36),
              py("sslv3_finished " + to_hex(transcript) + " " + hex_of("SRVR") + " " + to_hex(master)));
}

TEST_F(Prf, MasterSecrets)
{
    Conn conn(VRIX_CLIENT);
    conn->actual_protocol_version = VRIX_TLS12;
    conn->secure->cipher_suite = suite_of(AES256_GCM_SHA384);
    // The two randoms start at different values, so the checks below also fix their order: client
    // before server.
    std::vector<uint8_t> cr = pattern(32, 1), sr = pattern(32, 2), pms = pattern(48, 3);
    memcpy(conn->secrets.client_random, cr.data(), 32);
    memcpy(conn->secrets.server_random, sr.data(), 32);
    vrix_blob p = view(pms);

    ASSERT_EQ(vrix_prf_tls_master_secret(conn, &p), 0);
    EXPECT_EQ(to_hex(conn->secrets.master_secret, 48),
              openssl_prf("SHA384", pms, hex_of("master secret") + to_hex(cr) + to_hex(sr), 48));

    std::vector<uint8_t> session_hash = pattern(48, 4);
    vrix_blob sh = view(session_hash);
    // The session hash takes the place of both randoms in the seed, so neither appears in the
    // expected value. It has 48 bytes, the size of a SHA-384 digest.
    ASSERT_EQ(vrix_prf_tls_extended_master_secret(conn, &p, &sh, nullptr), 0);
    EXPECT_EQ(to_hex(conn->secrets.master_secret, 48),
              openssl_prf("SHA384", pms, hex_of("extended master secret") + to_hex(session_hash), 48));

    std::vector<uint8_t> cke = pattern(70, 5);
    // The connection only borrows these bytes. The field is cleared right after the call because
    // cke is destroyed before conn.
    conn->kex_params.client_key_exchange_message = view(cke);
    ASSERT_EQ(vrix_prf_hybrid_master_secret(conn, &p), 0);
    conn->kex_params.client_key_exchange_message = vrix_blob {};
    // The whole ClientKeyExchange follows the two randoms as a third seed: 20 label bytes + 32 +
    // 32 + 70 make 154.
    EXPECT_EQ(to_hex(conn->secrets.master_secret, 48),
              openssl_prf("SHA384", pms, hex_of("hybrid master secret") + to_hex(cr) + to_hex(sr) + to_hex(cke), 48));

    // The prf slot runs only while the ClientKeyExchange is the active message.
    EXPECT_EQ(vrix_prf_calculate_master_secret(conn, &p), -1);
    // No handshake state was set up on this connection, so there is no active ClientKeyExchange.
    // ExtendedMasterSecretThroughTheKexSlot shows the state that is needed.
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
}

TEST_F(Prf, EmsDigestContinuesTheRunningTranscript)
{
    Conn conn(VRIX_SERVER);
    std::vector<uint8_t> transcript = pattern(200, 8), message = pattern(134, 9);
    feed_transcript(conn, transcript);
    std::vector<uint8_t> out(64);
    vrix_blob m = view(message), o = view(out);
    ASSERT_EQ(vrix_prf_get_digest_for_ems(conn, &m, VRIX_HASH_SHA384, &o), 0);
    // The buffer had 64 bytes: the call lowers the blob's size to the digest's 48 and leaves the
    // vector as it was, which is why only 48 bytes are compared.
    EXPECT_EQ(o.size, 48u);
    std::vector<uint8_t> all = transcript;
    all.insert(all.end(), message.begin(), message.end());
    EXPECT_EQ(to_hex(out.data(), 48),
              split_lines(run_python("import hashlib,sys; print(hashlib.sha384(bytes.fromhex(sys.stdin.read())).hexdigest())",
                                     to_hex(all)))[0]);
    // The running hash is left as it was: a second call gives the same digest.
    std::vector<uint8_t> again(48);
    // Exactly the digest's size, the smallest buffer that is accepted.
    vrix_blob a = view(again);
    ASSERT_EQ(vrix_prf_get_digest_for_ems(conn, &m, VRIX_HASH_SHA384, &a), 0);
    EXPECT_EQ(again, std::vector<uint8_t>(out.begin(), out.begin() + 48));

    // One byte short: the digest is refused, not truncated.
    std::vector<uint8_t> small(47);
    vrix_blob s = view(small);
    EXPECT_EQ(vrix_prf_get_digest_for_ems(conn, &m, VRIX_HASH_SHA384, &s), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
}

TEST_F(Prf, KeyMaterialSizes)
{
    // GCM needs no MAC key and takes a 4-byte implicit IV. AES128_SHA has a 20-byte MAC key, and
    // its 16-byte IV comes from the key block only in TLS 1.0. In TLS 1.2 each record carries its
    // own IV, so the size is 0.
    struct Case {
        uint16_t suite;
        uint8_t version;
        uint32_t mac, key, iv;
    } cases[] = {
        { AES128_GCM_SHA256, VRIX_TLS12, 0, 16, 4 },
        { AES128_SHA, VRIX_TLS10, 20, 16, 16 },
        { AES128_SHA, VRIX_TLS12, 20, 16, 0 },
        { AES256_GCM_SHA384, VRIX_TLS12, 0, 32, 4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.suite);
        Conn conn(VRIX_CLIENT);
        conn->actual_protocol_version = c.version;
        conn->secure->cipher_suite = suite_of(c.suite);
        vrix_key_material km {};
        ASSERT_EQ(vrix_key_material_init(&km, conn), 0);
        EXPECT_EQ(km.client_mac.size, c.mac);
        EXPECT_EQ(km.server_mac.size, c.mac);
        EXPECT_EQ(km.client_key.size, c.key);
        EXPECT_EQ(km.server_key.size, c.key);
        EXPECT_EQ(km.client_iv.size, c.iv);
        EXPECT_EQ(km.server_iv.size, c.iv);
        // Laid out in order from the start of the block.
        EXPECT_EQ(km.server_mac.data, km.key_block + c.mac);
        // Both MAC keys come first, then both keys, then both IVs, the client's before the
        // server's in each pair. For AES128_SHA in TLS 1.0 the client key starts at 2 * 20 = 40
        // and the server IV at 40 + 32 + 16 = 88, which makes 104 bytes in all.
        EXPECT_EQ(km.client_key.data, km.key_block + 2 * c.mac);
        EXPECT_EQ(km.server_iv.data, km.key_block + 2 * c.mac + 2 * c.key + c.iv);
    }
}

// Both ends expand the same master secret; what the client seals the server opens, and the
// implicit IVs are the key block's bytes.
TEST_F(Prf, KeyExpansionInstallsMatchingKeys)
{
    for (uint16_t suite : { AES128_GCM_SHA256, AES128_SHA }) {
        SCOPED_TRACE(suite);
        Conn client(VRIX_CLIENT), server(VRIX_SERVER);
        std::vector<uint8_t> master = pattern(48, 21), cr = pattern(32, 22), sr = pattern(32, 23);
        for (vrix_connection *c : { client.c, server.c }) {
            // The CBC suite runs as TLS 1.0, where the key block supplies its IVs; in TLS 1.2
            // there would be none to compare.
            c->actual_protocol_version = suite == AES128_SHA ? VRIX_TLS10 : VRIX_TLS12;
            c->secure->cipher_suite = suite_of(suite);
            memcpy(c->secrets.master_secret, master.data(), 48);
            memcpy(c->secrets.client_random, cr.data(), 32);
            memcpy(c->secrets.server_random, sr.data(), 32);
            ASSERT_EQ(vrix_prf_key_expansion(c), 0);
        }
        vrix_key_material km {};
        // Derives the block a second time from the same secrets, as a reference for what the
        // expansion installed.
        ASSERT_EQ(vrix_prf_generate_key_material(client, &km), 0);
        const char *digest = suite == AES128_SHA ? "MD5-SHA1" : "SHA256";
        // The server random comes first here, the reverse of the master secret's seed. The
        // comparison covers 160 bytes, more than either suite uses: 40 for the GCM suite and 104
        // for the CBC one.
        EXPECT_EQ(to_hex(km.key_block, 160),
                  openssl_prf(digest, master, hex_of("key expansion") + to_hex(sr) + to_hex(cr), 160));
        EXPECT_EQ(to_hex(client->secure->client_implicit_iv, km.client_iv.size), to_hex(km.client_iv.data, km.client_iv.size));
        EXPECT_EQ(to_hex(server->secure->server_implicit_iv, km.server_iv.size), to_hex(km.server_iv.data, km.server_iv.size));
        // Each end keeps the IVs of both directions, since it writes with one and reads with the
        // other.
        EXPECT_EQ(memcmp(client->secure->client_implicit_iv, server->secure->client_implicit_iv, 16), 0);

        const vrix_cipher *cipher = suite_of(suite)->record_alg->cipher;
        std::vector<uint8_t> plain = pattern(32, 50), sealed(64), opened(64);
        if (cipher->kind == VRIX_AEAD) {
            std::vector<uint8_t> nonce(12, 0), aad = pattern(13, 1);
            // The 12-byte nonce is the 4-byte implicit IV followed by 8 bytes that are left at
            // zero here.
            memcpy(nonce.data(), km.client_iv.data, 4);
            std::vector<uint8_t> buf = plain;
            // Makes room for the tag, as sealing is done in place. This must come before
            // view(buf), because resizing may move the storage.
            buf.resize(plain.size() + cipher->io.aead.tag_size);
            vrix_blob n = view(nonce), ad = view(aad), in = view(buf);
            ASSERT_EQ(cipher->io.aead.encrypt(&client->secure->client_key, &n, &ad, &in, &in), 0);
            // Opens with the server's copy of the client key. The tag verifies only if both ends
            // derived the same key.
            ASSERT_EQ(cipher->io.aead.decrypt(&server->secure->client_key, &n, &ad, &in, &in), 0);
            EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + plain.size()), plain);
        } else if (cipher->kind == VRIX_CBC) {
            // This branch goes the other way, from server to client, so the server's write key is
            // tried as well. The 32 bytes are two whole AES blocks, so no padding is needed.
            std::vector<uint8_t> iv(16, 0), buf = plain;
            memcpy(iv.data(), client->secure->server_implicit_iv, 16);
            vrix_blob v = view(iv), in = view(buf);
            ASSERT_EQ(cipher->io.cbc.encrypt(&server->secure->server_key, &v, &in, &in), 0);
            // Decryption has to start from the same IV as encryption, so it is loaded again
            // instead of relying on what the buffer holds after the first call.
            memcpy(iv.data(), client->secure->server_implicit_iv, 16);
            ASSERT_EQ(cipher->io.cbc.decrypt(&client->secure->server_key, &v, &in, &in), 0);
            EXPECT_EQ(buf, plain);
            // The record MACs are keyed with the key block's MAC keys.
            EXPECT_EQ(client->secure->client_record_mac.alg, VRIX_HMAC_SHA1);
        }
    }
}

TEST_F(Prf, KeyExpansionOfUnavailableSuiteFails)
{
    Conn conn(VRIX_CLIENT);
    conn->actual_protocol_version = VRIX_TLS12;
    // A copy again, so that the real suite stays available to other tests. Its algorithms are
    // intact, and only the flag makes the expansion fail.
    vrix_cipher_suite unavailable = *suite_of(AES128_GCM_SHA256);
    unavailable.available = 0;
    conn->secure->cipher_suite = &unavailable;
    EXPECT_EQ(vrix_prf_key_expansion(conn), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_PRF_INVALID_ALGORITHM);
}

}  // namespace

namespace {

// The key-exchange prf slot at the ClientKeyExchange: with the extended master secret the
// client fills in the header length of the message it is writing, and the server, which
// received the whole message, reaches the same secret.
TEST_F(Prf, ExtendedMasterSecretThroughTheKexSlot)
{
    std::vector<uint8_t> cr = pattern(32, 1), sr = pattern(32, 2), pms = pattern(48, 3), transcript = pattern(400, 4);
    std::vector<uint8_t> body = pattern(66, 5);
    std::string secrets[2];
    // mode also indexes secrets, so the comparison after the loop relies on the two modes being 0
    // and 1.
    for (vrix_mode mode : { VRIX_CLIENT, VRIX_SERVER }) {
        Conn conn(mode);
        conn->actual_protocol_version = VRIX_TLS12;
        conn->secure->cipher_suite = suite_of(AES256_GCM_SHA384);
        conn->ems_negotiated = 1;
        conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS12;
        conn->handshake.handshake_type = 19;  // CH SH SC SKE SHD CKE ...
        // Counted from 0 in the sequence above: ClientHello is 0 and ClientKeyExchange is 5. With
        // another number the slot would not find the message it needs.
        conn->handshake.message_number = 5;
        memcpy(conn->secrets.client_random, cr.data(), 32);
        memcpy(conn->secrets.server_random, sr.data(), 32);
        feed_transcript(conn, transcript);
        // Type 16 and a three-byte length. The client's is still 0, as for a message being
        // written, while the server's already says 66.
        std::vector<uint8_t> header = { 16, 0, 0, mode == VRIX_CLIENT ? uint8_t(0) : uint8_t(body.size()) };
        ASSERT_EQ(vrix_stuffer_write_bytes(&conn->handshake.io, header.data(), 4), 0);
        ASSERT_EQ(vrix_stuffer_write_bytes(&conn->handshake.io, body.data(), (uint32_t) body.size()), 0);
        vrix_blob p = view(pms);
        ASSERT_EQ(vrix_kex_tls_prf(&vrix_ecdhe, conn, &p), 0);
        secrets[mode] = to_hex(conn->secrets.master_secret, 48);
        // The low byte of the length. On the client the call must have changed it from 0 to 66; on
        // the server it must be unchanged.
        EXPECT_EQ(conn->handshake.io.blob.data[3], body.size());
    }
    EXPECT_EQ(secrets[0], secrets[1]);
    // The session hash covers the earlier transcript and this message with its final header: 400 +
    // 4 + 66 = 470 bytes. Hashing the client's header before its length was filled in would give
    // another secret.
    std::vector<uint8_t> all = transcript;
    all.insert(all.end(), { 16, 0, 0, uint8_t(body.size()) });
    all.insert(all.end(), body.begin(), body.end());
    std::string session_hash = split_lines(run_python(
            "import hashlib,sys; print(hashlib.sha384(bytes.fromhex(sys.stdin.read())).hexdigest())", to_hex(all)))[0];
    EXPECT_EQ(secrets[0], openssl_prf("SHA384", pms, hex_of("extended master secret") + session_hash, 48));
}

}  // namespace

}  // namespace prf_test
