/*
 * Exercises the TLS 1.3 supported_groups and key_share handlers, and the KEM calls beneath them,
 * without running a full handshake. Tests pin connections to TLS 1.3 and a policy, then carry
 * handler bodies between client and server as hex, which lets them cut, splice or replace bytes on
 * the way. The server has to read supported_groups before key_share, and settle its group before
 * it answers. Results are read from each connection's kex_params, while the send and receive
 * helpers leave the handler's error code in one shared variable. Agreement is checked between both
 * sides and against outside ML-KEM and X25519 implementations.
 */
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_extensions.h"
#include "vrix/vrix_handshake.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_kex.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_security_policy.h"
#include "vrix/vrix_tls13_secrets.h"

// The error text is built only on failure, after expr has run, so it shows the code expr left.
// ASSERT_EQ returns from the enclosing function, so this works only where that function returns
// void; helpers with a result use the EXPECT form.
#define ASSERT_VRIX_OK(expr) ASSERT_EQ((expr), 0) << vrix_strerror_name(vrix_errno) << " " << vrix_strerror_debug(vrix_errno, nullptr)

namespace {

class KeyShare : public TlsTest {
protected:
    // Runs before each test, so both init calls are repeated within one process and must return 0
    // every time.
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_extension_type_init(), 0);
        ASSERT_EQ(vrix_security_policies_init(), 0);
    }
};

// A policy like "default" with other group preferences.
struct Policy {
    vrix_security_policy p {};
    // Keeps the pointers it is given, so the preference lists must outlive the Policy. Connections
    // in turn point at p, so the Policy must outlive their use of it.
    Policy(const vrix_kem_preferences *kems, const vrix_ecc_preferences *curves,
           const vrix_supported_group_preferences *strong = nullptr)
    {
        const vrix_security_policy *base = nullptr;
        EXPECT_EQ(vrix_find_security_policy_from_version("default", &base), 0);
        // A struct copy, so the library's own "default" policy is not changed. Everything except
        // the three pointers set below stays as in "default".
        p = *base;
        p.kem_preferences = kems;
        p.ecc_preferences = curves;
        p.strong_preference_groups = strong;
    }
};

// Sets by hand what version negotiation would otherwise settle, because the tests call extension
// handlers directly. The connection stores the policy pointer itself, not a copy.
void tls13(vrix_connection *conn, const vrix_security_policy *policy)
{
    conn->security_policy_override = policy;
    conn->client_protocol_version = VRIX_TLS13;
    conn->server_protocol_version = VRIX_TLS13;
    conn->actual_protocol_version = VRIX_TLS13;
    conn->handshake.state_machine = VRIX_STATE_MACHINE_TLS13;
}

// Uses EXPECT because the function returns a value. An unknown name is reported along with the
// name, and the test carries on.
const vrix_security_policy *named(const char *name)
{
    const vrix_security_policy *policy = nullptr;
    EXPECT_EQ(vrix_find_security_policy_from_version(name, &policy), 0) << name;
    return policy;
}

// The error a helper's handler left, read before anything else can touch it.
int last_error = 0;
// For results of send_body and recv_body. It compares last_error rather than vrix_errno, because
// send_body makes further library calls after the handler returns.
#define EXPECT_FAILED_WITH(rc, code)          \
    do {                                      \
        EXPECT_EQ((rc), -1);                  \
        EXPECT_EQ(last_error, (code)) << vrix_strerror_name(last_error); \
    } while (0)

// Copies from the start of the buffer to the write cursor, whatever has been read so far. The copy
// stays valid after the stuffer is freed.
std::vector<uint8_t> written(vrix_stuffer &out)
{
    return std::vector<uint8_t>(out.blob.data, out.blob.data + out.write_cursor);
}

// Runs a send handler into a fresh buffer; the body in hex.
std::string send_body(int (*send)(vrix_connection *, vrix_stuffer *), vrix_connection *conn, int *rc)
{
    vrix_stuffer out = {};
    // Starting at 64 bytes makes a hybrid share of more than 1200 bytes grow the buffer while the
    // handler is writing.
    EXPECT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
    *rc = send(conn, &out);
    last_error = vrix_errno;
    // Whatever was written is returned even when the handler failed, so callers have to look at rc
    // as well as the body.
    std::string hex = to_hex(written(out));
    EXPECT_EQ(vrix_stuffer_free(&out), 0);
    return hex;
}

// The stuffer only borrows the decoded bytes, and they are gone when this returns. A handler must
// therefore copy whatever the connection is to keep.
int recv_body(int (*recv)(vrix_connection *, vrix_stuffer *), vrix_connection *conn, const std::string &hex)
{
    std::vector<uint8_t> body = from_hex(hex);
    vrix_blob b = { body.data(), (uint32_t) body.size(), 0, 0 };
    vrix_stuffer in = {};
    EXPECT_EQ(vrix_stuffer_init_written(&in, &b), 0);
    int rc = recv(conn, &in);
    last_error = vrix_errno;
    return rc;
}

// Splits a ClientHello key_share body into (group, share hex) entries.
std::vector<std::pair<uint16_t, std::string>> entries(const std::string &hex)
{
    std::vector<uint8_t> b = from_hex(hex);
    std::vector<std::pair<uint16_t, std::string>> out;
    EXPECT_GE(b.size(), 2u);
    // The leading two bytes count the list without themselves. A single P-256 share gives 0x0045,
    // which is 69: a 4-byte entry header and a 65-byte point, in a body of 71 bytes.
    EXPECT_EQ((size_t) ((b[0] << 8) | b[1]), b.size() - 2);
    size_t at = 2;
    while (at + 4 <= b.size()) {
        uint16_t group = (uint16_t) ((b[at] << 8) | b[at + 1]);
        size_t len = (size_t) ((b[at + 2] << 8) | b[at + 3]);
        EXPECT_LE(at + 4 + len, b.size());
        out.emplace_back(group, to_hex(b.data() + at + 4, len));
        at += 4 + len;
    }
    // The loop stops when fewer than four bytes remain, so this is what catches a stray tail after
    // the last entry.
    EXPECT_EQ(at, b.size());
    return out;
}

// The server reads the client's supported_groups and key_share and settles its group.
int server_reads_hello(vrix_connection *client, vrix_connection *server, const std::string &shares)
{
    int rc = 0;
    std::string groups = send_body(vrix_client_supported_groups_send, client, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(recv_body(vrix_client_supported_groups_recv, server, groups), 0);
    // A refused key_share ends here and selection is never tried. last_error describes the two
    // receive steps only; a selection failure shows in vrix_errno, which is why callers wrap this
    // in ASSERT_VRIX_OK.
    if (recv_body(vrix_client_key_share_recv, server, shares) < 0) {
        return -1;
    }
    return vrix_extensions_server_key_share_select(server);
}

// The computed secret is a buffer the caller owns, so it is turned into hex first and then freed.
std::string secret(vrix_connection *conn)
{
    vrix_blob s = {};
    EXPECT_VRIX_OK(vrix_tls13_compute_shared_secret(conn, &s));
    std::string hex = to_hex(s.data, s.size);
    EXPECT_EQ(vrix_free(&s), 0);
    return hex;
}

// Writes one request line, such as "768 decaps", then ciphertext and private key in hex, and feeds
// it to the oracle on stdin. The reply should be a single line, the shared secret in hex. With no
// reply it returns an empty string, so the caller's comparison fails instead of indexing an empty
// vector.
std::string noble_decaps(const char *set, const std::string &ct, const vrix_blob &sk)
{
    std::string line = std::string(set) + " decaps " + ct + " " + to_hex(sk.data, sk.size) + "\n";
    std::string in = write_temp_file(std::vector<uint8_t>(line.begin(), line.end()));
    // The redirect is opened after the cd, so the temporary file's path has to be absolute.
    std::string out = run_command(std::string("cd '" MLKEM_ORACLE_DIR "' && node oracle.mjs < '") + in + "'");
    unlink(in.c_str());
    std::vector<std::string> lines = split_lines(out);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : lines[0];
}

TEST_F(KeyShare, DefaultClientSendsTheHybridShareFirstThenP256)
{
    Conn client(VRIX_CLIENT);
    tls13(client, named("default"));
    int rc = 0;
    std::string body = send_body(vrix_client_key_share_send, client, &rc);
    ASSERT_EQ(rc, 0);
    auto e = entries(body);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].first, 0x11EC);
    // 1216 bytes are a 1184-byte ML-KEM-768 public key and a 32-byte X25519 point.
    EXPECT_EQ(e[0].second.size() / 2, 1216u);
    EXPECT_EQ(e[1].first, 0x0017);
    EXPECT_EQ(e[1].second.size() / 2, 65u);
    EXPECT_EQ(e[1].second.substr(0, 2), "04");  // an uncompressed point
    // The list length and the first entry's header.
    EXPECT_EQ(body.substr(0, 12), "050911ec04c0");

    // Through the framework: type 51, then the body.
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
    EXPECT_VRIX_OK(vrix_extension_send(&vrix_client_key_share_extension, client, &out));
    // 0x0033 is type 51, and 0x050b is 1291: the 1289 bytes of entries plus the two bytes of the
    // list length.
    EXPECT_EQ(to_hex(written(out)).substr(0, 8), "0033050b");
    EXPECT_EQ(vrix_stuffer_free(&out), 0);

    // Below TLS 1.3 nothing is sent.
    client->actual_protocol_version = VRIX_TLS12;
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
    EXPECT_VRIX_OK(vrix_extension_send(&vrix_client_key_share_extension, client, &out));
    // Success with an empty buffer: not even the extension's type and length may be left behind.
    EXPECT_EQ(out.write_cursor, 0u);
    EXPECT_EQ(vrix_stuffer_free(&out), 0);
}

TEST_F(KeyShare, HybridOnTheClassicCurveSharesOnePoint)
{
    static const vrix_kem_group *only_x25519_hybrid[] = { &vrix_x25519_mlkem_768 };
    static const vrix_kem_preferences kems = { 0, nullptr, 1, only_x25519_hybrid };
    // With x25519 first, the classic share uses the same curve as the hybrid's classic half, which
    // is the condition for sharing a point.
    Policy policy(&kems, &vrix_ecc_preferences_test_all);  // x25519 first
    Conn client(VRIX_CLIENT);
    tls13(client, &policy.p);
    int rc = 0;
    auto e = entries(send_body(vrix_client_key_share_send, client, &rc));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].first, 0x11EC);
    EXPECT_EQ(e[1].first, 0x001D);
    // X25519MLKEM768 puts the ML-KEM key first, so its last 32 bytes are the X25519 point.
    EXPECT_EQ(e[0].second.substr(1184 * 2), e[1].second);

    // SecP256r1MLKEM768 puts the point first and shares it with a P-256 classic share.
    static const vrix_kem_group *only_p256_hybrid[] = { &vrix_secp256r1_mlkem_768 };
    static const vrix_kem_preferences p256_kems = { 0, nullptr, 1, only_p256_hybrid };
    Policy p256(&p256_kems, &vrix_ecc_preferences_20240501);
    Conn other(VRIX_CLIENT);
    tls13(other, &p256.p);
    e = entries(send_body(vrix_client_key_share_send, other, &rc));
    ASSERT_EQ(e.size(), 2u);
    // 130 hex digits are the 65 bytes of an uncompressed P-256 point.
    EXPECT_EQ(e[0].second.substr(0, 130), e[1].second);
}

// Every KEM group and curve, our client to our server in memory: the shares' sizes on the wire,
// one shared secret on both sides, and the KEM part agreeing with an independent ML-KEM.
TEST_F(KeyShare, EveryGroupAgreesBetweenOurClientAndServer)
{
    struct Case {
        const vrix_kem_group *group;  // null for a classic curve
        const vrix_ecc_named_curve *curve;
        uint16_t id;
        // Bytes of key material in the server's answer: ciphertext plus point for a hybrid.
        // X25519MLKEM768 is 1088 + 32 = 1120, SecP256r1MLKEM768 is 65 + 1088 = 1153,
        // SecP384r1MLKEM1024 is 97 + 1568 = 1665, and pure ML-KEM-1024 is the 1568-byte ciphertext
        // alone.
        size_t server_share;
        const char *set;
    } cases[] = {
        { &vrix_x25519_mlkem_768, nullptr, 0x11EC, 1120, "768" },
        { &vrix_secp256r1_mlkem_768, nullptr, 0x11EB, 1153, "768" },
        { &vrix_secp384r1_mlkem_1024, nullptr, 0x11ED, 1665, "1024" },
        { &vrix_pure_mlkem_1024, nullptr, 0x0202, 1568, "1024" },
        { nullptr, &vrix_ecc_curve_x25519, 0x001D, 32, nullptr },
        { nullptr, &vrix_ecc_curve_secp256r1, 0x0017, 65, nullptr },
        { nullptr, &vrix_ecc_curve_secp384r1, 0x0018, 97, nullptr },
        { nullptr, &vrix_ecc_curve_secp521r1, 0x0019, 133, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const vrix_kem_group *groups[] = { c.group };
        // For a classic curve the count is 0, which makes the list empty even though the array
        // holds one null pointer.
        vrix_kem_preferences kems = { 0, nullptr, (uint8_t) (c.group ? 1 : 0), groups };
        // A KEM case still lists P-256 as a curve, so the id check on the answer also shows that
        // the KEM group was chosen over it.
        const vrix_ecc_named_curve *curve_list[] = { c.curve ? c.curve : &vrix_ecc_curve_secp256r1 };
        vrix_ecc_preferences curves = { 1, curve_list };
        Policy policy(&kems, &curves);
        Conn client(VRIX_CLIENT), server(VRIX_SERVER);
        tls13(client, &policy.p);
        tls13(server, &policy.p);

        int rc = 0;
        std::string hello = send_body(vrix_client_key_share_send, client, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_VRIX_OK(server_reads_hello(client, server, hello));
        EXPECT_FALSE(vrix_is_hello_retry_handshake(server));
        std::string answer = send_body(vrix_server_key_share_send, server, &rc);
        ASSERT_EQ(rc, 0);
        std::vector<uint8_t> a = from_hex(answer);
        ASSERT_GE(a.size(), 4u);
        // A ServerHello carries one entry with no list length in front: group, share length,
        // share. That is why the whole body is only four bytes longer than the share.
        EXPECT_EQ((a[0] << 8) | a[1], c.id);
        EXPECT_EQ((size_t) ((a[2] << 8) | a[3]), c.server_share);
        EXPECT_EQ(a.size(), c.server_share + 4);
        if (c.curve != nullptr) {
            // The size counts the extension's own type and length too, four bytes beyond the body:
            // x25519 gives 32 + 8 = 40.
            EXPECT_EQ(vrix_extensions_server_key_share_send_size(server), (int) c.server_share + 8);
        }

        // One byte short, then the whole answer.
        EXPECT_VRIX_FAIL(recv_body(vrix_server_key_share_recv, client, answer.substr(0, answer.size() - 2)),
                         VRIX_ERR_BAD_KEY_SHARE);
        ASSERT_VRIX_OK(recv_body(vrix_server_key_share_recv, client, answer));

        if (c.group != nullptr) {
            // The ciphertext comes first in every group's answer but SecP*r1 ones.
            size_t ct_len = c.group->kem->ciphertext_length;
            // Finds the ciphertext behind the 4-byte entry header. For SecP256r1MLKEM768 the point
            // comes first, so it starts at byte 4 + 65 = 69. Pure ML-KEM has no curve and starts
            // at 4, like the group that sends its KEM part first.
            size_t ct_at = c.group->send_kem_first || c.group->curve == &vrix_ecc_curve_none ? 4 : 4 + c.group->curve->share_size;
            std::string ct = answer.substr(ct_at * 2, ct_len * 2);
            const vrix_blob &sk = client->kex_params.client_kem_group_params.kem_params.private_key;
            std::string expected = noble_decaps(c.set, ct, sk);
            const vrix_blob &client_ss = client->kex_params.client_kem_group_params.kem_params.shared_secret;
            // The server keeps its copy under client_kem_group_params as well, because it
            // encapsulated to the public key the client sent.
            const vrix_blob &server_ss = server->kex_params.client_kem_group_params.kem_params.shared_secret;
            EXPECT_EQ(to_hex(client_ss.data, client_ss.size), expected);
            EXPECT_EQ(to_hex(server_ss.data, server_ss.size), expected);
        }
        std::string client_secret = secret(client), server_secret = secret(server);
        EXPECT_EQ(client_secret, server_secret);
        // A hybrid secret is the 32-byte ML-KEM secret joined with the curve's own: 64 bytes with
        // X25519 or P-256, 80 with P-384, and 32 for pure ML-KEM. Classic curves give their field
        // width, so P-521 gives 66.
        size_t expected_len = c.group ? 32 + (c.group->curve == &vrix_ecc_curve_secp384r1 ? 48
                                              : c.group->curve == &vrix_ecc_curve_none ? 0 : 32)
                                      : (c.curve == &vrix_ecc_curve_secp384r1 ? 48 : c.curve == &vrix_ecc_curve_secp521r1 ? 66 : 32);
        EXPECT_EQ(client_secret.size() / 2, expected_len);
    }
}

// RFC 8448's simple 1-RTT ClientHello share: the server takes it, answers on x25519, and the
// secret equals the one python's cryptography computes from RFC 8448's client private key.
TEST_F(KeyShare, ServerTakesTheRfc8448ShareAndAgreesWithAnOracle)
{
    Conn client(VRIX_CLIENT), server(VRIX_SERVER);
    tls13(client, named("test_all_tls13"));
    tls13(server, named("default"));
    // supported_groups of that hello: x25519, P-256, P-384, P-521, ffdhe2048..8192.
    ASSERT_EQ(recv_body(vrix_client_supported_groups_recv, server, "0012001d00170018001901000101010201030104"), 0);
    // List length 0x0024 is 36: a 4-byte header naming group 0x001d with length 0x0020, then the
    // 32-byte public key.
    const char *rfc_share = "0024001d002099381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c";
    ASSERT_VRIX_OK(recv_body(vrix_client_key_share_recv, server, rfc_share));
    // Selection has to come before the send below, which answers for whichever group was settled
    // here.
    ASSERT_VRIX_OK(vrix_extensions_server_key_share_select(server));
    EXPECT_EQ(server->kex_params.server_ecc_evp_params.negotiated_curve, &vrix_ecc_curve_x25519);
    int rc = 0;
    std::string answer = send_body(vrix_server_key_share_send, server, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.substr(0, 8), "001d0020");
    std::string ours = secret(server);
    // The script holds the client's private key and reads the server's public key on stdin.
    // substr(8) drops the group and length, eight hex digits, so only the key is passed.
    std::string theirs = run_python(R"(
import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
k = X25519PrivateKey.from_private_bytes(bytes.fromhex('49af42ba7f7994852d713ef2784bcbcaa7911de26adc5642cb634540e7ea5005'))
print(k.exchange(X25519PublicKey.from_public_bytes(bytes.fromhex(sys.stdin.read().strip()))).hex())
)", answer.substr(8));
    // Python's print ends its line with a newline, so one is added to our side.
    EXPECT_EQ(ours + "\n", theirs);
}

TEST_F(KeyShare, ServerIgnoresUnusableSharesAndRefusesBadFraming)
{
    // Shares made by a client with every curve, one of each.
    Conn maker(VRIX_CLIENT);
    std::string p256, p384, x25519;
    for (auto [curve, hex] : { std::pair { &vrix_ecc_curve_secp256r1, &p256 }, std::pair { &vrix_ecc_curve_secp384r1, &p384 },
                               std::pair { &vrix_ecc_curve_x25519, &x25519 } }) {
        // Starts with a curve and no key. The send below produces the key and writes a complete
        // entry, with group, length and point, which can go into a list as it is. The key belongs
        // to params and is freed with it.
        vrix_ecc_evp_params params = { curve, nullptr };
        vrix_stuffer out = {};
        ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 64), 0);
        ASSERT_VRIX_OK(vrix_ecdhe_parameters_send(&params, &out));
        *hex = to_hex(written(out));
        EXPECT_EQ(vrix_stuffer_free(&out), 0);
        EXPECT_EQ(vrix_ecc_evp_params_free(&params), 0);
    }
    // Joins entries and prefixes their total length in bytes, which is half the number of hex
    // digits. One x25519 entry of 36 bytes gets "0024", and no entries give "0000".
    auto list = [](std::vector<std::string> shares) {
        std::string body;
        for (auto &s : shares) {
            body += s;
        }
        char len[24];
        snprintf(len, sizeof(len), "%04zx", body.size() / 2);
        return std::string(len) + body;
    };
    // "20240501" curves: P-256, x25519, P-384, P-521; no KEM groups.
    Policy policy(&kem_preferences_null, &vrix_ecc_preferences_20240501);
    // An error of 0 means the list is accepted, and then held and retry are checked. For a refused
    // list the loop stops at the error code, so those two fields are only placeholders.
    struct Case {
        const char *what;
        const char *groups;  // the client's supported_groups body
        std::string shares;
        int error;
        const vrix_ecc_named_curve *held;  // the client share the server keeps
        bool retry;
    } cases[] = {
        { "one share", "0004001d0017", list({ x25519 }), 0, &vrix_ecc_curve_x25519, false },
        { "the more preferred second share wins", "0004001d0017", list({ x25519, p256 }), 0, &vrix_ecc_curve_secp256r1, false },
        { "a less preferred second share does not", "0004001d0017", list({ p256, x25519 }), 0, &vrix_ecc_curve_secp256r1, false },
        { "a curve not in supported_groups is ignored", "0002001d", list({ p256, x25519 }), 0, &vrix_ecc_curve_x25519, false },
        { "a wrong-size share of a curve it would take is refused", "00020017", list({ "0017000401020304" }),
          VRIX_ERR_BAD_MESSAGE, nullptr, false },
        { "a wrong-size share of a curve not in supported_groups is ignored", "0002001d",
          list({ "0017000401020304", x25519 }), 0, &vrix_ecc_curve_x25519, false },
        { "an unknown group is ignored", "00020017", list({ "abcd000101", p256 }), 0, &vrix_ecc_curve_secp256r1, false },
        { "an empty share is refused, of any group", "00020017", list({ "abcd0000", p256 }), VRIX_ERR_BAD_MESSAGE,
          nullptr, false },
        { "no share at all", "00020018", list({}), 0, nullptr, true },
        { "a list length short of the body", "00020017", "0044" + p256, VRIX_ERR_BAD_MESSAGE, nullptr, false },
        { "a share running past the body", "00020017", "00060017004104", VRIX_ERR_BAD_MESSAGE, nullptr, false },
        { "a truncated entry header", "00020017", "0003001700", VRIX_ERR_BAD_MESSAGE, nullptr, false },
    };
    for (const Case &c : cases) {
        // The malformed rows break one length each time. "0044" is one less than the 69 bytes of a
        // P-256 entry, "0003001700" leaves three bytes where a header needs four, and "00170004"
        // announces a 4-byte P-256 share where 65 are needed.
        SCOPED_TRACE(c.what);
        // A new server for each row, so that a share held from one list cannot decide the next.
        Conn server(VRIX_SERVER);
        tls13(server, &policy.p);
        // Must come before key_share, since a share is taken only for a curve the client also
        // listed here.
        ASSERT_EQ(recv_body(vrix_client_supported_groups_recv, server, c.groups), 0);
        int rc = recv_body(vrix_client_key_share_recv, server, c.shares);
        if (c.error != 0) {
            EXPECT_FAILED_WITH(rc, c.error);
            continue;
        }
        ASSERT_VRIX_OK(rc);
        EXPECT_EQ(server->kex_params.client_ecc_evp_params.negotiated_curve, c.held);
        // Reading the shares is enough to mark the retry: with no usable share it is already set,
        // before any selection is made.
        EXPECT_EQ(vrix_is_hello_retry_handshake(server), c.retry);
    }

    // A second ClientHello after a retry must carry exactly one share.
    for (auto shares : { list({ p384, p256 }), list({}) }) {
        Conn server(VRIX_SERVER);
        tls13(server, &policy.p);
        ASSERT_EQ(recv_body(vrix_client_supported_groups_recv, server, "000400170018"), 0);
        // Set directly, in place of a first ClientHello that would have led to a retry.
        ASSERT_VRIX_OK(vrix_set_hello_retry_required(server));
        EXPECT_VRIX_FAIL(recv_body(vrix_client_key_share_recv, server, shares), VRIX_ERR_BAD_MESSAGE);
    }
}

TEST_F(KeyShare, ServerChoosesAHybridShareOrAsksForIt)
{
    Conn client(VRIX_CLIENT), server(VRIX_SERVER);
    tls13(client, named("default"));
    tls13(server, named("default"));
    int rc = 0;
    std::string hello = send_body(vrix_client_key_share_send, client, &rc);
    ASSERT_VRIX_OK(server_reads_hello(client, server, hello));
    EXPECT_EQ(server->kex_params.server_kem_group_params.kem_group, &vrix_x25519_mlkem_768);
    // The outcome is either a KEM group or a classic curve. With the hybrid chosen, the server's
    // curve must stay null.
    EXPECT_EQ(server->kex_params.server_ecc_evp_params.negotiated_curve, nullptr);

    // The client listed X25519MLKEM768 but shared only P-256: the server asks for the hybrid.
    auto e = entries(hello);
    // Rebuilds a list with only the second entry: 0x0041 is the 65-byte point, and 0x0045 is that
    // plus its 4-byte header.
    std::string p256_only = "0045" + std::string("00170041") + e[1].second;
    Conn server2(VRIX_SERVER);
    tls13(server2, named("default"));
    ASSERT_VRIX_OK(server_reads_hello(client, server2, p256_only));
    EXPECT_TRUE(vrix_is_hello_retry_handshake(server2));
    // The group is recorded although no share for it arrived, because the retry has to name it.
    EXPECT_EQ(server2->kex_params.server_kem_group_params.kem_group, &vrix_x25519_mlkem_768);

    // A server without a choice is in a state no ClientHello can produce.
    Conn server3(VRIX_SERVER);
    tls13(server3, named("default"));
    // This server has read nothing, so it holds neither a curve nor a KEM group. Both selection
    // and sending must refuse, and the send must write no bytes.
    EXPECT_VRIX_FAIL(vrix_extensions_server_key_share_select(server3), VRIX_ERR_INVALID_SUPPORTED_GROUP_STATE);
    EXPECT_EQ(send_body(vrix_server_key_share_send, server3, &rc), "");
    EXPECT_FAILED_WITH(rc, VRIX_ERR_INVALID_SUPPORTED_GROUP_STATE);
}

// A policy that strongly prefers P-384 asks a client that listed it for a P-384 share, even
// though the client sent a usable P-256 one; without the list, the P-256 share is taken.
TEST_F(KeyShare, StronglyPreferredCurveCausesARetry)
{
    static const uint16_t p384[] = { 0x0018 };
    static const vrix_supported_group_preferences strong = { 1, p384 };
    // Only the third argument differs from relaxed, so the strong preference is the sole cause of
    // the different outcome below.
    Policy strict(&kem_preferences_null, &vrix_ecc_preferences_20201021, &strong);  // P-256, P-384, P-521
    Policy relaxed(&kem_preferences_null, &vrix_ecc_preferences_20201021);
    Policy client_policy(&kem_preferences_null, &vrix_ecc_preferences_20201021);
    for (auto [policy, retry] : { std::pair { &strict, true }, std::pair { &relaxed, false } }) {
        Conn client(VRIX_CLIENT), server(VRIX_SERVER);
        tls13(client, &client_policy.p);
        tls13(server, &policy->p);
        int rc = 0;
        std::string hello = send_body(vrix_client_key_share_send, client, &rc);
        // With no KEM groups the client sends one share, for its first curve, P-256. The server
        // has no P-384 share to fall back on.
        ASSERT_EQ(entries(hello).size(), 1u);
        ASSERT_VRIX_OK(server_reads_hello(client, server, hello));
        EXPECT_EQ(vrix_is_hello_retry_handshake(server), retry);
        // On a retry the negotiated curve is already P-384, before any P-384 share has been
        // received.
        EXPECT_EQ(server->kex_params.server_ecc_evp_params.negotiated_curve,
                  retry ? &vrix_ecc_curve_secp384r1 : &vrix_ecc_curve_secp256r1);
    }
}

// The client's side of a HelloRetryRequest: the retry names a group, the second ClientHello
// carries that one share, and the ServerHello must then use it.
TEST_F(KeyShare, ClientAnswersARetryWithTheNamedShare)
{
    // HELLO_RETRY_REQUEST handshake: CH, HRR, SCCS, CCCS, CH, SH, ...
    auto at = [](vrix_connection *conn, int message) {
        conn->handshake.handshake_type = 51;
        conn->handshake.message_number = message;
    };
    // Servers that would ask for P-384 and for SecP256r1MLKEM768.
    static const vrix_kem_group *p256_hybrid[] = { &vrix_secp256r1_mlkem_768 };
    static const vrix_kem_preferences p256_hybrid_kems = { 0, nullptr, 1, p256_hybrid };
    // P-384 is the only curve of both servers, so neither can use the x25519 hybrid or the P-256
    // share that a "default" client sends first.
    Policy wants_p384(&kem_preferences_null, &vrix_ecc_preferences_secp384r1_only);
    Policy wants_hybrid(&p256_hybrid_kems, &vrix_ecc_preferences_secp384r1_only);
    struct Case {
        const char *retry;  // the HelloRetryRequest's key_share body
        int error;          // of the second ClientHello's key_share
        uint16_t share;     // the one share it then carries
        // Null where the client itself fails, since the loop moves on before a server is built.
        const vrix_security_policy *server;
    } cases[] = {
        { "0018", 0, 0x0018, &wants_p384.p },
        { "11eb", 0, 0x11EB, &wants_hybrid.p },
        { "0017", VRIX_ERR_BAD_KEY_SHARE, 0, nullptr },  // the group already sent
        { "11ec", VRIX_ERR_BAD_KEY_SHARE, 0, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.retry);
        Conn client(VRIX_CLIENT);
        tls13(client, named("default"));
        int rc = 0;
        std::string first = send_body(vrix_client_key_share_send, client, &rc);
        ASSERT_EQ(rc, 0);
        at(client, 1);
        // The body is the group alone, two bytes. The client accepts it in all four rows, even
        // when it names a group already shared; that error only appears when the second
        // ClientHello is built.
        ASSERT_VRIX_OK(recv_body(vrix_server_key_share_recv, client, c.retry));
        at(client, 4);
        std::string second = send_body(vrix_client_key_share_send, client, &rc);
        if (c.error != 0) {
            EXPECT_FAILED_WITH(rc, c.error);
            continue;
        }
        ASSERT_EQ(rc, 0);
        auto e = entries(second);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].first, c.share);

        // A server answers it; a ServerHello naming another group than the retry is refused.
        Conn server(VRIX_SERVER);
        tls13(server, c.server);
        at(server, 4);
        // This server never saw the first ClientHello, so the retry is marked by hand. From then
        // on it insists on exactly one share.
        ASSERT_VRIX_OK(vrix_set_hello_retry_required(server));
        ASSERT_VRIX_OK(server_reads_hello(client, server, second));
        // Moves on to the ServerHello; at the HelloRetryRequest position the same send would write
        // only the group.
        at(server, 5);
        std::string answer = send_body(vrix_server_key_share_send, server, &rc);
        ASSERT_EQ(rc, 0) << vrix_strerror_name(last_error);
        at(client, 5);
        if (c.share == 0x0018) {
            // Replaces the group id, the first four hex digits, and keeps the P-384 length and
            // point. The client must refuse because the retry named 0x0018, and must still accept
            // the genuine answer afterwards.
            EXPECT_VRIX_FAIL(recv_body(vrix_server_key_share_recv, client, "0017" + answer.substr(4)), VRIX_ERR_BAD_MESSAGE);
        }
        ASSERT_VRIX_OK(recv_body(vrix_server_key_share_recv, client, answer));
        EXPECT_EQ(secret(client), secret(server));
    }

    // A server's HelloRetryRequest carries the group alone.
    Conn server(VRIX_SERVER);
    tls13(server, named("default"));
    // Stands in for selection: the curve is all the send needs at this position.
    server->kex_params.server_ecc_evp_params.negotiated_curve = &vrix_ecc_curve_secp384r1;
    at(server, 1);
    int rc = 0;
    EXPECT_EQ(send_body(vrix_server_key_share_send, server, &rc), "0018");
    EXPECT_EQ(rc, 0);
    // Six bytes: extension type, extension length and group, two each.
    EXPECT_EQ(vrix_extensions_server_key_share_send_size(server), 6);
}

TEST_F(KeyShare, ClientRefusesGroupsItDidNotOffer)
{
    Conn client(VRIX_CLIENT);
    tls13(client, named("default"));
    int rc = 0;
    // The body is not needed, but sending is what gives the client its private keys. The answers
    // below are judged against those.
    send_body(vrix_client_key_share_send, client, &rc);
    ASSERT_EQ(rc, 0);
    // Pure ML-KEM-1024 is not in "default"; neither is an unknown group.
    EXPECT_VRIX_FAIL(recv_body(vrix_server_key_share_recv, client, "02020620" + std::string(1568 * 2, '0')),
                     VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
    EXPECT_VRIX_FAIL(recv_body(vrix_server_key_share_recv, client, "abcd0000"), VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
    // One byte is too short even for a group id.
    EXPECT_VRIX_FAIL(recv_body(vrix_server_key_share_recv, client, "00"), VRIX_ERR_BAD_KEY_SHARE);
    // A curve of the preferences the client holds no key for.
    EXPECT_VRIX_FAIL(recv_body(vrix_server_key_share_recv, client, "00180061" + std::string(97 * 2, '0')),
                     VRIX_ERR_BAD_KEY_SHARE);
    // A point that does not parse.
    EXPECT_VRIX_FAIL(recv_body(vrix_server_key_share_recv, client, "00170041" + std::string(65 * 2, '0')),
                     VRIX_ERR_BAD_KEY_SHARE);
}

}  // namespace

namespace {

TEST_F(KeyShare, KemLookupsAndCheckedSteps)
{
    const vrix_kem_group *group = nullptr;
    bool found = false;
    EXPECT_VRIX_OK(vrix_find_kem_group_from_iana_id(0x11EC, &group, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(group, &vrix_x25519_mlkem_768);
    // 0x001D is a curve, not a KEM group. Not finding it is still success, and group is reset to
    // null instead of keeping the result of the previous lookup.
    EXPECT_VRIX_OK(vrix_find_kem_group_from_iana_id(0x001D, &group, &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(group, nullptr);
    EXPECT_VRIX_FAIL(vrix_find_kem_group_from_iana_id(0x11EC, &group, nullptr), VRIX_ERR_NULL);

    EXPECT_EQ(vrix_kem_preferences_get_highest_priority_group(&kem_preferences_pq_tls_1_3_ietf_2024_10),
              &vrix_x25519_mlkem_768);
    // An empty preference list gives null rather than an error, so callers must check before using
    // the group.
    EXPECT_EQ(vrix_kem_preferences_get_highest_priority_group(&kem_preferences_null), nullptr);
    EXPECT_EQ(vrix_kem_preferences_get_highest_priority_group(&kem_preferences_pq_tls_1_3_cnsa2_2026_02),
              &vrix_pure_mlkem_1024);
    EXPECT_TRUE(vrix_kem_preferences_includes_tls13_kem_group(&kem_preferences_all, 0x0202));
    EXPECT_FALSE(vrix_kem_preferences_includes_tls13_kem_group(&kem_preferences_pq_tls_1_3_ietf_2025_07, 0x0202));
    EXPECT_FALSE(vrix_kem_preferences_includes_tls13_kem_group(nullptr, 0x11EC));
    uint32_t count = 0;
    EXPECT_VRIX_OK(vrix_kem_preferences_groups_available(&kem_preferences_all, &count));
    EXPECT_EQ(count, 4u);

    // No suite of the table uses a TLS 1.2 KEM, and asking is never an error.
    Conn conn(VRIX_SERVER);
    for (vrix_cipher_suite *suite : vrix_all_cipher_suites) {
        // Starts as true, so a call that succeeded without writing its answer would fail the check
        // below.
        bool supported = true;
        EXPECT_VRIX_OK(vrix_check_kem(suite, conn, &supported));
        EXPECT_FALSE(supported) << suite->iana_name;
    }
    const vrix_iana_to_kem *mapping = nullptr;
    const uint8_t null_suite[2] = { 0, 0 }, other[2] = { 0x13, 0x01 };
    // The null suite has an entry of its own with zero KEMs, while a suite absent from the mapping
    // is an error.
    EXPECT_VRIX_OK(vrix_cipher_suite_to_kem(null_suite, &mapping));
    EXPECT_EQ(mapping->kem_count, 0);
    EXPECT_VRIX_FAIL(vrix_cipher_suite_to_kem(other, &mapping), VRIX_ERR_KEM_UNSUPPORTED_PARAMS);

    // The wire steps: the public key goes into the output in place and the parameters keep no
    // view of it; a ciphertext one byte short is refused, a whole one opens to 32 bytes.
    vrix_kem_params client = {}, server = {};
    // The client side owns the key pair and the server side encapsulates to it. Each set of
    // parameters needs its KEM before any call, since the lengths on the wire come from it.
    client.kem = &vrix_mlkem_768;
    server.kem = &vrix_mlkem_768;
    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 16), 0);
    EXPECT_VRIX_OK(vrix_kem_send_public_key(&out, &client));
    EXPECT_EQ(out.write_cursor, 1184u);
    EXPECT_EQ(client.public_key.data, nullptr);
    EXPECT_EQ(client.private_key.size, 2400u);
    // The tainted flag must be clear again once the key is written in place, so that the next
    // write may grow the buffer.
    EXPECT_FALSE(out.tainted);
    EXPECT_VRIX_OK(vrix_stuffer_write_uint8(&out, 0));  // the buffer still grows
    // Reads exactly 1184 bytes, so the extra byte written above is left unread.
    EXPECT_VRIX_OK(vrix_kem_recv_public_key(&out, &server));
    vrix_stuffer ct = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&ct, 16), 0);
    // Encapsulates to the public key just received: the ciphertext goes out and the secret stays
    // in server.
    EXPECT_VRIX_OK(vrix_kem_send_ciphertext(&ct, &server));
    EXPECT_EQ(ct.write_cursor, 1088u);
    EXPECT_EQ(server.shared_secret.size, 32u);

    vrix_stuffer short_ct = {};
    // A view of the first 1087 bytes of ct's buffer, with a read cursor of its own. The failed
    // read therefore leaves ct untouched for the full read that follows, and there is nothing here
    // to free.
    vrix_blob short_view = { ct.blob.data, 1087, 0, 0 };
    ASSERT_EQ(vrix_stuffer_init_written(&short_ct, &short_view), 0);
    EXPECT_VRIX_FAIL(vrix_kem_recv_ciphertext(&short_ct, &client), VRIX_ERR_STUFFER_OUT_OF_DATA);
    EXPECT_VRIX_OK(vrix_kem_recv_ciphertext(&ct, &client));
    EXPECT_EQ(to_hex(client.shared_secret.data, client.shared_secret.size),
              to_hex(server.shared_secret.data, server.shared_secret.size));

    // Without a private key there is nothing to open with.
    vrix_kem_params empty = {};
    empty.kem = &vrix_mlkem_768;
    // ct has been read to its end by now, yet the error is VRIX_ERR_NULL and not out of data: the
    // private key is checked before any ciphertext is read.
    EXPECT_VRIX_FAIL(vrix_kem_recv_ciphertext(&ct, &empty), VRIX_ERR_NULL);
    // One byte short of the 2400-byte private key. It borrows client's memory, so truncated must
    // not be passed to vrix_kem_free.
    vrix_blob wrong = { client.private_key.data, 2399, 0, 0 };
    vrix_kem_params truncated = {};
    truncated.kem = &vrix_mlkem_768;
    truncated.private_key = wrong;
    vrix_blob full_ct = { ct.blob.data, 1088, 0, 0 };
    // Called directly with a full ciphertext, so the key's length is the only thing wrong.
    EXPECT_VRIX_FAIL(vrix_kem_decapsulate(&truncated, &full_ct), VRIX_ERR_SAFETY);

    EXPECT_EQ(vrix_stuffer_free(&out), 0);
    EXPECT_EQ(vrix_stuffer_free(&ct), 0);
    EXPECT_VRIX_OK(vrix_kem_free(&client));
    EXPECT_VRIX_OK(vrix_kem_free(&server));
    // Freeing null is accepted and does nothing, so cleanup code need not test for it.
    EXPECT_VRIX_OK(vrix_kem_free(nullptr));
}

}  // namespace
