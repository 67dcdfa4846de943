/*
 * Checks finite-field Diffie-Hellman for both TLS roles against Python's pow(). A group is loaded
 * from PKCS#3 DER, copied and given an ephemeral key; as server the code writes p, g and Ys and
 * then reads the client's Yc, and as client it takes p, g and Ys and writes Yc. Python plays the
 * other party, so the shared secret is compared with an independent result. Refused groups,
 * refused public values and the stripping of the premaster secret are covered as well. The tests
 * run the openssl command and Python, so both must be installed.
 */
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_client_key_exchange.h"
#include "vrix/vrix_dhe.h"
#include "vrix/vrix_mem.h"

namespace {

class VrixDhe : public TlsTest {
protected:
    std::vector<uint8_t> ffdhe2048;
    void SetUp() override
    {
        TlsTest::SetUp();
        // RFC 7919's group as the openssl command writes it: PKCS#3 DER.
        ffdhe2048 = from_hex(run_command(
                "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 2>/dev/null"
                " | openssl dhparam -outform DER | od -An -v -tx1 | tr -d ' \\n'"));
        // The prime alone takes 256 bytes, so the DER must be longer. This also stops the test
        // early if the openssl command produced nothing.
        ASSERT_GT(ffdhe2048.size(), 256u);
    }
};

// The blob borrows the vector's storage: the vector must outlive it and must not grow while it is
// in use, and the blob is not to be freed.
vrix_blob view(std::vector<uint8_t> &v)
{
    vrix_blob b = {};
    b.data = v.data();
    b.size = (uint32_t) v.size();
    return b;
}

// RFC 2409's 1024-bit MODP group, wrapped as PKCS#3 DER (SEQUENCE { p, g = 2 }).
std::vector<uint8_t> rfc2409_group2()
{
    std::string p = "00FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
                    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
    // The header bytes are 30 81 87, a SEQUENCE of 135 bytes: 3 bytes of INTEGER header and 129 of
    // p, then 3 bytes for g. p takes 129 bytes and not 128 because the leading 00 keeps the
    // INTEGER positive.
    return from_hex("30818702818" "1" + p + "020102");
}

// Reads ServerDHParams (p, g, Ys with 16-bit lengths) as hex strings.
std::vector<std::string> parse_server_dh_params(const std::vector<uint8_t> &bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 2 <= bytes.size() && out.size() < 3) {
        size_t n = (size_t) bytes[at] << 8 | bytes[at + 1];
        out.push_back(to_hex(bytes.data() + at + 2, n));
        at += 2 + n;
    }
    // The position matches the size when the lengths account for every byte, so data after Ys or a
    // wrong length shows up here.
    EXPECT_EQ(at, bytes.size());
    return out;
}

TEST_F(VrixDhe, LoadsPkcs3Groups)
{
    vrix_dh_params params = {};
    vrix_blob good = view(ffdhe2048);
    EXPECT_VRIX_OK(vrix_pkcs3_to_dh_params(&params, &good));
    EXPECT_EQ(DH_size(params.dh), 256);
    EXPECT_VRIX_OK(vrix_dh_params_check(&params));

    std::vector<uint8_t> small = rfc2409_group2();
    vrix_blob small_b = view(small);
    vrix_dh_params other = {};
    EXPECT_VRIX_FAIL(vrix_pkcs3_to_dh_params(&other, &small_b), VRIX_ERR_DH_PARAMS_CREATE);
    // The refused group leaves no DH object behind, so other can be used again below.
    EXPECT_EQ(other.dh, nullptr);

    std::vector<uint8_t> trailing(ffdhe2048);
    trailing.push_back(0);
    vrix_blob trailing_b = view(trailing);
    // One byte after the SEQUENCE is enough for a refusal: the DER has to fill the whole blob.
    EXPECT_VRIX_FAIL(vrix_pkcs3_to_dh_params(&other, &trailing_b), VRIX_ERR_INVALID_PKCS3);
    EXPECT_EQ(trailing.size(), ffdhe2048.size() + 1) << "the blob is left as it was";

    // The SEQUENCE announces three bytes but two follow, and the INTEGER inside announces a byte
    // that is not there. The parse yields nothing, which surfaces as a null error.
    std::vector<uint8_t> garbage = { 0x30, 0x03, 0x02, 0x01 };
    vrix_blob garbage_b = view(garbage);
    EXPECT_VRIX_FAIL(vrix_pkcs3_to_dh_params(&other, &garbage_b), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_pkcs3_to_dh_params(nullptr, &good), VRIX_ERR_NULL);

    // The connection keeps its copy behind a pointer; the release clears it and is repeatable.
    vrix_dh_params *conn_params = nullptr;
    EXPECT_VRIX_OK(vrix_dh_params_new(&conn_params));
    EXPECT_VRIX_OK(vrix_dh_params_copy(&params, conn_params));
    // The copy has a DH object of its own, so the ephemeral key goes into the copy, and freeing
    // the copy leaves params to be released separately.
    EXPECT_NE(conn_params->dh, params.dh);
    EXPECT_VRIX_OK(vrix_dh_generate_ephemeral_key(conn_params));
    EXPECT_NE(DH_get0_pub_key(conn_params->dh), nullptr);
    EXPECT_VRIX_OK(vrix_dh_params_free(&conn_params));
    EXPECT_EQ(conn_params, nullptr);
    EXPECT_VRIX_OK(vrix_dh_params_free(&conn_params));
    EXPECT_VRIX_FAIL(vrix_dh_params_free(nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_FAIL(vrix_dh_params_copy(&params, nullptr), VRIX_ERR_NULL);
    EXPECT_VRIX_OK(vrix_dh_params_free_dh(&params));
    EXPECT_EQ(params.dh, nullptr);
}

TEST_F(VrixDhe, ServerSecretMatchesPythonPow)
{
    vrix_dh_params config = {}, server = {};
    vrix_blob good = view(ffdhe2048);
    ASSERT_EQ(vrix_pkcs3_to_dh_params(&config, &good), 0);
    ASSERT_EQ(vrix_dh_params_copy(&config, &server), 0);
    ASSERT_EQ(vrix_dh_generate_ephemeral_key(&server), 0);

    vrix_stuffer out = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 16), 0);
    // A byte written first moves the parameters off offset 0, so the checks below can tell whether
    // written starts at the parameters or at the start of the buffer.
    ASSERT_EQ(vrix_stuffer_write_uint8(&out, 0xAA), 0);
    vrix_blob written = {};
    EXPECT_VRIX_OK(vrix_dh_params_to_p_g_Ys(&server, &out, &written));
    std::vector<uint8_t> params_bytes(written.data, written.data + written.size);
    // written points into the stuffer's buffer, so it is not freed on its own.
    EXPECT_EQ(written.data, out.blob.data + 1);
    EXPECT_EQ(written.size, out.write_cursor - 1);
    std::vector<std::string> pgy = parse_server_dh_params(params_bytes);
    ASSERT_EQ(pgy.size(), 3u);
    EXPECT_EQ(pgy[1], "02");

    // The peer picks its private value so that the shared value has a leading zero byte.
    std::string program =
            "import sys\n"
            "p, g, ys = (int(x, 16) for x in sys.stdin.read().split())\n"
            "x = 3\n"
            "while pow(ys, x, p) >= 1 << 2040: x += 1\n"
            "print(pow(g, x, p).to_bytes(256, 'big').lstrip(b'\\0').hex())\n"
            "print(pow(ys, x, p).to_bytes(256, 'big').hex())\n";
    // Python tries x = 3, 4 and so on until Ys^x mod p is below 2^2040, which means that the top
    // byte of the 256 is zero. The first line of output is Yc without leading zeros, the second
    // the shared value padded to 256 bytes.
    std::vector<std::string> answer = split_lines(run_python(program, pgy[0] + " " + pgy[1] + " " + pgy[2]));
    ASSERT_EQ(answer.size(), 2u);
    std::vector<uint8_t> yc = from_hex(answer[0]);

    vrix_stuffer in = {};
    ASSERT_EQ(vrix_stuffer_growable_alloc(&in, 300), 0);
    ASSERT_EQ(vrix_stuffer_write_uint16(&in, (uint16_t) yc.size()), 0);
    ASSERT_EQ(vrix_stuffer_write_bytes(&in, yc.data(), (uint32_t) yc.size()), 0);
    vrix_blob secret = {};
    EXPECT_VRIX_OK(vrix_dh_compute_shared_secret_as_server(&server, &in, &secret));
    // The computation keeps the full width of the prime, leading zeros included; removing them is
    // the separate step below.
    EXPECT_EQ(secret.size, 256u);
    EXPECT_EQ(secret.data[0], 0);
    EXPECT_EQ(to_hex(secret.data, secret.size), answer[1]);
    // As TLS 1.2's pre-master secret the value loses its leading zero bytes, as every peer computes it.
    std::string stripped = answer[1];
    while (stripped.compare(0, 2, "00") == 0) stripped.erase(0, 2);
    EXPECT_VRIX_OK(vrix_dhe_strip_premaster_zeros(&secret));
    EXPECT_LT(secret.size, 256u);
    EXPECT_EQ(to_hex(secret.data, secret.size), stripped);
    EXPECT_EQ(vrix_free(&secret), 0);

    // Yc lengths of 0 and of more than the prime are refused before any arithmetic.
    for (uint16_t bad_len : { 0, 257 }) {
        std::vector<uint8_t> body(bad_len, 0x01);
        ASSERT_EQ(vrix_stuffer_wipe(&in), 0);
        ASSERT_EQ(vrix_stuffer_write_uint16(&in, bad_len), 0);
        // The body has as many bytes as the length announces, so the refusal comes from the length
        // itself and not from missing input.
        ASSERT_EQ(vrix_stuffer_write_bytes(&in, body.data(), bad_len), 0);
        EXPECT_VRIX_FAIL(vrix_dh_compute_shared_secret_as_server(&server, &in, &secret), VRIX_ERR_DH_SHARED_SECRET);
        // The earlier secret was freed above, so a null pointer here shows that the failed call
        // allocated nothing for the caller.
        EXPECT_EQ(secret.data, nullptr);
    }
    // A Yc cut short.
    ASSERT_EQ(vrix_stuffer_wipe(&in), 0);
    ASSERT_EQ(vrix_stuffer_write_uint16(&in, 200), 0);
    ASSERT_EQ(vrix_stuffer_write_uint8(&in, 5), 0);
    EXPECT_EQ(vrix_dh_compute_shared_secret_as_server(&server, &in, &secret), -1);
    EXPECT_EQ(secret.data, nullptr);

    EXPECT_EQ(vrix_stuffer_free(&in), 0);
    EXPECT_EQ(vrix_stuffer_free(&out), 0);
    vrix_dh_params_free_dh(&server);
    vrix_dh_params_free_dh(&config);
}

TEST_F(VrixDhe, ClientSecretMatchesPythonPow)
{
    vrix_dh_params config = {};
    vrix_blob good = view(ffdhe2048);
    ASSERT_EQ(vrix_pkcs3_to_dh_params(&config, &good), 0);
    std::vector<uint8_t> p(256);
    // The export is padded to 256 bytes, so p has a fixed width for the views and for the hex
    // given to Python.
    ASSERT_EQ(BN_bn2bin_padded(p.data(), p.size(), DH_get0_p(config.dh)), 1);

    // The server's share comes from python with a private value it keeps.
    std::string program = "import sys\np = int(sys.stdin.read(), 16)\ny = 0x1234567890abcdef1234567\n"
                          "print(pow(2, y, p).to_bytes(256, 'big').lstrip(b'\\0').hex())\n";
    std::vector<uint8_t> ys = from_hex(split_lines(run_python(program, to_hex(p)))[0]);
    std::vector<uint8_t> g = { 2 };
    vrix_blob pb = view(p), gb = view(g), ysb = view(ys);
    vrix_dh_params server = {};
    EXPECT_VRIX_OK(vrix_dh_p_g_Ys_to_dh_params(&server, &pb, &gb, &ysb));

    vrix_stuffer out = {};
    // Starts with no room at all, so writing Yc has to grow the stuffer.
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 0), 0);
    vrix_blob secret = {};
    EXPECT_VRIX_OK(vrix_dh_compute_shared_secret_as_client(&server, &out, &secret));
    EXPECT_EQ(secret.size, 256u);
    uint16_t yc_len = 0;
    ASSERT_EQ(vrix_stuffer_read_uint16(&out, &yc_len), 0);
    EXPECT_EQ(yc_len, out.write_cursor - 2);
    // Reading the length moved the read cursor but not the buffer, so Yc still starts two bytes
    // in.
    std::string yc_hex = to_hex(out.blob.data + 2, yc_len);
    std::string check = "import sys\np, yc = (int(v, 16) for v in sys.stdin.read().split())\n"
                        "print(pow(yc, 0x1234567890abcdef1234567, p).to_bytes(256, 'big').hex())\n";
    // Python raises the client's Yc to the same private value that produced Ys. Both sides then
    // hold g^(xy) mod p, and they agree only if the client used one private value for Yc and for
    // the secret.
    EXPECT_EQ(to_hex(secret.data, secret.size), split_lines(run_python(check, to_hex(p) + " " + yc_hex))[0]);
    EXPECT_EQ(vrix_free(&secret), 0);
    EXPECT_EQ(vrix_stuffer_free(&out), 0);

    // Public values 0 and 1 are refused at once; p - 1 passes the range check and fails in
    // the shared-secret computation.
    for (std::vector<uint8_t> bad : { std::vector<uint8_t> { 1 }, std::vector<uint8_t> { 0 } }) {
        vrix_blob bb = view(bad);
        EXPECT_VRIX_FAIL(vrix_dh_p_g_Ys_to_dh_params(&server, &pb, &gb, &bb), VRIX_ERR_DH_PARAMS_CREATE);
    }
    std::vector<uint8_t> p_minus_1(p), p_plus_0(p);
    // p is odd, so its last byte is at least 1 and the subtraction needs no borrow.
    p_minus_1.back() -= 1;
    vrix_blob pm1 = view(p_minus_1), pp = view(p_plus_0);
    // p itself is congruent to 0 and is refused like 0, so p - 1 is the largest value that gets
    // past the load.
    EXPECT_VRIX_FAIL(vrix_dh_p_g_Ys_to_dh_params(&server, &pb, &gb, &pp), VRIX_ERR_DH_PARAMS_CREATE);
    EXPECT_VRIX_OK(vrix_dh_p_g_Ys_to_dh_params(&server, &pb, &gb, &pm1));
    ASSERT_EQ(vrix_stuffer_growable_alloc(&out, 0), 0);
    // Any power of p - 1 modulo p is either 1 or p - 1, so such a share would leave just two
    // possible secrets.
    EXPECT_VRIX_FAIL(vrix_dh_compute_shared_secret_as_client(&server, &out, &secret), VRIX_ERR_DH_SHARED_SECRET);
    EXPECT_EQ(secret.data, nullptr);
    EXPECT_EQ(vrix_stuffer_free(&out), 0);

    // A group below 2048 bits is refused when received too.
    std::vector<uint8_t> small_p(128, 0xFF);
    // 128 bytes make 1024 bits, the same size as the group refused when loading PKCS#3.
    vrix_blob spb = view(small_p);
    EXPECT_VRIX_FAIL(vrix_dh_p_g_Ys_to_dh_params(&server, &spb, &gb, &ysb), VRIX_ERR_DH_PARAMS_CREATE);
    vrix_dh_params_free_dh(&server);
    vrix_dh_params_free_dh(&config);
}

}  // namespace

TEST_F(VrixDhe, PremasterSecretLosesLeadingZeroBytesAndItsTailIsWiped)
{
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    // Only zeros at the front are dropped: 12 00 34 keeps its inner zero, while 00 00 00 01
    // shrinks to the single byte 01.
    const Case cases[] = {
        { { 0x12, 0x00, 0x34 }, { 0x12, 0x00, 0x34 } },
        { { 0x00, 0x12, 0x34 }, { 0x12, 0x34 } },
        { { 0x00, 0x00, 0x00, 0x01 }, { 0x01 } },
    };
    for (const Case &c : cases) {
        vrix_blob secret = {};
        ASSERT_EQ(vrix_alloc(&secret, (uint32_t) c.in.size()), 0);
        memcpy(secret.data, c.in.data(), c.in.size());
        EXPECT_VRIX_OK(vrix_dhe_strip_premaster_zeros(&secret));
        EXPECT_EQ(std::vector<uint8_t>(secret.data, secret.data + secret.size), c.out);
        // Looks past the new size into the original allocation. For 00 00 00 01 it checks bytes 1
        // to 3, where byte 3 held the 01 before it moved to the front, so a copy left behind would
        // be found.
        for (size_t i = c.out.size(); i < c.in.size(); i++) {
            EXPECT_EQ(secret.data[i], 0) << "byte " << i << " left behind the stripped secret";
        }
        EXPECT_EQ(vrix_free(&secret), 0);
    }
}
