// Handshake message sequences, and the TLS 1.3 secrets: RFC 8448's x25519 exchange and
// handshake secret, the traffic, application and exporter secrets against python3's HKDF.
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_array.h"
#include "vrix/vrix_safety.h"
#include "vrix/vrix_tls13_secrets.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace tls13_secrets_test {

namespace {

using Row = std::vector<message_type_t>;

// Calls vrix_handshake_sequence and returns the messages as a vector the test can compare with a
// short literal. The copy ends at APPLICATION_DATA, the last message of a finished handshake, so
// whatever follows it in the fixed-size array is ignored.
Row row_of(bool tls13, uint32_t type)
{
    message_type_t row[VRIX_MAX_HANDSHAKE_MESSAGES];
    vrix_handshake_sequence(tls13, type, row);
    Row out;
    for (message_type_t m : row) {
        out.push_back(m);
        if (m == APPLICATION_DATA) {
            break;
        }
    }
    // CLIENT_HELLO doubles as the filler of unused slots, so a row that never reaches
    // APPLICATION_DATA, such as { CH, HRR }, comes back padded with it. Keeping at least one
    // element saves the real ClientHello at the front: an undefined type gives { CH }, not an
    // empty row.
    while (out.size() > 1 && out.back() == CLIENT_HELLO) {
        out.pop_back();
    }
    return out;
}

TEST(HandshakeSequences, DefinedRowsAndLiteralExamples)
{
    int defined12 = 0, defined13 = 0;
    message_type_t row[VRIX_MAX_HANDSHAKE_MESSAGES];
    for (uint32_t t = 0; t < 256; t++) {
        // The bool result counts as 0 or 1, so the two sums are the number of defined types per
        // protocol version.
        defined12 += vrix_handshake_sequence(false, t, row);
        // The same array still holds the TLS 1.2 row for this type, so the check below also shows
        // that a failed lookup overwrites the array with CLIENT_HELLO and does not leave the
        // earlier messages in place.
        bool d13 = vrix_handshake_sequence(true, t, row);
        defined13 += d13;
        if (!d13) {
            for (message_type_t m : row) {
                EXPECT_EQ(m, CLIENT_HELLO) << t;
            }
        }
    }
    EXPECT_EQ(defined12, 53);
    EXPECT_EQ(defined13, 31);

    // Short names keep each expected row on one line. They follow the message order of the
    // sequences below, not the numeric order of the enum.
    const message_type_t CH = CLIENT_HELLO, SH = SERVER_HELLO, SC = SERVER_CERT, NST = SERVER_NEW_SESSION_TICKET,
                         SCS = SERVER_CERT_STATUS, SKE = SERVER_KEY, CR = SERVER_CERT_REQ, SHD = SERVER_HELLO_DONE,
                         CC = CLIENT_CERT, CKE = CLIENT_KEY, CCV = CLIENT_CERT_VERIFY,
                         CCCS = CLIENT_CHANGE_CIPHER_SPEC, NPN = CLIENT_NPN, CF = CLIENT_FINISHED,
                         SCCS = SERVER_CHANGE_CIPHER_SPEC, SF = SERVER_FINISHED, EE = ENCRYPTED_EXTENSIONS,
                         SCV = SERVER_CERT_VERIFY, HRR = HELLO_RETRY_MSG, EOED = END_OF_EARLY_DATA,
                         APP = APPLICATION_DATA;
    // The type is a set of flags, which shows when the TLS 1.3 rows are compared. Type 3 is the
    // full handshake; adding 4 gives 7, with CR, CC and CCV. Adding 32 gives 35, with SCCS after
    // SH and CCCS before CF. A further 16 gives 51, with HRR and a second CH, and a further 128
    // gives 179, where CCCS moves up to follow the first CH.
    struct Case {
        bool tls13;
        uint32_t type;
        Row row;
    } cases[] = {
        { false, 0, { CH, SH } },
        { false, 3, { CH, SH, SC, SHD, CKE, CCCS, CF, SCCS, SF, APP } },
        { false, 19, { CH, SH, SC, SKE, SHD, CKE, CCCS, CF, SCCS, SF, APP } },
        { false, 255, { CH, SH, SC, SCS, SKE, CR, SHD, CC, CKE, CCCS, NPN, CF, NST, SCCS, SF, APP } },
        { false, 65, { CH, SH, NST, SCCS, SF, CCCS, CF, APP } },
        { true, 1, { CH, SH, EE, SF, CF, APP } },
        { true, 3, { CH, SH, EE, SC, SCV, SF, CF, APP } },
        { true, 7, { CH, SH, EE, CR, SC, SCV, SF, CC, CCV, CF, APP } },
        { true, 65, { CH, SH, EE, SF, EOED, CF, APP } },
        { true, 35, { CH, SH, SCCS, EE, SC, SCV, SF, CCCS, CF, APP } },
        { true, 51, { CH, HRR, SCCS, CCCS, CH, SH, EE, SC, SCV, SF, CF, APP } },
        { true, 179, { CH, CCCS, HRR, SCCS, CH, SH, EE, SC, SCV, SF, CF, APP } },
        { true, 225, { CH, CCCS, SH, SCCS, EE, SF, EOED, CF, APP } },
        { true, 16, { CH, HRR } },
        { true, 176, { CH, CCCS, HRR } },
    };
    // A failure names the version and type, since the vectors alone would print as bare message
    // numbers.
    for (const Case &c : cases) {
        EXPECT_EQ(row_of(c.tls13, c.type), c.row) << (c.tls13 ? "TLS 1.3 type " : "TLS 1.2 type ") << c.type;
    }
}

TEST(HandshakeSequences, CurrentMessageFollowsTypeAndPosition)
{
    // A zeroed struct on the stack is enough here, because the lookup depends on the state
    // machine, the type and the position set below.
    vrix_connection conn {};
    conn.handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
    conn.handshake.handshake_type = 3;
    // Positions count from 0. TLS 1.3 type 3 is CH SH EE SC SCV SF CF APP, so 5 is the server
    // Finished and 7 is APPLICATION_DATA, which is what makes the handshake complete.
    conn.handshake.message_number = 5;
    EXPECT_EQ(vrix_conn_get_current_message_type(&conn), SERVER_FINISHED);
    conn.handshake.message_number = 7;
    EXPECT_TRUE(vrix_handshake_is_complete(&conn));
    conn.handshake.state_machine = VRIX_STATE_MACHINE_INITIAL;  // the TLS 1.2 tables
    // The position is still 7, but TLS 1.2 type 3 runs CH SH SC SHD CKE CCCS CF SCCS, so the same
    // number now lands on the server's ChangeCipherSpec.
    EXPECT_EQ(vrix_conn_get_current_message_type(&conn), SERVER_CHANGE_CIPHER_SPEC);
    // A position past the end of the row must fall back to CLIENT_HELLO instead of reading beyond
    // the table.
    conn.handshake.message_number = 99;
    EXPECT_EQ(vrix_conn_get_current_message_type(&conn), CLIENT_HELLO);
    EXPECT_FALSE(vrix_handshake_is_complete(nullptr));
}

// HKDF-Expand-Label and the schedule steps, from RFC 5869 and RFC 8446.
const char *PY_HKDF = R"(
import hashlib, hmac, sys
H = hashlib.sha256
def extract(salt, ikm): return hmac.new(salt, ikm, H).digest()
def expand_label(secret, label, context, n):
    info = n.to_bytes(2, 'big') + bytes([len(label) + 6]) + b'tls13 ' + label + bytes([len(context)]) + context
    out, t, i = b'', b'', 1
    while len(out) < n:
        t = hmac.new(secret, t + info + bytes([i]), H).digest()
        out += t
        i += 1
    return out[:n]
a = sys.stdin.read().split()
op = a[0]
if op == 'expand':  # secret label context n
    print(expand_label(bytes.fromhex(a[1]), bytes.fromhex(a[2]), bytes.fromhex(a[3]) if a[3] != '-' else b'', int(a[4])).hex())
elif op == 'master':  # handshake secret -> master secret
    hs = bytes.fromhex(a[1])
    derived = expand_label(hs, b'derived', H(b'').digest(), 32)
    print(extract(derived, bytes(32)).hex())
elif op == 'sha256':
    print(H(bytes.fromhex(a[1]) if a[1] != '-' else b'').hexdigest())
)";

// Runs one operation of PY_HKDF, passing the arguments on standard input, and returns its hex
// output. Python's print adds a newline, which has to go or no comparison with to_hex would match.
// The script splits its input on whitespace, so an empty context is written as "-".
std::string py(const std::string &args)
{
    std::string out = run_python(PY_HKDF, args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Labels travel as hex because many contain spaces: "c hs traffic" sent as plain text would be
// split into three arguments.
std::string hex_str(const char *s)
{
    return to_hex((const uint8_t *) s, strlen(s));
}

// Makes repeatable bytes that stand in for messages and secrets. The value wraps modulo 256: with
// start 1 the bytes run 1, 14, 27, and index 20 gives 261, stored as 5. Since 13 is odd, a run
// repeats only after 256 bytes, and different starts keep the inputs apart.
std::vector<uint8_t> pattern(size_t n, uint8_t start)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = uint8_t(start + 13 * i);
    }
    return v;
}

// RFC 8448 section 3: the x25519 private keys of both ends and what they lead to.
const char *RFC_CLIENT_PRIVATE = "49af42ba7f7994852d713ef2784bcbcaa7911de26adc5642cb634540e7ea5005";
const char *RFC_SERVER_PRIVATE = "b1580eeadf6dd589b8ef4f2d5652578cc810e9980191ec8d058308cea216a21e";
// The X25519 result for the two keys above. It is the same whichever end computes it, so client
// and server tests share this one value.
const char *RFC_SHARED_SECRET = "8bd9d4e44b70e354a3942f8208004029a4efab25ea5b33ea3e6e0fd2087652f8";
// HKDF-Extract over the shared secret, salted from the early secret of a handshake without a PSK.
// No transcript enters it, so it can be checked before any message is hashed.
const char *RFC_HANDSHAKE_SECRET = "1dc5e52bcb060486164940bdc47d66a9be4c19b60d299f366ce82b5904c87aca";

// Shared ground for the secret, hybrid and key schedule tests: it sets up the library tables and
// builds connections with known keys, so each test can place a connection at any message without
// running a real handshake.
class Tls13Secrets : public TlsTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first and the tables after it; TearDown undoes them in the
        // opposite order.
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        ASSERT_EQ(vrix_tls13_empty_transcripts_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }

    // Looks the suite up by its two-byte IANA code. Its SHA-256 is what fixes the 32-byte secrets
    // throughout these tests and the transcript hash that feed() updates. EXPECT is used because a
    // gtest ASSERT cannot appear in a function that returns a value.
    static vrix_cipher_suite *aes128_gcm_sha256()
    {
        uint8_t v[2] = { 0x13, 0x01 };
        vrix_cipher_suite *s = nullptr;
        EXPECT_EQ(vrix_cipher_suite_from_iana(v, 2, &s), 0);
        return s;
    }

    // Only the private half is given, as OpenSSL works out the X25519 public key from it. The
    // returned key is a new reference that the caller must place with an owner, here the
    // connection's key share parameters.
    static EVP_PKEY *x25519(const char *hex)
    {
        std::vector<uint8_t> k = from_hex(hex);
        return EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), k.size());
    }

    // A TLS 1.3 connection holding both ends' RFC 8448 key shares, placed at a message of the
    // full handshake (CH SH EE SC SCV SF CF APP).
    void prepare(vrix_connection *conn, vrix_config *config)
    {
        // An ASSERT in this helper ends the helper alone and not the calling test, so a failure
        // here is likely to be followed by further ones in the test body.
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        conn->actual_protocol_version = VRIX_TLS13;
        conn->secure->cipher_suite = aes128_gcm_sha256();
        conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
        // Type 3 is the row with positions CH 0, SH 1, EE 2, SC 3, SCV 4, SF 5, CF 6 and APP 7.
        // The message numbers used by the tests refer to these.
        conn->handshake.handshake_type = 3;
        // Both ends get a private key, so the exchange can be computed whether the connection is
        // in client or server mode.
        conn->kex_params.client_ecc_evp_params = { &vrix_ecc_curve_x25519, x25519(RFC_CLIENT_PRIVATE) };
        conn->kex_params.server_ecc_evp_params = { &vrix_ecc_curve_x25519, x25519(RFC_SERVER_PRIVATE) };
    }

    // Adds bytes straight to the SHA-256 transcript, with no record or message parsing. The
    // secrets depend on the transcript's hash alone, so made-up bytes serve as well as real
    // messages. It must run before the update for the message those bytes stand for.
    static void feed(vrix_connection *conn, const std::vector<uint8_t> &bytes)
    {
        ASSERT_EQ(vrix_hash_update(&conn->handshake.hashes->sha256, bytes.data(), (uint32_t) bytes.size()), 0);
    }
};

TEST_F(Tls13Secrets, Rfc8448SharedSecretThenKeySharesWiped)
{
    for (vrix_mode mode : { VRIX_CLIENT, VRIX_SERVER }) {
        Config config;
        Conn conn(mode);
        // Each round needs a fresh connection, because computing the shared secret uses up the key
        // shares, as the null checks below confirm.
        prepare(conn, config);
        vrix_blob shared {};
        ASSERT_EQ(vrix_tls13_compute_shared_secret(conn, &shared), 0);
        EXPECT_EQ(to_hex(shared.data, shared.size), RFC_SHARED_SECRET);
        EXPECT_EQ(conn->kex_params.client_ecc_evp_params.evp_pkey, nullptr);
        EXPECT_EQ(conn->kex_params.server_ecc_evp_params.evp_pkey, nullptr);
        EXPECT_EQ(vrix_free(&shared), 0);
    }
}

TEST_F(Tls13Secrets, MismatchedCurvesAreRefused)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    prepare(conn, config);
    // Only the curve pointer changes, while the key beneath it is still an x25519 one. The call
    // must refuse on the disagreement between the two ends.
    conn->kex_params.server_ecc_evp_params.negotiated_curve = &vrix_ecc_curve_secp256r1;
    vrix_blob shared {};
    EXPECT_EQ(vrix_tls13_compute_shared_secret(conn, &shared), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
    conn->kex_params.server_ecc_evp_params.negotiated_curve = nullptr;
    EXPECT_EQ(vrix_tls13_compute_shared_secret(conn, &shared), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
}

// From the RFC 8448 handshake secret through the whole schedule on one transcript.
TEST_F(Tls13Secrets, ScheduleFollowsTheHandshake)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    prepare(conn, config);
    // Asked directly for the handshake secret, the call passes through the early stage by itself
    // and takes the ECDHE secret from the key shares. extract_secret_type then records how far the
    // schedule has come.
    ASSERT_EQ(vrix_tls13_extract_secret(conn, VRIX_HANDSHAKE_SECRET), 0);
    EXPECT_EQ(conn->secrets.extract_secret_type, VRIX_HANDSHAKE_SECRET);
    EXPECT_EQ(to_hex(conn->secrets.extract_secret, 32), RFC_HANDSHAKE_SECRET);

    // At the ServerHello: both handshake traffic secrets over CH + SH, and their Finished keys.
    std::vector<uint8_t> hellos = pattern(290, 1);
    // The 290 bytes stand for ClientHello plus ServerHello. Position 1 is the ServerHello, where
    // the update derives the handshake traffic secrets from the transcript so far.
    feed(conn, hellos);
    conn->handshake.message_number = 1;
    ASSERT_EQ(vrix_tls13_secrets_update(conn), 0);
    std::string th = py("sha256 " + to_hex(hellos));
    std::string c_hs = py("expand " + std::string(RFC_HANDSHAKE_SECRET) + " " + hex_str("c hs traffic") + " " + th + " 32");
    std::string s_hs = py("expand " + std::string(RFC_HANDSHAKE_SECRET) + " " + hex_str("s hs traffic") + " " + th + " 32");
    EXPECT_EQ(to_hex(conn->secrets.client_handshake_secret, 32), c_hs);
    EXPECT_EQ(to_hex(conn->secrets.server_handshake_secret, 32), s_hs);
    // Each Finished key is expanded from its own side's traffic secret, with the label "finished"
    // and an empty context.
    EXPECT_EQ(to_hex(conn->handshake.client_finished, 32), py("expand " + c_hs + " " + hex_str("finished") + " - 32"));
    EXPECT_EQ(to_hex(conn->handshake.server_finished, 32), py("expand " + s_hs + " " + hex_str("finished") + " - 32"));

    // The size field is the capacity on entry and the secret's length on return: 48 goes in and 32
    // comes out. It is therefore set back to the full buffer before each further call.
    uint8_t got_data[48];
    vrix_blob got { got_data, sizeof(got_data), 0, 0 };
    ASSERT_EQ(vrix_tls13_secrets_get(conn, VRIX_HANDSHAKE_SECRET, VRIX_SERVER, &got), 0);
    EXPECT_EQ(to_hex(got.data, got.size), s_hs);
    got.size = sizeof(got_data);
    // TLS 1.3 has no server early traffic secret, so there is nothing to return for this pair,
    // whatever the stage.
    EXPECT_EQ(vrix_tls13_secrets_get(conn, VRIX_EARLY_SECRET, VRIX_SERVER, &got), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);
    got.size = sizeof(got_data);
    // The master secret is a known request, but the schedule has only reached the handshake stage.
    EXPECT_EQ(vrix_tls13_secrets_get(conn, VRIX_MASTER_SECRET, VRIX_CLIENT, &got), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);

    // The client early secret belongs to the ClientHello only.
    vrix_blob early { got_data, sizeof(got_data), 0, 0 };
    // The position is still 1, the ServerHello, so the request comes too late for a secret whose
    // transcript ends with the ClientHello.
    EXPECT_EQ(vrix_tls13_derive_secret(conn, VRIX_EARLY_SECRET, VRIX_CLIENT, &early), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SECRET_SCHEDULE_STATE);

    // Through the server Finished: application and exporter secrets over the longer transcript.
    std::vector<uint8_t> flight = pattern(700, 2);
    // These 700 bytes stand for EncryptedExtensions through the server Finished, fed in one piece,
    // with the position moved from 1 to 5.
    feed(conn, flight);
    conn->handshake.message_number = 5;
    ASSERT_EQ(vrix_tls13_secrets_update(conn), 0);
    // The library hashes the transcript as it grows, while Python hashes it whole, so the test
    // keeps the full byte string alongside.
    std::vector<uint8_t> all = hellos;
    all.insert(all.end(), flight.begin(), flight.end());
    std::string th2 = py("sha256 " + to_hex(all));
    std::string master = py("master " + std::string(RFC_HANDSHAKE_SECRET));
    // The update replaced the handshake secret with the master secret in the same field, which is
    // why the Python side starts again from the RFC constant.
    EXPECT_EQ(to_hex(conn->secrets.extract_secret, 32), master);
    std::string c_ap = py("expand " + master + " " + hex_str("c ap traffic") + " " + th2 + " 32");
    std::string exp = py("expand " + master + " " + hex_str("exp master") + " " + th2 + " 32");
    EXPECT_EQ(to_hex(conn->secrets.client_app_secret, 32), c_ap);
    EXPECT_EQ(to_hex(conn->secrets.server_app_secret, 32),
              py("expand " + master + " " + hex_str("s ap traffic") + " " + th2 + " 32"));
    EXPECT_EQ(to_hex(conn->secrets.exporter_master_secret, 32), exp);

    // The exporter waits for the end of the handshake.
    uint8_t out[40];
    const char *label = "EXPORTER-test";
    uint8_t context[3] = { 1, 2, 3 };
    // At position 5 the exporter master secret already exists, yet the call is refused because the
    // current message is not APPLICATION_DATA.
    EXPECT_EQ(vrix_connection_tls_exporter(conn, (const uint8_t *) label, (uint32_t) strlen(label), context, 3,
                                           out, sizeof(out)), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_HANDSHAKE_NOT_COMPLETE);

    // The client Finished gives the resumption master secret.
    std::vector<uint8_t> cf = pattern(36, 3);
    // The resumption secret covers the client Finished too, so those bytes must be in the
    // transcript before the update at position 6.
    feed(conn, cf);
    conn->handshake.message_number = 6;
    ASSERT_EQ(vrix_tls13_secrets_update(conn), 0);
    all.insert(all.end(), cf.begin(), cf.end());
    EXPECT_EQ(to_hex(conn->secrets.resumption_master_secret, 32),
              py("expand " + master + " " + hex_str("res master") + " " + py("sha256 " + to_hex(all)) + " 32"));

    conn->handshake.message_number = 7;
    ASSERT_EQ(vrix_connection_tls_exporter(conn, (const uint8_t *) label, (uint32_t) strlen(label), context, 3,
                                           out, sizeof(out)), 0);
    // The exporter works in two steps: the caller's label over the hash of an empty string gives a
    // derived secret, then "exporter" over the hash of the context gives the output. The 40 bytes
    // asked for exceed one SHA-256 block of 32, so two rounds are run and the 64 bytes are cut to
    // 40.
    std::string derived = py("expand " + exp + " " + hex_str(label) + " " + py("sha256 -") + " 32");
    EXPECT_EQ(to_hex(out, sizeof(out)), py("expand " + derived + " " + hex_str("exporter") + " " +
                                           py("sha256 010203") + " 40"));

    // HKDF labels carry the prefix "tls13 " and a one-byte length. 249 + 6 = 255 still fits in
    // that byte, while 250 + 6 = 256 does not.
    std::vector<uint8_t> long_label(250, 'a');
    EXPECT_EQ(vrix_connection_tls_exporter(conn, long_label.data(), 249, context, 0, out, sizeof(out)), 0);
    EXPECT_EQ(vrix_connection_tls_exporter(conn, long_label.data(), 250, context, 0, out, sizeof(out)), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);

    // Cleaning keeps the application secrets and drops the handshake ones.
    ASSERT_EQ(vrix_tls13_secrets_clean(conn), 0);
    EXPECT_EQ(conn->secrets.extract_secret_type, VRIX_NONE_SECRET);
    got.size = sizeof(got_data);
    // Reading the application secret still works although extract_secret_type has gone back to
    // none, while the handshake secret is refused and its bytes are zeroed.
    ASSERT_EQ(vrix_tls13_secrets_get(conn, VRIX_MASTER_SECRET, VRIX_CLIENT, &got), 0);
    EXPECT_EQ(to_hex(got.data, got.size), c_ap);
    got.size = sizeof(got_data);
    EXPECT_EQ(vrix_tls13_secrets_get(conn, VRIX_HANDSHAKE_SECRET, VRIX_CLIENT, &got), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
    EXPECT_EQ(std::vector<uint8_t>(conn->secrets.client_handshake_secret, conn->secrets.client_handshake_secret + 32),
              std::vector<uint8_t>(32, 0));

    // The handshake still counts as complete here, so the protocol version alone causes the
    // refusal.
    conn->actual_protocol_version = VRIX_TLS12;
    EXPECT_EQ(vrix_connection_tls_exporter(conn, (const uint8_t *) label, 3, context, 3, out, sizeof(out)), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_INVALID_STATE);
}

// Collects the secret types in the order the library reports them. The functions are static so
// they can serve as plain callbacks, and the log itself arrives through the ctx pointer.
struct SecretLog {
    std::vector<uint32_t> types;
    static int cb(void *ctx, vrix_connection *, uint32_t type, uint8_t *, uint8_t size)
    {
        EXPECT_EQ(size, 32);
        static_cast<SecretLog *>(ctx)->types.push_back(type);
        return 0;
    }
    static int fail(void *, vrix_connection *, uint32_t, uint8_t *, uint8_t) { return -1; }
};

TEST_F(Tls13Secrets, SecretCallbackHearsQuicConnectionsOnly)
{
    Config config;
    Conn conn(VRIX_SERVER);
    prepare(conn, config);
    SecretLog log;
    ASSERT_EQ(vrix_connection_set_secret_callback(conn, SecretLog::cb, &log), 0);
    // Outside the unit-test switch a connection without QUIC keeps its secrets to itself.
    bool was_unit = vrix_in_unit_test();
    ASSERT_EQ(vrix_in_unit_test_set(false), 0);
    conn->handshake.message_number = 1;
    int rc = vrix_tls13_secrets_update(conn);
    // The switch is put back before rc is checked. Checking rc first could leave the test early
    // and keep the switch off for the tests that follow.
    ASSERT_EQ(vrix_in_unit_test_set(was_unit), 0);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(log.types.empty());

    conn->quic_enabled = 1;
    conn->handshake.message_number = 5;
    ASSERT_EQ(vrix_tls13_secrets_update(conn), 0);
    // Three secrets are reported at the server Finished, in this order. Those derived at position
    // 1, before QUIC was enabled, are not sent afterwards.
    EXPECT_EQ(log.types, (std::vector<uint32_t> { 3, 4, 5 }));

    ASSERT_EQ(vrix_connection_set_secret_callback(conn, SecretLog::fail, nullptr), 0);
    // The blob merely points at the connection's own bytes, with no allocation of its own, so it
    // is not freed. The callback's failure must come back to the caller as -1.
    vrix_blob s { conn->secrets.client_app_secret, 32, 0, 0 };
    EXPECT_EQ(vrix_call_secret_callbacks(conn, &s, VRIX_CLIENT_APPLICATION_TRAFFIC_SECRET), -1);
}

TEST_F(Tls13Secrets, ExtractStagesAndPskEarlySecret)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    prepare(conn, config);
    EXPECT_EQ(vrix_tls13_extract_secret(conn, VRIX_NONE_SECRET), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
    // Without a PSK, both the salt and the input of the extract step are 32 zero bytes, so the
    // result is a constant for SHA-256.
    ASSERT_EQ(vrix_tls13_extract_secret(conn, VRIX_EARLY_SECRET), 0);
    // RFC 8448's early secret without a PSK.
    EXPECT_EQ(to_hex(conn->secrets.extract_secret, 32),
              "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a");

    // A PSK's binder key: its early secret, then "ext binder" over the empty hash.
    vrix_psk psk {};
    psk.type = VRIX_PSK_TYPE_EXTERNAL;
    psk.hmac_alg = VRIX_HMAC_SHA256;
    std::vector<uint8_t> secret = pattern(32, 9);
    ASSERT_EQ(vrix_alloc(&psk.secret, 32), 0);
    memcpy(psk.secret.data, secret.data(), 32);
    uint8_t binder_data[48];
    vrix_blob binder { binder_data, sizeof(binder_data), 0, 0 };
    // Besides filling the binder, the call stores the early secret in the PSK, which the next
    // check reads. The external type is what selects the label "ext binder".
    ASSERT_EQ(vrix_derive_binder_key(&psk, &binder), 0);
    std::string early = split_lines(run_python(
            "import hmac,hashlib,sys; print(hmac.new(bytes(32), bytes.fromhex(sys.stdin.read()), hashlib.sha256).hexdigest())",
            to_hex(secret)))[0];
    EXPECT_EQ(to_hex(psk.early_secret.data, psk.early_secret.size), early);
    EXPECT_EQ(to_hex(binder.data, binder.size),
              py("expand " + early + " " + hex_str("ext binder") + " " + py("sha256 -") + " 32"));
    // This PSK is a local variable outside any connection's list, so the test has to wipe it
    // itself.
    EXPECT_EQ(vrix_psk_wipe(&psk), 0);
}

}  // namespace

namespace {

// Adds nothing to the fixture; it gives the hybrid tests a suite name of their own.
class Tls13HybridSecret : public Tls13Secrets {};

// The hybrid groups join the ECDHE and ML-KEM secrets in the group's order; a pure ML-KEM group
// gives the ML-KEM secret alone.
TEST_F(Tls13HybridSecret, PartsInTheGroupsOrder)
{
    // Each part is 32 bytes, so a hybrid gives 32 + 32 = 64 and the pure group 32. kem_first has
    // no effect for the pure group, where the ECDHE half is empty.
    struct Case {
        const vrix_kem_group *group;
        bool kem_first;
        size_t total;
    } cases[] = {
        { &vrix_x25519_mlkem_768, true, 64 },
        { &vrix_secp256r1_mlkem_768, false, 64 },
        { &vrix_pure_mlkem_1024, false, 32 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group->name);
        Config config;
        Conn conn(VRIX_CLIENT);
        // prepare() is not used because it sets the classic key shares, and a classic curve next
        // to a KEM group is refused, as the next test shows.
        ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
        conn->actual_protocol_version = VRIX_TLS13;
        conn->secure->cipher_suite = aes128_gcm_sha256();
        vrix_kem_group_params *server = &conn->kex_params.server_kem_group_params;
        vrix_kem_group_params *client = &conn->kex_params.client_kem_group_params;
        server->kem_group = c.group;
        client->kem_group = c.group;
        std::vector<uint8_t> kem_secret = pattern(32, 77);
        // The ML-KEM secret is planted directly, with no encapsulation. It sits in the client's
        // parameters, which is where the computation looks for it in either mode.
        ASSERT_EQ(vrix_alloc(&client->kem_params.shared_secret, 32), 0);
        memcpy(client->kem_params.shared_secret.data, kem_secret.data(), 32);

        std::string ecdhe_hex;
        if (c.group->curve == &vrix_ecc_curve_x25519) {
            client->ecc_params = { &vrix_ecc_curve_x25519, x25519(RFC_CLIENT_PRIVATE) };
            server->ecc_params = { &vrix_ecc_curve_x25519, x25519(RFC_SERVER_PRIVATE) };
            ecdhe_hex = RFC_SHARED_SECRET;
        } else if (c.group->curve != &vrix_ecc_curve_none) {
            // Key generation takes the curve from the parameters, so it has to be set first.
            client->ecc_params.negotiated_curve = c.group->curve;
            server->ecc_params.negotiated_curve = c.group->curve;
            ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&client->ecc_params), 0);
            ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&server->ecc_params), 0);
            vrix_blob expected {};
            // Fresh random keys have no published answer, so the expected ECDHE half is computed
            // from the same two key pairs, ahead of the call being tested.
            ASSERT_EQ(vrix_ecc_evp_compute_shared_secret_from_params(&server->ecc_params, &client->ecc_params,
                                                                     &expected), 0);
            ecdhe_hex = to_hex(expected.data, expected.size);
            EXPECT_EQ(vrix_free(&expected), 0);
        }
        EXPECT_TRUE(vrix_tls13_pq_hybrid_supported(conn));
        vrix_blob shared {};
        ASSERT_EQ(vrix_tls13_compute_shared_secret(conn, &shared), 0);
        EXPECT_EQ(shared.size, c.total);
        std::string expected = c.kem_first ? to_hex(kem_secret) + ecdhe_hex : ecdhe_hex + to_hex(kem_secret);
        EXPECT_EQ(to_hex(shared.data, shared.size), expected);
        // The ML-KEM secret is released once it has been joined into the result, as the classic
        // key shares are.
        EXPECT_EQ(client->kem_params.shared_secret.data, nullptr);
        EXPECT_EQ(vrix_free(&shared), 0);
    }
}

TEST_F(Tls13HybridSecret, RefusesClassicSharesAndShortKemSecrets)
{
    Config config;
    Conn conn(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
    conn->kex_params.server_kem_group_params.kem_group = &vrix_pure_mlkem_1024;
    vrix_blob shared {};
    EXPECT_EQ(vrix_tls13_compute_shared_secret(conn, &shared), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_NULL);  // no ML-KEM secret yet

    // One byte short of the 32 that an ML-KEM shared secret has, so the length check must refuse
    // it.
    ASSERT_EQ(vrix_alloc(&conn->kex_params.client_kem_group_params.kem_params.shared_secret, 31), 0);
    EXPECT_EQ(vrix_tls13_compute_shared_secret(conn, &shared), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);

    conn->kex_params.server_ecc_evp_params.negotiated_curve = &vrix_ecc_curve_x25519;
    EXPECT_EQ(vrix_tls13_compute_shared_secret(conn, &shared), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
    conn->kex_params.server_ecc_evp_params.negotiated_curve = nullptr;
    EXPECT_EQ(vrix_free(&shared), 0);
}

}  // namespace

namespace {

// Adds the traffic keys to the secrets. conn->client and conn->server each point to either the
// initial, plaintext parameters or the secure ones, and the tests follow when each pointer and its
// IV change.
class Tls13KeySchedule : public Tls13Secrets {
protected:
    // Runs the secrets and the key schedule at each message up to and including `last`.
    static void walk(vrix_connection *conn, int first, int last)
    {
        for (int i = first; i <= last; i++) {
            // The order matters: the position picks what is derived, the message must be in the
            // transcript before the secrets are taken over it, and the traffic keys are then made
            // from those secrets.
            conn->handshake.message_number = i;
            std::vector<uint8_t> msg = pattern(40, uint8_t(i));
            feed(conn, msg);
            ASSERT_EQ(vrix_tls13_secrets_update(conn), 0) << i;
            ASSERT_EQ(vrix_tls13_key_schedule_update(conn), 0) << i;
        }
    }
    // The IV shows which secret is in use: it is expanded from the traffic secret with the label
    // "iv", so a match proves that the direction was keyed from that secret.
    static std::string iv_of(const std::string &secret)
    {
        return py("expand " + secret + " " + hex_str("iv") + " - 12");
    }
};

TEST_F(Tls13KeySchedule, DirectionsSwitchAtTheirMessages)
{
    // Full handshake: CH SH EE SC SCV SF CF APP.
    for (vrix_mode mode : { VRIX_CLIENT, VRIX_SERVER }) {
        SCOPED_TRACE(mode);
        Config config;
        Conn conn(mode);
        prepare(conn, config);
        walk(conn, 0, 0);
        EXPECT_EQ(conn->client, conn->initial);
        EXPECT_EQ(conn->server, conn->initial);
        walk(conn, 1, 1);  // SH: the server's handshake key in both ends
        EXPECT_EQ(conn->server, conn->secure);
        EXPECT_EQ(conn->client, conn->initial);
        EXPECT_EQ(to_hex(conn->secure->server_implicit_iv, 12),
                  iv_of(to_hex(conn->secrets.server_handshake_secret, 32)));
        // The client direction turns secure during these messages, still under the handshake
        // secret, since the client Finished has yet to be sent under it.
        walk(conn, 2, 5);  // through SF
        EXPECT_EQ(conn->client, conn->secure);
        std::string client_iv = to_hex(conn->secure->client_implicit_iv, 12);
        EXPECT_EQ(client_iv, iv_of(to_hex(conn->secrets.client_handshake_secret, 32)));
        // A server may send application data right after its own Finished, so its write direction
        // has already moved to the application secret, one message before the client's.
        if (mode == VRIX_SERVER) {
            EXPECT_EQ(to_hex(conn->secure->server_implicit_iv, 12), iv_of(to_hex(conn->secrets.server_app_secret, 32)));
        }
        walk(conn, 6, 6);  // CF: application keys both ways
        EXPECT_EQ(to_hex(conn->secure->client_implicit_iv, 12), iv_of(to_hex(conn->secrets.client_app_secret, 32)));
        EXPECT_EQ(to_hex(conn->secure->server_implicit_iv, 12), iv_of(to_hex(conn->secrets.server_app_secret, 32)));
    }
}

TEST_F(Tls13KeySchedule, ServerReadsEarlyDataUntilEndOfEarlyData)
{
    // PSK with early data: CH SH EE SF EOED CF APP.
    Config config;
    Conn conn(VRIX_SERVER);
    prepare(conn, config);
    // Type 65 has the positions CH 0, SH 1, EE 2, SF 3, EOED 4, CF 5 and APP 6, so the walk to 3
    // ends at the server Finished.
    conn->handshake.handshake_type = 65;
    conn->early_data_state = 3;  // accepted
    walk(conn, 0, 3);
    std::string early = to_hex(conn->secrets.client_early_secret, 32);
    EXPECT_EQ(conn->client, conn->secure);
    EXPECT_EQ(to_hex(conn->secure->client_implicit_iv, 12), iv_of(early));
    // EndOfEarlyData is the last message under the early secret. Switching sooner would leave the
    // remaining early data unreadable, and switching later would break the client Finished.
    walk(conn, 4, 4);
    EXPECT_EQ(to_hex(conn->secure->client_implicit_iv, 12), iv_of(to_hex(conn->secrets.client_handshake_secret, 32)));
}

TEST_F(Tls13KeySchedule, RejectedEarlyDataResetsToPlaintext)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    prepare(conn, config);
    conn->handshake.handshake_type = 65;
    conn->early_data_state = 1;  // requested, under the first offered PSK
    vrix_psk *psk = nullptr;
    // The new entry lives inside the connection's list, and psk only points to it.
    ASSERT_EQ(vrix_array_pushback(&conn->psk_params.psk_list, (void **) &psk), 0);
    psk->hmac_alg = VRIX_HMAC_SHA256;
    psk->type = VRIX_PSK_TYPE_EXTERNAL;
    ASSERT_EQ(vrix_alloc(&psk->secret, 32), 0);
    memset(psk->secret.data, 7, 32);
    // The early secret has to be in the PSK before the walk, because the ClientHello step derives
    // the early traffic secret from it.
    ASSERT_EQ(vrix_extract_early_secret(psk), 0);
    walk(conn, 0, 0);
    // With early data requested, the client direction is secure straight after the ClientHello,
    // whereas in the full handshake above it is still plaintext at that point.
    EXPECT_EQ(conn->client, conn->secure);
    EXPECT_EQ(to_hex(conn->secure->client_implicit_iv, 12), iv_of(to_hex(conn->secrets.client_early_secret, 32)));

    // Both directions return to plaintext and the extract stage returns to none, so the schedule
    // can start over without the early data keys.
    ASSERT_EQ(vrix_tls13_key_schedule_reset(conn), 0);
    EXPECT_EQ(conn->client, conn->initial);
    EXPECT_EQ(conn->server, conn->initial);
    EXPECT_EQ(conn->secrets.extract_secret_type, VRIX_NONE_SECRET);
}

TEST_F(Tls13KeySchedule, KeyUpdatesGiveTheNextGenerations)
{
    Config config;
    Conn conn(VRIX_CLIENT);
    prepare(conn, config);
    walk(conn, 0, 6);
    std::string secret0 = to_hex(conn->secrets.client_app_secret, 32);
    // Sets the last byte of the counter so that the zero check below proves the update restarts
    // the sequence, as each new key must.
    conn->secure->client_sequence_number[7] = 9;
    ASSERT_EQ(vrix_update_application_traffic_keys(conn, VRIX_CLIENT, 0), 0);
    ASSERT_EQ(vrix_update_application_traffic_keys(conn, VRIX_CLIENT, 0), 0);
    // Each generation is expanded from the one before, so after two updates the secret is reached
    // through secret1 and not directly from secret0.
    std::string secret1 = py("expand " + secret0 + " " + hex_str("traffic upd") + " - 32");
    std::string secret2 = py("expand " + secret1 + " " + hex_str("traffic upd") + " - 32");
    EXPECT_EQ(to_hex(conn->secrets.client_app_secret, 32), secret2);
    EXPECT_EQ(to_hex(conn->secure->client_implicit_iv, 12), iv_of(secret2));
    EXPECT_EQ(to_hex(conn->secure->client_sequence_number, 8), "0000000000000000");
    EXPECT_EQ(conn->send_key_updated, 2);

    // The count of received updates stays at 255 instead of wrapping to 0, and the update itself
    // still succeeds.
    conn->recv_key_updated = 255;
    ASSERT_EQ(vrix_update_application_traffic_keys(conn, VRIX_SERVER, 1), 0);
    EXPECT_EQ(conn->recv_key_updated, 255);

    conn->actual_protocol_version = VRIX_TLS12;
    EXPECT_EQ(vrix_update_application_traffic_keys(conn, VRIX_CLIENT, 0), -1);
    EXPECT_EQ(vrix_errno, VRIX_ERR_SAFETY);
}

}  // namespace

}  // namespace tls13_secrets_test
