/*
 * Compares the library's key derivation with published vectors, python3's hmac module and the
 * openssl command line. It covers HKDF, the TLS 1.3 labels and keys object, the TLS 1.2 and older
 * PRF, and the record sequence counter. Most tests follow one path: build inputs as byte vectors,
 * wrap them in blobs, call the library, then compare the output as hex with the outside tool's
 * answer. Where a loop switches FIPS mode, the same checks run against both the built-in code and
 * the crypto library. The HMAC state and the mode belong to the fixture, which resets them after
 * each test.
 */
#include <cstring>
#include <string>
#include <vector>

#include "oracle.h"
#include "tls_fixture.h"
#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_hash.h"
#include "vrix/vrix_hkdf.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_tls13_keys.h"

// Test files are compiled several to a unit: this file's names stay its own.
namespace kdf_test {

namespace {

// Gives each test a fresh HMAC state as scratch space for the HKDF calls.
class VrixKdf : public TlsTest {
protected:
    vrix_hmac_state hmac = {};
    void SetUp() override
    {
        TlsTest::SetUp();
        ASSERT_EQ(vrix_hmac_new(&hmac), 0);
    }
    void TearDown() override
    {
        // An ASSERT that fails inside a FIPS loop leaves the test early, so the mode is put back
        // here too; otherwise it would carry over into later tests.
        EXPECT_EQ(vrix_fips_set_mode_for_test(false), 0);
        EXPECT_EQ(vrix_hmac_free(&hmac), 0);
        TlsTest::TearDown();
    }
};

// The blob borrows the vector's storage. Functions that shorten their output change only the
// blob's size, so the vector keeps its full length, and resizing the vector could leave the blob
// dangling.
vrix_blob view(std::vector<uint8_t> &v)
{
    vrix_blob b = {};
    b.data = v.data();
    b.size = (uint32_t) v.size();
    return b;
}

// The cast drops const, so these blobs are for input only. The string has to outlive the blob,
// which is why callers pass named strings.
vrix_blob text(const std::string &s)
{
    vrix_blob b = {};
    b.data = (uint8_t *) s.data();
    b.size = (uint32_t) s.size();
    return b;
}

// Takes literals without building a temporary std::string, whose bytes would be gone before the
// blob was used. The terminating zero is not counted.
vrix_blob text(const char *s)
{
    vrix_blob b = {};
    b.data = (uint8_t *) s;
    b.size = (uint32_t) strlen(s);
    return b;
}

// `openssl kdf` prints colon-separated upper-case hex.
std::string openssl_kdf(const std::string &args)
{
    // Stripping colons and newlines and lowering the case gives the same form as to_hex, so the
    // results compare as plain strings.
    std::string out = run_command("openssl kdf " + args + " | tr -d ':\\n' | tr 'A-F' 'a-f'");
    return out;
}

// Returns the expected HKDF-Expand-Label output as hex. The label is passed without its "tls13 "
// prefix, which goes in as a separate option here just as the library adds it itself. An empty
// context leaves the hexdata option out.
std::string tls13_kdf(const std::string &digest, const std::string &secret_hex, const std::string &label,
                      const std::string &context_hex, size_t len)
{
    return openssl_kdf("-keylen " + std::to_string(len) + " -kdfopt digest:" + digest
                       + " -kdfopt mode:EXPAND_ONLY -kdfopt hexkey:" + secret_hex + " -kdfopt prefix:'tls13 '"
                       + " -kdfopt label:'" + label + "'" + (context_hex.empty() ? "" : " -kdfopt hexdata:" + context_hex)
                       + " TLS13-KDF");
}

TEST_F(VrixKdf, Rfc5869VectorsThroughBothImplementations)
{
    // RFC 5869 A.1 and A.3 as published; A.2's long inputs through python3's hmac.
    struct Case {
        std::string ikm, salt, info, okm;
    };
    // The second row has neither salt nor info. An empty salt is a valid HMAC key, because short
    // keys are padded with zeros.
    std::vector<Case> cases = {
        { std::string(44, '0').replace(0, 44, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "000102030405060708090a0b0c",
          "f0f1f2f3f4f5f6f7f8f9", "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865" },
        { "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
          "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8" },
    };
    std::string program =
            "import hmac, hashlib\n"
            "ikm = bytes(range(0x00, 0x50)); salt = bytes(range(0x60, 0xb0)); info = bytes(range(0xb0, 0x100))\n"
            "prk = hmac.new(salt, ikm, hashlib.sha256).digest()\n"
            "t, out, i = b'', b'', 1\n"
            "while len(out) < 82:\n"
            "    t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest(); out += t; i += 1\n"
            "print(ikm.hex()); print(salt.hex()); print(info.hex()); print(out[:82].hex())\n";
    // Asking for 82 bytes takes three SHA-256 blocks, the last cut to 18 bytes, so both block
    // chaining and truncation are exercised.
    std::vector<std::string> lines = split_lines(run_python(program, ""));
    ASSERT_EQ(lines.size(), 4u);
    cases.push_back({ lines[0], lines[1], lines[2], lines[3] });

    // The mode chooses the implementation, as the trace text below says, and both have to give
    // identical bytes and identical errors.
    for (bool fips : { false, true }) {
        ASSERT_EQ(vrix_fips_set_mode_for_test(fips), 0);
        for (const Case &tc : cases) {
            SCOPED_TRACE(std::string(fips ? "crypto library " : "built-in ") + tc.okm.substr(0, 8));
            std::vector<uint8_t> ikm = from_hex(tc.ikm), salt = from_hex(tc.salt), info = from_hex(tc.info);
            // prk is given 64 bytes, twice the digest, so that the shrinking done by extract can
            // be seen. The shortened blob then goes straight to expand as a 32-byte key.
            std::vector<uint8_t> okm(tc.okm.size() / 2), okm2(okm.size()), prk(64);
            vrix_blob bi = view(ikm), bs = view(salt), bn = view(info), bo = view(okm), bo2 = view(okm2), bp = view(prk);
            EXPECT_VRIX_OK(vrix_hkdf(&hmac, VRIX_HMAC_SHA256, &bs, &bi, &bn, &bo));
            EXPECT_EQ(to_hex(okm), tc.okm);
            // Extract then expand gives the same bytes; extract shrinks a long output to the digest.
            EXPECT_VRIX_OK(vrix_hkdf_extract(&hmac, VRIX_HMAC_SHA256, &bs, &bi, &bp));
            EXPECT_EQ(bp.size, 32u);
            EXPECT_VRIX_OK(vrix_hkdf_expand(&hmac, VRIX_HMAC_SHA256, &bp, &bn, &bo2));
            EXPECT_EQ(okm2, okm);
        }
        // Output limits hold in both forms.
        std::vector<uint8_t> prk(32, 1), big(255 * 48 + 1), empty_v;
        vrix_blob bp = view(prk), empty = view(empty_v), out = view(big);
        // With SHA-384 the ceiling is 255 * 48 = 12240 bytes. The 32-byte key is shorter than that
        // digest and is still accepted.
        out.size = 255 * 48;
        EXPECT_VRIX_OK(vrix_hkdf_expand(&hmac, VRIX_HMAC_SHA384, &bp, &empty, &out));
        out.size = 255 * 48 + 1;
        EXPECT_VRIX_FAIL(vrix_hkdf_expand(&hmac, VRIX_HMAC_SHA384, &bp, &empty, &out), VRIX_ERR_HKDF_OUTPUT_SIZE);
        out.size = 0;
        EXPECT_VRIX_FAIL(vrix_hkdf_expand(&hmac, VRIX_HMAC_SHA384, &bp, &empty, &out), VRIX_ERR_HKDF_OUTPUT_SIZE);
        // One byte less than a SHA-384 digest: extract refuses to truncate.
        out.size = 47;
        EXPECT_VRIX_FAIL(vrix_hkdf_extract(&hmac, VRIX_HMAC_SHA384, &empty, &empty, &out), VRIX_ERR_HKDF_OUTPUT_SIZE);
    }
}

TEST_F(VrixKdf, ExpandLabelMatchesOpensslTls13Kdf)
{
    // RFC 8448 section 3: the server handshake traffic secret gives the server's key and IV.
    std::string secret_hex = "b6718aec4baa835f692d371ec253a095c1ca29ddc245f6ae7c9eab0384ac8ddc";
    // The sizes of the output vectors decide how much is derived: 16 bytes of key and 12 of IV.
    std::vector<uint8_t> secret = from_hex(secret_hex), key(16), iv(12);
    vrix_blob sb = view(secret), kb = view(key), ib = view(iv);
    vrix_tls13_keys keys = {};
    ASSERT_EQ(vrix_tls13_keys_init(&keys, VRIX_HMAC_SHA256), 0);
    EXPECT_EQ(keys.size, 32);
    EXPECT_VRIX_OK(vrix_tls13_derive_traffic_keys(&keys, &sb, &kb, &ib));
    EXPECT_EQ(to_hex(key), "3fce516009c21727d0f2e4e86ee403bc");
    EXPECT_EQ(to_hex(iv), "5d313eb2671276ee13000b30");

    // Every label the key schedule expands, against the outside implementation, SHA-256 and SHA-384.
    for (bool fips : { false, true }) {
        ASSERT_EQ(vrix_fips_set_mode_for_test(fips), 0);
        struct {
            vrix_hmac_algorithm alg;
            const char *digest;
            size_t size;
        } hashes[] = { { VRIX_HMAC_SHA256, "SHA256", 32 }, { VRIX_HMAC_SHA384, "SHA384", 48 } };
        for (const auto &h : hashes) {
            std::vector<uint8_t> s(h.size);
            for (size_t i = 0; i < s.size(); i++) {
                // Gives a repeatable secret whose bytes all differ: 5, 18, 31 and so on, wrapping
                // at i = 20, where 265 becomes 9. Mixed-up or repeated input bytes would therefore
                // change the result.
                s[i] = (uint8_t) (i * 13 + 5);
            }
            vrix_blob s_b = view(s);
            for (std::string label : { "key", "iv", "finished", "traffic upd", "resumption" }) {
                for (std::string ctx_hex : { std::string(), std::string("00010203") }) {
                    SCOPED_TRACE(std::string(h.digest) + " " + label + " " + ctx_hex);
                    // Lengths go into the label structure, so they matter beyond truncation.
                    // SHA-256 is asked for half a digest and SHA-384 for exactly one.
                    std::vector<uint8_t> ctx = from_hex(ctx_hex), out(h.size == 32 ? 16 : 48);
                    vrix_blob cb = view(ctx), ob = view(out), lb = text(label);
                    EXPECT_VRIX_OK(vrix_hkdf_expand_label(&hmac, h.alg, &s_b, &lb, &cb, &ob));
                    EXPECT_EQ(to_hex(out), tls13_kdf(h.digest, to_hex(s), label, ctx_hex, out.size()));
                }
            }
        }
    }
    // The loop ends with FIPS mode on; switching it off makes the derivations below run on the
    // built-in code.
    ASSERT_EQ(vrix_fips_set_mode_for_test(false), 0);

    // The other derivations of the keys object follow the same labels.
    std::vector<uint8_t> fin(32), upd(32), ticket(32), nonce = { 0, 1 };
    vrix_blob fb = view(fin), ub = view(upd), tb = view(ticket), nb = view(nonce);
    // sb is still the traffic secret from the top of the test, so each expected value is computed
    // from secret_hex. The finished key left in fb is used again for the MAC further down.
    EXPECT_VRIX_OK(vrix_tls13_derive_finished_key(&keys, &sb, &fb));
    EXPECT_EQ(to_hex(fin), tls13_kdf("SHA256", secret_hex, "finished", "", 32));
    EXPECT_VRIX_OK(vrix_tls13_update_application_traffic_secret(&keys, &sb, &ub));
    EXPECT_EQ(to_hex(upd), tls13_kdf("SHA256", secret_hex, "traffic upd", "", 32));
    // The ticket nonce { 0, 1 } is the context of the expansion, hence "0001" in the expected
    // call.
    EXPECT_VRIX_OK(vrix_tls13_derive_session_ticket_secret(&keys, &sb, &nb, &tb));
    EXPECT_EQ(to_hex(ticket), tls13_kdf("SHA256", secret_hex, "resumption", "0001", 32));

    // Finished MAC: HMAC(finished key, transcript digest).
    vrix_hash_state transcript = {};
    ASSERT_EQ(vrix_hash_new(&transcript), 0);
    ASSERT_EQ(vrix_hash_init(&transcript, VRIX_HASH_SHA256), 0);
    // 16 is the length of the text without its terminating zero, matching the bytes the script
    // hashes.
    ASSERT_EQ(vrix_hash_update(&transcript, "hello transcript", 16), 0);
    std::vector<uint8_t> mac(64);
    vrix_blob mb = view(mac);
    // The transcript goes in as a running hash state, not a finished digest. The 64-byte output
    // blob is cut to the digest's 32 bytes.
    EXPECT_VRIX_OK(vrix_tls13_calculate_finished_mac(&keys, &fb, &transcript, &mb));
    EXPECT_EQ(mb.size, 32u);
    std::string program = "import sys, hmac, hashlib\nk = bytes.fromhex(sys.stdin.read().strip())\n"
                          "print(hmac.new(k, hashlib.sha256(b'hello transcript').digest(), hashlib.sha256).hexdigest())\n";
    // The vector itself is still 64 bytes long, so only the first 32 are compared. The key reaches
    // the script on standard input.
    EXPECT_EQ(to_hex(mac.data(), 32), split_lines(run_python(program, to_hex(fin)))[0]);
    EXPECT_EQ(vrix_hash_free(&transcript), 0);
    EXPECT_VRIX_OK(vrix_tls13_keys_free(&keys));
    EXPECT_VRIX_FAIL(vrix_tls13_keys_init(nullptr, VRIX_HMAC_SHA256), VRIX_ERR_NULL);
}

TEST_F(VrixKdf, ExpandLabelLayoutAndLimits)
{
    // HkdfLabel("key", "", 16) is 00 10 09 "tls13 key" 00: the expansion equals a plain
    // HKDF-Expand over exactly those bytes.
    std::vector<uint8_t> secret(32, 0x77), out(16), plain(16);
    // The info below is 13 bytes: two for the output length, one for the label length 9, nine for
    // "tls13 key" and one for the empty context's length.
    vrix_blob sb = view(secret), ob = view(out), pb = view(plain), empty = {}, label = text("key");
    std::vector<uint8_t> info = from_hex("001009746c733133206b657900");
    vrix_blob info_b = view(info);
    EXPECT_VRIX_OK(vrix_hkdf_expand_label(&hmac, VRIX_HMAC_SHA256, &sb, &label, &empty, &ob));
    EXPECT_VRIX_OK(vrix_hkdf_expand(&hmac, VRIX_HMAC_SHA256, &sb, &info_b, &pb));
    EXPECT_EQ(out, plain);

    // The label's length byte also counts the 6-byte prefix: 249 + 6 = 255 just fits, while 250 +
    // 6 = 256 does not.
    std::string l249(249, 'x'), l250(250, 'x');
    vrix_blob b249 = text(l249), b250 = text(l250);
    EXPECT_VRIX_OK(vrix_hkdf_expand_label(&hmac, VRIX_HMAC_SHA256, &sb, &b249, &empty, &ob));
    EXPECT_VRIX_FAIL(vrix_hkdf_expand_label(&hmac, VRIX_HMAC_SHA256, &sb, &b250, &empty, &ob), VRIX_ERR_SAFETY);
    // A context's length is one byte: 255 is the most it can carry, never a wrapped 256.
    std::vector<uint8_t> c255(255, 1), c256(256, 1);
    vrix_blob cb255 = view(c255), cb256 = view(c256);
    EXPECT_VRIX_OK(vrix_hkdf_expand_label(&hmac, VRIX_HMAC_SHA256, &sb, &label, &cb255, &ob));
    EXPECT_VRIX_FAIL(vrix_hkdf_expand_label(&hmac, VRIX_HMAC_SHA256, &sb, &label, &cb256, &ob), VRIX_ERR_SAFETY);

    std::vector<uint8_t> big(255 * 32 + 1);
    vrix_blob bb = view(big);
    // The limits of plain expand apply through the label call as well: 8160 bytes pass, while 8161
    // and 0 are refused with the same error.
    bb.size = 255 * 32;
    EXPECT_VRIX_OK(vrix_hkdf_expand_label(&hmac, VRIX_HMAC_SHA256, &sb, &label, &empty, &bb));
    bb.size = 255 * 32 + 1;
    EXPECT_VRIX_FAIL(vrix_hkdf_expand_label(&hmac, VRIX_HMAC_SHA256, &sb, &label, &empty, &bb), VRIX_ERR_HKDF_OUTPUT_SIZE);
    bb.size = 0;
    EXPECT_VRIX_FAIL(vrix_hkdf_expand_label(&hmac, VRIX_HMAC_SHA256, &sb, &label, &empty, &bb), VRIX_ERR_HKDF_OUTPUT_SIZE);
    EXPECT_VRIX_FAIL(vrix_hkdf_expand_label(&hmac, VRIX_HMAC_SHA256, &sb, nullptr, &empty, &ob), VRIX_ERR_NULL);
}

TEST_F(VrixKdf, PrfMatchesOpensslTls1Prf)
{
    Conn conn(VRIX_CLIENT);
    ASSERT_NE(conn.c, nullptr);
    vrix_cipher_suite *saved = conn->secure->cipher_suite;
    // The test rewrites the suite's PRF hash, so it works on a local copy and leaves the suite the
    // connection pointed to unchanged. The connection points at that copy until the end of the
    // test.
    vrix_cipher_suite suite = *saved;
    conn->secure->cipher_suite = &suite;

    // The seeds have different fill bytes, and the third a different length, so a dropped or
    // reordered seed shows up in the output.
    std::vector<uint8_t> secret(48), a(32, 0xA1), b(32, 0xB2), c(7, 0xC3);
    for (size_t i = 0; i < secret.size(); i++) {
        secret[i] = (uint8_t) i;
    }
    std::string label_text = "key expansion";
    vrix_blob sb = view(secret), lb = text(label_text), ab = view(a), bb = view(b), cb = view(c);
    std::vector<uint8_t> label_bytes(label_text.begin(), label_text.end());
    // From TLS 1.2 up the digest follows the suite's PRF hash, so the first two rows differ in
    // both version and hash.
    struct {
        uint8_t version;
        vrix_hmac_algorithm prf;
        const char *digest;
    } cases[] = {
        { VRIX_TLS12, VRIX_HMAC_SHA256, "SHA256" },
        { VRIX_TLS13, VRIX_HMAC_SHA384, "SHA384" },
        // Below TLS 1.2 the suite's PRF hash is ignored.
        { VRIX_TLS11, VRIX_HMAC_SHA384, "MD5-SHA1" },
        { VRIX_TLS10, VRIX_HMAC_SHA256, "MD5-SHA1" },
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.digest);
        conn->actual_protocol_version = tc.version;
        suite.prf_alg = tc.prf;
        std::vector<uint8_t> out(104);
        vrix_blob ob = view(out);
        // The seed is the label followed by the given seeds in order. Passing null for the third
        // leaves it out, and the expected hexseed is joined the same way.
        EXPECT_VRIX_OK(vrix_prf_libcrypto(conn, &sb, &lb, &ab, &bb, nullptr, &ob));
        EXPECT_EQ(to_hex(out), openssl_kdf("-keylen 104 -kdfopt digest:" + std::string(tc.digest) + " -kdfopt hexsecret:"
                                           + to_hex(secret) + " -kdfopt hexseed:" + to_hex(label_bytes) + to_hex(a)
                                           + to_hex(b) + " TLS1-PRF"));
        // Reuses the same output; the expected value now ends in c, so bytes left from the
        // previous call would not match.
        EXPECT_VRIX_OK(vrix_prf_libcrypto(conn, &sb, &lb, &ab, &bb, &cb, &ob));
        EXPECT_EQ(to_hex(out), openssl_kdf("-keylen 104 -kdfopt digest:" + std::string(tc.digest) + " -kdfopt hexsecret:"
                                           + to_hex(secret) + " -kdfopt hexseed:" + to_hex(label_bytes) + to_hex(a)
                                           + to_hex(b) + to_hex(c) + " TLS1-PRF"));
        // A third seed without a second is ignored.
        std::vector<uint8_t> only_a(104);
        vrix_blob oab = view(only_a);
        EXPECT_VRIX_OK(vrix_prf_libcrypto(conn, &sb, &lb, &ab, nullptr, &cb, &oab));
        EXPECT_EQ(to_hex(only_a), openssl_kdf("-keylen 104 -kdfopt digest:" + std::string(tc.digest) + " -kdfopt hexsecret:"
                                              + to_hex(secret) + " -kdfopt hexseed:" + to_hex(label_bytes) + to_hex(a)
                                              + " TLS1-PRF"));
    }
    // The first seed is required, unlike the second and third, which were passed as null above.
    EXPECT_VRIX_FAIL(vrix_prf_libcrypto(conn, &sb, &lb, nullptr, nullptr, nullptr, &sb), VRIX_ERR_NULL);
    // The copy is a local that dies with this scope, so the connection has to get its own suite
    // back before it is torn down.
    conn->secure->cipher_suite = saved;
}

TEST_F(VrixKdf, SequenceNumbers)
{
    // The rows cover a carry into the next byte, a plain step from zero, a carry through seven
    // bytes, a full counter and an empty one. The full counter is refused because wrapping to zero
    // would reuse sequence numbers. An empty counter succeeds and stays empty. The after text is
    // not read for the failing row.
    struct {
        std::string before, after;
        bool ok;
    } cases[] = {
        { "00000000000000ff", "0000000000000100", true },
        { "0000000000000000", "0000000000000001", true },
        { "00ffffffffffffff", "0100000000000000", true },
        { "ffffffffffffffff", "", false },
        { "", "", true },
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.before);
        std::vector<uint8_t> seq = from_hex(tc.before);
        vrix_blob sb = view(seq);
        if (tc.ok) {
            EXPECT_VRIX_OK(vrix_increment_sequence_number(&sb));
            EXPECT_EQ(to_hex(seq), tc.after);
        } else {
            EXPECT_VRIX_FAIL(vrix_increment_sequence_number(&sb), VRIX_ERR_RECORD_LIMIT);
        }
    }
    // Bytes are read most significant first: 01 02 gives 1 * 256 + 2 = 258. The all-ones value
    // converts without loss even though it cannot be incremented.
    std::vector<uint8_t> seq = from_hex("0000000000000102"), max = from_hex("ffffffffffffffff");
    vrix_blob sb = view(seq), mb = view(max);
    uint64_t value = 0;
    EXPECT_VRIX_OK(vrix_sequence_number_to_uint64(&sb, &value));
    EXPECT_EQ(value, 258u);
    EXPECT_VRIX_OK(vrix_sequence_number_to_uint64(&mb, &value));
    EXPECT_EQ(value, UINT64_MAX);
    EXPECT_VRIX_FAIL(vrix_sequence_number_to_uint64(nullptr, &value), VRIX_ERR_NULL);
}

}  // namespace

}  // namespace kdf_test
