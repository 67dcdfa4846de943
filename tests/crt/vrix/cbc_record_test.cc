/*
 * Checks how CBC records are written and read against results computed outside the library. The
 * MAC comes from python3 and the ciphertext from the openssl command; the tests join them into
 * records and compare bytes, payloads or error codes. The CbcRecords fixture holds suites, keys
 * and implicit IV, loads them into a connection's secure parameters, and hands a record to the
 * parser without a handshake or a socket. Further tests call vrix_verify_cbc directly for its
 * verdicts, and run a separate program under valgrind to see whether secret bytes steer the
 * check's own code.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_record.h"

namespace {

// The MAC of a record from python3's hmac module.
std::vector<uint8_t> python_mac(const std::string &hash, const std::vector<uint8_t> &key,
                                const std::vector<uint8_t> &input)
{
    // The three fields travel on standard input, with key and message as hex, so no byte value can
    // clash with the commas that separate them.
    std::string program =
            "import sys, hmac, hashlib\n"
            "h, k, m = sys.stdin.read().split(',')\n"
            "print(hmac.new(bytes.fromhex(k), bytes.fromhex(m), getattr(hashlib, h)).hexdigest())\n";
    return from_hex(split_lines(run_python(program, hash + "," + to_hex(key) + "," + to_hex(input)))[0]);
}

// AES-CBC without padding from the openssl command.
std::vector<uint8_t> openssl_cbc(const char *cipher, const std::vector<uint8_t> &key, const std::vector<uint8_t> &iv,
                                 const std::vector<uint8_t> &plain)
{
    // A file carries the plaintext because it may hold zero bytes, which a command line can't.
    // With -nopad the caller must supply whole 16-byte blocks.
    std::string path = write_temp_file(plain);
    // The -v keeps od from folding repeated lines into an asterisk, which would lose ciphertext
    // bytes; tr then leaves bare hex digits.
    std::string hex = run_command(std::string("openssl enc -") + cipher + " -nopad -K " + to_hex(key) + " -iv " +
                                  to_hex(iv) + " -in " + path + " | od -An -v -tx1 | tr -d ' \\n'");
    std::remove(path.c_str());
    return from_hex(hex);
}

// Makes repeatable test bytes: seed 1 gives 1, 14, 27 and so on, modulo 256. As 13 is odd, no
// value repeats within 256 bytes, so a shifted or swapped byte shows up.
std::vector<uint8_t> bytes_of(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = uint8_t(seed + 13 * i);
    }
    return v;
}

// Builds what a TLS MAC covers: an 8-byte big-endian sequence number, type, version and 2-byte
// length, 13 bytes in total, then the payload. The length is the payload's alone, without MAC or
// padding. For 11 bytes of application data in TLS 1.2 the header is eight zeros, then 23, 3, 3,
// 0, 11.
std::vector<uint8_t> mac_input(uint64_t seq, uint8_t type, uint16_t version, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> in;
    for (int i = 7; i >= 0; i--) {
        in.push_back(uint8_t(seq >> (8 * i)));
    }
    in.push_back(type);
    in.push_back(uint8_t(version >> 8));
    in.push_back(uint8_t(version));
    in.push_back(uint8_t(payload.size() >> 8));
    in.push_back(uint8_t(payload.size()));
    in.insert(in.end(), payload.begin(), payload.end());
    return in;
}

// Plain CBC suites, whatever record algorithm start-up chose for the composite-capable ones.
class CbcRecords : public TlsTest {
protected:
    // Copies of the library's suites, so a change of record_alg here does not touch the library's
    // own tables.
    vrix_cipher_suite aes128_sha = {};
    vrix_cipher_suite aes256_sha384 = {};
    std::vector<uint8_t> key128 = bytes_of(16, 1), key256 = bytes_of(32, 2), mac20 = bytes_of(20, 3),
                         mac48 = bytes_of(48, 4), iv = bytes_of(16, 5);
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_cipher_suites_init(), 0);
        // IANA values for AES-128-CBC with SHA-1 and for AES-256-CBC with SHA-384.
        uint8_t v1[2] = { 0x00, 0x2F }, v2[2] = { 0xC0, 0x28 };
        vrix_cipher_suite *s = nullptr;
        ASSERT_EQ(vrix_cipher_suite_from_iana(v1, 2, &s), 0);
        aes128_sha = *s;
        aes128_sha.record_alg = &vrix_record_alg_aes128_sha;
        ASSERT_EQ(vrix_cipher_suite_from_iana(v2, 2, &s), 0);
        aes256_sha384 = *s;
    }
    void TearDown() override
    {
        EXPECT_EQ(vrix_cipher_suites_cleanup(), 0);
        TlsTest::TearDown();
    }
    // A connection whose client direction uses the suite; `writer` picks encryption keys.
    void keys(vrix_connection *conn, vrix_cipher_suite *suite, const std::vector<uint8_t> &key,
              const std::vector<uint8_t> &mac, bool writer)
    {
        // Both ends use client_key: a client writes with it and a server reads with it. That lets
        // the same helper prepare either side.
        vrix_crypto_parameters *p = conn->secure;
        p->cipher_suite = suite;
        const vrix_cipher *cipher = suite->record_alg->cipher;
        // The blob is a plain view of the caller's key; the cast is needed because its data
        // pointer is not const.
        vrix_blob k = { const_cast<uint8_t *>(key.data()), (uint32_t) key.size(), 0, 0 };
        ASSERT_EQ(cipher->init(&p->client_key), 0);
        ASSERT_EQ(writer ? cipher->set_encryption_key(&p->client_key, &k) : cipher->set_decryption_key(&p->client_key, &k),
                  0);
        ASSERT_EQ(vrix_hmac_init(&p->client_record_mac, suite->record_alg->hmac_alg, mac.data(), (uint32_t) mac.size()),
                  0);
        // TLS 1.0 starts from this IV, while the TLS 1.2 records below carry their own.
        memcpy(p->client_implicit_iv, iv.data(), 16);
        conn->client = p;
        ASSERT_EQ(vrix_connection_set_blinding(conn, VRIX_SELF_SERVICE_BLINDING), 0);
    }
    // Decrypts one record placed straight into the server's buffers.
    int parse(vrix_connection *server, const std::vector<uint8_t> &record)
    {
        // The first 5 bytes are the record header and go to header_in; the rest becomes the input
        // buffer. The function returns a value, so it uses EXPECT, as ASSERT works just in void
        // functions.
        EXPECT_EQ(vrix_stuffer_rewrite(&server->header_in), 0);
        EXPECT_EQ(vrix_stuffer_write_bytes(&server->header_in, record.data(), 5), 0);
        // Released before owned is replaced, since after an earlier call the buffer may still
        // point into the old vector.
        EXPECT_EQ(vrix_stuffer_free(&server->in), 0);
        owned = std::vector<uint8_t>(record.begin() + 5, record.end());
        vrix_blob b = { owned.data(), (uint32_t) owned.size(), 0, 0 };
        EXPECT_EQ(vrix_stuffer_init_written(&server->in, &b), 0);
        return vrix_record_parse(server);
    }
    // Backs server->in after parse returns; a test that reads the decrypted payload through the
    // cursors reads this vector, so it can't be a local of parse.
    std::vector<uint8_t> owned;
};

// TLS 1.0 AES128-SHA: the record the library writes is the one python3's hmac and the
// openssl command build from the same keys and implicit IV.
TEST_F(CbcRecords, Tls10RecordMatchesHmacAndOpensslEnc)
{
    Conn client(VRIX_CLIENT);
    client->actual_protocol_version = VRIX_TLS10;
    client->server_protocol_version = VRIX_TLS10;
    keys(client, &aes128_sha, key128, mac20, true);
    std::vector<uint8_t> payload = bytes_of(37, 9);
    vrix_blob b = { payload.data(), (uint32_t) payload.size(), 0, 0 };
    ASSERT_EQ(vrix_record_write(client, VRIX_TLS_APPLICATION_DATA, &b), 0) << vrix_strerror_name(vrix_errno);
    std::vector<uint8_t> written(client->out.blob.data, client->out.blob.data + client->out.write_cursor);

    std::vector<uint8_t> plain = payload;
    std::vector<uint8_t> mac = python_mac("sha1", mac20, mac_input(0, 23, 0x0301, payload));
    plain.insert(plain.end(), mac.begin(), mac.end());
    // 37 payload bytes and 20 of MAC make 57; 57 % 16 is 9, so pad is 6. Seven bytes of value 6
    // follow, the last being the length byte, and the total is 64. TLS 1.0 sends no IV, so 64 is
    // also the length in the header.
    uint8_t pad = uint8_t(15 - plain.size() % 16);
    plain.insert(plain.end(), pad + 1, pad);
    std::vector<uint8_t> expected = { 23, 3, 1, 0, uint8_t(plain.size()) };
    std::vector<uint8_t> ct = openssl_cbc("aes-128-cbc", key128, iv, plain);
    expected.insert(expected.end(), ct.begin(), ct.end());
    EXPECT_EQ(to_hex(written), to_hex(expected));
    // The last ciphertext block is the next record's IV.
    EXPECT_EQ(to_hex(client->secure->client_implicit_iv, 16), to_hex(std::vector<uint8_t>(ct.end() - 16, ct.end())));
}

struct PaddingCase {
    const char *name;
    // For a well-formed record, payload + 48 MAC bytes + padding + 1 must be a multiple of 16.
    size_t payload;
    int padding;         // padding length byte; -1: a record of arbitrary bytes
    bool corrupt_padding;
    // The expected vrix_errno; 0 means the record must be accepted.
    int error;
};

class CbcPadding : public CbcRecords, public ::testing::WithParamInterface<PaddingCase> {};

// TLS 1.2 AES256-SHA384 records built from python3's hmac and the openssl command, each padding
// case read by the library. A padding that claims more than the record holds fails with the
// same error as a bad MAC.
TEST_P(CbcPadding, RecordsBuiltOutsideAreCheckedInConstantTime)
{
    const PaddingCase &c = GetParam();
    Conn server(VRIX_SERVER);
    server->actual_protocol_version = VRIX_TLS12;
    keys(server, &aes256_sha384, key256, mac48, false);
    std::vector<uint8_t> payload = bytes_of(c.payload, 7);
    std::vector<uint8_t> plain;
    // The last byte claims 255 bytes of padding in a 64-byte plaintext, so the claim runs past the
    // start of the record.
    if (c.padding < 0) {
        plain = bytes_of(64, 3);
        plain.back() = 255;
    } else {
        plain = payload;
        std::vector<uint8_t> mac = python_mac("sha384", mac48, mac_input(0, 23, 0x0303, payload));
        plain.insert(plain.end(), mac.begin(), mac.end());
        plain.insert(plain.end(), size_t(c.padding) + 1, uint8_t(c.padding));
        if (c.corrupt_padding) {
            // Changes the byte before the length byte, 9 to 8. The length and MAC stay right, so
            // the padding content alone can cause the failure.
            plain[plain.size() - 2] ^= 1;
        }
    }
    ASSERT_EQ(plain.size() % 16, 0u) << c.name;
    std::vector<uint8_t> explicit_iv = bytes_of(16, 99);
    // The length includes the 16-byte explicit IV. For padding_255 the plaintext is 16 + 48 + 256
    // = 320, so the field holds 336, bytes 1 and 0x50.
    std::vector<uint8_t> record = { 23, 3, 3, uint8_t((plain.size() + 16) >> 8), uint8_t(plain.size() + 16) };
    record.insert(record.end(), explicit_iv.begin(), explicit_iv.end());
    std::vector<uint8_t> ct = openssl_cbc("aes-256-cbc", key256, explicit_iv, plain);
    record.insert(record.end(), ct.begin(), ct.end());
    if (c.error == 0) {
        ASSERT_EQ(parse(server, record), 0) << vrix_strerror_name(vrix_errno);
        // After a successful parse the cursors enclose just the payload, with IV, MAC and padding
        // left outside.
        EXPECT_EQ(std::vector<uint8_t>(server->in.blob.data + server->in.read_cursor,
                                       server->in.blob.data + server->in.write_cursor),
                  payload);
    } else {
        // Cleared so that an error left by an earlier call can't pass for the expected one.
        vrix_errno = 0;
        EXPECT_EQ(parse(server, record), -1);
        EXPECT_EQ(vrix_errno, c.error) << vrix_strerror_name(vrix_errno);
    }
    // Byte 7 is the lowest of the big-endian counter. It moves on for accepted and refused records
    // alike.
    EXPECT_EQ(server->secure->client_sequence_number[7], 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CbcPadding,
                         ::testing::Values(PaddingCase{ "padding_255", 16, 255, false, 0 },
                                           PaddingCase{ "padding_0", 15, 0, false, 0 },
                                           PaddingCase{ "padding_9", 6, 9, false, 0 },
                                           PaddingCase{ "one_padding_byte_wrong", 6, 9, true, VRIX_ERR_BAD_MESSAGE },
                                           PaddingCase{ "padding_past_the_payload", 0, -1, false,
                                                        VRIX_ERR_BAD_MESSAGE }),
                         [](const ::testing::TestParamInfo<PaddingCase> &info) { return std::string(info.param.name); });

// vrix_verify_cbc on its own: the verdicts, and the HMAC left fed for the caller.
TEST_F(CbcRecords, VerifyCbcVerdicts)
{
    Conn conn(VRIX_SERVER);
    conn->actual_protocol_version = VRIX_TLS12;
    vrix_hmac_state mac = {};
    ASSERT_EQ(vrix_hmac_new(&mac), 0);
    ASSERT_EQ(vrix_hmac_init(&mac, VRIX_HMAC_SHA1, mac20.data(), 20), 0);
    std::vector<uint8_t> payload = bytes_of(11, 1);
    std::vector<uint8_t> prefix = mac_input(0, 23, 0x0303, payload);
    std::vector<uint8_t> mac_value = python_mac("sha1", mac20, prefix);
    std::vector<uint8_t> record = payload;
    record.insert(record.end(), mac_value.begin(), mac_value.end());
    // Four bytes of value 3: three of padding and the length byte. The record is 11 + 20 + 4 = 35
    // bytes; nothing is decrypted here, so it need not fill whole blocks.
    record.insert(record.end(), 4, 3);
    // Starts the HMAC afresh for each verdict and feeds it the 13 header bytes alone; the payload
    // is left for vrix_verify_cbc to hash from the record.
    auto verify = [&](std::vector<uint8_t> r) {
        EXPECT_EQ(vrix_hmac_reset(&mac), 0);
        EXPECT_EQ(vrix_hmac_update(&mac, prefix.data(), 13), 0);
        vrix_blob b = { r.data(), (uint32_t) r.size(), 0, 0 };
        return vrix_verify_cbc(conn, &mac, &b);
    };
    EXPECT_VRIX_OK(verify(record));
    std::vector<uint8_t> bad = record;
    // The MAC fills bytes 11 to 30, so this damages its second byte.
    bad[12] ^= 1;
    EXPECT_VRIX_FAIL(verify(bad), VRIX_ERR_CBC_VERIFY);
    bad = record;
    // Byte 33 is padding and byte 34 the length, so the padding content is wrong while its length
    // still reads 3.
    bad[bad.size() - 2] = 2;
    EXPECT_VRIX_FAIL(verify(bad), VRIX_ERR_CBC_VERIFY);
    // SSLv3 takes any padding content when the MAC matches.
    conn->actual_protocol_version = VRIX_SSLv3;
    EXPECT_VRIX_OK(verify(bad));
    bad = record;
    // A claim of 200 does not fit in 35 bytes. SSLv3 ignores padding content but not this, so both
    // versions refuse it.
    bad.back() = 200;
    EXPECT_VRIX_FAIL(verify(bad), VRIX_ERR_CBC_VERIFY);
    conn->actual_protocol_version = VRIX_TLS12;
    EXPECT_VRIX_FAIL(verify(bad), VRIX_ERR_CBC_VERIFY);
    // 20 bytes hold the MAC but no padding length byte, which breaks a precondition and gives a
    // different error from a failed check.
    EXPECT_VRIX_FAIL(verify(std::vector<uint8_t>(20, 0)), VRIX_ERR_SAFETY);
    EXPECT_EQ(vrix_hmac_free(&mac), 0);
}

}  // namespace

namespace {

// The reports valgrind makes about undefined bytes, by the function each comes from.
std::vector<std::string> reporting_functions(const std::string &out)
{
    std::vector<std::string> functions;
    std::vector<std::string> lines = split_lines(out);
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        // With one caller per report, the line after the message is the frame it comes from. The
        // loop stops one line early so that this line exists.
        if (lines[i].find("uninitialised") != std::string::npos) {
            functions.push_back(lines[i + 1]);
        }
    }
    return functions;
}

// The check under valgrind with padding and MAC bytes undefined: no report comes from its own
// code; the control, which branches on the padding byte, is reported.
TEST(CbcConstantTimeTest, PaddingNeverSteersTheChecksOwnCode)
{
    if (std::strlen(CBC_CT_CHECK) == 0) {
        GTEST_SKIP() << "no constant-time check tree (OMBREL_CT_DIR) was given";
    }
    const std::string valgrind = "valgrind -q --num-callers=1 ";
    // Valgrind reports on stderr while the program prints its result on stdout, so both streams
    // are merged.
    std::string out = run_command(valgrind + "'" CBC_CT_CHECK "' 2>&1");
    // Shows that the program ran to its end and that none of its records passed; their filler
    // bytes are no valid MAC.
    EXPECT_NE(out.find("CONSTTIME DONE 0"), std::string::npos) << out;
    for (const std::string &where : reporting_functions(out)) {
        // The file name is searched too, so a report from a helper in the same source file also
        // counts.
        EXPECT_EQ(where.find("vrix_verify_cbc"), std::string::npos) << out;
        EXPECT_EQ(where.find("vrix_record_protection.c"), std::string::npos) << out;
    }
    // Without the control, a valgrind run that noticed nothing would look the same as a check with
    // no secret-dependent branch.
    std::string control = run_command(valgrind + "'" CBC_CT_CHECK "' control 2>&1");
    bool reported = false;
    for (const std::string &where : reporting_functions(control)) {
        reported |= where.find("branchy_padding_check") != std::string::npos;
    }
    EXPECT_TRUE(reported) << control;
}

}  // namespace
