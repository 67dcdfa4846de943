/*
 * Checks elliptic-curve and ML-KEM key agreement by having an independent implementation hold the
 * other end of the exchange. For the TLS 1.2 roles, the openssl command line creates a key, each
 * side gets the other's public point in its wire encoding, and the two secrets are compared as
 * hex. The TLS 1.3 shares are checked by running both ends in this library, and ML-KEM by passing
 * keys and ciphertexts to a node script. Other tests feed malformed points, truncated messages,
 * unknown curve ids and wrong sizes, and expect a particular error code wherever the refusal has
 * one definite cause. Keys and requests pass to the outside tools through temporary files, which
 * are unlinked after use.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_mem.h"
#include "TempFolder.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace ecdhe_kem_test {

namespace {

class VrixEcdhe : public TlsTest {};

// The blob borrows the vector's storage and owns nothing, so the vector must outlive it and must
// not be resized while the blob is in use. Writes through the blob land in the vector, which is
// how the ML-KEM test receives its keys and secrets.
vrix_blob view(std::vector<uint8_t> &v)
{
    vrix_blob b = {};
    b.data = v.data();
    b.size = (uint32_t) v.size();
    return b;
}

// Binary output travels as text: od prints two hex digits per byte and tr removes the spacing. The
// -v matters because od otherwise folds repeated rows into a single asterisk, which would corrupt
// data with long runs of equal bytes.
std::string hex_of_command(const std::string &cmd)
{
    return run_command(cmd + " | od -An -v -tx1 | tr -d ' \\n'");
}

// A private key made by `openssl genpkey`, with its public point as the TLS encoding.
struct OpensslKey {
    std::string pem_path;
    std::vector<uint8_t> spki;
    std::vector<uint8_t> point;
    // A DER public key ends with the raw point, so the last share_size bytes are exactly what TLS
    // sends: 65 bytes for P-256, 32 for X25519. If openssl produced too little output, point stays
    // empty; the tests assert on its size before they use the key.
    OpensslKey(const std::string &genpkey_args, size_t share_size)
    {
        std::string path = OmbrelTest::TempPattern("vrix_ecdhe_key_");
        // mkstemp rewrites the pattern in place with the name it chose, so it needs a writable
        // buffer. The descriptor is closed at once because openssl opens the file by name.
        int fd = mkstemp(path.data());
        close(fd);
        pem_path = path;
        run_command("openssl genpkey " + genpkey_args + " -out " + pem_path + " 2>/dev/null");
        spki = from_hex(hex_of_command("openssl pkey -in " + pem_path + " -pubout -outform DER"));
        if (spki.size() >= share_size) {
            point.assign(spki.end() - (long) share_size, spki.end());
        }
    }
    ~OpensslKey() { unlink(pem_path.c_str()); }

    // The secret `openssl pkeyutl -derive` computes with a peer point on the same curve.
    std::string derive_with(const std::vector<uint8_t> &peer_point) const
    {
        // Swaps the point and keeps the header. Everything before the point names the algorithm
        // and lengths, which are identical for two keys on one curve; for P-256 that is 91 - 65 =
        // 26 bytes. A peer point from another curve would end up under the wrong header.
        std::vector<uint8_t> peer_spki(spki.begin(), spki.end() - (long) point.size());
        peer_spki.insert(peer_spki.end(), peer_point.begin(), peer_point.end());
        std::string peer = write_temp_file(peer_spki);
        std::string out = hex_of_command("openssl pkeyutl -derive -inkey " + pem_path + " -peerkey " + peer + " -peerform DER");
        unlink(peer.c_str());
        return out;
    }
};

struct CurveCase {
    const vrix_ecc_named_curve *curve;
    const char *genpkey;
    // Length of the raw shared secret, which for the NIST curves is one field element: 521 bits
    // round up to 66 bytes.
    uint32_t secret_size;
};

const CurveCase curve_cases[] = {
    { &vrix_ecc_curve_secp256r1, "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", 32 },
    { &vrix_ecc_curve_secp384r1, "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", 48 },
    { &vrix_ecc_curve_secp521r1, "-algorithm EC -pkeyopt ec_paramgen_curve:P-521", 66 },
    { &vrix_ecc_curve_x25519, "-algorithm X25519", 32 },
};

TEST_F(VrixEcdhe, Tls12ServerRoleMatchesOpenssl)
{
    for (const CurveCase &tc : curve_cases) {
        SCOPED_TRACE(tc.curve->name);
        vrix_ecc_evp_params server = {};
        server.negotiated_curve = tc.curve;
        ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&server), 0);
        // Params that already hold a key must refuse to generate another instead of replacing it.
        EXPECT_VRIX_FAIL(vrix_ecc_evp_generate_ephemeral_key(&server), VRIX_ERR_ECDHE_GEN_KEY);

        // ServerECDHParams: named_curve, id, length, point; read back as the client would.
        vrix_stuffer msg = {};
        ASSERT_EQ(vrix_stuffer_growable_alloc(&msg, 8), 0);
        // Two filler bytes put the params at offset 2, so the checks below can tell a pointer to
        // the params from a pointer to the start of the buffer. The buffer also starts at only 8
        // bytes, so the write has to grow it, and written must point into the storage as it is
        // after that growth.
        ASSERT_EQ(vrix_stuffer_write_uint16(&msg, 0xBEEF), 0);
        vrix_blob written = {};
        EXPECT_EQ(vrix_ecc_evp_write_params(&server, &msg, &written), tc.curve->share_size + 4);
        EXPECT_EQ(written.data, msg.blob.data + 2);
        // The header is 4 bytes: curve type 3 for a named curve, the id in big-endian order, then
        // the point length. X25519, id 29, gives 03 00 1d 20, and with its 32-byte point the total
        // is 36.
        EXPECT_EQ(written.data[0], 3);
        EXPECT_EQ(written.data[1] << 8 | written.data[2], tc.curve->iana_id);
        EXPECT_EQ(written.data[3], tc.curve->share_size);
        // Moves the read position past the filler; otherwise 0xBE would be read as the curve type.
        ASSERT_EQ(vrix_stuffer_skip_read(&msg, 2), 0);
        vrix_blob to_verify = {};
        vrix_ecdhe_raw_server_params raw = {};
        EXPECT_VRIX_OK(vrix_ecc_evp_read_params(&msg, &to_verify, &raw));
        EXPECT_EQ(to_verify.data, written.data);
        EXPECT_EQ(to_verify.size, written.size);
        EXPECT_EQ(raw.point.size, tc.curve->share_size);
        std::vector<uint8_t> server_point(raw.point.data, raw.point.data + raw.point.size);

        OpensslKey client(tc.genpkey, tc.curve->share_size);
        ASSERT_EQ(client.point.size(), tc.curve->share_size);
        vrix_stuffer yc = {};
        ASSERT_EQ(vrix_stuffer_growable_alloc(&yc, 0), 0);
        // The client's message is one length byte followed by the point. The largest share, 133
        // bytes for P-521, still fits in that byte.
        ASSERT_EQ(vrix_stuffer_write_uint8(&yc, tc.curve->share_size), 0);
        ASSERT_EQ(vrix_stuffer_write_bytes(&yc, client.point.data(), (uint32_t) client.point.size()), 0);
        vrix_blob secret = {};
        EXPECT_VRIX_OK(vrix_ecc_evp_compute_shared_secret_as_server(&server, &yc, &secret));
        EXPECT_EQ(secret.size, tc.secret_size);
        // Each side combines its own private key with the other's public point, so equal hex shows
        // that both the arithmetic and the encoding of the points agree.
        EXPECT_EQ(to_hex(secret.data, secret.size), client.derive_with(server_point));
        EXPECT_EQ(vrix_free(&secret), 0);

        EXPECT_VRIX_OK(vrix_ecc_evp_params_free(&server));
        EXPECT_EQ(server.evp_pkey, nullptr);
        EXPECT_EQ(server.negotiated_curve, tc.curve) << "the curve stays readable after the wipe";
        EXPECT_EQ(vrix_stuffer_free(&yc), 0);
        EXPECT_EQ(vrix_stuffer_free(&msg), 0);
    }
}

TEST_F(VrixEcdhe, Tls12ClientRoleMatchesOpenssl)
{
    for (const CurveCase &tc : curve_cases) {
        SCOPED_TRACE(tc.curve->name);
        OpensslKey server_key(tc.genpkey, tc.curve->share_size);
        ASSERT_EQ(server_key.point.size(), tc.curve->share_size);
        vrix_ecc_evp_params server = {};
        // The curve has to be set before the point is parsed, since the bare point does not say
        // which curve it belongs to.
        server.negotiated_curve = tc.curve;
        vrix_blob point = view(server_key.point);
        EXPECT_VRIX_OK(vrix_ecc_evp_parse_params_point(&point, &server));

        vrix_stuffer out = {};
        ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 0), 0);
        vrix_blob secret = {};
        // No client key is passed in: the call makes an ephemeral one, writes its length-prefixed
        // point to out and returns the secret. The point in out is therefore the only thing
        // openssl needs to reach the same secret.
        EXPECT_VRIX_OK(vrix_ecc_evp_compute_shared_secret_as_client(&server, &out, &secret));
        EXPECT_EQ(secret.size, tc.secret_size);
        // This is an assert because the lines below index the buffer up to the write cursor.
        ASSERT_EQ(out.write_cursor, 1u + tc.curve->share_size);
        EXPECT_EQ(out.blob.data[0], tc.curve->share_size);
        std::vector<uint8_t> client_point(out.blob.data + 1, out.blob.data + out.write_cursor);
        EXPECT_EQ(to_hex(secret.data, secret.size), server_key.derive_with(client_point));
        EXPECT_EQ(vrix_free(&secret), 0);
        EXPECT_EQ(vrix_stuffer_free(&out), 0);
        EXPECT_VRIX_OK(vrix_ecc_evp_params_free(&server));
    }
}

TEST_F(VrixEcdhe, Tls13SharesAgreeAndCurvesMustMatch)
{
    for (const CurveCase &tc : curve_cases) {
        SCOPED_TRACE(tc.curve->name);
        // a and b each hold a full key pair, while b_public holds only what a peer would learn,
        // the point decoded from b's share.
        vrix_ecc_evp_params a = {}, b = {}, b_public = {};
        a.negotiated_curve = b.negotiated_curve = b_public.negotiated_curve = tc.curve;
        ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&a), 0);
        ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&b), 0);
        vrix_stuffer share = {};
        ASSERT_EQ(vrix_stuffer_growable_alloc(&share, 0), 0);
        ASSERT_EQ(vrix_ecc_evp_write_params_point(&b, &share), 0);
        vrix_blob point = {};
        // The point is written here without a length byte, unlike the TLS 1.2 messages, so the
        // reader must be told the size; here that is everything in the buffer.
        ASSERT_EQ(vrix_ecc_evp_read_params_point(&share, (int) share.write_cursor, &point), 0);
        EXPECT_VRIX_OK(vrix_ecc_evp_parse_params_point(&point, &b_public));
        vrix_blob s1 = {}, s2 = {};
        EXPECT_VRIX_OK(vrix_ecc_evp_compute_shared_secret_from_params(&a, &b_public, &s1));
        b_public.negotiated_curve = tc.curve;
        // The reverse direction passes a itself as the peer. A params object that also has a
        // private key is accepted there, and its public half is what counts.
        EXPECT_VRIX_OK(vrix_ecc_evp_compute_shared_secret_from_params(&b, &a, &s2));
        EXPECT_EQ(to_hex(s1.data, s1.size), to_hex(s2.data, s2.size));
        EXPECT_EQ(s1.size, tc.secret_size);
        vrix_free(&s1);
        vrix_free(&s2);
        vrix_ecc_evp_params_free(&a);
        vrix_ecc_evp_params_free(&b);
        vrix_ecc_evp_params_free(&b_public);
        vrix_stuffer_free(&share);
    }
    vrix_ecc_evp_params x = {}, p = {};
    x.negotiated_curve = &vrix_ecc_curve_x25519;
    p.negotiated_curve = &vrix_ecc_curve_secp256r1;
    ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&x), 0);
    ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&p), 0);
    vrix_blob secret = {};
    // Both sides hold valid keys, so the differing curves are the one reason to refuse.
    EXPECT_VRIX_FAIL(vrix_ecc_evp_compute_shared_secret_from_params(&x, &p, &secret), VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
    // The curve matches this time but there is no key, so the call gets past the curve comparison
    // and reports the missing key as a null error.
    vrix_ecc_evp_params empty = {};
    empty.negotiated_curve = &vrix_ecc_curve_x25519;
    EXPECT_VRIX_FAIL(vrix_ecc_evp_compute_shared_secret_from_params(&x, &empty, &secret), VRIX_ERR_NULL);
    vrix_ecc_evp_params_free(&x);
    vrix_ecc_evp_params_free(&p);

    // Two different ways of having no curve: a placeholder record whose key generation fails, and
    // a null curve pointer, which is caught as a null argument.
    vrix_ecc_evp_params none = {};
    none.negotiated_curve = &vrix_ecc_curve_none;
    EXPECT_VRIX_FAIL(vrix_ecc_evp_generate_ephemeral_key(&none), VRIX_ERR_ECDHE_GEN_KEY);
    vrix_ecc_evp_params unset = {};
    EXPECT_VRIX_FAIL(vrix_ecc_evp_generate_ephemeral_key(&unset), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_ecc_evp_params_free(nullptr));
}

TEST_F(VrixEcdhe, HostilePeerPoints)
{
    vrix_ecc_evp_params server = {};
    server.negotiated_curve = &vrix_ecc_curve_secp256r1;
    ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&server), 0);

    // (1, 1) is not on P-256: refused when decoded or when checked.
    std::vector<uint8_t> off_curve(65, 0);
    // Byte 0 is the uncompressed-point marker, X fills bytes 1 to 32 and Y bytes 33 to 64. Both
    // are big-endian, so setting bytes 32 and 64 gives X = 1 and Y = 1.
    off_curve[0] = 4;
    off_curve[32] = 1;
    off_curve[64] = 1;
    vrix_stuffer in = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&in, 0), 0);
    ASSERT_EQ(vrix_stuffer_write_uint8(&in, 65), 0);
    ASSERT_EQ(vrix_stuffer_write_bytes(&in, off_curve.data(), 65), 0);
    vrix_blob secret = {};
    // Cleared first so that an error left by an earlier call cannot satisfy the check below.
    vrix_errno = 0;
    EXPECT_EQ(vrix_ecc_evp_compute_shared_secret_as_server(&server, &in, &secret), -1);
    EXPECT_TRUE(vrix_errno == VRIX_ERR_ECDHE_INVALID_PUBLIC_KEY || vrix_errno == VRIX_ERR_ECDHE_SERIALIZING)
            << vrix_strerror_name(vrix_errno);
    // A failed derivation must leave the output blob empty, which also lets the same blob be used
    // for the next attempts.
    EXPECT_EQ(secret.data, nullptr);

    // A length byte promising more than arrives.
    ASSERT_EQ(vrix_stuffer_wipe(&in), 0);
    ASSERT_EQ(vrix_stuffer_write_uint8(&in, 65), 0);
    ASSERT_EQ(vrix_stuffer_write_bytes(&in, off_curve.data(), 10), 0);
    EXPECT_EQ(vrix_ecc_evp_compute_shared_secret_as_server(&server, &in, &secret), -1);

    // A 64-byte point for P-256.
    vrix_ecc_evp_params peer = {};
    peer.negotiated_curve = &vrix_ecc_curve_secp256r1;
    vrix_blob short_point = view(off_curve);
    short_point.size = 64;
    EXPECT_VRIX_FAIL(vrix_ecc_evp_parse_params_point(&short_point, &peer), VRIX_ERR_ECDHE_SERIALIZING);
    vrix_ecc_evp_params_free(&server);

    // X25519 takes any 32 bytes, but u = 0 gives the all-zero secret, which is refused.
    vrix_ecc_evp_params x = {};
    x.negotiated_curve = &vrix_ecc_curve_x25519;
    ASSERT_EQ(vrix_ecc_evp_generate_ephemeral_key(&x), 0);
    ASSERT_EQ(vrix_stuffer_wipe(&in), 0);
    std::vector<uint8_t> zero(32, 0);
    ASSERT_EQ(vrix_stuffer_write_uint8(&in, 32), 0);
    ASSERT_EQ(vrix_stuffer_write_bytes(&in, zero.data(), 32), 0);
    EXPECT_VRIX_FAIL(vrix_ecc_evp_compute_shared_secret_as_server(&x, &in, &secret), VRIX_ERR_ECDHE_SHARED_SECRET);
    EXPECT_EQ(secret.data, nullptr);
    vrix_ecc_evp_params_free(&x);
    vrix_ecc_evp_params_free(&peer);
    vrix_stuffer_free(&in);

    // ServerECDHParams with an explicit curve, or cut short.
    for (std::string bytes : { std::string("01001741"), std::string("03"), std::string("030017"),
                               "03001741" + std::string(2 * 10, 'a') }) {
        // The cases in order: type 1 instead of 3; nothing after the type; no length byte after
        // curve 0x0017; and a length of 0x41 = 65 followed by only 10 bytes.
        SCOPED_TRACE(bytes);
        std::vector<uint8_t> raw_bytes = from_hex(bytes);
        vrix_blob b = view(raw_bytes);
        vrix_stuffer s = {};
        ASSERT_EQ(vrix_stuffer_init_written(&s, &b), 0);
        vrix_blob to_verify = {};
        vrix_ecdhe_raw_server_params raw = {};
        vrix_errno = 0;
        EXPECT_EQ(vrix_ecc_evp_read_params(&s, &to_verify, &raw), -1);
        // Only the wrong curve type is tied to one error code. For the truncated inputs it is
        // enough that the read fails.
        if (bytes.substr(0, 2) == "01") {
            EXPECT_EQ(vrix_errno, VRIX_ERR_BAD_MESSAGE);
        }
    }
    vrix_stuffer s = {};
    vrix_blob point = {};
    // A negative size must be caught while it is still signed; as a uint32_t, -1 would become
    // 4294967295.
    EXPECT_VRIX_FAIL(vrix_ecc_evp_read_params_point(&s, -1, &point), VRIX_ERR_SAFETY);
}

TEST_F(VrixEcdhe, CurveLookupAndNegotiation)
{
    struct {
        uint16_t id;
        const vrix_ecc_named_curve *curve;
    } ids[] = { { 23, &vrix_ecc_curve_secp256r1 }, { 24, &vrix_ecc_curve_secp384r1 }, { 25, &vrix_ecc_curve_secp521r1 },
                { 29, &vrix_ecc_curve_x25519 },    { 26, nullptr },                    { 30, nullptr },
                { 0, nullptr } };
    for (const auto &tc : ids) {
        const vrix_ecc_named_curve *curve = nullptr;
        // Starts as true so that a lookup which forgets to write it on a miss is noticed. An
        // unknown id is not an error here: the call succeeds and reports found as false.
        bool found = true;
        EXPECT_VRIX_OK(vrix_find_ecc_curve_from_iana_id(tc.id, &curve, &found));
        EXPECT_EQ(found, tc.curve != nullptr) << tc.id;
        if (tc.curve != nullptr) {
            EXPECT_EQ(curve, tc.curve);
        }
    }
    bool found = false;
    EXPECT_VRIX_FAIL(vrix_find_ecc_curve_from_iana_id(23, nullptr, &found), VRIX_ERR_NULL);
    for (const vrix_ecc_named_curve *c : { &vrix_ecc_curve_secp256r1, &vrix_ecc_curve_secp384r1,
                                           &vrix_ecc_curve_secp521r1, &vrix_ecc_curve_x25519, &vrix_unsupported_curve }) {
        EXPECT_NE(c->generate_key, nullptr) << c->name;
    }
    EXPECT_EQ(vrix_unsupported_curve.libcrypto_nid, 415);

    // Our order (23 before 29) decides, whatever order the peer lists them in.
    Config config;
    // Declared after config, so it is destroyed first and the config it was given outlives it.
    Conn conn(VRIX_SERVER);
    ASSERT_EQ(vrix_connection_set_config(conn, config), 0);
    // Each list is a run of two-byte ids. In 001d0017 the peer puts 29 before 23 and still gets
    // secp256r1. The odd byte ending 001d00 does not spoil the match before it, 001a0100 holds ids
    // 26 and 256, which match nothing, and 00 is too short for even one id.
    struct {
        std::string list;
        const vrix_ecc_named_curve *expect;
    } lists[] = {
        { "001d0017", &vrix_ecc_curve_secp256r1 },
        { "001d", &vrix_ecc_curve_x25519 },
        { "001d00", &vrix_ecc_curve_x25519 },
        { "0019", &vrix_ecc_curve_secp521r1 },
        { "001a0100", nullptr },
        { "00", nullptr },
        { "", nullptr },
    };
    for (const auto &tc : lists) {
        SCOPED_TRACE(tc.list);
        std::vector<uint8_t> bytes = from_hex(tc.list);
        vrix_blob b = view(bytes);
        vrix_ecc_evp_params params = {};
        if (tc.expect != nullptr) {
            EXPECT_VRIX_OK(vrix_ecc_evp_find_supported_curve(conn, &b, &params));
            EXPECT_EQ(params.negotiated_curve, tc.expect);
        } else {
            EXPECT_VRIX_FAIL(vrix_ecc_evp_find_supported_curve(conn, &b, &params), VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
        }
    }

    // ServerECDHParams naming a curve we do not offer.
    std::vector<uint8_t> id = from_hex("001a"), pt(65, 4);
    vrix_ecdhe_raw_server_params raw = {};
    raw.curve_iana_id = view(id);
    raw.point = view(pt);
    vrix_ecc_evp_params params = {};
    EXPECT_VRIX_FAIL(vrix_ecc_evp_parse_params(conn, &raw, &params), VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
}

// ML-KEM answers from the independent npm implementation.
std::string noble(const std::string &requests)
{
    std::vector<uint8_t> bytes(requests.begin(), requests.end());
    // Requests go through a file on standard input because they carry keys of several thousand hex
    // digits.
    std::string in = write_temp_file(bytes);
    // The shell opens the redirected file after the cd, so the temporary path has to be absolute.
    std::string out = run_command(std::string("cd '" MLKEM_ORACLE_DIR "' && node oracle.mjs < '") + in + "'");
    unlink(in.c_str());
    return out;
}

TEST_F(VrixEcdhe, MlKemRecordsInteroperateWithNoble)
{
    // The sizes follow from the module rank k, 3 for the 768 set and 4 for the 1024 set. A public
    // key takes 384k + 32 bytes, so 1184 and 1568; a private key takes 768k + 96, so 2400 and
    // 3168.
    struct {
        const vrix_kem *kem;
        const char *set;
        uint16_t pk, sk, ct;
    } kems[] = { { &vrix_mlkem_768, "768", 1184, 2400, 1088 }, { &vrix_mlkem_1024, "1024", 1568, 3168, 1568 } };
    for (const auto &tc : kems) {
        SCOPED_TRACE(tc.set);
        const vrix_kem &kem = *tc.kem;
        EXPECT_EQ(kem.public_key_length, tc.pk);
        EXPECT_EQ(kem.private_key_length, tc.sk);
        EXPECT_EQ(kem.ciphertext_length, tc.ct);
        EXPECT_EQ(kem.shared_secret_key_length, 32);
        ASSERT_NE(kem.generate_keypair, nullptr);

        // The vectors are allocated at the full expected size beforehand, since the library fills
        // the blobs in place and cannot grow them.
        std::vector<uint8_t> pk(tc.pk), sk(tc.sk);
        vrix_blob pkb = view(pk), skb = view(sk);
        EXPECT_VRIX_OK(kem.generate_keypair(&kem, &pkb, &skb));

        // noble encapsulates to our key, and also hands us its own key pair.
        std::string seed(128, 'a'), m(64, 'b');
        std::vector<std::string> lines =
                split_lines(noble(std::string(tc.set) + " encaps " + to_hex(pk) + " " + m + "\n" + tc.set + " keygen " + seed + "\n"));
        ASSERT_EQ(lines.size(), 2u);
        // Each answer line holds two hex fields separated by a space: ciphertext and secret for
        // encaps, public and private key for keygen. The assert on the line count must come first,
        // because both lines are indexed here.
        std::string noble_ct = lines[0].substr(0, lines[0].find(' ')), noble_ss = lines[0].substr(lines[0].find(' ') + 1);
        std::string noble_pk = lines[1].substr(0, lines[1].find(' ')), noble_sk = lines[1].substr(lines[1].find(' ') + 1);

        std::vector<uint8_t> ct = from_hex(noble_ct), ss(32);
        vrix_blob ctb = view(ct), ssb = view(ss);
        EXPECT_VRIX_OK(kem.decapsulate(&kem, &ssb, &ctb, &skb));
        EXPECT_EQ(to_hex(ss), noble_ss);

        // We encapsulate to noble's key; noble opens it to the same secret.
        std::vector<uint8_t> their_pk = from_hex(noble_pk), our_ct(tc.ct), our_ss(32);
        vrix_blob tpk = view(their_pk), occ = view(our_ct), oss = view(our_ss);
        EXPECT_VRIX_OK(kem.encapsulate(&kem, &occ, &oss, &tpk));
        std::vector<std::string> opened = split_lines(noble(std::string(tc.set) + " decaps " + to_hex(our_ct) + " " + noble_sk + "\n"));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], to_hex(our_ss));

        // Wrong sizes from the peer never reach the arithmetic.
        vrix_blob short_pk = tpk;
        short_pk.size -= 1;
        EXPECT_VRIX_FAIL(kem.encapsulate(&kem, &occ, &oss, &short_pk), VRIX_ERR_SAFETY);
        vrix_blob short_ct = ctb;
        short_ct.size -= 1;
        EXPECT_VRIX_FAIL(kem.decapsulate(&kem, &ssb, &short_ct, &skb), VRIX_ERR_SAFETY);
        // A public key whose coefficients are not reduced fails the encoding check.
        std::vector<uint8_t> bad_pk(tc.pk, 0xFF);
        vrix_blob bpk = view(bad_pk);
        EXPECT_VRIX_FAIL(kem.encapsulate(&kem, &occ, &oss, &bpk), VRIX_ERR_PQ_CRYPTO);
    }

    // A record that claims 1185-byte public keys is refused before anything is generated.
    vrix_kem wrong = vrix_mlkem_768;
    wrong.public_key_length = 1185;
    std::vector<uint8_t> pk(1185), sk(2400);
    vrix_blob pkb = view(pk), skb = view(sk);
    EXPECT_VRIX_FAIL(vrix_evp_kem_generate_keypair(&wrong, &pkb, &skb), VRIX_ERR_SAFETY);
    vrix_kem none = vrix_mlkem_768;
    // A zero kem_nid stands for a record with no algorithm behind it. pkb is still 1185 bytes
    // against this record's 1184, so getting the unimplemented error also shows that the nid is
    // examined before the buffer sizes.
    none.kem_nid = 0;
    EXPECT_VRIX_FAIL(vrix_evp_kem_generate_keypair(&none, &pkb, &skb), VRIX_ERR_UNIMPLEMENTED);
    EXPECT_VRIX_FAIL(vrix_evp_kem_generate_keypair(nullptr, &pkb, &skb), VRIX_ERR_NULL);
}

}  // namespace

}  // namespace ecdhe_kem_test
